#pragma once
// The self-test's checks that need the window layer: the widget application,
// the terrain module's flag, the page bridge's meta-object, signal delivery
// through the slot edge, and the real login button. `kur` installs them into
// utils/self_test before `calistir` runs.

#include "utils/json_text.h"

#include <QString>

#include <string>

class QApplication;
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

}  // namespace self_test_checks
