// The radar list and its commands, the RCS models and their diagram, the quick
// actions at the right-clicked point, the globe's context menu, and the asset
// lists' context menus with the ribbon's Edit and Delete.

#include "window/desk_shell.h"
#include "views/fold_panel.h"

#include "ai_agent/tools_radars.h"
#include "analysis/meteo_feed.h"
#include "server/account_control.h"
#include "server/replica_client.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/parcel_format.h"
#include "utils/record_edit.h"
#include "utils/values.h"
#include "views/coord_clipboard.h"
#include "views/defense.h"
#include "views/holdings_tree.h"
#include "window/desk_shell_startup.h"
#include "window/shell_dialogs.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <utility>
#include <vector>

namespace {
// Lets the user add, edit, delete, toggle and plot the assets held by the main window, from its
// lists, the ribbon and the globe's right-click menu. The window's JSON arrays are the shared
// state: a command changes a record there, and the list widgets and the scene are then drawn again
// from them. A radar edit goes from add_radar through the editor to _commit_radar, which merges,
// checks, stores and pushes the record. The quick actions defined here read last_clicked_point and
// do nothing while it holds no point. Dialogs run nested event loops in which the lists may
// change, so the radar code looks its record up again afterwards.
logging::Logger& log() { return applog::logger(); }

QString q(const std::string& s) { return QString::fromStdString(s); }

// Gives the id under "_meta" that identifies a record across copies and edits. An empty string
// means the record has none, and callers then fall back to comparing whole records or treat it as
// new.
std::string client_id_of(const Json& rec) {
    const Json& id = values::member(values::member(rec, "_meta"), "client_id");
    return values::is_blank(id) ? std::string() : values::text_of(id);
}

// A record's number, 0 when missing; a value that is no finite number also
// gives 0 and marks the record.
double number_or_zero(const Json& rec, const char* key, bool& bad) {
    const Json& v = values::member(rec, key);
    // A missing value is normal and leaves the flag alone; only a value that is present but
    // unusable sets it. The flag is never cleared here, so one flag can collect the result of
    // several calls.
    if (v.is_null()) return 0.0;
    if (auto d = values::to_finite(v)) return *d;
    bad = true;
    return 0.0;
}

// True for everything except an object with at least one key, so null, {}, arrays and plain values
// all count as no point.
bool point_missing(const Json& p) { return p.is_null() || (p.is_object() && p.empty()) || !p.is_object(); }

// The clicked point as finite numbers (alt 0 when missing or empty); none,
// with a warning, when lat or lon is no number.
std::optional<std::array<double, 3>> clicked_numbers(const Json& p, const char* what) {
    auto lat = values::to_finite(values::member(p, "lat"));
    auto lon = values::to_finite(values::member(p, "lon"));
    const Json& a = values::member(p, "alt");
    // A blank altitude becomes 0, but one that is present and not a finite number leaves this
    // empty and rejects the whole point, just as a bad lat or lon does.
    std::optional<double> alt = values::is_blank(a) ? std::optional<double>(0.0) : values::to_finite(a);
    if (!lat || !lon || !alt) {
        log().warning(std::string(what) + ": tıklanan noktanın konumu sayı değil: " + json_text::compact(p));
        return std::nullopt;
    }
    return std::array<double, 3>{*lat, *lon, *alt};
}

constexpr const char* kRadarYetki = "Radar yönetimi yetkiniz bulunmuyor.";
}  // namespace

// ---------------------------------------------------------------------------
// Radar list

VarlikAgaci* MainWindow::_radar_tree() const { return qobject_cast<VarlikAgaci*>(lst_rad); }

// Builds the row text from values stored in metres and kilometres; imperial mode converts for
// display and leaves the record as it is. With alt 1500 and range 250 the metric text ends in
// "(1500m, 250.0km)". The bad flag may be null when the caller does not need to know that a value
// was replaced by 0.
QString MainWindow::_radar_list_text(const Json& radar, const QString& unit_mode, bool* bad) {
    bool wrong = false;
    const double alt = number_or_zero(radar, "alt", wrong);
    const double range = number_or_zero(radar, "range", wrong);
    if (bad) *bad = wrong;
    const Json& name = values::member(radar, "name");
    const QString shown = name.is_null() ? QString() : q(values::text_of(name));
    if (unit_mode == QLatin1String("imperial"))
        return shown + " (" + q(values::format_fixed(helpers::m_to_ft(alt), 0)) + "ft, " +
               q(values::format_fixed(helpers::km_to_nm(range), 1)) + "NM)";
    return shown + " (" + q(values::format_fixed(alt, 0)) + "m, " + q(values::format_fixed(range, 1)) + "km)";
}

