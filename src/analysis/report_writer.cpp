#include "analysis/report_writer.h"

#include "config.h"
#include "utils/helpers.h"
#include "utils/range_budget.h"
#include "utils/route_stats.h"
#include "utils/values.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace report_writer {

namespace {

report_writer::Clock& clock_ref() {
    static report_writer::Clock c;
    return c;
}

// Beyond this many reports of one second something is wrong with the folder.
constexpr int AYNI_SANIYE_AZAMI = 10000;

const char* const STIL = R"CSS(
* { margin: 0; padding: 0; box-sizing: border-box; }
body { font-family: 'Segoe UI', Arial, sans-serif; background: #f5f5f5; color: #333; }
.container { max-width: 900px; margin: 0 auto; padding: 20px; }
.header { background: linear-gradient(135deg, #1a237e, #283593); color: white; padding: 30px; border-radius: 12px; margin-bottom: 20px; text-align: center; }
.header h1 { font-size: 24px; margin-bottom: 5px; }
.header .subtitle { font-size: 13px; opacity: 0.8; }
.header .date { font-size: 12px; opacity: 0.6; margin-top: 8px; }
.card { background: white; border-radius: 10px; padding: 20px; margin-bottom: 16px; box-shadow: 0 2px 8px rgba(0,0,0,0.08); }
.card h2 { font-size: 16px; color: #1a237e; margin-bottom: 12px; padding-bottom: 8px; border-bottom: 2px solid #e8eaf6; }
table { width: 100%; border-collapse: collapse; font-size: 13px; }
th { background: #e8eaf6; color: #1a237e; padding: 8px 10px; text-align: left; font-weight: 600; }
td { padding: 7px 10px; border-bottom: 1px solid #f0f0f0; }
tr:hover td { background: #fafafa; }
.summary-grid { display: grid; grid-template-columns: repeat(auto-fit, minmax(180px, 1fr)); gap: 12px; margin-top: 10px; }
.summary-box { background: #f8f9ff; border-radius: 8px; padding: 14px; text-align: center; border: 1px solid #e0e4f0; }
.summary-box .value { font-size: 22px; font-weight: 700; color: #1a237e; }
.summary-box .label { font-size: 11px; color: #666; margin-top: 4px; }
.status-good { color: #2e7d32; font-weight: 600; }
.status-warn { color: #f57f17; font-weight: 600; }
.status-bad { color: #c62828; font-weight: 600; }
.weather-info { display: flex; gap: 20px; flex-wrap: wrap; }
.weather-item { background: #e3f2fd; padding: 10px 16px; border-radius: 8px; font-size: 13px; }
.weather-item .emoji { font-size: 18px; margin-right: 6px; }
.footer { text-align: center; font-size: 11px; color: #999; margin-top: 20px; padding: 10px; }
@media print {
  body { background: white; }
  .container { max-width: 100%; padding: 10px; }
  .card { box-shadow: none; border: 1px solid #ddd; }
  .header { background: #1a237e !important; -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
)CSS";

[[noreturn]] void fail(const std::string& what, const Json& v) {
    std::string shown = values::literal(v);
    if (shown.size() > 200) {
        std::size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
        shown = shown.substr(0, cut) + "…";
    }
    throw std::runtime_error(what + ": " + shown);
}

const Json& member_or(const Json& rec, const char* key, const Json& fallback) {
    auto it = rec.find(key);
    return it == rec.end() ? fallback : *it;
}

const Json& record(const Json& v, const char* what) {
    if (!v.is_object()) fail(std::string(what) + " bir kayıt değil", v);
    return v;
}

// A list or map of records; null and an empty list or map count as none.
bool any(const Json& v, bool map, const char* what) {
    if (v.is_null()) return false;
    if (map ? !v.is_object() : !v.is_array()) fail(std::string(what) + (map ? " bir eşleme değil" : " bir liste değil"), v);
    return !v.empty();
}

// A number a format is applied to: no text, null, boolean, NaN or infinity.
double number(const Json& v, const char* key) {
    if (!v.is_number() || !std::isfinite(v.get<double>())) fail(std::string(key) + " bir sayı değil", v);
    return v.get<double>();
}
double number_of(const Json& rec, const char* key, double fallback) {
    auto it = rec.find(key);
    return it == rec.end() ? fallback : number(*it, key);
}

std::string fixed(double x, int decimals) { return values::format_fixed(x, decimals); }
std::string pct(double fraction, int decimals) { return "%" + fixed(fraction * 100.0, decimals); }

const Json& bilinmiyor() {
    static const Json v("Bilinmiyor");
    return v;
}

std::string empty_card(const char* heading, const char* text) {
    return std::string("<div class=\"card\"><h2>") + heading + "</h2><p>" + text + "</p></div>\n";
}

std::string header_row(std::initializer_list<const char*> names) {
    std::string s = "<tr>";
    for (const char* n : names) s += std::string("<th>") + n + "</th>";
    return s + "</tr>\n";
}

// A record's text as the window shows it (controls written out), then escaped:
// the report is read by people and by other programs, neither of which may see
// a name turn the rest of its row around or break it.
std::string text_html(const Json& v) {
    if (v.is_null()) return {};
    return helpers::html_kacir(values::visible_controls(v.is_string() ? v.get_ref<const std::string&>() : values::text_of(v)));
}

std::string name_cell(const Json& name) { return "<td><strong>" + text_html(name) + "</strong></td>"; }
std::string cell(const std::string& text) { return "<td>" + text + "</td>"; }

double mean(const std::vector<double>& xs) {
    if (xs.empty()) return 0.0;
    double s = 0.0;
    for (double x : xs) s += x;
    return s / static_cast<double>(xs.size());
}

}  // namespace

void set_clock(Clock clock) { clock_ref() = std::move(clock); }

double _frekans(const Json& radar) { return helpers::resolve_frequency_ghz(radar); }

std::string _build_radar_section(const Json& radars) {
    if (!any(radars, false, "radarlar")) return empty_card("📡 Radarlar", "Radar tanımlı değil.");
    std::string rows;
    for (const Json& r : radars) {
        record(r, "radar");
        rows += "<tr>" + name_cell(member_or(r, "name", bilinmiyor())) +
                cell(fixed(number_of(r, "lat", 0), 4) + ", " + fixed(number_of(r, "lon", 0), 4)) +
                cell(fixed(_frekans(r), 1) + " GHz") + cell(fixed(number_of(r, "range", 0), 0) + " km") +
                cell(fixed(number_of(r, "tx_power_dbm", range_budget::DEFAULT_TX_POWER_DBM), 1) + " dBm") +
                cell(fixed(number_of(r, "gain_db", range_budget::DEFAULT_GAIN_DB), 1) + " dB") + "</tr>\n";
    }
    return "<div class=\"card\"><h2>📡 Radar Parametreleri (" + std::to_string(radars.size()) + " adet)</h2>\n<table>\n" +
           header_row({"Radar", "Konum", "Frekans", "Menzil", "Güç", "Kazanç"}) + rows + "</table></div>\n";
}

std::string _build_weather_section(const Json& weather_data) {
    if (!any(weather_data, true, "hava durumu"))
        return empty_card("🌤️ Hava Durumu", "OWM verisi mevcut değil — varsayılan değerler kullanıldı.");
    const double rain = number_of(weather_data, "rain_mmh", 0);
    const double cloud = number_of(weather_data, "cloud_cover", 0);
    const double temp = number_of(weather_data, "temp_c", 15);
    const double pressure = number_of(weather_data, "pressure_hpa", 1013);
    std::string k = "1.333 (varsayılan)";
    try {
        const double f = helpers::calculate_dynamic_k_factor(weather_data);
        if (std::isfinite(f)) k = fixed(f, 3);
    } catch (...) {
        // the default text stands
    }
    const auto item = [](const char* emoji, const char* label, const std::string& value, const char* unit) {
        return std::string("<div class=\"weather-item\"><span class=\"emoji\">") + emoji + "</span> " + label +
               " <strong>" + value + "</strong>" + unit + "</div>\n";
    };
    return std::string("<div class=\"card\"><h2>🌤️ Hava Durumu (OWM)</h2>\n<div class=\"weather-info\">\n") +
           item("🌧️", "Yağış:", fixed(rain, 1), " mm/h") + item("☁️", "Bulutluluk:", "%" + fixed(cloud, 0), "") +
           item("🌡️", "Sıcaklık:", fixed(temp, 1), " °C") + item("🔵", "Basınç:", fixed(pressure, 0), " hPa") +
           item("🔄", "K-Faktörü:", k, "") + "</div></div>\n";
}

std::string _build_flight_section(const Json& flight_results) {
    if (!any(flight_results, true, "uçuş sonuçları")) return {};
    static const Json sifir(0);
    std::string rows;
    for (auto it = flight_results.begin(); it != flight_results.end(); ++it) {
        const Json& s = record(it.value(), "rota özeti");
        // Kept under its route's id, it names the route itself; an older copy's by its key.
        const bool by_id = !route_stats::carried_id(s).empty() && s.contains("route_name");
        rows += "<tr>" + name_cell(by_id ? s["route_name"] : Json(it.key())) + cell(fixed(number_of(s, "total_dist", 0), 1) + " km") +
                cell(fixed(number_of(s, "min_alt", 0), 0) + " m") + cell(fixed(number_of(s, "max_alt", 0), 0) + " m") +
                cell(text_html(member_or(s, "num_points", sifir))) + "</tr>\n";
    }
    return "<div class=\"card\"><h2>✈️ Uçuş Rotaları (" + std::to_string(flight_results.size()) +
           " adet)</h2>\n<table>\n" + header_row({"Rota", "Toplam Mesafe", "Min İrtifa", "Max İrtifa", "Nokta Sayısı"}) +
           rows + "</table></div>\n";
}

std::string _build_detection_section(const Json& detection_results) {
    if (!any(detection_results, false, "tespit sonuçları"))
        return empty_card("🎯 Tespit Analizi", "Tespit analizi sonucu bulunamadı.");
    struct Stats {
        const Json* name;
        std::vector<double> probs, snrs, atm_losses;
    };
    std::vector<Stats> groups;
    std::unordered_map<std::string, std::size_t> index;  // compact JSON of the name -> group
    double sum_all = 0.0;
    std::size_t detected = 0;
    for (const Json& d : detection_results) {
        record(d, "tespit");
        const Json& name = member_or(d, "radar_name", bilinmiyor());
        auto [it, added] = index.try_emplace(name.is_string() ? "s" + name.get_ref<const std::string&>()
                                                               : json_text::compact(name),
                                             groups.size());
        if (added) groups.push_back(Stats{&name, {}, {}, {}});
        Stats& g = groups[it->second];
        const double p = number_of(d, "detection_prob", 0);
        g.probs.push_back(p);
        g.snrs.push_back(number_of(d, "snr", 0));
        g.atm_losses.push_back(number_of(d, "atm_loss_db", 0));
        sum_all += p;
        if (p > 0.5) ++detected;
    }
    std::string rows;
    for (const Stats& g : groups) {
        const double avg = mean(g.probs);
        double lo = 0.0, hi = 0.0;
        if (!g.probs.empty()) {
            lo = hi = g.probs.front();
            for (double p : g.probs) {
                lo = std::min(lo, p);
                hi = std::max(hi, p);
            }
        }
        const char* cls = avg >= 0.7 ? "status-bad" : avg >= 0.3 ? "status-warn" : "status-good";
        rows += "<tr>" + name_cell(*g.name) + "<td class=\"" + cls + "\">" + pct(avg, 1) + "</td>" +
                cell(pct(lo, 1) + " — " + pct(hi, 1)) + cell(fixed(mean(g.snrs), 1) + " dB") +
                cell(fixed(mean(g.atm_losses), 1) + " dB") + cell(std::to_string(g.probs.size())) + "</tr>\n";
    }
    const std::size_t total = detection_results.size();
    const auto box = [](const std::string& value, const char* label) {
        return "<div class=\"summary-box\"><div class=\"value\">" + value + "</div><div class=\"label\">" + label +
               "</div></div>\n";
    };
    return "<div class=\"card\"><h2>🎯 Tespit Analizi Özeti</h2>\n<div class=\"summary-grid\">\n" +
           box(std::to_string(total), "Toplam Analiz Noktası") +
           box(pct(sum_all / static_cast<double>(total), 1), "Ortalama Tespit Olasılığı") +
           box(std::to_string(detected), "Tespit Edilen (>%50)") +
           box(std::to_string(total - detected), "Tespit Edilemeyen") + "</div>\n<table style=\"margin-top:16px;\">\n" +
           header_row({"Radar", "Ort. Tespit", "Min — Max", "Ort. SNR", "Ort. Atm. Kayıp", "Nokta"}) + rows +
           "</table></div>\n";
}

std::string _build_coverage_section(const Json& coverage_results) {
    if (!any(coverage_results, false, "kapsama sonuçları"))
        return empty_card("🗺️ Kapsama Analizi", "Kapsama analizi sonucu bulunamadı.");
    static const Json bos = Json::object();
    std::string rows;
    for (const Json& r : coverage_results) {
        record(r, "kapsama sonucu");
        const Json& name = member_or(r, "radar_name", bilinmiyor());
        const Json& coverage = member_or(r, "coverage", bos);
        if (!coverage.is_object()) fail("coverage bir eşleme değil", coverage);
        for (auto it = coverage.begin(); it != coverage.end(); ++it) {
            const Json& ranges = it.value();
            if (!ranges.is_array()) fail("menzil listesi değil", ranges);
            double sum = 0.0, hi = 0.0, lo = 0.0;
            std::size_t valid = 0;
            for (const Json& v : ranges) {
                const double km = number(v, "menzil");
                if (!(km > 0.0)) continue;
                if (valid == 0) hi = lo = km;
                hi = std::max(hi, km);
                lo = std::min(lo, km);
                sum += km;
                ++valid;
            }
            const double avg = valid ? sum / static_cast<double>(valid) : 0.0;
            const double share = valid ? static_cast<double>(valid) / static_cast<double>(ranges.size()) * 100.0 : 0.0;
            // The key is text from a record like the names: escaped too.
            rows += "<tr>" + name_cell(name) + cell(text_html(Json(it.key())) + " m") + cell(fixed(avg, 1) + " km") +
                    cell(fixed(hi, 1) + " km") + cell(fixed(lo, 1) + " km") + cell("%" + fixed(share, 0)) + "</tr>\n";
        }
    }
    return "<div class=\"card\"><h2>🗺️ Kapsama Analizi Özeti</h2>\n<table>\n" +
           header_row({"Radar", "İrtifa", "Ort. Menzil", "Max Menzil", "Min Menzil", "Kapsama"}) + rows +
           "</table></div>\n";
}

QString generate_analysis_report(const Json& detection_results, const Json& coverage_results, const Json& radars,
                                 const Json& flight_results, const Json& weather_data,
                                 const std::optional<QString>& output_path) {
    const QDateTime now = clock_ref() ? clock_ref()() : QDateTime::currentDateTime();
    const std::string t1 = now.toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
    const std::string t2 = now.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")).toStdString();

    // Every section is built before anything touches the disk.
    const std::string radar = _build_radar_section(radars);
    const std::string weather = _build_weather_section(weather_data);
    const std::string detection = _build_detection_section(detection_results);
    const std::string coverage = _build_coverage_section(coverage_results);
    const std::string routes = _build_flight_section(flight_results);

    std::string html;
    html.reserve(radar.size() + weather.size() + detection.size() + coverage.size() + routes.size() + 6000);
    html += "<!DOCTYPE html>\n<html lang=\"tr\">\n<head>\n<meta charset=\"UTF-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n<title>Tarvisk Raporu — ";
    html += t1;
    html += "</title>\n<style>";
    html += STIL;
    html += "</style>\n</head>\n<body>\n<div class=\"container\">\n<div class=\"header\"><h1>📡 Tarvisk Raporu</h1>"
            "<div class=\"subtitle\">KIRVO — Tarvisk</div><div class=\"date\">📅 ";
    html += t1;
    html += "</div></div>\n";
    html += radar;
    html += weather;
    html += routes;
    html += detection;
    html += coverage;
    html += "<div class=\"footer\">KIRVO Tarvisk • Otomatik oluşturulmuş rapor • ";
    html += t2;
    html += "</div>\n</div>\n</body>\n</html>\n";

    QString path;
    if (output_path) {
        path = *output_path;
    } else {
        const QString dir = QDir(QString::fromStdString(config::get_app_dir())).filePath(QStringLiteral("_data/reports"));
        if (!QDir().mkpath(dir)) throw std::runtime_error("rapor klasörü oluşturulamadı: " + dir.toStdString());
        // A report of the same second gets a name of its own rather than replacing the earlier one.
        const QString base = QDir(dir).filePath("rapor_" + now.toString(QStringLiteral("yyyyMMdd_HHmmss")));
        path = base + ".html";
        for (int n = 2; QFileInfo::exists(path); ++n) {
            if (n > AYNI_SANIYE_AZAMI) throw std::runtime_error("rapor adı bulunamadı: " + base.toStdString());
            path = base + "_" + QString::number(n) + ".html";
        }
    }
    helpers::write_file_whole(path, html);
    return path;
}

}  // namespace report_writer
