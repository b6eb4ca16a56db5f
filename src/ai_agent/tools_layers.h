#pragma once
// The layer switching tool: the model's free-text layer names turned into
// items of the layer panel (the alias table first, then the panel's own item
// texts), and the switch made as a click on the item's box would make it, or
// through the live-tracking routines for the two feeds the panel does not hold.

#include "ai_agent/tool_host.h"
#include "utils/json_text.h"

#include <map>
#include <optional>
#include <string>
#include <vector>


namespace tools {

// One entry of the alias table: loose-key aliases, the layer identifiers they
// stand for, and the name the model is shown.
struct LayerAlias {
    std::vector<std::string> aliases;
    std::vector<std::string> ids;
    std::string label;
};

// The 30 fixed entries, then one per satellite group of the settings; built
// at first use from the settings of that moment.
const std::vector<LayerAlias>& _LAYER_ALIASES();
// Extra aliases of satellite groups, by group key.
const std::map<std::string, std::vector<std::string>>& _UYDU_TAKIM_EK_TAKMA();
// Layer identifier -> the right its switch needs (either way).
const std::map<std::string, std::string>& _LAYER_PERMISSIONS();
// Layer-word endings cut from a name, longer forms first.
const std::vector<std::string>& _KATMAN_EKLERI();
// Words that mark a base map.
const std::vector<std::string>& _ALTLIK_SOZCUKLERI();

// The satellite group entries of SATELLITE_TAKIMLAR and SATELLITE_TAKIM_DIGER.
std::vector<LayerAlias> _uydu_takim_takma_adlari();

// What a name resolved to: identifiers and label on success, else an error
// text for the model (or neither: the panel search found nothing).
struct LayerMatch {
    std::vector<std::string> ids;
    std::optional<std::string> label;
    std::optional<std::string> error;
};

LayerMatch _resolve_layer(const Json& name);
// Every entry's label, in table order.
std::vector<std::string> _layer_labels();
// The loose key of an item text with its trailing count and its order prefix removed.
std::string _agac_metni(const Json& metin);
// The item of the live panel whose text (or identifier) the name fits.
LayerMatch _agac_katmani_bul(const ToolHost& window, const Json& ad);

// Panel texts placed into answers are cut to this many code points.
inline constexpr std::size_t LAYER_TEXT_MAX = 120;

// The tool body: args {layer, on}.
Json toggle_layer(ToolHost& window, const Json& args);

// One live feed the panel does not hold: its name in texts, its flag and routines.
struct LiveSwitch {
    const char* ad;
    bool (ToolHost::*bayrak)() const;
    bool (ToolHost::*baslat)();
    bool (ToolHost::*durdur)();
};
Json _toggle_canli(ToolHost& window, bool on, const std::string& label, const LiveSwitch& feed);
Json _toggle_asterix(ToolHost& window, bool on, const std::string& label);

}  // namespace tools
