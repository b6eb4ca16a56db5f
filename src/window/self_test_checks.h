#pragma once
// The self-test's checks that need the window layer: the widget application,
// the terrain module's flag, the page bridge's meta-object, signal delivery
// through the slot edge, and the real login button. `kur` installs them into
// utils/self_test before `calistir` runs.

#include "utils/json_text.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QApplication;
class QWidget;
struct QMetaObject;

namespace self_test_checks {

// Installs every check this build holds; program_path is argument 0.
void kur(const std::string& program_path);

// The process's widget application, made once (AA_ShareOpenGLContexts first)
// with the program path as its only argument, and kept for the process.
QApplication* _qt_uygulamasi();
// The signatures a class declares itself (signals and slots), sorted by code point.
Json _kopru_yuvalari(const QMetaObject& meta);
Json _kopru_yuvalari();
// {"alici", "lambda", "yakalanan"}: what receivers of fewer or defaulted
// parameters received, and the errors their bodies raised.
Json _sinyal_uyumu();
// {"uyarilar", "yakalanan"}: the boxes the login dialog asked for when its
// button was clicked with empty fields.
Json _giris_dugmesi();
// {"yuklendi", "crs", "okunan", "beklenen", "ayni"}: a synthetic 200 x 200
// GeoTIFF of known cells read back through a new TerrainSource.
Json _yerel_dem_sinavi();
// {"RASTER_AVAILABLE": bool}
Json _terrain_source();

// ---- server terrain, analysis engines and the main window ----
// {"yuklendi", "acilis_sn"[, "yukseklikler"]} and the pinned reader, which is
// then the process's shared reader; null when the server file gave none.
std::pair<Json, std::shared_ptr<void>> _sunucu_dem_sinavi(const Json& girdi);
// {"sure_sn", "hata", "cesiuma_dustu", "radar_ground_m", "coverage"}
Json _kapsama_sinavi(const Json& girdi);
// {"sure_sn", "hizli_yol_taklit_sanildi", "cesium_istegi", "hata", "sonuc"}
Json _tespit_sinavi(const Json& girdi);
// Builds, shows and closes the real main window, logging to
// "kirvo_ana_pencere.log" in the temporary folder or to "--cikti"; 0 or 1.
int ana_pencere_sinavi(const std::vector<std::string>& argv = {});

// Steps of the main window check that tests replace to force a failure.
// Empty: the real account manager / a real MainWindow.
extern std::function<void()> _hesap_hazirla;
extern std::function<QWidget*()> _pencere_yap;
// Runs between the write of the synthetic raster and its read (tests force a failure there).
extern std::function<void(const std::string& file)> _yerel_dem_araya_gir;

}  // namespace self_test_checks
