#pragma once
// The settings module: named settings with defaults, a settings file beside the
// program, and run-time overrides. Readers pass the fallback that applies where
// they read a key.

#include "utils/json_text.h"

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QString;

namespace config {

// The value of a key: a run-time override, else the settings file, else the
// site's network settings file (network_settings.ini, with the service
// addresses made from its host and ports), else the default.
std::optional<Json> get(std::string_view key);
bool has(std::string_view key);

// Typed reads; a missing key or a value of the wrong kind gives the fallback
// (get_int: a number that is not finite too; one beyond the range is held at its end).
double get_double(std::string_view key, double fallback);
long long get_int(std::string_view key, long long fallback);
bool get_bool(std::string_view key, bool fallback);
std::string get_string(std::string_view key, const std::string& fallback);
Json get_json(std::string_view key, const Json& fallback);

// A setting's number as a whole number (fraction cut off), held within [lo, hi]:
// a value beyond the range stands for that end, so a huge limit means no limit
// rather than a wrapped one. Nothing for a value that is not a finite number (its
// reader then falls back as it would for a value of the wrong kind).
std::optional<long long> clamped_whole(const Json& value, long long lo = std::numeric_limits<long long>::min(),
                                       long long hi = std::numeric_limits<long long>::max());

// A setting a worker cannot run without: throws std::runtime_error "Ayar eksik: KEY" when it is
// not set, and "Ayar bir sayı değil: KEY" / "Ayar bir tam sayı değil: KEY" when it is no number.
Json required(std::string_view key);
std::string required_text(std::string_view key);  // a text as it is; any other value as text
double required_number(std::string_view key);     // finite, from a number or a numeric text
long long required_whole(std::string_view key, long long lo, long long hi);  // clamped into [lo, hi]

// Run-time override, seen by every later reader. A null value removes the override.
void set(std::string_view key, const Json& value);
void reset_overrides();
// The key reads as missing until the override is removed (tests of a missing setting).
void unset(std::string_view key);

// The settings file: `tarvisk_settings.json` in the program folder, or the path in
// TARVISK_SETTINGS. Read on first use; a missing, unreadable or bad file leaves
// the defaults in force with one warning in the log.
std::string settings_file_path();
void reload();

// A fresh map of the analysis performance settings.
Json get_perf_dict();
// The program folder under which "_data" lies: TARVISK_APP_DIR when given, the
// program's own folder when it is writable (a portable or development run),
// else the user's data folder.
std::string get_app_dir();
// Where the user's files go, and why: the settings file and the site's
// network file, the caches, the logs.
struct UserFolders {
    bool portable = true;    // everything beside the program
    std::string data;        // get_app_dir()
    std::string config;      // tarvisk_settings.json, network_settings.ini
    std::string cache;       // the web and attachment caches
    std::string logs;        // app.log, stderr.log, crash.log
};
UserFolders user_folders();
// The caches' root (the program's _data/cache in a portable run).
std::string cache_dir();
// Province name -> [lat, lon] of its centre, in the table's own order.
Json il_merkezleri();
// Alias -> province name.
Json TR_IL_TAKMA_ADLARI();

// -- attachments -------------------------------------------------------------

// The extension of a path's file name as the attachment checks see it: from the
// last dot on, dot included, lower-cased; empty when the name has no dot other
// than leading ones ("archive.tar.gz" -> ".gz", ".profile" -> "").
std::string attachment_extension(const QString& path);
// (allowed, extension without its dot): whether the file may be handed to the
// desktop's default application. Documents, pictures and video only; programs,
// scripts, launchers, web pages and unknown types never leave the program.
std::pair<bool, std::string> attachment_ext_ok(const QString& path);

// -- coverage dialog defaults -------------------------------------------------

// A setting that is a list of numbers (booleans and number texts do not count).
// Throws std::runtime_error naming the key when it is missing, no list, or holds
// anything else.
std::vector<double> get_number_list(std::string_view key);

// The default target heights of a coverage request in metres (setting
// KAPSAMA_IRTIFA_VARSAYILAN_M). Throws std::runtime_error when the setting is
// not a non-empty list of numbers; the dialog then uses its own defaults. The
// default flight levels are get_number_list("KAPSAMA_FL_VARSAYILAN").
std::vector<double> get_default_altitudes();

}  // namespace config
