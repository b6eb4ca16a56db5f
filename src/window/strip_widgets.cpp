// The ribbon's button, group and tab widgets and the on/off look of a button.

#include "window/strip_widgets.h"

#include "utils/helpers.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMetaEnum>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <QSvgRenderer>
#include <QTimer>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace {

// Matches the enumerator's own spelling, such as SP_TrashIcon. Anything else gives nullopt, which
// callers take to mean that the text is an image path. The ok flag decides this, not the number
// returned.
std::optional<QStyle::StandardPixmap> standart_pixmap(const QString& name) {
    const QMetaEnum e = QMetaEnum::fromType<QStyle::StandardPixmap>();
    bool ok = false;
    const int v = e.keyToValue(name.toLatin1().constData(), &ok);
    if (!ok) return std::nullopt;
    return static_cast<QStyle::StandardPixmap>(v);
}

QString tek_satir(const QString& text) {
    QString t = text;
    return t.replace('\n', ' ');
}

}  // namespace

// ---- the greyed copy and the on/off look ----

QRgb kapali_piksel(QRgb p) {
    // Summed in this order in double precision: 128 grey gives 127.
    const int grey = static_cast<int>((0.3 * qRed(p) + 0.59 * qGreen(p)) + 0.11 * qBlue(p));
    // The cast truncates: an opaque 255 becomes 140.25 and is stored as 140, and a fully
    // transparent pixel stays at 0.
    const int alpha = static_cast<int>(qAlpha(p) * 0.55);
    return qRgba(grey, grey, grey, alpha);
}

QIcon kapali_ikon(const QIcon& ikon, const QSize& boy) {
    // Drawn at one pixel per unit: the slash is placed in these units.
    const int w = std::max(16, boy.width());
    const int h = std::max(16, boy.height());
    // Converted to straight ARGB32 because kapali_piksel weighs plain channel values;
    // premultiplied ones would come out too dark wherever the icon is partly transparent.
    const QImage src = ikon.pixmap(QSize(w, h), 1.0, QIcon::Normal, QIcon::Off).toImage().convertToFormat(QImage::Format_ARGB32);
    // Sized from src rather than from w and h, since QIcon may hand back a smaller pixmap than was
    // asked for.
    QImage out(src.size(), QImage::Format_ARGB32);
    for (int y = 0; y < src.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < src.width(); ++x) o[x] = kapali_piksel(in[x]);
    }
    QPixmap pm = QPixmap::fromImage(out);
    // An icon without a picture yields a null pixmap, which cannot be painted on. The slash is
    // then skipped and the returned icon is null as well.
    if (!pm.isNull()) {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor("#e53935"));
        pen.setWidth(std::max(3, w / 10));
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Runs from bottom left to top right. At 30 x 30 the ends are (5, 24) and (24, 5), which
        // leaves a margin for the round caps.
        p.drawLine(static_cast<int>(w * 0.18), static_cast<int>(h * 0.82), static_cast<int>(w * 0.82),
                   static_cast<int>(h * 0.18));
    }
    return QIcon(pm);
}

void durum_dugmesi_guncelle(RibbonButton* btn, bool etkin, const std::optional<QString>& ipucu) {
    if (!btn) return;
    // An off switch keeps its icon: greyed and struck through it read as disabled.
    // On, the button is lit (the style sheet's [durum="acik"]).
    const char* durum = etkin ? "acik" : "kapali";
    // On the first call the property is unset and reads as an empty text, so it differs from both
    // states and the look is applied. Later calls with the same state skip the repolish.
    if (btn->property("durum").toString() != QLatin1String(durum)) {
        btn->setProperty("durum", durum);
        // Qt doesn't re-evaluate a [durum=...] selector when the property changes, so without this
        // unpolish and polish pair the button would keep its former look.
        btn->style()->unpolish(btn);
        btn->style()->polish(btn);
        btn->update();
    }
    // Without a value the present tooltip stays; an empty text clears it.
    if (ipucu) btn->setToolTip(*ipucu);
}

// ---- RibbonButton ----

std::function<void(QDrag&)> RibbonButton::surukle_calistir = [](QDrag& d) { d.exec(Qt::MoveAction); };
std::function<QAction*(QMenu&, const QPoint&)> RibbonButton::menu_calistir = [](QMenu& m, const QPoint& at) {
    return m.exec(at);
};

