// Imagery requests end to end in the real window on the real globe against the
// local peer: a drawn rectangle's card asks for imagery, the dialog sends a
// note, the peer holds the request; the server moves it on and within one poll
// the status bar says so and the rectangle is outlined in the new status's
// colour; "My Image Requests" lists it, flies to it and deletes it. Screenshots
// of the globe and both windows are saved.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/imagery_order_control.h"
#include "peer/routes_store_api.h"
#include "server/store_link.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "views/imagery_order_view.h"
#include "window/bridge.h"
#include "window/command_strip.h"
#include "window/strip_widgets.h"
#include "window/custom_web_page.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

class TestImageryOrderGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    std::unique_ptr<MainWindow> w;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    long long held() { return peer_->ctx().db.query("SELECT COUNT(*) AS n FROM store_imagery")[0]["n"].get<long long>(); }
    bool save(QWidget* widget, const QString& name) {
        return widget->grab().save(QDir(test_support::test_log_dir()).filePath(name + ".png"));
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        config::set("GORUNTU_ISTEK_YOKLAMA_SN", 1);
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        test_support::grant({"manage_assets", "manage_drawings"});
        w = std::make_unique<MainWindow>();
        w->store_link = std::make_shared<store_link::StoreLink>(peer_->url(), 5);
        QVERIFY(w->store_link->login("ayse", "ayse-parola").first);
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [this](const QString& l) { console << l; };
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        // The scene-ready reset polls once: the starting list.
        QVERIFY(wait_until([&] { return w->_gi_durum().yuklendi; }, 10000));
    }
    void cleanupTestCase() {
        if (w) wait_until([&] { return w->_gi_durum().isciler.empty(); }, 8000);
        test_support::close_quietly(w);
        test_support::sign_out();
        peer_.reset();
        config::reset_overrides();
    }

    void a_rectangle_request_from_card_to_colour_to_deletion() {
        auto& st = w->_gi_durum();
        // The drawn rectangle and its card's action.
        w->custom_shapes = Json::array({test_support::box_shape("k1", "Port", 39.80, 32.60, 40.00, 33.00, Json::object(), "c-k1")});
        w->visualize_custom_shapes();
        QVERIFY(wait_until([&] { return value("!!__ZEF.source('shapes').entities.getById('shape_k1')").toBool(); }, 10000));
        w->run_js("__ZEF.viewer.camera.setView({destination: Cesium.Rectangle.fromDegrees(32.3, 39.6, 33.3, 40.2)}); __ZEF.redraw();");
        value("__ZEF.cardFor(__ZEF.source('shapes').entities.getById('shape_k1'))");
        QCOMPARE(value("(function(){var b=[].slice.call(document.querySelectorAll('#zefInfoActions button'))"
                       ".filter(function(x){return x.textContent==='🛰 Create image request';});"
                       "if (b.length !== 1) return false; b[0].click(); return true;})()")
                     .toBool(),
                 true);
        QVERIFY(wait_until([&] { return st.pencereler.count("k1") && st.pencereler.at("k1"); }, 5000));
        imagery_order_view::ImageryOrderPenceresi* dlg = st.pencereler.at("k1");
        QCOMPARE(dlg->kutu, (Json{{"min_lon", 32.6}, {"min_lat", 39.8}, {"max_lon", 33.0}, {"max_lat", 40.0}}));
        QVERIFY(dlg->btnGonder->isEnabled());

        // The note and Send: the peer holds the request.
        dlg->txtNot->setPlainText("  Liman girişi, sabah ışığı  ");
        QTest::mouseClick(dlg->btnGonder, Qt::LeftButton);
        QVERIFY(wait_until([&] { return held() == 1 && st.isciler.empty(); }, 8000));
        const Json row = peer_->ctx().db.query("SELECT id, note, shape_id, shape_name FROM store_imagery")[0];
        QCOMPARE(row["note"], Json("Liman girişi, sabah ışığı"));
        QCOMPARE(row["shape_id"], Json("k1"));
        QCOMPARE(row["shape_name"], Json("Port"));
        const long long id = row["id"].get<long long>();
        QVERIFY(wait_until([&] { return value("(ZEF.ImageryOrder.gorunum('k1') || {}).renk").toString() == "#ef6c00"; }, 5000));

        // The server takes it up: within one interval the message and the outline.
        QVERIFY(peer::store::set_imagery_status(peer_->ctx(), id, "DEVAM"));
        const QString msg = QString("Image request #%1 (Port): Pending → In progress").arg(id);
        QVERIFY(wait_until([&] { return w->statusBar()->currentMessage() == msg; }, 2500));
        QVERIFY(wait_until([&] { return value("(ZEF.ImageryOrder.gorunum('k1') || {}).renk").toString() == "#039be5"; }, 2000));
        QVERIFY(value("ZEF.ImageryOrder.gorunum('k1').etiket").toString().startsWith(QString("#%1 · In progress · ").arg(id)));
        // A redraw of the shapes keeps the outline; a shape without a status has none.
        w->visualize_custom_shapes();
        QTest::qWait(300);
        QCOMPARE(value("ZEF.ImageryOrder.gorunum('k1').renk").toString(), QString("#039be5"));
        QVERIFY(!test_support::save_screenshots(*w, "imagery_order_in_progress").isEmpty());
        QVERIFY(save(dlg, "imagery_order_dialog"));

        // "My Image Requests": listed; Show on Map flies over the box; Delete empties the peer.
        w->btn_goruntu_istekleri->click();
        QVERIFY(st.liste);
        imagery_order_view::GoruntuIsteklerimPenceresi* lw = st.liste;
        QVERIFY(wait_until([&] { return lw->tablo->rowCount() == 1; }, 5000));
        w->run_js("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(0, 0, 2e7)});");
        lw->tablo->selectRow(0);
        QTest::mouseClick(lw->btnGoster, Qt::LeftButton);
        const QString over =
            "(function(){var c=__ZEF.viewer.camera.positionCartographic; var lon=Cesium.Math.toDegrees(c.longitude),"
            " lat=Cesium.Math.toDegrees(c.latitude); return lon > 32.5 && lon < 33.1 && lat > 39.7 && lat < 40.1;})()";
        QVERIFY(wait_until([&] { return value(over).toBool(); }, 6000));
        QTest::qWait(1800);
        QVERIFY(!test_support::save_screenshots(*w, "imagery_order_list_flown").isEmpty());
        QVERIFY(save(lw, "imagery_order_list"));

        modal_script::ModalScript yes(5000);
        yes.click("Yes, delete").start();
        QTest::mouseClick(lw->btnSil, Qt::LeftButton);
        QCOMPARE(yes.done(), 1);
        QVERIFY(wait_until([&] { return held() == 0 && st.istekler.empty(); }, 8000));
        QCOMPARE(w->statusBar()->currentMessage(), QString("Image request #%1 deleted.").arg(id));
        QVERIFY(wait_until([&] { return value("ZEF.ImageryOrder.gorunum('k1') === null").toBool(); }, 3000));
        QCOMPARE(lw->tablo->rowCount(), 0);
    }

    // The page's own rules: an unknown key in grey with its own text, a rectangle
    // left out of the map without an outline, a rectangle drawn later outlined.
    void statuses_on_the_page() {
        w->custom_shapes = Json::array({test_support::box_shape("k1", "Port", 39.80, 32.60, 40.00, 33.00, Json::object(), "c-k1")});
        w->visualize_custom_shapes();
        QVERIFY(wait_until([&] { return value("!!__ZEF.source('shapes').entities.getById('shape_k1')").toBool(); }, 5000));
        QCOMPARE(value("ZEF.ImageryOrder.durumlariYukle({k1: {id: 3, durum: 'X', tarih: ''}, "
                       "k2: {id: 4, durum: 'TAMAMLANDI', tarih: '02.03.2026 10:00'}})")
                     .toInt(),
                 1);
        QCOMPARE(value("ZEF.ImageryOrder.gorunum('k1').renk").toString(), QString("#757575"));
        QCOMPARE(value("ZEF.ImageryOrder.gorunum('k1').etiket").toString(), QString("#3 · X"));
        QVERIFY(value("ZEF.ImageryOrder.gorunum('k2') === null").toBool());
        // k2 is drawn now: it takes its status from the map already held.
        w->custom_shapes.push_back(test_support::box_shape("k2", "Koy", 39.50, 32.60, 39.70, 33.00, Json::object(), "c-k2"));
        w->visualize_custom_shapes();
        QVERIFY(wait_until([&] { return value("(ZEF.ImageryOrder.gorunum('k2') || {}).renk").toString() == "#43a047"; }, 5000));
        QCOMPARE(value("ZEF.ImageryOrder.gorunum('k2').etiket").toString(), QString("#4 · Completed · 02.03.2026 10:00"));
        // A label is text, not markup; a map that is no map clears every outline.
        QCOMPARE(value("ZEF.ImageryOrder.durumlariYukle({k1: {id: 5, durum: '<b>x</b>'}}), ZEF.ImageryOrder.gorunum('k1').etiket")
                     .toString(),
                 QString("#5 · <b>x</b>"));
        QVERIFY(value("ZEF.ImageryOrder.gorunum('k2') === null").toBool());
        QCOMPARE(value("ZEF.ImageryOrder.durumlariYukle([1, 2])").toInt(), 0);
        QVERIFY(value("ZEF.ImageryOrder.gorunum('k1') === null").toBool());
    }
};

QTEST_MAIN(TestImageryOrderGlobe)
#include "test_imagery_order_globe.moc"
