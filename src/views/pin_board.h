#pragma once
// Place pins' side of the views: the APP-6D symbol catalogue, the user's place
// category file merged with the catalogue's built-in categories, the place
// dialog and its attachment list. Writes no application log: its few error
// lines go to standard output, and what the user must know is shown in a box.

#include "utils/json_text.h"
#include "views/editor_dialogs.h"

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <functional>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QFormLayout;
class QLabel;
class QListWidgetItem;
class QTableWidget;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace number_field { class SayiKutusu; }

namespace pin_board {

// ---- locations ----
std::string DATA_PATH();          // <app dir>/_data/place_categories.json
std::string FILES_DIR();          // <app dir>/_data/place_files
std::string APP6_KATALOG_PATH();  // <resources>/assets/app6_katalog.json
inline constexpr const char* APP6_ONEK = "app6_";

// ---- APP-6D catalogue (read once per process) ----
const Json& load_app6_katalog();
// Forgets the catalogue in memory so a test can load another file.
void _app6_katalog_unut();
bool sidc_gecerli_mi(const Json& sidc);
// The entry a category (record or bare id) stands for; null when none.
const Json* app6_kaydi(const Json& kategori);
std::optional<std::string> app6_ikon_yolu(const Json& kategori);
QIcon app6_ikonu(const Json& kategori);

// ---- category store ----
Json load_user_categories();
Json load_categories();
// False on failure, with the reason in `error` when given.
bool save_categories(const Json& categories, std::string* error = nullptr);
// Why the existing category file cannot be read back; none when it can or is absent.
std::optional<std::string> category_file_problem();
// The built-in record made of one catalogue entry; throws on an entry without id.
Json app6_kategori_kaydi(const Json& entry);

// ---- attachments ----
inline constexpr double MB = 1048576.0;
// PIN_FILE_MAX_MB in MB: 100 when absent; 100 with one warning line when it is no number.
double pin_file_limit_mb();
// The size in bytes of a regular file (symlinks followed); none for anything else.
std::optional<qint64> regular_file_size(const QString& path);
// True when `path` is larger than the limit, after a warning over `parent`.
bool _boyut_siniri_asildi(QWidget* parent, const QString& path);
// `base` kept, or made unique against the names in `files` with "_" and 4 hex digits.
QString unique_file_name(const Json& files, const QString& base);
// True when `segment` can stand as one path segment (no separator, not "." or "..").
bool tek_yol_parcasi(const QString& segment);
// The server form of an entry that has a server id.
Json sunucu_formu(const Json& entry, const Json& server_id, const Json& size);
// Whether `path` (symlinks resolved) is `folder` or lies inside it.
bool klasor_icinde(const QString& folder, const QString& path);

inline const std::map<std::string, std::pair<QString, QString>>& FILE_FILTERS() {
    static const std::map<std::string, std::pair<QString, QString>> t = {
        {"image", {"Image Files", "*.png *.jpg *.jpeg *.bmp *.gif *.webp"}},
        {"video", {"Video Files", "*.mp4 *.avi *.mkv *.mov *.wmv"}},
        {"document", {"Document Files", "*.pdf *.doc *.docx *.xls *.xlsx *.txt *.pptx"}},
    };
    return t;
}
QString file_icon(const Json& type);

// How the dialogs reach the window's attachment store.
class PinFileHost {
public:
    virtual ~PinFileHost() = default;
    // (true, reply with file_id and size) or (false, message text).
    virtual std::pair<bool, Json> upload_pin_file_to_server(const QString& local_path, const QString& name,
                                                           const QString& ftype, const Json& owner_client_id) = 0;
    virtual bool delete_pin_file_from_server(const QString& server_id) = 0;
};

// The window offers its store on itself; the category editor finds it up its parent chain.
void offer_pin_file_host(QObject* owner, PinFileHost* host);
PinFileHost* pin_file_host_of(const QObject* o);

// The attachment list of the place and category dialogs, written once.
class AttachmentList {
public:
    AttachmentList(QWidget* owner, QListWidget* list, PinFileHost* host);

    Json _pending_files = Json::array();
    std::set<std::string> _original_server_ids;
    // Of those, what the accepted list no longer holds: the window deletes them
    // once the edit is taken, for a refused edit still needs them.
    std::set<std::string> _removed_server_ids;
    // Files this dialog put on the server; deleted again when it is cancelled.
    std::set<std::string> _uploaded_ids;
    // Local copies a category OK wrote; removed with the uploads when that OK cannot be stored.
    std::vector<QString> _local_copies;

