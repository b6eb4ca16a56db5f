#include "views/zone_alert_view.h"

#include "utils/shown_text.h"
#include "utils/guard.h"
#include "utils/irtifa.h"
#include "utils/values.h"
#include "utils/zone_alert_rules.h"
#include "views/airspace_filter_view.h"
#include "views/record_list.h"

#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace zone_alert_view {

std::u32string _sira_anahtari(const Json& ad) {
    if (ad.is_null()) return {};
    return QString::fromStdString(values::text_of(ad)).toLower().toStdU32String();
}

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The name a row shows: `ad` as text, else the key.
QString gosterilen_ad(const Json& t) {
    const Json& ad = values::member(t, "ad");
    const std::string a = ad.is_null() ? std::string() : values::text_of(ad);
    return qs(a.empty() ? values::text_of(values::member(t, "anahtar")) : a);
}

bool aktif_mi(const Json& t) {
    const Json& a = values::member(t, "aktif");
    return !(a.is_boolean() && !a.get<bool>());
}

QString kaynak_metni(const Json& k) {
    const std::string s = k.is_null() ? std::string() : values::text_of(k);
    for (const auto& [anahtar, metin] : KAYNAK_ADLARI)
        if (anahtar == s) return QString::fromUtf8(metin);
    return qs(s);
}

}  // namespace

QString sinir_hucresi(const Json& s, bool alt_sinir) {
    try {
        return QString::fromStdString(irtifa::sinir_metni(s, alt_sinir));
    } catch (...) {
        // Beyond the whole feet a text is written with: the value as stored.
        const Json& ft = values::member(s, "ft");
        return qs((ft.is_number() ? json_text::repr(ft.get<double>()) : values::text_of(ft)) + " ft " + irtifa::referans_temizle(values::member(s, "ref"), "MSL"));
    }
}

}  // namespace zone_alert_view

namespace zv = zone_alert_view;

BolgeUyariListesiPenceresi::BolgeUyariListesiPenceresi(QWidget* ana_pencere, zv::BolgeUyariSahibi sahip_)
    : QDialog(ana_pencere), ana(ana_pencere), sahip(std::move(sahip_)) {
    setWindowTitle(QStringLiteral("Zone Alerts"));
    setObjectName(QStringLiteral("bolgeUyariPenceresi"));
    resize(760, 360);

    auto* yer = new QVBoxLayout(this);
    record_list::aciklama_ekle(yer, QStringLiteral(
        "An audible and visual alert is triggered when an ASTERIX track enters these zones (including altitude "
        "range). Unchecked alerts are saved but disabled. Double-click a row to zoom to the zone."));

    tablo = record_list::tablo(zv::BASLIKLAR, this);
    QHeaderView* h = tablo->horizontalHeader();
    for (int s : {zv::S_AKTIF, zv::S_KAYNAK, zv::S_IRTIFA, zv::S_SIL}) h->setSectionResizeMode(s, QHeaderView::ResizeToContents);
    h->setSectionResizeMode(zv::S_BOLGE, QHeaderView::Interactive);
    tablo->setColumnWidth(zv::S_BOLGE, 170);
    h->setSectionResizeMode(zv::S_ETIKET, QHeaderView::Stretch);
    connect(tablo, &QTableWidget::itemChanged, this, &BolgeUyariListesiPenceresi::_tik_degisti);
    connect(tablo, &QTableWidget::cellDoubleClicked, this, &BolgeUyariListesiPenceresi::_cift_tik);
    yer->addWidget(tablo, 1);

    bos = new QLabel(zv::BOS_METIN);
    bos->setAlignment(Qt::AlignCenter);
    bos->setWordWrap(true);
    yer->addWidget(bos, 1);

    sinir_notu = new QLabel;
    sinir_notu->setTextFormat(Qt::PlainText);  // names are never markup
    sinir_notu->setWordWrap(true);
    sinir_notu->setStyleSheet(QStringLiteral("color: #e67e22;"));
    sinir_notu->hide();
    yer->addWidget(sinir_notu);

    sayac = record_list::alt_satir(this, yer);
}

const Json& BolgeUyariListesiPenceresi::_liste() const { return record_list::liste_ya_da_bos(sahip.liste); }

std::vector<std::string> BolgeUyariListesiPenceresi::_sinir_sorunlari(const Json& t) const {
    // The owner's word on what the stored limits held, else the list's own values.
    const std::string anahtar = values::text_of(values::member(t, "anahtar"));
    if (sahip.sinir_sorunlari)
        if (auto s = sahip.sinir_sorunlari(anahtar); !s.empty()) return s;
    return zone_alert::sinir_sorunlari(t);
}

