// The QNH window on its own, with an owner that stands in for the main
// window's altimeter: rows, texts, stale marks, pending edits, search, saving.

#include "views/baro_setting_view.h"

#include "config.h"
#include "support/clock_text.h"
#include "support/log_capture.h"
#include "support/store_modal.h"
#include "views/number_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

using baro_setting_view::QnhPenceresi;
using log_capture::LogCapture;
namespace bv = baro_setting_view;

namespace {

using clock_text::ago;

// ta is Json and not a number, so that a row can carry null for an aerodrome without a TA.
Json aerodrome(const std::string& icao, const std::string& ad, const Json& ta) {
    return Json{{"icao", icao}, {"ad", ad}, {"lat", 40.0}, {"lon", 30.0}, {"rakim_ft", 0.0}, {"ta_ft", ta}};
}

// hpa is Json so that a record can also hold a number written as text, as no_changes does with
// "1005".
Json qnh(const Json& hpa, const std::string& zaman, const std::string& user = "ali") {
    return Json{{"hpa", hpa}, {"zaman", zaman}, {"kullanici", user}};
}

// The owner: holds a state, saves into it, refuses the codes it is told to.
struct Owner {
    irtifa::AltimetreDurumu state;
    bool right = true;
    std::set<std::string> refuse;
    // Noted before the refusal is decided, so a refused save counts as a call too.
    std::vector<std::pair<std::string, std::optional<double>>> calls;
    // Filled by Window below, each box as title|message.
    std::vector<QString> boxes;

    // The callbacks hold this Owner's address, so it must neither move nor die while the result is
    // in use. Window moves the Owner into its own member first and only then calls this.
    bv::QnhSahibi sahip() {
        bv::QnhSahibi s;
        // Read at each call, so a test can change the right between two refreshes.
        s.duzenleyebilir = [this] { return right; };
        s.kaydet = [this](const std::string& icao, std::optional<double> hpa) -> std::pair<bool, Json> {
            calls.emplace_back(icao, hpa);
            if (refuse.count(icao)) return {false, "HTTP Error 400: range"};
            // A value is stored with the present time and a fixed user, which later shows that a
            // row was redrawn from the saved record. No value erases the entry and hands back a
            // null record.
            if (hpa)
                state.qnh[icao] = qnh(*hpa, ago(0), "ayse");
            else
                state.qnh.erase(icao);
            return {true, hpa ? state.qnh[icao] : Json()};
        };
        // The written return type matters: without it the lambda would return a copy instead of
        // the live state.
        s.altimetre = [this]() -> const irtifa::AltimetreDurumu& { return state; };
        return s;
    }
};

// The order of the members matters. owner has to exist before win takes its callbacks, and win is
// destroyed before parent, so the parent no longer has it as a child to delete.
struct Window {
    Owner owner;
    QWidget parent;
    QnhPenceresi win;
    explicit Window(Owner o = {}) : owner(std::move(o)), win(&parent, owner.sahip()) {
        // Warnings about refused saves are written down instead of opening a box that would wait
        // for an answer.
        win._uyari_kutusu = [this](const QString& t, const QString& m) { owner.boxes.push_back(t + "|" + m); };
    }
    // Hands the state to the window and redraws the rows. It does not put the window on the
    // screen, which is win.show(); tests that leave that out ask isHidden(), because isVisible()
    // is false for the parts of a window that is not shown.
    void show() { win.durumu_goster(owner.state); }
    // Rows are sorted by the window, so they are looked up by code and not by their place in the
    // input. -1 means no such row; text() uses the item unchecked and must be given a code that is
    // in the table.
    int row(const QString& icao) const {
        for (int r = 0; r < win.tablo->rowCount(); ++r)
            if (win.tablo->item(r, bv::S_ICAO)->text() == icao) return r;
        return -1;
    }
    QString text(const QString& icao, int col) const { return win.tablo->item(row(icao), col)->text(); }
    // Null when the cell holds no number box.
    SayiKutusu* box(const QString& icao) const {
        return qobject_cast<SayiKutusu*>(win.tablo->cellWidget(row(icao), bv::S_QNH));
    }
    QStringList visible_rows() const {
        QStringList out;
        for (int r = 0; r < win.tablo->rowCount(); ++r)
            if (!win.tablo->isRowHidden(r)) out << win.tablo->item(r, bv::S_ICAO)->text();
        return out;
    }
};

}  // namespace

