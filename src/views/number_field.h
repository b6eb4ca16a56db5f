#pragma once
// The dialogs' number field: a spin box that takes a point or a comma as the
// decimal separator in any locale, may stay empty when its owner allows it, is
// filled and read as text like a line edit, and ignores the wheel unless focused.

#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace number_field {

// The number box's constructor arguments, by name: SayiKutusu({.en_az = 0, .bos_olabilir = true}).
struct SayiAyari {
    QVariant deger = {};  // a number or a text; invalid: none
    double en_az = -1e9;
    double en_cok = 1e9;
    int ondalik = 2;
    double adim = 1.0;
    bool bos_olabilir = false;
    // Where stepping up out of the empty state starts; empty: no start value.
    std::function<double()> bos_baslangic = {};
    // Given: a number typed past the range is taken in full and held at the
    // nearest bound, and the box remembers it under this label for its owner
    // to tell (tasan_kutu_metni), as SinirliKutu does.
    QString etiket = {};
};

class SayiKutusu : public QDoubleSpinBox {
    Q_OBJECT
public:
    using Ayar = SayiAyari;

    explicit SayiKutusu(const Ayar& ayar = Ayar(), QWidget* parent = nullptr);
    explicit SayiKutusu(QWidget* parent);

    // Empty: the box may be empty and sits at its minimum.
    bool _bos_mu() const;
    // The content as the dialogs read it: "" when empty, the raw text given to
    // setText while the value still matches it, else the value with a point.
    QString text() const;
    void setPlaceholderText(const QString& metin);

    QValidator::State validate(QString& metin, int& konum) const override;
    void fixup(QString& metin) const override;
    double valueFromText(const QString& metin) const override;
    void stepBy(int adim) override;

    bool _bos_olabilir = false;
    std::function<double()> _bos_baslangic;
    double _en_az = 0.0;  // the lowest real value (the range's minimum stands for empty when allowed)
    QString _etiket;
    mutable std::optional<QString> _tasan;
    std::optional<QString> _ham_metin;
    std::optional<double> _ham_deger;

public slots:
    // A text that is not a number leaves the box as it was.
    void setText(const QString& metin);
    void setText(double sayi);

protected:
    // A typed text as a number, either separator; none when it is none.
    std::optional<double> _yazilan(const QString& metin) const;
    void focusInEvent(QFocusEvent* olay) override;
    void wheelEvent(QWheelEvent* olay) override;
};

// A number's shortest decimal text without exponent (3 -> "3", 12.5 -> "12.5").
QString sayi_metni(double sayi);

// A spin box that lets a number beyond its range be typed in full and then
// holds it at the nearest bound, remembering what was typed: a plain spin box
// drops the keys past its range, so 99999999 became 999 without a word. Its
// owner tells the user (tasan_kutu_metni) before it takes the bound.
template <class Kutu>
class SinirliKutu : public Kutu {
public:
    explicit SinirliKutu(QString label, QWidget* parent = nullptr) : Kutu(parent), label(std::move(label)) {
        this->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    }

    const QString label;
    // The typed text that was held at a bound, until the owner has said so.
    mutable std::optional<QString> tasan;

    QValidator::State validate(QString& text, int& pos) const override {
        const QValidator::State s = Kutu::validate(text, pos);
        if (s != QValidator::Invalid) return s;
        const auto d = sayi(text);
        return d && (*d < this->minimum() || *d > this->maximum()) ? QValidator::Intermediate : s;
    }
    void fixup(QString& text) const override {
        const auto d = sayi(text);
        if (d && (*d < this->minimum() || *d > this->maximum())) {
            tasan = text.trimmed();
            if (!this->suffix().isEmpty() && tasan->endsWith(this->suffix().trimmed()))
                tasan->chop(this->suffix().trimmed().size());
            *tasan = tasan->trimmed();
            text = this->textFromValue(*d < this->minimum() ? this->minimum() : this->maximum());
            return;
        }
        Kutu::fixup(text);
    }

    // A value of the box as it shows it (a QSpinBox keeps textFromValue protected).
    QString deger_metni(double v) const { return this->textFromValue(static_cast<decltype(this->value())>(v)); }

private:
    std::optional<double> sayi(const QString& text) const;
};
extern template class SinirliKutu<QDoubleSpinBox>;
extern template class SinirliKutu<QSpinBox>;
using SinirliOndalikKutu = SinirliKutu<QDoubleSpinBox>;
using SinirliTamKutu = SinirliKutu<QSpinBox>;

// For a SinirliKutu that held a typed value at its bound: what it did, in one
// sentence ("Height: 99999999 is outside 0 to 10000 and was set to 10000."),
// and the box forgets it. None for any other box.
std::optional<QString> tasan_kutu_metni(QAbstractSpinBox* kutu);
// The same said at once in a "Value Out of Range" box on the box's window:
// for a box that applies its value as it is typed, when editing ends.
void tasaninca_soyle(QAbstractSpinBox* kutu);

// From the first call on, the wheel over a spin box that has no focus and sits
// in a scroll area scrolls the area and leaves the value alone.
void odaksiz_tekerlek_kaydirir();

}  // namespace number_field

using number_field::SayiKutusu;
