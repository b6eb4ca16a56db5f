#pragma once
// What the start script needs of the operating system: where the executable
// is, the environment, directory junctions and starting a child process. The
// native layer does this where the platform needs it (a packaged Windows
// build); everywhere else the ASCII re-launch has nothing to do. Tests drive
// the re-launch logic through a fake of this interface.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform_launch {

class Platform {
public:
    virtual ~Platform() = default;
    // Only the packaged Windows build re-launches itself.
    virtual bool packaged_windows() const = 0;
    // Absolute path of the running executable (not resolved through links).
    virtual std::string executable_path() const = 0;
    virtual std::optional<std::string> env(const std::string& name) const = 0;
    virtual char separator() const = 0;
    virtual bool is_file(const std::string& path) const = 0;
    virtual bool exists(const std::string& path) const = 0;
    // The folder a directory junction points at; nothing when `path` is not a junction.
    virtual std::optional<std::string> junction_target(const std::string& path) const = 0;
    // Removes a junction (never a plain folder); false on failure.
    virtual bool remove_junction(const std::string& path) = 0;
    // Creates a directory junction through the file-system API (no shell); false on failure.
    virtual bool make_junction(const std::string& link, const std::string& target) = 0;
    // Starts `exe` with `args`, in `cwd`, with the current environment plus
    // `extra_env`, and waits; the exit code, or nothing when it cannot start.
    virtual std::optional<int> run_child(const std::string& exe, const std::vector<std::string>& args,
                                         const std::string& cwd,
                                         const std::map<std::string, std::string>& extra_env) = 0;
    // The Windows application user model id; false where there is none.
    virtual bool set_app_user_model_id(const std::string& id) = 0;
};

// The layer of the platform the program runs on.
Platform& native();

bool ascii_mi(std::string_view utf8);
// Default Unicode lower case of the whole path, then the first 10 hex digits of its SHA-1.
std::string klasor_ozeti(const std::string& folder_utf8);
// The folder part and the file name of a path, split at the platform separator.
std::pair<std::string, std::string> split_path(const std::string& path, char sep);

// Runs the program again from an ASCII-named junction to its own folder when
// its folder path is not ASCII. The child's exit code when it re-launched;
// nothing when the program goes on from where it was started.
std::optional<int> _ascii_yoldan_yeniden_baslat(Platform& platform, const std::vector<std::string>& args);

}  // namespace platform_launch
