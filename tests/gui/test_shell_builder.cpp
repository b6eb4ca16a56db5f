// The window set-up mixin on the real window: docks and panels, the 2D/3D
// switch, full screen, the performance dock and the unit mode, the search and
// ASTERIX operations, the globe page set-up, and the bridge's adapter.

#include "window/desk_shell.h"

#include "window/bridge.h"
#include "analysis/footprint_kernel.h"
#include "config.h"
#include "window/custom_web_page.h"
#include "views/holdings_tree.h"
#include "views/lookup_panel.h"
#include "support/recording_page.h"
#include "support/store_modal.h"
#include "support/window_test.h"
#include "views/surveillance_panel.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFocusEvent>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

using test_support::RecordingPage;

namespace {

// Sets the window settings first and the performance defaults on top of them. MainWindow reads
// PERF_DEFAULTS while it is being built, so a test that wants other values has to set them before
// it creates the window.
void quiet_defaults() {
    test_support::quiet_window_settings();
    // These values keep the boxes exactly representable at the start: 720 azimuths make 360 / 720
    // = 0.5°, and 200 range steps are the top of their box. Several tests below count on them, so
    // a change here moves their expected numbers.
    config::set("PERF_DEFAULTS", Json{{"flight_interval_km", 5.0},
                                      {"profile_step_m", 600.0},
                                      {"max_profile_samples", 100},
                                      {"coverage_azimuths", 720},
                                      {"coverage_range_steps", 200}});
}

// Every script the window sends, unwrapped from run_js's queue wrapper.
void record(MainWindow& w, RecordingPage& page) {
    // The sink takes the place of the real page, so scripts land in the recording and can be
    // compared as text. The result callback is ignored here. The page is held by reference and
    // must be alive whenever the window sends a script.
    w._js_sink = [&page](const QString& wrapped, std::function<void(const QVariant&)>) {
        page.run_js(RecordingPage::unwrap(wrapped));
    };
}

QString title_of(AcilirListePaneli* panel) { return panel->lbl_baslik->text(); }


// Attaches a memory handler to the "shell_builder" logger for the lifetime of the object, so only
// lines logged after its construction are counted. The destructor detaches it again, which keeps
// one test's lines out of the next.
struct LogCapture {
    std::shared_ptr<logging::MemoryHandler> h = std::make_shared<logging::MemoryHandler>();
    LogCapture() { logging::getLogger("shell_builder").addHandler(h); }
    ~LogCapture() { logging::getLogger("shell_builder").removeHandler(h); }
    // Counts lines that contain the part, not occurrences: a line holding it twice still adds one.
    int count(const std::string& part) const {
        int n = 0;
        for (const auto& l : h->lines())
            if (l.find(part) != std::string::npos) ++n;
        return n;
    }
};

}  // namespace

