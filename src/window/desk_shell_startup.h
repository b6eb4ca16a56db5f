#pragma once
// The program's start-up: the start-up sequence with its exit codes, the
// last-resort reporting of errors no code caught (console, crash.log, a box),
// and the terrain preload (desk_shell_startup.cpp).

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class MainWindow;
class QDateTime;

namespace desk_shell {

// Runs the start-up sequence and returns the process exit code.
int baslat(int argc, char** argv);

// The page may ask for a full garbage collection (window.gc) once it has
// cleared a large layer: the typed arrays of the rebuilt primitives are freed
// only by one, which a small script heap seldom asks for on its own.
inline constexpr const char* PAGE_GC_FLAG = "--js-flags=--expose-gc";

// The last-resort reporter of an error no code caught: console, crash.log, a box.
void global_exception_handler(const std::string& type_name, const std::string& message,
                              const std::string& trace);
// The crash log beside the application log.
std::string crash_log_yolu();
// A fatal signal on any thread (a segfault, an abort) is recorded in the crash
// log with the thread and its stack, and named by one line of the application log.
void olumcul_sinyal_kaydini_kur();
// The crash-log record of one error (separators, time line, report).
std::string crash_kaydi(const std::string& report, const QDateTime& when);
std::string hata_raporu(const std::string& type_name, const std::string& message,
                        const std::string& trace);

// Terrain preload: the body of the analysis task that runs it, two settings
// written under the lock. `step` hears the progress (0-100); a raised `stop`
// ends it between its sources, and it then sets no raster.
enum class DemPreloadEnd { loaded, none, stopped };
extern std::mutex _dem_config_lock;
DemPreloadEnd preload_dem_thread(const std::function<void(int)>& step = {}, const std::atomic<bool>* stop = nullptr);
// Starts the preload as a task of the window's analysis threads.
void start_dem_preload(MainWindow& w);

void pencereyi_goster();
// The logged-in user's stored theme ("system" without one), before the main
// window is built; a failure is logged and the start-up goes on.
void kullanici_temasini_uygula();
void close_splash();

// The process-wide hook that an error no code caught is handed to: kind, text
// and trace. Empty means global_exception_handler; the self-test puts a
// recorder in its place for the length of one check.
using HataKancasi = std::function<void(const std::string& type_name, const std::string& message,
                                       const std::string& trace)>;
HataKancasi hata_kancasi();
void hata_kancasini_koy(HataKancasi kanca);
// The bare class name of the exception being handled (no namespaces).
std::string yakalanan_tur_adi();

// Replaces the critical box of the handler (tests).
extern std::function<void(const QString& title, const QString& text)> _kritik_kutu;
// Reports the exception being handled to the global handler; `where` names the edge.
void _yakalanmayan_bildir(const std::string& where);
// The edge of a slot whose errors are reported like uncaught ones: console,
// crash log and box, and the event loop goes on.
template <class F>
void kenar(const std::string& where, F&& f) {
    try {
        f();
    } catch (...) {
        _yakalanmayan_bildir(where);
    }
}

}  // namespace desk_shell
