#pragma once
// The ribbon's widgets: the icon button with its key, drag handle and context
// menu, the frameless group, and the tab that owns its buttons' order.

#include "utils/json_text.h"

#include <QFrame>
#include <QIcon>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <variant>

class QAction;
class QDrag;
class QHBoxLayout;
class QLabel;
class QMenu;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class RibbonTab;

// The drag format of a ribbon button; its data is the button's key in UTF-8.
inline constexpr const char* SERIT_MIME = "application/x-zef-serit-dugme";

// A greyed, struck-through copy of `ikon` at `boy` (at least 16 x 16).
QIcon kapali_ikon(const QIcon& ikon, const QSize& boy);
// One pixel of the greyed copy (not premultiplied): grey from the weighted sum, alpha x 0.55.
QRgb kapali_piksel(QRgb p);

class RibbonButton;
// Shows `btn` on (lit) or off (plain, its icon unchanged); sets `ipucu` as
// tooltip when given. A null button does nothing.
void durum_dugmesi_guncelle(RibbonButton* btn, bool etkin, const std::optional<QString>& ipucu = std::nullopt);

class RibbonButton : public QToolButton {
    Q_OBJECT
public:
    // No icon, an icon object, or a text: a style standard-pixmap name or an image path.
    using Ikon = std::variant<std::monostate, QIcon, QString>;
    // The icon, its name under it in at most two lines, and room for both.
    static constexpr int IKON_BOYU = 30;
    static constexpr double YAZI_PUNTO = 8.0;
    static constexpr int YUKSEKLIK = 64;
    static constexpr int EN_AZ_GENISLIK = 58;
    // Checked toggles and lit switches show it; nothing looks disabled while merely off.
    static constexpr const char* STIL =
        "QToolButton { padding: 1px; border: none; border-radius: 4px; font-size: 8pt; }"
        " QToolButton:hover { background-color: rgba(128, 128, 128, 40); }"
        " QToolButton::menu-indicator { subcontrol-origin: padding; subcontrol-position: top right; top: 18px; }"
        " QToolButton:checked { background-color: rgba(30, 136, 229, 50); }"
        " QToolButton[durum=\"acik\"] { background-color: rgba(67, 160, 71, 60);"
        " border-bottom: 3px solid #43a047; }";
    RibbonButton(const QString& text, const Ikon& icon_name = {}, QWidget* parent = nullptr,
                 std::function<void(bool)> clicked = {}, bool checkable = false);

    // The key of the button in the stored orders of its tab.
    QString serit_anahtari;
    std::optional<QPoint> _surukle_baslangic;
    QLabel* arrow_lbl = nullptr;

    RibbonTab* _serit_sekmesi() const;
    bool _tasinabilir() const;

    // The key a button of this text and icon gets.
    static QString anahtar_yap(const QString& text, const Ikon& icon_name);
    // The folder of the arrow image and the user icons.
    static QString ikon_klasoru();

    // How a started drag is run and how the context menu is shown; tests replace them.
    static std::function<void(QDrag& drag)> surukle_calistir;
    static std::function<QAction*(QMenu& menu, const QPoint& global_pos)> menu_calistir;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Wide enough for the longest line of its text, never narrower than the rest.
    void _boyu_ayarla();
};

class RibbonGroup : public QFrame {
    Q_OBJECT
public:
    explicit RibbonGroup(const QString& title, QWidget* parent = nullptr);
    // The group's own layout (deliberately hides QWidget::layout()).
    QHBoxLayout* layout = nullptr;
    RibbonButton* add_button(RibbonButton* btn);
    void add_widget(QWidget* widget);
    RibbonTab* _sekme() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class RibbonTab : public QWidget {
    Q_OBJECT
public:
    explicit RibbonTab(QWidget* parent = nullptr);
    QHBoxLayout* layout = nullptr;
    QStringList varsayilan_sira;

    RibbonGroup* add_group(const QString& title);
    QList<RibbonGroup*> _gruplar() const;
    QList<RibbonButton*> serit_dugmeleri() const;
    QStringList serit_sirasi() const;
    void varsayilan_al();
    void _yerlestir(const QList<RibbonButton*>& sirali);
    // `sira`: any value; only a list of texts is an order. An element that is
    // itself a list or a map throws std::invalid_argument before anything moves.
    bool sirayi_uygula(const Json& sira, bool bildir = false);
    void dugme_tasi(RibbonButton* dugme, double hedef);
    void dugme_kaydir(RibbonButton* dugme, int yon);
    void sifirla();
    int surukle_hedef_indeksi(RibbonButton* dugme, int x) const;
    bool _surukle_kabul(QDropEvent* event);

    // Drag events, public so that a group can hand its own on.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

signals:
    void siraDegisti();
};
