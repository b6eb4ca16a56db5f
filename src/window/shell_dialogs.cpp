/*
 * Checks that a map server answers before the program goes on, and holds the radar, RCS plot and
 * About dialogs. The server check tries two addresses in turn, and a retry loop puts the user's
 * choice between attempts. The radar dialog fills its boxes from a record, from defaults or from
 * presets read out of a spreadsheet, and remembers what it showed, so that a box left alone gives
 * its stored value back. Pressing OK and calling get_data both read the boxes again and run the
 * same chain of checks, ending in a record in metres and kilometres. The RCS plot keeps the data's
 * decade bounds apart from the visible ones, and its zoom works between the two.
 */
#include "window/shell_dialogs.h"

#include "config.h"
#include "server/replica_client.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/net/http_opener.h"
#include "utils/logger.h"
#include "utils/range_budget.h"
#include "utils/shown_text.h"
#include "utils/values.h"
#include "views/coord_clipboard.h"
#include "views/editor_dialogs.h"
#include "views/number_field.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QPolarChart>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace shell_dialogs {

namespace {

logging::Logger& log() { return applog::logger(); }

// Throws when the setting is absent instead of giving an empty text, so a probe fails with the
// key's name in the log rather than asking a half-built address.
std::string required_text(const char* key) {
    auto v = config::get(key);
    if (!v) throw std::runtime_error(std::string("ayar yok: ") + key);
    return values::text_of(*v);
}

// A missing setting and one that is no number end the same way, in the exception: no timeout is
// made up here.
double required_timeout() {
    auto v = config::get("SERVER_CHECK_TIMEOUT");
    const auto t = v ? values::to_double(*v) : std::nullopt;
    if (!t) throw std::runtime_error("ayar yok: SERVER_CHECK_TIMEOUT");
    return *t;
}

// Rethrows the exception being handled to find its type, so it has to be called from inside a
// catch block; with no exception in flight the bare throw ends the program. HTTPError is tried
// first because its status code and reason say more than a general message.
std::string error_text() {
    try {
        throw;
    } catch (const http_opener::HTTPError& e) {
        return "HTTP " + std::to_string(e.code()) + " " + e.reason();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "bilinmeyen hata";
    }
}

}  // namespace

// True as soon as one probe succeeds. The VOV server is asked first, if enabled; when it fails or
// answers with another status than 200, control falls through to the tile server, so a dead VOV
// server alone does not make the result false.
bool check_local_server() {
    if (config::get_bool("VOV_SERVER_ENABLED", false)) {
        // The settings are read inside the try as well: a missing address or timeout is logged
        // like a failed connection and the tile server still gets its turn.
        try {
            const std::string url = required_text("VOV_SERVER_URL") + "/api/health";
            log().debug("VOV Sunucu kontrol ediliyor: " + url);
            http_opener::Request req;
            req.method = "GET";
            req.url = url;
            req.timeout_s = required_timeout();
            const auto res = http_opener::open(req);
            if (res.status == 200) return true;
        } catch (...) {
            log().debug("VOV Sunucu kontrol hatası: " + error_text());
        }
    }
    try {
        const std::string url = required_text("LOCAL_TILE_SERVER_URL") + "/tiles/0/0/0.png";
        http_opener::Request req;
        // HEAD asks for the status without the image itself. Tile 0/0/0 is the single tile that
        // covers the whole world at the lowest zoom of the usual tile scheme.
        req.method = "HEAD";
        req.url = url;
        log().debug("Yerel sunucu kontrol ediliyor: " + url);
        req.timeout_s = required_timeout();
        const auto res = http_opener::open(req);
        // An answer that did not throw but has another status than 200 counts as no server, and
        // this path writes no log line.
        return res.status == 200;
    } catch (const http_opener::HTTPError& e) {
        // A missing tile still means a running tile server.
        if (e.code() == 404) return true;
        log().debug("Yerel sunucu kontrol hatası: HTTP " + std::to_string(e.code()) + " " + e.reason());
        return false;
    } catch (...) {
        // Also reached when the address or the timeout setting is missing, so the caller gets
        // false and not an exception.
        log().debug("Yerel sunucu kontrol hatası: " + error_text());
        return false;
    }
}

