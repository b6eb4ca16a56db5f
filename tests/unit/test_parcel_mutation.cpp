// 10,000 seeded mutants of the fixture packages through the reader and the
// check: each ends in a result that keeps the check's promises, or in one of
// the two error kinds; nothing else escapes (ASan and UBSan in the sanitizer run).
#include "support/parcel_invariants.h"
#include "utils/parcel_format.h"

#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include <limits>
#include <random>

using namespace parcel_format;

// The slot owns all state: the helpers below are free functions that draw from the one generator
// passed to them by reference, so an extra draw in one of them changes every later mutant.
class TestParcelMutation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void mutants_end_in_a_result_or_a_known_error();
};

namespace {

std::string fixture(const char* name) {
    QFile f(QStringLiteral(TARVISK_SOURCE_ROOT "/tests/data/parcel/") + QString::fromUtf8(name));
    // qFatal ends the whole run, since without its seed package no mutant can be built.
    if (!f.open(QIODevice::ReadOnly)) qFatal("no fixture %s", name);
    return f.readAll().toStdString();
}

// Pieces the byte mutations put in: what a hostile or broken file holds.
const std::vector<std::string>& pieces() {
    // Built on first use and kept. Some numbers are out of range on purpose: 1e400 is past the
    // largest double, about 1.8e308, and 18446744073709551616 is one more than an unsigned 64-bit
    // integer holds.
    static const std::vector<std::string> p = {
        "\xEF\xBB\xBF", "NaN", "Infinity", "-Infinity", "1e400", "-1e400", "1" + std::string(400, '0'),
        "18446744073709551616", std::string(600, '['), std::string(600, '{'), "\"name\": 1, \"name\": ",
        "\"parcel_format\": {\"anahtar\": \"k\"}, ", "\"lat\": NaN, ", "\xC0\xAF", "\xED\xA0\x80", "\xFF", "\xE2\x82",
        "\\ud800", "\\u0000", ",", ":", "{}", "[]", "null", "true", "\"\"", "\"", "\\", "0.0", "-0", "5001",
        "\"tur\": \"kirvo_parcel_format\", \"surum\": 1, ",
    };
    return p;
}

// A value to put in place of a field: the kinds and limits the check must survive.
Json odd_value(std::mt19937& rng) {
    switch (rng() % 14) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return std::numeric_limits<double>::infinity();
    case 2: return -std::numeric_limits<double>::max();
    case 3: return nullptr;
    case 4: return true;
    case 5: return "";
    // Remainders 1 and 2 give three blanks, remainder 0 gives 200000, so about a third of these
    // strings are huge.
    case 6: return std::string(std::size_t(rng() % 3 ? 3 : 200000), ' ');
    case 7: return Json::array({1, "a", nullptr});
    case 8: return Json::object({{"anahtar", "k"}, {"paket", 3}});
    case 9: return std::numeric_limits<std::uint64_t>::max();
    case 10: return std::numeric_limits<std::int64_t>::min();
    case 11: return "26";
    case 12: return 90.0;
    // The cast comes before the subtraction, so a draw of 0 gives -1 instead of wrapping round;
    // the range is -1 to 5.
    default: return int(rng() % 7) - 1;
    }
}

// Walks down a random path and changes one spot in place. A non-empty array above depth 4 is
// entered with odds 3/4, gets a repeated element with 1/12 and is replaced whole with 1/6. The
// root can be replaced too, which leaves a package that is no object.
void mutate_value(Json& v, std::mt19937& rng, int depth = 0) {
    // The empty test also protects the remainder by v.size() below from a division by zero.
    if (depth < 4 && (v.is_object() || v.is_array()) && !v.empty() && rng() % 4) {
        const std::size_t n = rng() % v.size();
        auto it = v.begin();
        std::advance(it, std::ptrdiff_t(n));
        if (v.is_object() && rng() % 8 == 0) {
            v.erase(it);  // a field or a record goes missing
            return;
        }
        mutate_value(*it, rng, depth + 1);
        return;
    }
    if (v.is_array() && rng() % 3 == 0 && !v.empty()) {
        v.push_back(v[rng() % v.size()]);  // a repeat
        return;
    }
    v = odd_value(rng);
}

