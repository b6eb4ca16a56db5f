// Changes the server would not lay over a newer state of their record: the
// user sees both values and keeps theirs or takes the server's; a record
// deleted meanwhile is restored or the edit dropped. Nothing is decided
// without the user, and nothing of theirs goes unsaid.
#include <QFloat16>
#include <QWebEngineHistory>

#include "window/desk_shell.h"

#include "managers/replica_control.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "views/defense.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <set>

namespace {

logging::Logger& log() { return logging::getLogger("window.conflicts"); }

std::string shown_value(const Json& v) {
    if (v.is_null()) return "—";
    std::string t = v.is_string() ? v.get<std::string>() : json_text::compact(v);
    if (t.size() > 60) t = t.substr(0, 57) + "...";
    return t;
}

std::string record_name(const Json& conflict) {
    for (const Json* r : {&values::member(conflict, "mine"), &values::member(values::member(conflict, "server"), "data")}) {
        const Json& n = values::member(*r, "name");
        if (n.is_string() && !n.get<std::string>().empty()) return n.get<std::string>();
    }
    return values::text_of(conflict.value("client_id", Json("")));
}

}  // namespace

void MainWindow::_on_entity_conflict(const QString& client_id) {
    const std::string cid = client_id.toStdString();
    if (std::find(_conflicts_to_ask.begin(), _conflicts_to_ask.end(), cid) == _conflicts_to_ask.end())
        _conflicts_to_ask.push_back(cid);
    // Asked outside the push answer's handling: the question runs its own loop.
    if (!_conflict_asking)
        QTimer::singleShot(0, this, [this] { guard::run("Çakışma sorulamadı: ", [this] { _ask_next_conflict(); }); });
}

void MainWindow::_ask_next_conflict() {
    if (_conflict_asking) return;
    _conflict_asking = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{_conflict_asking};
    while (!_conflicts_to_ask.empty()) {
        const std::string cid = _conflicts_to_ask.front();
        _conflicts_to_ask.pop_front();
        if (!replica_control) return;
        const Json conflict = replica_control->conflict_of(cid);
        if (conflict.is_null()) continue;  // decided meanwhile
        const std::optional<bool> keep = _conflict_prompt ? _conflict_prompt(conflict) : _ask_conflict(conflict);
        if (!keep) continue;  // left for later: "⚠ Çakışma" stays
        if (!replica_control || replica_control->conflict_of(cid).is_null()) continue;
        const Json& server = values::member(conflict, "server");
        const std::string type = values::text_of(conflict.value("entity_type", Json("")));
        const bool deleted = values::member(server, "action") == Json("delete");
        // The window shows what the server will hold once this is done.
        Json change{{"entity_type", type}, {"client_id", cid}};
        if (*keep) {
            const Json& mine = values::member(conflict, "mine");
            const Json& meta = values::member(mine, "_meta");
            change["data"] = mine;
            change["username"] = values::member(meta, "modified_by");
            change["changed_at"] = values::member(meta, "modified_at");
        } else if (!deleted) {
            change["data"] = values::member(server, "data");
            change["username"] = values::member(server, "username");
            change["changed_at"] = values::member(server, "changed_at");
        }
        int applied = 0;
        if (*keep || !deleted) {
            change["action"] = "update";
            applied = replica_control->apply_remote_changes(Json::array({change}), *this);
            if (applied == 0) {  // no longer in the window (its deletion came by the feed)
                change["action"] = "create";
                applied = replica_control->apply_remote_changes(Json::array({change}), *this);
            }
        } else {
            change["action"] = "delete";
            applied = replica_control->apply_remote_changes(Json::array({change}), *this);
        }
        log().info("Çakışma kararı: " + type + "/" + cid + " → " + (*keep ? "yerel kayıt" : "sunucudaki kayıt"));
        replica_control->resolve_conflict(cid, *keep);
        if (applied > 0) {
            update_radar_list();
            update_route_list();
            update_launch_points_list();
            if (defense_manager) defense_manager->update_defense_list();
            visualize_full_scene();
        }
    }
}

std::optional<bool> MainWindow::_ask_conflict(const Json& conflict) {
    const Json& server = values::member(conflict, "server");
    const Json& mine = values::member(conflict, "mine");
    const std::string who = values::is_blank(values::member(server, "username"))
                                ? std::string("başka bir kullanıcı")
                                : values::text_of(server["username"]);
    const bool deleted = values::member(server, "action") == Json("delete");
    QString text;
    if (deleted) {
        text = QString::fromStdString("“" + record_name(conflict) + "” siz düzenlerken " + who +
                                      " tarafından silindi.\n\nKaydı düzenlemenizle geri yükleyebilir ya da "
                                      "düzenlemenizi bırakabilirsiniz.");
    } else {
        const Json& theirs = values::member(server, "data");
        std::set<std::string> keys;
        for (const Json* r : {&mine, &theirs})
            if (r->is_object())
                for (auto it = r->begin(); it != r->end(); ++it)
                    if (it.key() != "_meta") keys.insert(it.key());
        std::string lines;
        int shown = 0;
        for (const std::string& k : keys) {
            const Json& a = values::member(mine, k.c_str());
            const Json& b = values::member(theirs, k.c_str());
            if (a == b) continue;
            if (++shown > 12) {
                lines += "  ...\n";
                break;
            }
            lines += "  " + k + ": " + shown_value(a) + "  ↔  " + shown_value(b) + "\n";
        }
        text = QString::fromStdString("“" + record_name(conflict) + "” siz düzenlerken sunucuda " + who +
                                      " tarafından değiştirildi.\n\nSizin değeriniz  ↔  sunucudaki:\n" + lines +
                                      "\nDeğerinizi koruyabilir (sunucudakinin üzerine yazılır) ya da sunucudakini "
                                      "alabilirsiniz.");
    }
    QMessageBox box(this);
    box.setWindowTitle("⚠ Çakışma");
    box.setTextFormat(Qt::PlainText);
    box.setIcon(QMessageBox::Warning);
    box.setText(text);
    QPushButton* keep = box.addButton(deleted ? "Geri Yükle" : "Benimkini Koru", QMessageBox::AcceptRole);
    QPushButton* take = box.addButton(deleted ? "Düzenlemeyi Bırak" : "Sunucudakini Al", QMessageBox::DestructiveRole);
    QPushButton* later = box.addButton("Sonra Karar Ver", QMessageBox::RejectRole);
    box.setEscapeButton(later);
    box.exec();
    if (box.clickedButton() == keep) return true;
    if (box.clickedButton() == take) return false;
    return std::nullopt;
}

bool MainWindow::_restore_deleted_record(const std::string& entity_type, const std::string& client_id,
                                         const Json& edited) {
    const Json conflict{{"entity_type", entity_type},
                        {"client_id", client_id},
                        {"mine", edited},
                        {"server", Json{{"action", "delete"}, {"data", nullptr}}}};
    const std::optional<bool> restore = _conflict_prompt ? _conflict_prompt(conflict) : _ask_conflict(conflict);
    log().info("Düzenlenirken silinen kayıt: " + entity_type + "/" + client_id + " → " +
               (restore.value_or(false) ? "geri yüklendi" : "düzenleme bırakıldı"));
    return restore.value_or(false);
}
