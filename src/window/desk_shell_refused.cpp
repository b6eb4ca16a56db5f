// Changes the server refused (a disabled account, a read-only one, a right
// not held): shown in the status bar and on their records' rows, counted at
// the close, until the user exports or discards them. The same status says
// when the server ended the session or disabled the account.

#include "window/desk_shell.h"

#include "managers/replica_control.h"
#include "server/store_link.h"
#include "utils/shown_text.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/json_text.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <set>

namespace {

logging::Logger& log() { return applog::logger(); }

// Shared by the status label and the marked tree rows, so a refusal looks the same in both places.
const QString kRefusedColor = "#e67e22";

QString q(const std::string& s) { return QString::fromStdString(s); }

// How the server ended the window's session: "" (it holds), "ended" (log in
// again) or "disabled"; from the code of its answer.
std::string session_state(const MainWindow& w) {
    // Without a link there is no session to have ended, so this reads as "it holds".
    if (!w.store_link) return "";
    const std::string end = w.store_link->session_end();
    if (end.empty()) return "";
    // Tested before the login check, so a disabled account is reported as disabled even while the
    // link still counts as authenticated.
    if (end == "ACCOUNT_DISABLED") return "disabled";
    // An end code alone is not enough: once the link is authenticated again the session holds,
    // whatever code is still set.
    return w.store_link->is_authenticated() ? "" : "ended";
}

// A click on the status label: the login when the session ended, else the
// refused changes while some are kept.
class RefusedClick : public QObject {
public:
    // The window is the parent and so owns the filter; w_ therefore stays valid for as long as the
    // filter exists.
    explicit RefusedClick(MainWindow* w) : QObject(w), w_(w) {}
    // An ended session wins over kept refusals, so with both present the click leads to the login.
    // With a disabled account and 2 refusals it opens the list, since no login is offered for that
    // state.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonRelease) return QObject::eventFilter(watched, event);
        bool taken = false;
        guard::run("Durum tıklaması işlenemedi: ", [&] {
            if (session_state(*w_) == "ended") {
                w_->_offer_session_login();
                taken = true;
            } else if (w_->replica_control && w_->replica_control->refused_count() > 0) {
                w_->show_refused_changes();
                taken = true;
            }
        });
        // Returning true stops the release from reaching the label; a click with nothing to offer
        // passes through as usual.
        return taken || QObject::eventFilter(watched, event);
    }

private:
    MainWindow* w_;
};

// The distinct reasons, in the order met.
QString reasons_of(const std::vector<ReplicaControl::RefusedChange>& list) {
    QStringList out;
    for (const auto& r : list)
        if (!out.contains(q(r.reason))) out << q(r.reason);
    return out.join(", ");
}

// Falls back to the client id when the kept data has no name, a name that is not a string, or an
// empty one, so the row can still be identified.
QString record_name(const ReplicaControl::RefusedChange& r) {
    const Json& name = values::member(r.data, "name");
    return name.is_string() && !name.get<std::string>().empty() ? q(name.get<std::string>()) : q(r.client_id);
}

}  // namespace

