// Zone alerts on the window, against a recording page: the page's list stored
// through the bridge, a saved view state applied, the list pushed, single
// switches, deletes and fly-tos with their page scripts and saves, and the
// "Zone Alerts" window opened from the ribbon with its rows, order, counter,
// toggles, double clicks and delete question.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/zone_alert_control.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/window_test.h"
#include "utils/zone_alert_rules.h"
#include "views/airspace_filter_view.h"
#include "views/zone_alert_view.h"
#include "window/bridge.h"
#include "window/strip_widgets.h"

#include <QHeaderView>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QScopeGuard>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using log_capture::LogCapture;
using test_support::RecordingPage;
namespace zv = zone_alert_view;

namespace {

Json j(const char* text) { return json_text::loads(text); }

// Four corners of a one-degree square, with the first corner not repeated at the end. Every
// definition from def() gets this ring unless its extra keys give another.
const Json SQUARE = j("[[32.0, 39.0], [33.0, 39.0], [33.0, 40.0], [32.0, 40.0]]");

// Builds the smallest definition these tests use, a key and a ring, then lays the extra keys over
// it. An extra key of the same name wins, so a caller can also replace "anahtar" or "halka"; with
// no extra the zone has no name, label, limits or switch of its own.
Json def(const std::string& key, const Json& extra = Json::object()) {
    Json d{{"anahtar", key}, {"halka", SQUARE}};
    for (auto it = extra.begin(); it != extra.end(); ++it) d[it.key()] = it.value();
    return d;
}

// The lines of the module's logger, as "LEVEL message".
struct ModuleLog {
    LogCapture cap;
    // The logger's name is put before a bar so that lines() can tell this module's lines from
    // those of other loggers caught in the same capture.
    ModuleLog() { cap.h->setFormatter(logging::Formatter("%(name)s|%(levelname)s %(message)s")); }
    // Keeps the lines that begin with the module's prefix and cuts it off:
    // "managers.zone_alert_control|INFO x" comes out as "INFO x". The order of logging is kept, so
    // a test can compare the whole list or look at back() for the newest line.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const std::string prefix = "managers.zone_alert_control|";
        // rfind with position 0 can match only at the start of the line, so a message that merely
        // mentions the module further on is not taken.
        for (const std::string& l : cap.h->lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
        return out;
    }
};

}  // namespace

// Each test gets a new MainWindow from init(), while the recording page is one object for the
// whole run and is emptied instead. The helpers reach into the window's own members, so a test can
// set a state directly and then look at the list, the save timer, the page scripts and the table
// separately.
class TestZoneAlertControl : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> w;
    RecordingPage page;

    // A save counts as pending while the window's delay timer runs. The pointer is tested first
    // because the timer may not exist yet, which also means that nothing is pending.
    bool save_pending() const { return w->_varlik_kayit_zamanlayici && w->_varlik_kayit_zamanlayici->isActive(); }
    // Stops the timer without saving, so that a later save_pending() answers only for what the
    // test did after this call.
    void forget_save() {
        if (w->_varlik_kayit_zamanlayici) w->_varlik_kayit_zamanlayici->stop();
    }
    // Puts a list in place through the same door as the page's own list, cleaning included, then
    // wipes the pending save and the recorded scripts. What a test finds afterwards therefore
    // comes from its own steps.
    void store(const Json& list) {
        w->bolge_uyarilarini_kaydet(list);
        forget_save();
        page.clear();
    }
    // As store(), but the recorded scripts stay, for tests that check whether the window answered
    // the page by sending its list back.
    void store_keep_page(const Json& list) {
        w->bolge_uyarilarini_kaydet(list);
        forget_save();
    }
    // Goes through the ribbon button as a user does. The result is null when no window could be
    // made, so a test that doubts the creation checks it before use.
    BolgeUyariListesiPenceresi* open_from_ribbon() {
        w->btn_bolge_uyarilari->click();
        return w->_bolge_uyari_penceresi.data();
    }
    // Needs the alerts window to exist: open_from_ribbon() must have run earlier in the test,
    // though the window may since have been hidden or closed.
    QTableWidget* table() const { return w->_bolge_uyari_penceresi->tablo; }
    QString cell(int r, int c) const { return table()->item(r, c)->text(); }
    QStringList column(int c) const {
        QStringList out;
        for (int r = 0; r < table()->rowCount(); ++r) out << cell(r, c);
        return out;
    }
    // The last column holds a widget, not an item, so cell() cannot read it. The cast gives null
    // if the cell has no push button.
    QPushButton* delete_button(int r) const { return qobject_cast<QPushButton*>(table()->cellWidget(r, zv::S_SIL)); }

