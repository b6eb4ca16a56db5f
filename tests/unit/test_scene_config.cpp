// The page configuration script injected before the page's own scripts.

#include "config.h"
#include "window/scene_config.h"
#include "support/recording_page.h"

#include <QTest>
#include <QWebEngineScript>

#include <cmath>
#include <limits>

class TestSceneConfig : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { config::reset_overrides(); }

    void script_settings() {
        const QWebEngineScript s = scene_config::app_config_betigi();
        QCOMPARE(s.name(), QString("kirvo_app_config"));
        QCOMPARE(s.injectionPoint(), QWebEngineScript::DocumentCreation);
        QCOMPARE(s.worldId(), quint32(QWebEngineScript::MainWorld));
        QVERIFY(!s.runsOnSubFrames());
    }

    void source_is_the_settings_as_json() {
        const QString src = scene_config::app_config_betigi().sourceCode();
        QVERIFY(src.startsWith("window.APP_CONFIG = {"));
        QVERIFY(src.endsWith("};"));
        const QString body = src.mid(QString("window.APP_CONFIG = ").size()).chopped(1);
        QCOMPARE(json_text::loads(body.toStdString()), scene_config::js_ayarlari());
    }

    void non_ascii_is_escaped_and_keeps_its_meaning() {
        config::set("JS_AYARLARI", Json{{"BASLIK", "Çığ \"ağ\" </script>"}});
        const QString src = scene_config::app_config_betigi().sourceCode();
        QVERIFY(src.contains("\\u00c7\\u0131\\u011f"));
        for (QChar c : src) QVERIFY(c.unicode() < 128);
        const QString body = src.mid(QString("window.APP_CONFIG = ").size()).chopped(1);
        QCOMPARE(json_text::loads(body.toStdString())["BASLIK"], Json("Çığ \"ağ\" </script>"));
    }

    // The globe's terrain: the peer's tiles of the raster the program reads over HTTP.
    void terrain_url_data() {
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("http");
        QTest::addColumn<QString>("expected");
        const QString dem = "https://127.0.0.1:8443/dem/demo_terrain.tif";
        QTest::newRow("the raster's server") << "" << "" << dem << "https://127.0.0.1:8443/terrain/demo_terrain.tif/";
        QTest::newRow("its query and fragment dropped")
            << "" << "" << "http://localhost:9000/dem/a-b_1.tif?x=1#f" << "http://localhost:9000/terrain/a-b_1.tif/";
        QTest::newRow("named in the settings") << "https://h/t/" << "" << dem << "https://h/t/";
        QTest::newRow("a local raster read first") << "" << TARVISK_SOURCE_ROOT "/CMakeLists.txt" << dem << "";
        QTest::newRow("a local raster that is not there") << "" << "/no/such.tif" << dem
                                                          << "https://127.0.0.1:8443/terrain/demo_terrain.tif/";
        QTest::newRow("not the peer's path") << "" << "" << "https://h/data/demo.tif" << "";
        QTest::newRow("deeper than the folder") << "" << "" << "https://h/dem/a/b.tif" << "";
        QTest::newRow("a file path") << "" << "" << "/srv/dem/demo.tif" << "";
        QTest::newRow("none") << "" << "" << "" << "";
    }
    void terrain_url() {
        QFETCH(QString, own);
        QFETCH(QString, local);
        QFETCH(QString, http);
        QFETCH(QString, expected);
        config::set("CESIUM_TERRAIN_URL", own.toStdString());
        config::set("DEM_PATH_LOCAL", local.toStdString());
        config::set("DEM_PATH_HTTP", http.toStdString());
        QCOMPARE(QString::fromStdString(scene_config::terrain_url()), expected);
        QCOMPARE(scene_config::js_ayarlari()["TERRAIN_URL"], Json(expected.toStdString()));
    }

    void value_json_cannot_hold_fails() {
        config::set("JS_AYARLARI", Json{{"BAD", std::numeric_limits<double>::quiet_NaN()}});
        QVERIFY_THROWS_EXCEPTION(json_text::JsonError, scene_config::app_config_betigi());
    }
};

QTEST_GUILESS_MAIN(TestSceneConfig)
#include "test_scene_config.moc"
