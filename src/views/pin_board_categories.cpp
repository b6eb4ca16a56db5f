// The category editor (name, emoji, symbol, field names, attachments of one user
// category) and the manager that lists, adds, edits and deletes categories.
#include "views/pin_board.h"

#include "utils/helpers.h"
#include "utils/values.h"
#include "views/editor_dialogs.h"

#include <QColor>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <iostream>

namespace pin_board {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
// A null value gives an empty string rather than some text for null, so callers that want another
// default test contains() first, as the emoji box and the table cells do.
QString text_or_empty(const Json& rec, const char* key) {
    const Json& v = values::member(rec, key);
    return v.is_null() ? QString() : qs(values::text_of(v));
}
// std::endl flushes every line, so a message is not held in the buffer if the program ends soon
// after.
void out(const std::string& line) { std::cout << line << std::endl; }

// Collects ids as text, so they can be compared and printed whatever JSON type they were stored
// with. Entries without a server id, such as files kept only as local copies, are left out, and a
// category whose files member is no array gives an empty set. _edit_cat and _del_cat use the
// result to tell which attachments a change lets go of.
std::set<std::string> server_ids(const Json& cat) {
    std::set<std::string> ids;
    const Json& files = values::member(cat, "files");
    if (files.is_array())
        for (const Json& f : files)
            if (values::truthy(values::member(f, "server_id"))) ids.insert(values::text_of(f["server_id"]));
    return ids;
}

// Draws a cell's icon in the middle of the cell, as the symbol column wants.
class CentredIcon : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Only cells without text are changed; a cell showing the "—" placeholder keeps the ordinary
    // layout. The icon is bounded by the cell: one 100 wide and 36 high gives 30 by 30, one only
    // 20 wide gives 20 by 30.
    void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& i) const override {
        QStyledItemDelegate::initStyleOption(o, i);
        if (o->text.isEmpty()) {
            o->decorationAlignment = Qt::AlignCenter;
            o->decorationSize = o->rect.size().boundedTo(QSize(30, 30));
            // Without the display feature no room is set aside for text. The Top position then
            // gives the icon the whole width of the cell to be centred in, where the default Left
            // would keep it at the edge.
            o->features &= ~QStyleOptionViewItem::HasDisplay;
            o->decorationPosition = QStyleOptionViewItem::Top;
        }
    }
};

void box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox b(icon, title, text, QMessageBox::Ok, parent);
    b.setTextFormat(Qt::PlainText);  // category names and reasons are never markup
    b.exec();
}
}  // namespace

// ---- CategoryEditorDialog -----------------------------------------------------

