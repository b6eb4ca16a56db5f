// Coverage runs: the user's command becomes one queued job over the chosen
// radars; each radar's result is kept (bounded), drawn with one colour per
// target altitude and pushed; after the last one the coverages are merged.

#include "managers/study_control.h"

#include "server/account_control.h"
#include "utils/shown_text.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/range_budget.h"
#include "utils/values.h"
#include "views/editor_dialogs.h"
#include "window/desk_shell.h"

#include "views/holdings_tree.h"

#include <QDialog>
#include <QProgressBar>
#include <QStringList>

#include <algorithm>
#include <map>
#include <cmath>
#include <stdexcept>

namespace {

logging::Logger& log() { return applog::logger(); }

constexpr std::size_t COVERAGE_CAP = 1000;
const char* const ALTITUDE_COLOURS[] = {"#2ecc71", "#3498db", "#9b59b6", "#f1c40f", "#e67e22", "#e74c3c"};

}  // namespace

std::optional<Json> StudyControlMixin::_kapsama_istegi(const Json& ticked) {
    MainWindow& w = win();
    if (_kapsama_diyalogu) return _kapsama_diyalogu(w.radars, ticked);
    editor_dialogs::CoverageDialog dlg(&w, &w.radars, ticked);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    const std::optional<editor_dialogs::CoverageRequest> req = dlg.get_data();
    if (!req) return std::nullopt;
    return req->to_json();
}

void StudyControlMixin::start_coverage_analysis() {
    guard::run("Kapsama analizi başlatılamadı: ", [&] {
        if (_performans_kutusu_soyledi()) return;
        MainWindow& w = win();
        if (!account_control::account_control().has_permission("run_analysis")) {
            _analiz_mesaji("warning", "Yetki Hatası", "Kapsama analizi yapma yetkiniz bulunmuyor.");
            return;
        }
        if (!w.radars.is_array() || w.radars.empty()) {
            _analiz_mesaji("warning", "Kapsama", "Radar ekleyin.");
            return;
        }
        if (w.is_analysis_running) {
            _analiz_mesaji("warning", "Analiz",
                           "Şu anda bir analiz işlemi devam ediyor. Lütfen bitmesini bekleyin veya durdurun.");
            return;
        }
        Json ticked = Json::array();
        if (w.lst_rad) {
            const int rows = w.lst_rad->count();
            for (int i = 0; i < rows; ++i) {
                VarlikOgesi* item = w.lst_rad->item(i);
                if (item && item->checkState() == Qt::Checked && std::size_t(i) < w.radars.size())
                    ticked.push_back(w.radars[std::size_t(i)]);
            }
        }
        const std::optional<Json> request = _kapsama_istegi(ticked);
        if (!request || request->is_null() || request->empty()) return;

        Json queue = Json::array();
        if (!ticked.empty())
            queue = ticked;
        else if (const Json& r = values::member(*request, "radar"); r.is_object())
            queue.push_back(r);
        if (queue.empty()) {
            // Nothing to run: the earlier coverages stay.
            _analiz_mesaji("warning", "Kapsama", "Kapsama için radar seçilmedi; önceki kapsama sonuçları korundu.");
            return;
        }

        // Cleared only now that the new job is certain to be queued; the earlier
        // results leave the server too, or the next load brings them back, with
        // those of the radars run again that only the server still holds.
        w.cov_queue = queue;
        Json earlier = std::move(w.coverage_results);
        w.coverage_results = Json::array();
        for (Json& c : _radarlarin_sunucudaki_kapsamalari(queue)) earlier.push_back(std::move(c));
        w.page().clear_coverage();
        if (!_kapsama_birakilanlari_geri_cek(earlier, w.coverage_results))
            _sunucuda_kalanlari_bildir({"earlier coverages"});
        cov_params = *request;
        cov_total = static_cast<int>(queue.size());
        cov_done = 0;
        cov_refused.clear();
        _isi_kuyruga_ver("coverage", Json{{"queue", w.cov_queue}, {"params", cov_params}, {"total", cov_total}});
    });
}

Json StudyControlMixin::_kapsama_renkleri(const Json& result) {
    const Json& coverage = values::member(result, "coverage");
    std::vector<std::pair<double, std::string>> keys;
    if (coverage.is_object())
        for (const auto& [key, value] : coverage.items()) {
            (void)value;
            const auto d = values::to_double(std::string_view(key));
            if (!d || std::isnan(*d)) {
                // One unreadable altitude gets no colour; the others still do.
                log().warning("Kapsama irtifa anahtarı sayı değil, renk verilmedi: " + key);
                continue;
            }
            keys.emplace_back(*d, key);
        }
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json colours = Json::object();
    for (std::size_t i = 0; i < keys.size(); ++i) colours[keys[i].second] = ALTITUDE_COLOURS[i % 6];
    return colours;
}

