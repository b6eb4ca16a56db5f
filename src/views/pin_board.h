#pragma once
// Place pins' side of the views: the APP-6D symbol catalogue, the user's place
// category file merged with the catalogue's built-in categories, the place
// dialog and its attachment list. Writes no application log: its few error
// lines go to standard output, and what the user must know is shown in a box.

#include "utils/json_text.h"

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

class QComboBox;
class QFormLayout;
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
bool save_categories(const Json& categories);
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

// The attachment list of the place and category dialogs, written once.
class AttachmentList {
public:
    AttachmentList(QWidget* owner, QListWidget* list, PinFileHost* host);

    Json _pending_files = Json::array();
    std::set<std::string> _original_server_ids;
    // Files this dialog put on the server; deleted again when it is cancelled.
    std::set<std::string> _uploaded_ids;

    void _add_file(const std::string& file_type);
    void _del_file();
    void _refresh_file_list();
    // Place: the files to store, or none when acceptance must stop.
    std::optional<Json> _copy_files_to_storage(const Json& owner_client_id);
    Json _legacy_eki_sunucuya_tasi(const Json& entry, const Json& owner_client_id);
    // Category: the files to store (local copies where the upload is not possible).
    Json _copy_files_to_storage_category(const QString& cat_id);
    // Deletes this dialog's uploads (a cancelled dialog, or an edit that cannot be stored).
    void _uploads_geri_al();

    // Replace the chooser and the warning box (tests).
    std::function<QStringList(const QString& caption, const QString& filter)> _chooser;
    std::function<void(const QString& title, const QString& text)> _warn;

private:
    QWidget* owner_;
    QListWidget* list_;
    PinFileHost* host_;
    void warn(const QString& title, const QString& text);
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
    // The form as it stands (category, texts, fields, files, links).
    Json get_saved_state() const;
    void _restore_state(const Json& state);
    // False when the target is empty, the place itself or already linked.
    bool add_link(const QString& target_id, const QString& target_name, const QString& note);
    void _refresh_link_list();
    void _del_link();

public slots:
    void _on_category_changed();
    void _on_accept();
    void _on_delete_clicked();
    void reject() override;
};

}  // namespace pin_board
