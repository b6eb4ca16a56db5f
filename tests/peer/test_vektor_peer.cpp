// The peer's vector-map service over HTTP: areas holding points, settlement
// search and road routes against small fixtures of the test's own, the
// session and missing-data answers, the test routes, and the demo data.

#include "config.h"
#include "peer/vektor_data.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/values.h"

#include "support/peer_fixture.h"

#include <QtTest>

#include <geodesic.h>
#include <httplib.h>

#include <cmath>
#include <numbers>

namespace vk = peer::vektor;

namespace {

// A request that gets no response at all leaves the defaults, status 0 and a null body, so a
// test's status comparison then fails instead of reading a stale answer.
struct Answer {
    int status = 0;
    Json body;
};

// WKT wants longitude before latitude and a closed ring, so the first corner is written again at
// the end: square(30, 39, 31, 40) gives "POLYGON((30 39, 31 39, 31 40, 30 40, 30 39))". The
// service's own point parameter is the other way round, latitude first.
std::string square(double lon0, double lat0, double lon1, double lat1) {
    auto f = [](double v) { return values::format_g(v, 12); };
    return "POLYGON((" + f(lon0) + " " + f(lat0) + ", " + f(lon1) + " " + f(lat0) + ", " + f(lon1) + " " + f(lat1) +
           ", " + f(lon0) + " " + f(lat1) + ", " + f(lon0) + " " + f(lat0) + "))";
}

// Expected distances are computed here from the ellipsoid, apart from the service's answer.
// geod_inverse takes latitude first and returns metres, hence the division; the two null pointers
// are the azimuths, which nobody needs.
double geodesic_km(double lat1, double lon1, double lat2, double lon2) {
    double s = 0;
    geod_inverse(&helpers::wgs84(), lat1, lon1, lat2, lon2, &s, nullptr, nullptr);
    return s / 1000.0;
}

// Warnings of the service's logger while it lives.
class Warnings {
public:
    // The handler goes onto the shared named logger, so the object must exist before the request
    // whose warning is to be counted. The destructor takes the same handler off again, which keeps
    // one test's lines out of the next one's count.
    Warnings() : h_(std::make_shared<logging::MemoryHandler>()) { logging::getLogger("peer.vektor").addHandler(h_); }
    ~Warnings() { logging::getLogger("peer.vektor").removeHandler(h_); }
    // Counts lines, not occurrences: each line that contains the text adds one, however often the
    // text stands in it.
    int count(const std::string& part) const {
        int n = 0;
        for (const auto& l : h_->lines()) n += l.find(part) != std::string::npos;
        return n;
    }

private:
    std::shared_ptr<logging::MemoryHandler> h_;
};

// Keeps the order in which the object iterates. The tests compare the result with a QStringList,
// so they pin the order of the members in an answer as well as their names.
QStringList keys(const Json& obj) {
    QStringList out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out << QString::fromStdString(it.key());
    return out;
}

}  // namespace

