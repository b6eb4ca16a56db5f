#pragma once
// The peer's database and data-server side: shared helpers of the route files,
// and what tests use to seed accounts, projects and data files, to script a
// failure answer and to see the requests that arrived.

#include "peer/peer_server.h"
#include "utils/json_text.h"

#include <httplib.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace peer::store {

// ---- schema and seeding ----
void ensure_schema(Db& db);

struct UserSeed {
    std::string username;
    std::string password;
    std::string role = "editor";
    std::string display_name;
    Json permissions = Json::array();
    Json settings = Json::object();
    bool is_active = true;
};
// The account with its profile row (display name, permissions, settings).
long long add_user(PeerContext& ctx, const UserSeed& seed);
// Gives every account without a profile row the default one.
void ensure_profiles(PeerContext& ctx);
long long add_project(PeerContext& ctx, const std::string& name, long long owner_id,
                      const std::string& description = "", bool is_default = false);
void add_member(PeerContext& ctx, long long project_id, long long user_id, const std::string& role);
// A file of the data server, below "/api/data/".
void put_data_file(PeerContext& ctx, const std::string& path, const QByteArray& bytes);

// An imagery request's status changed as the server's staff would (tests, the
// demo); false when no request has that id.
bool set_imagery_status(PeerContext& ctx, long long id, const std::string& durum);

// ---- behaviour switches (process-wide; tests run one peer at a time) ----
struct Settings {
    // Failures in a row, per name and client address, before logins from that
    // address lock; failures older than lock_seconds are forgotten.
    int max_failed_logins = 5;
    double lock_seconds = 60;      // how long a lock lasts
    int max_registrations_per_minute = 10;  // self-registrations per client address
    int max_registrations_per_network_per_minute = 20;  // and per network (a /24, a /64)
    std::size_t max_text_field = 10000;     // bytes of one text field of a request
    int max_list_rows = 1000;               // rows of a list of the caller's own records (a page)
    long long max_imagery_per_user = 5000;  // imagery requests one account may hold
    int max_login_names_per_address = 200;  // names whose failures are counted per client address
    // One answer of a change feed: at most this many changes and, past the
    // first, this many bytes of their records; the client asks for the next page.
    int feed_page_rows = 1000;
    std::size_t feed_page_bytes = 2u * 1024 * 1024;
    double token_ttl_s = 8 * 3600;
    Json health = Json{{"status", "ok"}, {"service", "tarvisk_peer"}};
    int health_status = 200;
    Json providers = Json{{"opensky", Json{{"ok", true}}}, {"ais", Json{{"ok", true}}}};
    int providers_status = 200;
    bool manifest = true;          // answer /api/data/manifest from the stored files
};
Settings& settings();
void reset();  // settings, faults and the request record back to their start

// A scripted answer: the next `times` requests whose method and path match get
// `status` with `body` (raw text) after `delay_ms`.
struct Fault {
    std::string method;  // "" any
    std::string path;    // exact path without query; a trailing "*" matches a prefix
    int status = 500;
    std::string body;
    std::string content_type = "application/json";
    int delay_ms = 0;
    int times = 1;       // < 0: every time
    httplib::Headers headers;  // extra answer headers (a redirect's Location)
    // After delay_ms the route's own handler answers (status and body unused): a request landing late.
    bool pass_through = false;
};
void add_fault(const Fault& f);
void clear_faults();

struct SeenRequest {
    std::string method;
    std::string path;    // decoded
    std::string target;  // raw path and query as sent
    std::string query;   // raw target after "?", "" when none
    httplib::Headers headers;
    std::string body;
};
// Kept only when the routes were installed with the test routes on: at most
// the last 2,000 requests and 8 MB, 64 kB of each body, with an Authorization
// or cookie header's value and every password member of a JSON body (by its
// decoded name) replaced by "(removed)"; a body of a JSON route that does not
// parse, or an upload whose start names a password, is dropped whole.
std::vector<SeenRequest> seen();
std::optional<SeenRequest> last_seen(const std::string& path_prefix = "");
void clear_seen();
// Whether the store routes installed from now on keep their requests (the
// server sets it from its test-routes switch before installing them).
void set_recording(bool on);
// A header that carries a credential: never kept.
bool secret_header(const std::string& name);

// ---- helpers for the route files ----
void send_err(httplib::Response& res, int status, const std::string& error, const std::string& code = "");
std::string now_iso();

// Registers a handler that first answers a scripted fault, records the request,
// and turns an exception into a 500 with an `error` text.
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
void route(httplib::Server& srv, const char* method, const std::string& pattern, Handler h);
// The same for a named handler that works on the peer's context, so that a route
// file's install function reads as its list of endpoints.
using ContextHandler = void (*)(PeerContext& ctx, const httplib::Request& req, httplib::Response& res);
void route(httplib::Server& srv, const char* method, const std::string& pattern, PeerContext& ctx, ContextHandler h);

// The same for a POST whose handler reads the body itself (an upload streamed
// to a file): `read_body` hands the body to `sink` piece by piece (false: the
// body could not be read, or the sink stopped). The request is recorded with
// the start of its body; a handler that never reads it closes the connection.
using BodySink = std::function<bool(const char* data, std::size_t len)>;
using ReadBody = std::function<bool(const BodySink& sink)>;
using StreamedHandler = void (*)(PeerContext& ctx, const httplib::Request& req, httplib::Response& res,
                                 const ReadBody& read_body);
void route_streamed(httplib::Server& srv, const std::string& pattern, PeerContext& ctx, StreamedHandler h);
// Whether a scripted fault waits for this request (it is not taken).
bool fault_waiting(const httplib::Request& req);

struct Caller {
    long long id = 0;
    std::string username;
    std::string role;
};
// 401 for a missing, bad, expired or ended token; 403 for an inactive account
// (also for a token ended by its disabling, while it lasts); 403 for a viewer
// when `write`.
std::optional<Caller> require(PeerContext& ctx, const httplib::Request& req, httplib::Response& res,
                              bool write);

// The rights as the program reads them: an administrator, or a list holding
// "all", holds every one; otherwise only the names listed.
bool holds_right(PeerContext& ctx, const Caller& who, const std::string& right);
// Answers 403 (PERMISSION_DENIED, naming the right) unless the caller holds it.
bool require_right(PeerContext& ctx, const Caller& who, const std::string& right, httplib::Response& res);
// The right a change of one entity type needs, as the program gates its own commands.
std::string entity_right(const std::string& entity_type);

// The caller's role in a project ("owner", "editor", "viewer"; admins count as
// "owner"), or nothing when the project does not exist (404 answered) or the
// caller is no member (403 answered).
std::optional<std::string> project_role(PeerContext& ctx, const Caller& who, long long project_id,
                                        httplib::Response& res);

// A flat user record: user_id, username, role, display_name, permissions,
// settings, last_login, is_active.
Json user_record(PeerContext& ctx, long long user_id);

Json parse_or(const Json& text, const Json& fallback);

// A field of the request that cannot be taken: answered 400 naming the field.
class BadField : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A path id that names no record (beyond 64 bits, say): answered 404.
class NoSuchId : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text field of a request body; "" when it is missing or null. Throws BadField
// when it is of another type or longer than the max_text_field setting.
std::string text_field(const Json& body, const char* key);
// A numeric path capture as an id; throws NoSuchId when it does not fit.
long long to_id(const std::string& capture);

// The raw path segment after `marker` in the request target, percent-decoded
// once (the decoded path would already have turned "%2F" into a separator).
std::string raw_tail(const httplib::Request& req, const std::string& marker);

}  // namespace peer::store
