/*
 * Lends the main window to the assistant's tools through the ToolHost interface. Getters that
 * return Json by value give a tool its own copy, while the in-place ones point into the window's
 * data, so large feeds can be read without copying. Calls that act on the window convert between
 * std::string and QString on the way in and out, and where the window's routine reports nothing
 * back, a plain true says only that the call was made. The layer panel calls go through the dock
 * functions at the end, which work on any QDockWidget and need no window.
 */
#include "window/window_tool_host.h"

#include "ai_agent/tools_geo.h"
#include "ai_agent/tools_layers.h"
#include "ai_agent/tools_show.h"
#include "utils/route_stats.h"
#include "utils/values.h"
#include "views/assistant_chat.h"
#include "views/defense.h"
#include "views/doc_viewer.h"
#include "views/overlay_panel.h"
#include "views/pin_board.h"
#include "server/store_link.h"
#include "window/admin_location.h"
#include "window/desk_shell.h"
#include "window/desk_shell_startup.h"

#include <QTreeWidgetItem>

#include <limits>

namespace {

// Keeps no state of its own besides the window reference, so a getter shows the window as it is at
// that moment and two calls in a row may differ. It takes no lock and reaches widgets such as the
// layer dock, so it belongs on the window's thread.
class WindowToolHost final : public ToolHost {
public:
    explicit WindowToolHost(MainWindow& w) : w(w) {}

    Json radars() const override { return w.radars; }
    Json custom_shapes() const override { return w.custom_shapes; }
    // Without a manager the answer is an empty array, so a tool can loop over it without a check
    // of its own.
    Json defense_systems() const override { return w.defense_manager ? w.defense_manager->systems : Json::array(); }
    Json flight_routes() const override { return w.flight_routes; }
    Json launch_points() const override { return w.launch_points; }
    Json places() const override { return w.places; }
    Json last_drawn_shape() const override { return w.last_drawn_shape; }

    Json ais_vessels() const override { return w.ais_vessels; }
    Json asterix_targets() const override { return w.asterix_targets; }
    Json fr24_flights() const override { return w.fr24_flights; }
    Json openaip_data() const override { return w.openaip_data; }
    Json satellite_cache() const override { return w._satellite_cache; }
    Json teshis_canli() const override { return w.teshis_canli; }
    bool fr24_tracking_active() const override { return w.fr24_tracking_active; }
    bool asterix_tracking_active() const override { return w.asterix_tracking_active; }
    bool ais_tracking_active() const override { return w.ais_tracking_active; }
    bool satellite_tracking_active() const override { return w.satellite_tracking_active; }

    bool is_analysis_running() const override { return w.is_analysis_running; }
    Json coverage_results() const override { return w.coverage_results; }
    Json detection_results() const override { return w.detection_results; }
    Json ballistic_results() const override { return w.ballistic_results; }
    // A null `routes` reaches the window as "no value given", while an empty array still counts as
    // a value. The second member of the answer is the refusal text, present only when the window
    // gave one.
    std::optional<std::pair<Json, std::optional<std::string>>> build_detection_queue(const Json& routes) override {
        auto [tasks, refusal] = w.build_detection_queue(routes.is_null() ? std::nullopt : std::optional<Json>(routes));
        // `tasks` is a structured binding and so an lvalue; without the explicit move the whole
        // task list would be copied.
        return std::make_pair(std::move(tasks),
                              refusal ? std::optional<std::string>(refusal->toStdString()) : std::nullopt);
    }
    bool set_analysis_queue(const Json& tasks) override {
        // The run replaces this user's earlier batches of its routes, here and on the server.
        w._onceki_tespitleri_birak(tasks, false);
        // The queue is only stored here; running it takes a separate process_next_analysis_task
        // call.
        w.analysis_queue = tasks;
        return true;
    }
    // Replaces the whole coverage state in one call: queue, parameters, counters and results. The
    // previous results are taken out before the new ones go in, because withdrawing the old ones
    // needs both lists side by side.
    bool set_coverage_state(const Json& queue, const Json& params, int total, int done, const Json& results) override {
        w.cov_queue = queue;
        w.cov_params = params;
        w.cov_total = total;
        w.cov_done = done;
        // Refusals of the previous run must not be counted against the new one.
        w.cov_refused.clear();
        // The results it replaces leave the server too, those of its radars only the server holds among them.
        Json earlier = std::move(w.coverage_results);
        // Has to follow the move above: assigning first would destroy the earlier results before
        // they could be withdrawn.
        w.coverage_results = results;
        for (Json& c : w._radarlarin_sunucudaki_kapsamalari(queue)) earlier.push_back(std::move(c));
        // A failed withdrawal leads to a notice naming the earlier coverages, not to a false
        // answer, since the new state is already in place by then.
        if (!w._kapsama_birakilanlari_geri_cek(earlier, w.coverage_results))
            w._sunucuda_kalanlari_bildir({"earlier coverages"});
        return true;
    }
    bool queue_analysis_task(const std::string& task_type, const Json& task_data) override {
        w.queue_analysis_task(QString::fromStdString(task_type), task_data);
        return true;
    }
    // Tools hold copies: the id the analysis gives a launch point without one must
    // land on the window's own record, or its results name no launch point.
    bool run_ballistic_analysis_with_params(Json& params) override {
        // Looks for the window's own record by comparing whole values, so only an unchanged copy
        // matches. Of two identical launch points the first is taken.
        if (w.launch_points.is_array())
            for (Json& own : w.launch_points)
                if (own == params) {
                    // Passing `own` by reference lets the analysis write into the window's record;
                    // the assignment after it brings the same changes, such as a new id, back to
                    // the tool's copy.
                    w.run_ballistic_analysis_with_params(own);
                    params = own;
                    return true;
                }
        // No equal record was found, for instance because the tool changed a value in its copy.
        // The analysis then works on the tool's object alone and no launch point of the window is
        // matched to it.
        w.run_ballistic_analysis_with_params(params);
        return true;
    }
    bool process_next_analysis_task() override {
        w.process_next_analysis_task();
        return true;
    }
    bool stop_current_analysis() override {
        w.stop_current_analysis();
        return true;
    }