// Builds text, colour and tooltip in layers: the sync status first, then the session state over
// it, then the refused count. It also schedules the login offer, so it has an effect beyond the
// label.
void MainWindow::_show_sync_status() {
    const QString& status = _last_sync_status;
    QString text = "?", color = "#95a5a6";
    // An empty or unknown status matches no branch and keeps the grey "?".
    if (status == "synced") text = "● Senkron", color = "#27ae60";
    else if (status == "syncing") text = "↻ Çekiliyor...", color = "#f39c12";
    else if (status == "pushing") text = "↑ Gönderiliyor...", color = "#3498db";
    else if (status == "offline") text = "○ Çevrimdışı", color = "#e74c3c";
    else if (status == "conflict") text = "⚠ Çakışma", color = "#e67e22";
    else if (status == "refused") text = "⚠ Reddedildi", color = kRefusedColor;
    QString tip = "Sunucu Veritabanı Durumu";
    // What the server said of the session goes before any state of the sync:
    // "offline" alone would hide that only a login brings the changes through.
    const std::string session = session_state(*this);
    if (session == "ended") {
        text = "⚠ Oturum sona erdi · yeniden giriş yapın", color = "#c0392b";
        tip = "Sunucu oturumu sona erdi (parola değişti, sıfırlandı ya da hesap yeniden açıldı). "
              "Giriş için tıklayın; bekleyen değişiklikler girişten sonra gönderilir.";
    } else if (session == "disabled") {
        text = "⛔ Hesap devre dışı", color = "#c0392b";
        tip = "Sunucu bu hesabı devre dışı bıraktı: değişiklikler kabul edilmiyor.";
    }
    // Refusals stay in sight until the user has dealt with them: a later
    // "synced" does not hide them, other states carry their count.
    const int refused = replica_control ? replica_control->refused_count() : 0;
    if (refused > 0) {
        // The refusal replaces the text only where nothing more pressing would be lost. With 2
        // refused, "synced" becomes "⚠ Reddedildi (2)", while "offline" becomes "○ Çevrimdışı · ⚠
        // 2 reddedildi" and keeps its own colour.
        if (session.empty() && (status == "synced" || status == "refused" || status.isEmpty())) {
            text = QString("⚠ Reddedildi (%1)").arg(refused);
            color = kRefusedColor;
        } else {
            text += QString(" · ⚠ %1 reddedildi").arg(refused);
        }
        const QString refused_tip =
            QString("Sunucunun kabul etmediği %1 değişiklik (%2). Görmek, dışa aktarmak ya da bırakmak için tıklayın.")
                .arg(refused)
                .arg(reasons_of(replica_control->refused_changes()));
        // A session message stays first in the tooltip, with the refusals on the line below it.
        tip = session.empty() ? refused_tip : tip + "\n" + refused_tip;
    }
    // Any status shown while the session is not ended re-arms the offer, so the next ending is
    // asked about again.
    if (session != "ended") _session_login_offered = false;
    // Asked once for each ending, when no other dialog is up; the label offers it again.
    if (session == "ended" && !_session_login_offered && !QApplication::activeModalWidget()) {
        _session_login_offered = true;
        // Runs from the event loop after this call has returned, so the login dialog does not open
        // in the middle of a status update. With the window as context, the call is dropped if the
        // window is destroyed first.
        QTimer::singleShot(0, this, [this] {
            guard::run("Giriş istenemedi: ", [this] {
                // The state is read again because it may have changed between scheduling and
                // running.
                if (session_state(*this) != "ended") return;
                // Another dialog came up meanwhile: asked at a later status instead.
                if (QApplication::activeModalWidget()) {
                    _session_login_offered = false;
                    return;
                }
                _offer_session_login();
            });
        });
    }
    // Comes after the login offer on purpose: the offer does not depend on the label existing.
    if (!lbl_db_status) return;
    // The property records on the label itself that the filter is installed; without it each
    // status update would add another filter, and one click would be handled several times.
    if (!lbl_db_status->property("refused_click").toBool()) {
        lbl_db_status->installEventFilter(new RefusedClick(this));
        lbl_db_status->setProperty("refused_click", true);
    }
    lbl_db_status->setText(text);
    lbl_db_status->setStyleSheet("color: " + color + "; padding: 0 8px;");
    lbl_db_status->setToolTip(tip);
}

// Reached from the timer and from a click on the label. Setting the flag first keeps a status
// update during the prompt from scheduling a second one, and after a cancelled login it stays set,
// so only the label asks again.
void MainWindow::_offer_session_login() {
    _session_login_offered = true;
    _server_login_prompt();
    // The outcome of the prompt is read from the link itself; if still not authenticated, nothing
    // is sent.
    if (!store_link || !store_link->is_authenticated()) return;
    // The session is back: what waits goes out now, and the label says so.
    _show_sync_status();
    if (replica_control) replica_control->force_sync();
}

// Finds the refusal through the client_id in the record's _meta; a record without a string id
// stays unmarked. The sign is put before the present text, so call it once per freshly filled
// item: a second call would add a second sign.
void MainWindow::_mark_refused(QTreeWidgetItem& item, const Json& record) const {
    if (!replica_control || replica_control->refused_count() == 0) return;
    const Json& cid = values::member(values::member(record, "_meta"), "client_id");
    if (!cid.is_string()) return;
    const ReplicaControl::RefusedChange* r = replica_control->refused_of(cid.get<std::string>());
    if (!r) return;
    item.setText(0, "⚠ " + item.text(0));
    item.setForeground(0, QBrush(QColor(kRefusedColor)));
    item.setToolTip(0, values::shown("Sunucu bu değişikliği kabul etmedi: " + r->reason));
}

// Throws when there is no replica control or when writing fails, so callers have to catch. The
// refused changes remain kept after the export.
void MainWindow::_export_refused(const QString& path) {
    if (!replica_control) throw std::runtime_error("senkronizasyon yok");
    json_text::Style style;
    style.indent = 2;
    style.ensure_ascii = false;
    helpers::write_file_whole(path, json_text::dumps(replica_control->refused_export(), style));
    // Logged after the write, so a write that throws leaves no success line.
    log().info("Reddedilen " + std::to_string(replica_control->refused_count()) + " değişiklik dışa aktarıldı: " +
               path.toStdString());
}

// True means the file was written; a cancelled file choice and a failed export both give false,
// but only the failure is logged and shown. The _prompts hooks, when set, stand in for the
// dialogs.
bool MainWindow::_export_refused_prompt() {
    const QString caption = "Export Refused Changes";
    const QString path = _prompts.save_file ? _prompts.save_file(caption)
                                            : QFileDialog::getSaveFileName(this, caption, "", "JSON (*.json)");
    if (path.isEmpty()) return false;
    try {
        _export_refused(path);
        return true;
    } catch (...) {
        const QString text = q("The refused changes could not be exported:\n" + guard::current_what());
        log().error(text.toStdString());
        if (_prompts.box)
            _prompts.box("critical", caption, text);
        else
            QMessageBox::critical(this, caption, text);
        return false;
    }
}

