// The attachment viewer on a real display: a picture, a PDF in the web
// engine's viewer (a right-click there opens no engine menu), an undecodable
// video that switches to the error page and a small playable one made here that
// does not. Screenshots go to the test's log folder.

#include "views/doc_viewer.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QBuffer>
#include <QSignalSpy>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtEndian>

using doc_viewer::FileViewerDialog;

namespace {

// The folder is read from the environment at each call. With the variable unset, the pictures go
// to the system's temporary folder.
QString shot_dir() { return qEnvironmentVariable("TARVISK_LOG_DIR", QDir::tempPath()); }

// What the display shows where the dialog is (the video and web views draw
// natively, so the display is read, not the widgets).
QImage screenshot(QWidget& w, const QString& name) {
    // The wait runs the event loop, so pending paints and natively drawn frames can reach the
    // display before it is read.
    QTest::qWait(300);
    // The frame geometry takes in the window's title bar and borders where it has them, so
    // positions in the returned image count from the frame's corner, not from the dialog's client
    // area. Tests that pick out a region have to allow for this.
    const QRect g = w.frameGeometry();
    QImage img = QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
    img.save(QDir(shot_dir()).filePath(name));
    return img;
}

// Share of the pixels in `r` that are near `c`.
double share_near(const QImage& img, QRect r, QColor c, int tol = 40) {
    // Clipping to the image keeps pixelColor within range when a caller's rectangle is larger than
    // the grab. A rectangle wholly outside leaves nothing to count, and the result is then 0.0.
    r &= img.rect();
    qint64 hit = 0, all = 0;
    // Every second row and column is sampled, a quarter of the pixels, which is enough for a
    // share.
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2) {
            const QColor p = img.pixelColor(x, y);
            ++all;
            // All three channels must lie strictly within the tolerance. With 40, a red of 200
            // accepts 161 to 239.
            if (std::abs(p.red() - c.red()) < tol && std::abs(p.green() - c.green()) < tol &&
                std::abs(p.blue() - c.blue()) < tol)
                ++hit;
        }
    return all ? double(hit) / double(all) : 0.0;
}

// ---- a small Motion-JPEG AVI, written by hand -------------------------------

void put32(QByteArray& b, quint32 v) {
    // RIFF numbers are little-endian, so the bytes are laid out explicitly and do not depend on
    // the host's byte order.
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}
void put16(QByteArray& b, quint16 v) {
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}
QByteArray chunk(const char* id, const QByteArray& data) {
    QByteArray b(id, 4);
    // The stored size is that of the data alone, without the eight header bytes or the pad byte.
    // Five bytes of data give a size field of 5 and a chunk of 14 bytes: 4 + 4 + 5 + 1. The
    // padding keeps the next chunk on an even offset.
    put32(b, quint32(data.size()));
    b += data;
    if (data.size() % 2) b.append('\0');
    return b;
}
// A list is a chunk whose data begins with a four-letter type, so its size field counts those four
// bytes as well as the body.
QByteArray list(const char* type, const QByteArray& body) { return chunk("LIST", QByteArray(type, 4) + body); }

