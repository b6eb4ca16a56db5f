#pragma once
// Answers the modal boxes and dialogs that a slot opens while a test drives a
// dialog offscreen: each box is recorded (kind, title, text) and closed with
// the scripted button; other modal dialogs go to `on_dialog`.

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

class QDialog;

namespace store_modal {

struct Box {
    QString kind;  // "critical", "warning", "information", "question"
    QString title;
    QString text;
};

class ModalAnswerer : public QObject {
public:
    ModalAnswerer();
    ~ModalAnswerer() override;

    // Buttons for the next boxes, in order; when none is scripted a box gets
    // its escape answer (No for a question, Ok otherwise).
    void answer(QMessageBox::StandardButton b) { answers_.push_back(b); }
    // Called for a modal dialog that is not a message box; it must close it.
    std::function<void(QDialog*)> on_dialog;
    // A modal widget left alone (the dialog under test when the test runs it).
    QWidget* ignore = nullptr;

    std::vector<Box> boxes;
    int dialogs_seen = 0;

    // The texts of the boxes seen, joined by " | " (handy in failure output).
    QString summary() const;

private:
    void poll();
    QTimer timer_;
    std::deque<QMessageBox::StandardButton> answers_;
    bool busy_ = false;
};

}  // namespace store_modal
