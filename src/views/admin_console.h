#pragma once
// User administration: the editor of one account and the panel that lists the
// server's accounts. Every change goes to the server at once through the
// account manager; nothing is kept here.

#include "utils/json_text.h"

#include <QDialog>
#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace admin_console {

// (key, label) in display order.
const std::vector<std::pair<std::string, QString>>& ROL_SECENEKLERI();

struct PermissionBox {
    const char* member;
    const char* label;
    const char* permission;
};
// The six ticking boxes, in their fixed order.
const std::vector<PermissionBox>& IZIN_KUTULARI();

class UserEditDialog : public QDialog {
    Q_OBJECT
public:
    explicit UserEditDialog(QWidget* parent = nullptr, std::optional<std::string> username = std::nullopt,
                            const std::string& role = "editor", const Json& permissions = nullptr,
                            const std::string& display_name = "");

    std::optional<std::string> username;
    bool is_edit = false;
    QLineEdit* edt_username = nullptr;
    QLineEdit* edt_display_name = nullptr;
    QLineEdit* edt_password = nullptr;
    QComboBox* cmb_role = nullptr;
    QCheckBox* chk_manage_pins = nullptr;
    QCheckBox* chk_manage_assets = nullptr;
    QCheckBox* chk_manage_drawings = nullptr;
    QCheckBox* chk_view_layers = nullptr;
    QCheckBox* chk_run_live_analysis = nullptr;
    QCheckBox* chk_manage_pin_categories = nullptr;
    QPushButton* btn_save = nullptr;
    QPushButton* btn_cancel = nullptr;
    // Says when a ticked right cannot work for the chosen role; hidden otherwise.
    QLabel* lbl_role_note = nullptr;

    // The boxes in table order.
    std::vector<QCheckBox*> permission_boxes() const;
    // What the note says for a role and the ticked names; empty when all of them can work.
    static QString role_note(const std::string& role, const std::vector<std::string>& ticked);

public slots:
    void _handle_save();

private:
    void _setup_ui(const std::string& role, const Json& permissions, const std::string& display_name);
    void _update_role_note();
};

class AdminPanelDialog : public QDialog {
    Q_OBJECT
public:
    explicit AdminPanelDialog(QWidget* parent = nullptr);

    QLabel* lbl_kaynak = nullptr;
    QTableWidget* table = nullptr;
    QPushButton* btn_add = nullptr;
    QPushButton* btn_edit = nullptr;
    QPushButton* btn_del = nullptr;
    QPushButton* btn_close = nullptr;

    void refresh_table();
    std::optional<std::string> _get_selected_username() const;

public slots:
    void _add_user();
    void _edit_user();
    void _del_user();

private:
    void _setup_ui();
};

}  // namespace admin_console
