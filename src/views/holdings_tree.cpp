#include "views/holdings_tree.h"

#include "config.h"

#include <QApplication>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

#include <stdexcept>

namespace {

// Longest group name and deepest group path, from the settings.
int ad_azami() { return static_cast<int>(config::get_int("GROUP_MODEL_AD_UZUNLUGU", 60)); }
int derinlik_azami() { return static_cast<int>(config::get_int("GROUP_MODEL_DERINLIGI", 6)); }

QString clean_name(const Json& v) {
    if (!v.is_string()) return QString();
    QString s = QString::fromStdString(v.get<std::string>());
    static const QRegularExpression ws(QStringLiteral("[\\s\\p{Cc}]+"));
    s = s.replace(ws, QStringLiteral(" ")).trimmed();
    return s.left(ad_azami()).trimmed();
}

// Keeps the counter raised while the tree changes its own items.
struct Sessiz {
    int& n;
    explicit Sessiz(int& c) : n(c) { ++n; }
    ~Sessiz() { --n; }
};

}  // namespace

QStringList grup_yolu(const Json& kayit) {
    QStringList out;
    if (!kayit.is_object() || !kayit.contains("grup")) return out;
    const Json& g = kayit["grup"];
    const Json names = g.is_string() ? Json::array({g}) : g;
    if (!names.is_array()) return out;
    const int depth = derinlik_azami();
    for (const Json& n : names) {
        if (out.size() >= depth) break;
        const QString c = clean_name(n);
        if (!c.isEmpty()) out << c;
    }
    return out;
}

VarlikOgesi::VarlikOgesi(const QString& metin) : _UyumluOge(QStringList{metin}) {}

GrupOgesi::GrupOgesi(const QStringList& y) : _UyumluOge(QStringList{y.isEmpty() ? QString() : y.last()}), yol(y) {
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QFont f = font();
    f.setBold(true);
    setFont(f);
}

VarlikAgaci::VarlikAgaci(const QString& k, std::function<const Json*()> kayitlar, QWidget* parent)
    : QTreeWidget(parent), kategori(k), _kayitlar(std::move(kayitlar)) {
    setHeaderHidden(true);
    setColumnCount(1);
    setUniformRowHeights(true);
    setAnimated(false);
    setIndentation(16);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(this, &QTreeWidget::itemChanged, this, &VarlikAgaci::_oge_degisti);
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* it, int) {
        if (row(it) >= 0) emit ogeCiftTiklandi(it);
    });
}

VarlikOgesi* VarlikAgaci::item(int r) const {
    return r >= 0 && r < count() ? _yapraklar[static_cast<std::size_t>(r)] : nullptr;
}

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
    _kaydirma = -1;
    VarlikOgesi* leaf = item(r);
    if (!leaf) {
        QTreeWidget::setCurrentItem(nullptr);
        clearSelection();
        return;
    }
    QTreeWidget::setCurrentItem(leaf);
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
    if (_kaydirma < 0) _kaydirma = verticalScrollBar()->value();
    {
        Sessiz s(_sessiz);
        QTreeWidget::clear();
    }
    _yapraklar.clear();
    _son_isaret.clear();
    _gruplar.clear();
    // The caller refills on this turn; the view goes back where it was on the next.
    QTimer::singleShot(0, this, [this] {
        if (_kaydirma < 0) return;
        verticalScrollBar()->setValue(_kaydirma);
        _kaydirma = -1;
    });
}

QTreeWidgetItem* VarlikAgaci::_grup_dugumu(const QStringList& yol) {
    QTreeWidgetItem* parent = invisibleRootItem();
    QStringList path;
    for (const QString& name : yol) {
        path << name;
        auto it = _gruplar.find(path);
        if (it == _gruplar.end()) {
            auto* g = new GrupOgesi(path);
            g->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
            // Folders before the leaves of the same level.
            int at = 0;
            while (at < parent->childCount() && grup_mu(parent->child(at))) ++at;
            parent->insertChild(at, g);
            g->setExpanded(true);
            it = _gruplar.emplace(path, g).first;
        }
        parent = it->second;
    }
    return parent;
}

void VarlikAgaci::addItem(const QString& metin) { addItem(new VarlikOgesi(metin)); }

void VarlikAgaci::addItem(VarlikOgesi* oge) {
    if (!oge) throw std::invalid_argument("VarlikAgaci yalnızca VarlikOgesi ya da metin alır");
    const int i = count();
    oge->veri_indeksi = i;
    QStringList yol;
    if (_kayitlar) {
        const Json* list = _kayitlar();
        if (list && list->is_array() && i < static_cast<int>(list->size())) yol = grup_yolu((*list)[static_cast<std::size_t>(i)]);
    }
    oge->setFlags((oge->flags() | Qt::ItemIsDragEnabled) & ~Qt::ItemIsDropEnabled);
    Sessiz s(_sessiz);
    _grup_dugumu(yol)->addChild(oge);
    _yapraklar.push_back(oge);
    _son_isaret.push_back(oge->checkState());
}

void VarlikAgaci::_oge_degisti(QTreeWidgetItem* oge, int /*column*/) {
    if (_sessiz > 0 || signalsBlocked()) return;
    const int r = row(oge);
    if (r < 0) return;
    const Qt::CheckState now = oge->checkState(0);
    if (_son_isaret[static_cast<std::size_t>(r)] == now) return;
    _son_isaret[static_cast<std::size_t>(r)] = now;
    emit isaretlerDegisti({r});
}
