/*
 * Restarts the program through an ASCII-named junction, asking a Platform for every system fact
 * and action. The executable's folder decides whether a restart is needed, and a digest of that
 * folder names the junction, so later starts find the same one. An empty result at any step tells
 * the caller to go on in this process. With the Platform that native() returns here, the first
 * check already ends the attempt.
 */
#include "utils/platform_launch.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QString>

#include <cstdlib>

namespace platform_launch {

namespace {

// Outside a packaged Windows build there is never anything to re-launch.
class GenericPlatform : public Platform {
public:
    bool packaged_windows() const override { return false; }
    std::string executable_path() const override {
        // Qt knows the path only once the application object exists; the empty string given before
        // that makes split_path return no folder.
        return QCoreApplication::instance() ? QCoreApplication::applicationFilePath().toStdString() : std::string();
    }
    std::optional<std::string> env(const std::string& name) const override {
        const char* v = std::getenv(name.c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    }
    char separator() const override { return '/'; }
    bool is_file(const std::string& path) const override { return QFileInfo(QString::fromStdString(path)).isFile(); }
    bool exists(const std::string& path) const override { return QFileInfo::exists(QString::fromStdString(path)); }
    std::optional<std::string> junction_target(const std::string&) const override { return std::nullopt; }
    bool remove_junction(const std::string&) override { return false; }
    bool make_junction(const std::string&, const std::string&) override { return false; }
    std::optional<int> run_child(const std::string&, const std::vector<std::string>&, const std::string&,
                                 const std::map<std::string, std::string>&) override {
        return std::nullopt;
    }
    bool set_app_user_model_id(const std::string&) override { return false; }
};

}  // namespace

Platform& native() {
    static GenericPlatform p;
    return p;
}

// Bytes are read unsigned because a signed char would never compare at or above 0x80. Empty text
// counts as ASCII.
bool ascii_mi(std::string_view utf8) {
    for (unsigned char c : utf8)
        if (c >= 0x80) return false;
    return true;
}

std::string klasor_ozeti(const std::string& folder_utf8) {
    // Lower case first, so spellings of the folder that differ only in case share one junction.
    const QByteArray lower = QString::fromStdString(folder_utf8).toLower().toUtf8();
    return QCryptographicHash::hash(lower, QCryptographicHash::Sha1).toHex().left(10).toStdString();
}

std::pair<std::string, std::string> split_path(const std::string& path, char sep) {
    // With a backslash separator a forward slash splits too: "C:/a\b.exe" gives "C:/a" and
    // "b.exe".
    const auto pos = path.find_last_of(sep == '\\' ? std::string("\\/") : std::string(1, sep));
    if (pos == std::string::npos) return {std::string(), path};
    return {path.substr(0, pos), path.substr(pos + 1)};
}

std::optional<int> _ascii_yoldan_yeniden_baslat(Platform& platform, const std::vector<std::string>& args) {
    try {
        if (!platform.packaged_windows()) return std::nullopt;
        // run_child below sets this variable, so the child stops here instead of starting a child
        // of its own.
        if (platform.env("KIRVO_ASCII_YOLU").value_or("") == "1") return std::nullopt;
        const char sep = platform.separator();
        const auto [folder, exe_name] = split_path(platform.executable_path(), sep);
        if (folder.empty() || ascii_mi(folder)) return std::nullopt;
        std::string base = platform.env("ProgramData").value_or("");
        if (base.empty()) base = "C:\\ProgramData";
        // Under a non-ASCII base the junction path would be no better than the folder itself.
        if (!ascii_mi(base)) return std::nullopt;
        const std::string junction = base + sep + "kirvo_" + klasor_ozeti(folder);
        const std::string target = junction + sep + exe_name;

        // Only a junction to our own folder is ever launched through.
        auto ours = [&] {
            auto to = platform.junction_target(junction);
            return to && QString::fromStdString(*to).toLower() == QString::fromStdString(folder).toLower() &&
                   platform.is_file(target);
        };
        if (!ours()) {
            if (platform.exists(junction)) {
                // A stale junction is replaced; a real folder is never removed.
                if (!platform.junction_target(junction) || !platform.remove_junction(junction)) return std::nullopt;
            }
            if (!platform.make_junction(junction, folder)) return std::nullopt;
            // Success from make_junction is not enough: the link must read back as ours and show
            // the executable.
            if (!ours()) return std::nullopt;
        }
        return platform.run_child(target, args, junction, {{"KIRVO_ASCII_YOLU", "1"}});
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace platform_launch
