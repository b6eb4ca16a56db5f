// The simulator dock's Flights tab: the manual flight list with its menu, the
// flight form and its waypoint table, and the flight file.

#include "views/surveillance_panel.h"

#include "utils/field_limits.h"
#include "utils/shown_text.h"
#include "utils/guard.h"
#include "views/number_field.h"
#include "views/surveillance_panel_read.h"

#include <QAction>
#include <QBrush>
#include <QColor>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSaveFile>
#include <QSpinBox>
#include <QStringDecoder>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

namespace sp = surveillance_panel;
namespace oku = surveillance_panel::oku;

// Column order is fixed by position: ucuslari_yaz fills six texts h[0] to h[5] and writes them to
// columns 0 to 5, so a heading added or moved here needs the same change there.
const QStringList UcuslarSekmesi::SUTUNLAR = {"Callsign", "Origin", "Destination", "Time", "Type", "Active"};
// Used by position as well: column 0 is the row number, 1 to 4 are the number columns listed in
// WP_SAYILARI, and 5 is the name that _wp_satirlari reads.
const QStringList UcuslarSekmesi::WP_SUTUNLARI = {"#", "Latitude", "Longitude", "Altitude (m)", "Speed (km/h)", "Name"};
// Keys that ucusu_kopyala leaves out of a copy. Without an id the copy does not pass for an edit
// of its source, and it does not repeat the source's track number, address or Mode 3/A code.
const QStringList UcuslarSekmesi::KOPYADA_DUSEN = {"id", "track_no", "icao_addr", "mod3a"};

namespace {

// 67,108,864 bytes. ucus_dosyasi_oku holds a flight file to this twice, by its reported size
// before reading and by the bytes it really got.
constexpr qint64 DOSYA_UST_SINIRI = 64LL * 1024 * 1024;

const char* const ROTA_IPUCU =
    "Draw route from map; if altitude/speed is left blank, cruise values are used. Speed applies to the leg "
    "following that point.";
const char* const YORUNGE_IPUCU = "In orbit mode only the FIRST point is used (center of orbit).";

// The keys the form writes or reads; saving keeps an edited record's other keys.
const QStringList FORM_ANAHTARLARI = {
    "callsign",     "mode",      "origin",      "destination", "waypoints", "dep_time", "repeat",   "loop",
    "cruise_alt_m", "cruise_speed_kmh", "heading", "aircraft_type", "registration", "target_type", "mod5",
    "sensor_type",  "sac_sic",   "enabled",     "id",          "mod3a",     "mod1",     "mod2",     "icao_addr",
    "track_no",     "dep_lat",   "dep_lon",     "arr_lat",     "arr_lon"};

// A message box whose text is shown as typed: callsigns and values come from
// the server or a file, and a guessed rich-text format would render their markup.
QMessageBox::StandardButton duz_kutu(QWidget* ust, QMessageBox::Icon simge, const QString& baslik,
                                     const QString& metin, QMessageBox::StandardButtons dugmeler,
                                     QMessageBox::StandardButton varsayilan) {
    QMessageBox k(simge, baslik, metin, dugmeler, ust);
    k.setTextFormat(Qt::PlainText);
    // With NoButton the choice of the default button is left to Qt.
    if (varsayilan != QMessageBox::NoButton) k.setDefaultButton(varsayilan);
    return static_cast<QMessageBox::StandardButton>(k.exec());
}

// Slots run through the edge guard: a fault is logged, never thrown into Qt.
template <class F>
void korumali(const char* ne, F&& f) {
    guard::run(std::string("Simülatör paneli (") + ne + "): ", std::forward<F>(f), &oku::log());
}

QString json_metni(const Json& v) { return oku::metin(v); }

// Text of `v` for an id or callsign compare: null, empty or zero give the empty text.
QString kimlik_metni(const Json& v) { return values::truthy(v) ? json_metni(v) : QString(); }

// "lat,lon" with two decimals, an absent value counting as 0.
QString koordinat_hucresi(const Json& u, const char* k_lat, const char* k_lon) {
    // Example: dep_lat 40.128 with no dep_lon gives "40.13,0.00". asprintf writes a decimal point
    // in every locale, so the comma can only be the separator.
    const Json& a = values::member(u, k_lat);
    const Json& b = values::member(u, k_lon);
    const auto la = a.is_null() ? std::optional<double>(0.0) : values::to_finite(a);
    const auto lo = b.is_null() ? std::optional<double>(0.0) : values::to_finite(b);
    if (!la || !lo) {
        // One warning per cell, naming the value that failed. When both are unusable the latitude
        // is the one named, and the cell stays blank.
        oku::uyar("ucus listesi", la ? k_lon : k_lat, la ? b : a);
        return QString();
    }
    return QString::asprintf("%.2f,%.2f", *la, *lo);
}

// A cell text of a waypoint coordinate: five decimals, absent as 0.0.
QString wp_koordinat(const Json& p, const char* k) {
    const Json& v = values::member(p, k);
    // A missing coordinate becomes the text 0.00000, which the table reads back like a typed
    // number. A value that is no number leaves the cell blank instead, and _wp_satirlari then
    // reports that cell as empty.
    if (v.is_null()) return QString::asprintf("%.5f", 0.0);
    if (auto d = values::to_finite(v)) return QString::asprintf("%.5f", *d);
    oku::uyar("waypoint", k, v);
    return QString();
}

// A whole-number cell: cut towards zero; blank when there is no value.
QString wp_tam(const Json& p, const char* k) {
    const Json& v = values::member(p, k);
    if (v.is_null()) return QString();
    if (auto d = values::to_finite(v)) {
        // Example: 1234.9 becomes 1234. A value of -0.4 is cut to minus zero, which compares equal
        // to zero, so the assignment on the next line drops its sign.
        double t = std::trunc(*d);
        if (t == 0.0) t = 0.0;  // no "-0"
        // Printed from the double with no decimals rather than through an integer type, so a huge
        // value from a record neither overflows nor turns into exponent form.
        return QString::number(t, 'f', 0);
    }
    oku::uyar("waypoint", k, v);
    return QString();
}

// The number columns of the waypoint table: the coordinates must hold a
// number inside the globe's range; altitude and speed may be blank.
struct WpSayisi {
    // Column of tbl_wp that holds this number.
    int sutun;
    const char* etiket;
    // Limits handed to the cell check. An entry whose cell may not be blank must have them,
    // because _wp_satirlari reads both ends for its "cell is empty" message without testing that
    // they exist.
    std::optional<std::pair<double, double>> aralik;
    // Decides two things in _wp_satirlari: whether an empty cell is a problem, and whether an
    // unreadable one costs the whole point (false) or just this value (true).
    bool bos_olabilir;
};
// The position in this array is also the index into deger[] in _wp_satirlari, where 0 is lat, 1
// lon, 2 alt_m and 3 speed_kmh. Reordering the entries without changing that code would swap the
// values.
const WpSayisi WP_SAYILARI[] = {
    {1, "Latitude", std::pair{field_limits::LATITUDE_DEG.min, field_limits::LATITUDE_DEG.max}, false},
    {2, "Longitude", std::pair{field_limits::LONGITUDE_DEG.min, field_limits::LONGITUDE_DEG.max}, false},
    {3, "Altitude (m)", std::pair{field_limits::WAYPOINT_ALTITUDE_M.min, field_limits::WAYPOINT_ALTITUDE_M.max}, true},
    {4, "Speed (km/h)", std::pair{field_limits::WAYPOINT_SPEED_KMH.min, field_limits::WAYPOINT_SPEED_KMH.max}, true},
};

// Selects the entry whose stored data equals the text of `v`, with `vars` standing in for null.
// findData answers -1 for an unknown text and the first entry is taken: a mode of "hover" shows as
// "route", and that is what the next save writes.
void secici_veriye_gore(QComboBox* c, const Json& v, const QString& vars) {
    const QString s = v.is_null() ? vars : json_metni(v);
    const int i = c->findData(s);
    c->setCurrentIndex(i >= 0 ? i : 0);
}

}  // namespace

