// Place pins in the window: creating, editing and deleting places, drawing
// places on the globe, the place card, the attachment store and the two-way links.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "server/store_link.h"
#include "utils/shown_text.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/parcel_format.h"
#include "utils/record_edit.h"
#include "utils/teshis.h"
#include "utils/values.h"
#include "views/lookup_panel.h"
#include "views/overlay_panel.h"
#include "views/pin_board.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>
#include <utility>

namespace {

// The keys the place form shows.
const std::vector<std::string> kPlaceFormKeys = {"category", "name",          "lat",   "lon",  "alt",
                                                 "note",     "custom_fields", "files", "links"};

// Keeps the window's JSON list of places in step with the globe, the search dock and the server.
// An edit works on a copy, runs a dialog, then finds the stored record again by id. The dialog's
// code decides what follows: 1 saves, 2 keeps the form waiting while a click on the globe picks a
// link target, 3 deletes, and other codes cancel. Uploads made in a dialog are taken back unless
// its form is saved or waiting. After an edit or deletion, changes to linked places and
// attachments travel as a job beside the server change.
logging::Logger& log() { return applog::logger(); }
QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string txt(const Json& v) { return values::text_of(v); }
// A record's text in the card's HTML: its hidden and bidi characters written
// out, then escaped. A note keeps its own lines.
std::string card_text(const std::string& s) { return helpers::html_kacir(values::visible_controls(s)); }
// Null is turned into an empty cell here, before text_of sees it.
std::string card_text(const Json& v) { return card_text(v.is_null() ? std::string() : txt(v)); }
std::string card_lines(const Json& v) {
    return helpers::html_kacir(values::visible_controls_in_lines(v.is_null() ? std::string() : txt(v)));
}

// Returns a pointer into the list itself, good only until the list grows, shrinks or is replaced,
// so callers copy the record before they open a dialog. Ids are compared as text and the first
// match wins; a list that is no array, or an unknown id, gives nullptr.
Json* find_place(Json& places, const std::string& id) {
    if (!places.is_array()) return nullptr;
    for (Json& p : places)
        if (p.is_object() && p.contains("id") && txt(p["id"]) == id) return &p;
    return nullptr;
}

// The target ids of a record's links; a link without a usable target is skipped.
std::set<std::string> link_targets(const Json& rec) {
    // A set, so two links to one place count once and an edit can compare its links before and
    // after by simple lookup.
    std::set<std::string> out;
    const Json& links = values::member(rec, "links");
    if (links.is_array())
        for (const Json& l : links)
            if (values::truthy(values::member(l, "target_id"))) out.insert(txt(l["target_id"]));
    return out;
}

// Used both when one attachment is removed and when the whole cache is cleared. The clearing
// deletes every file directly in this folder, so nothing else should be kept there.
std::string cache_dir() {
    return QDir(qs(config::cache_dir())).filePath("pin_files").toStdString();
}

// Category id -> member (only categories that are maps holding both).
std::map<std::string, Json> category_map(const Json& cats, const char* key) {
    // When two categories share an id, the later one wins.
    std::map<std::string, Json> m;
    if (cats.is_array())
        for (const Json& c : cats)
            if (c.is_object() && c.contains("id") && c.contains(key)) m[txt(c["id"])] = c[key];
    return m;
}

// Sets *ok to false on failure and leaves it alone on success, so one flag that starts true can
// collect several calls. The text is empty on failure; the caller supplies the dash.
std::string fixed_or_dash(const Json& v, int decimals, bool* ok) {
    const auto d = values::to_finite(v);
    if (!d) {
        *ok = false;
        return {};
    }
    return values::format_fixed(*d, decimals);
}

// Label and cell go into the markup as given, so text taken from a record must be escaped by the
// caller, as card_text and card_lines do.
std::string row(const std::string& label, const std::string& cell, const char* td_style = nullptr) {
    std::string r = "<tr><th scope=\"row\">" + label + "</th><td";
    if (td_style) r += std::string(" style=\"") + td_style + "\"";
    return r + ">" + cell + "</td></tr>";
}

// Lets the dialogs reach the window's own upload and delete functions through the PinFileHost
// interface. It holds a plain reference, which works because the window owns the object.
class WindowPinFiles : public pin_board::PinFileHost {
public:
    explicit WindowPinFiles(MainWindow& w) : w_(w) {}
    std::pair<bool, Json> upload_pin_file_to_server(const QString& p, const QString& n, const QString& t,
                                                   const Json& owner) override {
        return w_.upload_pin_file_to_server(p, n, t, owner);
    }
    bool delete_pin_file_from_server(const QString& id) override { return w_.delete_pin_file_from_server(id); }

private:
    MainWindow& w_;
};

pin_board::PinFileHost* pin_host(MainWindow& w) {
    // Built on first use and kept by the window, so the pointer handed to a dialog outlives that
    // dialog.
    if (!w._pin_file_host) w._pin_file_host = std::make_unique<WindowPinFiles>(w);
    // The category editor finds the store up its parent chain.
    if (pin_board::pin_file_host_of(&w) != w._pin_file_host.get()) pin_board::offer_pin_file_host(&w, w._pin_file_host.get());
    return w._pin_file_host.get();
}

// A saved form that no dialog will take up again: what its first dialog uploaded goes.
void drop_saved_uploads(MainWindow& w, const Json& state) {
    // The saved form carries the ids of its uploads under this key; a form without such a list has
    // nothing to delete.
    const Json& up = values::member(state, "uploaded_ids");
    if (!up.is_array()) return;
    for (const Json& id : up)
        if (values::truthy(id)) pin_host(w)->delete_pin_file_from_server(qs(txt(id)));
}

// A runner set in _place_dialog_run replaces exec() and must answer with the same codes: 1 to
// save, 2 to pick on the map, 3 to delete, anything else to cancel.
int run_dialog(MainWindow& w, pin_board::PlaceDialog& dlg) {
    return w._place_dialog_run ? w._place_dialog_run(dlg) : dlg.exec();
}

}  // namespace

