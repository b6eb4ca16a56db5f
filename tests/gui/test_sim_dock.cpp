// The simulator dock, its Simulation and Traffic tabs: construction, the
// clock and configuration signals, the questions, the signal blocker, status
// and configuration display (also with values of the wrong kind), the
// connection-state table, the waypoint relay and a screenshot of each tab.

#include "views/surveillance_panel.h"

#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/real_wheel.h"
#include "support/window_test.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QtTest>

#include <memory>
#include <stdexcept>

namespace sp = surveillance_panel;

namespace {

// `call` is one recorded emission, a list with one QVariant per signal argument. value<Json>()
// gives a default-constructed Json when the argument holds another type, so a signal whose payload
// type changes shows up as a failed comparison in the callers rather than as an error here.
Json arg_json(const QList<QVariant>& call, int i) { return call.at(i).value<Json>(); }

// Spies on all twelve signals of a dock.
struct DockSpies {
    // Owns the spies; the named pointers below only borrow from it. Since the vector holds
    // unique_ptrs, its growth moves the pointers and not the spies, so an address handed out early
    // stays valid while later spies are added.
    std::vector<std::unique_ptr<QSignalSpy>> all;
    QSignalSpy* sim;
    QSignalSpy* config;
    QSignalSpy* clock;
    QSignalSpy* saved;
    QSignalSpy* deleted;
    QSignalSpy* import;
    QSignalSpy* rebuild;
    QSignalSpy* reset;
    QSignalSpy* pick;
    QSignalSpy* draw;
    QSignalSpy* wps;
    QSignalSpy* refresh;
    // Records from this moment on; whatever the dock sent earlier is not counted. The named
    // pointers are set in the body, so a signal added to the struct needs both a member and an
    // add() line, or its pointer stays uninitialised.
    explicit DockSpies(AsterixDockWidget* d) {
        // Generic because signals with different argument lists are member pointers of different
        // types. It returns the raw pointer of the spy just stored, which is what the named
        // members keep.
        auto add = [&](auto sig) {
            all.push_back(std::make_unique<QSignalSpy>(d, sig));
            return all.back().get();
        };
        sim = add(&AsterixDockWidget::simToggled);
        config = add(&AsterixDockWidget::configChanged);
        clock = add(&AsterixDockWidget::clockChanged);
        saved = add(&AsterixDockWidget::flightSaved);
        deleted = add(&AsterixDockWidget::flightDeleted);
        import = add(&AsterixDockWidget::flightsImportRequested);
        rebuild = add(&AsterixDockWidget::rebuildRequested);
        reset = add(&AsterixDockWidget::resetRequested);
        pick = add(&AsterixDockWidget::requestPickPoint);
        draw = add(&AsterixDockWidget::requestDrawRoute);
        wps = add(&AsterixDockWidget::waypointsChanged);
        refresh = add(&AsterixDockWidget::refreshRequested);
    }
    // Sum of the emissions over the whole list, so a test can demand silence from the dock without
    // naming signals: apply_config_loads_the_controls_silently expects 0 after loading and still 1
    // after its one deliberate change.
    int total() const {
        int n = 0;
        for (const auto& s : all) n += int(s->count());
        return n;
    }
};

// Expected in two places: in the box's "asilIpucu" property from construction on, and as its tool
// tip once a status has announced the feature. Both are compared character for character, so a
// change of wording in the dock must be repeated here.
const char* const ACIL =
    "When enabled, every 5 minutes a single randomly selected synthetic flight is assigned an emergency squawk "
    "code (7500 unlawful interference, 7600 radio failure, 7700 general emergency) for 1 minute. Manually defined "
    "flights are not affected.";

}  // namespace

// QTest runs the private slots one by one, initTestCase first. The test slots build their own
// widgets, so no state passes from one to the next and they can be run singly by name.
class TestSimDock : public QObject {
    Q_OBJECT

private slots:
    // QSignalSpy stores arguments as QVariants through the metatype system, so Json has to be
    // registered before the first spy is made; arg_json() reads the values back out.
    void initTestCase() { qRegisterMetaType<Json>(); }

