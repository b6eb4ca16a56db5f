#include "views/remote_project_view.h"

#include "utils/shown_text.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace remote_project_view {

namespace {

logging::Logger& log() { return logging::getLogger("remote_project_view"); }

QString qtext(const Json& v) { return QString::fromStdString(v.is_string() ? v.get<std::string>() : values::text_of(v)); }

// The server's words, shown as text: its error may quote a name it refused.
QString answer_text(const Json& v) { return values::shown(qtext(v)); }

// A cell of the server's texts (names, owners, dates), shown as text.
QTableWidgetItem* cell(const QString& s) { return new QTableWidgetItem(values::shown(s)); }

}  // namespace

QString role_label(const Json& role) {
    if (role.is_string()) {
        const std::string& r = role.get_ref<const std::string&>();
        if (r == "owner") return QStringLiteral("Owner");
        if (r == "editor") return QStringLiteral("Editor");
        if (r == "viewer") return QStringLiteral("Viewer");
    }
    return qtext(role);
}

// --- ProjectShareDialog ------------------------------------------------------

ProjectShareDialog::ProjectShareDialog(const Json& project_, std::shared_ptr<store_link::StoreLink> link,
                                       QWidget* parent)
    : QDialog(parent), project(project_.is_object() ? project_ : Json::object()), store_link(std::move(link)) {
    _setup_ui();
    _load_members();
}

void ProjectShareDialog::_setup_ui() {
    setWindowTitle(QStringLiteral("Share: ") + values::shown(qtext(values::member(project, "name"))));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setMinimumWidth(450);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Project Members:"), this));

    member_table = new QTableWidget(this);
    member_table->setColumnCount(3);
    member_table->setHorizontalHeaderLabels({QStringLiteral("User"), QStringLiteral("Role"), QString()});
    member_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    member_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    member_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    member_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    member_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    member_table->verticalHeader()->setVisible(false);
    layout->addWidget(member_table);

    auto* add_layout = new QHBoxLayout();
    add_layout->addWidget(new QLabel(QStringLiteral("Username:"), this));
    txt_username = new QLineEdit(this);
    add_layout->addWidget(txt_username);
    cmb_role = new QComboBox(this);
    cmb_role->addItems({QStringLiteral("editor"), QStringLiteral("viewer")});
    cmb_role->setCurrentIndex(0);
    add_layout->addWidget(cmb_role);
    btn_add = new QPushButton(QStringLiteral("Add"), this);
    connect(btn_add, &QPushButton::clicked, this, [this] {
        guard::run("Üye eklenemedi: ", [this] { _add_member(); }, &log());
    });
    add_layout->addWidget(btn_add);
    layout->addLayout(add_layout);

    auto* btn_close = new QPushButton(QStringLiteral("Close"), this);
    connect(btn_close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(btn_close);
}

void ProjectShareDialog::_load_members() {
    const Json id = values::member(project, "id");
    store_link::Result r;
    try {
        r = store_link->get_project_members(id);
    } catch (const std::exception& e) {
        // A record whose id names no project loads nothing, like a failed request.
        log().warning(std::string("Proje üyeleri okunamadı: ") + e.what());
        return;
    }
    auto& [ok, answer] = r;
    if (!ok) return;
    // An answer that is no list (an empty body gives {"success": true}) shows no members.
    const Json members = answer.is_array() ? answer : Json::array();
    // Dropping every row first also drops the old buttons, so an owner's row
    // never keeps a button from an earlier load.
    member_table->setRowCount(0);
    member_table->setRowCount(static_cast<int>(members.size()));
    int row = 0;
    for (const Json& m : members) {
        const Json rec = m.is_object() ? m : Json::object();
        QString user;
        if (rec.contains("display_name"))
            user = qtext(rec["display_name"]);
        else if (rec.contains("username"))
            user = qtext(rec["username"]);
        member_table->setItem(row, 0, cell(user));
        member_table->setItem(row, 1, cell(rec.contains("role") ? role_label(rec["role"]) : QString()));
        const Json& role = values::member(rec, "role");
        const bool owner = role.is_string() && role.get<std::string>() == "owner";
        if (!owner) {
            auto* btn_remove = new QPushButton(QStringLiteral("Remove"), member_table);
            const Json uid = values::member(rec, "user_id");
            connect(btn_remove, &QPushButton::clicked, this, [this, uid] {
                const Json id = uid;
                guard::run("Üye çıkarılamadı: ", [this, &id] { _remove_member(id); }, &log());
            });
            member_table->setCellWidget(row, 2, btn_remove);
        }
        ++row;
    }
}

void ProjectShareDialog::_add_member() {
    const QString name = txt_username->text().trimmed();
    if (name.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("Please enter a username."));
        return;
    }
    const std::string role = cmb_role->currentText().toStdString();
    store_link::Result r;
    try {
        r = store_link->share_project(values::member(project, "id"), name.toStdString(), role);
    } catch (const std::exception& e) {
        r = {false, std::string(e.what())};
    }
    if (r.first) {
        txt_username->clear();
        _load_members();
    } else {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Sharing error:\n") + answer_text(r.second));
    }
}

