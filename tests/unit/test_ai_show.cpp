// The show-on-map tool and its primitives against a window that records every
// fly-to, camera flight and filter the tool asked of it.

#include "ai_agent/registry.h"
#include "ai_agent/tools.h"
#include "ai_agent/tools_show.h"
#include "support/log_capture.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using log_capture::LogCapture;

namespace {

// JSON text has no way to write this value, so the test puts it into a record directly.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// One request to the window. The arguments are kept as a list in the order of the routine's
// parameters, so a test can compare them in one step.
struct Call {
    std::string op;
    Json args;
};

// The window as the tools see it. Every routine is offered unless switched
// off; `found` is what the window's fly-tos answer.
struct FakeWindow : ToolHost {
    // Project sources are lists, the map layers below are maps. Left empty, they stand for an
    // empty project with its layers off, and a test fills just what it needs.
    Json pins = Json::array(), radar_list = Json::array(), systems = Json::array(), routes = Json::array(),
         points = Json::array();
    Json flights = Json::object(), vessels = Json::object(), sats = Json::object(), openaip = Json::object();
    // offers_fly and found are separate answers: without the first a fly-to returns nullopt,
    // meaning there is no such routine, and with found off it returns false, meaning the routine
    // ran and found nothing. The tool treats the two differently.
    bool offers_fly = true, offers_camera = true, offers_filters = true, found = true;
    // No value means that the search is not available; an empty list means that it ran and matched
    // nothing.
    std::optional<Json> places_found;  // osm_yer_ara's answer
    std::vector<Call> calls;
    int osm_calls = 0;

    Json places() const override { return pins; }
    Json radars() const override { return radar_list; }
    Json defense_systems() const override { return systems; }
    Json flight_routes() const override { return routes; }
    Json launch_points() const override { return points; }
    Json fr24_flights() const override { return flights; }
    Json ais_vessels() const override { return vessels; }
    Json satellite_cache() const override { return sats; }
    Json openaip_data() const override { return openaip; }

    // Shared body of the fly-tos and the satellite selection. The call is recorded before `found`
    // is returned, so a flight that failed still shows in `calls`, while a routine that is not
    // offered leaves no trace.
    std::optional<bool> fly(const std::string& op, Json args) {
        if (!offers_fly) return std::nullopt;
        calls.push_back({op, std::move(args)});
        return found;
    }
    // Latitude comes before longitude here, but look_down_at takes longitude first. The expected
    // lists below differ for that reason.
    std::optional<bool> fly_to_satellite(const Json& n, const Json& lat, const Json& lon, const Json& alt) override {
        return fly("fly_to_satellite", Json::array({n, lat, lon, alt}));
    }
    std::optional<bool> select_satellite(const Json& n) override { return fly("select_satellite", Json::array({n})); }
    std::optional<bool> fly_to_fr24_flight(const std::string& id) override { return fly("fly_to_fr24_flight", Json::array({id})); }
    std::optional<bool> fly_to_ais_vessel(const std::string& key) override { return fly("fly_to_ais_vessel", Json::array({key})); }
    // The id stays a Json value, so a null id arrives as null and not as an empty text.
    std::optional<bool> fly_to_place(const Json& id) override { return fly("fly_to_place", Json::array({id})); }
    std::optional<bool> fly_to_asset(const std::string& type, const std::string& id) override {
        return fly("fly_to_asset", Json::array({type, id}));
    }
    // The camera has no answer for "not found": it flies or it is not offered, and `found` plays
    // no part.
    bool look_down_at(double lon, double lat, double h) override {
        if (!offers_camera) return false;
        calls.push_back({"look_down_at", Json::array({lon, lat, h})});
        return true;
    }
    // Shared body of setting and removing filters. False means that the window has no such filter,
    // and nothing is recorded then.
    bool filter(const std::string& op, Json args) {
        if (!offers_filters) return false;
        calls.push_back({op, std::move(args)});
        return true;
    }
    bool apply_fr24_filter(const std::vector<std::string>& ids) override { return filter("apply_fr24_filter", Json(ids)); }
    // Takes the ids as Json, so numbers and texts keep their type; the flight filter above gets
    // texts only.
    bool apply_satellite_map_filter(const Json& ids) override { return filter("apply_satellite_map_filter", ids); }
    bool clear_fr24_filter() override { return filter("clear_fr24_filter", Json::array()); }
    bool clear_satellite_map_filter() override { return filter("clear_satellite_map_filter", Json::array()); }
    // Counted and recorded even when there is no answer to give, and independent of the offers_
    // switches.
    std::optional<Json> osm_yer_ara(const std::string& q, int limit) override {
        ++osm_calls;
        calls.push_back({"osm_yer_ara", Json::array({q, limit})});
        return places_found;
    }

    // The names in calling order, for tests in which the order of the steps matters.
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.op);
        return out;
    }
    // Searches from the newest call back and returns null when the routine was not called. The
    // pointer leads into `calls`, so it goes stale once another call is recorded or the list is
    // cleared.
    const Call* last(const std::string& op) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->op == op) return &*it;
        return nullptr;
    }
};

// A window that offers only the satellite filter's removal.
struct SatelliteFilterOnly : ToolHost {
    int cleared = 0;
    bool clear_satellite_map_filter() override {
        ++cleared;
        return true;
    }
};

