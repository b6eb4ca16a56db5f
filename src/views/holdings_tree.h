#pragma once
// The asset tree: a tree widget that window code can treat as a list. Its rows
// are its leaves, numbered in the order they were added, so row i stands for
// record i of the list the tree shows, whatever folder the leaf sits in. The
// folders are the records' group paths and the groups the user defined; the
// tree never moves a record itself: a drop only asks for the move.

#include "utils/group_model.h"
#include "utils/json_text.h"

#include <QBrush>
#include <QFont>
#include <QIcon>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

using group_model::AssetGroupPath;

// A path as Qt texts and back (signals carry paths as string lists).
QStringList yol_listesi(const AssetGroupPath& yol);
AssetGroupPath yol_of(const QStringList& adlar);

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
    AssetGroupPath grup_yolu;
    // The check state as the tree last saw it, to tell check changes from others.
    std::optional<Qt::CheckState> _son_isaret;
};

// A folder: one group path (never empty), with its leaf counts.
class GrupOgesi : public _UyumluOge {
public:
    explicit GrupOgesi(const AssetGroupPath& yol);
    AssetGroupPath yol;
    int yaprak_sayisi = 0;
    int isaretli_sayisi = 0;
    std::optional<Qt::CheckState> _son_isaret;
    // Sort key of the last name, for placing siblings.
    group_model::SiraAnahtari _anahtar;
};

class VarlikAgaci : public QTreeWidget {
    Q_OBJECT
public:
    using Kaynak = std::function<const Json*()>;
    using YolBul = std::function<AssetGroupPath(const Json&)>;
    // `kayitlar` gives the category's current record list (it may be empty);
    // `yol` gives a record's path (default: the record's own `grup`).
    explicit VarlikAgaci(const QString& kategori, Kaynak kayitlar = {}, QWidget* parent = nullptr, YolBul yol = {});

    QString kategori;

    // ---- the list interface ----
    int count() const { return static_cast<int>(_yapraklar.size()); }
    VarlikOgesi* item(int row) const;
    // The leaf's row in constant time; -1 for groups and for another tree's leaves.
    int row(const QTreeWidgetItem* oge) const;
    // The item at `index` (null when invalid), e.g. a persistent index kept across an event loop.
    QTreeWidgetItem* indeksteki_oge(const QModelIndex& index) const { return itemFromIndex(index); }
    VarlikOgesi* currentItem() const;
    int currentRow() const { return row(currentItem()); }
    void setCurrentRow(int row);
    QList<VarlikOgesi*> selectedItems() const;
    // Empties the tree but keeps the defined and collapsed groups; the scroll
    // position comes back on the next event-loop turn, after the caller's refill,
    // unless setCurrentRow (or grubu_goster, secimi_ayarla) comes first.
    void clear();
    // Appends a row (a leaf that can be dragged but takes no drop) under its
    // record's group. Anything but a leaf or a text throws std::invalid_argument
    // before any change.
    void addItem(VarlikOgesi* oge);
    void addItem(QTreeWidgetItem* oge);
    void addItem(const QString& metin);
    void addItem(const char* metin) { addItem(QString::fromUtf8(metin)); }
    void addItem(const QVariant& deger);

    // ---- groups and folding ----
    bool grup_mu(const QTreeWidgetItem* oge) const { return dynamic_cast<const GrupOgesi*>(oge) != nullptr; }
    // The view's current item, group or leaf.
    QTreeWidgetItem* mevcut_oge() const { return QTreeWidget::currentItem(); }
    std::vector<AssetGroupPath> secili_gruplar() const;
    // Every existing group's path, natural order, a path before its sub-paths.
    std::vector<AssetGroupPath> grup_yollari() const;
    GrupOgesi* grup_dugumu(const AssetGroupPath& yol) const;
    // Record indexes of every leaf under the group at any depth, ascending.
    std::vector<int> grup_icindekiler(const AssetGroupPath& yol) const;
    std::set<AssetGroupPath> tanimli_gruplar() const { return _tanimli_gruplar; }
    void tanimli_gruplari_ayarla(const std::vector<AssetGroupPath>& yollar = {});
    // Defines the group and its ancestors and creates them now; null for a blank path.
    GrupOgesi* grup_ekle(const AssetGroupPath& yol);
    std::vector<AssetGroupPath> kapali_gruplar() const { return {_kapali.begin(), _kapali.end()}; }
    void kapali_gruplari_ayarla(const std::vector<AssetGroupPath>& yollar = {});
    void hepsini_ac_kapa(bool acik);
    void grubu_goster(const AssetGroupPath& yol);
    void secimi_ayarla(const std::vector<int>& indeksler, const std::vector<AssetGroupPath>& gruplar = {});

    // ---- drag and drop ----
    using QAbstractItemView::AboveItem;
    using QAbstractItemView::BelowItem;
    using QAbstractItemView::DropIndicatorPosition;
    using QAbstractItemView::OnItem;
    using QAbstractItemView::OnViewport;
    void dropEvent(QDropEvent* olay) override;
    // Schedules the move request; false when nothing is to be moved.
    bool birak(QTreeWidgetItem* oge, QAbstractItemView::DropIndicatorPosition konum);
    AssetGroupPath birakma_hedefi(QTreeWidgetItem* oge, QAbstractItemView::DropIndicatorPosition konum) const;
    // (leaves outside dragged groups, ascending; outermost dragged groups).
    std::pair<std::vector<int>, std::vector<AssetGroupPath>> surukleme_kumesi() const;

signals:
    // Rows whose check mark the user changed, ascending.
    void isaretlerDegisti(const QList<int>& rows);
    void ogeCiftTiklandi(QTreeWidgetItem* oge);
    // A drop asks to move these rows and groups into `hedef` (empty: the top level).
    void tasimaIstendi(const QList<int>& yapraklar, const QList<QStringList>& gruplar, const QStringList& hedef);
    // The folding changed by the user's hand.
    void gorunumDegisti();

private:
    GrupOgesi* _grup_dugumu_olustur(const AssetGroupPath& yol);
    QTreeWidgetItem* _grup_dugumu(const AssetGroupPath& yol);
    void _grubu_ciz(GrupOgesi* g);
    AssetGroupPath _kayit_yolu(int index) const;
    std::vector<VarlikOgesi*> _alt_yapraklar(QTreeWidgetItem* g) const;
    void _sayaclari_yenile();
    void _kaydirmayi_geri_koy();
    void _oge_degisti(QTreeWidgetItem* oge, int column);
    void _cift_tik(QTreeWidgetItem* oge, int column);
    void _acik_kapali(QTreeWidgetItem* oge, bool acik);
    void _acik_ayarla(QTreeWidgetItem* oge, bool acik);

    Kaynak _kayitlar;
    YolBul _yol;
    std::vector<VarlikOgesi*> _yapraklar;
    std::map<AssetGroupPath, GrupOgesi*> _gruplar;
    std::set<AssetGroupPath> _tanimli_gruplar;
    std::set<AssetGroupPath> _kapali;
    int _sessiz = 0;
    // Scroll value waiting to be put back after a rebuild.
    std::optional<int> _kaydirma;
    QIcon _klasor_ikonu;
};
