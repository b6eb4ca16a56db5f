// A second copy of the program started by the same user beside a running one
// (--version, --help, --self-test) never cuts the running copy's log: the
// answers write no log at all, the self-test writes one of its own, and what
// the running copy wrote stays whole and readable. Both copies are the real
// program, run as child processes of this test. The log is where the start's
// "Logging to:" line says: app.log beside a peer started first (which keeps a
// log of its own), a file of its own when every slot is held, a folder made
// when missing, the error stream when none can be made; and a restart keeps
// the session before it as app.prev.log, moved there by a rename.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

ino_t inode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
}

}  // namespace

class TestSecondCopyLog : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    QString exe() const { return QCoreApplication::applicationDirPath() + "/../bin/kirvo_tarvisk"; }
    QString log(const QString& name) const { return dir_.filePath("logs/" + name); }
    QStringList logs() const { return QDir(dir_.filePath("logs")).entryList(QDir::Files, QDir::Name); }

    void prepare(QProcess& p, const QString& logs = QString()) const {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        env.insert("TARVISK_LOG_DIR", logs.isEmpty() ? dir_.filePath("logs") : logs);
        env.insert("TARVISK_APP_DIR", dir_.filePath("app"));
        env.insert("TARVISK_SETTINGS", dir_.filePath("settings.json"));
        env.insert("TMPDIR", dir_.filePath("tmp"));
        p.setProcessEnvironment(env);
    }
    // A copy that answers and ends: its exit status and what it printed.
    int run(const QStringList& args, QByteArray* out = nullptr) const {
        QProcess p;
        prepare(p);
        p.start(exe(), args);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(5000);
            return -100;
        }
        if (out) *out = p.readAllStandardOutput();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -200;
    }

    // The program started as a user starts it, its log folder `logs`: the
    // "Logging to:" line it prints once its log is open (empty after 60 s).
    QString start_until_logging(QProcess& p, const QString& logs) const {
        prepare(p, logs);
        p.start(exe(), {});
        if (!p.waitForStarted(10000)) return QString();
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            p.waitForReadyRead(200);
            out += p.readAllStandardOutput();
            const int at = out.indexOf("Logging to: ");
            const int end = at < 0 ? -1 : out.indexOf('\n', at);
            if (end > 0) return QString::fromUtf8(out.mid(at, end - at));
        }
        return QString();
    }
    static void stop(QProcess& p) {
        p.kill();
        p.waitForFinished(10000);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        for (const char* d : {"logs", "app", "tmp"}) QVERIFY(QDir().mkpath(dir_.filePath(d)));
        QVERIFY2(QFileInfo(exe()).isExecutable(), qPrintable(exe()));
        // Nothing listens on port 1 here: the running copy waits at its sign-in, its log open.
        QFile s(dir_.filePath("settings.json"));
        QVERIFY(s.open(QIODevice::WriteOnly));
        const QByteArray nowhere = "\"http://127.0.0.1:1\"";
        s.write("{\"DB_SERVER_URL\": " + nowhere + ", \"LOCAL_SERVER_URL\": " + nowhere + ", \"VOV_SERVER_URL\": " +
                nowhere + ", \"LOCAL_TILE_SERVER_URL\": " + nowhere + ", \"SERVER_CHECK_TIMEOUT\": 1}");
    }

    void a_second_copy_leaves_the_running_ones_log_whole() {
        QProcess running;
        prepare(running);
        running.start(exe(), {});
        QVERIFY(running.waitForStarted(10000));
        QVERIFY2(QTest::qWaitFor([&] { return read_all(log("app.log")).contains(" - Kaynaklar: "); }, 60000),
                 read_all(log("app.log")).constData());
        const QByteArray before = read_all(log("app.log"));
        const QStringList files = logs();

        // The answers write no log: none cut, none made.
        for (const QStringList& args : {QStringList{"--version"}, QStringList{"-v"}, QStringList{"--help"}}) {
            QByteArray out;
            QCOMPARE(run(args, &out), 0);
            QVERIFY2(!out.isEmpty(), qPrintable(args.join(' ')));
            QVERIFY2(read_all(log("app.log")).startsWith(before), qPrintable(args.join(' ')));
            QCOMPARE(logs(), files);
        }

        // The self-test writes a log of its own beside the running copy's.
        const int status = run({"--self-test", "--cikti", dir_.filePath("st.json")});
        QVERIFY2(status == 0 || status == 1, qPrintable(QString::number(status)));
        QVERIFY(QFileInfo::exists(dir_.filePath("st.json")));
        QVERIFY(read_all(log("app.log")).startsWith(before));
        const QByteArray own = read_all(log("app.2.log"));
        QVERIFY(!own.isEmpty());
        QVERIFY(!before.contains(own.left(own.indexOf('\n'))));

        // Every line the running copy wrote is still there to read, with no hole of NUL bytes.
        running.kill();
        QVERIFY(running.waitForFinished(10000));
        const QByteArray after = read_all(log("app.log"));
        QVERIFY(after.startsWith(before));
        QVERIFY(!after.contains('\0'));

        // Once it is gone its log is free again: the next copy takes app.log,
        // and the session before it is kept beside it, the same file renamed.
        const ino_t ran = inode(log("app.log"));
        QVERIFY2(run({"--self-test", "--cikti", dir_.filePath("st2.json")}) >= 0, "self-test did not end");
        QVERIFY(!read_all(log("app.log")).startsWith(before));
        QCOMPARE(read_all(log("app.prev.log")), after);
        QCOMPARE(inode(log("app.prev.log")), ran);
        QVERIFY(inode(log("app.log")) != ran);
        // A run that opened no log (--version) keeps it too.
        const QByteArray second = read_all(log("app.log"));
        QCOMPARE(run({"--version"}), 0);
        QCOMPARE(read_all(log("app.prev.log")), after);
        const ino_t second_inode = inode(log("app.log"));
        QVERIFY2(run({"--self-test", "--cikti", dir_.filePath("st3.json")}) >= 0, "self-test did not end");
        QCOMPARE(read_all(log("app.prev.log")), second);
        QCOMPARE(inode(log("app.prev.log")), second_inode);
    }

    // The peer starts first as scripts/run starts it (--demo): the program's log is still app.log.
    void the_peer_started_first_keeps_a_log_of_its_own() {
        const QString logs = dir_.filePath("logs_peer");
        QProcess peer;
        prepare(peer, logs);
        // As scripts/run starts it, without a settings file: its first line is that warning.
        auto env = peer.processEnvironment();
        env.insert("TARVISK_SETTINGS", dir_.filePath("no-such-settings.json"));
        peer.setProcessEnvironment(env);
        peer.start(QCoreApplication::applicationDirPath() + "/../bin/tarvisk_peer",
                   {"--demo", "--no-https", "--http-port", "0", "--data-dir", dir_.filePath("peer-data")});
        QVERIFY(peer.waitForStarted(10000));
        QVERIFY2(QTest::qWaitFor([&] { return QFileInfo(logs + "/peer.log").size() > 0; }, 30000),
                 qPrintable(QDir(logs).entryList(QDir::Files).join(' ')));
        QProcess program;
        const QString where = start_until_logging(program, logs);
        QCOMPARE(where, "Logging to: " + logs + "/app.log");
        QVERIFY(QTest::qWaitFor([&] { return read_all(logs + "/app.log").contains(" - Kaynaklar: "); }, 30000));
        QVERIFY(!read_all(logs + "/peer.log").contains(" - Kaynaklar: "));
        QVERIFY(!QFileInfo::exists(logs + "/app.2.log"));
        stop(program);
        stop(peer);
    }

    // The peer's log is its session from its first line, whatever it logs later:
    // each start moves the one before to peer.prev.log whole (the same file,
    // renamed), and peer.log holds only its own.
    void each_peer_start_keeps_the_one_before_as_its_previous_log() {
        const QString logs = dir_.filePath("logs_peer_starts");
        const QString now = logs + "/peer.log", before = logs + "/peer.prev.log";
        QByteArray last, last_pid;
        ino_t last_inode = 0;
        for (int start = 0; start < 3; ++start) {
            QProcess peer;
            prepare(peer, logs);
            peer.start(QCoreApplication::applicationDirPath() + "/../bin/tarvisk_peer",
                       {"--no-https", "--http-port", "0", "--data-dir", dir_.filePath("peer-starts-data")});
            QVERIFY(peer.waitForStarted(10000));
            const QByteArray mine = "(pid " + QByteArray::number(peer.processId()) + ")";
            QVERIFY2(QTest::qWaitFor([&] { return read_all(now).contains(mine) && read_all(now).contains("Adres: "); }, 30000),
                     read_all(now).constData());
            if (start > 0) {
                QCOMPARE(read_all(before), last);
                QCOMPARE(inode(before), last_inode);
            } else {
                QVERIFY(!QFileInfo::exists(before));
            }
            if (!last_pid.isEmpty()) QVERIFY(!read_all(now).contains(last_pid));
            last_pid = mine;
            peer.terminate();
            QVERIFY(peer.waitForFinished(10000));
            last = read_all(now);
            QVERIFY2(last.contains("tarvisk_peer durdu"), last.constData());
            last_inode = inode(now);
        }
    }

    // A last session that can be neither moved nor copied aside (its previous
    // log's name is taken by a folder) stays in the log, the new one after it:
    // the peer's and the program's (a self-test run) alike.
    void a_session_that_cannot_be_kept_aside_is_not_written_over_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("peer") << "peer";
        QTest::newRow("program") << "app";
    }
    void a_session_that_cannot_be_kept_aside_is_not_written_over() {
        QFETCH(QString, name);
        const QString logs = dir_.filePath("logs_prev_taken_" + name), file = logs + "/" + name + ".log";
        QVERIFY(QDir().mkpath(logs + "/" + name + ".prev.log/held"));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("önceki oturumun son satırı\n");
        }
        QProcess p;
        prepare(p, logs);
        if (name == "peer") {
            p.start(QCoreApplication::applicationDirPath() + "/../bin/tarvisk_peer",
                    {"--no-https", "--http-port", "0", "--data-dir", dir_.filePath("prev-taken-data")});
            QVERIFY(p.waitForStarted(10000));
            const QByteArray mine = "(pid " + QByteArray::number(p.processId()) + ")";
            QVERIFY2(QTest::qWaitFor([&] { return read_all(file).contains(mine); }, 30000), read_all(file).constData());
            p.terminate();
        } else {
            p.start(exe(), {"--self-test", "--cikti", dir_.filePath("st-prev-taken.json")});
        }
        QVERIFY(p.waitForFinished(60000));
        const QByteArray text = read_all(file);
        QVERIFY2(text.startsWith("önceki oturumun son satırı\n"), text.constData());
        QVERIFY2(text.size() > qsizetype(strlen("önceki oturumun son satırı\n")), text.constData());
        QVERIFY(QFileInfo(logs + "/" + name + ".prev.log").isDir());
    }

    // Nine copies hold every slot: the tenth says which file it writes, and writes it.
    void a_tenth_copy_says_where_its_log_went() {
        const QString logs = dir_.filePath("logs_full");
        QVERIFY(QDir().mkpath(logs));
        std::vector<int> held;
        for (int i = 1; i <= 9; ++i) {
            const QString path = logs + (i == 1 ? QString("/app.log") : QString("/app.%1.log").arg(i));
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
            held.push_back(fd);
        }
        QProcess program;
        const QString where = start_until_logging(program, logs);
        const QString own = QString("%1/app.%2.log").arg(logs).arg(program.processId());
        QCOMPARE(where, "Logging to: " + own + " (app.log … app.9.log are held by running copies)");
        QVERIFY(QTest::qWaitFor([&] { return read_all(own).contains(" - Kaynaklar: "); }, 30000));
        QCOMPARE(QFileInfo(logs + "/app.log").size(), 0);
        stop(program);
        for (int fd : held) ::close(fd);
    }

    // A log folder that is missing is made; one that cannot be made is said, and the lines go to the error stream.
    void a_missing_log_folder_is_made_or_said() {
        const QString logs = dir_.filePath("not/yet/there");
        {
            QProcess program;
            QCOMPARE(start_until_logging(program, logs), "Logging to: " + logs + "/app.log");
            QVERIFY(QTest::qWaitFor([&] { return read_all(logs + "/app.log").contains(" - Kaynaklar: "); }, 30000));
            stop(program);
        }
        const QString impossible = dir_.filePath("settings.json/logs");  // under a file
        QProcess program;
        const QString where = start_until_logging(program, impossible);
        QVERIFY2(where.startsWith("Logging to: the error stream ("), qPrintable(where));
        QByteArray err;
        QVERIFY2(QTest::qWaitFor([&] {
                     err += program.readAllStandardError();
                     return err.contains(" - Kaynaklar: ");
                 }, 30000),
                 err.constData());
        QVERIFY(err.contains("TARVISK_LOG_DIR names " + impossible.toUtf8() + ", which cannot be made"));
        QVERIFY(!QFileInfo::exists(impossible));
        stop(program);
    }
};

QTEST_GUILESS_MAIN(TestSecondCopyLog)
#include "test_second_copy_log.moc"