// Blocks until the user answers, then gives "retry" for the Retry button and "exit" for anything
// else, closing the box included. A host or port that is not set becomes a null here instead of
// throwing, since this box is itself the report of a failure.
QString show_server_fallback_dialog(QWidget* parent) {
    const QString server = QString::fromStdString(values::text_of(config::get("LOCAL_SERVER_HOST").value_or(Json())) + ":" +
                                                  values::text_of(config::get("LOCAL_SERVER_PORT").value_or(Json())));
    QMessageBox box(parent);
    box.setWindowTitle("Map Server Not Found");
    box.setIcon(QMessageBox::Warning);
    box.setText("Cannot connect to the map server (" + server +
                ").\n\nAll map, terrain, and live data originate from the server; the application cannot start without "
                "the server.");
    box.setInformativeText("Please check that the server is running and the address is correct, then try again.");
    QPushButton* retry = box.addButton("Retry", QMessageBox::ActionRole);
    box.addButton("Exit Application", QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == retry ? "retry" : "exit";
}

// Each failed check opens the dialog, the last one too. With max_deneme 3, three failures and
// three Retry clicks lead to the final error box and false; choosing to exit returns false at once
// without that box. With 0 or less nothing is checked and the error box comes straight away.
bool sunucu_modunu_belirle(QWidget* parent, int max_deneme) {
    for (int deneme = 0; deneme < max_deneme; ++deneme) {
        log().info("Harita sunucusu kontrol ediliyor...");
        if (check_local_server()) {
            log().info("Sunucu aktif, devam ediliyor.");
            return true;
        }
        log().warning("Harita sunucusu erişilemez!");
        if (show_server_fallback_dialog(parent) != "retry") return false;
    }
    QMessageBox::critical(parent, "Connection Error", "Could not connect to the map server.");
    return false;
}

// ===========================================================================
// Radar preset table

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Goes through QString so that letters outside ASCII are lowered too: "Ş" takes two bytes in
// UTF-8, and a byte by byte tolower would miss it. The header match on "tespit eşiği" depends on
// this.
std::string lower_text(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

// "2024-05-12T00:00:00": how a cell's date-time is named in the warnings.
std::string date_repr(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString(); }

// Text made of white space counts as empty, so a row holding nothing but stray blanks is skipped
// as a blank row.
bool cell_empty(const xlsx_reader::Cell& c) {
    return c.value.is_null() || values::strip(values::text_of(c.value)).empty();
}

// Whole numbers a count may hold without losing digits.
constexpr double kMaxWhole = 9007199254740992.0;  // 2^53

}  // namespace

// The spreadsheet headers that are taken over: the dialog's own fields plus four keys that have no
// line edit in it. Built once, on the first call. A column with any other header is ignored.
const std::set<std::string>& RadarDialog::_ALLOWED_KEYS() {
    static const std::set<std::string> keys = [] {
        std::set<std::string> k(_FIELD_ORDER.begin(), _FIELD_ORDER.end());
        k.insert({"name", "k_factor", "refractivity_k", "detection_threshold"});
        return k;
    }();
    return keys;
}

// Turns one cell into the value for its key, or null for "nothing usable", which the caller later
// drops. Names stay text, num_pulses becomes a whole number and the other keys become finite
// doubles.
Json RadarDialog::_coerce(const std::string& key, const xlsx_reader::Cell& cell) {
    const Json& val = cell.value;
    if (val.is_null()) return nullptr;
    if (cell.date) {
        // The spreadsheet program turned the typed text into a date.
        const QDateTime& t = *cell.date;
        // A typed 9.4 may have become 9 April or 4 September, depending on the sheet's language.
        // The cell's number format tells which: with "dd.mm.yyyy" the day comes first and 9 April
        // is read as "9.4"; with "m/d/yyyy" the month comes first and 4 September gives "9.4"
        // again.
        if (key == "frequency_ghz") {
            const std::string fmt = lower_text(cell.number_format);
            const auto d = fmt.find('d');
            const auto m = fmt.find('m');
            // Month first needs both letters present and the m before the d. A format lacking
            // either one is read as day first.
            const bool ay_gun = d != std::string::npos && m != std::string::npos && m < d;
            std::optional<double> f;
            if (t.isValid()) {
                const int day = t.date().day(), month = t.date().month();
                const std::string text = ay_gun ? std::to_string(month) + "." + std::to_string(day)
                                                : std::to_string(day) + "." + std::to_string(month);
                f = values::to_finite(Json(text));
            }
            if (!f) {
                applog::logger().warning("radar verisi: frequency_ghz hücresi tarihe dönmüş ve çözülemedi (" + date_repr(t) +
                                         ") — varsayılan frekans kullanılacak.");
                return nullptr;
            }
            applog::logger().warning("radar verisi: frequency_ghz hücresi tarihe dönmüş (" +
                                     t.toString(QStringLiteral("yyyy-MM-dd")).toStdString() + "), " +
                                     (ay_gun ? "ay.gun" : "gun.ay") + " okunarak " + values::format_fixed(*f, 2) +
                                     " GHz'e çevrildi. Bu bir ONARIM DEĞİL — kaynak dosyada hücreyi SAYI biçimine alın "
                                     "(bkz. onar_frekans).");
            return *f;
        }
        // A name is text anyway, so the date is kept in ISO form. If the date is not valid, the
        // name falls through to the plain text handling below.
        if (key == "name" && t.isValid()) return t.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        // For the other number fields there is no attempt to win the number back from the date:
        // the cell counts as empty, with a warning in the log.
        if (key != "name") {
            applog::logger().warning("radar verisi: '" + key + "' alanı tarihe dönmüş (" + date_repr(t) + "), yok sayılıyor.");
            return nullptr;
        }
    }
    std::string text = values::strip(values::text_of(val));
    if (text.empty()) return nullptr;
    if (key == "name") return text;
    // A decimal comma is accepted: "9,4" is read as 9.4. This has to come after the return for
    // names, whose commas must stay.
    std::replace(text.begin(), text.end(), ',', '.');
    // NaN and infinity are no radar parameters.
    const auto d = values::to_finite(Json(text));
    if (!d) return nullptr;
    // Cut towards zero, so 10.7 pulses become 10. Above 2^53 a double no longer holds every whole
    // number, and a far larger one would not fit the long long cast, so such a cell counts as
    // empty.
    if (key == "num_pulses") {
        const double w = std::trunc(*d);
        if (std::fabs(w) > kMaxWhole) return nullptr;
        return static_cast<long long>(w);
    }
    return *d;
}

// Reads one sheet into preset records: the first row names the columns, and each later row that
// has a name becomes one preset in sheet order. A workbook without sheets throws; an empty sheet
// gives an empty list. Errors are left to the caller, which turns them into a log line.
std::vector<Json> radar_presets_from_xlsx(const QByteArray& bytes) {
    const auto wb = xlsx_reader::Workbook::from_bytes(bytes);
    if (wb.sheet_count() == 0) throw xlsx_reader::XlsxError("no worksheet");
    // The sheet called "radars" wins over "Radars", and with neither of them the active sheet is
    // read.
    std::size_t index = wb.active_sheet();
    for (const char* want : {"radars", "Radars"}) {
        const auto& names = wb.sheet_names();
        const auto it = std::find(names.begin(), names.end(), want);
        if (it != names.end()) {
            index = std::size_t(it - names.begin());
            break;
        }
    }
    const xlsx_reader::Sheet sheet = wb.sheet(index);
    std::vector<Json> out;
    if (sheet.rows.empty()) return out;

    const auto& allowed = RadarDialog::_ALLOWED_KEYS();
    std::vector<std::string> headers;
    for (const auto& c : sheet.rows[0]) {
        std::string h = lower_text(values::strip(values::text_of(c.value)));
        if (h == "tespit eşiği") h = "detection_threshold";
        // An unknown header is stored as an empty string and not left out, because the position in
        // this list is also the column index into each row.
        headers.push_back(allowed.count(h) ? h : std::string());
    }
    for (std::size_t r = 1; r < sheet.rows.size(); ++r) {
        const auto& row = sheet.rows[r];
        // all_of is true for a row with no cells, so such a row is skipped here too.
        if (std::all_of(row.begin(), row.end(), cell_empty)) continue;
        Json preset = Json::object();
        for (std::size_t i = 0; i < headers.size(); ++i) {
            if (headers[i].empty()) continue;
            // A later column of the same key wins, even with nothing in it.
            preset[headers[i]] = i < row.size() ? RadarDialog::_coerce(headers[i], row[i]) : Json();
        }
        // Nulls are removed once the whole row is read, not on the way: with two frequency_ghz
        // columns holding 9.4 and nothing, the second must first replace the 9.4, and then the key
        // disappears.
        Json kept = Json::object();
        for (auto it = preset.begin(); it != preset.end(); ++it)
            if (!it.value().is_null()) kept[it.key()] = it.value();
        // The name is what the dialog's list shows, so a row without one is dropped even if its
        // numbers are complete.
        if (kept.contains("name")) out.push_back(std::move(kept));
    }
    return out;
}

std::vector<Json> RadarDialog::_load_presets() { return _load_presets_from_xlsx(); }

// Gives an empty list both when the file cannot be had and when it cannot be read; the second case
// is logged here. The dialog then opens without presets and shows a label in their place.
std::vector<Json> RadarDialog::_load_presets_from_xlsx() {
    const auto buf = replica_client::parametre_dosyasi_oku("radar.xlsx");
    if (!buf) return {};
    try {
        return radar_presets_from_xlsx(buf->data());
    } catch (...) {
        applog::logger().warning("radar.xlsx okunamadı: " + guard::current_what());
        return {};
    }
}

// ===========================================================================
// Radar dialog

namespace {

// One line edit of the form. The fallbacks are in metres and kilometres whatever the unit mode;
// the constructor converts them for display.
struct RadarRow {
    const char* key;
    const char* label;  // "" for the two labels built from the unit
    const char* fallback;  // a new radar's text; a stored radar lacking the key shows what the analyses use
    const char* tip;
};

// The order here is the order on the form. Each key of _FIELD_ORDER needs a row: _kayit looks its
// box up with ed.at, which throws for a missing key. The frequency's fallback is empty because its
// text comes from the DEFAULT_RADAR_FREQ_GHZ setting.
const RadarRow kRadarRows[] = {
    {"lat", "Latitude (°):", "41.0082", "Radar latitude (°)\nBetween -90° and +90°"},
    {"lon", "Longitude (°):", "28.9784", "Radar longitude (°)\nBetween -180° and +180°"},
    {"alt", "", "50",
     "Antenna altitude (MSL)\nAntenna height above mean sea level:\nsite elevation + antenna height above ground"},
    {"range", "", "250", "Maximum radar range\nLonger range = wider coverage\nHowever atmospheric losses increase"},
    {"min_tilt_angle", "Min Tilt (°):", "-6", "Minimum tilt angle (°)\nNegative value = look-down\nImportant for terrain masking"},
    {"max_tilt_angle", "Max Tilt (°):", "20", "Maximum tilt angle (°)\nPositive value = look-up\nRequired for high altitude targets"},
    {"tx_power_dbm", "Power (dBm):", "73.9", "Transmitter power (dBm)\nHigher power = longer detection range\nTypical: 60-85 dBm"},
    {"gain_db", "Gain (dB):", "39.5", "Antenna gain (dB)\nHigher gain = narrower beam, longer range\nTypical: 30-45 dB"},
    {"noise_figure_db", "NF (dB):", "3", "Noise figure (dB)\nLower = more sensitive receiver\nTypical: 2-5 dB"},
    {"bandwidth_mhz", "Bandwidth (MHz):", "185",
     "Receiver bandwidth (MHz)\nNarrow band = more sensitive, less resolution\nWide band = better range resolution"},
    {"pulse_width_us", "PW (µs):", "51.2", "Pulse width (µs)\nLong pulse = more energy, lower resolution\nShort pulse = better resolution"},
    {"system_losses_db", "Loss (dB):", "5", "System losses (dB)\nTotal cable, radome, processing losses\nTypical: 3-8 dB"},
    {"num_pulses", "Pulses:", "10", "Integrated pulses\nMore = better detection, slower scan\nTypical: 1-50"},
    {"frequency_ghz", "Frequency (GHz):", "",
     "Operating frequency (GHz)\nLower freq = longer range, larger antenna\nHigher freq = more sensitive, atmospheric loss"},
};

Json required_setting(const char* key) {
    auto v = config::get(key);
    if (!v) throw std::runtime_error(std::string("ayar yok: ") + key);
    return *v;
}

}  // namespace

// Serves three cases: no record (a new radar from defaults), a stored record to edit, and a
// proposed record that pre-fills a new radar. The boxes are built first and filled afterwards. A
// required setting that is missing throws out of the constructor.
RadarDialog::RadarDialog(const Json& radar, QWidget* parent, bool proposed) : QDialog(parent) {
    const bool given = radar.is_object() && !radar.empty();
    setWindowTitle(given && !proposed ? QStringLiteral("Edit Radar") : QStringLiteral("Add New Radar"));
    setFixedSize(380, 640);
    _unit = editor_dialogs::birim_kipi();
    const bool imperial = _unit == QLatin1String("imperial");
    _presets = _load_presets();
    // A radar that comes with a position keeps it: _apply_preset then leaves these three boxes
    // alone, so choosing another model does not move the radar.
    _lock_geo = given && radar.contains("lat") && radar.contains("lon") && radar.contains("alt");

    auto* form = new QFormLayout(this);
    cmb_name = new QComboBox(this);
    cmb_name->setEditable(true);
    // A typed name is the radar's name, not a new list item.
    cmb_name->setInsertPolicy(QComboBox::NoInsert);
    // This entry carries no data, which is how _on_preset_changed tells it from a preset.
    cmb_name->addItem(QStringLiteral("— select —"));
    for (const Json& p : _presets) cmb_name->addItem(values::shown(values::text_of(p["name"])), QVariant::fromValue(p));
    connect(cmb_name, &QComboBox::currentIndexChanged, this,
            [this](int i) { guard::run("Radar hazır tipi uygulanamadı: ", [&] { _on_preset_changed(i); }); });
    form->addRow(QStringLiteral("Radar Name:"), cmb_name);
    if (_presets.empty()) {
        lbl_sunucu_yok = editor_dialogs::sunucu_yok_etiketi(this);
        form->addRow(lbl_sunucu_yok);
    }
    const QString freq_default = q(values::text_of(required_setting("DEFAULT_RADAR_FREQ_GHZ")));
    for (const RadarRow& row : kRadarRows) {
        auto* e = new QLineEdit(this);
        ed[row.key] = e;
        QString label = QString::fromUtf8(row.label);
        if (std::string(row.key) == "alt") label = QStringLiteral("Antenna Altitude (MSL ") + (imperial ? "ft" : "m") + "):";
        if (std::string(row.key) == "range") label = QStringLiteral("Range (") + (imperial ? "NM" : "km") + "):";
        e->setToolTip(QString::fromUtf8(row.tip));
        form->addRow(label, e);
    }
    sp_thresh = new number_field::SayiKutusu(QStringLiteral("Detection Threshold"),
                                             {.en_az = 0.0, .en_cok = 1.0, .ondalik = 2, .adim = 0.05}, this);
    form->addRow(QStringLiteral("Detection Threshold:"), sp_thresh);
    auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(bb, &QDialogButtonBox::accepted, this, &RadarDialog::accept);
    connect(bb, &QDialogButtonBox::rejected, this, &RadarDialog::reject);
    form->addRow(bb);

    {
        // Signals are held while the name goes in, so that nothing here can apply a preset to the
        // form before the record's values are in their boxes.
        const QSignalBlocker block(cmb_name);
        const Json name = given ? values::member(radar, "name") : Json();
        // A stored name is shown as text: OK keeps what the box shows.
        cmb_name->setEditText(name.is_null() ? QStringLiteral("New Radar") : values::shown(values::text_of(name)));
    }
    // A stored radar is edited, not renewed: a member it lacks shows what the
    // analyses take for it and stays absent, one it holds goes back as stored,
    // unless the user changes its box.
    const bool stored = given && !proposed;
    // Picks for each box the text to show, whether that text is a number that may be converted,
    // and the stored value to give back. A proposed record with a null member matches none of the
    // branches and shows the new radar's fallback.
    for (const RadarRow& row : kRadarRows) {
        const std::string key = row.key;
        QString text = key == "frequency_ghz" ? freq_default : QString::fromUtf8(row.fallback);
        bool number = true;
        std::optional<Json> kept;
        const bool held = given && radar.contains(key);
        if (held && radar[key].is_null() && stored) {
            // A null fails every analysis: shown empty and kept as it is until a number is typed.
            text.clear();
            number = false;
            // This puts a JSON null into the optional, which is not the same as an empty optional:
            // _kayit writes the null back, while an empty one means that the member was absent and
            // stays so.
            kept = nullptr;
        } else if (held && !radar[key].is_null()) {
            // A stored value that is no number is shown as stored: OK names its field.
            if (auto t = editor_dialogs::sayi_metni(radar[key])) {
                text = *t;
                // A value held as anything but a JSON number is not remembered, even if it can be
                // shown as one: its box is read like a typed one.
                if (radar[key].is_number()) kept = radar[key];
            } else {
                // With number false the unit conversion below leaves the text alone.
                text = radar[key].is_string() ? q(radar[key].get<std::string>()) : q(json_text::compact(radar[key]));
                number = false;
            }
        } else if (stored) {
            // When the analyses have no default for the member either, the box stays empty and
            // gets the "not set" placeholder.
            const auto used = range_budget::radar_member_default(key);
            text = used ? number_field::sayi_metni(*used) : QString();
            number = used.has_value();
        }
        // Rounded for reading: 50 m shows as 164.04 ft and 250 km as 134.989 NM. Converting 164.04
        // ft back gives about 49.999 m, which is why an untouched box must return its stored value
        // and not its text.
        if (number && imperial && (key == "alt" || key == "range")) {
            const double v = values::to_double(Json(text.toStdString())).value_or(0.0);
            text = key == "alt" ? q(json_text::repr(values::round_half_even(helpers::m_to_ft(v), 2)))
                                : q(json_text::repr(values::round_half_even(helpers::km_to_nm(v), 3)));
        }
        ed[key]->setText(text);
        if (text.isEmpty()) ed[key]->setPlaceholderText(QStringLiteral("not set"));
        // Notes the text exactly as shown, after conversion, since _untouched later compares
        // against it. A member the stored radar lacks is noted with an empty optional, so that
        // saving does not add it.
        if (kept || (stored && !held)) _kept.keep(key, text, kept);
    }
    coord_clipboard::konum_yapistirma_bagla(ed["lat"], ed["lon"], ed["alt"], imperial);
    // Taken after the boxes are filled. Both the note below and _kutu_sorunu compare the box with
    // this text to see whether the stored frequency still stands.
    _frekans_acilis = ed["frequency_ghz"]->text();
    if (given && radar.contains("frequency_ghz") && !radar["frequency_ghz"].is_null()) {
        // Kept as stored, but coverage, detection and the report take the
        // frequency they can use: the box says which.
        const double used = helpers::resolve_frequency_ghz(radar);
        const auto held_f = values::to_finite(radar["frequency_ghz"]);
        // No note is needed when the stored number is the one used. With a number that differs,
        // the reason given is the band; otherwise it is that the value is no number.
        if (!held_f || *held_f != used) {
            const auto& band = helpers::frequency_constants();
            const QString why = held_f ? QStringLiteral("is outside %1 to %2 GHz")
                                             .arg(number_field::sayi_metni(band.RADAR_FREQ_MIN_GHZ),
                                                  number_field::sayi_metni(band.RADAR_FREQ_MAX_GHZ))
                                       : QStringLiteral("is no number");
            lbl_frekans_notu = new QLabel(QStringLiteral("⚠ The analyses use %1 GHz: the stored %2 %3.")
                                              .arg(number_field::sayi_metni(used), _frekans_acilis, why),
                                          this);
            // The note repeats the stored text, which must be shown letter by letter and not read
            // as markup.
            lbl_frekans_notu->setTextFormat(Qt::PlainText);
            lbl_frekans_notu->setWordWrap(true);
            lbl_frekans_notu->setStyleSheet(QStringLiteral("color: #e67e22;"));
            int row = -1;
            QFormLayout::ItemRole role;
            // The row is looked up because it is not fixed: the label for missing presets, when
            // present, pushes the later rows down by one.
            form->getWidgetPosition(ed["frequency_ghz"], &row, &role);
            form->insertRow(row + 1, lbl_frekans_notu);
            // Said while the box shows the stored value.
            connect(ed["frequency_ghz"], &QLineEdit::textChanged, lbl_frekans_notu,
                    [this](const QString& t) { lbl_frekans_notu->setVisible(t == _frekans_acilis); });
        }
    }

    // A stored radar without a threshold shows what the analyses would take for it; a new or
    // proposed one starts from the setting. A setting that is no number falls back to the same
    // analysis default, but a missing one throws.
    const double thresh = stored ? range_budget::DEFAULT_DETECTION_THRESHOLD()
                                 : values::to_double(required_setting("DEFAULT_DETECTION_THRESHOLD"))
                                       .value_or(range_budget::DEFAULT_DETECTION_THRESHOLD());
    const Json& th = given ? values::member(radar, "detection_threshold") : Json();
    sp_thresh->verileni_al(th, number_field::sayi_metni(thresh));
    // Kept as stored only while the box shows it as it was given, not held at a bound.
    if (stored && (th.is_null() ? !radar.contains("detection_threshold") : th.is_number()) && !sp_thresh->tutuyor() &&
        !sp_thresh->okunamiyor())
        _thresh_kept = KeptThreshold{sp_thresh->value(), th.is_null() ? std::nullopt : std::optional<Json>(th)};
    cmb_name->setToolTip(QStringLiteral("Radar Name / Model\nYou can select from preset models\nor enter a custom name."));
    sp_thresh->setToolTip(QStringLiteral(
        "Detection threshold (0 to 1)\n0.5 = 50% detection probability\n0.9 = 90% detection probability (strict threshold)"));
}

// Does nothing for the "select" entry or for an index of -1, neither of which has a preset behind
// it.
void RadarDialog::_on_preset_changed(int idx) {
    const QVariant data = cmb_name->itemData(idx);
    if (!data.isValid() || !data.canConvert<Json>()) return;
    const Json p = data.value<Json>();
    if (p.is_object() && !p.empty()) _apply_preset(p);
}

// Copies the preset's values into the boxes as if they had been typed, so the record changes when
// the boxes are read and not here. Boxes filled before a failure keep their new text.
void RadarDialog::_apply_preset(const Json& p) {
    // A preset that does not fit stops where it failed, silently.
    try {
        const bool imperial = _unit == QLatin1String("imperial");
        const std::string name = values::strip(values::text_of(values::member(p, "name")));
        if (!name.empty()) cmb_name->setEditText(values::shown(name));
        for (const std::string& key : _FIELD_ORDER) {
            if (_lock_geo && (key == "lat" || key == "lon" || key == "alt")) continue;
            const Json& v = values::member(p, key);
            // A value the preset lacks, or holds as blank text, leaves the box as it is, so
            // numbers from an earlier preset or from the record can remain beside the new ones.
            if (v.is_null()) continue;
            if (v.is_string() && values::strip(v.get_ref<const std::string&>()).empty()) continue;
            QString text = q(values::text_of(v));
            if (imperial && key == "alt") text = q(json_text::repr(helpers::m_to_ft(v)));
            if (imperial && key == "range") text = q(json_text::repr(helpers::km_to_nm(v)));
            ed[key]->setText(text);
        }
        if (p.contains("detection_threshold")) {
            const auto t = values::to_double(p["detection_threshold"]);
            // Jumps to the silent catch below. The threshold comes last, so the fields above are
            // already filled and stay that way.
            if (!t) throw std::invalid_argument("detection_threshold");
            sp_thresh->verileni_al(Json(*t));  // a preset past the range is held and said, as a stored one is
        }
    } catch (...) {
    }
    // Stands after the catch, so it also runs for a preset that broke off halfway; a dialog not
    // yet on screen says nothing.
    if (isVisible()) number_field::tutulani_soyle(sp_thresh);
}

bool RadarDialog::_untouched(const std::string& key) const {
    return _kept.untouched(key, ed.at(key)->text());
}

// Builds the record from the boxes and opens no message itself: the result is the record with an
// empty key, or no record with the key of the first box that could not be read. Numbers are read
// in the unit shown, then alt and range are converted, and the tilts are put in order last.
std::pair<std::optional<Json>, std::string> RadarDialog::_kayit() const {
    Json rec = Json::object();
    const std::string name = values::strip(cmb_name->currentText().toStdString());
    rec["name"] = name.empty() ? std::string("Radar") : name;
    for (const std::string& key : _FIELD_ORDER) {
        // This comes before any parsing, so a stored null or an empty "not set" box passes through
        // without becoming 0 or an error.
        if (_untouched(key)) {
            // As it was, or still absent.
            if (const auto was = _kept.stored(key)) rec[key] = *was;
            continue;
        }
        QString t = ed.at(key)->text();
        t.replace(',', '.');
        t = t.trimmed();
        if (t.isEmpty()) {
            // An emptied box counts as zero. For latitude and longitude that would be a real
            // place, so _kutu_sorunu asks for those two afterwards.
            rec[key] = key == "num_pulses" ? Json(0) : Json(0.0);
            continue;
        }
        // "nan" and "inf" read as numbers but are none.
        const auto d = values::to_finite(Json(t.toStdString()));
        if (!d) return {std::nullopt, key};
        // The same rule as for a spreadsheet cell, except that a count beyond 2^53 is reported as
        // an error in this box and not passed over.
        if (key == "num_pulses") {
            const double w = std::trunc(*d);
            if (std::fabs(w) > kMaxWhole) return {std::nullopt, key};
            rec[key] = static_cast<long long>(w);
        } else {
            rec[key] = *d;
        }
    }
    // Three outcomes: a changed or never remembered threshold is taken from the box, an unchanged
    // one goes back as stored with all its decimals, and one that was absent stays absent.
    if (!_thresh_kept || sp_thresh->value() != _thresh_kept->shown)
        rec["detection_threshold"] = sp_thresh->value();
    else if (_thresh_kept->stored)
        rec["detection_threshold"] = *_thresh_kept->stored;
    // By now a changed box has left a double in rec, which get<double> relies on. An untouched one
    // may be null or absent and has no number to read, so skipping it here matters for more than
    // rounding.
    if (editor_dialogs::birim_kipi() == QLatin1String("imperial")) {
        // A box left as it was gives its stored metres back, never a rounded conversion.
        if (!_untouched("alt")) rec["alt"] = helpers::ft_to_m(rec["alt"].get<double>());
        if (!_untouched("range")) rec["range"] = helpers::nm_to_km(rec["range"].get<double>());
    }
    // Typed the wrong way round, the tilts are swapped; stored so, they stay (the analyses swap them).
    const auto tilt = [&](const char* key) { return values::to_finite(values::member(rec, key)); };
    // Typing 20 as minimum and -6 as maximum saves -6 and 20. One changed tilt box is enough for
    // the swap; if either value is missing or no number, nothing is swapped.
    const bool typed = !_untouched("min_tilt_angle") || !_untouched("max_tilt_angle");
    if (typed && tilt("min_tilt_angle") && tilt("max_tilt_angle") && *tilt("min_tilt_angle") > *tilt("max_tilt_angle"))
        std::swap(rec["min_tilt_angle"], rec["max_tilt_angle"]);
    return {rec, std::string()};
}

void RadarDialog::_sayi_hatasi(const std::string& key) {
    // The message as it stands; the box it means takes the focus, its text kept.
    QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Please check numerical fields."));
    _kutuya_git(key);
}

// The name sits in the combo box and not in ed, so it is handled apart. A key without a line edit,
// such as detection_threshold, is passed over and the focus stays where it is.
void RadarDialog::_kutuya_git(const std::string& key) {
    if (key == "name") {
        cmb_name->setFocus(Qt::OtherFocusReason);
        if (cmb_name->lineEdit()) cmb_name->lineEdit()->selectAll();
        return;
    }
    auto it = ed.find(key);
    if (it == ed.end() || !it->second) return;
    it->second->setFocus(Qt::OtherFocusReason);
    it->second->selectAll();
}

// Ties record keys to the labels the user sees, so that a problem found in the record can be told
// in the form's words. The record is in metres and kilometres, so in imperial mode alt and range
// also carry a converter to the unit shown; a null converter means none is needed.
std::vector<editor_dialogs::KayitAlani> RadarDialog::_alanlar() const {
    const bool imperial = _unit == QLatin1String("imperial");
    double (*to_ft)(double) = [](double m) { return helpers::m_to_ft(m); };
    double (*to_nm)(double) = [](double km) { return helpers::km_to_nm(km); };
    return {
        {"name", QStringLiteral("Radar Name")},
        {"lat", QStringLiteral("Latitude (°)")},
        {"lon", QStringLiteral("Longitude (°)")},
        {"alt", imperial ? QStringLiteral("Antenna Altitude (MSL ft)") : QStringLiteral("Antenna Altitude (MSL m)"),
         imperial ? to_ft : nullptr},
        {"range", imperial ? QStringLiteral("Range (NM)") : QStringLiteral("Range (km)"), imperial ? to_nm : nullptr},
        {"tx_power_dbm", QStringLiteral("Power (dBm)")},
        {"gain_db", QStringLiteral("Gain (dB)")},
        {"noise_figure_db", QStringLiteral("NF (dB)")},
        {"bandwidth_mhz", QStringLiteral("Bandwidth (MHz)")},
        {"pulse_width_us", QStringLiteral("PW (µs)")},
        {"system_losses_db", QStringLiteral("Loss (dB)")},
        {"num_pulses", QStringLiteral("Pulses")},
        {"frequency_ghz", QStringLiteral("Frequency (GHz)")},
    };
}

// Checks what the finished record no longer shows: an emptied latitude has already become 0 there.
// Looks at the boxes themselves and returns the first problem, or nothing.
std::optional<editor_dialogs::KayitSorunu> RadarDialog::_kutu_sorunu() const {
    // An emptied position would put the radar at 0°: asked for, by its field.
    for (const auto& [key, label] : {std::pair{"lat", "Latitude (°)"}, std::pair{"lon", "Longitude (°)"}})
        if (!_untouched(key) && ed.at(key)->text().trimmed().isEmpty())
            return editor_dialogs::KayitSorunu{
                key, QStringLiteral("%1 is required: an empty box would place the radar at 0°.").arg(QString::fromUtf8(label))};
    // A typed frequency outside the band would be analysed at the default one.
    const QLineEdit* f = ed.at("frequency_ghz");
    // A frequency still showing its opening text passes even outside the band, so an old radar can
    // be edited without touching it. Clearing the box does not pass: empty text is no number, and
    // the message comes up instead of a 0 being saved.
    if (f->text() != _frekans_acilis) {
        QString t = f->text();
        t.replace(',', '.');
        const auto typed = values::to_finite(Json(t.trimmed().toStdString()));
        const auto& band = helpers::frequency_constants();
        if (!typed || !helpers::frequency_in_band(*typed))
            return editor_dialogs::KayitSorunu{
                "frequency_ghz",
                QStringLiteral("Frequency (GHz) must be between %1 and %2 GHz: coverage, detection and the report "
                               "would use %3 GHz for any other.")
                    .arg(number_field::sayi_metni(band.RADAR_FREQ_MIN_GHZ), number_field::sayi_metni(band.RADAR_FREQ_MAX_GHZ),
                         number_field::sayi_metni(band.DEFAULT_RADAR_FREQ_GHZ))};
    }
    return std::nullopt;
}

// The one way from boxes to a usable record. The order matters: the text must first read as
// numbers, then the boxes are checked, then the record against its limits. The first failure shows
// a message, moves the focus to its box and ends the check, so the user sees one problem at a
// time.
std::optional<Json> RadarDialog::_gecerli_kayit() {
    auto [rec, bad] = _kayit();
    if (!rec) {
        _sayi_hatasi(bad);
        return std::nullopt;
    }
    if (auto sorun = _kutu_sorunu()) {
        QMessageBox::warning(this, QStringLiteral("Invalid Value"), sorun->message);
        _kutuya_git(sorun->key);
        return std::nullopt;
    }
    if (auto sorun = editor_dialogs::kayit_sorunu("radars", *rec, _alanlar())) {
        QMessageBox::warning(this, QStringLiteral("Invalid Value"), sorun->message);
        _kutuya_git(sorun->key);
        return std::nullopt;
    }
    return rec;
}

// The dialog closes when both checks pass. On a return from the lambda, or when no valid record
// comes back, it stays open with the user's text in place.
void RadarDialog::accept() {
    guard::run("Radar diyaloğu hatası: ", [&] {
        if (number_field::tamamdan_once_soyle(this)) return;
        if (_gecerli_kayit()) QDialog::accept();
    });
}

// Reads and checks the boxes afresh and does not hand out a copy saved at OK, so the dialog must
// still exist when this is called, and a form that is not valid brings up its message again.
std::optional<Json> RadarDialog::get_data() { return _gecerli_kayit(); }

// ===========================================================================
// RCS plot

RcsPlotDialog::RcsPlotDialog(const QString& model_name, const std::vector<double>& angles_rad,
                             const std::vector<double>& rcs_values_m2, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("RCS – ") + values::shown(model_name));
    setMinimumSize(620, 640);
    canvas = new QChartView(this);
    canvas->setRenderHint(QPainter::Antialiasing);
    // A 7.2 × 7.2 inch figure at the screen's resolution, never below the dialog's minimum.
    const int side = std::max(600, int(std::lround(7.2 * logicalDpiX())));
    canvas->resize(side, side);

    toolbar = new QToolBar(this);
    toolbar->addAction(QStringLiteral("Zoom In"), this,
                       [this] { guard::run("RCS çizimi hatası: ", [&] { zoom_in(); }); });
    toolbar->addAction(QStringLiteral("Zoom Out"), this,
                       [this] { guard::run("RCS çizimi hatası: ", [&] { zoom_out(); }); });
    toolbar->addAction(QStringLiteral("Reset"), this,
                       [this] { guard::run("RCS çizimi hatası: ", [&] { reset_zoom(); }); });
    toolbar->addSeparator();
    toolbar->addAction(QStringLiteral("Save PNG…"), this,
                       [this] { guard::run("RCS çizimi hatası: ", [&] { _save_dialog(); }); });

    auto* lay = new QVBoxLayout(this);
    lay->addWidget(toolbar);
    lay->addWidget(canvas, 1);
    resize(std::max(620, side), std::max(640, side + toolbar->sizeHint().height()));
    // Comes last because plot puts its chart into the canvas, which has to exist by then.
    plot(model_name, angles_rad, rcs_values_m2);
}

