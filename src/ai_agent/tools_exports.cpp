/*
 * Answers the assistant's export and zone-alert requests, each with a JSON object that holds
 * either result fields or an "error" text for the model. Exports go from a format word to the
 * report or the Excel branch, which both read the window's result members and list what they
 * found. Alert requests are normalised to one action word, then work on a copy of the stored
 * definitions. Adding resolves a reference to an outline, a band and a lasting key, merges that
 * into the list, cleans the whole list and only then saves it and tells the map page. The
 * selection test and the time stamp go through replaceable seams.
 */
#include "ai_agent/tools_exports.h"

#include "ai_agent/tools.h"
#include "ai_agent/tools_radars.h"
#include "ai_agent/tools_sources.h"
#include "config.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/irtifa.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "utils/zone_alert_rules.h"

#include <QDateTime>
#include <QFileInfo>

#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tools {

namespace {

namespace fs = std::filesystem;

// Forwards the selection test to the radar tools' seam at call time, so replacing that one later
// also takes effect here. With no function set there the answer is false, and only an empty
// reference then means the selection.
ExportSeams default_seams() {
    ExportSeams s;
    s.secim_mi = [](const Json& text) {
        const auto& f = radar_seams().secim_mi;
        return f ? f(text) : false;
    };
    // Local time to the second. Two exports within one second get the same stamp, which the
    // numbered names in _export_excel sort out.
    s.zaman_damgasi = [] {
        return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString();
    };
    return s;
}

// A member read in place when the window lends it, else its copy.
struct Member {
    // Borrowed from the window and never freed here; null means `copy` holds the value. get() may
    // return a reference into this object, so keep the Member alive while the result is in use.
    const Json* p = nullptr;
    Json copy;
    const Json& get() const { return p ? *p : copy; }
};

// Tries the borrowed form first to spare a copy of large results. A name outside the five below
// leaves a null copy, which non_empty then judges like any other value.
Member member_of(const ToolHost& w, const std::string& name) {
    Member m;
    m.p = w.result_member_in_place(name);
    if (m.p) return m;
    if (name == "detection_results") m.copy = w.detection_results();
    else if (name == "coverage_results") m.copy = w.coverage_results();
    else if (name == "flight_results") m.copy = w.flight_results();
    else if (name == "flight_routes") m.copy = w.flight_routes();
    else if (name == "defense_results") m.copy = w.defense_results();
    return m;
}

// Containers are judged by size, so an empty list or object counts as no result; anything else by
// its truth value.
bool non_empty(const Json& v) {
    if (v.is_array() || v.is_object()) return !v.empty();
    return values::truthy(v);
}

// Anything that is not a container counts as one item. _result_inventory asks only after
// non_empty, so an absent result is not reported as 1.
std::size_t count_of(const Json& v) { return (v.is_array() || v.is_object()) ? v.size() : 1; }

// The double braces build an object with one member, not an array of two strings. Callers may add
// further keys to it, as zone_switch does with "defined".
Json err(std::string text) { return Json{{"error", std::move(text)}}; }

// ---- zone helpers ----

Json limit(Json ft, const char* ref) { return Json{{"ft", std::move(ft)}, {"ref", ref}}; }

// [lat, lon] pairs as [lon, lat]; empty when any point is not two finite
// coordinates, so a ring with a bad point is never stored with a hole in it.
Json swapped_ring(const Json& ring) {
    Json out = Json::array();
    if (!ring.is_array()) return out;
    // Filling the underlying vector directly allows one reservation for the whole outline.
    auto& pts = out.get_ref<Json::array_t&>();
    pts.reserve(ring.size());
    for (const Json& p : ring) {
        if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) return Json::array();
        const double lat = p[0].get<double>(), lon = p[1].get<double>();
        // The first value is held to the latitude range and the second to the longitude range
        // before they change places: [39.9, 32.8] is stored as [32.8, 39.9], while a first value
        // of 120 empties the whole ring.
        if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90.0 || std::fabs(lon) > 180.0)
            return Json::array();
        pts.push_back(Json::array({lon, lat}));
    }
    return out;
}

// The zone's outline as the page keeps it: one ring, or every part's outer
// ring one after another, each closed by its own first point, as the map's own
// alert on a multipolygon airspace stores it.
Json zone_ring(const Json& rec) { return _every_part_outline(rec, swapped_ring); }

