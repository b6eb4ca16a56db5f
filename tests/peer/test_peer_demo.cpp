// The local demo of the peer: --demo alone seeds every demo feed (the shared
// project, AIS vessels, web flights, element sets, airspace layers); the
// variable TARVISK_PEER_DEMO seeds the feeds too, but only when it is "1".
// Every account it makes (demo, registered, made by an administrator) has a
// profile, so a settings save is kept; one that writes no row is refused.

#include "peer/routes.h"
#include "peer/routes_feeds.h"
#include "peer/routes_openaip.h"
#include "peer/routes_orbit.h"
#include "peer/routes_store_api.h"
#include "peer/sim_airports.h"
#include "peer/sim_engine.h"
#include "peer/xlsx_book.h"
#include "server/store_link.h"
#include "support/peer_fixture.h"
#include "support/store_peer.h"
#include "utils/irtifa.h"
#include "utils/msaw.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <set>

namespace {

struct Seeded {
    bool demo = false;
    std::size_t vessels = 0, flights = 0;
    bool element_sets = false, airspaces = false, project = false;
};

Seeded what_a_peer_seeds(bool demo_switch) {
    auto o = peer_fixture::PeerFixture::fast_options();
    o.https = false;
    o.demo_seed = demo_switch;
    peer_fixture::PeerFixture peer(o);
    if (!peer.ok()) qFatal("peer did not start: %s", peer.error().c_str());
    peer::PeerContext& ctx = peer.server().context();
    Seeded s;
    s.demo = peer::demo_mode(ctx);
    peer::with_feed(ctx, "ais", [&](peer::FeedService& f) { s.vessels = f.records.size(); });
    peer::with_feed(ctx, "fr24", [&](peer::FeedService& f) { s.flights = f.records.size(); });
    s.element_sets = QFileInfo::exists(QString::fromStdString(peer::orbit_elements_path(ctx)));
    const Json layers = peer::demo_openaip_layers();
    s.airspaces = !layers.empty() &&
                  QFileInfo::exists(QString::fromStdString(peer::openaip_layer_path(ctx, layers.begin().key())));
    const Json table = ctx.db.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'store_projects'");
    s.project = !table.empty() && !ctx.db.query("SELECT id FROM store_projects WHERE name = 'Ana Proje'").empty();
    return s;
}

// A demo peer on the data folder `dir`, as a local run keeps one.
peer::PeerOptions demo_in(const QTemporaryDir& dir) {
    auto o = peer_fixture::PeerFixture::fast_options();
    o.https = false;
    o.demo_seed = true;
    o.data_dir = dir.path().toStdString();
    return o;
}

}  // namespace

