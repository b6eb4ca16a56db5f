#pragma once
// Measurement line of sight from the page. Its worker is not part of this
// build, so there is never a measurement thread to stop.

class MainWindow;

class MeasureSightlineMixin {
public:
    void _olcum_los_durdur(int bekle_ms = 3000);

protected:
    MainWindow& win();
};
