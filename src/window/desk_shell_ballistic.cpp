// Ballistic work on the map and in the ballistic tab: launch points from the
// ribbon and from a right click, the pending preparation with its range circle,
// the strike on a worker thread, the launch-point list and the result list.

#include "window/desk_shell.h"

#include "analysis/trajectory_engine.h"
#include "config.h"
#include "managers/replica_control.h"
#include "utils/shown_text.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/parcel_format.h"
#include "utils/record_edit.h"
#include "utils/values.h"
#include "views/editor_dialogs.h"
#include "views/holdings_tree.h"
#include "views/number_field.h"

#include <QAction>
#include <QBrush>
#include <QColor>
#include <QCryptographicHash>
#include <QFont>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QThread>

#include <geodesic.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

namespace {

logging::Logger& log() { return applog::logger(); }

const QString DEFAULT_LP_NAME = QStringLiteral("Fırlatma Noktası");

std::string new_id() { return helpers::uuid4_text(); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

bool has_id(const Json& rec) {
    if (!rec.is_object() || !rec.contains("id")) return false;
    const Json& id = rec.at("id");
    return !id.is_null() && !(id.is_string() && id.get<std::string>().empty());
}

// A coordinate of a record: 0 when absent, else a finite number (or numeric text).
std::optional<double> coord(const Json& rec, const char* key) {
    if (!rec.is_object() || !rec.contains(key)) return 0.0;
    return values::to_finite(rec.at(key));
}

struct Konum {
    double lat, lon, alt;
};

// A position (lat, lon, alt; each 0 when absent); none (logged) when one is no finite number.
std::optional<Konum> konum_oku(const Json& p, const char* what) {
    const auto lat = coord(p, "lat");
    const auto lon = coord(p, "lon");
    const auto alt = coord(p, "alt");
    if (lat && lon && alt) return Konum{*lat, *lon, *alt};
    log().warning(std::string(what) + ": konum okunamadı: " + json_text::compact(p));
    return std::nullopt;
}

Json& launch_list(MainWindow& w) {
    if (!w.launch_points.is_array()) w.launch_points = Json::array();
    return w.launch_points;
}

const Json* launch_point_with_id(const Json& lps, const std::string& id) {
    if (!lps.is_array()) return nullptr;
    for (const Json& lp : lps)
        if (has_id(lp) && values::text_of(lp.at("id")) == id) return &lp;
    return nullptr;
}

// The dialog's record when accepted; none when cancelled or unreadable.
std::optional<Json> run_launch_dialog(MainWindow& w, editor_dialogs::BallisticDialog& dlg) {
    std::optional<Json> rec;
    if (w._firlatma_diyalogu)
        rec = w._firlatma_diyalogu(dlg);
    else if (dlg.exec() == QDialog::Accepted)
        rec = dlg.get_data();
    if (rec && !rec->is_object()) rec.reset();
    return rec;
}

// Stored name: the dialog's name stripped, else the next free default name.
void name_launch_point(MainWindow& w, Json& lp) {
    const Json& n = values::member(lp, "name");
    const std::string name = n.is_null() ? std::string() : values::strip(values::text_of(n));
    lp["name"] = name.empty() ? w._next_launch_point_name().toStdString() : name;
}

// The launch point of a result row: the id its header row carries.
std::optional<std::string> row_launch_id(QListWidget* list, QListWidgetItem* clicked) {
    if (!clicked) return std::nullopt;
    for (int r = list->row(clicked); r >= 0; --r) {
        QListWidgetItem* it = list->item(r);
        const QString t = it ? it->text() : QString();
        if (t.startsWith("---") && t.endsWith("---")) {
            const QVariant id = it->data(Qt::UserRole);
            if (!id.isValid()) return std::nullopt;
            return id.toString().toStdString();
        }
    }
    return std::nullopt;
}

// The trajectory of a result entry: a list, or a BallisticResultRecord holding one.
const Json& trajectory_of(const Json& entry) {
    static const Json none = Json::array();
    if (entry.is_array()) return entry;
    const Json& pts = values::member(entry, "trajectory_points");
    return pts.is_array() ? pts : none;
}

}  // namespace

// ---- result withdrawal ------------------------------------------------------

Json MainWindow::result_entity(const std::string& key, const Json& entry) const {
    Json meta;
    if (_balistik_sonuc_meta.is_object() && _balistik_sonuc_meta.contains(key))
        meta = _balistik_sonuc_meta[key];
    else if (entry.is_object() && entry.contains("_meta"))
        meta = entry["_meta"];
    // A result loaded from a project document carries no server id: it stands
    // under the one named after its launch point.
    if (!meta.is_object() || values::is_blank(values::member(meta, "client_id")))
        meta = Json{{"client_id", _balistik_sonuc_kimligi(key)}};
    return Json{{"lp_id", key}, {"_meta", meta}};
}

std::map<std::string, SeenVersion> MainWindow::result_versions_seen() {
    std::map<std::string, SeenVersion> seen;
    if (ballistic_results.is_object())
        for (auto it = ballistic_results.begin(); it != ballistic_results.end(); ++it)
            seen.emplace(it.key(), _seen_for_delete(result_entity(it.key(), it.value())));
    return seen;
}

bool MainWindow::withdraw_result_entity(const std::string& key, const Json& entry, const SeenVersion& seen) {
    const Json entity = result_entity(key, entry);
    if (_balistik_sonuc_meta.is_object()) _balistik_sonuc_meta.erase(key);
    return _sonucu_geri_cek("ballistic_result", entity, seen);
}

namespace {
// A result's points as a short text: the same points give the same digest in
// every run, so a job kept across a restart still knows the result it was about.
std::string points_digest(const Json& entry) {
    const std::string text = json_text::compact(trajectory_of(entry));
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
}
}  // namespace

Json MainWindow::result_withdrawal_job(const Json& lp, const SeenVersion& seen) const {
    if (!lp.is_object() || !lp.contains("id") || !ballistic_results.is_object()) return nullptr;
    const std::string key = values::text_of(lp.at("id"));
    auto it = ballistic_results.find(key);
    if (it == ballistic_results.end()) return nullptr;
    return Json{{"kind", "ballistic_result"}, {"lp_id", key}, {"entity", result_entity(key, *it)},
                {"seen", seen.version()}, {"points", points_digest(*it)}};
}

void MainWindow::_run_result_withdrawal(const Json& job) {
    const std::string key = values::text_of(values::member(job, "lp_id"));
    const SeenVersion seen = SeenVersion::of(values::member(job, "seen"));
    if (key.empty()) return;
    if (ballistic_results.is_object() && ballistic_results.contains(key)) {
        const Json entry = ballistic_results[key];
        // A rerun since (here, or a colleague's the feed brought) is not the result the user dropped.
        if (points_digest(entry) != values::text_of(values::member(job, "points"))) {
            log().info("Balistik sonuç geri çekilmedi, yerinde daha yenisi var: lp_id=" + key);
            return;
        }
        withdraw_result_entity(key, entry, seen);
        ballistic_results.erase(key);
        update_ballistic_list();
        visualize_full_scene();
        return;
    }
    // Not held here (gone by the feed, or not loaded after a restart): the
    // server decides on the version the user saw.
    const Json& entity = values::member(job, "entity");
    if (entity.is_object()) _sonucu_geri_cek("ballistic_result", entity, seen);
}

// ---- names, estimates, scripts ------------------------------------------------

QString MainWindow::_next_launch_point_name() const {
    std::set<QString> names;
    if (launch_points.is_array())
        for (const Json& lp : launch_points) names.insert(qs(values::text_of(values::member(lp, "name"))));
    for (long long n = 1;; ++n) {
        const QString candidate = DEFAULT_LP_NAME + " " + QString::number(n);
        if (!names.count(candidate)) return candidate;
    }
}

double MainWindow::_menzil_tahmini(const Json& lp) {
    const Json& v = values::member(lp, "velocity_ms");
    const double speed = v.is_null() ? 800.0 : values::to_finite(v).value_or(800.0);
    return speed * speed / 9.81 * 0.8 / 1000.0;
}

// A positive max_range_km stays; otherwise the estimate is written into the record.
static double prepared_range(Json& lp) {
    const double given = values::to_double(values::member(lp, "max_range_km")).value_or(0.0);
    if (given > 0.0) return given;
    const double est = MainWindow::_menzil_tahmini(lp);
    lp["max_range_km"] = est;
    return est;
}

// ---- launch points from the ribbon and from the map --------------------------

void MainWindow::add_ballistic_point_ribbon() {
    editor_dialogs::BallisticDialog dlg(this, Json(), rcs_models);
    dlg.name_edit->setText(_next_launch_point_name());
    std::optional<Json> rec = run_launch_dialog(*this, dlg);
    if (!rec) return;
    Json lp = std::move(*rec);
    name_launch_point(*this, lp);
    lp["id"] = new_id();
    _attach_meta(lp, "launch_point");
    Json& list = launch_list(*this);
    list.push_back(std::move(lp));
    _sync_push_entity("launch_point", list.back());
    update_launch_points_list();
}

void MainWindow::start_ballistic_prep_context() {
    if (const auto p = konum_oku(last_clicked_point, "Balistik hazırlık")) start_ballistic_prep(p->lat, p->lon, p->alt);
}

void MainWindow::start_ballistic_prep(double lat, double lon, double alt) {
    if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(alt)) {
        log().warning("Balistik hazırlık: konum sayı değil");
        return;
    }
    editor_dialogs::BallisticDialog dlg(this, Json(), rcs_models);
    dlg.name_edit->setText(_next_launch_point_name());
    dlg.lat_edit->setText(qs(json_text::repr(lat)));
    dlg.lon_edit->setText(qs(json_text::repr(lon)));
    dlg.alt_edit->setText(qs(json_text::repr(alt)));
    dlg.lat_edit->setEnabled(false);
    dlg.lon_edit->setEnabled(false);
    std::optional<Json> rec = run_launch_dialog(*this, dlg);
    if (!rec) return;