class TestVektorPeer : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    // Set by start() for the peer it has just made; a test that starts another peer gets a new
    // one.
    std::string token_;

    // The tests fill the tables directly through this, not over HTTP. It dereferences peer_, so
    // start() must have succeeded.
    peer::Db& db() { return peer_->server().db(); }

    // Makes a new client for each call, so no connection or header carries over between requests.
    // An empty token sends no Authorization header at all, which is how the tests ask without a
    // session. The read timeout of 20 s bounds a request that hangs.
    Answer get(const std::string& path, const httplib::Params& params, const std::string& token) {
        httplib::Client cli("127.0.0.1", peer_->server().http_port());
        cli.set_connection_timeout(5, 0);
        cli.set_read_timeout(20, 0);
        httplib::Headers h;
        if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
        const auto r = cli.Get(path, params, h);
        if (!r) return {};
        return {r->status, json_text::try_loads(r->body)};
    }
    // Points are "lat,lon" pairs joined by semicolons.
    Answer nerede(const std::string& points) { return get("/api/vektor/nerede", {{"noktalar", points}}, token_); }
    Answer ara(const httplib::Params& p) { return get("/api/vektor/yer/ara", p, token_); }
    Answer rota(const std::string& from, const std::string& to) {
        return get("/api/vektor/rota", {{"nereden", from}, {"nereye", to}}, token_);
    }
    // Reduces the results to "name/province" in answer order, so one comparison checks both the
    // selection and the ranking. Places of the same name, such as the two called Kangal, stay
    // distinguishable. An answer without "sonuclar" gives an empty list.
    static QStringList names(const Answer& a) {
        QStringList out;
        for (const Json& r : a.body.value("sonuclar", Json::array()))
            out << QString::fromStdString(r["ad"].get<std::string>() + "/" + r["il"].get<std::string>());
        return out;
    }

    // A failed QVERIFY2 returns only from this function, not from the test that called it. Code
    // that calls start() itself and goes on using peer_ must therefore look at
    // QTest::currentTestFailed() first.
    void start(bool demo = false) {
        auto o = peer_fixture::PeerFixture::fast_options();
        // get() speaks plain HTTP to http_port(), so the TLS side is not needed.
        o.https = false;
        o.demo_seed = demo;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        token_ = peer_->token_for("analist", "viewer");
    }

    // Two squares sharing the edge lon 31; a province with a district inside it,
    // the district added after (a higher id) so only its detail can make it win.
    void seed_areas() {
        vk::add_area(db(), "Türkiye", "Batı", "", square(30, 39, 31, 40));
        vk::add_area(db(), "Türkiye", "Doğu", "", square(31, 39, 32, 40));
        // Starts at longitude 36 while the square before it ends at 32. The strip between them
        // belongs to no area, and the lookup test has a row that falls into it.
        vk::add_area(db(), "Türkiye", "Sivas", "", square(36, 38, 38, 40));
        vk::add_area(db(), "Türkiye", "Sivas", "Kangal", square(37, 38.5, 37.5, 39.5));
    }

    void seed_places() {
        // The rows are chosen against each other. The Malatya village has more people than the
        // Sivas town of the same name, Eskiyurt is a Kangal only by its other name, and "A_B"
        // differs from "AxB" just where an underscore would act as a wildcard. Several tests count
        // on the totals: five rows of type "koy", six in Sivas, seven that match "kangal". A new
        // row can change those numbers.
        const vk::Place places[] = {
            {"Kangal", "kasaba", "Sivas", "Kangal", 10000, 39.2353, 37.3886, {}},
            {"Kangal", "koy", "Malatya", "Arguvan", 20000, 38.78, 38.26, {}},
            {"Kangalköy", "koy", "Sivas", "Kangal", 300, 39.30, 37.30, {}},
            {"Kangaldere", "koy", "Sivas", "Gürün", 900, 38.72, 37.27, {}},
            {"Yukarıkangal", "koy", "Sivas", "Kangal", 200, 39.10, 37.40, {}},
            {"Aşağıkangal", "koy", "Sivas", "Kangal", 5000, 39.05, 37.45, {}},
            {"Eskiyurt", "mezra", "Sivas", "Kangal", 50, 39.20, 37.20, {"Kangal Mezrası", "Kangal"}},
            {"İnönü", "kasaba", "Eskişehir", "İnönü", 5800, 39.816, 30.147, {}},
            {"A_B Mevkii", "mevki", "Ankara", "Polatlı", 0, 39.58, 32.14, {}},
            {"AxB Mevkii", "mevki", "Ankara", "Polatlı", 0, 39.59, 32.15, {}},
        };
        for (const auto& p : places) vk::add_place(db(), p);
    }

    // A square of roads 1-2-3-4 (about 8.6 by 11.1 km) with a slow diagonal 1-3.
    void seed_square_graph() {
        vk::add_node(db(), 1, 39.0, 35.0);
        vk::add_node(db(), 2, 39.0, 35.1);
        vk::add_node(db(), 3, 39.1, 35.1);
        vk::add_node(db(), 4, 39.1, 35.0);
        vk::add_node(db(), 9, 38.0, 35.0);  // an island: no road reaches it
        // The arguments are the two nodes, the length in km and the speed in km/h, so 14 km at 30
        // km/h takes 28 minutes. The edges get the ids 1 to 5 in the order they are added, and
        // route_graph_follows_its_tables() addresses them, and the ones it adds, by these ids.
        // Adding or reordering edges here breaks it.
        vk::add_edge(db(), 1, 3, 14.0, 30.0);  // 28 min straight across
        vk::add_edge(db(), 1, 2, 9.0, 90.0);   // 6 min
        // The points between the nodes are longitude first, as in GeoJSON, and run from node 2 to
        // node 3. 11 km at 66 km/h takes 10 minutes.
        vk::add_edge(db(), 2, 3, 11.0, 66.0, Json::array({Json::array({35.11, 39.03}), Json::array({35.11, 39.07})}));
        vk::add_edge(db(), 3, 4, 9.0, 60.0);
        vk::add_edge(db(), 4, 1, 11.0, 60.0);
    }

private Q_SLOTS:
    // Runs before every test and every data row, so each begins with a peer of its own and empty
    // tables. Tests that name a row by its id rely on this.
    void init() { start(); }
    // Runs after a failed test too, so the server of one test is gone before the next starts.
    void cleanup() { peer_.reset(); }

    void nerede_picks_the_covering_area_data();
    void nerede_picks_the_covering_area();
    void nerede_refuses_bad_points_data();
    void nerede_refuses_bad_points();
    void unreadable_area_is_skipped_once();

    void search_ranks_exact_prefix_contains_then_population();
    void search_filters_and_limits();
    void search_takes_wildcards_literally();
    void search_refuses_bad_parameters_data();
    void search_refuses_bad_parameters();

    void route_takes_the_fastest_path();
    void route_ends_by_coordinates_and_names();
    void route_without_road();
    void route_snap_leg_is_warned_and_counted();
    void route_graph_follows_its_tables();
    void route_refuses_bad_ends_data();
    void route_refuses_bad_ends();

    void session_and_missing_data();
    void test_routes_record_and_script();
    void demo_data_answers_data();
    void demo_data_answers();
};

void TestVektorPeer::nerede_picks_the_covering_area_data() {
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::addColumn<QString>("il");
    QTest::addColumn<QString>("ilce");
    QTest::newRow("inside west") << 39.5 << 30.5 << "Batı" << "";
    QTest::newRow("inside east") << 39.5 << 31.7 << "Doğu" << "";
    // Longitude 31.0 lies on the edge of both squares, so both cover the point and the one added
    // first is expected.
    QTest::newRow("shared edge: lower id") << 39.5 << 31.0 << "Batı" << "";
    QTest::newRow("shared corner") << 40.0 << 31.0 << "Batı" << "";
    // Both the province (id 3) and the district (id 4) cover this point. The more detailed area
    // wins although its id is higher, so the lower id decides only between areas of equal detail.
    QTest::newRow("district inside its province") << 39.0 << 37.2 << "Sivas" << "Kangal";
    QTest::newRow("district boundary counts") << 38.5 << 37.2 << "Sivas" << "Kangal";
    QTest::newRow("province outside the district") << 38.2 << 36.5 << "Sivas" << "";
    // "-" stands for a point that no area covers, whose result is null and not an object with
    // empty names.
    QTest::newRow("outside everything") << 45.0 << 45.0 << "-" << "";
    QTest::newRow("in the gap of the boxes") << 39.5 << 33.0 << "-" << "";
}