    void construction_emits_nothing_and_lays_out_the_tabs() {
        // The tabs' own signals too: a spy on the dock sees every relay.
        AsterixDockWidget d;
        // The first dock is already being watched while the second is built, so a signal that
        // building one dock sets off in another would be counted as well.
        DockSpies spies(&d);
        AsterixDockWidget d2;
        DockSpies spies2(&d2);
        QCOMPARE(spies.total() + spies2.total(), 0);
        QCOMPARE(d.windowTitle(), QString("ASTERIX Simulator"));
        QCOMPARE(d.objectName(), QString("AsterixDock"));
        QCOMPARE(d.minimumWidth(), 360);
        QCOMPARE(d.allowedAreas(), Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
        QCOMPARE(d.tabs->count(), 3);
        QCOMPARE(d.tabs->tabText(0), QString("Simulation"));
        QCOMPARE(d.tabs->tabText(1), QString("Flights"));
        QCOMPARE(d.tabs->tabText(2), QString("Traffic"));
        QCOMPARE(d.connection_state(), QString("offline"));
        QCOMPARE(d.tab_sim->lbl_durum->text(), QString("Unknown"));
        QCOMPARE(d.tab_sim->lbl_durum->objectName(), QString("lblAsterixStatus"));
        QCOMPARE(d.tab_sim->lbl_baglanti->text(), QString("-"));
        QCOMPARE(d.tab_sim->btn_baslat->objectName(), QString("btnAccentGreen"));
        QCOMPARE(d.tab_sim->btn_sifirla->objectName(), QString("btnAccentRed"));
        // The real-time box and the start time go together: while the box is checked the start
        // time is disabled. The same pair is checked again after user changes and after a
        // configuration is shown.
        QVERIFY(d.tab_sim->chk_gercek->isChecked());
        QVERIFY(!d.tab_sim->time_baslangic->isEnabled());
        QCOMPARE(d.tab_sim->time_baslangic->time(), QTime(8, 0));
        QCOMPARE(d.tab_sim->cmb_hiz->count(), 3);
        QCOMPARE(d.tab_sim->cmb_hiz->itemText(1), QString("10x"));
        // The label "10x" is for reading, the item data carries the factor as a number.
        // clockChanged sends the data, and apply_config picks the entry by it, so both must be
        // changed together.
        QCOMPARE(d.tab_sim->cmb_hiz->itemData(2).toDouble(), 60.0);
        QCOMPARE(d.tab_sim->spin_aralik->minimum(), 0.5);
        QCOMPARE(d.tab_sim->spin_aralik->maximum(), 30.0);
        QCOMPARE(d.tab_sim->spin_aralik->singleStep(), 0.5);
        QCOMPARE(d.tab_sim->spin_tohum->minimum(), 1);
        QCOMPARE(d.tab_sim->spin_tohum->maximum(), 99999999);
        // Also the value the box returns to when a configuration brings no seed or one that cannot
        // be read, as the apply_config tests expect.
        QCOMPARE(d.tab_sim->spin_tohum->value(), 20240101);
        // The text is kept as a property because the tool tip itself is swapped for another while
        // the server has not announced the feature; _acil_kutusunu_ayarla() reads it back from
        // here.
        QCOMPARE(d.tab_sim->chk_acil->property("asilIpucu").toString(), QString(ACIL));
        QCOMPARE(d.tab_trafik->lbl_yogunluk->text(), QString("-"));
        QCOMPARE(d.tab_trafik->sld_yogunluk->value(), 5);

        // The write controls, in the order the dock enables them.
        auto& s = *d.tab_sim;
        // Compared as a list of pointers, so order counts as well as membership. A new control
        // that changes server state belongs in the dock's list and in this one; otherwise
        // connection states would not switch it off.
        const QList<QWidget*> sim = {s.btn_baslat, s.spin_aralik, s.chk_trafik, s.chk_acil, s.chk_gercek,
                                     s.time_baslangic, s.cmb_hiz, s.spin_tohum, s.btn_yeniden, s.btn_sifirla};
        QCOMPARE(s.yazma_kontrolleri(), sim);
        // Refresh is left out on purpose of the list: it stays usable in every connection state
        // tried below, since it only asks for news.
        QVERIFY(!s.yazma_kontrolleri().contains(s.btn_yenile));
        auto& u = *d.tab_ucus;
        const QList<QWidget*> uc = {u.btn_kaydet,   u.btn_sil,      u.btn_ice,       u.btn_yeni,
                                    u.btn_wp_ciz,   u.btn_wp_ekle,  u.btn_wp_sil,    u.btn_wp_yukari,
                                    u.btn_wp_asagi, u.btn_wp_temizle, u.tbl_wp};
        QCOMPARE(u.yazma_kontrolleri(), uc);
        // Like Refresh, this button is not a write control and stays enabled when the server may
        // not be changed.
        QVERIFY(!u.yazma_kontrolleri().contains(u.btn_disa));
        QCOMPARE(d.tab_trafik->yazma_kontrolleri(), QList<QWidget*>{d.tab_trafik->sld_yogunluk});
    }

    void start_button_asks_for_the_negation_of_the_running_flag() {
        AsterixDockWidget d;
        DockSpies spies(&d);
        // Two clicks with no status between them both ask for true. The running flag moves when
        // apply_status() reports it, not when the button is pressed; a button that flipped its own
        // flag would send true and then false. No connection state has been set here, and the
        // button of a new dock already reacts.
        d.tab_sim->btn_baslat->click();
        d.tab_sim->btn_baslat->click();
        QCOMPARE(spies.sim->count(), 2);
        QCOMPARE(spies.sim->at(0).at(0).toBool(), true);
        QCOMPARE(spies.sim->at(1).at(0).toBool(), true);
        // Only now does the dock count as running, so the next click asks for false.
        d.apply_status(Json{{"running", true}});
        d.tab_sim->btn_baslat->click();
        QCOMPARE(spies.sim->at(2).at(0).toBool(), false);
        QCOMPARE(d.tab_sim->btn_baslat->text(), QString("Stop"));  // the click itself changed nothing
    }

    void clock_group_emits_the_whole_clock_setting() {
        AsterixDockWidget d;
        DockSpies spies(&d);
        auto& s = *d.tab_sim;
        // Three changes on two controls give three signals, and each carries start time and speed
        // together, so the receiver never has to remember the other half. Here the default 08:00
        // goes out with the first speed entry, 1.0.
        s.chk_gercek->setChecked(false);
        QVERIFY(s.time_baslangic->isEnabled());
        s.cmb_hiz->setCurrentIndex(2);
        // Switching back to real time is sent too. The speed is still read from the combo box and
        // stays 60, although the start time is disabled again.
        s.chk_gercek->setChecked(true);
        QVERIFY(!s.time_baslangic->isEnabled());
        QCOMPARE(spies.clock->count(), 3);
        QCOMPARE(spies.clock->at(0).at(0).toString(), QString("08:00"));
        QCOMPARE(spies.clock->at(0).at(1).toDouble(), 1.0);
        QCOMPARE(spies.clock->at(1).at(0).toString(), QString("08:00"));
        QCOMPARE(spies.clock->at(1).at(1).toDouble(), 60.0);
        QCOMPARE(spies.clock->at(2).at(0).toString(), QString(""));
        QCOMPARE(spies.clock->at(2).at(1).toDouble(), 60.0);
        // No current item: speed 1.0.
        s.cmb_hiz->setCurrentIndex(-1);
        QCOMPARE(spies.clock->last().at(1).toDouble(), 1.0);

        // Seconds are cut off, not rounded: 07:05:59 gives "07:05" and not "07:06". Hours and
        // minutes are padded to two digits, so midnight reads "00:00".
        const std::pair<QTime, QString> saat[] = {
            {QTime(7, 5, 59), "07:05"}, {QTime(23, 59, 0), "23:59"}, {QTime(0, 0), "00:00"}};
        for (const auto& [t, want] : saat) QCOMPARE(sp::_saat_metni(t), want);
    }

    // A real wheel over a box without focus scrolls the dock and leaves the
    // value alone (scrolling once took the cruise altitude from 10,000 to 6,000 m).
    void the_wheel_over_an_unfocused_box_scrolls_the_dock() {
        AsterixDockWidget d;
        // Small enough that the page with the altitude box does not fit, which gives its scroll
        // bar a range to move in.
        d.resize(380, 260);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QSpinBox* alt = d.tab_ucus->spin_irtifa;
        // Brings the page that holds the box to the front. A QTabWidget keeps its pages in an
        // inner stacked widget, so the page's grandparent is the tab widget; indexOf() returns -1
        // for a widget that is not a page. The walk goes on to the top, so nested tab widgets
        // would be switched too.
        for (QWidget* w = alt; w; w = w->parentWidget())
            if (auto* tabs = qobject_cast<QTabWidget*>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr))
                if (tabs->indexOf(w) >= 0) tabs->setCurrentWidget(w);
        QScrollArea* area = nullptr;
        // Stops at the nearest scroll area above the box, the one whose bar should take the wheel.
        for (QWidget* w = alt->parentWidget(); w && !area; w = w->parentWidget()) area = qobject_cast<QScrollArea*>(w);
        QVERIFY(area);
        QScrollBar* bar = area->verticalScrollBar();
        // The range is set when the layout runs in the event loop after the page switch, so it has
        // to be waited for.
        QTRY_VERIFY(bar->maximum() > 0);
        area->ensureWidgetVisible(alt);
        // Focus goes to another field first: the rule under test concerns a box without focus, and
        // showing the dock may have put the focus anywhere.
        d.tab_ucus->txt_callsign->setFocus();
        QVERIFY(!alt->hasFocus());
        const int before = alt->value();
        const int bar_before = bar->value();
        // Turns in a direction that has room. With the bar at its maximum, a step further down
        // would change nothing and the last check would fail for the wrong reason, so the wheel is
        // turned the other way there.
        real_wheel::turn(alt, bar_before == bar->maximum() ? 1 : -1);
        QCOMPARE(alt->value(), before);
        // The wheel must not hand the box the focus either, or the next notch would change its
        // value.
        QVERIFY(!alt->hasFocus());
        QVERIFY(bar->value() != bar_before);
    }

    void config_controls_emit_one_key_each() {
        AsterixDockWidget d;
        DockSpies spies(&d);
        auto& s = *d.tab_sim;
        // Enter in the interval box sends it even when the value did not change.
        QTest::keyClick(s.spin_aralik, Qt::Key_Return);
        // setChecked() emits toggled when the value changes, whether or not the box is enabled, so
        // no connection state or feature list is needed before these lines.
        s.chk_trafik->setChecked(true);
        s.chk_acil->setChecked(true);
        s.chk_acil->setChecked(false);
        // One signal for Enter and one for each of the three box changes. Every signal holds a
        // single key, so a change of one setting cannot carry an outdated value of another along.
        QCOMPARE(spies.config->count(), 4);
        // Comparing the compact text pins the number's form as well as the key: the interval
        // travels as 2.0, a floating-point value, and not as the integer 2.
        QCOMPARE(json_text::compact(arg_json(spies.config->at(0), 0)), std::string("{\"update_interval\":2.0}"));
        QCOMPARE(json_text::compact(arg_json(spies.config->at(1), 0)), std::string("{\"traffic_enabled\":true}"));
        QCOMPARE(json_text::compact(arg_json(spies.config->at(2), 0)), std::string("{\"emergency_enabled\":true}"));
        QCOMPARE(json_text::compact(arg_json(spies.config->at(3), 0)), std::string("{\"emergency_enabled\":false}"));
        s.btn_yenile->click();
        QCOMPARE(spies.refresh->count(), 1);
    }

