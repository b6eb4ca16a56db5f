#include "views/admin_console.h"

#include "server/account_control.h"
#include "utils/shown_text.h"
#include "utils/field_limits.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "views/editor_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace admin_console {

namespace {

logging::Logger& log() { return logging::getLogger("admin_console"); }

QString qtext(const Json& v) {
    return QString::fromStdString(v.is_string() ? v.get<std::string>() : values::text_of(v));
}

const QString kNote = QStringLiteral("Users are maintained on the server; changes here are written directly to the server.");
const QString kNoteStyle = QStringLiteral("color: gray; font-size: 11px;");
const QString kFailNote = QString::fromUtf8(
    "Could not retrieve user list \u2014 server unreachable or you do not have admin permissions.");
const QString kFailStyle = QStringLiteral("color: #d9534f; font-size: 11px;");

}  // namespace

const std::vector<std::pair<std::string, QString>>& ROL_SECENEKLERI() {
    static const std::vector<std::pair<std::string, QString>> table = {
        {"viewer", QString::fromUtf8("Viewer \u2014 read only, cannot modify")},
        {"editor", QString::fromUtf8("Editor \u2014 can add/edit data")},
        {"admin", QString::fromUtf8("Admin \u2014 all permissions + user management")},
    };
    return table;
}

const std::vector<PermissionBox>& IZIN_KUTULARI() {
    static const std::vector<PermissionBox> boxes = {
        {"chk_manage_pins", "1. Add/edit/delete pins", "manage_pins"},
        {"chk_manage_assets", "2. Manage entities (Radar, Air Defense, etc.)", "manage_assets"},
        {"chk_manage_drawings", "3. Manage drawings/objects/obstacles", "manage_drawings"},
        {"chk_view_layers", "4. View map layers", "view_layers"},
        {"chk_run_live_analysis", "5. Run live detection analysis (FR24)", "run_live_analysis"},
        {"chk_manage_pin_categories", "6. Manage pin categories", "manage_pin_categories"},
    };
    return boxes;
}

// --- UserEditDialog ----------------------------------------------------------

UserEditDialog::UserEditDialog(QWidget* parent, std::optional<std::string> username_, const std::string& role,
                               const Json& permissions, const std::string& display_name)
    : QDialog(parent), username(std::move(username_)) {
    is_edit = username.has_value();
    const Json perms = permissions.is_array() ? permissions : Json::array();
    setWindowTitle(is_edit ? QStringLiteral("Edit User") : QStringLiteral("New User"));
    setFixedSize(350, 350);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _setup_ui(role, perms, display_name);
}

std::vector<QCheckBox*> UserEditDialog::permission_boxes() const {
    return {chk_manage_pins,  chk_manage_assets,     chk_manage_drawings,
            chk_view_layers, chk_run_live_analysis, chk_manage_pin_categories};
}

