#pragma once
// The program's number boxes: every number a user types goes through one of
// them. A box is made with the name of its field; a number typed past its
// range is taken in full, held at the nearest bound and said (the field, what
// was typed, the range) before anything is stored; an integer box does the
// same with a fraction. The wheel changes only the box that has the focus.
// A value given to a box (a stored record's, a pasted one) goes by the same
// rule: one past the range is held and said; one the box cannot read leaves it
// empty, is said, and keeps every OK from passing until a number is typed.
//
// SayiKutusu, the decimal box, also takes a point or a comma as the decimal
// separator in any locale, may stay empty when its owner allows it, and is
// filled and read as text like a line edit. TamSayiKutusu is the integer box.

#include "utils/json_text.h"

#include <QDoubleSpinBox>
#include <QPointer>
#include <QSpinBox>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

class QFocusEvent;
class QHideEvent;
class QKeyEvent;
class QShowEvent;
class QWheelEvent;

namespace number_field {

// The decimal box's constructor arguments, by name: SayiKutusu("Height", {.en_az = 0, .bos_olabilir = true}).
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

// What every number box keeps besides its value: the name of its field and a
// typed value it held at a bound, until that has been said.
class SinirliAlan {
public:
    // Throws std::invalid_argument for a blank name: a box that cannot say
    // which field it held is not made.
    explicit SinirliAlan(QString etiket);
    virtual ~SinirliAlan();
    SinirliAlan(const SinirliAlan&) = delete;
    SinirliAlan& operator=(const SinirliAlan&) = delete;

    const QString& etiket() const { return etiket_; }
    // For a box whose field is renamed with its form's label (blank: throws).
    void etiketi_degistir(QString etiket);
    bool tutuyor() const { return tutulan_.has_value(); }
    // What the box did, in one sentence ("Height: 99999999 is outside 0 to
    // 10000 and was set to 10000."), and it forgets it; none when it held nothing.
    std::optional<QString> tutulani_al();
    // A given value it could not read: the box is empty until a number is typed.
    bool okunamiyor() const { return okunamayan_.has_value(); }
    // Its sentence ("Latitude: abc is not a number and the box was left empty;
    // enter one from -90 to 90."), as long as it lasts; none when it reads.
    std::optional<QString> okunamayan_metni() const;
    // A given value held or unread that its dialog has not said yet.
    bool soylenecek = false;

protected:
    struct Tutulan {
        QString yazilan;
        bool aralik_disi;  // else a fraction in an integer box
    };
    mutable std::optional<Tutulan> tutulan_;
    std::optional<QString> okunamayan_;

    virtual QString _deger_yazisi(double v) const = 0;
    virtual double _alt_sinir() const = 0;
    virtual double _ust_sinir() const = 0;
    virtual double _simdiki() const = 0;

private:
    QString etiket_;
};

// The rules every number box shares, over its Qt spin box.
template <class Kutu>
class SinirliKutu : public Kutu, public SinirliAlan {
public:
    using Deger = decltype(std::declval<const Kutu&>().value());

    explicit SinirliKutu(QString etiket, QWidget* parent = nullptr);

    QValidator::State validate(QString& metin, int& konum) const override;
    void fixup(QString& metin) const override;
    Deger valueFromText(const QString& metin) const override;
    // A value as the box shows it (QSpinBox keeps textFromValue protected).
    QString deger_metni(double v) const { return this->textFromValue(static_cast<Deger>(v)); }
    // The program's own value: a value given earlier, held at a bound or not
    // read, is gone from the box with it.
    void setValue(Deger v) {
        tutulan_.reset();
        okunamayan_.reset();
        soylenecek = false;
        Kutu::setValue(v);
    }

protected:
    // The number of a typed text, without the box's unit, either separator,
    // exponent allowed; none when it is no finite number (yet).
    std::optional<double> _sayi(const QString& metin) const;
    // The typed text without the prefix, the suffix and surrounding blanks.
    QString _cekirdek(const QString& metin) const;

    void keyPressEvent(QKeyEvent* olay) override;
    void focusOutEvent(QFocusEvent* olay) override;
    void hideEvent(QHideEvent* olay) override;
    void wheelEvent(QWheelEvent* olay) override;

    QString _deger_yazisi(double v) const override { return deger_metni(v); }
    double _alt_sinir() const override { return this->minimum(); }
    double _ust_sinir() const override { return this->maximum(); }
    double _simdiki() const override { return double(this->value()); }

    // Waits for a menu that took the focus to close, to say what the box held.
    QPointer<QTimer> menu_bekcisi_;
};
extern template class SinirliKutu<QDoubleSpinBox>;
extern template class SinirliKutu<QSpinBox>;

class SayiKutusu : public SinirliKutu<QDoubleSpinBox> {
    Q_OBJECT
public:
    using Ayar = SayiAyari;

