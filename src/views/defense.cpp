// Air-defence systems: preset sheet, entry dialog, the window's list and its
// commands, the globe drawing and the interception check.

#include "views/defense.h"

#include "views/defense_host.h"

#include "server/replica_client.h"
#include "utils/defense_record.h"
#include "utils/field_limits.h"
#include "utils/record_edit.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/parcel_format.h"
#include "utils/teshis.h"
#include "utils/shown_text.h"
#include "utils/values.h"
#include "views/coord_clipboard.h"
#include "views/editor_dialogs.h"
#include "views/holdings_tree.h"
#include "views/number_field.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>

#include <geodesic.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace {

logging::Logger& log() { return applog::logger(); }

QString q(const std::string& s) { return QString::fromStdString(s); }

// Gives an empty string for a blank id. Callers take that as "no identity" and fall back to
// comparing whole records or to the record's index.
std::string client_id_of(const Json& rec) {
    const Json& id = values::member(values::member(rec, "_meta"), "client_id");
    return values::is_blank(id) ? std::string() : values::text_of(id);
}

// A record's name for the warnings.
std::string shown_name(const Json& rec) {
    const Json& n = values::member(rec, "name");
    return n.is_null() ? std::string("(adsız)") : values::text_of(n);
}

// An empty string counts as empty just as null does: such a header cell names no column, and such
// a data cell gets its default instead of failing as a number.
bool cell_empty(const xlsx_reader::Cell& c) {
    return c.value.is_null() || (c.value.is_string() && c.value.get_ref<const std::string&>().empty());
}

using Defaults = defense_record::Default;
// The position columns of a listed system; its performance columns are a preset's.
constexpr Defaults kPositionKeys[] = {{"lat", 39.0}, {"lon", 35.0}, {"alt", 0.0}};

// One sheet row read through the column map.
struct SheetRow {
    // Only references are held, so the column map and the row must outlive this object. The
    // readers build one per loop step from locals that do.
    const std::map<std::string, std::size_t>& cols;
    const xlsx_reader::Row& row;
    // The cell of `key`, or none where the header lacks it, the row is short or the cell is empty.
    const xlsx_reader::Cell* cell(const std::string& key) const {
        auto it = cols.find(key);
        if (it == cols.end() || it->second >= row.size()) return nullptr;
        const xlsx_reader::Cell& c = row[it->second];
        return cell_empty(c) ? nullptr : &c;
    }
    // A missing or empty cell quietly gives the fallback, while a filled cell that cannot be read
    // throws, with the column's key put in front so the message tells which cell of the row it
    // was.
    double number(const char* key, double fallback) const {
        const xlsx_reader::Cell* c = cell(key);
        if (!c) return fallback;
        try {
            return defense::hucre_sayisi(*c);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(std::string(key) + ": " + e.what());
        }
    }
    // "Unknown" marks a row without a name: the preset reader skips such a row, the systems reader
    // keeps it under that name. A date cell becomes its timestamp text.
    std::string name() const {
        const xlsx_reader::Cell* c = cell("name");
        if (!c) return "Unknown";
        if (c->date) return c->date->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
        return values::text_of(c->value);
    }
};

// Reads only the sheet marked active. Whatever is thrown here is turned into an empty result by
// the preset reader, but passes through the systems reader to its caller.
xlsx_reader::Sheet active_sheet(const QByteArray& bytes) {
    const auto wb = xlsx_reader::Workbook::from_bytes(bytes);
    if (wb.sheet_count() == 0) throw xlsx_reader::XlsxError("no worksheet");
    return wb.sheet(wb.active_sheet());
}

// The geodesic's distance in metres.
double distance_m(const geod_geodesic& g, double lat1, double lon1, double lat2, double lon2) {
    double s12 = 0, azi1 = 0, azi2 = 0;
    geod_inverse(&g, lat1, lon1, lat2, lon2, &s12, &azi1, &azi2);
    // A NaN must not leave this function. The zone test in interceptions() skips a system when its
    // sum is greater than 1, and that comparison is false for NaN, so the system would be reported
    // as reaching the target.
    if (!std::isfinite(s12)) throw std::runtime_error("geodesic distance is no number");
    return s12;
}

// A lower bound of the geodesic distance in metres: the great-circle distance on
// the mean sphere, less 2 % (WGS84 geodesics differ from it by well under 1 %).
double distance_floor_m(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kRad = 3.14159265358979323846 / 180.0;
    const double p1 = lat1 * kRad, p2 = lat2 * kRad;
    const double sd = std::sin((p2 - p1) / 2.0), sl = std::sin((lon2 - lon1) * kRad / 2.0);
    // The haversine term. Rounding can push it slightly above 1 for nearly opposite points, where
    // asin would give NaN, hence the cap.
    const double h = std::min(1.0, sd * sd + std::cos(p1) * std::cos(p2) * sl * sl);
    // Two points one degree of latitude apart come to about 111,195 m on the sphere and 108,971 m
    // after the deduction, below the 110.6 to 111.7 km of the ellipsoid. The result may therefore
    // rule a system out, but never in.
    return 0.98 * 2.0 * 6371008.8 * std::asin(std::sqrt(h));
}

// A record's number under `key`, the fallback when absent; throws when it is present but no finite number.
double number_of(const Json& rec, const char* key, double fallback) {
    const Json& v = values::member(rec, key);
    if (v.is_null()) return fallback;
    if (!v.is_number()) throw std::invalid_argument(std::string(key) + " is no number: " + json_text::compact(v));
    const double d = v.get<double>();
    if (!std::isfinite(d)) throw std::invalid_argument(std::string(key) + " is no finite number");
    return d;
}

// A performance field as the analyses take it: its default when the record
// lacks it; throws when it is present but no finite number.
double performance(const Json& rec, const char* key) {
    const auto f = defense_record::field(rec, key);
    // at() finds the key here: an absent field would have come back with its default, so an empty
    // value means that the record holds something unusable, which the message quotes.
    if (!f.value) throw std::invalid_argument(std::string(key) + " is no finite number: " + json_text::compact(rec.at(key)));
    return *f.value;
}

}  // namespace

// ===========================================================================
// Sheet, numbers and texts

