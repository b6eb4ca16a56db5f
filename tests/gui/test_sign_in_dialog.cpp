// The login dialog offscreen against the peer: fields, the show/hide switch,
// the Caps Lock warning behind its probe, and the answer boxes per result.
#include "views/sign_in_view.h"

#include "server/account_control.h"
#include "config.h"
#include "peer/routes_store_api.h"
#include "support/store_modal.h"
#include "support/store_peer.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using sign_in_view::LoginDialog;
namespace ps = peer::store;

class TestSignInDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<store_peer::StorePeer> peer_;
    std::unique_ptr<QTemporaryDir> dir_;

    account_control::AccountControl& ac() { return account_control::account_control(); }

private slots:
    void initTestCase() { store_peer::set_client_settings(); }
    void init() {
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        dir_ = std::make_unique<QTemporaryDir>();
        ac().logout();
        ac().son_hata.reset();
        ac().son_hata_mesaji.clear();
        ac().data_dir = dir_->filePath("_data").toStdString();
        ac().ad_onbellegi = dir_->filePath("_data/son_kullanicilar.json").toStdString();
        ac()._set_store_link(std::make_shared<store_link::StoreLink>(peer_->url(), 2));
        sign_in_view::set_caps_lock_probe(nullptr);
    }
    void cleanup() {
        ac()._set_store_link(nullptr);
        peer_.reset();
        dir_.reset();
    }

    void layout_without_known_names() {
        LoginDialog dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("User Login"));
        QCOMPARE(dlg.size(), QSize(320, 180));
        QVERIFY(!(dlg.windowFlags() & Qt::WindowContextHelpButtonHint));
        QVERIFY(dlg.cmb_user->isEditable());
        QCOMPARE(dlg.cmb_user->count(), 0);
        QCOMPARE(dlg.edt_pass->echoMode(), QLineEdit::Password);
        QCOMPARE(dlg.edt_pass->placeholderText(), QStringLiteral("Enter password"));
        QVERIFY(dlg.btn_login->isDefault());
        QCOMPARE(dlg.btn_cancel->text(), QStringLiteral("Exit"));
        QVERIFY(dlg.lbl_caps_warning->isHidden());
        QCOMPARE(dlg.caps_timer->interval(), 300);
        QCOMPARE(dlg.get_credentials(), (std::pair<std::string, std::string>{"", ""}));
    }

    void known_names_are_offered_newest_first() {
        ac()._ad_onbellegini_yaz(Json::array({Json{{"ad", "veli"}, {"son_giris", "2024-01-01T10:00:00"}},
                                              Json{{"ad", "ayse"}, {"son_giris", "2025-01-01T10:00:00"}},
                                              Json{{"ad", "Zehra"}, {"son_giris", ""}}}));
        LoginDialog dlg;
        QCOMPARE(dlg.cmb_user->count(), 3);
        QCOMPARE(dlg.cmb_user->itemText(0), QStringLiteral("ayse"));
        QCOMPARE(dlg.cmb_user->itemText(2), QStringLiteral("Zehra"));
        QCOMPARE(dlg.cmb_user->currentText(), QStringLiteral("ayse"));
    }

    void show_hide_keeps_text() {
        LoginDialog dlg;
        dlg.edt_pass->setText("gizli");
        dlg.btn_toggle_pass->setChecked(true);
        QCOMPARE(dlg.edt_pass->echoMode(), QLineEdit::Normal);
        QCOMPARE(dlg.btn_toggle_pass->text(), QStringLiteral("Hide"));
        QCOMPARE(dlg.edt_pass->text(), QStringLiteral("gizli"));
        dlg.btn_toggle_pass->setChecked(false);
        QCOMPARE(dlg.edt_pass->echoMode(), QLineEdit::Password);
        QCOMPARE(dlg.btn_toggle_pass->text(), QStringLiteral("Show"));
    }

    void caps_lock_warning_follows_probe() {
        sign_in_view::CapsLock state = sign_in_view::CapsLock::Unknown;
        sign_in_view::set_caps_lock_probe([&state] { return state; });
        LoginDialog dlg;
        dlg._check_caps_lock();
        QVERIFY(dlg.lbl_caps_warning->isHidden());  // unknown: stays hidden
        state = sign_in_view::CapsLock::On;
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.lbl_caps_warning->isHidden(), 1000);  // the timer picks it up
        state = sign_in_view::CapsLock::Off;
        QTRY_VERIFY_WITH_TIMEOUT(dlg.lbl_caps_warning->isHidden(), 1000);
        sign_in_view::set_caps_lock_probe(nullptr);
