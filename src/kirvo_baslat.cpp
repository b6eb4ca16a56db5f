// Start script of the program. The window and the start-up sequence are
// built on top of this; until then it sets up logging and says what it is.
#include "config.h"
#include "utils/logger.h"

#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    applog::logger().info("Tarvisk " + config::get_string("APP_VERSION", "?") +
                          ": pencere henuz yok, cikiliyor");
    return 0;
}
