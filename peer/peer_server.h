#pragma once
// The local stand-in for the organisation's server: HTTP and HTTPS on
// 127.0.0.1, a fresh SQLite database, a test certificate made at start.
// Endpoints of each concern live in their own peer/routes_<concern>.cpp, each
// with an install function listed in peer/routes.h:
//
//   void peer::install_projects_routes(httplib::Server& srv, peer::PeerContext& ctx) {
//       srv.Get("/projects", [&ctx](const httplib::Request& req, httplib::Response& res) {
//           auto user = ctx.auth.require(req, res, false);   // 401 answered when refused
//           if (!user) return;
//           peer::send_json(res, 200, ctx.db.query("SELECT ...", {...}));
//       });
//   }
//
// Route files are installed on both listeners before the core routes, so
// a route file may answer a path the core also knows.

#include "peer/connection_guard.h"
#include "peer/peer_auth.h"
#include "peer/peer_db.h"
#include "utils/json_text.h"

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace peer {

struct PeerContext;

struct PeerOptions {
    std::string host = "127.0.0.1";
    int http_port = 0;    // 0: a free port
    int https_port = 0;   // 0: a free port
    bool https = true;    // start the HTTPS listener
    std::string data_dir; // empty: a fresh temporary folder, removed at stop
    bool demo_seed = false;
    // The ASTERIX service of an older server: no traffic simulator, a status
    // without its features, and 404 to the simulator's routes.
    bool asterix_legacy = false;
    // The ASTERIX targets go out over UDP only (tarvisk_peer --asterix-udp): the
    // targets poll answers with an error, so the receiver turns to UDP.
    bool asterix_udp_only = false;
    // Password of the demo accounts admin, editor and viewer; empty: each
    // account's own name (the local demo's known logins).
    std::string demo_password;
    // Keep-alive: off answers every request with "Connection: close".
    bool keep_alive = true;
    // Seconds an idle kept-alive connection stays open on the server side.
    int idle_close_s = 5;
    // Certificate: names it is made for, and whether it is already expired.
    std::vector<std::string> cert_hosts = {"localhost", "127.0.0.1"};
    bool cert_expired = false;
    int pbkdf2_iterations = 60000;
    // ROTA_YAKALAMA_KM: how far a route's end may lie from the nearest road node.
    double rota_yakalama_km = 30.0;
    // The transport test answers under /_test/ (echo, redirect, faults).
    bool test_routes = true;
    // Bearer token of the assistant's logbook routes (--ai-token); empty: those routes refuse every request.
    std::string ai_token;
    // Context window of the stand-in model (--llm-context), in tokens of three characters.
    int llm_context = 8192;
    // Routes of a test's own, installed before the route files.
    std::vector<std::function<void(httplib::Server&, PeerContext&)>> extra_routes;

    // Event loops of the HTTPS listener, each on a thread of its own: the TLS
    // hellos and decryption of its connections spread over them (0: one a
    // processor, at most 16).
    int tls_threads = 0;
    // Limits against slow and greedy clients, for every route:
    // a request head must be in within this many seconds of its connection (or
    // of its first byte on a kept-alive connection, which is closed once silent
    // for idle_close_s after an answer), or the connection is closed unanswered;
    int head_deadline_s = 8;
    // workers of each listener, started as requests need them: a connection
    // holds one only once a request of it is whole (heads and bodies are read
    // by the guard's loop), never while its bytes come. Only an upload is read
    // by its worker: at most max_workers_per_address of them do so for one
    // client address at once, and half the workers in all; other uploads wait
    // their turn.
    int max_workers = 256;
    int max_workers_per_address = 64;
    // a request body may be this long (uploads: max_upload_bytes); a longer one
    // is answered 413 before any of it is read, and one without a valid token may
    // be no longer than max_anonymous_body_bytes.
    std::size_t max_body_bytes = 8u * 1024 * 1024;
    std::size_t max_upload_bytes = 512u * 1024 * 1024;
    std::size_t max_anonymous_body_bytes = 16u * 1024;
    // Bytes of request bodies read and parsed at one time in this process (both
    // listeners, every peer in it; uploads streamed to a file aside). Parsed, a
    // JSON text costs up to about 30 times its size (the worst: a list of empty
    // objects, 48 bytes each and the list's 16, doubled while it grows), so the
    // bodies in hand never pass about 30 times this: some 750 MB at the default,
    // three 8 MB bodies at once. A body that would pass it is answered 503 with
    // Retry-After before any of it is read; a body alone is always taken. Once
    // the bodies in hand are done after a burst, the freed memory goes back to
    // the system.
    std::size_t max_bodies_in_flight_bytes = 24u * 1024 * 1024;
    // Bodies up to small_body_bytes (a login, an edit) may go past that budget
    // by small_body_reserve_bytes, so big bodies in hand never refuse them.
    std::size_t small_body_bytes = 64u * 1024;
    std::size_t small_body_reserve_bytes = 4u * 1024 * 1024;
    // What one account (or, without a token, one client address) may hold of the
    // budget at once; its first body is always taken when the budget has room.
    // Beyond it: 503 with Retry-After. An account's small bodies are held to a
    // share of their own instead (beyond its first), so its big bodies never
    // refuse its edits and its parked small ones never fill the viewers' part:
    // a window's bursts (twenty windows writing at once) hold far less.
    std::size_t max_body_share_bytes = 8u * 1024 * 1024;
    std::size_t max_small_body_share_bytes = 2u * 1024 * 1024;
    // Without a token, what one client address holds, small bodies included
    // (beyond its first), and what one network (a /24, a /64) holds.
    std::size_t max_anonymous_body_share_bytes = 1u * 1024 * 1024;
    std::size_t max_anonymous_network_share_bytes = 4u * 1024 * 1024;
    // Requests whose body has not come with their head, of one address and of
    // one network: beyond them a head is answered 503 at once.
    int max_parked_per_address = 64;
    int max_parked_per_network = 256;
    // Answers one address's clients have not read yet, beyond what the sockets
    // took: past this its requests wait to be served until they read some. A
    // connection's next request is served only once its answer is all out.
    std::size_t max_unsent_answers_per_address_bytes = 16u * 1024 * 1024;
    // A part of the budget only sign-ins and registrations of up to
    // sign_in_body_bytes take, once the rest refuses them: what anyone else
    // holds never keeps a login out. One address holds at most
    // sign_in_reserve_share_bytes of it, one network four times that. Full, a
    // sign-in of a network holding none of it (or one that would still hold
    // no more than the network holding the most keeps) takes the place of the
    // oldest sign-in of that network whose body has not come, so no crowd of
    // networks keeps another network's logins out. A sign-in holding a seat of
    // the reserve is whole within sign_in_body_ms of its head, or closed: room
    // for a lost packet sent again, which comes a second or more later; any
    // other sign-in keeps the time of every body.
    std::size_t sign_in_body_bytes = 4u * 1024;
    int sign_in_body_ms = 3000;
    std::size_t sign_in_reserve_bytes = 1u * 1024 * 1024;
    std::size_t sign_in_reserve_share_bytes = 16u * 1024;
    // What viewers and callers without an account hold of the budget together
    // (anyone may be one: an account registers itself as a viewer); their small
    // bodies may go past it by the small reserve. The rest of the budget stays
    // for editors and administrators, so their bodies of ordinary size are taken
    // whatever viewers send.
    std::size_t max_viewer_bodies_bytes = 8u * 1024 * 1024;
    // A body, uploads too, must keep moving: whole within body_grace_s of its
    // head (an upload's: of its turn), or at least body_floor_bytes_per_s of it
    // a second further in each such window (1 KiB/s, far below any real link;
    // 0: a byte), or its connection is closed unanswered and its share given
    // back. A client on a slow link is read to its end; what it holds
    // meanwhile is bounded by its account's, address's and network's shares.
    int body_grace_s = 10;
    std::size_t body_floor_bytes_per_s = 1024;
    // The largest pin file the project store keeps (the program's default limit); larger ones get 413.
    std::size_t max_pin_file_bytes = 100u * 1024 * 1024;
    std::vector<std::string> upload_paths = {R"(/api/db/projects/\d+/files)"};  // regular expressions
};

class PeerServer;

// What a route file gets: the database, the accounts, the data folder.
struct PeerContext {
    Db& db;
    PeerAuth& auth;
    std::string data_dir;
    PeerServer& server;
};

// Answer helpers for route files.
void send_json(httplib::Response& res, int status, const Json& body);
void send_error(httplib::Response& res, int status, const std::string& detail);
// The request body as JSON; answers 400 and returns nothing when it is not.
std::optional<Json> read_json(const httplib::Request& req, httplib::Response& res);

// A self-signed certificate with its key (PEM) and SHA-256 pin of its DER form.
struct TestCertificate {
    std::string cert_pem;
    std::string key_pem;
    std::string pin_sha256;
};
TestCertificate make_test_certificate(const std::vector<std::string>& hosts, bool expired = false);

class PeerServer {
public:
    PeerServer();
    ~PeerServer();
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

    // Starts both listeners; throws std::runtime_error with the reason on failure.
    void start(const PeerOptions& options = {});
    // Closes every connection (kept-alive ones at once) and waits for the
    // requests under way.
    void stop();
    bool running() const { return running_; }

    int http_port() const { return http_port_; }
    int https_port() const { return https_port_; }
    const std::string& host() const { return options_.host; }
    const PeerOptions& options() const { return options_; }
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT" (no trailing slash).
    std::string url(bool tls = false) const;
    // The same with the host name "localhost" (what the certificate is made for).
    std::string url_localhost(bool tls = true) const;
    const std::string& pin_sha256() const { return cert_.pin_sha256; }
    const TestCertificate& certificate() const { return cert_; }
    const std::string& data_dir() const { return data_dir_; }

    Db& db() { return *db_; }
    PeerAuth& auth() { return *auth_; }
    PeerContext& context() { return *ctx_; }

    // Switches, effective for new connections.
    void set_keep_alive(bool on);
    void set_idle_close_s(int seconds);
    // A new certificate on the same HTTPS port (a renewed server certificate).
    void renew_certificate();

    // Requests served so far (both listeners), and connections accepted.
    long long request_count() const { return requests_; }

    // A route's own judgement of a request on its head, before any of its body
    // is read (who may send it, say): false with the refusal answered in `res`.
    // One gate per method and path pattern; set by route files at install.
    using BodyGate = std::function<bool(const httplib::Request&, httplib::Response&)>;
    void set_body_gate(const std::string& method, const std::string& path_pattern, BodyGate gate);

private:
    void start_https();
    // The certificate kept in a given data folder (made and kept there on the
    // first start), so a restart on the same folder serves the same pin; a new
    // one for a fresh temporary folder.
    TestCertificate kept_or_new_certificate();
    void stop_https();
    void stop_locked();
    void install_routes(httplib::Server& srv);
    void configure(httplib::Server& srv);
    ConnectionGuard::Limits guard_limits() const;
    // Whether a request may bring its body, judged on its head; answers the refusal.
    bool admit_body(const httplib::Request& req, httplib::Response& res);

    PeerOptions options_;
    std::string data_dir_;
    bool own_data_dir_ = false;
    TestCertificate cert_;
    std::unique_ptr<Db> db_;
    std::unique_ptr<PeerAuth> auth_;
    std::unique_ptr<PeerContext> ctx_;
    std::unique_ptr<httplib::Server> http_;
    std::unique_ptr<httplib::SSLServer> https_;
    std::unique_ptr<ConnectionGuard> http_guard_;
    std::unique_ptr<ConnectionGuard> https_guard_;
    std::vector<std::regex> upload_patterns_;
    struct Gate {
        std::string method, pattern;
        std::regex re;
        BodyGate gate;
    };
    std::vector<Gate> body_gates_;
    std::thread http_thread_;
    std::thread https_thread_;
    int http_port_ = 0;
    int https_port_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<long long> requests_{0};
    std::mutex mutex_;
};

// Bytes of request bodies this process holds for reading and parsing now, and
// the most it has held since the last reset (tests).
std::size_t bodies_in_flight_bytes();
std::size_t bodies_in_flight_peak_bytes();
void reset_bodies_in_flight_peak();

// The rights the demo account "editor" is seeded with: every write an editor makes.
Json demo_editor_rights();

// Sleeps in small steps; false when the server began to stop meanwhile.
bool interruptible_sleep_ms(const std::atomic<bool>& stopping, int ms);

}  // namespace peer