namespace defense {

// While set, this receives each line of cikti() in place of standard output.
std::function<void(const std::string& line)> _cikti;

void cikti(const std::string& line) {
    if (_cikti) {
        _cikti(line);
        return;
    }
    std::cout << line << std::endl;
}

// Numbers must be finite, booleans count as 1 and 0, and text is accepted when it reads as a
// finite number, so a text cell "12.5" gives 12.5. The date test comes first, which refuses a date
// cell whatever value is stored with it.
double hucre_sayisi(const xlsx_reader::Cell& cell) {
    const Json& v = cell.value;
    if (cell.date) throw std::invalid_argument("a date is no number");
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) throw std::invalid_argument("no finite number");
        return d;
    }
    if (v.is_string()) {
        const std::string& t = v.get_ref<const std::string&>();
        const auto d = values::to_double(std::string_view(t));
        if (d && std::isfinite(*d)) return *d;
        throw std::invalid_argument("could not convert string to float: '" + t + "'");
    }
    throw std::invalid_argument("no number: " + json_text::compact(v));
}

// Maps the lower-cased header text to its column index. Empty header cells are passed over and a
// repeated header keeps its last column: "Lat", empty, "LAT" gives lat -> 2.
std::map<std::string, std::size_t> sutun_haritasi(const xlsx_reader::Row& header) {
    std::map<std::string, std::size_t> cols;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const xlsx_reader::Cell& c = header[i];
        if (cell_empty(c)) continue;
        cols[q(values::text_of(c.value)).toLower().toStdString()] = i;
    }
    return cols;
}

// An unreadable workbook is reported and yields an empty object, so the dialog can still open
// without presets. systems_from_xlsx throws in the same case.
Json presets_from_xlsx(const QByteArray& bytes) {
    Json out = Json::object();
    xlsx_reader::Sheet sheet;
    try {
        sheet = active_sheet(bytes);
    } catch (...) {
        cikti("Error loading presets: " + guard::current_what());
        return out;
    }
    if (sheet.rows.size() < 2) return out;
    const auto cols = sutun_haritasi(sheet.rows[0]);
    // Row 0 is the header, so the data starts at 1; messages count from one, which makes r = 1
    // "row 2".
    for (std::size_t r = 1; r < sheet.rows.size(); ++r) {
        const SheetRow row{cols, sheet.rows[r]};
        const std::string name = row.name();
        // name() answers "Unknown" for an empty name cell, so this drops unnamed rows and also a
        // row that is literally called that. A preset needs a name because it is the key in the
        // result.
        if (name.empty() || name == "Unknown") continue;
        try {
            // Filled completely before it goes into `out`: when a cell throws, no half-read preset
            // is left behind and an earlier one of the same name stays as it was.
            Json preset = Json::object();
            for (const Defaults& d : defense_record::PERFORMANCE_DEFAULTS) preset[d.key] = row.number(d.key, d.value);
            // A repeated name keeps its first place with the later values.
            out[name] = std::move(preset);
        } catch (...) {
            // One bad cell costs its own row only.
            cikti("Error loading presets: row " + std::to_string(r + 1) + " (" + name + "): " + guard::current_what());
        }
    }
    return out;
}

// Lets a failure to open the workbook reach the caller, which can then keep the list it has. A bad
// cell drops its own row with a printed line, and the other rows are still read.
Json systems_from_xlsx(const QByteArray& bytes) {
    Json out = Json::array();
    const xlsx_reader::Sheet sheet = active_sheet(bytes);
    if (sheet.rows.size() < 2) return out;
    const auto cols = sutun_haritasi(sheet.rows[0]);
    for (std::size_t r = 1; r < sheet.rows.size(); ++r) {
        const SheetRow row{cols, sheet.rows[r]};
        try {
            Json rec = Json::object();
            rec["name"] = row.name();
            for (const Defaults& d : kPositionKeys) rec[d.key] = row.number(d.key, d.value);
            for (const Defaults& d : defense_record::PERFORMANCE_DEFAULTS) rec[d.key] = row.number(d.key, d.value);
            out.push_back(std::move(rec));
        } catch (...) {
            cikti("Skipping row in defance.xlsx: " + guard::current_what());
        }
    }
    return out;
}

// Accepts a decimal comma by turning commas into points: "12,5" is 12.5. A comma is thus never a
// thousands separator, and "1,234" reads as 1.234. Text that is no finite number throws, quoting
// what was typed.
double to_float(const QString& text) {
    QString t = text;
    t.replace(',', '.');
    const auto d = values::to_double(std::string_view(t.toStdString()));
    if (!d || !std::isfinite(*d)) throw std::invalid_argument("could not convert string to float: '" + text.toStdString() + "'");
    return *d;
}

// Returns the systems whose zone holds the target, in list order. The cheap tests run first (range
// readable, altitude band, position, distance floor) and the geodesic last. A system that cannot
// be judged is skipped with a warning, so one bad record does not stop the check of the others.
// `uyar` may be empty.
Json interceptions(const Json& systems, const geod_geodesic& geod, double lat, double lon, double alt_m,
                   const std::function<void(const std::string&, const std::string&)>& uyar) {
    Json out = Json::array();
    if (!systems.is_array()) return out;
    for (std::size_t i = 0; i < systems.size(); ++i) {
        const Json& s = systems[i];
        // Keyed on the record itself, not its place: another bad record at the
        // same index is another warning. Built only when there is one to give.
        auto warn = [&uyar, &s](const char* what, const std::string& text) {
            if (!uyar) return;
            const std::string cid = client_id_of(s);
            // Keys look like "cid:<client id>/range", or "rec:<the whole record>/range" without an
            // id. The ending lets one system be warned about separately for its range, band,
            // position and calculation.
            uyar((cid.empty() ? "rec:" + json_text::compact(s) : "cid:" + cid) + "/" + what, text);
        };
        // A field the system lacks is read with its default, as the list and the
        // globe show it; one that holds no number is shown "?" and used nowhere.
        const auto range = defense_record::field(s, "max_range_km");
        if (!range.value) {
            warn("range", "Hava savunma sistemi önleme denetiminde atlandı (" + shown_name(s) +
                              "): menzil (max_range_km) sayı değil");
            continue;
        }
        double min_alt = 0, max_alt = 0, s_lat = 0, s_lon = 0;
        try {
            min_alt = performance(s, "min_alt_m");
            max_alt = performance(s, "max_alt_m");
        } catch (const std::exception& e) {
            warn("band", "Hava savunma sistemi önleme denetiminde atlandı (" + shown_name(s) + "): " + e.what());
            continue;
        }
        // Both limits are inclusive and are compared with the target's own altitude, not its
        // height above the site. Written as a negation so that a target altitude of NaN fails the
        // test too.
        if (!(min_alt <= alt_m && alt_m <= max_alt)) continue;
        const Json& la = values::member(s, "lat");
        const Json& lo = values::member(s, "lon");
        // Unlike the performance fields, a position has no default here: a made-up place would
        // give a made-up distance.
        if (la.is_null() || lo.is_null()) {
            warn("pos", "Hava savunma sistemi önleme denetiminde atlandı (" + shown_name(s) + "): konum yok");
            continue;
        }
        try {
            // The fallbacks are not reached, as nulls were turned away above. The calls serve to
            // check the type: a latitude stored as text throws and becomes the "calc" warning
            // below.
            s_lat = number_of(s, "lat", 0.0);
            s_lon = number_of(s, "lon", 0.0);
            double r_h = *range.value;
            // A range of zero or less is treated as one metre, so the division by r_h below stays
            // defined.
            if (r_h < 0.001) r_h = 0.001;
            // Certainly beyond the range: no geodesic needed.
            if (distance_floor_m(s_lat, s_lon, lat, lon) > r_h * 1000.0) continue;
            const double d_km = distance_m(geod, s_lat, s_lon, lat, lon) / 1000.0;
            // The height difference counts in both directions, so a target below the site is
            // measured like one above it. A system without an altitude is taken to stand at 0 m.
            const double dz = std::fabs(alt_m - number_of(s, "alt", 0.0));
            // The upper altitude limit, in kilometres, is the vertical half-axis of the zone, with
            // the same one-metre minimum as the range.
            double r_v = max_alt / 1000.0;
            if (r_v < 0.001) r_v = 0.001;
            // Tests an ellipsoid centred on the site. With a 40 km range and a 10,000 m limit, a
            // target 24 km away and 6,000 m higher gives 0.36 + 0.36 = 0.72 and is inside; at 32
            // km and 8,000 m it gives 0.64 + 0.64 = 1.28 and is outside. A sum of exactly 1 counts
            // as inside.
            const double a = d_km / r_h, b = (dz / 1000.0) / r_v;
            if (a * a + b * b > 1.0) continue;
            const Json& name = values::member(s, "name");
            // Thrown only to reach the catch below, which reports the system as a "calc" warning.
            // This point is reached only when the target lies in the system's zone.
            if (name.is_null()) throw std::invalid_argument("'name'");
            const Json& pk = values::member(s, "hit_probability");
            out.push_back(Json{{"name", name},
                               {"pk", pk.is_null() ? Json(*defense_record::default_of("hit_probability")) : pk},
                               {"distance_km", d_km}});
        } catch (const std::exception& e) {
            warn("calc", std::string("Distance calc error in check_interception: ") + e.what());
        }
    }
    return out;
}

