// Data-package import into the open project: the command from the file dialog
// to the result box (cancel, unreadable files, refused packages, nothing new,
// No, a second import), preparation (present records, lists the window lacks,
// taken place ids, links), application all or nothing with groups and
// metadata, the spaced push, the redraw and the camera's rectangle, the three
// texts, the real boxes as plain text, and the ribbon's button behind its
// permission.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/parcel_exchange.h"
#include "managers/replica_control.h"
#include "support/log_capture.h"
#include "support/loop_gap.h"
#include "support/modal_script.h"
#include "support/study_window.h"
#include "support/test_root.h"
#include "utils/group_model.h"
#include "utils/parcel_format.h"
#include "utils/teshis.h"
#include "views/defense.h"
#include "window/command_strip.h"
#include "window/strip_widgets.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using log_capture::LogCapture;
using parcel_exchange::ParcelPrompts;
using test_support::wait_until;

namespace {

using Kutu = ParcelPrompts::Kutu;

Json radar(const std::string& name, const std::string& key, Json extra = Json::object()) {
    Json r = Json{{"name", name}, {"lat", 39.0}, {"lon", 32.0}, {"range", 100}, {"parcel_format", {{"anahtar", key}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
}
Json defense(const std::string& name, const std::string& key) {
    return Json{{"name", name},          {"lat", 38.5},          {"lon", 27.0},          {"alt", 120}, {"max_range_km", 40},
                {"min_alt_m", 0},        {"max_alt_m", 10000},   {"hit_probability", 0.8}, {"reaction_time_s", 5},
                {"parcel_format", {{"anahtar", key}}}};
}
Json place(const std::string& id, const std::string& key, Json links = Json::array(), const std::string& cat = "app6_yer") {
    return Json{{"id", id}, {"category", cat}, {"name", "Yer " + id}, {"lat", 40.0}, {"lon", 30.0},
                {"links", links}, {"parcel_format", {{"anahtar", key}}}};
}
Json link(const std::string& target) { return Json{{"target_id", target}}; }

// 3 radars (one with its own group), 2 air-defence systems, 2 linked places and one bad record.
Json package() {
    Json p = Json{{"tur", "kirvo_parcel_format"}, {"surum", 1}, {"paket", "ege_tatbikati"}, {"baslik", "Ege <b>&</b> Ada"},
                  {"varsayilan_teshis", "03"}, {"grup", "Ege"}};
    p["radars"] = Json::array({radar("R1", "r1"), radar("R2", "r2", {{"grup", Json::array({"Kendi", "Alt"})}}),
                               radar("R3", "r3", {{"checked", true}}), radar("Bozuk", "r4", {{"range", 0}})});
    p["defense_systems"] = Json::array({defense("H1", "h1"), defense("H2", "h2")});
    p["places"] = Json::array({place("p1", "y1", Json::array({link("p2")})), place("p2", "y2", Json::array({link("p1")}))});
    return p;
}

QStringList names(const Json& list) {
    QStringList out;
    for (const Json& r : list) out << QString::fromStdString(r.value("name", std::string()));
    return out;
}

std::string cid(const Json& r) { return r["_meta"]["client_id"].get<std::string>(); }

// A window with real lists, a recording page and pushes, its dialogs and boxes scripted.
struct Import : test_support::RecordedWindow {
    struct Box {
        Kutu kind;
        QString title, text;
    };
    std::vector<Box> boxes;
    QStringList questions;
    bool answer = true;
    QString chosen;
    QStringList dialogs;  // "title|dir|filter"
    QTemporaryDir dir;
    Json categories = Json::array({Json{{"id", "app6_yer"}}, Json{{"id", "app6_karargah"}}, 5});

    Import() {
        w.is_cesium_ready = true;
        w._parcel_prompts.open_file = [this](const QString& t, const QString& d, const QString& f) {
            dialogs << t + "|" + d + "|" + f;
            return chosen;
        };
        w._parcel_prompts.box = [this](Kutu k, const QString& t, const QString& x) { boxes.push_back({k, t, x}); };
        w._parcel_prompts.question = [this](const QString& t, const QString& x) {
            questions << t + "|" + x;
            return answer;
        };
        w._parcel_prompts.categories = [this] { return categories; };
    }
    QString file(const Json& content, const QString& name = "paket.json") {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QByteArray::fromStdString(content.is_string() ? content.get<std::string>() : json_text::dumps(content)));
        return path;
    }
    // Runs the import of `content` and returns the last box.
    Box run(const Json& content) {
        boxes.clear();
        questions.clear();
        w._parcel_format_dosyadan(file(content));
        return boxes.empty() ? Box{Kutu::bilgi, "", ""} : boxes.back();
    }
    std::size_t total() const { return w.radars.size() + w.defense_manager->systems.size() + w.places.size(); }
};

const QString NOTHING_NEW = "Paketteki kayıtların tamamı projede zaten var; eklenecek yeni kayıt yok.";

// The test package with `objects` more objects of 80,000 keys each (about 1 MB apiece).
Json many_keys(int objects) {
    Json p = package();
    for (int j = 0; j < objects; ++j) {
        Json o = Json::object();
        for (int i = 0; i < 80000; ++i) o["ek_" + std::to_string(i)] = i;
        p[objects == 1 ? std::string("ek") : "ek_" + std::to_string(j)] = std::move(o);
    }
    return p;
}

// Records as they would be without their entity metadata (client ids are new each time).
Json without_meta(Json records) {
    for (Json& r : records)
        if (r.is_object()) r.erase("_meta");
    return records;
}

RibbonButton* import_button(MainWindow& w) {
    for (RibbonButton* b : w.tab_assets->serit_dugmeleri())
        if (b->text() == "Import\nData Package") return b;
    return nullptr;
}

}  // namespace

class TestParcelExchange : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        test_support::fresh_sync_queue_file();
        config::set("PARCEL_FORMAT_GONDERIM_ARALIGI_MS", 0);
    }
    void cleanupTestCase() { config::reset_overrides(); }

    // The file dialog: its title, filter and start folder; cancelling does nothing at all.
    void the_dialog_starts_in_the_package_folder_and_cancel_does_nothing() {
        Import t;
        QTemporaryDir app;
        qputenv("TARVISK_APP_DIR", app.path().toUtf8());
        LogCapture log;
        t.w.parcel_format_ice_aktar();  // no folder: the dialog's own default place
        QDir(app.path()).mkpath("_data/veri_paketleri");
        t.w.parcel_format_ice_aktar();
        test_root::restore_app_dir();
        QCOMPARE(t.dialogs, (QStringList{"Parcel Format Seç||KIRVO Parcel Format (*.json)",
                                         "Parcel Format Seç|" + app.path() + "/_data/veri_paketleri|KIRVO Parcel Format (*.json)"}));
        QVERIFY(t.boxes.empty() && t.questions.isEmpty());
        QVERIFY(!log.has("[PARCEL_FORMAT]"));
        QCOMPARE(t.total(), std::size_t(0));

        // A chosen file runs the import (its reading on a worker thread).
        t.chosen = t.file(package());
        t.w.parcel_format_ice_aktar();
        QTRY_COMPARE(t.questions.size(), 1);
    }

