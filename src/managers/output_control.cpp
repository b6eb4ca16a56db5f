/*
 * Turns the window's analysis results into an Excel workbook, a GeoJSON file of coverage polygons,
 * or a report opened in the browser. The menu-side methods check that there is something to
 * export, ask for a path where one is needed and show the outcome in a message box or the progress
 * bar; the work sits in functions that return or throw errors instead. Checks on the stored JSON
 * throw, and the outer methods catch, log and turn the exception into text. Both file exports
 * write beside the target and replace it only at the last step, so commit must come after
 * everything else has succeeded.
 */
#include "managers/output_control.h"

#include "window/desk_shell.h"

#include "analysis/report_writer.h"
#include "config.h"
#include "utils/geos_context.h"
#include "utils/guard.h"
#include "utils/irtifa.h"
#include "utils/logger.h"
#include "utils/route_stats.h"
#include "utils/values.h"
#include "views/doc_viewer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressBar>
#include <QSaveFile>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

logging::Logger& log() { return applog::logger(); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Makes the library count as absent when set through xlsx_kutuphanesi_yok_say; both the dialog
// method and write_excel_export ask for it before touching a file.
bool g_kutuphane_yok = false;

constexpr double DUNYA_YARICAPI_M = 6371000.0;
constexpr double PI = 3.14159265358979323846;
double rad(double d) { return d * PI / 180.0; }
double deg(double r) { return r * 180.0 / PI; }

// libxlsxwriter reports failure through return codes. Turning each one into an exception lets a
// single failed cell abandon the whole workbook, and the catch in write_excel_export adds the
// message to its error text.
void check(lxw_error e, const char* what) {
    if (e != LXW_NO_ERROR) throw std::runtime_error(std::string(what) + ": " + lxw_strerror(e));
}

// Cuts a UTF-8 text to `max` code points; true when something was cut.
bool cut_code_points(std::string& s, std::size_t max) {
    std::size_t cps = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut can only
        // fall on the first byte of a character. With max 2, "aşk" (four bytes) is cut at byte 3
        // and leaves "aş" whole; a text of exactly max code points is never cut and gives false.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (cps == max) {
            s.resize(i);
            return true;
        }
        ++cps;
    }
    return false;
}

// One worksheet written row by row: numbers as numbers, booleans as booleans,
// texts always as string cells (a record's name that starts with "=" must stay
// a name), lists and maps as their JSON text, null and non-finite numbers empty.
class SheetOut {
public:
    // The worksheet belongs to its workbook and is only borrowed here. The warned flag is a
    // reference so that several sheets can share it: an export with many overlong texts then logs
    // one warning instead of one per cell.
    SheetOut(lxw_worksheet* ws, bool& warned) : ws_(ws), warned_(warned) {}

    void row(std::initializer_list<Json> cells) {
        lxw_col_t c = 0;
        for (const Json& v : cells) cell(c++, v);
        // The row advances even when every cell was null and nothing was written, so later records
        // keep their place. Rows only move forward, which the constant-memory mode of the workbook
        // requires.
        ++row_;
    }
    void header(std::initializer_list<const char*> names) {
        lxw_col_t c = 0;
        for (const char* n : names) check(worksheet_write_string(ws_, row_, c++, n, nullptr), "başlık yazılamadı");
        ++row_;
    }

private:
    void cell(lxw_col_t c, const Json& v) {
        switch (v.type()) {
            case Json::value_t::boolean:
                check(worksheet_write_boolean(ws_, row_, c, v.get<bool>() ? 1 : 0, nullptr), "hücre yazılamadı");
                return;
            case Json::value_t::number_integer:
            case Json::value_t::number_unsigned:
            case Json::value_t::number_float: {
                // All numbers pass through double, the number type of a worksheet cell, so whole
                // numbers beyond 2^53 lose their last digits.
                const double d = v.get<double>();
                if (std::isfinite(d)) check(worksheet_write_number(ws_, row_, c, d, nullptr), "hücre yazılamadı");
                return;
            }
            case Json::value_t::string:
                text(c, v.get_ref<const std::string&>());
                return;
            case Json::value_t::array:
            case Json::value_t::object:
                text(c, json_text::compact(v));
                return;
            default:
                return;
        }
    }
    // A text as the window shows it: a workbook is read by people and other
    // programs, and a name's control must neither turn its cell around nor hide.
    void text(lxw_col_t c, std::string_view raw) {
        if (raw.empty()) return;
        // Controls are made visible before the length is measured, because that replacement can
        // change how long the text is. The cut in turn comes before the write: libxlsxwriter
        // refuses an overlong string, and check would make that refusal fail the whole export.
        std::string s = values::visible_controls(raw);
        if (cut_code_points(s, output_control::HUCRE_AZAMI) && !warned_) {
            warned_ = true;
            log().warning("[EXCEL] Hücre metni " + std::to_string(output_control::HUCRE_AZAMI) +
                          " karakterde kesildi");
        }
        check(worksheet_write_string(ws_, row_, c, s.c_str(), nullptr), "hücre yazılamadı");
    }

