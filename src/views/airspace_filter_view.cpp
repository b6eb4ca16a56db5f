// The OpenAIP record filter pop-up, its folding and its natural sort key.
#include "views/airspace_filter_view.h"

#include "utils/shown_text.h"
#include "views/skin_control.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace airspace_filter_view {

// Folds text for both the search and the sort key, so names and queries must pass through here to
// match. "IŞIK" and "ışık" both come out as "isik".
QString katla(const QString& metin) {
    if (metin.isEmpty()) return {};
    QString s = metin;
    // Must come before toLower: full Unicode lower-casing turns İ into i plus a combining dot, and
    // "İzmir" would then not contain "izmir".
    s.replace(QChar(0x0130), QChar('i'));
    s.replace(QChar('I'), QChar('i'));
    s = s.toLower();
    static const std::pair<char16_t, char16_t> kTr[] = {
        {u'\u015f', u's'}, {u'\u011f', u'g'}, {u'\u00fc', u'u'}, {u'\u00f6', u'o'}, {u'\u00e7', u'c'}, {u'\u0131', u'i'},
    };
    // Runs after lower-casing, so the table needs only the small letters.
    for (const auto& [from, to] : kTr) s.replace(QChar(from), QChar(to));
    return s;
}

// A strict order, as the stable sort requires. Numbers come before text. Digit runs are compared
// as strings, first by length and then character by character, so no run can overflow: "9" is
// before "10" because 1 digit is fewer than 2.
bool AnahtarParcasi::operator<(const AnahtarParcasi& o) const {
    if (tur != o.tur) return tur < o.tur;
    if (sayi.size() != o.sayi.size()) return sayi.size() < o.sayi.size();  // no leading zeros: longer is larger
    if (sayi != o.sayi) return sayi < o.sayi;
    return metin < o.metin;
}

// Cuts the folded text into alternating digit and text runs: "CTR 12A" gives "ctr ", 12, "a". Keys
// compare piece by piece, and a key that is a prefix of another sorts first. Empty text gives an
// empty key, ahead of all others.
DogalAnahtar dogal_anahtar(const QString& metin) {
    const QString s = katla(metin);
    DogalAnahtar out;
    qsizetype i = 0;
    while (i < s.size()) {
        const bool digit = s[i].isDigit();
        qsizetype j = i;
        while (j < s.size() && s[j].isDigit() == digit) ++j;
        AnahtarParcasi p;
        if (digit) {
            QString digits;
            // isDigit also accepts decimal digits of other scripts; digitValue brings them to 0-9
            // so that equal values compare equal.
            for (qsizetype k = i; k < j; ++k) digits += QChar('0' + s[k].digitValue());
            const qsizetype nz = digits.indexOf(QRegularExpression("[^0]"));
            p.tur = 0;
            // "007" becomes "7" and "000" becomes "0". The length test in operator< relies on this
            // trimming.
            p.sayi = nz < 0 ? QStringLiteral("0") : digits.mid(nz);
        } else {
            p.tur = 1;
            p.metin = s.mid(i, j - i);
        }
        out.push_back(std::move(p));
        i = j;
    }
    return out;
}

// Escapes first and adds the line breaks afterwards; the other way round, the breaks would be
// escaped too. The outer tag makes Qt read the result as rich text, so the escapes are decoded
// rather than displayed. Empty input stays empty, which the delegate uses to hide the tip.
QString duz_ipucu(const QString& text) {
    if (text.isEmpty()) return {};
    return QStringLiteral("<qt>") + text.toHtmlEscaped().replace(QChar('\n'), QStringLiteral("<br>")) +
           QStringLiteral("</qt>");
}

namespace {

// Tool-tips of the list as plain text: a name from the server cannot bring markup.
class DuzIpucuDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event && event->type() == QEvent::ToolTip) {
            const QString tip = duz_ipucu(index.data(Qt::ToolTipRole).toString());
            if (tip.isEmpty()) QToolTip::hideText();
            else QToolTip::showText(event->globalPos(), tip, view);
            // Reports the event as handled, so the default tool-tip with the raw text is not
            // shown.
            return true;
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
};

}  // namespace