// Rebuilds the whole tree with one item per record, in array order. The edit and delete commands
// use the tree's current row as an index into radars, so skipping or reordering records here would
// make them act on the wrong radar.
void MainWindow::_fill_radar_list(VarlikAgaci& tree, const Json& radars, const QString& unit_mode,
                                  const std::function<void(QTreeWidgetItem&, const Json&)>& mark) {
    // Clearing, checking and adding items would otherwise emit change signals as if the user had
    // done it. The earlier blocking state is kept and restored at the end, so a caller that had
    // already blocked the signals still has them blocked.
    const bool was = tree.blockSignals(true);
    tree.clear();
    QStringList bad_names;
    if (radars.is_array()) {
        for (const Json& r : radars) {
            bool bad = false;
            auto* item = new VarlikOgesi(_radar_list_text(r, unit_mode, &bad));
            // Names are collected so that one refill writes a single warning, not one for each
            // radar.
            if (bad) bad_names << q(values::text_of(values::member(r, "name")));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            // A record without "checked" counts as checked, and below one without "active" counts
            // as active, so records lacking these keys appear ticked and in normal type.
            item->setCheckState(values::truthy_or_absent(r, "checked") ? Qt::Checked : Qt::Unchecked);
            if (!values::truthy_or_absent(r, "active")) {
                item->setForeground(QBrush(Qt::red));
                QFont f = item->font();
                f.setStrikeOut(true);
                item->setFont(f);
            }
            // The optional hook runs after the standard styling, so what it sets on the item wins
            // over the red strike-out look.
            if (mark) mark(*item, r);
            tree.addItem(item);
        }
    }
    tree.blockSignals(was);
    if (!bad_names.isEmpty())
        log().warning("Radar listesi: sayı olmayan irtifa veya menzil 0 sayıldı: " + bad_names.join(", ").toStdString());
}

void MainWindow::update_radar_list() {
    if (VarlikAgaci* tree = _radar_tree())
        _fill_radar_list(*tree, radars, unit_mode, [this](QTreeWidgetItem& item, const Json& r) { _mark_refused(item, r); });
}

// Shows a modal question and returns true only when the Evet button was clicked; dismissing the
// box in another way counts as no. It runs an event loop, so callers must expect the window's
// lists to have changed when it returns.
bool MainWindow::ask_yes_no(const QString& title, const QString& text) {
    QMessageBox box(this);
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);  // the texts carry names, never markup
    box.setText(text);
    box.setIcon(QMessageBox::Question);
    QPushButton* yes = box.addButton("Evet", QMessageBox::YesRole);
    box.addButton("Hayır", QMessageBox::NoRole);
    box.exec();
    return box.clickedButton() == yes;
}

// Opens the radar editor for three cases: no data starts an empty radar, data alone edits an
// existing one, and data with proposed set pre-fills a new one. Only the second case passes a
// record to replace on to _commit_radar, so a proposal is stored as an additional radar.
void MainWindow::add_radar(const std::optional<Json>& radar_data, bool proposed) {
    if (!account_control::account_control().has_permission("manage_assets")) {
        QMessageBox::warning(this, "Yetki Hatası", kRadarYetki);
        return;
    }
    // The dialog runs its own event loop: keep what it started from, the list may change meanwhile.
    const std::optional<Json> start = radar_data;
    // The version is taken before the dialog opens, so the later push is based on what the user
    // saw and not on a change that arrived while editing. New and proposed radars have no such
    // version and carry null.
    const Json seen = start && !proposed ? _version_seen(*start) : Json();
    std::optional<Json> result;
    // A set _radar_editor takes the place of the dialog and returns the record directly; an empty
    // result from it means nothing is saved.
    if (_radar_editor) {
        result = _radar_editor(start ? *start : Json());
    } else {
        shell_dialogs::RadarDialog dlg(start ? *start : Json(), this, proposed);
        if (dlg.exec() != QDialog::Accepted) return;
        result = dlg.get_data();
    }
    // Anything but an object is dropped here, before the list or the server sees it.
    if (!result || !result->is_object()) return;
    _commit_radar(std::move(*result), start && !proposed ? &*start : nullptr, seen);
}

// Stores an edited or new radar and returns it as stored, or none when nothing was saved. There
// are three paths: the replaced record is still in the list and is merged, it had an id but is
// gone and the user is asked, or the record is appended as new. A replaced record that has no id
// and cannot be found also takes the last path.
std::optional<Json> MainWindow::_commit_radar(Json d, const Json* replacing, const Json& seen_version) {
    // Checked here as well as in add_radar, so the rule holds for every caller and for a
    // permission that changed while the dialog was open.
    if (!account_control::account_control().has_permission("manage_assets")) {
        log().warning("Radar kaydedilmedi: manage_assets yetkisi yok");
        QMessageBox::warning(this, "Yetki Hatası", kRadarYetki);
        return std::nullopt;
    }
    if (!d.is_object()) return std::nullopt;
    // A result below 0 means not found by this lookup; _radar_position then tries the id or the
    // content.
    int pos = kimlik_indeksi(radars, replacing);
    Json base = seen_version;
    // A copy, or a record replaced while the dialog was open (another user's change).
    if (pos < 0 && replacing) pos = _radar_position(*replacing);
    if (pos >= 0) {
        // The dialog edits only its own keys; the stored record keeps the rest.
        const Json stored = radars[std::size_t(pos)];
        // (The radar editor leaves out only what the record lacks, so nothing of it goes.)
        Json merged = record_edit::over(stored, d, {});
        // The existing id is handed back in, so the edited radar remains the same entity and is
        // not taken for a new one.
        _attach_meta(merged, "radar", client_id_of(merged));
        // What the dialog does not show is held to the rule too: the list keeps
        // only what the server will.
        if (_record_refused("radar", merged)) return std::nullopt;
        // The list is written only after the refusal check, so a refused edit leaves the stored
        // radar unchanged.
        radars[std::size_t(pos)] = merged;
        d = std::move(merged);
    } else if (replacing && !client_id_of(*replacing).empty()) {
        // Deleted while the editor was open: back only when the user says so, under its own id.
        std::optional<Json> back = _edit_of_deleted("radar", *replacing, std::move(d));
        // Without a record to bring back, the deletion stands and neither the list nor the server
        // is touched.
        if (!back) return std::nullopt;
        base = nullptr;  // the user has just been shown the deletion
        d = std::move(*back);
        radars.push_back(d);
    } else {
        // No id is passed for a new radar, unlike the merge above, which must keep the one it has.
        _attach_meta(d, "radar");
        if (_record_refused("radar", d)) return std::nullopt;
        radars.push_back(d);
    }
    // d is by now the complete record in all three paths, so what is pushed equals what the list
    // holds. The list and the scene are drawn afterwards, from the updated array.
    _sync_push_entity("radar", d, base);
    update_radar_list();
    visualize_full_scene();
    return d;
}

