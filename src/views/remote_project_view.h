#pragma once
// Server project dialogs: the browser that picks, shares and deletes server
// projects, and the dialog that edits one project's members.

#include "server/store_link.h"
#include "utils/json_text.h"

#include <QDialog>

#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace remote_project_view {

// "owner" -> "Owner", "editor" -> "Editor", "viewer" -> "Viewer"; others unchanged.
QString role_label(const Json& role);

class ProjectShareDialog : public QDialog {
    Q_OBJECT
public:
    ProjectShareDialog(const Json& project, std::shared_ptr<store_link::StoreLink> store_link,
                       QWidget* parent = nullptr);

    Json project;
    std::shared_ptr<store_link::StoreLink> store_link;
    QTableWidget* member_table = nullptr;
    QLineEdit* txt_username = nullptr;
    QComboBox* cmb_role = nullptr;
    QPushButton* btn_add = nullptr;

public slots:
    void _load_members();
    void _add_member();
    void _remove_member(const Json& user_id);

private:
    void _setup_ui();
};

class ServerProjectBrowserDialog : public QDialog {
    Q_OBJECT
public:
    ServerProjectBrowserDialog(const Json& projects, std::shared_ptr<store_link::StoreLink> store_link,
                               QWidget* parent = nullptr);

    Json projects;
    std::shared_ptr<store_link::StoreLink> store_link;
    Json selected_project;  // null until Open
    QTableWidget* table = nullptr;
    QPushButton* btn_refresh = nullptr;
    QPushButton* btn_share = nullptr;
    QPushButton* btn_delete = nullptr;
    QPushButton* btn_open = nullptr;
    QPushButton* btn_cancel = nullptr;

public slots:
    void _on_open();
    void _on_double_click();
    void _refresh_projects();
    void _share_project();
    void _delete_project();

private:
    void _setup_ui();
    void _populate_table();
    Json _get_selected_project() const;
};

}  // namespace remote_project_view
