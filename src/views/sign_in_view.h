#pragma once
// The sign-in window: a user name and a password go to the account manager,
// which asks the server; the dialog closes accepted only on success.

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <utility>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;

namespace sign_in_view {

enum class CapsLock { On, Off, Unknown };

// Whether Caps Lock is toggled on; Unknown where the platform cannot tell.
CapsLock caps_lock_state();
// Replaces the platform probe (tests); an empty function restores it.
void set_caps_lock_probe(std::function<CapsLock()> probe);

// Every message box the dialog asks for goes through one function, so that the
// self-test can record them without showing anything.
enum class BoxKind { Warning, Critical, Information };
using MessageBoxFn = std::function<void(BoxKind, QWidget* parent, const QString& title, const QString& text)>;
// The function in force; empty means QMessageBox.
MessageBoxFn message_box();
// Replaces it; an empty function puts QMessageBox back.
void set_message_box(MessageBoxFn box);

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoginDialog(QWidget* parent = nullptr);

    // (user name of the successful sign-in, ""); the password is never handed out.
    std::pair<std::string, std::string> get_credentials() const;

    QComboBox* cmb_user = nullptr;
    QLineEdit* edt_pass = nullptr;
    QToolButton* btn_toggle_pass = nullptr;
    QLabel* lbl_caps_warning = nullptr;
    QPushButton* btn_login = nullptr;
    QPushButton* btn_cancel = nullptr;
    QTimer* caps_timer = nullptr;
    std::optional<std::string> _last_username;

public slots:
    void _toggle_password_visibility(bool checked);
    void _check_caps_lock();
    void _handle_login();

private:
    void _setup_ui();
};

}  // namespace sign_in_view