private slots:
    void init() {
        test_support::quiet_window_settings();
        // With a delay of a minute, a save that was asked for stays visible as a running timer for
        // the length of a test, which is what save_pending() relies on.
        config::set("VARLIK_DUZENI_KAYIT_GECIKMESI_MS", 60000);
        w = std::make_unique<MainWindow>();
        test_support::record_page(*w, page);
        // Building the window may already have asked for a save or sent scripts; both are dropped
        // so that tests count from nothing.
        forget_save();
        page.clear();
    }
    void cleanup() {
        // The window is closed before the overrides are reset, so it goes down under the same
        // settings it ran with.
        test_support::close_quietly(w);
        config::reset_overrides();
    }

    // ---- storing, applying, pushing ----

    void the_pages_list_is_stored_cleaned_through_the_bridge() {
        ModuleLog log;
        // Opened once so that the table exists, then hidden: the row counts below show that a
        // stored list refills a window nobody sees.
        open_from_ribbon()->hide();
        Json list = Json::array();
        // 250 zones are 50 more than the window keeps; the list is cut to 200, and the log line
        // counts what was kept, not what was sent.
        for (int i = 0; i < 250; ++i) list.push_back(def("shape_" + std::to_string(i)));
        page.clear();
        w->bridge->onBolgeUyarilari(QString::fromStdString(json_text::compact(list)));
        QVERIFY(w->bolge_uyarilari.is_null() || w->bolge_uyarilari.empty());  // not inside the slot
        // The bridge's slot only hands the list on, and it is stored once the event loop turns, so
        // this waits where a plain comparison would run too early.
        QTRY_COMPARE(w->bolge_uyarilari.size(), std::size_t(200));
        QCOMPARE(log.lines(), std::vector<std::string>{"INFO Bölge uyarıları güncellendi: 200 tanım"});
        QVERIFY(save_pending());
        QCOMPARE(table()->rowCount(), 200);  // refilled while hidden
        QVERIFY(page.scripts.empty());       // the list came from the page

        forget_save();
        // A single definition that is not wrapped in an array is no list. It does not add a zone:
        // it empties the 200 held ones, and that is logged, saved and shown like any other change.
        w->bolge_uyarilarini_kaydet(j(R"({"anahtar": "shape_1"})"));
        QCOMPARE(w->bolge_uyarilari, Json::array());
        QCOMPARE(log.lines().back(), std::string("INFO Bölge uyarıları güncellendi: 0 tanım"));
        QVERIFY(save_pending());
        QCOMPARE(table()->rowCount(), 0);
    }

    // A name or label the page's form (or the assistant) gives anew is held to
    // the names' rule: a refused one is said and leaves its zone as it was, and
    // the page is given back the window's list; one held already passes again.
    void a_name_or_label_given_anew_is_held_to_the_name_rule() {
        const std::string old_long(250, 'e');
        // A state is applied without the name rule: the 250 letters of shape_9 are cut to 200
        // instead of refused. That gives the cases below a zone whose held name must pass each
        // time the list comes back.
        w->bolge_uyarilarini_uygula(Json{{"bolge_uyarilari", Json::array({def("shape_1", {{"ad", "Eski"}}),
                                                                            def("shape_9", {{"ad", old_long}})})}});
        w->is_cesium_ready = true;
        struct Case {
            const char* why;
            Json def;
            QString said;
        } cases[] = {
            {"a long name", def("shape_1", {{"ad", std::string(201, 'a')}}),
             "Bölge uyarısı kaydedilmedi: Ad (Name) en çok 200 karakter olabilir (201 karakter)."},
            {"a bidi name", def("shape_2", {{"ad", "Bidi\u202eTers"}}),
             "Bölge uyarısı kaydedilmedi: Ad (Name) tek satır olmalı, denetim karakteri içeremez."},
            {"a label of two lines", def("shape_2", {{"ad", "İyi"}, {"etiket", "İki\nsatır"}}),
             "Bölge uyarısı kaydedilmedi: Etiket (Label) tek satır olmalı, denetim karakteri içeremez."},
            {"a long label", def("shape_1", {{"ad", "Eski"}, {"etiket", std::string(201, 'l')}}),
             "Bölge uyarısı kaydedilmedi: Etiket (Label) en çok 200 karakter olabilir (201 karakter)."},
        };
        // Every case starts from the list the previous one left. Since each is refused, that list
        // must still hold the same two zones, and a case that slipped through would also upset the
        // ones after it.
        for (const Case& c : cases) {
            page.clear();
            w->statusBar()->clearMessage();
            Json list = w->bolge_uyarilari;  // as the page holds it
            bool replaced = false;
            // A case for shape_1 replaces the held zone in place, while one for shape_2 matches no
            // key and is appended below. So both the change of a known zone and the arrival of a
            // new one are tried.
            for (Json& d : list)
                if (d["anahtar"] == c.def["anahtar"]) d = c.def, replaced = true;
            if (!replaced) list.push_back(c.def);
            store_keep_page(list);
            QVERIFY2(w->statusBar()->currentMessage() == c.said, qPrintable(QString(c.why) + ": " + w->statusBar()->currentMessage()));
            // Two zones remain either way: a refused change keeps the old shape_1, and a refused
            // newcomer is not added at all.
            QCOMPARE(w->bolge_uyarilari.size(), std::size_t(2));
            QCOMPARE(w->bolge_uyarilari[0]["ad"], Json("Eski"));
            QCOMPARE(w->bolge_uyarilari[0]["etiket"], Json(""));
            QCOMPARE(w->bolge_uyarilari[1]["ad"], Json(std::string(200, 'e')));  // held, cut as stored lists are
            QVERIFY2(page.scripts.size() == 1 && page.scripts[0].contains("ZEF.BolgeUyari.yukle("), c.why);
        }
        // A good one is stored and not pushed back.
        page.clear();
        // The list given is the whole list, so shape_9, which is missing from it, is dropped and
        // one zone remains.
        store_keep_page(Json::array({def("shape_1", {{"ad", "Yeni"}, {"etiket", "Dikkat"}})}));
        QCOMPARE(w->bolge_uyarilari.size(), std::size_t(1));
        QCOMPARE(w->bolge_uyarilari[0]["etiket"], Json("Dikkat"));
        QVERIFY(page.scripts.empty());

        // The label's bound is its setting's, at the rule as where it is cut.
        const auto unset = qScopeGuard([] { config::unset("BOLGE_UYARI_ETIKET_AZAMI"); });
        // With the bound raised to 500, a label of 300 letters is stored uncut although it is over
        // the usual 200. One of 501 is refused, and the 300 letters stay.
        config::set("BOLGE_UYARI_ETIKET_AZAMI", 500);
        store_keep_page(Json::array({def("shape_1", {{"ad", "Yeni"}, {"etiket", std::string(300, 'l')}})}));
        QCOMPARE(w->bolge_uyarilari[0]["etiket"], Json(std::string(300, 'l')));
        store_keep_page(Json::array({def("shape_1", {{"ad", "Yeni"}, {"etiket", std::string(501, 'l')}})}));
        QCOMPARE(w->statusBar()->currentMessage(),
                 QString("Bölge uyarısı kaydedilmedi: Etiket (Label) en çok 500 karakter olabilir (501 karakter)."));
        QCOMPARE(w->bolge_uyarilari[0]["etiket"], Json(std::string(300, 'l')));
        // The bound also works below its usual value: at 20, a label of 21 letters is refused and
        // the message names the new number.
        config::set("BOLGE_UYARI_ETIKET_AZAMI", 20);
        store_keep_page(Json::array({def("shape_1", {{"ad", "Yeni"}, {"etiket", std::string(21, 'k')}})}));
        QCOMPARE(w->statusBar()->currentMessage(),
                 QString("Bölge uyarısı kaydedilmedi: Etiket (Label) en çok 20 karakter olabilir (21 karakter)."));
    }

    // A limit outside the program's altitude bounds, or no number: refused at
    // the door by its field, the held definition kept; stored before, the
    // window still opens and says what it cannot use.
    void a_limit_is_held_at_its_door_data() {
        QTest::addColumn<QString>("limit");  // "alt" or "ust"
        // The column holds Json, not a double, because the rows need numbers, a NaN and a text in
        // the same place.
        QTest::addColumn<Json>("ft");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("shown");  // the stored one's altitude cell
        // In the "alt" rows only the lower limit is replaced and the zone has no upper one, so the
        // cell ends in "Sınırsız". The "ust" rows keep the lower limit of 1000 ft and show it
        // first.
        QTest::newRow("1e308 lower") << "alt" << Json(1e308)
                                     << "Alt sınır (Lower limit) 1e+308 ft, 0 ile 100000 ft arasında olmalı"
                                     << "⚠ 1e+308 ft MSL – Sınırsız";
        QTest::newRow("-1e308 lower") << "alt" << Json(-1e308)
                                      << "Alt sınır (Lower limit) -1e+308 ft, 0 ile 100000 ft arasında olmalı"
                                      << "⚠ -1e+308 ft MSL – Sınırsız";
        QTest::newRow("1e308 upper") << "ust" << Json(1e308)
                                     << "Üst sınır (Upper limit) 1e+308 ft, 0 ile 100000 ft arasında olmalı"
                                     << "⚠ 1000 ft MSL – 1e+308 ft MSL";
        // One foot over the bound of 100000 is enough to be refused.
        QTest::newRow("100001 upper") << "ust" << Json(100001)
                                      << "Üst sınır (Upper limit) 100001 ft, 0 ile 100000 ft arasında olmalı"
                                      << "⚠ 1000 ft MSL – 100001 ft MSL";
        // A lower limit that is no number cannot be printed as a height, so the cell falls back to
        // "GND" behind the warning sign, while one merely out of range is still shown with its
        // value.
        QTest::newRow("nan lower") << "alt" << Json(std::nan(""))
                                   << "Alt sınır (Lower limit) NaN bir sayı değil; bu sınır kullanılamıyor" << "⚠ GND – Sınırsız";
        QTest::newRow("nan as text") << "alt" << Json("nan")
                                     << "Alt sınır (Lower limit) nan bir sayı değil; bu sınır kullanılamıyor" << "⚠ GND – Sınırsız";
    }
    void a_limit_is_held_at_its_door() {
        QFETCH(QString, limit);
        QFETCH(Json, ft);
        QFETCH(QString, said);
        QFETCH(QString, shown);
        const Json held = def("shape_1", {{"ad", "Kule"}, {"alt", {{"ft", 1000}, {"ref", "MSL"}}}});
        w->bolge_uyarilarini_uygula(Json{{"bolge_uyarilari", Json::array({held})}});
        // A copy of the held zone in which only the tested limit changes, so a refusal can have no
        // other cause.
        Json given = held;
        given[limit.toStdString()] = Json{{"ft", ft}, {"ref", "MSL"}};
        // The door the page's list and the assistant's zone tool come through.
        store_keep_page(Json::array({given}));
        QCOMPARE(w->statusBar()->currentMessage(), "Bölge uyarısı kaydedilmedi: " + said + ".");
        // Both limits are as they were before the refusal. The zone never gave an upper one; it
        // was filled in as a null height with the reference "MSL", which stands for no limit.
        QCOMPARE(w->bolge_uyarilari[0]["alt"], Json({{"ft", 1000}, {"ref", "MSL"}}));
        QCOMPARE(w->bolge_uyarilari[0]["ust"], Json({{"ft", nullptr}, {"ref", "MSL"}}));
        // In range it is taken.
        given[limit.toStdString()] = Json{{"ft", 3000}, {"ref", "MSL"}};
        store_keep_page(Json::array({given}));
        QCOMPARE(w->bolge_uyarilari[0][limit.toStdString()]["ft"], Json(3000));

        // Stored before (an older state): the window opens and says it.
        ModuleLog log;
        Json stored = held;
        stored[limit.toStdString()] = Json{{"ft", ft}, {"ref", "MSL"}};
        // This way in takes the bad limit that the door above refused, which is how a zone with an
        // unusable limit comes to be in the list when the window opens.
        w->bolge_uyarilarini_uygula(Json{{"bolge_uyarilari", Json::array({stored})}});
        BolgeUyariListesiPenceresi* win = open_from_ribbon();
        QVERIFY(win);
        QCOMPARE(table()->rowCount(), 1);
        QCOMPARE(cell(0, zv::S_IRTIFA), shown);
        QVERIFY2(table()->item(0, zv::S_IRTIFA)->toolTip().contains(said), qPrintable(table()->item(0, zv::S_IRTIFA)->toolTip()));
        QVERIFY(!win->sinir_notu->isHidden());
        // The note names the zone before its trouble. Only the end of the text is compared, so the
        // words that lead up to it are free to change.
        QVERIFY2(win->sinir_notu->text().endsWith("Kule: " + said), qPrintable(win->sinir_notu->text()));
        const auto lines = log.lines();
        QVERIFY(std::find(lines.begin(), lines.end(), "WARNING Bölge uyarısı 'Kule': " + said.toStdString() + ".") !=
                lines.end());
        // Defined again in range, the note goes.
        stored[limit.toStdString()] = Json{{"ft", 2000}, {"ref", "MSL"}};
        store(Json::array({stored}));
        QVERIFY(win->sinir_notu->isHidden());
        // The cell starts with a digit again, so the warning sign is gone. A lower limit of 2000
        // gives "2"; in the "ust" rows the lower limit is still 1000 and gives "1".
        QCOMPARE(cell(0, zv::S_IRTIFA).left(1), limit == "alt" ? QString("2") : QString("1"));
    }

    void a_saved_state_is_applied_without_push_or_save() {
        store(Json::array({def("shape_1")}));
        // A state that does not mention zone alerts leaves the list alone, unlike one that has the
        // key with something other than a list, which empties it further down.
        w->bolge_uyarilarini_uygula(Json{{"tema", "koyu"}});
        QCOMPARE(w->bolge_uyarilari.size(), std::size_t(1));
        // The list is replaced, not merged: shape_1 goes, shape_2 comes, and the definition with
        // the key "bad" is dropped by the cleaning.
        w->bolge_uyarilarini_uygula(Json{{"bolge_uyarilari", Json::array({def("shape_2"), def("bad")})}});
        QCOMPARE(w->bolge_uyarilari.size(), std::size_t(1));
        QCOMPARE(w->bolge_uyarilari[0]["anahtar"], Json("shape_2"));
        w->bolge_uyarilarini_uygula(Json{{"bolge_uyarilari", "no list"}});
        QCOMPARE(w->bolge_uyarilari, Json::array());

        store(Json::array({def("shape_1")}));
        open_from_ribbon();
        // A state that is no map at all, given with the second argument true, empties the list
        // instead of leaving it, and the open table follows.
        w->bolge_uyarilarini_uygula(Json("not a map"), true);
        QCOMPARE(w->bolge_uyarilari, Json::array());
        QVERIFY(!table()->isVisibleTo(w->_bolge_uyari_penceresi));  // refilled: empty
        QVERIFY(!save_pending());
        QVERIFY(page.scripts.empty());
    }

    void the_push_sends_the_whole_list_escaped() {
        // A null and an object are both no list. The push sends "[]" for each, so the page is told
        // to hold nothing, and leaves an empty array in the member.
        w->bolge_uyarilari = Json();
        w->bolge_uyarilarini_it();
        w->bolge_uyarilari = Json::object();
        w->bolge_uyarilarini_it();
        // With the names' and the limits' bounds, so the form refuses what the window would.
        const QString empty = QString("window.ZEF && ZEF.BolgeUyari && ZEF.BolgeUyari.yukle([], {\"ad\":200,\"etiket\":%1,"
                                      "\"ft_en_az\":0.0,\"ft_en_cok\":100000.0});")
                                  .arg(zone_alert::etiket_azami());
        QCOMPARE(page.scripts, (std::vector<QString>{empty, empty}));
        QCOMPARE(w->bolge_uyarilari, Json::array());
        store(Json::array({def("shape_ç", Json{{"ad", "Çığ </script>"}})}));
        w->bolge_uyarilarini_it();
        QCOMPARE(page.scripts.size(), std::size_t(1));
        const QString s = page.scripts[0];
        // Only the start of the script is compared, as the definition goes on with more fields
        // after the name.
        QVERIFY2(s.startsWith("window.ZEF && ZEF.BolgeUyari && ZEF.BolgeUyari.yukle([{\"anahtar\": \"shape_\\u00e7\", "
                              "\"kaynak\": \"cizim\", \"ad\": \"\\u00c7\\u0131\\u011f </script>\""),
                 qPrintable(s));
        for (QChar c : s) QVERIFY(c.unicode() < 128);
    }

    // ---- switching, deleting, flying ----

    void switching_and_deleting_data() {
        QTest::addColumn<bool>("ready");
        QTest::newRow("scene not ready") << false;
        QTest::newRow("scene ready") << true;
    }
    // Both rows expect the same return values, list, log lines and saves. Only the scripts differ:
    // a scene that is not ready is sent none.
    void switching_and_deleting() {
        QFETCH(bool, ready);
        store(Json::array({def("shape_1", Json{{"ad", "Kuzey"}}), def("shape_Ş")}));
        ModuleLog log;
        w->is_cesium_ready = ready;
        const Json* before = &w->bolge_uyarilari;
        const Json copy = w->bolge_uyarilari;

        // An unknown key gives false from both calls and leaves no trace: no change, save, script
        // or log line.
        QVERIFY(!w->bolge_uyarisi_aktif_yap("shape_9", false));
        QVERIFY(!w->bolge_uyarisi_sil("shape_9"));
        QCOMPARE(&w->bolge_uyarilari, before);
        QCOMPARE(w->bolge_uyarilari, copy);
        QVERIFY(!save_pending());
        QVERIFY(page.scripts.empty());
        QVERIFY(log.lines().empty());

        QVERIFY(w->bolge_uyarisi_aktif_yap("shape_1", false));
        QCOMPARE(w->bolge_uyarilari[0]["aktif"], Json(false));
        // Saved in both cases: a ready page's echo is not waited for.
        QVERIFY(save_pending());
        // The save asked for by the switch is cancelled here; otherwise the check after the delete
        // would pass on the switch's timer.
        forget_save();
        QVERIFY(w->bolge_uyarisi_sil("shape_Ş"));
        QCOMPARE(w->bolge_uyarilari.size(), std::size_t(1));
        QVERIFY(save_pending());
        // The log names a zone by its name where it was given one, "Kuzey", and by its key where
        // it was not.
        QCOMPARE(log.lines(), (std::vector<std::string>{"INFO Bölge uyarısı pasif: Kuzey", "INFO Bölge uyarısı silindi: shape_Ş"}));
        if (ready)
            QCOMPARE(page.scripts,
                     (std::vector<QString>{"window.ZEF && ZEF.BolgeUyari && ZEF.BolgeUyari.aktifYap(\"shape_1\", false);",
                                           "window.ZEF && ZEF.BolgeUyari && ZEF.BolgeUyari.kaldir(\"shape_\\u015e\");"}));
        else
            QVERIFY(page.scripts.empty());
    }

    void flying_needs_a_ready_scene_only() {
        ModuleLog log;
        w->is_cesium_ready = false;
        QVERIFY(!w->bolge_uyarisina_git("shape_ü"));
        // The log line carries the key as it is written, "shape_ü", while the script further down
        // carries it escaped.
        QCOMPARE(log.lines(), std::vector<std::string>{"INFO Bölgeye gidilemedi: harita hazır değil (shape_ü)"});
        QVERIFY(page.scripts.empty());
        w->is_cesium_ready = true;
        QVERIFY(w->bolge_uyarisina_git("shape_ü"));  // not in the list: the page is asked anyway
        QCOMPARE(page.scripts,
                 std::vector<QString>{"window.ZEF && ZEF.BolgeUyari && ZEF.BolgeUyari.bolgeyeGit(\"shape_\\u00fc\");"});
    }

    // ---- the window ----

    void the_ribbon_opens_one_window() {
        BolgeUyariListesiPenceresi* a = open_from_ribbon();
        QVERIFY(a && a->isVisible());
        QCOMPARE(a->windowTitle(), QString("Zone Alerts"));
        QCOMPARE(a->objectName(), QString("bolgeUyariPenceresi"));
        QVERIFY(!a->isModal());
        a->close();
        QVERIFY(!a->isVisible());
        store(Json::array({def("shape_1")}));
        // Closing only hides the window, so the second click must give back the same object. It
        // also shows the zone stored while it was closed.
        QCOMPARE(open_from_ribbon(), a);
        QVERIFY(a->isVisible());
        QCOMPARE(table()->rowCount(), 1);
    }

    void a_failed_creation_is_logged_and_tried_again() {
        ModuleLog log;
        // Replaces the step that makes the window with one that throws. The exception must stop
        // inside the opening call, which returns null and logs the text; no window is remembered,
        // so the next try starts afresh.
        w->_bolge_uyari_penceresi_yap = [](zv::BolgeUyariSahibi) -> BolgeUyariListesiPenceresi* {
            throw std::runtime_error("no window today");
        };
        QCOMPARE(w->bolge_uyarilari_penceresini_ac(), nullptr);
        QCOMPARE(log.lines(), std::vector<std::string>{"ERROR Bölge uyarıları penceresi açılamadı: no window today"});
        // With no replacement set, the window is made in the usual way again.
        w->_bolge_uyari_penceresi_yap = nullptr;
        QVERIFY(open_from_ribbon());
    }

    void the_empty_window() {
        BolgeUyariListesiPenceresi* p = open_from_ribbon();
        QVERIFY(!p->tablo->isVisible());
        QVERIFY(p->bos->isVisible());
        QCOMPARE(p->bos->text(), zv::BOS_METIN);
        QVERIFY(p->bos->text().contains("add via \"🔔 Define Alert\" in the info box."));
        QCOMPARE(p->bos->alignment(), Qt::AlignCenter);
        // With no zones the counter is blank, not "0 alerts".
        QCOMPARE(p->sayac->text(), QString());
        QStringList heads;
        for (int c = 0; c < p->tablo->columnCount(); ++c) heads << p->tablo->horizontalHeaderItem(c)->text();
        QCOMPARE(heads, (QStringList{"Active", "Zone", "Source", "Altitude Range", "Label", ""}));
    }

    void rows_order_and_counter() {
        // Built by hand: the window shows whatever the list holds.
        w->bolge_uyarilari = Json::array({
            Json{{"anahtar", "shape_1"}, {"ad", "zeta"}, {"kaynak", "cizim"}, {"aktif", 0},
                 {"alt", j(R"({"ft": 0, "ref": "AGL"})")}, {"ust", j(R"({"ft": 9500, "ref": "STD"})")}, {"etiket", "tag"}},
            Json{{"anahtar", "openaip_asp_2"}, {"ad", "Çankaya"}, {"kaynak", "openaip"}, {"aktif", false}},
            Json{{"anahtar", "shape_3"}, {"ad", "Alpha"}, {"kaynak", "other"}},
            Json{{"anahtar", "shape_4"}, {"ad", ""}},
            Json{{"anahtar", "shape_5"}, {"ad", "alpha"}, {"kaynak", ""}, {"aktif", nullptr}},
            Json{{"anahtar", "shape_6"}, {"ad", "<b>Zulu</b>"}},
        });
        BolgeUyariListesiPenceresi* p = open_from_ribbon();
        QVERIFY(p->tablo->isVisible() && !p->bos->isVisible());
        // Names are ordered without regard to case and by character code, so "<" stands before the
        // letters and "Ç" after "z". The zone with the empty name is sorted by that empty name and
        // comes first, though it is shown by its key, shape_4.
        QCOMPARE(column(zv::S_BOLGE), (QStringList{"shape_4", "<b>Zulu</b>", "Alpha", "alpha", "zeta", "Çankaya"}));
        // Known sources get a readable name, an unknown one such as "other" is shown as it is, and
        // a missing or empty one leaves the cell blank.
        QCOMPARE(column(zv::S_KAYNAK), (QStringList{"", "", "other", "", "Drawing", "Airspace (OpenAIP)"}));
        // A lower limit of 0 ft reads "GND", and 9500 ft with the reference "STD" becomes a flight
        // level: 9500 / 100 = 95, written with three digits as FL095.
        QCOMPARE(cell(4, zv::S_IRTIFA), QString("GND – FL095"));
        QCOMPARE(cell(0, zv::S_IRTIFA), QString("GND – Sınırsız"));
        QCOMPARE(cell(4, zv::S_ETIKET), QString("tag"));
        // Tool tips show their text literally: markup in a name stays text.
        QCOMPARE(p->tablo->item(4, zv::S_ETIKET)->toolTip(), airspace_filter_view::duz_ipucu("tag"));
        QCOMPARE(p->tablo->item(0, zv::S_ETIKET)->toolTip(), QString());
        QCOMPARE(p->tablo->item(1, zv::S_BOLGE)->toolTip(),
                 airspace_filter_view::duz_ipucu("<b>Zulu</b> — double-click to navigate"));
        QVERIFY(p->tablo->item(1, zv::S_BOLGE)->toolTip().contains("&lt;b&gt;Zulu&lt;/b&gt; — double-click to navigate"));
        QVERIFY(p->tablo->item(0, zv::S_AKTIF)->toolTip().contains("Unchecking disables the alert without deleting it"));
        QList<Qt::CheckState> checks;
        for (int r = 0; r < 6; ++r) checks << p->tablo->item(r, zv::S_AKTIF)->checkState();
        // Only a real false unchecks the box. The 0 of "zeta", the null of "alpha" and a missing
        // value all count as active, which leaves "Çankaya" as the one unchecked row and makes the
        // counter's 5 of 6.
        QCOMPARE(checks, (QList<Qt::CheckState>{Qt::Checked, Qt::Checked, Qt::Checked, Qt::Checked, Qt::Checked, Qt::Unchecked}));
        QCOMPARE(p->tablo->item(0, zv::S_AKTIF)->data(Qt::UserRole).toString(), QString("shape_4"));
        QCOMPARE(p->tablo->item(0, zv::S_AKTIF)->flags(), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // Only the first column can be checked, and neither column has the editable flag, so a
        // double click does not open an editor in the cell.
        QCOMPARE(p->tablo->item(0, zv::S_BOLGE)->flags(), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        QCOMPARE(delete_button(0)->text(), QString("Delete"));
        QCOMPARE(delete_button(0)->property("anahtar").toString(), QString("shape_4"));
        QCOMPARE(p->sayac->text(), QString("6 alerts · 5 active"));

        w->bolge_uyarilari = Json::array({Json{{"anahtar", "shape_1"}, {"aktif", false}}});
        // Assigning the member directly tells the window nothing, so the refill has to be asked
        // for.
        p->yenile();
        QCOMPARE(p->sayac->text(), QString("1 alerts · 0 active"));
        QCOMPARE(cell(0, zv::S_BOLGE), QString("shape_1"));
    }

    void a_toggle_goes_to_the_owner_and_refills_after_the_event() {
        store(Json::array({def("shape_1", Json{{"ad", "a"}}), def("shape_2", Json{{"ad", "b"}}), def("shape_3", Json{{"ad", "c"}})}));
        BolgeUyariListesiPenceresi* p = open_from_ribbon();
        QCOMPARE(p->sayac->text(), QString("3 alerts · 3 active"));
        p->tablo->item(1, zv::S_AKTIF)->setCheckState(Qt::Unchecked);
        // The list changes at once, inside the check box's own signal, but the table and counter
        // are refilled later, which is why the next check waits.
        QCOMPARE(w->bolge_uyarilari[1]["aktif"], Json(false));
        QTRY_COMPARE(p->sayac->text(), QString("3 alerts · 2 active"));
        QCOMPARE(p->tablo->item(1, zv::S_AKTIF)->checkState(), Qt::Unchecked);

        // An owner without the switch: the box springs back at the refill.
        p->sahip.bolge_uyarisi_aktif_yap = nullptr;
        p->tablo->item(0, zv::S_AKTIF)->setCheckState(Qt::Unchecked);
        QTRY_COMPARE(p->tablo->item(0, zv::S_AKTIF)->checkState(), Qt::Checked);
        QCOMPARE(w->bolge_uyarilari[0]["aktif"], Json(true));
    }

    void double_clicks_fly_only_from_the_text_columns() {
        store(Json::array({def("shape_1")}));
        w->is_cesium_ready = true;
        BolgeUyariListesiPenceresi* p = open_from_ribbon();
        page.clear();
        // The signals are emitted directly, so the test depends on no mouse position and can also
        // name a row that does not exist.
        emit p->tablo->cellDoubleClicked(0, zv::S_AKTIF);
        emit p->tablo->cellDoubleClicked(0, zv::S_SIL);
        emit p->tablo->cellDoubleClicked(5, zv::S_BOLGE);  // no such row
        QVERIFY(page.scripts.empty());
        emit p->tablo->cellDoubleClicked(0, zv::S_ETIKET);
        QCOMPARE(page.scripts,
                 std::vector<QString>{"window.ZEF && ZEF.BolgeUyari && ZEF.BolgeUyari.bolgeyeGit(\"shape_1\");"});
        QVERIFY(p->isVisible());
    }

    void the_delete_button_asks_first() {
        store(Json::array({def("shape_1", Json{{"ad", "<i>Kuzey</i>"}}), def("shape_2")}));
        BolgeUyariListesiPenceresi* p = open_from_ribbon();
        // Makes sure that row 0 is the named zone, because the delete button below is picked by
        // its row.
        QCOMPARE(cell(0, zv::S_BOLGE), QString("<i>Kuzey</i>"));
        Qt::TextFormat plain = Qt::AutoText;
        bool default_no = false;
        QString seen;
        {
            modal_script::ModalScript no(5000);
            no.then([&](QWidget* m) {
                auto* box = qobject_cast<QMessageBox*>(m);
                QVERIFY(box);
                seen = box->windowTitle() + "|" + box->text();
                plain = box->textFormat();
                default_no = box->defaultButton() == box->button(QMessageBox::No);
                modal_script::click_button(m, "No");
            });
            // The script must be running before the click: the click does not return until the
            // question has been answered.
            no.start();
            delete_button(0)->click();
            QCOMPARE(no.done(), 1);
        }
        // The markup of the name reaches the box unchanged, and the plain text format checked next
        // keeps it from being drawn as italics.
        QCOMPARE(seen, QString("Delete Alert|\"<i>Kuzey</i>\" zone alert will be deleted. Are you sure?"));
        QCOMPARE(plain, Qt::PlainText);
        // With "No" as the default button, a hasty Enter keeps the alert.
        QVERIFY(default_no);
        QCOMPARE(w->bolge_uyarilari.size(), std::size_t(2));
        QCOMPARE(table()->rowCount(), 2);
        {
            modal_script::BoxAnswers yes({"Yes"});
            delete_button(0)->click();
            QCOMPARE(yes.seen().size(), 1);
        }
        QCOMPARE(w->bolge_uyarilari.size(), std::size_t(1));
        QCOMPARE(w->bolge_uyarilari[0]["anahtar"], Json("shape_2"));
        // After a delete the row is gone as soon as the click returns, without the wait that a
        // toggle needs.
        QCOMPARE(table()->rowCount(), 1);
        QCOMPARE(p->sayac->text(), QString("1 alerts · 1 active"));
    }
};

// Supplies main() with an application object and runs the private slots. The generated moc code is
// included after it because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(TestZoneAlertControl)
#include "test_zone_alert_control.moc"
