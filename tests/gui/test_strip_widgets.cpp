// The ribbon's widgets: button keys and look, the greyed icon, the on/off look, the drag start,
// the group, and the tab's order (unique keys, applying, moving, resetting).

#include "window/strip_widgets.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QStyle>
#include <QtTest>

#include <memory>

namespace {

// The pixmap holds one flat colour, so any pixel of a drawn icon can be checked against a known
// value; filling with Qt::transparent leaves every pixel at alpha 0.
QIcon solid(const QColor& c, int w = 38, int h = 38) {
    QPixmap pm(w, h);
    pm.fill(c);
    return QIcon(pm);
}

QStringList order_of(const RibbonTab& t) { return t.serit_sirasi(); }

// Reads the layout from left to right and skips whatever is not a RibbonButton, so a plain widget
// between the buttons does not show up in the result.
QStringList group_keys(RibbonGroup* g) {
    QStringList out;
    for (int i = 0; i < g->layout->count(); ++i)
        if (auto* b = qobject_cast<RibbonButton*>(g->layout->itemAt(i)->widget())) out << b->serit_anahtari;
    return out;
}

// A tab with the named groups, each holding buttons with those keys as texts.
struct Tab {
    RibbonTab tab;
    QList<RibbonGroup*> groups;
    explicit Tab(const QList<QStringList>& spec) {
        for (const QStringList& keys : spec) {
            RibbonGroup* g = tab.add_group("g");
            // The file name in the path gives the button its key, so "/x/a.png" makes the button
            // with key "a"; its text is the same string.
            for (const QString& k : keys) g->add_button(new RibbonButton(k, QString("/x/" + k + ".png")));
            groups << g;
        }
        // Taken only after every group is filled, because this records the default order that
        // resetting and partial orders fall back on.
        tab.varsayilan_al();
    }
    // Searches by key, not by text, so a repeated name has to be asked for with its suffix, such
    // as "k#2". Returns null when no button in the tab's order has the key.
    RibbonButton* button(const QString& key) {
        for (RibbonButton* b : tab.serit_dugmeleri())
            if (b->serit_anahtari == key) return b;
        return nullptr;
    }
};

Json list(const QStringList& keys) {
    Json j = Json::array();
    for (const QString& k : keys) j.push_back(k.toStdString());
    return j;
}

}  // namespace

// QtTest runs each private slot as a test, once per row of the slot with the same name plus
// "_data". The drag and menu hooks are static members of RibbonButton, so a test that replaces one
// affects all buttons until it puts it back.
class TestStripWidgets : public QObject {
    Q_OBJECT

private slots:
    void keys_data() {
        QTest::addColumn<int>("kind");  // 0 path, 1 none, 2 icon object, 3 standard pixmap, 4 text
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QString>("key");
        QTest::newRow("image path") << 0 << "/a/b/Radar.png" << "Radar";
        // Only the last extension is cut, and backslashes count as separators too. In the next row
        // the leading dot does not start an extension, so the name stays whole.
        QTest::newRow("windows path, two dots") << 0 << "C:\\img\\Home.old.png" << "Home.old";
        QTest::newRow("only leading dots") << 0 << "/a/.hidden" << ".hidden";
        // Without a file path the key is "t_" plus the text, with the line break turned into a
        // space.
        QTest::newRow("no icon") << 1 << "" << "t_Add Radar";
        QTest::newRow("icon object") << 2 << "" << "t_Add Radar";
        QTest::newRow("standard pixmap") << 3 << "SP_DirHomeIcon" << "t_Add Radar";
    }
    void keys() {
        QFETCH(int, kind);
        QFETCH(QString, arg);
        QFETCH(QString, key);
        RibbonButton::Ikon icon;
        // A path and a standard pixmap's name both arrive as strings, so the button itself has to
        // tell them apart. Kind 1 leaves the icon argument default-constructed.
        if (kind == 0 || kind == 3) icon = arg;
        if (kind == 2) icon = solid(Qt::red);
        RibbonButton b("Add\nRadar", icon);
        QCOMPARE(b.serit_anahtari, key);
        QCOMPARE(b.toolTip(), QString("Add Radar"));
        // The standard pixmap's name gives the button a real icon even though it plays no part in
        // the key.
        if (kind == 3) QVERIFY(!b.icon().isNull());
    }