    Json lp = std::move(*rec);
    lp["id"] = new_id();
    const double range = prepared_range(lp);
    name_launch_point(*this, lp);
    _attach_meta(lp, "launch_point");
    Json& list = launch_list(*this);
    list.push_back(std::move(lp));
    ballistic_prep_data = list.back();
    _ballistic_prep_yeni = true;
    _sync_push_entity("launch_point", list.back());
    update_launch_points_list();

    // The circle stands where the user clicked, whatever the dialog returned.
    page().show_range_circle(lat, lon, range);
    _analiz_kutusu_goster(AnalizKutusu::bilgi, "Hedef Seçimi",
                          "Fırlatma Noktası Eklendi! Şimdi harita üzerinde sağ tıklayarak 'Balistik: Hedef Olarak "
                          "Vur' seçeneğini kullanın.");
}

void MainWindow::_balistik_hedef_hazirla(Json& lp_params) {
    if (!lp_params.is_object()) throw std::invalid_argument("fırlatma noktası bir kayıt değil");
    const auto lat = coord(lp_params, "lat");
    const auto lon = coord(lp_params, "lon");
    const double range = prepared_range(lp_params);
    ballistic_prep_data = lp_params;
    _ballistic_prep_yeni = false;
    if (!lat || !lon) {
        log().warning("Menzil dairesi çizilmedi: fırlatma noktasının konumu sayı değil");
        return;
    }
    page().show_range_circle(*lat, *lon, range);
}

