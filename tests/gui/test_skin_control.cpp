// Themes: the two palettes, the application sheet made from them, the arrow
// icons in the user's cache folder, applying a theme, and the window frames
// through a recording back end that answers as Windows would.

#include "views/skin_control.h"

#include "support/log_capture.h"
#include "window/command_strip.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSplashScreen>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace sk = skin_control;

namespace {

// What the program saw before any application object existed.
struct BeforeApp {
    // The starting values are failing ones, so the first test fails if main did not fill this
    // struct in. For example, log_lines starts at -1 because 0 is the result the test wants.
    bool light_palette = false;
    bool light_name = false;
    int log_lines = -1;
    bool cache_empty = false;
} g_before;

QTemporaryDir* g_cache = nullptr;

// Installed as the back end, this turns frame calls into plain data, so a test can compare
// handles, attributes and values without a real window manager. Its answers are public fields that
// a test may change between two applies.
struct Recorder : sk::PencereArkaUcu {
    struct Call {
        std::uintptr_t hwnd;
        std::uint32_t attr;
        std::uint32_t value;
        bool operator==(const Call& o) const { return hwnd == o.hwnd && attr == o.attr && value == o.value; }
    };
    std::vector<Call> calls;
    std::vector<std::pair<std::uintptr_t, std::uint32_t>> redraws;
    bool refuse_20 = false;
    // Left empty, this stands for a setting that does not exist, which is a different case from 0
    // and 1.
    std::optional<std::uint32_t> light;
    long dwm_set_window_attribute(std::uintptr_t h, std::uint32_t a, std::uint32_t v) override {
        // The call is stored before the answer is chosen, so a refused attribute 20 still appears
        // in the list. The frame test relies on this to see the refused call followed by the
        // second try.
        calls.push_back({h, a, v});
        return refuse_20 && a == 20 ? -2147024809L /* E_INVALIDARG */ : 0;
    }
    bool set_window_pos(std::uintptr_t h, std::uint32_t f) override {
        redraws.emplace_back(h, f);
        return true;
    }
    std::optional<std::uint32_t> apps_use_light_theme() override { return light; }
    // Picks out one window's calls, because applying a theme may colour other open windows too.
    // Recording order is kept, so comparing the result with a vector also checks the order of the
    // calls.
    std::vector<Call> of(std::uintptr_t h) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.hwnd == h) out.push_back(c);
        return out;
    }
};

// The colour is part of the file name: 333333 for the normal arrows and 666666 for the kapali ones
// and the tree arrows. The dark names are derived from this list by text replacement, and it is
// not sorted, so sort it before comparing it with a folder listing.
const char* const kLightFiles[] = {"liste_ok_333333_v1.png",           "liste_ok_kapali_666666_v1.png",
                                   "agac_kapali_666666_v1.png",        "agac_acik_666666_v1.png",
                                   "sayi_yukari_333333_v1.png",        "sayi_asagi_333333_v1.png",
                                   "sayi_yukari_kapali_666666_v1.png", "sayi_asagi_kapali_666666_v1.png"};

// Reads the folder afresh on every call, sorted by name. QDir::System also lists broken symbolic
// links on Unix, which QDir::Files alone would leave out.
QStringList png_names() {
    return QDir(sk::_ikon_klasoru()).entryList({"*.png"}, QDir::Files | QDir::System, QDir::Name);
}

// Removes the folder itself and not just the files in it, so the next icon request has to create
// it again.
void clear_icons() { QDir(sk::_ikon_klasoru()).removeRecursively(); }

// Counts direct children of the application only, so a watcher made without a parent, like the
// local one at the end of the watcher test, is not counted. Needs a living QApplication.
int watchers() { return qApp->findChildren<sk::_CerceveGozcusu*>(QString(), Qt::FindDirectChildrenOnly).size(); }

// Counts Qt's complaints about a sheet it cannot read.
QStringList* g_qt_warnings = nullptr;
// Qt takes a plain function as message handler, so the list is reached through the global pointer,
// and a null pointer makes this do nothing. While it is installed, messages are not passed on to
// the previous handler.
void collect(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (g_qt_warnings && type != QtDebugMsg && type != QtInfoMsg &&
        (msg.contains("parse", Qt::CaseInsensitive) || msg.contains("style", Qt::CaseInsensitive)))
        g_qt_warnings->append(msg);
}

