// Linked into every test and benchmark executable as an object of its own (a
// static library would drop it, as nothing calls into it before main()).
#include "support/test_root.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct Root {
    std::string dir;
    bool made = false;

    Root() {
        if (const char* given = std::getenv("TARVISK_APP_DIR"); given && *given) {
            dir = given;
        } else {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvisk-test-XXXXXX";
            if (!::mkdtemp(pattern.data())) {
                // Without a folder of its own the process would write into the tree.
                std::fprintf(stderr, "no temporary folder for the test's files: %s\n", pattern.c_str());
                std::_Exit(70);
            }
            dir = pattern;
            made = true;
            ::setenv("TARVISK_APP_DIR", dir.c_str(), 1);
        }
        const char* logs = std::getenv("TARVISK_LOG_DIR");
        if (!(logs && *logs)) ::setenv("TARVISK_LOG_DIR", dir.c_str(), 1);
    }
    ~Root() {
        std::error_code ec;
        if (made) std::filesystem::remove_all(dir, ec);
    }
};

Root& root() {
    static Root r;
    return r;
}

// Made before main(), so the first reader of the variables sees them.
[[maybe_unused]] const bool g_made = (root(), true);

}  // namespace

namespace test_root {

const char* app_dir() { return root().dir.c_str(); }

void restore_app_dir() { ::setenv("TARVISK_APP_DIR", root().dir.c_str(), 1); }

}  // namespace test_root
