// The layer dock's live groups, offscreen: the base-map merge and its poll
// setting, airspace categories, counts, records and the record filter, the
// airspace and satellite ticks with their feeds, and refused arguments.

#include "views/overlay_panel.h"

#include "config.h"
#include "support/display_child.h"
#include "support/log_capture.h"
#include "support/peer_fixture.h"
#include "views/airspace_filter_view.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <climits>

using namespace overlay_panel;
using airspace_filter_view::OpenAIPSuzgecKutusu;
using airspace_filter_view::SuzgecKaydi;

namespace {

// Parent widget that also acts as the feed host. A start call raises the flag that the matching
// query returns, so the dock finds the feed running at its next look, and the counters tell one
// start from several. Cases declare it before the dock, so the dock is destroyed first and a
// parent cannot delete a child that a unique_ptr still owns.
class FeedWindow : public QWidget, public LiveFeedHost {
public:
    bool oaip = false, sat = false;
    int oaip_starts = 0, sat_starts = 0, sat_stops = 0;
    std::optional<bool> openaip_tracking_active() const override { return oaip; }
    std::optional<bool> satellite_tracking_active() const override { return sat; }
    void _start_openaip_tracking() override {
        ++oaip_starts;
        oaip = true;
    }
    void _start_satellite_tracking() override {
        ++sat_starts;
        sat = true;
    }
    void _stop_satellite_tracking() override {
        ++sat_stops;
        sat = false;
    }
};

// The list that initTestCase stores in the server's database, so a new dock starts with exactly
// these two base maps. One carries bounds and the other has nothing but a name, which is why
// withdrawing them leads to different page calls.
const char* kList = "[{\"name\": \"1#Uydu\", \"bounds\": {\"west\": 26, \"south\": 36, \"east\": 45, \"north\": 42},"
                    " \"global\": false}, {\"name\": \"Harita\"}]";

// Turns JSON text into the list type the merge takes. The text is parsed before the call returns,
// so a pointer into a temporary byte array, as merge_cases passes, lives long enough.
BaseMapList listesi(const char* json) { return _katman_listesi(json_text::loads(json)); }

Json j(const char* text) { return json_text::loads(text); }

// No object of this type is made. The using-declaration makes the protected startDrag nameable,
// and the member pointer taken through it still belongs to the base class, so merge_during_drag
// can apply it to the dock's own tree without a cast.
struct DragOpener : KatmanAgaci {
    using KatmanAgaci::startDrag;
};

}  // namespace

// Qt Test runs the private slots as cases and feeds a slot from its namesake ending in _data, one
// run per row. The peer server and the config overrides are shared by the whole run, while the
// docks are made anew inside the cases. A failing QCOMPARE or QVERIFY returns from the slot at
// once, so what must be put back is put back before the checks that could fail.
class TestLiveLayers : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    // Page scripts in the order they were sent. Docks from make() write into this one list, so a
    // case with two docks sees the calls of both, and making the second one wipes what the first
    // had recorded.
    QStringList scripts_;

    // Builds a dock whose page is replaced by a recorder. The list is cleared before construction,
    // not after, so a script sent by the constructor would show up; rebuild_and_refresh and
    // deliveries rely on there being none.
    std::unique_ptr<MapLayersDock> make(QWidget* parent = nullptr) {
        scripts_.clear();
        auto d = std::make_unique<MapLayersDock>(parent, [this](const QString& s) { scripts_ << s; }, [] {
            return Json::array();
        });
        d->resize(360, 900);
        return d;
    }
    // Callers dereference the result straight away, so ask for ids the dock is known to hold. To
    // prove that a row is gone, the cases use layer_items.contains instead.
    QTreeWidgetItem* item(MapLayersDock& d, const QString& id) { return d.layer_items.value(id); }
    // Returns the visible texts in tree order, counts included, so one comparison checks names,
    // numbers and placement together.
    QStringList children(QTreeWidgetItem* p) {
        QStringList out;
        for (int i = 0; i < p->childCount(); ++i) out << p->child(i)->text(0);
        return out;
    }
    // A delivery as the live feeds make it: records labelled with their categories.
    Json records(const std::string& kaynak, int n, int kategoriler) {
        Json r = Json::array();
        // The id is the source's first letter plus the index, and categories go round by
        // remainder: ten records with two categories give a0 to a9, even ones in K0 and odd ones
        // in K1. kategoriler must not be 0, as it is the divisor.
        for (int i = 0; i < n; ++i)
            r.push_back(Json{{"_id", kaynak.substr(0, 1) + std::to_string(i)},
                             {"name", "R" + std::to_string(i)},
                             {"_kat", std::to_string(i % kategoriler)},
                             {"_kat_adi", "K" + std::to_string(i % kategoriler) + " — Long"}});
        return r;
    }
    Json counts(const Json& recs) {
        std::map<std::string, int> n;
        std::vector<std::string> order;
        for (const Json& r : recs) {
            const std::string k = r["_kat"].get<std::string>();
            if (!n.count(k)) order.push_back(k);
            ++n[k];
        }
        Json out = Json::array();
        for (const auto& k : order) out.push_back(Json::array({k, "K" + k, n[k]}));
        return out;
    }