// A path gives its bare file name, so "img/save.svg" becomes "save" wherever the folder lies.
// Standard pixmaps, icon objects and buttons without an icon give "t_" plus the text on one line.
// Changing this rule changes the keys that saved orders are matched against.
QString RibbonButton::anahtar_yap(const QString& text, const Ikon& icon_name) {
    if (const auto* s = std::get_if<QString>(&icon_name); s && !standart_pixmap(*s)) {
        QString name = *s;
        // Both separators are looked for. With neither present the result is -1, and mid(0) below
        // keeps the whole name.
        const int slash = std::max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
        name = name.mid(slash + 1);
        const int dot = name.lastIndexOf('.');
        // A name whose only dots lead it is taken whole.
        bool only_leading = true;
        for (int i = 0; i <= dot && i < name.size(); ++i)
            if (name[i] != '.') only_leading = false;
        // Cuts at the last dot: "a.b.svg" gives "a.b", while ".svg" and "..svg" stay whole.
        if (dot > 0 && !only_leading) name = name.left(dot);
        return name;
    }
    return "t_" + tek_satir(text);
}

QString RibbonButton::ikon_klasoru() {
    return QString::fromStdString(helpers::get_resource_path("assets/img/ribbon"));
}

RibbonButton::RibbonButton(const QString& text, const Ikon& icon_name, QWidget* parent, std::function<void(bool)> clicked,
                           bool checkable)
    : QToolButton(parent) {
    setToolTip(tek_satir(text));
    // Two buttons with the same image file get equal keys here; RibbonTab::varsayilan_al tells
    // them apart later.
    serit_anahtari = anahtar_yap(text, icon_name);
    _surukle_baslangic.reset();
    if (const auto* ic = std::get_if<QIcon>(&icon_name)) {
        setIcon(*ic);
    } else if (const auto* s = std::get_if<QString>(&icon_name); s && !s->isEmpty()) {
        // The same test as in anahtar_yap, so the icon and the key agree on whether a text is a
        // standard name or a path.
        if (auto sp = standart_pixmap(*s))
            setIcon(QApplication::style()->standardIcon(*sp));
        else
            setIcon(QIcon(*s));
    }
    // The command's name under its icon, as it is written (one or two lines).
    setText(text);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setIconSize(QSize(IKON_BOYU, IKON_BOYU));
    setStyleSheet(STIL);
    // Has to follow setText, because it measures text(), and come before the arrow is placed by
    // width() below.
    _boyu_ayarla();

    arrow_lbl = new QLabel(this);
    QImage arrow(16, 16, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before the SVG is drawn over it.
    arrow.fill(Qt::transparent);
    QSvgRenderer svg(ikon_klasoru() + "/arrow_down_white.svg");
    if (svg.isValid()) {
        QPainter p(&arrow);
        svg.render(&p);
        arrow_lbl->setPixmap(QPixmap::fromImage(arrow));
    }
    arrow_lbl->setFixedSize(16, 16);
    // Lets presses on the arrow's corner reach the button, for clicks as well as for drags.
    arrow_lbl->setAttribute(Qt::WA_TransparentForMouseEvents);
    arrow_lbl->move(width() - 16, 0);
    arrow_lbl->show();

    if (checkable) setCheckable(true);
    // An empty std::function throws when called, so it is connected only if it holds something.
    if (clicked) connect(this, &QToolButton::clicked, this, [clicked](bool c) { clicked(c); });
}

// Climbs the whole parent chain, since a button's direct parent is normally its group and not the
// tab.
RibbonTab* RibbonButton::_serit_sekmesi() const {
    for (QWidget* p = parentWidget(); p; p = p->parentWidget())
        if (auto* t = qobject_cast<RibbonTab*>(p)) return t;
    return nullptr;
}

// Having a tab among its ancestors is not enough: the button must also sit directly in a group's
// layout. One nested inside another widget has no slot of its own to move to. The const_cast
// serves the pointer comparison and changes nothing.
bool RibbonButton::_tasinabilir() const {
    RibbonTab* t = _serit_sekmesi();
    return t && t->serit_dugmeleri().contains(const_cast<RibbonButton*>(this));
}

void RibbonButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        _surukle_baslangic = event->position().toPoint();
    else
        _surukle_baslangic.reset();
    QToolButton::mousePressEvent(event);
}

