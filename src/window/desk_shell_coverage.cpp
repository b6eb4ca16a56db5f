// Coverage on the globe per target altitude: the merged coverage of all held
// results, the coverage engines' errors, and the layer-visibility menu.

#include "window/desk_shell.h"

#include "analysis/coverage_merge.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Turns the held coverage results into one merged layer per altitude on the globe, takes in failed
// or cancelled coverage runs, and builds the menu that shows or hides layers. Merging collects
// groups, unites them and draws them in that order, with groups and unions matched by index. The
// menu works from two JSON objects, one for merged and one for single-radar layers, that map an
// altitude key to a boolean. A toggle writes its object first and then tells the page.
logging::Logger& log() { return applog::logger(); }

// Overwrites only the keys already present and adds none; a map that is not an object is left as
// it is.
void set_all(Json& map, bool value) {
    if (!map.is_object()) return;
    for (auto& [k, v] : map.items()) v = value;
}

}  // namespace

// ---- merged coverage -------------------------------------------------------

void MainWindow::_merge_and_visualize_coverages() {
    // Returns before the clear, so a call without results leaves the globe as it was.
    if (!coverage_results.is_array() || coverage_results.empty()) return;
    // Cleared first, so a merge that fails or finds nothing leaves no stale layer.
    page().clear_merged_coverage();
    coverage_merge::Report report;
    std::vector<coverage_merge::AltitudeGroup> groups = coverage_merge::collect(coverage_results, report);
    for (const std::string& w : report.warnings) log().warning(w);
    for (const std::string& d : report.debug) log().debug(d);
    // unions[k] is read beside groups[k] below, so the result must hold one entry per group, in
    // the same order.
    std::vector<coverage_merge::United> unions = coverage_merge::unite_groups(groups);
    for (std::size_t k = 0; k < groups.size(); ++k) {
        const std::string& key = groups[k].key;
        // An altitude that could not be united is logged and skipped; the others are still drawn.
        if (!unions[k].error.empty()) {
            log().debug("Birleştirme hatası (alt=" + key + "): " + unions[k].error);
            continue;
        }
        if (!unions[k].usable) continue;
        // Caught inside the loop, so an altitude that throws while being drawn does not stop those
        // after it.
        try {
            // The colour follows the group's index, wrapping at the palette's end. Skipped groups
            // keep their index, so a failure at one altitude does not shift the colours of the
            // rest.
            _visualize_merged_polygon(key, unions[k].geometry,
                                      coverage_merge::PALETTE[k % coverage_merge::PALETTE.size()]);
        } catch (...) {
            log().debug("Birleştirme hatası (alt=" + key + "): " + guard::current_what());
        }
    }
    log().info("Kapsama alanları birleştirildi: " + std::to_string(groups.size()) + " yükseklik");
}

void MainWindow::_visualize_merged_polygon(const std::string& alt_key, const coverage_merge::Geometry& merged_geom,
                                           const std::string& color_hex) {
    // One call per area, its holes with it: what no radar sees is never drawn as covered.
    for (const coverage_merge::PolygonRings& area : coverage_merge::polygons_of(merged_geom)) {
        // Fewer than three points enclose no surface; the area's holes are dropped with it.
        if (area.outer.size() < 3) continue;
        page().visualize_merged_coverage(area, alt_key, color_hex);
    }
}

void MainWindow::on_coverage_error(const QString& msg, const QString& radar_name) {
    const QString lower = msg.toLower();
    // Cancellation is known only from the message text: either word, anywhere in it, sends the
    // message to stdout instead of a dialog.
    const bool cancelled = lower.contains("iptal") || lower.contains("cancel");
    if (cancelled) {
        const QByteArray line = ("[INFO] Kapsama analizi iptal edildi: " + msg + "\n").toUtf8();
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
        std::fflush(stdout);
    } else {
        _analiz_kutusu_goster(AnalizKutusu::kritik, "Kapsama",
                              radar_name.isEmpty() ? "Hata: " + msg : "Hata (" + radar_name + "): " + msg);
    }
    // Reached by both branches: a cancelled run must free the interface just as a failed one does.
    _set_ui_busy(false);
    // A radar that failed has ended too: without counting it the job would never
    // merge or report, and the report would count it among the results.
    _kapsama_sonucsuz(radar_name.isEmpty() ? QString("Radar") : radar_name,
                      cancelled ? QString("iptal edildi") : msg.section('\n', 0, 0));
}

// ---- layer-visibility menu -------------------------------------------------

