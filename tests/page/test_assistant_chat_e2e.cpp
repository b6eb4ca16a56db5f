// The assistant end to end in the real window and page, against the peer's
// stand-in model and logbook, as a user works it: a question sent with Send,
// the model's action shown on a card and approved, the answer streaming in, a
// thumb and a note reaching the logbook; an analysis the model asks for,
// approved, run by the window's own queue and reported in the chat, and the
// same request from a viewer refused without a card; the selection picked on
// the globe and a region drawn for the assistant carried by the next question.

#include "window/desk_shell.h"

#include "ai_agent/context.h"
#include "ai_agent/rag.h"
#include "config.h"
#include "support/chat_road.h"
#include "support/modal_script.h"
#include "support/window_test.h"
#include "utils/values.h"
#include "views/assistant_chat.h"
#include "views/holdings_tree.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QWebEngineView>

using namespace chat_road;
using assistant_episode::call_reply;
using assistant_episode::text_reply;
using assistant_episode::tool_call;
using test_support::wait_until;

namespace {

std::vector<Json> lines_of(const QString& path, const std::string& kind) {
    std::vector<Json> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (!l.trimmed().isEmpty()) {
            const Json j = json_text::loads(l.toStdString());
            if (values::member(j, "kind") == kind) out.push_back(j);
        }
    return out;
}

Json server_episode(const std::string& id) {
    const auto eps = rag::fetch_server_episodes();
    if (!eps) return nullptr;
    for (const Json& e : *eps)
        if (values::member(e, "id") == id) return e;
    return nullptr;
}

QString save_screen(const QString& name) {
    QString dir = qEnvironmentVariable("TARVISK_SHOT_DIR");
    if (dir.isEmpty()) dir = test_support::test_log_dir();
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name + ".png");
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    return !shot.isNull() && shot.save(path) ? path : QString();
}

}  // namespace

class TestAssistantChatE2e : public QObject {
    Q_OBJECT
    std::unique_ptr<assistant_episode::Model> model_;
    QTemporaryDir dir_;
    QString log_path_;
    std::unique_ptr<MainWindow> w;
    AiChatDock* d = nullptr;
    QStringList console;
    QElapsedTimer since_;
    static constexpr double kClockBase = 1.5e9;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    Json last_request() {
        const Json r = model_->requests();
        return r.empty() ? Json() : r.back();
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        model_ = std::make_unique<assistant_episode::Model>("t");
        QVERIFY2(model_->ok(), model_->error().c_str());
        point_at(*model_);
        log_path_ = dir_.filePath("episodes.jsonl");
        config::set("AI_EPISODE_LOG_ENABLED", true);
        config::set("AI_EPISODE_LOG_PATH", log_path_.toStdString());
        config::set("DEM_PATH", "");
        config::set("USE_LOCAL_DEM", false);
        context::selection_context().clear();
        rag::_devre_kapat();
        test_support::grant({"manage_assets", "run_analysis", "view_layers"});

        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [this](const QString& l) { console << l; };
        QVERIFY(test_support::show_until_scene_ready(*w, console));
        // The analyses' summary boxes are answered at once; a small coverage grid.
        w->_analiz_kutusu = [](StudyControlMixin::AnalizKutusu, const QString&, const QString&) { return true; };
        w->perf = Json{{"coverage_azimuths", 36}, {"profile_step_m", 2000.0}, {"flight_interval_km", 5.0},
                       {"max_profile_samples", 40}};
        // The window's clock for the episode log, well away from the real one.
        since_.start();
        w->_ai_clock = [this] { return kClockBase + double(since_.elapsed()) / 1000.0; };
        w->toggle_ai_panel(true);
        d = w->ai_dock;
        QVERIFY(d && d->isVisible());
        QVERIFY(wait_until([&] { return !w->_ai_health_thread; }, 15000));
    }
    void init() { model_->reset(); }
    void cleanupTestCase() {
        context::selection_context().clear();
        if (w) {
            w->stop_current_analysis();
            wait_until([&] { return w->active_threads.isEmpty(); }, 10000);
        }
        test_support::close_quietly(w);
        test_support::sign_out();
        model_.reset();
        config::reset_overrides();
    }

