#include "views/surveillance_search.h"

#include "views/lookup_panel.h"

#include "utils/shown_text.h"
#include "utils/values.h"
#include "views/surveillance_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <QSet>

#include <cmath>
#include <memory>
#include <set>

namespace surveillance_search {

namespace {
const QString TIRE = QString::fromUtf8("\u2014");

const QHash<QChar, QString>& HANE_DURUM() {
    static const QHash<QChar, QString> t{{'0', "pending"}, {'1', "unknown"}, {'2', "assumed_friend"},
                                         {'3', "friend"},  {'4', "neutral"}, {'5', "suspect"},
                                         {'6', "hostile"}};
    return t;
}

QString id_metni(const Json& h) {
    return h.is_object() && h.contains("id") ? QString::fromStdString(values::text_of(h["id"])) : QString();
}
}  // namespace

const std::vector<std::pair<QString, QString>>& TESHIS_DURUMLARI() {
    static const std::vector<std::pair<QString, QString>> t{
        {"friend", "Friend"},   {"assumed_friend", "Assumed Friend"}, {"neutral", "Neutral"}, {"suspect", "Suspect"},
        {"hostile", "Hostile"}, {"unknown", "Unknown"},               {"pending", "Pending"}, {"none", "No Data"}};
    return t;
}

QString alan_metni(const Json& hedef, const char* anahtar) {
    const Json& v = values::member(hedef, anahtar);
    return values::truthy(v) ? QString::fromStdString(values::text_of(v)) : QString();
}

double alan_sayisi(const Json& hedef, const char* anahtar) {
    const Json& v = values::member(hedef, anahtar);
    if (!values::truthy(v)) return 0.0;
    return values::to_double(v).value_or(0.0);
}

QString asterix_teshis(const Json& hedef, const Json& teshis_depo) {
    const std::string anahtar = "asterix:" + id_metni(hedef).toStdString();
    if (teshis_depo.is_object() && teshis_depo.contains(anahtar) && teshis_depo[anahtar].is_string()) {
        const QString kod = QString::fromStdString(teshis_depo[anahtar].get<std::string>());
        if (kod.size() == 2 && HANE_DURUM().contains(kod[1])) return HANE_DURUM().value(kod[1]);
    }
    const QString mod5 = alan_metni(hedef, "mod5");
    if (mod5 == "1") return "friend";
    if (mod5 == "0") return "unknown";
    return "none";
}

std::vector<std::pair<QString, QString>> _hedef_tipleri() {
    try {
        return surveillance_panel::HEDEF_TIPLERI;
    } catch (...) {
        return {};
    }
}

bool _IzOgesi::operator<(const QTreeWidgetItem& other) const {
    const int sutun = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (sutun == _SAYISAL_SUTUNLAR[0] || sutun == _SAYISAL_SUTUNLAR[1]) {
        const QVariant a = data(sutun, _SIRA_ROLU), b = other.data(sutun, _SIRA_ROLU);
        auto sayi = [](const QVariant& v) {
            const auto t = v.typeId();
            return t == QMetaType::Int || t == QMetaType::LongLong || t == QMetaType::Double;
        };
        if (sayi(a) && sayi(b)) return a.toDouble() < b.toDouble();
    }
    return QTreeWidgetItem::operator<(other);
}

AsterixSearchWidget::AsterixSearchWidget(QWidget* parent) : FilteredTab(parent, "Please select a track from the list.") {
    _build_ui();
}

void AsterixSearchWidget::_build_ui() {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(6);

    txt_search = new QLineEdit;
    txt_search->setPlaceholderText("Search callsign, track no, Mode 3/A or ICAO address...");
    txt_search->setClearButtonEnabled(true);
    lay->addWidget(txt_search);

    auto* grp = new QGroupBox("Filter Criteria");
    auto* g = new QGridLayout(grp);
    g->setSpacing(4);
    auto combo = [&](int row, const char* label, QComboBox*& c) {
        c = new QComboBox;
        g->addWidget(new QLabel(label), row, 0);
        g->addWidget(c, row, 1);
    };
    combo(0, "Identification:", cmb_teshis);
    cmb_teshis->setMinimumWidth(100);
    cmb_teshis->addItem("All", QString());
    for (const auto& [k, ad] : TESHIS_DURUMLARI()) cmb_teshis->addItem(ad, k);
    combo(1, "Target Type:", cmb_type);
    cmb_type->addItem("All", QVariant());
    cmb_type->addItem("Not Specified", QString());
    for (const auto& [k, ad] : _hedef_tipleri()) cmb_type->addItem(ad, k);
    combo(2, "Sensor:", cmb_sensor);
    cmb_sensor->addItem("All", QString());
    combo(3, "Radar (SAC/SIC):", cmb_radar);
    cmb_radar->addItem("All", QString());
    combo(4, "Source:", cmb_kaynak);
    cmb_kaynak->addItem("All", QString());
    cmb_kaynak->addItem("Real track", QString("gercek"));
    cmb_kaynak->addItem("Synthetic track", QString("sentetik"));
    _watch({cmb_teshis, cmb_type, cmb_sensor, cmb_radar, cmb_kaynak});

    auto spin = [&](int row, const char* label, QSpinBox*& s, int top, int step, int value, bool dash) {
        s = lookup_panel::ui::spin(g, row, label, top, step, value, dash);
        _watch({s});
    };
    spin(5, "Min Altitude (m):", spn_alt_min, MAX_IRTIFA_M, 500, 0, true);
    spin(6, "Max Altitude (m):", spn_alt_max, MAX_IRTIFA_M, 500, MAX_IRTIFA_M, false);
    spin(7, "Min Speed (km/h):", spn_speed_min, MAX_HIZ_KMH, 50, 0, true);
    spin(8, "Max Speed (km/h):", spn_speed_max, MAX_HIZ_KMH, 50, MAX_HIZ_KMH, false);
    chk_mod5 = new QCheckBox("Only tracks without MOD-5 response");
    g->addWidget(chk_mod5, 9, 0, 1, 2);
    _watch(chk_mod5);
    lay->addWidget(grp);

    auto* row = new QHBoxLayout;
    btn_clear = new QPushButton("🔄 Clear Filters");
    btn_clear->setObjectName("btnAccentRed");
    btn_fly_to = new QPushButton("📍 Show on Map");
    btn_fly_to->setObjectName("btnAccentGreen");
    row->addWidget(btn_clear);
    row->addWidget(btn_fly_to);
    lay->addLayout(row);

    lbl_count = new QLabel("Result: 0 tracks");
    lbl_count->setStyleSheet("color: #666; font-size: 11px; font-weight: bold; margin-top: 2px;");
    lay->addWidget(lbl_count);

    tree_results = lookup_panel::ui::results_tree(lay, {"Callsign", "Ident", "Type", "Mode 3/A", "Altitude (m)", "Speed (km/h)"});
    _wire_skeleton();
}

void AsterixSearchWidget::update_targets(const Json& targets_list, const Json& teshis_depo) {
    Json yeni = Json::array();
    if (targets_list.is_array())
        for (const Json& h : targets_list)
            if (h.is_object()) yeni.push_back(h);
    _all_targets = std::move(yeni);
    if (!teshis_depo.is_null()) _teshis_depo = teshis_depo;
    _update_dropdowns();
    _apply_filters();
}

void AsterixSearchWidget::set_region_filter(const std::optional<std::array<double, 4>>& bbox) {
    _bbox = bbox;
    _apply_filters();
}

void AsterixSearchWidget::_update_dropdowns() {
    std::set<QString> sensorler, radarlar;  // QString orders by UTF-16 code unit
    for (const Json& h : _all_targets) {
        if (values::truthy(values::member(h, "sensor_type"))) sensorler.insert(alan_metni(h, "sensor_type"));
        if (values::truthy(values::member(h, "sac_sic"))) radarlar.insert(alan_metni(h, "sac_sic"));
    }
    const QStringList s(sensorler.begin(), sensorler.end()), r(radarlar.begin(), radarlar.end());
    if (!_last_sensor_list || *_last_sensor_list != s) {
        _last_sensor_list = s;
        _populate_combo(cmb_sensor, s);
    }
    if (!_last_radar_list || *_last_radar_list != r) {
        _last_radar_list = r;
        _populate_combo(cmb_radar, r);
    }
}

void AsterixSearchWidget::_populate_combo(QComboBox* combo, const QStringList& items) {
    const QString onceki = combo->currentData().toString();
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItem("All", QString());
    // The feed's words shown as text; the filter keeps them as they came.
    for (const QString& t : items) combo->addItem(values::shown(t), t);
    if (!onceki.isEmpty()) {
        int i = combo->findData(onceki);
        if (i < 0) {
            combo->addItem(values::shown(onceki), onceki);
            i = combo->count() - 1;
        }
        combo->setCurrentIndex(i);
    }
}

void AsterixSearchWidget::_apply_filters() {
    const QString arama = txt_search->text().trimmed().toUpper();
    const QString teshis = cmb_teshis->currentData().toString();
    const QVariant tip = cmb_type->currentData();
    const bool tip_var = tip.isValid() && !tip.isNull();
    const QString sensor = cmb_sensor->currentData().toString();
    const QString radar = cmb_radar->currentData().toString();
    const QString kaynak = cmb_kaynak->currentData().toString();
    const int alt_min = spn_alt_min->value(), alt_max = spn_alt_max->value();
    const int hiz_min = spn_speed_min->value(), hiz_max = spn_speed_max->value();
    const bool alt_var = alt_min > 0 || alt_max < MAX_IRTIFA_M;
    const bool hiz_var = hiz_min > 0 || hiz_max < MAX_HIZ_KMH;
    const bool mod5 = chk_mod5->isChecked();
    const bool bolge = _bbox.has_value();
    const bool has_any_filter = !arama.isEmpty() || !teshis.isEmpty() || tip_var || !sensor.isEmpty() ||
                                !radar.isEmpty() || !kaynak.isEmpty() || alt_var || hiz_var || mod5 || bolge;

    Json gecen = Json::array();
    for (const Json& h : _all_targets) {
        if (bolge) {
            const auto& b = *_bbox;
            const double lat = alan_sayisi(h, "lat"), lon = alan_sayisi(h, "lon");
            if (!(lat >= b[0] && lat <= b[1] && lon >= b[2] && lon <= b[3])) continue;
        }
        if (!arama.isEmpty()) {
            bool bulundu = false;
            for (const char* k : {"callsign", "id", "mod3a", "icao_addr", "track_no"})
                if (alan_metni(h, k).toUpper().contains(arama)) {
                    bulundu = true;
                    break;
                }
            if (!bulundu) continue;
        }
        if (!teshis.isEmpty() && asterix_teshis(h, _teshis_depo) != teshis) continue;
        if (tip_var && alan_metni(h, "target_type") != tip.toString()) continue;
        if (!sensor.isEmpty() && alan_metni(h, "sensor_type") != sensor) continue;
        if (!radar.isEmpty() && alan_metni(h, "sac_sic") != radar) continue;
        if (!kaynak.isEmpty()) {
            const bool sentetik = id_metni(h).startsWith(SENTETIK_ONEK);
            if (sentetik != (kaynak == "sentetik")) continue;
        }
        // A range the user left open lists every track, also above the boxes' tops.
        if (alt_var) {
            const double a = alan_sayisi(h, "alt_m");
            if (a < alt_min || a > alt_max) continue;
        }
        if (hiz_var) {
            const double v = alan_sayisi(h, "speed_kmh");
            if (v < hiz_min || v > hiz_max) continue;
        }
        if (mod5 && alan_metni(h, "mod5") == "1") continue;
        gecen.push_back(h);
    }
    _filtered_targets = std::move(gecen);
    _update_results_tree();
    if (has_any_filter) {
        _filtre_etkin = true;
        QStringList ids;
        for (const Json& h : _filtered_targets) ids << id_metni(h);
        emit filterApplied(ids);
    } else if (_filtre_etkin) {
        _filtre_etkin = false;
        emit filterCleared();
    }
}

void AsterixSearchWidget::_update_results_tree() {
    QTreeWidgetItem* cur = tree_results->currentItem();
    const std::optional<QString> secili = cur ? std::optional<QString>(cur->data(0, Qt::UserRole).toString()) : std::nullopt;
    tree_results->setSortingEnabled(false);
    QHash<QString, QString> teshis_adi, tip_adi;
    for (const auto& [k, ad] : TESHIS_DURUMLARI()) teshis_adi.insert(k, ad);
    for (const auto& [k, ad] : _hedef_tipleri()) tip_adi.insert(k, ad);
    if (!_tree_items_cache) _tree_items_cache.emplace();
    auto& cache = *_tree_items_cache;
    QSet<QString> gorulen;
    auto bos_tire = [](const QString& s) { return s.isEmpty() ? TIRE : s; };
    for (const Json& h : _filtered_targets) {
        const QString id = id_metni(h);
        gorulen.insert(id);
        const QString tip = alan_metni(h, "target_type");
        const double alt_ham = alan_sayisi(h, "alt_m"), hiz_ham = alan_sayisi(h, "speed_kmh");
        const bool alt_ok = std::isfinite(alt_ham), hiz_ok = std::isfinite(hiz_ham);
        const long long alt = alt_ok ? static_cast<long long>(values::round_half_even(alt_ham)) : 0;
        const long long hiz = hiz_ok ? static_cast<long long>(values::round_half_even(hiz_ham)) : 0;
        QString cagri = alan_metni(h, "callsign");
        if (cagri.isEmpty()) cagri = alan_metni(h, "id");
        const QStringList metinler{bos_tire(cagri),
                                   teshis_adi.value(asterix_teshis(h, _teshis_depo), TIRE),
                                   tip.isEmpty() ? TIRE : tip_adi.value(tip, tip),
                                   bos_tire(alan_metni(h, "mod3a")),
                                   alt_ok ? QString::number(alt) : TIRE,
                                   hiz_ok ? QString::number(hiz) : TIRE};
        const QVariant sira[2] = {alt_ok ? QVariant(alt) : QVariant(), hiz_ok ? QVariant(hiz) : QVariant()};
        _IzOgesi* row = cache.value(id, nullptr);
        if (row && tree_results->indexOfTopLevelItem(row) >= 0) {
            for (int c = 0; c < 6; ++c) {
                if (row->text(c) == metinler[c]) continue;
                row->setText(c, metinler[c]);
                if (c >= 4) row->setData(c, _SIRA_ROLU, sira[c - 4]);
            }
        } else {
            row = new _IzOgesi(metinler);
            row->setData(4, _SIRA_ROLU, sira[0]);
            row->setData(5, _SIRA_ROLU, sira[1]);
            row->setData(0, Qt::UserRole, id);
            tree_results->addTopLevelItem(row);
            cache.insert(id, row);
        }
        if (secili && *secili == id) tree_results->setCurrentItem(row);
    }
    for (auto it = cache.begin(); it != cache.end();) {
        if (gorulen.contains(it.key())) {
            ++it;
            continue;
        }
        const int i = tree_results->indexOfTopLevelItem(it.value());
        if (i >= 0) delete tree_results->takeTopLevelItem(i);
        it = cache.erase(it);
    }
    tree_results->setSortingEnabled(true);
    const auto n = _filtered_targets.size(), toplam = _all_targets.size();
    QString sayim = n == toplam ? QString("Total: %1 tracks").arg(toplam) : QString("Result: %1 / %2 tracks").arg(n).arg(toplam);
    // Tracks the receiver reports silent ("stale_s") are listed with their last values: say how many.
    std::size_t eski = 0;
    for (const Json& h : _filtered_targets)
        if (h.is_object() && h.contains("stale_s")) ++eski;
    if (eski > 0) sayim += QString(" (%1 stale)").arg(eski);
    lbl_count->setText(sayim);
}

void AsterixSearchWidget::_on_item_double_clicked(QTreeWidgetItem* item, int) {
    if (!item) return;
    const QString id = item->data(0, Qt::UserRole).toString();
    if (!id.isEmpty()) emit flyToTarget(id);
}

void AsterixSearchWidget::_clear_filters() {
    QObject* kontroller[] = {txt_search,  cmb_teshis,  cmb_type,      cmb_sensor,    cmb_radar, cmb_kaynak,
                             spn_alt_min, spn_alt_max, spn_speed_min, spn_speed_max, chk_mod5};
    {
        std::vector<std::unique_ptr<QSignalBlocker>> bloklar;
        for (QObject* o : kontroller) bloklar.push_back(std::make_unique<QSignalBlocker>(o));
        _debounce_timer->stop();
        txt_search->clear();
        for (QComboBox* c : {cmb_teshis, cmb_type, cmb_sensor, cmb_radar, cmb_kaynak}) c->setCurrentIndex(0);
        spn_alt_min->setValue(0);
        spn_alt_max->setValue(MAX_IRTIFA_M);
        spn_speed_min->setValue(0);
        spn_speed_max->setValue(MAX_HIZ_KMH);
        chk_mod5->setChecked(false);
    }
    _filtre_etkin = true;
    _apply_filters();
}

}  // namespace surveillance_search
