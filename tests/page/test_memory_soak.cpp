// Memory over a long run in the real window on the real globe against the
// local peer with the demo project: the live feeds (flights, vessels,
// airspaces, satellites) switched on and off twenty times and two changes of
// user, each reloading the project, keep the memory the program and its
// web-engine processes hold within 15 % of what they held once warm.
// What is bounded is the growth over the soak: the median of the last five
// rounds against the median of rounds 5-9 (the caches of tiles and textures
// fill over the first rounds, slower on a loaded machine), each the memory
// the processes hold themselves (anonymous, shared and swapped out), not the
// file pages the kernel drops and reads back as other programs need memory.
// TARVISK_SOAK_LEAK_MB=N holds N MB more each round, to see the test fail.

#include "window/desk_shell.h"
#include "window/desk_shell_startup.h"
#include "window/strip_widgets.h"

#include "config.h"
#include "peer/routes.h"
#include "peer/routes_feeds.h"
#include "peer/routes_openaip.h"
#include "peer/routes_orbit.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "views/overlay_panel.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QApplication>
#include <QTest>
#include <QTreeWidgetItem>
#include <QWebEngineView>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

using test_support::wait_until;

namespace {

// The sum (MB) of the /proc status fields `keys` over this process and every
// process below it.
double tree_mb(std::initializer_list<const char*> keys) {
    std::vector<QString> todo{QString::number(::getpid())};
    double kb = 0.0;
    for (std::size_t i = 0; i < todo.size() && i < 512; ++i) {
        const QString pid = todo[i];
        QFile status("/proc/" + pid + "/status");
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n'))
                for (const char* key : keys)
                    if (line.startsWith(key))
                        kb += line.mid(int(std::strlen(key))).trimmed().split(' ').value(0).toDouble();
        }
        const QDir tasks("/proc/" + pid + "/task");
        for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(tasks.filePath(t + "/children"));
            if (!children.open(QIODevice::ReadOnly)) continue;
            for (const QByteArray& c : children.readAll().simplified().split(' '))
                if (!c.isEmpty()) todo.push_back(QString::fromLatin1(c));
        }
    }
    return kb / 1024.0;
}

// What the processes hold themselves: resident anonymous and shared pages and
// what is swapped out. File pages (code, mapped fonts and caches) come and go
// with the machine's load and are left out.
double tree_held_mb() { return tree_mb({"RssAnon:", "RssShmem:", "VmSwap:"}); }
// Resident memory, file pages and all, for the record.
double tree_rss_mb() { return tree_mb({"VmRSS:"}); }

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double own_rss_mb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return 0.0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0.0;
}

}  // namespace

