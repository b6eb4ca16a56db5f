#include "views/sign_in_view.h"

#include "server/account_control.h"
#include "utils/guard.h"
#include "utils/logger.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace sign_in_view {

namespace {

logging::Logger& log() { return logging::getLogger("sign_in_view"); }

std::mutex g_probe_mutex;

MessageBoxFn g_message_box;

void show_box(BoxKind kind, QWidget* parent, const QString& title, const QString& text) {
    if (auto box = message_box()) return box(kind, parent, title, text);
    switch (kind) {
    case BoxKind::Warning: QMessageBox::warning(parent, title, text); break;
    case BoxKind::Critical: QMessageBox::critical(parent, title, text); break;
    case BoxKind::Information: QMessageBox::information(parent, title, text); break;
    }
}
std::function<CapsLock()> g_probe;

CapsLock platform_caps_lock() {
#ifdef Q_OS_WIN
    return (GetKeyState(VK_CAPITAL) & 0x0001) ? CapsLock::On : CapsLock::Off;
#else
    // No portable reading here; the warning then stays hidden.
    return CapsLock::Unknown;
#endif
}

}  // namespace

CapsLock caps_lock_state() {
    std::function<CapsLock()> probe;
    {
        std::lock_guard<std::mutex> g(g_probe_mutex);
        probe = g_probe;
    }
    return probe ? probe() : platform_caps_lock();
}

void set_caps_lock_probe(std::function<CapsLock()> probe) {
    std::lock_guard<std::mutex> g(g_probe_mutex);
    g_probe = std::move(probe);
}

LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("User Login"));
    setFixedSize(320, 180);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _setup_ui();
    caps_timer = new QTimer(this);
    connect(caps_timer, &QTimer::timeout, this,
            [this] { guard::run("Caps Lock okunamadı: ", [this] { _check_caps_lock(); }, &log()); });
    caps_timer->start(300);
}

void LoginDialog::_setup_ui() {
    auto* layout = new QVBoxLayout(this);

    auto* user_row = new QHBoxLayout();
    user_row->addWidget(new QLabel(QStringLiteral("Username:"), this));
    cmb_user = new QComboBox(this);
    cmb_user->setEditable(true);
    std::vector<std::string> names;
    guard::run("Kullanıcı adları okunamadı: ",
               [&names] { names = account_control::account_control().get_usernames_ordered(); }, &log());
    for (const auto& n : names) cmb_user->addItem(QString::fromStdString(n));
    if (!names.empty()) cmb_user->setCurrentIndex(0);
    user_row->addWidget(cmb_user);
    layout->addLayout(user_row);

    auto* pass_row = new QHBoxLayout();
    pass_row->addWidget(new QLabel(QStringLiteral("Password:"), this));
    edt_pass = new QLineEdit(this);
    edt_pass->setEchoMode(QLineEdit::Password);
    edt_pass->setPlaceholderText(QStringLiteral("Enter password"));
    pass_row->addWidget(edt_pass);
    btn_toggle_pass = new QToolButton(this);
    btn_toggle_pass->setText(QStringLiteral("Show"));
    btn_toggle_pass->setCheckable(true);
    connect(btn_toggle_pass, &QToolButton::toggled, this, &LoginDialog::_toggle_password_visibility);
    pass_row->addWidget(btn_toggle_pass);
    layout->addLayout(pass_row);

    lbl_caps_warning = new QLabel(QStringLiteral("Warning: Caps Lock is ON!"), this);
    lbl_caps_warning->setStyleSheet(QStringLiteral("color: red; font-size: 11px; font-weight: bold;"));
    lbl_caps_warning->setAlignment(Qt::AlignCenter);
    lbl_caps_warning->hide();
    layout->addWidget(lbl_caps_warning);

    auto* btn_row = new QHBoxLayout();
    btn_row->addStretch();
    btn_login = new QPushButton(QStringLiteral("Login"), this);
    btn_login->setDefault(true);
    connect(btn_login, &QPushButton::clicked, this, &LoginDialog::_handle_login);
    btn_row->addWidget(btn_login);
    btn_cancel = new QPushButton(QStringLiteral("Exit"), this);
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    btn_row->addWidget(btn_cancel);
    layout->addLayout(btn_row);

    if (cmb_user->count() > 0) edt_pass->setFocus();
}

