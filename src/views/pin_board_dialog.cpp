// The place dialog: category, name, position, custom fields, note, attachments
// and links of one place pin. It builds the record; the window stores it.
#include "views/pin_board.h"

#include "utils/field_limits.h"
#include "utils/helpers.h"
#include "utils/shown_text.h"
#include "utils/name_rule.h"
#include "utils/values.h"
#include "views/editor_dialogs.h"
#include "views/number_field.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace pin_board {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
QString text_of(const Json& v) { return qs(values::text_of(v)); }

// Stands in when load_categories gives no array or an empty one, so the category box still has an
// entry with the id "default" and a saved place can name a category. Its field list is empty, so
// it adds no custom rows.
Json fallback_categories() {
    Json c = Json::object();
    c["id"] = "default";
    c["emoji"] = "📍";
    c["name"] = "General";
    c["fields"] = Json::array();
    return Json::array({c});
}
}  // namespace

// Works in a fixed order: build the widgets, fill them from the record, note what they show, lay a
// saved form over that, then add an extra link. Each step overwrites or extends the one before it,
// so moving one changes which value wins.
PlaceDialog::PlaceDialog(QWidget* parent, const Args& a) : QDialog(parent) {
    categories = load_categories();
    if (!categories.is_array() || categories.empty()) categories = fallback_categories();
    _all_places = a.all_places.is_array() ? a.all_places : Json::array();
    // An empty object counts as no record: the dialog then opens as for a new place, with a fresh
    // id and no delete button.
    const bool editing = a.place_data.is_object() && !a.place_data.empty();
    setWindowTitle(editing ? "📍 Edit Place" : "📍 Add Place");
    setMinimumWidth(450);

    // The conditional yields a temporary copy in both cases, and binding it to the const reference
    // keeps it alive to the end of the constructor.
    const Json& pid = editing ? values::member(a.place_data, "id") : Json();
    // An existing id is kept, since links of other places refer to it. Without a usable one, the
    // place gets the first 8 characters of a new UUID.
    _place_id = values::truthy(pid) ? text_of(pid) : qs(helpers::uuid4_text()).left(8);

    auto* root = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    cmb_category = new QComboBox;
    cmb_category->setIconSize(QSize(26, 26));
    bool separated = false;
    for (const Json& c : categories) {
        if (!c.is_object()) continue;
        // A single separator goes in front of the first category flagged builtin_app6, and none if
        // that category would be the first entry. The separator takes up an index of its own, and
        // entries that are not objects are skipped, so a box index is not an index into
        // categories. Look entries up by the id stored as item data.
        if (!separated && values::truthy(values::member(c, "builtin_app6"))) {
            if (cmb_category->count() > 0) cmb_category->insertSeparator(cmb_category->count());
            separated = true;
        }
        const QString label = values::shown(text_of(values::member(c, "emoji")) + " " + text_of(values::member(c, "name")));
        const QIcon icon = app6_ikonu(c);
        if (icon.isNull())
            cmb_category->addItem(label, text_of(values::member(c, "id")));
        else
            cmb_category->addItem(icon, label, text_of(values::member(c, "id")));
    }
    form->addRow("Category:", cmb_category);
    txt_name = new QLineEdit;
    txt_name->setPlaceholderText("Enter place name");
    form->addRow("Name:", txt_name);
    auto box = [](const char* label, double v, double lo, double hi, int dec, double step) {
        return new number_field::SayiKutusu(
            QString::fromUtf8(label),
            {.deger = qs(values::format_fixed(v, dec)), .en_az = lo, .en_cok = hi, .ondalik = dec, .adim = step});
    };
    txt_lat = box("Latitude", a.lat, -90, 90, 6, 0.001);
    txt_lon = box("Longitude", a.lon, -180, 180, 6, 0.001);
    txt_alt = box("Elevation (MSL m)", a.alt, -1000, 100000, 1, 1);
    auto* loc = new QHBoxLayout;
    loc->addWidget(new QLabel("Lat:"));
    loc->addWidget(txt_lat);
    loc->addWidget(new QLabel("Lon:"));
    loc->addWidget(txt_lon);
    form->addRow("Location:", loc);
    form->addRow("Elevation (MSL m):", txt_alt);
    root->addLayout(form);

    // The custom fields have a layout to themselves, so _on_category_changed can remove every row
    // in it without touching the fixed rows above. It stays empty until that method runs.
    dynamic_form = new QFormLayout;
    dynamic_form->setLabelAlignment(Qt::AlignRight);
    root->addLayout(dynamic_form);

    root->addWidget(new QLabel("<b>General Note:</b>"));
    txt_note = new QPlainTextEdit;
    txt_note->setMaximumHeight(80);
    root->addWidget(txt_note);

    root->addWidget(new QLabel("<b>Attached Files:</b>"));
    lst_files = new QListWidget;
    lst_files->setMaximumHeight(90);
    root->addWidget(lst_files);
    // Needs lst_files to exist already, and must itself exist before the record is read, because
    // the pending files are kept in this object and not in the dialog.
    files = new AttachmentList(this, lst_files, a.host);
    lst_files->setToolTip("Double-click a file to rename it");
    connect(lst_files, &QListWidget::itemDoubleClicked, this, [this] { files->_rename_file(); });
    auto* fb = new QHBoxLayout;
    for (const auto& [label, type] : std::vector<std::pair<QString, std::string>>{
             {"📷 Image", "image"}, {"🎥 Video", "video"}, {"📄 Document", "document"}}) {
        auto* b = new QPushButton(label);
        // The type is copied into the lambda because the vector that the loop runs over is gone by
        // the time a button is clicked.
        connect(b, &QPushButton::clicked, this, [this, t = type] { files->_add_file(t); });
        fb->addWidget(b);
    }
    auto* del = new QPushButton("🗑 Delete");
    connect(del, &QPushButton::clicked, this, [this] { files->_del_file(); });
    fb->addWidget(del);
    root->addLayout(fb);

    root->addWidget(new QLabel("<b>Links:</b>"));
    lst_links = new QListWidget;
    lst_links->setMaximumHeight(90);
    root->addWidget(lst_links);
    auto* lb = new QHBoxLayout;
    btn_add_link = new QPushButton("🔗 Add Link");
    btn_add_link->setToolTip("Link with another place pin");
    connect(btn_add_link, &QPushButton::clicked, this, [this] { _show_link_menu(); });
    connect(lst_links, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* it) { _edit_link_note(it); });
    auto* del_link = new QPushButton("🗑 Delete Link");
    del_link->setToolTip("Remove selected link");
    connect(del_link, &QPushButton::clicked, this, [this] { _del_link(); });
    lb->addWidget(btn_add_link);
    lb->addWidget(del_link);
    root->addLayout(lb);

    auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    if (editing) {
        // A button with the destructive role triggers neither accepted nor rejected of the button
        // box, so its click is connected separately.
        btn_delete_pin = bb->addButton("🗑 Delete Pin", QDialogButtonBox::DestructiveRole);
        btn_delete_pin->setToolTip("Delete this place pin (requires permission and confirmation)");
        connect(btn_delete_pin, &QPushButton::clicked, this, &PlaceDialog::_on_delete_clicked);
    }
    connect(bb, &QDialogButtonBox::accepted, this, &PlaceDialog::_on_accept);
    connect(bb, &QDialogButtonBox::rejected, this, &PlaceDialog::reject);
    root->addWidget(bb);

    if (editing) {
        const Json& p = a.place_data;
        // An id that is not in the box gives -1 and leaves the first entry selected. _kept_fields
        // puts the stored category back on saving if that selection is not changed.
        const int idx = cmb_category->findData(text_of(values::member(p, "category")));
        if (idx >= 0) cmb_category->setCurrentIndex(idx);
        txt_name->setText(values::shown(text_of(values::member(p, "name"))));
        txt_note->setPlainText(text_of(values::member(p, "note")));
        // As stored: what a box cannot take as it is, it says when the dialog opens.
        txt_lat->verileni_al(values::member(p, "lat"), qs(values::format_fixed(a.lat, 6)));
        txt_lon->verileni_al(values::member(p, "lon"), qs(values::format_fixed(a.lon, 6)));
        txt_alt->verileni_al(values::member(p, "alt"), qs(values::format_fixed(a.alt, 1)));
        // Called by hand because the box's signal is not connected yet. It has to run before the
        // custom values are set, as it creates the line edits that take them.
        _on_category_changed();
        const Json& cf = values::member(p, "custom_fields");
        if (cf.is_object())
            for (auto& [name, edit] : custom_widgets)
                if (cf.contains(name.toStdString())) edit->setText(text_of(cf[name.toStdString()]));
        const Json& fl = values::member(p, "files");
        if (fl.is_array()) files->_pending_files = fl;
        // Collects the server ids of the files that came with the record. This happens before a
        // saved form can replace the pending list, so a file removed before a map pick still
        // counts as original.
        for (const Json& f : files->_pending_files)
            if (f.is_object() && values::truthy(values::member(f, "server_id")))
                files->_original_server_ids.insert(values::text_of(f["server_id"]));
        const Json& cid = values::member(values::member(p, "_meta"), "client_id");
        _owner_client_id = cid.is_null() ? Json() : cid;
        const Json& ln = values::member(p, "links");
        if (ln.is_array()) _pending_links = ln;
        // From here to the note, the state as opened is recorded for _kept_fields. It must be
        // taken after the boxes are filled, and before the saved form is applied: otherwise edits
        // carried over from a map pick would look like the stored values and be dropped on saving.
        _stored = p;
        _category_opened = cmb_category->currentIndex();
        for (const auto& [fname, edit] : custom_widgets) _custom_opened[fname] = edit->text();
        const std::pair<const char*, const number_field::SayiKutusu*> boxes[] = {
            {"lat", txt_lat}, {"lon", txt_lon}, {"alt", txt_alt}};
        for (const auto& [key, box] : boxes) {
            const Json& v = values::member(p, key);
            // Values that are present but not numbers get no snapshot, nor do boxes that report
            // either state. For the rest, the text on show is paired with the stored number, or
            // with nothing if the key is absent, so that an untouched box can return exactly what
            // was stored instead of its rounded text.
            if (box->tutuyor() || box->okunamiyor() || (p.contains(key) && !v.is_number())) continue;
            _kept.keep(key, box->text(), v.is_number() ? std::optional<Json>(v) : std::nullopt);
        }
        _kept.keep("note", txt_note->toPlainText(), p.contains("note") ? std::optional<Json>(p["note"]) : std::nullopt);
    } else {
        _on_category_changed();
    }
    // Applied after the record, so what the user had typed before a map pick wins over the stored
    // values.
    if (a.saved_state.is_object()) _apply_saved_state(a.saved_state);
    // Must follow the saved form, which replaces the whole list of pending links and would wipe
    // out a link added earlier. add_link ignores a target that is linked already.
    if (a.extra_link.is_object() && values::truthy(values::member(a.extra_link, "target_id")))
        add_link(text_of(a.extra_link["target_id"]), text_of(values::member(a.extra_link, "target_name")),
                 text_of(values::member(a.extra_link, "note")));
    // Connected last, so that selecting a category during the filling above does not rebuild the
    // custom rows a second time.
    connect(cmb_category, &QComboBox::currentIndexChanged, this, [this] { _on_category_changed(); });
    files->_refresh_file_list();
    _refresh_link_list();
    setStyleSheet("QLabel { font-weight: bold; }");
}

