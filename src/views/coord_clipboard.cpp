#include "views/coord_clipboard.h"

#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "views/number_field.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <stdexcept>

namespace coord_clipboard {

namespace {

logging::Logger& log() { return logging::getLogger("coord_clipboard"); }

// Fills a number box through its door for given values (one past its range is
// held and said), a line edit through its setText slot.
void yaz(QWidget* alan, const QString& metin) {
    if (auto* kutu = qobject_cast<number_field::SayiKutusu*>(alan))
        kutu->verileni_al(Json(metin.toStdString()));
    else if (alan)
        QMetaObject::invokeMethod(alan, "setText", Qt::DirectConnection, Q_ARG(QString, metin));
}

// Where the keys arrive: the field itself, and a spin box's inner line edit as
// well (the spin box holds the focus and hands keys to its editor directly, past
// any filter on the editor).
void suzgec_tak(QWidget* alan, QObject* suzgec) {
    alan->installEventFilter(suzgec);
    if (qobject_cast<QAbstractSpinBox*>(alan)) {
        if (auto* le = alan->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly)) le->installEventFilter(suzgec);
    }
}

}  // namespace

const QRegularExpression& _IRTIFA_RE() {
    static const QRegularExpression re(
        QStringLiteral(R"((?:[İIi]rtifa|alt(?:itude)?|y[üu]kseklik)\s*[:=]?\s*()") + _SAYI + QStringLiteral(R"()\s*(m|ft)?)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& _CIFT_RE() {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("(") + _SAYI + QStringLiteral(R"()\s*[,;\s]\s*()") + _SAYI +
                                            QStringLiteral(")")));
    return re;
}

double _sayi(const QString& s) {
    QString t = s;
    t.replace(',', '.');
    const QByteArray b = t.toUtf8();
    const auto d = values::to_double(std::string_view(b.constData(), std::size_t(b.size())));
    if (!d) throw std::invalid_argument("not a number: " + t.toStdString());
    return *d;
}

std::optional<Konum> konum_ayristir(const QString& metin) {
    if (metin.isEmpty() || metin.size() > 300) return std::nullopt;
    QString s = metin.trimmed();

    std::optional<double> alt;
    const QRegularExpressionMatch m = _IRTIFA_RE().match(s);
    if (m.hasMatch()) {
        double a = _sayi(m.captured(1));
        if (m.captured(2).toLower() == QLatin1String("ft")) a *= FT_M;
        alt = a;
        s = s.left(m.capturedStart(0)) + QLatin1Char(' ') + s.mid(m.capturedEnd(0));
    }

    static const QRegularExpression konum(QStringLiteral(R"(^\s*konum\s*:?)"), QRegularExpression::CaseInsensitiveOption);
    s.remove(konum);
    s = s.trimmed();

    static const QString kenar = QStringLiteral(" ,;");
    qsizetype bas = 0, son = s.size();
    while (bas < son && kenar.contains(s[bas])) ++bas;
    while (son > bas && kenar.contains(s[son - 1])) --son;
    s = s.mid(bas, son - bas);

    const QRegularExpressionMatch cift = _CIFT_RE().match(s);
    if (!cift.hasMatch()) return std::nullopt;
    const double lat = _sayi(cift.captured(1));
    const double lon = _sayi(cift.captured(2));
    if (lat < -90.0 || lat > 90.0 || lon < -180.0 || lon > 180.0) return std::nullopt;
    return Konum{lat, lon, alt};
}

QString kopya_metni(double lat, double lon, double alt_m) {
    return QStringLiteral("Konum: ") + QString::number(lat, 'f', 6) + QStringLiteral(", ") + QString::number(lon, 'f', 6) +
           QStringLiteral(", İrtifa: ") + QString::number(alt_m, 'f', 1) + QStringLiteral("m");
}

// ---------------------------------------------------------------------------

_YapistirmaSuzgeci::_YapistirmaSuzgeci(QWidget* lat, QWidget* lon, QWidget* alt, bool alt_ft, QObject* parent)
    : QObject(parent), _lat(lat), _lon(lon), _alt(alt), _alt_ft(alt_ft) {}

bool _YapistirmaSuzgeci::uygula() {
    const QClipboard* pano = QGuiApplication::clipboard();
    if (!pano) return false;
    const std::optional<Konum> k = konum_ayristir(pano->text());
    if (!k) return false;
    yaz(_lat, QString::number(k->lat, 'f', 6));
    yaz(_lon, QString::number(k->lon, 'f', 6));
    if (k->alt && _alt) yaz(_alt, QString::number(_alt_ft ? *k->alt / FT_M : *k->alt, 'f', 1));
    // A pasted number past its box's range is said at once, as a typed one is.
    number_field::tutulani_soyle(QList<QWidget*>{_lat, _lon, _alt});
    return true;
}

bool _YapistirmaSuzgeci::eventFilter(QObject* /*nesne*/, QEvent* olay) {
    if (olay->type() != QEvent::KeyPress) return false;
    if (!static_cast<QKeyEvent*>(olay)->matches(QKeySequence::Paste)) return false;
    bool tuketildi = false;
    guard::run("Konum yapıştırma hatası: ", [&] { tuketildi = uygula(); }, &log());
    return tuketildi;
}

QPushButton* _dugme_ekle(_YapistirmaSuzgeci* suzgec, QWidget* son_alan) {
    if (!son_alan) return nullptr;
    QWidget* ust = son_alan->parentWidget();
    if (!ust) return nullptr;
    auto* form = qobject_cast<QFormLayout*>(ust->layout());
    if (!form) return nullptr;
    int satir = -1;
    QFormLayout::ItemRole rol;
    form->getWidgetPosition(son_alan, &satir, &rol);
    if (satir < 0) return nullptr;

    auto* dugme = new QPushButton(DUGME_METNI, ust);
    dugme->setToolTip(DUGME_IPUCU);
    // Enter in the dialog never presses it.
    dugme->setAutoDefault(false);
    dugme->setDefault(false);
    QPointer<_YapistirmaSuzgeci> s(suzgec);
    QPointer<QWidget> pencere(ust);
    QObject::connect(dugme, &QPushButton::clicked, dugme, [s, pencere] {
        guard::run("Konum yapıştırma hatası: ", [&] {
            if (s && s->uygula()) return;
            QMessageBox::information(pencere ? pencere->window() : nullptr, HATA_BASLIK, HATA_METNI);
        }, &log());
    });
    form->insertRow(satir + 1, dugme);
    return dugme;
}

_YapistirmaSuzgeci* konum_yapistirma_bagla(QWidget* lat, QWidget* lon, QWidget* alt, bool alt_ft, bool dugme) {
    auto* suzgec = new _YapistirmaSuzgeci(lat, lon, alt, alt_ft, lat);
    for (QWidget* alan : {lat, lon, alt}) {
        if (alan) suzgec_tak(alan, suzgec);
    }
    if (dugme) _dugme_ekle(suzgec, alt ? alt : lon);
    return suzgec;
}

}  // namespace coord_clipboard