void RibbonButton::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // Small movements stay ordinary mouse moves, so a slightly shaky click remains a click. The
    // test for movability comes last because it walks the tab's layouts.
    if (!_surukle_baslangic || !(event->buttons() & Qt::LeftButton) ||
        (pos - *_surukle_baslangic).manhattanLength() < QApplication::startDragDistance() || !_tasinabilir()) {
        QToolButton::mouseMoveEvent(event);
        return;
    }
    // Cleared before the drag runs, so further moves can't start a second drag without a new
    // press.
    _surukle_baslangic.reset();
    auto* mime = new QMimeData;
    mime->setData(SERIT_MIME, serit_anahtari.toUtf8());
    QDrag drag(this);
    // The drag takes ownership of the mime data, so it is not deleted here.
    drag.setMimeData(mime);
    drag.setPixmap(grab());
    drag.setHotSpot(pos);
    surukle_calistir(drag);
    // QToolButton saw the press, but the release is used up by the drag. Without this the button
    // would stay drawn as pressed; setDown does not emit clicked.
    setDown(false);
}

void RibbonButton::resizeEvent(QResizeEvent* event) {
    QToolButton::resizeEvent(event);
    // Top right: the text takes the bottom.
    if (arrow_lbl) arrow_lbl->move(width() - 16, 0);
}

// Measures at YAZI_PUNTO, the same 8 pt that STIL sets; the two must change together or the text
// may not fit. A longest line of 70 pixels gives a width of 80, while one of 40 gives the minimum
// of 58.
void RibbonButton::_boyu_ayarla() {
    QFont f = font();
    f.setPointSizeF(YAZI_PUNTO);
    const QFontMetrics fm(f);
    int genis = 0;
    for (const QString& satir : text().split('\n')) genis = std::max(genis, fm.horizontalAdvance(satir));
    setFixedSize(std::max(EN_AZ_GENISLIK, genis + 10), YUKSEKLIK);
}

void RibbonButton::contextMenuEvent(QContextMenuEvent* event) {
    RibbonTab* tab = _serit_sekmesi();
    if (!tab || !_tasinabilir()) return;
    QMenu menu(this);
    QAction* left = menu.addAction("Sola taşı");
    QAction* right = menu.addAction("Sağa taşı");
    menu.addSeparator();
    QAction* reset = menu.addAction("Bu sekmenin düğme sırasını sıfırla");
    // Null when the menu is dismissed, which matches none of the three actions, so nothing moves.
    QAction* chosen = menu_calistir(menu, event->globalPos());
    if (chosen == left)
        tab->dugme_kaydir(this, -1);
    else if (chosen == right)
        tab->dugme_kaydir(this, +1);
    else if (chosen == reset)
        tab->sifirla();
}

// ---- RibbonGroup ----

RibbonGroup::RibbonGroup(const QString& title, QWidget* parent) : QFrame(parent) {
    (void)title;  // groups show no caption
    setFrameShape(QFrame::NoFrame);
    layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // The groups cover most of their tab and get the drag events first, so they must accept drops
    // in order to pass them on.
    setAcceptDrops(true);
}

RibbonButton* RibbonGroup::add_button(RibbonButton* btn) {
    // Adding to the layout makes the group the button's parent, and with that its owner.
    layout->addWidget(btn);
    return btn;
}

void RibbonGroup::add_widget(QWidget* widget) { layout->addWidget(widget); }

// Looks at the direct parent alone, which is what add_group sets. A group placed elsewhere gets
// null and ignores drags.
RibbonTab* RibbonGroup::_sekme() const { return qobject_cast<RibbonTab*>(parentWidget()); }

void RibbonGroup::dragEnterEvent(QDragEnterEvent* event) {
    if (RibbonTab* t = _sekme())
        t->dragEnterEvent(event);
    else
        event->ignore();
}

void RibbonGroup::dragMoveEvent(QDragMoveEvent* event) {
    // The tab's enter test is the same as its move test.
    if (RibbonTab* t = _sekme())
        t->_surukle_kabul(event);
    else
        event->ignore();
}

// The event can be handed on as it is, though its position is in the group's coordinates: the
// tab's handler reads the cursor instead.
void RibbonGroup::dropEvent(QDropEvent* event) {
    if (RibbonTab* t = _sekme())
        t->dropEvent(event);
    else
        event->ignore();
}

// ---- RibbonTab ----

RibbonTab::RibbonTab(QWidget* parent) : QWidget(parent) {
    layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setAlignment(Qt::AlignLeft);
    setAcceptDrops(true);
}

