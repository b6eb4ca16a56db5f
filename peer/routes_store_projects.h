#pragma once
// Test switches of the project, entity and feed routes.

namespace peer::store {

// The next `count` entity requests (upsert or delete) are committed, then
// their answers are held back `delay_ms` (a client with a shorter time-out
// sees no answer).
void drop_entity_answers(int count, int delay_ms);

}  // namespace peer::store

namespace peer::store {

// The next `count` entity writes stop after statement `after_statement` of
// their three (1: the entity row, 2: the version), as a kill there would;
// they answer 500. Also POST /_test/store/stop-entity-writes?after=&times=.
void stop_entity_writes(int after_statement, int count);

}  // namespace peer::store
