/*
 * Searches settlements on the data server and shows them in a sortable table. Edits to the text or
 * filters, or a new region, restart one timer; when it runs out, or on Return, ara() turns the
 * inputs into parameters and starts a request. The answer arrives in _bitti(), which fills the
 * table through _listele(), and _goster() and rota_noktasi_yap() later read the record kept in the
 * row. _sira ties this together: a search or a clearing raises it, and an answer with an older
 * number is dropped. Until baglan() has supplied the callbacks, a search ends in a "not connected"
 * message and the map is not reached.
 */
#include "views/place_finder.h"

#include "config.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "views/lookup_panel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace place_finder {

using course_panel::bos;

namespace {

// The 2 repeats the limit tested in parametreler(); change both together.
const char* IPUCU = "Type at least 2 characters or select a province.";
const char* SECIN = "Please select a place from the list.";
const QString TIRE = QString::fromUtf8("—");

QString metin(const Json& v) { return QString::fromStdString(values::text_of(v)); }
// Gives a null QString for a field that bos() reports as empty, so callers can test isEmpty() and
// choose a fallback.
QString alan_metni(const Json& rec, const char* key) { return bos(rec, key) ? QString() : metin(values::member(rec, key)); }

// Sorts by the folded name but returns the original spelling, so the folding decides the order and
// never shows. The stable sort keeps names that fold alike in table order.
QStringList il_adlari() {
    std::vector<std::pair<std::string, QString>> adlar;
    const Json table = config::il_merkezleri();
    for (auto it = table.begin(); it != table.end(); ++it)
        adlar.emplace_back(helpers::normalize_tr(it.key()), QString::fromStdString(it.key()));
    std::stable_sort(adlar.begin(), adlar.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    for (const auto& [katli, ad] : adlar) out << ad;
    return out;
}

// "x.xxxxxx" with six decimals, as the server reads a bbox.
std::string alti(double v) { return values::format_fixed(v, 6); }

}  // namespace

// The order matters beyond display: _clear_filters() goes back to index 0, so "All" has to stay
// first.
const std::vector<std::pair<QString, QString>>& TURLER() {
    static const std::vector<std::pair<QString, QString>> t{
        {"", "All"},          {"sehir", "City"},   {"kasaba", "Town"}, {"koy", "Village"},
        {"mahalle", "Neighborhood"}, {"mezra", "Hamlet"}, {"ada", "Island"}, {"mevki", "Locality"}};
    return t;
}

// The positions are fixed by use: _listele() and the row comparison take column 3 as the
// population and column 0 as the cell holding the record.
const QStringList& SUTUNLAR() {
    static const QStringList s{"Name", "Type", "Province / District", "Population"};
    return s;
}

// ---- rows ----

_SayiliOge::_SayiliOge(const QStringList& texts) : QTreeWidgetItem(texts) {
    // The folded copies are taken here only. A later setText() would not refresh them, so a row
    // has to be built with its final texts.
    for (int i = 0; i < int(katli_.size()) && i < texts.size(); ++i) katli_[i] = helpers::normalize_tr(texts[i]);
}

bool _SayiliOge::operator<(const QTreeWidgetItem& other) const {
    const QTreeWidget* t = treeWidget();
    const int col = t ? t->sortColumn() : 0;
    // Compares the stored number because the shown text would mislead: as text "12.000" comes
    // before "900". A row without a population holds 0 and sorts with the zeros.
    if (col == 3) return data(3, Qt::UserRole).toDouble() < other.data(3, Qt::UserRole).toDouble();
    if (const auto* o = dynamic_cast<const _SayiliOge*>(&other); o && col >= 0 && col < int(katli_.size()))
        return katli_[col] < o->katli_[col];
    // Reached for a row of another class or a column outside the folded copies; the texts are then
    // folded at each comparison.
    return helpers::normalize_tr(text(col)) < helpers::normalize_tr(other.text(col));
}

std::optional<double> nufus(const Json& sonuc) {
    const Json& v = values::member(sonuc, "nufus");
    // true and false count as no population, whatever to_finite() would make of them.
    if (v.is_boolean()) return std::nullopt;
    return values::to_finite(v);
}

QString binlik(double v) {
    // Adding 0.0 turns a negative zero into a plain zero, so a small negative value that rounds to
    // zero gets no minus sign.
    QString digits = lookup_panel::whole_text(values::round_half_even(v) + 0.0);
    QString sign;
    // The sign is taken off before grouping, since it would count as a digit: "-123456" would
    // become "-.123.456".
    if (digits.startsWith('-')) {
        sign = "-";
        digits.remove(0, 1);
    }
    // Works from the right so that earlier insertions do not shift the later positions. For
    // 1234567, i is 4 and then 1, giving "1234.567" and then "1.234.567"; i > 0 prevents a leading
    // dot.
    for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, '.');
    return sign + digits;
}

