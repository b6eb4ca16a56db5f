#include "views/baro_setting_view.h"

#include "config.h"
#include "utils/guard.h"
#include "utils/json_text.h"
#include "utils/logger.h"
#include "utils/shown_text.h"
#include "utils/values.h"
#include "views/number_field.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace baro_setting_view {

namespace {

const QColor GRI{"#888888"};
const QString kYetkiNotu = QStringLiteral("Editing permission is required to enter QNH.");

QString qs(const std::string& s) { return QString::fromStdString(s); }

QString fixed(double x, int decimals) { return qs(values::format_fixed(x, decimals)); }

// A limit that is no number must not stop the table half-drawn: the default,
// with a warning once per bad value.
double eskime_saat() {
    const auto v = config::get("QNH_ESKIME_SAAT");
    const auto d = v ? values::to_double(*v) : std::nullopt;
    if (d) return *d;
    static std::string uyarilan;
    const std::string metin = v ? json_text::compact(*v) : std::string("(yok)");
    if (metin != uyarilan) {
        uyarilan = metin;
        applog::logger().warning("QNH_ESKIME_SAAT ayarı sayı değil (" + metin + "); 3 saat kullanılıyor");
    }
    return 3.0;
}

QTableWidgetItem* cell(const QString& text) { return new QTableWidgetItem(text); }

}  // namespace

QnhPenceresi::QnhPenceresi(QWidget* ana_, QnhSahibi sahip_) : QDialog(ana_), ana(ana_), sahip(std::move(sahip_)) {
    setWindowTitle("QNH and Transition Altitude");
    setObjectName("qnhPenceresi");
    setModal(false);
    resize(760, 520);

    auto* lay = new QVBoxLayout(this);
    aciklama = new QLabel(
        "QNH is entered manually and is shared by all users. The transition altitude (TA) comes from the table on "
        "the server; the transition level (TL) is computed from TA and QNH. A flight's altitude is shown against "
        "the nearest aerodrome with a TA: 'A050' below TA, 'FL350' above TL.",
        this);
    aciklama->setWordWrap(true);
    lay->addWidget(aciklama);

    auto* arama = new QHBoxLayout();
    arama->addWidget(new QLabel("Search:", this));
    ara = new QLineEdit(this);
    ara->setPlaceholderText("ICAO or aerodrome name");
    arama->addWidget(ara, 1);
    lay->addLayout(arama);
    connect(ara, &QLineEdit::textChanged, this, [this](const QString& t) { _suz(t); });

    tablo = new QTableWidget(0, int(BASLIKLAR.size()), this);
    tablo->setHorizontalHeaderLabels(BASLIKLAR);
    tablo->verticalHeader()->setVisible(false);
    tablo->setSelectionBehavior(QAbstractItemView::SelectRows);
    tablo->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* h = tablo->horizontalHeader();
    for (int c : {S_ICAO, S_TA, S_TL, S_QNH, S_SON}) h->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    h->setSectionResizeMode(S_AD, QHeaderView::Stretch);
    lay->addWidget(tablo, 1);

    bos = new QLabel(BOS_TABLO, this);
    bos->setAlignment(Qt::AlignCenter);
    bos->setWordWrap(true);
    lay->addWidget(bos, 1);

    auto* alt = new QHBoxLayout();
    durum = new QLabel(this);
    alt->addWidget(durum, 1);
    btn_kaydet = new QPushButton("Save", this);
    connect(btn_kaydet, &QPushButton::clicked, this, [this] { guard::run("QNH kaydedilemedi: ", [this] { kaydet(); }); });
    alt->addWidget(btn_kaydet);
    auto* kapat = new QPushButton("Close", this);
    connect(kapat, &QPushButton::clicked, this, &QDialog::close);
    alt->addWidget(kapat);
    lay->addLayout(alt);
}

bool QnhPenceresi::_duzenleyebilir() const { return sahip.duzenleyebilir && sahip.duzenleyebilir(); }

