#pragma once
// Asset groups in the asset trees and the group menu.
// Its commands are not part of this build yet; the window holds no state for it.

class MainWindow;

class GroupControlMixin {
protected:
    MainWindow& win();
};