// Builds the whole file in memory. The frames are encoded first because the headers need the
// largest JPEG's size, then come the header list, the frame data and the index. At least one frame
// and a non-zero rate are expected, since the rate is a divisor.
QByteArray mjpeg_avi(int w, int h, int fps, int frames) {
    QList<QByteArray> jpegs;
    for (int i = 0; i < frames; ++i) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(QColor(20, 90, 160));
        QPainter p(&img);
        // The block slides from the left edge to the right one. At width 320 with 40 frames it
        // starts at 0 and ends at 39 * 280 / 39 = 280, its right side touching the border. The max
        // avoids a division by zero for a single frame.
        p.fillRect(QRect(i * (w - 40) / std::max(1, frames - 1), h / 3, 40, h / 3), QColor(250, 200, 30));
        p.setPen(Qt::white);
        p.setFont(QFont("DejaVu Sans", 18));
        p.drawText(QRect(0, 0, w, h / 3), Qt::AlignCenter, QStringLiteral("frame %1").arg(i));
        p.end();
        QBuffer buf;
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "JPG", 85);
        jpegs << buf.data();
    }
    int biggest = 0;
    for (const auto& j : jpegs) biggest = std::max(biggest, int(j.size()));

    QByteArray avih;
    // Microseconds per frame: 100000 at 10 frames a second. The next field is an upper bound on
    // bytes per second, taken from the biggest frame.
    put32(avih, quint32(1000000 / fps));
    put32(avih, quint32(biggest * fps));
    put32(avih, 0);
    put32(avih, 0x10);  // has an index
    put32(avih, quint32(frames));
    put32(avih, 0);
    put32(avih, 1);
    // The suggested buffer holds the biggest frame plus its eight-byte chunk header.
    put32(avih, quint32(biggest + 8));
    put32(avih, quint32(w));
    put32(avih, quint32(h));
    for (int i = 0; i < 4; ++i) put32(avih, 0);

    // Stream type and codec come first. The fields below must keep this order and width, as a
    // reader finds them by offset; they add up to 56 bytes.
    QByteArray strh("vidsMJPG", 8);
    put32(strh, 0);
    put16(strh, 0);
    put16(strh, 0);
    put32(strh, 0);
    // Scale and rate: rate divided by scale is the frame rate, so 1 and 10 mean 10 frames a
    // second, and a length of 40 frames lasts 4 seconds.
    put32(strh, 1);
    put32(strh, quint32(fps));
    put32(strh, 0);
    put32(strh, quint32(frames));
    put32(strh, quint32(biggest + 8));
    put32(strh, 0xFFFFFFFF);
    put32(strh, 0);
    put16(strh, 0);
    put16(strh, 0);
    put16(strh, quint16(w));
    put16(strh, quint16(h));

    QByteArray strf;
    // The format block is a bitmap header that states its own size, and the fields written here
    // come to exactly 40 bytes.
    put32(strf, 40);
    put32(strf, quint32(w));
    put32(strf, quint32(h));
    put16(strf, 1);
    put16(strf, 24);
    strf += QByteArray("MJPG", 4);
    put32(strf, quint32(w * h * 3));
    for (int i = 0; i < 4; ++i) put32(strf, 0);

    const QByteArray hdrl = list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf)));

    QByteArray movi_body;
    QByteArray idx;
    for (const auto& j : jpegs) {
        idx += QByteArray("00dc", 4);
        put32(idx, 0x10);                             // key frame
        // The offset must be taken before the frame is appended. The first frame is at 4; if it
        // has 1001 bytes, the second is at 4 + 8 + 1001 + 1 = 1014, pad byte included. The length
        // that follows is the unpadded one.
        put32(idx, quint32(4 + movi_body.size()));    // from the "movi" type field
        put32(idx, quint32(j.size()));
        movi_body += chunk("00dc", j);
    }
    const QByteArray body = QByteArray("AVI ", 4) + hdrl + list("movi", movi_body) + chunk("idx1", idx);
    return chunk("RIFF", body);
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A short write counts as a failure too, so a truncated file does not pass for a good one.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The dialog is put at a fixed place and brought to the front, because the screenshots read the
// display and would also catch a window lying over it.
void show(FileViewerDialog& d) {
    d.move(20, 20);
    d.show();
    d.raise();
    d.activateWindow();
}

}  // namespace

// Each test makes its own file in the shared temporary folder and opens its own dialog, so none
// depends on another having run. The folder goes away with the test object.
class TestDocViewerPage : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void picture() {
        QImage img(1200, 800, QImage::Format_RGB32);
        img.fill(QColor(30, 160, 90));
        QPainter p(&img);
        p.fillRect(QRect(100, 100, 400, 300), QColor(230, 60, 50));
        p.setPen(Qt::white);
        p.setFont(QFont("DejaVu Sans", 60));
        p.drawText(img.rect(), Qt::AlignCenter, "PNG");
        p.end();
        // The upper-case suffix makes the test cover the viewer's choice by file name in that form
        // as well.
        const QString path = dir_.filePath("photo.PNG");
        QVERIFY(img.save(path, "PNG"));

