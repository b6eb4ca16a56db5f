/*
 * Shows a flat list of records as leaves in nested group folders, with check marks, folding and
 * drag and drop. A rebuild is clear, which recreates the defined groups, followed by one addItem
 * per record in record order, since a leaf's index is its place in _yapraklar and also picks its
 * record from _kayitlar. Ticks and folds made by the user arrive through Qt's signals; while
 * _sessiz is above zero the handlers take such changes for the tree's own and ignore them. A drop
 * moves no item here but emits tasimaIstendi with the dragged rows, groups and target.
 */
#include "views/holdings_tree.h"

#include "utils/shown_text.h"

#include <QDropEvent>
#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QTimer>

#include <unordered_set>

#include <algorithm>
#include <stdexcept>

namespace gm = group_model;

namespace {

const char* const TUR_HATASI = "VarlikAgaci yalnızca VarlikOgesi ya da metin alır";

// Keeps the counter raised while the tree changes its own items, exceptions included.
struct Sessiz {
    // A counter, not a flag, because guards nest: addItem holds one while _grup_dugumu and
    // _grubu_ciz raise their own, and the tree must stay quiet until the outermost ends.
    int& n;
    explicit Sessiz(int& c) : n(c) { ++n; }
    ~Sessiz() { --n; }
    Sessiz(const Sessiz&) = delete;
    Sessiz& operator=(const Sessiz&) = delete;
};

QString metin(const std::string& s) { return QString::fromStdString(s); }

// A tooltip shows a name as the characters it has: a name that Qt would take
// for markup is escaped inside an explicit rich-text block.
QString duz_ipucu(const QString& s) {
    if (!Qt::mightBeRichText(s)) return s;
    return QStringLiteral("<qt>") + s.toHtmlEscaped() + QStringLiteral("</qt>");
}

}  // namespace

QStringList yol_listesi(const AssetGroupPath& yol) {
    QStringList out;
    for (const std::string& n : yol) out << metin(n);
    return out;
}

AssetGroupPath yol_of(const QStringList& adlar) {
    std::vector<std::string> v;
    for (const QString& n : adlar) v.push_back(n.toStdString());
    return AssetGroupPath(std::move(v));
}

// A row shows its record's name as text, whatever the name holds.
VarlikOgesi::VarlikOgesi(const QString& m) : _UyumluOge(QStringList{values::shown(m)}) {}

GrupOgesi::GrupOgesi(const AssetGroupPath& y)
    : _UyumluOge(QStringList{y.empty() ? QString() : values::shown(y.back())}), yol(y) {
    // The base class is built before this check runs, hence the conditional in the initialiser
    // list, which keeps back() from being called on an empty path.
    if (y.empty()) throw std::invalid_argument("GrupOgesi boş bir yol alamaz");
    _anahtar = gm::siralama_anahtari(y.back());
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
    QFont f = font();
    f.setBold(true);
    setFont(f);
}

VarlikAgaci::VarlikAgaci(const QString& k, Kaynak kayitlar, QWidget* parent, YolBul yol)
    : QTreeWidget(parent), kategori(k), _kayitlar(std::move(kayitlar)), _yol(std::move(yol)) {
    if (!_yol) _yol = [](const Json& r) { return gm::grup_yolu(r); };
    setHeaderHidden(true);
    setColumnCount(1);
    setUniformRowHeights(true);
    setAnimated(false);
    setIndentation(16);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setAutoExpandDelay(700);
    setStyleSheet(QStringLiteral("QTreeView::item { padding: 1px 2px; }"));
    setIconSize(QSize(16, 16));
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _klasor_ikonu = style()->standardIcon(QStyle::SP_DirIcon);
    connect(this, &QTreeWidget::itemChanged, this, &VarlikAgaci::_oge_degisti);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &VarlikAgaci::_cift_tik);
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* it) { _acik_kapali(it, true); });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* it) { _acik_kapali(it, false); });
}

// ---- the list interface ----