std::optional<double> QnhPenceresi::_kutu_degeri(const number_field::SayiKutusu* kutu) {
    const QString t = kutu->text().trimmed();
    if (t.isEmpty()) return std::nullopt;
    const auto d = values::to_double(std::string_view(t.toStdString()));
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return values::round_half_even(*d, 1);
}

QnhPenceresi::Degisenler QnhPenceresi::_degisenler() const {
    Degisenler out;
    for (const auto& [icao, kutu] : _kutular) {
        const auto yeni = _kutu_degeri(kutu);
        auto it = _yuklenen.find(icao);
        const std::optional<double> eski = it == _yuklenen.end() ? std::nullopt : it->second;
        if (yeni != eski) out.emplace_back(icao, yeni);
    }
    return out;
}

QString QnhPenceresi::_son_metni(const Json* kayit) {
    return _son_metni(kayit, kayit ? irtifa::qnh_yasi_saat(*kayit) : std::nullopt);
}

QString QnhPenceresi::_son_metni(const Json* kayit, std::optional<double> yas) {
    if (!kayit) return QStringLiteral("—");
    QString t;
    if (yas) yas = std::max(0.0, *yas);  // a clock ahead of ours is no negative age
    if (yas && *yas < 1.0) {
        t = fixed(*yas * 60.0, 0) + " min ago";
    } else if (!yas) {
        const Json& z = values::member(*kayit, "zaman");
        t = qs(z.is_null() ? std::string() : values::text_of(z));
    } else {
        t = fixed(*yas, 1) + " h ago";
    }
    const Json& k = values::member(*kayit, "kullanici");
    if (k.is_string() && !k.get_ref<const std::string&>().empty()) t += " (" + qs(k.get<std::string>()) + ")";
    return t;
}

void QnhPenceresi::durumu_goster(const irtifa::AltimetreDurumu& d) {
    std::map<std::string, std::optional<double>> bekleyen;
    if (!_kutular.empty())
        for (auto& [icao, v] : _degisenler()) bekleyen[icao] = v;
    const bool yetki = _duzenleyebilir();

    struct Satir {
        const Json* rec;
        std::string icao;
        std::optional<double> ta;
    };
    std::vector<Satir> satirlar;
    if (d.meydanlar.is_array()) {
        satirlar.reserve(d.meydanlar.size());
        for (const Json& m : d.meydanlar) {
            const Json& icao = values::member(m, "icao");
            satirlar.push_back({&m, icao.is_string() ? icao.get<std::string>() : values::text_of(icao),
                                values::to_finite(values::member(m, "ta_ft"))});
        }
    }
    std::stable_sort(satirlar.begin(), satirlar.end(), [](const Satir& a, const Satir& b) {
        if (a.ta.has_value() != b.ta.has_value()) return a.ta.has_value();
        return a.icao < b.icao;
    });

    // Read before anything is emptied.
    const double esik = eskime_saat();
    tablo->setUpdatesEnabled(false);
    const auto yeniden = qScopeGuard([this] { tablo->setUpdatesEnabled(true); });
    _kutular.clear();
    _yuklenen.clear();
    tablo->setRowCount(0);
    tablo->setRowCount(int(satirlar.size()));
    int ta_sayisi = 0;
    for (int r = 0; r < int(satirlar.size()); ++r) {
        const Satir& s = satirlar[std::size_t(r)];
        const Json* kayit = d.qnh_kaydi(s.icao);
        const auto hpa_okunan = kayit ? values::to_finite(values::member(*kayit, "hpa")) : std::nullopt;
        const bool qnh_var = hpa_okunan.has_value();
        const double hpa = hpa_okunan.value_or(0.0);
        if (s.ta) ++ta_sayisi;

        const Json& ad = values::member(*s.rec, "ad");
        auto* c_icao = cell(values::shown(s.icao));
        auto* c_ad = cell(ad.is_null() ? QString() : values::shown(values::text_of(ad)));
        auto* c_ta = cell(s.ta ? QString::number(static_cast<long long>(std::trunc(*s.ta))) : QStringLiteral("— (not in table)"));
        QString tl = QStringLiteral("—");
        if (s.ta && qnh_var && hpa != 0) {
            const long long fl = irtifa::gecis_seviyesi(*s.ta, hpa);
            if (fl != 0) tl = QString("FL%1").arg(fl, 3, 10, QChar('0'));
        }
        tablo->setItem(r, S_ICAO, c_icao);
        tablo->setItem(r, S_AD, c_ad);
        tablo->setItem(r, S_TA, c_ta);
        tablo->setItem(r, S_TL, cell(tl));

        number_field::SayiAyari ayar;
        if (qnh_var) ayar.deger = hpa;
        ayar.en_az = irtifa::QNH_ASGARI_HPA;
        ayar.en_cok = irtifa::QNH_AZAMI_HPA;
        ayar.ondalik = 1;
        ayar.adim = 1.0;
        ayar.bos_olabilir = true;
        auto* kutu = new number_field::SayiKutusu(qs(s.icao) + QStringLiteral(" QNH (hPa)"), ayar);
        _yuklenen[s.icao] = _kutu_degeri(kutu);
        if (auto it = bekleyen.find(s.icao); it != bekleyen.end())
            kutu->setText(it->second ? number_field::sayi_metni(*it->second) : QString());
        kutu->setEnabled(yetki);
        _kutular.emplace_back(s.icao, kutu);
        tablo->setCellWidget(r, S_QNH, kutu);

        const auto yas = kayit ? irtifa::qnh_yasi_saat(*kayit) : std::nullopt;
        auto* c_son = cell(_son_metni(kayit, yas));
        if (yas && *yas > esik) {
            c_son->setForeground(ESKI_RENK);
            c_son->setToolTip("QNH not updated for " + fixed(*yas, 0) + " hours");
        }
        tablo->setItem(r, S_SON, c_son);
        if (!s.ta)
            for (auto* c : {c_icao, c_ad, c_ta}) c->setForeground(GRI);
    }

    const int n = int(satirlar.size());
    tablo->setVisible(n > 0);
    bos->setVisible(n == 0);
    btn_kaydet->setEnabled(yetki && n > 0);
    QString metin = QString("%1 aerodromes, %2 with a TA.").arg(n).arg(ta_sayisi);
    if (!yetki) metin += QStringLiteral("  ") + kYetkiNotu;
    durum->setText(metin);
    _suz(ara->text());
}

