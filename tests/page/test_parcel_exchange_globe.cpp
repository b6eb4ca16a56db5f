// The demo data package imported end to end in the real window on the real
// globe against the local peer with the demo project, its synchroniser live:
// Yes to the summary, the peer gains the radars, air-defence systems and places
// in that order, the radar tree shows the package's group, the camera frames
// the records (a screenshot is saved); a second import adds nothing; a viewer's
// click on the ribbon button is refused.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/parcel_exchange.h"
#include "peer/routes.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "views/defense.h"
#include "views/holdings_tree.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"
#include "window/strip_widgets.h"

#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

namespace {
const QString DEMO_PACKAGE = QStringLiteral(TARVISK_SOURCE_ROOT "/data/veri_paketleri/anadolu_tatbikati.json");
}

class TestParcelExchangeGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    std::unique_ptr<store_peer::Session> s;
    QStringList console;
    QStringList boxes;
    QStringList questions;
    Json pid;

    MainWindow& w() { return s->w; }
    QVariant value(const QString& expr) { return test_support::page_value(w().web->page(), expr); }
    // The entity types the peer holds for the project, in the order they arrived.
    QStringList arrived() {
        QStringList out;
        for (const Json& r : peer_->ctx().db.query(
                 "SELECT entity_type FROM store_entities WHERE project_id = ?1 ORDER BY rowid", {pid}))
            out << QString::fromStdString(r["entity_type"].get<std::string>());
        return out;
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        // The demo project of a local run, with ayse as its editor.
        const Json project = store_peer::seed_demo_project_for_ayse(*peer_);
        QVERIFY(project.is_object());
        pid = project["id"];
        test_support::grant({"manage_assets", "manage_pins", "manage_drawings"});

        s = std::make_unique<store_peer::Session>(*peer_, "ayse", pid);
        QVERIFY(w().replica_control && s->rc().is_active());
        QVERIFY2(store_peer::open_project_on_page(*s, project, console), "the window's page never reported its scene ready");
        w()._parcel_prompts.box = [this](parcel_exchange::ParcelPrompts::Kutu, const QString& t, const QString& x) {
            boxes << t + "|" + x;
        };
        w()._parcel_prompts.question = [this](const QString& t, const QString& x) {
            questions << t + "|" + x;
            return true;
        };
    }
    void cleanupTestCase() {
        if (s) {
            s->w._kapanis_onayi = [] { return true; };
            s->w._bekleyen_degisiklik_onayi = [](int) { return true; };
            s.reset();
        }
        test_support::sign_out();
        peer_.reset();
        config::reset_overrides();
    }

    void the_demo_package_joins_the_project_and_the_server() {
        const QStringList before = arrived();
        const std::size_t radars = w().radars.size(), places = w().places.size();
        w().run_js("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(10, 10, 2e7)});");

        w()._parcel_format_dosyadan(DEMO_PACKAGE);
        QCOMPARE(questions.size(), 1);
        QVERIFY2(questions[0].startsWith("Parcel Format İçe Aktar|\"Anadolu Tatbikatı\"\n\n• Radar: 3 yeni\n"
                                         "• Hava Savunma Sistemi: 2 yeni\n• Yer: 4 yeni\n"),
                 qPrintable(questions[0]));
        QVERIFY(questions[0].contains("\n• Radar #4 \"Menzilsiz Radar\" atlandı: radar menzili (range) geçersiz."));
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].startsWith("Parcel Format|9 kayıt projeye eklendi (3 radar, 2 hava savunma, 4 yer).\n\n"
                                     "Kayıtlar sunucu projesine sırayla gönderiliyor."),
                 qPrintable(boxes[0]));
        QCOMPARE(w().radars.size(), radars + 3);
        QCOMPARE(w().places.size(), places + 4);

        // The pushes, 120 ms apart, reach the peer in list order.
        QVERIFY(wait_until([&] { return arrived().size() == before.size() + 9; }, 15000));
        QCOMPARE(s->settle(), 0);
        QCOMPARE(arrived().mid(before.size()),
                 (QStringList{"radar", "radar", "radar", "defense_system", "defense_system", "place", "place", "place", "place"}));
        for (const Json& r : store_peer::entities(*peer_, pid))
            if (r["entity_type"] == Json("radar") && r["data"].value("name", std::string()) == "Polatlı Radarı")
                QCOMPARE(r["data"]["grup"], Json::array({"Anadolu Tatbikatı"}));

        // The radar tree files the package's radars under its group; the camera frames them.
        QVERIFY(w().lst_rad->grup_dugumu(group_model::AssetGroupPath{"Anadolu Tatbikatı"}));
        QVERIFY(w().lst_rad->grup_dugumu(group_model::AssetGroupPath{"Anadolu Tatbikatı", "Doğu"}));
        const QString over =
            "(function(){var c=__ZEF.viewer.camera.positionCartographic; var lon=Cesium.Math.toDegrees(c.longitude),"
            " lat=Cesium.Math.toDegrees(c.latitude); return lon > 31.5 && lon < 34.1 && lat > 39 && lat < 40.7;})()";
        QVERIFY2(wait_until([&] { return value(over).toBool(); }, 8000), qPrintable(console.join("\n")));
        QTest::qWait(2500);
        QVERIFY(!test_support::save_screenshots(w(), "parcel_exchange_framed").isEmpty());

        // Again: nothing new, nothing added or sent.
        const std::size_t held = arrived().size();
        w()._parcel_format_dosyadan(DEMO_PACKAGE);
        QCOMPARE(questions.size(), 1);
        QCOMPARE(boxes.size(), 2);
        // The package's one refused row ("Menzilsiz Radar") is counted apart from those already there.
        QVERIFY2(QRegularExpression("^Parcel Format\\|Paketteki kayıtlardan \\d+ tanesi projede zaten var, 1 tanesi "
                                    "reddedildi; eklenecek yeni kayıt yok\\.")
                     .match(boxes[1])
                     .hasMatch(),
                 qPrintable(boxes[1]));
        QCOMPARE(w().radars.size(), radars + 3);
        QTest::qWait(400);
        QCOMPARE(arrived().size(), held);
    }

    void a_viewer_is_refused_at_the_ribbon() {
        test_support::grant({"view_layers"}, "viewer");
        RibbonButton* button = nullptr;
        for (RibbonButton* b : w().tab_assets->serit_dugmeleri())
            if (b->text() == "Import\nData Package") button = b;
        QVERIFY(button);
        bool opened = false;
        w()._parcel_prompts.open_file = [&](const QString&, const QString&, const QString&) {
            opened = true;
            return QString();
        };
        {
            modal_script::BoxAnswers answers;
            button->click();
            QCOMPARE(answers.seen(), QStringList{"Permission Error|You do not have permission for this action."});
        }
        QVERIFY(!opened);
    }
};

QTEST_MAIN(TestParcelExchangeGlobe)
#include "test_parcel_exchange_globe.moc"