void mutate_bytes(std::string& m, std::mt19937& rng) {
    // Gives 0 to n - 1, and 0 when n is 0. Insert positions pass size + 1 so that the end counts
    // as a place: 5 bytes give 0 to 5.
    auto pick = [&](std::size_t n) { return std::size_t(rng() % std::max<std::size_t>(n, 1)); };
    const int edits = 1 + int(rng() % 3);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 6) {
        case 0:
            if (!m.empty()) m[pick(m.size())] ^= char(1u << (rng() % 8));
            break;
        // May cut the text to nothing, which is why the edits that touch an existing byte check
        // for empty first.
        case 1: m.resize(pick(m.size() + 1)); break;
        case 2: m.insert(pick(m.size() + 1), pieces()[pick(pieces().size())]); break;
        case 3:
            // The literal has 13 characters, so the remainder never reaches its closing zero byte.
            if (!m.empty()) m[pick(m.size())] = "[]{},:\"0.-eN\\"[rng() % 13];
            break;
        case 4: m.insert(0, "\xEF\xBB\xBF"); break;
        case 5:
            // Takes out 1 to 8 bytes; erase stops at the end of the string if fewer are left.
            if (!m.empty()) m.erase(pick(m.size()), 1 + pick(8));
            break;
        }
    }
}

}  // namespace

void TestParcelMutation::mutants_end_in_a_result_or_a_known_error() {
    const std::vector<std::string> seeds = {fixture("tam.json"), fixture("kusurlu.json")};
    std::vector<Json> parsed;
    // Outside the try below, so both seeds must parse; a failure here is not counted as a read
    // error.
    for (const auto& s : seeds) parsed.push_back(paket_metnini_coz(s));
    const MetinKumesi categories{"app6_hq", "app6_port", "c"};
    QTemporaryDir dir;

    // The fixed seed repeats the same draws on each run, so the mutant number in a failure message
    // is enough to find the case again.
    std::mt19937 rng(20270101);
    int results = 0, read_errors = 0, format_errors = 0, with_records = 0;
    for (int n = 0; n < 10000; ++n) {
        std::string m;
        if (n % 2) {
            m = seeds[rng() % seeds.size()];
            mutate_bytes(m, rng);
        } else {
            // A copy, so the changes do not pile up in the seed from one round to the next.
            Json v = parsed[rng() % parsed.size()];
            for (int k = 1 + int(rng() % 4); k > 0; --k) mutate_value(v, rng);
            json_text::Style style;
            style.ensure_ascii = rng() % 2 == 0;
            m = json_text::dumps(v, style);
        }
        try {
            Json paket;
            // Every fiftieth mutant, 200 in all, goes through a real file. As 50 is even, these
            // all come from the value branch.
            if (n % 50 == 0) {
                const QString path = dir.filePath(QString("m%1.json").arg(n));
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(m.data(), qint64(m.size()));
                f.close();
                paket = paketi_oku(path);
            } else {
                paket = paket_metnini_coz(m);
            }
            const auto sonuc = paketi_dogrula(paket, rng() % 2 ? &categories : nullptr);
            const std::string fault = parcel_invariants::broken(paket, sonuc);
            if (!fault.empty()) QFAIL(qPrintable(QString("mutant %1: %2").arg(n).arg(fault.c_str())));
            ++results;
            // Counts non-empty lists, not results, so one result can add more than one.
            for (const auto& [k, list] : sonuc.first.items()) with_records += list.empty() ? 0 : 1;
        } catch (const OkumaHatasi&) {
            ++read_errors;
        } catch (const BicimHatasi&) {
            ++format_errors;
        } catch (const std::exception& e) {
            // Handlers are tried in order, so this general one has to stay behind the two known
            // kinds.
            QFAIL(qPrintable(QString("mutant %1 escaped with: %2").arg(n).arg(e.what())));
        }
    }
    // Printed before the limits are checked, so the counts show even when a limit fails. The three
    // endings add up to 10000 here.
    qInfo("%d results (%d lists with records), %d read errors, %d format errors", results, with_records, read_errors,
          format_errors);
    // The mutants reach every ending, and the record check itself.
    QVERIFY2(results > 1000 && read_errors > 1000 && format_errors > 100 && with_records > 1000,
             qPrintable(QString("%1 results, %2 read errors, %3 format errors").arg(results).arg(read_errors).arg(format_errors)));
}

QTEST_GUILESS_MAIN(TestParcelMutation)
#include "test_parcel_mutation.moc"