// Modal: the dialog lives on the stack and exec() blocks until it closes, which is what lets the
// discard handler capture it by reference.
void MainWindow::show_refused_changes() {
    if (!replica_control) return;
    QDialog dlg(this);
    dlg.setObjectName("dlgRefusedChanges");
    dlg.setWindowTitle("Refused Changes");
    dlg.setMinimumWidth(560);
    auto* layout = new QVBoxLayout(&dlg);
    auto* note = new QLabel(
        "The server did not take these changes. They are kept on this computer until you export or discard them, "
        "and are not sent again.",
        &dlg);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* table = new QTableWidget(&dlg);
    table->setObjectName("tblRefused");
    table->setColumnCount(4);
    table->setHorizontalHeaderLabels({"Record", "Type", "Change", "Reason"});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // A reference into replica_control's own list, used only to fill the table before exec(); the
    // discard handler must not rely on it.
    const auto& list = replica_control->refused_changes();
    table->setRowCount(static_cast<int>(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& r = list[i];
        const int row = static_cast<int>(i);
        table->setItem(row, 0, new QTableWidgetItem(values::shown(record_name(r))));
        table->setItem(row, 1, new QTableWidgetItem(values::shown(r.entity_type)));
        // Any action other than "delete" is shown as "save".
        table->setItem(row, 2, new QTableWidgetItem(r.action == "delete" ? "delete" : "save"));
        // The server's words and the record's name, as text.
        auto* why = new QTableWidgetItem(values::shown(r.reason));
        // The cell carries the short reason, the tooltip the error text kept with the change.
        why->setToolTip(values::shown(r.error));
        table->setItem(row, 3, why);
    }
    layout->addWidget(table);
    auto* buttons = new QHBoxLayout();
    auto* btn_export = new QPushButton("Export…", &dlg);
    auto* btn_discard = new QPushButton("Discard", &dlg);
    auto* btn_close = new QPushButton("Close", &dlg);
    buttons->addWidget(btn_export);
    buttons->addWidget(btn_discard);
    buttons->addStretch();
    buttons->addWidget(btn_close);
    layout->addLayout(buttons);
    // Leaves the dialog open after the export, so the user can still discard the changes.
    connect(btn_export, &QPushButton::clicked, &dlg,
            [this] { guard::run("Reddedilenler dışa aktarılamadı: ", [this] { _export_refused_prompt(); }); });
    connect(btn_discard, &QPushButton::clicked, &dlg, [this, &dlg] {
        guard::run("Reddedilenler bırakılamadı: ", [this, &dlg] {
            const QString title = "Discard Refused Changes";
            const QString text = "The refused changes will be dropped; the server keeps its own state of these records.\n\n"
                                 "Discard them?";
            const bool yes = _prompts.ask_yes_no ? _prompts.ask_yes_no(title, text) : ask_yes_no(title, text);
            // Answering no returns to the open dialog with everything kept.
            if (!yes) return;
            replica_control->discard_refused();
            // The table was filled once and would still list the dropped changes, so the dialog
            // closes.
            dlg.accept();
        });
    });
    connect(btn_close, &QPushButton::clicked, &dlg, &QDialog::reject);
    dlg.exec();
}

// Returns "export", "exit" or "stay"; the export itself is left to the caller. With 3 pending and
// 2 refused the text speaks of 5 changes, 3 of them sent later and 2 refused; with none pending
// the middle sentence is left out.
QString MainWindow::_reddedilenleri_sor(int pending, int refused) {
    QString text = QString("%1 change(s) have not reached the server yet.").arg(pending + refused);
    if (pending > 0)
        text += QString(" %1 of them are kept and sent the next time this project is open.").arg(pending);
    text += QString(" %1 were refused by the server (%2) and will not be sent: export them to keep a copy.")
                .arg(refused)
                .arg(replica_control ? reasons_of(replica_control->refused_changes()) : QString());
    // When set, this callback replaces the message box, and its answer is returned unchanged.
    if (_reddedilen_onayi) return _reddedilen_onayi(pending, refused, text);
    QMessageBox box(this);
    box.setWindowTitle("Unsent Changes");
    box.setIcon(QMessageBox::Warning);
    box.setText(text);
    box.setInformativeText("Exit anyway?");
    QPushButton* exp = box.addButton("Export and Exit", QMessageBox::AcceptRole);
    QPushButton* yes = box.addButton("Exit", QMessageBox::DestructiveRole);
    QPushButton* no = box.addButton("Stay", QMessageBox::RejectRole);
    // Enter picks the choice that keeps a copy, while Escape picks staying, so neither key drops
    // out without an export.
    box.setDefaultButton(exp);
    box.setEscapeButton(no);
    box.exec();
    if (box.clickedButton() == exp) return "export";
    if (box.clickedButton() == yes) return "exit";
    // Whatever is not one of the two exit buttons counts as staying.
    return "stay";
}
