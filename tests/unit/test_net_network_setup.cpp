// The site network settings file: the INI dialect and the value checks.

#include "support/proc_usage.h"
#include "utils/logger.h"
#include "utils/net/network_setup.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

struct Capture {
    std::shared_ptr<logging::MemoryHandler> h = std::make_shared<logging::MemoryHandler>();
    logging::Logger& lg = logging::getLogger("network_setup");
    Capture() {
        h->setFormatter(logging::Formatter("%(levelname)s %(message)s"));
        lg.addHandler(h);
    }
    ~Capture() { lg.removeHandler(h); }
    std::vector<std::string> lines() const { return h->lines(); }
};

}  // namespace

class TestNetNetworkSetup : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    std::string app() const { return dir_.path().toStdString(); }
    void write(const char* name, const QByteArray& text) {
        QFile f(dir_.path() + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

private slots:
    void init() {
        QFile::remove(dir_.path() + "/network_settings.ini");
        QFile::remove(dir_.path() + "/network_setup.ini");
    }

    void addresses_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");  // "-" invalid
        QTest::newRow("scheme and slash") << " http://10.0.0.5/ " << "10.0.0.5";
        QTest::newRow("both prefixes") << "HTTP://https://a.b" << "a.b";
        QTest::newRow("port kept") << "10.0.0.5:8080" << "10.0.0.5:8080";
        QTest::newRow("path") << "10.0.0.5/api" << "-";
        QTest::newRow("brackets") << "[fe80::1]" << "-";
        QTest::newRow("blank inside") << "a b" << "-";
        QTest::newRow("case kept") << "Sunucu-1.Yerel" << "Sunucu-1.Yerel";
        QTest::newRow("253") << QString(253, 'a') << QString(253, 'a');
        QTest::newRow("254") << QString(254, 'a') << "-";
        QTest::newRow("empty") << "" << "-";
    }
    void addresses() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        const auto v = network_setup::_adres_dogrula(in.toStdString());
        QCOMPARE(v ? QString::fromStdString(*v) : QString("-"), out);
    }

    void ports_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<int>("out");  // 0 invalid
        QTest::newRow("max") << "65535" << 65535;
        QTest::newRow("over") << "65536" << 0;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("negative") << "-1" << 0;
        QTest::newRow("letters") << "80a" << 0;
        QTest::newRow("leading zeros") << "0080" << 80;
        QTest::newRow("plus sign") << " +443 " << 443;
        QTest::newRow("huge") << "99999999999999999999" << 0;
    }
    void ports() {
        QFETCH(QString, in);
        QFETCH(int, out);
        QCOMPARE(network_setup::_port_dogrula(in.toStdString()).value_or(0), out);
    }

    void fileChoice() {
        QCOMPARE(QString::fromStdString(network_setup::dosya_yolu(app())), dir_.path() + "/network_settings.ini");
        write("network_setup.ini", "[SERVER]\nhost = 10.0.0.9\n");
        QCOMPARE(QString::fromStdString(network_setup::dosya_yolu(app())), dir_.path() + "/network_setup.ini");
        write("network_settings.ini", "[SERVER]\nhost = 10.0.0.8\n");
        QCOMPARE(network_setup::network_setupni_oku(app())["SERVER_HOST"], Json("10.0.0.8"));
    }

    void noFileNoLine() {
        Capture cap;
        QVERIFY(network_setup::network_setupni_oku(app()).empty());
        QVERIFY(cap.lines().empty());
    }

    void fullFile() {
        Capture cap;
        write("network_settings.ini",
              "\xEF\xBB\xBF# site settings\n"
              "[SUNUCU]\n"
              "adres = 10.0.0.1\n"
              "HARITA_PORTU: 8080   ; inline comment\n"
              "veritabani_portu = 70000\n"
              "arazi_portu =\n"
              "[SERVER]\n"
              "host = http://10.0.0.5/\n"
              "db_port = 8000#not a comment\n"
              "[server]\n"
              "host = 1.1.1.1\n"
              "[ASTERIX]\n"
              "udp_portu = 0080\n"
              "note = first\n"
              "   continued\n");
        Json r = network_setup::network_setupni_oku(app());
        QCOMPARE(r["SERVER_HOST"], Json("10.0.0.5"));
        QCOMPARE(r["VOV_SERVER_PORT"], Json(8080));
        QCOMPARE(r["ASTERIX_UDP_PORT"], Json(80));
        QVERIFY(!r.contains("DB_SERVER_PORT"));
        QVERIFY(!r.contains("TERRAIN_SERVER_PORT"));
        const auto lines = cap.lines();
        QCOMPARE(lines.size(), std::size_t(3));
        QCOMPARE(lines[0], std::string("WARNING [NETWORK_SETTINGS] [SUNUCU] veritabani_portu = '70000' invalid, using default."));
        QCOMPARE(lines[1], std::string("WARNING [NETWORK_SETTINGS] [SERVER] db_port = '8000#not a comment' invalid, using default."));
        QCOMPARE(lines[2], "INFO [NETWORK_SETTINGS] " + dir_.path().toStdString() +
                               "/network_settings.ini loaded: ASTERIX_UDP_PORT=80, SERVER_HOST=10.0.0.5, VOV_SERVER_PORT=8080");
    }

    void invalidEnglishKeepsTurkish() {
        write("network_settings.ini", "[YAPAY_ZEKA]\nadres = ai.yerel\n[AI]\nhost = bad host\n");
        QCOMPARE(network_setup::network_setupni_oku(app())["AI_HOST"], Json("ai.yerel"));
    }

    void defaultSectionLends() {
        write("network_settings.ini", "[DEFAULT]\nhost = 10.9.9.9\n[SERVER]\nmap_port = 81\n[AI]\n");
        Json r = network_setup::network_setupni_oku(app());
        QCOMPARE(r["SERVER_HOST"], Json("10.9.9.9"));
        QCOMPARE(r["AI_HOST"], Json("10.9.9.9"));
    }

    void unreadableFiles_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("repeated key") << QByteArray("[SERVER]\nhost = a\nHOST = b\n");
        QTest::newRow("entry before section") << QByteArray("host = a\n[SERVER]\n");
        QTest::newRow("repeated section") << QByteArray("[SERVER]\nhost = a\n[SERVER]\nmap_port = 1\n");
        QTest::newRow("stray line") << QByteArray("[SERVER]\njust words\n");
        QTest::newRow("not utf-8") << QByteArray("[SERVER]\nhost = \xff\xfe\n");
        QTest::newRow("larger than a site file") << QByteArray("[SERVER]\nhost = 10.0.0.1\n") +
                                                        QByteArray(network_setup::AZAMI_DOSYA_BOYU, '#');
    }
    void unreadableFiles() {
        QFETCH(QByteArray, text);
        Capture cap;
        write("network_settings.ini", text);
        QVERIFY(network_setup::network_setupni_oku(app()).empty());
        QCOMPARE(cap.lines().size(), std::size_t(1));
        QVERIFY(cap.lines()[0].find("could not be read, using defaults: ") != std::string::npos);
    }

    // Repeated keys are found without a search per key: a file of 40,000 keys
    // (used to take seconds at every start) is read at once, its repeat still caught.
    // Judged by how the time grows (8 times the keys: about 8 times the time, not 64),
    // so a loaded or sanitised machine does not fail it.
    void manyKeysAreCheckedQuickly() {
        auto file_of = [](int keys) {
            QByteArray text = "[SERVER]\nhost = 10.0.0.1\n";
            for (int i = 0; i < keys; ++i) text += "k" + QByteArray::number(i) + " = 1\n";
            return text;
        };
        auto best_ms = [&](const QByteArray& text) {
            write("network_settings.ini", text);
            double best = 1e300;
            for (int round = 0; round < 3; ++round) {
                // The thread's own time: a slice another process takes is not counted.
                const double cpu0 = proc_usage::thread_cpu_seconds();
                const Json got = network_setup::network_setupni_oku(app());
                best = std::min(best, (proc_usage::thread_cpu_seconds() - cpu0) * 1000.0);
                if (got.value("SERVER_HOST", Json()) != Json("10.0.0.1")) return -1.0;
            }
            return best;
        };
        const QByteArray big = file_of(40000);
        QVERIFY(big.size() < network_setup::AZAMI_DOSYA_BOYU);
        const double small_ms = best_ms(file_of(5000));
        const double big_ms = best_ms(big);
        QVERIFY(small_ms >= 0 && big_ms >= 0);
        QVERIFY2(big_ms <= 25 * small_ms + 50,
                 qPrintable(QString("5,000 keys %1 ms, 40,000 keys %2 ms").arg(small_ms).arg(big_ms)));

        write("network_settings.ini", big + "k17 = 2\n");
        Capture cap;
        QVERIFY(network_setup::network_setupni_oku(app()).empty());
        QVERIFY(cap.lines().at(0).find("Anahtar tekrarlanmış: [SERVER] k17") != std::string::npos);
    }

    void noKnownKeysNoInfoLine() {
        Capture cap;
        write("network_settings.ini", "[OTHER]\nx = 1\n");
        QVERIFY(network_setup::network_setupni_oku(app()).empty());
        QVERIFY(cap.lines().empty());
    }
};

QTEST_GUILESS_MAIN(TestNetNetworkSetup)
#include "test_net_network_setup.moc"