// Finds the current index of a radar, or -1. With an id, only the id is compared, so the radar is
// found even if another change altered its fields or moved it. Without one, the whole record must
// be equal, and a record changed in the meantime is not found.
int MainWindow::_radar_position(const Json& rec) const {
    const std::string cid = client_id_of(rec);
    for (std::size_t i = 0; i < radars.size(); ++i)
        if (cid.empty() ? radars[i] == rec : client_id_of(radars[i]) == cid) return static_cast<int>(i);
    return -1;
}

// Edits the radar at the tree's current row; the item argument is not used. A row outside the
// array, such as -1 for no selection, is ignored. The permission check is left to add_radar.
void MainWindow::edit_selected_radar(QTreeWidgetItem*) {
    VarlikAgaci* tree = _radar_tree();
    if (!tree) return;
    const int r = tree->currentRow();
    if (r < 0 || r >= static_cast<int>(radars.size())) return;
    add_radar(radars[std::size_t(r)]);
}

// Deletes the selected radar after a permission check and a question. The record and its seen
// version are copied first, because the row number may no longer fit once the question has been
// answered.
void MainWindow::remove_selected_radar() {
    _check_permission("manage_assets", [this] {
        VarlikAgaci* tree = _radar_tree();
        if (!tree) return;
        const int r = tree->currentRow();
        if (r < 0 || r >= static_cast<int>(radars.size())) return;
        const Json asked = radars[std::size_t(r)];
        // Before the question: a poll under it may lay another's change on the radar.
        const SeenVersion seen = _seen_for_delete(asked);
        if (!ask_yes_no("Sil", "Seçili radarı silmek istediğinize emin misiniz?")) return;
        // The question ran its own event loop: remove the radar that was asked about, wherever it is now.
        const int pos = _radar_position(asked);
        // The radar may already have been removed while the question was open; then there is
        // nothing left to delete or push.
        if (pos < 0) return;
        // Copied before the erase, since the push needs the record's content and the array element
        // is gone by then.
        const Json removed = radars[std::size_t(pos)];
        radars.erase(radars.begin() + pos);
        _sync_push_delete("radar", removed, seen);
        update_radar_list();
        visualize_full_scene();
    });
}

// Edits by position in the radars array, without depending on the tree's selection; an index out
// of range is ignored.
void MainWindow::edit_radar_by_index(int idx) {
    if (idx < 0 || idx >= static_cast<int>(radars.size())) return;
    add_radar(radars[std::size_t(idx)]);
}

// ---------------------------------------------------------------------------
// RCS models

void MainWindow::load_rcs_models() {
    // An exception is logged and goes no further, so a failed fetch leaves the models already in
    // memory usable.
    try {
        auto mgr = replica_client::sunucu_senkronu();
        if (!mgr) return;  // its own warning; the models loaded before stay
        auto models = mgr->fetch_rcs_models();
        // An empty object is treated as a failed read, so it never replaces a filled set of
        // models.
        if (models && models->is_object() && !models->empty()) {
            rcs_models = *models;
            log().info("RCS modelleri sunucudan okundu (" + std::to_string(rcs_models.size()) + " model)");
        } else {
            log().warning("RCS modelleri sunucudan okunamadı");
        }
    } catch (const std::exception& e) {
        log().warning(std::string("RCS sunucu okuma hatası: ") + e.what());
    }
}

// ---------------------------------------------------------------------------
// Quick actions at the clicked point

void MainWindow::copy_coords_to_clipboard() {
    if (point_missing(last_clicked_point)) return;
    auto p = clicked_numbers(last_clicked_point, "Koordinat kopyalama");
    if (!p) return;
    QApplication::clipboard()->setText(coord_clipboard::kopya_metni((*p)[0], (*p)[1], (*p)[2]));
    statusBar()->showMessage("Enlem/Boylam/İrtifa panoya kopyalandı", 1500);
}

