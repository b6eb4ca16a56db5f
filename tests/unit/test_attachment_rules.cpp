// Attachment rules without widgets: the extension the checks see, the viewer
// page it picks, and the player's time read-out.

#include "config.h"
#include "views/doc_viewer.h"

#include <QTest>

using doc_viewer::Kind;
Q_DECLARE_METATYPE(doc_viewer::Kind)

class TestAttachmentRules : public QObject {
    Q_OBJECT
private slots:
    void extension_and_page_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("upper-case pdf") << "/d/REPORT.PDF" << ".pdf" << Kind::Pdf;
        QTest::newRow("upper-case jpeg") << "/d/photo.JPEG" << ".jpeg" << Kind::Picture;
        QTest::newRow("svg") << "/d/map.svg" << ".svg" << Kind::Picture;
        QTest::newRow("webp") << "/d/a.webp" << ".webp" << Kind::Picture;
        QTest::newRow("two dots") << "/d/archive.tar.gz" << ".gz" << Kind::Unsupported;
        QTest::newRow("video") << "/d/clip.MkV" << ".mkv" << Kind::Video;
        QTest::newRow("no extension") << "/d/README" << "" << Kind::Unsupported;
        QTest::newRow("leading dot only") << "/d/.profile" << "" << Kind::Unsupported;
        QTest::newRow("leading dots then one") << "/d/..a.png" << ".png" << Kind::Picture;
        QTest::newRow("dot in folder") << "/d.png/README" << "" << Kind::Unsupported;
        QTest::newRow("trailing dot") << "/d/x." << "." << Kind::Unsupported;
        QTest::newRow("bare name") << "clip.avi" << ".avi" << Kind::Video;
    }
    void extension_and_page() {
        QFETCH(QString, path);
        QFETCH(QString, ext);
        QFETCH(Kind, kind);
        const QString got = QString::fromStdString(config::attachment_extension(path));
        QCOMPARE(got, ext);
        QCOMPARE(doc_viewer::kind_of_ext(got), kind);
    }

    void allow_list_gives_the_extension_without_its_dot() {
        QCOMPARE(config::attachment_ext_ok("/d/REPORT.PDF"), std::make_pair(true, std::string("pdf")));
        QCOMPARE(config::attachment_ext_ok("/d/run.SH"), std::make_pair(false, std::string("sh")));
        QCOMPARE(config::attachment_ext_ok("/d/app.desktop"), std::make_pair(false, std::string("desktop")));
        QCOMPARE(config::attachment_ext_ok("/d/README"), std::make_pair(false, std::string()));
        QCOMPARE(config::attachment_ext_ok(""), std::make_pair(false, std::string()));
    }

    void time_text() {
        QCOMPARE(doc_viewer::time_text(3725000), QStringLiteral("62:05"));
        QCOMPARE(doc_viewer::time_text(0), QStringLiteral("00:00"));
        QCOMPARE(doc_viewer::time_text(-1500), QStringLiteral("00:00"));
        QCOMPARE(doc_viewer::time_text(59999), QStringLiteral("00:59"));
        QCOMPARE(doc_viewer::time_text(6000000), QStringLiteral("100:00"));
    }
};

QTEST_APPLESS_MAIN(TestAttachmentRules)
#include "test_attachment_rules.moc"