    std::optional<Json> commit_radar(const Json& record) override { return w._commit_radar(record); }

    // run_js stays "not offered": every page script goes through the window's
    // PageApi, so a tool that draws needs a typed capability of its own.
    // focus_record and osm_yer_ara: the window has no such operation yet; the defaults say so.

    Json load_categories() const override { return pin_board::load_categories(); }

    bool ai_note(const std::string& text) override {
        // False tells the caller that the note was shown nowhere.
        if (!w.ai_dock) return false;
        w.ai_dock->add_system_note(QString::fromStdString(text));
        return true;
    }
    Json ai_jobs() const override { return w._ai_jobs; }
    std::optional<std::string> register_ai_job(const std::string& job_type, const std::string& label,
                                               const std::string& detail) override {
        // An empty detail text is passed on as no detail at all.
        return w._register_ai_job(job_type, label, detail.empty() ? std::nullopt : std::optional<std::string>(detail));
    }
    bool queue_ai_analysis_request(QueuedAnalysisRequest request) override {
        // Takes the request over by move and only parks it. pending_ai_analyses counts the parked
        // ones, and start_pending_ai_analysis is the call that sets them going.
        w._ai_bekleyen_analizler.push_back(std::move(request));
        return true;
    }
    int pending_ai_analyses() const override { return static_cast<int>(w._ai_bekleyen_analizler.size()); }
    bool start_pending_ai_analysis() override {
        w._bekleyen_ai_analizini_baslat();
        return true;
    }
    bool notify_ai_analysis_done() override {
        w._notify_ai_analysis_done();
        return true;
    }

    bool report_uncaught(const std::string& where) override {
        desk_shell::_yakalanmayan_bildir(where);
        return true;
    }

    // These pointers name the window's members themselves, so they follow later updates.
    // References to elements inside may not survive such an update, so read what is needed and do
    // not keep them.
    const Json* fr24_flights_in_place() const override { return &w.fr24_flights; }
    const Json* asterix_targets_in_place() const override { return &w.asterix_targets; }
    const Json* ais_vessels_in_place() const override { return &w.ais_vessels; }
    const Json* openaip_data_in_place() const override { return &w.openaip_data; }
    const Json* satellite_cache_in_place() const override { return &w._satellite_cache; }

    std::optional<std::vector<LayerPanelItem>> layer_panel_items() const override {
        return window_tool_host::dock_layer_items(w.dck_layers);
    }
    std::optional<bool> layer_checked(const std::string& id) const override {
        return window_tool_host::dock_layer_checked(w.dck_layers, id);
    }
    bool set_layer_checked(const std::string& id, bool on) override {
        return window_tool_host::dock_set_layer_checked(w.dck_layers, id, on);
    }
    bool start_fr24_tracking() override {
        w._start_fr24_tracking();
        return true;
    }
    bool stop_fr24_tracking() override {
        w._stop_fr24_tracking();
        return true;
    }
    bool start_asterix_tracking() override {
        w._start_asterix_tracking();
        return true;
    }
    bool stop_asterix_tracking() override {
        w._stop_asterix_tracking();
        return true;
    }

    bool offers_ballistic_analysis() const override { return true; }
    bool clear_coverage() override {
        w.page().clear_coverage();
        return true;
    }

