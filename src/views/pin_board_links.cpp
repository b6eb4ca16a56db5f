// The place dialog's link section (pending links, note prompts, the saved form
// of a map pick) and the search dialog that chooses a link target.
#include "views/pin_board.h"

#include "utils/shown_text.h"
#include "utils/values.h"
#include "views/number_field.h"

#include <QComboBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pin_board {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
QString text_of(const Json& v) { return qs(values::text_of(v)); }

// The text of `key`, or the empty text when absent or null.
QString text_or_empty(const Json& rec, const char* key) {
    const Json& v = values::member(rec, key);
    return v.is_null() ? QString() : text_of(v);
}

// A one-line prompt whose label is never read as markup: it shows other users' place names.
std::optional<QString> ask_note(QWidget* parent, const QString& label, const QString& initial) {
    // Gives nothing on cancel and an empty text if the user confirms an empty line. The callers
    // rely on that difference.
    QInputDialog dlg(parent);
    dlg.setInputMode(QInputDialog::TextInput);
    dlg.setWindowTitle("Link Note");
    dlg.setLabelText(label);
    dlg.setTextValue(initial);
    // QInputDialog has no setting for the format of its label, so the label is fetched as a child
    // widget. This has to come after setLabelText, which makes sure that it exists.
    for (QLabel* l : dlg.findChildren<QLabel*>()) l->setTextFormat(Qt::PlainText);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.textValue();
}

// The name is a copy taken at the time of linking, while the id is what the link is matched by.
// The id may arrive as any JSON value, which is why lookups compare ids as text.
Json link_record(const Json& target_id, const Json& target_name, const QString& note) {
    Json l = Json::object();
    l["target_id"] = target_id;
    l["target_name"] = target_name;
    l["note"] = note.toStdString();
    return l;
}
}  // namespace

QString lower_full(const QString& s) {
    // U+0130 lowers to two code points in the full mapping; the rest is Qt's default.
    QString t = s;
    // Has to happen before toLower, which would otherwise handle the character itself. "İzmir", 5
    // characters long, becomes "i", U+0307 and "zmir", 6 in all. Both sides of a search must go
    // through this function, or equal names could fail to match.
    t.replace(QChar(0x0130), QString::fromUtf8("i\u0307"));
    return t.toLower();
}

// ---- PlaceDialog: link section ------------------------------------------------

void PlaceDialog::_show_link_menu() {
    QMenu menu(this);
    menu.addAction("📍 Select from Map", this, [this] { _link_from_map(); });
    menu.addAction("🔍 Search and Select", this, [this] { _link_from_search(); });
    // sender() gives the clicked button while its signal is being handled, and is read before the
    // menu starts its own event loop. The menu opens under that button, or at the cursor if no
    // widget sent the signal.
    auto* w = qobject_cast<QWidget*>(sender());
    menu.exec(w ? w->mapToGlobal(w->rect().bottomLeft()) : QCursor::pos());
}

// The form is saved before closing, in the shape that _apply_saved_state reads back in the next
// dialog. Closing with done(2) bypasses reject, so files uploaded so far stay on the server.
void PlaceDialog::_link_from_map() {
    _save_form_state();
    done(2);
}

// Lists the places that may still be linked. A set of the linked ids is built first, so each place
// needs one lookup instead of a pass over all links.
Json PlaceDialog::_link_candidates() const {
    std::set<QString> pending;
    for (const Json& l : _pending_links) pending.insert(text_or_empty(l, "target_id"));
    Json out = Json::array();
    for (const Json& p : _all_places) {
        // A place without an id could not be found again through a link.
        if (!p.is_object() || !values::truthy(values::member(p, "id"))) continue;
        const QString id = text_of(p["id"]);
        // Leaves out this place and the ones linked already. _link_from_search relies on this when
        // it appends its choice without looking for duplicates.
        if (id == _place_id || pending.count(id)) continue;
        out.push_back(p);
    }
    return out;
}

void PlaceDialog::_link_from_search() {
    const Json cands = _link_candidates();
    if (cands.empty()) {
        QMessageBox::information(this, "Information", "No other place pin found to link.");
        return;
    }
    Json chosen;
    // If set, _search_run takes the place of the dialog. It must return the chosen record as an
    // object; anything else is read as a cancel, just like the null value that a cancelled dialog
    // leaves in chosen.
    if (_search_run) {
        chosen = _search_run(cands);
    } else {
        PlaceLinkSearchDialog dlg(this, cands);
        if (dlg.exec() == QDialog::Accepted) chosen = dlg.get_selected();
    }
    if (!chosen.is_object()) return;
    const QString label = "\"" + text_or_empty(chosen, "name") + "\" short note (optional):";
    // Cancelling this prompt does not cancel the link, which is then added with an empty note. To
    // give up the link, the user has to cancel the search itself.
    const auto note = _note_prompt ? _note_prompt(label, QString()) : ask_note(this, label, QString());
    _pending_links.push_back(link_record(values::member(chosen, "id"), values::member(chosen, "name"),
                                         note ? note->trimmed() : QString()));
    _refresh_link_list();
}

