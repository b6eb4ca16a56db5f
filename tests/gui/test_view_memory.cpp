// The per-user view state: the record a window captures, its writes to the peer
// (synchronous and in the background, in order), its reading, and its return
// to a window: layout before the window shows, camera once the globe is ready,
// defaults on a change of user.

#include "views/overlay_panel.h"
#include "window/desk_shell.h"
#include "window/strip_widgets.h"
#include "views/lookup_panel.h"
#include "views/surveillance_panel.h"

#include "config.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/recording_page.h"
#include "support/store_peer.h"
#include "support/window_test.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QScreen>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <QtTest>

#include <map>
#include <memory>

using log_capture::LogCapture;
using test_support::RecordingPage;
using test_support::sign_out;
using test_support::wait_until;
namespace ps = peer::store;

namespace {

// Reads the peer's table directly instead of asking through the client, so a check does not depend
// on the reading code under test. No row gives a null Json, which the tests tell from a stored
// record with is_null() and is_object().
Json stored_state(store_peer::StorePeer& peer, long long user_id) {
    const Json rows = peer.ctx().db.query("SELECT value FROM store_user_state WHERE user_id = ?1 AND key = 'ui_state'",
                                          {user_id});
    return rows.empty() ? Json() : json_text::loads(rows[0]["value"].get<std::string>());
}

// Takes the text as it is, not a Json value, so that a test can store exactly "2.0", a bare list
// or a number. An earlier record of the user is replaced.
void put_state(store_peer::StorePeer& peer, long long user_id, const std::string& value_text) {
    peer.ctx().db.query("INSERT OR REPLACE INTO store_user_state (user_id, key, value) VALUES (?1, 'ui_state', ?2)",
                        {user_id, value_text});
}

// A prepared answer for the view state's path. With `pass` the request still reaches the store, so
// a POST with a delay is a slow write that lands; without it the status and body stand in for the
// store. One fault serves one request: in reset() the first DELETE fails and the second goes
// through.
ps::Fault fault(const std::string& method, int status, const std::string& body, int delay_ms = 0, bool pass = false) {
    ps::Fault f;
    f.method = method;
    f.path = "/api/db/user/state";
    f.status = status;
    f.body = body;
    f.delay_ms = delay_ms;
    f.pass_through = pass;
    return f;
}

// Counts the state writes that reached the peer since init() cleared its list. A request is listed
// when it arrives, before its delay is over, so a test can wait for 1 to know that a write is
// under way.
int posts_seen() {
    int n = 0;
    for (const auto& r : ps::seen())
        if (r.method == "POST" && r.path == "/api/db/user/state") ++n;
    return n;
}

// Keys run from "ais:0" to "ais:n-1" in that order. The order matters to the test of the upper
// limit, which expects the first ones to be dropped.
Json identities(int n) {
    Json m = Json::object();
    for (int i = 0; i < n; ++i) m["ais:" + std::to_string(i)] = "03";
    return m;
}

// A view state stored by a real session (tests/data/view_state).
Json stored_fixture(const char* name) {
    // The path is fixed at build time, so the working directory does not matter. A file that
    // cannot be opened gives null, which the caller has to test for.
    QFile f(QStringLiteral(TARVISK_SOURCE_ROOT "/tests/data/view_state/") + name);
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    return json_text::loads(f.readAll().toStdString());
}

// The raw bytes Qt wrote for the window. The key must be present and hold text; there is no
// fallback for a missing one.
QByteArray block(const Json& state, const char* key) {
    return QByteArray::fromBase64(QByteArray::fromStdString(state["window"][key].get<std::string>()));
}
std::string b64(const QByteArray& b) { return b.toBase64().toStdString(); }

// The same seed gives the same bytes on each run, so a row that fails can be repeated.
// bounded(256) covers 0 to 255.
QByteArray random_bytes(quint32 seed, int n) {
    QRandomGenerator gen(seed);
    QByteArray b(n, '\0');
    for (char& c : b) c = static_cast<char>(gen.bounded(256));
    return b;
}

// A dock's name in a dock block swapped for another of the same length.
QByteArray renamed(QByteArray dock_block, const QString& from, const QString& to) {
    // QDataStream writes a QString as big-endian UTF-16, so "D" stands in the block as the bytes
    // 00 44. A search for the plain text would find nothing.
    auto utf16_be = [](const QString& t) {
        QByteArray out;
        for (const QChar c : t) out.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
        return out;
    };
    // Only the first place is changed, and a name that is not found leaves the block as it was.
    // Two bytes go for each character; equal lengths keep the length written before the name right
    // and the bytes after it in place.
    const qsizetype at = dock_block.indexOf(utf16_be(from));
    if (at >= 0) dock_block.replace(at, from.size() * 2, utf16_be(to));
    return dock_block;
}

// Four bytes, highest first: 00 00 0F A0 gives 4000. The cast to quint8 keeps a byte above 7F from
// spreading its sign over the higher bits. The caller sees to it that at + 3 lies inside the
// block.
qint32 get_int(const QByteArray& b, qsizetype at) {
    quint32 v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | quint8(b[at + i]);
    return qint32(v);
}

// The reverse of get_int(): the shifts are 24, 16, 8 and 0, so 4000 is written as 00 00 0F A0. It
// overwrites and never lengthens the block.
void put_int(QByteArray& b, qsizetype at, qint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((quint32(v) >> (24 - 8 * i)) & 0xff);
}

// The twelve keys a record can have, in the order they are written. The capture test takes its
// expected order from here, so a new key has to be entered at its place.
const std::vector<std::string> TABLE_ORDER = {"version", "saved_at", "window", "tabs", "camera", "app6",
                                              "teshis_canli", "bolge_uyarilari", "varlik_duzeni", "katman_duzeni",
                                              "serit_sirasi", "serit_dugmeleri"};

}  // namespace

// One peer serves the whole run, while the client, the settings and the stored rows are renewed
// before each test. The tests look from two sides: at the window's own fields, and at what the
// peer has received and stored.
class TestViewMemory : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    // Shared with account control and with each window that window_of() makes. init() puts a new
    // one in place, so no session is carried over from the test before.
    std::shared_ptr<store_link::StoreLink> link_;

    // Signs the user in first and then builds the window, which gets the client by hand. A refused
    // login gives null. The session belongs to account control and not to the window, so a second
    // call changes the user for all windows still open.
    std::unique_ptr<MainWindow> window_of(const std::string& user) {
        auto& ac = account_control::account_control();
        if (!ac.login(user, user + "-parola")) return nullptr;
        auto w = std::make_unique<MainWindow>();
        w->store_link = link_;
        return w;
    }