double MainWindow::_layer_sort_value(const QString& key) {
    // Strips the unit so that the number is left: "1500 m AGL" becomes "1500  AGL", then
    // "1500AGL", then "1500", and sorts as 1500.0.
    QString s = key;
    s.remove('m');
    s.remove(' ');
    s.remove("AGL");
    const auto d = values::to_double(std::string_view(s.toStdString()));
    // A key that is no number sorts as 0. NaN must not get through: it compares false with
    // everything and would break the ordering the sort relies on.
    return d && !std::isnan(*d) ? *d : 0.0;
}

void MainWindow::_populate_layer_visibility_menu() {
    if (!menu_layer_visibility) return;
    QMenu* menu = menu_layer_visibility;
    // Clearing also deletes the actions the menu owns, and their connections with them, so filling
    // it again does not double the handlers.
    menu->clear();
    std::vector<QString> keys;
    if (coverage_results.is_array())
        for (const Json& r : coverage_results) {
            const Json& cov = values::member(r, "coverage");
            if (!cov.is_object()) continue;
            for (auto it = cov.begin(); it != cov.end(); ++it) {
                const QString k = QString::fromStdString(it.key());
                // The same altitude usually comes from several radars; it is listed once, at its
                // first appearance.
                if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
            }
        }
    if (keys.empty()) {
        menu->addAction("Kapsama verisi yok")->setEnabled(false);
        return;
    }
    // Stable, so keys of equal value, such as "100m" and "100 m", keep the order in which the
    // results gave them.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const QString& a, const QString& b) { return _layer_sort_value(a) < _layer_sort_value(b); });

    // The check states are set before the handlers are connected: filling sends nothing.
    auto section = [&](const QString& title, const QString& mark, Json& states, void (MainWindow::*handler)(bool, const QString&)) {
        menu->addSection(title);
        // states refers to the window's own member, so the object made here and the defaults below
        // outlast the menu.
        if (!states.is_object()) states = Json::object();
        for (const QString& key : keys) {
            const std::string k = key.toStdString();
            // A new altitude starts visible, while a stored choice is kept when the menu is filled
            // again.
            if (!states.contains(k)) states[k] = true;
            QAction* a = menu->addAction(mark + key);
            a->setCheckable(true);
            a->setChecked(values::truthy(states[k]));
            // key and handler are captured by value, since the action fires long after the local
            // key list is gone.
            connect(a, &QAction::toggled, this, [this, handler, key](bool checked) {
                guard::run("Kapsama katmanı değiştirilemedi: ", [&] { (this->*handler)(checked, key); });
            });
        }
    };
    section("🔗 Birleştirilmiş Kapsamalar", "🔗 ", merged_layer_visibility, &MainWindow::_toggled_merged);
    section("📍 Tekil Radar Kapsamaları", "📍 ", coverage_layer_visibility, &MainWindow::_toggled);
    menu->addSeparator();
    connect(menu->addAction("✓ Tümünü Göster"), &QAction::triggered, this,
            [this] { guard::run("Kapsamalar gösterilemedi: ", [this] { _show_all_coverage_layers(); }); });
    connect(menu->addAction("✗ Tümünü Gizle"), &QAction::triggered, this,
            [this] { guard::run("Kapsamalar gizlenemedi: ", [this] { _hide_all_coverage_layers(); }); });
}

void MainWindow::_toggled_merged(bool checked, const QString& alt) {
    if (!merged_layer_visibility.is_object()) merged_layer_visibility = Json::object();
    merged_layer_visibility[alt.toStdString()] = checked;
    _toggle_merged_layer_visibility(alt, checked);
}

void MainWindow::_toggled(bool checked, const QString& alt) {
    if (!coverage_layer_visibility.is_object()) coverage_layer_visibility = Json::object();
    coverage_layer_visibility[alt.toStdString()] = checked;
    _toggle_coverage_layer_visibility(alt, checked);
}

void MainWindow::_toggle_merged_layer_visibility(const QString& alt_str, bool visible) {
    page().toggle_merged_coverage_layer(alt_str, visible);
}

void MainWindow::_toggle_coverage_layer_visibility(const QString& alt_str, bool visible) {
    page().toggle_coverage_layer(alt_str, visible);
}

// One page call covers both kinds of layer, so both maps are written to match it. The check marks
// are not touched here; they are read from the maps when the menu is next filled.
void MainWindow::_show_all_coverage_layers() {
    set_all(coverage_layer_visibility, true);
    set_all(merged_layer_visibility, true);
    page().show_all_coverage_layers(true);
}

void MainWindow::_hide_all_coverage_layers() {
    set_all(coverage_layer_visibility, false);
    set_all(merged_layer_visibility, false);
    page().show_all_coverage_layers(false);
}
