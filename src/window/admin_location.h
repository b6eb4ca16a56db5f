#pragma once
// The window's administrative-location service: made at first use with the
// window as its parent; its two functions read the window's server URL and
// session token anew at each request, so a login, logout or change of server
// needs no new service.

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

}  // namespace admin_location

geodata_link::IdariKonumServisi& idari_konum_servisi(MainWindow& w);
