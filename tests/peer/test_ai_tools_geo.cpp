// The assistant's location and distance tools against a window that records
// what they drew, and a local peer whose vector-map service answers from the
// test's script (real opener, bearer token): the administrative look-up and
// its cache, the settlement search, the location tool, the selection test and
// the ends of a distance, and the distance tool with its fall-back, drawing and
// line of sight.

#include "ai_agent/context.h"
#include "ai_agent/registry.h"
#include "ai_agent/tools.h"
#include "ai_agent/tools_geo.h"
#include "ai_agent/tools_radars.h"
#include "config.h"
#include "server/geodata_link.h"
#include "support/log_capture.h"
#include "support/net_script_server.h"
#include "support/vektor_script.h"
#include "utils/values.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using log_capture::LogCapture;

namespace {

// A window whose answers are plain fields. As built it has no address, token or service, which is
// how the tests stand for a closed server; they fill in what a case needs. The unique_ptr makes it
// movable but not copyable.
struct FakeWindow : ToolHost {
    std::optional<std::string> url;
    std::optional<std::string> token;
    std::unique_ptr<geodata_link::IdariKonumServisi> servis;
    Json radar_list = Json::array();
    Json place_list = Json::array();
    Json lp_list = Json::array();
    Json defense = Json::array();
    Json obstacle_list = Json::array();
    Json shape_list = Json::array();
    bool offers_drawing = true;
    // Routes in the order they were accepted, so a test can check both what was drawn and that
    // nothing was.
    std::vector<Json> drawn;

    std::optional<std::string> server_url() const override { return url; }
    std::optional<std::string> session_token() const override { return token; }
    geodata_link::IdariKonumServisi* idari_konum_servisi() override { return servis.get(); }
    Json radars() const override { return radar_list; }
    Json places() const override { return place_list; }
    Json launch_points() const override { return lp_list; }
    Json defense_systems() const override { return defense; }
    Json obstacles() const override { return obstacle_list; }
    Json custom_shapes() const override { return shape_list; }
    // A refusal records nothing and returns false, and the distance tool then leaves `map` out of
    // its answer. True is what lets the tool say that the route is on the map.
    bool rota_ciz(const Json& route) override {
        if (!offers_drawing) return false;
        drawn.push_back(route);
        return true;
    }
    // Both suppliers are fixed to nothing and the callback ignores its value, because the tests
    // use the service for its onbellek map alone.
    void with_service() {
        servis = std::make_unique<geodata_link::IdariKonumServisi>(geodata_link::sabit(std::nullopt),
                                                                   geodata_link::sabit(std::nullopt),
                                                                   [](const Json&) {});
    }
};

// Dereferences without a check, so it is meant for points that have a key. The tests use it to
// fill and read the cache under the same key as the look-up.
geodata_link::NoktaAnahtari key(double lat, double lon) { return *geodata_link::nokta_anahtari(lat, lon); }

// Wraps one record in a successful answer. Given nullptr, it yields a list that holds a null,
// which a test uses as an unusable record.
Json ok_nerede(const Json& rec) { return Json{{"success", true}, {"sonuclar", Json::array({rec})}}; }

// Tests take this answer and spoil one field. The geometry lists longitude before latitude,
// [32.85, 39.93] for Ankara, while the named ends carry separate lat and lon. Without a road the
// reason is empty, so the tool's own wording has to step in.
Json route_answer(bool road) {
    Json a{{"success", true}, {"kus_ucusu_km", 342.123}};
    a["karayolu"] = road ? Json{{"var", true}, {"mesafe_km", 441.7}, {"sure_dk", 312.0},
                                {"geometri", Json::array({Json::array({32.85, 39.93}), Json::array({37.01, 39.75})})}}
                         : Json{{"var", false}, {"neden", ""}};
    a["nereden"] = Json{{"ad", "Ankara"}, {"lat", 39.93}, {"lon", 32.85}};
    a["nereye"] = Json{{"ad", "Sivas"}, {"lat", 39.75}, {"lon", 37.01}};
    return a;
}

// The coordinates are Json so that a test can pass one as text, such as "39.34". A null idari is
// left out, which gives a radar without stored text and sends the location tool to the look-up.
// The height is fixed at 900.
Json radar(const std::string& name, const Json& lat, const Json& lon, const Json& idari = nullptr) {
    Json r{{"name", name}, {"lat", lat}, {"lon", lon}, {"alt", 900.0}};
    if (!idari.is_null()) r["idari"] = idari;
    return r;
}

// Keeps the order of the keys, so a comparison with a list pins how the answer is laid out for the
// reader and not just which keys it has.
std::vector<std::string> keys_of(const Json& m) {
    std::vector<std::string> out;
    for (auto it = m.begin(); it != m.end(); ++it) out.push_back(it.key());
    return out;
}

}  // namespace

namespace {
// Runs a tool by its name as a caller of the registry would. The result comes back as text and is
// parsed again here.
Json run_tool(ToolHost& host, const std::string& name, const Json& args) {
    return json_text::loads(registry::execute(host, name, args));
}
}  // namespace

// QtTest pairs a function with its _data partner and runs it once for each row. The peer is shared
// by all tests, so each one starts from what init() restores.
class TestAiToolsGeo : public QObject {
    Q_OBJECT
    std::unique_ptr<vektor_script::Peer> peer_;

