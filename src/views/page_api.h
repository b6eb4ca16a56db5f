#pragma once
// The window's one door to the globe page: one typed method per page function
// the window calls. Each method builds its script here and hands it to the
// sink (the window's run_js, which wraps it for the page's command queue).
// A method takes only what its page function takes: a number that is not
// finite, an id that is not whole or a record of the wrong shape is refused
// with one warning, and nothing is sent.

#include "utils/json_text.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace coverage_merge {
struct PolygonRings;
}

class PageApi {
public:
    using Sink = std::function<void(const QString&)>;
    // How JSON texts inside a script are written: non-ASCII escaped (the
    // default for page scripts) or kept as UTF-8.
    enum class Text { ascii, utf8 };

    explicit PageApi(Sink sink = {}) : sink_(std::move(sink)) {}

    // `script` handed to the page's command queue (run_js sends this), or kept
    // there until the page defines executeOrQueue. The script's literal is
    // written once, however long the script.
    static QString queued(const QString& script);
    void set_sink(Sink sink) { sink_ = std::move(sink); }

    // ---- page set-up and the data server ----
    // The settings script injected when a page document is created:
    // window.APP_CONFIG. Throws json_text::JsonError for a NaN (a settings error).
    static QString app_config_source(const Json& settings);
    void set_server_mode();                         // window.USE_ION = false
    bool set_unit_mode(const QString& mode);        // "metric" or "imperial" only
    void set_app6_mode(bool on);
    void set_server_url(const std::string& url);    // window.VOV_SERVER_URL
    void set_server_connected(bool connected);      // window.VOV_SERVER_CONNECTED
    void uplink_monitor_changed(bool connected);    // the flag and onUplinkMonitorChanged
    void retry_terrain_with_server();
    void poll_tile_server();
    void add_weather_layers();
    void init_satellite_layers();
    void force_render();
    void force_render_full();                       // forceRender(true)
    void get_terrain_heights(const Json& points, const std::string& request_id);
    // The form for the page's direct road (no queue): getTerrainHeightsDirect when defined.
    void get_terrain_heights_direct(const Json& points, const std::string& request_id);
    // Another client's entity, drawn or removed as it arrives.
    void add_remote_entity(const std::string& entity_type, const Json& data);
    void remove_remote_entity(const std::string& entity_type, const std::string& client_id);

    // ---- the scene ----
    // The full-scene script; the text visualize_scene sends.
    static QString scene_script(const Json& assets, const Json& routes, const Json& ballistics, bool fit,
                                const std::optional<QString>& selected_route);
    bool visualize_scene(const Json& assets, const Json& routes, const Json& ballistics, bool fit,
                         const std::optional<QString>& selected_route);
    void set_selected_route(const std::optional<QString>& route_id);
    bool visualize_places(const Json& places);
    bool visualize_custom_shapes(const Json& shapes);
    bool visualize_obstacles(const Json& obstacles);
    bool update_defense_systems(const Json& systems);
    // One kind's changed records drawn again alone: items [{cid, rec, at}], rec
    // null for one gone or no longer drawn (window.updateRecords).
    bool update_records(const std::string& kind, const Json& items);
    void reset_view();
    void end_follow_if_active();                    // Escape: the camera lets a followed track go
    void morph_to(bool three_d);                    // depth test and morphTo3D / morphTo2D

    // ---- cards and pins ----
    void show_custom_info_card(const std::string& title, const std::string& html, const std::string& entity_id);
    void hide_custom_info_card();
    // The form the analysis deletion sends (window.hideCustomInfoCard called through window).
    void hide_custom_info_card_from_window();
    void remove_place_pin(const std::string& place_id);
    // Records an earlier page left out after they stopped a frame ([{key, ...}]
    // as it reported them): a reloaded page does not draw them again.
    void leave_out(const Json& records);

    // Click handlers inside a place card's HTML (the text of an onclick attribute).
    static std::string fly_to_place_pin_call(const std::string& place_id);
    static std::string open_pin_file_call(const std::string& server_id, const std::string& name, const std::string& type);
    static std::string open_file_call(const std::string& path);