// ---------------------------------------------------------------- construction

UcuslarSekmesi::UcuslarSekmesi(QWidget* parent) : QWidget(parent) {
    _ucuslar = Json::array();
    _secili_id.clear();
    _bekleyen_secim.clear();

    auto* ana = new QVBoxLayout(this);
    ana->setContentsMargins(8, 8, 8, 8);

    // Table row r and _ucuslar[r] are the same flight. _secim_degisti and the context menu go from
    // row to record by that number alone, so sorting or hiding rows in this table would need a
    // mapping first.
    tbl = new QTableWidget(0, int(SUTUNLAR.size()));
    tbl->setHorizontalHeaderLabels(SUTUNLAR);
    tbl->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The list only shows flights; changes go through the form below and the flightSaved signal.
    tbl->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tbl->setMaximumHeight(160);
    tbl->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    tbl->setContextMenuPolicy(Qt::CustomContextMenu);
    ana->addWidget(tbl);

    auto* grp = new QGroupBox("Flight Definition");
    auto* f = new QFormLayout(grp);
    txt_callsign = new QLineEdit;
    // _benzersiz_cagri cuts the call signs it makes to the same eight characters; the two limits
    // belong together.
    txt_callsign->setMaxLength(8);
    f->addRow("Callsign:", txt_callsign);
    cmb_mod = new QComboBox;
    // The second argument is what the record stores and what _mod_degisti and _kaydet compare
    // with. The label can be reworded freely, the data text cannot.
    cmb_mod->addItem(QString::fromUtf8("Route (origin → dest)"), "route");
    cmb_mod->addItem("Orbit (circles region)", "orbit");
    f->addRow("Flight mode:", cmb_mod);
    txt_kalkis = new QLineEdit;
    txt_kalkis->setPlaceholderText("IATA/ICAO (e.g. LTAC)");
    txt_kalkis->setMaxLength(4);
    f->addRow("Origin code:", txt_kalkis);
    txt_varis = new QLineEdit;
    txt_varis->setPlaceholderText("IATA/ICAO (e.g. LTBA)");
    txt_varis->setMaxLength(4);
    f->addRow("Destination code:", txt_varis);

    auto* grp_wp = new QGroupBox("Flight Profile (Waypoints)");
    auto* v_wp = new QVBoxLayout(grp_wp);
    lbl_wp_ipucu = new QLabel(ROTA_IPUCU);
    lbl_wp_ipucu->setWordWrap(true);
    v_wp->addWidget(lbl_wp_ipucu);
    tbl_wp = new QTableWidget(0, int(WP_SUTUNLARI.size()));
    tbl_wp->setHorizontalHeaderLabels(WP_SUTUNLARI);
    tbl_wp->setSelectionBehavior(QAbstractItemView::SelectRows);
    tbl_wp->setMinimumHeight(120);
    tbl_wp->setMaximumHeight(180);
    tbl_wp->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    v_wp->addWidget(tbl_wp);
    // Hidden until _wp_degisti finds cells it cannot use; the same function hides it again once
    // they are corrected.
    lbl_wp_sorun = new QLabel;
    lbl_wp_sorun->setWordWrap(true);
    lbl_wp_sorun->setTextFormat(Qt::PlainText);
    lbl_wp_sorun->setStyleSheet("color: #c53030;");
    lbl_wp_sorun->hide();
    v_wp->addWidget(lbl_wp_sorun);
    auto* wp_satir = new QWidget;
    auto* h_wp = new QHBoxLayout(wp_satir);
    h_wp->setContentsMargins(0, 0, 0, 0);
    btn_wp_ciz = new QPushButton("Draw on Map");
    btn_wp_ciz->setToolTip("Left click to add points on map, right click to finish.");
    btn_wp_ekle = new QPushButton("Add Point");
    btn_wp_ekle->setToolTip("Pick a single point from map and add to list.");
    btn_wp_yukari = new QPushButton(QString::fromUtf8("▲"));
    btn_wp_asagi = new QPushButton(QString::fromUtf8("▼"));
    btn_wp_sil = new QPushButton("Delete Point");
    btn_wp_temizle = new QPushButton("Clear");
    for (QPushButton* b : {btn_wp_ciz, btn_wp_ekle, btn_wp_yukari, btn_wp_asagi, btn_wp_sil, btn_wp_temizle})
        h_wp->addWidget(b);
    v_wp->addWidget(wp_satir);
    f->addRow(grp_wp);

    chk_loop = new QCheckBox("Continuous play (loop)");
    chk_loop->setToolTip("When enabled, departure time is ignored: aircraft flies the route continuously, looping "
                         "upon reaching the end. Target is always airborne while simulator is running.");
    f->addRow(chk_loop);
    time_kalkis = new QTimeEdit;
    time_kalkis->setDisplayFormat("HH:mm");
    time_kalkis->setTime(QTime(8, 15));
    f->addRow("Departure time:", time_kalkis);
    cmb_tekrar = new QComboBox;
    cmb_tekrar->addItem("Daily", "daily");
    cmb_tekrar->addItem("Once", "once");
    f->addRow("Repeat:", cmb_tekrar);
    spin_irtifa = new number_field::TamSayiKutusu("Cruise altitude");
    spin_irtifa->setRange(0, 20000);
    spin_irtifa->setSingleStep(500);
    spin_irtifa->setSuffix(" m");
    spin_irtifa->setValue(10000);
    f->addRow("Cruise altitude:", spin_irtifa);
    spin_hiz = new number_field::TamSayiKutusu("Cruise speed");
    spin_hiz->setRange(100, 2500);
    spin_hiz->setSingleStep(10);
    spin_hiz->setSuffix(" km/h");
    spin_hiz->setValue(800);
    f->addRow("Cruise speed:", spin_hiz);
    spin_heading = new number_field::TamSayiKutusu("Heading (orbit)");
    spin_heading->setRange(0, 359);
    spin_heading->setSuffix(QString::fromUtf8(" °"));
    spin_heading->setValue(90);
    // Matches the initial mode, route, in which the heading is not used. _mod_degisti does not run
    // during construction, so the state is set by hand.
    spin_heading->setEnabled(false);
    f->addRow("Heading (orbit):", spin_heading);
    txt_tip = new QLineEdit;
    txt_tip->setMaxLength(8);
    txt_tip->setPlaceholderText("A320, F16 ...");
    f->addRow("Aircraft type:", txt_tip);
    txt_tescil = new QLineEdit;
    txt_tescil->setMaxLength(10);
    f->addRow("Registration:", txt_tescil);
    cmb_hedef_tip = new QComboBox;
    // The key is kept as the entry's data and the name is only its label. ucuslari_yaz uses the
    // same pairs to turn a stored key back into the name in the Type column.
    for (const auto& [k, ad] : sp::HEDEF_TIPLERI) cmb_hedef_tip->addItem(ad, k);
    f->addRow("Target type:", cmb_hedef_tip);
    txt_mod3a = _oktal(4, "4-digit octal (0-7)");
    f->addRow("Mode 3/A:", txt_mod3a);
    txt_mod1 = _oktal(2, "2-digit octal (optional)");
    f->addRow("Mode 1:", txt_mod1);
    txt_mod2 = _oktal(4, "4-digit octal (optional)");
    f->addRow("Mode 2:", txt_mod2);
    cmb_mod5 = new QComboBox;
    cmb_mod5->addItem(QString::fromUtf8("0 — no response"), "0");
    cmb_mod5->addItem(QString::fromUtf8("1 — valid response"), "1");
    f->addRow("Mode 5:", cmb_mod5);
    txt_icao = new QLineEdit;
    txt_icao->setMaxLength(6);
    txt_icao->setPlaceholderText("6-digit hex (e.g. 4BA1C7)");
    // Lets a partly typed address and lower-case digits through. formdan_ucus makes the text upper
    // case, and _dogrula insists on all six digits when saving.
    txt_icao->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]{0,6}"), txt_icao));
    f->addRow("ICAO address:", txt_icao);
    spin_track = new number_field::TamSayiKutusu("Track no");
    spin_track->setRange(0, 9999);
    spin_track->setValue(0);
    // Qt shows this text in place of the minimum, here 0. formdan_ucus leaves track_no out of the
    // record while the box stands at 0.
    spin_track->setSpecialValueText("auto");
    f->addRow("Track no:", spin_track);
    cmb_sensor = new QComboBox;
    // These entries carry no separate data: the visible text itself is stored as sensor_type and
    // searched for with findText, so renaming an entry changes the record.
    cmb_sensor->addItems(sp::SENSOR_TIPLERI);
    cmb_sensor->setCurrentText("PSR/SSR");
    f->addRow("Sensor type:", cmb_sensor);
    txt_sacsic = new QLineEdit("0/1");
    txt_sacsic->setMaxLength(8);
    f->addRow("SAC/SIC:", txt_sacsic);
    chk_etkin = new QCheckBox("Active");
    chk_etkin->setChecked(true);
    f->addRow(chk_etkin);
    ana->addWidget(grp);

    auto* islem = new QWidget;
    auto* h1 = new QHBoxLayout(islem);
    h1->setContentsMargins(0, 0, 0, 0);
    btn_yeni = new QPushButton("New");
    btn_kaydet = new QPushButton("Save");
    btn_kaydet->setObjectName("btnAccentGreen");
    btn_sil = new QPushButton("Delete");
    btn_sil->setObjectName("btnAccentRed");
    h1->addWidget(btn_yeni);
    h1->addWidget(btn_kaydet);
    h1->addWidget(btn_sil);
    ana->addWidget(islem);

    auto* dosya = new QWidget;
    auto* h2 = new QHBoxLayout(dosya);
    h2->setContentsMargins(0, 0, 0, 0);
    btn_ice = new QPushButton("Import");
    btn_disa = new QPushButton("Export");
    h2->addWidget(btn_ice);
    h2->addWidget(btn_disa);
    ana->addWidget(dosya);
    ana->addStretch(1);

    // Connected after every widget has its first value, so the setup above runs no slot. The slots
    // rely on widgets such as tbl_wp and lbl_wp_sorun already existing.
    connect(tbl, &QTableWidget::itemSelectionChanged, this, [this] { korumali("secim", [&] { _secim_degisti(); }); });
    connect(tbl, &QTableWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { korumali("menu", [&] { _liste_menusu(p); }); });
    connect(cmb_mod, &QComboBox::currentIndexChanged, this, [this] { _mod_degisti(); });
    connect(chk_loop, &QCheckBox::toggled, this, [this] { _mod_degisti(); });
    // Qt sends itemChanged for cells set by code as well as for typed ones. Each function that
    // writes to this table therefore mutes it with _sessiz and calls _wp_degisti once at the end;
    // without that, a six-cell row would be processed up to six times, half filled.
    connect(tbl_wp, &QTableWidget::itemChanged, this, [this] { korumali("waypoint", [&] { _wp_degisti(); }); });
    // The tab has no map of its own and only asks for the drawing. rota_uygula takes a whole drawn
    // route, nokta_uygula a single picked point.
    connect(btn_wp_ciz, &QPushButton::clicked, this, [this] { emit requestDrawRoute(); });
    connect(btn_wp_ekle, &QPushButton::clicked, this, [this] { emit requestPickPoint("wp"); });
    connect(btn_wp_yukari, &QPushButton::clicked, this, [this] { korumali("waypoint", [&] { _wp_tasi(-1); }); });
    connect(btn_wp_asagi, &QPushButton::clicked, this, [this] { korumali("waypoint", [&] { _wp_tasi(1); }); });
    connect(btn_wp_sil, &QPushButton::clicked, this, [this] { korumali("waypoint", [&] { _wp_sil(); }); });
    connect(btn_wp_temizle, &QPushButton::clicked, this,
            [this] { korumali("waypoint", [&] { waypointleri_yaz(Json::array()); }); });
    connect(btn_yeni, &QPushButton::clicked, this, [this] { korumali("yeni", [&] { formu_temizle(); }); });
    connect(btn_kaydet, &QPushButton::clicked, this, [this] { korumali("kaydet", [&] { _kaydet(); }); });
    connect(btn_sil, &QPushButton::clicked, this, [this] { korumali("sil", [&] { _sil(); }); });
    connect(btn_ice, &QPushButton::clicked, this, [this] { korumali("ice aktar", [&] { _ice_aktar(); }); });
    connect(btn_disa, &QPushButton::clicked, this, [this] { korumali("disa aktar", [&] { _disa_aktar(); }); });
}

