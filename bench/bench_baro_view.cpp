// Redrawing the QNH window from the altimeter state: it runs after every
// refresh while the window is visible, so it has to stay well under a frame
// budget for a national table.

#include "views/baro_setting_view.h"

#include "config.h"

#include "bench/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>

namespace {

// n aerodromes, four in five with a TA, every other one with a QNH (some stale).
irtifa::AltimetreDurumu state(int n) {
    irtifa::AltimetreDurumu d;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < n; ++i) {
        const std::string code = "L" + QString::number(i).rightJustified(3, '0').toStdString();
        const Json ta = i % 5 == 4 ? Json() : Json(5000.0 + 1000.0 * (i % 3));
        d.meydanlar.push_back(Json{{"icao", code}, {"ad", "Meydan " + code}, {"lat", 36.0 + i * 0.005},
                                   {"lon", 26.0 + i * 0.01}, {"rakim_ft", 100.0}, {"ta_ft", ta}});
        if (i % 2 == 0)
            d.qnh[code] = Json{{"hpa", 1000.0 + i % 25},
                               {"zaman", now.addSecs(-600LL * (i % 40)).toString("yyyy-MM-ddTHH:mm:ssZ").toStdString()},
                               {"kullanici", "ayse"}};
    }
    return d;
}

void redraw(benchmark::State& st) {
    config::set("QNH_ESKIME_SAAT", 3);
    const auto d = state(int(st.range(0)));
    baro_setting_view::QnhSahibi owner;
    owner.duzenleyebilir = [] { return true; };
    baro_setting_view::QnhPenceresi win(nullptr, owner);
    win.durumu_goster(d);
    for (auto _ : st) {
        win.durumu_goster(d);
        // What the event loop does after a redraw: polish the new boxes, delete the old.
        QCoreApplication::sendPostedEvents();
    }
}

}  // namespace

BENCHMARK(redraw)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return qt_bench::run(argc, argv); }
