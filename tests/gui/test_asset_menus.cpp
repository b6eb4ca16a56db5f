// The asset lists' right-click menus (entries per kind and click, the enabled
// flag, the results panels, dispatch and permission), the ribbon's Edit and
// Delete, and the RCS diagram, in a shown window with a recording page.

#include "window/desk_shell.h"

#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/study_window.h"
#include "views/editor_dialogs.h"
#include "views/holdings_tree.h"
#include "window/bridge.h"
#include "window/shell_dialogs.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QtCharts/QLineSeries>
#include <QtCharts/QPolarChart>
#include <QtTest>

#include <cmath>
#include <numbers>

using log_capture::LogCapture;
using test_support::grant;
using test_support::wait_until;

namespace {

// Builds a record with a full set of position fields, then copies the extra keys over it. An extra
// key that already exists replaces the default, so a test names just what differs.
Json named(const std::string& name, Json extra = Json::object()) {
    Json r = Json{{"name", name}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 900.0}, {"range", 200.0}};
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
}

// A route with two points, so the points list has a row 1 to click, and with the model F16, which
// the RCS test expects to find unchanged after a cancelled dialog.
Json route(const std::string& id, const std::string& name) {
    return Json{{"id", id},
                {"name", name},
                {"rcs_model", "F16"},
                {"points", Json::array({Json{{"lat", 39.0}, {"lon", 32.0}, {"alt", 1000.0}},
                                        Json{{"lat", 39.1}, {"lon", 32.1}, {"alt", 1000.0}}})}};
}

// Drives the context menus without showing one: the window's menu hook is replaced by a function
// that notes the entries and returns the wanted action as if the user had clicked it.
struct Menus : test_support::RecordedWindow {
    // The visible entries of the last menu before its group section (test_group_control's
    // business); " (off)" when disabled.
    QStringList last;
    // Counts how often a menu was run, so that a list bound twice would be noticed.
    int menus = 0;
    QString pick;
    Menus() {
        w.is_cesium_ready = true;
        // Runs in place of the blocking popup. Returning null means the menu was dismissed; the
        // hook captures this object, so it must live as long as the window uses it.
        w._varlik_menusu_exec = [this](QMenu* m, const QPoint&) -> QAction* {
            ++menus;
            last.clear();
            QAction* chosen = nullptr;
            // Turns false at the first group entry and stays false, so that entry and all after it
            // are left out of the noted list.
            bool own = true;
            for (QAction* a : m->actions()) {
                // Separators and hidden entries are neither noted nor available to pick, as for a
                // user.
                if (a->isSeparator() || !a->isVisible()) continue;
                if (a->text() == "New Group…" || a->text() == "New Subgroup…") own = false;
                if (own) last << a->text() + (a->isEnabled() ? "" : " (off)");
                // Compared by text and outside the "own" check, so an entry of the group section
                // can be picked although it is not noted.
                if (a->text() == pick) chosen = a;
            }
            return chosen;
        };
        // The window is given a size and shown because the tests click at positions taken from the
        // laid-out lists.
        w.resize(1400, 900);
        w.show();
        QVERIFY2(QTest::qWaitForWindowExposed(&w), "window not exposed");
    }
    // The menu of `list` at `pos`, choosing `entry` when it has one.
    QStringList menu_at(QWidget* list, const QPoint& pos, const QString& entry = QString()) {
        // Set on every call, so a choice from an earlier menu does not carry over; the empty
        // default picks nothing.
        pick = entry;
        emit list->customContextMenuRequested(pos);
        return last;
    }
    // As a user: the right press makes the record current, then the menu opens.
    QStringList menu_on(QAbstractItemView* list, const QModelIndex& index, const QString& entry = QString()) {
        // The centre of the row in viewport coordinates. The row must be laid out and its parents
        // expanded, or the rectangle is empty and the press misses it.
        const QPoint pos = list->visualRect(index).center();
        // Item views receive mouse events on their viewport, so the press goes there and not to
        // the list itself.
        QTest::mousePress(list->viewport(), Qt::RightButton, {}, pos);
        QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, pos);
        return menu_at(list, pos, entry);
    }
    QStringList menu_on(VarlikAgaci* tree, QTreeWidgetItem* item, const QString& entry = QString()) {
        return menu_on(tree, tree->indexFromItem(item), entry);
    }
    // A point three pixels above the bottom edge, which is below the last row as long as the list
    // is short.
    static QPoint empty_space(QAbstractItemView* v) { return QPoint(4, v->viewport()->height() - 3); }
    // A list on a tab that is not current is not visible. Processing the events lets the layout
    // settle before positions are read.
    void show_tabs(int blue, int red) {
        w.tab_blue->setCurrentIndex(blue);
        w.tab_red->setCurrentIndex(red);
        QCoreApplication::processEvents();
    }
};

