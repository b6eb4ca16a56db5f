// The search dock's road-distance tab against a local peer: the checks before
// a calculation (and the label they leave), superseded and cleared requests,
// handed-over places and coordinate ends, swapping, the result and warning
// labels, same-name alternatives, errors that keep the drawing, odd answers.

#include "views/course_panel.h"
#include "views/lookup_panel.h"
#include "views/place_finder.h"

#include "support/log_capture.h"
#include "support/recording_page.h"
#include "support/vektor_script.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using course_panel::RotaMesafeWidget;
using test_support::wait_until;

namespace {

// The text lbl_bilgi shows on a fresh tab and gets back after a clear; both tests compare with
// this one copy.
const QString HINT = "Enter two locations and click Calculate.";

// Builds a successful answer that has a road. The crow distance is fixed at 80.25 km, which a
// double holds exactly, so rounding to one decimal is a tie and the label reads 80,2. A null Json
// is passed for an end whose label the test does not look at.
Json route(double km, double dk, const Json& nereden, const Json& nereye) {
    return Json{{"success", true},
                {"kus_ucusu_km", 80.25},
                {"karayolu", Json{{"var", true}, {"mesafe_km", km}, {"sure_dk", dk},
                                  {"geometri", Json{{"type", "LineString"},
                                                    {"coordinates", Json::array({Json::array({37.0, 39.75}),
                                                                                 Json::array({32.86, 39.93})})}}}}},
                {"nereden", nereden},
                {"nereye", nereye}};
}

// A settlement as the server describes it. The kaynak value "yer" sets it apart from an end read
// as a "koordinat", and the fixed tur_ad is why the expected labels read "name (İlçe — il)".
Json place(const char* ad, const char* il, double lat, double lon) {
    return Json{{"ad", ad}, {"tur_ad", "İlçe"}, {"il", il}, {"lat", lat}, {"lon", lon}, {"kaynak", "yer"}};
}

}  // namespace

// Two ways lead to an answer here. Tests about timing and requests bind the tab to the peer and
// wait; tests about labels call _bitti directly with the current _sira, which makes the answer
// count as the latest one without a request.
class TestRoadTab : public QObject {
    Q_OBJECT

    std::unique_ptr<vektor_script::Peer> peer_;
    // Collects the scripts a tab sends to the map page. It is shared by the tests, so a count such
    // as scripts.size() holds just because init() empties it first.
    vektor_script::Page page_;

