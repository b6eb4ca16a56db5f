#include "peer/peer_server.h"
#include "peer/routes.h"
#include "peer/routes_store_api.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <zlib.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <charconv>
#include <map>
#include <chrono>
#include <stdexcept>

namespace peer {

// ---------------------------------------------------------------- answers

void send_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(json_text::compact(body), "application/json; charset=utf-8");
}

void send_error(httplib::Response& res, int status, const std::string& detail) {
    send_json(res, status, Json{{"detail", detail}});
}

std::optional<Json> read_json(const httplib::Request& req, httplib::Response& res) {
    try {
        return json_text::loads(req.body, json_text::ParseOptions{true, true});
    } catch (const std::exception& e) {
        send_error(res, 400, std::string("Geçersiz JSON gövdesi: ") + e.what());
        return std::nullopt;
    }
}

namespace {
// listen_after_bind() marks itself running only once its thread is under way;
// a stop() before that would be lost.
void wait_until_running(httplib::Server& srv) {
    for (int i = 0; i < 500 && !srv.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}
}  // namespace

// ---------------------------------------------------------------- bodies in hand

namespace {

// Who a body is from, for its part of the budget.
struct Sender {
    std::string holder;   // an account, else an address
    std::string address;  // its client address, and the network that counts in
    std::string network;
    bool anonymous = false;
    bool viewer = false;
    bool sign_in = false;  // a login or a registration
};

// A body held in the budget; while it has not come, and it holds a part shared
// out by network (the sign-ins' reserve, the viewers' part), its place may go
// to another network's body.
struct Seat {
    std::uint64_t serial = 0;  // in the order they came
    std::size_t length = 0;
    Sender from;
    bool reserve = false;           // in the sign-ins' reserve, else in the ordinary budget
    bool small_of_account = false;  // counted among its account's small bodies
    std::shared_ptr<ConnectionGuard::Place> place = std::make_shared<ConnectionGuard::Place>();
    bool counted = true;  // its bytes still count (under the budget's lock)
};

// A part of the budget shared out by network: what it holds, by address and by
// network, and its bodies of each network, oldest first.
struct SharedPart {
    std::size_t in = 0;
    std::map<std::string, std::size_t> at, in_network;
    std::map<std::string, std::vector<std::shared_ptr<Seat>>> seats;
    void add(const std::shared_ptr<Seat>& seat) {
        in += seat->length;
        at[seat->from.address] += seat->length;
        in_network[seat->from.network] += seat->length;
        seats[seat->from.network].push_back(seat);
    }
    void remove(const Seat& seat);
};

// One budget for the process: the memory the parsed bodies take is its own.
struct BodyBudget {
    std::mutex mutex;
    std::size_t in_flight = 0;
    std::size_t peak = 0;
    std::size_t since_trim = 0;
    long long last_trim_ms = 0;
    std::map<std::string, std::size_t> held_by;  // account or address -> bytes in hand
    // Of in_flight, held without an account, by address and by network.
    std::map<std::string, std::size_t> anonymous_at, anonymous_in;
    // Of in_flight, sign-ins held in their reserve.
    SharedPart reserve;
    // Of in_flight, held by viewers and callers without an account.
    SharedPart viewers;
    std::uint64_t next_seat = 0;
    std::map<std::string, std::size_t> small_by;  // of held_by, accounts' small bodies
};
BodyBudget& body_budget() {
    static BodyBudget b;
    return b;
}

// Past this much released since the last time (bodies, large answers, the
// buffers of connections that went: heads never finished), the freed memory
// goes back to the system once no body is in hand: glibc keeps freed arenas
// otherwise. At most once a second, and from the guards' loops, never on a
// request's way: a trim holds up every thread's allocations while it walks the
// arenas, and one after each page of a long feed kept the writers waiting.
constexpr std::size_t kTrimAfterBytes = 1u << 20;
constexpr long long kTrimEveryMs = 1000;

long long steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void trim_when_due(std::size_t freed) {
    {
        BodyBudget& b = body_budget();
        std::lock_guard lk(b.mutex);
        b.since_trim += freed;
        if (b.in_flight != 0 || b.since_trim < kTrimAfterBytes) return;
        const long long now = steady_ms();
        if (now - b.last_trim_ms < kTrimEveryMs) return;
        b.since_trim = 0;
        b.last_trim_ms = now;
    }
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// An answer written: a large one (a page of a change feed) leaves freed memory
// behind as a large body does.
void answer_written(std::size_t bytes) {
    if (bytes < (64u << 10)) return;
    BodyBudget& b = body_budget();
    std::lock_guard lk(b.mutex);
    b.since_trim += bytes;
}

enum class Hold { taken, busy, share };

std::size_t held_in(const std::map<std::string, std::size_t>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? 0 : it->second;
}

void give_back(std::map<std::string, std::size_t>& m, const std::string& key, std::size_t length) {
    auto it = m.find(key);
    if (it == m.end()) return;
    it->second -= std::min(it->second, length);
    if (it->second == 0) m.erase(it);
}

void SharedPart::remove(const Seat& seat) {
    in -= std::min(in, seat.length);
    give_back(at, seat.from.address, seat.length);
    give_back(in_network, seat.from.network, seat.length);
    auto it = seats.find(seat.from.network);
    if (it == seats.end()) return;
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& s) { return s.get() == &seat; }), list.end());
    if (list.empty()) seats.erase(it);
}

