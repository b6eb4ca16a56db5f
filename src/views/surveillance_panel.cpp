// The simulator dock, its Simulation and Traffic tabs and the module's shared
// tables. The Flights tab is in surveillance_flights.cpp.

#include "views/surveillance_panel.h"

#include "views/surveillance_panel_read.h"
#include "views/number_field.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace surveillance_panel {

const std::vector<std::pair<QString, QString>> HEDEF_TIPLERI = {
    {"civil", "Civil"},         {"fighter", "Fighter"}, {"helicopter", "Helicopter"}, {"uav", "UAV"},
    {"transport", "Transport"}, {"tanker", "Tanker"},   {"awacs", "AWACS"},           {"missile", "Missile"},
};

const QStringList SENSOR_TIPLERI = {"PSR", "SSR", "PSR/SSR", "SSR/MDS", "PSR/SSR/MDS"};

// Maps the state name given to set_connection_state to the text shown and to the general right to
// write. Of these states only "server" grants that right. "legacy_server" is false here too, and
// set_connection_state opens its two permitted controls itself.
const QMap<QString, DurumMetni> DURUM_METINLERI = {
    {"server", {QString::fromUtf8("Connected to server"), true}},
    {"legacy_server", {QString::fromUtf8("Legacy server version — start/stop only"), false}},
    {"nopriv", {QString::fromUtf8("View only (admin privileges required)"), false}},
    {"offline", {QString::fromUtf8("No server connection"), false}},
    {"udp", {QString::fromUtf8("UDP backup mode — server control disabled"), false}},
};

// Scope guard that blocks the signals of the listed objects until it is destroyed. Null entries
// are skipped. It keeps plain pointers, so the objects must outlive it. The destructor switches
// blocking off rather than restoring an earlier state, so one widget must not be held by two
// overlapping guards.
_sessiz::_sessiz(std::initializer_list<QObject*> widgetlar) : w_(widgetlar) {
    for (QObject* w : w_)
        if (w) w->blockSignals(true);
}
_sessiz::_sessiz(const QList<QObject*>& widgetlar) : w_(widgetlar) {
    for (QObject* w : w_)
        if (w) w->blockSignals(true);
}
_sessiz::~_sessiz() {
    for (QObject* w : w_)
        if (w) w->blockSignals(false);
}

// Pads both parts to two digits, so 8 hours 5 minutes becomes "08:05". Seconds are dropped.
QString _saat_metni(const QTime& t) {
    return QString::asprintf("%02d:%02d", t.hour(), t.minute());
}

}  // namespace surveillance_panel

namespace sp = surveillance_panel;
namespace oku = surveillance_panel::oku;

namespace {

const char* const ACIL_IPUCU =
    "When enabled, every 5 minutes a single randomly selected synthetic flight is assigned an emergency squawk "
    "code (7500 unlawful interference, 7600 radio failure, 7700 general emergency) for 1 minute. Manually defined "
    "flights are not affected.";

// Plain text is forced because these labels also show text taken from received status and
// configuration. Without it Qt would guess the format, and a value that looks like markup would be
// rendered instead of shown as written.
QLabel* duz_etiket(const QString& t, bool sar) {
    auto* l = new QLabel(t);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(sar);
    return l;
}

}  // namespace

// ---------------------------------------------------------------- Simulation tab