// ---- the tab ----

YerlesimAramaWidget::YerlesimAramaWidget(QWidget* parent) : QWidget(parent) {
    _zamanlayici = new QTimer(this);
    _zamanlayici->setSingleShot(true);
    _zamanlayici->setInterval(int(config::required_whole("VEKTOR_YER_ARA_GECIKME_MS", 0, 600000)));
    connect(_zamanlayici, &QTimer::timeout, this, [this] { guard::run("Yer araması başlatılamadı: ", [this] { ara(); }); });
    _arayuz();
}

// Has to happen in the destructor body, while _calisan still exists; members are destroyed after
// it.
YerlesimAramaWidget::~YerlesimAramaWidget() { course_panel::calisanlari_birak(_calisan); }

void YerlesimAramaWidget::_arayuz() {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(6);

    txt_ara = new QLineEdit;
    txt_ara->setPlaceholderText("City, town, village, island name (e.g. kangal, inonu)...");
    txt_ara->setClearButtonEnabled(true);
    connect(txt_ara, &QLineEdit::textChanged, this, [this] { _metin_degisti(); });
    connect(txt_ara, &QLineEdit::returnPressed, this, [this] { guard::run("Yer araması başlatılamadı: ", [this] { ara(); }); });
    lay->addWidget(txt_ara);

    auto* box = new QGroupBox("Filters");
    auto* g = new QGridLayout(box);
    g->setSpacing(4);
    g->addWidget(new QLabel("Type:"), 0, 0);
    cmb_tur = new QComboBox;
    for (const auto& [code, label] : TURLER()) cmb_tur->addItem(label, code);
    g->addWidget(cmb_tur, 0, 1);
    g->addWidget(new QLabel("Province:"), 1, 0);
    cmb_il = new QComboBox;
    cmb_il->addItem("All provinces", QString());
    for (const QString& il : il_adlari()) cmb_il->addItem(il, il);
    g->addWidget(cmb_il, 1, 1);
    g->addWidget(new QLabel("District:"), 2, 0);
    txt_ilce = new QLineEdit;
    txt_ilce->setPlaceholderText("(optional)");
    g->addWidget(txt_ilce, 2, 1);
    // The combo boxes are connected after they are filled, because adding the first item changes
    // the current index and would start a search while the tab is being built.
    connect(cmb_tur, &QComboBox::currentIndexChanged, this, [this] { _metin_degisti(); });
    connect(cmb_il, &QComboBox::currentIndexChanged, this, [this] { _metin_degisti(); });
    connect(txt_ilce, &QLineEdit::textChanged, this, [this] { _metin_degisti(); });
    lay->addWidget(box);

    auto* row1 = new QHBoxLayout;
    btn_temizle = new QPushButton(QString::fromUtf8("🔄 Clear Filters"));
    btn_temizle->setObjectName("btnAccentRed");
    btn_git = new QPushButton(QString::fromUtf8("📍 Show on Map"));
    btn_git->setObjectName("btnAccentGreen");
    connect(btn_temizle, &QPushButton::clicked, this, [this] { guard::run("Yer araması temizlenemedi: ", [this] { _clear_filters(); }); });
    connect(btn_git, &QPushButton::clicked, this, [this] { guard::run("Yer gösterilemedi: ", [this] { secileni_goster(); }); });
    row1->addWidget(btn_temizle);
    row1->addWidget(btn_git);
    lay->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    btn_nereden = new QPushButton(QString::fromUtf8("🅰 Use as Origin"));
    btn_nereye = new QPushButton(QString::fromUtf8("🅱 Use as Destination"));
    connect(btn_nereden, &QPushButton::clicked, this,
            [this] { guard::run("Rota ucu verilemedi: ", [this] { rota_noktasi_yap(course_panel::ALANLAR[0]); }); });
    connect(btn_nereye, &QPushButton::clicked, this,
            [this] { guard::run("Rota ucu verilemedi: ", [this] { rota_noktasi_yap(course_panel::ALANLAR[1]); }); });
    row2->addWidget(btn_nereden);
    row2->addWidget(btn_nereye);
    lay->addLayout(row2);

    lbl_durum = new QLabel(IPUCU);
    // The status line also shows error text passed to _bitti(); as plain text, no part of it is
    // drawn as markup.
    lbl_durum->setTextFormat(Qt::PlainText);
    lbl_durum->setWordWrap(true);
    lbl_durum->setStyleSheet("font-size: 11px; font-weight: bold; margin-top: 2px;");
    lay->addWidget(lbl_durum);

    tree = new QTreeWidget;
    tree->setHeaderLabels(SUTUNLAR());
    tree->setRootIsDecorated(false);
    tree->setAlternatingRowColors(true);
    tree->setSortingEnabled(true);
    tree->header()->setStretchLastSection(true);
    tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // Section -1 means that no column is sorted, so rows stay in the order they were given until a
    // heading is clicked.
    tree->header()->setSortIndicator(-1, Qt::AscendingOrder);
    connect(tree, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { guard::run("Yer gösterilemedi: ", [&] { _goster(item); }); });
    lay->addWidget(tree, 1);
}

