// Fly-to and map filters: the camera to a flight, place, asset or satellite;
// the flight and satellite filters; the orbit request; the search region.

#include "window/desk_shell.h"

#include "utils/shown_text.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "views/defense.h"

#include <QMetaObject>
#include <QStatusBar>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// Moves the globe's camera to a held record or a satellite, and passes filters, highlights and
// orbit requests on. Flights, places and assets are looked up in the window's JSON lists by id or
// list position, and their coordinates go to the page, which may refuse with a reason for the
// status bar. The lookups return pointers into those lists, so the lists must not change while one
// is in use. A satellite move that the page accepts also asks the feed for the orbit path.
logging::Logger& log() { return applog::logger(); }

// A list position from decimal text; nothing for other text or a negative number.
std::optional<std::size_t> position(const QString& id, std::size_t size) {
    // With three entries, "2" gives 2, while "3", "-1", "2a" and empty text give nothing. A size
    // of 0 turns every index down, which callers use for a list that is not an array.
    bool ok = false;
    const long long i = id.trimmed().toLongLong(&ok);
    if (!ok || i < 0 || static_cast<unsigned long long>(i) >= size) return std::nullopt;
    return static_cast<std::size_t>(i);
}

// Ids compare as text: a record read from a file or a server may hold 42 where
// the caller has "42".
const Json* first_with_id(const Json& list, const QString& id) {
    if (!list.is_array()) return nullptr;
    const std::string want = id.toStdString();
    for (const Json& rec : list) {
        if (!rec.is_object()) continue;
        const auto it = rec.find("id");
        // The first match wins when ids repeat. A null id matches nothing, whatever text it would
        // turn into.
        if (it != rec.end() && !it->is_null() && values::text_of(*it) == want) return &rec;
    }
    return nullptr;
}

// An empty object counts as no record at all.
bool present(const Json* rec) { return rec && rec->is_object() && !rec->empty(); }

}  // namespace

bool MainWindow::_fly_to_fr24_flight(const QString& flight_id) {
    bool found = false;
    guard::run("Uçuşa yakınlaştırma hatası: ", [&] {
        // A container that is not an object yields end() as well, so one comparison covers both a
        // wrong type and an unknown id.
        auto it = fr24_flights.is_object() ? fr24_flights.find(flight_id.toStdString()) : fr24_flights.end();
        if (it == fr24_flights.end() || !present(&*it)) {
            statusBar()->showMessage(values::shown("Uçuş bulunamadı: " + flight_id), 3000);
            return;
        }
        const Json& f = *it;
        std::string why;
        found = page().fly_to_point(f.value("lon", Json(0)), f.value("lat", Json(0)), f.value("alt_m", Json(5000)), 5000, &why);
        if (!found && !why.empty())
            statusBar()->showMessage(values::shown("Uçuş haritada çizilmiyor: " + flight_id + " — " + QString::fromStdString(why)), 5000);
    });
    return found;
}

bool MainWindow::_fly_to_place(const QString& place_id) {
    bool found = false;
    guard::run("Yere yakınlaştırma hatası: ", [&] {
        const Json* p = first_with_id(places, place_id);
        if (!present(p)) {
            statusBar()->showMessage(values::shown("Yer bulunamadı: " + place_id), 3000);
            return;
        }
        std::string why;
        // A coordinate the place lacks is said, as the page says it, never taken as 0.
        found = page().fly_to_point(values::member(*p, "lon"), values::member(*p, "lat"), values::member(*p, "alt"), 3000, &why);
        // A place the globe does not draw takes no camera there; its card still
        // opens, and with it the place's own edit and delete.
        if (!found && why.empty()) return;
        if (!found) {
            // The id stands in for a missing name; at("id") cannot throw, because the record was
            // found by that id.
            const Json& name = values::member(*p, "name");
            statusBar()->showMessage(values::shown("'" + (name.is_null() ? values::text_of(p->at("id")) : values::text_of(name)) +
                                                   "' haritada çizilmiyor: " + why + " — kartından düzenleyin ya da silin."));
        }
        // Runs after a move and after a refusal with a reason alike; the return value still speaks
        // only of the camera.
        on_place_clicked(place_id);
    });
    return found;
}

