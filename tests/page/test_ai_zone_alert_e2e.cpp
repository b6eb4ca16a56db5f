// The assistant's zone-alert tool end to end in the real window on the real
// globe, with the peer's stand-in model: the model asks to put an alert on a
// loaded airspace, the card names the zone and the band, the user approves, and
// the definition is in the window's list, outlined on the page and in the view
// state that is saved; a disable the user refuses leaves the alert on; a band
// change on a two-part airspace whose alert was set on the map keeps both
// parts. The report export runs through the same window with the browser recorded.

#include "window/desk_shell.h"

#include "ai_agent/tools_exports.h"
#include "config.h"
#include "server/account_control.h"
#include "support/assistant_episode.h"
#include "support/test_root.h"
#include "support/window_test.h"
#include "utils/helpers.h"
#include "views/assistant_chat.h"
#include "views/doc_viewer.h"
#include "window/custom_web_page.h"
#include "window/window_tool_host.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

using namespace assistant_episode;
using test_support::wait_until;

namespace {

QString plain(const QString& t) { return QString(t).remove(QChar(0x200B)); }

QPushButton* card_button(AiChatDock* d, bool approve) {
    if (!d->_approval_card) return nullptr;
    return approve ? d->_approval_card->_btns.second.data() : d->_approval_card->_btns.first.data();
}

QStringList card_texts(AiChatDock* d) {
    QStringList out;
    if (!d->_approval_card) return out;
    for (QLabel* l : d->_approval_card->findChildren<QLabel*>()) out << plain(l->text());
    return out;
}

struct RecordingOpener : doc_viewer::DesktopOpener {
    QStringList opened;
    bool open(const QString& path) override {
        opened << path;
        return true;
    }
};

// An airspace as the OpenAIP feed leaves it: [lat, lon] ring, limit texts.
Json ankara_tma() {
    return Json{{"name", "ANKARA TMA"},
                {"id", "e2e1"},
                {"type", "TMA"},
                {"ring", json_text::loads("[[39.6,32.4],[39.6,33.2],[40.2,33.2],[40.2,32.4]]")},
                {"lower", "GND"},
                {"upper", "FL 95"}};
}

}  // namespace

class TestAiZoneAlertE2e : public QObject {
    Q_OBJECT
    std::unique_ptr<Model> model_;
    std::unique_ptr<MainWindow> w;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    bool outlined() { return value("!!__ZEF.source('zone_alerts').entities.getById('bolge_uyari:openaip_asp_e2e1')").toBool(); }
    bool idle() { return wait_until([&] { return !w->ai_thread && !w->ai_dock->_busy; }, 20000); }
    void ask(const std::string& text) {
        w->ai_dock->input->setPlainText(QString::fromStdString(text));
        w->ai_dock->btn_send->click();
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        model_ = std::make_unique<Model>("t");
        QVERIFY2(model_->ok(), model_->error().c_str());
        config::set("AI_ENABLED", true);
        config::set("AI_CHAT_BASE_URL", model_->llm_url());
        config::set("AI_TIMEOUT", 10);
        config::set("AI_HEALTH_TIMEOUT", 2);
        config::set("AI_APPROVAL_TIMEOUT", 60);
        auto& ac = account_control::account_control();
        ac.current_user = "deneme";
        ac._oturum = Json{{"username", "deneme"}, {"role", "admin"}, {"permissions", Json::array()}};
        w = std::make_unique<MainWindow>();
        QVERIFY(w->ai_dock);
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the page never reported its scene ready");
        QVERIFY(wait_until([&] { return !w->_ai_health_thread; }, 10000));
        w->ai_dock->show();
        w->openaip_data["airspaces"] = Json::array({ankara_tma()});
    }
    void cleanupTestCase() {
        if (w) {
            w->_kapanis_onayi = [] { return true; };
            w->_bekleyen_degisiklik_onayi = [](int) { return true; };
            test_support::close_quietly(w);
        }
        account_control::account_control().current_user.reset();
        account_control::account_control()._oturum = Json::object();
    }