// ---- drawing ----------------------------------------------------------------

// The tab lists the same pins as the globe: whatever changed them (a project
// loaded, another user's change, a pin added here) shows there too.
void MainWindow::_arama_yerlerini_guncelle(const Json& categories) {
    // A missing or hidden dock is left alone. A null categories argument makes this function load
    // them itself; visualize_places passes the ones it already has.
    if (!search_dock || search_dock->isHidden()) return;
    guard::run("Arama paneli yerleri güncellenemedi: ", [&] {
        search_dock->update_places(&places, categories.is_null() ? pin_board::load_categories() : categories);
    }, &log());
}

namespace {

// Each category's emoji and symbol code; a category the page cannot name is
// skipped, it never stops the drawing.
struct PlaceLooks {
    // Both maps are filled together, so they hold the same ids; a category without a usable symbol
    // code gets an empty one.
    std::map<std::string, Json> emoji, code;
    explicit PlaceLooks(const Json& cats) {
        if (!cats.is_array()) return;
        for (const Json& c : cats) {
            if (!c.is_object() || !c.contains("id") || !c.contains("emoji")) continue;
            const std::string id = txt(c["id"]);
            emoji[id] = c["emoji"];
            const Json& s = values::member(c, "app6_sidc");
            code[id] = values::truthy(s) ? s : Json("");
        }
    }
    // Adds the page's extra keys to a copy, so they never enter the stored place or what is sent
    // to the server. A missing or unknown category gets the 📍 emoji and an empty symbol code.
    Json page_record(const Json& p, std::size_t i) const {
        Json e = p;
        e["teshis_kaynak"] = teshis::kaynak_tanimi("places", p, i);
        const Json& cat = values::member(p, "category");
        const std::string cid = cat.is_null() ? std::string() : txt(cat);
        // A null category skips the lookup; its empty cid could otherwise match a category whose
        // id is empty text.
        const auto ei = cat.is_null() ? emoji.end() : emoji.find(cid);
        e["emoji"] = ei != emoji.end() ? ei->second : Json("📍");
        const auto ci = cat.is_null() ? code.end() : code.find(cid);
        e["app6_sidc"] = ci != code.end() ? ci->second : Json("");
        return e;
    }
};

}  // namespace

void MainWindow::visualize_places() {
    const Json cats = pin_board::load_categories();
    // Done before the readiness check, so the search dock follows the list even while the globe
    // cannot be drawn.
    _arama_yerlerini_guncelle(cats);
    if (!is_cesium_ready) return;
    const PlaceLooks looks(cats);
    Json out = Json::array();
    // The index passed on is the position in places, not in out: if entry 1 of three is no object,
    // the page still gets the others with indices 0 and 2.
    if (places.is_array())
        for (std::size_t i = 0; i < places.size(); ++i)
            if (places[i].is_object()) out.push_back(looks.page_record(places[i], i));
    page().visualize_places(out);
}

// Builds page records for the chosen client ids through the same PlaceLooks as the full drawing,
// so a place sent alone looks the same as in a complete pass.
Json MainWindow::_place_items(const std::vector<std::string>& client_ids) {
    const PlaceLooks looks(pin_board::load_categories());
    return _record_items(
        places, client_ids, [](const Json& p) { return p.is_object(); },
        [&looks](const Json& p, std::size_t i) { return looks.page_record(p, i); });
}

// ---- card -------------------------------------------------------------------

void MainWindow::on_map_place_clicked(const QString& place_id) { on_place_clicked(place_id); }

void MainWindow::on_place_clicked(const QString& place_id) {
    // A pick already taken waits for its dialog: a second click is not another pick.
    if (_link_selection_reopen_pending) return;
    // While a link target is awaited, a click on a place is the pick and opens no card.
    if (_link_selection_mode) {
        _on_link_target_selected(place_id);
        return;
    }
    Json* p = find_place(places, place_id.toStdString());
    if (!p) return;
    // The card is built from a copy, not through the pointer into the list.
    const Json place = *p;
    const Json& name = values::member(place, "name");
    const std::string title = place.contains("name") ? values::visible_controls(txt(name)) : std::string("Yer Bilgisi");
    const std::string html = _place_card_html(place).toStdString();
    page().show_custom_info_card(title, html, "place_" + place_id.toStdString());
}

