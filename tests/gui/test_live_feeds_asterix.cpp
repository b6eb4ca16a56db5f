// The window's ASTERIX picture: receiver start and stop, each target list into
// the store, the page and the search tab, the live analysis of one track, the
// service-off reaction and the withdrawal without the right.

#include "window/desk_shell.h"

#include "config.h"
#include "peer/routes_asterix.h"
#include "server/surveillance_reader.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/peer_fixture.h"
#include "support/udp_probe.h"
#include "support/window_test.h"
#include "views/lookup_panel.h"
#include "views/surveillance_search.h"
#include "window/strip_widgets.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QStatusBar>
#include <QThread>
#include <QtTest>

using log_capture::LogCapture;
using modal_script::BoxAnswers;
using test_support::RecordingPage;

namespace {

// Test double for the window's MSAW seam. A test sets on and alerts by hand and reads back how
// often a round or a reset was asked for, and the list that the latest round was given.
struct FakeMsaw : live_seams::MsawSeam {
    bool on = false;
    bool alerts = false;
    int rounds = 0, resets = 0;
    Json last;
    bool msaw_etkin() const override { return on; }
    bool uyari_var() const override { return alerts; }
    void msaw_sifirla() override { ++resets; }
    void msaw_tur(const Json& izler) override {
        ++rounds;
        last = izler;
        // A round with the switch off clears the alerts, so the next update finds neither on nor
        // alerts set. That is how two updates after switch-off come to exactly one round.
        if (!on) alerts = false;
    }
};

// Test double for the live identity store. It starts with one key under "asterix:" and one under
// "fr24:", so a clear that ignored the prefix would show up as a missing "fr24:X".
struct FakeIdentity : live_seams::IdentitySeam {
    Json store = Json{{"asterix:T1", "16"}, {"fr24:X", "13"}};
    QStringList cleared;
    void teshis_canli_temizle(const QString& onek) override {
        cleared << onek;
        // Starts as an empty object, so a clear that removes every key leaves {} and not null. The
        // loop keeps a key when rfind at position 0 does not match, which is a plain "does not
        // begin with" test.
        Json keep = Json::object();
        for (auto& [k, v] : store.items())
            if (k.rfind(onek.toStdString(), 0) != 0) keep[k] = v;
        store = keep;
    }
    const Json& _teshis_canli_deposu() override { return store; }
};

// Test double for the AIS entries of the layer panel. With there set to false it plays a window
// without the panel; unticks counts how often the marks were taken off.
struct FakeAisItems : live_seams::AisLayerItems {
    bool there = true;
    int unticks = 0;
    bool var() const override { return there; }
    QStringList ais_anahtarlari() const override { return {"ais:cargo", "ais:tanker"}; }
    void ais_isaretlerini_kaldir() override { ++unticks; }
};

// Builds the exact script expected for a target list. The payload goes in unchanged, so a
// comparison with it also checks the spacing and escapes of the JSON.
QString page_call(const QString& payload) {
    return "window.updateAsterixTargets && updateAsterixTargets(" + payload + ");";
}

// Builds the exact script expected for an analysis result. det is raw JSON text or "null". An
// empty note leaves the fourth argument out altogether, so a call with no reason and one with an
// empty reason are different texts. The id is not escaped here, so use plain ids only.
QString result_call(const QString& id, const QString& det, bool on, const QString& note = {}) {
    return "window.ZEF && window.ZEF.asterixAnalizSonucu && window.ZEF.asterixAnalizSonucu(\"" + id + "\", " + det + ", " +
           (on ? "true" : "false") + (note.isEmpty() ? QString() : ", \"" + note + "\"") + ");";
}

// Two radars on one spot. R1 has no "active" key and is still expected to count as on, while "off"
// is switched off explicitly, so a detection has to carry the name R1.
Json radar_near() {
    return Json::array({Json{{"name", "R1"}, {"lat", 40.0}, {"lon", 30.0}, {"alt", 100.0}, {"range", 200.0}},
                        Json{{"name", "off"}, {"lat", 40.0}, {"lon", 30.0}, {"active", false}}});
}

}  // namespace

// Each test function, and each row of its data table, gets a new window with new doubles from
// init. The tests drive the window's slots directly and check the recorded page scripts, the
// stored state and the log.
class TestLiveFeedsAsterix : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> w;
    RecordingPage page;
    // Borrowed pointers: the window owns both doubles through its seams, so they may be used only
    // while w is alive. init sets them anew for each test.
    FakeMsaw* msaw = nullptr;
    FakeIdentity* ident = nullptr;