// Builds a whole new chart and puts it in place of the current one, so it can be called again with
// other data. The loop drops points that cannot be drawn and finds the smallest and largest value,
// from which the radius range is set at the end; any zoom is lost.
void RcsPlotDialog::plot(const QString& model_name, const std::vector<double>& angles_rad,
                         const std::vector<double>& rcs_values_m2) {
    auto* chart = new QPolarChart();
    chart->setTitle(values::shown(model_name));
    auto* line = new QLineSeries();
    line->setName(QStringLiteral("RCS (m²)"));
    // Angles and values belong together by index, so with lists of different length the surplus at
    // the end of the longer one is left out.
    const std::size_t n = std::min(angles_rad.size(), rcs_values_m2.size());
    if (angles_rad.size() != rcs_values_m2.size())
        applog::logger().warning("RCS çizimi: açı ve değer sayıları farklı (" + std::to_string(angles_rad.size()) + "/" +
                                 std::to_string(rcs_values_m2.size()) + "), ilk " + std::to_string(n) + " nokta çiziliyor");
    double lo = 0.0, hi = 0.0;
    bool any = false;
    int skipped = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = rcs_values_m2[i];
        double deg = angles_rad[i] * 180.0 / std::numbers::pi;
        // A logarithmic radius shows positive values only.
        if (!std::isfinite(deg) || !std::isfinite(v) || v <= 0.0) {
            ++skipped;
            continue;
        }
        // + 0.0: a whole negative turn leaves -0, which the chart need not see.
        if (deg < 0.0 || deg > 360.0) deg = values::floor_mod(deg, 360.0) + 0.0;
        line->append(deg, v);
        lo = any ? std::min(lo, v) : v;
        hi = any ? std::max(hi, v) : v;
        any = true;
    }
    if (skipped)
        applog::logger().warning("RCS çizimi: " + std::to_string(skipped) + " nokta çizilemedi (sıfır, negatif ya da sayı değil)");

    // Labels of our own: the axis's printf-style format cannot carry a degree sign.
    auto* angular = new QCategoryAxis();
    angular->setRange(0.0, 360.0);
    // Without this a category label stands in the middle of its range: "45°" would appear between
    // two grid lines and not on its own.
    angular->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // Stops before 360, whose label would fall on top of the one for 0.
    for (int a = 0; a < 360; a += 45) angular->append(QString::number(a) + QStringLiteral("°"), a);
    auto* radial = new QLogValueAxis();
    radial->setBase(10.0);
    radial->setLabelFormat(QStringLiteral("%g"));
    QPen grid(QColor(128, 128, 128));
    grid.setStyle(Qt::DashLine);
    QColor gc = grid.color();
    gc.setAlphaF(0.6f);
    grid.setColor(gc);
    angular->setGridLinePen(grid);
    radial->setGridLinePen(grid);
    radial->setMinorGridLineVisible(false);

    // The series and both axes must belong to the chart before attachAxis can join them.
    chart->addSeries(line);
    chart->addAxis(angular, QPolarChart::PolarOrientationAngular);
    chart->addAxis(radial, QPolarChart::PolarOrientationRadial);
    line->attachAxis(angular);
    line->attachAxis(radial);
    chart->legend()->setVisible(true);
    chart->legend()->setAlignment(Qt::AlignBottom);

    // The view owns the chart it is given and hands the former one back to the caller, so it is
    // deleted here. The old series and axes go with it, which is why the member pointers are
    // renewed straight afterwards.
    QChart* old = canvas->chart();
    canvas->setChart(chart);
    delete old;
    chart_ = chart;
    series_ = line;
    angular_ = angular;
    radial_ = radial;

    // The radius starts and ends on whole decades. Values from 0.02 to 5 have logarithms of about
    // -1.7 and 0.7, giving -2 and 1, so the axis runs from 0.01 to 10. With no drawable point it
    // runs from 0.1 to 10.
    lo_log_ = any ? std::floor(std::log10(lo)) : -1.0;
    // The smallest value would sit on the centre itself: one decade more inside.
    if (any && std::log10(lo) - lo_log_ < 0.05) lo_log_ -= 1.0;
    hi_log_ = any ? std::ceil(std::log10(hi)) : 1.0;
    if (hi_log_ <= lo_log_) hi_log_ = lo_log_ + 1.0;
    _set_radius(lo_log_, hi_log_);
    canvas->update();
}

