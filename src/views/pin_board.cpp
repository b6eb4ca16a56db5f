// The symbol catalogue, the category store and the shared attachment list.
#include "views/pin_board.h"

#include "config.h"
#include "utils/shown_text.h"
#include "utils/helpers.h"
#include "utils/name_rule.h"
#include "utils/values.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QSaveFile>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace pin_board {

namespace {

// Flushes after the line through std::endl, so a message reaches the console even if the program
// stops right afterwards.
void out(const std::string& line) { std::cout << line << std::endl; }

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The stored attachment paths are relative to this folder, so moving it elsewhere under the
// application directory would orphan the records that carry a "path".
std::string data_dir() { return QDir(qs(config::get_app_dir())).filePath("_data").toStdString(); }

// The catalogue in memory; null until the first load.
Json& katalog_onbellek() {
    static Json k;
    return k;
}

// Exact JSON equality decides a match, so the text "7" does not match the number 7. Anything that
// is not an array counts as containing nothing, which lets callers pass a missing or malformed
// field straight in.
bool icerir(const Json& list, const Json& value) {
    if (!list.is_array()) return false;
    for (const Json& e : list)
        if (e == value) return true;
    return false;
}

// A file's whole text as UTF-8; throws with the reason.
std::string read_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
    const QByteArray b = f.readAll();
    // readAll has no failure result of its own and returns whatever it got, so the error state is
    // checked afterwards. Without this a read that broke off midway would pass as a short but
    // complete file.
    if (f.error() != QFileDevice::NoError) throw std::runtime_error(f.errorString().toStdString());
    return b.toStdString();
}

}  // namespace

std::string DATA_PATH() { return QDir(qs(data_dir())).filePath("place_categories.json").toStdString(); }
std::string FILES_DIR() { return QDir(qs(data_dir())).filePath("place_files").toStdString(); }
std::string APP6_KATALOG_PATH() { return helpers::get_resource_path("assets/app6_katalog.json"); }

// ---- catalogue --------------------------------------------------------------

const Json& load_app6_katalog() {
    Json& k = katalog_onbellek();
    if (k.is_array()) return k;
    Json result = Json::array();
    const QString path = qs(APP6_KATALOG_PATH());
    if (QFileInfo::exists(path)) {
        try {
            Json top = json_text::loads(read_text(path));
            // An empty or null top level is treated as an object without entries, which gives an
            // empty catalogue without an error message. A non-empty top level of another kind is
            // reported.
            if (!values::truthy(top)) top = Json::object();
            if (!top.is_object()) throw std::runtime_error("katalog bir nesne değil");
            const Json& n = values::member(top, "nesneler");
            if (values::truthy(n)) {
                if (!n.is_array()) throw std::runtime_error("nesneler bir dizi değil");
                result = n;
            }
        } catch (const std::exception& e) {
            out(std::string("APP-6D katalog yükleme hatası: ") + e.what());
            // Puts back the empty array so that the cache ends up holding an array; the is_array
            // test at the top relies on that to recognise a finished load.
            result = Json::array();
        }
    }
    k = std::move(result);
    return k;
}

// Setting the cache back to null makes the next load read the file again. Pointers handed out by
// app6_kaydi point into the old array and must not be used after this call.
void _app6_katalog_unut() { katalog_onbellek() = Json(); }