void QnhPenceresi::_suz(const QString& metin) {
    const QString anahtar = metin.trimmed().toLower();
    for (int r = 0; r < tablo->rowCount(); ++r) {
        const auto* a = tablo->item(r, S_ICAO);
        const auto* b = tablo->item(r, S_AD);
        const QString satir = ((a ? a->text() : QString()) + " " + (b ? b->text() : QString())).toLower();
        tablo->setRowHidden(r, !anahtar.isEmpty() && !satir.contains(anahtar));
    }
}

void QnhPenceresi::kaydet() {
    if (number_field::tutulani_soyle(this, QStringLiteral("\nCheck the value and press Save again."))) return;
    Degisenler degisen = _degisenler();
    if (degisen.empty()) {
        durum->setText("No changes.");
        return;
    }
    std::stable_sort(degisen.begin(), degisen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList hatalar;
    for (const auto& [icao, deger] : degisen) {
        std::pair<bool, Json> sonuc{false, Json("QNH cannot be saved from this window.")};
        if (sahip.kaydet) sonuc = sahip.kaydet(icao, deger);
        if (sonuc.first)
            _yuklenen[icao] = deger;
        else
            hatalar << qs(icao) + ": " + qs(values::text_of(sonuc.second));
    }
    if (!hatalar.isEmpty()) {
        if (_uyari_kutusu)
            _uyari_kutusu("QNH Not Saved", hatalar.join("\n"));
        else
            QMessageBox::warning(this, "QNH Not Saved", hatalar.join("\n"));
    }
    if (sahip.altimetre) durumu_goster(sahip.altimetre());
    QString metin = QString("%1 QNH saved").arg(int(degisen.size()) - int(hatalar.size()));
    if (!hatalar.isEmpty()) metin += QString(", %1 errors").arg(hatalar.size());
    durum->setText(metin + ".");
}

}  // namespace baro_setting_view
