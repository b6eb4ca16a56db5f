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
#include "utils/shown_text.h"
#include "utils/values.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <set>

namespace {

logging::Logger& log() { return logging::getLogger("window.conflicts"); }

// The texts below come from records and the server: each is shown as text.
std::string as_text(std::string_view t) { return values::shown(t).toStdString(); }

// Gives one value of a record as a short piece of text for the boxes. A string is shown without
// quotes and other types as compact JSON, so the string "5" and the number 5 look the same here.
std::string shown_value(const Json& v) {
    if (v.is_null()) return "—";
    std::string t = as_text(v.is_string() ? v.get<std::string>() : json_text::compact(v));
    // Counted in code points, not bytes, so a multi-byte letter is never cut in half. A text of 60
    // passes whole, while one of 61 becomes its first 57 plus "...", which is 60 again.
    if (values::code_points(t) > 60) t = values::first_code_points(t, 57) + "...";
    return t;
}

// Takes the first non-empty string "name" from the user's values, then the copy they deleted, then
// the server's data. The client id is the last resort, so a record without a name can still be
// told apart.
std::string record_name(const Json& conflict) {
    for (const Json* r : {&values::member(conflict, "mine"), &values::member(conflict, "deleted"),
                          &values::member(values::member(conflict, "server"), "data")}) {
        const Json& n = values::member(*r, "name");
        if (n.is_string() && !n.get<std::string>().empty()) return as_text(n.get<std::string>());
    }
    return as_text(values::text_of(conflict.value("client_id", Json(""))));
}

// Who made a change of the feed, as the user is told.
std::string author(const Json& change) {
    const Json& u = values::member(change, "username");
    // Without a username the sentence still needs a subject, so a general "another user" stands in
    // for it.
    return values::is_blank(u) ? std::string("başka bir kullanıcı") : as_text(values::text_of(u));
}

// Said without stopping the window: the record is in its list already.
void show_notice(QWidget* parent, const char* object_name, const char* title, const std::string& text) {
    // Allocated on the heap because show() returns at once and the box must outlive this call.
    // WA_DeleteOnClose frees it when the user closes it, and the parent frees it if the window
    // goes first.
    auto* box = new QMessageBox(QMessageBox::Information, title, QString::fromStdString(text), QMessageBox::Ok, parent);
    box->setObjectName(object_name);
    // Names in the text come from records, so markup in them must appear as typed and not be
    // rendered.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

}  // namespace

// Queues the record's id and starts the asking from the event loop. While a question is open no
// timer is started, because the running loop in _ask_next_conflict tests the queue again after
// each answer and picks up the new id. Several signals before the first timer fires may start
// several timers; the later ones find the queue empty or the flag set and do nothing.
void MainWindow::_on_entity_conflict(const QString& client_id) {
    const std::string cid = client_id.toStdString();
    // An id stands in the queue at most once, so repeated signals for one record do not repeat its
    // question.
    if (std::find(_conflicts_to_ask.begin(), _conflicts_to_ask.end(), cid) == _conflicts_to_ask.end())
        _conflicts_to_ask.push_back(cid);
    // Asked outside the push answer's handling: the question runs its own loop.
    if (!_conflict_asking)
        QTimer::singleShot(0, this, [this] { guard::run("Çakışma sorulamadı: ", [this] { _ask_next_conflict(); }); });
}

// Works through the queue one question at a time: read the conflict, ask, read it again, change
// the window, then resolve. The second read matters because the box runs an event loop in which
// the feed and the user's other work go on.
void MainWindow::_ask_next_conflict() {
    if (_conflict_asking) return;
    _conflict_asking = true;
    // Clears the flag on every way out, including the early returns and an exception. If it stayed
    // set, no later conflict would be asked about.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{_conflict_asking};
    while (!_conflicts_to_ask.empty()) {
        // Copied before the pop, which destroys the element. Since the id leaves the queue before
        // the question, a signal for the same record under the open box can queue it again.
        const std::string cid = _conflicts_to_ask.front();
        _conflicts_to_ask.pop_front();
        if (!replica_control) return;
        const Json conflict = replica_control->conflict_of(cid);
        if (conflict.is_null()) continue;  // decided meanwhile
        const std::optional<bool> keep = _conflict_prompt ? _conflict_prompt(conflict) : _ask_conflict(conflict);
        if (!keep) continue;  // left for later: "⚠ Çakışma" stays
        // Tested again because the project may have been closed while the box was open.
        if (!replica_control) return;
        const Json now = replica_control->conflict_of(cid);
        if (now.is_null()) continue;
        // Only the server's side is compared, since that is what the user judged their own change
        // against. If it moved, the answer is thrown away and the record goes to the front to be
        // asked about next, unless a signal has queued it already.
        if (values::member(now, "server") != values::member(conflict, "server")) {
            // A colleague changed the record again under the box: the user decides on what is there now.
            if (std::find(_conflicts_to_ask.begin(), _conflicts_to_ask.end(), cid) == _conflicts_to_ask.end())
                _conflicts_to_ask.push_front(cid);
            continue;
        }
        const std::string type = values::text_of(conflict.value("entity_type", Json("")));
        Json change = _decided_change(conflict, *keep, replica_control->deletion_waits(cid));
        log().info("Çakışma kararı: " + type + "/" + cid + " → " + (*keep ? "yerel kayıt" : "sunucudaki kayıt"));
        int applied = 0;
        // A null change means the window already shows the outcome. The conflict is still resolved
        // below.
        if (change.is_object()) {
            applied = replica_control->apply_remote_changes(Json::array({change}), *this);
            // An update that touched nothing is tried once more as a create. For example, the user
            // deleted a record and now takes the server's version: the update finds no such record
            // in the window, and the create puts it back.
            if (applied == 0 && change["action"] == Json("update")) {
                // No longer in the window (deleted here, or its deletion came by the feed).
                change["action"] = "create";
                applied = replica_control->apply_remote_changes(Json::array({change}), *this);
            }
        }
        replica_control->resolve_conflict(cid, *keep);
        if (applied > 0) _refresh_after_remote(Json::array({change}));
        // Runs only when the user's own version is given up, and gets the discarded values, not
        // the server's.
        if (!*keep && type == "launch_point") _balistik_hedefi_birak(values::member(conflict, "mine"));
    }
}

// Turns the answer into a change of the same form as those of the feed, so the window can apply it
// by the same path. It returns null when nothing needs to be shown.
Json MainWindow::_decided_change(const Json& conflict, bool keep_mine, bool deletion_waits) {
    // A deletion made after the change waits: the window already shows the record gone.
    if (deletion_waits) return nullptr;
    const Json& server = values::member(conflict, "server");
    const bool my_delete = values::member(conflict, "action") == Json("delete");
    const bool server_deleted = values::member(server, "action") == Json("delete");
    Json change{{"entity_type", conflict.value("entity_type", Json(""))}, {"client_id", conflict.value("client_id", Json(""))}};
    // The chosen side decides the action. Keeping one's own delete, or taking the server's, gives
    // a delete without data. Keeping an edit against a server delete falls through to an update
    // carrying the user's values, which restores the record.
    if (keep_mine ? my_delete : server_deleted) {
        change["action"] = "delete";
        return change;
    }
    if (keep_mine) {
        // The window stands on its latest change: a later edit still waiting is
        // what the server will end with, not the one the box was about.
        const Json& waiting = values::member(conflict, "waiting");
        // With edits A and B waiting and the conflict about A, the window already shows B, so B is
        // applied; using A would set the window back. An empty list, or one ending in a delete,
        // falls back to the conflict's own values.
        const Json& mine = waiting.is_array() && !waiting.empty() && values::member(waiting.back(), "action") != Json("delete")
                               ? values::member(waiting.back(), "data")
                               : values::member(conflict, "mine");
        const Json& meta = values::member(mine, "_meta");
        change["data"] = mine;
        // Author and time come from the record's own stamp, as a kept change has no feed entry to
        // supply them.
        change["username"] = values::member(meta, "modified_by");
        change["changed_at"] = values::member(meta, "modified_at");
    } else {
        change["data"] = values::member(server, "data");
        change["username"] = values::member(server, "username");
        change["changed_at"] = values::member(server, "changed_at");
    }
    change["action"] = "update";
    return change;
}

// Returns true to keep the user's change, false to take the server's state, and no value when the
// decision is put off. It only asks; applying the answer is left to the caller.
std::optional<bool> MainWindow::_ask_conflict(const Json& conflict) {
    const Json& server = values::member(conflict, "server");
    const Json& mine = values::member(conflict, "mine");
    const std::string who = author(server);
    const bool deleted = values::member(server, "action") == Json("delete");
    const bool my_delete = values::member(conflict, "action") == Json("delete");
    // Lines of the keys that differ: the user's value, then the server's.
    auto differences = [](const Json& a_rec, const Json& b_rec) {
        // The union of both records' keys, so a field that only one side has is listed too. The
        // set also puts the lines in key order, and "_meta" is left out as it is not a value the
        // user edited.
        std::set<std::string> keys;
        for (const Json* r : {&a_rec, &b_rec})
            if (r->is_object())
                for (auto it = r->begin(); it != r->end(); ++it)
                    if (it.key() != "_meta") keys.insert(it.key());
        std::string lines;
        int shown = 0;
        for (const std::string& k : keys) {
            const Json& a = values::member(a_rec, k.c_str());
            const Json& b = values::member(b_rec, k.c_str());
            if (a == b) continue;
            // Only differing keys are counted. With 20 differences the box shows 12 lines and then
            // "...", which keeps it to a readable height.
            if (++shown > 12) {
                lines += "  ...\n";
                break;
            }
            lines += "  " + as_text(k) + ": " + shown_value(a) + "  ↔  " + shown_value(b) + "\n";
        }
        return lines;
    };
    QString text;
    if (my_delete) {
        // The user's side here is the copy taken at deletion, because a delete carries no edited
        // values to compare.
        text = QString::fromStdString("“" + record_name(conflict) + "” siz silerken sunucuda " + who +
                                      " tarafından değiştirildi.\n\nSildiğiniz  ↔  sunucudaki:\n" +
                                      differences(values::member(conflict, "deleted"), values::member(server, "data")) +
                                      "\nYine de silebilir ya da sunucudaki kaydı alabilirsiniz.");
    } else if (deleted) {
        text = QString::fromStdString("“" + record_name(conflict) + "” siz düzenlerken " + who +
                                      " tarafından silindi.\n\nKaydı düzenlemenizle geri yükleyebilir ya da "
                                      "düzenlemenizi bırakabilirsiniz.");
    } else {
        text = QString::fromStdString("“" + record_name(conflict) + "” siz düzenlerken sunucuda " + who +
                                      " tarafından değiştirildi.\n\nSizin değeriniz  ↔  sunucudaki:\n" +
                                      differences(mine, values::member(server, "data")) +
                                      "\nDeğerinizi koruyabilir (sunucudakinin üzerine yazılır) ya da sunucudakini "
                                      "alabilirsiniz.");
    }
    // Used for the button and in the text about waiting changes, so that the sentence names the
    // button exactly as it is labelled.
    const std::string take_word = deleted ? "Düzenlemeyi Bırak" : "Sunucudakini Al";
    // Every change of the record still waiting, so that the choice is made knowing them all.
    const Json& waiting = values::member(conflict, "waiting");
    // A single waiting change is the one the box already describes, so the list appears only from
    // two on.
    if (waiting.is_array() && waiting.size() > 1) {
        std::string lines;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            const Json& w = waiting[i];
            lines += "  " + std::to_string(i + 1) + ". ";
            if (values::member(w, "action") == Json("delete")) {
                lines += "silme\n";
                continue;
            }
            // The keys it sets apart from the server's record.
            std::string keys;
            int n = 0;
            const Json& data = values::member(w, "data");
            const Json& theirs = values::member(server, "data");
            if (data.is_object())
                for (auto it = data.begin(); it != data.end(); ++it) {
                    // Each waiting edit is set against the server's record, not against the edit
                    // before it, so a key changed in the first edit and kept in the second is
                    // listed under both.
                    if (it.key() == "_meta" || values::member(theirs, it.key().c_str()) == it.value()) continue;
                    // At most four keys per edit: with six differing, four are written and ", ..."
                    // follows.
                    if (++n > 4) {
                        keys += ", ...";
                        break;
                    }
                    keys += (keys.empty() ? "" : ", ") + as_text(it.key()) + ": " + shown_value(it.value());
                }
            lines += "düzenleme" + (keys.empty() ? std::string() : " (" + keys + ")") + "\n";
        }
        text += QString::fromStdString("\n\nBu kayıtta sırada bekleyen " + std::to_string(waiting.size()) +
                                       " değişikliğiniz var:\n" + lines + "“" + take_word +
                                       "” yalnız ilkini bırakır; sonrakiler sunucudaki kayda karşı yeniden denetlenir.");
    }
    QMessageBox box(this);
    box.setWindowTitle("⚠ Çakışma");
    box.setTextFormat(Qt::PlainText);
    box.setIcon(QMessageBox::Warning);
    box.setText(text);
    QPushButton* keep = box.addButton(my_delete ? "Yine de Sil" : deleted ? "Geri Yükle" : "Benimkini Koru",
                                      QMessageBox::AcceptRole);
    QPushButton* take = box.addButton(QString::fromStdString(take_word), QMessageBox::DestructiveRole);
    QPushButton* later = box.addButton("Sonra Karar Ver", QMessageBox::RejectRole);
    // Escape and the window's close button count as "later", so dismissing the box never picks a
    // side.
    box.setEscapeButton(later);
    box.exec();
    if (box.clickedButton() == keep) return true;
    if (box.clickedButton() == take) return false;
    return std::nullopt;
}

