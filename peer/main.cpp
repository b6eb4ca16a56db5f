// tarvisk_peer: the local stand-in for the organisation's server (tarvisk_peer --help).
// --ai-token: the bearer token the assistant's logbook routes (/api/ai/) ask for.
// --asterix-udp sends the ASTERIX service's targets once a second to
// 127.0.0.1:PORT as datablocks of CAT (62, 21 or 48; 62 when not given); the
// targets poll then answers with an error, so a receiver listens on UDP. The
// line "asterix sites" gives the radar sites for ASTERIX_RADAR_SITES.
// --asterix-legacy answers as an older server without the traffic simulator.
// --demo serves the local demo: the demo accounts, the shared project "Ana
// Proje" with the preset workbooks, 40 AIS vessels, 30 web flights, satellite
// element sets near today and the airspace layers, and in a data folder whose
// dem/ holds no raster the generated demo terrain (dem/demo_terrain.tif).
// The demo accounts admin, editor and viewer log in with their own names as
// passwords unless --demo-password (or TARVISK_PEER_DEMO_PASSWORD) gives one.
// Prints the addresses and the certificate pin; runs until interrupted. With
// --data-dir a restart on the same folder and ports keeps the database, the
// sign-in tokens and the certificate (its pin stays the same).

#include "peer/demo_terrain.h"
#include "peer/peer_server.h"
#include "peer/routes_asterix.h"
#include "utils/helpers.h"
#include "utils/logger.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>
#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#ifndef TARVISK_VERSION
#define TARVISK_VERSION "0"
#endif

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

int port_arg(const char* text) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end || v < 0 || v > 65535) throw std::invalid_argument(std::string("geçersiz port: ") + text);
    return static_cast<int>(v);
}
}  // namespace

