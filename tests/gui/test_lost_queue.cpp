// Unsent changes a window cannot take back from its queue file are said once
// the window is on screen: how many, and where the file as it was is kept; the
// rest is taken back. A long list of refused changes is taken back quickly.
#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "managers/replica_queue_file.h"
#include "server/store_link.h"
#include "support/store_peer.h"
#include "support/proc_usage.h"
#include "support/window_test.h"
#include "utils/json_text.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <unistd.h>

namespace {

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

Json pending(const std::string& cid, const Json& action = "upsert") {
    Json e{{"action", action}, {"entity_type", "radar"}, {"client_id", cid},
           {"data", Json{{"name", "Radar " + cid}, {"_meta", Json{{"client_id", cid}}}}},
           {"origin", "o-eski"}, {"change_id", "c-" + cid}, {"base_version", 3}};
    if (cid.empty()) e.erase("client_id");
    return e;
}

Json refused(const std::string& cid, const std::string& error = "Sunucu hatası (403): salt okunur") {
    Json e{{"project_id", 1}, {"username", "ayse"}, {"action", "upsert"}, {"entity_type", "radar"},
           {"client_id", cid}, {"reason", "read-only account"}, {"error", error},
           {"refused_at", "2026-01-02T10:00:00"}, {"data", Json{{"name", "Radar " + cid}}}};
    if (cid.empty()) e.erase("client_id");
    return e;
}

// A queue file as the window writes it: the pair's queue and the refused part.
QByteArray queue_text(const Json& queue, const Json& refused_part) {
    Json f{{"1\nayse", queue}};
    if (!refused_part.is_null()) f["_refused"] = refused_part;
    return QByteArray::fromStdString(json_text::compact(f));
}

}  // namespace

class TestLostQueue : public QObject {
    Q_OBJECT
private slots:
    void init() { test_support::quiet_window_settings(); }

    void what_is_lost_is_said_at_start_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("kept_pending");
        QTest::addColumn<int>("kept_refused");
        QTest::addColumn<bool>("set_aside");
        QTest::addColumn<QStringList>("said");  // pieces of the text; empty: nothing is said

