#include "managers/baro_control.h"

#include "window/desk_shell.h"
#include "utils/logger.h"

MainWindow& BaroControlMixin::win() { return static_cast<MainWindow&>(*this); }

void BaroControlMixin::altimetre_baslat() {
    altimetre_var = false;
    applog::logger().info("Altimetre/QNH deposu bu sürümde yok; QNH yoklaması başlatılmadı");
}