// Remembers the theme seen while a new sheet is being set.
class StyleWatcher : public QWidget {
public:
    // The two lists grow together, one entry in each per StyleChange event, so equal positions
    // describe the same moment.
    QStringList names;
    QStringList window_bg;

protected:
    // Reads the theme through the public getters from inside the event, which shows what a widget
    // would get if it looked up its colours while the new sheet is still being set.
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::StyleChange) {
            names << sk::get_theme_name();
            window_bg << sk::get_palette().value("window_bg").toString();
        }
        QWidget::changeEvent(e);
    }
};

}  // namespace

// The slots run in the order they are declared and share one application, its style sheet and
// properties, and one icon folder. The test of the defaults must stay first, since it expects
// properties that no apply has written yet. A test that depends on a theme or on an empty icon
// folder sets that up itself.
class TestSkinControl : public QObject {
    Q_OBJECT

    std::shared_ptr<Recorder> rec_;

    // The recorder is shared between the test and the module, so the test can go on reading calls
    // and changing answers after the hand-over. Install it before the apply whose calls matter.
    std::shared_ptr<Recorder> install() {
        rec_ = std::make_shared<Recorder>();
        sk::_arka_ucu_kur(rec_);
        return rec_;
    }

private slots:
    // Qt Test runs this after each test function and each data row, also when a failed check has
    // returned early, so a recorder cannot leak into the next test.
    void cleanup() {
        sk::_arka_ucu_kur(nullptr);
        rec_.reset();
    }

    // ---- defaults, and what a platform without a window manager does ----

    void defaults_before_any_apply_and_without_an_application() {
        QVERIFY(g_before.light_palette);
        QVERIFY(g_before.light_name);
        QCOMPARE(g_before.log_lines, 0);  // apply_theme without an application: nothing at all
        QVERIFY(g_before.cache_empty);    // and no icon drawn
        QVERIFY(!qApp->property("theme_palette").isValid());
        QCOMPARE(sk::get_palette(), sk::palette_map(sk::LIGHT_PALETTE));
        QCOMPARE(sk::get_theme_name(), QString("light"));
        // Something else stored there, or an empty map, reads as the default.
        qApp->setProperty("theme_palette", QVariantMap());
        // The property now exists but holds an empty string, a different case from the missing
        // property checked above. Both must read as light.
        qApp->setProperty("theme_name", QString());
        QCOMPARE(sk::get_palette(), sk::palette_map(sk::LIGHT_PALETTE));
        QCOMPARE(sk::get_theme_name(), QString("light"));
    }

    void off_windows_no_frame_calls_no_watcher_system_is_light() {
        QVERIFY(!sk::_arka_uc());
        QCOMPARE(sk::detect_system_theme(), QString("light"));
        QMainWindow w;
        w.show();
        sk::apply_theme("system");
        QCOMPARE(sk::get_theme_name(), QString("light"));
        sk::pencere_cercevesini_uygula(&w, true);
        // Calls the installer directly as well, to show that it adds nothing without a back end,
        // whoever calls it.
        sk::_cerceve_gozcusunu_kur(qApp);
        QCOMPARE(watchers(), 0);
        QVERIFY(!qApp->property("_cerceve_gozcusu").value<QObject*>());
    }

    // ---- palettes ----

    void palettes_keys_order_and_values() {
        QCOMPARE(sk::LIGHT_PALETTE.size(), std::size_t(47));
        QCOMPARE(sk::DARK_PALETTE.size(), std::size_t(47));
        // Keys are gathered by iteration and compared as vectors, so the order has to match and
        // not just the set. A JSON type that sorts its keys would fail below, since
        // accent_blue_hover would then come before window_bg.
        std::vector<std::string> lk, dk;
        for (auto it = sk::LIGHT_PALETTE.begin(); it != sk::LIGHT_PALETTE.end(); ++it) lk.push_back(it.key());
        for (auto it = sk::DARK_PALETTE.begin(); it != sk::DARK_PALETTE.end(); ++it) dk.push_back(it.key());
        QVERIFY(lk == dk);
        QCOMPARE(QString::fromStdString(lk.front()), QString("window_bg"));
        QCOMPARE(QString::fromStdString(lk[8]), QString("tab_bg"));
        QCOMPARE(QString::fromStdString(lk.back()), QString("dock_perf_fg"));
        // Every value must be a hash sign and six hex digits. A short form such as #fff or a
        // colour name would fail here, and the key is printed to show which entry is wrong.
        for (const Json* p : {&sk::LIGHT_PALETTE, &sk::DARK_PALETTE})
            for (auto it = p->begin(); it != p->end(); ++it)
                QVERIFY2(QRegularExpression("^#[0-9A-Fa-f]{6}$").match(QString::fromStdString(it.value().get<std::string>())).hasMatch(),
                         it.key().c_str());
        // Written as they are, upper case included.
        QCOMPARE(sk::LIGHT_PALETTE["tab_bg"].get<std::string>(), std::string("#E8E8E8"));
        QCOMPARE(sk::DARK_PALETTE["tab_bg"].get<std::string>(), std::string("#383838"));
        QCOMPARE(sk::LIGHT_PALETTE["accent_blue_hover"].get<std::string>(), std::string("#1976D2"));
        QCOMPARE(sk::DARK_PALETTE["border_light"].get<std::string>(), std::string("#444444"));
    }