// Asks about an edit whose record was deleted while its editor was open. It builds a conflict by
// hand so the same question can serve. Without an "action" it counts as an edit, the server's
// "delete" selects the restore wording, and the missing username gives the general author.
bool MainWindow::_restore_deleted_record(const std::string& entity_type, const std::string& client_id,
                                         const Json& edited) {
    const Json conflict{{"entity_type", entity_type},
                        {"client_id", client_id},
                        {"mine", edited},
                        {"server", Json{{"action", "delete"}, {"data", nullptr}}}};
    const std::optional<bool> restore = _conflict_prompt ? _conflict_prompt(conflict) : _ask_conflict(conflict);
    // Left for later: the edit waits as a conflict with the deletion, as a stale change does.
    const bool kept = !restore && replica_control && replica_control->keep_undecided_edit(entity_type, client_id, edited);
    log().info("Düzenlenirken silinen kayıt: " + entity_type + "/" + client_id + " → " +
               (restore.value_or(false) ? "geri yüklendi"
                : kept                  ? "karar sonraya bırakıldı"
                                        : "düzenleme bırakıldı"));
    // Dropped and put off both return false, so the caller must not save the edit in either case.
    return restore.value_or(false);
}

// Returns the stamped edit if the user wants the record back, otherwise no value. The edit is
// taken by value, so stamping it leaves the caller's copy as it was.
std::optional<Json> MainWindow::_edit_of_deleted(const std::string& entity_type, const Json& original, Json edited) {
    const Json& id = values::member(values::member(original, "_meta"), "client_id");
    // The id is read from the record as it was opened, not from the edited copy, whose "_meta" is
    // replaced below.
    const std::string cid = values::is_blank(id) ? std::string() : values::text_of(id);
    if (cid.empty() || !edited.is_object()) {
        // Never shared, so nobody else took it: the list changed under the editor.
        log().warning("Düzenlenen kayıt pencere açıkken listeden kalktı: " + entity_type + "; değişiklik kaydedilmedi");
        statusBar()->showMessage("Kayıt düzenlenirken listeden kalktı; değişiklik kaydedilmedi.", 5000);
        return std::nullopt;
    }
    // Stamped before the question: an edit left for later waits as it would be sent.
    if (original.is_object() && original.contains("_meta")) edited["_meta"] = original.at("_meta");
    _attach_meta(edited, entity_type, cid);
    if (!_restore_deleted_record(entity_type, cid, edited)) return std::nullopt;
    return edited;
}