// The list row serves as the index into _pending_links. That holds because _refresh_link_list adds
// one row for each link in the same order, so it must run after each change to the links.
void PlaceDialog::_del_link() {
    const int row = lst_links->currentRow();
    // currentRow is -1 if nothing is selected, and the click then has no effect.
    if (row < 0 || row >= int(_pending_links.size())) return;
    _pending_links.erase(_pending_links.begin() + row);
    _refresh_link_list();
}

void PlaceDialog::_edit_link_note(QListWidgetItem* item) {
    // A null item gives -1 and is turned away by the same range check as an unknown row.
    const int row = item ? lst_links->row(item) : -1;
    if (row < 0 || row >= int(_pending_links.size())) return;
    Json& link = _pending_links[std::size_t(row)];
    const QString label = "\"" + values::shown(text_or_empty(link, "target_name")) + "\" short note:";
    const QString was = text_or_empty(link, "note");
    const auto note = _note_prompt ? _note_prompt(label, was) : ask_note(this, label, was);
    // Here a cancel keeps the old note, while confirming an empty line clears it.
    if (!note) return;
    link["note"] = note->trimmed().toStdString();
    _refresh_link_list();
}

// Rebuilds all rows from _pending_links, which also drops the current selection.
void PlaceDialog::_refresh_link_list() {
    lst_links->clear();
    std::map<QString, QString> emojis;
    if (categories.is_array())
        for (const Json& c : categories)
            if (c.is_object()) emojis[text_or_empty(c, "id")] = text_or_empty(c, "emoji");
    for (const Json& l : _pending_links) {
        // "Unknown" stands for a link without a target_name key. A name stored as null shows as
        // empty text instead.
        const QString shown =
            l.is_object() && l.contains("target_name") ? text_or_empty(l, "target_name") : QString("Unknown");
        const QString note = text_or_empty(l, "note");
        const QString target = text_or_empty(l, "target_id");
        QString emoji = "📍";
        // The emoji comes from the target's present category, not from the link. The first place
        // with the id decides, and the pin stays if the target is not among the places or its
        // category is not known.
        for (const Json& p : _all_places) {
            if (!p.is_object() || text_or_empty(p, "id") != target) continue;
            if (auto it = emojis.find(text_or_empty(p, "category")); it != emojis.end()) emoji = it->second;
            break;
        }
        QString row = "🔗 " + emoji + " " + values::shown(shown);
        if (!note.isEmpty()) row += "  —  " + values::shown(note);
        auto* item = new QListWidgetItem(row);
        item->setToolTip(note.isEmpty() ? QString("Double-click to add a note") : "Note: " + values::shown(note));
        lst_links->addItem(item);
    }
}

// Collects the form as it stands, without the checks of _on_accept, so a half-filled form survives
// a map pick.
void PlaceDialog::_save_form_state() {
    Json s = Json::object();
    s["category"] = cmb_category->currentData().toString().toStdString();
    s["name"] = txt_name->text().trimmed().toStdString();
    // Coordinates are saved as text and not as numbers, so that an empty or unfinished entry comes
    // back just as it was typed.
    s["lat"] = txt_lat->text().toStdString();
    s["lon"] = txt_lon->text().toStdString();
    s["alt"] = txt_alt->text().toStdString();
    s["note"] = txt_note->toPlainText().trimmed().toStdString();
    Json cf = Json::object();
    for (const auto& [name, edit] : custom_widgets) cf[name.toStdString()] = edit->text().trimmed().toStdString();
    s["custom_fields"] = cf;
    s["files"] = files->_pending_files;
    s["links"] = _pending_links;
    // Files this dialog already put on the server go with the form, so the next dialog
    // deletes them again on a cancel or a removal.
    Json up = Json::array();
    for (const std::string& id : files->_uploaded_ids) up.push_back(id);
    s["uploaded_ids"] = up;
    _saved_state = s;
}

