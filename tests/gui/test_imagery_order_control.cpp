// The imagery-request manager against the local peer: the worker's jobs, the
// two windows opened from the page and the ribbon, sending, deleting, flying to
// a request's region, polling with its status messages and the globe's status
// map, the resets of a user switch, and the shutdown's bounded waits.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/imagery_order_control.h"
#include "peer/routes_store_api.h"
#include "server/store_link.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "views/imagery_order_view.h"
#include "window/bridge.h"
#include "window/command_strip.h"
#include "window/strip_widgets.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

namespace ps = peer::store;
using imagery_order_view::GoruntuIsteklerimPenceresi;
using imagery_order_view::ImageryOrderPenceresi;

namespace {

const char* const kPath = "/api/db/goruntu-istekleri";
const QString kStatusScript = "window.ZEF && window.ZEF.ImageryOrder && window.ZEF.ImageryOrder.durumlariYukle(";

Json rect(const Json& id, const Json& ad = "Port", double w = 10, double s = 30, double e = 20, double n = 40) {
    return Json{{"id", id}, {"ad", ad}, {"koseler", Json::array({{w, s}, {e, s}, {e, n}, {w, n}})}};
}

Json rec(long long id, const std::string& durum, const std::string& shape_id = "12", const std::string& updated = "",
         const std::string& name = "Port") {
    Json r{{"id", id}, {"durum", durum}, {"shape_id", shape_id}, {"shape_name", name}, {"note", ""},
           {"created_at", "2026-03-01T10:00:00"}, {"min_lon", 10}, {"min_lat", 30}, {"max_lon", 20}, {"max_lat", 40}};
    if (!updated.empty()) r["updated_at"] = updated;
    return r;
}

ps::Fault fault(const std::string& method, int status, const std::string& body, int delay_ms = 0,
                const std::string& path = kPath) {
    ps::Fault f;
    f.method = method;
    f.path = path;
    f.status = status;
    f.body = body;
    f.delay_ms = delay_ms;
    return f;
}

// The status bar's own timer: how long the current message stays.
int message_ms(QMainWindow& w) {
    auto* t = w.statusBar()->findChild<QTimer*>();
    return t && t->isActive() ? t->interval() : -1;
}

}  // namespace

class TestImageryOrderControl : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    std::unique_ptr<MainWindow> w;
    test_support::RecordingPage page;

    GoruntuIstekDurumu& st() { return w->_gi_durum(); }
    void login(const std::string& user = "ayse", double timeout = 5) {
        w->store_link = std::make_shared<store_link::StoreLink>(peer_->url(), timeout);
        QVERIFY(w->store_link->login(user, user + "-parola").first);
    }
    // Workers all released: both signals of every job handled (the bound is only
    // for a job that never ends; a loaded machine may take its time).
    bool settle(int ms = 60000) {
        return test_support::wait_until([&] { return st().isciler.empty(); }, ms);
    }
    void open_rect(const Json& msg) {
        w->bridge->onImageryOrder(QString::fromStdString(json_text::dumps(msg)));
        QCoreApplication::processEvents();
        QTest::qWait(1);
        QCoreApplication::processEvents();
    }
    long long server_count() {
        return peer_->ctx().db.query("SELECT COUNT(*) AS n FROM store_imagery")[0]["n"].get<long long>();
    }
    int status_scripts() const { return page.count_containing(kStatusScript); }