QString MainWindow::_place_card_html(const Json& place) {
    const Json cats = pin_board::load_categories();
    std::string emoji = "📍", cname = "Bilinmiyor";
    const Json& cat = values::member(place, "category");
    if (cats.is_array() && !cat.is_null())
        for (const Json& c : cats)
            if (c.is_object() && c.contains("id") && c["id"] == cat) {
                emoji = txt(values::member(c, "emoji"));
                cname = txt(values::member(c, "name"));
                break;
            }
    std::string body = row("Kategori", card_text(emoji) + " " + card_text(cname));
    // One flag covers both coordinates: if either is not a finite number the row shows a dash,
    // never half a position.
    bool ok = true;
    const std::string lat = fixed_or_dash(values::member(place, "lat"), 6, &ok);
    const std::string lon = fixed_or_dash(values::member(place, "lon"), 5, &ok);
    body += row("Konum", ok ? lat + ", " + lon : std::string("—"));
    const auto alt = values::to_finite(values::member(place, "alt"));
    // Stored in metres and shown in both units: 100 becomes "100.0 m / 328 ft", since 100 / 0.3048
    // is about 328.08.
    body += row("Elevation (MSL)", alt ? values::format_fixed(*alt, 1) + " m / " +
                                             values::format_fixed(std::round(*alt / 0.3048), 0) + " ft"
                                       : std::string("—"));
    const Json& cf = values::member(place, "custom_fields");
    // Custom fields without a truthy value get no row.
    if (cf.is_object())
        for (auto it = cf.begin(); it != cf.end(); ++it)
            if (values::truthy(it.value())) body += row(card_text(it.key()), card_text(it.value()));
    // The pre-wrap style makes the line breaks that card_lines leaves in the note visible.
    body += row("Not", place.contains("note") ? card_lines(place["note"]) : std::string("—"),
                "white-space: pre-wrap;");
    const Json& files = values::member(place, "files");
    // An attachment value that is no array is treated as an empty list, for which the builder
    // returns empty text and the row is left out.
    const QString fh = _build_files_html(files.is_array() ? files : Json::array());
    if (!fh.isEmpty()) body += row("Dosyalar", fh.toStdString());
    const QString lh = _build_links_html(place);
    if (!lh.isEmpty()) body += row("Bağlantılar", lh.toStdString());
    return qs("<table class=\"cesium-infoCard-customTable\"><tbody>" + body + "</tbody></table>");
}

QString MainWindow::_build_links_html(const Json& place) {
    const Json& links = values::member(place, "links");
    if (!links.is_array() || links.empty()) return {};
    const auto emojis = category_map(pin_board::load_categories(), "emoji");
    std::string out;
    for (const Json& l : links) {
        const Json& tid = values::member(l, "target_id");
        const std::string target = tid.is_null() ? std::string() : txt(tid);
        // The name shown is the one stored in the link, so it does not follow a later renaming of
        // the target; the emoji below comes from the target's current category.
        const std::string shown = l.is_object() && l.contains("target_name") ? txt(l["target_name"]) : "Bilinmiyor";
        const std::string note = txt(values::member(l, "note"));
        std::string emoji = "📍";
        // A target that is no longer in the list still gets its line, with the default 📍.
        if (Json* t = find_place(places, target)) {
            const std::string cid = t->contains("category") ? txt((*t)["category"]) : std::string();
            if (auto it = emojis.find(cid); it != emojis.end()) emoji = txt(it->second);
        }
        out += "<a href=\"#\" style=\"color:#1565C0; text-decoration:underline; cursor:pointer; display:block; "
               "margin:3px 0; padding:2px 4px; border-radius:3px; background:rgba(25,118,210,0.08);\" "
               "onclick=\"event.preventDefault(); " + PageApi::fly_to_place_pin_call(target) + "\">🔗 " + card_text(emoji) + " " + card_text(shown) +
               "</a>";
        if (!note.empty())
            out += "<span style=\"color:#888;font-size:11px;display:block;margin-left:18px\">" +
                   card_text(note) + "</span>";
    }
    return qs(out);
}

QString MainWindow::_build_files_html(const Json& files) {
    if (!files.is_array() || files.empty()) return {};
    QStringList items;
    for (const Json& f : files) {
        const Json& type = values::member(f, "type");
        const std::string name = f.is_object() && f.contains("name") ? txt(f["name"]) : "dosya";
        const std::string sid = txt(values::member(f, "server_id"));
        // An attachment with a server id is opened through that id; one without is opened by its
        // local path.
        std::string click;
        if (!sid.empty())
            click = PageApi::open_pin_file_call(sid, name, type);
        else
            click = PageApi::open_file_call(txt(values::member(f, "path")));
        items << qs("<a href=\"#\" onclick=\"event.preventDefault(); " + click +
                    "\" style=\"color:#2980b9; text-decoration:underline; cursor:pointer; margin-right:8px;\">") +
                     pin_board::file_icon(type) + " " + qs(card_text(name)) + "</a>";
    }
    return items.join("<br>");
}

void MainWindow::fly_to_linked_place(const QString& place_id) {
    Json* p = find_place(places, place_id.toStdString());
    if (!p) return;
    std::string why;
    // On failure no card is opened; the status bar gives the reason if the page call supplied one.
    if (!page().fly_camera_over(values::member(*p, "lon"), values::member(*p, "lat"), values::member(*p, "alt"), &why)) {
        if (!why.empty()) statusBar()->showMessage(values::shown("'" + txt(values::member(*p, "name")) + "' haritada çizilmiyor: " + why));
        return;
    }
    // The card waits 1.6 seconds after the flight is started. The id is captured rather than the
    // pointer, so the place is looked up again then, and one deleted meanwhile simply opens
    // nothing.
    QTimer::singleShot(1600, this, [this, place_id] {
        guard::run("Yer kartı gösterilemedi: ", [&] { on_place_clicked(place_id); }, &log());
    });
}

// ---- lifecycle --------------------------------------------------------------

void MainWindow::add_place_from_context() {
    const Json& p = last_clicked_point;
    if (!p.is_object() || p.empty()) return;
    const auto lat = values::to_finite(values::member(p, "lat"));
    const auto lon = values::to_finite(values::member(p, "lon"));
    // A position is required, while a missing or unusable altitude becomes 0 below.
    if (!lat || !lon) {
        log().warning("Yer eklenemedi: tıklanan noktanın konumu sayı değil");
        return;
    }
    add_place_at_location(*lat, *lon, values::to_finite(values::member(p, "alt")).value_or(0.0));
}