// A satellite as the cache holds it. The number is stored under "id" here; rows made from it carry
// it as "norad_id".
Json sat(int norad, const char* name, double lat = 40.0, double lon = 30.0) {
    return Json{{"id", norad}, {"name", name}, {"lat", lat}, {"lon", lon}, {"alt", 550.0}, {"orbit", "LEO"}};
}

using Words = std::vector<std::string>;

}  // namespace

class TestAiShow : public QObject {
    Q_OBJECT

private slots:
    // ---- loose query matching ----

    void query_words_data() {
        // Qt Test runs query_words once for each row added here. The column names and types must
        // agree with its QFETCH lines.
        QTest::addColumn<QString>("q");
        QTest::addColumn<QStringList>("words");
        // The list marker "1." and the kind word "radar" both fall away, leaving the word that can
        // name a record.
        QTest::newRow("marker and kind word") << "1. radar gokturk" << QStringList{"gokturk"};
        QTest::newRow("comma splits") << "ankara,konya" << QStringList{"ankara", "konya"};
        // A marker is digits followed by one closing stop or bracket. "1.5" goes on after the
        // stop, "(3)" opens with a bracket and "2" has no stop, so all three stay.
        QTest::newRow("numbers that are no markers") << "1.5 (3) 2" << QStringList{"1.5", "(3)", "2"};
        QTest::newRow("only a kind word") << "uydu" << QStringList{};
        QTest::newRow("marker and kind word only") << "3) rota" << QStringList{};
        // "radarlar" merely begins with a kind word, and "Radar" differs in case. The function
        // does not fold case itself, so a kind word is dropped only in its lower-case form.
        QTest::newRow("whole words only") << "radarlar Radar" << QStringList{"radarlar", "Radar"};
        QTest::newRow("repeated word stays, tabs and lines split") << "kule\t7\nkule" << QStringList{"kule", "7", "kule"};
        QTest::newRow("two-digit marker, two stops are no marker") << "12) 1.. x" << QStringList{"1..", "x"};
        QTest::newRow("blanks") << "  \t " << QStringList{};
    }
    void query_words() {
        QFETCH(QString, q);
        QFETCH(QStringList, words);
        QStringList got;
        for (const auto& w : tools::_sorgu_parcalari(q.toStdString())) got << QString::fromStdString(w);
        QCOMPARE(got, words);
    }

    void word_match_data() {
        QTest::addColumn<QString>("t");
        QTest::addColumn<QString>("w");
        QTest::addColumn<bool>("match");
        QTest::newRow("query prefix of text") << "gokt" << "gokturk" << true;
        // A prefix counts in both directions: the text word may be the shorter one, as here, or
        // the longer one, as in the next row.
        QTest::newRow("long query, short text word") << "gokturk" << "gok" << true;
        QTest::newRow("short query, long text word") << "gok" << "gokturk" << true;
        // Neither word is a prefix of the other, but they share the seven letters "incirli", so a
        // differing Turkish suffix does not prevent the match.
        QTest::newRow("suffix differs") << "incirlige" << "incirlik" << true;
        QTest::newRow("six letters, four shared") << "ankara" << "ankasa" << true;
        // The shared run is counted from the start of the words: "siv" is 3 letters where 4 are
        // needed. Letters that agree again after the first difference do not help.
        QTest::newRow("common run 3 of threshold 4") << "sivas" << "sivri" << false;
        // The needed run grows with the length of the words: "diyarb" is 6 letters and would do
        // for shorter words, but words of ten letters need 8.
        QTest::newRow("common run 6 of threshold 8") << "diyarbakir" << "diyarbekir" << false;
        QTest::newRow("short words only by prefix") << "abc" << "abd" << false;
        // Counted in characters, not bytes: five shared Cyrillic letters of seven.
        QTest::newRow("characters, not bytes") << QString::fromUtf8("абвгдеж") << QString::fromUtf8("абвгдзз") << true;
        QTest::newRow("emoji against letters") << QString::fromUtf8("🛰🛰") << "uydu" << false;
    }
    void word_match() {
        QFETCH(QString, t);
        QFETCH(QString, w);
        QFETCH(bool, match);
        QCOMPARE(tools::_sozcuk_uyar(t.toStdString(), w.toStdString()), match);
    }

    void every_word_must_find_a_text_word() {
        // "gokturku" matches because the text word "gokturk" is its prefix, and "2" matches
        // because it is a prefix of "2a".
        QVERIFY(tools::_gevsek_eslesir(Words{"gokturku", "2"}, "gokturk 2a leo"));
        // One query word without a partner is enough to fail, although "gokturku" still matches.
        QVERIFY(!tools::_gevsek_eslesir(Words{"gokturku", "3"}, "gokturk 2a leo"));
        // Several query words may match one text word; a one-letter text word matches its initial.
        QVERIFY(tools::_gevsek_eslesir(Words{"kon", "konya"}, "konya"));
        QVERIFY(tools::_gevsek_eslesir(Words{"konya"}, "k"));
        // Punctuation stays in the text word, which still begins with the query word.
        QVERIFY(tools::_gevsek_eslesir(Words{"ankara"}, "ankara, turkiye"));
        // An empty word list must fail. Taken as "every word matched", a query made up of kind
        // words alone would match all records.
        QVERIFY(!tools::_gevsek_eslesir(Words{}, "ankara"));
        QVERIFY(!tools::_gevsek_eslesir(Words{"a"}, ""));
        QVERIFY(!tools::_gevsek_eslesir(Words{"a"}, " \t "));
    }

