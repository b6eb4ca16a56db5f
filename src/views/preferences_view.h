#pragma once
// The logged-in user's own settings: display name and theme (kept on the
// server) and a password change.

#include <QDialog>
#include <QString>

#include <utility>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;

class UserSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit UserSettingsDialog(QWidget* parent = nullptr);

    // Combo text -> stored theme value, in the combo's order.
    static const std::vector<std::pair<QString, QString>> _theme_map;

    QLineEdit* edt_display_name = nullptr;
    QComboBox* cmb_theme = nullptr;
    QLineEdit* edt_old_pass = nullptr;
    QLineEdit* edt_new_pass = nullptr;
    QPushButton* btn_save = nullptr;
    QPushButton* btn_cancel = nullptr;

    void _handle_save();

private:
    void _setup_ui();
};
