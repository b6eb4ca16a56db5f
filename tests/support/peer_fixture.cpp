#include "support/peer_fixture.h"

#include "peer/routes_store_api.h"

#include "utils/net/cert_anchor.h"
#include "utils/net/http_opener.h"
#include "utils/net/session_pool.h"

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
        // Kept client connections would hold the server's workers until its
        // idle time-out; closing them lets the stop be immediate.
        session_pool::HAVUZ().hepsini_kapat();
        server_->stop();
    } catch (...) {
    }
}

bool PeerFixture::install_client_pin() {
    return cert_anchor::kur(server_->pin_sha256(), std::vector<std::string>{"localhost", "127.0.0.1"}).first;
}

std::string PeerFixture::token_for(const std::string& username, const std::string& role) {
    const long long id = server_->auth().add_user(username, username + "-parola", role);
    return server_->auth().issue_token(id);
}

long long add_account(peer::PeerContext& ctx, const std::string& name, const std::string& role) {
    peer::store::UserSeed seed;
    seed.username = name;
    seed.password = name + "-parola";
    seed.role = role;
    seed.permissions = Json::array({"manage_assets"});
    return peer::store::add_user(ctx, seed);
}

Json test_route_call(const std::string& base, const std::string& method, const std::string& path, const Json& body) {
    http_opener::Request r;
    r.method = method;
    r.url = base + path;
    r.timeout_s = 5;
    if (!body.is_null()) r.body = QByteArray::fromStdString(json_text::compact(body));
    const auto res = http_opener::open(r);
    return res.body.isEmpty() ? Json() : json_text::loads(res.body.toStdString());
}

}  // namespace peer_fixture