// Offers a new radar at the clicked point, with the editor pre-filled. It needs no permission
// check of its own because add_radar makes one before opening the editor.
void MainWindow::add_radar_from_context() {
    if (point_missing(last_clicked_point)) return;
    const Json& p = last_clicked_point;
    // The position to the decimals a pasted one gets in the dialog's boxes.
    auto rounded = [&p](const char* key) {
        const Json& v = values::member(p, key);
        const auto d = values::to_finite(v);
        // Rounds to six decimals, so 39.12345678 becomes 39.123457. A value that is no finite
        // number is passed on unchanged.
        return d ? Json(values::round_half_even(*d, 6)) : v;
    };
    Json proposal = Json::object();
    proposal["name"] = "Yeni Radar";
    proposal["lat"] = rounded("lat");
    proposal["lon"] = rounded("lon");
    proposal["alt"] = values::member(p, "alt");
    proposal["range"] = 250.0;
    // The same RF defaults a radar the assistant creates gets.
    const Json rf = tools::_RADAR_RF_DEFAULTS();
    // The defaults are held in a named variable because items() only refers to its object, which
    // must outlive the loop. A default whose key is already in the proposal replaces the value set
    // above.
    for (const auto& [key, value] : rf.items()) proposal[key] = value;
    add_radar(proposal, true);
}

// Passes the point on as numbers, so a missing altitude reaches the editor as 0.
void MainWindow::add_flight_point_from_context() {
    if (point_missing(last_clicked_point)) return;
    auto p = clicked_numbers(last_clicked_point, "Uçuş noktası ekleme");
    if (!p) return;
    Json proposal = Json::object();
    proposal["name"] = "Uçuş Noktası";
    proposal["lat"] = (*p)[0];
    proposal["lon"] = (*p)[1];
    proposal["alt"] = (*p)[2];
    add_flight_point(&proposal);
}

void MainWindow::add_measure_point_from_context() {
    if (point_missing(last_clicked_point)) return;
    auto p = clicked_numbers(last_clicked_point, "Ölçüm noktası");
    if (!p) return;
    page().add_free_measure_point((*p)[0], (*p)[1], (*p)[2]);
}

// Unlike the flight point and measure point actions, this hands over the raw JSON values without
// converting them, so the defense manager receives whatever the point holds, including a null
// altitude.
void MainWindow::add_defense_from_context() {
    if (point_missing(last_clicked_point) || !defense_manager) return;
    const Json& p = last_clicked_point;
    defense_manager->add_defense_from_context(values::member(p, "lat"), values::member(p, "lon"), values::member(p, "alt"));
}

void MainWindow::add_obstacle_from_context() {
    if (point_missing(last_clicked_point)) return;
    // Covers the editor as well as storing and drawing, so an exception from any of these steps
    // ends in a message box and does not leave the menu command.
    try {
        auto p = clicked_numbers(last_clicked_point, "Yapay mania ekleme");
        if (!p) return;
        Json args = Json::object();
        // Tells the editor to start a point obstacle: the position comes from lat, lon and alt,
        // and the list of points stays empty.
        args["is_point_obstacle"] = true;
        args["points"] = Json::array();
        args["lat"] = (*p)[0];
        args["lon"] = (*p)[1];
        args["alt"] = (*p)[2];
        args["obj_data"] = Json::object();
        std::optional<Json> made = _open_feature_editor(args);
        // The editor gave no record, so nothing is added.
        if (!made || !made->is_object()) return;
        Json obstacle = *made;
        // An id from the editor is kept; only a blank one gets a new UUID. This happens before the
        // record is stored and pushed, so both copies carry the same id.
        if (values::is_blank(values::member(obstacle, "id")))
            obstacle["id"] = helpers::uuid4_text();
        _attach_meta(obstacle, "obstacle");
        obstacles.push_back(obstacle);
        _sync_push_entity("obstacle", obstacle);
        visualize_obstacles();
        statusBar()->showMessage("Yapay Mania başarıyla eklendi.", 5000);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, "Hata", QString("Yapay Mania eklenirken hata: ") + e.what());
    }
}

// ---------------------------------------------------------------------------
// Globe context menu

