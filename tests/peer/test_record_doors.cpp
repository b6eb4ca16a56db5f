// A record the server would not keep is refused in the window, at every door
// that makes or changes one: the place dialog's OK (adding and editing: a file
// name, a custom field under a field that names something), a data package's
// rows, and the push every other door goes through. The refusal names the
// field in the server's words; nothing is uploaded, nothing reaches the peer.
// A file named so is added only under a name the rule takes, and a Save of a
// project whose stored record the rule refuses names the record and opens it
// to mend, after which the project is saved.

#include "window/desk_shell.h"

#include "config.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/test_root.h"
#include "support/window_test.h"
#include "utils/values.h"
#include "views/pin_board.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

using store_peer::Session;

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// A category whose fields are named as a record's identifiers are, and one free text.
const Json kCategories = Json::array({Json{{"id", "kat"},
                                           {"emoji", "📍"},
                                           {"name", "Depo"},
                                           {"fields", Json::array({"name", "label", "category", "id", "Açıklama"})}}});

// The place dialog filled as a user fills it: name, the category, `part`'s
// custom fields and files (each file's `source` a real file under `dir`).
void fill(pin_board::PlaceDialog& d, const Json& part, const QString& dir) {
    if (d.txt_name->text().isEmpty()) d.txt_name->setText("Depo 1");
    d.cmb_category->setCurrentIndex(d.cmb_category->findData("kat"));
    if (const Json& cf = values::member(part, "custom_fields"); cf.is_object())
        for (auto it = cf.begin(); it != cf.end(); ++it)
            d.custom_widgets.at(QString::fromStdString(it.key()))->setText(QString::fromStdString(it.value().get<std::string>()));
    if (const Json& files = values::member(part, "files"); files.is_array())
        for (const Json& f : files) {
            const QString src = dir + "/in/ek.pdf";
            write(src, "pdf bytes");
            d.files->_pending_files.push_back(Json{{"name", f["name"]}, {"source", src.toStdString()}, {"type", "document"}});
        }
}

}  // namespace

class TestRecordDoors : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    QTemporaryDir dir;

    Json files_of(const Json& pid) {
        return peer_->ctx().db.query("SELECT id, name FROM store_files WHERE project_id = ?1 ORDER BY name", {pid});
    }
    Json records_of(const Json& pid) {
        Json out = Json::array();
        for (const Json& r : store_peer::entities(*peer_, pid)) out.push_back(r["data"]);
        return out;
    }
    QString package_file(const Json& places, const Json& radars) {
        const QString path = dir.filePath("paket.json");
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QByteArray::fromStdString(json_text::dumps(
            Json{{"tur", "kirvo_parcel_format"}, {"surum", 1}, {"paket", "p"}, {"places", places}, {"radars", radars}})));
        return path;
    }