// The seat's bytes count no more: its body was answered, its connection closed, or its place given up.
void release_seat_locked(BodyBudget& b, Seat& seat) {
    if (!seat.counted) return;
    seat.counted = false;
    b.since_trim += seat.length;
    b.in_flight -= std::min(b.in_flight, seat.length);
    if (seat.reserve) return b.reserve.remove(seat);
    const Sender& from = seat.from;
    if (from.viewer) b.viewers.remove(seat);
    give_back(b.held_by, from.holder, seat.length);
    if (seat.small_of_account) give_back(b.small_by, from.holder, seat.length);
    if (from.anonymous) {
        give_back(b.anonymous_at, from.address, seat.length);
        give_back(b.anonymous_in, from.network, seat.length);
    }
}

// Room in a full part for `length` bytes of a body of `network`: the oldest
// parked body of the networks holding the most of it gives up its place, while
// `network` holds none or would, after, hold no more than that network keeps.
// So the part is shared out evenly among the networks asking for it: no
// network grows by taking another's place past what that one keeps, and those
// holding the most lose first. Only a body not come is given up, the oldest
// first: a client that keeps sending has its body in long before a crowd's.
bool make_room_locked(BodyBudget& b, SharedPart& part, std::size_t length, const std::string& network, std::size_t most) {
    for (int tries = 0; part.in + length > most; ++tries) {
        if (tries == 64) return false;
        const std::size_t mine = held_in(part.in_network, network);
        std::size_t top = 0;
        for (const auto& [net, held] : part.in_network)
            if (net != network) top = std::max(top, held);
        std::shared_ptr<Seat> oldest;
        for (const auto& [net, list] : part.seats) {
            if (net == network || held_in(part.in_network, net) != top) continue;
            for (const auto& seat : list)
                if (seat->place->state.load() == ConnectionGuard::Place::parked) {
                    if (!oldest || seat->serial < oldest->serial) oldest = seat;
                    break;
                }
        }
        if (!oldest || (mine > 0 && mine + length + oldest->length > top)) return false;
        // Its body came meanwhile: it stays, another is looked for.
        if (ConnectionGuard::give_up(*oldest->place)) release_seat_locked(b, *oldest);
    }
    return true;
}

