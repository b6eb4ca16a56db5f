#pragma once
// A window for tests of the analyses: its page is a recording one, and its
// boxes, questions, queue hand-over and coverage dialog are scripted.

#include "support/recording_page.h"
#include "support/window_test.h"
#include "utils/json_text.h"
#include "window/desk_shell.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace test_support {

struct StudyWindow {
    struct Box {
        QString kind, title, text;
    };
    MainWindow w;
    RecordingPage page;
    std::vector<Box> boxes;
    std::vector<std::pair<QString, Json>> queued;
    // "title|text" of each question asked, and the answer given to all.
    std::vector<QString> questions;
    bool answer = true;
    // The coverage dialog's answer, how often it opened and the ticked radars it was given.
    std::optional<Json> request;
    int dialogs = 0;
    Json dialog_ticked;

    StudyWindow() {
        record_page(w, page);
        w._analiz_kutusu = [this](const QString& k, const QString& t, const QString& x) { boxes.push_back({k, t, x}); };
        w._analiz_sorusu = [this](const QString& t, const QString& x) {
            questions.push_back(t + "|" + x);
            return answer;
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