// Each test builds its own MainWindow and calls its methods directly, then checks widgets, the
// perf values or the recorded scripts. What the tests share is the global config, set afresh in
// init and cleared in cleanup, so they do not depend on the order in which they run.
class TestShellBuilder : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before the first test builds a window, so DISPLAY is gone by the time a web view
    // is created.
    void initTestCase() {
        // Offscreen widgets with a display server around: the web engine would render
        // through the display and the offscreen scene graph crashes on it.
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    }
    // Qt Test calls init and cleanup around each data row as well as each plain test, so a row
    // that overrides PERF_DEFAULTS does not affect the next one.
    void init() { quiet_defaults(); }
    void cleanup() { config::reset_overrides(); }

    void docks_are_built_and_named() {
        MainWindow w;
        QCOMPARE(w.dck_layers->objectName(), QString("dckLayers"));
        QCOMPARE(w.dck_blue->objectName(), QString("dckBlue"));
        QCOMPARE(w.dck_red->objectName(), QString("dckRed"));
        QCOMPARE(w.dck_perf->objectName(), QString("dckPerf"));
        QCOMPARE(w.dck_blue->windowTitle(), QString("DEFENSE"));
        QCOMPARE(w.dck_red->windowTitle(), QString("OFFENSE"));
        QCOMPARE(w.dck_perf->windowTitle(), QString("PERFORMANCE"));
        // dck_rad, dck_flt and tab_radar are second names for the same widgets, not copies: hiding
        // one hides the other. Code using either name relies on the pointers staying equal.
        QCOMPARE(w.dck_rad, w.dck_blue);
        QCOMPARE(w.dck_flt, w.dck_red);
        QCOMPARE(w.tab_radar, w.tab_blue);
        QCOMPARE(w.tab_radar->tabText(1), QString("Air Defense"));
        QCOMPARE(w.tab_red->tabText(1), QString("Ballistic Missiles"));
        QCOMPARE(w.dockWidgetArea(w.dck_blue), Qt::RightDockWidgetArea);
        // isHidden is asked rather than isVisible because this window is never shown. isVisible
        // would be false for all its children, while isHidden tells whether the widget itself was
        // hidden.
        QVERIFY(w.dck_perf->isHidden());
        QVERIFY(w.pnl_flt->isHidden());
        QVERIFY(w.pnl_bal->isHidden());
        QCOMPARE(w.lst_bal->contextMenuPolicy(), Qt::CustomContextMenu);
        // Building the performance dock wrote nothing.
        QCOMPARE(w.perf["coverage_azimuths"], Json(720));
        // The step comes from the stored count: 360 / 720 = 0.5°. Filling the box must not count
        // as an edit, or it would write a value back during construction.
        QCOMPARE(w.sp_cov_az->value(), 0.5);
    }

    void globe_page_set_up() {
        MainWindow w;
        QVERIFY(w.custom_page);
        // The view must hold the window's own page, and the page is parented to the view, so Qt
        // deletes it together with the view.
        QCOMPARE(w.web->page(), static_cast<QWebEnginePage*>(w.custom_page));
        QCOMPARE(w.custom_page->parent(), static_cast<QObject*>(w.web));
        // The application config reaches the scene as a script registered on the page under this
        // name. Renaming it on one side only would make this lookup come back empty.
        QVERIFY(!w.custom_page->scripts().find("kirvo_app_config").isEmpty());
        QVERIFY(w.web->url().toLocalFile().endsWith("assets/cesium_scene.html"));
        QVERIFY(!w.custom_page->settings()->testAttribute(QWebEngineSettings::AllowRunningInsecureContent));
        QVERIFY(w.custom_page->settings()->testAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls));
        QVERIFY(!w.custom_page->settings()->testAttribute(QWebEngineSettings::PlaybackRequiresUserGesture));
        // By name; Qt 6 has no antialiasing attribute, so that one is left alone.
        QVERIFY(w.custom_page->settings()->testAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled));
        QVERIFY(w.custom_page->settings()->testAttribute(QWebEngineSettings::WebGLEnabled));
        QVERIFY(!w.custom_page->settings()->testAttribute(QWebEngineSettings::FocusOnNavigationEnabled));
        // The page has to carry the very channel the window keeps, since objects registered on
        // another channel would not be reachable from the scene.
        QCOMPARE(w.web->page()->webChannel(), w.channel);
    }

    void console_line_and_certificate_refusal() {
        MainWindow w;
        QStringList lines;
        w.custom_page->console_sink = [&](const QString& l) { lines << l; };
        struct Probe : shell_builder::CustomWebEnginePage {
            using CustomWebEnginePage::javaScriptConsoleMessage;
        };
        static_cast<Probe*>(w.custom_page)->javaScriptConsoleMessage(QWebEnginePage::ErrorMessageLevel, "hello", 12, "x");
        // The sink gets one formatted line with the message and its line number. The level and the
        // source id "x" do not appear in it.
        QCOMPARE(lines, QStringList{"[JS] hello (Line: 12)"});
    }

    void map_dimension_switch() {
        MainWindow w;
        RecordingPage page;
        record(w, page);
        // A small non-null pixmap gives the 2D state a real icon, so the switch does not depend on
        // an icon file.
        w._icon_2d = QIcon(QPixmap(2, 2));
        w._toggle_3d_buttons.clear();  // the ribbon's own switches are not this test's
        std::vector<QToolButton*> buttons;
        for (int i = 0; i < 7; ++i) {
            buttons.push_back(new QToolButton(&w));
            w._toggle_3d_buttons.push_back(buttons.back());
        }
        w.toggle_map_dimension();
        QVERIFY(!w._is_3d_mode);
        QCOMPARE(buttons[0]->toolTip(), QString("2D View (Click to switch to 3D)"));
        // Deleting a button leaves its entry behind in the window's list. The next switch has to
        // notice that, drop the entry, log it once and still update the other six.
        delete buttons[3];
        // Created after the first switch and the deletion, so the count of one below belongs to
        // the second switch alone.
        LogCapture log;
        w.toggle_map_dimension();
        QVERIFY(w._is_3d_mode);
        QCOMPARE(log.count("toggle_map_dimension: Silinmiş bir QToolButton referansı temizlendi."), 1);
        QCOMPARE(w._toggle_3d_buttons.size(), 6);
        for (auto& b : w._toggle_3d_buttons) QCOMPARE(b->toolTip(), QString("3D View (Click to switch to 2D)"));
        // The order matters in both directions: the terrain depth test is set before the morph
        // starts. The list also proves that two switches send exactly four scripts, none of them
        // repeated per button.
        QCOMPARE(page.scripts,
                 (std::vector<QString>{
                     "if(window.__ZEF.viewer.scene.globe) window.__ZEF.viewer.scene.globe.depthTestAgainstTerrain = false;",
                     "window.__ZEF.viewer.scene.morphTo2D(1.0);",
                     "if(window.__ZEF.viewer.scene.globe) window.__ZEF.viewer.scene.globe.depthTestAgainstTerrain = true;",
                     "window.__ZEF.viewer.scene.morphTo3D(1.0);"}));
    }

    void full_screen_keeps_dock_states() {
        MainWindow w;
        w.show();
        // Three different starting states are set up: layers shown, search hidden, performance
        // hidden. Leaving full screen is then checked against each of them.
        w.dck_layers->show();
        w.search_dock->hide();
        w.dck_perf->hide();
        w.toggle_fullscreen_map();
        QVERIFY(w._fs_is_active);
        QVERIFY(w.dck_layers->isHidden());
        QVERIFY(w._fs_exit_widget->isVisible());
        // The exit widget sits 10 pixels from the left and bottom edges. With a height of 700 and
        // a widget 40 high, y would be 700 - 40 - 10 = 650.
        QCOMPARE(w._fs_exit_widget->pos(), QPoint(10, w.height() - w._fs_exit_widget->height() - 10));
        w.resize(900, 700);
        // Lets pending resize and layout events run before the position is read, as the exit
        // widget has to follow the window's new height.
        QCoreApplication::processEvents();
        QCOMPARE(w._fs_exit_widget->pos(), QPoint(10, w.height() - w._fs_exit_widget->height() - 10));
        // Shown by the user meanwhile: stays shown.
        w.dck_perf->show();
        // Leaving restores the docks that entering had hidden: layers comes back and search,
        // hidden beforehand, stays hidden. A dock the user opened in between must not be closed by
        // the restore.
        w.toggle_fullscreen_map();
        QVERIFY(!w._fs_is_active);
        QVERIFY(!w.dck_layers->isHidden());
        QVERIFY(w.search_dock->isHidden());
        QVERIFY(!w.dck_perf->isHidden());
        QVERIFY(w._fs_exit_widget->isHidden());
        QVERIFY(!(w.windowState() & Qt::WindowFullScreen));
    }

    // The box's step, and beside it the count the coverage runs when the box
    // cannot give it back: a full circle takes 3 azimuths at least.
    void angular_resolution_shown_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("shown");
        QTest::addColumn<QString>("note");
        QTest::newRow("720") << 720 << 0.5 << "";
        // 360 / 1000 = 0.36°, which the one-decimal box rounds to 0.4. Reading 0.4 back would give
        // 900 azimuths, so the note names the real step and count.
        QTest::newRow("1000") << 1000 << 0.4 << "⚠ kullanılan: 0.36° (1000 azimut)";
        QTest::newRow("360") << 360 << 1.0 << "";
        QTest::newRow("12") << 12 << 30.0 << "";
        // 360 / 3 = 120° lies past the box's top of 30, so the box stops at 30.0 and the note
        // carries the true step.
        QTest::newRow("3") << 3 << 30.0 << "⚠ kullanılan: 120° (3 azimut)";
        // Counts below 3 are raised to 3 by the coverage, so 2 and 1 are reported as 120° rather
        // than as 180° and 360°.
        QTest::newRow("2") << 2 << 30.0 << "⚠ kullanılan: 120° (3 azimut)";
        QTest::newRow("1") << 1 << 30.0 << "⚠ kullanılan: 120° (3 azimut)";
        // No step can be derived by dividing by zero or a negative count, so the box falls back to
        // 1.0 while the note still tells what the coverage runs: 3 azimuths.
        QTest::newRow("zero") << 0 << 1.0 << "⚠ kullanılan: 120° (3 azimut)";
        QTest::newRow("negative") << -5 << 1.0 << "⚠ kullanılan: 120° (3 azimut)";
    }
    void angular_resolution_shown() {
        QFETCH(int, count);
        QFETCH(double, shown);
        QFETCH(QString, note);
        Json perf = config::get_perf_dict();
        perf["coverage_azimuths"] = count;
        // Has to come before the window is built, because the constructor is what copies the count
        // into w.perf and fills the box.
        config::set("PERF_DEFAULTS", perf);
        MainWindow w;
        QCOMPARE(w.sp_cov_az->value(), shown);
        QCOMPARE(w.perf["coverage_azimuths"], Json(count));  // kept until the box is edited
        // A hidden label is read as an empty note, whatever text it may still hold, so the rows
        // without a note check that nothing is shown.
        QCOMPARE(w.lbl_cov_az_not->isHidden() ? QString() : w.lbl_cov_az_not->text(), note);
        // As the coverage engine samples a full circle.
        if (!note.isEmpty()) {
            // Asks the coverage engine itself how many azimuths it takes for a full circle, so the
            // note cannot drift away from the engine's own rule.
            const auto sampled = footprint_engine::effective_sampling(0.0, 360.0, footprint_engine::azimuth_count(count));
            // Cuts the count out of the note: the part after "(" is "1000 azimut)" and its first
            // word is "1000".
            QCOMPARE(QString::number(sampled.count), note.section('(', 1).section(' ', 0, 0));
        }
    }

    // A project opened with settings its boxes cannot show (past their ranges,
    // an azimuth count finer than one decimal): each is said beside its box and
    // kept as the analyses use it, through the unit mode and the boxes' bounds,
    // until the user changes the box.
    void a_loaded_setting_the_box_cannot_show_is_said_and_kept() {
        QTemporaryDir dir;
        MainWindow w;
        // The prompts are replaced so that saving and loading run without dialogs, and both use
        // the same file in the temporary folder.
        w._prompts.box = [](const QString&, const QString&, const QString&) {};
        w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
        const QString path = dir.filePath("perf.json");
        w._prompts.save_file = [&](const QString&) { return path; };
        w._prompts.open_file = [&](const QString&) { return path; };
        const Json started = w.perf;
        // Four values that their boxes cannot give back and one, the 600 m profile step, that
        // fits. The last shows that a load does not put a note beside each box.
        const Json stored{{"coverage_azimuths", 7200}, {"max_profile_samples", 4000}, {"coverage_range_steps", 500},
                          {"flight_interval_km", 50.0}, {"profile_step_m", 600.0}};
        w.perf = stored;
        w.save_project();
        // Puts the starting values back after the save, so that the stored ones can only return
        // through the file. The boxes are filled again and must show no notes before the load.
        w.perf = started;
        w.fill_perf_boxes();
        for (QLabel* note : {w.lbl_flt_step_not, w.lbl_dem_not, w.lbl_max_dem_not, w.lbl_cov_az_not, w.lbl_cov_rng_not})
            QVERIFY2(note->isHidden(), qPrintable(note->text()));

        w.load_project();
        // Run once after the load and again after the unit switches and the touched boxes, to show
        // that neither changed the notes. The flight interval is checked apart, since its note
        // follows the unit.
        const auto said = [&] {
            QCOMPARE(w.lbl_cov_az_not->text(), QString("⚠ kullanılan: 0.05° (7200 azimut)"));
            QCOMPARE(w.lbl_max_dem_not->text(), QString("⚠ kullanılan: 4000"));
            QCOMPARE(w.lbl_cov_rng_not->text(), QString("⚠ kullanılan: 500"));
            QVERIFY(!w.lbl_cov_az_not->isHidden() && !w.lbl_max_dem_not->isHidden() && !w.lbl_cov_rng_not->isHidden());
            // The tooltip gives the range the box accepts, which explains why 4000 cannot be shown
            // in it.
            QVERIFY(w.lbl_max_dem_not->toolTip().contains("50–2000"));
            QVERIFY2(w.lbl_dem_not->isHidden(), qPrintable(w.lbl_dem_not->text()));
        };
        said();
        QCOMPARE(w.lbl_flt_step_not->text(), QString("⚠ kullanılan: 50 km"));
        w.toggle_units(true);
        // The note converts the stored 50 km, not the value the box was held at: 50 / 1.852 =
        // 26.9978 NM.
        QCOMPARE(w.lbl_flt_step_not->text(), QString("⚠ kullanılan: 26.9978 NM"));
        w.toggle_units(false);
        // Touched against their bounds and left, the boxes write nothing.
        w.sp_max_dem->stepUp();
        w.sp_cov_az->stepDown();
        w.sp_cov_rng->stepUp();
        // Focus events are sent by hand, so the handling of entering and leaving a box runs
        // without the window being shown or focused.
        for (QWidget* box : std::initializer_list<QWidget*>{w.sp_max_dem, w.sp_cov_az, w.sp_cov_rng}) {
            QFocusEvent in(QEvent::FocusIn), out(QEvent::FocusOut);
            QCoreApplication::sendEvent(box, &in);
            QCoreApplication::sendEvent(box, &out);
        }
        said();
        // Compares the whole stored set, so a box that wrote its bounded value back, such as 2000
        // over 4000, would be caught here.
        for (const auto& [key, value] : stored.items()) QCOMPARE(w.perf[key], value);

        // The user's word: a step stores the box's value, and its note goes.
        w.sp_max_dem->stepDown();
        QCOMPARE(w.perf["max_profile_samples"], Json(1990));
        QVERIFY(w.lbl_max_dem_not->isHidden());
        w.sp_cov_az->stepUp();
        // One step up brings the box to 0.2°, and 360 / 0.2 = 1800 azimuths replace the loaded
        // 7200.
        QCOMPARE(w.perf["coverage_azimuths"], Json(1800));
        QVERIFY(w.lbl_cov_az_not->isHidden());
        // The range-step box has not been changed by the user, so its loaded 500 survives the
        // edits made to its neighbours.
        QCOMPARE(w.perf["coverage_range_steps"], Json(500));
    }

    // A number half-typed in the Performance dock when a Save is pressed: both
    // Saves take it as leaving the box would, say one held at a bound and store
    // nothing, and the next Save stores what the box then shows.
    void a_save_takes_what_the_box_shows_data() {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("backspaces");
        QTest::addColumn<int>("shown");  // what the box shows and the file holds
        QTest::addColumn<bool>("said");
        // Runs the same three typings through both Saves, six rows in all. 15 lies under the box's
        // lowest value of 50, while 1200 lies inside the range and needs no message.
        for (const bool server : {false, true}) {
            const char* road = server ? "Save" : "Save Local";
            QTest::addRow("%s, 15 over 1000", road) << server << "15" << 0 << 50 << true;
            // Typing 1500 and deleting two digits also ends at 15, but passes through numbers that
            // are valid on their own. None of those may be what gets stored.
            QTest::addRow("%s, 1500 back to 15", road) << server << "1500" << 2 << 50 << true;
            QTest::addRow("%s, 1200 typed", road) << server << "1200" << 0 << 1200 << false;
        }
    }
    void a_save_takes_what_the_box_shows() {
        QFETCH(bool, server);
        QFETCH(QString, typed);
        QFETCH(int, backspaces);
        QFETCH(int, shown);
        QFETCH(bool, said);
        QTemporaryDir dir;
        MainWindow w;
        QStringList told;
        // Titles of ordinary message boxes are collected, so that the refused save can be shown to
        // have reported nothing else.
        w._prompts.box = [&told](const QString&, const QString& title, const QString&) { told << title; };
        // Without a server the Save offers the local file, and it is taken.
        w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
        w._prompts.question = [](const QString&, const QString&) { return true; };
        const QString path = dir.filePath("p.json");
        w._prompts.save_file = [&](const QString&) { return path; };
        w.perf["max_profile_samples"] = 1000;
        w.fill_perf_boxes();
        w.dck_perf->show();
        QCOMPARE(w.sp_max_dem->value(), 1000);
        w.sp_max_dem->setFocus();
        // Selecting all makes the typed digits replace the 1000 instead of being inserted beside
        // it.
        w.sp_max_dem->selectAll();
        QTest::keyClicks(w.sp_max_dem, typed);
        for (int i = 0; i < backspaces; ++i) QTest::keyClick(w.sp_max_dem, Qt::Key_Backspace);
        // The box is not left between typing and saving, so the save itself has to take up the
        // unfinished text.
        const auto save = [&] { server ? w.save_project_to_server() : w.save_project(); };
        // Set up before the first save, so that a modal box raised inside it is recorded and can
        // be checked afterwards.
        store_modal::ModalAnswerer boxes;
        save();
        if (said) {
            QCOMPARE(boxes.boxes.size(), std::size_t(1));
            QCOMPARE(boxes.boxes[0].title, QStringLiteral("Value Out of Range"));
            QVERIFY2(boxes.boxes[0].text.startsWith("Max DEM Samples: 15 ") &&
                         boxes.boxes[0].text.endsWith("Check the value and press Save again."),
                     qPrintable(boxes.summary()));
            // The first save stops at the message: no file may exist yet. Otherwise the user would
            // have stored 50 without having seen it.
            QVERIFY(!QFile::exists(path));
            QVERIFY(told.isEmpty());
            // By now the box shows 50, which is a valid value, so the same call goes through and
            // raises no second message.
            save();
        }
        QCOMPARE(boxes.boxes.size(), std::size_t(said ? 1 : 0));
        QCOMPARE(w.sp_max_dem->value(), shown);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Reads the file rather than w.perf, because the file is what must agree with the box: 50
        // for the held rows and 1200 for the plain one.
        QCOMPARE(json_text::loads(f.readAll().toStdString())["perf_params"]["max_profile_samples"], Json(shown));
    }

    // An azimuth count inside the range that one decimal does not give back is said too.
    void an_azimuth_count_one_decimal_cannot_show_is_said() {
        Json perf = config::get_perf_dict();
        perf["coverage_azimuths"] = 1000;
        config::set("PERF_DEFAULTS", perf);
        MainWindow w;
        QCOMPARE(w.sp_cov_az->value(), 0.4);
        QCOMPARE(w.lbl_cov_az_not->text(), QString("⚠ kullanılan: 0.36° (1000 azimut)"));
        // 0.5° stands for exactly 720 azimuths, so box and stored count agree again and the note
        // goes.
        w.sp_cov_az->setValue(0.5);
        QVERIFY(w.lbl_cov_az_not->isHidden());
    }

    // A missing key has to stop the constructor with an exception instead of being replaced by a
    // silent default. The window lives inside the try block, and any exception type counts.
    void missing_required_perf_key_fails_construction() {
        Json perf = config::get_perf_dict();
        perf.erase("coverage_range_steps");
        config::set("PERF_DEFAULTS", perf);
        bool failed = false;
        try {
            MainWindow w;
        } catch (...) {
            failed = true;
        }
        QVERIFY(failed);
    }

    void performance_edits() {
        MainWindow w;
        w.sp_cov_az->setValue(0.7);
        // 360 / 0.7 = 514.28, stored as the whole number 514. The status line names the stored key
        // and value, not the angle in the box.
        QCOMPARE(w.perf["coverage_azimuths"], Json(514));
        QCOMPARE(w.statusBar()->currentMessage(), QString("Updated: coverage_azimuths=514"));
        w.sp_max_dem->stepUp();
        QCOMPARE(w.perf["max_profile_samples"], Json(110));
        // A step against the bound leaves the value at 200, so no change is signalled and nothing
        // is written.
        w.sp_cov_rng->stepUp();  // already at its top: nothing stored
        QCOMPARE(w.perf["coverage_range_steps"], Json(200));
        w.sp_flt_step->setValue(5.2);
        QCOMPARE(w.statusBar()->currentMessage(), QString("Updated: flight_interval_km=5.2"));
    }

    void unit_mode_round_trip() {
        MainWindow w;
        RecordingPage page;
        record(w, page);
        // Kept to show that switching units changes only the display. Reading the rounded 2.70 NM
        // back would turn the stored 5 km into 5.0004.
        const Json before = w.perf;
        w.toggle_units(true);
        QCOMPARE(qApp->property("unit_mode").toString(), QString("imperial"));
        // 5 / 1.852 = 2.6998, shown as 2.70 NM, and 600 / 0.3048 = 1968.5 ft.
        QCOMPARE(w.sp_flt_step->text(), QString("2.70 NM"));
        QCOMPARE(w.sp_dem->text(), QString("1968.5 ft"));
        QCOMPARE(w.statusBar()->currentMessage(), QString("Unit mode: ft/NM"));
        QCOMPARE(page.scripts.back(), QString("window.setUnitMode && window.setUnitMode('imperial');"));
        QCOMPARE(w.perf, before);
        // The box already shows 2.70, and setting an equal value signals no change. Going through
        // 2.5 first makes the second call a real edit, stored in kilometres: 2.70 * 1.852 =
        // 5.0004.
        w.sp_flt_step->setValue(2.5);
        w.sp_flt_step->setValue(2.70);
        QCOMPARE(values::round_half_even(w.perf["flight_interval_km"].get<double>(), 4), 5.0004);
        w.toggle_units(false);
        QCOMPARE(w.sp_dem->text(), QString("600.0 m"));
        QCOMPARE(w.statusBar()->currentMessage(), QString("Unit mode: m/km"));
    }

    void result_panel_headers() {
        MainWindow w;
        // The second route has no name, nor does the third launch point. They show the fallback
        // words the headers use: "Route" and "Launch Point".
        w.flight_routes = json_text::loads(R"([{"id":7,"name":"Kuzey"},{"id":"8"}])");
        w.launch_points = json_text::loads(R"([{"name":"A"},{"name":"B"},{},{"name":"D"}])");
        w._rota_paneli_basligi();
        QCOMPARE(title_of(w.pnl_flt), QString("Route Points (no route selected)"));
        // Keeps the list's signals from reaching the window, so the header changes only through
        // the direct calls below.
        w.lst_routes->blockSignals(true);
        // Rows stand for records by position, also when a leaf sits in a folder.
        w.flight_routes[1]["grup"] = "Kuzey Grubu";
        w.lst_routes->addItem("Kuzey");
        w.lst_routes->addItem("x");
        w.lst_routes->setCurrentRow(0);
        w._rota_paneli_basligi();
        QCOMPARE(title_of(w.pnl_flt), QString("Route Points — Kuzey"));
        w.lst_routes->setCurrentRow(1);
        QVERIFY(w.lst_routes->currentItem()->parent());  // filed under its folder
        w._rota_paneli_basligi();
        QCOMPARE(title_of(w.pnl_flt), QString("Route Points — Route"));
        // The base class call is used because a folder has no row number and so cannot be chosen
        // with setCurrentRow.
        w.lst_routes->QTreeWidget::setCurrentItem(w.lst_routes->topLevelItem(0));  // the folder: no route
        w._rota_paneli_basligi();
        QCOMPARE(title_of(w.pnl_flt), QString("Route Points (no route selected)"));

        w.lst_launch_points->blockSignals(true);
        w._balistik_paneli_basligi();
        QCOMPARE(title_of(w.pnl_bal), QString("Analysis Results — all"));
        // Five rows over four records, so that "Z" has no launch point behind it.
        for (const char* n : {"A", "B", "C", "D", "Z"}) w.lst_launch_points->addItem(QString(n));
        VarlikOgesi* a = w.lst_launch_points->item(0);
        VarlikOgesi* b = w.lst_launch_points->item(1);
        VarlikOgesi* c = w.lst_launch_points->item(2);
        // This row stays selected through the rest of the test and must never be counted: alone it
        // gives "all", and with A it gives just "A".
        w.lst_launch_points->item(4)->setSelected(true);  // a row past the records
        w._balistik_paneli_basligi();
        QCOMPARE(title_of(w.pnl_bal), QString("Analysis Results — all"));
        a->setSelected(true);
        w._balistik_paneli_basligi();
        QCOMPARE(title_of(w.pnl_bal), QString("Analysis Results — A"));
        c->setSelected(true);
        w._balistik_paneli_basligi();
        QCOMPARE(title_of(w.pnl_bal), QString("Analysis Results — A, Launch Point"));
        // Up to two names are written out. With a third the header changes to a count, 3, although
        // four rows are selected.
        b->setSelected(true);
        w._balistik_paneli_basligi();
        QCOMPARE(title_of(w.pnl_bal), QString("Analysis Results — 3 launch points"));

        // A kind without a result panel is answered with false. A known one is opened and answered
        // with true.
        QVERIFY(!w.sonuc_panelini_goster("radar"));
        QVERIFY(w.sonuc_panelini_goster("ballistic"));
        QVERIFY(!w.pnl_bal->isHidden());
    }

    // The result panels are the pop-up list panel itself: Escape in one closes
    // it (the window's Esc shortcut does not take the key), clears its list's
    // selection and says so once.
    void result_panels_close_with_escape() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (AcilirListePaneli* panel : {w.pnl_flt, w.pnl_bal}) {
            QListWidget* list = panel == w.pnl_flt ? w.lst_flt : w.lst_bal;
            QCOMPARE(panel->liste, static_cast<QAbstractItemView*>(list));
            QCOMPARE(panel->layout()->contentsMargins(), QMargins(0, 4, 0, 0));
            // Brings the tab that belongs to the panel to the front: 0 for routes, 1 for
            // ballistic.
            w.tab_red->setCurrentIndex(panel == w.pnl_flt ? 0 : 1);
            list->addItem("satır");
            QVERIFY(w.sonuc_panelini_goster(panel == w.pnl_flt ? "route" : "ballistic"));
            list->addItem("satır");
            list->item(0)->setSelected(true);
            // The spy starts once the panel is open, so it counts closings only.
            QSignalSpy closed(panel, &AcilirListePaneli::kapandi);
            // From the list, past the window's own Esc shortcut.
            w.activateWindow();
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Escape);
            QVERIFY(panel->isHidden());
            QVERIFY(list->selectedItems().isEmpty());
            QCOMPARE(closed.size(), 1);
            // The close button works even while hidden, so this checks that closing a closed panel
            // does not signal again.
            panel->btn_kapat->click();  // already closed: nothing more
            QCOMPARE(closed.size(), 1);
        }
    }

    void asset_docks_toggle_together() {
        MainWindow w;
        w.show();
        QAbstractButton* btn = new QToolButton(&w);
        btn->setCheckable(true);
        // Checked before the counter is connected, so this change is not counted.
        btn->setChecked(true);
        int clicks = 0;
        connect(btn, &QAbstractButton::toggled, &w, [&] { ++clicks; });
        w.btn_toggle_assets = btn;
        w.toggle_radars_panel();
        QVERIFY(w.dck_blue->isHidden() && w.dck_red->isHidden());
        QVERIFY(!btn->isChecked());
        // Only one of the two docks is open now. The toggle treats this as not fully open and
        // shows both, instead of hiding the one that is visible.
        w.dck_blue->show();
        w.toggle_radars_panel();
        QVERIFY(!w.dck_blue->isHidden() && !w.dck_red->isHidden());
        QVERIFY(btn->isChecked());
        // The button's check mark followed the docks without emitting toggled. A signal here could
        // set off the toggle again.
        QCOMPARE(clicks, 0);
        w.toggle_layers_panel();
        w.toggle_layers_panel();
        QVERIFY(w.dck_layers->isVisible());
    }

    void vessel_and_track_fly_to() {
        MainWindow w;
        RecordingPage page;
        record(w, page);
        // An unknown id ends in a status message, and no script is sent.
        w._fly_to_ais_vessel("nope");
        QCOMPARE(w.statusBar()->currentMessage(), QString("Vessel not found: nope"));
        QVERIFY(page.scripts.empty());
        // This vessel has no position, so the fallback flight gets 0.0, 0.0 and the fixed height
        // of 4000.
        w.ais_vessels = Json{{"271", Json{{"name", "x"}}}};
        w._fly_to_ais_vessel("271");
        QCOMPARE(page.scripts.back(),
                 QString("(function(){ if (typeof window.flyToAISVessel === 'function') { if (window.flyToAISVessel(\"271\")) "
                         "return; } var v = window.appViewer || window.viewer; if (v) { v.camera.flyTo({destination: "
                         "Cesium.Cartesian3.fromDegrees(0.0, 0.0, 4000.0), orientation: {heading: 0, pitch: "
                         "Cesium.Math.toRadians(-70), roll: 0}, duration: 1.5}); } })();"));
        // The id holds a quote and a non-ASCII letter, to check that ids are escaped as JSON
        // before they become part of a script.
        w.asterix_targets = Json{{"T\"1ş", Json{{"lat", 39.5}, {"lon", 32}, {"alt_m", 1500}}}, {"T2", Json{{"lat", 1}, {"lon", 2}}}};
        w._fly_to_asterix_target("T\"1ş");
        QVERIFY(page.scripts.back().contains("window.flyToAsterixTarget(\"T\\\"1\\u015f\")"));
        // Longitude comes first in the script. The camera height is the target's altitude plus
        // 8000: 1500 + 8000 = 9500. T2 has no altitude and gets 8000.
        QVERIFY(page.scripts.back().contains("fromDegrees(32.0, 39.5, 9500.0)"));
        w._fly_to_asterix_target("T2");
        QVERIFY(page.scripts.back().contains("fromDegrees(2.0, 1.0, 8000.0)"));
        w.asterix_targets = Json{{"bad", Json{{"lat", "north"}, {"lon", 2}}}};
        const auto n = page.scripts.size();
        w._fly_to_asterix_target("bad");
        QCOMPARE(page.scripts.size(), n);  // nothing that is not a number goes into a script
    }

    void filters_and_panels() {
        MainWindow w;
        RecordingPage page;
        record(w, page);
        w._apply_asterix_filter({});
        // An empty choice is sent as the text "[]", while clearing the filter sends null. The two
        // are different requests and have to stay apart.
        QCOMPARE(page.scripts.back(), QString("window.filterAsterixTargets && filterAsterixTargets(\"[]\");"));
        w._apply_ais_filter({"a", "b\"c"});
        QCOMPARE(page.scripts.back(),
                 QString("window.filterAISVessels && filterAISVessels(\"[\\\"a\\\", \\\"b\\\\\\\"c\\\"]\");"));
        w._clear_asterix_filter();
        QCOMPARE(page.scripts.back(), QString("window.filterAsterixTargets && filterAsterixTargets(null);"));
        w._clear_ais_filter();
        QCOMPARE(page.scripts.back(), QString("window.filterAISVessels && filterAISVessels(null);"));

        w.show();
        w.toggle_search_panel();
        QVERIFY(w.search_dock->isVisible());
        w.toggle_search_panel();
        QVERIFY(!w.search_dock->isVisible());
        w.toggle_asterix_panel(true);
        QVERIFY(w.asterix_dock->isVisible());
        w.toggle_asterix_panel(false);
        // Closing the panel also asks the page to remove the route preview, which would otherwise
        // have no panel belonging to it.
        QCOMPARE(page.scripts.back(), QString("window.clearAsterixRoutePreview && clearAsterixRoutePreview();"));
    }

    void bridge_reaches_the_window() {
        MainWindow w;
        w.show();
        w.bridge->console = [](const QString&) {};
        int menus = 0;  // the globe menu runs modally; dismissed here
        w._context_menu_exec = [&](QMenu*, const QPoint&) -> QAction* {
            ++menus;
            return nullptr;
        };
        w.bridge->rightClickReceived(R"({"command":"right_click","lat":"39.5","lon":32,"alt":1})");
        // The latitude arrives as the text "39.5" and is stored as a number, so later users of the
        // point need not parse it.
        QCOMPARE(w.last_clicked_point, (Json{{"lat", 39.5}, {"lon", 32.0}, {"alt", 1.0}}));
        QCOMPARE(menus, 1);
        w.bridge->onCameraState(R"({"lat":1,"lon":2,"height":3})");
        QCOMPARE(w._last_camera_state, (Json{{"lat", 1}, {"lon", 2}, {"height", 3}}));
        w.dck_rad->hide();
        w.bridge->editRadar(R"({"command":"edit_radar","index":0})");
        w.bridge->onCoverageLayerToggled(R"({"alt":"3000","visible":false})");
        // The altitude is used as a text key, so the visibility is kept per altitude layer under
        // "3000".
        QCOMPARE(w.coverage_layer_visibility, (Json{{"3000", false}}));
    }

    void terrain_service_on_the_window() {
        MainWindow w;
        RecordingPage page;
        record(w, page);
        // Not ready: precise gives nothing, lenient gives zeros, the page is not asked.
        QVERIFY(!w._arazi_yukseklikleri_kesin(Json::array({Json{{"lat", 1}, {"lon", 2}}})).has_value());
        QCOMPARE(w.sample_terrain_sync(1, 2), 0.0);
        QVERIFY(page.scripts.empty());
        // Only this flag separates the two halves of the test: once it is set, the page is asked
        // for heights.
        w.is_cesium_ready = true;
        // Answers through the bridge with 1000 for each point asked, so a single sample must come
        // back as 1000.0.
        page.answer_terrain_with(*w.bridge, [](const Json& p) { return Json::array({p.size() * 1000.0}); });
        QCOMPARE(w.sample_terrain_sync(1, 2), 1000.0);
        QVERIFY(w.dem_cache->size() >= 1);  // the window's own cache
    }
};

// Supplies main with an application object and runs the private slots. The moc include has to
// follow the class, since a Q_OBJECT class defined in a .cpp file needs its generated code in the
// same file.
QTEST_MAIN(TestShellBuilder)
#include "test_shell_builder.moc"