CategoryEditorDialog::CategoryEditorDialog(QWidget* parent, Json* cat) : QDialog(parent) {
    // Null, a non-object and {} all count as a new category and are built in _own. Otherwise
    // `category` points straight at the opener's map, which must therefore outlive the dialog. The
    // rest of the class works through `category` and need not know which case it is in.
    const bool editing = cat && cat->is_object() && !cat->empty();
    if (editing) {
        category = cat;
    } else {
        _own = Json::object();
        _own["id"] = helpers::uuid4_text().substr(0, 8);
        _own["emoji"] = "📍";
        _own["name"] = "";
        _own["fields"] = Json::array();
        _own["files"] = Json::array();
        category = &_own;
    }
    Json& c = *category;
    if (!c.contains("files")) c["files"] = Json::array();
    setWindowTitle(editing ? "Edit Category" : "New Category");
    setMinimumWidth(450);

    auto* root = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    txt_name = new QLineEdit(text_or_empty(c, "name"));
    form->addRow("Category Name:", txt_name);
    // A record without an emoji shows the one its pins get.
    txt_emoji = new QLineEdit(c.contains("emoji") ? text_or_empty(c, "emoji") : QString("📍"));
    txt_emoji->setPlaceholderText("e.g. 🏢");
    form->addRow("Emoji:", txt_emoji);
    cmb_app6 = new QComboBox;
    cmb_app6->setIconSize(QSize(26, 26));
    // The catalogue entry this category stands for gives the "Automatic" item its name, so the
    // user sees what the choice leads to. With no entry, or an entry without a name, the general
    // wording is used.
    const Json* own = app6_kaydi(c);
    const QString auto_name = own && values::truthy(values::member(*own, "ad")) ? text_or_empty(*own, "ad")
                                                                                : QString("General Point of Interest");
    // Automatic must stay the first item and carries no code of its own; the search for the stored
    // code below relies on it being index 0.
    cmb_app6->addItem("Automatic — " + auto_name, QString());
    const Json& kat = load_app6_katalog();
    if (kat.is_array())
        for (const Json& e : kat) {
            if (!e.is_object()) continue;
            const QString emoji = e.contains("emoji") ? text_or_empty(e, "emoji") : QString("📍");
            const QString ad = e.contains("ad") ? text_or_empty(e, "ad") : text_or_empty(e, "id");
            const QString sidc = text_or_empty(e, "sidc");
            QIcon icon;
            // app6_ikonu gets a record holding nothing but the picture, so the entry's other
            // members have no part in finding the icon. An entry without a usable icon is still
            // listed, with its emoji and name.
            if (e.contains("ikon")) icon = app6_ikonu(Json{{"ikon", e["ikon"]}});
            if (icon.isNull())
                cmb_app6->addItem(emoji + " " + ad, sidc);
            else
                cmb_app6->addItem(icon, emoji + " " + ad, sidc);
            // The item's label shows only emoji and name, so the tooltip is where the code itself
            // can be read.
            cmb_app6->setItemData(cmb_app6->count() - 1, sidc, Qt::ToolTipRole);
        }
    const QString stored = text_or_empty(c, "app6_sidc");
    // findData gives -1 when the stored code is not in the catalogue, and 0 would be Automatic,
    // which is already current. Only a real match moves the selection.
    if (!stored.isEmpty())
        if (const int i = cmb_app6->findData(stored); i > 0) cmb_app6->setCurrentIndex(i);
    form->addRow("APP-6D Symbol:", cmb_app6);
    root->addLayout(form);

    auto* note = new QLabel("Place pins in this category are drawn with the selected symbol when APP-6D mode is on. "
                            "If left as \"Automatic\", it resolves based on category; when mode is off, the emoji "
                            "above is used in all cases.");
    note->setWordWrap(true);
    note->setStyleSheet("color:#888; font-size:11px;");
    root->addWidget(note);

    root->addWidget(new QLabel("<b>Custom Fields:</b>"));
    table_fields = new QTableWidget(0, 1);
    table_fields->setHorizontalHeaderLabels({"Field Name"});
    table_fields->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_fields->setMaximumHeight(120);
    root->addWidget(table_fields);
    const Json& fields = values::member(c, "fields");
    if (fields.is_array())
        for (const Json& f : fields) _add_field_row(qs(values::text_of(f)));
    auto* fr = new QHBoxLayout;
    auto* add_f = new QPushButton("+ Add Field");
    connect(add_f, &QPushButton::clicked, this, [this] { _add_field_row(QString()); });
    auto* del_f = new QPushButton("- Delete Field");
    connect(del_f, &QPushButton::clicked, this, [this] { _del_field_row(); });
    fr->addWidget(add_f);
    fr->addWidget(del_f);
    root->addLayout(fr);

    root->addWidget(new QLabel("<b>Attached Files:</b>"));
    lst_files = new QListWidget;
    lst_files->setMaximumHeight(120);
    root->addWidget(lst_files);
    // The list edits its own _pending_files, and _on_accept writes the outcome back into the
    // category. The pending files must be set before the refresh, which would otherwise show an
    // empty list.
    files = new AttachmentList(this, lst_files, _ana_pencere());
    if (values::member(c, "files").is_array()) files->_pending_files = c["files"];
    files->_refresh_file_list();
    auto* br = new QHBoxLayout;
    struct B {
        const char* label;
        const char* tip;
        const char* kind;
    };
    for (const B& b : {B{"📷 Image", "Add image file", "image"}, B{"🎥 Video", "Add video file", "video"},
                       B{"📄 Document", "Add document file", "document"}}) {
        auto* btn = new QPushButton(b.label);
        btn->setToolTip(b.tip);
        // `b` refers to an element of a temporary list that is gone after the loop, so the handler
        // captures its own string of the kind.
        connect(btn, &QPushButton::clicked, this, [this, k = std::string(b.kind)] { files->_add_file(k); });
        br->addWidget(btn);
    }
    auto* del = new QPushButton("🗑 Delete");
    del->setToolTip("Remove selected file");
    connect(del, &QPushButton::clicked, this, [this] { files->_del_file(); });
    br->addWidget(del);
    root->addLayout(br);

    auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // OK goes through _on_accept, which may refuse and leave the dialog open. Cancel goes to the
    // reject() override, which Qt also calls for Escape and for closing the window, so each of
    // these ways out undoes the uploads.
    connect(bb, &QDialogButtonBox::accepted, this, [this] { _on_accept(); });
    connect(bb, &QDialogButtonBox::rejected, this, &CategoryEditorDialog::reject);
    root->addWidget(bb);
}

