// The satellite feed without a server: epochs, geodesy, classes and
// constellations, the table build, the load chain over the file cache, the
// position step and the orbit path, with a fixed clock.
#include "config.h"
#include "peer/routes_orbit.h"
#include "server/orbit_feed.h"
#include "support/sgp4_cases.h"
#include "support/log_capture.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cmath>

using namespace orbit_feed;

namespace {

// 2026-12-31 12:00:00 UTC.
constexpr double kNow = 1798718400.0;

Json omm(long norad, const std::string& name, double mm, double ecc = 0.0005, double incl = 51.6,
         const std::string& epoch = "2026-12-31T00:00:00") {
    return Json{{"OBJECT_NAME", name},       {"OBJECT_ID", "2020-001A"}, {"EPOCH", epoch},
                {"MEAN_MOTION", mm},          {"ECCENTRICITY", ecc},      {"INCLINATION", incl},
                {"RA_OF_ASC_NODE", 120.0},    {"ARG_OF_PERICENTER", 80.0}, {"MEAN_ANOMALY", 10.0},
                {"NORAD_CAT_ID", norad},      {"BSTAR", 0.0001}};
}

void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Every signal of a feed, in order, as "signal|arg".
struct Recorder {
    QStringList events;
    QStringList payloads(const QString& sig) const {
        QStringList out;
        for (const auto& e : events)
            if (e.startsWith(sig + "|")) out << e.mid(sig.size() + 1);
        return out;
    }
    void attach(OrbitFeed& f) {
        QObject::connect(&f, &OrbitFeed::status_changed, [this](const QString& t) { events << "status|" + t; });
        QObject::connect(&f, &OrbitFeed::error, [this](const QString& t) { events << "error|" + t; });
        QObject::connect(&f, &OrbitFeed::takim_sayilari, [this](const QString& t) { events << "takim|" + t; });
        QObject::connect(&f, &OrbitFeed::data_updated,
                         [this](const QString& c, const QString& t) { events << "data|" + c + "|" + t; });
        QObject::connect(&f, &OrbitFeed::orbit_path, [this](const QString& t) { events << "path|" + t; });
    }
};

// A case's epoch exactly as its line gives it: eight decimals of a day are
// whole multiples of 864 µs.
struct CaseEpoch {
    QDate date;
    long long micro_of_day = 0;
    std::string iso() const {
        const long long s = micro_of_day / 1000000;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02lld:%02lld:%02lld.%06lld", date.year(), date.month(),
                      date.day(), s / 3600, s / 60 % 60, s % 60, micro_of_day % 1000000);
        return buf;
    }
    // The Julian date pair of epoch + minutes, without forming the whole date in one double.
    sgp4::JulianDate after(double minutes) const {
        sgp4::JulianDate j = sgp4::jday(date.year(), date.month(), date.day(), 0, 0, 0.0);
        j.fr = (static_cast<double>(micro_of_day) / 1e6 + minutes * 60.0) / 86400.0;
        return j;
    }
};

CaseEpoch epoch_of_case(const sgp4_cases::Case& k) {
    const std::string field = k.line1.substr(20, 12);  // "ddd.dddddddd"
    CaseEpoch e;
    e.date = QDate(k.year, 1, 1).addDays(std::stoi(field.substr(0, 3)) - 1);
    e.micro_of_day = std::stoll(field.substr(4, 8)) * 864;
    return e;
}

double decimals_of(const Json& v) {
    const std::string t = json_text::dumps(v);
    const auto dot = t.find('.');
    return dot == std::string::npos ? 0 : static_cast<double>(t.size() - dot - 1);
}

}  // namespace

class TestOrbitFeed : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    std::unique_ptr<OrbitFeed> feed(double ttl = 6, int interval = 60, std::optional<std::string> url = {}) {
        auto f = std::make_unique<OrbitFeed>(dir_.path().toStdString(), ttl, interval, url);
        f->clock = [] { return kNow; };
        return f;
    }
    QString cache() const { return dir_.path() + "/active.json"; }
    QString meta() const { return dir_.path() + "/cache_meta.json"; }
    void write_cache(int count, std::optional<double> saved_at) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i) list.push_back(omm(1000 + i, "DEMO " + std::to_string(i), 15.2));
        write(cache(), QByteArray::fromStdString(json_text::dumps(list)));
        if (saved_at) write(meta(), QByteArray::fromStdString(json_text::dumps(Json{{"active", *saved_at}})));
        else QFile::remove(meta());
    }