// Builds a field for a code of up to `hane` octal digits; with 4 the pattern becomes [0-7]{0,4}.
// Shorter input has to be allowed while typing, so the exact length is checked in _dogrula. The
// validator is a child of the field and goes with it; the field gets its own parent when the
// caller adds it to the form layout.
QLineEdit* UcuslarSekmesi::_oktal(int hane, const QString& ipucu) {
    auto* e = new QLineEdit;
    e->setMaxLength(hane);
    e->setPlaceholderText(ipucu);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QString("[0-7]{0,%1}").arg(hane)), e));
    return e;
}

// The controls through which flights are changed. Export is not among them because it only reads
// the list. The Copy and Delete entries of the context menu take their state from btn_kaydet and
// btn_sil, so disabling these widgets disables those entries too.
QList<QWidget*> UcuslarSekmesi::yazma_kontrolleri() const {
    return {btn_kaydet, btn_sil, btn_ice, btn_yeni, btn_wp_ciz, btn_wp_ekle,
            btn_wp_sil, btn_wp_yukari, btn_wp_asagi, btn_wp_temizle, tbl_wp};
}

// ---------------------------------------------------------------- flight list

void UcuslarSekmesi::ucuslari_yaz(const Json& ucuslar) {
    // Replaces the whole list. Null counts as an empty list without comment, while any other value
    // that is not an array is logged first.
    if (ucuslar.is_array()) {
        _ucuslar = ucuslar;
    } else {
        if (!ucuslar.is_null()) oku::uyar("ucus listesi", "ucuslar", ucuslar);
        _ucuslar = Json::array();
    }
    {
        // Muted because changing the rows can alter the selection, and _secim_degisti would then
        // refill the form over whatever the user is typing.
        sp::_sessiz sessiz({tbl});
        tbl->setRowCount(int(_ucuslar.size()));
        QMap<QString, QString> adlar;
        for (const auto& [k, ad] : sp::HEDEF_TIPLERI) adlar.insert(k, ad);
        int r = 0;
        for (const Json& u : _ucuslar) {
            QString h[6];
            if (u.is_object()) {
                h[0] = json_metni(values::member(u, "callsign"));
                const Json& o = values::member(u, "origin");
                // An origin code wins over the coordinates, which are shown only when the record
                // has no code.
                h[1] = values::truthy(o) ? json_metni(o) : koordinat_hucresi(u, "dep_lat", "dep_lon");
                const Json& d = values::member(u, "destination");
                // A code comes first, then "-" for an orbit, which has no destination, and the
                // arrival coordinates for the rest.
                if (values::truthy(d)) h[2] = json_metni(d);
                else if (values::member(u, "mode") == Json("orbit")) h[2] = "-";
                else h[2] = koordinat_hucresi(u, "arr_lat", "arr_lon");
                h[3] = json_metni(values::member(u, "dep_time"));
                const QString tip = json_metni(values::member(u, "target_type"));
                // A type with no known name is shown by its raw key, so the cell is not left blank
                // for it.
                h[4] = adlar.value(tip, tip);
                // A record without the key counts as active, the same reading formu_doldur gives
                // the check box.
                h[5] = values::truthy_or_absent(u, "enabled") ? "Yes" : "No";
            } else {
                // The entry still gets its row, with six blank cells. Skipping it would shift the
                // rows below against _ucuslar.
                oku::uyar("ucus listesi", "ucus", u);
            }
            // The server's call signs and places, shown as text.
            for (int c = 0; c < 6; ++c) tbl->setItem(r, c, new QTableWidgetItem(values::shown(h[c])));
            ++r;
        }
    }
    // Called after the muted block has ended, so that selecting the row reaches the table's
    // listeners as a click would.
    _bekleyeni_sec();
}