// Takes `length` bytes of the budget for `from`. Small bodies may go past the
// budget by their reserve, so big ones never keep a login or an edit out; one
// account never holds more than its share, beyond its first body, in big
// bodies: its small ones are never refused for what its other windows hold,
// the reserve bounds them; a body alone is always taken. Viewers and callers
// without an account hold no more than their part of the budget together, so
// what they send never keeps an editor's or administrator's body out; that
// part is shared out by network: full, a body of a network holding less takes
// the place of a parked body of the network holding the most, so no handful of
// networks (nor of accounts, which anyone may register) keeps another viewer
// out. Without an account, one address and one network hold no more than their
// shares, small bodies included, and an account's small bodies no more than
// theirs. A sign-in the rest refuses takes its own reserve, of which one
// address or network holds a little only, shared out by network the same way:
// no crowd keeps a login out.
// Taken: `ticket` gives the bytes back when it goes (the answer written, or the
// connection closed); `place` is its seat's while another network may take it,
// `in_reserve` whether it holds a seat of the sign-ins' reserve.
Hold hold_body(std::size_t length, const Sender& from, const PeerOptions& o, std::shared_ptr<void>& ticket,
               std::shared_ptr<ConnectionGuard::Place>& place, bool& in_reserve) {
    BodyBudget& b = body_budget();
    std::lock_guard lk(b.mutex);
    const bool small = length <= o.small_body_bytes;
    const std::size_t small_room = small ? o.small_body_reserve_bytes : 0;
    const std::size_t viewers_most = o.max_viewer_bodies_bytes + small_room;
    bool viewers_full = false;
    const auto ordinary = [&] {
        viewers_full = false;
        const std::size_t in = b.in_flight - b.reserve.in;
        if (in > 0 && in + length > o.max_bodies_in_flight_bytes + small_room) return Hold::busy;
        if (from.anonymous) {
            const std::size_t at = held_in(b.anonymous_at, from.address), net = held_in(b.anonymous_in, from.network);
            if (at > 0 && at + length > o.max_anonymous_body_share_bytes) return Hold::share;
            if (net > 0 && net + length > o.max_anonymous_network_share_bytes) return Hold::share;
        }
        const std::size_t share = from.anonymous ? o.max_anonymous_body_share_bytes : o.max_body_share_bytes;
        auto it = b.held_by.find(from.holder);
        if (!small && it != b.held_by.end() && it->second + length > share) return Hold::share;
        if (small && !from.anonymous) {
            const std::size_t mine = held_in(b.small_by, from.holder);
            if (mine > 0 && mine + length > o.max_small_body_share_bytes) return Hold::share;
        }
        if (from.viewer && b.viewers.in > 0 && b.viewers.in + length > viewers_most) {
            viewers_full = true;
            return Hold::busy;
        }
        return Hold::taken;
    };
    Hold h = ordinary();
    // A sign-in has a reserve of its own: it takes no viewer's place.
    const bool may_reserve = from.sign_in && length <= o.sign_in_body_bytes;
    if (h == Hold::busy && viewers_full && !may_reserve &&
        make_room_locked(b, b.viewers, length, from.network, viewers_most))
        h = ordinary();
    auto seat = std::make_shared<Seat>();
    seat->serial = ++b.next_seat;
    seat->length = length;
    seat->from = from;
    if (h != Hold::taken) {
        if (!may_reserve) return h;
        if (held_in(b.reserve.at, from.address) + length > o.sign_in_reserve_share_bytes ||
            held_in(b.reserve.in_network, from.network) + length > 4 * o.sign_in_reserve_share_bytes)
            return h;
        if (b.reserve.in + length > o.sign_in_reserve_bytes &&
            !make_room_locked(b, b.reserve, length, from.network, o.sign_in_reserve_bytes))
            return h;
        seat->reserve = true;
    }
    b.in_flight += length;
    b.peak = std::max(b.peak, b.in_flight);
    if (seat->reserve) {
        b.reserve.add(seat);
    } else {
        seat->small_of_account = small && !from.anonymous;
        b.held_by[from.holder] += length;
        if (seat->small_of_account) b.small_by[from.holder] += length;
        if (from.viewer) b.viewers.add(seat);
        if (from.anonymous) {
            b.anonymous_at[from.address] += length;
            b.anonymous_in[from.network] += length;
        }
    }
    if (seat->reserve || from.viewer) place = seat->place;
    in_reserve = seat->reserve;
    ticket = std::shared_ptr<void>(nullptr, [seat](void*) {
        BodyBudget& b = body_budget();
        std::lock_guard lk(b.mutex);
        release_seat_locked(b, *seat);
    });
    return Hold::taken;
}

}  // namespace

std::size_t bodies_in_flight_bytes() {
    std::lock_guard lk(body_budget().mutex);
    return body_budget().in_flight;
}

std::size_t bodies_in_flight_peak_bytes() {
    std::lock_guard lk(body_budget().mutex);
    return body_budget().peak;
}

void reset_bodies_in_flight_peak() {
    std::lock_guard lk(body_budget().mutex);
    body_budget().peak = body_budget().in_flight;
}

