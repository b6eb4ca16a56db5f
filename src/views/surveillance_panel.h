#pragma once
// The ASTERIX simulator dock and its three tabs (Simulation, Flights, Traffic).
// The dock only shows what the live-tracking control reads from the server and
// turns the user's actions into signals; it never calls the server itself.

#include "utils/json_text.h"

#include <QDockWidget>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QWidget>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTimeEdit;

namespace surveillance_panel {

// Target types as (key, display name), in the order the selectors list them.
extern const std::vector<std::pair<QString, QString>> HEDEF_TIPLERI;
// Sensor type names, in selector order.
extern const QStringList SENSOR_TIPLERI;

struct DurumMetni {
    QString metin;
    bool yazilabilir = false;
};
// Connection state name to (display text, writable).
extern const QMap<QString, DurumMetni> DURUM_METINLERI;

// Blocks the signals of the widgets while it lives; unblocks every one of them
// when it ends, however the block ends (earlier blocking is not restored).
class _sessiz {
public:
    explicit _sessiz(std::initializer_list<QObject*> widgetlar);
    explicit _sessiz(const QList<QObject*>& widgetlar);
    ~_sessiz();
    _sessiz(const _sessiz&) = delete;
    _sessiz& operator=(const _sessiz&) = delete;

private:
    QList<QObject*> w_;
};

// "HH:mm" of a time of day; seconds are dropped.
QString _saat_metni(const QTime& t);

// The flight file: {"version": 1, "flights": [...]}, indent 1, UTF-8 written raw.
// Written through a temporary file and a rename; the error text, or empty.
QString ucus_dosyasi_yaz(const QString& yol, const Json& ucuslar);

struct UcusDosyasi {
    Json liste;            // the flight list (a JSON array) when the file holds one
    QString okuma_hatasi;  // why the file could not be read; empty when it was
    bool liste_yok = false;
};
// Reads a flight file (at most 64 MiB of UTF-8 JSON, a byte-order mark allowed):
// an object's "flights", or a top-level array.
UcusDosyasi ucus_dosyasi_oku(const QString& yol);

}  // namespace surveillance_panel

// Simulation tab: status, start/stop, update interval, traffic switches,
// virtual clock and schedule.
class SimulasyonSekmesi : public QWidget {
    Q_OBJECT
public:
    explicit SimulasyonSekmesi(QWidget* parent = nullptr);

    // The controls that change the simulator, in the order the dock enables them.
    QList<QWidget*> yazma_kontrolleri() const;
    // From the tab's top to the Start/Stop button's bottom at the tab's least layout.
    int dugmeye_kadar() const;

    bool _calisiyor = false;

    QLabel* lbl_durum = nullptr;
    QLabel* lbl_baglanti = nullptr;
    QLabel* lbl_hedefler = nullptr;
    QLabel* lbl_kaynak = nullptr;
    QPushButton* btn_baslat = nullptr;
    QDoubleSpinBox* spin_aralik = nullptr;
    QCheckBox* chk_trafik = nullptr;
    QCheckBox* chk_acil = nullptr;
    QCheckBox* chk_gercek = nullptr;
    QTimeEdit* time_baslangic = nullptr;
    QComboBox* cmb_hiz = nullptr;
    QLabel* lbl_sanal_saat = nullptr;
    QSpinBox* spin_tohum = nullptr;
    QPushButton* btn_yeniden = nullptr;
    QPushButton* btn_sifirla = nullptr;
    QLabel* lbl_tarife = nullptr;
    QPushButton* btn_yenile = nullptr;

public slots:
    void _baslat_durdur();
    void _saat_degisti();
    void _yeniden_uret();
    void _sifirla();

signals:
    void simToggled(bool calistir);
    void configChanged(const Json& degisiklik);
    void clockChanged(const QString& baslangic, double hiz);
    void rebuildRequested(int tohum);
    void resetRequested(const QString& kapsam);
    void refreshRequested();
};

