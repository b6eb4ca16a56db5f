// Entity metadata on the main window: client ids, the stamps of _attach_meta
// (who from the window's server client, when in UTC) and the gates of the
// change pushes with their log lines.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "server/store_link.h"
#include "support/log_capture.h"
#include "support/store_peer.h"
#include "support/window_test.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QtTest>

#include <set>
#include <stdexcept>

using log_capture::LogCapture;
using test_support::keys_of;

namespace {

bool is_stamp_time(const Json& v) {
    return v.is_string() &&
           QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$").match(QString::fromStdString(v.get<std::string>())).hasMatch();
}

}  // namespace

class TestEntityMeta : public QObject {
    Q_OBJECT
private slots:
    void init() { test_support::quiet_window_settings(); }
    void cleanup() { config::reset_overrides(); }

    void client_ids() {
        MainWindow w;
        std::set<std::string> seen;
        for (const char* type : {"radar", "flight_route", "custom_shape"}) {
            const std::string id = w._make_client_id(type);
            QVERIFY2(QRegularExpression(QString("^%1_[0-9a-f]{32}$").arg(type)).match(QString::fromStdString(id)).hasMatch(),
                     id.c_str());
            seen.insert(id.substr(id.size() - 32));
        }
        QCOMPARE(seen.size(), std::size_t(3));
    }

    void stamps() {
        MainWindow w;
        w.store_link = nullptr;  // nobody signed in: empty user names
        const QString before = QDateTime::currentDateTimeUtc().toString("yyyy-MM-ddTHH:mm:ss");

        // A new record: every key, in order; a given id is used, else one is made.
        Json fresh = Json{{"name", "R"}};
        w._attach_meta(fresh, "radar", "radar_given01");
        QCOMPARE(keys_of(fresh["_meta"]), (std::vector<std::string>{"client_id", "created_by", "created_at", "modified_by", "modified_at"}));
        QCOMPARE(fresh["_meta"]["client_id"], Json("radar_given01"));
        QCOMPARE(fresh["_meta"]["created_by"], Json(""));
        QVERIFY(is_stamp_time(fresh["_meta"]["created_at"]));
        QVERIFY(QString::fromStdString(fresh["_meta"]["created_at"]) >= before);  // UTC, not local time
        QCOMPARE(fresh["_meta"]["modified_at"], fresh["_meta"]["created_at"]);
        Json made = Json::object();
        w._attach_meta(made, "place");
        QVERIFY(QString::fromStdString(made["_meta"]["client_id"]).startsWith("place_"));

        struct Case {
            const char* name;
            Json meta;
            std::string given;
            Json client_id;    // expected
            Json created_by;   // expected
            std::vector<std::string> keys;
        };
        const std::vector<Case> cases{
            {"kept id wins over a given one", Json{{"client_id", "radar_keep0001"}, {"created_by", "mehmet"}, {"created_at", "2020-01-01T00:00:00"}},
             "radar_other001", "radar_keep0001", "mehmet",
             {"client_id", "created_by", "created_at", "modified_by", "modified_at"}},
            {"empty id and creator are filled", Json{{"client_id", ""}, {"created_by", ""}, {"x", 1}},
             "radar_given002", "radar_given002", "",
             {"client_id", "created_by", "x", "created_at", "modified_by", "modified_at"}},
            {"other keys stay first", Json{{"x", 1}, {"client_id", "radar_keep0003"}},
             "", "radar_keep0003", "",
             {"x", "client_id", "created_by", "created_at", "modified_by", "modified_at"}},
        };
        for (const Case& c : cases) {
            Json e = Json{{"_meta", c.meta}};
            w._attach_meta(e, "radar", c.given);
            QVERIFY2(e["_meta"]["client_id"] == c.client_id, c.name);
            QVERIFY2(e["_meta"]["created_by"] == c.created_by, c.name);
            QVERIFY2(keys_of(e["_meta"]) == c.keys, c.name);
            QVERIFY2(is_stamp_time(e["_meta"]["modified_at"]), c.name);
        }

        // A _meta that is no map (null from an older file, say) is replaced by a
        // fresh one; pushing such a record first is skipped as one without an id.
        for (const Json& bad : {Json("radar_x"), Json::array({1}), Json(nullptr), Json(5)}) {
            Json e = Json{{"name", "R"}, {"_meta", bad}};
            w._sync_push_entity("radar", e);
            w._sync_push_delete("radar", e, w._seen_for_delete(e));
            w._attach_meta(e, "radar");
            QVERIFY(e["_meta"].is_object());
            QVERIFY(e["_meta"]["client_id"].get<std::string>().rfind("radar_", 0) == 0);
            QCOMPARE(e["name"], Json("R"));
        }
    }

    void stamps_name_the_signed_in_user() {
        store_peer::set_client_settings();
        store_peer::StorePeer peer;
        QVERIFY2(peer.ok(), peer.error().c_str());
        auto link = std::make_shared<store_link::StoreLink>(peer.url(), 2);
        QVERIFY(link->login("ayse", "ayse-parola").first);
        MainWindow w;
        w.store_link = link;
        Json e = Json{{"_meta", Json{{"client_id", "radar_a1b2c3d4"}, {"created_by", "mehmet"}}}};
        w._attach_meta(e, "radar");
        QCOMPARE(e["_meta"]["created_by"], Json("mehmet"));
        QCOMPARE(e["_meta"]["modified_by"], Json("ayse"));
        link->logout();
        w._attach_meta(e, "radar");
        QCOMPARE(e["_meta"]["modified_by"], Json(""));
    }

    void push_gates() {
        MainWindow w;
        const Json with_id = Json{{"_meta", Json{{"client_id", "radar_a1b2c3d4"}}}};
        const Json without = Json{{"name", "R"}};
        struct Gate {
            const char* name;
            bool synchroniser;
            const Json* entity;
            std::string push_line, delete_line;
        };
        const std::vector<Gate> gates{
            {"no client id", true, &without, "[SYNC] _sync_push_entity: client_id yok, atlanıyor",
             "[SYNC] _sync_push_delete: client_id yok, atlanıyor"},
            {"no synchroniser", false, &with_id, "[SYNC] _sync_push_entity: replica_control yok",
             "[SYNC] _sync_push_delete: replica_control yok"},
            {"inactive synchroniser", true, &with_id,
             "[SYNC] _sync_push_entity: replica_control aktif değil (project_id=None, enabled=False)",
             "[SYNC] _sync_push_delete: replica_control aktif değil"},
        };
        for (const Gate& g : gates) {
            delete w.replica_control.data();
            if (g.synchroniser) {
                w.replica_control = new ReplicaControl(nullptr, 5.0, &w);  // holds no project
            }
            LogCapture log;
            w._sync_push_entity("radar", *g.entity);
            w._sync_push_delete("radar", *g.entity, w._seen_for_delete(*g.entity));
            QVERIFY2(log.count(g.push_line) == 1, g.name);
            QVERIFY2(log.count(g.delete_line) == 1, g.name);
            QVERIFY2(log.count("[SYNC] Entity push") + log.count("[SYNC] Entity delete") + log.count("[PUSH]") == 0, g.name);
        }
    }
};

QTEST_MAIN(TestEntityMeta)
#include "test_entity_meta.moc"