bool interruptible_sleep_ms(const std::atomic<bool>& stopping, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (stopping) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// ---------------------------------------------------------------- certificate

namespace {

template <class T, void (*F)(T*)>
struct Del {
    void operator()(T* p) const { F(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Del<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Del<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Del<BIO, BIO_free_all>>;

std::string bio_text(BIO* b) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

void ossl_check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("Test sertifikası üretilemedi: ") + what);
}

bool is_ip(const std::string& h) {
    return h.find_first_not_of("0123456789.") == std::string::npos || h.find(':') != std::string::npos;
}

}  // namespace

TestCertificate make_test_certificate(const std::vector<std::string>& hosts, bool expired) {
    PKeyPtr key(EVP_EC_gen("P-256"));
    ossl_check(key != nullptr, "anahtar");
    X509Ptr x(X509_new());
    ossl_check(x != nullptr, "X509");
    X509_set_version(x.get(), 2);
    // A random serial, so a renewed certificate differs in its fingerprint.
    unsigned char serial[16];
    ossl_check(RAND_bytes(serial, sizeof serial) == 1, "seri");
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    ASN1_INTEGER* sn = BN_to_ASN1_INTEGER(bn, nullptr);
    X509_set_serialNumber(x.get(), sn);
    ASN1_INTEGER_free(sn);
    BN_free(bn);
    if (expired) {
        X509_gmtime_adj(X509_getm_notBefore(x.get()), -3 * 86400L);
        X509_gmtime_adj(X509_getm_notAfter(x.get()), -86400L);
    } else {
        X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600L);
        X509_gmtime_adj(X509_getm_notAfter(x.get()), 7 * 86400L);
    }
    X509_set_pubkey(x.get(), key.get());
    X509_NAME* name = X509_get_subject_name(x.get());
    const std::string cn = hosts.empty() ? std::string("localhost") : hosts.front();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tarvisk test peer"), -1,
                               -1, 0);
    X509_set_issuer_name(x.get(), name);
    std::string san;
    for (const auto& h : hosts) san += (san.empty() ? "" : ",") + std::string(is_ip(h) ? "IP:" : "DNS:") + h;
    if (!san.empty()) {
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, x.get(), x.get(), nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.c_str());
        ossl_check(ext != nullptr, "SAN");
        X509_add_ext(x.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    ossl_check(X509_sign(x.get(), key.get(), EVP_sha256()) > 0, "imza");

    TestCertificate out;
    BioPtr cb(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(cb.get(), x.get());
    out.cert_pem = bio_text(cb.get());
    BioPtr kb(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    out.key_pem = bio_text(kb.get());

    unsigned char* der = nullptr;
    const int n = i2d_X509(x.get(), &der);
    ossl_check(n > 0, "DER");
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    EVP_Digest(der, static_cast<std::size_t>(n), md, &mdlen, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    static const char* d = "0123456789abcdef";
    for (unsigned int i = 0; i < mdlen; ++i) {
        out.pin_sha256 += d[md[i] >> 4];
        out.pin_sha256 += d[md[i] & 15];
    }
    return out;
}

// ---------------------------------------------------------------- server

Json demo_editor_rights() {
    return Json::array({"manage_assets", "manage_pins", "manage_drawings", "view_layers", "run_analysis",
                        "run_live_analysis", "manage_pin_categories"});
}

namespace {

std::string gzip_bytes(const std::string& data) {
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

}  // namespace

namespace {

// The library's listener, handing each connection it accepts over to the guard,
// which serves its requests through the library's own request handling.
template <class Base>
class Listener : public Base {
public:
    using Base::Base;
    ConnectionGuard* guard = nullptr;

    bool serve(httplib::Stream& stream, bool last, bool& close, SSL* ssl) {
        if (!ssl) return this->process_request(stream, last, close, nullptr);
        return this->process_request(stream, last, close, [ssl](httplib::Request& req) { req.ssl = ssl; });
    }
    // The library listens with a queue of 5: a burst of clients beyond that
    // would wait a second for its SYN to be sent again.
    void widen_backlog() {
        const auto sock = this->svr_sock_.load();
        if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        guard->adopt(sock);
        return true;
    }
};

// The listener's thread hands a connection over at once, with no worker of its own.
class HandOver : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

template <class L>
std::unique_ptr<ConnectionGuard> guard_for(L& srv, const ConnectionGuard::Limits& limits, SSL_CTX* tls) {
    auto g = std::make_unique<ConnectionGuard>(
        limits, [&srv](httplib::Stream& s, bool last, bool& close, SSL* ssl) { return srv.serve(s, last, close, ssl); },
        tls);
    g->set_tick([guard = g.get()] { trim_when_due(guard->take_freed()); });
    srv.guard = g.get();
    return g;
}

}  // namespace

PeerServer::PeerServer() = default;

PeerServer::~PeerServer() {
    try {
        stop();
    } catch (...) {
    }
}

std::string PeerServer::url(bool tls) const {
    return std::string(tls ? "https://" : "http://") + options_.host + ":" + std::to_string(tls ? https_port_ : http_port_);
}

std::string PeerServer::url_localhost(bool tls) const {
    return std::string(tls ? "https://" : "http://") + "localhost:" + std::to_string(tls ? https_port_ : http_port_);
}

bool PeerServer::admit_body(const httplib::Request& req, httplib::Response& res) {
    const std::string te = req.get_header_value("Transfer-Encoding");
    const std::string cl = req.get_header_value("Content-Length");
    if (te.empty() && cl.empty()) return true;
    auto refuse = [&](int status, const std::string& detail) {
        // The body stays unread on the wire: this connection can carry nothing more.
        // The simulator's callers read "error"; others read "detail".
        if (req.path.rfind("/api/asterix/", 0) == 0) send_json(res, status, Json{{"error", detail}, {"detail", detail}});
        else send_error(res, status, detail);
        res.set_header("Connection", "close");
        ConnectionGuard::close_after_answer();
        return false;
    };
    // A length known before reading is what every limit below needs.
    if (!te.empty()) return refuse(411, "İstek gövdesinin uzunluğu (Content-Length) belirtilmeli");
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), length);
    if (ec != std::errc() || end != cl.data() + cl.size()) return refuse(400, "Geçersiz Content-Length");
    if (length == 0) return true;
    bool upload = false;
    for (const auto& re : upload_patterns_) upload = upload || std::regex_match(req.path, re);
    const std::size_t limit = upload ? options_.max_upload_bytes : options_.max_body_bytes;
    if (length > limit)
        return refuse(413, "İstek gövdesi çok büyük: " + std::to_string(length) + " bayt (en çok " +
                               std::to_string(limit) + ")");
    // The logbook routes' own token counts as signed in (episodes run to tens of KiB).
    const bool ai_token_ok = !options_.ai_token.empty() && req.path.rfind("/api/ai/", 0) == 0 &&
                             req.get_header_value("Authorization") == "Bearer " + options_.ai_token;
    // The stand-in model takes no token, and a conversation runs to tens of KiB.
    const bool llm_route = req.path.rfind("/llm/", 0) == 0;
    const auto caller = auth_->authenticate(req);
    if (length > options_.max_anonymous_body_bytes && !ai_token_ok && !llm_route && !caller)
        return refuse(413, "Oturum açmadan gönderilen istek gövdesi en çok " +
                               std::to_string(options_.max_anonymous_body_bytes) + " bayt olabilir");
    for (const Gate& g : body_gates_) {
        if (g.method != req.method || !std::regex_match(req.path, g.re) || g.gate(req, res)) continue;
        // The gate answered; the body stays unread on the wire.
        res.set_header("Connection", "close");
        ConnectionGuard::close_after_answer();
        return false;
    }
    std::shared_ptr<void> ticket;
    std::shared_ptr<ConnectionGuard::Place> place;
    const auto busy = [&] {
        res.set_header("Retry-After", "1");
        return refuse(503, "Sunucu şu anda başka büyük istekleri işliyor; biraz sonra yeniden deneyin");
    };
    const auto over_share = [&] {
        res.set_header("Retry-After", "1");
        return refuse(503, "Önceki istek gövdeleriniz hâlâ okunuyor; onlar bitince yeniden deneyin");
    };
    bool in_reserve = false;
    if (!upload) {
        // Held until the answer is written, parse and all.
        Sender from;
        from.holder = caller ? "user:" + std::to_string(caller->id) : "address:" + req.remote_addr;
        from.address = req.remote_addr;
        from.network = ConnectionGuard::network_of(req.remote_addr);
        from.anonymous = !caller;
        from.viewer = !caller || (caller->role != "admin" && caller->role != "editor");
        from.sign_in = req.method == "POST" && (req.path == "/api/db/auth/login" || req.path == "/api/db/auth/register");
        switch (hold_body(length, from, options_, ticket, place, in_reserve)) {
        case Hold::busy:
            return busy();
        case Hold::share:
            return over_share();
        case Hold::taken:
            break;
        }
    }
    // A body that stops moving is cut and its budget given back. Until it is
    // in, the request is not answered: the guard serves it again, judged, once
    // it is (false here: nothing to answer). A sign-in in the reserve has a
    // short time of its own, so the seats a crowd holds turn over.
    const long long ms = in_reserve ? std::max(1, options_.sign_in_body_ms) : 0;
    switch (ConnectionGuard::head_judged(length, ms, std::move(ticket), upload, std::move(place))) {
    case ConnectionGuard::Judged::in_hand:
        return true;
    case ConnectionGuard::Judged::parked:
        return false;
    case ConnectionGuard::Judged::refused:
        break;
    }
    // Its address, or its network, has as many bodies on their way as it may.
    return over_share();
}

void PeerServer::set_body_gate(const std::string& method, const std::string& path_pattern, BodyGate gate) {
    // Both listeners (and a renewed HTTPS one) install the same route files: the
    // first gate stays, never swapped while a listener reads it.
    for (const Gate& g : body_gates_)
        if (g.method == method && g.pattern == path_pattern) return;
    body_gates_.push_back(Gate{method, path_pattern, std::regex(path_pattern), std::move(gate)});
}

ConnectionGuard::Limits PeerServer::guard_limits() const {
    ConnectionGuard::Limits l;
    l.head_deadline_ms = std::max(1, options_.head_deadline_s) * 1000;
    l.idle_ms = std::max(1, options_.idle_close_s) * 1000;
    l.workers = static_cast<std::size_t>(std::max(1, options_.max_workers));
    l.workers_per_address = static_cast<std::size_t>(std::max(1, options_.max_workers_per_address));
    l.parked_per_address = static_cast<std::size_t>(std::max(1, options_.max_parked_per_address));
    l.parked_per_network = static_cast<std::size_t>(std::max(1, options_.max_parked_per_network));
    l.unsent_per_address = std::max<std::size_t>(1, options_.max_unsent_answers_per_address_bytes);
    l.body_window_ms = std::max(1, options_.body_grace_s) * 1000;
    l.body_floor_bytes_per_s = options_.body_floor_bytes_per_s;
    l.keep_alive_max = options_.keep_alive ? 100 : 1;
    return l;
}

void PeerServer::configure(httplib::Server& srv) {
    // Time-outs and workers are the guard's: the keep-alive count and time set
    // here only fill the answers' Keep-Alive header.
    srv.set_tcp_nodelay(true);
    srv.set_keep_alive_max_count(options_.keep_alive ? 100 : 1);
    srv.set_keep_alive_timeout(std::max(1, options_.idle_close_s));
    srv.set_payload_max_length(std::max(options_.max_body_bytes, options_.max_upload_bytes));
    srv.new_task_queue = [] { return new HandOver; };
    srv.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Served again with its body in: its head was judged and counted.
        if (ConnectionGuard::resumed()) return httplib::Server::HandlerResponse::Unhandled;
        ++requests_;
        return admit_body(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                    : httplib::Server::HandlerResponse::Handled;
    });
    // The body's part of the budget is given back as its answer starts out, not
    // once it is written: a client that reads the answer and sends its next
    // request at once must not find its last body still counted.
    srv.set_post_routing_handler([](const httplib::Request&, httplib::Response&) { ConnectionGuard::answered(); });
    srv.set_logger([](const httplib::Request&, const httplib::Response& res) {
        if (ConnectionGuard::parked()) return;  // an answer for nobody: the request waits for its body
        ConnectionGuard::answered();
        answer_written(res.body.size());
        // The library closes after a connection's last answer, and a route that left
        // its body unread says so too (the guard sees the bytes still to come).
        if (res.get_header_value("Connection") == "close") ConnectionGuard::last_answer();
    });
    srv.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "bilinmeyen hata";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        send_error(res, 500, "Sunucu hatası: " + what);
    });
}

