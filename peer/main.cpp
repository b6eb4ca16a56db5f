// tarvisk_peer: the local stand-in for the organisation's server.
//   tarvisk_peer [--host H] [--http-port N] [--https-port N] [--no-https]
//                [--data-dir DIR] [--demo] [--demo-password P] [--pin-file PATH]
//                [--test-routes] [--asterix-udp PORT[,CAT]] [--asterix-legacy]
//                [--ai-token T]
// --ai-token: the bearer token the assistant's logbook routes (/api/ai/) ask for.
// --asterix-udp sends the ASTERIX service's targets once a second to
// 127.0.0.1:PORT as datablocks of CAT (62, 21 or 48; 62 when not given); the
// targets poll then answers with an error, so a receiver listens on UDP. The
// line "asterix sites" gives the radar sites for ASTERIX_RADAR_SITES.
// --asterix-legacy answers as an older server without the traffic simulator.
// --demo serves the local demo: the demo accounts, the shared project "Ana
// Proje" with the preset workbooks, 40 AIS vessels, 30 web flights, satellite
// element sets near today and the airspace layers.
// The demo accounts admin, editor and viewer log in with their own names as
// passwords unless --demo-password (or TARVISK_PEER_DEMO_PASSWORD) gives one.
// Prints the addresses and the certificate pin; runs until interrupted. With
// --data-dir a restart on the same folder and ports keeps the database, the
// sign-in tokens and the certificate (its pin stays the same).

#include "peer/peer_server.h"
#include "peer/routes_asterix.h"

#include <QCoreApplication>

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
#include <string>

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
    QCoreApplication app(argc, argv);
    peer::PeerOptions opt;
    opt.test_routes = false;  // echo and open redirects are for tests only
    std::string pin_file;
    int asterix_port = -1, asterix_cat = 62;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            auto next = [&]() -> const char* {
                if (i + 1 >= argc) throw std::invalid_argument(a + " bir değer bekliyor");
                return argv[++i];
            };
            if (a == "--host") opt.host = next();
            else if (a == "--http-port") opt.http_port = port_arg(next());
            else if (a == "--https-port") opt.https_port = port_arg(next());
            else if (a == "--no-https") opt.https = false;
            else if (a == "--data-dir") opt.data_dir = next();
            else if (a == "--demo") opt.demo_seed = true;
            else if (a == "--pin-file") pin_file = next();
            else if (a == "--demo-password") opt.demo_password = next();
            else if (a == "--test-routes") opt.test_routes = true;
            else if (a == "--ai-token") opt.ai_token = next();
            else if (a == "--llm-context") opt.llm_context = std::max(1, std::stoi(next()));
            else if (a == "--asterix-legacy") opt.asterix_legacy = true;
            else if (a == "--asterix-udp") {
                const std::string v = next();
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
            else if (a == "--help" || a == "-h") {
                std::cout << "tarvisk_peer [--host H] [--http-port N] [--https-port N] [--no-https] "
                             "[--data-dir DIR] [--demo] [--demo-password P] [--pin-file PATH] [--test-routes] "
                             "[--asterix-udp PORT[,CAT]] [--asterix-legacy] [--ai-token T] [--llm-context N]\n"
                             "  --demo  the local demo: accounts admin, editor, viewer, the project \"Ana Proje\",\n"
                             "          AIS vessels, web flights, satellite element sets and airspaces\n"
                             "  --asterix-udp PORT[,CAT]  the ASTERIX targets once a second to 127.0.0.1:PORT\n"
                             "          as CAT (62, 21 or 48; 62 when not given), not to the targets poll\n";
                return 0;
            } else {
                throw std::invalid_argument("bilinmeyen seçenek: " + a);
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "tarvisk_peer: " << e.what() << "\n";
        return 2;
    }

    if (opt.demo_password.empty()) {
        if (const char* p = std::getenv("TARVISK_PEER_DEMO_PASSWORD")) opt.demo_password = p;
    }
    peer::PeerServer server;
    try {
        server.start(opt);
    } catch (const std::exception& e) {
        std::cerr << "tarvisk_peer: başlatılamadı: " << e.what() << "\n";
        return 1;
    }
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
    if (opt.demo_seed) std::cout << "demo  admin, editor, viewer\n";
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
    return 0;
}
