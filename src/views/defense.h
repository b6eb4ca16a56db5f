#pragma once
// Air-defence systems: the entry dialog with its preset sheet (defance.xlsx),
// and the window's keeper of the systems, which lists them, edits them, sends
// them to the globe and tells which of them can engage a point.

#include "utils/json_text.h"
#include "utils/xlsx_reader.h"
#include "views/editor_dialogs.h"

#include <QBuffer>
#include <QByteArray>
#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class DefenseHost;
class VarlikAgaci;
struct geod_geodesic;

namespace number_field {
class SayiKutusu;
}

namespace defense {

// Where the module's error lines go: the program's standard output (tests replace it).
extern std::function<void(const std::string& line)> _cikti;
void cikti(const std::string& line);

// The sheet's number rule: a numeric cell as it is, a boolean as 1 or 0, a
// text holding a decimal number written with a point (blanks around it
// allowed). Anything else (a decimal comma, a date, other text) throws
// std::invalid_argument naming the value.
double hucre_sayisi(const xlsx_reader::Cell& cell);

// Column of each lower-cased, untrimmed header text of row 1; an empty header
// names no column, and the right-most of two equal headers wins.
std::map<std::string, std::size_t> sutun_haritasi(const xlsx_reader::Row& header);

// The presets of a workbook's active sheet, name -> {max_range_km, min_alt_m,
// max_alt_m, hit_probability, reaction_time_s}, in sheet order. A row whose
// name is empty or "Unknown" gives none; a row holding a cell that is no
// number is left out and reported; a later row of the same name replaces the
// values in the first row's place. A workbook that cannot be read is reported
// and gives what was read before.
Json presets_from_xlsx(const QByteArray& bytes);

// The systems of a workbook's active sheet, one record per data row (nine
// keys); a row that fails is reported and left out. Throws when the workbook
// itself cannot be read.
Json systems_from_xlsx(const QByteArray& bytes);

// The text-to-number rule of the dialog: commas become points, then the text
// must be a finite decimal number; throws std::invalid_argument otherwise.
double to_float(const QString& text);

// The systems that can engage a point (degrees, metres MSL) as
// InterceptionRecords {name, pk, distance_km}, in the order of `systems`.
// `uyar(key, text)` is told about a record that cannot be checked (`key`
// names the record and the fault, so a caller can warn once).
Json interceptions(const Json& systems, const geod_geodesic& geod, double lat, double lon, double alt_m,
                   const std::function<void(const std::string& key, const std::string& text)>& uyar = {});

// The system's range in km as the list shows it; none (shown "?") when it is
// missing or no finite number. The interception skips such a system too.
std::optional<double> shown_range_km(const Json& rec);

// Why the globe cannot draw the system: the page's keys it lacks ("max_range_km,
// min_alt_m missing") and those that hold no finite number; none when it can.
std::optional<std::string> unusable_fields(const Json& s);

// A ticked system left off the page: its place in `systems`, its shown name and why.
struct NotShown {
    std::size_t index;
    std::string name;
    std::string why;
};

// The page's list of the shown systems: entry i is
// left out when `tree` has an entry i that is unticked; a record lacking one of
// the eight keys, or holding a value that is no finite number there, is left
// out and named in `bad`.
Json page_list(const Json& systems, const VarlikAgaci* tree, std::vector<NotShown>* bad = nullptr);

// One list row's text, e.g. "SAM-1 (Range: 40.0 km)"; `bad` is set when the
// name is missing or the range is no finite number (a placeholder is shown).
QString list_text(const Json& rec, bool imperial, bool* bad = nullptr);

}  // namespace defense

// The modal form for one air-defence system, shown in the user's units; the
// record it returns is in metres and kilometres.
class AirDefenseDialog : public QDialog {
    Q_OBJECT
public:
    explicit AirDefenseDialog(QWidget* parent = nullptr, const Json& data = Json());

