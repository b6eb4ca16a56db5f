#include "views/number_field.h"

#include "utils/values.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QLocale>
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
    return QDoubleSpinBox::validate(metin, konum);
}

void SayiKutusu::fixup(QString& metin) const {
    if (_bos_olabilir && blank(metin)) {
        metin = specialValueText();
        return;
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

void SayiKutusu::wheelEvent(QWheelEvent* olay) {
    if (hasFocus()) {
        QDoubleSpinBox::wheelEvent(olay);
        return;
    }
    // Unfocused: the wheel scrolls the dialog or panel behind the box.
    olay->ignore();
}

}  // namespace number_field