void MainWindow::_balistik_hedefi_birak(const Json& edited_lp) {
    if (!has_id(edited_lp) || !has_id(ballistic_prep_data) || ballistic_prep_data.at("id") != edited_lp.at("id")) return;
    ballistic_prep_data = Json();
    _ballistic_prep_yeni = false;
    page().clear_range_circle_if_defined();
    // Its "new target" box, when still open, says what no longer holds.
    for (QMessageBox* box : findChildren<QMessageBox*>())
        if (box->isVisible() && box->windowTitle() == "Hedef Seçimi") box->done(QMessageBox::Ok);
    log().info("Hedef seçimi bırakıldı: fırlatma noktası sunucudaki haliyle alındı");
}

Json* MainWindow::_hazirlik_kaydi() {
    if (!ballistic_prep_data.is_object() || !launch_points.is_array()) return nullptr;
    for (Json& lp : launch_points)
        if (lp == ballistic_prep_data) return &lp;
    // Check marks and the enabled flag are written into the stored record in
    // place; it is still the record the preparation was made for.
    if (!has_id(ballistic_prep_data)) return nullptr;
    auto without_flags = [](Json r) {
        r.erase("checked");
        r.erase("active");
        return r;
    };
    const Json want = without_flags(ballistic_prep_data);
    for (Json& lp : launch_points)
        if (has_id(lp) && lp.at("id") == ballistic_prep_data.at("id") && without_flags(lp) == want) return &lp;
    return nullptr;
}

// ---- the strike ----------------------------------------------------------------

