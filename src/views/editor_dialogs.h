#pragma once
// The editors of flight points, routes, coverage requests and ballistic launch
// points, with the feet conversions they share and the rocket preset table.
// Each dialog takes an optional record and returns a plain one in metres and
// kilometres; nothing is kept after it closes.

#include "utils/field_limits.h"
#include "utils/json_text.h"
#include "utils/name_rule.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QWidget;

namespace number_field {
class SayiKutusu;
}

namespace editor_dialogs {

using number_field::SayiKutusu;

// Feet per metre of the editors (the display rounding depends on this factor).
inline constexpr double FT_PER_M_EDITOR = 3.280839895;
inline double _m_to_ft(double m) { return m * FT_PER_M_EDITOR; }
inline double _ft_to_m(double ft) { return ft / FT_PER_M_EDITOR; }
// Metres per foot of flight levels.
inline constexpr double FL_FT_M = 0.3048;

// The application's "unit_mode": "imperial", or "metric" when unset or empty.
QString birim_kipi();
// The text a number box starts from for a record's value: a finite number's
// text form, or a text that reads as one; none for anything else.
std::optional<QString> sayi_metni(const Json& value);
// The finite number a number box holds; none when it is empty or holds none.
std::optional<double> kutu_degeri(const SayiKutusu* box);
// A record's finite number under `key`, else the fallback; a value that is no
// number is logged with the key (`kim` names the record kind in the log).
double kayit_sayisi(const Json& rec, const char* key, double fallback, const char* kim);
// The note of an editor whose preset table could not be had.
QLabel* sunucu_yok_etiketi(QWidget* parent);

// A field of an editor's record as its messages name it: the record's key, the
// label the user sees (with its unit), and the conversion from the record's
// unit to the shown one (none: the same) by which its bound is written.
struct KayitAlani {
    std::string key;
    QString label;
    double (*shown)(double) = nullptr;
};
// The field whose value is wrong and what to tell the user.
struct KayitSorunu {
    std::string key;
    QString message;
};
// The first fault of an editor's record `rec` for the project list `liste`
// ("radars", "defense_systems"): the data packages' rules on its values, the
// bounds of field_limits among them, told with the labels of `alanlar`. None:
// the record may be published.
std::optional<KayitSorunu> kayit_sorunu(std::string_view liste, const Json& rec, const std::vector<KayitAlani>& alanlar);
// What to tell the user of a name the name rule refuses (the field named by
// `label`), or none: every dialog that takes a name asks this.
std::optional<QString> ad_sorunu(const QString& label, const QString& name, name_rule::Kind kind);

// What an editor's boxes showed when it opened on a stored record, and the
// stored value behind each (none: the record lacked the key). A box still
// showing that text gives the stored value back, or leaves the key absent: an
// edit changes only what the user changed, never by a default, a unit's
// conversion or a box's rounding. Every editor of a stored record keeps its
// boxes here, and its caller lays the result over the stored record
// (record_edit::over), so a key the editor does not show stays too.
class KeptFields {
public:
    void keep(const std::string& key, const QString& shown, std::optional<Json> stored);
    // The box stands for another value now (a preset, a bound): what it shows is read.
    void drop(const std::string& key);
    bool untouched(const std::string& key, const QString& now) const;
    // The stored value behind an untouched key; none when the record lacked it.
    std::optional<Json> stored(const std::string& key) const;
    // An untouched key's stored value into `rec`, or the key out of it: true.
    // False when the box was changed (the caller reads the box).
    bool give_back(Json& rec, const std::string& key, const QString& now) const;

private:
    struct Kept {
        QString text;
        std::optional<Json> stored;
    };
    std::map<std::string, Kept> kept_;
};

// -- flight point --------------------------------------------------------------

class FlightPointDialog : public QDialog {
    Q_OBJECT
public:
    explicit FlightPointDialog(const Json& point = Json(), QWidget* parent = nullptr);

    // name, lat, lon, alt (metres above ground); none when a box holds no number.
    std::optional<Json> get_data() const;
    // Says a typed value held at a bound and refuses a name the name rule
    // refuses, the dialog left open.
    void accept() override;

    QString _unit_mode;
    QLineEdit* name_edit = nullptr;
    SayiKutusu* lat_edit = nullptr;
    SayiKutusu* lon_edit = nullptr;
    SayiKutusu* alt_edit = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

private:
    KeptFields _kept;
};

// -- route ---------------------------------------------------------------------

class RouteEditDialog : public QDialog {
    Q_OBJECT
public:
    using DiagramCallback = std::function<void(const std::string& key)>;

    explicit RouteEditDialog(QWidget* parent = nullptr, const QString& current_name = QString(),
                             const std::optional<std::string>& current_rcs_key = std::nullopt,
                             const Json& rcs_models = Json(), DiagramCallback on_show_diagram = {});

    // name and rcs_model (the model key, or null while "Select..." is chosen);
    // a model choice left as it opened gives the key it was given, or no
    // rcs_model at all (the route keeps what it holds).
    Json get_data() const;
    // Refuses a name longer than a record's name may be, the dialog left open.
    void accept() override;
    void _handle_show_diagram();