    // ---- rows of the project sources ----

    void project_rows_leave_unreadable_records_out() {
        FakeWindow w;
        // Text that reads as a number is accepted ("850", "39.5"). Text that doesn't, "nan", a
        // list as a coordinate and an entry that is no map each drop the record.
        w.radar_list = Json::array({Json{{"name", "R0"}, {"lat", 39}, {"lon", 32}, {"alt", "850"}},
                                    Json{{"name", "R1"}, {"lat", "abc"}, {"lon", 32}},
                                    Json{{"lat", "39.5"}, {"lon", 33.25}},
                                    Json{{"name", "R3"}, {"lat", "nan"}, {"lon", 1}},
                                    Json{{"name", "R4"}, {"lat", Json::array({1})}, {"lon", 1}},
                                    Json("not a record"),
                                    Json{{"name", ""}}});
        const auto fr = tools::_focus_rows(w, "radars");
        QVERIFY(fr.note.is_null());
        // The index is the position in the project's own list, so it runs 0, 2, 6 over the gaps;
        // the window is later asked for the radar by that number. The extra brackets keep the
        // commas inside the braces from splitting the macro's arguments.
        QCOMPARE(fr.rows, (Json::array({
                              Json{{"index", 0}, {"name", "R0"}, {"lat", 39.0}, {"lon", 32.0}, {"alt_m", 850.0}},
                              Json{{"index", 2}, {"name", "Radar"}, {"lat", 39.5}, {"lon", 33.25}, {"alt_m", 0.0}},
                              // A present empty name stays; no coordinates is (0, 0).
                              Json{{"index", 6}, {"name", ""}, {"lat", 0.0}, {"lon", 0.0}, {"alt_m", 0.0}},
                          })));
    }

    void route_rows_from_their_first_point() {
        FakeWindow w;
        // Only B has a first point that is a map. The others have an empty list, a text, a point
        // given as a bare pair, or no points at all.
        w.routes = Json::array({Json{{"id", "r0"}, {"name", "A"}, {"points", Json::array()}},
                                Json{{"name", "B"}, {"points", Json::array({Json{{"lat", 40}, {"lon", 30}}, Json::object()})}},
                                Json{{"id", "r2"}, {"points", "40,30"}},
                                Json{{"id", "r3"}, {"points", Json::array({Json::array({40, 30})})}},
                                Json{{"id", "r4"}}});
        const auto fr = tools::_focus_rows(w, "routes");
        // The index is again the place in the project's list. The count of 2 includes the second,
        // empty point: only the first one is read for the position. A missing id becomes null,
        // which later decides how the route is focused.
        QCOMPARE(fr.rows, (Json::array({Json{{"index", 1}, {"id", nullptr}, {"name", "B"}, {"lat", 40.0}, {"lon", 30.0},
                                             {"alt_m", 0.0}, {"point_count", 2}}})));
    }

    void other_project_rows_and_empty_texts() {
        FakeWindow w;
        w.pins = Json::array({Json{{"id", "p1"}, {"lat", 1}, {"lon", 2}, {"alt", 3}}});
        w.systems = Json::array({Json{{"lat", 1}, {"lon", 2}, {"max_range_km", "45.5"}}});
        // The empty missile_model is present and therefore stays empty.
        w.points = Json::array({Json{{"id", "lp"}, {"name", "F"}, {"missile_model", ""}, {"lat", 1}, {"lon", 2}}});
        QCOMPARE(tools::_focus_rows(w, "places").rows[0],
                 (Json{{"id", "p1"}, {"name", "İsimsiz"}, {"note", ""}, {"lat", 1.0}, {"lon", 2.0}, {"alt_m", 3.0}}));
        QCOMPARE(tools::_focus_rows(w, "defense").rows[0],
                 (Json{{"index", 0}, {"name", "HSS"}, {"lat", 1.0}, {"lon", 2.0}, {"alt_m", 0.0}, {"range_km", 45.5}}));
        // A system without a range gets 40 km, and range_default marks the value as assumed. The
        // row above, with its own 45.5, has no such key.
        w.systems = Json::array({Json{{"lat", 1}, {"lon", 2}}});
        QCOMPARE(tools::_focus_rows(w, "defense").rows[0],
                 (Json{{"index", 0}, {"name", "HSS"}, {"lat", 1.0}, {"lon", 2.0}, {"alt_m", 0.0}, {"range_km", 40.0},
                       {"range_default", true}}));
        QCOMPARE(tools::_focus_rows(w, "ballistic").rows[0],
                 (Json{{"index", 0}, {"id", "lp"}, {"name", "F"}, {"missile", ""}, {"lat", 1.0}, {"lon", 2.0}, {"alt_m", 0.0}}));

        // Records, but none readable: the source counts as empty.
        w.pins = Json::array({Json{{"lat", "x"}}, Json{{"lon", Json::object({{"a", 1}})}}});
        const auto pins = tools::_focus_rows(w, "places");
        QCOMPARE(pins.rows, Json::array());
        QCOMPARE(pins.note, Json("Kayıtlı pin yok."));
        FakeWindow empty;
        QCOMPARE(tools::_focus_rows(empty, "radars").note, Json("Projede radar yok."));
        QCOMPARE(tools::_focus_rows(empty, "defense").note, Json("Projede hava savunma sistemi yok."));
        QCOMPARE(tools::_focus_rows(empty, "routes").note, Json("Projede uçuş rotası yok."));
        QCOMPARE(tools::_focus_rows(empty, "ballistic").note, Json("Projede fırlatma noktası yok."));
        // A map-data source says why it is empty.
        QVERIFY(tools::_focus_rows(empty, "satellites").note.get<std::string>().rfind("Uydu verisi akmıyor", 0) == 0);
    }