void TestVektorPeer::nerede_picks_the_covering_area() {
    QFETCH(double, lat);
    QFETCH(double, lon);
    QFETCH(QString, il);
    QFETCH(QString, ilce);
    seed_areas();
    // The point twice, with a known one between: answers keep the request's order.
    const std::string p = values::format_g(lat, 10) + "," + values::format_g(lon, 10);
    // With a single point a wrong order could not be seen. The known point in the middle must come
    // back as Batı and the two outer results must be equal.
    const Answer a = nerede(p + ";39.5,30.5;" + p);
    QCOMPARE(a.status, 200);
    QCOMPARE(keys(a.body), QStringList({"success", "sonuclar"}));
    QCOMPARE(a.body["sonuclar"].size(), std::size_t(3));
    QCOMPARE(a.body["sonuclar"][1]["il"], Json("Batı"));
    const Json r = a.body["sonuclar"][0];
    QCOMPARE(a.body["sonuclar"][2], r);
    if (il == "-") {
        QVERIFY(r.is_null());
        return;
    }
    QCOMPARE(keys(r), QStringList({"ulke", "il", "ilce"}));
    QCOMPARE(r["ulke"], Json("Türkiye"));
    QCOMPARE(QString::fromStdString(r["il"].get<std::string>()), il);
    QCOMPARE(QString::fromStdString(r["ilce"].get<std::string>()), ilce);
}

void TestVektorPeer::nerede_refuses_bad_points_data() {
    QTest::addColumn<QString>("points");
    QTest::addColumn<int>("status");
    std::string many;
    // The separator precedes every point but the first, since a trailing one is itself refused, as
    // a later row shows.
    for (int i = 0; i < 501; ++i) many += (i ? ";" : "") + std::string("39.9,32.8");
    // Cutting one ";39.9,32.8" off the end leaves exactly 500 points, the largest number accepted.
    // No seeded area covers them, so this row is about the count and not about a match.
    const std::string five_hundred = many.substr(0, many.size() - std::string(";39.9,32.8").size());
    QTest::newRow("500 points") << QString::fromStdString(five_hundred) << 200;
    QTest::newRow("501 points") << QString::fromStdString(many) << 400;
    // Two points of one number each, not one point of two.
    QTest::newRow("semicolon for comma") << "39.9;32" << 400;
    QTest::newRow("latitude 91") << "91,0" << 400;
    QTest::newRow("longitude -180.5") << "0,-180.5" << 400;
    QTest::newRow("bounds included") << "90,-180;-90,180" << 200;
    QTest::newRow("NaN") << "nan,32" << 400;
    QTest::newRow("inf") << "39,inf" << 400;
    // Well formed as a number but beyond the range of a double, so it must be refused like a
    // written "inf".
    QTest::newRow("1e400") << "1e400,32" << 400;
    QTest::newRow("three numbers") << "39.9,32.8,1" << 400;
    QTest::newRow("trailing separator") << "39.9,32.8;" << 400;
    QTest::newRow("words") << "\"ankara\",'x'" << 400;
    QTest::newRow("empty") << "" << 400;
}

void TestVektorPeer::nerede_refuses_bad_points() {
    QFETCH(QString, points);
    QFETCH(int, status);
    // With no areas the service answers 503 even to good points, so the table must be filled for
    // the accepted rows to reach 200.
    seed_areas();
    const Answer a = nerede(points.toStdString());
    QCOMPARE(a.status, status);
    if (status == 200) return;
    QCOMPARE(a.body["success"], Json(false));
    QVERIFY(!a.body["error"].get<std::string>().empty());
    // No parameter at all is the same refusal.
    QCOMPARE(get("/api/vektor/nerede", {}, token_).status, 400);
}

void TestVektorPeer::unreadable_area_is_skipped_once() {
    Warnings w;
    vk::add_area(db(), "Türkiye", "Batı", "", square(30, 39, 31, 40));
    // The text breaks off inside the ring. This row gets id 2 and the one after it, with no
    // geometry text, id 3; the warnings are looked up by these ids.
    vk::add_area(db(), "Türkiye", "Bozuk", "", "POLYGON((30 39, 31");
    vk::add_area(db(), "Türkiye", "Boş", "", "");
    // Three requests of two points each could warn six times per bad row if the geometry were read
    // again for every lookup. Exactly one warning for each is expected, and the good area must go
    // on answering throughout.
    for (int i = 0; i < 3; ++i) {
        const Answer a = nerede("39.5,30.5;39.5,30.9");
        QCOMPARE(a.status, 200);
        QCOMPARE(a.body["sonuclar"][0]["il"], Json("Batı"));
    }
    QCOMPARE(w.count("vektor_alan 2 okunamadı"), 1);
    QCOMPARE(w.count("vektor_alan 3 okunamadı"), 1);
}