RibbonGroup* RibbonTab::add_group(const QString& title) {
    auto* g = new RibbonGroup(title, this);
    layout->addWidget(g);
    return g;
}

// Goes by layout order, left to right. Spacers and other widgets fail the cast and are skipped.
QList<RibbonGroup*> RibbonTab::_gruplar() const {
    QList<RibbonGroup*> out;
    for (int i = 0; i < layout->count(); ++i)
        if (auto* g = qobject_cast<RibbonGroup*>(layout->itemAt(i)->widget())) out << g;
    return out;
}

// Flattens the groups into one list. Button positions in this class are indices into it, so a move
// can carry a button across a group border.
QList<RibbonButton*> RibbonTab::serit_dugmeleri() const {
    QList<RibbonButton*> out;
    for (RibbonGroup* g : _gruplar())
        for (int i = 0; i < g->layout->count(); ++i)
            if (auto* b = qobject_cast<RibbonButton*>(g->layout->itemAt(i)->widget())) out << b;
    return out;
}

QStringList RibbonTab::serit_sirasi() const {
    QStringList out;
    for (RibbonButton* b : serit_dugmeleri()) out << b->serit_anahtari;
    return out;
}

// Call it once the buttons are in place and before a stored order is applied, since sirayi_uygula
// looks buttons up by key and needs unique ones. Three buttons keyed "save" become "save",
// "save#2" and "save#3", numbered by position. A later call would take the order of that moment as
// the default.
void RibbonTab::varsayilan_al() {
    std::map<QString, int> sayac;
    for (RibbonButton* b : serit_dugmeleri()) {
        const QString k = b->serit_anahtari;
        const int n = ++sayac[k];
        if (n > 1) b->serit_anahtari = k + "#" + QString::number(n);
    }
    varsayilan_sira = serit_sirasi();
}

// Refills the existing button slots in the given order. Each group keeps its number of buttons,
// and other widgets keep their places: with groups [A, B] and [C], the order C, A, B gives [C, A]
// and [B].
void RibbonTab::_yerlestir(const QList<RibbonButton*>& sirali) {
    const QList<RibbonGroup*> gruplar = _gruplar();
    QList<QList<int>> yerler;
    for (RibbonGroup* g : gruplar) {
        QList<int> idx;
        for (int i = 0; i < g->layout->count(); ++i)
            if (qobject_cast<RibbonButton*>(g->layout->itemAt(i)->widget())) idx << i;
        yerler << idx;
    }
    std::map<RibbonButton*, bool> gizli;
    // Noted before anything moves, because a change of parent hides a widget and would wipe out
    // the difference between hidden and shown buttons.
    for (RibbonButton* b : sirali) gizli[b] = b->isHidden();
    for (int gi = 0; gi < gruplar.size(); ++gi)
        for (int k = static_cast<int>(yerler[gi].size()) - 1; k >= 0; --k) {
            // Taken from the back, so the smaller indices still to come remain valid.
            QLayoutItem* item = gruplar[gi]->layout->takeAt(yerler[gi][k]);
            delete item;  // the item only; the widget stays
        }
    int next = 0;
    for (int gi = 0; gi < gruplar.size(); ++gi)
        for (int idx : yerler[gi]) {
            if (next >= sirali.size()) return;
            RibbonButton* b = sirali[next++];
            // Slots are filled in rising order, so when an index is reached everything before it
            // is already back in place. This also reparents a button that changes group.
            gruplar[gi]->layout->insertWidget(idx, b);
            b->setVisible(!gizli[b]);
        }
}