void MainWindow::add_place_at_location(double lat, double lon, double alt, const QString& name) {
    pin_board::PlaceDialog::Args a;
    a.lat = lat;
    a.lon = lon;
    a.alt = alt;
    a.all_places = places;
    a.host = pin_host(*this);
    pin_board::PlaceDialog dlg(this, a);
    if (!name.isEmpty()) dlg.txt_name->setText(name + " Pin");
    const int code = run_dialog(*this, dlg);
    // Only an accepted dialog keeps what it uploaded while trying to accept.
    if (code != 1) dlg.files->_uploads_geri_al();
    // Code 2 asks to pick a link on the map, which needs a stored place to come back to; a new one
    // has no record yet, so the form is not kept.
    if (code == 2) {
        QMessageBox::information(this, "Bilgi",
                                 "Önce yeri kaydedin, sonra düzenleme menüsünden bağlantı ekleyebilirsiniz.");
        return;
    }
    if (code != 1) return;
    Json record = dlg.get_data();
    if (!record.is_object() || record.empty()) return;
    // Attached before the refusal check, so the record that is checked is the same one that is
    // stored and pushed.
    _attach_meta(record, "place");
    // Asked before the window keeps it: a place the server refuses is no place of the project.
    if (_record_refused("place", record)) {
        dlg.files->_uploads_geri_al();
        return;
    }
    places.push_back(record);
    std::vector<std::string> changed;
    // Writes the back links into the other places in memory and collects only the ids that really
    // changed. The new place is pushed first and those places after it, as their new links refer
    // to its id.
    _sync_bidirectional_links(record, &changed);
    _sync_push_entity("place", record);
    _push_link_targets(changed);
    visualize_places();
}

void MainWindow::add_place_at_coordinates(const Json& lat, const Json& lon, const Json& alt, const Json& name) {
    std::cout << "[DEBUG PY] MainWindow add_place_at_coordinates: " << txt(lat) << ", " << txt(lon) << ", "
              << txt(alt) << ", " << txt(name) << std::endl;
    // The page may ask for anything; only a user who may manage pins gets the dialog.
    _check_permission("manage_pins", [&] {
        const auto la = values::to_finite(lat), lo = values::to_finite(lon);
        if (!la || !lo) {
            log().warning("Yer eklenemedi: sayfanın verdiği konum sayı değil");
            return;
        }
        add_place_at_location(*la, *lo, values::to_finite(alt).value_or(0.0), qs(txt(name)));
    }, "Bu işlem için Yetkiniz bulunmuyor.");
}

void MainWindow::edit_place_by_id(const QString& place_id) {
    Json* p = find_place(places, place_id.toStdString());
    if (!p) return;
    // Copied because the calls below run a dialog, during which the list may change and leave p
    // pointing at nothing.
    const Json place = *p;
    _check_permission("manage_pins", [&] {
        // This dialog replaces a form left waiting for a pick; otherwise the pick would reopen
        // that stale form over what this one stores.
        _end_link_selection();
        _do_edit_place(place, place_id);
    }, "Bu işlem için Yetkiniz bulunmuyor.");
}

void MainWindow::_do_edit_place(const Json& place, const QString& place_id, const Json& extra_link,
                                const Json& saved_state) {
    pin_board::PlaceDialog::Args a;
    // Values that are no finite number open in the form as 0.
    auto num = [&](const char* k) { return values::to_finite(values::member(place, k)).value_or(0.0); };
    a.lat = num("lat");
    a.lon = num("lon");
    a.alt = num("alt");
    a.place_data = place;
    a.all_places = places;
    a.saved_state = saved_state;
    a.extra_link = extra_link;
    a.host = pin_host(*this);
    // A form back from a pick on the map stands on the version it first opened on.
    const Json seen = !saved_state.is_null() && !_link_selection_seen.is_null() ? _link_selection_seen : _version_seen(place);
    // Taken once, so a later edit cannot inherit this version. If this dialog ends in another
    // pick, it is stored again from seen.
    _link_selection_seen = Json();
    pin_board::PlaceDialog dlg(this, a);
    const int code = run_dialog(*this, dlg);
    // A map pick keeps the uploads: their ids travel in the saved form to the next dialog.
    if (code != 1 && code != 2) dlg.files->_uploads_geri_al();
    const std::string id = place_id.toStdString();
    if (code == 2) {
        // Together these members hold the edit between two dialogs: the source id, the unsaved
        // form, the version it started from and the record as opened, which stands in if the place
        // is deleted during the pick.
        _link_selection_mode = true;
        _link_selection_source_id = id;
        _link_selection_saved_state = dlg.get_saved_state();
        _link_selection_seen = seen;
        _link_selection_place = place;
        statusBar()->showMessage(
            "📍 Haritadan bağlantı seçimi: Bağlanmak istediğiniz yer işaretine tıklayın. (ESC = İptal)");
        return;
    }
    if (code == 3) {
        // Deleting needs manage_assets on top of the manage_pins right that opened the dialog, and
        // it carries the version this form was opened on.
        _check_permission("manage_assets", [&] { _delete_place_confirmed(place, place_id, SeenVersion::of(seen)); },
                          "Pin silmek için yetkiniz bulunmuyor.");
        return;
    }
    if (code != 1) return;
    Json fresh = dlg.get_data();
    if (!fresh.is_object()) return;
    // The list may have changed while the dialog was open: the record is found again by id.
    Json* stored = find_place(places, id);
    if (!stored) {
        _edited_place_deleted(place, place_id, std::move(fresh), *dlg.files);
        return;
    }
    // The base is the record as it stands now, not as it was when the dialog opened, so changes
    // made meanwhile to keys outside the form survive.
    const Json current = *stored;
    // What the form does not show stays as stored.
    fresh = record_edit::over(current, fresh, kPlaceFormKeys);
    // The stored id is put back in its own JSON type; the text form is used only when the record
    // has none.
    fresh["id"] = current.contains("id") ? current["id"] : Json(id);
    // An existing client id is passed on so the record keeps its identity; without one, an empty
    // string goes in.
    const Json& cid = values::member(values::member(fresh, "_meta"), "client_id");
    _attach_meta(fresh, "place", values::truthy(cid) ? txt(cid) : std::string());
    if (_record_refused("place", fresh)) {
        dlg.files->_uploads_geri_al();
        return;
    }
    // Compares the links before and after: with A and B before and B and C now, C is linked, A is
    // unlinked and B is not touched.
    const auto before = link_targets(current), now = link_targets(fresh);
    const std::string name = txt(values::member(fresh, "name"));
    std::vector<std::string> linked, unlinked;
    for (const std::string& t : now)
        if (!before.count(t)) linked.push_back(t);
    for (const std::string& t : before)
        if (!now.count(t)) unlinked.push_back(t);
    // Looked up again rather than written through stored, since other window functions have run
    // since that pointer was taken.
    if (Json* again = find_place(places, id)) *again = fresh;
    // The files the user took off the list and the other ends of the links
    // changed go only once the edit is taken: an edit refused as stale, whose
    // server record the user takes back, still lists those files and links.
    const std::set<std::string> removed = dlg.files->_removed_server_ids;
    _sync_push_entity("place", fresh, seen,
                      place_attachments_job(id, name, linked, unlinked, {removed.begin(), removed.end()}));
    visualize_places();
    statusBar()->showMessage("Yer güncellendi.");
    // Opens the card again so that it shows the values just saved.
    on_place_clicked(place_id);
}

