#include "views/number_field.h"

#include "utils/values.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFocusEvent>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QShowEvent>
#include <QStringList>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace number_field {

namespace {

bool blank(const QString& s) { return s.trimmed().isEmpty(); }

// A number, or the start of one while it is typed: a sign, digits, one
// separator, an exponent.
bool sayi_bicimi(const QString& t) {
    static const QRegularExpression re(
        QStringLiteral(R"(^[+-]?([0-9]+[.,]?[0-9]*|[.,][0-9]*)?$|^[+-]?([0-9]+[.,]?[0-9]*|[.,][0-9]+)[eE][+-]?[0-9]*$)"));
    return re.match(t).hasMatch();
}

// Its value; beyond a double's reach it is infinite, which no range holds.
std::optional<double> sayi_degeri(const QString& t) {
    QString s = t;
    s.replace(',', '.');
    const QByteArray b = s.toUtf8();
    const auto d = values::to_double(std::string_view(b.constData(), std::size_t(b.size())));
    if (!d || std::isnan(*d)) return std::nullopt;
    return d;
}

// Its text while editing, whatever the box made of it.
QString gosterilen(const QAbstractSpinBox* k) { return k->QAbstractSpinBox::text(); }

// What is in the editor and not yet taken (a number past the range among it).
bool bekleyen(QAbstractSpinBox* k) {
    QString t = gosterilen(k);
    int konum = 0;
    return k->validate(t, konum) != QValidator::Acceptable;
}

}  // namespace

QString sayi_metni(double sayi) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, sayi, std::chars_format::fixed);
    if (r.ec != std::errc()) return QString::number(sayi, 'g', 17);
    return QString::fromLatin1(buf, r.ptr - buf);
}

HucreSayisi hucre_sayisi(const QString& etiket, const QString& metin, std::optional<std::pair<double, double>> aralik) {
    const QString t = metin.trimmed();
    if (t.isEmpty()) return {};
    const std::optional<double> d = sayi_bicimi(t) ? sayi_degeri(t) : std::nullopt;
    const QString kapsam = aralik ? QStringLiteral("; enter one from ") + sayi_metni(aralik->first) +
                                        QStringLiteral(" to ") + sayi_metni(aralik->second) + QStringLiteral(".")
                                  : QStringLiteral(".");
    // Quoted as typed, its hidden and bidi characters written out.
    const QString yazilan = QString::fromStdString(values::visible_controls(t.toStdString()));
    if (!d || (!aralik && !std::isfinite(*d)))
        return {std::nullopt, etiket + QStringLiteral(": ") + yazilan + QStringLiteral(" is not a number") + kapsam};
    // Beyond a double's reach is past every range.
    if (aralik && !(*d >= aralik->first && *d <= aralik->second))
        return {std::nullopt, etiket + QStringLiteral(": ") + yazilan + QStringLiteral(" is outside ") +
                                  sayi_metni(aralik->first) + QStringLiteral(" to ") + sayi_metni(aralik->second) +
                                  QStringLiteral(".")};
    return {d, std::nullopt};
}

// ---------------------------------------------------------------------------
// What every box keeps

SinirliAlan::SinirliAlan(QString etiket) : etiket_(std::move(etiket)) {
    if (blank(etiket_)) throw std::invalid_argument("a number box needs the name of its field");
}

SinirliAlan::~SinirliAlan() = default;

void SinirliAlan::etiketi_degistir(QString etiket) {
    if (blank(etiket)) throw std::invalid_argument("a number box needs the name of its field");
    etiket_ = std::move(etiket);
}

std::optional<QString> SinirliAlan::okunamayan_metni() const {
    if (!okunamayan_) return std::nullopt;
    return etiket_ + QStringLiteral(": ") + *okunamayan_ +
           QStringLiteral(" is not a number and the box was left empty; enter one from ") + _deger_yazisi(_alt_sinir()) +
           QStringLiteral(" to ") + _deger_yazisi(_ust_sinir()) + QStringLiteral(".");
}

