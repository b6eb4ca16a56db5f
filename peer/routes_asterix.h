#pragma once
// The peer's ASTERIX service: scripted targets for the receiver's polling, and
// a UDP sender that sends the same targets as ASTERIX datablocks.

#include "utils/json_text.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace peer {

struct PeerContext;

// The scripted targets at `now` (seconds since the epoch), each moved along its
// heading from where it stood at `since` (the simulator's start when it runs).
Json asterix_current_targets(PeerContext& ctx, double now, double since);

// Sends the scripted targets once to 127.0.0.1:port as datablocks of `category`
// (21, 48 or 62); the number of datagrams sent.
std::size_t send_asterix_udp_once(PeerContext& ctx, int port, int category, double since);

// The sender's radar sites as the receiver's ASTERIX_RADAR_SITES setting (JSON text).
std::string asterix_sites_setting();

// `tarvisk_peer --asterix-udp <port>[,cat]`: the targets once a second.
class AsterixUdpSender {
public:
    AsterixUdpSender(PeerContext& ctx, int port, int category, double period_s = 1.0);
    ~AsterixUdpSender();
    AsterixUdpSender(const AsterixUdpSender&) = delete;
    AsterixUdpSender& operator=(const AsterixUdpSender&) = delete;
    void stop();
    std::size_t sent() const { return sent_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

}  // namespace peer
