// The logbook client against the peer's logbook routes, through the process's
// opener: every endpoint's answer and failure kinds, the breaker, the requests
// as the server saw them, and the loader's server step with its paging.

#include "ai_agent/defter.h"
#include "ai_agent/rag.h"
#include "config.h"
#include "support/log_capture.h"
#include "support/peer_fixture.h"
#include "utils/net/http_opener.h"

#include <httplib.h>

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The token holds a non-ASCII letter, so comparing the Authorization header also checks that its
// UTF-8 bytes reach the server unchanged.
constexpr const char* TOKEN = "sır-42";

}  // namespace

// One peer serves all the slots, and the episodes pushed to it stay from slot to slot: init()
// resets the settings, the breaker, the request log and the scripted answers, but not the store.
// Qt Test runs the slots in declared order and the first one expects exactly two episodes, so a
// slot that pushes must not be put ahead of it.
class TestAiLogbookPeer : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    QTemporaryDir dir;
    // Seconds as the breaker reads them, so waits are tested by adding to this instead of
    // sleeping. It is not set back between slots; checks compare with its current value.
    double clock_ = 1000.0;

    std::string url() const { return peer_->server().url(false); }

    Json test_call(const std::string& method, const std::string& path, const Json& body = nullptr) {
        return peer_fixture::test_route_call(url(), method, path, body);
    }
    // Takes one answer or an array of them; an array is used up in order, one per request.
    void script(const Json& answers) { test_call("POST", "/_test/ai/script", answers); }
    Json requests() { return test_call("GET", "/_test/ai/requests")["requests"]; }
    void clear() {
        test_call("DELETE", "/_test/ai/requests");
        test_call("DELETE", "/_test/ai/script");
    }

    // The response is derived from the id, so a whole episode can be rebuilt for comparison from
    // the same arguments. The default of no tool calls matters to the slots that filter on tools.
    static Json episode(const std::string& id, double ts, const std::string& user, const std::string& message,
                        const Json& tools = Json::array()) {
        return Json{{"id", id}, {"ts", ts}, {"user", user}, {"message", message}, {"response", "yanıt " + id},
                    {"tool_calls", tools}};
    }

