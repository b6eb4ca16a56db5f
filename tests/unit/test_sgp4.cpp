// The propagator against the standard verification set, by minutes and by
// Julian date, and the properties the feed relies on (pure, any order).
#include "support/sgp4_cases.h"
#include "utils/sgp4.h"

#include <QtTest>

#include <cmath>

namespace {

double dist(const sgp4::Vec3& a, const sgp4::Vec3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

}  // namespace

class TestSgp4 : public QObject {
    Q_OBJECT

    std::vector<sgp4_cases::Case> cases_;

private Q_SLOTS:
    void initTestCase() {
        cases_ = sgp4_cases::load();
        if (cases_.empty()) QFAIL("verification files missing: scripts/setup installs python3-sgp4");
        QCOMPARE(cases_.size(), std::size_t(33));
    }

    void verification_set_by_minutes() {
        std::vector<int> early_codes;
        for (const auto& k : cases_) {
            const sgp4::Satrec rec = sgp4_cases::init_record(k);
            const std::vector<double> plan = sgp4_cases::schedule(k);
            QVERIFY2(k.expected.size() <= plan.size(), qPrintable(QString::number(k.satnum)));
            std::size_t first = 0;
            if (sgp4::propagate_minutes(rec, 0.0).error != 0) {
                // The reference program prints the epoch line without looking at
                // the code: for a set that fails at epoch it repeats the previous
                // case's last state, which is no state of this satellite.
                QVERIFY(&k != &cases_.front());
                const auto& before = (&k - 1)->expected.back();
                QCOMPARE(k.expected.front().r, before.r);
                first = 1;
            }
            for (std::size_t i = first; i < k.expected.size(); ++i) {
                const auto& e = k.expected[i];
                QVERIFY2(std::fabs(e.tsince - plan[i]) < 1e-6, qPrintable(QString::number(k.satnum)));
                const sgp4::Result res = sgp4::propagate_minutes(rec, e.tsince);
                const QString where = QString("%1 at %2 min").arg(k.satnum).arg(e.tsince);
                QVERIFY2(res.error == 0, qPrintable(where + QString(" code %1").arg(res.error)));
                QVERIFY2(dist(res.r, e.r) < 1e-3, qPrintable(where + QString(" off by %1 km").arg(dist(res.r, e.r))));
                QVERIFY2(dist(res.v, e.v) < 1e-6, qPrintable(where + QString(" off by %1 km/s").arg(dist(res.v, e.v))));
            }
            if (k.expected.size() < plan.size()) {
                const sgp4::Result res = sgp4::propagate_minutes(rec, plan[k.expected.size()]);
                early_codes.push_back(res.error);
            }
        }
        QCOMPARE(early_codes, (std::vector<int>{1, 1, 6, 6, 4, 3, 6}));
    }

    // The same instants as Julian date pairs, with the day split where a
    // caller would split it: at 0 h of the epoch's day.
    void verification_set_by_julian_date() {
        for (const auto& k : cases_) {
            const sgp4::Satrec rec = sgp4_cases::init_record(k);
            const double day = std::floor(rec.epoch);
            const double jd = sgp4::JD_1949_12_31 + day;
            if (sgp4::propagate_minutes(rec, 0.0).error != 0) continue;
            for (const auto& e : k.expected) {
                const double fr = (rec.epoch - day) + e.tsince / 1440.0;
                const sgp4::Result res = sgp4::propagate(rec, jd, fr);
                const QString where = QString("%1 at %2 min").arg(k.satnum).arg(e.tsince);
                QVERIFY2(res.error == 0, qPrintable(where));
                QVERIFY2(dist(res.r, e.r) < 1e-3, qPrintable(where + QString(" off by %1 km").arg(dist(res.r, e.r))));
                QVERIFY2(dist(res.v, e.v) < 1e-6, qPrintable(where));
            }
        }
    }

    // Deep-space resonance is integrated from epoch every time: the answer
    // does not depend on what was propagated before.
    void propagation_is_pure() {
        for (const auto& k : cases_) {
            const sgp4::Satrec rec = sgp4_cases::init_record(k);
            if (rec.irez == 0) continue;
            const auto a = sgp4::propagate_minutes(rec, 2880.0);
            sgp4::propagate_minutes(rec, -1440.0);
            sgp4::propagate_minutes(rec, 10000.0);
            const auto b = sgp4::propagate_minutes(rec, 2880.0);
            QCOMPARE(a.error, b.error);
            QCOMPARE(a.r, b.r);
            QCOMPARE(a.v, b.v);
        }
    }

    // A fraction past 1 and the same instant with the day carried give the same state.
    void julian_pair_only_the_sum_matters() {
        const sgp4::Satrec rec = sgp4_cases::init_record(cases_.front());
        const double jd = sgp4::JD_1949_12_31 + std::floor(rec.epoch);
        const auto a = sgp4::propagate(rec, jd, 1.75);
        const auto b = sgp4::propagate(rec, jd + 1.0, 0.75);
        QVERIFY(dist(a.r, b.r) < 1e-9);
    }

    void jday_data() {
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("mo");
        QTest::addColumn<int>("d");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("mi");
        QTest::addColumn<double>("s");
        QTest::addColumn<double>("jd");
        QTest::addColumn<double>("fr");
        QTest::newRow("J2000 noon") << 2000 << 1 << 1 << 12 << 0 << 0.0 << 2451544.5 << 0.5;
        QTest::newRow("origin of epochs") << 1949 << 12 << 31 << 0 << 0 << 0.0 << 2433281.5 << 0.0;
        QTest::newRow("leap day") << 2024 << 2 << 29 << 6 << 0 << 0.0 << 2460369.5 << 0.25;
        QTest::newRow("fractional second") << 2024 << 1 << 15 << 12 << 34 << 56.789012 << 2460324.5
                                           << (12 * 3600 + 34 * 60 + 56.789012) / 86400.0;
    }
    void jday() {
        QFETCH(int, y);
        QFETCH(int, mo);
        QFETCH(int, d);
        QFETCH(int, h);
        QFETCH(int, mi);
        QFETCH(double, s);
        QFETCH(double, jd);
        QFETCH(double, fr);
        const auto j = sgp4::jday(y, mo, d, h, mi, s);
        QCOMPARE(j.jd, jd);
        QVERIFY(std::fabs(j.fr - fr) < 1e-15);
    }

    void bad_mode_is_refused() {
        sgp4::Satrec rec;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 sgp4::sgp4init(sgp4::GravConst::wgs72, 'x', 1, 27000.0, 0, 0, 0, 0.001, 0, 0.9, 0,
                                                0.06, 0, rec));
    }
};

QTEST_APPLESS_MAIN(TestSgp4)
#include "test_sgp4.moc"
