// Start script of the program: the ASCII re-launch, the command line
// (--help, --version, the self-test switch), the resource folder, then the
// start-up sequence of the shell.

#include "window/desk_shell_startup.h"
#include "window/self_test_checks.h"
#include "config.h"
#include "terrain/terrain_fetch.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/platform_launch.h"
#include "utils/self_test.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#ifndef TARVISK_VERSION
#define TARVISK_VERSION "0"
#endif

namespace {

// The switches this program answers itself; anything else (Qt's and the web
// engine's own, the self-test's --cikti, --girdi, --ana-pencere) is passed on.
void secenekleri_tanit(QCommandLineParser& p) {
    p.setApplicationDescription(QStringLiteral("Tarvisk: air surveillance and air defence planning on a 3D globe."));
    p.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")});
    p.addOption({{QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Show the version and exit.")});
    p.addOption({QStringLiteral("self-test"),
                 QStringLiteral("Run the package self-test, write its report and exit with its result "
                                "(--cikti FILE names the report, --girdi FILE its input).")});
}

// --help and --version: the exit status when one was given.
std::optional<int> komut_satiri(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    if (args.isEmpty()) args << QStringLiteral("tarvisk");
    QCommandLineParser p;
    secenekleri_tanit(p);
    p.parse(args);  // unknown options are not ours to refuse
    const bool answer_only = p.isSet(QStringLiteral("version")) || p.isSet(QStringLiteral("help"));
    // An answer and an end: a running copy's log is not this run's to touch.
    if (answer_only) applog::log_dosyasini_birak();
    if (p.isSet(QStringLiteral("version"))) {
        std::printf("tarvisk %s\n", TARVISK_VERSION);
        return 0;
    }
    if (!p.isSet(QStringLiteral("help"))) return std::nullopt;
    // The usage line is written with the program's name, not the path it was started by.
    int n = 1;
    char name[] = "tarvisk";
    char* one[] = {name, nullptr};
    QCoreApplication app(n, one);
    std::fputs(p.helpText().toLocal8Bit().constData(), stdout);
    return 0;
}

// Where the resources are: the package layout, the build tree, the setting.
helpers::ResourceSearch kaynaklari_bul() {
    const std::string exe = helpers::executable_dir();
    auto found = helpers::find_resource_dir(exe, {});
    if (found.dir.empty()) {
        // Only now is the setting read: the settings file itself lies in a user folder.
        std::string setting;
        try {
            setting = config::get_string("RESOURCE_DIR", "");
        } catch (...) {
        }
        found = helpers::find_resource_dir(exe, setting);
    }
    if (!found.dir.empty()) helpers::set_resource_dir(found.dir, found.installed);
    return found;
}

// One clear message, on the error stream and in a box, instead of a blank page.
int baslatilamadi(int argc, char** argv, const std::string& text) {
    std::fprintf(stderr, "tarvisk: %s\n", text.c_str());
    std::fflush(stderr);
    // A box only where someone can close it: a desktop, not a headless platform.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool headless = platform.startsWith("offscreen") || platform.startsWith("minimal");
    if (!headless && (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))) {
        QApplication app(argc, argv);
        QMessageBox::critical(nullptr, QStringLiteral("Tarvisk"), QString::fromStdString(text));
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    applog::qt_iletilerini_yonlendir();
    terrain_fetch::install_pinned_opener();
    std::vector<std::string> all(argv, argv + argc);
    const std::vector<std::string> rest(all.begin() + (argc > 0 ? 1 : 0), all.end());
    if (auto code = platform_launch::_ascii_yoldan_yeniden_baslat(platform_launch::native(), rest)) return *code;
    if (auto code = komut_satiri(argc, argv)) return *code;
    QGuiApplication::setDesktopFileName(QStringLiteral("tarvisk"));
    const auto found = kaynaklari_bul();
    for (const auto& a : rest)
        if (a == "--self-test") {
            self_test_checks::kur(all.empty() ? std::string() : all.front());
            return self_test::calistir(all);
        }
    if (found.dir.empty()) {
        std::string where;
        for (const auto& d : found.looked) where += (where.empty() ? "" : ", ") + d;
        return baslatilamadi(argc, argv,
                             "the program's resources were not found (looked in " +
                                 (where.empty() ? std::string("no folder") : where) +
                                 "); reinstall the package or name the folder with the setting RESOURCE_DIR");
    }
    const std::string page = helpers::get_resource_path("assets/cesium_scene.html");
    if (!QFileInfo::exists(QString::fromStdString(page)))
        return baslatilamadi(argc, argv, "the globe page is missing: " + page + "; reinstall the package");
    const auto f = config::user_folders();
    applog::logger().info(std::string("Kaynaklar: ") + found.dir + (found.installed ? " (kurulu)" : "") +
                          "; kullanıcı dosyaları: " + f.data + (f.portable ? " (programın yanında)" : "") +
                          ", ayarlar: " + f.config + ", önbellek: " + f.cache + ", günlük: " + applog::_log_dizini());
    return desk_shell::baslat(argc, argv);
}
