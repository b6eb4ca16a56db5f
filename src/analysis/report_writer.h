#pragma once
// The self-contained HTML analysis report: a header, five cards (radars,
// weather, routes, detection, coverage) and a footer, with its style sheet
// inside, so any browser opens the one file. No state: every call builds the
// document from its arguments alone.

#include "utils/json_text.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace report_writer {

// Writes the report and returns its path: `output_path` unchanged when given
// (its folder must exist), else a new file "rapor_<yyyyMMdd_HHmmss>.html" under
// `_data/reports` of the program folder, with "_2", "_3" ... before ".html"
// when that name is taken. The whole text is written beside the target and
// put in its place at once, so a failure leaves no partial file and an
// earlier file at the path as it was. `detection_results` and
// `coverage_results` are lists, `radars` a list, `flight_results` a map
// (route name to summary), `weather_data` one weather record; null counts as
// absent. Throws std::runtime_error on a malformed record or a file failure.
QString generate_analysis_report(const Json& detection_results, const Json& coverage_results, const Json& radars,
                                 const Json& flight_results = Json(), const Json& weather_data = Json(),
                                 const std::optional<QString>& output_path = std::nullopt);

// The sections, each a card's HTML text (the route section is empty without routes).
std::string _build_radar_section(const Json& radars);
std::string _build_weather_section(const Json& weather_data);
std::string _build_flight_section(const Json& flight_results);
std::string _build_detection_section(const Json& detection_results);
std::string _build_coverage_section(const Json& coverage_results);
// A radar's frequency in GHz, the configured default when unusable.
double _frekans(const Json& radar);

// The local time a report is stamped with, read once per report; tests put a
// fixed one in place, nullptr restores the system clock.
using Clock = std::function<QDateTime()>;
void set_clock(Clock clock);

}  // namespace report_writer