VarlikOgesi* VarlikAgaci::item(int r) const {
    return r >= 0 && r < count() ? _yapraklar[static_cast<std::size_t>(r)] : nullptr;
}

// The stored index counts only if that slot holds this very leaf, so a group, a null or a leaf
// that was not added to this tree gives -1.
int VarlikAgaci::row(const QTreeWidgetItem* oge) const {
    const auto* leaf = dynamic_cast<const VarlikOgesi*>(oge);
    if (!leaf) return -1;
    const int i = leaf->veri_indeksi;
    return i >= 0 && i < count() && _yapraklar[static_cast<std::size_t>(i)] == leaf ? i : -1;
}

VarlikOgesi* VarlikAgaci::currentItem() const {
    auto* leaf = dynamic_cast<VarlikOgesi*>(QTreeWidget::currentItem());
    return row(leaf) >= 0 ? leaf : nullptr;
}

void VarlikAgaci::setCurrentRow(int r) {
    _kaydirma.reset();
    VarlikOgesi* leaf = item(r);
    if (!leaf) {
        QTreeWidget::setCurrentItem(nullptr);
        clearSelection();
        return;
    }
    QTreeWidget::setCurrentItem(leaf);
    // Opens collapsed ancestors like a user would (each opening is reported).
    scrollToItem(leaf);
}

QList<VarlikOgesi*> VarlikAgaci::selectedItems() const {
    QList<VarlikOgesi*> out;
    for (QTreeWidgetItem* it : QTreeWidget::selectedItems())
        if (row(it) >= 0) out << static_cast<VarlikOgesi*>(it);
    return out;
}

void VarlikAgaci::clear() {
    // A second rebuild before the restore keeps the first one's position.
    if (!_kaydirma) _kaydirma = verticalScrollBar()->value();
    {
        Sessiz s(_sessiz);
        QTreeWidget::clear();
    }
    // QTreeWidget::clear has just deleted the items these containers point to, and the group
    // building below looks in _gruplar, so both must be emptied first.
    _yapraklar.clear();
    _gruplar.clear();
    std::vector<AssetGroupPath> tanimli(_tanimli_gruplar.begin(), _tanimli_gruplar.end());
    std::vector<std::pair<std::vector<gm::SiraAnahtari>, const AssetGroupPath*>> sirali;
    sirali.reserve(tanimli.size());
    for (const AssetGroupPath& y : tanimli) sirali.emplace_back(gm::yol_siralama_anahtari(y), &y);
    std::stable_sort(sirali.begin(), sirali.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, y] : sirali) _grup_dugumu(*y);
    // The caller refills on this turn; the view goes back where it was on the next.
    QTimer::singleShot(0, this, [p = QPointer<VarlikAgaci>(this)] {
        if (p) p->_kaydirmayi_geri_koy();
    });
}

void VarlikAgaci::addItem(const QString& m) { addItem(new VarlikOgesi(m)); }

void VarlikAgaci::addItem(const QVariant& deger) {
    if (deger.metaType().id() != QMetaType::QString) throw std::invalid_argument(TUR_HATASI);
    addItem(deger.toString());
}

void VarlikAgaci::addItem(QTreeWidgetItem* oge) {
    auto* leaf = dynamic_cast<VarlikOgesi*>(oge);
    if (!leaf) throw std::invalid_argument(TUR_HATASI);
    addItem(leaf);
}

// Appends a leaf for the next record: its index is the current count, so calls must follow record
// order and the source list must already hold the record, or the leaf lands at the top level. Only
// the counters of its ancestors are raised, which spares a full recount. A checked leaf added to a
// group with 4 items, 1 of them checked, gives 5 and 2, drawn as partly checked.
void VarlikAgaci::addItem(VarlikOgesi* oge) {
    if (!oge) throw std::invalid_argument(TUR_HATASI);
    const int i = count();
    oge->veri_indeksi = i;
    oge->grup_yolu = _kayit_yolu(i);
    oge->setFlags((oge->flags() | Qt::ItemIsDragEnabled) & ~Qt::ItemIsDropEnabled);
    Sessiz s(_sessiz);
    QTreeWidgetItem* parent = _grup_dugumu(oge->grup_yolu);
    parent->addChild(oge);
    _yapraklar.push_back(oge);
    // _oge_degisti compares with this remembered mark, so a later change of text or icon is not
    // reported as a tick.
    oge->_son_isaret = oge->checkState();
    const int d = oge->checkState() == Qt::Checked ? 1 : 0;
    for (auto* g = dynamic_cast<GrupOgesi*>(parent); g; g = dynamic_cast<GrupOgesi*>(g->parent())) {
        ++g->yaprak_sayisi;
        g->isaretli_sayisi += d;
        _grubu_ciz(g);
    }
}

