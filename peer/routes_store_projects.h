#pragma once
// Test switches of the project, entity and feed routes.

namespace peer::store {

// The next `count` entity requests (upsert or delete) are committed, then
// their answers are held back `delay_ms` (a client with a shorter time-out
// sees no answer).
void drop_entity_answers(int count, int delay_ms);

}  // namespace peer::store