void TestVektorPeer::search_ranks_exact_prefix_contains_then_population() {
    seed_places();
    // The blanks and the capitals must not matter. How well the name matches counts before
    // population: Eskiyurt with 50 people comes third because its other name is exactly "Kangal",
    // and Aşağıkangal with 5000 comes after Kangalköy with 300 because it only contains the text.
    const Answer a = ara({{"q", "  KANGAL "}});
    QCOMPARE(a.status, 200);
    QCOMPARE(keys(a.body), QStringList({"success", "sonuclar", "toplam"}));
    // Exact names (the other name "Kangal" too) by population, then prefixes, then the rest.
    QCOMPARE(names(a), QStringList({"Kangal/Malatya", "Kangal/Sivas", "Eskiyurt/Sivas", "Kangaldere/Sivas",
                                    "Kangalköy/Sivas", "Aşağıkangal/Sivas", "Yukarıkangal/Sivas"}));
    QCOMPARE(a.body["toplam"], Json(7));
    const Json r = a.body["sonuclar"][1];
    QCOMPARE(keys(r), QStringList({"ad", "tur", "tur_ad", "il", "ilce", "nufus", "lat", "lon", "diger_adlar"}));
    // "tur" is the stored key and "tur_ad" the name for display, so the two differ in the capital
    // letter.
    QCOMPARE(r["tur"], Json("kasaba"));
    QCOMPARE(r["tur_ad"], Json("Kasaba"));
    QCOMPARE(r["nufus"], Json(10000));
    QCOMPARE(r["lat"].get<double>(), 39.2353);
    // The list of other names arrives as one string joined by a comma and a blank, not as an
    // array.
    QCOMPARE(a.body["sonuclar"][2]["diger_adlar"], Json("Kangal Mezrası, Kangal"));

    // Plain i, o and u must find İ, ö and ü, so both the query and the stored name have to be
    // compared without the Turkish marks.
    const Answer inonu = ara({{"q", "inonu"}});
    QCOMPARE(names(inonu), QStringList({"İnönü/Eskişehir"}));
    // A place of unknown population still has the member, as zero.
    QCOMPARE(ara({{"q", "a_b"}}).body["sonuclar"][0]["nufus"], Json(0));
    // The other name found by its start: "mezrası" is inside it.
    QCOMPARE(names(ara({{"q", "kangal mez"}})), QStringList({"Eskiyurt/Sivas"}));
}

void TestVektorPeer::search_filters_and_limits() {
    seed_places();
    QCOMPARE(names(ara({{"q", "kangal"}, {"tur", "kasaba"}})), QStringList({"Kangal/Sivas"}));
    QCOMPARE(ara({{"tur", "koy"}}).body["toplam"], Json(5));
    QCOMPARE(names(ara({{"q", "kangal"}, {"il", "MALATYA"}})), QStringList({"Kangal/Malatya"}));
    // The capital dotted İ has to fold to the same letter as the i in "Sivas"; ordinary ASCII
    // lower-casing would leave it as it is.
    QCOMPARE(ara({{"il", "SİVAS"}}).body["toplam"], Json(6));
    // Three criteria narrow each other: of the seven matches for "kangal", six are in Sivas, and
    // only Kangaldere is in Gürün.
    QCOMPARE(ara({{"q", "kangal"}, {"il", "Sivas"}, {"ilce", "gurun"}}).body["toplam"], Json(1));
    // A box round the Kangal district holds three of them.
    const Answer box = ara({{"q", "kangal"}, {"bbox", "37.35,39.0,37.5,39.25"}});
    // The box is given as west, south, east, north. Kangalköy (39.30, 37.30) falls outside on both
    // axes, and Eskiyurt (39.20, 37.20) by longitude alone.
    QCOMPARE(names(box), QStringList({"Kangal/Sivas", "Aşağıkangal/Sivas", "Yukarıkangal/Sivas"}));
    // Without a text to rank by, population decides.
    const Answer two = ara({{"tur", "koy"}, {"limit", "2"}});
    QCOMPARE(two.body["sonuclar"].size(), std::size_t(2));
    // "toplam" counts all matches before the limit cuts the list, so it stays 5 while two rows are
    // returned.
    QCOMPARE(two.body["toplam"], Json(5));
    QCOMPARE(names(two), QStringList({"Kangal/Malatya", "Aşağıkangal/Sivas"}));
    // An empty value is no criterion: the client leaves them out, others may not.
    QCOMPARE(ara({{"q", "kangal"}, {"tur", ""}, {"il", ""}}).body["toplam"], Json(7));
    // 500 is the largest limit allowed; the refused values, 501 among them, are in the
    // bad-parameter rows.
    QCOMPARE(ara({{"q", "kangal"}, {"limit", "500"}}).status, 200);
}

void TestVektorPeer::search_takes_wildcards_literally() {
    seed_places();
    // As a wildcard this would match all ten places; as text it is in none of the names.
    QCOMPARE(ara({{"q", "%"}}).body["toplam"], Json(0));
    // An underscore read as "any one character" would bring in "AxB Mevkii" too.
    QCOMPARE(names(ara({{"q", "a_b"}})), QStringList({"A_B Mevkii/Ankara"}));
    QCOMPARE(ara({{"q", "\\"}}).body["toplam"], Json(0));
    QCOMPARE(ara({{"q", "' OR 1=1 --\""}}).body["toplam"], Json(0));
    // These bytes are not valid UTF-8. Only the status is checked: the request must be answered,
    // whatever it finds.
    QCOMPARE(ara({{"q", "\xff\xfe"}}).status, 200);
    // A very long text is a search that finds nothing, not a bad request.
    const Answer long_name = ara({{"q", std::string(6000, 'k')}});
    QCOMPARE(long_name.status, 200);
    QCOMPARE(long_name.body["toplam"], Json(0));
}

void TestVektorPeer::search_refuses_bad_parameters_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("limit 0") << "limit" << "0";
    QTest::newRow("limit 501") << "limit" << "501";
    QTest::newRow("limit 2.5") << "limit" << "2.5";
    QTest::newRow("limit text") << "limit" << "iki";
    // An empty limit is refused, whereas an empty "tur" or "il" counts as not given.
    QTest::newRow("limit empty") << "limit" << "";
    QTest::newRow("bbox of three") << "bbox" << "30,38,40";
    QTest::newRow("bbox NaN") << "bbox" << "nan,38,40,42";
    QTest::newRow("bbox 1e400") << "bbox" << "30,38,1e400,42";
    QTest::newRow("bbox words") << "bbox" << "a,b,c,d";
}