void ProjectShareDialog::_remove_member(const Json& user_id) {
    store_link::Result r;
    try {
        r = store_link->unshare_project(values::member(project, "id"), user_id);
    } catch (const std::exception& e) {
        r = {false, std::string(e.what())};
    }
    if (r.first)
        _load_members();
    else
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Could not remove member:\n") + answer_text(r.second));
}

// --- ServerProjectBrowserDialog ------------------------------------------------

ServerProjectBrowserDialog::ServerProjectBrowserDialog(const Json& projects_,
                                                       std::shared_ptr<store_link::StoreLink> link,
                                                       QWidget* parent)
    : QDialog(parent), projects(projects_.is_array() ? projects_ : Json::array()), store_link(std::move(link)) {
    _setup_ui();
    _populate_table();
}

void ServerProjectBrowserDialog::_setup_ui() {
    setWindowTitle(QStringLiteral("Server Projects"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setMinimumSize(700, 450);
    resize(800, 500);

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Projects on Server"), this);
    heading->setFont(QFont(QStringLiteral("Segoe UI"), 12, QFont::Bold));
    layout->addWidget(heading);

    table = new QTableWidget(this);
    table->setColumnCount(5);
    table->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Project Name"), QStringLiteral("Owner"),
                                      QStringLiteral("Updated"), QStringLiteral("Role")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->setVisible(false);
    auto* hh = table->horizontalHeader();
    for (int c = 0; c < 5; ++c) hh->setSectionResizeMode(c, c == 1 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int, int) {
        guard::run("Proje açılamadı: ", [this] { _on_double_click(); }, &log());
    });
    layout->addWidget(table);

    auto* row = new QHBoxLayout();
    btn_refresh = new QPushButton(QStringLiteral("Refresh"), this);
    btn_share = new QPushButton(QStringLiteral("Share"), this);
    btn_delete = new QPushButton(QStringLiteral("Delete"), this);
    btn_delete->setStyleSheet(QStringLiteral("QPushButton { color: #c0392b; }"));
    btn_open = new QPushButton(QStringLiteral("Open"), this);
    btn_open->setDefault(true);
    btn_open->setMinimumWidth(100);
    btn_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    row->addWidget(btn_refresh);
    row->addWidget(btn_share);
    row->addWidget(btn_delete);
    row->addStretch();
    row->addWidget(btn_open);
    row->addWidget(btn_cancel);
    layout->addLayout(row);

    connect(btn_refresh, &QPushButton::clicked, this,
            [this] { guard::run("Proje listesi yenilenemedi: ", [this] { _refresh_projects(); }, &log()); });
    connect(btn_share, &QPushButton::clicked, this,
            [this] { guard::run("Proje paylaşılamadı: ", [this] { _share_project(); }, &log()); });
    connect(btn_delete, &QPushButton::clicked, this,
            [this] { guard::run("Proje silinemedi: ", [this] { _delete_project(); }, &log()); });
    connect(btn_open, &QPushButton::clicked, this,
            [this] { guard::run("Proje açılamadı: ", [this] { _on_open(); }, &log()); });
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void ServerProjectBrowserDialog::_populate_table() {
    table->setRowCount(0);
    table->setRowCount(static_cast<int>(projects.size()));
    int row = 0;
    for (const Json& p : projects) {
        const Json rec = p.is_object() ? p : Json::object();
        table->setItem(row, 0, cell(rec.contains("id") ? qtext(rec["id"]) : QString()));
        table->setItem(row, 1, cell(rec.contains("name") ? qtext(rec["name"]) : QString()));
        QString owner;
        if (rec.contains("owner"))
            owner = qtext(rec["owner"]);
        else if (rec.contains("owner_name"))
            owner = qtext(rec["owner_name"]);
        table->setItem(row, 2, cell(owner));
        QString updated;
        if (rec.contains("updated_at")) {
            const Json& u = rec["updated_at"];
            updated = qtext(u);
            if (u.is_string() && updated.size() > 19) updated = updated.left(19).replace(QLatin1Char('T'), QLatin1Char(' '));
        }
        table->setItem(row, 3, cell(updated));
        table->setItem(row, 4, cell(rec.contains("role") ? role_label(rec["role"]) : QString()));
        ++row;
    }
}

Json ServerProjectBrowserDialog::_get_selected_project() const {
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    const int r = rows.first().row();
    if (r < 0 || r >= static_cast<int>(projects.size())) return nullptr;
    return projects[static_cast<std::size_t>(r)];
}

void ServerProjectBrowserDialog::_on_open() {
    Json sel = _get_selected_project();
    if (sel.is_null()) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("Please select a project."));
        return;
    }
    selected_project = sel;
    accept();
}