    // ---- the sheet ----

    void sheet_accents_and_tool_tips() {
        const QString light = sk::_generate_stylesheet(sk::LIGHT_PALETTE);
        const QString dark = sk::_generate_stylesheet(sk::DARK_PALETTE);
        // The red button darkens under the mouse in light only.
        QVERIFY(light.contains("QPushButton#btnAccentRed { background: #e74c3c;"));
        QVERIFY(light.contains("QPushButton#btnAccentRed:hover { background: #c0392b; }"));
        QVERIFY(dark.contains("QPushButton#btnAccentRed { background: #e74c3c;"));
        // In dark the hover rule is still written, but with the same colour as the resting button.
        QVERIFY(dark.contains("QPushButton#btnAccentRed:hover { background: #e74c3c; }"));
        QVERIFY(light.contains("QToolTip { background: #333333; color: #ffffff;"));
        QVERIFY(dark.contains("QToolTip { background: #e0e0e0; color: #1e1e1e;"));
        QVERIFY(dark.contains("RibbonTabWidget QTabBar::tab { background: #383838; color: #aaaaaa;"));
        QVERIFY(light.contains("RibbonTabWidget QTabBar::tab { background: #E8E8E8;"));
    }

    void sheet_without_icons_has_no_arrow_rule_and_is_stable() {
        for (const Json* p : {&sk::LIGHT_PALETTE, &sk::DARK_PALETTE}) {
            const QString a = sk::_generate_stylesheet(*p);
            // An empty icon map must give the same text as no map at all, so a caller without
            // icons may pass either.
            QCOMPARE(sk::_generate_stylesheet(*p, sk::IkonHaritasi()), a);
            QCOMPARE(sk::_generate_stylesheet(*p), a);
            for (const char* arrow : {"drop-down", "down-arrow", "up-arrow", "up-button", "QTreeView::branch", "url(",
                                      "spincontrol-disable-on-bounds"})
                QVERIFY2(!a.contains(arrow), arrow);
        }
        QVERIFY(sk::_isaret_kurallari(sk::LIGHT_PALETTE, std::nullopt).isEmpty());
    }

    void arrow_rules_sit_after_the_combo_list_and_before_group_boxes() {
        // The paths are made up, which is enough because this test looks at the text of the sheet
        // and loads no image.
        sk::IkonHaritasi ik;
        for (const char* k : {"liste_ok", "liste_ok_kapali", "agac_kapali", "agac_acik", "sayi_yukari", "sayi_asagi",
                              "sayi_yukari_kapali", "sayi_asagi_kapali"})
            ik.insert(k, QString("/c/%1.png").arg(k));
        const QString s = sk::_generate_stylesheet(sk::DARK_PALETTE, ik);
        const int list = s.indexOf("QComboBox QAbstractItemView {");
        const int first = s.indexOf("QComboBox::drop-down {");
        const int last = s.indexOf("QTreeView::branch:open");
        const int group = s.indexOf("QGroupBox {");
        // indexOf gives -1 for a missing rule. Since list must be at least 0 and each later
        // position must be greater than the one before, this line also proves that all four rules
        // were found.
        QVERIFY(list >= 0 && list < first && first < last && last < group);
        QVERIFY(s.contains("QComboBox::down-arrow { image: url(\"/c/liste_ok.png\"); width: 10px; height: 10px; }"));
        QVERIFY(s.contains("image: url(\"/c/sayi_asagi_kapali.png\")"));
        QVERIFY(s.contains("border-left: 1px solid #555555"));
        QCOMPARE(s, sk::_generate_stylesheet(sk::DARK_PALETTE, ik));
    }