private Q_SLOTS:
    void init() {
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(dir_.path());
    }
    void cleanup() { config::reset_overrides(); }

    void epoch_texts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("days");
        QTest::newRow("iso") << "2024-01-01T00:00:00" << 27029.0;
        QTest::newRow("blank form") << "2000-01-01 12:00:00" << 18263.5;
        QTest::newRow("origin") << "1949-12-31T00:00:00" << 0.0;
        QTest::newRow("zulu") << "2024-03-01T06:00:00Z" << 27089.25;
        // 27043 + 45296.789012 / 86400; through one Julian date it came out 17 µs later (…391542).
        QTest::newRow("micro") << "2024-01-15T12:34:56.789012" << 27043.524268391342;
        QTest::newRow("digits past micro dropped") << "2024-01-15T12:34:56.7890129" << 27043.524268391342;
        QTest::newRow("last microsecond of a day") << "2023-12-31T23:59:59.999999" << 27028.0 + 86399.999999 / 86400;
        QTest::newRow("offset back over midnight") << "2024-01-01T01:00:00+02:00" << 27028.0 + 23.0 / 24;
        QTest::newRow("offset applied") << "2024-06-30T18:00:00+03:00" << 27210.625;
        QTest::newRow("fraction without T") << "2024-01-15 12:34:56.5" << 0.0;
        QTest::newRow("date only") << "2024-01-15" << 0.0;
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("month 13") << "2024-13-01T00:00:00" << 0.0;
        QTest::newRow("not a date") << "yesterday T" << 0.0;
    }
    void epoch_texts() {
        QFETCH(QString, text);
        QFETCH(double, days);
        QCOMPARE(_epoch_to_jdsatepoch(Json(text.toStdString())), days);
    }
    void epoch_not_text() {
        QCOMPARE(_epoch_to_jdsatepoch(Json()), 0.0);
        QCOMPARE(_epoch_to_jdsatepoch(Json(27029)), 0.0);
    }

    void gmst_both_ways() {
        QCOMPARE(_gmst_from_jd(2451545.0, 0.0), 4.894961212823059);
        QCOMPARE(_gmst_from_jd(2451545.0 - 0.5, 0.5), 4.894961212823059);
        QVERIFY(_gmst_from_jd(2433281.5, 0.0) >= 0.0);
    }

    void geodetic_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("z");
        QTest::addColumn<double>("gmst");
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::addColumn<double>("alt");
        QTest::newRow("equator") << 6878.137 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 500.0;
        QTest::newRow("rotated") << 6878.137 << 0.0 << 0.0 << M_PI / 2 << 0.0 << -90.0 << 500.0;
        QTest::newRow("diagonal") << 4000.0 << 4000.0 << 4000.0 << 0.0 << 35.43137427146044 << 45.0 << 557.2158469952728;
        QTest::newRow("north pole") << 0.0 << 0.0 << 6456.752314245179 << 0.0 << 90.0 << 0.0 << 100.0;
        QTest::newRow("south pole") << 0.0 << 0.0 << -6456.752314245179 << 0.0 << -90.0 << 0.0 << 100.0;
        QTest::newRow("date line") << -7000.0 << 0.0 << 0.0 << 0.0 << 0.0 << 180.0 << 621.863;
        QTest::newRow("origin") << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << -6378.137;
    }
    void geodetic() {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(double, z);
        QFETCH(double, gmst);
        QFETCH(double, lat);
        QFETCH(double, lon);
        QFETCH(double, alt);
        const Geodetic g = _eci_to_geodetic(x, y, z, gmst);
        QVERIFY2(std::fabs(g.lat - lat) < 1e-9, qPrintable(QString::number(g.lat, 'g', 17)));
        QVERIFY2(std::fabs(g.lon - lon) < 1e-9, qPrintable(QString::number(g.lon, 'g', 17)));
        QVERIFY2(std::fabs(g.alt - alt) < 1e-6, qPrintable(QString::number(g.alt, 'g', 17)));
    }

    void orbit_classes_data() {
        QTest::addColumn<double>("mm");
        QTest::addColumn<double>("ecc");
        QTest::addColumn<QString>("cls");
        QTest::newRow("416.7 km") << 15.5 << 0.0005 << "leo";
        QTest::newRow("416.7 km eccentric") << 15.5 << 0.26 << "heo";
        QTest::newRow("ecc exactly 0.25") << 15.5 << 0.25 << "leo";
        QTest::newRow("20181.6 km") << 2.0057 << 0.0 << "meo";
        QTest::newRow("35786.3 km") << 1.00273 << 0.0 << "geo";
        QTest::newRow("60675.4 km") << 0.5 << 0.0 << "heo";
        QTest::newRow("zero") << 0.0 << 0.9 << "leo";
        QTest::newRow("negative") << -1.0 << 0.9 << "leo";
    }
    void orbit_classes() {
        QFETCH(double, mm);
        QFETCH(double, ecc);
        QFETCH(QString, cls);
        QCOMPARE(QString::fromStdString(_classify_orbit(mm, ecc)), cls);
    }
    // Just either side of each height limit (the limits themselves belong to the upper class).
    void orbit_class_limits() {
        auto mm_at = [](double h) {
            const double a = h + _A_EARTH;
            return 1440.0 / (2 * M_PI * std::sqrt(a * a * a / _MU) / 60.0);
        };
        QCOMPARE(_classify_orbit(mm_at(1999.999), 0), std::string("leo"));
        QCOMPARE(_classify_orbit(mm_at(2000.001), 0), std::string("meo"));
        QCOMPARE(_classify_orbit(mm_at(33785.999), 0), std::string("meo"));
        QCOMPARE(_classify_orbit(mm_at(33786.001), 0), std::string("geo"));
        QCOMPARE(_classify_orbit(mm_at(37785.999), 0), std::string("geo"));
        QCOMPARE(_classify_orbit(mm_at(37786.001), 0), std::string("heo"));
    }

    void constellations() {
        config::set("SATELLITE_TAKIMLAR", Json::array({Json::array({"starlink", "Starlink", "STARLINK"}),
                                                       Json::array({"lower", "lower", "oneweb"})}));
        config::set("SATELLITE_TAKIM_YORUNGE_IMZALARI",
                    Json{{"glonass", Json{{"ad", "COSMOS"}, {"haric", "DEB"}, {"tur_gun", Json::array({2.1, 2.2})},
                                          {"egim_derece", Json::array({64.0, 65.0})}, {"eksantriklik_azami", 0.01}}}});
        config::set("SATELLITE_TAKIM_DIGER", Json::array({"diger", "Diğer"}));
        QCOMPARE(takim_bul(std::string("  starlink-1007 ")), std::string("starlink"));
        QCOMPARE(takim_bul(std::string("oneweb-0012")), std::string("diger"));  // lower-case pattern never matches
        QCOMPARE(takim_bul(std::string("STARLINK COSMOS"), 2.15, 64.5, 0.001), std::string("starlink"));
        QCOMPARE(takim_bul(std::string("COSMOS 2545"), 2.15, 64.5, 0.001), std::string("glonass"));
        QCOMPARE(takim_bul(std::string("COSMOS 2545 DEB"), 2.15, 64.5, 0.001), std::string("diger"));
        QCOMPARE(takim_bul(std::string("COSMOS 1"), 2.1, 64.0, 0.01), std::string("glonass"));  // bounds included
        QCOMPARE(takim_bul(std::string("COSMOS 1"), 2.2, 65.0, 0.01), std::string("glonass"));
        QCOMPARE(takim_bul(std::string("COSMOS 1"), 2.21, 64.5, 0.001), std::string("diger"));
        QCOMPARE(takim_bul(std::string("COSMOS 1"), 2.15, 64.5, 0.0101), std::string("diger"));
        QCOMPARE(takim_bul(std::string("COSMOS 1")), std::string("diger"));  // a name alone never meets a signature
        QCOMPARE(takim_bul(std::nullopt), std::string("diger"));

        // Compiled once per distinct table; the least recently used of five goes.
        const Json table = Json::array({Json::array({"a", "A", "^A"})});
        const auto first = _takim_desenleri(table);
        QCOMPARE(_takim_desenleri(table).get(), first.get());
        for (int i = 0; i < 4; ++i) _takim_desenleri(Json::array({Json::array({"k", "K", "X" + std::to_string(i)})}));
        QVERIFY(_takim_desenleri(table).get() != first.get());

        // A signature without a required field fails when it is reached.
        config::set("SATELLITE_TAKIM_YORUNGE_IMZALARI", Json{{"x", Json{{"ad", "COSMOS"}}}});
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, takim_bul(std::string("COSMOS 1"), 2.0, 60.0, 0.0));
        QCOMPARE(takim_bul(std::string("NOAA 19"), 2.0, 60.0, 0.0), std::string("diger"));
        config::set("SATELLITE_TAKIMLAR", Json::array({Json::array({"bad", "Bad", "(unclosed"})}));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, takim_bul(std::string("X")));
        config::unset("SATELLITE_TAKIM_DIGER");
        config::set("SATELLITE_TAKIMLAR", Json::array());
        config::set("SATELLITE_TAKIM_YORUNGE_IMZALARI", Json::object());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, takim_bul(std::string("X")));
    }

    void table_build_and_records() {
        auto f = feed();
        f->_satellites = Json::array({
            omm(25544, "  ISS (ZARYA) ", 15.5),
            Json{{"NORAD_CAT_ID", "43013"}, {"OBJECT_NAME", "NO MOTION"}, {"EPOCH", "2026-12-31T00:00:00"}},
            omm(0, "SKIPPED", 15.0),
            Json{{"OBJECT_NAME", "NO NUMBER"}, {"MEAN_MOTION", 15.0}},
            omm(70001, "ZERO MOTION", 0.0),
            omm(25544, "ISS AGAIN", 15.49),  // replaces the first, in its place
            omm(70002, "BAD EPOCH", 14.0, 0.001, 98.0, "31/12/2026"),
            // A geostationary set read as of 1949 propagates without an error: it must not be drawn.
            omm(70003, "GEO NO EPOCH", 1.0027, 0.0002, 0.05, ""),
        });
        Json bad_incl = omm(80001, "TEXT INCL", 15.0);
        bad_incl["INCLINATION"] = "steep";
        Json null_bstar = omm(80002, "NULL BSTAR", 15.0);
        null_bstar["BSTAR"] = nullptr;
        Json nan_ecc = omm(80003, "NAN ECC", 15.0);
        nan_ecc["ECCENTRICITY"] = "nan";
        Json too_big = omm(80004, "BIG NUMBER", 15.0);
        too_big["NORAD_CAT_ID"] = 4294967296LL;
        Json name_number = omm(80005, "X", 15.0);
        name_number["OBJECT_NAME"] = 5;
        for (const Json& j : {bad_incl, null_bstar, nan_ecc, too_big, name_number, Json("not an object")})
            f->_satellites.push_back(j);

        log_capture::LogCapture logs;
        f->_build_satrecs();
        QVERIFY(logs.has("sgp4: 3 uydu hazır, 8 başarısız"));
        for (const char* id : {"NORAD 70002 ", "NORAD 70003 "})
            QCOMPARE(logs.count(std::string(id) + "öğe kümesinin EPOCH değeri okunamadı, atlandı"), 1);
        const auto t = f->table();
        QCOMPARE(t->size(), std::size_t(3));
        QCOMPARE(t->records[0].norad_id, 25544L);
        QCOMPARE(t->records[0].name, std::string("ISS AGAIN"));
        QCOMPARE(t->records[1].norad_id, 43013L);
        QCOMPARE(t->records[1].period_min, 1440.0);
        QCOMPARE(t->records[1].orbit_class, std::string("leo"));
        QCOMPARE(t->find(70001)->period_min, 1440000.0);
        QVERIFY(!t->find(70002));
        QVERIFY(!t->find(70003));

        // A group table that cannot be read fails every set; the old table is replaced.
        config::unset("SATELLITE_TAKIMLAR");
        f->_build_satrecs();
        QVERIFY(logs.has("sgp4: 0 uydu hazır, 12 başarısız"));
        config::reset_overrides();

        f->_satellites = Json::array({omm(25544, "  ISS (ZARYA) ", 15.5)});
        f->_build_satrecs();
        QCOMPARE(f->table()->records[0].period_min, 92.90322580645162);
        QCOMPARE(f->table()->records[0].name, std::string("ISS (ZARYA)"));
        QCOMPARE(f->table()->records[0].takim, std::string("iss"));
    }

    // The verification sets written as OMM reach the reference states through the
    // table, both by minutes from the epoch and at the instant epoch + minutes,
    // the road the position step takes.
    void verification_sets_as_omm() {
        const auto cases = sgp4_cases::load();
        QVERIFY(!cases.empty());
        auto f = feed();
        f->_satellites = Json::array();
        std::vector<const sgp4_cases::Case*> used;
        for (const auto& k : cases) {
            if (sgp4::propagate_minutes(sgp4_cases::init_record(k), 0.0).error != 0) continue;
            bool seen = false;
            for (auto* u : used) seen = seen || u->satnum == k.satnum;
            if (seen) continue;
            used.push_back(&k);
            f->_satellites.push_back(Json{{"NORAD_CAT_ID", k.satnum}, {"EPOCH", epoch_of_case(k).iso()},
                                          {"MEAN_MOTION", k.mean_motion}, {"ECCENTRICITY", k.ecco},
                                          {"INCLINATION", k.incl}, {"RA_OF_ASC_NODE", k.raan},
                                          {"ARG_OF_PERICENTER", k.argp}, {"MEAN_ANOMALY", k.mo}, {"BSTAR", k.bstar}});
        }
        f->_build_satrecs();
        QCOMPARE(f->table()->size(), used.size());
        auto off_km = [](const sgp4::Result& r, const sgp4_cases::Sample& e) {
            double d = 0;
            for (int i = 0; i < 3; ++i) d += (r.r[i] - e.r[i]) * (r.r[i] - e.r[i]);
            return r.error == 0 ? std::sqrt(d) : 1e9;
        };
        int samples = 0, off = 0;
        double worst = 0;
        QString worst_at;
        for (auto* k : used) {
            const PropagatorRecord* rec = f->table()->find(k->satnum);
            QVERIFY(rec);
            const CaseEpoch epoch = epoch_of_case(*k);
            for (const auto& e : k->expected) {
                const sgp4::JulianDate at = epoch.after(e.tsince);
                const double by_minutes = off_km(sgp4::propagate_minutes(rec->satrec, e.tsince), e);
                const double at_instant = off_km(sgp4::propagate(rec->satrec, at.jd, at.fr), e);
                for (const double d : {by_minutes, at_instant}) {
                    ++samples;
                    if (d > 1e-5) ++off;
                    if (d > worst) {
                        worst = d;
                        worst_at = QString("%1 at %2 min; %3 km by minutes")
                                       .arg(k->satnum).arg(e.tsince).arg(by_minutes);
                    }
                }
            }
        }
        QVERIFY(samples > 1000);
        QVERIFY2(off == 0, qPrintable(QString("%1 of %2 samples more than 1 cm off; worst %3 km (%4)")
                                          .arg(off).arg(samples).arg(worst).arg(worst_at)));
    }

    void counts_and_position_step() {
        auto f = feed();
        f->_satellites = peer::generated_orbit_elements(kNow - 86400, 1000, 150, 80, 20);
        f->_build_satrecs();
        const Json counts = f->takim_sayilarini_hesapla();
        QCOMPARE(json_text::dumps(Json::array({counts.begin().key()})), std::string("[\"leo\"]"));
        long long total = 0;
        for (auto& [cls, m] : counts.items())
            for (auto& [k, n] : m.items()) total += n.get<long long>();
        QCOMPARE(total, 1250LL);
        QCOMPARE(counts["geo"]["turksat"].get<int>(), 1);

        Recorder rec;
        rec.attach(*f);
        f->_propagate_and_emit();  // not running: nothing
        QVERIFY(rec.events.isEmpty());

        logging::getLogger("orbit_feed").setLevel(logging::DEBUG);
        log_capture::LogCapture logs;
        f->_running = true;
        f->_propagate_and_emit();
        QVERIFY(logs.has("Uydu konumları güncellendi: 1250 toplam (LEO:1000, MEO:150, GEO:80, HEO:20)"));
        QStringList classes;
        for (const auto& e : rec.payloads("data")) classes << e.section('|', 0, 0);
        QCOMPARE(classes, (QStringList{"leo", "meo", "geo", "heo"}));

        // Table order, the twelve keys and their digits.
        const Json leo = json_text::loads(rec.payloads("data")[0].section('|', 1).toStdString());
        QCOMPARE(leo.size(), std::size_t(1000));
        QCOMPARE(leo[0]["id"].get<long>(), 90001L);
        QCOMPARE(leo[999]["id"].get<long>(), 91000L);
        std::vector<std::string> keys;
        for (auto& [k, v] : leo[0].items()) keys.push_back(k);
        QCOMPARE(keys, (std::vector<std::string>{"id", "name", "lat", "lon", "alt", "speed", "orbit", "incl", "period",
                                                  "ecc", "intl", "takim"}));
        QVERIFY(leo[0]["id"].is_number_integer());
        for (const Json& s : leo) {
            QVERIFY(decimals_of(s["lat"]) <= 4 && decimals_of(s["lon"]) <= 4);
            QVERIFY(decimals_of(s["alt"]) <= 1 && decimals_of(s["incl"]) <= 1 && decimals_of(s["period"]) <= 1);
            QVERIFY(decimals_of(s["speed"]) <= 2 && decimals_of(s["ecc"]) <= 5);
            QVERIFY(s["alt"].get<double>() > 300 && s["alt"].get<double>() < 800);
            QCOMPARE(s["orbit"].get<std::string>(), std::string("LEO"));
        }
        // Raw UTF-8 names.
        QVERIFY(rec.payloads("data")[2].contains(QString::fromUtf8("TÜRKSAT 5A")));
        // The texts are those of the records written whole.
        json_text::Style raw;
        raw.ensure_ascii = false;
        PropagatorRecord odd = f->table()->records[0];
        odd.name = "Ö \"quoted\" \\ name";
        odd.intl_des = "";
        _prepare_record_text(odd);
        for (const auto& v : {std::array<double, 4>{39.12345, -179.99995, 550.05, 7.605},
                              std::array<double, 4>{-0.00001, 180.0, 0.0, 0.0}, std::array<double, 4>{1e-9, 2.5, 1e6, 12.0}})
            QCOMPARE(satellite_record_text(odd, v[0], v[1], v[2], v[3]),
                     json_text::dumps(SatelliteRecord(odd, v[0], v[1], v[2], v[3]), raw));

        // One thread and eight give the same texts.
        const QStringList eight = rec.payloads("data");
        rec.events.clear();
        f->set_worker_threads(1);
        f->_propagate_and_emit();
        QCOMPARE(rec.payloads("data"), eight);
    }

    void failing_satellites_are_left_out() {
        auto f = feed();
        // A decayed orbit (mean motion far beyond any real one) fails to propagate.
        f->_satellites = Json::array({omm(1, "GOOD", 15.2), omm(2, "DECAYED", 15.2, 0.0005, 51.6, "2020-01-01T00:00:00"),
                                      omm(3, "GEO", 1.0027, 0.0002, 0.1)});
        f->_satellites[1]["BSTAR"] = 0.5;
        f->_build_satrecs();
        f->_running = true;
        Recorder rec;
        rec.attach(*f);
        f->_propagate_and_emit();
        const QStringList data = rec.payloads("data");
        QCOMPARE(data.size(), 2);
        QVERIFY(data[0].startsWith("leo|"));
        QVERIFY(data[0].contains("GOOD") && !data[0].contains("DECAYED"));
        QVERIFY(data[1].startsWith("geo|"));
    }

    void orbit_path() {
        auto f = feed();
        f->_satellites = Json::array({omm(1, "LEO ÜNİ", 1440.0 / 92.7), omm(2, "GEO", 1.0027, 0.0002, 0.05),
                                      omm(3, "DEAD", 15.0)});
        f->_satellites[2]["ECCENTRICITY"] = 1.5;  // no point succeeds
        f->_build_satrecs();
        Recorder rec;
        rec.attach(*f);

        f->compute_orbit_path(999);
        QVERIFY(rec.events.isEmpty());

        f->compute_orbit_path(1);
        QCOMPARE(rec.events.size(), 1);
        const Json p = json_text::loads(rec.payloads("path")[0].toStdString());
        QVERIFY(rec.payloads("path")[0].contains(QString::fromUtf8("ÜNİ")));
        QCOMPARE(p["norad_id"].get<long>(), 1L);
        QCOMPARE(p["orbit_class"].get<std::string>(), std::string("LEO"));
        QCOMPARE(p["period_min"].get<double>(), 92.7);
        QCOMPARE(p["points"].size(), std::size_t(121));
        // The first point is the satellite at the request instant.
        const auto* r = f->table()->find(1);
        const auto start = julian_of_unix(kNow, true);
        const auto s0 = sgp4::propagate(r->satrec, start.jd, start.fr);
        const Geodetic g0 = _eci_to_geodetic(s0.r[0], s0.r[1], s0.r[2], _gmst_from_jd(start.jd, start.fr));
        QCOMPARE(p["points"][0]["lat"].get<double>(), values::round_half_even(g0.lat, 3));
        QCOMPARE(p["points"][0]["lon"].get<double>(), values::round_half_even(g0.lon, 3));
        // Point i is i/120 of the period later: 46.35 s apart.
        const auto s1 = sgp4::propagate(r->satrec, start.jd, start.fr + (92.7 / 120) / 1440.0);
        const Geodetic g1 = _eci_to_geodetic(s1.r[0], s1.r[1], s1.r[2],
                                             _gmst_from_jd(start.jd, start.fr + (92.7 / 120) / 1440.0));
        QCOMPARE(p["points"][1]["lat"].get<double>(), values::round_half_even(g1.lat, 3));
        // One period later the track has moved west by about the earth's turn.
        double west = p["points"][0]["lon"].get<double>() - p["points"][120]["lon"].get<double>();
        if (west < -180) west += 360;
        QVERIFY2(std::fabs(west - 92.7 * 0.2507) < 1.5, qPrintable(QString::number(west)));

        rec.events.clear();
        f->compute_orbit_path(2);
        const Json g = json_text::loads(rec.payloads("path")[0].toStdString());
        QCOMPARE(g["points"].size(), std::size_t(121));
        for (const Json& pt : g["points"])
            QVERIFY(std::fabs(pt["lon"].get<double>() - g["points"][0]["lon"].get<double>()) < 1.0);

        // The window's road: invoked by name, queued to the feed's thread.
        rec.events.clear();
        QVERIFY(QMetaObject::invokeMethod(f.get(), "compute_orbit_path", Qt::QueuedConnection, Q_ARG(int, 2)));
        QVERIFY(rec.events.isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(rec.payloads("path").size(), 1);

        rec.events.clear();
        f->compute_orbit_path(3);
        QCOMPARE(rec.events.size(), 1);
        QCOMPARE(json_text::loads(rec.payloads("path")[0].toStdString())["points"].size(), std::size_t(0));
    }

    // Over midnight the day fraction grows past 1 without a jump.
    void orbit_path_past_midnight() {
        auto f = feed();
        f->clock = [] { return kNow + 11.5 * 3600; };  // 23:30 UTC
        f->_satellites = Json::array({omm(1, "LEO", 1440.0 / 92.7)});
        f->_build_satrecs();
        Recorder rec;
        rec.attach(*f);
        f->compute_orbit_path(1);
        const Json pts = json_text::loads(rec.payloads("path")[0].toStdString())["points"];
        QCOMPARE(pts.size(), std::size_t(121));
        for (std::size_t i = 1; i < pts.size(); ++i) {
            const double dlat = std::fabs(pts[i]["lat"].get<double>() - pts[i - 1]["lat"].get<double>());
            QVERIFY2(dlat < 4.0, qPrintable(QString("step %1: %2").arg(i).arg(dlat)));
        }
    }

    // ---- the load chain over the cache ----

    void fresh_cache_start() {
        write_cache(3, kNow - 5.9 * 3600);
        auto f = feed();
        Recorder rec;
        rec.attach(*f);
        f->start_fetching();
        QStringList kinds;
        for (const auto& e : rec.events) kinds << e.section('|', 0, 0);
        QCOMPARE(kinds, (QStringList{"status", "status", "takim", "data", "status"}));
        QCOMPARE(rec.payloads("status"),
                 (QStringList{"Uydu verisi yükleniyor...", "Cache'ten 3 uydu yüklendi", "Uydu takibi aktif (3 uydu)"}));
        QVERIFY(f->_position_timer);
        QCOMPARE(f->_position_timer->interval(), 60000);
        QVERIFY(f->_position_timer->isActive());
        // The counts are one ASCII line.
        QVERIFY(rec.payloads("takim")[0].startsWith("{\"leo\": {\"diger\": 3}, \"meo\": {}"));

        f->stop_fetching();
        QCOMPARE(rec.payloads("status").last(), QString("Uydu takibi durduruldu"));
        QVERIFY(f->_position_timer);  // stopped on its own thread, by the queued call
        QCoreApplication::processEvents();
        QVERIFY(!f->_position_timer);
    }

    // A failing timer run is reported and the next tick tries again.
    void failing_tick_is_reported_and_retried() {
        write_cache(2, kNow - 3600);
        auto f = feed(6, 1);
        f->start_fetching();
        QVERIFY(f->_position_timer);
        Recorder rec;
        rec.attach(*f);
        f->clock = []() -> double { throw std::runtime_error("saat okunamadı"); };
        QTRY_VERIFY_WITH_TIMEOUT(!rec.payloads("error").isEmpty(), 3000);
        QCOMPARE(rec.payloads("error")[0], QString::fromUtf8("Uydu konum hatası: saat okunamadı"));
        QVERIFY(f->_position_timer && f->_position_timer->isActive());
        f->clock = [] { return kNow; };
        QTRY_VERIFY_WITH_TIMEOUT(!rec.payloads("data").isEmpty(), 3000);
        f->stop_fetching();
    }

    void cache_age_rules_data() {
        QTest::addColumn<double>("ttl");
        QTest::addColumn<double>("age");   // hours; NaN: no meta
        QTest::addColumn<QString>("status");
        QTest::newRow("exactly ttl is stale") << 6.0 << 6.0 << "Çevrimdışı: 6 saatlik cache'ten 2 uydu";
        QTest::newRow("future stamp is fresh") << 6.0 << -2.0 << "Cache'ten 2 uydu yüklendi";
        QTest::newRow("ttl 0: stale fallback") << 0.0 << 0.5 << "Çevrimdışı: 0 saatlik cache'ten 2 uydu";
        QTest::newRow("28.5 h shows 28") << 6.0 << 28.5 << "Çevrimdışı: 28 saatlik cache'ten 2 uydu";
        QTest::newRow("29.5 h shows 30") << 6.0 << 29.5 << "Çevrimdışı: 30 saatlik cache'ten 2 uydu";
    }
    void cache_age_rules() {
        QFETCH(double, ttl);
        QFETCH(double, age);
        QFETCH(QString, status);
        write_cache(2, kNow - age * 3600);
        auto f = feed(ttl);
        Recorder rec;
        rec.attach(*f);
        f->start_fetching();
        QCOMPARE(rec.payloads("status").value(1), status);
        QVERIFY(rec.payloads("error").isEmpty());
    }

    // No saved time (no meta, member missing or 0, meta no object or not
    // UTF-8 JSON): the file's own time gives the age.
    void meta_without_time() {
        for (const QByteArray& m : {QByteArray(), QByteArray("{}"), QByteArray("{\"active\": 0}"),
                                    QByteArray("[1, 2]"), QByteArray("{\"active\": \xff}")}) {
            write_cache(2, std::nullopt);
            if (!m.isNull()) write(meta(), m);
            auto f = feed();
            f->clock = [] { return static_cast<double>(QDateTime::currentSecsSinceEpoch()); };
            Recorder rec;
            rec.attach(*f);
            f->start_fetching();
            QCOMPARE(rec.payloads("status").value(1), QString("Cache'ten 2 uydu yüklendi"));
        }
    }

    void unusable_caches() {
        for (const QByteArray& body : {QByteArray("[]"), QByteArray("{\"a\": 1}"), QByteArray("[{\"N\": \"\xff\"}]"),
                                       QByteArray("[{")}) {
            write(cache(), body);
            write(meta(), QByteArray::fromStdString(json_text::dumps(Json{{"active", kNow}})));
            auto f = feed();
            const auto r = f->_read_cache(cache().toStdString(), meta().toStdString());
            QVERIFY(!r.list && !r.age_hours);
            Recorder rec;
            rec.attach(*f);
            f->start_fetching();
            QCOMPARE(rec.payloads("status"), QStringList{"Uydu verisi yükleniyor..."});
            QCOMPARE(rec.payloads("error"),
                     QStringList{QString::fromUtf8("TLE yükleme hatası: TLE alınamadı — sunucu adresi tanımlı değil")});
            QVERIFY(!f->_position_timer);
        }
    }

    void offline_thirty_hours_nine_thousand() {
        Json list = Json::array();
        for (int i = 0; i < 9000; ++i) list.push_back(omm(1 + i, "S", 15.0 + (i % 50) * 0.01));
        write(cache(), QByteArray::fromStdString(json_text::dumps(list)));
        write(meta(), QByteArray::fromStdString(json_text::dumps(Json{{"active", kNow - 30 * 3600}, {"other", 5}})));
        auto f = feed();
        Recorder rec;
        rec.attach(*f);
        f->start_fetching();
        QCOMPARE(rec.payloads("status").value(1), QString::fromUtf8("Çevrimdışı: 30 saatlik cache'ten 9000 uydu"));
        QCOMPARE(rec.payloads("status").value(2), QString("Uydu takibi aktif (9000 uydu)"));
        QCOMPARE(f->table()->size(), std::size_t(9000));
    }

    // A stop during the load: nothing after the stop's status, no timer.
    void stop_during_load() {
        write_cache(2, kNow - 3600);
        auto f = feed();
        Recorder rec;
        rec.attach(*f);
        QObject::connect(f.get(), &OrbitFeed::status_changed, f.get(), [&](const QString& t) {
            if (t.startsWith("Cache'ten")) f->stop_fetching();
        });
        f->start_fetching();
        QCOMPARE(rec.payloads("status"),
                 (QStringList{"Uydu verisi yükleniyor...", "Cache'ten 2 uydu yüklendi", "Uydu takibi durduruldu"}));
        QCOMPARE(rec.events.size(), 3);
        QVERIFY(!f->_position_timer);
    }

    // A stop that lands before the queued start: the start then does nothing.
    void stop_before_start() {
        write_cache(2, kNow - 3600);
        auto f = feed();
        Recorder rec;
        rec.attach(*f);
        f->stop_fetching();
        QCoreApplication::processEvents();
        f->start_fetching();
        QCOMPARE(rec.payloads("status"), QStringList{"Uydu takibi durduruldu"});
        QCOMPARE(rec.events.size(), 1);
        QVERIFY(!f->_running);
        QVERIFY(!f->_position_timer);
        // Only that one start is dropped: the next one runs.
        f->start_fetching();
        QVERIFY(rec.payloads("status").contains("Uydu verisi yükleniyor..."));
        QVERIFY(f->_running);
        f->stop_fetching();
        QCoreApplication::processEvents();
    }

    void cache_files_written() {
        auto f = feed();
        write(meta(), "{\"other\": 1.5, \"\xc3\xbc\": 2}");
        f->_save_cache(cache().toStdString(), meta().toStdString(), "[{\"OBJECT_NAME\": \"Ü\"}]\n");
        QFile c(cache());
        QVERIFY(c.open(QIODevice::ReadOnly));
        QCOMPARE(c.readAll(), QByteArray("[{\"OBJECT_NAME\": \"Ü\"}]\n"));
        QVERIFY(!QFile::exists(cache() + ".tmp"));
        QFile m(meta());
        QVERIFY(m.open(QIODevice::ReadOnly));
        QCOMPARE(m.readAll(), QByteArray("{\"other\": 1.5, \"\\u00fc\": 2, \"active\": 1798718400.0}"));
    }

    // A meta file cut short by the file size limit is reported, not passed over.
    void meta_write_failure_is_reported() {
        auto f = feed();
        write(meta(), QByteArray("{\"pad\": \"") + QByteArray(8000, 'x') + "\"}");
        struct rlimit old {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto old_sig = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = old;
        lim.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &lim), 0);
        std::string what;
        try {
            f->_save_cache(cache().toStdString(), meta().toStdString(), "[{\"OBJECT_NAME\": \"A\"}]");
        } catch (const std::exception& e) {
            what = e.what();
        }
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_sig);
        QVERIFY2(what.rfind("cache_meta yazılamadı: ", 0) == 0, what.c_str());
        QFile c(cache());
        QVERIFY(c.open(QIODevice::ReadOnly));
        QCOMPARE(c.readAll(), QByteArray("[{\"OBJECT_NAME\": \"A\"}]"));
    }

    void parse_body() {
        QCOMPARE(OrbitFeed::_parse_tle_body("[{\"a\": 1}]").size(), std::size_t(1));
        try {
            OrbitFeed::_parse_tle_body("{}");
            QFAIL("no error");
        } catch (const std::exception& e) {
            QCOMPARE(std::string(e.what()), std::string("yanıt JSON listesi değil"));
        }
        try {
            OrbitFeed::_parse_tle_body("[]");
            QFAIL("no error");
        } catch (const std::exception& e) {
            QCOMPARE(std::string(e.what()), std::string("boş liste döndü (kaynakta veri yok)"));
        }
        QVERIFY_THROWS_EXCEPTION(std::exception, OrbitFeed::_parse_tle_body("[1,"));
    }

    void constructor_rules() {
        log_capture::LogCapture logs;
        OrbitFeed f(dir_.path().toStdString() + "/deep/er", 6, 0);
        QCOMPARE(f.update_interval_sec, 1);
        QVERIFY(logs.has("1 sn kullanılıyor"));
        QVERIFY(QDir(dir_.path() + "/deep/er").exists());
        OrbitFeed g(dir_.path().toStdString());
        QCOMPARE(g.cache_ttl_hours, 6.0);
        QCOMPARE(g.update_interval_sec, 60);
        config::unset("SATELLITE_CACHE_TTL_HOURS");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, OrbitFeed(dir_.path().toStdString()));
        write(dir_.path() + "/plainfile", "x");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, OrbitFeed(dir_.path().toStdString() + "/plainfile/sub", 6, 60));
    }
};

QTEST_GUILESS_MAIN(TestOrbitFeed)
#include "test_orbit_feed.moc"