// Merges three sources: the known keys of `sira`, then missing defaults at their default index,
// then the remaining buttons. With default a, b, c, d and `sira` c, a, x the result is c, b, a, d.
// A value that is no list falls back to the default order. Returns whether anything moved.
bool RibbonTab::sirayi_uygula(const Json& sira, bool bildir) {
    const QList<RibbonButton*> dugmeler = serit_dugmeleri();
    const QStringList simdiki = serit_sirasi();
    std::map<QString, RibbonButton*> harita;
    for (int i = 0; i < dugmeler.size(); ++i) harita[simdiki[i]] = dugmeler[i];
    QStringList sonuc;
    if (sira.is_array()) {
        for (const Json& e : sira)
            if (e.is_array() || e.is_object()) throw std::invalid_argument("sıra öğesi liste ya da sözlük: " + e.dump());
        for (const Json& e : sira) {
            // Numbers, booleans and nulls are passed over, as are unknown and repeated keys below.
            if (!e.is_string()) continue;
            const QString k = QString::fromStdString(e.get<std::string>());
            if (harita.count(k) && !sonuc.contains(k)) sonuc << k;
        }
    }
    for (int i = 0; i < varsayilan_sira.size(); ++i) {
        const QString& k = varsayilan_sira[i];
        // The index is capped at the present length, so a default that stood far right lands at
        // the end of a short list.
        if (harita.count(k) && !sonuc.contains(k)) sonuc.insert(std::min<qsizetype>(i, sonuc.size()), k);
    }
    for (const QString& k : simdiki)
        if (!sonuc.contains(k)) sonuc << k;
    if (sonuc == simdiki) return false;
    QList<RibbonButton*> sirali;
    for (const QString& k : sonuc) sirali << harita[k];
    _yerlestir(sirali);
    if (bildir) emit siraDegisti();
    return true;
}

// `hedef` counts positions among the other buttons, after `dugme` is taken out: moving a to 1 in
// a, b, c gives b, a, c. Fractions are cut off and values outside the range are clamped to the
// ends.
void RibbonTab::dugme_tasi(RibbonButton* dugme, double hedef) {
    QList<RibbonButton*> liste = serit_dugmeleri();
    liste.removeAll(dugme);
    const int i = std::clamp(static_cast<int>(hedef), 0, static_cast<int>(liste.size()));
    liste.insert(i, dugme);
    QStringList keys;
    for (RibbonButton* b : liste) keys << b->serit_anahtari;
    // A move that ends where it began neither rebuilds the layouts nor emits the signal.
    if (keys == serit_sirasi()) return;
    _yerlestir(liste);
    emit siraDegisti();
}

void RibbonTab::dugme_kaydir(RibbonButton* dugme, int yon) {
    const int i = static_cast<int>(serit_dugmeleri().indexOf(dugme));
    if (i < 0) return;
    // Works without correction in both directions, because the target is counted with the button
    // removed. At the left end -1 is clamped to 0 and nothing changes.
    dugme_tasi(dugme, i + yon);
}

void RibbonTab::sifirla() {
    Json sira = Json::array();
    for (const QString& k : varsayilan_sira) sira.push_back(k.toStdString());
    sirayi_uygula(sira, true);
}

// Counts the other buttons whose centre lies left of `x`, given in the tab's coordinates. Centres
// at 30, 90 and 150 with `x` 100 give 2. The dragged button is left out to match how dugme_tasi
// counts.
int RibbonTab::surukle_hedef_indeksi(RibbonButton* dugme, int x) const {
    int n = 0;
    for (RibbonButton* b : serit_dugmeleri()) {
        if (b == dugme) continue;
        if (b->mapTo(this, b->rect().center()).x() < x) ++n;
    }
    return n;
}

bool RibbonTab::_surukle_kabul(QDropEvent* event) {
    auto* src = qobject_cast<RibbonButton*>(event->source());
    // The source is null for a drag from another application, and a button of another tab is not
    // in this list, so both are refused.
    if (event->mimeData() && event->mimeData()->hasFormat(SERIT_MIME) && src && serit_dugmeleri().contains(src)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return true;
    }
    event->ignore();
    return false;
}

void RibbonTab::dragEnterEvent(QDragEnterEvent* event) { _surukle_kabul(event); }
void RibbonTab::dragMoveEvent(QDragMoveEvent* event) { _surukle_kabul(event); }

void RibbonTab::dropEvent(QDropEvent* event) {
    if (!_surukle_kabul(event)) return;
    auto* src = qobject_cast<RibbonButton*>(event->source());
    // Read from the cursor because the event may have been forwarded by a group, with a position
    // in that group's coordinates.
    const int x = mapFromGlobal(QCursor::pos()).x();
    const int hedef = surukle_hedef_indeksi(src, x);
    QPointer<RibbonButton> guarded(src);
    // The drop arrives while the drag started in mouseMoveEvent is still running, so the move
    // waits for the event loop rather than reparenting the source in the middle of it. QPointer
    // covers a button deleted meanwhile, and `this` as context cancels the call if the tab goes
    // first.
    QTimer::singleShot(0, this, [this, guarded, hedef] {
        if (guarded) dugme_tasi(guarded, hedef);
    });
}
