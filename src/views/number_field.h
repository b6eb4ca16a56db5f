#pragma once
// The dialogs' number field: a spin box that takes a point or a comma as the
// decimal separator in any locale, may stay empty when its owner allows it, is
// filled and read as text like a line edit, and ignores the wheel unless focused.

#include <QDoubleSpinBox>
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
    std::optional<QString> _ham_metin;
    std::optional<double> _ham_deger;

public slots:
    // A text that is not a number leaves the box as it was.
    void setText(const QString& metin);
    void setText(double sayi);

protected:
    void focusInEvent(QFocusEvent* olay) override;
    void wheelEvent(QWheelEvent* olay) override;
};

// A number's shortest decimal text without exponent (3 -> "3", 12.5 -> "12.5").
QString sayi_metni(double sayi);

}  // namespace number_field

using number_field::SayiKutusu;
