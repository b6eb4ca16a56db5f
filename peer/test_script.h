#pragma once
// Scripted answers of the test routes: a test queues {status, delay_ms, body}
// answers, and the next requests of a service get them in order instead of
// their own. Each service keeps its queue in a table of its own:
//   CREATE TABLE <t> (id INTEGER PRIMARY KEY AUTOINCREMENT, status INTEGER NOT NULL,
//                     delay_ms INTEGER NOT NULL, body TEXT NOT NULL)

#include "peer/peer_db.h"

#include <httplib.h>

#include <string>

namespace peer::test_script {

// Queues the answers of the request's body (one object or a list); a body
// that is no JSON text is kept as its compact text, a missing one is `default_body`.
void queue(Db& db, const std::string& table, const httplib::Request& req, httplib::Response& res,
           const std::string& default_body);

// Sends the next queued answer, after its delay (at most a minute); false when none is queued.
bool answer_next(Db& db, const std::string& table, httplib::Response& res);

}  // namespace peer::test_script
