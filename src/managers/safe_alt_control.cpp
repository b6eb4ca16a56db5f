#include "managers/safe_alt_control.h"

#include "config.h"
#include "window/desk_shell.h"

MainWindow& SafeAltControlMixin::win() { return static_cast<MainWindow&>(*this); }

void SafeAltControlMixin::msaw_baslat() {
    msaw_etkin = config::get_bool("MSAW_ETKIN_VARSAYILAN", false);
    msaw_arazi_onbellegi = Json::object();
    msaw_basarisiz = Json::array();
    msaw_aktif_uyarilar = Json::object();
    msaw_son_uyarilar = Json::object();
    msaw_son_izler = Json::array();
}