    // A window with address, token and service, all belonging to the shared peer. It is returned
    // by value, which works by move since the service cannot be copied.
    FakeWindow connected() {
        FakeWindow w;
        w.url = peer_->url();
        w.token = peer_->token();
        w.with_service();
        return w;
    }

private slots:
    void initTestCase() {
        config::set("HTTP_USER_AGENT", "tarvisk-test");
        // Four decimals for a looked-up point: 39.23534,37.38861 is asked as 39.2353,37.3886,
        // which the expected query further down relies on.
        config::set("VEKTOR_IDARI_ONDALIK", 4);
        peer_ = std::make_unique<vektor_script::Peer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    void init() {
        peer_->reset();
        // The selection is shared state outside the window. One left by an earlier test would
        // break those that expect nothing to be selected.
        context::selection_context().clear();
        // Set again before each test because some shorten them, to 0.6 s, 1 s or 3 s, to keep a
        // stalled answer from holding up the run.
        config::set("AI_KONUM_TIMEOUT_S", 4);
        config::set("AI_ROTA_TIMEOUT_S", 8);
        config::set("AI_TOOL_TIMEOUT", 30);
        // Tests replace the line-of-sight function with lambdas that refer to their local
        // variables. One left in place would be called after those variables are gone.
        tools::reset_geo_seams();
    }

    // ---- administrative text ----

    void admin_text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");  // ulke|il|ilce, "-" for absent; "null" for no location
        QTest::newRow("three pieces") << "Türkiye / Ankara / Çankaya" << "Türkiye|Ankara|Çankaya";
        QTest::newRow("country only") << "Türkiye" << "Türkiye|-|-";
        // The pieces are taken by position: Kangal is a district, but as the second piece it is
        // reported under `il`.
        QTest::newRow("two with a district") << "Türkiye / Kangal" << "Türkiye|Kangal|-";
        // The separator is a slash with blanks around it, so this stays one piece and becomes the
        // country.
        QTest::newRow("slash without spaces") << "Türkiye/Ankara" << "Türkiye/Ankara|-|-";
        // Pieces are trimmed and empty ones dropped before they are numbered: Türkiye, Sivas,
        // Kangal, Fazla. The first three fill the fields and the fourth is ignored.
        QTest::newRow("trimmed, empty middle dropped") << "  Türkiye  /   / Sivas / Kangal / Fazla" << "Türkiye|Sivas|Kangal";
        QTest::newRow("undetermined") << "Belirlenemedi" << "null";
        QTest::newRow("empty") << "" << "null";
        QTest::newRow("only separators") << " /  / " << "null";
    }
    void admin_text() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const Json got = tools::_idari_ayikla(Json(text.toStdString()));
        if (expected == "null") {
            QVERIFY(got.is_null());
            return;
        }
        const QStringList e = expected.split('|');
        // Absent pieces are still present as keys with a null, so a reader of the answer can count
        // on all four.
        QCOMPARE(keys_of(got), (std::vector<std::string>{"ulke", "il", "ilce", "text"}));
        // A failed check in here returns from the lambda only. QtTest still records the failure,
        // and the checks after the call go on.
        const auto piece = [&](const char* k, const QString& want) {
            if (want == "-") QVERIFY2(got[k].is_null(), k);
            else QCOMPARE(QString::fromStdString(got[k].get<std::string>()), want);
        };
        piece("ulke", e[0]);
        piece("il", e[1]);
        piece("ilce", e[2]);
        QCOMPARE(got["text"], Json(text.toStdString()));  // as given, spacing kept
        QVERIFY(tools::_idari_ayikla(Json()).is_null());
    }

    // ---- the administrative look-up ----

    void admin_lookup_from_the_cache_without_a_query() {
        FakeWindow w = connected();
        // Filled by hand, with no answer scripted on the peer, so a correct result can come from
        // nowhere but the cache.
        w.servis->onbellek[key(39.93, 32.86)] = "Türkiye / Ankara";
        w.servis->onbellek[key(40.0, 30.0)] = "Belirlenemedi";
        // The longitude is given as text and still finds the entry stored under the number 32.86.
        const Json got = tools::_idari_konum_coz(w, 39.93, "32.86");
        QCOMPARE(got["il"], Json("Ankara"));
        // A cached undetermined point is final, even with the server up.
        QVERIFY(tools::_idari_konum_coz(w, 40.0, 30.0).is_null());
        QVERIFY(peer_->served().empty());
        // The cache comes before the server is asked for.
        w.url.reset();
        QCOMPARE(tools::_idari_konum_coz(w, 39.93, 32.86)["il"], Json("Ankara"));
    }

    void admin_lookup_asks_the_server_and_caches() {
        FakeWindow w = connected();
        // Slashes at the end of the address must not get into the request: the path expected below
        // starts with a single one.
        w.url = peer_->url() + "///";
        // One answer for two look-ups of the same point, so the second has to be served from the
        // cache.
        peer_->script(Json::array({vektor_script::Peer::answer(ok_nerede({{"ulke", "Türkiye"}, {"il", "Sivas"}, {"ilce", "Kangal"}}))}));
        const Json got = tools::_idari_konum_coz(w, 39.23534, 37.38861);
        QCOMPARE(got, (Json{{"ulke", "Türkiye"}, {"il", "Sivas"}, {"ilce", "Kangal"}, {"text", "Türkiye / Sivas / Kangal"}}));
        // Reading served() also takes the requests out of the record. The check for an empty
        // record at the end depends on that.
        const Json served = peer_->served();
        QCOMPARE(served.size(), std::size_t(1));
        QCOMPARE(served[0]["path"], Json("/api/vektor/nerede"));
        QCOMPARE(served[0]["query"], Json("noktalar=39.2353,37.3886"));
        QCOMPARE(served[0]["token"], Json(true));
        // The joined text is what is stored, and the pieces are cut from it again on the next
        // look-up.
        QCOMPARE(w.servis->onbellek.at(key(39.23534, 37.38861)), std::string("Türkiye / Sivas / Kangal"));
        // Now answered from the cache.
        QCOMPARE(tools::_idari_konum_coz(w, 39.23534, 37.38861)["ilce"], Json("Kangal"));
        QVERIFY(peer_->served().empty());
    }

    void admin_lookup_country_less_not_cached() {
        FakeWindow w = connected();
        // First a record with a province but no country, then a null record. Both count as no
        // location.
        peer_->script(Json::array({vektor_script::Peer::answer(ok_nerede(Json{{"il", "Sivas"}})),
                                   vektor_script::Peer::answer(ok_nerede(nullptr))}));
        QVERIFY(tools::_idari_konum_coz(w, 39.0, 37.0).is_null());
        // Left out of the cache, unlike "Belirlenemedi", so that a later look-up can get a better
        // answer for the point.
        QVERIFY(w.servis->onbellek.empty());
        QVERIFY(tools::_idari_konum_coz(w, 39.0, 37.0).is_null());
        QCOMPARE(peer_->served().size(), std::size_t(2));  // asked again
    }

    void admin_lookup_invalid_points_ask_nothing_data() {
        QTest::addColumn<Json>("lat");
        QTest::addColumn<Json>("lon");
        // Rows cover both ranges, text that is no number, not-a-number and null. Numbers given as
        // text are accepted elsewhere, so "doğu" fails for its content and not for its type.
        QTest::newRow("lat 91") << Json(91) << Json(30);
        QTest::newRow("text lon") << Json(39) << Json("doğu");
        QTest::newRow("lon 181") << Json(39) << Json(181);
        QTest::newRow("nan") << Json(std::nan("")) << Json(30);
        QTest::newRow("null") << Json() << Json(30);
    }
    void admin_lookup_invalid_points_ask_nothing() {
        QFETCH(Json, lat);
        QFETCH(Json, lon);
        // Connected on purpose: with a server at hand, the empty record shows that the point
        // itself was turned down.
        FakeWindow w = connected();
        LogCapture logs;
        QVERIFY(tools::_idari_konum_coz(w, lat, lon).is_null());
        QVERIFY(peer_->served().empty());
        // A bad point is an ordinary case and leaves no log line, in contrast to a failed query.
        QCOMPARE(logs.count("YZ "), 0);
    }

    void admin_lookup_bad_answers_data() {
        QTest::addColumn<Json>("script");
        // True where the request failed or its body could not be parsed. False where a well-formed
        // answer simply held nothing usable, which is passed over without a log line.
        QTest::addColumn<bool>("logged");  // "YZ konum sorgusu başarısız"
        using P = vektor_script::Peer;
        QTest::newRow("not JSON") << Json::array({P::answer("{nope")}) << true;
        QTest::newRow("not an object") << Json::array({P::answer(Json::array({1, 2}))}) << false;
        QTest::newRow("sonuclar not a list") << Json::array({P::answer(Json{{"success", true}, {"sonuclar", "x"}})}) << false;
        QTest::newRow("empty sonuclar") << Json::array({P::answer(Json{{"success", true}, {"sonuclar", Json::array()}})}) << false;
        // The record itself would be good, so this row shows that the success flag is looked at
        // first.
        QTest::newRow("success false") << Json::array({P::answer(Json{{"success", false}, {"sonuclar", Json::array({Json{{"ulke", "Türkiye"}}})}})}) << false;
        QTest::newRow("401") << Json::array({P::answer(Json{{"success", false}, {"error", "Oturum yok"}}, 0, 401)}) << true;
        QTest::newRow("500") << Json::array({P::answer(Json{{"error", "bozuk"}}, 0, 500)}) << true;
        // The peer holds this answer back for 5000 ms, far beyond the 0.6 s the test allows.
        QTest::newRow("stall") << Json::array({P::answer(ok_nerede({{"ulke", "Türkiye"}}), 5000)}) << true;
    }
    void admin_lookup_bad_answers() {
        QFETCH(Json, script);
        QFETCH(bool, logged);
        config::set("AI_KONUM_TIMEOUT_S", 0.6);
        FakeWindow w = connected();
        QVERIFY(peer_->script(script));
        LogCapture logs;
        QElapsedTimer t;
        t.start();
        QVERIFY(tools::_idari_konum_coz(w, 39.0, 37.0).is_null());
        // Five times the time-out, and well before the stalled answer.
        QVERIFY2(t.elapsed() < 3000, std::to_string(t.elapsed()).c_str());
        QCOMPARE(logs.has("YZ konum sorgusu başarısız: "), logged);
        // A failure is not remembered either, so one bad moment of the server does not settle the
        // point for good.
        QVERIFY(w.servis->onbellek.empty());
    }

    void admin_lookup_without_server_or_service() {
        FakeWindow w;  // not connected, no service
        LogCapture logs;
        QVERIFY(tools::_idari_konum_coz(w, 39.0, 37.0).is_null());
        // The missing service is logged but does not end the look-up; here it ends for want of an
        // address.
        QVERIFY(logs.has("YZ konum: servis önbelleği okunamadı ("));
        QVERIFY(peer_->served().empty());
        // Without the service the query still goes, and nothing is cached.
        w.url = peer_->url();
        peer_->script(Json::array({vektor_script::Peer::answer(ok_nerede({{"ulke", "Türkiye"}, {"il", "Ankara"}}))}));
        QCOMPARE(tools::_idari_konum_coz(w, 39.0, 33.0)["il"], Json("Ankara"));
        // With no session token in the window the request is sent without one, and the answer is
        // still used.
        QCOMPARE(peer_->served()[0]["token"], Json(false));
    }

    // ---- the settlement search ----

    void settlement_search() {
        using P = vektor_script::Peer;
        FakeWindow w = connected();
        // Five answers for the five searches below, used up in this order. Adding or moving a
        // search shifts the ones after it.
        peer_->script(Json::array({P::answer(Json{{"success", true}}),
                                   P::answer(Json{{"success", true}, {"sonuclar", Json::array({Json{{"ad", "Kangal"}}})}}),
                                   P::answer(Json{{"success", false}, {"sonuclar", Json::array({1})}}),
                                   P::answer("<html>"),
                                   P::answer(Json{{"success", true}, {"sonuclar", Json{{"ad", "x"}}}})}));
        // An empty list means that the search ran and found nothing; nullopt means that there was
        // no valid answer. Callers can tell the two apart, so the difference has to be kept.
        QCOMPARE(tools::_osm_yer_ara(w, "Yeni Köy", 1), std::optional<Json>(Json::array()));  // success, no list
        QCOMPARE(tools::_osm_yer_ara(w, "Kangal", "5"), std::optional<Json>(Json::array({Json{{"ad", "Kangal"}}})));
        // The limit 2.9 is cut to 2, as the recorded query shows. The result is nullopt because
        // the answer says success false, even though it has a list.
        QCOMPARE(tools::_osm_yer_ara(w, "Kangal", 2.9), std::nullopt);  // success false
        LogCapture logs;
        QCOMPARE(tools::_osm_yer_ara(w, "Kangal"), std::nullopt);
        QVERIFY(logs.has("YZ yer araması başarısız: "));
        QCOMPARE(tools::_osm_yer_ara(w, "Kangal"), std::optional<Json>(Json::array()));  // a map is no list
        QStringList q = vektor_script::queries(*peer_, "/api/vektor/yer/ara");
        // The name is encoded for a query: the blank becomes a plus and "ö" its two UTF-8 bytes,
        // %C3%B6. Where no limit was given, 1 is sent.
        QCOMPARE(q, QStringList({"q=Yeni+K%C3%B6y&limit=1", "q=Kangal&limit=5", "q=Kangal&limit=2", "q=Kangal&limit=1",
                                 "q=Kangal&limit=1"}));
        // Nothing asked for an empty name or without a server; a limit that is no whole number is the caller's fault.
        QCOMPARE(tools::_osm_yer_ara(w, ""), std::nullopt);
        QCOMPARE(tools::_osm_yer_ara(w, Json()), std::nullopt);
        bool thrown = false;
        try {
            (void)tools::_osm_yer_ara(w, "Kangal", "iki");
        } catch (const std::invalid_argument&) {
            thrown = true;
        }
        QVERIFY(thrown);
        FakeWindow off;
        QCOMPARE(tools::_osm_yer_ara(off, "Kangal"), std::nullopt);
        // The earlier requests were taken out when the queries were read, so anything found here
        // would come from the refused calls just before.
        QVERIFY(peer_->served().empty());
    }

    // ---- the location tool ----

    void location_tool_radar_with_its_text() {
        FakeWindow w = connected();
        // "rad 3" fits both the second and the third radar once case and hyphen are ignored, and
        // the first in the list wins. Its longitude is text, yet the answer gives the number
        // 39.34.
        w.radar_list = Json::array({radar("Kuzey", 41.0, 29.0), radar("RAD-3 Keban", 38.79, "39.34", "Türkiye / Elazığ / Keban"),
                                    radar("rad-3 ikinci", 39.0, 39.0, "Türkiye / Sivas")});
        // Loosely named, coordinates ignored, no query.
        const Json got = tools::konum_bilgisi(w, Json{{"radar", "rad 3"}, {"lat", 1}, {"lon", 2}});
        // With stored text the administrative fields come first. Through the look-up, in the next
        // test, the coordinates do.
        QCOMPARE(keys_of(got), (std::vector<std::string>{"ulke", "il", "ilce", "text", "radar", "source", "lat", "lon"}));
        QCOMPARE(got["radar"], Json("RAD-3 Keban"));
        QCOMPARE(got["source"], Json("radar"));
        QCOMPARE(got["ilce"], Json("Keban"));
        QCOMPARE(got["lon"], Json(39.34));
        // The radar's own idari text is enough, so the server is left alone although the window is
        // connected.
        QVERIFY(peer_->served().empty());
    }

    void location_tool_through_the_lookup() {
        FakeWindow w = connected();
        // Has no stored text, so its coordinates go through the look-up. The name is written with
        // Turkish letters to test the match with plain "isikli".
        w.radar_list = Json::array({radar("Işıklı Radarı", 39.123456, 32.654321)});
        peer_->script(Json::array({vektor_script::Peer::answer(ok_nerede({{"ulke", "Türkiye"}, {"il", "Ankara"}})),
                                   vektor_script::Peer::answer(ok_nerede({{"ulke", "Türkiye"}, {"il", "Konya"}}))}));
        const Json got = tools::konum_bilgisi(w, Json{{"radar", "isikli"}});
        QCOMPARE(keys_of(got), (std::vector<std::string>{"lat", "lon", "source", "ulke", "il", "ilce", "text", "radar"}));
        // Coordinates are answered with five decimals: 39.123456 becomes 39.12346.
        QCOMPARE(got["lat"], Json(39.12346));
        QCOMPARE(got["source"], Json("radar"));
        QCOMPARE(got["radar"], Json("isikli"));  // as the model wrote it
        QVERIFY(got["ilce"].is_null());
        // Without a radar the given point is used, with one coordinate as text. The source then
        // reads "koordinat" and no radar key is added.
        const Json coord = tools::konum_bilgisi(w, Json{{"lat", "37.9"}, {"lon", 32.5}});
        QCOMPARE(coord["source"], Json("koordinat"));
        QCOMPARE(coord["il"], Json("Konya"));
        QVERIFY(!coord.contains("radar"));
    }

    void location_tool_refusals_data() {
        QTest::addColumn<Json>("args");
        QTest::addColumn<Json>("expected");
        const Json eksik{{"error", "Konum eksik: radar adı ver ya da lat+lon ver."}};
        QTest::newRow("nothing") << Json::object() << eksik;
        QTest::newRow("only lat") << Json{{"lat", 39}} << eksik;
        // A radar that is found but has no latitude is an error of its own. The lat and lon given
        // beside it are not used in its place.
        QTest::newRow("radar without lat") << Json{{"radar", "Eksik"}, {"lat", 39}, {"lon", 32}} << eksik;
        QTest::newRow("text lat") << Json{{"lat", "x"}, {"lon", 32}} << Json{{"error", "lat/lon sayısal olmalı."}};
        // The window has no address, so the point cannot be looked up. The error still returns the
        // coordinates, rounded and as numbers: 39.123456789 becomes 39.12346 and "32" becomes
        // 32.0.
        QTest::newRow("no server") << Json{{"lat", 39.123456789}, {"lon", "32"}}
                                   << Json{{"error", "İdari konum bulunamadı. Vektör veri sunucusu kapalı olabilir ya da "
                                                     "nokta Türkiye sınırları dışında."},
                                           {"lat", 39.12346},
                                           {"lon", 32.0}};
        // A radar name that matches nothing is refused even though coordinates were given. The
        // names on offer come from the window's list, where the entry without a name shows as "?".
        QTest::newRow("no radar matches")
            << Json{{"radar", "Yok"}, {"lat", 39}, {"lon", 32}}
            << Json{{"error", "'Yok' ile eşleşen radar yok."}, {"available_names", Json::array({"Eksik", "?"})}};
    }
    void location_tool_refusals() {
        QFETCH(Json, args);
        QFETCH(Json, expected);
        FakeWindow w;
        w.radar_list = Json::array({Json{{"name", "Eksik"}, {"lon", 32.0}}, Json{{"lat", 1}, {"lon", 1}}});
        QCOMPARE(tools::konum_bilgisi(w, args), expected);
    }

    void location_tool_lists_forty_names() {
        FakeWindow w;
        for (int i = 0; i < 41; ++i) w.radar_list.push_back(radar("R" + std::to_string(i), 39.0, 32.0));
        const Json got = tools::konum_bilgisi(w, Json{{"radar", "Yok"}});
        // With 41 radars the list stops at 40 names, R0 to R39, which bounds the length of the
        // answer.
        QCOMPARE(got["available_names"].size(), std::size_t(40));
        QCOMPARE(got["available_names"][39], Json("R39"));
    }

    // ---- selection references ----

    void selection_words_and_ids_data() {
        QTest::addColumn<Json>("text");
        QTest::addColumn<bool>("selection");
        // Selection words are matched without regard to case or Turkish letters and may stand
        // anywhere in a sentence.
        QTest::newRow("seçili nokta") << Json("seçili nokta") << true;
        QTest::newRow("SECILI NOKTA") << Json("SECILI NOKTA") << true;
        QTest::newRow("SEÇİLİ") << Json("SEÇİLİ") << true;
        QTest::newRow("in a sentence") << Json("haritada seçtiğim yerden") << true;
        QTest::newRow("buradan") << Json("Buradan") << true;
        // An identifier is a known prefix, an underscore and at least one character, with no blank
        // inside; blanks around it are ignored. Unlike the words, the prefix must be in lower
        // case, as FR24_abc shows.
        QTest::newRow("fr24_abc") << Json("fr24_abc") << true;
        QTest::newRow("openaip_asp_5f") << Json("  openaip_asp_5f  ") << true;
        QTest::newRow("FR24_abc") << Json("FR24_abc") << false;
        QTest::newRow("fr24_") << Json("fr24_") << false;
        QTest::newRow("fr24_a b") << Json("fr24_a b") << false;
        // The shape is right but the prefix is not one of those accepted, so it stays an ordinary
        // name.
        QTest::newRow("other prefix") << Json("radar_3") << false;
        QTest::newRow("place name") << Json("Ankara") << false;
        QTest::newRow("blank") << Json("   ") << false;
        QTest::newRow("null") << Json() << false;
    }
    void selection_words_and_ids() {
        QFETCH(Json, text);
        QFETCH(bool, selection);
        QCOMPARE(tools::_secim_mi(text), selection);
        // The radar tools read the same test.
        QCOMPARE(tools::radar_seams().secim_mi(text), selection);
    }

    // ---- the ends of a distance ----

    void distance_ends_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Json>("expected");  // [query, name, error, position]
        const auto pos = [](double a, double o, double h) { return Json{{"lat", a}, {"lon", o}, {"alt", h}}; };
        // The query is rewritten from the parsed numbers, 40 as 40.0, while the name keeps the
        // text as typed, without the blanks around it. A typed position has height 0.
        QTest::newRow("comma") << "40,30" << Json::array({"40.0,30.0", "40,30", nullptr, pos(40, 30, 0)});
        QTest::newRow("semicolon, blanks") << " 40.5 ;  -30.25 " << Json::array({"40.5,-30.25", "40.5 ;  -30.25", nullptr, pos(40.5, -30.25, 0)});
        QTest::newRow("space") << "40 30" << Json::array({"40.0,30.0", "40 30", nullptr, pos(40, 30, 0)});
        // No range check is made on a typed pair; it passes through as a position.
        QTest::newRow("out of range kept") << "95,200" << Json::array({"95.0,200.0", "95,200", nullptr, pos(95, 200, 0)});
        // The query takes the short form of the number, so 0.00001 turns into 1e-05.
        QTest::newRow("tiny") << "0.00001,30" << Json::array({"1e-05,30.0", "0.00001,30", nullptr, pos(1e-05, 30, 0)});
        // From here to the decimal comma the text is not read as a pair. It is kept as a name with
        // no position, left for the server to resolve, and is not an error.
        QTest::newRow("plus sign") << "+40,30" << Json::array({"+40,30", "+40,30", nullptr, nullptr});
        QTest::newRow("exponent") << "4e1,30" << Json::array({"4e1,30", "4e1,30", nullptr, nullptr});
        QTest::newRow("three numbers") << "40,30,5" << Json::array({"40,30,5", "40,30,5", nullptr, nullptr});
        QTest::newRow("decimal comma") << "40,5;30" << Json::array({"40,5;30", "40,5;30", nullptr, nullptr});
        QTest::newRow("asset exact") << "ka" << Json::array({"38.0,38.0", "KA", nullptr, pos(38, 38, 0)});
        // Keban contains "ke", but two letters are too few to match part of a name. The row before
        // shows that they are enough for a whole name.
        QTest::newRow("two letters not inside") << "ke" << Json::array({"ke", "ke", nullptr, nullptr});
        // A radar called Keban Barajı Radarı is looked at before the places, yet the place named
        // exactly Keban wins. Exact names are therefore tried over all lists before parts of
        // names.
        QTest::newRow("exact wins over part") << "keban" << Json::array({"38.8,39.3", "Keban", nullptr, pos(38.8, 39.3, 0)});
        QTest::newRow("part of a name") << "kuzey rad" << Json::array({"40.0,33.0", "Kuzey Radarı", nullptr, pos(40, 33, 1200)});
        // The radar Eksik has no latitude, so the search goes on to the launch point of the same
        // name. Its empty height counts as 0.
        QTest::newRow("radar without lat skipped") << "Eksik" << Json::array({"37.0,35.0", "Eksik", nullptr, pos(37, 35, 0)});
        QTest::newRow("air-defence system last") << "bati" << Json::array({"36.0,36.0", "Batı HSS", nullptr, pos(36, 36, 0)});
        // An unknown name is no error at this stage: it goes on as the query, trimmed and without
        // a position.
        QTest::newRow("place name") << " Sivas " << Json::array({"Sivas", "Sivas", nullptr, nullptr});
        QTest::newRow("blank") << "  " << Json::array({nullptr, nullptr, "boş", nullptr});
        // The text also contains the name of a known place. The selection word takes precedence,
        // so the user is asked to select something instead of getting Keban.
        QTest::newRow("selection, nothing selected")
            << "seçili Keban" << Json::array({nullptr, nullptr, "haritada seçili nokta yok; kullanıcıdan bir nokta/nesne "
                                                                 "seçmesini iste ya da yer adı ver", nullptr});
    }
    void distance_ends() {
        QFETCH(QString, text);
        QFETCH(Json, expected);
        FakeWindow w;
        w.radar_list = Json::array({Json{{"name", "Eksik"}, {"lon", 30.0}}, radar("Keban Barajı Radarı", 30, 30),
                                    Json{{"name", "Kuzey Radarı"}, {"lat", 40}, {"lon", 33}, {"alt", 1200}}});
        w.radar_list[1]["alt"] = 0;
        w.place_list = Json::array({Json{{"name", "KA"}, {"lat", 38}, {"lon", 38}}, Json{{"name", "Keban"}, {"lat", 38.8}, {"lon", 39.3}}});
        w.lp_list = Json::array({Json{{"name", "Eksik"}, {"lat", 37}, {"lon", 35}, {"alt", ""}}});
        w.defense = Json::array({Json{{"name", "Batı HSS"}, {"lat", 36}, {"lon", 36}}});
        const tools::DistanceEndpoint e = tools::_mesafe_uc_coz(w, Json(text.toStdString()));
        // The four fields are put in one array so that a row compares them at once, and a mismatch
        // prints them all.
        const Json got = Json::array({e.sorgu, e.ad, e.hata, e.konum});
        QVERIFY2(got == expected, json_text::compact(got).c_str());
    }

    void distance_end_from_the_selection() {
        FakeWindow w;
        // The page's values come loosely typed: the longitude as text is read as 32.0, and the
        // empty name is replaced by "seçili nokta".
        context::selection_context().set_entity(Json{{"lat", 39.5}, {"lon", "32"}, {"alt_m", 850.5}, {"name", ""}});
        tools::DistanceEndpoint e = tools::_mesafe_uc_coz(w, Json("Seçili Nokta"));
        QCOMPARE(Json::array({e.sorgu, e.ad, e.hata, e.konum}),
                 Json::array({"39.5,32.0", "seçili nokta", nullptr, Json{{"lat", 39.5}, {"lon", 32.0}, {"alt", 850.5}}}));
        // A page identifier stands for the selection whatever it names; a height that is no number is 0.
        context::selection_context().set_entity(Json{{"lat", 40}, {"lon", 30}, {"alt_m", "yüksek"}, {"name", "RAD-1"}});
        e = tools::_mesafe_uc_coz(w, Json("place_99"));
        QCOMPARE(e.ad, Json("RAD-1"));
        QCOMPARE(e.konum["alt"], Json(0.0));
    }

    // ---- the distance tool ----

    void distance_selection_with_nothing_selected() {
        FakeWindow w;
        // The message names the end at fault before giving the reason: "Başlangıç noktası" for the
        // first, "Varış noktası" for the second. A missing argument, as in the third call, reads
        // as blank.
        QCOMPARE(tools::mesafe_olc(w, Json{{"nereden", "seçili nokta"}, {"nereye", "Sivas"}}),
                 (Json{{"error", "Başlangıç noktası: haritada seçili nokta yok; kullanıcıdan bir nokta/nesne seçmesini iste ya da yer adı ver."}}));
        QCOMPARE(tools::mesafe_olc(w, Json{{"nereden", "40,30"}, {"nereye", " "}}), (Json{{"error", "Varış noktası: boş."}}));
        QCOMPARE(tools::mesafe_olc(w, Json{{"nereye", "40,30"}}), (Json{{"error", "Başlangıç noktası: boş."}}));
    }

    void distance_without_server_falls_back() {
        FakeWindow w;
        const Json got = tools::mesafe_olc(w, Json{{"nereden", "39.93,32.85"}, {"nereye", "39.75 37.01"}});
        QCOMPARE(keys_of(got), (std::vector<std::string>{"nereden", "nereye", "kus_ucusu_km", "karayolu_note", "map"}));
        QCOMPARE(got["nereden"], Json("39.93,32.85"));
        QCOMPARE(got["nereye"], Json("39.75 37.01"));
        // The fall-back is computed locally from the two typed positions and rounded to two
        // decimals, with ties going to the even digit.
        const double km = tools::_distance_km(39.93, 32.85, 39.75, 37.01);
        QCOMPARE(got["kus_ucusu_km"], Json(values::round_half_even(km, 2)));
        QCOMPARE(got["karayolu_note"], Json("Sunucu kapalı; yalnız kuş uçuşu."));
        QCOMPARE(w.drawn.size(), std::size_t(1));
        // No road is known, so the window is told to draw a plain line between the ends.
        QCOMPARE(w.drawn[0]["karayolu"], Json(false));
        QCOMPARE(w.drawn[0]["a"], (Json{{"lat", 39.93}, {"lon", 32.85}, {"ad", "39.93,32.85"}}));
        // The label uses a decimal comma. Just its first four characters are compared, which
        // leaves the digits after it open.
        QCOMPARE(w.drawn[0]["etiket"].get<std::string>().substr(0, 4), std::string("355,"));
        // A name-only end cannot fall back.
        QCOMPARE(tools::mesafe_olc(w, Json{{"nereden", "Ankara"}, {"nereye", "40,30"}}),
                 (Json{{"error", "Vektör veri sunucusu kapalı; yer adı çözülemediği için mesafe hesaplanamadı."}}));
        // A window that draws nothing gives no `map`.
        w.offers_drawing = false;
        QVERIFY(!tools::mesafe_olc(w, Json{{"nereden", "40,30"}, {"nereye", "41,30"}}).contains("map"));
    }

    void distance_by_road() {
        FakeWindow w = connected();
        // Known to the window, so this end has a position before the server is asked, while
        // "ankara" is left for the server.
        w.radar_list = Json::array({radar("RAD-3", 39.0, 35.0)});
        Json road = route_answer(true);
        road["uyarilar"] = Json::array({"Varış yakın bir yola bağlandı."});
        peer_->script(Json::array({vektor_script::Peer::answer(road)}));
        const Json got = tools::mesafe_olc(w, Json{{"nereden", "ankara"}, {"nereye", "rad-3"}});
        QCOMPARE(keys_of(got), (std::vector<std::string>{"nereden", "nereye", "kus_ucusu_km", "karayolu_km",
                                                         "karayolu_sure_dk", "uyarilar", "map"}));
        QCOMPARE(got["nereden"], Json("Ankara"));  // the server's name of a name-only end
        QCOMPARE(got["nereye"], Json("RAD-3"));    // the local end keeps its own
        QCOMPARE(got["kus_ucusu_km"], Json(342.123));
        QCOMPARE(got["karayolu_km"], Json(441.7));
        QCOMPARE(got["karayolu_sure_dk"], Json(312.0));
        // The name goes out as the user wrote it and the local end as its coordinates, with the
        // comma encoded as %2C.
        QCOMPARE(vektor_script::queries(*peer_, "/api/vektor/rota"), QStringList({"nereden=ankara&nereye=39.0%2C35.0"}));
        QCOMPARE(w.drawn.size(), std::size_t(1));
        QCOMPARE(w.drawn[0]["geometri"], road["karayolu"]["geometri"]);
        // Drawn at the radar's own 39.0, 35.0 and not at the 39.75, 37.01 that the answer gives
        // for its `nereye`.
        QCOMPARE(w.drawn[0]["b"], (Json{{"lat", 39.0}, {"lon", 35.0}, {"ad", "RAD-3"}}));
        QCOMPARE(w.drawn[0]["etiket"], Json("441,7 km"));
    }

    void distance_answers_the_server_gives_data() {
        QTest::addColumn<Json>("answer");
        // Decides whether a failed query can be made good. "39,32" gives two local ends and so a
        // straight-line answer; "Ankara" cannot be placed without the server.
        QTest::addColumn<QString>("from");
        QTest::addColumn<Json>("expected");  // null: the name-only end's error; else {key: value} to hold
        const Json unresolved{{"error", "Mesafe hesaplanamadı: sunucuya ulaşılamadı ya da yer adlarından biri çözülemedi."}};
        Json no_road = route_answer(false);
        QTest::newRow("success false, name end") << vektor_script::Peer::answer(Json{{"success", false}, {"error", "Bilinmeyen yer"}})
                                                 << "Ankara" << unresolved;
        QTest::newRow("success false, local ends")
            << vektor_script::Peer::answer(Json{{"success", false}}) << "39,32"
            << Json{{"karayolu_note", "Sunucu kapalı; yalnız kuş uçuşu."}};
        // The road part is complete here, but an answer without the straight-line distance is
        // dropped as a whole.
        Json no_km = route_answer(true);
        no_km.erase("kus_ucusu_km");
        QTest::newRow("no kus_ucusu_km dropped") << vektor_script::Peer::answer(no_km) << "Ankara" << unresolved;
        // The text "inf" can be read as a number, so the check has to ask for a finite one.
        Json inf_km = route_answer(true);
        inf_km["kus_ucusu_km"] = "inf";
        QTest::newRow("kus_ucusu_km not a finite number") << vektor_script::Peer::answer(inf_km) << "Ankara" << unresolved;
        QTest::newRow("no road, empty reason")
            << vektor_script::Peer::answer(no_road) << "Ankara"
            << Json{{"karayolu_note", "Karayolu mesafesi yok; yalnızca kuş uçuşu."}, {"map", "haritaya çizildi"}};
        Json reason = route_answer(false);
        reason["karayolu"]["neden"] = "Ada: yol yok";
        QTest::newRow("no road, its reason") << vektor_script::Peer::answer(reason) << "Ankara" << Json{{"karayolu_note", "Ada: yol yok"}};
        // Only the field that cannot be read becomes null; the 312 minutes beside it are still
        // given.
        Json bad_dist = route_answer(true);
        bad_dist["karayolu"]["mesafe_km"] = "çok";
        QTest::newRow("road distance not a number") << vektor_script::Peer::answer(bad_dist) << "Ankara"
                                                    << Json{{"karayolu_km", nullptr}, {"karayolu_sure_dk", 312.0}};
        QTest::newRow("401") << vektor_script::Peer::answer(Json{{"error", "Oturum yok"}}, 0, 401) << "Ankara" << unresolved;
        QTest::newRow("500, local ends") << vektor_script::Peer::answer(Json{{"error", "x"}}, 0, 500) << "39,32"
                                         << Json{{"karayolu_note", "Sunucu kapalı; yalnız kuş uçuşu."}};
        QTest::newRow("not JSON") << vektor_script::Peer::answer("]]") << "Ankara" << unresolved;
        QTest::newRow("a list") << vektor_script::Peer::answer(Json::array({route_answer(true)})) << "Ankara" << unresolved;
    }
    void distance_answers_the_server_gives() {
        QFETCH(Json, answer);
        QFETCH(QString, from);
        QFETCH(Json, expected);
        FakeWindow w = connected();
        QVERIFY(peer_->script(Json::array({answer})));
        // A comma marks a typed pair, and then the other end is typed as well, so that both are
        // local. Otherwise both are names.
        const std::string to = from.contains(',') ? "39.75,37.0" : "Sivas";
        const Json got = tools::mesafe_olc(w, Json{{"nereden", from.toStdString()}, {"nereye", to}});
        // Errors are compared whole and must draw nothing. For the other rows only the keys listed
        // are checked, as the rest of the answer depends on the route.
        if (expected.contains("error")) {
            QCOMPARE(got, expected);
            QVERIFY(w.drawn.empty());
            return;
        }
        for (auto it = expected.begin(); it != expected.end(); ++it) QCOMPARE(got[it.key()], it.value());
    }

    void answers_over_16_mib_are_refused() {
        // A usable answer padded past 16 MiB is no answer (and no 17 MiB parse on the window's behalf).
        std::string body = json_text::compact(route_answer(true));
        // The blanks go in just after the opening brace, where JSON allows them. The answer stays
        // valid, so nothing but its size can be the reason for refusing it.
        body.insert(1, std::string(17 * 1024 * 1024, ' '));
        net_script_server::ScriptServer srv;
        srv.push({{net_script_server::Step::Answer, net_script_server::ok_answer(body)}});
        srv.push({{net_script_server::Step::Answer, net_script_server::ok_answer(json_text::compact(route_answer(true)))}});
        FakeWindow w;
        w.url = "http://127.0.0.1:" + std::to_string(srv.port());
        LogCapture logs;
        QCOMPARE(tools::mesafe_olc(w, Json{{"nereden", "Ankara"}, {"nereye", "Sivas"}}),
                 (Json{{"error", "Mesafe hesaplanamadı: sunucuya ulaşılamadı ya da yer adlarından biri çözülemedi."}}));
        QVERIFY(logs.has("YZ mesafe sorgusu başarısız: "));
        // The same question succeeds with the normal answer, which shows that the refusal leaves
        // nothing behind that blocks the next query.
        QCOMPARE(tools::mesafe_olc(w, Json{{"nereden", "Ankara"}, {"nereye", "Sivas"}})["karayolu_km"], Json(441.7));
    }

    void distance_name_end_without_a_position() {
        FakeWindow w = connected();
        Json a = route_answer(true);
        // The server knows the place but gives a latitude that is no number, so this end has a
        // name and no position.
        a["nereye"] = Json{{"ad", "Sivas"}, {"lat", "kuzey"}, {"lon", 37.0}};
        peer_->script(Json::array({vektor_script::Peer::answer(a)}));
        bool called = false;
        // Stands in for the computation to show that it is not reached; its empty result is of no
        // interest.
        tools::geo_seams().gorus_hatti = [&](const Json&, const Json&, const Json&, const Json&) {
            called = true;
            return Json::object();
        };
        const Json got = tools::mesafe_olc(w, Json{{"nereden", "39.9,32.8"}, {"nereye", "Sivas"}, {"line_of_sight", true}});
        QCOMPARE(got["karayolu_km"], Json(441.7));
        // The road distance does not need the position, but the drawing and the line of sight do.
        // Each is given up on its own without spoiling the rest of the answer.
        QVERIFY(!got.contains("map"));
        QCOMPARE(got["sightline"], (Json{{"error", "Uçların konumu çözülemedi."}}));
        QVERIFY(!called);
        QVERIFY(w.drawn.empty());
    }

    void line_of_sight_summary_data() {
        QTest::addColumn<Json>("seg");
        QTest::addColumn<Json>("expected");
        // `nedenler` is passed on as `engel` and the two heights are joined in a pair. The
        // clearance inside the critical point and the overall distance are left out, since the
        // answer gives them elsewhere.
        QTest::newRow("blocked")
            << Json{{"durum", "yok"}, {"arazi_kaynagi", "DEM"}, {"nedenler", Json::array({"arazi", "mania"})},
                    {"min_aciklik_m", -42.5}, {"min_aciklik_km", -0.0425},
                    {"kritik_nokta", {{"etiket", "Tepe"}, {"lat", 39.1}, {"lon", 33.2}, {"alt", 1400}, {"mesafe_km", 12.5}, {"aciklik_m", -42.5}}},
                    {"h1_m", 905.0}, {"h2_m", 1250.0}, {"mesafe_km", 40.0}}
            << Json{{"durum", "yok"}, {"arazi_kaynagi", "DEM"}, {"engel", Json::array({"arazi", "mania"})},
                    {"min_aciklik_m", -42.5}, {"min_aciklik_km", -0.0425},
                    {"kritik_nokta", {{"lat", 39.1}, {"lon", 33.2}, {"alt", 1400}, {"mesafe_km", 12.5}, {"etiket", "Tepe"}}},
                    {"uc_yukseklik_m", Json::array({905.0, 1250.0})}};
        // A clearance of 0 is a result and must not be taken for a missing one. An empty list of
        // reasons gives no `engel`, and the absent second height is null in the pair.
        QTest::newRow("zero clearance kept")
            << Json{{"durum", "var"}, {"arazi_kaynagi", "DEM-HTTPS"}, {"nedenler", Json::array()}, {"min_aciklik_m", 0},
                    {"h1_m", 1.0}}
            << Json{{"durum", "var"}, {"arazi_kaynagi", "DEM-HTTPS"}, {"min_aciklik_m", 0}, {"min_aciklik_km", nullptr},
                    {"uc_yukseklik_m", Json::array({1.0, nullptr})}};
        // With a null clearance both clearance keys are dropped, and so is the empty critical
        // point. The note tells the model not to claim a clear view when the terrain is unknown.
        QTest::newRow("no terrain")
            << Json{{"durum", "belirsiz"}, {"arazi_kaynagi", "yok"}, {"min_aciklik_m", nullptr}, {"kritik_nokta", Json::object()}}
            << Json{{"durum", "belirsiz"}, {"arazi_kaynagi", "yok"}, {"uc_yukseklik_m", Json::array({nullptr, nullptr})},
                    {"note", "Arazi verisi okunamadı; yalnız yer eğriliği (radyo ufku) açık. Arazi bilinmeden görüş VAR denemez."}};
    }
    void line_of_sight_summary() {
        QFETCH(Json, seg);
        QFETCH(Json, expected);
        QCOMPARE(tools::_los_ozeti(seg), expected);
    }

    void line_of_sight_through_the_tool() {
        FakeWindow w;
        w.radar_list = Json::array({radar("RAD-3", 39.0, 35.0)});
        w.obstacle_list = Json::array({Json{{"lat", 39.0}, {"lon", 34.0}, {"radius", 50}, {"alt_msl", 900}, {"height", 80}, {"name", "Kule"}}});
        Json seen_p1, seen_obstacles;
        // Keeps the first end and the obstacles it was given and returns a fixed result, so the
        // test covers what the tool passes on and not the terrain computation.
        tools::geo_seams().gorus_hatti = [&](const Json& p1, const Json&, const Json& obstacles, const Json&) {
            seen_p1 = p1;
            seen_obstacles = obstacles;
            return Json{{"durum", "var"}, {"arazi_kaynagi", "DEM"}, {"h1_m", 900.0}, {"h2_m", 5.0}};
        };
        // The undeclared alias counts alone.
        Json got = tools::mesafe_olc(w, Json{{"nereden", "RAD-3"}, {"nereye", "39,36"}, {"line_of_sight", false}, {"sightline", true}});
        QCOMPARE(got["sightline"]["durum"], Json("var"));
        // The radar's height has to come along, since a line of sight from the ground would be
        // another question.
        QCOMPARE(seen_p1, (Json{{"lat", 39.0}, {"lon", 35.0}, {"alt", 900.0}, {"ad", "RAD-3"}}));
        QCOMPARE(seen_obstacles, w.obstacle_list);
        // Not asked: no key.
        QVERIFY(!tools::mesafe_olc(w, Json{{"nereden", "RAD-3"}, {"nereye", "39,36"}}).contains("sightline"));
        // A failure of the computation is answered and logged.
        tools::geo_seams().gorus_hatti = [](const Json&, const Json&, const Json&, const Json&) -> Json {
            throw std::runtime_error("DEM bozuk");
        };
        LogCapture logs;
        got = tools::mesafe_olc(w, Json{{"nereden", "RAD-3"}, {"nereye", "39,36"}, {"line_of_sight", true}});
        // The failure stays within the sightline key. The distance and the drawing, checked last,
        // are kept.
        QCOMPARE(got["sightline"], (Json{{"error", "Görüş hattı hesaplanamadı: DEM bozuk"}}));
        QVERIFY(logs.has("YZ görüş hattı hesaplanamadı: DEM bozuk"));
        QCOMPARE(got["map"], Json("haritaya çizildi"));
    }

    void line_of_sight_without_terrain() {
        // The real computation with no raster configured.
        config::set("USE_LOCAL_DEM", false);
        config::set("DEM_PATH", "");
        config::set("DEM_PATH_HTTP", "");
        FakeWindow w;
        const Json got = tools::mesafe_olc(w, Json{{"nereden", "39.0,32.0"}, {"nereye", "39.05,32.05"}, {"line_of_sight", true}});
        QCOMPARE(got["sightline"]["durum"], Json("belirsiz"));
        QCOMPARE(got["sightline"]["arazi_kaynagi"], Json("yok"));
        QVERIFY(got["sightline"].contains("note"));
    }

    void stalled_route_times_out_while_timers_tick() {
        config::set("AI_ROTA_TIMEOUT_S", 1);
        FakeWindow w = connected();
        // Scripted to arrive after 4000 ms, beyond the 3000 ms limit checked below, so the tool
        // cannot pass by waiting for it.
        peer_->script(Json::array({vektor_script::Peer::answer(route_answer(true), 4000)}));
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        // About twenty ticks fit into the one second of waiting. Ten are asked for, which shows
        // that the wait keeps this thread's event loop running and does not freeze the window.
        tick.start(50);
        LogCapture logs;
        QElapsedTimer t;
        t.start();
        const Json got = tools::mesafe_olc(w, Json{{"nereden", "Ankara"}, {"nereye", "Sivas"}});
        const qint64 ms = t.elapsed();
        QCOMPARE(got, (Json{{"error", "Mesafe hesaplanamadı: sunucuya ulaşılamadı ya da yer adlarından biri çözülemedi."}}));
        // Its 1 s time-out with room for a busy machine, and a second before the route's answer.
        QVERIFY2(ms >= 900 && ms < 3000, std::to_string(ms).c_str());
        QVERIFY2(ticks >= 10, std::to_string(ticks).c_str());
        // The opener's own time-out or the wait's, whichever ends first.
        QCOMPARE(logs.count("YZ mesafe sorgusu başarısız: "), 1);
    }

    void caller_budget_bounds_the_wait_and_the_drawing() {
        // AI_TOOL_TIMEOUT 3 leaves the tool 1 s, less than the route's 8 s.
        config::set("AI_TOOL_TIMEOUT", 3);
        FakeWindow w = connected();
        peer_->script(Json::array({vektor_script::Peer::answer(route_answer(true), 5000)}));
        QElapsedTimer t;
        t.start();
        // Both ends are typed pairs, so an answer can still be given once the time is up.
        const Json got = tools::mesafe_olc(w, Json{{"nereden", "39.9,32.8"}, {"nereye", "39.7,37.0"}});
        // Its 1 s with room for a busy machine, well before the route's answer.
        QVERIFY2(t.elapsed() < 3000, std::to_string(t.elapsed()).c_str());
        // The fall-back answer, but its caller has given up: nothing drawn.
        QCOMPARE(got["karayolu_note"], Json("Sunucu kapalı; yalnız kuş uçuşu."));
        QVERIFY(!got.contains("map"));
        QVERIFY(w.drawn.empty());
    }

    void a_newer_call_during_the_wait_is_not_drawn_over() {
        FakeWindow w = connected();
        // Slow enough for the second call to start at 100 ms, and well within the time allowed, so
        // the first call still gets its road distance.
        peer_->script(Json::array({vektor_script::Peer::answer(route_answer(true), 700)}));
        Json inner;
        // A second call comes in while the first waits (its caller gave up and moved on).
        QTimer::singleShot(100, [&] { inner = tools::mesafe_olc(w, Json{{"nereden", "40,30"}, {"nereye", "41,30"}}); });
        const Json outer = tools::mesafe_olc(w, Json{{"nereden", "Ankara"}, {"nereye", "Sivas"}});
        QCOMPARE(inner["map"], Json("haritaya çizildi"));
        QCOMPARE(outer["karayolu_km"], Json(441.7));
        QVERIFY(!outer.contains("map"));
        // One route, the inner call's. The outer call returns its distance but must not replace
        // the newer drawing.
        QCOMPARE(w.drawn.size(), std::size_t(1));
    }

    // ---- through the registry ----

    void catalogue_runs_the_bodies() {
        // Comes before the runs by name, which need the tools to be in the registry.
        ai_agent::load_tools();
        FakeWindow w;
        w.radar_list = Json::array({radar("RAD-3", 39.0, 35.0, "Türkiye / Sivas")});
        const Json konum = run_tool(w, "konum_bilgisi", Json{{"radar", "RAD-3"}});
        QCOMPARE(konum["il"], Json("Sivas"));
        // The same two answers as from the direct calls, now with the arguments and the result
        // passing through the registry and its text form.
        const Json mesafe = run_tool(w, "mesafe_olc", Json{{"nereden", "RAD-3"}, {"nereye", "39,36"}});
        QCOMPARE(mesafe["karayolu_note"], Json("Sunucu kapalı; yalnız kuş uçuşu."));
        QCOMPARE(mesafe["map"], Json("haritaya çizildi"));
    }
};

// Provides the application object that the timers and the waits on the network need for their
// event loop.
QTEST_MAIN(TestAiToolsGeo)
#include "test_ai_tools_geo.moc"