    void regenerate_and_reset_ask_first() {
        AsterixDockWidget d;
        DockSpies spies(&d);
        {
            // The script has to exist before the click, because the click opens a modal box that
            // waits for its answer. The block ends its life, so the next click gets a script of
            // its own.
            modal_script::BoxAnswers boxes({"No"});
            d.tab_sim->btn_yeniden->click();
            QCOMPARE(boxes.seen().size(), 1);
            // A seen box is recorded as its title, a bar, and its text. The start and the end are
            // checked apart, which leaves the middle of this longer message free to change.
            QVERIFY(boxes.seen()[0].startsWith("Regenerate Schedule|The schedule will be regenerated with the new seed."
                                               "\n\nAll synthetic target IDs"));
            QVERIFY(boxes.seen()[0].endsWith("\n\nDo you want to continue?"));
        }
        QCOMPARE(spies.rebuild->count(), 0);
        // The seed is changed after the refused attempt, and 77 is what arrives: the value is read
        // when the user agrees, not kept from an earlier click.
        d.tab_sim->spin_tohum->setValue(77);
        {
            modal_script::BoxAnswers boxes({"Yes"});
            d.tab_sim->btn_yeniden->click();
        }
        QCOMPARE(spies.rebuild->count(), 1);
        QCOMPARE(spies.rebuild->at(0).at(0).toInt(), 77);
        {
            modal_script::BoxAnswers boxes({"No"});
            d.tab_sim->btn_sifirla->click();
            QCOMPARE(boxes.seen(), QStringList{"Reset|Virtual clock will return to real time and schedule will be "
                                               "regenerated.\nManually defined flights will NOT be modified.\n\n"
                                               "Do you want to continue?"});
        }
        QCOMPARE(spies.reset->count(), 0);
        {
            modal_script::BoxAnswers boxes({"Yes"});
            d.tab_sim->btn_sifirla->click();
        }
        // One Yes sends two requests, first "clock" and then "traffic". A receiver that handles
        // just one of them would do half of what the box announced.
        QCOMPARE(spies.reset->count(), 2);
        QCOMPARE(spies.reset->at(0).at(0).toString(), QString("clock"));
        QCOMPARE(spies.reset->at(1).at(0).toString(), QString("traffic"));
    }

    void blocker_silences_inside_and_always_unblocks() {
        QCheckBox a, b;
        QSignalSpy sa(&a, &QCheckBox::toggled), sb(&b, &QCheckBox::toggled);
        {
            // Signals are blocked for the lifetime of the object, so the boxes change their state
            // inside the block without the spies noticing.
            sp::_sessiz s({&a, &b});
            a.setChecked(true);
            b.setChecked(true);
        }
        QCOMPARE(sa.count() + sb.count(), 0);
        // The box was left checked by the silent change, so this is a real change and is reported;
        // a box that had kept its old state would emit nothing here.
        a.setChecked(false);
        QCOMPARE(sa.count(), 1);
        // An exception still unblocks; nested scopes unblock at the inner end.
        try {
            // Unwinding destroys the blocker on the way to the handler. Without that, one bad
            // configuration value that throws would leave the controls mute for good.
            sp::_sessiz s({&a});
            throw std::runtime_error("x");
        } catch (const std::runtime_error&) {
        }
        QVERIFY(!a.signalsBlocked());
        {
            // The inner scope does not restore what it found, it unblocks. Code that follows an
            // inner scope on the same widget therefore runs with signals on, although the outer
            // one is still alive.
            sp::_sessiz outer({&a});
            { sp::_sessiz inner({&a}); }
            QVERIFY(!a.signalsBlocked());
        }
        // The same rule for a widget that was blocked beforehand: it comes out unblocked. Do not
        // use the blocker on a widget that a caller wants to keep silent.
        b.blockSignals(true);
        { sp::_sessiz s({&b}); }
        QVERIFY(!b.signalsBlocked());
    }

    void apply_status_shows_the_state() {
        struct Case {
            const char* name;
            Json status;
            // Expected texts of the state, target count and clock labels, in that order.
            QString durum, hedefler, saat;
        };
        // The clock text is the part of virtual_now after the date, then the speed without
        // needless decimals: 10 gives "(10x)", 1.5 gives "(1.5x)", and a missing speed counts as
        // 1. The total is target_count as sent and not a sum: 12 targets with 9 synthetic still
        // shows manual 0.
        const Case cases[] = {
            {"null", nullptr, "Stopped", QString::fromUtf8("0 total  (synthetic 0 · manual 0)"), "Real time"},
            {"virtual 10x",
             Json{{"running", true}, {"clock", {{"mode", "virtual"}, {"virtual_now", "2024-01-01T08:15:30"}, {"speed", 10}}}},
             "Running", QString::fromUtf8("0 total  (synthetic 0 · manual 0)"), "08:15:30  (10x)"},
            {"virtual bare", Json{{"clock", {{"mode", "virtual"}}}}, "Stopped",
             QString::fromUtf8("0 total  (synthetic 0 · manual 0)"), "  (1x)"},
            {"speed 1.5", Json{{"clock", {{"mode", "virtual"}, {"virtual_now", "2024-01-01T23:00:00"}, {"speed", 1.5}}}},
             "Stopped", QString::fromUtf8("0 total  (synthetic 0 · manual 0)"), "23:00:00  (1.5x)"},
            {"counts", Json{{"target_count", 12}, {"counts", {{"synthetic", 9}}}}, "Stopped",
             QString::fromUtf8("12 total  (synthetic 9 · manual 0)"), "Real time"},
        };
        for (const Case& c : cases) {
            AsterixDockWidget d;
            // A marker. None of these statuses has a traffic_state, so the schedule summary has to
            // be left as it was.
            d.tab_sim->lbl_tarife->setText("keep");
            d.apply_status(c.status);
            QVERIFY2(d.tab_sim->lbl_durum->text() == c.durum, c.name);
            QVERIFY2(d.tab_sim->lbl_hedefler->text() == c.hedefler, c.name);
            QVERIFY2(d.tab_sim->lbl_sanal_saat->text() == c.saat, qPrintable(d.tab_sim->lbl_sanal_saat->text()));
            QVERIFY2(d.tab_sim->lbl_tarife->text() == "keep", c.name);
            // The flag, the button's text and its object name are derived from one state and must
            // change together; checking all three catches an update that forgets one.
            const bool run = c.durum == "Running";
            QCOMPARE(d.tab_sim->_calisiyor, run);
            QCOMPARE(d.tab_sim->btn_baslat->text(), QString(run ? "Stop" : "Start"));
            QCOMPARE(d.tab_sim->btn_baslat->objectName(), QString(run ? "btnAccentRed" : "btnAccentGreen"));
            // No case announces the emergency feature, so the box stays disabled even while the
            // simulation runs.
            QVERIFY(!d.tab_sim->chk_acil->isEnabled());
        }
        // One dock for the whole sequence, since the last step depends on the text the step before
        // it left behind.
        AsterixDockWidget d;
        d.apply_status(Json{{"traffic_state", "error"}});
        QCOMPARE(d.tab_sim->lbl_tarife->text(), QString("Error: ?"));
        d.apply_status(Json{{"traffic_state", "error"}, {"error", "no airports"}});
        QCOMPARE(d.tab_sim->lbl_tarife->text(), QString("Error: no airports"));
        d.apply_status(Json{{"traffic_state", "building"}});
        QCOMPARE(d.tab_sim->lbl_tarife->text(), QString("Generating schedule..."));
        // "ready" is not written here: the status carries none of the figures for that summary.
        // apply_config() writes it from the traffic section, so the older text stays until a
        // configuration comes.
        d.apply_status(Json{{"traffic_state", "ready"}});
        QCOMPARE(d.tab_sim->lbl_tarife->text(), QString("Generating schedule..."));
    }

