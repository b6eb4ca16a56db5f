#include "support/store_peer.h"

#include "config.h"
#include "peer/routes.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"
#include "managers/replica_control.h"
#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "views/overlay_panel.h"
#include "support/window_test.h"
#include "utils/json_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace store_peer {

peer::PeerOptions StorePeer::options() {
    // Plain HTTP on loopback: no certificate to make for every test.
    peer::PeerOptions o = peer_fixture::PeerFixture::fast_options();
    o.https = false;
    return o;
}

StorePeer::StorePeer() {
    peer::store::reset();
    if (!fixture_.ok()) return;
    auto& c = fixture_.server().context();
    peer::store::UserSeed a{"admin", "admin-parola", "admin", "Yönetici", Json::array({"all"}), Json::object()};
    users.admin = peer::store::add_user(c, a);
    peer::store::UserSeed e{"ayse", "ayse-parola", "editor", "Ayşe Yılmaz", Json::array({"manage_pins", "view_layers", "manage_assets", "manage_drawings", "run_analysis"}),
                            Json{{"theme", "light"}, {"display_name", "Ayşe Y."}}};
    users.ayse = peer::store::add_user(c, e);
    peer::store::UserSeed v{"veli", "veli-parola", "viewer", "", Json::array(), Json::object()};
    users.veli = peer::store::add_user(c, v);
}

std::string StorePeer::url() const { return const_cast<peer_fixture::PeerFixture&>(fixture_).server().url(false); }

std::string StorePeer::dead_url() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return "http://127.0.0.1:" + std::to_string(port);
}

std::string start_web_feeds(MainWindow& w, const StorePeer& peer) {
    w.store_link = std::make_shared<store_link::StoreLink>(peer.url(), 5);
    const auto [ok, why] = w.store_link->login("admin", "admin-parola");
    if (!ok) return "no sign-in: " + json_text::compact(why);
    w.uplink_monitor = new uplink_monitor::UplinkMonitorManager(peer.url(), 30, 1, &w);
    w.uplink_monitor->_set_connected(true);
    w.toggle_fr24_tracking();
    auto* dock = qobject_cast<MapLayersDock*>(w.dck_layers);
    if (!dock) return "no layer panel";
    if (!test_support::wait_until([&] { return dock->_katmanlar_etkin; }, 30000)) return "the layer panel stayed off";
    for (const auto& [k, item] : dock->layer_items.entries())
        if (k.startsWith("ais:") && item) item->setCheckState(0, Qt::Checked);
    if (!w.fr24_tracking_active || !w.ais_tracking_active) return "a feed did not start";
    return {};
}

void set_client_settings() {
    config::set("HTTP_USER_AGENT", "TarviskTest/1.0");
    config::set("DB_HEALTH_TIMEOUT", 2);
    config::set("REPLICA_CLIENT_TIMEOUT", 2);
    config::set("LOGIN_TIMEOUT_SEC", 3);
    test_support::fresh_sync_queue_file();
}

Session::Session(const StorePeer& peer, const std::string& user, const Json& project_id, const std::string& project_name) {
    w.store_link = std::make_shared<store_link::StoreLink>(peer.url(), 5);
    const auto [ok, why] = w.store_link->login(user, user + "-parola");
    if (!ok) qWarning("login: %s", json_text::compact(why).c_str());
    pid = project_id.is_null() ? w.store_link->create_project(project_name).second.value("id", Json()) : project_id;
    w._db_authenticated = true;
    // Its own queue file: another session's waiting changes are not this one's.
    test_support::fresh_sync_queue_file();
    w._init_replica_control();
    if (w.replica_control) w.replica_control->start_sync(pid, nullptr, user);
}

Bound::Bound(const std::string& url, const std::string& user) {
    w.store_link = std::make_shared<store_link::StoreLink>(url, 5);
    if (!w.store_link->login(user, user + "-parola").first) qWarning("login failed: %s", user.c_str());
    w._db_authenticated = true;
    w._update_db_status(true, QString::fromStdString("DB: " + user));  // as the login adoption does
    test_support::fresh_sync_queue_file();
    w._init_replica_control();
    w.replica_control->_page_sink = [](const QString&) {};
    w._analiz_kutusu = [](StudyControlMixin::AnalizKutusu, const QString&, const QString&) { return true; };
    w._analiz_kuyrugu = [](const QString&, const Json&) {};
    w._prompts.box = [](const QString&, const QString&, const QString&) {};
    w._yeniden_analiz_sorusu = [](const QString&, const QString&, const QStringList&) { return QString(); };
}

void Bound::bind(const Json& pid) {
    w.current_server_project_id = pid;
    w._start_project_sync(pid, nullptr, "test");
}

