// The imagery request dialog and the "My Image Requests" window.

#include "views/imagery_order_view.h"

#include "config.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/imagery_order.h"
#include "utils/json_text.h"
#include "utils/logger.h"
#include "utils/shown_text.h"
#include "utils/values.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextCursor>
#include <QVBoxLayout>

#include <climits>
#include <cmath>
#include <stdexcept>

namespace imagery_order_view {

namespace io = imagery_order;

namespace {

constexpr const char* LOG_ONEKI = "[GORUNTU_ISTEK] ";

QString qs(const std::string& s) { return QString::fromStdString(s); }

QString sabit(double x, int basamak) { return qs(values::format_fixed(x, basamak)); }

void renkli_yaz(QLabel* lbl, const QString& metin, const QString& renk) {
    lbl->setText(metin);
    lbl->setStyleSheet(renk.isEmpty() ? QString() : QString("color: %1;").arg(renk));
}

// The owner's list holds records with an integer id and a status only; anything
// else is refused before a widget is touched.
void kayitlari_denetle(const Json& istekler, const char* nerede) {
    for (const auto& r : istekler) {
        if (!io::istek_no(r) || values::is_blank(values::member(r, "durum")))
            throw std::invalid_argument(std::string(nerede) + ": istek kaydında tam sayı id veya durum yok: " +
                                        json_text::compact(r));
    }
}

const Json& liste_ya_da_bos(const Json& v) {
    static const Json bos = Json::array();
    return v.is_array() ? v : bos;
}

}  // namespace

QString ilk_kod_noktalari(const QString& s, std::size_t n) {
    qsizetype i = 0;
    for (std::size_t k = 0; i < s.size() && k < n; ++k)
        i += (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ? 2 : 1;
    return s.left(i);
}

int not_azami_ayari() {
    const auto v = config::get("GORUNTU_ISTEK_NOT_AZAMI");
    if (!v) return NOT_AZAMI_VARSAYILAN;
    const auto d = io::_sayi(*v);
    if (d && *d >= 1.0 && std::floor(*d) == *d) return *d >= double(INT_MAX) ? INT_MAX : int(*d);
    applog::logger().warning(std::string(LOG_ONEKI) + "GORUNTU_ISTEK_NOT_AZAMI ayarı 1 veya daha büyük bir tam sayı değil (" +
                             json_text::compact(*v) + "); " + std::to_string(NOT_AZAMI_VARSAYILAN) + " kullanılıyor");
    return NOT_AZAMI_VARSAYILAN;
}

QString duz_ipucu(const QString& metin) {
    return "<p style=\"white-space:pre-wrap\">" + helpers::html_kacir(metin) + "</p>";
}

// ------------------------------------------------------------ request dialog

ImageryOrderPenceresi::ImageryOrderPenceresi(QWidget* parent, const Json& shape_id_, const Json& ad_, const Json& kutu_)
    : QDialog(parent) {
    for (const char* k : {"min_lon", "max_lon", "min_lat", "max_lat"})
        if (!io::_sayi(values::member(kutu_, k)))
            throw std::invalid_argument(std::string("istek kutusunda ") + k + " yok: " + json_text::compact(kutu_));
    shape_id = qs(values::text_of(shape_id_));
    ad = qs(values::text_of(ad_));
    kutu = kutu_;
    _gonderiliyor = false;
    not_azami = not_azami_ayari();

    setObjectName("imageryOrderPenceresi");
    setWindowTitle(QString("Image Request — %1").arg(ad.isEmpty() ? QString("Rectangle") : values::shown(ad)));
    setModal(false);
    setMinimumWidth(520);

    auto* lay = new QVBoxLayout(this);

    auto* grpBolge = new QGroupBox("Selected Region", this);
    auto* form = new QFormLayout(grpBolge);
    auto aralik = [&](const char* alt, const char* ust) {
        return sabit(*io::_sayi(kutu[alt]), 5) + "  –  " + sabit(*io::_sayi(kutu[ust]), 5);
    };
    lblLon = new QLabel(aralik("min_lon", "max_lon"), grpBolge);
    lblLat = new QLabel(aralik("min_lat", "max_lat"), grpBolge);
    for (QLabel* l : {lblLon, lblLat}) {
        l->setTextFormat(Qt::PlainText);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    form->addRow("Longitude (Lon):", lblLon);
    form->addRow("Latitude (Lat):", lblLat);
    lay->addWidget(grpBolge);

    lay->addWidget(new QLabel("Note:", this));
    txtNot = new QPlainTextEdit(this);
    txtNot->setPlaceholderText("Description of the image request (e.g. resolution, purpose, date)");
    txtNot->setFixedHeight(90);
    lay->addWidget(txtNot);

    lblSayac = new QLabel(QString("0/%1").arg(not_azami), this);
    lblSayac->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblSayac->setStyleSheet("color: gray; font-size: 11px;");
    lay->addWidget(lblSayac);

    auto* grpDurum = new QGroupBox("Request Status", this);
    auto* durumLay = new QVBoxLayout(grpDurum);
    lblSonDurum = new QLabel(BOS_DURUM, grpDurum);
    lblSonDurum->setWordWrap(true);
    lblSonDurum->setTextFormat(Qt::RichText);
    durumLay->addWidget(lblSonDurum);
    lstGecmis = new QListWidget(grpDurum);
    lstGecmis->setMaximumHeight(110);
    lstGecmis->hide();
    durumLay->addWidget(lstGecmis);
    lay->addWidget(grpDurum);

    // Owner texts carry server errors: never read as markup.
    lblMesaj = new QLabel(this);
    lblMesaj->setTextFormat(Qt::PlainText);
    lblMesaj->setWordWrap(true);
    lay->addWidget(lblMesaj);

    auto* dugmeler = new QHBoxLayout;
    dugmeler->addStretch(1);
    btnGonder = new QPushButton("Send", this);
    btnGonder->setDefault(true);
    btnGonder->setStyleSheet("background-color: #2e7d32; color: white; font-weight: bold; padding: 6px 18px;");
    btnIptal = new QPushButton("Cancel", this);
    dugmeler->addWidget(btnGonder);
    dugmeler->addWidget(btnIptal);
    lay->addLayout(dugmeler);

    connect(txtNot, &QPlainTextEdit::textChanged, this,
            [this] { guard::run(std::string(LOG_ONEKI) + "not sayacı: ", [this] { _not_degisti(); }); });
    connect(btnGonder, &QPushButton::clicked, this,
            [this] { guard::run(std::string(LOG_ONEKI) + "gönderim: ", [this] { _gonder(); }); });
    connect(btnIptal, &QPushButton::clicked, this, &QDialog::reject);
}

QString ImageryOrderPenceresi::not_metni() const { return txtNot->toPlainText().trimmed(); }

void ImageryOrderPenceresi::_mesaj(const QString& metin, const QString& renk) { renkli_yaz(lblMesaj, metin, renk); }

void ImageryOrderPenceresi::_not_degisti() {
    QString metin = txtNot->toPlainText();
    std::size_t uzunluk = values::code_points(metin.toStdString());
    if (uzunluk > std::size_t(not_azami)) {
        const QSignalBlocker blok(txtNot);
        txtNot->setPlainText(ilk_kod_noktalari(metin, std::size_t(not_azami)));
        QTextCursor imlec = txtNot->textCursor();
        imlec.movePosition(QTextCursor::End);
        txtNot->setTextCursor(imlec);
        metin = txtNot->toPlainText();
        uzunluk = values::code_points(metin.toStdString());
    }
    lblSayac->setText(QString("%1/%2").arg(uzunluk).arg(not_azami));
}

void ImageryOrderPenceresi::_gonder() {
    if (_gonderiliyor) return;
    _gonderiliyor = true;
    btnGonder->setEnabled(false);
    _mesaj("Sending…");
    Q_EMIT gonderIstendi(not_metni());
}

void ImageryOrderPenceresi::gonderim_sonucu(bool ok, const QString& metin) {
    _gonderiliyor = false;
    btnGonder->setEnabled(true);
    if (ok) {
        txtNot->clear();
        _mesaj(metin, "#2e7d32");
    } else {
        _mesaj(metin, "#c62828");
    }
}

void ImageryOrderPenceresi::durumlari_goster(const Json& istekler_) {
    const Json& istekler = liste_ya_da_bos(istekler_);
    kayitlari_denetle(istekler, "durumlari_goster");
    lstGecmis->clear();
    if (istekler.empty()) {
        lblSonDurum->setText(BOS_DURUM);
        lstGecmis->hide();
        return;
    }
    const Json& son = istekler.front();
    const Json& son_durum = son["durum"];
    lblSonDurum->setText(
        QString("Last request <b>#%1</b> (%2): <span style=\"color:%3; font-weight:bold; font-size:14px\">%4</span>")
            .arg(*io::istek_no(son))
            .arg(qs(helpers::html_kacir(io::tarih_metni(values::member(son, "created_at")))),
                 qs(io::durum_rengi(son_durum)), qs(helpers::html_kacir(io::durum_adi(son_durum)))));

    for (const auto& r : istekler) {
        const Json& durum = r["durum"];
        const std::int64_t no = *io::istek_no(r);
        const Json& olusma = values::member(r, "created_at");
        auto* oge = new QListWidgetItem(QString("#%1   %2   —   %3")
                                            .arg(no)
                                            .arg(qs(io::tarih_metni(olusma)), qs(io::durum_adi(durum))));
        oge->setForeground(QColor(qs(io::durum_rengi(durum))));
        oge->setData(Qt::UserRole, qlonglong(no));
        QStringList parcalar;
        const Json& guncel = values::member(r, "updated_at");
        if (!values::is_blank(guncel) && guncel != olusma)
            parcalar << "Updated " + qs(io::tarih_metni(guncel));
        const std::string not_ = values::text_of(values::member(r, "note"));
        if (!not_.empty()) parcalar << "Note: " + qs(not_);
        if (!parcalar.isEmpty()) oge->setToolTip(duz_ipucu(parcalar.join(" — ")));
        lstGecmis->addItem(oge);
    }
    lstGecmis->show();
}

// ------------------------------------------------------- my requests window

GoruntuIsteklerimPenceresi::GoruntuIsteklerimPenceresi(QWidget* parent) : QDialog(parent) {
    setObjectName("goruntuIsteklerimPenceresi");
    setWindowTitle("My Image Requests");
    setModal(false);
    resize(900, 420);
    _tum = Json::array();
    _istekler = Json::array();

    auto* lay = new QVBoxLayout(this);
    auto* aciklama = new QLabel("Image requests you have sent to the server. The list updates automatically when the "
                                "server changes a status. Double-click a row to fly to the request's region.",
                                this);
    aciklama->setWordWrap(true);
    lay->addWidget(aciklama);

    auto* arama = new QHBoxLayout;
    txtAra = new QLineEdit(this);
    txtAra->setPlaceholderText("Search: no, note, drawing name, date…");
    txtAra->setClearButtonEnabled(true);
    arama->addWidget(txtAra, 1);
    cmbDurum = new QComboBox(this);
    cmbDurum->addItem("All statuses", QString());
    for (const auto& d : io::DURUMLAR) cmbDurum->addItem(qs(io::durum_adi(d.anahtar)), QString(d.anahtar));
    arama->addWidget(cmbDurum);
    lay->addLayout(arama);

    tablo = new QTableWidget(0, int(LISTE_SUTUNLAR.size()), this);
    QStringList basliklar;
    for (const char* b : LISTE_SUTUNLAR) basliklar << b;
    tablo->setHorizontalHeaderLabels(basliklar);
    tablo->verticalHeader()->hide();
    tablo->setSelectionBehavior(QAbstractItemView::SelectRows);
    tablo->setSelectionMode(QAbstractItemView::SingleSelection);
    tablo->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tablo->setWordWrap(false);
    QHeaderView* baslik = tablo->horizontalHeader();
    baslik->setSectionResizeMode(QHeaderView::Interactive);
    baslik->setStretchLastSection(true);
    baslik->setMinimumSectionSize(35);
    for (std::size_t i = 0; i < LISTE_GENISLIK.size(); ++i) tablo->setColumnWidth(int(i), LISTE_GENISLIK[i]);
    lay->addWidget(tablo, 1);

    lblBos = new QLabel(this);
    lblBos->setTextFormat(Qt::PlainText);
    lblBos->setAlignment(Qt::AlignCenter);
    lblBos->setWordWrap(true);
    lay->addWidget(lblBos);

    lblMesaj = new QLabel(this);
    lblMesaj->setTextFormat(Qt::PlainText);
    lblMesaj->setWordWrap(true);
    lay->addWidget(lblMesaj);

    auto* dugmeler = new QHBoxLayout;
    btnGoster = new QPushButton("📍 Show on Map", this);
    btnGoster->setToolTip("Fly to the selected request's region");
    btnSil = new QPushButton("🗑 Delete", this);
    btnSil->setToolTip("Delete the selected request (also removed from the server's list)");
    btnSil->setStyleSheet("background-color: #c62828; color: white; font-weight: bold; padding: 4px 12px;");
    lblSayac = new QLabel(this);
    lblSayac->setStyleSheet("color: gray;");
    btnYenile = new QPushButton("Refresh", this);
    btnKapat = new QPushButton("Close", this);
    dugmeler->addWidget(btnGoster);
    dugmeler->addWidget(btnSil);
    dugmeler->addStretch(1);
    dugmeler->addWidget(lblSayac);
    dugmeler->addWidget(btnYenile);
    dugmeler->addWidget(btnKapat);
    lay->addLayout(dugmeler);

    auto korumali = [this](const char* ne, auto f) {
        return [this, ne, f] { guard::run(std::string(LOG_ONEKI) + ne, [this, &f] { f(this); }); };
    };
    const auto doldur = korumali("liste yenileme: ", [](GoruntuIsteklerimPenceresi* p) { p->_tabloyu_doldur(); });
    const auto goster = korumali("haritada göster: ", [](GoruntuIsteklerimPenceresi* p) { p->haritada_goster(); });
    connect(txtAra, &QLineEdit::textChanged, this, doldur);
    connect(cmbDurum, &QComboBox::currentIndexChanged, this, doldur);
    connect(tablo->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            korumali("düğmeler: ", [](GoruntuIsteklerimPenceresi* p) { p->_dugmeleri_guncelle(); }));
    connect(tablo, &QTableWidget::cellDoubleClicked, this, goster);
    connect(btnGoster, &QPushButton::clicked, this, goster);
    connect(btnSil, &QPushButton::clicked, this,
            korumali("silme: ", [](GoruntuIsteklerimPenceresi* p) { p->sil(); }));
    connect(btnYenile, &QPushButton::clicked, this, [this] { Q_EMIT yenileIstendi(); });
    connect(btnKapat, &QPushButton::clicked, this, &QDialog::close);

    _baglanti = true;
    _siliniyor.clear();
    _tabloyu_doldur();
}

void GoruntuIsteklerimPenceresi::istekleri_goster(const Json& istekler_) {
    const Json& istekler = liste_ya_da_bos(istekler_);
    kayitlari_denetle(istekler, "istekleri_goster");
    _tum = istekler;
    std::set<std::int64_t> kalan;
    for (const auto& r : _tum) kalan.insert(*io::istek_no(r));
    for (auto it = _siliniyor.begin(); it != _siliniyor.end();)
        it = kalan.count(*it) ? std::next(it) : _siliniyor.erase(it);
    _tabloyu_doldur();
}

void GoruntuIsteklerimPenceresi::baglanti_durumu(bool var) {
    _baglanti = var;
    _dugmeleri_guncelle();
}

void GoruntuIsteklerimPenceresi::mesaj(const QString& metin, const QString& renk) { renkli_yaz(lblMesaj, metin, renk); }

void GoruntuIsteklerimPenceresi::silme_sonucu(std::int64_t istek_id, bool ok, const QString& metin) {
    _siliniyor.erase(istek_id);
    mesaj(metin, ok ? "#43a047" : "#e53935");
    _dugmeleri_guncelle();
}

std::optional<Json> GoruntuIsteklerimPenceresi::secili_istek() const {
    const QItemSelectionModel* sm = tablo->selectionModel();
    if (!sm) return std::nullopt;
    const QModelIndexList satirlar = sm->selectedRows();
    if (satirlar.isEmpty()) return std::nullopt;
    const int satir = satirlar.first().row();
    if (satir < 0 || std::size_t(satir) >= _istekler.size()) return std::nullopt;
    return _istekler[std::size_t(satir)];
}

bool GoruntuIsteklerimPenceresi::haritada_goster() {
    const auto secili = secili_istek();
    // A request without its box has no region to fly to.
    if (!secili || !io::istek_kutusu(*secili)) return false;
    Q_EMIT haritadaGosterIstendi(*secili);
    return true;
}

bool GoruntuIsteklerimPenceresi::onay_al(const Json& istek) {
    QString metin = QString("Delete request #%1?\nIt is also removed from the server's request list; this cannot be undone.")
                        .arg(io::istek_no(istek).value_or(0));
    if (values::text_of(values::member(istek, "durum")) == "DEVAM")
        metin += "\n\n⚠ This request is being processed on the server (In progress).";
    QMessageBox kutu(QMessageBox::Warning, "Delete Image Request", metin, QMessageBox::NoButton, this);
    kutu.setTextFormat(Qt::PlainText);
    QPushButton* evet = kutu.addButton("Yes, delete", QMessageBox::YesRole);
    QPushButton* vazgec = kutu.addButton("Cancel", QMessageBox::NoRole);
    kutu.setDefaultButton(vazgec);
    kutu.setEscapeButton(vazgec);
    kutu.exec();
    return kutu.clickedButton() == evet;
}

bool GoruntuIsteklerimPenceresi::sil() {
    const auto secili = secili_istek();
    if (!secili || !_baglanti) return false;
    const std::int64_t no = *io::istek_no(*secili);
    if (_siliniyor.count(no)) return false;
    // The box runs its own event loop: a refill may come in meanwhile, so the
    // request is the one taken now, named by its id.
    if (!onay_al(*secili)) return false;
    _siliniyor.insert(no);
    _dugmeleri_guncelle();
    mesaj(QString("Deleting request #%1…").arg(no));
    Q_EMIT silIstendi(no);
    return true;
}

void GoruntuIsteklerimPenceresi::_tabloyu_doldur() {
    const auto secili = secili_istek();
    const std::optional<std::int64_t> secili_no = secili ? io::istek_no(*secili) : std::nullopt;
    const std::string arama = txtAra->text().toStdString();
    const std::string durum = cmbDurum->currentData().toString().toStdString();

    Json suzulen = Json::array();
    for (const auto& r : _tum)
        if (io::istek_eslesir(r, arama, durum)) suzulen.push_back(r);
    _istekler = std::move(suzulen);

    {
        // The buttons follow once, below, not on every row.
        const QSignalBlocker blok(tablo);
        const QSignalBlocker blok_secim(tablo->selectionModel());
        tablo->setRowCount(int(_istekler.size()));
        // Removing rows moves the current row onto a survivor and may select it:
        // clear both, so only the remembered request comes back selected.
        tablo->selectionModel()->clear();
        QFont kalin;
        kalin.setBold(true);
        for (std::size_t i = 0; i < _istekler.size(); ++i) {
            const Json& r = _istekler[i];
            const int satir = int(i);
            auto hucre = [&](int s, const QString& metin, const QString& ipucu = {}) {
                auto* oge = new QTableWidgetItem(metin);
                if (!ipucu.isEmpty()) oge->setToolTip(ipucu);
                tablo->setItem(satir, s, oge);
                return oge;
            };
            const std::int64_t no = *io::istek_no(r);
            hucre(L_NO, QString::number(no));
            hucre(L_TARIH, qs(io::tarih_metni(values::member(r, "created_at"))));
            const std::string cizim = values::text_of(values::member(r, "shape_name"));
            hucre(L_CIZIM, cizim.empty() ? QString("-") : values::shown(cizim));
            // The server's words as text; the note's own lines stay in its tooltip.
            const QString not_ = qs(values::visible_controls_in_lines(values::text_of(values::member(r, "note"))));
            const QString tek_satir = not_.simplified();
            hucre(L_NOT, tek_satir.isEmpty() ? QString("-") : tek_satir, not_.isEmpty() ? QString() : duz_ipucu(not_));
            if (const auto k = io::istek_kutusu(r)) {
                const double x0 = (*k)["min_lon"].get<double>(), x1 = (*k)["max_lon"].get<double>();
                const double y0 = (*k)["min_lat"].get<double>(), y1 = (*k)["max_lat"].get<double>();
                hucre(L_BOLGE, sabit(x0, 3) + "–" + sabit(x1, 3) + " / " + sabit(y0, 3) + "–" + sabit(y1, 3),
                      "Lon " + sabit(x0, 5) + " – " + sabit(x1, 5) + " / Lat " + sabit(y0, 5) + " – " + sabit(y1, 5));
            } else {
                hucre(L_BOLGE, "-");
            }
            auto* durum_hucresi = hucre(L_DURUM, qs(io::durum_adi(r["durum"])));
            durum_hucresi->setFont(kalin);
            durum_hucresi->setForeground(QColor(qs(io::durum_rengi(r["durum"]))));
            hucre(L_GUNCEL, qs(io::tarih_metni(values::member(r, "updated_at"))));
            if (secili_no && no == *secili_no) tablo->selectRow(satir);
        }
    }

    lblSayac->setText(QString("Shown: %1 / %2").arg(_istekler.size()).arg(_tum.size()));
    QString bos;
    if (_tum.empty())
        bos = "You have not sent any image requests yet.\nDraw a Rectangle on the map and use “🛰 Create image request” "
              "in its info box.";
    else if (_istekler.empty())
        bos = "No request matches the search / filter.";
    lblBos->setText(bos);
    lblBos->setVisible(!bos.isEmpty());
    _dugmeleri_guncelle();
}

void GoruntuIsteklerimPenceresi::_dugmeleri_guncelle() {
    const auto secili = secili_istek();
    btnGoster->setEnabled(secili && io::istek_kutusu(*secili));
    btnSil->setEnabled(secili && _baglanti && !_siliniyor.count(*io::istek_no(*secili)));
    btnYenile->setEnabled(true);
    btnKapat->setEnabled(true);
}

}  // namespace imagery_order_view
