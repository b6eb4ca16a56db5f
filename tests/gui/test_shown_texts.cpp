// Every place the window shows a text it did not write (a record's name from a
// file or another member, a user's, the server's words) shows it as text: a
// bidi override written out as <U+202E> and a line break as <U+000A>, so the
// name can neither turn the rest of its line backwards nor split it. One table
// over the real window's lists, bar, boxes, name boxes, questions and status
// line, and the exports read back by other programs (html5lib, openpyxl).

#include "window/desk_shell.h"

#include "analysis/report_writer.h"
#include "managers/output_control.h"
#include "managers/parcel_exchange.h"
#include "support/modal_script.h"
#include "support/study_window.h"
#include "support/window_test.h"
#include "utils/values.h"
#include "views/airspace_filter_view.h"
#include "views/alert_log_view.h"
#include "views/defense.h"
#include "views/course_panel.h"
#include "views/editor_dialogs.h"
#include "views/holdings_tree.h"
#include "views/imagery_order_view.h"
#include "views/lookup_panel.h"
#include "views/overlay_panel.h"
#include "views/pin_board.h"
#include "views/remote_project_view.h"
#include "views/surveillance_panel.h"
#include "views/surveillance_search.h"
#include "views/sketch_tools.h"
#include "views/zone_alert_view.h"
#include "window/bridge.h"
#include "window/shell_dialogs.h"

#include <QAction>
#include <QInputDialog>
#include <QLineEdit>
#include <QProcess>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// A name that turns what follows it around and breaks its line.
const std::string BAD = "Bidi\u202eTers\nİki";
const QString WRITTEN = QStringLiteral("Bidi<U+202E>Ters<U+000A>İki");

Json radar(const std::string& name, Json extra = Json::object()) {
    Json r = Json{{"name", name}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 900}, {"range", 100}};
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
}

// The texts of a file that name the record, as a reader script printed them
// (JSON), one per line.
QString read_back(const char* script, const QString& path) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TARVISK_SOURCE_ROOT) + "/tests/support/" + script, path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        p.kill();
        return "!" + QString::fromUtf8(p.readAllStandardError());
    }
    QStringList texts;
    std::function<void(const Json&)> walk = [&](const Json& v) {
        if (v.is_string() && v.get_ref<const std::string&>().find("Bidi") != std::string::npos)
            texts << QString::fromStdString(v.get<std::string>());
        for (const Json& e : v.is_structured() ? v : Json::array()) walk(e);
    };
    walk(json_text::loads(p.readAllStandardOutput().toStdString()));
    return texts.join('\n');
}

// The texts holding the written-out name, counted: `n` of them, or what was read.
QString counted(const QString& text, int n) { return text.count(WRITTEN) == n ? text : "not each: " + text; }

QString first_leaf(VarlikAgaci* tree) { return tree && tree->item(0) ? tree->item(0)->text() : QString(); }

QString all_top_texts(QTreeWidget* tree) {
    QStringList out;
    for (int i = 0; tree && i < tree->topLevelItemCount(); ++i) out << tree->topLevelItem(i)->text(0);
    return out.join(" | ");
}

}  // namespace