// Empty for a missing or blank name; zone_of then falls back to the key, and the name search never
// matches it.
std::string name_text(const Json& rec) {
    const Json& n = values::member(rec, "name");
    return values::truthy(n) ? values::text_of(n) : std::string();
}

// Only `hata` is filled in, so a caller must test it before reading the key, outline or limits.
ZoneReference fail(std::string text) {
    ZoneReference z;
    z.hata = std::move(text);
    return z;
}

// Builds the reference from a record already found; any kind other than "airspace" is handled as a
// drawing. The outline is not checked here: zone_add refuses a definition that the cleaning step
// drops.
ZoneReference zone_of(const std::string& kind, const Json& rec) {
    ZoneReference z;
    z.halka = zone_ring(rec);
    if (kind == "airspace") {
        const Json& id = values::member(rec, "id");
        // The key is made from the identifier, and later calls find the alert again by that key,
        // so a record without one is refused.
        if (!values::truthy(id) || values::text_of(id).empty())
            return fail("Hava sahasının harita kimliği yok (veri eski önbellekten); katmanı kapatıp açarak tazele.");
        // The prefix keeps the two kinds apart: id 12 gives "openaip_asp_12" for an airspace and
        // "shape_12" for a drawing.
        z.anahtar = "openaip_asp_" + values::text_of(id);
        Json lo = _bu_sinir_coz(values::member(rec, "lower"));
        Json up = _bu_sinir_coz(values::member(rec, "upper"));
        // A limit that does not resolve to an object is replaced: the lower one by 0 ft above
        // ground, the upper one by a limit with null feet, meaning no number is known for the
        // ceiling.
        z.alt = lo.is_object() ? std::move(lo) : limit(0, "AGL");
        z.ust = up.is_object() ? std::move(up) : limit(nullptr, "MSL");
    } else {
        // The drawing still waiting for "Yükseklik Oluştur" has no lasting identifier.
        const Json& id = values::member(rec, "id");
        const Json& temp = values::member(rec, "temporary");
        // Only a boolean true marks a drawing as temporary; a missing or differently typed flag
        // does not block it.
        if (!values::truthy(id) || values::text_of(id).empty() || (temp.is_boolean() && temp.get<bool>()))
            return fail("Çizim henüz kalıcı değil (Yükseklik Oluştur basılmamış); uyarı tanımlanamaz.");
        z.anahtar = "shape_" + values::text_of(id);
        z.alt = limit(0, "AGL");
        // The extruded height is taken as above ground and rounded to whole feet, halves to the
        // even number, so 1640.5 becomes 1640. A missing, unreadable, non-finite or zero height
        // leaves the upper limit without a number.
        const auto h = values::to_double(values::member(rec, "extruded_height_m"));
        if (h && std::isfinite(*h) && *h != 0.0)
            z.ust = limit(static_cast<long long>(values::round_half_even(*h * _BU_FT)), "AGL");
        else
            z.ust = limit(nullptr, "MSL");
    }
    const std::string name = name_text(rec);
    // A nameless zone is shown under its key, so the definition always has something to display.
    z.ad = name.empty() ? z.anahtar : Json(name);
    return z;
}

// The flag tells the formatter which end of the band it writes: true for the lower limit, false
// for the upper. Listing and adding share this, so both word a band alike.
std::string band_of(const Json& alt, const Json& ust) {
    return zone_alert::sinir_metni(alt, true) + " \u2013 " + zone_alert::sinir_metni(ust, false);
}

// Only a stored boolean false switches an alert off; a definition without the field counts as
// active.
bool is_active(const Json& d) {
    const Json& a = values::member(d, "aktif");
    return !(a.is_boolean() && !a.get<bool>());
}

// A limit from the model's feet and reference; nullopt when the feet do not read.
std::optional<Json> given_limit(const Json& ft, const Json& ref) {
    const auto d = values::to_double(ft);
    if (!d || !std::isfinite(*d)) return std::nullopt;
    // Passed through the alert rules' own cleaning, so a limit from the model takes the same form
    // as the ones already stored.
    return zone_alert::_sinir_temizle(Json{{"ft", *d}, {"ref", irtifa::referans_temizle(ref)}});
}

