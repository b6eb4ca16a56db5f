#include "support/modal_script.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <vector>

namespace modal_script {

struct ModalScript::State {
    std::vector<Step> steps;
    std::size_t next = 0;
    int timeout_ms = 15000;
    bool timed_out = false;
    QStringList titles;
    QPointer<QWidget> last;
    QElapsedTimer since;
    QTimer* timer = nullptr;
};

ModalScript::ModalScript(int timeout_ms) : s_(std::make_shared<State>()) { s_->timeout_ms = timeout_ms; }
ModalScript::~ModalScript() {
    if (s_->timer) s_->timer->deleteLater();
}

ModalScript& ModalScript::then(Step step) {
    s_->steps.push_back(std::move(step));
    return *this;
}

ModalScript& ModalScript::click(const QString& button_text) {
    return then([button_text](QWidget* m) { click_button(m, button_text); });
}

void ModalScript::start() {
    auto s = s_;
    s->since.start();
    s->timer = new QTimer;
    s->timer->setInterval(30);
    QObject::connect(s->timer, &QTimer::timeout, [s] {
        if (s->next >= s->steps.size()) {
            s->timer->stop();
            return;
        }
        QWidget* m = QApplication::activeModalWidget();
        if (m && m != s->last && m->isVisible()) {
            s->last = m;
            s->titles << m->windowTitle();
            s->since.restart();
            auto step = s->steps[s->next++];
            // Out of the timer's own call: a step may open a nested event loop.
            QPointer<QWidget> target(m);
            QTimer::singleShot(0, [step, target] {
                if (target) step(target);
            });
            return;
        }
        if (s->since.elapsed() > s->timeout_ms) {
            s->timed_out = true;
            s->timer->stop();
        }
    });
    s->timer->start();
}

int ModalScript::done() const { return static_cast<int>(s_->next); }
bool ModalScript::timed_out() const { return s_->timed_out; }
QStringList ModalScript::titles() const { return s_->titles; }

bool click_button(QWidget* modal, const QString& text) {
    for (QAbstractButton* b : modal->findChildren<QAbstractButton*>()) {
        if (b->text().remove('&') == text) {
            b->click();
            return true;
        }
    }
    if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
    return false;
}


BoxAnswers::BoxAnswers(const QStringList& buttons, int timeout_ms) : script_(timeout_ms) {
    for (const QString& b : buttons)
        script_.then([seen = seen_, b](QWidget* m) {
            auto* box = qobject_cast<QMessageBox*>(m);
            *seen << m->windowTitle() + "|" + (box ? box->text() : QString());
            click_button(m, b);
        });
    script_.start();
}

QStringList BoxAnswers::seen() const { return *seen_; }

}  // namespace modal_script
