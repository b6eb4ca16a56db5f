// Link targets picked on the globe, in the window against a recording page and
// scripted place dialogs: the wait, a pick through the bridge, the dialog
// reopened on the next turn, Esc, a self pick, an unknown target, a source
// deleted meanwhile (the form back, its OK asking); and the category manager
// behind the ribbon's Edit.

#include "window/desk_shell.h"

#include "config.h"
#include "utils/helpers.h"
#include "support/modal_script.h"
#include "support/test_root.h"
#include "support/window_test.h"
#include "views/overlay_panel.h"
#include "views/pin_board.h"
#include "window/bridge.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <deque>

using test_support::RecordingPage;

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

Json place(const std::string& id, const std::string& name) {
    return Json{{"id", id}, {"category", "c1"}, {"name", name}, {"lat", 39.9}, {"lon", 32.85}, {"alt", 1000.0},
                {"note", ""}, {"custom_fields", Json::object()}, {"files", Json::array()}, {"links", Json::array()},
                {"_meta", Json{{"client_id", "place_" + id}}}};
}

struct Store : pin_board::PinFileHost {
    QStringList deletes;
    std::pair<bool, Json> upload_pin_file_to_server(const QString&, const QString&, const QString&, const Json&) override {
        return {false, "no"};
    }
    bool delete_pin_file_from_server(const QString& id) override {
        deletes << id;
        return true;
    }
};

// What a dialog showed when it opened.
struct Seen {
    QString name;
    Json links;
    Json files;
};

}  // namespace

class TestPlaceLinksWindow : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> w;
    RecordingPage page;
    Store* store = nullptr;
    std::deque<std::function<int(pin_board::PlaceDialog&)>> dialogs;  // one per opening, in order
    std::vector<Seen> seen;

    QString status() const { return w->statusBar()->currentMessage(); }

    // Opens A's dialog, which asks for a map pick after the name was changed and a file added.
    void start_pick() {
        dialogs.push_back([](pin_board::PlaceDialog& d) {
            d.txt_name->setText("A yeni");
            d.files->_pending_files.push_back(Json{{"name", "r.pdf"}, {"type", "document"}, {"server_id", "up1"}});
            d.files->_uploaded_ids.insert("up1");
            d._link_from_map();
            return d.result();
        });
        w->edit_place_by_id("a");
    }

