#include "support/store_modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QStringList>

namespace store_modal {

ModalAnswerer::ModalAnswerer() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start();
}

ModalAnswerer::~ModalAnswerer() { timer_.stop(); }

QString ModalAnswerer::summary() const {
    QStringList parts;
    for (const Box& b : boxes) parts << b.kind + ":" + b.title + ":" + b.text;
    return parts.join(QStringLiteral(" | "));
}

void ModalAnswerer::poll() {
    if (busy_) return;
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w == ignore) return;
    busy_ = true;
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        QString kind = QStringLiteral("information");
        switch (box->icon()) {
        case QMessageBox::Critical: kind = QStringLiteral("critical"); break;
        case QMessageBox::Warning: kind = QStringLiteral("warning"); break;
        case QMessageBox::Question: kind = QStringLiteral("question"); break;
        default: break;
        }
        boxes.push_back({kind, box->windowTitle(), box->text()});
        QMessageBox::StandardButton want = box->button(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok;
        if (!answers_.empty()) {
            want = answers_.front();
            answers_.pop_front();
        }
        if (QAbstractButton* b = box->button(want))
            b->click();
        else
            box->done(want);
    } else if (auto* dlg = qobject_cast<QDialog*>(w)) {
        ++dialogs_seen;
        if (on_dialog)
            on_dialog(dlg);
        else
            dlg->reject();
    }
    busy_ = false;
}

}  // namespace store_modal