std::pair<std::string, std::string> LoginDialog::get_credentials() const {
    return {_last_username.value_or(""), ""};
}

void LoginDialog::_toggle_password_visibility(bool checked) {
    edt_pass->setEchoMode(checked ? QLineEdit::Normal : QLineEdit::Password);
    btn_toggle_pass->setText(checked ? QStringLiteral("Hide") : QStringLiteral("Show"));
}

void LoginDialog::_check_caps_lock() {
    switch (caps_lock_state()) {
    case CapsLock::On:
        lbl_caps_warning->show();
        break;
    case CapsLock::Off:
        lbl_caps_warning->hide();
        break;
    case CapsLock::Unknown:
        break;
    }
}

MessageBoxFn message_box() {
    std::lock_guard lk(g_probe_mutex);
    return g_message_box;
}

void set_message_box(MessageBoxFn box) {
    std::lock_guard lk(g_probe_mutex);
    g_message_box = std::move(box);
}

void LoginDialog::_handle_login() {
    const QString username = cmb_user->currentText().trimmed();
    const QString password = edt_pass->text();
    if (username.isEmpty() || password.isEmpty()) {
        show_box(BoxKind::Warning, this, QStringLiteral("Error"), QStringLiteral("Username and password cannot be empty."));
        return;
    }
    auto& ac = account_control::account_control();
    btn_login->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool ok = false;
    std::string failure;
    const bool ran = guard::run(
        "Giriş sırasında beklenmeyen hata: ", [&] { ok = ac.login(username.toStdString(), password.toStdString()); },
        &log(), [&failure](const std::string& what) { failure = what; });
    QApplication::restoreOverrideCursor();
    btn_login->setEnabled(true);

    if (ran && ok) {
        _last_username = username.toStdString();
        caps_timer->stop();
        accept();
        return;
    }
    const std::optional<std::string> code = ran ? ac.son_hata : std::nullopt;
    const QString detail = QString::fromStdString(ran ? ac.son_hata_mesaji : failure);
    const QString sep = QStringLiteral("\n\n");
    if (code == account_control::GIRIS_KIMLIK_RED) {
        show_box(BoxKind::Critical, this, QStringLiteral("Login Failed"), QStringLiteral("Invalid username or password!"));
    } else if (code == account_control::GIRIS_KILITLI) {
        QString text = QStringLiteral(
            "Too many failed login attempts; login has been temporarily locked for security.");
        if (!detail.isEmpty()) text += sep + detail;
        show_box(BoxKind::Warning, this, QStringLiteral("Login Temporarily Locked"), text);
    } else if (code == account_control::GIRIS_SUNUCU_YOK) {
        QString text = QStringLiteral("User credentials are kept on the server and verified there.") + sep +
                       QStringLiteral("Cannot login because the server is currently unreachable. Please make sure "
                                      "the server is running and check your network connection, then try again.");
        if (!detail.isEmpty()) text += sep + QStringLiteral("Detail: ") + detail;
        show_box(BoxKind::Critical, this, QStringLiteral("Server Unreachable"), text);
    } else {
        QString text =
            QStringLiteral("The server returned an unexpected response; login could not be completed.");
        if (!detail.isEmpty()) text += sep + QStringLiteral("Detail: ") + detail;
        show_box(BoxKind::Critical, this, QStringLiteral("Login Error"), text);
    }
    edt_pass->clear();
    edt_pass->setFocus();
}

}  // namespace sign_in_view
