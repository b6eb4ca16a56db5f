// The layer switching tool: names to panel items through the alias table and
// the panel's own texts, the rights asked before anything is switched, the
// live feeds switched by their routines, and the counts and notes the model gets.

#include "ai_agent/registry.h"
#include "ai_agent/tools.h"
#include "ai_agent/tools_layers.h"
#include "server/account_control.h"
#include "support/log_capture.h"

#include <QtTest>

#include <map>
#include <string>
#include <vector>

namespace {

using Ids = std::vector<std::string>;

// A layer panel and the two live feeds, recording every click and feed call.
struct PanelHost : ToolHost {
    // False makes the item list and the check states come back as nullopt, which differs from a
    // panel that exists but holds nothing. Both cases are tested below.
    bool has_panel = true;
    std::vector<LayerPanelItem> items;
    // Keyed by item id and filled by add() together with items, so the two stay in step. Tests
    // also write to it directly to preset a state, because that leaves no entry in clicks.
    std::map<std::string, bool> checked;
    // Successful switches in call order. An item that was already in the wanted state must not
    // turn up here, so the order and the absence of entries are both evidence.
    std::vector<std::pair<std::string, bool>> clicks;

    bool fr24 = false, asterix = false;
    // With false, a start routine still reports true while its flag stays down. This is how
    // live_feeds() imitates a start that was accepted but did not take effect; stopping is not
    // affected.
    bool start_works = true;   // the routine sets the flag
    bool offers_feeds = true;  // the routines exist at all
    // Filled even when the start has no effect, but not when the routines are missing, since
    // feed() returns before it records anything.
    std::vector<std::string> feed_calls;

    void add(const std::string& id, const std::string& text, bool on = false, bool base = false) {
        items.push_back({id, text, base});
        checked[id] = on;
    }

    std::optional<std::vector<LayerPanelItem>> layer_panel_items() const override {
        if (!has_panel) return std::nullopt;
        return items;
    }
    // An unknown id gives nullopt instead of false. The tool can then tell a missing sub-layer
    // from one that is merely off, as the temperature note in the weather test shows.
    std::optional<bool> layer_checked(const std::string& id) const override {
        const auto it = checked.find(id);
        if (!has_panel || it == checked.end()) return std::nullopt;
        return it->second;
    }
    bool set_layer_checked(const std::string& id, bool on) override {
        // Checked first because checked[id] would create the entry, and a layer the panel does not
        // have would then appear to exist in later calls.
        if (!checked.count(id)) return false;
        checked[id] = on;
        clicks.emplace_back(id, on);
        return true;
    }
    bool fr24_tracking_active() const override { return fr24; }
    bool asterix_tracking_active() const override { return asterix; }
    // Shared by the four routines below. The return value says that the routine exists, not that
    // it worked; whether the feed runs is read from the flag. So a start with start_works false
    // returns true, logs its name and leaves flag false.
    bool feed(const char* name, bool& flag, bool on) {
        if (!offers_feeds) return false;
        feed_calls.push_back(name);
        if (start_works || !on) flag = on;
        return true;
    }
    bool start_fr24_tracking() override { return feed("fr24+", fr24, true); }
    bool stop_fr24_tracking() override { return feed("fr24-", fr24, false); }
    bool start_asterix_tracking() override { return feed("asterix+", asterix, true); }
    bool stop_asterix_tracking() override { return feed("asterix-", asterix, false); }
};

// Writes the login straight into the shared account object, without a password or a user store.
// The state outlives the test that set it, so init() has to put the admin back.
void login_as(const std::string& role, const Json& permissions) {
    auto& ac = account_control::account_control();
    ac.current_user = "deneme";
    ac._oturum = Json{{"username", "deneme"}, {"role", role}, {"permissions", permissions}};
}

std::string joined(const Ids& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + ids[i];
    return out;
}

// Runs the tool body directly, without the registry's argument check. Wrongly typed arguments
// therefore reach the body, which through_the_registry() relies on.
Json call(PanelHost& w, const Json& layer, const Json& on) { return tools::toggle_layer(w, Json{{"layer", layer}, {"on", on}}); }

// The four orbit classes and, once satellite data came, two groups under each.
void add_satellites(PanelHost& w, bool with_groups) {
    // The classes are added in the order leo, meo, geo, heo, which is not alphabetical. That lets
    // a test tell panel order from sorted order. With groups there are three items per class,
    // twelve in all.
    for (const char* c : {"leo", "meo", "geo", "heo"}) {
        w.add(std::string("satellite:") + c, std::string(c) + " (0)");
        if (with_groups) {
            w.add(std::string("satellite_takim:") + c + ":starlink", "Starlink (12)");
            w.add(std::string("satellite_takim:") + c + ":iridium", "Iridium (3)");
        }
    }
}

}  // namespace

