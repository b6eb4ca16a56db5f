#include "views/number_field.h"

#include "utils/values.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QWheelEvent>

#include <charconv>
#include <cmath>

namespace number_field {

namespace {

bool blank(const QString& s) { return s.trimmed().isEmpty(); }

}  // namespace

QString sayi_metni(double sayi) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, sayi, std::chars_format::fixed);
    if (r.ec != std::errc()) return QString::number(sayi, 'g', 17);
    return QString::fromLatin1(buf, r.ptr - buf);
}

SayiKutusu::SayiKutusu(QWidget* parent) : SayiKutusu(Ayar(), parent) {}

SayiKutusu::SayiKutusu(const Ayar& ayar, QWidget* parent) : QDoubleSpinBox(parent) {
    _bos_olabilir = ayar.bos_olabilir;
    _bos_baslangic = ayar.bos_baslangic;
    _en_az = ayar.en_az;
    _etiket = ayar.etiket;
    setDecimals(ayar.ondalik);
    setSingleStep(ayar.adim);
    double en_az = ayar.en_az;
    if (_bos_olabilir) {
        // One step below the lowest real value stands for "empty".
        en_az = ayar.en_az - ayar.adim;
        setSpecialValueText(QStringLiteral("Optional"));
    }
    setRange(en_az, ayar.en_cok);
    setFocusPolicy(Qt::StrongFocus);
    if (!_etiket.isEmpty()) setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    if (ayar.deger.isValid() && !ayar.deger.isNull()) {
        const int type = ayar.deger.metaType().id();
        if (type == QMetaType::QString || type == QMetaType::QByteArray)
            setText(ayar.deger.toString());
        else
            setText(ayar.deger.toDouble());
    } else if (_bos_olabilir) {
        setValue(minimum());
    }
}

bool SayiKutusu::_bos_mu() const { return _bos_olabilir && value() <= minimum(); }

QString SayiKutusu::text() const {
    if (_bos_mu()) return QString();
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
        if (_bos_olabilir) setValue(minimum());
        return;
    }
    const QByteArray b = s.toUtf8();
    const std::optional<double> d = values::to_double(std::string_view(b.constData(), std::size_t(b.size())));
    // Not a number, or no finite one: the box keeps what it had.
    if (!d || !std::isfinite(*d)) return;
    _ham_metin = s;
    _ham_deger = *d;
    setValue(*d);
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
    const QValidator::State s = QDoubleSpinBox::validate(metin, konum);
    if (s != QValidator::Invalid || _etiket.isEmpty()) return s;
    const auto d = _yazilan(metin);
    return d && (*d < _en_az || *d > maximum()) ? QValidator::Intermediate : s;
}

std::optional<double> SayiKutusu::_yazilan(const QString& metin) const {
    QString t = metin.trimmed();
    t.replace(',', '.');
    const QByteArray b = t.toUtf8();
    const auto d = values::to_double(std::string_view(b.constData(), std::size_t(b.size())));
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
}

void SayiKutusu::fixup(QString& metin) const {
    if (_bos_olabilir && blank(metin)) {
        metin = specialValueText();
        return;
    }
    if (!_etiket.isEmpty()) {
        if (const auto d = _yazilan(metin); d && (*d < _en_az || *d > maximum())) {
            _tasan = metin.trimmed();
            metin = textFromValue(*d < _en_az ? _en_az : maximum());
            return;
        }
    }
    QDoubleSpinBox::fixup(metin);
}

double SayiKutusu::valueFromText(const QString& metin) const {
    if (_bos_olabilir) {
        const QString t = metin.trimmed();
        if (t.isEmpty() || t == specialValueText()) return minimum();
    }
    return QDoubleSpinBox::valueFromText(metin);
}

void SayiKutusu::stepBy(int adim) {
    if (_bos_mu() && adim > 0 && _bos_baslangic) {
        setValue(_bos_baslangic());
        return;
    }
    QDoubleSpinBox::stepBy(adim);
}