    void labels_and_searchable_texts() {
        QStringList labels;
        // _FOCUS_ORDER is the order in which sources are searched, so this list fixes both the
        // labels and which source wins when several match.
        for (auto s : tools::_FOCUS_ORDER) labels << QString::fromStdString(tools::_focus_label(s));
        QCOMPARE(labels, (QStringList{"pin", "radar", "hava savunma sistemi", "uçuş rotası", "fırlatma noktası",
                                      "çizim alanı", "uydu", "FR24 canlı uçuş", "ASTERIX hedefi", "gemi", "havaalanı",
                                      "hava sahası", "seyrüsefer yardımcısı", "raporlama noktası"}));
        // The searchable text is built from chosen fields joined by a blank: the note counts for a
        // pin and the missile for a launch point. A route's id is left out, while a flight's id is
        // searchable.
        QCOMPARE(tools::_focus_blob("places", Json{{"name", "Kule-7"}, {"note", "baraj"}}), std::string("Kule-7 baraj"));
        QCOMPARE(tools::_focus_blob("ballistic", Json{{"name", "F1"}, {"missile", "Bora"}}), std::string("F1 Bora"));
        QCOMPARE(tools::_focus_blob("routes", Json{{"name", "Rota A"}, {"id", "x"}}), std::string("Rota A"));
        QCOMPARE(tools::_focus_blob("flights", Json{{"callsign", "THY1"}, {"id", "abc"}}), std::string("THY1 abc"));
    }

    // ---- focusing ----

    void camera_flight_numbers() {
        FakeWindow w;
        QVERIFY(tools::_fly_generic(w, Json{{"lat", 39.92}, {"lon", 32.85}, {"alt_m", 850}}));
        // Longitude goes first, and the camera stands 10,000 m above the record's own altitude:
        // 850 + 10000 = 10850.
        QCOMPARE(w.last("look_down_at")->args, Json::array({32.85, 39.92, 10850.0}));
        // The text "41" is read as a number, while an empty text and null count as 0. That gives
        // longitude 0 and a height of exactly 10000.
        QVERIFY(tools::_fly_generic(w, Json{{"lat", "41"}, {"lon", ""}, {"alt_m", nullptr}}));
        QCOMPARE(w.last("look_down_at")->args, Json::array({0.0, 41.0, 10000.0}));
        // Drops the two good flights so that the check for an empty list below sees the rejected
        // records alone.
        w.calls.clear();
        // Unreadable or non-finite numbers never reach the camera.
        QVERIFY(!tools::_fly_generic(w, Json{{"lat", "kuzey"}, {"lon", 1}}));
        QVERIFY(!tools::_fly_generic(w, Json{{"lat", NaN}, {"lon", 1}}));
        QVERIFY(!tools::_fly_generic(w, Json{{"lat", 1}, {"lon", 1}, {"alt_m", "inf"}}));
        QVERIFY(!tools::_fly_generic(w, Json{{"lat", 1}, {"lon", Json::array({1})}, {"alt_m", 1.7e308}}));
        QVERIFY(w.calls.empty());
        // This window overrides nothing but the filter removal, so the camera call it inherits
        // reports that there is no camera.
        ToolHost* none = new SatelliteFilterOnly;
        QVERIFY(!tools::_fly_generic(*none, Json{{"lat", 1}, {"lon", 1}}));
        delete none;
    }

