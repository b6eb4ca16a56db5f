#pragma once
// The asset tree: a tree widget that window code can treat as a list. Its rows
// are its leaves, numbered in the order they were added, so row i stands for
// record i of the list the tree shows, whatever folder the leaf sits in.

#include "utils/json_text.h"

#include <QBrush>
#include <QFont>
#include <QIcon>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <functional>
#include <map>
#include <vector>

// A tree item that also takes a list item's calls (no column: column 0).
class _UyumluOge : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    using QTreeWidgetItem::checkState;
    using QTreeWidgetItem::data;
    using QTreeWidgetItem::font;
    using QTreeWidgetItem::foreground;
    using QTreeWidgetItem::setBackground;
    using QTreeWidgetItem::setCheckState;
    using QTreeWidgetItem::setData;
    using QTreeWidgetItem::setFont;
    using QTreeWidgetItem::setForeground;
    using QTreeWidgetItem::setIcon;
    using QTreeWidgetItem::setText;
    using QTreeWidgetItem::setToolTip;
    using QTreeWidgetItem::text;
    using QTreeWidgetItem::toolTip;

    QString text() const { return QTreeWidgetItem::text(0); }
    void setText(const QString& t) { QTreeWidgetItem::setText(0, t); }
    Qt::CheckState checkState() const { return QTreeWidgetItem::checkState(0); }
    void setCheckState(Qt::CheckState s) { QTreeWidgetItem::setCheckState(0, s); }
    QFont font() const { return QTreeWidgetItem::font(0); }
    void setFont(const QFont& f) { QTreeWidgetItem::setFont(0, f); }
    QBrush foreground() const { return QTreeWidgetItem::foreground(0); }
    void setForeground(const QBrush& b) { QTreeWidgetItem::setForeground(0, b); }
    void setBackground(const QBrush& b) { QTreeWidgetItem::setBackground(0, b); }
    QString toolTip() const { return QTreeWidgetItem::toolTip(0); }
    void setToolTip(const QString& t) { QTreeWidgetItem::setToolTip(0, t); }
    void setIcon(const QIcon& i) { QTreeWidgetItem::setIcon(0, i); }
    QVariant data(int role) const { return QTreeWidgetItem::data(0, role); }
    void setData(int role, const QVariant& v) { QTreeWidgetItem::setData(0, role, v); }
};

// One asset record: one row of the list interface.
class VarlikOgesi : public _UyumluOge {
public:
    explicit VarlikOgesi(const QString& metin = QString());
    int veri_indeksi = -1;
};

// A folder: one group path. It is no row and takes no check mark.
class GrupOgesi : public _UyumluOge {
public:
    explicit GrupOgesi(const QStringList& yol);
    QStringList yol;
};


// The group path of a record: its `grup` (a text is one level, a list one name
// per level), names with white space collapsed, empty names dropped.
QStringList grup_yolu(const Json& kayit);

class VarlikAgaci : public QTreeWidget {
    Q_OBJECT
public:
    // `kayitlar` gives the category's current record list (it may be empty).
    explicit VarlikAgaci(const QString& kategori, std::function<const Json*()> kayitlar = {},
                         QWidget* parent = nullptr);

    QString kategori;

    // ---- the list interface ----
    int count() const { return static_cast<int>(_yapraklar.size()); }
    VarlikOgesi* item(int row) const;
    int row(const QTreeWidgetItem* oge) const;
    // The item at `index` (null when invalid), e.g. a persistent index kept across an event loop.
    QTreeWidgetItem* indeksteki_oge(const QModelIndex& index) const { return itemFromIndex(index); }
    VarlikOgesi* currentItem() const;
    bool grup_mu(const QTreeWidgetItem* oge) const { return dynamic_cast<const GrupOgesi*>(oge) != nullptr; }
    int currentRow() const { return row(currentItem()); }
    void setCurrentRow(int row);
    QList<VarlikOgesi*> selectedItems() const;
    // Empties the tree; the scroll position comes back on the next event-loop
    // turn, after the caller's refill, unless setCurrentRow comes first.
    void clear();
    // Appends a row (a leaf that can be dragged but takes no drop); a null leaf throws.
    void addItem(VarlikOgesi* oge);
    void addItem(const QString& metin);

signals:
    // Rows whose check mark the user changed.
    void isaretlerDegisti(const QList<int>& rows);
    void ogeCiftTiklandi(QTreeWidgetItem* oge);

private:
    void _oge_degisti(QTreeWidgetItem* oge, int column);
    QTreeWidgetItem* _grup_dugumu(const QStringList& yol);

    std::function<const Json*()> _kayitlar;
    std::vector<VarlikOgesi*> _yapraklar;
    std::vector<Qt::CheckState> _son_isaret;
    std::map<QStringList, GrupOgesi*> _gruplar;
    int _sessiz = 0;
    // Scroll value waiting to be put back after a rebuild; -1: none.
    int _kaydirma = -1;
};
