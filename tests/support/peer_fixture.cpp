#include "support/peer_fixture.h"

namespace peer_fixture {

peer::PeerOptions PeerFixture::fast_options() {
    peer::PeerOptions o;
    o.pbkdf2_iterations = 1000;
    return o;
}

PeerFixture::PeerFixture(const peer::PeerOptions& options) : server_(std::make_unique<peer::PeerServer>()) {
    try {
        server_->start(options);
        ok_ = true;
    } catch (const std::exception& e) {
        error_ = e.what();
    }
}

PeerFixture::~PeerFixture() {
    try {
        server_->stop();
    } catch (...) {
    }
}

std::string PeerFixture::token_for(const std::string& username, const std::string& role) {
    const long long id = server_->auth().add_user(username, username + "-parola", role);
    return server_->auth().issue_token(id);
}

}  // namespace peer_fixture