OpenAIPSuzgecKutusu::OpenAIPSuzgecKutusu(const QString& baslik, const QList<SuzgecKaydi>& kayitlar,
                                         const QSet<QString>& gizli, QWidget* parent)
    : QFrame(parent, Qt::Popup) {
    // The box deletes itself when closed, so a caller must not use its pointer after that.
    setAttribute(Qt::WA_DeleteOnClose);
    // The style sheet in _stil_uygula selects this name. QLabel is a QFrame too, so a selector on
    // the class alone would also put a border around the labels.
    setObjectName("openaipSuzgec");
    setFrameShape(QFrame::StyledPanel);
    _stil_uygula();

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(8, 8, 8, 8);
    lay->setSpacing(6);

    lbl_baslik = new QLabel(baslik, this);
    lbl_baslik->setTextFormat(Qt::PlainText);
    lbl_baslik->setStyleSheet("font-weight: bold;");
    lbl_baslik->setWordWrap(true);
    lay->addWidget(lbl_baslik);

    auto* ust = new QHBoxLayout();
    ust->setSpacing(6);
    txt_ara = new QLineEdit(this);
    txt_ara->setPlaceholderText(QString::fromUtf8("🔍 Search in list..."));
    txt_ara->setClearButtonEnabled(true);
    ust->addWidget(txt_ara, 1);
    chk_tumu = new QCheckBox("Select all", this);
    chk_tumu->setTristate(true);
    chk_tumu->setToolTip("Selects or deselects all records currently visible in the list (matching search)");
    ust->addWidget(chk_tumu);
    lay->addLayout(ust);

    liste = new QListWidget(this);
    liste->setUniformItemSizes(true);
    // The view does not own its delegate; making the list its parent ties the two lifetimes
    // together.
    liste->setItemDelegate(new DuzIpucuDelegate(liste));

    // Stable: equal keys keep the caller's order.
    std::vector<std::pair<DogalAnahtar, const SuzgecKaydi*>> sirali;
    sirali.reserve(static_cast<std::size_t>(kayitlar.size()));
    // Each key is computed once here rather than at every comparison. The pointers refer into the
    // caller's list and are used only within this constructor.
    for (const SuzgecKaydi& k : kayitlar) sirali.emplace_back(dogal_anahtar(k.metin), &k);
    std::stable_sort(sirali.begin(), sirali.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, k] : sirali) {
        (void)key;
        // The feed's record names, shown as text; the search still reads them as they came.
        const QString shown = values::shown(k->metin);
        auto* oge = new QListWidgetItem(shown);
        oge->setToolTip(k->ipucu.isEmpty() ? shown : shown + "\n" + values::shown(k->ipucu));
        oge->setFlags((oge->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsSelectable);
        // gizli holds the hidden ids, so a record it does not name starts ticked.
        oge->setCheckState(gizli.contains(k->id) ? Qt::Unchecked : Qt::Checked);
        // This role carries the id that _yay reports; the next one holds the text that
        // _aramayi_uygula searches.
        oge->setData(Qt::UserRole, k->id);
        oge->setData(Qt::UserRole + 1, katla(k->metin) + " " + k->ipucu);
        liste->addItem(oge);
    }

    connect(txt_ara, &QLineEdit::textChanged, this, &OpenAIPSuzgecKutusu::_aramayi_uygula);
    // clicked fires for the user's clicks but not for setCheckState, so _durumu_tazele can set the
    // box without starting a bulk change.
    connect(chk_tumu, &QCheckBox::clicked, this, [this] { _tumu_tiklandi(); });
    connect(liste, &QListWidget::itemChanged, this, &OpenAIPSuzgecKutusu::_oge_degisti);
    lay->addWidget(liste, 1);
    lbl_bos = new QLabel(this);
    lbl_bos->setTextFormat(Qt::PlainText);
    lbl_bos->setAlignment(Qt::AlignCenter);
    lbl_bos->setWordWrap(true);
    lbl_bos->hide();
    lay->addWidget(lbl_bos);
    lbl_sayi = new QLabel(this);
    lbl_sayi->setTextFormat(Qt::PlainText);
    lay->addWidget(lbl_sayi);

    // _durumu_tazele leaves lbl_bos alone when the list has no rows, so this message stays.
    if (liste->count() == 0) {
        liste->hide();
        txt_ara->setEnabled(false);
        lbl_bos->setText("No data yet under this category.\nEnable the layer first to load data.");
        lbl_bos->show();
    }
    _tik_yolda = false;
    _durumu_tazele();
    resize(KUTU_GENISLIK, KUTU_YUKSEKLIK);
}

