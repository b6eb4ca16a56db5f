#pragma once
// Spreadsheet and GeoJSON exports and the HTML analysis report.
// Its commands are not part of this build yet; the window holds no state for it.

class MainWindow;

class OutputControlMixin {
protected:
    MainWindow& win();
};