    void a_status_value_of_the_wrong_kind_takes_its_default() {
        // Created before the dock so that warnings are caught from the start.
        log_capture::LogCapture log;
        AsterixDockWidget d;
        // With a writable connection, the missing feature is the only thing left that can disable
        // the emergency box below.
        d.set_connection_state("server");
        // One sound value, "running", among several of the wrong kind. Bad ones are replaced one
        // at a time and must not cost the status its good ones.
        d.apply_status(Json{{"features", "emergency"},
                            {"running", true},
                            {"target_count", Json::array({1})},
                            {"counts", {{"synthetic", 4}, {"manual", Json::object()}}},
                            {"clock", {{"mode", "virtual"}, {"virtual_now", 5}, {"speed", "fast"}}},
                            {"traffic_state", 7}});
        QCOMPARE(d.tab_sim->lbl_durum->text(), QString("Running"));
        // Inside "counts" the values are judged singly too: synthetic keeps its 4, manual falls
        // back to 0. The total is 0 because target_count was an array; it is not made up from the
        // other two.
        QCOMPARE(d.tab_sim->lbl_hedefler->text(), QString::fromUtf8("0 total  (synthetic 4 · manual 0)"));
        QCOMPARE(d.tab_sim->lbl_sanal_saat->text(), QString("  (1x)"));
        QVERIFY(!d.tab_sim->chk_acil->isEnabled());  // "features" was no list
        // Six values are wrong: features, target_count, manual, virtual_now, speed and
        // traffic_state. The test asks for at least six messages, so reading a value twice and
        // warning twice is allowed.
        QVERIFY(log.count("değeri geçersiz") >= 6);
        QVERIFY(log.has("'target_count'"));
        // A status that is no map at all counts as empty.
        d.apply_status(Json::array({1, 2}));
        QCOMPARE(d.tab_sim->lbl_durum->text(), QString("Stopped"));
    }

    void apply_config_loads_the_controls_silently() {
        AsterixDockWidget d;
        DockSpies spies(&d);
        d.apply_config(Json{{"update_interval", 4.5},
                            {"emergency_enabled", true},
                            {"traffic", {{"enabled", true}, {"seed", 42}, {"density", 8}, {"source_count", 100}}},
                            {"clock", {{"mode", "virtual"}, {"start", "08:15:00"}, {"speed", 60}}}});
        // If loading emitted, a configuration received from the server would be sent straight back
        // to it as a user's change. The count covers the clock signal as well as configChanged.
        QCOMPARE(spies.total(), 0);
        auto& s = *d.tab_sim;
        QCOMPARE(s.spin_aralik->value(), 4.5);
        QVERIFY(s.chk_trafik->isChecked());
        QVERIFY(s.chk_acil->isChecked());
        QCOMPARE(s.spin_tohum->value(), 42);
        QVERIFY(!s.chk_gercek->isChecked());
        QVERIFY(s.time_baslangic->isEnabled());
        // The start time came with seconds, "08:15:00"; hours and minutes are what the control
        // takes from it.
        QCOMPARE(s.time_baslangic->time(), QTime(8, 15));
        QCOMPARE(s.cmb_hiz->currentIndex(), 2);
        // Level 5 stands for the real density, so level 8 is 8 / 5 = 1.6 times, and 100 source
        // flights become about 160 targets.
        QCOMPARE(d.tab_trafik->sld_yogunluk->value(), 8);
        QCOMPARE(d.tab_trafik->lbl_yogunluk->text(),
                 QString::fromUtf8("8 — 1.6x FR24 real density (≈160 targets)\nWarning: high density may slow down "
                                   "map rendering."));
        // The controls emit again once the configuration is shown.
        s.chk_trafik->setChecked(false);
        // Proves that the silence ended with the call: a control left blocked would look right and
        // never report a change again.
        QCOMPARE(spies.config->count(), 1);

        // Start times that cannot be read, and a speed not offered, leave the controls alone.
        for (const char* start : {"8", "ab:15", "08:cd", ""}) {
            // The clock is virtual in these configurations, so the start time is read and refused,
            // not skipped. Speed 5 matches none of the three entries, and the selection stays on
            // 60 instead of jumping to a near one.
            d.apply_config(Json{{"clock", {{"mode", "virtual"}, {"start", start}, {"speed", 5}}}});
            QCOMPARE(s.time_baslangic->time(), QTime(8, 15));
            QCOMPARE(s.cmb_hiz->currentIndex(), 2);
        }
        // Mode absent: real time, start time disabled, defaults for the rest.
        d.apply_config(nullptr);
        QVERIFY(s.chk_gercek->isChecked());
        QVERIFY(!s.time_baslangic->isEnabled());
        QCOMPARE(s.spin_aralik->value(), 2.0);
        QCOMPARE(s.spin_tohum->value(), 20240101);
        QCOMPARE(s.cmb_hiz->currentIndex(), 0);
        QCOMPARE(d.tab_trafik->sld_yogunluk->value(), 5);
        // Without a source count there is nothing to estimate from, so the part with the number of
        // targets is dropped.
        QCOMPARE(d.tab_trafik->lbl_yogunluk->text(), QString::fromUtf8("5 — 1.0x FR24 real density"));
        QCOMPARE(s.lbl_kaynak->text(), QString("Source: none"));
        QCOMPARE(s.lbl_tarife->text(), QString("Synthetic traffic disabled"));
        // The one signal is the unchecked traffic box from before; the five configurations applied
        // since then sent nothing.
        QCOMPARE(spies.total(), 1);
    }

    void apply_config_source_and_summary_texts() {
        struct Case {
            Json traffic;
            QString kaynak, tarife;
        };
        // Source and summary are independent of each other. A traffic section without a state gets
        // the disabled text whatever its source says, and one with state "ready" but no figures
        // shows zeros. A source name the dock has no wording for, such as "opensky", appears as it
        // came.
        const Case cases[] = {
            {Json{{"source", "fr24_snapshot"}, {"source_count", 350}, {"source_updated", "2024-05-01 10:00"}},
             QString::fromUtf8("FR24 snapshot — 350 flights\n(2024-05-01 10:00)"), "Synthetic traffic disabled"},
            {Json{{"source", "fr24_snapshot"}, {"source_updated", ""}}, QString::fromUtf8("FR24 snapshot — 0 flights"),
             "Synthetic traffic disabled"},
            {Json{{"source", "fallback"}, {"state", "building"}},
             QString::fromUtf8("No FR24 data — using embedded fallback pool"), "Generating schedule..."},
            {Json{{"source", "opensky"}, {"state", "ready"}, {"daily_ops", 410}, {"mean_concurrency", 12.5},
                  {"airports_resolved", 38}},
             "Source: opensky",
             QString::fromUtf8("410 daily departures · average 12.5 concurrent targets\n38 airports resolved")},
            {Json{{"state", "ready"}}, "Source: none",
             QString::fromUtf8("0 daily departures · average 0 concurrent targets\n0 airports resolved")},
        };
        for (const Case& c : cases) {
            AsterixDockWidget d;
            d.apply_config(Json{{"traffic", c.traffic}});
            QCOMPARE(d.tab_sim->lbl_kaynak->text(), c.kaynak);
            QCOMPARE(d.tab_sim->lbl_tarife->text(), c.tarife);
        }
        // Another state leaves the summary as it was.
        AsterixDockWidget d;
        // The marker is needed because a new configuration normally rewrites the summary; "paused"
        // is a state without a text of its own, unlike an absent state.
        d.tab_sim->lbl_tarife->setText("keep");
        d.apply_config(Json{{"traffic", {{"state", "paused"}}}});
        QCOMPARE(d.tab_sim->lbl_tarife->text(), QString("keep"));
    }

