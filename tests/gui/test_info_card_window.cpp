// The globe page's information box, through the window's own bridge adapter:
// the page's message is parsed into the record the assistant reads.

#include "window/bridge.h"
#include "window/desk_shell.h"

#include "support/log_capture.h"
#include "support/study_window.h"

#include <QtTest>

// Sends one HTML card down two routes, the slot the page calls and the parser behind the bridge
// host, and checks what comes out of both. The slot is judged by its log lines alone, while the
// parser's record is compared as dumped text. Log capture starts before the first call, so both
// cards' lines are caught.
class TestInfoCardWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { test_support::quiet_window_settings(); }

    void the_page_card_reaches_the_window_parsed() {
        test_support::RecordedWindow t;
        bridge::Bridge b(&t.w);
        log_capture::LogCapture logs;
        const std::string html =
            "<div class=\"baslik\">Kars</div><table><tr><th>Menzil</th><td>12 km</td></tr>"
            "<tr><td>Tür</td><td>Radar</td></tr><tr><td>Sil</td><td><button>Sil</button></td></tr></table>";
        b.onAgentInfoCard(QString::fromStdString(
            Json{{"html", html}, {"title", "Kars Radarı"}, {"entity_id", "radar_1"}}.dump()));
        // Three table rows give two fields. A name may stand in a th or a td cell, but the row
        // whose value is a button is left out.
        QVERIFY(logs.has("YZ bilgi kutusu alındı: 'Kars Radarı' (2 alan)"));
        const Json card = t.w.bridge_host()->parse_info_card(QString::fromStdString(html), "Kars Radarı", "radar_1");
        QCOMPARE(card.dump(), Json({{"title", "Kars Radarı"}, {"entity_id", "radar_1"},
                                    {"fields", Json({{"Menzil", "12 km"}, {"Tür", "Radar"}})}})
                                  .dump());
        // The markup is 9 characters long: 3 for the opening tag, 2 spaces and 4 for the closing
        // tag. Spaces alone give no field, so the card is reported as parsed empty.
        b.onAgentInfoCard(R"({"html": "<p>  </p>", "title": "Boş"})");
        QVERIFY(logs.has("YZ bilgi kutusu alındı ama BOŞ ayrıştı: 'Boş' (html 9 karakter)"));
    }
};

QTEST_MAIN(TestInfoCardWindow)
#include "test_info_card_window.moc"
