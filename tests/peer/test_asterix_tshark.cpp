// The local peer's ASTERIX datagrams as an independent decoder reads them:
// Debian's tshark with its ASTERIX dissector. Every datagram of the three
// categories decodes without a malformed packet, carries the UTC time of day
// of its sending, and CAT021 reports a 24-bit ICAO address with the aircraft's
// identification and track number, and CAT048 plots carry the calculated
// track velocity (I200) that the program's receiver reads as speed and
// heading. Skipped when tshark is not installed.

#include "peer/routes_asterix.h"
#include "utils/asterix_targets.h"
#include "support/peer_fixture.h"
#include "support/udp_probe.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace {

struct Capture {
    int category = 0;
    double sent_tod = 0;  // UTC seconds since midnight when it was sent
    QByteArray bytes;
};

void put_le32(QByteArray& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
}
void put_be16(QByteArray& b, std::uint16_t v) {
    b.append(char(v >> 8));
    b.append(char(v & 0xFF));
}

// A capture file of raw IPv4 frames (link type 101), one UDP datagram each,
// from 127.0.0.1:40000 to 127.0.0.1:port.
QByteArray pcap_of(const std::vector<Capture>& datagrams, int port) {
    QByteArray out;
    put_le32(out, 0xa1b2c3d4);
    out.append("\x02\x00\x04\x00", 4);  // version 2.4
    put_le32(out, 0);
    put_le32(out, 0);
    put_le32(out, 65535);
    put_le32(out, 101);
    std::uint32_t t = 1;
    for (const Capture& c : datagrams) {
        QByteArray ip;
        const auto total = std::uint16_t(20 + 8 + c.bytes.size());
        ip.append("\x45\x00", 2);
        put_be16(ip, total);
        ip.append("\x00\x00\x40\x00\x40\x11\x00\x00", 8);  // no checksum: tshark does not check it
        ip.append("\x7f\x00\x00\x01\x7f\x00\x00\x01", 8);
        put_be16(ip, 40000);
        put_be16(ip, std::uint16_t(port));
        put_be16(ip, std::uint16_t(8 + c.bytes.size()));
        put_be16(ip, 0);
        ip.append(c.bytes);
        put_le32(out, t++);
        put_le32(out, 0);
        put_le32(out, std::uint32_t(ip.size()));
        put_le32(out, std::uint32_t(ip.size()));
        out.append(ip);
    }
    return out;
}

double utc_tod_now() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return now.time().msecsSinceStartOfDay() / 1000.0;
}

// Seconds between two times of day, across midnight too.
double tod_gap(double a, double b) {
    const double d = std::fabs(a - b);
    return std::min(d, 86400.0 - d);
}

}  // namespace

class TestAsterixTshark : public QObject {
    Q_OBJECT

    QString tshark_;

    QStringList run_tshark(const QStringList& args) {
        QProcess p;
        p.start(tshark_, args);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(5000);
            return {QStringLiteral("tshark did not finish")};
        }
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        if (p.exitCode() != 0) return {"tshark failed: " + QString::fromUtf8(p.readAllStandardError())};
        return out.split('\n', Qt::SkipEmptyParts);
    }

    // The peer's datagrams of `cats`, one send each, as the receiver on `port` got them.
    static std::vector<Capture> capture(peer_fixture::PeerFixture& peer, QUdpSocket& in, std::initializer_list<int> cats) {
        std::vector<Capture> got;
        for (const int cat : cats) {
            const double sent = utc_tod_now();
            const std::size_t n =
                peer::send_asterix_udp_once(peer.server().context(), in.localPort(), cat, double(QDateTime::currentSecsSinceEpoch()));
            for (std::size_t k = 0; k < n; ++k) {
                if (!in.hasPendingDatagrams() && !in.waitForReadyRead(3000)) break;
                QByteArray d(int(in.pendingDatagramSize()), '\0');
                in.readDatagram(d.data(), d.size());
                got.push_back({cat, sent, d});
            }
        }
        return got;
    }

    // A peer over plain HTTP, its sender ready.
    static std::unique_ptr<peer_fixture::PeerFixture> plain_peer() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        return std::make_unique<peer_fixture::PeerFixture>(o);
    }

    QString write_pcap(const QTemporaryDir& dir, const std::vector<Capture>& got, int port) {
        const QString file = dir.filePath("peer.pcap");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly)) return {};
        f.write(pcap_of(got, port));
        return file;
    }