void MainWindow::_edited_place_deleted(const Json& place, const QString& place_id, Json fresh,
                                       pin_board::AttachmentList& files) {
    const std::string id = place_id.toStdString();
    // There is no stored record any more, so the place as the dialog opened on it is the base for
    // the keys the form does not show.
    fresh = record_edit::over(place, fresh, kPlaceFormKeys);
    fresh["id"] = place.contains("id") ? place["id"] : Json(id);
    // The colleague's deletion took the files the place had on the server:
    // back, it lists only those added in this dialog.
    if (fresh.contains("files") && fresh["files"].is_array()) {
        Json kept = Json::array();
        for (const Json& f : fresh["files"]) {
            const Json& sid = values::member(f, "server_id");
            // Drops only attachments that were on the server when the dialog opened. If the place
            // had file 5 and the user added file 9, only 9 stays; entries without a server id stay
            // too.
            if (values::truthy(sid) && files._original_server_ids.count(txt(sid))) {
                log().info("Geri yüklenen yerin sunucudan silinmiş eki listeden çıktı: " + txt(sid));
                continue;
            }
            kept.push_back(f);
        }
        fresh["files"] = std::move(kept);
    }
    // An empty result means the place does not go back into the list now.
    const std::optional<Json> back = _edit_of_deleted("place", place, std::move(fresh));
    if (!back) {
        // Left for later, the edit waits with what it uploaded; dropped, that goes.
        const std::string cid = _record_cid(place);
        // The uploads stay only if a conflict is still held under this client id, because that
        // waiting edit refers to them. With no replica_control, no client id or no conflict,
        // nothing will claim them and they are taken back.
        if (!replica_control || cid.empty() || replica_control->conflict_of(cid).is_null()) files._uploads_geri_al();
        return;
    }
    places.push_back(*back);
    // The deletion took this place off its links' other ends: they get it back once the server has it.
    const auto targets = link_targets(*back);
    // No seen version is passed for the restored place. Every link counts as new in the job, with
    // nothing to unlink and no file to delete.
    _sync_push_entity("place", *back, nullptr,
                      place_attachments_job(id, txt(values::member(*back, "name")), {targets.begin(), targets.end()},
                                            {}, {}));
    visualize_places();
    statusBar()->showMessage("Yer güncellendi.");
    on_place_clicked(place_id);
}

void MainWindow::_delete_place_confirmed(const Json& place, const QString& place_id, const SeenVersion& seen) {
    const std::string name = place.contains("name") ? txt(place["name"]) : std::string("bu yer");
    if (!ask_yes_no("Pini Sil", values::shown("'" + name + "'") + qs(" adlı yer işaretini silmek istediğinize emin misiniz?\n"
                                          "Bu işlem geri alınamaz.")))
        return;
    const std::string id = place_id.toStdString();
    // Only once the deletion is taken: a stale one whose server record the user
    // takes back must find its files and its links' other ends as they were.
    std::vector<std::string> unlinked, files;
    // Gathered from the record the user confirmed, before it leaves the list; links and files
    // without a usable id are skipped.
    const Json& links = values::member(place, "links");
    if (links.is_array())
        for (const Json& l : links)
            if (const Json& t = values::member(l, "target_id"); values::truthy(t)) unlinked.push_back(txt(t));
    const Json& held = values::member(place, "files");
    if (held.is_array())
        for (const Json& f : held)
            if (const Json& sid = values::member(f, "server_id"); values::truthy(sid)) files.push_back(txt(sid));
    const Json after = place_attachments_job(id, name, {}, unlinked, files);
    bool removed = false;
    // Looks first for a record identical to the confirmed one and removes just that. If it has
    // changed since the dialog opened, no entry is equal and the search by id below takes over.
    for (auto it = places.begin(); it != places.end(); ++it)
        if (*it == place) {
            places.erase(it);
            removed = true;
            break;
        }
    if (!removed) {
        // Keeps everything except objects with this id, so the place goes even though its content
        // differs; entries that are no objects or have no id stay.
        Json kept = Json::array();
        for (const Json& p : places)
            if (!(p.is_object() && p.contains("id") && txt(p["id"]) == id)) kept.push_back(p);
        places = std::move(kept);
    }
    // The pin and the card are taken off the page directly, ahead of the push and the full redraw.
    page().remove_place_pin(id);
    page().hide_custom_info_card();
    // The job goes along with the deletion instead of running here, so the files and back links
    // are still untouched at this point.
    _sync_push_delete("place", place, seen, after);
    visualize_places();
    statusBar()->showMessage(values::shown("'" + name + "' silindi."), 3000);
}

