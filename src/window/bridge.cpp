/*
 * Takes the map page's calls, mostly JSON texts, checks their shape and hands them to the window
 * through the BridgeHost interface; scripts for the page go back through a PageApi built on
 * host_run_js. A slot that parses a message keeps the exception inside itself, by guard::run or
 * its own catch, so bad input ends as a log line, a console line or nothing. Heavier window work
 * goes through later(), which runs it on the next turn of the event loop under a guard of its own.
 * Local and downloaded files meet in _open_by_type, which picks the built-in viewer, the desktop
 * or a refusal. Until onSceneReady has run, update_server_status sends nothing.
 */
#include "window/bridge.h"

#include "config.h"
#include "utils/shown_text.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "views/doc_viewer.h"
#include "views/page_api.h"

#include <QApplication>
#include <QCursor>
#include <QDockWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace fs = std::filesystem;

namespace bridge {

namespace {

// The page functions, sent through the host's one road to the page.
PageApi page_of(bridge::BridgeHost* host) {
    // The host pointer is captured unchecked, so callers need a live, non-null host for as long as
    // the returned object is used.
    return PageApi([host](const QString& s) { host->host_run_js(s); });
}

logging::Logger& log() { return logging::getLogger("bridge"); }

// Whatever the JSON reader throws passes through, so a caller must hold this inside a try block or
// guard::run.
Json parse(const QString& text) {
    // The bytes need a name of their own: the string_view below only points into them, and a
    // temporary would be gone before the parse. The size is passed explicitly, so a zero byte does
    // not end the text early.
    const QByteArray b = text.toUtf8();
    return json_text::loads(std::string_view(b.constData(), std::size_t(b.size())));
}

// Present and not null, "", [], {}, 0 or false.
bool not_empty(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    if (v.is_boolean()) return v.get<bool>();
    // A numeric zero counts as empty, while the text "0" does not: a route_id of 0 is ignored by
    // the slots that test with this, and "0" is acted on.
    if (v.is_number()) return v.get<double>() != 0.0;
    return true;
}

// Returns a copy, so the result stays valid whatever happens to the object. The fallback stands in
// for a missing key or a payload that is not an object, but not for an explicit null: {"alt":
// null} asked with the fallback "" gives null.
Json field(const Json& obj, const char* key, Json fallback = Json()) {
    if (obj.is_object()) {
        auto it = obj.find(key);
        if (it != obj.end()) return *it;
    }
    return fallback;
}

QString qtext(const Json& v) { return QString::fromStdString(values::text_of(v)); }

// A whole number from a number or a text holding one; fractions cut toward zero.
std::optional<long long> whole(const Json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        // The two limits are 2^63 and -2^63. The lower one is itself a long long and is let
        // through; the upper one is one past the largest value, which is why it is refused with >=
        // and the lower with a plain <.
        const double d = v.get<double>();
        // Casting a double beyond long long's range is undefined: refuse it.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
        // Cut toward zero, so 2.9 gives 2 and -0.5 gives 0; the latter then passes the callers'
        // test for a negative index.
        return static_cast<long long>(std::trunc(d));
    }
    if (v.is_string()) {
        bool ok = false;
        // The text must be a whole number once the blanks around it are removed: " 7 " gives 7,
        // but the text "2.5" gives nothing although the number 2.5 gives 2.
        const long long n = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

// For fields a slot cannot do without. The exception names the field and shows the received value
// as compact JSON, and it ends the calling slot's work at that point.
double number_or_throw(const Json& v, const char* what) {
    auto d = values::to_double(v);
    if (!d) throw std::invalid_argument(std::string(what) + " is not a number: " + json_text::compact(v));
    return *d;
}

// Python-like quoted form of a text for log lines.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // The quote sign and the backslash get a backslash in front, so the end of the text stays
        // recognisable in the line: O'Neil becomes 'O\'Neil'. Other bytes, those of UTF-8 letters
        // included, are copied unchanged.
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out + "'";
}

// Brings a dock forward after its editor has been filled. Failures are swallowed because the edit
// itself is already done by then, and a host without that dock answers null, which is skipped.
void raise_dock(BridgeHost* host, std::string_view name) {
    try {
        if (QDockWidget* d = host->dock_member(name)) {
            d->show();
            d->raise();
        }
    } catch (...) {
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// BridgeHost defaults

BridgeHost::~BridgeHost() = default;

// A host that does not override this drops every script, so the bridge can run against a host
// without a page.
void BridgeHost::host_run_js(const QString& /*script*/) {}

// False means there was no window to show the text in; the text is then dropped, not kept for
// later.
bool BridgeHost::show_status(const QString& text, int timeout_ms) {
    QMainWindow* w = host_window();
    if (!w) return false;
    // The page's words carry records' names: shown as text.
    w->statusBar()->showMessage(values::shown(text), timeout_ms);
    return true;
}

// Null means the host has no such dock or tab. It is an ordinary answer, and raise_dock and
// editDefense both test for it.
QDockWidget* BridgeHost::dock_member(std::string_view) { return nullptr; }
QTabWidget* BridgeHost::tab_member(std::string_view) { return nullptr; }

// ---------------------------------------------------------------------------
// Attachments

bool attachment_uses_viewer(const QString& path) {
    // Decided by the extension alone; the file itself is not opened, so it need not exist yet.
    return doc_viewer::kind_of_ext(QString::fromStdString(config::attachment_extension(path))) !=
           doc_viewer::Kind::Unsupported;
}

// Makes one plain file name out of whatever name a record carries. Separators are replaced, not
// cut at, so the folder part stays visible: "C:\docs\a.pdf" becomes "C:_docs_a.pdf" and, without
// the drive, "_docs_a.pdf". Blanks go before leading dots, since a dot behind a blank would
// otherwise stay: "../x.txt" becomes "_x.txt".
std::string temiz_dosya_adi(const std::string& name) {
    QString s = QString::fromStdString(name);
    s.replace('\\', '/');
    s.replace('/', '_');
    // A drive designation such as "C:" is not part of a file name.
    static const QRegularExpression drive("^[A-Za-z]:");
    s.remove(drive);
    s = s.trimmed();
    while (s.startsWith('.')) s.remove(0, 1);
    // Names such as "", "C:" or ".." have nothing left by now, and a file name must not be empty.
    if (s.isEmpty()) s = QStringLiteral("dosya");
    return s.toStdString();
}

// ---------------------------------------------------------------------------
// Bridge

Bridge::Bridge(BridgeHost* main_window) : QObject(nullptr), main(main_window) {
    // The box reads the console member when it is shown, not when it is set up here, so it does
    // not matter that console is assigned further down.
    message_box = [this](BoxKind kind, const QString& title, const QString& text) {
        QWidget* parent = main ? main->host_window() : nullptr;
        // Without a QApplication, as in a run with only a core application, no widget may be
        // created; the text then goes to the console and the title is dropped.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            console(QStringLiteral("[BRIDGE] ") + text);
            return;
        }
        if (kind == BoxKind::Critical)
            QMessageBox::critical(parent, title, text);
        else
            QMessageBox::warning(parent, title, text);
    };
    // Written as UTF-8 by length and flushed line by line, so a line is out at once even when
    // stdout is a pipe or a file and would be buffered.
    console = [](const QString& line) {
        const QByteArray b = line.toUtf8();
        std::fwrite(b.constData(), 1, std::size_t(b.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    // The bridge listens to its own signals, so a file found in the cache and one that was just
    // downloaded are opened by the same handler, and a failure from any step is shown by one
    // other. Emitting pinFileReady is therefore enough to open a file.
    connect(this, &Bridge::pinFileReady, this, [this](const QString& p) { _open_by_type(p); });
    connect(this, &Bridge::pinFileError, this, [this](const QString& m) { _show_file_error(m); });
}

namespace {
// Runs a window call on the next turn of the event loop, outside the page's call.
void later(QObject* ctx, std::string_view what, std::function<void()> f) {
    // The prefix is built as an owned string now, because a string_view may not outlive this call.
    // The timer is bound to ctx and is dropped if ctx is destroyed first, so a captured this is
    // not used after that. The guard inside is needed because the slot's own guard has already
    // returned when f runs; for the same reason f must hold copies, not references to the slot's
    // locals.
    std::string prefix = "Bridge " + std::string(what) + " deferred error: ";
    QTimer::singleShot(0, ctx, [prefix = std::move(prefix), f = std::move(f)] { guard::run(prefix, f, &log()); });
}
}  // namespace

// -- scene ready, server status, page errors --------------------------------

void Bridge::onJsError(const QString& err_text) {
    // The console gets every occurrence in full. The log compares only the first 500 characters,
    // so two errors that differ later count as one, and after 200 different texts this bridge logs
    // no further ones.
    console(QStringLiteral("[JS ERROR] ") + err_text);
    // The same error from every frame would fill the log: each text once, and not without end.
    if (_logged_errors.size() >= 200 || !_logged_errors.insert(err_text.left(500)).second) return;
    log().warning("Harita sayfası hatası: " + err_text.left(500).toStdString());
}

void Bridge::onRecordSkipped(const QString& message) {
    guard::run("Bridge onRecordSkipped error: ", [&] {
        const Json m = json_text::loads(message.toStdString());
        // Hides the file's own field() inside this slot: it gives text, cut to 200 bytes, so that
        // one oversized record cannot flood the log.
        auto field = [&m](const char* k) { return values::text_of(values::member(m, k)).substr(0, 200); };
        log().warning("Harita bir kaydı çizmedi: " + field("kind") + " \"" + field("name") + "\" (" + field("id") +
                      "): " + field("part") + " — " + field("reason"));
    }, &log());
}

void Bridge::onRenderStopped(const QString& why) {
    guard::run("Bridge onRenderStopped error: ", [&] {
        // Logged before the host is told, so the cause is on record even if the host's handler
        // throws. Log and host get at most 500 characters, the console all of them.
        log().error("Harita çizimi durdu: " + why.left(500).toStdString());
        console(QStringLiteral("[JS ERROR] [Scene] render stopped: ") + why);
        if (main) main->page_render_stopped(why.left(500));
    }, &log());
}

void Bridge::onRecordsNotDrawn(const QString& message) {
    guard::run("Bridge onRecordsNotDrawn error: ", [&] {
        const Json m = json_text::loads(message.toStdString());
        // A payload that parses but is not an object is dropped without a word; text that cannot
        // be parsed ends in the guard.
        if (main && m.is_object()) main->records_not_drawn(m);
    }, &log());
}

void Bridge::onRecordLeftOut(const QString& message) {
    guard::run("Bridge onRecordLeftOut error: ", [&] {
        const Json m = json_text::loads(message.toStdString());
        if (!m.is_object()) return;
        auto field = [&m](const char* k) { return values::text_of(values::member(m, k)).substr(0, 200); };
        log().warning("Harita bir kaydı dışarıda bıraktı: " + field("kind") + " \"" + field("name") + "\" (" +
                      field("id") + "): " + field("reason"));
        // The host gets the whole record, not the shortened texts used for the log line.
        if (main) main->record_left_out(m);
    }, &log());
}

void Bridge::onSceneReady() {
    guard::run("Bridge onSceneReady error: ", [&] {
        // Directly connected listeners run here, while is_cesium_ready is still false, so an
        // update_server_status call made from one of them sends nothing. With a server set up, the
        // current state is sent further down instead.
        emit sceneReady();
        is_cesium_ready = true;
        PageApi page = page_of(main);
        bool server = false;
        std::string url;
        // A setting that cannot be read counts as no server, and the weather and satellite layers
        // below are still added.
        try {
            server = config::get_bool("VOV_SERVER_ENABLED", false);
            url = config::get_string("VOV_SERVER_URL", "");
        } catch (...) {
            server = false;
        }
        if (server && !url.empty()) {
            // The address goes to the page first, because the connection state, the terrain retry
            // and the tile polling that follow all concern that server.
            page.set_server_url(url);
            // A host that does not know its connection state counts as not connected.
            page.set_server_connected(main->uplink_connected().value_or(false));
            page.retry_terrain_with_server();
            page.poll_tile_server();
        }
        page.add_weather_layers();
        page.init_satellite_layers();
        // Both delayed steps carry their own guard, since the one around this slot is long
        // finished after one or two seconds. They are bound to this, so they do not fire once the
        // bridge is destroyed.
        QTimer::singleShot(1000, this, [this] {
            guard::run("Bridge forceRender error: ",
                       [&] { page_of(main).force_render_full(); },
                       &log());
        });
        QTimer::singleShot(2000, this, [this] {
            guard::run("Bridge _acilista_yerleri_ciz error: ", [&] { _acilista_yerleri_ciz(); }, &log());
        });
    }, &log());
}

void Bridge::_acilista_yerleri_ciz() {
    // The places go to the page first and the render request second, so that the requested frame
    // comes after them.
    main->visualize_places();
    page_of(main).force_render();
}

void Bridge::update_server_status(bool connected) {
    // A change that arrives before the scene is ready is dropped, not queued; onSceneReady asks
    // the host for the state of that moment.
    if (!is_cesium_ready) return;
    page_of(main).uplink_monitor_changed(connected);
}

// -- opening files -----------------------------------------------------------

void Bridge::onOpenFile(const QString& rel_path) {
    try {
        const fs::path data = fs::path(config::get_app_dir()) / "_data";
        const fs::path data_res = fs::weakly_canonical(data);
        // Both paths are made canonical before they are compared, so ".." and symbolic links are
        // already resolved. An absolute rel_path replaces the data folder when joined, and then
        // fails the comparison below. The weak form accepts a missing file, which gets its own
        // message further down.
        const fs::path target = fs::weakly_canonical(data / fs::path(rel_path.toStdString()));
        const std::string d = data_res.string();
        const std::string t = target.string();
        const std::string sep(1, fs::path::preferred_separator);
        // The separator is part of the comparison: with d as "/app/_data", ten characters, eleven
        // are compared, so "/app/_data/x.pdf" passes and "/app/_data2/x.pdf" does not. The folder
        // itself passes here and is turned away next, as it is no regular file.
        const bool inside = t == d || (t.size() > d.size() && t.compare(0, d.size() + 1, d + sep) == 0);
        if (!inside) {
            console(QStringLiteral("[BRIDGE] Güvenlik: _data dışı dosya engellendi: ") + QString::fromStdString(t));
            return;
        }
        std::error_code ec;
        // The error_code form makes a failed lookup read as "not found" where the other form would
        // throw.
        if (!fs::is_regular_file(target, ec)) {
            console(QStringLiteral("[BRIDGE] Dosya bulunamadı: ") + QString::fromStdString(t));
            return;
        }
        _open_by_type(QString::fromStdString(t));
    } catch (...) {
        console(QStringLiteral("[BRIDGE] Dosya açma hatası: ") + QString::fromStdString(guard::current_what()));
    }
}

void Bridge::onOpenPinFile(const QString& server_id, const QString& name, const QString& /*ftype*/) {
    try {
        // The id becomes part of a file name in the cache, so its form is checked before any path
        // is built: "a1b2c3d4" passes, "../a1b2c3d4" does not.
        static const QRegularExpression id_re(QStringLiteral("^[A-Fa-f0-9]{8,64}$"));
        if (!id_re.match(server_id).hasMatch()) {
            console(QStringLiteral("[BRIDGE] Geçersiz server_id: ") + server_id);
            return;
        }
        std::optional<BridgeHost::PinSession> session = main->pin_session();
        // Asked before the cache is looked at, so even a file already downloaded needs a session
        // to be opened. A project id of 0 counts as no session.
        if (!session || session->project_id == 0 || !session->download) {
            emit pinFileError(QStringLiteral("Sunucu oturumu yok. Dosyayı açmak için sunucuya bağlı olmalısınız."));
            return;
        }
        const fs::path cache = (fs::path(config::cache_dir()) / "pin_files").lexically_normal();
        // The id in front keeps attachments with equal names apart, for example
        // "a1b2c3d4__rapor.pdf", and the same attachment finds its cached copy again under the
        // same name.
        const fs::path path =
            (cache / (server_id.toStdString() + "__" + temiz_dosya_adi(name.toStdString()))).lexically_normal();
        const std::string c = cache.string();
        if (path.string().compare(0, c.size(), c) != 0) return;
        std::error_code ec;
        // An empty file does not count as cached and is fetched again. The test of ec must stay
        // last: file_size reports failure through it and then returns the largest possible value,
        // which would pass as greater than 0.
        if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec) {
            emit pinFileReady(QString::fromStdString(path.string()));
            return;
        }
        // The worker gets only copies and this guarded pointer. It never touches main or the
        // bridge, either of which may go away while the download runs.
        QPointer<Bridge> self(this);
        const long long project = session->project_id;
        auto download = session->download;
        const std::string sid = server_id.toStdString();
        const std::string dest = path.string();
        (void)QtConcurrent::run([self, project, download, sid, dest] {
            bool ok = false;
            std::string msg;
            // The future is thrown away, so nobody would see an exception from the worker; it is
            // turned into the message of a failed download here.
            try {
                auto r = download(project, sid, dest);
                ok = r.first;
                msg = r.second;
            } catch (...) {
                ok = false;
                msg = guard::current_what();
            }
            // Deliver on the window thread, only while the bridge still exists.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, ok, msg, dest] {
                    // The queued call is addressed to the application object because the worker
                    // cannot know whether the bridge is still there. The pointer is tested only
                    // here, on the thread the signals belong to.
                    if (!self) return;
                    if (ok)
                        emit self->pinFileReady(QString::fromStdString(dest));
                    else
                        emit self->pinFileError(QStringLiteral("Dosya sunucudan indirilemedi: ") +
                                                QString::fromStdString(msg));
                },
                Qt::QueuedConnection);
        });
    } catch (...) {
        console(QStringLiteral("[BRIDGE] Pin dosyası açma hatası: ") + QString::fromStdString(guard::current_what()));
    }
}

void Bridge::_open_by_type(const QString& full_path) {
    try {
        // Two answers decide three cases: a type the viewer knows goes to the viewer even when it
        // is not on the allow-list, an allowed type the viewer does not know goes to the desktop,
        // and the rest is refused.
        auto [ok, ext] = config::attachment_ext_ok(full_path);
        // The built-in viewer shows its types itself (an SVG too, which never goes
        // to the desktop); its own button asks the allow-list again.
        const bool viewer = attachment_uses_viewer(full_path);
        if (!ok && !viewer) {
            log().warning("Ek açılmadı — uzantı beyaz listede değil: " + (ext.empty() ? std::string("(uzantısız)") : ext) +
                          " (" + full_path.toStdString() + ")");
            // The refusal goes out as pinFileError and so ends in _show_file_error. It gives the
            // full path, because the file stays on disk and the user may still open it by hand.
            emit pinFileError(QStringLiteral("Bu dosya türü güvenlik gereği açılmıyor: ") +
                              (ext.empty() ? QStringLiteral("uzantısız") : QString::fromStdString(ext)) +
                              QStringLiteral("\n\nDosya diske kaydedildi:\n") + full_path +
                              QStringLiteral("\n\nGerekiyorsa dosyayı kendiniz açın."));
            return;
        }
        if (viewer) {
            // Opened on the next turn of the event loop, so the call that led here, which may be
            // the page's own, returns first. The surrounding catch no longer applies by then;
            // _open_file_viewer has its own.
            QTimer::singleShot(0, this, [this, full_path] { _open_file_viewer(full_path); });
            return;
        }
        // A refusal by the desktop is turned into an exception so that it is reported in the same
        // place as the other failures.
        if (!doc_viewer::desktop_opener().open(full_path)) throw std::runtime_error("no application opens this file");
    } catch (...) {
        console(QStringLiteral("[BRIDGE] Dosya açma (tip) hatası: ") + QString::fromStdString(guard::current_what()));
    }
}

void Bridge::_show_file_error(const QString& msg) {
    try {
        // If the box itself fails, the text still reaches the user's console.
        message_box(BoxKind::Warning, QStringLiteral("Dosya"), msg);
    } catch (...) {
        console(QStringLiteral("[BRIDGE] ") + msg);
    }
}

void Bridge::_open_file_viewer(const QString& full_path) {
    try {
        // A window may open viewers itself; otherwise the bridge does, above the window.
        if (main->open_file_viewer(full_path)) return;
        auto* dlg = new doc_viewer::FileViewerDialog(main->host_window(), full_path);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        _file_viewer = dlg;
        // Application-modal with show() blocks the other windows without a nested event loop, so
        // this method returns at once and the dialog deletes itself when closed. The modality has
        // to be set before show(), as it does not take effect on a window already visible.
        dlg->setWindowModality(Qt::ApplicationModal);
        dlg->show();
    } catch (...) {
        console(QStringLiteral("[BRIDGE] Dosya görüntüleme hatası: ") + QString::fromStdString(guard::current_what()));
    }
}

// -- map interaction -----------------------------------------------------------

void Bridge::rightClickReceived(const QString& message) {
    Json d;
    // Parsed outside the guard on purpose of effect: unreadable text is dropped silently here,
    // while a readable right click with missing or wrong coordinates throws inside the guard.
    try {
        d = parse(message);
    } catch (...) {
        return;
    }
    guard::run("Bridge rightClickReceived error: ", [&] {
        if (!d.is_object() || field(d, "command") != "right_click") return;
        if (!d.contains("lat") || !d.contains("lon") || !d.contains("alt"))
            throw std::invalid_argument("right click without lat, lon or alt");
        Json p = Json::object();
        p["lat"] = number_or_throw(d["lat"], "lat");
        p["lon"] = number_or_throw(d["lon"], "lon");
        p["alt"] = number_or_throw(d["alt"], "alt");
        // Stored before the menu opens, so the clicked point is in place while the menu is up. All
        // three values were converted first, so a bad one leaves the previous point unchanged.
        main->set_last_clicked_point(p);
        main->show_context_menu(QCursor::pos());
    }, &log());
}

void Bridge::featureRightClicked(const QString& message) {
    guard::run("Bridge featureRightClicked error: ", [&] {
        const Json d = parse(message);
        if (!d.is_object() || field(d, "command") != "feature_right_click") return;
        const Json idv = field(d, "id");
        if (!not_empty(idv)) return;
        QString id = qtext(idv);
        // A pin stands for its object: "place_7_pin" opens the menu of "place_7". An id that is
        // nothing but "_pin" becomes empty and opens none.
        if (id.endsWith(QStringLiteral("_pin"))) id.chop(4);
        if (!id.isEmpty()) main->show_feature_context_menu(id);
    }, &log());
}

void Bridge::on_draw_discarded(const QString& /*message*/) {
    guard::run("Draw discarded error: ", [&] {
        // False means there was no drawn shape to drop; then neither the redraw nor the message is
        // needed. The redraw must follow the clearing, or the shape would be drawn again.
        if (!main->clear_last_drawn_shape()) return;
        main->visualize_custom_shapes();
        main->show_status(QStringLiteral("Çizim işlemi iptal edildi ve silindi."), 3000);
    }, &log());
}

void Bridge::onTerrainHeightsResult(const QString& heights_json) {
    // Only the length is printed, as the answer can be long; the text itself is passed on unparsed
    // to whoever listens to the signal.
    console(QStringLiteral("[BRIDGE] Arazi yanıtı: %1 karakter").arg(heights_json.size()));
    emit terrainHeightsResult(heights_json);
}

void Bridge::editWaypoint(const QString& message) {
    try {
        const Json d = parse(message);
        if (!d.is_object() || field(d, "command") != "edit_waypoint") return;
        // A missing index becomes -1 and is refused below, while a missing route_index goes to the
        // host as -1. An explicit null, or a text that is no number, gives no value and is refused
        // for both.
        auto idx = whole(field(d, "index", -1));
        auto route = whole(field(d, "route_index", -1));
        if (!idx || !route || *idx < 0) return;
        main->edit_flight_point_by_index(int(*idx), int(*route));
        raise_dock(main, "dck_flt");
    } catch (...) {
    }
}

void Bridge::editBallistics(const QString& message) {
    try {
        const Json d = parse(message);
        if (!d.is_object() || field(d, "command") != "edit_ballistics") return;
        auto idx = whole(field(d, "index", -1));
        if (!idx || *idx < 0) return;
        main->edit_launch_point_by_index(int(*idx));
    } catch (...) {
    }
}

void Bridge::editRoute(const QString& message) {
    try {
        const Json d = parse(message);
        if (!d.is_object() || field(d, "command") != "edit_route") return;
        const Json rid = field(d, "route_id");
        if (!not_empty(rid)) return;
        const Json* routes = main->flight_routes_list();
        if (!routes || !routes->is_array()) return;
        // Ids are compared as texts, so the page and the stored route need not use the same JSON
        // type. The first match wins, and its position in the list is what the host edits.
        const std::string want = values::text_of(rid);
        for (std::size_t i = 0; i < routes->size(); ++i) {
            if (values::text_of(field((*routes)[i], "id")) == want) {
                main->edit_route_by_index(int(i));
                raise_dock(main, "dck_flt");
                return;
            }
        }
    } catch (...) {
    }
}

void Bridge::editRadar(const QString& message) {
    try {
        const Json d = parse(message);
        if (!d.is_object() || field(d, "command") != "edit_radar") return;
        auto idx = whole(field(d, "index", -1));
        if (!idx || *idx < 0) return;
        main->edit_radar_by_index(int(*idx));
        raise_dock(main, "dck_rad");
    } catch (...) {
    }
}

void Bridge::editDefense(const QString& message) {
    try {
        const Json d = parse(message);
        if (!d.is_object() || field(d, "command") != "edit_defense") return;
        auto idx = whole(field(d, "index", -1));
        // An index past int would wrap onto another system.
        if (!idx || *idx < 0 || *idx > std::numeric_limits<int>::max()) return;
        // False from the host leaves docks and tabs as they are, so a click that opens no editor
        // does not move the user's windows.
        if (!main->edit_defense_by_index(int(*idx))) return;
        raise_dock(main, "dck_rad");
        try {
            // Tabs count from 0, so this selects the second one. A host without the tab widget
            // answers null and keeps its current tab.
            if (QTabWidget* t = main->tab_member("tab_radar")) t->setCurrentIndex(1);
        } catch (...) {
        }
    } catch (...) {
    }
}

void Bridge::routeClickedReceived(const QString& message) {
    try {
        const Json d = parse(message);
        // No command is checked here. A payload that is not an object gives null through field()
        // and is ignored like a missing id.
        const Json rid = field(d, "route_id");
        if (not_empty(rid)) main->on_map_route_clicked(qtext(rid));
    } catch (...) {
    }
}

void Bridge::showRCSProfile(const QString& message) {
    try {
        const Json d = parse(message);
        const Json name = field(d, "rcs_name");
        // Three ways out: a name opens the diagram, a payload without one gives a warning box with
        // the raw message, and text that cannot be parsed goes to the catch below and its critical
        // box.
        if (not_empty(name)) {
            main->show_rcs_diagram(qtext(name));
            return;
        }
        console(QStringLiteral("DEBUG: No rcs_name in ") + QString::fromStdString(json_text::dumps(d)));
        message_box(BoxKind::Warning, QStringLiteral("Hata"), QStringLiteral("RCS verisi okunamadı: ") + message);
    } catch (...) {
        const QString what = QString::fromStdString(guard::current_what());
        console(QStringLiteral("RCS Show Error: ") + what);
        // The box may throw as well, and nothing may leave a slot that the page called.
        try {
            message_box(BoxKind::Critical, QStringLiteral("Hata"), QStringLiteral("RCS Gösterim Hatası:\n") + what);
        } catch (...) {
        }
    }
}

void Bridge::onPlaceClicked(const QString& message) {
    try {
        const Json d = parse(message);
        const Json pid = field(d, "placeId");
        if (not_empty(pid)) main->on_map_place_clicked(qtext(pid));
    } catch (...) {
    }
}

void Bridge::addPinToObject(const QString& message) {
    guard::run("Bridge addPinToObject error: ", [&] {
        console(QStringLiteral("[BRIDGE] addPinToObject: ") + message);
        const Json d = parse(message);
        const Json lat = field(d, "lat");
        const Json lon = field(d, "lon");
        // Tested for null, not with not_empty, because 0 is a real coordinate: a point on the
        // equator or the zero meridian must be accepted. A missing height becomes 0.0 and a
        // missing name an empty text.
        if (lat.is_null() || lon.is_null()) {
            console(QStringLiteral("[BRIDGE] addPinToObject: konum eksik (lat/lon)"));
            return;
        }
        main->add_place_at_coordinates(lat, lon, field(d, "alt", 0.0), field(d, "name", ""));
    }, &log());
}

void Bridge::onCoverageLayerToggled(const QString& message) {
    try {
        const Json d = parse(message);
        const Json alt = field(d, "alt", "");
        if (!not_empty(alt)) return;
        // Points at the host's own map, which is changed in place below; null means the host keeps
        // none, and the toggle is then ignored.
        Json* vis = main->coverage_layer_visibility_map();
        if (!vis) return;
        // Writing by a text key throws on a list, a number or a text, so anything but an object is
        // replaced by an empty one first, which discards what it held.
        if (!vis->is_object()) *vis = Json::object();
        (*vis)[values::text_of(alt)] = field(d, "visible", true);
    } catch (...) {
    }
}

// -- measurement, drawing, live analysis, satellites ---------------------------

void Bridge::onMeasurePoint(const QString& message) {
    guard::run("Bridge onMeasurePoint error: ", [&] {
        Json d = parse(message);
        // Only a line-of-sight request is taken apart; every other payload goes to the host whole.
        // The values are copied into the deferred call, since d ends with this slot.
        if (field(d, "command") == "measure_los") {
            Json points = field(d, "points", Json::array());
            Json olcum_id = field(d, "olcum_id");
            later(this, "onMeasurePoint", [this, points, olcum_id] { main->olcum_los_iste(points, olcum_id); });
        } else {
            later(this, "onMeasurePoint", [this, d] { main->_on_measure_calculate(d); });
        }
    }, &log());
}

void Bridge::onDrawStarted() {
    guard::run("Bridge onDrawStarted error: ", [&] { main->on_draw_started(); }, &log());
}

void Bridge::onDrawCanceled() {
    guard::run("Bridge onDrawCanceled error: ", [&] { main->on_draw_canceled(); }, &log());
}

void Bridge::onDrawFinished(const QString& message) {
    // Passed on as the page sent it, without a parse here, and run at once inside the page's call.
    guard::run("Bridge onDrawFinished error: ", [&] { main->on_draw_finished(message); }, &log());
}

void Bridge::onFR24FlightSelected(const QString& message) {
    guard::run("Bridge onFR24FlightSelected error: ", [&] { (void)parse(message); }, &log());
}

// The argument is a plain text, not JSON, so there is nothing to parse. It is copied into the
// deferred call because the reference is valid only during the slot.
void Bridge::toggleFR24LiveAnalysis(const QString& flight_id) {
    guard::run("Bridge toggleFR24LiveAnalysis error: ", [&] {
        later(this, "toggleFR24LiveAnalysis", [this, flight_id] { main->toggle_fr24_live_analysis(flight_id); });
    }, &log());
}

void Bridge::toggleAsterixLiveAnalysis(const QString& target_id, const QString& rcs_name) {
    guard::run("Bridge toggleAsterixLiveAnalysis error: ", [&] {
        later(this, "toggleAsterixLiveAnalysis",
              [this, target_id, rcs_name] { main->toggle_asterix_live_analysis(target_id, rcs_name); });
    }, &log());
}

void Bridge::requestSatelliteOrbit(const QString& norad_id) {
    guard::run("Bridge requestSatelliteOrbit error: ", [&] {
        later(this, "requestSatelliteOrbit", [this, norad_id] { main->_request_satellite_orbit(norad_id); });
    }, &log());
}

// -- analysis, identity, zone alerts, imagery, emergencies -------------------

void Bridge::onAnalizSil(const QString& message) {
    guard::run("Bridge onAnalizSil error: ", [&] {
        // Text that cannot be parsed fails here, before anything is queued; a failure of the host
        // comes later and is caught by the guard inside later().
        Json d = parse(message);
        later(this, "onAnalizSil", [this, d] { main->varlik_analizini_sil(d); });
    }, &log());
}

void Bridge::onShapeOrObstacleEdit(const QString& message) {
    guard::run("Bridge onShapeOrObstacleEdit error: ", [&] {
        const Json d = parse(message);
        if (!d.is_object()) throw std::invalid_argument("payload is not a map");
        // A missing, null or empty id ends the slot quietly, whereas an id of another type, such
        // as the number 12, throws and is reported.
        const Json idv = field(d, "id", "");
        if (idv.is_null()) return;
        if (!idv.is_string()) throw std::invalid_argument("id is not text");
        QString id = QString::fromStdString(idv.get<std::string>());
        if (id.isEmpty()) return;
        // A click on a corner means the whole shape: "shape_12_vertex_3" becomes "shape_12". The
        // corner part is cut before the pin ending, so "shape_12_pin_vertex_3" also comes down to
        // "shape_12".
        const int v = id.indexOf(QStringLiteral("_vertex_"));
        if (v >= 0) id = id.left(v);
        if (id.endsWith(QStringLiteral("_pin"))) id.chop(4);
        console(QStringLiteral("[BRIDGE] Bilgi kutusunda düzenle tıklandı: ") + id);

        // Looks the id up both without and with its prefix, as a record may carry either form:
        // "shape_12" finds a record with the id "12" or "shape_12". The host gets the record and
        // its position. False, for no list or no match, lets the slot go on to its closing
        // message.
        auto edit_in = [&](const Json* list, const QString& prefix, const QString& kind) {
            QString bare = id;
            bare.remove(prefix);
            if (!list || !list->is_array()) return false;
            for (std::size_t i = 0; i < list->size(); ++i) {
                const QString rid = qtext(field((*list)[i], "id"));
                if (rid == bare || rid == id) {
                    main->_edit_feature_obj((*list)[i], kind, int(i));
                    return true;
                }
            }
            return false;
        };
        // The prefix alone chooses where to look. An id with none of the three prefixes, or one
        // that is not found, falls through to the console line at the end.
        if (id.startsWith(QStringLiteral("shape_"))) {
            if (edit_in(main->custom_shapes_list(), QStringLiteral("shape_"), QStringLiteral("custom_shape"))) return;
        } else if (id.startsWith(QStringLiteral("obstacle_"))) {
            if (edit_in(main->obstacles_list(), QStringLiteral("obstacle_"), QStringLiteral("obstacle"))) return;
        } else if (id.startsWith(QStringLiteral("place_"))) {
            // Places are searched by the host itself, which gets the id without its prefix only.
            QString bare = id;
            bare.remove(QStringLiteral("place_"));
            if (main->edit_place_by_id(bare)) return;
        }
        console(QStringLiteral("Uyarı: Düzenlenecek nesne bulunamadı: ") + id);
    }, &log());
}

void Bridge::onTeshisAta(const QString& message) {
    guard::run("Bridge onTeshisAta error: ", [&] {
        Json d = parse(message);
        if (!d.is_object()) return;
        later(this, "onTeshisAta", [this, d] { main->teshis_ata(d); });
    }, &log());
}

void Bridge::onBolgeUyarilari(const QString& message) {
    guard::run("Bridge onBolgeUyarilari error: ", [&] {
        Json d = parse(message);
        // The payload must be a list here, unlike in the neighbouring slots; an empty list passes
        // and is handed on.
        if (!d.is_array()) return;
        later(this, "onBolgeUyarilari", [this, d] { main->bolge_uyarilarini_kaydet(d); });
    }, &log());
}

void Bridge::onImageryOrder(const QString& message) {
    guard::run("Bridge onImageryOrder error: ", [&] {
        Json d = parse(message);
        if (!d.is_object()) return;
        later(this, "onImageryOrder", [this, d] { main->imagery_order_penceresini_ac(d); });
    }, &log());
}

void Bridge::onBolgeIhlali(const QString& message) {
    guard::run("Bridge onBolgeIhlali error: ", [&] {
        Json d = parse(message);
        if (!d.is_object()) return;
        later(this, "onBolgeIhlali", [this, d] { main->ikaz_ekle(QStringLiteral("bolge"), d); });
    }, &log());
}

void Bridge::onAcilKod(const QString& message) {
    guard::run("Bridge onAcilKod error: ", [&] {
        Json d = parse(message);
        if (!d.is_object()) return;
        // The texts come from received tracks, so each is cut to a fixed length before it goes
        // into the log and the status bar.
        const QString kod = qtext(field(d, "kod", "")).left(4);
        QString ad = QStringLiteral("?");
        // The first filled field names the aircraft: an empty callsign with the id "4b1234" gives
        // "4b1234", and with neither the name stays "?".
        for (const char* k : {"callsign", "id"}) {
            const Json v = field(d, k);
            if (not_empty(v)) {
                ad = qtext(v);
                break;
            }
        }
        ad = ad.left(40);
        const QString iz = qtext(field(d, "id", "")).left(40);
        // A missing or empty coordinate is reported as 0. One that is present but not a number
        // throws, and then nothing below runs.
        auto coord = [&](const char* k) {
            const Json v = field(d, k);
            if (!not_empty(v)) return 0.0;
            return number_or_throw(v, k);
        };
        const double lat = coord("lat");
        const double lon = coord("lon");
        // Four decimals, for example "39.9250, 32.8369"; snprintf cuts at the buffer's size, so an
        // absurdly large number cannot overrun it.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.4f, %.4f", lat, lon);
        log().warning("ACİL DURUM SQUAWK " + kod.toStdString() + ": " + ad.toStdString() + " (iz " + iz.toStdString() +
                      ", " + buf + ", " + values::text_of(field(d, "alt_m")) + " m)");
        const QString status = QStringLiteral("\u26A0 ACİL DURUM SQUAWK ") + kod + QStringLiteral(": ") + ad;
        // Status text and alert entry are queued separately, so a failure in one does not stop the
        // other. The log line above is already written by then.
        later(this, "onAcilKod", [this, status] { main->show_status(status, 15000); });
        later(this, "onAcilKod", [this, d] { main->ikaz_ekle(QStringLiteral("acil"), d); });
    }, &log());
}

void Bridge::onApp6KipAc() {
    guard::run("Bridge onApp6KipAc error: ", [&] {
        later(this, "onApp6KipAc", [this] { main->toggle_app6_symbology(true); });
    }, &log());
}

void Bridge::requestAppClose() {
    log().info("JavaScript'ten uygulama kapatma isteği alındı.");
    // Through the window's own close path: confirmation, view state, orderly shutdown.
    later(this, "requestAppClose", [this] {
        // Without a window the request does nothing, and close() may still be declined by the
        // window.
        if (QMainWindow* w = main->host_window()) w->close();
    });
}

// -- assistant context and camera -------------------------------------------

namespace {
// Called after the selection was changed, and run a turn later, so the host reads the new state.
// It is dropped if the bridge, passed as ctx, is destroyed first.
void notify_context(QObject* ctx, BridgeHost* host) {
    later(ctx, "_on_agent_context_changed", [host] { host->_on_agent_context_changed(); });
}
}  // namespace

void Bridge::onAgentSelection(const QString& message) {
    guard::run("Bridge onAgentSelection error: ", [&] {
        const Json d = parse(message);
        if (!d.is_object()) return;
        main->selection_set_entity(d);
        notify_context(this, main);
    }, &log());
}

void Bridge::onAgentSelectionCleared() {
    guard::run("Bridge onAgentSelectionCleared error: ", [&] {
        // A null value stands for "nothing selected".
        main->selection_set_entity(Json());
        notify_context(this, main);
    }, &log());
}

void Bridge::onAgentInfoCard(const QString& message) {
    guard::run("Bridge onAgentInfoCard error: ", [&] {
        // With the setting off the slot ends before anything is touched: no parse, no stored card,
        // no notice.
        if (!config::get_bool("AI_INFO_CARD_ENABLED", true)) return;
        const Json d = parse(message);
        if (!d.is_object()) return;
        const QString html = qtext(field(d, "html", ""));
        const std::string title = values::text_of(field(d, "title", ""));
        const Json card = main->parse_info_card(html, QString::fromStdString(title), qtext(field(d, "entity_id", "")));
        main->selection_set_info_card(card);
        const Json fields = field(card, "fields");
        const Json text = field(card, "text");
        // An open card is drawn again with each update of its track: said once, when
        // it opens or turns to another object.
        const QString shown = qtext(field(d, "entity_id", ""));
        // Only the log line depends on this; the card is stored and the notice sent each time. For
        // the ids A, A, B, A the lines come at the first, third and fourth card. A card without an
        // id can never count as a repeat, so it is logged every time.
        const bool again = !shown.isEmpty() && _logged_card == shown;
        _logged_card = shown;
        if (!again) {
            // Tells apart a card with named fields, one with plain text only and one that gave
            // neither. For the last the length of the html is logged, counted in whole characters,
            // so a sign outside the basic plane counts once and not as two.
            if (fields.is_object() && !fields.empty())
                log().info("YZ bilgi kutusu alındı: " + quoted(title) + " (" + std::to_string(fields.size()) + " alan)");
            else if (not_empty(text))
                log().info("YZ bilgi kutusu alındı: " + quoted(title) + " (düz metin)");
            else
                log().info("YZ bilgi kutusu alındı ama BOŞ ayrıştı: " + quoted(title) + " (html " +
                           std::to_string(html.toUcs4().size()) + " karakter)");
        }
        notify_context(this, main);
    }, &log());
}

void Bridge::onAgentInfoCardCleared() {
    guard::run("Bridge onAgentInfoCardCleared error: ", [&] {
        // Forgotten on closing, so opening the same object's card again is logged as a new
        // opening.
        _logged_card.reset();
        main->selection_set_info_card(Json());
        notify_context(this, main);
    }, &log());
}

void Bridge::onAgentCameraChanged(const QString& message) {
    guard::run("Bridge onAgentCameraChanged error: ", [&] {
        const Json d = parse(message);
        // No notice follows, unlike after a selection or a card: a camera move only updates the
        // stored value.
        if (d.is_object()) main->selection_set_camera(d);
    }, &log());
}

void Bridge::onCameraState(const QString& message) {
    guard::run("Bridge onCameraState error: ", [&] {
        const Json d = parse(message);
        // Kept by the host itself, apart from the camera stored with the selection above; neither
        // slot updates the other's value.
        if (d.is_object()) main->set_last_camera_state(d);
    }, &log());
}

}  // namespace bridge
