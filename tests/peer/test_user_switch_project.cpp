// "Switch User" from the ribbon against a peer started as the local demo: the
// administrator imports the demo data package into the shared project; the
// editor who takes over the window sees the project as the server holds it
// (every imported record and its group), the administrator back again too;
// and the road and settlement the leaving user looked up are gone from the map
// and the search tabs. A restart lists every place in the search dock, and each
// user gets their own camera and window layout back after a switch, the window
// staying where it stands on the screen.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "support/modal_script.h"
#include "support/peer_fixture.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/json_text.h"
#include "utils/values.h"
#include "views/course_panel.h"
#include "views/defense.h"
#include "views/holdings_tree.h"
#include "views/lookup_panel.h"
#include "views/place_finder.h"
#include "views/sign_in_view.h"
#include "window/strip_widgets.h"

#include <QComboBox>
#include <QFile>
#include <QTreeWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <functional>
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
    // The window started as the program starts: the administrator's login taken
    // over, the page ready; `before_login` runs on the window first.
    std::unique_ptr<MainWindow> started(const std::function<void(MainWindow&)>& before_login = {}) {
        if (!ac().login("admin", "admin")) return nullptr;
        auto w = std::make_unique<MainWindow>();
        w->store_link = ac().store_link();
        test_support::record_page(*w, page_);
        if (before_login) before_login(*w);
        w->_init_db_auto_login("admin");
        w->on_scene_ready();
        return w;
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
        auto w = started();
        QVERIFY(w && w->replica_control && w->replica_control->is_active());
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
        const auto changes = [&] {
            return peer_->server().context().db.query("SELECT COUNT(*) AS n FROM store_changes WHERE project_id = ?1",
                                                      {pid})[0]["n"].get<long long>();
        };
        // The seed's own records are on the feed since the project's first open.
        const long long seeded = changes();
        import->click();
        QVERIFY(wait_until([&] { return changes() == seeded + 9 && w->replica_control->pending_count() == 0; }, 15000));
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
        QCOMPARE(changes(), seeded + 9);
        test_support::close_quietly(w);
    }

    // The program started again with the search dock open (as the last session
    // left it): its places tab lists every place the project holds, the
    // document's and those the server's changes bring after the dock filled.
    // (The package imported above holds four of the five.)
    void a_restart_lists_every_place_in_the_search_dock() {
        auto w = started([](MainWindow& m) { m.btn_toggle_search->click(); });
        QVERIFY(w && !w->search_dock->isHidden());
        QVERIFY(wait_until([&] { return w->places.size() == 5; }, 15000));
        auto* tab = w->search_dock->place_widget;
        QVERIFY2(wait_until([&] { return tab->lbl_count->text() == "Total: 5 places"; }, 5000),
                 qPrintable(tab->lbl_count->text()));
        QCOMPARE(tab->tree_results->topLevelItemCount(), 5);
        test_support::close_quietly(w);
    }

    // "Switch User" and back: each user gets their own camera and window layout
    // again, and a user with no stored view the defaults; what the leaving user
    // looked at is never stored as the arriving user's.
    void each_user_gets_their_own_view_back() {
        peer_->server().context().db.query("DELETE FROM store_user_state");
        auto w = started();
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const auto camera = [](double lat, double lon) {
            return Json{{"lat", lat}, {"lon", lon}, {"height", 150000.0}, {"heading", 0.0}, {"pitch", -1.2}, {"roll", 0.0}};
        };
        const auto look = [&](const Json& c) { w->bridge->onCameraState(QString::fromStdString(json_text::dumps(c))); };
        const auto applied = [&](const Json& c) {
            return page_.contains(QString::fromStdString("applyCameraState(" + json_text::dumps(c) + ")"));
        };
        const auto stored_camera = [&] {
            const auto [ok, data] = w->store_link->get_user_state("ui_state", 5);
            return ok ? values::member(values::member(data, "value"), "camera") : Json("unread");
        };
        const auto shown = [&] {
            const QRect g = w->geometry();
            return QString("%1,%2 %3x%4%5 on %6x%7").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height())
                .arg(w->isMaximized() ? " maximized" : "").arg(w->screen()->availableGeometry().width())
                .arg(w->screen()->availableGeometry().height());
        };
        // The user's own arrangement; the size the window settles at (no smaller than its docks allow).
        const auto arrange = [&](const QSize& size, bool search_open) {
            w->showNormal();
            wait_until([&] { return !w->isMaximized(); }, 3000);
            w->toggle_search_panel(search_open);
            w->resize(size);
            QTest::qWait(200);
            return w->size();
        };
        // The test screen is narrower than the window's least width, which the
        // docks shown decide: the heights tell the layouts apart exactly. A
        // size wider than the screen comes back narrower, as far as the docks
        // can share the width.
        const auto same_size = [&](const QSize& size) {
            const int room = w->screen()->availableGeometry().width();
            return !w->isMaximized() && w->height() == size.height() &&
                   (std::abs(w->width() - size.width()) <= 16 || (size.width() > room && w->width() < size.width()));
        };
        const QSize admin_size = arrange({1000, 560}, true);
        const Json admin_camera = camera(39.5, 32.5), editor_camera = camera(41.0, 29.0);
        look(admin_camera);

        // The editor has no stored view yet: the home view and the window as built.
        page_.clear();
        QCOMPARE(switch_to(*w, "editor"), QStringList{"Information|Session switched: editor"});
        QVERIFY(page_.contains("resetView()"));
        QVERIFY(!applied(admin_camera));
        QVERIFY(w->_last_camera_state.is_null());
        QVERIFY(w->search_dock->isHidden());
        QVERIFY2(w->isMaximized(), qPrintable(shown()));
        const QSize editor_size = arrange({900, 500}, false);
        QVERIFY2(editor_size.height() != admin_size.height(), qPrintable(shown()));
        look(editor_camera);

        // Back as the administrator: the camera and the layout left behind,
        // the window where it stood on the screen.
        page_.clear();
        const QPoint at = w->pos();
        QCOMPARE(switch_to(*w, "admin"), QStringList{"Information|Session switched: admin"});
        QVERIFY(applied(admin_camera));
        QCOMPARE(w->_last_camera_state, admin_camera);
        QVERIFY2(wait_until([&] { return same_size(admin_size); }, 3000), qPrintable(shown()));
        QVERIFY2(wait_until([&] { return w->pos() == at; }, 1000),
                 qPrintable(QString("%1,%2 -> ").arg(at.x()).arg(at.y()) + shown()));
        QVERIFY(!w->search_dock->isHidden());
        QCOMPARE(stored_camera(), admin_camera);

        // And the editor's own again, as stored when they left.
        page_.clear();
        const QPoint still = w->pos();
        QCOMPARE(switch_to(*w, "editor"), QStringList{"Information|Session switched: editor"});
        QVERIFY(applied(editor_camera));
        QVERIFY2(wait_until([&] { return same_size(editor_size); }, 3000), qPrintable(shown()));
        QCOMPARE(w->pos(), still);
        QVERIFY(w->search_dock->isHidden());
        QCOMPARE(stored_camera(), editor_camera);
        test_support::close_quietly(w);
    }

    // The refused changes are their user's, as the queues are their pair's:
    // after Switch User the viewer and then the editor see none of the
    // administrator's (met in another project), export none and discard none;
    // back again, the administrator's is there, and the queue file keeps it all along.
    void refused_changes_stay_with_their_user() {
        auto w = started();
        QVERIFY(w && w->replica_control && w->replica_control->is_active());
        ReplicaControl& rc = *w->replica_control;
        rc.restore_refused(Json::array({Json{{"project_id", 987654},
                                             {"username", "admin"},
                                             {"action", "upsert"},
                                             {"entity_type", "radar"},
                                             {"client_id", "r-admin"},
                                             {"reason", "no permission"},
                                             {"error", "Bu işlem için yetkiniz yok."},
                                             {"data", Json{{"name", "Yönetici Radarı"}}}}}));
        w->_show_sync_status();
        QCOMPARE(w->lbl_db_status->text(), QString("⚠ Reddedildi (1)"));
        QTemporaryDir dir;
        for (const QString user : {"viewer", "editor"}) {
            QCOMPARE(switch_to(*w, user), QStringList{"Information|Session switched: " + user});
            QVERIFY2(wait_until([&] { return w->lbl_db_status->text() == "● Senkron"; }, 10000),
                     qPrintable(user + ": " + w->lbl_db_status->text()));
            QVERIFY2(rc.refused_count() == 0 && rc.refused_changes().empty(), qPrintable(user));
            QVERIFY(!w->lbl_db_status->toolTip().contains("Sunucunun kabul etmediği"));
            // What Export… and Discard would reach: nothing of the administrator's.
            const QString file = dir.filePath(user + ".json");
            w->_export_refused(file);
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(json_text::loads(f.readAll().toStdString())["changes"], Json::array());
            rc.discard_refused();
            QCOMPARE(rc.refused_kept_count(), 1);
        }
        QCOMPARE(switch_to(*w, "admin"), QStringList{"Information|Session switched: admin"});
        QVERIFY2(wait_until([&] { return w->lbl_db_status->text() == "⚠ Reddedildi (1)"; }, 10000),
                 qPrintable(w->lbl_db_status->text()));
        QCOMPARE(rc.refused_changes().size(), std::size_t(1));
        QCOMPARE(rc.refused_changes()[0].client_id, std::string("r-admin"));
        rc.discard_refused();
        QCOMPARE(rc.refused_kept_count(), 0);
        test_support::close_quietly(w);
    }
};

QTEST_MAIN(TestUserSwitchProject)
#include "test_user_switch_project.moc"