// ---- groups ----

AssetGroupPath VarlikAgaci::_kayit_yolu(int index) const {
    try {
        const Json* list = _kayitlar ? _kayitlar() : nullptr;
        if (!list || !list->is_array() || index < 0 || static_cast<std::size_t>(index) >= list->size()) return {};
        return gm::yolu_temizle(_yol((*list)[static_cast<std::size_t>(index)]));
    } catch (...) {
        // A record whose path can't be read sits at the top level.
        return {};
    }
}

QTreeWidgetItem* VarlikAgaci::_grup_dugumu(const AssetGroupPath& yol) {
    if (yol.empty()) return invisibleRootItem();
    return _grup_dugumu_olustur(yol);
}

// Finds or creates the folder of a path. The mutual recursion with _grup_dugumu makes missing
// parents first: for A/B/C with only A present, A/B is built under A and then A/B/C under that.
// The path must not be empty, because GrupOgesi throws on one.
GrupOgesi* VarlikAgaci::_grup_dugumu_olustur(const AssetGroupPath& yol) {
    if (auto it = _gruplar.find(yol); it != _gruplar.end()) return it->second;
    QTreeWidgetItem* parent = _grup_dugumu(yol.ust());
    auto* g = new GrupOgesi(yol);
    g->QTreeWidgetItem::setIcon(0, _klasor_ikonu);
    // Folders first, in natural order of their names (equal keys keep creation order).
    int at = 0;
    const int n = parent->childCount();
    while (at < n) {
        auto* c = dynamic_cast<GrupOgesi*>(parent->child(at));
        if (!c || g->_anahtar < c->_anahtar) break;
        ++at;
    }
    Sessiz s(_sessiz);
    parent->insertChild(at, g);
    _gruplar.emplace(yol, g);
    _grubu_ciz(g);
    // The folder must be in the tree by now, since setExpanded does nothing for an item without a
    // view. The guard above keeps this from being recorded as a fold by the user.
    g->setExpanded(!_kapali.count(yol));
    return g;
}

// Redraws a folder from its two counters, which the caller has to set first. With 3 leaves, 3
// checked ones give a checked folder, 0 an unchecked one and 1 or 2 a partly checked one. A folder
// without leaves has no check box.
void VarlikAgaci::_grubu_ciz(GrupOgesi* g) {
    Sessiz s(_sessiz);
    const int n = g->yaprak_sayisi;
    const int k = g->isaretli_sayisi;
    g->QTreeWidgetItem::setText(0, values::shown(g->yol.back()) + QStringLiteral(" (%1)").arg(n));
    g->QTreeWidgetItem::setToolTip(0, duz_ipucu(values::shown(gm::yol_metni(g->yol)) + QStringLiteral(" — %1 items").arg(n)));
    if (n > 0) {
        g->setFlags(g->flags() | Qt::ItemIsUserCheckable);
        const Qt::CheckState st = k == n ? Qt::Checked : k == 0 ? Qt::Unchecked : Qt::PartiallyChecked;
        // The mark is written only when it differs or is missing. A missing mark reads as
        // unchecked, so the isValid test is what gives a box to a folder whose first leaf is
        // unchecked.
        if (!g->_son_isaret || g->QTreeWidgetItem::checkState(0) != st ||
            !g->QTreeWidgetItem::data(0, Qt::CheckStateRole).isValid())
            g->QTreeWidgetItem::setCheckState(0, st);
        g->_son_isaret = st;
    } else {
        g->setFlags(g->flags() & ~Qt::ItemIsUserCheckable);
        g->QTreeWidgetItem::setData(0, Qt::CheckStateRole, QVariant());
        g->_son_isaret.reset();
    }
}