private slots:
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        qputenv("TARVISK_APP_DIR", dir.path().toUtf8());
        pin_board::_app6_katalog_unut();
        QVERIFY(pin_board::save_categories(kCategories));
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    void cleanup() {
        peer_.reset();
        test_support::sign_out();
        test_root::restore_app_dir();
        config::reset_overrides();
    }

    void every_door_refuses_what_the_server_would_not_keep_data() {
        QTest::addColumn<QString>("door");   // add, edit, import, push
        QTest::addColumn<QString>("part");   // JSON: what the record carries
        QTest::addColumn<QString>("field");  // as the refusal names it
        const auto row = [](const char* what, const char* door, const Json& part, const char* field) {
            QTest::newRow(what) << QString(door) << QString::fromStdString(json_text::compact(part)) << QString(field);
        };
        const auto file = [](const char* name) { return Json{{"files", Json::array({Json{{"name", name}}})}}; };
        const auto custom = [](const char* key, const char* value) { return Json{{"custom_fields", Json{{key, value}}}}; };
        row("add: file named with an override", "add", file("rapor\u202Efdp.exe"), "files[0].name");
        row("add: file name with a line break", "add", file("rapor\n.pdf"), "files[0].name");
        row("add: custom field 'name'", "add", custom("name", "A\u202EB"), "custom_fields.name");
        row("add: custom field 'label'", "add", custom("label", "iki\nsatır"), "custom_fields.label");
        row("add: custom field 'category'", "add", custom("category", "K\u2066"), "custom_fields.category");
        row("add: custom field 'id'", "add", custom("id", "x\u200By"), "custom_fields.id");
        row("edit: file named with an override", "edit", file("rapor\u202Efdp.exe"), "files[0].name");
        row("edit: custom field 'label'", "edit", custom("label", "L\u202E"), "custom_fields.label");
        row("import: place row's custom field", "import", custom("name", "A\nB"), "custom_fields.name");
        row("import: place row's file name", "import", file("rapor\u202Efdp.exe"), "files[0].name");
        row("import: radar row's model", "import", Json{{"radar", true}, {"rcs_model", "F\n16"}}, "rcs_model");
        row("import: radar row's own key", "import", Json{{"radar", true}, {"parcel_format", Json{{"anahtar", "r\u202E1"}}}},
            "parcel_format.anahtar");
        row("push: radar's call sign of 10,000 characters", "push", Json{{"callsign", std::string(10000, 'C')}}, "callsign");
    }
    void every_door_refuses_what_the_server_would_not_keep() {
        QFETCH(QString, door);
        QFETCH(QString, part);
        QFETCH(QString, field);
        const Json bits = json_text::loads(part.toStdString());
        Session s(*peer_, "ayse");
        MainWindow& w = s.w;
        w.current_server_project_id = s.pid;
        test_support::grant({"manage_pins", "manage_assets"});
        const std::string said = "Kayıt alanı (" + field.toStdString() + ") ";
        QStringList told;  // the window's own boxes
        w._prompts.box = [&](const QString&, const QString& t, const QString& x) { told << t + "|" + x; };

        Json before = Json::array();
        if (door == "edit") {
            // A place the server holds, made through the same dialog.
            w._place_dialog_run = [&](pin_board::PlaceDialog& d) {
                fill(d, Json::object(), dir.path());
                d._on_accept();
                return d.result();
            };
            w.add_place_at_location(39.9, 32.8, 850);
            QCOMPARE(s.settle(), 0);
            before = records_of(s.pid);
            QCOMPARE(before.size(), std::size_t(1));
        }
        const Json window_before = w.places;
        if (door == "add" || door == "edit") {
            int result = -1;
            QStringList boxes;
            w._place_dialog_run = [&](pin_board::PlaceDialog& d) {
                fill(d, bits, dir.path());
                modal_script::BoxAnswers answers({"OK"});
                d._on_accept();
                boxes = answers.seen();
                result = d.result();
                // Refused, the form stays open: the user gives up on it.
                if (result == 0) d.reject();
                return d.result();
            };
            if (door == "add")
                w.add_place_at_location(39.9, 32.8, 850);
            else
                w.edit_place_by_id(QString::fromStdString(window_before[0]["id"].get<std::string>()));
            QCOMPARE(result, 0);
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes[0].contains(QString::fromStdString(said) + "tek satır olmalı, denetim karakteri içeremez"),
                     qPrintable(boxes[0]));
        } else if (door == "import") {
            Json row = Json{{"name", "Satır"}, {"lat", 39.0}, {"lon", 32.0}, {"parcel_format", Json{{"anahtar", "k1"}}}};
            const bool radar = bits.contains("radar");
            if (radar) row["range"] = 100;
            else row.update(Json{{"id", "y1"}, {"category", "kat"}});
            for (auto it = bits.begin(); it != bits.end(); ++it)
                if (it.key() != "radar") row[it.key()] = it.value();
            QStringList boxes;
            w._parcel_prompts.box = [&](auto, const QString&, const QString& x) { boxes << x; };
            w._parcel_prompts.question = [](const QString&, const QString&) { return true; };
            w._parcel_prompts.categories = [] { return kCategories; };
            w._parcel_format_dosyadan(radar ? package_file(Json::array(), Json::array({row}))
                                            : package_file(Json::array({row}), Json::array()));
            QVERIFY(!boxes.isEmpty());
            QVERIFY2(boxes.back().contains("atlandı: " + QString::fromStdString(said)), qPrintable(boxes.back()));
            QVERIFY(w.radars.empty());
        } else {
            Json radar = Json{{"name", "R1"}, {"lat", 39.0}, {"lon", 32.0}, {"range", 100}};
            radar.update(bits);
            w._attach_meta(radar, "radar");
            w.radars.push_back(radar);
            QVERIFY(!w._sync_push_entity("radar", radar));
            QCOMPARE(told.size(), 1);
            QVERIFY2(told[0].startsWith("Kayıt Gönderilmedi|") && told[0].contains(QString::fromStdString(said)),
                     qPrintable(told[0]));
        }
        // Nothing went: no upload, no record, nothing waiting to be sent.
        QCOMPARE(s.settle(), 0);
        QCOMPARE(files_of(s.pid), Json::array());
        QCOMPARE(records_of(s.pid), before);
        if (door != "push") QCOMPARE(w.places, window_before);
        QCOMPARE(w.replica_control->refused_export().value("changes", Json::array()).size(), std::size_t(0));
    }

    // A chosen file whose name the rule refuses is offered for renaming: kept
    // out when the user declines, uploaded under the name given otherwise.
    void a_file_named_so_is_added_under_the_name_given() {
        Session s(*peer_, "ayse");
        MainWindow& w = s.w;
        w.current_server_project_id = s.pid;
        test_support::grant({"manage_pins", "manage_assets"});
        const QString bidi = dir.path() + "/in/rapor\u202Efdp.exe", broken = dir.path() + "/in/iki\nsatır.pdf";
        write(bidi, "exe bytes");
        write(broken, "pdf bytes");
        QStringList asked;
        w._place_dialog_run = [&](pin_board::PlaceDialog& d) {
            fill(d, Json::object(), dir.path());
            d.files->_chooser = [&](const QString&, const QString&) { return QStringList{bidi, broken}; };
            d.files->_namer = [&](const QString& name, const QString& why) -> std::optional<QString> {
                asked << why;
                if (name.contains(QChar(0x202E))) return std::nullopt;
                return asked.size() == 2 ? QString("hala\u2028bozuk.pdf") : QString("iki satır.pdf");
            };
            d.files->_add_file("document");
            d._on_accept();
            return d.result();
        };
        w.add_place_at_location(39.9, 32.8, 850);
        // Asked for each, and again for a name that the rule refuses too.
        QCOMPARE(asked, QStringList({"Dosya adı tek satır olmalı, denetim karakteri içeremez",
                                     "Dosya adı tek satır olmalı, denetim karakteri içeremez",
                                     "Dosya adı tek satır olmalı, denetim karakteri içeremez"}));
        QCOMPARE(s.settle(), 0);
        const Json stored = files_of(s.pid);
        QCOMPARE(stored.size(), std::size_t(1));
        QCOMPARE(stored[0]["name"], Json("iki satır.pdf"));
        const Json on_peer = records_of(s.pid);
        QCOMPARE(on_peer.size(), std::size_t(1));
        QCOMPARE(on_peer[0]["files"].size(), std::size_t(1));
        QCOMPARE(on_peer[0]["files"][0]["name"], Json("iki satır.pdf"));
    }

    // A record stored before the rule holds up the Save, which names it and its
    // field and opens it; mended there, the project is saved.
    void a_save_leads_to_the_record_to_mend() {
        Session s(*peer_, "ayse");
        MainWindow& w = s.w;
        w.current_server_project_id = s.pid;
        test_support::grant({"manage_pins", "manage_assets", "manage_drawings", "run_analysis"});
        Json old = Json{{"id", "eski1"}, {"category", "kat"}, {"name", "Eski"}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 0},
                        {"custom_fields", Json{{"label", "iki\nsatır"}}}};
        w._attach_meta(old, "place");
        w.places.push_back(old);
        // The server holds it as it was stored before the rule.
        const std::string cid = old["_meta"]["client_id"];
        peer_->ctx().db.query("INSERT INTO store_entities (project_id, client_id, entity_type, data, updated_at, updated_by) "
                              "VALUES (?1, ?2, 'place', ?3, '2026-01-01T00:00:00', 'ayse')",
                              {s.pid, cid, json_text::compact(old)});
        w.replica_control->hold_server_records(Json{{cid, Json{{"entity_type", "place"}, {"data", old}}}});
        QStringList asked;
        w._prompts.ask_yes_no = [&](const QString& t, const QString& x) { return asked << t + "|" + x, true; };
        int opened = 0;
        w._place_dialog_run = [&](pin_board::PlaceDialog& d) {
            ++opened;
            // The stored value is shown as it is; the user writes it on one line.
            d.custom_widgets.at("label")->setText("tek satır");
            d._on_accept();
            return d.result();
        };
        w.save_project_to_server();
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].startsWith("Kayıt Kaydedilmedi|") &&
                     asked[0].contains("places listesinin 1. kaydının alanı (custom_fields.label) tek satır olmalı"),
                 qPrintable(asked[0]));
        QCOMPARE(opened, 1);
        // The rest of the project is saved all the same.
        QVERIFY(QTest::qWaitFor([&] { return w.progress->format() == "Sunucuya kaydedildi"; }, 10000));
        QCOMPARE(s.settle(), 0);
        QCOMPARE(records_of(s.pid).at(0)["custom_fields"]["label"], Json("tek satır"));
        w.progress->setFormat("");
        w.save_project_to_server();
        QVERIFY(QTest::qWaitFor([&] { return w.progress->format() == "Sunucuya kaydedildi"; }, 10000));
        QCOMPARE(asked.size(), 1);
    }
};

QTEST_MAIN(TestRecordDoors)
#include "test_record_doors.moc"