// Accepts a value whose text is exactly 20 ASCII digits. Nineteen digits, a space or a letter make
// it invalid, and a null or empty value is refused before its text is looked at.
bool sidc_gecerli_mi(const Json& sidc) {
    if (!values::truthy(sidc)) return false;
    if (sidc.is_number_float()) return false;  // a float's text is no digit string
    const std::string t = values::text_of(sidc);
    if (t.size() != 20) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

// Looks for the catalogue entry of a category, given as an object or as a bare id, from the most
// specific match to the most general: symbol code, catalogue id, listed place category, then the
// general place entry. The first match in catalogue order wins. The result points into the cached
// catalogue, so the caller must not free it or hold it across _app6_katalog_unut.
const Json* app6_kaydi(const Json& kategori) {
    const Json& kat = load_app6_katalog();
    if (kat.empty()) return nullptr;
    std::string key;
    Json code;
    if (kategori.is_object()) {
        const Json& id = values::member(kategori, "id");
        key = values::truthy(id) ? values::text_of(id) : std::string();
        code = values::member(kategori, "app6_sidc");
    } else {
        key = values::truthy(kategori) ? values::text_of(kategori) : std::string();
    }
    auto entries = [&]() { return kat.is_array() ? &kat : nullptr; };
    if (!entries()) return nullptr;
    // A valid code that no entry carries does not end the search; it goes on with the id. The code
    // is compared as text, so one stored as an integer still matches an entry that holds it as a
    // string.
    if (sidc_gecerli_mi(code)) {
        const std::string c = values::text_of(code);
        for (const Json& e : kat)
            if (e.is_object() && values::member(e, "sidc") == Json(c)) return &e;
    }
    // rfind with position 0 is a prefix test. An id with this prefix names a catalogue entry
    // directly, so when no entry has it the answer is null and not the general place symbol.
    if (key.rfind(APP6_ONEK, 0) == 0) {
        for (const Json& e : kat)
            if (e.is_object() && values::member(e, "id") == Json(key)) return &e;
        return nullptr;
    }
    if (!key.empty())
        for (const Json& e : kat)
            if (e.is_object() && icerir(values::member(e, "yer_kategorileri"), Json(key))) return &e;
    // The general fallback: the first entry whose "kaynaklar" lists "tur:place". A category
    // without an id or a usable code also ends up here.
    for (const Json& e : kat)
        if (e.is_object() && icerir(values::member(e, "kaynaklar"), Json("tur:place"))) return &e;
    return nullptr;
}

// Picks the icon in a fixed order: with a valid symbol code the catalogue's icon, then the
// category's own "ikon", then the catalogue entry found through the id or the general fallback.
// The path is returned when that file exists; if the chosen file is missing, the later choices are
// not tried.
std::optional<std::string> app6_ikon_yolu(const Json& kategori) {
    if (!kategori.is_object()) return std::nullopt;
    auto ikon_of = [](const Json* e) -> std::string {
        if (!e) return {};
        const Json& i = values::member(*e, "ikon");
        return i.is_string() ? i.get<std::string>() : std::string();
    };
    std::string ikon;
    // The code is tested first because app6_kaydi would otherwise answer with a match by id or the
    // general entry, and that would override the category's own icon.
    if (sidc_gecerli_mi(values::member(kategori, "app6_sidc"))) ikon = ikon_of(app6_kaydi(kategori));
    if (ikon.empty()) ikon = ikon_of(&kategori);
    if (ikon.empty()) ikon = ikon_of(app6_kaydi(kategori));
    if (ikon.empty()) return std::nullopt;
    // Icon names use forward slashes and are relative to the assets folder: "a/b.png" becomes
    // assets/a/b.png, written with the platform's separators.
    QStringList parts = qs(ikon).split('/');
    parts.prepend("assets");
    const std::string rel = QDir::toNativeSeparators(parts.join('/')).toStdString();
    const std::string full = helpers::get_resource_path(rel);
    if (!QFileInfo::exists(qs(full))) return std::nullopt;
    return full;
}

// Gives a null QIcon when there is no icon file, so callers can test it with isNull.
QIcon app6_ikonu(const Json& kategori) {
    const auto p = app6_ikon_yolu(kategori);
    return p ? QIcon(qs(*p)) : QIcon();
}

// ---- category store ---------------------------------------------------------

Json load_user_categories() {
    const QString path = qs(DATA_PATH());
    if (!QFileInfo::exists(path)) return Json::array();
    try {
        return json_text::loads(read_text(path));
    } catch (const std::exception& e) {
        out(std::string("Kategori yükleme hatası: ") + e.what());
        return Json::array();
    }
}

// Turns a catalogue entry into the shape of a user category. "id" is the one required key; a
// missing "ad" makes the id serve as the name as well, and the other missing keys get a default.
Json app6_kategori_kaydi(const Json& e) {
    if (!e.is_object()) throw std::runtime_error("katalog girdisi bir nesne değil");
    if (!e.contains("id")) throw std::runtime_error("katalog girdisinde id yok");
    auto or_default = [&](const char* k, const Json& d) { return e.contains(k) ? e[k] : d; };
    Json r = Json::object();
    r["id"] = e["id"];
    r["emoji"] = or_default("emoji", "📍");
    r["name"] = or_default("ad", e["id"]);
    r["fields"] = Json::array();
    r["files"] = Json::array();
    // save_categories drops records with this mark. Without it the catalogue's entries would be
    // written into the user's file and from then on count as the user's own.
    r["builtin_app6"] = true;
    r["sidc"] = or_default("sidc", "");
    r["ikon"] = or_default("ikon", "");
    return r;
}

// The user's categories come first in file order, followed by the catalogue entries that do not
// duplicate them. An error in the catalogue part is printed and ends the merge, but the user's
// categories and the entries added so far are still returned.
Json load_categories() {
    Json result = load_user_categories();
    // A top level that is no array holds no categories of ours.
    if (!result.is_array()) result = Json::array();
    try {
        // Holds the ids from the user's file and is not extended while entries are added, so
        // catalogue entries are compared with the user's categories and not with each other.
        std::vector<Json> ids;
        for (const Json& c : result)
            if (c.is_object()) ids.push_back(values::member(c, "id"));
        auto known = [&](const Json& v) { return std::find(ids.begin(), ids.end(), v) != ids.end(); };
        for (const Json& e : load_app6_katalog()) {
            if (!e.is_object()) throw std::runtime_error("katalog girdisi bir nesne değil");
            if (!e.contains("id")) throw std::runtime_error("katalog girdisinde id yok");
            if (known(e["id"])) continue;
            // An entry is also left out when it lists a user category as one it stands for. With a
            // user category "depot", an entry whose "yer_kategorileri" is ["depot"] is skipped
            // even though its own id differs.
            bool stands_for_user = false;
            const Json& yk = values::member(e, "yer_kategorileri");
            if (yk.is_array())
                for (const Json& y : yk)
                    if (known(y)) stands_for_user = true;
            if (stands_for_user) continue;
            result.push_back(app6_kategori_kaydi(e));
        }
    } catch (const std::exception& ex) {
        out(std::string("APP-6D kategorileri eklenemedi: ") + ex.what());
    }
    return result;
}

// Gives the reason why the category file cannot be used, or nothing when it is an array or does
// not exist yet. It repeats the read because load_user_categories hides the failure behind an
// empty array.
std::optional<std::string> category_file_problem() {
    const QString path = qs(DATA_PATH());
    if (!QFileInfo::exists(path)) return std::nullopt;
    try {
        if (json_text::loads(read_text(path)).is_array()) return std::nullopt;
        return std::string("üst düzeyi bir liste değil");
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

// Writes the user's own categories and returns whether that worked. Exceptions derived from
// std::exception stay inside: the reason is printed and, if error is not null, copied there.
bool save_categories(const Json& categories, std::string* error) {
    try {
        Json keep = Json::array();
        if (categories.is_array())
            for (const Json& c : categories)
                if (c.is_object() && !values::truthy(values::member(c, "builtin_app6"))) keep.push_back(c);
        const QString path = qs(DATA_PATH());
        const QFileInfo fi(path);
        if (!QDir().mkpath(fi.absolutePath())) throw std::runtime_error("klasör oluşturulamadı: " + fi.absolutePath().toStdString());
        // An unreadable file is kept aside rather than overwritten: it may hold the user's only copy.
        if (fi.exists()) {
            // This check has to come before the write, since the commit below replaces whatever
            // stands at the path.
            bool readable = true;
            // The loader ignores a top level that is no array, so such a file is no copy of ours either.
            try {
                readable = json_text::loads(read_text(path)).is_array();
            } catch (...) {
                readable = false;
            }
            if (!readable) {
                const QString aside =
                    path + ".bad-" + QDateTime::currentDateTimeUtc().toString("yyyyMMddTHHmmssZ");
                // QFile::rename does not overwrite, so if the target name is already taken the
                // save stops with an error and both files stay as they are.
                if (!QFile::rename(path, aside)) throw std::runtime_error("okunamayan dosya kenara alınamadı");
                out("Kategori dosyası okunamadı, kenara alındı: " + aside.toStdString());
            }
        }
        json_text::Style st;
        st.indent = 2;
        // Keeps Turkish letters and emoji as they are in the file; read_text expects UTF-8 when it
        // is loaded again.
        st.ensure_ascii = false;
        const std::string text = json_text::dumps(keep, st);
        // QSaveFile writes to a temporary file and puts it in place at commit, so a write that
        // fails halfway does not leave a truncated category file.
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error(f.errorString().toStdString());
        f.write(QByteArray::fromStdString(text));
        // The result of write is not tested by itself because commit also fails after an earlier
        // write error.
        if (!f.commit()) throw std::runtime_error(f.errorString().toStdString());
        return true;
    } catch (const std::exception& e) {
        out(std::string("Kategori kaydetme hatası: ") + e.what());
        if (error) *error = e.what();
        return false;
    }
}

// ---- attachments ------------------------------------------------------------

double pin_file_limit_mb() {
    const auto v = config::get("PIN_FILE_MAX_MB");
    if (!v || v->is_null()) return 100.0;
    const auto d = values::to_finite(*v);
    if (!d || *d < 0) {
        out("PIN_FILE_MAX_MB bir sayı değil, 100 MB kullanılıyor: " + values::text_of(*v));
        return 100.0;
    }
    return *d;
}

// The size in bytes, or nothing when the path is not an ordinary file. Callers also use it as a
// plain test of whether a path can be attached, so an empty file must give 0 and not an empty
// optional.
std::optional<qint64> regular_file_size(const QString& path) {
    const QFileInfo fi(path);
    // isFile follows symlinks and is false for folders; devices and pipes are refused below.
    if (!fi.exists() || !fi.isFile()) return std::nullopt;
    // The test is repeated on the fully resolved path, because a link with a harmless name in the
    // user's folder may lead into /dev or /proc.
    const QFileInfo target(fi.canonicalFilePath());
    if (!target.isFile() || target.canonicalFilePath().startsWith("/dev/") ||
        target.canonicalFilePath().startsWith("/proc/"))
        return std::nullopt;
    return target.size();
}

// Shows the warning itself and returns true when the file has to be left out. A path without a
// readable size returns false, so false does not mean that the file exists.
bool _boyut_siniri_asildi(QWidget* parent, const QString& path) {
    const auto size = regular_file_size(path);
    if (!size) return false;
    const double limit = pin_file_limit_mb();
    const double mb = double(*size) / MB;
    // A file exactly at the limit still passes. With a limit of 100, a size of 100.0 MB is
    // accepted and 100.1 MB is refused.
    if (mb <= limit) return false;
    QMessageBox box(QMessageBox::Warning, "File Too Large",
                    "'" + QFileInfo(path).fileName() + "' was not added.\n\nSize: " +
                        qs(values::format_fixed(mb, 1)) + " MB — limit: " + qs(values::format_fixed(limit, 0)) +
                        " MB.\nPlease add a smaller version.",
                    QMessageBox::Ok, parent);
    // The text contains a file name; plain text keeps the box from reading characters such as < in
    // it as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return true;
}

// Returns the name unchanged when no record in the list has it, otherwise inserts "_" and four
// characters before the last extension: "plan.pdf" becomes something like "plan_3fa2.pdf".
QString unique_file_name(const Json& files, const QString& base) {
    bool taken = false;
    if (files.is_array())
        for (const Json& f : files)
            if (f.is_object() && values::member(f, "name") == Json(base.toStdString())) taken = true;
    if (!taken) return base;
    // Leading dots are not an extension separator. For ".profile" the last dot is the leading one,
    // so the suffix goes to the end, giving ".profile_3fa2" and not "_3fa2.profile".
    int lead = 0;
    while (lead < base.size() && base[lead] == '.') ++lead;
    const int dot = base.lastIndexOf('.');
    const QString suffix = "_" + qs(helpers::uuid4_text()).left(4);
    if (dot <= lead - 1 || dot < lead) return base + suffix;
    return base.left(dot) + suffix + base.mid(dot);
}

// True when the text can serve as one folder or file name. Both slash kinds are refused on every
// platform, and "." and ".." because they would point to another folder level.
bool tek_yol_parcasi(const QString& s) {
    return !s.isEmpty() && s != "." && s != ".." && !s.contains('/') && !s.contains('\\') && !s.contains(QChar(0));
}

// Builds the record of a file that lives on the server. It is made from scratch, so the local
// "source" and "path" keys do not carry over; a missing type becomes "document" and a null size
// becomes 0.
Json sunucu_formu(const Json& entry, const Json& server_id, const Json& size) {
    Json r = Json::object();
    r["name"] = values::member(entry, "name");
    const Json& t = values::member(entry, "type");
    r["type"] = values::truthy(t) ? t : Json("document");
    r["server_id"] = server_id;
    r["size"] = size.is_null() ? Json(0) : size;
    return r;
}

// Compares resolved paths, so links and ".." cannot make an outside path look like an inside one.
// A folder that does not exist contains nothing.
bool klasor_icinde(const QString& folder, const QString& path) {
    const QString base = QFileInfo(folder).canonicalFilePath();
    if (base.isEmpty()) return false;
    QFileInfo fi(path);
    // canonicalFilePath is empty for a path that does not exist, so such a path is cleaned as
    // text, without following links.
    const QString real = fi.exists() ? fi.canonicalFilePath() : QDir::cleanPath(fi.absoluteFilePath());
    // The added slash keeps sibling folders apart: with base "/a/_data", the path "/a/_data2/x"
    // would pass a bare prefix test.
    return real == base || real.startsWith(base + "/");
}

QString file_icon(const Json& type) {
    const std::string t = type.is_string() ? type.get<std::string>() : std::string();
    if (t == "image") return "📷";
    if (t == "video") return "🎥";
    if (t == "document") return "📄";
    return "📎";
}

// list and host may be null. Without a list widget, deleting, renaming and refreshing do nothing;
// without a host, nothing is uploaded or deleted on the server.
AttachmentList::AttachmentList(QWidget* owner, QListWidget* list, PinFileHost* host)
    : owner_(owner), list_(list), host_(host) {}

void AttachmentList::warn(const QString& title, const QString& text) {
    // A handler set in _warn takes the place of the dialog, so no modal box opens.
    if (_warn) return _warn(title, text);
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, owner_);
    box.setTextFormat(Qt::PlainText);  // names and server texts are never markup
    box.exec();
}

// Adds the chosen files to the pending list with their source path. Nothing is copied or uploaded
// here; that happens in the two _copy_files_to_storage methods. An unknown file type is ignored.
void AttachmentList::_add_file(const std::string& file_type) {
    const auto it = FILE_FILTERS().find(file_type);
    if (it == FILE_FILTERS().end()) return;
    const QString caption = it->second.first + " Seç";
    const QString filter = it->second.first + " (" + it->second.second + ")";
    const QStringList paths =
        _chooser ? _chooser(caption, filter) : QFileDialog::getOpenFileNames(owner_, caption, QString(), filter);
    if (paths.isEmpty()) return;
    for (const QString& p : paths) {
        // A file that is too large, or whose naming the user cancels, is skipped alone and the
        // rest of the selection is still added.
        if (_boyut_siniri_asildi(owner_, p)) continue;
        const auto given = name_the_rule_takes(QFileInfo(p).fileName(), false);
        if (!given) continue;
        // Checked against the pending list, which already includes files added earlier in this
        // loop, so two files called "plan.pdf" from different folders get different names.
        const QString name = unique_file_name(_pending_files, *given);
        Json e = Json::object();
        e["name"] = name.toStdString();
        e["source"] = p.toStdString();
        e["type"] = file_type;
        _pending_files.push_back(e);
    }
    _refresh_file_list();
}

void AttachmentList::_del_file() {
    if (!list_) return;
    const int row = list_->currentRow();
    // The widget's row is used directly as the index into _pending_files. This holds because
    // _refresh_file_list adds one row for each entry in the same order, so filtering or sorting
    // the widget would remove the wrong entry.
    if (row < 0 || row >= int(_pending_files.size())) return;
    _pending_files.erase(_pending_files.begin() + row);
    _refresh_file_list();
}

// Returns a name that passes the rule, or nothing when the user cancels or leaves it blank. With
// ask_first false a good name comes back without a question; with true the user is asked at least
// once, which is how renaming works.
std::optional<QString> AttachmentList::name_the_rule_takes(QString name, bool ask_first) {
    // A file's name is stored with its record and shown in every window: held
    // to the rule the server holds a record's identifiers to.
    const auto fault_of = [](const QString& n) {
        const auto f = name_rule::identifier_fault(n.toStdString());
        return f ? QString::fromStdString(name_rule::turkce("Dosya adı", *f)) : QString();
    };
    QString why = fault_of(name);
    if (!ask_first && why.isEmpty()) return name;
    for (;;) {
        QString suggested;
        // Walks over code points, not UTF-16 units, so an emoji stored as a surrogate pair stays
        // whole while hidden control characters are left out of the suggestion.
        for (const char32_t cp : name.toUcs4())
            if (!values::is_hidden_control(cp)) suggested += QString::fromUcs4(&cp, 1);
        std::optional<QString> typed;
        if (_namer) {
            typed = _namer(name, why);
        } else {
            bool ok = false;
            const QString label =
                (why.isEmpty() ? QString() : values::shown(name) + "\n" + why + "\n\n") + "New file name:";
            const QString t = QInputDialog::getText(owner_, "File Name", label, QLineEdit::Normal, suggested, &ok);
            if (ok) typed = t;
        }
        if (!typed || typed->trimmed().isEmpty()) return std::nullopt;
        // The trimmed text is what gets tested and returned, and a rejected entry becomes the
        // starting text of the next question.
        name = typed->trimmed();
        why = fault_of(name);
        if (why.isEmpty()) return name;
    }
}

void AttachmentList::_rename_file() {
    if (!list_) return;
    const int row = list_->currentRow();
    if (row < 0 || row >= int(_pending_files.size()) || !_pending_files[std::size_t(row)].is_object()) return;
    Json& e = _pending_files[std::size_t(row)];
    const auto given = name_the_rule_takes(qs(values::text_of(values::member(e, "name"))), true);
    if (!given) return;
    e["name"] = given->toStdString();
    _refresh_file_list();
    // Rebuilding the list clears the selection, so the renamed row is selected again.
    list_->setCurrentRow(row);
}

void AttachmentList::_refresh_file_list() {
    if (!list_) return;
    list_->clear();
    for (const Json& e : _pending_files)
        list_->addItem(file_icon(values::member(e, "type")) + "  " + values::shown(values::text_of(values::member(e, "name"))));
}

namespace {
// The reply's file id as text; none when the reply has no usable one.
std::optional<std::string> reply_file_id(const Json& reply) {
    const Json& id = values::member(reply, "file_id");
    if (!values::truthy(id) || !(id.is_string() || id.is_number_integer())) return std::nullopt;
    return values::text_of(id);
}
}  // namespace

// Turns the pending list into the records to store, uploading new files on the way. A failed
// upload of a new file ends the whole call with nothing, while files uploaded before it keep their
// server form in the pending list for the next try.
std::optional<Json> AttachmentList::_copy_files_to_storage(const Json& owner_client_id) {
    Json result = Json::array();
    for (std::size_t i = 0; i < _pending_files.size(); ++i) {
        Json& e = _pending_files[i];
        if (!e.is_object()) continue;
        const Json& sid = values::member(e, "server_id");
        const Json& src = values::member(e, "source");
        const Json& path = values::member(e, "path");
        const QString name = qs(values::text_of(values::member(e, "name")));
        const QString type = qs(values::text_of(values::member(e, "type")));
        // A server id is tested first, so an entry that is already on the server is not uploaded
        // again even if it also has a source or path.
        if (values::truthy(sid)) {
            result.push_back(sunucu_formu(e, sid, values::member(e, "size")));
        } else if (src.is_string() && regular_file_size(qs(src.get<std::string>()))) {
            if (!host_) {
                warn("File", "Server service is unavailable. Could not add file.");
                return std::nullopt;
            }
            auto [ok, reply] = host_->upload_pin_file_to_server(qs(src.get<std::string>()), name, type, owner_client_id);
            const auto fid = ok ? reply_file_id(reply) : std::nullopt;
            if (!fid) {
                // The server's words, whatever they hold, are written out as text.
                const QString why = ok ? QString("Sunucu yanıtında file_id yok.") : values::shown(values::text_of(reply));
                warn("File Upload", "'" + values::shown(name) + "' could not be uploaded to server:\n" + why +
                                        "\n\nYou must be connected to the server and authorized to add files.");
                return std::nullopt;
            }
            // The pending entry takes its server form at once, so a retry never uploads it again.
            _uploaded_ids.insert(*fid);
            e = sunucu_formu(e, Json(*fid), values::member(reply, "size"));
            result.push_back(e);
        } else if (values::truthy(path)) {
            Json moved = _legacy_eki_sunucuya_tasi(e, owner_client_id);
            // When an older local file cannot be moved to the server, its path record is stored
            // unchanged and the pending entry stays as it was, so the next call tries again.
            // Unlike a new file, this does not stop the save.
            if (moved.contains("server_id")) {
                _uploaded_ids.insert(values::text_of(moved["server_id"]));
                e = moved;
            }
            result.push_back(moved);
        }
    }
    // Compares the ids in the result with those known before. With originals 7 and 9 and a result
    // of 9 and 12, id 7 goes into _removed_server_ids. Those are just recorded here, not deleted
    // from the server.
    std::set<std::string> kept;
    for (const Json& e : result)
        if (values::truthy(values::member(e, "server_id"))) kept.insert(values::text_of(e["server_id"]));
    _removed_server_ids.clear();
    for (const std::string& id : _original_server_ids)
        if (!kept.count(id)) _removed_server_ids.insert(id);
    if (host_) {
        // An upload of an earlier, failed OK that has left the list since belongs to nothing now.
        for (auto it = _uploaded_ids.begin(); it != _uploaded_ids.end();)
            if (kept.count(*it)) {
                ++it;
            } else {
                host_->delete_pin_file_from_server(qs(*it));
                // erase returns the next iterator; advancing the erased one would be undefined
                // behaviour.
                it = _uploaded_ids.erase(it);
            }
    }
    return result;
}

// Tries to upload a file stored under the data folder and returns its server record, or a record
// with its old path if any step fails. The caller tells the two apart by the "server_id" key. The
// entry must have a "path", since it is read without a check.
Json AttachmentList::_legacy_eki_sunucuya_tasi(const Json& entry, const Json& owner_client_id) {
    Json fallback = Json::object();
    fallback["name"] = values::member(entry, "name");
    const Json& t = values::member(entry, "type");
    fallback["type"] = values::truthy(t) ? t : Json("document");
    fallback["path"] = values::member(entry, "path");
    if (!host_) return fallback;
    const QString data = QDir(qs(config::get_app_dir())).filePath("_data");
    // A stored path such as "../x" or an absolute one can lead outside the data folder, so the
    // cleaned result has to pass klasor_icinde before the file is opened.
    const QString loc = QDir::cleanPath(QDir(data).filePath(qs(values::text_of(entry["path"]))));
    if (!klasor_icinde(data, loc) || !regular_file_size(loc)) return fallback;
    auto [ok, reply] = host_->upload_pin_file_to_server(loc, qs(values::text_of(fallback["name"])),
                                                        qs(values::text_of(t)), owner_client_id);
    const auto fid = ok ? reply_file_id(reply) : std::nullopt;
    if (!fid) return fallback;
    return sunucu_formu(entry, Json(*fid), values::member(reply, "size"));
}

// The category variant: an upload is tried first, and if there is no host or it fails, the file is
// copied into the category's own folder. A file that cannot be stored is printed and left out, and
// the others go on.
Json AttachmentList::_copy_files_to_storage_category(const QString& cat_id) {
    Json result = Json::array();
    const QString data = QDir(qs(config::get_app_dir())).filePath("_data");
    for (Json& e : _pending_files) {
        if (!e.is_object()) continue;
        const Json& sid = values::member(e, "server_id");
        if (values::truthy(sid)) {
            result.push_back(sunucu_formu(e, sid, values::member(e, "size")));
            continue;
        }
        const QString name = qs(values::text_of(values::member(e, "name")));
        const QString type = qs(values::text_of(values::member(e, "type")));
        const Json& srcv = values::member(e, "source");
        const QString src = srcv.is_string() && regular_file_size(qs(srcv.get<std::string>()))
                                ? qs(srcv.get<std::string>())
                                : QString();
        if (!src.isEmpty() && host_) {
            auto [ok, reply] = host_->upload_pin_file_to_server(src, name, type, Json());
            if (const auto fid = ok ? reply_file_id(reply) : std::nullopt) {
                _uploaded_ids.insert(*fid);
                e = sunucu_formu(e, Json(*fid), values::member(reply, "size"));
                result.push_back(e);
                continue;
            }
        }
        // Both parts become one folder level each: nothing may climb out of the files folder.
        if (!tek_yol_parcasi(cat_id) || !tek_yol_parcasi(name)) {
            out("Dosya kopyalama hatası (" + name.toStdString() + "): geçersiz ad");
            continue;
        }
        const QString folder = QDir(qs(FILES_DIR())).filePath(cat_id);
        QString stored = name;
        // A copy never replaces one of the same name: that one may belong to the stored category.
        if (!src.isEmpty())
            for (int n = 1; QFileInfo::exists(QDir(folder).filePath(stored)) && n < 10000; ++n) {
                const QFileInfo fi(name);
                stored = fi.completeBaseName() + " (" + QString::number(n) + ")" +
                         (fi.suffix().isEmpty() ? QString() : "." + fi.suffix());
            }
        const QString dest = QDir(folder).filePath(stored);
        Json local = Json::object();
        local["name"] = stored.toStdString();
        // Stored relative to the data folder and with forward slashes, so the record does not
        // depend on the install location or on Windows separators.
        local["path"] = QDir(data).relativeFilePath(dest).replace('\\', '/').toStdString();
        local["type"] = type.isEmpty() ? std::string("document") : type.toStdString();
        if (!src.isEmpty()) {
            if (!QDir().mkpath(folder)) {
                out("Dosya kopyalama hatası (" + name.toStdString() + "): klasör oluşturulamadı");
                continue;
            }
            QFile in(src);
            if (!in.copy(dest)) {
                out("Dosya kopyalama hatası (" + name.toStdString() + "): " + in.errorString().toStdString());
                continue;
            }
            // Noted once the copy has succeeded, so that _uploads_geri_al removes files made here
            // and not one that was there before.
            _local_copies.push_back(dest);
            QFile d(dest);
            // setFileTime needs an open file, and ReadWrite opens it without emptying it. The copy
            // is kept even if its time cannot be set.
            if (d.open(QIODevice::ReadWrite)) {
                d.setFileTime(QFileInfo(src).lastModified(), QFileDevice::FileModificationTime);
                d.close();
            }
            // An entry without a usable source is kept when it had a path and its file is still in
            // the category folder.
            result.push_back(local);
        } else if (values::truthy(values::member(e, "path")) && QFileInfo(dest).isFile()) {
            result.push_back(local);
        }
    }
    return result;
}

// Takes back the local copies and uploads still noted in the two lists. Called after the records
// were stored, while the lists still hold those files, it would delete what the records point to.
void AttachmentList::_uploads_geri_al() {
    for (const QString& path : _local_copies) {
        QFile::remove(path);
        QDir().rmdir(QFileInfo(path).absolutePath());  // only when nothing else is left in it
    }
    _local_copies.clear();
    // Without a host the uploaded ids stay noted, so a later call with a host can still delete
    // them.
    if (!host_) return;
    for (const std::string& id : _uploaded_ids) host_->delete_pin_file_from_server(qs(id));
    _uploaded_ids.clear();
}

}  // namespace pin_board