void Bound::add(const char* type, Json& list, Json r) {
    w._attach_meta(r, type);
    list.push_back(r);
    w._sync_push_entity(type, list.back());
}

bool Bound::sent() {
    return QTest::qWaitFor([&] { return rc().pending_count() == 0 && rc().active_worker_count() == 0; }, 10000);
}

bool Bound::save_to_server(int timeout_ms) {
    w.progress->setFormat("");
    w.save_project_to_server();
    return QTest::qWaitFor([&] {
        const QString f = w.progress->format();
        return f == "Sunucuya kaydedildi" || f == "Sunucu kaydetme hatası";
    }, timeout_ms) && w.progress->format() == "Sunucuya kaydedildi";
}

bool Bound::load_from_server(const Json& pid, int timeout_ms) {
    w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
    w._prompts.choose_project = [pid](const Json& list) {
        for (const Json& p : list)
            if (p.value("id", Json()) == pid) return p;
        return Json();
    };
    w.load_project_from_server();
    return QTest::qWaitFor([&] { return w.progress->format().startsWith("Loaded from server: "); }, timeout_ms);
}

bool Bound::land(const std::function<bool()>& done) {
    return QTest::qWaitFor([&] {
        if (done()) return true;
        if (!rc().is_polling()) rc().force_sync();
        return false;
    }, 10000);
}

int Session::settle() {
    QSignalSpy spy(w.replica_control.data(), &ReplicaControl::sync_status_changed);
    const auto idle = [&] { return !spy.isEmpty() && spy.last().at(0).toString() != "pushing"; };
    // A refused push stays queued: the thread going idle ends the wait too.
    // Bounded, not timed: a busy machine takes its time over a push.
    if (!QTest::qWaitFor([&] { return rc().pending_count() == 0 || idle(); }, 30000))
        qWarning("the push thread did not settle");
    else if (!idle())
        (void)QTest::qWaitFor(idle, 500);
    return rc().pending_count();
}

void seed_changes(peer::PeerContext& ctx, long long pid, int n) {
    const int records = std::max(1, n / 10);
    ctx.db.transaction([&] {
        for (int i = 0; i < n; ++i) {
            const std::string cid = "radar_" + std::to_string(i % records);
            const Json data{{"id", cid},
                            {"name", "Radar " + std::to_string(i)},
                            {"lat", 39.0 + (i % 100) * 0.01},
                            {"lon", 32.0},
                            {"menzil_km", 150 + i % 50},
                            {"_meta", Json{{"client_id", cid}}}};
            ctx.db.query("INSERT INTO store_changes (project_id, client_id, entity_type, action, data, username, "
                         "server_time, version) VALUES (?1, ?2, 'radar', ?3, ?4, 'admin', ?5, ?6)",
                         {pid, cid, i < records ? "create" : "update", json_text::compact(data),
                          "2026-01-01T00:00:00", i + 1});
            ctx.db.query("INSERT OR REPLACE INTO store_entities (project_id, client_id, entity_type, data, updated_at, "
                         "updated_by) VALUES (?1, ?2, 'radar', ?3, '2026-01-01T00:00:00', 'admin')",
                         {pid, cid, json_text::compact(data)});
        }
        ctx.db.query("UPDATE store_projects SET version = ?1 WHERE id = ?2", {n, pid});
    });
}

Json entities(StorePeer& peer, const Json& project_id) {
    Json rows = peer.ctx().db.query(
        "SELECT client_id, entity_type, data FROM store_entities WHERE project_id = ?1 ORDER BY client_id", {project_id});
    for (Json& r : rows) r["data"] = json_text::loads(r["data"].get<std::string>());
    return rows;
}

Json seed_demo_project_for_ayse(StorePeer& peer) {
    qputenv("TARVISK_PEER_DEMO", "1");
    peer::seed_demo_project(peer.ctx());
    qunsetenv("TARVISK_PEER_DEMO");
    const Json rows = peer.ctx().db.query("SELECT id, document FROM store_projects WHERE name = 'Ana Proje'");
    if (rows.size() != 1) return Json();
    peer::store::add_member(peer.ctx(), rows[0]["id"].get<long long>(), peer.users.ayse, "editor");
    return Json{{"id", rows[0]["id"]}, {"document", json_text::loads(rows[0]["document"].get<std::string>())}};
}

bool open_project_on_page(Session& s, const Json& project, QStringList& console) {
    MainWindow& w = s.w;
    w.custom_page->console_sink = [&console](const QString& l) { console << l; };
    w.bridge->console = [&console](const QString& l) { console << l; };
    if (!test_support::show_until_scene_ready(w, console)) return false;
    w.current_server_project_id = project["id"];
    w._apply_project_data(project["document"]);
    w._refresh_after_load(false);
    return true;
}

}  // namespace store_peer
