#pragma once
// Import of a data package into the open project.
// Its commands are not part of this build yet; the window holds no state for it.

class MainWindow;

class ParcelExchangeMixin {
protected:
    MainWindow& win();
};