    void counts_given_as_text_show_only_when_they_read_as_numbers() {
        struct Case {
            const char* name;
            Json status, traffic;
            QString hedefler, kaynak, tarife;
            // Whether the case must leave warnings; numeric text is accepted without one.
            bool warned;
        };
        // Text is read as a number after trimming, so " 12 " counts as 12. "inf" and "nan" are
        // refused although many parsers take them, since neither is a count that could be shown. A
        // refused value becomes 0, which also keeps markup such as "<b>x</b>" out of the summary.
        const Case cases[] = {
            {"numeric texts", Json{{"target_count", " 12 "}, {"counts", {{"synthetic", "9"}, {"manual", "3"}}}},
             Json{{"source", "fr24_snapshot"}, {"source_count", "350"}, {"state", "ready"}, {"daily_ops", "410"},
                  {"mean_concurrency", "12.5"}, {"airports_resolved", 2}},
             QString::fromUtf8("12 total  (synthetic 9 · manual 3)"), QString::fromUtf8("FR24 snapshot — 350 flights"),
             QString::fromUtf8("410 daily departures · average 12.5 concurrent targets\n2 airports resolved"), false},
            {"words and non-finite", Json{{"target_count", "abc"}, {"counts", {{"synthetic", "inf"}, {"manual", "nan"}}}},
             Json{{"source", "fr24_snapshot"}, {"source_count", "abc"}, {"state", "ready"}, {"daily_ops", "<b>x</b>"},
                  {"mean_concurrency", ""}, {"airports_resolved", 2}},
             QString::fromUtf8("0 total  (synthetic 0 · manual 0)"), QString::fromUtf8("FR24 snapshot — 0 flights"),
             QString::fromUtf8("0 daily departures · average 0 concurrent targets\n2 airports resolved"), true},
        };
        for (const Case& c : cases) {
            // A new capture for each case, so that warnings of one case cannot satisfy or spoil
            // the check of the next.
            log_capture::LogCapture log;
            AsterixDockWidget d;
            d.apply_status(c.status);
            d.apply_config(Json{{"traffic", c.traffic}});
            QVERIFY2(d.tab_sim->lbl_hedefler->text() == c.hedefler, qPrintable(d.tab_sim->lbl_hedefler->text()));
            QVERIFY2(d.tab_sim->lbl_kaynak->text() == c.kaynak, qPrintable(d.tab_sim->lbl_kaynak->text()));
            QVERIFY2(d.tab_sim->lbl_tarife->text() == c.tarife, qPrintable(d.tab_sim->lbl_tarife->text()));
            if (c.warned) {
                // airports_resolved is missing from this list because it is a proper number in
                // both cases.
                for (const char* k : {"'target_count'", "'synthetic'", "'manual'", "'source_count'", "'daily_ops'",
                                      "'mean_concurrency'"})
                    QVERIFY2(log.has(k), k);
            } else {
                // The phrase is the one counted in
                // a_status_value_of_the_wrong_kind_takes_its_default, so its absence means that no
                // value was refused.
                QVERIFY2(!log.has("değeri geçersiz"), c.name);
            }
        }
    }

    void server_texts_are_plain_and_bad_values_take_defaults() {
        log_capture::LogCapture log;
        AsterixDockWidget d;
        // "12x" is refused as a whole and not read as 12, and a clock that is text instead of a
        // map counts as no clock.
        d.apply_config(Json{{"update_interval", "abc"},
                            {"traffic", {{"seed", "12x"}, {"density", 3}, {"source", "<b>bold</b>"},
                                         {"source_count", Json::array()}}},
                            {"clock", "virtual"}});
        QCOMPARE(d.tab_sim->spin_aralik->value(), 2.0);
        QCOMPARE(d.tab_sim->spin_tohum->value(), 20240101);
        QCOMPARE(d.tab_trafik->sld_yogunluk->value(), 3);  // the other keys still apply
        // The count is kept as a long long, and QCOMPARE wants both sides of one type, hence the
        // suffix.
        QCOMPARE(d.tab_trafik->_kaynak_sayisi, 0LL);
        QVERIFY(log.has("'update_interval'"));
        QVERIFY(log.has("'seed'"));
        QVERIFY(log.has("'source_count'"));
        // Refused values take a different path through the loading code; the controls must come
        // out of it unblocked all the same.
        QVERIFY(!d.tab_sim->signalsBlocked() && !d.tab_sim->spin_aralik->signalsBlocked() &&
                !d.tab_trafik->sld_yogunluk->signalsBlocked());
        // These labels show words that come from the server. The format has to be checked itself,
        // because text() returns the same string whether the label would draw the tags as
        // characters or obey them.
        for (QLabel* l : {d.tab_sim->lbl_kaynak, d.tab_sim->lbl_tarife, d.tab_sim->lbl_baglanti})
            QCOMPARE(l->textFormat(), Qt::PlainText);
        QCOMPARE(d.tab_sim->lbl_kaynak->text(), QString("Source: <b>bold</b>"));
        d.set_connection_state("server", "<i>x</i>");
        QCOMPARE(d.tab_sim->lbl_baglanti->text(), QString::fromUtf8("Connected to server — <i>x</i>"));
    }

    void connection_states_enable_their_controls() {
        // `sim`: the state's writable flag, which every write control of the
        // Simulation tab follows; `start`: the legacy rule, under which Start/Stop
        // and the update interval are enabled whatever that flag says.
        struct Case {
            // The name given to set_connection_state(); it doubles as the message when a check
            // fails.
            const char* durum;
            QString metin;
            // Expected enabled states: `ucus` for the write controls of the Flights tab,
            // `trafik_sayfa` for whether the Traffic tab can be opened, and `trafik` for its
            // density slider.
            bool sim, start, ucus, trafik_sayfa, trafik;
        };
        // Rights differ by part of the dock. Without a server, flights can still be edited;
        // without privileges, the Traffic page can be read but its slider not moved. Names are
        // compared with case, so "Server" is an unknown state and disables everything listed,
        // which is also what a new, unhandled state name would get.
        const Case cases[] = {
            {"server", "Connected to server", true, true, true, true, true},
            {"legacy_server", QString::fromUtf8("Legacy server version — start/stop only"), false, true, false, false,
             false},
            {"nopriv", "View only (admin privileges required)", false, false, false, true, false},
            {"offline", "No server connection", false, false, true, false, false},
            {"udp", QString::fromUtf8("UDP backup mode — server control disabled"), false, false, false, false, false},
            {"Server", "Unknown state", false, false, false, false, false},
        };
        for (const Case& c : cases) {
            AsterixDockWidget d;
            // From a state where everything is enabled, so that a control the new state leaves alone shows.
            d.set_connection_state("server");
            d.set_connection_state(c.durum);
            QCOMPARE(d.connection_state(), QString(c.durum));
            QCOMPARE(d.tab_sim->lbl_baglanti->text(), c.metin);
            for (QWidget* w : d.tab_sim->yazma_kontrolleri()) {
                // Left out because it needs an announced feature on top of a writable connection;
                // it has its own check after the loop.
                if (w == d.tab_sim->chk_acil) continue;
                const bool legacy_pair = w == d.tab_sim->btn_baslat || w == d.tab_sim->spin_aralik;
                // For "legacy_server", `sim` is false and `start` true, so exactly the start
                // button and the interval box are expected to be enabled. For "server" both are
                // true and the second half decides for the rest.
                QVERIFY2(w->isEnabled() == ((legacy_pair && c.start) || c.sim), c.durum);
            }
            QVERIFY2(!d.tab_sim->chk_acil->isEnabled(), c.durum);  // no status has announced the feature
            QVERIFY(d.tab_sim->btn_yenile->isEnabled());
            for (QWidget* w : d.tab_ucus->yazma_kontrolleri()) QVERIFY2(w->isEnabled() == c.ucus, c.durum);
            QVERIFY(d.tab_ucus->btn_disa->isEnabled());
            QVERIFY2(d.tabs->isTabEnabled(2) == c.trafik_sayfa, c.durum);
            QVERIFY2(d.tab_trafik->sld_yogunluk->isEnabled() == c.trafik, c.durum);
            // A click on Start/Stop asks for a start only where the rule enables it.
            QSignalSpy toggled(&d, &AsterixDockWidget::simToggled);
            d.show();
            // A real mouse event, which a disabled button ignores. This checks the effect for the
            // user and not just the enabled flag; the dock is shown first so that the button has a
            // place to be clicked.
            QTest::mouseClick(d.tab_sim->btn_baslat, Qt::LeftButton);
            QVERIFY2(toggled.count() == ((c.start || c.sim) ? 1 : 0), c.durum);
            d.hide();
        }
        AsterixDockWidget d;
        // The second argument is a detail that is appended to the state's own text after a dash.
        d.set_connection_state("legacy_server", "v1.2");
        QCOMPARE(d.tab_sim->lbl_baglanti->text(), QString::fromUtf8("Legacy server version — start/stop only — v1.2"));
    }

