/*
 * Runs the AI assistant of the main window: it builds the chat dock, sends each message to an
 * AssistantRunner on a thread of its own, and carries the outcome into the chat, the history and
 * the episode log. Only one run exists at a time, and ai_thread being set marks it. Tool calls
 * come back on the run's thread through _confirm_ai_tool and then _execute_ai_tool, which reach
 * the window by way of the approval broker and the marshaller. Runner signals are handled on the
 * window's thread, and a finished or failed run ends in _cleanup_ai_thread, which makes room for
 * the next message.
 */
#include "managers/assistant_hub.h"

#include "ai_agent/tools_exports.h"
#include "managers/zone_alert_control.h"

#include "ai_agent/assistant_runner.h"
#include "ai_agent/client.h"
#include "ai_agent/context.h"
#include "ai_agent/defter.h"
#include "ai_agent/episodes.h"
#include "ai_agent/prompts.h"
#include "ai_agent/rag.h"
#include "ai_agent/registry.h"
#include "ai_agent/tools_sources.h"
#include "config.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "views/assistant_chat.h"
#include "views/defense.h"
#include "views/notes_view.h"
#include "window/desk_shell.h"
#include "window/strip_widgets.h"
#include "window/window_tool_host.h"

#include <QDateTime>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace {

logging::Logger& log() { return applog::logger(); }

QString q(const std::string& s) { return QString::fromStdString(s); }

// Keeps the closing wait between 0 ms and ten minutes. The lower bound matters because
// QThreadPool::waitForDone takes a negative time as no limit: a setting of -1 becomes 0 here,
// which means not waiting at all instead of waiting for ever.
int cleanup_wait_ms() {
    return static_cast<int>(std::clamp<long long>(config::get_int("THREAD_CLEANUP_TIMEOUT_MS", 3000), 0, 600000));
}

// Runs a slot's body; nothing it throws reaches Qt's event loop.
template <class F>
void slot(const char* prefix, F&& f) {
    guard::run(prefix, std::forward<F>(f));
}

}  // namespace

// Valid only while this object is the mixin part of a MainWindow, since the cast is not checked at
// run time.
MainWindow& AssistantHubMixin::win() { return static_cast<MainWindow&>(*this); }

// ---------------------------------------------------------------- set-up

void AssistantHubMixin::init_ai_agent() {
    // The state is reset before the AI_ENABLED test, so with the assistant switched off the other
    // methods find a null dock and empty lists, and their early returns work.
    ai_dock = nullptr;
    ai_thread = nullptr;
    assistant_runner = nullptr;
    ai_marshaller = nullptr;
    _ai_history = Json::array();
    _ai_server_ok = false;
    _ai_episode_start = nullptr;
    _ai_tool_schemas = Json::array();
    _ai_store_ok = false;
    ai_approval = nullptr;
    _ai_pending_approval.reset();
    _ai_jobs = Json::array();
    _ai_last_episode_id.reset();
    _ai_last_episode_ts = 0.0;
    _ai_feedback_done = false;

    if (!config::get_bool("AI_ENABLED", false)) {
        log().info("YZ asistanı config'de kapalı (AI_ENABLED=False).");
        return;
    }
    // Qt needs the type registered to carry Json in queued signals, as when the runner and the
    // health worker report from their own threads to the window.
    qRegisterMetaType<Json>("Json");
    MainWindow& w = win();
    try {
        auto* dock = new AiChatDock(&w);
        ai_dock = dock;
        w.addDockWidget(Qt::LeftDockWidgetArea, dock);
        dock->setVisible(false);
        _ai_dock_placed = false;

        // The window is the context object of these connections: handlers run on its thread and
        // are disconnected when it is destroyed. Each body goes through slot, so an exception ends
        // in the log.
        QObject::connect(dock, &AiChatDock::messageSubmitted, &w,
                         [this](const QString& t) { slot("YZ mesajı gönderilemedi: ", [&] { send_ai_message(t); }); });
        QObject::connect(dock, &AiChatDock::cancelRequested, &w,
                         [this] { slot("YZ durdurma hatası: ", [&] { cancel_ai_request(); }); });
        QObject::connect(dock, &AiChatDock::clearRequested, &w,
                         [this] { slot("YZ temizleme hatası: ", [&] { _on_ai_clear(); }); });
        QObject::connect(dock, &AiChatDock::regionSelectRequested, &w,
                         [this] { slot("YZ bölge seçimi hatası: ", [&] { start_ai_region_select(); }); });
        QObject::connect(dock, &AiChatDock::contextClearRequested, &w,
                         [this] { slot("YZ bağlam temizleme hatası: ", [&] { clear_ai_context(); }); });
        QObject::connect(dock, &AiChatDock::approvalAnswered, &w,
                         [this](bool ok) { slot("YZ onay yanıtı işlenemedi: ", [&] { _on_ai_approval_answered(ok); }); });
        QObject::connect(dock, &AiChatDock::feedbackGiven, &w,
                         [this](const QString& verdict, const QVariant& note, const QVariant& corrected) {
                             slot("YZ geri bildirimi işlenemedi: ", [&] { submit_ai_feedback(verdict, note, corrected); });
                         });
        QObject::connect(dock, &AiChatDock::defterRequested, &w,
                         [this] { slot("Kayıt defteri penceresi açılamadı: ", [&] { open_ai_defter_dialog(); }); });
        // The dock can also be shown or hidden without the toggle button, for instance with its
        // own close control, and this keeps the button's checked state in step.
        QObject::connect(dock, &QDockWidget::visibilityChanged, &w,
                         [this](bool v) { slot("YZ düğmesi eşlenemedi: ", [&] { _sync_ai_button(v); }); });

        // Both calls catch their own failures. A broken tool layer therefore leaves a chat without
        // tools, and a failed health check leaves a working dock, rather than reaching the handler
        // below that removes the dock.
        _init_ai_tools();
        _start_ai_health_check();
    } catch (...) {
        log().warning("YZ paneli kurulamadı: " + guard::current_what());
        // Deletion waits for the event loop, but the pointer is cleared at once, because the other
        // methods take a non-null ai_dock to mean that the panel exists.
        if (ai_dock) ai_dock->deleteLater();
        ai_dock = nullptr;
    }
}

void AssistantHubMixin::toggle_ai_panel(std::optional<bool> checked) {
    MainWindow& w = win();
    if (!ai_dock) {
        QMessageBox::information(&w, "AI Assistant",
                                 "The AI assistant is disabled.\n\nSet AI_ENABLED = True in config and restart the application.");
        // The click has already checked the button, so it is put back to match a panel that cannot
        // open.
        if (w.btn_toggle_ai) w.btn_toggle_ai->setChecked(false);
        return;
    }
    // With no argument the call flips the present visibility; an explicit value sets it, so
    // passing true for an open panel only brings it to the front.
    const bool visible = checked ? *checked : !ai_dock->isVisible();
    // Floated before it first shows: shown docked first, its least width would
    // widen the window beside the docks already open.
    if (visible) _place_ai_dock_default();
    ai_dock->setVisible(visible);
    if (!visible) return;
    ai_dock->raise();
    if (ai_dock->input) ai_dock->input->setFocus();
    if (!_ai_server_ok) _start_ai_health_check();
}

// Works out the first floating position near the window's lower left corner: 28% of its width and
// 31% of its height, held to 380-470 by 240-380 pixels. For a 1600 by 1000 window at 0,0 on a
// screen area of the same size, that is 448 by 310 at x 14, y 1000 - 310 - 14 = 676.
QRect AssistantHubMixin::_ai_dock_rect(const QRect& g, const QRect& a) {
    const int w = std::max(380, std::min(470, static_cast<int>(std::trunc(g.width() * 0.28))));
    const int h = std::max(240, std::min(380, static_cast<int>(std::trunc(g.height() * 0.31))));
    int x = g.left() + 14;
    int y = g.top() + g.height() - h - 14;
    // The left and top limits are applied last, so on a screen area smaller than the panel its
    // upper left corner still stays inside and the overflow is at the right and bottom.
    x = std::max(a.left(), std::min(x, a.right() - w));
    y = std::max(a.top(), std::min(y, a.bottom() - h));
    return {x, y, w, h};
}

void AssistantHubMixin::_place_ai_dock_default() {
    if (_ai_dock_placed || !ai_dock) return;
    // Set before the attempt, so placement is tried once. Later openings leave the panel where the
    // user moved it, and a failure is not repeated each time.
    _ai_dock_placed = true;
    try {
        MainWindow& w = win();
        const QRect g = w.geometry();
        QScreen* screen = w.screen();
        if (!screen) throw std::runtime_error("pencerenin ekranı yok");
        const QRect r = _ai_dock_rect(g, screen->availableGeometry());
        // Floating comes first: while the dock is docked, the main window's layout decides its
        // size and position, and the two calls below would not hold.
        ai_dock->setFloating(true);
        ai_dock->resize(r.width(), r.height());
        ai_dock->move(r.x(), r.y());
    } catch (...) {
        log().warning("YZ paneli konumlandırılamadı: " + guard::current_what());
    }
}

