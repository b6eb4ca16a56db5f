// The peer's imagery-request service as the client reads it: the record's
// status, last change and top-level box; the boxes and notes it refuses; the
// status change the tests and the demo make.

#include "peer/routes.h"
#include "peer/routes_store_api.h"
#include "server/store_link.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/json_text.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <thread>

namespace ps = peer::store;

namespace {

const Json kBox{{"min_lon", 26.0}, {"min_lat", 40.0}, {"max_lon", 27.0}, {"max_lat", 41.0}};

}  // namespace

class TestImageryPeer : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    std::unique_ptr<store_link::StoreLink> link_;

    store_link::StoreLink& link() { return *link_; }
    Json only() {
        const auto r = link().list_goruntu_istekleri();
        if (!r.first || r.second["istekler"].size() != 1) return Json();
        return r.second["istekler"][0];
    }

private slots:
    void init() {
        store_peer::set_client_settings();
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        link_ = std::make_unique<store_link::StoreLink>(peer_->url(), 5);
        QVERIFY(link().login("ayse", "ayse-parola").first);
    }
    void cleanup() {
        qunsetenv("TARVISK_PEER_DEMO");
        link_.reset();
        peer_.reset();
    }

    void a_record_as_the_client_lists_it() {
        const auto made = link().create_imagery_order(kBox, "not", "12", "Port");
        QVERIFY(made.first);
        const Json& istek = made.second["istek"];
        QCOMPARE(test_support::keys_of(istek),
                 (std::vector<std::string>{"id", "durum", "shape_id", "shape_name", "note", "created_at", "updated_at",
                                           "min_lon", "min_lat", "max_lon", "max_lat", "kutu"}));
        QCOMPARE(istek["durum"], Json("BEKLEMEDE"));
        QCOMPARE(istek["updated_at"], Json(""));
        QCOMPARE(istek["min_lon"], Json(26.0));
        QCOMPARE(istek["max_lat"], Json(41.0));
        QCOMPARE(istek["kutu"], kBox);
        QCOMPARE(only(), istek);

        // A status change stamps the record.
        const long long id = istek["id"].get<long long>();
        QVERIFY(ps::set_imagery_status(peer_->ctx(), id, "DEVAM"));
        QVERIFY(!ps::set_imagery_status(peer_->ctx(), id + 1, "DEVAM"));
        const Json after = only();
        QCOMPARE(after["durum"], Json("DEVAM"));
        QVERIFY(after["updated_at"].get<std::string>() >= after["created_at"].get<std::string>());
    }

    void bad_boxes_and_long_notes_are_refused() {
        const double inf = std::numeric_limits<double>::infinity();
        const std::vector<Json> boxes{
            Json{{"min_lon", 26.0}, {"min_lat", 40.0}, {"max_lon", 27.0}},                              // three
            Json{{"min_lon", 27.0}, {"min_lat", 40.0}, {"max_lon", 27.0}, {"max_lat", 41.0}},           // min = max
            Json{{"min_lon", -181.0}, {"min_lat", 40.0}, {"max_lon", 27.0}, {"max_lat", 41.0}},         // out of range
            Json{{"min_lon", 26.0}, {"min_lat", 40.0}, {"max_lon", 27.0}, {"max_lat", 91.0}},
            Json{{"min_lon", "26"}, {"min_lat", 40.0}, {"max_lon", 27.0}, {"max_lat", 41.0}},           // a text
            Json{{"min_lon", 26.0}, {"min_lat", 40.0}, {"max_lon", inf}, {"max_lat", 41.0}},            // not finite
            Json::array({26.0, 40.0, 27.0, 41.0}),
        };
        for (const Json& b : boxes) {
            const auto r = link().create_imagery_order(b);
            QVERIFY2(!r.first, json_text::dumps(b).c_str());
            QVERIFY(r.second.get<std::string>().find("400") != std::string::npos ||
                    r.second.get<std::string>().find("kutu") != std::string::npos);
        }
        // 1,000 code points pass (two bytes each here), 1,001 do not.
        std::string note;
        for (int i = 0; i < 1000; ++i) note += "ş";
        QVERIFY(link().create_imagery_order(kBox, note).first);
        QVERIFY(!link().create_imagery_order(kBox, note + "a").first);
        QCOMPARE(peer_->ctx().db.query("SELECT COUNT(*) AS n FROM store_imagery")[0]["n"], Json(1));
    }

    void the_demo_moves_requests_on_when_the_list_is_read() {
        for (int i = 0; i < 3; ++i) QVERIFY(link().create_imagery_order(kBox).first);
        const Json rows = peer_->ctx().db.query("SELECT id FROM store_imagery ORDER BY id");
        const auto ago = [](int s) {
            return QDateTime::currentDateTimeUtc().addSecs(-s).toString("yyyy-MM-ddTHH:mm:ss.zzz").toStdString() +
                   "000+00:00";
        };
        peer_->ctx().db.query("UPDATE store_imagery SET created_at = ?1 WHERE id = ?2", {ago(20), rows[0]["id"]});
        peer_->ctx().db.query("UPDATE store_imagery SET created_at = ?1 WHERE id = ?2", {ago(50), rows[1]["id"]});
        // Without the demo nothing moves.
        auto list = link().list_goruntu_istekleri().second["istekler"];
        for (const Json& r : list) QCOMPARE(r["durum"], Json("BEKLEMEDE"));
        qputenv("TARVISK_PEER_DEMO", "1");
        list = link().list_goruntu_istekleri().second["istekler"];  // newest first
        QCOMPARE(list[0]["durum"], Json("BEKLEMEDE"));
        QCOMPARE(list[1]["durum"], Json("TAMAMLANDI"));
        QCOMPARE(list[2]["durum"], Json("DEVAM"));
        QCOMPARE(list[0]["updated_at"], Json(""));
        QVERIFY(!list[2]["updated_at"].get<std::string>().empty());
        // A rejected request stays rejected.
        QVERIFY(ps::set_imagery_status(peer_->ctx(), rows[0]["id"].get<long long>(), "REDDEDILDI"));
        peer_->ctx().db.query("UPDATE store_imagery SET created_at = ?1 WHERE id = ?2", {ago(60), rows[0]["id"]});
        list = link().list_goruntu_istekleri().second["istekler"];
        QCOMPARE(list[2]["durum"], Json("REDDEDILDI"));
    }

    // The demo's steps are worked out as the list is read: the list writes
    // nothing and answers while a writer holds the database; a new request
    // writes the steps down.
    void the_list_does_not_wait_for_a_writer() {
        qputenv("TARVISK_PEER_DEMO", "1");
        QVERIFY(link().create_imagery_order(kBox).first);
        const Json id = peer_->ctx().db.query("SELECT id FROM store_imagery")[0]["id"];
        const std::string made = QDateTime::currentDateTimeUtc().addSecs(-20).toString("yyyy-MM-ddTHH:mm:ss.zzz").toStdString();
        peer_->ctx().db.query("UPDATE store_imagery SET created_at = ?1 WHERE id = ?2", {made + "000+00:00", id});
        std::atomic<bool> held{false}, release{false};
        std::thread writer([&] {
            std::lock_guard lk(peer_->ctx().db.mutex());
            held = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QElapsedTimer t;
        t.start();
        const Json listed = only();
        const qint64 ms = t.elapsed();
        release = true;
        writer.join();
        // A list that waited for the writer would have come back empty at the link's time-out.
        QVERIFY2(listed.is_object(), (std::to_string(ms) + " ms, no list").c_str());
        QCOMPARE(listed["durum"], Json("DEVAM"));
        // The step's own moment: 15 s after the request was made.
        const std::string step =
            QDateTime::fromString(QString::fromStdString(made), "yyyy-MM-ddTHH:mm:ss.zzz").addSecs(15)
                .toString("yyyy-MM-ddTHH:mm:ss.zzz").toStdString();
        QCOMPARE(listed["updated_at"], Json(step + "000+00:00"));
        QCOMPARE(peer_->ctx().db.query("SELECT durum FROM store_imagery WHERE id = ?1", {id})[0]["durum"], Json("BEKLEMEDE"));
        QVERIFY(link().create_imagery_order(kBox).first);
        QCOMPARE(peer_->ctx().db.query("SELECT durum FROM store_imagery WHERE id = ?1", {id})[0]["durum"], Json("DEVAM"));
    }
};

QTEST_GUILESS_MAIN(TestImageryPeer)
#include "test_imagery_peer.moc"
