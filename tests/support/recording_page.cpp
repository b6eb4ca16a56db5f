/*
 * Records what passes between the bridge and its surroundings, and plays the page's part when
 * asked. Scripts reach the page through run_js, which stores them and then calls the responder;
 * the terrain helpers take a request id and points out of such a script and feed heights back into
 * the bridge. On the host side nearly every operation goes through record, which both logs the
 * call and decides the answer from the offered set. A test therefore fills that set first, drives
 * the bridge, and then looks at the recorded calls.
 */
#include "recording_page.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

namespace test_support {

void RecordingPage::run_js(const QString& script) {
    scripts.push_back(script);
    // The responder runs inside this call, after the script is stored. An answer it gives thus
    // reaches the bridge before run_js returns to the sender, not on a later turn of the event
    // loop.
    if (responder) responder(script);
}

int RecordingPage::count_containing(const QString& part) const {
    int n = 0;
    for (const QString& s : scripts)
        if (s.contains(part)) ++n;
    return n;
}

namespace {
// Every double-quoted JSON string literal in the text, decoded.
std::vector<std::string> string_literals(const QString& script) {
    std::vector<std::string> out;
    const std::string s = script.toStdString();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '"') continue;
        // j ends on the closing quote. A backslash moves it two characters, so in "a\"b" the
        // escaped quote does not end the literal.
        std::size_t j = i + 1;
        while (j < s.size() && s[j] != '"') j += (s[j] == '\\') ? 2 : 1;
        // An unclosed quote ends the scan; the literals found before it are still returned.
        if (j >= s.size()) break;
        const Json v = json_text::try_loads(s.substr(i, j - i + 1));
        if (v.is_string()) out.push_back(v.get<std::string>());
        // Going on from the closing quote keeps it from being taken as the opening of the next
        // literal.
        i = j;
    }
    return out;
}
}  // namespace

QString RecordingPage::unwrap(const QString& wrapped) {
    const QString key = QStringLiteral("window.executeOrQueue(");
    const int a = wrapped.indexOf(key);
    if (a < 0) return wrapped;
    // The search starts after the call's opening parenthesis, so literals earlier in the text do
    // not count. For window.executeOrQueue("f(\"x\")") the result is f("x"), with the escapes
    // undone.
    auto lits = string_literals(wrapped.mid(a + key.size()));
    return lits.empty() ? wrapped : QString::fromStdString(lits[0]);
}

std::optional<QString> RecordingPage::terrain_request_id(const QString& script) {
    // Worker road: "var _tId = \"id\""; blocking road: getTerrainHeights("[...]", "id").
    static const QRegularExpression tid(QStringLiteral("_tId = (\"(?:[^\"\\\\]|\\\\.)*\")"));
    auto m = tid.match(script);
    if (m.hasMatch()) {
        // The capture includes the quotes, so it is a complete JSON string and its escapes are
        // decoded by the parser.
        const Json v = json_text::try_loads(m.captured(1).toStdString());
        if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    }
    if (script.contains(QStringLiteral("getTerrainHeights("))) {
        auto lits = string_literals(script);
        // The points are literal 0 and the id literal 1, counted from the start of the script, so
        // this form needs the call's arguments to be the first two literals in it.
        if (lits.size() >= 2) return QString::fromStdString(lits[1]);
    }
    return std::nullopt;
}

Json RecordingPage::terrain_points(const QString& script) {
    // The lazy match stops at the first "]" directly followed by ";". In "var _tPts =
    // [[1,2],[3,4]];" the inner brackets are followed by a comma or a bracket, so the whole outer
    // list is captured.
    static const QRegularExpression pts(QStringLiteral("var _tPts = (\\[.*?\\]);"));
    auto m = pts.match(script);
    if (m.hasMatch()) return json_text::try_loads(m.captured(1).toStdString());
    if (script.contains(QStringLiteral("getTerrainHeights("))) {
        auto lits = string_literals(script);
        // Here the list is JSON text inside a string literal, so it is decoded twice:
        // string_literals removes the quoting, then this parse yields the array.
        if (!lits.empty()) return json_text::try_loads(lits[0]);
    }
    return Json();
}

void RecordingPage::answer_terrain(bridge::Bridge& bridge, const QString& id, const Json& heights) {
    Json a = Json::object();
    a["request_id"] = id.toStdString();
    a["heights"] = heights;
    bridge.onTerrainHeightsResult(QString::fromStdString(json_text::compact(a)));
}

void RecordingPage::answer_terrain_with(bridge::Bridge& bridge, std::function<Json(const Json&)> heights) {
    // The bridge is held by reference and must outlive this responder, which replaces any earlier
    // one. Scripts without a terrain id are passed over.
    responder = [&bridge, heights](const QString& s) {
        auto id = terrain_request_id(s);
        if (!id) return;
        answer_terrain(bridge, *id, heights(terrain_points(s)));
    };
}