void AssistantHubMixin::_sync_ai_button(bool visible) {
    MainWindow& w = win();
    if (w.btn_toggle_ai && w.btn_toggle_ai->isChecked() != visible) w.btn_toggle_ai->setChecked(visible);
}

// Takes back an open approval card as a refusal. The member is emptied before the answer is given,
// so a late click on the card finds nothing pending and the request is not answered twice.
void AssistantHubMixin::_withdraw_ai_approval() {
    if (!_ai_pending_approval) return;
    marshal::PendingApprovalPtr pending = std::move(_ai_pending_approval);
    _ai_pending_approval.reset();
    if (ai_dock) ai_dock->hide_approval();
    pending->answer(false);
}

void AssistantHubMixin::shutdown_ai_agent() {
    try {
        // A run waiting for the user or for the window is let go first, so the
        // bounded wait below is not spent on an answer that never comes.
        if (assistant_runner) {
            _withdraw_ai_approval();
            if (ai_marshaller) ai_marshaller->release_all();
            if (ai_approval) ai_approval->release_all();
            assistant_runner->stop();
        }
        // Waits for the thread up to the configured limit, which is the difference from
        // _ai_release_threads, where the threads are handed over without any waiting.
        _cleanup_ai_thread();
    } catch (...) {
        log().warning("YZ kapatma temizliği başarısız: " + guard::current_what());
    }
}

// Lets go of the run and the health check without blocking. Whatever the run may be waiting for is
// released first, then it is told to stop, and its thread is asked to quit and handed to
// _thread_birak.
void AssistantHubMixin::_ai_release_threads() {
    guard::run("YZ thread'leri bırakılamadı: ", [this] {
        if (assistant_runner) {
            if (_ai_pending_approval) _ai_pending_approval->answer(false);
            _ai_pending_approval.reset();
            if (ai_marshaller) ai_marshaller->release_all();
            if (ai_approval) ai_approval->release_all();
            assistant_runner->stop();
            assistant_runner->deleteLater();
        }
        if (ai_thread) {
            ai_thread->quit();
            win()._thread_birak(ai_thread);
        }
        ai_thread = nullptr;
        assistant_runner = nullptr;
        // Only a health thread that still belongs to the window is released here; one with another
        // parent, or none, has already been handed over.
        if (_ai_health_thread && _ai_health_thread->parent() == &win()) {
            _ai_health_thread->quit();
            win()._thread_birak(_ai_health_thread);
        }
    });
}

// ---------------------------------------------------------------- tool layer and approval (issue 75)

namespace {

// A value as a card writes it: texts as they are, numbers in the form they
// were decoded (250, 250.0), null/true/false by name, maps and lists as JSON;
// control and bidirectional characters shown as <U+XXXX>, so a value cannot
// add lines to the card or turn its text around.
std::string card_text(const Json& v) {
    if (v.is_string()) return values::visible_controls(v.get_ref<const std::string&>());
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_null()) return "null";
    return values::visible_controls(json_text::dumps(v, json_text::Style{.ensure_ascii = false}));
}

// A value counts as given even when it is 0, so a latitude of 0 is accepted as the equator. The
// stricter non_empty below suits fields where an empty text or list means nothing was named.
bool given(const Json& a, const char* key) { return a.contains(key) && !a[key].is_null(); }
bool non_empty(const Json& a, const char* key) { return given(a, key) && values::truthy(a[key]); }
// A missing argument is the empty text.
std::string arg_text(const Json& a, const char* key) { return a.contains(key) ? card_text(a[key]) : std::string(); }
std::string lowered(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

// " · Altitudes: [1000, 2000]"; anything but a list of numbers is written as JSON.
std::string altitudes_text(const Json& v) {
    if (v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& x) { return x.is_number(); })) {
        std::string out = "[";
        for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + card_text(v[i]);
        return out + "]";
    }
    return json_text::dumps(v, json_text::Style{.ensure_ascii = false});
}

double epoch_now() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

}  // namespace

std::pair<std::string, std::string> AssistantHubMixin::_describe_ai_action(const std::string& name, const Json& args_in,
                                                                           bool mesgul) {
    // Builds the title and detail of the approval card. Known tools get their own wording, and
    // anything that falls through ends in the generic listing at the bottom. Null or empty
    // arguments become an empty map, so the lookups below need no further type test.
    Json a = Json::object();
    if (args_in.is_object()) {
        a = args_in;
    } else if (!args_in.is_null() && values::truthy(args_in)) {
        // A non-empty list or text cannot be read as arguments: no card, no run.
        throw std::invalid_argument("araç argümanları bir sözlük değil: " + card_text(args_in));
    }
    static const std::string DOT = " \u00b7 ";

    if (name == "create_radar") {
        // The name as the tool stores it: trimmed.
        const std::string n =
            !a.contains("name") ? "?" : a["name"].is_string() ? card_text(values::strip(a["name"].get<std::string>()))
                                                              : card_text(a["name"]);
        const std::string title = "Radar '" + n + "' will be created.";
        std::string lat = given(a, "lat") ? card_text(a["lat"]) : "?";
        std::string lon = given(a, "lon") ? card_text(a["lon"]) : "?";
        std::string p;
        // The city is used only when a coordinate is missing, and then it supplies both. With only
        // a latitude and a city given, the card shows the city's latitude as well as its
        // longitude, marked as approximate.
        if ((!given(a, "lat") || !given(a, "lon")) && non_empty(a, "city")) {
            std::optional<helpers::SehirKonumu> c;
            try {
                c = helpers::sehir_koordinati(a["city"]);
            } catch (...) {
                // A lookup that throws is treated like an unknown city: the card is still shown,
                // with a warning where the location would be.
                c.reset();
            }
            if (!c) return {title, "WARNING: '" + card_text(a["city"]) + "' could not be resolved, location unknown."};
            lat = card_text(Json(c->lat));
            lon = card_text(Json(c->lon));
            p = " (approx. " + c->name + " province center)";
        }
        std::string detail = "Location: " + lat + ", " + lon + p;
        if (given(a, "alt")) detail += DOT + "Height: " + card_text(a["alt"]) + " m";
        if (given(a, "range_km")) detail += DOT + "Range: " + card_text(a["range_km"]) + " km";
        // Every value the radar will carry is on the card.
        if (given(a, "frequency_ghz")) detail += DOT + "Frequency: " + card_text(a["frequency_ghz"]) + " GHz";
        if (given(a, "tx_power_dbm")) detail += DOT + "Power: " + card_text(a["tx_power_dbm"]) + " dBm";
        if (given(a, "gain_db")) detail += DOT + "Gain: " + card_text(a["gain_db"]) + " dB";
        return {title, detail};
    }
    // exports and zone alerts: every change of an alarm names the action, the zone and, for a new one, the band
    if (name == "zone_alert") {
        // The action is normalised by the zone tools' own function, so the card and its
        // comparisons use their action names. An action other than delete, enable, disable or add
        // leaves this block and gets the generic card.
        const std::string act = tools::_zone_action(a.contains("action") ? a["action"] : Json());
        const bool named = non_empty(a, "area");
        const std::string area = named ? card_text(a["area"]) : "?";
        // Deletion names only the area, with "?" when none was given, while the other actions take
        // a missing area to mean the zone selected on the map.
        if (act == "delete") return {"Zone alert '" + area + "' will be DELETED.", "The alert definition is removed permanently."};
        const std::string zone = named ? "'" + area + "'" : "of the zone selected on the map";
        if (act == "enable")
            return {"Zone alert " + zone + " will be switched ON.", "Tracks entering the zone raise the alert again."};
        if (act == "disable")
            return {"Zone alert " + zone + " will be switched OFF.",
                    "The definition is kept, but tracks entering the zone raise no alert."};
        if (act == "add") {
            // Words one edge of the band. Without a value the zone's own limit applies. With one,
            // the limit is cleaned first, and if no usable height remains the raw argument is
            // shown, so the user still sees what was sent.
            auto side = [&](const char* ft, const char* ref, bool lower) {
                if (!given(a, ft)) return std::string(lower ? "the zone's lower limit" : "the zone's upper limit");
                const Json s = zone_alert::_sinir_temizle(Json{{"ft", a[ft]}, {"ref", a.contains(ref) ? a[ref] : Json()}});
                return s["ft"].is_null() ? card_text(a[ft]) + " ft" : zone_alert::sinir_metni(s, lower);
            };
            std::string detail = "Band: " + side("lower_ft", "lower_ref", true) + " \u2013 " +
                                 side("upper_ft", "upper_ref", false);
            if (given(a, "label")) detail += DOT + "Label: " + card_text(a["label"]);
            return {"Zone alert for " + (named ? zone : std::string("the zone selected on the map")) + " will be SET UP.",
                    detail + DOT + "An ASTERIX track entering the zone raises an audible and visual alert."};
        }
    }
    if (name == "run_analysis") {
        const std::string type = lowered(arg_text(a, "analysis_type"));
        // These defaults cover an unknown analysis type. A known type names what is analysed when
        // no target is given, and an explicit target_name replaces that text further down.
        std::string k = "Analysis", target = "all";
        if (type == "coverage") {
            k = "Coverage analysis";
            target = "radar selected on the map, otherwise the checked radars";
        } else if (type == "detection") {
            k = "Detection analysis";
            target = "all checked routes";
        } else if (type == "ballistic") {
            k = "Ballistic analysis";
            target = "all checked launch points";
        }
        if (non_empty(a, "target_name")) target = card_text(a["target_name"]);
        std::string detail = "Target: " + target;
        if (non_empty(a, "altitudes_m")) detail += DOT + "Altitudes: " + altitudes_text(a["altitudes_m"]);
        if (non_empty(a, "flight_levels")) detail += DOT + "Flight levels: " + altitudes_text(a["flight_levels"]);
        if (non_empty(a, "altitude_ref")) detail += DOT + "Reference: " + card_text(a["altitude_ref"]);
        // One bound is enough to show the sector, and a missing partner is filled with the
        // full-circle limit: az_start 90 alone reads "90-360°".
        if (given(a, "az_start") || given(a, "az_end"))
            detail += DOT + "Azimuth: " + (a.contains("az_start") ? card_text(a["az_start"]) : "0") + "-" +
                      (a.contains("az_end") ? card_text(a["az_end"]) : "360") + "\u00b0";
        // A running analysis changes only the wording to queued. The flag is read when the card is
        // made, so the card describes the state at that moment.
        if (mesgul)
            return {k + " will be QUEUED.",
                    detail + DOT + "Another analysis is running; this one starts automatically when it finishes."};
        return {k + " will be started.", detail + DOT + "It may take minutes."};
    }
    if (name == "export_results") {
        // Trimmed and lower-cased before comparing, so " HTML " and "rapor" both give the report
        // card. Other formats are shown by name without a promise about where the result goes.
        const std::string f = lowered(values::strip(arg_text(a, "format")));
        if (f == "report" || f == "rapor" || f == "html")
            return {"An HTML analysis report will be created.",
                    "Generated from the current detection and coverage results" + DOT +
                        "written under _data/reports and opened in the browser."};
        if (f == "excel" || f == "xlsx" || f == "tablo")
            return {"An Excel file will be created.", "Flight, detection and interception sheets" + DOT +
                                                          "written under _data/exports."};
        return {"Analysis results will be exported.",
                "Format: " + (non_empty(a, "format") ? card_text(a["format"]) : std::string("not specified"))};
    }
    // Tools without a card of their own list each argument as key=value, so nothing the call
    // carries is hidden: arguments lat 39 and name "x" read "lat=39, name=x". Keys are made
    // visible in the same way as values, because the model chooses both.
    std::string items;
    for (auto it = a.begin(); it != a.end(); ++it)
        items += (items.empty() ? "" : ", ") + values::visible_controls(it.key()) + "=" + card_text(it.value());
    return {"Action '" + values::visible_controls(name) + "' will be run.", items};
}