std::optional<QString> SinirliAlan::tutulani_al() {
    if (!tutulan_) return std::nullopt;
    const Tutulan t = *tutulan_;
    tutulan_.reset();
    const QString basi = etiket_ + QStringLiteral(": ") + t.yazilan;
    const QString sonu = QStringLiteral(" and was set to ") + _deger_yazisi(_simdiki()) + QStringLiteral(".");
    if (!t.aralik_disi) return basi + QStringLiteral(" is not a whole number") + sonu;
    return basi + QStringLiteral(" is outside ") + _deger_yazisi(_alt_sinir()) + QStringLiteral(" to ") +
           _deger_yazisi(_ust_sinir()) + sonu;
}

// ---------------------------------------------------------------------------
// The shared rules

template <class Kutu>
SinirliKutu<Kutu>::SinirliKutu(QString etiket, QWidget* parent) : Kutu(parent), SinirliAlan(std::move(etiket)) {
    // A value past the range is held at the nearest bound, never the old one.
    this->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // Tab and click give the focus; the wheel does not.
    this->setFocusPolicy(Qt::StrongFocus);
    odaksiz_tekerlek_kaydirir();
}

template <class Kutu>
QString SinirliKutu<Kutu>::_cekirdek(const QString& metin) const {
    QString t = metin;
    const QString on = this->prefix(), son = this->suffix();
    if (!on.isEmpty() && t.startsWith(on))
        t.remove(0, on.size());
    else if (!blank(on) && t.startsWith(on.trimmed()))
        t.remove(0, on.trimmed().size());
    if (!son.isEmpty() && t.endsWith(son))
        t.chop(son.size());
    else if (!blank(son) && t.endsWith(son.trimmed()))
        t.chop(son.trimmed().size());
    return t.trimmed();
}

template <class Kutu>
std::optional<double> SinirliKutu<Kutu>::_sayi(const QString& metin) const {
    const QString c = _cekirdek(metin);
    if (!sayi_bicimi(c)) return std::nullopt;
    return sayi_degeri(c);
}

template <class Kutu>
QValidator::State SinirliKutu<Kutu>::validate(QString& metin, int& /*konum*/) const {
    if (!this->specialValueText().isEmpty() && metin == this->specialValueText()) return QValidator::Acceptable;
    const QString c = _cekirdek(metin);
    if (c.isEmpty()) return QValidator::Intermediate;
    // Every key of a number is kept, past the range and past the decimals
    // shown too: a box that drops one turns 91 into 9 without a word.
    if (!sayi_bicimi(c)) return QValidator::Invalid;
    const auto d = sayi_degeri(c);
    if (!d) return QValidator::Intermediate;
    if (*d < _alt_sinir() || *d > _ust_sinir()) return QValidator::Intermediate;
    if constexpr (std::is_integral_v<Deger>) {
        if (*d != std::trunc(*d)) return QValidator::Intermediate;
    }
    return QValidator::Acceptable;
}

template <class Kutu>
void SinirliKutu<Kutu>::fixup(QString& metin) const {
    const auto d = _sayi(metin);
    // No number in it ("", "-", "12e"): the box keeps the value it had, not the
    // one nearest zero; one given a value it could not read stays empty and says so.
    if (!d && okunamiyor()) return;
    if (!d && !(!this->specialValueText().isEmpty() && metin == this->specialValueText())) {
        metin = this->textFromValue(this->value());
        return;
    }
    if (d) {
        const double lo = _alt_sinir(), hi = _ust_sinir();
        if (*d < lo || *d > hi) {
            tutulan_ = Tutulan{_cekirdek(metin), true};
            metin = this->textFromValue(static_cast<Deger>(*d < lo ? lo : hi));
            return;
        }
        if constexpr (std::is_integral_v<Deger>) {
            if (*d != std::trunc(*d)) {
                tutulan_ = Tutulan{_cekirdek(metin), false};
                metin = this->textFromValue(static_cast<Deger>(std::llround(*d)));
                return;
            }
        }
    }
    Kutu::fixup(metin);
}

