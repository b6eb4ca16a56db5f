#include "managers/zone_alert_control.h"

#include "window/desk_shell.h"

MainWindow& ZoneAlertControlMixin::win() { return static_cast<MainWindow&>(*this); }

void ZoneAlertControlMixin::bolge_uyarilarini_it() {
    if (!bolge_uyarilari.is_array()) bolge_uyarilari = Json::array();
    json_text::Style raw;
    raw.ensure_ascii = false;
    win().run_js(QString::fromStdString("window.ZEF && ZEF.BolgeUyari && ZEF.BolgeUyari.yukle && ZEF.BolgeUyari.yukle(" +
                                        json_text::dumps(bolge_uyarilari, raw) + ");"));
}
