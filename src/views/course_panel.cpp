#include "views/course_panel.h"

#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/shown_text.h"
#include "utils/values.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace course_panel {

namespace {

const char* BILGI_IPUCU = "Enter two locations and click Calculate.";
const char* HESAPLANIYOR = "Calculating...";

// The geodata server's words (names, reasons, warnings), shown as text.
QString metin(const Json& v) { return values::shown(values::text_of(v)); }

QString alan_adi(const QString& alan) { return alan == ALANLAR[0] ? "From" : "To"; }

QLabel* etiket(const QString& text, const QString& style, bool wrap) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    if (!style.isEmpty()) l->setStyleSheet(style);
    l->setWordWrap(wrap);
    return l;
}

}  // namespace

QString rota_ciz_js(const Json& veri, const Json& yerler) { return PageApi::rota_ciz_script(rota_nesnesi(veri, yerler)); }

void calisanlari_birak(std::vector<Calisan>& calisan) {
    for (const Calisan& c : calisan) {
        QThread* t = c.thread.data();
        if (!t || !t->isRunning()) continue;
        // Without a parent it outlives the tab and deletes itself (and its
        // request) on finished, as wired at its start.
        t->setParent(nullptr);
    }
    calisan.clear();
}

// ---- the tab ----

RotaMesafeWidget::RotaMesafeWidget(QWidget* parent) : QWidget(parent) { _arayuz(); }

RotaMesafeWidget::~RotaMesafeWidget() { calisanlari_birak(_calisan); }

void RotaMesafeWidget::_arayuz() {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(6);
    auto* grid = new QGridLayout;
    grid->setSpacing(4);
    for (int i = 0; i < int(ALANLAR.size()); ++i) {
        const QString key = ALANLAR[i];
        grid->addWidget(new QLabel(i == 0 ? "From:" : "To:"), 2 * i, 0);
        auto* edit = new QLineEdit;
        edit->setPlaceholderText("Place name (e.g. Kangal / Sivas) or lat, lon");
        edit->setClearButtonEnabled(true);
        connect(edit, &QLineEdit::returnPressed, this, [this] { guard::run("Yol mesafesi hesaplanamadı: ", [this] { hesapla(); }); });
        connect(edit, &QLineEdit::textEdited, this, [this, key](const QString&) { _etiket.erase(key.toStdString()); });
        grid->addWidget(edit, 2 * i, 1);
        auto* cmb = new QComboBox;
        cmb->hide();
        connect(cmb, &QComboBox::activated, this, [this, key](int index) {
            guard::run("Seçenek uygulanamadı: ", [&] { _alternatif_secildi(key, index); });
        });
        grid->addWidget(cmb, 2 * i + 1, 1);
        alan[key] = edit;
        cmb_alt[key] = cmb;
    }
    lay->addLayout(grid);

    auto* row = new QHBoxLayout;
    btn_degistir = new QPushButton(QString::fromUtf8("⇅ Swap"));
    btn_hesapla = new QPushButton(QString::fromUtf8("📏 Calculate"));
    btn_hesapla->setObjectName("btnAccentGreen");
    btn_temizle = new QPushButton(QString::fromUtf8("🧹 Clear"));
    btn_temizle->setObjectName("btnAccentRed");
    connect(btn_degistir, &QPushButton::clicked, this, [this] { guard::run("Uçlar değiştirilemedi: ", [this] { yer_degistir(); }); });
    connect(btn_hesapla, &QPushButton::clicked, this, [this] { guard::run("Yol mesafesi hesaplanamadı: ", [this] { hesapla(); }); });
    connect(btn_temizle, &QPushButton::clicked, this, [this] { guard::run("Yol mesafesi temizlenemedi: ", [this] { temizle(); }); });
    row->addWidget(btn_degistir);
    row->addWidget(btn_hesapla);
    row->addWidget(btn_temizle);
    lay->addLayout(row);

    lbl_karayolu = etiket("", "font-size: 15px; font-weight: bold;", true);
    lbl_kus = etiket("", "", false);
    lbl_bilgi = etiket(BILGI_IPUCU, "font-size: 11px;", true);
    lbl_uyari = etiket("", "font-size: 11px; color: #c0392b;", true);
    for (QLabel* l : {lbl_karayolu, lbl_kus, lbl_bilgi, lbl_uyari}) lay->addWidget(l);
    lay->addStretch(1);
}

void RotaMesafeWidget::baglan(geodata_link::Metin sunucu_url, geodata_link::Metin token, PageApi::Sink js_calistir) {
    _sunucu_url = std::move(sunucu_url);
    _token = std::move(token);
    _js = std::move(js_calistir);
}

void RotaMesafeWidget::nokta_ayarla(const QString& alan_key, const Json& yer, bool listeyi_gizle) {
    if (!alan.contains(alan_key) || bos(yer) || !yer.is_object()) return;
    const auto k = konum(yer);
    if (!k) return;  // nothing to calculate from
    alan[alan_key]->setText(QString::fromStdString(values::format_fixed(k->first, 6) + ", " +
                                                   values::format_fixed(k->second, 6)));
    Json kayit = yer;
    kayit["kaynak"] = "yer";
    _etiket[alan_key.toStdString()] = std::move(kayit);
    if (listeyi_gizle) cmb_alt[alan_key]->hide();
    lbl_bilgi->setText(alan_adi(alan_key) + ": " + yer_metni(yer));
}

void RotaMesafeWidget::yer_degistir() {
    QLineEdit* a = alan[ALANLAR[0]];
    QLineEdit* b = alan[ALANLAR[1]];
    const QString ta = a->text();
    a->setText(b->text());
    b->setText(ta);
    const Json eski = _etiket;
    _etiket = Json::object();
    const std::string k0 = ALANLAR[0].toStdString(), k1 = ALANLAR[1].toStdString();
    if (!bos(eski, k1.c_str())) _etiket[k0] = eski[k1];
    if (!bos(eski, k0.c_str())) _etiket[k1] = eski[k0];
    for (QComboBox* c : cmb_alt) c->hide();
}