// What a place's change brings along once the server has taken it, as a job
// kept with the change: the links' other ends and the files taken off it.
Json MainWindow::place_attachments_job(const std::string& place_id, const std::string& name,
                                       const std::vector<std::string>& linked, const std::vector<std::string>& unlinked,
                                       const std::vector<std::string>& files) {
    // Null means there is nothing to do afterwards, so a change that touches no links or files
    // carries no job.
    if (linked.empty() && unlinked.empty() && files.empty()) return nullptr;
    return Json{{"kind", "place_attachments"}, {"place_id", place_id}, {"name", name},
                {"link", linked}, {"unlink", unlinked}, {"files", files}};
}

// Carries out a job made by place_attachments_job. The link part can be repeated: a back link that
// already exists, or is already gone, reports no change, so that place is not pushed again.
void MainWindow::_run_place_attachments(const Json& job) {
    const std::string id = txt(values::member(job, "place_id"));
    const std::string name = txt(values::member(job, "name"));
    // Runs f on each usable entry of one list in the job; a list that is missing or no array is
    // passed over.
    auto each = [&](const char* key, const std::function<void(const std::string&)>& f) {
        const Json& list = values::member(job, key);
        if (list.is_array())
            for (const Json& v : list)
                if (values::truthy(v)) f(txt(v));
    };
    // The result is not checked here: a failed deletion is logged by the called function, and the
    // remaining files and the links are still handled.
    each("files", [&](const std::string& sid) { delete_pin_file_from_server(qs(sid)); });
    std::vector<std::string> changed;
    each("link", [&](const std::string& t) {
        if (_add_reverse_link(t, id, name)) changed.push_back(t);
    });
    each("unlink", [&](const std::string& t) {
        if (_remove_reverse_link(t, id)) changed.push_back(t);
    });
    _push_link_targets(changed);
    if (!changed.empty()) visualize_places();
}

// ---- link targets picked on the globe ----------------------------------------

void MainWindow::_on_link_target_selected(const QString& target_place_id) {
    const Json source = _link_selection_source_id;
    // Ended before anything else, so the next click on a place is no longer taken as a pick.
    _link_selection_mode = false;
    statusBar()->clearMessage();
    const Json saved = _link_selection_saved_state;
    _link_selection_saved_state = Json();
    // Without a source there is no form to return to, so the files uploaded from it are deleted.
    if (!values::truthy(source)) {
        drop_saved_uploads(*this, saved);
        return;
    }
    const std::string sid = txt(source);
    const std::string tid = target_place_id.toStdString();
    // A place cannot link to itself; the form comes back with its contents, a warning and no new
    // link.
    if (tid == sid) {
        _reopen_after_link_selection(sid, Json(), saved, "Uyarı", "Bir yer işareti kendisine bağlanamaz.");
        return;
    }
    Json* target = find_place(places, tid);
    if (!target) {
        _reopen_after_link_selection(sid, Json(), saved, "Hata", "Seçilen yer işareti bulunamadı.");
        return;
    }
    // The target's name is copied into the link at the moment of the pick.
    const std::string name = target->contains("name") ? txt((*target)["name"]) : std::string("Bilinmiyor");
    Json link = Json::object();
    link["target_id"] = tid;
    link["target_name"] = name;
    link["note"] = "";
    statusBar()->showMessage(values::shown("✅ '" + name + "' bağlantı olarak eklendi."), 3000);
    _reopen_after_link_selection(sid, link, saved);
}

void MainWindow::_cancel_link_selection() {
    // Does nothing when no pick is awaited, so it may be called at any time.
    if (!_link_selection_mode) return;
    const Json source = _link_selection_source_id;
    const Json saved = _link_selection_saved_state;
    _link_selection_mode = false;
    _link_selection_saved_state = Json();
    statusBar()->showMessage("Bağlantı seçimi iptal edildi.", 3000);
    // The form comes back as it was, without a new link. An empty source id ends in the reopening
    // step, which drops the form's uploads.
    _reopen_after_link_selection(values::truthy(source) ? txt(source) : std::string(), Json(), saved);
}