    // Files that cannot be read or used: their box, their log line, nothing added.
    void unreadable_and_refused_files() {
        Import t;
        LogCapture log;
        const QString bad = t.file(Json("{nicht json"), "bozuk.json");
        t.w._parcel_format_dosyadan(bad);
        QCOMPARE(t.boxes.size(), std::size_t(1));
        QCOMPARE(t.boxes[0].kind, Kutu::kritik);
        QCOMPARE(t.boxes[0].title, QString("Parcel Format"));
        QVERIFY2(t.boxes[0].text.startsWith("Dosya okunamadı:\n") && t.boxes[0].text.size() > 17, qPrintable(t.boxes[0].text));
        QVERIFY(log.has("[PARCEL_FORMAT] Okunamadı: " + bad.toStdString() + " — "));
        t.w._parcel_format_dosyadan(t.dir.filePath("yok.json"));
        QCOMPARE(t.boxes.back().kind, Kutu::kritik);
        // Over the size limit: refused by the reader the same way, whatever the content.
        config::set("PARCEL_FORMAT_AZAMI_MB", 1);
        Json big = package();
        big["not"] = std::string(1100000, 'x');
        t.run(big);
        config::set("PARCEL_FORMAT_AZAMI_MB", 64);
        QCOMPARE(t.boxes.back().kind, Kutu::kritik);
        QVERIFY(t.boxes.back().text.startsWith("Dosya okunamadı:\n"));
        QCOMPARE(log.count("[PARCEL_FORMAT] Okunamadı: "), 3);

        const int lines = log.count("[PARCEL_FORMAT]");
        QCOMPARE(t.run(Json::array({1})).text, QString("Dosya bir parcel format değil (JSON nesnesi bekleniyordu)."));
        QCOMPARE(t.boxes.back().kind, Kutu::uyari);
        Json other = package();
        other["tur"] = "baska";
        QVERIFY(t.run(other).text.contains("\"tur\""));
        QCOMPARE(log.count("[PARCEL_FORMAT]"), lines);  // a refused package writes no line
        QVERIFY(t.questions.isEmpty());
        QCOMPARE(t.total(), std::size_t(0));
        QVERIFY(t.pushes.empty());
    }

    // The package's group is given to each of its radars and systems: a group
    // name the rule refuses refuses the package whole, in one box, before
    // anything is asked, kept or sent; a group made from a clean package name,
    // or one the rule takes, imports as usual.
    void a_group_name_the_rule_refuses_refuses_the_package() {
        const struct {
            const char* grup;
            const char* written;  // as the box writes it; empty: imported
        } cases[] = {{"Ege\u202EAda", "Ege<U+202E>Ada"},
                     {"Ege\u200BAda", "Ege<U+200B>Ada"},
                     {"  Ege\u202E  ", "Ege<U+202E>"},
                     {"Ege Adası", ""}};
        for (const auto& c : cases) {
            Import t;
            QStringList refused;  // a row the push would not send
            t.w._prompts.box = [&](const QString&, const QString& title, const QString&) { refused << title; };
            Json p = package();
            p["grup"] = c.grup;
            t.run(p);
            if (!*c.written) {
                QCOMPARE(t.questions.size(), 1);
                QCOMPARE(t.w.radars[0]["grup"], Json::array({"Ege Adası"}));
                continue;
            }
            QVERIFY2(refused.isEmpty(), qPrintable(refused.join(" | ")));
            QCOMPARE(t.boxes.size(), std::size_t(1));
            QCOMPARE(t.boxes[0].kind, Kutu::uyari);
            QVERIFY2(t.boxes[0].text == QString("Paketin grup adı (\"grup\") tek satır olmalı, denetim karakteri içeremez: ") +
                                            c.written + ". Paketten hiçbir kayıt eklenmedi.",
                     qPrintable(t.boxes[0].text));
            QVERIFY(t.questions.isEmpty());
            QCOMPARE(t.total(), std::size_t(0));
            QVERIFY(t.pushes.empty());
            QVERIFY_THROWS_EXCEPTION(parcel_format::BicimHatasi, t.w._parcel_format_hazirla(p));
        }
    }