class TestBaroView : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // Drops what an earlier test has set, such as the limits 6 and "üç" from stale_marks, so
        // the order of the tests does not matter.
        config::reset_overrides();
        config::set("QNH_ESKIME_SAAT", 3);
    }

    // A number typed past the range is held at its bound and said so, not cut
    // to its first digits: at once on Enter, or by Save, which then saves
    // nothing; the next Save takes the bound it said.
    void an_over_long_qnh_is_said() {
        for (const bool by_save : {false, true}) {
            Owner o;
            o.state.meydanlar = Json::array({aerodrome("LTAC", "Ankara", 10000)});
            Window w(o);
            w.show();
            w.win.show();
            SayiKutusu* b = w.box("LTAC");
            QVERIFY(b);
            // Has to be there before any key is sent: it answers the modal box, which would
            // otherwise hold up the test. This warning does not go through _uyari_kutusu, so it is
            // not found in owner.boxes.
            store_modal::ModalAnswerer boxes;
            b->findChild<QLineEdit*>()->clear();
            QTest::keyClicks(b, "99999999");
            // All eight digits are still there: the range is applied when the entry ends, not
            // while typing.
            QCOMPARE(b->findChild<QLineEdit*>()->text(), QStringLiteral("99999999"));
            if (by_save)
                w.win.btn_kaydet->click();
            else
                QTest::keyClick(b, Qt::Key_Return);
            const QString top = QString::number(irtifa::QNH_AZAMI_HPA, 'f', 1);
            QCOMPARE(boxes.summary(), "warning:Value Out of Range:LTAC QNH (hPa): 99999999 is outside " +
                                          QString::number(irtifa::QNH_ASGARI_HPA, 'f', 1) + " to " + top +
                                          " and was set to " + top + "." +
                                          (by_save ? "\nCheck the value and press Save again." : ""));
            QCOMPARE(b->text(), top);
            // This matters most when Save itself ended the entry: the press that corrected the
            // value sends nothing, so the user sees the bound before it is stored.
            QVERIFY(w.owner.calls.empty());
            if (!by_save) {
                // Said once: leaving the box again says nothing more.
                QTest::keyClick(b, Qt::Key_Return);
                QCOMPARE(boxes.boxes.size(), std::size_t(1));
                continue;
            }
            // The box now holds the bound, which is in range, so this press goes through and sends
            // it.
            w.win.btn_kaydet->click();
            QCOMPARE(w.owner.calls.size(), std::size_t(1));
            QCOMPARE(w.owner.calls[0].second, std::optional<double>(irtifa::QNH_AZAMI_HPA));
        }
    }

    void empty_table() {
        for (bool right : {true, false}) {
            Owner o;
            o.right = right;
            Window w(o);
            QCOMPARE(w.win.windowTitle(), QStringLiteral("QNH and Transition Altitude"));
            QCOMPARE(w.win.objectName(), QStringLiteral("qnhPenceresi"));
            QVERIFY(!w.win.isModal());
            w.show();
            // The table gives way to the message label when there are no aerodromes;
            // rows_and_cells checks the opposite.
            QVERIFY(w.win.tablo->isHidden());
            QVERIFY(!w.win.bos->isHidden());
            QCOMPARE(w.win.bos->text(), bv::BOS_TABLO);
            // With no rows there is nothing to save, so the button is off even for an owner with
            // the right.
            QVERIFY(!w.win.btn_kaydet->isEnabled());
            QCOMPARE(w.win.durum->text(), right ? QStringLiteral("0 aerodromes, 0 with a TA.")
                                               : QStringLiteral("0 aerodromes, 0 with a TA.  Editing permission is "
                                                                "required to enter QNH."));
        }
    }

    // Rows with a TA first by code, the others after in grey; TA, TL and boxes.
    void rows_and_cells() {
        Owner o;
        // Given out of order on purpose. LTAF, LTBA and LTFM have a TA, LTCG and LTAA have none,
        // so LTAA comes fourth although its code is the first of all.
        o.state.meydanlar = Json::array({aerodrome("LTCG", "Trabzon", nullptr), aerodrome("LTFM", "İstanbul", 5000.0),
                                         aerodrome("LTBA", "Atatürk", 5000.0), aerodrome("LTAA", "", nullptr),
                                         aerodrome("LTAF", "Kale", 4999.9)});
        o.state.qnh = Json{{"LTFM", qnh(1000.0, ago(0.25))}, {"LTBA", qnh(1013.25, ago(2.46))}};
        Window w(o);
        w.show();
        QVERIFY(!w.win.tablo->isHidden());
        QVERIFY(w.win.bos->isHidden());
        QStringList order;
        for (int r = 0; r < w.win.tablo->rowCount(); ++r) order << w.win.tablo->item(r, bv::S_ICAO)->text();
        QCOMPARE(order, (QStringList{"LTAF", "LTBA", "LTFM", "LTAA", "LTCG"}));
        QCOMPARE(w.text("LTFM", bv::S_TA), QStringLiteral("5000"));
        QCOMPARE(w.text("LTAF", bv::S_TA), QStringLiteral("4999"));  // whole feet, truncated
        QCOMPARE(w.text("LTAF", bv::S_TL), QStringLiteral("—"));     // no QNH
        QCOMPARE(w.text("LTAF", bv::S_SON), QStringLiteral("—"));
        // Both rows have a TA of 5000. The lower QNH of LTFM, 1000.0 against 1013.25, gives it the
        // higher level.
        QCOMPARE(w.text("LTFM", bv::S_TL), QStringLiteral("FL070"));
        QCOMPARE(w.text("LTBA", bv::S_TL), QStringLiteral("FL060"));
        QCOMPARE(w.text("LTCG", bv::S_TA), QStringLiteral("— (not in table)"));
        QCOMPARE(w.text("LTCG", bv::S_TL), QStringLiteral("—"));
        QCOMPARE(w.text("LTCG", bv::S_SON), QStringLiteral("—"));
        for (int c : {bv::S_ICAO, bv::S_AD, bv::S_TA})
            QCOMPARE(w.win.tablo->item(w.row("LTCG"), c)->foreground().color(), QColor("#888888"));
        QVERIFY(w.win.tablo->item(w.row("LTFM"), bv::S_ICAO)->foreground().color() != QColor("#888888"));
        QCOMPARE(w.box("LTFM")->value(), 1000.0);
        // A row without a TA still has its box; it is empty because no QNH is held for LTCG.
        QVERIFY(w.box("LTCG")->_bos_mu());
        QVERIFY(w.box("LTFM")->isEnabled());
        // 0.25 h is told as 15 minutes, while 2.46 h is told in hours, rounded to 2.5.
        QCOMPARE(w.text("LTFM", bv::S_SON), QStringLiteral("15 min ago (ali)"));
        QCOMPARE(w.text("LTBA", bv::S_SON), QStringLiteral("2.5 h ago (ali)"));
        QVERIFY(w.win.btn_kaydet->isEnabled());
        QCOMPARE(w.win.durum->text(), QStringLiteral("5 aerodromes, 3 with a TA."));
    }

    void last_entry_texts_data() {
        QTest::addColumn<QString>("zaman");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");
        QTest::newRow("minutes") << QString::fromStdString(ago(0.25)) << "" << "15 min ago";
        QTest::newRow("hours, user") << QString::fromStdString(ago(2.46)) << "veli" << "2.5 h ago (veli)";
        // A time ahead of the clock counts as an age of zero, not as a negative one.
        QTest::newRow("future") << QString::fromStdString(ago(-2)) << "" << "0 min ago";
        QTest::newRow("unreadable") << "dün sabah" << "ali" << "dün sabah (ali)";
        // This form is not read as a time, so its text is shown as it stands, like the unreadable
        // one above. With no user, the brackets are left out.
        QTest::newRow("offset form") << "2025-03-01T06:50:00+00:00" << "" << "2025-03-01T06:50:00+00:00";
    }
    void last_entry_texts() {
        QFETCH(QString, zaman);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        const Json rec = qnh(1010.0, zaman.toStdString(), user.toStdString());
        QCOMPARE(QnhPenceresi::_son_metni(&rec), expected);
        // A record without a time gives an empty text; the dash is kept for no record at all.
        const Json no_time{{"hpa", 1010.0}};
        QCOMPARE(QnhPenceresi::_son_metni(&no_time), QString());
        QCOMPARE(QnhPenceresi::_son_metni(nullptr), QStringLiteral("—"));
    }

    // Stale only above the limit: the last-entry cell alone, with its tooltip.
    void stale_marks() {
        Owner o;
        o.state.meydanlar = Json::array({aerodrome("LTAA", "A", 5000.0), aerodrome("LTAB", "B", 5000.0),
                                         aerodrome("LTAC", "C", 5000.0), aerodrome("LTAD", "D", 5000.0)});
        // 2.0 / 3600 h is two seconds. LTAA starts that much under the 3 h limit, which leaves
        // room for the time that passes between making the record and drawing it.
        o.state.qnh = Json{{"LTAA", qnh(1010.0, ago(3.0 - 2.0 / 3600))},
                           {"LTAB", qnh(1010.0, ago(5.0))},
                           {"LTAC", qnh(1010.0, "garbled")},
                           {"LTAD", qnh(1010.0, ago(-10))}};
        Window w(o);
        w.show();
        const QColor stale("#f39c12");
        // Looks the cell up again at each call, so no item pointer is kept across a refresh.
        auto son = [&](const char* icao) { return w.win.tablo->item(w.row(icao), bv::S_SON); };
        QVERIFY(son("LTAA")->foreground().color() != stale);
        QVERIFY(son("LTAA")->toolTip().isEmpty());
        QCOMPARE(son("LTAB")->foreground().color(), stale);
        QCOMPARE(son("LTAB")->toolTip(), QStringLiteral("QNH not updated for 5 hours"));
        QVERIFY(w.win.tablo->item(w.row("LTAB"), bv::S_ICAO)->foreground().color() != stale);
        QVERIFY(son("LTAC")->foreground().color() != stale);  // unreadable time: never stale
        QVERIFY(son("LTAD")->foreground().color() != stale);
        // The limit is read at each refresh.
        config::set("QNH_ESKIME_SAAT", 6);
        w.show();
        QVERIFY(son("LTAB")->foreground().color() != stale);

        // A limit that is no number: the default 3 h, said once; the whole table
        // is drawn and a pending edit kept.
        w.box("LTAA")->setText("1001");
        config::set("QNH_ESKIME_SAAT", "üç");
        LogCapture logs;
        w.show();
        w.show();
        QCOMPARE(logs.count("QNH_ESKIME_SAAT"), 1);
        QCOMPARE(w.win.tablo->rowCount(), 4);
        // Painting must not stay switched off after a refresh that met the bad limit, or the table
        // would look frozen.
        QVERIFY(w.win.tablo->updatesEnabled());
        // With the default of 3 h back in force, LTAB's 5 h are stale again.
        QCOMPARE(son("LTAB")->foreground().color(), stale);
        QVERIFY(son("LTAA")->foreground().color() != stale);
        QCOMPARE(w.box("LTAA")->text(), QStringLiteral("1001"));
    }

    // Untouched boxes are no change, also where the box clamps or rounds.
    void no_changes() {
        Owner o;
        o.state.meydanlar = Json::array({aerodrome("LTAA", "A", 5000.0), aerodrome("LTAB", "B", 5000.0),
                                         aerodrome("LTAC", "C", 5000.0), aerodrome("LTAD", "D", nullptr)});
        // LTAB's 1013.27 appears as 1013.3. A change is judged against what the box held when it
        // was loaded, not against the record; otherwise rows nobody touched would be saved with
        // altered values.
        o.state.qnh = Json{{"LTAA", qnh(850.0, ago(1))}, {"LTAB", qnh(1013.27, ago(1))}, {"LTAC", qnh("1005", ago(1))}};
        Window w(o);
        w.show();
        QVERIFY(w.win._degisenler().empty());
        w.win.kaydet();
        QCOMPARE(w.win.durum->text(), QStringLiteral("No changes."));
        QVERIFY(w.owner.calls.empty());

        // Back to the loaded value: no change; emptied: a change with no value.
        w.box("LTAB")->setText("1001");
        w.box("LTAB")->setText("1013.3");
        // This is a change because the text "1005" was loaded as a value. LTAD, which was empty
        // from the start, is none.
        w.box("LTAC")->setText("");
        const auto ch = w.win._degisenler();
        QCOMPARE(ch.size(), std::size_t(1));
        QCOMPARE(ch[0].first, std::string("LTAC"));
        QVERIFY(!ch[0].second);
    }

    // Pending edits outlive refreshes and a close; a value the server now holds is no change.
    void pending_edits_survive() {
        Owner o;
        o.state.meydanlar = Json::array({aerodrome("LTAA", "A", 5000.0), aerodrome("LTAB", "B", 5000.0),
                                         aerodrome("LTAC", "C", 5000.0)});
        o.state.qnh = Json{{"LTAA", qnh(1010.0, ago(1))}, {"LTAB", qnh(1011.0, ago(1))}};
        Window w(o);
        w.show();
        w.box("LTAA")->setText("1002.5");
        w.box("LTAB")->setText("");
        // Typed with a decimal comma; the box takes it as 1020.4 and shows it with a point after
        // the refresh.
        w.box("LTAC")->setText("1020,4");
        w.owner.state.qnh["LTAC"] = qnh(1020.4, ago(0));  // someone else saved the same meanwhile
        // The refresh brings in the new record for LTAC. The typed value now equals the held one
        // and drops out of the changes, which leaves LTAA and LTAB.
        w.show();
        QCOMPARE(w.box("LTAA")->text(), QStringLiteral("1002.5"));
        QVERIFY(w.box("LTAB")->_bos_mu());
        QCOMPARE(w.box("LTAC")->text(), QStringLiteral("1020.4"));
        auto ch = w.win._degisenler();
        QCOMPARE(ch.size(), std::size_t(2));
        QCOMPARE(ch[0], (std::pair<std::string, std::optional<double>>{"LTAA", 1002.5}));
        QCOMPARE(ch[1], (std::pair<std::string, std::optional<double>>{"LTAB", std::nullopt}));
        // Closing hides the window and keeps its boxes. The refresh that comes before showing it
        // again must leave the edits alone as well.
        w.win.show();
        w.win.close();
        QVERIFY(!w.win.isVisible());
        w.show();
        w.win.show();
        QCOMPARE(w.box("LTAA")->text(), QStringLiteral("1002.5"));
        QVERIFY(w.box("LTAB")->_bos_mu());
    }

    void search_filter() {
        Owner o;
        o.state.meydanlar = Json::array({aerodrome("LTBA", "Atatürk", 5000.0), aerodrome("LTFM", "İstanbul", 5000.0),
                                         aerodrome("LTAC", "Esenboğa", nullptr)});
        Window w(o);
        w.show();
        // Outer spaces and case are ignored and the code and the name both take part: "ba" ends
        // LTBA and "ata" begins Atatürk.
        w.win.ara->setText("  ba ATA ");
        QCOMPARE(w.visible_rows(), QStringList{"LTBA"});
        w.win.ara->setText("lta");
        QCOMPARE(w.visible_rows(), QStringList{"LTAC"});
        w.show();  // the filter survives a refresh
        QCOMPARE(w.visible_rows(), QStringList{"LTAC"});
        // Found in the name alone: Esenboğa holds "bo", while none of the three codes does.
        w.win.ara->setText("bo");
        QCOMPARE(w.visible_rows(), QStringList{"LTAC"});
        w.win.ara->clear();
        QCOMPARE(w.visible_rows().size(), 3);
    }

    // Three changes in code order, one refused: one box, the counts, the value kept.
    void save_with_one_refusal() {
        Owner o;
        o.state.meydanlar = Json::array({aerodrome("LTFM", "İstanbul", 5000.0), aerodrome("LTAC", "Esenboğa", 10000.0),
                                         aerodrome("LTBA", "Atatürk", 5000.0)});
        o.state.qnh = Json{{"LTBA", qnh(1011.0, ago(4))}};
        // LTAC is first in code order, so the refusal comes before the other two saves and must
        // not stop them.
        o.refuse = {"LTAC"};
        Window w(o);
        w.show();
        w.box("LTFM")->setText("1004.4");
        w.box("LTAC")->setText("1030");
        // Emptying the box asks for the held QNH to be removed: the owner is called without a
        // value, and the removal counts as one of the 2 saved.
        w.box("LTBA")->setText("");
        w.win.kaydet();
        QCOMPARE(w.owner.calls.size(), std::size_t(3));
        QCOMPARE(w.owner.calls[0].first, std::string("LTAC"));
        QCOMPARE(w.owner.calls[1], (std::pair<std::string, std::optional<double>>{"LTBA", std::nullopt}));
        QCOMPARE(w.owner.calls[2], (std::pair<std::string, std::optional<double>>{"LTFM", 1004.4}));
        QCOMPARE(w.owner.boxes, (std::vector<QString>{"QNH Not Saved|LTAC: HTTP Error 400: range"}));
        QCOMPARE(w.win.durum->text(), QStringLiteral("2 QNH saved, 1 errors."));
        QCOMPARE(w.box("LTAC")->text(), QStringLiteral("1030"));
        QCOMPARE(w.box("LTFM")->text(), QStringLiteral("1004.4"));
        // The row is redrawn from the owner's new record: the user ayse and the present time are
        // what Owner writes when it stores a value.
        QCOMPARE(w.text("LTFM", bv::S_SON), QStringLiteral("0 min ago (ayse)"));
        QVERIFY(w.box("LTBA")->_bos_mu());
        QCOMPARE(w.win._degisenler().size(), std::size_t(1));  // only the refused one is still a change

        w.owner.refuse.clear();
        // Only LTAC is sent this time, since the other two boxes already match what the owner
        // holds.
        w.win.kaydet();
        QCOMPARE(w.win.durum->text(), QStringLiteral("1 QNH saved."));
        QVERIFY(w.win._degisenler().empty());
    }

    void viewer_cannot_edit() {
        Owner o;
        o.right = false;
        o.state.meydanlar = Json::array({aerodrome("LTFM", "İstanbul", 5000.0)});
        Window w(o);
        w.show();
        QVERIFY(!w.box("LTFM")->isEnabled());
        QVERIFY(!w.win.btn_kaydet->isEnabled());
        QCOMPARE(w.win.durum->text(),
                 QStringLiteral("1 aerodromes, 1 with a TA.  Editing permission is required to enter QNH."));
        // The right follows the owner at each refresh, both ways.
        w.owner.right = true;
        w.show();
        QVERIFY(w.box("LTFM")->isEnabled());
        QVERIFY(w.win.btn_kaydet->isEnabled());
        QCOMPARE(w.win.durum->text(), QStringLiteral("1 aerodromes, 1 with a TA."));
        w.owner.right = false;
        w.show();
        QVERIFY(!w.win.btn_kaydet->isEnabled());
        QVERIFY(w.owner.calls.empty());
        QVERIFY(w.owner.boxes.empty());
        // An owner that cannot tell gives no right either.
        bv::QnhSahibi bare;
        QnhPenceresi lone(nullptr, bare);
        QVERIFY(!lone._duzenleyebilir());
    }
};

QTEST_MAIN(TestBaroView)
#include "test_baro_view.moc"