void MainWindow::create_context_menu() {
    // A menu still open (scene-ready during its loop) goes once its loop ends.
    if (context_menu) context_menu->deleteLater();
    // The actions belong to the window and not to the menu, so deleting the menu would leave them
    // behind. On the first call they may still be null. Deferred deletion also lets an action
    // whose handler is still running finish first.
    for (QAction* a : {act_copy_coords, act_add_radar, act_add_flight_point, act_add_defense, act_add_measure_point,
                       act_add_place, act_add_obstacle, act_ballistic_prep, act_ballistic_strike, act_ballistic_cancel,
                       act_weather})
        if (a) a->deleteLater();
    context_menu = new QMenu(this);

    // Creates an action whose command runs through guard::run, with one common message prefix for
    // the whole menu.
    auto make = [this](const QString& text, std::function<void()> cmd) {
        auto* a = new QAction(text, this);
        connect(a, &QAction::triggered, this, [cmd = std::move(cmd)] { guard::run("Bağlam menüsü hatası: ", cmd); });
        return a;
    };
    // Wraps a window method so that the permission is checked at the moment of the click, not when
    // the menu is built; a menu built earlier therefore follows later permission changes. An empty
    // denial text selects the form of _check_permission that takes none.
    auto gated = [this](const char* perm, void (MainWindow::*op)(), QString denial = QString()) {
        return [this, perm, op, denial] {
            if (denial.isEmpty())
                _check_permission(perm, [this, op] { (this->*op)(); });
            else
                _check_permission(perm, [this, op] { (this->*op)(); }, denial);
        };
    };

    act_copy_coords = make("Konum bilgisi", [this] { copy_coords_to_clipboard(); });
    // Not gated here, because add_radar checks manage_assets itself.
    act_add_radar = make("Buraya Radar Ekle", [this] { add_radar_from_context(); });
    act_add_flight_point =
        make("Buraya Uçuş Noktası Ekle", gated("manage_assets", &MainWindow::add_flight_point_from_context));
    act_add_defense = make("Hava Savunma Sistemi Ekle", gated("manage_assets", &MainWindow::add_defense_from_context));
    act_add_measure_point =
        make("Ölçüm Noktası Ekle", gated("manage_drawings", &MainWindow::add_measure_point_from_context));
    act_add_place = make("📍 Yer Ekle", gated("manage_pins", &MainWindow::add_place_from_context,
                                             "Bu işlem için Yetkiniz bulunmuyor."));
    act_add_obstacle = make("🏢 Yapay Mania Ekle", gated("manage_drawings", &MainWindow::add_obstacle_from_context));
    act_ballistic_prep =
        make("Balistik: Fırlatma Konumu Seç", gated("manage_assets", &MainWindow::start_ballistic_prep_context));
    act_ballistic_strike =
        make("Balistik: Hedef Olarak Vur", gated("manage_assets", &MainWindow::execute_ballistic_strike));
    act_ballistic_cancel = make("Balistik: Hazırlığı İptal Et", [this] { cancel_ballistic_prep_context(); });
    act_weather = new QAction("Hava Durumu Verisi Bekleniyor...", this);
    // Disabled because this entry only displays text. show_context_menu fills it in, and hides it
    // while there is no weather.
    act_weather->setEnabled(false);

    context_menu->addAction(act_copy_coords);
    context_menu->addSeparator();
    for (QAction* a : {act_add_radar, act_add_flight_point, act_add_defense, act_add_measure_point, act_add_place,
                       act_add_obstacle})
        context_menu->addAction(a);
    context_menu->addSeparator();
    for (QAction* a : {act_ballistic_prep, act_ballistic_strike, act_ballistic_cancel}) context_menu->addAction(a);
    context_menu->addSeparator();
    context_menu->addAction(act_weather);
}

// Refreshes the texts and states of the existing menu for the clicked point, then opens it at a
// global position. The menu is built on first use and reused afterwards, so whatever depends on
// the point or on the ballistic preparation must be set again each time.
void MainWindow::show_context_menu(const QPoint& pos) {
    if (!context_menu) create_context_menu();
    const Json& p = last_clicked_point;
    // Used for display only: a missing or non-numeric value shows as 0, while the copy command
    // refuses such a latitude or longitude.
    auto num = [](const Json& v) { return values::to_finite(v).value_or(0.0); };
    const double lat = num(values::member(p, "lat"));
    const double lon = num(values::member(p, "lon"));
    const double alt = num(values::member(p, "alt"));
    // Only a JSON true counts; a missing key, 1 or "true" leaves the altitude displayed.
    const bool no_terrain = values::member(p, "no_terrain") == Json(true);
    // For lat 39.9, lon 32.85 and alt 850 this gives "Konum: 39.90000, 32.85000, İrtifa: 850.0m".
    const std::string where = "Konum: " + values::format_fixed(lat, 5) + ", " + values::format_fixed(lon, 5) +
                              (no_terrain ? std::string(", İrtifa: — the terrain data does not cover this location")
                                          : ", İrtifa: " + values::format_fixed(alt, 1) + "m");
    act_copy_coords->setText(q("📋 Koordinatları Kopyala (" + where + ")"));

    // Hidden first, so that weather from an earlier opening cannot show up beside a new point.
    act_weather->setVisible(false);
    std::optional<Json> wx;
    // Weather is an extra here: an exception costs only its line and the menu still opens.
    try {
        // A set _menu_weather takes precedence over the feed. With neither available, wx stays
        // empty and the line remains hidden.
        if (_menu_weather) {
            wx = _menu_weather(lat, lon);
        } else if (auto* feed = qobject_cast<meteo_feed::MeteoFeed*>(meteo_feed.data())) {
            wx = feed->get_current_weather_sync(lat, lon);
        }
    } catch (const std::exception& e) {
        log().warning(std::string("Bağlam menüsü hava durumu alınamadı: ") + e.what());
        wx.reset();
    }
    if (wx && wx->is_object() && !wx->empty()) {
        act_weather->setText(q("☁️ Yağış: " + values::format_fixed(num(values::member(*wx, "rain_mmh")), 1) +
                               " lt/m², Bulut: %" + values::format_fixed(num(values::member(*wx, "cloud_cover")), 0) +
                               ", Sıcaklık: " + values::format_fixed(num(values::member(*wx, "temp_c")), 1) + " °C"));
        act_weather->setVisible(true);
    }

    // Null and {} both mean that no launch position has been prepared; striking and cancelling are
    // then greyed out.
    const bool prepared = !ballistic_prep_data.is_null() && !(ballistic_prep_data.is_object() && ballistic_prep_data.empty());
    act_ballistic_strike->setEnabled(prepared);
    act_ballistic_cancel->setEnabled(prepared);

    // create_context_menu may replace the menu while this one is open. The local pointer keeps
    // referring to the menu being shown, and becomes null if that menu is deleted.
    QPointer<QMenu> menu = context_menu;
    if (_context_menu_exec) {
        // This path only returns the chosen action, so it has to be triggered by hand; QMenu::exec
        // below triggers it by itself.
        if (QAction* chosen = _context_menu_exec(menu, pos)) chosen->trigger();
        return;
    }
    menu->exec(pos);
}

