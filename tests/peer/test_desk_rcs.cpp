// The window's RCS models from the data server: loading, a broken file, names
// that would leave the model folder, and reloads that get nothing.
#include "window/desk_shell.h"

#include "config.h"
#include "peer/routes_store_api.h"
#include "server/account_control.h"
#include "server/uplink_monitor.h"
#include "support/log_capture.h"
#include "support/store_peer.h"
#include "support/window_test.h"

#include <QtTest>

#include <memory>

namespace ps = peer::store;
using log_capture::LogCapture;

namespace {
// Despite the type's name this is an ordinary successful reply: a 200 with a chosen body, which
// stands in for what the peer itself would answer to a GET on that one path.
ps::Fault answer(const std::string& path, const std::string& body) {
    ps::Fault f;
    f.method = "GET";
    f.path = path;
    f.status = 200;
    f.body = body;
    return f;
}
}  // namespace

class TestDeskRcs : public QObject {
    Q_OBJECT

    std::unique_ptr<store_peer::StorePeer> peer_;
    // Built on the peer's URL and declared after it, so even without cleanup() it would be
    // destroyed first.
    std::unique_ptr<uplink_monitor::UplinkMonitorManager> monitor_;

    // Keeps the object's own iteration order, so the comparisons check order as well as names:
    // savasci is expected before iha, which is not alphabetical.
    std::vector<std::string> keys(const Json& m) {
        std::vector<std::string> out;
        for (auto it = m.begin(); it != m.end(); ++it) out.push_back(it.key());
        return out;
    }

private slots:
    void initTestCase() {
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    }
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        // The list of faults belongs to no peer object, so a new peer alone would not get rid of
        // answers set by an earlier test.
        ps::clear_faults();
    }
    void cleanup() {
        ps::clear_faults();
        monitor_.reset();
        peer_.reset();
        config::reset_overrides();
    }

    void loads_and_keeps_models() {
        ps::put_data_file(peer_->ctx(), "rcs_models/savasci.json", R"({"name":"Savaşçı","angle_rcs":{"0":5}})");
        ps::put_data_file(peer_->ctx(), "rcs_models/bozuk.json", "{bozuk");
        ps::put_data_file(peer_->ctx(), "rcs_models/iha.json", R"({"angle_rcs":{"0":-10}})");
        MainWindow w;
        monitor_ = std::make_unique<uplink_monitor::UplinkMonitorManager>(peer_->url(), 10.0, 1.0);
        monitor_->_set_connected(true);
        {
            LogCapture log;
            w.load_rcs_models();
            QCOMPARE(keys(w.rcs_models), (std::vector<std::string>{"savasci", "iha"}));
            QCOMPARE(log.count("RCS modelleri sunucudan okundu (2 model)"), 1);
            QCOMPARE(log.count("RCS model parse hatası (bozuk.json)"), 1);
        }
        const Json loaded = w.rcs_models;

        // Names that would reach outside the model folder are never asked for.
        ps::add_fault(answer("/api/data/manifest",
                             R"({"directories":{"rcs_models":{"files":{"../radar.xlsx":0,"alt/klasor.json":0,)"
                                R"("ters\\egik.json":0,"iha.json":0}}}})"));
        // Forgets the requests of the first load, so that the loop below judges this reload alone.
        ps::clear_seen();
        {
            LogCapture log;
            w.load_rcs_models();
            // Of the four listed names only iha.json is a plain file name; the others climb out,
            // enter a subfolder or hold a backslash. The result also shows that a reload which
            // gets models replaces the held ones instead of merging: savasci, absent from this
            // listing, is gone.
            QCOMPARE(keys(w.rcs_models), std::vector<std::string>{"iha"});
            QCOMPARE(log.count("RCS model adı geçersiz, atlanıyor: "), 3);
            for (const auto& s : ps::seen()) QVERIFY2(s.target.find("radar.xlsx") == std::string::npos, s.target.c_str());
        }

        // A reload that gets no models keeps the ones held: an empty listing, then no server.
        w.rcs_models = loaded;
        ps::clear_faults();
        ps::add_fault(answer("/api/data/manifest", R"({"directories":{}})"));
        // Both the manifest and the folder's own listing are emptied, so neither can turn up the
        // files still stored on the peer.
        ps::add_fault(answer("/api/data/rcs_models/", R"({"files":[]})"));
        {
            LogCapture log;
            w.load_rcs_models();
            QCOMPARE(log.count("RCS modelleri sunucudan okunamadı"), 1);
            QCOMPARE(w.rcs_models, loaded);
        }
        monitor_->_set_connected(false);
        w.load_rcs_models();
        QCOMPARE(w.rcs_models, loaded);
    }
};

QTEST_MAIN(TestDeskRcs)
#include "test_desk_rcs.moc"
