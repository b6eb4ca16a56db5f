#include "views/editor_dialogs.h"

#include "config.h"
#include "server/replica_client.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/name_rule.h"
#include "utils/parcel_format.h"
#include "utils/shown_text.h"
#include "utils/values.h"
#include "utils/xlsx_reader.h"
#include "views/coord_clipboard.h"
#include "views/number_field.h"
#include "utils/field_limits.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStringList>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

namespace editor_dialogs {

namespace {

logging::Logger& log() { return applog::logger(); }

QString q(const std::string& s) { return QString::fromStdString(s); }

// The number in a box; throws when there is none.
double kutu_sayisi(const SayiKutusu* box, const char* key) {
    const auto d = kutu_degeri(box);
    if (!d) throw std::invalid_argument(std::string(key) + ": sayı değil: '" + box->text().toStdString() + "'");
    return *d;
}

}  // namespace

std::optional<double> kutu_degeri(const SayiKutusu* box) {
    // The box's text is "" or a number with a point, never a comma.
    return values::to_finite(Json(box->text().toStdString()));
}

QString birim_kipi() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app) return QStringLiteral("metric");
    const QString mode = app->property("unit_mode").toString();
    return mode.isEmpty() ? QStringLiteral("metric") : mode;
}

std::optional<QString> sayi_metni(const Json& value) {
    if (value.is_number()) {
        if (!values::to_finite(value)) return std::nullopt;
        return q(values::text_of(value));
    }
    if (value.is_string()) {
        const std::string t = values::strip(value.get_ref<const std::string&>());
        if (values::to_finite(Json(t))) return q(t);
    }
    return std::nullopt;
}

double kayit_sayisi(const Json& rec, const char* key, double fallback, const char* kim) {
    if (!rec.is_object() || !rec.contains(key)) return fallback;
    if (auto d = values::to_finite(rec[key])) return *d;
    log().warning(std::string(kim) + " kaydında sayı olmayan değer (" + key + "): " + json_text::compact(rec[key]) +
                  " — varsayılan kullanıldı");
    return fallback;
}

QLabel* sunucu_yok_etiketi(QWidget* parent) {
    auto* l = new QLabel(replica_client::SUNUCU_YOK_NOTU, parent);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: #e67e22;"));
    return l;
}

std::optional<QString> ad_sorunu(const QString& label, const QString& name, name_rule::Kind kind) {
    const auto f = name_rule::check(kind, name.toStdString());
    if (!f) return std::nullopt;
    switch (f->what) {
    case name_rule::Fault::What::too_long:
        // Counted in characters as the data package's rule counts them, not UTF-16 units.
        return label + QStringLiteral(" can be at most %1 characters (this one has %2).").arg(f->max).arg(f->length);
    case name_rule::Fault::What::hidden:
        return label + QStringLiteral(" must be a single line without control characters.");
    case name_rule::Fault::What::blank_ends: return label + QStringLiteral(" must not begin or end with a blank.");
    case name_rule::Fault::What::spoof:
        return label + QStringLiteral(" must be written in one script, with the characters names are written with "
                                      "(no mixed alphabets, no-break spaces or letters that draw nothing).");
    case name_rule::Fault::What::reads_alike: return label + QStringLiteral(" reads as an existing account's name.");
    case name_rule::Fault::What::loose_mark:
        return label + QStringLiteral(" must be written with whole letters: no mark typed apart from its letter "
                                      "or one that draws nothing new (such as a second dot on an i).");
    }
    return label + QStringLiteral(" is not valid.");
}

std::optional<KayitSorunu> kayit_sorunu(std::string_view liste, const Json& rec, const std::vector<KayitAlani>& alanlar) {
    // The rules a data package's record is held to: what the import would
    // refuse is never published from an editor either.
    const auto k = parcel_format::deger_kurali(liste, rec);
    if (!k) return std::nullopt;
    const KayitAlani* a = nullptr;
    for (const KayitAlani& f : alanlar)
        if (f.key == k->alan) a = &f;
    if (!a) return KayitSorunu{k->alan, QStringLiteral("The record is not valid: ") + QString::fromStdString(k->mesaj)};
    if (k->sinir) {
        auto shown = [a](double v) {
            return number_field::sayi_metni(values::round_half_even(a->shown ? a->shown(v) : v, 3));
        };
        return KayitSorunu{a->key, a->label + QStringLiteral(" must be between ") + shown(k->sinir->min) +
                                       QStringLiteral(" and ") + shown(k->sinir->max) + QStringLiteral(".")};
    }
    if (a->key == "name") {
        const QString name = QString::fromStdString(values::text_of(values::member(rec, "name")));
        if (name.trimmed().isEmpty()) return KayitSorunu{a->key, a->label + QStringLiteral(" is required.")};
        if (auto m = ad_sorunu(a->label, name, name_rule::Kind::record)) return KayitSorunu{a->key, *m};
    }
    if (a->key == "min_alt_m") {
        QString hi_label = QStringLiteral("the maximum altitude");
        for (const KayitAlani& f : alanlar)
            if (f.key == "max_alt_m") hi_label = f.label;
        return KayitSorunu{a->key, a->label + QStringLiteral(" must not be above ") + hi_label + QStringLiteral(".")};
    }
    return KayitSorunu{a->key, a->label + QStringLiteral(" is not valid.")};
}

// ===========================================================================
// Untouched boxes

void KeptFields::keep(const std::string& key, const QString& shown, std::optional<Json> stored) {
    kept_[key] = Kept{shown, std::move(stored)};
}

void KeptFields::drop(const std::string& key) { kept_.erase(key); }

bool KeptFields::untouched(const std::string& key, const QString& now) const {
    const auto k = kept_.find(key);
    return k != kept_.end() && k->second.text == now;
}

std::optional<Json> KeptFields::stored(const std::string& key) const {
    const auto k = kept_.find(key);
    return k == kept_.end() ? std::nullopt : k->second.stored;
}

bool KeptFields::give_back(Json& rec, const std::string& key, const QString& now) const {
    if (!untouched(key, now)) return false;
    if (const auto& was = kept_.at(key).stored)
        rec[key] = *was;
    else if (rec.is_object())
        rec.erase(key);
    return true;
}

// ===========================================================================
// Flight point