    void look() {
        RibbonButton b("Add\nRadar", solid(Qt::blue));
        QCOMPARE(b.iconSize(), QSize(RibbonButton::IKON_BOYU, RibbonButton::IKON_BOYU));
        QCOMPARE(b.toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QCOMPARE(b.text(), QString("Add\nRadar"));
        QCOMPARE(b.height(), RibbonButton::YUKSEKLIK);
        QCOMPARE(b.width(), RibbonButton::EN_AZ_GENISLIK);
        QCOMPARE(b.styleSheet(), QString(RibbonButton::STIL));
        // A long name widens its own button only.
        RibbonButton wide("Import\nData Package Twice Over", solid(Qt::blue));
        QVERIFY(wide.width() > RibbonButton::EN_AZ_GENISLIK);
        QCOMPARE(wide.height(), RibbonButton::YUKSEKLIK);
        QVERIFY(b.arrow_lbl);
        // The arrow sits in the top right corner as a 16 by 16 overlay, so its x depends on the
        // button's final width.
        QCOMPARE(b.arrow_lbl->geometry(), QRect(b.width() - 16, 0, 16, 16));
        // Without this attribute the label would take the mouse events in that corner and the
        // button below would miss them.
        QVERIFY(b.arrow_lbl->testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(b.arrow_lbl->pixmap().toImage().pixelColor(8, 9).alpha() > 0);  // the arrow really drew
        // The name is drawn under the icon: dark pixels in the lower third of a white button.
        b.setStyleSheet(QString(RibbonButton::STIL) + " QToolButton { background: white; color: black; }");
        // Black text on white makes a threshold of 128 on the grey value enough to tell text from
        // background. The last 16 columns, the arrow's width, are left out of the count.
        const QImage shot = b.grab().toImage();
        int ink = 0;
        for (int y = b.height() * 2 / 3; y < b.height(); ++y)
            for (int x = 0; x < b.width() - 16; ++x) ink += qGray(shot.pixel(x, y)) < 128 ? 1 : 0;
        QVERIFY2(ink > 20, qPrintable(QString("%1 dark pixels under the icon").arg(ink)));
        int clicks = 0;
        // The handler is called through the button's click, and the last argument makes the button
        // checkable; one click must call it once, not once more for the toggle.
        RibbonButton c("C", {}, nullptr, [&](bool) { ++clicks; }, true);
        QVERIFY(c.isCheckable());
        c.click();
        QCOMPARE(clicks, 1);
    }

    void greyed_copy_line_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("on_line");
        QTest::addColumn<QPoint>("off_line");
        QTest::addColumn<int>("pen");
        // The line's middle and a point a pen's width beyond its reach.
        QTest::newRow("38") << QSize(38, 38) << QPoint(18, 18) << QPoint(3, 3) << 3;
        QTest::newRow("100x50") << QSize(100, 50) << QPoint(50, 25) << QPoint(10, 5) << 10;
        QTest::newRow("10 counts as 16") << QSize(10, 10) << QPoint(7, 8) << QPoint(1, 1) << 3;
    }
    void greyed_copy_line() {
        QFETCH(QSize, size);
        QFETCH(QPoint, on_line);
        QFETCH(QPoint, off_line);
        QFETCH(int, pen);
        // Each side is raised to at least 16 on its own, so a request for 10x10 is compared with a
        // 16x16 image.
        const QSize w16(std::max(16, size.width()), std::max(16, size.height()));
        // The source icon is fully transparent, so any pixel with alpha in the result comes from
        // the slash.
        const QImage img = kapali_ikon(solid(Qt::transparent, w16.width(), w16.height()), size)
                               .pixmap(w16)
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(img.size(), w16);
        const QColor c = img.pixelColor(on_line);
        QVERIFY2(c.red() > 200 && c.green() < 100 && c.alpha() > 200, qPrintable(c.name(QColor::HexArgb)));
        QCOMPARE(img.pixelColor(off_line).alpha(), 0);
        // The pen is as wide as the table says: across the line at its middle.
        const QPointF mid = on_line;
        // A unit step at 45 degrees down and right, which crosses the slash because that runs
        // between the lower left and the upper right.
        const QPointF across(0.7071, 0.7071);
        // One pixel inside the pen's edge and, below, two pixels outside it, which leaves room for
        // smoothed edges. For 100x50 with pen 10 the steps are 4 and 7, giving (53, 28) on the
        // line and (55, 30) off it.
        const QPoint inside = (mid + across * (pen / 2.0 - 1)).toPoint();
        const QPoint outside = (mid + across * (pen / 2.0 + 2)).toPoint();
        QVERIFY(img.pixelColor(inside).alpha() > 100);
        QCOMPARE(img.pixelColor(outside).alpha(), 0);
    }

    void greyed_copy_pixels_data() {
        QTest::addColumn<QColor>("in");
        QTest::addColumn<QColor>("out");
        QTest::newRow("white") << QColor(255, 255, 255, 255) << QColor(255, 255, 255, 140);
        QTest::newRow("mid grey sums to 127") << QColor(128, 128, 128, 255) << QColor(127, 127, 127, 140);
        // The grey is weighted, not a plain mean: the mean of 229, 57 and 53 is 113, while 108 is
        // expected.
        QTest::newRow("red") << QColor(229, 57, 53, 255) << QColor(108, 108, 108, 140);
        // A transparent pixel must stay at alpha 0; giving it 140 like the others would put a grey
        // box around the icon's shape.
        QTest::newRow("transparent") << QColor(0, 0, 0, 0) << QColor(0, 0, 0, 0);
    }
    void greyed_copy_pixels() {
        QFETCH(QColor, in);
        QFETCH(QColor, out);
        // The pixel function is checked exactly, since no pixmap conversion lies in between.
        QCOMPARE(QColor::fromRgba(kapali_piksel(in.rgba())), out);
        // Through the icon's pixmap (premultiplied) the grey may move by one; far from the slash.
        const QImage img =
            kapali_ikon(solid(in), QSize(38, 38)).pixmap(38, 38).toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor got = img.pixelColor(2, 2);
        QCOMPARE(got.alpha(), out.alpha());
        // Colour is compared only where something is visible, as a pixel with alpha 0 has no
        // meaningful colour.
        if (out.alpha() > 0) QVERIFY(std::abs(got.red() - out.red()) <= 1 && got.red() == got.blue());
    }

    void on_off_look() {
        durum_dugmesi_guncelle(nullptr, true, QString("x"));  // nothing happens
        QWidget host;
        host.setStyleSheet("QWidget { background: white; }");
        auto* b = new RibbonButton("Live\nFlights", solid(Qt::green), &host);
        host.resize(100, 80);
        // The cache key changes when an icon is replaced or altered, so an equal key later shows
        // that the icon was left alone.
        const qint64 normal = b->icon().cacheKey();
        // The baseline picture is taken before the first state change; both later off states must
        // match it pixel for pixel.
        const QImage plain = b->grab().toImage();
        durum_dugmesi_guncelle(b, false);
        // With no tip given, the tooltip falls back to the button's text on one line.
        QCOMPARE(b->toolTip(), QString("Live Flights"));
        // Off is not disabled: same icon, still enabled, drawn as before.
        QCOMPARE(b->icon().cacheKey(), normal);
        QVERIFY(b->isEnabled());
        QCOMPARE(b->grab().toImage(), plain);
        durum_dugmesi_guncelle(b, true, QString("Running"));
        QCOMPARE(b->icon().cacheKey(), normal);
        QCOMPARE(b->toolTip(), QString("Running"));
        // On is lit: the green bar along its bottom edge.
        const QColor bar = b->grab().toImage().pixelColor(b->width() / 2, b->height() - 2);
        QVERIFY2(bar.green() > 120 && bar.red() < 120, qPrintable(bar.name()));
        durum_dugmesi_guncelle(b, false, QString(""));
        // Going from on to off has to remove every trace of the lit look, not just the bar.
        QCOMPARE(b->grab().toImage(), plain);
        QCOMPARE(b->toolTip(), QString(""));
        QVERIFY(!b->isChecked());
    }

    void drag_start_data() {
        QTest::addColumn<int>("extra");  // added to the start-drag distance
        QTest::addColumn<bool>("right_first");
        QTest::addColumn<bool>("in_tab");
        QTest::addColumn<bool>("drags");
        // The threshold is inclusive: with a start distance of 10, a move of 9 does nothing and a
        // move of 10 starts the drag.
        QTest::newRow("one short") << -1 << false << true << false;
        QTest::newRow("exactly the distance") << 0 << false << true << true;
        QTest::newRow("right press cleared the start") << 10 << true << true << false;
        QTest::newRow("not on a tab") << 10 << false << false << false;
    }
    void drag_start() {
        QFETCH(int, extra);
        QFETCH(bool, right_first);
        QFETCH(bool, in_tab);
        QFETCH(bool, drags);
        Tab t({QStringList{"Sıfırla", "b"}});
        // It has the same key as the button in the tab but no tab around it, so only the missing
        // tab can stop the drag.
        RibbonButton loose("Sıfırla", QString("/x/Sıfırla.png"));
        RibbonButton* b = in_tab ? t.button("Sıfırla") : &loose;
        QByteArray sent;
        QString format;
        int runs = 0;
        // Stands in for QDrag::exec, which would run its own event loop and wait for a real mouse.
        // The payload is copied out here, while the drag object is at hand.
        RibbonButton::surukle_calistir = [&](QDrag& d) {
            ++runs;
            format = d.mimeData()->formats().value(0);
            sent = d.mimeData()->data(SERIT_MIME);
        };
        const QPoint start(5, 5);
        QMouseEvent press(QEvent::MouseButtonPress, start, b->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(b, &press);
        if (right_first) {
            QMouseEvent rp(QEvent::MouseButtonPress, start, b->mapToGlobal(start), Qt::RightButton, Qt::RightButton,
                           Qt::NoModifier);
            QApplication::sendEvent(b, &rp);
        }
        // The move is along x only, so its length is the same whether measured straight or as a
        // Manhattan distance.
        const QPoint to = start + QPoint(QApplication::startDragDistance() + extra, 0);
        // Qt's move events carry no causing button; the held left button appears in the button
        // state instead.
        QMouseEvent move(QEvent::MouseMove, to, b->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(b, &move);
        QCOMPARE(runs, drags ? 1 : 0);
        if (drags) {
            QCOMPARE(format, QString(SERIT_MIME));
            QCOMPARE(sent, QString("Sıfırla").toUtf8());
            QCOMPARE(sent.size(), 9);  // each ı is two bytes, no terminator
            // The start point is cleared so that further moves do not start a second drag from the
            // same press.
            QVERIFY(!b->_surukle_baslangic);
            // A real drag swallows the mouse release, so the button has to come up by itself or it
            // would stay drawn as pressed.
            QVERIFY(!b->isDown());
        }
        RibbonButton::surukle_calistir = [](QDrag& d) { d.exec(Qt::MoveAction); };
    }

    void group_basics() {
        RibbonTab tab;
        RibbonGroup* g = tab.add_group("DEFENSE");
        auto* b = new RibbonButton("x");
        QCOMPARE(g->add_button(b), b);
        // Adding the button hands it to the group as its parent, which then deletes it.
        QCOMPARE(b->parentWidget(), g);
        QCOMPARE(g->layout->spacing(), 2);
        QCOMPARE(g->layout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(g->frameShape(), QFrame::NoFrame);
        QVERIFY(g->findChildren<QLabel*>(Qt::FindDirectChildrenOnly).isEmpty());  // no caption
        QCOMPARE(g->_sekme(), &tab);
        QWidget other;
        // Declared after its parent, so it is destroyed first and detaches itself; in the other
        // order the parent would try to delete an object on the stack.
        RibbonGroup loose("x", &other);
        QCOMPARE(loose._sekme(), nullptr);
        // A button directly on the tab's layout is outside the order.
        auto* stray = new RibbonButton("stray");
        tab.layout->addWidget(stray);
        QCOMPARE(tab.serit_dugmeleri().size(), 1);
        QVERIFY(!stray->_tasinabilir());
        QVERIFY(b->_tasinabilir());
    }

    void unique_keys() {
        Tab t({QStringList{"k", "k"}, QStringList{"k", "m"}});
        // Repeats are numbered across the whole tab, not per group: the k in the second group
        // becomes k#3. The first one keeps its plain key.
        QCOMPARE(order_of(t.tab), QStringList({"k", "k#2", "k#3", "m"}));
        QCOMPARE(t.tab.varsayilan_sira, order_of(t.tab));
        RibbonTab empty;
        empty.varsayilan_al();
        QVERIFY(empty.varsayilan_sira.isEmpty());
        QVERIFY(!empty.sirayi_uygula(list({"a"})));
    }

    void apply_order_data() {
        QTest::addColumn<QString>("given");  // JSON
        QTest::addColumn<QStringList>("result");
        QTest::addColumn<bool>("changed");
        // Start from d, a; the missing b goes in at its default index 1, giving d, b, a, and then
        // c at index 2, giving d, b, c, a.
        QTest::newRow("missing come back at their default index") << R"(["d","a"])" << QStringList{"d", "b", "c", "a"} << true;
        // Only c and b survive the filter; then a goes in at index 0 and d at index 3, giving a,
        // c, b, d.
        QTest::newRow("unknown and repeated keys dropped") << R"(["x","c","c",3,null,"b"])" << QStringList{"a", "c", "b", "d"} << true;
        QTest::newRow("the current order") << R"(["a","b","c","d"])" << QStringList{"a", "b", "c", "d"} << false;
        QTest::newRow("empty list") << "[]" << QStringList{"a", "b", "c", "d"} << false;
        QTest::newRow("not a list") << R"({"a":1})" << QStringList{"a", "b", "c", "d"} << false;
    }
    void apply_order() {
        QFETCH(QString, given);
        QFETCH(QStringList, result);
        QFETCH(bool, changed);
        Tab t({QStringList{"a", "b"}, QStringList{"c", "d"}});
        QSignalSpy spy(&t.tab, &RibbonTab::siraDegisti);
        QCOMPARE(t.tab.sirayi_uygula(json_text::loads(given.toStdString())), changed);
        QCOMPARE(order_of(t.tab), result);
        // Applying an order is silent by default, even when it changes something; the signal needs
        // the second argument.
        QCOMPARE(spy.count(), 0);
    }

    void apply_order_back_and_refusal() {
        Tab t({QStringList{"a", "b"}, QStringList{"c", "d"}});
        QSignalSpy spy(&t.tab, &RibbonTab::siraDegisti);
        QVERIFY(t.tab.sirayi_uygula(list({"d", "c", "b", "a"})));
        QVERIFY(t.tab.sirayi_uygula(Json()));  // absent: the default again
        QCOMPARE(order_of(t.tab), QStringList({"a", "b", "c", "d"}));
        QCOMPARE(spy.count(), 0);
        // The second argument asks for the signal. The keys c and d are missing and return at
        // indexes 2 and 3.
        QVERIFY(t.tab.sirayi_uygula(list({"b", "a"}), true));
        QCOMPARE(spy.count(), 1);
        // A list or map inside the order fails before anything moves.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, t.tab.sirayi_uygula(json_text::loads(R"(["a",["c"]])")));
        // Still the order from the step before, not the default and not a half-applied list.
        QCOMPARE(order_of(t.tab), QStringList({"b", "a", "c", "d"}));
    }

    void layout_keeps_group_sizes_and_widgets() {
        Tab t({QStringList{"a1", "a2"}, QStringList{"b1", "b2"}});
        auto* w = new QLabel("W");
        // The first group now holds a1, W, a2, so the label stands between two button places.
        t.groups[0]->layout->insertWidget(1, w);
        QSignalSpy spy(&t.tab, &RibbonTab::siraDegisti);
        // a1 dropped between b1 and b2 (index 2 among the others).
        t.tab.dugme_tasi(t.button("a1"), 2);
        // Among the others a2, b1, b2, index 2 gives a2, b1, a1, b2. This run is dealt out again
        // two by two, so b1 crosses into the first group although only a1 was moved.
        QCOMPARE(group_keys(t.groups[0]), QStringList({"a2", "b1"}));
        QCOMPARE(group_keys(t.groups[1]), QStringList({"a1", "b2"}));
        QCOMPARE(t.groups[0]->layout->itemAt(1)->widget(), w);  // the plain widget kept its place
        QCOMPARE(spy.count(), 1);
        t.tab.sifirla();
        QCOMPARE(spy.count(), 2);
        t.tab.sifirla();  // already default: no signal
        QCOMPARE(spy.count(), 2);
        t.tab.dugme_tasi(t.button("b2"), 0);
        QCOMPARE(group_keys(t.groups[0]), QStringList({"b2", "a1"}));
        QCOMPARE(group_keys(t.groups[1]), QStringList({"a2", "b1"}));
        // Changing groups changes the parent too, not just the place in the layout.
        QCOMPARE(t.button("b2")->parentWidget(), t.groups[0]);
    }

    void shifts_and_hidden() {
        Tab t({QStringList{"a", "b", "c"}});
        t.button("b")->hide();
        QSignalSpy spy(&t.tab, &RibbonTab::siraDegisti);
        // The first and last buttons cannot be shifted outwards; such calls leave the order alone
        // and send no signal.
        t.tab.dugme_kaydir(t.button("a"), -1);
        t.tab.dugme_kaydir(t.button("c"), +1);
        t.tab.dugme_tasi(t.button("a"), 0);  // its own place
        QCOMPARE(spy.count(), 0);
        t.tab.dugme_kaydir(t.button("a"), +1);
        // The hidden b still holds a place, so one step takes a past b and not past the next
        // visible button c.
        QCOMPARE(order_of(t.tab), QStringList({"b", "a", "c"}));
        QCOMPARE(spy.count(), 1);
        // Qt hides a widget when its parent changes, so rebuilding the groups must keep each
        // button's own state. The tab is never shown here, hence isHidden, which reports the
        // button's own flag, and not isVisible.
        QVERIFY(t.button("b")->isHidden());
        QVERIFY(!t.button("a")->isHidden());
        // A button that is not on this tab is ignored without a signal.
        RibbonButton stranger("s");
        t.tab.dugme_kaydir(&stranger, 1);
        QCOMPARE(spy.count(), 1);
    }

    void context_menu_and_drop_index() {
        Tab t({QStringList{"a", "b"}, QStringList{"c"}});
        t.tab.resize(400, 60);
        t.tab.show();
        // The drop index is worked out from real positions, so the layout has to be done before
        // any centre is read.
        QVERIFY(QTest::qWaitForWindowExposed(&t.tab));
        QStringList seen;
        // Replaces the blocking menu call and returns the action as if the user had picked it.
        // Separators are left out of the texts seen but still count in the index used for the
        // choice.
        RibbonButton::menu_calistir = [&](QMenu& m, const QPoint&) -> QAction* {
            for (QAction* a : m.actions())
                if (!a->isSeparator()) seen << a->text();
            return m.actions().value(1);  // "Sağa taşı"
        };
        QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(3, 3), QPoint(3, 3));
        QApplication::sendEvent(t.button("a"), &ev);
        QCOMPARE(seen, QStringList({"Sola taşı", "Sağa taşı", "Bu sekmenin düğme sırasını sıfırla"}));
        QCOMPARE(order_of(t.tab), QStringList({"b", "a", "c"}));
        RibbonButton::menu_calistir = [](QMenu& m, const QPoint& at) { return m.exec(at); };
        // The index counts the centres of the other buttons left of x.
        RibbonButton* c = t.button("c");
        // The centre is mapped into the tab's coordinates, the ones the drop position is given in.
        const int cx = c->mapTo(&t.tab, c->rect().center()).x();
        QCOMPARE(t.tab.surukle_hedef_indeksi(t.button("b"), 0), 0);
        // The order is now b, a, c, and b itself is not counted. At exactly c's centre only a lies
        // to the left; one pixel further c counts too, giving 2.
        QCOMPARE(t.tab.surukle_hedef_indeksi(t.button("b"), cx), 1);
        QCOMPARE(t.tab.surukle_hedef_indeksi(t.button("b"), cx + 1), 2);
    }
};

int main(int argc, char** argv) {
    // Widgets and pixmaps need the application object, so it is created before the tests run.
    QApplication app(argc, argv);
    TestStripWidgets t;
    // The result is nonzero when tests fail, and it becomes the program's exit code.
    return QTest::qExec(&t, argc, argv);
}

#include "test_strip_widgets.moc"