    void each_source_uses_its_window_routine() {
        struct Case {
            const char* source;
            Json row;
            std::vector<std::string> ops;
            // Arguments of the first call only. For a satellite that is the flight; the selection
            // after it is covered by `ops`.
            Json first_args;
            std::string detail;
        };
        // Each source has its own key and its own way out. A satellite needs norad_id; without it
        // the camera flies at 10,000 m and alt_km is not used. A vessel is found by mmsi, then by
        // id, where 0 and "" count as missing, then by camera. A route without an id goes to the
        // camera, while a launch point without one falls back to its index. A flight or pin
        // without an id still goes to its routine, with "" or null, and a missing index becomes
        // "0".
        const std::vector<Case> cases = {
            {"satellites", Json{{"name", "ISS"}, {"norad_id", 25544}, {"lat", 1.5}, {"alt_km", 420}},
             {"fly_to_satellite", "select_satellite"}, Json::array({25544, 1.5, 0, 420}),
             "yörünge çizgisi ve bilgi kutusu açıldı"},
            {"satellites", Json{{"name", "X"}, {"lat", 1}, {"lon", 2}, {"alt_km", 550}}, {"look_down_at"},
             Json::array({2.0, 1.0, 10000.0}), ""},
            {"flights", Json{{"callsign", "THY1"}, {"lat", 1}}, {"fly_to_fr24_flight"}, Json::array({""}), ""},
            {"flights", Json{{"id", 4711}}, {"fly_to_fr24_flight"}, Json::array({"4711"}), ""},
            {"vessels", Json{{"mmsi", 271000100}, {"id", "v"}}, {"fly_to_ais_vessel"}, Json::array({"271000100"}),
             "bilgi kutusu açıldı"},
            {"vessels", Json{{"mmsi", 0}, {"id", "v7"}}, {"fly_to_ais_vessel"}, Json::array({"v7"}), "bilgi kutusu açıldı"},
            {"vessels", Json{{"mmsi", ""}, {"id", 0}, {"lat", 1}, {"lon", 2}}, {"look_down_at"},
             Json::array({2.0, 1.0, 10000.0}), ""},
            {"places", Json{{"id", nullptr}, {"name", "P"}}, {"fly_to_place"}, Json::array({nullptr}), "bilgi kutusu açıldı"},
            {"radars", Json{{"index", 3}}, {"fly_to_asset"}, Json::array({"radar", "3"}), ""},
            {"defense", Json{{"name", "H"}}, {"fly_to_asset"}, Json::array({"defense", "0"}), ""},
            {"routes", Json{{"index", 0}, {"id", "rt"}, {"point_count", 3}}, {"fly_to_asset"}, Json::array({"route", "rt"}),
             "rotanın ilk noktası (3 nokta)"},
            {"routes", Json{{"index", 0}, {"id", nullptr}, {"lat", 1}, {"lon", 2}, {"alt_m", 5}}, {"look_down_at"},
             Json::array({2.0, 1.0, 10005.0}), "rotanın ilk noktası"},
            {"ballistic", Json{{"index", 4}, {"id", nullptr}}, {"fly_to_asset"}, Json::array({"ballistic", "4"}), ""},
            {"ballistic", Json{{"index", 4}, {"id", "lp_1"}}, {"fly_to_asset"}, Json::array({"ballistic", "lp_1"}), ""},
            {"airspaces", Json{{"name", "LTA"}, {"lat", 1}, {"lon", 2}}, {"look_down_at"}, Json::array({2.0, 1.0, 10000.0}), ""},
        };
        for (const auto& c : cases) {
            // A fresh window for each case, so calls[0] belongs to the row under test.
            FakeWindow w;
            const auto [ok, detail] = tools::_focus_record(w, c.source, c.row);
            // The source and the row as text, so a failure names the case that broke.
            const QByteArray what = QByteArray(c.source) + " " + QByteArray::fromStdString(json_text::compact(c.row));
            QVERIFY2(ok, what);
            // Has to stand before the next check: each expected list has an entry, so a match here
            // proves that calls[0] exists.
            QVERIFY2(w.ops() == c.ops, what);
            QVERIFY2(w.calls[0].args == c.first_args, what + " " + QByteArray::fromStdString(json_text::compact(w.calls[0].args)));
            QVERIFY2(detail == c.detail, what);
        }
    }

    void a_window_without_routines_or_camera_fails_plainly() {
        FakeWindow w;
        w.offers_fly = false;
        w.offers_camera = false;
        for (auto source : tools::_FOCUS_ORDER) {
            // One row with an id, an index and a satellite number lets every source try its own
            // routine first. None is offered, and neither is the camera, so all of them fail.
            const auto [ok, detail] = tools::_focus_record(w, source, Json{{"index", 0}, {"id", "x"}, {"norad_id", 1}});
            QVERIFY(!ok);
            // The route fills in its detail before it knows whether the flight worked, so the text
            // is there even on failure. Callers must go by `ok`, not by the detail.
            QCOMPARE(detail, std::string(source == "routes" ? "rotanın ilk noktası" : ""));
        }
        // Without routines the camera still flies: the route keeps its short detail.
        w.offers_camera = true;
        QCOMPARE(tools::_focus_record(w, "routes", Json{{"id", "rt"}, {"lat", 1}, {"lon", 1}}),
                 std::make_pair(true, std::string("rotanın ilk noktası")));
    }

    void a_routine_that_finds_nothing_is_no_success() {
        // The camera is still offered here. A routine that answers "not found" must not be
        // followed by a camera flight, unlike one that is missing altogether.
        FakeWindow w;
        w.found = false;
        QCOMPARE(tools::_focus_record(w, "places", Json{{"id", "gone"}}), std::make_pair(false, std::string()));
        QCOMPARE(tools::_focus_record(w, "satellites", Json{{"norad_id", 1}}), std::make_pair(false, std::string()));
        // A satellite the window could not fly to is not selected either.
        QCOMPARE(w.ops(), (std::vector<std::string>{"fly_to_place", "fly_to_satellite"}));
    }

