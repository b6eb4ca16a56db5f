#pragma once
// Scripted answers to modal dialogs: each step waits for the next modal
// widget to appear and acts on it (fills fields, clicks a button).

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;
class QMessageBox;

namespace modal_script {

using Step = std::function<void(QWidget* modal)>;

// Runs the steps, one per modal widget that appears, in order. Gives up
// (and records it) when a modal widget does not appear within `timeout_ms`.
class ModalScript {
public:
    explicit ModalScript(int timeout_ms = 15000);
    ~ModalScript();
    ModalScript& then(Step step);
    // Clicks the button with this text on a message box.
    ModalScript& click(const QString& button_text);
    void start();
    int done() const;
    bool timed_out() const;
    // Titles of the modal widgets seen, in order.
    QStringList titles() const;

private:
    struct State;
    std::shared_ptr<State> s_;
};

// Answers each modal box that opens with the next of `buttons` and keeps
// "title|text" of each (the text of a message box, else empty).
class BoxAnswers {
public:
    explicit BoxAnswers(const QStringList& buttons = {"OK"}, int timeout_ms = 3000);
    QStringList seen() const;

private:
    ModalScript script_;
    std::shared_ptr<QStringList> seen_ = std::make_shared<QStringList>();
};

// The text of the message box's button, clicked; false when it has none.
bool click_button(QWidget* modal, const QString& text);

}  // namespace modal_script