private slots:
    // QtTest runs this before every test function and every data row. The settings and the right
    // come before the window is built, and the doubles go in last, replacing whatever seams the
    // window had.
    void init() {
        test_support::quiet_window_settings();
        config::set("ASTERIX_UDP_HOST", "127.0.0.1");
        // A port that is free at this moment keeps the receiver away from ports in use on the
        // machine. Tests that need the number read it back from the configuration.
        config::set("ASTERIX_UDP_PORT", udp_probe::free_udp_port());
        test_support::grant({"run_live_analysis"});
        w = std::make_unique<MainWindow>();
        test_support::record_page(*w, page);
        // Drops whatever was recorded while the page was being hooked up, because many tests
        // compare the whole script list and not just a part of it.
        page.clear();
        auto m = std::make_unique<FakeMsaw>();
        // The raw pointer has to be taken before the move, since the unique_ptr is empty
        // afterwards. The identity double below follows the same order.
        msaw = m.get();
        w->msaw_seam = std::move(m);
        auto i = std::make_unique<FakeIdentity>();
        ident = i.get();
        w->teshis_seam = std::move(i);
    }
    // QtTest calls this after a failed test as well, so a receiver that a test left running is
    // stopped here, before the window is closed and the user signed out.
    void cleanup() {
        if (w) w->_stop_asterix_tracking();
        test_support::close_quietly(w);
        test_support::sign_out();
        page.clear();
    }

    void start_refused_without_the_right() {
        // The empty grant replaces the right given in init. The refusal must come before anything
        // is created, which is why the reader and the mode text are checked along with the flag.
        test_support::grant({});
        BoxAnswers boxes;
        w->_start_asterix_tracking();
        QCOMPARE(boxes.seen(), QStringList({"Yetki Hatası|ASTERIX izleme başlatma yetkiniz yok."}));
        QVERIFY(!w->asterix_tracking_active);
        QVERIFY(!w->surveillance_reader);
        QVERIFY(!w->_asterix_mod);
    }

    // Follows the whole path: a peer sends CAT062 datagrams over UDP, the reader decodes them, and
    // the tracks reach the store, the page, the search tab and the status texts. A stop must then
    // undo all of it.
    void start_stop_and_the_peers_cat062_end_to_end() {
        peer_fixture::PeerFixture peer;
        QVERIFY2(peer.ok(), peer.error().c_str());
        const int port = int(config::get_int("ASTERIX_UDP_PORT", 0));
        w->show();
        // The search dock is shown because the tab is not fed while it is hidden without a filter.
        // The later count of 4 in the tab depends on this.
        w->search_dock->show();
        LogCapture log;
        w->_start_asterix_tracking();
        QVERIFY(w->asterix_tracking_active);
        QCOMPARE(w->_asterix_mod, std::optional<QString>("UDP:" + QString::number(port)));
        QCOMPARE(w->lbl_asterix_status->text(), "📡 ASTERIX: dinleniyor (UDP:" + QString::number(port) + ")");
        QVERIFY(w->statusBar()->currentMessage().startsWith("ASTERIX tracking STARTED (UDP:"));
        QVERIFY(log.has("ASTERIX takip başlatıldı (mod: UDP:"));
        // A second start while running creates nothing.
        auto* first = w->surveillance_reader.data();
        // Comparing the pointers also catches a second start that replaces the reader while the
        // flag and the texts stay the same.
        w->_start_asterix_tracking();
        QCOMPARE(w->surveillance_reader.data(), first);

        // The typed pointer gives access to the reader's own UDP flag. The wait runs the event
        // loop for up to 5 s and ends as soon as the flag is set, so nothing is sent before the
        // reader is in UDP mode.
        auto* r = qobject_cast<surveillance_reader::SurveillanceReader*>(first);
        QTRY_VERIFY_WITH_TIMEOUT(r->_udp_modunda.load(), 5000);
        // The socket may bind a moment later and a datagram may be lost: send until the tracks come.
        QElapsedTimer since_send;
        // Kept outside the lambda so that it can be checked after the wait. It tells a sender that
        // sent nothing apart from a receiver that heard nothing.
        std::size_t bytes = 0;
        const bool arrived = test_support::wait_until(
            [&] {
                // Exactly 4 tracks end the wait. Repeated sends do not raise the number, because
                // the same tracks come back under the same keys.
                if (w->asterix_targets.size() == 4) return true;
                // The timer is invalid until its first start, so the first poll sends at once.
                // After that a new send waits until more than 500 ms have passed, however often
                // the condition is polled.
                if (!since_send.isValid() || since_send.elapsed() > 500) {
                    // The current time goes into the records, so that the tracks are fresh on
                    // arrival and can be seen growing stale later.
                    bytes = peer::send_asterix_udp_once(peer.server().context(), port, 62, double(QDateTime::currentSecsSinceEpoch()));
                    since_send.start();
                }
                return false;
            },
            20000);
        QVERIFY(bytes > 0);
        QVERIFY(arrived);
        QVERIFY(page.contains("updateAsterixTargets(["));
        QCOMPARE(w->search_dock->asterix_widget->_all_targets.size(), 4u);
        QCOMPARE(w->_asterix_son_veri["iz"], Json(4));
        QVERIFY(w->btn_asterix_run->toolTip().contains("tracks"));
        // The sender stops: the tracks stay for their time to live, and the status bar
        // and the list say that all of them are silent.
        QVERIFY2(test_support::wait_until(
                     [&] { return w->lbl_asterix_status->text() == QString::fromUtf8("📡 ASTERIX: 4 hedef (ASTERIX), 4 eski"); },
                     20000),
                 qPrintable(w->lbl_asterix_status->text()));
        QTRY_COMPARE_WITH_TIMEOUT(w->search_dock->asterix_widget->lbl_count->text(), QString("Total: 4 tracks (4 stale)"), 5000);

        page.clear();
        // The filter makes the tab count as in use and hold a filtered view. The stop has to empty
        // the tab in that state too.
        w->search_dock->asterix_widget->chk_mod5->setChecked(true);
        w->_stop_asterix_tracking();
        QVERIFY(!w->asterix_tracking_active);
        QVERIFY(!w->surveillance_reader);
        QVERIFY(w->asterix_targets.empty());
        QVERIFY(page.contains("window.clearAsterixTargets && clearAsterixTargets();"));
        QCOMPARE(msaw->resets, 1);
        QCOMPARE(ident->cleared, QStringList({"asterix:"}));
        // The extra parentheses keep the commas inside the braces from being read by the
        // preprocessor as further macro arguments. The same form is used wherever a braced value
        // is compared.
        QCOMPARE(ident->store, (Json{{"fr24:X", "13"}}));
        QVERIFY(w->search_dock->asterix_widget->_all_targets.empty());
        QVERIFY(w->lbl_asterix_status->isHidden());
        QVERIFY(w->lbl_asterix_status->text().isEmpty());
        QVERIFY(w->_asterix_son_veri.is_null());
        QVERIFY(!w->_asterix_son_durum);
        QCOMPARE(w->statusBar()->currentMessage(), QString::fromUtf8("ASTERIX tracking STOPPED \u2014 tracks removed from the map."));
        QVERIFY(w->btn_asterix_run->toolTip().endsWith("Click to start."));
        // A stop while stopped does nothing.
        page.clear();
        w->_stop_asterix_tracking();
        QVERIFY(page.scripts.empty());
        // Lists still queued from the stopped reader do not come back.
        QTest::qWait(300);
        QVERIFY(w->asterix_targets.empty());
    }

    // Checks the window's own identity seam, not the double from init: matching keys go from the
    // store, the page is told once for each key removed, and the log gets the number.
    void window_identity_store_clears_by_prefix() {
        auto seam = live_seams::pencere_teshis(*w);
        // Two keys match "asterix:". "Asterix:C" differs in letter case and must stay. The quote
        // in a"b checks that the key is escaped when it is put into the script.
        w->teshis_canli = Json{{"asterix:T1", "16"}, {"fr24:X", "13"}, {"asterix:a\"b", "22"}, {"Asterix:C", "13"}};
        LogCapture log;
        seam->teshis_canli_temizle("asterix:");
        QCOMPARE(w->teshis_canli, (Json{{"fr24:X", "13"}, {"Asterix:C", "13"}}));
        QCOMPARE(page.scripts, (std::vector<QString>{
                                   "window.ZEF && ZEF.APP6 && ZEF.APP6.teshisUygula(\"asterix:T1\", '');",
                                   "window.ZEF && ZEF.APP6 && ZEF.APP6.teshisUygula(\"asterix:a\\\"b\", '');"}));
        QVERIFY(log.has("2 canlı teşhis silindi (asterix:)"));
        // Nothing to remove: no script and no line.
        page.clear();
        // A new capture is needed because the first one already holds the line about the 2 removed
        // identities.
        LogCapture quiet;
        seam->teshis_canli_temizle("asterix:");
        QVERIFY(page.scripts.empty());
        QVERIFY(!quiet.has("canlı teşhis silindi"));
    }

    // Covers when the search tab needs the target lists. With the dock hidden the answer is no, a
    // set filter turns it into yes, and a missing tab makes it no whatever else holds.
    void predicates() {
        QVERIFY(!w->_irtifa_zenginlestirme_etkin());
        w->search_dock->hide();
        QVERIFY(!w->_asterix_aramasi_beslenmeli());
        w->search_dock->asterix_widget->chk_mod5->setChecked(true);  // a filter is applied
        QVERIFY(w->_asterix_aramasi_beslenmeli());
        auto* tab = w->search_dock->asterix_widget;
        // The pointer is taken out only for this check and put back afterwards, so that the window
        // is whole again when cleanup closes it.
        w->search_dock->asterix_widget = nullptr;
        QVERIFY(!w->_asterix_aramasi_beslenmeli());
        w->search_dock->asterix_widget = tab;
    }

    // The store starts with only the key "keep", so a row that expects "keep" says that the old
    // picture was left alone, and the other rows say that it was replaced as a whole.
    void picture_table_data() {
        QTest::addColumn<QString>("ts");
        QTest::addColumn<QString>("script");  // "same": the text as received; empty: none
        QTest::addColumn<QStringList>("keys");
        // The odd space before the comma and the unescaped Ş must reach the page as they came,
        // which shows that the text is not written anew. The number 7 becomes the key "7".
        QTest::newRow("fast path byte for byte") << R"([{"id":"A","cs":"Ş"} ,{"id":7}])" << "same" << QStringList({"A", "7"});
        // The list positions are 0 and 1 for the two records with id 1, 2 for the number 5, 3 for
        // the record without an id and 4 for "x". The record without an id takes its position as
        // key, hence "3". Values that are not maps are not stored but still use up a position, and
        // the later duplicate wins, so v is 2.
        QTest::newRow("id-less at 3, duplicates, non-maps")
            << R"([{"id":1,"v":1},{"id":1,"v":2},5,{"lat":1},"x"])" << "same" << QStringList({"1", "3"});
        QTest::newRow("empty array") << "[]" << "same" << QStringList();
        QTest::newRow("undecodable: no script, store kept") << "[{oops" << "" << QStringList({"keep"});
        QTest::newRow("not an array: no script") << R"({"id":1})" << "" << QStringList({"keep"});
    }
    void picture_table() {
        QFETCH(QString, ts);
        QFETCH(QString, script);
        QFETCH(QStringList, keys);
        w->asterix_targets = Json{{"keep", Json::object()}};
        w->_on_asterix_flights_updated(ts);
        // The script column serves only as a yes or no here: any text, such as "same", means that
        // the list must be on the page exactly as it was received.
        if (script.isEmpty()) QVERIFY(!page.contains("updateAsterixTargets"));
        else QCOMPARE(page.scripts, std::vector<QString>{page_call(ts)});
        QStringList got;
        for (auto it = w->asterix_targets.begin(); it != w->asterix_targets.end(); ++it) got << QString::fromStdString(it.key());
        // The order counts too. In the first row "A" comes before "7", so the store has to keep
        // the order of the list and not sort its keys.
        QCOMPARE(got, keys);
        if (keys == QStringList({"1", "3"})) QCOMPARE(w->asterix_targets["1"]["v"], Json(2));
        // An empty array is a valid picture with no tracks: it empties the store and sets the
        // count to 0, unlike text that cannot be decoded.
        if (ts == "[]") QCOMPARE(w->_asterix_son_veri["iz"], Json(0));
    }

    // The first update runs a round because alerts are still shown, and the double then clears
    // them. The second update has no reason for a round, so the count stays at 1 until the switch
    // is on again.
    void msaw_round_after_switch_off_and_search_feed_when_hidden() {
        msaw->alerts = true;  // switched off with alerts still shown
        w->_on_asterix_flights_updated(R"([{"id":"A"}])");
        w->_on_asterix_flights_updated(R"([{"id":"A"}])");
        QCOMPARE(msaw->rounds, 1);
        msaw->on = true;
        w->_on_asterix_flights_updated(R"([{"id":"A"},3])");
        QCOMPARE(msaw->rounds, 2);
        // The round gets the list as it was decoded, including the 3, which is not a map. Code
        // behind this seam has to cope with such entries.
        QCOMPARE(msaw->last, Json::parse(R"([{"id":"A"},3])"));

        w->search_dock->hide();
        auto* tab = w->search_dock->asterix_widget;
        w->_on_asterix_flights_updated(R"([{"id":"A"}])");
        QVERIFY(tab->_all_targets.empty());
        // The dock stays hidden; the filter alone makes the tab take the next list. It keeps both
        // records but shows one, since only B carries mod5.
        tab->chk_mod5->setChecked(true);
        w->_on_asterix_flights_updated(R"([{"id":"A"},{"id":"B","mod5":1}])");
        QCOMPARE(tab->_all_targets.size(), 2u);
        QCOMPARE(tab->_filtered_targets.size(), 1u);
    }

    void analysed_track_goes_rewritten_with_its_marks() {
        // Setting the id directly starts an analysis without a profile or a run, so the one script
        // expected below is the list itself.
        w->asterix_live_analysis_id = "A";
        page.clear();
        w->_on_asterix_flights_updated(R"([{"id":"A","cs":"Ş"},{"id":"B"}])");
        QCOMPARE(page.scripts.size(), 1u);
        QCOMPARE(page.scripts[0], page_call(R"([{"id": "A", "cs": "\u015e", "is_analyzed": true}, {"id": "B"}])"));
        QCOMPARE(w->asterix_targets["A"]["is_analyzed"], Json(true));
        // An update without the track ends the analysis: the page hears it before the list, and
        // the log says so; it does not resume.
        page.clear();
        LogCapture log;
        w->_on_asterix_flights_updated(R"([{"id":"B"}])");
        QVERIFY(!w->asterix_live_analysis_id);
        QCOMPARE(page.scripts, (std::vector<QString>{result_call("A", "null", false, "Ended: track lost"),
                                                     page_call(R"([{"id": "B"}])")}));
        QVERIFY(log.has("ASTERIX canlı analiz bitti, iz kayboldu: A"));
        w->_on_asterix_flights_updated(R"([{"id":"A"}])");
        QVERIFY(!w->asterix_live_analysis_id);
    }

    // In code point order of their keys, each with the name a person reads (the key when it has none).
    void rcs_names_in_code_point_order() {
        w->rcs_models = Json::object();
        w->_asterix_rcs_listesini_gonder();
        // The keys are given as b, A, a and must come out as A, a, b, since capitals have lower
        // code points. The model without a name and the one whose name is only a blank both fall
        // back to their key.
        w->rcs_models = Json{{"b", Json{{"name", "İnsansız Hava Aracı"}}}, {"A", Json::object()}, {"a", Json{{"name", " "}}}};
        w->_asterix_rcs_listesini_gonder();
        QCOMPARE(page.scripts, (std::vector<QString>{
                                   "window.ZEF && window.ZEF.rcsModelleriAyarla && window.ZEF.rcsModelleriAyarla([]);",
                                   R"(window.ZEF && window.ZEF.rcsModelleriAyarla && window.ZEF.rcsModelleriAyarla()"
                                   R"([{"key": "A", "name": "A"}, {"key": "a", "name": "a"}, )"
                                   R"({"key": "b", "name": "\u0130nsans\u0131z Hava Arac\u0131"}]);)"}));
    }

    // A category switch gives the analysed aircraft a new track: the analysis
    // goes with it when the new track is the same aircraft, where, how high and
    // when each was heard; else it ends, and the page hears why.
    // (the analysed track's last record, the next list, the track analysed after)
    void an_analysis_follows_its_aircraft_to_a_new_track_data() {
        QTest::addColumn<Json>("gone");
        QTest::addColumn<Json>("next");
        QTest::addColumn<QString>("after");
        // Builds a track at a fixed longitude and 3000 m. Values in extra are written last, so
        // they add fields or replace the defaults, as the rows with another alt_m do.
        const auto at = [](const char* id, double lat, const Json& extra) {
            Json r{{"id", id}, {"lat", lat}, {"lon", 32.8}, {"alt_m", 3000.0}};
            for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
            return r;
        };
        const Json c48 = at("C48_25_1_3461", 39.9, {{"mod3a", "3461"}});
        QTest::newRow("CAT048 to CAT062 by its code")
            << c48 << Json::array({at("C62_25_1_77", 39.901, {{"mod3a", "3461"}, {"icao_addr", "4BA9C1"}, {"callsign", "WLOW1"}})})
            << "C62_25_1_77";
        // The addresses differ only in letter case and must still match. The address outweighs the
        // differing codes.
        QTest::newRow("the same address, another code")
            << at("C62_7", 39.9, {{"icao_addr", "4BA9C1"}, {"mod3a", "3461"}})
            << Json::array({at("C21_4BA9C1", 39.9, {{"icao_addr", "4ba9c1"}, {"mod3a", "2211"}})}) << "C21_4BA9C1";
        // 0.6 degrees of latitude at about 111 km each make the 67 km, too far for the same code
        // to mean the same aircraft.
        QTest::newRow("the same code 67 km away") << c48 << Json::array({at("C62_9", 40.5, {{"mod3a", "3461"}})}) << "";
        // Place, height and code all agree, yet two different addresses rule the match out.
        QTest::newRow("another address, the same code")
            << at("C62_1", 39.9, {{"icao_addr", "4BA9C1"}, {"mod3a", "3461"}})
            << Json::array({at("C62_2", 39.9, {{"icao_addr", "4BA9C2"}, {"mod3a", "3461"}})}) << "";
        QTest::newRow("a code many squawk, one place") << at("C48_1", 39.9, {{"mod3a", "7000"}})
                                                       << Json::array({at("C48_2", 39.9, {{"mod3a", "7000"}})}) << "C48_2";
        // 0.05 degrees of latitude are 3 NM. For a widely shared code that is already too far,
        // while in the row before it the same code at the very same place is accepted.
        QTest::newRow("a code many squawk, 3 NM on") << at("C48_1", 39.9, {{"mod3a", "7000"}})
                                                     << Json::array({at("C48_2", 39.95, {{"mod3a", "7000"}})}) << "";
        // 8182 m minus 3000 m is 5182 m, or about 17,000 ft, so the height alone refuses a track
        // at the same place with the same code.
        QTest::newRow("the same code 17,000 ft above")
            << c48 << Json::array({at("C62_4", 39.9, {{"mod3a", "3461"}, {"alt_m", 8182.0}})}) << "";
        // The same place and height are not enough without a shared code or address.
        QTest::newRow("nothing in common") << at("C48_1", 39.9, Json::object()) << Json::array({at("C48_2", 39.9, Json::object())})
                                           << "";
        // Silent 30 s before it went: 9 km on is within its reach, 15 km is not, nor 17,000 ft up.
        QTest::newRow("silent before it went") << at("C48_1", 39.9, {{"mod3a", "3461"}, {"stale_s", 30.0}})
                                               << Json::array({at("C62_3", 39.98, {{"mod3a", "3461"}})}) << "C62_3";
        // From 39.9 to 40.035 is 0.135 degrees, or about 15 km. The accepted row before it has
        // 0.08 degrees, or about 9 km, with the same 30 s of silence.
        QTest::newRow("silent before it went, 15 km on") << at("C48_1", 39.9, {{"mod3a", "3461"}, {"stale_s", 30.0}})
                                                         << Json::array({at("C62_3", 40.035, {{"mod3a", "3461"}})}) << "";
        QTest::newRow("silent before it went, 17,000 ft up")
            << at("C48_1", 39.9, {{"mod3a", "3461"}, {"stale_s", 30.0}})
            << Json::array({at("C62_3", 39.98, {{"mod3a", "3461"}, {"alt_m", 8182.0}})}) << "";
        // Both candidates carry the code and are in reach, at 0.03 and 0.005 degrees. The nearer
        // one stands second in the list, so taking the first match would fail here.
        QTest::newRow("the nearest of two")
            << c48 << Json::array({at("C62_far", 39.93, {{"mod3a", "3461"}}), at("C62_near", 39.905, {{"mod3a", "3461"}})})
            << "C62_near";
    }
    void an_analysis_follows_its_aircraft_to_a_new_track() {
        QFETCH(Json, gone);
        QFETCH(Json, next);
        QFETCH(QString, after);
        const std::string old_id = gone["id"].get<std::string>();
        w->rcs_models = Json{{"M1", Json{{"angle_rcs", Json{{"0", 10}}}}}};
        // Puts the old track into the picture first, so that its last position, height, code and
        // address are there to compare when the next list no longer has it.
        w->_on_asterix_flights_updated(QString::fromStdString(json_text::compact(Json::array({gone}))));
        w->toggle_asterix_live_analysis(Json(old_id), "M1");
        QCOMPARE(w->asterix_live_analysis_id, std::optional<QString>(QString::fromStdString(old_id)));
        // Drops the scripts from the start of the analysis, so that front() below is the first
        // thing the page hears about the change of track.
        page.clear();
        LogCapture log;
        w->_on_asterix_flights_updated(QString::fromStdString(json_text::compact(next)));
        if (after.isEmpty()) {
            QVERIFY(!w->asterix_live_analysis_id);
            QCOMPARE(page.count_containing("asterixAnalizSonucu"), 1);
            QCOMPARE(page.scripts.front(), result_call(QString::fromStdString(old_id), "null", false, "Ended: track lost"));
            QVERIFY(log.has("ASTERIX canlı analiz bitti, iz kayboldu: " + old_id));
            return;
        }
        QCOMPARE(w->asterix_live_analysis_id, std::optional<QString>(after));
        QCOMPARE(w->asterix_targets[after.toStdString()]["is_analyzed"], Json(true));
        // The page hears of the new track, with what the last run said, before it draws the list that has it.
        QVERIFY(!page.scripts.empty());
        QCOMPARE(page.scripts.front(), result_call(after, "null", true, "Not run: no active radar"));
        QVERIFY(log.has("ASTERIX canlı analiz izi değişti: " + old_id + " -> " + after.toStdString()));
        // It stays on the new track.
        w->_on_asterix_flights_updated(QString::fromStdString(json_text::compact(next)));
        QCOMPARE(w->asterix_live_analysis_id, std::optional<QString>(after));
    }

    // Each row names the one box expected. The row without models passes a name that would
    // otherwise be valid, so the missing models have to be reported before the name is looked at.
    void toggle_refusals_data() {
        QTest::addColumn<bool>("right");
        QTest::addColumn<Json>("models");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("box");
        const Json m = Json{{"M1", Json{{"angle_rcs", Json{{"0", 10}}}}}};
        QTest::newRow("no right") << false << m << "M1" << "Yetki Hatası|Canlı tespit analizi yapma yetkiniz yok.";
        QTest::newRow("no models, whatever the name") << true << Json::object() << "M1"
                                                      << "RCS Modeli Yok|Sistemde yüklü RCS modeli bulunamadı.";
        QTest::newRow("empty name") << true << m << ""
                                    << "RCS Profili Seçilmedi|Analizi başlatmadan önce bilgi kutusundan bir RCS profili seçin.";
        QTest::newRow("unknown name") << true << m << "M2"
                                      << "RCS Profili Seçilmedi|Analizi başlatmadan önce bilgi kutusundan bir RCS profili seçin.";
    }
    void toggle_refusals() {
        QFETCH(bool, right);
        QFETCH(Json, models);
        QFETCH(QString, name);
        QFETCH(QString, box);
        if (!right) test_support::grant({});
        w->rcs_models = models;
        BoxAnswers boxes;
        w->toggle_asterix_live_analysis(Json("A"), name);
        QCOMPARE(boxes.seen(), QStringList({box}));
        // A refusal leaves no trace: no analysed id is set and the page is not called.
        QVERIFY(!w->asterix_live_analysis_id);
        QVERIFY(page.scripts.empty());
    }

    void same_id_stops_without_the_right_and_labels_clear_after_4000_ms() {
        w->asterix_targets = Json{{"A", Json{{"id", "A"}, {"is_analyzed", true}, {"live_det", Json{{"snr", 3}}}}}};
        w->asterix_live_analysis_id = "A";
        test_support::grant({});
        // Calling the toggle with the id already under analysis stops it. This path needs neither
        // the right nor a profile name, so a user who has lost the right can still stop.
        w->toggle_asterix_live_analysis(Json("A"));
        QVERIFY(!w->asterix_live_analysis_id);
        QCOMPARE(page.scripts, std::vector<QString>{result_call("A", "null", false)});
        // The stop sets the mark to false and removes live_det from the stored record, so an old
        // detection does not go out with later lists.
        QCOMPARE(w->asterix_targets["A"], (Json{{"id", "A"}, {"is_analyzed", false}}));
        QCOMPARE(w->lbl_queue_status->text(), QString("🔴 ASTERIX Canlı Analiz durduruldu"));
        QTRY_VERIFY_WITH_TIMEOUT(w->lbl_queue_status->text().isEmpty(), 8000);

        // A start on a track the picture lacks: state, label and log, no page call, no run.
        test_support::grant({"run_live_analysis"});
        w->rcs_models = Json{{"M1", Json{{"angle_rcs", Json{{"0", 10}}}}}};
        page.clear();
        LogCapture log;
        // The numeric id 17 is turned into text, as the keys of the store are, so it can match a
        // track that arrives later.
        w->toggle_asterix_live_analysis(Json(17), "M1");
        QCOMPARE(w->asterix_live_analysis_id, std::optional<QString>("17"));
        QCOMPARE(w->lbl_queue_status->text(), QString("🟢 17 Canlı Analiz aktif (M1)"));
        QVERIFY(log.has("ASTERIX canlı analiz başladı: 17 (RCS: M1)"));
        QVERIFY(page.scripts.empty());
        QVERIFY(!w->_ast_live_thr);
        // A newer text without the phrase stays.
        w->lbl_queue_status->setText("başka");
        // 4300 ms is just past the 4000 ms after which the label is cleared, so the clearing has
        // had its chance and must have left the newer text alone.
        QTest::qWait(4300);
        QCOMPARE(w->lbl_queue_status->text(), QString("başka"));
    }

    // The det column holds the JSON expected on the page and, after a "|", the reason if there is
    // one. "null" alone means that the results were stale and no reason is given.
    void results_pick_best_and_test_staleness_data() {
        QTest::addColumn<Json>("results");
        QTest::addColumn<Json>("target");
        QTest::addColumn<QString>("det");  // what the page gets
        const Json t = Json{{"id", "A"}, {"lat", 40.0}, {"lon", 30.0}};
        // A run that found nothing says so (the card no longer reads "waiting…").
        QTest::newRow("highest snr, first of equals")
            << Json::array({Json{{"snr", 1}, {"lat", 40}, {"lon", 30}}, Json{{"snr", 5}, {"lat", 40}, {"lon", 30}, {"k", 1}},
                            Json{{"snr", 5}, {"lat", 40}, {"lon", 30}, {"k", 2}}})
            << t << R"({"snr": 5, "lat": 40, "lon": 30, "k": 1})";
        QTest::newRow("all without snr: the first")
            << Json::array({Json{{"lat", 40}, {"lon", 30}, {"k", 1}}, Json{{"lat", 40}, {"lon", 30}, {"k", 2}}}) << t
            << R"({"lat": 40, "lon": 30, "k": 1})";
        QTest::newRow("empty list") << Json::array() << t << "null|No detection: none of the 2 active radars detects it here";
        // The limit is tested around 0,0 because 0.05 minus 0.0 is exact, whereas 40.05 minus 40.0
        // does not come out as the same binary number as 0.05. A difference of exactly 0.05
        // already counts as stale.
        QTest::newRow("0.05 away in latitude is stale")
            << Json::array({Json{{"snr", 1}, {"lat", 0.05}, {"lon", 0}}}) << Json{{"id", "A"}, {"lat", 0.0}, {"lon", 0.0}}
            << "null";
        QTest::newRow("0.05 away in longitude is stale")
            << Json::array({Json{{"snr", 1}, {"lat", 0}, {"lon", -0.05}}}) << Json{{"id", "A"}, {"lat", 0.0}, {"lon", 0.0}}
            << "null";
        QTest::newRow("just under in both is valid")
            << Json::array({Json{{"snr", 1}, {"lat", 40.0499}, {"lon", 30.0499}}}) << t
            << R"({"snr": 1, "lat": 40.0499, "lon": 30.0499})";
        // Missing coordinates are read as 0, so a result at 0.01,0 is near enough. A coordinate
        // that is present but null, as in the next row, makes the result stale instead.
        QTest::newRow("target without position counts as 0,0")
            << Json::array({Json{{"snr", 1}, {"lat", 0.01}, {"lon", 0}}}) << Json{{"id", "A"}} << R"({"snr": 1, "lat": 0.01, "lon": 0})";
        QTest::newRow("null latitude is stale")
            << Json::array({Json{{"snr", 1}, {"lat", 40}, {"lon", 30}}}) << Json{{"id", "A"}, {"lat", nullptr}, {"lon", 30}} << "null";
    }
    void results_pick_best_and_test_staleness() {
        QFETCH(Json, results);
        QFETCH(Json, target);
        QFETCH(QString, det);
        w->asterix_targets = Json{{"A", target}};
        w->asterix_live_analysis_id = "A";
        // The slot accepts a result only if the id of the run equals the analysed id, so both are
        // set by hand. The radar count of 2 supplies the number in the "No detection" reason.
        w->_ast_live_run_id = "A";
        w->_ast_live_radar_sayisi = 2;
        w->_on_asterix_live_analysis_finished(results);
        const QStringList parts = det.split('|');
        // value(1) gives an empty string when the row has no reason, and result_call then leaves
        // the fourth argument out. The flag stays true: a run without a detection does not end the
        // analysis.
        QCOMPARE(page.scripts, std::vector<QString>{result_call("A", parts[0], true, parts.value(1))});
        QCOMPARE(w->asterix_targets["A"]["is_analyzed"], Json(true));
        QCOMPARE(w->asterix_targets["A"].contains("live_det"), parts[0] != "null");
    }

    // A run may finish after the user has moved to another track. Here the run was for A while B
    // is analysed, and the result must touch neither the page nor B, although its position would
    // fit B.
    void a_result_counts_only_for_its_own_track() {
        w->asterix_targets = Json{{"B", Json{{"id", "B"}, {"lat", 40.0}, {"lon", 30.0}}}};
        w->_ast_live_run_id = "A";
        w->asterix_live_analysis_id = "B";
        w->_on_asterix_live_analysis_finished(Json::array({Json{{"snr", 9}, {"lat", 40}, {"lon", 30}}}));
        QVERIFY(page.scripts.empty());
        QVERIFY(!w->asterix_targets["B"].contains("live_det"));
        // Stopped meanwhile: dropped too.
        w->asterix_live_analysis_id.reset();
        w->_ast_live_run_id = "B";
        w->_on_asterix_live_analysis_finished(Json::array({Json{{"snr", 9}}}));
        QVERIFY(page.scripts.empty());
    }

    void one_run_at_a_time_against_the_radars() {
        w->radars = radar_near();
        w->rcs_models = Json{{"M1", Json{{"angle_rcs", Json{{"0", 10}}}}}};
        // Terrain asked of the page is answered flat.
        page.answer_terrain_with(*w->bridge, [](const Json& pts) {
            Json h = Json::array();
            for (std::size_t i = 0; i < pts.size(); ++i) h.push_back(0.0);
            return h;
        });
        w->asterix_targets = Json{{"A", Json{{"id", "A"}, {"lat", 40.2}, {"lon", 30.2}, {"alt_m", 3000}}}};
        w->toggle_asterix_live_analysis(Json("A"), "M1");
        // The page hears first that the analysis is on, with null in place of a detection, before
        // any result can arrive.
        QCOMPARE(page.scripts.front(), result_call("A", "null", true));
        QVERIFY(w->_ast_live_thr);
        // A QPointer turns null when its object is deleted, so these two can show later that the
        // thread and the engine were really deleted and not merely forgotten by the window.
        QPointer<QThread> first = w->_ast_live_thr;
        QPointer<QObject> first_engine = w->_ast_live_worker;
        QVERIFY(first_engine);
        // An update during the run starts no second one.
        w->_on_asterix_flights_updated(R"([{"id":"A","lat":40.2,"lon":30.2,"alt_m":3000}])");
        QCOMPARE(w->_ast_live_thr.data(), first.data());
        // The opening brace in the searched text leaves out the earlier call with null and counts
        // only calls that carry a detection.
        QTRY_VERIFY_WITH_TIMEOUT(page.count_containing("asterixAnalizSonucu(\"A\", {") == 1, 30000);
        QVERIFY(!w->_ast_live_thr);
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 5000);  // released and deleted
        QTRY_VERIFY_WITH_TIMEOUT(first_engine.isNull(), 5000);
        QVERIFY(w->asterix_live_detection_result.is_object());
        QCOMPARE(w->asterix_live_detection_result["radar_name"], Json("R1"));
        // The next update runs again.
        w->_on_asterix_flights_updated(R"([{"id":"A","lat":40.2,"lon":30.2,"alt_m":3000}])");
        QVERIFY(w->_ast_live_thr);
        // The list sent with this update already carries the detection of the first run, since the
        // second run has only just started.
        QVERIFY(page.contains(R"("live_det": {)"));
        QTRY_VERIFY_WITH_TIMEOUT(!w->_ast_live_thr, 30000);
    }

    void a_failed_run_is_released() {
        // A radar the engine cannot read fails the run; later runs still go.
        w->radars = Json::array({Json{{"name", "bad"}, {"lat", "x"}, {"lon", 30.0}}});
        // The profile exists by name, so the toggle accepts it and the run does start. The failure
        // then comes from inside the run, which is the path tested here.
        w->rcs_models = Json{{"M1", Json{{"angle_rcs", "not a table"}}}};
        w->asterix_targets = Json{{"A", Json{{"id", "A"}, {"lat", 40.2}, {"lon", 30.2}}}};
        LogCapture log;
        w->toggle_asterix_live_analysis(Json("A"), "M1");
        QVERIFY(w->_ast_live_thr);
        QPointer<QObject> engine = w->_ast_live_worker;
        QTRY_VERIFY_WITH_TIMEOUT(!w->_ast_live_thr, 15000);
        QVERIFY(log.has("ASTERIX canlı analiz hatası: "));
        QTRY_VERIFY_WITH_TIMEOUT(engine.isNull(), 5000);
        // The card says it failed, and why; once, not after every failed run.
        QCOMPARE(page.count_containing("asterixAnalizSonucu(\"A\", null, true, \"Analysis failed: "), 1);
        // The analysis is still on after the failure, so the next update starts another run. That
        // one fails as well, but the page is not told the same thing again.
        w->_on_asterix_flights_updated(R"([{"id":"A","lat":40.2,"lon":30.2}])");
        QVERIFY(w->_ast_live_thr);
        QTRY_VERIFY_WITH_TIMEOUT(!w->_ast_live_thr, 15000);
        QCOMPARE(page.count_containing("Analysis failed: "), 1);
    }

    // No radar is on: no run can start, and the card says so instead of waiting.
    void an_analysis_without_an_active_radar_says_so() {
        w->radars = Json::array({Json{{"name", "off"}, {"lat", 40.0}, {"lon", 30.0}, {"active", false}}});
        w->rcs_models = Json{{"M1", Json{{"angle_rcs", Json{{"0", 10}}}}}};
        w->asterix_targets = Json{{"A", Json{{"id", "A"}, {"lat", 40.2}, {"lon", 30.2}, {"alt_m", 3000}}}};
        w->toggle_asterix_live_analysis(Json("A"), "M1");
        QVERIFY(!w->_ast_live_thr);
        // Two calls in order: the analysis is on, then the reason why nothing ran. The next update
        // finds the same state and must not repeat the reason.
        QCOMPARE(page.scripts, (std::vector<QString>{result_call("A", "null", true),
                                                     result_call("A", "null", true, "Not run: no active radar")}));
        w->_on_asterix_flights_updated(R"([{"id":"A","lat":40.2,"lon":30.2,"alt_m":3000}])");
        QCOMPARE(page.count_containing("Not run: no active radar"), 1);
    }

    void service_off_stops_by_exact_key() {
        w->_start_asterix_tracking();
        QVERIFY(w->asterix_tracking_active);
        {
            // The inner block ends the first box script before the second one begins, so each list
            // of seen boxes covers one call only.
            BoxAnswers boxes;
            // A notice for another service shows its text, markup included, and leaves the ASTERIX
            // receiver running.
            w->_on_sunucu_servisi_kapali("FR24", "kapalı <b>x</b>");
            QCOMPARE(boxes.seen(), QStringList({"Servis sunucuda kapalı|kapalı <b>x</b>"}));
            QVERIFY(w->asterix_tracking_active);
        }
        BoxAnswers boxes;
        LogCapture log;
        w->_on_sunucu_servisi_kapali("asterix", "ASTERIX servisi kapalı");
        QVERIFY(!w->asterix_tracking_active);
        QCOMPARE(boxes.seen(), QStringList({"Servis sunucuda kapalı|ASTERIX servisi kapalı"}));
        QVERIFY(log.has("ASTERIX: sunucuda kapalı — ASTERIX servisi kapalı"));
    }

    // The scripts column is a sum. Hiding the layers takes 3 calls, one for FR24 and one for each
    // of the two AIS keys of the double. A running receiver with an analysis adds the end of the
    // analysis and the clearing of the targets, which makes 5.
    void withdrawal_rows_data() {
        QTest::addColumn<bool>("right");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("panel");
        QTest::addColumn<QStringList>("stopped");
        QTest::addColumn<int>("scripts");
        QTest::newRow("with the right nothing happens") << true << true << true << QStringList() << 0;
        QTest::newRow("nothing running: layers hidden") << false << false << true << QStringList() << 3;
        QTest::newRow("running with analysis") << false << true << true << QStringList({"ASTERIX"}) << 5;
        QTest::newRow("no layer panel: no scripts") << false << false << false << QStringList() << 0;
    }
    void withdrawal_rows() {
        QFETCH(bool, right);
        QFETCH(bool, running);
        QFETCH(bool, panel);
        QFETCH(QStringList, stopped);
        QFETCH(int, scripts);
        auto items = std::make_unique<FakeAisItems>();
        FakeAisItems* ais = items.get();
        ais->there = panel;
        w->ais_ogeleri_seam = std::move(items);
        if (running) {
            w->_start_asterix_tracking();
            w->asterix_live_analysis_id = "A";
        }
        page.clear();
        // The right is taken away only now, because starting the receiver above needs it. The page
        // was cleared just before, so only the scripts of the withdrawal are counted.
        if (!right) test_support::grant({});
        LogCapture log;
        const QStringList got = w->yetkisiz_canli_takipleri_durdur();
        QCOMPARE(got, stopped);
        QCOMPARE(int(page.scripts.size()), scripts);
        QCOMPARE(ais->unticks, (!right && panel) ? 1 : 0);
        if (!right && panel) {
            QVERIFY(page.contains("window.toggleFR24Layer && toggleFR24Layer(false);"));
            QVERIFY(page.contains("window.toggleAISLayer && toggleAISLayer('tanker', false);"));
        }
        if (running && !right) {
            // The analysis stops first (its page call), then the receiver clears the page.
            QCOMPARE(page.scripts[0], result_call("A", "null", false));
            QVERIFY(log.has("Yetkisiz kullanıcı: canlı takipler durduruldu (ASTERIX)"));
            QVERIFY(!w->asterix_tracking_active);
        }
        // When nothing was stopped the log must stay silent, even if layers were hidden for a user
        // without the right.
        if (stopped.isEmpty()) QVERIFY(!log.has("Yetkisiz kullanıcı"));
    }
};

// Supplies main with an application object that allows widgets. The moc include after it is needed
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestLiveFeedsAsterix)
#include "test_live_feeds_asterix.moc"