void PeerServer::install_routes(httplib::Server& srv) {
    for (const auto& extra : options_.extra_routes) extra(srv, *ctx_);
    install_route_files(srv, *ctx_);

    auto health = [](const httplib::Request&, httplib::Response& res) {
        send_json(res, 200, Json{{"status", "ok"}, {"service", "tarvisk_peer"}});
    };
    srv.Get("/health", health);
    srv.Get("/api/health", health);

    if (!options_.test_routes) return;

    // ---- transport test answers ----
    // A gzip body under the given Content-Encoding text (e.g. "gzip", "GZIP ", "gzip, identity").
    srv.Get("/_test/gzip", [](const httplib::Request& req, httplib::Response& res) {
        const std::string coding = req.has_param("coding") ? req.get_param_value("coding") : "gzip";
        const std::string text = req.has_param("text") ? req.get_param_value("text") : "merhaba gzip dünyası";
        res.set_content(gzip_bytes(text), "application/octet-stream");
        res.set_header("Content-Encoding", coding);
        res.set_header("X-Plain-Length", std::to_string(text.size()));
    });
    // A body that claims gzip but is cut short, or is no gzip at all.
    srv.Get("/_test/gzip-truncated", [](const httplib::Request&, httplib::Response& res) {
        const std::string z = gzip_bytes(std::string(4000, 'x') + "son");
        res.set_content(z.substr(0, z.size() / 2), "application/octet-stream");
        res.set_header("Content-Encoding", "gzip");
    });
    srv.Get("/_test/gzip-corrupt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string("\x1f\x8b\x08\x00bozuk veri, gzip değil", 27), "application/octet-stream");
        res.set_header("Content-Encoding", "gzip");
    });
    srv.Get("/_test/redirect", [](const httplib::Request& req, httplib::Response& res) {
        const int code = req.has_param("code") ? std::stoi(req.get_param_value("code")) : 302;
        res.status = code;
        res.set_header("Location", req.get_param_value("to"));
        res.set_content("", "text/plain");
    });
    // Echo of what the server received: method, path, headers, body.
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
        Json h = Json::object();
        for (const auto& [k, v] : req.headers) h[k] = v;
        send_json(res, 200, Json{{"method", req.method}, {"path", req.path}, {"headers", h}, {"body", req.body}});
    };
    srv.Get("/_test/echo", echo);
    srv.Post("/_test/echo", echo);
    srv.Put("/_test/echo", echo);
    srv.Delete("/_test/echo", echo);
    srv.Get("/_test/status", [](const httplib::Request& req, httplib::Response& res) {
        const int code = req.has_param("code") ? std::stoi(req.get_param_value("code")) : 500;
        send_error(res, code, "durum " + std::to_string(code));
    });
    // Answers after a delay (a stalled server).
    srv.Get("/_test/stall", [this](const httplib::Request& req, httplib::Response& res) {
        const int ms = req.has_param("ms") ? std::stoi(req.get_param_value("ms")) : 2000;
        interruptible_sleep_ms(stopping_, ms);
        res.set_content("geç", "text/plain");
    });
    srv.Get("/_test/close", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Connection", "close");
        res.set_content("kapanıyor", "text/plain");
    });
}