// ---------------------------------------------------------------------------
// Asset list context menus

namespace {

// Where a list's items live: a scroll area's positions are its viewport's.
QWidget* item_surface(QWidget* list) {
    if (auto* sa = qobject_cast<QAbstractScrollArea*>(list)) return sa->viewport();
    return list;
}

// Focus may sit on the list or on its viewport, and either counts. A null list has no focus.
bool has_focus(QWidget* list) {
    return list && (list->hasFocus() || item_surface(list)->hasFocus());
}

// The Create New, Edit and Delete commands of an asset kind; none for an unknown kind.
struct KindCommands {
    // An empty function means that the kind does not offer the command, so test it before calling.
    std::function<void()> create, edit, remove;
};
// Maps an asset kind to the window's own commands. The functions hold a reference to the window
// and must not outlive it. Flight points have no create command, and an unknown kind gets three
// empty functions.
KindCommands kind_commands(MainWindow& w, const QString& kind) {
    if (kind == "radar")
        return {[&w] { w.add_radar(); }, [&w] { w.edit_selected_radar(); }, [&w] { w.remove_selected_radar(); }};
    if (kind == "defense")
        return {[&w] { w.add_air_defense(); }, [&w] { w.edit_selected_defense(); },
                [&w] { w.remove_selected_defense(); }};
    if (kind == "route")
        return {[&w] { w.add_new_route(); }, [&w] { w.edit_selected_route(); }, [&w] { w.remove_selected_route(); }};
    if (kind == "ballistic")
        return {[&w] { w.add_ballistic_point_ribbon(); }, [&w] { w.edit_selected_launch_point(); },
                [&w] { w.remove_selected_launch_point(); }};
    if (kind == "flight_point")
        return {{}, [&w] { w.edit_selected_flight_point(); }, [&w] { w.remove_selected_flight_point(); }};
    return {};
}

// Hides a results panel as its own close button does.
}  // namespace

void MainWindow::setup_list_context_menu(QWidget* list_widget, const QString& asset_type) {
    if (!list_widget) return;
    list_widget->setContextMenuPolicy(Qt::CustomContextMenu);
    // Binding again must not open a second menu.
    QObject::disconnect(list_widget, &QWidget::customContextMenuRequested, nullptr, nullptr);
    // The handler holds a guarded pointer, which turns null once the widget is destroyed.
    const QPointer<QWidget> list(list_widget);
    connect(list_widget, &QWidget::customContextMenuRequested, this, [this, list, asset_type](const QPoint& pos) {
        if (!list) return;
        desk_shell::kenar("show_asset_context_menu", [&] { show_asset_context_menu(pos, list, asset_type); });
    });
}

