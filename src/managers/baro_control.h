#pragma once
// Altitude references and QNH. The altimeter store is not part of this build:
// the set-up says so and no QNH is ever claimed.

class MainWindow;

class BaroControlMixin {
public:
    void altimetre_baslat();

    bool altimetre_var = false;

protected:
    MainWindow& win();
};
