/*
 * Builds a header row above the given list and handles closing: the button and Escape both end in
 * kapat. Escape takes two steps, first a ShortcutOverride that event accepts, then the key press
 * that keyPressEvent turns into kapat.
 */
#include "views/fold_panel.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace fold_panel {

AcilirListePaneli::AcilirListePaneli(QAbstractItemView* liste_, const QString& baslik, QWidget* parent)
    : QFrame(parent), liste(liste_) {
    // The application's style sheet addresses the panel by this name.
    setObjectName(QStringLiteral("acilirListePaneli"));
    auto* dikey = new QVBoxLayout(this);
    dikey->setContentsMargins(0, 4, 0, 0);
    dikey->setSpacing(2);
    auto* ust = new QHBoxLayout();
    ust->setContentsMargins(0, 0, 0, 0);

    lbl_baslik = new QLabel(this);
    QFont f = lbl_baslik->font();
    f.setBold(true);
    lbl_baslik->setFont(f);
    // A long title never widens the panel.
    lbl_baslik->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    btn_kapat = new QToolButton(this);
    btn_kapat->setText(QStringLiteral("✕"));
    btn_kapat->setAutoRaise(true);
    btn_kapat->setToolTip(QStringLiteral("Close (Esc)"));
    connect(btn_kapat, &QToolButton::clicked, this, &AcilirListePaneli::kapat);

    ust->addWidget(lbl_baslik, 1);
    ust->addWidget(btn_kapat);
    dikey->addLayout(ust);
    if (liste) dikey->addWidget(liste);
    baslik_ayarla(baslik);
    // An explicit hide keeps the panel hidden when its parent is shown, until goster is called.
    hide();
}

void AcilirListePaneli::baslik_ayarla(const QString& metin) {
    lbl_baslik->setText(metin);
    lbl_baslik->setToolTip(metin);
}

void AcilirListePaneli::goster() { show(); }

void AcilirListePaneli::kapat() {
    // isHidden tells the panel's own state, whereas isVisible is also false while a parent is
    // hidden. A panel opened in a window not yet shown can therefore still be closed, and a second
    // call emits no second kapandi.
    if (isHidden()) return;
    hide();
    if (liste) liste->clearSelection();
    emit kapandi();
}

bool AcilirListePaneli::event(QEvent* olay) {
    // A window's own Esc shortcut would take the key first; inside the panel it closes the panel.
    if (olay->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(olay)->key() == Qt::Key_Escape) {
        olay->accept();
        return true;
    }
    return QFrame::event(olay);
}

void AcilirListePaneli::keyPressEvent(QKeyEvent* olay) {
    if (olay->key() == Qt::Key_Escape) {
        kapat();
        olay->accept();
        return;
    }
    QFrame::keyPressEvent(olay);
}

}  // namespace fold_panel
