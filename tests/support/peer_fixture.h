#pragma once
// A fresh local peer for one test: started on free ports with its own
// database, stopped when the fixture goes.

#include "peer/peer_server.h"

#include <memory>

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

private:
    std::unique_ptr<peer::PeerServer> server_;
    bool ok_ = false;
    std::string error_;
};

}  // namespace peer_fixture