// AttachmentList is no QObject, so the parent chain does not free it. This body runs before the
// child widgets are destroyed, so the list widget it points to still exists here.
CategoryEditorDialog::~CategoryEditorDialog() { delete files; }

// Appends at the end, and the table takes ownership of the item. Serves both the stored names at
// opening and the empty row of the add button.
void CategoryEditorDialog::_add_field_row(const QString& name) {
    const int r = table_fields->rowCount();
    table_fields->insertRow(r);
    table_fields->setItem(r, 0, new QTableWidgetItem(name));
}

// currentRow() is -1 when no cell is current, and the button then does nothing.
void CategoryEditorDialog::_del_field_row() {
    const int r = table_fields->currentRow();
    if (r >= 0) table_fields->removeRow(r);
}

// Starts at the parent, not at the dialog itself, and takes the nearest object that offers a
// store. The constructor asks once and hands the result to the attachment list; it is null when no
// ancestor offers one. The dialog does not own the host.
PinFileHost* CategoryEditorDialog::_ana_pencere() const {
    for (QObject* o = parent(); o; o = o->parent())
        if (auto* h = pin_file_host_of(o)) return h;
    return nullptr;
}

// Runs every check before the first write to the category, so a refused OK leaves the opener's map
// as it was and the dialog open for correction. Attachments are handled last, because storing them
// has effects outside the dialog.
void CategoryEditorDialog::_on_accept() {
    const QString name = txt_name->text().trimmed();
    if (name.isEmpty()) {
        if (_warn)
            _warn("Hata", "Kategori adı boş olamaz.");
        else
            QMessageBox::warning(this, "Hata", "Kategori adı boş olamaz.");
        return;
    }
    // The name, the emoji and the field names are drawn beside every place of the category.
    const QString emoji = txt_emoji->text().trimmed();
    // Returns true after showing the reason and moving the focus to the box at fault. Callers join
    // the checks with || or return at once, so the user gets one message at a time.
    auto refused = [this](const QString& label, const QString& text, QWidget* box) {
        const auto m = editor_dialogs::ad_sorunu(label, text, name_rule::Kind::category);
        if (!m) return false;
        if (_warn)
            _warn("Hata", *m);
        else
            QMessageBox::warning(this, "Hata", *m);
        if (box) box->setFocus(Qt::OtherFocusReason);
        return true;
    };
    if (refused("Category Name", name, txt_name) || refused("Emoji", emoji, txt_emoji)) return;
    Json names = Json::array();
    for (int r = 0; r < table_fields->rowCount(); ++r) {
        const QTableWidgetItem* it = table_fields->item(r, 0);
        const QString t = it ? it->text().trimmed() : QString();
        if (refused("Field Name", t, table_fields)) {
            // The focus goes to the table as a whole, so the offending row is made current to show
            // which name was refused.
            table_fields->setCurrentCell(r, 0);
            return;
        }
        // Rows left blank are dropped instead of stored: "Phone", "  " and "Floor" give ["Phone",
        // "Floor"].
        if (!t.isEmpty()) names.push_back(t.toStdString());
    }
    Json& c = *category;
    c["name"] = name.toStdString();
    c["emoji"] = emoji.isEmpty() ? std::string("📍") : emoji.toStdString();
    c["fields"] = names;
    // The code comes from the item's data, not its label. When it is not accepted as a symbol
    // code, the key is removed, so an earlier explicit choice does not outlive a switch back to
    // Automatic.
    const std::string sidc = cmb_app6->currentData().toString().toStdString();
    if (sidc_gecerli_mi(Json(sidc)))
        c["app6_sidc"] = sidc;
    else
        c.erase("app6_sidc");
    // The id names the folder of the local copies; one made here is kept so they are found again.
    if (!values::truthy(values::member(c, "id"))) c["id"] = helpers::uuid4_text().substr(0, 8);
    // Comes after the id is settled, since the id is an argument here. The uploads and local
    // copies made by this call stay recorded in `files`, which lets the manager undo them if the
    // category cannot be saved.
    c["files"] = files->_copy_files_to_storage_category(qs(values::text_of(c["id"])));
    accept();
}

