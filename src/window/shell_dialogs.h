#pragma once
// The window's own dialogs: the map-server check at start-up (one probe, the
// Retry/Exit box, and the loop of probes and choices), the radar editor with
// its preset table, the RCS polar plot and the About box.

#include "utils/json_text.h"
#include "utils/xlsx_reader.h"
#include "views/editor_dialogs.h"
#include "views/number_field.h"

#include <QDialog>
#include <QPixmap>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QChartView;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QLineSeries;
class QLogValueAxis;
class QPaintEvent;
class QPolarChart;
class QToolBar;
class QValueAxis;
class QWidget;

namespace shell_dialogs {

// True when the data server's health (if enabled) or the tile server answers.
bool check_local_server();
// "retry" or "exit".
QString show_server_fallback_dialog(QWidget* parent = nullptr);
// True to go on with the start-up, false to stop.
bool sunucu_modunu_belirle(QWidget* parent = nullptr, int max_deneme = 2);

// -- radar editor --------------------------------------------------------------

// The rows of a radar.xlsx workbook as presets (name plus the keys whose cells
// gave a value). Throws when the workbook cannot be read.
std::vector<Json> radar_presets_from_xlsx(const QByteArray& bytes);

// The radar editor: a new radar, an existing one, or one prefilled at a map
// point. Shown in metres/kilometres or feet/nautical miles by the application's
// "unit_mode"; the record is always metres and kilometres.
class RadarDialog : public QDialog {
    Q_OBJECT
public:
    // The numeric keys, in the order of the rows and of the record.
    inline static const std::vector<std::string> _FIELD_ORDER = {
        "lat",           "lon",    "alt",         "range",          "min_tilt_angle",   "max_tilt_angle", "tx_power_dbm",
        "gain_db",       "noise_figure_db", "bandwidth_mhz", "pulse_width_us", "system_losses_db", "num_pulses",
        "frequency_ghz"};
    // The columns a preset keeps.
    static const std::set<std::string>& _ALLOWED_KEYS();

    // `proposed`: the record is a new radar's starting values (a clicked map point), not a stored radar.
    explicit RadarDialog(const Json& radar = Json(), QWidget* parent = nullptr, bool proposed = false);

    // The record, or none after the error box (a box that holds no number, or
    // a value the project's import rules or the field bounds refuse).
    std::optional<Json> get_data();
    void _apply_preset(const Json& p);

    // The presets of radar.xlsx from the data server; empty without it.
    static std::vector<Json> _load_presets();
    static std::vector<Json> _load_presets_from_xlsx();
    // One cell's value for `key`: text for name, an integer for num_pulses, a
    // real number otherwise; null when the cell gives nothing usable.
    static Json _coerce(const std::string& key, const xlsx_reader::Cell& cell);

    QComboBox* cmb_name = nullptr;
    QLabel* lbl_sunucu_yok = nullptr;  // only without presets
    // Under the frequency box, only for a stored frequency the analyses
    // replace: the one they use, while the box shows the stored one.
    QLabel* lbl_frekans_notu = nullptr;
    std::map<std::string, QLineEdit*> ed;
    number_field::SayiKutusu* sp_thresh = nullptr;
    std::vector<Json> _presets;
    QString _unit;
    bool _lock_geo = false;

public slots:
    // OK: a box that holds no number keeps the dialog open with that box focused.
    void accept() override;
    void _on_preset_changed(int idx);

    // The record as the boxes read, before its bounds, or the first key whose
    // box holds no number.
    std::pair<std::optional<Json>, std::string> _kayit() const;

private:
    // What a box showed when the dialog opened and the stored value behind it
    // (none: the record lacked the key). A box still showing that text gives
    // the stored value back, or leaves the key absent: an edit changes only
    // what the user changed, never by a default or a unit's rounding.
    editor_dialogs::KeptFields _kept;
    struct KeptThreshold {
        double shown;
        std::optional<Json> stored;
    };
    std::optional<KeptThreshold> _thresh_kept;
    // The frequency box's text when the dialog opened: a value the user typed
    // is held to the analyses' band, a stored one is shown with its note.
    QString _frekans_acilis;
    // The first box a typed value of which the analyses would not use (an
    // emptied position, a frequency out of the band), and what to tell.
    std::optional<editor_dialogs::KayitSorunu> _kutu_sorunu() const;
    bool _untouched(const std::string& key) const;
    void _sayi_hatasi(const std::string& key);
    void _kutuya_git(const std::string& key);
    // The checked fields as the messages name them, in the dialog's unit.
    std::vector<editor_dialogs::KayitAlani> _alanlar() const;
    // The record, or none after the box that names the first wrong field.
    std::optional<Json> _gecerli_kayit();
};

// -- RCS plot ------------------------------------------------------------------

// A model's radar cross-section over the aspect angle: a polar diagram with 0°
// at the top, angles clockwise, a logarithmic radius.
class RcsPlotDialog : public QDialog {
    Q_OBJECT
public:
    RcsPlotDialog(const QString& model_name, const std::vector<double>& angles_rad,
                  const std::vector<double>& rcs_values_m2, QWidget* parent = nullptr);

    void plot(const QString& model_name, const std::vector<double>& angles_rad,
              const std::vector<double>& rcs_values_m2);

    QChartView* canvas = nullptr;
    QToolBar* toolbar = nullptr;
    QPolarChart* chart() const { return chart_; }
    QLineSeries* series() const { return series_; }
    QValueAxis* angular_axis() const { return angular_; }
    QLogValueAxis* radial_axis() const { return radial_; }

    // The radius span shown, in decades of the log axis.
    void zoom_in();
    void zoom_out();
    void reset_zoom();
    // The diagram as a PNG file; false when it cannot be written.
    bool save_png(const QString& path) const;

private:
    void _save_dialog();
    void _set_radius(double lo_log, double hi_log);

    QPolarChart* chart_ = nullptr;
    QLineSeries* series_ = nullptr;
    QValueAxis* angular_ = nullptr;
    QLogValueAxis* radial_ = nullptr;
    double lo_log_ = -1.0, hi_log_ = 1.0;  // the full range, decades
    double view_hi_log_ = 1.0;
};

// -- About box -----------------------------------------------------------------

// The program's name and version over a translucent logo. Throws when the
// setting APP_VERSION is missing.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

    QPixmap logo_pixmap;
    QLabel* icon_label = nullptr;
    QLabel* text_label = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace shell_dialogs