SimulasyonSekmesi::SimulasyonSekmesi(QWidget* parent) : QWidget(parent) {
    // The last known running state. Start/Stop asks for its opposite, and apply_status brings it
    // up to date.
    _calisiyor = false;
    auto* ana = new QVBoxLayout(this);
    ana->setContentsMargins(8, 8, 8, 8);

    auto* grp_durum = new QGroupBox("Status");
    auto* f_durum = new QFormLayout(grp_durum);
    lbl_durum = duz_etiket("Unknown", false);
    lbl_durum->setObjectName("lblAsterixStatus");
    f_durum->addRow("Simulator:", lbl_durum);
    lbl_baglanti = duz_etiket("-", true);
    f_durum->addRow("Connection:", lbl_baglanti);
    lbl_hedefler = duz_etiket("-", false);
    f_durum->addRow("Targets:", lbl_hedefler);
    lbl_kaynak = duz_etiket("-", true);
    f_durum->addRow("Traffic source:", lbl_kaynak);
    ana->addWidget(grp_durum);

    auto* grp_kontrol = new QGroupBox("Control");
    auto* f_kontrol = new QFormLayout(grp_kontrol);
    btn_baslat = new QPushButton("Start");
    btn_baslat->setObjectName("btnAccentGreen");
    f_kontrol->addRow(btn_baslat);
    spin_aralik = new number_field::SayiKutusu("Update interval");
    spin_aralik->setRange(0.5, 30.0);
    spin_aralik->setSingleStep(0.5);
    spin_aralik->setSuffix(" s");
    spin_aralik->setValue(2.0);
    f_kontrol->addRow("Update interval:", spin_aralik);
    chk_trafik = new QCheckBox("FR24-based synthetic traffic");
    f_kontrol->addRow(chk_trafik);
    chk_acil = new QCheckBox("Emergency codes (every 5 min, for 1 min)");
    chk_acil->setToolTip(ACIL_IPUCU);
    // Keeps the normal tooltip on the widget itself, so that _acil_kutusunu_ayarla can put it back
    // after showing the "not supported" text.
    chk_acil->setProperty("asilIpucu", QString(ACIL_IPUCU));
    f_kontrol->addRow(chk_acil);
    ana->addWidget(grp_kontrol);

    auto* grp_saat = new QGroupBox("Virtual Clock");
    auto* f_saat = new QFormLayout(grp_saat);
    chk_gercek = new QCheckBox("Synchronize with real time");
    chk_gercek->setChecked(true);
    f_saat->addRow(chk_gercek);
    time_baslangic = new QTimeEdit;
    time_baslangic->setDisplayFormat("HH:mm");
    time_baslangic->setTime(QTime(8, 0));
    // Set by hand to match the checked box above. The toggled signal that normally drives it
    // through _saat_degisti is not connected yet.
    time_baslangic->setEnabled(false);
    f_saat->addRow("Start time:", time_baslangic);
    cmb_hiz = new QComboBox;
    // Each item carries its number as data beside the "10x" style label. _saat_degisti reads that
    // data back and apply_config looks for an equal value in it, so the label text can change
    // freely but the data must stay a double.
    for (double h : {1.0, 10.0, 60.0})
        cmb_hiz->addItem(QString::fromStdString(values::format_g(h)) + "x", h);
    f_saat->addRow("Speed multiplier:", cmb_hiz);
    lbl_sanal_saat = duz_etiket("-", false);
    f_saat->addRow("Simulation time:", lbl_sanal_saat);
    ana->addWidget(grp_saat);

    auto* grp_tarife = new QGroupBox("Schedule");
    auto* f_tarife = new QFormLayout(grp_tarife);
    spin_tohum = new number_field::TamSayiKutusu("Seed");
    spin_tohum->setRange(1, 99999999);
    spin_tohum->setValue(20240101);
    f_tarife->addRow("Seed:", spin_tohum);
    auto* satir = new QWidget;
    auto* h = new QHBoxLayout(satir);
    h->setContentsMargins(0, 0, 0, 0);
    btn_yeniden = new QPushButton("Regenerate Schedule");
    btn_sifirla = new QPushButton("Reset");
    btn_sifirla->setObjectName("btnAccentRed");
    h->addWidget(btn_yeniden);
    h->addWidget(btn_sifirla);
    f_tarife->addRow(satir);
    lbl_tarife = duz_etiket("-", true);
    f_tarife->addRow("Summary:", lbl_tarife);
    ana->addWidget(grp_tarife);

    btn_yenile = new QPushButton("Refresh Status");
    ana->addWidget(btn_yenile);
    ana->addStretch(1);

    // Connected only now: building the tab emits nothing.
    connect(btn_baslat, &QPushButton::clicked, this, [this] { _baslat_durdur(); });
    // editingFinished comes on Enter or loss of focus, so typing a value sends one message rather
    // than one per keystroke.
    connect(spin_aralik, &QDoubleSpinBox::editingFinished, this,
            [this] { emit configChanged(Json{{"update_interval", spin_aralik->value()}}); });
    // toggled also fires when code calls setChecked, not just on a user's click. That is why
    // apply_config has to silence these boxes before filling them, or received settings would be
    // sent straight back as changes.
    connect(chk_trafik, &QCheckBox::toggled, this, [this](bool on) { emit configChanged(Json{{"traffic_enabled", on}}); });
    connect(chk_acil, &QCheckBox::toggled, this, [this](bool on) { emit configChanged(Json{{"emergency_enabled", on}}); });
    connect(chk_gercek, &QCheckBox::toggled, this, [this] { _saat_degisti(); });
    connect(time_baslangic, &QTimeEdit::editingFinished, this, [this] { _saat_degisti(); });
    connect(cmb_hiz, &QComboBox::currentIndexChanged, this, [this] { _saat_degisti(); });
    connect(btn_yeniden, &QPushButton::clicked, this, [this] { _yeniden_uret(); });
    connect(btn_sifirla, &QPushButton::clicked, this, [this] { _sifirla(); });
    connect(btn_yenile, &QPushButton::clicked, this, [this] { emit refreshRequested(); });
}

// The controls set_connection_state opens and closes with the right to write. A new control that
// changes the simulator belongs in this list. The refresh button is left out, so it stays usable
// in every connection state.
QList<QWidget*> SimulasyonSekmesi::yazma_kontrolleri() const {
    return {btn_baslat, spin_aralik, chk_trafik, chk_acil, chk_gercek,
            time_baslangic, cmb_hiz, spin_tohum, btn_yeniden, btn_sifirla};
}

