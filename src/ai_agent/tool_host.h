#pragma once
// What a tool gets as its first argument: the main window, seen through the
// members and methods the tools read and call. The window implements it; a
// window that does not offer something keeps the default here, which answers
// honestly: an empty list or map, null, false, or "not offered" (false /
// nullopt from a method). Records are handed over as JSON maps; a getter
// returns a copy, so a tool never changes a window record by reading it.

#include "utils/json_text.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// ---- assistant-started analyses and their approval (issue 75) ----
// One analysis a tool had to put aside while another ran. `calistir` starts it
// again for the targets fixed when it was put aside and gives the tool's result
// map ({started: true} or {error: text}); null counts as an empty map.
struct QueuedAnalysisRequest {
    std::string tur;     // analysis type
    std::string etiket;  // label shown in the chat
    std::string ozet;    // short text naming the targets
    std::function<Json()> calistir;
};
// ---- end of issue 75 ----

namespace geodata_link { class IdariKonumServisi; }  // location and distance

class ToolHost {
public:
    virtual ~ToolHost() = default;

    // ---- the project's records (lists of maps, in the window's order) ----
    virtual Json radars() const { return Json::array(); }
    virtual Json custom_shapes() const { return Json::array(); }
    virtual Json defense_systems() const { return Json::array(); }  // defense_manager.systems
    virtual Json flight_routes() const { return Json::array(); }
    virtual Json launch_points() const { return Json::array(); }
    virtual Json places() const { return Json::array(); }
    // The shape finished last on the globe, or null.
    virtual Json last_drawn_shape() const { return Json(); }

    // ---- the live pictures (maps from identifier to record) ----
    virtual Json ais_vessels() const { return Json::object(); }
    virtual Json asterix_targets() const { return Json::object(); }
    virtual Json fr24_flights() const { return Json::object(); }
    // OpenAIP resource name -> list of records; resources may be missing.
    virtual Json openaip_data() const { return Json::object(); }
    // Orbit class -> satellites of the latest update.
    virtual Json satellite_cache() const { return Json::object(); }
    // Live key ("asterix:ID", ...) -> identity code.
    virtual Json teshis_canli() const { return Json::object(); }
    virtual bool fr24_tracking_active() const { return false; }
    virtual bool asterix_tracking_active() const { return false; }
    virtual bool ais_tracking_active() const { return false; }
    virtual bool satellite_tracking_active() const { return false; }

    // ---- analyses ----
    virtual bool is_analysis_running() const { return false; }
    virtual Json coverage_results() const { return Json::array(); }
    virtual Json detection_results() const { return Json::array(); }
    virtual Json ballistic_results() const { return Json::array(); }
    // (task list, refusal text); nullopt: not offered.
    virtual std::optional<std::pair<Json, std::optional<std::string>>> build_detection_queue(const Json& /*routes*/) {
        return std::nullopt;
    }
    // Each setter and starter answers false when the window does not offer it.
    virtual bool set_analysis_queue(const Json& /*tasks*/) { return false; }
    // cov_queue, cov_params, cov_total, cov_done, coverage_results in one step.
    virtual bool set_coverage_state(const Json& /*queue*/, const Json& /*params*/, int /*total*/, int /*done*/,
                                    const Json& /*results*/) {
        return false;
    }
    virtual bool queue_analysis_task(const std::string& /*task_type*/, const Json& /*task_data*/) { return false; }
    // `params` may receive an `id` in place.
    virtual bool run_ballistic_analysis_with_params(Json& /*params*/) { return false; }
    virtual bool process_next_analysis_task() { return false; }
    virtual bool stop_current_analysis() { return false; }

    // ---- asset changes ----
    // Stores a new radar record; gives it back with its metadata, or nullopt.
    virtual std::optional<Json> commit_radar(const Json& /*record*/) { return std::nullopt; }

    // ---- the globe ----
    virtual bool run_js(const std::string& /*script*/) { return false; }
    // (camera moved, what was opened); nullopt: not offered.
    virtual std::optional<std::pair<bool, std::string>> focus_record(const std::string& /*source*/,
                                                                     const Json& /*row*/) {
        return std::nullopt;
    }