    // An action approved on its card runs; the answer streams in; the thumb
    // and its note reach the logbook under that answer.
    void an_approved_action_runs_and_the_answer_is_voted_into_the_logbook() {
        model_->script(Json::array(
            {call_reply(Json::array({tool_call(
                 "c1", "create_radar", R"({"name": "KAR-1", "lat": 39.9, "lon": 32.8, "alt": 40, "range_km": 120})")})),
             text_reply({"Radar KAR-1 ", "was added ", "near Ankara."}, 350)}));
        const double asked_at = kClockBase + double(since_.elapsed()) / 1000.0;
        ask(d, "add a radar KAR-1 near Ankara");
        QVERIFY(wait_until([&] { return card_button(d, true) != nullptr; }, 20000));
        QCOMPARE(card_texts(d), QStringList({"Radar 'KAR-1' will be created.",
                                             QString::fromUtf8("Location: 39.9, 32.8 · Height: 40 m · Range: 120 km")}));
        QVERIFY(w->radars.empty());  // nothing runs before the answer
        emit card_button(d, true)->clicked();
        // The answer is drawn piece by piece, with the cursor, before its end.
        QVERIFY(wait_until([&] { return d->_stream_label && plain(d->_stream_label->text()).endsWith("▌"); }, 20000));
        QVERIFY(run_ended(*w));
        QCOMPARE(bubbles(d, "assistant").constLast(), QString("Radar KAR-1 was added near Ankara."));
        // The tool ran as the dialog's commit does: in the project and its list.
        QCOMPARE(w->radars.size(), std::size_t(1));
        QCOMPARE(w->radars[0]["name"], Json("KAR-1"));
        QCOMPARE(w->radars[0]["range"], Json(120.0));
        QCOMPARE(w->lst_rad->count(), 1);
        QVERIFY(w->lst_rad->item(0)->text().startsWith("KAR-1"));
        QVERIFY(has_note_starting(d, "⚙ create_radar"));
        QVERIFY(tool_answers(last_request()).find("\"total_radars\": 1") != std::string::npos);

        // The run's episode: stamped by the window's clock at the question.
        const std::string id = w->_ai_last_episode_id.value_or("");
        QVERIFY(!id.empty());
        QVERIFY(w->_ai_pushes.wait());
        const auto eps = lines_of(log_path_, "episode");
        QCOMPARE(eps.size(), std::size_t(1));
        const double ts = eps[0]["ts"].get<double>();
        QVERIFY2(ts >= asked_at && ts < asked_at + 60, qPrintable(QString::number(ts, 'f', 3)));
        const double took = eps[0]["duration_s"].get<double>();
        QVERIFY2(took > 0 && took < 120, qPrintable(QString::number(took)));

        // 👎, then the note written in the dialog its row offers.
        QVERIFY(d->_feedback_row && d->_btn_fb_down);
        QPointer<FeedbackRow> row = d->_feedback_row.data();
        emit d->_btn_fb_down->clicked();
        QVERIFY(wait_until([&] { return row && row->findChildren<QPushButton*>().size() == 1; }, 5000));
        QPushButton* note = row->findChild<QPushButton*>();
        modal_script::ModalScript dialog;
        dialog.then([](QWidget* m) {
            m->findChild<QTextEdit*>("txt_note")->setPlainText("The city was not asked for.");
            m->findChild<QDialogButtonBox*>("bbox")->button(QDialogButtonBox::Ok)->click();
        });
        dialog.start();
        emit note->clicked();
        QVERIFY(wait_until([&] { return dialog.done() == 1; }, 10000));
        QCOMPARE(note->text(), QString("✓ Note Saved"));
        QVERIFY(w->_ai_pushes.wait());
        const Json on_server = server_episode(id);
        QVERIFY2(!on_server.is_null(), "the episode reached the logbook");
        QCOMPARE(on_server["feedbacks"].size(), std::size_t(2));
        QStringList got;
        for (const Json& f : on_server["feedbacks"])
            got << QString::fromStdString(f.value("verdict", "") + "|" + values::text_of(values::member(f, "note")));
        got.sort();
        QCOMPARE(got, QStringList({"down|", "down|The city was not asked for."}));
        QCOMPARE(lines_of(log_path_, "feedback").size(), std::size_t(2));
    }