FlightPointDialog::FlightPointDialog(const Json& point, QWidget* parent) : QDialog(parent) {
    const bool given = point.is_object() && !point.empty();
    setWindowTitle(given ? QStringLiteral("Edit Flight Point") : QStringLiteral("Add New Flight Point"));
    setFixedSize(300, 240);
    _unit_mode = birim_kipi();
    const bool imperial = _unit_mode == QLatin1String("imperial");
    const Json none = Json::object();
    const Json& p = given ? point : none;

    auto* form = new QFormLayout(this);
    const Json& name = values::member(p, "name");
    name_edit = new QLineEdit(name.is_null() ? QStringLiteral("New Waypoint") : values::shown(values::text_of(name)), this);
    name_edit->setToolTip(QStringLiteral(
        "Enter a unique name for the waypoint.\nThis name will appear on the map and in reports."));
    form->addRow(QStringLiteral("Point Name:"), name_edit);

    // Each box starts from the record's own text, so an untouched value comes
    // back exactly as it was given (a coordinate with more than six decimals too).
    lat_edit = new SayiKutusu(QStringLiteral("Latitude (°)"), {.en_az = -90, .en_cok = 90, .ondalik = 6, .adim = 0.001},
                              this);
    lat_edit->verileni_al(values::member(p, "lat"), QStringLiteral("41.0082"));
    lat_edit->setToolTip(QStringLiteral("Latitude value\nBetween -90° (South Pole) and +90° (North Pole)"));
    form->addRow(QStringLiteral("Latitude (°):"), lat_edit);
    lon_edit = new SayiKutusu(QStringLiteral("Longitude (°)"), {.en_az = -180, .en_cok = 180, .ondalik = 6, .adim = 0.001},
                              this);
    lon_edit->verileni_al(values::member(p, "lon"), QStringLiteral("28.9784"));
    lon_edit->setToolTip(QStringLiteral("Longitude value\nBetween -180° (West) and +180° (East)"));
    form->addRow(QStringLiteral("Longitude (°):"), lon_edit);
    coord_clipboard::konum_yapistirma_bagla(lat_edit, lon_edit);

    auto alt_text = [imperial](double m) {
        return q(json_text::repr(values::round_half_even(imperial ? _m_to_ft(m) : m, 1)));
    };
    const QString alt_label = imperial ? QStringLiteral("Height (AGL ft)") : QStringLiteral("Height (AGL m)");
    alt_edit = new SayiKutusu(alt_label, {.en_az = -5000, .en_cok = 700000, .ondalik = 1, .adim = 100}, this);
    alt_edit->verileni_al(values::member(p, "alt"), alt_text(1000.0), alt_text);
    // A stored number left as it opened goes back as it was given, unrounded and in metres.
    for (const auto& [key, box] : {std::pair{"lat", lat_edit}, std::pair{"lon", lon_edit}, std::pair{"alt", alt_edit}})
        if (values::member(p, key).is_number() && !box->tutuyor() && !box->okunamiyor()) _kept.keep(key, box->text(), p.at(key));
    alt_edit->setToolTip(QStringLiteral("Height (AGL - above ground level)\nMeasured from the terrain below the point.\n"
                                        "On save the terrain is added and it is stored as altitude (MSL)."));
    form->addRow(alt_label + ':', alt_edit);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &FlightPointDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttonBox);
}

namespace {

// The name box's text refused with its message and focused, or true.
bool ad_kabul(QDialog* d, QLineEdit* box, const QString& label) {
    if (auto m = ad_sorunu(label, box->text().trimmed(), name_rule::Kind::record)) {
        QMessageBox::warning(d, QStringLiteral("Invalid Value"), *m);
        box->setFocus(Qt::OtherFocusReason);
        return false;
    }
    return true;
}

}  // namespace

void FlightPointDialog::accept() {
    guard::run("Uçuş noktası diyaloğu hatası: ", [&] {
        if (number_field::tamamdan_once_soyle(this)) return;
        if (ad_kabul(this, name_edit, QStringLiteral("Point Name"))) QDialog::accept();
    });
}