void MainWindow::execute_ballistic_strike() {
    if (!ballistic_prep_data.is_object()) return;
    const auto target = konum_oku(last_clicked_point, "Balistik atış");
    if (!target) return;

    const Json& prep = ballistic_prep_data;
    const double max_range = values::to_double(values::member(prep, "max_range_km")).value_or(0.0);
    if (max_range > 0.0) {
        try {
            if (!geod) throw std::runtime_error("geodesic calculator not available");
            const auto lat1 = coord(prep, "lat");
            const auto lon1 = coord(prep, "lon");
            if (!lat1 || !lon1) throw std::invalid_argument("launch position is not a number");
            double s12 = 0.0, azi1 = 0.0, azi2 = 0.0;
            geod_inverse(geod.get(), *lat1, *lon1, target->lat, target->lon, &s12, &azi1, &azi2);
            if (!std::isfinite(s12)) throw std::runtime_error("distance is not finite");
            const double dist_km = s12 / 1000.0;
            if (dist_km > max_range) {
                _analiz_kutusu_goster(AnalizKutusu::uyari, "Menzil Hatası",
                                      qs("Seçilen hedef (" + values::format_fixed(dist_km, 1) +
                                         " km) bu füzenin maksimum menzilini (" + values::format_fixed(max_range, 1) +
                                         " km) aşıyor!\n\nLütfen menzil dairesi içinde bir nokta seçin."));
                return;
            }
        } catch (const std::exception& e) {
            std::cout << "Distance calculation error: " << e.what() << std::endl;
        }
    }

    Json params = prep;
    params["target_lat"] = target->lat;
    params["target_lon"] = target->lon;
    params["target_alt"] = target->alt;

    // An earlier run is stopped, and waited for a bounded time only; if it
    // still runs, its late result is dropped (see the handlers below).
    if (bal_thread && helpers::thread_calisiyor(bal_thread)) {
        QThread* old = bal_thread.data();
        if (auto* e = qobject_cast<trajectory_engine::TrajectoryEngine*>(bal_worker.data())) e->stop();
        old->quit();
        const int ms = static_cast<int>(config::get_int("THREAD_CLEANUP_TIMEOUT_MS", 2000));
        if (!old->wait(ms)) {
            log().warning("Önceki balistik çalışma " + std::to_string(ms) + " ms içinde durmadı; sonucu kullanılmayacak");
            const bool queued = std::any_of(active_threads.begin(), active_threads.end(),
                                            [old](const QPointer<QThread>& t) { return t.data() == old; });
            if (!queued && old->parent() == this) _thread_birak(old);
        }
    }
    bal_thread = nullptr;
    bal_worker = nullptr;

    _set_ui_busy(true, "Balistik Atış Çözümleniyor...");

    _balistik_kosusu_basladi(params);
    auto* thread = new QThread(this);
    thread->setObjectName("balistik-atis");
    auto* engine = new trajectory_engine::TrajectoryEngine(params);
    engine->moveToThread(thread);
    const QPointer<QObject> eng(engine);
    connect(thread, &QThread::started, engine, &trajectory_engine::TrajectoryEngine::run);
    connect(engine, &trajectory_engine::TrajectoryEngine::finished, this, [this, eng](const Json& traj) {
        guard::run("Balistik atış sonucu işlenemedi: ", [&] {
            if (!eng || bal_worker.data() != eng.data()) {
                log().info("Yerine yenisi başlatılmış balistik atışın sonucu kullanılmadı");
                return;
            }
            on_ballistic_finished(traj);
        });
    });
    connect(engine, &trajectory_engine::TrajectoryEngine::error, this, [this, eng](const QString& text) {
        guard::run("Balistik atış hatası işlenemedi: ", [&] {
            if (!eng || bal_worker.data() != eng.data()) {
                log().info("Yerine yenisi başlatılmış balistik atış bitti: " + text.toStdString());
                return;
            }
            on_ballistic_error(text);
        });
    });
    connect(engine, &trajectory_engine::TrajectoryEngine::finished, thread, &QThread::quit, Qt::DirectConnection);
    connect(engine, &trajectory_engine::TrajectoryEngine::error, thread, &QThread::quit, Qt::DirectConnection);
    // Its handlers ran before this (posted earlier); nothing runs in the engine any more.
    connect(thread, &QThread::finished, thread, [thread, eng] {
        delete eng.data();
        thread->deleteLater();
    });
    bal_thread = thread;
    bal_worker = engine;
    thread->start();

    ballistic_prep_data = Json();
    page().clear_range_circle();
}

void MainWindow::cancel_ballistic_prep_context() {
    if (!ballistic_prep_data.is_null()) {
        if (_ballistic_prep_yeni) {
            if (const Json* rec = _hazirlik_kaydi()) {
                for (std::size_t i = 0; i < launch_points.size(); ++i) {
                    if (&launch_points[i] != rec) continue;
                    const Json removed = launch_points[i];
                    launch_points.erase(launch_points.begin() + static_cast<std::ptrdiff_t>(i));
                    // Nothing was asked: it goes on what the window holds now.
                    _sync_push_delete("launch_point", removed, _seen_for_delete(removed));
                    break;
                }
            }
        }
        ballistic_prep_data = Json();
        update_launch_points_list();
        visualize_full_scene();
    }
    page().clear_range_circle_if_defined();
}

// ---- the launch-point list -------------------------------------------------------