void TestVektorPeer::search_refuses_bad_parameters() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    seed_places();
    // The valid "q" alone would give 200, so the 400 has to come from the parameter under test.
    const Answer a = ara({{"q", "kangal"}, {key.toStdString(), value.toStdString()}});
    QCOMPARE(a.status, 400);
    QVERIFY(!a.body["error"].get<std::string>().empty());
    // No criterion at all: nothing, only a limit, blanks.
    QCOMPARE(ara({}).status, 400);
    QCOMPARE(ara({{"limit", "5"}}).status, 400);
    QCOMPARE(ara({{"q", "   "}}).status, 400);
}

void TestVektorPeer::route_takes_the_fastest_path() {
    seed_square_graph();
    // Both ends lie exactly on nodes 1 and 3, so no leg from the point to the road adds to the
    // length or the time.
    const Answer a = rota("39, 35", "39.1, 35.1");
    QCOMPARE(a.status, 200);
    QCOMPARE(keys(a.body), QStringList({"success", "kus_ucusu_km", "karayolu", "nereden", "nereye", "uyarilar"}));
    const Json road = a.body["karayolu"];
    QCOMPARE(keys(road), QStringList({"var", "mesafe_km", "sure_dk", "geometri"}));
    QCOMPARE(road["var"], Json(true));
    // 1-2-3 (6 + 10 min) beats the diagonal (28 min) and 1-4-3 (11 + 9 min), though longer.
    QCOMPARE(road["mesafe_km"].get<double>(), 20.0);
    QCOMPARE(road["sure_dk"].get<double>(), 16.0);
    // Node 2, where two edges meet, stands in the line once, and the intermediate points of edge
    // 2-3 follow it in their stored order.
    const Json line = Json{{"type", "LineString"},
                           {"coordinates", Json::array({Json::array({35.0, 39.0}), Json::array({35.1, 39.0}),
                                                        Json::array({35.11, 39.03}), Json::array({35.11, 39.07}),
                                                        Json::array({35.1, 39.1})})}};
    QCOMPARE(road["geometri"], line);
    QCOMPARE(a.body["uyarilar"], Json::array());
    // Rounded to three decimals of a kilometre, that is to metres, with the half-even rule.
    QCOMPARE(a.body["kus_ucusu_km"].get<double>(), values::round_half_even(geodesic_km(39, 35, 39.1, 35.1), 3));
    QCOMPARE(rota("39, 35", "39.1, 35.1").body, a.body);

    // Backwards the intermediate points run backwards too.
    const Json back = rota("39.1, 35.1", "39, 35").body["karayolu"]["geometri"]["coordinates"];
    // Edge 2-3 is stored only once, from 2 to 3. A route from 3 to 2 must use the same row with
    // its points turned round, or the line would jump back and forth between the nodes.
    Json reversed = Json::array();
    for (auto it = line["coordinates"].rbegin(); it != line["coordinates"].rend(); ++it) reversed.push_back(*it);
    QCOMPARE(back, reversed);
}

void TestVektorPeer::route_ends_by_coordinates_and_names() {
    seed_places();
    // The nodes have the very coordinates of the seeded places, so distances and times come from
    // the edges alone: 70 km at 70 km/h is 60 minutes, 200 km at 100 km/h is 120.
    vk::add_node(db(), 1, 39.2353, 37.3886);  // at Kangal, Sivas
    vk::add_node(db(), 2, 39.75, 37.0167);    // at Sivas
    vk::add_node(db(), 3, 38.78, 38.26);      // at Kangal, Malatya
    vk::add_edge(db(), 1, 2, 70.0, 70.0);
    vk::add_edge(db(), 2, 3, 200.0, 100.0);

    // A blank between the numbers serves as well as a comma, and "name / province" narrows a name
    // to one province. No place called Sivas is seeded here, so that end has to be given by
    // coordinates.
    const Answer a = rota("39.75 37.0167", "Kangal / Sivas");
    QCOMPARE(a.status, 200);
    const Json from = a.body["nereden"];
    QCOMPARE(keys(from), QStringList({"kaynak", "lat", "lon", "ad", "tur_ad", "il", "ilce", "alternatifler"}));
    QCOMPARE(from["kaynak"], Json("koordinat"));
    // An end given by coordinates has no name of its own, so the pair itself, with five decimals,
    // becomes its label.
    QCOMPARE(from["ad"], Json("39.75000, 37.01670"));
    QCOMPARE(from["lat"].get<double>(), 39.75);
    const Json to = a.body["nereye"];
    QCOMPARE(to["kaynak"], Json("yer_adi"));
    QCOMPARE(to["il"], Json("Sivas"));
    QCOMPARE(to["tur_ad"], Json("Kasaba"));
    QCOMPARE(to["alternatifler"].size(), std::size_t(2));  // the Malatya one, and the mezra by its other name
    // The alternatives are not confined to the province asked for: the Malatya village is offered
    // although "/ Sivas" excluded it as the answer.
    QCOMPARE(to["alternatifler"][0]["il"], Json("Malatya"));
    QCOMPARE(a.body["karayolu"]["mesafe_km"].get<double>(), 70.0);
    QCOMPARE(a.body["karayolu"]["sure_dk"].get<double>(), 60.0);

    // Without the province the larger one wins, the Sivas one offered instead.
    const Answer b = rota("39.75, 37.0167", "kangal");
    QCOMPARE(b.body["nereye"]["il"], Json("Malatya"));
    QCOMPARE(b.body["nereye"]["alternatifler"][0]["il"], Json("Sivas"));
    QCOMPARE(b.body["karayolu"]["mesafe_km"].get<double>(), 200.0);
    // A match by another name returns the place under its main name.
    QCOMPARE(rota("39.75, 37.0167", "Kangal Mezrası").body["nereye"]["ad"], Json("Eskiyurt"));

    const Answer unknown = rota("Hiçyer", "Kangal");
    QCOMPARE(unknown.status, 404);
    QCOMPARE(unknown.body["error"], Json("Yer bulunamadı: Hiçyer"));
    // There are places called Kangal, but none in Ankara. A province that does not fit is not
    // dropped to find something after all.
    QCOMPARE(rota("Kangal / Ankara", "Kangal").status, 404);
    QCOMPARE(rota(std::string(5000, 'x'), "Kangal").status, 404);
    QCOMPARE(rota("\xff\xfe", "Kangal").status, 404);  // no UTF-8
    // A slash with nothing after it is the same as no province, so the larger place in Malatya
    // wins again.
    QCOMPARE(rota("Kangal /", "39.75, 37.0167").body["nereden"]["il"], Json("Malatya"));
    // Out of range is no coordinate: it is looked up as a name.
    QCOMPARE(rota("91, 0", "Kangal").status, 404);
}

