// The whole check of a full data package: 3 lists of 5,000 records (about
// 8 MB) read from a file and checked record by record; and the look-up of the
// package keys a project list of 20,000 records holds. Aim: the check under 1 s.

#include "utils/parcel_format.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <memory>
#include <string>

namespace {

// Linux gives ru_maxrss in KiB, so 204800 becomes 200. It is the highest mark of the whole process
// and never falls, so building the package counts in it as well as the check.
double peak_rss_mb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

// The prefix goes into the key, which keeps the three lists apart: R7, H7 and Y7. Record 7 stands
// at 36.07, 26.07 with teshis "03"; every third one, from 0 on, gets "06" instead, which differs
// from the package's varsayilan_teshis.
Json common(int i, const char* prefix) {
    // Long notes and Turkish names, as a real package carries them.
    return Json{{"name", std::string(prefix) + " Şehir Savunma Noktası " + std::to_string(i)},
                {"lat", 36.0 + (i % 600) * 0.01},
                {"lon", 26.0 + (i % 1800) * 0.01},
                {"alt", 100.5 + i % 900},
                {"note", std::string(300, 'n')},
                {"teshis", i % 3 ? "03" : "06"},
                {"grup", Json::array({"Ege", "Bölge " + std::to_string(i % 20)})},
                {"_meta", Json{{"client_id", "c" + std::to_string(i)}}},
                {"parcel_format", Json{{"anahtar", std::string(prefix) + std::to_string(i)}}}};
}

Json full_package() {
    Json p = Json{{"tur", "kirvo_parcel_format"}, {"surum", 1}, {"paket", "ege"}, {"varsayilan_teshis", "03"}};
    Json radars = Json::array(), hss = Json::array(), places = Json::array();
    for (int i = 0; i < 5000; ++i) {
        Json r = common(i, "R");
        r["range"] = 150.0 + i % 200;
        r["freq_ghz"] = 3.1;
        radars.push_back(std::move(r));
        Json h = common(i, "H");
        h.update(Json{{"max_range_km", 40}, {"min_alt_m", 50}, {"max_alt_m", 20000}, {"hit_probability", 0.85},
                      {"reaction_time_s", 6}});
        hss.push_back(std::move(h));
        Json y = common(i, "Y");
        // Each place links to the next and the last, y4999, back to y0, so the targets are all in
        // the package. The category has to match the set given in BM_ReadAndCheck.
        y.update(Json{{"id", "y" + std::to_string(i)},
                      {"category", "app6_hq"},
                      {"links", Json::array({Json{{"target_id", "y" + std::to_string((i + 1) % 5000)}}})},
                      {"files", Json::array({Json{{"name", "plan.pdf"}, {"type", "document"},
                                                  {"server_id", "0123456789abcdef"}, {"size", 1000}}})}});
        places.push_back(std::move(y));
    }
    p["radars"] = std::move(radars);
    p["defense_systems"] = std::move(hss);
    p["places"] = std::move(places);
    return p;
}

// dir owns the folder on disk and removes it when destroyed, so path is good as long as this
// object lives.
struct PackageFile {
    QTemporaryDir dir;
    QString path;
    std::size_t bytes = 0;
};

PackageFile& package_file() {
    static std::unique_ptr<PackageFile> f;
    if (!f) {
        f = std::make_unique<PackageFile>();
        f->path = f->dir.filePath("ege.json");
        json_text::Style style;
        // Turkish letters go out as UTF-8, so Ş takes two bytes instead of a six-character escape.
        style.ensure_ascii = false;
        const std::string text = json_text::dumps(full_package(), style);
        // out is local to this block: its destructor flushes and closes the file before the caller
        // opens path to read.
        QFile out(f->path);
        if (!out.open(QIODevice::WriteOnly)) std::abort();
        out.write(text.data(), qint64(text.size()));
        f->bytes = text.size();
    }
    return *f;
}

void BM_ReadAndCheck(benchmark::State& state) {
    PackageFile& f = package_file();
    const parcel_format::MetinKumesi categories{"app6_hq"};
    std::size_t accepted = 0;
    for (auto _ : state) {
        const Json paket = parcel_format::paketi_oku(f.path);
        auto sonuc = parcel_format::paketi_dogrula(paket, &categories);
        // Reaches 15,000 when every record passes; a lower counter shows that the time was
        // measured on a check which dropped records.
        accepted = sonuc.first["radars"].size() + sonuc.first["defense_systems"].size() + sonuc.first["places"].size();
        benchmark::DoNotOptimize(sonuc);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.bytes));
    state.counters["file_mb"] = double(f.bytes) / (1024.0 * 1024.0);
    state.counters["accepted"] = double(accepted);
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_ReadAndCheck)->Unit(benchmark::kMillisecond);

// The records fall into four packages of 5,000, p0 to p3, and no anahtar occurs twice.
void BM_ExistingKeys(benchmark::State& state) {
    Json records = Json::array();
    for (int i = 0; i < 20000; ++i)
        records.push_back(Json{{"name", "R" + std::to_string(i)},
                               {"parcel_format", Json{{"paket", "p" + std::to_string(i % 4)},
                                                      {"anahtar", "kayit-" + std::to_string(i)}}}});
    for (auto _ : state) benchmark::DoNotOptimize(parcel_format::mevcut_anahtarlar(records));
}
BENCHMARK(BM_ExistingKeys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