void AssistantHubMixin::_init_ai_tools() {
    if (!config::get_bool("AI_TOOLS_ENABLED", true)) {
        log().info("YZ araç katmanı config'de kapalı.");
        return;
    }
    MainWindow& w = win();
    try {
        ai_agent::load_tools();
        // An empty schema list is how the rest of the class recognises that there are no tools:
        // send_ai_message then passes no executors, and the system message is built for a chat
        // without tools.
        _ai_tool_schemas = ai_agent::tool_schemas({"read", "write", "job"});
        // The host may already exist, because ai_tool_host makes it on demand. Reusing it keeps
        // one host for both routes.
        if (!_ai_tool_host) _ai_tool_host = window_tool_host::make(w);
        _ai_selected_details = [this] { return tools::secili_ayrinti(*_ai_tool_host); };
        ai_marshaller = new marshal::ToolMarshaller(&w, *_ai_tool_host);
        // Called with the outcome of a call that outlasted its time-out. No value counts as an
        // error, as does a text holding "error" within its first 200 code points, which is also
        // the part shown in the chat.
        ai_marshaller->on_late_result = [this](const std::string& name, const std::optional<std::string>& out) {
            // The model was told the call was still running: its outcome goes to the chat.
            if (!ai_dock) return;
            const std::string text = out ? values::first_code_points(*out, 200) : std::string();
            if (!out || text.find("\"error\"") != std::string::npos)
                ai_dock->add_system_note(q("⚠ " + name + " ended after its time-out with an error" +
                                           (text.empty() ? std::string(".") : ": " + text)));
            else
                ai_dock->add_system_note(q("⚙ " + name + " finished after its time-out: " + text));
        };
        ai_approval = new marshal::ApprovalBroker(
            &w, [this](const marshal::PendingApprovalPtr& p) { _present_ai_approval(p); });
        _ai_pending_approval.reset();
        log().info("YZ araçları yüklendi: " + std::to_string(_ai_tool_schemas.size()) + " adet");
    } catch (...) {
        log().warning("YZ araç katmanı kurulamadı: " + guard::current_what());
        // Undoes a partly built layer. The empty schema list turns tools off, deleting a null
        // pointer does nothing, and the cleared pointers make _execute_ai_tool and
        // _confirm_ai_tool refuse cleanly.
        _ai_tool_schemas = Json::array();
        delete ai_marshaller;
        delete ai_approval;
        ai_marshaller = nullptr;
        ai_approval = nullptr;
    }
}

// Creates the host at first use, so callers can get one even when the assistant's tool layer is
// switched off or could not be built.
ToolHost& AssistantHubMixin::ai_tool_host() {
    if (!_ai_tool_host) _ai_tool_host = window_tool_host::make(win());
    return *_ai_tool_host;
}

Json AssistantHubMixin::_ai_action_tools() {
    // Collects the names of tools that change something or start a job; read tools are left out. A
    // failure part-way gives an empty list, not a partial one. The runner receives the result when
    // it is made.
    Json out = Json::array();
    try {
        for (const auto& [name, spec] : registry::all_tools())
            if (spec && (spec->kind == "write" || spec->kind == "job")) out.push_back(name);
    } catch (...) {
        return Json::array();
    }
    return out;
}

std::optional<std::string> AssistantHubMixin::_execute_ai_tool(const std::string& name, const Json& args) {
    // Runs on the run's thread. Without a marshaller the model gets an error in the same JSON form
    // as a failing tool, so the run can go on.
    if (!ai_marshaller) return std::string("{\"error\": \"The tool layer is unavailable.\"}");
    bool approved = false;
    {
        // Only the very call the user approved carries the approval; it is used once.
        std::lock_guard<std::mutex> lock(_ai_approved_mutex);
        // Name and arguments must both match. If the user approved a radar with a range of 100 km
        // and the call now says 200, it goes on unapproved. The stored approval is dropped at the
        // first match, so a repeated call needs a new card.
        if (_ai_approved_call && _ai_approved_call->first == name && _ai_approved_call->second == args) {
            approved = true;
            _ai_approved_call.reset();
        }
    }
    // The lock is already released here. Held during the call, it would block _confirm_ai_tool for
    // as long as the tool runs.
    return ai_marshaller->call(name, args, 0, approved);
}

bool AssistantHubMixin::_confirm_ai_tool(const std::string& name, const Json& args) {
    // The session is not read here: this runs on the run's thread, and the
    // window thread rewrites it at login and logout. The presenter checks the
    // call there, with the registry's own rules, before any card.
    try {
        // An unknown tool, or one that needs no approval for these arguments, passes without a
        // card and reaches the call unapproved. If the need cannot be worked out, the handler
        // below refuses, so an error never counts as consent.
        registry::ToolPtr spec = registry::get(name);
        if (!spec || !spec->onay_gerekli(args)) return true;
    } catch (...) {
        log().warning("YZ onay gereksinimi çözülemedi (" + values::visible_controls(name) + "): " + guard::current_what());
        return false;
    }
    if (!ai_approval) {
        log().warning("YZ onay köprüsü yok — değiştirici araç reddedildi.");
        return false;
    }
    std::string refused;
    // Blocks the run's thread until the request is answered or released. The last argument is
    // filled when the presenter turned the call down without showing a card.
    const bool ok = ai_approval->ask(name, args, 0, &refused);
    std::lock_guard<std::mutex> lock(_ai_approved_mutex);
    // A refusal also wipes what was stored before, so an approval left unused by an earlier call
    // cannot be spent on a later one.
    if (ok)
        _ai_approved_call = std::make_pair(name, args);
    else
        _ai_approved_call.reset();
    // Refused without a card: the call goes on unapproved, and the registry
    // tells the model why it did not run.
    if (!refused.empty()) return true;
    return ok;
}

