// The alert history on the window, against a recording page: adding through
// the bridge, the cap setting, clearing, the bell in the status row, the
// "Alert History" window reached by the bell's click, and the fly-to script a
// double click sends.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/alert_log_control.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/window_test.h"
#include "views/alert_log_view.h"
#include "window/bridge.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

using log_capture::LogCapture;
using test_support::RecordingPage;
namespace av = alert_log_view;

namespace {

// Parses a JSON literal so a test can state a payload with its exact JSON type: 2.9 stays a
// fraction, "4" with its quotes stays text, and a list stays a list. The cap and refusal tests
// depend on that difference.
Json j(const char* text) { return json_text::loads(text); }

// The lines of this module's logger, as "LEVEL message".
struct ModuleLog {
    // The capture starts when a ModuleLog is constructed, so a test creates it before the calls
    // whose lines it wants to count.
    LogCapture cap;
    // The logger's name goes in front of a "|" so that lines() can tell this module's lines from
    // those of other loggers and then cut the name off.
    ModuleLog() { cap.h->setFormatter(logging::Formatter("%(name)s|%(levelname)s %(message)s")); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        // The "|" belongs to the prefix: without it a logger whose name merely begins with the
        // same words would match too.
        const std::string prefix = "managers.alert_log_control|";
        for (const std::string& l : cap.h->lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
        return out;
    }
};

// The bell's tooltip for an empty history. It is compared as a whole string, so a change of
// wording in the window has to be repeated here.
const QString YOK = "İkaz Geçmişi: bu oturumda ikaz yok";
// The tooltip for n records, for example var(50) after fifty adds. The number is what the list
// holds, not how many alerts were ever added: 1200 adds under the default cap give var(1000).
QString var(int n) { return QString("İkaz Geçmişi: bu oturumda %1 ikaz — listelemek için tıklayın").arg(n); }

}  // namespace

class TestAlertLog : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> w;
    // One page object serves all the tests. init() attaches it to each new window and then empties
    // it, so scripts sent during start-up do not count in a test.
    RecordingPage page;