    lxw_worksheet* ws_;
    lxw_row_t row_ = 0;
    bool& warned_;
};

lxw_worksheet* add_sheet(lxw_workbook* book, const char* name) {
    lxw_worksheet* ws = workbook_add_worksheet(book, name);
    if (!ws) throw std::runtime_error(std::string("sayfa eklenemedi: ") + name);
    return ws;
}

// A value of a record with its default when the key is absent.
Json value_or(const Json& rec, const char* key, const Json& fallback) {
    // A key that is present with a null value gives null, not the fallback. In a sheet that leaves
    // an empty cell, while for a radar position it ends in the error of finite_number.
    auto it = rec.find(key);
    return it == rec.end() ? fallback : *it;
}
// The same without a copy; `fallback` must outlive the answer.
const Json& ref_or(const Json& rec, const char* key, const Json& fallback) {
    auto it = rec.find(key);
    return it == rec.end() ? fallback : *it;
}

// Hands back the very reference it was given, so the check can sit inside a loop header or an
// initialiser. The argument must therefore live as long as the result is used; a temporary would
// leave it dangling.
const Json& require_map(const Json& v, const char* what) {
    if (!v.is_object()) throw std::runtime_error(std::string(what) + " bir kayıt değil: " + values::literal(v));
    return v;
}
const Json& require_list(const Json& v, const char* what) {
    if (!v.is_array()) throw std::runtime_error(std::string(what) + " bir liste değil: " + values::literal(v));
    return v;
}

bool nonempty(const Json& v) { return values::truthy(v); }

