// "Switch User" from the ribbon against a peer started as the local demo: the
// administrator imports the demo data package into the shared project; the
// editor who takes over the window sees the project as the server holds it
// (every imported record and its group), the administrator back again too;
// and the road and settlement the leaving user looked up are gone from the map
// and the search tabs.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "support/modal_script.h"
#include "support/peer_fixture.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/values.h"
#include "views/course_panel.h"
#include "views/defense.h"
#include "views/holdings_tree.h"
#include "views/lookup_panel.h"
#include "views/place_finder.h"
#include "views/sign_in_view.h"
#include "window/strip_widgets.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <set>

using test_support::wait_until;

namespace {

const QString DEMO_PACKAGE = QStringLiteral(TARVISK_SOURCE_ROOT "/data/veri_paketleri/anadolu_tatbikati.json");
const group_model::AssetGroupPath PACKAGE_GROUP{"Anadolu Tatbikatı"};

std::set<std::string> client_ids(const Json& list) {
    std::set<std::string> out;
    for (const Json& r : list) {
        const Json& cid = values::member(values::member(r, "_meta"), "client_id");
        // The demo project's own records came with the document, without an id.
        out.insert(cid.is_string() ? cid.get<std::string>() : "name:" + r.value("name", std::string()));
    }
    return out;
}

// What the window shows of the project: the client ids (or names) of its
// radars, air-defence systems and places.
struct Held {
    std::set<std::string> radars, defense, places;
    bool operator==(const Held&) const = default;
};
Held held(MainWindow& w) {
    return Held{client_ids(w.radars), client_ids(w.defense_manager->systems), client_ids(w.places)};
}

}  // namespace

class TestUserSwitchProject : public QObject {
    Q_OBJECT
    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    test_support::RecordingPage page_;

    static account_control::AccountControl& ac() { return account_control::account_control(); }

    // "Switch User" chosen in the ribbon's user menu; the login dialog answered
    // with `user`'s demo password, then the closing message.
    QStringList switch_to(MainWindow& w, const QString& user) {
        w._kullanici_menusu_calistir = [](QMenu& m, const QPoint&) {
            for (QAction* a : m.actions())
                if (a->text() == "Switch User") a->trigger();
        };
        QStringList seen;
        modal_script::ModalScript script;
        script
            .then([&](QWidget* m) {
                auto* d = qobject_cast<sign_in_view::LoginDialog*>(m);
                if (!d) return;
                d->cmb_user->setCurrentText(user);
                d->edt_pass->setText(user);
                d->btn_login->click();
            })
            .then([&](QWidget* m) {
                if (auto* box = qobject_cast<QMessageBox*>(m)) seen << box->windowTitle() + "|" + box->text();
                modal_script::click_button(m, "OK");
            });
        script.start();
        w.btn_user_settings->click();
        if (script.timed_out()) seen << "timed out";
        return seen;
    }
    // The group node's text in the radar tree ("name (count)"), or empty.
    static QString group_text(MainWindow& w) {
        auto* g = w.lst_rad->grup_dugumu(PACKAGE_GROUP);
        return g ? g->text(0) : QString();
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        config::set("DB_AUTO_LOGIN", true);
        config::set("DB_SYNC_INTERVAL_SEC", 1);
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.demo_seed = true;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        ac()._set_store_link(std::make_shared<store_link::StoreLink>(peer_->server().url(false), 5));
    }
    void cleanupTestCase() {
        ac()._set_store_link(nullptr);
        test_support::sign_out();
        peer_.reset();
        config::reset_overrides();
    }