    // ---- camera ----
    // The text fly_to sends; its three numbers already as script text.
    static QString fly_to_script(const std::string& lon, const std::string& lat, const std::string& height);
    // Why the globe cannot draw a point (degrees; `alt` metres, null: none
    // given), "" when it can: the bounds drawable.js asks of every drawing,
    // `top` the highest height taken (field_limits::DRAWN_HEIGHT_M.max for a
    // record, FLIGHT_HEIGHT_M.max for the camera and computed paths).
    static std::string point_fault(const Json& lat, const Json& lon, const Json& alt, double top);
    // The camera to a destination: whole numbers stay whole (5000), floating
    // ones in their shortest form (5000.0); refused past the camera's bounds.
    bool fly_to(const Json& lon, const Json& lat, const Json& height);
    bool fly_to(double lon, double lat, double height);
    // The camera `above` metres over a record's point, straight down; refused
    // (and `why` set) for a point the globe does not draw.
    bool fly_to_point(const Json& lon, const Json& lat, const Json& alt, long long above, std::string* why = nullptr);
    bool fly_camera_to(double lon, double lat, double height);  // the short hop to a place
    // The short hop to a place's point (1000 m over it, at least 2000 m); refused as fly_to_point.
    bool fly_camera_over(const Json& lon, const Json& lat, const Json& alt, std::string* why = nullptr);
    // Back to a camera the page reported earlier (applyCameraState); a map with lat and lon, non-ASCII escaped.
    bool apply_camera_state(const Json& camera);
    bool fly_to_ais_vessel(const QString& mmsi, const Json& record);
    bool fly_to_asterix_target(const QString& target_id, const Json& record);
    bool fly_to_satellite(long long norad_id, double lat, double lon, double alt_km);
    // The alert history's fly-to: the live track when the page knows it, else the
    // camera to 60 km above the alert (nothing without a position).
    static QString alert_fly_script(const std::string& track_id, const std::optional<std::pair<double, double>>& lon_lat);
    bool fly_to_alert(const std::string& track_id, std::optional<double> lat, std::optional<double> lon);
    void highlight_satellite(long long norad_id);
    void show_satellite_info_card(long long norad_id);

    // ---- filters (nullopt shows everything again) ----
    void filter_fr24_flights(const std::optional<QStringList>& ids);
    void filter_ais_vessels(const std::optional<QStringList>& ids);
    void filter_asterix_targets(const std::optional<QStringList>& ids);
    void filter_satellites_on_map(const std::optional<QList<int>>& norad_ids);

    // ---- drawing and measuring ----
    bool start_drawing(const QString& mode);       // polygon, circle, rectangle, point, route
    void cancel_drawing();
    void cancel_drawing_if_active();                // Escape: only a drawing in progress
    void reset_measure_if_active();
    bool add_free_measure_point(double lat, double lon, double alt);
    bool show_measure_results(const Json& result);
    bool show_los(const Json& result);
    bool show_range_circle(double lat, double lon, double range_km);
    void clear_range_circle();                      // unguarded: the page always has it
    void clear_range_circle_if_defined();

    // ---- analyses ----
    bool visualize_detections(const Json& results, Text text = Text::ascii);
    // A finished analysis's points: `all` is the kept list, its first `from`
    // points the ones before the analysis. Only the rest is sent when the page
    // is known to show exactly those `from`; otherwise the whole list.
    bool add_detections(const Json& all, std::size_t from);
    void clear_detections();                        // visualizeDetections([])
    // A new page document shows no analysis results yet.
    void page_loaded() { detections_shown_.reset(); }
    bool visualize_coverage(const Json& result, const Json& colours, Text text = Text::ascii);
    void clear_coverage();
    bool remove_coverage_for_radar(const Json& name, const Json& lat, const Json& lon);
    static QString merged_clear_script();
    void clear_merged_coverage();
    // The compact form the analysis deletion sends; the same clean-up.
    void clear_merged_coverage_after_delete();
    void visualize_merged_coverage(const coverage_merge::PolygonRings& area, const std::string& altitude,
                                   const std::string& color);
    void toggle_merged_coverage_layer(const QString& altitude, bool visible);
    void toggle_coverage_layer(const QString& altitude, bool visible);
    void show_all_coverage_layers(bool show);
    void clear_all_analysis_results();              // clearAllAnalysisResults(true), else every entity
    void clear_all_analysis_results_and_detections();

