#pragma once
// A fresh local peer for one test: started on free ports with its own
// database, stopped when the fixture goes (the process's kept client
// connections are closed first, so the stop does not wait for them).

#include "peer/peer_server.h"
#include "utils/json_text.h"

#include <memory>
#include <string>

namespace peer_fixture {

class PeerFixture {
public:
    // Starts at once; QFAIL-friendly: check ok() and error().
    explicit PeerFixture(const peer::PeerOptions& options = fast_options());
    ~PeerFixture();

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    peer::PeerServer& server() { return *server_; }
    peer::PeerServer* operator->() { return server_.get(); }

    // Test-speed options: cheap password hashing, short idle close.
    static peer::PeerOptions fast_options();

    // An account and a token for it.
    std::string token_for(const std::string& username, const std::string& role);

    // Pins this peer's certificate for "localhost" and "127.0.0.1" in the
    // process-wide opener (gate + pinned HTTPS); true when installed.
    bool install_client_pin();

private:
    std::unique_ptr<peer::PeerServer> server_;
    bool ok_ = false;
    std::string error_;
};

// An account "<name>" with the password "<name>-parola" and the right to
// manage assets; its id.
long long add_account(peer::PeerContext& ctx, const std::string& name, const std::string& role);

// One plain-HTTP call to a test route of the peer at `base`, through the opener:
// its JSON answer, null for an empty body.
Json test_route_call(const std::string& base, const std::string& method, const std::string& path,
                     const Json& body = nullptr);

}  // namespace peer_fixture
