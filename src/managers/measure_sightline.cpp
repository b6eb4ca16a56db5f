#include "managers/measure_sightline.h"

#include "window/desk_shell.h"

MainWindow& MeasureSightlineMixin::win() { return static_cast<MainWindow&>(*this); }

void MeasureSightlineMixin::_olcum_los_durdur(int bekle_ms) { (void)bekle_ms; }