private slots:
    void init() {
        test_support::quiet_window_settings();
        qputenv("TARVISK_APP_DIR", dir.path().toUtf8());
        helpers::set_resource_dir(dir.path().toStdString());
        QDir(dir.path()).removeRecursively();
        write(dir.path() + "/assets/app6_katalog.json", "{\"nesneler\": []}");
        pin_board::_app6_katalog_unut();
        pin_board::save_categories(json_text::loads(R"([{"id": "c1", "emoji": "🏠", "name": "Ev", "fields": []}])"));
        w = std::make_unique<MainWindow>();
        test_support::record_page(*w, page);
        page.clear();
        w->is_cesium_ready = true;
        auto s = std::make_unique<Store>();
        store = s.get();
        w->_pin_file_host = std::move(s);
        w->_push_kaydi = [](bool, const std::string&, const Json&) {};
        dialogs.clear();
        seen.clear();
        w->_place_dialog_run = [this](pin_board::PlaceDialog& d) {
            seen.push_back({d.txt_name->text(), d._pending_links, d.files->_pending_files});
            if (dialogs.empty()) return 0;
            auto f = dialogs.front();
            dialogs.pop_front();
            return f(d);
        };
        w->places = Json::array({place("a", "A"), place("b", "B")});
        test_support::grant({"manage_pins", "manage_assets", "manage_pin_categories"});
    }
    void cleanup() {
        test_support::close_quietly(w);
        test_support::sign_out();
        test_root::restore_app_dir();
        helpers::set_resource_dir("");
        config::reset_overrides();
        pin_board::_app6_katalog_unut();
    }

    void escape_without_a_wait() {
        w->statusBar()->clearMessage();
        w->_on_escape();
        QCOMPARE(page.scripts.size(), std::size_t(4));
        QCOMPARE(RecordingPage::unwrap(page.scripts[0]),
                 QString("try{ if(window.ZEF_Draw && ZEF_Draw._isDrawing) ZEF_Draw.cancel(); }catch(e){}"));
        QCOMPARE(RecordingPage::unwrap(page.scripts[1]),
                 QString("try{ if(window.ZEF_Measure && ZEF_Measure._isActive) ZEF_Measure.reset(); }catch(e){}"));
        QCOMPARE(RecordingPage::unwrap(page.scripts[2]), QString("try{ if(window.ZEF && ZEF.Teshis) ZEF.Teshis.kapat(); }catch(e){}"));
        QCOMPARE(RecordingPage::unwrap(page.scripts[3]), QString("try{ if(window.endFollow) endFollow(); }catch(e){}"));
        QTest::qWait(20);
        QCOMPARE(status(), QString());
        QVERIFY(seen.empty());
    }

    void pick_through_the_bridge() {
        start_pick();
        QVERIFY(w->_link_selection_mode);
        QCOMPARE(w->_link_selection_source_id, Json("a"));
        QCOMPARE(status(), QString("📍 Haritadan bağlantı seçimi: Bağlanmak istediğiniz yer işaretine tıklayın. (ESC = İptal)"));
        QVERIFY(store->deletes.isEmpty());  // the upload travels in the saved form
        QCOMPARE(w->_link_selection_saved_state["name"], Json("A yeni"));

        dialogs.push_back([](pin_board::PlaceDialog& d) {
            d._on_accept();
            return d.result();
        });
        page.clear();
        w->bridge->onPlaceClicked(R"({"placeId": "b"})");
        // Back from the page call with no dialog open: it opens on the next turn.
        QVERIFY(!w->_link_selection_mode);
        QVERIFY(w->_link_selection_saved_state.is_null());
        QCOMPARE(seen.size(), std::size_t(1));
        QCOMPARE(status(), QString("✅ 'B' bağlantı olarak eklendi."));
        w->bridge->onPlaceClicked(R"({"placeId": "a"})");  // pending: neither a pick nor a card
        w->_on_escape();
        QVERIFY(!page.contains("showCustomInfoCard"));
        QTRY_COMPARE(seen.size(), std::size_t(2));
        QCOMPARE(seen[1].name, QString("A yeni"));
        QCOMPARE(seen[1].links, json_text::loads(R"([{"target_id": "b", "target_name": "B", "note": ""}])"));
        QCOMPARE(seen[1].files.size(), std::size_t(1));
        QCOMPARE(w->places[0]["name"], Json("A yeni"));
        QCOMPARE(w->places[0]["links"], seen[1].links);
        QCOMPARE(w->places[1]["links"], json_text::loads(R"([{"target_id": "a", "target_name": "A yeni"}])"));
        QVERIFY(store->deletes.isEmpty());  // accepted: the upload is the place's
        QTest::qWait(30);
        QCOMPARE(seen.size(), std::size_t(2));  // the ignored click opened nothing
    }

    void refused_picks_reopen_without_a_link() {
        struct Case {
            const char* target;
            const char* box;
        };
        for (const Case& c : {Case{"a", "Uyarı|Bir yer işareti kendisine bağlanamaz."},
                              Case{"nobody", "Hata|Seçilen yer işareti bulunamadı."}}) {
            seen.clear();
            start_pick();
            modal_script::BoxAnswers boxes({"OK"});
            w->on_place_clicked(c.target);
            QCOMPARE(boxes.seen().size(), 0);  // not inside the click
            QTRY_COMPARE(seen.size(), std::size_t(2));
            QCOMPARE(boxes.seen(), QStringList{c.box});
            QCOMPARE(seen[1].name, QString("A yeni"));
            QVERIFY2(seen[1].links.empty(), c.target);
            QVERIFY(store->deletes.contains("up1"));  // that dialog was cancelled
            store->deletes.clear();
        }
    }

    void escape_during_a_wait() {
        start_pick();
        w->_on_escape();
        QVERIFY(!w->_link_selection_mode);
        QCOMPARE(status(), QString("Bağlantı seçimi iptal edildi."));
        QTRY_COMPARE(seen.size(), std::size_t(2));
        QCOMPARE(seen[1].name, QString("A yeni"));
        QVERIFY(seen[1].links.empty());
        QCOMPARE(seen[1].files.size(), std::size_t(1));
    }

    // The form comes back after the click (not inside it) with what was typed,
    // picked and uploaded, the deletion said; its cancel drops the upload, and
    // after Esc its OK asks as the dialog's OK does and "Geri Yükle" keeps the edit.
    void source_deleted_while_waiting() {
        start_pick();
        w->places.erase(w->places.begin());
        w->statusBar()->clearMessage();
        w->on_place_clicked("b");
        QCOMPARE(seen.size(), std::size_t(1));
        QTRY_COMPARE(seen.size(), std::size_t(2));
        QCOMPARE(seen[1].name, QString("A yeni"));
        QCOMPARE(seen[1].links.size(), std::size_t(1));
        QCOMPARE(seen[1].links[0]["target_id"], Json("b"));
        QCOMPARE(seen[1].files.size(), std::size_t(1));
        QVERIFY2(status().startsWith("Bu yer düzenlenirken başka bir kullanıcı tarafından silindi"), qPrintable(status()));
        QCOMPARE(store->deletes, QStringList{"up1"});  // that form was cancelled
        QCOMPARE(w->places.size(), std::size_t(1));

        store->deletes.clear();
        w->places = Json::array({place("a", "A"), place("b", "B")});
        Json asked;
        w->_conflict_prompt = [&](const Json& c) -> std::optional<bool> {
            asked = c;
            return true;
        };
        start_pick();
        w->places.erase(w->places.begin());
        dialogs.push_back([](pin_board::PlaceDialog& d) {
            d._on_accept();
            return d.result();
        });
        w->_on_escape();
        QTRY_COMPARE(seen.size(), std::size_t(4));
        QCOMPARE(seen[3].name, QString("A yeni"));
        QCOMPARE(asked["server"]["action"], Json("delete"));
        QCOMPARE(asked["mine"]["name"], Json("A yeni"));
        QCOMPARE(w->places.size(), std::size_t(2));
        QCOMPARE(w->places[1]["name"], Json("A yeni"));
        QVERIFY(store->deletes.isEmpty());  // the restored place keeps its upload
    }

    // A second dialog opened through the card during a wait replaces that wait: its OK is kept,
    // the click after it is no pick, and the first form's upload goes.
    void card_edit_during_a_wait_ends_it() {
        start_pick();
        dialogs.push_back([](pin_board::PlaceDialog& d) {
            d.txt_name->setText("A kart");
            d._on_accept();
            return d.result();
        });
        w->edit_place_by_id("a");
        QVERIFY(!w->_link_selection_mode);
        QVERIFY(w->_link_selection_saved_state.is_null());
        QCOMPARE(seen.size(), std::size_t(2));
        QCOMPARE(seen[1].name, QString("A"));  // a fresh form, not the waiting one
        QCOMPARE(store->deletes, QStringList{"up1"});
        QCOMPARE(w->places[0]["name"], Json("A kart"));
        modal_script::BoxAnswers boxes({"OK"});
        w->on_place_clicked("b");
        QTest::qWait(30);
        QVERIFY(boxes.seen().isEmpty());
        QCOMPARE(seen.size(), std::size_t(2));
        QCOMPARE(w->places[0]["name"], Json("A kart"));
        QVERIFY(w->places[0]["links"].empty());
    }

    // A second dialog that itself asks for a pick starts its own wait; the first form's upload goes.
    void card_edit_asking_a_pick_replaces_the_wait() {
        start_pick();
        dialogs.push_back([](pin_board::PlaceDialog& d) {
            d.txt_name->setText("A ikinci");
            d._link_from_map();
            return d.result();
        });
        w->edit_place_by_id("a");
        QVERIFY(w->_link_selection_mode);
        QCOMPARE(w->_link_selection_saved_state["name"], Json("A ikinci"));
        QCOMPARE(store->deletes, QStringList{"up1"});
    }

    // Closing during a wait or while its reopen is pending drops the form's upload, and a
    // pending reopen then opens nothing.
    void shutdown_drops_a_waiting_form() {
        for (const bool pending : {false, true}) {
            seen.clear();
            store->deletes.clear();
            start_pick();
            if (pending) w->on_place_clicked("b");
            w->safe_shutdown();
            QCOMPARE(store->deletes, QStringList{"up1"});
            QVERIFY(!w->_link_selection_mode && !w->_link_selection_reopen_pending);
            QTest::qWait(30);
            QCOMPARE(seen.size(), std::size_t(1));
            QCOMPARE(store->deletes, QStringList{"up1"});  // once
            w->places = Json::array({place("a", "A"), place("b", "B")});
        }
    }

    void category_manager_behind_edit() {
        test_support::grant({"manage_assets"});
        {
            modal_script::BoxAnswers boxes({"OK"});
            w->edit_selected_asset();
            QTRY_COMPARE(boxes.seen().size(), 1);
            QCOMPARE(boxes.seen()[0], QString("Yetki Hatası|Bu işlem için Yetkiniz bulunmuyor."));
        }
        test_support::grant({"manage_pins", "manage_pin_categories"});
        QString added;
        bool over_window = false, store_found = false;
        w->_category_manager_run = [&](pin_board::CategoryManagerDialog& m) {
            over_window = m.parent() == w.get();
            m._editor_run = [&](pin_board::CategoryEditorDialog& e) {
                store_found = e._ana_pencere() != nullptr;  // the window's attachment store
                e.txt_name->setText("Depo");
                e._add_field_row("Kapı");
                e._on_accept();
                added = QString::fromStdString((*e.category)["id"]);
                return e.result();
            };
            m._add_cat();
            return 0;
        };
        page.clear();
        w->edit_selected_asset();
        QVERIFY(over_window && store_found);
        QVERIFY(!added.isEmpty());
        QVERIFY(page.contains("visualizePlaces("));
        auto* dock = qobject_cast<MapLayersDock*>(w->dck_layers);
        QVERIFY(dock);
        QVERIFY(dock->layer_items.value("place:" + added));
        // The place dialog offers the new category with its field.
        dialogs.push_back([&](pin_board::PlaceDialog& d) {
            d.cmb_category->setCurrentIndex(d.cmb_category->findData(added));
            return int(d.custom_widgets.count("Kapı"));
        });
        int code = -1;
        w->_place_dialog_run = [&](pin_board::PlaceDialog& d) {
            code = dialogs.front()(d);
            return 0;
        };
        w->edit_place_by_id("a");
        QCOMPARE(code, 1);
    }
};

QTEST_MAIN(TestPlaceLinksWindow)
#include "test_place_links_window.moc"
