#include "managers/zone_alert_control.h"

#include "window/desk_shell.h"

MainWindow& ZoneAlertControlMixin::win() { return static_cast<MainWindow&>(*this); }

void ZoneAlertControlMixin::bolge_uyarilarini_it() {
    if (!bolge_uyarilari.is_array()) bolge_uyarilari = Json::array();
    win().page().load_zone_alerts(bolge_uyarilari);
}
