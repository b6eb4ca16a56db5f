// The fuzz build reads no settings: the group name length is its default.
#include "utils/group_model.h"

namespace group_model {
int _azami_uzunluk() { return 60; }
}  // namespace group_model