#ifndef Q_OS_WIN
        QCOMPARE(sign_in_view::caps_lock_state(), sign_in_view::CapsLock::Unknown);
#endif
    }

    void empty_fields_warn_and_send_nothing() {
        LoginDialog dlg;
        store_modal::ModalAnswerer boxes;
        ps::clear_seen();
        dlg.cmb_user->setEditText("   ");
        dlg.edt_pass->setText("x");
        dlg._handle_login();
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("Username and password cannot be empty."));
        QCOMPARE(dlg.edt_pass->text(), QStringLiteral("x"));
        QVERIFY(ps::seen().empty());
    }

    void successful_login_accepts() {
        LoginDialog dlg;
        dlg.cmb_user->setEditText("  ayse ");
        dlg.edt_pass->setText("ayse-parola");
        QTimer::singleShot(0, &dlg, [&dlg] { dlg.btn_login->click(); });
        QCOMPARE(dlg.exec(), int(QDialog::Accepted));
        QCOMPARE(dlg.get_credentials(), (std::pair<std::string, std::string>{"ayse", ""}));
        QVERIFY(!dlg.caps_timer->isActive());
        QVERIFY(dlg.btn_login->isEnabled());
        QCOMPARE(ac().current_user, std::optional<std::string>("ayse"));
    }

    void failure_boxes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("dead");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString unreachable =
            "User credentials are kept on the server and verified there.\n\nCannot login because the server is "
            "currently unreachable. Please make sure the server is running and check your network connection, then try again.";
        QTest::newRow("refused") << 401 << R"({"error":"Geçersiz kullanıcı adı veya şifre"})" << false << "critical"
                                 << "Login Failed" << "Invalid username or password!";
        QTest::newRow("locked") << 429 << R"({"error":"kilit"})" << false << "warning" << "Login Temporarily Locked"
                                << "Too many failed login attempts; login has been temporarily locked for security.\n\nkilit";
        QTest::newRow("locked no detail") << 429 << R"({"error":""})" << false << "warning" << "Login Temporarily Locked"
                                          << "Too many failed login attempts; login has been temporarily locked for security.\n\n"
                                             "Too many failed attempts. Try again later.";
        QTest::newRow("other") << 500 << R"({"error":"db"})" << false << "critical" << "Login Error"
                               << "The server returned an unexpected response; login could not be completed.\n\n"
                                  "Detail: Sunucu hatası (500): db";
        QTest::newRow("no token") << 200 << R"({"ok":1})" << false << "critical" << "Login Error"
                                  << "The server returned an unexpected response; login could not be completed.\n\n"
                                     "Detail: Sunucudan geçersiz giriş yanıtı.";
        QTest::newRow("unreachable") << 0 << "" << true << "critical" << "Server Unreachable" << unreachable + "\n\nDetail: ";
    }
    void failure_boxes() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, dead);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        if (dead) ac()._set_store_link(std::make_shared<store_link::StoreLink>(store_peer::StorePeer::dead_url(), 1));
        else {
            ps::Fault f;
            f.method = "POST";
            f.path = "/api/db/auth/login";
            f.status = status;
            f.body = body.toStdString();
            ps::add_fault(f);
        }
        LoginDialog dlg;
        dlg.cmb_user->setEditText("ayse");
        dlg.edt_pass->setText("ayse-parola");
        dlg.btn_toggle_pass->setChecked(true);
        store_modal::ModalAnswerer boxes;
        dlg._handle_login();
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].kind, kind);
        QCOMPARE(boxes.boxes[0].title, title);
        if (dead)
            QVERIFY2(boxes.boxes[0].text.startsWith(text), qPrintable(boxes.boxes[0].text));
        else
            QCOMPARE(boxes.boxes[0].text, text);
        QCOMPARE(dlg.edt_pass->text(), QString());
        QVERIFY(dlg.edt_pass->hasFocus() || !dlg.isVisible());
        QCOMPARE(dlg.cmb_user->currentText(), QStringLiteral("ayse"));
        QCOMPARE(dlg.edt_pass->echoMode(), QLineEdit::Normal);
        QCOMPARE(dlg.btn_toggle_pass->text(), QStringLiteral("Hide"));
        QVERIFY(dlg.btn_login->isEnabled());
        QCOMPARE(dlg.get_credentials().first, std::string());
    }

    void exit_rejects() {
        LoginDialog dlg;
        QTimer::singleShot(0, &dlg, [&dlg] { dlg.btn_cancel->click(); });
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
    }
};

QTEST_MAIN(TestSignInDialog)
#include "test_sign_in_dialog.moc"