    void emergency_box_follows_state_and_features() {
        AsterixDockWidget d;
        d.set_connection_state("server");
        // The connection alone is not enough: until a status lists "emergency", the box stays
        // disabled and its tool tip tells the user why.
        QVERIFY(!d.tab_sim->chk_acil->isEnabled());
        QCOMPARE(d.tab_sim->chk_acil->toolTip(),
                 QString("Connected ASTERIX server does not support this feature.\n"
                         "Update and restart VOV server, then click \"Refresh Status\"."));
        // Other entries in the list do no harm; the one name is searched for among them.
        d.apply_status(Json{{"features", Json::array({"emergency", "other"})}});
        QVERIFY(d.tab_sim->chk_acil->isEnabled());
        QCOMPARE(d.tab_sim->chk_acil->toolTip(), QString(ACIL));
        d.set_connection_state("nopriv");
        // Two conditions, two effects: the box is enabled when the state is writable and the
        // feature is known, while the tool tip depends on the feature alone. Losing the privileges
        // therefore disables the box but keeps the normal text.
        QVERIFY(!d.tab_sim->chk_acil->isEnabled());
        QCOMPARE(d.tab_sim->chk_acil->toolTip(), QString(ACIL));
        // An empty property gives an empty tool tip.
        d.tab_sim->chk_acil->setProperty("asilIpucu", QString());
        // Called directly because setting a property does not refresh the tool tip by itself.
        d._acil_kutusunu_ayarla();
        QCOMPARE(d.tab_sim->chk_acil->toolTip(), QString());
    }