    // ---- show on map ----
    std::optional<std::pair<bool, std::string>> focus_record(const std::string& source, const Json& row) override {
        return tools::_focus_record(*this, source, row);
    }
    // All four values must be usable or nothing moves: one bad number gives false without calling
    // the window.
    std::optional<bool> fly_to_satellite(const Json& norad_id, const Json& lat, const Json& lon,
                                         const Json& alt_km) override {
        const auto id = norad_number(norad_id);
        const auto la = values::to_finite(lat), lo = values::to_finite(lon), alt = values::to_finite(alt_km);
        // Tests whether a value is there, not whether it is zero, so a latitude of 0.0 on the
        // equator passes.
        if (!id || !la || !lo || !alt) return false;
        return w._fly_to_satellite(*id, *la, *lo, *alt);
    }
    // True means the id was usable and the window was asked; the window's routine gives no result
    // that could say more.
    std::optional<bool> select_satellite(const Json& norad_id) override {
        const auto id = norad_number(norad_id);
        if (!id) return false;
        w._select_satellite(*id);
        return true;
    }
    std::optional<bool> fly_to_fr24_flight(const std::string& flight_id) override {
        return w._fly_to_fr24_flight(QString::fromStdString(flight_id));
    }
    std::optional<bool> fly_to_ais_vessel(const std::string& key) override {
        return w._fly_to_ais_vessel(QString::fromStdString(key));
    }
    std::optional<bool> fly_to_place(const Json& place_id) override {
        // The place id may come as any Json value, and the window looks places up by text.
        return w._fly_to_place(QString::fromStdString(values::text_of(place_id)));
    }
    std::optional<bool> fly_to_asset(const std::string& asset_type, const std::string& asset_id) override {
        return w._fly_to_asset(QString::fromStdString(asset_type), QString::fromStdString(asset_id));
    }
    bool look_down_at(double lon, double lat, double height_m) override { return w.page().look_down_at(lon, lat, height_m); }
    bool apply_fr24_filter(const std::vector<std::string>& flight_ids) override {
        QStringList ids;
        for (const auto& id : flight_ids) ids << QString::fromStdString(id);
        w._apply_fr24_filter(ids);
        return true;
    }
    // Entries that are no usable id are skipped instead of failing the call: [25544, "7", 7.5, -1]
    // filters on 25544 and 7. A value that is not an array gives an empty list, which is still
    // handed to the window.
    bool apply_satellite_map_filter(const Json& norad_ids) override {
        QList<int> ids;
        if (norad_ids.is_array())
            for (const Json& n : norad_ids)
                if (auto id = norad_number(n)) ids << *id;  // a NORAD id is a whole number; nothing else reaches the page
        w._apply_satellite_map_filter(ids);
        return true;
    }
    bool clear_fr24_filter() override {
        w._clear_fr24_filter();
        return true;
    }
    bool clear_satellite_map_filter() override {
        w._clear_satellite_map_filter();
        return true;
    }
    // ---- exports and zone alerts ----
    // As the outputs show them: those of the routes held.
    Json flight_results() const override { return route_stats::shown(w.flight_results, w.flight_routes); }
    // A null Json stands for "no results yet", which differs from results that are empty.
    Json defense_results() const override { return w.defense_results ? *w.defense_results : Json(); }
    // Gives direct access for the three members named here. nullptr sends the caller to the
    // copying getter; flight_results has to go that way because its shown form is computed on each
    // call and no member holds it. An unknown name gets nullptr as well.
    const Json* result_member_in_place(const std::string& member) const override {
        if (member == "detection_results") return &w.detection_results;
        if (member == "coverage_results") return &w.coverage_results;
        if (member == "flight_routes") return &w.flight_routes;
        return nullptr;  // flight_results and defense_results: the copy (null while absent)
    }
    std::optional<ExportAnswer> build_analysis_report() override {
        // Opened by the tool itself, so its answer can say whether the browser started.
        const auto [path, error] = w.build_analysis_report(false);
        // Path and error are converted independently, so the caller should look at each instead of
        // inferring one from the other.
        return ExportAnswer(path ? std::optional<std::string>(path->toStdString()) : std::nullopt,
                            error ? std::optional<std::string>(error->toStdString()) : std::nullopt);
    }
    std::optional<bool> open_with_desktop(const std::string& path) override {
        return doc_viewer::desktop_opener().open(QString::fromStdString(path));
    }
    bool offers_excel_export() const override { return true; }
    std::optional<std::pair<bool, std::optional<std::string>>> write_excel_export(const std::string& path) override {
        const auto [data, error] = w.write_excel_export(QString::fromStdString(path));
        return std::make_pair(data, error ? std::optional<std::string>(error->toStdString()) : std::nullopt);
    }
    // Anything but an array, such as a null before the first alert is stored, is shown as an empty
    // list.
    Json bolge_uyarilari() const override { return w.bolge_uyarilari.is_array() ? w.bolge_uyarilari : Json::array(); }
    bool bolge_uyarilarini_kaydet(const Json& liste) override {
        w.bolge_uyarilarini_kaydet(liste);
        return true;
    }
    bool bolge_uyarisi_sil(const std::string& anahtar) override { return w.bolge_uyarisi_sil(anahtar); }
    bool bolge_uyarisi_aktif_yap(const std::string& anahtar, bool aktif) override {
        return w.bolge_uyarisi_aktif_yap(anahtar, aktif);
    }
    bool is_cesium_ready() const override { return w.is_cesium_ready; }
    bool define_zone_alert_on_page(const Json& definition, const Json& liste) override {
        return w.page().zone_alert_define(definition, liste);
    }
    // ---- end of exports and zone alerts ----
    // location and distance
    std::optional<std::string> server_url() const override { return w._get_server_url(); }
    std::optional<std::string> session_token() const override {
        // No store link and a link without a token look the same to the caller: no token.
        return w.store_link ? w.store_link->token() : std::nullopt;
    }
    // The leading :: is needed, since the member function of the same name hides the free one
    // inside this class. The free function returns a reference, so the pointer is never null.
    geodata_link::IdariKonumServisi* idari_konum_servisi() override { return &::idari_konum_servisi(w); }
    Json obstacles() const override { return w.obstacles; }
    bool rota_ciz(const Json& route) override { return w.page().rota_ciz(route); }
    std::optional<Json> osm_yer_ara(const std::string& sorgu, int limit) override {
        return tools::_osm_yer_ara(*this, Json(sorgu), Json(limit));
    }

private:
    // A NORAD id as the window's routines take it: a whole number, or its digits as text.
    static std::optional<int> norad_number(const Json& v) {
        long long n = 0;
        // Only integer-typed numbers pass: 7 is taken, while 7.0 is a floating-point value and is
        // refused.
        if (v.is_number_integer()) {
            n = v.get<long long>();
        } else if (v.is_string()) {
            bool ok = false;
            // Blanks around the digits are accepted, so " 25544 " reads as 25544, while "25544x"
            // and an empty text fail.
            n = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
            if (!ok) return std::nullopt;
        } else {
            return std::nullopt;
        }
        // The range is checked while the value is still a long long, as narrowing first could turn
        // a large number into another valid id. 2147483647 passes and 2147483648 is refused. An
        // unsigned value too big for long long has become negative by now and is refused too.
        if (n < 0 || n > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(n);
    }

    MainWindow& w;
};

}  // namespace

namespace window_tool_host {

// The host refers to the window without owning it, so it must be destroyed before the window is.
std::unique_ptr<ToolHost> make(MainWindow& window) { return std::make_unique<WindowToolHost>(window); }

namespace {

const overlay_panel::MapLayersDock* layer_dock(const QDockWidget* dock) {
    // qobject_cast gives null both for a null dock and for a dock of another class, so one test on
    // the result covers both cases.
    return qobject_cast<const overlay_panel::MapLayersDock*>(dock);
}

// Null for no layer dock and for an id the dock does not list. The const of the dock does not
// extend to the items it points to, which is what lets dock_set_layer_checked change the item
// found here.
QTreeWidgetItem* dock_item(const QDockWidget* dock, const std::string& id) {
    const auto* d = layer_dock(dock);
    return d ? d->layer_items.value(QString::fromStdString(id), nullptr) : nullptr;
}

}  // namespace

std::optional<std::vector<ToolHost::LayerPanelItem>> dock_layer_items(const QDockWidget* dock) {
    const auto* d = layer_dock(dock);
    // No value means there is no layer panel; an empty vector means the panel is there but lists
    // no layers.
    if (!d) return std::nullopt;
    std::vector<ToolHost::LayerPanelItem> out;
    out.reserve(std::size_t(d->layer_items.size()));
    for (const auto& [id, item] : d->layer_items.entries()) {
        if (!item) continue;  // gone although still listed
        // The flag is true for direct children of `root_base`. The null test comes first because a
        // top-level item has a null parent, which would otherwise equal a null `root_base`.
        out.push_back({id.toStdString(), item->text(0).toStdString(),
                       d->root_base && item->parent() == d->root_base});
    }
    return out;
}

std::optional<bool> dock_layer_checked(const QDockWidget* dock, const std::string& id) {
    const QTreeWidgetItem* item = dock_item(dock, id);
    if (!item) return std::nullopt;
    // A partly checked item counts as not checked.
    return item->checkState(0) == Qt::Checked;
}

bool dock_set_layer_checked(QDockWidget* dock, const std::string& id, bool on) {
    QTreeWidgetItem* item = dock_item(dock, id);
    // False means no such item was found and nothing was changed.
    if (!item) return false;
    item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    return true;
}

}  // namespace window_tool_host