    // The model's analysis, on a card, approved: the window's queue runs it and
    // the chat says when it started and when it ended. A viewer asking the same
    // gets no card and no analysis.
    void an_analysis_the_model_asks_for_is_approved_run_and_reported() {
        QCOMPARE(w->radars.size(), std::size_t(1));  // KAR-1, added above
        const std::string args = R"({"analysis_type": "coverage", "target_name": "KAR-1", "altitudes_m": [300]})";
        model_->script(Json::array({call_reply(Json::array({tool_call("c1", "run_analysis", args)})),
                                    text_reply({"The coverage analysis was started."})}));
        ask(d, "run coverage for KAR-1 at 300 m");
        QVERIFY(wait_until([&] { return card_button(d, true) != nullptr; }, 20000));
        QCOMPARE(card_texts(d), QStringList({"Coverage analysis will be started.",
                                             QString::fromUtf8("Target: KAR-1 · Altitudes: [300] · It may take minutes.")}));
        QTest::qWait(300);
        const QString card_shot = save_screen("assistant_analysis_card");
        QVERIFY(!card_shot.isEmpty());
        qInfo("screenshot: %s", qPrintable(card_shot));
        QVERIFY(w->_ai_jobs.empty() && !w->is_analysis_running);
        emit card_button(d, true)->clicked();
        QVERIFY(run_ended(*w));
        QCOMPARE(w->_ai_jobs.size(), std::size_t(1));
        const QString job = QString::fromStdString(w->_ai_jobs[0]["id"].get<std::string>());
        QVERIFY(job.startsWith("cov-"));
        QVERIFY2(notes(d).contains("⏳ Kapsama analizi started (1 radar · 1 irtifa) · " + job), qPrintable(notes(d).join("\n")));
        QVERIFY(wait_until([&] { return !w->is_analysis_running && w->_ai_jobs[0]["done"] == Json(true); }, 120000));
        QVERIFY(wait_until([&] { return has_note_starting(d, "✔ Kapsama analizi completed ("); }, 5000));
        QVERIFY(!w->coverage_results.empty());
        QVERIFY2(notes(d).constLast().endsWith("— " + QString::number(w->coverage_results.size()) + " coverage results"),
                 qPrintable(notes(d).constLast()));
        QTest::qWait(300);
        const QString note_shot = save_screen("assistant_analysis_done");
        QVERIFY(!note_shot.isEmpty());
        qInfo("screenshot: %s", qPrintable(note_shot));

        // A viewer: the same call reaches the registry's refusal with no card.
        test_support::grant({}, "viewer");
        const std::size_t results = w->coverage_results.size();
        const auto started_notes = [&] {
            int n = 0;
            for (const QString& t : notes(d)) n += t.startsWith("⏳");
            return n;
        };
        const int started_before = started_notes();
        model_->reset();
        model_->script(Json::array({call_reply(Json::array({tool_call("c2", "run_analysis", args)})),
                                    text_reply({"You may not run analyses."})}));
        ask(d, "run coverage for KAR-1 at 300 m");
        bool carded = false;
        QVERIFY(wait_until([&] {
            carded = carded || d->_approval_card || w->_ai_pending_approval;
            return !w->ai_thread && !d->_busy;
        }, 30000));
        QVERIFY(!carded);
        QVERIFY(!w->is_analysis_running);
        QCOMPARE(w->_ai_jobs.size(), std::size_t(1));
        QCOMPARE(w->coverage_results.size(), results);
        QCOMPARE(started_notes(), started_before);
        const std::string back = tool_answers(last_request());
        QVERIFY2(back.find("'run_analysis' için yetkiniz yok (gereken izin: run_analysis).") != std::string::npos,
                 back.c_str());
        test_support::grant({"manage_assets", "run_analysis", "view_layers"});
    }