// Runs before the base class deletes the child widgets, so the list widget handed to the
// attachment list still exists while that object is destroyed.
PlaceDialog::~PlaceDialog() { delete files; }

// Rebuilds the custom rows for the selected category. Text typed into the old rows is not carried
// over, so callers set the values afterwards. If no category matches the id, the form is left
// without custom rows.
void PlaceDialog::_on_category_changed() {
    while (dynamic_form->rowCount() > 0) dynamic_form->removeRow(0);
    // removeRow has deleted the line edits, so the pointers in this map are dangling and must go
    // before anything reads them.
    custom_widgets.clear();
    const QString id = cmb_category->currentData().toString();
    for (const Json& c : categories) {
        if (!c.is_object() || text_of(values::member(c, "id")) != id) continue;
        const Json& fields = values::member(c, "fields");
        if (fields.is_array())
            for (const Json& f : fields) {
                auto* e = new QLineEdit;
                dynamic_form->addRow(text_of(f) + ":", e);
                custom_widgets[text_of(f)] = e;
            }
        return;
    }
}

// Checks first, then builds the record, and uploads last. Each failed check returns with the
// dialog open and result_data untouched.
void PlaceDialog::_on_accept() {
    if (number_field::tamamdan_once_soyle(this)) return;
    // A name made of spaces alone is trimmed to nothing and treated as missing: the name box takes
    // the focus and no message appears.
    const QString name = txt_name->text().trimmed();
    if (name.isEmpty()) {
        txt_name->setFocus();
        return;
    }
    if (auto m = editor_dialogs::ad_sorunu(QStringLiteral("Name"), name, name_rule::Kind::record)) {
        QMessageBox::warning(this, QStringLiteral("Invalid Value"), *m);
        txt_name->setFocus(Qt::OtherFocusReason);
        return;
    }
    const auto lat = values::to_finite(Json(txt_lat->text().toStdString()));
    const auto lon = values::to_finite(Json(txt_lon->text().toStdString()));
    const auto alt = values::to_finite(Json(txt_alt->text().toStdString()));
    // The three values are dereferenced below without another check, so this return is what
    // guarantees that they hold finite numbers.
    if (!lat || !lon || !alt) return;
    // A new place gets a key for each field of its category, with an empty text where nothing was
    // typed. For an existing place _kept_fields may replace this object.
    Json cf = Json::object();
    for (const auto& [fname, edit] : custom_widgets) cf[fname.toStdString()] = edit->text().trimmed().toStdString();
    Json r = Json::object();
    r["id"] = _place_id.toStdString();
    r["category"] = cmb_category->currentData().toString().toStdString();
    r["name"] = name.toStdString();
    r["lat"] = *lat;
    r["lon"] = *lon;
    r["alt"] = *alt;
    r["note"] = txt_note->toPlainText().trimmed().toStdString();
    r["custom_fields"] = cf;
    r["files"] = files->_pending_files;
    r["links"] = _pending_links;
    // Comes before the record rule, so the rule judges the record with its stored values put back,
    // not the raw contents of the form.
    _kept_fields(r);
    // The server's rule, asked before any file goes up: a place it would not
    // keep leaves nothing in the project's store.
    if (_refused_by_record_rule(r)) return;
    // No result means the files could not all be dealt with: the dialog stays open and hands out
    // no record.
    const auto stored = files->_copy_files_to_storage(_owner_client_id);
    if (!stored) return;
    // The key may have been erased by _kept_fields because the stored record had none. It comes
    // back only if there are files to list, so a place without files is not changed by being
    // saved.
    if (r.contains("files") || !stored->empty()) r["files"] = *stored;
    result_data = r;
    // The code 1 equals QDialog::Accepted. A map pick closes with 2 and the delete button with 3,
    // and none of these passes through reject, so uploads are not taken back.
    done(1);
}