namespace {
const QString kDefaulted = QStringLiteral("(varsayılan)");
// What a record needs to be drawn. page_list() reads name, lat, lon and alt with at(), which
// relies on their being checked through this list. The reaction time is not in it, so an
// unreadable one does not keep a system off the globe.
const char* const kPageKeys[] = {"name", "lat", "lon", "alt", "max_range_km", "min_alt_m", "max_alt_m", "hit_probability"};
}

// The default range for a record without the field; empty when the field is there but holds no
// finite number.
std::optional<double> shown_range_km(const Json& rec) { return defense_record::field(rec, "max_range_km").value; }

// Returns nothing when the record can be drawn, otherwise the reason as text. A field with a
// default cannot be missing, only wrong; the others can be either, and a name may be of any type
// but null. A record lacking lat whose max_range_km is the text "x" gives: lat missing;
// max_range_km "x" is no number.
std::optional<std::string> unusable_fields(const Json& s) {
    if (!s.is_object()) return std::string("no record");
    std::vector<std::string> missing, wrong;
    for (const char* key : kPageKeys) {
        const Json& v = values::member(s, key);
        if (defense_record::default_of(key)) {
            if (!defense_record::field(s, key).value)
                wrong.push_back(std::string(key) + (v.is_number() ? std::string(" is not finite")
                                                                  : " " + json_text::compact(v) + " is no number"));
        } else if (v.is_null()) {
            missing.push_back(key);
        } else if (std::string(key) != "name" && !(v.is_number() && std::isfinite(v.get<double>()))) {
            wrong.push_back(std::string(key) + (v.is_number() ? std::string(" is not finite")
                                                              : " " + json_text::compact(v) + " is no number"));
        }
    }
    std::string out;
    for (std::size_t i = 0; i < missing.size(); ++i) out += (i ? ", " : "") + missing[i];
    if (!missing.empty()) out += " missing";
    for (const std::string& w : wrong) out += (out.empty() ? "" : "; ") + w;
    if (out.empty()) return std::nullopt;
    return out;
}

// Turns the records into the rows the page draws and puts those it leaves out for a fault into
// `bad`, which may be null. Without a tree no record counts as unticked.
Json page_list(const Json& systems, const VarlikAgaci* tree, std::vector<NotShown>* bad) {
    Json out = Json::array();
    if (!systems.is_array()) return out;
    for (std::size_t i = 0; i < systems.size(); ++i) {
        const Json& s = systems[i];
        // Relies on tree row i showing systems[i]. An unticked record is dropped before its fields
        // are checked and so never gets into `bad`, which is why update_defense_list() collects
        // the unticked faulty ones itself. A record that has no tree item yet is drawn.
        if (tree) {
            if (VarlikOgesi* item = tree->item(int(i)); item && item->checkState() == Qt::Unchecked) continue;
        }
        if (auto why = unusable_fields(s)) {
            if (bad) bad->push_back({i, shown_name(s), std::move(*why)});
            continue;
        }
        const Json& teshis = values::member(s, "teshis");
        const Json& meta = values::member(s, "_meta");
        Json cid;
        if (meta.is_object() && !meta.empty() && meta.contains("client_id")) cid = meta.at("client_id");
        // A field the record lacks goes as its default, and the page is told which.
        Json defaulted = Json::array();
        // Gives the stored value or the default, and in the second case notes the field under the
        // page's name for it.
        auto used = [&](const char* key, const char* page_key) {
            if (s.contains(key)) return s.at(key);
            defaulted.push_back(page_key);
            return Json(*defense_record::default_of(key));
        };
        // The id and the index come from the place in `systems`, not among the drawn rows: with
        // the first system unticked, the second is still "def_1". _visualize() builds the same id
        // for systems that are not drawn.
        Json row{{"id", "def_" + std::to_string(i)},
                 {"name", s.at("name")},
                 {"lat", s.at("lat")},
                 {"lon", s.at("lon")},
                 {"alt", s.at("alt")},
                 {"range_km", used("max_range_km", "range_km")},
                 {"min_alt", used("min_alt_m", "min_alt")},
                 {"max_alt", used("max_alt_m", "max_alt")},
                 {"pk", used("hit_probability", "pk")},
                 {"teshis", teshis.is_null() ? Json("") : teshis},
                 {"index", static_cast<long long>(i)},
                 {"client_id", cid},
                 {"teshis_kaynak", teshis::kaynak_tanimi("defense_systems", s, i)}};
        // Must stay after `row` is built, because the calls to used() inside its initialiser are
        // what fill the list.
        if (!defaulted.empty()) row["varsayilan"] = std::move(defaulted);
        out.push_back(std::move(row));
    }
    return out;
}