bool MainWindow::_fly_to_asset(const QString& asset_type, const QString& asset_id) {
    bool found = false;
    guard::run("Varlığa yakınlaştırma hatası: ", [&] {
        const Json* rec = nullptr;
        const Json* at = nullptr;  // the record holding lat, lon and alt
        const char* fallback_name = "";
        // Radars and defence systems are addressed by list position, routes by id, and launch
        // points by id first and then by position.
        if (asset_type == "radar") {
            if (auto i = position(asset_id, radars.is_array() ? radars.size() : 0)) rec = &radars[*i];
            fallback_name = "Radar";
        } else if (asset_type == "route") {
            rec = first_with_id(flight_routes, asset_id);
            if (!present(rec)) rec = nullptr;
            if (rec) {
                const Json& pts = values::member(*rec, "points");
                // A route is flown to at its first point. Without points, at stays null and the
                // call ends in the not-found message.
                if (pts.is_array() && !pts.empty()) at = &pts[0];
            }
            fallback_name = "Rota";
        } else if (asset_type == "defense") {
            // Stands in for the list when there is no manager, so the lookup below simply finds
            // nothing.
            static const Json none = Json::array();
            const Json& systems = defense_manager ? defense_manager->systems : none;
            if (auto i = position(asset_id, systems.is_array() ? systems.size() : 0)) rec = &systems[*i];
            fallback_name = "HSS";
        } else if (asset_type == "ballistic") {
            rec = first_with_id(launch_points, asset_id);
            if (!present(rec)) {
                rec = nullptr;
                // With launch points whose ids are 1 and 7, "1" gives the first by id, although
                // position 1 is the second; "0" matches no id and gives the first by position.
                if (auto i = position(asset_id, launch_points.is_array() ? launch_points.size() : 0))
                    rec = &launch_points[*i];
            }
            fallback_name = "Fırlatma Noktası";
        }
        // A position can land on an empty or non-object entry, which is treated as not found.
        if (rec && !present(rec)) rec = nullptr;
        if (rec && asset_type != "route") at = rec;
        auto coordinate = [&](const char* key) -> const Json* {
            // Returns a pointer rather than a number, so that a coordinate of 0 stays valid and
            // only a missing or null one is turned down.
            if (!at || !at->is_object()) return nullptr;
            auto it = at->find(key);
            return it == at->end() || it->is_null() ? nullptr : &*it;
        };
        const Json* lat = coordinate("lat");
        const Json* lon = coordinate("lon");
        if (!lat || !lon) {
            statusBar()->showMessage(values::shown("Varlık bulunamadı: " + asset_type + " / " + asset_id), 3000);
            return;
        }
        // The altitude as a floating number: missing, empty or zero is 0, then 5000 m above.
        const Json alt = at->value("alt", Json());
        double alt_m = 0.0;
        if (values::truthy(alt)) {
            auto d = values::to_double(alt);
            // A boolean is refused even if it would convert, since true is no height. The throw
            // leaves before the camera call, so found stays false.
            if (!d || alt.is_boolean()) throw std::invalid_argument("alt sayı değil: " + json_text::compact(alt));
            alt_m = *d;
        }
        std::string why;
        if (!page().fly_to_point(*lon, *lat, Json(alt_m), 5000, &why)) {
            statusBar()->showMessage(values::shown("Varlık haritada çizilmiyor: " + asset_type + " / " + asset_id + " — " +
                                                   QString::fromStdString(why)), 5000);
            return;
        }
        found = true;
        // rec is not null here: at is set only from a record that was found, and the coordinates
        // came from at. For a route the name is the route's, not the point's.
        const Json name = rec->value("name", Json());
        const QString shown = name.is_null() ? QString::fromUtf8(fallback_name) : values::shown(values::text_of(name));
        statusBar()->showMessage("🎯 " + shown + " konumuna odaklanıldı.", 3000);
    });
    return found;
}

bool MainWindow::_fly_to_satellite(int norad_id, double lat, double lon, double alt_km) {
    bool sent = false;
    guard::run("Uyduya yakınlaştırma hatası: ", [&] {
        if (!page().fly_to_satellite(norad_id, lat, lon, alt_km)) return;
        // Set before the orbit request, so an error there does not undo the report that the camera
        // moved.
        sent = true;
        _request_satellite_orbit(norad_id);
    });
    return sent;
}

void MainWindow::_select_satellite(int norad_id) {
    guard::run("Uydu vurgulama hatası: ", [&] {
        page().highlight_satellite(norad_id);
        page().show_satellite_info_card(norad_id);
    });
}

void MainWindow::_request_satellite_orbit(const Json& norad_id) {
    std::optional<long long> id;
    // Accepts 25544 and the text " 25544 ", but not 25544.5 or other text, which leave id empty
    // and end in the throw below.
    if (norad_id.is_number_integer()) {
        id = norad_id.get<long long>();
    } else if (norad_id.is_string()) {
        bool ok = false;
        const long long n = QString::fromStdString(norad_id.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) id = n;
    }
    // The range is checked before the cast to int below: 3000000000 fits a long long but not a
    // 32-bit int, and would otherwise name another satellite.
    if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max())
        throw std::invalid_argument("NORAD kimliği tam sayı değil: " + json_text::compact(norad_id));
    if (!orbit_feed) return;
    // Queued to the feed's own thread: the element sets are only read there.
    if (!QMetaObject::invokeMethod(orbit_feed.data(), "compute_orbit_path", Qt::QueuedConnection, Q_ARG(int, int(*id))))
        log().warning("Yörünge isteği uydu beslemesine iletilemedi: " + std::to_string(*id));
}

void MainWindow::_apply_fr24_filter(const QStringList& filtered_ids) {
    page().filter_fr24_flights(filtered_ids);
}

// No value is sent here, which is not the same as an empty list: that would go out as a filter
// holding no ids.
void MainWindow::_clear_fr24_filter() { page().filter_fr24_flights(std::nullopt); }

void MainWindow::_apply_satellite_map_filter(const QList<int>& norad_ids) {
    guard::run("Uydu harita filtresi hatası: ", [&] {
        page().filter_satellites_on_map(norad_ids);
    });
}

void MainWindow::_clear_satellite_map_filter() {
    guard::run("Uydu filtre temizleme hatası: ",
               [&] { page().filter_satellites_on_map(std::nullopt); });
}

void MainWindow::_start_search_region_select() {
    // Set before drawing starts, so the mode already stands when the page begins the rectangle.
    _is_selecting_search_region = true;
    statusBar()->showMessage("Arama bölgesini seçmek için haritada bir dikdörtgen çizin.", 8000);
    page().start_drawing("rectangle");
}
