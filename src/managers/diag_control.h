#pragma once
// Friend-or-foe identity: pushes the live identity store to the page.

class MainWindow;

class DiagControlMixin {
public:
    void teshis_canli_it();

protected:
    MainWindow& win();
};