    // Takes one key at a time out of a full copy of the palette. Leaving out a needed key must
    // throw an error that names it, while panel_fg and muted_text may be missing and the sheet
    // still comes out.
    void sheet_needs_every_key_but_two() {
        // One icon is passed because an empty map gives a sheet without arrow rules, and palette
        // keys looked up for those rules would then go untested.
        sk::IkonHaritasi ik{{"liste_ok", "/x.png"}};
        for (auto it = sk::LIGHT_PALETTE.begin(); it != sk::LIGHT_PALETTE.end(); ++it) {
            Json p = sk::LIGHT_PALETTE;
            p.erase(it.key());
            const bool optional = it.key() == "panel_fg" || it.key() == "muted_text";
            bool threw = false;
            QString sheet;
            try {
                sheet = sk::_generate_stylesheet(p, ik);
            } catch (const std::runtime_error& e) {
                threw = true;
                QVERIFY2(QString(e.what()).contains(QString::fromStdString(it.key())), e.what());
            }
            // The two flags must differ. Without panel_fg, optional is true and threw must be
            // false; without window_bg, optional is false and threw must be true.
            QVERIFY2(threw != optional, it.key().c_str());
            if (optional) QVERIFY(sheet.contains("QSlider::handle:horizontal"));  // complete to the last rule
        }
    }

    void qt_reads_the_sheet_without_complaint() {
        clear_icons();
        QStringList warnings;
        // The global points at a local list, so it must be cleared before this function returns.
        g_qt_warnings = &warnings;
        const auto old = qInstallMessageHandler(collect);
        QMainWindow w;
        auto* le = new QLineEdit(&w);
        // Without focus the field shows no text cursor and no focus styling, either of which could
        // change the pixel read at the end.
        le->setFocusPolicy(Qt::NoFocus);
        w.setCentralWidget(le);
        w.show();
        sk::apply_theme("dark");
        QApplication::processEvents();
        (void)w.grab();
        sk::apply_theme("light");
        (void)w.grab();
        // The handler is put back before the check below, because a failing QVERIFY returns at
        // once and would leave the handler installed with a pointer to a dead list.
        qInstallMessageHandler(old);
        g_qt_warnings = nullptr;
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
        sk::apply_theme("dark");
        const QImage img = le->grab().toImage();
        QCOMPARE(img.pixelColor(img.width() / 2, img.height() / 2).name(), QString("#3c3c3c"));  // input_bg
    }

    void ribbon_rules_reach_the_ribbon_class() {
        sk::apply_theme("light");
        RibbonTabWidget ribbon;
        QTabWidget plain;
        // Both tab widgets get the same pages and size, so a difference in tab width can come only
        // from the sheet telling their classes apart.
        for (QTabWidget* t : {static_cast<QTabWidget*>(&ribbon), &plain}) {
            t->addTab(new QWidget, "A");
            t->addTab(new QWidget, "B");
            t->resize(600, 200);
            t->show();
        }
        // A type selector in a style sheet matches the class name from the meta object, so the
        // ribbon rules depend on this exact name.
        QCOMPARE(QString(ribbon.metaObject()->className()), QString("RibbonTabWidget"));
        QVERIFY(QTest::qWaitForWindowExposed(&ribbon));
        // "min-width: 100px" is the ribbon's alone.
        QVERIFY2(ribbon.tabBar()->tabRect(1).width() >= 100, qPrintable(QString::number(ribbon.tabBar()->tabRect(1).width())));
        QVERIFY(plain.tabBar()->tabRect(1).width() < 100);
        sk::apply_theme("dark");
        const QImage img = ribbon.tabBar()->grab().toImage();
        // The first tab added becomes the current one, so tab 1 is unselected and shows tab_bg.
        // The sample sits near the lower left corner, clear of the label in the middle.
        const QRect r = ribbon.tabBar()->tabRect(1);
        QCOMPARE(img.pixelColor(r.left() + 8, r.bottom() - 3).name(), QString("#383838"));  // tab_bg
    }

    // ---- icons ----