void MainWindow::update_launch_points_list() {
    auto* tree = qobject_cast<VarlikAgaci*>(lst_launch_points);
    if (!tree) return;
    const QSignalBlocker block(tree);
    tree->clear();
    if (!launch_points.is_array()) return;
    for (Json& lp : launch_points) {
        try {
            if (!lp.is_object()) throw std::invalid_argument("kayıt bir harita değil");
            if (!lp.contains("id")) lp["id"] = new_id();
            const QString name = lp.contains("name") ? qs(values::text_of(lp["name"])) : DEFAULT_LP_NAME;
            auto number = [&lp](const char* key) {
                if (!lp.contains(key)) return 0.0;
                if (!lp[key].is_number()) throw std::invalid_argument(std::string(key) + " sayı değil");
                return lp[key].get<double>();
            };
            const double lat = number("lat");
            const double lon = number("lon");
            auto* item = new VarlikOgesi(name + " (" + qs(values::format_fixed(lat, 4)) + ", " +
                                         qs(values::format_fixed(lon, 4)) + ")");
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(values::truthy_or_absent(lp, "checked") ? Qt::Checked : Qt::Unchecked);
            if (!values::truthy_or_absent(lp, "active")) {
                item->setForeground(QBrush(Qt::red));
                QFont f = item->font();
                f.setStrikeOut(true);
                item->setFont(f);
            }
            tree->addItem(item);
        } catch (const std::exception& e) {
            log().warning(std::string("Balistik listeye öğe eklenirken hata: ") + e.what());
            // The record still gets a leaf of its own (it can be ticked and
            // deleted), so the rows after it keep standing for their own records.
            const Json& n = values::member(lp, "name");
            const bool named = lp.is_object() && lp.contains("name");
            auto* leaf = new VarlikOgesi((named ? qs(values::text_of(n)) : DEFAULT_LP_NAME) + " (?, ?)");
            leaf->setFlags(leaf->flags() | Qt::ItemIsUserCheckable);
            leaf->setCheckState(values::truthy_or_absent(lp, "checked") ? Qt::Checked : Qt::Unchecked);
            tree->addItem(leaf);
        }
    }
}

// ---- editing and deleting launch points ------------------------------------------