void ServerProjectBrowserDialog::_on_double_click() { _on_open(); }

void ServerProjectBrowserDialog::_refresh_projects() {
    auto [ok, answer] = store_link->list_projects();
    if (!ok) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Failed to retrieve project list:\n") + answer_text(answer));
        return;
    }
    // An answer that is no list would break the rows; show it as a failure instead.
    if (!answer.is_array()) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Failed to retrieve project list:\n") +
                                  QStringLiteral("Sunucudan beklenmeyen yanıt."));
        return;
    }
    projects = answer;
    _populate_table();
}

namespace {
bool role_is(const Json& rec, std::initializer_list<const char*> roles) {
    const Json& r = values::member(rec, "role");
    if (!r.is_string()) return false;
    for (const char* x : roles)
        if (r.get<std::string>() == x) return true;
    return false;
}
}  // namespace

void ServerProjectBrowserDialog::_share_project() {
    Json sel = _get_selected_project();
    if (sel.is_null()) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("Please select a project."));
        return;
    }
    if (!role_is(sel, {"owner", "editor"})) {
        QMessageBox::warning(this, QStringLiteral("Permission"),
                             QStringLiteral("You do not have permission to share this project."));
        return;
    }
    ProjectShareDialog dlg(sel, store_link, this);
    dlg.exec();
}

void ServerProjectBrowserDialog::_delete_project() {
    Json sel = _get_selected_project();
    if (sel.is_null()) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("Please select a project."));
        return;
    }
    if (!role_is(sel, {"owner"})) {
        QMessageBox::warning(this, QStringLiteral("Permission"),
                             QStringLiteral("Only the project owner can delete this project."));
        return;
    }
    const QString name = sel.contains("name") ? qtext(sel["name"]) : QString();
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Delete Project"),
        QStringLiteral("Project '") + values::shown(name) + QStringLiteral("' will be permanently deleted.\n\nAre you sure?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    store_link::Result r;
    try {
        r = store_link->delete_project(values::member(sel, "id"));
    } catch (const std::exception& e) {
        r = {false, std::string(e.what())};
    }
    if (r.first)
        _refresh_projects();
    else
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Could not delete project:\n") + answer_text(r.second));
}

}  // namespace remote_project_view
