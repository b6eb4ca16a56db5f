// A second copy of the program started by the same user beside a running one
// (--version, --help, --self-test) never cuts the running copy's log: the
// answers write no log at all, the self-test writes one of its own, and what
// the running copy wrote stays whole and readable. Both copies are the real
// program, run as child processes of this test.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestSecondCopyLog : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    QString exe() const { return QCoreApplication::applicationDirPath() + "/../bin/kirvo_tarvisk"; }
    QString log(const QString& name) const { return dir_.filePath("logs/" + name); }
    QStringList logs() const { return QDir(dir_.filePath("logs")).entryList(QDir::Files, QDir::Name); }

    void prepare(QProcess& p) const {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        env.insert("TARVISK_LOG_DIR", dir_.filePath("logs"));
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

        // Once it is gone its log is free again: the next copy takes app.log.
        QVERIFY2(run({"--self-test", "--cikti", dir_.filePath("st2.json")}) >= 0, "self-test did not end");
        QVERIFY(!read_all(log("app.log")).startsWith(before));
    }
};

QTEST_GUILESS_MAIN(TestSecondCopyLog)
#include "test_second_copy_log.moc"