// Tells the user that a new record lives only in this window. Each new record is logged, but the
// box appears only for the first, so adding many does not bring up a box each time.
void MainWindow::_say_kept_here_only(const std::string& entity_type, const Json& record) {
    // Made now: stamped once, never changed since. An edit of an older record is no news.
    const Json& meta = values::member(record, "_meta");
    const Json& made = values::member(meta, "created_at");
    // A record created at 10:00 and changed at 10:05 has two different times and is passed over,
    // as is one last changed by someone other than its creator or one without a creation time.
    if (values::is_blank(made) || made != values::member(meta, "modified_at") ||
        values::member(meta, "created_by") != values::member(meta, "modified_by"))
        return;
    const Json& n = values::member(record, "name");
    const std::string name = n.is_string() ? n.get<std::string>() : std::string();
    log().info("Kayıt yalnız bu pencerede: " + entity_type + " (" + name + "), bağlı sunucu projesi yok");
    if (_kept_here_told) return;
    _kept_here_told = true;
    const std::string text = (name.empty() ? std::string("Yeni kayıt") : "“" + name + "”") +
                             " yalnız bu pencerede tutuluyor: pencere bir sunucu projesine bağlı değil, yeni kayıtlar "
                             "sunucuya gönderilmiyor ve program kapanınca kaybolur.\n\nSaklamak için projeyi bir "
                             "dosyaya kaydedin ya da bir sunucu projesi açın.";
    show_notice(this, "keptHereNotice", "Yalnız Bu Pencerede", text);
}

// Tells the user that a record they deleted has come back through another user. The status bar
// shows it for ten seconds, and the box stays until it is closed, so the news is not lost if the
// user is away.
void MainWindow::_on_record_restored(const Json& change) {
    const Json& n = values::member(values::member(change, "data"), "name");
    const std::string name = as_text(n.is_string() && !n.get<std::string>().empty()
                                       ? n.get<std::string>()
                                       : values::text_of(change.value("client_id", Json(""))));
    const std::string who = author(change);
    const std::string text = "Sildiğiniz “" + name + "” kaydı " + who + " tarafından geri yüklendi.";
    log().info("Silinen kayıt geri yüklendi: " + values::text_of(change.value("entity_type", Json(""))) + "/" +
               values::text_of(change.value("client_id", Json(""))) + " (" + who + ")");
    statusBar()->showMessage(QString::fromStdString(text), 10000);
    show_notice(this, "restoredNotice", "Kayıt Geri Yüklendi", text);
}