// A range of 40 km is shown as "(Range: 40.0 km)", or as "(Range: 21.6 NM)" in imperial units. An
// unreadable name or range becomes "?" and sets `bad`, which may be null; a default range is
// marked but is no fault.
QString list_text(const Json& rec, bool imperial, bool* bad) {
    bool wrong = false;
    const Json& name = values::member(rec, "name");
    QString text = name.is_null() ? (wrong = true, QStringLiteral("?")) : q(values::text_of(name));
    QString shown = QStringLiteral("?");
    const auto range = defense_record::field(rec, "max_range_km");
    if (range.value)
        shown = q(values::format_fixed(imperial ? helpers::km_to_nm(*range.value) : *range.value, 1));
    else
        wrong = true;
    if (bad) *bad = wrong;
    return text + " (Range: " + shown + " " + (imperial ? "NM" : "km") + (range.defaulted ? " " + kDefaulted : QString()) +
           ")";
}

}  // namespace defense

// ===========================================================================
// Entry dialog

namespace {

struct Row {
    const char* label;  // the unit text is added where the label ends in a space
    const char* tip;
};

constexpr const char* kTipPreset = "Preset air defense systems\nParameters are filled automatically from selected preset";
constexpr const char* kTipName = "System name\nName displayed on map and in reports";
constexpr const char* kTipLat = "System latitude (°)\nBetween -90° and +90°";
constexpr const char* kTipLon = "System longitude (°)\nBetween -180° and +180°";
constexpr const char* kTipAlt = "System altitude (MSL)\nMeasured from mean sea level";
constexpr const char* kTipRange =
    "Maximum range\nEffective horizontal distance of the system\nLonger range = wider coverage";
constexpr const char* kTipMinAlt = "Minimum altitude (MSL)\nLowest effective altitude of the system, above mean sea "
                                   "level\nTargets below this limit cannot be engaged";
constexpr const char* kTipMaxAlt = "Maximum altitude (MSL)\nHighest effective altitude of the system, above mean sea "
                                   "level\nTargets above this limit cannot be engaged";
constexpr const char* kTipPk =
    "Hit Probability (Pk) between 0 and 1\n0.8 = 80% hit probability\n0.95 = 95% hit probability (high performance)";
constexpr const char* kTipReaction =
    "Reaction time (seconds)\nTime from target detection to firing\nShorter time = faster reaction";

// Plain functions of one signature, so that the tables in _alanlar() and _okunan() can hold them
// as pointers. `same` stands for the fields whose shown and stored units are equal.
double same(double v) { return v; }
double ft_to_m(double v) { return helpers::ft_to_m(v); }
double nm_to_km(double v) { return helpers::nm_to_km(v); }
double m_to_ft(double v) { return helpers::m_to_ft(v); }
double km_to_nm(double v) { return helpers::km_to_nm(v); }

}  // namespace

// The presets and the manager's list are both read through here, so a source set in `_kaynak`
// replaces the sheet for both.
std::unique_ptr<QBuffer> AirDefenseDialog::_get_defance_source() {
    if (_kaynak) return _kaynak();
    return replica_client::parametre_dosyasi_oku("defance.xlsx");
}

Json AirDefenseDialog::_load_presets() {
    const auto buf = _get_defance_source();
    if (!buf) return Json::object();
    return defense::presets_from_xlsx(buf->data());
}