template <class Kutu>
typename SinirliKutu<Kutu>::Deger SinirliKutu<Kutu>::valueFromText(const QString& metin) const {
    if (!this->specialValueText().isEmpty() && metin == this->specialValueText()) return this->minimum();
    if (const auto d = _sayi(metin); d && std::isfinite(*d)) {
        const double v = std::clamp(*d, double(this->minimum()), double(this->maximum()));
        if constexpr (std::is_integral_v<Deger>)
            return static_cast<Deger>(std::llround(v));
        else
            return values::round_half_even(v, this->decimals());
    }
    return Kutu::valueFromText(metin);
}

template <class Kutu>
void SinirliKutu<Kutu>::keyPressEvent(QKeyEvent* olay) {
    const bool enter = olay->key() == Qt::Key_Return || olay->key() == Qt::Key_Enter;
    // Said at once, before what editing's end starts (a setting sent on); the
    // Enter then goes no further, so no dialog takes the bound unseen.
    if (enter && !tutuyor() && bekleyen(this)) this->interpretText();
    const bool held = enter && tutulani_soyle(this);
    Kutu::keyPressEvent(olay);
    if (held) olay->accept();
}

template <class Kutu>
void SinirliKutu<Kutu>::focusOutEvent(QFocusEvent* olay) {
    Kutu::focusOutEvent(olay);
    if (!tutuyor()) return;
    if (olay->reason() == Qt::PopupFocusReason) {
        // A menu took the focus and the box took its number with it, stored
        // already where the box sends its value on: said once the menu is gone,
        // wherever the focus is then, never over the menu.
        if (menu_bekcisi_) return;
        auto* bekci = new QTimer(this);
        menu_bekcisi_ = bekci;
        bekci->setInterval(50);
        QObject::connect(bekci, &QTimer::timeout, this, [this, bekci] {
            if (QApplication::activePopupWidget()) return;
            bekci->stop();
            bekci->deleteLater();
            const auto* d = qobject_cast<const QDialog*>(this->window());
            if (tutuyor() && (!d || d->isVisible())) tutulani_soyle(this);
        });
        bekci->start();
        return;
    }
    // On the next turn: a message box opened inside a click would swallow it.
    // An OK or Save clicked meanwhile has said it already.
    QTimer::singleShot(0, this, [this] {
        // A dialog closed since has said it (OK) or drops it (Cancel).
        const auto* d = qobject_cast<const QDialog*>(this->window());
        if (!d || d->isVisible()) tutulani_soyle(this);
    });
}

template <class Kutu>
void SinirliKutu<Kutu>::hideEvent(QHideEvent* olay) {
    Kutu::hideEvent(olay);
    // A dialog closed with OK whose own check did not ask: said before its
    // caller stores the value. A cancelled one stores nothing; a dock going
    // away takes the focus from the box, which says it then.
    const auto* d = qobject_cast<const QDialog*>(this->window());
    if (!d || d->result() != QDialog::Accepted || (!tutuyor() && !okunamiyor() && !bekleyen(this))) return;
    tutulani_soyle(this);
}

template <class Kutu>
void SinirliKutu<Kutu>::wheelEvent(QWheelEvent* olay) {
    if (this->hasFocus()) {
        Kutu::wheelEvent(olay);
        return;
    }
    // Unfocused: the wheel scrolls the dialog or panel behind the box.
    olay->ignore();
}

template class SinirliKutu<QDoubleSpinBox>;
template class SinirliKutu<QSpinBox>;

// ---------------------------------------------------------------------------
// The decimal box

SayiKutusu::SayiKutusu(QString etiket, QWidget* parent) : SayiKutusu(std::move(etiket), Ayar(), parent) {}

