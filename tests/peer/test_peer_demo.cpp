// The local demo of the peer: --demo alone seeds every demo feed (the shared
// project, AIS vessels, web flights, element sets, airspace layers); the
// variable TARVISK_PEER_DEMO seeds the feeds too, but only when it is "1".

#include "peer/routes.h"
#include "peer/routes_feeds.h"
#include "peer/routes_openaip.h"
#include "peer/routes_orbit.h"
#include "support/peer_fixture.h"

#include <QFileInfo>
#include <QtTest>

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
};

QTEST_GUILESS_MAIN(TestPeerDemo)
#include "test_peer_demo.moc"
