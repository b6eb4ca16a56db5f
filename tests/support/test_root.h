#pragma once
// Every test and benchmark process works in a folder of its own: its data,
// settings and caches (TARVISK_APP_DIR) and, unless CTest names one, its logs
// (TARVISK_LOG_DIR) lie in a fresh temporary folder made before main() and
// removed at exit, never in the tree a user runs the program from. A caller
// that sets TARVISK_APP_DIR itself keeps its own folder.

namespace test_root {

// The process's own data folder.
const char* app_dir();
// Points TARVISK_APP_DIR back at that folder, for a test that moved it.
void restore_app_dir();

}  // namespace test_root