int main(int argc, char** argv) {
    // The peer's own log (peer.log …): the program started after it takes app.log.
    // Each start's session replaces the one before, which is moved to peer.prev.log.
    applog::gunluk_adini_koy("peer");
    QCoreApplication app(argc, argv);
    peer::PeerOptions opt;
    opt.test_routes = false;  // echo and open redirects are for tests only
    std::string pin_file;
    int asterix_port = -1, asterix_cat = 62;
    // The same form as the program's own: --help, --version, one line an option.
    QCoreApplication::setApplicationName(QStringLiteral("tarvisk_peer"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVISK_VERSION));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("The local stand-in for the organisation's server."));
    p.addHelpOption();
    p.addVersionOption();
    const auto value = [](const char* name, const char* text, const char* value_name) {
        return QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(text), QString::fromLatin1(value_name));
    };
    const auto flag = [](const char* name, const char* text) {
        return QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(text));
    };
    p.addOptions({value("host", "The address to listen on.", "H"),
                  value("http-port", "The HTTP port (0: a free one).", "N"),
                  value("https-port", "The HTTPS port (0: a free one).", "N"),
                  flag("no-https", "Serve HTTP only."),
                  value("data-dir", "The data folder; a restart on it keeps the database, tokens and certificate.", "DIR"),
                  flag("demo", "The local demo: accounts admin, editor, viewer, the project \"Ana Proje\", "
                               "AIS vessels, web flights, satellite element sets, airspaces and, in a data folder "
                               "without terrain, the generated demo terrain."),
                  value("demo-password", "The demo accounts' password (else their own names).", "P"),
                  value("pin-file", "Write the certificate's pin to this file.", "PATH"),
                  flag("test-routes", "The tests' echo and redirect routes."),
                  value("asterix-udp", "The ASTERIX targets once a second to 127.0.0.1:PORT as CAT "
                                       "(62, 21 or 48; 62 when not given), not to the targets poll.", "PORT[,CAT]"),
                  flag("asterix-legacy", "Answer as an older server without the traffic simulator."),
                  value("ai-token", "The bearer token the assistant's logbook routes ask for.", "T"),
                  value("llm-context", "The model's context length in tokens.", "N"),
                  value("tls-threads", "Threads for the HTTPS connections' TLS work (one a processor, at most 16, when not given).", "N")});
    try {
        if (!p.parse(QCoreApplication::arguments())) throw std::invalid_argument(p.errorText().toStdString());
        if (p.isSet(QStringLiteral("help"))) {
            // The usage line names the program, not the path it was started by.
            QString help = p.helpText();
            const QString started_as = QCoreApplication::arguments().value(0);
            if (!started_as.isEmpty() && help.startsWith(QStringLiteral("Usage: ") + started_as))
                help.replace(7, started_as.size(), QStringLiteral("tarvisk_peer"));
            std::cout << help.toStdString();
            return 0;
        }
        if (p.isSet(QStringLiteral("version"))) {
            std::cout << "tarvisk_peer " << TARVISK_VERSION << "\n";
            return 0;
        }
        if (!p.positionalArguments().isEmpty())
            throw std::invalid_argument("bilinmeyen seçenek: " + p.positionalArguments().front().toStdString());
        const auto text = [&](const char* name) { return p.value(QString::fromLatin1(name)).toStdString(); };
        const auto set = [&](const char* name) { return p.isSet(QString::fromLatin1(name)); };
        if (set("host")) opt.host = text("host");
        if (set("http-port")) opt.http_port = port_arg(text("http-port").c_str());
        if (set("https-port")) opt.https_port = port_arg(text("https-port").c_str());
        if (set("no-https")) opt.https = false;
        if (set("data-dir")) opt.data_dir = text("data-dir");
        if (set("demo")) opt.demo_seed = true;
        if (set("pin-file")) pin_file = text("pin-file");
        if (set("demo-password")) opt.demo_password = text("demo-password");
        if (set("test-routes")) opt.test_routes = true;
        if (set("ai-token")) opt.ai_token = text("ai-token");
        if (set("llm-context")) opt.llm_context = std::max(1, std::stoi(text("llm-context")));
        if (set("tls-threads")) opt.tls_threads = std::clamp(std::stoi(text("tls-threads")), 1, 64);
        if (set("asterix-legacy")) opt.asterix_legacy = true;
        if (set("asterix-udp")) {
            const std::string v = text("asterix-udp");
            const auto comma = v.find(',');
            asterix_port = port_arg(v.substr(0, comma).c_str());
            opt.asterix_udp_only = true;
            if (comma != std::string::npos) {
                const std::string cat = v.substr(comma + 1);
                if (cat != "21" && cat != "48" && cat != "62")
                    throw std::invalid_argument("--asterix-udp kategorisi 21, 48 ya da 62 olmalı: " + cat);
                asterix_cat = std::stoi(cat);
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "tarvisk_peer: " << e.what() << "\n";
        return 2;
    }
    // The log is this start's from its first line, whatever the session logs later.
    logging::Logger& plog = logging::getLogger("peer");
    plog.info("tarvisk_peer " TARVISK_VERSION " başladı (pid " + std::to_string(::getpid()) + ")");
    // The map server's imagery lies with the program's resources.
    if (const auto found = helpers::find_resource_dir(helpers::executable_dir(), {}); found.installed)
        helpers::set_resource_dir(found.dir, true);

    if (opt.demo_password.empty()) {
        if (const char* p = std::getenv("TARVISK_PEER_DEMO_PASSWORD")) opt.demo_password = p;
    }
    peer::PeerServer server;
    try {
        server.start(opt);
    } catch (const std::exception& e) {
        plog.error(std::string("başlatılamadı: ") + e.what());
        std::cerr << "tarvisk_peer: başlatılamadı: " << e.what() << "\n";
        return 1;
    }
    plog.info("Adres: " + server.url(false) + (opt.https ? ", " + server.url(true) : std::string()) + "; veri: " +
              server.data_dir());
    std::cout << "http  " << server.url(false) << "\n";
    if (opt.https) {
        std::cout << "https " << server.url(true) << "\n";
        std::cout << "pin   " << server.pin_sha256() << "\n";
        if (!pin_file.empty()) {
            std::ofstream f(pin_file);
            f << server.pin_sha256() << "\n";
            if (!f) std::cerr << "tarvisk_peer: pin dosyası yazılamadı: " << pin_file << "\n";
        }
    }
    if (opt.demo_seed) {
        std::cout << "demo  admin, editor, viewer\n";
        // The demo's terrain: made once in a data folder that has none, as a local run's.
        try {
            const std::string dem = peer::ensure_demo_terrain(server.data_dir());
            if (!dem.empty()) std::cout << "dem   " << dem << " (generated demo terrain, not measured)\n";
        } catch (const std::exception& e) {
            std::cerr << "tarvisk_peer: " << e.what() << "\n";
        }
    }
    std::cout << "data  " << server.data_dir() << std::endl;

    std::unique_ptr<peer::AsterixUdpSender> asterix;
    if (asterix_port >= 0) {
        asterix = std::make_unique<peer::AsterixUdpSender>(server.context(), asterix_port, asterix_cat);
        std::cout << "asterix udp 127.0.0.1:" << asterix_port << " CAT" << asterix_cat << "\n";
        std::cout << "asterix sites " << peer::asterix_sites_setting() << std::endl;
    }

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (asterix) asterix->stop();
    server.stop();
    plog.info("tarvisk_peer durdu");
    return 0;
}