// Lays a saved form over the current one. Keys missing from the state leave their widgets as they
// are. The snapshots used on saving are not touched, so restored edits still count as edits.
void PlaceDialog::_apply_saved_state(const Json& s) {
    if (!s.is_object()) return;
    const Json& cat = values::member(s, "category");
    if (!cat.is_null() && !text_of(cat).isEmpty()) {
        const int idx = cmb_category->findData(text_of(cat));
        // The category goes first, since changing it deletes and recreates the custom line edits
        // that are filled further down. If the index is the same, nothing is rebuilt and the
        // values from the record stay until they are overwritten. An id not in the box changes
        // nothing.
        if (idx >= 0 && idx != cmb_category->currentIndex()) {
            cmb_category->setCurrentIndex(idx);
            _on_category_changed();
        }
    }
    if (s.contains("name")) txt_name->setText(text_of(s["name"]));
    if (s.contains("lat")) txt_lat->setText(text_of(s["lat"]));
    if (s.contains("lon")) txt_lon->setText(text_of(s["lon"]));
    if (s.contains("alt")) txt_alt->setText(text_of(s["alt"]));
    if (s.contains("note")) txt_note->setPlainText(text_of(s["note"]));
    const Json& cf = values::member(s, "custom_fields");
    // Values whose field is not on the current form are passed over.
    if (cf.is_object())
        for (auto it = cf.begin(); it != cf.end(); ++it)
            if (auto w = custom_widgets.find(qs(it.key())); w != custom_widgets.end()) w->second->setText(text_of(it.value()));
    // The files and links replace the record's lists instead of being merged with them, so entries
    // the user had removed before the pick do not return.
    if (values::member(s, "files").is_array()) files->_pending_files = s["files"];
    if (values::member(s, "links").is_array()) _pending_links = s["links"];
    const Json& up = values::member(s, "uploaded_ids");
    if (up.is_array())
        for (const Json& id : up)
            if (values::truthy(id)) files->_uploaded_ids.insert(values::text_of(id));
}

// Returns false and changes nothing if the id is empty or linked already, so a repeated call for
// one target leaves a single link with its first note.
bool PlaceDialog::add_link(const QString& target_id, const QString& target_name, const QString& note) {
    if (target_id.isEmpty()) return false;
    for (const Json& l : _pending_links)
        if (text_or_empty(l, "target_id") == target_id) return false;
    _pending_links.push_back(link_record(target_id.toStdString(), target_name.toStdString(), note));
    _refresh_link_list();
    return true;
}

// ---- PlaceLinkSearchDialog ------------------------------------------------------

PlaceLinkSearchDialog::PlaceLinkSearchDialog(QWidget* parent, const Json& places) : QDialog(parent) {
    setWindowTitle("🔍 Select Place Pin");
    setMinimumSize(480, 400);
    if (places.is_array()) _places = places;
    // Read without the dialog's fallback entry. If no categories load, the filter shows plain ids
    // and the rows show the pin emoji.
    const Json cats = load_categories();
    if (cats.is_array())
        for (const Json& c : cats) {
            if (!c.is_object()) continue;
            const std::string id = values::text_of(values::member(c, "id"));
            _emoji_map[id] = values::member(c, "emoji");
            _cat_name_map[id] = values::member(c, "name");
        }
    _haystack.reserve(_places.size());
    // Each place gets one entry, even if it has no name or category, so that _haystack and _places
    // share their indices. Lowercasing once here spares doing it for each place at each keystroke.
    for (const Json& p : _places) {
        const std::string cat = values::text_of(values::member(p, "category"));
        const auto cn = _cat_name_map.find(cat);
        _haystack.push_back({lower_full(text_or_empty(p, "name")), lower_full(text_or_empty(p, "note")),
                             cn == _cat_name_map.end() ? QString() : lower_full(text_of(cn->second))});
    }

    auto* root = new QVBoxLayout(this);
    auto* sr = new QHBoxLayout;
    sr->addWidget(new QLabel("🔍"));
    txt_search = new QLineEdit;
    txt_search->setPlaceholderText("Search by name or category...");
    sr->addWidget(txt_search);
    root->addLayout(sr);

    auto* fr = new QHBoxLayout;
    fr->addWidget(new QLabel("Category:"));
    cmb_filter = new QComboBox;
    // The empty item data means no filtering by category in _match.
    cmb_filter->addItem("All", QString());
    std::set<std::string> seen;
    for (const Json& p : _places) {
        const Json& c = values::member(p, "category");
        const std::string id = c.is_null() ? std::string() : values::text_of(c);
        // Offers the categories that occur among the places, once each and in order of first
        // appearance: places with a, b, a give the entries a and b. Places with no category add
        // none, and are found under "All".
        if (id.empty() || !seen.insert(id).second) continue;
        const auto e = _emoji_map.find(id);
        const auto n = _cat_name_map.find(id);
        const QString emoji = e == _emoji_map.end() ? QString("📍") : text_of(e->second);
        // A category that is not loaded is listed by its id, so its places can still be filtered.
        const QString name = n == _cat_name_map.end() ? qs(id) : text_of(n->second);
        cmb_filter->addItem(values::shown(emoji + " " + name), qs(id));
    }
    fr->addWidget(cmb_filter, 1);
    root->addLayout(fr);

    table = new QTableWidget(0, 3);
    table->setHorizontalHeaderLabels({"", "Name", "Coordinates"});
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Must stay off: table row r stands for _filtered[r], and sorting would move rows without
    // moving those indices, so another place would be picked.
    table->setSortingEnabled(false);
    root->addWidget(table);

    lbl_count = new QLabel;
    lbl_count->setStyleSheet("color: #666; font-size: 11px;");
    root->addWidget(lbl_count);

    auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // Goes through the dialog's own check and not straight to accept, so pressing OK with no row
    // selected keeps the dialog open.
    connect(bb, &QDialogButtonBox::accepted, this, [this] { _on_accept(); });
    connect(bb, &QDialogButtonBox::rejected, this, &QDialog::reject);
    root->addWidget(bb);

    // Connected after all widgets exist. Adding the first entry to the filter box changes its
    // index, and _on_search would then have reached for a table that was not there yet.
    connect(txt_search, &QLineEdit::textChanged, this, [this] { _on_search(); });
    connect(cmb_filter, &QComboBox::currentIndexChanged, this, [this] { _on_search(); });
    connect(table, &QTableWidget::cellDoubleClicked, this, [this] { _on_double_click(); });

    for (std::size_t i = 0; i < _places.size(); ++i) _filtered.push_back(i);
    _refresh_table();
    txt_search->setFocus();
}