    // What the user has in front of them rides with the question: the vessel
    // picked on the globe with its details, then a region drawn for the
    // assistant; "✕" clears both.
    void the_selection_and_the_drawn_region_ride_with_the_question() {
        QCOMPARE(w->radars.size(), std::size_t(1));
        // A vessel of the live picture, in the window and on the page.
        w->ais_vessels = Json{{"V1", {{"id", "V1"}, {"name", "GEMI-1"}, {"mmsi", 271000001}, {"lat", 40.9}, {"lon", 29.0},
                                      {"sog_kmh", 22.5}, {"destination", "IZMIR"}}}};
        w->run_js(R"(updateAISVessels('[{"id": "V1", "name": "GEMI-1", "lat": 40.9, "lon": 29.0}]');)");
        // The page's own pick: the vessel's card, which tells the window what was picked.
        QVERIFY(wait_until([&] {
            return value("(function(){var d=__ZEF.viewer.dataSources;for(var i=0;i<d.length;i++){"
                         "var e=d.get(i).entities.getById('ais_V1');if(e){__ZEF.cardFor(e);return true;}}"
                         "return false;})()")
                .toBool();
        }, 10000));
        QVERIFY(wait_until([&] { return !d->ctx_widget->isHidden(); }, 10000));
        QVERIFY2(d->lbl_context->text().contains("GEMI-1"), qPrintable(d->lbl_context->text()));

        model_->script(text_reply({"That is GEMI-1, bound for Izmir."}));
        ask(d, "where is this vessel going?");
        QVERIFY(run_ended(*w));
        Json ctx = context_sent(last_request());
        QVERIFY2(ctx.is_object(), last_request().dump().substr(0, 2000).c_str());
        QCOMPARE(ctx["radar_count"], Json(1));
        QCOMPARE(ctx["route_count"], Json(0));
        QCOMPARE(ctx["coverage_result_count"], Json(w->coverage_results.size()));
        QCOMPARE(ctx["vessel_count"], Json(1));
        QCOMPARE(ctx["unit_mode"], Json(w->unit_mode.toStdString()));
        QCOMPARE(ctx["has_selection"], Json(true));
        QCOMPARE(ctx["has_region"], Json(false));
        QCOMPARE(ctx["selected_entity"]["id"], Json("ais_V1"));
        // The context goes out with its keys sorted.
        const Json details{{"destination", "IZMIR"}, {"mmsi", 271000001}, {"name", "GEMI-1"}, {"sog_kmh", 22.5},
                           {"source", "vessels"}};
        QVERIFY2(ctx["selected_details"] == details, ctx.dump().c_str());

        // A region drawn on the page for the assistant.
        emit d->btn_region->clicked();
        QVERIFY(w->_is_selecting_ai_region);
        QVERIFY(wait_until([&] { return value("ZEF_Draw.isActive()").toBool(); }, 10000));
        QVERIFY(value("(function () { ZEF_Draw.addPoint({lat: 39.6, lon: 32.4});"
                      " ZEF_Draw.addPoint({lat: 40.2, lon: 32.6}); ZEF_Draw.addPoint({lat: 39.8, lon: 33.3});"
                      " return ZEF_Draw.finish(); })()")
                    .toBool());
        QVERIFY(wait_until([&] { return d->lbl_context->text().contains("3"); }, 10000));
        QVERIFY(!w->_is_selecting_ai_region);
        QVERIFY(w->last_drawn_shape.is_null());
        QTest::qWait(300);
        const QString shot = save_screen("assistant_context_chip");
        QVERIFY(!shot.isEmpty());
        qInfo("screenshot: %s", qPrintable(shot));
        model_->reset();
        model_->script(text_reply({"Inside that region there is one radar."}));
        ask(d, "what is inside this region?");
        QVERIFY(run_ended(*w));
        ctx = context_sent(last_request());
        QCOMPARE(ctx["has_region"], Json(true));
        QCOMPARE(ctx["region"]["vertices"], Json::parse("[[39.6, 32.4], [40.2, 32.6], [39.8, 33.3]]"));

        // "✕" clears both; the next question carries neither.
        emit d->btn_ctx_clear->clicked();
        QVERIFY(d->ctx_widget->isHidden());
        model_->reset();
        model_->script(text_reply({"ok"}));
        ask(d, "and now?");
        QVERIFY(run_ended(*w));
        ctx = context_sent(last_request());
        QCOMPARE(ctx["has_region"], Json(false));
        QCOMPARE(ctx["has_selection"], Json(false));
        QVERIFY(!ctx.contains("selected_details"));
        QCOMPARE(ctx["radar_count"], Json(1));
    }
};

QTEST_MAIN(TestAssistantChatE2e)
#include "test_assistant_chat_e2e.moc"
