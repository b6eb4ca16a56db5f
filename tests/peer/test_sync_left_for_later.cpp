// What a window keeps and says when a colleague's change meets the user's own,
// with two real windows on one peer: an edit of a deleted record left for
// later waits and comes back; the flight-point editor and the place map pick
// ask about a deletion as the other editors do; taking the server's launch point
// ends the target selection made for the edit; a result of a launch point
// deleted here is no nameless row; a window that loaded the saved document
// withdraws no result at the cap whose maker it does not know.
#include <QFloat16>
#include <QWebEngineHistory>

#include "window/desk_shell.h"

#include "analysis/trajectory_engine.h"
#include "config.h"
#include "managers/replica_control.h"
#include "server/store_link.h"
#include "support/geotiff_fixture.h"
#include "support/modal_script.h"
#include "support/recording_page.h"
#include "support/store_peer.h"
#include "support/test_root.h"
#include "support/window_test.h"
#include "utils/values.h"
#include "views/editor_dialogs.h"
#include "views/holdings_tree.h"
#include "views/pin_board.h"
#include "window/bridge.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <functional>
#include <memory>

namespace {

std::string cid_of(const Json& r) { return r["_meta"]["client_id"].get<std::string>(); }

Json radar(const std::string& name) { return Json{{"name", name}, {"lat", 39.9}, {"lon", 32.8}, {"range", 150.0}}; }

Json launch_point(const std::string& id) {
    return Json{{"id", id}, {"name", "Atış " + id}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 0.0},
                {"azimuth_deg", 90.0}, {"elevation_deg", 45.0}, {"mass_kg", 500.0}, {"drag_coeff", 0.3},
                {"cross_area_m2", 0.1}, {"thrust_n", 0.0}, {"isp_s", 0.0}, {"burn_time_s", 0.0},
                {"step_time_s", 0.1}, {"max_range_km", 100.0}};
}

Json trajectory(int n) {
    Json t = Json::array();
    for (int i = 0; i < n; ++i) t.push_back(Json{{"lat", 39.0 + 0.01 * i}, {"lon", 32.0}, {"alt", 10.0 * i}, {"time", 1.0 * i}});
    return t;
}

// A finished run of the launch point, as the engine hands it to the window.
void run_of(MainWindow& w, const Json& lp, int points = 3) {
    trajectory_engine::TrajectoryEngine engine(lp);
    w.on_ballistic_finished(trajectory(points), &engine);
}

Json place(const std::string& id) {
    return Json{{"id", id}, {"category", "c1"}, {"name", id}, {"lat", 39.9}, {"lon", 32.8}, {"alt", 900.0},
                {"note", ""}, {"custom_fields", Json::object()}, {"files", Json::array()}, {"links", Json::array()}};
}

// The box's answer: its title and text kept, `word` clicked.
modal_script::Step answer(QString& title, QString& text, const char* word) {
    return [&title, &text, word](QWidget* m) {
        title = m->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(m)) text = box->text();
        modal_script::click_button(m, word);
    };
}

using store_peer::Bound;

// The colleague deletes the record as the ribbon does, and `b` sees it go.
template <class Gone>
bool deleted_by(Bound& a, Bound& b, const char* type, Json& a_list, Gone b_gone) {
    const Json gone = a_list[0];
    a_list.erase(0);
    a.w._sync_push_delete(type, gone, a.w._seen_for_delete(gone));
    return a.sent() && b.land(b_gone);
}

}  // namespace

class TestSyncLeftForLater : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    std::unique_ptr<store_peer::StorePeer> peer_;

    Json stored(const Json& pid, const std::string& cid) {
        for (const Json& e : store_peer::entities(*peer_, pid))
            if (e["client_id"] == Json(cid)) return e["data"];
        return nullptr;
    }
    Json bind_both(Bound& a, Bound& b, const std::string& name) {
        const Json pid = b.w.store_link->create_project(name).second["id"];
        b.bind(pid);
        a.bind(pid);
        return pid;
    }