    // ---- live pictures ----
    bool update_asterix_targets(const Json& tracks);
    // The list text as received, sent unchanged; `decoded` is that text as the
    // caller read it (once per update) and must be a list.
    bool update_asterix_targets(const QString& tracks_text, const Json& decoded);
    void clear_asterix_targets();
    bool show_asterix_route_preview(const Json& points);
    void clear_asterix_route_preview();
    // `note`: what a run without a detection said; "" sends none (the card then waits).
    bool asterix_analysis_result(const Json& target_id, const Json& detection, bool on, const std::string& note = {});
    bool set_rcs_models(const Json& names);
    bool update_fr24_flights(const std::string& flights_text);
    void clear_fr24_flights();
    void clear_fr24_live_detections();
    void toggle_fr24_layer(bool on);
    bool update_ais_vessels(const std::string& vessels_text);
    void clear_ais_vessels();
    bool toggle_ais_layer(const QString& key, bool on);
    bool update_openaip_entities(const std::string& source, const std::string& items_text,
                                 std::optional<bool> append = std::nullopt);
    bool update_satellites(const std::string& group, const std::string& items_text, bool append, long long total);
    void clear_satellites();
    // The path text as received; `decoded` is that text read by the caller and must be a map.
    bool show_satellite_orbit(const std::string& path_text, const Json& decoded);
    // ZEF.Msaw.guncelle: the current MSAW warnings (a list; the empty list clears them), non-ASCII escaped.
    bool msaw_guncelle(const Json& uyarilar);
    // ZEF.BolgeUyari: the whole list (non-ASCII escaped), one zone's switch, its
    // removal and the camera's flight to it; keys as JavaScript string literals.
    bool load_zone_alerts(const Json& zones);
    void zone_alert_set_active(const std::string& key, bool on);
    void zone_alert_remove(const std::string& key);
    void zone_alert_go(const std::string& key);
    // ---- exports and zone alerts ----
    // ZEF.BolgeUyari.tanimla of one stored definition; the whole list through
    // yukle when the page does not take it. Both non-ASCII escaped.
    bool zone_alert_define(const Json& definition, const Json& zones);
    // ---- end of exports and zone alerts ----

    // ---- the layer panel ----
    // Which page function turns a layer on or off.
    enum class Layer { base, vector, asset_category, analysis_category, place_category, ais, openaip, satellite, other };
    // toggleBaseLayer('name', 1) and the like; base and other layers take 1/0, the rest true/false.
    // The panel keeps these texts to replay them when the page is ready.
    static QString layer_toggle_script(Layer kind, const QString& name, bool on);
    static QString place_names_script(bool on);     // toggleYerAdlari
    void toggle_layer(Layer kind, const QString& name, bool on);
    bool set_base_layer_order(const Json& ids);
    bool set_base_layer_bounds(const Json& bounds);
    bool set_satellite_groups(const Json& states);  // setSatelliteTakimlar
    bool set_satellite_group(const QString& group_class, const QString& name, bool on);
    bool set_airspace_classes(const Json& states);  // setAirspaceClassesler
    bool set_openaip_hidden(const QString& source, const Json& ids);
    bool set_layer_opacity(const QString& layer, double opacity);
    // `text` as the inside of a single-quoted script string: backslash, quote,
    // control characters and the two line separators escaped.
    static QString single_quoted(const QString& text);

    // ---- identities (teşhis) ----
    void refresh_identities();                      // ZEF.Teshis.tazele
    void close_identity_menu();                     // ZEF.Teshis.kapat
    void close_identity_menu_quietly();             // the same, errors swallowed (Escape)
    void apply_identity(const std::string& key, const std::string& code);
    void clear_identity(const std::string& key);
    bool load_live_identities(const Json& store);

    // ---- imagery requests ----
    // ZEF.ImageryOrder.durumlariYukle(map): rectangle id -> {id, durum, tarih}, non-ASCII escaped; a map only.
    static QString imagery_statuses_script(const Json& statuses);
    bool load_imagery_statuses(const Json& statuses);
    // The camera over a request's region; the four degrees in shortest round-trip form (-180.0, 5e-05).
    static QString imagery_region_script(double west, double south, double east, double north);
    bool fly_to_imagery_region(double west, double south, double east, double north);

    // ---- administrative location texts ----
    // setIdariKonum([{lat, lon, metin}]), non-ASCII kept as UTF-8; a list only.
    static QString idari_konum_script(const Json& answers);
    bool set_idari_konum(const Json& answers);

    // ---- settlement search and road routes ----
    // yerAramaGit(record): the found settlement's marker; non-ASCII escaped; a map only.
    static QString yer_arama_git_script(const Json& record);
    bool yer_arama_git(const Json& record);
    void yer_arama_temizle();
    // rotaCiz(object): {karayolu, geometri, a, b, etiket}; non-ASCII escaped; a map only.
    static QString rota_ciz_script(const Json& route);
    bool rota_ciz(const Json& route);
    void rota_temizle();

    // ---- data-package import ----
    // The camera over the imported records: Rectangle.fromDegrees(west, south, east, north),
    // each bound a JSON number (whole when whole), through window.viewer or the namespace's viewer.
    static QString parcel_records_script(const Json& west, const Json& south, const Json& east, const Json& north);
    bool fly_to_parcel_records(const Json& west, const Json& south, const Json& east, const Json& north);

    // ---- show on map ----
    // The assistant's camera flight: straight down onto (lon, lat) from `height`
    // metres in 1.5 s, through window.appViewer or window.viewer; refused unless
    // all three are finite.
    bool look_down_at(double lon, double lat, double height);

private:
    void send(const QString& script) const;
    void send(const std::string& script) const;
    Sink sink_;
    // How many detection points the page was last given; unknown before any.
    std::optional<std::size_t> detections_shown_;
};