    // Yes: every new record joins its list with group and metadata, is pushed, drawn and
    // framed; the result tells. The second import finds nothing new and does nothing.
    void an_import_and_its_repeat() {
        Import t;
        t.w.replica_control = new ReplicaControl(nullptr, 5, &t.w);  // present, inactive
        t.w.app6_mode = false;
        t.w.places = Json::array({Json{{"id", "kendi"}, {"name", "Kendi"}, {"lat", 1}, {"lon", 1}}});
        LogCapture log;
        const auto b = t.run(package());
        QCOMPARE(t.questions.size(), 1);
        QVERIFY(t.questions[0].startsWith("Parcel Format İçe Aktar|\"Ege <b>&</b> Ada\"\n\n• Radar: 3 yeni\n"));
        QCOMPARE(b.title, QString("Parcel Format"));
        QCOMPARE(b.kind, Kutu::bilgi);
        QCOMPARE(b.text, QString("7 kayıt projeye eklendi (3 radar, 2 hava savunma, 2 yer).\n\n"
                                 "Sunucu senkronu kapalı: kalıcı olması için projeyi kaydedin.\n\n"
                                 "Teşhis sembollerini (ör. Şüpheli çerçevesi) görmek için Görünüm → \"APP-6D Semboloji\" "
                                 "düğmesini açın.\n\n"
                                 "Radarların kapsama halkaları kalabalık etmesin diye kapalı gelir; Radar listesinden "
                                 "işaretleyerek açabilirsiniz."));
        QCOMPARE(names(t.w.radars), (QStringList{"R1", "R2", "R3"}));
        QCOMPARE(names(t.w.defense_manager->systems), (QStringList{"H1", "H2"}));
        QCOMPARE(names(t.w.places), (QStringList{"Kendi", "Yer p1", "Yer p2"}));
        // Groups: the package's for those without, their own kept, places never.
        QCOMPARE(t.w.radars[0]["grup"], Json::array({"Ege"}));
        QCOMPARE(t.w.radars[1]["grup"], Json::array({"Kendi", "Alt"}));
        QCOMPARE(t.w.defense_manager->systems[1]["grup"], Json::array({"Ege"}));
        QVERIFY(!t.w.places[1].contains("grup"));
        // Rings off unless the file said otherwise; identities and package refs kept.
        QCOMPARE(t.w.radars[0]["checked"], Json(false));
        QCOMPARE(t.w.radars[2]["checked"], Json(true));
        QCOMPARE(t.w.radars[0]["teshis"], Json("03"));
        QCOMPARE(t.w.places[2]["parcel_format"]["paket"], Json("ege_tatbikati"));
        QCOMPARE(t.w.places[1]["links"], Json::array({link("p2")}));
        std::set<std::string> ids;
        for (const Json* l : {&t.w.radars, &t.w.defense_manager->systems})
            for (const Json& r : *l) ids.insert(cid(r));
        ids.insert(cid(t.w.places[1]));
        QCOMPARE(ids.size(), std::size_t(6));
        QCOMPARE(t.w.radars[0]["_meta"]["created_by"], Json(""));
        // Pushed in list order (interval 0 here), each by its id.
        QCOMPARE(t.pushes, (std::vector<std::string>{"radar " + cid(t.w.radars[0]) + " sunucuya",
                                                     "radar " + cid(t.w.radars[1]) + " sunucuya",
                                                     "radar " + cid(t.w.radars[2]) + " sunucuya",
                                                     "defense_system " + cid(t.w.defense_manager->systems[0]) + " sunucuya",
                                                     "defense_system " + cid(t.w.defense_manager->systems[1]) + " sunucuya",
                                                     "place " + cid(t.w.places[1]) + " sunucuya",
                                                     "place " + cid(t.w.places[2]) + " sunucuya"}));
        QVERIFY(t.page.contains("visualizePlaces("));
        QCOMPARE(t.page.count_containing("Cesium.Rectangle.fromDegrees(26.5,38.0,32.5,40.5)"), 1);
        for (const char* l : {"[PARCEL_FORMAT] ege_tatbikati: 3 radars eklendi",
                              "[PARCEL_FORMAT] ege_tatbikati: 2 defense_systems eklendi",
                              "[PARCEL_FORMAT] ege_tatbikati: 2 places eklendi"})
            QVERIFY2(log.has(l), l);
        QVERIFY(log.has("[PARCEL_FORMAT] Radar #4 \"Bozuk\" atlandı"));  // the bad record's warning, from the summary

        // Again: all present (even with other values in the file), nothing added, pushed or drawn.
        const Json before = t.w.radars;
        t.pushes.clear();
        t.page.clear();
        Json again = package();
        again["radars"][0]["name"] = "R1-yeni";
        const auto b2 = t.run(again);
        QVERIFY(t.questions.isEmpty());
        QCOMPARE(b2.kind, Kutu::bilgi);
        // The bad record is no "already present": the box says which is which.
        QVERIFY2(QRegularExpression("^Paketteki kayıtlardan \\d+ tanesi projede zaten var, 1 tanesi reddedildi; "
                                    "eklenecek yeni kayıt yok\\.\n\nUyarılar:\n• Radar #4")
                     .match(b2.text)
                     .hasMatch(),
                 qPrintable(b2.text));
        QCOMPARE(t.w.radars, before);
        QCOMPARE(t.total(), std::size_t(8));
        QVERIFY(t.pushes.empty());
        QVERIFY(t.page.scripts.empty());

        // Without the bad record every record is already held: the plain message, no warnings after it.
        Json held = package();
        held["radars"].erase(3);
        const auto b3 = t.run(held);
        QVERIFY(t.questions.isEmpty());
        QCOMPARE(b3.kind, Kutu::bilgi);
        QCOMPARE(b3.title, QStringLiteral("Parcel Format"));
        QCOMPARE(b3.text, NOTHING_NEW);
        QCOMPARE(t.w.radars, before);
        QCOMPARE(t.total(), std::size_t(8));
        QVERIFY(t.pushes.empty());
        QVERIFY(t.page.scripts.empty());
    }

    // A large package chosen through the ribbon's button is read and checked on
    // a worker: the command returns at once with the file named in the status
    // bar, a 5 ms timer never finds the event loop held 100 ms, and the
    // outcome is that of the same import run to its end at once. Read on the
    // window thread, 25 such objects held it for about a quarter of a second.
    void a_large_package_is_read_off_the_window_thread_data() {
        QTest::addColumn<int>("objects");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("80,000 keys") << 1 << qint64(900000);
        QTest::newRow("25 objects of 80,000 keys") << 25 << qint64(25000000);
    }
    void a_large_package_is_read_off_the_window_thread() {
        QFETCH(int, objects);
        QFETCH(qint64, bytes);
        const Json package = many_keys(objects);
        std::unique_ptr<Import> tp;
        const qint64 longest = test_support::least_longest_gap([&]() -> qint64 {
            tp.reset();
            tp = std::make_unique<Import>();
            Import& t = *tp;
            t.w.replica_control = new ReplicaControl(nullptr, 5, &t.w);  // present, inactive
            t.chosen = t.file(package);
            if (QFileInfo(t.chosen).size() <= bytes) return -1;
            RibbonButton* button = import_button(t.w);
            if (!button) return -1;
            test_support::grant({"manage_assets"});

            test_support::LoopGap gap;
            bool returned_first = false;
            QString shown;
            gap.start();
            QTimer::singleShot(5, &t.w, [&] {
                button->click();
                returned_first = t.questions.isEmpty() && t.w.parcel_format_suruyor();
                shown = t.w.statusBar()->currentMessage();
            });
            const bool ended = wait_until([&] { return !t.boxes.empty(); }, 30000);
            QTest::qWait(20);
            const qint64 held = gap.stop();
            test_support::sign_out();
            if (!ended || t.dialogs.size() != 1 || !returned_first ||
                shown != QString("Veri paketi okunuyor: paket.json…") || !t.w.statusBar()->currentMessage().isEmpty() ||
                t.w.parcel_format_suruyor())
                return -1;
            return held;
        });
        QVERIFY2(longest >= 0, "the import did not go as a click's should (size, button, status text or end)");
        Import& t = *tp;
        QVERIFY2(longest < 100, std::to_string(longest).c_str());

        // The same file imported to its end in one call, into a window like this one.
        Import u;
        u.w.replica_control = new ReplicaControl(nullptr, 5, &u.w);
        u.w._parcel_format_dosyadan(t.chosen);
        QCOMPARE(t.questions, u.questions);
        QCOMPARE(t.boxes.size(), std::size_t(1));
        QCOMPARE(u.boxes.size(), std::size_t(1));
        QCOMPARE(t.boxes[0].text, u.boxes[0].text);
        QVERIFY(t.boxes[0].text.startsWith("7 kayıt projeye eklendi (3 radar, 2 hava savunma, 2 yer)."));
        for (const char* list : {"radars", "places"})
            QCOMPARE(without_meta(*t.w._parcel_format_listesi(list)), without_meta(*u.w._parcel_format_listesi(list)));
        QCOMPARE(without_meta(t.w.defense_manager->systems), without_meta(u.w.defense_manager->systems));
        QCOMPARE(t.pushes.size(), std::size_t(7));
    }