// Walks the subtree with its own stack, so leaves of nested groups may come out of row order;
// callers that report indices sort them.
std::vector<VarlikOgesi*> VarlikAgaci::_alt_yapraklar(QTreeWidgetItem* g) const {
    std::vector<VarlikOgesi*> out;
    std::vector<QTreeWidgetItem*> yigin{g};
    while (!yigin.empty()) {
        QTreeWidgetItem* it = yigin.back();
        yigin.pop_back();
        for (int i = 0; i < it->childCount(); ++i) {
            QTreeWidgetItem* c = it->child(i);
            if (auto* leaf = dynamic_cast<VarlikOgesi*>(c))
                out.push_back(leaf);
            else if (grup_mu(c))
                yigin.push_back(c);
        }
    }
    return out;
}

// Recounts the whole tree from the leaves up and redraws each folder after its subfolders. It
// serves changes of marks, which can touch many folders at once.
void VarlikAgaci::_sayaclari_yenile() {
    Sessiz s(_sessiz);
    // Depth is bounded by the path depth limit.
    std::function<std::pair<int, int>(QTreeWidgetItem*)> say = [&](QTreeWidgetItem* it) {
        int n = 0, k = 0;
        for (int i = 0; i < it->childCount(); ++i) {
            QTreeWidgetItem* c = it->child(i);
            if (auto* g = dynamic_cast<GrupOgesi*>(c)) {
                const auto [gn, gk] = say(g);
                n += gn;
                k += gk;
            } else if (dynamic_cast<VarlikOgesi*>(c)) {
                ++n;
                if (c->checkState(0) == Qt::Checked) ++k;
            }
        }
        if (auto* g = dynamic_cast<GrupOgesi*>(it)) {
            g->yaprak_sayisi = n;
            g->isaretli_sayisi = k;
            _grubu_ciz(g);
        }
        return std::pair{n, k};
    };
    say(invisibleRootItem());
}

// The value is taken out before use, so when several clears have queued several timers, the later
// ones find nothing and leave the view alone. Methods that scroll on purpose reset it first for
// the same reason.
void VarlikAgaci::_kaydirmayi_geri_koy() {
    const std::optional<int> v = _kaydirma;
    _kaydirma.reset();
    if (v) verticalScrollBar()->setValue(*v);
}

// Handles a tick by the user. itemChanged also fires for other item data, so the mark is first
// compared with the remembered one. A leaf reports itself; a folder hands its state to all leaves
// below it and reports those that changed in one sorted signal.
void VarlikAgaci::_oge_degisti(QTreeWidgetItem* oge, int /*column*/) {
    if (_sessiz > 0) return;
    if (auto* leaf = dynamic_cast<VarlikOgesi*>(oge)) {
        const Qt::CheckState now = leaf->QTreeWidgetItem::checkState(0);
        if (leaf->_son_isaret == now) return;
        leaf->_son_isaret = now;
        _sayaclari_yenile();
        emit isaretlerDegisti({leaf->veri_indeksi});
        return;
    }
    auto* g = dynamic_cast<GrupOgesi*>(oge);
    if (!g || g->yaprak_sayisi == 0) return;
    const Qt::CheckState now = g->QTreeWidgetItem::checkState(0);
    if (g->_son_isaret == now) return;
    // A state other than unchecked means check everything. With 5 leaves of which 2 are checked,
    // ticking the folder sets the other 3 and reports just those.
    const Qt::CheckState hedef = now == Qt::Unchecked ? Qt::Unchecked : Qt::Checked;
    QList<int> degisen;
    {
        Sessiz s(_sessiz);
        for (VarlikOgesi* leaf : _alt_yapraklar(g)) {
            if (leaf->QTreeWidgetItem::checkState(0) != hedef) {
                leaf->QTreeWidgetItem::setCheckState(0, hedef);
                degisen << leaf->veri_indeksi;
            }
            leaf->_son_isaret = hedef;
        }
    }
    // Runs before the signal so that listeners find the folder counts already right. It also
    // stores this folder's new mark and updates the folders above and below it.
    _sayaclari_yenile();
    std::sort(degisen.begin(), degisen.end());
    if (!degisen.isEmpty()) emit isaretlerDegisti(degisen);
}

