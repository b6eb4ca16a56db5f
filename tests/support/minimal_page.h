#pragma once
// The page the program's globe is measured beside: the program's own Cesium
// build and viewer settings and two geometry workers, drawing a project
// document's records by kind as plain Cesium entities (Cesium's own batching,
// labels within 400 km), in a renderer process of its own so that its CPU and
// memory are read apart from the program's page. And the probe both pages
// get: one frame's draw commands (by pass) and its time until the GL has
// drawn it.

#include "utils/json_text.h"

#include <QSize>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <vector>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace minimal_page {

// A camera looking straight down.
struct View {
    const char* name;
    double lon, lat, height_m;
};
// 1,800 km over Turkey, 400 km over the west where every kind lies thick, 60 km there.
inline constexpr View kViews[] = {{"turkey", 31.0, 38.5, 1800000.0}, {"dense", 28.5, 38.0, 400000.0}, {"near", 28.0, 38.0, 60000.0}};

// The program's page's viewer, for the functions below.
inline const QString kProgramViewer = QStringLiteral("__ZEF.viewer");

struct Frame {
    bool ok = false;
    int commands = 0;    // the frame's draw commands
    QVariantMap passes;  // the same by pass ("TERRAIN_CLASSIFICATION": 37, ...)
    double ms = 0.0;        // viewer.render() until the GL has done it
    double scene_ms = 0.0;  // of it, the scene's drawing: without the entity displays' update, which
                            // plain Cesium does for every entity every frame and the program's page
                            // only after a change
    QString error;
};

// One frame of the page whose viewer `viewer` names (a script expression).
Frame frame(QWebEnginePage* page, const QString& viewer, int timeout_ms = 60000);
// Moves the camera to `v`.
bool set_view(QWebEnginePage* page, const QString& viewer, const View& v);
// Frames until the records' primitives and the globe's tiles are all in (three
// frames running); false past `timeout_ms`.
bool settle(QWebEnginePage* page, const QString& viewer, int timeout_ms = 120000);
// "TERRAIN_CLASSIFICATION 37, CESIUM_3D_TILE_CLASSIFICATION 37, ..." for a report.
QString passes_text(const Frame& f);

class Page {
public:
    // A top-level view of `size` (the program's web view's, for the same frame).
    explicit Page(QSize size);
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // Loads the page and waits for its viewer; false with error() said.
    bool load(int timeout_ms = 60000);
    // Draws the document's records (the earlier ones gone) and settles; the
    // entities drawn, or -1. `symbols`: radars, places and waypoints as symbols,
    // as the program draws them in APP-6 mode.
    int draw(const Json& document, bool symbols = false, int timeout_ms = 180000);
    // A colleague's change of radar `index`: moved and renamed to `radar`.
    bool move_radar(int index, const Json& radar);
    // Cesium's own render loop (frames on request only) until what the
    // entities hold is drawn and no frame is asked for; false past `timeout_ms`.
    bool run_until_drawn(int timeout_ms = 120000) const;

    Frame frame() const;
    bool set_view(const View& v) const;
    bool settle(int timeout_ms = 120000) const;
    QVariant value(const QString& expr) const;

    // The page's renderer process (0 before it runs).
    qint64 pid() const;
    QWebEnginePage* page() const;
    QWebEngineView* view() const;
    QString error() const { return error_; }

private:
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<QWebEngineView> view_;
    QString error_;
};

// A view timed in both pages: after both have settled and drawn one frame
// untimed, `rounds` frames in each, alternated (the program's first); the
// medians of each page's frame time and of its renderer's CPU per frame, the
// draw commands of each page's last frame.
struct Beside {
    bool ok = false;
    QString error;
    Frame program, plain;  // ms: the median; commands, passes: the last frame's
    double program_cpu_ms = 0.0, plain_cpu_ms = 0.0;
    double commands_ratio() const { return plain.commands > 0 ? double(program.commands) / plain.commands : 0.0; }
    double frame_ratio() const { return plain.ms > 0.0 ? program.ms / plain.ms : 0.0; }
    double scene_ratio() const { return plain.scene_ms > 0.0 ? program.scene_ms / plain.scene_ms : 0.0; }
    double cpu_ratio() const { return plain_cpu_ms > 0.0 ? program_cpu_ms / plain_cpu_ms : 0.0; }
};
// At view `v`, or (null) at the program's camera as it is, copied to the plain page.
Beside beside(QWebEnginePage* program, const Page& plain, const View* v, int rounds = 3);

// The program's camera (position, direction, up) given to the plain page's.
bool copy_camera(QWebEnginePage* program, const Page& plain);

// A camera jump to `v` from where the camera stands and the `frames` frames
// that answer it, drawn in one task (no other frame of the page between them),
// each timed until the GL has drawn it: ms each, empty on failure.
std::vector<double> jump(QWebEnginePage* page, const QString& viewer, const View& v, int frames = 5);

}  // namespace minimal_page
