// Which configured raster paths the engines take: a web address in any case of
// its scheme goes on to the reader (which gates it), a missing file does not.

#include "analysis/engine_services.h"

#include <QTemporaryFile>
#include <QtTest>

class TestDemPath : public QObject {
    Q_OBJECT

private slots:
    void webAddressesAndFiles_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("usable");
        QTest::newRow("http") << "http://203.0.113.1/x.tif" << true;
        QTest::newRow("scheme in capitals") << "HTTP://203.0.113.1/x.tif" << true;
        QTest::newRow("https in mixed case") << "Https://203.0.113.1/x.tif" << true;
        QTest::newRow("missing file") << "/no/such/dem.tif" << false;
        QTest::newRow("scheme-like file name") << "httpx://a/b.tif" << false;
        QTest::newRow("empty") << "" << false;
    }
    void webAddressesAndFiles() {
        QFETCH(QString, path);
        QFETCH(bool, usable);
        const auto got = engine_services::usable_dem_path(path.toStdString());
        QCOMPARE(got.has_value(), usable);
        if (usable) QCOMPARE(QString::fromStdString(*got), path);
    }

    void existingFileIsUsable() {
        QTemporaryFile f;
        QVERIFY(f.open());
        QCOMPARE(engine_services::usable_dem_path(f.fileName().toStdString()), std::optional(f.fileName().toStdString()));
    }
};

QTEST_GUILESS_MAIN(TestDemPath)
#include "test_dem_path.moc"