// Builds and runs the menu of one asset list, which may be a tree or a plain list widget. The
// entries depend on what lies under the pointer: a record, a group header or empty space.
// Everything needed after the menu closes is copied beforehand or held by a persistent index,
// since items can be deleted while it is open.
void MainWindow::show_asset_context_menu(const QPoint& pos, QWidget* list_widget, const QString& asset_type) {
    if (!list_widget) return;
    auto* tree = qobject_cast<VarlikAgaci*>(list_widget);
    auto* plain = qobject_cast<QListWidget*>(list_widget);
    QTreeWidgetItem* tree_item = tree ? tree->itemAt(pos) : nullptr;
    QListWidgetItem* list_item = plain ? plain->itemAt(pos) : nullptr;
    // -1 stands for no record under the pointer, and it disables the commands that need one.
    const int row = tree_item ? tree->row(tree_item) : list_item ? plain->row(list_item) : -1;
    const bool group_header = tree_item && tree->grup_mu(tree_item);
    // The path is copied now, because the header item itself may be gone by the time a new record
    // is placed in the group.
    const AssetGroupPath header_path = group_header ? static_cast<GrupOgesi*>(tree_item)->yol : AssetGroupPath();
    QTreeWidgetItem* clicked = tree_item;
    // A refill in the menu's event loop can delete the item; this follows it.
    const QPersistentModelIndex tree_index = tree_item ? QPersistentModelIndex(tree->indexAt(pos)) : QPersistentModelIndex();
    // Cleared so that the raw pointer cannot be used after the menu's event loop; tree_index takes
    // its place.
    tree_item = nullptr;
    // Flight points get neither Create New nor the toggle, so both action pointers are null for
    // them and are tested before use.
    const bool points = asset_type == QLatin1String("flight_point");

    QMenu menu(this);
    QAction* act_new = points ? nullptr : menu.addAction("Create New");
    QAction* act_edit = menu.addAction("Edit");
    QAction* act_del = menu.addAction("Delete");
    menu.addSeparator();
    QAction* act_toggle = points ? nullptr : menu.addAction("Enable/Disable");
    if (group_header) {
        for (QAction* a : {act_edit, act_del, act_toggle})
            if (a) a->setVisible(false);
    }
    if (row < 0) {
        for (QAction* a : {act_edit, act_del, act_toggle})
            if (a) a->setEnabled(false);
    } else if (act_toggle) {
        // The label names what the click will do: an active record offers "Disable". A record
        // without "active" counts as active.
        const Json& list = _get_asset_list_by_type(asset_type);
        if (list.is_array() && std::size_t(row) < list.size())
            act_toggle->setText(values::truthy_or_absent(list[std::size_t(row)], "active") ? "Disable" : "Enable");
    }

    QAction* act_show = nullptr;
    QAction* act_close = nullptr;
    // Null for a kind without a results panel; the show and close entries are then left out.
    AcilirListePaneli* panel = sonuc_paneli(asset_type);
    if (panel) {
        const bool route = asset_type == QLatin1String("route");
        menu.addSeparator();
        // Showing results needs a record under the pointer, while closing depends only on the
        // panel being visible and is therefore offered on empty space too.
        if (row >= 0 && !group_header)
            act_show = menu.addAction(route ? "📋 Show Route Points" : "📋 Show Analysis Results");
        if (panel->isVisible()) act_close = menu.addAction(route ? "✕ Close Route Points" : "✕ Close Analysis Results");
    }
    // Adds the group entries and returns their handler. The clicked item is passed while it is
    // still valid, before the menu runs.
    const MenuIsleyici groups = group_model_menusu_ekle(&menu, list_widget, asset_type, clicked);
    clicked = nullptr;

    // The click position is relative to the viewport of a scroll area, so it is mapped from there;
    // mapping from the list itself could shift the menu by its frame or header.
    const QPoint global = item_surface(list_widget)->mapToGlobal(pos);
    QAction* chosen = _varlik_menusu_exec ? _varlik_menusu_exec(&menu, global) : menu.exec(global);
    // From here on chosen is not null, so the comparisons below cannot match an action that was
    // never created.
    if (!chosen) return;
    // The group handler gets the choice first, and a true result means that it has dealt with it.
    if (groups && groups(chosen)) return;

    if (chosen == act_show) {
        // The index is resolved again after the menu; if the item was deleted meanwhile the index
        // is invalid and null is passed.
        sonuc_panelini_goster(asset_type, tree_index.isValid() ? tree->indeksteki_oge(tree_index) : nullptr);
        return;
    }
    if (chosen == act_close) {
        panel->kapat();
        return;
    }
    // These change the project's records.
    auto gated = [this](const std::function<void()>& cmd) {
        if (cmd) _check_permission("manage_assets", cmd);
    };
    const KindCommands k = kind_commands(*this, asset_type);
    if (chosen == act_new) {
        const Json& before = _get_asset_list_by_type(asset_type);
        // Taken before the command runs, so records appended by it start at this index: with 4
        // before and 5 after, the new one is at index 4.
        const int count_before = before.is_array() ? static_cast<int>(before.size()) : 0;
        gated(k.create);
        // What the command added goes into the group it was asked from.
        if (group_header) varlik_yeni_kayitlari_gruba_al(asset_type, count_before, header_path);
    } else if (chosen == act_edit && row >= 0) {
        gated(k.edit);
    } else if (chosen == act_del && row >= 0) {
        gated(k.remove);
    } else if (chosen == act_toggle && row >= 0) {
        gated([this, &asset_type, row] { toggle_asset_active(asset_type, row); });
    }
}

// Returns the live array, so changes through the reference alter the window's data. An unknown
// kind, or defense without a manager, gets a member array that is emptied on every such call, so
// nothing written to it lasts.
Json& MainWindow::_get_asset_list_by_type(const QString& asset_type) {
    if (asset_type == "radar") return radars;
    if (asset_type == "defense" && defense_manager) return defense_manager->systems;
    if (asset_type == "route") return flight_routes;
    if (asset_type == "ballistic") return launch_points;
    _bos_varlik_listesi = Json::array();
    return _bos_varlik_listesi;
}

// Flips a record's active state, then redraws the list of its kind and the scene. Indexes out of
// range and entries that are not objects are ignored.
void MainWindow::toggle_asset_active(const QString& asset_type, int idx) {
    Json& list = _get_asset_list_by_type(asset_type);
    if (!list.is_array() || idx < 0 || std::size_t(idx) >= list.size()) return;
    Json& rec = list[std::size_t(idx)];
    if (!rec.is_object()) return;
    // A missing key counts as active, so the first toggle of such a record writes false.
    rec["active"] = !values::truthy_or_absent(rec, "active");
    if (asset_type == "radar") update_radar_list();
    else if (asset_type == "defense") update_defense_list();
    else if (asset_type == "route") update_route_list();
    else if (asset_type == "ballistic") update_launch_points_list();
    visualize_full_scene();
    if (asset_type == "defense" && defense_manager) visualize_defense_systems();
}