    // A file whose name the record rule refuses (a line break, a bidi control,
    // past a name's bound) is added only under a name the user gives it.
    void _add_file(const std::string& file_type);
    void _del_file();
    // Renames the selected file (its name in the record), held to the same rule.
    void _rename_file();
    void _refresh_file_list();
    // Place: the files to store, or none when acceptance must stop.
    std::optional<Json> _copy_files_to_storage(const Json& owner_client_id);
    Json _legacy_eki_sunucuya_tasi(const Json& entry, const Json& owner_client_id);
    // Category: the files to store (local copies where the upload is not possible).
    Json _copy_files_to_storage_category(const QString& cat_id);
    // Deletes this dialog's uploads and local copies (a cancelled dialog, or an edit that cannot be stored).
    void _uploads_geri_al();

    // Replace the chooser and the warning box (tests).
    std::function<QStringList(const QString& caption, const QString& filter)> _chooser;
    std::function<void(const QString& title, const QString& text)> _warn;
    // Replaces the name prompt (tests): the name typed for `name`, refused for `why`
    // (empty when the user renames at will); none: cancelled.
    std::function<std::optional<QString>(const QString& name, const QString& why)> _namer;

private:
    QWidget* owner_;
    QListWidget* list_;
    PinFileHost* host_;
    void warn(const QString& title, const QString& text);
    // `name`, or the name the user gives it until the rule takes it; none: cancelled.
    std::optional<QString> name_the_rule_takes(QString name, bool ask_first);
};

class PlaceDialog : public QDialog {
    Q_OBJECT
public:
    struct Args {
        double lat = 0.0, lon = 0.0, alt = 0.0;
        Json place_data;   // null or {}: a new place
        Json all_places;   // null: none
        Json saved_state;  // restored form; null: none
        Json extra_link;   // a link to add; null: none
        PinFileHost* host = nullptr;
    };
    explicit PlaceDialog(QWidget* parent, const Args& args);
    ~PlaceDialog() override;

    Json categories;
    Json _all_places;
    Json result_data;
    std::map<QString, QLineEdit*> custom_widgets;
    Json _pending_links = Json::array();
    QString _place_id;
    Json _owner_client_id;
    AttachmentList* files = nullptr;

    QComboBox* cmb_category = nullptr;
    QLineEdit* txt_name = nullptr;
    number_field::SayiKutusu* txt_lat = nullptr;
    number_field::SayiKutusu* txt_lon = nullptr;
    number_field::SayiKutusu* txt_alt = nullptr;
    QFormLayout* dynamic_form = nullptr;
    QPlainTextEdit* txt_note = nullptr;
    QListWidget* lst_files = nullptr;
    QListWidget* lst_links = nullptr;
    QPushButton* btn_add_link = nullptr;
    QPushButton* btn_delete_pin = nullptr;

    Json get_data() const { return result_data; }

    // ---- link section ----
    // The form as last saved for a map pick (PlaceFormState), null before.
    Json _saved_state;
    void _show_link_menu();
    void _link_from_map();
    void _link_from_search();
    void _del_link();
    void _edit_link_note(QListWidgetItem* item);
    void _refresh_link_list();
    void _save_form_state();
    Json get_saved_state() const { return _saved_state; }
    void _apply_saved_state(const Json& state);
    // False when the target is empty or already linked.
    bool add_link(const QString& target_id, const QString& target_name, const QString& note = QString());
    // The places a search may offer: all but this one and its pending targets.
    Json _link_candidates() const;

    // Replace the modal steps (tests): the search (returns the chosen place or null)
    // and the note prompt (returns the text, or none when cancelled).
    std::function<Json(const Json& candidates)> _search_run;
    std::function<std::optional<QString>(const QString& label, const QString& text)> _note_prompt;