void VarlikAgaci::_cift_tik(QTreeWidgetItem* oge, int /*column*/) {
    if (dynamic_cast<VarlikOgesi*>(oge)) emit ogeCiftTiklandi(oge);
}

// Remembers the user's fold by path, not by node, so it survives a rebuild. Closed paths are the
// ones stored, which makes a group not seen before start open.
void VarlikAgaci::_acik_kapali(QTreeWidgetItem* oge, bool acik) {
    if (_sessiz > 0) return;
    auto* g = dynamic_cast<GrupOgesi*>(oge);
    if (!g) return;
    if (acik)
        _kapali.erase(g->yol);
    else
        _kapali.insert(g->yol);
    emit gorunumDegisti();
}

void VarlikAgaci::_acik_ayarla(QTreeWidgetItem* oge, bool acik) {
    Sessiz s(_sessiz);
    oge->setExpanded(acik);
}

std::vector<AssetGroupPath> VarlikAgaci::secili_gruplar() const {
    std::vector<AssetGroupPath> out;
    for (QTreeWidgetItem* it : QTreeWidget::selectedItems())
        if (auto* g = dynamic_cast<GrupOgesi*>(it)) out.push_back(g->yol);
    return out;
}

std::vector<AssetGroupPath> VarlikAgaci::grup_yollari() const {
    std::vector<std::pair<std::vector<gm::SiraAnahtari>, AssetGroupPath>> v;
    v.reserve(_gruplar.size());
    for (const auto& [y, g] : _gruplar) v.emplace_back(gm::yol_siralama_anahtari(y), y);
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<AssetGroupPath> out;
    out.reserve(v.size());
    for (auto& e : v) out.push_back(std::move(e.second));
    return out;
}

GrupOgesi* VarlikAgaci::grup_dugumu(const AssetGroupPath& yol) const {
    const auto it = _gruplar.find(yol);
    return it == _gruplar.end() ? nullptr : it->second;
}

std::vector<int> VarlikAgaci::grup_icindekiler(const AssetGroupPath& yol) const {
    std::vector<int> out;
    GrupOgesi* g = grup_dugumu(yol);
    if (!g) return out;
    for (VarlikOgesi* leaf : _alt_yapraklar(g)) out.push_back(leaf->veri_indeksi);
    std::sort(out.begin(), out.end());
    return out;
}

// Takes effect at the next clear: the set is replaced, but no folder is created or removed here.
// Paths that are empty after yolu_temizle are skipped.
void VarlikAgaci::tanimli_gruplari_ayarla(const std::vector<AssetGroupPath>& yollar) {
    _tanimli_gruplar.clear();
    for (const AssetGroupPath& y : yollar)
        if (AssetGroupPath t = gm::yolu_temizle(y); !t.empty()) _tanimli_gruplar.insert(std::move(t));
}

GrupOgesi* VarlikAgaci::grup_ekle(const AssetGroupPath& yol) {
    const AssetGroupPath t = gm::yolu_temizle(yol);
    if (t.empty()) return nullptr;
    // Each level becomes a defined group of its own: A/B/C adds A, A/B and A/B/C.
    for (std::size_t n = 1; n <= t.size(); ++n) _tanimli_gruplar.insert(t.onek(n));
    return _grup_dugumu_olustur(t);
}

