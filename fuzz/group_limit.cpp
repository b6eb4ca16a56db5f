// The fuzz build reads no settings: the group name length and the zone label's
// bound are their defaults.
#include "utils/group_model.h"
#include "utils/zone_alert_rules.h"

namespace group_model {
int _azami_uzunluk() { return 60; }
}  // namespace group_model

namespace zone_alert {
std::size_t etiket_azami() { return std::size_t(BOLGE_UYARI_ETIKET_AZAMI_VARSAYILAN); }
}  // namespace zone_alert