    // Files refused by the read or the check on the worker show the box and
    // the log lines of the same import run at once: an object of more keys
    // than the reader takes, a package of another version, a file that is gone.
    void failures_read_off_the_window_thread() {
        Import t;
        Json crowded = package();
        Json inner = Json::object();
        for (int i = 0; i < 100001; ++i) inner["k" + std::to_string(i)] = i;
        crowded["ek"] = std::move(inner);
        Json other = many_keys(1);
        other["surum"] = 2;
        struct Case {
            QString path;
            Kutu kind;
            QString start;
        };
        const std::vector<Case> cases = {
            {t.file(crowded, "kalabalik.json"), Kutu::kritik, "Dosya okunamadı:\nGeçersiz JSON: "},
            {t.file(other, "surum.json"), Kutu::uyari, "Desteklenmeyen"},
            {t.dir.filePath("yok.json"), Kutu::kritik, "Dosya okunamadı:\nDosya bulunamadı: "},
        };
        for (const Case& c : cases) {
            t.boxes.clear();
            int worker_lines = 0;
            {
                LogCapture log;
                t.w._parcel_format_arka_planda(c.path);
                QVERIFY(t.w.parcel_format_suruyor() && t.boxes.empty());
                QVERIFY(wait_until([&] { return !t.w.parcel_format_suruyor(); }, 20000));
                worker_lines = log.count("[PARCEL_FORMAT]");
            }
            Import u;
            LogCapture log;
            u.w._parcel_format_dosyadan(c.path);
            QCOMPARE(worker_lines, log.count("[PARCEL_FORMAT]"));
            QCOMPARE(t.boxes.size(), std::size_t(1));
            QCOMPARE(u.boxes.size(), std::size_t(1));
            QCOMPARE(t.boxes[0].kind, c.kind);
            QCOMPARE(t.boxes[0].kind, u.boxes[0].kind);
            QCOMPARE(t.boxes[0].text, u.boxes[0].text);
            QVERIFY2(t.boxes[0].text.startsWith(c.start), qPrintable(t.boxes[0].text));
        }
        QVERIFY(t.questions.isEmpty());
        QCOMPARE(t.total(), std::size_t(0));
    }

    // While a package is read a second import is refused before its dialog,
    // with a word in the status bar; the first goes on to its end, and then
    // the command opens its dialog again.
    void a_second_import_while_one_is_read_is_refused() {
        Import t;
        t.chosen = t.file(many_keys(1));
        t.w.parcel_format_ice_aktar();
        QCOMPARE(t.dialogs.size(), 1);
        QVERIFY(t.w.parcel_format_suruyor());
        t.w.parcel_format_ice_aktar();
        QCOMPARE(t.dialogs.size(), 1);
        QCOMPARE(t.w.statusBar()->currentMessage(), QString("Bir veri paketi içe aktarılıyor; bitince yeniden deneyin."));
        QVERIFY(wait_until([&] { return !t.boxes.empty(); }, 20000));
        QCOMPARE(t.questions.size(), 1);
        QCOMPARE(t.w.radars.size(), std::size_t(3));
        QVERIFY(!t.w.parcel_format_suruyor());
        t.chosen.clear();
        t.w.parcel_format_ice_aktar();
        QCOMPARE(t.dialogs.size(), 2);

        // Refused as well while the question of a read package is open.
        t.chosen = t.file(package(), "ikinci.json");
        t.w.radars = Json::array();
        t.w.defense_manager->systems = Json::array();
        t.w.places = Json::array();
        int asked_inside = -1;
        t.w._parcel_prompts.question = [&](const QString& title, const QString& text) {
            t.questions << title + "|" + text;
            t.w.parcel_format_ice_aktar();
            asked_inside = t.dialogs.size();
            return true;
        };
        t.w.parcel_format_ice_aktar();
        QVERIFY(wait_until([&] { return asked_inside >= 0; }, 20000));
        QCOMPARE(asked_inside, 3);
    }