Json defined_names(const Json& defs) {
    Json out = Json::array();
    for (const Json& d : defs) {
        // Caps the list that goes back with an error. An entry without a name still takes a place,
        // as null.
        if (out.size() == std::size_t(MAX_ROWS)) break;
        out.push_back(d.contains("ad") ? d["ad"] : Json());
    }
    return out;
}

const char* const ACTION_ERROR = R"~(action zorunlu: "list", "add", "enable", "disable" ya da "delete".)~";
const char* const NO_ALERTS = "Tanımlı bölge uyarısı yok.";

// "count" is the full number of definitions while "alerts" stops at MAX_ROWS, so the model can
// tell when the list was cut.
Json zone_list(const Json& defs) {
    Json rows = Json::array();
    for (const Json& d : defs) {
        if (rows.size() == std::size_t(MAX_ROWS)) break;
        Json row = Json::object();
        row["area"] = d.contains("ad") ? d["ad"] : Json();
        // Only the exact text "openaip" is shown as an airspace source; any other or missing value
        // is shown as a drawing.
        row["source"] = values::member(d, "kaynak") == Json("openaip") ? "OpenAIP" : "çizim";
        row["band"] = band_of(values::member(d, "alt"), values::member(d, "ust"));
        row["active"] = is_active(d);
        const Json& label = values::member(d, "etiket");
        if (values::truthy(label)) row["label"] = label;
        rows.push_back(std::move(row));
    }
    Json out = Json::object();
    out["count"] = defs.size();
    out["alerts"] = std::move(rows);
    if (defs.empty()) out["note"] = NO_ALERTS;
    return out;
}

Json zone_switch(ToolHost& w, const std::string& action, const Json& defs, const Json& area) {
    if (defs.empty()) return err(NO_ALERTS);
    // Points into `defs`, which must stay unchanged while the pointer is used.
    const Json* target = _bu_kayit_bul(defs, area);
    // The selection is consulted only when no area was named. A name that matches nothing ends in
    // an error, so a mistyped name never deletes or switches the selected zone's alert instead.
    if (!target && (area.is_null() || values::strip(values::text_of(area)).empty())) {
        const SeciliKayit sel = _secili_kayit(w);
        // The selected record is matched through its name, so a selection without a name finds no
        // alert.
        if ((sel.kind == Json("airspace") || sel.kind == Json("shape")) && !sel.record.is_null())
            target = _bu_kayit_bul(defs, values::member(sel.record, "name"));
    }
    if (!target) {
        const std::string shown = area.is_null() ? std::string("seçili bölge") : values::text_of(area);
        Json out = err("'" + shown + "' için tanımlı uyarı yok.");
        out["defined"] = defined_names(defs);
        return out;
    }
    // The window is addressed by key rather than by display name, since two alerts may carry the
    // same name.
    const std::string key = values::text_of(values::member(*target, "anahtar"));
    const Json name = target->contains("ad") ? (*target)["ad"] : Json();
    if (action == "delete") {
        if (!w.bolge_uyarisi_sil(key)) return err("Uyarı silinemedi.");
        applog::logger().info("YZ ajanı bölge uyarısını sildi: " + values::text_of(name));
        return Json{{"deleted", true}, {"area", name}};
    }
    // The caller lets only "enable", "disable" and "delete" through, so anything but "enable"
    // means disable at this point.
    const bool on = action == "enable";
    if (!w.bolge_uyarisi_aktif_yap(key, on)) return err("Uyarının durumu değiştirilemedi.");
    applog::logger().info(std::string("YZ ajanı bölge uyarısını ") + (on ? "etkinleştirdi" : "pasifleştirdi") + ": " +
                          values::text_of(name));
    Json out = Json::object();
    out["area"] = name;
    out["active"] = on;
    out["note"] = on ? "Etkin: bölgedeki iz hemen uyarı verir." : "Pasif: tanım saklanır ama denetlenmez.";
    return out;
}

