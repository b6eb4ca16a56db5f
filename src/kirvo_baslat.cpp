// Start script of the program: the ASCII re-launch, the self-test switch, then
// the start-up sequence of the shell.

#include "window/desk_shell_startup.h"
#include "window/self_test_checks.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/platform_launch.h"
#include "utils/self_test.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

// An installed program finds its package folder (modules' manifest and data
// files) in ../share/tarvisk beside its executable; a run from the build
// folder has none and stays a development run.
void paket_klasorunu_bul() {
    std::error_code ec;
    const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) return;
    const auto dir = (exe.parent_path().parent_path() / "share" / "tarvisk").lexically_normal();
    if (std::filesystem::is_regular_file(dir / self_test::BILDIRIM_DOSYASI, ec))
        helpers::set_resource_dir(dir.string());
}

}  // namespace

int main(int argc, char** argv) {
    applog::qt_iletilerini_yonlendir();
    std::vector<std::string> all(argv, argv + argc);
    const std::vector<std::string> rest(all.begin() + (argc > 0 ? 1 : 0), all.end());
    if (auto code = platform_launch::_ascii_yoldan_yeniden_baslat(platform_launch::native(), rest)) return *code;
    paket_klasorunu_bul();
    for (const auto& a : rest)
        if (a == "--self-test") {
            self_test_checks::kur(all.empty() ? std::string() : all.front());
            return self_test::calistir(all);
        }
    return desk_shell::baslat(argc, argv);
}