namespace {

// The keys whose change makes a launch point's stored results invalid, in the order compared.
constexpr const char* FLIGHT_KEYS[] = {"velocity_ms",  "mass_kg",       "drag_coeff",      "cross_area_m2",
                                       "thrust_n",     "isp_s",         "burn_time_s",     "max_range_km",
                                       "elevation_deg", "azimuth_deg",  "is_quasi",        "use_dynamic_drag",
                                       "use_altitude_thrust", "rcs_model"};

// Keys the dialog does not return but the stored record keeps.
// The launch-point dialog's keys but the name (an emptied name keeps the stored one).
const std::vector<std::string> DIALOG_KEYS = {
    "lat",          "lon",           "alt",        "azimuth_deg", "elevation_deg",    "mass_kg",
    "drag_coeff",   "cross_area_m2", "thrust_n",   "isp_s",       "burn_time_s",      "step_time_s",
    "max_range_km", "is_quasi",      "use_dynamic_drag", "use_altitude_thrust", "missile_model", "rcs_model",
    "target_lat",   "target_lon"};

const QString RERUN = QStringLiteral("Aynı Ayarlarla Yeniden Analiz");
const QString NEW_TARGET = QStringLiteral("Yeni Hedef Seç");
const QString CANCEL = QStringLiteral("İptal");

// Numbers compare by value (1 == 1.0, true == 1); everything else as it is.
bool same_value(const Json& a, const Json& b) {
    auto number = [](const Json& v) -> std::optional<double> {
        if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
        if (v.is_number()) return v.get<double>();
        return std::nullopt;
    };
    const auto x = number(a), y = number(b);
    if (x && y) return *x == *y;
    return a == b;
}

bool flight_parameters_changed(const Json& stored, const Json& edited) {
    for (const char* k : FLIGHT_KEYS)
        if (!same_value(values::member(stored, k), values::member(edited, k))) return true;
    return false;
}

// Where the launch point `rec` (once at `row`) is now: the row when it still
// holds it, else the record with its id, else an equal one; -1 when gone.
// Modal dialogs run event loops, and the tree writes check marks in place.
int find_launch_point(const Json& lps, int row, const Json& rec) {
    if (!lps.is_array()) return -1;
    const bool by_id = has_id(rec);
    auto same = [&](const Json& lp) { return by_id ? has_id(lp) && lp.at("id") == rec.at("id") : lp == rec; };
    if (row >= 0 && std::size_t(row) < lps.size() && same(lps[std::size_t(row)])) return row;
    for (std::size_t i = 0; i < lps.size(); ++i)
        if (same(lps[i])) return int(i);
    return -1;
}

// The version a launch point's result stood on before a question; never seen
// when it had none then (one a poll brings under the question is not the user's to drop).
SeenVersion result_seen(MainWindow& w, const Json& lp) {
    if (!has_id(lp) || !w.ballistic_results.is_object()) return SeenVersion::never_seen();
    const std::string key = values::text_of(lp.at("id"));
    auto it = w.ballistic_results.find(key);
    if (it == w.ballistic_results.end()) return SeenVersion::never_seen();
    return w._seen_for_delete(w.result_entity(key, *it));
}

QString three_way_box(MainWindow& w, const QString& title, const QString& text) {
    const QStringList buttons{RERUN, NEW_TARGET, CANCEL};
    if (w._yeniden_analiz_sorusu) return w._yeniden_analiz_sorusu(title, text, buttons);
    QMessageBox box(&w);
    box.setWindowTitle(title);
    box.setText(text);
    box.setIcon(QMessageBox::Question);
    QAbstractButton* rerun = box.addButton(RERUN, QMessageBox::AcceptRole);
    QAbstractButton* target = box.addButton(NEW_TARGET, QMessageBox::ActionRole);
    box.addButton(CANCEL, QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == rerun) return RERUN;
    if (box.clickedButton() == target) return NEW_TARGET;
    return box.clickedButton() ? CANCEL : QString();
}

// The edited record: the dialog's keys over what it cannot show.
Json merge_edit(Json edited, const Json& stored) {
    const std::string name = values::strip(values::text_of(values::member(edited, "name")));
    if (!name.empty())
        edited["name"] = name;
    else if (stored.contains("name"))
        edited["name"] = stored.at("name");
    else
        edited.erase("name");
    // What the dialog does not show stays as stored; a field it shows that the
    // record lacked and nobody typed stays absent.
    Json out = record_edit::over(stored, edited, DIALOG_KEYS);
    // A stored record without an id gets one here: results are kept under it.
    out["id"] = has_id(stored) ? stored.at("id") : Json(new_id());
    return out;
}

void edit_current_launch_point(MainWindow& w) {
    auto* tree = qobject_cast<VarlikAgaci*>(w.lst_launch_points);
    if (!tree) return;
    Json& lps = launch_list(w);
    const int row = tree->currentRow();
    if (row < 0 || row >= int(lps.size())) return;
    const Json stored = lps[std::size_t(row)];  // a copy: the dialog runs its own event loop
    if (!stored.is_object()) {
        log().warning("Fırlatma noktası düzenlenemedi: kayıt bir harita değil");
        return;
    }
    const Json seen = w._version_seen(stored);
    // The results an edit of the flight parameters drops: as they stood when the dialog opened.
    const SeenVersion results_seen = result_seen(w, stored);
    editor_dialogs::BallisticDialog dlg(&w, stored, w.rcs_models);
    std::optional<Json> rec = run_launch_dialog(w, dlg);
    if (!rec) return;

    int pos = find_launch_point(lps, row, stored);
    Json base = seen;
    const bool restored = pos < 0;
    if (restored) {
        // Deleted while the editor was open.
        std::optional<Json> back = w._edit_of_deleted("launch_point", stored, merge_edit(*rec, stored));
        if (!back) {
            w.update_launch_points_list();
            return;
        }
        lps.push_back(std::move(*back));
        pos = int(lps.size()) - 1;
        base = nullptr;  // the user has just been shown the deletion
    }
    // The tree may have changed the check mark meanwhile: that is kept too.
    Json edited = merge_edit(std::move(*rec), lps[std::size_t(pos)]);
    w._attach_meta(edited, "launch_point");
    lps[std::size_t(pos)] = edited;
    const bool new_flight = flight_parameters_changed(stored, edited);
    // The result of the old flight goes once the edit is taken: an edit refused
    // as stale, whose server record the user takes, keeps it.
    w._sync_push_entity("launch_point", lps[std::size_t(pos)], base,
                        new_flight ? w.result_withdrawal_job(edited, results_seen) : Json());
    if (restored) w.visualize_full_scene();

    if (new_flight) {
        w._balistik_hedef_hazirla(lps[std::size_t(pos)]);
        w._analiz_kutusu_goster(StudyControlMixin::AnalizKutusu::bilgi, "Hedef Seçimi",
                                "Parametreler değiştirildi — yeni hedef seçimi gerekli!\n\nHarita üzerinde sağ "
                                "tıklayarak 'Balistik: Hedef Olarak Vur' seçeneğini kullanın.");
    } else {
        const QString choice = three_way_box(w, "Analiz", "Parametreler değişmedi. Ne yapmak istersiniz?");
        // The box ran its own event loop too.
        pos = find_launch_point(lps, pos, edited);
        if (pos >= 0 && choice == RERUN) {
            Json params = lps[std::size_t(pos)];
            w.run_ballistic_analysis_with_params(params);
        } else if (pos >= 0 && choice == NEW_TARGET) {
            w._balistik_hedef_hazirla(lps[std::size_t(pos)]);
            w._analiz_kutusu_goster(StudyControlMixin::AnalizKutusu::bilgi, "Hedef Seçimi",
                                    "Menzil dairesi gösterildi. Harita üzerinde sağ tıklayarak 'Balistik: Hedef "
                                    "Olarak Vur' seçeneğini kullanın.");
        }
    }
    w.update_launch_points_list();
}

void remove_checked_launch_points(MainWindow& w) {
    auto* tree = qobject_cast<VarlikAgaci*>(w.lst_launch_points);
    if (!tree) return;
    std::vector<int> rows;
    for (int r = 0; r < tree->count(); ++r)
        if (tree->item(r) && tree->item(r)->checkState() == Qt::Checked) rows.push_back(r);
    if (rows.empty() && tree->currentRow() >= 0) rows.push_back(tree->currentRow());
    if (rows.empty()) return;

    Json& lps = launch_list(w);
    // Each point with the versions of it and of its result before the question:
    // a poll under it may lay another's change on either.
    struct Asked {
        int row;
        Json rec;
        SeenVersion seen, results;
    };
    std::vector<Asked> asked;
    for (int r : rows)
        if (std::size_t(r) < lps.size()) {
            const Json& rec = lps[std::size_t(r)];
            asked.push_back({r, rec, w._seen_for_delete(rec), result_seen(w, rec)});
        }
    if (!w._analiz_kutusu_goster(StudyControlMixin::AnalizKutusu::soru, "Sil",
                                 "Seçili " + QString::number(rows.size()) +
                                     " fırlatma noktasını silmek istediğinize emin misiniz?"))
        return;

    // The question ran its own event loop: remove what was asked about, wherever it is now.
    std::map<int, const Asked*, std::greater<int>> at;
    for (const Asked& a : asked)
        if (const int p = find_launch_point(lps, a.row, a.rec); p >= 0) at.emplace(p, &a);
    for (const auto& [p, a] : at) {
        const Json rec = lps[std::size_t(p)];
        // Its result goes once the deletion is taken, as a place's attachments do.
        w._sync_push_delete("launch_point", rec, a->seen, w.result_withdrawal_job(rec, a->results));
        lps.erase(std::size_t(p));
    }

    w.update_launch_points_list();
    w.update_ballistic_list();
    if (lps.empty()) {
        w.ballistic_path = Json::array();
        w.page().clear_range_circle_if_defined();
    }
    w.visualize_full_scene();
}

}  // namespace

