// Asset groups in the window: the user's layout captured and applied (with a
// stored layout of another version kept whole), the change step and the
// ordered send, the delayed save, the six group commands with their dialogs,
// boxes and status texts, the asset menu's group section as a user opens it,
// and grouping by data package from the package folder.

#include "window/desk_shell.h"

#include "config.h"
#include "support/log_capture.h"
#include "support/loop_gap.h"
#include "support/modal_script.h"
#include "support/study_window.h"
#include "support/test_root.h"
#include "views/defense.h"
#include "views/holdings_tree.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using group_model::AssetGroupPath;
using log_capture::LogCapture;
using test_support::grant;
using test_support::wait_until;

namespace {

Json radar(const std::string& name, const std::string& cid = "", Json extra = Json::object()) {
    Json r = Json{{"name", name}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 900.0}, {"range", 100.0}};
    if (!cid.empty()) r["_meta"] = Json{{"client_id", cid}};
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
}

QStringList texts(const std::vector<AssetGroupPath>& paths) {
    QStringList out;
    for (const auto& p : paths) out << QString::fromStdString(group_model::yol_metni(p));
    return out;
}

QStringList defined_of(VarlikAgaci* tree) {
    const std::set<AssetGroupPath> d = tree->tanimli_gruplar();
    return texts({d.begin(), d.end()});
}

// The leaf's folder as text ("" at the top level).
QString folder_of(VarlikAgaci* tree, int row) {
    auto* g = dynamic_cast<GrupOgesi*>(tree->item(row)->parent());
    return g ? QString::fromStdString(group_model::yol_metni(g->yol)) : QString();
}

// A window with a recording page and pushes, shown, its menus run by script.
struct Groups : test_support::RecordedWindow {
    QStringList last;  // the last menu's group section: "Entry", "Move to Group › Entry"
    QString pick;      // the entry to choose, in the same form
    Groups() {
        w.is_cesium_ready = true;
        w._varlik_menusu_exec = [this](QMenu* m, const QPoint&) -> QAction* {
            last.clear();
            QAction* chosen = nullptr;
            bool section = false;
            const auto walk = [&](auto&& self, QMenu* menu, const QString& prefix) -> void {
                for (QAction* a : menu->actions()) {
                    if (!a->isVisible()) continue;
                    if (a->isSeparator()) {
                        if (section) last << prefix + "---";
                        continue;
                    }
                    if (a->text() == "New Group…" || a->text() == "New Subgroup…") section = true;
                    const QString shown = prefix + a->text();
                    if (section) last << shown;
                    if (shown == pick) chosen = a;
                    if (a->menu()) self(self, a->menu(), shown + " › ");
                }
            };
            walk(walk, m, QString());
            return chosen;
        };
        w.resize(1400, 900);
        w.show();
        QVERIFY2(QTest::qWaitForWindowExposed(&w), "window not exposed");
        w.tab_blue->setCurrentIndex(0);
    }
    VarlikAgaci* tree() { return w.lst_rad; }
    void radars(const Json& list) {
        w.radars = list;
        w.update_radar_list();
        tree()->expandAll();
    }
    // As a user: the right press makes the item current, then the menu opens.
    QStringList menu_on(QTreeWidgetItem* item, const QString& entry = QString()) {
        pick = entry;
        const QPoint pos = tree()->visualItemRect(item).center();
        QTest::mousePress(tree()->viewport(), Qt::RightButton, {}, pos);
        QTest::mouseRelease(tree()->viewport(), Qt::RightButton, {}, pos);
        emit tree()->customContextMenuRequested(pos);
        return last;
    }
    QStringList menu_on_empty(const QString& entry = QString()) {
        pick = entry;
        emit tree()->customContextMenuRequested(QPoint(4, tree()->viewport()->height() - 3));
        return last;
    }
    QString status() { return w.statusBar()->currentMessage(); }
};

// Answers the modal dialogs in the order they open: an input dialog with a text
// (or cancelled), a message box with a button; keeps what each one showed.
struct Dialogs {
    modal_script::ModalScript script;
    std::shared_ptr<QStringList> seen = std::make_shared<QStringList>();
    // "title|label|default text" of an input dialog ("|not plain" when the label reads markup).
    Dialogs& input(const std::optional<QString>& text) {
        script.then([text, seen = seen](QWidget* m) {
            auto* d = qobject_cast<QInputDialog*>(m);
            if (!d) return;
            QString shown = d->windowTitle() + "|" + d->labelText() + "|" + d->textValue();
            for (QLabel* l : d->findChildren<QLabel*>())
                if (l->text() == d->labelText() && l->textFormat() != Qt::PlainText) shown += "|not plain";
            *seen << shown;
            if (text) {
                d->setTextValue(*text);
                d->accept();
            } else {
                d->reject();
            }
        });
        return *this;
    }
    // "title|text" of a message box ("|rich" when its text could read as markup).
    Dialogs& box(const QString& button) {
        script.then([button, seen = seen](QWidget* m) {
            auto* b = qobject_cast<QMessageBox*>(m);
            if (!b) return;
            *seen << b->windowTitle() + "|" + b->text() + (b->textFormat() == Qt::PlainText ? "" : "|rich");
            modal_script::click_button(m, button);
        });
        return *this;
    }
    Dialogs& go() {
        script.start();
        return *this;
    }
};

QString write_file(const QDir& dir, const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write(bytes);
    return f.fileName();
}

}  // namespace

