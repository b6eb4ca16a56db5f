// The attachment viewer offscreen: the frame, the picture page with its zoom
// and load failure, the "not supported" page, escaped names, and opening
// externally through the desktop seam only for allowed types.

#include "views/doc_viewer.h"

#include "support/modal_script.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

using doc_viewer::FileViewerDialog;

namespace {

struct FakeDesktop : doc_viewer::DesktopOpener {
    QStringList opened;
    bool open(const QString& path) override {
        opened << path;
        return false;  // a failing desktop is not the viewer's to report
    }
};

QString write_png(const QTemporaryDir& dir, const QString& name, QSize size, const char* format = "PNG") {
    QImage img(size, QImage::Format_RGB32);
    img.fill(QColor(40, 120, 200));
    const QString p = dir.filePath(name);
    if (!img.save(p, format)) return QString();
    return p;
}

QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString p = dir.filePath(name);
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write(bytes);
    return p;
}

QLabel* image_label(FileViewerDialog& d) { return d.findChild<QLabel*>("image_label"); }

void press(QWidget* w) { QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, w->rect().center()); }

}  // namespace

class TestDocViewer : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    FakeDesktop desktop_;

private slots:
    void init() {
        desktop_.opened.clear();
        doc_viewer::set_desktop_opener(&desktop_);
    }
    void cleanup() { doc_viewer::set_desktop_opener(nullptr); }

    void frame() {
        FileViewerDialog d(nullptr, dir_.filePath("sub/../m.png"));
        QCOMPARE(d.windowTitle(), QStringLiteral("📎 m.png"));
        QCOMPARE(d.file_path, dir_.filePath("m.png"));
        QCOMPARE(d.ext, QStringLiteral(".png"));
        QCOMPARE(d.minimumSize(), QSize(950, 750));
        QCOMPARE(d.size(), QSize(1150, 850));
        QVERIFY(d.windowFlags() & Qt::WindowMaximizeButtonHint);
        QCOMPARE(d.findChild<QPushButton*>("btn_open_external")->text(), QStringLiteral("🔗 Open Externally"));
        QCOMPARE(d.findChild<QPushButton*>("btn_close")->text(), QStringLiteral("✕ Close"));
        QCOMPARE(d.stack->count(), 1);
        QVERIFY(!d._media_player);
        QVERIFY(!d._web_view);
    }

    void picture_fits_and_zooms() {
        const QString p = write_png(dir_, "big.png", QSize(3000, 2000));
        QVERIFY(!p.isEmpty());
        FileViewerDialog d(nullptr, p);
        QLabel* l = image_label(d);
        QVERIFY(l);
        // Fitted to 1150-40 x 850-120, aspect kept.
        QCOMPARE(l->pixmap().size(), QSize(1095, 730));
        press(l);
        QCOMPARE(l->pixmap().size(), QSize(3000, 2000));
        // The second press fits it again to the dialog's size at that moment.
        d.resize(1000, 820);
        press(l);
        QCOMPARE(l->pixmap().size(), QSize(960, 640));
    }

    void pictures_of_each_reader() {
        // WebP through the image-format plug-in, SVG through Qt SVG.
        const QString webp = write_png(dir_, "a.webp", QSize(40, 30), "WEBP");
        QVERIFY2(!webp.isEmpty(), "no WebP writer: qt6-image-formats-plugins missing");
        FileViewerDialog w(nullptr, webp);
        QCOMPARE(image_label(w)->property("_original").value<QPixmap>().size(), QSize(40, 30));
        QCOMPARE(image_label(w)->pixmap().size(), QSize(973, 730));  // fitted, so a small one grows

        const QString svg = write_file(dir_, "s.svg",
                                       "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='32'>"
                                       "<rect width='64' height='32' fill='red'/></svg>");
        FileViewerDialog s(nullptr, svg);
        QVERIFY(!image_label(s)->pixmap().isNull());
        QVERIFY(image_label(s)->property("_original").isValid());
    }

    void unreadable_pictures_say_so() {
        const QString bad_svg = write_file(dir_, "bad.svg", "<svg");
        const QString bad_png = write_file(dir_, "bad.PNG", QByteArray("\x89PNG garbage", 12));
        for (const QString& p : {dir_.filePath("missing.jpg"), bad_svg, bad_png}) {
            FileViewerDialog d(nullptr, p);
            QLabel* l = image_label(d);
            QVERIFY(l);
            QCOMPARE(l->text(), QStringLiteral("<b style='color:white;'>Could not load image file.</b>"));
            QVERIFY(!l->property("_original").isValid());
            press(l);  // no zoom
            QVERIFY(l->pixmap().isNull());
            d._toggle_image_zoom(l);
            QVERIFY(!l->property("_zoomed").isValid());
        }
    }

    void not_supported_page_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("format");
        QTest::newRow("two dots") << "archive.tar.gz" << ".gz";
        QTest::newRow("no extension") << "README" << "";
        QTest::newRow("markup in the extension") << "x.<i>" << ".&lt;i&gt;";
    }
    void not_supported_page() {
        QFETCH(QString, name);
        QFETCH(QString, format);
        FileViewerDialog d(nullptr, dir_.filePath(name));
        auto* l = d.findChild<QLabel*>("unsupported_label");
        QVERIFY(l);
        QCOMPARE(d.stack->currentWidget(), l);
        QVERIFY(l->text().contains("This file type is not supported"));
        QVERIFY2(l->text().contains("Format: " + format + "</p>"), qPrintable(l->text()));
    }

    void file_name_is_not_markup() {
        FileViewerDialog d(nullptr, dir_.filePath("<img src=x>&.zip"));
        const QString info = d.findChild<QLabel*>("lbl_info")->text();
        QVERIFY2(info.contains("&lt;img src=x&gt;&amp;.zip</b>"), qPrintable(info));
        QVERIFY(!info.contains("<img"));
    }

    void open_externally_only_allowed_types() {
        const QString png = write_png(dir_, "ok.png", QSize(4, 4));
        FileViewerDialog ok(nullptr, png);
        ok.findChild<QPushButton*>("btn_open_external")->click();
        ok.findChild<QPushButton*>("btn_open_external")->click();  // checked again on every press
        QCOMPARE(desktop_.opened, (QStringList{png, png}));

        struct Case {
            QString name;
            QString shown;
        };
        for (const Case& c : {Case{"run.sh", "sh"}, Case{"README", "no extension"}, Case{"icon.svg", "svg"},
                              Case{"x.desktop", "desktop"}, Case{"<b>a</b>.py", "py"}}) {
            FileViewerDialog d(nullptr, dir_.filePath(c.name));
            modal_script::ModalScript script(5000);
            QString text;
            Qt::TextFormat format = Qt::AutoText;
            script.then([&](QWidget* m) {
                if (auto* box = qobject_cast<QMessageBox*>(m)) {
                    text = box->text();
                    format = box->textFormat();
                }
                modal_script::click_button(m, "OK");
            });
            script.start();
            d.findChild<QPushButton*>("btn_open_external")->click();
            QTRY_COMPARE(script.done(), 1);
            QCOMPARE(script.titles(), QStringList{"File"});
            QCOMPARE(text, "This file type is blocked for security reasons: " + c.shown + "\n\nPath:\n" + d.file_path);
            QCOMPARE(format, Qt::PlainText);
        }
        QCOMPARE(desktop_.opened.size(), 2);
    }
};

QTEST_MAIN(TestDocViewer)
#include "test_doc_viewer.moc"