void YerlesimAramaWidget::_durum(const QString& text) { lbl_durum->setText(text); }

// Keeps the callbacks rather than their results: the address is asked for again at each search, so
// a later connection is picked up without calling this again.
void YerlesimAramaWidget::baglan(geodata_link::Metin sunucu_url, geodata_link::Metin token, PageApi::Sink js_calistir) {
    _sunucu_url = std::move(sunucu_url);
    _token = std::move(token);
    _js = std::move(js_calistir);
}

// An empty bbox lifts the region limit. The search goes through the timer, so a region change and
// typing close together end in one request.
void YerlesimAramaWidget::set_region_filter(const std::optional<Box>& bbox) {
    _bbox = bbox;
    _metin_degisti();
}

// start() on a running timer begins the countdown again, so a burst of edits leads to one search
// after the last of them.
void YerlesimAramaWidget::_metin_degisti() { _zamanlayici->start(); }

std::optional<Json> YerlesimAramaWidget::parametreler() const {
    const QString q = txt_ara->text().trimmed();
    const QString il = cmb_il->currentData().toString();
    const QString ilce = txt_ilce->text().trimmed();
    // Returns nothing when the search would be too wide. One letter alone is refused, but one
    // letter with a province, a district or a region is accepted; the type alone does not count as
    // narrowing.
    if (helpers::normalize_tr(q).size() < 2 && il.isEmpty() && ilce.isEmpty() && !_bbox) return std::nullopt;
    Json p = Json::object();
    p["q"] = q.toStdString();
    p["tur"] = cmb_tur->currentData().toString().toStdString();
    p["il"] = il.toStdString();
    p["ilce"] = ilce.toStdString();
    p["limit"] = config::required_whole("VEKTOR_YER_ARA_LIMIT", 0, 1000000);
    if (_bbox) {
        const Box& b = *_bbox;
        // Reorders the box from (min lat, max lat, min lon, max lon) to min lon, min lat, max lon,
        // max lat. A box of {36, 42, 26, 45} becomes "26.000000,36.000000,45.000000,42.000000".
        p["bbox"] = alti(b[2]) + "," + alti(b[0]) + "," + alti(b[3]) + "," + alti(b[1]);
    }
    return p;
}

void YerlesimAramaWidget::ara() {
    // Return can arrive while the countdown runs; stopping it avoids a second search for the same
    // input.
    _zamanlayici->stop();
    const std::optional<Json> p = parametreler();
    // Raised before the early returns, so that even a search that sends nothing outdates the
    // answers still on their way.
    ++_sira;
    if (!p) {
        // _listele() writes its own status ("No results." here), so the wanted text has to be set
        // after it. The same order holds in the other branches that empty the table.
        _listele(Json::array(), 0);
        _durum(IPUCU);
        return;
    }
    const std::optional<std::string> url = _sunucu_url ? _sunucu_url() : std::nullopt;
    if (!url || url->empty()) {
        _listele(Json::array(), 0);
        _durum(QString::fromUtf8("⚠ Server not connected — settlement search queries server data."));
        return;
    }
    _durum("Searching...");
    auto* istek = new geodata_link::YerAramaIstegi(url, *p, _sira, _token);
    course_panel::istegi_baslat(this, istek, _calisan, [this](int sira, const Json& veri, const QString& hata) {
        guard::run("Yer araması yanıtı işlenemedi: ", [&] { _bitti(sira, veri, hata); });
    });
}

void YerlesimAramaWidget::_bitti(int sira, const Json& veri, const QString& hata) {
    // An answer to an earlier search would overwrite newer results, or refill a table that has
    // been cleared.
    if (sira != _sira) return;
    if (!hata.isEmpty()) {
        _listele(Json::array(), 0);
        _durum(QString::fromUtf8("⚠ ") + hata);
        applog::logger().warning("Yer araması başarısız: " + hata.toStdString());
        return;
    }
    const Json& liste = values::member(veri, "sonuclar");
    const auto toplam = values::to_finite(values::member(veri, "toplam"));
    // Converting a double outside the range of long long is undefined, hence the clamp just inside
    // it. A missing or unusable total becomes 0, which _listele() reports as a plain count.
    const double t = toplam ? std::clamp(std::trunc(*toplam), -9.0e18, 9.0e18) : 0.0;
    _listele(liste.is_array() ? liste : Json::array(), static_cast<long long>(t));
}