void AssistantHubMixin::_present_ai_approval(const marshal::PendingApprovalPtr& pending) {
    if (!pending) return;
    // With no dock there is nowhere to ask, so the request is refused at once; otherwise the run
    // would go on waiting.
    if (!ai_dock) {
        pending->answer(false);
        return;
    }
    // A card only for a call the registry would run once approved.
    if (const auto refused = registry::check_call(pending->name, pending->args)) {
        if (!refused->permission.empty())
            log().info("YZ aracı '" + values::visible_controls(pending->name) + "' yetkisiz kullanıcı için onaya çıkarılmadı (" +
                       refused->permission + ").");
        else
            log().info("YZ aracı '" + values::visible_controls(pending->name) + "' onaya çıkarılmadı: " +
                       values::visible_controls(refused->text));
        // Refusing with a text differs from answering no: _confirm_ai_tool sees the text, lets the
        // call go on, and the model then learns the registry's reason instead of being told that
        // the user said no.
        pending->refuse(refused->text);
        return;
    }
    // Stored before the card is shown, because the answer handler finds the request through this
    // member.
    _ai_pending_approval = pending;
    const auto [title, detail] = _describe_ai_action(pending->name, pending->args, win().is_analysis_running);
    ai_dock->show_approval(q(title), q(detail));
    ai_dock->set_status(QStringLiteral("Awaiting your approval…"), "warn");
    // A hidden dock is opened, since the run stands still until someone sees the card and answers.
    if (!ai_dock->isVisible()) toggle_ai_panel(true);
}

void AssistantHubMixin::_on_ai_approval_answered(bool approved) {
    // Taken out before answering, so a second click on the same card finds nothing. The answer
    // wakes the run, which is waiting in _confirm_ai_tool.
    marshal::PendingApprovalPtr pending = std::move(_ai_pending_approval);
    _ai_pending_approval.reset();
    if (pending) pending->answer(approved);
}

// ---------------------------------------------------------------- assistant-started analyses (issue 75)

std::string AssistantHubMixin::_register_ai_job(const std::string& job_type, const std::string& label,
                                                const std::optional<std::string>& detail) {
    if (!_ai_jobs.is_array()) _ai_jobs = Json::array();
    const QString type = QString::fromStdString(job_type);
    // The id is the first three characters of the type and a short random part, so a coverage job
    // starts with "cov-". The same id is shown in the chat and returned to the caller, which lets
    // the two be matched.
    const std::string id = type.left(3).toStdString() + "-" + helpers::uuid_hex(6);
    _ai_jobs.push_back(Json{{"id", id},
                            {"type", job_type},
                            {"label", label},
                            {"detail", detail ? Json(*detail) : Json(nullptr)},
                            {"started_at", epoch_now()},
                            {"done", false}});
    // Without a detail the brackets are left out rather than showing nothing.
    if (ai_dock)
        ai_dock->add_system_note(q("⏳ " + label + " started" + (detail ? " (" + *detail + ")" : std::string()) +
                                   " \u00b7 " + id));
    return id;
}

void AssistantHubMixin::_notify_ai_analysis_done() {
    MainWindow& w = win();
    // The next queued analysis starts on a later turn of the event loop, after this notice is
    // finished. This comes before the job test below, so the queue moves on even when the
    // assistant has no registered job.
    if (!w._ai_bekleyen_analizler.empty())
        QTimer::singleShot(0, &w, [this] {
            slot("YZ sıradaki analiz başlatılamadı: ", [&] { _bekleyen_ai_analizini_baslat(); });
        });
    if (!_ai_jobs.is_array() || _ai_jobs.empty()) return;
    const double now = epoch_now();
    std::vector<std::string> labels;
    double longest = 0.0;
    for (Json& job : _ai_jobs) {
        // All open jobs are closed by one notice; entries already done are skipped, so a later
        // notice does not announce them again.
        if (!job.is_object() || values::truthy(values::member(job, "done"))) continue;
        // A job without a readable start time counts as started now and gets a duration of 0.
        const double started = values::to_double(values::member(job, "started_at")).value_or(now);
        // Rounded to a tenth of a second: 12.34 s becomes 123.4, then 123, then 12.3.
        const double d = values::round_half_even((now - started) * 10.0) / 10.0;
        job["done"] = true;
        job["duration_s"] = d;
        labels.push_back(values::text_of(values::member(job, "label")));
        // The first job sets the value and later ones can only raise it, so the chat line gives
        // the longest duration when several jobs end together.
        longest = labels.size() == 1 ? d : std::max(longest, d);
    }
    // The jobs are marked done above even without a dock, so a panel that appears later does not
    // report them as new.
    if (labels.empty() || !ai_dock) return;
    try {
        const std::string summary = _summarize_analysis_results();
        std::string joined;
        for (const std::string& l : labels) joined += (joined.empty() ? "" : ", ") + l;
        ai_dock->add_system_note(
            q("✔ " + joined + " completed (" + values::format_fixed(longest, 1) + " s) — " + summary));
        if (!ai_dock->isVisible()) toggle_ai_panel(true);
    } catch (...) {
        log().warning("YZ analiz bildirimi düşürülemedi: " + guard::current_what());
    }
}

void AssistantHubMixin::_bekleyen_ai_analizini_baslat() {
    MainWindow& w = win();
    // Only one analysis runs at a time. While one is running the queue is left alone, and the
    // notice at its end brings control back here.
    if (w._ai_bekleyen_analizler.empty() || w.is_analysis_running) return;
    // Removed from the queue before it is run, so a request that throws is reported once and not
    // tried again for ever.
    QueuedAnalysisRequest req = std::move(w._ai_bekleyen_analizler.front());
    w._ai_bekleyen_analizler.pop_front();
    Json result = Json::object();
    try {
        // Calling an empty std::function would throw with a generic message; this gives the log
        // and the chat a clearer one.
        if (!req.calistir) throw std::runtime_error("istek çalıştırılamıyor");
        result = req.calistir();
        if (!result.is_object()) result = Json::object();
    } catch (...) {
        const std::string what = guard::current_what();
        log().warning("YZ sıradaki analiz başlatılamadı: " + what);
        result = Json{{"error", what}};
    }
    const std::string error = values::text_of(values::member(result, "error"));
    if (!error.empty() && ai_dock)
        ai_dock->add_system_note(q("⚠ Queued " + (req.etiket.empty() ? std::string("analysis") : req.etiket) +
                                   " could not be started: " + error));
    // Only a JSON true counts as started. For any other result the log gets the whole answer, so
    // the reason can be read there.
    const bool started = values::member(result, "started") == Json(true);
    log().info("YZ sıradaki analiz: " + req.etiket + " → " +
               (started ? std::string("başladı") : json_text::dumps(result, json_text::Style{.ensure_ascii = false})));
}

std::string AssistantHubMixin::_summarize_analysis_results() {
    MainWindow& w = win();
    std::vector<std::string> parts;
    // Anything that is not a list or map counts as 0, and zero counts are left out of the text: 3
    // detections and 2 coverage results read "3 detection points · 2 coverage results".
    auto count = [](const Json& v) -> std::size_t { return v.is_array() || v.is_object() ? v.size() : 0; };
    if (const std::size_t n = count(w.detection_results)) parts.push_back(std::to_string(n) + " detection points");
    if (const std::size_t n = count(w.coverage_results)) parts.push_back(std::to_string(n) + " coverage results");
    if (const std::size_t n = count(w.ballistic_results)) parts.push_back(std::to_string(n) + " ballistic trajectories");
    if (parts.empty()) return "no results produced";
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : " \u00b7 ") + p;
    return out;
}

// ---------------------------------------------------------------- region and context

void AssistantHubMixin::start_ai_region_select() {
    MainWindow& w = win();
    // Raised before the drawing command goes out, so the flag is already set when the finished
    // polygon comes back from the map.
    w._is_selecting_ai_region = true;
    w.statusBar()->showMessage("Draw a region on the map for the AI context — right-click to finish.", 8000);
    w.page().start_drawing("polygon");
}

namespace {

// A drawn vertex's coordinate: a number or a numeric text; a missing key is 0.
double vertex_coordinate(const Json& point, const char* key) {
    if (!point.is_object()) throw std::invalid_argument("köşe bir nesne değil: " + json_text::compact(point));
    const auto it = point.find(key);
    if (it == point.end()) return 0.0;
    // Non-finite values have no JSON form: refused like any other unreadable text.
    const std::optional<double> v = values::to_finite(*it);
    if (!v) throw std::invalid_argument(std::string("could not convert to float: ") + values::literal(*it));
    // Five decimals are about one metre of latitude, enough for a hand-drawn region while keeping
    // the context short: 41.0123456 becomes 41.01235.
    return values::round_half_even(*v, 5);
}

}  // namespace