void UserEditDialog::_setup_ui(const std::string& role, const Json& permissions, const std::string& display_name) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();

    edt_username = new QLineEdit(QString::fromStdString(username.value_or("")), this);
    edt_username->setEnabled(!is_edit);
    form->addRow(QStringLiteral("Username:"), edt_username);

    edt_display_name = new QLineEdit(QString::fromStdString(display_name), this);
    form->addRow(QStringLiteral("Display Name:"), edt_display_name);

    edt_password = new QLineEdit(this);
    edt_password->setEchoMode(QLineEdit::Password);
    edt_password->setPlaceholderText(is_edit ? QStringLiteral("Leave blank to keep unchanged")
                                             : QStringLiteral("Required"));
    form->addRow(QStringLiteral("Password:"), edt_password);

    cmb_role = new QComboBox(this);
    int current = 1;
    int i = 0;
    for (const auto& [key, label] : ROL_SECENEKLERI()) {
        cmb_role->addItem(label, QString::fromStdString(key));
        if (key == role) current = i;
        ++i;
    }
    cmb_role->setCurrentIndex(current);
    if (is_edit && username && *username == "admin") cmb_role->setEnabled(false);
    form->addRow(QStringLiteral("Role:"), cmb_role);
    layout->addLayout(form);

    auto* group = new QGroupBox(QStringLiteral("Permissions (for non-admin roles)"), this);
    auto* gl = new QVBoxLayout(group);
    bool all = false;
    for (const Json& p : permissions)
        if (p.is_string() && p.get<std::string>() == "all") all = true;
    QCheckBox** targets[] = {&chk_manage_pins,  &chk_manage_assets,     &chk_manage_drawings,
                           &chk_view_layers, &chk_run_live_analysis, &chk_manage_pin_categories};
    std::size_t k = 0;
    for (const PermissionBox& box : IZIN_KUTULARI()) {
        auto* chk = new QCheckBox(QString::fromUtf8(box.label), group);
        chk->setObjectName(QString::fromUtf8(box.member));
        bool on = all;
        for (const Json& p : permissions)
            if (p.is_string() && p.get<std::string>() == box.permission) on = true;
        chk->setChecked(on);
        gl->addWidget(chk);
        *targets[k++] = chk;
    }
    layout->addWidget(group);

    lbl_role_note = new QLabel(this);
    lbl_role_note->setObjectName("lblRoleNote");
    lbl_role_note->setWordWrap(true);
    lbl_role_note->setStyleSheet(QStringLiteral("color: #c0392b; font-size: 11px;"));
    lbl_role_note->setVisible(false);
    layout->addWidget(lbl_role_note);
    connect(cmb_role, &QComboBox::currentIndexChanged, this,
            [this] { guard::run("Rol notu gösterilemedi: ", [this] { _update_role_note(); }, &log()); });
    for (QCheckBox* chk : permission_boxes())
        connect(chk, &QCheckBox::toggled, this,
                [this] { guard::run("Rol notu gösterilemedi: ", [this] { _update_role_note(); }, &log()); });

    auto* row = new QHBoxLayout();
    row->addStretch();
    btn_save = new QPushButton(QStringLiteral("Save"), this);
    btn_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    row->addWidget(btn_save);
    row->addWidget(btn_cancel);
    layout->addLayout(row);
    connect(btn_save, &QPushButton::clicked, this,
            [this] { guard::run("Kullanıcı kaydedilemedi: ", [this] { _handle_save(); }, &log()); });
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    _update_role_note();
}

QString UserEditDialog::role_note(const std::string& role, const std::vector<std::string>& ticked) {
    if (ticked.empty()) return QString();
    if (role == "admin")
        return QStringLiteral("An administrator holds every permission: the ticked boxes are not used.");
    if (role != "viewer") return QString();
    // A viewer may read only: the server refuses every write these rights
    // would make (records, pins, drawings, categories, starting the live feeds).
    QStringList refused;
    for (const PermissionBox& box : IZIN_KUTULARI()) {
        if (std::string(box.permission) == "view_layers") continue;
        if (std::find(ticked.begin(), ticked.end(), box.permission) == ticked.end()) continue;
        QString label = QString::fromUtf8(box.label);
        label = label.mid(label.indexOf(' ') + 1);  // without its number
        refused << label;
    }
    if (refused.isEmpty()) return QString();
    return QStringLiteral("A viewer account is read-only: the server refuses what these ticked rights allow: ") +
           refused.join(QStringLiteral("; ")) + QStringLiteral(". Choose the Editor role for them.");
}

void UserEditDialog::_update_role_note() {
    std::vector<std::string> ticked;
    std::size_t k = 0;
    const auto boxes = permission_boxes();
    for (const PermissionBox& box : IZIN_KUTULARI())
        if (boxes[k++]->isChecked()) ticked.push_back(box.permission);
    const QString note = role_note(cmb_role->currentData().toString().toStdString(), ticked);
    lbl_role_note->setText(note);
    lbl_role_note->setVisible(!note.isEmpty());
    // The form keeps its size; the note gets the room it needs below it.
    setFixedSize(350, note.isEmpty() ? 350 : 350 + lbl_role_note->heightForWidth(330) + 12);
}