void OpenAIPSuzgecKutusu::_stil_uygula() {
    const QVariantMap pal = skin_control::get_palette();
    const QString bg = pal.value("window_bg").toString(), border = pal.value("border").toString();
    // Without both colours the rule would be malformed; the default look is kept instead.
    if (bg.isEmpty() || border.isEmpty()) return;
    setStyleSheet("QFrame#openaipSuzgec { background: " + bg + "; border: 1px solid " + border + "; }");
}

QList<QListWidgetItem*> OpenAIPSuzgecKutusu::ogeler() const {
    QList<QListWidgetItem*> out;
    out.reserve(liste->count());
    for (int i = 0; i < liste->count(); ++i) out << liste->item(i);
    return out;
}

QList<QListWidgetItem*> OpenAIPSuzgecKutusu::gorunen_ogeler() const {
    QList<QListWidgetItem*> out;
    for (int i = 0; i < liste->count(); ++i)
        if (!liste->item(i)->isHidden()) out << liste->item(i);
    return out;
}

// Hides the rows that do not contain the folded query; a blank query shows all of them. Ticks are
// untouched and secimDegisti is not emitted, so searching never changes the selection.
void OpenAIPSuzgecKutusu::_aramayi_uygula(const QString& metin) {
    const QString aranan = katla(metin.trimmed());
    liste->setUpdatesEnabled(false);
    for (int i = 0; i < liste->count(); ++i) {
        QListWidgetItem* oge = liste->item(i);
        const bool gizle = !aranan.isEmpty() && !oge->data(Qt::UserRole + 1).toString().contains(aranan);
        if (oge->isHidden() != gizle) oge->setHidden(gizle);
    }
    liste->setUpdatesEnabled(true);
    _durumu_tazele();
}

// The "select all" box reflects the visible rows only, while the count covers the whole list. With
// 10 records, 7 ticked, and a search leaving 3 visible, all ticked, the box is checked and the
// label reads "Selected: 7 / 10   (3 in list)".
void OpenAIPSuzgecKutusu::_durumu_tazele() {
    int gorunen = 0, gorunen_tikli = 0, tikli = 0;
    const int hepsi = liste->count();
    for (int i = 0; i < hepsi; ++i) {
        const QListWidgetItem* oge = liste->item(i);
        const bool t = oge->checkState() == Qt::Checked;
        tikli += t;
        if (!oge->isHidden()) {
            ++gorunen;
            gorunen_tikli += t;
        }
    }
    const Qt::CheckState durum = gorunen == 0 || gorunen_tikli == 0 ? Qt::Unchecked
                                 : gorunen_tikli == gorunen        ? Qt::Checked
                                                                   : Qt::PartiallyChecked;
    {
        const QSignalBlocker blok(chk_tumu);
        chk_tumu->setCheckState(durum);
    }
    chk_tumu->setEnabled(gorunen > 0);
    QString sayi = QString("Selected: %1 / %2").arg(tikli).arg(hepsi);
    if (gorunen != hepsi) sayi += QString("   (%1 in list)").arg(gorunen);
    lbl_sayi->setText(sayi);
    if (hepsi > 0) {
        if (gorunen == 0) {
            lbl_bos->setText("No records matching search.");
            lbl_bos->show();
        } else {
            lbl_bos->hide();
        }
    }
}

