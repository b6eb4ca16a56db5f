// tarvisk_peer: the local stand-in for the organisation's server.
//   tarvisk_peer [--host H] [--http-port N] [--https-port N] [--no-https]
//                [--data-dir DIR] [--demo] [--pin-file PATH]
// Prints the addresses and the certificate pin; runs until interrupted.

#include "peer/peer_server.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>
#include <chrono>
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
    std::string pin_file;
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
            else if (a == "--help" || a == "-h") {
                std::cout << "tarvisk_peer [--host H] [--http-port N] [--https-port N] [--no-https] "
                             "[--data-dir DIR] [--demo] [--pin-file PATH]\n";
                return 0;
            } else {
                throw std::invalid_argument("bilinmeyen seçenek: " + a);
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "tarvisk_peer: " << e.what() << "\n";
        return 2;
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
    std::cout << "data  " << server.data_dir() << std::endl;

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.stop();
    return 0;
}