// Adds or updates, decided by the zone's key: a second call for the same zone replaces its
// definition. Every refusal before the save leaves the stored alerts as they were.
Json zone_add(ToolHost& w, const Json& defs, const Json& args) {
    const Json& area = values::member(args, "area");
    ZoneReference z = _bu_bolge_coz(w, area);
    if (z.hata) return err(*z.hata);

    // Each end starts from the zone's own limit and is replaced on its own, so giving just
    // upper_ft keeps the zone's lower limit.
    Json alt = z.alt, ust = z.ust;
    const char* const NUMERIC = "lower_ft / upper_ft sayısal olmalı (ft).";
    // Only a missing or null value keeps the default; 0 is a real limit. The matching reference is
    // read only together with the feet, so lower_ref alone has no effect.
    if (const Json& ft = values::member(args, "lower_ft"); !ft.is_null()) {
        auto l = given_limit(ft, values::member(args, "lower_ref"));
        if (!l) return err(NUMERIC);
        alt = std::move(*l);
    }
    if (const Json& ft = values::member(args, "upper_ft"); !ft.is_null()) {
        auto l = given_limit(ft, values::member(args, "upper_ref"));
        if (!l) return err(NUMERIC);
        ust = std::move(*l);
    }
    // Runs after both replacements, so a lower_ft of 8000 given alone is still compared with the
    // zone's own upper limit.
    if (irtifa::sinirlar_ters_mi(alt, ust)) return err("Üst sınır alt sınırdan büyük olmalı.");

    // Holds a string here, because zone_of sets the key on every path that does not fail.
    const std::string key = z.anahtar.get<std::string>();
    const Json* prev = nullptr;
    for (const Json& d : defs)
        if (values::member(d, "anahtar") == Json(key)) {
            // Stays valid to the end of the function because the new list is built as a copy and
            // `defs` is not touched.
            prev = &d;
            break;
        }
    const Json& label = values::member(args, "label");
    // Held to the names' rule as the page's form is, before the label is cleaned.
    if (const auto why = zone_alert::ad_sorunu(Json{{"ad", z.ad}, {"etiket", label}})) return err(*why + ".");
    Json def = Json::object();
    def["anahtar"] = key;
    def["ad"] = z.ad;
    def["halka"] = std::move(z.halka);
    def["alt"] = alt;
    def["ust"] = ust;
    // Leaving the label out keeps the earlier one on an update; a label that is given, even an
    // empty one, replaces it with its cleaned text.
    def["etiket"] = !label.is_null() ? zone_alert::etiket_temizle(label)
                                     : (prev ? values::text_of(values::member(*prev, "etiket")) : std::string());
    // Updating a disabled alert leaves it disabled; a new one starts active.
    def["aktif"] = prev ? is_active(*prev) : true;

    // The old entry is left out and the new one goes last, so a key occurs once: updating A in A,
    // B, C gives B, C, A.
    Json liste = Json::array();
    for (const Json& d : defs)
        if (values::member(d, "anahtar") != Json(key)) liste.push_back(d);
    const bool updated = prev != nullptr;
    liste.push_back(std::move(def));
    // Cleaning covers the whole list and may drop entries, so the new definition is searched for
    // by key before anything is saved.
    Json cleaned = zone_alert::tanimlari_temizle(liste);
    const Json* stored = nullptr;
    // Reading "anahtar" from a const object needs the member to exist, so this relies on each
    // cleaned definition having its key.
    for (const Json& d : cleaned)
        if (d["anahtar"] == Json(key)) {
            stored = &d;
            break;
        }
    if (!stored) return err("Uyarı tanımlanamadı (bölge sınırı geçersiz ya da azami uyarı sayısına ulaşıldı).");
    // An own copy, so the page call and the answer do not depend on a pointer into the list being
    // handed over.
    const Json kept = *stored;
    // Saved before the page hears of it, so the page never gets an alert the application did not
    // accept. If the map is not ready, the page call is skipped and the definition remains saved.
    if (!w.bolge_uyarilarini_kaydet(cleaned)) return err("Uygulama bölge uyarısı arayüzünü sunmuyor.");
    if (w.is_cesium_ready()) w.define_zone_alert_on_page(kept, cleaned);

    // From here on the answer is built from the cleaned definition, so the model sees what was
    // stored rather than what it asked for.
    const std::string band = band_of(kept["alt"], kept["ust"]);
    applog::logger().info("YZ ajanı bölge uyarısı tanımladı: " + values::text_of(kept["ad"]) + " (" + band + ")");
    Json out = Json::object();
    out["defined"] = true;
    out["updated"] = updated;
    out["area"] = kept["ad"];
    out["band"] = band;
    out["active"] = kept["aktif"];
    if (values::truthy(kept["etiket"])) out["label"] = kept["etiket"];
    out["note"] = "ASTERIX izi bu bölgeye girince sesli ve görsel uyarı verilir.";
    return out;
}

}  // namespace