void AssistantHubMixin::_on_agent_region_drawn(const Json& points) {
    MainWindow& w = win();
    try {
        if (!points.is_array()) throw std::invalid_argument("köşeler bir liste değil");
        Json vertices = Json::array();
        double south = 0, north = 0, west = 0, east = 0;
        for (const Json& p : points) {
            const double lat = vertex_coordinate(p, "lat");
            const double lon = vertex_coordinate(p, "lon");
            // The first vertex sets all four bounds. Starting from 0 would stretch the box to the
            // equator and the prime meridian. Vertices (39, 32) and (41, 30) give south 39, north
            // 41, west 30, east 32.
            if (vertices.empty()) {
                south = north = lat;
                west = east = lon;
            } else {
                south = std::min(south, lat);
                north = std::max(north, lat);
                west = std::min(west, lon);
                east = std::max(east, lon);
            }
            vertices.push_back(Json::array({lat, lon}));
        }
        // An empty drawing or a single unreadable vertex leaves through an exception before
        // set_region, so the region already in the context stays as it was.
        if (vertices.empty()) throw std::invalid_argument("min() arg is an empty sequence");
        const Json bbox{{"south", south}, {"north", north}, {"west", west}, {"east", east}};
        context::selection_context().set_region(Json{{"vertices", vertices}, {"bbox", bbox}});
        _on_agent_context_changed();
        const QString n = QString::number(vertices.size());
        w.statusBar()->showMessage("Region with " + n + " vertices added to the AI context.", 5000);
        if (ai_dock) {
            ai_dock->add_system_note("▧ Region added to context (" + n + " vertices)");
            if (!ai_dock->isVisible()) toggle_ai_panel(true);
        }
    } catch (...) {
        log().warning("YZ bölge bağlamı yazılamadı: " + guard::current_what());
    }
}

void AssistantHubMixin::clear_ai_context() {
    try {
        // The selection is emptied first, because the refresh after it writes the chip from the
        // selection's current content.
        context::selection_context().clear();
        _on_agent_context_changed();
    } catch (...) {
        log().warning("YZ bağlamı temizlenemedi: " + guard::current_what());
    }
}

void AssistantHubMixin::_on_agent_context_changed() {
    if (!ai_dock) return;
    try {
        ai_dock->set_context_chip(q(context::selection_context().chip_text()));
    } catch (...) {
        log().warning("YZ bağlam çipi güncellenemedi: " + guard::current_what());
    }
}

namespace {

// Entries of a list or map member; null counts as empty, any other kind fails.
std::size_t entries(const Json& v, const char* name) {
    if (v.is_null()) return 0;
    if (v.is_array() || v.is_object()) return v.size();
    throw std::invalid_argument(std::string(name) + " bir liste değil: " + v.type_name());
}

}  // namespace

// Gathers what the model is told about the window, for the system message and for the episode
// record. The first counts are written even when 0; the later ones go through put and appear only
// when there is something to count. After a failure the map is returned with what had been
// collected up to then.
Json AssistantHubMixin::_collect_ai_context() {
    MainWindow& w = win();
    Json ctx = Json::object();
    try {
        ctx["radar_count"] = entries(w.radars, "radars");
        ctx["route_count"] = entries(w.flight_routes, "flight_routes");
        ctx["launch_point_count"] = entries(w.launch_points, "launch_points");
        ctx["place_count"] = entries(w.places, "places");
        ctx["detection_result_count"] = entries(w.detection_results, "detection_results");
        ctx["coverage_result_count"] = entries(w.coverage_results, "coverage_results");
        // The units the user works in now; the setting only when the window holds none.
        if (w.unit_mode == "metric" || w.unit_mode == "imperial")
            ctx["unit_mode"] = w.unit_mode.toStdString();
        else
            ctx["unit_mode"] = config::get_bool("DEFAULT_METRIC_UNITS", true) ? "metric" : "imperial";
        auto put = [&](const char* key, std::size_t n) {
            if (n) ctx[key] = n;
        };
        put("live_flight_count", entries(w.fr24_flights, "fr24_flights"));
        put("asterix_target_count", entries(w.asterix_targets, "asterix_targets"));
        std::size_t sats = 0;
        if (!w._satellite_cache.is_null()) {
            if (!w._satellite_cache.is_object()) throw std::invalid_argument("_satellite_cache bir sözlük değil");
            // Satellites are cached by group, so the count is the sum over the groups: two groups
            // of 10 and 5 give 15.
            for (const auto& [group, list] : w._satellite_cache.items()) sats += entries(list, "_satellite_cache");
        }
        put("satellite_count", sats);
        // The shape drawn last is held apart from the saved ones and adds one when present.
        put("shape_count", entries(w.custom_shapes, "custom_shapes") + (values::truthy(w.last_drawn_shape) ? 1 : 0));
        if (!w.openaip_data.is_null()) {
            if (!w.openaip_data.is_object()) throw std::invalid_argument("openaip_data bir sözlük değil");
            Json counts = Json::object();
            for (const auto& [name, list] : w.openaip_data.items())
                if (const std::size_t n = entries(list, "openaip_data")) counts[name] = n;
            if (!counts.empty()) ctx["openaip_counts"] = counts;
        }
        put("defense_count", w.defense_manager ? entries(w.defense_manager->systems, "systems") : 0);
        put("vessel_count", entries(w.ais_vessels, "ais_vessels"));
        put("zone_alert_count", entries(w.bolge_uyarilari, "bolge_uyarilari"));
        const Json snap = context::selection_context().snapshot();
        // The user's selection on the map is merged at the top level, so a key it shares with a
        // count above replaces that count.
        for (const auto& [key, value] : snap.items()) ctx[key] = value;
        if (_ai_selected_details) {
            const Json details = _ai_selected_details();
            if (values::truthy(details)) ctx["selected_details"] = details;
        }
    } catch (...) {
        log().warning("YZ bağlamı toplanamadı: " + guard::current_what());
    }
    return ctx;
}

// ---------------------------------------------------------------- health

void AssistantHubMixin::_start_ai_health_check() {
    if (!ai_dock) return;
    MainWindow& w = win();
    try {
        ai_dock->set_status("Checking connection…", "info");
        auto* thread = new QThread(&w);
        auto* worker = new AiHealthWorker();
        // The worker must be moved before the thread starts, so that run executes on the new
        // thread. The network check would otherwise block the window.
        worker->moveToThread(thread);
        QObject::connect(thread, &QThread::started, worker, &AiHealthWorker::run);
        // A check the window no longer waits for still frees its worker.
        QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        // Guarded pointers, because the thread or the worker may already have been freed when the
        // result arrives, for example after the window let them go.
        QPointer<QThread> t(thread);
        QPointer<AiHealthWorker> wk(worker);
        QObject::connect(worker, &AiHealthWorker::finished, &w, [this, t, wk](const Json& result) {
            // The result is handled first and the thread released afterwards, each under its own
            // guard, so an error in showing the status still leaves the thread cleaned up.
            slot("YZ sağlık sonucu işlenemedi: ", [&] { _on_ai_health(result); });
            guard::run("YZ sağlık thread'i bırakılamadı: ", [&] {
                if (!t) return;
                t->quit();
                t->wait(cleanup_wait_ms());
                // A second deleteLater on the same object does no harm in Qt, so it does not
                // matter that the thread's finished signal asks for it too.
                if (wk) wk->deleteLater();
                win()._thread_birak(t);
            });
        });
        _ai_health_thread = thread;
        _ai_health_worker = worker;
        thread->start();
    } catch (...) {
        log().warning("YZ sağlık kontrolü başlatılamadı: " + guard::current_what());
    }
}