private slots:
    void initTestCase() {
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    // Account control lets go of the client before the peer it points to ends.
    void cleanupTestCase() {
        account_control::account_control()._set_store_link(nullptr);
        peer_.reset();
    }
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        // The delay of the save that a change of layout books. close_while_writing() waits 2500
        // ms, longer than this, to see that a dropped save does not come after all.
        config::set("VARLIK_DUZENI_KAYIT_GECIKMESI_MS", 1500);
        // Five seconds also give a bounded wait of 5500 ms for a write under way, which the time
        // limit in close_while_writing() is built on.
        config::set("UI_STATE_TIMEOUT_SEC", 5);
        config::set("UI_STATE_ENABLED", true);
        config::set("UI_STATE_RESTORE_CAMERA_DELAY_MS", 0);
        link_ = std::make_shared<store_link::StoreLink>(peer_->url(), 5);
        account_control::account_control()._set_store_link(link_);
        // Without this a record left by one test would be the next one's stored state.
        peer_->ctx().db.query("DELETE FROM store_user_state", {});
        ps::clear_faults();
        ps::clear_seen();
        sign_out();
    }
    // Both hooks are static and would reach the following tests. The probe also refers to locals
    // of the test that set it, so it must not be left behind.
    void cleanup() {
        ViewMemoryMixin::_capture_probe = nullptr;
        ViewMemoryMixin::_ui_state_saati = nullptr;
        ps::clear_faults();
    }

    // ---- readiness and capture ----

    void readiness() {
        // The conditions are added one at a time: no client, a client without a session, both, and
        // finally both with the feature switched off.
        MainWindow bare;
        QVERIFY(!bare._ui_state_ready());  // no client
        bare.store_link = std::make_shared<store_link::StoreLink>(peer_->url(), 5);
        QVERIFY(!bare._ui_state_ready());  // a client without a session
        auto w = window_of("ayse");
        QVERIFY(w->_ui_state_ready());
        // The setting outranks a working session. Each entry point below has to decline without a
        // request, which the walk over the peer's list confirms.
        config::set("UI_STATE_ENABLED", false);
        QVERIFY(!w->_ui_state_ready());
        LogCapture log;
        QVERIFY(!w->save_ui_state());
        QVERIFY(log.has("Oturum görünümü: DB oturumu yok, kaydetme atlandı"));
        QVERIFY(!w->save_ui_state_async());
        // The writer's pointer stays null: the refusal comes before a thread is made.
        QVERIFY(!w->_ui_state_yazici);
        QVERIFY(w->fetch_ui_state().empty());
        QVERIFY(!w->reset_ui_state());
        for (const auto& r : ps::seen()) QVERIFY(r.path != "/api/db/user/state");
        test_support::close_quietly(w);
    }

    // The helpers between Qt's byte blocks and the text in the record. The length 2 is given in
    // the literals because the first byte is a zero, which would otherwise end the array at once.
    // The bytes 00 FF become "AP8=".
    void base64_helpers() {
        QCOMPARE(ViewMemoryMixin::_qbytearray_to_b64(QByteArray()), QString());
        QCOMPARE(ViewMemoryMixin::_qbytearray_to_b64(QByteArray("\x00\xff", 2)), QString("AP8="));
        QCOMPARE(*ViewMemoryMixin::_b64_to_qbytearray(Json("AP8=")), QByteArray("\x00\xff", 2));
        // A character outside ASCII refuses the whole text and gives no value, unlike the space
        // and the line break below, which are passed over.
        QVERIFY(!ViewMemoryMixin::_b64_to_qbytearray(Json("AP8ş")).has_value());
        // Outside the alphabet is skipped, as Qt does; a number goes by its text.
        QCOMPARE(*ViewMemoryMixin::_b64_to_qbytearray(Json("A P\n8=")), QByteArray("\x00\xff", 2));
        QCOMPARE(*ViewMemoryMixin::_b64_to_qbytearray(Json(1234)), QByteArray::fromBase64("1234"));
    }

    // A maximised window: the flag and both blocks; keys in the record's own order.
    void capture_of_a_maximised_window() {
        auto w = window_of("ayse");
        w->showMaximized();
        // The window system confirms the state later than the call, so a capture made at once
        // could still see a normal window.
        QVERIFY(wait_until([&] { return w->isMaximized(); }, 5000));
        // The camera is normally a report from the page; set by hand it is a source with content.
        w->_last_camera_state = Json{{"lat", 39.9}, {"lon", 32.8}, {"height", 5000}};
        w->teshis_canli = Json{{"ais:1", "03"}};
        w->bolge_uyarilari = Json::array();
        w->tab_blue->setCurrentIndex(1);
        // The clock is replaced, so the saved time can be compared as a whole and shows the
        // format: no zone and no fractions.
        ViewMemoryMixin::_ui_state_saati = [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)); };
        const Json s = w->capture_ui_state();
        QCOMPARE(s["saved_at"], Json("2024-03-05T14:07:09"));
        QCOMPARE(s["version"], Json(1));
        QCOMPARE(s["window"]["maximized"], Json(true));
        QVERIFY(!s["window"]["geometry"].get<std::string>().empty());
        QVERIFY(!s["window"]["dock_state"].get<std::string>().empty());
        QCOMPARE(test_support::keys_of(s["window"]), (std::vector<std::string>{"maximized", "geometry", "dock_state"}));
        QCOMPARE(s["tabs"], (Json{{"ribbon", w->ribbon->currentIndex()}, {"blue", 1}, {"red", 0}}));
        QCOMPARE(s["camera"]["lat"], Json(39.9));
        QCOMPARE(s["bolge_uyarilari"], Json::array());  // an empty list is kept
        // Built from the table by leaving out what the record lacks, so this compares the order
        // alone. The count below then limits what may be missing: 12 - 1 = 11 keys.
        std::vector<std::string> want;
        for (const auto& k : TABLE_ORDER)
            if (s.contains(k)) want.push_back(k);
        QCOMPARE(test_support::keys_of(s), want);
        // Of the table only the asset layout is missing: nothing read nor changed yet.
        QCOMPARE(want.size(), TABLE_ORDER.size() - 1);
        test_support::close_quietly(w);
    }

    // Tells apart two kinds of nothing. A source that has not reported is left out silently; one
    // that was read and found empty is also named in `bos`. A write needs the difference, as
    // what_a_write_leaves_alone() shows: the stored value stays in the first case and goes in the
    // second.
    void capture_leaves_out_empty_sources() {
        auto w = window_of("ayse");
        struct Case {
            const char* name;
            Json camera;
            bool camera_dropped;  // named as read empty
        };
        for (const Case& c : {Case{"no report yet", Json(), false}, Case{"empty report", Json::object(), true}}) {
            w->_last_camera_state = c.camera;
            w->teshis_canli = Json::object();
            std::vector<std::string> bos;
            const Json s = w->_capture_ui_state(bos);
            QVERIFY2(!s.contains("camera"), c.name);
            QVERIFY2(!s.contains("teshis_canli"), c.name);
            QVERIFY2(!s.contains("bolge_uyarilari"), c.name);  // zone alerts never used
            // std::count returns a signed difference type, and QCOMPARE wants both sides of one
            // type, hence the L.
            QCOMPARE(std::count(bos.begin(), bos.end(), "camera"), c.camera_dropped ? 1L : 0L);
            QCOMPARE(std::count(bos.begin(), bos.end(), "teshis_canli"), 1L);
        }
        // No ribbon: blue and red only; none of the three: no key.
        RibbonTabWidget* ribbon = w->ribbon;
        // The window's own pointers are emptied for a moment and put back below, because the
        // window goes on using them while it closes.
        w->ribbon = nullptr;
        QCOMPARE(w->capture_ui_state()["tabs"], (Json{{"blue", 0}, {"red", 0}}));
        QTabWidget* blue = w->tab_blue;
        QTabWidget* red = w->tab_red;
        w->tab_blue = w->tab_red = nullptr;
        QVERIFY(!w->capture_ui_state().contains("tabs"));
        w->ribbon = ribbon;
        w->tab_blue = blue;
        w->tab_red = red;
        test_support::close_quietly(w);
    }

    // A source that fails: its warning once, every other key still there.
    void capture_failures_data() {
        // The source is the name handed to the probe, and the key is the entry that has to be
        // missing. They are equal in each row but kept apart, as they answer different questions.
        // The warning is the text before the exception's own.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("warning");
        QTest::newRow("window") << "window" << "window" << "Pencere yerleşimi okunamadı: ";
        QTest::newRow("asset layout") << "varlik_duzeni" << "varlik_duzeni" << "Varlık gruplaması okunamadı: ";
        QTest::newRow("layer layout") << "katman_duzeni" << "katman_duzeni" << "Katman düzeni okunamadı: ";
        QTest::newRow("tab order") << "serit_sirasi" << "serit_sirasi" << "Şerit sekme sırası okunamadı: ";
        QTest::newRow("button order") << "serit_dugmeleri" << "serit_dugmeleri" << "Şerit düğme sırası okunamadı: ";
    }
    void capture_failures() {
        QFETCH(QString, source);
        QFETCH(QString, key);
        QFETCH(QString, warning);
        auto w = window_of("ayse");
        w->varlik_duzenini_uygula(Json());  // the layout is known, so it is captured
        w->_last_camera_state = Json{{"lat", 1}, {"lon", 2}};
        w->teshis_canli = Json{{"ais:1", "03"}};
        w->bolge_uyarilari = Json::array();
        // The same window captured without a fault is the measure for the keys that must survive.
        const Json full = w->capture_ui_state();
        // The capture calls the probe with the name of each source; throwing for one name makes
        // that source fail and leaves the others alone.
        ViewMemoryMixin::_capture_probe = [&](const std::string& s) {
            if (s == source.toStdString()) throw std::runtime_error("okuma bozuk");
        };
        LogCapture log;
        std::vector<std::string> bos;
        const Json s = w->_capture_ui_state(bos);
        // Prefix and exception text are searched as one line, for example "Katman düzeni
        // okunamadı: okuma bozuk", and it has to appear once.
        QCOMPARE(log.count((warning + "okuma bozuk").toStdString()), 1);
        QVERIFY(!s.contains(key.toStdString()));
        QVERIFY(std::find(bos.begin(), bos.end(), key.toStdString()) == bos.end());  // a failure keeps the stored one
        for (auto it = full.begin(); it != full.end(); ++it)
            if (it.key() != key.toStdString() && it.key() != "varlik_duzeni") QVERIFY2(s.contains(it.key()), it.key().c_str());
        test_support::close_quietly(w);
    }

    // ---- writes ----

    void bounded_wait() {
        // The fraction of the setting is cut off before half a second is added: 2.7 becomes 2 and
        // gives 2500 ms, not 3200. A setting of 0 still waits 500 ms.
        for (const auto& [setting, ms] : std::vector<std::pair<double, long long>>{{5, 5500}, {2.7, 2500}, {0, 500}}) {
            config::set("UI_STATE_TIMEOUT_SEC", setting);
            QCOMPARE(ViewMemoryMixin::_ui_state_bekleme_ms(), ms);
        }
    }

    // Requests while a write is out: true, no second thread, one re-write with a fresh capture.
    void requests_while_writing_fold_into_one() {
        auto w = window_of("ayse");
        // The write is held for 1.2 seconds and then stored, which leaves time for the three
        // requests that follow.
        ps::add_fault(fault("POST", 200, "", 1200, true));
        QVERIFY(w->save_ui_state_async());
        _DurumYazici* first = w->_ui_state_yazici;
        QSignalSpy done(first, &_DurumYazici::bitti);
        // Changed after the first capture, so this value can reach the peer only through the
        // re-write. The last check of the test rests on it.
        w->app6_mode = true;
        for (int i = 0; i < 3; ++i) QVERIFY(w->save_ui_state_async());
        QCOMPARE(w->_ui_state_yazici, first);
        QVERIFY(w->_ui_state_yeniden_yaz);
        // The counter goes up when a background write has ended, here once for the held write and
        // once for the re-write that three requests share.
        QVERIFY(wait_until([&] { return w->_ui_state_writes == 2; }, 15000));
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toBool(), true);
        QCOMPARE(done.at(0).at(1).toString(), QString());
        // Half a second more, in which a third write would show if each request had booked its
        // own.
        QTest::qWait(500);
        QCOMPARE(w->_ui_state_writes, 2);
        QCOMPARE(posts_seen(), 2);
        QCOMPARE(stored_state(*peer_, peer_->users.ayse)["app6"], Json(true));
        test_support::close_quietly(w);
    }

    // A refusal and a client that cannot connect come back through bitti(false, text).
    void background_failures_are_reported() {
        auto w = window_of("ayse");
        ps::add_fault(fault("POST", 500, R"({"error": "disk dolu"})"));
        LogCapture log;
        QVERIFY(w->save_ui_state_async());
        // A refused write is counted as well. The counter says that a write has ended, and
        // _ui_state_last_ok says how.
        QVERIFY(wait_until([&] { return w->_ui_state_writes == 1; }, 15000));
        QVERIFY(!w->_ui_state_last_ok);
        QVERIFY(log.has("Oturum görünümü arka planda kaydedilemedi: "));
        // A writer with no client at all: a failure text, nothing escapes the thread.
        _DurumYazici bare(nullptr, Json::object(), "ui_state", 1);
        QSignalSpy bare_done(&bare, &_DurumYazici::bitti);
        bare.start();
        // wait() returns once the thread has ended, so the signal has been sent before it is
        // counted.
        QVERIFY(bare.wait(5000));
        QCOMPARE(bare_done.count(), 1);
        QCOMPARE(bare_done.at(0).at(0).toBool(), false);
        test_support::close_quietly(w);
    }

    // Close while a write is out and a re-write is booked: the booking and the
    // delayed save are dropped, and the close's record is the last on the peer.
    void close_while_writing() {
        auto w = window_of("ayse");
        ps::add_fault(fault("POST", 200, "", 1500, true));
        w->app6_mode = false;
        // The first call starts the write, the second finds it under way and only books a
        // re-write.
        QVERIFY(w->save_ui_state_async());
        QVERIFY(w->save_ui_state_async());
        QVERIFY(w->_ui_state_yeniden_yaz);
        w->kisisel_duzen_degisti();
        QVERIFY(w->_varlik_kayit_zamanlayici->isActive());
        w->app6_mode = true;  // what only the close's record carries
        QElapsedTimer t;
        t.start();
        // The synchronous save waits for the write that is out, drops the booking and the timer,
        // and then sends its own record.
        QVERIFY(w->save_ui_state());
        // The bound is the sum of both parts: up to 5500 ms for the background write and 5000 ms
        // for the save's own request.
        QVERIFY(t.elapsed() < 5500 + 5000);
        QVERIFY(!w->_ui_state_yeniden_yaz);
        QVERIFY(!w->_varlik_kayit_zamanlayici->isActive());
        QTest::qWait(2500);
        // One write from the background and one from the close. A third would mean that the
        // booking or the delayed save had survived.
        QCOMPARE(posts_seen(), 2);
        QCOMPARE(stored_state(*peer_, peer_->users.ayse)["app6"], Json(true));
        test_support::close_quietly(w);
    }

    // A background write still out after the bounded wait: the synchronous save
    // goes out after it, never beside it, so the older record cannot land last.
    void an_older_write_never_lands_last() {
        config::set("UI_STATE_TIMEOUT_SEC", 3.9);  // a wait of 3.5 s; the write is out for 3.75 s
        auto w = window_of("ayse");
        // The delay must stay above the 3500 ms of the bounded wait, or the test would pass
        // without ever reaching the case it is about.
        ps::add_fault(fault("POST", 200, "", 3750, true));
        w->app6_mode = false;
        QVERIFY(w->save_ui_state_async());
        QVERIFY(wait_until([&] { return posts_seen() == 1; }, 3000));  // the write is out
        w->app6_mode = true;
        QVERIFY(w->save_ui_state());
        // Waits until the end of the background write has been handled too. Before that the stored
        // record could still change, and the check below would prove nothing.
        QVERIFY(wait_until([&] { return w->_ui_state_writes == 1; }, 10000));
        QCOMPARE(stored_state(*peer_, peer_->users.ayse)["app6"], Json(true));
        test_support::close_quietly(w);
    }

    // A window that goes while its write is out: the writer lives on until it ends, and its write lands.
    void window_gone_while_writing() {
        auto w = window_of("ayse");
        ps::add_fault(fault("POST", 200, "", 1500, true));
        w->app6_mode = true;
        QVERIFY(w->save_ui_state_async());
        // The window closes only after the peer has the request; closing earlier would test a
        // write that had not begun.
        QVERIFY(wait_until([&] { return posts_seen() == 1; }, 3000));
        test_support::close_quietly(w);
        // init() emptied the table, so a record that appears can only come from the write that
        // outlived its window.
        QVERIFY(wait_until([&] { return stored_state(*peer_, peer_->users.ayse).is_object(); }, 5000));
        QTest::qWait(200);
        // Objects marked with deleteLater() are deleted here and now, so a fault in that deletion
        // shows in this test and not in a later one.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(stored_state(*peer_, peer_->users.ayse)["app6"], Json(true));
    }

    // The mends of the write: a newer record stays, a failed source keeps its stored value.
    void what_a_write_leaves_alone() {
        auto w = window_of("ayse");
        // Version 2 is newer than the version 1 this window writes. The save is refused with one
        // log line, and the record, with its unknown key, stays as it was.
        put_state(*peer_, peer_->users.ayse, R"({"version": 2, "yeni": true})");
        LogCapture log;
        QVERIFY(!w->save_ui_state());
        QCOMPARE(log.count("Oturum görünümü kaydedilemedi: sunucudaki kayıt daha yeni bir sürümde (v2)"), 1);
        QCOMPARE(stored_state(*peer_, peer_->users.ayse), json_text::loads(R"({"version": 2, "yeni": true})"));

        // The stored record holds one key for each case: katman_duzeni, whose source fails;
        // camera, which has no report; and teshis_canli, whose source is empty. The first two must
        // be kept and the third removed.
        put_state(*peer_, peer_->users.ayse,
                  R"({"version": 1, "katman_duzeni": {"eski": 1}, "camera": {"lat": 1, "lon": 2}, "teshis_canli": {"ais:9": "03"}})");
        ViewMemoryMixin::_capture_probe = [](const std::string& s) {
            if (s == "katman_duzeni") throw std::runtime_error("bozuk");
        };
        w->_last_camera_state = nullptr;  // the page has not reported: the stored camera stays
        w->teshis_canli = Json::object();  // no identities: the stored ones go
        QVERIFY(w->save_ui_state());
        const Json s = stored_state(*peer_, peer_->users.ayse);
        QCOMPARE(s["katman_duzeni"], (Json{{"eski", 1}}));
        QCOMPARE(s["camera"], (Json{{"lat", 1}, {"lon", 2}}));
        QVERIFY(!s.contains("teshis_canli"));
        // The rest of the record is still written: this key was not stored before and comes from
        // the new capture.
        QVERIFY(s.contains("serit_sirasi"));
        test_support::close_quietly(w);
    }

    // ---- reading ----

    void fetch_outcomes_data() {
        QTest::addColumn<QString>("stored");  // "" nothing stored
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("accepted");
        // An empty object and everything that is not an object are treated like a first login,
        // with the same line and no mention of a version.
        QTest::newRow("first login") << "" << "Oturum görünümü: kayıt yok (ilk giriş)" << false;
        QTest::newRow("empty") << "{}" << "Oturum görünümü: kayıt yok (ilk giriş)" << false;
        QTest::newRow("a list") << "[1]" << "Oturum görünümü: kayıt yok (ilk giriş)" << false;
        QTest::newRow("a text") << "\"x\"" << "Oturum görünümü: kayıt yok (ilk giriş)" << false;
        QTest::newRow("a number") << "3" << "Oturum görünümü: kayıt yok (ilk giriş)" << false;
        QTest::newRow("true") << "true" << "Oturum görünümü: kayıt yok (ilk giriş)" << false;
        QTest::newRow("null") << "null" << "Oturum görünümü: kayıt yok (ilk giriş)" << false;
        // The log shows the version as it was stored, so 2.0 stays "v2.0", and a key that is
        // absent reads "vNone".
        QTest::newRow("version 2.0") << R"({"version": 2.0})" << "Oturum görünümü sürümü uyumsuz (v2.0), yok sayılıyor" << false;
        QTest::newRow("v2") << R"({"version": 2})" << "Oturum görünümü sürümü uyumsuz (v2), yok sayılıyor" << false;
        QTest::newRow("no version") << R"({"app6": true})" << "Oturum görünümü sürümü uyumsuz (vNone), yok sayılıyor"
                                    << false;
        // A version that cannot be turned into a number is a reading error with its own line, not
        // a mismatch. The text "1" can be turned into one and is accepted below.
        QTest::newRow("version x") << R"({"version": "x"})" << "Oturum görünümü okuma hatası: " << false;
        QTest::newRow("version null") << R"({"version": null})" << "Oturum görünümü okuma hatası: " << false;
        QTest::newRow("version text 1") << R"({"version": "1", "saved_at": "2024-03-05T14:07:09"})"
                                        << "Oturum görünümü sunucudan alındı (kayıt: 2024-03-05T14:07:09)" << true;
        QTest::newRow("no saved_at") << R"({"version": 1})" << "Oturum görünümü sunucudan alındı (kayıt: None)" << true;
    }
    void fetch_outcomes() {
        QFETCH(QString, stored);
        QFETCH(QString, line);
        QFETCH(bool, accepted);
        // The empty column means no row at all, which differs from storing an empty text.
        if (!stored.isEmpty()) put_state(*peer_, peer_->users.ayse, stored.toStdString());
        auto w = window_of("ayse");
        // An earlier record is planted, so a refused one has to clear it; leaving it would bring
        // back a view the server no longer vouches for.
        w->_restored_ui_state = Json{{"version", 1}, {"previous", true}};
        LogCapture log;
        const Json r = w->fetch_ui_state();
        QCOMPARE(log.count(line.toStdString()), 1);
        QCOMPARE(w->_restored_ui_state.is_object(), accepted);
        QCOMPARE(r.is_object() && !r.empty(), accepted);
        // The answer was read in each row, even where its content was refused, so the mark for a
        // failed read must not be set.
        QVERIFY(!w->_ui_state_okunamadi);
        test_support::close_quietly(w);
    }

    // The server fails: logged, bounded, and nothing of the record is written over.
    void fetch_failures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("delay");
        QTest::newRow("401") << 401 << R"({"error": "yetkisiz"})" << 0;
        QTest::newRow("500") << 500 << R"({"error": "hata"})" << 0;
        QTest::newRow("not JSON") << 200 << "<html>" << 0;
        // The answer comes after 8 seconds against a time-out of 1, so the client has to give up
        // by itself.
        QTest::newRow("time-out") << 200 << "{}" << 8000;
    }
    void fetch_failures() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(int, delay);
        config::set("UI_STATE_TIMEOUT_SEC", 1);
        // A valid record that the window never gets to see. It has to be unchanged at the end.
        put_state(*peer_, peer_->users.ayse, R"({"version": 1, "serit_sirasi": ["cizim"]})");
        auto w = window_of("ayse");
        ps::add_fault(fault("GET", status, body.toStdString(), delay));
        LogCapture log;
        QElapsedTimer t;
        t.start();
        QVERIFY(w->fetch_ui_state().is_null());
        // Its 1 s time-out with room for a busy machine, half the late answer's delay.
        QVERIFY2(t.elapsed() < 4000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(log.count("Oturum görünümü okunamadı: "), 1);
        QVERIFY(w->_restored_ui_state.is_null());
        // After a failed read the window does not know what is stored, so both ways of saving
        // decline and no POST leaves. Writing here would replace the user's record with defaults.
        QVERIFY(!w->save_ui_state());
        QVERIFY(!w->save_ui_state_async());
        QCOMPARE(posts_seen(), 0);
        QCOMPARE(stored_state(*peer_, peer_->users.ayse)["serit_sirasi"], json_text::loads(R"(["cizim"])"));
        test_support::close_quietly(w);
    }

    // ---- window layout ----

    // Geometry and docks of one window come back in the next.
    void geometry_and_docks_come_back() {
        auto a = window_of("ayse");
        a->show();
        a->setGeometry(120, 90, 1100, 760);
        QVERIFY(QTest::qWaitForWindowExposed(a.get()));
        // The left area is not this dock's default, which the check on the second window confirms
        // before the record is applied. Without that check the test could pass with nothing
        // restored.
        a->addDockWidget(Qt::LeftDockWidgetArea, a->dck_layers);
        a->dck_perf->hide();
        a->tab_blue->setCurrentIndex(1);
        QTest::qWait(100);
        const QRect geometry = a->geometry();
        const Json record = a->capture_ui_state();
        test_support::close_quietly(a);

        auto b = window_of("ayse");
        QVERIFY(b->dockWidgetArea(b->dck_layers) != Qt::LeftDockWidgetArea);
        b->_restored_ui_state = record;
        // Applied before show(), the order in which the layout is meant to be used.
        QVERIFY(b->apply_window_layout());
        b->show();
        QVERIFY(QTest::qWaitForWindowExposed(b.get()));
        // The size alone is compared; where a window ends up also depends on the window system.
        QCOMPARE(b->geometry().size(), geometry.size());
        QCOMPARE(b->dockWidgetArea(b->dck_layers), Qt::LeftDockWidgetArea);
        QVERIFY(b->dck_perf->isHidden());
        QCOMPARE(b->tab_blue->currentIndex(), 1);
        // The panel's button follows the dock that came back hidden.
        QCOMPARE(b->btn_toggle_perf->isChecked(), false);
        test_support::close_quietly(b);
    }

    // Bad stored values: their warnings, the other steps still applied, no crash.
    void bad_window_values_data() {
        // The number is the sum of geometry and dock warnings. A `window` that is not a map fails
        // once for each, giving 2; a map with useless blocks gives none of these two lines.
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("warnings");
        QTest::newRow("a list") << "[1, 2]" << 2;
        QTest::newRow("non-ASCII geometry") << R"({"geometry": "AAAşAA", "dock_state": "ÇÇ"})" << 0;
        QTest::newRow("not base64") << R"({"geometry": "!!!!", "dock_state": "%%%"})" << 0;
        QTest::newRow("a block Qt refuses") << R"({"geometry": "AAECAwQF", "dock_state": "AAECAwQF"})" << 0;
        QTest::newRow("a text") << R"("x")" << 2;
    }
    void bad_window_values() {
        QFETCH(QString, window);
        QFETCH(int, warnings);
        auto w = window_of("ayse");
        Json record = json_text::loads(R"({"version": 1, "app6": true, "serit_sirasi": ["cizim"]})");
        record["window"] = json_text::loads(window.toStdString());
        w->_restored_ui_state = record;
        LogCapture log;
        QVERIFY(!w->apply_window_layout());
        // Both searched texts end in a colon, so the separate line for a dock block that Qt
        // refuses, which goes on with a bracket, is not counted here.
        QCOMPARE(log.count("Pencere geometrisi geri yüklenemedi: ") + log.count("Dock yerleşimi geri yüklenemedi: "),
                 warnings);
        // The window part failed, yet the APP-6 flag and the tab order of the same record were
        // applied.
        QVERIFY(w->app6_mode);
        QCOMPARE(w->serit_sirasi_sozlugu().first(), QString("cizim"));
        test_support::close_quietly(w);
    }

    // Stored states of every shape, and the two after which every login crashed: the
    // window shows and lays out, the rest of the record still comes back, a floating
    // dock lands on a screen, and a dock block Qt refuses leaves the default docks,
    // is logged once and goes from the record, so the next save writes the layout as it is.
    void any_stored_state_restores_what_it_can_data() {
        QTest::addColumn<QString>("record");
        const Json floating = stored_fixture("floating-assistant-dock.json");
        const Json tilted = stored_fixture("maximised-tilted-camera.json");
        QVERIFY(floating.is_object() && tilted.is_object());
        // Works on its own copy of the record. Version 1 gets it accepted, and app6 is set to true
        // so that the test, which starts from false, can tell that the rest of the record came
        // back.
        const auto row = [](const char* name, Json record) {
            record["version"] = 1;
            record["app6"] = true;
            QTest::newRow(name) << QString::fromStdString(json_text::compact(record));
        };
        row("floating assistant dock (stored)", floating);
        row("maximised, tilted camera (stored)", tilted);
        const QByteArray geometry = block(floating, "geometry"), docks = block(floating, "dock_state");
        for (quint32 seed : {1u, 2u, 3u}) {
            Json r = floating;
            // No header is kept here, so Qt may turn the blocks away at their first bytes. The
            // lengths match the rows below: 8 + 58 = 66 and 13 + 366 = 379.
            r["window"] = Json{{"maximized", true}, {"geometry", b64(random_bytes(seed, 66))},
                               {"dock_state", b64(random_bytes(seed + 10, 379))}};
            row(qPrintable(QString("random bytes %1").arg(seed)), r);
            // Behind headers Qt knows, so that its readers go further in.
            r["window"]["geometry"] = b64(geometry.left(8) + random_bytes(seed, 58));
            r["window"]["dock_state"] = b64(docks.left(13) + random_bytes(seed + 10, 366));
            row(qPrintable(QString("random bytes behind the headers %1").arg(seed)), r);
        }
        // The geometry is cut at a quarter of the dock block's length: the values give 2, 10, 30
        // and 75 bytes. left() returns the whole array if it is shorter than that.
        for (int cut : {9, 40, 120, 300}) {
            Json r = floating;
            r["window"]["geometry"] = b64(geometry.left(cut / 4));
            r["window"]["dock_state"] = b64(docks.left(cut));
            row(qPrintable(QString("cut after %1 bytes").arg(cut)), r);
        }
        Json wrong = floating;
        // Each key gets a type it does not have in a real record, all in one row, so that one
        // failing step cannot hide behind another that was never tried.
        wrong["window"] = Json{{"maximized", "yes"}, {"geometry", 12}, {"dock_state", Json::array({"x"})}};
        wrong["tabs"] = "ribbon";
        wrong["camera"] = "north";
        wrong["teshis_canli"] = 5;
        wrong["bolge_uyarilari"] = "none";
        wrong["varlik_duzeni"] = Json::array({1});
        wrong["katman_duzeni"] = Json::array();
        wrong["serit_sirasi"] = Json{{"a", 1}};
        wrong["serit_dugmeleri"] = Json::array({"x"});
        row("wrong types", wrong);
        Json nulls = floating;
        nulls["window"] = Json{{"geometry", nullptr}, {"dock_state", nullptr}};
        nulls["camera"] = Json{{"lat", "x"}, {"lon", nullptr}};
        row("nulls", nulls);
        Json gone = floating;
        // Both names have seven characters, which renamed() needs to keep the rest of the block
        // readable.
        gone["window"]["dock_state"] = b64(renamed(docks, "dckBlue", "dckGone"));
        row("a dock that no longer exists", gone);
        // The floating assistant's place taken by the search dock, which is also named in the right area.
        Json twice = floating;
        // Again equal lengths, ten characters each.
        twice["window"]["dock_state"] = b64(renamed(docks, "AiChatDock", "SearchDock"));
        row("one dock named twice", twice);
        // Saved on a second screen far to the right: window and a floating dock.
        QByteArray far_geometry = geometry;
        // Each offset is the start of a four-byte number. Both edges of a rectangle move by the
        // same 4000, so its width stays as it was.
        for (qsizetype at : {8, 16, 24, 32, 50, 58}) put_int(far_geometry, at, get_int(far_geometry, at) + 4000);  // left and right edges
        put_int(far_geometry, 40, 3);  // screen number
        far_geometry[44] = 0;          // not maximised
        QByteArray far_docks = renamed(docks, "AiChatDock", "SearchDock");
        // The length 8 is given because the bytes contain zeros. The match is the end of a dock's
        // name, so name_at + 8 is the flags byte, x follows at + 9 and y four bytes later at + 13.
        const qsizetype name_at = far_docks.indexOf(QByteArray("\0D\0o\0c\0k", 8));
        put_int(far_docks, name_at + 9, 4000);   // x of the floating rect, after the flags byte
        put_int(far_docks, name_at + 13, 3000);  // y
        Json far = floating;
        far["window"] = Json{{"maximized", false}, {"geometry", b64(far_geometry)}, {"dock_state", b64(far_docks)}};
        row("a screen that no longer exists", far);
    }
    void any_stored_state_restores_what_it_can() {
        QFETCH(QString, record);
        // The dock areas of a window that restored nothing, by object name. They are the measure
        // for the case in which the dock block is refused.
        std::map<std::string, Qt::DockWidgetArea> defaults;
        {
            auto fresh = window_of("ayse");
            for (QDockWidget* d : fresh->findChildren<QDockWidget*>()) defaults[d->objectName().toStdString()] = fresh->dockWidgetArea(d);
            test_support::close_quietly(fresh);
        }
        auto w = window_of("ayse");
        // Starts at the opposite of the record, so a true value later can only have come from it.
        w->app6_mode = false;
        w->_restored_ui_state = json_text::loads(record.toStdString());
        LogCapture log;
        // False means that no geometry was taken from the record; the window is then shown
        // maximised.
        if (w->apply_window_layout())
            w->show();
        else
            w->showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTest::qWait(200);
        w->statusBar()->showMessage("x", 100);  // one more layout pass, as the camera's message makes
        QTest::qWait(300);
        QVERIFY(w->app6_mode);
        for (QDockWidget* d : w->findChildren<QDockWidget*>()) {
            // A docked panel lies inside the window and a hidden one shows nowhere, so the
            // question of the screen concerns visible floating docks.
            if (!d->isFloating() || d->isHidden()) continue;
            bool on_a_screen = false;
            // Touching the usable area of one screen is enough; the dock need not fit on it
            // entirely.
            for (QScreen* s : QGuiApplication::screens()) on_a_screen = on_a_screen || s->availableGeometry().intersects(d->geometry());
            QVERIFY2(on_a_screen, qPrintable(d->objectName()));
        }
        const int refused = log.count("Dock yerleşimi geri yüklenemedi (panel adları değişmiş olabilir)");
        QVERIFY(refused <= 1);
        // Whether Qt refuses a random or shortened block is left open. If it does, the block must
        // be gone from the record in memory and the docks must stand in their default areas.
        if (refused == 1) {
            QVERIFY(!w->_restored_ui_state["window"].contains("dock_state"));
            for (QDockWidget* d : w->findChildren<QDockWidget*>())
                QVERIFY2(w->dockWidgetArea(d) == defaults[d->objectName().toStdString()], qPrintable(d->objectName()));
        }
        // What the next save writes is a block Qt takes.
        const Json again = w->capture_ui_state();
        test_support::close_quietly(w);
        auto next = window_of("ayse");
        next->show();
        QVERIFY(QTest::qWaitForWindowExposed(next.get()));
        // A further window takes the block that was just captured. restoreState() returns false
        // for a block it cannot use, so this shows that a damaged record does not live on through
        // the next save.
        QVERIFY(next->restoreState(block(again, "dock_state")));
        test_support::close_quietly(next);
    }

    // A 10 MB geometry text and a 10 MB identity key: refused, nothing half applied, no crash.
    void huge_values() {
        auto w = window_of("ayse");
        Json record = Json{{"version", 1}, {"app6", true}};
        // 'A' belongs to the base64 alphabet and decodes to millions of zero bytes; '%' does not
        // and is passed over, which leaves nothing. One text tests the size of the result, the
        // other the size of the input.
        record["window"] = Json{{"geometry", std::string(10 * 1024 * 1024, 'A')}, {"dock_state", std::string(10 * 1024 * 1024, '%')}};
        // The oversized key is dropped by itself; the ordinary identity next to it has to come
        // through.
        record["teshis_canli"] = Json{{std::string(10 * 1024 * 1024, 'x'), "03"}, {"ais:1", "03"}};
        w->_restored_ui_state = record;
        QVERIFY(!w->apply_window_layout());
        QVERIFY(w->app6_mode);
        QCOMPARE(w->teshis_canli, (Json{{"ais:1", "03"}}));
        test_support::close_quietly(w);
    }

    // An index is taken when it can be read as a whole number and lies between 0 and the last tab:
    // "1" gives 1 and 1.9 is cut to 1, while 2 with two tabs, -1, true and a map change nothing.
    // Where the start is 1, a wrong fall back to 0 would show.
    void tabs_values() {
        auto w = window_of("ayse");
        struct Case {
            const char* name;
            const char* tabs;
            int blue_before;
            int blue_after;
        };
        const std::vector<Case> cases = {
            {"count of tabs", R"({"blue": 2})", 0, 0},       {"text", R"({"blue": "1"})", 0, 1},
            {"fraction", R"({"blue": 1.9})", 0, 1},          {"minus one", R"({"blue": -1})", 1, 1},
            {"a boolean", R"({"blue": true})", 0, 0},        {"a map", R"({"blue": {}})", 0, 0},
            {"a text not a number", R"({"blue": "x"})", 1, 1}, {"tabs a list", R"([1, 1, 1])", 0, 0},
            {"tabs a number", "3", 0, 0},
        };
        for (const Case& c : cases) {
            w->tab_blue->setCurrentIndex(c.blue_before);
            // The ribbon is not named in these records, so it must stay where it was, whatever
            // happens to the blue tabs.
            const int ribbon = w->ribbon->currentIndex();
            Json record = Json{{"version", 1}};
            record["tabs"] = json_text::loads(c.tabs);
            w->_restored_ui_state = record;
            w->apply_window_layout();
            QVERIFY2(w->tab_blue->currentIndex() == c.blue_after, c.name);
            QVERIFY2(w->ribbon->currentIndex() == ribbon, c.name);
        }
        // The ribbon's own count is the bound too.
        w->ribbon->setCurrentIndex(0);
        // An index equal to the count is one past the last tab, so the ribbon stays at 0.
        w->_restored_ui_state = Json{{"version", 1}, {"tabs", {{"ribbon", w->ribbon->count()}}}};
        w->apply_window_layout();
        QCOMPARE(w->ribbon->currentIndex(), 0);
        test_support::close_quietly(w);
    }

    // Identities, zone alerts and APP-6D from a record, pushed only to a ready page.
    void personal_values_of_a_record() {
        auto w = window_of("ayse");
        RecordingPage page;
        test_support::record_page(*w, page);
        // 6000 identities meet a limit of 5000, so the first 1000 go, from "ais:0" to "ais:999".
        // What remains starts at "ais:1000" and ends at "ais:5999".
        config::set("TESHIS_CANLI_AZAMI", 5000);
        Json record = Json{{"version", 1}, {"app6", false}, {"teshis_canli", identities(6000)}};
        record["bolge_uyarilari"] = Json::array(
            {Json{{"anahtar", "shape_7"}, {"ad", "Z1"}, {"halka", json_text::loads("[[32.6,39.8],[33,39.8],[33,40]]")}}});
        // Set against the record, which says false, so that the change is visible.
        w->app6_mode = true;
        // With the page not ready the values are kept in the window and nothing is sent, which the
        // check on the recorded calls confirms.
        w->is_cesium_ready = false;
        w->_restored_ui_state = record;
        w->apply_window_layout();
        QVERIFY(!w->app6_mode);
        QCOMPARE(w->teshis_canli.size(), std::size_t(5000));
        QVERIFY(!w->teshis_canli.contains("ais:999") && w->teshis_canli.contains("ais:1000") &&
                w->teshis_canli.contains("ais:5999"));
        QCOMPARE(w->bolge_uyarilari.size(), std::size_t(1));
        QVERIFY(!page.contains("canliTeshisYukle") && !page.contains("BolgeUyari"));
        // A list where a map belongs and the other way round: emptied, not kept.
        w->is_cesium_ready = true;
        w->_restored_ui_state = json_text::loads(R"({"version": 1, "teshis_canli": [1, 2], "bolge_uyarilari": {"a": 1}})");
        w->apply_window_layout();
        QCOMPARE(w->teshis_canli, Json::object());
        QCOMPARE(w->bolge_uyarilari, Json::array());
        // The empty map is sent as well. Without that call the page would go on showing the
        // identities it had before.
        QVERIFY(page.contains("canliTeshisYukle({})"));
        QVERIFY(page.contains("BolgeUyari"));
        // No app6 key: unchanged.
        w->app6_mode = true;
        w->_restored_ui_state = Json{{"version", 1}};
        w->apply_window_layout();
        QVERIFY(w->app6_mode);
        test_support::close_quietly(w);
    }

    // Blue open and red hidden: the assets button unchecked, no handler run, no dock moved.
    void panel_buttons_follow_the_docks() {
        auto w = window_of("ayse");
        w->dck_blue->show();
        w->dck_red->hide();
        // Both buttons are set to the wrong state first, so the call has something to correct in
        // each direction.
        w->btn_toggle_assets->setChecked(true);
        w->dck_layers->show();
        w->btn_toggle_layers->setChecked(false);
        // The spies come after the buttons have been set, so that the preparation is not counted.
        // A `toggled` signal from the call itself would run the handlers, which may show or hide
        // docks.
        QSignalSpy toggled(w->btn_toggle_assets, &QAbstractButton::toggled);
        QSignalSpy layers_toggled(w->btn_toggle_layers, &QAbstractButton::toggled);
        w->_sync_panel_buttons();
        // One button stands for two docks, blue and red, and is checked only if neither is hidden.
        QVERIFY(!w->btn_toggle_assets->isChecked());
        QVERIFY(w->btn_toggle_layers->isChecked());
        QCOMPARE(toggled.count() + layers_toggled.count(), 0);
        QVERIFY(!w->dck_blue->isHidden() && w->dck_red->isHidden());
        // No assistant dock: its button is left as it is.
        if (w->btn_toggle_ai && !w->ai_dock) {
            w->btn_toggle_ai->setChecked(true);
            w->_sync_panel_buttons();
            QVERIFY(w->btn_toggle_ai->isChecked());
        }
        test_support::close_quietly(w);
    }

    // Once the globe is ready: an open search dock is refilled, hidden docks are left alone.
    void restored_docks_are_refilled() {
        auto w = window_of("ayse");
        QVERIFY(w->search_dock && w->asterix_dock);
        w->search_dock->show();
        w->asterix_dock->hide();
        // The dock is open but its button says otherwise. The button being checked afterwards is
        // the sign that the dock's opening steps were run again.
        w->btn_toggle_search->setChecked(false);
        w->btn_toggle_asterix_panel->setChecked(false);
        w->_restored_ui_state = nullptr;
        // There is no record, so no camera to return to and the result is false. The docks are
        // refilled all the same; the return value speaks of the camera alone.
        QVERIFY(!w->apply_scene_state());
        QVERIFY(w->btn_toggle_search->isChecked());  // the fill ran
        QVERIFY(!w->search_dock->isHidden());
        QVERIFY(w->asterix_dock->isHidden());
        QVERIFY(!w->btn_toggle_asterix_panel->isChecked());
        test_support::close_quietly(w);
    }

    // ---- scene ----

    void camera_return() {
        auto w = window_of("ayse");
        RecordingPage page;
        test_support::record_page(*w, page);
        config::set("UI_STATE_RESTORE_CAMERA_DELAY_MS", 0);
        // Nothing usable: false, nothing scheduled.
        for (const char* rec : {"null", R"({"version": 1})", R"({"version": 1, "camera": {"lat": 1}})",
                                R"({"version": 1, "camera": [1, 2]})"}) {
            // No record, no camera, a camera without a longitude, and a list where a map belongs.
            w->_restored_ui_state = json_text::loads(rec);
            QVERIFY2(!w->apply_scene_state(), rec);
        }
        // With the delay at 0 a scheduled call would have run well within 50 ms.
        QTest::qWait(50);
        QVERIFY(!page.contains("applyCameraState"));
        w->_restored_ui_state = json_text::loads(R"({"version": 1, "camera": {"lat": 39.5, "lon": 32.25, "yer": "Çankaya"}})");
        LogCapture log;
        // Called twice on purpose: the record stays in the window after use, so both calls return
        // true and two camera calls reach the page.
        QVERIFY(w->apply_camera_state());
        QVERIFY(w->apply_camera_state());
        QVERIFY(!page.contains("applyCameraState"));  // not before the next turn
        QVERIFY(wait_until([&] { return page.count_containing("applyCameraState") == 2; }, 2000));
        QVERIFY(page.contains(R"(applyCameraState({"lat": 39.5, "lon": 32.25, "yer": "\u00c7ankaya"}))"));
        // The record has no height, so the log line says "h=None" and the return still goes ahead.
        QCOMPARE(log.count("Son harita bölgesi geri yüklendi: lat=39.5 lon=32.25 h=None"), 2);
        QCOMPARE(w->statusBar()->currentMessage(), QString("Son çalışılan harita bölgesine dönüldü"));
        QVERIFY(w->_restored_ui_state.is_object());  // not used up
        test_support::close_quietly(w);
    }

    // Deleting the record is done on the server first. If that fails, the record in memory stays
    // too, so the two do not drift apart; the second attempt succeeds and clears both.
    void reset() {
        auto w = window_of("ayse");
        put_state(*peer_, peer_->users.ayse, R"({"version": 1})");
        w->fetch_ui_state();
        ps::add_fault(fault("DELETE", 500, R"({"error": "kilitli"})"));
        LogCapture log;
        QVERIFY(!w->reset_ui_state());
        QVERIFY(log.has("Oturum görünümü silinemedi: "));
        QVERIFY(w->_restored_ui_state.is_object());
        QVERIFY(stored_state(*peer_, peer_->users.ayse).is_object());
        QVERIFY(w->reset_ui_state());
        QVERIFY(log.has("Kayıtlı oturum görünümü silindi"));
        QVERIFY(w->_restored_ui_state.is_null());
        QVERIFY(stored_state(*peer_, peer_->users.ayse).is_null());
        test_support::close_quietly(w);
    }

    // ---- change of user ----

    // Through the ribbon's user switch: the next user without a record gets every
    // default; one with a record gets it; the leaving user's record was written first.
    void a_switch_returns_to_defaults() {
        // The default is set to off, so the flag the first user switches on can be told from it
        // after the change.
        config::set("APP6_DEFAULT_ENABLED", false);
        auto w = window_of("ayse");
        RecordingPage page;
        test_support::record_page(*w, page);
        w->is_cesium_ready = true;
        auto* dock = qobject_cast<MapLayersDock*>(w->dck_layers);
        QVERIFY(dock);
        // The layer layout as the dock was built, taken before anything is changed; the next user
        // must get back to it.
        const Json built = dock->varsayilan_duzen;
        // Ayşe's own arrangement.
        w->ribbon->tabBar()->moveTab(3, 0);
        w->serit_dugmelerini_uygula(json_text::loads(R"({"analiz": ["Temizle"]})"));
        dock->layer_items.value("asset:radars")->setCheckState(0, Qt::Unchecked);
        w->app6_mode = true;
        w->teshis_canli = Json{{"ais:1", "03"}};
        w->bolge_uyarilari = Json::array({Json{{"ad", "Z1"}}});
        // Stands in for the login dialog: it signs the next user in and returns whether that
        // worked.
        w->_giris_diyalogu = [] { return account_control::account_control().login("veli", "veli-parola"); };
        {
            // The block limits the answering of message boxes to the change of user.
            modal_script::BoxAnswers boxes;
            w->change_user_session();
        }
        // Read after the change, while another user is signed in: the record was written under the
        // leaving user's id and not under the new one's.
        const Json ayse = stored_state(*peer_, peer_->users.ayse);
        QCOMPARE(ayse["app6"], Json(true));
        QCOMPARE(ayse["teshis_canli"], (Json{{"ais:1", "03"}}));
        QCOMPARE(ayse["bolge_uyarilari"].size(), std::size_t(1));
        QCOMPARE(w->serit_sirasi_sozlugu(), RibbonMixin::SERIT_VARSAYILAN_SIRA);
        QCOMPARE(w->serit_dugme_sozlugu(), Json::object());
        QCOMPARE(dock->duzen_sozlugu()["acik"], built["acik"]);
        QVERIFY(!w->app6_mode);
        QCOMPARE(w->teshis_canli, Json::object());
        QCOMPARE(w->bolge_uyarilari, Json::array());
        // Null and not an empty layout: for the new user nothing has been read or changed yet, and
        // a capture leaves the key out in that state.
        QVERIFY(w->varlik_duzeni_sozluk().is_null());
        // The page has to be told too, or it would keep drawing the symbols the way the first user
        // had them.
        QVERIFY(page.contains("setApp6Mode(false)"));
        // Back to Ayşe: hers again.
        w->_giris_diyalogu = [] { return account_control::account_control().login("ayse", "ayse-parola"); };
        {
            modal_script::BoxAnswers boxes;
            w->change_user_session();
        }
        QVERIFY(w->app6_mode);
        QCOMPARE(w->teshis_canli, (Json{{"ais:1", "03"}}));
        // Compared with what the peer stored, so the whole way is covered: captured, written,
        // fetched and applied.
        QCOMPARE(w->serit_dugme_sozlugu(), ayse["serit_dugmeleri"]);
        QCOMPARE(dock->layer_items.value("asset:radars")->checkState(0), Qt::Unchecked);
        test_support::close_quietly(w);
    }

    // The counterpart to the switch above. The user has no record and the default is on, so
    // loading the personal settings must turn the flag from false to true.
    void default_app6_on_a_switch() {
        config::set("APP6_DEFAULT_ENABLED", true);
        auto w = window_of("veli");
        w->app6_mode = false;
        w->kullanici_ozellestirmelerini_yukle();
        QVERIFY(w->app6_mode);
        test_support::close_quietly(w);
    }

    // A theme that is missing, empty or null falls back to "system". Any other value goes by its
    // text and is not compared with a list of names, so the number 5 gives "5".
    void theme_name() {
        QCOMPARE(ViewMemoryMixin::_kullanici_tema_adi(Json::object()), QString("system"));
        QCOMPARE(ViewMemoryMixin::_kullanici_tema_adi(Json{{"theme", ""}}), QString("system"));
        QCOMPARE(ViewMemoryMixin::_kullanici_tema_adi(Json{{"theme", nullptr}}), QString("system"));
        QCOMPARE(ViewMemoryMixin::_kullanici_tema_adi(Json{{"theme", "dark"}}), QString("dark"));
        QCOMPARE(ViewMemoryMixin::_kullanici_tema_adi(Json{{"theme", 5}}), QString("5"));
    }
};

QTEST_MAIN(TestViewMemory)
#include "test_view_memory.moc"