void StudyControlMixin::on_single_coverage_finished(const Json& result) {
    MainWindow& w = win();
    bool kept = false;
    QString why;
    guard::run("Kapsama sonucu işlenemedi: ", [&] {
        if (!w.coverage_results.is_array()) w.coverage_results = Json::array();
        if (w.coverage_results.size() >= COVERAGE_CAP) {
            // Half the cap goes at once, here and on the server.
            Json kept = Json::array(), dropped = Json::array();
            for (std::size_t i = 0; i < w.coverage_results.size(); ++i)
                (i < COVERAGE_CAP / 2 ? dropped : kept).push_back(std::move(w.coverage_results[i]));
            w.coverage_results = std::move(kept);
            if (!_kapsama_birakilanlari_geri_cek(dropped, w.coverage_results))
                _sunucuda_kalanlari_bildir({"the oldest coverages"});
        }
        // Kept with the _meta of its server entity, so a deletion finds it again,
        // also after the project was saved and opened.
        Json entity = result;
        w._attach_meta(entity, "coverage");
        w.coverage_results.push_back(entity);
        kept = true;

        const Json colours = _kapsama_renkleri(result);
        w.page().visualize_coverage(result, colours);

        w._sync_push_entity("coverage", entity);
    }, nullptr, [&](const std::string& what) { why = QString::fromStdString(what); });
    if (!kept) {
        // Delivered but not kept: it ends its place in the job, and is not counted as stored.
        guard::run("Kapsama sonucu işlenemedi: ", [&] {
            _kapsama_sonucsuz(_radar_adi(result), "sonuç saklanamadı: " + why);
        });
        return;
    }
    // Every delivered result counts, so the job reaches its merge and completion text.
    guard::run("Kapsama sonucu işlenemedi: ", [&] {
        ++cov_done;
        if (cov_total > 0 && w.progress) {
            w.progress->setFormat("Kapsama Analizi (%p%) - " + QString::number(cov_done) + "/" +
                                  QString::number(cov_total));
            w.progress->setValue(static_cast<int>(double(cov_done) / double(cov_total) * 100.0));
        }
        if (cov_done >= cov_total) on_all_coverages_finished();
    });
}

void StudyControlMixin::_kapsamalari_yeniden_ciz() {
    MainWindow& w = win();
    w.page().clear_coverage();
    if (!w.coverage_results.is_array()) return;
    for (const Json& r : w.coverage_results) w.page().visualize_coverage(r, _kapsama_renkleri(r));
    if (w.coverage_results.size() > 1)
        guard::run("Kapsama birleştirme hatası: ", [&] { w._merge_and_visualize_coverages(); });
}

QString StudyControlMixin::_radar_adi(const Json& record) {
    // A result names its radar in radar_name, a radar record in name.
    for (const char* key : {"radar_name", "name"})
        if (record.is_object() && record.contains(key)) return values::shown(values::text_of(record[key]));
    return QString("Radar");
}

namespace {
// A radar that sees the reference target only nearer than this found nothing
// in practice: coverage's targets lie above its beam there, routes pass farther.
constexpr double kShortReachM = 1000.0;
}  // namespace

QString StudyControlMixin::_ilk_bes(const QStringList& names, const QString& sep, const QString& heading,
                                    QStringList& details) {
    if (names.size() <= 5) return names.join(sep);
    // The box names five; the log and the box's details name every one.
    log().warning(heading.toStdString() + ": " + names.join(sep).toStdString());
    details << heading + " (" + QString::number(names.size()) + "):\n" + names.join("\n");
    return names.mid(0, 5).join(sep) + QString(" ve %1 radar daha").arg(names.size() - 5);
}

QString StudyControlMixin::_gormeyen_radarlar_notu(const Json& radars, const QStringList& saw_something,
                                                   QStringList& details, const std::vector<double>* target_rcs) {
    if (!radars.is_array()) return {};
    const bool detection = target_rcs != nullptr;
    // Two radars of one name (two made from one preset) are told apart by
    // their position, and by their id where that is shared too.
    const auto position = [](const Json& r) {
        const auto lat = values::to_finite(values::member(r, "lat"));
        const auto lon = values::to_finite(values::member(r, "lon"));
        if (!lat || !lon) return QString("konumsuz");
        return QString::number(*lat, 'f', 4) + "°, " + QString::number(*lon, 'f', 4) + "°";
    };
    const auto id_of = [](const Json& r, std::size_t i) {
        const Json& cid = values::member(values::member(r, "_meta"), "client_id");
        return cid.is_null() ? QString("sıra %1").arg(i + 1) : values::shown(values::text_of(cid));
    };
    std::map<QString, int> by_name;
    std::map<QString, int> by_place;
    for (const Json& r : radars) {
        ++by_name[_radar_adi(r)];
        ++by_place[_radar_adi(r) + "\n" + position(r)];
    }
    QStringList every, this_target;
    for (std::size_t i = 0; i < radars.size(); ++i) {
        const Json& r = radars[i];
        std::optional<double> rcs;
        if (detection) {
            const double v = i < target_rcs->size() ? (*target_rcs)[i] : std::nan("");
            if (std::isfinite(v)) rcs = v;
        }
        std::optional<range_budget::NoSignal> n = range_budget::no_signal(r, range_budget::COVERAGE_FIRST_RANGE_M, rcs);
        bool from_afar = false;
        if (!n) {
            n = range_budget::no_signal(r, kShortReachM, rcs);
            from_afar = true;
        }
        if (!n) continue;
        // A detection whose targets are not known is judged on the fields alone.
        if (detection && !rcs && !n->every_target) continue;
        const QString name = _radar_adi(r);
        // Judged from 1 km out it may still have seen nearer: a result says so.
        if (from_afar && saw_something.contains(name)) continue;
        QString label = name;
        if (by_name[name] > 1) {
            label += " [" + position(r);
            if (by_place[name + "\n" + position(r)] > 1) label += ", " + id_of(r, i);
            label += "]";
        }
        (n->every_target ? every : this_target) << label + " (" + QString::fromStdString(n->why) + ")";
    }
    QString text;
    if (!every.isEmpty())
        text += "\n⚠ Hiçbir hedef göremeyen radarlar (kapsamaları ve tespitleri boş): " +
                _ilk_bes(every, ", ", "Hiçbir hedef göremeyen radarlar", details) + ".";
    if (!this_target.isEmpty()) {
        const QString heading = detection ? "Rotaların hedeflerini göremeyen radarlar" : "Referans hedefi göremeyen radarlar";
        text += "\n⚠ " + heading +
                (detection ? " (tespitleri boş): " : " (kapsamaları boş; tespitleri rotaların hedeflerine bağlı): ") +
                _ilk_bes(this_target, ", ", heading, details) + ".";
    }
    return text;
}

