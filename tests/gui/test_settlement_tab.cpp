// The search dock's settlement tab against a local peer: which inputs send a
// search and with what query, the typing pause and Return, stale and cleared
// answers, the table (population, sorting, odd records), the page calls and
// the hand-over of a route end to the road tab; a tab that goes while its
// request runs.

#include "config.h"
#include "views/course_panel.h"
#include "views/lookup_panel.h"
#include "views/place_finder.h"

#include "support/log_capture.h"
#include "support/recording_page.h"
#include "support/vektor_script.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

using place_finder::YerlesimAramaWidget;
using test_support::wait_until;

namespace {

const QString IPUCU = "Type at least 2 characters or select a province.";

Json found(const Json& sonuclar, const Json& toplam) {
    return Json{{"success", true}, {"sonuclar", sonuclar}, {"toplam", toplam}};
}

QStringList column(const QTreeWidget* t, int col) {
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i) out << t->topLevelItem(i)->text(col);
    return out;
}

bool deleted(const QPointer<QThread>& t) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return t.isNull();
}

}  // namespace

class TestSettlementTab : public QObject {
    Q_OBJECT

    std::unique_ptr<vektor_script::Peer> peer_;
    vektor_script::Page page_;

    void bind(YerlesimAramaWidget& tab) { vektor_script::bind(tab, *peer_, page_); }
    // The queries of the searches served since the last call.
    QStringList queries() { return vektor_script::queries(*peer_, "/api/vektor/yer/ara"); }
    static bool idle(YerlesimAramaWidget& tab) {
        return wait_until([&] { return tab._calisan.empty(); }, 8000);
    }

private slots:
    void initTestCase() {
        peer_ = std::make_unique<vektor_script::Peer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    void init() {
        peer_->reset();
        page_.scripts.clear();
    }

    void controls() {
        YerlesimAramaWidget tab;
        QCOMPARE(tab.txt_ara->placeholderText(), QString("City, town, village, island name (e.g. kangal, inonu)..."));
        QStringList types, codes;
        for (int i = 0; i < tab.cmb_tur->count(); ++i) types << tab.cmb_tur->itemText(i), codes << tab.cmb_tur->itemData(i).toString();
        QCOMPARE(types, (QStringList{"All", "City", "Town", "Village", "Neighborhood", "Hamlet", "Island", "Locality"}));
        QCOMPARE(codes, (QStringList{"", "sehir", "kasaba", "koy", "mahalle", "mezra", "ada", "mevki"}));
        // Provinces by their folded names: Çanakkale after Bursa, İstanbul after Isparta, Şanlıurfa after Samsun.
        QCOMPARE(tab.cmb_il->itemText(0), QString("All provinces"));
        QCOMPARE(tab.cmb_il->count(), int(config::il_merkezleri().size()) + 1);
        QStringList il;
        for (int i = 1; i < tab.cmb_il->count(); ++i) il << tab.cmb_il->itemText(i);
        QVERIFY(il.indexOf("Bursa") + 1 == il.indexOf(QString::fromUtf8("Çanakkale")));
        QCOMPARE(il.indexOf("Samsun") + 1, il.indexOf(QString::fromUtf8("Şanlıurfa")));
        QVERIFY(il.indexOf(QString::fromUtf8("Isparta")) < il.indexOf(QString::fromUtf8("İstanbul")));
        QCOMPARE(tab.cmb_il->itemData(3).toString(), tab.cmb_il->itemText(3));
        QCOMPARE(tab.txt_ilce->placeholderText(), QString("(optional)"));
        QCOMPARE(tab.btn_git->objectName(), QString("btnAccentGreen"));
        QCOMPARE(tab.btn_temizle->objectName(), QString("btnAccentRed"));
        QCOMPARE(tab.lbl_durum->text(), IPUCU);
        QCOMPARE(tab.tree->headerItem()->text(3), QString("Population"));
        QCOMPARE(tab._zamanlayici->interval(), 300);
    }

    // What is sent for which inputs: too little sends nothing; each filter alone is enough.
    void queries_of_the_inputs() {
        SearchDockWidget dock;
        YerlesimAramaWidget& tab = *dock.yerlesim_widget;
        bind(tab);
        peer_->script(Json::array());  // the peer's own answer for each (no data: an error) is enough here
        tab.txt_ara->setText("a");
        tab.ara();
        QCOMPARE(tab.lbl_durum->text(), IPUCU);
        QVERIFY(tab._calisan.empty());
        tab.cmb_il->setCurrentText("Sivas");  // the pause, then the search with the letter
        QVERIFY(wait_until([&] { return !tab._calisan.empty(); }, 2000));
        QVERIFY(idle(tab));
        QCOMPARE(queries(), QStringList{"q=a&il=Sivas&limit=100"});

        tab._clear_filters();
        tab.cmb_il->setCurrentText("Sivas");
        tab.ara();
        QVERIFY(idle(tab));
        tab._clear_filters();
        tab.txt_ilce->setText("  Kangal ");
        tab.ara();
        QVERIFY(idle(tab));
        tab._clear_filters();
        dock.set_region_filter(Json::array({36.5, 42.1, 26.0, 45.0}));
        tab.ara();
        QVERIFY(idle(tab));
        QCOMPARE(queries(), (QStringList{"il=Sivas&limit=100", "ilce=Kangal&limit=100",
                                         "limit=100&bbox=26.000000%2C36.500000%2C45.000000%2C42.100000"}));
        // The type goes with it; after the dock clears the region, no bbox.
        tab.txt_ara->setText(QString::fromUtf8("Şile"));
        tab.cmb_tur->setCurrentIndex(3);
        tab.ara();
        QVERIFY(idle(tab));
        dock.clear_region_filter();
        tab.ara();
        QVERIFY(idle(tab));
        QCOMPARE(queries(), (QStringList{"q=%C5%9Eile&tur=koy&limit=100&bbox=26.000000%2C36.500000%2C45.000000%2C42.100000",
                                         "q=%C5%9Eile&tur=koy&limit=100"}));
        // A fold shorter than two letters, however it is typed, is too little.
        tab._clear_filters();
        tab.txt_ara->setText("  I ");
        tab.ara();
        QCOMPARE(tab.lbl_durum->text(), IPUCU);
        QVERIFY(tab._calisan.empty());
    }

    void typing_pause_and_return() {
        YerlesimAramaWidget tab;
        bind(tab);
        QTest::keyClicks(tab.txt_ara, "kan");
        QTest::qWait(150);
        QVERIFY(tab._calisan.empty());
        QVERIFY(wait_until([&] { return !tab._calisan.empty(); }, 2000));
        QVERIFY(idle(tab));
        QTest::qWait(400);
        QCOMPARE(queries(), QStringList{"q=kan&limit=100"});
        // Return sends at once; the pause that typing started sends nothing more.
        QTest::keyClicks(tab.txt_ara, "g");
        QTest::keyClick(tab.txt_ara, Qt::Key_Return);
        QCOMPARE(int(tab._calisan.size()), 1);
        QVERIFY(idle(tab));
        QTest::qWait(500);
        QCOMPARE(queries(), QStringList{"q=kang&limit=100"});
    }

    void stale_and_cleared_answers() {
        YerlesimAramaWidget tab;
        bind(tab);
        const Json eski = found(Json::array({Json{{"ad", "Eski"}}}), 1);
        const Json yeni = found(Json::array({Json{{"ad", "Yeni"}}, Json{{"ad", "Yeni 2"}}}), 2);
        QVERIFY(peer_->script(Json::array({vektor_script::Peer::answer(eski, 900), vektor_script::Peer::answer(yeni)})));
        tab.txt_ara->setText("eski");
        tab.ara();
        QTest::qWait(300);  // the first request is at the peer before the second
        tab.txt_ara->setText("yeni");
        tab.ara();
        QCOMPARE(tab.lbl_durum->text(), QString("Searching..."));
        QVERIFY(idle(tab));
        QCOMPARE(column(tab.tree, 0), (QStringList{"Yeni", "Yeni 2"}));
        QCOMPARE(tab.lbl_durum->text(), QString("Results: 2 places"));

        // Cleared while a search runs: its answer is dropped, the page marker removed.
        QVERIFY(peer_->script(Json::array({vektor_script::Peer::answer(eski, 500)})));
        tab.txt_ara->setText("eski");
        tab.ara();
        tab._clear_filters();
        QCOMPARE(page_.scripts, QStringList{"window.yerAramaTemizle && yerAramaTemizle()"});
        QVERIFY(idle(tab));
        QCOMPARE(tab.tree->topLevelItemCount(), 0);
        QCOMPARE(tab.lbl_durum->text(), IPUCU);
        QCOMPARE(tab.txt_ara->text(), QString());
    }

    void failed_search() {
        YerlesimAramaWidget tab;
        bind(tab);
        tab._listele(Json::array({Json{{"ad", "x"}}}), 1);
        log_capture::LogCapture log;
        QVERIFY(peer_->script(Json::array({vektor_script::Peer::answer(Json{{"error", "Bakımda"}}, 0, 500)})));
        tab.txt_ara->setText("ankara");
        tab.ara();
        QVERIFY(idle(tab));
        QCOMPARE(tab.lbl_durum->text(), QString::fromUtf8("⚠ Bakımda"));
        QCOMPARE(tab.tree->topLevelItemCount(), 0);
        QVERIFY(log.has("Yer araması başarısız: Bakımda"));
    }

    void unbound_tab() {
        YerlesimAramaWidget tab;
        tab._listele(Json::array({Json{{"ad", "x"}, {"lat", 1.0}, {"lon", 2.0}}}), 1);
        tab.tree->setCurrentItem(tab.tree->topLevelItem(0));
        tab.btn_git->click();
        tab.btn_temizle->click();
        tab.txt_ara->setText("ankara");
        tab.ara();
        QCOMPARE(tab.lbl_durum->text(), QString::fromUtf8("⚠ Server not connected — settlement search queries server data."));
        QVERIFY(tab._calisan.empty());
        QCOMPARE(tab.tree->topLevelItemCount(), 0);
        QVERIFY(page_.scripts.isEmpty());
        // A window whose data server is down answers nothing: the same.
        tab.baglan([] { return std::optional<std::string>(); }, {}, page_.sink());
        tab.ara();
        QCOMPARE(tab.lbl_durum->text(), QString::fromUtf8("⚠ Server not connected — settlement search queries server data."));
    }

    void listing_and_status() {
        YerlesimAramaWidget tab;
        const Json rows = Json::array({
            Json{{"ad", "ankara"}, {"tur_ad", "Şehir"}, {"tur", "sehir"}, {"il", "Ankara"}, {"nufus", 1234567}},
            Json{{"ad", "Ören"}, {"tur", "koy"}, {"il", "Muğla"}, {"ilce", "Milas"}, {"nufus", 900}},
            Json{{"ad", "İnönü"}, {"ilce", "İnönü"}, {"nufus", 12000}},
            Json{{"ad", "Ankara"}, {"nufus", nullptr}, {"diger_adlar", "Angora"}},
            Json{{"tur_ad", ""}, {"nufus", 0}},
        });
        tab._listele(rows, 5);
        // In the server's order, no sort column; dashes for no name and no area.
        QCOMPARE(tab.tree->header()->sortIndicatorSection(), -1);
        QCOMPARE(column(tab.tree, 0), (QStringList{"ankara", QString::fromUtf8("Ören"), QString::fromUtf8("İnönü"), "Ankara",
                                                   QString::fromUtf8("—")}));
        QCOMPARE(column(tab.tree, 1), (QStringList{QString::fromUtf8("Şehir"), "koy", "", "", ""}));
        QCOMPARE(column(tab.tree, 2), (QStringList{"Ankara", QString::fromUtf8("Muğla / Milas"), QString::fromUtf8("İnönü"),
                                                   QString::fromUtf8("—"), QString::fromUtf8("—")}));
        QCOMPARE(column(tab.tree, 3), (QStringList{"1.234.567", "900", "12.000", "", ""}));
        QCOMPARE(tab.tree->topLevelItem(3)->toolTip(0), QString("Other names: Angora"));
        QCOMPARE(tab.tree->topLevelItem(0)->data(0, Qt::UserRole).value<Json>(), rows[0]);
        QCOMPARE(tab.lbl_durum->text(), QString("Results: 5 places"));

        tab.tree->sortByColumn(3, Qt::AscendingOrder);  // numbers, none as 0
        QCOMPARE(column(tab.tree, 3), (QStringList{"", "", "900", "12.000", "1.234.567"}));
        tab.tree->sortByColumn(0, Qt::AscendingOrder);  // folded: case and Turkish letters aside
        const QStringList names = column(tab.tree, 0);
        QCOMPARE(names.mid(0, 3).filter("nkara", Qt::CaseInsensitive).size(), 2);
        QCOMPARE(names.indexOf(QString::fromUtf8("İnönü")) + 1, names.indexOf(QString::fromUtf8("Ören")));

        Json hundred = Json::array();
        for (int i = 0; i < 100; ++i) hundred.push_back(Json{{"ad", "y" + std::to_string(99 - i)}});
        tab._listele(hundred, 250);
        QCOMPARE(tab.lbl_durum->text(), QString::fromUtf8("Results: showing first 100 (total 250) — narrow your search."));
        QCOMPARE(tab.tree->header()->sortIndicatorSection(), -1);  // the earlier sort is gone: the server's order
        QCOMPARE(tab.tree->topLevelItem(0)->text(0), QString("y99"));
        QCOMPARE(tab.tree->topLevelItem(99)->text(0), QString("y0"));
        tab._listele(Json::array(), 0);
        QCOMPARE(tab.lbl_durum->text(), QString("No results."));
    }

    // Answers of odd shapes: listed or empty, never a crash.
    void odd_answers() {
        YerlesimAramaWidget tab;
        const std::string uzun(10000, 'x');
        const Json rows = Json::array({
            Json{{"ad", "<b>Kalın</b>"}, {"nufus", "1500"}, {"lat", "39.1"}, {"lon", 35.0}},
            Json{{"ad", "Eksi"}, {"nufus", -2500}},
            Json{{"ad", "Dev"}, {"nufus", 1e30}, {"diger_adlar", uzun}},
            Json{{"ad", 5}, {"il", true}, {"nufus", Json::array()}},
            Json("not a record"),
            Json{{"ad", "Son"}, {"diger_adlar", "<i>eski</i>"}},
        });
        tab._bitti(tab._sira, found(rows, "x"), "");
        QCOMPARE(tab.tree->topLevelItemCount(), 6);
        QCOMPARE(tab.lbl_durum->text(), QString("Results: 6 places"));  // a total that is no number is 0
        QCOMPARE(column(tab.tree, 3), (QStringList{"1.500", "-2.500", "1.000.000.000.000.000.019.884.624.838.656", "", "", ""}));
        QCOMPARE(tab.tree->topLevelItem(0)->text(0), QString("<b>Kalın</b>"));
        QCOMPARE(tab.tree->topLevelItem(3)->text(2), QString("True"));
        QCOMPARE(tab.tree->topLevelItem(2)->toolTip(0).size(), 10000 + 13);
        QVERIFY(tab.tree->topLevelItem(5)->toolTip(0).contains("&lt;i&gt;eski&lt;/i&gt;"));
        tab.tree->sortByColumn(3, Qt::DescendingOrder);
        QCOMPARE(tab.tree->topLevelItem(0)->text(0), QString("Dev"));

        tab._bitti(tab._sira, Json{{"success", true}, {"toplam", nullptr}}, "");
        QCOMPARE(tab.lbl_durum->text(), QString("No results."));
        tab._bitti(tab._sira, found(Json("x"), 3), "");
        QCOMPARE(tab.tree->topLevelItemCount(), 0);
        tab._bitti(tab._sira - 1, found(rows, 6), "");  // an older search's answer
        QCOMPARE(tab.tree->topLevelItemCount(), 0);
    }

    void show_on_map() {
        YerlesimAramaWidget tab;
        bind(tab);
        tab._listele(Json::array({Json{{"lat", 39.5}, {"lon", 32}, {"tur", "koy"}, {"nufus", 5}},
                                  Json{{"ad", "Muş"}, {"lat", "39.1"}, {"lon", 41.5}},
                                  Json{{"ad", "Yok"}, {"lon", 41.5}}}),
                     3);
        tab.btn_git->click();
        QCOMPARE(tab.lbl_durum->text(), QString("Please select a place from the list."));
        tab.tree->setCurrentItem(tab.tree->topLevelItem(0));
        tab.btn_git->click();
        QCOMPARE(page_.scripts, QStringList{"window.yerAramaGit && yerAramaGit({\"lat\": 39.5, \"lon\": 32, \"ad\": \"\", "
                                            "\"tur\": \"koy\", \"tur_ad\": \"\", \"il\": \"\", \"ilce\": \"\"})"});
        // A double click shows its row; a row without a numeric position sends nothing.
        page_.scripts.clear();
        emit tab.tree->itemDoubleClicked(tab.tree->topLevelItem(1), 0);
        emit tab.tree->itemDoubleClicked(tab.tree->topLevelItem(2), 0);
        QVERIFY(page_.scripts.isEmpty());
    }

    void route_end_hand_over() {
        SearchDockWidget dock;
        YerlesimAramaWidget& tab = *dock.yerlesim_widget;
        const Json rec{{"ad", "Kangal"}, {"tur_ad", "Kasaba"}, {"il", "Sivas"}, {"lat", 39.2353}, {"lon", 37.3886}};
        tab._listele(Json::array({rec}), 1);
        QSignalSpy spy(&tab, &YerlesimAramaWidget::rotaNoktasi);
        tab.btn_nereye->click();
        QCOMPARE(tab.lbl_durum->text(), QString("Please select a place from the list."));
        QCOMPARE(spy.count(), 0);
        tab.tree->setCurrentItem(tab.tree->topLevelItem(0));
        tab.btn_nereye->click();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toString(), QString("nereye"));
        QCOMPARE(spy[0][1].value<Json>(), rec);
        QCOMPARE(dock.tabs->currentWidget(), static_cast<QWidget*>(dock.rota_widget));
        QCOMPARE(dock.rota_widget->alan["nereye"]->text(), QString("39.235300, 37.388600"));
        QCOMPARE(dock.rota_widget->lbl_bilgi->text(), QString::fromUtf8("To: Kangal (Kasaba — Sivas)"));
        QCOMPARE(tab.tree->topLevelItem(0)->data(0, Qt::UserRole).value<Json>(), rec);  // the row's own record unchanged
        dock.tabs->setCurrentWidget(&tab);
        tab.btn_nereden->click();
        QCOMPARE(dock.rota_widget->_etiket["nereden"]["ad"], Json("Kangal"));
        // A place without a numeric position is no route end.
        tab._listele(Json::array({Json{{"ad", "Yok"}, {"lat", "x"}, {"lon", 1}}}), 1);
        tab.tree->setCurrentItem(tab.tree->topLevelItem(0));
        tab.btn_nereye->click();
        QCOMPARE(dock.rota_widget->alan["nereye"]->text(), QString("39.235300, 37.388600"));
    }

    // The tab goes while its search runs: the thread outlives it and then deletes itself.
    void tab_gone_while_searching() {
        auto* tab = new YerlesimAramaWidget;
        bind(*tab);
        QVERIFY(peer_->script(Json::array({vektor_script::Peer::answer(found(Json::array(), 0), 600)})));
        tab->txt_ara->setText("ankara");
        tab->ara();
        QCOMPARE(int(tab->_calisan.size()), 1);
        QPointer<QThread> thread = tab->_calisan[0].thread;
        QPointer<QObject> istek = tab->_calisan[0].istek;
        delete tab;
        QVERIFY(thread && thread->isRunning());
        QVERIFY(wait_until([&] { return deleted(thread) && istek.isNull(); }, 8000));
    }
};

QTEST_MAIN(TestSettlementTab)
#include "test_settlement_tab.moc"