    void map_filters_only_for_flights_and_satellites() {
        FakeWindow w;
        // An id with quotes and brackets, a record without an id and a numeric id: the three
        // shapes that have to come out as plain texts.
        const Json flights = Json::array({Json{{"id", "x');alert(1);//"}}, Json{{"callsign", "NOID"}}, Json{{"id", 12}}});
        QVERIFY(tools::_apply_map_filter(w, "flights", flights));
        // The missing id stays in the list as "", and 12 becomes "12". The quoted id is one entry,
        // unchanged.
        QCOMPARE(w.last("apply_fr24_filter")->args, Json::array({"x');alert(1);//", "", "12"}));
        // Satellites are handled differently: a record without norad_id is left out instead of
        // being sent empty, and 1 and "3" keep their types.
        QVERIFY(tools::_apply_map_filter(w, "satellites", Json::array({Json{{"norad_id", 1}}, Json{{"name", "n"}}, Json{{"norad_id", "3"}}})));
        QCOMPARE(w.last("apply_satellite_map_filter")->args, Json::array({1, "3"}));
        // With no usable number left, the filter is still called with an empty list and counts as
        // applied.
        QVERIFY(tools::_apply_map_filter(w, "satellites", Json::array({Json{{"name", "n"}}})));
        QCOMPARE(w.last("apply_satellite_map_filter")->args, Json::array());
        w.calls.clear();
        // ASTERIX targets and vessels have no filter, so these calls return false without touching
        // the window.
        QVERIFY(!tools::_apply_map_filter(w, "asterix", flights));
        QVERIFY(!tools::_apply_map_filter(w, "vessels", flights));
        QVERIFY(w.calls.empty());
        w.offers_filters = false;
        QVERIFY(!tools::_apply_map_filter(w, "flights", flights));
    }

    // ---- the tool ----

    void clearing_filters() {
        FakeWindow w;
        // Has to exist before the tool runs, or the line checked below would not be captured.
        LogCapture log;
        // Removing the filter is handled before the query is looked at, so an empty query is no
        // error here.
        QCOMPARE(tools::show_on_map(w, Json(""), false, true),
                 (Json{{"filter_cleared", true},
                       {"layers", Json::array({"FR24 uçuşları", "uydular"})},
                       {"note", "Harita süzmesi kaldırıldı, tüm kayıtlar tekrar görünüyor."}}));
        QVERIFY(log.has("YZ ajanı harita süzmesini kaldırdı"));
        SatelliteFilterOnly sat_only;
        // `layers` names just the filters this window could remove. One of the two is enough for
        // success.
        QCOMPARE(tools::show_on_map(sat_only, Json(), false, true)["layers"], Json::array({"uydular"}));
        QCOMPARE(sat_only.cleared, 1);
        w.offers_filters = false;
        // With neither filter on offer the answer is an error, and the query "x" is not searched
        // for instead.
        QCOMPARE(tools::show_on_map(w, Json("x"), true, true), (Json{{"error", "Harita süzme arayüzü kullanılamıyor."}}));
    }

    void a_query_is_required() {
        FakeWindow w;
        for (const Json& q : {Json(), Json(""), Json("  \t\n ")})
            QCOMPARE(tools::show_on_map(w, q, false, false), (Json{{"error", "query zorunlu: aranacak adı ver."}}));
        // The check comes before any search, so not even the settlement lookup runs.
        QVERIFY(w.calls.empty());
    }

    void places_come_first_and_later_sources_are_counted() {
        FakeWindow w;
        // Pins stand before radars in the search order, so the pin is the one focused. Of the two
        // radars only KEBAN-R contains the word, with case ignored, which makes the count under
        // other_sources 1.
        w.pins = Json::array({Json{{"id", "p1"}, {"name", "Keban Barajı"}, {"lat", 38.8}, {"lon", 38.75}}});
        w.radar_list = Json::array({Json{{"name", "KEBAN-R"}, {"lat", 38.9}, {"lon", 38.7}}, Json{{"name", "Diğer"}}});
        LogCapture log;
        const Json r = tools::show_on_map(w, Json("keban"), false, false);
        QCOMPARE(r, (Json{{"focused", true}, {"source", "places"}, {"name", "Keban Barajı"}, {"lat", 38.8}, {"lon", 38.75},
                          {"detail", "bilgi kutusu açıldı"}, {"other_sources", Json{{"radars", 1}}}}));
        QCOMPARE(w.last("fly_to_place")->args, Json::array({"p1"}));
        QVERIFY(log.has("YZ ajanı haritada odaklandı: places · Keban Barajı"));
    }

    void containment_anywhere_stops_the_loose_phase() {
        FakeWindow w;
        // The pin contains "gok 2" as it stands. The satellite would match only word by word,
        // "gok" to "gokturk" and "2" to "2".
        w.pins = Json::array({Json{{"id", "p"}, {"name", "Konya gok 2 noktası"}}});
        w.sats = Json{{"leo", Json::array({sat(40984, "GÖKTÜRK 2")})}};
        const Json r = tools::show_on_map(w, Json("gok 2"), false, false);
        QCOMPARE(r["source"], Json("places"));
        QVERIFY(!r.contains("loose_match"));
        // A satellite counted here would mean that loose matching ran although one source had
        // already matched by containment.
        QVERIFY(!r.contains("other_sources"));
    }

    void loose_words_find_what_containment_missed() {
        FakeWindow w;
        w.radar_list = Json::array({Json{{"name", "Erzurum"}, {"lat", 39.9}, {"lon", 41.3}}});
        w.sats = Json{{"leo", Json::array({sat(40984, "GÖKTÜRK 2A"), sat(41875, "TÜRKSAT 4B")})}};
        // "1." and "uydu" drop out, leaving "gokturku" and "2" after folding. GÖKTÜRK 2A matches
        // both words; TÜRKSAT 4B and the radar don't. The loose_match flag tells the caller that
        // the name is not exactly what was asked for.
        const Json r = tools::show_on_map(w, Json("1. Göktürkü uydu 2"), false, false);
        QCOMPARE(r["source"], Json("satellites"));
        QCOMPARE(r["name"], Json("GÖKTÜRK 2A"));
        QCOMPARE(r["loose_match"], Json(true));
        QCOMPARE(r["detail"], Json("yörünge çizgisi ve bilgi kutusu açıldı"));
        QCOMPARE(w.ops(), (std::vector<std::string>{"fly_to_satellite", "select_satellite"}));
    }