private slots:
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        // No poll of its own in the middle of a case on a loaded machine: the cases
        // that need one set the interval or fire the timer themselves.
        config::set("GORUNTU_ISTEK_YOKLAMA_SN", 3600);
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        w = std::make_unique<MainWindow>();
        test_support::record_page(*w, page);
        w->is_cesium_ready = true;
        w->statusBar()->clearMessage();
        page.clear();
    }
    void cleanup() {
        if (w) settle();
        test_support::close_quietly(w);
        ps::clear_faults();
        peer_.reset();
        config::reset_overrides();
    }

    // ---- the worker and the groundwork ----

    void state_map_is_made_once_with_its_entries_in_order() {
        GoruntuIstekDurumu* first = &st();
        QCOMPARE(&st(), first);
        QStringList keys;
        for (const char* k : GoruntuIstekDurumu::ANAHTARLAR) keys << k;
        QCOMPARE(keys, QStringList({"istekler", "durumlar", "yuklendi", "pencereler", "liste", "isciler", "yoklaniyor",
                                    "zamanlayici"}));
        QVERIFY(st().istekler.empty() && !st().yuklendi && !st().yoklaniyor && !st().zamanlayici);
    }

    void worker_keys_and_failures() {
        login();
        struct Case {
            const char* tur;
            Json govde;
            bool ok;
            QString key;
        };
        const Json kutu{{"min_lon", 10}, {"min_lat", 30}, {"max_lon", 20}, {"max_lat", 40}};
        const std::vector<Case> cases{
            {"gonder", Json{{"kutu", kutu}, {"note", "n"}, {"shape_id", "12"}, {"shape_name", "P"}}, true, "12"},
            {"sil", Json{{"id", 7}}, false, "7"},  // not held: 404
            {"liste", Json(), true, ""},
            {"baska", Json::object(), true, ""},
            {"sil", Json::object(), false, ""},  // no id: the call is never made
        };
        for (const Case& c : cases) {
            _GoruntuIsci isci(w->store_link, c.tur, c.govde);
            QVERIFY(isci._govde.is_object());
            QSignalSpy spy(&isci, &_GoruntuIsci::bitti);
            isci.start();
            // A failed check must not destroy a running thread.
            const auto join = qScopeGuard([&] { isci.wait(30000); });
            QVERIFY(spy.wait(8000));
            isci.wait();
            QCOMPARE(spy.size(), 1);
            QCOMPARE(spy[0][0].toString(), QString(c.tur));
            QCOMPARE(spy[0][1].toBool(), c.ok);
            QCOMPARE(spy[0][3].toString(), c.key);
            if (!c.ok) QVERIFY(spy[0][2].value<Json>().is_string());
        }
        // No client at all: ok false with the reason.
        _GoruntuIsci bos(nullptr, "liste");
        QSignalSpy spy(&bos, &_GoruntuIsci::bitti);
        bos.start();
        const auto join = qScopeGuard([&] { bos.wait(30000); });
        QVERIFY(spy.wait(5000));
        QVERIFY(!spy[0][1].toBool());
    }

    void jobs_reach_their_handlers_and_are_released() {
        login();
        log_capture::LogCapture logs;
        // A delete of 7 reaches its handler as the integer 7.
        w->_gi_isci_baslat("sil", Json{{"id", 7}});
        QCOMPARE(st().isciler.size(), std::size_t(1));
        QVERIFY(settle());
        QVERIFY(logs.has("Görüntü isteği silinemedi #7: "));
        // A list job without a body answers the list handler.
        w->_gi_isci_baslat("liste");
        QVERIFY(settle());
        QVERIFY(st().yuklendi);
    }

    void logged_in_three_ways() {
        w->store_link.reset();
        QVERIFY(!w->_gi_baglanti_var());
        w->store_link = std::make_shared<store_link::StoreLink>(peer_->url(), 5);
        QVERIFY(!w->_gi_baglanti_var());
        QVERIFY(w->store_link->login("ayse", "ayse-parola").first);
        QVERIFY(w->_gi_baglanti_var());
    }

    // ---- opening the windows ----

    void same_rectangle_twice_gives_one_dialog() {
        login();
        open_rect(rect(12));
        QCOMPARE(st().pencereler.size(), std::size_t(1));
        ImageryOrderPenceresi* dlg = st().pencereler.at("12");
        QVERIFY(dlg && dlg->isVisible());
        QCOMPARE(dlg->shape_id, QString("12"));
        dlg->txtNot->setPlainText("keep me");
        open_rect(rect(12, "Other", 11, 31, 21, 41));
        QCOMPARE(st().pencereler.size(), std::size_t(1));
        QCOMPARE(st().pencereler.at("12").data(), dlg);
        QCOMPARE(dlg->kutu, (Json{{"min_lon", 11.0}, {"min_lat", 31.0}, {"max_lon", 21.0}, {"max_lat", 41.0}}));
        QCOMPARE(dlg->txtNot->toPlainText(), QString("keep me"));
        QCOMPARE(dlg->ad, QString("Port"));
        open_rect(rect("13"));
        QCOMPARE(st().pencereler.size(), std::size_t(2));
        QVERIFY(w->_gi_yoklama_gerekli());
        QVERIFY(st().zamanlayici && st().zamanlayici->isActive());
        // Closing forgets it; a close for a key not held changes nothing.
        dlg->reject();
        QCOMPARE(st().pencereler.count("12"), std::size_t(0));
        w->_gi_pencere_kapandi("nope");
        QCOMPARE(st().pencereler.size(), std::size_t(1));
    }

    void page_messages_and_their_keys() {
        login();
        log_capture::LogCapture logs;
        // Not a map: nothing at all.
        for (const char* text : {"[1, 2]", "\"metin\""}) w->bridge->onImageryOrder(text);
        QTest::qWait(5);
        QVERIFY(st().pencereler.empty());
        QCOMPARE(w->statusBar()->currentMessage(), QString());

        // Not a rectangle: the notice for 6 s.
        Json rotated{{"id", "r"}, {"koseler", Json::array({{0, 1}, {1, 0}, {2, 1}, {1, 2}})}};
        for (const Json& m : {Json{{"id", "m"}}, rotated}) {
            w->statusBar()->clearMessage();
            open_rect(m);
            QCOMPARE(w->statusBar()->currentMessage(), QString("An image request can only be created for rectangle drawings."));
            QCOMPARE(message_ms(*w), 6000);
        }
        QCOMPARE(logs.count("Görüntü isteği: şekil dikdörtgen değil, pencere açılmadı"), 2);
        QVERIFY(st().pencereler.empty());

        // The key: zero and false are empty; 150 characters are cut to 100; a name to 200.
        const std::string uzun(150, 'a');
        open_rect(rect(0));
        open_rect(rect(false));
        QCOMPARE(st().pencereler.size(), std::size_t(1));
        QVERIFY(st().pencereler.count(""));
        open_rect(rect(uzun, std::string(300, 'b')));
        open_rect(rect(uzun.substr(0, 100) + "zz"));
        QCOMPARE(st().pencereler.size(), std::size_t(2));
        ImageryOrderPenceresi* d = st().pencereler.at(QString(100, 'a'));
        QCOMPARE(d->ad.size(), 200);
    }

    // Logged out, so that no poll replaces the list held.
    void a_dialog_lists_its_rectangle_requests() {
        st().istekler = Json::array({rec(9, "DEVAM", "12"), rec(8, "BEKLEMEDE", "x"), rec(7, "TAMAMLANDI", "12")});
        Json num = rec(6, "BEKLEMEDE");
        num["shape_id"] = 12;  // a number is not the text "12"
        st().istekler.push_back(num);
        const Json mine = w->_gi_sekil_istekleri("12");
        QCOMPARE(mine.size(), std::size_t(2));
        QCOMPARE(mine[0]["id"], Json(9));
        QCOMPARE(mine[1]["id"], Json(7));
        open_rect(rect(12));
        QCOMPARE(st().pencereler.at("12")->lstGecmis->count(), 2);
    }

    void logged_out_dialog_then_login_enables_send() {
        open_rect(rect(12));
        ImageryOrderPenceresi* dlg = st().pencereler.at("12");
        QVERIFY(!dlg->btnGonder->isEnabled());
        QCOMPARE(dlg->lblMesaj->text(), QString("Not logged in to the server — the request cannot be sent."));
        QVERIFY(st().isciler.empty());
        login();
        open_rect(rect(12));
        QCOMPARE(st().pencereler.at("12").data(), dlg);
        QVERIFY(dlg->btnGonder->isEnabled());
        QCOMPARE(dlg->lblMesaj->text(), QString());
    }

    void list_window_from_the_ribbon() {
        // Logged out: the red notice, no poll, Delete off.
        w->btn_goruntu_istekleri->click();
        QPointer<GoruntuIsteklerimPenceresi> lw = st().liste;
        QVERIFY(lw && lw->isVisible());
        QCOMPARE(lw->lblMesaj->text(), QString("Not logged in to the server — requests cannot be retrieved."));
        QVERIFY(!lw->_baglanti);
        QVERIFY(st().isciler.empty());
        // Logged in: the same window, a poll fills it.
        login();
        w->btn_goruntu_istekleri->click();
        QCOMPARE(st().liste.data(), lw.data());
        QVERIFY(st().yoklaniyor);
        QVERIFY(settle());
        QVERIFY(lw->_baglanti);
        lw->reject();
        QVERIFY(!st().liste);
        QTRY_VERIFY(!lw);
    }

    // ---- sending ----

    void a_send_reaches_the_peer_trimmed_and_cut() {
        login();
        open_rect(rect(12));
        ImageryOrderPenceresi* dlg = st().pencereler.at("12");
        // The opening polls; an answer of that poll coming in after the send's would
        // replace the list with one made before the request existed.
        QVERIFY(settle());
        config::set("GORUNTU_ISTEK_NOT_AZAMI", 5);
        QVERIFY(w->imagery_order_gonder("12", QString::fromUtf8(" \n\tçağrı ışık\n ")));
        QVERIFY(settle());
        const auto seen = ps::last_seen(kPath);
        QVERIFY(seen);
        const Json body = json_text::loads(seen->body);
        QCOMPARE(test_support::keys_of(body), (std::vector<std::string>{"kutu", "note", "shape_id", "shape_name"}));
        QCOMPARE(body["note"], Json("çağrı"));
        QCOMPARE(body["shape_id"], Json("12"));
        QCOMPARE(body["shape_name"], Json("Port"));
        QCOMPARE(body["kutu"], dlg->kutu);
        QCOMPARE(server_count(), 1);
        QCOMPARE(st().istekler.size(), std::size_t(1));
        const long long id = st().istekler[0]["id"].get<long long>();
        QCOMPARE(st().durumlar.at(id), std::string("BEKLEMEDE"));
        QCOMPARE(w->statusBar()->currentMessage(), QString("Image request #%1 sent to the server.").arg(id));
        QCOMPARE(message_ms(*w), 6000);
        QCOMPARE(dlg->lblMesaj->text(),
                 QString("Request #%1 sent. It will appear here when the server changes its status.").arg(id));
        QCOMPARE(dlg->lstGecmis->count(), 1);
        // The globe learns the rectangle's status.
        QVERIFY(page.contains(kStatusScript + "{\"12\": {\"id\": " + QString::number(id) + ", \"durum\": \"BEKLEMEDE\""));
        // Without a dialog nothing is sent.
        QVERIFY(!w->imagery_order_gonder("99", "x"));
        QVERIFY(st().isciler.empty());
    }

    void bad_send_answers_leave_the_list_alone() {
        login();
        open_rect(rect(12));
        ImageryOrderPenceresi* dlg = st().pencereler.at("12");
        // The opening polls; its answer would replace the list set below.
        QVERIFY(settle());
        st().istekler = Json::array({rec(5, "DEVAM")});
        struct Case {
            int status;
            std::string body;
            QString shown;
        };
        const QString unexpected = "The request could not be sent: The server returned an unexpected response.";
        const std::vector<Case> cases{
            {201, R"({"istek": {"id": "7", "durum": "BEKLEMEDE"}})", unexpected},
            {201, R"({"istek": {"id": 7, "durum": "X"}})", unexpected},
            {201, R"({"success": true})", unexpected},
            {500, R"({"error": "patladı"})", "The request could not be sent: "},
        };
        for (const Case& c : cases) {
            ps::add_fault(fault("POST", c.status, c.body));
            QVERIFY(w->imagery_order_gonder("12", "n"));
            QVERIFY(settle());
            QVERIFY2(dlg->lblMesaj->text().startsWith(c.shown), qPrintable(dlg->lblMesaj->text()));
            QCOMPARE(st().istekler, Json::array({rec(5, "DEVAM")}));
            QVERIFY(dlg->btnGonder->isEnabled());
        }
        // Logged out: answered at once, nothing started.
        w->store_link->logout();
        QVERIFY(!w->imagery_order_gonder("12", "n"));
        QCOMPARE(dlg->lblMesaj->text(), QString("Not logged in to the server — the request cannot be sent."));
    }

    void a_known_id_is_replaced_not_doubled() {
        login();
        open_rect(rect(12));
        // The opening polls; its answer would replace the list set below.
        QVERIFY(settle());
        st().istekler = Json::array({rec(9, "DEVAM", "x"), rec(7, "TAMAMLANDI", "12"), rec(3, "BEKLEMEDE")});
        ps::add_fault(fault("POST", 201, json_text::dumps(Json{{"istek", rec(7, "BEKLEMEDE", "12")}})));
        QVERIFY(w->imagery_order_gonder("12", ""));
        QVERIFY(settle());
        QCOMPARE(st().istekler.size(), std::size_t(3));
        QCOMPARE(st().istekler[1]["id"], Json(7));
        QCOMPARE(st().istekler[1]["durum"], Json("BEKLEMEDE"));
        QCOMPARE(st().durumlar.at(7), std::string("BEKLEMEDE"));
    }

    // ---- deleting ----

    void deleting_from_the_list_window() {
        login();
        open_rect(rect(12));
        QVERIFY(settle());  // the opening poll, answered before the send's
        QVERIFY(w->imagery_order_gonder("12", "a"));
        QVERIFY(settle());
        const long long id = st().istekler[0]["id"].get<long long>();
        w->btn_goruntu_istekleri->click();
        QVERIFY(settle());
        GoruntuIsteklerimPenceresi* lw = st().liste;
        lw->tablo->selectRow(0);
        modal_script::ModalScript yes(5000);
        yes.click("Yes, delete").start();
        QVERIFY(lw->sil());
        QVERIFY(settle());
        QCOMPARE(server_count(), 0);
        QVERIFY(st().istekler.empty());
        QCOMPARE(w->statusBar()->currentMessage(), QString("Image request #%1 deleted.").arg(id));
        QCOMPARE(lw->lblMesaj->text(), QString("Request #%1 deleted.").arg(id));
        QVERIFY(page.contains(kStatusScript + "{}); true;"));

        // A deletion the server refuses: the window says so and a poll is asked for.
        st().istekler = Json::array({rec(44, "DEVAM")});
        lw->istekleri_goster(st().istekler);
        QVERIFY(w->imagery_order_sil(Json(44)));
        QVERIFY(settle());
        QVERIFY2(lw->lblMesaj->text().startsWith("Request #44 could not be deleted: "), qPrintable(lw->lblMesaj->text()));
        QVERIFY(st().istekler.empty());  // the poll brought the server's list
    }

    void a_deletion_of_an_id_not_held() {
        login();
        st().istekler = Json::array({rec(5, "DEVAM")});
        w->_gi_silme_bitti(77, true, Json{{"success", true}});
        QCOMPARE(w->statusBar()->currentMessage(), QString("Image request #77 deleted."));
        QCOMPARE(st().istekler, Json::array({rec(5, "DEVAM")}));
        // Logged out: the window is answered, nothing started.
        w->store_link->logout();
        w->goruntu_istekleri_listesini_ac();
        QVERIFY(!w->imagery_order_sil(Json(5)));
        QCOMPARE(st().liste->lblMesaj->text(), QString("Not logged in to the server — requests cannot be retrieved."));
        QVERIFY(st().isciler.empty());
    }

    // ---- flying to a region ----

    void flights_to_a_region() {
        const QString head =
            "(function(){var v=window.viewer; if(!v) return; v.camera.flyTo({destination: Cesium.Rectangle.fromDegrees(";
        const QString tail = "), duration: 1.5});})(); true;";
        struct Case {
            Json istek;
            QString numbers;
        };
        Json texts = rec(1, "DEVAM");
        texts["min_lon"] = "10";
        texts["max_lon"] = " 20 ";
        const std::vector<Case> cases{
            {rec(1, "DEVAM"), "8.0, 28.0, 22.0, 42.0"},
            {Json{{"min_lon", -179}, {"min_lat", 85}, {"max_lon", -170}, {"max_lat", 89}}, "-180.0, 84.2, -168.2, 89.8"},
            {Json{{"min_lon", 0.0}, {"min_lat", 0.0}, {"max_lon", 0.0001}, {"max_lat", 0.0001}},
             "-2e-05, -2e-05, 0.00012, 0.00012"},
            {Json{{"min_lon", 0}, {"min_lat", 0}, {"max_lon", 0.00025}, {"max_lat", 0.00025}},
             "-5e-05, -5e-05, 0.00030000000000000003, 0.00030000000000000003"},
            {Json{{"min_lon", 170}, {"min_lat", -89}, {"max_lon", 179.5}, {"max_lat", -85}}, "168.1, -89.8, 180.0, -84.2"},
            {texts, "8.0, 28.0, 22.0, 42.0"},
        };
        for (const Case& c : cases) {
            page.clear();
            QVERIFY(w->imagery_order_bolgesine_git(c.istek));
            QCOMPARE(page.scripts.size(), std::size_t(1));
            QCOMPARE(page.scripts[0], head + c.numbers + tail);
        }
        page.clear();
        for (const Json& bad : {Json("ten"), Json(), Json::array(), Json(true)}) {
            Json r = rec(1, "DEVAM");
            r["min_lat"] = bad;
            QVERIFY(!w->imagery_order_bolgesine_git(r));
        }
        Json no_north = rec(1, "DEVAM");
        no_north.erase("max_lat");
        QVERIFY(!w->imagery_order_bolgesine_git(no_north));
        QVERIFY(!w->imagery_order_bolgesine_git(Json::array()));
        w->is_cesium_ready = false;
        QVERIFY(!w->imagery_order_bolgesine_git(rec(1, "DEVAM")));
        QVERIFY(page.scripts.empty());
    }

    // ---- polling ----

    void a_reset_logged_out_empties_everything() {
        open_rect(rect(12));
        w->goruntu_istekleri_listesini_ac();
        QPointer<GoruntuIsteklerimPenceresi> lw = st().liste;
        st().istekler = Json::array({rec(3, "DEVAM")});
        st().durumlar[3] = "DEVAM";
        st().yuklendi = true;
        page.clear();
        w->goruntu_isteklerini_yenile();
        QVERIFY(st().istekler.empty() && st().durumlar.empty() && !st().yuklendi);
        QVERIFY(st().pencereler.empty());
        QVERIFY(!st().liste);
        QCOMPARE(page.scripts, std::vector<QString>{kStatusScript + "{}); true;"});
        QVERIFY(st().isciler.empty());
        QTRY_VERIFY(!lw);
    }

    void list_arrivals_and_their_messages() {
        login();
        log_capture::LogCapture logs;
        // The first list is the starting point: no message.
        w->_gi_liste_geldi(true, Json{{"istekler", Json::array({rec(4, "BEKLEMEDE"), rec(2, "BEKLEMEDE", "", "", "")})}});
        QCOMPARE(status_scripts(), 1);
        QCOMPARE(w->statusBar()->currentMessage(), QString());

        // The same signature: nothing refreshed, nothing sent.
        page.clear();
        w->_gi_liste_geldi(true, Json{{"istekler", Json::array({rec(2, "BEKLEMEDE", "", "", ""), rec(4, "BEKLEMEDE")})}});
        QCOMPARE(status_scripts(), 0);

        // Only updated_at changed: a refresh, no message.
        w->_gi_liste_geldi(true,
                           Json{{"istekler", Json::array({rec(4, "BEKLEMEDE", "12", "2026-03-01T11:00:00"),
                                                          rec(2, "BEKLEMEDE", "", "", "")})}});
        QCOMPARE(status_scripts(), 1);
        QCOMPARE(w->statusBar()->currentMessage(), QString());

        // Two changes: the smaller id's message last, for 15 s.
        page.clear();
        w->_gi_liste_geldi(true, Json{{"istekler", Json::array({rec(4, "DEVAM", "12", "2026-03-01T11:00:00"),
                                                                rec(2, "REDDEDILDI", "", "", "")})}});
        QVERIFY(logs.has("Image request #4 (Port): Pending → In progress"));
        QCOMPARE(w->statusBar()->currentMessage(), QString("Image request #2 (Rectangle): Pending → Rejected"));
        QVERIFY(logs.index_of("#4 (Port)") < logs.index_of("#2 (Rectangle)"));
        QCOMPARE(message_ms(*w), 15000);
        QCOMPARE(status_scripts(), 1);

        // A failed poll, an answer that is no map: list and colours kept.
        page.clear();
        const Json before = st().istekler;
        for (const auto& [ok, sonuc] : std::vector<std::pair<bool, Json>>{
                 {false, Json("Sunucuya bağlanılamıyor: x")}, {true, Json::array()}, {true, Json("metin")}}) {
            st().yoklaniyor = true;
            w->_gi_liste_geldi(ok, sonuc);
            QVERIFY(!st().yoklaniyor);
            QCOMPARE(st().istekler, before);
        }
        QCOMPARE(status_scripts(), 0);

        // `istekler` missing or a map, records without an integer id: an empty list.
        for (const Json& s : {Json::object(), Json{{"istekler", Json::object()}},
                              Json{{"istekler", Json::array({Json{{"id", "4"}, {"durum", "DEVAM"}}})}}}) {
            w->_gi_liste_geldi(true, s);
            QVERIFY(st().istekler.empty());
        }
    }

    void polls_against_the_peer() {
        login();
        open_rect(rect(12));
        QVERIFY(settle());  // the opening poll, answered before the send's
        QVERIFY(w->imagery_order_gonder("12", "n"));
        QVERIFY(settle());
        const long long id = st().istekler[0]["id"].get<long long>();
        QVERIFY(w->goruntu_isteklerini_yokla());
        QVERIFY(settle());
        QVERIFY(st().yuklendi);
        QVERIFY(ps::set_imagery_status(peer_->ctx(), id, "DEVAM"));
        QVERIFY(!ps::set_imagery_status(peer_->ctx(), id + 100, "DEVAM"));
        page.clear();
        QVERIFY(w->goruntu_isteklerini_yokla());
        QVERIFY(settle());
        QCOMPARE(w->statusBar()->currentMessage(), QString("Image request #%1 (Port): Pending → In progress").arg(id));
        QCOMPARE(st().istekler[0]["durum"], Json("DEVAM"));
        QVERIFY(!st().istekler[0]["updated_at"].get<std::string>().empty());
        QVERIFY(page.contains("\"durum\": \"DEVAM\""));

        // Failures keep what is held: 500, a body that is no JSON, a stall past the client's time-out.
        const Json held = st().istekler;
        w->store_link = std::make_shared<store_link::StoreLink>(peer_->url(), 1);
        QVERIFY(w->store_link->login("ayse", "ayse-parola").first);
        for (const ps::Fault& f : {fault("GET", 500, R"({"error": "x"})"), fault("GET", 200, "<html>"),
                                   fault("GET", 200, R"({"istekler": []})", 2500)}) {
            ps::add_fault(f);
            page.clear();
            QVERIFY(w->goruntu_isteklerini_yokla());
            QVERIFY(settle());
            QCOMPARE(st().istekler, held);
            QCOMPARE(status_scripts(), 0);
        }
    }

    void refresh_during_a_poll_starts_nothing() {
        login();
        ps::add_fault(fault("GET", 200, R"({"istekler": []})", 800));
        w->btn_goruntu_istekleri->click();
        QVERIFY(st().yoklaniyor);
        QCOMPARE(st().isciler.size(), std::size_t(1));
        st().liste->btnYenile->click();
        QCOMPARE(st().isciler.size(), std::size_t(1));
        QVERIFY(!w->goruntu_isteklerini_yokla());
        QVERIFY(settle());
        QVERIFY(!st().yoklaniyor);
        QVERIFY(w->goruntu_isteklerini_yokla());
    }

    void poll_interval_and_timer_stops() {
        login();
        log_capture::LogCapture logs;
        struct Case {
            Json value;
            int ms;
        };
        st().istekler = Json::array({rec(1, "DEVAM")});
        for (const Case& c : {Case{2.9, 2000}, Case{Json(), 5000}, Case{"3", 3000}, Case{0.2, 1000}, Case{-4, 1000}}) {
            config::set("GORUNTU_ISTEK_YOKLAMA_SN", c.value.is_null() ? Json(5) : c.value);
            w->_gi_yoklamayi_ayarla();
            QVERIFY(st().zamanlayici->isActive());
            QCOMPARE(st().zamanlayici->interval(), c.ms);
        }
        QCOMPARE(logs.count("GORUNTU_ISTEK_YOKLAMA_SN"), 2);
        // A repeated adjustment does not push the next tick back.
        config::set("GORUNTU_ISTEK_YOKLAMA_SN", 5);
        w->_gi_yoklamayi_ayarla();
        QTest::qWait(300);
        const int left = st().zamanlayici->remainingTime();
        w->_gi_yoklamayi_ayarla();
        QVERIFY(st().zamanlayici->remainingTime() <= left);
        // Nothing open and nothing in an open status: stopped after that list.
        w->_gi_liste_geldi(true, Json{{"istekler", Json::array({rec(1, "TAMAMLANDI"), rec(2, "REDDEDILDI")})}});
        QVERIFY(!st().zamanlayici->isActive());
        // A window opening starts it again; logging out stops it at the next adjustment.
        open_rect(rect(12));
        QVERIFY(st().zamanlayici->isActive());
        QVERIFY(settle());
        w->store_link->logout();
        w->_gi_yoklamayi_ayarla();
        QVERIFY(!st().zamanlayici->isActive());
    }

    void an_expired_session_stops_polling() {
        login();
        w->goruntu_istekleri_listesini_ac();
        QVERIFY(settle());
        QVERIFY(st().zamanlayici->isActive());
        ps::add_fault(fault("GET", 401, R"({"error": "Oturum süresi doldu"})"));
        QVERIFY(w->goruntu_isteklerini_yokla());
        QVERIFY(settle());
        QVERIFY(!w->store_link->is_authenticated());
        QVERIFY(!st().zamanlayici->isActive());
        QVERIFY(!w->goruntu_isteklerini_yokla());
    }

    // A user switch while the previous user's poll is still out: that answer is
    // dropped and the new user's own poll starts at once.
    void a_user_switch_during_a_delayed_poll() {
        login("ayse");
        open_rect(rect(12));
        QVERIFY(settle());  // the opening poll, answered before the send's
        QVERIFY(w->imagery_order_gonder("12", "ayse's"));
        QVERIFY(settle());
        QCOMPARE(st().istekler.size(), std::size_t(1));
        ps::add_fault(fault("GET", 200, json_text::dumps(Json{{"istekler", Json::array({rec(500, "DEVAM")})}}), 1200));
        ps::clear_seen();
        QVERIFY(w->goruntu_isteklerini_yokla());
        // The delayed answer must be ayse's: under load her poll can reach the peer after the switch.
        QVERIFY(test_support::wait_until([] {
            for (const auto& r : ps::seen())
                if (r.method == "GET" && r.path == kPath) return true;
            return false;
        }, 5000));
        // Another user signs in on the same client; the ribbon applies the switch.
        QVERIFY(w->store_link->login("veli", "veli-parola").first);
        page.clear();
        w->goruntu_isteklerini_yenile();
        QVERIFY(st().pencereler.empty());
        QVERIFY(st().yoklaniyor);            // veli's own poll, at once
        QCOMPARE(st().isciler.size(), std::size_t(2));
        QVERIFY(settle());
        QVERIFY(st().istekler.empty());      // nothing of ayse's
        QVERIFY(st().yuklendi);
        for (const QString& s : page.scripts) QVERIFY2(!s.contains("\"id\": 500"), qPrintable(s));
        QVERIFY(!page.contains("DEVAM"));
    }

    void the_ribbon_user_switch_resets_the_requests() {
        login();
        st().istekler = Json::array({rec(3, "DEVAM")});
        w->_kullanici_degisimini_uygula();
        QVERIFY(settle());
        QVERIFY(st().istekler.empty());
        QVERIFY(st().yuklendi);
    }

    void shutdown_waits_at_most_two_seconds_per_worker() {
        login();
        // The answer comes 8 s late: a stop that waited for it would take four times its bound.
        ps::add_fault(fault("GET", 200, R"({"istekler": []})", 8000));
        QVERIFY(w->goruntu_isteklerini_yokla());
        w->goruntu_istekleri_listesini_ac();  // the timer runs
        QElapsedTimer t;
        t.start();
        w->goruntu_isteklerini_durdur();
        const qint64 ms = t.elapsed();
        QVERIFY2(ms >= 1800 && ms < 5000, qPrintable(QString::number(ms)));
        QVERIFY(!st().zamanlayici->isActive());
        QVERIFY(st().liste);  // windows stay
        QVERIFY(settle());
    }

    // A worker still out when the window goes: the window is gone at once, the
    // worker ends by itself and is deleted then.
    void a_worker_outlives_its_window() {
        login();
        ps::add_fault(fault("GET", 200, R"({"istekler": []})", 700));
        QPointer<_GoruntuIsci> isci = w->_gi_isci_baslat("liste");
        QVERIFY(isci && isci->isRunning());
        std::weak_ptr<store_link::StoreLink> link = w->store_link;
        test_support::close_quietly(w);
        QVERIFY(isci);
        QVERIFY(!link.expired());  // the worker holds the client
        QTRY_VERIFY_WITH_TIMEOUT(!isci, 5000);
        QTRY_VERIFY(link.expired());
    }
};

QTEST_MAIN(TestImageryOrderControl)
#include "test_imagery_order_control.moc"