void SayiKutusu::focusInEvent(QFocusEvent* olay) {
    QDoubleSpinBox::focusInEvent(olay);
    // The first key typed then replaces the empty box's text.
    if (_bos_mu()) QTimer::singleShot(0, this, [this] { selectAll(); });
}

template <class Kutu>
std::optional<double> SinirliKutu<Kutu>::sayi(const QString& text) const {
    bool ok = false;
    // The number without the box's unit (" km", " ft") around it.
    QString t = text;
    if (!this->prefix().isEmpty() && t.startsWith(this->prefix())) t.remove(0, this->prefix().size());
    if (!this->suffix().isEmpty() && t.endsWith(this->suffix())) t.chop(this->suffix().size());
    t = t.trimmed();
    double d = this->locale().toDouble(t, &ok);
    if (!ok) d = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(d)) return std::nullopt;
    return d;
}

template class SinirliKutu<QDoubleSpinBox>;
template class SinirliKutu<QSpinBox>;

namespace {

template <class Kutu>
std::optional<QString> tasan_metni(QAbstractSpinBox* kutu) {
    auto* k = dynamic_cast<SinirliKutu<Kutu>*>(kutu);
    if (!k || !k->tasan) return std::nullopt;
    const QString typed = *k->tasan;
    k->tasan.reset();
    return k->label + QStringLiteral(": ") + typed + QStringLiteral(" is outside ") + k->deger_metni(k->minimum()) +
           QStringLiteral(" to ") + k->deger_metni(k->maximum()) + QStringLiteral(" and was set to ") +
           k->deger_metni(k->value()) + QStringLiteral(".");
}

// Hands the wheel over an unfocused spin box to the scroll area around it.
class TekerlekSuzgeci : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Wheel) return false;
        auto* kutu = qobject_cast<QAbstractSpinBox*>(o);
        if (!kutu || kutu->hasFocus()) return false;
        QScrollArea* alan = nullptr;
        for (QWidget* w = kutu->parentWidget(); w && !alan; w = w->parentWidget()) alan = qobject_cast<QScrollArea*>(w);
        if (!alan) return false;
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

std::optional<QString> tasan_kutu_metni(QAbstractSpinBox* kutu) {
    if (auto m = tasan_metni<QDoubleSpinBox>(kutu)) return m;
    if (auto m = tasan_metni<QSpinBox>(kutu)) return m;
    auto* k = dynamic_cast<SayiKutusu*>(kutu);
    if (!k || !k->_tasan) return std::nullopt;
    const QString typed = *k->_tasan;
    k->_tasan.reset();
    return k->_etiket + QStringLiteral(": ") + typed + QStringLiteral(" is outside ") + k->textFromValue(k->_en_az) +
           QStringLiteral(" to ") + k->textFromValue(k->maximum()) + QStringLiteral(" and was set to ") +
           k->textFromValue(k->value()) + QStringLiteral(".");
}

void tasaninca_soyle(QAbstractSpinBox* kutu) {
    QObject::connect(kutu, &QAbstractSpinBox::editingFinished, kutu, [kutu] {
        // Asked after the box has taken its bound; said once per typed value.
        if (auto m = tasan_kutu_metni(kutu)) QMessageBox::warning(kutu->window(), QStringLiteral("Value Out of Range"), *m);
    });
}

void odaksiz_tekerlek_kaydirir() {
    static QPointer<TekerlekSuzgeci> suzgec;
    if (suzgec || !qApp) return;
    suzgec = new TekerlekSuzgeci(qApp);
    qApp->installEventFilter(suzgec);
}

void SayiKutusu::wheelEvent(QWheelEvent* olay) {
    if (hasFocus()) {
        QDoubleSpinBox::wheelEvent(olay);
        return;
    }
    // Unfocused: the wheel scrolls the dialog or panel behind the box.
    olay->ignore();
}

}  // namespace number_field