    void light_then_dark_icons_names_and_reuse() {
        clear_icons();
        sk::apply_theme("light");
        QStringList expect;
        for (const char* f : kLightFiles) expect << f;
        expect.sort();
        QCOMPARE(png_names(), expect);
        // Masks out the owner's bits and expects nothing to remain, so the icon folder must be
        // closed to group and others.
        QCOMPARE(QFile::permissions(sk::_ikon_klasoru()) &
                     (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                      QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
        sk::apply_theme("dark");
        // Eight light icons and eight dark ones. The colour in the name keeps the sets apart, so
        // switching themes does not overwrite the other set.
        QCOMPARE(png_names().size(), 16);
        for (const char* f : kLightFiles) {
            // For example, liste_ok_333333_v1.png becomes liste_ok_e0e0e0_v1.png, and
            // agac_acik_666666_v1.png becomes agac_acik_999999_v1.png.
            QString d = QString(f).replace("333333", "e0e0e0").replace("666666", "999999");
            QVERIFY2(png_names().contains(d), qPrintable(d));
        }
        // A second apply draws nothing; one deleted file alone is drawn again.
        QHash<QString, QDateTime> before;
        const QDir dir(sk::_ikon_klasoru());
        for (const QString& n : png_names()) before[n] = QFileInfo(dir.filePath(n)).lastModified();
        // Lets the clock move on, so a file that was wrongly drawn again would carry a later time
        // than the one noted above.
        QTest::qWait(20);
        QFile::remove(dir.filePath("agac_acik_999999_v1.png"));
        const auto ik = sk::_isaret_ikonlari(sk::DARK_PALETTE);
        QVERIFY(ik);
        QCOMPARE(png_names().size(), 16);
        for (const QString& n : png_names())
            if (n != "agac_acik_999999_v1.png")
                QCOMPARE(QFileInfo(dir.filePath(n)).lastModified(), before[n]);
        QCOMPARE(ik->size(), 8);
        for (const QString& path : *ik) {
            // The paths go into url() in the style sheet, where a backslash starts an escape, so
            // they must use forward slashes.
            QVERIFY(!path.contains('\\'));
            QVERIFY(QFileInfo(path).isAbsolute());
            QVERIFY(QFileInfo::exists(path));
        }
        QCOMPARE(ik->value("liste_ok"), dir.filePath("liste_ok_e0e0e0_v1.png"));
    }

    void chevrons_drawn_where_they_belong_data() {
        QTest::addColumn<QString>("yon");
        QTest::addColumn<double>("boy");
        QTest::addColumn<double>("pen");
        QTest::addColumn<QList<QPointF>>("on");
        QTest::addColumn<QList<QPointF>>("off");
        // The points follow from the 48 pixel image and its centre at 24. With boy 0.8 the arrow
        // spans 0.8 * 48 = 38.4 pixels, from 24 - 19.2 = 4.8 to 43.2, and is half as deep, 19.2,
        // from 14.4 to 33.6.
        QTest::newRow("down") << "asagi" << 0.8 << 6.0 << QList<QPointF>{{4.8, 14.4}, {24, 33.6}, {43.2, 14.4}}
                              << QList<QPointF>{{24, 20}, {24, 40}, {1, 1}, {46, 46}};
        QTest::newRow("up") << "yukari" << 0.8 << 7.0 << QList<QPointF>{{4.8, 33.6}, {24, 14.4}, {43.2, 33.6}}
                            << QList<QPointF>{{24, 28}, {24, 8}, {1, 46}};
        // With boy 0.34 the span is 16.32, now measured vertically from 15.84 to 32.16, and the
        // depth of 8.16 runs from 19.92 to 28.08. The point 22,24 lies between the arms, so a
        // filled triangle would fail.
        QTest::newRow("right") << "sag" << 0.34 << 4.0 << QList<QPointF>{{19.92, 15.84}, {28.08, 24}, {19.92, 32.16}}
                               << QList<QPointF>{{22, 24}, {33, 24}, {10, 24}};
    }

    void chevrons_drawn_where_they_belong() {
        QFETCH(QString, yon);
        QFETCH(double, boy);
        QFETCH(double, pen);
        QFETCH(QList<QPointF>, on);
        QFETCH(QList<QPointF>, off);
        QTemporaryDir d;
        const QString path = d.filePath("ok.png");
        sk::_ok_ikonu(path, "#e0e0e0", yon, boy, pen);
        const QImage img(path);
        QCOMPARE(img.size(), QSize(48, 48));
        QVERIFY(img.hasAlphaChannel());
        for (const QPointF& p : on) {
            // The cast drops the fraction, so 4.8,14.4 reads pixel 4,14. An alpha limit of 200
            // instead of 255 leaves room for soft edges at the ends of the strokes.
            const QColor c = img.pixelColor(int(p.x()), int(p.y()));
            QVERIFY2(c.alpha() >= 200, qPrintable(QString("%1,%2 alpha %3").arg(p.x()).arg(p.y()).arg(c.alpha())));
            QCOMPARE(c.red(), 0xe0);
        }
        for (const QPointF& p : off)
            QVERIFY2(img.pixelColor(int(p.x()), int(p.y())).alpha() == 0, qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
        // Antialiased: an edge pixel is neither clear nor solid.
        bool partial = false;
        for (int y = 0; y < 48 && !partial; ++y)
            for (int x = 0; x < 48 && !partial; ++x) partial = img.pixelColor(x, y).alpha() > 0 && img.pixelColor(x, y).alpha() < 255;
        QVERIFY(partial);
    }

    void unwritable_icon_save_raises() {
        bool threw = false;
        try {
            sk::_ok_ikonu("/nonexistent-dir/ok.png", "#333333", "asagi", 0.8, 6);
        } catch (const std::runtime_error& e) {
            threw = QString(e.what()) == "ikon yazılamadı: /nonexistent-dir/ok.png";
        }
        QVERIFY(threw);
    }

    void no_folder_gives_one_warning_and_no_arrow_rules() {
        clear_icons();
        // Only the parent is created, so that the plain file below can take the folder's own name.
        QDir().mkpath(QFileInfo(sk::_ikon_klasoru()).path());
        {
            QFile blocker(sk::_ikon_klasoru());  // a plain file where the folder belongs
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        log_capture::LogCapture cap;
        QMainWindow w;
        w.show();
        sk::apply_theme("dark");
        QCOMPARE(cap.count("Tema ok ikonları üretilemedi, Qt'nin kendi oku kullanılacak: "), 1);
        QVERIFY(!qApp->styleSheet().contains("url("));
        QVERIFY(qApp->styleSheet().contains("QSlider::handle:horizontal"));
        QCOMPARE(sk::get_theme_name(), QString("dark"));  // the theme itself still applies
        QCOMPARE(cap.count("Tema uygulandı: dark"), 1);
        // Later tests need a real folder at this path.
        QFile::remove(sk::_ikon_klasoru());
    }

    void planted_symlink_is_drawn_over_not_followed() {
        clear_icons();
        QVERIFY(QDir().mkpath(sk::_ikon_klasoru()));
        QTemporaryDir other;
        const QString target = other.filePath("precious.txt");
        {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me");
        }
        // The link takes the exact name of an icon the light theme is about to draw, so the
        // drawing code is sure to meet it.
        const QString link = QDir(sk::_ikon_klasoru()).filePath("liste_ok_333333_v1.png");
        QVERIFY(QFile::link(target, link));
        const auto ik = sk::_isaret_ikonlari(sk::LIGHT_PALETTE);
        QVERIFY(ik);
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep me"));
        const QFileInfo fi(link);
        // isFile follows links and would be true for one that leads to a file, so isSymLink has to
        // be checked too.
        QVERIFY(fi.isFile() && !fi.isSymLink());
        QCOMPARE(QImage(link).size(), QSize(48, 48));
    }

    // ---- applying ----

    void names_stored_as_given_light_unless_exactly_dark_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << "dark" << "dark" << true;
        QTest::newRow("light") << "light" << "light" << false;
        // This row and the next show that case is not folded and blanks are not trimmed: the name
        // is stored unchanged, but the light palette is used.
        QTest::newRow("Dark") << "Dark" << "Dark" << false;
        QTest::newRow("blank-dark") << " dark" << " dark" << false;
        QTest::newRow("blue") << "blue" << "blue" << false;
        QTest::newRow("long") << QString(10000, 'x') << QString(10000, 'x') << false;
    }

    void names_stored_as_given_light_unless_exactly_dark() {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        QFETCH(bool, dark);
        log_capture::LogCapture cap;
        sk::apply_theme(given);
        QCOMPARE(sk::get_theme_name(), stored);
        QCOMPARE(sk::get_palette(), sk::palette_map(dark ? sk::DARK_PALETTE : sk::LIGHT_PALETTE));
        // The expected sheet is built again from the same palette. The icons already exist by now,
        // so asking for them returns the same paths and the texts can be compared whole.
        QCOMPARE(qApp->styleSheet(), sk::_generate_stylesheet(dark ? sk::DARK_PALETTE : sk::LIGHT_PALETTE,
                                                              sk::_isaret_ikonlari(dark ? sk::DARK_PALETTE : sk::LIGHT_PALETTE)));
        QCOMPARE(cap.count("Tema uygulandı: " + stored.toStdString()), 1);
    }

    void empty_name_stores_nothing_and_reads_light() {
        // Starts from dark, so the light result below must come from the second apply and not from
        // an earlier state.
        sk::apply_theme("dark");
        sk::apply_theme("");
        QCOMPARE(sk::get_palette(), sk::palette_map(sk::LIGHT_PALETTE));
        QCOMPARE(sk::get_theme_name(), QString("light"));
    }

    void system_follows_apps_use_light_theme_data() {
        QTest::addColumn<int>("value");  // -1: no such value
        QTest::addColumn<QString>("expect");
        QTest::newRow("0") << 0 << "dark";
        QTest::newRow("1") << 1 << "light";
        QTest::newRow("missing") << -1 << "light";
    }

    void system_follows_apps_use_light_theme() {
        QFETCH(int, value);
        QFETCH(QString, expect);
        // A row value of -1 leaves the optional empty, since a test data column of type int cannot
        // express a missing value by itself.
        if (value >= 0) install()->light = std::uint32_t(value);
        else install();
        QCOMPARE(sk::detect_system_theme(), expect);
        log_capture::LogCapture cap;
        sk::apply_theme();  // "system" by default
        // The resolved name is stored, not the word "system", so readers of the theme name see
        // light or dark.
        QCOMPARE(sk::get_theme_name(), expect);
        QCOMPARE(cap.count("Tema uygulandı: " + expect.toStdString()), 1);
    }

    // While the switch to dark is under way, a widget handling StyleChange still reads the light
    // name and palette. Code that takes its colours from get_palette in that event gets the old
    // theme, and changing the order in apply_theme would change what such widgets see.
    void sheet_is_set_before_the_properties() {
        sk::apply_theme("light");
        StyleWatcher w;
        w.show();
        // Showing the widget may bring style events of its own, so the lists are emptied to hold
        // just the change to dark.
        w.names.clear();
        w.window_bg.clear();
        sk::apply_theme("dark");
        QVERIFY(!w.names.isEmpty());
        QCOMPARE(w.names.first(), QString("light"));
        QCOMPARE(w.window_bg.first(), QString("#ffffff"));
        QCOMPARE(sk::get_theme_name(), QString("dark"));
    }

    // ---- frames ----

    void colorref_values_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        // The red part goes in the lowest byte and blue in the third. A grey such as #2d2d2d reads
        // the same either way round, so the pure blue and pure red rows are the ones that catch
        // swapped bytes: 255 * 65536 = 16711680 for blue.
        QTest::newRow("caption") << "#2d2d2d" << qint64(2960685);
        QTest::newRow("border") << "#444444" << qint64(4473924);
        QTest::newRow("blue third byte") << "#0000ff" << qint64(16711680);
        QTest::newRow("red low byte") << "#ff0000" << qint64(255);
        QTest::newRow("not a colour") << "x" << qint64(0);
    }

    void colorref_values() {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        QCOMPARE(qint64(sk::_colorref(text)), value);
    }

    void frame_calls_for_dark_light_and_a_refused_20() {
        auto r = install();
        QMainWindow w;
        w.show();
        // winId creates the native window if needed, and the handle is what links this widget to
        // the recorded calls.
        const auto h = static_cast<std::uintptr_t>(w.winId());
        QVERIFY(h != 0);
        r->calls.clear();
        sk::apply_theme("dark");
        using C = Recorder::Call;
        // Dark sends 1 for attribute 20, then the caption and border colours from the colorref
        // table above, in this order.
        QVERIFY(r->of(h) == (std::vector<C>{{h, 20, 1}, {h, 35, 2960685}, {h, 34, 4473924}}));
        QVERIFY(std::find(r->redraws.begin(), r->redraws.end(), std::make_pair(h, std::uint32_t(55))) != r->redraws.end());
        r->calls.clear();
        sk::apply_theme("Dark");  // only "dark" is dark
        // Light sends 0 and then 0xFFFFFFFF twice in place of palette colours, so colours set
        // earlier by dark are replaced rather than left standing.
        QVERIFY(r->of(h) == (std::vector<C>{{h, 20, 0}, {h, 35, 0xFFFFFFFFu}, {h, 34, 0xFFFFFFFFu}}));
        r->calls.clear();
        r->refuse_20 = true;
        sk::apply_theme("dark");
        // After the refusal the same value is tried with attribute 19, and the two colour calls
        // still follow.
        QVERIFY(r->of(h) == (std::vector<C>{{h, 20, 1}, {h, 19, 1}, {h, 35, 2960685}, {h, 34, 4473924}}));
        // Hidden windows wait for their next show.
        QMainWindow hidden;
        // Gives the hidden window a native handle, so that it is passed over for being hidden and
        // not for having no handle.
        const auto hh = static_cast<std::uintptr_t>(hidden.winId());
        r->calls.clear();
        r->refuse_20 = false;
        sk::apply_theme("light");
        QVERIFY(r->of(hh).empty());
        hidden.show();
        QVERIFY(r->of(hh) == (std::vector<C>{{hh, 20, 0}, {hh, 35, 0xFFFFFFFFu}, {hh, 34, 0xFFFFFFFFu}}));
    }

    void watcher_colours_windows_and_dialogs_skips_the_rest() {
        auto r = install();
        sk::apply_theme("dark");
        // A second apply must not add another watcher, or a window would be coloured twice each
        // time it is shown.
        sk::apply_theme("dark");
        QCOMPARE(watchers(), 1);

        QWidget parent;
        // The child gets a native handle of its own in the next line, so it has to be skipped for
        // not being a top-level window.
        auto* child = new QWidget(&parent);
        (void)child->winId();
        parent.show();
        const auto ch = static_cast<std::uintptr_t>(child->winId());
        QWidget tool(nullptr, Qt::Tool), popup(nullptr, Qt::Popup), tip(nullptr, Qt::ToolTip);
        QSplashScreen splash;
        r->calls.clear();
        // Each kind is tried on both paths: shown, which goes through the watcher, and then passed
        // directly to the frame function.
        for (QWidget* w : {static_cast<QWidget*>(&tool), &popup, &tip, static_cast<QWidget*>(&splash)}) {
            w->show();
            QVERIFY2(r->of(static_cast<std::uintptr_t>(w->winId())).empty(), w->metaObject()->className());
            sk::pencere_cercevesini_uygula(w, true);
            QVERIFY(r->of(static_cast<std::uintptr_t>(w->winId())).empty());
            w->hide();
        }
        child->hide();
        child->show();
        sk::pencere_cercevesini_uygula(child, true);
        QVERIFY(r->of(ch).empty());
        // This covers everything since the recorder was installed: no window was visible during
        // the two applies, and showing one does not ask for a redraw.
        QVERIFY(r->redraws.empty());

        // A message box is a dialog: coloured when shown, no redraw asked for.
        std::uintptr_t box_h = 0;
        // The box below blocks in its own event loop, so this timer must be queued first. It fires
        // inside that loop, notes the handle and closes the box; without it the test would wait
        // forever.
        QTimer::singleShot(0, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) {
                    box_h = static_cast<std::uintptr_t>(box->winId());
                    box->accept();
                }
        });
        QMessageBox::information(nullptr, "t", "x");
        QVERIFY(box_h != 0);
        using C = Recorder::Call;
        QVERIFY(r->of(box_h) == (std::vector<C>{{box_h, 20, 1}, {box_h, 35, 2960685}, {box_h, 34, 4473924}}));
        QVERIFY(r->redraws.empty());

        // The filter never swallows an event.
        sk::_CerceveGozcusu g;
        QWidget any;
        QEvent show(QEvent::Show), paint(QEvent::UpdateRequest);
        // A filter that returns true stops the event from reaching its target. Showing, updating
        // and an object that is not a widget are tried in turn, and all must give false.
        QVERIFY(!g.eventFilter(&any, &show));
        QVERIFY(!g.eventFilter(&any, &paint));
        QVERIFY(!g.eventFilter(qApp, &show));
    }
};

// A hand-written main is needed because QTEST_MAIN would create the application first, leaving no
// moment to test the module without one.
int main(int argc, char** argv) {
    // Before an application object exists: the defaults, and an apply that does nothing.
    QTemporaryDir cache;
    g_cache = &cache;
    // Set before the first call into the module, so that the icon folder lands in the temporary
    // directory where Qt follows this variable, and not in the user's own cache.
    qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
    {
        log_capture::LogCapture cap;
        g_before.light_palette = sk::get_palette() == sk::palette_map(sk::LIGHT_PALETTE);
        g_before.light_name = sk::get_theme_name() == "light";
        sk::apply_theme("dark");
        // Counted while the capture is still in scope. The results go into g_before because the
        // test object does not exist yet.
        g_before.log_lines = static_cast<int>(cap.h->lines().size());
        g_before.cache_empty = QDir(cache.path()).isEmpty();
    }
    QApplication app(argc, argv);
    TestSkinControl t;
    // qExec returns the number of failed tests, so the exit code is zero when they all pass.
    return QTest::qExec(&t, argc, argv);
}

#include "test_skin_control.moc"