AirDefenseDialog::AirDefenseDialog(QWidget* parent, const Json& data) : QDialog(parent) {
    using number_field::SayiKutusu;
    setWindowTitle(QStringLiteral("Air Defense System"));
    setFixedSize(350, 490);
    // Taken once for the life of the dialog. Labels, preset values and the reading back all use
    // this stored unit, so a change of the setting while the dialog is open cannot mix feet with
    // metres.
    _unit = editor_dialogs::birim_kipi();
    const bool imperial = _unit == QLatin1String("imperial");
    const QString alt_unit = imperial ? "ft" : "m";
    const QString range_unit = imperial ? "NM" : "km";
    const Json rec = data.is_object() ? data : Json::object();
    // Must be set before the first _show_stored() call, which uses it to tell a new system, whose
    // defaults are saved, from an existing one, whose missing fields stay absent.
    _opened_on_record = !rec.empty();
    auto plain = [](double v) { return number_field::sayi_metni(v); };
    auto alt_text = [imperial](double m) { return number_field::sayi_metni(imperial ? helpers::m_to_ft(m) : m); };
    // Builds a formatter from the stored metric value to the shown text, with `alt` choosing feet
    // over nautical miles. fixed(true, 0) shows 1000 m as "3281" in imperial units. The rounding
    // affects only the display: `_kept` holds the exact value.
    auto fixed = [imperial](bool alt, int decimals) {
        return [imperial, alt, decimals](double v) {
            return q(values::format_fixed(!imperial ? v : alt ? helpers::m_to_ft(v) : helpers::km_to_nm(v), decimals));
        };
    };
    auto repr = [](double v) { return q(json_text::repr(v)); };

    auto* form = new QFormLayout(this);

    loaded_presets = _load_presets();
    preset_combo = new QComboBox(this);
    // This entry carries no data, and _on_preset_changed() recognises it by that and leaves the
    // boxes alone.
    preset_combo->addItem(QStringLiteral("Select..."));
    for (auto it = loaded_presets.begin(); it != loaded_presets.end(); ++it)
        preset_combo->addItem(values::shown(it.key()), QVariant::fromValue(it.value()));
    // Connected after the entries are in, because adding the first one changes the current index
    // and would call the handler before the edit boxes exist.
    connect(preset_combo, &QComboBox::currentIndexChanged, this,
            [this](int i) { guard::run("Hava savunma hazır tipi uygulanamadı: ", [&] { _on_preset_changed(i); }); });
    form->addRow(QStringLiteral("Preset:"), preset_combo);
    if (loaded_presets.empty()) {
        lbl_sunucu_yok = editor_dialogs::sunucu_yok_etiketi(this);
        form->addRow(lbl_sunucu_yok);
    }

    const Json& name = values::member(rec, "name");
    // The default name contains "Air Defense", which lets _on_preset_changed() replace it with the
    // name of the chosen preset.
    name_edit = new QLineEdit(name.is_null() ? QStringLiteral("Air Defense - 1") : values::shown(values::text_of(name)), this);
    form->addRow(QStringLiteral("System Name:"), name_edit);

    auto box = [this](const QString& label, double lo, double hi, int decimals, double step) {
        return new SayiKutusu(label, {.en_az = lo, .en_cok = hi, .ondalik = decimals, .adim = step}, this);
    };
    lat_edit = box(QStringLiteral("Latitude (°)"), -90, 90, 6, 0.001);
    lon_edit = box(QStringLiteral("Longitude (°)"), -180, 180, 6, 0.001);
    // The record's own bound; in feet the same figures stay inside it.
    alt_edit = box("Altitude (MSL " + alt_unit + ")", field_limits::DEFENSE_SITE_ALTITUDE_M.min,
                   field_limits::DEFENSE_SITE_ALTITUDE_M.max, 1, 10);
    _show_stored(lat_edit, rec, "lat", 39.0, plain);
    _show_stored(lon_edit, rec, "lon", 35.0, plain);
    _show_stored(alt_edit, rec, "alt", 0.0, alt_text);
    form->addRow(QStringLiteral("Latitude (°):"), lat_edit);
    form->addRow(QStringLiteral("Longitude (°):"), lon_edit);
    form->addRow("Altitude (MSL " + alt_unit + "):", alt_edit);
    coord_clipboard::konum_yapistirma_bagla(lat_edit, lon_edit, alt_edit, imperial);

    max_range_edit = box("Max Range (" + range_unit + ")", 0, 1000000, 2, 1);
    min_alt_edit = box("Min Altitude (MSL " + alt_unit + ")", 0, 1000000, 0, 100);
    max_alt_edit = box("Max Altitude (MSL " + alt_unit + ")", 0, 1000000, 0, 100);
    const auto fallback = [](const char* key) { return *defense_record::default_of(key); };
    _show_stored(max_range_edit, rec, "max_range_km", fallback("max_range_km"), fixed(false, 2));
    _show_stored(min_alt_edit, rec, "min_alt_m", fallback("min_alt_m"), fixed(true, 0));
    _show_stored(max_alt_edit, rec, "max_alt_m", fallback("max_alt_m"), fixed(true, 0));
    form->addRow("Max Range (" + range_unit + "):", max_range_edit);
    form->addRow("Min Altitude (MSL " + alt_unit + "):", min_alt_edit);
    form->addRow("Max Altitude (MSL " + alt_unit + "):", max_alt_edit);

    pk_edit = box(QStringLiteral("Hit Probability (0-1)"), 0, 1, 2, 0.05);
    reaction_edit = box(QStringLiteral("Reaction Time (s)"), 0, 1000000, 1, 1);
    _show_stored(pk_edit, rec, "hit_probability", fallback("hit_probability"), repr);
    _show_stored(reaction_edit, rec, "reaction_time_s", fallback("reaction_time_s"), repr);
    form->addRow(QStringLiteral("Hit Probability (0-1):"), pk_edit);
    form->addRow(QStringLiteral("Reaction Time (s):"), reaction_edit);

    auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Goes to this class's accept(), which checks the fields and may keep the dialog open; Cancel
    // closes without a check.
    connect(bb, &QDialogButtonBox::accepted, this, &AirDefenseDialog::accept);
    connect(bb, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(bb);

    preset_combo->setToolTip(QString::fromUtf8(kTipPreset));
    name_edit->setToolTip(QString::fromUtf8(kTipName));
    lat_edit->setToolTip(QString::fromUtf8(kTipLat));
    lon_edit->setToolTip(QString::fromUtf8(kTipLon));
    alt_edit->setToolTip(QString::fromUtf8(kTipAlt));
    max_range_edit->setToolTip(QString::fromUtf8(kTipRange));
    min_alt_edit->setToolTip(QString::fromUtf8(kTipMinAlt));
    max_alt_edit->setToolTip(QString::fromUtf8(kTipMaxAlt));
    pk_edit->setToolTip(QString::fromUtf8(kTipPk));
    reaction_edit->setToolTip(QString::fromUtf8(kTipReaction));
}

// `text` is in the shown unit, `value` in the stored one. 40 km is shown as "21.60" NM, which
// would read back as 40.0032 km; keeping the value next to its text lets an untouched box save
// exactly 40.
void AirDefenseDialog::_show(const char* key, number_field::SayiKutusu* box, const QString& text, double value) {
    // A preset's value goes in as a stored one does: past the range, held and said.
    box->verileni_al(Json(text.toStdString()));
    // Asked only after the box has taken the text, since the answer depends on it. The text
    // remembered is the box's own, because that is what _okunan() compares later.
    if (box->tutuyor())
        _kept.drop(key);  // it stands for the bound now
    else
        _kept.keep(key, box->text(), Json(value));
}

void AirDefenseDialog::_show_stored(number_field::SayiKutusu* box, const Json& rec, const char* key, double fallback,
                                    const std::function<QString(double)>& goster) {
    // Needed beside `v`, which is null both for an absent key and for a stored null. The two part
    // ways below: an absent performance field stays absent, a stored null is replaced by what the
    // box shows.
    const bool held = rec.contains(key);
    const Json& v = values::member(rec, key);
    const std::optional<double> d = box->verileni_al(v, goster(fallback), goster);
    // The box does not show the stored value faithfully, so nothing is kept for the key and saving
    // reads the box itself.
    if (box->tutuyor() || box->okunamiyor()) {
        _kept.drop(key);
        return;
    }
    // A stored number is kept as it is, so opening and accepting without typing does not round it.
    // Any other stored value is kept as the number the box made of it, or the fallback when it
    // made none.
    if (held && !v.is_null()) {
        _kept.keep(key, box->text(), v.is_number() ? v : Json(d.value_or(fallback)));
    } else if (!_opened_on_record) {
        _kept.keep(key, box->text(), Json(fallback));  // a new system's default, unrounded
    } else if (held || std::string_view(key) == "lat" || std::string_view(key) == "lon") {
        // A null, or a position the record lacks: what the box shows is taken.
        _kept.drop(key);
    } else {
        // Lacking it, the system is read with its default: left absent until typed.
        _kept.keep(key, box->text(), std::nullopt);
    }
}

// Overwrites the five performance boxes, including what was typed there, and leaves the position
// alone.
void AirDefenseDialog::_on_preset_changed(int idx) {
    const QVariant data = preset_combo->itemData(idx);
    if (!data.isValid() || !data.canConvert<Json>()) return;
    const Json p = data.value<Json>();
    if (!p.is_object()) return;
    // Only an empty name or one that looks like a default is replaced: "Air Defense - 1" and "Air
    // Defense (New)" give way to the preset's name, while a name of the user's own without these
    // words stays.
    const QString name = name_edit->text();
    if (name.isEmpty() || name.contains("Air Defense") || name.contains("Hava Savunma"))
        name_edit->setText(preset_combo->itemText(idx));
    const bool imperial = _unit == QLatin1String("imperial");
    // A field that the preset lacks, or that holds no finite number, falls back to the same
    // default the analyses use.
    auto value = [&p](const char* key) {
        const auto d = values::to_finite(values::member(p, key));
        return d ? *d : *defense_record::default_of(key);
    };
    const double range = value("max_range_km"), lo = value("min_alt_m"), hi = value("max_alt_m");
    const double pk = value("hit_probability"), reaction = value("reaction_time_s");
    _show("max_range_km", max_range_edit, q(values::format_fixed(imperial ? helpers::km_to_nm(range) : range, 2)), range);
    _show("min_alt_m", min_alt_edit, q(values::format_fixed(imperial ? helpers::m_to_ft(lo) : lo, 0)), lo);
    _show("max_alt_m", max_alt_edit, q(values::format_fixed(imperial ? helpers::m_to_ft(hi) : hi, 0)), hi);
    _show("hit_probability", pk_edit, q(json_text::repr(pk)), pk);
    _show("reaction_time_s", reaction_edit, q(json_text::repr(reaction)), reaction);
    // Values held at a bound are announced only while the dialog is on screen.
    if (isVisible()) number_field::tutulani_soyle(this);
}

// Ties each record key to its label and, where the shown unit differs from the stored one, to the
// conversion for display; a null conversion means that the stored figure is shown. The keys must
// be those of _alan_kutusu(), or accept() cannot put the focus on the faulty box.
std::vector<editor_dialogs::KayitAlani> AirDefenseDialog::_alanlar() const {
    const bool imperial = _unit == QLatin1String("imperial");
    const QString alt_unit = imperial ? "ft" : "m";
    double (*alt_shown)(double) = imperial ? m_to_ft : nullptr;
    return {
        {"name", QStringLiteral("System Name")},
        {"lat", QStringLiteral("Latitude (°)")},
        {"lon", QStringLiteral("Longitude (°)")},
        {"alt", "Altitude (MSL " + alt_unit + ")", alt_shown},
        {"max_range_km", imperial ? QStringLiteral("Max Range (NM)") : QStringLiteral("Max Range (km)"),
         imperial ? km_to_nm : nullptr},
        {"min_alt_m", "Min Altitude (MSL " + alt_unit + ")", alt_shown},
        {"max_alt_m", "Max Altitude (MSL " + alt_unit + ")", alt_shown},
        {"hit_probability", QStringLiteral("Hit Probability (0-1)")},
        {"reaction_time_s", QStringLiteral("Reaction Time (s)")},
    };
}

// Gives null for a key without a box; accept() checks for that before setting the focus.
QWidget* AirDefenseDialog::_alan_kutusu(const std::string& key) const {
    const std::pair<const char*, QWidget*> kutular[] = {
        {"name", name_edit},          {"lat", lat_edit},         {"lon", lon_edit},
        {"alt", alt_edit},            {"max_range_km", max_range_edit}, {"min_alt_m", min_alt_edit},
        {"max_alt_m", max_alt_edit},  {"hit_probability", pk_edit}, {"reaction_time_s", reaction_edit},
    };
    for (const auto& [k, w] : kutular)
        if (key == k) return w;
    return nullptr;
}

void AirDefenseDialog::accept() {
    guard::run("Hava savunma diyaloğu hatası: ", [&] {
        // When this answers true the dialog stays open, and nothing is read or checked on this
        // press.
        if (number_field::tamamdan_once_soyle(this)) return;
        const std::optional<Json> rec = _okunan();
        // No record means that some box did not hold a finite number; _okunan() has already
        // printed which text failed.
        if (!rec) {
            QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Please check numerical fields."));
            return;
        }
        // A field left absent is read with its default: the rules see what the analyses will.
        if (auto sorun = editor_dialogs::kayit_sorunu("defense_systems", defense_record::with_defaults(*rec), _alanlar())) {
            QMessageBox::warning(this, QStringLiteral("Invalid Value"), sorun->message);
            if (QWidget* w = _alan_kutusu(sorun->key)) w->setFocus(Qt::OtherFocusReason);
            return;
        }
        // Names the base class on purpose: a plain accept() here would call this function again
        // without end.
        QDialog::accept();
    });
}

// Reads the boxes afresh instead of returning something accept() stored, so it repeats the same
// rule check and also works on a dialog that was never accepted.
std::optional<Json> AirDefenseDialog::get_data() {
    std::optional<Json> rec = _okunan();
    if (!rec) return rec;
    // Accepting shows the fault; a caller that reads without it gets nothing.
    if (auto sorun = editor_dialogs::kayit_sorunu("defense_systems", defense_record::with_defaults(*rec), _alanlar())) {
        defense::cikti("AirDefenseDialog.get_data: " + sorun->message.toStdString());
        return std::nullopt;
    }
    // Returned without the defaults that were laid over it for the check, so a field the record
    // lacked and nobody typed remains absent.
    return rec;
}

// Builds the record in stored units from what the boxes show. One unreadable number discards the
// whole reading, so a partial record never gets out.
std::optional<Json> AirDefenseDialog::_okunan() {
    try {
        const bool imperial = _unit == QLatin1String("imperial");
        const std::pair<const char*, double (*)(double)> reads[] = {
            {"lat", same},
            {"lon", same},
            {"alt", imperial ? ft_to_m : same},
            {"max_range_km", imperial ? nm_to_km : same},
            {"min_alt_m", imperial ? ft_to_m : same},
            {"max_alt_m", imperial ? ft_to_m : same},
            {"hit_probability", same},
            {"reaction_time_s", same},
        };
        Json rec = Json::object();
        rec["name"] = values::strip(name_edit->text().toStdString());
        for (const auto& [key, from_shown] : reads) {
            // The cast holds because `reads` lists only keys whose widget is a SayiKutusu. The
            // name box is a plain line edit and is read separately above.
            const auto* box = static_cast<const number_field::SayiKutusu*>(_alan_kutusu(key));
            // A box whose text has not changed is settled here, with its exact value or by leaving
            // the field absent. Converting its text instead would make values drift: 1000 m is
            // shown as 3281 ft, which reads back as about 1000.05 m.
            if (_kept.give_back(rec, key, box->text())) continue;
            rec[key] = from_shown(defense::to_float(box->text()));
        }
        return rec;
    } catch (const std::exception& e) {
        defense::cikti(std::string("AirDefenseDialog.get_data Error: ") + e.what());
        return std::nullopt;
    }
}

// ===========================================================================
// Defence manager

DefenseManager::DefenseManager(DefenseHost* window) : window(window) {}

// insert() tells whether the key is new, so repeated interception checks log a fault once until
// update_defense_list() empties the set.
void DefenseManager::_warn_once(const std::string& key, const std::string& text) {
    if (!_warned.insert(key).second) return;
    log().warning(text);
}

void DefenseManager::update_defense_list() {
    if (!window || !window->defense_tree()) return;
    VarlikAgaci& tree = *window->defense_tree();
    const bool imperial = editor_dialogs::birim_kipi() == QLatin1String("imperial");
    // Each refresh reports each bad record once again.
    _warned.clear();
    QStringList bad;
    std::vector<std::string> hidden_bad;  // unticked: the page's warning does not see them
    {
        // Clearing and ticking items would otherwise send change signals while the rows and
        // `systems` do not match. The block ends with this scope, before the globe is drawn.
        const QSignalBlocker block(&tree);
        tree.clear();
        if (systems.is_array()) {
            // Each record gets an item, faulty ones too, so row r stays systems[r]. Drawing,
            // editing and deleting all rely on that.
            for (const Json& rec : systems) {
                bool wrong = false;
                auto* item = new VarlikOgesi(defense::list_text(rec, imperial, &wrong));
                // A record without the key counts as ticked, so newly added systems are shown.
                const bool ticked = values::truthy_or_absent(rec, "checked");
                if (wrong) bad << q(shown_name(rec));
                if (wrong && !ticked) hidden_bad.push_back(shown_name(rec));
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
                const Json& active = values::member(rec, "active");
                // Only a value that is present and false marks a system as switched off, in red
                // and struck through; without the key it counts as on.
                if (!active.is_null() && !values::truthy(active)) {
                    item->setForeground(QBrush(Qt::red));
                    QFont f = item->font();
                    f.setStrikeOut(true);
                    item->setFont(f);
                }
                tree.addItem(item);
            }
        }
    }
    // One warning per refresh: when the page is drawn its warning names every
    // record it cannot show, so the list adds only the unticked ones to it.
    if (window->defense_globe_ready()) {
        _visualize(hidden_bad);
        return;
    }
    if (!bad.isEmpty())
        log().warning("Hava savunma listesi: adı veya menzili okunamayan kayıtlar: " + bad.join(", ").toStdString());
}

// Replaces the whole list with the sheet's systems. A missing source changes nothing, and an
// unreadable one shows a message and also leaves the list as it was. The tree is not redrawn here;
// that takes update_defense_list().
void DefenseManager::load_defense_systems() {
    const auto buf = AirDefenseDialog::_get_defance_source();
    if (!buf) return;  // nothing read: the list stays as it is
    try {
        Json read = defense::systems_from_xlsx(buf->data());
        // Emptied only now that the sheet was read, and in place.
        systems.clear();
        for (Json& r : read) systems.push_back(std::move(r));
    } catch (...) {
        const std::string what = guard::current_what();
        defense::cikti("Error loading file: " + what);
        QMessageBox::warning(window ? window->defense_parent() : nullptr, QStringLiteral("Error"), "Failed to read defance.xlsx:\n" + q(what));
    }
}

// `_editor`, when set, answers in place of the dialog. An empty result means cancelled or not
// readable, and callers then change nothing.
std::optional<Json> DefenseManager::_run_dialog(const Json& start) {
    if (_editor) return _editor(start);
    AirDefenseDialog dlg(window ? window->defense_parent() : nullptr, start);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.get_data();
}

bool DefenseManager::_ask(const QString& title, const QString& text) {
    if (_soru) return _soru(title, text);
    return QMessageBox::question(window ? window->defense_parent() : nullptr, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// Expects a window, which both callers check. The meta data is attached first, so the copy in the
// list and the record pushed carry the same identity.
void DefenseManager::_add(Json rec) {
    window->defense_attach_meta(rec, std::string());
    systems.push_back(rec);
    window->defense_push(systems.back());
    update_defense_list();
}

void DefenseManager::add_air_defense() {
    if (!window) return;
    // A null start makes the dialog treat this as a new system and save its defaults as values.
    std::optional<Json> rec = _run_dialog(Json());
    if (!rec || !rec->is_object()) return;
    _add(std::move(*rec));
}

void DefenseManager::add_defense_from_context(const Json& lat, const Json& lon, const Json& alt) {
    if (!window) return;
    Json start = Json::object();
    start["name"] = "Air Defense (New)";
    start["lat"] = lat;
    start["lon"] = lon;
    start["alt"] = alt;
    // With these the start record holds each performance field, so all of them are stored even if
    // the user accepts without typing.
    for (const auto& d : defense_record::PERFORMANCE_DEFAULTS) start[d.key] = d.value;
    std::optional<Json> rec = _run_dialog(start);
    if (!rec || !rec->is_object()) return;
    _add(std::move(*rec));
    // The system is already in the list and pushed at this point, so a failure to bring the list
    // into view must not look like a failed addition.
    try {
        window->defense_show_list();
    } catch (...) {
    }
}

void DefenseManager::edit_selected_defense() {
    if (!window || !window->defense_tree()) return;
    const int r = window->defense_tree()->currentRow();
    if (r >= 0) edit_defense_by_index(r);
}

// Finds a record again after an event loop may have changed the list; -1 means that it is gone.
// With a client id only the id is compared, so a system altered meanwhile is still found; without
// one the whole record must be equal. The hint is tried first, which also picks the right one
// among identical records without ids.
int DefenseManager::_position_of(const Json& asked, int hint) const {
    if (!systems.is_array()) return -1;
    const std::string cid = client_id_of(asked);
    if (hint >= 0 && std::size_t(hint) < systems.size()) {
        const Json& at = systems[std::size_t(hint)];
        if (cid.empty() ? at == asked : client_id_of(at) == cid) return hint;
    }
    for (std::size_t i = 0; i < systems.size(); ++i)
        if (cid.empty() ? systems[i] == asked : client_id_of(systems[i]) == cid) return static_cast<int>(i);
    return -1;
}

void DefenseManager::edit_defense_by_index(int idx) {
    if (!window || idx < 0 || !systems.is_array() || std::size_t(idx) >= systems.size()) return;
    window->defense_check_permission("manage_assets", [this, idx] {
        // A copy, not a reference: `systems` may grow, shrink or be replaced while the dialog is
        // open.
        const Json old = systems[std::size_t(idx)];
        // Taken before the dialog opens, so the push below names the version the user was looking
        // at, not one that arrived during the edit.
        const Json seen = window->defense_version_seen(old);
        std::optional<Json> made = _run_dialog(old);
        if (!made || !made->is_object()) return;
        // The dialog ran its own event loop: the list may have changed meanwhile.
        const int pos = _position_of(old, idx);
        // Deleted meanwhile: the edit lies on the system as the editor opened it.
        const Json& stored = pos < 0 ? old : systems[std::size_t(pos)];
        // What the dialog does not show (the tick, the on/off state, the group,
        // the identity, any other key) stays as stored.
        // (The dialog leaves out only a field the record lacked and nobody typed.)
        Json rec = record_edit::over(stored, *made, {});
        // The system was deleted during the edit. The window decides with the old and the edited
        // record whether it comes back; an empty answer drops the edit.
        if (pos < 0) {
            std::optional<Json> back = window->defense_edit_of_deleted(old, rec);
            if (!back) return;
            systems.push_back(std::move(*back));
            window->defense_push(systems.back());  // the user has just been shown the deletion
            update_defense_list();
            return;
        }
        // Passing on the record's own id keeps its identity, so the edit is not taken for a new
        // system.
        window->defense_attach_meta(rec, client_id_of(rec));
        systems[std::size_t(pos)] = rec;
        window->defense_push(systems[std::size_t(pos)], seen);
        update_defense_list();
    });
}

void DefenseManager::remove_selected_defense() {
    if (!window || !window->defense_tree()) return;
    window->defense_check_permission("manage_assets", [this] {
        VarlikAgaci& tree = *window->defense_tree();
        std::vector<int> rows;
        const QList<VarlikOgesi*> selected = tree.selectedItems();
        // Without a selection the current row is meant; with neither there is nothing to delete
        // and no question is asked.
        if (selected.isEmpty()) {
            const int r = tree.currentRow();
            if (r < 0) return;
            rows.push_back(r);
        } else {
            for (VarlikOgesi* it : selected) rows.push_back(tree.row(it));
        }
        // Sorting brings equal rows together, which std::unique needs, as it removes only
        // neighbouring duplicates. Rows that have no record in `systems` are dropped next, so the
        // number in the question is the number of systems.
        std::sort(rows.begin(), rows.end(), std::greater<int>());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [this](int r) { return r < 0 || std::size_t(r) >= systems.size(); }),
                   rows.end());
        if (rows.empty()) return;
        // What was asked about, so that the question's event loop cannot make it delete another
        // system, each with its version before the question: a poll under it may lay another's
        // change on a system.
        struct Asked {
            Json rec;
            int hint;
            SeenVersion seen;
        };
        std::vector<Asked> asked;
        for (int r : rows) {
            const Json& rec = systems[std::size_t(r)];
            asked.push_back({rec, r, SeenVersion::of(window->defense_version_seen(rec))});
        }
        const QString text = "Do you want to delete the selected " + QString::number(rows.size()) +
                             " air defense system(s)?";
        if (!_ask(QStringLiteral("Delete"), text)) return;
        // Keyed by present position, highest first, so that erasing one system does not move those
        // still to go: with 5 and 2, erasing 2 first would shift the other to 4. Each position
        // occurs once, so no system is deleted twice. The pointers lead into `asked`, which no
        // longer changes.
        std::map<int, const SeenVersion*, std::greater<int>> now;
        for (const Asked& a : asked)
            if (const int pos = _position_of(a.rec, a.hint); pos >= 0) now.emplace(pos, &a.seen);
        if (now.size() < asked.size())
            log().warning("Hava savunma silme: " + std::to_string(asked.size() - now.size()) +
                          " sistem soru açıkken zaten kalkmıştı");
        for (const auto& [pos, seen] : now) {
            // Comes before the erase, since it needs the record that the erase removes.
            window->defense_push_delete(systems[std::size_t(pos)], *seen);
            systems.erase(systems.begin() + pos);
        }
        update_defense_list();
    });
}

void DefenseManager::visualize_defense_systems() { _visualize({}); }

// Sends the drawable systems to the page and reports the rest. `also_bad` holds names that
// page_list() passed over as unticked; they go into the log line but not into the window's notice.
void DefenseManager::_visualize(const std::vector<std::string>& also_bad) {
    if (!window || !window->defense_globe_ready()) return;
    std::vector<defense::NotShown> bad;
    const Json list = defense::page_list(systems, window->defense_tree(), &bad);
    // Kept off the page here, so the page cannot say it: the window's bar names each with its fields.
    Json not_drawn = Json::array();
    std::string names;
    for (const auto& b : bad) {
        names += (names.empty() ? "" : ", ") + b.name + " (" + b.why + ")";
        // `index` is the place in `systems`, which has not changed since page_list() ran. Without
        // a client id the notice uses the same "def_<index>" form as the drawn rows.
        const std::string cid = client_id_of(systems[b.index]);
        not_drawn.push_back(Json{{"kind", "defense"},
                                 {"id", cid.empty() ? "def_" + std::to_string(b.index) : cid},
                                 {"name", b.name},
                                 {"part", "system"},
                                 {"reason", b.why}});
    }
    for (const auto& b : also_bad) names += (names.empty() ? "" : ", ") + b;
    if (!names.empty())
        log().warning("Hava savunma sistemleri haritada gösterilemedi (eksik ya da sayı olmayan alan): " + names);
    // Both calls are made on each drawing, with empty lists too, so the page and the window's
    // notice are given the present state and not only the faults.
    window->defense_send_to_page(list);
    window->defense_not_drawn(not_drawn);
}

// Without a geodesic calculator the answer is an empty list, the same as when no system reaches
// the target; only the logged warning tells the two apart.
Json DefenseManager::check_interception(double lat, double lon, double alt_m) {
    if (!window || !window->defense_geod()) {
        _warn_once("nogeod", "Önleme denetimi yapılamadı: jeodezik hesaplayıcı yok");
        return Json::array();
    }
    return defense::interceptions(systems, *window->defense_geod(), lat, lon, alt_m,
                                  [this](const std::string& key, const std::string& text) {
                                      // Matches the start of the "calc" text written in
                                      // interceptions(), so the two must be changed together.
                                      // Calculation faults go to cikti(), the others to the log,
                                      // and both are held to once per key by `_warned`.
                                      if (text.rfind("Distance calc error", 0) == 0) {
                                          if (_warned.insert(key).second) defense::cikti(text);
                                          return;
                                      }
                                      _warn_once(key, text);
                                  });
}