    QLineEdit* name_edit = nullptr;
    QComboBox* cmb_rcs = nullptr;
    DiagramCallback on_show_diagram;

private:
    KeptFields _kept;
};

// -- coverage request ----------------------------------------------------------

struct CoverageRequest {
    // The very record of the radar list the dialog was given; null in multi-selection.
    Json* radar = nullptr;
    std::vector<double> altitudes;  // metres, > 0, unique, ascending
    QString referans;               // "AGL", "MSL" or "STD"
    double az_start = 0.0;
    double az_end = 360.0;
    // The record as a map (the radar copied).
    Json to_json() const;
};

class CoverageDialog : public QDialog {
    Q_OBJECT
public:
    // `radar_list`: a list of radar records that must outlive the result.
    explicit CoverageDialog(QWidget* parent = nullptr, Json* radar_list = nullptr,
                            const Json& selected_radars = Json());

    // None when no radar is chosen outside multi-selection.
    std::optional<CoverageRequest> get_data() const;
    // Says a typed value held at a bound, the dialog left open.
    void accept() override;
    std::vector<double> _kutulari_metreye() const;
    void _referansi_uygula(const QString& ref, const std::vector<double>& degerler_m);
    void _referans_degisti();

    // The call sites' defaults when the settings give none.
    static std::vector<double> varsayilan_yukseklikler();
    static std::vector<double> varsayilan_ucus_seviyeleri();

    QComboBox* radar_combo = nullptr;
    bool has_multi_selection = false;
    QComboBox* ref_combo = nullptr;
    std::vector<SayiKutusu*> target_altitudes;
    std::vector<QLabel*> _hedef_etiketleri;
    std::vector<double> _agl_varsayilan_m;
    std::optional<QString> _ref_simdiki;
    QString _unit_mode;
    SayiKutusu* az_start = nullptr;
    SayiKutusu* az_end = nullptr;
    QLabel* lbl_multi = nullptr;

private:
    Json* radar_list_ = nullptr;
};

// -- ballistic launch point ----------------------------------------------------

// The rows of a rocket.xlsx workbook (its active sheet): name -> preset with
// vel, mass, drag, area, thrust, isp, burn_time, stages, quasi, range_km.
// Cells that do not convert take their column's default; a row without a name
// is skipped with a warning. Throws when the workbook cannot be read.
Json rocket_presets_from_xlsx(const QByteArray& bytes);

class BallisticDialog : public QDialog {
    Q_OBJECT
public:
    inline static const QString CURRENT_VALUES = QStringLiteral("Current Values");

    explicit BallisticDialog(QWidget* parent = nullptr, const Json& params = Json(), const Json& rcs_models = Json());

    // The launch point, or none (logged) when a value cannot be read.
    std::optional<Json> get_data() const;
    void load_from_params(const Json& p);
    // The presets of rocket.xlsx from the data server; empty without it.
    static Json _load_presets();
    // The dialog's height: max(300, min(available - 80, wanted)).
    static int _yukseklik(int available, int wanted);

    Json presets = Json::object();
    QLineEdit* name_edit = nullptr;
    QComboBox* cmb_preset = nullptr;
    QLabel* lbl_sunucu_yok = nullptr;  // only without presets
    // Only when the table holds types the rule refuses: which, and why they are not offered.
    QLabel* lbl_refused_types = nullptr;
    SayiKutusu* lat_edit = nullptr;
    SayiKutusu* lon_edit = nullptr;
    SayiKutusu* alt_edit = nullptr;
    SayiKutusu* az_edit = nullptr;
    SayiKutusu* el_edit = nullptr;
    SayiKutusu* target_lat_edit = nullptr;
    SayiKutusu* target_lon_edit = nullptr;
    SayiKutusu* mass_edit = nullptr;
    SayiKutusu* drag_edit = nullptr;
    SayiKutusu* area_edit = nullptr;
    QComboBox* rcs_combo = nullptr;
    QCheckBox* chk_quasi = nullptr;
    QCheckBox* chk_dynamic_drag = nullptr;
    SayiKutusu* thrust_edit = nullptr;
    SayiKutusu* isp_edit = nullptr;
    SayiKutusu* burntime_edit = nullptr;
    QCheckBox* chk_altitude_thrust = nullptr;
    SayiKutusu* step_edit = nullptr;
    SayiKutusu* max_range_edit = nullptr;
    QWidget* content = nullptr;
    QScrollArea* scroll = nullptr;
    QDialogButtonBox* buttons = nullptr;

public slots:
    // Checks the missile parameters and the RCS model; stays open on a miss.
    void accept() override;
    void _on_preset_changed(int idx);

private:
    // The missile type of an entry of the list: the table's key it stands for.
    QString _type_key(int index) const;
    // The missile type the record gets: the chosen one, or the record's own under "Current Values".
    Json _chosen_model() const;
    // The record's own missile type, kept while "Current Values" stands.
    std::optional<Json> kayit_modeli_;
    // The stored launch point's boxes, check boxes and RCS choice as they opened.
    KeptFields _kept;
    // What `key`'s widget shows now, as `_kept` compares it.
    QString _shown(const std::string& key) const;
};

}  // namespace editor_dialogs