void AssistantHubMixin::_on_ai_health(const Json& result) {
    _ai_server_ok = values::truthy(values::member(result, "ok"));
    // The store's state changes only when the result carries it. _on_ai_finished passes just ok
    // and model, and the finding of the last real check must survive that.
    if (result.is_object() && result.contains("server_ok")) _ai_store_ok = values::truthy(result["server_ok"]);
    if (!ai_dock) return;
    if (_ai_server_ok) {
        const std::string given = values::text_of(values::member(result, "model"));
        const std::string name = !given.empty() ? given : config::get_string("AI_MODEL", "");
        // No name known at all: requests go out as "default", and the line says so.
        std::string text = name.empty()
                               ? "Connected · the server names no model: requests are sent as \"default\" (set AI_MODEL)"
                               : "Connected · " + name;
        // A logbook nobody set up is not down.
        if (_ai_store_ok || rag::_base().empty()) {
            ai_dock->set_status(q(text), "ok");
        } else {
            text += " · ⚠ logbook server is down (no logging or example retrieval)";
            ai_dock->set_status(q(text), "warn");
        }
        return;
    }
    const std::string url = config::get_string("AI_CHAT_BASE_URL", "");
    if (values::truthy(values::member(result, "loading"))) {
        // The server is up: asked again until its model has loaded.
        const long long every = std::max<long long>(1, config::get_int("AI_HEALTH_RETRY_S", 5));
        ai_dock->set_status(q("The model is still loading on the AI server (" + url + "); checking again in " +
                              std::to_string(every) + " s…"),
                            "warn");
        QTimer::singleShot(std::chrono::seconds(every), &win(), [this] {
            slot("YZ sağlık kontrolü yinelenemedi: ", [&] {
                // Asked again when the timer fires: an answer or another check in the meantime
                // makes this one needless.
                if (!_ai_server_ok && !_ai_health_thread) _start_ai_health_check();
            });
        });
        return;
    }
    const std::string text = "Cannot reach the AI server (" + url + "). " + values::text_of(values::member(result, "detail"));
    ai_dock->set_status(q(values::strip(text)), "warn");
}

// ---------------------------------------------------------------- one message, one run

void AssistantHubMixin::send_ai_message(const QString& text) {
    if (!ai_dock || text.isEmpty()) return;
    // A set ai_thread means a run is under way. The new text is dropped before the history or the
    // chat is touched, so the two stay in step.
    if (ai_thread) {
        log().info("YZ zaten çalışıyor, yeni istek yok sayıldı.");
        return;
    }
    // Must come before this message changes anything, because it judges the previous answer by how
    // soon the new message follows it.
    _flag_quick_retry();
    ai_dock->hide_feedback();
    ai_dock->add_user_message(text);
    ai_dock->set_busy(true);
    ai_dock->set_status("Sending request…", "info");
    const std::string message = text.toStdString();
    // Added before the messages are built, since _build_ai_messages takes the question from the
    // history. If the run fails, _on_ai_error removes it again.
    _ai_history.push_back(Json{{"role", "user"}, {"content", message}});
    // Holds the id, start time and text until the run ends, when _log_ai_episode makes them into a
    // record. The id is the first 12 hex digits of a fresh UUID.
    _ai_episode_start = Json{{"id", QUuid::createUuid().toString(QUuid::Id128).left(12).toLower().toStdString()},
                             {"ts", _ai_now()},
                             {"message", message}};

    MainWindow& w = win();
    QThread* thread = nullptr;
    AssistantRunner* runner = nullptr;
    try {
        const Json messages = _build_ai_messages();
        thread = new QThread(&w);
        const bool with_tools = _ai_tool_schemas.is_array() && !_ai_tool_schemas.empty();
        AssistantRunner::ToolExecutor exec;
        AssistantRunner::ConfirmExecutor confirm;
        if (with_tools) {
            // Both functions are called on the run's thread, not the window's, so they must not
            // touch widgets directly. A call without a result is passed on as JSON null.
            exec = [this](const std::string& name, const Json& args) -> Json {
                const std::optional<std::string> out = _execute_ai_tool(name, args);
                return out ? Json(*out) : Json(nullptr);
            };
            confirm = [this](const std::string& name, const Json& args) { return _confirm_ai_tool(name, args); };
        }
        runner = new AssistantRunner(messages, with_tools ? _ai_tool_schemas : Json(nullptr), exec, confirm,
                                     _ai_action_tools(), message);
        // The runner is created without a parent because Qt does not move an object that has one
        // to another thread. Its signals then reach the window through the queue, in the order
        // they were sent.
        runner->moveToThread(thread);
        QObject::connect(thread, &QThread::started, runner, &AssistantRunner::run);
        QObject::connect(runner, &AssistantRunner::tokenReceived, &w,
                         [this](const QString& t) { slot("YZ akış hatası: ", [&] { _on_ai_token(t); }); });
        QObject::connect(runner, &AssistantRunner::statusChanged, &w,
                         [this](const QString& t) { slot("YZ durum hatası: ", [&] { _on_ai_status(t); }); });
        QObject::connect(runner, &AssistantRunner::toolStarted, &w, [this](const QString& n, const QString& a) {
            slot("YZ araç notu hatası: ", [&] { _on_ai_tool_started(n, a); });
        });
        QObject::connect(runner, &AssistantRunner::toolFinished, &w, [this](const QString& n, const QString& s) {
            slot("YZ araç notu hatası: ", [&] { _on_ai_tool_finished(n, s); });
        });
        QObject::connect(runner, &AssistantRunner::noticeGiven, &w, [this](const QString& t) {
            slot("YZ notu gösterilemedi: ", [&] {
                if (ai_dock) ai_dock->add_system_note(t);
            });
        });
        QObject::connect(runner, &AssistantRunner::finished, &w,
                         [this](const Json& r) { slot("YZ sonucu işlenemedi: ", [&] { _on_ai_finished(r); }); });
        QObject::connect(runner, &AssistantRunner::error, &w,
                         [this](const QString& m) { slot("YZ hatası işlenemedi: ", [&] { _on_ai_error(m); }); });
        // Stored before the thread starts, so cancelling and the result handlers find the run from
        // its first moment. From here on _cleanup_ai_thread is responsible for both objects.
        ai_thread = thread;
        assistant_runner = runner;
        ai_dock->begin_stream();
        thread->start();
    } catch (...) {
        const std::string what = guard::current_what();
        log().error("YZ worker başlatılamadı: " + what);
        // ai_thread was null on entry, so if it is still null the failure came before the
        // handover. After the handover the cleanup in _on_ai_error frees the objects, and deleting
        // them here as well would free them twice.
        if (!ai_thread) {
            // Nothing was handed over: what was made is freed here.
            delete runner;
            delete thread;
        }
        _on_ai_error(q("The agent could not be started: " + what));
    }
}

Json AssistantHubMixin::_build_ai_messages() {
    const long long limit = config::get_int("AI_HISTORY_LIMIT", 12);
    // Only the newest entries are sent: with a limit of 12 and 20 entries, the copy starts at
    // index 8. The system message comes in front and is not counted in the limit.
    const std::size_t n = _ai_history.size();
    // 0 (or a limit below it) sends the whole history.
    const std::size_t from = limit > 0 && static_cast<unsigned long long>(limit) < n ? n - static_cast<std::size_t>(limit) : 0;
    const bool with_tools = _ai_tool_schemas.is_array() && !_ai_tool_schemas.empty();
    Json out = Json::array();
    out.push_back(prompts::build_system_message(_collect_ai_context(), with_tools));
    for (std::size_t i = from; i < n; ++i) out.push_back(_ai_history[i]);
    return out;
}

void AssistantHubMixin::_on_ai_token(const QString& token) {
    if (ai_dock) ai_dock->append_stream(token);
}

void AssistantHubMixin::_on_ai_status(const QString& text) {
    if (!ai_dock) return;
    // A later request of the run (after a tool or the correction turn): its
    // words follow the earlier ones in the bubble, set off from them.
    if (text == AssistantRunner::WAITING_TEXT) ai_dock->break_stream();
    ai_dock->set_status(text, "info");
}

void AssistantHubMixin::_on_ai_tool_started(const QString& name, const QString& args_json) {
    if (!ai_dock) return;
    const std::string args = values::strip(args_json.toStdString());
    // Empty arguments are left off the note, and longer ones are cut to 120 code points, so one
    // large call cannot fill the chat.
    if (args.empty() || args == "{}")
        ai_dock->add_system_note("⚙ " + name);
    else
        ai_dock->add_system_note("⚙ " + name + " " + q(values::first_code_points(args, 120)));
    ai_dock->set_status("Tool running: " + name, "info");
}

void AssistantHubMixin::_on_ai_tool_finished(const QString& name, const QString& summary) {
    if (!ai_dock) return;
    // The special cases stand before the general one. The text for invalid JSON itself contains
    // "error", so testing for that first would hide the more exact message. A successful call adds
    // no note.
    if (summary.startsWith(QStringLiteral("{\"error\": \"arguments are not valid JSON")))
        ai_dock->add_system_note("⚠ " + name + " was not run: the model sent arguments that are not valid JSON");
    else if (summary == QLatin1String(marshal::TOOL_TIMEOUT_TEXT))
        ai_dock->add_system_note("⚠ " + name + " timed out and was not run");
    else if (summary == QString::fromStdString(values::first_code_points(marshal::TOOL_STILL_RUNNING_TEXT, 200)))
        ai_dock->add_system_note("⏳ " + name + " is still running; its outcome will follow here");
    else if (summary.contains(QStringLiteral("\"error\"")))
        ai_dock->add_system_note("⚠ " + name + " returned an error");
}