std::optional<Json> FlightPointDialog::get_data() const {
    try {
        const std::string name = values::strip(name_edit->text().toStdString());
        const double lat = kutu_sayisi(lat_edit, "lat");
        const double lon = kutu_sayisi(lon_edit, "lon");
        double alt = kutu_sayisi(alt_edit, "alt");
        if (_unit_mode == QLatin1String("imperial")) alt = _ft_to_m(alt);
        Json r{{"name", name.empty() ? std::string("Point") : name}, {"lat", lat}, {"lon", lon}, {"alt", alt}};
        _kept.give_back(r, "lat", lat_edit->text());
        _kept.give_back(r, "lon", lon_edit->text());
        _kept.give_back(r, "alt", alt_edit->text());
        return r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ===========================================================================
// Route

RouteEditDialog::RouteEditDialog(QWidget* parent, const QString& current_name,
                                 const std::optional<std::string>& current_rcs_key, const Json& rcs_models,
                                 DiagramCallback on_show_diagram_)
    : QDialog(parent), on_show_diagram(std::move(on_show_diagram_)) {
    setWindowTitle(QStringLiteral("Edit Route"));
    setFixedSize(350, 180);
    auto* form = new QFormLayout(this);
    name_edit = new QLineEdit(values::shown(current_name), this);
    name_edit->setToolTip(QStringLiteral("Route Name\nName displayed on map and in reports"));
    form->addRow(QStringLiteral("Route Name:"), name_edit);

    cmb_rcs = new QComboBox(this);
    cmb_rcs->addItem(QStringLiteral("Select..."));
    if (rcs_models.is_object()) {
        for (auto it = rcs_models.begin(); it != rcs_models.end(); ++it)
            cmb_rcs->addItem(values::shown(values::name_or_key(it.value(), it.key())), q(it.key()));
    }
    if (current_rcs_key && !current_rcs_key->empty()) {
        const int i = cmb_rcs->findData(q(*current_rcs_key));
        if (i >= 0) cmb_rcs->setCurrentIndex(i);
    }
    // A model this window does not list stays the route's own until another is chosen.
    _kept.keep("rcs_model", QString::number(cmb_rcs->currentIndex()),
               current_rcs_key && !current_rcs_key->empty() ? std::optional<Json>(*current_rcs_key) : std::nullopt);
    cmb_rcs->setToolTip(QStringLiteral("Aircraft RCS Model\nRequired for radar detection analysis\n"
                                       "Detection ranges are calculated based on selected model"));
    form->addRow(QStringLiteral("Aircraft (RCS):"), cmb_rcs);

    if (on_show_diagram) {
        auto* btn = new QPushButton(QStringLiteral("RCS Diagram"), this);
        btn->setAutoDefault(false);
        connect(btn, &QPushButton::clicked, this,
                [this] { guard::run("RCS diyagramı açılamadı: ", [&] { _handle_show_diagram(); }); });
        form->addRow(QString(), btn);
    }
    auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(bb, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(bb, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(bb);
}

void RouteEditDialog::accept() {
    guard::run("Rota diyaloğu hatası: ", [&] {
        // A route's name is drawn and listed as any record's name is.
        if (ad_kabul(this, name_edit, QStringLiteral("Route Name"))) QDialog::accept();
    });
}

void RouteEditDialog::_handle_show_diagram() {
    const QString key = cmb_rcs->currentData().toString();
    if (!key.isEmpty() && on_show_diagram) on_show_diagram(key.toStdString());
}

Json RouteEditDialog::get_data() const {
    const std::string name = values::strip(name_edit->text().toStdString());
    const QVariant key = cmb_rcs->currentData();
    Json out{{"name", name.empty() ? std::string("Route") : name},
             {"rcs_model", key.isValid() && !key.toString().isEmpty() ? Json(key.toString().toStdString()) : Json()}};
    _kept.give_back(out, "rcs_model", QString::number(cmb_rcs->currentIndex()));
    return out;
}

// ===========================================================================
// Coverage request

namespace {

const QString kTipAgl = QStringLiteral(
    "Target Height (AGL - above ground level)\nVisibility of targets following the terrain at this height is calculated.\n"
    "More heights = more comprehensive analysis, slower");
const QString kTipMsl = QStringLiteral(
    "Target Altitude (MSL - above mean sea level)\nThe target flies at this fixed altitude; it is not visible where it "
    "would be below the terrain.");
const QString kTipStd = QStringLiteral(
    "Target Flight Level (FL)\n100 = FL100 = 10,000 ft standard pressure altitude.\nConverted to MSL with the QNH of the "
    "aerodrome nearest to the radar.");

}  // namespace

Json CoverageRequest::to_json() const {
    Json alts = Json::array();
    for (double a : altitudes) alts.push_back(a);
    return Json{{"radar", radar ? *radar : Json()},
                {"altitudes", alts},
                {"referans", referans.toStdString()},
                {"az_start", az_start},
                {"az_end", az_end}};
}

std::vector<double> CoverageDialog::varsayilan_yukseklikler() { return {50, 100, 150, 200, 250, 300}; }
std::vector<double> CoverageDialog::varsayilan_ucus_seviyeleri() { return {50, 100, 150, 200, 250, 300}; }

CoverageDialog::CoverageDialog(QWidget* parent, Json* radar_list, const Json& selected_radars)
    : QDialog(parent), radar_list_(radar_list) {
    setWindowTitle(QStringLiteral("Coverage Analysis"));
    setMinimumWidth(360);
    auto* form = new QFormLayout(this);
    _unit_mode = birim_kipi();

    radar_combo = new QComboBox(this);
    if (selected_radars.is_array() && !selected_radars.empty()) {
        has_multi_selection = true;
        // One wording for any count, one radar included.
        lbl_multi = new QLabel(QStringLiteral("<b>") + QString::number(selected_radars.size()) +
                                   QStringLiteral(" radars selected.</b><br>Analysis will be performed "
                                                  "sequentially for selected radars."),
                               this);
        lbl_multi->setTextFormat(Qt::RichText);
        form->addRow(QStringLiteral("Radar:"), lbl_multi);
        radar_combo->hide();
    } else {
        if (radar_list_ && radar_list_->is_array()) {
            // A radar's name as text, cut to what a picker row holds: a name of
            // any length leaves the dialog its width; the row's tooltip holds more.
            const auto cut = [](const std::string& s, std::size_t n) {
                return values::code_points(s) > n ? q(values::first_code_points(s, n)) + QStringLiteral("…") : q(s);
            };
            for (std::size_t i = 0; i < radar_list_->size(); ++i) {
                const Json& name = values::member((*radar_list_)[i], "name");
                const std::string shown =
                    name.is_null() ? std::string("Radar") : values::visible_controls(values::text_of(name));
                radar_combo->addItem(cut(shown, 64), int(i));
                if (values::code_points(shown) > 64)
                    radar_combo->setItemData(radar_combo->count() - 1, cut(shown, 1000), Qt::ToolTipRole);
            }
        }
        radar_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        radar_combo->setMinimumContentsLength(24);
        form->addRow(QStringLiteral("Radar:"), radar_combo);
    }

    ref_combo = new QComboBox(this);
    ref_combo->addItem(QStringLiteral("AGL — height above ground"), QStringLiteral("AGL"));
    ref_combo->addItem(QStringLiteral("MSL — altitude above mean sea level"), QStringLiteral("MSL"));
    ref_combo->addItem(QStringLiteral("FL — flight level (with QNH)"), QStringLiteral("STD"));
    ref_combo->setToolTip(QStringLiteral(
        "Reference of the target heights:\nAGL: the target follows the terrain at this height (low flight).\n"
        "MSL: the target flies at a fixed altitude; it is not visible where it would be below the terrain.\n"
        "FL: the target flies at a fixed flight level (FL100 = 10,000 ft standard pressure);\n"
        "    converted to MSL with the shared QNH of the aerodrome nearest to the radar.\n"
        "    Without QNH, FL = MSL is assumed and stated in the result."));
    form->addRow(QStringLiteral("Target Reference:"), ref_combo);

    try {
        _agl_varsayilan_m = config::get_default_altitudes();
    } catch (const std::exception& e) {
        log().warning(std::string("Varsayılan kapsama yükseklikleri okunamadı: ") + e.what());
        _agl_varsayilan_m = varsayilan_yukseklikler();
    }
    for (std::size_t i = 0; i < _agl_varsayilan_m.size(); ++i) {
        // Named by its row's label, which the reference changes.
        auto* box = new SayiKutusu(QStringLiteral("Target Height"), {.ondalik = 1}, this);
        auto* label = new QLabel(this);
        target_altitudes.push_back(box);
        _hedef_etiketleri.push_back(label);
        form->addRow(label, box);
    }
    _ref_simdiki.reset();
    _referansi_uygula(QStringLiteral("AGL"), _agl_varsayilan_m);
    connect(ref_combo, &QComboBox::currentIndexChanged, this,
            [this](int) { guard::run("Kapsama referansı değiştirilemedi: ", [&] { _referans_degisti(); }); });

    const number_field::SayiAyari az{
        .en_az = field_limits::AZIMUTH_DEG.min, .en_cok = field_limits::AZIMUTH_DEG.max, .ondalik = 1};
    az_start = new SayiKutusu(QStringLiteral("Azimuth Start (°)"), az, this);
    az_end = new SayiKutusu(QStringLiteral("Azimuth End (°)"), az, this);
    for (SayiKutusu* b : {az_start, az_end}) b->setSuffix(QStringLiteral(" °"));
    az_start->setValue(0.0);
    az_end->setValue(360.0);
    az_start->setToolTip(QStringLiteral("Coverage start azimuth (0°=North)\nUse to analyze only a specific sector.\n"
                                        "0°=North, 90°=East, 180°=South, 270°=West"));
    az_end->setToolTip(
        QStringLiteral("Coverage end azimuth (360°=Full circle)\nSet 360° to analyze full circular coverage."));
    form->addRow(QStringLiteral("Azimuth Start (°):"), az_start);
    form->addRow(QStringLiteral("Azimuth End (°):"), az_end);

    auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(bb, &QDialogButtonBox::accepted, this, &CoverageDialog::accept);
    connect(bb, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(bb);
}

void CoverageDialog::accept() {
    guard::run("Kapsama diyaloğu hatası: ", [&] {
        if (number_field::tamamdan_once_soyle(this)) return;
        QDialog::accept();
    });
}

void CoverageDialog::_referansi_uygula(const QString& ref, const std::vector<double>& degerler_m) {
    const bool imperial = _unit_mode == QLatin1String("imperial");
    const QString* tip = ref == QLatin1String("AGL")   ? &kTipAgl
                         : ref == QLatin1String("MSL") ? &kTipMsl
                         : ref == QLatin1String("STD") ? &kTipStd
                                                       : nullptr;
    if (!tip) throw std::invalid_argument("bilinmeyen yükseklik referansı: " + ref.toStdString());
    _ref_simdiki = ref;
    for (std::size_t k = 0; k < target_altitudes.size(); ++k) {
        SayiKutusu* box = target_altitudes[k];
        const double m = k < degerler_m.size() ? degerler_m[k] : 0.0;
        const QString n = QString::number(k + 1);
        const QSignalBlocker block(box);
        if (ref == QLatin1String("STD")) {
            box->setDecimals(0);
            box->setPrefix(QStringLiteral("FL "));
            box->setSuffix(QString());
            box->setRange(field_limits::FLIGHT_LEVEL.min, field_limits::FLIGHT_LEVEL.max);
            box->setSingleStep(10);
            box->setValue(values::round_half_even(m / FL_FT_M / 100.0, 0));
            box->etiketi_degistir(QStringLiteral("Target Flight Level ") + n + QStringLiteral(" (FL)"));
        } else {
            box->setDecimals(1);
            box->setPrefix(QString());
            box->setSuffix(imperial ? QStringLiteral(" ft") : QStringLiteral(" m"));
            const field_limits::Limit lim = imperial ? field_limits::TARGET_ALTITUDE_FT : field_limits::TARGET_ALTITUDE_M;
            box->setRange(lim.min, lim.max);
            box->setSingleStep(imperial ? 100 : 50);
            box->setValue(imperial ? _m_to_ft(m) : m);
            box->etiketi_degistir(ref == QLatin1String("AGL")
                                      ? QStringLiteral("Target Height ") + n + QStringLiteral(" (AGL)")
                                      : QStringLiteral("Target Altitude ") + n + QStringLiteral(" (MSL)"));
        }
        _hedef_etiketleri[k]->setText(box->etiket() + ':');
        box->setToolTip(*tip);
    }
}

std::vector<double> CoverageDialog::_kutulari_metreye() const {
    const QString ref = _ref_simdiki.value_or(QStringLiteral("AGL"));
    const bool imperial = _unit_mode == QLatin1String("imperial");
    std::vector<double> out;
    out.reserve(target_altitudes.size());
    for (const SayiKutusu* box : target_altitudes) {
        const double v = box->value();
        if (ref == QLatin1String("STD"))
            out.push_back(v * 100.0 * FL_FT_M);
        else
            out.push_back(imperial ? _ft_to_m(v) : v);
    }
    return out;
}

void CoverageDialog::_referans_degisti() {
    QString yeni = ref_combo->currentData().toString();
    if (yeni.isEmpty()) yeni = QStringLiteral("AGL");
    if (_ref_simdiki && *_ref_simdiki == yeni) return;
    std::vector<double> degerler;
    if (yeni == QLatin1String("STD")) {
        std::vector<double> fl;
        try {
            fl = config::get_number_list("KAPSAMA_FL_VARSAYILAN");
        } catch (const std::exception& e) {
            log().warning(std::string("Varsayılan uçuş seviyeleri okunamadı: ") + e.what());
            fl = varsayilan_ucus_seviyeleri();
        }
        for (double f : fl) degerler.push_back(f * 100.0 * FL_FT_M);
    } else if (_ref_simdiki && *_ref_simdiki == QLatin1String("STD")) {
        degerler = _agl_varsayilan_m;
    } else {
        degerler = _kutulari_metreye();
    }
    _referansi_uygula(yeni, degerler);
}

std::optional<CoverageRequest> CoverageDialog::get_data() const {
    CoverageRequest r;
    if (!has_multi_selection) {
        if (radar_combo->currentIndex() < 0 || !radar_list_) return std::nullopt;
        const int i = radar_combo->currentData().toInt();
        if (i < 0 || std::size_t(i) >= radar_list_->size()) return std::nullopt;
        r.radar = &(*radar_list_)[std::size_t(i)];
    }
    std::set<double> alts;
    for (double m : _kutulari_metreye())
        if (m > 0.0) alts.insert(m);
    r.altitudes.assign(alts.begin(), alts.end());
    r.referans = ref_combo->currentData().toString();
    if (r.referans.isEmpty()) r.referans = QStringLiteral("AGL");
    r.az_start = az_start->value();
    r.az_end = az_end->value();
    return r;
}

// ===========================================================================
// Rocket preset table

namespace {

constexpr double kMaxWhole = 4611686018427387904.0;  // 2^62

// The readers of one row's cells; a cell that does not convert gives the default.
struct SatirOkuyucu {
    const std::map<std::string, const xlsx_reader::Cell*>& row;

    const xlsx_reader::Cell* cell(const std::string& k) const {
        auto it = row.find(k);
        return it == row.end() || !it->second || it->second->value.is_null() ? nullptr : it->second;
    }
    double get_float(const std::string& k, double def = 0.0) const {
        const auto* c = cell(k);
        if (!c || c->date) return def;
        const Json& v = c->value;
        if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
        if (v.is_number() || v.is_string()) return values::to_finite(v).value_or(def);
        return def;
    }
    long long get_int(const std::string& k, long long def = 1) const {
        const auto* c = cell(k);
        if (!c || c->date) return def;
        const Json& v = c->value;
        if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
        if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>();
        if (v.is_number_float()) {
            const double d = std::trunc(v.get<double>());
            return std::isfinite(d) && std::fabs(d) < kMaxWhole ? static_cast<long long>(d) : def;
        }
        if (v.is_string()) {
            const std::string t = values::strip(v.get<std::string>());
            std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
            if (i >= t.size() || t.size() - i > 18) return def;
            for (std::size_t j = i; j < t.size(); ++j)
                if (!std::isdigit(static_cast<unsigned char>(t[j]))) return def;
            return std::stoll(t);
        }
        return def;
    }
    bool get_bool(const std::string& k, bool def = false) const {
        const auto* c = cell(k);
        if (!c) return def;
        // Written as text and lower-cased; blanks are not removed.
        const std::string t = values::text_of(c->value);
        const std::string l = QString::fromStdString(t).toLower().toStdString();
        return l == "true" || l == "1" || l == "yes" || l == "t";
    }
};

std::string hucre_metni(const xlsx_reader::Cell& c) {
    if (c.date) return c.date->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    return values::text_of(c.value);
}

}  // namespace

Json rocket_presets_from_xlsx(const QByteArray& bytes) {
    const auto wb = xlsx_reader::Workbook::from_bytes(bytes);
    if (wb.sheet_count() == 0) throw xlsx_reader::XlsxError("no worksheet");
    const xlsx_reader::Sheet sheet = wb.sheet(wb.active_sheet());
    Json out = Json::object();
    if (sheet.rows.empty()) return out;

    // Column -> lower-cased header, for header cells holding a value.
    std::vector<std::pair<std::size_t, std::string>> headers;
    for (std::size_t c = 0; c < sheet.rows[0].size(); ++c) {
        const xlsx_reader::Cell& h = sheet.rows[0][c];
        if (!values::truthy(h.value)) continue;
        headers.emplace_back(c, QString::fromStdString(values::strip(hucre_metni(h))).toLower().toStdString());
    }
    const xlsx_reader::Cell empty;
    for (std::size_t r = 1; r < sheet.rows.size(); ++r) {
        const auto& cells = sheet.rows[r];
        std::map<std::string, const xlsx_reader::Cell*> row;
        bool has_data = false;
        for (const auto& [col, name] : headers) {
            const xlsx_reader::Cell* c = col < cells.size() ? &cells[col] : &empty;
            // The right-hand column of a repeated header wins.
            row[name] = c;
        }
        for (const auto& [name, c] : row)
            if (!c->value.is_null() && !values::strip(hucre_metni(*c)).empty()) has_data = true;
        if (!has_data) continue;

        std::string name = "Unknown Missile";
        if (auto it = row.find("name"); it != row.end()) {
            name = it->second->value.is_null() ? std::string() : values::strip(hucre_metni(*it->second));
            if (name.empty()) {
                log().warning("rocket.xlsx: " + std::to_string(r + 1) + ". satırın adı boş, satır atlandı");
                continue;
            }
        }
        const SatirOkuyucu oku{row};
        // A name met again takes the new values in its first place.
        out[name] = Json{{"vel", oku.get_float("vel", 0.0)},
                         {"mass", oku.get_float("mass", 1000.0)},
                         {"drag", oku.get_float("drag", 0.3)},
                         {"area", oku.get_float("area", 0.5)},
                         {"thrust", oku.get_float("thrust", 0.0)},
                         {"isp", oku.get_float("isp", 200.0)},
                         {"burn_time", oku.get_float("burn_time", 0.0)},
                         {"stages", oku.get_int("stages", 1)},
                         {"quasi", oku.get_bool("quasi", false)},
                         {"range_km", oku.get_float("range_km", 0.0)}};
    }
    return out;
}

// ===========================================================================
// Ballistic launch point

Json BallisticDialog::_load_presets() {
    const auto buf = replica_client::parametre_dosyasi_oku("rocket.xlsx");
    if (!buf) return Json::object();
    try {
        return rocket_presets_from_xlsx(buf->data());
    } catch (...) {
        log().warning("rocket.xlsx okunamadı: " + guard::current_what());
        return Json::object();
    }
}

int BallisticDialog::_yukseklik(int available, int wanted) { return std::max(300, std::min(available - 80, wanted)); }

BallisticDialog::BallisticDialog(QWidget* parent, const Json& params, const Json& rcs_models) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Comprehensive Ballistic Simulation"));
    const int width = 408 + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    presets = _load_presets();

    content = new QWidget;
    auto* form = new QFormLayout(content);
    name_edit = new QLineEdit(content);
    name_edit->setPlaceholderText(QStringLiteral("e.g. Launch Point 1 (auto if empty)"));
    form->addRow(QStringLiteral("Point Name:"), name_edit);
    cmb_preset = new QComboBox(content);
    // The types are the server table's words: each shown as text, and one the
    // rule refuses as a launch point's missile_model is not offered at all.
    QStringList refused;
    for (auto it = presets.begin(); it != presets.end(); ++it) {
        const QString key = q(it.key());
        if (auto why = ad_sorunu("Missile type “" + values::shown(it.key()) + "”", key, name_rule::Kind::record)) {
            log().warning("rocket.xlsx: füze tipi listeye alınmadı: " + values::visible_controls(it.key()));
            refused << *why;
            continue;
        }
        cmb_preset->addItem(values::shown(it.key()), key);
    }
    connect(cmb_preset, &QComboBox::currentIndexChanged, this,
            [this](int i) { guard::run("Füze tipi uygulanamadı: ", [&] { _on_preset_changed(i); }); });
    form->addRow(QStringLiteral("Missile Type:"), cmb_preset);
    if (!refused.isEmpty()) {
        lbl_refused_types = new QLabel(QStringLiteral("Not offered from the missile table:\n• ") + refused.join("\n• "), content);
        lbl_refused_types->setObjectName(QStringLiteral("refusedMissileTypes"));
        lbl_refused_types->setTextFormat(Qt::PlainText);
        lbl_refused_types->setWordWrap(true);
        lbl_refused_types->setStyleSheet(QStringLiteral("color: #e67e22;"));
        form->addRow(lbl_refused_types);
    }
    if (presets.empty()) {
        lbl_sunucu_yok = sunucu_yok_etiketi(content);
        form->addRow(lbl_sunucu_yok);
    }

    auto* launch = new QGroupBox(QStringLiteral("Launch Conditions"), content);
    auto* f1 = new QFormLayout(launch);
    lat_edit = new SayiKutusu(QStringLiteral("Latitude (°)"),
                              {.deger = QStringLiteral("39.0"), .en_az = -90, .en_cok = 90, .ondalik = 6, .adim = 0.001},
                              launch);
    lon_edit = new SayiKutusu(QStringLiteral("Longitude (°)"),
                              {.deger = QStringLiteral("35.0"), .en_az = -180, .en_cok = 180, .ondalik = 6, .adim = 0.001},
                              launch);
    alt_edit = new SayiKutusu(QStringLiteral("Altitude (MSL m)"),
                              {.deger = QStringLiteral("0.0"), .en_az = -1000, .en_cok = 100000, .ondalik = 1, .adim = 10},
                              launch);
    az_edit = new SayiKutusu(QStringLiteral("Firing Azimuth (°)"),
                             {.deger = QStringLiteral("90.0"), .en_az = -360, .en_cok = 360, .ondalik = 1, .adim = 1},
                             launch);
    el_edit = new SayiKutusu(QStringLiteral("Launch Elevation (°)"),
                             {.deger = QStringLiteral("45.0"), .en_az = -90, .en_cok = 90, .ondalik = 1, .adim = 1},
                             launch);
    f1->addRow(QStringLiteral("Latitude (°):"), lat_edit);
    f1->addRow(QStringLiteral("Longitude (°):"), lon_edit);
    f1->addRow(QStringLiteral("Altitude (MSL m):"), alt_edit);
    f1->addRow(QStringLiteral("Firing Azimuth (°):"), az_edit);
    f1->addRow(QStringLiteral("Launch Elevation (°):"), el_edit);
    coord_clipboard::konum_yapistirma_bagla(lat_edit, lon_edit, alt_edit);
    form->addRow(launch);

    auto* target = new QGroupBox(QStringLiteral("Targeting (Automatic Calculation)"), content);
    auto* f2 = new QFormLayout(target);
    target_lat_edit = new SayiKutusu(QStringLiteral("Target Latitude (°)"),
                                     {.en_az = -90, .en_cok = 90, .ondalik = 6, .adim = 0.001, .bos_olabilir = true,
                                      .bos_baslangic = [this] { return lat_edit->value(); }},
                                     target);
    target_lon_edit = new SayiKutusu(QStringLiteral("Target Longitude (°)"),
                                     {.en_az = -180, .en_cok = 180, .ondalik = 6, .adim = 0.001, .bos_olabilir = true,
                                      .bos_baslangic = [this] { return lon_edit->value(); }},
                                     target);
    f2->addRow(QStringLiteral("Target Latitude (°):"), target_lat_edit);
    f2->addRow(QStringLiteral("Target Longitude (°):"), target_lon_edit);
    coord_clipboard::konum_yapistirma_bagla(target_lat_edit, target_lon_edit);
    form->addRow(target);

    // The six missile and propulsion boxes: empty until a preset or the user fills them.
    auto _bos_param = [](QWidget* owner, const char* label, double en_cok, int ondalik, double adim) {
        auto* b = new SayiKutusu(QString::fromUtf8(label),
                                 {.en_az = 0, .en_cok = en_cok, .ondalik = ondalik, .adim = adim, .bos_olabilir = true}, owner);
        b->setPlaceholderText(QStringLiteral("Enter"));
        return b;
    };
    auto* missile = new QGroupBox(QStringLiteral("Missile Parameters"), content);
    auto* f3 = new QFormLayout(missile);
    mass_edit = _bos_param(missile, "Total Mass (kg)", 10000000, 1, 100);
    drag_edit = _bos_param(missile, "Drag Coeff (Cd)", 10, 3, 0.01);
    area_edit = _bos_param(missile, "Cross-section Area (m²)", 1000, 3, 0.01);
    rcs_combo = new QComboBox(missile);
    rcs_combo->addItem(QStringLiteral("Undefined"));
    if (rcs_models.is_object()) {
        for (auto it = rcs_models.begin(); it != rcs_models.end(); ++it)
            rcs_combo->addItem(values::shown(values::name_or_key(it.value(), it.key())), q(it.key()));
    }
    chk_quasi = new QCheckBox(QStringLiteral("Quasi-Ballistic Mode"), missile);
    chk_dynamic_drag = new QCheckBox(QStringLiteral("Dynamic Drag (Mach Effect)"), missile);
    chk_dynamic_drag->setChecked(true);
    f3->addRow(QStringLiteral("Total Mass (kg):"), mass_edit);
    f3->addRow(QStringLiteral("Drag Coeff (Cd):"), drag_edit);
    f3->addRow(QStringLiteral("Cross-section Area (m²):"), area_edit);
    f3->addRow(QStringLiteral("RCS Model (Visual):"), rcs_combo);
    f3->addRow(QString(), chk_quasi);
    f3->addRow(QString(), chk_dynamic_drag);
    form->addRow(missile);

    auto* propulsion = new QGroupBox(QStringLiteral("Propulsion System (Boost Phase)"), content);
    auto* f4 = new QFormLayout(propulsion);
    // The long check box goes under its empty label rather than past the fixed width.
    f4->setRowWrapPolicy(QFormLayout::WrapLongRows);
    thrust_edit = _bos_param(propulsion, "Thrust Force (N)", 1000000000, 1, 1000);
    isp_edit = _bos_param(propulsion, "Specific Impulse (s)", 10000, 1, 1);
    burntime_edit = _bos_param(propulsion, "Burn Time (s)", 10000, 1, 1);
    chk_altitude_thrust = new QCheckBox(QStringLiteral("Atmospheric Thrust Increase (SL -> Vac)"), propulsion);
    f4->addRow(QStringLiteral("Thrust Force (N):"), thrust_edit);
    f4->addRow(QStringLiteral("Specific Impulse (s):"), isp_edit);
    f4->addRow(QStringLiteral("Burn Time (s):"), burntime_edit);
    f4->addRow(QString(), chk_altitude_thrust);
    form->addRow(propulsion);

    step_edit = new SayiKutusu(QStringLiteral("Simulation Step (s)"),
                               {.deger = QStringLiteral("0.05"), .en_az = 0.001, .en_cok = 10, .ondalik = 3, .adim = 0.01},
                               content);
    max_range_edit = new SayiKutusu(QStringLiteral("Target Range (km)"),
                                    {.deger = QStringLiteral("0.0"), .en_az = 0, .en_cok = 100000, .ondalik = 1, .adim = 10},
                                    content);
    form->addRow(QStringLiteral("Simulation Step (s):"), step_edit);
    form->addRow(QStringLiteral("Target Range (km):"), max_range_edit);

    if (params.is_object() && !params.empty()) {
        const std::string key = values::text_of(values::member(params, "rcs_model"));
        if (!key.empty()) {
            const int i = rcs_combo->findData(q(key));
            if (i >= 0) rcs_combo->setCurrentIndex(i);
        }
    } else if (rcs_combo->count() > 1) {
        // A new launch point starts on a usable model: the first, the one the
        // ballistic detection takes for a point without one.
        rcs_combo->setCurrentIndex(1);
    }

    name_edit->setToolTip(QStringLiteral(
        "Launch point name\nName displayed in list, on map and in reports\nAutomatically assigned if left blank"));
    lat_edit->setToolTip(QStringLiteral("Launch point latitude (°)"));
    lon_edit->setToolTip(QStringLiteral("Launch point longitude (°)"));
    alt_edit->setToolTip(QStringLiteral("Launch altitude (m MSL)\nMeasured from mean sea level"));
    az_edit->setToolTip(QStringLiteral("Firing azimuth (°)\n0°=North, 90°=East, 180°=South, 270°=West"));
    el_edit->setToolTip(QStringLiteral(
        "Launch angle (°)\nAngle with horizontal. Typical: 45°-85°\nHigher angle = higher apogee, shorter range"));
    target_lat_edit->setToolTip(
        QStringLiteral("Target latitude (optional)\nIf filled, launch angle is calculated automatically"));
    target_lon_edit->setToolTip(
        QStringLiteral("Target longitude (optional)\nIf filled, launch angle is calculated automatically"));
    mass_edit->setToolTip(QStringLiteral("Total mass (kg)\nInitial mass including fuel"));
    drag_edit->setToolTip(
        QStringLiteral("Drag coefficient (Cd)\nAerodynamic drag. Typical: 0.2-0.6\nLower = less drag, longer range"));
    area_edit->setToolTip(
        QStringLiteral("Cross-section area (m²)\nNormal cross section of missile\nSmaller area = less drag"));
    thrust_edit->setToolTip(
        QStringLiteral("Thrust force (N)\nForce generated by motor\nHigher thrust = faster acceleration"));
    isp_edit->setToolTip(QStringLiteral("Specific Impulse (s)\nFuel efficiency indicator\nHigher Isp = more efficient motor"));
    burntime_edit->setToolTip(
        QStringLiteral("Burn time (s)\nMotor operation time\nLonger duration = more velocity gained"));
    step_edit->setToolTip(QStringLiteral("Simulation step (s)\n↓ Smaller = More precise, slower\n↑ Larger = Faster, less "
                                         "precise\nRecommended: 0.01-0.1 s"));
    max_range_edit->setToolTip(
        QStringLiteral("Target Range (km)\n0 = Unlimited (until impact)\nIf value entered, stops when reached"));
    chk_quasi->setToolTip(
        QStringLiteral("Quasi-Ballistic Mode\nFor missiles maneuvering in atmosphere\nGlide phase is simulated"));
    chk_dynamic_drag->setToolTip(QStringLiteral(
        "If checked: Cd increases as approaching speed of sound (Wave Drag).\nIf unchecked: Constant Cd is used."));
    chk_altitude_thrust->setToolTip(QStringLiteral(
        "Check if entered Thrust/Isp values are Sea Level (SL).\nEngine efficiency will increase with altitude (~15-20%).\n"
        "Do not check if vacuum values were entered."));
    rcs_combo->setToolTip(
        QStringLiteral("RCS Model\nRequired for radar detection analysis\nDetermines missile radar cross section"));

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &BallisticDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The buttons stay in view while the form scrolls.
    scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(scroll);
    lay->addWidget(buttons);

    const QScreen* screen = QGuiApplication::primaryScreen();
    const int available = screen ? screen->availableGeometry().height() : 900;
    const int wanted = content->sizeHint().height() + buttons->sizeHint().height() + 40;
    setFixedWidth(width);
    resize(width, _yukseklik(available, wanted));

    if (params.is_object() && !params.empty()) {
        {
            // Inserting ahead of the current preset moves the selection too: no
            // preset may be applied over the record's own values.
            const QSignalBlocker block(cmb_preset);
            if (!presets.contains(CURRENT_VALUES.toStdString())) cmb_preset->insertItem(0, CURRENT_VALUES);
            cmb_preset->setCurrentIndex(cmb_preset->findText(CURRENT_VALUES));
        }
        load_from_params(params);
        if (params.contains("missile_model")) kayit_modeli_ = params["missile_model"];
    } else {
        _on_preset_changed(0);
    }
}

QString BallisticDialog::_type_key(int index) const {
    const QVariant key = cmb_preset->itemData(index);
    // "Current Values" stands for no entry of the table.
    return key.isValid() ? key.toString() : cmb_preset->itemText(index);
}

Json BallisticDialog::_chosen_model() const {
    // "Current Values" stands for the record's own figures: keep its own type.
    if (cmb_preset->currentText() == CURRENT_VALUES && kayit_modeli_) return *kayit_modeli_;
    return Json(_type_key(cmb_preset->currentIndex()).toStdString());
}

void BallisticDialog::_on_preset_changed(int /*idx*/) {
    const std::string name = _type_key(cmb_preset->currentIndex()).toStdString();
    if (name.empty() || !presets.contains(name)) return;
    const Json& p = presets[name];
    const std::pair<SayiKutusu*, const char*> boxes[] = {{mass_edit, "mass"},     {drag_edit, "drag"},
                                                         {area_edit, "area"},     {thrust_edit, "thrust"},
                                                         {isp_edit, "isp"},       {burntime_edit, "burn_time"}};
    for (const auto& [box, key] : boxes)
        if (auto t = sayi_metni(values::member(p, key))) box->setText(*t);
    if (values::to_finite(values::member(p, "range_km")).value_or(0.0) > 0.0)
        max_range_edit->setText(*sayi_metni(p["range_km"]));
    chk_quasi->setChecked(values::truthy(values::member(p, "quasi")));
    chk_dynamic_drag->setChecked(true);
    // A preset chosen: the record's own missile type no longer describes the fields.
    kayit_modeli_.reset();
}

void BallisticDialog::load_from_params(const Json& p) {
    if (!p.is_object()) return;
    const Json& name = values::member(p, "name");
    if (!values::text_of(name).empty()) name_edit->setText(values::shown(values::text_of(name)));
    const struct {
        SayiKutusu* box;
        const char* key;
        const char* fallback;
    } boxes[] = {{lat_edit, "lat", "39.0"},           {lon_edit, "lon", "35.0"},
                 {alt_edit, "alt", "0.0"},            {az_edit, "azimuth_deg", "90.0"},
                 {el_edit, "elevation_deg", "45.0"},  {mass_edit, "mass_kg", ""},
                 {drag_edit, "drag_coeff", ""},       {area_edit, "cross_area_m2", ""},
                 {thrust_edit, "thrust_n", ""},       {isp_edit, "isp_s", ""},
                 {burntime_edit, "burn_time_s", ""},  {step_edit, "step_time_s", "0.05"},
                 {max_range_edit, "max_range_km", "0.0"}};
    // As stored: what a box cannot take as it is, it says when the dialog opens.
    // A box left as it opened gives the stored value back, or leaves the key absent.
    auto kept = [this, &p](const SayiKutusu* box, const char* key) {
        const Json& v = values::member(p, key);
        if (box->tutuyor() || box->okunamiyor() || (p.contains(key) && !v.is_number()))
            _kept.drop(key);
        else
            _kept.keep(key, box->text(), v.is_number() ? std::optional<Json>(v) : std::nullopt);
    };
    for (const auto& b : boxes) {
        b.box->verileni_al(values::member(p, b.key), QString::fromLatin1(b.fallback));
        kept(b.box, b.key);
    }
    chk_quasi->setChecked(p.contains("is_quasi") ? values::truthy(p["is_quasi"]) : false);
    chk_dynamic_drag->setChecked(p.contains("use_dynamic_drag") ? values::truthy(p["use_dynamic_drag"]) : true);
    chk_altitude_thrust->setChecked(p.contains("use_altitude_thrust") ? values::truthy(p["use_altitude_thrust"]) : false);
    for (const auto& [box, key] : {std::pair{target_lat_edit, "target_lat"}, std::pair{target_lon_edit, "target_lon"}}) {
        if (p.contains(key)) box->verileni_al(p[key]);
        kept(box, key);
    }
    const std::string rcs = values::text_of(values::member(p, "rcs_model"));
    if (!rcs.empty()) {
        const int i = rcs_combo->findData(q(rcs));
        if (i >= 0) rcs_combo->setCurrentIndex(i);
    }
    for (const char* key : {"is_quasi", "use_dynamic_drag", "use_altitude_thrust", "rcs_model"})
        _kept.keep(key, _shown(key), p.contains(key) ? std::optional<Json>(p[key]) : std::nullopt);
}

QString BallisticDialog::_shown(const std::string& key) const {
    if (key == "is_quasi") return chk_quasi->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    if (key == "use_dynamic_drag") return chk_dynamic_drag->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    if (key == "use_altitude_thrust") return chk_altitude_thrust->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    if (key == "rcs_model") return QString::number(rcs_combo->currentIndex());
    const std::pair<const char*, const SayiKutusu*> boxes[] = {
        {"lat", lat_edit},           {"lon", lon_edit},           {"alt", alt_edit},
        {"azimuth_deg", az_edit},    {"elevation_deg", el_edit},  {"mass_kg", mass_edit},
        {"drag_coeff", drag_edit},   {"cross_area_m2", area_edit}, {"thrust_n", thrust_edit},
        {"isp_s", isp_edit},         {"burn_time_s", burntime_edit}, {"step_time_s", step_edit},
        {"max_range_km", max_range_edit}, {"target_lat", target_lat_edit}, {"target_lon", target_lon_edit}};
    for (const auto& [k, box] : boxes)
        if (key == k) return box->text();
    return QString();
}

void BallisticDialog::accept() {
    guard::run("Balistik diyalog hatası: ", [&] {
        if (number_field::tamamdan_once_soyle(this)) return;
        if (!ad_kabul(this, name_edit, QStringLiteral("Point Name"))) return;
        // A type stored before the rule, kept under "Current Values", would keep the point off the server.
        if (const Json model = _chosen_model(); model.is_string())
            if (auto why = ad_sorunu(QStringLiteral("The missile type “") + values::shown(model.get<std::string>()) + "”",
                                     q(model.get<std::string>()), name_rule::Kind::record)) {
                QMessageBox box(QMessageBox::Warning, QStringLiteral("Missile Type"),
                                *why + QStringLiteral("\n\nChoose a missile type from the list."), QMessageBox::Ok, this);
                box.setTextFormat(Qt::PlainText);
                box.exec();
                return;
            }
        QStringList missing;
        const std::pair<const SayiKutusu*, const char*> boxes[] = {
            {mass_edit, "Total Mass"},       {drag_edit, "Drag Coeff"},    {area_edit, "Cross-section Area"},
            {thrust_edit, "Thrust Force"},   {isp_edit, "Specific Impulse"}, {burntime_edit, "Burn Time"}};
        for (const auto& [box, label] : boxes)
            if (box->text().trimmed().isEmpty()) missing << QString::fromLatin1(label);
        if (!missing.isEmpty()) {
            QMessageBox::warning(this, QStringLiteral("Missing Parameter"),
                                 QStringLiteral("Missile parameters not entered:\n• ") + missing.join(QStringLiteral("\n• ")) +
                                     QStringLiteral("\n\nSelect a missile type or enter values manually."));
            return;
        }
        const QVariant rcs = rcs_combo->currentData();
        // A stored model this window does not list stays the point's own while the choice is left alone.
        const bool own_model = _kept.untouched("rcs_model", _shown("rcs_model")) &&
                               values::truthy(_kept.stored("rcs_model").value_or(Json()));
        if ((!rcs.isValid() || rcs.toString().isEmpty()) && !own_model) {
            QMessageBox::warning(this, QStringLiteral("Missing Selection"),
                                 QStringLiteral("Please select an RCS Model!\nSelecting an RCS model is required for "
                                                "analysis and visualization."));
            return;
        }
        QDialog::accept();
    });
}

std::optional<Json> BallisticDialog::get_data() const {
    try {
        Json r = Json::object();
        r["name"] = values::strip(name_edit->text().toStdString());
        r["lat"] = kutu_sayisi(lat_edit, "lat");
        r["lon"] = kutu_sayisi(lon_edit, "lon");
        r["alt"] = kutu_sayisi(alt_edit, "alt");
        r["azimuth_deg"] = kutu_sayisi(az_edit, "azimuth_deg");
        r["elevation_deg"] = kutu_sayisi(el_edit, "elevation_deg");
        r["mass_kg"] = kutu_sayisi(mass_edit, "mass_kg");
        r["drag_coeff"] = kutu_sayisi(drag_edit, "drag_coeff");
        r["cross_area_m2"] = kutu_sayisi(area_edit, "cross_area_m2");
        r["thrust_n"] = kutu_sayisi(thrust_edit, "thrust_n");
        r["isp_s"] = kutu_sayisi(isp_edit, "isp_s");
        r["burn_time_s"] = kutu_sayisi(burntime_edit, "burn_time_s");
        r["step_time_s"] = kutu_sayisi(step_edit, "step_time_s");
        r["max_range_km"] = kutu_sayisi(max_range_edit, "max_range_km");
        r["is_quasi"] = chk_quasi->isChecked();
        r["use_dynamic_drag"] = chk_dynamic_drag->isChecked();
        r["use_altitude_thrust"] = chk_altitude_thrust->isChecked();
        r["missile_model"] = _chosen_model();
        const QVariant rcs = rcs_combo->currentData();
        r["rcs_model"] = rcs.isValid() && !rcs.toString().isEmpty() ? Json(rcs.toString().toStdString()) : Json();
        try {
            const double tlat = kutu_sayisi(target_lat_edit, "target_lat");
            const double tlon = kutu_sayisi(target_lon_edit, "target_lon");
            r["target_lat"] = tlat;
            r["target_lon"] = tlon;
        } catch (const std::invalid_argument&) {
            // One target box or none: no target.
        }
        // "Current Values" over a record's own untouched figures, when it names no missile type: none.
        bool figures_as_stored = true;
        for (const char* key : {"mass_kg", "drag_coeff", "cross_area_m2", "thrust_n", "isp_s", "burn_time_s"})
            figures_as_stored = figures_as_stored && _kept.untouched(key, _shown(key));
        if (cmb_preset->currentText() == CURRENT_VALUES && !kayit_modeli_ && figures_as_stored) r.erase("missile_model");
        // What nobody changed goes back as stored, or stays absent.
        for (const char* key : {"lat", "lon", "alt", "azimuth_deg", "elevation_deg", "mass_kg", "drag_coeff",
                                "cross_area_m2", "thrust_n", "isp_s", "burn_time_s", "step_time_s", "max_range_km",
                                "is_quasi", "use_dynamic_drag", "use_altitude_thrust", "rcs_model"})
            _kept.give_back(r, key, _shown(key));
        // A target is both boxes or none: only a whole one goes back as stored.
        if (r.contains("target_lat") && _kept.untouched("target_lat", _shown("target_lat")) &&
            _kept.untouched("target_lon", _shown("target_lon"))) {
            _kept.give_back(r, "target_lat", _shown("target_lat"));
            _kept.give_back(r, "target_lon", _shown("target_lon"));
        }
        return r;
    } catch (const std::exception& e) {
        log().warning(std::string("Balistik diyalog veri okuma hatası: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace editor_dialogs