void MainWindow::edit_launch_point_by_index(int idx) {
    if (!launch_points.is_array() || idx < 0 || idx >= int(launch_points.size())) return;
    auto* tree = qobject_cast<VarlikAgaci*>(lst_launch_points);
    if (!tree) return;
    tree->setCurrentRow(idx);
    edit_selected_launch_point();
}

void MainWindow::edit_selected_launch_point(QTreeWidgetItem*) {
    _check_permission("manage_assets", [this] { edit_current_launch_point(*this); });
}

void MainWindow::remove_selected_launch_point() {
    _check_permission("manage_assets", [this] { remove_checked_launch_points(*this); });
}

// ---- the result list ---------------------------------------------------------

void MainWindow::update_ballistic_list() {
    if (!lst_bal) return;
    lst_bal->clear();
    const Json& lps = launch_points;
    const std::size_t n_lp = lps.is_array() ? lps.size() : 0;
    std::set<std::string> selected;
    if (auto* tree = qobject_cast<VarlikAgaci*>(lst_launch_points)) {
        for (VarlikOgesi* it : tree->selectedItems()) {
            const int row = tree->row(it);
            if (row < 0 || static_cast<std::size_t>(row) >= n_lp) continue;
            const Json& lp = lps[static_cast<std::size_t>(row)];
            if (has_id(lp)) selected.insert(values::text_of(lp.at("id")));
        }
    }

    // A launch point deleted here takes its result along once the server has
    // the deletion; until then the result is no nameless one either.
    std::set<std::string> going;
    if (replica_control)
        for (const Json& d : replica_control->deletions_not_taken("launch_point"))
            if (has_id(d)) going.insert(values::text_of(d.at("id")));
    const bool imperial = unit_mode == "imperial";
    int listed = 0;
    bool bad_alt = false;
    if (ballistic_results.is_object()) {
        for (auto it = ballistic_results.begin(); it != ballistic_results.end(); ++it) {
            const std::string key = it.key();
            if (!selected.empty() && !selected.count(key)) continue;
            const Json& traj = trajectory_of(it.value());
            const Json* lp = launch_point_with_id(lps, key);
            if (!lp && going.count(key)) continue;
            const Json& lp_name = lp ? values::member(*lp, "name") : Json();
            const QString name = lp && !lp_name.is_null() ? values::shown(values::text_of(lp_name)) : QStringLiteral("Bilinmeyen");
            auto* header = new QListWidgetItem("--- " + name + " (" + QString::number(traj.size()) + " nokta) ---");
            header->setBackground(QColor("#ddd"));
            header->setData(Qt::UserRole, qs(key));
            lst_bal->addItem(header);
            const std::size_t n = traj.size();
            for (std::size_t i = 0; i < n; ++i) {
                if (i % 10 != 0 && i != n - 1) continue;
                const Json& a = values::member(traj[i], "alt");
                std::optional<double> alt = a.is_null() ? std::optional<double>(0.0) : values::to_finite(a);
                if (!alt) {
                    bad_alt = true;
                    alt = 0.0;
                }
                const QString height = imperial ? qs(values::format_fixed(editor_dialogs::_m_to_ft(*alt), 0)) + "ft"
                                                : qs(values::format_fixed(*alt, 1)) + "m";
                auto* row = new QListWidgetItem("[" + QString::number(i) + "] " + height);
                row->setData(Qt::UserRole, qs(key));
                lst_bal->addItem(row);
            }
            ++listed;
        }
    }
    if (bad_alt) log().warning("Balistik sonuç listesi: sayı olmayan yükseklik 0 gösterildi");
    if (!listed) lst_bal->addItem("Analiz sonucu yok.");
}