// Closed paths without a folder are kept and apply once that folder is created. No signal is
// emitted here; hepsini_ac_kapa sends one itself.
void VarlikAgaci::kapali_gruplari_ayarla(const std::vector<AssetGroupPath>& yollar) {
    _kapali.clear();
    for (const AssetGroupPath& y : yollar)
        if (AssetGroupPath t = gm::yolu_temizle(y); !t.empty()) _kapali.insert(std::move(t));
    for (const auto& [y, g] : _gruplar) _acik_ayarla(g, !_kapali.count(y));
}

// Closing replaces _kapali with the groups present now, so remembered paths that have no folder at
// the moment are forgotten.
void VarlikAgaci::hepsini_ac_kapa(bool acik) {
    if (acik) {
        kapali_gruplari_ayarla();
    } else {
        std::vector<AssetGroupPath> hepsi;
        for (const auto& [y, g] : _gruplar) hepsi.push_back(y);
        kapali_gruplari_ayarla(hepsi);
    }
    emit gorunumDegisti();
}

// Opens the path from the outermost folder inwards before scrolling, because scrollToItem would
// otherwise expand closed ancestors itself and have that reported as the user's doing. Levels
// without a folder still leave _kapali and so start open later.
void VarlikAgaci::grubu_goster(const AssetGroupPath& yol) {
    _kaydirma.reset();
    for (std::size_t n = 1; n <= yol.size(); ++n) {
        const AssetGroupPath p = yol.onek(n);
        _kapali.erase(p);
        if (GrupOgesi* g = grup_dugumu(p)) _acik_ayarla(g, true);
    }
    if (GrupOgesi* g = grup_dugumu(yol)) scrollToItem(g);
}