void TestVektorPeer::route_without_road() {
    seed_square_graph();
    // Node 9 is itself one of the ends, so the road network is within reach, yet no edge leads
    // away from it. This is still a 200, with the reason in "neden" and the straight-line distance
    // filled in.
    const Answer island = rota("39, 35", "38, 35");
    QCOMPARE(island.status, 200);
    QCOMPARE(island.body["karayolu"]["var"], Json(false));
    QVERIFY(!island.body["karayolu"]["neden"].get<std::string>().empty());
    QVERIFY(!island.body["karayolu"].contains("mesafe_km"));
    QCOMPARE(island.body["kus_ucusu_km"].get<double>(), values::round_half_even(geodesic_km(39, 35, 38, 35), 3));

    // About 41 km south of node 1 and 70 km north of the island: beyond the 30 km reach.
    const Answer far = rota("38.63, 35", "39.1, 35.1");
    QCOMPARE(far.body["karayolu"]["var"], Json(false));
    // The reason names the reach, which tells this case apart from a node that no road connects.
    QVERIFY(far.body["karayolu"]["neden"].get<std::string>().find("30 km") != std::string::npos);
    QCOMPARE(far.body["uyarilar"], Json::array());
    QCOMPARE(far.body["kus_ucusu_km"].get<double>(), values::round_half_even(geodesic_km(38.63, 35, 39.1, 35.1), 3));
}

void TestVektorPeer::route_snap_leg_is_warned_and_counted() {
    seed_square_graph();
    // 5 km west of node 1 (and nearer to it than to any other), a few metres from node 3.
    const double lon = 35.0 - 5.0 / (111.3 * std::cos(39.0 * std::numbers::pi / 180.0));
    // Near latitude 39 one degree of longitude is about 86.5 km, so 5 km is roughly 0.058 degrees
    // and the point lies near longitude 34.942.
    const std::string from = values::format_fixed(39.0, 5) + ", " + values::format_fixed(lon, 5);
    const Answer a = rota(from, "39.10002, 35.1");
    QCOMPARE(a.status, 200);
    // Reads the longitude back from the text that was sent. The fifth decimal is worth almost a
    // metre here and the answer is given to the metre, so the unrounded value could miss the
    // expected distance.
    const double snap_a = geodesic_km(39.0, values::to_double(std::string_view(values::format_fixed(lon, 5))).value(), 39.0, 35.0);
    const double snap_b = geodesic_km(39.10002, 35.1, 39.1, 35.1);
    QVERIFY(snap_a > 4.9 && snap_a < 5.1);
    const Json road = a.body["karayolu"];
    QCOMPARE(road["mesafe_km"].get<double>(), values::round_half_even(20.0 + snap_a + snap_b, 3));
    // The legs to and from the road are charged at 2 minutes per km, which is 30 km/h. About 5 km
    // therefore adds some 10 minutes to the 16 on the road.
    QCOMPARE(road["sure_dk"].get<double>(), values::round_half_even(16.0 + (snap_a + snap_b) * 2.0, 2));
    // One warning: the short leg at the far end goes unmentioned.
    QCOMPARE(a.body["uyarilar"].size(), std::size_t(1));
    QVERIFY(a.body["uyarilar"][0].get<std::string>().find("5.0 km") != std::string::npos);
    const Json c = road["geometri"]["coordinates"];
    // The line starts at the point asked for and not at the nearest node; node 1 comes second, and
    // the far end closes with the requested point in the same way.
    QCOMPARE(c.front(), Json::array({a.body["nereden"]["lon"], 39.0}));
    QCOMPARE(c[1], Json::array({35.0, 39.0}));
    QCOMPARE(c.back(), Json::array({35.1, 39.10002}));
}

void TestVektorPeer::route_graph_follows_its_tables() {
    Warnings w;
    seed_square_graph();
    // The fixture has already added five edges, so this one gets id 6 and the next id 7. Both must
    // be left out of the graph: one has no node at its end, the other no speed to compute a time
    // from.
    vk::add_edge(db(), 2, 77, 1.0, 50.0);   // no node 77
    vk::add_edge(db(), 2, 4, 1.0, 0.0);     // no speed
    QCOMPARE(rota("39, 35", "39.1, 35.1").body["karayolu"]["sure_dk"].get<double>(), 16.0);
    // The same request again, so that the counts below show the warnings come once when the graph
    // is built and not with each route. They are checked before the tables change, since a change
    // builds the graph anew.
    QCOMPARE(rota("39, 35", "39.1, 35.1").body["karayolu"]["sure_dk"].get<double>(), 16.0);
    QCOMPARE(w.count("vektor_kenar 6 olmayan"), 1);
    QCOMPARE(w.count("vektor_kenar 7 uzunluğu ya da hızı geçersiz"), 1);
    // A new fast road is seen at the next request, without a restart.
    vk::add_edge(db(), 1, 3, 14.0, 120.0);
    const Answer a = rota("39, 35", "39.1, 35.1");
    // The new edge has id 8 and runs beside the slow diagonal: 14 km at 120 km/h takes 7 minutes,
    // so the faster of two parallel edges must be chosen. It has no intermediate points, hence
    // only two coordinates.
    QCOMPARE(a.body["karayolu"]["sure_dk"].get<double>(), 7.0);
    QCOMPARE(a.body["karayolu"]["geometri"]["coordinates"].size(), std::size_t(2));
    // Equal costs: 1-2-3 and 1-4-3 both 12 min; the same one every time and after a reload.
    db().query("DELETE FROM vektor_kenar WHERE id = 8");
    // Edges 2 to 5 now take 12 minutes each, so either way round costs 24 and the diagonal, at 28,
    // still loses. The intermediate points go too, which leaves node order as the only difference
    // between the two routes.
    db().query("UPDATE vektor_kenar SET km = 12, kmh = 60, ara_noktalar = '[]' WHERE id IN (2, 3, 4, 5)");
    const Json first = rota("39, 35", "39.1, 35.1").body;
    QCOMPARE(first["karayolu"]["sure_dk"].get<double>(), 24.0);
    for (int i = 0; i < 3; ++i) {
        db().query("UPDATE vektor_dugum SET lat = lat WHERE id = 9");  // a change: the graph is built again
        // The whole body is compared, because with equal costs a switch to the other route would
        // show only in the geometry.
        QCOMPARE(rota("39, 35", "39.1, 35.1").body, first);
    }
}

