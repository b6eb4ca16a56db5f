#pragma once
// The server version a user saw a record at before deciding to delete it. A
// deletion cannot be handed on without one: it is taken before any question
// or menu, so a colleague's change that a poll lays under the question is
// refused as stale instead of being deleted unseen.

#include "utils/json_text.h"

#include <utility>

class SeenVersion {
public:
    // What the window's copy stood on (the synchroniser's record_version); a
    // value that is no whole number means none was known: the server checks nothing.
    static SeenVersion of(const Json& version) {
        return SeenVersion(version.is_number_integer() ? version : Json());
    }
    // A record the server never had: any state of it there is newer than what was seen.
    static SeenVersion never_seen() { return SeenVersion(Json(0)); }

    // Sent as the deletion's base version; null: unchecked.
    const Json& version() const { return _version; }

private:
    explicit SeenVersion(Json version) : _version(std::move(version)) {}
    Json _version;
};
