// What the program makes of a server's refusal comes from the answer's
// fields (status, `code`, `permission`), never from words that may name a
// code: the client's kept refusal, the push queue's reason, and the start-up's
// look for the main project.
#include <QFloat16>
#include <QWebEngineHistory>

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "peer/routes_store_api.h"
#include "server/store_link.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/json_text.h"
#include "utils/values.h"

#include <QLabel>
#include <QtTest>

namespace ps = peer::store;

namespace {

// One request uses up a default fault, so the next one to the same path gets the peer's real
// answer. The version test passes -1 instead, because its answer has to outlast a single poll.
ps::Fault fault(const std::string& method, const std::string& path, int status, const std::string& body, int times = 1) {
    ps::Fault f;
    f.method = method;
    f.path = path;
    f.status = status;
    f.body = body;
    f.times = times;
    return f;
}

}  // namespace

// Rows hold a server answer as status and body. Tests plant it as a fault, drive a link, a push
// queue or a window into it, and compare what that side kept or showed. Only the push outcome
// table runs without the peer.
class TestServerCodes : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;

private slots:
    // One peer for every row: each makes its own project, and its faults go after it.
    void initTestCase() {
        // Settings come first, so the peer and the windows and links made later start with them;
        // cleanupTestCase() drops the config overrides again once the peer is gone.
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    // Runs after each data row. A fault left by a failed row would otherwise answer the next row,
    // since many rows ask for the same path.
    void cleanup() { ps::clear_faults(); }
    void cleanupTestCase() {
        peer_.reset();
        config::reset_overrides();
    }

    // Every status keeps its code beside the text the user is shown.
    void every_status_keeps_its_code_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("400") << 400 << R"({"error":"Alan hatalı","code":"BAD_FIELD"})" << "BAD_FIELD"
                             << "Sunucu hatası (400): Alan hatalı";
        // 429 and the two rows with 403 and 409 below lose the "Sunucu hatası" prefix: 429 shows
        // the bare words, the others put the code in brackets before them.
        QTest::newRow("429") << 429 << R"({"error":"kilit","code":"LOGIN_LOCKED"})" << "LOGIN_LOCKED" << "kilit";
        QTest::newRow("503") << 503 << R"({"error":"bakım","code":"MAINTENANCE"})" << "MAINTENANCE"
                             << "Sunucu hatası (503): bakım";
        QTest::newRow("403") << 403 << R"({"error":"yasak","code":"READ_ONLY"})" << "READ_ONLY" << "[READ_ONLY] yasak";
        QTest::newRow("409") << 409 << R"({"error":"eski","code":"VERSION_CONFLICT"})" << "VERSION_CONFLICT"
                             << "[VERSION_CONFLICT] eski";
        // Brackets inside the error text look just like the client's own form, yet the kept code
        // must stay empty.
        QTest::newRow("words only") << 500 << R"({"error":"[NO_PROJECT] değil"})" << "" << "Sunucu hatası (500): [NO_PROJECT] değil";
        // A code that is not text counts as no code: false must not turn up as the word "false".
        QTest::newRow("code false") << 422 << R"({"error":"x","code":false})" << "" << "Sunucu hatası (422): x";
        QTest::newRow("not json") << 502 << "ağ geçidi" << "" << "Sunucu hatası (502): ağ geçidi";
    }
    void every_status_keeps_its_code() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, code);
        QFETCH(QString, text);
        store_link::StoreLink link(peer_->url(), 3);
        QVERIFY(link.login("ayse", "ayse-parola").first);
        ps::add_fault(fault("GET", "/api/db/projects", status, body.toStdString()));
        store_link::Refusal refusal;
        // The path is relative to /api/db, so "/projects" meets the fault planted on
        // /api/db/projects. On failure the answer is a JSON string holding the user's text, while
        // status and code come back through refusal.
        const auto [ok, answer] = link._request("GET", "/projects", nullptr, std::nullopt, &refusal);
        QVERIFY(!ok);
        QCOMPARE(QString::fromStdString(answer.get<std::string>()), text);
        QCOMPARE(refusal.status, status);
        QCOMPARE(QString::fromStdString(refusal.code), code);
        // A later success leaves no refusal behind.
        QVERIFY(link._request("GET", "/projects", nullptr, std::nullopt, &refusal).first);
        // The same refusal object went in again still holding the first answer, for example 503
        // and MAINTENANCE, so these values show that the request itself resets it.
        QCOMPARE(refusal.status, 0);
        QVERIFY(refusal.code.empty());
    }

    // A refused push is kept with the reason its answer's fields give: the
    // right the server names, whatever its words say, and no code read out
    // of the words; an error status is retried, a lost record's deletion done.
    void a_refused_push_says_what_the_answer_names_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("reason");
        // Words and field disagree on purpose: manage_assets in the text, manage_pins in the
        // field. Only the field may reach the reason.
        QTest::newRow("the right named") << 403
                                         << R"({"error":"Bu işlem için yetki gerekli: manage_assets","code":"PERMISSION_DENIED","permission":"manage_pins"})"
                                         << "no permission: manage_pins";
        QTest::newRow("no right named") << 403 << R"({"error":"yetki yok: manage_pins","code":"PERMISSION_DENIED"})"
                                        << "no permission";
        QTest::newRow("disabled, other words") << 403 << R"({"error":"kapalı","code":"ACCOUNT_DISABLED"})" << "account disabled";
        QTest::newRow("a code in words only") << 403 << R"({"error":"[ACCOUNT_DISABLED] değil"})" << "no permission";
        // Outside 403 the reason is the client's whole error text, so the bracketed word is
        // carried along as text and not read as a code.
        QTest::newRow("a refusal of its own") << 422 << R"({"error":"[READ_ONLY] biçim"})"
                                              << "Sunucu hatası (422): [READ_ONLY] biçim";
    }
    void a_refused_push_says_what_the_answer_names() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, reason);
        store_peer::Session s(*peer_, "ayse");
        // The fault names this session's own project, so pushes for other projects do not meet it.
        ps::add_fault(fault("POST", "/api/db/projects/" + values::text_of(s.pid) + "/entities", status, body.toStdString()));
        Json r = Json{{"name", "Kule"}};
        s.w._attach_meta(r, "radar");
        s.w._sync_push_entity("radar", r);
        // The queue has to settle before the refused list is read. A 403 or 422 is not tried
        // again: the change is set aside once, with its reason.
        QCOMPARE(s.settle(), 0);
        QCOMPARE(s.rc().refused_count(), 1);
        QCOMPARE(QString::fromStdString(s.rc().refused_changes()[0].reason), reason);
    }

    void push_outcomes_come_from_status_and_code_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("kind");
        // Status 0 stands for a request that got no HTTP answer at all.
        QTest::newRow("no answer") << "upsert" << 0 << "" << "retry";
        QTest::newRow("server error") << "upsert" << 503 << "" << "retry";
        // 408 is the one 4xx here that is retried, because the same request may succeed later.
        QTest::newRow("time-out") << "delete" << 408 << "" << "retry";
        QTest::newRow("session") << "upsert" << 401 << "TOKEN_INVALID" << "auth";
        // 409 alone does not decide: VERSION_CONFLICT is a conflict to resolve, while the next
        // row's code makes the same status a plain refusal.
        QTest::newRow("stale") << "delete" << 409 << "VERSION_CONFLICT" << "conflict";
        QTest::newRow("409 of another kind") << "upsert" << 409 << "CHANGE_ID_REUSED" << "refused";
        // A delete that finds no record has reached its goal, with or without a code. The two rows
        // after these keep the limits: a missing project is a refusal, and so is a 404 for an
        // upsert.
        QTest::newRow("deleted already") << "delete" << 404 << "ENTITY_NOT_FOUND" << "gone";
        QTest::newRow("404 without code") << "delete" << 404 << "" << "gone";
        QTest::newRow("project gone") << "delete" << 404 << "PROJECT_NOT_FOUND" << "refused";
        QTest::newRow("upsert 404") << "upsert" << 404 << "ENTITY_NOT_FOUND" << "refused";
        QTest::newRow("forbidden") << "upsert" << 403 << "READ_ONLY" << "refused";
    }
    void push_outcomes_come_from_status_and_code() {
        QFETCH(QString, action);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, kind);
        QCOMPARE(QString::fromStdString(_EntityPushWorker::failure_kind(action.toStdString(), status, code.toStdString())),
                 kind);
    }

    // A project version the server sends is taken only as a whole number that
    // fits: a huge unsigned one would wrap into a negative version that every
    // later answer counts as newer.
    void a_version_past_a_whole_number_is_not_taken_data() {
        // Holds raw JSON text, so the quotes in the third row belong to the value. The first row
        // is 2^64 - 1, which would become -1 in a signed 64-bit number.
        QTest::addColumn<QString>("version");
        QTest::newRow("past 2^63") << "18446744073709551615";
        QTest::newRow("a fraction") << "7.5";
        QTest::newRow("text past its digits") << R"("7abc")";
        QTest::newRow("negative") << "-3";
    }
    void a_version_past_a_whole_number_is_not_taken() {
        QFETCH(QString, version);
        store_peer::Session s(*peer_, "ayse");
        // Both parts are needed: a poll may be over while a worker is still running.
        const auto idle = [&] { return !s.rc().is_polling() && s.rc().active_worker_count() == 0; };
        s.rc().force_sync();
        QVERIFY(QTest::qWaitFor(idle, 10000));
        const Json before = s.rc().last_known_version();
        // A real sync must have set a whole number first; otherwise the last comparison could hold
        // between two empty values.
        QVERIFY(before.is_number_integer());
        ps::add_fault(fault("GET", "/api/db/projects/" + values::text_of(s.pid) + "/version", 200,
                            R"({"version":)" + version.toStdString() + R"(,"server_time":"2027-01-03T00:00:00"})", -1));
        const std::string asked = "/api/db/projects/" + values::text_of(s.pid) + "/version";
        // Without this, the version request of the first sync would satisfy the wait below before
        // the second sync had met the planted answer.
        ps::clear_seen();
        s.rc().force_sync();
        QVERIFY(QTest::qWaitFor([&] { return idle() && ps::last_seen(asked).has_value(); }, 10000));
        QCOMPARE(s.rc().last_known_version(), before);
    }

    // The start-up tells "approval required" and "no project" by the answer's
    // code; words naming the other code, or a code only in words, change nothing.
    void the_start_up_reads_the_main_projects_code_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("shown");
        // Each of the first two answers carries the other one's code in its words, so a text
        // search would show the wrong line.
        QTest::newRow("approval") << 403 << R"({"error":"NO_PROJECT değil","code":"APPROVAL_REQUIRED"})"
                                  << "○ Yönetici onayı bekleniyor";
        QTest::newRow("no project") << 404 << R"({"error":"APPROVAL_REQUIRED değil","code":"NO_PROJECT"})"
                                    << "○ Sunucuda proje yok";
        QTest::newRow("words only") << 500 << R"({"error":"APPROVAL_REQUIRED NO_PROJECT"})"
                                    << "○ Sunucu projesi yok/erişim yok";
    }
    void the_start_up_reads_the_main_projects_code() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, shown);
        MainWindow w;
        w.store_link = std::make_shared<store_link::StoreLink>(peer_->url(), 3);
        QVERIFY(w.store_link->login("ayse", "ayse-parola").first);
        // The login went straight to the link and not through the window, so the window's own flag
        // is set by hand before the start-up steps run.
        w._db_authenticated = true;
        w._init_replica_control();
        ps::add_fault(fault("GET", "/api/db/projects/default", status, body.toStdString()));
        w._auto_load_default_project();
        // Read with no wait in between: the refusal has to be handled by the time
        // _auto_load_default_project() returns.
        QCOMPARE(w.lbl_db_status->text(), shown);
        QVERIFY(w.current_server_project_id.is_null());
    }
};

// Widgets need the full QApplication that this macro creates.
QTEST_MAIN(TestServerCodes)
#include "test_server_codes.moc"