void StudyControlMixin::_kapsama_sonucsuz(const QString& radar_name, const QString& why) {
    // After the job (a late error) there is no place left to end.
    if (cov_total <= 0 || cov_done >= cov_total) return;
    cov_refused << radar_name + ": " + why;
    if (++cov_done >= cov_total) on_all_coverages_finished();
}

namespace {

// A share of the samples as the window shows it: "%26", "<%1" for a trace.
QString share_text(double share) {
    const double pct = share * 100.0;
    if (pct > 0.0 && pct < 1.0) return "<%1";
    return "%" + QString::number(std::lround(pct));
}

}  // namespace

void StudyControlMixin::on_all_coverages_finished() {
    MainWindow& w = win();
    if (w.coverage_results.is_array() && w.coverage_results.size() > 1)
        guard::run("Kapsama birleştirme hatası: ", [&] { w._merge_and_visualize_coverages(); });
    _set_ui_busy(false);
    // Radars that gave nothing are not among those done: "4/5", and named.
    QString text;
    QStringList details;
    if (cov_refused.isEmpty()) {
        text = "Kapsama Analizi tamamlandı. " + QString::number(cov_done) + " radar işlendi.";
    } else {
        const int stored = std::max(0, cov_done - static_cast<int>(cov_refused.size()));
        text = "Kapsama Analizi tamamlandı. " + QString::number(stored) + "/" + QString::number(cov_done) +
               " radar işlendi.\n⚠ İşlenemeyen radarlar: " + _ilk_bes(cov_refused, "; ", "İşlenemeyen radarlar", details) +
               ".";
    }

    // Radars that ran partly over sea level where the terrain was missing, and how much of them.
    QStringList off_terrain;
    if (w.coverage_results.is_array())
        for (const Json& r : w.coverage_results) {
            if (values::member(r, "terrain_failed") != Json(true)) continue;
            QString item = _radar_adi(r);
            if (const auto share = values::to_double(values::member(r, "terrain_sea_level_share")))
                item += " " + share_text(*share);
            off_terrain << item;
        }
    if (!off_terrain.isEmpty())
        text += "\n⚠ Kısmen arazisiz hesaplanan radarlar (DEM dışı ya da okunamayan noktalar deniz seviyesi "
                "sayıldı): " + _ilk_bes(off_terrain, ", ", "Kısmen arazisiz hesaplanan radarlar", details) + ".";

    // Radars whose own fields leave them blind: every range 0.0, and why.
    QStringList saw;
    if (w.coverage_results.is_array())
        for (const Json& r : w.coverage_results) {
            const Json& cov = values::member(r, "coverage");
            bool any = false;
            if (cov.is_object())
                for (const auto& [alt, ranges] : cov.items()) {
                    (void)alt;
                    if (ranges.is_array())
                        for (const Json& km : ranges) any = any || values::to_double(km).value_or(0.0) > 0.0;
                }
            if (any) saw << _radar_adi(r);
        }
    text += _gormeyen_radarlar_notu(w.cov_queue, saw, details);

    QStringList without_qnh;
    if (w.coverage_results.is_array())
        for (const Json& r : w.coverage_results) {
            if (values::member(r, "hedef_referans") != "STD") continue;
            if (!values::member(r, "hedef_qnh_hpa").is_null()) continue;
            without_qnh << _radar_adi(r);
        }
    if (!without_qnh.isEmpty())
        text += "\n⚠ QNH girilmemiş (" + _ilk_bes(without_qnh, ", ", "QNH girilmemiş radarlar", details) +
                "): uçuş seviyeleri standart atmosferle (FL = MSL) hesaplandı.";

    _is_bitti("Kapsama", text, details);
}