    // Finds the button by object name, as outside code would; the_bell() checks that this is the
    // same button as the window's own member.
    QToolButton* bell() const { return w->findChild<QToolButton*>("btnIkazGecmisi"); }
    // Clicks the bell and returns whatever window the click left in the main window's pointer. The
    // result is null if none was opened, so tests check it before relying on it.
    IkazGecmisiPenceresi* click_bell() {
        bell()->click();
        return w->_ikaz_penceresi.data();
    }
    // rows(), cell() and tip() dereference the history window without a check, so click_bell() has
    // to come first in a test.
    int rows() const { return w->_ikaz_penceresi->tablo->rowCount(); }
    QString cell(int r, int c) const { return w->_ikaz_penceresi->tablo->item(r, c)->text(); }
    QString tip(int r, int c) const { return w->_ikaz_penceresi->tablo->item(r, c)->toolTip(); }
    // Adds n zone records with the ids T0 to T(n-1). The history puts the newest first, so after
    // add_many(50) the top row is T49.
    void add_many(int n) {
        for (int i = 0; i < n; ++i) w->ikaz_ekle("bolge", Json{{"id", "T" + std::to_string(i)}});
    }

private slots:
    // The settings are quietened before the window is built, because the constructor may already
    // use them. The page is cleared last, once it has been attached.
    void init() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        test_support::record_page(*w, page);
        page.clear();
    }
    // Resetting the overrides after each test keeps a cap set or unset by the_cap() from reaching
    // the next test.
    void cleanup() {
        test_support::close_quietly(w);
        config::reset_overrides();
    }

    // The page's two events reach the history through the window's bridge adapter.
    void page_events_reach_the_history() {
        // 3000 m is 3000 / 0.3048 = 9842.5 ft, stored rounded as 9843.
        w->bridge->onAcilKod(R"({"kod": "7700", "callsign": "THY1", "id": "A1", "lat": 39.9, "lon": 32.8, "alt_m": 3000})");
        w->bridge->onBolgeIhlali(R"({"bolge": "Ankara TMA", "id": "A2", "callsign": "PGT5"})");
        // Valid JSON, but a list instead of a map: it has to be dropped, which is why three events
        // leave two records.
        w->bridge->onBolgeIhlali(R"(["not", "a", "map"])");
        // Polls with the event loop running, so the check holds whether the bridge delivers at
        // once or on a later turn.
        QTRY_COMPARE(w->_ikaz_listesi().size(), std::size_t(2));
        const Json& l = w->_ikaz_listesi();
        QCOMPARE(l[0]["tur"], Json("bolge"));  // newest first
        QCOMPARE(l[0]["ayrinti"], Json("Ankara TMA"));
        QCOMPARE(l[1]["ayrinti"], Json("7700 — GENEL ACİL DURUM"));
        QCOMPARE(l[1]["irtifa_ft"], Json(9843));
        QCOMPARE(bell()->property("ikaz_var").toBool(), true);
    }

    // Rejected adds change nothing and say nothing; an add logs one line.
    void adding_and_its_log_line() {
        ModuleLog log;
        // The three refusals differ: an unknown type with a valid map, then a known type with
        // text, then a known type with a list. Each returns null.
        QVERIFY(w->ikaz_ekle("xyz", Json::object()).is_null());
        QVERIFY(w->ikaz_ekle("bolge", Json("text")).is_null());
        QVERIFY(w->ikaz_ekle("acil", j("[1, 2]")).is_null());
        QVERIFY(log.lines().empty());
        QVERIFY(w->_ikaz_listesi().empty());
        QCOMPARE(bell()->toolTip(), YOK);

        const Json r = w->ikaz_ekle("msaw", j(R"({"id": "A7", "agl_ft": 320, "arazi_ft": 4100})"));
        QCOMPARE(r["ayrinti"], Json("320 ft AGL (arazi 4100 ft)"));
        // The whole vector is compared, so this also proves that the add wrote one line and no
        // more.
        QCOMPARE(log.lines(), (std::vector<std::string>{
                                  "INFO İkaz geçmişine eklendi: Arazi yakınlığı (MSAW) — A7 320 ft AGL (arazi 4100 ft)"}));
        // The caller gets the same record that was stored at the front of the list.
        QCOMPARE(w->_ikaz_listesi()[0], r);
    }

    // A list that is not a list reads as empty and is replaced on first use.
    void a_history_that_is_not_a_list() {
        // First an object and then a string stand where the list should be. Reading must give an
        // empty array for the first; for the second, opening the window must work and show no
        // rows.
        w->ikaz_gecmisi = std::make_shared<Json>(Json::object());
        QVERIFY(w->_ikaz_listesi().is_array() && w->_ikaz_listesi().empty());
        w->ikaz_gecmisi = std::make_shared<Json>(Json("x"));
        auto* win = click_bell();
        QVERIFY(win);
        QCOMPARE(rows(), 0);
    }

    // Each row gives the setting, the number of adds, how many records remain and how many
    // warnings are logged. the_cap() runs once per row.
    void the_cap_data() {
        QTest::addColumn<QString>("setting");  // JSON, or "missing"
        QTest::addColumn<int>("adds");
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("warnings");
        // One add more than the default cap of 1000, so exactly one record, T0, has to fall out.
        QTest::newRow("default") << "missing" << 1001 << 1000 << 0;
        QTest::newRow("three") << "3" << 5 << 3 << 0;
        // The fraction is cut, not rounded: 2.9 allows two records, where rounding would allow
        // three.
        QTest::newRow("fraction cut") << "2.9" << 5 << 2 << 0;
        QTest::newRow("numeric text") << "\"4\"" << 5 << 4 << 0;
        QTest::newRow("zero keeps nothing") << "0" << 2 << 0 << 0;
        QTest::newRow("minus one keeps nothing") << "-1" << 2 << 0 << 0;
        // Text that is not a number does not stop the adds: both records stay. The setting is read
        // on each add, so two adds give two warnings.
        QTest::newRow("not a number") << "\"viel\"" << 2 << 2 << 2;
        QTest::newRow("a list") << "[5]" << 1 << 1 << 1;
    }
    void the_cap() {
        QFETCH(QString, setting);
        QFETCH(int, adds);
        QFETCH(int, kept);
        QFETCH(int, warnings);
        // "missing" is not JSON, so it is handled before j() is called; it removes the setting
        // altogether instead of giving it a value.
        if (setting == "missing")
            config::unset("IKAZ_GECMISI_AZAMI");
        else
            config::set("IKAZ_GECMISI_AZAMI", j(setting.toUtf8().constData()));
        ModuleLog log;
        Json last;
        for (int i = 0; i < adds; ++i) last = w->ikaz_ekle("bolge", Json{{"id", "T" + std::to_string(i)}});
        QVERIFY(!last.is_null());  // the record is made even when nothing is kept
        const Json& l = w->_ikaz_listesi();
        QCOMPARE(int(l.size()), kept);
        // With nothing kept there is no first or last record to look at, and kept - 1 would become
        // a huge index after the cast.
        if (kept > 0) {
            // Traced for "three": adds 5 and kept 3 leave T4, T3, T2, so the first is T(5-1) and
            // the last T(5-3).
            QCOMPARE(l[0]["iz"], Json("T" + std::to_string(adds - 1)));  // the newest first
            QCOMPARE(l[std::size_t(kept - 1)]["iz"], Json("T" + std::to_string(adds - kept)));  // the oldest dropped
        }
        // Counts by the start of the line, because the same log also holds the INFO line of each
        // add.
        int warned = 0;
        for (const auto& line : log.lines())
            if (line.rfind("WARNING IKAZ_GECMISI_AZAMI", 0) == 0) ++warned;
        QCOMPARE(warned, warnings);
    }

    // Clearing puts a new list in place: a holder of the old one keeps its records.
    void clearing_replaces_the_list() {
        add_many(3);
        // A second owner of the list, taken before the clear. If clearing emptied the shared list
        // in place, this holder would lose its three records.
        const std::shared_ptr<Json> old = w->ikaz_gecmisi;
        w->ikaz_gecmisini_temizle();
        // Adding after the clear shows that new records go to the new list and do not reach the
        // old one.
        w->ikaz_ekle("acil", Json{{"kod", "7600"}});
        QCOMPARE(w->_ikaz_listesi().size(), std::size_t(1));
        QCOMPARE(old->size(), std::size_t(3));
        QCOMPARE((*old)[0]["iz"], Json("T2"));
    }

    // The bell: the status row's last widget, green and red, its count.
    void the_bell() {
        QToolButton* b = bell();
        QVERIFY(b);
        QCOMPARE(b, w->btn_ikaz_gecmisi.data());
        auto* row = qobject_cast<QHBoxLayout*>(b->parentWidget()->layout());
        QVERIFY(row);
        QCOMPARE(row->itemAt(row->count() - 1)->widget(), b);
        QCOMPARE(b->size(), QSize(22, 22));
        QCOMPARE(b->iconSize(), QSize(18, 18));
        QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(b->text().isEmpty());

        QCOMPARE(b->toolTip(), YOK);
        QCOMPARE(b->property("ikaz_var").toBool(), false);
        // Copies of one QIcon share a cache key, and two icons drawn separately do not. The
        // comparison therefore works only because can_ikonu() hands out a cached icon per colour
        // and size.
        QCOMPARE(b->icon().cacheKey(), av::can_ikonu(av::RENK_YOK).cacheKey());

        // An empty map is a valid payload, unlike text or a list, so it counts as one alert.
        w->ikaz_ekle("bolge", Json::object());
        QCOMPARE(b->toolTip(), var(1));
        QCOMPARE(b->property("ikaz_var").toBool(), true);
        QCOMPARE(b->icon().cacheKey(), av::can_ikonu(av::RENK_VAR).cacheKey());

        // With the record above this makes 1200 adds; the default cap leaves 1000, and the tooltip
        // shows that number.
        add_many(1199);
        QCOMPARE(b->toolTip(), var(1000));

        // A clear while the window is hidden: green, and the window shows its empty state when opened.
        auto* win = click_bell();
        QCOMPARE(rows(), 1000);
        win->close();
        w->ikaz_gecmisini_temizle();
        QCOMPARE(b->toolTip(), YOK);
        QCOMPARE(b->property("ikaz_var").toBool(), false);
        QCOMPARE(b->icon().cacheKey(), av::can_ikonu(av::RENK_YOK).cacheKey());
        // The same pointer as before: closing hides the window and does not delete it, so the next
        // click reuses and refills it.
        QCOMPARE(click_bell(), win);
        QCOMPARE(rows(), 0);
        QVERIFY(win->bos->isVisible());
        QCOMPARE(win->bos->text(), QString("No alerts in this session."));
        QVERIFY(!win->tablo->isVisible());
    }

    void bell_icons_are_cached() {
        const QIcon a = av::can_ikonu("#123456");
        QCOMPARE(av::can_ikonu("#123456").cacheKey(), a.cacheKey());
        // The size is part of the cache key. Without a size argument the icon is stored under 36,
        // as the next check shows.
        QVERIFY(av::can_ikonu("#123456", 18).cacheKey() != a.cacheKey());
        QVERIFY(av::_ikon_onbellek().count({QString("#123456"), 36}) == 1);
        QVERIFY(av::_ikon_onbellek().count({QString("#123456"), 18}) == 1);
        // The bell is drawn in its colour: the body's middle is red.
        const QImage img = av::can_ikonu(av::RENK_VAR).pixmap(36, 36).toImage();
        QCOMPARE(img.pixelColor(18, 14).name(), av::RENK_VAR);
        // The corner stays transparent, so the bell is drawn without a filled background.
        QCOMPARE(img.pixelColor(1, 1).alpha(), 0);
    }

    // Two clicks: one window, refreshed and raised each time; not modal.
    void one_window_per_main_window() {
        auto* first = click_bell();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QVERIFY(!first->isModal());
        QCOMPARE(first->windowTitle(), QString("Alert History"));
        QCOMPARE(first->objectName(), QString("ikazGecmisiPenceresi"));
        QCOMPARE(first->parentWidget(), w.get());
        QCOMPARE(rows(), 0);
        // While hidden the window is not refilled per alert; the next click does it.
        first->hide();
        add_many(2);
        QCOMPARE(click_bell(), first);
        QCOMPARE(rows(), 2);
        QVERIFY(first->isVisible());
        QCOMPARE(w->findChildren<IkazGecmisiPenceresi*>().size(), 1);
    }

    // An open window follows the history: a burst is one refill on the next turn.
    void open_window_follows_the_history() {
        auto* win = click_bell();
        add_many(50);
        // Read before the event loop runs: the tooltip changes inside the add itself, while the
        // table waits for the next turn.
        QCOMPARE(bell()->toolTip(), var(50));  // the bell at once
        QTRY_COMPARE(rows(), 50);
        QCOMPARE(cell(0, av::S_UCUS), QString("T49"));
        w->ikaz_gecmisini_temizle();
        QTRY_VERIFY(win->bos->isVisible());
        QCOMPARE(rows(), 0);
    }

    void empty_state() {
        auto* win = click_bell();
        QVERIFY(!win->tablo->isVisible());
        QVERIFY(win->bos->isVisible());
        QCOMPARE(win->bos->alignment(), Qt::AlignCenter);
        QVERIFY(!win->btn_temizle->isEnabled());
        // With no records the counter is blank; it does not read "0 alerts".
        QCOMPARE(win->sayac->text(), QString());
        QStringList heads;
        for (int c = 0; c < win->tablo->columnCount(); ++c) heads << win->tablo->horizontalHeaderItem(c)->text();
        QCOMPARE(heads, (QStringList{"Time", "Type", "Flight", "Details", "Altitude"}));
        // With sorting off the rows stay in the order of the history, which the checks by row
        // number in this class rely on.
        QVERIFY(!win->tablo->isSortingEnabled());
        QCOMPARE(win->tablo->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(win->tablo->horizontalHeader()->sectionResizeMode(av::S_AYRINTI), QHeaderView::Stretch);
    }

    // The rows as the user reads them, from records of every shape.
    void rows_of_the_window() {
        // A fixed time with milliseconds, to show that the cell cuts them: 890 ms do not turn
        // 05:06:07 into 05:06:08.
        const QDateTime t(QDate(2027, 3, 4), QTime(5, 6, 7, 890));
        auto liste = std::make_shared<Json>(Json::array());
        *liste = Json::array({
            alert_log::ikaz_kaydi("acil", j(R"({"kod": 7700, "callsign": "THY1", "id": "A1", "alt_m": 0})"), t),
            alert_log::ikaz_kaydi("msaw", j(R"({"id": "M1", "agl_ft": 100, "arazi_ft": 900})"), t),
            j(R"({"tur": "bolge", "cagri": "", "iz": "", "ayrinti": "", "irtifa_ft": null})"),
            j(R"({"zaman": "yesterday", "tur": "acil", "cagri": "X", "iz": "Z9", "ayrinti": "7500 — YASADIŞI MÜDAHALE",
                  "irtifa_ft": -12.7})"),
            j(R"({"tur": "neu", "irtifa_ft": 1234.9})"),
        });
        // The list is put in place directly, past ikaz_ekle(), because the last three records have
        // shapes that adding would not produce. The window must be opened afterwards to read them.
        w->ikaz_gecmisi = liste;
        auto* win = click_bell();
        QCOMPARE(rows(), 5);
        // Rows 0 and 3 have the type "acil", which gives two emergencies among the five.
        QCOMPARE(win->sayac->text(), QString("5 alerts · 2 emergency"));
        QVERIFY(win->btn_temizle->isEnabled());
        QVERIFY(win->tablo->isVisible() && !win->bos->isVisible());

        QCOMPARE(cell(0, av::S_SAAT), QString("05:06:07"));
        QCOMPARE(tip(0, av::S_SAAT), QString("04.03.2027 05:06:07"));
        QCOMPARE(cell(0, av::S_TUR), QString("EMERGENCY squawk"));
        auto* type = win->tablo->item(0, av::S_TUR);
        QCOMPARE(type->foreground().color().name(), QString("#e53935"));
        QVERIFY(type->font().bold());
        QCOMPARE(cell(0, av::S_UCUS), QString("THY1"));
        QCOMPARE(tip(0, av::S_UCUS), QString("Track: A1"));
        QCOMPARE(cell(0, av::S_AYRINTI), QString("7700 — GENEL ACİL DURUM"));
        QCOMPARE(tip(0, av::S_AYRINTI), QString("7700 — GENEL ACİL DURUM"));
        // An altitude of zero is a real value and shows as "0 ft"; a missing or null one shows as
        // "unknown".
        QCOMPARE(cell(0, av::S_IRTIFA), QString("0 ft"));
        QCOMPARE(win->tablo->item(0, av::S_IRTIFA)->flags(), Qt::ItemIsEnabled | Qt::ItemIsSelectable);

        // An MSAW row names its type in words and is not highlighted.
        QCOMPARE(cell(1, av::S_TUR), QString("Terrain proximity (MSAW)"));
        QVERIFY(!win->tablo->item(1, av::S_TUR)->font().bold());
        // No colour is set on the item at all, so the view falls back to its normal text colour.
        QCOMPARE(win->tablo->item(1, av::S_TUR)->data(Qt::ForegroundRole).isValid(), false);
        QCOMPARE(cell(1, av::S_IRTIFA), QString("unknown"));

        // No time, no names, no details.
        QCOMPARE(cell(2, av::S_SAAT), QString());
        QCOMPARE(tip(2, av::S_SAAT), QString());
        QCOMPARE(cell(2, av::S_TUR), QString("Zone violation"));
        QCOMPARE(cell(2, av::S_UCUS), QString());
        QCOMPARE(tip(2, av::S_UCUS), QString("Track: ?"));
        QCOMPARE(tip(2, av::S_AYRINTI), QString());
        QCOMPARE(cell(2, av::S_IRTIFA), QString("unknown"));

        QCOMPARE(cell(3, av::S_SAAT), QString());  // a time that does not read
        QCOMPARE(cell(3, av::S_IRTIFA), QString("-12 ft"));  // cut towards zero
        QCOMPARE(cell(4, av::S_TUR), QString("neu"));  // a type without a name shows as itself
        QCOMPARE(cell(4, av::S_IRTIFA), QString("1234 ft"));
    }

    void one_zone_row_counts() {
        w->ikaz_ekle("bolge", j(R"({"bolge": "R-1"})"));
        auto* win = click_bell();
        QCOMPARE(win->sayac->text(), QString("1 alerts · 0 emergency"));
        QVERIFY(!win->tablo->item(0, av::S_TUR)->font().bold());
    }

    void clear_asks_first() {
        add_many(3);
        auto* win = click_bell();
        {
            // The answers are set up before the click, because the question box blocks until it is
            // answered. The block ends this script before the next one takes over; seen() gives
            // "title|text".
            modal_script::BoxAnswers no({"No"});
            win->btn_temizle->click();
            QCOMPARE(no.seen(), (QStringList{"Clear History|Are you sure you want to clear the alert history for this session?"}));
        }
        QCOMPARE(w->_ikaz_listesi().size(), std::size_t(3));
        QCOMPARE(rows(), 3);
        {
            modal_script::BoxAnswers yes({"Yes"});
            win->btn_temizle->click();
            QCOMPARE(yes.seen().size(), 1);
        }
        QVERIFY(w->_ikaz_listesi().empty());
        QTRY_VERIFY(win->bos->isVisible());
        QVERIFY(!win->btn_temizle->isEnabled());
        QCOMPARE(bell()->toolTip(), YOK);
    }

    // A double click flies to the record the row showed, through the page door.
    void double_click_flies_to_the_alert() {
        // The zone record goes in first, so the emergency is row 0 and this one, with an empty id
        // and no coordinates, is row 1.
        w->ikaz_ekle("bolge", j(R"({"id": "", "bolge": "B"})"));
        // The quote inside the id checks the escaping: unescaped, it would end the string in the
        // script early.
        w->ikaz_ekle("acil", Json{{"id", "A\"1"}, {"kod", "7700"}, {"lat", 39.92}, {"lon", 32.85}});
        auto* win = click_bell();
        page.clear();

        // While the globe is not ready a double click sends nothing and is not kept for later: the
        // next click adds exactly one script.
        w->is_cesium_ready = false;
        emit win->tablo->cellDoubleClicked(0, av::S_UCUS);
        QVERIFY(page.scripts.empty());

        w->is_cesium_ready = true;
        emit win->tablo->cellDoubleClicked(0, av::S_AYRINTI);
        QCOMPARE(page.scripts.size(), std::size_t(1));
        // The script tries the track first and returns if that works; the camera flight is the
        // fallback. fromDegrees takes longitude before latitude, so 32.85 comes first.
        QCOMPARE(RecordingPage::unwrap(page.scripts[0]),
                 QString("(function(){ if (window.flyToAsterixTarget && window.flyToAsterixTarget(\"A\\\"1\")) return; "
                         "window.viewer.camera.flyTo({destination: Cesium.Cartesian3.fromDegrees(32.85, 39.92, 60000), "
                         "duration: 1.5}); })();"));
        // Without coordinates the fallback is left out, and the track call is still sent with an
        // empty id.
        emit win->tablo->cellDoubleClicked(1, 0);
        QCOMPARE(RecordingPage::unwrap(page.scripts[1]),
                 QString("(function(){ if (window.flyToAsterixTarget && window.flyToAsterixTarget(\"\")) return;  })();"));

        // Past the rows, or before any: nothing.
        for (int r : {2, 50, -1}) emit win->tablo->cellDoubleClicked(r, 0);
        QCOMPARE(page.scripts.size(), std::size_t(2));

        // The row keeps the record it showed, even after the history changed.
        w->ikaz_gecmisini_temizle();
        emit win->tablo->cellDoubleClicked(0, 0);  // the refill waits for the event loop
        QCOMPARE(page.scripts.size(), std::size_t(3));
        QVERIFY(RecordingPage::unwrap(page.scripts[2]).contains("fromDegrees(32.85, 39.92, 60000)"));
        QVERIFY(win->isVisible());
    }

    void fly_to_refusals() {
        w->is_cesium_ready = true;
        // Only a map can be flown to. Text and a list return false and send no script.
        QVERIFY(!w->ikaza_git(Json("A1")));
        QVERIFY(!w->ikaza_git(Json::array({1})));
        QVERIFY(page.scripts.empty());
        // Coordinates that do not read as finite numbers fly to the track only.
        QVERIFY(w->ikaza_git(j(R"({"iz": "T", "lat": "nan", "lon": 32.0})")));
        // A number as id becomes the text "7", a latitude given as text is read as a number, and
        // the whole number 32 is written as 32.0.
        QVERIFY(w->ikaza_git(j(R"({"iz": 7, "lat": "39.9", "lon": 32})")));
        QCOMPARE(RecordingPage::unwrap(page.scripts[0]),
                 QString("(function(){ if (window.flyToAsterixTarget && window.flyToAsterixTarget(\"T\")) return;  })();"));
        QVERIFY(RecordingPage::unwrap(page.scripts[1]).contains("flyToAsterixTarget(\"7\")"));
        QVERIFY(RecordingPage::unwrap(page.scripts[1]).contains("fromDegrees(32.0, 39.9, 60000)"));
    }
};

// Provides main() with a QApplication and runs the private slots. The .moc include after it is
// needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestAlertLog)
#include "test_alert_log.moc"