    void waypoint_relay_follows_visibility() {
        QMainWindow mw;
        // The window becomes the parent and deletes the dock, so there is no delete here.
        auto* d = new AsterixDockWidget(&mw);
        mw.addDockWidget(Qt::RightDockWidgetArea, d);
        // Hidden before the window is shown, so the dock has not been visible when the spies are
        // attached.
        d->hide();
        mw.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mw));
        DockSpies spies(d);
        // The table changes, but while the dock is hidden its waypoints are not passed on.
        d->tab_ucus->waypointleri_yaz(Json::array({Json{{"lat", 39.5}, {"lon", 32.25}}}));
        QCOMPARE(spies.wps->count(), 0);
        d->show();
        // Becoming visible sends the current list, which makes up for the change held back before.
        // The visibility change may arrive through the event loop, so the count is waited for.
        QTRY_COMPARE(spies.wps->count(), 1);
        QCOMPARE(arg_json(spies.wps->at(0), 0).size(), std::size_t(1));
        d->tab_ucus->btn_wp_temizle->click();
        QCOMPARE(spies.wps->count(), 2);
        QCOMPARE(arg_json(spies.wps->at(1), 0), Json::array());
        // Emission three comes from this write, since the dock is visible now. Emission four comes
        // from hiding and carries an empty array, so a receiver that draws the points is told to
        // take them away.
        d->tab_ucus->waypointleri_yaz(Json::array({Json{{"lat", 1}, {"lon", 2}}}));
        d->hide();
        QTRY_COMPARE(spies.wps->count(), 4);
        QCOMPARE(arg_json(spies.wps->at(3), 0), Json::array());
    }

    // The user's road through the dock: cells typed in their editor, a point
    // picked on the globe, Save. A row that holds no point stays as typed, is
    // said under the table and on Save, and no flight leaves with it.
    void a_typed_waypoint_is_never_dropped_unseen() {
        QMainWindow mw;
        auto* d = new AsterixDockWidget(&mw);
        mw.addDockWidget(Qt::RightDockWidgetArea, d);
        mw.resize(1200, 900);
        mw.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mw));
        // The Flights page has to be in front: the cell editors need a visible table, and
        // isVisible() on the problem label would be false on a covered page.
        d->tabs->setCurrentIndex(1);
        UcuslarSekmesi& f = *d->tab_ucus;
        DockSpies spies(d);
        f.txt_callsign->setText("thy1");
        f.waypointleri_yaz(Json::array({Json{{"lat", 39}, {"lon", 32}, {"name", "a"}},
                                        Json{{"lat", 40}, {"lon", 33}, {"name", "b"}}}));
        // Types into a cell as a user would, through the editor the table opens. A failed QVERIFY
        // in here returns from the lambda only; the test is marked as failed but the lines after
        // the call still run.
        auto type = [&](int row, int col, const QString& text) {
            QTableWidgetItem* it = f.tbl_wp->item(row, col);
            f.tbl_wp->setCurrentItem(it);
            f.tbl_wp->editItem(it);
            // The table's delegate creates the editor as a child of the viewport, which is why it
            // is looked up there and not in the item.
            auto* ed = f.tbl_wp->viewport()->findChild<QLineEdit*>();
            QVERIFY(ed);
            ed->setFocus();
            // Selects the old content so that the keys replace it instead of being added to it.
            ed->selectAll();
            QTest::keyClicks(ed, text);
            QTest::keyClick(ed, Qt::Key_Return);  // the delegate commits on the next turn
            QTRY_COMPARE(it->text(), text);
        };
        // `seen` is the list of boxes expected. An empty list means that the flight must go out,
        // exactly one more than before; otherwise the box must appear and nothing may be saved.
        // The scripted OK simply stays unused when no box opens.
        auto save = [&](const QStringList& seen) {
            const int before = int(spies.saved->count());
            modal_script::BoxAnswers b({"OK"});
            f.btn_kaydet->click();
            QCOMPARE(b.seen(), seen);
            QCOMPARE(int(spies.saved->count()), before + (seen.isEmpty() ? 1 : 0));
        };
        // %1 takes the problem lines, the same wording as under the table, so the label and the
        // box cannot drift apart unnoticed.
        const QString bad_box = "Invalid Value|These waypoint cells hold no value a flight can take:\n%1\n\n"
                                "Correct or delete the row and press Save again.";

        type(0, 1, "43,5");  // a decimal comma reads as the boxes read it
        QCOMPARE(arg_json(spies.wps->last(), 0)[0]["lat"], Json(43.5));
        QVERIFY(f.lbl_wp_sorun->isHidden());

        type(1, 1, "kuzey");
        // Rows are counted from 1 in the messages: table row 1 is "Row 2". Column 1 is the
        // latitude here, 2 the longitude, 3 the altitude and 4 the speed.
        const QString letters = "Row 2, Latitude: kuzey is not a number; enter one from -90 to 90.";
        QCOMPARE(f.lbl_wp_sorun->text(), letters);
        QVERIFY(f.lbl_wp_sorun->isVisible());
        QCOMPARE(f.tbl_wp->item(1, 1)->toolTip(), letters);
        // A point picked on the globe is added below; the typed row stays.
        f.btn_wp_ekle->click();
        QCOMPARE(spies.pick->count(), 1);
        // Plays the part of the globe answering the request that the button has just sent.
        d->set_picked_point("wp", 41.0, 29.0);
        QCOMPARE(f.tbl_wp->rowCount(), 3);
        QCOMPARE(f._wp_metin(1, 1), QString("kuzey"));
        QCOMPARE(f._wp_metin(2, 1), QString("41.00000"));
        // The table has three rows but two points are sent on: the row with "kuzey" is left out of
        // the relay and stays in the table.
        QCOMPARE(arg_json(spies.wps->last(), 0).size(), std::size_t(2));
        save({bad_box.arg(letters)});

        // This is a number, so it gets the other message: outside the range instead of not a
        // number.
        type(1, 1, "91");
        const QString past = "Row 2, Latitude: 91 is outside -90 to 90.";
        QCOMPARE(f.lbl_wp_sorun->text(), past);
        type(2, 2, "500");
        // Problems are listed together and in row order, so the user can correct them in one go.
        save({bad_box.arg(past + "\nRow 3, Longitude: 500 is outside -180 to 180.")});
        // The refused text is still in the cell after the box is closed; it was neither cleared
        // nor pulled to 90.
        QCOMPARE(f._wp_metin(1, 1), QString("91"));

        type(1, 1, "40,25");
        type(2, 2, "29");
        QVERIFY(f.lbl_wp_sorun->isHidden());
        // Altitude and speed are held to the ranges the peer takes, named by row.
        type(0, 3, "1e308");
        type(1, 4, "-5");
        // 1e308 is still a finite double, so it reads as a number and is stopped by the range
        // check, not by the parser.
        const QString high = "Row 1, Altitude (m): 1e308 is outside -500 to 20000.",
                      slow = "Row 2, Speed (km/h): -5 is outside 1 to 2500.";
        QCOMPARE(f.lbl_wp_sorun->text(), high + "\n" + slow);
        QCOMPARE(f.tbl_wp->item(1, 4)->toolTip(), slow);
        save({bad_box.arg(high + "\n" + slow)});
        type(0, 3, "12000");
        type(1, 4, "850");
        QVERIFY(f.lbl_wp_sorun->isHidden());
        // With the last problem gone, no box is expected and the flight goes out.
        save({});
        const Json sent = arg_json(spies.saved->last(), 0)["waypoints"];
        // No row was lost on the way: two written at the start and one picked. The decimal commas
        // arrive as proper numbers, "40,25" as 40.25, and the third longitude is the retyped 29
        // and not the refused 500.
        QCOMPARE(sent.size(), std::size_t(3));
        QCOMPARE(sent[0]["lat"], Json(43.5));
        QCOMPARE(sent[1]["lat"], Json(40.25));
        QCOMPARE(sent[2]["lon"], Json(29.0));
        QCOMPARE(sent[0]["alt_m"], Json(12000.0));
        QCOMPARE(sent[1]["speed_kmh"], Json(850.0));
    }

    void picks_and_routes_reach_the_flights_tab() {
        AsterixDockWidget d;
        DockSpies spies(&d);
        // A point is taken even though none was asked for; the table does not depend on an earlier
        // pick request.
        d.set_picked_point("wp", 39.0, 32.0);
        QCOMPARE(d.tab_ucus->tbl_wp->rowCount(), 1);
        // Moves away from the Flights tab first, so that the switch back to it below can be seen.
        d.tabs->setCurrentIndex(2);
        d.set_route_points(Json::array({Json{{"lat", 40}, {"lon", 30}}, Json{{"lat", 41}, {"lon", 31}}}));
        QCOMPARE(d.tabs->currentIndex(), 1);
        // A drawn route replaces the list. Had it been appended to the picked point, there would
        // be three rows.
        QCOMPARE(d.tab_ucus->tbl_wp->rowCount(), 2);
        // The tabs' signals come out of the dock with their values.
        d.tab_ucus->btn_wp_ekle->click();
        d.tab_ucus->btn_wp_ciz->click();
        QCOMPARE(spies.pick->count(), 1);
        QCOMPARE(spies.pick->at(0).at(0).toString(), QString("wp"));
        QCOMPARE(spies.draw->count(), 1);
        // Emitted by hand on the tab, so this checks the relay through the dock alone, without the
        // dialogs or table actions that would normally cause it.
        emit d.tab_ucus->flightsImportRequested(Json::array({1}), true);
        QCOMPARE(spies.import->count(), 1);
        QCOMPARE(arg_json(spies.import->at(0), 0), Json::array({1}));
        QCOMPARE(spies.import->at(0).at(1).toBool(), true);
        emit d.tab_ucus->flightDeleted("F1");
        QCOMPARE(spies.deleted->at(0).at(0).toString(), QString("F1"));
        emit d.tab_ucus->flightSaved(Json{{"callsign", "X"}});
        // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
        // would split the macro's argument at the comma.
        QCOMPARE(arg_json(spies.saved->at(0), 0), (Json{{"callsign", "X"}}));
    }

    void density_texts() {
        struct Case {
            // The slider level, the source count as a server might send it, and the expected text.
            int kademe;
            Json kaynak;
            QString metin;
        };
        const QString uyari = "\nWarning: high density may slow down map rendering.";
        // The factor is level / 5 and the estimate is count times factor: level 3 with 7 flights
        // gives 4.2, shown as 4. Level 1 with 2 gives 0.4, which comes to 0, so the estimate is
        // left out. The warning is there at 8 and 10 but not at 7. The count is cut to a whole
        // number first: 40.9 counts as 40.
        const Case cases[] = {
            {0, 500, QString::fromUtf8("0 — synthetic traffic disabled (manual and fixed targets only)")},
            {5, 0, QString::fromUtf8("5 — 1.0x FR24 real density")},
            {5, 120, QString::fromUtf8("5 — 1.0x FR24 real density (≈120 targets)")},
            {3, 7, QString::fromUtf8("3 — 0.6x FR24 real density (≈4 targets)")},
            {1, 2, QString::fromUtf8("1 — 0.2x FR24 real density")},
            {7, 10, QString::fromUtf8("7 — 1.4x FR24 real density (≈14 targets)")},
            {8, 100, QString::fromUtf8("8 — 1.6x FR24 real density (≈160 targets)") + uyari},
            {10, 0, QString::fromUtf8("10 — 2.0x FR24 real density") + uyari},
            {5, "40", QString::fromUtf8("5 — 1.0x FR24 real density (≈40 targets)")},
            {5, 40.9, QString::fromUtf8("5 — 1.0x FR24 real density (≈40 targets)")},
            {5, "", QString::fromUtf8("5 — 1.0x FR24 real density")},
        };
        for (const Case& c : cases) {
            TrafikSekmesi t;
            // The slider starts at 5, so for the cases with level 5 the setValue() below changes
            // nothing and emits nothing; their text has to come from this call. The other levels
            // test the update through the slider.
            t.kaynak_sayisini_ayarla(c.kaynak);
            t.sld_yogunluk->setValue(c.kademe);
            QCOMPARE(t.lbl_yogunluk->text(), c.metin);
        }
        TrafikSekmesi t;
        QSignalSpy cfg(&t, &TrafikSekmesi::configChanged);
        t.kaynak_sayisini_ayarla(nullptr);
        QCOMPARE(t.lbl_yogunluk->text(), QString::fromUtf8("5 — 1.0x FR24 real density"));
        t.sld_yogunluk->setValue(6);  // a change without a release sends nothing
        QCOMPARE(cfg.count(), 0);
        // Stands in for letting go of the handle. Sending on release keeps a drag across several
        // levels from becoming a series of configuration requests.
        emit t.sld_yogunluk->sliderReleased();
        QCOMPARE(cfg.count(), 1);
        QCOMPARE(json_text::compact(arg_json(cfg.at(0), 0)), std::string("{\"density\":6}"));
    }

    void profile_and_schedule_rows() {
        log_capture::LogCapture log;
        TrafikSekmesi t;
        t.profili_yaz(Json::array({Json{{"hour", 7}, {"ops", 12}, {"concurrency", 5}}, Json::object(),
                                   Json{{"hour", "x"}, {"ops", Json::array()}, {"concurrency", 2.5}}}));
        // A missing key and a bad value differ here: the empty object gives zeros, with "00:00"
        // for the hour, while "x" and the array leave their cells empty and are logged. The
        // concurrency keeps its decimals.
        const QStringList want[] = {{"07:00", "12", "5"}, {"00:00", "0", "0"}, {"", "", "2.5"}};
        QCOMPARE(t.tbl_profil->rowCount(), 3);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) QCOMPARE(t.tbl_profil->item(r, c)->text(), want[r][c]);
        QVERIFY(log.has("'hour'") && log.has("'ops'"));
        QCOMPARE(t.tbl_profil->horizontalHeaderItem(1)->text(), QString("Departure"));

        // The duration follows the same rule: 95 becomes "95 min", a missing one "0 min", and a
        // word leaves the cell empty, without a lone unit.
        t.onizlemeyi_yaz(Json::array({Json{{"callsign", "THY1"}, {"origin", "LTAC"}, {"destination", "LTBA"},
                                           {"dep_time", "07:30"}, {"duration_min", 95}},
                                      Json{{"callsign", "X"}}, Json{{"duration_min", "long"}}}));
        QCOMPARE(t.tbl_onizleme->rowCount(), 3);
        QCOMPARE(t.tbl_onizleme->item(0, 4)->text(), QString("95 min"));
        QCOMPARE(t.tbl_onizleme->item(0, 1)->text(), QString("LTAC"));
        QCOMPARE(t.tbl_onizleme->item(1, 4)->text(), QString("0 min"));
        QCOMPARE(t.tbl_onizleme->item(2, 4)->text(), QString(""));
        QCOMPARE(t.tbl_onizleme->horizontalHeaderItem(0)->text(), QString::fromUtf8("Çağrı"));
        QCOMPARE(t.tbl_onizleme->horizontalHeaderItem(4)->text(), QString::fromUtf8("Süre"));
        // Null and an empty array both clear a table; the rows are replaced on each call and not
        // added to.
        t.onizlemeyi_yaz(nullptr);
        t.profili_yaz(Json::array());
        QCOMPARE(t.tbl_onizleme->rowCount() + t.tbl_profil->rowCount(), 0);
    }

    // A picture of each tab with a status, a configuration, flights and a schedule shown.
    void screenshots_of_the_tabs() {
        // Nothing is compared with a stored picture. The test fails if the dock cannot be filled,
        // shown or saved; judging the looks is left to whoever opens the files.
        AsterixDockWidget d;
        d.set_connection_state("server", "v2.1");
        d.apply_status(Json{{"features", Json::array({"emergency"})},
                            {"running", true},
                            {"target_count", 27},
                            {"counts", {{"synthetic", 24}, {"manual", 3}}},
                            {"clock", {{"mode", "virtual"}, {"virtual_now", "2024-01-01T08:15:30"}, {"speed", 10}}}});
        d.apply_config(Json{{"update_interval", 2.0},
                            {"traffic",
                             {{"enabled", true}, {"seed", 20240101}, {"density", 6}, {"source_count", 350},
                              {"source", "fr24_snapshot"}, {"source_updated", "2024-01-01 08:00"}, {"state", "ready"},
                              {"daily_ops", 410}, {"mean_concurrency", 12.5}, {"airports_resolved", 38}}},
                            {"clock", {{"mode", "virtual"}, {"start", "08:00"}, {"speed", 10}}}});
        // One flight along waypoints and one disabled orbit flight, so that both kinds of row
        // appear in the picture.
        Json ucuslar = Json::array();
        ucuslar.push_back(Json{{"id", "F1"}, {"callsign", "THY123"}, {"origin", "LTAC"}, {"destination", "LTBA"},
                               {"dep_time", "08:15"}, {"target_type", "civil"},
                               {"waypoints", Json::array({Json{{"lat", 40.128}, {"lon", 32.995}, {"alt_m", 1500}, {"name", "ESB"}},
                                                          Json{{"lat", 41.262}, {"lon", 28.742}, {"name", "IST"}}})}});
        ucuslar.push_back(Json{{"id", "F2"}, {"callsign", "ORB1"}, {"mode", "orbit"}, {"dep_lat", 39}, {"dep_lon", 33},
                               {"target_type", "awacs"}, {"enabled", false}});
        d.update_manual_flights(ucuslar);
        // Selecting the row loads the flight into the form, so the Flights picture shows filled
        // fields; the last line of the test relies on this.
        d.tab_ucus->tbl->selectRow(0);
        Json prof = Json::array(), tarife = Json::array();
        // Made-up but varied figures: departures run from 10 to 16 and concurrency from 4 to 8
        // over the day.
        for (int h = 0; h < 24; ++h) prof.push_back(Json{{"hour", h}, {"ops", 10 + h % 7}, {"concurrency", 4 + h % 5}});
        // Twelve rows, SYN100 to SYN111, leaving at 08:10 to 08:21. Starting at 10 keeps the
        // minutes at two digits without padding.
        for (int i = 0; i < 12; ++i)
            tarife.push_back(Json{{"callsign", "SYN" + std::to_string(100 + i)}, {"origin", "LTAC"},
                                  {"destination", "LTFM"}, {"dep_time", "08:" + std::to_string(10 + i)},
                                  {"duration_min", 55 + i}});
        d.update_profile(prof);
        d.update_schedule(tarife);
        d.resize(420, 900);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QDir dir(test_support::test_log_dir());
        for (int i = 0; i < 3; ++i) {
            d.tabs->setCurrentIndex(i);
            // Gives the event loop a moment to lay out and paint the newly shown page before it is
            // grabbed.
            QTest::qWait(50);
            const QString png = dir.filePath(QString("sim_dock_tab%1.png").arg(i));
            // save() returns false when the file cannot be written, so a missing or read-only
            // directory fails the test instead of passing without a picture.
            QVERIFY(d.grab().save(png));
            qInfo("screenshot: %s", qPrintable(png));
        }
        // The form still holds the selected flight after the tabs have been switched back and
        // forth.
        QCOMPARE(d.tab_ucus->txt_callsign->text(), QString("THY123"));
    }
};

// Provides main() with the QApplication that widgets need. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSimDock)
#include "test_sim_dock.moc"