// Sends the wanted state, not the present one. Neither the flag nor the button text changes here;
// both wait for the next apply_status, so the button shows what was reported rather than what was
// asked for.
void SimulasyonSekmesi::_baslat_durdur() { emit simToggled(!_calisiyor); }

// Runs for a change in any of the three clock controls and sends the whole clock setting each
// time. An empty start text stands for real time. With synchronization off, 08:00 and "10x", it
// emits "08:00" and 10.0; with it on, an empty text and the chosen multiplier.
void SimulasyonSekmesi::_saat_degisti() {
    const bool gercek = chk_gercek->isChecked();
    time_baslangic->setEnabled(!gercek);
    const QString baslangic = gercek ? QString() : sp::_saat_metni(time_baslangic->time());
    // Missing or zero item data falls back to 1.0, so a multiplier of zero is never sent.
    double hiz = cmb_hiz->currentData().isValid() ? cmb_hiz->currentData().toDouble() : 0.0;
    if (hiz == 0.0) hiz = 1.0;
    emit clockChanged(baslangic, hiz);
}

void SimulasyonSekmesi::_yeniden_uret() {
    // A true result ends the method here, before the question is asked and before any signal is
    // sent.
    if (number_field::tutulani_soyle(this, "\nCheck the value and press Regenerate Schedule again.")) return;
    const auto c = QMessageBox::question(
        this, "Regenerate Schedule",
        "The schedule will be regenerated with the new seed.\n\n"
        "All synthetic target IDs on the map will change; assigned identifications and target type selections "
        "will be reset.\n\nDo you want to continue?",
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // The seed goes out on an explicit Yes. No is the default button, so pressing Enter straight
    // away leaves the schedule alone. Changing the seed box sends nothing by itself; this is where
    // its value is read.
    if (c == QMessageBox::Yes) emit rebuildRequested(spin_tohum->value());
}

void SimulasyonSekmesi::_sifirla() {
    const auto c = QMessageBox::question(this, "Reset",
                                         "Virtual clock will return to real time and schedule will be regenerated.\n"
                                         "Manually defined flights will NOT be modified.\n\nDo you want to continue?",
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (c != QMessageBox::Yes) return;
    // One confirmation leads to two separate requests, the clock first and then the traffic.
    emit resetRequested("clock");
    emit resetRequested("traffic");
}

// ---------------------------------------------------------------- Traffic tab

const QStringList TrafikSekmesi::ONIZLEME_SUTUNLARI = {
    QString::fromUtf8("Çağrı"), QString::fromUtf8("Kalkış"), QString::fromUtf8("Varış"), QString::fromUtf8("Saat"),
    QString::fromUtf8("Süre")};

namespace {

// Takes its column count from the headings and starts with no rows. The writers below address
// columns by number, so the order of the headings and the column numbers in profili_yaz and
// onizlemeyi_yaz must be changed together.
QTableWidget* salt_okunur_tablo(const QStringList& basliklar) {
    auto* t = new QTableWidget(0, int(basliklar.size()));
    t->setHorizontalHeaderLabels(basliklar);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    return t;
}

// A list of rows; anything else is no rows (with a warning unless null).
const Json& satir_listesi(const Json& satirlar, std::string_view nerede) {
    // Static because the function returns a reference: a local empty list would be gone before the
    // caller could loop over it.
    static const Json bos = Json::array();
    if (satirlar.is_array()) return satirlar;
    if (!satirlar.is_null()) oku::uyar(nerede, "satirlar", satirlar);
    return bos;
}

// A cell's text: texts and numbers as they are, absent as `vars`, other kinds empty.
QString hucre_metni(const Json& satir, std::string_view anahtar, const QString& vars, std::string_view nerede) {
    const Json& v = values::member(satir, anahtar);
    if (v.is_null()) return vars;
    if (v.is_string() || v.is_number()) return oku::metin(v);
    // A boolean, list or map is reported and leaves an empty cell. In the profile table this keeps
    // a malformed value apart from an absent one, which shows as "0".
    oku::uyar(nerede, anahtar, v);
    return QString();
}

}  // namespace

TrafikSekmesi::TrafikSekmesi(QWidget* parent) : QWidget(parent) {
    _kaynak_sayisi = 0;
    auto* ana = new QVBoxLayout(this);
    ana->setContentsMargins(8, 8, 8, 8);

    auto* grp_yog = new QGroupBox("Traffic Density");
    auto* v1 = new QVBoxLayout(grp_yog);
    sld_yogunluk = new QSlider(Qt::Horizontal);
    sld_yogunluk->setRange(0, 10);
    sld_yogunluk->setValue(5);
    sld_yogunluk->setTickPosition(QSlider::TicksBelow);
    sld_yogunluk->setTickInterval(1);
    sld_yogunluk->setPageStep(1);
    v1->addWidget(sld_yogunluk);
    lbl_yogunluk = duz_etiket("-", true);
    v1->addWidget(lbl_yogunluk);
    ana->addWidget(grp_yog);

    auto* grp_profil = new QGroupBox("Hourly Distribution (24 Hours)");
    auto* v2 = new QVBoxLayout(grp_profil);
    tbl_profil = salt_okunur_tablo({"Hour", "Departure", "Airborne"});
    tbl_profil->setMaximumHeight(200);
    v2->addWidget(tbl_profil);
    ana->addWidget(grp_profil);

    auto* grp_onizleme = new QGroupBox("Schedule Preview");
    auto* v3 = new QVBoxLayout(grp_onizleme);
    tbl_onizleme = salt_okunur_tablo(ONIZLEME_SUTUNLARI);
    v3->addWidget(tbl_onizleme);
    ana->addWidget(grp_onizleme);

    // Moving the slider rewrites the text at each step, while the density is sent when the handle
    // is released. A drag from 5 to 9 therefore previews each value it passes but sends a single
    // message.
    connect(sld_yogunluk, &QSlider::valueChanged, this, [this](int k) { _yogunluk_onizle(k); });
    connect(sld_yogunluk, &QSlider::sliderReleased, this, [this] { _yogunluk_gonder(); });
}

QList<QWidget*> TrafikSekmesi::yazma_kontrolleri() const { return {sld_yogunluk}; }

// Sets the base for the target estimate. Null and empty text quietly mean zero, and a value that
// cannot be read as a whole number also gives zero, but with a warning. Whichever branch runs, the
// text under the slider is rebuilt afterwards from its current position.
void TrafikSekmesi::kaynak_sayisini_ayarla(const Json& n) {
    if (n.is_null() || (n.is_string() && n.get_ref<const std::string&>().empty())) {
        _kaynak_sayisi = 0;
    } else if (auto v = oku::tam_deger(n)) {
        _kaynak_sayisi = *v;
    } else {
        oku::uyar("trafik", "source_count", n);
        _kaynak_sayisi = 0;
    }
    _yogunluk_onizle(sld_yogunluk->value());
}

void TrafikSekmesi::_yogunluk_onizle(int kademe) {
    // Step 5 is the real density, so each step adds 0.2: step 8 is 1.6x and step 10 is 2.0x.
    const double carpan = kademe / 5.0;
    QString t;
    if (kademe == 0) {
        t = QString::fromUtf8("0 — synthetic traffic disabled (manual and fixed targets only)");
    } else {
        // The estimate is cut down to a whole number: 33 source flights at step 7 give 33 × 1.4 =
        // 46.2, shown as 46. A result of zero, from no source flights or from a product below one,
        // leaves the bracketed estimate out of the text.
        const long long tahmin = _kaynak_sayisi ? static_cast<long long>(double(_kaynak_sayisi) * carpan) : 0;
        t = QString::number(kademe) + QString::fromUtf8(" — ") + QString::number(carpan, 'f', 1) +
            "x FR24 real density";
        if (tahmin != 0) t += QString::fromUtf8(" (≈%1 targets)").arg(tahmin);
        if (kademe >= 8) t += "\nWarning: high density may slow down map rendering.";
    }
    lbl_yogunluk->setText(t);
}

// The braces around a key and its value build a map, here {"density": 5} for the middle step. Just
// the changed key is sent, as with the other configChanged messages in these tabs.
void TrafikSekmesi::_yogunluk_gonder() { emit configChanged(Json{{"density", sld_yogunluk->value()}}); }

void TrafikSekmesi::profili_yaz(const Json& satirlar) {
    const Json& liste = satir_listesi(satirlar, "profil");
    // Sets the row count first because setItem can place a cell only in a row that exists. It also
    // drops surplus rows when the new list is shorter. The table owns the items and deletes the
    // old one when a cell is replaced.
    tbl_profil->setRowCount(int(liste.size()));
    int r = 0;
    for (const Json& s : liste) {
        QString saat;
        const Json& hv = values::member(s, "hour");
        // An absent hour is shown as "00:00", and 7 becomes "07:00". A value that is no whole
        // number is reported and leaves the cell empty, but the row is still written, so the
        // remaining rows keep their places.
        if (hv.is_null()) {
            saat = "00:00";
        } else if (auto h = oku::tam_deger(hv)) {
            saat = QString::asprintf("%02lld:00", *h);
        } else {
            oku::uyar("profil", "hour", hv);
        }
        tbl_profil->setItem(r, 0, new QTableWidgetItem(saat));
        tbl_profil->setItem(r, 1, new QTableWidgetItem(hucre_metni(s, "ops", "0", "profil")));
        tbl_profil->setItem(r, 2, new QTableWidgetItem(hucre_metni(s, "concurrency", "0", "profil")));
        ++r;
    }
}

void TrafikSekmesi::onizlemeyi_yaz(const Json& satirlar) {
    const Json& liste = satir_listesi(satirlar, "tarife");
    tbl_onizleme->setRowCount(int(liste.size()));
    int r = 0;
    for (const Json& s : liste) {
        // The four keys fill columns 0 to 3 in the order listed, and the duration is written to
        // column 4 below. This order has to match ONIZLEME_SUTUNLARI.
        int c = 0;
        for (const char* k : {"callsign", "origin", "destination", "dep_time"})
            tbl_onizleme->setItem(r, c++, new QTableWidgetItem(hucre_metni(s, k, QString(), "tarife")));
        QString sure;
        const Json& dv = values::member(s, "duration_min");
        if (dv.is_null()) {
            sure = "0 min";
        } else if (auto d = oku::tam_deger(dv)) {
            sure = QString::number(*d) + " min";
        } else {
            oku::uyar("tarife", "duration_min", dv);
        }
        tbl_onizleme->setItem(r, 4, new QTableWidgetItem(sure));
        ++r;
    }
}

// ---------------------------------------------------------------- Dock

AsterixDockWidget::AsterixDockWidget(QWidget* parent) : QDockWidget("ASTERIX Simulator", parent) {
    setObjectName("AsterixDock");
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    setMinimumWidth(360);
    qRegisterMetaType<Json>("Json");  // the signals' maps and lists, also across threads
    _durum = "offline";
    _ozellikler.clear();
    _gorunur = false;

    auto* kap = new QWidget;
    auto* v = new QVBoxLayout(kap);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    tabs = new QTabWidget;
    tab_sim = new SimulasyonSekmesi(this);
    tab_ucus = new UcuslarSekmesi(this);
    tab_trafik = new TrafikSekmesi(this);
    // The order of these calls is relied on by index elsewhere: 0 is measured in
    // _gorunurluk_degisti, 1 is brought to the front by set_route_points, and 2 is opened or
    // closed by set_connection_state. Each page is the scroll area around the tab, not the tab
    // widget itself.
    tabs->addTab(_kaydirilabilir(tab_sim), "Simulation");
    tabs->addTab(_kaydirilabilir(tab_ucus), "Flights");
    tabs->addTab(_kaydirilabilir(tab_trafik), "Traffic");
    v->addWidget(tabs);
    setWidget(kap);

    // Signals are passed on unchanged, signal to signal, so users of the dock connect to it alone
    // and need not know its tabs.
    connect(tab_sim, &SimulasyonSekmesi::simToggled, this, &AsterixDockWidget::simToggled);
    connect(tab_sim, &SimulasyonSekmesi::configChanged, this, &AsterixDockWidget::configChanged);
    connect(tab_sim, &SimulasyonSekmesi::clockChanged, this, &AsterixDockWidget::clockChanged);
    connect(tab_sim, &SimulasyonSekmesi::rebuildRequested, this, &AsterixDockWidget::rebuildRequested);
    connect(tab_sim, &SimulasyonSekmesi::resetRequested, this, &AsterixDockWidget::resetRequested);
    connect(tab_sim, &SimulasyonSekmesi::refreshRequested, this, &AsterixDockWidget::refreshRequested);
    connect(tab_trafik, &TrafikSekmesi::configChanged, this, &AsterixDockWidget::configChanged);
    connect(tab_ucus, &UcuslarSekmesi::flightSaved, this, &AsterixDockWidget::flightSaved);
    connect(tab_ucus, &UcuslarSekmesi::flightDeleted, this, &AsterixDockWidget::flightDeleted);
    connect(tab_ucus, &UcuslarSekmesi::flightsImportRequested, this, &AsterixDockWidget::flightsImportRequested);
    connect(tab_ucus, &UcuslarSekmesi::requestPickPoint, this, &AsterixDockWidget::requestPickPoint);
    connect(tab_ucus, &UcuslarSekmesi::requestDrawRoute, this, &AsterixDockWidget::requestDrawRoute);
    // Not forwarded directly like the others: the route passes through a filter that holds it back
    // while the dock is hidden.
    connect(tab_ucus, &UcuslarSekmesi::waypointsChanged, this, [this](const Json& n) { _waypointleri_yansit(n); });
    connect(this, &QDockWidget::visibilityChanged, this, [this](bool g) { _gorunurluk_degisti(g); });

    // The state is still "offline" and no features are known, so the emergency box starts out
    // disabled.
    _acil_kutusunu_ayarla();
}

// Height from the top of the tab to just below Start. It counts on the status and control boxes
// being the first two items of the layout and on the button being the first row of the second box.
// With margins of 8, a status box of 120, spacing 6, an inner top of 30 and a button of 24, it
// gives 8 + 120 + 6 + 30 + 24 + 8 = 196. If the first two items are not widgets it returns 0.
int SimulasyonSekmesi::dugmeye_kadar() const {
    auto* ana = qobject_cast<QBoxLayout*>(layout());
    if (!ana || ana->count() < 2 || !ana->itemAt(0)->widget() || !ana->itemAt(1)->widget()) return 0;
    QWidget* durum = ana->itemAt(0)->widget();
    QWidget* kontrol = ana->itemAt(1)->widget();
    const QMargins m = ana->contentsMargins();
    // A group box's title is in its own top margin.
    const int kontrol_ustu = kontrol->contentsMargins().top() + (kontrol->layout() ? kontrol->layout()->contentsMargins().top() : 0);
    return m.top() + durum->sizeHint().height() + ana->spacing() + kontrol_ustu + btn_baslat->sizeHint().height() + m.bottom();
}

QScrollArea* AsterixDockWidget::_kaydirilabilir(QWidget* w) {
    // Scrolling past a box must not change it: the wheel goes to the area.
    number_field::odaksiz_tekerlek_kaydirir();
    auto* s = new QScrollArea;
    // Lets the tab grow with the area, so bars appear just when the tab's minimum size no longer
    // fits. setWidget below hands the tab over to the area, which then owns it.
    s->setWidgetResizable(true);
    s->setFrameShape(QFrame::NoFrame);
    s->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    s->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    s->setWidget(w);
    return s;
}

// Route changes made while the dock is hidden are dropped, not queued; _gorunurluk_degisti sends
// the current route when the dock is shown again. Anything that is not a list goes out as an empty
// one.
void AsterixDockWidget::_waypointleri_yansit(const Json& noktalar) {
    if (!_gorunur) return;
    emit waypointsChanged(noktalar.is_array() ? noktalar : Json::array());
}

void AsterixDockWidget::_gorunurluk_degisti(bool gorunur) {
    _gorunur = gorunur;
    // However little room the window leaves the dock, the simulator's status and
    // its Start/Stop stay in view without scrolling (measured once the style is set).
    if (gorunur && tabs && tabs->count() > 0)
        if (auto* alan = qobject_cast<QScrollArea*>(tabs->widget(0)))
            // With the bar a narrow dock puts under the tab.
            alan->setMinimumHeight(tab_sim->dugmeye_kadar() + alan->horizontalScrollBar()->sizeHint().height() +
                                   2 * alan->frameWidth());
    // Showing the dock sends the route as it stands now, which makes up for changes dropped while
    // it was hidden. Hiding it sends an empty list. This is emitted directly because
    // _waypointleri_yansit would swallow the empty list: _gorunur is already false by then.
    emit waypointsChanged(gorunur ? tab_ucus->waypointleri_oku() : Json::array());
}

namespace {

// Lets the callers read keys without checking the kind first. Null quietly counts as an empty map,
// and any other kind does too, but with a warning. The result is a reference, either to the
// argument or to the shared empty map, so nothing is copied.
const Json& harita_ya_da_bos(const Json& v, std::string_view nerede) {
    if (v.is_object()) return v;
    if (!v.is_null()) oku::uyar(nerede, "(harita)", v);
    return oku::bos_harita();
}

}  // namespace

void AsterixDockWidget::apply_status(const Json& status_in) {
    const Json& status = harita_ya_da_bos(status_in, "durum");

    // The feature set is replaced with each status, not added to. A status without "features"
    // leaves it empty, which closes the emergency box, so the box has to be updated after the set
    // is filled. Entries that are not text are skipped.
    _ozellikler.clear();
    const Json& ozl = values::member(status, "features");
    if (ozl.is_array()) {
        for (const Json& f : ozl)
            if (f.is_string()) _ozellikler.insert(QString::fromStdString(f.get<std::string>()));
    } else if (!ozl.is_null()) {
        oku::uyar("durum", "features", ozl);
    }
    _acil_kutusunu_ayarla();

    const bool calisiyor = values::truthy(values::member(status, "running"));
    // Must follow the reported state together with the button text below, since the next click
    // asks for the opposite of this flag.
    tab_sim->_calisiyor = calisiyor;
    tab_sim->lbl_durum->setText(calisiyor ? "Running" : "Stopped");
    QPushButton* b = tab_sim->btn_baslat;
    b->setText(calisiyor ? "Stop" : "Start");
    // The name selects the button's colour in the style sheet. Changing it does not restyle a
    // widget already shown, so the style is taken off and applied again.
    b->setObjectName(calisiyor ? "btnAccentRed" : "btnAccentGreen");
    b->style()->unpolish(b);
    b->style()->polish(b);

    const Json& counts = oku::harita(status, "counts", "durum");
    tab_sim->lbl_hedefler->setText(oku::sayi_metni(status, "target_count", "0", "durum") + " total  (synthetic " +
                                   oku::sayi_metni(counts, "synthetic", "0", "durum") + QString::fromUtf8(" · manual ") +
                                   oku::sayi_metni(counts, "manual", "0", "durum") + ")");

    const Json& clock = oku::harita(status, "clock", "durum");
    if (values::member(clock, "mode") == Json("virtual")) {
        const QString simdi = oku::yazi(clock, "virtual_now", QString(), "durum");
        const double hiz = oku::sayi(clock, "speed", 1.0, "durum");
        // Skips the 11 characters of the date and its separator in yyyy-MM-ddTHH:mm:ss text and
        // keeps the 8 of the time. With a speed of 10 the label could read "08:30:00  (10x)". Text
        // too short to hold a time leaves that part empty.
        tab_sim->lbl_sanal_saat->setText(simdi.mid(11, 8) + "  (" + QString::fromStdString(values::format_g(hiz)) +
                                         "x)");
    } else {
        tab_sim->lbl_sanal_saat->setText("Real time");
    }

    // Just the building and error states write the summary here. In the others the label keeps its
    // text, because the figures for a ready schedule come with apply_config.
    const QString durum = oku::yazi(status, "traffic_state", "idle", "durum");
    if (durum == "building") {
        tab_sim->lbl_tarife->setText("Generating schedule...");
    } else if (durum == "error") {
        const Json& hata = values::member(status, "error");
        const QString h = values::is_blank(hata) ? QString("?") : oku::metin(hata);
        tab_sim->lbl_tarife->setText("Error: " + h);
    }
}

void AsterixDockWidget::apply_config(const Json& cfg_in) {
    const Json& cfg = harita_ya_da_bos(cfg_in, "yapilandirma");
    const Json& traffic = oku::harita(cfg, "traffic", "yapilandirma");
    const Json& clock = oku::harita(cfg, "clock", "yapilandirma");
    SimulasyonSekmesi* s = tab_sim;
    {
        // Silences the widgets while received values are put in; otherwise setChecked and
        // setCurrentIndex would emit configChanged or clockChanged and send the same settings
        // back. The guard ends with this block. A widget added to the block that reacts to value
        // changes needs to be in this list as well.
        sp::_sessiz sessiz({s->spin_aralik, s->chk_trafik, s->chk_acil, s->chk_gercek, s->time_baslangic, s->cmb_hiz,
                            s->spin_tohum, tab_trafik->sld_yogunluk});
        s->spin_aralik->setValue(oku::sayi(cfg, "update_interval", 2.0, "yapilandirma"));
        s->chk_trafik->setChecked(values::truthy(values::member(traffic, "enabled")));
        s->chk_acil->setChecked(values::truthy(values::member(cfg, "emergency_enabled")));
        s->spin_tohum->setValue(oku::int_araligi(oku::tam(traffic, "seed", 20240101, "yapilandirma")));
        // Any mode other than "virtual", a missing one included, counts as real time.
        const bool gercek = values::member(clock, "mode") != Json("virtual");
        s->chk_gercek->setChecked(gercek);
        // Done by hand because toggled is blocked here, so _saat_degisti does not run.
        s->time_baslangic->setEnabled(!gercek);
        const Json& bv = values::member(clock, "start");
        const QString baslangic = bv.is_null() ? QString() : oku::metin(bv);
        // Uses the first two parts, so "08:30:15" sets 08:30. Parts that are not whole numbers are
        // reported. Numbers that form no time of day, as in "25:10", leave the box as it was, and
        // so does text without a colon.
        if (baslangic.contains(':')) {
            const QStringList p = baslangic.split(':');
            const auto sa = oku::tam_deger(Json(p[0].toStdString()));
            const auto dk = oku::tam_deger(Json(p[1].toStdString()));
            if (sa && dk) {
                const QTime t(oku::int_araligi(*sa), oku::int_araligi(*dk));
                if (t.isValid()) s->time_baslangic->setTime(t);
            } else {
                oku::uyar("yapilandirma", "clock.start", bv);
            }
        }
        const double hiz = oku::sayi(clock, "speed", 1.0, "yapilandirma");
        for (int i = 0; i < s->cmb_hiz->count(); ++i) {
            // Exact comparison works because 1, 10 and 60 have exact double values. A speed not on
            // the list, such as 5, matches nothing and leaves the selection unchanged.
            if (s->cmb_hiz->itemData(i).toDouble() == hiz) {
                s->cmb_hiz->setCurrentIndex(i);
                break;
            }
        }
        // The slider limits the value to its range, so a density of 14 is shown as 10.
        tab_trafik->sld_yogunluk->setValue(oku::int_araligi(oku::tam(traffic, "density", 5, "yapilandirma")));
    }

    // Has to come after the slider is set. With its signals blocked the slider did not refresh its
    // text, and this call rebuilds it from the new position and the new flight count.
    tab_trafik->kaynak_sayisini_ayarla(values::member(traffic, "source_count"));

    const QString kaynak = [&] {
        const Json& k = values::member(traffic, "source");
        return k.is_null() ? QString("none") : oku::metin(k);
    }();
    QString kaynak_metni;
    if (kaynak == "fr24_snapshot") {
        kaynak_metni = QString::fromUtf8("FR24 snapshot — %1 flights")
                           .arg(oku::sayi_metni(traffic, "source_count", "0", "yapilandirma"));
        // The update time goes on a second line, and is left out when it is blank.
        const Json& guncel = values::member(traffic, "source_updated");
        if (!values::is_blank(guncel)) kaynak_metni += "\n(" + oku::metin(guncel) + ")";
    } else if (kaynak == "fallback") {
        kaynak_metni = QString::fromUtf8("No FR24 data — using embedded fallback pool");
    } else {
        kaynak_metni = "Source: " + kaynak;
    }
    s->lbl_kaynak->setText(kaynak_metni);

    // A missing state counts as "idle". An "error" state matches no branch, so the message
    // apply_status wrote into this label is not overwritten.
    const QString durum = oku::yazi(traffic, "state", "idle", "yapilandirma");
    if (durum == "ready") {
        s->lbl_tarife->setText(oku::sayi_metni(traffic, "daily_ops", "0", "yapilandirma") +
                               QString::fromUtf8(" daily departures · average ") +
                               oku::sayi_metni(traffic, "mean_concurrency", "0", "yapilandirma") +
                               " concurrent targets\n" +
                               oku::sayi_metni(traffic, "airports_resolved", "0", "yapilandirma") +
                               " airports resolved");
    } else if (durum == "building") {
        s->lbl_tarife->setText("Generating schedule...");
    } else if (durum == "idle") {
        s->lbl_tarife->setText("Synthetic traffic disabled");
    }
}

void AsterixDockWidget::update_manual_flights(const Json& ucuslar) { tab_ucus->ucuslari_yaz(ucuslar); }
void AsterixDockWidget::update_schedule(const Json& satirlar) { tab_trafik->onizlemeyi_yaz(satirlar); }
void AsterixDockWidget::update_profile(const Json& satirlar) { tab_trafik->profili_yaz(satirlar); }

void AsterixDockWidget::set_picked_point(const QString& hangi, double lat, double lon) {
    tab_ucus->nokta_uygula(hangi, lat, lon);
}

void AsterixDockWidget::set_route_points(const Json& noktalar) {
    tab_ucus->rota_uygula(noktalar);
    tabs->setCurrentIndex(1);
}

void AsterixDockWidget::set_connection_state(const QString& durum, const QString& detay) {
    _durum = durum;
    // An unlisted state is shown as "Unknown state" and gets no right to write.
    const sp::DurumMetni dm = sp::DURUM_METINLERI.value(durum, sp::DurumMetni{"Unknown state", false});
    tab_sim->lbl_baglanti->setText(detay.isEmpty() ? dm.metin : dm.metin + QString::fromUtf8(" — ") + detay);
    const bool eski = durum == "legacy_server";
    for (QWidget* w : tab_sim->yazma_kontrolleri()) {
        // A legacy server accepts start/stop and the update interval, so these two open although
        // the state as a whole is not writable.
        const bool eskide_acik = eski && (w == tab_sim->btn_baslat || w == tab_sim->spin_aralik);
        w->setEnabled(eskide_acik || dm.yazilabilir);
    }
    // Flights can also be edited while offline, unlike the controls of the other two tabs.
    for (QWidget* w : tab_ucus->yazma_kontrolleri()) w->setEnabled(dm.yazilabilir || durum == "offline");
    for (QWidget* w : tab_trafik->yazma_kontrolleri()) w->setEnabled(dm.yazilabilir);
    // With "nopriv" the Traffic tab can be opened to read its tables, but its slider stays
    // disabled by the loop above.
    tabs->setTabEnabled(2, durum == "server" || durum == "nopriv");
    // Must come last: the first loop set the emergency box by the right to write alone, and this
    // call adds the check for server support.
    _acil_kutusunu_ayarla();
}

QString AsterixDockWidget::connection_state() const { return _durum; }

// The box needs both the right to write and the "emergency" feature. Because either can change on
// its own, this runs after each new status and each new connection state.
void AsterixDockWidget::_acil_kutusunu_ayarla() {
    const bool yazilabilir = sp::DURUM_METINLERI.value(_durum).yazilabilir;
    const bool destekli = _ozellikler.contains("emergency");
    QCheckBox* c = tab_sim->chk_acil;
    c->setEnabled(yazilabilir && destekli);
    // The "not supported" hint appears just when support is the sole obstacle. On "server" without
    // the feature the box is closed with this hint; on "nopriv" it is closed with its normal
    // tooltip, as the connection line already gives the reason.
    if (yazilabilir && !destekli) {
        c->setToolTip("Connected ASTERIX server does not support this feature.\n"
                      "Update and restart VOV server, then click \"Refresh Status\".");
    } else {
        c->setToolTip(c->property("asilIpucu").toString());
    }
}
