#pragma once
// A window for tests of the analyses: a recording page, the analysis boxes
// answered and kept, and every run stopped and awaited on the way out.

#include "window/desk_shell.h"

#include "support/recording_page.h"
#include "support/window_test.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace test_support {

struct StudyWindow {
    struct Box {
        StudyControlMixin::AnalizKutusu kind;
        QString title, text;
    };
    MainWindow w;
    RecordingPage page;
    std::vector<Box> boxes;
    bool answer_yes = false;               // to a question box
    std::function<void()> while_box_open;  // runs as if inside the box's event loop

    StudyWindow() {
        record_page(w, page);
        w._analiz_kutusu = [this](StudyControlMixin::AnalizKutusu k, const QString& title, const QString& text) {
            boxes.push_back({k, title, text});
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

}  // namespace test_support