// Created on first use, so it does not depend on the start-up order of other global objects.
ExportSeams& export_seams() {
    static ExportSeams s = default_seams();
    return s;
}

// Assigns into the same object, so references obtained earlier remain valid and see the defaults.
void reset_export_seams() { export_seams() = default_seams(); }

// ---- result export ----

Json _result_inventory(const ToolHost& window) {
    // Window member on the left, key in the answer on the right; only the detection results are
    // reported under a different name.
    static const std::pair<const char*, const char*> rows[] = {
        {"detection_results", "detection_points"}, {"coverage_results", "coverage_results"},
        {"flight_results", "flight_results"},      {"flight_routes", "flight_routes"},
        {"defense_results", "defense_results"},
    };
    Json out = Json::object();
    for (const auto& [member, key] : rows) {
        const Member m = member_of(window, member);
        // Empty results are left out rather than listed as 0, so the object is empty when nothing
        // has been computed.
        if (non_empty(m.get())) out[key] = count_of(m.get());
    }
    return out;
}

std::string _export_dir() {
    const fs::path app = fs::path(config::get_app_dir());
    const std::optional<Json> set = config::get("AI_EXPORT_DIR");
    // An absent or null setting means the default folder under the application; an empty text is a
    // different case, handled below.
    if (!set || set->is_null()) return (app / "_data" / "exports").string();
    const std::string text = set->is_string() ? set->get<std::string>() : values::text_of(*set);
    // An empty setting stays empty: no folder of that name can be made.
    if (text.empty()) return text;
    const fs::path p(text);
    // A relative setting is joined to the application folder, not to the process's current one:
    // "a/../b" becomes "b" inside it. The normalising works on the text alone and does not ask the
    // disk.
    return (p.is_absolute() ? p : app / p).lexically_normal().string();
}

Json _export_report(ToolHost& window) {
    const auto answer = window.build_analysis_report();
    // No value means the window offers no report function; otherwise the pair holds a path and an
    // error text, and the error is looked at first.
    if (!answer) return err("Uygulama rapor arayüzünü sunmuyor.");
    const auto& [path, error] = *answer;
    if (error && !error->empty()) return err(*error);
    if (!path || path->empty()) return err("Rapor oluşturma hatası: rapor yolu boş.");
    applog::logger().info("YZ ajanı analiz raporu üretti: " + *path);

    const QFileInfo info(QString::fromStdString(*path));
    bool opened = false;
    // The report already exists at this point, so a failure to open it, thrown or returned, only
    // changes the note and the log and does not turn the answer into an error.
    try {
        opened = window.open_with_desktop(info.absoluteFilePath().toStdString()).value_or(false);
    } catch (...) {
        applog::logger().warning("Rapor tarayıcıda açılamadı: " + guard::current_what());
    }
    if (!opened) applog::logger().warning("Rapor tarayıcıda açılamadı: " + *path);

    Json out = Json::object();
    out["created"] = true;
    out["format"] = "report";
    out["file"] = info.fileName().toStdString();
    // The folder part of the path as the window returned it, without making it absolute.
    out["directory"] = info.path().toStdString();
    out["contents"] = _result_inventory(window);
    out["note"] = opened ? std::string("HTML rapor oluşturuldu ve tarayıcıda açıldı.")
                         : "HTML rapor oluşturuldu; tarayıcı açılamadı: " + *path;
    return out;
}