private slots:
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        config::set("DB_ENABLED", true);
        config::set("DB_SYNC_INTERVAL_SEC", 1);
        qputenv("TARVISK_APP_DIR", dir_.path().toUtf8());
        pin_board::save_categories(json_text::loads(R"([{"id": "c1", "emoji": "🏠", "name": "Ev", "fields": []}])"));
        test_support::grant({"manage_assets", "manage_drawings", "manage_pins", "run_analysis"});
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    void cleanup() {
        peer_.reset();
        test_support::sign_out();
        test_root::restore_app_dir();
        config::reset_overrides();
    }

    // B's radar editor is open while A deletes the radar; B's OK asks, and B
    // leaves it for later. The edit waits as a conflict ("⚠ Çakışma"), in the
    // queue; when A brings the radar back the box comes again with A's
    // values, and "Benimkini Koru" puts B's edit on the peer and in A's window.
    void an_edit_of_a_deleted_record_left_for_later_comes_back() {
        Bound a(peer_->url(), "admin"), b(peer_->url(), "ayse");
        const Json pid = bind_both(a, b, "Sonra");
        a.add("radar", a.w.radars, radar("Kule"));
        QVERIFY(a.sent());
        QVERIFY(b.land([&] { return b.w.radars.size() == 1; }));
        const std::string cid = cid_of(a.w.radars[0]);
        const Json kept_by_a = a.w.radars[0];
        QStringList texts;
        modal_script::ModalScript script(20000);
        for (const char* word : {"Sonra Karar Ver", "Benimkini Koru"})
            script.then([&texts, word](QWidget* m) {
                if (auto* box = qobject_cast<QMessageBox*>(m)) texts << box->text();
                modal_script::click_button(m, word);
            });
        script.start();
        b.w._radar_editor = [&](const Json& start) -> std::optional<Json> {
            [&] { QVERIFY(deleted_by(a, b, "radar", a.w.radars, [&] { return b.w.radars.empty(); })); }();
            Json d = start;
            d["name"] = "B";
            d["range"] = 222.0;
            return d;
        };
        b.w.edit_radar_by_index(0);
        QVERIFY(QTest::qWaitFor([&] { return script.done() == 1; }, 15000));
        QVERIFY2(texts.value(0).contains("“B” siz düzenlerken başka bir kullanıcı tarafından silindi."), qPrintable(texts.value(0)));
        // Not dropped: an undecided conflict, the edit kept in the queue.
        QCOMPARE(b.rc().conflict_count(), 1);
        QCOMPARE(b.rc().conflict_of(cid)["mine"]["name"], Json("B"));
        QVERIFY(QTest::qWaitFor([&] { return b.w.lbl_db_status->text() == "⚠ Çakışma"; }, 5000));
        QVERIFY(b.rc().pending_changes().dump().find("\"B\"") != std::string::npos);
        QTest::qWait(2500);  // polls that bring nothing of it leave it as it is
        QCOMPARE(script.done(), 1);
        QVERIFY(b.w.radars.empty());
        QVERIFY(stored(pid, cid).is_null());

        // A brings it back: B is asked again, on A's record.
        a.w.radars.push_back(kept_by_a);
        a.w._attach_meta(a.w.radars[0], "radar", cid);
        a.w._sync_push_entity("radar", a.w.radars[0]);
        QVERIFY(a.sent());
        QVERIFY(QTest::qWaitFor([&] { return script.done() == 2; }, 15000));
        QVERIFY2(texts.value(1).contains("siz düzenlerken sunucuda admin tarafından değiştirildi") &&
                     texts.value(1).contains("name: B  ↔  Kule"),
                 qPrintable(texts.value(1)));
        QVERIFY(b.sent());
        QCOMPARE(b.rc().conflict_count(), 0);
        QCOMPARE(stored(pid, cid)["name"], Json("B"));
        QCOMPARE(stored(pid, cid)["range"], Json(222.0));
        QCOMPARE(b.w.radars.size(), std::size_t(1));
        QCOMPARE(b.w.radars[0]["name"], Json("B"));
        QVERIFY(a.land([&] { return a.w.radars.size() == 1 && a.w.radars[0]["name"] == Json("B"); }));
    }

    // B's flight-point dialog is open while A deletes the route: B's OK asks
    // in the editors' words; "Geri Yükle" brings the route back with the new
    // point, on the peer and in A's window; "Düzenlemeyi Bırak" leaves it gone.
    void a_flight_point_on_a_route_deleted_meanwhile_asks() {
        geotiff_fixture::TempDir dem;
        const geotiff_fixture::Raster hill = geotiff_fixture::hill(64, 64, 500.0);
        config::set("DEM_PATH", geotiff_fixture::write(dem.path("tepe.tif"), hill));
        config::set("USE_LOCAL_DEM", true);
        Bound a(peer_->url(), "admin"), b(peer_->url(), "ayse");
        const Json pid = bind_both(a, b, "Rota Silindi");
        const auto at = geotiff_fixture::pixel_center(hill, 32, 32);
        for (const bool restore : {true, false}) {
            const QByteArray what = restore ? "restored" : "dropped";
            a.add("flight_route", a.w.flight_routes,
                  Json{{"id", restore ? "r1" : "r2"}, {"name", "Rota"}, {"rcs_model", "F16"},
                       {"points", Json::array({Json{{"lat", at.lat}, {"lon", at.lon}, {"alt", 1500.0}}})}});
            QVERIFY2(a.sent(), what);
            QVERIFY2(b.land([&] { return b.w.flight_routes.size() == 1; }), what);
            const std::string cid = cid_of(a.w.flight_routes[0]);
            QString title, text;
            modal_script::ModalScript script(15000);
            script.then(answer(title, text, restore ? "Geri Yükle" : "Düzenlemeyi Bırak"));
            script.start();
            b.w._nokta_diyalogu = [&](const Json&) -> std::optional<Json> {
                [&] { QVERIFY(deleted_by(a, b, "flight_route", a.w.flight_routes, [&] { return b.w.flight_routes.empty(); })); }();
                return Json{{"name", "P"}, {"lat", at.lat}, {"lon", at.lon}, {"alt", 1000.0}};
            };
            b.w.update_route_list();
            b.w._rota_agaci()->setCurrentRow(0);
            b.w.add_flight_point();
            QVERIFY2(QTest::qWaitFor([&] { return script.done() == 1; }, 15000), what);
            QCOMPARE(title, QString("⚠ Çakışma"));
            QVERIFY2(text.contains("“Rota” siz düzenlerken başka bir kullanıcı tarafından silindi."), qPrintable(text));
            QVERIFY2(b.sent(), what);
            if (restore) {
                const Json route = stored(pid, cid);
                QCOMPARE(route["points"].size(), std::size_t(2));
                QCOMPARE(b.w.flight_routes.size(), std::size_t(1));
                QCOMPARE(b.w.flight_routes[0]["points"].size(), std::size_t(2));
                QVERIFY2(a.land([&] { return a.w.flight_routes.size() == 1 && a.w.flight_routes[0]["points"].size() == 2; }), what);
                QVERIFY(deleted_by(a, b, "flight_route", a.w.flight_routes, [&] { return b.w.flight_routes.empty(); }));
            } else {
                QVERIFY2(stored(pid, cid).is_null(), what);
                QVERIFY2(b.w.flight_routes.empty(), what);
            }
            QCOMPARE(b.rc().conflict_count(), 0);
        }
    }

    // B's place dialog waits for a link picked on the map while A deletes the
    // place. The click on a target and Esc each bring the form back with what
    // B typed (and the link picked), and its OK asks as the dialog's OK does:
    // "Geri Yükle" puts the place back on the peer with B's edit, "Düzenlemeyi
    // Bırak" leaves it gone.
    void a_place_deleted_across_a_map_pick_keeps_the_edit() {
        Bound a(peer_->url(), "admin"), b(peer_->url(), "ayse");
        const Json pid = bind_both(a, b, "Harita Seçimi");
        a.add("place", a.w.places, place("kule"));
        for (const bool by_click : {true, false}) {
            const QByteArray what = by_click ? "click" : "Esc";
            a.add("place", a.w.places, place("depo"));
            QVERIFY2(a.sent(), what);
            QVERIFY2(b.land([&] { return b.w.places.size() == 2; }), what);
            const std::string cid = cid_of(a.w.places.back());
            int dialogs = 0;
            QString kept_name;
            qsizetype kept_links = -1;
            b.w._place_dialog_run = [&](pin_board::PlaceDialog& d) {
                if (++dialogs == 1) {
                    d.txt_name->setText("Ana Depo");
                    d._link_from_map();
                    return d.result();
                }
                kept_name = d.txt_name->text();
                kept_links = d._pending_links.size();
                d._on_accept();
                return d.result();
            };
            b.w.edit_place_by_id("depo");
            QVERIFY2(b.w._link_selection_mode, what);
            const Json gone = a.w.places.back();
            a.w.places.erase(a.w.places.size() - 1);
            a.w._sync_push_delete("place", gone, a.w._seen_for_delete(gone));
            QVERIFY2(a.sent(), what);
            QVERIFY2(b.land([&] { return b.w.places.size() == 1; }), what);
            QString title, text;
            modal_script::ModalScript script(15000);
            script.then(answer(title, text, by_click ? "Geri Yükle" : "Düzenlemeyi Bırak"));
            script.start();
            if (by_click)
                b.w.bridge->onPlaceClicked(R"({"placeId": "kule"})");
            else
                b.w._on_escape();
            QVERIFY2(QTest::qWaitFor([&] { return script.done() == 1; }, 10000), what);
            QCOMPARE(title, QString("⚠ Çakışma"));
            QVERIFY2(text.contains("siz düzenlerken başka bir kullanıcı tarafından silindi."), qPrintable(text));
            QCOMPARE(dialogs, 2);  // the form came back
            QCOMPARE(kept_name, QString("Ana Depo"));
            QCOMPARE(kept_links, qsizetype(by_click ? 1 : 0));
            QVERIFY2(!b.w._link_selection_mode, what);
            QVERIFY2(b.sent(), what);
            if (by_click) {
                QCOMPARE(stored(pid, cid)["name"], Json("Ana Depo"));
                QCOMPARE(stored(pid, cid)["links"][0]["target_id"], Json("kule"));
                QVERIFY(a.land([&] { return a.w.places.size() == 2 && a.w.places.back()["name"] == Json("Ana Depo"); }));
                // Gone again for the next road.
                const Json back = a.w.places.back();
                a.w.places.erase(a.w.places.size() - 1);
                a.w._sync_push_delete("place", back, a.w._seen_for_delete(back));
                QVERIFY(a.sent() && b.land([&] { return b.w.places.size() == 1; }));
            } else {
                QVERIFY2(stored(pid, cid).is_null(), what);
                QCOMPARE(b.w.places.size(), std::size_t(1));
            }
            QCOMPARE(b.rc().conflict_count(), 0);
        }
    }

    // B gives a launch point new flight parameters while A changes it: the
    // edit is refused as stale, its box ("Parametreler değiştirildi") and its
    // range circle already up. "Sunucudakini Al" ends them: the box closes,
    // the circle goes, and no target selection takes the map's clicks.
    void taking_the_servers_launch_point_ends_its_target_selection() {
        Bound a(peer_->url(), "admin"), b(peer_->url(), "ayse");
        bind_both(a, b, "Hedef Seçimi");
        test_support::RecordingPage page;
        test_support::record_page(b.w, page);
        b.w.is_cesium_ready = true;
        b.add("launch_point", b.w.launch_points, launch_point("lp1"));
        QVERIFY(b.sent());
        QVERIFY(a.land([&] { return a.w.launch_points.size() == 1; }));
        const std::string cid = cid_of(b.w.launch_points[0]);
        b.rc().set_poll_interval(3600);  // B edits on what it saw before A's change
        a.w.launch_points[0]["note"] = "A düzeltti";
        a.w._attach_meta(a.w.launch_points[0], "launch_point");
        a.w._sync_push_entity("launch_point", a.w.launch_points[0]);
        QVERIFY(a.sent());
        int asked = 0;
        QString said;  // what the window says as the user decides
        b.w._conflict_prompt = [&](const Json&) {
            ++asked;
            for (QMessageBox* m : b.w.findChildren<QMessageBox*>())
                if (m->isVisible() && m->windowTitle() == "Hedef Seçimi") said = m->text();
            return std::optional<bool>(false);  // "Sunucudakini Al"
        };
        b.w._analiz_kutusu = nullptr;  // the real boxes
        bool closed_by_test = false;
        QTimer late;
        late.setSingleShot(true);
        QObject::connect(&late, &QTimer::timeout, [&] {
            for (QMessageBox* m : b.w.findChildren<QMessageBox*>())
                if (m->isVisible() && m->windowTitle() == "Hedef Seçimi") {
                    closed_by_test = true;
                    m->done(QMessageBox::Ok);
                }
        });
        late.start(8000);
        b.w._firlatma_diyalogu = [&](editor_dialogs::BallisticDialog& d) -> std::optional<Json> {
            std::optional<Json> r = d.get_data();
            if (r) (*r)["mass_kg"] = 900.0;  // a new flight
            return r;
        };
        b.w.update_launch_points_list();
        qobject_cast<VarlikAgaci*>(b.w.lst_launch_points)->setCurrentRow(0);
        b.w.edit_selected_launch_point(nullptr);
        QVERIFY2(said.startsWith("Parametreler değiştirildi"), qPrintable(said));
        QCOMPARE(asked, 1);
        QVERIFY2(!closed_by_test, "the new-target box stayed open after the server's record was taken");
        QVERIFY(b.sent());
        QCOMPARE(b.w.launch_points[0]["mass_kg"], Json(500.0));
        QCOMPARE(b.w.launch_points[0]["note"], Json("A düzeltti"));
        QVERIFY(b.w.ballistic_prep_data.is_null());
        int shown = -1, cleared = -1;
        for (int i = 0; i < int(page.scripts.size()); ++i) {
            if (page.scripts[std::size_t(i)].contains("showRangeCircle")) shown = i;
            if (page.scripts[std::size_t(i)].contains("clearRangeCircle")) cleared = i;
        }
        QVERIFY2(shown >= 0 && cleared > shown, "the range circle stayed on the map");
        late.stop();
    }

    // B deletes a launch point with a result while the server is away: the
    // result waits to go with the deletion, and is not listed as "Bilinmeyen".
    void a_deleted_launch_points_result_is_no_nameless_row() {
        Bound a(peer_->url(), "admin"), b(peer_->url(), "ayse");
        bind_both(a, b, "Bilinmeyen");
        b.add("launch_point", b.w.launch_points, launch_point("lp1"));
        run_of(b.w, b.w.launch_points[0]);
        QVERIFY(b.sent());
        QVERIFY(a.land([&] { return a.w.launch_points.size() == 1 && a.w.ballistic_results.contains("lp1"); }));
        auto rows = [](MainWindow& w) {
            QStringList out;
            for (int i = 0; i < w.lst_bal->count(); ++i) out << w.lst_bal->item(i)->text();
            return out;
        };
        b.w.update_ballistic_list();
        QVERIFY(rows(b.w).value(0).startsWith("--- Atış lp1 (3 nokta)"));
        peer_->server().stop();
        b.w._analiz_kutusu = [](StudyControlMixin::AnalizKutusu, const QString&, const QString&) { return true; };
        b.w.update_launch_points_list();
        qobject_cast<VarlikAgaci*>(b.w.lst_launch_points)->setCurrentRow(0);
        b.w.remove_selected_launch_point();
        QVERIFY(b.w.launch_points.empty());
        QCOMPARE(b.rc().pending_count(), 1);
        b.w.update_ballistic_list();
        QCOMPARE(rows(b.w), QStringList{"Analiz sonucu yok."});
    }

    // ed3 (ayse) has 100 ballistic results on the peer; admin saves the
    // project; a fresh window of admin's loads the saved document, which
    // names no maker, and runs the 101st. The cap drops the oldest half from
    // that window only: every one of ayse's results stays on the peer and in her window.
    void a_window_loaded_from_the_document_withdraws_no_colleagues_result() {
        Bound ed3(peer_->url(), "ayse"), saver(peer_->url(), "admin");
        const Json pid = bind_both(saver, ed3, "Sınır");
        const int cap = StudyControlMixin::MAX_BALLISTIC_TRAJECTORIES;
        for (int i = 0; i < cap; ++i) run_of(ed3.w, launch_point("e" + std::to_string(i)), 2);
        QVERIFY(ed3.sent());
        QVERIFY(saver.land([&] { return saver.w.ballistic_results.size() == std::size_t(cap); }));
        saver.w._analiz_kutusu = [](StudyControlMixin::AnalizKutusu, const QString&, const QString&) { return true; };
        saver.w._prompts.box = [](const QString&, const QString&, const QString&) {};
        saver.w.save_project_to_server();
        QVERIFY(QTest::qWaitFor([&] { return saver.w.progress->format() == "Sunucuya kaydedildi"; }, 15000));

        Bound ed2(peer_->url(), "admin");
        ed2.w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
        ed2.w._prompts.choose_project = [pid](const Json& list) {
            for (const Json& p : list)
                if (p.value("id", Json()) == pid) return p;
            return Json();
        };
        ed2.w.load_project_from_server();
        QVERIFY(QTest::qWaitFor([&] { return ed2.w.progress->format().startsWith("Loaded from server: "); }, 15000));
        QCOMPARE(ed2.w.ballistic_results.size(), std::size_t(cap));
        run_of(ed2.w, launch_point("yeni"), 2);
        QVERIFY(ed2.sent());
        QCOMPARE(ed2.w.ballistic_results.size(), std::size_t(cap / 2 + 1));
        int on_peer = 0;
        for (const Json& e : store_peer::entities(*peer_, pid)) on_peer += e["entity_type"] == Json("ballistic_result");
        QCOMPARE(on_peer, cap + 1);
        const Json deletes = peer_->ctx().db.query(
            "SELECT COUNT(*) AS n FROM store_changes WHERE project_id = ?1 AND action = 'delete'", {pid});
        QCOMPARE(deletes[0]["n"], Json(0));
        QTest::qWait(1500);
        QVERIFY(ed3.land([&] { return ed3.w.ballistic_results.size() == std::size_t(cap + 1); }));

        // Coverages dropped by a rerun or the cap go by the same rule: one of a
        // maker not known is not withdrawn, the window's user's own is.
        const Json unknown{{"radar_name", "X"}, {"_meta", {{"client_id", "coverage_bilinmeyen"}}}};
        const Json own{{"radar_name", "Y"}, {"_meta", {{"client_id", "coverage_kendi"}, {"created_by", "admin"}}}};
        QVERIFY(ed2.w._kapsama_birakilanlari_geri_cek(Json::array({unknown, own}), Json::array()));
        const Json queued = ed2.rc().queue_snapshot();
        QCOMPARE(queued.size(), std::size_t(1));
        QCOMPARE(queued[0]["client_id"], Json("coverage_kendi"));
        QCOMPARE(queued[0]["action"], Json("delete"));
    }
};

QTEST_MAIN(TestSyncLeftForLater)
#include "test_sync_left_for_later.moc"