// Changes the freshly built record so that whatever the user left alone goes back as it was
// stored, including keys that were absent.
void PlaceDialog::_kept_fields(Json& r) const {
    if (_category_opened < 0) return;  // a new place
    for (const char* key : {"lat", "lon", "alt"})
        _kept.give_back(r, key, (key == std::string("lat") ? txt_lat : key == std::string("lon") ? txt_lon : txt_alt)->text());
    // Compares the untrimmed text, as the snapshot did. A stored note with blank lines at its end
    // therefore survives if it is not edited, although the record was built with the trimmed text.
    _kept.give_back(r, "note", txt_note->toPlainText());
    // A category this window does not list stays the place's own while the choice is left alone.
    const bool same_category = cmb_category->currentIndex() == _category_opened;
    // With another category chosen, this block is skipped and the record keeps just the new
    // category's fields, so the stored custom fields of the old one are dropped.
    if (same_category) {
        if (_stored.contains("category"))
            r["category"] = _stored["category"];
        else
            r.erase("category");
        // Each field left as it opened keeps its stored value, and one the form does not show stays.
        const Json& was = values::member(_stored, "custom_fields");
        Json cf = was.is_object() ? was : Json::object();
        // Starts from the stored object and overwrites edited fields. With {"Phone": "1", "Old":
        // "x"} stored and a form that shows Phone changed to 2, the result is {"Phone": "2",
        // "Old": "x"}. A field that was absent and stays blank is not added, since its text still
        // equals the opened one.
        for (const auto& [fname, edit] : custom_widgets) {
            const auto opened = _custom_opened.find(fname);
            if (opened != _custom_opened.end() && opened->second == edit->text()) continue;
            cf[fname.toStdString()] = edit->text().trimmed().toStdString();
        }
        if (was.is_null() && cf.empty())
            r.erase("custom_fields");
        else
            r["custom_fields"] = std::move(cf);
    }
    // An empty list is dropped only if the stored record had no such key. A stored empty list
    // stays, and so does a list with entries.
    for (const char* key : {"files", "links"})
        if (!_stored.contains(key) && r[key].is_array() && r[key].empty()) r.erase(key);
}

