/*
 * Shows the session's alerts as a table and draws a bell icon in a requested colour and size. The
 * constructor builds the widgets but loads no rows; yenile() does that by copying the owner's list
 * into _kayitlar and writing one row per record in the same order. That shared order lets a
 * double-click turn a row number back into a record. Going to an alert and clearing the history
 * are passed to the callbacks in sahip_.
 */
#include "views/alert_log_view.h"

#include "utils/guard.h"
#include "utils/shown_text.h"
#include "utils/values.h"
#include "views/record_list.h"

#include <QByteArray>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace alert_log_view {

// The map is built on the first call and shared by reference afterwards. It has no lock and holds
// icons made from QPixmap, so it belongs to the GUI thread.
std::map<std::pair<QString, int>, QIcon>& _ikon_onbellek() {
    static std::map<std::pair<QString, int>, QIcon> onbellek;
    return onbellek;
}

QIcon can_ikonu(const QString& renk, int boy) {
    auto& onbellek = _ikon_onbellek();
    const auto anahtar = std::make_pair(renk, boy);
    // The colour is compared as text, so "#e53935" and "#E53935" would be rendered and stored
    // separately.
    if (auto it = onbellek.find(anahtar); it != onbellek.end()) return it->second;
    QString svg = QString::fromUtf8(_CAN_SVG.data(), qsizetype(_CAN_SVG.size()));
    svg.replace(QStringLiteral("{renk}"), renk);
    QSvgRenderer cizici(svg.toUtf8());
    QPixmap resim(boy, boy);
    resim.fill(Qt::transparent);
    QPainter boya(&resim);
    boya.setRenderHint(QPainter::Antialiasing);
    cizici.render(&boya, QRectF(0, 0, boy, boy));
    // Painting has to finish before the pixmap is copied into the icon, because a pixmap should
    // not be shared while a painter is active on it.
    boya.end();
    QIcon ikon(resim);
    onbellek.emplace(anahtar, ikon);
    return ikon;
}

}  // namespace alert_log_view

namespace {

namespace av = alert_log_view;

// Call signs, tracks and zone names come from feeds and records: shown as text.
QString metin_of(const Json& v) { return values::shown(v.is_string() ? v.get<std::string>() : values::text_of(v)); }

QString tur_adi(const Json& tur) {
    const QString t = metin_of(tur);
    for (const auto& [kod, ad] : av::TUR_ADLARI)
        if (t == QLatin1String(kod.data(), qsizetype(kod.size()))) return QString::fromUtf8(ad);
    return t;
}

// A value that is not a string, or does not parse, gives an invalid QDateTime, which yenile()
// turns into an empty time cell. No time zone conversion is made: "2024-05-01T10:00:00Z" shows as
// 10:00:00.
QDateTime zaman_of(const Json& v) {
    if (!v.is_string()) return QDateTime();
    return QDateTime::fromString(QString::fromStdString(v.get<std::string>()), Qt::ISODateWithMs);
}

// Tests the raw code rather than the displayed name, so rewording TUR_ADLARI does not affect the
// highlight or the emergency count.
bool acil_mi(const Json& kayit) {
    const Json& t = values::member(kayit, "tur");
    return t.is_string() && t.get<std::string>() == "acil";
}

}  // namespace

IkazGecmisiPenceresi::IkazGecmisiPenceresi(QWidget* ana_pencere, av::IkazSahibi sahip)
    : QDialog(ana_pencere), ana(ana_pencere), sahip_(std::move(sahip)) {
    setWindowTitle(QStringLiteral("Alert History"));
    setObjectName(QStringLiteral("ikazGecmisiPenceresi"));
    resize(780, 380);

    auto* yerlesim = new QVBoxLayout(this);
    record_list::aciklama_ekle(yerlesim, QStringLiteral("Zone violation and emergency alerts occurring in this session "
                                                        "(newest at top). Double-click a row to zoom to the flight."));

    tablo = record_list::tablo(av::BASLIKLAR);
    // Row r must stay record r of _kayitlar. Sorting would move rows, even while yenile() is
    // filling them, and a double-click would then open another record.
    tablo->setSortingEnabled(false);
    auto* baslik = tablo->horizontalHeader();
    for (int s : {av::S_SAAT, av::S_TUR, av::S_UCUS, av::S_IRTIFA}) baslik->setSectionResizeMode(s, QHeaderView::ResizeToContents);
    baslik->setSectionResizeMode(av::S_AYRINTI, QHeaderView::Stretch);
    connect(tablo, &QTableWidget::cellDoubleClicked, this, &IkazGecmisiPenceresi::_cift_tik);
    yerlesim->addWidget(tablo, 1);

    bos = new QLabel(av::BOS_METIN);
    bos->setAlignment(Qt::AlignCenter);
    yerlesim->addWidget(bos, 1);

    btn_temizle = new QPushButton(QStringLiteral("Clear History"));
    connect(btn_temizle, &QPushButton::clicked, this, [this] { _temizle(); });
    sayac = record_list::alt_satir(this, yerlesim, {btn_temizle});
}

