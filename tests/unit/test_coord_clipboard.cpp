// The clipboard location grammar: what a pasted line reads as, and the copy
// text reading back to the same location.

#include "views/coord_clipboard.h"

#include <QTest>

#include <cmath>

using coord_clipboard::konum_ayristir;
using coord_clipboard::kopya_metni;

Q_DECLARE_METATYPE(std::optional<double>)

class TestCoordClipboard : public QObject {
    Q_OBJECT
private slots:
    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        QTest::addColumn<std::optional<double>>("alt");
        const std::optional<double> none;
        QTest::newRow("copy text") << "Konum: 39.920000, 32.850000, İrtifa: 938.0m" << true << 39.92 << 32.85
                                   << std::optional<double>(938.0);
        QTest::newRow("comma") << "39.92, 32.85" << true << 39.92 << 32.85 << none;
        QTest::newRow("semicolon") << "39.92;32.85" << true << 39.92 << 32.85 << none;
        QTest::newRow("space") << "39.92 32.85" << true << 39.92 << 32.85 << none;
        QTest::newRow("konum prefix") << "konum 39.92 32.85" << true << 39.92 << 32.85 << none;
        QTest::newRow("edges") << " 39.92, 32.85, " << true << 39.92 << 32.85 << none;
        QTest::newRow("decimal commas") << "39,92 32,85" << true << 39.92 << 32.85 << none;
        QTest::newRow("all commas") << "39,92,32,85" << true << 39.92 << 32.85 << none;
        QTest::newRow("comma as separator") << "39,32" << true << 39.0 << 32.0 << none;
        QTest::newRow("feet") << "41.0, 29.0, alt 1000 ft" << true << 41.0 << 29.0 << std::optional<double>(304.8);
        QTest::newRow("irtifa=") << "41.0 29.0 irtifa=250" << true << 41.0 << 29.0 << std::optional<double>(250.0);
        QTest::newRow("token first") << "Yükseklik: 12 m 41.0 29.0" << true << 41.0 << 29.0 << std::optional<double>(12.0);
        QTest::newRow("upper case token") << "39 32 ALTITUDE: -5" << true << 39.0 << 32.0 << std::optional<double>(-5.0);
        QTest::newRow("ascii yukseklik") << "39 32 yukseklik 7" << true << 39.0 << 32.0 << std::optional<double>(7.0);
        QTest::newRow("first token only") << "39 32 alt 5 alt 6" << false << 0.0 << 0.0 << none;
        QTest::newRow("words around") << "39.92 N 32.85 E" << false << 0.0 << 0.0 << none;
        QTest::newRow("lat range") << "91, 30" << false << 0.0 << 0.0 << none;
        QTest::newRow("lon range") << "45, 181" << false << 0.0 << 0.0 << none;
        QTest::newRow("upper bounds") << "90, 180" << true << 90.0 << 180.0 << none;
        QTest::newRow("lower bounds") << "-90, -180" << true << -90.0 << -180.0 << none;
        QTest::newRow("leading separator") << ".5, 30" << false << 0.0 << 0.0 << none;
        QTest::newRow("trailing separator") << "5., 30" << false << 0.0 << 0.0 << none;
        QTest::newRow("exponent") << "1e3, 20" << false << 0.0 << 0.0 << none;
        QTest::newRow("empty") << "" << false << 0.0 << 0.0 << none;
        QTest::newRow("one number") << "39.92" << false << 0.0 << 0.0 << none;
        QTest::newRow("konum inside") << "39 konum 32" << false << 0.0 << 0.0 << none;
        QTest::newRow("too long") << QString("39.92, 32.85") + QString(300, ' ') << false << 0.0 << 0.0 << none;
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        auto k = konum_ayristir(text);
        QCOMPARE(k.has_value(), valid);
        if (!valid) return;
        QFETCH(double, lat);
        QFETCH(double, lon);
        QFETCH(std::optional<double>, alt);
        QCOMPARE(k->lat, lat);
        QCOMPARE(k->lon, lon);
        QCOMPARE(k->alt.has_value(), alt.has_value());
        if (alt) QVERIFY2(std::fabs(*k->alt - *alt) < 1e-9, qPrintable(QString::number(*k->alt, 'g', 17)));
    }

    void copy_text_reads_back() {
        const QString t = kopya_metni(39.92, 32.85, 938);
        QCOMPARE(t, QStringLiteral("Konum: 39.920000, 32.850000, İrtifa: 938.0m"));
        auto k = konum_ayristir(t);
        QVERIFY(k);
        QCOMPARE(k->lat, 39.92);
        QCOMPARE(k->lon, 32.85);
        QCOMPARE(*k->alt, 938.0);
        // Negative values and rounding to the written decimals.
        k = konum_ayristir(kopya_metni(-12.3456789, -170.5, -3.26));
        QVERIFY(k);
        QCOMPARE(k->lat, -12.345679);
        QCOMPARE(k->lon, -170.5);
        QCOMPARE(*k->alt, -3.3);
    }

    void number_reads_either_separator() {
        QCOMPARE(coord_clipboard::_sayi("12,5"), 12.5);
        QCOMPARE(coord_clipboard::_sayi("-3.25"), -3.25);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, coord_clipboard::_sayi("x"));
    }
};

QTEST_APPLESS_MAIN(TestCoordClipboard)
#include "test_coord_clipboard.moc"