// Position of a whole number in [0, n); booleans, texts and fractions are no index.
std::optional<std::size_t> index_in(const Json& v, std::size_t n) {
    // Compared as a double so that whole and fractional number types share one range test. With n
    // = 3, 2 and 2.0 give position 2, while 2.5, -1 and 3 give nothing.
    double d = 0;
    if (v.is_number_integer() || v.is_number_unsigned()) {
        if (v.is_number_integer() && v.get<long long>() < 0) return std::nullopt;
        d = v.get<double>();
    } else if (v.is_number_float()) {
        d = v.get<double>();
        if (!std::isfinite(d) || d != std::floor(d)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (d < 0 || d >= static_cast<double>(n)) return std::nullopt;
    return static_cast<std::size_t>(d);
}

// Names the radar of a detection in three steps: the name stored on the detection, then the name
// of the radar at radar_idx, then a numbered label. A radar at index 0 without a name key becomes
// "Radar 1". An index that is out of range or not whole falls through to "Bilinmiyor", but a list
// entry that is not an object throws.
Json detection_radar(const Json& det, const Json& radars) {
    auto rn = det.find("radar_name");
    if (rn != det.end() && !values::is_blank(*rn)) return *rn;
    auto ri = det.find("radar_idx");
    if (ri != det.end() && radars.is_array()) {
        if (auto i = index_in(*ri, radars.size())) {
            const Json& r = require_map(radars[*i], "radar");
            auto name = r.find("name");
            if (name == r.end()) return "Radar " + std::to_string(*i + 1);
            return *name;
        }
    }
    return "Bilinmiyor";
}

// The workbook's file: written under a temporary name beside the target and
// moved over it only once complete, so a failed export leaves an earlier file.
class PendingFile {
public:
    explicit PendingFile(const QString& target) : target_(target) {
        const QFileInfo fi(target);
        // The temporary file sits in the target's own folder, so the final rename stays within one
        // directory and need not copy data between file systems. For rapor.xlsx the name is
        // .rapor.xlsx. followed by six generated characters.
        tmp_.setFileTemplate(fi.absolutePath() + "/." + fi.fileName() + ".XXXXXX");
        if (!tmp_.open())
            throw std::runtime_error((fi.absolutePath() + " klasörüne yazılamıyor: " + tmp_.errorString()).toStdString());
        // Opening has created the file and reserved its name; the handle is closed because the
        // workbook library opens the file again by name. The encoded name is kept as a member
        // since name() hands out a pointer into it.
        tmp_.close();
        name_ = QFile::encodeName(tmp_.fileName());
    }
    const char* name() const { return name_.constData(); }
    // Call only after the workbook has been closed, since closing is what writes the file's
    // content. Without a call to commit, or when it throws before its last line, the destructor of
    // the temporary file removes the partial output.
    void commit() {
        // A temporary file is created for its owner alone, and the rename would carry that over to
        // the target. An existing target therefore passes on its own permissions, and a new one
        // becomes readable by group and others.
        const QFileDevice::Permissions perms =
            QFile::exists(target_) ? QFile::permissions(target_)
                                   : (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                      QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        QFile::setPermissions(tmp_.fileName(), perms);
        if (std::rename(name_.constData(), QFile::encodeName(target_).constData()) != 0)
            throw std::runtime_error(target_.toStdString() + " yerine yazılamadı: " + std::strerror(errno));
        // After the rename the temporary name is gone, so there is nothing left for the automatic
        // removal to do.
        tmp_.setAutoRemove(false);
    }

private:
    QString target_;
    QTemporaryFile tmp_;
    QByteArray name_;
};

// Closes the workbook when an exception leaves the export early, which also frees it. The result
// is ignored because the file is about to be discarded. The normal path sets writer.book to null
// first and closes the book itself, so that it can check the result.
struct BookCloser {
    output_control::XlsxWriter& w;
    ~BookCloser() {
        if (w.book) workbook_close(w.book);
    }
};

// Stops the export at a value that is not a number or not finite, naming the field in the error. A
// NaN let through would spread through the trigonometry into a polygon's coordinates.
double finite_number(const Json& v, const char* what) {
    if (!values::is_number(v)) throw std::runtime_error(std::string(what) + " sayı değil: " + values::literal(v));
    const double d = v.get<double>();
    if (!std::isfinite(d)) throw std::runtime_error(std::string(what) + " sonlu değil: " + values::literal(v));
    return d;
}

}  // namespace

namespace output_control {

bool xlsx_kutuphanesi_var() { return !g_kutuphane_yok; }
void xlsx_kutuphanesi_yok_say(bool yok) { g_kutuphane_yok = yok; }
QString xlsx_kutuphanesi_yok_metni() {
    return QStringLiteral("libxlsxwriter kütüphanesi yüklü değil. Excel ihracatı yapılamaz.");
}

// The name shown in the report sheet, with the configured version after it when there is one:
// "2.1" gives "Tarvisk 2.1". An error while reading the setting is swallowed, as a missing version
// should not cost the user the export.
QString uygulama_metni() {
    std::string version;
    try {
        const Json v = config::get("APP_VERSION").value_or(Json(""));
        if (values::truthy(v)) version = values::strip(values::text_of(v));
    } catch (...) {
        version.clear();
    }
    return version.empty() ? QStringLiteral("Tarvisk") : "Tarvisk " + qs(version);
}

// Creates the sheet only if the earlier attempt in write_excel_export left none, which makes this
// a second try when that one failed. It is filled last because the status text depends on whether
// any data sheet was written.
void _write_info_sheet(XlsxWriter& writer, const QString& durum) {
    if (!writer.info) writer.info = add_sheet(writer.book, "Rapor Bilgisi");
    bool warned = false;
    SheetOut out(writer.info, warned);
    out.header({"Rapor Tarihi", "Durum", "Uygulama"});
    out.row({QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss").toStdString(), durum.toStdString(),
             uygulama_metni().toStdString()});
}

// Point reached from a start after km along a great circle on a sphere, returned as longitude
// first and latitude second, the order GeoJSON uses. From 0, 0 at azimuth 90, 111.195 km is an
// angle of about 0.01745 rad, so the result is about {1, 0}.
std::pair<double, double> hedef_nokta(double lat_deg, double lon_deg, double azimuth_deg, double km) {
    const double phi1 = rad(lat_deg), lam1 = rad(lon_deg), theta = rad(azimuth_deg);
    const double delta = (km * 1000.0) / DUNYA_YARICAPI_M;
    double s = std::sin(phi1) * std::cos(delta) + std::cos(phi1) * std::sin(delta) * std::cos(theta);
    // Rounding near a pole can carry the sine slightly past 1, for which asin would return NaN.
    s = std::max(-1.0, std::min(1.0, s));
    const double phi2 = std::asin(s);
    const double lam2 =
        lam1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(phi1), std::cos(delta) - std::sin(phi1) * s);
    return {deg(lam2), deg(phi2)};
}

// Makes one polygon feature for each key of each result's coverage map and hands it over at once,
// so a caller need not hold them all. Features already delivered are not taken back when a later
// record throws; the file writer copes by not committing.
void kapsama_ozellikleri_her(const Json& coverage_results, const std::function<void(Json&&)>& feature_of) {
    using geos_context::geos;
    // Static because ref_or returns references to them that stay in use through the loop body.
    static const Json empty_map = Json::object(), empty_list = Json::array();
    for (const Json& res : require_list(coverage_results, "kapsama sonuçları")) {
        require_map(res, "kapsama sonucu");
        const Json& pos = ref_or(res, "radar_pos", empty_map);
        require_map(pos, "radar_pos");
        const double lat = finite_number(value_or(pos, "lat", 0), "radar_pos.lat");
        const double lon = finite_number(value_or(pos, "lon", 0), "radar_pos.lon");
        const Json& az = require_list(ref_or(res, "azimuths", empty_list), "azimuths");
        const Json& cov = ref_or(res, "coverage", empty_map);
        require_map(cov, "coverage");
        const Json ref = value_or(res, "hedef_referans", nullptr);
        const Json name = value_or(res, "radar_name", nullptr);
        const std::string radar = values::is_blank(name) ? std::string("Radar") : values::visible_controls(values::text_of(name));
        const std::string referans = irtifa::kapsama_referansi(ref);

        for (auto it = cov.begin(); it != cov.end(); ++it) {
            const Json& ranges = require_list(it.value(), "menziller");
            std::vector<std::pair<double, double>> ring;
            ring.reserve(az.size() + 1);
            for (std::size_t i = 0; i < az.size(); ++i) {
                // Ranges pair with azimuths by position, and a missing range counts as 0.
                // Directions without range add no point, so their neighbours are joined directly.
                // Azimuths 0, 90, 180, 270 with ranges 10, 10, 0 leave two points and no feature;
                // with 10, 10, 10 they leave three, closed into four coordinates.
                const double r = i < ranges.size() ? finite_number(ranges[i], "menzil") : 0.0;
                if (r <= 0) continue;
                ring.push_back(hedef_nokta(lat, lon, finite_number(az[i], "azimut"), r));
            }
            if (ring.size() < 3) continue;
            // GEOS accepts a linear ring only when its last point equals the first, and GeoJSON
            // asks the same of a polygon.
            ring.push_back(ring.front());

            // The ring goes through GEOS as a polygon; its coordinates come back from it.
            auto& g = geos();
            GEOSCoordSequence* seq = GEOSCoordSeq_create_r(g.h(), static_cast<unsigned>(ring.size()), 2);
            if (!seq) g.fail("koordinat dizisi kurulamadı");
            for (std::size_t i = 0; i < ring.size(); ++i)
                GEOSCoordSeq_setXY_r(g.h(), seq, static_cast<unsigned>(i), ring[i].first, ring[i].second);
            // Ownership moves along here: the ring takes over the coordinate sequence and the
            // polygon takes over the ring, so neither is freed separately. Only the polygon needs
            // an owner of its own.
            GEOSGeometry* shell = GEOSGeom_createLinearRing_r(g.h(), seq);
            if (!shell) g.fail("halka kurulamadı");
            geos_context::GeomPtr poly(GEOSGeom_createPolygon_r(g.h(), shell, nullptr, 0));
            if (!poly) g.fail("çokgen kurulamadı");
            // The exterior ring and its sequence are borrowed from the polygon. They must not be
            // freed, and the polygon has to outlive the loop that reads the coordinates.
            const GEOSGeometry* ext = GEOSGetExteriorRing_r(g.h(), poly.get());
            const GEOSCoordSequence* out = ext ? GEOSGeom_getCoordSeq_r(g.h(), ext) : nullptr;
            unsigned n = 0;
            if (!out || !GEOSCoordSeq_getSize_r(g.h(), out, &n)) g.fail("çokgen okunamadı");
            Json coords = Json::array();
            coords.get_ref<Json::array_t&>().reserve(n);
            for (unsigned i = 0; i < n; ++i) {
                double x = 0, y = 0;
                GEOSCoordSeq_getXY_r(g.h(), out, i, &x, &y);
                coords.push_back(Json::array({x, y}));
            }

            Json props = Json::object();
            props["Radar"] = radar;
            props["Hedef"] = values::visible_controls(irtifa::hedef_metni(Json(it.key()), ref));
            props["Hedef_Referans"] = referans;
            props["Tip"] = "Kapsama Alanı";
            // Only heights referred to the ground get this extra property; a key of "50" becomes
            // "50m".
            if (referans == "AGL") props["Yükseklik_AGL"] = values::visible_controls(it.key()) + "m";
            Json feature = Json::object();
            feature["type"] = "Feature";
            feature["properties"] = std::move(props);
            feature["geometry"] = Json{{"type", "Polygon"}, {"coordinates", Json::array({std::move(coords)})}};
            feature_of(std::move(feature));
        }
    }
}

Json kapsama_ozellikleri(const Json& coverage_results) {
    Json features = Json::array();
    kapsama_ozellikleri_her(coverage_results, [&](Json&& f) { features.push_back(std::move(f)); });
    return features;
}

void kapsama_dosyasi_yaz(const Json& coverage_results, const QString& path) {
    // Beside the target until complete: a failed export leaves an earlier file.
    QSaveFile f(path);
    // A short write counts as a failure too, so a full disk raises an error instead of leaving a
    // truncated text behind.
    auto put = [&](const std::string& text) {
        if (f.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
            throw std::runtime_error((path + ": " + f.errorString()).toStdString());
    };
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error((path + ": " + f.errorString()).toStdString());
    // The collection's text as one dump with indent 2 would give it, written a
    // feature at a time so the whole text is never held: a feature sits two
    // levels deep, so each of its line breaks gets four more blanks (a JSON
    // text has no raw line break inside a string).
    json_text::Style style;
    style.indent = 2;
    style.ensure_ascii = false;
    style.allow_nan = false;
    put("{\n  \"type\": \"FeatureCollection\",\n  \"features\": [");
    bool any = false;
    std::string chunk;
    kapsama_ozellikleri_her(coverage_results, [&](Json&& feature) {
        const std::string text = json_text::dumps(feature, style);
        // The separator goes in front of each feature because the number of features is not known
        // in advance. The first gets only a line break, later ones a comma as well, and with no
        // features the list closes on the same line as [].
        chunk.assign(any ? ",\n    " : "\n    ");
        for (char c : text) {
            chunk += c;
            if (c == '\n') chunk += "    ";
        }
        put(chunk);
        any = true;
    });
    put(any ? "\n  ]\n}" : "]\n}");
    // This is the step that replaces the target. If a put or a record check threw earlier, the
    // QSaveFile is destroyed uncommitted and its temporary file is dropped.
    if (!f.commit()) throw std::runtime_error((path + ": " + f.errorString()).toStdString());
}

}  // namespace output_control

// The downcast holds only while the mixin is a base of an actual MainWindow; it is not checked at
// run time.
MainWindow& OutputControlMixin::win() { return static_cast<MainWindow&>(*this); }

// The pair has three outcomes: true without text when data was saved, false without text when the
// file was saved with only the info sheet, and false with text when nothing was saved. Callers
// must look at the text first, since false alone does not mean failure.
std::pair<bool, std::optional<QString>> OutputControlMixin::write_excel_export(const QString& file_path) {
    using output_control::XlsxWriter;
    if (!output_control::xlsx_kutuphanesi_var()) return {false, output_control::xlsx_kutuphanesi_yok_metni()};
    MainWindow& w = win();
    bool has_data = false;
    try {
        // The order of these locals matters. They are destroyed in reverse, so on an error the
        // closer shuts the workbook first, while the writer it refers to still exists, and the
        // temporary file is removed last.
        PendingFile file(file_path);
        lxw_workbook_options options{};
        // Rows are flushed as the writing moves on, which keeps large exports small in memory. The
        // price is that each sheet must be written strictly from top to bottom, as SheetOut does.
        options.constant_memory = LXW_TRUE;
        XlsxWriter writer;
        BookCloser closer{writer};
        writer.book = workbook_new_opt(file.name(), &options);
        if (!writer.book) throw std::runtime_error("çalışma kitabı açılamadı: " + file_path.toStdString());
        try {
            // Added first so that it is the leading tab, though its content is written last. A
            // failure here is only logged, because _write_info_sheet tries again.
            writer.info = add_sheet(writer.book, "Rapor Bilgisi");
        } catch (...) {
            log().error("Info sheet hatası: " + guard::current_what());
        }
        bool warned = false;

        // Each route's as it is named now; none of a route no longer held.
        const Json summaries = route_stats::shown(w.flight_results, w.flight_routes);
        if (nonempty(summaries)) {
            require_map(summaries, "uçuş sonuçları");
            SheetOut out(add_sheet(writer.book, "Uçuş Özet"), warned);
            out.header({"Rota İsim", "Toplam Mesafe (km)", "Min Yükseklik (m)", "Mak Yükseklik (m)"});
            // The summaries are a map, and looping over a JSON object visits its values; the keys
            // do not reach the sheet.
            for (const Json& s : summaries) {
                require_map(s, "rota özeti");
                out.row({value_or(s, "route_name", ""), value_or(s, "total_dist", 0), value_or(s, "min_alt", 0),
                         value_or(s, "max_alt", 0)});
            }
            has_data = true;
        }

        const Json& routes = w.flight_routes;
        if (nonempty(routes)) {
            // A first pass finds out whether any route has points, so that no sheet with only a
            // header is created. The list check stands before the "|| any" so that it runs for
            // every route, and a malformed one fails before the sheet exists.
            bool any = false;
            for (const Json& r : require_list(routes, "rotalar")) {
                require_map(r, "rota");
                auto p = r.find("points");
                if (p != r.end()) any = !require_list(*p, "rota noktaları").empty() || any;
            }
            if (any) {
                SheetOut out(add_sheet(writer.book, "Uçuş Noktaları"), warned);
                out.header({"Rota", "Sıra", "Enlem", "Boylam", "Yükseklik (m)", "Hız (Mach)"});
                for (const Json& r : routes) {
                    auto p = r.find("points");
                    if (p == r.end()) continue;
                    const Json name = value_or(r, "name", "Rota");
                    // The numbering starts again at 1 for each route.
                    long long sira = 0;
                    for (const Json& pt : *p) {
                        require_map(pt, "rota noktası");
                        out.row({name, ++sira, value_or(pt, "lat", nullptr), value_or(pt, "lon", nullptr),
                                 value_or(pt, "alt", nullptr), value_or(pt, "speed", 0)});
                    }
                }
                has_data = true;
            }
        }

        const Json& dets = w.detection_results;
        // A value that is not a list is passed over here without an error, unlike the routes and
        // interceptions, which throw.
        if (dets.is_array() && !dets.empty()) {
            SheetOut out(add_sheet(writer.book, "Tespit Sonuçları"), warned);
            out.header({"Radar", "Rota", "Sıra", "Enlem", "Boylam", "Yükseklik (m)", "SNR (dB)", "Durum"});
            for (const Json& d : dets) {
                require_map(d, "tespit");
                auto ib = d.find("intercepted_by");
                const bool onleme = ib != d.end() && nonempty(*ib);
                // Named as its route is now; an older point as it stands.
                const Json route = route_stats::carried_id(d).empty() ? value_or(d, "route_name", "")
                                                                       : route_stats::point_route_name(d, w.flight_routes);
                out.row({detection_radar(d, w.radars), route, value_or(d, "idx", ""),
                         value_or(d, "lat", nullptr), value_or(d, "lon", nullptr), value_or(d, "alt", nullptr),
                         value_or(d, "snr", nullptr), onleme ? "Önleme" : "Tespit"});
            }
            has_data = true;
        }

        if (w.defense_results && nonempty(*w.defense_results)) {
            const Json& defs = require_list(*w.defense_results, "önleme sonuçları");
            SheetOut out(add_sheet(writer.book, "Önleme Sonuçları"), warned);
            out.header({"HSS İsim", "Hedef", "Önleme Zamanı (s)", "Önleme Konumu"});
            for (const Json& d : defs) {
                require_map(d, "önleme");
                out.row({value_or(d, "hss_name", ""), value_or(d, "target_name", ""),
                         value_or(d, "intercept_time", 0), value_or(d, "intercept_pos", "")});
            }
            has_data = true;
        }

        output_control::_write_info_sheet(
            writer, has_data ? "Veri başarıyla aktarıldı." : "Aktarılacak analiz verisi bulunamadı.");
        // workbook_close frees the book even when it fails. The pointer is cleared beforehand so
        // that BookCloser does not close it a second time when check throws.
        lxw_workbook* book = writer.book;
        writer.book = nullptr;
        check(workbook_close(book), "çalışma kitabı kaydedilemedi");
        file.commit();
    } catch (...) {
        const std::string msg = guard::current_what();
        log().error("Excel kaydetme hatası: " + msg);
        return {false, "Dosya kaydedilirken hata oluştu: " + qs(msg)};
    }
    log().info("[EXCEL] Dışa aktarım tamamlandı: " + file_path.toStdString());
    return {has_data, std::nullopt};
}

void OutputControlMixin::export_to_excel() {
    MainWindow& w = win();
    if (!output_control::xlsx_kutuphanesi_var()) {
        QMessageBox::warning(&w, "Hata", output_control::xlsx_kutuphanesi_yok_metni());
        return;
    }
    const QString path = QFileDialog::getSaveFileName(&w, "Excel Olarak Kaydet", "", "Excel Dosyası (*.xlsx)");
    if (path.isEmpty()) return;
    const auto [has_data, error] = write_excel_export(path);
    if (error && !error->isEmpty())
        QMessageBox::critical(&w, "Hata", *error);
    else if (!has_data)
        QMessageBox::warning(&w, "Uyarı", "Analiz verisi bulunamadığı için sadece bilgi sayfası oluşturuldu:\n" + path);
    else
        QMessageBox::information(&w, "Başarılı", "Veriler başarıyla kaydedildi:\n" + path);
}

// Needs coverage results before it asks for a path. Results that yield no polygon, for example
// because all ranges are 0, still produce a valid file with an empty feature list.
void OutputControlMixin::export_coverage_to_geojson() {
    MainWindow& w = win();
    if (!nonempty(w.coverage_results)) {
        QMessageBox::warning(&w, "Uyarı", "Kayıt edilecek kapsama analizi sonucu bulunamadı.");
        return;
    }
    const QString path =
        QFileDialog::getSaveFileName(&w, "Harita (GIS) Olarak Kaydet", "", "GeoJSON Dosyası (*.geojson)");
    if (path.isEmpty()) return;
    try {
        output_control::kapsama_dosyasi_yaz(w.coverage_results, path);
    } catch (...) {
        const std::string msg = guard::current_what();
        log().error("GIS kaydetme hatası: " + msg);
        QMessageBox::critical(&w, "Hata", "Dosya kaydedilirken hata oluştu:\n" + qs(msg));
        return;
    }
    QMessageBox::information(&w, "Başarılı", "Harita verisi (GIS) kaydedildi:\n" + path + "\n(QGIS ile açılabilir)");
}

// Returns either the report's path or an error text, never both. Detection or coverage results are
// enough on their own; flight summaries alone are not.
std::pair<std::optional<QString>, std::optional<QString>> OutputControlMixin::build_analysis_report(bool open_browser) {
    MainWindow& w = win();
    if (!nonempty(w.detection_results) && !nonempty(w.coverage_results))
        return {std::nullopt, QStringLiteral("Rapor oluşturmak için önce bir analiz çalıştırın (Tespit veya Kapsama Analizi).")};
    QString path;
    try {
        // Missing weather is passed on as null and does not stop the report, but an exception
        // during the fetch lands in the catch below and does.
        const Json weather = w._fetch_weather_for_analysis().value_or(Json());
        path = report_writer::generate_analysis_report(w.detection_results, w.coverage_results, w.radars,
                                                       route_stats::shown(w.flight_results, w.flight_routes), weather);
    } catch (...) {
        const std::string msg = guard::current_what();
        log().error("Rapor oluşturma hatası: " + msg);
        return {std::nullopt, "Rapor oluşturma hatası: " + qs(msg)};
    }
    if (open_browser) {
        // The opener makes the file URL of the absolute path, so blanks, "#"
        // and "%" in a folder name reach the browser as the same file.
        try {
            // Failure to open the browser is only logged: the report is already on disk, and its
            // path is still returned as a success.
            if (!doc_viewer::desktop_opener().open(QFileInfo(path).absoluteFilePath()))
                throw std::runtime_error("tarayıcı başlatılamadı");
        } catch (...) {
            log().warning("Rapor tarayıcıda açılamadı: " + guard::current_what());
        }
    }
    log().info("[RAPOR] Analiz raporu oluşturuldu: " + path.toStdString());
    return {path, std::nullopt};
}

void OutputControlMixin::generate_analysis_report() {
    MainWindow& w = win();
    const auto [path, error] = build_analysis_report(true);
    if (error && !error->isEmpty()) {
        QMessageBox::warning(&w, "Rapor", *error);
        return;
    }
    // Success is shown as the progress bar's text instead of a dialog, with the file name alone;
    // without a progress bar nothing is shown.
    if (path && w.progress) w.progress->setFormat("Rapor oluşturuldu: " + QFileInfo(*path).fileName());
}