// In the "title|text" form in which BoxAnswers reports each box.
const QString NO_PERMISSION = "Permission Error|You do not have permission for this action.";

}  // namespace

class TestAssetMenus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test_support::quiet_window_settings(); }
    // Runs before every test and so undoes the narrower rights that some tests grant.
    void init() { grant({"manage_assets", "run_analysis"}); }

    // ---- entries ----------------------------------------------------------------

    void radar_entries_and_the_enabled_flag() {
        Menus t;
        t.show_tabs(0, 0);
        // One radar without a group and one with: the second gives the tree a header row, which
        // has a menu of its own.
        t.w.radars = Json::array({named("Kule"), named("Grup", {{"grup", "Kuzey"}})});
        t.w.update_radar_list();
        VarlikAgaci* tree = t.w.lst_rad;
        tree->expandAll();
        QCOMPARE(t.menu_on(tree, tree->item(0)), (QStringList{"Create New", "Edit", "Delete", "Disable"}));
        // With no record under the pointer the entries stay but are disabled, and the last one
        // names both directions because there is no state to read.
        QCOMPARE(t.menu_at(tree, Menus::empty_space(tree)),
                 (QStringList{"Create New", "Edit (off)", "Delete (off)", "Enable/Disable (off)"}));
        // item() counts records and not top-level rows, so item(1) is the grouped radar and its
        // parent is the header.
        QTreeWidgetItem* header = tree->item(1)->parent();
        QVERIFY(header && tree->grup_mu(header));
        QCOMPARE(t.menu_on(tree, header), QStringList{"Create New"});

        // Disable, then the menu offers Enable and the list shows it struck out.
        t.menu_on(tree, tree->item(0), "Disable");
        // The record had no "active" key before and its menu offered Disable: a missing flag
        // counts as enabled.
        QCOMPARE(t.w.radars[0]["active"], Json(false));
        QVERIFY(tree->item(0)->font().strikeOut());
        // The entries are noted before the choice takes effect, so the list still ends in "Enable"
        // although this very call switches the radar on again.
        QCOMPARE(t.menu_on(tree, tree->item(0), "Enable").last(), QString("Enable"));
        QCOMPARE(t.w.radars[0]["active"], Json(true));
        QVERIFY(t.pushes.empty());  // the flag is not pushed on its own
    }

    void route_and_point_entries_with_the_panel() {
        Menus t;
        t.show_tabs(0, 0);
        t.w.flight_routes = Json::array({route("r1", "Rota 1")});
        t.w.update_route_list();
        VarlikAgaci* routes = t.w.lst_routes;
        routes->setCurrentRow(0);
        QCOMPARE(t.menu_on(routes, routes->item(0)),
                 (QStringList{"Create New", "Edit", "Delete", "Disable", "📋 Show Route Points"}));
        t.menu_on(routes, routes->item(0), "📋 Show Route Points");
        QVERIFY(t.w.pnl_flt->isVisible());
        // mid(4) skips Create New, Edit, Delete and the enable entry, leaving just the entries
        // about the panel.
        QCOMPARE(t.menu_on(routes, routes->item(0)).mid(4),
                 (QStringList{"📋 Show Route Points", "✕ Close Route Points"}));
        // On empty space there is no route whose points could be shown, but an open panel can
        // still be closed.
        QCOMPARE(t.menu_at(routes, Menus::empty_space(routes)).mid(4), QStringList{"✕ Close Route Points"});

        // The points list: Edit and Delete only.
        QListWidget* pts = t.w.lst_flt;
        QCOMPARE(pts->count(), 2);
        QCOMPARE(t.menu_on(pts, pts->model()->index(1, 0)), (QStringList{"Edit", "Delete"}));
        // The right press alone moved the current row to 1; Edit and Delete rely on this to reach
        // the clicked point.
        QCOMPARE(pts->currentRow(), 1);

        t.menu_at(routes, Menus::empty_space(routes), "✕ Close Route Points");
        QVERIFY(!t.w.pnl_flt->isVisible());

        // A refill while the menu is open deletes the clicked leaf: the panel
        // opens on the record still current, not on the gone item.
        auto exec = t.w._varlik_menusu_exec;
        // Wraps the fixture's hook, so the refill happens while the menu is open and the entries
        // are still noted and picked as usual.
        t.w._varlik_menusu_exec = [&](QMenu* m, const QPoint& p) {
            // The new route goes in front, moving r1 from row 0 to row 1. Code that remembered the
            // row number would open Rota 2 instead.
            t.w.flight_routes = Json::array({route("r2", "Rota 2"), route("r1", "Rota 1")});
            t.w.update_route_list();
            return exec(m, p);
        };
        t.menu_on(routes, routes->item(0), "📋 Show Route Points");
        QVERIFY(t.w.pnl_flt->isVisible());
        QCOMPARE(routes->currentItem()->text(0), QString("Rota 1"));
    }

    void launch_points_show_and_close_results() {
        Menus t;
        t.show_tabs(0, 1);
        t.w.launch_points = Json::array({Json{{"id", "a"}, {"name", "A"}, {"lat", 39.0}, {"lon", 35.0}}});
        t.w.update_launch_points_list();
        VarlikAgaci* tree = t.w.lst_launch_points;
        // The last entry is still "Show" because it was noted before the choice opened the panel;
        // the next menu offers "Close".
        QCOMPARE(t.menu_on(tree, tree->item(0), "📋 Show Analysis Results").last(), QString("📋 Show Analysis Results"));
        QVERIFY(t.w.pnl_bal->isVisible());
        QCOMPARE(t.menu_on(tree, tree->item(0)).last(), QString("✕ Close Analysis Results"));
        t.menu_on(tree, tree->item(0), "✕ Close Analysis Results");
        QVERIFY(!t.w.pnl_bal->isVisible());
        // Radar and air-defence lists have no panel.
        QVERIFY(!t.menu_at(t.w.lst_def, Menus::empty_space(t.w.lst_def)).join(",").contains("Analysis"));
    }

    void binding_twice_gives_one_menu() {
        Menus t;
        t.w.setup_list_context_menu(t.w.lst_rad, "radar");
        t.w.setup_list_context_menu(t.w.lst_rad, "radar");
        t.menu_at(t.w.lst_rad, QPoint(2, 2));
        // One request for a menu must run the hook once. A second connection left by the repeated
        // binding would raise the count.
        QCOMPARE(t.menus, 1);
    }

    // ---- dispatch and permission ---------------------------------------------------

    void entries_reach_the_kind_s_command() {
        Menus t;
        t.show_tabs(0, 1);
        // Create New: the kind's own add command.
        t.w._radar_editor = [](const Json&) -> std::optional<Json> { return named("Yeni"); };
        // The editor hook returns a finished record at once, so no dialog opens and the list grows
        // from zero to one.
        t.menu_at(t.w.lst_rad, Menus::empty_space(t.w.lst_rad), "Create New");
        QCOMPARE(t.w.radars.size(), std::size_t(1));
        // Edit: the clicked record.
        QStringList opened;
        // Notes the name the dialog was filled with and returns no value, which stands for
        // cancelling.
        t.w._firlatma_diyalogu = [&](editor_dialogs::BallisticDialog& d) -> std::optional<Json> {
            opened << d.name_edit->text();
            return std::nullopt;
        };
        // Two records, so that an Edit opening "B" proves the clicked row was used and not simply
        // the first.
        t.w.launch_points = Json::array({Json{{"id", "a"}, {"name", "A"}}, Json{{"id", "b"}, {"name", "B"}}});
        t.w.update_launch_points_list();
        VarlikAgaci* tree = t.w.lst_launch_points;
        t.menu_on(tree, tree->item(1), "Edit");
        QCOMPARE(opened, QStringList{"B"});
    }

    void changing_entries_need_manage_assets() {
        Menus t;
        t.show_tabs(0, 1);
        t.w.launch_points = Json::array({Json{{"id", "a"}, {"name", "A"}}});
        t.w.update_launch_points_list();
        VarlikAgaci* tree = t.w.lst_launch_points;
        // Takes manage_assets away after the list is filled; the menu still offers the entries,
        // and the refusal comes when one is chosen.
        grant({"run_analysis"});
        {
            modal_script::BoxAnswers boxes({"OK", "OK"});
            t.menu_on(tree, tree->item(0), "Disable");
            t.menu_on(tree, tree->item(0), "Delete");
            // One box for each attempt, in order. The checks below show that neither changed the
            // record: no "active" key appeared and nothing was deleted.
            QCOMPARE(boxes.seen(), (QStringList{NO_PERMISSION, NO_PERMISSION}));
        }
        QVERIFY(!t.w.launch_points[0].contains("active"));
        QCOMPARE(t.w.launch_points.size(), std::size_t(1));
        // Showing results needs none.
        t.menu_on(tree, tree->item(0), "📋 Show Analysis Results");
        QVERIFY(t.w.pnl_bal->isVisible());
    }

    void record_lists_by_kind() {
        Menus t;
        t.w.radars = Json::array({named("R")});
        // Addresses are compared, not contents: the function returns the window's own list by
        // reference, so a change made through it changes the window's data.
        QCOMPARE(&t.w._get_asset_list_by_type("radar"), &t.w.radars);
        QCOMPARE(&t.w._get_asset_list_by_type("ballistic"), &t.w.launch_points);
        QCOMPARE(&t.w._get_asset_list_by_type("route"), &t.w.flight_routes);
        for (const char* kind : {"flight_point", "ship", ""}) {
            // A kind without a list gets an empty array to work on. It is emptied again for the
            // next call, as the push below shows.
            Json& none = t.w._get_asset_list_by_type(kind);
            QVERIFY(none.is_array() && none.empty());
            none.push_back(1);  // a caller's change does not stay
            QVERIFY(t.w._get_asset_list_by_type(kind).empty());
            t.w.toggle_asset_active(kind, 0);
        }
        // With one radar, -1 lies before the list and 1 just past its end; both must leave the
        // record untouched.
        for (int idx : {-1, 1}) t.w.toggle_asset_active("radar", idx);
        QVERIFY(!t.w.radars[0].contains("active"));
    }

    // ---- the ribbon -----------------------------------------------------------------

    void ribbon_delete_prefers_the_focused_list() {
        Menus t;
        t.show_tabs(0, 0);
        // A widget has the keyboard focus only inside the active window, so the window must be
        // active before setFocus() can be checked.
        t.w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&t.w));
        t.w.radars = Json::array({named("Kule")});
        t.w.update_radar_list();
        t.w.flight_routes = Json::array({route("r1", "Rota 1")});
        t.w.update_route_list();
        // Both lists get a current record on purpose: then the focus alone decides which one is
        // deleted.
        t.w.lst_rad->setCurrentRow(0);
        t.w.lst_routes->setCurrentRow(0);
        t.w.lst_routes->setFocus();
        QVERIFY(wait_until([&] { return t.w.lst_routes->hasFocus(); }, 2000));
        auto* del = t.w.ribbon->findChild<QAbstractButton*>("btn_asset_delete");
        QVERIFY(del);
        {
            modal_script::BoxAnswers boxes({"Yes"});
            QTest::mouseClick(del, Qt::LeftButton);
            // The question names the route, so the right list was chosen before anything was
            // deleted.
            QCOMPARE(boxes.seen(), QStringList{"Sil|Seçili rotayı silmek istediğinize emin misiniz?"});
        }
        QVERIFY(t.w.flight_routes.empty());
        QCOMPARE(t.w.radars.size(), std::size_t(1));

        // No list has the focus: the first with a current record, here the radars.
        t.w.lst_routes->clearFocus();
        {
            // Declining keeps the radar. The point here is which list the question names once no
            // list has the focus.
            modal_script::BoxAnswers boxes({"Hayır"});
            QTest::mouseClick(del, Qt::LeftButton);
            QCOMPARE(boxes.seen(), QStringList{"Sil|Seçili radarı silmek istediğinize emin misiniz?"});
        }
        // Nothing current anywhere; the hidden points list never counts.
        t.w.lst_rad->setCurrentRow(-1);
        {
            modal_script::BoxAnswers boxes;
            QTest::mouseClick(del, Qt::LeftButton);
            QCOMPARE(boxes.seen(), QStringList{"Information|Please select an item from a list to delete."});
        }
        grant({"run_analysis"});
        {
            modal_script::BoxAnswers boxes;
            QTest::mouseClick(del, Qt::LeftButton);
            // Nothing is selected at this point either, yet the permission box appears: the right
            // is checked before the selection.
            QCOMPARE(boxes.seen(), QStringList{NO_PERMISSION});
        }
    }

    void ribbon_edit_needs_the_category_permission() {
        Menus t;
        auto* edit = t.w.ribbon->findChild<QAbstractButton*>("btn_asset_edit");
        QVERIFY(edit);
        {
            // The rights granted by init() do not include manage_pin_categories, so manage_assets
            // alone is not enough for this button.
            modal_script::BoxAnswers boxes;
            edit->click();
            QCOMPARE(boxes.seen(), QStringList{"Yetki Hatası|Bu işlem için Yetkiniz bulunmuyor."});
        }
        grant({"manage_assets", "manage_pin_categories"});
        // The script is started before the click, because the dialog runs its own event loop and
        // click() does not return until it is closed.
        modal_script::ModalScript manager(8000);
        manager.then([](QWidget* m) { qobject_cast<QDialog*>(m)->reject(); });
        manager.start();
        edit->click();
        QCOMPARE(manager.done(), 1);
        QCOMPARE(manager.titles(), QStringList{"Manage Place Categories"});
    }

    // ---- RCS diagram --------------------------------------------------------------------

    void rcs_curve_data() {
        QTest::addColumn<QString>("angle_rcs");
        QTest::addColumn<QList<double>>("degrees");
        QTest::addColumn<QList<double>>("m2");
        QTest::addColumn<int>("skipped");
        // Values are in decibels and become square metres as 10^(dB/10): 10 gives 10, 0 gives 1
        // and -10 gives 0.1. Sorted as text the keys would run 0, 180, 90, so the order shows that
        // they are compared as numbers.
        QTest::newRow("sorted by angle") << R"({"90": 0, "0": 10, "180": -10})" << QList<double>{0, 90, 180}
                                         << QList<double>{10, 1, 0.1} << 0;
        // "90.0" and "090" both read as 90 and both stay as separate points. The value "0" given
        // as text is read like the number.
        QTest::newRow("keys as stored") << R"({"90.0": 0, "090": "0", "22.5": 0})" << QList<double>{22.5, 90, 90}
                                        << QList<double>{1, 1, 1} << 0;
        // Three entries drop out: a key that is no number, a value that is none and a null value.
        // Blanks around " 10 " do no harm.
        QTest::newRow("no numbers skipped") << R"({"x": 1, "45": "abc", "10": " 10 ", "20": null})"
                                            << QList<double>{10} << QList<double>{10} << 3;
        // A value that is not a map counts as one skipped item, while null in the next row counts
        // as no data and skips nothing.
        QTest::newRow("no map") << R"([1, 2])" << QList<double>{} << QList<double>{} << 1;
        QTest::newRow("missing") << "null" << QList<double>{} << QList<double>{} << 0;
    }
    void rcs_curve() {
        QFETCH(QString, angle_rcs);
        QFETCH(QList<double>, degrees);
        QFETCH(QList<double>, m2);
        QFETCH(int, skipped);
        const auto c = MainWindow::_rcs_egrisi(json_text::loads(angle_rcs.toStdString()));
        QCOMPARE(c.skipped, skipped);
        // The sizes are checked first, since the loop below indexes the result by the expected
        // length.
        QCOMPARE(int(c.angles_rad.size()), degrees.size());
        for (int i = 0; i < degrees.size(); ++i) {
            // The curve holds radians, so 90 degrees is expected as pi / 2. The small tolerance
            // allows for rounding in the conversion.
            QVERIFY(std::abs(c.angles_rad[std::size_t(i)] - degrees[i] * std::numbers::pi / 180.0) < 1e-12);
            QVERIFY(std::abs(c.values_m2[std::size_t(i)] - m2[i]) < 1e-12);
        }
    }

    void rcs_dialog_from_the_page_and_the_route_dialog() {
        Menus t;
        // Three shapes of model: with name and curve, with a curve but no name, and with a name
        // but no curve.
        t.w.rcs_models = Json{{"F16", Json{{"name", "F-16"}, {"angle_rcs", Json{{"180", 0}, {"0", 10}, {"bad", 1}}}}},
                              {"UAV", Json{{"angle_rcs", Json{{"0", -10}}}}},
                              {"BOS", Json{{"name", "Boş"}}}};
        // Copies of what the dialog shows, taken inside the hook, because the dialog is not kept
        // for the checks that come later.
        struct Seen {
            QString title, plot;
            QList<QPointF> pts;
        };
        std::vector<Seen> seen;
        t.w._rcs_diyalogu = [&](shell_dialogs::RcsPlotDialog& d) {
            seen.push_back({d.windowTitle(), d.chart()->title(), d.series()->points()});
        };
        LogCapture logs;
        // The page's way in, with JSON text through the bridge; the next two calls go straight to
        // the window. All three must end in the same dialog hook.
        t.w.bridge->showRCSProfile(R"({"rcs_name": "F16"})");
        t.w.show_rcs_diagram("UAV", true);
        t.w.show_rcs_diagram("BOS", true);
        QCOMPARE(seen.size(), std::size_t(3));
        QCOMPARE(seen[0].title, QString("RCS – F-16"));
        // The plot has degrees on x and square metres on y: 10 dB at 0 gives (0, 10) and 0 dB at
        // 180 gives (180, 1). The entry "bad" is left out.
        QCOMPARE(seen[0].pts, (QList<QPointF>{{0, 10}, {180, 1}}));
        QCOMPARE(logs.count("RCS modeli 'F16'"), 1);
        QCOMPARE(seen[1].title, QString("RCS – UAV"));  // no name: the key
        QCOMPARE(seen[1].plot, QString("UAV"));
        QVERIFY(std::abs(seen[1].pts.value(0).y() - 0.1) < 1e-12);
        QVERIFY(seen[2].pts.isEmpty());  // no angle_rcs: an empty plot

        modal_script::BoxAnswers boxes({"OK", "OK"});
        t.w.show_rcs_diagram("", true);
        t.w.show_rcs_diagram("YOK", true);
        // An empty key and an unknown key give different messages, and neither opens a plot, so
        // the count stays at three.
        QCOMPARE(boxes.seen(), (QStringList{"Hata|RCS Modeli belirtilmemiş.", "Hata|RCS verisi bulunamadı."}));
        QCOMPARE(seen.size(), std::size_t(3));

        // The route dialog's button shows the model chosen in its box.
        t.w.flight_routes = Json::array({route("r1", "Rota 1")});
        t.w.update_route_list();
        t.w.lst_routes->setCurrentRow(0);
        modal_script::ModalScript script(5000);
        script.then([](QWidget* m) {
            auto* d = qobject_cast<editor_dialogs::RouteEditDialog*>(m);
            if (!d) return;
            // Chosen by the key stored with the entry and not by its visible text, which may be a
            // different name.
            d->cmb_rcs->setCurrentIndex(d->cmb_rcs->findData("UAV"));
            for (auto* b : d->findChildren<QPushButton*>())
                if (b->text() == "RCS Diagram") QTest::mouseClick(b, Qt::LeftButton);
            d->reject();
        });
        script.start();
        // Blocks while the dialog is open; the script started above runs inside it and ends it
        // with reject().
        t.w.edit_selected_route(nullptr);
        QCOMPARE(script.done(), 1);
        QCOMPARE(seen.size(), std::size_t(4));
        // The plot follows the choice in the box, UAV, although the route itself still has F16.
        QCOMPARE(seen[3].title, QString("RCS – UAV"));
        QCOMPARE(t.w.flight_routes[0]["rcs_model"], Json("F16"));  // cancelled: unchanged
    }
};

// Supplies main() with a QApplication and runs the slots; the .moc include below is needed as the
// Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(TestAssetMenus)
#include "test_asset_menus.moc"
