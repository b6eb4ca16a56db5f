#include "managers/imagery_order_control.h"

#include "window/desk_shell.h"

MainWindow& ImageryOrderControlMixin::win() { return static_cast<MainWindow&>(*this); }

void ImageryOrderControlMixin::goruntu_isteklerini_yenile() {
    goruntu_istekleri = Json::array();
    goruntu_istekleri_yuklendi = false;
}

void ImageryOrderControlMixin::goruntu_isteklerini_durdur() {
    // No polling timer or worker is started in this build.
}