void MainWindow::_reopen_after_link_selection(const std::string& source_id, const Json& extra_link,
                                              const Json& saved_state, const QString& box_title,
                                              const QString& box_text) {
    // The pick arrives inside a page call; a modal loop nested there could take another
    // click, so the box and the dialog open on the next turn of the event loop.
    _link_selection_reopen_pending = true;
    // Kept in a member rather than in the lambda, so that _end_link_selection can still find the
    // form and delete its uploads if the reopening is called off.
    _link_selection_pending_state = saved_state;
    // Moves out the record as it was opened; it is needed only if the place has left the list by
    // the time the dialog returns.
    const Json held = std::exchange(_link_selection_place, Json());
    // Identifies this one reopening. If it gets ticket 5 and the selection is ended before the
    // timer fires, the counter stands at 6 and the callback does nothing.
    const unsigned ticket = ++_link_selection_reopen_ticket;
    QTimer::singleShot(0, this, [this, ticket, source_id, extra_link, box_title, box_text, held] {
        if (ticket != _link_selection_reopen_ticket) return;  // ended meanwhile; its form is dropped
        guard::run("Yer penceresi yeniden açılamadı: ", [&] {
            // Resets the pending flag on every way out, including an exception or the early
            // return. Were it left set, on_place_clicked would ignore all further clicks.
            struct Clear {
                bool& f;
                ~Clear() { f = false; }
            } clear{_link_selection_reopen_pending};
            // Takes the form out of the member, so from here a call to _end_link_selection no
            // longer deletes its uploads.
            const Json saved_state = std::exchange(_link_selection_pending_state, Json());
            if (!box_title.isEmpty()) QMessageBox::warning(this, box_title, box_text);
            Json* p = source_id.empty() ? nullptr : find_place(places, source_id);
            // A colleague deleted the place meanwhile: the form comes back all the
            // same, on the place as it opened, and its OK asks as the dialog's does.
            const bool gone = !p && !source_id.empty() && held.is_object();
            // Neither a stored place nor a copy of it is available, so no dialog can take the form
            // up.
            if (!p && !gone) {
                drop_saved_uploads(*this, saved_state);
                return;
            }
            const Json place = p ? *p : held;
            if (gone)
                statusBar()->showMessage("Bu yer düzenlenirken başka bir kullanıcı tarafından silindi; düzenlemeniz "
                                         "formda duruyor, Tamam ile ne olacağı sorulur.");
            // Cleared before the modal dialog starts, as the destructor runs only after that
            // dialog has closed and place clicks would be ignored until then.
            _link_selection_reopen_pending = false;
            _do_edit_place(place, qs(source_id), extra_link, saved_state);
        }, &log());
    });
}

// Drops a waiting pick and a scheduled reopening alike. The form can be in either of two members,
// depending on how far the selection has got, so both are emptied and the uploads of both are
// deleted.
void MainWindow::_end_link_selection() {
    const bool waiting = _link_selection_mode;
    _link_selection_mode = false;
    _link_selection_source_id = Json();
    _link_selection_reopen_pending = false;
    // Makes a callback already queued by _reopen_after_link_selection return without opening
    // anything.
    ++_link_selection_reopen_ticket;
    const Json saved = std::exchange(_link_selection_saved_state, Json());
    const Json pending = std::exchange(_link_selection_pending_state, Json());
    _link_selection_seen = Json();
    _link_selection_place = Json();
    // Only the prompt of a waiting pick is cleared; otherwise some other message could be wiped.
    if (waiting) statusBar()->clearMessage();
    drop_saved_uploads(*this, saved);
    drop_saved_uploads(*this, pending);
}

// ---- two-way links ----------------------------------------------------------

void MainWindow::_sync_bidirectional_links(const Json& place_data, std::vector<std::string>* changed) {
    const Json& links = values::member(place_data, "links");
    if (!links.is_array()) return;
    const std::string src = txt(values::member(place_data, "id"));
    const std::string name = txt(values::member(place_data, "name"));
    for (const Json& l : links) {
        const Json& t = values::member(l, "target_id");
        if (!values::truthy(t)) continue;  // a link without a target changes nobody
        // An id is reported only if that place really gained a link, so the caller does not push
        // unchanged places; changed may be null.
        if (_add_reverse_link(txt(t), src, name) && changed) changed->push_back(txt(t));
    }
}

bool MainWindow::_add_reverse_link(const std::string& target_id, const std::string& source_id,
                                   const std::string& source_name) {
    Json* t = find_place(places, target_id);
    if (!t) return false;
    // A target without a links array gets one, replacing any value of another type.
    if (!t->contains("links") || !(*t)["links"].is_array()) (*t)["links"] = Json::array();
    // One back link per source is enough. An existing one is left as it is, so the name stored in
    // it is not updated here.
    for (const Json& l : (*t)["links"])
        if (l.is_object() && l.contains("target_id") && txt(l["target_id"]) == source_id) return false;
    Json back = Json::object();
    back["target_id"] = source_id;
    back["target_name"] = source_name;
    (*t)["links"].push_back(back);
    return true;
}

// Removes every link back to the source, repeated ones included, and returns true only if there
// was one. A missing target or a target without a links array counts as unchanged.
bool MainWindow::_remove_reverse_link(const std::string& target_id, const std::string& source_id) {
    Json* t = find_place(places, target_id);
    if (!t || !t->contains("links") || !(*t)["links"].is_array()) return false;
    Json kept = Json::array();
    for (const Json& l : (*t)["links"])
        if (!(l.is_object() && l.contains("target_id") && txt(l["target_id"]) == source_id)) kept.push_back(l);
    // Compared before the new list is moved in, since afterwards both sizes would come from the
    // same array.
    const bool changed = kept.size() != (*t)["links"].size();
    (*t)["links"] = std::move(kept);
    return changed;
}

