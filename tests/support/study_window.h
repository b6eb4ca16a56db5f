#pragma once
// A window for tests of the analyses: a recording page, the analysis boxes
// answered and kept, and every run stopped and awaited on the way out.

#include "window/desk_shell.h"

#include "server/store_link.h"

#include "support/recording_page.h"
#include "support/window_test.h"
#include "views/holdings_tree.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace test_support {

// Fills an asset list with one ticked row per record, as the user ticks them.
inline void tick_all(VarlikAgaci* list, const Json& records) {
    list->clear();
    for (const Json& r : records) {
        auto* item = new VarlikOgesi(QString::fromStdString(r.value("name", std::string())));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        list->addItem(item);
    }
}

// A window whose page is a recording one and whose pushes are recorded.
struct RecordedWindow {
    MainWindow w;
    RecordingPage page;
    // "<type> <client id> sunucuya" for a push, "... silinmesi" for a deletion.
    std::vector<std::string> pushes;
    int pushed(const std::string& part) const {
        int n = 0;
        for (const auto& p : pushes) n += p.find(part) != std::string::npos;
        return n;
    }
    // Signed in as `user` on a server client that is never reached: a dropped
    // result of this user's leaves the server too, one of another's only the window.
    void signed_in_as(const std::string& user) {
        w.store_link = std::make_shared<store_link::StoreLink>("https://127.0.0.1:9", 1);
        w.store_link->restore_session("token", Json{{"username", user}});
    }
    RecordedWindow() {
        record_page(w, page);
        w._push_kaydi = [this](bool del, const std::string& type, const Json& e) {
            const Json m = e.is_object() ? e.value("_meta", Json()) : Json();
            const std::string cid = m.is_object() ? m.value("client_id", std::string()) : std::string();
            pushes.push_back(type + " " + cid + (del ? " silinmesi" : " sunucuya"));
        };
    }
};

struct StudyWindow : RecordedWindow {
    struct Box {
        StudyControlMixin::AnalizKutusu kind;
        QString title, text;
        QString details;  // the box's "Show Details..." text
    };
    std::vector<Box> boxes;
    bool answer_yes = false;               // to a question box
    std::function<void()> while_box_open;  // runs as if inside the box's event loop

    StudyWindow() {
        w._analiz_kutusu = [this](StudyControlMixin::AnalizKutusu k, const QString& title, const QString& text) {
            boxes.push_back({k, title, text, w._kutu_ayrintisi});
            if (while_box_open) while_box_open();
            return k == StudyControlMixin::AnalizKutusu::soru ? answer_yes : true;
        };
    }
    ~StudyWindow() {
        w.stop_current_analysis();
        wait_until([this] { return w.active_threads.isEmpty(); }, 10000);
    }
    bool idle(int ms = 20000) {
        return wait_until([this] { return !w.is_analysis_running; }, ms);
    }
    // "title: text" of each box shown, in order.
    QStringList titles() const {
        QStringList out;
        for (const auto& b : boxes) out << b.title + ": " + b.text;
        return out;
    }
};

// The set-ups alone: boxes, questions, the queue hand-over and the coverage
// dialog scripted; nothing is started.
struct ScriptedStudyWindow : RecordedWindow {
    struct Box {
        QString kind, title, text;
        QString details;  // the box's "Show Details..." text
    };
    std::vector<Box> boxes;
    std::vector<std::pair<QString, Json>> queued;
    // "title|text" of each question asked, and the answer given to all.
    std::vector<QString> questions;
    bool answer = true;
    // The coverage dialog's answer, how often it opened and the ticked radars it was given.
    std::optional<Json> request;
    int dialogs = 0;
    Json dialog_ticked;

    ScriptedStudyWindow() {
        w._analiz_kutusu = [this](StudyControlMixin::AnalizKutusu k, const QString& t, const QString& x) {
            using K = StudyControlMixin::AnalizKutusu;
            if (k == K::soru) {
                questions.push_back(t + "|" + x);
                return answer;
            }
            boxes.push_back({k == K::kritik ? "critical" : k == K::bilgi ? "information" : "warning", t, x, w._kutu_ayrintisi});
            return true;
        };
        w._analiz_kuyrugu = [this](const QString& type, const Json& data) { queued.emplace_back(type, data); };
        w._kapsama_diyalogu = [this](const Json&, const Json& ticked) {
            ++dialogs;
            dialog_ticked = ticked;
            return request;
        };
        w.perf = Json{{"flight_interval_km", 2.0}};
        // Completion texts come as boxes then, and the queue has no batch summary to show.
        w.analysis_message_buffer = Json();
    }
    // The texts of the boxes with this title.
    QStringList texts(const QString& title) const {
        QStringList out;
        for (const Box& b : boxes)
            if (b.title == title) out << b.text;
        return out;
    }
};

}  // namespace test_support
