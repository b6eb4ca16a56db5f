// The real layer dock, offscreen, with its base maps from a local peer: the tree
// as built, search, drags and moves, the saved layout, the page scripts, the
// root menu and the opacity slider.

#include "views/overlay_panel.h"

#include "config.h"
#include "support/display_child.h"
#include "support/log_capture.h"
#include "support/peer_fixture.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

#include <algorithm>
#include <functional>

using namespace overlay_panel;

namespace {

// A window with live feeds, counting starts and stops.
class FeedWindow : public QWidget, public LiveFeedHost {
public:
    // The dock reads these through the three getters to learn which feeds run. Starting and
    // stopping the ship feed flips its flag, so the dock sees the effect of its own calls.
    bool ais = false, sat = false, oaip = false;
    int ais_starts = 0, ais_stops = 0;
    // The interface allows an answer without a value; this window gives a definite yes or no for
    // its three feeds.
    std::optional<bool> ais_tracking_active() const override { return ais; }
    std::optional<bool> openaip_tracking_active() const override { return oaip; }
    std::optional<bool> satellite_tracking_active() const override { return sat; }
    void _start_ais_tracking() override {
        ++ais_starts;
        ais = true;
    }
    void _stop_ais_tracking() override {
        ++ais_stops;
        ais = false;
    }
};

// The records are deliberately out of order: the dock must turn them into Harita, 1#Uydu, 2#Uydu
// and leave the last one out. Two names differ only by their number prefix, so they share a title
// but not an id. One carries a maxLevel and the other bounds, which end up in the bounds record
// for the page.
const char* kList = "[{\"name\": \"2#Uydu\", \"url\": \"u/{z}/{x}/{y}.png\", \"maxLevel\": 18},"
    "{\"name\": \"1#Uydu\", \"url\": \"v/{z}/{x}/{y}.png\", \"bounds\": {\"west\": 26, \"south\": 36, \"east\": 45, \"north\": 42},"
    "\"global\": false},"
    "{\"name\": \"Harita\", \"url\": \"h/{z}/{x}/{y}.png\", \"size\": 3},"
    "{\"name\": \"Legacy\", \"url\": \"tiles/{z}/{x}/{y}.png\"}]";

// Four records with different gaps: a complete one, one with a numeric id and no emoji, one
// without an id, and one with an id alone. They become place:a1, place:7, nothing, and place:b2
// titled Unknown with the pin emoji.
Json categories() {
    return json_text::loads("[{\"id\": \"a1\", \"emoji\": \"🏠\", \"name\": \"Işık\"}, {\"id\": 7, \"name\": \"Çay\"},"
        "{\"emoji\": \"x\", \"name\": \"no id\"}, {\"id\": \"b2\"}]");
}

// The tree's own drag start, reached through its public base.
struct DragOpener : KatmanAgaci {
    using KatmanAgaci::startDrag;
};

QStringList texts(const QList<QTreeWidgetItem*>& items) {
    QStringList out;
    for (auto* it : items) out << it->text(0);
    return out;
}

}  // namespace

// The docks built here share three things with the test object: the local tile server, the list
// that records page scripts, and the category list the dock asks for through a callback. The
// callbacks capture this object, and scripts are recorded in the order they are sent, so the tests
// can compare whole sequences.
class TestLayerDock : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    // Shared by the docks of one test. Building another dock empties it, so the scripts of the
    // first must be checked before that.
    std::vector<QString> scripts_;
    // Read through a callback, so a test can assign a new list and call refresh_places_layer to
    // make the dock take it.
    Json cats_ = categories();

    std::unique_ptr<MapLayersDock> make(QWidget* parent = nullptr) {
        scripts_.clear();
        auto d = std::make_unique<MapLayersDock>(parent, [this](const QString& s) { scripts_.push_back(s); },
                                                 [this] { return cats_; });
        // A fixed size, so the row rectangles measured by the drop and slider tests do not depend
        // on a platform default.
        d->resize(360, 900);
        // A menu that is never answered must not hold a test up.
        d->_menu_exec = [](QMenu&, const QPoint&) -> QAction* { return nullptr; };
        return d;
    }
    // Gives null for an id the dock does not hold, which tests use to check that a row has gone.
    QTreeWidgetItem* item(MapLayersDock& d, const char* id) { return d.layer_items.value(id); }
    // Looks a root up by its stored key, not by position or title, so it still finds the right one
    // after moves.
    QTreeWidgetItem* root(MapLayersDock& d, const char* key) {
        for (auto* k : d._kokler())
            if (k->data(0, ROLE_KOK).toString() == key) return k;
        return nullptr;
    }