private slots:
    void initTestCase() {
        // The peer has to be up before the next steps, because the list is written into its
        // database and its address goes into the config that the docks read.
        peer_ = std::make_unique<peer_fixture::PeerFixture>(peer_fixture::PeerFixture::fast_options());
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        peer_->server().db().query("UPDATE tile_layer_list SET body = ?1 WHERE id = 1", {std::string(kList)});
        config::set("LOCAL_TILE_SERVER_URL", peer_->server().url(false));
        // The value matches the base map listed as 1#Uydu, so neither the prefix nor the letter
        // case counts. merge_cases confirms that this row starts out ticked.
        config::set("VARSAYILAN_ALTLIK", "uydu");
        // Two ids are awkward on purpose. The colon in a:b is also the separator in keys such as
        // leo:a:b, and the quote in o'q has to be escaped when the id goes into a single-quoted
        // script argument.
        config::set("SATELLITE_TAKIMLAR", j("[[\"starlink\", \"Starlink\", \"\"], [\"gps\", \"GPS\", \"\"],"
                                            " [\"a:b\", \"Colon\", \"\"], [\"o'q\", \"Quote\", \"\"]]"));
        // The catch-all group is a setting of its own. Its id joins the labels at the end, as
        // satellite_counts checks, unless a label already has that id, which is the case in
        // catch_all_replaces_a_label.
        config::set("SATELLITE_TAKIM_DIGER", j("[\"diger\", \"Other\"]"));
    }
    void cleanupTestCase() {
        peer_.reset();
        // Overrides last until here. A case that changes a shared key therefore sets the usual
        // value again itself, or the cases after it would run with the changed one.
        config::reset_overrides();
    }

    // -- base-map merge -----------------------------------------------------------------

    void merge_cases_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("changed");
        // The exact sequence of page calls, compared as a whole, so a surplus call or a changed
        // order fails the row just as a missing call does.
        QTest::addColumn<QStringList>("scripts");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QStringList>("order");
        const QString uydu = "{\"name\": \"1#Uydu\", \"bounds\": {\"west\": 26, \"south\": 36, \"east\": 45, \"north\": 42}, \"global\": false}";
        const QString order = "window.setBaseLayerOrder && setBaseLayerOrder(";
        QTest::newRow("same list") << "[" + uydu + ", {\"name\": \"Harita\"}]" << true << false << QStringList() << ""
                                   << QStringList({"Local:1#Uydu", "Local:Harita"});
        // Bounds are compared by value: 42.0 equals 42 and the order of keys is ignored. A
        // comparison of the raw text would report a change here and send calls for a list that
        // means the same.
        QTest::newRow("fractions equal integers, key order ignored")
            << "[{\"name\": \"1#Uydu\", \"bounds\": {\"north\": 42.0, \"east\": 45, \"south\": 36.0, \"west\": 26}, \"global\": false},"
               " {\"name\": \"Harita\"}]"
            << true << false << QStringList() << "" << QStringList({"Local:1#Uydu", "Local:Harita"});
        // The details of the new base map go out before the order that mentions it. They hold
        // maxLevel without the name, since the name is already the key.
        QTest::newRow("one added") << "[" + uydu + ", {\"name\": \"Harita\"}, {\"name\": \"Yeni\", \"maxLevel\": 5}]" << true
                                   << true
                                   << QStringList({"window.setBaseLayerBounds && setBaseLayerBounds({\"Local:Yeni\": {\"maxLevel\": 5}})",
                                                   order + "[\"Local:1#Uydu\", \"Local:Harita\", \"Local:Yeni\"])"})
                                   << "eklenen: ['Yeni'], silinen: [], bilgisi değişen: []"
                                   << QStringList({"Local:1#Uydu", "Local:Harita", "Local:Yeni"});
        // The ticked layer is switched off first, then its bounds are cleared with null, and the
        // order without it comes last.
        QTest::newRow("checked one withdrawn")
            << "[{\"name\": \"Harita\"}]" << true << true
            << QStringList({"window.toggleBaseLayer && toggleBaseLayer('Local:1#Uydu', 0)",
                            "window.setBaseLayerBounds && setBaseLayerBounds({\"Local:1#Uydu\": null})",
                            order + "[\"Local:Harita\"])"})
            << "eklenen: [], silinen: ['1#Uydu'], bilgisi değişen: []" << QStringList({"Local:Harita"});
        // The new entry has no bounds, and the call replaces the old details instead of adding to
        // them, so maxLevel stands alone. The sequence is the same, so no order call follows. The
        // log gives changed names without the 1# prefix but removed ones with it.
        QTest::newRow("extent changed, then dropped")
            << "[{\"name\": \"1#Uydu\", \"maxLevel\": 9}, {\"name\": \"Harita\"}]" << true << true
            << QStringList({"window.setBaseLayerBounds && setBaseLayerBounds({\"Local:1#Uydu\": {\"maxLevel\": 9}})"})
            << "eklenen: [], silinen: [], bilgisi değişen: ['Uydu']" << QStringList({"Local:1#Uydu", "Local:Harita"});
        // The merge reports a change although the three lists in the log are empty, because the
        // sequence alone differs. The size key does not count as a detail of the base map, so
        // Harita gets no bounds call.
        QTest::newRow("order only") << "[{\"name\": \"Harita\", \"size\": 1}, " + uydu + "]" << true << true
                                    << QStringList({order + "[\"Local:Harita\", \"Local:1#Uydu\"])"})
                                    << "eklenen: [], silinen: [], bilgisi değişen: []"
                                    << QStringList({"Local:Harita", "Local:1#Uydu"});
        // Harita goes without a call of its own: it was not ticked, so there is nothing to switch
        // off, and it had no bounds to clear.
        QTest::newRow("empty list") << "[]" << true << true
                                    << QStringList({"window.toggleBaseLayer && toggleBaseLayer('Local:1#Uydu', 0)",
                                                    "window.setBaseLayerBounds && setBaseLayerBounds({\"Local:1#Uydu\": null})",
                                                    order + "[])"})
                                    << "eklenen: [], silinen: ['1#Uydu', 'Harita'], bilgisi değişen: []" << QStringList();
        // The tree, the default order and the log follow the new list although the page is not
        // active yet. Only the scripts are held back.
        QTest::newRow("before activation nothing is sent")
            << "[{\"name\": \"Harita\"}, {\"name\": \"Yeni\"}]" << false << true << QStringList()
            << "eklenen: ['Yeni'], silinen: ['1#Uydu'], bilgisi değişen: []" << QStringList({"Local:Harita", "Local:Yeni"});
    }
    void merge_cases() {
        QFETCH(QString, list);
        QFETCH(bool, ready);
        QFETCH(bool, changed);
        QFETCH(QStringList, scripts);
        QFETCH(QString, log);
        QFETCH(QStringList, order);
        auto d = make();
        QCOMPARE(d->altlik_sirasi(), QStringList({"Local:1#Uydu", "Local:Harita"}));
        QCOMPARE(item(*d, "Local:1#Uydu")->checkState(0), Qt::Checked);
        // The flag is set directly instead of through activate_checked_layers, so the activation
        // scripts and the poll timer stay out of what the row compares.
        d->_katmanlar_etkin = ready;
        // A merge that comes from the server must not be announced as a layout change, whatever
        // the row alters. The count is checked to be 0 below.
        QSignalSpy layout(d.get(), &MapLayersDock::duzenDegisti);
        log_capture::LogCapture lc;
        scripts_.clear();
        QCOMPARE(d->altlik_listesini_guncelle(listesi(list.toUtf8().constData())), changed);
        QCOMPARE(scripts_, scripts);
        QCOMPARE(d->altlik_sirasi(), order);
        // The dock here has no personal order, so the shown order and the default order must move
        // together. merge_states_come_back covers the case where they part.
        QCOMPARE(d->_varsayilan_altlik_sirasi, order);
        // The lookup table has to shrink with the tree. An entry left over for a withdrawn base
        // map would show up as a size too large.
        QCOMPARE(QStringList(d->base_map_items.keys()).size(), order.size());
        QCOMPARE(layout.count(), 0);
        if (log.isEmpty())
            QVERIFY(!lc.has("Harita altlıkları sunucudan güncellendi"));
        else
            QVERIFY2(lc.has(("Harita altlıkları sunucudan güncellendi — " + log).toStdString()), qPrintable(log));
        for (const QString id : {"Local:1#Uydu", "Local:Harita"})
            if (!order.contains(id)) {
                // A withdrawn id must leave the live tables, yet its tick is parked among the
                // pending states so that the base map can get it back when it is listed again.
                QVERIFY(!d->layer_items.contains(id));
                QVERIFY(!d->opacity_values.contains(id));
                QVERIFY(d->_bekleyen_durumlar.contains(id));
            }
    }

    void merge_states_come_back() {
        auto d = make();
        d->_katmanlar_etkin = true;
        // An empty list is a real answer that withdraws what was there. It differs from
        // std::nullopt at the end of this case, which stands for no list and changes nothing.
        QVERIFY(d->altlik_listesini_guncelle(BaseMapList{}));
        // The fallback is the opposite of the expected value, here and in the next check, so a
        // missing entry fails instead of passing by chance.
        QCOMPARE(d->_bekleyen_durumlar.value("Local:1#Uydu", false), true);
        QCOMPARE(d->_bekleyen_durumlar.value("Local:Harita", true), false);
        // The default base map was ticked by the user off: it comes back unticked.
        d->_bekleyen_durumlar.insert("Local:1#Uydu", false);
        d->_bekleyen_durumlar.insert("Local:Harita", true);
        scripts_.clear();
        QVERIFY(d->altlik_listesini_guncelle(listesi(kList)));
        QCOMPARE(item(*d, "Local:1#Uydu")->checkState(0), Qt::Unchecked);
        QCOMPARE(item(*d, "Local:Harita")->checkState(0), Qt::Checked);
        // A pending state is used up when its item comes back. If it stayed, it could override a
        // later choice the next time the base map is withdrawn and listed.
        QVERIFY(d->_bekleyen_durumlar.empty());
        // The toggle is the last script, after the calls for bounds and order, so the page already
        // knows the layer when it is switched on.
        QCOMPARE(scripts_.last(), QString("window.toggleBaseLayer && toggleBaseLayer('Local:Harita', 1)"));
        QCOMPARE(item(*d, "Local:1#Uydu")->toolTip(0), QString(ALTLIK_IPUCU));

        // A personal order survives a merge that adds a base map.
        QVERIFY(d->altlik_tasi(item(*d, "Local:Harita"), item(*d, "Local:1#Uydu")));
        QVERIFY(d->altlik_listesini_guncelle(listesi("[{\"name\": \"1#Uydu\"}, {\"name\": \"Harita\"}, {\"name\": \"Z\"}]")));
        // Z appears right behind Harita, its neighbour in the server's list, and not at the end.
        // The default order below keeps the server's own sequence, so the two lists differ from
        // here on.
        QCOMPARE(d->altlik_sirasi(), QStringList({"Local:Harita", "Local:Z", "Local:1#Uydu"}));
        QCOMPARE(d->_varsayilan_altlik_sirasi, QStringList({"Local:1#Uydu", "Local:Harita", "Local:Z"}));

        // A search under way applies to new base maps.
        d->search_box->setText("harita");
        QVERIFY(d->altlik_listesini_guncelle(listesi("[{\"name\": \"Harita\"}, {\"name\": \"Yeni\"}]")));
        // The new row is hidden as soon as it is made, because it does not contain the text in the
        // search box. Without this, a poll during a search would add rows that do not match.
        QVERIFY(item(*d, "Local:Yeni")->isHidden());
        QVERIFY(!item(*d, "Local:Harita")->isHidden());
        QVERIFY(!d->altlik_listesini_guncelle(std::nullopt));
    }

    void merge_pending_cap() {
        config::set("KATMAN_DUZENI_AZAMI_BEKLEYEN", 2);
        auto d = make();
        // Pending states of other kinds, as a restored layout leaves them: the merge's cap leaves them be.
        d->_bekleyen_durumlar.insert("openaip_kat:airspaces:4", true);
        d->_bekleyen_durumlar.insert("satellite_takim:meo:gps", false);
        // Trace with the cap at 2: this merge withdraws the two starting base maps, which fills
        // the cap. The next one withdraws A, B and C, so five states compete and the oldest three
        // go, leaving B and C.
        QVERIFY(d->altlik_listesini_guncelle(listesi("[{\"name\": \"A\"}, {\"name\": \"B\"}, {\"name\": \"C\"}]")));
        QVERIFY(d->altlik_listesini_guncelle(listesi("[{\"name\": \"D\"}]")));
        // Five withdrawn in two merges; the two most recent stay.
        QCOMPARE(d->_bekleyen_durumlar.keys(),
                 QStringList({"openaip_kat:airspaces:4", "satellite_takim:meo:gps", "Local:B", "Local:C"}));
        // One listed again takes its state back and no longer counts: B stays beside the next withdrawn.
        QVERIFY(d->altlik_listesini_guncelle(listesi("[{\"name\": \"D\"}, {\"name\": \"C\"}]")));
        QVERIFY(d->altlik_listesini_guncelle(listesi("[{\"name\": \"C\"}]")));
        // The usual cap is set again before the last check, since a failing QCOMPARE would return
        // and leave 2 in place for the cases that follow.
        config::set("KATMAN_DUZENI_AZAMI_BEKLEYEN", 2000);
        QCOMPARE(d->_bekleyen_durumlar.keys(),
                 QStringList({"openaip_kat:airspaces:4", "satellite_takim:meo:gps", "Local:B", "Local:D"}));
    }

    // A drag exists only on a platform with one: offscreen, the case runs in a child on the display.
    void merge_during_drag() {
        // The first process goes no further than this block. It starts the same case in a child on
        // the display, where on_display() is true and the code below runs, and it takes over the
        // child's result and output.
        if (!test_support::on_display()) {
            if (qEnvironmentVariableIsEmpty("DISPLAY")) QSKIP("a real drag needs a display");
            const auto run = test_support::run_on_display("TestLiveLayers", "merge_during_drag");
            QVERIFY2(run.passed, run.output.constData());
            return;
        }
        auto d = make();
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        auto* t = d->tree_layers;
        // Both start with the opposite of what is expected at the end, so a timer that never fired
        // cannot look like a pass.
        bool sonuc = true, suruklendi = false;
        // startDrag does not return until the drag is over, so the merge has to be tried from a
        // timer that was queued beforehand. The same callback then sends Escape, which ends the
        // drag and lets the case continue.
        QTimer::singleShot(50, t, [&] {
            suruklendi = t->suruklenen() != nullptr;
            sonuc = d->altlik_listesini_guncelle(BaseMapList{});
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(t, &esc);
        });
        // If the first Escape does not end the drag, another follows every three seconds. Without
        // that, startDrag could hold up the whole run.
        QTimer watchdog;
        watchdog.setInterval(3000);
        QObject::connect(&watchdog, &QTimer::timeout, t, [t] {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(t, &esc);
        });
        watchdog.start();
        // startDrag takes the allowed actions but no item, so the row to be dragged has to be made
        // current first.
        t->setCurrentItem(item(*d, "Local:Harita"));
        (t->*(&DragOpener::startDrag))(Qt::MoveAction);
        QVERIFY(suruklendi);
        // The merge is refused while a row is being dragged. Both rows stay, so the dragged item
        // is not deleted while the drag still uses it.
        QVERIFY(!sonuc);
        QCOMPARE(d->root_base->childCount(), 2);
        // The same list is accepted once the drag is over, which shows that a refused merge is not
        // remembered as done.
        QVERIFY(d->altlik_listesini_guncelle(BaseMapList{}));
    }

    void refresh_setting_data() {
        QTest::addColumn<Json>("value");
        QTest::addColumn<int>("interval");  // 0: no poll
        QTest::addColumn<QString>("warning");
        QTest::newRow("missing") << Json() << 0 << "";
        QTest::newRow("zero") << Json(0) << 0 << "";
        QTest::newRow("negative") << Json(-50) << 0 << "";
        QTest::newRow("false") << Json(false) << 0 << "";
        QTest::newRow("empty text") << Json("") << 0 << "";
        // The fraction is cut off, not rounded: 250.9 gives 250 milliseconds.
        QTest::newRow("fraction") << Json(250.9) << 250 << "";
        QTest::newRow("numeric text") << Json("400") << 400 << "";
        // A warning belongs to values that cannot be read as a number. Missing, false, empty, zero
        // and negative values turn the poll off without one.
        QTest::newRow("no number") << Json("often") << 0 << "TILE_LAYERS_REFRESH_MS bir sayı değil";
        QTest::newRow("list") << j("[1]") << 0 << "TILE_LAYERS_REFRESH_MS bir sayı değil";
        // A QTimer interval is an int, so 1e12 is limited to INT_MAX, which is 2147483647. The
        // poll still runs, with a warning about the limit.
        QTest::newRow("beyond the timer") << Json(1e12) << INT_MAX << "zamanlayıcının sınırını aşıyor";
    }
    void refresh_setting() {
        QFETCH(Json, value);
        QFETCH(int, interval);
        QFETCH(QString, warning);
        config::set("TILE_LAYERS_REFRESH_MS", value);
        log_capture::LogCapture lc;
        auto d = make();
        d->activate_checked_layers();
        // Set back to 0 before the first check, so that a row that fails here does not leave
        // polling switched on for the docks of later cases.
        config::set("TILE_LAYERS_REFRESH_MS", 0);
        // Activation went on: the default base map was switched on.
        QVERIFY(scripts_.contains("window.toggleBaseLayer && toggleBaseLayer('Local:1#Uydu', 1)"));
        QCOMPARE(d->_altlik_yoklama_zamanlayici->isActive(), interval > 0);
        if (interval > 0) QCOMPARE(d->_altlik_yoklama_zamanlayici->interval(), interval);
        if (!warning.isEmpty()) QVERIFY(lc.has(warning.toStdString()));
        // A second activation keeps a running timer as it was.
        config::set("TILE_LAYERS_REFRESH_MS", 77);
        d->activate_checked_layers();
        config::set("TILE_LAYERS_REFRESH_MS", 0);
        // A timer that was not running reads the setting again. The fraction row therefore stays
        // at 250, while the zero row, which had no poll, now shows 77.
        QCOMPARE(d->_altlik_yoklama_zamanlayici->interval(), interval > 0 ? interval : 77);
    }

    // -- airspace categories and counts ------------------------------------------------

    void count_texts() {
        QCOMPARE(MapLayersDock::_uydu_sayi_metni(999), QString("999"));
        QCOMPARE(MapLayersDock::_uydu_sayi_metni(1000), QString("1.000"));
        QCOMPARE(MapLayersDock::_uydu_sayi_metni(2005), QString("2.005"));
        QCOMPARE(MapLayersDock::_uydu_sayi_metni(12345), QString("12.345"));
        QCOMPARE(MapLayersDock::_uydu_sayi_metni(1000000), QString("1.000.000"));
        auto d = make();
        Json recs = Json::array();
        // The first 12 records, s0 to s11, are in category 4 and the other 1192 are in category 0.
        // The numbers below follow from this split.
        for (int i = 0; i < 1204; ++i)
            recs.push_back(Json{{"_id", "s" + std::to_string(i)}, {"_kat", i < 12 ? "4" : "0"}});
        d->openaip_kayitlarini_ayarla("airspaces", recs);
        QCOMPARE(d->_openaip_metin("airspaces", std::nullopt, "Airspaces", 1204), QString("Airspaces (1.204)"));
        // s100 to s105 are all in category 0. The source therefore shows 1204 - 6 = 1198 of 1204,
        // while category 4 has nothing hidden and keeps the plain form.
        for (int i = 100; i < 106; ++i) d->_openaip_gizli["airspaces"].insert("s" + std::to_string(i));
        QCOMPARE(d->_openaip_metin("airspaces", std::nullopt, "Airspaces", 1204), QString("Airspaces (1.198/1.204)"));
        QCOMPARE(d->_openaip_metin("airspaces", QString("4"), "CTR", 12), QString("CTR (12)"));
        // Now 18 ids are hidden: 1204 - 18 = 1186 for the source, 12 - 12 = 0 for category 4 and
        // 1192 - 6 = 1186 for category 0.
        for (int i = 0; i < 12; ++i) d->_openaip_gizli["airspaces"].insert("s" + std::to_string(i));
        QCOMPARE(d->_openaip_metin("airspaces", std::nullopt, "Airspaces", 1204), QString("Airspaces (1.186/1.204)"));
        QCOMPARE(d->_openaip_metin("airspaces", QString("4"), "CTR", 12), QString("CTR (0/12)"));
        QCOMPARE(d->_openaip_metin("airspaces", QString("0"), "Other", 1192), QString("Other (1.186/1.192)"));
        // The count passed in can be smaller than the number of hidden records: 3 - 6 would be -3,
        // and the text shows 0.
        QCOMPARE(d->_openaip_metin("airspaces", QString("0"), "Few", 3), QString("Few (0/3)"));  // never below 0
        QCOMPARE(d->_openaip_metin("airports", std::nullopt, "Airports", 0), QString("Airports (0)"));
    }

    void rebuild_and_refresh() {
        FeedWindow win;
        auto d = make(&win);
        QTreeWidgetItem* src = d->_openaip_kaynak_ogeleri.value("airspaces");
        QCOMPARE(src->text(0), QString("Airspaces"));
        QCOMPARE(src->toolTip(0), QString("Right-click: select records to display"));

        // An unknown source: nothing stored, changed or sent.
        d->airspace_classeslerini_goster("volcanoes", j("[[\"1\", \"A\", 3]]"));
        QVERIFY(scripts_.isEmpty());
        QVERIFY(!d->_openaip_sayilar.count("volcanoes"));

        // The first delivery under an unchecked source: categories unchecked, whatever was remembered.
        d->_bekleyen_durumlar.insert("openaip_kat:airspaces:4", true);
        d->airspace_classeslerini_goster("airspaces", j("[[\"4\", \"CTR — Control Zone\", 1200], [\"7\", \"TMA\", 4]]"));
        QCOMPARE(children(src), QStringList({"CTR — Control Zone (1.200)", "TMA (4)"}));
        // The source's number is the sum of its categories, 1200 + 4, and not the number of stored
        // records; none have been delivered yet.
        QCOMPARE(src->text(0), QString("Airspaces (1.204)"));
        QCOMPARE(item(*d, "openaip_kat:airspaces:4")->checkState(0), Qt::Unchecked);
        QCOMPARE(scripts_, QStringList({"window.toggleOpenAIPEntityLayer && toggleOpenAIPEntityLayer('airspaces', false)",
                                        "window.setAirspaceClassesler && setAirspaceClassesler({\"airspaces:4\": false, "
                                        "\"airspaces:7\": false})"}));
        QVERIFY(!d->_bekleyen_durumlar.contains("openaip_kat:airspaces:4"));  // consumed either way

        // A category delivered again keeps its item and state, takes the new count and place.
        QTreeWidgetItem* tma = item(*d, "openaip_kat:airspaces:7");
        src->setCheckState(0, Qt::Checked);  // ticks its categories too
        tma->setCheckState(0, Qt::Unchecked);
        d->_bekleyen_durumlar.insert("openaip_kat:airspaces:9", false);
        // The ticks above have sent scripts of their own, so the list is emptied before the
        // delivery under test.
        scripts_.clear();
        QSignalSpy layout(d.get(), &MapLayersDock::duzenDegisti);
        d->airspace_classeslerini_goster("airspaces", j("[[\"9\", \"New\", 2], [\"7\", \"TMA\", 5], [\"8\", \"Fresh\", 1]]"));
        // Ticks are set and rows moved while the delivery is taken in, but the user did none of
        // it, so no layout change may be announced.
        QCOMPARE(layout.count(), 0);
        QCOMPARE(item(*d, "openaip_kat:airspaces:7"), tma);
        QCOMPARE(children(src), QStringList({"New (2)", "TMA (5)", "Fresh (1)"}));
        QCOMPARE(tma->checkState(0), Qt::Unchecked);
        QCOMPARE(item(*d, "openaip_kat:airspaces:9")->checkState(0), Qt::Unchecked);  // remembered off
        QCOMPARE(item(*d, "openaip_kat:airspaces:8")->checkState(0), Qt::Checked);    // takes the source's state
        QVERIFY(!d->layer_items.contains("openaip_kat:airspaces:4"));
        QCOMPARE(scripts_.last(), QString("window.setAirspaceClassesler && setAirspaceClassesler({\"airspaces:9\": false, "
                                          "\"airspaces:7\": false, \"airspaces:8\": true})"));

        // Hidden records: only categories that have some show the pair form.
        d->openaip_kayitlarini_ayarla("airspaces", j("[{\"_id\": \"x1\", \"_kat\": \"7\"}, {\"_id\": \"x2\", \"_kat\": \"9\"}]"));
        d->_openaip_suzgec_uygula("airspaces", {}, {"x1"});
        QCOMPARE(children(src), QStringList({"New (2)", "TMA (4/5)", "Fresh (1)"}));
        // The categories now add up to 2 + 5 + 1 = 8. With x1 hidden, 7 are left, and its category
        // 7 goes from 5 to 4.
        QCOMPARE(src->text(0), QString("Airspaces (7/8)"));

        // The slider open under this source is closed by a rebuild; one elsewhere stays.
        d->_open_slider(item(*d, "openaip:airports"));
        d->airspace_classeslerini_goster("airspaces", j("[[\"7\", \"TMA\", 5]]"));
        QVERIFY(d->current_slider_item);
        d->_open_slider(tma);
        d->airspace_classeslerini_goster("airspaces", j("[[\"7\", \"TMA\", 5]]"));
        QVERIFY(!d->current_slider_item);

        // An empty delivery: no categories, the count 0, still the source call and no categories call.
        d->openaip_kayitlarini_ayarla("airspaces", Json());
        scripts_.clear();
        d->airspace_classeslerini_goster("airspaces", Json());
        QCOMPARE(src->childCount(), 0);
        QCOMPARE(src->text(0), QString("Airspaces (0)"));
        QVERIFY(!d->layer_items.contains("openaip_kat:airspaces:7"));
        // The categories are gone but the source is still ticked, so the page is told true again.
        // A call with an empty category map is left out.
        QCOMPARE(scripts_, QStringList({"window.toggleOpenAIPEntityLayer && toggleOpenAIPEntityLayer('airspaces', true)"}));

        // A refresh of a source never delivered does nothing.
        d->_openaip_metinleri_tazele("navaids");
        // A source that was never delivered has no number at all. This sets it apart from one
        // delivered empty, which shows (0).
        QCOMPARE(d->_openaip_kaynak_ogeleri.value("navaids")->text(0), QString("Navigation Aids"));
    }

    void refused_counts_data() {
        QTest::addColumn<Json>("counts");
        QTest::newRow("no list") << j("{\"4\": 3}");
        QTest::newRow("no triple") << j("[[\"4\", \"CTR\"]]");
        QTest::newRow("text count") << j("[[\"4\", \"CTR\", \"3\"]]");
        QTest::newRow("negative count") << j("[[\"4\", \"CTR\", -1]]");
        QTest::newRow("fraction count") << j("[[\"4\", \"CTR\", 1.5]]");
        QTest::newRow("list as key") << j("[[[\"4\"], \"CTR\", 3]]");
        // The good entry comes first, so the row passes only if the whole list is checked before
        // anything is stored or built.
        QTest::newRow("a good one, then a bad one") << j("[[\"5\", \"D\", 3], \"x\"]");
        // Two entries with one key would claim the same item id, so the list is refused instead of
        // letting the later one win.
        QTest::newRow("a key twice") << j("[[\"5\", \"D\", 3], [\"5\", \"E\", 1]]");
    }
    void refused_counts() {
        QFETCH(Json, counts);
        auto d = make();
        d->airspace_classeslerini_goster("airports", j("[[\"1\", \"Civil\", 3]]"));
        // The old item is compared by address below. Equal texts alone would also pass if the
        // category had been removed and built again.
        QTreeWidgetItem* old = item(*d, "openaip_kat:airports:1");
        scripts_.clear();
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, d->airspace_classeslerini_goster("airports", counts));
        QCOMPARE(children(d->_openaip_kaynak_ogeleri.value("airports")), QStringList({"Civil (3)"}));
        QCOMPARE(item(*d, "openaip_kat:airports:1"), old);
        QCOMPARE(d->_openaip_sayilar["airports"], j("[[\"1\", \"Civil\", 3]]"));
        // An exception must not leave the tree with its signals blocked, or later ticks would no
        // longer reach the dock.
        QVERIFY(!d->tree_layers->signalsBlocked());
        QVERIFY(scripts_.isEmpty());
    }

    // -- records, hidden sets and the filter ---------------------------------------------

    void deliveries_data() {
        QTest::addColumn<Json>("delivery");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("null") << Json() << QStringList();
        // A single object counts as a list with one record.
        QTest::newRow("one record") << j("{\"_id\": \"a1\"}") << QStringList({"a1"});
        // A record may be a GeoJSON feature, whose id sits under properties, or a flat map. Both
        // forms can be mixed in one delivery.
        QTest::newRow("feature and flat") << j("[{\"type\": \"Feature\", \"properties\": {\"_id\": \"f\"}}, {\"_id\": \"g\"}]")
                                          << QStringList({"f", "g"});
        QTest::newRow("non-maps and no _id") << j("[1, \"x\", null, [], {\"name\": \"n\"}, {\"_id\": null}, {\"_id\": \"k\"}]")
                                             << QStringList({"k"});
        // Ids are turned into text: 42 gives "42", 4.5 keeps its fraction and true becomes "True"
        // with a capital letter. Hidden sets compare these texts, so the form matters.
        QTest::newRow("numeric ids") << j("[{\"_id\": 42}, {\"_id\": 4.5}, {\"_id\": true}]")
                                     << QStringList({"42", "4.5", "True"});
    }
    void deliveries() {
        QFETCH(Json, delivery);
        QFETCH(QStringList, ids);
        auto d = make();
        d->openaip_kayitlarini_ayarla("airports", delivery);
        QStringList got;
        for (const auto& e : d->_openaip_kayitlar["airports"]) got << QString::fromStdString(e.kimlik);
        QCOMPARE(got, ids);
        // The hidden set is sent with each accepted delivery, even when both the delivery and the
        // set are empty.
        QCOMPARE(scripts_, QStringList({"window.setOpenAIPKayitGizli && setOpenAIPKayitGizli(\"airports\", [])"}));
        // A delivery of no list at all is refused and keeps what was stored.
        d->openaip_kayitlarini_ayarla("airports", Json("text"));
        // The bad delivery is dropped without an exception, unlike bad counts. A stored list that
        // had been cleared would show up as size 0 in the rows with ids.
        QCOMPARE(int(d->_openaip_kayitlar["airports"].size()), int(ids.size()));
    }

    void record_entries() {
        // The fields are trimmed before they are judged. The blank icaoCode therefore counts as
        // absent and the code comes from identifier, and the numeric id and category become text.
        const auto e = kayit_girdisi(j("{\"properties\": {\"_id\": 7, \"name\": \"  Esenboğa  \", \"icaoCode\": \" \","
                                       " \"identifier\": \" LTAC \", \"_kat\": 2, \"_kat_adi\": \"Intl\"}}"));
        QVERIFY(e);
        QCOMPARE(e->kimlik, std::string("7"));
        QCOMPARE(e->ad, std::string("Esenboğa"));
        QCOMPARE(e->kod, std::string("LTAC"));
        QCOMPARE(e->kat, std::string("2"));
        QCOMPARE(e->kat_adi, std::string("Intl"));
        QCOMPARE(kayit_girdisi(j("{\"_id\": \"x\", \"name\": null}"))->ad, std::string("(unnamed)"));
        QCOMPARE(kayit_girdisi(j("{\"_id\": \"x\", \"name\": 12}"))->ad, std::string("12"));
        // When properties is present it is the only place searched for the id. The outer _id is
        // not used as a fallback, so there is no entry.
        QVERIFY(!kayit_girdisi(j("{\"properties\": {\"name\": \"x\"}, \"_id\": \"outer\"}")));
    }

    void hidden_sets_follow_deliveries() {
        auto d = make();
        d->openaip_kayitlarini_ayarla("airspaces", records("airspaces", 10, 2));
        scripts_.clear();
        QSignalSpy layout(d.get(), &MapLayersDock::duzenDegisti);
        // The first set is what to show and the second what to hide. b7 matches none of the
        // records a0 to a9, yet it is stored and sent like the others.
        d->_openaip_suzgec_uygula("airspaces", {}, {"b7", "a2", "a9"});
        d->_openaip_suzgec_uygula("airspaces", {"a9"}, {});
        // Unlike a delivery, a change made through the filter counts as a layout change, once per
        // call.
        QCOMPARE(layout.count(), 2);
        // The ids reach the page in sorted order, not in the order given: b7 was named first but
        // a2 is sent first.
        QCOMPARE(scripts_.last(), QString("window.setOpenAIPKayitGizli && setOpenAIPKayitGizli(\"airspaces\", [\"a2\", \"b7\"])"));
        // Shown and hidden at once: hidden.
        d->_openaip_suzgec_uygula("airspaces", {"a3"}, {"a3"});
        QVERIFY(d->_openaip_gizli["airspaces"].count("a3"));
        // A delivery without some hidden ids forgets exactly those; an empty one forgets none.
        scripts_.clear();
        // Hidden before this are a2, a3 and b7. The delivery holds a2 and zz, so a3 and b7 are
        // forgotten and a2 stays hidden.
        d->openaip_kayitlarini_ayarla("airspaces", j("[{\"_id\": \"a2\"}, {\"_id\": \"zz\"}]"));
        QCOMPARE(scripts_, QStringList({"window.setOpenAIPKayitGizli && setOpenAIPKayitGizli(\"airspaces\", [\"a2\"])"}));
        d->openaip_kayitlarini_ayarla("airspaces", Json::array());
        QCOMPARE(int(d->_openaip_gizli["airspaces"].size()), 1);
    }

    void filter_rows_and_titles() {
        auto d = make();
        // Records what the dock passed to each box. The box is held by QPointer because it is
        // deleted after closing, and the pointer turning null is how the case sees that.
        struct Opened {
            QString title;
            QList<SuzgecKaydi> rows;
            QSet<QString> hidden;
            QPointer<OpenAIPSuzgecKutusu> box;
        };
        QList<Opened> opened;
        // The factory still builds the real box, so closing, deletion and the signal back to the
        // dock work as usual. It merely notes the arguments on the way.
        d->suzgec_fabrikasi = [&](const QString& t, const QList<SuzgecKaydi>& r, const QSet<QString>& h, QWidget* p) {
            auto* b = new OpenAIPSuzgecKutusu(t, r, h, p);
            opened.push_back({t, r, h, b});
            return b;
        };
        d->openaip_kayitlarini_ayarla(
            "airspaces", j("[{\"_id\": \"1\", \"name\": \"Ankara\", \"icaoCode\": \"LTAA\", \"_kat\": \"4\", \"_kat_adi\": \"CTR — Control Zone\"},"
                           " {\"_id\": \"2\", \"name\": \"TMA\", \"identifier\": \"TMA\", \"_kat\": \"7\", \"_kat_adi\": \"TMA\"},"
                           " {\"_id\": \"3\", \"_kat\": \"4\"}]"));
        // The category name has parentheses of its own. With record 3 hidden its text becomes CTR
        // (Zone) (1/2), so the title must lose the last pair and keep the first.
        d->airspace_classeslerini_goster("airspaces", j("[[\"4\", \"CTR (Zone)\", 2], [\"7\", \"TMA\", 1]]"));
        d->_openaip_suzgec_uygula("airspaces", {}, {"3"});

        d->_openaip_suzgec_ac("openaip:airspaces", QPoint(10, 10));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0].title, QString("Airspaces"));
        QCOMPARE(opened[0].hidden, QSet<QString>({"3"}));
        QStringList labels, tips;
        for (const auto& r : opened[0].rows) labels << r.metin, tips << r.ipucu;
        // The label takes the category name up to the dash and leaves the full name to the tip. A
        // code equal to the name is not repeated, so there is no TMA (TMA), and a record without a
        // category name has nothing after its label.
        QCOMPARE(labels, QStringList({"Ankara (LTAA)  —  CTR", "TMA  —  TMA", "(unnamed)"}));
        QCOMPARE(tips, QStringList({"CTR — Control Zone", "TMA", ""}));
        QCOMPARE(d->_openaip_suzgec.data(), opened[0].box.data());

        // A category: only its records, no category after the label; the count is dropped from the title.
        d->_openaip_suzgec_ac("openaip_kat:airspaces:4", QPoint(10, 10));
        // Opening a second box closes the first, but its deletion comes later through the event
        // loop, so this waits instead of checking once.
        QTRY_VERIFY(!opened[0].box);  // the first box was closed and is gone
        QCOMPARE(opened[1].title, QString("Airspaces  ›  CTR (Zone)"));
        labels.clear();
        for (const auto& r : opened[1].rows) labels << r.metin;
        QCOMPARE(labels, QStringList({"Ankara (LTAA)", "(unnamed)"}));

        // The box's change reaches the source's one set and its texts.
        emit opened[1].box->secimDegisti({"3"}, {"1"});
        QCOMPARE(d->_openaip_gizli["airspaces"], (std::set<std::string>{"1"}));
        QCOMPARE(item(*d, "openaip_kat:airspaces:4")->text(0), QString("CTR (Zone) (1/2)"));

        // A source never delivered gives a box without rows.
        d->_openaip_suzgec_ac("openaip:navaids", QPoint(10, 10));
        // The title comes from the source's row, which exists before a delivery does.
        QCOMPARE(opened[2].title, QString("Navigation Aids"));
        QVERIFY(opened[2].rows.isEmpty());
        // A replaced box's late end leaves the pointer to its successor.
        QTRY_VERIFY(!opened[1].box);
        QCOMPARE(d->_openaip_suzgec.data(), opened[2].box.data());
        opened[2].box->close();
        QTRY_VERIFY(!d->_openaip_suzgec);
    }

    void real_filter_box() {
        // The real box, through the dock's own right-click path.
        auto d = make();
        // No factory is set here, so the dock creates the box on its own.
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        d->openaip_kayitlarini_ayarla("airports", j("[{\"_id\": \"p1\", \"name\": \"Esenboğa\"}, {\"_id\": \"p2\", \"name\": \"Atatürk\"}]"));
        d->_openaip_suzgec_ac("openaip:airports", QPoint(40, 40));
        QVERIFY(d->_openaip_suzgec);
        QCOMPARE(d->_openaip_suzgec->ogeler().size(), 2);
        d->_openaip_suzgec->tumunu_ayarla(false);
        // The set was empty before, so both ids can only have come from the box's own change
        // reaching the dock.
        QCOMPARE(d->_openaip_gizli["airports"], (std::set<std::string>{"p1", "p2"}));
        d->_openaip_suzgec->close();
    }

    void saved_form_cap() {
        auto d = make();
        // 2000 + 1500 + 1 ids are hidden against a total cap of 3000. Airports are taken whole,
        // airspaces get the remaining 1000, and navaids, with no room left, are missing from the
        // form. The ids are padded with zeros so that text order equals number order and the last
        // one kept is s0999.
        for (int i = 0; i < 2000; ++i) d->_openaip_gizli["airports"].insert(QString::asprintf("p%04d", i).toStdString());
        for (int i = 0; i < 1500; ++i) d->_openaip_gizli["airspaces"].insert(QString::asprintf("s%04d", i).toStdString());
        d->_openaip_gizli["navaids"].insert("n1");
        const Json saved = d->_openaip_gizli_sozlugu();
        QCOMPARE(saved.size(), std::size_t(2));
        QCOMPARE(saved["airports"].size(), std::size_t(2000));
        QCOMPARE(saved["airspaces"].size(), std::size_t(1000));
        QCOMPARE(saved["airspaces"].back().get<std::string>(), std::string("s0999"));
        QCOMPARE(saved.begin().key(), std::string("airports"));

        // Read back: the same sets; before activation nothing is sent but every source's text is rewritten.
        auto e = make();
        e->openaip_kayitlarini_ayarla("navaids", j("[{\"_id\": \"n1\"}]"));
        e->airspace_classeslerini_goster("navaids", j("[[\"0\", \"VOR\", 1]]"));
        // n1 is hidden beforehand to show that reading a saved form replaces the sets instead of
        // adding to them. The form has no navaids, so the row ends up with the plain (1).
        e->_openaip_gizli["navaids"].insert("n1");
        scripts_.clear();
        e->_openaip_gizli_kur(saved);
        QVERIFY(scripts_.isEmpty());
        QCOMPARE(e->_openaip_gizli_sozlugu(), saved);
        QCOMPARE(e->_openaip_kaynak_ogeleri.value("navaids")->text(0), QString("Navigation Aids (1)"));
        // After activation all four sources are sent, empty arrays included.
        e->_katmanlar_etkin = true;
        // Mixed input is sorted out entry by entry: the second n1 collapses, the number, the empty
        // text and null are dropped, the unknown source moon is ignored, and airports, which is
        // not a list, ends up empty.
        e->_openaip_gizli_kur(j("{\"navaids\": [\"n1\", \"n1\", 3, \"\", null, \"n2\"], \"moon\": [\"m\"], \"airports\": \"p1\"}"));
        QCOMPARE(scripts_.size(), 4);
        // Index 2 follows from the source order airports, airspaces, navaids, reporting_points,
        // which airspace_root_and_pending checks.
        QCOMPARE(scripts_[2], QString("window.setOpenAIPKayitGizli && setOpenAIPKayitGizli(\"navaids\", [\"n1\", \"n2\"])"));
        QCOMPARE(scripts_[0], QString("window.setOpenAIPKayitGizli && setOpenAIPKayitGizli(\"airports\", [])"));
        // Two ids are hidden, but n2 belongs to no delivered record, so only n1 lowers the count,
        // from 1 to 0.
        QCOMPARE(e->_openaip_kaynak_ogeleri.value("navaids")->text(0), QString("Navigation Aids (0/1)"));
        // A saved form of the wrong type clears the sets and does not throw.
        e->_openaip_gizli_kur(Json("no map"));
        QVERIFY(e->_openaip_gizli.empty());
    }

    void cap_setting_data() {
        QTest::addColumn<Json>("cap");
        QTest::addColumn<int>("saved");
        QTest::addColumn<bool>("warned");
        // Zero means that nothing is saved, not that there is no limit. Negative values are
        // treated the same way.
        QTest::newRow("zero") << Json(0) << 0 << false;
        QTest::newRow("negative") << Json(-3) << 0 << false;
        QTest::newRow("text") << Json("2") << 2 << false;
        // An unreadable cap gives way to a default large enough for the five ids, with a warning.
        // A boolean is handled the same way and is not read as 1.
        QTest::newRow("unreadable") << Json("many") << 5 << true;
        QTest::newRow("boolean") << Json(true) << 5 << true;
    }
    void cap_setting() {
        QFETCH(Json, cap);
        QFETCH(int, saved);
        QFETCH(bool, warned);
        auto d = make();
        for (const char* id : {"a", "b", "c", "d", "e"}) d->_openaip_gizli["airports"].insert(id);
        log_capture::LogCapture lc;
        config::set("OPENAIP_SUZGEC_AZAMI_GIZLI", cap);
        const Json form = d->_openaip_gizli_sozlugu();
        // The cap applies in both directions: the form is cut when it is written, and this full
        // list of five is cut again when it is read.
        d->_openaip_gizli_kur(j("{\"airports\": [\"a\", \"b\", \"c\", \"d\", \"e\"]}"));
        config::set("OPENAIP_SUZGEC_AZAMI_GIZLI", 3000);
        // With a cap of 0 the form has no airports key, so the lookup falls back to an empty
        // array.
        QCOMPARE(int(form.value("airports", Json::array()).size()), saved);
        QCOMPARE(int(d->_openaip_gizli["airports"].size()), saved);
        QCOMPARE(lc.has("OPENAIP_SUZGEC_AZAMI_GIZLI bir tam sayı değil"), warned);
        // A layout round trip never fails on it.
        QVERIFY(d->duzeni_uygula(d->duzen_sozlugu()));
    }

    // -- airspace ticks and the feed --------------------------------------------------------

    void airspace_toggles_data() {
        QTest::addColumn<QString>("action");   // what the user ticks
        QTest::addColumn<QString>("before");   // checked categories before ("" none)
        QTest::addColumn<bool>("source");      // the source checked after
        QTest::addColumn<QStringList>("scripts");
        const QString cls = "window.setAirspaceClassesler && setAirspaceClassesler(";
        const QString src = "window.toggleOpenAIPEntityLayer && toggleOpenAIPEntityLayer('airspaces', ";
        // The categories are sent before the source, so the page has their states by the time the
        // source is switched on.
        QTest::newRow("checks a source") << "+source" << "" << true
                                         << QStringList({cls + "{\"airspaces:1\": true, \"airspaces:2\": true})", src + "true)"});
        QTest::newRow("unchecks a source") << "-source" << "12" << false
                                           << QStringList({cls + "{\"airspaces:1\": false, \"airspaces:2\": false})", src + "false)"});
        // Ticking one category brings its source along but not its sibling: category 2 stays off
        // and is not mentioned in the call.
        QTest::newRow("category of an unchecked source") << "+1" << "" << true
                                                         << QStringList({cls + "{\"airspaces:1\": true})", src + "true)"});
        QTest::newRow("category of a checked source") << "+2" << "1" << true << QStringList({cls + "{\"airspaces:2\": true})"});
        QTest::newRow("one of two off") << "-1" << "12" << true << QStringList({cls + "{\"airspaces:1\": false})"});
        // A source with no ticked category left is unticked as well. The row above keeps its
        // source because category 2 is still on.
        QTest::newRow("the last off") << "-1" << "1" << false
                                      << QStringList({cls + "{\"airspaces:1\": false})", src + "false)"});
    }
    void airspace_toggles() {
        QFETCH(QString, action);
        QFETCH(QString, before);
        QFETCH(bool, source);
        QFETCH(QStringList, scripts);
        FeedWindow win;
        auto d = make(&win);
        d->airspace_classeslerini_goster("airspaces", j("[[\"1\", \"A\", 1], [\"2\", \"B\", 1]]"));
        QTreeWidgetItem* s = d->_openaip_kaynak_ogeleri.value("airspaces");
        {
            // The starting state is set with the tree's signals held back, so the dock neither
            // sends scripts nor starts the feed. The lock ends with this block, before the tick
            // under test.
            SinyalKilidi k(d->tree_layers);
            for (const char* c : {"1", "2"})
                item(*d, QString("openaip_kat:airspaces:") + c)->setCheckState(0, before.contains(c) ? Qt::Checked : Qt::Unchecked);
            s->setCheckState(0, before.isEmpty() ? Qt::Unchecked : Qt::Checked);
        }
        // An action is a sign followed by a target: the sign is the new state, and the rest is
        // either the word source or a category key.
        const bool on = action[0] == '+';
        QTreeWidgetItem* target = action.mid(1) == "source" ? s : item(*d, "openaip_kat:airspaces:" + action.mid(1));
        const bool other_before = before.contains(action.mid(1) == "1" ? "2" : "1");
        scripts_.clear();
        target->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
        QCOMPARE(scripts_, scripts);
        QCOMPARE(s->checkState(0) == Qt::Checked, source);
        if (action.mid(1) != "source") {
            // The other category kept its state.
            const char* other = action.mid(1) == "1" ? "openaip_kat:airspaces:2" : "openaip_kat:airspaces:1";
            QCOMPARE(item(*d, other)->checkState(0) == Qt::Checked, other_before);
        }
        // The feed starts when a source is wanted and is never stopped here.
        QCOMPARE(win.oaip_starts, source ? 1 : 0);
        s->setCheckState(0, Qt::Unchecked);
        s->setCheckState(0, Qt::Checked);
        // One start in total in each row. Where the feed already runs, the second tick adds
        // nothing; where the action left the source off, this tick is the first to need it.
        QCOMPARE(win.oaip_starts, 1);
        QVERIFY(win.oaip);
    }

    void airspace_root_and_pending() {
        FeedWindow win;
        auto d = make(&win);
        d->airspace_classeslerini_goster("airports", j("[[\"1\", \"Civil\", 2]]"));
        scripts_.clear();
        d->root_openaip->setCheckState(0, Qt::Checked);
        // The root ticks four sources, yet the feed is started once, because after the first start
        // the host reports it as running.
        QCOMPARE(win.oaip_starts, 1);
        QStringList sources;
        // The text between the first pair of quotes is the source's name, which gives the order in
        // which the sources were switched on.
        for (const QString& sc : scripts_)
            if (sc.startsWith("window.toggleOpenAIPEntityLayer")) sources << sc.section('\'', 1, 1);
        QCOMPARE(sources, QStringList({"airports", "airspaces", "navaids", "reporting_points"}));
        QCOMPARE(scripts_.first(), QString("window.setAirspaceClassesler && setAirspaceClassesler({\"airports:1\": true})"));
        // After a source tick, a later category takes the source's state over a remembered one.
        d->_bekleyen_durumlar.insert("openaip_kat:airports:2", false);
        d->_openaip_kaynak_ogeleri.value("airports")->setCheckState(0, Qt::Unchecked);
        d->_openaip_kaynak_ogeleri.value("airports")->setCheckState(0, Qt::Checked);
        d->airspace_classeslerini_goster("airports", j("[[\"1\", \"Civil\", 2], [\"2\", \"Mil\", 1]]"));
        QCOMPARE(item(*d, "openaip_kat:airports:2")->checkState(0), Qt::Checked);
        QCOMPARE(d->_airspace_classes_durumlari(), j("{\"airports:1\": true, \"airports:2\": true}"));
        // No feed host: ticks still reach the tree and page.
        auto bare = make();
        bare->_openaip_kaynak_ogeleri.value("navaids")->setCheckState(0, Qt::Checked);
        QCOMPARE(scripts_.last(), QString("window.toggleOpenAIPEntityLayer && toggleOpenAIPEntityLayer('navaids', true)"));
    }

    // -- satellites ------------------------------------------------------------------------

    void satellite_counts() {
        auto d = make();
        QCOMPARE(d->_uydu_takim_adlari.keys(), QStringList({"starlink", "gps", "a:b", "o'q", "diger"}));
        QTreeWidgetItem* leo = d->_uydu_sinif_ogeleri.value("leo");
        QTreeWidgetItem* meo = d->_uydu_sinif_ogeleri.value("meo");
        {
            SinyalKilidi k(d->tree_layers);
            leo->setCheckState(0, Qt::Checked);
            meo->setCheckState(0, Qt::Checked);
        }
        // Remembered states: kept under a checked class, ignored under an unchecked one, consumed either way.
        d->_bekleyen_durumlar.insert("satellite_takim:meo:gps", false);
        d->_bekleyen_durumlar.insert("satellite_takim:geo:diger", true);
        scripts_.clear();
        // Groups without a label, such as unknown, and classes the dock does not have, such as
        // moon, are left out without an error. A class given as null counts as empty.
        d->uydu_takim_sayilarini_goster(j("{\"leo\": {\"starlink\": 4200, \"a:b\": 1, \"unknown\": 5}, \"meo\": {\"gps\": 31},"
                                          " \"geo\": {\"diger\": 2005}, \"heo\": null, \"moon\": {\"x\": 1}}"));
        QCOMPARE(children(leo), QStringList({"Starlink (4.200)", "Colon (1)"}));
        QCOMPARE(children(d->_uydu_sinif_ogeleri.value("geo")), QStringList({"Other (2.005)"}));
        QCOMPARE(item(*d, "satellite_takim:leo:starlink")->checkState(0), Qt::Checked);
        QCOMPARE(item(*d, "satellite_takim:meo:gps")->checkState(0), Qt::Unchecked);
        QCOMPARE(item(*d, "satellite_takim:geo:diger")->checkState(0), Qt::Unchecked);
        QVERIFY(d->_bekleyen_durumlar.empty());
        // New groups from several classes go out together in one call, ticked or not.
        QCOMPARE(scripts_, QStringList({"window.setSatelliteTakimlar && setSatelliteTakimlar({\"leo:starlink\": true, "
                                        "\"leo:a:b\": true, \"meo:gps\": false, \"geo:diger\": false})"}));
        QCOMPARE(d->_uydu_takim_durumlari(), j("{\"leo:starlink\": true, \"leo:a:b\": true, \"meo:gps\": false, \"geo:diger\": false}"));

        // Same groups, new numbers: texts only. Counts that are no count drop their groups.
        QTreeWidgetItem* starlink = item(*d, "satellite_takim:leo:starlink");
        starlink->setCheckState(0, Qt::Unchecked);
        scripts_.clear();
        // None of these is a usable count: zero, a negative number, a fraction and a number
        // written as text. Here they remove the group quietly, whereas the last three would make
        // an airspace delivery throw.
        d->uydu_takim_sayilarini_goster(j("{\"leo\": {\"starlink\": 4300, \"a:b\": 0}, \"meo\": {\"gps\": -1},"
                                          " \"geo\": {\"diger\": 1.5}, \"heo\": {\"o'q\": \"3\"}}"));
        // Neither a new number nor a dropped group is reported to the page; a call is made when
        // groups are added.
        QVERIFY(scripts_.isEmpty());
        QCOMPARE(item(*d, "satellite_takim:leo:starlink"), starlink);
        QCOMPARE(starlink->text(0), QString("Starlink (4.300)"));
        QCOMPARE(starlink->checkState(0), Qt::Unchecked);
        for (const char* id : {"satellite_takim:leo:a:b", "satellite_takim:meo:gps", "satellite_takim:geo:diger"})
            QVERIFY2(!d->layer_items.contains(id), id);
        QCOMPARE(d->_uydu_sinif_ogeleri.value("heo")->childCount(), 0);
        // A group back is a new item, announced.
        d->uydu_takim_sayilarini_goster(j("{\"leo\": {\"starlink\": 1, \"a:b\": 2}}"));
        // leo kept its tick, because a:b was still on when starlink was unticked, so the returning
        // a:b takes on true. starlink was there all along and is not sent again.
        QCOMPARE(scripts_, QStringList({"window.setSatelliteTakimlar && setSatelliteTakimlar({\"leo:a:b\": true})"}));
    }

    void refused_satellite_counts_data() {
        QTest::addColumn<Json>("counts");
        QTest::newRow("no map") << j("[1, 2]");
        QTest::newRow("null") << Json();
        // A valid class stands before the bad one, so this passes only if the whole map is checked
        // before the first group is touched.
        QTest::newRow("a class as a list") << j("{\"leo\": {\"gps\": 1}, \"geo\": [[\"gps\", 1]]}");
        QTest::newRow("a class as a number") << j("{\"meo\": 5}");
    }
    void refused_satellite_counts() {
        QFETCH(Json, counts);
        auto d = make();
        d->uydu_takim_sayilarini_goster(j("{\"leo\": {\"gps\": 3}, \"geo\": {\"starlink\": 1}}"));
        QTreeWidgetItem* gps = item(*d, "satellite_takim:leo:gps");
        scripts_.clear();
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, d->uydu_takim_sayilarini_goster(counts));
        QCOMPARE(item(*d, "satellite_takim:leo:gps"), gps);
        // Besides being the same object, the item must still hang in its class: an update broken
        // off halfway could have taken it out of the tree.
        QCOMPARE(gps->parent(), d->_uydu_sinif_ogeleri.value("leo"));
        QCOMPARE(children(d->_uydu_sinif_ogeleri.value("geo")), QStringList({"Starlink (1)"}));
        QVERIFY(scripts_.isEmpty());
        // An empty list counts as an empty class.
        d->uydu_takim_sayilarini_goster(j("{\"leo\": [], \"geo\": {}}"));
        QVERIFY(!d->layer_items.contains("satellite_takim:leo:gps"));
    }

    void satellite_toggles() {
        FeedWindow win;
        auto d = make(&win);
        d->uydu_takim_sayilarini_goster(j("{\"leo\": {\"starlink\": 10, \"gps\": 2, \"o'q\": 1}, \"meo\": {\"a:b\": 3}}"));
        QTreeWidgetItem* leo = d->_uydu_sinif_ogeleri.value("leo");
        const QString take = "window.setSatelliteTakim && setSatelliteTakim(";
        const QString cls = "window.toggleSatelliteLayer && toggleSatelliteLayer(";

        // A class with three groups: all on, one bulk call, the class call, the feed starts.
        scripts_.clear();
        leo->setCheckState(0, Qt::Checked);
        // The groups follow the order of the labels in the config. One bulk call covers them, so
        // the page does not get a call for each group.
        QCOMPARE(scripts_, QStringList({"window.setSatelliteTakimlar && setSatelliteTakimlar({\"leo:starlink\": true, "
                                        "\"leo:gps\": true, \"leo:o'q\": true})",
                                        cls + "'leo', true)"}));
        QCOMPARE(win.sat_starts, 1);
        // A group whose class already agrees: only its own call; the feed check still runs.
        scripts_.clear();
        item(*d, "satellite_takim:leo:gps")->setCheckState(0, Qt::Unchecked);
        // starlink and o'q are still on, so the class keeps its tick and no class call is sent.
        QCOMPARE(scripts_, QStringList({take + "'leo', 'gps', false)"}));
        // Names are escaped like every identifier.
        scripts_.clear();
        item(*d, "satellite_takim:leo:o'q")->setCheckState(0, Qt::Unchecked);
        QCOMPARE(scripts_, QStringList({take + "'leo', 'o\\'q', false)"}));
        // The last group off: the class follows, the feed stops.
        scripts_.clear();
        item(*d, "satellite_takim:leo:starlink")->setCheckState(0, Qt::Unchecked);
        QCOMPARE(scripts_, QStringList({take + "'leo', 'starlink', false)", cls + "'leo', false)"}));
        QCOMPARE(leo->checkState(0), Qt::Unchecked);
        // No other class is ticked at this point, so nothing needs the feed any more. Unlike the
        // airspace feed, this one is stopped.
        QCOMPARE(win.sat_stops, 1);
        // One group of an unchecked class: the class comes on, its other groups stay off.
        scripts_.clear();
        item(*d, "satellite_takim:meo:a:b")->setCheckState(0, Qt::Checked);
        // The id is split after the class, so the colon inside a:b stays part of the group's name.
        QCOMPARE(scripts_, QStringList({take + "'meo', 'a:b', true)", cls + "'meo', true)"}));
        QCOMPARE(win.sat_starts, 2);
        // Ticks do not travel up to the root: one class switched on leaves it unticked.
        QCOMPARE(d->root_satellite->checkState(0), Qt::Unchecked);

        // The root: four class calls in class order, one start at most.
        d->_uydu_sinif_ogeleri.value("meo")->setCheckState(0, Qt::Unchecked);
        // The feed has to be off again here, so that the root tick below can be seen to start it
        // once.
        QCOMPARE(win.sat_stops, 2);
        scripts_.clear();
        d->root_satellite->setCheckState(0, Qt::Checked);
        QStringList classes;
        for (const QString& s : scripts_)
            if (s.startsWith(cls)) classes << s;
        QCOMPARE(classes, QStringList({cls + "'leo', true)", cls + "'meo', true)", cls + "'geo', true)", cls + "'heo', true)"}));
        QCOMPARE(win.sat_starts, 3);
        // A class with no groups yet: the class call only; its later groups come on.
        QCOMPARE(scripts_[scripts_.size() - 2], QString(cls + "'geo', true)"));
        d->uydu_takim_sayilarini_goster(j("{\"geo\": {\"gps\": 1}}"));
        QCOMPARE(item(*d, "satellite_takim:geo:gps")->checkState(0), Qt::Checked);
    }

    void catch_all_replaces_a_label() {
        config::set("SATELLITE_TAKIM_DIGER", j("[\"gps\", \"Everything else\"]"));
        auto d = make();
        // The labels are read when the dock is built, so the shared value can be set again at
        // once, before a check could end the case early.
        config::set("SATELLITE_TAKIM_DIGER", j("[\"diger\", \"Other\"]"));
        // The catch-all takes over the place and id of the existing gps label instead of adding a
        // second entry, so there are four labels and not five.
        QCOMPARE(d->_uydu_takim_adlari.keys(), QStringList({"starlink", "gps", "a:b", "o'q"}));
        d->uydu_takim_sayilarini_goster(j("{\"leo\": {\"gps\": 2, \"starlink\": 1}}"));
        // The rows follow the label order, so Starlink comes first although the delivery names gps
        // first.
        QCOMPARE(children(d->_uydu_sinif_ogeleri.value("leo")), QStringList({"Starlink (1)", "Everything else (2)"}));
    }
};

// Supplies main() with an application object and runs the slots above. The class with Q_OBJECT is
// declared in a .cpp file, so its generated moc code has to be included after it, in the next
// line.
QTEST_MAIN(TestLiveLayers)
#include "test_live_layers.moc"