void TestVektorPeer::route_refuses_bad_ends_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("status");
    QTest::newRow("empty origin") << "" << "39, 35" << 400;
    QTest::newRow("blank destination") << "39, 35" << "   " << 400;
    // With nothing before the slash there is no name to look for, so this is a bad request (400)
    // and not a place that was not found (404).
    QTest::newRow("only a province") << "/ Sivas" << "39, 35" << 400;
    // A pair that does not parse as finite numbers is treated as a name, and no place has that
    // name.
    QTest::newRow("NaN pair is a name") << "nan, 35" << "39, 35" << 404;
    QTest::newRow("inf pair is a name") << "39, inf" << "39, 35" << 404;
    QTest::newRow("quotes") << "\"'; DROP TABLE vektor_yer; --" << "39, 35" << 404;
}

void TestVektorPeer::route_refuses_bad_ends() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, status);
    seed_square_graph();
    // Without places a name is answered with 503, which would hide the 404 these rows expect.
    seed_places();
    const Answer a = rota(from.toStdString(), to.toStdString());
    QCOMPARE(a.status, status);
    QVERIFY(!a.body["error"].get<std::string>().empty());
    QCOMPARE(get("/api/vektor/rota", {{"nereye", "39, 35"}}, token_).status, 400);
    // After the row with the DROP TABLE text the table must still be there and hold its rows.
    QVERIFY(!db().query("SELECT id FROM vektor_yer LIMIT 1").empty());
}

void TestVektorPeer::session_and_missing_data() {
    // Each call is valid in itself, so the same three can give 503 while the tables are empty, 401
    // without a session and 200 once the data is in.
    const std::pair<const char*, httplib::Params> calls[] = {
        {"/api/vektor/nerede", {{"noktalar", "39.5,30.5"}}},
        {"/api/vektor/yer/ara", {{"q", "kangal"}}},
        {"/api/vektor/rota", {{"nereden", "Kangal"}, {"nereye", "39, 35"}}},
    };
    // Empty tables: 503 with a Turkish text; no token or a bad one: 401 first.
    for (const auto& [path, params] : calls) {
        const Answer empty = get(path, params, token_);
        QCOMPARE(empty.status, 503);
        QVERIFY(!empty.body["error"].get<std::string>().empty());
        // The empty string sends no header; the other is a token that was never issued.
        for (const std::string& token : {std::string(), std::string(64, 'a')}) {
            const Answer no = get(path, params, token);
            QCOMPARE(no.status, 401);
            QCOMPARE(no.body["error"], Json("Oturum yok ya da süresi dolmuş"));
        }
    }
    QCOMPARE(get("/api/vektor/yer/ara", {{"q", "kangal"}}, token_).body["error"], Json("Sunucuda yer adı verisi yok"));
    // Roads but no places: coordinates still route, a name has nothing to be found in.
    seed_square_graph();
    // The road graph does not depend on the place table. Only an end given by name needs it, as
    // the next request shows.
    QCOMPARE(rota("39, 35", "39.1, 35.1").status, 200);
    QCOMPARE(rota("Kangal", "39.1, 35.1").status, 503);
    seed_places();
    seed_areas();
    for (const auto& [path, params] : calls) {
        // For the route this means an answer, not a road: "Kangal" resolves to the Malatya
        // village, far from the square of roads, and that is still a 200.
        QCOMPARE(get(path, params, token_).status, 200);
        QCOMPARE(get(path, params, "").status, 401);
    }
}