class TestShownTexts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
        AirDefenseDialog::_kaynak = [] { return std::unique_ptr<QBuffer>(); };
    }
    void init() {
        test_support::quiet_window_settings();
        test_support::grant({"manage_assets", "manage_drawings", "manage_pins"});
    }
    void cleanup() { test_support::sign_out(); }
    void cleanupTestCase() { AirDefenseDialog::_kaynak = {}; }

    void every_place_shows_a_stored_name_as_text() {
        test_support::RecordedWindow t;
        MainWindow& w = t.w;
        w.show();
        w.is_cesium_ready = true;
        QTemporaryDir dir;

        const struct Place {
            const char* where;
            std::function<QString()> shown;
            QString written = WRITTEN;
        } places[] = {
            {"radar list",
             [&] {
                 w.radars = Json::array({radar(BAD)});
                 w.update_radar_list();
                 return first_leaf(w._radar_tree());
             }},
            {"radar group folder",
             [&] {
                 w.radars = Json::array({radar("R1", {{"grup", Json::array({BAD})}})});
                 w.update_radar_list();
                 VarlikAgaci* tree = w._radar_tree();
                 return all_top_texts(tree) + " | " + (tree->topLevelItem(0) ? tree->topLevelItem(0)->toolTip(0) : "");
             },
             // A group's path takes a line break as a blank.
             QStringLiteral("Bidi<U+202E>Ters İki (1)")},
            {"route list",
             [&] {
                 w.flight_routes = Json::array({Json{{"id", "rt1"}, {"name", BAD}, {"points", Json::array()}}});
                 w.update_route_list();
                 return first_leaf(w._rota_agaci());
             }},
            {"launch point list",
             [&] {
                 w.launch_points = Json::array({Json{{"id", "lp1"}, {"name", BAD}, {"lat", 39.0}, {"lon", 32.0}}});
                 w.update_launch_points_list();
                 return first_leaf(w.lst_launch_points);
             }},
            {"air-defence list",
             [&] {
                 w.defense_manager->systems = Json::array({Json{{"name", BAD}, {"lat", 38.5}, {"lon", 27.0}, {"max_range_km", 40}}});
                 w.update_defense_list();
                 return first_leaf(w.defense_tree());
             }},
            {"place list",
             [&] {
                 w.places = Json::array({Json{{"id", "p1"}, {"name", BAD}, {"category", "x"}, {"lat", 40.0}, {"lon", 30.0}}});
                 w.search_dock->update_places(&w.places, Json::array());
                 return all_top_texts(w.search_dock->place_widget->tree_results);
             }},
            {"not-drawn bar",
             [&] {
                 const Json rec{{"kind", "place"}, {"id", BAD}, {"name", BAD}, {"part", "place"}, {"reason", BAD}};
                 w.bridge->onRecordsNotDrawn(
                     QString::fromStdString(Json{{"kinds", Json::array({"place"})}, {"records", Json::array({rec})}}.dump()));
                 const QString text = w._not_drawn_label ? w._not_drawn_label->text() : QString();
                 // Name, id and reason each written out: three, on the record's one line.
                 return text.count(WRITTEN) == 3 && text.split('\n').size() == 2 ? text : "split: " + text;
             }},
            {"not-drawn menu",
             [&] {
                 QStringList offered;
                 w._not_drawn_menu_exec = [&](QMenu* m) -> QAction* {
                     for (QAction* a : m->actions()) offered << a->text();
                     return nullptr;
                 };
                 w._open_not_drawn_menu();
                 return offered.join(" | ");
             }},
            {"conflict box",
             [&] {
                 const Json conflict{{"entity_type", "radar"},
                                     {"client_id", "c1"},
                                     {"action", "update"},
                                     {"mine", radar(BAD, {{"alt", 1}})},
                                     {"server", Json{{"action", "update"}, {"username", BAD}, {"data", radar(BAD, {{"alt", BAD}})}}}};
                 modal_script::BoxAnswers answers({"Sonra Karar Ver"});
                 w._ask_conflict(conflict);
                 const QString seen = answers.seen().join("\n");
                 // The record's name, the member's and the value each written out.
                 return seen.count(WRITTEN) == 3 ? seen : "not each: " + seen;
             }},
            {"restored box",
             [&] {
                 w._on_record_restored(Json{{"entity_type", "radar"}, {"client_id", "c2"}, {"username", BAD}, {"data", radar(BAD)}});
                 auto* box = w.findChild<QMessageBox*>("restoredNotice");
                 const QString text = box ? box->text() : QString();
                 if (box) box->close();
                 return text.count(WRITTEN) == 2 ? text : "not each: " + text;
             }},
            {"status line",
             [&] {
                 w._on_record_restored(Json{{"entity_type", "radar"}, {"client_id", "c3"}, {"data", radar(BAD)}});
                 if (auto* box = w.findChild<QMessageBox*>("restoredNotice")) box->close();
                 return w.statusBar()->currentMessage();
             }},
            {"drawing's menu and delete question",
             [&] {
                 w.custom_shapes = Json::array({test_support::box_shape("s1", BAD, 39, 32, 40, 33)});
                 QString title;
                 w._feature_menu_exec = [&](QMenu* m) -> QAction* {
                     title = m->actions().value(0) ? m->actions()[0]->text() : QString();
                     for (QAction* a : m->actions())
                         if (a->text() == "Haritadan Sil") return a;
                     return nullptr;
                 };
                 modal_script::BoxAnswers answers({"No"});
                 w.show_feature_context_menu("shape_s1");
                 return title + " | " + answers.seen().join(" | ");
             }},
            {"data-package preview",
             [&] {
                 QStringList asked;
                 w._parcel_prompts.question = [&](const QString&, const QString& text) {
                     asked << text;
                     return false;
                 };
                 w._parcel_prompts.box = [](auto, const QString&, const QString&) {};
                 w._parcel_prompts.categories = [] { return Json::array(); };
                 Json p = Json{{"tur", "kirvo_parcel_format"}, {"surum", 1}, {"paket", "p"}, {"baslik", BAD}};
                 p["radars"] = Json::array({radar("İyi", {{"parcel_format", {{"anahtar", "a"}}}}),
                                            radar(BAD, {{"parcel_format", {{"anahtar", "b"}}}})});
                 const QString path = dir.filePath("paket.json");
                 QFile f(path);
                 if (!f.open(QIODevice::WriteOnly)) return QString("no file");
                 f.write(QByteArray::fromStdString(p.dump()));
                 f.close();
                 w._parcel_format_dosyadan(path);
                 const QString text = asked.value(0);
                 // Its title and the refused radar's line, each on its own line.
                 const QStringList lines = text.split('\n');
                 const bool refusal_line = std::any_of(lines.begin(), lines.end(), [](const QString& l) {
                     return l.startsWith("• ") && l.contains(WRITTEN) && l.contains("atlandı");
                 });
                 return text.count(WRITTEN) == 2 && refusal_line ? text : "not each: " + text;
             }},
            {"zone alert list",
             [&] {
                 const Json ring = Json::array({Json::array({32.0, 39.0}), Json::array({33.0, 39.0}), Json::array({33.0, 40.0})});
                 w.bolge_uyarilarini_uygula(Json{{"bolge_uyarilari", Json::array({Json{{"anahtar", "shape_z"}, {"ad", BAD},
                                                                                         {"halka", ring}}})}});
                 BolgeUyariListesiPenceresi* list = w.bolge_uyarilari_penceresini_ac();
                 QStringList cells;
                 for (int c = 0; list && c < list->tablo->columnCount(); ++c)
                     if (list->tablo->item(0, c)) cells << list->tablo->item(0, c)->text();
                 if (list) list->hide();
                 return cells.join(" | ");
             }},
            {"server project list",
             [&] {
                 remote_project_view::ServerProjectBrowserDialog dlg(
                     Json::array({Json{{"id", 7}, {"name", BAD}, {"owner", BAD}, {"updated_at", ""}, {"role", "owner"}}}), nullptr);
                 return dlg.table->item(0, 1)->text() + " | " + dlg.table->item(0, 2)->text();
             }},
            {"alert history",
             [&] {
                 w.ikaz_ekle("bolge", Json{{"id", "t1"}, {"callsign", BAD}, {"bolge", BAD}, {"alt_m", 900.0}});
                 IkazGecmisiPenceresi* h = w.ikaz_gecmisi_penceresini_ac();
                 namespace av = alert_log_view;
                 const QString text = h && h->tablo->item(0, av::S_UCUS) && h->tablo->item(0, av::S_AYRINTI)
                                          ? h->tablo->item(0, av::S_UCUS)->text() + " | " + h->tablo->item(0, av::S_AYRINTI)->text()
                                          : QString("no row");
                 if (h) h->hide();
                 return text.count("Bidi<U+202E>Ters") == 2 ? text : "not each: " + text;
             },
             // The history takes a line break as a blank.
             QStringLiteral("Bidi<U+202E>Ters İki")},
            {"status line after a poll",
             [&] {
                 w._on_remote_changes(Json::array({Json{{"entity_type", "radar"}, {"action", "update"}, {"username", BAD}}}));
                 return w.statusBar()->currentMessage();
             }},
            {"flight-point removal warning",
             [&] {
                 const Json point{{"lat", 39.0}, {"lon", 32.0}, {"alt", 1000.0}};
                 w.flight_routes = Json::array({Json{{"id", "rt9"}, {"name", "R"}, {"points", Json::array({point})}}});
                 w.update_route_list();
                 w._rota_agaci()->setCurrentItem(w._rota_agaci()->item(0));
                 w.lst_flt->setCurrentRow(0);
                 // Another member changes the point while the question is open.
                 QString warned;
                 modal_script::ModalScript script(5000);
                 script
                     .then([&](QWidget* m) {
                         w.flight_routes[0]["points"][0]["alt"] = 2000.0;
                         w.flight_routes[0]["_meta"] = Json{{"modified_by", BAD}};
                         modal_script::click_button(m, "Evet");
                     })
                     .then([&](QWidget* m) {
                         if (auto* box = qobject_cast<QMessageBox*>(m)) warned = box->text();
                         m->close();
                     })
                     .start();
                 w.remove_selected_flight_point();
                 return script.done() == 2 ? warned : "not asked: " + warned;
             }},
            {"identity line",
             [&] {
                 w.teshis_ata(Json{{"anahtar", "ais:271000009"}, {"kod", "13"}, {"ad", BAD}});
                 return w.statusBar()->currentMessage();
             }},
            {"place card",
             [&] {
                 const Json place{{"id", "p7"},
                                  {"name", BAD},
                                  {"lat", 40.0},
                                  {"lon", 30.0},
                                  {"custom_fields", Json{{BAD, BAD}}},
                                  {"files", Json::array({Json{{"name", BAD}, {"server_id", "f1"}, {"type", "pdf"}}})},
                                  {"links", Json::array({Json{{"target_id", "p8"}, {"target_name", BAD}, {"note", BAD}}})}};
                 QTextDocument doc;
                 doc.setHtml(w._place_card_html(place));
                 const QString text = doc.toPlainText();
                 // The field's name and value, the file's, the link's name and note.
                 return text.count(WRITTEN) == 5 ? text : "not each: " + text;
             }},
            {"HTML analysis report",
             [&] {
                 const Json radars = Json::array({radar(BAD)});
                 const Json dets = Json::array({Json{{"radar_name", BAD}, {"detection_prob", 0.5}}});
                 const Json cov = Json::array({Json{{"radar_name", BAD}, {"coverage", {{BAD, {1.0}}}}}});
                 const Json flights = Json{{BAD, Json{{"num_points", BAD}}}};
                 const QString path = dir.filePath("rapor.html");
                 report_writer::generate_analysis_report(dets, cov, radars, flights, Json(), path);
                 // The radar, detection and coverage rows, the coverage's height key, the route and its count.
                 return counted(read_back("report_read.py", path), 6);
             }},
            {"analysis workbook",
             [&] {
                 const Json point{{"lat", 39.0}, {"lon", 32.0}, {"alt", 1000.0}};
                 w.flight_results = Json{{"r", Json{{"route_name", BAD}}}};
                 w.flight_routes = Json::array({Json{{"id", "rt1"}, {"name", BAD}, {"points", Json::array({point})}}});
                 w.detection_results = Json::array({Json{{"radar_name", BAD}, {"route_name", BAD}, {"lat", 39.0}}});
                 w.defense_results = Json::array({Json{{"hss_name", BAD}, {"target_name", BAD}}});
                 const QString path = dir.filePath("analiz.xlsx");
                 const auto [has_data, error] = w.write_excel_export(path);
                 if (!has_data || error) return "not written: " + error.value_or("");
                 return counted(read_back("xlsx_dump.py", path), 6);
             }},
            {"coverage GeoJSON",
             [&] {
                 const Json cov = Json::array({Json{{"radar_name", BAD},
                                                    {"radar_pos", {{"lat", 39.0}, {"lon", 32.0}}},
                                                    {"azimuths", {0, 120, 240}},
                                                    {"coverage", {{"1000", {10.0, 10.0, 10.0}}}}}});
                 const Json features = output_control::kapsama_ozellikleri(cov);
                 return features.empty() ? QString("no feature")
                                         : QString::fromStdString(values::text_of(features[0]["properties"]["Radar"]));
             }},
            {"image request title",
             [&] {
                 imagery_order_view::ImageryOrderPenceresi dlg(&w, "s1", BAD,
                                           Json{{"min_lon", 32.0}, {"max_lon", 33.0}, {"min_lat", 39.0}, {"max_lat", 40.0}});
                 return dlg.windowTitle();
             }},
            {"live analysis question",
             [&] {
                 w.rcs_models = Json{{BAD, Json{{"type", "sabit"}, {"rcs_m2", 1.0}}}};
                 QString asked;
                 modal_script::ModalScript script(5000);
                 script
                     .then([&](QWidget* m) {
                         if (auto* d = qobject_cast<QInputDialog*>(m))
                             asked = d->labelText() + " | " + d->comboBoxItems().join(" | ");
                         m->close();
                     })
                     .start();
                 w.toggle_fr24_live_analysis(QString::fromStdString(BAD));
                 // The flight's name and the model's.
                 return script.done() == 1 ? counted(asked, 2) : "not asked: " + asked;
             }},
            {"road distance alternatives and error line",
             [&] {
                 course_panel::RotaMesafeWidget tab;
                 tab._bitti(tab._sira, Json(), QString::fromStdString(BAD));
                 const QString error = tab.lbl_bilgi->text();
                 const Json place{{"ad", BAD}, {"il", BAD}, {"lat", 39.0}, {"lon", 32.0}};
                 const Json answer{{"nereden", Json{{"ad", BAD}, {"alternatifler", Json::array({place})}}},
                                   {"nereye", place},
                                   {"karayolu", Json{{"var", false}, {"neden", BAD}}},
                                   {"uyarilar", Json::array({BAD})}};
                 tab._bitti(tab._sira, answer, QString());
                 QComboBox* cmb = tab.cmb_alt.value(course_panel::ALANLAR[0]);
                 QStringList texts{error, tab.lbl_bilgi->text(), tab.lbl_uyari->text()};
                 for (int i = 0; cmb && i < cmb->count(); ++i) texts << cmb->itemText(i);
                 // The error; the two ends with their province; the reason and the warning; the
                 // offer's name and the alternative with its province.
                 return counted(texts.join(" | "), 1 + 3 + 2 + 3);
             }},
            {"base map names",
             [&] {
                 auto* dock = qobject_cast<overlay_panel::MapLayersDock*>(w.dck_layers);
                 if (!dock) return QString("no dock");
                 dock->altlik_listesini_guncelle(overlay_panel::_katman_listesi(Json::array({Json{{"name", BAD}}})));
                 QTreeWidgetItem* it = dock->base_map_items.value("Local:" + QString::fromStdString(BAD));
                 return it ? it->text(0) : QString("no row");
             }},
            {"name boxes of the editors",
             [&] {
                 shell_dialogs::RadarDialog radar_dlg(radar(BAD), &w);
                 editor_dialogs::FlightPointDialog point_dlg(Json{{"name", BAD}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 100.0}}, &w);
                 editor_dialogs::RouteEditDialog route_dlg(&w, QString::fromStdString(BAD), std::nullopt, Json::object(), {});
                 AirDefenseDialog defense_dlg(&w, Json{{"name", BAD}, {"lat", 38.5}, {"lon", 27.0}, {"max_range_km", 40}});
                 sketch_tools::FeatureEditDialog feature_dlg(&w, false, Json(), Json{{"name", BAD}});
                 pin_board::PlaceDialog::Args a;
                 a.place_data = Json{{"id", "p1"}, {"name", BAD}, {"lat", 40.0}, {"lon", 30.0}};
                 pin_board::PlaceDialog place_dlg(&w, a);
                 const QStringList boxes{radar_dlg.cmb_name->currentText(), point_dlg.name_edit->text(),
                                         route_dlg.name_edit->text(), defense_dlg.name_edit->text(),
                                         feature_dlg.txt_name->text(), place_dlg.txt_name->text()};
                 return counted(boxes.join(" | "), 6);
             }},
            {"lists and titles of stored and feed names",
             [&] {
                 editor_dialogs::RouteEditDialog route_dlg(&w, "R", std::nullopt, Json{{"k1", Json{{"name", BAD}}}}, {});
                 shell_dialogs::RcsPlotDialog plot(QString::fromStdString(BAD), {0.0, 1.0}, {1.0, 1.0});
                 airspace_filter_view::OpenAIPSuzgecKutusu airspace(
                     "Kayıtlar", {airspace_filter_view::SuzgecKaydi{"a1", QString::fromStdString(BAD), QString()}});
                 UcuslarSekmesi sim_flights;
                 sim_flights.ucuslari_yaz(Json::array({Json{{"callsign", BAD}, {"origin", BAD}}}));
                 QComboBox region, tracks;
                 lookup_panel::populate_combo(&region, {QString::fromStdString(BAD)}, QString());
                 surveillance_search::AsterixSearchWidget::_populate_combo(&tracks, {QString::fromStdString(BAD)});
                 // The filters keep the feed's word as it came.
                 if (region.itemData(1).toString().toStdString() != BAD || tracks.itemData(1).toString().toStdString() != BAD)
                     return QString("filter value changed");
                 const QString airspace_row = airspace.ogeler().value(0) ? airspace.ogeler()[0]->text() : QString();
                 return counted(QStringList{route_dlg.cmb_rcs->itemText(1), plot.windowTitle(), region.itemText(1),
                                            tracks.itemText(1), airspace_row, sim_flights.tbl->item(0, 0)->text(),
                                            sim_flights.tbl->item(0, 1)->text()}
                                    .join(" | "),
                                7);
             }},
            {"file upload failure box",
             [&] {
                 // The server's reply to an upload, whatever it holds.
                 struct Refusing : pin_board::PinFileHost {
                     std::pair<bool, Json> upload_pin_file_to_server(const QString&, const QString&, const QString&,
                                                                    const Json&) override {
                         return {false, Json(BAD)};
                     }
                     bool delete_pin_file_from_server(const QString&) override { return true; }
                 } host;
                 const QString file = dir.filePath("ek.pdf");
                 QFile f(file);
                 if (!f.open(QIODevice::WriteOnly) || f.write("pdf") != 3) return QString("no file");
                 f.close();
                 pin_board::PlaceDialog::Args a;
                 a.place_data = Json{{"id", "p9"}, {"name", "Yer"}, {"lat", 40.0}, {"lon", 30.0}};
                 a.host = &host;
                 pin_board::PlaceDialog dlg(&w, a);
                 QString warned;
                 dlg.files->_warn = [&](const QString& t, const QString& x) { warned = t + "|" + x; };
                 dlg.files->_pending_files.push_back(
                     Json{{"name", "ek.pdf"}, {"source", file.toStdString()}, {"type", "document"}});
                 dlg._on_accept();
                 return warned;
             }},
            {"coverage radar picker",
             [&] {
                 Json list = Json::array({radar(BAD)});
                 editor_dialogs::CoverageDialog dlg(&w, &list, Json::array());
                 return dlg.radar_combo->itemText(0);
             }},
        };
        QStringList faults;
        for (const Place& p : places) {
            const QString shown = p.shown();
            if (!shown.contains(p.written) || shown.contains(QChar(0x202e)) || shown.contains("Ters\nİki"))
                faults << QString(p.where) + ": " + shown;
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
    }

    // A note is written on lines of its own: they stay, its controls are written out.
    void a_place_cards_note_keeps_its_lines_and_shows_its_controls() {
        test_support::RecordedWindow t;
        const QString html = t.w._place_card_html(Json{{"id", "p1"}, {"name", "Yer"}, {"note", "N\u202eOT\nX"}});
        QVERIFY2(html.contains("N&lt;U+202E&gt;OT\nX") && !html.contains(QChar(0x202e)), qPrintable(html));
    }

    // A stored radar name of 10,000 characters leaves the Coverage dialog its
    // width; the picker's row is cut and its tooltip holds more of the name.
    void a_long_radar_name_leaves_the_coverage_dialog_its_width() {
        test_support::RecordedWindow t;
        Json list = Json::array({radar(std::string(10000, 'U')), radar("Kısa")});
        editor_dialogs::CoverageDialog dlg(&t.w, &list, Json::array());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY2(dlg.width() < 600, qPrintable(QString::number(dlg.width())));
        QCOMPARE(dlg.radar_combo->itemText(0), QString(64, 'U') + QStringLiteral("…"));
        QCOMPARE(dlg.radar_combo->itemData(0, Qt::ToolTipRole).toString(), QString(1000, 'U') + QStringLiteral("…"));
        QCOMPARE(dlg.radar_combo->itemText(1), QString("Kısa"));
        QVERIFY(!dlg.radar_combo->itemData(1, Qt::ToolTipRole).isValid());
        dlg.radar_combo->setCurrentIndex(0);
        QCOMPARE(dlg.radar_combo->currentData().toInt(), 0);
    }
};

QTEST_MAIN(TestShownTexts)
#include "test_shown_texts.moc"
