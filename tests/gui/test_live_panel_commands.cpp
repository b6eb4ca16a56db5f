// The live panels' ribbon commands in the real window: "New Flight" and
// "Flight List" land on the simulator dock's Flights tab, and a flight saved
// after "New Flight" is created on the peer beside the loaded one; showing the
// search dock brings its ASTERIX and Satellites tabs up to date at once.

#include "window/desk_shell.h"

#include "config.h"
#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "support/recording_page.h"
#include "utils/net/http_opener.h"
#include "support/peer_fixture.h"
#include "support/window_test.h"
#include "views/lookup_panel.h"
#include "views/surveillance_panel.h"
#include "views/surveillance_search.h"
#include "window/strip_widgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>

using test_support::wait_until;

namespace {

// The ribbon button a user clicks, by its text.
RibbonButton* ribbon_button(MainWindow& w, const QString& text) {
    for (RibbonButton* b : w.findChildren<RibbonButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// The flights the dock lists with this callsign.
std::vector<Json> flights_named(AsterixDockWidget* dock, const std::string& callsign) {
    std::vector<Json> out;
    for (const Json& u : dock->tab_ucus->_ucuslar)
        if (u.value("callsign", "") == callsign) out.push_back(u);
    return out;
}

}  // namespace

class TestLivePanelCommands : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;

private slots:
    void init() {
        test_support::quiet_window_settings();
        test_support::grant({"run_live_analysis"});
    }
    void cleanup() {
        test_support::close_quietly(w);
        test_support::sign_out();
        config::reset_overrides();
    }

    void the_ribbon_commands_land_on_the_flights_tab() {
        w = std::make_unique<MainWindow>();
        w->show();
        AsterixDockWidget* dock = w->asterix_dock;
        RibbonButton* fresh = ribbon_button(*w, "New\nFlight");
        RibbonButton* list = ribbon_button(*w, "Flight\nList");
        QVERIFY(fresh && list);

        dock->tabs->setCurrentIndex(2);
        dock->tab_ucus->_secili_id = "F7";
        dock->tab_ucus->txt_callsign->setText("KEEP");
        list->click();
        QVERIFY(dock->isVisible());
        QCOMPARE(dock->tabs->currentIndex(), 1);
        // The list leaves the form as it was.
        QCOMPARE(dock->tab_ucus->_secili_id, QString("F7"));
        QCOMPARE(dock->tab_ucus->txt_callsign->text(), QString("KEEP"));

        dock->tabs->setCurrentIndex(0);
        fresh->click();
        QCOMPARE(dock->tabs->currentIndex(), 1);
        QVERIFY(dock->tab_ucus->_secili_id.isEmpty());
        QVERIFY(dock->tab_ucus->txt_callsign->text().isEmpty());
        QCOMPARE(dock->tab_ucus->tbl_wp->rowCount(), 0);
    }

    // The road of the fault: a flight loaded from the list, then "New Flight",
    // a new call sign and Save. The peer must hold two flights, the first unchanged.
    void a_new_flight_is_created_beside_the_loaded_one_on_the_peer() {
        QTemporaryDir appdir;
        qputenv("TARVISK_APP_DIR", appdir.path().toUtf8());
        config::set("ASTERIX_API_TIMEOUT", 3);
        config::set("ASTERIX_PANEL_REFRESH_SEC", 2);
        peer_fixture::PeerFixture peer;
        QVERIFY2(peer.ok(), peer.error().c_str());
        const std::string url = peer->url();
        const std::string admin = peer.token_for("sim_admin", "admin");

        w = std::make_unique<MainWindow>();
        w->show();
        w->store_link = std::make_shared<store_link::StoreLink>(url);
        w->store_link->restore_session(admin, Json{{"username", "sim_admin"}, {"role", "admin"}});
        w->uplink_monitor = new uplink_monitor::UplinkMonitorManager(url, 30, 1, w.get());
        w->uplink_monitor->_set_connected(true);
        AsterixDockWidget* dock = w->asterix_dock;

        ribbon_button(*w, "New\nFlight")->click();
        QVERIFY2(wait_until([&] { return dock->connection_state() == "server"; }, 20000),
                 qPrintable(dock->tab_sim->lbl_baglanti->text()));
        UcuslarSekmesi* tab = dock->tab_ucus;
        tab->txt_callsign->setText("FIRST1");
        tab->waypoint_ekle(39.9, 32.8);
        tab->waypoint_ekle(40.1, 33.1);
        tab->btn_kaydet->click();
        QVERIFY(wait_until([&] { return flights_named(dock, "FIRST1").size() == 1; }, 20000));
        const Json first = flights_named(dock, "FIRST1").front();
        const std::string first_id = first.value("id", "");
        QVERIFY(!first_id.empty());

        // Loaded from the list into the form, as a click on its row does.
        int row = -1;
        for (std::size_t i = 0; i < tab->_ucuslar.size(); ++i)
            if (tab->_ucuslar[i].value("id", "") == first_id) row = int(i);
        QVERIFY(row >= 0);
        tab->tbl->selectRow(row);
        QCOMPARE(tab->_secili_id, QString::fromStdString(first_id));

        ribbon_button(*w, "New\nFlight")->click();
        QCOMPARE(dock->tabs->currentIndex(), 1);
        QVERIFY(tab->_secili_id.isEmpty());
        tab->txt_callsign->setText("SECOND2");
        tab->waypoint_ekle(38.5, 31.0);
        tab->waypoint_ekle(38.9, 31.6);
        tab->btn_kaydet->click();
        QVERIFY(wait_until([&] { return flights_named(dock, "SECOND2").size() == 1; }, 20000));

        // What the peer holds now, read straight from it.
        http_opener::Request get;
        get.url = url + "/api/asterix/flights";
        get.headers.push_back({"Authorization", "Bearer " + admin});
        get.timeout_s = 5;
        const Json held = json_text::loads(http_opener::open(get).body.toStdString());
        std::vector<std::string> callsigns;
        const Json& list = held["flights"];
        QVERIFY2(list.is_array(), json_text::compact(held).c_str());
        for (const Json& u : list) callsigns.push_back(u.value("callsign", ""));
        std::sort(callsigns.begin(), callsigns.end());
        QCOMPARE(callsigns, (std::vector<std::string>{"FIRST1", "SECOND2"}));
        const Json again = flights_named(dock, "FIRST1").front();
        QCOMPARE(again.value("id", ""), first_id);
        QCOMPARE(again["waypoints"].size(), std::size_t(2));
        QVERIFY(flights_named(dock, "SECOND2").front().value("id", "") != first_id);
    }

    void showing_the_search_dock_fills_its_asterix_and_satellite_tabs_at_once() {
        w = std::make_unique<MainWindow>();
        w->show();
        SearchDockWidget* dock = w->search_dock;
        RibbonButton* search = ribbon_button(*w, "Search\nPanel");
        QVERIFY(search);
        // What the live handlers hold while the dock is hidden (they feed it only when shown).
        w->asterix_targets = Json{{"T1", Json{{"id", "T1"}, {"callsign", "AST1"}, {"lat", 39.9}, {"lon", 32.8}}},
                                  {"T2", Json{{"id", "T2"}, {"callsign", "AST2"}, {"lat", 40.1}, {"lon", 33.0}}}};
        auto sats = [](int from, int n, const char* orbit) {
            Json l = Json::array();
            for (int i = from; i < from + n; ++i)
                l.push_back(Json{{"id", i}, {"name", "SAT " + std::to_string(i)}, {"orbit", orbit}, {"lat", 10.0},
                                 {"lon", 20.0}, {"alt_km", 550.0}});
            return l;
        };
        w->_satellite_cache = Json::object();
        w->_satellite_cache["starlink"] = sats(100, 3, "LEO");
        w->_satellite_cache["geo"] = sats(200, 2, "GEO");
        dock->hide();

        search->click();
        QVERIFY(dock->isVisible());
        // One list of 5, group after group in the map's order.
        const Json& all = dock->satellite_widget->_all_satellites;
        QCOMPARE(all.size(), std::size_t(5));
        std::vector<int> ids;
        for (const Json& s : all) ids.push_back(s["id"].get<int>());
        QCOMPARE(ids, (std::vector<int>{100, 101, 102, 200, 201}));
        QCOMPARE(dock->satellite_widget->tree_results->topLevelItemCount(), 5);
        QCOMPARE(dock->asterix_widget->_all_targets.size(), std::size_t(2));

        // Hidden again and shown: the tabs follow what the window holds now.
        search->click();
        QVERIFY(!dock->isVisible());
        w->_satellite_cache["geo"] = sats(200, 1, "GEO");
        w->asterix_targets.erase("T2");
        search->click();
        QCOMPARE(dock->satellite_widget->_all_satellites.size(), std::size_t(4));
        QCOMPARE(dock->asterix_widget->_all_targets.size(), std::size_t(1));
    }
};

QTEST_MAIN(TestLivePanelCommands)
#include "test_live_panel_commands.moc"