private slots:
    void initTestCase() {
        peer_ = std::make_unique<peer_fixture::PeerFixture>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        peer_->server().db().query("UPDATE tile_layer_list SET body = ?1 WHERE id = 1", {std::string(kList)});
        // Set with a trailing slash here and without one in the dead-server test; the dock has to
        // accept both forms.
        config::set("LOCAL_TILE_SERVER_URL", peer_->server().url(false) + "/");
        // Spaces and capitals around the name are there to be folded away: the setting must still
        // match the layers titled Uydu.
        config::set("VARSAYILAN_ALTLIK", "  UYDU ");
    }
    void cleanupTestCase() {
        peer_.reset();
        config::reset_overrides();
    }
    // Some tests replace the categories; this gives the next one the standard list back.
    void init() { cats_ = categories(); }

    void tree_as_built() {
        log_capture::LogCapture log;
        auto d = make();
        QCOMPARE(d->windowTitle(), QString("LAYERS"));
        QCOMPARE(d->objectName(), QString("dckLayers"));
        QCOMPARE(d->kok_sirasi(), QStringList({"altlik", "hava", "vektor", "varliklar", "analiz", "yerler", "ais",
                                               "openaip", "uydu"}));
        // The order at construction is remembered separately, because the reset action and
        // malformed layout records return to it.
        QCOMPARE(d->_varsayilan_kok_sirasi, d->kok_sirasi());
        QCOMPARE(texts(d->_kokler()),
                 QStringList({"Basemaps", "Weather (OWM)", "🗺️ Borders, Roads & Place Names (Vector)", "Entities",
                              "Analysis Results", "Places", "🚢 Live Maritime Traffic (AIS)",
                              "🌍 Aviation Data (OpenAIP)", "📡 Satellite Tracking (CelesTrak)"}));
        // Sized first, then numbered; the legacy set is never listed; prefixes stay in the ids only.
        QCOMPARE(d->altlik_sirasi(), QStringList({"Local:Harita", "Local:1#Uydu", "Local:2#Uydu"}));
        QCOMPARE(d->_varsayilan_altlik_sirasi, d->altlik_sirasi());
        QCOMPARE(d->root_base->child(1)->text(0), QString("Uydu"));
        // Both layers folding to the setting start ticked; the first of them is the default.
        QCOMPARE(item(*d, "Local:1#Uydu")->checkState(0), Qt::Checked);
        QCOMPARE(item(*d, "Local:2#Uydu")->checkState(0), Qt::Checked);
        QCOMPARE(item(*d, "Local:Harita")->checkState(0), Qt::Unchecked);
        // Two rows are ticked but only one can be the default; the order of the base maps decides
        // between them.
        QCOMPARE(d->_varsayilan_altlik_kimligi(), std::optional<QString>("Local:1#Uydu"));
        QCOMPARE(item(*d, "Local:2#Uydu")->toolTip(0), QString(ALTLIK_IPUCU) + "\nEn yüksek yakınlaştırma seviyesi: z18");
        QCOMPARE(item(*d, "Local:Harita")->toolTip(0), QString(ALTLIK_IPUCU));
        // Only layers with limits are listed. Harita has neither bounds nor a maxLevel and is
        // absent, and the global flag of 1#Uydu is not passed on.
        QCOMPARE(QString::fromStdString(json_text::compact(d->layer_bounds)),
                 QString("{\"Local:1#Uydu\":{\"west\":26,\"south\":36,\"east\":45,\"north\":42},\"Local:2#Uydu\":{\"maxLevel\":18}}"));
        // Starting opacities differ by group: 100 for base maps and place names, 80 for clouds, 60
        // for temperature, 85 for the live feeds. Entities and places have no entry at all, and no
        // slider is offered for them.
        QCOMPARE(d->opacity_values.value("Local:Harita"), 100);
        QCOMPARE(d->opacity_values.value("clouds"), 80);
        QCOMPARE(d->opacity_values.value("temperature"), 60);
        QCOMPARE(d->opacity_values.value("vektor:yerler"), 100);
        QCOMPARE(d->opacity_values.value("ais:cargo"), 85);
        QCOMPARE(d->opacity_values.value("satellite:leo"), 85);
        QCOMPARE(d->opacity_values.value("openaip:airspaces"), 85);
        QVERIFY(!d->opacity_values.contains("asset:radars"));
        QVERIFY(!d->opacity_values.contains("place:a1"));
        // Groups as built; the record without id is skipped with a warning.
        QCOMPARE(root(*d, "varliklar")->checkState(0), Qt::Checked);
        QCOMPARE(item(*d, "asset:defense")->checkState(0), Qt::Checked);
        QCOMPARE(item(*d, "analysis:hss_dome")->checkState(0), Qt::Checked);
        QCOMPARE(item(*d, "vektor:demiryolu")->checkState(0), Qt::Unchecked);
        QCOMPARE(texts(KatmanAgaci::sirali_cocuklar(d->root_places)), QStringList({"🏠 Işık", "📍 Çay", "📍 Unknown"}));
        QVERIFY(item(*d, "place:7"));
        QVERIFY(log.has("Kimliği olmayan yer kategorisi atlandı."));
        QVERIFY(!d->root_places->isExpanded());
        QVERIFY(root(*d, "hava")->isExpanded() && d->root_openaip->isExpanded());
        QCOMPARE(d->root_satellite->childCount(), 4);
        QCOMPARE(item(*d, "satellite:geo")->text(0), QString("GEO — Geostationary Orbit (~35786 km)"));
        QCOMPARE(d->_uydu_takim_adlari.keys().last(), QString("diger"));
        QCOMPARE(d->root_openaip->childCount(), 4);
        QCOMPARE(root(*d, "uydu")->toolTip(0), QString("Drag and drop to reorder category"));
        // Nothing reached the page; the default layout describes the tree as built.
        QVERIFY(scripts_.empty());
        QCOMPARE(d->varsayilan_duzen, d->duzen_sozlugu());
        QCOMPARE(d->varsayilan_duzen["altlik_kisisel"], Json(false));
        // The server sends four records; the count is taken after the one that is not listed has
        // been dropped.
        QVERIFY(log.has("Sunucudan 3 tile katmanı okundu"));
    }

    void dead_server_and_bad_settings() {
        log_capture::LogCapture log;
        config::set("LOCAL_TILE_SERVER_URL", "http://127.0.0.1:1");
        // Two entries are usable and two are not: a list of one item and a bare number. That gives
        // the two warnings counted below, and the good ones keep their order.
        config::set("SATELLITE_TAKIMLAR", json_text::loads("[[\"a\", \"A\", \"x\"], [\"bad\"], 5, [\"b\", \"B\", \"y\"]]"));
        // A text in place of a pair, so the catch-all group is not added: the keys below are a and
        // b, without diger.
        config::set("SATELLITE_TAKIM_DIGER", Json("nope"));
        auto d = make();
        // The settings are put back before the first check. A failing check returns from the
        // function at once, and would otherwise leave a dead address to the tests that follow.
        config::set("LOCAL_TILE_SERVER_URL", peer_->server().url(false));
        config::set("SATELLITE_TAKIMLAR", nullptr);
        config::set("SATELLITE_TAKIM_DIGER", nullptr);
        QCOMPARE(d->root_base->childCount(), 0);
        QCOMPARE(d->_kokler().size(), 9);
        QCOMPARE(log.count("Tile katman listesi alınamadı"), 1);
        QCOMPARE(d->_uydu_takim_adlari.keys(), QStringList({"a", "b"}));
        QCOMPARE(log.count("SATELLITE_TAKIMLAR girdisi üç öğeli değil"), 2);
        QVERIFY(log.has("SATELLITE_TAKIM_DIGER iki öğeli bir liste değil"));
    }

    void repeated_base_map_name() {
        log_capture::LogCapture log;
        // Harita comes three times with different addresses, with Deniz between them. Both repeats
        // are dropped, and the log holds a single line for them.
        peer_->server().db().query("UPDATE tile_layer_list SET body = ?1 WHERE id = 1",
            {std::string("[{\"name\": \"Harita\", \"url\": \"a/{z}/{x}/{y}.png\"}, {\"name\": \"Harita\", \"url\": \"b/{z}/{x}/{y}.png\"},"
                         "{\"name\": \"Deniz\", \"url\": \"c/{z}/{x}/{y}.png\"}, {\"name\": \"Harita\", \"url\": \"d/{z}/{x}/{y}.png\"}]")});
        auto d = make();
        // The standard list goes back on the server before the checks, for the same reason as in
        // the test above: a failed check ends the function.
        peer_->server().db().query("UPDATE tile_layer_list SET body = ?1 WHERE id = 1", {std::string(kList)});
        // One row per id: the orders hold each once, and applying them changes nothing.
        QCOMPARE(d->root_base->childCount(), 2);
        // With no sizes and no number prefixes the names decide, so Deniz comes before Harita
        // although the server lists it later.
        QCOMPARE(d->altlik_sirasi(), QStringList({"Local:Deniz", "Local:Harita"}));
        QCOMPARE(d->layer_items.value("Local:Harita"), d->base_map_items.value("Local:Harita"));
        QCOMPARE(log.count("Katman listesinde tekrarlanan altlık atlandı"), 1);
        Json rec = d->duzen_sozlugu();
        rec["altlik_sirasi"] = Json::array({"Local:Harita", "Local:Deniz"});
        rec["altlik_kisisel"] = true;
        QVERIFY(d->duzeni_uygula(rec));
        QCOMPARE(d->altlik_sirasi(), QStringList({"Local:Harita", "Local:Deniz"}));
        // A layout written by the dock is read back by it without moving a row, also when the
        // order is the user's own.
        QVERIFY(d->duzeni_uygula(d->duzen_sozlugu()));
        QCOMPARE(d->altlik_sirasi(), QStringList({"Local:Harita", "Local:Deniz"}));
    }

    void search() {
        auto d = make();
        auto shown = [&](const char* id) { return !item(*d, id)->isHidden(); };
        // Plain capitals find the title Işık, and cay finds Çay further down: both sides are
        // folded for case and for Turkish letters before they are compared. The group was
        // collapsed and must open, or the hit would stay out of sight.
        d->search_box->setText("ISIK");
        QVERIFY(shown("place:a1"));
        QVERIFY(!shown("place:7"));
        QVERIFY(!d->root_places->isHidden() && d->root_places->isExpanded());
        QVERIFY(root(*d, "hava")->isHidden());
        d->search_box->setText("cay");
        QVERIFY(shown("place:7") && !shown("place:a1"));
        // A root title match shows its direct children; a group shown so keeps its own filter.
        d->search_box->setText("aviation");
        QVERIFY(shown("openaip:airports") && shown("openaip:navaids"));
        d->search_box->setText("satellite");
        QVERIFY(shown("satellite:leo"));
        // Only spaces: everything shown again, expansions kept.
        d->search_box->setText("   ");
        for (const auto& [k, it] : d->layer_items.entries()) QVERIFY2(!it->isHidden(), qPrintable(k));
        QVERIFY(d->root_places->isExpanded());
        // Hidden items keep their states.
        d->search_box->setText("zzz");
        QCOMPARE(item(*d, "asset:radars")->checkState(0), Qt::Checked);
        // Searching only hides and shows rows. It must not look like a change of ticks, or the
        // page would switch layers while the user types.
        QVERIFY(scripts_.empty());
    }

    void root_moves() {
        auto d = make();
        QSignalSpy spy(d.get(), &MapLayersDock::duzenDegisti);
        QTreeWidgetItem* r3 = d->_kokler()[3];
        // The target is a gap between roots, counted before the move. For the root at index 3, the
        // gaps 3 (above it) and 4 (below it) are both its present place, so neither counts as a
        // move.
        QVERIFY(!d->kok_tasi(r3, 3));
        QVERIFY(!d->kok_tasi(r3, 4));
        QVERIFY(!d->kok_tasi(item(*d, "clouds"), 0));
        QVERIFY(!d->kok_tasi(item(*d, "openaip:airports"), 0));
        QVERIFY(!d->kok_tasi(nullptr, 0));
        QCOMPARE(spy.count(), 0);
        // A target out of range is pulled to the nearest end: -5 puts the root first, and 99
        // further down puts one last.
        QVERIFY(d->kok_tasi(r3, -5));
        QCOMPARE(d->kok_sirasi().first(), QString("varliklar"));
        QCOMPARE(d->tree_layers->currentItem(), r3);
        // A collapsed root stays collapsed when moved; the expanded groups below keep theirs.
        d->root_satellite->setExpanded(false);
        item(*d, "openaip:airports")->setExpanded(true);
        QVERIFY(d->kok_tasi(d->root_places, 99));
        QCOMPARE(d->kok_sirasi().last(), QString("yerler"));
        QVERIFY(!d->root_places->isExpanded());
        QVERIFY(d->kok_tasi(d->root_openaip, 0));
        QVERIFY(d->root_openaip->isExpanded());
        // Three moves succeeded and five were refused; only the successful ones report a changed
        // layout.
        QCOMPARE(spy.count(), 3);
        // Root menu: the first entry resets the order.
        QStringList shown;
        QList<bool> enabled;
        // Stands in for the menu's modal loop: it notes the entries and picks the first, so the
        // reset runs as if the user had clicked it.
        d->_menu_exec = [&](QMenu& m, const QPoint&) -> QAction* {
            for (QAction* a : m.actions()) {
                shown << a->text();
                enabled << a->isEnabled();
            }
            return m.actions().first();
        };
        const QPoint at = d->tree_layers->visualItemRect(d->root_base).center();
        d->_on_right_click(at);
        QCOMPARE(shown, QStringList({"Reset category order to default", "Reset basemap order to default"}));
        // The roots have been moved, so their reset is offered; the base maps are still in default
        // order, so theirs is greyed out.
        QCOMPARE(enabled, QList<bool>({true, false}));
        QCOMPARE(d->kok_sirasi(), d->_varsayilan_kok_sirasi);
        QCOMPARE(spy.count(), 4);
        shown.clear();
        enabled.clear();
        d->_on_right_click(d->tree_layers->visualItemRect(root(*d, "hava")).center());
        QCOMPARE(shown, QStringList({"Reset category order to default"}));
        QCOMPARE(enabled, QList<bool>({false}));
        // Already in default order, so there is nothing to do and the call says so.
        QVERIFY(!d->varsayilan_siraya_don());
    }

    void base_map_moves() {
        auto d = make();
        QSignalSpy spy(d.get(), &MapLayersDock::duzenDegisti);
        auto* h = item(*d, "Local:Harita");
        auto* u1 = item(*d, "Local:1#Uydu");
        auto* u2 = item(*d, "Local:2#Uydu");
        // The second argument is the row to insert before, and null means the end. Refused here
        // are a row before itself, a row before its present neighbour, a target from another
        // group, and a row that is no base map. None of these may mark the order as the user's
        // own.
        QVERIFY(!d->altlik_tasi(h, h));
        QVERIFY(!d->altlik_tasi(h, u1));  // before the one right below: no change
        QVERIFY(!d->altlik_tasi(h, item(*d, "clouds")));
        QVERIFY(!d->altlik_tasi(item(*d, "clouds"), nullptr));
        QVERIFY(!d->_altlik_sirasi_kisisel);
        QCOMPARE(spy.count(), 0);
        QVERIFY(d->altlik_tasi(h, nullptr));
        QCOMPARE(d->altlik_sirasi(), QStringList({"Local:1#Uydu", "Local:2#Uydu", "Local:Harita"}));
        QVERIFY(d->_altlik_sirasi_kisisel);
        QVERIFY(scripts_.empty());  // not active yet
        d->activate_checked_layers();
        // Activation sends its own scripts, order included; they are cleared so that the move
        // below is seen alone.
        scripts_.clear();
        QVERIFY(d->altlik_tasi(u2, u1));
        QCOMPARE(scripts_, std::vector<QString>{
                               "window.setBaseLayerOrder && setBaseLayerOrder([\"Local:2#Uydu\", \"Local:1#Uydu\", \"Local:Harita\"])"});
        // One signal for each of the two moves. Activating the layers and sending the order to the
        // page adds none.
        QCOMPARE(spy.count(), 2);
        QVERIFY(d->altlik_varsayilana_don());
        QCOMPARE(d->altlik_sirasi(), d->_varsayilan_altlik_sirasi);
        QVERIFY(!d->_altlik_sirasi_kisisel);
        QVERIFY(!d->altlik_varsayilana_don());
        // Equal to the default but marked the user's own: a reset still reports a change.
        d->_altlik_sirasi_kisisel = true;
        QVERIFY(d->altlik_varsayilana_don());
        QVERIFY(!d->_altlik_sirasi_kisisel);
    }

    void pre_order_walk() {
        auto d = make();
        d->tree_layers->clear();
        auto* r1 = new QTreeWidgetItem(d->tree_layers, {"R1"});
        auto* a = new QTreeWidgetItem(r1, {"A"});
        new QTreeWidgetItem(a, {"A1"});
        new QTreeWidgetItem(r1, {"B"});
        new QTreeWidgetItem(d->tree_layers, {"R2"});
        // Depth first: A1 comes straight after its parent A and before A's sibling B, and R2 waits
        // until R1's whole branch is done.
        QCOMPARE(texts(d->_on_sira_ogeler()), QStringList({"R1", "A", "A1", "B", "R2"}));
        // Clearing the tree freed the rows that these maps and the two root pointers still name.
        // They are emptied so that no later use by the dock follows a freed row.
        d->layer_items.clear();
        d->base_map_items.clear();
        d->root_base = d->root_places = nullptr;
    }

    void drop_targets() {
        auto d = make();
        d->show();
        auto* t = d->tree_layers;
        // Row rectangles are only meaningful once the window has been shown and laid out; the
        // positions below are all taken from them.
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        auto centre = [&](QTreeWidgetItem* it) { return t->visualItemRect(it).center().y(); };
        auto top = [&](QTreeWidgetItem* it) { return t->visualItemRect(it).top(); };
        QTreeWidgetItem* hava = root(*d, "hava");
        // The result is a gap number from 0 to 9 for nine roots. The upper edge of the first root
        // is gap 0, and a point far below the last row is gap 9. A point over a root's children
        // means the gap after that root, so clouds, under root 1, gives 2.
        QCOMPARE(t->birakma_indeksi(top(d->root_base) + 1), 0);
        QCOMPARE(t->birakma_indeksi(centre(item(*d, "clouds"))), 2);  // over weather's children: next root
        QCOMPARE(t->birakma_indeksi(100000), 9);
        QCOMPARE(t->cizgi_konumu(1), top(hava));
        // Hidden roots keep their numbers but are never hit.
        hava->setHidden(true);
        root(*d, "vektor")->setHidden(true);
        // With roots 1 and 2 hidden, the next visible one still answers 3, its real number. The
        // move works on real positions, so a count of visible rows would drop the root in the
        // wrong place. The line for gap 1 is drawn at the same visible root.
        QCOMPARE(t->birakma_indeksi(top(root(*d, "varliklar")) + 1), 3);
        QCOMPARE(t->birakma_indeksi(centre(item(*d, "Local:2#Uydu"))), 3);
        QCOMPARE(t->cizgi_konumu(1), top(root(*d, "varliklar")));
        hava->setHidden(false);
        root(*d, "vektor")->setHidden(false);
        // Children of the base-map root, among their visible siblings.
        auto* h = item(*d, "Local:Harita");
        auto* u1 = item(*d, "Local:1#Uydu");
        auto* u2 = item(*d, "Local:2#Uydu");
        const QRect r1 = t->visualItemRect(u1);
        // The answer is a pair: whether the drop is allowed, and the row to insert before. On the
        // base-map root itself the dragged row goes before the first child.
        QCOMPARE(t->alt_birakma_hedefi(u2, t->visualItemRect(d->root_base).center()), std::make_pair(true, h));
        // Each row is split at its middle. The upper part of u1 means before u1, the lower part
        // means before the next row, u2, and the lower part of the last row means null, the end.
        QCOMPARE(t->alt_birakma_hedefi(u2, QPoint(10, r1.top() + 1)), std::make_pair(true, u1));
        QCOMPARE(t->alt_birakma_hedefi(u2, QPoint(10, r1.bottom() - 1)), std::make_pair(true, u2));
        QCOMPARE(t->alt_birakma_hedefi(u2, QPoint(10, t->visualItemRect(u2).bottom() - 1)),
                 std::make_pair(true, static_cast<QTreeWidgetItem*>(nullptr)));
        // Over another root, or over another root's children, a base map is refused whatever the
        // row says.
        QCOMPARE(t->alt_birakma_hedefi(u2, QPoint(10, centre(hava))).first, false);
        QCOMPARE(t->alt_birakma_hedefi(u2, QPoint(10, centre(item(*d, "clouds")))).first, false);
        // Tells whether a drop would change anything. Before the next row, before itself, and to
        // the end when already last are all the present place; moving the last row to the top is a
        // real change.
        QVERIFY(!t->alt_yer_degisir_mi(u1, u2));
        QVERIFY(!t->alt_yer_degisir_mi(u1, u1));
        QVERIFY(!t->alt_yer_degisir_mi(u2, nullptr));
        QVERIFY(t->alt_yer_degisir_mi(u2, h));
        // With u1 hidden, h already stands directly before u2 as far as the user can see, so that
        // drop counts as no change.
        u1->setHidden(true);  // hidden siblings do not count
        QVERIFY(!t->alt_yer_degisir_mi(h, u2));
        u1->setHidden(false);
        QVERIFY(KatmanAgaci::sirali_cocuk_mu(u1));
        QVERIFY(!KatmanAgaci::sirali_cocuk_mu(item(*d, "clouds")));
        QVERIFY(!KatmanAgaci::kok_mu(u1) && KatmanAgaci::kok_mu(hava));
        // Group rows get the round blue mark when checked; layer rows keep the square box.
        {
            SinyalKilidi kilit(t);
            d->root_base->setCheckState(0, Qt::Checked);
        }
        // The picture is taken from the viewport, so the rows must be scrolled to where their
        // rectangles are measured.
        t->scrollToTop();
        const QImage shot = t->viewport()->grab().toImage();
        auto blue_in_row = [&](QTreeWidgetItem* it) {
            // Only the left 80 pixels of the row are searched, where the check mark sits, and one
            // pixel of the exact blue is enough. The ticked base-map root has it; a ticked layer
            // row and the unticked weather root do not.
            const QRect r = t->visualItemRect(it).intersected(QRect(0, 0, 80, shot.height()));
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (shot.pixelColor(x, y) == QColor("#2980b9")) return true;
            return false;
        };
        QVERIFY(blue_in_row(d->root_base));
        QVERIFY(!blue_in_row(item(*d, "Local:1#Uydu")));
        QVERIFY(!blue_in_row(hava));
        // The line repaints once per change.
        const int n = t->repaint_requests();
        // The same height twice gives one repaint. Drag-move events come in quick succession, and
        // most would otherwise redraw an unchanged line.
        t->_cizgiyi_ayarla(40);
        t->_cizgiyi_ayarla(40);
        QCOMPARE(t->repaint_requests(), n + 1);
        t->_cizgiyi_ayarla(std::nullopt);
    }

    void own_and_foreign_drops() {
        auto d = make();
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        auto* t = d->tree_layers;
        QSignalSpy roots(t, &KatmanAgaci::kokTasimaIstendi);
        QSignalSpy subs(t, &KatmanAgaci::altTasimaIstendi);
        // A drop from outside the tree (no drag of its own) asks for nothing and changes nothing.
        QMimeData mime;
        mime.setText("x");
        t->setCurrentItem(root(*d, "hava"));
        const int rows = t->topLevelItemCount();
        QDropEvent foreign(QPointF(10, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(t->viewport(), &foreign);
        // Requests are handed over through the event loop, so a wrongly accepted drop would show
        // only after events have run.
        QTest::qWait(20);
        QCOMPARE(roots.count() + subs.count(), 0);
        QCOMPARE(t->topLevelItemCount(), rows);
        // Own drops arrive later, as requests the dock performs.
        t->_istegi_ertele(root(*d, "hava"), false, 9, nullptr);
        // Nothing is emitted within the call itself. The move rebuilds part of the tree, which
        // must wait until the drop handling has returned.
        QCOMPARE(roots.count(), 0);
        QTRY_COMPARE(roots.count(), 1);
        QCOMPARE(d->kok_sirasi().last(), QString("hava"));
        // The arguments are the dragged row, whether it is a child row, the gap used for roots,
        // and the row to insert before, used for children.
        t->_istegi_ertele(item(*d, "Local:2#Uydu"), true, 0, item(*d, "Local:Harita"));
        QTRY_COMPARE(subs.count(), 1);
        QCOMPARE(d->altlik_sirasi().first(), QString("Local:2#Uydu"));
        // A row gone before the request runs: nothing asked, nothing freed read.
        auto* extra = d->_altlik_ogesi_kur("Local:X", "X", nullptr, Qt::Unchecked);
        t->_istegi_ertele(extra, true, 0, nullptr);
        d->layer_items.remove("Local:X");
        d->base_map_items.remove("Local:X");
        delete extra;
        QTest::qWait(30);
        QCOMPARE(subs.count(), 1);
    }

    // Real drag events while the tree's own drag runs: a drag exists only on a
    // platform with one, so on the offscreen one the case runs in a child on the display.
    void drops_during_own_drag() {
        // The child process runs this same function on the display, where the check is true and
        // the body below runs. The parent only passes on the result and, on failure, the child's
        // output.
        if (!test_support::on_display()) {
            if (qEnvironmentVariableIsEmpty("DISPLAY")) QSKIP("a real drag needs a display");
            const auto run = test_support::run_on_display("TestLayerDock", "drops_during_own_drag");
            QVERIFY2(run.passed, run.output.constData());
            return;
        }
        auto d = make();
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        auto* t = d->tree_layers;
        QSignalSpy roots(t, &KatmanAgaci::kokTasimaIstendi);
        QSignalSpy subs(t, &KatmanAgaci::altTasimaIstendi);
        auto* h = item(*d, "Local:Harita");
        auto* u2 = item(*d, "Local:2#Uydu");
        QTreeWidgetItem* hava = root(*d, "hava");
        const auto centre = [&](QTreeWidgetItem* it) { return t->visualItemRect(it).center(); };
        // Runs inside the drag's own loop; answers are checked once the drag is over.
        struct Answers {
            // A run whose steps did not happen shows as in_drag still false and a count of -1, so
            // the refusal flags, which start as true, are not taken for answers by themselves.
            bool in_drag = false, enter = false, refused_move = true, refused_drop = true, move = false;
            int signals_after_refusal = -1;
        };
        // startDrag returns only when the drag is over, so the steps are put on a timer beforehand
        // and run inside the drag's own event loop. Escape then ends the drag, since no mouse
        // button is really held that could be released.
        const auto drag = [&](QTreeWidgetItem* dragged, const std::function<void(QMimeData*, Answers&)>& steps) {
            Answers a;
            // The model creates this object for the caller, so the test owns it. It carries the
            // row's data in the tree's own format, as a real drop would.
            std::unique_ptr<QMimeData> mime(t->model()->mimeData({t->indexFromItem(dragged)}));
            const auto escape = [t] {
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(t, &esc);
            };
            QTimer::singleShot(50, t, [&] {
                a.in_drag = true;
                steps(mime.get(), a);
                escape();
            });
            // Should the first Escape not end the drag, a later one does.
            QTimer watchdog;
            watchdog.setInterval(3000);
            QObject::connect(&watchdog, &QTimer::timeout, t, escape);
            watchdog.start();
            t->setCurrentItem(dragged);
            (t->*(&DragOpener::startDrag))(Qt::MoveAction);
            return a;
        };
        const auto send = [&](QEvent::Type type, const QPoint& at, QMimeData* mime) {
            // A drop that the tree takes is accepted with its action set to ignore. Were it left
            // as a move, the view would take the source row out itself, on top of the move the
            // dock performs later.
            if (type == QEvent::Drop) {
                QDropEvent e(at, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(t->viewport(), &e);
                return e.isAccepted() && e.dropAction() == Qt::IgnoreAction;
            }
            if (type == QEvent::DragEnter) {
                QDragEnterEvent e(at, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(t->viewport(), &e);
                return e.isAccepted();
            }
            QDragMoveEvent e(at, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(t->viewport(), &e);
            return e.isAccepted();
        };
        // A base map: dropped on another root it is refused, on its own root it goes first.
        const Answers sub = drag(u2, [&](QMimeData* m, Answers& a) {
            a.enter = send(QEvent::DragEnter, centre(u2), m);
            // The weather root is not the base map's own parent, so both the hover and the drop
            // have to be turned down.
            a.refused_move = !send(QEvent::DragMove, centre(hava), m);
            a.refused_drop = !send(QEvent::Drop, centre(hava), m);
            // Lets deferred requests run before counting; a zero taken without this would prove
            // nothing.
            QCoreApplication::processEvents();
            a.signals_after_refusal = int(subs.count() + roots.count());
            // A drop ends the pass over the widget: the next one enters again.
            a.enter = a.enter && send(QEvent::DragEnter, centre(u2), m);
            a.move = send(QEvent::DragMove, centre(d->root_base), m);
            send(QEvent::Drop, centre(d->root_base), m);
        });
        QVERIFY(sub.in_drag);
        QVERIFY(sub.enter && sub.move);
        QVERIFY(sub.refused_move && sub.refused_drop);
        QCOMPARE(sub.signals_after_refusal, 0);
        QTRY_COMPARE(subs.count(), 1);
        // The signal names the dragged row and the row it goes before. Dropping on the base-map
        // root means before its first child, which is Harita here.
        QCOMPARE(subs.at(0).at(0).value<QTreeWidgetItem*>(), u2);
        QCOMPARE(subs.at(0).at(1).value<QTreeWidgetItem*>(), h);
        QCOMPARE(d->altlik_sirasi().first(), QString("Local:2#Uydu"));
        // A root dropped below the last one becomes the last.
        const Answers top = drag(hava, [&](QMimeData* m, Answers& a) {
            a.enter = send(QEvent::DragEnter, centre(hava), m);
            // The lower edge of the last top-level row, below its middle, which is the gap after
            // it: number 9 with nine roots.
            const QPoint below(10, t->visualItemRect(t->topLevelItem(t->topLevelItemCount() - 1)).bottom());
            a.move = send(QEvent::DragMove, below, m);
            send(QEvent::Drop, below, m);
        });
        QVERIFY(top.in_drag && top.enter && top.move);
        QTRY_COMPARE(roots.count(), 1);
        QCOMPARE(roots.at(0).at(0).value<QTreeWidgetItem*>(), hava);
        QCOMPARE(roots.at(0).at(1).toInt(), 9);
        QCOMPARE(d->kok_sirasi().last(), QString("hava"));
        QCOMPARE(subs.count(), 1);
    }

    void page_scripts() {
        // Declared before the dock, which has it as parent. The dock is then destroyed first and
        // takes itself off its parent's list; in the other order both the window and the
        // unique_ptr would delete it.
        FeedWindow w;
        auto d = make(&w);
        QCOMPARE(d->feed_host, static_cast<LiveFeedHost*>(&w));
        QSignalSpy spy(d.get(), &MapLayersDock::duzenDegisti);
        // The base-map root carries its state to every base map, one change signal in all.
        d->root_base->setCheckState(0, Qt::Checked);
        // All three commands go out although the two Uydu layers were ticked before, and in the
        // order of the rows.
        QCOMPARE(scripts_, (std::vector<QString>{"window.toggleBaseLayer && toggleBaseLayer('Local:Harita', 1)",
                                                 "window.toggleBaseLayer && toggleBaseLayer('Local:1#Uydu', 1)",
                                                 "window.toggleBaseLayer && toggleBaseLayer('Local:2#Uydu', 1)"}));
        QCOMPARE(spy.count(), 1);
        scripts_.clear();
        root(*d, "vektor")->setCheckState(0, Qt::Checked);
        QCOMPARE(scripts_.front(), QString("window.toggleVektorKatman && toggleVektorKatman('vektor:ulke', true)"));
        QCOMPARE(scripts_.back(), QString("window.toggleYerAdlari && toggleYerAdlari(true)"));
        // Six commands for the vector group. Five would follow the common form; place names, the
        // last one, have a page function of their own.
        QCOMPARE(int(scripts_.size()), 6);
        scripts_.clear();
        struct Case {
            const char* id;
            Qt::CheckState to;
            const char* script;
        };
        // Base maps and plain layers send 1 or 0, the category functions true or false. The
        // categories are on from the start, so the cases untick them: setting a state a row
        // already has raises no change and would send nothing.
        const Case cases[] = {
            {"clouds", Qt::Checked, "window.toggleLayer && toggleLayer('clouds', 1)"},
            {"clouds", Qt::Unchecked, "window.toggleLayer && toggleLayer('clouds', 0)"},
            {"asset:radars", Qt::Unchecked, "window.toggleEntityCategory && toggleEntityCategory('radars', false)"},
            {"analysis:hss_dome", Qt::Unchecked,
             "window.toggleAnalysisCategory && toggleAnalysisCategory('hss_dome', false)"},
            {"place:a1", Qt::Unchecked, "window.togglePlaceCategory && togglePlaceCategory('a1', false)"},
        };
        for (const auto& c : cases) {
            scripts_.clear();
            item(*d, c.id)->setCheckState(0, c.to);
            QCOMPARE(scripts_, std::vector<QString>{c.script});
        }
        // Vessel classes: the first tick starts the feed, the last untick stops it.
        scripts_.clear();
        item(*d, "ais:cargo")->setCheckState(0, Qt::Checked);
        QCOMPARE(scripts_, std::vector<QString>{"window.toggleAISLayer && toggleAISLayer('cargo', true)"});
        QCOMPARE(w.ais_starts, 1);
        item(*d, "ais:tanker")->setCheckState(0, Qt::Checked);
        // The feed already runs, so a second class adds no start. Likewise unticking one of two
        // leaves it running, and only the last untick stops it.
        QCOMPARE(w.ais_starts, 1);
        item(*d, "ais:tanker")->setCheckState(0, Qt::Unchecked);
        QCOMPARE(w.ais_stops, 0);
        item(*d, "ais:cargo")->setCheckState(0, Qt::Unchecked);
        QCOMPARE(w.ais_stops, 1);
        // A change of another column, or of an item without identifier, does nothing.
        scripts_.clear();
        d->_on_item_changed(item(*d, "clouds"), 1);
        d->_on_item_changed(nullptr, 0);
        QVERIFY(scripts_.empty());
        // Without a feed window the toggles still go, the feeds are left alone.
        auto plain = make();
        // A dock without a parent finds no feed host, so ticking a class has to stop at the page
        // command.
        QVERIFY(!plain->feed_host);
        plain->layer_items.value("ais:fishing")->setCheckState(0, Qt::Checked);
        QCOMPARE(scripts_, std::vector<QString>{"window.toggleAISLayer && toggleAISLayer('fishing', true)"});
        // Without a page callback nothing is sent and nothing fails.
        MapLayersDock silent(nullptr, {}, [] { return Json::array(); });
        silent.layer_items.value("clouds")->setCheckState(0, Qt::Checked);
        silent.activate_checked_layers();
    }

    void commands_for_states() {
        auto d = make();
        // These calls build the command text for an id and a state without sending it or touching
        // a tick, so ids with no row in the tree can be tried too.
        QCOMPARE(d->_katman_komutu("openaip:airspaces", true),
                 QString("window.toggleOpenAIPEntityLayer && toggleOpenAIPEntityLayer('airspaces', true)"));
        QCOMPARE(d->_katman_komutu("satellite:leo", false),
                 QString("window.toggleSatelliteLayer && toggleSatelliteLayer('leo', false)"));
        // Ids of a group inside a layer get an empty command here; the common toggle does not
        // apply to them.
        QVERIFY(d->_katman_komutu("satellite_takim:leo:gps", true).isEmpty());
        QVERIFY(d->_katman_komutu("openaip_kat:airspaces:4", true).isEmpty());
        // The quote and the line break are escaped. Unescaped, either would end the script's
        // string literal early and the whole command would fail to parse.
        QCOMPARE(d->_katman_komutu("o'k\n", true), QString("window.toggleLayer && toggleLayer('o\\'k\\n', 1)"));
        QCOMPARE(d->_katman_komutu("ais:x", true), QString("window.toggleAISLayer && toggleAISLayer('x', true)"));
    }

    void activation_order() {
        FeedWindow w;
        auto d = make(&w);
        // Before activation a layout switches off a default-on layer silently.
        Json rec = d->duzen_sozlugu();
        // This layer starts ticked, so the untick must be remembered: activation otherwise speaks
        // only of ticked layers, and the page would not hear of it.
        rec["acik"]["asset:routes"] = false;
        rec["acik"]["ais:other"] = true;
        QVERIFY(d->duzeni_uygula(rec));
        QVERIFY(scripts_.empty());
        QVERIFY(d->_acilista_kapatilacak.contains("asset:routes"));
        d->activate_checked_layers();
        std::vector<QString> want = {
            "window.setBaseLayerBounds && setBaseLayerBounds({\"Local:1#Uydu\": {\"west\": 26, \"south\": 36, \"east\": 45, \"north\": 42}, \"Local:2#Uydu\": {\"maxLevel\": 18}})",
            "window.setBaseLayerOrder && setBaseLayerOrder([\"Local:Harita\", \"Local:1#Uydu\", \"Local:2#Uydu\"])",
            "window.toggleBaseLayer && toggleBaseLayer('Local:1#Uydu', 1)",
            "window.toggleBaseLayer && toggleBaseLayer('Local:2#Uydu', 1)",
        };
        // Routes is absent from this loop because it was unticked; its command comes at the very
        // end, after the ticked layers. Limits and order go first, before any base map is switched
        // on.
        for (const char* a : {"radars", "defense", "ballistic", "obstacles", "custom_shapes"})
            want.push_back(QString("window.toggleEntityCategory && toggleEntityCategory('%1', true)").arg(a));
        for (const char* a : {"coverage", "detection", "interception", "hss_dome", "ballistic_path"})
            want.push_back(QString("window.toggleAnalysisCategory && toggleAnalysisCategory('%1', true)").arg(a));
        for (const char* a : {"a1", "7", "b2"})
            want.push_back(QString("window.togglePlaceCategory && togglePlaceCategory('%1', true)").arg(a));
        want.push_back("window.toggleAISLayer && toggleAISLayer('other', true)");
        want.push_back("window.toggleEntityCategory && toggleEntityCategory('routes', false)");
        QCOMPARE(scripts_, want);
        // The list of remembered unticks is used up by activation; from then on changes go to the
        // page as they happen.
        QVERIFY(d->_acilista_kapatilacak.isEmpty());
        QVERIFY(d->_katmanlar_etkin);
        QCOMPARE(w.ais_starts, 1);  // a ticked vessel class starts the feed once the page is ready
    }

    void layout_refusals() {
        auto d = make();
        const Json before = d->duzen_sozlugu();
        // Only an object whose surum is the number 1 is accepted. Tried here are a list, null,
        // another number, the text 1, an object without the key, and true, which must not pass for
        // 1.
        for (const char* t : {"[]", "null", "{\"surum\": 2}", "{\"surum\": \"1\"}", "{\"sira\": []}", "{\"surum\": true}"})
            QVERIFY2(!d->duzeni_uygula(json_text::loads(t)), t);
        QCOMPARE(d->duzen_sozlugu(), before);
        // The default layout applied to a fresh dock is accepted but changes nothing, and it
        // leaves no pending or remembered states behind.
        QVERIFY(d->duzeni_uygula(d->varsayilan_duzen));
        QCOMPARE(d->duzen_sozlugu(), before);
        QVERIFY(d->_bekleyen_durumlar.empty() && d->_acilista_kapatilacak.isEmpty());
        QVERIFY(scripts_.empty());
        // Odd shapes inside an accepted record give the Part's defaults.
        QVERIFY(d->duzeni_uygula(json_text::loads("{\"surum\": 1, \"sira\": 5, \"altlik_sirasi\": \"x\","
            "\"altlik_kisisel\": 1, \"kokler\": [], \"acik\": \"no\", \"openaip_gizli\": 3}")));
        QCOMPARE(d->kok_sirasi(), d->_varsayilan_kok_sirasi);
        QVERIFY(!d->_altlik_sirasi_kisisel);
    }

    void layout_apply() {
        log_capture::LogCapture log;
        auto d = make();
        // A reversed personal base-map order before activation: the tree only.
        Json rec = d->duzen_sozlugu();
        rec["altlik_sirasi"] = Json::array({"Local:2#Uydu", "Local:1#Uydu", "Local:Harita"});
        rec["altlik_kisisel"] = true;
        // A partial order: the named roots come first and the others follow in their present
        // order, so the start is uydu, altlik, hava.
        rec["sira"] = Json::array({"uydu", "altlik"});
        rec["kokler"]["ais"] = false;
        rec["kokler"]["hava"] = true;
        for (const char* c : {"ais:cargo", "ais:tanker"}) rec["acik"][c] = true;
        rec["acik"]["Local"] = true;
        rec["acik"]["Local:1#Uydu"] = false;
        // States for places the dock does not know yet. They are kept as pending, both the on and
        // the off one, and taken up when the categories arrive.
        rec["acik"]["place:new"] = true;
        rec["acik"]["place:off"] = false;
        // A group's own entries are worth keeping only under a ticked parent. The record ticks
        // openaip:airports but not openaip:airspaces, so the airports entry stays pending and this
        // one is dropped, as is the satellite entry below.
        rec["acik"]["openaip_kat:airspaces:4"] = true;
        rec["acik"]["openaip_kat:airports:1"] = true;
        rec["acik"]["openaip:airports"] = true;
        // No part of the dock uses this prefix, so the entry is dropped and not carried along as
        // pending.
        rec["acik"]["fr24:flights"] = true;
        rec["acik"]["satellite_takim:leo:gps"] = false;
        rec["openaip_gizli"] = Json{{"airspaces", Json::array({"r1"})}};
        QVERIFY(d->duzeni_uygula(rec));
        QVERIFY(scripts_.empty());
        QCOMPARE(d->altlik_sirasi(), QStringList({"Local:2#Uydu", "Local:1#Uydu", "Local:Harita"}));
        QVERIFY(d->_altlik_sirasi_kisisel);
        QCOMPARE(d->kok_sirasi().mid(0, 3), QStringList({"uydu", "altlik", "hava"}));
        QCOMPARE(d->root_ais->checkState(0), Qt::Unchecked);
        QCOMPARE(item(*d, "ais:cargo")->checkState(0), Qt::Checked);  // not carried down from the root
        QCOMPARE(root(*d, "hava")->checkState(0), Qt::Checked);
        QCOMPARE(item(*d, "clouds")->checkState(0), Qt::Unchecked);
        QCOMPARE(item(*d, "Local:1#Uydu")->checkState(0), Qt::Checked);  // "Local" true wins over its own entry
        // Of the unknown ids in the record these three are left, in the order in which the record
        // gave them.
        QCOMPARE(d->_bekleyen_durumlar.keys(), QStringList({"place:new", "place:off", "openaip_kat:airports:1"}));
        QCOMPARE(d->duzen_sozlugu()["openaip_gizli"], rec["openaip_gizli"]);
        // Pending states come first in the record written back.
        QCOMPARE(d->duzen_sozlugu()["acik"].begin().key(), std::string("place:new"));
        // New categories take their pending states; the entries are used up.
        cats_ = json_text::loads("[{\"id\": \"new\"}, {\"id\": \"off\"}, {\"id\": \"a1\", \"name\": \"Işık\"}]");
        // Activated first, so that the refresh below sends its commands; before activation ticks
        // are only kept in the tree.
        d->activate_checked_layers();
        scripts_.clear();
        d->refresh_places_layer();
        QCOMPARE(item(*d, "place:new")->checkState(0), Qt::Checked);
        QCOMPARE(item(*d, "place:off")->checkState(0), Qt::Unchecked);
        QVERIFY(!item(*d, "place:7"));  // a removed category leaves the map
        QCOMPARE(d->_bekleyen_durumlar.keys(), QStringList({"openaip_kat:airports:1"}));
        // A refresh sends the state of each rebuilt category, including the unticked one, in the
        // order of the new list.
        QCOMPARE(scripts_, (std::vector<QString>{"window.togglePlaceCategory && togglePlaceCategory('new', true)",
                                                 "window.togglePlaceCategory && togglePlaceCategory('off', false)",
                                                 "window.togglePlaceCategory && togglePlaceCategory('a1', true)"}));
        // A broken list is checked before the tree changes.
        cats_ = Json("broken");
        d->refresh_places_layer();
        QCOMPARE(d->root_places->childCount(), 0);
        QVERIFY(log.has("Yer kategorileri bir liste değil"));
        // After activation a layout's changes go to the page through the check handling.
        scripts_.clear();
        Json again = d->duzen_sozlugu();
        again["acik"]["clouds"] = true;
        QSignalSpy spy(d.get(), &MapLayersDock::duzenDegisti);
        QVERIFY(d->duzeni_uygula(again));
        // The hidden airspace records restored after activation reach the page, all four sources.
        QCOMPARE(scripts_, (std::vector<QString>{
                               "window.toggleLayer && toggleLayer('clouds', 1)",
                               "window.setOpenAIPKayitGizli && setOpenAIPKayitGizli(\"airports\", [])",
                               "window.setOpenAIPKayitGizli && setOpenAIPKayitGizli(\"airspaces\", [\"r1\"])",
                               "window.setOpenAIPKayitGizli && setOpenAIPKayitGizli(\"navaids\", [])",
                               "window.setOpenAIPKayitGizli && setOpenAIPKayitGizli(\"reporting_points\", [])"}));
        // One signal for the whole record, however many ticks and scripts it led to.
        QCOMPARE(spy.count(), 1);
        // _bekleyen_durum never switches on an item whose default is off.
        d->_bekleyen_durumlar.insert("x:1", true);
        // The pending entry says on, yet the answer is off, and the entry is gone afterwards:
        // asking uses it up either way.
        QCOMPARE(d->_bekleyen_durum("x:1", Qt::Unchecked), Qt::Unchecked);
        QVERIFY(!d->_bekleyen_durumlar.contains("x:1"));
        d->_bekleyen_durumlar.insert("openaip_kat:airspaces:1", true);
        d->_bekleyen_durumlar.insert("openaip_kat:airports:2", true);
        // Drops the entries that begin with this prefix and leaves those of the other group, the
        // older one included.
        d->_bekleyenleri_birak("openaip_kat:airspaces:");
        QCOMPARE(d->_bekleyen_durumlar.keys(), QStringList({"openaip_kat:airports:1", "openaip_kat:airports:2"}));
        // An id both pending and built keeps the pending place and takes the item's state.
        d->_bekleyen_durumlar.insert("temperature", true);
        // Two entries are pending before temperature, so it is expected third, at offset 2. Its
        // pending value was on, but the row in the tree is unticked, and the row wins.
        const Json acik = d->duzen_sozlugu()["acik"];
        auto first = acik.begin();
        std::advance(first, 2);
        QCOMPARE(first.key(), std::string("temperature"));
        QCOMPARE(first.value(), Json(false));
        int seen = 0;
        // Counted by walking the entries, because a look-up by key would stop at the first and
        // hide a second one.
        for (auto it = acik.begin(); it != acik.end(); ++it) seen += it.key() == "temperature";
        QCOMPARE(seen, 1);
    }

    void place_id_holding_the_prefix() {
        // The id holds the prefix text a second time. Only the leading one may be cut off;
        // removing each occurrence would send a b to the page, a category it does not know.
        cats_ = json_text::loads("[{\"id\": \"a place:b\", \"name\": \"A\"}]");
        auto d = make();
        QVERIFY(item(*d, "place:a place:b"));
        d->activate_checked_layers();
        const QString on = "window.togglePlaceCategory && togglePlaceCategory('a place:b', true)";
        QVERIFY(std::find(scripts_.begin(), scripts_.end(), on) != scripts_.end());
        scripts_.clear();
        d->refresh_places_layer();
        QCOMPARE(scripts_, std::vector<QString>{on});
        scripts_.clear();
        item(*d, "place:a place:b")->setCheckState(0, Qt::Unchecked);
        QCOMPARE(scripts_, std::vector<QString>{"window.togglePlaceCategory && togglePlaceCategory('a place:b', false)"});
        QCOMPARE(d->_katman_komutu("asset:x asset:y", true),
                 QString("window.toggleEntityCategory && toggleEntityCategory('x asset:y', true)"));
    }

    // Children of an airspace or satellite group are kept only under a ticked
    // parent; 10^5 of them under none are all dropped, each parent looked up once.
    void many_children_without_parent() {
        auto d = make();
        Json rec = d->duzen_sozlugu();
        // Reaches the list of pairs beneath the object, so entries can be appended without a
        // search for each key. That search is linear, and with 100000 keys it would dominate the
        // test. Nothing checks for duplicates here, so the keys must be new.
        auto& acik = static_cast<Json::object_t::Container&>(rec["acik"].get_ref<Json::object_t&>());
        for (int i = 0; i < 50000; ++i) {
            acik.emplace_back("openaip_kat:zz:" + std::to_string(i), true);
            acik.emplace_back("satellite_takim:zz:" + std::to_string(i), true);
        }
        // A ticked parent that is itself unknown still counts, so its child is kept. The satellite
        // parent is off: its own entry stays, but the 50000 entries under it go, and so do those
        // under openaip:zz, which the record does not mention.
        acik.emplace_back("openaip:yy", true);
        acik.emplace_back("openaip_kat:yy:1", true);
        acik.emplace_back("satellite:zz", false);
        QVERIFY(d->duzeni_uygula(rec));
        QCOMPARE(d->_bekleyen_durumlar.keys(), QStringList({"openaip:yy", "openaip_kat:yy:1", "satellite:zz"}));
    }

    void layout_record_flags() {
        auto d = make();
        Json rec = d->duzen_sozlugu();
        rec["altlik_sirasi"] = Json::array({"Local:2#Uydu", "Local:1#Uydu", "Local:Harita"});
        // The order is listed but not marked as the user's own, so it is ignored and the default
        // order stands.
        rec["altlik_kisisel"] = false;
        QVERIFY(d->duzeni_uygula(rec));
        QCOMPARE(d->altlik_sirasi(), d->_varsayilan_altlik_sirasi);
        // Before activation: an untick collects the id, a later tick takes it out again.
        Json off = d->duzen_sozlugu();
        off["acik"]["asset:radars"] = false;
        QVERIFY(d->duzeni_uygula(off));
        QVERIFY(d->_acilista_kapatilacak.contains("asset:radars"));
        off["acik"]["asset:radars"] = true;
        QVERIFY(d->duzeni_uygula(off));
        QVERIFY(!d->_acilista_kapatilacak.contains("asset:radars"));
        // "Local" false only drops the key.
        Json loc = d->duzen_sozlugu();
        // With its own entry gone and the general key off, the layer has no instruction left and
        // keeps the tick it started with.
        loc["acik"].erase("Local:1#Uydu");
        loc["acik"]["Local"] = false;
        QVERIFY(d->duzeni_uygula(loc));
        QCOMPARE(item(*d, "Local:1#Uydu")->checkState(0), Qt::Checked);
        QVERIFY(!d->_bekleyen_durumlar.contains("Local"));
    }

    void pending_cap_data() {
        // The setting, how many pending states survive it, and whether a warning is logged. Unset
        // means 2000, as does a value that cannot be read as a number. A negative number becomes
        // 0, 2.9 is cut to 2, the text 5 is read as 5, and a boolean is refused, not taken as 1.
        QTest::addColumn<Json>("cap");
        QTest::addColumn<int>("kept");
        QTest::addColumn<bool>("warned");
        QTest::newRow("unset") << Json() << 2000 << false;
        QTest::newRow("zero") << Json(0) << 0 << false;
        QTest::newRow("three") << Json(3) << 3 << false;
        QTest::newRow("negative") << Json(-4) << 0 << false;
        QTest::newRow("fraction") << Json(2.9) << 2 << false;
        QTest::newRow("numeric text") << Json("5") << 5 << false;
        QTest::newRow("unreadable") << Json("many") << 2000 << true;
        QTest::newRow("boolean") << Json(true) << 2000 << true;
    }
    void pending_cap() {
        QFETCH(Json, cap);
        QFETCH(int, kept);
        QFETCH(bool, warned);
        log_capture::LogCapture log;
        auto d = make();
        if (cap.is_null())
            config::set("KATMAN_DUZENI_AZAMI_BEKLEYEN", nullptr);
        else
            config::set("KATMAN_DUZENI_AZAMI_BEKLEYEN", cap);
        Json rec = d->duzen_sozlugu();
        // 10^5 unknown ids, appended without the map's own look-up (which is linear).
        auto& acik = static_cast<Json::object_t::Container&>(rec["acik"].get_ref<Json::object_t&>());
        for (int i = 0; i < 100000; ++i) acik.emplace_back("place:u" + std::to_string(i), (i % 2) == 0);
        QVERIFY(d->duzeni_uygula(rec));
        // Reset before the checks, so that a failing row does not hand its limit to the next one.
        config::set("KATMAN_DUZENI_AZAMI_BEKLEYEN", nullptr);
        QCOMPARE(d->_bekleyen_durumlar.size(), kept);
        // The limit keeps the earliest entries of the record, so the first one survives whenever
        // anything does.
        if (kept >= 1) QCOMPARE(d->_bekleyen_durumlar.keys().first(), QString("place:u0"));
        QCOMPARE(log.has("KATMAN_DUZENI_AZAMI_BEKLEYEN bir tam sayı değil"), warned);
    }

    void slider() {
        auto d = make();
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        auto* t = d->tree_layers;
        // This group starts collapsed; a place inside it has no visible row to click on until it
        // is opened.
        d->root_places->setExpanded(true);
        // Scrolls first and measures afterwards, since a right click is given as a point in the
        // viewport. The point holds only until the next scroll, so it is taken anew for each
        // click.
        auto at = [&](const char* id) {
            t->scrollToItem(item(*d, id));
            return t->visualItemRect(item(*d, id)).center();
        };
        d->_on_right_click(at("Local:Harita"));
        QVERIFY(d->current_slider_item);
        QCOMPARE(d->current_slider_item->parent(), d->root_base);
        // The slider is a row of its own, put directly below the clicked one: Harita is child 0,
        // so the slider is child 1 and the layers below move down by one.
        QCOMPARE(d->root_base->indexOfChild(d->current_slider_item), 1);
        auto* s = d->slider_widget->findChild<QSlider*>();
        auto* label = d->slider_widget->findChild<QLabel*>();
        QCOMPARE(s->value(), 100);
        QCOMPARE(label->text(), QString("100%"));
        QVERIFY(s->styleSheet().contains("background: #ba160c;"));
        // The slider's colours depend on its value, so its style must equal the one built for 100.
        QCOMPARE(s->styleSheet(), MapLayersDock::_slider_stili(100));
        QSignalSpy spy(d.get(), &MapLayersDock::duzenDegisti);
        s->setValue(35);
        // Percent becomes a fraction, 35 giving 0.35. The ends are written as 0.0 and 1.0, with a
        // decimal place.
        QCOMPARE(scripts_, std::vector<QString>{"window.setLayerOpacity && setLayerOpacity('Local:Harita', 0.35)"});
        QCOMPARE(label->text(), QString("35%"));
        QCOMPARE(d->opacity_values.value("Local:Harita"), 35);
        s->setValue(0);
        QCOMPARE(scripts_.back(), QString("window.setLayerOpacity && setLayerOpacity('Local:Harita', 0.0)"));
        s->setValue(100);
        QCOMPARE(scripts_.back(), QString("window.setLayerOpacity && setLayerOpacity('Local:Harita', 1.0)"));
        // Opacity is not part of the layout, so three changes of it must not ask for the layout to
        // be saved.
        QCOMPARE(spy.count(), 0);
        // A second slider closes the first; clouds start at their own default.
        d->_on_right_click(at("clouds"));
        // Back to the three base maps: the first slider's row has been taken out of their group.
        QCOMPARE(d->root_base->childCount(), 3);
        QCOMPARE(d->slider_widget->findChild<QSlider*>()->value(), 80);
        // Clicking the slider row keeps it; another item closes it.
        d->_on_tree_clicked(t->indexFromItem(d->current_slider_item));
        QVERIFY(d->current_slider_item);
        d->_on_tree_clicked(t->indexFromItem(item(*d, "temperature")));
        QVERIFY(!d->current_slider_item);
        // No slider for these; the last value survives a close.
        for (const char* id : {"vektor:yerler", "asset:radars", "analysis:coverage", "place:a1", "openaip:airports"}) {
            d->_on_right_click(at(id));
            QVERIFY2(!d->current_slider_item, id);
        }
        d->_on_right_click(at("Local:Harita"));
        // The value set last before the slider was closed, kept per layer and not in the slider
        // itself.
        QCOMPARE(d->slider_widget->findChild<QSlider*>()->value(), 100);
        // Far below the last row, where there is no item: the click closes the slider and opens
        // nothing.
        d->_on_right_click(QPoint(5, 100000));
        QVERIFY(!d->current_slider_item);
        // A move of the roots closes an open slider first.
        d->_on_right_click(at("ais:cargo"));
        QCOMPARE(d->slider_widget->findChild<QSlider*>()->value(), 85);
        // The slider is a row inside the group being moved. It has to go first, or it would travel
        // along and be counted among the group's layers.
        QVERIFY(d->kok_tasi(d->root_ais, 0));
        QVERIFY(!d->current_slider_item);
    }
};

QTEST_MAIN(TestLayerDock)
#include "test_layer_dock.moc"