// ---------------------------------------------------------------------------

void RecordingHost::offer_all() {
    // Each name must equal the string its method passes to record, or that operation would still
    // be refused. The names are added to what is already offered, so a test can erase single ones
    // afterwards to see a refusal.
    for (const char* op :
         {"visualize_places", "open_file_viewer", "set_last_clicked_point", "show_context_menu",
          "show_feature_context_menu", "clear_last_drawn_shape", "visualize_custom_shapes",
          "edit_flight_point_by_index", "edit_launch_point_by_index", "edit_route_by_index", "edit_radar_by_index",
          "edit_defense_by_index", "on_map_route_clicked", "show_rcs_diagram", "on_map_place_clicked",
          "add_place_at_coordinates", "olcum_los_iste", "_on_measure_calculate", "on_draw_started",
          "on_draw_canceled", "on_draw_finished", "toggle_fr24_live_analysis", "toggle_asterix_live_analysis",
          "_request_satellite_orbit", "varlik_analizini_sil", "_edit_feature_obj", "edit_place_by_id", "teshis_ata",
          "bolge_uyarilarini_kaydet", "imagery_order_penceresini_ac", "ikaz_ekle", "toggle_app6_symbology",
          "selection_set_entity", "selection_set_info_card", "selection_set_camera", "parse_info_card",
          "_on_agent_context_changed", "set_last_camera_state", "page_render_stopped"})
        offered.insert(op);
}

bool RecordingHost::record(const std::string& op, Json args) {
    // A refused operation leaves no trace in calls, so a count of 0 can mean either not called or
    // not offered.
    if (!offered.count(op)) return false;
    calls.push_back({op, std::move(args)});
    return true;
}

int RecordingHost::count(const std::string& op) const {
    int n = 0;
    for (const auto& c : calls)
        if (c.op == op) ++n;
    return n;
}

const RecordingHost::Call* RecordingHost::last(const std::string& op) const {
    // Searches from the newest call back. The pointer aims into the calls vector, so a later
    // recorded call may invalidate it; read it before driving the bridge further.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->op == op) return &*it;
    return nullptr;
}

static Json q(const QString& s) { return Json(s.toStdString()); }