void BolgeUyariListesiPenceresi::yenile() {
    const Json& liste = _liste();
    std::vector<std::pair<std::u32string, const Json*>> sirali;
    sirali.reserve(liste.size());
    for (const Json& t : liste) sirali.emplace_back(zv::_sira_anahtari(values::member(t, "ad")), &t);
    std::stable_sort(sirali.begin(), sirali.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    tablo->blockSignals(true);
    try {
        tablo->setRowCount(0);
        for (const auto& [_, t] : sirali) _satir_ekle(*t);
    } catch (...) {
        tablo->blockSignals(false);
        throw;
    }
    tablo->blockSignals(false);
    tablo->resizeRowsToContents();
    QStringList notlar;
    for (const auto& [_, t] : sirali)
        for (const std::string& s : _sinir_sorunlari(*t)) notlar << zv::gosterilen_ad(*t) + ": " + QString::fromStdString(s);
    sinir_notu->setText(notlar.isEmpty() ? QString()
                                         : QStringLiteral("⚠ Bu sınırlar kullanılamıyor; uyarıyı haritada yeniden "
                                                          "tanımlayın (🔔 Define Alert):\n") +
                                               values::shown(notlar.join('\n')));
    sinir_notu->setVisible(!notlar.isEmpty());
    const bool var = !liste.empty();
    tablo->setVisible(var);
    bos->setVisible(!var);
    if (!var) {
        sayac->setText(QString());
        return;
    }
    const auto aktif = std::count_if(liste.begin(), liste.end(), [](const Json& t) { return zv::aktif_mi(t); });
    sayac->setText(QStringLiteral("%1 alerts · %2 active").arg(qulonglong(liste.size())).arg(qlonglong(aktif)));
}

void BolgeUyariListesiPenceresi::_metin(int r, int s, const QString& metin, const QString& ipucu) {
    auto* it = new QTableWidgetItem(values::shown(metin));
    it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    // Names and labels are never markup, in a tool tip either.
    if (!ipucu.isEmpty()) it->setToolTip(airspace_filter_view::duz_ipucu(values::shown(ipucu)));
    tablo->setItem(r, s, it);
}

void BolgeUyariListesiPenceresi::_satir_ekle(const Json& t) {
    const int r = tablo->rowCount();
    tablo->insertRow(r);
    const Json& anahtar_j = values::member(t, "anahtar");
    const QString anahtar = anahtar_j.is_null() ? QString() : QString::fromStdString(values::text_of(anahtar_j));
    const QString ad = zv::gosterilen_ad(t);

    auto* tik = new QTableWidgetItem();
    tik->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    tik->setCheckState(zv::aktif_mi(t) ? Qt::Checked : Qt::Unchecked);
    tik->setData(Qt::UserRole, anahtar);
    tik->setToolTip(QStringLiteral("Unchecking disables the alert without deleting it"));
    tablo->setItem(r, zv::S_AKTIF, tik);

    _metin(r, zv::S_BOLGE, ad, ad + QStringLiteral(" — double-click to navigate"));
    _metin(r, zv::S_KAYNAK, zv::kaynak_metni(values::member(t, "kaynak")));
    const auto sorunlar = _sinir_sorunlari(t);
    QStringList ipucu;
    for (const std::string& s : sorunlar) ipucu << QString::fromStdString(s);
    _metin(r, zv::S_IRTIFA,
           (sorunlar.empty() ? QString() : QStringLiteral("⚠ ")) + zv::sinir_hucresi(values::member(t, "alt"), true) +
               QStringLiteral(" – ") + zv::sinir_hucresi(values::member(t, "ust"), false),
           ipucu.join('\n'));
    const Json& et = values::member(t, "etiket");
    const QString etiket = et.is_null() ? QString() : QString::fromStdString(values::text_of(et));
    _metin(r, zv::S_ETIKET, etiket, etiket);

    auto* sil = new QPushButton(QStringLiteral("Delete"));
    sil->setProperty("anahtar", anahtar);
    sil->setToolTip(QStringLiteral("Delete this alert"));
    connect(sil, &QPushButton::clicked, this, [this, anahtar, ad](bool) { _sil(anahtar, ad); });
    tablo->setCellWidget(r, zv::S_SIL, sil);
}

void BolgeUyariListesiPenceresi::_tik_degisti(QTableWidgetItem* it) {
    if (!it || it->column() != zv::S_AKTIF) return;
    const std::string anahtar = it->data(Qt::UserRole).toString().toStdString();
    const bool aktif = it->checkState() == Qt::Checked;
    if (sahip.bolge_uyarisi_aktif_yap)
        guard::run("Bölge uyarısı değiştirilemedi: ", [&] { sahip.bolge_uyarisi_aktif_yap(anahtar, aktif); });
    // The refill deletes the item that is notifying: it runs on the next turn of
    // the event loop, once the table is done with it. A toggle the owner did not
    // take springs back then.
    if (_tazeleme_sirada) return;
    _tazeleme_sirada = true;
    QTimer::singleShot(0, this, [this] {
        _tazeleme_sirada = false;
        guard::run("Bölge uyarıları penceresi tazelenemedi: ", [this] { yenile(); });
    });
}

void BolgeUyariListesiPenceresi::_cift_tik(int satir, int sutun) {
    if (sutun == zv::S_AKTIF || sutun == zv::S_SIL) return;
    QTableWidgetItem* it = tablo->item(satir, zv::S_AKTIF);
    if (!it) return;
    const std::string anahtar = it->data(Qt::UserRole).toString().toStdString();
    if (anahtar.empty() || !sahip.bolge_uyarisina_git) return;
    guard::run("Bölgeye gidilemedi: ", [&] { sahip.bolge_uyarisina_git(anahtar); });
}

void BolgeUyariListesiPenceresi::_sil(const QString& anahtar, const QString& ad) {
    QMessageBox soru(QMessageBox::Question, QStringLiteral("Delete Alert"),
                     QStringLiteral("\"%1\" zone alert will be deleted. Are you sure?").arg(values::shown(ad)),
                     QMessageBox::Yes | QMessageBox::No, this);
    soru.setDefaultButton(QMessageBox::No);
    soru.setTextFormat(Qt::PlainText);  // the name is never markup
    if (soru.exec() != QMessageBox::Yes) return;
    if (sahip.bolge_uyarisi_sil)
        guard::run("Bölge uyarısı silinemedi: ", [&] { sahip.bolge_uyarisi_sil(anahtar.toStdString()); });
    guard::run("Bölge uyarıları penceresi tazelenemedi: ", [this] { yenile(); });
}
