#pragma once
// Location paste and copy: the map copies a clicked point as one line of text,
// and the position dialogs paste such a line into their latitude, longitude and
// altitude fields at once, by the paste shortcut or by a button under the fields.
// The text grammar (konum_ayristir, kopya_metni, _sayi) needs no widget.

#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QString>

#include <optional>

class QPushButton;
class QWidget;

namespace coord_clipboard {

// Number: optional sign, digits, optionally a point or a comma and digits.
inline const QString _SAYI = QStringLiteral(R"([-+]?\d+(?:[.,]\d+)?)");
// Altitude token, searched anywhere, case-insensitive.
const QRegularExpression& _IRTIFA_RE();
// The coordinate pair, matched against the whole remaining text.
const QRegularExpression& _CIFT_RE();

inline constexpr double FT_M = 0.3048;

inline const QString DUGME_METNI = QStringLiteral("📋 Paste from Clipboard");
inline const QString DUGME_IPUCU =
    QStringLiteral("Pastes the location copied from the map (latitude, longitude, altitude if present) into the fields");
inline const QString HATA_BASLIK = QStringLiteral("Paste Location");
inline const QString HATA_METNI =
    QStringLiteral("There is no valid location on the clipboard.\nCopy one from the map's right-click menu first.");

struct Konum {
    double lat = 0.0;
    double lon = 0.0;
    std::optional<double> alt;  // metres
};

// A number of the pattern above, comma or point as decimal separator.
double _sayi(const QString& s);
// The location in a clipboard text, or none.
std::optional<Konum> konum_ayristir(const QString& metin);
// "Konum: 39.920000, 32.850000, İrtifa: 938.0m"
QString kopya_metni(double lat, double lon, double alt_m);

// Event filter on the fields: the paste shortcut fills them from a location on
// the clipboard and is consumed; any other clipboard text pastes as usual.
class _YapistirmaSuzgeci : public QObject {
    Q_OBJECT
public:
    _YapistirmaSuzgeci(QWidget* lat, QWidget* lon, QWidget* alt, bool alt_ft, QObject* parent);

    // Fills the fields from the clipboard; false (nothing changed) without a location.
    bool uygula();
    bool eventFilter(QObject* nesne, QEvent* olay) override;

    QPointer<QWidget> _lat;
    QPointer<QWidget> _lon;
    QPointer<QWidget> _alt;
    bool _alt_ft = false;
};

// The paste button as a row of its own under `son_alan` in its parent's form
// layout; none when the field is not a row of such a layout.
QPushButton* _dugme_ekle(_YapistirmaSuzgeci* suzgec, QWidget* son_alan);

// The one call the dialogs make. `alt_ft`: the altitude field is in feet.
_YapistirmaSuzgeci* konum_yapistirma_bagla(QWidget* lat, QWidget* lon, QWidget* alt = nullptr, bool alt_ft = false,
                                           bool dugme = true);

}  // namespace coord_clipboard
