// The QNH window of the main window against the local peer: an editor sees a
// fresh and a stale QNH, saves one, the peer holds it, and a refresh that was
// already running does not bring the old value back; a viewer only looks.
// With TARVISK_QNH_SHOT set to a path the window is also photographed there.

#include "window/desk_shell.h"

#include "config.h"
#include "peer/routes_store_api.h"
#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "support/clock_text.h"
#include "support/recording_page.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "support/xlsx_fixture.h"
#include "views/baro_setting_view.h"
#include "views/number_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QtTest>

#include <unistd.h>

#include <memory>

namespace bv = baro_setting_view;
using test_support::wait_until;

namespace {

using clock_text::ago;

// Looks the row up by its ICAO text on each call, so the tests do not depend on the table's order.
// It gives -1 for an absent code, for which the table has no item, so callers ask only for
// aerodromes that init() has stored.
int row_of(const bv::QnhPenceresi& p, const QString& icao) {
    for (int r = 0; r < p.tablo->rowCount(); ++r)
        if (p.tablo->item(r, bv::S_ICAO)->text() == icao) return r;
    return -1;
}

}  // namespace

// Each slot runs against a new peer made by init(). The window is local to the slot and is
// destroyed before cleanup() drops the peer, so its link never outlives the server it talks to.
class TestBaroPeer : public QObject {
    Q_OBJECT

    std::unique_ptr<store_peer::StorePeer> peer_;

    peer::PeerContext& ctx() { return peer_->ctx(); }
    // Reads the peer's database directly, not through the window, so it shows what was really
    // saved. Without a row for the code the result is a null Json.
    Json stored(const std::string& icao) {
        const Json rows = ctx().db.query("SELECT hpa, kullanici FROM qnh WHERE icao = ?1", {icao});
        return rows.empty() ? Json() : rows[0];
    }