void PeerServer::start(const PeerOptions& options) {
    std::lock_guard lk(mutex_);
    if (running_) throw std::runtime_error("Eş sunucu zaten çalışıyor");
    options_ = options;
    stopping_ = false;
    requests_ = 0;

    if (options_.data_dir.empty()) {
        QTemporaryDir tmp(QDir::tempPath() + "/tarvisk_peer_XXXXXX");
        tmp.setAutoRemove(false);
        if (!tmp.isValid()) throw std::runtime_error("Geçici klasör açılamadı");
        data_dir_ = tmp.path().toStdString();
        own_data_dir_ = true;
    } else {
        data_dir_ = options_.data_dir;
        own_data_dir_ = false;
        if (!QDir().mkpath(QString::fromStdString(data_dir_)))
            throw std::runtime_error("Veri klasörü açılamadı: " + data_dir_);
    }
    db_ = std::make_unique<Db>(data_dir_ + "/peer.sqlite3");
    auth_ = std::make_unique<PeerAuth>(*db_, options_.pbkdf2_iterations);
    auth_->init_schema();
    ctx_ = std::make_unique<PeerContext>(PeerContext{*db_, *auth_, data_dir_, *this});
    if (options_.demo_seed) {
        for (const char* role : {"admin", "editor", "viewer"}) {
            const std::string password = options_.demo_password.empty() ? std::string(role) : options_.demo_password;
            store::UserSeed seed;
            seed.username = role;
            seed.password = password;
            seed.role = role;
            // The peer checks rights on every write: the demo editor holds what an editor uses.
            if (seed.role == "editor") seed.permissions = demo_editor_rights();
            try {
                store::add_user(*ctx_, seed);
            } catch (const std::invalid_argument&) {
                // An existing data folder already has it; a password given for this run applies.
                if (options_.demo_password.empty()) continue;
                const Json rows = db_->query("SELECT id FROM users WHERE username = ?1", {std::string(role)});
                if (!rows.empty()) auth_->set_password(rows[0]["id"].get<long long>(), password);
            }
        }
    }
    // Accounts made before every account had a profile (the demo's, in an older
    // data folder) get theirs: settings must have a row to be written to.
    store::ensure_profiles(*ctx_);
    // A demo folder made while the editor was seeded with no rights gets them,
    // once: the marker keeps rights an administrator gave or took since (an
    // emptied list too) as they are.
    if (options_.demo_seed) {
        db_->exec_script("CREATE TABLE IF NOT EXISTS peer_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        db_->transaction([&] {
            if (!db_->query("SELECT 1 FROM peer_meta WHERE key = 'demo_editor_rights'").empty()) return;
            db_->query("UPDATE store_profiles SET permissions = ?1 WHERE permissions = '[]' AND user_id = "
                       "(SELECT id FROM users WHERE username = 'editor' AND role = 'editor')",
                       {json_text::compact(demo_editor_rights())});
            db_->query("INSERT INTO peer_meta (key, value) VALUES ('demo_editor_rights', '1')");
        });
    }
    seed_demo_project(*ctx_);
    seed_layer_data(*ctx_);
    seed_vektor_data(*ctx_);

    upload_patterns_.clear();
    body_gates_.clear();
    for (const auto& p : options_.upload_paths) upload_patterns_.emplace_back(p);
    auto http = std::make_unique<Listener<httplib::Server>>();
    auto http_guard = guard_for(*http, guard_limits(), nullptr);
    configure(*http);
    install_routes(*http);
    http_port_ = options_.http_port > 0 ? (http->bind_to_port(options_.host, options_.http_port) ? options_.http_port : -1)
                                        : http->bind_to_any_port(options_.host);
    if (http_port_ <= 0)
        throw std::runtime_error("HTTP portu açılamadı: " + options_.host + ":" + std::to_string(options_.http_port));
    http->widen_backlog();
    http_guard->start();
    http_ = std::move(http);
    http_guard_ = std::move(http_guard);
    http_thread_ = std::thread([this] { http_->listen_after_bind(); });
    wait_until_running(*http_);
    running_ = true;

    if (options_.https) {
        cert_ = kept_or_new_certificate();
        try {
            start_https();
        } catch (...) {
            stop_locked();
            throw;
        }
    }
}

