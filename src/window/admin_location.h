#pragma once
// The window's administrative-location service: made at first use with the
// window as its parent; its two functions read the window's server URL and
// session token anew at each request, so a login, logout or change of server
// needs no new service. The search tabs that ask the same server get the
// same two functions.

#include "server/geodata_link.h"

#include <mutex>

class MainWindow;

namespace admin_location {

// The window as the token function sees it from a worker thread; cleared at
// the start of the window's destruction, after which the function gives no token.
struct PencereBaglami {
    std::mutex mutex;
    MainWindow* window = nullptr;
};

// Lets a running request outlive the window safely (called by ~MainWindow).
void pencere_gidiyor(MainWindow& w);

// The window's token as a request's thread reads it at each send: its store
// link's token, nothing without a link, an empty token or once the window goes.
// Every vector-map request of the window reads it this way.
geodata_link::Metin pencere_jetonu(MainWindow& w);

// Binds the search dock's settlement and road tabs: the window's
// _get_server_url, the token getter above and its run_js as their page sink.
void arama_sekmelerini_bagla(MainWindow& w);

}  // namespace admin_location

geodata_link::IdariKonumServisi& idari_konum_servisi(MainWindow& w);