    // Closing the window while a package is read drops the read: no question,
    // no box, no record afterwards; a window destroyed while it reads waits
    // for its worker and nothing of it is left to run.
    void closing_the_window_while_a_package_is_read() {
        {
            Import t;
            t.chosen = t.file(many_keys(25));
            t.w._kapanis_onayi = [] { return true; };
            t.w._bekleyen_degisiklik_onayi = [](int) { return true; };
            LogCapture log;
            t.w.parcel_format_ice_aktar();
            QVERIFY(t.w.parcel_format_suruyor());
            QVERIFY(t.w.close());
            QVERIFY(!t.w.parcel_format_suruyor());
            QVERIFY(log.has("[PARCEL_FORMAT] Pencere kapanıyor; okunan paket bırakıldı: " + t.chosen.toStdString()));
            QTest::qWait(300);
            QVERIFY(t.questions.isEmpty() && t.boxes.empty());
            QCOMPARE(t.total(), std::size_t(0));
        }
        QPointer<QThread> worker;
        {
            auto t = std::make_unique<Import>();
            t->chosen = t->file(many_keys(25));
            t->w.parcel_format_ice_aktar();
            worker = t->w._pf_okuma.isci();
            QVERIFY(worker);
        }
        QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 5000);
    }
    // No leaves the project as it was; only the summary's warning lines are written.
    void no_changes_nothing() {
        Import t;
        t.answer = false;
        LogCapture log;
        t.run(package());
        QCOMPARE(t.questions.size(), 1);
        QVERIFY(t.boxes.empty());
        QCOMPARE(t.total(), std::size_t(0));
        QVERIFY(t.pushes.empty() && t.page.scripts.empty());
        QCOMPARE(log.count("[PARCEL_FORMAT]"), 1);
    }

    // A package whose every record is refused says so, and how many, with the reasons below.
    void all_skipped() {
        Import t;
        Json p = package();
        p["radars"] = Json::array({radar("A", "a", {{"range", -1}})});
        p["defense_systems"] = Json::array();
        p["places"] = Json::array({place("x", "x", Json::array(), "bilinmeyen")});
        LogCapture log;
        const auto b = t.run(p);
        QVERIFY(t.questions.isEmpty());
        QVERIFY2(b.text.startsWith("Paketteki kayıtların tamamı reddedildi (2 kayıt); eklenecek yeni kayıt yok.\n\n"
                                   "Uyarılar:\n• Radar #1 \"A\""),
                 qPrintable(b.text));
        QVERIFY(b.text.contains("atlandı: radar menzili (range) geçersiz."));
        QVERIFY2(b.text.contains("kategorisi yok"), qPrintable(b.text));
        QCOMPARE(log.count("[PARCEL_FORMAT] "), 2);
        QCOMPARE(t.total(), std::size_t(0));
    }

    // Each row past a bound of the editors is refused on its own, the field, the
    // bound and the value named; the ordinary row goes in, and so do the radars
    // whose equation terms are odd (the editor takes any value there too).
    void rows_past_the_editors_bounds() {
        Import t;
        Json p = package();
        const std::string long_name(10000, 'U');
        p["radars"] = Json::array({radar("İyi", "ok", {{"tx_power_dbm", 73.9}, {"num_pulses", 10}}),
                                   radar("Uzak", "r1", {{"range", 5000}}),
                                   radar("Sonsuz", "r2", {{"range", 1e308}}),
                                   radar("Yüksek", "r3", {{"alt", 1e308}}),
                                   radar("Derin", "r4", {{"alt", -1e308}}),
                                   radar(long_name, "r5"),
                                   radar("İki\nsatır", "r6"),
                                   radar("Güçlü", "r7", {{"tx_power_dbm", 1e308}}),
                                   radar("Frekanssız", "r8", {{"frequency_ghz", 0}})});
        Json far = p["defense_systems"][0], high = far, slow = far;
        far["name"] = "HSS uzak";
        high["name"] = "HSS tavan";
        slow["name"] = "HSS geri";
        high["parcel_format"]["anahtar"] = "h2b";
        slow["parcel_format"]["anahtar"] = "h3b";
        far["max_range_km"] = 1e308;
        high["max_alt_m"] = 1e308;
        slow["reaction_time_s"] = -1;
        p["defense_systems"] = Json::array({far, high, slow});
        p["places"] = Json::array();
        LogCapture log;
        const auto b = t.run(p);
        QCOMPARE(t.questions.size(), 1);
        const QString& q = t.questions[0];
        QVERIFY2(q.contains("• Radar: 3 yeni\n"), qPrintable(q));
        const QStringList refused = {
            "Radar #2 \"Uzak\" atlandı: range 0.1 ile 2000 arasında olmalı (5000).",
            "Radar #3 \"Sonsuz\" atlandı: range 0.1 ile 2000 arasında olmalı (1e+308).",
            "Radar #4 \"Yüksek\" atlandı: alt -500 ile 15000 arasında olmalı (1e+308).",
            "Radar #5 \"Derin\" atlandı: alt -500 ile 15000 arasında olmalı (-1e+308).",
            "atlandı: ad (name) en çok 100 karakter olabilir (10000 karakter).",
            "atlandı: ad (name) tek satır olmalı, denetim karakteri içeremez.",
            "Hava Savunma Sistemi #1 \"HSS uzak\" atlandı: max_range_km 0.1 ile 2000 arasında olmalı (1e+308).",
            "Hava Savunma Sistemi #2 \"HSS tavan\" atlandı: max_alt_m 0 ile 1000000 arasında olmalı (1e+308).",
            "Hava Savunma Sistemi #3 \"HSS geri\" atlandı: reaction_time_s 0 ile 1000000 arasında olmalı (-1).",
        };
        // The summary shows the first warnings; the log has each.
        QVERIFY(q.contains(refused[0]));
        for (const QString& r : refused) QVERIFY2(log.has("[PARCEL_FORMAT] ") && log.has(r.toStdString()), qPrintable(r));
        QCOMPARE(b.kind, Kutu::bilgi);
        QCOMPARE(names(t.w.radars), (QStringList{"İyi", "Güçlü", "Frekanssız"}));
        QCOMPARE(t.w.radars[1]["tx_power_dbm"], Json(1e308));
        QCOMPARE(t.w.radars[2]["frequency_ghz"], Json(0));
        QVERIFY(!log.has("Güçlü\" atlandı") && !log.has("Frekanssız\" atlandı"));
        QVERIFY(t.w.defense_manager->systems.empty());
        QCOMPARE(t.pushes.size(), std::size_t(3));
    }

    // Only the records with new keys are new; present ones are counted and left alone.
    void a_partly_imported_package() {
        Import t;
        Json p = package();
        t.run(p);
        t.w.radars.erase(1);  // R2 removed by the user
        t.w.radars[0]["name"] = "R1 düzenlendi";
        t.pushes.clear();
        p["radars"].push_back(radar("R5", "r5"));
        const ParcelExchangeMixin::ImportPlan plan = t.w._parcel_format_hazirla(p);
        QCOMPARE(plan["mevcut"], (Json{{"radars", 2}, {"defense_systems", 2}, {"places", 2}}));
        QCOMPARE(names(plan["yeni"]["radars"]), (QStringList{"R2", "R5"}));
        QCOMPARE(plan["yeni_toplam"], Json(2));
        t.run(p);
        QVERIFY(t.questions[0].contains("• Radar: 2 yeni (2 zaten projede, dokunulmayacak)\n"
                                        "• Hava Savunma Sistemi: 0 yeni (2 zaten projede, dokunulmayacak)\n"
                                        "• Yer: 0 yeni (2 zaten projede, dokunulmayacak)\n"));
        QCOMPARE(names(t.w.radars), (QStringList{"R1 düzenlendi", "R3", "R2", "R5"}));
        QCOMPARE(t.pushes.size(), std::size_t(2));
    }

    // The plan's keys, in order; the group name from the package's own or from its name.
    void the_plan_and_its_group() {
        Import t;
        Json p = package();
        p.erase("baslik");
        ParcelExchangeMixin::ImportPlan plan = t.w._parcel_format_hazirla(p);
        QCOMPARE(test_support::keys_of(plan), (std::vector<std::string>{"paket", "baslik", "teshis", "grup", "yeni",
                                                                        "mevcut", "yeni_toplam", "uyarilar"}));
        QCOMPARE(plan["baslik"], Json("ege_tatbikati"));
        QCOMPARE(plan["grup"], Json("Ege"));
        QCOMPARE(test_support::keys_of(plan["yeni"]), (std::vector<std::string>{"radars", "defense_systems", "places"}));
        QCOMPARE(plan["yeni_toplam"], Json(7));
        QCOMPARE(t.total(), std::size_t(0));  // preparation touches nothing
        for (const Json& g : {Json(), Json("   ")}) {
            Json q = package();
            if (g.is_null()) q.erase("grup");
            else q["grup"] = g;
            q.erase("varsayilan_teshis");
            plan = t.w._parcel_format_hazirla(q);
            QCOMPARE(plan["grup"], Json("Ege Tatbikati"));
            QCOMPARE(plan["teshis"], Json(""));
        }
        t.w._parcel_format_uygula(plan);
        QCOMPARE(t.w.radars[0]["grup"], Json::array({"Ege Tatbikati"}));
        QVERIFY(!t.w.radars[0].contains("teshis"));
    }

    // Lists the window lacks: their records skipped with one warning, the others as usual.
    void lists_the_window_lacks() {
        Import t;
        delete t.w.defense_manager;
        t.w.defense_manager = nullptr;
        QVERIFY(!t.w._parcel_format_listesi("defense_systems"));
        QCOMPARE(t.w._parcel_format_listesi("radars"), &t.w.radars);
        QCOMPARE(t.w._parcel_format_listesi("places"), &t.w.places);
        t.run(package());
        QVERIFY2(t.questions[0].contains("\n• Hava Savunma Sistemi listesi uygulamada yok; 2 kayıt atlandı."),
                 qPrintable(t.questions[0]));
        QVERIFY(!t.questions[0].contains("• Hava Savunma Sistemi: "));
        QCOMPARE(t.boxes.back().text.section("\n", 0, 0), QString("5 kayıt projeye eklendi (3 radar, 0 hava savunma, 2 yer)."));
        QCOMPARE(t.w.radars.size(), std::size_t(3));

        Import u;
        u.w.places = Json();  // no place list at all
        u.run(package());
        QVERIFY(u.questions[0].contains("• Yer listesi uygulamada yok; 2 kayıt atlandı."));
        QVERIFY(u.w.places.is_null());
        QCOMPARE(u.w.radars.size(), std::size_t(3));
    }

    // Place ids the project uses, a repeated id in one package, and which links stay.
    void place_ids_and_links() {
        Import t;
        // An earlier import of this package added "eski"; the user made "kendi" and "p9".
        t.w.places = Json::array({Json{{"id", "eski"}, {"parcel_format", {{"paket", "ege_tatbikati"}, {"anahtar", "e"}}}},
                                  Json{{"id", "kendi"}}, Json{{"id", "p9"}}, 4});
        Json p = package();
        p["places"] = Json::array({place("p1", "y1", Json::array({link("p2"), link("eski"), link("kendi"), 5})),
                                   place("p2", "y2", Json::array({link("p1")})), place("p1", "y3"),
                                   place("p9", "y4")});
        const auto plan = t.w._parcel_format_hazirla(p);
        QCOMPARE(names(plan["yeni"]["places"]), (QStringList{"Yer p1", "Yer p2"}));
        QCOMPARE(plan["yeni"]["places"][0]["links"], Json::array({link("p2"), link("eski")}));
        QCOMPARE(plan["mevcut"]["places"], Json(0));
        QCOMPARE(plan["yeni_toplam"], Json(7));
        const Json& u = plan["uyarilar"];
        QCOMPARE(u[u.size() - 3], Json("Yer \"Yer p1\" atlandı: kimliği (p1) projede başka bir yerde kullanılıyor."));
        QCOMPARE(u[u.size() - 2], Json("Yer \"Yer p9\" atlandı: kimliği (p9) projede başka bir yerde kullanılıyor."));
        QCOMPARE(u.back(), Json("2 yer bağlantısı hedefi bulunamadığı için eklenmedi."));
    }

    // Categories that cannot be loaded: logged, and places are then not tested against them.
    void categories_that_fail_to_load() {
        Import t;
        Json p = package();
        p["places"] = Json::array({place("p1", "y1", Json::array(), "hic_yok")});
        QCOMPARE(t.w._parcel_format_hazirla(p)["yeni"]["places"].size(), std::size_t(0));
        t.w._parcel_prompts.categories = []() -> Json { throw std::runtime_error("katalog bozuk"); };
        LogCapture log;
        QCOMPARE(t.w._parcel_format_hazirla(p)["yeni"]["places"].size(), std::size_t(1));
        QVERIFY(log.has("[PARCEL_FORMAT] Kategoriler okunamadı: katalog bozuk"));
    }

    // Application: one info line per list that received records.
    void one_info_line_per_list() {
        Import t;
        Json p = package();
        p["defense_systems"] = Json::array();
        p["places"] = Json::array();
        LogCapture log;
        t.run(p);
        QCOMPARE(log.count("eklendi"), 1);
        QVERIFY(log.has("[PARCEL_FORMAT] ege_tatbikati: 3 radars eklendi"));
        QVERIFY(!t.page.contains("visualizePlaces("));
    }

    // A record that cannot be made ready stops the whole application before any list grows.
    void application_is_all_or_nothing() {
        Import t;
        t.w.radars = Json::array({Json{{"name", "Eski"}}});
        auto plan = t.w._parcel_format_hazirla(package());
        plan["yeni"]["places"].push_back(7);  // no record: metadata cannot be attached
        const Json before = t.w.radars;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, t.w._parcel_format_uygula(plan));
        QCOMPARE(t.w.radars, before);
        QVERIFY(t.w.defense_manager->systems.empty() && t.w.places.empty());
        QVERIFY(t.pushes.empty() && t.page.scripts.empty());

        // Through the command: any other failure is a critical box and a warning line, the project whole.
        t.w._parcel_prompts.question = [](const QString&, const QString&) -> bool { throw std::runtime_error("kutu açılamadı"); };
        LogCapture log;
        const auto b = t.run(package());
        QCOMPARE(b.kind, Kutu::kritik);
        QCOMPARE(b.title, QString("Parcel Format"));
        QCOMPARE(b.text, QString("Veri paketi içe aktarılamadı:\nkutu açılamadı"));
        QVERIFY(log.has("[PARCEL_FORMAT] İçe aktarılamadı: kutu açılamadı"));
        QCOMPARE(t.w.radars, before);
    }

    // The push: the first record during the call, then one per interval; each looked up
    // when its turn comes; a failing one is logged and the next still goes.
    void pushes_one_by_one() {
        using E = ParcelExchangeMixin::PushEntry;
        Import t;
        const auto r = [](const char* n, const char* c) { return Json{{"name", n}, {"_meta", {{"client_id", c}}}}; };
        t.w.radars = Json::array({r("A", "a"), 3, Json{{"name", "x"}}, r("B", "b"), r("C", "c")});
        QElapsedTimer clock;
        std::vector<std::pair<std::string, qint64>> at;
        t.w._push_kaydi = [&](bool, const std::string&, const Json& e) {
            at.emplace_back(e["name"].get<std::string>(), clock.elapsed());
        };
        t.w._parcel_format_gonder({});
        t.w._parcel_format_gonder({{"radars", "radar", "a"}});
        QCOMPARE(at.size(), std::size_t(1));
        at.clear();

        config::set("PARCEL_FORMAT_GONDERIM_ARALIGI_MS", 120);
        const std::vector<E> three = {{"radars", "radar", "a"}, {"radars", "radar", "b"}, {"radars", "radar", "c"}};
        clock.start();
        t.w._parcel_format_gonder(three);
        config::set("PARCEL_FORMAT_GONDERIM_ARALIGI_MS", 0);
        QCOMPARE(at.size(), std::size_t(1));
        t.w.radars[3]["name"] = "B-düzenlendi";
        QVERIFY(wait_until([&] { return at.size() == 3; }, 3000));
        QCOMPARE(at[0].first + at[1].first + at[2].first, std::string("AB-düzenlendiC"));
        QVERIFY2(at[1].second >= 115 && at[2].second >= 235,
                 qPrintable(QString("%1 %2").arg(at[1].second).arg(at[2].second)));

        // A deleted record is skipped without a pause of its own.
        at.clear();
        clock.restart();
        t.w._parcel_format_gonder({{"radars", "radar", "a"}, {"radars", "radar", "gone"}, {"radars", "radar", "c"}}, 200);
        t.w.radars.erase(0);  // "a" was pushed; now it is gone too
        QVERIFY(wait_until([&] { return at.size() == 2; }, 3000));
        QVERIFY(at[1].second < 380);
        QCOMPARE(at[1].first, std::string("C"));

        // Interval 0 or below: all during the call. Air-defence entries without a manager are skipped.
        for (int gap : {0, -5}) {
            at.clear();
            t.w._parcel_format_gonder({{"radars", "radar", "c"}, {"defense_systems", "defense_system", "b"},
                                       {"radars", "radar", "b"}},
                                      gap);
            QCOMPARE(at.size(), std::size_t(2));
        }
        delete t.w.defense_manager;
        t.w.defense_manager = nullptr;
        at.clear();
        t.w._parcel_format_gonder({{"defense_systems", "defense_system", "b"}}, 0);
        QVERIFY(at.empty());

        // A failing push: logged, and the chain goes on.
        t.w._push_kaydi = [&](bool, const std::string&, const Json& e) {
            if (e["name"] == Json("C")) throw std::runtime_error("eşzamanlayıcı yok");
            at.emplace_back(e["name"].get<std::string>(), 0);
        };
        LogCapture log;
        t.w._parcel_format_gonder({{"radars", "radar", "c"}, {"radars", "radar", "b"}}, 20);
        QVERIFY(wait_until([&] { return at.size() == 1; }, 3000));
        QVERIFY(log.has("[PARCEL_FORMAT] Kayıt sunucuya gönderilemedi: radar / c — eşzamanlayıcı yok"));
    }

    // The camera's rectangle: half a degree around the records, held on the globe.
    void frames_data() {
        QTest::addColumn<Json>("points");
        QTest::addColumn<QString>("bounds");
        QTest::newRow("one") << Json::array({Json::array({40, 30})}) << "29.5,39.5,30.5,40.5";
        QTest::newRow("pole") << Json::array({Json::array({89.8, 10})}) << "9.5,89.3,10.5,90";
        QTest::newRow("meridian") << Json::array({Json::array({0, 179.9}), Json::array({1, -179.9})}) << "-180,-0.5,180,1.5";
        QTest::newRow("none") << Json::array() << "";
    }
    void frames() {
        QFETCH(Json, points);
        QFETCH(QString, bounds);
        Import t;
        Json plan = Json{{"yeni", {{"radars", Json::array()}, {"defense_systems", Json::array()}, {"places", Json::array()}}}};
        for (const Json& p : points) plan["yeni"]["places"].push_back(Json{{"lat", p[0]}, {"lon", p[1]}});
        t.w._parcel_format_kameraya_al(plan);
        if (bounds.isEmpty()) {
            QVERIFY(t.page.scripts.empty());
            return;
        }
        QCOMPARE(t.page.scripts.size(), std::size_t(1));
        QCOMPARE(t.page.scripts[0],
                 "try{var v=window.viewer||(window.__ZEF&&window.__ZEF.viewer);if(v){v.camera.flyTo({destination:"
                 "Cesium.Rectangle.fromDegrees(" + bounds + "),duration:1.5});}}catch(e){console.error('[PARCEL_FORMAT] kamera',e);}");
    }

    // The redraw calls only what was added, and always the full scene.
    void the_redraw() {
        Import t;
        t.w.places = Json::array({Json{{"id", "p"}, {"lat", 1}, {"lon", 1}}});
        t.w._parcel_format_ciz(Json{{"radars", 0}, {"defense_systems", 0}, {"places", 1}});
        QVERIFY(t.page.contains("visualizePlaces("));
        t.page.clear();
        delete t.w.defense_manager;
        t.w.defense_manager = nullptr;
        LogCapture log;
        t.w._parcel_format_ciz(Json{{"radars", 0}, {"defense_systems", 2}});
        QVERIFY(!log.has("[PARCEL_FORMAT]"));
        QVERIFY(!t.page.contains("visualizePlaces("));
    }

    // The warnings block: empty, eight lines, eight and a count, any limit.
    void warning_blocks_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("azami");
        QTest::addColumn<QString>("tail");
        QTest::newRow("none") << 0 << 8 << "";
        QTest::newRow("eight") << 8 << 8 << "\n• u8";
        QTest::newRow("nine") << 9 << 8 << "\n• u8\n• … ve 1 uyarı daha (ayrıntı: app.log)";
        QTest::newRow("limit 3") << 5 << 3 << "\n• u3\n• … ve 2 uyarı daha (ayrıntı: app.log)";
    }
    void warning_blocks() {
        QFETCH(int, n);
        QFETCH(int, azami);
        QFETCH(QString, tail);
        Json u = Json::array();
        for (int i = 1; i <= n; ++i) u.push_back("u" + std::to_string(i));
        const QString block = QString::fromStdString(ParcelExchangeMixin::_parcel_format_uyari_metni(u, azami));
        if (n == 0) {
            QCOMPARE(block, QString());
            return;
        }
        QVERIFY(block.startsWith("\n\nUyarılar:\n• u1\n"));
        QVERIFY2(block.endsWith(tail), qPrintable(block));
        QCOMPARE(block.count("\n• "), std::min(n, azami) + (n > azami ? 1 : 0));
    }

    // The summary's lines, and every warning written to the log.
    void the_summary() {
        Import t;
        Json plan = Json{{"paket", "p"}, {"baslik", "Başlık & <i>"}, {"teshis", "99"}, {"grup", "G"},
                         {"yeni", {{"radars", Json::array({1, 2})}, {"defense_systems", Json::array()}, {"places", Json::array()}}},
                         {"mevcut", {{"radars", 0}, {"defense_systems", 3}, {"places", 0}}},
                         {"yeni_toplam", 2}, {"uyarilar", Json::array()}};
        for (int i = 1; i <= 9; ++i) plan["uyarilar"].push_back("w" + std::to_string(i));
        LogCapture log;
        const std::string s = t.w._parcel_format_ozet(plan);
        QCOMPARE(QString::fromStdString(s).section("\n\nUyarılar:", 0, 0),
                 QString("\"Başlık & <i>\"\n\n• Radar: 2 yeni\n• Hava Savunma Sistemi: 0 yeni (3 zaten projede, "
                         "dokunulmayacak)\n\nTeşhis: Otomatik\nGrup: \"G\" (Radar ve Hava Savunma listelerinde klasör)\n\n"
                         "Kayıtlar açık projeye eklenecek. Devam edilsin mi?"));
        for (int i = 1; i <= 9; ++i) QVERIFY(log.has("[PARCEL_FORMAT] w" + std::to_string(i)));
        plan["uyarilar"] = Json::array();
        plan["grup"] = "";
        plan["teshis"] = "03";
        const QString s2 = QString::fromStdString(t.w._parcel_format_ozet(plan));
        QVERIFY(s2.endsWith("\n\nTeşhis: " + QString::fromStdString(teshis::etiket(Json("03"))) +
                            "\n\nKayıtlar açık projeye eklenecek. Devam edilsin mi?"));
    }

    // The result's paragraphs by synchroniser, symbology, identities and switched-off radars.
    void result_paragraphs_data() {
        QTest::addColumn<QString>("sync");
        QTest::addColumn<bool>("app6");
        QTest::addColumn<Json>("radar");
        QTest::addColumn<QStringList>("paragraphs");
        const QString sent = "Kayıtlar sunucu projesine sırayla gönderiliyor.";
        const QString save = "Sunucu senkronu kapalı: kalıcı olması için projeyi kaydedin.";
        const QString hint = "Teşhis sembollerini (ör. Şüpheli çerçevesi) görmek için Görünüm → \"APP-6D Semboloji\" düğmesini açın.";
        const QString rings = "Radarların kapsama halkaları kalabalık etmesin diye kapalı gelir; Radar listesinden işaretleyerek açabilirsiniz.";
        const QString one = "1 kayıt projeye eklendi (1 radar, 0 hava savunma, 0 yer).";
        QTest::newRow("active") << "active" << false << Json{{"teshis", "03"}, {"checked", false}} << QStringList{one, sent, hint, rings};
        QTest::newRow("inactive, app6 on") << "inactive" << true << Json{{"teshis", "03"}, {"checked", false}} << QStringList{one, save, rings};
        QTest::newRow("absent, no identity, ticked") << "absent" << false << Json{{"teshis", "9"}, {"checked", true}}
                                                  << QStringList{one, save};
        QTest::newRow("places only") << "absent" << false << Json() << QStringList{"1 kayıt projeye eklendi (0 radar, 0 hava savunma, 1 yer).", save};
    }
    void result_paragraphs() {
        QFETCH(QString, sync);
        QFETCH(bool, app6);
        QFETCH(Json, radar);
        QFETCH(QStringList, paragraphs);
        Import t;
        if (sync != "absent") {
            t.w.replica_control = new ReplicaControl(nullptr, 3600, &t.w);
            if (sync == "active") t.w.replica_control->start_sync(Json(41), Json(1), "ayse");
        }
        t.w.app6_mode = app6;
        Json plan = Json{{"teshis", "03"}, {"yeni", {{"radars", Json::array()}, {"places", Json::array()}}}};
        Json counts = Json{{"radars", 0}, {"defense_systems", 0}, {"places", 0}};
        if (radar.is_null()) {
            plan["yeni"]["places"].push_back(Json{{"name", "p"}});
            counts["places"] = 1;
        } else {
            plan["yeni"]["radars"].push_back(radar);
            counts["radars"] = 1;
        }
        const QString text = QString::fromStdString(t.w._parcel_format_sonuc_metni(plan, counts));
        if (t.w.replica_control) t.w.replica_control->stop_sync();
        QCOMPARE(text.split("\n\n"), paragraphs);
    }

    // The real boxes show the package's texts as written, markup and "&" included.
    void real_boxes_are_plain_text() {
        Import t;
        t.w._parcel_prompts.box = nullptr;
        t.w._parcel_prompts.question = nullptr;
        QStringList seen;
        modal_script::ModalScript script(10000);
        const auto look = [&](const QString& button) {
            return [&seen, button](QWidget* m) {
                auto* box = qobject_cast<QMessageBox*>(m);
                seen << (box ? QString("%1|%2|%3").arg(box->windowTitle()).arg(box->textFormat() == Qt::PlainText)
                                   .arg(box->text().section("\n", 0, 0))
                             : QString("?"));
                modal_script::click_button(m, button);
            };
        };
        script.then(look("Yes")).then(look("OK")).start();
        t.w._parcel_format_dosyadan(t.file(package()));
        QVERIFY(!script.timed_out());
        QCOMPARE(seen, (QStringList{"Parcel Format İçe Aktar|1|\"Ege <b>&</b> Ada\"",
                                    "Parcel Format|1|7 kayıt projeye eklendi (3 radar, 2 hava savunma, 2 yer)."}));
    }

    // The ribbon's button: the import behind manage_assets; a viewer gets the refusal.
    void the_ribbon_button() {
        Import t;
        RibbonButton* button = nullptr;
        for (RibbonButton* b : t.w.tab_assets->serit_dugmeleri())
            if (b->text() == "Import\nData Package") button = b;
        QVERIFY(button);
        test_support::grant({"view_layers"}, "viewer");
        {
            modal_script::BoxAnswers boxes;
            button->click();
            QCOMPARE(boxes.seen(), QStringList{"Permission Error|You do not have permission for this action."});
        }
        QVERIFY(t.dialogs.isEmpty());
        test_support::grant({"manage_assets"});
        LogCapture log;
        button->click();
        QCOMPARE(t.dialogs.size(), 1);
        QVERIFY(!log.has("is not available in this build"));
        test_support::sign_out();
    }
};

QTEST_MAIN(TestParcelExchange)
#include "test_parcel_exchange.moc"