void UcuslarSekmesi::_bekleyeni_sec() {
    // Set only by ucusu_kopyala, so most list updates leave the selection and the form untouched.
    if (_bekleyen_secim.isEmpty()) return;
    const QString aranan = _bekleyen_secim;
    // Cleared before the search, whatever its result: a copy is looked for in one list only, and a
    // list update set off by the selection below does not start the search again.
    _bekleyen_secim.clear();
    int r = 0;
    for (const Json& u : _ucuslar) {
        if (json_metni(values::member(u, "callsign")).toUpper() == aranan) {
            const Json secilen = u;  // selectRow may reach listeners that rewrite the list
            tbl->selectRow(r);
            // Filled explicitly because selectRow sends no selection signal when that row is
            // already selected, and the form would then keep showing the earlier flight.
            formu_doldur(secilen);
            return;
        }
        ++r;
    }
}

Json UcuslarSekmesi::_ucus_bul(const Json& fid) const {
    // Ids are compared as texts from kimlik_metni, not as JSON values. An empty `fid` would match
    // the first flight without an id, which _sil rules out before calling. The answer is a copy,
    // or null when no flight matches.
    const QString aranan = kimlik_metni(fid);
    for (const Json& u : _ucuslar)
        if (kimlik_metni(values::member(u, "id")) == aranan) return u;
    return nullptr;
}

void UcuslarSekmesi::_secim_degisti() {
    const QModelIndexList secili = tbl->selectionModel()->selectedRows();
    // Losing the selection leaves the form alone. formu_temizle depends on this: its
    // clearSelection ends up here and must not bring a record back.
    if (secili.isEmpty()) return;
    const int r = secili.first().row();
    if (r >= 0 && r < int(_ucuslar.size())) formu_doldur(Json(_ucuslar[std::size_t(r)]));
}

std::pair<QMenu*, QMap<QString, QAction*>> UcuslarSekmesi::menu_olustur(int satir) {
    // rowAt gives -1 for a click below the last row, so no menu is built there. Otherwise the
    // caller owns the menu and has to delete it. The keys of the returned map are the ones
    // _liste_menusu looks up.
    if (satir < 0 || satir >= int(_ucuslar.size())) return {nullptr, {}};
    auto* m = new QMenu(this);
    QMap<QString, QAction*> e;
    e["duzenle"] = m->addAction("Edit");
    e["kopyala"] = m->addAction("Copy");
    m->addSeparator();
    e["sil"] = m->addAction("Delete");
    e["kopyala"]->setEnabled(btn_kaydet->isEnabled());
    e["sil"]->setEnabled(btn_sil->isEnabled());
    return {m, e};
}

QAction* UcuslarSekmesi::_menu_goster(QMenu* menu, const QPoint& nokta) {
    // The point of a context-menu request on a table is relative to its viewport. Mapping it
    // through the table itself would shift the menu by the size of the headers. The call blocks
    // until a choice is made and gives null when the menu is dismissed.
    return menu->exec(tbl->viewport()->mapToGlobal(nokta));
}

void UcuslarSekmesi::_liste_menusu(const QPoint& nokta) {
    const int r = tbl->rowAt(nokta.y());
    auto [menu, eylemler] = menu_olustur(r);
    if (!menu) return;
    // The menu's parent is this tab, so without an owner here every right click would leave one
    // more menu alive until the tab is destroyed.
    std::unique_ptr<QMenu> sahip(menu);
    bool secili = false;
    for (const QModelIndex& i : tbl->selectionModel()->selectedRows())
        if (i.row() == r) secili = true;
    // Selecting a row refills the form through _secim_degisti. A row that is already selected is
    // left as it is, together with anything typed into the form.
    if (!secili) tbl->selectRow(r);
    // Copied before the menu opens: its event loop keeps running while it is shown, and a new list
    // may arrive meanwhile. The chosen action then still applies to the flight that was clicked,
    // not to whatever has taken its row.
    const Json u = _ucuslar[std::size_t(r)];
    QAction* secilen = _menu_goster(menu, nokta);
    if (!secilen) return;
    if (secilen == eylemler.value("duzenle")) ucusu_duzenle(u);
    else if (secilen == eylemler.value("kopyala")) ucusu_kopyala(u);
    else if (secilen == eylemler.value("sil")) ucusu_sil(u);
}

void UcuslarSekmesi::ucusu_duzenle(const Json& ucus) {
    if (!ucus.is_object() || ucus.empty()) return;
    // Repeated although selecting the row may have filled the form already. For a row that was
    // selected before, this is what puts the record's values back over unsaved typing.
    formu_doldur(ucus);
    txt_callsign->setFocus();
    txt_callsign->selectAll();
}

void UcuslarSekmesi::ucusu_kopyala(const Json& ucus) {
    if (!ucus.is_object() || ucus.empty()) return;
    Json kopya = Json::object();
    // Copies every key except the dropped ones, including keys the form does not know.
    for (const auto& [k, v] : ucus.items())
        if (!KOPYADA_DUSEN.contains(QString::fromStdString(k))) kopya[k] = v;
    const QString cagri = _benzersiz_cagri(values::member(ucus, "callsign"));
    kopya["callsign"] = cagri.toStdString();
    // Set before the signal, because a listener may answer with the new list inside the emit, and
    // ucuslari_yaz must find the name waiting. The copy is not added to _ucuslar here; it shows up
    // with the next list.
    _bekleyen_secim = cagri;
    emit flightSaved(kopya);
}