class TestPeerDemo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { qunsetenv("TARVISK_PEER_DEMO"); }

    void the_demo_switch_seeds_every_feed_data() {
        QTest::addColumn<bool>("demo_switch");
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<bool>("seeded");
        QTest::newRow("--demo alone") << true << QByteArray() << true;
        QTest::newRow("neither") << false << QByteArray() << false;
        QTest::newRow("TARVISK_PEER_DEMO=1") << false << QByteArray("1") << true;
        QTest::newRow("TARVISK_PEER_DEMO=yes") << false << QByteArray("yes") << false;
    }
    void the_demo_switch_seeds_every_feed() {
        QFETCH(bool, demo_switch);
        QFETCH(QByteArray, variable);
        QFETCH(bool, seeded);
        if (variable.isEmpty())
            qunsetenv("TARVISK_PEER_DEMO");
        else
            qputenv("TARVISK_PEER_DEMO", variable);
        const Seeded s = what_a_peer_seeds(demo_switch);
        QCOMPARE(s.demo, seeded);
        QCOMPARE(s.vessels, seeded ? std::size_t(40) : std::size_t(0));
        QCOMPARE(s.flights, seeded ? std::size_t(30) : std::size_t(0));
        QCOMPARE(s.element_sets, seeded);
        QCOMPARE(s.airspaces, seeded);
        // The shared project needs the demo accounts, which only the switch makes.
        QCOMPARE(s.project, demo_switch);
    }

    void every_account_keeps_its_settings() {
        store_peer::set_client_settings();
        QTemporaryDir dir;
        const auto o = demo_in(dir);
        const auto saved_theme = [](const std::string& url, const std::string& user, const std::string& password) {
            store_link::StoreLink link(url, 5);
            if (!link.login(user, password).first) return std::string("no login");
            const auto [ok, answer] = link.save_my_settings(Json{{"theme", "dark"}});
            if (!ok) return "refused: " + (answer.is_string() ? answer.get<std::string>() : json_text::compact(answer));
            store_link::StoreLink again(url, 5);
            if (!again.login(user, password).first) return std::string("no second login");
            return again.current_user()["settings"].value("theme", std::string("none"));
        };
        {
            peer_fixture::PeerFixture peer(o);
            QVERIFY2(peer.ok(), peer.error().c_str());
            const std::string url = peer.server().url(false);
            for (const char* user : {"admin", "editor", "viewer"}) QCOMPARE(saved_theme(url, user, user), std::string("dark"));
            store_link::StoreLink admin(url, 5);
            QVERIFY(admin.login("admin", "admin").first);
            QVERIFY(admin.create_user("yeni", "yeni-parola", "Yeni", "editor").first);
            QCOMPARE(saved_theme(url, "yeni", "yeni-parola"), std::string("dark"));
            store_link::StoreLink self(url, 5);
            QVERIFY(self.register_("kendi", "kendi-parola").first);
            QCOMPARE(saved_theme(url, "kendi", "kendi-parola"), std::string("dark"));

            // An account without a profile row, as the demo's were: the save is refused.
            peer.server().auth().add_user("eski", "eski-parola", "editor");
            const std::string refused = saved_theme(url, "eski", "eski-parola");
            QVERIFY2(refused.rfind("refused: ", 0) == 0 && refused.find("PROFILE_NOT_FOUND") != std::string::npos,
                     refused.c_str());
            peer.server().context().db.query("DELETE FROM store_profiles WHERE user_id IN "
                                             "(SELECT id FROM users WHERE username = 'editor')");
        }
        // The next start gives both a profile; the demo editor's settings start over.
        peer_fixture::PeerFixture peer(o);
        QVERIFY2(peer.ok(), peer.error().c_str());
        const std::string url = peer.server().url(false);
        QCOMPARE(peer.server().context().db.query("SELECT COUNT(*) AS n FROM users u WHERE NOT EXISTS "
                                                  "(SELECT 1 FROM store_profiles p WHERE p.user_id = u.id)")[0]["n"],
                 Json(0));
        QCOMPARE(saved_theme(url, "eski", "eski-parola"), std::string("dark"));
        QCOMPARE(saved_theme(url, "editor", "editor"), std::string("dark"));
    }

    // The demo editor can do what an editor does (add a radar, a pin, a drawing)
    // on the shared project, in a fresh demo folder and in one made while the
    // editor held no rights (given them once); rights an administrator set
    // since, an emptied list too, stay as set.
    void the_demo_editor_edits_the_shared_project() {
        store_peer::set_client_settings();
        QTemporaryDir dir;
        const auto o = demo_in(dir);
        const auto edits = [](const std::string& url) {
            store_link::StoreLink link(url, 5);
            if (!link.login("editor", "editor").first) return std::string("no login");
            const Json pid = link.get_default_project().second.value("id", Json());
            std::string got;
            for (const char* type : {"radar", "place", "custom_shape"}) {
                const auto [ok, answer] =
                    link.upsert_entity(pid, type, std::string(type) + "_editor", Json{{"name", "Editörün"}});
                got += std::string(type) + (ok ? ":ok " : ":" + json_text::compact(answer) + " ");
            }
            return got;
        };
        const std::string all = "radar:ok place:ok custom_shape:ok ";
        const auto empty_rights = [](peer_fixture::PeerFixture& peer) {
            peer.server().context().db.query("UPDATE store_profiles SET permissions = '[]' WHERE user_id = "
                                             "(SELECT id FROM users WHERE username = 'editor')");
        };
        {
            peer_fixture::PeerFixture peer(o);
            QVERIFY2(peer.ok(), peer.error().c_str());
            QCOMPARE(edits(peer.server().url(false)), all);
            // As a folder from before the editor was given rights holds it.
            empty_rights(peer);
            peer.server().context().db.query("DELETE FROM peer_meta");
            QVERIFY(edits(peer.server().url(false)).find("PERMISSION_DENIED") != std::string::npos);
        }
        {
            peer_fixture::PeerFixture peer(o);
            QVERIFY2(peer.ok(), peer.error().c_str());
            QCOMPARE(edits(peer.server().url(false)), all);
            empty_rights(peer);  // an administrator's choice now
        }
        {
            peer_fixture::PeerFixture peer(o);
            QVERIFY2(peer.ok(), peer.error().c_str());
            QVERIFY(edits(peer.server().url(false)).find("PERMISSION_DENIED") != std::string::npos);
            peer.server().context().db.query("UPDATE store_profiles SET permissions = '[\"manage_pins\"]' WHERE "
                                             "user_id = (SELECT id FROM users WHERE username = 'editor')");
        }
        peer_fixture::PeerFixture peer(o);
        QVERIFY2(peer.ok(), peer.error().c_str());
        const std::string kept = edits(peer.server().url(false));
        QVERIFY2(kept.find("place:ok") != std::string::npos && kept.find("radar:\"[PERMISSION_DENIED]") != std::string::npos, kept.c_str());
    }

    // The demo rang the terrain warning over its own traffic: the simulator flew
    // from sixteen airports, the aerodrome table the warning's exemption reads held
    // five. Every airport a day of the traffic flies from or to is an aerodrome of
    // the demo's table now, and exempts a track at its runway. A store that an
    // earlier demo seeded gets the new table; one with a table of the site's own keeps it.
    void the_demo_aerodromes_are_the_traffics_airports() {
        QTemporaryDir dir;
        const auto o = demo_in(dir);
        const auto stored = [](peer_fixture::PeerFixture& peer) {
            const Json rows = peer.server().context().db.query(
                "SELECT body FROM store_data_files WHERE path = 'gecis_irtifasi.xlsx'");
            return rows.empty() ? Json::array()
                                : irtifa::meydan_tablosu_oku(QByteArray::fromBase64(
                                      QByteArray::fromStdString(rows[0]["body"].get<std::string>())));
        };
        const auto put = [](peer_fixture::PeerFixture& peer, const peer::XlsxRows& rows) {
            peer::SheetSpec sheet;
            sheet.name = "Meydanlar";
            sheet.rows = rows;
            peer::store::put_data_file(peer.server().context(), "gecis_irtifasi.xlsx", peer::workbook_bytes({sheet}));
        };
        const peer::XlsxRows head = {{"ICAO", "Meydan", "Enlem", "Boylam", "Rakım (ft)", "TA (ft)"}};
        {
            peer_fixture::PeerFixture peer(o);
            QVERIFY2(peer.ok(), peer.error().c_str());
            const Json table = stored(peer);
            std::set<std::string> used;
            for (const auto& f : peer::sim::build_schedule(42, 5).flights) {
                used.insert(f.origin);
                used.insert(f.destination);
            }
            QVERIFY(used.size() > 10);
            for (const auto& a : peer::sim::fallback_airports()) {
                const std::string at = msaw::meydana_yakin(a.lat, a.lon, table, 5.0);
                QVERIFY2(at == a.icao, (std::string(a.icao) + " -> " + at).c_str());
                used.erase(a.icao);
            }
            QVERIFY2(used.empty(), used.empty() ? "" : used.begin()->c_str());
            // As an earlier demo seeded it.
            peer::XlsxRows old = head;
            for (const char* icao : {"LTFM", "LTAC", "LTBJ", "LTAI", "LTCG"})
                old.push_back({icao, icao, 40.0, 30.0, 100, Json()});
            put(peer, old);
        }
        {
            peer_fixture::PeerFixture peer(o);
            QVERIFY2(peer.ok(), peer.error().c_str());
            QCOMPARE(stored(peer).size(), peer::sim::fallback_airports().size());
            peer::XlsxRows own = head;
            own.push_back({"LTFM", "İstanbul", 41.27, 28.75, 325, 5000});
            own.push_back({"LTBA", "Atatürk", 40.97, 28.81, 163, 5000});
            put(peer, own);
        }
        peer_fixture::PeerFixture peer(o);
        QVERIFY2(peer.ok(), peer.error().c_str());
        const Json kept = stored(peer);
        QCOMPARE(kept.size(), std::size_t(2));
        QCOMPARE(kept[1]["icao"], Json("LTBA"));
    }
};

QTEST_GUILESS_MAIN(TestPeerDemo)
#include "test_peer_demo.moc"
