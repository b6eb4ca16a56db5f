#include "managers/zone_alert_control.h"

#include "window/desk_shell.h"

MainWindow& ZoneAlertControlMixin::win() { return static_cast<MainWindow&>(*this); }

void ZoneAlertControlMixin::bolge_uyarilarini_it() {
    if (!bolge_uyarilari.is_array()) bolge_uyarilari = Json::array();
    win().page().load_zone_alerts(bolge_uyarilari);
}

void ZoneAlertControlMixin::bolge_uyarilarini_uygula(const Json& state, bool varsayilana_don) {
    if (state.is_object() && state.contains("bolge_uyarilari")) {
        const Json& v = state["bolge_uyarilari"];
        bolge_uyarilari = v.is_array() ? v : Json::array();
    } else if (varsayilana_don) {
        bolge_uyarilari = Json::array();
    }
}