    // ---- places ----
    // The user's categories followed by the symbol catalogue's entries.
    virtual Json load_categories() const { return Json::array(); }
    // The server's place-name search: hits ({ad, lat, lon}), or nullopt when
    // the search is not offered or failed.
    virtual std::optional<Json> osm_yer_ara(const std::string& /*sorgu*/, int /*limit*/) { return std::nullopt; }

    // ---- the assistant's own bookkeeping ----
    // Shows one system line in the chat; false without a chat dock.
    virtual bool ai_note(const std::string& /*text*/) { return false; }
    virtual Json ai_jobs() const { return Json::array(); }
    // The new job's identifier, or nullopt.
    virtual std::optional<std::string> register_ai_job(const std::string& /*job_type*/, const std::string& /*label*/,
                                                       const std::string& /*detail*/) {
        return std::nullopt;
    }
    virtual int pending_ai_analyses() const { return 0; }
    virtual bool start_pending_ai_analysis() { return false; }    // _bekleyen_ai_analizini_baslat
    virtual bool notify_ai_analysis_done() { return false; }      // _notify_ai_analysis_done
    // Reports the exception being handled as one no code caught (console, crash
    // log, box), `where` naming the edge; called inside a catch. False: not offered.
    virtual bool report_uncaught(const std::string& /*where*/) { return false; }
    // ---- assistant-started analyses (issue 75) ----
    // Appends one put-aside request at the back of the window's list; false
    // when the window keeps no such list.
    virtual bool queue_ai_analysis_request(QueuedAnalysisRequest /*request*/) { return false; }
    // ---- end of issue 75 ----

    // ---- record sources and selection: the live members read in place ----
    // The window's own member, valid until the window thread next changes it,
    // so a look-up over thousands of tracks copies nothing; nullptr when the
    // window hands out copies only (the readers then take the copy above).
    virtual const Json* fr24_flights_in_place() const { return nullptr; }
    virtual const Json* asterix_targets_in_place() const { return nullptr; }
    virtual const Json* ais_vessels_in_place() const { return nullptr; }
    virtual const Json* openaip_data_in_place() const { return nullptr; }
    virtual const Json* satellite_cache_in_place() const { return nullptr; }
    // ---- end of record sources and selection ----

    // ---- layer switching: the layer panel and the two live feeds it does not hold ----
    struct LayerPanelItem {
        std::string id;         // the panel's layer identifier
        std::string text;       // the item's visible text (column 0)
        bool base_map = false;  // a direct child of the base-map root
    };
    // The panel's items in the order they were made; nullopt: no panel.
    virtual std::optional<std::vector<LayerPanelItem>> layer_panel_items() const { return std::nullopt; }
    // Whether the item is checked; nullopt: no such item.
    virtual std::optional<bool> layer_checked(const std::string& /*id*/) const { return std::nullopt; }
    // Sets the item's check state as a click on its box does; false: no such item.
    virtual bool set_layer_checked(const std::string& /*id*/, bool /*on*/) { return false; }
    // The live-tracking routines; false: not offered. Success shows in the flags above.
    virtual bool start_fr24_tracking() { return false; }    // _start_fr24_tracking
    virtual bool stop_fr24_tracking() { return false; }     // _stop_fr24_tracking
    virtual bool start_asterix_tracking() { return false; } // _start_asterix_tracking
    virtual bool stop_asterix_tracking() { return false; }  // _stop_asterix_tracking

    // ---- radars and analysis jobs (the radar and analysis tools) ----
    // Whether run_ballistic_analysis_with_params is offered (asked before a job is registered).
    virtual bool offers_ballistic_analysis() const { return false; }
    // Clears the coverage drawn on the globe (the page door's clear_coverage).
    virtual bool clear_coverage() { return false; }