    void only_matching_filters_flights_and_satellites_only() {
        FakeWindow w;
        w.radar_list = Json::array({Json{{"name", "RAD-3"}, {"lat", 39}, {"lon", 32}}});
        // Asking for a filter on a source that has none is no error: the radar is still focused,
        // and the note says that the filter was left out.
        Json r = tools::show_on_map(w, Json("RAD-3"), true, false);
        QCOMPARE(r["note"], Json("Harita süzme yalnızca uydu ve FR24 uçuşlarında var; radar katmanında yapılamadı, "
                                 "yalnızca odaklanıldı."));
        QVERIFY(!r.contains("filtered"));

        FakeWindow s;
        // Three of the four names contain the query. The one in between shows that matching
        // records are picked, not a leading run.
        s.sats = Json{{"leo", Json::array({sat(1, "STARLINK-1"), sat(2, "OTHER"), sat(3, "STARLINK-2"), sat(4, "STARLINK-3")})}};
        LogCapture log;
        r = tools::show_on_map(s, Json("starlink"), true, false);
        QCOMPARE(r["filtered"], Json(true));
        QCOMPARE(r["visible_count"], Json(3));
        QCOMPARE(r["note"], Json("Haritada artık yalnızca eşleşen 3 uydu görünüyor."));
        QCOMPARE(r["name"], Json("STARLINK-1"));
        // The filter comes before the focusing step.
        QCOMPARE(s.ops(), (std::vector<std::string>{"apply_satellite_map_filter", "fly_to_satellite", "select_satellite"}));
        // All matches go to the filter, but only the first one is flown to.
        QCOMPARE(s.calls[0].args, Json::array({1, 3, 4}));
        QVERIFY(log.has("YZ ajanı haritayı süzdü: satellites · 'starlink' · 3 kayıt"));

        // Without the window's filter the satellites get the filter note.
        s.offers_filters = false;
        // Satellites normally have a filter, but here the window refuses it. The tool then answers
        // as it does for a radar, and `filtered` must not be claimed.
        QCOMPARE(tools::show_on_map(s, Json("starlink"), true, false)["note"],
                 Json("Harita süzme yalnızca uydu ve FR24 uçuşlarında var; uydu katmanında yapılamadı, yalnızca odaklanıldı."));
    }

    void a_crafted_flight_id_reaches_the_filter_as_one_text() {
        FakeWindow w;
        // The id holds a quote, brackets and slashes. It has to arrive unchanged, as a single list
        // entry, at both the filter and the fly-to.
        w.flights = Json{{"x');alert(1);//", Json{{"id", "x');alert(1);//"}, {"callsign", "EVIL1"}, {"lat", 40}, {"lon", 29}}}};
        const Json r = tools::show_on_map(w, Json("EVIL"), true, false);
        QCOMPARE(r["filtered"], Json(true));
        QCOMPARE(w.last("apply_fr24_filter")->args, Json::array({"x');alert(1);//"}));
        QCOMPARE(w.last("fly_to_fr24_flight")->args, Json::array({"x');alert(1);//"}));
        // Flight records carry no name: the query stands for it.
        QCOMPARE(r["name"], Json("EVIL"));
    }

    void two_matches_answer_the_several_matches_note() {
        FakeWindow w;
        // Neither radar has coordinates. They still count as records, at (0, 0), and are focused
        // by their index.
        w.radar_list = Json::array({Json{{"name", "Kule-7 Kuzey"}}, Json{{"name", "Kule-7 Güney"}}});
        const Json r = tools::show_on_map(w, Json("kule-7"), false, false);
        QCOMPARE(r["note"], Json("'kule-7' ile 2 radar eşleşti, ilkine odaklanıldı."));
        QCOMPARE(w.last("fly_to_asset")->args, Json::array({"radar", "0"}));
    }

    void a_window_that_finds_nothing_is_reported() {
        FakeWindow w;
        w.found = false;
        // The error names the record that was found, 'Kule-7', and not the query "kule", so the
        // reader sees what the tool tried to show.
        w.pins = Json::array({Json{{"name", "Kule-7"}}});
        QCOMPARE(tools::show_on_map(w, Json("kule"), false, false), (Json{{"error", "'Kule-7' haritada gösterilemedi."}}));
        FakeWindow bad;
        bad.offers_camera = false;
        // An airport has no fly-to of its own and depends on the camera, which is switched off
        // here. Its ICAO code is searchable even though it has no name.
        bad.openaip = Json{{"airports", Json::array({Json{{"icao", "LTAC"}, {"lat", 40.1}, {"lon", 32.99}}})}};
        // No name on the record: the query names it.
        QCOMPARE(tools::show_on_map(bad, Json("LTAC"), false, false), (Json{{"error", "'LTAC' haritada gösterilemedi."}}));
    }