Json _export_excel(ToolHost& window) {
    if (!window.offers_excel_export()) return err("Uygulama Excel dışa aktarma arayüzünü sunmuyor.");
    bool any = false;
    // Checked before any folder is made, so a request with nothing to export leaves no trace on
    // disk. One source with data is enough.
    for (std::string_view name : _EXCEL_SOURCES) {
        if (non_empty(member_of(window, std::string(name)).get())) {
            any = true;
            break;
        }
    }
    if (!any)
        return err(R"~(Excel'e aktarılacak veri yok (uçuş rotası, tespit veya önleme sonucu bulunamadı). Önce tespit analizi çalıştırılmalı. Not: kapsama sonuçları Excel'e değil HTML rapora (format="report") girer.)~");

    const std::string dir = _export_dir();
    {
        std::error_code ec;
        if (dir.empty()) return err("Çıktı dizini oluşturulamadı: klasör adı boş");
        fs::create_directories(fs::path(dir), ec);
        // create_directories may report no error although the path is not a usable folder, so that
        // is asked separately and turned into an error code for the message below.
        if (!ec && !fs::is_directory(fs::path(dir), ec)) ec = std::make_error_code(std::errc::not_a_directory);
        if (ec) return err("Çıktı dizini oluşturulamadı: " + ec.message());
    }

    // No export replaces another: a name already there gets "_2", "_3", ...
    const std::string stem = "disa_aktarim_" + export_seams().zaman_damgasi();
    std::string file;
    for (int n = 1; n <= EXPORT_NAME_TRIES; ++n) {
        const std::string candidate = stem + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".xlsx";
        std::error_code ec;
        // A name counts as free only when the check itself succeeded; one that cannot be checked
        // is skipped. With stem X and X.xlsx taken, X_2.xlsx is tried next.
        if (!fs::exists(fs::path(dir) / candidate, ec) && !ec) {
            file = candidate;
            break;
        }
    }
    // Reached when all EXPORT_NAME_TRIES names are taken or could not be checked; the message
    // shows the common stem with its folder.
    if (file.empty()) return err("Çıktı dosyası için boş bir ad bulunamadı: " + (fs::path(dir) / stem).string());
    const std::string path = (fs::path(dir) / file).string();

    const auto answer = window.write_excel_export(path);
    // Three outcomes are kept apart: no value means no export function, a text is the writer's own
    // error, and false without a text means no data went into the file.
    if (!answer) return err("Uygulama Excel dışa aktarma arayüzünü sunmuyor.");
    const auto& [written, error] = *answer;
    if (error && !error->empty()) return err(*error);
    if (!written) return err("Dosya yazıldı ama içine aktarılacak analiz verisi bulunamadı.");
    applog::logger().info("YZ ajanı Excel dışa aktarımı yaptı: " + path);

    Json out = Json::object();
    out["created"] = true;
    out["format"] = "excel";
    out["file"] = file;
    out["directory"] = dir;
    out["contents"] = _result_inventory(window);
    out["note"] = "Excel dosyası oluşturuldu.";
    return out;
}

Json export_results(ToolHost& window, const Json& args) {
    const Json& format = values::member(args, "format");
    // The words compared below must be spelled in the form _loose returns. There is no default
    // format: a missing or unknown one returns an error that tells the model to ask the user.
    const std::string key = _loose(values::truthy(format) ? format : Json(""));
    if (key == "report" || key == "rapor" || key == "html" || key == "analizraporu") return _export_report(window);
    if (key == "excel" || key == "xlsx" || key == "tablo") return _export_excel(window);
    return err(R"~(format zorunlu ve şunlardan biri olmalı: "report" (HTML rapor) veya "excel" (xlsx tablo). Kullanıcıya hangisini istediğini sor.)~");
}

// ---- zone-alert references ----

Json _bu_sinir_coz(const Json& metin) { return irtifa::sinir_coz(metin); }