        const Json two = Json::array({pending("radar_a"), pending("radar_b")});
        const QByteArray whole = queue_text(two, Json{{"changes", Json::array({refused("radar_r")})}});
        // Cut inside the second change's record: the first one and the start of the second are there.
        const QByteArray cut = whole.left(whole.indexOf("radar_b") + 40);
        QVERIFY(cut.count("\"action\":\"upsert\"") == 2);
        QTest::newRow("truncated") << cut << 0 << 0 << true
                                   << QStringList{"could not be read", "none of them were taken back",
                                                  "the file still shows 2 changes", "The file is kept as it was at:"};
        QTest::newRow("not a queue at all")
            << QByteArray("\x00\x01 not a queue", 14) << 0 << 0 << true
            << QStringList{"could not be read", "no change could be counted in it"};
        QTest::newRow("the refused part a number")
            << queue_text(two, 5) << 2 << 0 << false
            << QStringList{"1 part of the file could not be taken back", "2 waiting changes and 0 refused changes",
                           "The file as it was is kept at:"};
        QTest::newRow("the refused changes a text")
            << queue_text(two, Json{{"changes", "x"}}) << 2 << 0 << false
            << QStringList{"1 part of the file could not be taken back"};
        QTest::newRow("the refused part a list")
            << queue_text(two, Json::array({refused("radar_r"), refused("radar_s")})) << 2 << 0 << false
            << QStringList{"2 changes and 1 part of the file could not be taken back"};
        QTest::newRow("changes without an id or with an unknown action")
            << queue_text(Json::array({pending("radar_a"), pending(""), pending("radar_c", "rename"), 7}),
                          Json{{"changes", Json::array({refused("radar_r"), refused("")})}})
            << 1 << 1 << false
            << QStringList{"4 changes could not be taken back", "1 waiting change and 1 refused change"};
        QTest::newRow("a whole file") << whole << 2 << 1 << false << QStringList{};
    }

    void what_is_lost_is_said_at_start() {
        QFETCH(QByteArray, file);
        QFETCH(int, kept_pending);
        QFETCH(int, kept_refused);
        QFETCH(bool, set_aside);
        QFETCH(QStringList, said);
        QTemporaryDir dir;
        const QString queue = dir.filePath("queue.json");
        config::set("SYNC_QUEUE_FILE", queue.toStdString());
        {
            QFile f(queue);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file);
        }
        MainWindow w;
        QStringList boxes;
        w._prompts.box = [&](const QString& kind, const QString& title, const QString& text) {
            boxes << kind + "|" + title + "|" + text;
        };
        w._db_authenticated = true;
        w.store_link = std::make_shared<store_link::StoreLink>(store_peer::StorePeer::dead_url(), 1);
        w._init_replica_control();
        QVERIFY(w.replica_control && w.replica_queue_file);
        QCOMPARE(w.replica_control->pending_count(), kept_pending);
        // Taken back for their user (no one is signed in here).
        QCOMPARE(w.replica_control->refused_kept_count(), kept_refused);
        // Before the window is on screen nothing is said; once it is, one box.
        QCoreApplication::processEvents();
        QVERIFY(boxes.isEmpty());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (said.isEmpty()) {
            QCoreApplication::processEvents();
            QCOMPARE(boxes, QStringList{});
            QCOMPARE(read_all(queue), file);
            return;
        }
        QTRY_COMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].startsWith("warning|Unsent Changes|"), qPrintable(boxes[0]));
        for (const QString& piece : said) QVERIFY2(boxes[0].contains(piece), qPrintable(piece + " in: " + boxes[0]));
        // The copy it names holds the file as it was.
        const auto& loss = w.replica_queue_file->loss();
        QVERIFY(!loss.copy.isEmpty() && loss.copy.startsWith(queue + ".bad-"));
        QVERIFY2(boxes[0].contains(loss.copy), qPrintable(boxes[0]));
        QCOMPARE(read_all(loss.copy), file);
        QCOMPARE(!w.replica_queue_file->set_aside().isEmpty(), set_aside);
        QCOMPARE(QFile::exists(queue), !set_aside);
        QCoreApplication::processEvents();
        QCOMPARE(boxes.size(), 1);
    }

    // 40,000 refused changes from the last session: taken back in one pass,
    // each record's refusal once, one already kept here left as it is. Timed
    // against 5,000 taken back beside it: eight times the changes cost about
    // eight times as much in one pass, and sixty-four when each is checked
    // against the others.
    void many_refused_changes_are_taken_back_quickly() {
        const auto take_back = [](int n, qint64& ms) {
            auto rc = std::make_unique<ReplicaControl>(
                std::make_shared<store_link::StoreLink>(store_peer::StorePeer::dead_url(), 1), 5);
            rc->restore_refused(Json::array({refused("radar_77", "newer")}));
            Json list = Json::array();
            for (int i = 0; i < n; ++i) list.push_back(refused("radar_" + std::to_string(i)));
            list.push_back(refused("radar_5"));
            // The thread's own time: other work on the machine does not stretch it.
            const double cpu0 = proc_usage::thread_cpu_seconds();
            const auto dropped = rc->restore_refused(list);
            ms = qint64((proc_usage::thread_cpu_seconds() - cpu0) * 1000.0);
            return std::make_pair(std::move(rc), dropped);
        };
        qint64 small_ms = 0, ms = 0;
        take_back(5000, small_ms);
        auto [held, dropped] = take_back(40000, ms);
        ReplicaControl& rc = *held;
        qInfo("40,000 refused changes taken back in %lld ms, 5,000 in %lld ms", ms, small_ms);
        QVERIFY2(ms <= 20 * std::max<qint64>(small_ms, 5), qPrintable(QString("%1 ms against %2 ms").arg(ms).arg(small_ms)));
        QCOMPARE(dropped.changes, 0);
        QCOMPARE(rc.refused_kept_count(), 40000);
        const Json all = rc.refused_kept()["changes"];
        const auto kept = std::find_if(all.begin(), all.end(), [](const Json& r) { return r["client_id"] == "radar_77"; });
        QVERIFY(kept != all.end());
        QCOMPARE((*kept)["error"], Json("newer"));
    }
};

int main(int argc, char** argv) {
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestLostQueue t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_lost_queue.moc"
