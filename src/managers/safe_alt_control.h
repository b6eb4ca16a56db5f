#pragma once
// Minimum-safe-altitude warnings: their state exists; the per-round check is
// not part of this build.

#include "utils/json_text.h"

class MainWindow;

class SafeAltControlMixin {
public:
    void msaw_baslat();

    bool msaw_etkin = false;
    Json msaw_arazi_onbellegi = Json::object();
    Json msaw_basarisiz = Json::array();
    Json msaw_aktif_uyarilar = Json::object();
    Json msaw_son_uyarilar = Json::object();
    Json msaw_son_izler = Json::array();

protected:
    MainWindow& win();
};