class TestGroupControl : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test_support::quiet_window_settings(); }
    void init() {
        grant({"manage_assets"});
        config::set("GROUP_MODEL_GONDERIM_ARALIGI_MS", 120);
        config::set("VARLIK_DUZENI_KAYIT_GECIKMESI_MS", 1500);
    }

    // ---- capture and application of the layout -------------------------------------

    void capture_gives_nothing_or_the_sections_then_the_version() {
        Groups t;
        QVERIFY(t.w.varlik_duzeni_sozluk().is_null());
        t.radars(Json::array({radar("A", "a"), radar("B", "b")}));
        // Collapsed groups alone make a section holding only `kapali`.
        t.w.lst_def->kapali_gruplari_ayarla({AssetGroupPath{"Güney"}});
        Json d = t.w.varlik_duzeni_sozluk();
        QCOMPARE(d, json_text::loads(R"({"defense": {"kapali": [["Güney"]]}, "surum": 1})"));
        // Overrides, defined groups in name order (a path before its sub-paths), collapsed in the tree's order.
        auto e = t.w._varlik_erisim("radar");
        QVERIFY(e.yaz(t.w.radars[1], AssetGroupPath{"Kuzey", "Radarlar"}));
        t.w.lst_rad->tanimli_gruplari_ayarla({AssetGroupPath{"b"}, AssetGroupPath{"a", "z"}, AssetGroupPath{"a"}});
        t.w.lst_rad->kapali_gruplari_ayarla({AssetGroupPath{"Kuzey"}});
        d = t.w.varlik_duzeni_sozluk();
        QCOMPARE(test_support::keys_of(d), (std::vector<std::string>{"radar", "defense", "surum"}));
        QCOMPARE(d["radar"], json_text::loads(R"({"atama": {"b": ["Kuzey", "Radarlar"]},
                                                   "gruplar": [["a"], ["a", "z"], ["b"]], "kapali": [["Kuzey"]]})"));
        QVERIFY(e.kimlik_verilenler->empty());
    }

    void the_writer_gives_an_identity_once() {
        Groups t;
        t.radars(Json::array({radar("A")}));
        auto e = t.w._varlik_erisim("radar");
        QVERIFY(e.yaz(t.w.radars[0], AssetGroupPath{"G"}));
        const std::string cid = group_model::kayit_kimligi(t.w.radars[0]);
        QVERIFY(!cid.empty());
        QVERIFY(!t.w.radars[0].contains("grup"));  // the layout, never the record
        QVERIFY(e.yaz(t.w.radars[0], AssetGroupPath{"H"}));
        QCOMPARE(*e.kimlik_verilenler, std::vector<std::string>{cid});
        QCOMPARE(e.oku(t.w.radars[0]), (AssetGroupPath{"H"}));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, t.w._varlik_erisim("place"));
    }

    void stored_layouts_of_every_kind_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("old_collapsed");
        QTest::addColumn<QString>("folder_of_b");       // where radar "b" sits after the refill
        QTest::addColumn<QStringList>("defined");       // the radar tree's defined groups
        QTest::addColumn<QStringList>("collapsed");     // the radar tree's collapsed groups
        const QString good = R"({"radar": {"atama": {"b": ["Kuzey"]}, "gruplar": [["Boş"]], "kapali": [["Kuzey"]]}, "surum": 1})";
        QTest::newRow("version 1") << good << "null" << "Kuzey" << QStringList{"Boş"} << QStringList{"Kuzey"};
        QTest::newRow("no version reads as 1")
            << R"({"radar": {"atama": {"b": ["Kuzey"]}}})" << "null" << "Kuzey" << QStringList{} << QStringList{};
        QTest::newRow("kapali missing: the older key")
            << R"({"radar": {"gruplar": [["Boş"]]}, "surum": 1})" << R"({"radar": [["Eski"]], "route": "bad"})" << ""
            << QStringList{"Boş"} << QStringList{"Eski"};
        QTest::newRow("kapali empty: nothing folded")
            << R"({"radar": {"kapali": []}, "surum": 1})" << R"({"radar": [["Eski"]]})" << "" << QStringList{} << QStringList{};
        QTest::newRow("version 2: empty, the older key")
            << R"({"radar": {"atama": {"b": ["Kuzey"]}, "gruplar": [["Boş"]]}, "surum": 2})" << R"({"radar": [["Eski"]]})"
            << "" << QStringList{} << QStringList{"Eski"};
        QTest::newRow("a list") << "[1, 2]" << "[1]" << "" << QStringList{} << QStringList{};
        QTest::newRow("a text") << R"("layout")" << R"("x")" << "" << QStringList{} << QStringList{};
        QTest::newRow("nothing") << "null" << "null" << "" << QStringList{} << QStringList{};
        QTest::newRow("sections of the wrong kind")
            << R"({"radar": [["Kuzey"]], "defense": {"atama": [1], "gruplar": "x", "kapali": {"a": 1}}, "surum": 1})"
            << "null" << "" << QStringList{} << QStringList{};
        QTest::newRow("bad paths inside")
            << R"({"radar": {"atama": {"b": "Kuzey", "": ["X"]}, "gruplar": [["  "], 5, ["Ok", 7]], "kapali": [[""], "Kuzey"]}, "surum": 1})"
            << "null" << "" << QStringList{"Ok"} << QStringList{};
        QTest::newRow("a key that is no category")
            << R"({"place": {"atama": {"b": ["Kuzey"]}}, "surum": 1})" << "null" << "" << QStringList{} << QStringList{};
    }
    void stored_layouts_of_every_kind() {
        QFETCH(QString, stored);
        QFETCH(QString, old_collapsed);
        QFETCH(QString, folder_of_b);
        QFETCH(QStringList, defined);
        QFETCH(QStringList, collapsed);
        Groups t;
        t.radars(Json::array({radar("A", "a"), radar("B", "b")}));
        // What the previous user left must go.
        t.w._varlik_erisim("radar").yaz(t.w.radars[0], AssetGroupPath{"Önceki"});
        t.w.lst_rad->tanimli_gruplari_ayarla({AssetGroupPath{"Önceki boş"}});
        t.w.varlik_duzenini_uygula(json_text::loads(stored.toStdString()), json_text::loads(old_collapsed.toStdString()));
        QCOMPARE(folder_of(t.tree(), 1), folder_of_b);
        QCOMPARE(folder_of(t.tree(), 0), QString());
        const std::set<AssetGroupPath> def = t.tree()->tanimli_gruplar();
        QCOMPARE(texts({def.begin(), def.end()}), defined);
        QCOMPARE(texts(t.tree()->kapali_gruplar()), collapsed);
        QVERIFY(!t.w._varlik_kayit_zamanlayici || !t.w._varlik_kayit_zamanlayici->isActive());  // applying saves nothing
    }

    void a_list_without_records_is_not_refilled() {
        Groups t;
        t.w.radars = Json::array();
        t.tree()->addItem("left over");
        t.w.varlik_duzenini_uygula(json_text::loads(R"({"radar": {"gruplar": [["G"]]}})"));
        QCOMPARE(t.tree()->count(), 1);
    }

    // Another version is neither applied nor written over until the user changes a group.
    void a_layout_of_another_version_is_kept_until_a_group_changes() {
        Groups t;
        t.radars(Json::array({radar("A", "a"), radar("B", "b")}));
        const Json future = json_text::loads(R"({"radar": {"atama": {"a": ["X"]}, "yeni": true}, "surum": 2})");
        LogCapture log;
        t.w.varlik_duzenini_uygula(future);
        QCOMPARE(log.count("[GROUP_MODEL] Kayıtlı varlık düzeni başka bir sürümde"), 1);
        QCOMPARE(folder_of(t.tree(), 0), QString());
        t.w.lst_rad->kapali_gruplari_ayarla({AssetGroupPath{"Z"}});  // folding is no group change
        QCOMPARE(t.w.varlik_duzeni_sozluk(), future);
        QCOMPARE(t.w.capture_ui_state()["varlik_duzeni"], future);
        QVERIFY(t.w.group_model_olustur("radar", {}, "Yeni").has_value());
        QCOMPARE(t.w.varlik_duzeni_sozluk()["radar"]["gruplar"], json_text::loads(R"([["Yeni"]])"));
        QCOMPARE(t.w.varlik_duzeni_sozluk()["surum"], Json(1));
        // Emptied by the user, the capture says so: the stored layout is to go.
        t.w.group_model_kaldir("radar", AssetGroupPath{"Yeni"});
        t.w.lst_rad->kapali_gruplari_ayarla({});
        std::vector<std::string> bos;
        const Json captured = t.w._capture_ui_state(bos);
        QVERIFY(!captured.contains("varlik_duzeni"));
        QVERIFY(std::find(bos.begin(), bos.end(), "varlik_duzeni") != bos.end());
        // A window that never read nor changed its layout leaves the stored one alone.
        MainWindow fresh;
        QVERIFY(!fresh.capture_ui_state().contains("varlik_duzeni"));
    }

    // ---- change step, ordered send, delayed save --------------------------------------

    void change_step_keeps_empty_candidates_only() {
        Groups t;
        t.radars(Json::array({radar("A", "a"), radar("B", "b")}));
        t.w._varlik_erisim("radar").yaz(t.w.radars[0], AssetGroupPath{"A"});
        t.w.lst_rad->tanimli_gruplari_ayarla({AssetGroupPath{"Kalsın"}});
        t.w._varlik_degisiklikleri_uygula("radar");  // no candidates: defined groups stay
        QCOMPARE(defined_of(t.tree()), QStringList{"Kalsın"});
        t.w._varlik_degisiklikleri_uygula("radar", {}, std::nullopt, std::nullopt,
                                          group_model::YolKumesi{AssetGroupPath{"A"}, AssetGroupPath{"B"}});
        QCOMPARE(defined_of(t.tree()), QStringList{"B"});
        QCOMPARE(texts(t.tree()->grup_yollari()), (QStringList{"A", "B"}));
        QVERIFY(t.w._varlik_kayit_zamanlayici && t.w._varlik_kayit_zamanlayici->isActive());
    }

    void ordered_send_spaces_the_pushes() {
        Groups t;
        t.w.radars = Json::array({radar("X", "x"), radar("Z", "z"), 7});
        QElapsedTimer clock;
        std::vector<std::pair<std::string, qint64>> at;
        t.w._push_kaydi = [&](bool, const std::string& type, const Json& e) {
            at.emplace_back(type + ":" + group_model::kayit_kimligi(e), clock.elapsed());
        };
        clock.start();
        t.w._varlik_sirali_gonder("radar", {"x", "y", "z"});
        QCOMPARE(at.size(), std::size_t(1));  // x during the call
        QVERIFY(wait_until([&] { return at.size() == 2; }, 3000));
        QTest::qWait(300);
        QCOMPARE(at.size(), std::size_t(2));  // nothing for y
        QCOMPARE(at[0].first, std::string("radar:x"));
        QCOMPARE(at[1].first, std::string("radar:z"));
        QVERIFY2(at[1].second - at[0].second >= 115, qPrintable(QString::number(at[1].second - at[0].second)));
        // Spacing 0: all during the call, in order; an edited record goes as it is now.
        at.clear();
        t.w._varlik_sirali_gonder("defense", {"x"});  // no air-defence manager records: nothing
        t.w.radars[1]["name"] = "Z2";
        Json sent;
        t.w._push_kaydi = [&](bool, const std::string&, const Json& e) { sent.push_back(e["name"]); };
        t.w._varlik_sirali_gonder("radar", {"z", "x"}, 0);
        QCOMPARE(sent, json_text::loads(R"(["Z2", "X"])"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, t.w._varlik_sirali_gonder("place", {"x"}));
        QVERIFY(!t.w._varlik_sirali_gonder("place", {}));
    }

    // A push that fails in a later step is logged and the next record still goes.
    void a_failed_timed_step_does_not_end_the_send() {
        Groups t;
        t.w.radars = Json::array({radar("A", "a"), radar("B", "b"), radar("C", "c")});
        std::vector<std::string> sent;
        t.w._push_kaydi = [&](bool, const std::string&, const Json& e) {
            const std::string id = group_model::kayit_kimligi(e);
            if (id == "b") throw std::runtime_error("synchroniser gone");
            sent.push_back(id);
        };
        LogCapture log;
        t.w._varlik_sirali_gonder("radar", {"a", "b", "c"}, 30);
        QVERIFY(wait_until([&] { return sent.size() == 2; }, 3000));
        QCOMPARE(sent, (std::vector<std::string>{"a", "c"}));
        QVERIFY(log.has("[GROUP_MODEL] Kayıt sunucuya gönderilemedi: synchroniser gone"));
    }

    void three_save_requests_give_one_save() {
        Groups t;
        t.w._varlik_duzenini_kaydet();
        QTimer* timer = t.w._varlik_kayit_zamanlayici;
        QVERIFY(timer && timer->isSingleShot() && timer->parent() == &t.w);
        QSignalSpy fired(timer, &QTimer::timeout);
        QTest::qWait(500);
        t.w._varlik_duzenini_kaydet();
        QTest::qWait(500);
        t.w._varlik_duzenini_kaydet();
        QElapsedTimer since_last;
        since_last.start();
        QVERIFY(fired.wait(3000));
        QVERIFY2(since_last.elapsed() >= 1450, qPrintable(QString::number(since_last.elapsed())));
        QTest::qWait(600);
        QCOMPARE(fired.count(), 1);
        QCOMPARE(t.w._varlik_kayit_zamanlayici, timer);  // one timer
    }

    // ---- the commands ---------------------------------------------------------------

    void moving_assets_and_groups() {
        Groups t;
        t.radars(Json::array({radar("A", "a", {{"grup", "Kuzey"}}), radar("B", "b"), radar("C", "c"), radar("D")}));
        // A group into itself: the warning, the rest is still done.
        {
            Dialogs boxes; boxes.box("OK").go();
            QVERIFY(t.w.varlik_tasi("radar", {1, 2}, {AssetGroupPath{"Kuzey"}}, AssetGroupPath{"Kuzey", "Alt"}));
            QVERIFY(wait_until([&] { return boxes.seen->size() == 1; }, 3000));
            QCOMPARE(boxes.seen->first(), QString("Move to Group|Kuzey: Bir grup kendi içine taşınamaz."));
        }
        QCOMPARE(folder_of(t.tree(), 1), QString("Kuzey › Alt"));
        QCOMPARE(folder_of(t.tree(), 0), QString("Kuzey"));
        QCOMPARE(t.status(), QString("2 item(s) → Kuzey › Alt"));
        // The records' own group is untouched; the layout holds the move.
        QVERIFY(!t.w.radars[1].contains("grup"));
        // A whole group moves, its sub-groups with it, and stays collapsed under its new path.
        t.tree()->kapali_gruplari_ayarla({AssetGroupPath{"Kuzey", "Alt"}});
        t.w.group_model_olustur("radar", {}, "Güney");
        QVERIFY(t.w.varlik_tasi("radar", {}, {AssetGroupPath{"Kuzey"}}, AssetGroupPath{"Güney"}));
        QCOMPARE(folder_of(t.tree(), 0), QString("Güney › Kuzey"));
        QCOMPARE(folder_of(t.tree(), 2), QString("Güney › Kuzey › Alt"));
        QCOMPARE(texts(t.tree()->kapali_gruplar()), QStringList{"Güney › Kuzey › Alt"});
        QCOMPARE(t.tree()->secili_gruplar(), (std::vector<AssetGroupPath>{{"Güney", "Kuzey"}}));
        // To the top level.
        QVERIFY(t.w.varlik_tasi("radar", {0, 1, 2, 3}, {}, {}));
        QCOMPARE(t.status(), QString("3 item(s) → top level"));
        QCOMPARE(folder_of(t.tree(), 1), QString());
        // Already there: nothing changes and no text, but the record without identity got one and goes out.
        t.w.statusBar()->clearMessage();
        t.pushes.clear();
        QVERIFY(!group_model::kayit_kimligi(t.w.radars[3]).empty());  // identified by the move above
        t.w.radars.push_back(radar("E"));
        t.w.update_radar_list();
        QVERIFY(!t.w.varlik_tasi("radar", {4}, {}, {}));
        QCOMPARE(t.status(), QString());
        QCOMPARE(t.pushes.size(), std::size_t(1));
        QCOMPARE(t.pushes[0], "radar " + group_model::kayit_kimligi(t.w.radars[4]) + " sunucuya");
    }

    // A drop in the tree asks for the move with the tree's own signal; the move is the command's.
    void a_drop_moves_through_the_command() {
        Groups t;
        t.radars(Json::array({radar("A", "a", {{"grup", "Kuzey"}}), radar("B", "b"), radar("C", "c", {{"grup", "Güney"}})}));
        {
            // A blank group path is refused on its own line; the rest moves.
            Dialogs boxes;
            boxes.box("OK").go();
            emit t.tree()->tasimaIstendi({1, 7, -2}, {QStringList{"Kuzey"}, QStringList{" "}}, QStringList{"Güney", " Alt "});
            QCOMPARE(boxes.seen->size(), 1);
            QVERIFY2(boxes.seen->first().endsWith(": Taşınacak grup belirtilmedi."), qPrintable(boxes.seen->first()));
        }
        QCOMPARE(folder_of(t.tree(), 1), QString("Güney › Alt"));
        QCOMPARE(folder_of(t.tree(), 0), QString("Güney › Alt › Kuzey"));
        QCOMPARE(folder_of(t.tree(), 2), QString("Güney"));
        QVERIFY(t.w._varlik_kayit_zamanlayici->isActive());
        // A group dropped into its own sub-group: the warning, caught before any slot edge.
        t.tree()->grubu_goster(AssetGroupPath{"Güney", "Alt", "Kuzey"});
        Dialogs boxes;
        boxes.box("OK").go();
        emit t.tree()->tasimaIstendi({}, {QStringList{"Güney"}}, QStringList{"Güney", "Alt"});
        QCOMPARE(boxes.seen->size(), 1);
        QCOMPARE(folder_of(t.tree(), 2), QString("Güney"));
    }

    // A user who may not change assets gets the layout change, and nothing is pushed.
    void a_viewer_s_moves_push_nothing() {
        Groups t;
        grant({"view_layers"}, "viewer");
        t.radars(Json::array({radar("A"), radar("B")}));
        QVERIFY(t.w.varlik_tasi("radar", {0, 1}, {}, AssetGroupPath{"Kuzey"}));
        QCOMPARE(folder_of(t.tree(), 1), QString("Kuzey"));
        QTest::qWait(300);
        QVERIFY(t.pushes.empty());
        QVERIFY(!group_model::kayit_kimligi(t.w.radars[0]).empty());
    }

    void creating_groups() {
        Groups t;
        t.radars(Json::array({radar("A", "a"), radar("B", "b")}));
        // Depth: under 6 levels refused with the limit, under 5 allowed.
        const AssetGroupPath five{"1", "2", "3", "4", "5"};
        const AssetGroupPath six{"1", "2", "3", "4", "5", "6"};
        {
            Dialogs boxes; boxes.box("OK").go();
            QVERIFY(!t.w.group_model_olustur("radar", six, "7"));
            QVERIFY(wait_until([&] { return boxes.seen->size() == 1; }, 3000));
            QCOMPARE(boxes.seen->first(), QString("New Group|Groups can be nested up to 6 levels."));
        }
        QCOMPARE(t.w.group_model_olustur("radar", five, "6"), std::optional<AssetGroupPath>(six));
        QCOMPARE(t.tree()->secili_gruplar(), std::vector<AssetGroupPath>{six});
        QVERIFY(t.w._varlik_kayit_zamanlayici->isActive());
        // The name asked for, with the parent named on its own line; a blank name refused.
        {
            Dialogs boxes;
            boxes.input(QString(" \t\x01 ")).box("OK").go();
            QVERIFY(!t.w.group_model_olustur("radar", AssetGroupPath{"R&D <b>"}));
            QCOMPARE(*boxes.seen, (QStringList{"New Group|Group name:\n(Parent group: R&D <b>)|",
                                               "New Group|Group name cannot be empty."}));
        }
        {
            Dialogs cancel;
            cancel.input(std::nullopt).go();
            QVERIFY(!t.w.group_model_olustur("radar"));
            QCOMPARE(cancel.seen->size(), 1);
        }
        // An existing sibling: said in the status bar, and the assets go into it.
        t.w.group_model_olustur("radar", {}, "Kuzey");
        QCOMPARE(t.w.group_model_olustur("radar", {}, " Kuzey ", std::vector<int>{0, 1}),
                 std::optional<AssetGroupPath>(AssetGroupPath{"Kuzey"}));
        QCOMPARE(folder_of(t.tree(), 0), QString("Kuzey"));
        QCOMPARE(folder_of(t.tree(), 1), QString("Kuzey"));
        QCOMPARE(t.status(), QString("2 item(s) → Kuzey"));
        t.w.group_model_olustur("radar", {}, "Kuzey");
        QCOMPARE(t.status(), QString("'Kuzey' group already exists."));
    }

    void renaming_groups() {
        Groups t;
        t.radars(Json::array({radar("A", "a", {{"grup", Json::array({"Kuzey", "Alt"})}}), radar("B", "b", {{"grup", "Güney"}})}));
        t.tree()->kapali_gruplari_ayarla({AssetGroupPath{"Kuzey", "Alt"}});
        // To its own name: no duplicate warning, the group ends up selected.
        QCOMPARE(t.w.group_model_yeniden_adlandir("radar", AssetGroupPath{"Kuzey"}, "Kuzey"),
                 std::optional<AssetGroupPath>(AssetGroupPath{"Kuzey"}));
        QCOMPARE(t.tree()->secili_gruplar(), (std::vector<AssetGroupPath>{{"Kuzey"}}));
        // To a sibling's name: refused.
        {
            Dialogs boxes; boxes.box("OK").go();
            QVERIFY(!t.w.group_model_yeniden_adlandir("radar", AssetGroupPath{"Kuzey"}, "Güney"));
            QVERIFY(wait_until([&] { return boxes.seen->size() == 1; }, 3000));
            QCOMPARE(boxes.seen->first(), QString("Rename Group|A group with this name already exists: Güney"));
        }
        // To a name that cleans to nothing: the path model's own message.
        {
            Dialogs boxes;
            boxes.input(QString("   ")).box("OK").go();
            QVERIFY(!t.w.group_model_yeniden_adlandir("radar", AssetGroupPath{"Kuzey"}));
            QCOMPARE(boxes.seen->size(), 2);
            QCOMPARE(boxes.seen->at(0), QString("Rename Group|New name:|Kuzey"));
            QVERIFY(boxes.seen->at(1).startsWith("Rename Group|"));
            QVERIFY(boxes.seen->at(1).size() > QString("Rename Group|").size());
        }
        QCOMPARE(folder_of(t.tree(), 0), QString("Kuzey › Alt"));
        // A real rename moves the sub-groups and keeps them folded.
        QCOMPARE(t.w.group_model_yeniden_adlandir("radar", AssetGroupPath{"Kuzey"}, "Kuzey-2"),
                 std::optional<AssetGroupPath>(AssetGroupPath{"Kuzey-2"}));
        QCOMPARE(folder_of(t.tree(), 0), QString("Kuzey-2 › Alt"));
        QCOMPARE(texts(t.tree()->kapali_gruplar()), QStringList{"Kuzey-2 › Alt"});
        QCOMPARE(t.w.radars[0]["grup"], json_text::loads(R"(["Kuzey", "Alt"])"));  // the record's own stays
    }

    void removing_groups() {
        Groups t;
        t.radars(Json::array({radar("A", "a", {{"grup", "Kuzey"}}), radar("B", "b", {{"grup", "Kuzey"}}),
                              radar("C", "c", {{"grup", Json::array({"Kuzey", "<i>Alt</i>"})}}), radar("D", "d")}));
        {
            Dialogs boxes; boxes.box("Hayır").go();
            QVERIFY(!t.w.group_model_kaldir("radar", AssetGroupPath{"Kuzey"}));
            QVERIFY(wait_until([&] { return boxes.seen->size() == 1; }, 3000));
            QCOMPARE(boxes.seen->first(), QString("Remove Group|'Kuzey' group will be removed.\n\n3 item(s) will NOT be "
                                                  "deleted; moved to top level.\n\nContinue?"));
        }
        QCOMPARE(folder_of(t.tree(), 0), QString("Kuzey"));
        // A sub-group's removal names its parent; names are shown as written.
        {
            Dialogs boxes; boxes.box("Evet").go();
            const auto changed = t.w.group_model_kaldir("radar", AssetGroupPath{"Kuzey", "<i>Alt</i>"});
            QVERIFY(wait_until([&] { return boxes.seen->size() == 1; }, 3000));
            QCOMPARE(boxes.seen->first(), QString("Remove Group|'Kuzey › <i>Alt</i>' group will be removed.\n\n1 item(s) "
                                                  "will NOT be deleted; moved to 'Kuzey' group.\n\nContinue?"));
            QCOMPARE(changed, std::optional<std::vector<int>>(std::vector<int>{2}));
        }
        {
            Dialogs boxes; boxes.box("Evet").go();
            QCOMPARE(t.w.group_model_kaldir("radar", AssetGroupPath{"Kuzey"}), std::optional<std::vector<int>>(std::vector<int>{0, 1, 2}));
            QVERIFY(wait_until([&] { return boxes.seen->size() == 1; }, 3000));
        }
        QVERIFY(t.tree()->grup_yollari().empty());
        QCOMPARE(t.tree()->selectedItems().size(), 3);
        // Empty, or without asking: no question.
        t.w.group_model_olustur("radar", {}, "Boş");
        QCOMPARE(t.w.group_model_kaldir("radar", AssetGroupPath{"Boş"}), std::optional<std::vector<int>>(std::vector<int>{}));
        t.w.varlik_tasi("radar", {3}, {}, AssetGroupPath{"G"});
        QCOMPARE(t.w.group_model_kaldir("radar", AssetGroupPath{"G"}, false), std::optional<std::vector<int>>(std::vector<int>{3}));
        QVERIFY(!t.w.group_model_kaldir("radar", {}));
    }

    void new_records_and_the_delete_command() {
        Groups t;
        t.radars(Json::array({radar("A", "a"), radar("B", "b", {{"grup", "Kuzey"}})}));
        QVERIFY(t.w.varlik_yeni_kayitlari_gruba_al("radar", 2, AssetGroupPath{"Kuzey"}).empty());
        QVERIFY(t.w.varlik_yeni_kayitlari_gruba_al("place", 0, AssetGroupPath{"Kuzey"}).empty());
        // "Create New" on a group header files the new radar under it.
        t.w._radar_editor = [](const Json&) -> std::optional<Json> { return radar("Yeni"); };
        t.menu_on(t.tree()->grup_dugumu(AssetGroupPath{"Kuzey"}), "Create New");
        QCOMPARE(t.w.radars.size(), std::size_t(3));
        QCOMPARE(folder_of(t.tree(), 2), QString("Kuzey"));
        QVERIFY(!t.w.radars[2].contains("grup"));
        QCOMPARE(t.tree()->selectedItems().value(0), t.tree()->item(2));

        // Delete with a leaf current: not a group, the asset's own delete runs.
        t.tree()->setFocus();
        t.tree()->setCurrentRow(0);
        QVERIFY(!t.w.varlik_secili_grubu_kaldir());
        {
            Dialogs boxes; boxes.box("Evet").go();
            t.w.remove_selected_asset();
            QVERIFY(wait_until([&] { return boxes.seen->size() == 1; }, 3000));
        }
        QCOMPARE(t.w.radars.size(), std::size_t(2));
        // With a group current: the group goes, its records stay.
        t.tree()->setCurrentItem(t.tree()->grup_dugumu(AssetGroupPath{"Kuzey"}));
        {
            Dialogs boxes; boxes.box("Evet").go();
            t.w.remove_selected_asset();
            QVERIFY(wait_until([&] { return boxes.seen->size() == 1; }, 3000));
            QVERIFY(boxes.seen->first().startsWith("Remove Group|'Kuzey' group will be removed."));
        }
        QCOMPARE(t.w.radars.size(), std::size_t(2));
        QVERIFY(t.tree()->grup_yollari().empty());
    }

    // A category without its tree: nothing of the tree, the records still placed and pushed.
    void a_category_without_a_tree() {
        Groups t;
        VarlikAgaci* kept = t.w.lst_rad;
        t.w.lst_rad = nullptr;
        t.w.radars = Json::array({radar("A"), radar("B")});
        QVERIFY(!t.w.varlik_tasi("radar", {0}, {}, AssetGroupPath{"G"}));
        QCOMPARE(t.w.varlik_yeni_kayitlari_gruba_al("radar", 1, AssetGroupPath{"G"}), std::vector<int>{1});
        QCOMPARE(t.pushes.size(), std::size_t(1));
        const Json d = t.w.varlik_duzeni_sozluk();
        QVERIFY(d["radar"].contains("atama") && !d["radar"].contains("gruplar"));
        QMenu menu;
        QVERIFY(!t.w.group_model_menusu_ekle(&menu, kept, "radar", nullptr));
        t.w.lst_rad = kept;
        // No air-defence manager: no records, nothing done.
        DefenseManager* dm = t.w.defense_manager;
        t.w.defense_manager = nullptr;
        QVERIFY(!t.w._varlik_kayitlari("defense"));
        QVERIFY(!t.w.varlik_tasi("defense", {0}, {}, AssetGroupPath{"G"}));
        QVERIFY(t.w.varlik_paketlere_gore_grupla("defense").empty());
        t.w.varlik_duzenini_uygula(json_text::loads(R"({"defense": {"gruplar": [["G"]]}})"));
        t.w.defense_manager = dm;
    }

    // ---- the menu -------------------------------------------------------------------

    void menu_sections_by_click() {
        Groups t;
        // No groups yet: the sub-menu has only the top level and a new group.
        t.radars(Json::array({radar("A", "a"), radar("B", "b"), radar("C", "c")}));
        QCOMPARE(t.menu_on(t.tree()->item(0)),
                 (QStringList{"New Group…", "Move to Group", "Move to Group › (No Group — top level)",
                              "Move to Group › ---", "Move to Group › New Group…"}));
        t.radars(Json::array({radar("A", "a", {{"grup", "Kuzey"}}), radar("B", "b", {{"grup", Json::array({"Kuzey", "Alt"})}}),
                              radar("C", "c"), radar("D", "d", {{"grup", "R&D"}})}));
        // Empty space with records selected: no move, the selection is not used.
        t.tree()->secimi_ayarla({2, 3});
        QCOMPARE(t.menu_on_empty(), (QStringList{"New Group…", "Expand All Groups", "Collapse All Groups"}));
        // A group: its own commands; targets leave it and its sub-groups out, its parent stays.
        const QStringList on_alt = t.menu_on(t.tree()->grup_dugumu(AssetGroupPath{"Kuzey", "Alt"}));
        QCOMPARE(on_alt, (QStringList{"New Subgroup…", "Rename Group…", "Remove Group (keep contents)", "Move to Group",
                                      "Move to Group › (No Group — top level)", "Move to Group › ---",
                                      "Move to Group › Kuzey", "Move to Group › R&&D", "Move to Group › ---",
                                      "Move to Group › New Group…", "Expand All Groups", "Collapse All Groups"}));
        // A group moved from its menu, and the "&" in a name is no shortcut mark.
        t.menu_on(t.tree()->grup_dugumu(AssetGroupPath{"Kuzey", "Alt"}), "Move to Group › R&&D");
        QCOMPARE(folder_of(t.tree(), 1), QString("R&D › Alt"));
        // One of three selected leaves: the command acts on all three.
        t.tree()->secimi_ayarla({0, 2, 3});
        t.menu_on(t.tree()->item(2), "Move to Group › (No Group — top level)");
        QCOMPARE(folder_of(t.tree(), 0) + folder_of(t.tree(), 2) + folder_of(t.tree(), 3), QString());
        QCOMPARE(t.status(), QString("2 item(s) → top level"));  // C was there already
        // A leaf outside the selection: that leaf alone.
        t.tree()->secimi_ayarla({0, 2});
        t.menu_on(t.tree()->item(3), "Move to Group › R&&D");
        QCOMPARE(folder_of(t.tree(), 3), QString("R&D"));
        QCOMPARE(folder_of(t.tree(), 0), QString());
        // Collapse all from the menu asks for a save.
        t.w._varlik_kayit_zamanlayici->stop();
        t.menu_on_empty("Collapse All Groups");
        QCOMPARE(texts(t.tree()->kapali_gruplar()), (QStringList{"Kuzey", "R&D", "R&D › Alt"}));  // Kuzey stays, empty
        QVERIFY(t.w._varlik_kayit_zamanlayici->isActive());
        // "New Subgroup…" from a group's menu asks for the name under that group.
        {
            Dialogs answer;
            answer.input(QString("Yeni")).go();
            t.menu_on(t.tree()->grup_dugumu(AssetGroupPath{"R&D"}), "New Subgroup…");
            QCOMPARE(*answer.seen, QStringList{"New Group|Group name:\n(Parent group: R&D)|"});
        }
        QVERIFY(t.tree()->grup_dugumu(AssetGroupPath{"R&D", "Yeni"}));
    }

    void a_menu_without_group_entries_or_choice() {
        Groups t;
        t.radars(Json::array({radar("A", "a")}));
        QMenu menu;
        QAction* own = menu.addAction("Create New");
        // Not the category's tree, not a category: nothing added.
        QVERIFY(!t.w.group_model_menusu_ekle(&menu, t.w.lst_def, "radar", nullptr));
        QVERIFY(!t.w.group_model_menusu_ekle(&menu, t.w.lst_flt, "flight_point", nullptr));
        QCOMPARE(menu.actions().size(), 1);
        const auto isle = t.w.group_model_menusu_ekle(&menu, t.w.lst_rad, "radar", t.w.lst_rad->item(0));
        QVERIFY(isle);
        QVERIFY(!isle(nullptr));  // dismissed
        QVERIFY(!isle(own));      // the list's own entry
        // The flight-point list keeps its own menu only.
        t.w.flight_routes = Json::array({Json{{"id", "r"}, {"name", "R"}, {"points", Json::array({Json{{"lat", 1}, {"lon", 2}, {"alt", 3}}})}}});
        t.w.update_route_list();
        t.w.lst_routes->setCurrentRow(0);
        t.w.update_flight_list();
        t.last.clear();
        emit t.w.lst_flt->customContextMenuRequested(QPoint(3, 3));
        QVERIFY(t.last.isEmpty());
    }

    // ---- data packages ------------------------------------------------------------------

    void grouping_by_data_package() {
        QTemporaryDir app;
        const QDir base(app.path());
        QVERIFY(base.mkpath("_data/paketler"));
        const QDir dir(base.filePath("_data/paketler"));
        config::set("PARCEL_FORMAT_KLASORU", "paketler");

        write_file(dir, "a.json", R"({"paket": "P1", "grup": "Birinci"})");
        write_file(dir, "b.json", R"({"paket": "P1", "grup": "  İkinci\t"})");  // later by name: wins
        write_file(dir, "c.json", R"({"paket": "P2"})");                       // no name: from the id
        write_file(dir, "c2.json", R"({"paket": "P3", "grup": "Ters\u202EGrup"})");  // refused as its import refuses it
        write_file(dir, "d.json", "not json");
        write_file(dir, "e.json", "{\"paket\": \"\xff\"}");
        write_file(dir, "f.json", R"([{"paket": "P9"}])");
        write_file(dir, "g.json", R"({"grup": "Adsız"})");
        write_file(dir, ".h.json", R"({"paket": "P1", "grup": "Gizli"})");
        write_file(dir, "i.txt", R"({"paket": "P1", "grup": "Metin"})");
        QVERIFY(::mkfifo(dir.filePath("j.json").toLocal8Bit().constData(), 0600) == 0);  // must not block
        config::set("PARCEL_FORMAT_AZAMI_MB", 1);
        write_file(dir, "k.json", QByteArray("{\"paket\": \"P1\", \"grup\": \"") + QByteArray(1100000, 'x') + "\"}");

        Groups t;
        qputenv("TARVISK_APP_DIR", app.path().toLocal8Bit());
        const auto restore = qScopeGuard([] {
            test_root::restore_app_dir();
            config::set("PARCEL_FORMAT_AZAMI_MB", 64);
        });
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        const Json names = t.w._parcel_format_grup_adlari();
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(names, json_text::loads(R"({"P1": "İkinci", "P2": ""})"));
        // Not JSON, not UTF-8, too large; the FIFO is no regular file and is not even opened.
        QCOMPARE(log.count("[GROUP_MODEL] Paket okunamadı ("), 3);
        QVERIFY(log.has("[GROUP_MODEL] Paket okunamadı (k.json): Dosya çok büyük"));
        QVERIFY(log.has("[GROUP_MODEL] Paket okunamadı (e.json): "));
        QVERIFY(log.has("[GROUP_MODEL] Paketin grubu kullanılmadı (c2.json): Paketin grup adı (\"grup\") tek satır olmalı, "
                        "denetim karakteri içeremez: Ters<U+202E>Grup."));

        const auto from = [](const char* p) { return Json{{"parcel_format", {{"paket", p}, {"anahtar", "k"}}}}; };
        t.radars(Json::array({radar("A", "a", from("P1")), radar("B", "", from("P2")), radar("C", "c", from("P1")),
                              radar("D", "d"), radar("E", "e", from("P1"))}));
        // Already grouped, in the record or in the layout: stays.
        t.w.radars[2]["grup"] = "Kendi";
        t.w.varlik_tasi("radar", {4}, {}, AssetGroupPath{"Benim"});
        t.w.update_radar_list();
        QVERIFY(t.menu_on(t.tree()->item(0)).contains("Group by Data Packages"));
        t.pushes.clear();
        t.menu_on(t.tree()->item(0), "Group by Data Packages");
        QVERIFY(wait_until([&] { return !t.w._varlik_paket_okumasi.suruyor(); }, 5000));  // read on a worker
        QCOMPARE(folder_of(t.tree(), 0), QString("İkinci"));
        QCOMPARE(folder_of(t.tree(), 1), QString::fromStdString(group_model::paket_grup_adi("P2")));
        QCOMPARE(folder_of(t.tree(), 2), QString("Kendi"));
        QCOMPARE(folder_of(t.tree(), 4), QString("Benim"));
        QCOMPARE(t.status(), QString("2 kayıt veri paketine göre gruplandı."));
        QVERIFY(!t.w.radars[0].contains("grup"));
        QCOMPARE(t.pushes.size(), std::size_t(1));  // B got its identity here
        // Nothing left to group: not offered; the command itself reports 0.
        QVERIFY(!t.menu_on(t.tree()->item(0)).contains("Group by Data Packages"));
        QVERIFY(t.w.varlik_paketlere_gore_grupla("radar").empty());
        QCOMPARE(t.status(), QString("0 kayıt veri paketine göre gruplandı."));
    }

    // The menu's "Group by Data Packages" reads the package folder on a worker:
    // a folder of 40 MB in three packages never holds the event loop 100 ms
    // (a 5 ms timer measures it; read on the window thread it held ~250 ms),
    // the grouping is that of the command run at once, a second click while
    // the folder is read is refused with a word, and a closing window drops
    // the read.
    void grouping_by_data_package_reads_off_the_window_thread() {
        QTemporaryDir app;
        const QDir base(app.path());
        QVERIFY(base.mkpath("_data/buyuk_paketler"));
        const QDir dir(base.filePath("_data/buyuk_paketler"));
        config::set("PARCEL_FORMAT_KLASORU", "buyuk_paketler");
        for (int f = 0; f < 3; ++f) {
            Json p = Json{{"tur", "kirvo_parcel_format"}, {"surum", 1}, {"paket", "P" + std::to_string(f)},
                          {"grup", "Grup " + std::to_string(f)}};
            for (int j = 0; j < 9; ++j) {
                Json o = Json::object();
                for (int i = 0; i < 80000; ++i) o["ek_" + std::to_string(i)] = i;
                p["ek_" + std::to_string(j)] = std::move(o);
            }
            write_file(dir, QString("p%1.json").arg(f), QByteArray::fromStdString(json_text::dumps(p)));
        }
        qputenv("TARVISK_APP_DIR", app.path().toLocal8Bit());
        const auto restore = qScopeGuard([] { test_root::restore_app_dir(); });
        const auto from = [](const char* p) { return Json{{"parcel_format", {{"paket", p}, {"anahtar", "k"}}}}; };
        const Json records = Json::array({radar("A", "a", from("P0")), radar("B", "b", from("P2")), radar("C", "c"),
                                          radar("D", "d", from("P1"))});

        std::unique_ptr<Groups> tp;
        const qint64 longest = test_support::least_longest_gap([&]() -> qint64 {
            tp.reset();
            tp = std::make_unique<Groups>();
            Groups& t = *tp;
            t.radars(records);
            test_support::LoopGap gap;
            bool returned_first = false;
            QString refused;
            gap.start();
            QTimer::singleShot(5, &t.w, [&] {
                t.menu_on(t.tree()->item(0), "Group by Data Packages");
                returned_first = t.w._varlik_paket_okumasi.suruyor() && folder_of(t.tree(), 0).isEmpty();
                t.menu_on(t.tree()->item(0), "Group by Data Packages");
                refused = t.status();
            });
            const bool ended =
                wait_until([&] { return !refused.isNull() && !t.w._varlik_paket_okumasi.suruyor(); }, 30000);
            QTest::qWait(20);
            const qint64 held = gap.stop();
            if (!ended || !returned_first || refused != QString("Veri paketleri okunuyor; bitince yeniden deneyin."))
                return -1;
            return held;
        });
        QVERIFY2(longest >= 0, "the grouping did not go as a click's should (not off the thread, or not refused twice)");
        Groups& t = *tp;
        QVERIFY2(longest < 100, std::to_string(longest).c_str());
        QCOMPARE(t.status(), QString("3 kayıt veri paketine göre gruplandı."));
        const QStringList folders = {folder_of(t.tree(), 0), folder_of(t.tree(), 1), folder_of(t.tree(), 2),
                                     folder_of(t.tree(), 3)};
        QCOMPARE(folders, (QStringList{"Grup 0", "Grup 2", "", "Grup 1"}));

        // The same grouping as the command run at once.
        Groups u;
        u.radars(records);
        QCOMPARE(u.w.varlik_paketlere_gore_grupla("radar"), (std::vector<int>{0, 1, 3}));
        QCOMPARE(u.w.varlik_duzeni_sozluk(), t.w.varlik_duzeni_sozluk());

        // Closed while the folder is read: nothing is grouped afterwards.
        Groups v;
        v.radars(records);
        v.w._kapanis_onayi = [] { return true; };
        v.w._bekleyen_degisiklik_onayi = [](int) { return true; };
        v.menu_on(v.tree()->item(0), "Group by Data Packages");
        QPointer<QThread> worker = v.w._varlik_paket_okumasi.isci();
        QVERIFY(worker);
        QVERIFY(v.w.close());
        QVERIFY(!v.w._varlik_paket_okumasi.suruyor());
        QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 5000);
        QTest::qWait(50);
        QVERIFY(v.w._varlik_kayit_yolu("radar", v.w.radars[0]).empty());
        QVERIFY(!v.status().contains("gruplandı"));
    }
};

QTEST_MAIN(TestGroupControl)
#include "test_group_control.moc"