void UcuslarSekmesi::ucusu_sil(const Json& ucus) {
    if (!ucus.is_object() || ucus.empty()) return;
    const QString id = kimlik_metni(values::member(ucus, "id"));
    // flightDeleted carries nothing but the id, so a flight without one cannot be named to the
    // receiver and is not asked about either.
    if (id.isEmpty()) return;
    const Json& c = values::member(ucus, "callsign");
    const QString ad = values::truthy(c) ? json_metni(c) : id;
    const auto cevap = duz_kutu(this, QMessageBox::Question, "Delete Flight",
                                QString("\"%1\" flight will be deleted. Are you sure?").arg(values::shown(ad)),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (cevap != QMessageBox::Yes) return;
    emit flightDeleted(id);
    // The form is cleared only if it holds the deleted flight; while another one is being edited
    // it stays as typed. An id that remained would turn the next save into an edit of the deleted
    // flight.
    if (_secili_id == id) formu_temizle();
}

QString UcuslarSekmesi::_benzersiz_cagri(const Json& taban) const {
    // Makes a call sign of at most eight characters that the list does not use yet, by numbering a
    // stem from 2. An empty call sign gets the stem MAN, so its first copy is MAN-2.
    QString t = json_metni(taban).trimmed().toUpper();
    if (t.isEmpty()) t = "MAN";
    static const QRegularExpression ek("^(.+?)-\\d+$");
    const auto m = ek.match(t);
    // Drops an earlier number so that copies of copies do not pile up suffixes: ABC123-2 goes back
    // to ABC123, and with -2 taken the next one is ABC123-3. A text such as "-5" has nothing
    // before the dash and is kept whole.
    if (m.hasMatch()) t = m.captured(1);
    QSet<QString> alinmis;
    for (const Json& u : _ucuslar) alinmis.insert(json_metni(values::member(u, "callsign")).trimmed().toUpper());
    for (int n = 2; n <= 99; ++n) {
        const QString son = "-" + QString::number(n);
        // The stem gives way to the suffix. ABCD1234 gives ABCD12-2 (six characters and two), and
        // from 10 on ABCD1-10 (five and three).
        const QString aday = t.left(8 - int(son.size())) + son;
        if (!alinmis.contains(aday)) return aday;
    }
    // Reached when -2 to -99 are all taken; the stem itself is returned, cut to eight.
    return t.left(8);
}

// ---------------------------------------------------------------- form

void UcuslarSekmesi::formu_temizle() {
    // Without an id the form stands for a new flight: formdan_ucus then writes no id and carries
    // nothing over from the record edited before.
    _secili_id.clear();
    _duzenlenen = Json::object();
    txt_callsign->clear();
    cmb_mod->setCurrentIndex(0);
    txt_kalkis->clear();
    txt_varis->clear();
    // Also sends waypointsChanged with an empty list, so listeners drop the points of the previous
    // flight.
    waypointleri_yaz(Json::array());
    time_kalkis->setTime(QTime(8, 15));
    cmb_tekrar->setCurrentIndex(0);
    chk_loop->setChecked(false);
    spin_irtifa->setValue(10000);
    spin_hiz->setValue(800);
    spin_heading->setValue(90);
    txt_tip->clear();
    txt_tescil->clear();
    cmb_hedef_tip->setCurrentIndex(0);
    txt_mod3a->clear();
    txt_mod1->clear();
    txt_mod2->clear();
    txt_icao->clear();
    cmb_mod5->setCurrentIndex(0);
    spin_track->setValue(0);
    cmb_sensor->setCurrentText("PSR/SSR");
    txt_sacsic->setText("0/1");
    chk_etkin->setChecked(true);
    // With the selection gone, clicking the same row again counts as a change and loads the flight
    // once more.
    tbl->clearSelection();
    _mod_degisti();
}

void UcuslarSekmesi::formu_doldur(const Json& kayit) {
    // A copy: the record may live in our flight list, and waypointsChanged is
    // emitted mid-fill to listeners that may replace that list.
    const Json u = kayit;
    const char* N = "ucus formu";
    if (!u.is_object()) oku::uyar(N, "ucus", u);
    // The whole record is kept beside the form, because formdan_ucus takes from it the keys that
    // have no field here.
    _duzenlenen = u.is_object() ? u : Json::object();
    // A record without an id leaves this empty, and saving it then creates a new flight.
    _secili_id = kimlik_metni(values::member(u, "id"));
    txt_callsign->setText(oku::yazi(u, "callsign", QString(), N));
    secici_veriye_gore(cmb_mod, values::member(u, "mode"), "route");
    txt_kalkis->setText(oku::yazi(u, "origin", QString(), N));
    txt_varis->setText(oku::yazi(u, "destination", QString(), N));

    const Json& wps = values::member(u, "waypoints");
    if (wps.is_array() && !wps.empty()) {
        waypointleri_yaz(wps);
    } else {
        if (!wps.is_null() && !wps.is_array()) oku::uyar(N, "waypoints", wps);
        // A record without points gets two rows, made from its departure and arrival coordinates
        // with a fixed default for each missing number. Example: dep_lat 40.1 and dep_lon 32.9
        // with no arrival give 40.1/32.9 and 41/29. Altitude is null and speed absent, so both
        // cells stay blank.
        waypointleri_yaz(Json::array({
            Json{{"lat", oku::sayi(u, "dep_lat", 39.0, N)}, {"lon", oku::sayi(u, "dep_lon", 33.0, N)},
                 {"alt_m", nullptr}, {"name", oku::yazi(u, "origin", QString(), N).toStdString()}},
            Json{{"lat", oku::sayi(u, "arr_lat", 41.0, N)}, {"lon", oku::sayi(u, "arr_lon", 29.0, N)},
                 {"alt_m", nullptr}, {"name", oku::yazi(u, "destination", QString(), N).toStdString()}},
        }));
    }

    {
        const Json& dv = values::member(u, "dep_time");
        const QStringList p = (dv.is_null() ? QString("08:15") : json_metni(dv)).split(':');
        std::optional<long long> sa, dk;
        // Exactly two parts are needed: "7:05" gives 7 and 5, while "07:30:00" splits into three,
        // leaves both numbers unset and falls back to 08:15.
        if (p.size() == 2) {
            sa = oku::tam_deger(Json(p[0].toStdString()));
            dk = oku::tam_deger(Json(p[1].toStdString()));
        }
        if (sa && dk) {
            const QTime t(oku::int_araligi(*sa), oku::int_araligi(*dk));
            if (t.isValid()) time_kalkis->setTime(t);
        } else {
            time_kalkis->setTime(QTime(8, 15));
        }
    }
    secici_veriye_gore(cmb_tekrar, values::member(u, "repeat"), "daily");
    // A missing loop counts as off, whereas a missing enabled further down counts as on.
    chk_loop->setChecked(values::truthy(values::member(u, "loop")));
    spin_irtifa->setValue(oku::int_araligi(oku::sayi(u, "cruise_alt_m", 10000, N)));
    spin_hiz->setValue(oku::int_araligi(oku::sayi(u, "cruise_speed_kmh", 800, N)));
    {
        // Brought into the box's range of 0 to 359: 725.8 is cut to 725 and becomes 5, and -90
        // becomes 270.
        double h = std::trunc(oku::sayi(u, "heading", 90, N));
        // Written as a negated "less than" so that a NaN, for which every comparison is false,
        // also ends up at 90. The bound keeps the remainder to sizes at which a double still holds
        // whole numbers exactly.
        if (!(std::fabs(h) < 1e15)) h = 90;
        spin_heading->setValue(int(values::floor_mod(h, 360.0)));
    }
    txt_tip->setText(oku::yazi(u, "aircraft_type", QString(), N));
    txt_tescil->setText(oku::yazi(u, "registration", QString(), N));
    secici_veriye_gore(cmb_hedef_tip, values::member(u, "target_type"), "civil");
    txt_mod3a->setText(oku::yazi(u, "mod3a", QString(), N));
    txt_mod1->setText(oku::yazi(u, "mod1", QString(), N));
    txt_mod2->setText(oku::yazi(u, "mod2", QString(), N));
    cmb_mod5->setCurrentIndex(json_metni(values::member(u, "mod5")) == "1" ? 1 : 0);
    txt_icao->setText(oku::yazi(u, "icao_addr", QString(), N));
    {
        const Json& tv = values::member(u, "track_no");
        long long n = 0;
        // A missing, zero or unreadable number becomes 0, which the box shows as "auto".
        if (values::truthy(tv)) n = oku::tam_deger(tv).value_or(0);
        spin_track->setValue(oku::int_araligi(n));
    }
    const int si = cmb_sensor->findText(oku::yazi(u, "sensor_type", "PSR/SSR", N));
    if (si >= 0) cmb_sensor->setCurrentIndex(si);
    txt_sacsic->setText(oku::yazi(u, "sac_sic", "0/1", N));
    chk_etkin->setChecked(values::truthy_or_absent(u, "enabled"));
    _mod_degisti();
}

// Builds a record from the form as it stands and checks nothing; _kaydet does the checking.
// Disabled fields are read too, so an orbit flight still carries the destination and departure
// time left in the form. Rows without a usable position are missing from "waypoints".
Json UcuslarSekmesi::formdan_ucus() const {
    auto buyuk = [](const QLineEdit* e) { return e->text().trimmed().toUpper().toStdString(); };
    const QString sacsic = txt_sacsic->text().trimmed();
    Json u = Json{
        {"callsign", buyuk(txt_callsign)},
        {"mode", cmb_mod->currentData().toString().toStdString()},
        {"origin", buyuk(txt_kalkis)},
        {"destination", buyuk(txt_varis)},
        {"waypoints", waypointleri_oku()},
        {"dep_time", sp::_saat_metni(time_kalkis->time()).toStdString()},
        {"repeat", cmb_tekrar->currentData().toString().toStdString()},
        {"loop", chk_loop->isChecked()},
        {"cruise_alt_m", double(spin_irtifa->value())},
        {"cruise_speed_kmh", double(spin_hiz->value())},
        {"heading", double(spin_heading->value())},
        {"aircraft_type", buyuk(txt_tip)},
        {"registration", buyuk(txt_tescil)},
        {"target_type", cmb_hedef_tip->currentData().toString().toStdString()},
        {"mod5", cmb_mod5->currentData().toString().toStdString()},
        {"sensor_type", cmb_sensor->currentText().toStdString()},
        {"sac_sic", sacsic.isEmpty() ? std::string("0/1") : sacsic.toStdString()},
        {"enabled", chk_etkin->isChecked()},
    };
    // The id is what marks the record as an edit of an existing flight; a cleared form yields
    // none.
    if (!_secili_id.isEmpty()) u["id"] = _secili_id.toStdString();
    const std::pair<const char*, const QLineEdit*> kodlar[] = {
        {"mod3a", txt_mod3a}, {"mod1", txt_mod1}, {"mod2", txt_mod2}, {"icao_addr", txt_icao}};
    for (const auto& [k, e] : kodlar) {
        const std::string t = buyuk(e);
        // An empty code is left out rather than written as "". These keys are in FORM_ANAHTARLARI,
        // so the old value is not copied back from the edited record either: clearing the field
        // removes the code from the flight.
        if (!t.empty()) u[k] = t;
    }
    // Written as text, like the codes. 0 stands for "auto" and leaves the key out.
    if (spin_track->value() > 0) u["track_no"] = std::to_string(spin_track->value());
    // Keys of the edited record that the form does not know go back unchanged.
    if (!_secili_id.isEmpty() && _duzenlenen.is_object())
        for (const auto& [k, v] : _duzenlenen.items())
            if (!FORM_ANAHTARLARI.contains(QString::fromStdString(k))) u[k] = v;
    // dep_lat, dep_lon, arr_lat and arr_lon count as known to the form although it does not write
    // them. After a save the flight's position is therefore held by its waypoints alone.
    return u;
}

QString UcuslarSekmesi::_dogrula(const Json& u) {
    struct Kod {
        const char* anahtar;
        int hane;
        const char* etiket;
    };
    // Returns the text of the first problem, or an empty one when all codes are fine. Needed
    // beside the validators because QLineEdit applies those to typing only: a code loaded with
    // setText, such as 7800, reaches the field unchecked.
    for (const Kod& k : {Kod{"mod3a", 4, "Mod 3/A"}, Kod{"mod1", 2, "Mod 1"}, Kod{"mod2", 4, "Mod 2"}}) {
        const Json& v = values::member(u, k.anahtar);
        if (values::is_blank(v)) continue;
        const QString s = json_metni(v);
        bool iyi = s.size() == k.hane;
        for (QChar c : s)
            if (c < '0' || c > '7') iyi = false;
        // The value comes last in the chain, so a "%1" inside it is not taken for a placeholder.
        // Example: 123 as Mode 3/A fails on its length, three digits instead of four.
        if (!iyi) return QString("%1 field must be a %2-digit octal (0-7): %3").arg(k.etiket).arg(k.hane).arg(s);
    }
    const Json& icao = values::member(u, "icao_addr");
    if (!values::is_blank(icao)) {
        const QString s = json_metni(icao);
        bool iyi = s.size() == 6;
        for (QChar c : s)
            if (!QString("0123456789ABCDEF").contains(c)) iyi = false;
        if (!iyi) return QString("ICAO address must be 6-digit hex: %1").arg(s);
    }
    return QString();
}

void UcuslarSekmesi::_kaydet() {
    // Comes before the form is read: when this call reports something, nothing is built or sent.
    if (number_field::tutulani_soyle(this, "\nCheck the value and press Save again.")) return;
    const Json u = formdan_ucus();
    // Read without a test because formdan_ucus writes callsign as a string in every case; mode and
    // waypoints below rely on the same promise.
    if (u["callsign"].get<std::string>().empty()) {
        QMessageBox::warning(this, "Missing Information", "Callsign is required.");
        return;
    }
    const QString hata = _dogrula(u);
    if (!hata.isEmpty()) {
        duz_kutu(this, QMessageBox::Warning, "Invalid Value", hata, QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // A typed row that holds no point is never dropped from the flight unseen,
    // nor one the peer would refuse sent to it.
    if (const QStringList sorun = waypoint_sorunlari(); !sorun.isEmpty()) {
        duz_kutu(this, QMessageBox::Warning, "Invalid Value",
                 "These waypoint cells hold no value a flight can take:\n" + sorun.join('\n') +
                     "\n\nCorrect or delete the row and press Save again.",
                 QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // At this point no row has a problem, so the count of points equals the count of table rows.
    const std::size_t n = u["waypoints"].size();
    if (u["mode"] == Json("route") && n < 2) {
        QMessageBox::warning(this, "Incomplete Route",
                             "At least two waypoints required for route.\n\n"
                             "Use \"Draw on Map\" by left clicking to add points, right click to finish.");
        return;
    }
    // Only an orbit can get here without points, as a route with fewer than two has been turned
    // away above. One point is enough for it.
    if (n == 0) {
        QMessageBox::warning(this, "Missing Point", "At least one point is required for orbit.");
        return;
    }
    // Neither the list nor the form changes here. The saved flight appears in the table once
    // ucuslari_yaz is handed a new list.
    emit flightSaved(u);
}

void UcuslarSekmesi::_sil() {
    if (_secili_id.isEmpty()) {
        QMessageBox::information(this, "No Selection", "Please select a flight from the list to delete.");
        return;
    }
    const Json id(_secili_id.toStdString());
    Json u = _ucus_bul(id);
    // The flight in the form may have left the list in the meantime. It can still be deleted by
    // its id, which ucusu_sil then shows in place of the call sign.
    if (u.is_null()) u = Json{{"id", id}};
    ucusu_sil(u);
}

void UcuslarSekmesi::_mod_degisti() {
    // Departure time and repeat matter only for a route that does not loop; heading only for an
    // orbit. formu_temizle and formu_doldur call this directly as well, because the combo box and
    // the check box send no signal when the value set equals the one they had.
    const bool rota = cmb_mod->currentData().toString() == "route";
    const bool dongu = chk_loop->isChecked();
    txt_varis->setEnabled(rota);
    time_kalkis->setEnabled(rota && !dongu);
    cmb_tekrar->setEnabled(rota && !dongu);
    spin_heading->setEnabled(!rota);
    // Disabling keeps the tick, so a looping route switched to orbit and back is still looping.
    chk_loop->setEnabled(rota);
    lbl_wp_ipucu->setText(rota ? ROTA_IPUCU : YORUNGE_IPUCU);
}

// Appended as a row: the rows above stay as typed, those that read and those that do not.
void UcuslarSekmesi::waypoint_ekle(double lat, double lon, const Json& alt, const Json& hiz, const QString& ad) {
    const Json p{{"lat", lat}, {"lon", lon}, {"alt_m", alt}, {"speed_kmh", hiz}, {"name", ad.toStdString()}};
    {
        // One muted insert followed by one _wp_degisti: listeners get a single list with the
        // finished row in it. Null altitude or speed becomes a blank cell.
        sp::_sessiz sessiz({tbl_wp});
        const int r = tbl_wp->rowCount();
        tbl_wp->insertRow(r);
        _wp_satir_yaz(r, p);
    }
    _wp_degisti();
}

void UcuslarSekmesi::nokta_uygula(const QString& hangi, double lat, double lon) {
    (void)hangi;  // every pick for this form is a waypoint
    waypoint_ekle(lat, lon);
}

void UcuslarSekmesi::rota_uygula(const Json& noktalar) {
    Json l = Json::array();
    if (noktalar.is_array()) {
        for (const Json& p : noktalar) {
            const auto la = values::to_finite(values::member(p, "lat"));
            const auto lo = values::to_finite(values::member(p, "lon"));
            // A point needs both coordinates; one without them is passed over and the rest of the
            // route is kept.
            if (!la || !lo) continue;
            l.push_back(Json{{"lat", *la}, {"lon", *lo}, {"alt_m", nullptr}, {"speed_kmh", nullptr}, {"name", ""}});
        }
    }
    // A drawn route replaces the table. When no usable point came, for instance after a cancelled
    // drawing, the existing rows stay.
    if (!l.empty()) waypointleri_yaz(l);
}

// ---------------------------------------------------------------- waypoint table

void UcuslarSekmesi::_wp_yaz_icinde(const Json& noktalar) {
    // A lasting empty list, so that `l` below can refer to either list without a copy. The caller
    // must have muted tbl_wp and must call _wp_degisti afterwards, as waypointleri_yaz does.
    static const Json bos = Json::array();
    if (!noktalar.is_array() && !noktalar.is_null()) oku::uyar("waypoint", "noktalar", noktalar);
    const Json& l = noktalar.is_array() ? noktalar : bos;
    tbl_wp->setRowCount(int(l.size()));
    int i = 0;
    for (const Json& p : l) _wp_satir_yaz(i++, p);
}

void UcuslarSekmesi::_wp_satir_yaz(int i, const Json& p) {
    if (!p.is_object()) oku::uyar("waypoint", "nokta", p);
    QString ad;
    const Json& av = values::member(p, "name");
    if (av.is_string()) ad = QString::fromStdString(av.get<std::string>());
    else if (!av.is_null()) oku::uyar("waypoint", "name", av);
    const QString h[6] = {QString::number(i + 1), wp_koordinat(p, "lat"), wp_koordinat(p, "lon"),
                          wp_tam(p, "alt_m"),     wp_tam(p, "speed_kmh"),  ad};
    for (int j = 0; j < 6; ++j) {
        auto* it = new QTableWidgetItem(h[j]);
        // The number follows from the row's place and is not read back, so it cannot be edited.
        if (j == 0) it->setFlags(it->flags() & ~Qt::ItemIsEditable);
        tbl_wp->setItem(i, j, it);
    }
}

void UcuslarSekmesi::waypointleri_yaz(const Json& noktalar) {
    const Json kopya = noktalar;  // the caller's list may be one of ours
    {
        // The block ends before _wp_degisti runs, so cells are written silently and the change is
        // then announced once, for an empty list too.
        sp::_sessiz sessiz({tbl_wp});
        _wp_yaz_icinde(kopya);
    }
    _wp_degisti();
}

UcuslarSekmesi::WpOkuma UcuslarSekmesi::_wp_satirlari() const {
    // The cell texts are the only store of the waypoints, and each call reads them afresh.
    // sorunlar and yerler grow together: entry k of one describes the cell at entry k of the
    // other, which _wp_degisti relies on.
    WpOkuma o;
    o.noktalar = Json::array();
    for (int r = 0; r < tbl_wp->rowCount(); ++r) {
        Json deger[std::size(WP_SAYILARI)];
        bool okunur = true;
        for (std::size_t k = 0; k < std::size(WP_SAYILARI); ++k) {
            const WpSayisi& c = WP_SAYILARI[k];
            const auto h = number_field::hucre_sayisi(c.etiket, _wp_metin(r, c.sutun), c.aralik);
            std::optional<QString> sorun = h.sorun;
            // The cell check reports no problem for an empty cell, so the message for a coordinate
            // that must be filled is made here.
            if (!h.deger && !sorun && !c.bos_olabilir)
                sorun = QString("%1: the cell is empty; enter a number from %2 to %3.")
                            .arg(QString::fromLatin1(c.etiket), number_field::sayi_metni(c.aralik->first),
                                 number_field::sayi_metni(c.aralik->second));
            if (sorun) {
                // Rows count from 1 for the user and from 0 in yerler. An empty latitude in the
                // second row reads "Row 2, Latitude: the cell is empty; ..." and is stored as row
                // 1, column 1.
                o.sorunlar << QString("Row %1, %2").arg(r + 1).arg(*sorun);
                o.yerler.emplace_back(r, c.sutun);
                // No position, no point; an unread altitude or speed is the cruise value's until saved.
                if (!c.bos_olabilir) okunur = false;
            }
            deger[k] = h.deger ? Json(*h.deger) : Json(nullptr);
        }
        // Later points move up, so an index into noktalar is not a table row: with rows 0 and 2
        // readable and row 1 not, the second point comes from row 2.
        if (!okunur) continue;
        o.noktalar.push_back(Json{{"lat", deger[0]},
                                  {"lon", deger[1]},
                                  {"alt_m", deger[2]},
                                  {"speed_kmh", deger[3]},
                                  {"name", _wp_metin(r, 5).trimmed().toStdString()}});
    }
    return o;
}

Json UcuslarSekmesi::waypointleri_oku() const { return _wp_satirlari().noktalar; }

QStringList UcuslarSekmesi::waypoint_sorunlari() const { return _wp_satirlari().sorunlar; }

void UcuslarSekmesi::_wp_degisti() {
    // The common last step of every change to the table: read it again, mark the cells that do not
    // read, show the messages and tell the listeners. It must run after the muted block of the
    // caller, with the rows complete.
    const WpOkuma o = _wp_satirlari();
    {
        // Marking a cell is no edit of it.
        sp::_sessiz sessiz({tbl_wp});
        for (int r = 0; r < tbl_wp->rowCount(); ++r)
            for (const WpSayisi& c : WP_SAYILARI)
                if (QTableWidgetItem* it = tbl_wp->item(r, c.sutun)) {
                    // All marks are removed before the new ones are set, otherwise a corrected
                    // cell would stay red. An empty QVariant returns the cell to its normal
                    // background.
                    it->setData(Qt::BackgroundRole, QVariant());
                    it->setToolTip(QString());
                }
        for (std::size_t k = 0; k < o.yerler.size(); ++k)
            if (QTableWidgetItem* it = tbl_wp->item(o.yerler[k].first, o.yerler[k].second)) {
                it->setBackground(QColor(229, 62, 62, 90));
                it->setToolTip(o.sorunlar[int(k)]);
            }
    }
    lbl_wp_sorun->setText(o.sorunlar.join('\n'));
    lbl_wp_sorun->setVisible(!o.sorunlar.isEmpty());
    // Sent even while some rows have problems; the list then holds just the points that could be
    // read.
    emit waypointsChanged(o.noktalar);
}

void UcuslarSekmesi::_wp_numarala() {
    for (int r = 0; r < tbl_wp->rowCount(); ++r) {
        // Gives column 0 the numbers 1 to n again after a deletion. The new items count as
        // changes, so the caller has to keep the table muted.
        auto* it = new QTableWidgetItem(QString::number(r + 1));
        it->setFlags(it->flags() & ~Qt::ItemIsEditable);
        tbl_wp->setItem(r, 0, it);
    }
}

QString UcuslarSekmesi::_wp_metin(int satir, int sutun) const {
    const QTableWidgetItem* it = tbl_wp->item(satir, sutun);
    // A cell that was never filled has no item and reads as empty text.
    return it ? it->text() : QString();
}

int UcuslarSekmesi::_wp_secili_satir() const {
    const QModelIndexList s = tbl_wp->selectionModel()->selectedRows();
    // With several rows selected the first one listed is used; -1 means none.
    return s.isEmpty() ? -1 : s.first().row();
}

// Rows are deleted and moved as they stand in the table, typed text and all,
// so no other row is rewritten from what could be read of it.
void UcuslarSekmesi::_wp_sil() {
    const int r = _wp_secili_satir();
    if (r < 0 || r >= tbl_wp->rowCount()) return;
    {
        sp::_sessiz sessiz({tbl_wp});
        tbl_wp->removeRow(r);
        _wp_numarala();
    }
    _wp_degisti();
}

void UcuslarSekmesi::_wp_tasi(int yon) {
    const int r = _wp_secili_satir();
    const int h = r + yon;
    // Covers both ends and the missing selection: the first row moved up gives h = -1, and no
    // selection gives r = -1, for which h = 0 alone would pass when moving down.
    if (r < 0 || r >= tbl_wp->rowCount() || h < 0 || h >= tbl_wp->rowCount()) return;
    {
        sp::_sessiz sessiz({tbl_wp});
        // Starts at 1 so that the row numbers stay in place while the contents change rows.
        for (int c = 1; c < tbl_wp->columnCount(); ++c) {
            // takeItem hands the item over without deleting it. Both are taken out before either
            // is set, because setItem refuses an item the table still owns and deletes the one it
            // replaces.
            QTableWidgetItem* a = tbl_wp->takeItem(r, c);
            QTableWidgetItem* b = tbl_wp->takeItem(h, c);
            if (b) tbl_wp->setItem(r, c, b);
            if (a) tbl_wp->setItem(h, c, a);
        }
    }
    _wp_degisti();
    // The selection follows the moved point, so pressing the button again moves the same one
    // further.
    tbl_wp->selectRow(h);
}

// ---------------------------------------------------------------- flight file

QString sp::ucus_dosyasi_yaz(const QString& yol, const Json& ucuslar) {
    // Returns an empty text on success, otherwise the reason. Non-ASCII letters are written as
    // they are instead of as escapes, in line with the UTF-8 check on reading.
    json_text::Style st;
    st.indent = 1;
    st.ensure_ascii = false;
    const std::string metin = json_text::dumps(Json{{"version", 1}, {"flights", ucuslar}}, st);
    // Written beside the old file and renamed over it, so a failed write never
    // leaves half a file in its place.
    QSaveFile f(yol);
    if (!f.open(QIODevice::WriteOnly)) return f.errorString();
    const qint64 n = qint64(metin.size());
    // write() only fills a buffer, and a short write while commit() empties it
    // (disk full, size limit) is not reported: flush here and check the size.
    if (f.write(metin.data(), n) != n || !f.flush() || f.size() != n) {
        QString h = f.errorString();
        // The size check can fail without the device having recorded an error. Its text is then
        // empty or the generic one, and a clearer sentence takes its place.
        if (h.isEmpty() || h == "Unknown error") h = "The file could not be written completely.";
        f.cancelWriting();
        return h;
    }
    if (!f.commit()) return f.errorString();
    return QString();
}

sp::UcusDosyasi sp::ucus_dosyasi_oku(const QString& yol) {
    // Two kinds of failure are kept apart: okuma_hatasi for a file that could not be read or
    // parsed, and liste_yok for valid JSON without a flight list. The early returns do not set
    // liste_yok, so callers must test okuma_hatasi first, as _ice_aktar does.
    UcusDosyasi r;
    QFile f(yol);
    if (!f.open(QIODevice::ReadOnly)) {
        r.okuma_hatasi = f.errorString();
        return r;
    }
    if (f.size() > DOSYA_UST_SINIRI) {
        r.okuma_hatasi = "The file is larger than 64 MiB.";
        return r;
    }
    // Asks for one byte more than allowed. The size reported above may be out of date or not known
    // for some files, and that extra byte shows that the limit was passed.
    const QByteArray veri = f.read(DOSYA_UST_SINIRI + 1);
    if (f.error() != QFileDevice::NoError) {
        r.okuma_hatasi = f.errorString();
        return r;
    }
    if (veri.size() > DOSYA_UST_SINIRI) {
        r.okuma_hatasi = "The file is larger than 64 MiB.";
        return r;
    }
    {
        // Only a check: the parser below works on the raw bytes. Stateless makes a character cut
        // off at the end of the file an error instead of leaving it for a following call.
        QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // decode() returns a proxy that does its work when converted to a QString, so this
        // variable is needed although its text is not used: without it hasError() would have
        // nothing to report.
        const QString s = d.decode(veri);
        if (d.hasError()) {
            r.okuma_hatasi = "The file is not valid UTF-8 text.";
            return r;
        }
    }
    Json belge;
    try {
        json_text::ParseOptions po;
        po.allow_bom = true;  // editors on Windows write one
        belge = json_text::loads(std::string_view(veri.constData(), std::size_t(veri.size())), po);
    } catch (const std::exception& e) {
        r.okuma_hatasi = QString::fromStdString(e.what());
        return r;
    }
    // Takes both the form ucus_dosyasi_yaz produces, an object with "flights", and a bare array of
    // flights. The version number is not looked at. Anything else leaves the list null, which the
    // next step reports as liste_yok.
    if (belge.is_object()) r.liste = values::member(belge, "flights");
    else if (belge.is_array()) r.liste = std::move(belge);
    r.liste_yok = !r.liste.is_array();
    return r;
}

void UcuslarSekmesi::_disa_aktar() {
    const QString yol = QFileDialog::getSaveFileName(this, "Save Flights", "asterix_flights.json", "JSON Files (*.json)");
    if (yol.isEmpty()) return;
    // Writes the list as last received through ucuslari_yaz; unsaved changes in the form are not
    // part of it.
    const QString hata = sp::ucus_dosyasi_yaz(yol, _ucuslar);
    if (!hata.isEmpty()) QMessageBox::warning(this, "Write Error", "File could not be written:\n" + hata);
}

void UcuslarSekmesi::_ice_aktar() {
    const QString yol = QFileDialog::getOpenFileName(this, "Select Flight File", QString(), "JSON Files (*.json)");
    if (yol.isEmpty()) return;
    const sp::UcusDosyasi d = sp::ucus_dosyasi_oku(yol);
    if (!d.okuma_hatasi.isEmpty()) {
        QMessageBox::warning(this, "Read Error", "File could not be read:\n" + d.okuma_hatasi);
        return;
    }
    if (d.liste_yok) {
        QMessageBox::warning(this, "Invalid File", "No flight list found in file.");
        return;
    }
    // Merging is the default answer, so pressing Enter does not delete the existing flights.
    const auto c = QMessageBox::question(this, "Import Mode",
                                         QString("%1 flights found.\n\nYes: OVERWRITE existing (delete all)\n"
                                                 "No: Merge with existing")
                                             .arg(d.liste.size()),
                                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
    // The flag is true for replacing and false for merging; Cancel sends nothing. The table is not
    // touched here and shows the result when ucuslari_yaz gets the new list.
    if (c == QMessageBox::Yes) emit flightsImportRequested(d.liste, true);
    else if (c == QMessageBox::No) emit flightsImportRequested(d.liste, false);
}
