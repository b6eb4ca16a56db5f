#pragma once
// A peer seeded with the accounts the database-client tests share, and the
// settings those clients read.

#include "peer/routes_store_api.h"
#include "support/peer_fixture.h"
#include "managers/replica_control.h"
#include "window/desk_shell.h"

#include <functional>
#include <memory>
#include <string>

namespace store_peer {

struct Accounts {
    long long admin = 0;   // "admin" / "admin-parola", role admin
    long long ayse = 0;    // "ayse" / "ayse-parola", role editor, manage_pins + view_layers + the
                           // rights her pushes need (manage_assets, manage_drawings, run_analysis)
    long long veli = 0;    // "veli" / "veli-parola", role viewer
};

class StorePeer {
public:
    StorePeer();
    bool ok() const { return fixture_.ok(); }
    const std::string& error() const { return fixture_.error(); }
    peer::PeerServer& server() { return fixture_.server(); }
    peer::PeerContext& ctx() { return fixture_.server().context(); }
    // "http://127.0.0.1:PORT"
    std::string url() const;
    // A port on this machine where nothing listens.
    static std::string dead_url();
    Accounts users;

private:
    static peer::PeerOptions options();
    peer_fixture::PeerFixture fixture_{options()};
};

// HTTP_USER_AGENT and the time-outs the clients read.
void set_client_settings();

// The window signed in to the peer as its administrator, the server reachable, the
// web flights started from the ribbon and the vessels from the layer panel's ticks.
// Empty when both run, else what failed.
std::string start_web_feeds(MainWindow& w, const StorePeer& peer);

// A window signed in to the peer as `user` ("<user>-parola"), holding the
// project `project_id` or, when null, a new one named `project_name`, its pushes live.
struct Session {
    MainWindow w;
    Json pid;
    Session(const StorePeer& peer, const std::string& user, const Json& project_id = nullptr,
            const std::string& project_name = "Push");
    ReplicaControl& rc() { return *w.replica_control; }
    // Waits until nothing is out on the push thread and returns what is left queued.
    int settle();
};

// A window signed in to the peer as `user` ("<user>-parola") on a queue file of
// its own, its questions answered yes and its boxes kept off the screen, and
// bound by `bind` to a project as the project list's Open binds it.
struct Bound {
    MainWindow w;
    Bound(const std::string& url, const std::string& user);
    void bind(const Json& pid);
    ReplicaControl& rc() { return *w.replica_control; }
    // Made as the user makes it: into `list`, then pushed.
    void add(const char* type, Json& list, Json r);
    // Until nothing waits to be sent and no push is out.
    bool sent();
    // Until `done` holds here, this window's polls hurried along.
    bool land(const std::function<bool()>& done);
    // Save to the server as the ribbon's Save does: true once the window says it
    // saved, false once it says it could not (or says nothing in time).
    bool save_to_server(int timeout_ms = 20000);
    // "Open" from the server, the project `pid` chosen in the browser and every
    // question answered yes: true once the window says it loaded.
    bool load_from_server(const Json& pid, int timeout_ms = 20000);
};

// The demo project of a local run ("Ana Proje", seeded as `--demo` seeds it) with
// ayse as its editor: {id, document (parsed)}; null when it is not there.
Json seed_demo_project_for_ayse(StorePeer& peer);

// Shows the session's window until its page reports the scene ready (its console
// lines go to `console`), then loads `project` ({id, document}) into it.
bool open_project_on_page(Session& s, const Json& project, QStringList& console);

// `n` changes by "admin" written straight into the project's feed, over n/10
// radars (ten changes each, the first a create), the project's version then n.
void seed_changes(peer::PeerContext& ctx, long long project_id, int n);

// What the store holds for the project: {client_id, entity_type, data (parsed)}
// rows in client-id order.
Json entities(StorePeer& peer, const Json& project_id);

}  // namespace store_peer