    void bind(RotaMesafeWidget& tab) { vektor_script::bind(tab, *peer_, page_); }
    // The query strings the peer received for the route address, still percent-encoded. A second
    // read in one test gives the requests since the first read: alternatives() reads one,
    // calculates again, and then expects the new one alone.
    QStringList queries() { return vektor_script::queries(*peer_, "/api/vektor/rota"); }
    // Waits until no request is left in _calisan, for at most 8 seconds. Callers check the result,
    // so a request that never ends fails the test there and not at a later label.
    static bool idle(RotaMesafeWidget& tab) { return wait_until([&] { return tab._calisan.empty(); }, 8000); }
    // setText emits textChanged but not textEdited, so this is not the same as a user typing.
    // Where typing itself matters, the tests send key clicks.
    static void fill(RotaMesafeWidget& tab, const QString& a, const QString& b) {
        tab.alan["nereden"]->setText(a);
        tab.alan["nereye"]->setText(b);
    }

private slots:
    // One peer serves the whole class. If it cannot start, the failure here makes Qt Test skip the
    // test functions, and the peer's own error text is printed.
    void initTestCase() {
        peer_ = std::make_unique<vektor_script::Peer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    // Runs before each test function. Without it, answers scripted but not used and scripts
    // already recorded would carry over into the next test's counts.
    void init() {
        peer_->reset();
        page_.scripts.clear();
    }

    void controls() {
        RotaMesafeWidget tab;
        QCOMPARE(tab.alan["nereden"]->placeholderText(), QString("Place name (e.g. Kangal / Sivas) or lat, lon"));
        QVERIFY(tab.alan["nereye"]->isClearButtonEnabled());
        // isHidden() is asked and not isVisible(): the tab is never shown, so isVisible() would be
        // false for every child, whether or not it was hidden on purpose.
        QVERIFY(tab.cmb_alt["nereden"]->isHidden() && tab.cmb_alt["nereye"]->isHidden());
        QCOMPARE(tab.btn_hesapla->objectName(), QString("btnAccentGreen"));
        QCOMPARE(tab.btn_temizle->objectName(), QString("btnAccentRed"));
        QCOMPARE(tab.btn_degistir->text(), QString::fromUtf8("⇅ Swap"));
        QCOMPARE(tab.lbl_bilgi->text(), HINT);
        QCOMPARE(tab.lbl_uyari->styleSheet(), QString("font-size: 11px; color: #c0392b;"));
    }

    // Checks that stop an attempt: the message, no request, an older answer
    // ignored, and a "Calculating..." left by the superseded attempt emptied.
    void checks_before_a_calculation() {
        RotaMesafeWidget tab;
        fill(tab, "Ankara", "Kangal");
        tab.btn_hesapla->click();
        QCOMPARE(tab.lbl_bilgi->text(), QString::fromUtf8("⚠ Server is not connected — distance is calculated from server data."));
        QVERIFY(tab._calisan.empty());
        QVERIFY(page_.scripts.isEmpty());

        bind(tab);
        // The 500 ms delay keeps the answer under way while the field is emptied and the second
        // attempt is refused.
        QVERIFY(peer_->script(Json::array({vektor_script::Peer::answer(route(123.4, 92, Json(), Json()), 500)})));
        tab.btn_hesapla->click();
        QCOMPARE(tab.lbl_karayolu->text(), QString("Calculating..."));
        // A marker: neither the refused attempt nor the dropped answer, which would write 80,2 km,
        // may touch this label.
        tab.lbl_kus->setText("old");
        // Three blanks must count as an empty field. The Return key in the field then starts an
        // attempt just as the button does.
        tab.alan["nereye"]->setText("   ");
        QTest::keyClick(tab.alan["nereye"], Qt::Key_Return);
        QCOMPARE(tab.lbl_bilgi->text(), QString("Both From and To fields must be filled."));
        QCOMPARE(tab.lbl_karayolu->text(), QString());  // not left "Calculating..." for ever
        QCOMPARE(tab.lbl_kus->text(), QString("old"));
        QVERIFY(idle(tab));
        QCOMPARE(tab.lbl_karayolu->text(), QString());
        QCOMPARE(tab.lbl_bilgi->text(), QString("Both From and To fields must be filled."));
        QVERIFY(page_.scripts.isEmpty());
        // Shows that the first request did reach the peer, so the unchanged labels come from
        // dropping its answer and not from a request that was never sent. The refused attempt adds
        // no second query.
        QCOMPARE(queries(), QStringList{"nereden=Ankara&nereye=Kangal"});

        // A result on show is kept by a failed check.
        tab._bitti(tab._sira, route(10, 12, Json(), Json()), "");
        tab.alan["nereden"]->clear();
        // This attempt fails on the empty From field. The road label now holds a result and not
        // "Calculating...", so it must stay.
        tab.hesapla();
        // Below an hour the hours are left out: 12 gives "12 min", while 92 in the next test gives
        // "1 h 32 min".
        QCOMPARE(tab.lbl_karayolu->text(), QString::fromUtf8("Road: 10,0 km  ·  approx. 12 min"));
    }

    void later_calculation_and_clear_win() {
        RotaMesafeWidget tab;
        bind(tab);
        const Json a = place("Birinci", "Sivas", 39.0, 37.0), b = place("İkinci", "Ankara", 39.9, 32.8);
        // The first answer is held for 900 ms and the second is sent at once, so the newer one
        // arrives first and the older one last. If arrival order decided, the label would end at
        // 500 km.
        QVERIFY(peer_->script(Json::array({vektor_script::Peer::answer(route(500, 400, a, a), 900),
                                           vektor_script::Peer::answer(route(123.4, 92, b, b))})));
        fill(tab, " Kangal / Sivas ", "39.9, 32.8");
        tab.hesapla();
        // Gives the first request time to reach the peer before the second is made, so that each
        // takes the scripted answer meant for it.
        QTest::qWait(300);
        fill(tab, "Ankara", "Muş");
        tab.hesapla();
        QVERIFY(idle(tab));
        QCOMPARE(tab.lbl_karayolu->text(), QString::fromUtf8("Road: 123,4 km  ·  approx. 1 h 32 min"));
        QCOMPARE(tab.lbl_kus->text(), QString("As the crow flies: 80,2 km"));
        QCOMPARE(tab.lbl_bilgi->text(), QString::fromUtf8("From: İkinci (İlçe — Ankara)\nTo: İkinci (İlçe — Ankara)"));
        // The outer blanks of " Kangal / Sivas " are trimmed. Inside, a space becomes +, the slash
        // %2F, the comma %2C, and ş its two UTF-8 bytes %C5%9F.
        QCOMPARE(queries(), (QStringList{"nereden=Kangal+%2F+Sivas&nereye=39.9%2C+32.8", "nereden=Ankara&nereye=Mu%C5%9F"}));
        // One script for two answers: the superseded one must not reach the map either.
        QCOMPARE(page_.scripts.size(), 1);
        // The leading "window.rotaCiz &&" makes the call a no-op on a page that has not defined
        // the function.
        QVERIFY(page_.scripts[0].startsWith("window.rotaCiz && rotaCiz({\"karayolu\": true, \"geometri\": {\"type\": \"LineString\""));
        // With a road, the drawing's label carries the road distance; without one it carries the
        // crow distance, as warnings_and_no_road() shows.
        QVERIFY(page_.scripts[0].endsWith("\"etiket\": \"123,4 km\"})"));

        // Cleared while running: the answer is dropped, the labels stay cleared.
        QVERIFY(peer_->script(Json::array({vektor_script::Peer::answer(route(1, 1, a, a), 500)})));
        // The fields still hold Ankara and Muş, so this click starts a request; the clear follows
        // while its answer is held back for 500 ms.
        tab.btn_hesapla->click();
        tab.btn_temizle->click();
        QVERIFY(idle(tab));
        QCOMPARE(tab.lbl_bilgi->text(), HINT);
        QCOMPARE(tab.lbl_karayolu->text(), QString());
        QCOMPARE(tab.lbl_kus->text(), QString());
        QCOMPARE(tab.alan["nereden"]->text(), QString());
        // One more than before the clear: the clear's own script, and no drawing from the late
        // answer.
        QCOMPARE(page_.scripts.size(), 2);
        QCOMPARE(page_.scripts[1], QString("window.rotaTemizle && rotaTemizle()"));
        QVERIFY(tab._etiket.empty());
    }

    void handed_over_place_and_coordinate_ends() {
        RotaMesafeWidget tab;
        const Json kangal{{"ad", "Kangal"}, {"tur_ad", "Kasaba"}, {"il", "Sivas"}, {"lat", 39.75}, {"lon", 37.01667}};
        tab.nokta_ayarla("nereye", kangal);
        QCOMPARE(tab.alan["nereye"]->text(), QString("39.750000, 37.016670"));
        // The place handed over had no kaynak key; nokta_ayarla() adds "yer" to the stored copy.
        QCOMPARE(tab._etiket["nereye"]["kaynak"], Json("yer"));
        QCOMPARE(tab.lbl_bilgi->text(), QString::fromUtf8("To: Kangal (Kasaba — Sivas)"));
        // The server read that end as a coordinate: the settlement is shown, at the server's point.
        const Json koordinat{{"ad", "39.750000, 37.016670"}, {"kaynak", "koordinat"}, {"lat", 39.75}, {"lon", 37.01667},
                             {"alternatifler", Json::array({place("X", "Y", 1, 2)})}};
        const Json answer = route(400, 300, place("Ankara", "Ankara", 39.93, 32.86), koordinat);
        // The To end carries an alternatives list, yet its box must stay hidden: the user already
        // chose this place, so there is nothing to pick between.
        tab._bitti(tab._sira, answer, "");
        QCOMPARE(tab.lbl_bilgi->text(), QString::fromUtf8("From: Ankara (İlçe — Ankara)\nTo: Kangal (Kasaba — Sivas)"));
        QVERIFY(tab.cmb_alt["nereye"]->isHidden());
        // Typed over, the stored place goes: the same answer shows the coordinate form.
        QTest::keyClick(tab.alan["nereye"], Qt::Key_End);
        // A real key press is needed here. It turns the text into one the stored place no longer
        // matches, so keeping the place would put Kangal's name on another point.
        QTest::keyClick(tab.alan["nereye"], Qt::Key_0);
        QVERIFY(!tab._etiket.contains("nereye"));
        tab._bitti(tab._sira, answer, "");
        QCOMPARE(tab.lbl_bilgi->text(), QString::fromUtf8("From: Ankara (İlçe — Ankara)\nTo: Coordinate 39.750000, 37.016670"));
        // Places that are no place are ignored.
        for (const Json& bad : {Json(), Json::object(), Json{{"ad", "a"}, {"lat", "39"}, {"lon", 32.0}},
                                Json{{"ad", "a"}, {"lat", 39.0}}, Json::array({1, 2})})
            tab.nokta_ayarla("nereden", bad);
        // A valid place for an end that does not exist. It must not create an entry in _etiket
        // under that name.
        tab.nokta_ayarla("arada", kangal);
        QCOMPARE(tab.alan["nereden"]->text(), QString());
        QVERIFY(!tab._etiket.contains("nereden") && !tab._etiket.contains("arada"));
    }

    void swap_moves_the_stored_places() {
        RotaMesafeWidget tab;
        tab.nokta_ayarla("nereden", place("Kangal", "Sivas", 39.2, 37.4));
        tab.alan["nereye"]->setText("Ankara");
        // The box and the road label are set by hand to tell two effects apart: a swap hides the
        // alternatives, which belonged to the old end, and leaves the result on show.
        tab.cmb_alt["nereden"]->show();
        tab.lbl_karayolu->setText("kept");
        tab.btn_degistir->click();
        QCOMPARE(tab.alan["nereden"]->text(), QString("Ankara"));
        QCOMPARE(tab.alan["nereye"]->text(), QString("39.200000, 37.400000"));
        // Ankara was typed and has no stored place, so after the swap its new end must have none.
        // A Kangal entry left here would label Ankara as Kangal.
        QVERIFY(!tab._etiket.contains("nereden"));
        QCOMPARE(tab._etiket["nereye"]["ad"], Json("Kangal"));
        QVERIFY(tab.cmb_alt["nereden"]->isHidden());
        QCOMPARE(tab.lbl_karayolu->text(), QString("kept"));
        QVERIFY(tab._calisan.empty());
    }

    void warnings_and_no_road() {
        RotaMesafeWidget tab;
        // The page sink is enough without a peer, because the answers below are handed straight to
        // _bitti().
        tab._js = page_.sink();
        // The reason for the missing road comes first, then the warnings in their order, with the
        // empty one left out. Below one kilometre the crow distance turns to metres: 0.4567 km is
        // 456.7 m, shown as 457 m.
        Json none{{"success", true}, {"kus_ucusu_km", 0.4567}, {"karayolu", Json{{"var", false}, {"neden", "R"}}},
                  {"uyarilar", Json::array({"W1", "", "W2"})}};
        tab._bitti(tab._sira, none, "");
        QCOMPARE(tab.lbl_karayolu->text(), QString("Road distance could not be calculated"));
        QCOMPARE(tab.lbl_uyari->text(), QString("R\nW1\nW2"));
        QCOMPARE(tab.lbl_kus->text(), QString("As the crow flies: 457 m"));
        QVERIFY(page_.scripts.last().contains("\"karayolu\": false, \"geometri\": null"));
        QVERIFY(page_.scripts.last().endsWith("\"etiket\": \"457 m\"})"));

        // One shape of the uyarilar value and the text it must leave in lbl_uyari. A null value
        // means the key is not put into the answer at all; name is printed when the case fails.
        struct Case {
            const char* name;
            Json uyarilar;
            QString shown;
        };
        const Case cases[] = {
            {"absent", Json(), ""},
            {"nulls left out", Json::array({nullptr, "W", nullptr}), "W"},
            {"a text is one warning", "tek uyarı", QString::fromUtf8("tek uyarı")},
            {"a map is no list", Json{{"a", 1}}, ""},
            {"numbers as text", Json::array({0, 7, false}), "7"},
        };
        for (const Case& c : cases) {
            tab.hesapla();  // empty fields: only lbl_bilgi changes; the answer below carries the current number
            // Emptied so that the text compared below can come from this answer alone and not from
            // the case before.
            tab.lbl_uyari->clear();
            Json ok = route(12, 30, Json(), Json());
            if (!c.uyarilar.is_null()) ok["uyarilar"] = c.uyarilar;
            tab._bitti(tab._sira, ok, "");
            QVERIFY2(tab.lbl_uyari->text() == c.shown, c.name);
        }
        // Odd road objects: listed as no road, the script still one valid call.
        for (const Json& karayolu : {Json::array({1}), Json("var"), Json(0), Json{{"var", nullptr}}}) {
            // All parts are of the wrong type at once: a text distance gives a dash, and ends that
            // are no objects give empty names.
            Json odd{{"kus_ucusu_km", "x"}, {"karayolu", karayolu}, {"nereden", "x"}, {"nereye", Json::array()}};
            tab.lbl_uyari->clear();
            tab._bitti(tab._sira, odd, "");
            QCOMPARE(tab.lbl_karayolu->text(), QString("Road distance could not be calculated"));
            QCOMPARE(tab.lbl_kus->text(), QString::fromUtf8("As the crow flies: —"));
            QCOMPARE(tab.lbl_bilgi->text(), QString("From: \nTo: "));
        }
    }

    void alternatives() {
        RotaMesafeWidget tab;
        bind(tab);
        const Json k1 = place("Kangal", "Sivas", 39.2353, 37.3886), k2 = place("Kangal", "Malatya", 38.5, 38.1);
        Json end = place("Kangal", "Kayseri", 38.9, 36.0);
        end["alternatifler"] = Json::array({k1, k2});
        Json ans = route(300, 200, place("Ankara", "Ankara", 39.93, 32.86), end);
        // An object where a list is expected. It must count as no alternatives, so the From box
        // stays hidden.
        ans["nereden"]["alternatifler"] = Json{{"not", "a list"}};
        // The same answer twice: once for the calculation started here, once for the one that
        // picking an alternative starts.
        QVERIFY(peer_->script(Json::array({vektor_script::Peer::answer(ans), vektor_script::Peer::answer(ans)})));
        fill(tab, "Ankara", "Kangal");
        tab.hesapla();
        QVERIFY(idle(tab));
        QComboBox* cmb = tab.cmb_alt["nereye"];
        QVERIFY(!cmb->isHidden());
        QVERIFY(tab.cmb_alt["nereden"]->isHidden());
        QStringList items;
        for (int i = 0; i < cmb->count(); ++i) items << cmb->itemText(i);
        QCOMPARE(items, (QStringList{"Another 'Kangal'? (2 options)", QString::fromUtf8("Kangal (İlçe — Sivas)"),
                                     QString::fromUtf8("Kangal (İlçe — Malatya)")}));
        QCOMPARE(queries().size(), 1);
        // The signal is emitted directly, as if the user had picked the row. Row 0 is the question
        // itself, so the places start at row 1.
        emit cmb->activated(0);  // the header does nothing
        QVERIFY(tab._calisan.empty());
        QCOMPARE(tab.alan["nereye"]->text(), QString("Kangal"));
        // Row 2 is the second place, Malatya. Its coordinates replace the typed name, which would
        // be ambiguous again, and a new calculation starts by itself.
        emit cmb->activated(2);
        QCOMPARE(tab.alan["nereye"]->text(), QString("38.500000, 38.100000"));
        QVERIFY(!cmb->isHidden());
        QCOMPARE(int(tab._calisan.size()), 1);
        QVERIFY(idle(tab));
        QCOMPARE(queries(), QStringList{"nereden=Ankara&nereye=38.500000%2C+38.100000"});
        // An end without alternatives (and no stored place) clears and hides its list.
        tab._etiket.erase("nereye");
        // The To box was filled by the answers above, so this checks that old choices are removed
        // as well as hidden.
        tab._bitti(tab._sira, route(1, 1, Json(), place("Tek", "X", 1, 1)), "");
        QVERIFY(cmb->isHidden());
        QCOMPARE(cmb->count(), 0);
    }

    void error_keeps_the_drawing() {
        RotaMesafeWidget tab;
        bind(tab);
        // Puts a result and its drawing in place first. The scripts are then cleared, so a script
        // found at the end could come from the failed request alone.
        tab._bitti(tab._sira, route(12, 30, Json(), Json()), "");
        tab.cmb_alt["nereden"]->addItem("x");
        tab.cmb_alt["nereden"]->show();
        page_.scripts.clear();
        log_capture::LogCapture log;
        // The peer replies with status 404 and an error text in the body; that text, not the
        // status, is what the label and the log must show.
        QVERIFY(peer_->script(Json::array({vektor_script::Peer::answer(Json{{"error", "Yer bulunamadı: Zzz"}}, 0, 404)})));
        fill(tab, "Ankara", "Zzz");
        tab.hesapla();
        QVERIFY(idle(tab));
        QCOMPARE(tab.lbl_bilgi->text(), QString::fromUtf8("⚠ Yer bulunamadı: Zzz"));
        QCOMPARE(tab.lbl_karayolu->text(), QString());
        QVERIFY(!tab.cmb_alt["nereden"]->isHidden());
        QVERIFY(page_.scripts.isEmpty());
        QVERIFY(log.has("Road distance could not be retrieved: Yer bulunamadı: Zzz"));
    }

    // The dock's clear command on the road tab is its own clear.
    void dock_clear_and_no_region() {
        SearchDockWidget dock;
        RotaMesafeWidget& tab = *dock.rota_widget;
        tab._js = page_.sink();
        fill(tab, "a", "b");
        // A region filter belongs to the dock and not to the road tab. Clearing while the road tab
        // is current must leave it set.
        dock.set_region_filter(Json::array({36.5, 42.1, 26.0, 45.0}));
        dock.tabs->setCurrentWidget(&tab);
        dock._clear_filters();
        QCOMPARE(tab.alan["nereden"]->text(), QString());
        QCOMPARE(page_.scripts, QStringList{"window.rotaTemizle && rotaTemizle()"});
        QVERIFY(dock.region_filter.has_value());
    }
};

QTEST_MAIN(TestRoadTab)
#include "test_road_tab.moc"