void MainWindow::_push_link_targets(const std::vector<std::string>& ids) {
    // Pushed one by one, or a remote update of such a place would bring its old links back.
    std::set<std::string> done;
    for (const std::string& id : ids) {
        // insert reports false for an id already handled, so a place named twice is pushed once.
        if (!done.insert(id).second) continue;
        Json* t = find_place(places, id);
        if (!t) continue;
        const Json& cid = values::member(values::member(*t, "_meta"), "client_id");
        // The metadata is renewed under the same client id before each push, so the server still
        // sees the same record.
        _attach_meta(*t, "place", values::truthy(cid) ? txt(cid) : std::string());
        _sync_push_entity("place", *t);
    }
}

// ---- category manager -------------------------------------------------------

void MainWindow::_open_category_manager() {
    // Must come before the dialog is built: it offers the file host on the window, where the
    // category editor looks for it.
    pin_host(*this);
    {
        // The inner block destroys the dialog before the places are drawn again with the edited
        // categories.
        pin_board::CategoryManagerDialog dlg(this);
        if (_category_manager_run)
            _category_manager_run(dlg);
        else
            dlg.exec();
    }
    visualize_places();
    // The cast gives null for a missing dock or one of another class, and the refresh is then
    // skipped.
    if (auto* dock = qobject_cast<MapLayersDock*>(dck_layers)) dock->refresh_places_layer();
}

// ---- attachment store -------------------------------------------------------

std::pair<bool, Json> MainWindow::upload_pin_file_to_server(const QString& local_path, const QString& name,
                                                            const QString& ftype, const Json& owner_client_id) {
    // Failures come back as false with a message for the user. Session, project, file and size are
    // checked in turn before anything is sent.
    if (!store_link || !store_link->is_authenticated()) return {false, "Sunucu oturumu yok (giriş gerekli)."};
    if (!values::truthy(current_server_project_id)) return {false, "Aktif sunucu projesi bulunamadı."};
    const double limit = pin_board::pin_file_limit_mb();
    // Empty when the path is no readable regular file; the message then tells a missing file from
    // one of another kind.
    const auto size = pin_board::regular_file_size(local_path);
    if (!size) {
        const QFileInfo fi(local_path);
        return {false, std::string("Dosya okunamadı: ") +
                           (fi.exists() ? "düzenli bir dosya değil" : "dosya bulunamadı")};
    }
    const double mb = double(*size) / pin_board::MB;
    if (mb > limit) {
        log().warning("Pin eki sınırı aştı, yüklenmedi: " + name.toStdString() + " (" +
                      values::format_fixed(mb, 1) + " MB)");
        return {false, "Dosya çok büyük: " + values::format_fixed(mb, 1) + " MB. Üst sınır " +
                           values::format_fixed(limit, 0) + " MB."};
    }
    // Qt keeps override cursors on a stack, so this call needs exactly one restore. Both catch
    // clauses turn an exception into a result so that the restore below is reached.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::pair<bool, Json> r;
    try {
        const std::optional<std::string> owner =
            values::truthy(owner_client_id) ? std::optional<std::string>(txt(owner_client_id)) : std::nullopt;
        // The limit is also passed on in whole bytes. Capping it at 9.0e18 keeps the conversion
        // within qint64, whose maximum is about 9.22e18.
        r = store_link->upload_pin_file(current_server_project_id, local_path.toStdString(),
                                        std::optional<std::string>(name.toStdString()), ftype.toStdString(), owner,
                                        qint64(std::min(std::floor(limit * pin_board::MB), 9.0e18)));
    } catch (const std::exception& e) {
        r = {false, std::string("Yükleme hatası: ") + e.what()};
    } catch (...) {
        r = {false, std::string("Yükleme hatası: beklenmeyen hata")};
    }
    QApplication::restoreOverrideCursor();
    return r;
}

// The server copy goes first, and the local copies only once that has worked. A missing session, a
// missing project or a refusal returns false and leaves the cache as it is.
bool MainWindow::delete_pin_file_from_server(const QString& server_id) {
    const std::string sid = server_id.toStdString();
    if (!store_link || !store_link->is_authenticated() || !values::truthy(current_server_project_id)) {
        log().warning("Pin dosyası sunucudan silinemedi (oturum/proje yok): " + sid);
        return false;
    }
    const auto [ok, msg] = store_link->delete_pin_file(current_server_project_id, sid);
    if (!ok) {
        log().warning("Pin dosyası sunucudan silinemedi: " + sid + " — " + txt(msg));
        return false;
    }
    log().info("Pin dosyası sunucudan silindi: " + sid);
    QDir dir(qs(cache_dir()));
    if (!dir.exists()) return true;
    // The two underscores end the id, so deleting 12 does not also match a file that starts with
    // 123__.
    const QString prefix = server_id + "__";
    // The first file that cannot be removed ends the loop, but the result stays true because it
    // reports the deletion on the server.
    for (const QFileInfo& fi : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        if (fi.fileName().startsWith(prefix, Qt::CaseSensitive) && !QFile::remove(fi.absoluteFilePath())) break;
    return true;
}

void MainWindow::_clear_pin_file_cache() {
    try {
        QDir dir(qs(cache_dir()));
        if (!dir.exists()) return;
        int n = 0;
        // Only files directly in the folder are removed, hidden ones included; subfolders stay.
        // One that cannot be removed is passed over and not counted.
        for (const QFileInfo& fi : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
            if (QFile::remove(fi.absoluteFilePath())) ++n;
        if (n > 0) log().info("Pin eki önbelleği temizlendi: " + std::to_string(n) + " dosya");
    } catch (...) {
        log().debug("Pin eki önbelleği temizlenemedi: " + guard::current_what());
    }
}
