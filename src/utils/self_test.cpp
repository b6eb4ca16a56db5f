#include "utils/self_test.h"

#include <cstdio>

namespace self_test {

int calistir(const std::vector<std::string>& argv) {
    (void)argv;
    std::fprintf(stderr, "Öz sınama bu sürümde yok; hiçbir bölüm çalıştırılmadı.\n");
    return 3;
}

}  // namespace self_test