SayiKutusu::SayiKutusu(QString etiket, const Ayar& ayar, QWidget* parent) : SinirliKutu(std::move(etiket), parent) {
    _bos_olabilir = ayar.bos_olabilir;
    _bos_baslangic = ayar.bos_baslangic;
    _en_az = ayar.en_az;
    setDecimals(ayar.ondalik);
    setSingleStep(ayar.adim);
    double en_az = ayar.en_az;
    if (_bos_olabilir) {
        // One step below the lowest real value stands for "empty".
        en_az = ayar.en_az - ayar.adim;
        setSpecialValueText(QStringLiteral("Optional"));
    }
    setRange(en_az, ayar.en_cok);
    if (ayar.deger.isValid() && !ayar.deger.isNull()) {
        const int type = ayar.deger.metaType().id();
        if (type == QMetaType::QString || type == QMetaType::QByteArray)
            setText(ayar.deger.toString());
        else
            setText(ayar.deger.toDouble());
    } else if (_bos_olabilir) {
        setValue(minimum());
    }
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& t) { _yazildi(t); });
    // A given value it could not read lasts until the box holds something
    // again: typed, stepped or set.
    connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString& t) {
        if (okunamayan_ && !_cekirdek(t).isEmpty()) okunamayan_.reset();
    });
}

bool SayiKutusu::_bos_mu() const { return _bos_olabilir && value() <= minimum(); }

QString SayiKutusu::text() const {
    if (_bos_mu() || okunamiyor()) return QString();
    if (_ham_metin && _ham_deger) {
        const double rounded = values::round_half_even(*_ham_deger, decimals());
        if (std::fabs(rounded - value()) < 0.5 * std::pow(10.0, -decimals())) return *_ham_metin;
    }
    return QString::number(value(), 'f', decimals());
}

void SayiKutusu::setText(double sayi) { setText(sayi_metni(sayi)); }

void SayiKutusu::setText(const QString& metin) {
    QString s = metin.trimmed();
    s.replace(',', '.');
    if (s.isEmpty()) {
        _ham_metin.reset();
        _ham_deger.reset();
        if (_bos_olabilir) {
            tutulan_.reset();
            okunamayan_.reset();
            setValue(minimum());
        }
        return;
    }
    const QByteArray b = s.toUtf8();
    const std::optional<double> d = values::to_double(std::string_view(b.constData(), std::size_t(b.size())));
    // Not a number, or no finite one: the box keeps what it had.
    if (!d || !std::isfinite(*d)) return;
    // The box now holds this number: a given value held at a bound or not
    // read is gone from it (the editor's own signals are still while it is set).
    tutulan_.reset();
    okunamayan_.reset();
    _ham_metin = s;
    _ham_deger = *d;
    setValue(*d);
}

void SayiKutusu::_verilen(const QString& metin) {
    QString s = metin.trimmed();
    s.replace(',', '.');
    tutulan_.reset();
    okunamayan_.reset();
    const std::optional<double> d = _sayi(s);
    if (!d || (std::isfinite(*d) && *d >= _alt_sinir() && *d <= maximum())) {
        setText(s);
        return;
    }
    // Held at the nearest bound and said, as a typed value past the range is.
    _ham_metin.reset();
    _ham_deger.reset();
    setValue(*d < _alt_sinir() ? _alt_sinir() : maximum());
    tutulan_ = Tutulan{s, true};
    soylenecek = true;
}

std::optional<double> SayiKutusu::verileni_al(const Json& deger, const QString& yoksa,
                                              const std::function<QString(double)>& goster) {
    if (deger.is_null()) {
        _verilen(yoksa);
        return std::nullopt;
    }
    QString metin;
    if (deger.is_number())
        metin = QString::fromStdString(values::text_of(deger));
    else if (deger.is_string())
        metin = QString::fromStdString(deger.get<std::string>()).trimmed();
    if (metin.isEmpty() && deger.is_string() && _bos_olabilir) {
        _verilen(QString());
        return std::nullopt;
    }
    const std::optional<double> d = metin.isEmpty() ? std::nullopt : _sayi(metin);
    if (d) {
        QString shown = metin;
        if (goster && std::isfinite(*d)) {
            // A conversion past a double's reach leaves the stored text, which is past the range as well.
            const QString t = goster(*d);
            if (_sayi(t)) shown = t;
        }
        _verilen(shown);
        if (!std::isfinite(*d)) return std::nullopt;
        return d;
    }
    // Nothing the box can show: empty, said, and no OK passes it until a number is typed.
    tutulan_.reset();
    _ham_metin.reset();
    _ham_deger.reset();
    clear();
    // Quoted as the record holds it, its hidden and bidi characters escaped.
    okunamayan_ = QString::fromStdString(
        values::visible_controls(deger.is_string() ? deger.get<std::string>() : json_text::compact(deger)));
    soylenecek = true;
    return std::nullopt;
}

