// The route list and its commands, and the flight points of the current
// route, on a window with a recording page: rows, refills, names, the RCS
// model rule, permissions, the page highlight, the point list's texts, the
// AGL/MSL round trip through the terrain, and the page's hand-overs.

#include "window/desk_shell.h"

#include "config.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/recording_page.h"
#include "support/window_test.h"
#include "views/editor_dialogs.h"
#include "views/number_field.h"
#include "views/holdings_tree.h"
#include "window/bridge.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QRegularExpression>
#include <QtTest>

#include <cmath>

using test_support::grant;
using test_support::RecordingPage;
using test_support::sign_out;
using editor_dialogs::FlightPointDialog;
using editor_dialogs::RouteEditDialog;

namespace {

// A stored route with an RCS model already chosen. It has no _meta, so a push has to give it a
// client id first. Entries in extra are written last and replace a default of the same name.
Json route(const std::string& id, const std::string& name, const Json& points = Json::array(),
           const Json& extra = Json::object()) {
    Json r = Json{{"id", id}, {"name", name}, {"points", points}, {"rcs_model", "F16"}};
    for (const auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

// A null alt leaves the key out altogether, which is how the tests get a point without a height.
Json pt(double lat, double lon, const Json& alt) {
    Json p = Json{{"name", "P"}, {"lat", lat}, {"lon", lon}};
    if (!alt.is_null()) p["alt"] = alt;
    return p;
}

// Terrain heights from a function of the point, as the raster road gives them.
std::function<shell_builder::RasterHeights(const Json&)> terrain(std::function<double(const Json&)> h) {
    return [h](const Json& pts) {
        shell_builder::RasterHeights r;
        std::vector<double> v;
        // One height for each point, in the order the points came in, so the caller can pair them
        // by index.
        for (const Json& p : pts) v.push_back(h(p));
        r.heights = v;
        r.source = "test";
        return r;
    };
}
// No raster and no page answer: the terrain cannot be read.
shell_builder::RasterHeights no_terrain(const Json&) { return {}; }

// Every message box that opens is answered with the next button and kept as "title|text".
struct Boxes {
    // The boxes are modal, so the call that opens one does not return until it is closed. A Boxes
    // object therefore has to exist before the command under test runs.
    modal_script::ModalScript script{2500};
    QStringList seen;
    explicit Boxes(const QStringList& buttons = {}) {
        QStringList all = buttons;
        all << "OK" << "OK";  // whatever else opens is closed and seen
        for (const QString& b : all)
            script.then([this, b](QWidget* m) {
                // Another kind of dialog gives a null cast here. Its title is still recorded, with
                // an empty text after the bar, so an unexpected window shows up in the comparison.
                auto* box = qobject_cast<QMessageBox*>(m);
                seen << m->windowTitle() + "|" + (box ? box->text() : QString());
                modal_script::click_button(m, b);
            });
        script.start();
    }
};

// A main window whose route dialog, point dialog and push are replaced by hooks. Each hook records
// what it was given; the dialog hooks then take the next prepared answer from the front of their
// queue. An empty queue means the user cancelled, so a test that prepares no answers tests
// cancelling.
struct Win {
    MainWindow w;
    RecordingPage page;
    std::vector<std::string> pushes;  // "<type> <client id> sunucuya|silinmesi"
    std::vector<std::pair<QString, QString>> route_dialogs;  // (name, rcs key) handed in
    std::vector<std::optional<Json>> route_answers;
    std::vector<Json> point_dialogs;  // the start handed in
    std::vector<std::function<std::optional<Json>(const Json&)>> point_answers;

    Win() {
        test_support::record_page(w, page);
        // Set by hand because no real scene loads here; while it is false the window sends no
        // route highlight to the page.
        w.is_cesium_ready = true;
        w._push_kaydi = [this](bool del, const std::string& type, const Json& e) {
            const Json m = e.is_object() ? e.value("_meta", Json()) : Json();
            // A record without _meta or without a client id gives an empty id, so a push made
            // before the record was stamped would be seen as "flight_route  sunucuya".
            const std::string cid = m.is_object() ? m.value("client_id", std::string()) : std::string();
            pushes.push_back(type + " " + cid + (del ? " silinmesi" : " sunucuya"));
        };
        w._rota_diyalogu = [this](const QString& name, const QString& rcs) -> std::optional<Json> {
            route_dialogs.emplace_back(name, rcs);
            if (route_answers.empty()) return std::nullopt;
            auto a = route_answers.front();
            route_answers.erase(route_answers.begin());
            return a;
        };
        w._nokta_diyalogu = [this](const Json& start) -> std::optional<Json> {
            // Recorded before the queue is looked at, so a cancelled dialog counts as opened too.
            point_dialogs.push_back(start);
            if (point_answers.empty()) return std::nullopt;
            // The answer is a function of the start value, which lets a test accept it unchanged
            // or alter a single field.
            auto a = point_answers.front();
            point_answers.erase(point_answers.begin());
            return a(start);
        };
    }
    VarlikAgaci* tree() { return w._rota_agaci(); }
    // Replaces all the routes and refills the list, which also makes a route current and fills the
    // point list.
    void set_routes(const Json& routes) {
        w.flight_routes = routes;
        w.update_route_list();
    }
    QStringList points_shown() const {
        QStringList out;
        for (int i = 0; i < w.lst_flt->count(); ++i) out << w.lst_flt->item(i)->text();
        return out;
    }
};

// OK pressed without a change. If the dialog was opened with no start value, this hands a null
// back.
std::function<std::optional<Json>(const Json&)> accept_as_is() {
    return [](const Json& s) { return std::optional<Json>(s); };
}

}  // namespace

class TestRouteList : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // With the offscreen platform, code that asks for DISPLAY later finds no X server to
        // connect to.
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    }
    void init() {
        test_support::quiet_window_settings();
        // The right that the route and point commands ask for. The permission test later replaces
        // it with one that is not enough.
        grant({"manage_assets"});
    }
    // These settings belong to the process and not to a test's window, so they would outlast it.
    // The unit mode, for one, is a property of the application object, and a test that ran in feet
    // could change the next one's rows.
    void cleanup() {
        config::reset_overrides();
        sign_out();
        qApp->setProperty("unit_mode", "metric");
    }