    void approved_add_is_stored_outlined_and_saved() {
        model_->script(Json::array({call_reply(Json::array({tool_call("c1", "zone_alert",
                                                                      R"({"action": "add", "area": "Ankara TMA", "label": "Tatbikat"})")})),
                                    text_reply({"Uyarı kuruldu."})}));
        ask("Ankara TMA için bölge uyarısı kur");
        QVERIFY(wait_until([&] { return card_button(w->ai_dock, true) != nullptr; }, 10000));
        QCOMPARE(card_texts(w->ai_dock),
                 QStringList({"Zone alert for 'Ankara TMA' will be SET UP.",
                              QString::fromUtf8("Band: the zone's lower limit \u2013 the zone's upper limit · Label: Tatbikat · "
                                                "An ASTERIX track entering the zone raises an audible and visual alert.")}));
        QVERIFY(!w->bolge_uyarilari.is_array() || w->bolge_uyarilari.empty());
        card_button(w->ai_dock, true)->click();
        QVERIFY(idle());

        QCOMPARE(w->bolge_uyarilari.size(), std::size_t(1));
        const Json d = w->bolge_uyarilari[0];
        QCOMPARE(d["anahtar"], Json("openaip_asp_e2e1"));
        QCOMPARE(d["ust"], (Json{{"ft", 9500}, {"ref", "STD"}}));
        QCOMPARE(d["etiket"], Json("Tatbikat"));
        QVERIFY(wait_until([&] { return outlined(); }, 5000));
        QCOMPARE(value("ZEF.BolgeUyari.etkinSayisi()").toInt(), 1);
        const Json state = w->capture_ui_state();
        QVERIFY(state.contains("bolge_uyarilari"));
        QCOMPARE(state["bolge_uyarilari"][0]["anahtar"], Json("openaip_asp_e2e1"));

        const QString shots = qEnvironmentVariable("TARVISK_SHOT_DIR");
        QString dir = shots.isEmpty() ? test_support::test_log_dir() : shots;
        QDir().mkpath(dir);
        // The camera on the zone, so the outline is what the picture shows.
        QVERIFY(w->bolge_uyarisina_git("openaip_asp_e2e1"));
        QTest::qWait(2500);
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(dir).filePath("ai_zone_alert_window.png")));
    }

    void refused_disable_leaves_it_on() {
        model_->script(Json::array({call_reply(Json::array({tool_call("c2", "zone_alert",
                                                                      R"({"action": "disable", "area": "ankara tma"})")})),
                                    text_reply({"Tamam, kapatmadım."})}));
        ask("Ankara TMA uyarısını kapat");
        QVERIFY(wait_until([&] { return card_button(w->ai_dock, false) != nullptr; }, 10000));
        QCOMPARE(card_texts(w->ai_dock).value(0), QString("Zone alert 'ankara tma' will be switched OFF."));
        card_button(w->ai_dock, false)->click();
        QVERIFY(idle());
        QCOMPARE(w->bolge_uyarilari[0]["aktif"], Json(true));
        QVERIFY(outlined());
        // The model was told that nothing was done.
        const Json sent = model_->requests();
        QVERIFY(!sent.empty());
        QVERIFY(json_text::compact(sent.back()).find("did not approve") != std::string::npos);
    }

    void the_window_offers_the_manager_and_the_exports() {
        // The window's own ToolHost: disable, then delete, through the manager and onto the page.
        std::unique_ptr<ToolHost> host = window_tool_host::make(*w);
        Json r = tools::zone_alert(*host, {{"action", "pasif"}, {"area", "Tatbikat"}});
        QCOMPARE(r["active"], Json(false));
        QCOMPARE(w->bolge_uyarilari[0]["aktif"], Json(false));
        QVERIFY(wait_until([&] { return !outlined(); }, 5000));
        r = tools::zone_alert(*host, {{"action", "sil"}, {"area", "ANKARA"}});
        QCOMPARE(r, (Json{{"deleted", true}, {"area", "ANKARA TMA"}}));
        QVERIFY(w->bolge_uyarilari.empty());
        QVERIFY(wait_until([&] { return value("ZEF.BolgeUyari.liste().length").toInt() == 0; }, 5000));

        // The report of a coverage result, written by the window and opened through the recorder.
        QTemporaryDir app;
        qputenv("TARVISK_APP_DIR", app.path().toUtf8());
        RecordingOpener opener;
        doc_viewer::set_desktop_opener(&opener);
        w->coverage_results = json_text::loads(R"([{"radar_name": "R", "coverage": {"300": [5.0, 0.0]}}])");
        const Json rep = tools::export_results(*host, {{"format", "rapor"}});
        doc_viewer::set_desktop_opener(nullptr);
        QVERIFY2(rep.value("created", false), rep.dump().c_str());
        QCOMPARE(rep["contents"], (Json{{"coverage_results", 1}}));
        QCOMPARE(opener.opened.size(), 1);
        QVERIFY(QFile::exists(opener.opened[0]));
        // The workbook has nothing to take from coverage alone.
        QVERIFY(tools::export_results(*host, {{"format", "excel"}})["error"].get<std::string>().rfind("Excel'e aktarılacak veri yok", 0) == 0);
        // A detection result fills the workbook, written by the window into the export folder.
        config::set("AI_EXPORT_DIR", "cikti");
        w->detection_results = json_text::loads(R"([{"radar_name": "R", "detection_prob": 0.8}])");
        const Json xl = tools::export_results(*host, {{"format", "XLSX"}});
        QVERIFY2(xl.value("created", false), xl.dump().c_str());
        QCOMPARE(xl["directory"], Json(QDir(app.path()).filePath("cikti").toStdString()));
        QVERIFY(QFile::exists(QDir(app.path()).filePath("cikti/" + QString::fromStdString(xl["file"].get<std::string>()))));
        config::set("AI_EXPORT_DIR", nullptr);
        test_root::restore_app_dir();
        w->coverage_results = Json::array();
        w->detection_results = Json::array();
    }

    // An airspace of two polygons from the feed, its alert set on the map's
    // card; the assistant's band change keeps both parts: in the stored outline,
    // on the page's outlines, and in the page's entry test of the part not clicked.
    void a_band_change_keeps_every_part_of_the_airspace() {
        const Json features = test_support::two_part_airspace_features();
        w->_on_openaip_data_updated("airspaces", QString::fromStdString(json_text::compact(features)));
        QVERIFY(wait_until([&] {
            return value("!!__ZEF.viewer.dataSources.getByName('openaip_airspaces')[0].entities.getById('openaip:airspaces:M2:1')").toBool();
        }, 10000));
        // The map's own alert, from the card of the second polygon.
        QCOMPARE(value("(function(){var e=__ZEF.viewer.dataSources.getByName('openaip_airspaces')[0].entities"
                       ".getById('openaip:airspaces:M2:1'); if (!e) return 'no entity'; __ZEF.cardFor(e);"
                       "var b=[].slice.call(document.querySelectorAll('#zefInfoActions button'))"
                       ".filter(function(x){return x.textContent==='🔔 Define Alert';});"
                       "if (b.length !== 1) return 'no action'; b[0].click();"
                       "var f=document.getElementById('bolgeUyariForm'); if (!f) return 'no form';"
                       "f.querySelector('[name=kaydet]').click(); return 'saved';})()")
                     .toString(),
                 QString("saved"));
        auto stored = [&] {
            for (const Json& d : w->bolge_uyarilari)
                if (d.value("anahtar", "") == "openaip_asp_M2") return d;
            return Json();
        };
        QVERIFY(wait_until([&] { return stored().is_object(); }, 5000));
        const Json on_map = stored()["halka"];
        QCOMPARE(on_map.size(), std::size_t(9));

        model_->script(Json::array({call_reply(Json::array({tool_call(
                                        "c4", "zone_alert",
                                        R"({"action": "add", "area": "Iki Parca", "upper_ft": 5000, "upper_ref": "MSL"})")})),
                                    text_reply({"Bant değişti."})}));
        ask("Iki Parca uyarısının üst sınırını 5000 ft yap");
        QVERIFY(wait_until([&] { return card_button(w->ai_dock, true) != nullptr || stored()["ust"]["ft"] == Json(5000); }, 10000));
        if (QPushButton* approve = card_button(w->ai_dock, true)) approve->click();
        QVERIFY(idle());

        const Json d = stored();
        QCOMPARE(d["ust"], (Json{{"ft", 5000}, {"ref", "MSL"}}));
        QCOMPARE(d["halka"], on_map);
        QVERIFY(wait_until([&] { return value("ZEF.BolgeUyari.liste().filter(function(z){return z.anahtar==='openaip_asp_M2';})"
                                               "[0].ust.ft === 5000").toBool(); }, 5000));
        QVERIFY(value("!!__ZEF.source('zone_alerts').entities.getById('bolge_uyari:openaip_asp_M2')").toBool());
        QVERIFY(value("!!__ZEF.source('zone_alerts').entities.getById('bolge_uyari:openaip_asp_M2:1')").toBool());
        // A track entering the first polygon, the one not clicked, within the band raises the alert;
        // above the band it does not.
        auto run = [&](double lon, double alt_m) {
            return value("ZEF.BolgeUyari.izle([{id:'t1',callsign:'PRB1',lat:38.1,lon:" + QString::number(lon) +
                         ",alt_m:" + QString::number(alt_m) + "}])").toInt();
        };
        QCOMPARE(run(30.2, 3000.0), 0);
        QCOMPARE(run(29.5, 1000.0), 0);
        QCOMPARE(run(30.2, 1000.0), 1);
        QVERIFY(w->bolge_uyarisi_sil("openaip_asp_M2"));
    }
};

QTEST_MAIN(TestAiZoneAlertE2e)
#include "test_ai_zone_alert_e2e.moc"