void UserEditDialog::_handle_save() {
    auto& ac = account_control::account_control();
    const std::string name = edt_username->text().trimmed().toStdString();
    const std::string password = edt_password->text().toStdString();
    const std::string display = edt_display_name->text().trimmed().toStdString();
    const std::string role = cmb_role->currentData().toString().toStdString();
    Json perms = Json::array();
    std::size_t k = 0;
    const auto boxes = permission_boxes();
    for (const PermissionBox& box : IZIN_KUTULARI()) {
        if (boxes[k++]->isChecked()) perms.push_back(box.permission);
    }
    if (role == "admin") perms = Json::array({"all"});

    // Bounds of the texts an account is given; the server takes what it is sent.
    const auto warn = [this](const QString& text) { QMessageBox::warning(this, QStringLiteral("Warning"), text); };
    if (auto m = editor_dialogs::ad_sorunu(QStringLiteral("Display name"), QString::fromStdString(display),
                                           name_rule::Kind::display_name)) {
        warn(*m);
        return;
    }
    const auto short_password = [this, &warn] {
        if (!name_rule::short_password(edt_password->text().toStdString())) return false;
        warn(QStringLiteral("The password must be at least %1 characters.").arg(field_limits::PASSWORD_MIN_CHARS));
        return true;
    };
    if (is_edit) {
        // A reset is held to a new account's bound, before anything is changed.
        if (!password.empty() && short_password()) return;
        if (!ac.update_user_role_and_permissions(name, role, perms)) {
            QMessageBox::warning(this, QStringLiteral("Error"),
                                 QStringLiteral("Could not update role/permissions (server access?)."));
            return;
        }
        if (!display.empty() && !ac.update_display_name(name, display)) {
            QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("Could not update display name."));
            return;
        }
        if (!password.empty() && !ac.set_user_password(name, password)) {
            QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("Could not reset password."));
            return;
        }
        QMessageBox::information(this, QStringLiteral("Success"), QStringLiteral("User updated."));
        accept();
        return;
    }
    if (name.empty() || password.empty()) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("Username and password are required!"));
        return;
    }
    if (auto m = editor_dialogs::ad_sorunu(QStringLiteral("Username"), QString::fromStdString(name),
                                           name_rule::Kind::user_name)) {
        warn(*m);
        return;
    }
    if (short_password()) return;
    if (ac.create_user(name, password, display, role, perms)) {
        QMessageBox::information(this, QStringLiteral("Success"), QStringLiteral("User added."));
        accept();
    } else if (!ac.son_ekleme_hatasi.empty()) {
        // The server's own reason: a name taken, one that reads as another's, one it refuses.
        QMessageBox::warning(this, QStringLiteral("Error"),
                             QStringLiteral("Could not add user: %1")
                                 .arg(values::shown(ac.son_ekleme_hatasi)));
    } else {
        QMessageBox::warning(
            this, QStringLiteral("Error"),
            QStringLiteral("Could not add user. This username might already be registered or the server is unreachable."));
    }
}

// --- AdminPanelDialog -------------------------------------------------------

AdminPanelDialog::AdminPanelDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("User Management Panel"));
    setFixedSize(550, 400);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _setup_ui();
    refresh_table();
}

void AdminPanelDialog::_setup_ui() {
    auto* layout = new QVBoxLayout(this);
    lbl_kaynak = new QLabel(kNote, this);
    lbl_kaynak->setWordWrap(true);
    lbl_kaynak->setStyleSheet(kNoteStyle);
    layout->addWidget(lbl_kaynak);

    table = new QTableWidget(this);
    table->setColumnCount(5);
    table->setHorizontalHeaderLabels({QStringLiteral("Username"), QStringLiteral("Display Name"),
                                      QStringLiteral("Role"), QStringLiteral("Permissions"),
                                      QStringLiteral("Last Login")});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(table);

    auto* row = new QHBoxLayout();
    btn_add = new QPushButton(QStringLiteral("Add New"), this);
    btn_edit = new QPushButton(QStringLiteral("Edit"), this);
    btn_del = new QPushButton(QStringLiteral("Delete"), this);
    btn_close = new QPushButton(QStringLiteral("Close"), this);
    row->addWidget(btn_add);
    row->addWidget(btn_edit);
    row->addWidget(btn_del);
    row->addStretch();
    row->addWidget(btn_close);
    layout->addLayout(row);

    connect(btn_add, &QPushButton::clicked, this,
            [this] { guard::run("Kullanıcı eklenemedi: ", [this] { _add_user(); }, &log()); });
    connect(btn_edit, &QPushButton::clicked, this,
            [this] { guard::run("Kullanıcı düzenlenemedi: ", [this] { _edit_user(); }, &log()); });
    connect(btn_del, &QPushButton::clicked, this,
            [this] { guard::run("Kullanıcı silinemedi: ", [this] { _del_user(); }, &log()); });
    connect(btn_close, &QPushButton::clicked, this, &QDialog::accept);
}