// Covers only a dialog that was not accepted. Once OK has closed it, undoing is up to the opener,
// which calls _uploads_geri_al itself when its save fails.
void CategoryEditorDialog::reject() {
    files->_uploads_geri_al();
    QDialog::reject();
}

// ---- CategoryManagerDialog ----------------------------------------------------

CategoryManagerDialog::CategoryManagerDialog(QWidget* parent) : QDialog(parent) {
    categories = load_categories();
    if (!categories.is_array()) categories = Json::array();
    // Asked separately because the loaded list alone does not tell why the user's categories are
    // absent. The reason is kept for showEvent, so no box opens from the constructor.
    if (const auto why = category_file_problem()) _file_problem = qs(*why);
    setWindowTitle("Manage Place Categories");
    setMinimumSize(500, 400);
    auto* root = new QVBoxLayout(this);
    table = new QTableWidget(0, 5);
    table->setHorizontalHeaderLabels({"Emoji", "APP-6D Symbol", "Category Name", "Custom Fields", "File Count"});
    for (int i = 0; i < 5; ++i)
        table->horizontalHeader()->setSectionResizeMode(i, i == 2 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Table row r must stay categories[r]: _edit_cat and _del_cat use the current row directly as
    // an index. Sorting by a header click would make them act on the wrong category.
    table->setSortingEnabled(false);
    table->setIconSize(QSize(30, 30));
    table->verticalHeader()->setDefaultSectionSize(36);
    // The view does not take ownership of a delegate, so the table is given as its parent to have
    // it freed.
    table->setItemDelegateForColumn(1, new CentredIcon(table));
    connect(table, &QTableWidget::cellDoubleClicked, this, [this] { _edit_cat(); });
    root->addWidget(table);

    auto* note = new QLabel("The symbol column indicates the symbol the category pin will receive on the map when "
                            "APP-6D mode is ON. Gray rows are BUILT-IN objects from the APP-6D catalog: they can be "
                            "used as place pins, but cannot be edited or deleted.");
    note->setWordWrap(true);
    note->setStyleSheet("color:#888; font-size:11px;");
    root->addWidget(note);
    _refresh_table();

    auto* br = new QHBoxLayout;
    auto* add = new QPushButton("New Category");
    connect(add, &QPushButton::clicked, this, [this] { _add_cat(); });
    auto* edit = new QPushButton("Edit");
    connect(edit, &QPushButton::clicked, this, [this] { _edit_cat(); });
    auto* del = new QPushButton("Delete");
    connect(del, &QPushButton::clicked, this, [this] { _del_cat(); });
    br->addWidget(add);
    br->addWidget(edit);
    br->addWidget(del);
    root->addLayout(br);

    auto* bb = new QDialogButtonBox(QDialogButtonBox::Close);
    // A Close button emits rejected, which is wired to accept() here. There is nothing to discard
    // on closing, as each add, edit and delete has already been saved by its own step.
    connect(bb, &QDialogButtonBox::rejected, this, &QDialog::accept);
    root->addWidget(bb);
}

// A dialog can be shown more than once, so the flag limits the message to the first time. The zero
// timer waits for the event loop, and with `this` as context it is dropped if the dialog is
// destroyed first.
void CategoryManagerDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (_file_problem.isEmpty() || _file_problem_told) return;
    _file_problem_told = true;
    // Told once the dialog is up, before a save can set the file aside.
    QTimer::singleShot(0, this, [this] { _tell_file_problem(); });
}