    void rows_follow_records() {
        Win t;
        QVERIFY(t.tree());
        // Between them the three records cover the defaults: no checked key means checked, active
        // false changes the look alone, and a record with neither points nor model still gets a
        // row.
        t.set_routes(Json::array({route("a", "Kuzey"), route("7", "Güney", Json::array(), {{"active", false}}),
                                  Json{{"id", 9}, {"name", "Doğu"}, {"checked", false}}}));
        QCOMPARE(t.tree()->count(), 3);
        QCOMPARE(t.tree()->item(0)->text(), QString("Kuzey"));
        QCOMPARE(t.tree()->item(0)->checkState(), Qt::Checked);
        QVERIFY(!t.tree()->item(0)->font().strikeOut());
        QVERIFY(t.tree()->item(0)->flags() & Qt::ItemIsUserCheckable);
        // Inactive: red and struck out, the check box still showing `checked`.
        QVERIFY(t.tree()->item(1)->font().strikeOut());
        QCOMPARE(t.tree()->item(1)->foreground().color(), QColor(Qt::red));
        QCOMPARE(t.tree()->item(1)->checkState(), Qt::Checked);
        QCOMPARE(t.tree()->item(2)->checkState(), Qt::Unchecked);
        // The id is the number 9 in the record but is kept as text in the row, so number and text
        // ids can be looked up alike.
        QCOMPARE(t.tree()->item(2)->data(Qt::UserRole).toString(), QString("9"));
        // A fresh fill makes the first route current.
        QCOMPARE(t.tree()->currentRow(), 0);
    }

    void refill_keeps_current_route() {
        Win t;
        t.set_routes(Json::array({route("a", "A", Json::array({pt(39, 32, 100.0)})), route("b", "B"),
                                  route("c", "C", Json::array({pt(39, 32, 5.5), pt(39, 32, 6.5)}))}));
        // Route C is current, with its two points listed. The refills below must follow the route
        // by its id and not by its row number.
        t.tree()->setCurrentRow(2);
        QCOMPARE(t.points_shown().size(), 2);
        // Another route goes before it: the same route stays current, at its new row.
        t.w.flight_routes.erase(0);
        t.w.update_route_list();
        QCOMPARE(t.tree()->currentRow(), 1);
        QCOMPARE(t.tree()->currentItem()->text(), QString("C"));
        // The current route gone: the first one is current.
        t.w.flight_routes.erase(1);
        t.w.update_route_list();
        QCOMPARE(t.tree()->currentItem()->text(), QString("B"));
        QVERIFY(t.points_shown().isEmpty());
        // The last route gone: no row, no points and no highlight left over.
        t.tree()->setCurrentRow(0);
        // B is replaced by C in one step, so the list has one row before and after. The point
        // count shows that the point list was refilled although the row stayed 0.
        t.w.flight_routes = Json::array({route("c", "C", Json::array({pt(39, 32, 5.5)}))});
        t.w.update_route_list();
        QCOMPARE(t.points_shown().size(), 1);
        // Emptied so that the highlight reset found below must come from the last refill.
        t.page.clear();
        t.w.flight_routes = Json::array();
        t.w.update_route_list();
        QCOMPARE(t.tree()->currentRow(), -1);
        QVERIFY(t.points_shown().isEmpty());
        QVERIFY(t.page.contains("ZEF.selectedRouteId = null;"));
    }