void RotaMesafeWidget::hesapla() {
    const QString nereden = alan[ALANLAR[0]]->text().trimmed();
    const QString nereye = alan[ALANLAR[1]]->text().trimmed();
    ++_sira;
    // An attempt that stops here supersedes the one still "Calculating...":
    // that label would otherwise never change again.
    auto dur = [this](const QString& neden) {
        lbl_bilgi->setText(neden);
        if (lbl_karayolu->text() == HESAPLANIYOR) lbl_karayolu->clear();
    };
    if (nereden.isEmpty() || nereye.isEmpty()) return dur("Both From and To fields must be filled.");
    const std::optional<std::string> url = _sunucu_url ? _sunucu_url() : std::nullopt;
    if (!url || url->empty())
        return dur(QString::fromUtf8("⚠ Server is not connected — distance is calculated from server data."));
    lbl_karayolu->setText(HESAPLANIYOR);
    lbl_kus->clear();
    lbl_uyari->clear();
    auto* istek = new geodata_link::RotaIstegi(url, nereden.toStdString(), nereye.toStdString(), _sira, _token);
    istegi_baslat(this, istek, _calisan, [this](int sira, const Json& veri, const QString& hata) {
        guard::run("Yol mesafesi yanıtı işlenemedi: ", [&] { _bitti(sira, veri, hata); });
    });
}

void RotaMesafeWidget::_bitti(int sira, const Json& veri, const QString& hata) {
    if (sira != _sira) return;
    if (!hata.isEmpty()) {
        lbl_karayolu->clear();
        lbl_bilgi->setText(QString::fromUtf8("⚠ ") + values::shown(hata));
        applog::logger().warning("Road distance could not be retrieved: " + hata.toStdString());
        return;
    }
    static const Json yok = Json::object();
    const Json& karayolu = values::member(veri, "karayolu");
    const Json& yol = bos(karayolu) ? yok : karayolu;
    if (!bos(yol, "var")) {
        lbl_karayolu->setText("Road: " + km_metni(values::member(yol, "mesafe_km")) + QString::fromUtf8("  ·  approx. ") +
                              sure_metni(values::member(yol, "sure_dk")));
    } else {
        lbl_karayolu->setText("Road distance could not be calculated");
        lbl_uyari->setText(metin(values::member(yol, "neden")));
    }
    lbl_kus->setText("As the crow flies: " + km_metni(values::member(veri, "kus_ucusu_km")));

    Json yerler = Json::object();
    for (const QString& key : ALANLAR) {
        const std::string k = key.toStdString();
        const Json& u = values::member(veri, k);
        const Json uc_kaydi = u.is_object() ? u : Json::object();
        if (values::member(uc_kaydi, "kaynak") == Json("koordinat") && _etiket.contains(k)) {
            Json yer = _etiket[k];
            yer["lat"] = values::member(uc_kaydi, "lat");
            yer["lon"] = values::member(uc_kaydi, "lon");
            yerler[k] = std::move(yer);
        } else {
            yerler[k] = uc_kaydi;
            _alternatifleri_goster(key, uc_kaydi);
        }
    }
    lbl_bilgi->setText("From: " + yer_metni(yerler["nereden"]) + "\nTo: " + yer_metni(yerler["nereye"]));

    const Json& uyarilar = values::member(veri, "uyarilar");
    if (!bos(uyarilar)) {
        QStringList satirlar{lbl_uyari->text()};
        if (uyarilar.is_array())
            for (const Json& w : uyarilar) satirlar << (bos(w) ? QString() : metin(w));
        else if (uyarilar.is_string())
            satirlar << metin(uyarilar);  // one warning, not its letters
        satirlar.removeAll(QString());
        lbl_uyari->setText(satirlar.join("\n"));
    }
    _haritaya_ciz(veri, yerler);
}

void RotaMesafeWidget::_alternatifleri_goster(const QString& key, const Json& yer) {
    QComboBox* cmb = cmb_alt[key];
    const Json& a = values::member(yer, "alternatifler");
    cmb->clear();
    if (!a.is_array() || a.empty()) {
        cmb->hide();
        return;
    }
    cmb->addItem("Another '" + metin(values::member(yer, "ad")) + "'? (" + QString::number(a.size()) + " options)");
    for (const Json& alt : a) cmb->addItem(yer_metni(alt), QVariant::fromValue(alt));
    cmb->show();
}

void RotaMesafeWidget::_alternatif_secildi(const QString& key, int indeks) {
    QComboBox* cmb = cmb_alt.value(key);
    if (!cmb) return;
    const QVariant d = cmb->itemData(indeks);
    if (!d.isValid() || !d.canConvert<Json>()) return;
    nokta_ayarla(key, d.value<Json>(), false);
    hesapla();
}

void RotaMesafeWidget::temizle() {
    ++_sira;
    for (const QString& key : ALANLAR) {
        alan[key]->clear();
        cmb_alt[key]->hide();
    }
    _etiket = Json::object();
    lbl_karayolu->clear();
    lbl_kus->clear();
    lbl_uyari->clear();
    lbl_bilgi->setText(BILGI_IPUCU);
    if (_js) PageApi(_js).rota_temizle();
}

void RotaMesafeWidget::_haritaya_ciz(const Json& veri, const Json& yerler) {
    if (!_js) return;
    PageApi(_js).rota_ciz(rota_nesnesi(veri, yerler));
}

}  // namespace course_panel
