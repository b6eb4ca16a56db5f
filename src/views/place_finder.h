#pragma once
// Settlement search and road distance. Not part of this build: binding the
// search dock's tabs to the window leaves them empty and says so in the log.

class MainWindow;

namespace place_finder {

void pencereye_bagla(MainWindow& window);

}  // namespace place_finder