void SayiKutusu::_yazildi(const QString& metin) {
    // What the user types replaces a given text; one with more decimals than
    // the box shows is kept whole, as a given one is.
    _ham_metin.reset();
    _ham_deger.reset();
    const auto d = _sayi(metin);
    if (!d || !std::isfinite(*d) || *d < _alt_sinir() || *d > maximum()) return;
    if (values::round_half_even(*d, decimals()) == *d) return;
    QString c = _cekirdek(metin);
    c.replace(',', '.');
    _ham_metin = c.contains('e', Qt::CaseInsensitive) ? sayi_metni(*d) : c;
    _ham_deger = *d;
}

void SayiKutusu::setPlaceholderText(const QString& metin) {
    if (_bos_olabilir)
        setSpecialValueText(metin);
    else
        lineEdit()->setPlaceholderText(metin);
}

QValidator::State SayiKutusu::validate(QString& metin, int& konum) const {
    if (_bos_olabilir) {
        if (metin == specialValueText()) return QValidator::Acceptable;
        if (blank(metin)) return QValidator::Intermediate;
    }
    // Either separator becomes the locale's own, so a point and a comma both
    // work whatever the locale, and group separators never pass.
    const QString point = locale().decimalPoint();
    for (qsizetype i = 0; i < metin.size(); ++i) {
        if (metin[i] == '.' || metin[i] == ',') {
            metin.replace(i, 1, point);
            i += point.size() - 1;
        }
    }
    return SinirliKutu::validate(metin, konum);
}

void SayiKutusu::fixup(QString& metin) const {
    if (_bos_olabilir && blank(metin)) {
        metin = specialValueText();
        return;
    }
    SinirliKutu::fixup(metin);
}

double SayiKutusu::valueFromText(const QString& metin) const {
    if (_bos_olabilir) {
        const QString t = metin.trimmed();
        if (t.isEmpty() || t == specialValueText()) return minimum();
    }
    return SinirliKutu::valueFromText(metin);
}

void SayiKutusu::stepBy(int adim) {
    okunamayan_.reset();
    if (_bos_mu() && adim > 0 && _bos_baslangic) {
        setValue(_bos_baslangic());
        return;
    }
    QDoubleSpinBox::stepBy(adim);
}

void SayiKutusu::showEvent(QShowEvent* olay) {
    QDoubleSpinBox::showEvent(olay);
    if (!soylenecek || !qobject_cast<const QDialog*>(window())) return;
    // A stored value the box could not take as it is: said once its dialog
    // stands, before the user does anything with it. The first box of the
    // dialog to come here says them all.
    QTimer::singleShot(0, this, [this] {
        if (soylenecek && isVisible())
            tutulani_soyle(window(), QStringLiteral("\nThe record holds these values; check them before you press OK."));
    });
}

void SayiKutusu::focusInEvent(QFocusEvent* olay) {
    QDoubleSpinBox::focusInEvent(olay);
    // The first key typed then replaces the empty box's text.
    if (_bos_mu()) QTimer::singleShot(0, this, [this] { selectAll(); });
}

// ---------------------------------------------------------------------------
// The integer box

TamSayiKutusu::TamSayiKutusu(QString etiket, QWidget* parent) : SinirliKutu(std::move(etiket), parent) {}

// ---------------------------------------------------------------------------
// Saying it

bool tutulani_soyle(QWidget* kapsam, const QString& ek) { return tutulani_soyle(QList<QWidget*>{kapsam}, ek); }