// Indices and paths not found in the tree are skipped. The first item found becomes current and is
// scrolled to; leaves are collected first, so a group leads only when no leaf was found.
void VarlikAgaci::secimi_ayarla(const std::vector<int>& indeksler, const std::vector<AssetGroupPath>& gruplar) {
    std::vector<QTreeWidgetItem*> toplanan;
    for (int i : indeksler)
        if (VarlikOgesi* leaf = item(i)) toplanan.push_back(leaf);
    for (const AssetGroupPath& y : gruplar)
        if (GrupOgesi* g = grup_dugumu(y)) toplanan.push_back(g);
    _kaydirma.reset();
    clearSelection();
    if (toplanan.empty()) return;
    QTreeWidget::setCurrentItem(toplanan.front());
    // One selection change of a few ranges (runs of siblings): item by item,
    // each costs a merge with all before it (5,000 rows: seconds).
    const std::unordered_set<QTreeWidgetItem*> istenen(toplanan.begin(), toplanan.end());
    std::vector<QTreeWidgetItem*> ebeveynler;
    std::unordered_set<QTreeWidgetItem*> gorulen;
    for (QTreeWidgetItem* it : toplanan) {
        QTreeWidgetItem* p = it->parent() ? it->parent() : invisibleRootItem();
        if (gorulen.insert(p).second) ebeveynler.push_back(p);
    }
    QItemSelection secim;
    for (QTreeWidgetItem* p : ebeveynler) {
        const int n = p->childCount();
        int bas = -1;
        // Goes one step past the last child so that a run reaching the end is closed too. With
        // children 1, 2 and 4 of 5 wanted, r = 3 closes the range 1 to 2 and r = 5 closes the
        // range 4 to 4.
        for (int r = 0; r <= n; ++r) {
            const bool sec = r < n && istenen.count(p->child(r));
            if (sec && bas < 0) bas = r;
            if (!sec && bas >= 0) {
                secim.append(QItemSelectionRange(indexFromItem(p->child(bas)), indexFromItem(p->child(r - 1))));
                bas = -1;
            }
        }
    }
    selectionModel()->select(secim, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    scrollToItem(toplanan.front());
}

// ---- drag and drop ----

void VarlikAgaci::dropEvent(QDropEvent* olay) {
    // The view's own move never runs: the drop is reported back as ignored and
    // the tree changes only through the rebuild after the manager's move.
    struct Son {
        VarlikAgaci* t;
        QDropEvent* e;
        ~Son() {
            // A drag that ends as a move makes Qt's view remove the dragged rows itself, so the
            // action is changed before the event is accepted. The destructor does this on every
            // way out of birak.
            e->setDropAction(Qt::IgnoreAction);
            e->accept();
            t->setState(QAbstractItemView::NoState);
            t->viewport()->update();
        }
    };
    if (olay->source() != this) {
        olay->ignore();
        return;
    }
    Son son{this, olay};
    birak(itemAt(olay->position().toPoint()), dropIndicatorPosition());
}

// Gives the group a drop lands in, an empty path meaning the top level. On a folder it is that
// folder, on a leaf the leaf's group, and between rows the group that holds the neighbouring row:
// a drop between two leaves of A/B gives A/B.
AssetGroupPath VarlikAgaci::birakma_hedefi(QTreeWidgetItem* oge, QAbstractItemView::DropIndicatorPosition konum) const {
    if (!oge || konum == QAbstractItemView::OnViewport) return {};
    if (konum == QAbstractItemView::OnItem) {
        if (auto* g = dynamic_cast<GrupOgesi*>(oge)) return g->yol;
        if (auto* leaf = dynamic_cast<VarlikOgesi*>(oge)) return leaf->grup_yolu;
        return {};
    }
    if (auto* g = dynamic_cast<GrupOgesi*>(oge->parent())) return g->yol;
    return {};
}

// Reduces the selection to what has to be moved by itself, since the contents of a selected group
// travel with it. With A, A/B and a leaf of A/B selected, the result is no leaves and the single
// group A.
std::pair<std::vector<int>, std::vector<AssetGroupPath>> VarlikAgaci::surukleme_kumesi() const {
    const QList<QTreeWidgetItem*> secili = QTreeWidget::selectedItems();
    std::vector<AssetGroupPath> tum;
    for (QTreeWidgetItem* it : secili)
        if (auto* g = dynamic_cast<GrupOgesi*>(it)) tum.push_back(g->yol);
    std::vector<AssetGroupPath> gruplar;
    for (const AssetGroupPath& y : tum) {
        // Without the o != y test a group could count as lying inside itself and drop out.
        const bool ic = std::any_of(tum.begin(), tum.end(), [&](const AssetGroupPath& o) { return o != y && gm::alt_yol_mu(y, o); });
        if (!ic) gruplar.push_back(y);
    }
    std::vector<int> yapraklar;
    for (QTreeWidgetItem* it : secili) {
        auto* leaf = dynamic_cast<VarlikOgesi*>(it);
        if (!leaf || row(leaf) < 0) continue;
        const bool ic = std::any_of(gruplar.begin(), gruplar.end(),
                                    [&](const AssetGroupPath& g) { return gm::alt_yol_mu(leaf->grup_yolu, g); });
        if (!ic) yapraklar.push_back(leaf->veri_indeksi);
    }
    std::sort(yapraklar.begin(), yapraklar.end());
    return {yapraklar, gruplar};
}

bool VarlikAgaci::birak(QTreeWidgetItem* oge, QAbstractItemView::DropIndicatorPosition konum) {
    const AssetGroupPath hedef = birakma_hedefi(oge, konum);
    const auto [yapraklar, gruplar] = surukleme_kumesi();
    if (yapraklar.empty() && gruplar.empty()) return false;
    // The request carries plain indices and name lists instead of item pointers, because a rebuild
    // before the timer fires would delete the items. The result true therefore means that a
    // request was queued, not that anything has moved.
    QList<int> satirlar(yapraklar.begin(), yapraklar.end());
    QList<QStringList> yollar;
    for (const AssetGroupPath& g : gruplar) yollar << yol_listesi(g);
    // After the view has finished the drag; a tree deleted by then gets nothing.
    QTimer::singleShot(0, this, [p = QPointer<VarlikAgaci>(this), satirlar, yollar, h = yol_listesi(hedef)] {
        if (p) emit p->tasimaIstendi(satirlar, yollar, h);
    });
    return true;
}