class TestMemorySoak : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    std::shared_ptr<store_link::StoreLink> link_;
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QTemporaryDir caches;
    bool ribbon_shot_ = false;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    int count(const char* source) {
        return value(QString("(function(){var d=__ZEF.viewer.dataSources.getByName('%1')[0];"
                             " return d ? d.entities.values.length : -1;})()")
                         .arg(source))
            .toInt();
    }
    // What the page holds: entities of every source, sources, primitives, JS heap (MB).
    QString page_state() {
        return value("(function(){var v=__ZEF.viewer, n=v.entities.values.length;"
                     " for (var i=0;i<v.dataSources.length;i++) n+=v.dataSources.get(i).entities.values.length;"
                     " var per=['viewer:'+v.entities.values.length]; for (var j=0;j<v.dataSources.length;j++){var d=v.dataSources.get(j); if (d.entities.values.length) per.push(d.name+':'+d.entities.values.length);}"
                     " var h=performance.memory ? (performance.memory.usedJSHeapSize/1048576).toFixed(0) : '?';"
                     " return 'entities ' + n + ', sources ' + v.dataSources.length + ', primitives ' +"
                     " v.scene.primitives.length + ', heap ' + h + ' MB ' + per.join(' ');})()")
            .toString();
    }
    MapLayersDock* dock() { return qobject_cast<MapLayersDock*>(w->dck_layers); }
    void tick_feeds(Qt::CheckState s) {
        for (const auto& [k, item] : dock()->layer_items.entries())
            if (k.startsWith("ais:") && item) item->setCheckState(0, s);
        for (const auto& [k, it] : dock()->_openaip_kaynak_ogeleri.entries()) if (it) it->setCheckState(0, s);
        for (const auto& [k, it] : dock()->_uydu_sinif_ogeleri.entries()) if (it) it->setCheckState(0, s);
    }
    // The feeds on as a user turns them on, drawn, then off and gone from the globe.
    bool feeds_round() {
        if (!w->fr24_tracking_active) w->toggle_fr24_tracking();
        tick_feeds(Qt::Checked);
        const bool drawn = wait_until(
            [&] { return count("fr24") > 0 && count("ais") > 0 && count("satellites") > 0 && count("openaip_airspaces") > 0; },
            30000);
        if (!drawn) qWarning("feeds not drawn: %s", qPrintable(page_state()));
        QTest::qWait(2500);  // a few updates of each feed
        if (!ribbon_shot_) {
            // The Analysis tab with the flight feed's switch lit, to look at.
            ribbon_shot_ = true;
            w->ribbon->setCurrentWidget(w->tab_analysis);
            QTest::qWait(300);
            const QString png = QDir(test_support::test_log_dir()).filePath("ribbon_live_on.png");
            if (w->ribbon->grab().save(png)) qInfo("screenshot: %s", qPrintable(png));
        }
        if (w->fr24_tracking_active) w->toggle_fr24_tracking();
        tick_feeds(Qt::Unchecked);
        const bool gone = wait_until([&] { return count("fr24") == 0 && count("ais") == 0 && count("satellites") == 0; }, 15000);
        if (!gone) qWarning("feeds not cleared: %s", qPrintable(page_state()));
        return drawn && gone && !w->fr24_tracking_active && !w->ais_tracking_active && !w->satellite_tracking_active;
    }
    // A change of user through the user menu's command; the project is reloaded.
    bool switch_to(const std::string& user, const std::string& password) {
        w->_giris_diyalogu = [user, password] { return account_control::account_control().login(user, password); };
        modal_script::BoxAnswers boxes;
        w->change_user_session();
        return wait_until([&] { return account_control::account_control().current_user == std::optional(user); }, 10000);
    }
    // After the page's own collection that follows a cleared layer.
    double settled_held() {
        QTest::qWait(3000);
        return tree_held_mb();
    }
    // The injected leak: memory held and touched, never given back.
    std::vector<std::unique_ptr<char[]>> leak_;
    void leak_a_round() {
        const long long mb = qEnvironmentVariableIntValue("TARVISK_SOAK_LEAK_MB");
        if (mb <= 0) return;
        const std::size_t bytes = std::size_t(mb) << 20;
        leak_.push_back(std::make_unique<char[]>(bytes));
        std::memset(leak_.back().get(), 0x5a, bytes);
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        qputenv("TARVISK_PEER_DEMO", "1");
        peer::seed_demo_project(peer_->ctx());
        qunsetenv("TARVISK_PEER_DEMO");
        peer::PeerContext& ctx = peer_->ctx();
        peer::with_feed(ctx, "fr24", [](peer::FeedService& s) { s.records = peer::demo_flights(30); });
        peer::with_feed(ctx, "ais", [](peer::FeedService& s) { s.records = peer::demo_vessels(40); });
        peer::seed_demo_openaip_layers(ctx);
        peer::write_orbit_elements(ctx, peer::generated_orbit_elements(double(QDateTime::currentSecsSinceEpoch()), 400, 60, 40, 12));
        const Json rows = ctx.db.query("SELECT id FROM store_projects WHERE name = 'Ana Proje'");
        QCOMPARE(rows.size(), std::size_t(1));
        peer::store::add_member(ctx, rows[0]["id"].get<long long>(), peer_->users.admin, "admin");
        peer::store::add_member(ctx, rows[0]["id"].get<long long>(), peer_->users.ayse, "editor");

        config::set("LOCAL_TILE_SERVER_URL", peer_->server().url(false));
        config::set("FR24_UPDATE_INTERVAL_SEC", 1);
        config::set("AIS_UPDATE_INTERVAL_SEC", 1);
        config::set("OPENAIP_CACHE_DIR", caches.filePath("openaip").toStdString());
        config::set("SATELLITE_CACHE_DIR", caches.filePath("satellites").toStdString());
        link_ = std::make_shared<store_link::StoreLink>(peer_->url(), 5);
        account_control::account_control()._set_store_link(link_);
        QVERIFY(account_control::account_control().login("admin", "admin-parola"));
        w = std::make_unique<MainWindow>();
        w->store_link = link_;
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        w->uplink_monitor = new uplink_monitor::UplinkMonitorManager(peer_->url(), 30, 1, w.get());
        w->uplink_monitor->_set_connected(true);
        QVERIFY(wait_until([&] { return dock() && dock()->_katmanlar_etkin; }, 30000));
        QVERIFY2(value("typeof window.gc === 'function'").toBool(), "the page was started without its collection");
    }
    void cleanupTestCase() {
        if (w) {
            w->_stop_fr24_tracking();
            w->_stop_ais_tracking();
            w->_stop_openaip_tracking();
            w->_stop_satellite_tracking();
            test_support::close_quietly(w);
        }
        peer_.reset();
        account_control::account_control()._set_store_link(nullptr);
        config::reset_overrides();
    }

    void feeds_and_users_leave_memory_bounded() {
        const double at_login = tree_held_mb();
        // The first rounds fill what stays: the airspaces, the caches of tiles and textures.
        QVERIFY(feeds_round());
        leak_a_round();
        std::vector<double> held{settled_held()};  // held[i]: after round i + 1
        qInfo("after login %.0f MB, after the first round %.0f MB (resident %.0f MB); %s", at_login, held[0],
              tree_rss_mb(), qPrintable(page_state()));
        for (int round = 2; round <= 20; ++round) {
            QVERIFY2(feeds_round(), qPrintable(QString("round %1").arg(round)));
            // Away to the editor, who may not run the live feeds, and back.
            if (round == 10) QVERIFY(switch_to("ayse", "ayse-parola") && switch_to("admin", "admin-parola"));
            leak_a_round();
            held.push_back(round == 20 ? settled_held() : tree_held_mb());
            if (round % 5 == 0)
                qInfo("round %d: %.0f MB held (resident %.0f MB, program %.0f MB); %s", round, held.back(),
                      tree_rss_mb(), own_rss_mb(), qPrintable(page_state()));
        }
        QStringList all;
        for (double v : held) all << QString::number(v, 'f', 0);
        const double warm = median({held.begin() + 4, held.begin() + 9});
        const double late = median({held.end() - 5, held.end()});
        const QString verdict = QString("warm (rounds 5-9) %1 MB -> last five rounds %2 MB (%3 %); rounds: %4")
                                    .arg(warm, 0, 'f', 0).arg(late, 0, 'f', 0)
                                    .arg(100.0 * (late - warm) / warm, 0, 'f', 1).arg(all.join(' '));
        qInfo("%s; %s", qPrintable(verdict), qPrintable(page_state()));
        QVERIFY2(late < warm * 1.15, qPrintable(verdict));
    }
};

int main(int argc, char** argv) {
    // The page starts as the program starts it: allowed to ask for a collection.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " " + desk_shell::PAGE_GC_FLAG);
    QApplication app(argc, argv);
    TestMemorySoak t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_memory_soak.moc"