void TestVektorPeer::test_routes_record_and_script() {
    seed_areas();
    get("/api/vektor/nerede", {{"noktalar", "39.5,30.5;39,37.2"}}, token_);
    get("/api/vektor/yer/ara", {{"q", "Kangal / Sivas"}}, "");
    httplib::Client cli("127.0.0.1", peer_->server().http_port());
    cli.set_read_timeout(10, 0);
    auto r = cli.Get("/_test/vektor/requests");
    QVERIFY(r);
    const Json list = json_text::try_loads(r->body)["requests"];
    // The request without a token is recorded although it is refused, while reading the list does
    // not add an entry to it.
    QCOMPARE(list.size(), std::size_t(2));
    // The query is kept as it came over the wire, still percent-encoded, and the token only as
    // present or not.
    QCOMPARE(list[0], (Json{{"path", "/api/vektor/nerede"}, {"query", "noktalar=39.5%2C30.5%3B39%2C37.2"}, {"token", true}}));
    QCOMPARE(list[1]["path"], Json("/api/vektor/yer/ara"));
    QCOMPARE(list[1]["token"], Json(false));

    // A scripted body may be a JSON value or a string that already holds JSON; both forms are
    // tried.
    const Json script = Json::array({Json{{"status", 500}, {"body", Json{{"error", "Bakımda"}}}},
                                     Json{{"status", 200}, {"delay_ms", 300}, {"body", "{\"success\":true}"}}});
    QCOMPARE(cli.Post("/_test/vektor/script", json_text::compact(script), "application/json")->status, 200);
    const Answer first = nerede("39.5,30.5");
    QCOMPARE(first.status, 500);
    QCOMPARE(first.body["error"], Json("Bakımda"));
    QElapsedTimer t;
    t.start();
    // These names would find nothing, since no places are seeded, so a success can only come from
    // the script. The queue is shared by the endpoints: the first entry went to the area lookup,
    // this one goes to the route.
    const Answer second = rota("a", "b");
    // The scripted delay is 300 ms; the lower bound leaves some room for timer inaccuracy.
    QVERIFY(t.elapsed() >= 250);
    QCOMPARE(second.body, (Json{{"success", true}}));
    // Both entries are used up, so the real lookup answers again.
    QCOMPARE(nerede("39.5,30.5").body["sonuclar"][0]["il"], Json("Batı"));
    QCOMPARE(cli.Delete("/_test/vektor/requests")->status, 200);
    QCOMPARE(json_text::try_loads(cli.Get("/_test/vektor/requests")->body)["requests"], Json::array());
}

void TestVektorPeer::demo_data_answers_data() {
    QTest::addColumn<bool>("by_option");
    QTest::newRow("--demo") << true;
    QTest::newRow("TARVISK_PEER_DEMO=1") << false;
}

void TestVektorPeer::demo_data_answers() {
    QFETCH(bool, by_option);
    // init() has already started a peer without demo data. start() builds the new fixture before
    // it assigns it to peer_, so without this reset both would exist at once.
    peer_.reset();
    if (!by_option) qputenv("TARVISK_PEER_DEMO", "1");
    start(by_option);
    // Cleared before the check below can leave the test; otherwise the setting would stay in the
    // process and fill the tables of later tests.
    qunsetenv("TARVISK_PEER_DEMO");
    if (QTest::currentTestFailed()) return;

    // Every province centre lies in its own cell; the demo radar in Ankara.
    const Json centres = config::il_merkezleri();
    std::string points;
    std::vector<std::string> expect;
    // Each entry maps a province name to its latitude and longitude. Points and expected names are
    // collected in the same pass, so equal positions belong together.
    for (auto it = centres.begin(); it != centres.end(); ++it) {
        points += (points.empty() ? "" : ";") + values::format_fixed(it.value()[0].get<double>(), 5) + "," +
                  values::format_fixed(it.value()[1].get<double>(), 5);
        expect.push_back(it.key());
    }
    const Answer all = nerede(points);
    QCOMPARE(all.status, 200);
    QCOMPARE(all.body["sonuclar"].size(), expect.size());
    // All 81 points fit into one request, whose limit is 500.
    QCOMPARE(expect.size(), std::size_t(81));
    for (std::size_t i = 0; i < expect.size(); ++i) {
        const Json& r = all.body["sonuclar"][i];
        QVERIFY2(r.is_object() && r["il"] == Json(expect[i]), expect[i].c_str());
        QCOMPARE(r["ilce"], Json("Merkez"));
    }
    const Answer radar = nerede("39.93,32.86;35.0,33.0");
    QCOMPARE(radar.body["sonuclar"][0], (Json{{"ulke", "Türkiye"}, {"il", "Ankara"}, {"ilce", "Merkez"}}));
    QVERIFY(radar.body["sonuclar"][1].is_null());  // Cyprus lies outside the outline

    const Answer kangal = ara({{"q", "kangal"}});
    // value(0) gives an empty string when the list is empty, so a search that finds nothing fails
    // the comparison instead of reading past the end.
    QCOMPARE(names(kangal).value(0), QString("Kangal/Sivas"));
    const Answer yesil = rota("Sivas", "Yeşilyurt");
    QCOMPARE(yesil.body["nereye"]["il"], Json("Malatya"));
    QCOMPARE(yesil.body["nereye"]["alternatifler"][0]["il"], Json("Tokat"));

    const Answer route = rota("Ankara", "Sivas");
    QCOMPARE(route.status, 200);
    QCOMPARE(route.body["karayolu"]["var"], Json(true));
    const double straight = route.body["kus_ucusu_km"].get<double>();
    const double km = route.body["karayolu"]["mesafe_km"].get<double>();
    QVERIFY2(straight > 340 && straight < 370, std::to_string(straight).c_str());
    // The road must be 1.25 to 1.625 times the straight line; for 350 km that is from 437.5 km to
    // just under 568.75 km.
    QVERIFY2(km >= straight * 1.25 && km < straight * 1.25 * 1.3, std::to_string(km).c_str());
    // The whole route is expected at 90 km/h. The time is rounded to two decimals and the length
    // to three, so the recomputed value can differ slightly, and the tolerance covers that.
    QVERIFY(std::fabs(route.body["karayolu"]["sure_dk"].get<double>() - km / 90.0 * 60.0) < 0.011);
    QCOMPARE(route.body["uyarilar"], Json::array());

    // A restart on the kept folder adds nothing twice.
    const long long places = db().query("SELECT COUNT(*) AS n FROM vektor_yer")[0]["n"].get<long long>();
    // Seeding again by hand stands in for the restart; the number of places must not change.
    vk::seed_demo(db());
    QCOMPARE(db().query("SELECT COUNT(*) AS n FROM vektor_yer")[0]["n"].get<long long>(), places);
}

// Runs the tests on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestVektorPeer)
#include "test_vektor_peer.moc"