private slots:
    void initTestCase() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.ai_token = TOKEN;
        // Answers past the client's 64 MiB limit, and just under it.
        o.extra_routes.push_back([](httplib::Server& srv, peer::PeerContext&) {
            for (const char* p : {"/big", "/almost"}) {
                // The JSON around the padding is 28 bytes, so /big comes to 28 bytes over 64 MiB
                // and /almost to 36 bytes under it. Spaces before the closing brace are legal
                // JSON, so size is the one thing that can spoil the answer.
                const std::size_t pad = std::string(p) == "/big" ? (64u << 20) : (64u << 20) - 64;
                // The pad is captured by value because the handler runs long after this loop has
                // ended.
                srv.Get(std::string(p) + "/api/ai/episodes", [pad](const httplib::Request&, httplib::Response& res) {
                    res.set_content("{\"ok\": true, \"episodes\": []" + std::string(pad, ' ') + "}", "application/json");
                });
            }
        });
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        rag::_saat_kur([this] { return clock_; });
    }
    void init() {
        // The extra slashes here and the blanks around the token below must be trimmed by the
        // client: the first slot expects the bare path and "Bearer " with the exact token.
        config::set("AI_SERVER_URL", url() + "//");
        config::set("AI_SERVER_TOKEN", std::string("  ") + TOKEN + " ");
        config::set("AI_EPISODE_LOG_PATH", dir.filePath("defter.jsonl").toStdString());
        // A slot may end with the breaker open, as the one on oversized answers does, and the next
        // slot's calls would then be held back unsent.
        rag::_devre_kapat();
        clear();
    }
    void cleanupTestCase() {
        // The installed clock captures this object, so it is taken out before the object goes
        // away.
        rag::_saat_kur(nullptr);
        for (const char* k : {"AI_SERVER_URL", "AI_SERVER_TOKEN", "AI_EPISODE_LOG_PATH"}) config::set(k, nullptr);
        peer_.reset();
    }

    void pushes_health_and_the_merged_list() {
        QVERIFY(rag::push_episode(episode("e1", 10, "ayşe", "Ankara radar kapsaması")));
        QVERIFY(rag::push_episode(episode("e2", 20, "x y", "Çorum")));
        QVERIFY(rag::push_feedback("e1", "up", "explicit", "", nullptr, ""));
        // The reason in the extra fields replaces the "explicit" argument: the body checked below
        // carries "quick_retry".
        QVERIFY(rag::push_feedback("e1", "down", "explicit", "kötü", nullptr, "mehmet", Json{{"reason", "quick_retry"}}));
        QVERIFY(rag::push_feedback("e2", "up", "explicit", nullptr, nullptr, nullptr));
        // An implicit verdict after an explicit one does not displace it: e2 still has the final
        // verdict "up" below.
        QVERIFY(rag::push_feedback("e2", "implicit_negative", "quick_retry"));
        const auto h = rag::health();
        QVERIFY(h);
        QCOMPARE(*h, (Json{{"ok", true}, {"episodes", 2}, {"retrievable", 2}}));

        // The log is in sending order: two pushes are 0 and 1, four feedbacks are 2 to 5, and the
        // health call is 6.
        const Json reqs = requests();
        QCOMPARE(reqs[0]["path"], Json("/api/ai/episode"));
        QCOMPARE(reqs[0]["authorization"], Json(std::string("Bearer ") + TOKEN));
        QCOMPARE(json_text::loads(reqs[0]["body"].get<std::string>()), episode("e1", 10, "ayşe", "Ankara radar kapsaması"));
        // An empty note and user: exactly the three keys.
        QCOMPARE(reqs[2]["body"], Json("{\"episode_id\": \"e1\", \"verdict\": \"up\", \"reason\": \"explicit\"}"));
        QCOMPARE(reqs[3]["body"],
                 Json("{\"episode_id\": \"e1\", \"verdict\": \"down\", \"reason\": \"quick_retry\", \"note\": \"kötü\", \"user\": \"mehmet\"}"));
        QCOMPARE(reqs[6]["path"], Json("/api/ai/health"));

        const auto all = rag::fetch_server_episodes();
        QVERIFY(all);
        QCOMPARE(all->size(), std::size_t(2));
        QCOMPARE((*all)[0]["id"], Json("e2"));  // newest first
        QCOMPARE((*all)[0]["final_verdict"], Json("up"));
        // e1 was rated "up" and then "down": the later explicit verdict is the final one, while
        // both stay in its feedbacks.
        QCOMPARE((*all)[1]["final_verdict"], Json("down"));
        QCOMPARE((*all)[1]["user_note"], Json("kötü"));
        QCOMPARE((*all)[1]["feedback_user"], Json("mehmet"));
        QCOMPARE((*all)[1]["feedbacks"].size(), std::size_t(2));
        const auto up_x = rag::fetch_server_episodes("up", false, "x y");
        QCOMPARE(up_x->size(), std::size_t(1));
        // mehmet wrote the feedback on e1, whose own user is ayşe, so the user filter matches the
        // feedback's user too.
        QVERIFY(rag::fetch_server_episodes("down", true, "mehmet")->size() == 1);
        QVERIFY(rag::fetch_server_episodes(nullptr, false, nullptr, 1, 1)->at(0)["id"] == "e1");
        clear();
        rag::fetch_server_episodes("up", true, "x y", 50, 100);
        rag::fetch_server_episodes();
        const Json r2 = requests();
        // Filters that are null or false, and an offset of 0, are left out of the query, while the
        // limit is sent even when it is the default 200. The space in the user's name must be sent
        // as %20.
        QCOMPARE(r2[0]["path"], Json("/api/ai/episodes?verdict=up&has_note=1&user=x%20y&limit=50&offset=100"));
        QCOMPARE(r2[1]["path"], Json("/api/ai/episodes?limit=200"));
        QCOMPARE(r2[0]["body"], Json(""));

        const auto stats = rag::fetch_server_stats();
        QVERIFY(stats && (*stats)["ok"] == true);
        QCOMPARE((*stats)["episodes"], Json(2));
    }

    // Ranking is by shared words after Turkish-aware case folding, so "İSTANBUL" meets "istanbul".
    // x1 shares the same two words as x4 and x5 but has four words to their three, so it ranks
    // fourth and k = 3 leaves it out.
    void examples_by_word_overlap() {
        const Json tool = Json::array({Json{{"name", "list_radars"}, {"args", Json::object()}}});
        QVERIFY(rag::push_episode(episode("x1", 100, "u", "İstanbul radar kapsama analizi", tool)));
        QVERIFY(rag::push_episode(episode("x2", 101, "u", "istanbul RADAR", tool)));
        QVERIFY(rag::push_episode(episode("x3", 102, "u", "istanbul radar")));  // no tools
        QVERIFY(rag::push_episode(episode("x4", 103, "u", "istanbul radar hava", tool)));
        QVERIFY(rag::push_episode(episode("x5", 99, "u", "istanbul radar hava", tool)));
        QVERIFY(rag::push_episode(episode("x6", 104, "u", "tamamen başka", tool)));
        auto ids = [](const Json& ex) {
            std::vector<std::string> v;
            for (const Json& e : ex) v.push_back(e["id"].get<std::string>());
            return v;
        };
        // x2 is an exact match; x4 and x5 tie (the newer first); x3 has no tools.
        QCOMPARE(ids(rag::fetch_examples("İSTANBUL radar", 3)), (std::vector<std::string>{"x2", "x4", "x5"}));
        // Without the tool requirement x2 and x3 both match exactly, and the newer x3 wins the
        // single place.
        QCOMPARE(ids(rag::fetch_examples("istanbul radar", 1, std::nullopt, false)), (std::vector<std::string>{"x3"}));
        clear();
        QVERIFY(rag::fetch_examples("").empty());
        QVERIFY(requests().empty());
        rag::fetch_examples("soru", 2);
        QCOMPARE(requests()[0]["body"], Json("{\"message\": \"soru\", \"k\": 2, \"require_tools\": true}"));
        script(Json{{"status", 200}, {"body", "{\"examples\": null}"}});
        QVERIFY(rag::fetch_examples("soru").empty());
    }

    void a_wrong_token_is_refused_without_opening_the_breaker() {
        config::set("AI_SERVER_TOKEN", "yanlış");
        log_capture::LogCapture cap;
        QVERIFY(!rag::fetch_server_episodes());
        QCOMPARE(cap.count("YZ sunucusu /api/ai/episodes?limit=200 → HTTP 401"), 1);
        // A 401 is still an answer from a live server, so later calls must not be held back.
        QVERIFY(!rag::_devre_acik());
        config::set("AI_SERVER_TOKEN", "");
        QVERIFY(!rag::push_episode(episode("z", 1, "u", "m")));
        QCOMPARE(requests()[1]["authorization"], Json(""));
    }

    void a_peer_without_a_token_keeps_the_routes_shut() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        peer_fixture::PeerFixture open_peer(o);
        QVERIFY2(open_peer.ok(), open_peer.error().c_str());
        config::set("AI_SERVER_URL", open_peer.server().url(false));
        // An empty client token must not count as equal to the token the peer lacks, so both the
        // empty and a made-up one are refused.
        for (const char* token : {"", "anything"}) {
            config::set("AI_SERVER_TOKEN", std::string(token));
            QVERIFY(!rag::push_episode(episode("o", 1, "u", "m")));
            QVERIFY(!rag::fetch_server_episodes());
        }
    }

    void scripted_faults() {
        struct Case {
            const char* name;
            Json answer;
            bool opens;      // the breaker opens
            const char* log; // the line logged
        };
        // An HTTP error status is logged but leaves the breaker shut. An unreadable body, a
        // timeout or a dropped connection opens it. Valid JSON of the wrong shape does neither:
        // the push just fails.
        const std::vector<Case> cases = {
            {"500", Json{{"status", 500}, {"body", "{}"}}, false, "YZ sunucusu /api/ai/episode → HTTP 500"},
            {"401", Json{{"status", 401}, {"body", "{}"}}, false, "YZ sunucusu /api/ai/episode → HTTP 401"},
            {"not json", Json{{"status", 200}, {"body", "<html>"}}, true, "YZ sunucusuna ulaşılamadı (/api/ai/episode): "},
            {"a list", Json{{"status", 200}, {"body", "[1, 2]"}}, false, nullptr},
            {"stall", Json{{"status", 200}, {"delay_ms", 2500}, {"body", "{\"ok\": true}"}}, true,
             "YZ sunucusuna ulaşılamadı (/api/ai/episode): "},
            {"dropped", Json{{"status", 0}}, true, "YZ sunucusuna ulaşılamadı (/api/ai/episode): "},
        };
        // One second, so the 2500 ms stall runs into the timeout.
        config::set("AI_SERVER_TIMEOUT", 1);
        for (const Case& c : cases) {
            // A case that opened the breaker would otherwise keep the next case's request from
            // being sent.
            rag::_devre_kapat();
            script(c.answer);
            log_capture::LogCapture cap;
            QVERIFY2(!rag::push_episode(episode("f", 1, "u", "m")), c.name);
            QVERIFY2(rag::_devre_acik() == c.opens, c.name);
            if (c.log) QVERIFY2(cap.count(c.log) == 1, c.name);
        }
        // init() does not reset this setting, so the short timeout would last into the later
        // slots.
        config::set("AI_SERVER_TIMEOUT", nullptr);

        // An empty 200: no `ok` for a push, an empty object from health.
        rag::_devre_kapat();
        script(Json::array({Json{{"status", 200}, {"body", ""}}, Json{{"status", 200}, {"body", ""}}}));
        QVERIFY(!rag::push_episode(episode("g", 1, "u", "m")));
        QCOMPARE(*rag::health(), Json::object());
        // Shapes the loader cannot use: the local file instead ("server" mode: an empty list).
        QFile f(dir.filePath("defter.jsonl"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"id\": \"yerel\"}\n");
        f.close();
        for (const char* body : {"{\"ok\": true, \"episodes\": [1, 2]}", "{\"ok\": true, \"episodes\": \"metin\"}",
                                 "{\"episodes\": []}", "[]"}) {
            script(Json{{"status", 200}, {"body", body}});
            const auto [list, src] = defter::kayitlari_yukle_kaynakli();
            QVERIFY2(src == "local" && list.size() == 1, body);
        }
        script(Json{{"status", 200}, {"body", "{\"ok\": true, \"episodes\": [1]}"}});
        const auto [l2, s2] = defter::kayitlari_yukle_kaynakli({}, nullptr, "server");
        QCOMPARE(s2, std::string("server"));
        QVERIFY(l2.empty());
    }

    void an_answer_over_64_mib_is_no_answer() {
        // The base URL may carry a path: the request goes to /almost/api/ai/episodes, the extra
        // route set up in initTestCase().
        config::set("AI_SERVER_URL", url() + "/almost");
        QVERIFY(rag::fetch_server_episodes(nullptr, false, nullptr, 200, 0, 20) == Json::array());
        config::set("AI_SERVER_URL", url() + "/big");
        log_capture::LogCapture cap;
        QVERIFY(!rag::fetch_server_episodes(nullptr, false, nullptr, 200, 0, 20));
        QCOMPARE(cap.count("YZ sunucusuna ulaşılamadı (/api/ai/episodes?limit=200): "), 1);
        QVERIFY(rag::_devre_acik());
    }

    void a_refused_connection_holds_the_breaker_open_for_thirty_seconds() {
        // Listening and closing again yields a port number with nothing behind it, so a connection
        // to it is refused at once.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        config::set("AI_SERVER_URL", "http://127.0.0.1:" + std::to_string(port));
        log_capture::LogCapture cap;
        QVERIFY(!rag::push_episode(episode("r", 1, "u", "m")));
        QCOMPARE(cap.count("YZ sunucusuna ulaşılamadı (/api/ai/episode): "), 1);
        QVERIFY(rag::_devre_acik());
        QCOMPARE(rag::_down_until.load(), clock_ + 30);
        // One second short of the thirty, so the breaker must still hold.
        clock_ += 29;
        QVERIFY(!rag::push_episode(episode("r", 1, "u", "m")));
        QVERIFY(rag::fetch_server_episodes() == std::nullopt);
        QCOMPARE(cap.count("YZ sunucusuna ulaşılamadı"), 1);  // nothing was sent
        // The probe is sent while open, and its success closes the breaker.
        config::set("AI_SERVER_URL", url());
        clear();
        QVERIFY(rag::health());
        QVERIFY(!rag::_devre_acik());
        QVERIFY(rag::push_episode(episode("r", 1, "u", "m")));
        // The health probe and the push after it: the two calls made while the breaker was open
        // did not reach any server.
        QCOMPARE(requests().size(), std::size_t(2));
        // And once thirty seconds have passed, without a probe.
        config::set("AI_SERVER_URL", "http://127.0.0.1:" + std::to_string(port));
        QVERIFY(!rag::push_episode(episode("r", 1, "u", "m")));
        config::set("AI_SERVER_URL", url());
        clock_ += 30.5;
        QVERIFY(!rag::_devre_acik());
        QVERIFY(rag::push_episode(episode("r", 1, "u", "m")));
    }

    void the_loader_pages_through_the_server_for_the_exports() {
        // 650 episodes need three pages of 300. Odd numbers belong to "tek" and even ones to
        // "çift", and each multiple of three is rated "up".
        for (int i = 0; i < 650; ++i) {
            Json e = episode("p" + std::to_string(i), 5000 + i, i % 2 ? "tek" : "çift", "soru " + std::to_string(i));
            QVERIFY(rag::push_episode(e));
            if (i % 3 == 0) QVERIFY(rag::push_feedback(e["id"], "up", "explicit"));
        }
        clear();
        // The window's one page.
        const auto [one, src] = defter::kayitlari_yukle_kaynakli();
        QCOMPARE(src, std::string("server"));
        QCOMPARE(one.size(), std::size_t(300));
        QCOMPARE(requests()[0]["path"], Json("/api/ai/episodes?limit=300"));
        clear();
        const Json all = defter::kayitlari_yukle({}, nullptr, "auto", {}, true);
        // Episodes from earlier slots are still in the peer, so the total is a lower bound.
        QVERIFY(all.size() >= 650);
        const Json r = requests();
        // With 650 to 899 episodes this is 2 + 1 = 3 requests, at offsets 0, 300 and 600; the
        // short last page ends the loop.
        QCOMPARE(r.size(), all.size() / 300 + 1);
        QCOMPARE(r[1]["path"], Json("/api/ai/episodes?limit=300&offset=300"));
        // Filters the server does not know are applied here.
        const auto [tek, s2] = defter::kayitlari_yukle_kaynakli({}, "has_tools", "auto", "tek");
        QCOMPARE(s2, std::string("server"));
        // None of these episodes has tool calls, so the filter leaves nothing. The source stays
        // "server": a list emptied by filtering is not a reason to fall back to the local file.
        QVERIFY(tek.empty());
        const Json samples = defter::egitim_verisi_olustur({}, dir.filePath("egitim.jsonl").toStdString());
        std::size_t paged = 0;
        // Rated episodes of earlier slots may be among the samples, so just the ids beginning with
        // 'p' are counted.
        for (const Json& x : samples) paged += x["metadata"]["episode_id"].get<std::string>()[0] == 'p';
        QCOMPARE(paged, std::size_t(217));  // every third of 650, from all three pages
    }
};

QTEST_GUILESS_MAIN(TestAiLogbookPeer)
#include "test_ai_logbook_peer.moc"
