#pragma once
// The alert history list, its bell button and its window.
// Its commands are not part of this build yet; the window holds no state for it.

class MainWindow;

class AlertLogControlMixin {
protected:
    MainWindow& win();
};