    void the_next_user_sees_the_project_as_the_server_holds_it() {
        // Started as the program starts: the login taken over, the page ready.
        QVERIFY(ac().login("admin", "admin"));
        auto w = std::make_unique<MainWindow>();
        w->store_link = ac().store_link();
        test_support::record_page(*w, page_);
        w->_init_db_auto_login("admin");
        w->on_scene_ready();
        QVERIFY(w->replica_control && w->replica_control->is_active());
        const Json pid = w->current_server_project_id;
        QVERIFY(!pid.is_null());

        const Held before = held(*w);
        QVERIFY(!before.radars.empty());  // the demo radar
        // The demo data package from the Entities tab: 9 records, sent to the server.
        w->_parcel_prompts.open_file = [](const QString&, const QString&, const QString&) { return DEMO_PACKAGE; };
        w->_parcel_prompts.question = [](const QString&, const QString&) { return true; };
        w->_parcel_prompts.box = [](parcel_exchange::ParcelPrompts::Kutu, const QString&, const QString&) {};
        RibbonButton* import = nullptr;
        for (RibbonButton* b : w->tab_assets->serit_dugmeleri())
            if (b->text() == "Import\nData Package") import = b;
        QVERIFY(import);
        import->click();
        const auto changes = [&] {
            return peer_->server().context().db.query("SELECT COUNT(*) AS n FROM store_changes WHERE project_id = ?1",
                                                      {pid})[0]["n"].get<long long>();
        };
        QVERIFY(wait_until([&] { return changes() == 9 && w->replica_control->pending_count() == 0; }, 15000));
        const Held admin_sees = held(*w);
        QCOMPARE(admin_sees.radars.size(), before.radars.size() + 3);
        QCOMPARE(admin_sees.defense.size(), before.defense.size() + 2);
        QCOMPARE(admin_sees.places.size(), before.places.size() + 4);
        QVERIFY(group_text(*w).endsWith("(3)"));

        // The road the administrator looked up, drawn on the map.
        auto* road = w->search_dock->rota_widget;
        road->alan["nereden"]->setText("Ankara");
        road->alan["nereye"]->setText("Polatlı");
        road->_bitti(road->_sira,
                     Json{{"success", true},
                          {"kus_ucusu_km", 70.5},
                          {"karayolu", Json{{"var", true}, {"mesafe_km", 78.0}, {"sure_dk", 60},
                                            {"geometri", Json{{"type", "LineString"},
                                                              {"coordinates", Json::array({Json::array({32.86, 39.93}),
                                                                                           Json::array({32.15, 39.58})})}}}}}},
                     "");
        w->search_dock->yerlesim_widget->txt_ara->setText("Polatlı");
        QVERIFY(page_.contains("rotaCiz("));
        QVERIFY(!road->lbl_karayolu->text().isEmpty());
        page_.clear();

        // The editor takes over: every record the server holds, and its group.
        QCOMPARE(switch_to(*w, "editor"), QStringList{"Information|Session switched: editor"});
        QCOMPARE(ac().current_user.value_or(""), std::string("editor"));
        QVERIFY2(wait_until([&] { return held(*w) == admin_sees; }, 10000),
                 qPrintable(QString("radars %1, systems %2, places %3")
                                .arg(w->radars.size())
                                .arg(w->defense_manager->systems.size())
                                .arg(w->places.size())));
        QVERIFY2(group_text(*w).endsWith("(3)"), qPrintable(group_text(*w)));
        // The administrator's road is gone from the map and the tab.
        QVERIFY(page_.contains("rotaTemizle()"));
        QVERIFY(road->alan["nereden"]->text().isEmpty() && road->lbl_karayolu->text().isEmpty());
        QVERIFY(page_.contains("yerAramaTemizle()"));
        QVERIFY(w->search_dock->yerlesim_widget->txt_ara->text().isEmpty());
        // The poll stands where a fresh start's would: after the feed's last change.
        const Json last = peer_->server().context().db.query(
            "SELECT MAX(id) AS id FROM store_changes WHERE project_id = ?1", {pid})[0]["id"];
        QVERIFY(wait_until([&] { return w->replica_control->last_change_id() == last; }, 5000));

        // Back as the administrator: the same again, the groups filled.
        QCOMPARE(switch_to(*w, "admin"), QStringList{"Information|Session switched: admin"});
        QVERIFY(wait_until([&] { return held(*w) == admin_sees; }, 10000));
        QVERIFY2(group_text(*w).endsWith("(3)"), qPrintable(group_text(*w)));
        // Nothing was sent twice on the way.
        QTest::qWait(300);
        QCOMPARE(changes(), 9LL);
        test_support::close_quietly(w);
    }
};

QTEST_MAIN(TestUserSwitchProject)
#include "test_user_switch_project.moc"