// Turns the model's reference into a zone: the selection for an empty or selection-like text,
// otherwise a search by name in the drawings and the loaded airspaces. Failures come back in
// `hata`.
ZoneReference _bu_bolge_coz(const ToolHost& window, const Json& ad) {
    const std::string q = _loose(ad.is_null() ? Json("") : ad);
    if (q.empty() || export_seams().secim_mi(ad)) {
        const SeciliKayit sel = _secili_kayit(window);
        const std::string kind = sel.kind.is_string() ? sel.kind.get<std::string>() : std::string();
        if ((kind != "airspace" && kind != "shape") || sel.record.is_null())
            return fail("Haritada seçili hava sahası ya da çizim yok. Kullanıcıdan bölgeyi seçmesini ya da adını vermesini iste.");
        return zone_of(kind, sel.record);
    }

    const Json shapes = _shape_records(window);
    const Json* in_place = window.openaip_data_in_place();
    // Copied only when the window cannot lend its data. `data` and `airspaces` refer into one of
    // the two, so the copy has to live as long as the search.
    const Json data_copy = in_place ? Json() : window.openaip_data();
    const Json& data = in_place ? *in_place : data_copy;
    const Json& airspaces_v = values::member(data, "airspaces");
    // Static so that the reference below has a lasting target when the airspaces are missing or
    // not a list.
    static const Json empty_list = Json::array();
    const Json& airspaces = airspaces_v.is_array() ? airspaces_v : empty_list;

    // Loose names once per list; the four passes reuse them.
    auto keys_of = [](const Json& list) {
        std::vector<std::string> keys;
        keys.reserve(list.size());
        // Nameless records keep their place with an empty key, so a position in the keys is also
        // the position in the list. An empty key cannot match, because `q` is not empty here.
        for (const Json& r : list) keys.push_back(_loose(Json(name_text(r))));
        return keys;
    };
    const std::vector<std::string> shape_keys = keys_of(shapes), airspace_keys = keys_of(airspaces);
    auto exact = [&](const std::vector<std::string>& keys) -> int {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == q) return int(i);
        return -1;
    };
    auto part = [&](const std::vector<std::string>& keys) -> int {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i].find(q) != std::string::npos) return int(i);
        return -1;
    };
    // Exact names in both lists come before any partial one, and drawings before airspaces within
    // each step. For "ankara", an airspace of that name wins over a drawing called "ankara kuzey".
    if (int i = exact(shape_keys); i >= 0) return zone_of("shape", shapes[i]);
    if (int i = exact(airspace_keys); i >= 0) return zone_of("airspace", airspaces[i]);
    if (int i = part(shape_keys); i >= 0) return zone_of("shape", shapes[i]);
    if (int i = part(airspace_keys); i >= 0) return zone_of("airspace", airspaces[i]);

    std::string text = "'" + values::text_of(ad) + "' adında hava sahası ya da çizim bulunamadı.";
    // With no airspaces loaded the name may still be right, so the model is told to switch the
    // layer on first.
    if (airspaces.empty()) text += " OpenAIP hava sahaları yüklü değil; toggle_layer ile 'hava sahaları' katmanını aç.";
    return fail(std::move(text));
}

// Returns a pointer into `liste`, valid only while that list lives unchanged, or null when nothing
// matches or the name is empty.
const Json* _bu_kayit_bul(const Json& liste, const Json& ad) {
    if (!liste.is_array()) return nullptr;
    const std::string q = _loose(ad.is_null() ? Json("") : ad);
    if (q.empty()) return nullptr;
    // Names are tried in full, exact then partial, before labels. For "kuzey", an alert named
    // "kuzey saha" is therefore chosen over one labelled exactly "kuzey".
    for (const char* field : {"ad", "etiket"}) {
        std::vector<std::string> keys;
        keys.reserve(liste.size());
        for (const Json& d : liste) keys.push_back(_loose(values::member(d, field)));
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (!keys[i].empty() && keys[i] == q) return &liste[i];
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (!keys[i].empty() && keys[i].find(q) != std::string::npos) return &liste[i];
    }
    return nullptr;
}

// ---- zone-alert tool ----

std::string _zone_action(const Json& action) {
    const std::string k = _loose(action.is_null() ? Json("") : action);
    if (k == "list" || k == "listele") return "list";
    if (k == "add" || k == "tanimla" || k == "ekle" || k == "kur") return "add";
    if (k == "enable" || k == "aktif" || k == "etkin") return "enable";
    if (k == "disable" || k == "pasif" || k == "kapat") return "disable";
    if (k == "delete" || k == "sil" || k == "kaldir") return "delete";
    // An unknown word is returned as it is, matches no branch in zone_alert and ends in the action
    // error; a missing action does the same.
    return k;
}

Json zone_alert(ToolHost& window, const Json& args) {
    const std::string action = _zone_action(values::member(args, "action"));
    // Keeps only the entries that are objects, which the helpers rely on. zone_add saves a list
    // built from this copy, so other entries disappear from the store with the next successful
    // add.
    Json defs = Json::array();
    const Json stored = window.bolge_uyarilari();
    if (stored.is_array())
        for (const Json& d : stored)
            if (d.is_object()) defs.push_back(d);

    if (action == "list") return zone_list(defs);
    if (action == "enable" || action == "disable" || action == "delete")
        return zone_switch(window, action, defs, values::member(args, "area"));
    if (action == "add") return zone_add(window, defs, args);
    return err(ACTION_ERROR);
}

}  // namespace tools