std::string AssistantHubMixin::_broken_off_note(const Json& result) {
    std::string note = "⚠ " + values::text_of(values::member(result, "error"));
    const Json& calls = values::member(result, "cut_calls");
    // Names the calls that were cut off, so the user knows nothing was done for them. One name
    // gives the singular sentence, and several are joined with commas in the plural one.
    if (calls.is_array() && !calls.empty()) {
        std::string names;
        for (const Json& c : calls) names += (names.empty() ? "" : ", ") + values::first_code_points(values::text_of(c), 40);
        note += calls.size() == 1 ? " The tool call " + names + " was cut off and was not run."
                                  : " The tool calls " + names + " were cut off and were not run.";
    }
    return note;
}

std::optional<std::string> AssistantHubMixin::_broken_off_history(const Json& result) {
    const Json& calls = values::member(result, "tool_calls");
    const bool answered = calls.is_array() && !calls.empty();
    // A cut the connection made before any tool was answered leaves nothing
    // the question has not: it goes, as a failed one does. A filter's cut is
    // the server's answer to it, and a call answered changed what the model
    // knows: those stay.
    if (!values::truthy(values::member(result, "filtered")) && !answered) return std::nullopt;
    // What had arrived of the answer is kept in front of a bracketed note, so the next request
    // shows the model both its own words and where they stopped.
    std::string text = values::strip(values::text_of(values::member(result, "content")));
    std::string note = "[" + values::text_of(values::member(result, "error"));
    if (answered) {
        std::string done;
        for (const Json& c : calls) {
            const std::string output = values::text_of(values::member(c, "output"));
            // A refusal is known by a false approval flag or by the fixed refusal output, and it
            // wins over the error test. A history note may thus read "create_radar (done),
            // run_analysis (refused by the user)".
            const bool refused = (c.contains("approved") && !values::truthy(c["approved"])) || output == "REDDEDILDI";
            const char* how = refused ? "refused by the user"
                              : output.find("\"error\"") != std::string::npos ? "returned an error"
                                                                              : "done";
            const std::string name = values::first_code_points(values::text_of(values::member(c, "name")), 40);
            done += (done.empty() ? "" : ", ") + name + " (" + how + ")";
        }
        note += " Tool calls answered in this exchange before the cut: " + done + ".";
    }
    note += "]";
    return text.empty() ? note : text + "\n\n" + note;
}

void AssistantHubMixin::_on_ai_finished(const Json& result) {
    const std::string answer = values::strip(values::text_of(values::member(result, "content")));
    const bool canceled = values::truthy(values::member(result, "canceled"));
    // Broken off by the network: shown as far as it came, never kept or rated as an answer.
    const bool broken_off = values::truthy(values::member(result, "broken_off"));
    if (ai_dock) {
        // A card may still be open if the run ended while waiting, and its answer would have no
        // run to go to.
        ai_dock->hide_approval();
        // The run's answer is what the chat shows, however the run ended: one
        // that never streamed (the turn limit's words) is shown too.
        ai_dock->end_stream(q(answer));
        const bool cut_off = values::truthy(values::member(result, "cut_off"));
        if (canceled)
            ai_dock->add_system_note("Request stopped.");
        else if (broken_off)
            ai_dock->add_system_note(q(_broken_off_note(result)));
        else if (cut_off)
            ai_dock->add_system_note(
                "⚠ The answer was cut off: the model reached its token limit (AI_MAX_TOKENS). Any tool call in it "
                "was not run.");
        else if (answer.empty() && !values::truthy(values::member(result, "noted")))
            ai_dock->add_system_note("The model returned an empty response.");
        if (values::truthy(values::member(result, "false_claim"))) {
            log().warning("YZ yalan beyanı düzeltilemedi, kullanıcı uyarıldı.");
            ai_dock->add_system_note(
                "⚠ WARNING: The assistant said it performed an action but no tool was run — the action was NOT "
                "performed. Rephrase the request more clearly and try again.");
        }
    }
    if (broken_off) {
        // Either a note on the cut is stored as the assistant's turn, or the question is removed.
        // Both ways the history does not end in a question that the next request would send again.
        if (const auto kept = _broken_off_history(result))
            _ai_history.push_back(Json{{"role", "assistant"}, {"content", *kept}});
        else if (!_ai_history.empty() && values::member(_ai_history.back(), "role") == "user")
            _ai_history.erase(_ai_history.end() - 1);
    } else if (!answer.empty()) {
        // The text of a stopped run is kept as well, as far as it came, so the model can refer to
        // it later.
        _ai_history.push_back(Json{{"role", "assistant"}, {"content", answer}});
    }
    // The model answered: whatever an earlier check found, the server is reachable.
    if (!canceled) _ai_server_ok = true;
    // The order matters. Logging sets _ai_last_episode_id, which the feedback test below reads,
    // and the cleanup clears ai_thread, without which send_ai_message would turn away the next
    // message once the dock is no longer busy.
    _log_ai_episode(result);
    _cleanup_ai_thread();
    if (ai_dock && !answer.empty() && !canceled && !broken_off && _ai_last_episode_id && !_ai_last_episode_id->empty() &&
        config::get_bool("AI_FEEDBACK_ENABLED", true))
        ai_dock->show_feedback();
    if (ai_dock) {
        ai_dock->set_busy(false);
        // The model the next request will name, not the bare setting (which may be empty).
        _on_ai_health(Json{{"ok", _ai_server_ok}, {"model", ai_client::aktif_model()}});
    }
}

void AssistantHubMixin::_on_ai_error(const QString& message) {
    log().warning("YZ hatası: " + message.toStdString());
    if (ai_dock) {
        ai_dock->end_stream();
        ai_dock->add_system_note("Error: " + message);
        ai_dock->set_status(message, "error");
        ai_dock->set_busy(false);
    }
    // The failed question leaves the history, so a repeat by the user is not sent twice. It is
    // removed only when it is the last entry.
    if (!_ai_history.empty() && values::member(_ai_history.back(), "role") == "user") _ai_history.erase(_ai_history.end() - 1);
    _log_ai_episode(Json{{"content", ""}, {"error", message.toStdString()}});
    _cleanup_ai_thread();
}

void AssistantHubMixin::cancel_ai_request() {
    // The stop flag first: the withdrawn card wakes the worker, which must
    // already see it, or it sends the refusal to the model.
    if (assistant_runner) assistant_runner->stop();
    _withdraw_ai_approval();
    if (assistant_runner && ai_dock) ai_dock->set_status("Stopping…", "warn");
}

void AssistantHubMixin::_on_ai_clear() {
    // An approval card the dock just cleared away must not leave the run
    // waiting for an answer; the run itself goes on.
    _withdraw_ai_approval();
    // Clearing the history does not stop a run under way; its answer will be the first entry of
    // the new history. Without an episode id, the answer given before the clearing can no longer
    // be rated.
    _ai_history = Json::array();
    _ai_last_episode_id.reset();
    _ai_feedback_done = false;
}

void AssistantHubMixin::_cleanup_ai_thread() {
    QThread* thread = ai_thread;
    AssistantRunner* runner = assistant_runner;
    // The members are cleared before the wait, so even if something below throws, the next message
    // is accepted. The local copies are used to finish the old run.
    ai_thread = nullptr;
    assistant_runner = nullptr;
    if (!thread) return;
    try {
        // Ends the thread's event loop. A run still inside a network call returns to that loop
        // only afterwards, so the wait is bounded and a timeout is only logged.
        thread->quit();
        if (!thread->wait(cleanup_wait_ms())) log().warning("YZ thread'i zamanında kapanmadı.");
        // The runner goes with its thread's end (at once when that has ended);
        // a thread still running is kept out of the window and freed when it finishes.
        if (runner) runner->deleteLater();
        win()._thread_birak(thread);
    } catch (...) {
        log().warning("YZ thread temizliği başarısız: " + guard::current_what());
    }
}

// ---------------------------------------------------------------- episodes and feedback

