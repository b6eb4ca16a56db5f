// What the chat shows as a run's answer, through Send in the real window
// against the scripted model server: every run ends with its words in the
// bubble (the turn limit's too), a later answer of the run follows an earlier
// one with a blank, and the model's bidi and hidden characters are written
// out in the bubble and the Logbook, as the user's are.

#include "config.h"
#include "support/chat_road.h"
#include "support/fake_model.h"
#include "support/window_test.h"
#include "views/assistant_chat.h"
#include "views/notes_view.h"
#include "window/desk_shell.h"

#include <QApplication>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <mutex>

using chat_road::bubbles;
using chat_road::plain;
using test_support::wait_until;

namespace {

QString limit_text(int n) {
    return QString::fromUtf8("İşlem %1 adımda tamamlanamadı; isteği daha küçük parçalara bölerek tekrar dener misin?").arg(n);
}

Json answer(const std::string& text) { return Json{{"shape", "answer"}, {"text", text}}; }
Json call(const std::string& name, const std::string& args, const std::string& text = "", int times = 1) {
    Json c{{"shape", "call"}, {"name", name}, {"arguments", args}, {"times", times}};
    if (!text.empty()) c["text"] = text;
    return c;
}

std::mutex g_mutex;
int g_runs = 0;  // tool bodies that ran

}  // namespace

class TestAiAnswerWords : public QObject {
    Q_OBJECT

    fake_model::Server server_;
    std::unique_ptr<MainWindow> w_;

    // Sends the question with Send and waits for the run's end.
    void ask(const QString& question, const Json& replies) {
        server_.reset();
        server_.script("/v1/chat/completions", replies);
        w_->ai_dock->clear_messages();
        w_->_ai_history = Json::array();
        chat_road::ask(w_->ai_dock, question);
    }

    // The Logbook opened from the dock's button: its newest record's prompt
    // and response panes.
    QStringList logbook_newest() {
        QStringList out;
        QTimer::singleShot(0, [&] {
            wait_until([] { return qobject_cast<AiDefterDialog*>(QApplication::activeModalWidget()) != nullptr; }, 10000);
            auto* dlg = qobject_cast<AiDefterDialog*>(QApplication::activeModalWidget());
            if (!dlg) return;
            if (dlg->tbl_kayitlar->rowCount() > 0) {
                dlg->tbl_kayitlar->selectRow(0);
                out << dlg->txt_detay_istem->toPlainText() << dlg->txt_detay_yanit->toPlainText();
            }
            dlg->reject();
        });
        emit w_->ai_dock->btn_defter->clicked();
        return out;
    }

private slots:
    void initTestCase() {
        QVERIFY(server_.start());
        config::reset_overrides();
        test_support::quiet_window_settings();
        fake_model::point_at(server_);  // each run's record kept: the Logbook reads it
        // The two tools these answers call, with bodies that only count.
        const registry::ToolFn counted = [](ToolHost&, const Json&) -> Json {
            std::lock_guard l(g_mutex);
            ++g_runs;
            return Json{{"ok", true}};
        };
        fake_model::with_bodies({{"show_on_map", counted}, {"list_radars", counted}});
        w_ = std::make_unique<MainWindow>();
        QVERIFY(w_->ai_dock);
        QVERIFY(wait_until([&] { return !w_->_ai_health_thread; }, 10000));
    }
    void cleanupTestCase() {
        if (w_) test_support::close_quietly(w_);
        server_.stop();
        config::reset_overrides();
    }