    void not_found_lists_what_was_searched() {
        FakeWindow w;
        w.radar_list = Json::array({Json{{"name", "A"}}, Json{{"name", "B"}}});
        w.points = Json::array({Json{{"name", "F"}}});
        // Satellites, flights and vessels are off: they explain themselves and are not listed.
        const Json r = tools::show_on_map(w, Json("Zeta"), true, false);
        // `searched` pairs each source's label with its number of readable rows. Sources with no
        // rows are left out rather than shown as 0.
        QCOMPARE(r, (Json{{"error", "'Zeta' ile eşleşen bir şey haritada bulunamadı. Katman kapalıysa verisi de yüklü "
                                    "olmayabilir; toggle_layer ile açtırabilirsin."},
                          {"searched", Json{{"radar", 2}, {"fırlatma noktası", 1}}}}));
        // only_matching: no settlement search.
        QCOMPARE(w.osm_calls, 0);
        FakeWindow empty;
        const Json e = tools::show_on_map(empty, Json("Zeta"), false, false);
        QCOMPARE(e["searched"], Json::object());
        // With nothing to search at all, the hint tells an empty project or closed layers apart
        // from a query that simply missed.
        QCOMPARE(e["hint"], Json("Aranabilir hiçbir kayıt yok: proje boş ya da katmanlar kapalı."));
    }

    void bad_queries_miss_plainly() {
        FakeWindow w;
        w.radar_list = Json::array({Json{{"name", "Kule"}, {"lat", 39}, {"lon", 32}}});
        // The settlement search is available but finds nothing, so each query goes through both
        // matching phases and the lookup before the error.
        w.places_found = Json::array();
        // Very long text, kind words alone, list markers alone, emoji and mixed scripts. The
        // second and third leave no words to match, which must not turn into matching everything.
        for (const std::string& q : {std::string(10000, 'q'), std::string("uydu radar"), std::string("1. 2) 3."),
                                     std::string("🛰️ 🚀"), std::string("Ankara Москва 東京")}) {
            const Json r = tools::show_on_map(w, Json(q), false, false);
            QVERIFY2(r["error"].get<std::string>().find("eşleşen bir şey haritada bulunamadı") != std::string::npos,
                     q.substr(0, 40).c_str());
            QCOMPARE(r["searched"], (Json{{"radar", 1}}));
        }
        QVERIFY(!w.last("look_down_at"));
    }

    void a_settlement_when_nothing_on_the_map_matches() {
        FakeWindow w;
        w.places_found = Json::array({Json{{"ad", "Çavdarhisar"}, {"lat", 39.2}, {"lon", 29.6}, {"il", "Kütahya"},
                                          {"ilce", "Çavdarhisar"}, {"tur", "town"}}});
        LogCapture log;
        const Json r = tools::show_on_map(w, Json("Çavdarhisar"), false, false);
        QCOMPARE(r, (Json{{"focused", true}, {"source", "osm_yer"}, {"name", "Çavdarhisar"}, {"lat", 39.2}, {"lon", 29.6},
                          {"il", "Kütahya"}, {"ilce", "Çavdarhisar"}, {"tur", "town"},
                          {"note", "Kayıtlı varlıklarda yoktu; OSM yer adlarından bulunup haritada ortalandı."}}));
        // The lookup gets the query as typed, with its capitals and Turkish letters, and asks for
        // one result.
        QCOMPARE(w.last("osm_yer_ara")->args, Json::array({"Çavdarhisar", 1}));
        // A settlement carries no altitude, so the camera height is the plain 10,000 m.
        QCOMPARE(w.last("look_down_at")->args, Json::array({29.6, 39.2, 10000.0}));
        QVERIFY(log.has("YZ ajanı OSM yerine odaklandı: Çavdarhisar (Kütahya)"));

        // A settlement the camera cannot fly to is not reported.
        w.offers_camera = false;
        QVERIFY(tools::show_on_map(w, Json("Çavdarhisar"), false, false)["error"].is_string());
        w.offers_camera = true;
        // The place is found, but its latitude can't be read. It must end in an error and not in a
        // flight to latitude 0.
        w.places_found = Json::array({Json{{"ad", "Yok"}, {"lat", "?"}, {"lon", 1}}});
        QVERIFY(tools::show_on_map(w, Json("Yok"), false, false)["error"].is_string());
        // No answer at all from the search has to be handled like one without a match.
        w.places_found = std::nullopt;
        QVERIFY(tools::show_on_map(w, Json("Yok"), false, false)["error"].is_string());
    }

    void the_catalogue_runs_the_body() {
        // The registry is shared by the whole process, so it is emptied before the tools are
        // declared.
        registry::_clear_for_tests();
        tools::declare_tools();
        FakeWindow w;
        w.radar_list = Json::array({Json{{"name", "RAD-3"}}});
        const auto spec = registry::get("show_on_map");
        // A failed QVERIFY leaves the function, so `spec` is not used below when the tool is
        // missing.
        QVERIFY(spec);
        QCOMPARE(spec->kind, std::string("write"));
        QCOMPARE(spec->fn(w, Json{{"query", "RAD-3"}, {"only_matching", false}, {"clear_filter", false}})["source"],
                 Json("radars"));
        // The null query and the absent only_matching must both be accepted when arguments come by
        // name.
        QCOMPARE(spec->fn(w, Json{{"query", nullptr}, {"clear_filter", true}})["filter_cleared"], Json(true));
    }
};

// The window is a plain struct, so the run needs no GUI application. The include below supplies
// the meta-object code for a Q_OBJECT class declared in a .cpp.
QTEST_GUILESS_MAIN(TestAiShow)
#include "test_ai_show.moc"