bool tutulani_soyle(const QList<QWidget*>& alanlar, const QString& ek) {
    QList<QAbstractSpinBox*> kutular;
    for (QWidget* kapsam : alanlar) {
        if (!kapsam) continue;
        if (auto* k = qobject_cast<QAbstractSpinBox*>(kapsam)) kutular << k;
        kutular << kapsam->findChildren<QAbstractSpinBox*>();
    }
    QStringList satirlar;
    QAbstractSpinBox* ilk = nullptr;
    for (QAbstractSpinBox* k : kutular) {
        auto* alan = dynamic_cast<SinirliAlan*>(k);
        if (!alan) continue;
        alan->soylenecek = false;
        // A number still being typed is taken as leaving the box would take it.
        if (!alan->tutuyor() && !alan->okunamiyor() && bekleyen(k)) k->interpretText();
        auto m = alan->tutulani_al();
        // One the user cannot change (a shape's centre, shown only) stops nothing.
        if (!m && k->isEnabled()) m = alan->okunamayan_metni();
        if (m) {
            satirlar << *m;
            if (!ilk) ilk = k;
        }
    }
    if (!ilk) return false;
    if (ilk->isVisible()) ilk->setFocus(Qt::OtherFocusReason);
    // The lines quote what was typed or stored: shown as text, never as markup.
    QMessageBox kutu(QMessageBox::Warning, QStringLiteral("Value Out of Range"), satirlar.join('\n') + ek,
                     QMessageBox::Ok, ilk->window());
    kutu.setTextFormat(Qt::PlainText);
    kutu.exec();
    if (ilk->isVisible()) ilk->selectAll();
    return true;
}

bool tamamdan_once_soyle(QWidget* diyalog) {
    return tutulani_soyle(diyalog, QStringLiteral("\nCheck the value and press OK again."));
}

namespace {

QWidget* secim_kutusu(QObject* o) {
    if (auto* s = qobject_cast<QAbstractSpinBox*>(o)) return s;
    if (auto* c = qobject_cast<QComboBox*>(o)) return c;
    return nullptr;
}

// The focus by click or Tab only: with Qt's wheel focus the wheel would give
// the box the focus first, and then change it.
void wheel_focus_off(QWidget* w) {
    constexpr int wheel_bit = int(Qt::WheelFocus) & ~int(Qt::StrongFocus);
    const int p = int(w->focusPolicy());
    if (p & wheel_bit) w->setFocusPolicy(Qt::FocusPolicy(p & ~wheel_bit));
}

// Hands the wheel over a spin or combo box that has no focus to what is behind it.
class TekerlekSuzgeci : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Polish) {
            if (QWidget* w = secim_kutusu(o)) wheel_focus_off(w);
            return false;
        }
        if (e->type() != QEvent::Wheel) return false;
        QWidget* kutu = secim_kutusu(o);
        if (!kutu || kutu->hasFocus()) return false;
        // The window system's wheel goes on to the parents once ignored.
        if (e->spontaneous()) {
            e->ignore();
            return true;
        }
        // One sent by the program does not: the scroll area around gets it.
        QAbstractScrollArea* alan = nullptr;
        for (QWidget* w = kutu->parentWidget(); w && !alan; w = w->parentWidget())
            alan = qobject_cast<QAbstractScrollArea*>(w);
        if (!alan) return true;
        auto* t = static_cast<QWheelEvent*>(e);
        QWidget* hedef = alan->viewport();
        const QPointF yer = hedef->mapFromGlobal(t->globalPosition());
        QWheelEvent kopya(yer, t->globalPosition(), t->pixelDelta(), t->angleDelta(), t->buttons(), t->modifiers(),
                          t->phase(), t->inverted(), t->source(), t->pointingDevice());
        QCoreApplication::sendEvent(hedef, &kopya);
        return true;
    }
};

}  // namespace

void odaksiz_tekerlek_kaydirir() {
    static QPointer<TekerlekSuzgeci> suzgec;
    if (suzgec || !qApp) return;
    suzgec = new TekerlekSuzgeci(qApp);
    qApp->installEventFilter(suzgec);
    // Boxes polished before now.
    for (QWidget* w : QApplication::allWidgets())
        if (QWidget* k = secim_kutusu(w)) wheel_focus_off(k);
}

}  // namespace number_field