        FileViewerDialog d(nullptr, path);
        show(d);
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QImage s = screenshot(d, "viewer_picture.png");
        // Most of the content area is the picture's green.
        const QRect content(60, 120, s.width() - 120, s.height() - 200);
        // The red block covers 120,000 of the picture's 960,000 pixels, an eighth, so green
        // dominates. Half leaves room for the text, the block and any margin around the picture.
        QVERIFY2(share_near(s, content, QColor(30, 160, 90)) > 0.5, "the picture is not on the display");
        d.close();
    }

    void pdf() {
        const QString path = dir_.filePath("REPORT.PDF");
        {
            // The inner scope matters: the painter is destroyed first, then the writer, which
            // completes the file before the viewer opens it.
            QPdfWriter pdf(path);
            pdf.setPageSize(QPageSize(QPageSize::A4));
            QPainter p(&pdf);
            p.setFont(QFont("DejaVu Sans", 28));
            p.drawText(QRect(0, 0, pdf.width(), pdf.height() / 3), Qt::AlignCenter, "Tarvisk PDF");
            p.fillRect(QRect(pdf.width() / 4, pdf.height() / 2, pdf.width() / 2, pdf.height() / 6), QColor(200, 30, 30));
        }
        FileViewerDialog d(nullptr, path);
        QVERIFY(d._web_view);
        QVERIFY(d._web_view->settings()->testAttribute(QWebEngineSettings::PdfViewerEnabled));
        QSignalSpy loaded(d._web_view, &QWebEngineView::loadFinished);
        show(d);
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QVERIFY(loaded.wait(20000));
        // The signal's argument tells whether the load succeeded; its arrival alone would not.
        QVERIFY(loaded.at(0).at(0).toBool());
        QCOMPARE(d._web_view->url(), QUrl::fromLocalFile(path));
        // The viewer draws the page a little after the load: wait for the red block.
        QImage s;
        // Up to 40 tries, each at least 300 ms long through the screenshot's own wait, so about 12
        // seconds or more. The red block is a twelfth of the page, well above the 1 % asked for.
        for (int i = 0; i < 40; ++i) {
            s = screenshot(d, "viewer_pdf.png");
            if (share_near(s, QRect(0, 60, s.width(), s.height() - 60), QColor(200, 30, 30)) > 0.01) break;
        }
        QVERIFY2(share_near(s, QRect(0, 60, s.width(), s.height() - 60), QColor(200, 30, 30)) > 0.01,
                 "the PDF page is not on the display");
        // A right-click on the page: the engine's menu (Back, Reload, Save page...) stays shut.
        QWidget* surface = d._web_view->focusProxy() ? d._web_view->focusProxy() : d._web_view;
        QTest::mouseMove(surface, surface->rect().center());
        QTest::mouseClick(surface, Qt::RightButton, {}, surface->rect().center());
        // A menu that must not appear needs time in which it could.
        QTest::qWait(1000);
        QStringList menus;
        // Popup menus are top-level widgets. An open one is noted by its entries and closed before
        // the check, so that a failure does not leave it on the display.
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<QMenu*>(t); m && m->isVisible()) {
                for (QAction* a : m->actions()) menus << a->text();
                m->close();
            }
        QVERIFY2(menus.isEmpty(), qPrintable(menus.join(", ")));
        d.close();
    }

    void undecodable_video_shows_the_error_page() {
        QByteArray junk(4096, '\0');
        // The fixed seed gives the same bytes on every run.
        QRandomGenerator gen(42);
        for (auto& c : junk) c = char(gen.bounded(256));
        const QString path = dir_.filePath("broken.mp4");
        QVERIFY(write(path, junk));

        FileViewerDialog d(nullptr, path);
        QVERIFY(d._media_player);
        show(d);
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Decoding fails asynchronously, so the page is polled for.
        QTRY_COMPARE_WITH_TIMEOUT(d.stack->currentIndex(), d._error_page_index, 15000);
        const QString text = d._error_label->text();
        QVERIFY2(text.contains("decode this video format (.mp4)"), qPrintable(text));
        QVERIFY2(text.contains("(Error: ") && !text.contains("DirectShow"), qPrintable(text));
        screenshot(d, "viewer_video_error.png");
        d.close();
    }

    void playable_video_plays() {
        const QString path = dir_.filePath("clip.avi");
        QVERIFY(write(path, mjpeg_avi(320, 240, 10, 40)));

        FileViewerDialog d(nullptr, path);
        QVERIFY(d._media_player);
        QSignalSpy statuses(d._media_player.get(), &QMediaPlayer::mediaStatusChanged);
        show(d);
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // A position past half a second shows that playback really advances, which the playing
        // state by itself does not.
        QTRY_VERIFY2_WITH_TIMEOUT(d._media_player->position() > 500,
                                  qPrintable(QStringLiteral("state %1, status %2, position %3, error '%4'")
                                                 .arg(int(d._media_player->playbackState()))
                                                 .arg(int(d._media_player->mediaStatus()))
                                                 .arg(d._media_player->position())
                                                 .arg(d._media_player->errorString())),
                                  15000);
        QCOMPARE(d._media_player->playbackState(), QMediaPlayer::PlayingState);
        QVERIFY2(d.stack->currentIndex() != d._error_page_index, qPrintable(d._media_player->errorString()));
        auto* slider = d.findChild<QSlider*>("slider");
        QCOMPARE(slider->maximum(), int(d._media_player->duration()));
        // 40 frames at 10 a second make 4000 ms; 100 ms either way is allowed.
        QVERIFY(d._media_player->duration() >= 3900 && d._media_player->duration() <= 4100);
        QTRY_VERIFY(d._lbl_time->text().endsWith(" / 00:04"));
        // Every status a playable file passes through keeps the video page, Buffered (5) included.
        for (const auto& s : statuses) QVERIFY(s.at(0).value<QMediaPlayer::MediaStatus>() != QMediaPlayer::InvalidMedia);
        // The handler is also called directly, so both statuses are covered whether or not the
        // player has reached them by now.
        d._handle_media_status(QMediaPlayer::BufferedMedia);
        d._handle_media_status(QMediaPlayer::EndOfMedia);
        QVERIFY(d.stack->currentIndex() != d._error_page_index);
        screenshot(d, "viewer_video.png");

        // Pause and play through the button; closing stops playback.
        d._play_btn->click();
        QTRY_COMPARE(d._media_player->playbackState(), QMediaPlayer::PausedState);
        d._play_btn->click();
        QTRY_COMPARE(d._media_player->playbackState(), QMediaPlayer::PlayingState);
        d.close();
        // Compared at once, not polled: playback must have stopped by the time close returns.
        QCOMPARE(d._media_player->playbackState(), QMediaPlayer::StoppedState);
    }
};

QTEST_MAIN(TestDocViewerPage)
#include "test_doc_viewer_page.moc"
