#pragma once
// What the layer dock needs of the window's live feeds: their running flags
// and their starts and stops. Every operation defaults to "not offered" (a
// flag of nothing), and the dock leaves a feed alone whose flag is not offered.

#include <optional>

class LiveFeedHost {
public:
    virtual ~LiveFeedHost() = default;

    // The running flag of each feed, or nothing when the host has no such feed.
    virtual std::optional<bool> ais_tracking_active() const { return std::nullopt; }
    virtual std::optional<bool> openaip_tracking_active() const { return std::nullopt; }
    virtual std::optional<bool> satellite_tracking_active() const { return std::nullopt; }

    virtual void _start_ais_tracking() {}
    virtual void _stop_ais_tracking() {}
    virtual void _start_openaip_tracking() {}
    virtual void _start_satellite_tracking() {}
    virtual void _stop_satellite_tracking() {}
};