bool MainWindow::clear_ballistic_path(const std::map<std::string, SeenVersion>* withdraw) {
    bool withdrawn = true;
    Json kept = Json::object();
    if (withdraw && ballistic_results.is_object())
        for (auto it = ballistic_results.begin(); it != ballistic_results.end(); ++it) {
            const auto asked = withdraw->find(it.key());
            if (asked == withdraw->end())
                kept[it.key()] = it.value();
            else
                withdrawn = withdraw_result_entity(it.key(), it.value(), asked->second) && withdrawn;
        }
    ballistic_results = std::move(kept);
    ballistic_path = Json::array();
    update_ballistic_list();
    page().clear_range_circle_if_defined();
    visualize_full_scene();
    return withdrawn;
}

void MainWindow::show_ballistic_results_context_menu(const QPoint& pos) {
    if (!lst_bal) return;
    QMenu menu(this);
    std::optional<std::string> target_id;
    QString quoted;
    if (auto id = row_launch_id(lst_bal, lst_bal->itemAt(pos))) {
        if (const Json* lp = launch_point_with_id(launch_points, *id)) {
            target_id = id;
            quoted = "\"" + values::shown(values::text_of(values::member(*lp, "name"))) + "\"";
        }
    }
    const bool has_results = ballistic_results.is_object() && !ballistic_results.empty();
    QAction* del = nullptr;
    QAction* go = nullptr;
    if (target_id && ballistic_results.is_object() && ballistic_results.contains(*target_id))
        del = menu.addAction("🗑️ " + quoted + " Sonuçlarını Sil");
    QAction* clear = menu.addAction("🧹 Tüm Analiz Sonuçlarını Temizle");
    clear->setEnabled(has_results);
    menu.addSeparator();
    if (target_id) go = menu.addAction("🎯 " + quoted + " Konumuna Git");

    // Before the menu and its question: a poll under them may lay another's change on a result.
    const std::map<std::string, SeenVersion> seen = result_versions_seen();

    // The list's signal gives viewport coordinates.
    const QPoint global = lst_bal->viewport()->mapToGlobal(pos);
    QAction* chosen = _bal_menu_exec ? _bal_menu_exec(&menu, global) : menu.exec(global);
    if (!chosen) return;

    if (chosen == del) {
        if (!_analiz_kutusu_goster(AnalizKutusu::soru, "Silme Onayı",
                                   quoted + " için analiz sonuçları silinecek.\nDevam etmek istiyor musunuz?"))
            return;
        bool withdrawn = true;
        const auto asked = seen.find(*target_id);
        if (asked != seen.end() && ballistic_results.is_object() && ballistic_results.contains(*target_id)) {
            withdrawn = withdraw_result_entity(*target_id, ballistic_results[*target_id], asked->second);
            ballistic_results.erase(*target_id);
        }
        update_ballistic_list();
        visualize_full_scene();
        if (withdrawn)
            statusBar()->showMessage(quoted + " analiz sonuçları silindi.", 3000);
        else
            _analiz_mesaji("warning", "Balistik Sonuçlar", _sunucuda_silinemedi(quoted, {"the ballistic trajectory"}));
    } else if (chosen == clear) {
        if (!_analiz_kutusu_goster(AnalizKutusu::soru, "Temizleme Onayı",
                                   "Tüm balistik analiz sonuçları silinecek.\nDevam etmek istiyor musunuz?"))
            return;
        if (clear_ballistic_path(&seen))
            statusBar()->showMessage("Tüm balistik analiz sonuçları temizlendi.", 3000);
        else
            _analiz_mesaji("warning", "Balistik Sonuçlar",
                           _sunucuda_silinemedi(QString(), {"some ballistic trajectories"}));
    } else if (chosen == go) {
        const Json* lp = launch_point_with_id(launch_points, *target_id);
        if (!lp) return;
        const auto at = konum_oku(*lp, "Fırlatma noktasına gidilemedi");
        if (!at) return;
        if (!page().fly_to_point(Json(at->lon), Json(at->lat), Json(at->alt), 5000)) return;
        statusBar()->showMessage("🎯 " + quoted + " konumuna odaklanılıyor...", 3000);
    }
}