    void new_route_names_and_model_rule() {
        Win t;
        // No routes: "Rota 1"; a model chosen: stored, stamped, pushed, current and last.
        t.route_answers = {Json{{"name", "Rota 1"}, {"rcs_model", "F16"}}};
        t.w.add_new_route();
        QCOMPARE(t.route_dialogs.at(0).first, QString("Rota 1"));
        // A new route is offered without a model, so the user has to choose one; editing hands in
        // the stored key instead.
        QCOMPARE(t.route_dialogs.at(0).second, QString());
        QCOMPARE(t.w.flight_routes.size(), std::size_t(1));
        const Json& r = t.w.flight_routes[0];
        QCOMPARE(QString::fromStdString(r["id"].get<std::string>()).size(), 36);
        // A random (version 4) UUID in lower case: 32 hex digits and 4 hyphens make the 36
        // characters, and the third group starts with 4.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(QString::fromStdString(r["id"].get<std::string>()))
                    .hasMatch());
        QCOMPARE(r["points"], Json::array());
        QCOMPARE(r["visible"], Json(true));
        QCOMPARE(r["checked"], Json(true));
        QCOMPARE(r["rcs_model"], Json("F16"));
        const std::string cid = r["_meta"]["client_id"].get<std::string>();
        QVERIFY(cid.rfind("flight_route_", 0) == 0);
        // The pushed record already carries the id that is stored, so the stamp has to come before
        // the push. With the two the other way round the server would get a record without an id.
        QCOMPARE(t.pushes, std::vector<std::string>{"flight_route " + cid + " sunucuya"});
        QCOMPARE(t.tree()->currentRow(), 0);

        // Names ending in 1 and 3: the next default is "Rota 3" again.
        t.set_routes(Json::array({route("a", "Rota 1"), route("b", "Rota 3")}));
        t.route_dialogs.clear();
        {
            // No model: the warning, then the dialog again with the typed name; cancel ends it.
            t.route_answers = {Json{{"name", "Keşif"}, {"rcs_model", nullptr}}};
            Boxes boxes;
            t.w.add_new_route();
            QCOMPARE(boxes.seen, QStringList{"Uyarı|Lütfen bir RCS modeli (Hava Aracı) seçiniz. Tespit analizi için RCS "
                                             "modeli zorunludur."});
        }
        QCOMPARE(t.route_dialogs.size(), std::size_t(2));
        // Two routes exist and the offer is their count plus one, even though that name is taken.
        // The lowest free number would give "Rota 2", and one past the highest "Rota 4".
        QCOMPARE(t.route_dialogs[0].first, QString("Rota 3"));
        QCOMPARE(t.route_dialogs[1].first, QString("Keşif"));
        // The refused attempt and the cancel that followed it leave the list as it was.
        QCOMPARE(t.w.flight_routes.size(), std::size_t(2));