void RecordingHost::host_run_js(const QString& script) {
    if (page) page->run_js(script);
}
bool RecordingHost::show_status(const QString& text, int timeout_ms) {
    status.emplace_back(text, timeout_ms);
    return true;
}
QDockWidget* RecordingHost::dock_member(std::string_view name) {
    // The map is keyed by std::string, so the view is copied for the lookup. An unregistered name
    // gives null, as for a window without that dock.
    auto it = docks.find(std::string(name));
    return it == docks.end() ? nullptr : it->second;
}
QTabWidget* RecordingHost::tab_member(std::string_view name) {
    auto it = tabs.find(std::string(name));
    return it == tabs.end() ? nullptr : it->second;
}
bool RecordingHost::visualize_places() { return record("visualize_places", Json::array()); }
bool RecordingHost::open_file_viewer(const QString& p) { return record("open_file_viewer", Json::array({q(p)})); }
bool RecordingHost::set_last_clicked_point(const Json& p) { return record("set_last_clicked_point", Json::array({p})); }
bool RecordingHost::show_context_menu(const QPoint& pos) {
    return record("show_context_menu", Json::array({pos.x(), pos.y()}));
}
bool RecordingHost::show_feature_context_menu(const QString& id) {
    return record("show_feature_context_menu", Json::array({q(id)}));
}
bool RecordingHost::clear_last_drawn_shape() {
    if (!offered.count("clear_last_drawn_shape")) return false;
    // Must be worked out before the reset below. Null, [] and {} all count as nothing drawn: the
    // call then returns false and is not recorded, even though the operation is offered.
    const bool pending = !last_drawn_shape.is_null() && !last_drawn_shape.empty();
    last_drawn_shape = Json();
    if (pending) record("clear_last_drawn_shape", Json::array());
    return pending;
}
bool RecordingHost::visualize_custom_shapes() { return record("visualize_custom_shapes", Json::array()); }
bool RecordingHost::edit_flight_point_by_index(int pt, int route) {
    // Arguments are stored in parameter order, so point 2 of route 5 becomes [2, 5].
    return record("edit_flight_point_by_index", Json::array({pt, route}));
}
bool RecordingHost::edit_launch_point_by_index(int idx) {
    return record("edit_launch_point_by_index", Json::array({idx}));
}
bool RecordingHost::edit_route_by_index(int idx) { return record("edit_route_by_index", Json::array({idx})); }
bool RecordingHost::edit_radar_by_index(int idx) { return record("edit_radar_by_index", Json::array({idx})); }
bool RecordingHost::edit_defense_by_index(int idx) { return record("edit_defense_by_index", Json::array({idx})); }
bool RecordingHost::on_map_route_clicked(const QString& id) {
    return record("on_map_route_clicked", Json::array({q(id)}));
}
bool RecordingHost::show_rcs_diagram(const QString& key) { return record("show_rcs_diagram", Json::array({q(key)})); }
bool RecordingHost::on_map_place_clicked(const QString& id) {
    return record("on_map_place_clicked", Json::array({q(id)}));
}
bool RecordingHost::add_place_at_coordinates(const Json& lat, const Json& lon, const Json& alt, const Json& name) {
    return record("add_place_at_coordinates", Json::array({lat, lon, alt, name}));
}
bool RecordingHost::olcum_los_iste(const Json& points, const Json& olcum_id) {
    return record("olcum_los_iste", Json::array({points, olcum_id}));
}
bool RecordingHost::_on_measure_calculate(const Json& data) {
    return record("_on_measure_calculate", Json::array({data}));
}
bool RecordingHost::on_draw_started() { return record("on_draw_started", Json::array()); }
bool RecordingHost::on_draw_canceled() { return record("on_draw_canceled", Json::array()); }
bool RecordingHost::on_draw_finished(const QString& msg) {
    return record("on_draw_finished", Json::array({q(msg)}));
}
bool RecordingHost::toggle_fr24_live_analysis(const QString& id) {
    return record("toggle_fr24_live_analysis", Json::array({q(id)}));
}
bool RecordingHost::toggle_asterix_live_analysis(const QString& id, const QString& rcs) {
    return record("toggle_asterix_live_analysis", Json::array({q(id), q(rcs)}));
}
bool RecordingHost::_request_satellite_orbit(const QString& id) {
    return record("_request_satellite_orbit", Json::array({q(id)}));
}
bool RecordingHost::varlik_analizini_sil(const Json& ref) { return record("varlik_analizini_sil", Json::array({ref})); }
bool RecordingHost::_edit_feature_obj(const Json& obj, const QString& type, int index) {
    // The object stays one nested element: args[0] is obj, args[1] the type and args[2] the index.
    return record("_edit_feature_obj", Json::array({obj, q(type), index}));
}
bool RecordingHost::edit_place_by_id(const QString& id) { return record("edit_place_by_id", Json::array({q(id)})); }
bool RecordingHost::teshis_ata(const Json& r) { return record("teshis_ata", Json::array({r})); }
bool RecordingHost::bolge_uyarilarini_kaydet(const Json& l) {
    return record("bolge_uyarilarini_kaydet", Json::array({l}));
}
bool RecordingHost::imagery_order_penceresini_ac(const Json& s) {
    return record("imagery_order_penceresini_ac", Json::array({s}));
}
bool RecordingHost::ikaz_ekle(const QString& tur, const Json& veri) {
    return record("ikaz_ekle", Json::array({q(tur), veri}));
}
bool RecordingHost::toggle_app6_symbology(bool checked) {
    return record("toggle_app6_symbology", Json::array({checked}));
}
bool RecordingHost::selection_set_entity(const Json& e) { return record("selection_set_entity", Json::array({e})); }
bool RecordingHost::selection_set_info_card(const Json& c) {
    return record("selection_set_info_card", Json::array({c}));
}
bool RecordingHost::selection_set_camera(const Json& c) { return record("selection_set_camera", Json::array({c})); }
Json RecordingHost::parse_info_card(const QString& html, const QString& title, const QString& entity_id) {
    // The answer of record is ignored: info_card_result is returned even when the operation is not
    // offered, and only the log entry is then missing.
    record("parse_info_card", Json::array({q(html), q(title), q(entity_id)}));
    return info_card_result;
}
bool RecordingHost::_on_agent_context_changed() { return record("_on_agent_context_changed", Json::array()); }
bool RecordingHost::set_last_camera_state(const Json& s) { return record("set_last_camera_state", Json::array({s})); }
bool RecordingHost::page_render_stopped(const QString& why) {
    return record("page_render_stopped", Json::array({why.toStdString()}));
}

// The condition is tested before the clock, so one that already holds returns true without running
// any events, and one met in the last round still counts. The events run on the calling thread, so
// pred may depend on queued slots and timers. The limit is checked only between rounds; a slow
// handler or pred can overrun ms.
bool wait_until(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short sleep keeps the loop from spinning when no events are pending.
        QThread::msleep(5);
    }
    return true;
}

}  // namespace test_support
