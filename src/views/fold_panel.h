#pragma once
// A small panel that wraps an existing list under a one-line header with a
// bold title and a close button. It starts hidden, is shown on demand and
// closes with its button or Escape.

#include <QFrame>
#include <QString>

class QAbstractItemView;
class QLabel;
class QToolButton;

namespace fold_panel {

class AcilirListePaneli : public QFrame {
    Q_OBJECT
public:
    // The list is placed in the panel's layout, which reparents it to the panel.
    explicit AcilirListePaneli(QAbstractItemView* liste, const QString& baslik = QString(), QWidget* parent = nullptr);

    // Title text, also as tool tip (the label may cut a long title short).
    void baslik_ayarla(const QString& metin);
    void goster();

    QAbstractItemView* liste = nullptr;
    QLabel* lbl_baslik = nullptr;
    QToolButton* btn_kapat = nullptr;

public slots:
    // Hides the panel, clears the list's selection and emits kapandi; nothing when hidden.
    void kapat();

signals:
    void kapandi();

protected:
    void keyPressEvent(QKeyEvent* olay) override;
    bool event(QEvent* olay) override;
};

}  // namespace fold_panel

using fold_panel::AcilirListePaneli;
