#pragma once
// Accounts of the peer: users with salted PBKDF2 password hashes and roles
// ("admin", "editor", "viewer"), and expiring bearer tokens.

#include "peer/peer_db.h"

#include <httplib.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace peer {

// A new user name that reads as an existing account's (one of its name keys): that
// account's name to whoever reads it, so no second account takes it.
struct NameReadsAlike : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

struct PeerUser {
    long long id = 0;
    std::string username;
    std::string role;
};

class PeerAuth {
public:
    PeerAuth(Db& db, int pbkdf2_iterations = 60000);

    // Creates the users and tokens tables when missing.
    void init_schema();

    // Throws std::invalid_argument for an empty name or password, an unknown
    // role or a name already taken; NameReadsAlike for a name that reads as a
    // taken one.
    long long add_user(const std::string& username, const std::string& password, const std::string& role);
    // The same with the hash made beforehand (hash_password), for callers that
    // hold the database lock and must not hash under it.
    long long add_user_hashed(const std::string& username, const std::string& password_hash, const std::string& role);
    // The user when the password is right. `known` tells whether the name exists;
    // an unknown name takes as long to refuse as a wrong password. `checked_hash`
    // gets the stored hash the password was found right for.
    std::optional<PeerUser> check_password(const std::string& username, const std::string& password,
                                           bool* known = nullptr, std::string* checked_hash = nullptr);
    // Whether the user's stored hash is still `hash`: a password checked outside
    // the database lock still holds only if no change or reset came between.
    // Under the database lock, with what follows on it.
    bool password_hash_is(long long user_id, const std::string& hash);
    std::optional<PeerUser> user_by_id(long long id);
    bool set_password(long long user_id, const std::string& password);
    bool set_password_hash(long long user_id, const std::string& password_hash);

    // A fresh random token (64 hex digits) valid for ttl_s seconds; only its
    // SHA-256 is stored.
    std::string issue_token(long long user_id, double ttl_s = 12 * 3600.0);
    void revoke_token(const std::string& token);
    // `expires_at`, when given, gets the token's end (seconds since the epoch).
    std::optional<PeerUser> user_for_token(const std::string& token, double* expires_at = nullptr);
    // Ends the user's sessions: after a password change every token but
    // `keep` (the one making the change) is gone; after a disabling every
    // token is kept as ended "disabled", so that its holder is told why and it
    // never works again, not even once the account is enabled again.
    void end_sessions(long long user_id, const std::string& why, const std::string& keep = std::string());
    struct EndedSession {
        long long user_id = 0;
        std::string why;
    };
    // The session a token named before it was ended; none for a live or unknown one.
    std::optional<EndedSession> ended_session(const std::string& token);
    // The token of "Authorization: Bearer <token>"; empty without one.
    static std::string bearer(const httplib::Request& req);

    // The user of the request's "Authorization: Bearer <token>", if valid;
    // looked up again only when its token changed, a write was committed or
    // the token ran out since this worker last looked it up.
    std::optional<PeerUser> authenticate(const httplib::Request& req);
    // Answers 401 for a missing or bad token, 403 for a viewer on a write, and
    // returns nothing; otherwise the user.
    std::optional<PeerUser> require(const httplib::Request& req, httplib::Response& res, bool write);
    // Answers 401/403 unless the user has one of the roles.
    std::optional<PeerUser> require_role(const httplib::Request& req, httplib::Response& res,
                                         std::initializer_list<const char*> roles);

    static bool valid_role(const std::string& role);
    // "pbkdf2_sha256$<iterations>$<salt hex>$<hash hex>"
    std::string hash_password(const std::string& password) const;
    static bool verify_password(const std::string& password, const std::string& stored);

private:
    const std::string& dummy_hash();

    Db& db_;
    int iterations_;
    std::once_flag dummy_once_;
    std::string dummy_hash_;
};

}  // namespace peer
