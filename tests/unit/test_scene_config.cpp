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

    void value_json_cannot_hold_fails() {
        config::set("JS_AYARLARI", Json{{"BAD", std::numeric_limits<double>::quiet_NaN()}});
        QVERIFY_THROWS_EXCEPTION(json_text::JsonError, scene_config::app_config_betigi());
    }
};

QTEST_GUILESS_MAIN(TestSceneConfig)
#include "test_scene_config.moc"