// Returns indices into _places in ascending order, leaving the widgets alone. A place has to pass
// both the category filter and the text query, and with both empty every place is returned.
std::vector<std::size_t> PlaceLinkSearchDialog::_match(const QString& query, const QString& filter) const {
    const QString q = lower_full(query.trimmed());
    const std::string f = filter.toStdString();
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < _places.size(); ++i) {
        if (!f.empty()) {
            const Json& c = values::member(_places[i], "category");
            if ((c.is_null() ? std::string() : values::text_of(c)) != f) continue;
        }
        if (!q.isEmpty()) {
            const auto& h = _haystack[i];
            // The query may occur anywhere in the name, the note or the category name. " CAFE " is
            // trimmed and lowered to "cafe", which is found in "old cafe".
            if (!h[0].contains(q) && !h[1].contains(q) && !h[2].contains(q)) continue;
        }
        out.push_back(i);
    }
    return out;
}

void PlaceLinkSearchDialog::_on_search() {
    _filtered = _match(txt_search->text(), cmb_filter->currentData().toString());
    _refresh_table();
}

void PlaceLinkSearchDialog::_refresh_table() {
    table->setUpdatesEnabled(false);
    // Going through zero rows discards the old items and the current row, so a selection made
    // under the previous filter cannot end up on a different place.
    table->setRowCount(0);
    table->setRowCount(int(_filtered.size()));
    auto item = [](const QString& t) { return new QTableWidgetItem(values::shown(t)); };
    for (int r = 0; r < int(_filtered.size()); ++r) {
        const Json& p = _places[_filtered[std::size_t(r)]];
        const Json& c = values::member(p, "category");
        QString emoji = "📍";
        if (!c.is_null())
            if (auto e = _emoji_map.find(values::text_of(c)); e != _emoji_map.end()) emoji = text_of(e->second);
        const QString name = p.is_object() && p.contains("name") ? text_of(p["name"]) : QString("Unnamed");
        auto coord = [&](const char* k) {
            // Missing or unusable coordinates are shown as zero. This affects the display only, as
            // the record in _places is not changed.
            return qs(values::format_fixed(values::to_finite(values::member(p, k)).value_or(0.0), 4));
        };
        table->setItem(r, 0, item(emoji));
        table->setItem(r, 1, item(name));
        table->setItem(r, 2, item(coord("lat") + ", " + coord("lon")));
    }
    table->setUpdatesEnabled(true);
    lbl_count->setText(QString("Showing %1/%2 place pins").arg(_filtered.size()).arg(_places.size()));
}

// The double click has already made its row the current one, so the row is accepted as if OK had
// been pressed.
void PlaceLinkSearchDialog::_on_double_click() { _on_accept(); }

void PlaceLinkSearchDialog::_on_accept() {
    const int row = table->currentRow();
    // Also covers an empty result list, where there is no current row. If _warn is set, it
    // receives the message in place of the modal box.
    if (row < 0 || row >= int(_filtered.size())) {
        if (_warn)
            _warn("Warning", "Please select a place pin.");
        else
            QMessageBox::warning(this, "Warning", "Please select a place pin.");
        return;
    }
    // The row leads through _filtered to the place: with _filtered holding 1 and 4, row 1 selects
    // _places[4]. The record is set before accept, so it is ready once exec returns.
    _selected = _places[_filtered[std::size_t(row)]];
    accept();
}

}  // namespace pin_board
