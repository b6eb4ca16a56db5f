#pragma once
// What the user has picked for the assistant: the selected globe object, the
// open information box, the camera and the region drawn for the assistant.
// One object per process, written by the page bridge and the assistant wiring
// and read by the tools, all on the window thread.

#include "utils/json_text.h"

#include <string>

namespace context {

class SelectionContext {
public:
    // A map, or null to forget the selection (anything else counts as null).
    void set_entity(const Json& entity);
    // The parsed information box, or null when it closed.
    void set_info_card(const Json& info);
    void set_camera(const Json& camera);
    // {vertices: [[lat, lon], ...], bbox: {south, north, west, east}}, or null.
    void set_region(const Json& region);
    void clear();

    // A short line for the chat's context chip; empty when nothing is held.
    std::string chip_text() const;
    // A new map each call: has_selection, has_region, has_info_card, and where
    // held selected_entity, info_card, camera, region.
    Json snapshot() const;

private:
    Json entity_;
    Json info_card_;
    Json camera_;
    Json region_;
};

SelectionContext& selection_context();

}  // namespace context