        t.route_answers = {Json{{"name", "Keşif"}, {"rcs_model", "MIG29"}}};
        t.w.add_new_route();
        QCOMPARE(t.w.flight_routes.size(), std::size_t(3));
        QCOMPARE(t.w.flight_routes[2]["name"], Json("Keşif"));
        QCOMPARE(t.tree()->currentRow(), 2);
    }

    void permissions_refuse_before_any_dialog() {
        Win t;
        t.set_routes(Json::array({route("a", "A", Json::array({pt(39, 32, 100.0)}))}));
        // Makes a point current, so that a missing right is what stops the removal below and not a
        // missing selection.
        t.w.lst_flt->setCurrentRow(0);
        grant({"view_layers"});
        {
            // One OK for each of the five commands. Each must show exactly one box, as the list
            // compared below has five entries.
            Boxes boxes({"OK", "OK", "OK", "OK", "OK"});
            t.w.add_new_route();
            t.w.edit_selected_route();
            t.w.remove_selected_route();
            t.w.add_flight_point();
            t.w.remove_selected_flight_point();
            const QString refused = "Permission Error|You do not have permission for this action.";
            // Creating a route has a refusal text of its own; the other four commands share one.
            QCOMPARE(boxes.seen, (QStringList{"Yetki Hatası|Hedef/Rota oluşturma yetkiniz bulunmuyor.", refused,
                                              refused, refused, refused}));
        }
        // The user must not fill in a form that is then refused, so no dialog may have opened
        // before the right was checked.
        QVERIFY(t.route_dialogs.empty());
        QVERIFY(t.point_dialogs.empty());
        QCOMPARE(t.w.flight_routes.size(), std::size_t(1));
        QCOMPARE(t.w.flight_routes[0]["points"].size(), std::size_t(1));
        QVERIFY(t.pushes.empty());
    }

    void edit_route_keeps_identity() {
        Win t;
        Json a = route("a", "A");
        // Identity and creator are not part of the dialog's answer. The edit has to write the new
        // fields into the old record; storing the answer in its place would lose both.
        a["_meta"] = Json{{"client_id", "flight_route_aaaa"}, {"created_by", "veli"}};
        t.set_routes(Json::array({route("x", "X"), a}));
        t.tree()->setCurrentRow(1);
        // An edit may drop the model: no warning.
        t.route_answers = {Json{{"name", "A2"}, {"rcs_model", nullptr}}};
        t.w.edit_selected_route();
        QCOMPARE(t.route_dialogs.at(0), (std::pair<QString, QString>("A", "F16")));
        const Json& r = t.w.flight_routes[1];
        QCOMPARE(r["name"], Json("A2"));
        // A dropped model is stored as an empty text and not as null.
        QCOMPARE(r["rcs_model"], Json(""));
        QCOMPARE(r["_meta"]["client_id"], Json("flight_route_aaaa"));
        QCOMPARE(r["_meta"]["created_by"], Json("veli"));
        QCOMPARE(t.pushes, std::vector<std::string>{"flight_route flight_route_aaaa sunucuya"});
        QCOMPARE(t.tree()->currentRow(), 1);
        QCOMPARE(t.tree()->item(1)->text(), QString("A2"));

        // Indexes outside the list open nothing.
        t.route_dialogs.clear();
        t.w.edit_route_by_index(-1);
        // With two routes, 2 is the first index past the end.
        t.w.edit_route_by_index(2);
        QVERIFY(t.route_dialogs.empty());
        // The page's index makes that route current first.
        t.w.edit_route_by_index(0);
        // No answer is queued, so this edit is cancelled. The route becomes current all the same.
        QCOMPARE(t.route_dialogs.size(), std::size_t(1));
        QCOMPARE(t.route_dialogs[0].first, QString("X"));
        QCOMPARE(t.tree()->currentRow(), 0);
    }

    void remove_route_asks_first() {
        Win t;
        Json b = route("b", "B");
        // The deletion is pushed under this id. It lives in the record, so it has to be read
        // before the record leaves the list.
        b["_meta"] = Json{{"client_id", "flight_route_bbbb"}};
        t.set_routes(Json::array({route("a", "A"), b}));
        t.tree()->setCurrentRow(1);
        {
            Boxes no({"No"});
            t.w.remove_selected_route();
            QCOMPARE(no.seen, QStringList{"Sil|Seçili rotayı silmek istediğinize emin misiniz?"});
        }
        QCOMPARE(t.w.flight_routes.size(), std::size_t(2));
        {
            Boxes yes({"Yes"});
            t.w.remove_selected_route();
            // After Yes no second message follows.
            QCOMPARE(yes.seen.size(), 1);
        }
        QCOMPARE(t.w.flight_routes.size(), std::size_t(1));
        QCOMPARE(t.w.flight_routes[0]["id"], Json("a"));
        // The one push of this test: answering No earlier sent nothing.
        QCOMPARE(t.pushes, std::vector<std::string>{"flight_route flight_route_bbbb silinmesi"});
        QCOMPARE(t.tree()->currentRow(), 0);
        // No current route: no question at all.
        t.tree()->setCurrentRow(-1);
        {
            Boxes none;
            t.w.remove_selected_route();
            QVERIFY(none.seen.isEmpty());
        }
        QCOMPARE(t.w.flight_routes.size(), std::size_t(1));
    }

    void map_click_and_highlight() {
        Win t;
        // Ids of three kinds: a plain text, a number and a text with a quotation mark in it.
        t.set_routes(Json::array({route("a", "A"), Json{{"id", 7}, {"name", "Yedi"}, {"points", Json::array()}},
                                  route("q\"x", "Tırnak")}));
        t.page.clear();
        // The number 7 finds the route, and the script carries it as the text "7".
        t.w.on_map_route_clicked(Json(7));
        QCOMPARE(t.tree()->currentRow(), 1);
        QCOMPARE(t.page.scripts.back(),
                 QString("ZEF.selectedRouteId = \"7\"; if (window.__ZEF && window.__ZEF.redraw) window.__ZEF.redraw();"));
        // An id that no route has leaves the current row as it is.
        t.w.on_map_route_clicked(Json("yok"));
        QCOMPARE(t.tree()->currentRow(), 1);
        t.w.on_map_route_clicked(Json("q\"x"));
        // The quotation mark is escaped. Unescaped, it would end the string early and leave the
        // page a script it cannot parse.
        QVERIFY(t.page.scripts.back().startsWith("ZEF.selectedRouteId = \"q\\\"x\"; if "));
        // Without a current route the highlight has to be taken away, so null is sent rather than
        // nothing at all.
        t.tree()->setCurrentRow(-1);
        t.w._js_update_route_selection();
        QVERIFY(t.page.scripts.back().startsWith("ZEF.selectedRouteId = null; "));
        // Before the scene is up nothing is sent.
        t.w.is_cesium_ready = false;
        t.page.clear();
        t.w._js_update_route_selection();
        QVERIFY(t.page.scripts.empty());
    }

    void point_rows_data() {
        QTest::addColumn<QString>("mode");
        // Kept as JSON text because the number's type matters: 1500.0 is shown with its decimal
        // and 1500 without.
        QTest::addColumn<QString>("alt");  // JSON, or empty for no key
        QTest::addColumn<QString>("row");
        QTest::newRow("metric decimals") << "metric" << "1234.56" << "1. 1234.6 m (MSL)";
        QTest::newRow("metric whole float") << "metric" << "1500.0" << "1. 1500.0 m (MSL)";
        QTest::newRow("metric integer") << "metric" << "1500" << "1. 1500 m (MSL)";
        // 1000 m is 3280.84 ft, shown as a whole number.
        QTest::newRow("imperial") << "imperial" << "1000" << "1. 3281 ft (MSL)";
        QTest::newRow("no alt") << "metric" << "" << "1. 0 m (MSL)";
        // A number written as text is still read. 250.25 is a tie at one decimal and comes out as
        // 250.2.
        QTest::newRow("numeric text") << "metric" << "\"250.25\"" << "1. 250.2 m (MSL)";
        QTest::newRow("text alt") << "metric" << "\"yüksek\"" << "1. 0 m (MSL)";
    }
    void point_rows() {
        QFETCH(QString, mode);
        QFETCH(QString, alt);
        QFETCH(QString, row);
        log_capture::LogCapture log;
        Win t;
        // Set before the routes, because the unit goes into the row texts while the list is being
        // filled.
        t.w.unit_mode = mode;
        const Json a = alt.isEmpty() ? Json() : json_text::loads(alt.toStdString());
        t.set_routes(Json::array({route("a", "A", Json::array({pt(39, 32, a), pt(39.1, 32, 10.0)}))}));
        QCOMPARE(t.points_shown().value(0), row);
        // The second point follows the odd one, so this shows that an unreadable height does not
        // cut the list short.
        QCOMPARE(t.points_shown().size(), 2);
        // Of all the cases just the text that is no number is logged, and once. A missing height
        // shows 0 without a message.
        QCOMPARE(log.count("irtifa sayı değil"), alt == "\"yüksek\"" ? 1 : 0);
    }

    void point_agl_msl_round_trip() {
        Win t;
        // The ground lies at 300 m up to latitude 40 and at 500 m north of it, so moving a point
        // across that line changes its stored height.
        t.w.terrain_raster = terrain([](const Json& p) { return p["lat"].get<double>() > 40.0 ? 500.0 : 300.0; });
        Json start_pts = Json::array({pt(39, 32, 1500.0), pt(39.5, 32, 900.0)});
        t.set_routes(Json::array({route("a", "A", start_pts)}));
        // 1500 m over 300 m: the dialog shows 1200; unchanged it stores 1500 at the same place.
        t.point_answers = {accept_as_is()};
        // The arguments are the point's index and then the route's. Shown: 1500 - 300 = 1200;
        // stored: 1200 + 300 = 1500. Taking the terrain off without adding it back would sink the
        // point by 300 m at each edit.
        t.w.edit_flight_point_by_index(0, 0);
        QCOMPARE(t.point_dialogs.size(), std::size_t(1));
        QCOMPARE(t.point_dialogs[0]["alt"].get<double>(), 1200.0);
        QCOMPARE(t.w.flight_routes[0]["points"].size(), std::size_t(2));
        QCOMPARE(t.w.flight_routes[0]["points"][0]["alt"].get<double>(), 1500.0);
        QCOMPARE(t.w.flight_routes[0]["points"][1]["alt"].get<double>(), 900.0);
        // The route had no client id: it gets one and is pushed.
        const Json& m = t.w.flight_routes[0]["_meta"];
        QVERIFY(m.is_object());
        QCOMPARE(t.pushes, std::vector<std::string>{"flight_route " + m["client_id"].get<std::string>() + " sunucuya"});

        // Moved in the dialog: the terrain at the new position counts.
        t.point_answers = {[](const Json& s) {
            Json r = s;
            r["lat"] = 41.0;
            return std::optional<Json>(r);
        }};
        // The point starts at latitude 39.5, so the dialog shows 900 - 300 = 600. After the move
        // to latitude 41 the stored height is 600 + 500 = 1100; using the old position's terrain
        // would give 900.
        t.w.edit_flight_point_by_index(1, 0);
        QCOMPARE(t.point_dialogs.back()["alt"].get<double>(), 600.0);
        QCOMPARE(t.w.flight_routes[0]["points"][1]["alt"].get<double>(), 1100.0);
        QCOMPARE(t.w.flight_routes[0]["points"][1]["lat"].get<double>(), 41.0);

        // A clicked point 20 m below the terrain starts at 0; a new point goes to the end.
        const Json clicked = Json{{"lat", 39.2}, {"lon", 32.1}, {"alt", 280.0}};
        // The click gives 280 - 300 = -20, which is raised to 0 for the dialog. The 50 entered
        // there is stored as 50 + 300 = 350.
        t.point_answers = {[](const Json& s) {
            Json r = Json{{"name", "Yeni"}, {"lat", s["lat"]}, {"lon", s["lon"]}, {"alt", 50.0}};
            return std::optional<Json>(r);
        }};
        t.w.add_flight_point(&clicked);
        QCOMPARE(t.point_dialogs.back()["alt"].get<double>(), 0.0);
        // The window works on a copy: the caller's point keeps its height above sea level.
        QCOMPARE(clicked["alt"].get<double>(), 280.0);
        QCOMPARE(t.w.flight_routes[0]["points"].size(), std::size_t(3));
        QCOMPARE(t.w.flight_routes[0]["points"][2]["alt"].get<double>(), 350.0);
        QCOMPARE(t.points_shown().value(2), QString("3. 350.0 m (MSL)"));

        // Index from the page: a valid route and a point index equal to its count opens nothing.
        const std::size_t dialogs = t.point_dialogs.size();
        // The route has three points by now, so 3 is one past the last.
        t.w.edit_flight_point_by_index(3, 0);
        t.w.edit_flight_point_by_index(-1, 5);
        QCOMPARE(t.point_dialogs.size(), dialogs);
    }

    void terrain_unavailable_keeps_the_point() {
        Win t;
        t.w.terrain_raster = no_terrain;
        t.set_routes(Json::array({route("a", "A", Json::array({pt(39, 32, 1500.0)}))}));
        // A full copy, compared at the end, so that a change to any field of the route is noticed.
        const Json before = t.w.flight_routes;
        const QString warning = "Terrain Elevation Unavailable|The terrain elevation at this location could not be read "
                                "(neither the DEM nor the map terrain responded).\n\nFlight points are entered as height "
                                "above ground (AGL) and stored as altitude above mean sea level (MSL), so they cannot be "
                                "saved without the terrain elevation. The point was not saved; try again after the map has "
                                "loaded.";
        {
            // Before the dialog (an existing point): the warning and no dialog.
            Boxes boxes;
            // An existing point needs the terrain before its height can be shown above ground, so
            // the attempt ends before a dialog opens.
            t.w.edit_flight_point_by_index(0, 0);
            QCOMPARE(boxes.seen, QStringList{warning});
        }
        QVERIFY(t.point_dialogs.empty());
        // After the dialog: the warning, then the dialog again with what was entered.
        const Json entered = Json{{"name", "N"}, {"lat", 39.3}, {"lon", 32.3}, {"alt", 777.0}};
        t.point_answers = {[entered](const Json&) { return std::optional<Json>(entered); }};
        {
            Boxes boxes;
            // A new point without a click has no height to convert, so the dialog opens first,
            // with a null start. The terrain is missed when the answer is to be stored; the second
            // dialog then gets the entered values back, and the empty queue cancels it.
            t.w.add_flight_point();
            QCOMPARE(boxes.seen, QStringList{warning});
        }
        QCOMPARE(t.point_dialogs.size(), std::size_t(2));
        QVERIFY(t.point_dialogs[0].is_null());
        // The height is still the 777 the user typed. A terrain added or removed on the way would
        // show here.
        QCOMPARE(t.point_dialogs[1], entered);
        QCOMPARE(t.w.flight_routes, before);
        QVERIFY(t.pushes.empty());
        // A stored point without a position cannot be read either.
        t.w.terrain_raster = terrain([](const Json&) { return 300.0; });
        t.w.flight_routes[0]["points"][0].erase("lat");
        {
            Boxes boxes;
            t.w.edit_flight_point_by_index(0, 0);
            QCOMPARE(boxes.seen.size(), 1);
        }
        // Still the two dialogs from before.
        QCOMPARE(t.point_dialogs.size(), std::size_t(2));
    }

    void add_point_needs_a_route() {
        Win t;
        t.w.terrain_raster = terrain([](const Json&) { return 100.0; });
        // No routes: the new-route dialog first; cancelled, nothing else and no warning.
        {
            Boxes boxes;
            t.w.add_flight_point();
            QVERIFY(boxes.seen.isEmpty());
        }
        QCOMPARE(t.route_dialogs.size(), std::size_t(1));
        QVERIFY(t.point_dialogs.empty());
        // Created: the point dialog opens for that route.
        t.route_answers = {Json{{"name", "Rota 1"}, {"rcs_model", "F16"}}};
        // No clicked point is passed, so the dialog starts from null and this answer hands null
        // back. That stores no point, which is why one point is expected after the next call and
        // not two.
        t.point_answers = {accept_as_is()};
        t.w.add_flight_point();
        QCOMPARE(t.w.flight_routes.size(), std::size_t(1));
        QCOMPARE(t.point_dialogs.size(), std::size_t(1));
        // The dialog's own default height is AGL; stored with the terrain added.
        t.point_answers = {[](const Json&) {
            return std::optional<Json>(Json{{"name", "New Waypoint"}, {"lat", 41.0082}, {"lon", 28.9784}, {"alt", 1000.0}});
        }};
        t.w.add_flight_point();
        QCOMPARE(t.w.flight_routes[0]["points"].size(), std::size_t(1));
        // 1000 m above ground plus 100 m of terrain.
        QCOMPARE(t.w.flight_routes[0]["points"][0]["alt"].get<double>(), 1100.0);

        // Routes present, a folder current: the request to choose one.
        t.set_routes(Json::array({route("a", "A", Json::array(), {{"grup", "Filo"}}), route("b", "B")}));
        // The group name on route A puts it into a folder, which comes first at the top level.
        QTreeWidgetItem* folder = t.tree()->topLevelItem(0);
        QVERIFY(t.tree()->grup_mu(folder));
        // The base class's method is named outright to make the folder itself current.
        // currentRow() counts routes, so it gives -1 here although an item is current.
        t.tree()->QTreeWidget::setCurrentItem(folder);
        QCOMPARE(t.tree()->currentRow(), -1);
        {
            Boxes boxes;
            t.w.add_flight_point();
            QCOMPARE(boxes.seen, QStringList{"Hata|Lütfen önce bir rota seçin veya oluşturun."});
        }
    }

    void remove_point_asks_first() {
        Win t;
        t.set_routes(Json::array({route("a", "A", Json::array({pt(39, 32, 1.0), pt(39, 32, 2.0)}))}));
        // No current point: nothing asked, nothing changed.
        {
            Boxes none;
            t.w.remove_selected_flight_point();
            QVERIFY(none.seen.isEmpty());
        }
        t.w.lst_flt->setCurrentRow(0);
        {
            // This question has Turkish button texts, while the one for removing a route is
            // answered with Yes and No. The script presses buttons by their text, so the two must
            // not be mixed up.
            Boxes no({"Hayır"});
            t.w.remove_selected_flight_point();
            QCOMPARE(no.seen, QStringList{"Sil|Seçili uçuş noktasını silmek istediğinize emin misiniz?"});
        }
        QCOMPARE(t.w.flight_routes[0]["points"].size(), std::size_t(2));
        // Chosen again before the second attempt, so the removal does not depend on whether the
        // refused one kept the selection.
        t.w.lst_flt->setCurrentRow(0);
        {
            Boxes yes({"Evet"});
            t.w.remove_selected_flight_point();
        }
        QCOMPARE(t.w.flight_routes[0]["points"], Json::array({pt(39, 32, 2.0)}));
        // The remaining point moves up and is numbered 1: the numbers come from the position and
        // are not stored.
        QCOMPARE(t.points_shown(), QStringList{"1. 2.0 m (MSL)"});
        // Three calls but one push, from the one that was confirmed.
        QCOMPARE(t.pushes.size(), std::size_t(1));
    }

    // The real dialogs behind the hooks: the height shown AGL and stored MSL.
    void real_dialogs() {
        Win t;
        // With the hooks empty the window opens its real dialogs, which the modal script below has
        // to fill in and close.
        t.w._rota_diyalogu = nullptr;
        t.w._nokta_diyalogu = nullptr;
        // The one model known to the window. In the dialog's list it stands at index 1, behind an
        // entry that is not this model.
        t.w.rcs_models = Json{{"F16", {{"name", "F-16"}}}};
        t.w.terrain_raster = terrain([](const Json&) { return 300.0; });
        modal_script::ModalScript script(5000);
        QString shown_name, shown_alt;
        // With no routes yet, adding a point opens the route dialog first and the point dialog
        // after it, so the steps must stand in this order.
        script.then([](QWidget* m) {
            auto* dlg = qobject_cast<RouteEditDialog*>(m);
            QVERIFY(dlg);
            // The blanks around the name are there to be trimmed; the stored name is compared
            // without them.
            dlg->name_edit->setText("  Keşif  ");
            dlg->cmb_rcs->setCurrentIndex(1);
            dlg->accept();
        });
        script.then([&](QWidget* m) {
            auto* dlg = qobject_cast<FlightPointDialog*>(m);
            QVERIFY(dlg);
            shown_name = dlg->name_edit->text();
            shown_alt = dlg->alt_edit->text();
            dlg->accept();
        });
        script.start();
        const Json clicked = Json{{"name", "Tık"}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 1500.0}};
        t.w.add_flight_point(&clicked);
        // Checked first: if a dialog never came, this tells so before the values it should have
        // filled are compared.
        QVERIFY(!script.timed_out());
        QCOMPARE(t.w.flight_routes.size(), std::size_t(1));
        QCOMPARE(t.w.flight_routes[0]["name"], Json("Keşif"));
        QCOMPARE(t.w.flight_routes[0]["rcs_model"], Json("F16"));
        QCOMPARE(shown_name, QString("Tık"));
        // Compared as a number, so the way the field writes its decimals does not matter. 1500 -
        // 300 = 1200 is shown, and accepting it unchanged stores 1500 again.
        QCOMPARE(shown_alt.toDouble(), 1200.0);
        QCOMPARE(t.w.flight_routes[0]["points"][0]["alt"].get<double>(), 1500.0);
    }

    // What the page sends reaches the route commands through the bridge.
    void page_hand_overs() {
        Win t;
        // Ground at 0 m makes both kinds of height equal, so the terrain plays no part in what is
        // checked here.
        t.w.terrain_raster = terrain([](const Json&) { return 0.0; });
        t.set_routes(Json::array({route("a", "A", Json::array({pt(39, 32, 1.0)})), route("b", "B")}));
        t.w.bridge->routeClickedReceived(R"({"route_id":"b"})");
        QCOMPARE(t.tree()->currentRow(), 1);
        // The page names the route by its id, and the command makes that route current before its
        // dialog opens. No answers are queued in this test, so each dialog is cancelled and the
        // routes stay as they are.
        t.w.bridge->editRoute(R"({"command":"edit_route","route_id":"a"})");
        QCOMPARE(t.route_dialogs.size(), std::size_t(1));
        QCOMPARE(t.tree()->currentRow(), 0);
        t.w.bridge->editWaypoint(R"({"command":"edit_waypoint","index":0,"route_index":0})");
        QCOMPARE(t.point_dialogs.size(), std::size_t(1));
        // Route A has a single point, so index 4 opens nothing and the count stays at one.
        t.w.bridge->editWaypoint(R"({"command":"edit_waypoint","index":4,"route_index":0})");
        QCOMPARE(t.point_dialogs.size(), std::size_t(1));
    }
};

QTEST_MAIN(TestRouteList)
#include "test_route_list.moc"
