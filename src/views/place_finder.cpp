#include "views/place_finder.h"

#include "utils/logger.h"

namespace place_finder {

void pencereye_bagla(MainWindow& window) {
    (void)window;
    applog::logger().info("Yerleşim arama ve yol mesafesi bu sürümde yok; arama sekmeleri bağlanmadı");
}

}  // namespace place_finder