void AdminPanelDialog::refresh_table() {
    const Json users = account_control::account_control().get_all_users();
    table->setRowCount(static_cast<int>(users.size()));
    if (!users.empty()) {
        lbl_kaynak->setText(kNote);
        lbl_kaynak->setStyleSheet(kNoteStyle);
    } else {
        lbl_kaynak->setText(kFailNote);
        lbl_kaynak->setStyleSheet(kFailStyle);
    }
    std::vector<std::pair<std::string, QString>> labels(ROL_SECENEKLERI().begin(), ROL_SECENEKLERI().end());
    const QString cut = QString::fromUtf8(" \u2014 ");
    int r = 0;
    for (auto it = users.begin(); it != users.end(); ++it, ++r) {
        const Json& e = it.value();
        // Shown as text; the account is found again by the name the server gave.
        auto* user = new QTableWidgetItem(values::shown(it.key()));
        user->setData(Qt::UserRole, QString::fromStdString(it.key()));
        table->setItem(r, 0, user);
        table->setItem(r, 1, new QTableWidgetItem(e.contains("display_name") ? values::shown(qtext(e["display_name"])) : QString()));
        QString role;
        if (e.contains("role")) {
            role = qtext(e["role"]);
            for (const auto& [key, label] : labels)
                if (e["role"].is_string() && e["role"].get<std::string>() == key) role = label;
            const int pos = role.indexOf(cut);
            if (pos >= 0) role = role.left(pos);
        }
        table->setItem(r, 2, new QTableWidgetItem(values::shown(role)));
        QStringList perms;
        const Json& p = values::member(e, "permissions");
        if (p.is_array())
            for (const Json& x : p) perms << qtext(x);
        table->setItem(r, 3, new QTableWidgetItem(values::shown(perms.join(QStringLiteral(", ")))));
        QString last = e.contains("last_login") ? qtext(e["last_login"]) : QString();
        last.replace(QLatin1Char('T'), QLatin1Char(' '));
        table->setItem(r, 4, new QTableWidgetItem(last.isEmpty() ? QString::fromUtf8("\u2014") : values::shown(last)));
    }
}

std::optional<std::string> AdminPanelDialog::_get_selected_username() const {
    const int r = table->currentRow();
    if (r < 0) return std::nullopt;
    auto* item = table->item(r, 0);
    if (!item) return std::nullopt;
    return item->data(Qt::UserRole).toString().toStdString();
}

void AdminPanelDialog::_add_user() {
    UserEditDialog dlg(this);
    if (dlg.exec() == QDialog::Accepted) refresh_table();
}

void AdminPanelDialog::_edit_user() {
    auto name = _get_selected_username();
    if (!name || name->empty()) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("Select a user to edit."));
        return;
    }
    const Json users = account_control::account_control().get_all_users();
    const Json entry = users.contains(*name) ? users[*name] : Json::object();
    const std::string role = entry.contains("role") ? qtext(entry["role"]).toStdString() : std::string("editor");
    const Json perms = entry.contains("permissions") ? entry["permissions"] : Json(nullptr);
    const std::string dn = entry.contains("display_name") ? qtext(entry["display_name"]).toStdString() : std::string();
    UserEditDialog dlg(this, *name, role, perms, dn);
    if (dlg.exec() == QDialog::Accepted) refresh_table();
}

void AdminPanelDialog::_del_user() {
    auto& ac = account_control::account_control();
    auto name = _get_selected_username();
    if (!name || name->empty()) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("Select a user to delete."));
        return;
    }
    if (*name == "admin") {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Default admin user cannot be deleted."));
        return;
    }
    if (ac.current_user && *name == *ac.current_user) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("You cannot delete yourself."));
        return;
    }
    const QString qn = values::shown(*name);
    const auto answer =
        QMessageBox::question(this, QStringLiteral("Are you sure?"),
                              QStringLiteral("Are you sure you want to delete user '") + qn + QStringLiteral("'?"),
                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    if (!ac.delete_user(*name)) {
        QMessageBox::critical(this, QStringLiteral("Failed to Delete"),
                              QStringLiteral("Could not delete '") + qn +
                                  QStringLiteral("'. Server unreachable or this account may be protected."));
    }
    refresh_table();
}

}  // namespace admin_console