const Json& IkazGecmisiPenceresi::_liste() const { return record_list::liste_ya_da_bos(sahip_.liste); }

// Row r must already exist. The table owns the new item and deletes it on the next refill, so the
// returned pointer is for immediate styling only. Leaving out ItemIsEditable keeps a double-click
// from opening a cell editor.
QTableWidgetItem* IkazGecmisiPenceresi::_hucre(int r, int s, const QString& metin, const QString& ipucu) {
    auto* oge = new QTableWidgetItem(metin);
    oge->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (!ipucu.isEmpty()) oge->setToolTip(ipucu);
    tablo->setItem(r, s, oge);
    return oge;
}

void IkazGecmisiPenceresi::yenile() {
    const Json& liste = _liste();
    // A copy, so that a double-click still finds the record shown in its row after the owner's
    // list has changed.
    _kayitlar = liste;
    struct Cizimsiz {  // no repaint per cell; on again even when a row fails
        QWidget* w;
        ~Cizimsiz() { w->setUpdatesEnabled(true); }
    } cizimsiz{tablo};
    tablo->setUpdatesEnabled(false);
    tablo->setRowCount(0);
    tablo->setRowCount(int(_kayitlar.size()));
    int acil = 0;
    int r = 0;
    for (const Json& kayit : _kayitlar) {
        const QDateTime zaman = zaman_of(values::member(kayit, "zaman"));
        if (zaman.isValid())
            _hucre(r, av::S_SAAT, zaman.toString(QStringLiteral("HH:mm:ss")),
                   zaman.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
        else
            _hucre(r, av::S_SAAT, QString());

        auto* tur = _hucre(r, av::S_TUR, tur_adi(values::member(kayit, "tur")));
        if (acil_mi(kayit)) {
            ++acil;
            tur->setForeground(QColor(av::RENK_VAR));
            QFont yazi = tur->font();
            yazi.setBold(true);
            tur->setFont(yazi);
        }

        const QString iz = metin_of(values::member(kayit, "iz"));
        _hucre(r, av::S_UCUS, metin_of(values::member(kayit, "cagri")),
               QStringLiteral("Track: %1").arg(iz.isEmpty() ? QStringLiteral("?") : iz));

        const QString ayrinti = metin_of(values::member(kayit, "ayrinti"));
        _hucre(r, av::S_AYRINTI, ayrinti, ayrinti);

        // A fraction is cut off towards zero.
        const auto ft = values::to_finite(values::member(kayit, "irtifa_ft"));
        // Adding 0.0 turns negative zero into plain zero: -0.4 truncates to -0.0 and is shown as
        // "0 ft", not "-0 ft". Likewise 35000.9 becomes "35000 ft".
        _hucre(r, av::S_IRTIFA,
               ft ? QString::fromStdString(values::format_fixed(std::trunc(*ft) + 0.0, 0)) + QStringLiteral(" ft")
                  : QStringLiteral("unknown"));
        ++r;
    }
    tablo->resizeRowsToContents();

    const bool var = !liste.empty();
    tablo->setVisible(var);
    bos->setVisible(!var);
    btn_temizle->setEnabled(var);
    sayac->setText(var ? QStringLiteral("%1 alerts · %2 emergency").arg(_kayitlar.size()).arg(acil) : QString());
}

// The range check comes before the cast to size_t, where a negative row would become a huge index.
// The callback receives a reference into _kayitlar, which the next yenile() replaces.
void IkazGecmisiPenceresi::_cift_tik(int satir, int /*_sutun*/) {
    if (satir < 0 || satir >= int(_kayitlar.size()) || !sahip_.ikaza_git) return;
    guard::run("İkaz geçmişi: ikaza gidilemedi: ", [&] { sahip_.ikaza_git(_kayitlar[std::size_t(satir)]); });
}

// "No" is the default button, so pressing Enter straight away keeps the history. The table is not
// touched here; its rows change at the next yenile().
void IkazGecmisiPenceresi::_temizle() {
    const auto cevap = QMessageBox::question(this, QStringLiteral("Clear History"),
                                             QStringLiteral("Are you sure you want to clear the alert history for this session?"),
                                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (cevap != QMessageBox::Yes) return;
    if (sahip_.ikaz_gecmisini_temizle)
        guard::run("İkaz geçmişi temizlenemedi: ", [&] { sahip_.ikaz_gecmisini_temizle(); });
}