private Q_SLOTS:
    void initTestCase() {
        tshark_ = QStandardPaths::findExecutable("tshark");
        if (tshark_.isEmpty()) QSKIP("tshark is not installed");
    }

    void the_peers_datagrams_decode_elsewhere() {
        const auto held = plain_peer();
        peer_fixture::PeerFixture& peer = *held;
        QVERIFY2(peer.ok(), peer.error().c_str());

        QUdpSocket in;
        QVERIFY(in.bind(QHostAddress::LocalHost, 0));
        const int port = in.localPort();
        const std::vector<Capture> got = capture(peer, in, {62, 48, 21});
        QTemporaryDir dir;
        const QString file = write_pcap(dir, got, port);
        QVERIFY(!file.isEmpty());
        const QStringList decode = {"-n", "-r", file, "-d", QString("udp.port==%1,asterix").arg(port)};

        QCOMPARE(run_tshark(decode + QStringList{"-Y", "_ws.malformed || _ws.expert.severity >= error"}), QStringList());

        const QStringList rows = run_tshark(
            decode + QStringList{"-T", "fields", "-E", "separator=|", "-E", "occurrence=a", "-E", "aggregator=,",
                                 "-e", "asterix.category", "-e", "asterix.062_070_VALUE", "-e", "asterix.048_140_VALUE",
                                 "-e", "asterix.021_073_VALUE", "-e", "asterix.021_040_ATP", "-e",
                                 "asterix.021_170_VALUE", "-e", "asterix.021_161_TRNUM"});
        QCOMPARE(rows.size(), int(got.size()));
        int records[3] = {0, 0, 0};
        for (int i = 0; i < rows.size(); ++i) {
            const QStringList f = rows[i].split('|');
            QVERIFY2(f.size() == 7, qPrintable(rows[i]));
            const int cat = got[std::size_t(i)].category;
            QVERIFY2(f[0].split(',').first().toInt() == cat, qPrintable(rows[i]));
            const int col = cat == 62 ? 1 : cat == 48 ? 2 : 3;
            const QStringList times = f[col].split(',', Qt::SkipEmptyParts);
            QVERIFY2(!times.isEmpty(), qPrintable(rows[i]));
            for (const QString& t : times)
                QVERIFY2(tod_gap(t.toDouble(), got[std::size_t(i)].sent_tod) < 1.0,
                         qPrintable(QString("CAT%1 time %2, sent at %3").arg(cat).arg(t).arg(got[std::size_t(i)].sent_tod)));
            records[col - 1] += int(times.size());
            if (cat != 21) continue;
            const QStringList atp = f[4].split(',', Qt::SkipEmptyParts);
            QCOMPARE(atp.size(), times.size());
            for (const QString& a : atp) QCOMPARE(a, QStringLiteral("0"));
            // The scripted flights carry their callsigns and track numbers.
            QVERIFY2(f[5].contains("THY1923") && f[5].contains("HEL04"), qPrintable(f[5]));
            QCOMPARE(f[6].split(',', Qt::SkipEmptyParts).size(), times.size());
        }
        for (const int n : records) QVERIFY(n >= 4);
    }

    // Every CAT048 plot of the peer carries I200, and tshark's ground speed and
    // heading are the speed and heading the program's receiver reads from it.
    void cat048_plots_carry_their_velocity() {
        const auto held = plain_peer();
        peer_fixture::PeerFixture& peer = *held;
        QVERIFY2(peer.ok(), peer.error().c_str());
        QUdpSocket in;
        QVERIFY(in.bind(QHostAddress::LocalHost, 0));
        const std::vector<Capture> got = capture(peer, in, {48});
        QVERIFY(!got.empty());
        QTemporaryDir dir;
        const QString file = write_pcap(dir, got, in.localPort());
        QVERIFY(!file.isEmpty());
        const QStringList rows = run_tshark({"-n", "-r", file, "-d", QString("udp.port==%1,asterix").arg(in.localPort()),
                                             "-T", "fields", "-E", "separator=|", "-E", "occurrence=a", "-E",
                                             "aggregator=,", "-e", "asterix.048_010_SAC", "-e", "asterix.048_200_GSP",
                                             "-e", "asterix.048_200_HDG"});
        QCOMPARE(rows.size(), int(got.size()));

        const asterix_targets::SiteTable sites = asterix_targets::parse_sites(peer::asterix_sites_setting());
        asterix_targets::WalkContext ctx;
        ctx.sites = &sites;
        int moving = 0;
        for (int i = 0; i < rows.size(); ++i) {
            const QStringList f = rows[i].split('|');
            QVERIFY2(f.size() == 3, qPrintable(rows[i]));
            const QStringList plots = f[0].split(',', Qt::SkipEmptyParts);
            const QStringList gsp = f[1].split(',', Qt::SkipEmptyParts), hdg = f[2].split(',', Qt::SkipEmptyParts);
            QCOMPARE(gsp.size(), plots.size());
            QCOMPARE(hdg.size(), plots.size());
            const QByteArray& d = got[std::size_t(i)].bytes;
            const auto targets = asterix_targets::parse_datablock(
                {reinterpret_cast<const std::uint8_t*>(d.constData()), std::size_t(d.size())}, ctx);
            QCOMPARE(int(targets.size()), plots.size());
            for (int k = 0; k < plots.size(); ++k) {
                const Json& t = targets[std::size_t(k)];
                const double kmh = gsp[k].toDouble() * 1852.0 * 3.6;
                QVERIFY2(std::fabs(t["speed_kmh"].get<double>() - kmh) < 0.1,
                         qPrintable(QString("%1: %2 km/h, tshark %3").arg(t["id"].get<std::string>().c_str())
                                        .arg(t["speed_kmh"].get<double>()).arg(kmh)));
                QCOMPARE(t["heading"].get<int>(), int(hdg[k].toDouble()) % 360);
                if (kmh > 100.0) ++moving;
            }
        }
        QVERIFY(moving >= 4);   // the seeded flights at 220 to 900 km/h
    }

    // Both categories name every aircraft the same way, as tshark reads them:
    // CAT021's target address, Mode 3/A code and identification (I080, I070,
    // I170) are CAT048's aircraft address, Mode 3/A code and identification
    // (I220, I070, I240), and the program's receiver reads the same values.
    void cat021_and_cat048_name_each_aircraft_alike() {
        const auto held = plain_peer();
        peer_fixture::PeerFixture& peer = *held;
        QVERIFY2(peer.ok(), peer.error().c_str());
        QUdpSocket in;
        QVERIFY(in.bind(QHostAddress::LocalHost, 0));
        const std::vector<Capture> got = capture(peer, in, {21, 48});
        QTemporaryDir dir;
        const QString file = write_pcap(dir, got, in.localPort());
        QVERIFY(!file.isEmpty());
        const QStringList rows = run_tshark(
            {"-n", "-r", file, "-d", QString("udp.port==%1,asterix").arg(in.localPort()), "-T", "fields", "-E",
             "separator=|", "-E", "occurrence=a", "-E", "aggregator=,", "-e", "asterix.021_080_VALUE", "-e",
             "asterix.021_070_MODE3A", "-e", "asterix.021_170_VALUE", "-e", "asterix.048_220_VALUE", "-e",
             "asterix.048_070_MODE3A", "-e", "asterix.048_240_VALUE"});
        QCOMPARE(rows.size(), int(got.size()));
        const asterix_targets::SiteTable sites = asterix_targets::parse_sites(peer::asterix_sites_setting());
        asterix_targets::WalkContext ctx;
        ctx.sites = &sites;
        // Call sign -> "address code" as tshark and as the receiver read them, per category.
        std::map<QString, QString> tshark_of[2], receiver_of[2];
        for (int i = 0; i < rows.size(); ++i) {
            const QStringList f = rows[i].split('|');
            QVERIFY2(f.size() == 6, qPrintable(rows[i]));
            const int k = got[std::size_t(i)].category == 21 ? 0 : 1;
            const QStringList addr = f[3 * k].split(','), code = f[3 * k + 1].split(','), call = f[3 * k + 2].split(',');
            QVERIFY2(addr.size() == call.size() && code.size() == call.size(), qPrintable(rows[i]));
            for (int n = 0; n < call.size(); ++n) {
                bool ok = false;
                const uint a = addr[n].toUInt(&ok, 0);
                QVERIFY2(ok, qPrintable(rows[i]));
                const uint c = code[n].toUInt(&ok);   // tshark gives the code's value; the program writes it in octal
                QVERIFY2(ok, qPrintable(rows[i]));
                tshark_of[k][call[n].trimmed()] =
                    QString("%1").arg(a, 6, 16, QChar('0')).toUpper() + QString(" %1").arg(c, 4, 8, QChar('0'));
            }
            const QByteArray& d = got[std::size_t(i)].bytes;
            for (const Json& t : asterix_targets::parse_datablock(
                     {reinterpret_cast<const std::uint8_t*>(d.constData()), std::size_t(d.size())}, ctx))
                receiver_of[k][QString::fromStdString(t["callsign"].get<std::string>())] =
                    QString::fromStdString(t["icao_addr"].get<std::string>() + " " + t["mod3a"].get<std::string>());
        }
        QCOMPARE(tshark_of[0]["THY1923"], QString("4BA9C1 4701"));
        QCOMPARE(receiver_of[0], tshark_of[0]);
        QCOMPARE(receiver_of[1], tshark_of[1]);
        // CAT048 plots only within the radar's range; each is its CAT021 aircraft.
        QVERIFY(tshark_of[1].size() >= 4);
        for (const auto& [call, who] : tshark_of[1]) QCOMPARE(call + " " + who, call + " " + tshark_of[0][call]);
    }
};

QTEST_GUILESS_MAIN(TestAsterixTshark)
#include "test_asterix_tshark.moc"