void CategoryManagerDialog::_tell_file_problem() {
    _show("warning", "Uyarı",
          "Kategori dosyası okunamadı: " + _file_problem +
              "\n\nİçindeki kategoriler listede yok. İlk kayıt bu dosyayı kenara alıp yenisini yazar.");
}

// Rebuilds all rows from `categories` in list order. Setting the count to 0 first discards the old
// items, and with them the current row.
void CategoryManagerDialog::_refresh_table() {
    table->setRowCount(0);
    table->setRowCount(int(categories.size()));
    for (int r = 0; r < int(categories.size()); ++r) {
        const Json& c = categories[std::size_t(r)];
        // Counts the elements of an array or object and takes anything else as none: ["a", "b"]
        // shows 2, while null or a plain string shows 0.
        auto count = [&](const char* k) {
            const Json& v = values::member(c, k);
            return QString::number(v.is_array() || v.is_object() ? v.size() : 0);
        };
        auto* sym = new QTableWidgetItem;
        const QIcon icon = app6_ikonu(c);
        // The dash also keeps CentredIcon away from this cell, since that delegate changes only
        // cells without text.
        if (icon.isNull())
            sym->setText("—");
        else
            sym->setIcon(icon);
        sym->setTextAlignment(Qt::AlignCenter);
        QTableWidgetItem* cells[5] = {
            new QTableWidgetItem(c.is_object() && c.contains("emoji") ? text_or_empty(c, "emoji") : QString("📍")),
            sym,
            new QTableWidgetItem(c.is_object() && c.contains("name") ? text_or_empty(c, "name") : QString("Unnamed")),
            new QTableWidgetItem(count("fields")), new QTableWidgetItem(count("files"))};
        const bool builtin = values::truthy(values::member(c, "builtin_app6"));
        for (int i = 0; i < 5; ++i) {
            // Grey is only the look of a built-in row; the refusal to change it is made in
            // _edit_cat and _del_cat, which test the same member.
            if (builtin) cells[i]->setForeground(QColor(Qt::gray));
            table->setItem(r, i, cells[i]);
        }
    }
}

void CategoryManagerDialog::_show(const QString& kind, const QString& title, const QString& text) {
    if (_box) return _box(kind, title, text);
    box(this, kind == "critical" ? QMessageBox::Critical
              : kind == "warning" ? QMessageBox::Warning
                                  : QMessageBox::Information,
        title, text);
}

// Callers change `categories` first and then call this. A false return means the change is gone
// from memory too, so they must undo whatever they did outside the list, such as uploads. On
// success the table is rebuilt from the list just saved.
bool CategoryManagerDialog::_save_or_reload() {
    std::string why;
    if (save_categories(categories, &why)) {
        _refresh_table();
        return true;
    }
    _show("critical", "Hata", "Kategori dosyası kaydedilemedi: " + qs(why));
    // The table never shows a change the file does not hold.
    categories = load_categories();
    if (!categories.is_array()) categories = Json::array();
    _refresh_table();
    return false;
}

namespace {
// A replaced editor run must return QDialog::Accepted to have its changes taken; any other code
// counts as cancelled.
int run_editor(CategoryManagerDialog& m, CategoryEditorDialog& dlg) {
    return m._editor_run ? m._editor_run(dlg) : dlg.exec();
}
// Nothing is deleted from the server here; the ids are printed so that attachments no category
// refers to any more can still be traced.
void log_left_on_server(const std::set<std::string>& ids) {
    for (const std::string& id : ids) out("Kategori eki sunucuda kaldı: " + id);
}
}  // namespace

