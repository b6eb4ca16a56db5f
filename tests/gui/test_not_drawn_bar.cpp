// The map's list of records the globe did not draw, as the page's drawing
// passes tell it through the bridge: each record said once, a mended or deleted
// one gone from it, another member's single drawing changing only its own
// entry, the bar's door opening the record's own menu or dialog, and what one
// user closed said again to the next user.

#include "window/desk_shell.h"

#include "server/account_control.h"
#include "support/modal_script.h"
#include "support/study_window.h"
#include "support/window_test.h"
#include "views/pin_board.h"
#include "window/bridge.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

namespace {

QString report(const Json& kinds, const Json& records, const Json& single = Json()) {
    Json r = Json{{"kinds", kinds}, {"records", records}};
    if (!single.is_null()) r["single"] = single;
    return QString::fromStdString(r.dump());
}

Json rec(const char* kind, const char* id, const char* name, const char* why) {
    return Json{{"kind", kind}, {"id", id}, {"name", name}, {"part", kind}, {"reason", why}};
}

}  // namespace

class TestNotDrawnBar : public QObject {
    Q_OBJECT

    static QString text(MainWindow& w) {
        return w._not_drawn_bar && w._not_drawn_bar->isVisible() ? w._not_drawn_label->text() : QString();
    }

private slots:
    void initTestCase() {
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    }
    void init() { test_support::quiet_window_settings(); }
    void cleanup() { test_support::sign_out(); }

    void each_record_once_and_gone_when_drawn() {
        test_support::RecordedWindow t;
        MainWindow& w = t.w;
        w.show();
        bridge::Bridge& b = *w.bridge;
        b.onRecordsNotDrawn(report(Json::array({"place"}), Json::array({rec("place", "p1", "Zirve", "position abc, 32 is off the globe")})));
        QVERIFY(text(w).contains("Not drawn on the map (1):"));
        QVERIFY(text(w).contains("• place \"Zirve\" (p1): place — position abc, 32 is off the globe"));
        QCOMPARE(w.statusBar()->currentMessage(), QString("Haritada çizilmeyen kayıt var — haritanın üstündeki çubuğa bakın."));

        // Closed, it stays closed while the same records come back with every redraw.
        w._not_drawn_bar->hide();
        b.onRecordsNotDrawn(report(Json::array({"place"}), Json::array({rec("place", "p1", "Zirve", "position abc, 32 is off the globe")})));
        QVERIFY(text(w).isEmpty());
        // A record not said before brings it back, the newest first.
        b.onRecordsNotDrawn(report(Json::array({"shape"}), Json::array({rec("shape", "s1", "Alan", "no area")})));
        const QStringList lines = text(w).split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[1].startsWith("• drawing \"Alan\" (s1)"));
        QVERIFY(lines[2].startsWith("• place \"Zirve\" (p1)"));

        // Another member's shape as it arrives changes its own entry only; the next
        // full pass of drawings takes those entries over.
        b.onRecordsNotDrawn(report(Json::array({"custom_shape"}), Json::array({rec("custom_shape", "u1", "Üye", "opposite")}), "u1"));
        b.onRecordsNotDrawn(report(Json::array({"custom_shape"}), Json::array({rec("custom_shape", "u2", "Öteki", "opposite")}), "u2"));
        QVERIFY(text(w).contains("\"Üye\"") && text(w).contains("\"Öteki\""));
        b.onRecordsNotDrawn(report(Json::array({"custom_shape"}), Json::array(), "u1"));
        QVERIFY(!text(w).contains("\"Üye\"") && text(w).contains("\"Öteki\""));
        // The window's own draw of that one record replaces its single drawing: one line, not two.
        b.onRecordsNotDrawn(report(Json::array({"shape"}), Json::array({rec("shape", "u2", "Öteki", "opposite")}), "u2"));
        QCOMPARE(text(w).count("Öteki"), 1);
        b.onRecordsNotDrawn(report(Json::array({"shape"}), Json::array({rec("shape", "s1", "Alan", "no area")})));
        QVERIFY(!text(w).contains("Öteki"));

        // Mended or deleted: each pass of its kind without it takes its line away, the last the bar.
        b.onRecordsNotDrawn(report(Json::array({"shape"}), Json::array()));
        QVERIFY(!text(w).contains("Alan") && text(w).contains("Zirve"));
        b.onRecordsNotDrawn(report(Json::array({"place"}), Json::array()));
        QVERIFY(w._not_drawn_bar->isHidden());