void OpenAIPSuzgecKutusu::_oge_degisti(QListWidgetItem* oge) {
    // While tumunu_ayarla runs, each row it changes arrives here; skipping them leaves one refresh
    // and one signal for the whole batch.
    if (_tik_yolda || !oge) return;
    _durumu_tazele();
    _yay({oge});
}

// Sorts the given rows into ids to show and ids to hide by their present tick. Both callers pass
// rows that share one state, so one of the sets is empty.
void OpenAIPSuzgecKutusu::_yay(const QList<QListWidgetItem*>& ogeler) {
    QSet<QString> gorunen, gizlenen;
    for (const QListWidgetItem* oge : ogeler) {
        const QString id = oge->data(Qt::UserRole).toString();
        if (oge->checkState() == Qt::Checked) gorunen.insert(id);
        else gizlenen.insert(id);
    }
    Q_EMIT secimDegisti(gorunen, gizlenen);
}

void OpenAIPSuzgecKutusu::_tumu_tiklandi() {
    // Qt has already advanced the three-state box by the time of the click, so the rows decide
    // instead: 2 of 5 visible ticked ticks all five, 5 of 5 unticks them.
    const auto gorunenler = gorunen_ogeler();
    if (gorunenler.isEmpty()) {
        _durumu_tazele();
        return;
    }
    const bool hepsi_tikli = std::all_of(gorunenler.begin(), gorunenler.end(),
                                         [](const QListWidgetItem* o) { return o->checkState() == Qt::Checked; });
    tumunu_ayarla(!hepsi_tikli);
}

// Rows hidden by the search keep their ticks. The signal names every visible row, including those
// already in the wanted state.
void OpenAIPSuzgecKutusu::tumunu_ayarla(bool secili) {
    const Qt::CheckState hedef = secili ? Qt::Checked : Qt::Unchecked;
    const auto gorunenler = gorunen_ogeler();
    _tik_yolda = true;
    // Lowers the flag even if an exception leaves the function; left up, it would make
    // _oge_degisti ignore later ticks.
    struct Geri {
        bool& f;
        ~Geri() { f = false; }
    } geri{_tik_yolda};
    for (QListWidgetItem* oge : gorunenler) oge->setCheckState(hedef);
    // Lowered before the signal goes out, so a tick changed by a receiver is handled normally.
    _tik_yolda = false;
    _durumu_tazele();
    if (!gorunenler.isEmpty()) _yay(gorunenler);
}

// Shifts the box left at the right edge and opens it above the point at the bottom. For a
// 1920x1080 area at 0,0 and a 420x400 box, point (1800, 900) gives x = 1919 - 420 = 1499 and y =
// 900 - 400 = 500.
QPoint OpenAIPSuzgecKutusu::yerlesim(const QPoint& nokta, const QRect* alan, const QSize& boyut) {
    if (!alan) return nokta;
    int x = std::min(nokta.x(), alan->right() - boyut.width());
    int y = nokta.y();
    if (nokta.y() + boyut.height() > alan->bottom()) y = std::max(alan->top(), nokta.y() - boyut.height());
    // Applied last, so in an area narrower than the box the left edge stays visible.
    x = std::max(x, alan->left());
    return {x, y};
}

void OpenAIPSuzgecKutusu::ac(const QPoint& genel_konum) {
    QScreen* ekran = QGuiApplication::screenAt(genel_konum);
    // screenAt gives null for a point on no screen; the primary screen then sets the limits.
    if (!ekran) ekran = QGuiApplication::primaryScreen();
    QRect alan;
    if (ekran) alan = ekran->availableGeometry();
    move(yerlesim(genel_konum, ekran ? &alan : nullptr, size()));
    show();
    txt_ara->setFocus();
}

}  // namespace airspace_filter_view