    explicit SayiKutusu(QString etiket, const Ayar& ayar = Ayar(), QWidget* parent = nullptr);
    SayiKutusu(QString etiket, QWidget* parent);

    // Empty: the box may be empty and sits at its minimum.
    bool _bos_mu() const;
    // The content as the dialogs read it: "" when empty (or holding a given
    // value it could not read), the raw text given to setText (or typed with
    // more decimals than shown) while the value still matches it, else the
    // value with a point.
    QString text() const;
    // The one door for a value given to the box, a stored record's or a
    // pasted one: null shows `yoksa`; a number, or a text of one, is shown as
    // `goster` writes it (else as given), and one past the range is held at the
    // nearest bound and said as a typed one is; anything else is a value the
    // box cannot read: it stays empty, is said, and keeps OK from passing until
    // a number is typed. A dialog whose boxes hold such values says them when
    // it opens. The given number, when it had a finite one.
    std::optional<double> verileni_al(const Json& deger, const QString& yoksa = QString(),
                                      const std::function<QString(double)>& goster = {});
    void setPlaceholderText(const QString& metin);

    QValidator::State validate(QString& metin, int& konum) const override;
    void fixup(QString& metin) const override;
    double valueFromText(const QString& metin) const override;
    void stepBy(int adim) override;

    bool _bos_olabilir = false;
    std::function<double()> _bos_baslangic;
    double _en_az = 0.0;  // the lowest real value (the range's minimum stands for empty when allowed)
    std::optional<QString> _ham_metin;
    std::optional<double> _ham_deger;

public slots:
    // The program's own fill: a text that is not a number leaves the box as it
    // was. A value from a record or a paste goes through verileni_al.
    void setText(const QString& metin);
    void setText(double sayi);

protected:
    void focusInEvent(QFocusEvent* olay) override;
    void showEvent(QShowEvent* olay) override;
    double _alt_sinir() const override { return _bos_olabilir ? _en_az : minimum(); }

private:
    void _yazildi(const QString& metin);
    void _verilen(const QString& metin);
};

class TamSayiKutusu : public SinirliKutu<QSpinBox> {
    Q_OBJECT
public:
    explicit TamSayiKutusu(QString etiket, QWidget* parent = nullptr);
};

// A number's shortest decimal text without exponent (3 -> "3", 12.5 -> "12.5").
QString sayi_metni(double sayi);

// A number typed where there is no box (a table's cell), read as the boxes
// read theirs: a point or a comma as the separator, an exponent, blanks
// around. `deger` is the number when the text holds one inside `aralik` (none:
// any finite number); else `sorun` says why, in the boxes' words ("Latitude: 91
// is outside -90 to 90.", "Latitude: abc is not a number; enter one from -90
// to 90."). A blank text gives neither: the caller knows whether it may be blank.
struct HucreSayisi {
    std::optional<double> deger;
    std::optional<QString> sorun;
};
HucreSayisi hucre_sayisi(const QString& etiket, const QString& metin,
                         std::optional<std::pair<double, double>> aralik = std::nullopt);

// The one place a held value is said. Every number box under `kapsam` (and
// `kapsam` itself) first takes what is still being typed in it; then each box
// that held a typed value is named, with its range, in one "Value Out of
// Range" box on the window (with `ek` after the lines), the first of them gets
// the focus and all forget what they held. True when something was said: an
// OK or Save path that asks this stops, so the user sees the value before it
// is stored. A box also says it by itself when editing ends (Enter says it at
// once and goes no further; leaving the box, on the next turn; a menu that took
// the focus, once it has closed) and, as a last
// resort, when its dialog closes accepted. A box holding a given value it could
// not read is named too, every time: it keeps OK from passing until a number is
// typed. A dialog whose boxes were given such values says them when it opens.
bool tutulani_soyle(QWidget* kapsam, const QString& ek = QString());
// The same for the boxes among `alanlar` (a paste that filled several).
bool tutulani_soyle(const QList<QWidget*>& alanlar, const QString& ek = QString());
// A dialog's OK path asking it: the lines end "Check the value and press OK again."
bool tamamdan_once_soyle(QWidget* diyalog);

// Called by every box, and by the main window at its start: from then on
// every spin box and combo box takes the focus by click or Tab only, and the
// wheel over one without the focus goes to what is behind it (a scrolling
// dock or dialog scrolls) and leaves its value alone.
void odaksiz_tekerlek_kaydirir();

}  // namespace number_field

using number_field::SayiKutusu;
