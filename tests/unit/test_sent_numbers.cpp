// Numbers from a peer or a server are read whole: a text that only begins like
// a number, or one past what the reader can hold, is refused or held at its
// bound, never cut, wrapped or cast past its range.
#include "support/net_script_server.h"
#include "utils/net/session_pool.h"
#include "utils/sent_number.h"

#include <QtTest>

#include <climits>
#include <limits>

using http_opener::Connection;
using http_opener::Request;
using http_opener::URLError;
using net_script_server::ScriptServer;
using net_script_server::Step;
using sent_number::Past;

class TestSentNumbers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void whole_numbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qlonglong>("lo");
        QTest::addColumn<qlonglong>("hi");
        QTest::addColumn<bool>("hold");
        QTest::addColumn<QString>("read");  // the value, or "-" for none
        const qlonglong big = LLONG_MAX;
        const auto row = [](const char* text, qlonglong lo, qlonglong hi, bool hold, const char* read) {
            QTest::newRow(qPrintable(QString("%1 [%2,%3]%4").arg(text).arg(lo).arg(hi).arg(hold ? " held" : "")))
                << QString(text) << lo << hi << hold << QString(read);
        };
        row("5", 0, big, false, "5");
        row("0", 0, big, false, "0");
        row("007", 0, big, false, "7");
        row("9223372036854775807", 0, big, false, "9223372036854775807");
        // Begins like a number, but is not one.
        for (const char* bad : {"5abc", "3.7", "1e3", "0x10", " 5", "5 ", "+5", "--5", "-", "", "٣", "5\n", "1_000"})
            row(bad, 0, big, false, "-");
        row("-1", 0, big, false, "-");
        row("-1", LLONG_MIN, big, false, "-1");
        // Past what a count holds: refused, or held at the bound it passed.
        row("99999999999999999999", 0, big, false, "-");
        row("99999999999999999999", 0, big, true, "9223372036854775807");
        row("-99999999999999999999", 0, big, true, "0");
        row("10001", 1, 10000, false, "-");
        row("10001", 1, 10000, true, "10000");
        row("0", 1, 10000, true, "1");
        row("1e19", 1, 10000, true, "-");
    }
    void whole_numbers() {
        QFETCH(QString, text);
        QFETCH(qlonglong, lo);
        QFETCH(qlonglong, hi);
        QFETCH(bool, hold);
        QFETCH(QString, read);
        const std::string t = text.toStdString();
        const auto got = sent_number::whole(t, lo, hi, hold ? Past::hold : Past::refuse);
        QCOMPARE(got ? QString::number(*got) : QString("-"), read);
        // The same text as a JSON text field reads alike.
        const auto as_json = sent_number::whole(Json(t), lo, hi, hold ? Past::hold : Past::refuse);
        QCOMPARE(as_json ? QString::number(*as_json) : QString("-"), read);
    }

    // A JSON integer is its value, bounded alike; a float is no whole number.
    void whole_numbers_in_json() {
        const long long big = LLONG_MAX;
        QCOMPARE(sent_number::whole(Json(42), 0, big, Past::refuse), std::optional<long long>(42));
        QCOMPARE(sent_number::whole(Json(-3), 0, big, Past::refuse), std::nullopt);
        QCOMPARE(sent_number::whole(Json(18446744073709551615ULL), 0, big, Past::refuse), std::nullopt);
        QCOMPARE(sent_number::whole(Json(18446744073709551615ULL), 0, big, Past::hold), std::optional<long long>(big));
        for (const Json& v : {Json(3.7), Json(5.0), Json(1e19), Json(true), Json(nullptr), Json::array({1})})
            QVERIFY2(!sent_number::whole(v, 0, big, Past::hold), v.dump().c_str());
    }

    void seconds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("read");  // -1: none
        const double year = 366.0 * 24 * 3600;
        QTest::newRow("whole") << "120" << 120.0;
        QTest::newRow("decimal") << "1.5" << 1.5;
        QTest::newRow("exponent") << "2e2" << 200.0;
        QTest::newRow("1e19 held") << "1e19" << year;
        QTest::newRow("1e308 held") << "1e308" << year;
        QTest::newRow("past a double, held") << "1e400" << year;
        QTest::newRow("twenty nines held") << "99999999999999999999" << year;
        QTest::newRow("too small to hold") << "1e-400" << 0.0;
        // Past a double by digits, not by the exponent's sign: the value decides.
        QTest::newRow("1 and 500 zeros e-100 held") << QString("1" + QString(500, '0') + "e-100") << year;
        QTest::newRow("0. 1200 zeros 1 is nothing") << QString("0." + QString(1200, '0') + "1") << 0.0;
        QTest::newRow("0. 1200 zeros 1 e+1300 held") << QString("0." + QString(1200, '0') + "1e+1300") << year;
        QTest::newRow("500 digits e-600 is nothing") << QString("9" + QString(499, '9') + "e-900") << 0.0;
        QTest::newRow("exponent of 30 digits") << QString("1e" + QString(30, '9')) << year;
        QTest::newRow("negative exponent of 30 digits") << QString("1e-" + QString(30, '9')) << 0.0;
        QTest::newRow("leading zeros before a huge") << QString("000" + QString("1") + QString(400, '0')) << year;
        for (const char* bad : {"-5", "+5", " 5", "5s", "inf", "nan", "0x10", ".5", "5.", "1e", "1e+", ""})
            QTest::newRow(bad) << bad << -1.0;
    }
    void seconds() {
        QFETCH(QString, text);
        QFETCH(double, read);
        const auto got = sent_number::seconds(text.toStdString(), 366.0 * 24 * 3600);
        QCOMPARE(got ? *got : -1.0, read);
    }

    // A server's Content-Length is read by the same rule: a length that is not
    // one whole count is a broken answer, not a shorter or wrapped body.
    void a_declared_length_is_read_whole() {
        for (const std::string length : {"+5", "5abc", "1e3", "-1", "99999999999999999999"}) {
            ScriptServer srv;
            srv.push({{Step::AnswerAndClose, "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\nhello"}});
            session_pool::SessionPool pool;
            Request r;
            r.url = "http://127.0.0.1:" + std::to_string(srv.port()) + "/x";
            const int port = srv.port();
            try {
                session_pool::havuzlu_istek(r, "127.0.0.1", port,
                                            [port](std::optional<double> t) {
                                                return std::make_shared<Connection>("127.0.0.1", port, false, nullptr, t);
                                            },
                                            &pool);
                QFAIL(("taken: Content-Length " + length).c_str());
            } catch (const URLError& e) {
                QCOMPARE(e.kind(), URLError::Kind::Protocol);
                QVERIFY2(std::string(e.what()).find("Content-Length") != std::string::npos, e.what());
            }
            srv.stop();
        }
    }
};

QTEST_GUILESS_MAIN(TestSentNumbers)
#include "test_sent_numbers.moc"