void YerlesimAramaWidget::_listele(const Json& liste, long long toplam) {
    sonuclar = liste.is_array() ? liste : Json::array();
    tree->setSortingEnabled(false);
    // clear() deletes the row items, so no QTreeWidgetItem pointer may be kept across a refill.
    tree->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(int(sonuclar.size()));
    for (const Json& s : sonuclar) {
        QStringList bolge;
        for (const char* k : {"il", "ilce"})
            if (!bos(s, k)) bolge << metin(values::member(s, k));
        const auto n = nufus(s);
        const QString ad = alan_metni(s, "ad");
        QString tur = alan_metni(s, "tur_ad");
        if (tur.isEmpty()) tur = alan_metni(s, "tur");
        auto* oge = new _SayiliOge({ad.isEmpty() ? TIRE : ad, tur, bolge.isEmpty() ? TIRE : bolge.join(" / "),
                                    n && *n != 0.0 ? binlik(*n) : QString()});
        // The row carries its own copy of the record, so sorting the table cannot separate a row
        // from its data and no index into sonuclar is needed.
        oge->setData(0, Qt::UserRole, QVariant::fromValue(s));
        oge->setData(3, Qt::UserRole, n ? *n : 0.0);
        if (!bos(s, "diger_adlar")) {
            const QString tip = "Other names: " + metin(values::member(s, "diger_adlar"));
            // A tool tip that looks like markup is drawn as markup: escaped, it shows as typed.
            oge->setToolTip(0, Qt::mightBeRichText(tip) ? "<qt>" + tip.toHtmlEscaped() + "</qt>" : tip);
        }
        rows << oge;
    }
    tree->addTopLevelItems(rows);
    // The indicator is reset before sorting is turned on again; otherwise the new rows would at
    // once be sorted by the column last clicked.
    tree->header()->setSortIndicator(-1, Qt::AscendingOrder);
    tree->setSortingEnabled(true);
    const auto n = static_cast<long long>(rows.size());
    if (n == 0) _durum("No results.");
    else if (toplam > n)
        _durum("Results: showing first " + QString::number(n) + " (total " + QString::number(toplam) +
               QString::fromUtf8(") — narrow your search."));
    else _durum("Results: " + QString::number(n) + " places");
}

void YerlesimAramaWidget::_goster(QTreeWidgetItem* oge) {
    if (!oge || !_js) return;
    const QVariant d = oge->data(0, Qt::UserRole);
    if (!d.canConvert<Json>()) return;
    const Json s = d.value<Json>();
    if (!s.is_object() || !course_panel::konum(s)) return;  // nowhere to show it
    Json rec = Json::object();
    rec["lat"] = s["lat"];
    rec["lon"] = s["lon"];
    // Empty fields are sent as "", so the map page gets all five keys every time.
    for (const char* k : {"ad", "tur", "tur_ad", "il", "ilce"}) rec[k] = bos(s, k) ? Json("") : s[k];
    PageApi(_js).yer_arama_git(rec);
}

void YerlesimAramaWidget::secileni_goster() {
    QTreeWidgetItem* oge = tree->currentItem();
    if (!oge) return _durum(SECIN);
    _goster(oge);
}

// alan names the route end to fill and is passed on unchanged with the full record; the receiver
// of the signal does the rest.
void YerlesimAramaWidget::rota_noktasi_yap(const QString& alan) {
    QTreeWidgetItem* oge = tree->currentItem();
    const QVariant d = oge ? oge->data(0, Qt::UserRole) : QVariant();
    if (!oge || !d.isValid() || !d.canConvert<Json>()) return _durum(SECIN);
    emit rotaNoktasi(alan, d.value<Json>());
}

void YerlesimAramaWidget::_clear_filters() {
    {
        // Without the blockers each reset would restart the timer through _metin_degisti().
        const QSignalBlocker b1(txt_ara), b2(cmb_tur), b3(cmb_il), b4(txt_ilce);
        txt_ara->clear();
        cmb_tur->setCurrentIndex(0);
        cmb_il->setCurrentIndex(0);
        txt_ilce->clear();
    }
    // Ends a countdown left from an earlier edit, and the raised number drops a request already
    // sent; either could refill the table after clearing. _bbox is left as it is.
    _zamanlayici->stop();
    ++_sira;
    _listele(Json::array(), 0);
    _durum(IPUCU);
    if (_js) PageApi(_js).yer_arama_temizle();
}

}  // namespace place_finder