    // The monitor is marked connected by hand, so no test waits for a connection check. The window
    // owns the monitor as its parent, and the link must exist before the login that uses it.
    void connect_window(MainWindow& w, const std::string& user, const std::string& password, const std::string& role) {
        w.uplink_monitor = new uplink_monitor::UplinkMonitorManager(peer_->url(), 30, 1, &w);
        w.uplink_monitor->_set_connected(true);
        w.store_link = std::make_shared<store_link::StoreLink>(peer_->url(), 5);
        QVERIFY(w.store_link->login(user, password).first);
        test_support::grant({}, role);
    }

private slots:
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        // Three hours lies between the two ages stored below: LTFM at 0.5 h counts as fresh, LTBA
        // at 5 h as stale.
        config::set("QNH_ESKIME_SAAT", 3);
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        xlsx_fixture::SheetSpec s;
        // LTCG has no TA, which gives the "4 aerodromes, 3 with a TA." that both tests expect.
        s.rows = {{"ICAO", "Meydan", "Enlem", "Boylam", "Rakım (ft)", "TA (ft)"},
                  {"LTFM", "İstanbul", 41.275556, 28.751944, 325, 5000},
                  {"LTBA", "Atatürk", 40.976111, 28.814167, 163, 5000},
                  {"LTAC", "Esenboğa", 40.128082, 32.995083, 3125, 10000},
                  {"LTCG", "Trabzon", 40.995108, 39.789728, 104, Json()}};
        peer::store::put_data_file(ctx(), baro_control::TABLO_DOSYASI, xlsx_fixture::bytes({s}));
        ctx().db.query("INSERT INTO qnh (icao, hpa, zaman, kullanici) VALUES ('LTFM', 1008.0, ?1, 'ali')", {ago(0.5)});
        ctx().db.query("INSERT INTO qnh (icao, hpa, zaman, kullanici) VALUES ('LTBA', 1012.0, ?1, 'veli')", {ago(5.0)});
    }
    void cleanup() {
        // Ends the session granted in connect_window, so that one test's role does not carry over
        // into the next.
        test_support::sign_out();
        peer_.reset();
    }

    void editor_saves_while_a_refresh_runs() {
        MainWindow w;
        connect_window(w, "ayse", "ayse-parola", "editor");
        w.qnh_penceresini_ac();
        bv::QnhPenceresi* p = w._qnh_penceresi;
        QVERIFY(p && p->isVisible());
        // Opening the window starts a background refresh. Both conditions matter: the rows must be
        // there, and the worker must be gone before the test starts a refresh of its own.
        QVERIFY(wait_until([&] { return p->tablo->rowCount() == 4 && w._altimetre_worker.isNull(); }, 15000));
        const QColor stale("#f39c12");
        // Finds the cell anew on each call, so it reads what the table shows after a save or a
        // refresh.
        auto son = [&](const char* icao) { return p->tablo->item(row_of(*p, icao), bv::S_SON); };
        QCOMPARE(son("LTFM")->text(), QStringLiteral("30 min ago (ali)"));
        QVERIFY(son("LTFM")->foreground().color() != stale);
        QCOMPARE(son("LTBA")->text(), QStringLiteral("5.0 h ago (veli)"));
        QCOMPARE(son("LTBA")->foreground().color(), stale);
        QCOMPARE(son("LTBA")->toolTip(), QStringLiteral("QNH not updated for 5 hours"));
        QCOMPARE(p->durum->text(), QStringLiteral("4 aerodromes, 3 with a TA."));

        // The 500 ms wait runs the event loop, giving the window time to paint before it is
        // grabbed.
        if (const QByteArray shot = qgetenv("TARVISK_QNH_SHOT"); !shot.isEmpty()) {
            p->ara->clear();
            QTest::qWait(500);
            QScreen* screen = p->screen();
            QVERIFY(screen);
            QVERIFY(screen->grabWindow(p->winId()).save(QString::fromLocal8Bit(shot)));
        }

        // A refresh that has read the QNH map and now waits on a slow weather answer.
        ctx().db.query("INSERT INTO weather_points (lat, lon, status, body, delay_ms) VALUES (NULL, NULL, 200, ?1, 1500)",
                       {json_text::dumps(Json{{"temp_c", -2.0}, {"olculen", Json::array({"temp_c"})}})});
        w._sicaklik_denenen.reset();  // so that this refresh asks for temperatures
        w._altimetre_tazele(false);
        QVERIFY(w._altimetre_worker && w._altimetre_worker->sicaklik_da);
        // The logged request shows that the refresh has passed its QNH read, with LTBA still at
        // 1012.0, and is held by the 1500 ms answer. The save below has to fall into that gap, or
        // the test would not exercise the overlap.
        QVERIFY(wait_until([&] { return !ctx().db.query("SELECT id FROM weather_requests").empty(); }, 10000));

        auto* box = qobject_cast<SayiKutusu*>(p->tablo->cellWidget(row_of(*p, "LTBA"), bv::S_QNH));
        QVERIFY(box && box->isEnabled());
        box->setText("1009.3");
        p->kaydet();
        QCOMPARE(p->durum->text(), QStringLiteral("1 QNH saved."));
        // The peer records the logged-in user with the value, so ayse replaces veli.
        QCOMPARE(stored("LTBA"), (Json{{"hpa", 1009.3}, {"kullanici", "ayse"}}));
        QCOMPARE(son("LTBA")->text(), QStringLiteral("0 min ago (ayse)"));

        QVERIFY(wait_until([&] { return w._altimetre_worker.isNull(); }, 15000));
        QCOMPARE(w.altimetre.qnh["LTBA"]["hpa"], Json(1009.3));  // not reverted by the older read
        // The late refresh still delivers its temperatures; only its older QNH must not win. Of
        // the weather answer, just temp_c is kept here.
        QCOMPARE(w.altimetre.sicaklik["LTBA"], (Json{{"temp_c", -2.0}}));
        // The box is fetched again because a refresh may rebuild the cell widgets, which would
        // leave the earlier pointer dangling.
        box = qobject_cast<SayiKutusu*>(p->tablo->cellWidget(row_of(*p, "LTBA"), bv::S_QNH));
        QCOMPARE(box->value(), 1009.3);
        QVERIFY(son("LTBA")->foreground().color() != stale);

        // The next refresh reads it from the peer as well.
        w._altimetre_tazele(false);
        QVERIFY(wait_until([&] { return w._altimetre_worker.isNull(); }, 15000));
        // This refresh began after the save, so the name it brings comes from the peer's own row.
        QCOMPARE(w.altimetre.qnh["LTBA"]["kullanici"], Json("ayse"));
    }

    void viewer_only_looks() {
        MainWindow w;
        connect_window(w, "veli", "veli-parola", "viewer");
        w.qnh_penceresini_ac();
        bv::QnhPenceresi* p = w._qnh_penceresi;
        QVERIFY(wait_until([&] { return p->tablo->rowCount() == 4 && w._altimetre_worker.isNull(); }, 15000));
        // A viewer still gets a QNH box in each row, but none can be edited.
        for (int r = 0; r < p->tablo->rowCount(); ++r) QVERIFY(!p->tablo->cellWidget(r, bv::S_QNH)->isEnabled());
        QCOMPARE(p->durum->text(), QStringLiteral("4 aerodromes, 3 with a TA.  Editing permission is required to enter QNH."));
        QVERIFY(!p->btn_kaydet->isEnabled());
        // Even when asked directly nothing goes to the peer.
        QCOMPARE(w.qnh_kaydet("LTFM", 1001.0).second, Json("Editing permission is required to enter QNH."));
        QCOMPARE(stored("LTFM")["hpa"], Json(1008.0));
    }
};

// A hand-written main, because the environment and the attribute must be set before QApplication
// is constructed.
int main(int argc, char** argv) {
    // Chromium, inside Qt WebEngine, refuses to start as root with its sandbox on.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    // Qt WebEngine needs shared OpenGL contexts, and Qt honours this attribute only when it is set
    // before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestBaroPeer t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_baro_peer.moc"
