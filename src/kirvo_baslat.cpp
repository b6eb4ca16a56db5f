// Start script of the program: the ASCII re-launch, the self-test switch, then
// the start-up sequence of the shell.

#include "window/desk_shell_startup.h"
#include "utils/logger.h"
#include "utils/platform_launch.h"
#include "utils/self_test.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    applog::qt_iletilerini_yonlendir();
    std::vector<std::string> all(argv, argv + argc);
    const std::vector<std::string> rest(all.begin() + (argc > 0 ? 1 : 0), all.end());
    if (auto code = platform_launch::_ascii_yoldan_yeniden_baslat(platform_launch::native(), rest)) return *code;
    for (const auto& a : rest)
        if (a == "--self-test") return self_test::calistir(all);
    return desk_shell::baslat(argc, argv);
}
