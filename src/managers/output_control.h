#pragma once
// Exports of the analysis results: the xlsx workbook (information sheet,
// flight summary, flight points, detections, interceptions) and the coverage
// areas as GeoJSON polygons. Works only on the window's members.

#include "utils/json_text.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>

class MainWindow;
struct lxw_workbook;
struct lxw_worksheet;

namespace output_control {

// The open workbook of one export. The information sheet is added first so it
// stays first, and filled once at the end: in constant-memory mode a row can
// be written only once.
struct XlsxWriter {
    lxw_workbook* book = nullptr;
    lxw_worksheet* info = nullptr;
};

// Fills "Rapor Bilgisi" (date, state, application) and adds the sheet when the
// writer has none yet. Throws std::runtime_error.
void _write_info_sheet(XlsxWriter& writer, const QString& durum);

// The workbook library is linked; tests switch it off to see the command's
// answer without it.
bool xlsx_kutuphanesi_var();
void xlsx_kutuphanesi_yok_say(bool yok);
QString xlsx_kutuphanesi_yok_metni();

// "Tarvisk 2.1", or "Tarvisk" when APP_VERSION is empty, null, zero or false.
QString uygulama_metni();

// Longest text a cell holds; longer texts are cut.
inline constexpr std::size_t HUCRE_AZAMI = 32767;

// Features of every coverage result, one per result and altitude with at least
// three vertices. Throws on a malformed record.
Json kapsama_ozellikleri(const Json& coverage_results);
void kapsama_ozellikleri_her(const Json& coverage_results, const std::function<void(Json&&)>& feature_of);
// The FeatureCollection of those features written to `path` (indent 2,
// non-ASCII raw), one feature at a time. Throws; an earlier file at `path`
// stays on failure.
void kapsama_dosyasi_yaz(const Json& coverage_results, const QString& path);
// The destination point (longitude, latitude in degrees) at `km` along
// `azimuth_deg` from (lat, lon) on a sphere of 6,371,000 m.
std::pair<double, double> hedef_nokta(double lat_deg, double lon_deg, double azimuth_deg, double km);

}  // namespace output_control

class OutputControlMixin {
public:
    // (has data, error text): data when one sheet beside the information sheet
    // was written. The file at `file_path` is replaced only by a complete workbook.
    std::pair<bool, std::optional<QString>> write_excel_export(const QString& file_path);
    // The reporting tab's commands: save dialog, export, outcome box.
    void export_to_excel();
    void export_coverage_to_geojson();

    // The HTML analysis report of the window's results: (path, error text).
    // Written under _data/reports and, with `open_browser`, handed to the
    // desktop's browser; a browser that does not start only logs a warning.
    std::pair<std::optional<QString>, std::optional<QString>> build_analysis_report(bool open_browser = true);
    // The reporting tab's command: the report, or its error in a box.
    void generate_analysis_report();

    // Interception results; no analysis fills them yet, so they stay absent
    // until some code sets them.
    std::optional<Json> defense_results;

protected:
    MainWindow& win();
};