void PeerServer::start_https() {
    BioPtr cb(BIO_new_mem_buf(cert_.cert_pem.data(), static_cast<int>(cert_.cert_pem.size())));
    X509Ptr x(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
    BioPtr kb(BIO_new_mem_buf(cert_.key_pem.data(), static_cast<int>(cert_.key_pem.size())));
    PKeyPtr key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
    if (!x || !key) throw std::runtime_error("Test sertifikası yüklenemedi");
    auto https = std::make_unique<Listener<httplib::SSLServer>>(x.get(), key.get());
    if (!https->is_valid()) throw std::runtime_error("HTTPS sunucusu kurulamadı");
    auto limits = guard_limits();
    limits.loops = options_.tls_threads > 0 ? static_cast<std::size_t>(options_.tls_threads)
                                            : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    auto https_guard = guard_for(*https, limits, https->ssl_context());
    configure(*https);
    install_routes(*https);
    const int want = https_port_ > 0 ? https_port_ : options_.https_port;
    int port = 0;
    if (want > 0) {
        // The old listener may still hold the port for a moment after a renewal.
        for (int i = 0; i < 100 && port <= 0; ++i) {
            if (https->bind_to_port(options_.host, want)) port = want;
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } else {
        port = https->bind_to_any_port(options_.host);
    }
    if (port <= 0) throw std::runtime_error("HTTPS portu açılamadı: " + options_.host + ":" + std::to_string(want));
    https_port_ = port;
    https->widen_backlog();
    https_guard->start();
    https_ = std::move(https);
    https_guard_ = std::move(https_guard);
    https_thread_ = std::thread([this] { https_->listen_after_bind(); });
    wait_until_running(*https_);
}

void PeerServer::stop_https() {
    if (https_) https_->stop();
    if (https_thread_.joinable()) https_thread_.join();
    // The guard's requests under way run on the listener's handlers: it stops first.
    if (https_guard_) https_guard_->stop();
    https_guard_.reset();
    https_.reset();
}

void PeerServer::stop() {
    std::lock_guard lk(mutex_);
    stop_locked();
}

void PeerServer::stop_locked() {
    if (!running_) return;
    stopping_ = true;
    if (http_) http_->stop();
    if (http_thread_.joinable()) http_thread_.join();
    if (http_guard_) http_guard_->stop();
    http_guard_.reset();
    http_.reset();
    stop_https();
    https_port_ = 0;
    http_port_ = 0;
    ctx_.reset();
    auth_.reset();
    db_.reset();
    if (own_data_dir_ && !data_dir_.empty()) QDir(QString::fromStdString(data_dir_)).removeRecursively();
    running_ = false;
}

void PeerServer::set_keep_alive(bool on) {
    std::lock_guard lk(mutex_);
    options_.keep_alive = on;
    if (http_) http_->set_keep_alive_max_count(on ? 100 : 1);
    if (https_) https_->set_keep_alive_max_count(on ? 100 : 1);
    if (http_guard_) http_guard_->set_keep_alive_max(on ? 100 : 1);
    if (https_guard_) https_guard_->set_keep_alive_max(on ? 100 : 1);
}

void PeerServer::set_idle_close_s(int seconds) {
    std::lock_guard lk(mutex_);
    options_.idle_close_s = std::max(1, seconds);
    if (http_) http_->set_keep_alive_timeout(options_.idle_close_s);
    if (https_) https_->set_keep_alive_timeout(options_.idle_close_s);
    if (http_guard_) http_guard_->set_idle_ms(options_.idle_close_s * 1000);
    if (https_guard_) https_guard_->set_idle_ms(options_.idle_close_s * 1000);
}

TestCertificate PeerServer::kept_or_new_certificate() {
    if (own_data_dir_ || options_.cert_expired) return make_test_certificate(options_.cert_hosts, options_.cert_expired);
    const QString dir = QString::fromStdString(data_dir_);
    QFile cf(dir + "/peer_cert.pem"), kf(dir + "/peer_key.pem"), pf(dir + "/peer_pin.txt");
    if (cf.open(QIODevice::ReadOnly) && kf.open(QIODevice::ReadOnly) && pf.open(QIODevice::ReadOnly)) {
        TestCertificate c{cf.readAll().toStdString(), kf.readAll().toStdString(), pf.readAll().trimmed().toStdString()};
        if (!c.cert_pem.empty() && !c.key_pem.empty() && !c.pin_sha256.empty()) return c;
    }
    cf.close();
    kf.close();
    pf.close();
    TestCertificate c = make_test_certificate(options_.cert_hosts, false);
    const auto put = [](QFile& f, const std::string& text, bool secret) {
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        if (secret) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        f.write(text.data(), static_cast<qint64>(text.size()));
    };
    put(cf, c.cert_pem, false);
    put(kf, c.key_pem, true);
    put(pf, c.pin_sha256, false);
    return c;
}

void PeerServer::renew_certificate() {
    std::lock_guard lk(mutex_);
    if (!running_ || !options_.https) throw std::runtime_error("HTTPS dinleyicisi çalışmıyor");
    stop_https();
    cert_ = make_test_certificate(options_.cert_hosts, options_.cert_expired);
    start_https();
}

}  // namespace peer

namespace peer {

void install_route_files(httplib::Server& srv, PeerContext& ctx) {
    store::set_recording(ctx.server.options().test_routes);
    install_store_db_routes(srv, ctx);
    install_mapserver_routes(srv, ctx);
    install_layers_routes(srv, ctx);
    install_store_data_routes(srv, ctx);
    install_store_projects_routes(srv, ctx);
    install_terrain_routes(srv, ctx);
    install_terrain_tile_routes(srv, ctx);
    install_weather_routes(srv, ctx);
    install_asterix_routes(srv, ctx);
    install_asterix_sim_routes(srv, ctx);
    install_orbit_routes(srv, ctx);
    install_feed_routes(srv, ctx);
    install_openaip_routes(srv, ctx);
    install_vektor_routes(srv, ctx);
    install_ai_logbook_routes(srv, ctx);
    install_ai_model_routes(srv, ctx);
}

}  // namespace peer
