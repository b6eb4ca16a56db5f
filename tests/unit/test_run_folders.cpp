// A test or benchmark run never touches the files of a program that
// scripts/run started from the same tree: its data, settings, caches and logs
// lie in a temporary folder of the process's own, and a benchmark started
// bare, as scripts/bench and the bench_all test start them, leaves the tree's
// app.log and stderr.log as they were.
#include "config.h"
#include "support/test_root.h"
#include "utils/helpers.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

namespace {

QString tree() { return QDir::cleanPath(QStringLiteral(TARVISK_SOURCE_ROOT)); }

bool inside(const std::string& path, const QString& dir) {
    const QString p = QDir::cleanPath(QString::fromStdString(path));
    return p == dir || p.startsWith(dir + '/');
}

// What a user would miss of a file: whether it is there, its size, its time and its bytes.
QString state_of(const QString& path) {
    QFileInfo info(path);
    if (!info.exists()) return QStringLiteral("absent");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("unreadable");
    return QString("%1 bytes, %2, %3")
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch())
        .arg(QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()));
}

}  // namespace

class TestRunFolders : public QObject {
    Q_OBJECT
private slots:
    void the_files_lie_outside_the_tree() {
        QCOMPARE(QString::fromStdString(helpers::get_app_dir()), tree());  // the resources do come from the tree
        QCOMPARE(QString::fromStdString(config::get_app_dir()), QString::fromUtf8(test_root::app_dir()));
        // CTest's log folders lie in the build tree, which the program never writes into.
        const QString build = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/..");
        for (const std::string& p : {config::get_app_dir(), config::settings_file_path(), config::cache_dir(),
                                     applog::log_dosyasi_yolu(), applog::stderr_dosyasi_yolu()})
            QVERIFY2(!inside(p, tree()) || inside(p, build), p.c_str());
    }

    void a_bare_benchmark_leaves_the_trees_logs_alone() {
        const QString bench = QCoreApplication::applicationDirPath() + "/../bench/bench_alert_log";
        if (!QFileInfo(bench).isExecutable()) QSKIP("the benchmarks are not built");
        const QStringList files = {tree() + "/app.log", tree() + "/stderr.log"};
        QStringList before;
        for (const QString& f : files) before << state_of(f);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"TARVISK_APP_DIR", "TARVISK_LOG_DIR", "TARVISK_SETTINGS"}) env.remove(name);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(bench, {"--benchmark_min_time=0.01"});
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 0);

        QStringList after;
        for (const QString& f : files) after << state_of(f);
        QCOMPARE(after, before);
    }
};

QTEST_GUILESS_MAIN(TestRunFolders)
#include "test_run_folders.moc"