    // Whether the server's record rule refuses the place as `record` holds it;
    // a refusal is said with its field, whose box takes the focus.
    bool _refused_by_record_rule(const Json& record);

public slots:
    void _on_category_changed();
    // Refuses, the dialog left open and nothing uploaded, a place the server would not keep.
    void _on_accept();
    void _on_delete_clicked();
    void reject() override;

private:
    // The stored place's fields as the form opened on them: what nobody
    // changed goes back as stored, or stays absent.
    editor_dialogs::KeptFields _kept;
    Json _stored = Json::object();
    int _category_opened = -1;
    std::map<QString, QString> _custom_opened;
    // The record's category, note and custom fields from the form, as kept.
    void _kept_fields(Json& r) const;
};

// Lower case by the full default mapping (capital I with dot above gives i and U+0307).
QString lower_full(const QString& s);

// Chooses one place out of a list by name, note or category name, and by category.
class PlaceLinkSearchDialog : public QDialog {
    Q_OBJECT
public:
    explicit PlaceLinkSearchDialog(QWidget* parent = nullptr, const Json& places = Json());
    Json get_selected() const { return _selected; }

    Json _places = Json::array();
    // Indices into _places of the rows shown, in order.
    std::vector<std::size_t> _filtered;
    Json _selected;
    std::map<std::string, Json> _emoji_map, _cat_name_map;
    QLineEdit* txt_search = nullptr;
    QComboBox* cmb_filter = nullptr;
    QTableWidget* table = nullptr;
    QLabel* lbl_count = nullptr;

    // The indices of the places that pass the filter and the query.
    std::vector<std::size_t> _match(const QString& query, const QString& filter) const;
    void _on_search();
    void _refresh_table();
    void _on_double_click();
    void _on_accept();
    // Replace the warning box (tests).
    std::function<void(const QString& title, const QString& text)> _warn;
    // Replaces the name prompt (tests): the name typed for `name`, refused for `why`
    // (empty when the user renames at will); none: cancelled.
    std::function<std::optional<QString>(const QString& name, const QString& why)> _namer;

private:
    // Lower-cased search texts per place: name, note, category name.
    std::vector<std::array<QString, 3>> _haystack;
};

// Edits one user category: name, emoji, symbol, field names and attachments.
class CategoryEditorDialog : public QDialog {
    Q_OBJECT
public:
    // `category` is the opener's map, written only by OK; null or {} makes a new one.
    explicit CategoryEditorDialog(QWidget* parent = nullptr, Json* category = nullptr);
    ~CategoryEditorDialog() override;

    Json* category = nullptr;
    Json _own;  // the new category when the opener passed none
    AttachmentList* files = nullptr;
    QLineEdit* txt_name = nullptr;
    QLineEdit* txt_emoji = nullptr;
    QComboBox* cmb_app6 = nullptr;
    QTableWidget* table_fields = nullptr;
    QListWidget* lst_files = nullptr;

    void _add_field_row(const QString& name);
    void _del_field_row();
    // The first object up the parent chain that stores attachments for the window.
    PinFileHost* _ana_pencere() const;
    void _on_accept();
    void reject() override;
    // Replace the warning box (tests).
    std::function<void(const QString& title, const QString& text)> _warn;
    // Replaces the name prompt (tests): the name typed for `name`, refused for `why`
    // (empty when the user renames at will); none: cancelled.
    std::function<std::optional<QString>(const QString& name, const QString& why)> _namer;
};

// Lists the user's categories with the built-in ones; adds, edits and deletes the user's.
class CategoryManagerDialog : public QDialog {
    Q_OBJECT
public:
    explicit CategoryManagerDialog(QWidget* parent = nullptr);

    Json categories = Json::array();
    QTableWidget* table = nullptr;

    void _refresh_table();
    void _add_cat();
    void _edit_cat();
    void _del_cat();
    void _yerlesik_uyar(const QString& eylem);

    // Replace the modal steps (tests): the editor run (returns its result code),
    // the delete question and the message boxes.
    std::function<int(CategoryEditorDialog& dlg)> _editor_run;
    std::function<bool(const QString& title, const QString& text)> _ask;
    std::function<void(const QString& kind, const QString& title, const QString& text)> _box;

    // Why the category file could not be read when the dialog opened; empty when it could.
    QString _file_problem;
    void _tell_file_problem();

protected:
    void showEvent(QShowEvent* e) override;

private:
    bool _file_problem_told = false;
    // Saves the whole list; on failure says so and reloads the list from the file.
    bool _save_or_reload();
    void _show(const QString& kind, const QString& title, const QString& text);
};

}  // namespace pin_board