// Opens the category manager for users with manage_pin_categories; the selection in the asset
// lists plays no part.
void MainWindow::edit_selected_asset() {
    if (!account_control::account_control().has_permission("manage_pin_categories")) {
        QMessageBox::warning(this, "Yetki Hatası", "Bu işlem için Yetkiniz bulunmuyor.");
        return;
    }
    _open_category_manager();
}

// Picks which list the ribbon's Delete applies to and runs that kind's own remove command. A
// selected group comes first, then the list with focus, then the first list with a current item.
void MainWindow::remove_selected_asset() {
    // A selected group is removed (its contents kept) rather than an asset deleted.
    if (varlik_secili_grubu_kaldir()) return;
    // One candidate list: its widget, whether it has a current item, and the command that deletes
    // from it.
    struct Aday {
        QWidget* list;
        bool current;
        std::function<void()> remove;
    };
    auto current_leaf = [](VarlikAgaci* t) { return t && t->currentItem(); };
    std::vector<Aday> lists;
    // The order here decides the fallback: radars, defenses, routes, launch points, and flight
    // points last. Lists that do not exist are left out.
    for (auto [tree, kind] : {std::pair{lst_rad, "radar"}, std::pair{lst_def, "defense"}, std::pair{lst_routes, "route"},
                              std::pair{lst_launch_points, "ballistic"}})
        if (tree) lists.push_back({tree, current_leaf(tree), kind_commands(*this, kind).remove});
    // A route point is never removed while its panel is hidden.
    if (lst_flt && lst_flt->isVisible())
        lists.push_back({lst_flt, lst_flt->currentItem() != nullptr, kind_commands(*this, "flight_point").remove});

    // The list the user is working in first; only without one, the first with a current item.
    for (const Aday& a : lists)
        if (has_focus(a.list)) return a.remove();
    // Reached only when no candidate has focus. If a radar and a route are both current, the
    // radar's command runs, as its list comes first; with focus in the route list, the loop above
    // would have chosen the route.
    for (const Aday& a : lists)
        if (a.current) return a.remove();
    QMessageBox::information(this, "Information", "Please select an item from a list to delete.");
}

// ---------------------------------------------------------------------------
// RCS diagram

MainWindow::RcsEgrisi MainWindow::_rcs_egrisi(const Json& angle_rcs) {
    RcsEgrisi out;
    // No table at all gives an empty curve without counting as an error, while a table of the
    // wrong type counts as one skipped entry.
    if (angle_rcs.is_null()) return out;
    if (!angle_rcs.is_object()) {
        out.skipped = 1;
        return out;
    }
    std::vector<std::pair<double, double>> pts;  // degrees, dBsm
    for (auto it = angle_rcs.begin(); it != angle_rcs.end(); ++it) {
        // Angles are object keys and therefore text; a key must parse to a finite number to be
        // used.
        const auto deg = values::to_double(std::string_view(it.key()));
        const auto dbsm = values::to_finite(it.value());
        if (!deg || !std::isfinite(*deg) || !dbsm) {
            ++out.skipped;
            continue;
        }
        pts.emplace_back(*deg, *dbsm);
    }
    // Sorted by number because text order would put "100" before "20" and the curve would jump
    // back and forth. Keys that give the same angle, such as "0" and "0.0", keep their order from
    // the object.
    std::stable_sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [deg, dbsm] : pts) {
        out.angles_rad.push_back(deg * std::numbers::pi / 180.0);
        // Decibels to linear area: 10 dBsm gives 10 m², 0 gives 1 and -10 gives 0.1.
        out.values_m2.push_back(std::pow(10.0, dbsm / 10.0));
    }
    return out;
}

// Plots the model stored under the key, after a warning and return when the key is empty or
// unknown. The second argument has no effect.
void MainWindow::show_rcs_diagram(const QString& key, bool /*from_dialog*/) {
    if (key.isEmpty()) {
        QMessageBox::warning(this, "Hata", "RCS Modeli belirtilmemiş.");
        return;
    }
    const std::string k = key.toStdString();
    // Checked before the lookup below, because operator[] on a JSON object that is not const would
    // insert an empty model under an unknown key.
    if (!rcs_models.is_object() || !rcs_models.contains(k)) {
        QMessageBox::warning(this, "Hata", "RCS verisi bulunamadı.");
        return;
    }
    const Json& model = rcs_models[k];
    // The curve and the title are computed before the dialog runs, so the dialog does not depend
    // on the reference into rcs_models, which load_rcs_models can replace.
    const RcsEgrisi curve = _rcs_egrisi(values::member(model, "angle_rcs"));
    if (curve.skipped)
        log().warning("RCS modeli '" + k + "': sayı olmayan " + std::to_string(curve.skipped) +
                      " açı ya da değer çizilmedi");
    const Json& name = values::member(model, "name");
    // A model without a name is titled with its key.
    const QString shown = values::is_blank(name) ? key : q(values::text_of(name));
    shell_dialogs::RcsPlotDialog dlg(shown, curve.angles_rad, curve.values_m2, this);
    // A set _rcs_diyalogu receives the finished dialog in place of the modal run.
    if (_rcs_diyalogu)
        _rcs_diyalogu(dlg);
    else
        dlg.exec();
}