// Returns true if the record was refused, after telling the user why. The refusal text is
// dereferenced on the strength of record_fault having found a fault for the same kind and record.
bool PlaceDialog::_refused_by_record_rule(const Json& record) {
    const auto fault = name_rule::record_fault("place", record);
    if (!fault) return false;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Invalid Value"),
                    QString::fromStdString(*name_rule::record_refusal("place", record)), QMessageBox::Ok, this);
    // Keeps QMessageBox from guessing the format, so tags in the message appear as typed
    // characters.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    // The box that holds what was refused takes the focus.
    const QString field = QString::fromStdString(fault->field);
    // The number in the brackets is taken as the list row, counted from 0: "files[2].name"
    // captures 2 and selects the third row. The pattern is anchored at the start only, so any text
    // may follow the bracket.
    static const QRegularExpression file_row(QStringLiteral("^files\\[(\\d+)\\]"));
    if (const auto m = file_row.match(field); m.hasMatch()) {
        lst_files->setCurrentRow(m.captured(1).toInt());
        lst_files->setFocus(Qt::OtherFocusReason);
    } else if (field.startsWith(QStringLiteral("custom_fields."))) {
        // Map keys are unique, so at most one line edit matches and no break is needed.
        for (auto& [fname, edit] : custom_widgets)
            if (QStringLiteral("custom_fields.") + fname == field) edit->setFocus(Qt::OtherFocusReason);
    } else if (field.startsWith(QStringLiteral("links"))) {
        lst_links->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

// Nothing is deleted here. The code 3 just tells whoever opened the dialog that deletion was asked
// for.
void PlaceDialog::_on_delete_clicked() { done(3); }

// Overrides the virtual QDialog::reject, so Escape and the window's close button take this path as
// well as the Cancel button.
void PlaceDialog::reject() {
    // What this dialog put on the server is not left behind by a cancel.
    files->_uploads_geri_al();
    QDialog::reject();
}

}  // namespace pin_board