        // A record left out after it stopped a frame: listed, kept once for the next page.
        const QString left = QString::fromStdString(
            Json{{"key", "shape|s9|0badf00d"}, {"kind", "shape"}, {"id", "s9"}, {"name", "Hayalet"},
                 {"reason", "its drawing stopped the map (TypeError)"}, {"reload", false}}
                .dump());
        b.onRecordLeftOut(left);
        b.onRecordLeftOut(left);
        QCOMPARE(w._left_out_records.size(), std::size_t(1));
        QVERIFY(text(w).contains("• drawing \"Hayalet\" (s9): drawing — its drawing stopped the map (TypeError)"));
        // Passes of the new page list it again under its kind: still one line.
        b.onRecordsNotDrawn(report(Json::array({"shape"}), Json::array({rec("shape", "s9", "Hayalet", "its drawing stopped the map (TypeError)")})));
        QCOMPARE(text(w).count("Hayalet"), 1);
    }

    // Said to each user: what one user closed is said again to the next after
    // Switch User, and stays closed for that user as it was for the first.
    void the_next_user_is_told() {
        test_support::RecordedWindow t;
        MainWindow& w = t.w;
        w.show();
        test_support::grant({"manage_pins"});
        bridge::Bridge& b = *w.bridge;
        const QString zirve = report(Json::array({"place"}), Json::array({rec("place", "p1", "Zirve", "off the globe")}));
        b.onRecordsNotDrawn(zirve);
        QVERIFY(text(w).contains("\"Zirve\""));
        w._not_drawn_bar->hide();
        b.onRecordsNotDrawn(zirve);
        QVERIFY(text(w).isEmpty());
        w.statusBar()->clearMessage();

        w._giris_diyalogu = [] {
            auto& ac = account_control::account_control();
            ac.current_user = "veli";
            ac._oturum = Json{{"username", "veli"}, {"role", "editor"}, {"permissions", Json::array({"manage_pins"})}};
            return true;
        };
        {
            modal_script::BoxAnswers answers({"OK"});
            w.change_user_session();
            QCOMPARE(answers.seen().size(), 1);
        }
        QVERIFY2(text(w).contains("• place \"Zirve\" (p1): place — off the globe"), qPrintable(text(w)));
        QCOMPARE(w.statusBar()->currentMessage(), QString("Haritada çizilmeyen kayıt var — haritanın üstündeki çubuğa bakın."));
        // The new user's pages report it again: said once to them too.
        w._not_drawn_bar->hide();
        b.onRecordsNotDrawn(zirve);
        QVERIFY(text(w).isEmpty());
    }

    // The bar's door is the record's own: a drawing's menu (with its rights and its
    // delete), a place's dialog; a radar is mended in its own list.
    void the_door_opens_the_records_own_menu_and_dialog() {
        test_support::RecordedWindow t;
        MainWindow& w = t.w;
        w.show();
        test_support::grant({"manage_drawings", "manage_pins"});
        w.custom_shapes = Json::array({test_support::box_shape("s1", "Alan", 39, 32, 40, 33)});
        w.places = Json::array({Json{{"id", "p1"}, {"name", "Zirve"}, {"lat", "abc"}, {"lon", 32.6}}});
        w.bridge->onRecordsNotDrawn(report(Json::array({"shape", "place", "radar"}),
                                           Json::array({rec("shape", "s1", "Alan", "no area"), rec("place", "p1", "Zirve", "off"),
                                                        rec("radar", "Ankara", "Ankara", "height")})));
        QStringList offered;
        QString chosen = "Alan";
        w._not_drawn_menu_exec = [&](QMenu* m) -> QAction* {
            offered.clear();
            QAction* pick = nullptr;
            for (QAction* a : m->actions()) {
                offered << a->text();
                if (a->text().contains(chosen)) pick = a;
            }
            return pick;
        };
        QString menu_title;
        w._feature_menu_exec = [&](QMenu* m) -> QAction* {
            menu_title = m->actions().value(0) ? m->actions()[0]->text() : QString();
            return nullptr;
        };
        QTest::mouseClick(w._not_drawn_mend_btn, Qt::LeftButton);
        offered.sort();
        QCOMPARE(offered, (QStringList{"drawing \"Alan\"…", "place \"Zirve\"…"}));
        QCOMPARE(menu_title, QString("Seçili: Alan"));

        chosen = "Zirve";
        QString dialog_name;
        w._place_dialog_run = [&](pin_board::PlaceDialog& dlg) {
            dialog_name = dlg.txt_name->text();
            return 0;
        };
        QTest::mouseClick(w._not_drawn_mend_btn, Qt::LeftButton);
        QCOMPARE(dialog_name, QString("Zirve"));
    }
};

QTEST_MAIN(TestNotDrawnBar)
#include "test_not_drawn_bar.moc"
