#pragma once
// Imagery requests. Fetching them from the server is not part of this build;
// the request state exists and is emptied when the scene is (re)set.

#include "utils/json_text.h"

class MainWindow;

class ImageryOrderControlMixin {
public:
    void goruntu_isteklerini_yenile();
    void goruntu_isteklerini_durdur();

    Json goruntu_istekleri = Json::array();
    bool goruntu_istekleri_yuklendi = false;

protected:
    MainWindow& win();
};