    // The record from the fields, or none (reported) when a field holds no
    // number or a value the project's import rules or the field bounds refuse.
    std::optional<Json> get_data();
    static double to_float(const QString& text) { return defense::to_float(text); }

    // defance.xlsx from the data server; none when it cannot be had.
    static std::unique_ptr<QBuffer> _get_defance_source();
    // Replaces the server as the sheet's source (tests); empty: the server.
    inline static std::function<std::unique_ptr<QBuffer>()> _kaynak;
    // The presets of the sheet, possibly none.
    static Json _load_presets();

    QString _unit;
    QComboBox* preset_combo = nullptr;
    Json loaded_presets = Json::object();
    QLabel* lbl_sunucu_yok = nullptr;  // only without presets
    QLineEdit* name_edit = nullptr;
    number_field::SayiKutusu* lat_edit = nullptr;
    number_field::SayiKutusu* lon_edit = nullptr;
    number_field::SayiKutusu* alt_edit = nullptr;
    number_field::SayiKutusu* max_range_edit = nullptr;
    number_field::SayiKutusu* min_alt_edit = nullptr;
    number_field::SayiKutusu* max_alt_edit = nullptr;
    number_field::SayiKutusu* pk_edit = nullptr;
    number_field::SayiKutusu* reaction_edit = nullptr;

public slots:
    void _on_preset_changed(int idx);
    // OK: a field the record may not hold keeps the dialog open with a message.
    void accept() override;

private:
    std::optional<Json> _okunan();
    std::vector<editor_dialogs::KayitAlani> _alanlar() const;
    QWidget* _alan_kutusu(const std::string& key) const;
    // Each box's shown text and the stored value (metres, kilometres) it stands
    // for, or the stored record's lack of it: a unit conversion, the box's
    // rounding or a default never changes or adds what nobody typed.
    editor_dialogs::KeptFields _kept;
    bool _opened_on_record = false;  // a stored record (or a proposal), not a new system
    // A preset's value: a value held at a bound is read as the box shows it.
    void _show(const char* key, number_field::SayiKutusu* box, const QString& text, double value);
    // The record's value under `key` through the box's own door, shown by
    // `goster`; `fallback` where the record lacks it.
    void _show_stored(number_field::SayiKutusu* box, const Json& rec, const char* key, double fallback,
                      const std::function<QString(double)>& goster);
};

// The window's air-defence systems. `systems` is the one list; everything that
// changes the systems changes it in place and then calls update_defense_list.
class DefenseManager {
public:
    explicit DefenseManager(DefenseHost* window);

    DefenseHost* window;
    Json systems = Json::array();

    void update_defense_list();
    // Replaces the systems with the rows of defance.xlsx; a sheet that cannot
    // be had or read leaves them as they were.
    void load_defense_systems();
    void add_air_defense();
    void add_defense_from_context(const Json& lat, const Json& lon, const Json& alt);
    void edit_selected_defense();
    void edit_defense_by_index(int idx);
    void remove_selected_defense();
    void visualize_defense_systems();
    Json check_interception(double lat, double lon, double alt_m);

    // The dialog's run: the record on acceptance (tests replace it).
    std::function<std::optional<Json>(const Json& start)> _editor;
    // The deletion question: true for Yes (tests replace it).
    std::function<bool(const QString& title, const QString& text)> _soru;

private:
    std::optional<Json> _run_dialog(const Json& start);
    bool _ask(const QString& title, const QString& text);
    // Where `asked` is now: `hint` when that element still is it, else the
    // element with its client id (or, without one, an equal record); -1 when gone.
    int _position_of(const Json& asked, int hint) const;
    void _add(Json rec);
    // Draws the ticked systems; `also_bad` joins the one warning about records
    // that cannot be shown.
    void _visualize(const std::vector<std::string>& also_bad);
    void _warn_once(const std::string& key, const std::string& text);
    // Warnings given since the list was last rebuilt.
    std::set<std::string> _warned;
};