// Flights tab: the manual flight list, the flight form with its waypoint
// table, and the flight file.
class UcuslarSekmesi : public QWidget {
    Q_OBJECT
public:
    static const QStringList SUTUNLAR;
    static const QStringList WP_SUTUNLARI;
    static const QStringList KOPYADA_DUSEN;

    explicit UcuslarSekmesi(QWidget* parent = nullptr);

    Json _ucuslar = Json::array();
    QString _secili_id;
    QString _bekleyen_secim;
    // The record the form was last filled from: saving keeps its keys that the
    // form does not know, so an edit never drops data the server holds.
    Json _duzenlenen = Json::object();

    // Flight list.
    void ucuslari_yaz(const Json& ucuslar);
    void _bekleyeni_sec();
    // First flight whose id equals `fid` (as text), or null.
    Json _ucus_bul(const Json& fid) const;
    std::pair<QMenu*, QMap<QString, QAction*>> menu_olustur(int satir);
    QAction* _menu_goster(QMenu* menu, const QPoint& nokta);
    void ucusu_duzenle(const Json& ucus);
    void ucusu_kopyala(const Json& ucus);
    void ucusu_sil(const Json& ucus);
    QString _benzersiz_cagri(const Json& taban) const;

    // Form.
    void formu_temizle();
    void formu_doldur(const Json& u);
    Json formdan_ucus() const;
    static QString _dogrula(const Json& u);
    void waypoint_ekle(double lat, double lon, const Json& alt = nullptr, const Json& hiz = nullptr,
                       const QString& ad = QString());
    void nokta_uygula(const QString& hangi, double lat, double lon);
    void rota_uygula(const Json& noktalar);
    static QLineEdit* _oktal(int hane, const QString& ipucu);
    QList<QWidget*> yazma_kontrolleri() const;

    // Waypoint table.
    void waypointleri_yaz(const Json& noktalar);
    Json waypointleri_oku() const;
    // What the table's cells hold that is no point, one sentence a cell
    // ("Row 2, Latitude: 91 is outside -90 to 90."); empty when every row reads.
    QStringList waypoint_sorunlari() const;
    QString _wp_metin(int satir, int sutun) const;
    int _wp_secili_satir() const;

    QTableWidget* tbl = nullptr;
    QLineEdit* txt_callsign = nullptr;
    QComboBox* cmb_mod = nullptr;
    QLineEdit* txt_kalkis = nullptr;
    QLineEdit* txt_varis = nullptr;
    QLabel* lbl_wp_ipucu = nullptr;
    QTableWidget* tbl_wp = nullptr;
    QLabel* lbl_wp_sorun = nullptr;  // the cells no flight can take, said under the table
    QPushButton* btn_wp_ciz = nullptr;
    QPushButton* btn_wp_ekle = nullptr;
    QPushButton* btn_wp_yukari = nullptr;
    QPushButton* btn_wp_asagi = nullptr;
    QPushButton* btn_wp_sil = nullptr;
    QPushButton* btn_wp_temizle = nullptr;
    QCheckBox* chk_loop = nullptr;
    QTimeEdit* time_kalkis = nullptr;
    QComboBox* cmb_tekrar = nullptr;
    QSpinBox* spin_irtifa = nullptr;
    QSpinBox* spin_hiz = nullptr;
    QSpinBox* spin_heading = nullptr;
    QLineEdit* txt_tip = nullptr;
    QLineEdit* txt_tescil = nullptr;
    QComboBox* cmb_hedef_tip = nullptr;
    QLineEdit* txt_mod3a = nullptr;
    QLineEdit* txt_mod1 = nullptr;
    QLineEdit* txt_mod2 = nullptr;
    QComboBox* cmb_mod5 = nullptr;
    QLineEdit* txt_icao = nullptr;
    QSpinBox* spin_track = nullptr;
    QComboBox* cmb_sensor = nullptr;
    QLineEdit* txt_sacsic = nullptr;
    QCheckBox* chk_etkin = nullptr;
    QPushButton* btn_yeni = nullptr;
    QPushButton* btn_kaydet = nullptr;
    QPushButton* btn_sil = nullptr;
    QPushButton* btn_ice = nullptr;
    QPushButton* btn_disa = nullptr;

public slots:
    void _secim_degisti();
    void _liste_menusu(const QPoint& nokta);
    void _mod_degisti();
    void _kaydet();
    void _sil();
    void _wp_sil();
    void _wp_tasi(int yon);
    void _disa_aktar();
    void _ice_aktar();

signals:
    void flightSaved(const Json& ucus);
    void flightDeleted(const QString& fid);
    void flightsImportRequested(const Json& ucuslar, bool uzerine_yaz);
    void requestPickPoint(const QString& hangi);
    void requestDrawRoute();
    void waypointsChanged(const Json& noktalar);

private:
    // The table read once: the points of the rows that read, and what the
    // other rows' cells hold instead.
    struct WpOkuma {
        Json noktalar;
        QStringList sorunlar;
        std::vector<std::pair<int, int>> yerler;  // the row and column of each
    };
    WpOkuma _wp_satirlari() const;
    void _wp_yaz_icinde(const Json& noktalar);
    void _wp_satir_yaz(int satir, const Json& nokta);
    // Marks each cell that holds no number where it was typed and says them
    // under the table; then tells the listeners the points read back.
    void _wp_degisti();
    void _wp_numarala();
};