// Takes powers of ten and not radii, so the range is positive as the logarithmic axis requires. It
// records the visible outer edge alone; lo_log_ and hi_log_ keep the data's bounds for reset_zoom.
void RcsPlotDialog::_set_radius(double lo_log, double hi_log) {
    view_hi_log_ = hi_log;
    radial_->setRange(std::pow(10.0, lo_log), std::pow(10.0, hi_log));
    radial_->setMinorTickCount(0);
}

// Halves the number of visible decades and keeps the centre fixed: 0.01 to 10 is three decades,
// and one step leaves 1.5, up to about 0.32. Larger values then lie outside the view. A quarter of
// a decade is the closest view.
void RcsPlotDialog::zoom_in() {
    const double span = std::max(0.25, (view_hi_log_ - lo_log_) / 2.0);
    _set_radius(lo_log_, lo_log_ + span);
}

// Doubles the visible decades, up to four times the data's own span: for three decades the limit
// is twelve.
void RcsPlotDialog::zoom_out() {
    const double full = hi_log_ - lo_log_;
    const double span = std::min(full * 4.0, (view_hi_log_ - lo_log_) * 2.0);
    _set_radius(lo_log_, lo_log_ + span);
}

void RcsPlotDialog::reset_zoom() { _set_radius(lo_log_, hi_log_); }

