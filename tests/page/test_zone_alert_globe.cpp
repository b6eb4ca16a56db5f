// Zone alerts end to end in the real window on the real globe: a drawn square
// gets an alert from its card's "🔔 Define Alert" form, the window stores the
// page's list and the "Zone Alerts" window shows it; a probe track crossing
// into the square within its band adds one "Zone violation" to the alert
// history, with the page's tone and card; the page's own zone test (bands,
// re-entry, switches) is checked against its calls. A second window of the
// same user gets the same list from the saved view state.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/alert_log_control.h"
#include "managers/zone_alert_control.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/zone_alert_rules.h"
#include "views/alert_log_view.h"
#include "views/zone_alert_view.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"
#include "window/strip_widgets.h"

#include <QDir>
#include <QLabel>
#include <QTableWidget>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QWebEngineView>

using test_support::wait_until;
namespace zv = zone_alert_view;

namespace {

// A track as the live picture sends it.
Json track(const std::string& id, double lat, double lon, const Json& alt_m, const Json& extra = Json::object()) {
    Json t{{"id", id}, {"callsign", "PRB" + id}, {"lat", lat}, {"lon", lon}, {"alt_m", alt_m}};
    for (auto it = extra.begin(); it != extra.end(); ++it) t[it.key()] = it.value();
    return t;
}

}  // namespace

class TestZoneAlertGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    std::shared_ptr<store_link::StoreLink> link_;
    std::unique_ptr<MainWindow> w;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    QVariant value_in(MainWindow& win, const QString& expr) { return test_support::page_value(win.web->page(), expr); }
    static QString js(const Json& v) { return QString::fromStdString(json_text::compact(v)); }
    int zone_alerts_in_history() {
        int n = 0;
        for (const Json& r : w->_ikaz_listesi())
            if (r.value("tur", "") == "bolge") ++n;
        return n;
    }
    // The form's fields and its Save, as a user fills them.
    QString fill_form(const QString& lower, const QString& upper, const QString& upper_ref = "MSL") {
        return value("(function(){var f=document.getElementById('bolgeUyariForm'); if(!f) return 'no form';"
                     "function set(n,v){f.querySelector('[name='+n+']').value=v;}"
                     "set('ad','Kare <b>1</b>'); set('etiket','Kontrol bölgesi');"
                     "set('alt_ft','" + lower + "'); set('alt_ref','MSL');"
                     "set('ust_ft','" + upper + "'); set('ust_ref','" + upper_ref + "');"
                     "f.querySelector('[name=kaydet]').click();"
                     "var g=document.getElementById('bolgeUyariForm');"
                     "return g ? g.querySelector('.bolgeUyariFormError').textContent : 'saved';})()")
            .toString();
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        link_ = std::make_shared<store_link::StoreLink>(peer_->url(), 5);
        account_control::account_control()._set_store_link(link_);
        QVERIFY(link_->login("ayse", "ayse-parola").first);
        QVERIFY(account_control::account_control().login("ayse", "ayse-parola"));
        w = std::make_unique<MainWindow>();
        w->store_link = link_;
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [this](const QString& l) { console << l; };
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
    }
    void cleanupTestCase() {
        test_support::close_quietly(w);
        account_control::account_control()._set_store_link(nullptr);
        test_support::sign_out();
        peer_.reset();
        config::reset_overrides();
    }

    void a_drawn_square_alert_from_card_to_history() {
        w->custom_shapes = Json::array({test_support::box_shape("k1", "Square", 39.80, 32.60, 40.00, 33.00)});
        w->visualize_custom_shapes();
        QVERIFY(wait_until([&] { return value("!!__ZEF.source('shapes').entities.getById('shape_k1')").toBool(); }, 10000));
        w->run_js("__ZEF.viewer.camera.setView({destination: Cesium.Rectangle.fromDegrees(32.2, 39.6, 33.4, 40.2)}); __ZEF.redraw();");

        // The card's action opens the form.
        value("__ZEF.cardFor(__ZEF.source('shapes').entities.getById('shape_k1'))");
        QVERIFY(value("(function(){var b=[].slice.call(document.querySelectorAll('#zefInfoActions button'))"
                      ".filter(function(x){return x.textContent==='🔔 Define Alert';});"
                      "if (b.length !== 1) return false; b[0].click(); return true;})()")
                    .toBool());
        QVERIFY(value("!!document.getElementById('bolgeUyariForm')").toBool());
        QCOMPARE(value("document.querySelector('#bolgeUyariForm [name=ad]').value").toString(), QString("Square"));
        QTest::qWait(800);
        QVERIFY(!test_support::save_screenshots(*w, "zone_alert_form").isEmpty());
        // A lower limit above the upper is refused, as is a limit that is no number.
        QCOMPARE(fill_form("12000", "5000"), QString("The lower limit is above the upper limit."));
        QCOMPARE(fill_form("abc", "5000"), QString("Altitude limits are numbers of feet."));
        // A limit outside the window's altitude bounds is refused by its field, as the window's door refuses it.
        const struct {
            const char* lower;
            const char* upper;
            const char* said;
        } outside[] = {
            {"1e308", "5000", "Lower limit must be between 0 and 100000 ft."},
            {"-1e308", "5000", "Lower limit must be between 0 and 100000 ft."},
            {"nan", "5000", "Altitude limits are numbers of feet."},
            {"1000", "100001", "Upper limit must be between 0 and 100000 ft."},
            {"1000", "1e308", "Upper limit must be between 0 and 100000 ft."},
        };
        for (const auto& c : outside) QCOMPARE(fill_form(c.lower, c.upper), QString(c.said));
        QVERIFY(w->bolge_uyarilari.is_null() || w->bolge_uyarilari.empty());
        QCOMPARE(fill_form("1000", "20000"), QString("saved"));

        // The page reports its list; the window stores it cleaned.
        QVERIFY(wait_until([&] { return w->bolge_uyarilari.is_array() && w->bolge_uyarilari.size() == 1; }, 5000));
        const Json d = w->bolge_uyarilari[0];
        QCOMPARE(d["anahtar"], Json("shape_k1"));
        QCOMPARE(d["kaynak"], Json("cizim"));
        QCOMPARE(d["ad"], Json("Kare <b>1</b>"));
        QCOMPARE(d["etiket"], Json("Kontrol bölgesi"));
        QCOMPARE(d["alt"], (Json{{"ft", 1000}, {"ref", "MSL"}}));
        QCOMPARE(d["ust"], (Json{{"ft", 20000}, {"ref", "MSL"}}));
        QVERIFY(d["halka"].size() >= 4);
        QCOMPARE(value("ZEF.BolgeUyari.etkinSayisi()").toInt(), 1);
        QVERIFY(value("!!__ZEF.source('zone_alerts').entities.getById('bolge_uyari:shape_k1')").toBool());
        // A label the names' rule refuses (a tab, a bidi override) is said, and the
        // page is given back the zone as the window holds it.
        value("ZEF.BolgeUyari.tanimla(Object.assign(ZEF.BolgeUyari.liste()[0], {etiket: 'Kontrol\\tb\\u202eölgesi'}))");
        QVERIFY(wait_until([&] { return w->statusBar()->currentMessage().startsWith("Bölge uyarısı kaydedilmedi: Etiket (Label)"); }, 5000));
        QVERIFY(wait_until([&] { return value("ZEF.BolgeUyari.liste()[0].etiket").toString() == "Kontrol bölgesi"; }, 5000));
        QCOMPARE(w->bolge_uyarilari[0]["etiket"], Json("Kontrol bölgesi"));

        // The list window from the ribbon.
        w->btn_bolge_uyarilari->click();
        BolgeUyariListesiPenceresi* lw = w->_bolge_uyari_penceresi.data();
        QVERIFY(lw && lw->isVisible());
        QCOMPARE(lw->tablo->rowCount(), 1);
        QCOMPARE(lw->tablo->item(0, zv::S_BOLGE)->text(), QString("Kare <b>1</b>"));
        QCOMPARE(lw->tablo->item(0, zv::S_IRTIFA)->text(), QString("1000 ft MSL – 20000 ft MSL"));
        QCOMPARE(lw->sayac->text(), QString("1 alerts · 1 active"));
        QVERIFY(lw->grab().save(QDir(test_support::test_log_dir()).filePath("zone_alert_list.png")));

        // The probe track: outside, then across the edge at 3000 m (within the band), then still inside.
        QVERIFY(w->page().update_asterix_targets(Json::array({track("1", 39.90, 32.40, 3000.0)})));
        QTest::qWait(300);
        QCOMPARE(zone_alerts_in_history(), 0);
        QVERIFY(w->page().update_asterix_targets(Json::array({track("1", 39.90, 32.70, 3000.0)})));
        QVERIFY(wait_until([&] { return zone_alerts_in_history() == 1; }, 5000));
        QVERIFY(w->page().update_asterix_targets(Json::array({track("1", 39.91, 32.75, 3000.0)})));
        QTest::qWait(400);
        QCOMPARE(zone_alerts_in_history(), 1);
        const Json rec = w->_ikaz_listesi()[0];
        QCOMPARE(rec["tur"], Json("bolge"));
        QCOMPARE(rec["iz"], Json("1"));
        QCOMPARE(rec["cagri"], Json("PRB1"));
        QVERIFY2(QString::fromStdString(rec["ayrinti"].get<std::string>()).contains("Kare <b>1</b>"),
                 json_text::dumps(rec).c_str());
        QVERIFY(value("document.getElementById('bolgeUyariCard').textContent").toString().contains("PRB1 → Kare <b>1</b>"));
        QVERIFY(w->findChild<QToolButton*>("btnIkazGecmisi")->property("ikaz_var").toBool());
        IkazGecmisiPenceresi* hw = w->ikaz_gecmisi_penceresini_ac();
        QVERIFY(hw);
        QCOMPARE(hw->tablo->item(0, alert_log_view::S_TUR)->text(), QString("Zone violation"));
        hw->hide();

        QTest::qWait(1200);
        QVERIFY(!test_support::save_screenshots(*w, "zone_alert_entry").isEmpty());

        // Switched off in the list window: the page stops testing and reports its list.
        lw->tablo->item(0, zv::S_AKTIF)->setCheckState(Qt::Unchecked);
        QVERIFY(wait_until([&] { return value("ZEF.BolgeUyari.etkinSayisi()").toInt() == 0; }, 5000));
        QVERIFY(wait_until([&] { return lw->sayac->text() == "1 alerts · 0 active"; }, 3000));
        QVERIFY(w->page().update_asterix_targets(Json::array({track("2", 39.90, 32.70, 3000.0)})));
        QTest::qWait(400);
        QCOMPARE(zone_alerts_in_history(), 1);
        lw->tablo->item(0, zv::S_AKTIF)->setCheckState(Qt::Checked);
        QVERIFY(wait_until([&] { return value("ZEF.BolgeUyari.etkinSayisi()").toInt() == 1; }, 5000));
        QVERIFY(wait_until([&] { return w->bolge_uyarilari[0]["aktif"] == Json(true); }, 3000));
        lw->hide();
    }

    // An airspace of the airspace layer: its card offers the alert too, keyed
    // "openaip_asp_<id>", its ring read from the polygon on the globe.
    void an_airspace_card_defines_an_openaip_alert() {
        const Json features = Json::array({Json{
            {"type", "Feature"},
            {"properties", {{"_id", "A1"}, {"name", "Ankara TMA"}, {"_kat", "tma"}}},
            {"geometry", {{"type", "Polygon"},
                          {"coordinates", json_text::loads("[[[32.0,39.0],[32.4,39.0],[32.4,39.4],[32.0,39.4],[32.0,39.0]]]")}}}}});
        QVERIFY(value("updateOpenAIPEntities('airspaces', " + js(Json(json_text::compact(features))) + ")").toInt() >= 1);
        QVERIFY(value("(function(){var e=null; __ZEF.viewer.dataSources.getByName('openaip_airspaces')[0].entities.values"
                      ".forEach(function(x){ if (x.zefId === 'A1') e = x; }); if (!e) return false; __ZEF.cardFor(e);"
                      "var b=[].slice.call(document.querySelectorAll('#zefInfoActions button'))"
                      ".filter(function(x){return x.textContent==='🔔 Define Alert';});"
                      "if (b.length !== 1) return false; b[0].click(); return true;})()")
                    .toBool());
        QCOMPARE(fill_form("", "9500", "STD"), QString("saved"));
        QVERIFY(wait_until([&] {
            for (const Json& d : w->bolge_uyarilari)
                if (d.value("anahtar", "") == "openaip_asp_A1") return true;
            return false;
        }, 5000));
        for (const Json& d : w->bolge_uyarilari) {
            if (d["anahtar"] != "openaip_asp_A1") continue;
            QCOMPARE(d["kaynak"], Json("openaip"));
            QCOMPARE(d["ust"], (Json{{"ft", 9500}, {"ref", "STD"}}));
            QCOMPARE(d["alt"], (Json{{"ft", nullptr}, {"ref", "MSL"}}));
            QVERIFY(d["halka"].size() >= 4);
            QVERIFY(std::abs(d["halka"][0][0].get<double>() - 32.0) < 1e-6 && std::abs(d["halka"][0][1].get<double>() - 39.0) < 1e-6);
        }
        QCOMPARE(w->_bolge_uyari_penceresi->tablo->rowCount(), int(w->bolge_uyarilari.size()));
    }

    // An airspace of two polygons: the alert defined from the card of the second
    // covers both under one key, both are outlined, and a track entering the
    // first (the one not clicked) fires it, once, however it moves between them.
    void a_multi_polygon_airspace_alert_covers_every_polygon() {
        w->page().clear_asterix_targets();
        const Json features = test_support::two_part_airspace_features();
        QVERIFY(value("updateOpenAIPEntities('airspaces', " + js(Json(json_text::compact(features))) + ", true)").toInt() >= 1);
        QVERIFY(value("(function(){var e=__ZEF.viewer.dataSources.getByName('openaip_airspaces')[0].entities"
                      ".getById('openaip:airspaces:M2:1'); if (!e) return false; __ZEF.cardFor(e);"
                      "var b=[].slice.call(document.querySelectorAll('#zefInfoActions button'))"
                      ".filter(function(x){return x.textContent==='🔔 Define Alert';});"
                      "if (b.length !== 1) return false; b[0].click(); return true;})()")
                    .toBool());
        QCOMPARE(fill_form("", ""), QString("saved"));
        auto defs = [&] {
            Json out = Json::array();
            for (const Json& d : w->bolge_uyarilari)
                if (d.value("anahtar", "").rfind("openaip_asp_M2", 0) == 0) out.push_back(d);
            return out;
        };
        QVERIFY(wait_until([&] { return defs().size() == 1; }, 5000));
        const Json d = defs()[0];
        QCOMPARE(d["anahtar"], Json("openaip_asp_M2"));
        // Both outlines, each ring closed, the one clicked too.
        QCOMPARE(d["halka"].size(), std::size_t(9));
        QCOMPARE(d["halka"][0], json_text::loads("[30.0,38.0]"));
        QCOMPARE(d["halka"][5], json_text::loads("[31.0,38.0]"));
        QVERIFY(value("!!__ZEF.source('zone_alerts').entities.getById('bolge_uyari:openaip_asp_M2')").toBool());
        QVERIFY(value("!!__ZEF.source('zone_alerts').entities.getById('bolge_uyari:openaip_asp_M2:1')").toBool());
        w->run_js("__ZEF.viewer.camera.setView({destination: Cesium.Rectangle.fromDegrees(29.6, 37.8, 31.8, 38.6)}); __ZEF.redraw();");
        QTest::qWait(1200);
        QVERIFY(!test_support::save_screenshots(*w, "zone_alert_two_polygons").isEmpty());

        const int before = zone_alerts_in_history();
        auto run = [&](const Json& tracks) { return value("ZEF.BolgeUyari.izle(" + js(tracks) + ")").toInt(); };
        QCOMPARE(run(Json::array({track("m", 38.2, 29.8, 3000.0)})), 0);
        QCOMPARE(run(Json::array({track("m", 38.2, 30.2, 3000.0)})), 1);  // into the first polygon
        QVERIFY(value("ZEF.BolgeUyari.cardText()").toString().contains("PRBm → Kare <b>1</b>"));
        QCOMPARE(run(Json::array({track("m", 38.1, 31.3, 3000.0)})), 0);  // across into the second: the same alert
        QCOMPARE(run(Json::array({track("m", 38.3, 31.1, 3000.0)})), 0);  // between them, outside the triangle
        QCOMPARE(run(Json::array({track("m", 38.1, 31.3, 3000.0)})), 1);  // and back in
        QVERIFY(wait_until([&] { return zone_alerts_in_history() == before + 2; }, 5000));
        QVERIFY(w->bolge_uyarisi_sil("openaip_asp_M2"));
        QVERIFY(wait_until([&] { return !value("!!__ZEF.source('zone_alerts').entities.getById('bolge_uyari:openaip_asp_M2:1')").toBool(); }, 5000));
        w->page().clear_asterix_targets();
    }

    // Airspaces with holes, as a Polygon and as a MultiPolygon whose second part
    // has one: each hole is left out of the fill and has its own edge; the alert
    // defined from the card keeps the holes, and a track over one is not inside.
    void an_airspace_hole_is_no_part_of_it() {
        w->page().clear_asterix_targets();
        const Json features = json_text::loads(R"([
          {"type": "Feature", "properties": {"_id": "H1", "name": "Delikli", "_kat": "tma"},
           "geometry": {"type": "Polygon", "coordinates": [
             [[33.0,38.0],[34.0,38.0],[34.0,39.0],[33.0,39.0],[33.0,38.0]],
             [[33.3,38.3],[33.3,38.7],[33.7,38.7],[33.7,38.3],[33.3,38.3]]]}},
          {"type": "Feature", "properties": {"_id": "H2", "name": "Iki Delikli", "_kat": "tma"},
           "geometry": {"type": "MultiPolygon", "coordinates": [
             [[[35.0,38.0],[35.4,38.0],[35.4,38.4],[35.0,38.4],[35.0,38.0]]],
             [[[36.0,38.0],[37.0,38.0],[37.0,39.0],[36.0,39.0],[36.0,38.0]],
              [[36.2,38.2],[36.2,38.8],[36.8,38.8],[36.8,38.2],[36.2,38.2]]]]}}])");
        QCOMPARE(value("updateOpenAIPEntities('airspaces', " + js(Json(json_text::compact(features))) + ", true)").toInt() >= 2,
                 true);
        const QString ents = "__ZEF.viewer.dataSources.getByName('openaip_airspaces')[0].entities";
        const auto holes = [&](const QString& id) {
            return value("(function(){var e=" + ents + ".getById('" + id + "'); if (!e || !e.polygon) return -1;"
                         " return e.polygon.hierarchy.getValue(Cesium.JulianDate.now()).holes.length;})()")
                .toInt();
        };
        QCOMPARE(holes("openaip:airspaces:H1"), 1);
        QCOMPARE(holes("openaip:airspaces:H2"), 0);
        QCOMPARE(holes("openaip:airspaces:H2:1"), 1);
        QVERIFY(value("!!" + ents + ".getById('openaip:airspaces:H1:hole1').polyline").toBool());
        QVERIFY(value("!!" + ents + ".getById('openaip:airspaces:H2:1:hole1').polyline").toBool());

        const auto define = [&](const QString& id) {
            return value("(function(){var e=" + ents + ".getById('" + id + "'); if (!e) return false; __ZEF.cardFor(e);"
                         "var b=[].slice.call(document.querySelectorAll('#zefInfoActions button'))"
                         ".filter(function(x){return x.textContent==='🔔 Define Alert';});"
                         "if (b.length !== 1) return false; b[0].click(); return true;})()")
                .toBool();
        };
        auto run = [&](const Json& tracks) { return value("ZEF.BolgeUyari.izle(" + js(tracks) + ")").toInt(); };
        struct Case {
            const char* id;
            double in_lat, in_lon, hole_lat, hole_lon;
        };
        const Case cases[] = {{"openaip:airspaces:H1", 38.1, 33.1, 38.5, 33.5}, {"openaip:airspaces:H2", 38.9, 36.9, 38.5, 36.5}};
        for (const Case& c : cases) {
            QVERIFY2(define(c.id), c.id);
            QCOMPARE(fill_form("", ""), QString("saved"));
        }
        // Each alert outlines its holes as well.
        QVERIFY(value("!!__ZEF.source('zone_alerts').entities.getById('bolge_uyari:openaip_asp_H1:1')").toBool());
        QVERIFY(value("!!__ZEF.source('zone_alerts').entities.getById('bolge_uyari:openaip_asp_H2:2')").toBool());
        w->run_js("__ZEF.viewer.camera.cancelFlight(); __ZEF.viewer.camera.setView({destination:"
                  " Cesium.Rectangle.fromDegrees(32.5, 37.6, 37.5, 39.4)}); __ZEF.redraw();");
        QTest::qWait(1500);
        QVERIFY(!test_support::save_screenshots(*w, "zone_alert_airspace_holes").isEmpty());
        for (const Case& c : cases) {
            value("ZEF.BolgeUyari.izleriUnut()");
            QCOMPARE(run(Json::array({track("h", c.hole_lat, c.hole_lon, 3000.0)})), 0);  // over the hole
            QCOMPARE(run(Json::array({track("h", c.in_lat, c.in_lon, 3000.0)})), 1);      // in the ring around it
            QCOMPARE(run(Json::array({track("h", c.hole_lat, c.hole_lon, 3000.0)})), 0);  // out into the hole
            QCOMPARE(run(Json::array({track("h", c.in_lat, c.in_lon, 3000.0)})), 1);      // and in again
            const std::string key = std::string("openaip_asp_") + (std::string(c.id).substr(18));
            QVERIFY(w->bolge_uyarisi_sil(key));
        }
        w->page().clear_asterix_targets();
    }

    // The page's zone test against its own calls: bands by reference, unknown
    // altitudes, re-entry, the box of another zone, removal.
    void the_pages_zone_test() {
        w->page().clear_asterix_targets();
        const Json zones = Json::array({
            Json{{"anahtar", "shape_std"}, {"ad", "S"}, {"halka", json_text::loads("[[10,10],[11,10],[11,11],[10,11]]")},
                 {"alt", {{"ft", 9500}, {"ref", "STD"}}}, {"ust", {{"ft", nullptr}, {"ref", "MSL"}}}, {"aktif", true}},
            Json{{"anahtar", "shape_open"}, {"ad", "O"}, {"halka", json_text::loads("[[20,10],[21,10],[20.5,11]]")},
                 {"alt", {{"ft", 0}, {"ref", "AGL"}}}, {"ust", {{"ft", nullptr}, {"ref", "MSL"}}}, {"aktif", true}},
        });
        QCOMPARE(value("ZEF.BolgeUyari.yukle(" + js(zones) + ")").toInt(), 2);
        auto run = [&](const Json& tracks) { return value("ZEF.BolgeUyari.izle(" + js(tracks) + ")").toInt(); };
        // STD from the pressure altitude; a track without one is outside a bounded band.
        QCOMPARE(run(Json::array({track("a", 10.5, 10.5, nullptr, {{"irtifa_pa_ft", 9000}}),
                                  track("b", 10.5, 10.5, nullptr), track("c", 10.5, 10.5, 5000.0, {{"flight_level", 96}}),
                                  track("d", 10.5, 12.0, 5000.0, {{"flight_level", 200}})})),
                 1);
        // An unbounded band takes a track without altitude; the ring's corner outside is outside.
        QCOMPARE(run(Json::array({track("e", 10.2, 20.5, nullptr), track("f", 10.95, 20.05, nullptr),
                                  track("c", 10.5, 10.5, 5000.0, {{"flight_level", 96}})})),
                 1);
        QVERIFY(value("ZEF.BolgeUyari.cardText()").toString().contains("Altitude unknown"));
        // c left (absent), then came back: a new entry.
        QCOMPARE(run(Json::array({track("e", 10.2, 20.5, nullptr)})), 0);
        QCOMPARE(run(Json::array({track("c", 10.5, 10.5, 5000.0, {{"flight_level", 96}}), track("e", 10.2, 20.5, nullptr)})), 1);
        // Removed from the page: no test, and the page reports its list to the window.
        QVERIFY(value("ZEF.BolgeUyari.kaldir('shape_std')").toBool());
        QVERIFY(wait_until([&] { return w->bolge_uyarilari.size() == 1 && w->bolge_uyarilari[0]["anahtar"] == "shape_open"; }, 5000));
        QCOMPARE(run(Json::array({track("z", 10.5, 10.5, 5000.0, {{"flight_level", 96}})})), 0);
        QVERIFY(!value("ZEF.BolgeUyari.kaldir('shape_std')").toBool());
        QVERIFY(!value("ZEF.BolgeUyari.aktifYap('nope', true)").toBool());
        // AGL: the track's MSL altitude less the globe's height under it (the ellipsoid here).
        w->run_js("__ZEF.viewer.camera.setView({destination: Cesium.Rectangle.fromDegrees(32.2, 39.6, 33.4, 40.2)});");
        QVERIFY(wait_until([&] { return value("__ZEF.viewer.scene.globe.tilesLoaded").toBool(); }, 20000));
        const Json agl = Json::array({Json{{"anahtar", "shape_agl"}, {"ad", "A"},
                                           {"halka", json_text::loads("[[32.6,39.8],[33,39.8],[33,40],[32.6,40]]")},
                                           {"alt", {{"ft", 1000}, {"ref", "AGL"}}}, {"ust", {{"ft", 2000}, {"ref", "agl"}}}}});
        QCOMPARE(value("ZEF.BolgeUyari.yukle(" + js(agl) + ")").toInt(), 1);
        QCOMPARE(run(Json::array({track("g", 39.9, 32.8, 100.0), track("h", 39.9, 32.8, 900.0),
                                  track("i", 39.9, 32.8, 457.0), track("j", 39.9, 32.8, nullptr)})),
                 1);
        QVERIFY(value("ZEF.BolgeUyari.cardText()").toString().contains("PRBi"));
        // The window's push replaces the page's list.
        w->bolge_uyarilari = Json::array();
        w->bolge_uyarilarini_it();
        QVERIFY(wait_until([&] { return value("ZEF.BolgeUyari.liste().length").toInt() == 0; }, 3000));
        w->page().clear_asterix_targets();
    }

    // The zone test's time: 2,000 tracks against 200 active zones of 100 points
    // (circles of 0.05° spread over 10° × 6°), one update after another with the
    // tracks moving; the median of ten updates, timed in the page. Judged
    // against the same picture timed beside it (the machine's other work
    // stretches them alike): zones of 4 points cost about as much, since a
    // zone's outline is walked only for a track inside its bounds (x1.0-1.2
    // here), and a tenth of the tracks no less than a thirtieth (x3-5 here).
    // The page's clock counts in tenths of a millisecond: the floors.
    double zone_update_ms(int points, int count) {
        return value(QString(R"((function(points, count){
          var zones = [];
          for (var i = 0; i < 200; i++) {
            var lon0 = 30 + (i % 20) * 0.5, lat0 = 36 + Math.floor(i / 20) * 0.6, ring = [];
            for (var k = 0; k < points; k++) {
              var a = 2 * Math.PI * k / points;
              ring.push([lon0 + 0.05 * Math.cos(a), lat0 + 0.05 * Math.sin(a)]);
            }
            zones.push({anahtar: 'shape_b' + i, ad: 'B' + i, halka: ring, alt: {ft: 1000, ref: 'STD'},
                        ust: {ft: 40000, ref: 'STD'}, etiket: '', aktif: true});
          }
          ZEF.BolgeUyari.yukle(zones);
          function tracks(step) {
            var out = [];
            for (var t = 0; t < count; t++)
              out.push({id: 'p' + t, callsign: 'P' + t, lat: 36 + ((t * 7919) % 6000) / 1000,
                        lon: 30 + ((t * 104729 + step * 3) % 10000) / 1000, flight_level: 100 + t % 200, alt_m: 5000});
            return out;
          }
          ZEF.BolgeUyari.izle(tracks(0));
          var times = [];
          for (var s = 1; s <= 10; s++) {
            var list = tracks(s), t0 = performance.now();
            ZEF.BolgeUyari.izle(list);
            times.push(performance.now() - t0);
          }
          times.sort(function (a, b) { return a - b; });
          ZEF.BolgeUyari.yukle([]);
          ZEF.BolgeUyari.izle([]);
          return (times[4] + times[5]) / 2;
        })(%1, %2))").arg(points).arg(count)).toDouble();
    }
    void the_zone_test_keeps_up_with_the_picture() {
        const double ms = zone_update_ms(100, 2000), tenth = zone_update_ms(100, 200), squares = zone_update_ms(4, 2000);
        qInfo("zone test of 2,000 tracks against 200 zones of 100 points: %.2f ms an update (median of 10);"
              " 200 tracks %.2f ms, 2,000 against squares %.2f ms", ms, tenth, squares);
        QVERIFY2(ms > 0, qPrintable(QString::number(ms)));
        QVERIFY2(ms <= 3 * std::max(squares, 0.3), qPrintable(QString("%1 ms against %2 ms").arg(ms).arg(squares)));
        QVERIFY2(ms <= 30 * std::max(tenth, 0.1), qPrintable(QString("%1 ms against %2 ms").arg(ms).arg(tenth)));
        w->bolge_uyarilarini_it();
    }

    void a_new_window_of_the_same_user_gets_the_same_list() {
        QVERIFY(w->capture_ui_state().contains("bolge_uyarilari"));
        w->bolge_uyarilarini_kaydet(Json::array({Json{{"anahtar", "shape_k1"}, {"ad", "Kare"},
                                                      {"halka", json_text::loads("[[32.6,39.8],[33,39.8],[33,40]]")},
                                                      {"aktif", false}}}));
        const Json held = w->bolge_uyarilari;
        QVERIFY(w->save_ui_state());
        auto w2 = std::make_unique<MainWindow>();
        w2->store_link = link_;
        w2->custom_page->console_sink = [this](const QString& l) { console << l; };
        QVERIFY2(test_support::show_until_scene_ready(*w2, console), "the second window's page never reported its scene ready");
        w2->kullanici_ozellestirmelerini_yukle();
        // Compared as values: the page writes 33.0 as 33.
        QVERIFY(wait_until([&] {
            return json_text::try_loads(value_in(*w2, "JSON.stringify(ZEF.BolgeUyari.liste())").toString().toStdString()) == held;
        }, 10000));
        QCOMPARE(w2->bolge_uyarilari, held);
        test_support::close_quietly(w2);
    }

    // The form offers a drawing's stored name as text; a name or label the
    // window would refuse keeps the form open with its field named, and nothing
    // reaches the list (a text box takes no line break: the browser drops it).
    void the_form_offers_a_stored_name_as_text_and_keeps_a_refused_one() {
        const QString ring = "[[32.6,39.8],[33,39.8],[33,40]]";
        const auto label_max = qulonglong(zone_alert::etiket_azami());  // the bound the window sent with its list
        QVERIFY(value("ZEF.BolgeUyari.formAc('shape_k9', 'Bidi\\u202eTers\\nİki', " + ring + ")").toBool());
        QCOMPARE(value("document.querySelector('#bolgeUyariForm [name=ad]').value").toString(),
                 QString("Bidi<U+202E>Ters<U+000A>İki"));
        const auto save = [&](const QString& name, const QString& label) {
            return value("(function(){var f=document.getElementById('bolgeUyariForm'); if(!f) return 'no form';"
                         "f.querySelector('[name=ad]').value=" + name + "; f.querySelector('[name=etiket]').value=" + label + ";"
                         "f.querySelector('[name=kaydet]').click();"
                         "var g=document.getElementById('bolgeUyariForm');"
                         "return g ? g.querySelector('.bolgeUyariFormError').textContent : 'saved';})()")
                .toString();
        };
        const struct {
            QString name, label, said;
        } refused[] = {
            {"'Kare\\u202e1'", "''", "Ad (Name) tek satır olmalı, denetim karakteri içeremez."},
            {"'Kare\\u200b1'", "''", "Ad (Name) tek satır olmalı, denetim karakteri içeremez."},
            {"'K'.repeat(201)", "''", "Ad (Name) en çok 200 karakter olabilir (201 karakter)."},
            {"'Kare'", "'Kontrol\\tbölgesi'", "Etiket (Label) tek satır olmalı, denetim karakteri içeremez."},
            {"'Kare'", QString("'E'.repeat(%1)").arg(label_max + 1),
             QString("Etiket (Label) en çok %1 karakter olabilir (%2 karakter).").arg(label_max).arg(label_max + 1)},
        };
        for (const auto& r : refused) QCOMPARE(save(r.name, r.label), r.said);
        QCOMPARE(value("ZEF.BolgeUyari.liste().filter(function(z){return z.anahtar==='shape_k9';}).length").toInt(), 0);
        // The offered name as shown is a name the window keeps.
        QCOMPARE(save("'Bidi<U+202E>Ters<U+000A>İki'", "''"), QString("saved"));
        QVERIFY(wait_until([&] {
            for (const Json& z : w->bolge_uyarilari)
                if (z.value("anahtar", "") == "shape_k9") return z.value("ad", "") == "Bidi<U+202E>Ters<U+000A>İki";
            return false;
        }, 5000));
        QVERIFY(w->bolge_uyarisi_sil("shape_k9"));
    }
};

QTEST_MAIN(TestZoneAlertGlobe)
#include "test_zone_alert_globe.moc"
