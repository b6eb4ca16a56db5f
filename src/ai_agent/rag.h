#pragma once
// Client of the assistant's logbook server (AI_SERVER_URL): health, episode and
// feedback pushes, the central episode list, statistics and few-shot examples.
// No operation throws for a network or server failure: it gives null, false or
// an empty list. A refused connection (or an answer that is no JSON) opens a
// breaker for _DOWN_SECONDS, during which only the health probe is sent.

#include "utils/json_text.h"
#include "utils/net/http_opener.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace rag {

inline constexpr int _DOWN_SECONDS = 30;
// The longest answer body read.
inline constexpr qint64 YANIT_AZAMI = 64LL * 1024 * 1024;

// Seconds on a monotonic clock; 0.0 means closed.
extern std::atomic<double> _down_until;
// The breaker's clock (seconds, monotonic); tests put their own in and reset it with null.
void _saat_kur(std::function<double()> clock);
double _simdi();

bool _devre_acik();
void _devre_kes();
void _devre_kapat();

// AI_SERVER_URL without its trailing slashes.
std::string _base();
// AI_SERVER_TIMEOUT (3 when missing).
double _timeout();
http_opener::HeaderList _headers();

// The decoded answer ({} for an empty body), or nothing.
std::optional<Json> _call(const std::string& yol, const std::optional<Json>& govde = std::nullopt,
                          const std::string& method = "POST", std::optional<double> timeout = std::nullopt,
                          bool probe = false);

std::optional<Json> health(double timeout = 2);
bool push_episode(const Json& record);
bool push_feedback(const Json& episode_id, const Json& verdict, const Json& reason = "explicit",
                   const Json& note = nullptr, const Json& corrected_response = nullptr, const Json& user = nullptr,
                   const Json& extra = Json::object());
// The query text of the episode list ("?verdict=up&has_note=1&...", or "").
std::string _episodes_query(const Json& verdict, bool has_note, const Json& user, double limit, double offset);
std::optional<Json> fetch_server_episodes(const Json& verdict = nullptr, bool has_note = false,
                                          const Json& user = nullptr, double limit = 200, double offset = 0,
                                          double timeout = 3);
std::optional<Json> fetch_server_stats(double timeout = 3);
Json fetch_examples(const Json& message, const Json& k = 3, std::optional<double> timeout = std::nullopt,
                    bool require_tools = true);

}  // namespace rag