    // However the run ended, its answer is the bubble's last words, with the
    // rating row under it and the answer kept in the history.
    void every_run_ends_with_words_data() {
        QTest::addColumn<QString>("replies");
        QTest::addColumn<int>("max_turns");  // 0 and up; -1 the default
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("runs");
        QTest::addColumn<QString>("bubble");  // the one assistant bubble
        QTest::addColumn<QString>("kept");    // the history's answer
        const auto row = [](const char* name, const Json& replies, int max_turns, int requests, int runs,
                            const QString& bubble, const QString& kept) {
            QTest::newRow(name) << QString::fromStdString(replies.dump()) << max_turns << requests << runs << bubble
                                << kept;
        };
        row("a call in every turn: the limit's words are the answer",
            Json::array({call("list_radars", "{}", "", 8)}), -1, 8, 8, limit_text(8), limit_text(8));
        row("text with each call: the words follow it",
            Json::array({call("list_radars", "{}", "Bakıyorum.", 3)}), 3, 3, 3,
            QString::fromUtf8("Bakıyorum. Bakıyorum. Bakıyorum. ") + limit_text(3), limit_text(3));
        row("a limit of 0: no request, the words alone", Json::array(), 0, 0, 0, limit_text(0), limit_text(0));
        row("the correction turn: two answers, a blank between",
            Json::array({answer("Harita Van'a odaklandı."), call("show_on_map", "{\"query\": \"Van\"}"),
                         answer("Van gösterildi.")}),
            -1, 3, 1, QString::fromUtf8("Harita Van'a odaklandı. Van gösterildi."), QString::fromUtf8("Van gösterildi."));
        row("the correction turn after a line break: no blank added",
            Json::array({answer("Harita Van'a odaklandı.\n"), answer("Van gösterildi.")}), -1, 2, 0,
            QString::fromUtf8("Harita Van'a odaklandı.\nVan gösterildi."), QString::fromUtf8("Van gösterildi."));
        row("a plain answer: shown once", Json::array({answer("Three radars.")}), -1, 1, 0, "Three radars.",
            "Three radars.");
    }
    void every_run_ends_with_words() {
        QFETCH(QString, replies);
        QFETCH(int, max_turns);
        QFETCH(int, requests);
        QFETCH(int, runs);
        QFETCH(QString, bubble);
        QFETCH(QString, kept);
        if (max_turns >= 0) config::set("AI_MAX_TURNS", max_turns);
        else config::unset("AI_MAX_TURNS");
        {
            std::lock_guard l(g_mutex);
            g_runs = 0;
        }
        ask("radars near Van", Json::parse(replies.toStdString()));
        QVERIFY(chat_road::run_ended(*w_));
        config::unset("AI_MAX_TURNS");
        AiChatDock* d = w_->ai_dock;
        QCOMPARE(bubbles(d, "assistant"), QStringList{bubble});
        QCOMPARE(int(server_.chat_requests().size()), requests);
        {
            std::lock_guard l(g_mutex);
            QCOMPARE(g_runs, runs);
        }
        QVERIFY(!bubbles(d, "system").contains("The model returned an empty response."));
        // The rating row stands under the answer, the last thing in the list.
        QVERIFY(d->_feedback_row);
        QCOMPARE(d->_blocks.last().second.data(), static_cast<QWidget*>(d->_feedback_row.data()));
        QCOMPARE(QString::fromStdString(w_->_ai_history.back()["content"].get<std::string>()), kept);
    }

    // The model's words with a bidi override or a hidden character are shown
    // written out, while they stream and once they stand, in the bubble and in
    // the Logbook's response pane; right-to-left text and joined emoji without
    // such characters are shown as written. The history keeps them as sent.
    void the_models_words_are_shown_escaped_data() {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QString>("shown");
        QTest::newRow("an override in a name")
            << QStringList{QString::fromUtf8("Radar R\u202E"), "X9 is at lat 39.9, lon 32.8"}
            << QString("Radar R<U+202E>X9 is at lat 39.9, lon 32.8");
        QTest::newRow("an isolate and a zero-width space over two lines")
            << QStringList{QString::fromUtf8("Line one\u2066 ends\n"), QString::fromUtf8("Ank\u200Bara")}
            << QString("Line one<U+2066> ends\nAnk<U+200B>ara");
        QTest::newRow("right-to-left text and a family emoji split between pieces: as written")
            << QStringList{QString::fromUtf8("الرادار جاهز\n\U0001F468\u200D"), QString::fromUtf8("\U0001F469 تم")}
            << QString::fromUtf8("الرادار جاهز\n\U0001F468\u200D\U0001F469 تم");
    }
    void the_models_words_are_shown_escaped() {
        QFETCH(QStringList, pieces);
        QFETCH(QString, shown);
        Json split = Json::array();
        for (const QString& p : pieces) split.push_back(p.toStdString());
        // Slow enough to see the bubble while its answer streams; reasoning
        // with an override first, which nothing shows.
        const Json reply{{"shape", "answer"}, {"split", split}, {"pause_ms", 150},
                         {"reasoning", "R\u202E reasoning"}};
        const QString question = QString("where is R9? ") + QTest::currentDataTag();
        ask(question, Json::array({reply}));
        AiChatDock* d = w_->ai_dock;
        const QString first = shown.left(shown.indexOf('\n') < 0 ? 9 : shown.indexOf('\n'));
        QVERIFY2(wait_until([&] { return !bubbles(d, "assistant").isEmpty() && bubbles(d, "assistant").first().startsWith(first) &&
                                         w_->ai_thread; }, 10000),
                 qPrintable(bubbles(d, "assistant").join(" | ")));
        QVERIFY(chat_road::run_ended(*w_));
        QCOMPARE(bubbles(d, "assistant"), QStringList{shown});
        for (const QString& b : bubbles(d, "assistant") + bubbles(d, "system"))
            QVERIFY2(!b.contains("reasoning"), qPrintable(b));
        QCOMPARE(QString::fromStdString(w_->_ai_history.back()["content"].get<std::string>()), pieces.join(""));
        const QStringList panes = logbook_newest();
        QCOMPARE(panes.value(0), question);
        QCOMPARE(panes.value(1), shown);
    }
};

QTEST_MAIN(TestAiAnswerWords)
#include "test_ai_answer_words.moc"