// Goes from the inside out: the alias table alone, the reduction of panel texts, the panel search,
// and then whole toggle_layer calls with feeds, rights, counts and the registry. A failure in an
// early test usually explains failures in the later ones.
class TestAiLayers : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and each data row. It is needed because
    // rights_before_anything() ends with nobody logged in, which would make the panel tests after
    // it fail on rights.
    void init() { login_as("admin", Json::array()); }

    // Each row gives either ids and a label or an error, never both. The column that does not
    // apply is left empty.
    void resolve_layer_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ids");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("error");
        const QString weather = "clouds,precipitation,temperature";
        QTest::newRow("Hava Durumu") << "Hava Durumu" << weather << "Hava Durumu (OWM)" << "";
        QTest::newRow("HAVA") << "HAVA" << weather << "Hava Durumu (OWM)" << "";
        QTest::newRow("weather") << "weather" << weather << "Hava Durumu (OWM)" << "";
        QTest::newRow("il") << "İl sınırları" << "vektor:il" << "İl Sınırları" << "";
        QTest::newRow("gemi") << "gemi"
                              << "ais:cargo,ais:tanker,ais:passenger,ais:fishing,ais:hsc_pleasure,ais:tug_special,"
                                 "ais:military,ais:atonav,ais:other"
                              << "Canlı Deniz Trafiği (AIS)" << "";
        QTest::newRow("kargo") << "Kargo gemisi" << "ais:cargo" << "Kargo gemileri" << "";
        QTest::newRow("partial alone") << "yağmur radarı" << "precipitation" << "Yağış" << "";
        // The star stands for the orbit class. The alias table cannot know which classes have the
        // group, so the id is matched against the panel's items only when the layer is switched.
        QTest::newRow("iridyum") << "iridyum uyduları" << "satellite_takim:*:iridium" << "Iridium uyduları" << "";
        QTest::newRow("catch-all") << "diğer uydular" << "satellite_takim:*:diger" << "Diğer" << "";
        // The name starts with "hava", which by itself means the weather entry two rows from the
        // top, and it also names the airports. Neither wins, so the answer is a question for the
        // user and no ids.
        QTest::newRow("several") << "havaalanları katmanı" << "" << ""
                                 << "'havaalanları katmanı' birden fazla katmana uyuyor: 'Hava Durumu (OWM)', "
                                    "'Havaalanları'. Kullanıcıya hangisini kastettiğini sor.";
        QTest::newRow("none") << "xyz" << "" << "" << "'xyz' diye bir katman yok.";
        QTest::newRow("only a suffix") << "katmanı" << "" << "" << "'katmanı' diye bir katman yok.";
        // Not blank, so it counts as a name that fits nothing. The last row, made of blanks,
        // underscore and dash, reduces to nothing and is treated as no name at all.
        QTest::newRow("emoji") << "🛰️" << "" << "" << "'🛰️' diye bir katman yok.";
        QTest::newRow("empty") << "" << "" << "" << "layer adı zorunlu.";
        QTest::newRow("blanks") << "  _- " << "" << "" << "layer adı zorunlu.";
    }
    void resolve_layer() {
        QFETCH(QString, name);
        QFETCH(QString, ids);
        QFETCH(QString, label);
        QFETCH(QString, error);
        // The label and error are optional; value_or("") turns an absent one into the empty text
        // used in the table. An error that is present but empty would pass here as well.
        const auto m = tools::_resolve_layer(Json(name.toStdString()));
        QCOMPARE(QString::fromStdString(joined(m.ids)), ids);
        QCOMPARE(QString::fromStdString(m.label.value_or("")), label);
        QCOMPARE(QString::fromStdString(m.error.value_or("")), error);
    }

    void absent_name_and_tables() {
        QCOMPARE(tools::_resolve_layer(Json()).error.value_or(""), std::string("layer adı zorunlu."));
        const auto labels = tools::_layer_labels();
        QVERIFY(labels.size() > 30);
        QCOMPARE(labels.front(), std::string("Hava Durumu (OWM)"));
        // Positions 29 and 30 mark the border between the fixed layers and the satellite groups.
        // Adding a fixed layer moves this border, and both indexes have to follow.
        QCOMPARE(labels[29], std::string("Yer Adları (şehir/kasaba/köy)"));
        QCOMPARE(labels[30], std::string("Starlink uyduları"));
        QCOMPARE(labels.back(), std::string("Diğer"));  // the catch-all group, last and unchanged

        const auto& all = tools::_LAYER_ALIASES();
        const auto iridium = std::find_if(all.begin(), all.end(), [](const auto& e) {
            return e.ids == Ids{"satellite_takim:*:iridium"};
        });
        // Must come before the dereference below: QVERIFY leaves the test function on failure, so
        // an end iterator is never read.
        QVERIFY(iridium != all.end());
        // Two spellings, each bare and with two endings: 2 + 2 x 2 = 6 aliases. The vectors are
        // compared whole, so the order counts too.
        QCOMPARE(iridium->aliases, (Ids{"iridium", "iridyum", "iridiumuydulari", "iridiumuydusu", "iridyumuydulari",
                                        "iridyumuydusu"}));
        // The catch-all answers to its extra aliases only, never its bare key.
        QCOMPARE(all.back().aliases, (Ids{"digeruydular", "digeruydu"}));
    }

    void tree_text_key_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        // The leading "3#" and the trailing "(12)" go first, then case, Turkish letters and blanks
        // are levelled, which leaves "uydugoruntusu".
        QTest::newRow("prefix and count") << "3# Uydu Görüntüsü (12)" << "uydugoruntusu";
        QTest::newRow("count pair") << "Havaalanları (12/340)" << "havaalanlari";
        QTest::newRow("square count") << "TMA [4]" << "tma";
        QTest::newRow("bracket inside kept") << "A (b) c" << "a(b)c";
        QTest::newRow("prefix with blanks") << " 12 #  OSM" << "osm";
        QTest::newRow("empty") << "" << "";
    }
    void tree_text_key() {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QCOMPARE(QString::fromStdString(tools::_agac_metni(Json(text.toStdString()))), key);
    }

    // The byte-wise road for ASCII texts gives what the two patterns give.
    void tree_text_key_matches_the_patterns() {
        // The inner class excludes closing brackets only, so the match starts at the leftmost
        // opening bracket it can. "a(b[1]" becomes "a", and an opening bracket may be closed by
        // the other kind. A hand-written scan has to reproduce both.
        const QRegularExpression count(R"(\s*[\(\[][^)\]]*[\)\]]\s*$)");
        const QRegularExpression prefix(R"(^\s*\d+\s*#\s*)");
        // Holds the characters the two patterns treat specially plus a few ordinary ones, so short
        // texts often hit the edge cases. It is a char list without a terminating zero, so sizeof
        // is exactly the number of choices.
        const char alphabet[] = {' ', '(', ')', '[', ']', '#', '1', 'a', 'B', '\t', '_'};
        // A fixed start value gives the same 20000 texts on every run, so a failing text can be
        // reproduced.
        unsigned seed = 12345;
        for (int n = 0; n < 20000; ++n) {
            std::string text;
            // Lengths run from 0 to 9, with 2000 texts of each, the empty text included.
            const int len = n % 10;
            for (int i = 0; i < len; ++i) {
                // Unsigned arithmetic wraps without undefined behaviour. The choice is taken from
                // the upper bits because the low bits of such a generator repeat after a few
                // steps.
                seed = seed * 1103515245u + 12345u;
                text += alphabet[(seed >> 16) % sizeof(alphabet)];
            }
            QString expected = QString::fromStdString(text);
            // The count is removed before the prefix, and _loose() comes last because it takes out
            // the blanks that the patterns look for.
            expected.remove(count);
            expected.remove(prefix);
            const std::string want = tools::_loose(expected.toStdString());
            QVERIFY2(tools::_agac_metni(text) == want, ("'" + text + "' -> '" + tools::_agac_metni(text) + "', want '" + want + "'").c_str());
        }
    }

    void panel_search() {
        PanelHost w;
        w.add("base:esri", "2# Uydu Görüntüsü", false, true);
        w.add("base:uydu", "3# Uydu (7)", false, true);
        w.add("satellite:leo", "Uydu LEO");
        // Base-map word: only base maps, exact reduction wins and keeps its prefix.
        auto m = tools::_agac_katmani_bul(w, "Uydu altlığı");
        // After the base-map word is dropped, "uydu" is left. "3# Uydu (7)" reduces to exactly
        // that, while "2# Uydu Görüntüsü" only contains it, so there is no ambiguity. The label
        // loses its count but keeps "3#".
        QCOMPARE(m.ids, Ids{"base:uydu"});
        QCOMPARE(m.label.value_or(""), std::string("3# Uydu"));
        QVERIFY(!m.error);
        // No base-map word: every item takes part; an exact fit still wins, else all that contain the name.
        QCOMPARE(tools::_agac_katmani_bul(w, "uydu katmanı").ids, Ids{"base:uydu"});
        // "uyd" equals no reduced text but is contained in all three, so the ids stay empty and
        // the items are listed in panel order.
        m = tools::_agac_katmani_bul(w, "uyd");
        QVERIFY(m.ids.empty());
        QCOMPARE(m.error.value_or(""), std::string("'uyd' birden fazla katmana uyuyor: '2# Uydu Görüntüsü', "
                                                   "'3# Uydu', 'Uydu LEO'. Kullanıcıya hangisini kastettiğini sor."));
        // The identifier's own key is an exact fit too.
        QCOMPARE(tools::_agac_katmani_bul(w, "satellite:leo").ids, Ids{"satellite:leo"});
        // Nothing fits: no error text at all.
        m = tools::_agac_katmani_bul(w, "xyz");
        // The empty result is what lets toggle_layer go on to the alias table; an error text here
        // would be taken for an ambiguity.
        QVERIFY(m.ids.empty() && !m.label && !m.error);
        // No panel, an empty panel, a name that is only blanks.
        PanelHost none;
        none.has_panel = false;
        QVERIFY(tools::_agac_katmani_bul(none, "uydu").ids.empty());
        PanelHost empty;
        QVERIFY(!tools::_agac_katmani_bul(empty, "uydu").error);
        QVERIFY(!tools::_agac_katmani_bul(w, "   ").error);
    }

    void panel_search_lists_and_cuts() {
        PanelHost w;
        for (int i = 1; i <= 11; ++i) w.add("k" + std::to_string(i), "Katman " + std::to_string(i) + " (3)");
        w.add("blank", "");  // an item with no text takes part without fitting
        // "katman" is the whole key: kept, and every item containing it fits; eight are named.
        const auto m = tools::_agac_katmani_bul(w, "katman");
        QVERIFY(m.ids.empty());
        const std::string e = m.error.value_or("");
        // Eleven items fit and the message stops after the eighth, which keeps the answer to the
        // model short on a large panel.
        QVERIFY(e.find("'Katman 8'") != std::string::npos);
        QVERIFY(e.find("Katman 9") == std::string::npos);
        QVERIFY(e.find("(3)") == std::string::npos);

        // Both texts reduce to "tma", so there are two exact fits. An exact fit wins over partial
        // ones but does not decide between equals, and with the counts cut off the two names look
        // the same in the message.
        PanelHost dup;
        dup.add("openaip_kat:a:tma", "TMA (3)");
        dup.add("openaip_kat:b:tma", "TMA (5)");
        QCOMPARE(tools::_agac_katmani_bul(dup, "TMA").error.value_or(""),
                 std::string("'TMA' birden fazla katmana uyuyor: 'TMA', 'TMA'. Kullanıcıya hangisini kastettiğini sor."));

        PanelHost longest;
        std::string text;
        for (int i = 0; i < 300; ++i) text += "ğ";
        longest.add("uzun", text + " (1)");
        const auto l = tools::_agac_katmani_bul(longest, "ğğğ");
        // The search runs on the item's text and still finds it, although the label returned is
        // shortened.
        QCOMPARE(l.ids, Ids{"uzun"});
        // The label is cut by characters, not bytes, and without dots: 120 letters of two bytes
        // give 240 bytes. A cut by bytes would give half of that.
        QCOMPARE(l.label->size(), std::size_t(2 * tools::LAYER_TEXT_MAX));  // 120 two-byte letters
    }

    void live_feeds() {
        PanelHost w;
        // The feed already runs, so the call must be answered from the flag alone: nothing
        // changed, one already on, and no routine called.
        w.fr24 = true;
        QCOMPARE(call(w, "FR24", true), (Json{{"layer", "Canlı Uçuşlar (FR24)"}, {"on", true}, {"changed", 0},
                                              {"already", 1}, {"note", "FR24 zaten açıktı."}}));
        QVERIFY(w.feed_calls.empty());

        w.fr24 = false;
        w.start_works = false;
        // The start routine returned true here, yet the flag is still down. The tool has to read
        // the flag again after starting instead of trusting the return value.
        QCOMPARE(call(w, "FR24", true), (Json{{"error", "FR24 başlatılamadı."}}));
        w.start_works = true;
        {
            // The capture has to exist before the call whose log line it should hold, and it ends
            // with this block.
            log_capture::LogCapture log;
            QCOMPARE(call(w, "uçuşlar", true)["changed"], Json(1));
            QVERIFY(log.has("YZ ajanı FR24 takibini başlattı"));
        }
        w.asterix = true;
        QCOMPARE(call(w, "asterix", false),
                 (Json{{"layer", "ASTERIX canlı radar verisi"}, {"on", false}, {"changed", 1}, {"already", 0}}));
        // The first "fr24+" is the start that had no effect, the second the one that worked. The
        // very first call, with the feed already on, left no entry.
        QCOMPARE(w.feed_calls, (Ids{"fr24+", "fr24+", "asterix-"}));
        QVERIFY(w.clicks.empty());  // the panel is never touched for these two

        // Starting is asked for while asterix is off, so the tool needs the routine and finds it
        // missing.
        w.offers_feeds = false;
        QCOMPARE(call(w, "ASTERIX", true), (Json{{"error", "Uygulama ASTERIX arayüzünü sunmuyor."}}));
    }

    void rights_before_anything() {
        PanelHost w;
        // With the feed on, the request to turn it on would change nothing, and it is refused all
        // the same. The right is therefore checked before the state is looked at.
        w.asterix = true;
        w.add("clouds", "Bulutlar");
        w.add("ais:cargo", "Kargo");
        // ASTERIX either way without the right: refused, the feed untouched.
        login_as("viewer", Json::array({"view_layers"}));
        for (bool on : {true, false})
            QCOMPARE(call(w, "ASTERIX", on),
                     (Json{{"error", "'ASTERIX canlı radar verisi' katmanı için 'run_live_analysis' yetkiniz yok."}}));
        // The cargo item is in the panel and the user may view layers, but ship traffic also asks
        // for the live analysis right.
        QCOMPARE(call(w, "kargo", true),
                 (Json{{"error", "'Kargo gemileri' katmanı için 'run_live_analysis' yetkiniz yok."}}));
        QVERIFY(w.feed_calls.empty() && w.clicks.empty() && w.asterix);

        // A panel item asks the right the panel itself is opened with; the live feeds do not.
        login_as("viewer", Json::array({"run_live_analysis"}));
        QCOMPARE(call(w, "bulutlar", true),
                 (Json{{"error", "'Bulutlar' katmanı için 'view_layers' yetkiniz yok."}}));
        QVERIFY(w.clicks.empty());
        QCOMPARE(call(w, "ASTERIX", false)["changed"], Json(1));

        // No panel: the right comes first, then the panel's absence.
        PanelHost none;
        // The user lacks a right and the panel is missing, so the error that comes back shows
        // which check runs first.
        none.has_panel = false;
        login_as("viewer", Json::array({"view_layers"}));
        QCOMPARE(call(none, "gemiler", true),
                 (Json{{"error", "'Canlı Deniz Trafiği (AIS)' katmanı için 'run_live_analysis' yetkiniz yok."}}));
        login_as("viewer", Json::array({"view_layers", "run_live_analysis"}));
        QCOMPARE(call(none, "gemiler", true), (Json{{"error", "Katman paneli kullanılamıyor."}}));
        // A panel without items gets the same answer as no panel at all.
        PanelHost empty;
        QCOMPARE(call(empty, "bulutlar", true), (Json{{"error", "Katman paneli kullanılamıyor."}}));
        // The session record still carries both rights and the clouds item exists, so the refusal
        // can only come from the missing user.
        account_control::account_control().current_user.reset();
        QVERIFY(call(w, "bulutlar", true).contains("error"));  // nobody logged in
    }

    void panel_switches_and_counts() {
        PanelHost w;
        add_satellites(w, false);
        w.checked["satellite:meo"] = true;
        w.checked["satellite:heo"] = true;
        // Two classes were preset to on, so four items split into 2 changed and 2 already on.
        // Together the counts equal the number of items found.
        QCOMPARE(call(w, "uydu", true),
                 (Json{{"layer", "Uydu Takibi (CelesTrak)"}, {"on", true}, {"changed", 2}, {"already", 2}}));
        // Just the two classes that were off are clicked; an item already in the wanted state gets
        // no second click.
        QCOMPARE(w.clicks, (std::vector<std::pair<std::string, bool>>{{"satellite:leo", true}, {"satellite:geo", true}}));

        // A group before satellite data, then after it, in sorted key order.
        const Json early = call(w, "Starlink", false);
        QCOMPARE(early["error"].get<std::string>(),
                 std::string("'Starlink uyduları' henüz listelenmedi: uydu takımları uydu verisi yüklenince yörünge "
                             "sınıflarının altına eklenir. Önce 'uydu' katmanını aç, veri gelince tekrar dene."));
        // The name was understood and only its items are not there yet, so no list of other layers
        // is offered, unlike the undefined weather layer at the end of this test.
        QVERIFY(!early.contains("available_layers"));
        PanelHost later;
        add_satellites(later, true);
        for (auto& [id, on] : later.checked) on = true;
        QCOMPARE(call(later, "Starlink", false)["changed"], Json(4));
        // The group items are switched in sorted id order, geo, heo, leo, meo, although the panel
        // was filled starting with leo.
        QCOMPARE(later.clicks.front().first, std::string("satellite_takim:geo:starlink"));
        QCOMPARE(later.clicks.back().first, std::string("satellite_takim:meo:starlink"));

        // Weather off with one sub-layer missing, then again with both hidden.
        PanelHost wx;
        wx.add("clouds", "Bulutlar", true);
        wx.add("precipitation", "Yağış", true);
        {
            log_capture::LogCapture log;
            QCOMPARE(call(wx, "hava durumu", false),
                     (Json{{"layer", "Hava Durumu (OWM)"}, {"on", false}, {"changed", 2}, {"already", 0},
                           {"note", "Bulunamayan alt katman: temperature"}}));
            QVERIFY(log.has("YZ ajanı katman Hava Durumu (OWM): kapattı (2 değişti, 0 zaten öyleydi)"));
        }
        // Both remaining items are off by now, so changed is 0 and the note gains the "already"
        // sentence in front of the one about the missing sub-layer.
        QCOMPARE(call(wx, "hava durumu", false),
                 (Json{{"layer", "Hava Durumu (OWM)"}, {"on", false}, {"changed", 0}, {"already", 2},
                       {"note", "'Hava Durumu (OWM)' zaten kapalıydı. Bulunamayan alt katman: temperature"}}));

        // No weather item at all.
        PanelHost bare;
        // One unrelated item keeps the panel from being empty; otherwise the answer would be that
        // the panel is unavailable, not that the layer is undefined.
        bare.add("vektor:il", "İl Sınırları");
        const Json none = call(bare, "hava durumu", true);
        QCOMPARE(none["error"], Json("'Hava Durumu (OWM)' katmanı bu projede tanımlı değil."));
        QVERIFY(none["available_layers"].is_array());
        QCOMPARE(none["available_layers"].size(), std::size_t(tools::MAX_ROWS));
        // The list comes from the alias table's labels, not from the panel: it starts with the
        // very layer this panel lacks.
        QCOMPARE(none["available_layers"][0], Json("Hava Durumu (OWM)"));
    }

    void names_through_the_panel() {
        PanelHost w;
        w.add("clouds", "Bulutlar");
        w.add("openaip:airports", "Havaalanları (12/340)");
        w.add("openaip_kat:airspaces:tma", "TMA (4)");
        w.add("satellite:leo", "LEO");
        w.add("satellite:meo", "MEO");
        w.add("satellite:geo", "GEO");
        w.add("satellite:heo", "HEO");
        // Several aliases fit; the panel search cuts the ending and finds one item.
        QCOMPARE(call(w, "havaalanları katmanı", true),
                 (Json{{"layer", "Havaalanları"}, {"on", true}, {"changed", 1}, {"already", 0}}));
        // No alias at all; one item's text reduces to the name.
        QCOMPARE(call(w, "TMA", true), (Json{{"layer", "TMA"}, {"on", true}, {"changed", 1}, {"already", 0}}));
        // "Uydu altlığı" with no base map fitting falls through to the satellite entry.
        QCOMPARE(call(w, "Uydu altlığı", true)["layer"], Json("Uydu Takibi (CelesTrak)"));
        // The base-map word limits the panel search to base maps, and there is none yet. The alias
        // table then answers, and its entry switches all four orbit classes.
        QVERIFY(w.checked["satellite:heo"]);
        // ... and to the base map once one fits.
        w.add("base:uydu", "1# Uydu", false, true);
        QCOMPARE(call(w, "Uydu altlığı", true)["layer"], Json("1# Uydu"));
        QVERIFY(w.checked["base:uydu"]);

        // Without an airports item the panel search cannot settle the name, so the alias table's
        // ambiguity error stands and the available layers are added to it.
        PanelHost no_airports;
        no_airports.add("clouds", "Bulutlar");
        const Json several = call(no_airports, "havaalanları katmanı", true);
        QVERIFY(several["error"].get<std::string>().find("birden fazla") != std::string::npos);
        QVERIFY(several.contains("available_layers"));
        QCOMPARE(call(no_airports, "xyz", true)["error"], Json("'xyz' diye bir katman yok."));
        QCOMPARE(call(no_airports, "", true)["error"], Json("layer adı zorunlu."));
        const std::string huge(10000, 'q');
        // The unknown name is repeated in the error at its full 10000 characters.
        QCOMPARE(call(no_airports, huge, true)["error"], Json("'" + huge + "' diye bir katman yok."));
        QVERIFY(no_airports.clicks.empty());
    }

    void through_the_registry() {
        // The registry is emptied and then filled again by declare_tools(), so execute() below
        // finds toggle_layer whatever ran before.
        registry::_clear_for_tests();
        tools::declare_tools();
        PanelHost w;
        w.add("clouds", "Bulutlar");
        // "false" as text is no boolean: refused before the body, nothing switched.
        const Json refused = json_text::loads(registry::execute(w, "toggle_layer", Json{{"layer", "bulut"}, {"on", "false"}}));
        QVERIFY(refused["error"].get<std::string>().find("true/false olmalı") != std::string::npos);
        // Called without the registry, the body makes its own check and answers with its own text.
        // A missing "on" gets the same answer and is not read as false, which would hide a layer
        // nobody asked to hide.
        QCOMPARE(tools::toggle_layer(w, Json{{"layer", "bulut"}, {"on", "false"}}),
                 (Json{{"error", "on zorunlu: true = aç, false = kapat."}}));
        QCOMPARE(tools::toggle_layer(w, Json{{"layer", "bulut"}}), (Json{{"error", "on zorunlu: true = aç, false = kapat."}}));
        QVERIFY(w.clicks.empty());
        const Json done = json_text::loads(registry::execute(w, "toggle_layer", Json{{"layer", "bulut"}, {"on", true}}));
        QCOMPARE(done, (Json{{"layer", "Bulutlar"}, {"on", true}, {"changed", 1}, {"already", 0}}));
    }
};

// Runs with a core application only, so no display is needed; the panel here is plain data in
// PanelHost, not a widget.
QTEST_GUILESS_MAIN(TestAiLayers)
#include "test_ai_layers.moc"
