/*
 * Keeps four JSON slots for what the user has picked and turns them into one line of text or one
 * map. The setters pass their value through map_or_null, so a slot is either null or a non-empty
 * object. The readers can therefore test is_null() and nothing more, except for the region, which
 * must also pass usable_region before it counts.
 */
#include "ai_agent/context.h"

#include "utils/values.h"

namespace context {

namespace {

Json map_or_null(const Json& v) { return v.is_object() && !v.empty() ? v : Json(); }

// Readers ignore a region of fewer than three vertices.
bool usable_region(const Json& region) {
    // The checks run in this order because find and size mean something only once the type is
    // known. A null slot stops at the first one.
    if (!region.is_object()) return false;
    const auto v = region.find("vertices");
    return v != region.end() && v->is_array() && v->size() >= 3;
}

std::string text_of(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : values::text_of(*it);
}

}  // namespace

void SelectionContext::set_entity(const Json& entity) { entity_ = map_or_null(entity); }
void SelectionContext::set_info_card(const Json& info) { info_card_ = map_or_null(info); }
void SelectionContext::set_camera(const Json& camera) { camera_ = map_or_null(camera); }
void SelectionContext::set_region(const Json& region) { region_ = map_or_null(region); }

void SelectionContext::clear() {
    entity_ = Json();
    info_card_ = Json();
    camera_ = Json();
    region_ = Json();
}

std::string SelectionContext::chip_text() const {
    std::string out;
    auto add = [&](const std::string& part) {
        if (part.empty()) return;
        if (!out.empty()) out += " · ";
        out += part;
    };
    if (!entity_.is_null()) {
        std::string name = text_of(entity_, "name");
        if (name.empty()) name = text_of(entity_, "id");
        add("Seçili: " + (name.empty() ? std::string("nesne") : name));
    }
    if (!info_card_.is_null()) {
        const std::string title = text_of(info_card_, "title");
        add(title.empty() ? std::string("Bilgi kutusu açık") : "Bilgi kutusu: " + title);
    }
    // The const operator[] needs the key to exist, and usable_region has just proved that it does.
    if (usable_region(region_)) add("Bölge: " + std::to_string(region_["vertices"].size()) + " köşe");
    return out;
}

Json SelectionContext::snapshot() const {
    Json out = Json::object();
    out["has_selection"] = !entity_.is_null();
    out["has_region"] = usable_region(region_);
    out["has_info_card"] = !info_card_.is_null();
    if (!entity_.is_null()) out["selected_entity"] = entity_;
    if (!info_card_.is_null()) out["info_card"] = info_card_;
    if (!camera_.is_null()) out["camera"] = camera_;
    // A region with two vertices is still handed out here although has_region is false, so readers
    // must go by the flag.
    if (!region_.is_null()) out["region"] = region_;
    return out;
}

SelectionContext& selection_context() {
    static SelectionContext ctx;
    return ctx;
}

}  // namespace context