// Traffic tab: synthetic traffic density, hourly profile and schedule preview.
class TrafikSekmesi : public QWidget {
    Q_OBJECT
public:
    static const QStringList ONIZLEME_SUTUNLARI;

    explicit TrafikSekmesi(QWidget* parent = nullptr);

    QList<QWidget*> yazma_kontrolleri() const;
    void kaynak_sayisini_ayarla(const Json& n);
    void profili_yaz(const Json& satirlar);
    void onizlemeyi_yaz(const Json& satirlar);

    long long _kaynak_sayisi = 0;

    QSlider* sld_yogunluk = nullptr;
    QLabel* lbl_yogunluk = nullptr;
    QTableWidget* tbl_profil = nullptr;
    QTableWidget* tbl_onizleme = nullptr;

public slots:
    void _yogunluk_onizle(int kademe);
    void _yogunluk_gonder();

signals:
    void configChanged(const Json& degisiklik);
};

class AsterixDockWidget : public QDockWidget {
    Q_OBJECT
public:
    explicit AsterixDockWidget(QWidget* parent = nullptr);

    void apply_status(const Json& status);
    void apply_config(const Json& cfg);
    void update_manual_flights(const Json& ucuslar);
    void update_schedule(const Json& satirlar);
    void update_profile(const Json& satirlar);
    void set_picked_point(const QString& hangi, double lat, double lon);
    void set_route_points(const Json& noktalar);
    void set_connection_state(const QString& durum, const QString& detay = QString());
    QString connection_state() const;

    void _acil_kutusunu_ayarla();
    static QScrollArea* _kaydirilabilir(QWidget* w);

    QString _durum = "offline";
    QSet<QString> _ozellikler;
    bool _gorunur = false;

    QTabWidget* tabs = nullptr;
    SimulasyonSekmesi* tab_sim = nullptr;
    UcuslarSekmesi* tab_ucus = nullptr;
    TrafikSekmesi* tab_trafik = nullptr;

public slots:
    void _waypointleri_yansit(const Json& noktalar);
    void _gorunurluk_degisti(bool gorunur);

signals:
    void simToggled(bool calistir);
    void configChanged(const Json& degisiklik);
    void clockChanged(const QString& baslangic, double hiz);
    void flightSaved(const Json& ucus);
    void flightDeleted(const QString& fid);
    void flightsImportRequested(const Json& ucuslar, bool uzerine_yaz);
    void rebuildRequested(int tohum);
    void resetRequested(const QString& kapsam);
    void requestPickPoint(const QString& hangi);
    void requestDrawRoute();
    void waypointsChanged(const Json& noktalar);
    void refreshRequested();
};