// The new category lives inside the dialog, so it is put into the list while `dlg` still exists. A
// cancelled editor needs no undo here, because its reject() has done it; a failed save does,
// because the dialog was accepted.
void CategoryManagerDialog::_add_cat() {
    CategoryEditorDialog dlg(this);
    if (run_editor(*this, dlg) != QDialog::Accepted) return;
    categories.push_back(*dlg.category);
    if (!_save_or_reload()) dlg.files->_uploads_geri_al();
}

void CategoryManagerDialog::_edit_cat() {
    const int row = table->currentRow();
    if (row < 0 || row >= int(categories.size())) return;
    if (values::truthy(values::member(categories[std::size_t(row)], "builtin_app6"))) {
        _yerlesik_uyar("cannot be edited");
        return;
    }
    // The editor writes into this copy, so the list keeps the old record until OK. The ids are
    // taken before the editor runs, as its OK replaces the files in the same copy.
    Json copy = categories[std::size_t(row)];
    const auto before = server_ids(copy);
    CategoryEditorDialog dlg(this, &copy);
    if (run_editor(*this, dlg) != QDialog::Accepted) return;
    categories[std::size_t(row)] = *dlg.category;
    if (!_save_or_reload()) {
        dlg.files->_uploads_geri_al();
        return;
    }
    // Only ids that were there before and are gone now count: before {1, 2} and after {2, 5} leave
    // {1}. This waits for a successful save, since after a failed one the file still refers to the
    // old attachments.
    std::set<std::string> left;
    const auto after = server_ids(*dlg.category);
    for (const std::string& id : before)
        if (!after.count(id)) left.insert(id);
    log_left_on_server(left);
}

// The row is checked against the list because it is -1 when nothing is selected. Built-in entries
// are turned away before the question is asked.
void CategoryManagerDialog::_del_cat() {
    const int row = table->currentRow();
    if (row < 0 || row >= int(categories.size())) return;
    if (values::truthy(values::member(categories[std::size_t(row)], "builtin_app6"))) {
        _yerlesik_uyar("cannot be deleted");
        return;
    }
    const QString title = "Delete", text = "Are you sure you want to delete this category?";
    const bool yes = _ask ? _ask(title, text)
                          : QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No) ==
                                QMessageBox::Yes;
    if (!yes) return;
    // Taken before the erase, while the record still exists, but printed only after the save: a
    // failed save reloads the list and the attachments are still in use.
    const auto left = server_ids(categories[std::size_t(row)]);
    categories.erase(categories.begin() + row);
    if (_save_or_reload()) log_left_on_server(left);
}

// `eylem` is the end of an English sentence, such as "cannot be edited", and is put into the text
// as it is.
void CategoryManagerDialog::_yerlesik_uyar(const QString& eylem) {
    _show("information", "Built-in APP-6D Object",
          "This category comes from the APP-6D catalog and " + eylem +
              ".\n\nThe symbology definition is in `assets/js/features/app6.js`; to modify it, edit that table "
              "and run `node tools/app6_katalog.js`.");
}

// ---- the window's attachment store, found by the dialogs ----------------------

namespace {
// The one key shared by the two functions below. As a dynamic property it works on any QObject, so
// the dialogs need not know the window's class.
const char* kHostProperty = "_pin_file_host";
}

// Stores a bare pointer and takes no ownership: the host must live as long as dialogs may look it
// up, or be replaced by offering null. The parameter type matters, because a void* may only be
// cast back to the type it came from, here PinFileHost*.
void offer_pin_file_host(QObject* owner, PinFileHost* host) {
    if (owner) owner->setProperty(kHostProperty, QVariant::fromValue(static_cast<void*>(host)));
}

// An object that never offered a host has an invalid property and gives null. One that offered
// null has a valid property holding null and gives the same, so _ana_pencere walks on past both.
PinFileHost* pin_file_host_of(const QObject* o) {
    if (!o) return nullptr;
    const QVariant v = o->property(kHostProperty);
    return v.isValid() ? static_cast<PinFileHost*>(v.value<void*>()) : nullptr;
}

}  // namespace pin_board