// Grabs the canvas as it is on screen, so the picture has the current zoom and window size,
// without the toolbar. False means an empty grab or a file that could not be written.
bool RcsPlotDialog::save_png(const QString& path) const {
    const QPixmap pm = canvas->grab();
    return !pm.isNull() && pm.save(path, "PNG");
}

void RcsPlotDialog::_save_dialog() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Image"), windowTitle() + ".png",
                                                      QStringLiteral("PNG image (*.png)"));
    // An empty path means the user cancelled, which is no error.
    if (path.isEmpty()) return;
    if (!save_png(path))
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("The image could not be saved:\n") + path);
}

// ===========================================================================
// About box

namespace {

QString app_version() { return q(values::text_of(required_setting("APP_VERSION"))); }

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    // Read before any widget is made: if the setting is missing, the exception leaves the
    // constructor at once.
    const QString version = app_version();
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(450, 250);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // If the picture cannot be loaded the pixmap is null, and paintEvent then leaves the
    // background plain.
    logo_pixmap = QPixmap(q(helpers::get_resource_path("assets/img/ribbon/logo.png")));

    auto* v = new QVBoxLayout(this);
    auto* h = new QHBoxLayout;
    icon_label = new QLabel(this);
    QPixmap info = style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(64, 64);
    // Some styles have the icon only smaller: shown at 64 × 64 all the same.
    if (!info.isNull() && info.size() != QSize(64, 64))
        info = info.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    icon_label->setPixmap(info);
    h->addWidget(icon_label, 0, Qt::AlignTop);
    // The label is rich text, so the version is escaped before it goes between the tags.
    text_label = new QLabel(QStringLiteral("<b>Tarvisk</b><br><b>Version:</b> ") + version.toHtmlEscaped() +
                                QStringLiteral("<br>Air surveillance and air defence planning.<br>"
                                               "Support: your Tarvisk system administrator."),
                            this);
    text_label->setTextFormat(Qt::RichText);
    text_label->setWordWrap(true);
    // The logo behind the dialog carries a graphic and bright bars of its own: a
    // panel they show through lays them across the text. The panel is opaque and
    // its text dark, so the text reads on any logo and in any theme; the logo
    // frames it.
    text_label->setStyleSheet(QStringLiteral(
        "background-color: #f4f6f9; color: #1b2a41; padding: 5px; border-radius: 3px;"));
    h->addWidget(text_label, 1);
    v->addLayout(h);
    auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(bb, &QDialogButtonBox::accepted, this, &QDialog::accept);
    v->addWidget(bb);
}

// Draws the logo as the background; the child widgets are painted afterwards and so lie on top of
// it. The inner block ends the painter before the base class does its own painting on the same
// widget.
void AboutDialog::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setOpacity(0.7);
        // Stretched to the whole box whatever the logo's aspect ratio.
        if (!logo_pixmap.isNull()) p.drawPixmap(rect(), logo_pixmap);
        p.setOpacity(1.0);
    }
    QDialog::paintEvent(event);
}

}  // namespace shell_dialogs