    // ---- show on map: the window's fly-to and filter routines ----
    // Each fly-to answers nullopt when the window does not offer it, else
    // whether it found the object and sent the camera there (a miss is
    // shown in the status bar, as when the user asks).
    virtual std::optional<bool> fly_to_satellite(const Json& /*norad_id*/, const Json& /*lat*/, const Json& /*lon*/,
                                                 const Json& /*alt_km*/) {
        return std::nullopt;
    }
    // Marks the satellite and opens its card.
    virtual std::optional<bool> select_satellite(const Json& /*norad_id*/) { return std::nullopt; }
    virtual std::optional<bool> fly_to_fr24_flight(const std::string& /*flight_id*/) { return std::nullopt; }
    // The vessel under its live key (or MMSI); its card opens too.
    virtual std::optional<bool> fly_to_ais_vessel(const std::string& /*key*/) { return std::nullopt; }
    // The pin whose id is `place_id` (null: a pin without one); its card opens too.
    virtual std::optional<bool> fly_to_place(const Json& /*place_id*/) { return std::nullopt; }
    // "radar" / "defense" by list position, "route" by id, "ballistic" by id, else position.
    virtual std::optional<bool> fly_to_asset(const std::string& /*asset_type*/, const std::string& /*asset_id*/) {
        return std::nullopt;
    }
    // The camera straight down onto (lon, lat) from height_m; false: not offered,
    // or a number that is not finite (nothing sent).
    virtual bool look_down_at(double /*lon*/, double /*lat*/, double /*height_m*/) { return false; }
    // Only these flights / satellites stay visible; false: not offered.
    virtual bool apply_fr24_filter(const std::vector<std::string>& /*flight_ids*/) { return false; }
    virtual bool apply_satellite_map_filter(const Json& /*norad_ids*/) { return false; }
    // Every flight / satellite visible again; false: not offered.
    virtual bool clear_fr24_filter() { return false; }
    virtual bool clear_satellite_map_filter() { return false; }
    // ---- end of show on map ----
    // ---- exports and zone alerts ----
    // Result members the inventory counts; flight_results maps a route to its results.
    virtual Json flight_results() const { return Json::object(); }
    // Interception results; null while the window has none.
    virtual Json defense_results() const { return Json(); }
    // One result member read in place ("detection_results", "coverage_results",
    // "flight_results", "flight_routes", "defense_results"); nullptr: take the copy above.
    virtual const Json* result_member_in_place(const std::string& /*member*/) const { return nullptr; }
    // The HTML analysis report, not opened: (path, error text); nullopt: not offered.
    using ExportAnswer = std::pair<std::optional<std::string>, std::optional<std::string>>;
    virtual std::optional<ExportAnswer> build_analysis_report() { return std::nullopt; }
    // Opens `path` (absolute) with the desktop's application for its type: whether
    // one started; nullopt: not offered.
    virtual std::optional<bool> open_with_desktop(const std::string& /*path*/) { return std::nullopt; }
    // Whether write_excel_export is offered (asked before the export folder is made).
    virtual bool offers_excel_export() const { return false; }
    // The workbook at `path`: (data sheet written, error text); nullopt: not offered.
    virtual std::optional<std::pair<bool, std::optional<std::string>>> write_excel_export(const std::string& /*path*/) {
        return std::nullopt;
    }
    // The zone-alert manager's list and operations; false: not offered or refused.
    virtual Json bolge_uyarilari() const { return Json::array(); }
    virtual bool bolge_uyarilarini_kaydet(const Json& /*liste*/) { return false; }
    virtual bool bolge_uyarisi_sil(const std::string& /*anahtar*/) { return false; }
    virtual bool bolge_uyarisi_aktif_yap(const std::string& /*anahtar*/, bool /*aktif*/) { return false; }
    virtual bool is_cesium_ready() const { return false; }
    // Sets one stored definition up on the page (the whole list when the page
    // does not take it); false: not offered.
    virtual bool define_zone_alert_on_page(const Json& /*definition*/, const Json& /*liste*/) { return false; }
    // ---- end of exports and zone alerts ----
    // ---- location and distance ----
    // The data server's base URL while it is connected (_get_server_url), else nullopt.
    virtual std::optional<std::string> server_url() const { return std::nullopt; }
    // The signed-in user's bearer token (store_link's), else nullopt.
    virtual std::optional<std::string> session_token() const { return std::nullopt; }
    // The window's administrative-location service with its point cache; nullptr: none.
    virtual geodata_link::IdariKonumServisi* idari_konum_servisi() { return nullptr; }
    virtual Json obstacles() const { return Json::array(); }
    // Draws a road route or straight line: the rotaCiz object {karayolu, geometri,
    // a, b, etiket} through the page door; false when not offered or refused.
    virtual bool rota_ciz(const Json& /*route*/) { return false; }
    // ---- end of location and distance ----

protected:
    ToolHost() = default;
    ToolHost(const ToolHost&) = default;
    ToolHost& operator=(const ToolHost&) = default;
};
