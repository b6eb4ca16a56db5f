/*
 * Lets the logged-in user change the display name, theme and password in one dialog. _setup_ui()
 * builds the form and fills it from account_control, and _handle_save() works in a fixed order:
 * check the name, send the settings, apply the theme, then change the password if one was typed.
 * The steps are not undone together, so a refused password leaves the dialog open with the
 * settings already sent.
 */
#include "views/preferences_view.h"

#include "server/account_control.h"
#include "utils/field_limits.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "views/editor_dialogs.h"
#include "views/skin_control.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

// Read in both directions: _setup_ui() finds the text for a stored value, and stored_value() the
// value for a chosen text. The fallbacks "System" and "system" are written out in those functions,
// so that pair has to stay in the map.
const std::vector<std::pair<QString, QString>> UserSettingsDialog::_theme_map = {
    {"System", "system"},
    {"Light", "light"},
    {"Dark", "dark"},
};

namespace {

// The reverse of the lookup in _setup_ui(). A text that is not in the map gives "system", so a
// save always has a theme to send.
QString stored_value(const QString& combo_text) {
    for (const auto& [text, value] : UserSettingsDialog::_theme_map)
        if (text == combo_text) return value;
    return QStringLiteral("system");
}

}  // namespace

UserSettingsDialog::UserSettingsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("User Settings");
    setFixedSize(420, 280);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _setup_ui();
}

void UserSettingsDialog::_setup_ui() {
    auto* lay = new QVBoxLayout(this);

    auto* profile = new QGroupBox("Profile Settings", this);
    auto* pform = new QFormLayout(profile);
    edt_display_name = new QLineEdit(profile);
    cmb_theme = new QComboBox(profile);
    cmb_theme->setEditable(false);
    cmb_theme->setMinimumWidth(220);
    for (const auto& entry : _theme_map) cmb_theme->addItem(entry.first);
    pform->addRow("Display Name:", edt_display_name);
    pform->addRow("Theme Preference:", cmb_theme);
    lay->addWidget(profile);

    auto* password = new QGroupBox("Change Password", this);
    auto* wform = new QFormLayout(password);
    edt_old_pass = new QLineEdit(password);
    edt_old_pass->setEchoMode(QLineEdit::Password);
    edt_new_pass = new QLineEdit(password);
    edt_new_pass->setEchoMode(QLineEdit::Password);
    wform->addRow("Old Password:", edt_old_pass);
    wform->addRow("New Password:", edt_new_pass);
    lay->addWidget(password);

    auto* row = new QHBoxLayout();
    row->addStretch();
    btn_save = new QPushButton("Save", this);
    btn_cancel = new QPushButton("Close", this);
    row->addWidget(btn_save);
    row->addWidget(btn_cancel);
    lay->addLayout(row);

    connect(btn_save, &QPushButton::clicked, this,
            [this] { guard::run("Kullanıcı ayarları kaydedilemedi: ", [this] { _handle_save(); }); });
    // Closing this way sends nothing; edits since the last save are dropped.
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto& ac = account_control::account_control();
    const Json current = ac.get_current_user_settings();
    // A stored null shows as an empty field, while a missing key, or settings that are no object,
    // fall back to the name of the current user, or to an empty field if there is none.
    if (current.is_object() && current.contains("display_name"))
        edt_display_name->setText(QString::fromStdString(
            current["display_name"].is_null() ? std::string() : values::text_of(current["display_name"])));
    else
        edt_display_name->setText(QString::fromStdString(ac.current_user.value_or("")));
    // value() throws on JSON that is not an object, so the type is checked first.
    const Json theme = current.is_object() ? current.value("theme", Json("system")) : Json("system");
    QString combo_text = "System";
    for (const auto& [text, value] : _theme_map)
        if (theme.is_string() && value.toStdString() == theme.get<std::string>()) {
            combo_text = text;
            break;
        }
    const int index = cmb_theme->findText(combo_text);
    // findText() gives -1 when the text is absent; setting that index would leave the box with no
    // choice.
    if (index >= 0) cmb_theme->setCurrentIndex(index);
}

void UserSettingsDialog::_handle_save() {
    auto& ac = account_control::account_control();
    const QString theme = stored_value(cmb_theme->currentText());
    const QString display = edt_display_name->text().trimmed();
    // Unlike the display name, the passwords are not trimmed: spaces at either end count as part
    // of them.
    const QString old_pass = edt_old_pass->text(), new_pass = edt_new_pass->text();
    // The name rule the user editor holds a display name to; nothing is saved past it.
    if (auto m = editor_dialogs::ad_sorunu(QStringLiteral("Display name"), display, name_rule::Kind::display_name)) {
        QMessageBox::warning(this, "Warning", *m);
        edt_display_name->setFocus(Qt::OtherFocusReason);
        return;
    }
    const Json new_settings = {{"display_name", display.toStdString()}, {"theme", theme.toStdString()}};

    // A failed write does not end the save: the theme and the password are still handled, and the
    // result is kept for the closing message.
    const bool saved = ac.update_settings(new_settings);
    if (!saved)
        QMessageBox::warning(this, "Settings Not Saved",
                             "Your settings could not be written to the server; they will apply to this session "
                             "but may not persist on next login.");
    // A theme that cannot be applied must not cost the user the rest of the save.
    try {
        skin_control::apply_theme(theme);
    } catch (...) {
        applog::logger().warning("Tema uygulanamadı: " + guard::current_what());
    }

    // Two empty fields mean that no password change is wanted. Filling just one is taken as an
    // unfinished change and stops here with the dialog open, so the user can complete it and save
    // again, which also sends the settings again.
    if (!old_pass.isEmpty() || !new_pass.isEmpty()) {
        if (old_pass.isEmpty() || new_pass.isEmpty()) {
            QMessageBox::warning(this, "Error", "To change password, you must enter both old and new password.");
            return;
        }
        // Refused after the settings are written, as a missing field is.
        if (name_rule::short_password(new_pass.toStdString())) {
            QMessageBox::warning(this, "Warning",
                                 QStringLiteral("The password must be at least %1 characters.")
                                     .arg(field_limits::PASSWORD_MIN_CHARS));
            edt_new_pass->setFocus(Qt::OtherFocusReason);
            return;
        }
        if (!ac.change_password(ac.current_user.value_or(""), old_pass.toStdString(), new_pass.toStdString())) {
            // rfind() with position 0 looks only at the start of the text, so this is a "starts
            // with" test; the tag further inside a message does not count as a wrong password.
            if (ac.son_sifre_hatasi.rfind("[WRONG_PASSWORD]", 0) == 0)
                QMessageBox::critical(this, "Error", "Old password is incorrect!");
            else
                QMessageBox::critical(this, "Error",
                                      "The password could not be changed: the server could not be reached or "
                                      "refused the request.");
            return;
        }
        // Emptied before the message opens, so the passwords do not stay in the fields behind it.
        edt_old_pass->clear();
        edt_new_pass->clear();
        QMessageBox::information(this, "Success", "Your password has been changed.");
    }

    // Success only for what was written; the warning above has told the rest.
    if (saved) QMessageBox::information(this, "Success", "Settings saved successfully.");
    // Reached also when the settings could not be written: the dialog closes as accepted once the
    // password part has succeeded or was not asked for.
    accept();
}