double AssistantHubMixin::_ai_now() const {
    // A replaceable clock. Episode times and the quick-retry gap both come from here, so they can
    // be compared even when the clock is substituted.
    if (_ai_clock) return _ai_clock();
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

AssistantHubMixin::AiPushPool::~AiPushPool() {
    if (!pool) return;
    if (wait()) {
        delete pool;
        return;
    }
    // Pushes still on the network past the limit: their pool is let go rather
    // than waited for; each task holds its own copies and ends on its time-out.
    log().warning("YZ sunucu gönderimleri zamanında bitmedi.");
}

QThreadPool* AssistantHubMixin::AiPushPool::get() {
    // Made at first use, so a session that sends nothing has no pool. Two pushes can run at a time
    // and the others queue, which limits the load of a slow server.
    if (!pool) {
        pool = new QThreadPool();
        pool->setMaxThreadCount(2);
    }
    return pool;
}

// True when nothing was ever sent or all pushes ended within the limit; the destructor deletes the
// pool only in that case.
bool AssistantHubMixin::AiPushPool::wait() { return !pool || pool->waitForDone(cleanup_wait_ms()); }

void AssistantHubMixin::_ai_push_async(std::function<void()> task) {
    // The task runs on a pool thread, possibly after the window has moved on, so it must own its
    // data and keep away from widgets. What it throws is caught there and logged.
    _ai_pushes.get()->start([task = std::move(task)] { guard::run("YZ arka plan gönderimi başarısız: ", task); });
}

void AssistantHubMixin::_push_ai_episode(const Json& record) {
    try {
        // A failed push is only logged and not tried again; _log_ai_episode writes the record to
        // the local logbook before this is started.
        if (!rag::push_episode(record))
            log().warning("YZ bölümü sunucuya yazılamadı (" + values::text_of(values::member(record, "id")) +
                          ") — sunucu çevrimdışı.");
    } catch (...) {
        log().warning("YZ bölüm gönderimi başarısız: " + guard::current_what());
    }
}

Json AssistantHubMixin::_ai_implicit_signals(const Json& result) {
    const Json& calls = values::member(result, "tool_calls");
    bool tool_error = false, rejected = false;
    std::size_t count = 0;
    if (calls.is_array() || calls.is_object()) count = calls.size();
    if (calls.is_array()) {
        for (const Json& call : calls) {
            const Json& out = values::member(call, "output");
            const std::string output = values::truthy(out) ? values::text_of(out) : std::string();
            const Json& approved = values::member(call, "approved");
            // A missing approval flag is not a refusal, since many calls need no approval. A
            // refused call is not also counted as a tool error: one refused call and one failing
            // call give a count of 2 with both flags set.
            const bool refused = (call.is_object() && call.contains("approved") && !values::truthy(approved)) ||
                                 output == "REDDEDILDI";
            if (refused)
                rejected = true;
            else if (output.find("\"error\"") != std::string::npos)
                tool_error = true;
        }
    }
    const std::string content = values::text_of(values::member(result, "content"));
    return Json{{"tool_count", count},
                {"tool_error", tool_error},
                {"approval_rejected", rejected},
                {"false_claim", values::truthy(values::member(result, "false_claim"))},
                {"empty_response", values::strip(content).empty()}};
}

std::string AssistantHubMixin::_get_current_username() {
    // The account layer is asked first and the store link second. A failure in the first is
    // ignored, and an empty text means that no user is known.
    try {
        const auto& user = account_control::account_control().current_user;
        if (user && !user->empty()) return *user;
    } catch (...) {
    }
    const MainWindow& w = win();
    if (w.store_link) {
        const Json u = w.store_link->current_user();
        if (values::truthy(u)) return values::text_of(values::member(u, "username"));
    }
    return {};
}

void AssistantHubMixin::_log_ai_episode(const Json& result) {
    // Cleared before the settings test, so when logging is off or the record fails, a vote cannot
    // land on the episode of an earlier answer.
    _ai_last_episode_id.reset();
    _ai_feedback_done = false;
    if (!config::get_bool("AI_EPISODE_LOG_ENABLED", false)) return;
    // Taken out and emptied, so one message gives at most one record even if its end is reported
    // twice.
    Json start = std::move(_ai_episode_start);
    _ai_episode_start = nullptr;
    if (!start.is_object() || start.empty()) return;
    try {
        const std::string user = _get_current_username();
        const double now = _ai_now();
        const Json& ts = values::member(start, "ts");
        // Rounded to hundredths of a second. Without a readable start time the duration is 0,
        // because now is then subtracted from itself.
        const double duration = values::round_half_even(now - values::to_double(ts).value_or(now), 2);
        const Json& calls = values::member(result, "tool_calls");
        const Json& turns = values::member(result, "turns");
        const Json& rag_examples = values::member(result, "rag_examples");
        const Json& content = values::member(result, "content");
        Json record{{"id", values::member(start, "id")},
                    {"ts", ts},
                    {"duration_s", duration},
                    {"app_version", config::get_string("APP_VERSION", "")},
                    // The model that answered, as the server names it.
                    {"model", ai_client::aktif_model()},
                    {"user", user},
                    {"message", values::member(start, "message")},
                    {"context", _collect_ai_context()},
                    {"response", values::first_code_points(values::truthy(content) ? values::text_of(content) : "", 8000)},
                    {"tool_calls", values::truthy(calls) ? calls : Json::array()},
                    {"turns", result.is_object() && result.contains("turns") ? turns : Json(1)},
                    {"canceled", values::truthy(values::member(result, "canceled"))},
                    {"error", values::text_of(values::member(result, "error"))},
                    {"false_claim", values::truthy(values::member(result, "false_claim"))},
                    {"implicit", _ai_implicit_signals(result)},
                    {"rag_examples", result.is_object() && result.contains("rag_examples") ? rag_examples : Json(0)}};
        // Checked before anything is kept: the record must have a JSON text.
        (void)json_text::compact(record);
        // Reached only when the record could be written as JSON, so feedback has an episode to
        // refer to only if one was really formed.
        _ai_last_episode_id = values::text_of(record["id"]);
        _ai_last_episode_ts = now;
        try {
            // The local copy comes first and has its own handler: when it fails, the push below
            // still goes out.
            defter::kayit_ekle(record, {}, user);
        } catch (...) {
            log().warning("YZ bölümü yerel deftere yazılamadı: " + guard::current_what());
        }
        // The record is captured by value, because the push runs on a pool thread after this
        // method has returned.
        _ai_push_async([record] { _push_ai_episode(record); });
    } catch (...) {
        log().warning("YZ bölüm kaydı hazırlanamadı: " + guard::current_what());
    }
}

namespace {

// A dock's optional text (null when not given) as a JSON value.
Json optional_text(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return nullptr;
    return v.toString().toStdString();
}

}  // namespace

bool AssistantHubMixin::submit_ai_feedback(const QString& verdict, const QVariant& note, const QVariant& corrected) {
    if (!_ai_last_episode_id || _ai_last_episode_id->empty()) {
        log().info("YZ geri bildirimi atlandı: oy verilecek bölüm yok.");
        return false;
    }
    const std::string id = *_ai_last_episode_id;
    // Marks the answer as rated, so a quick next message does not add an implicit negative signal
    // on top of the user's own vote.
    _ai_feedback_done = true;
    const std::string user = _get_current_username();
    const Json v = verdict.toStdString();
    const Json n = optional_text(note);
    const Json c = optional_text(corrected);
    try {
        // As with episodes, the vote goes to the local logbook and to the server separately. A
        // local failure is logged and does not stop the push, and true is returned because the
        // vote was taken.
        defter::geri_bildirim_ekle(id, v, n, c, "explicit", user);
    } catch (...) {
        log().warning("YZ geri bildirimi yerel deftere yazılamadı: " + guard::current_what());
    }
    _ai_push_async([id, v, n, c, user] { rag::push_feedback(id, v, "explicit", n, c, user); });
    log().info("YZ geri bildirimi (" + user + "): " + verdict.toStdString() + " → " + id + " (not: " +
               (values::truthy(n) ? "True" : "False") + ")");
    return true;
}

void AssistantHubMixin::open_ai_defter_dialog() {
    try {
        AiDefterDialog dlg(&win());
        // Blocks this call until the dialog is closed, but its nested event loop keeps handling
        // signals, so a run can stream and finish meanwhile.
        dlg.exec();
    } catch (...) {
        log().error("Kayıt defteri penceresi açılamadı: " + guard::current_what());
    }
}

void AssistantHubMixin::_flag_quick_retry() {
    // Treats a new message soon after an unrated answer as a sign that the answer did not help. An
    // explicit vote or the lack of an episode ends the check.
    if (_ai_feedback_done || !_ai_last_episode_id || _ai_last_episode_id->empty()) return;
    if (!config::get_bool("AI_FEEDBACK_ENABLED", true)) return;
    const double gap = _ai_now() - _ai_last_episode_ts;
    // With the default of 30 s, a message 12 s after the last answer counts as a retry and one
    // after 45 s does not. The gap runs from the end of the previous run.
    if (gap > config::get_double("AI_QUICK_RETRY_SEC", 30)) return;
    try {
        const std::string id = *_ai_last_episode_id;
        _ai_push_async([id] { rag::push_feedback(id, episodes::IMPLICIT_NEGATIVE, "quick_retry"); });
        log().info("YZ örtük olumsuz sinyal (quick_retry, " + values::format_fixed(gap, 1) + " sn) → " + id);
    } catch (...) {
        log().warning("YZ örtük sinyali yazılamadı: " + guard::current_what());
    }
}
