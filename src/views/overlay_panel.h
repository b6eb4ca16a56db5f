#pragma once
// The "LAYERS" dock: a search box above one checkable tree of nine layer groups
// (base maps, weather, vector data, assets, analyses, places, vessels, aviation
// data, satellites). Ticks, drags and the opacity slider become page calls; the
// orders and check states are one versioned layout record.

#include "utils/json_text.h"
#include "views/live_feed_host.h"
#include "views/page_api.h"

#include <QDockWidget>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QSlider;
class QThread;
class QTimer;

namespace airspace_filter_view {
class OpenAIPSuzgecKutusu;
struct SuzgecKaydi;
}

namespace logging { class Logger; }

namespace overlay_panel {

inline constexpr int ROLE_IS_GROUP = Qt::UserRole + 10;
inline constexpr int ROLE_KOK = Qt::UserRole + 11;
inline constexpr int ROLE_SIRALI = Qt::UserRole + 12;
inline constexpr int KATMAN_DUZENI_SURUMU = 1;
inline constexpr const char* KOK_TILE_ADI = "Varsayılan (Eski)";
inline constexpr const char* KOK_TILE_URL = "tiles/{z}/{x}/{y}.png";
inline constexpr const char* ALTLIK_IPUCU =
    "Drag and drop to reorder priority: topmost layer has precedence.\n"
    "Zooming in automatically prioritizes basemaps with higher resolution imagery.";
// The longest layer list the fetch reads.
inline constexpr qint64 LISTE_AZAMI_BAYT = 4LL * 1024 * 1024;

logging::Logger& log();

// One base map of the tile server's list, in display order.
struct BaseMapEntry {
    std::optional<long long> sira;  // the order prefix "<digits>#", when the name has one
    QString katman_adi;             // the server's name, prefix included
    QString gorunen_ad;             // the name without its prefix
    Json bilgi;                     // info record (west/south/east/north, maxLevel) or null
};
using BaseMapList = std::vector<BaseMapEntry>;

// Unicode full case folding (ICU).
QString case_fold(const QString& text);
// (order number, display name) of a layer name.
std::pair<std::optional<long long>, QString> sira_oneki(const QString& ad);
// The info record of one element of the server's list, or null.
Json _katman_bilgisi(const Json& kayit);
// The entries of a parsed list, sorted (size, order number, folded name).
// Throws std::runtime_error for a top-level value that cannot be walked as a list.
BaseMapList _katman_listesi(const Json& liste);
// GET <base>/layers.json. A first fetch tries twice on a time-out and gives an empty
// list on failure; a poll (`yoklama`) tries once and gives nothing on failure.
// Throws std::runtime_error for a missing base URL or time-out setting.
std::optional<BaseMapList> _fetch_tile_layers(std::optional<std::string> base_url = std::nullopt, bool yoklama = false,
                                              std::shared_ptr<const std::atomic<bool>> iptal = nullptr);

// "#rrggbb" between the accent blue (0) and red (100).
QString get_gradient_color(double value);
// `text` as the inside of a single-quoted script string: backslash, quote, control
// characters and the two line separators escaped.
QString tek_tirnak_ici(const QString& text);

// -- live groups: the base-map poll, airspace records, satellites ------------------

// One record of an airspace source as the record filter sees it (UTF-8 texts).
struct AirspaceRecordEntry {
    std::string kimlik;    // `_id`
    std::string ad;        // `name`, trimmed; "(unnamed)" when empty
    std::string kat;       // `_kat`
    std::string kat_adi;   // `_kat_adi`
    std::string kod;       // `icaoCode`, else `identifier`, trimmed
};
// A record of a delivery as an entry, or nothing for an element that is no map or has no `_id`.
std::optional<AirspaceRecordEntry> kayit_girdisi(const Json& kayit);

// Small tree helpers shared by the dock's files.
bool set_mi(const QVariant& v);  // a value that is set: not null, not false, not empty text
QString kimlik_of(const QTreeWidgetItem* o);
bool grup_mu(const QTreeWidgetItem* o);
Json liste_json(const QStringList& l);

// The merge's equality of two info records: same keys, numbers by value, key order ignored.
bool bilgi_esit(const Json& a, const Json& b);

// A poll's result as it crosses threads: the list, or nothing when the server could not be asked.
struct AltlikSonucu {
    std::optional<BaseMapList> liste;
};

// The poll's worker: lives on the dock's poll thread, fetches one list per call.
class AltlikYoklayici : public QObject {
    Q_OBJECT
public:
    std::atomic<bool> durdur{false};
    // Raised with durdur: the tile fetch under way ends within a moment.
    std::shared_ptr<std::atomic<bool>> iptal = std::make_shared<std::atomic<bool>>(false);
    // The fetch (tests give their own); the tile fetch in poll mode by default.
    std::function<std::optional<BaseMapList>()> cek;
    Q_INVOKABLE void _cek();
signals:
    // An AltlikSonucu.
    void geldi(const QVariant& liste);
};

// -- the tree -----------------------------------------------------------------------

class KatmanAgaci : public QTreeWidget {
    Q_OBJECT
public:
    explicit KatmanAgaci(QWidget* parent = nullptr);

    static bool kok_mu(const QTreeWidgetItem* oge);
    static bool sirali_cocuk_mu(const QTreeWidgetItem* oge);
    static QList<QTreeWidgetItem*> sirali_cocuklar(const QTreeWidgetItem* ebeveyn, bool gizliler = true);

    bool suruklenebilir_mi(const QTreeWidgetItem* oge) const;
    QTreeWidgetItem* _suruklenen_oge() const;
    bool _kendi_suruklemesi_mi(const QDropEvent* olay) const;
    int birakma_indeksi(int y) const;
    QTreeWidgetItem* _son_gorunur_satir() const;
    int cizgi_konumu(int indeks) const;
    std::pair<bool, QTreeWidgetItem*> alt_birakma_hedefi(const QTreeWidgetItem* oge, const QPoint& nokta) const;
    bool alt_yer_degisir_mi(const QTreeWidgetItem* oge, const QTreeWidgetItem* once) const;
    int alt_cizgi_konumu(const QTreeWidgetItem* oge, const QTreeWidgetItem* once) const;
    void _cizgiyi_ayarla(std::optional<int> y);

    std::optional<int> cizgi_y() const { return _cizgi_y; }
    int repaint_requests() const { return _boyama_istekleri; }
    QTreeWidgetItem* suruklenen() const { return _suruklenen; }

signals:
    void kokTasimaIstendi(QTreeWidgetItem* oge, int hedef);
    void altTasimaIstendi(QTreeWidgetItem* oge, QTreeWidgetItem* once);

protected:
    void startDrag(Qt::DropActions eylemler) override;
    void dragEnterEvent(QDragEnterEvent* olay) override;
    void dragMoveEvent(QDragMoveEvent* olay) override;
    void dragLeaveEvent(QDragLeaveEvent* olay) override;
    void dropEvent(QDropEvent* olay) override;
    void paintEvent(QPaintEvent* olay) override;

public:
    // The drop's deferred request, as the drop handler fixes it (public for tests
    // that drive a drop without a drag).
    void _istegi_ertele(QTreeWidgetItem* oge, bool alt, int hedef, QTreeWidgetItem* once);

private:
    QTreeWidgetItem* _suruklenen = nullptr;
    std::optional<int> _cizgi_y;
    int _boyama_istekleri = 0;
};

// -- the check marks ---------------------------------------------------------------

class RoundCheckDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// The tick's three points for a mark of `size` around (cx, cy).
std::vector<QPoint> tik_noktalari(int cx, int cy, int size);

// -- ordered maps keyed by layer identifier ------------------------------------------

template <class V>
class SiraliHarita {
public:
    bool contains(const QString& k) const { return index_.contains(k); }
    V value(const QString& k, V fallback = V()) const {
        auto it = index_.find(k);
        return it == index_.end() ? fallback : items_[*it].second;
    }
    void insert(const QString& k, V v) {
        auto it = index_.find(k);
        if (it != index_.end()) {
            items_[*it].second = std::move(v);
            return;
        }
        index_.insert(k, int(items_.size()));
        items_.emplace_back(k, std::move(v));
    }
    bool remove(const QString& k) {
        auto it = index_.find(k);
        if (it == index_.end()) return false;
        items_.erase(items_.begin() + *it);
        index_.clear();
        for (int i = 0; i < int(items_.size()); ++i) index_.insert(items_[i].first, i);
        return true;
    }
    void clear() {
        items_.clear();
        index_.clear();
    }
    int size() const { return int(items_.size()); }
    bool empty() const { return items_.empty(); }
    const std::vector<std::pair<QString, V>>& entries() const { return items_; }
    QStringList keys() const {
        QStringList out;
        for (const auto& e : items_) out << e.first;
        return out;
    }

private:
    std::vector<std::pair<QString, V>> items_;
    QHash<QString, int> index_;
};

// -- the dock ------------------------------------------------------------------------

class MapLayersDock : public QDockWidget {
    Q_OBJECT
public:
    using JsCallback = std::function<void(const QString&)>;
    // The place-category records (id, emoji, name) the places group lists.
    using CategorySource = std::function<Json()>;

    explicit MapLayersDock(QWidget* parent = nullptr, JsCallback js_callback = {}, CategorySource load_categories = {});
    ~MapLayersDock() override;

    // The window's live feeds; the parent widget when it is a LiveFeedHost, else none.
    LiveFeedHost* feed_host = nullptr;
    // Gives the dock a host of its own (the window's adapter onto its feeds).
    void set_feed_host(std::unique_ptr<LiveFeedHost> host) {
        _own_feed_host = std::move(host);
        feed_host = _own_feed_host.get();
    }

    JsCallback js_callback;
    // The page functions the panel calls, sent through js_callback.
    PageApi page_{[this](const QString& s) { run_js_safe(s); }};
    CategorySource load_categories;
    SiraliHarita<int> opacity_values;
    Json layer_bounds = Json::object();
    QTreeWidgetItem* current_slider_item = nullptr;
    QWidget* slider_widget = nullptr;
    QLineEdit* search_box = nullptr;
    KatmanAgaci* tree_layers = nullptr;
    SiraliHarita<QTreeWidgetItem*> base_map_items;
    SiraliHarita<QTreeWidgetItem*> layer_items;
    QStringList _varsayilan_kok_sirasi;
    QStringList _varsayilan_altlik_sirasi;
    bool _altlik_sirasi_kisisel = false;
    SiraliHarita<bool> _bekleyen_durumlar;
    // The base maps the merge withdrew, oldest first: the pending cap counts only these.
    QStringList _cekilen_altliklar;
    QSet<QString> _acilista_kapatilacak;
    bool _katmanlar_etkin = false;
    Json varsayilan_duzen;
    bool _altlik_yoklaniyor = false;
    QTimer* _altlik_yoklama_zamanlayici = nullptr;

    QTreeWidgetItem* root_base = nullptr;
    QTreeWidgetItem* root_vektor = nullptr;
    QTreeWidgetItem* root_places = nullptr;
    QTreeWidgetItem* root_ais = nullptr;
    QTreeWidgetItem* root_openaip = nullptr;
    QTreeWidgetItem* root_satellite = nullptr;
    SiraliHarita<QTreeWidgetItem*> asset_category_items;
    SiraliHarita<QTreeWidgetItem*> place_category_items;
    SiraliHarita<QTreeWidgetItem*> _openaip_kaynak_ogeleri;
    SiraliHarita<QTreeWidgetItem*> _uydu_sinif_ogeleri;
    SiraliHarita<QString> _uydu_takim_adlari;
    // source key -> the records of its last delivery / its hidden record ids
    std::map<std::string, std::vector<AirspaceRecordEntry>> _openaip_kayitlar;
    std::map<std::string, std::set<std::string>> _openaip_gizli;
    // source key -> the category counts last shown, as [key, name, count] triples
    std::map<std::string, Json> _openaip_sayilar;
    QPointer<airspace_filter_view::OpenAIPSuzgecKutusu> _openaip_suzgec;
    // Makes the record filter (the real box unless a test gives another).
    using SuzgecFabrikasi = std::function<airspace_filter_view::OpenAIPSuzgecKutusu*(
        const QString& baslik, const QList<airspace_filter_view::SuzgecKaydi>& kayitlar, const QSet<QString>& gizli,
        QWidget* parent)>;
    SuzgecFabrikasi suzgec_fabrikasi;
    // The poll's thread and worker (made at the first poll); the fetch a test may replace.
    QThread* _altlik_yoklama_ipligi = nullptr;
    AltlikYoklayici* _altlik_yoklayici = nullptr;
    std::function<std::optional<BaseMapList>()> altlik_cekici;

    // -- construction and search
    void init_ui();
    void _filter_layers(const QString& text);
    bool _filter_tree_item(QTreeWidgetItem* item, const QString& search);

    // -- base maps
    void _init_base_maps();
    QTreeWidgetItem* _altlik_ogesi_kur(const QString& map_id, const QString& ad, const Json& bilgi, Qt::CheckState durum);
    static QString _altlik_ipucu(const Json& bilgi);
    static bool _varsayilan_altlik_mi(const Json& lid);
    std::optional<QString> _varsayilan_altlik_kimligi() const;
    void _altlik_yoklamasini_baslat();
    void _altliklari_yokla();
    void _altlik_yoklamasi_geldi(const QVariant& liste);
    bool altlik_listesini_guncelle(const std::optional<BaseMapList>& liste);
    // Stops the poll thread with a bounded wait; a fetch still running is left to end on its own.
    void _altlik_yoklamasini_durdur();

    // -- orders
    QList<QTreeWidgetItem*> _kokler() const;
    QStringList kok_sirasi() const;
    void _kok_yerlestir(QTreeWidgetItem* oge, int indeks);
    bool kok_tasi(QTreeWidgetItem* oge, int hedef);
    static QStringList _kayitli_sira(const Json& sira, const QStringList& mevcut, const QStringList& varsayilan);
    bool kok_sirasini_uygula(const Json& sira);
    bool varsayilan_siraya_don();
    QStringList altlik_sirasi() const;
    void _altlik_sirasini_gonder();
    void _altlik_yerlestir(QTreeWidgetItem* oge, int indeks);
    bool altlik_tasi(QTreeWidgetItem* oge, QTreeWidgetItem* once);
    bool altlik_sirasini_uygula(const Json& sira);
    bool altlik_varsayilana_don();
    QList<QTreeWidgetItem*> _on_sira_ogeler() const;

    // -- saved layout
    Json duzen_sozlugu() const;
    bool duzeni_uygula(const Json& veri);
    Qt::CheckState _bekleyen_durum(const QString& lid, Qt::CheckState varsayilan);
    void _bekleyenleri_birak(const QString& onek);
    void canli_takipleri_esitle();
    // The pending-state cap of a layout apply: the setting read as a whole number,
    // its default (with a warning) when it cannot be read, 0 for a negative one.
    static int _bekleyen_azami();

    // -- page commands
    void run_js_safe(const QString& script);
    QString _katman_komutu(const QString& layer_id, bool acik) const;
    void _on_item_changed(QTreeWidgetItem* item, int column);
    void push_layer_bounds();
    Q_INVOKABLE void activate_checked_layers();

    // -- pointer handling
    void _on_right_click(const QPoint& pos);
    void _on_tree_clicked(const QModelIndex& index);
    void _close_slider();
    void _kok_menusu(const QPoint& pos);
    void _open_slider(QTreeWidgetItem* item);
    static void _update_slider_style(QSlider* slider, int value);
    static QString _slider_stili(int value);
    // The root menu's modal run (tests replace it); the chosen action or null.
    std::function<QAction*(QMenu&, const QPoint&)> _menu_exec;

    // -- fixed groups, places, vessels
    void _init_weather_layers();
    void _init_vektor_layers();
    void _init_assets_layer();
    void _init_analysis_layer();
    void _init_places_layer();
    void refresh_places_layer();
    void _init_ais_layer();

    // -- aviation data and satellites: roots and fixed items here; their data-driven
    // children, toggles and feed sync belong to the live layer groups.
    void _init_openaip_layers();
    void _init_satellite_layers();
    static QString _uydu_sayi_metni(long long sayi);
    Json _uydu_takim_durumlari() const;
    Json _airspace_classes_durumlari() const;
    void _uydu_sinifi_degisti(QTreeWidgetItem* sinif_ogesi);
    void _uydu_takimi_degisti(QTreeWidgetItem* item, const QString& layer_id);
    void _openaip_kaynagi_degisti(QTreeWidgetItem* item);
    void _airspace_classessi_degisti(QTreeWidgetItem* item, const QString& layer_id);
    void _openaip_takibini_esitle();
    void _uydu_takibini_esitle();
    void _openaip_gizli_gonder(const QString& kaynak);
    Json _openaip_gizli_sozlugu() const;
    void _openaip_gizli_kur(const Json& veri);
    void _openaip_suzgec_ac(const QString& layer_id, const QPoint& genel_konum);
    void _openaip_suzgec_uygula(const QString& kaynak, const QSet<QString>& gorunen, const QSet<QString>& gizlenen);
    void openaip_kayitlarini_ayarla(const QString& kaynak, const Json& kayitlar);
    void airspace_classeslerini_goster(const QString& kaynak, const Json& sayilar);
    QString _openaip_metin(const QString& kaynak, const std::optional<QString>& anahtar, const QString& ad,
                           long long sayi) const;
    void _openaip_metinleri_tazele(const QString& kaynak);
    // Hidden records of a source per category key, and in all ("" key), in one pass.
    struct GizliSayilar {
        long long toplam = 0;
        std::map<std::string, long long> kat;
    };
    GizliSayilar _openaip_gizli_sayilari(const std::string& kaynak) const;
    // The cap of the saved hidden sets: the setting, its default with a warning when unreadable.
    static long long _openaip_gizli_azami();
    void uydu_takim_sayilarini_goster(const Json& sayilar);

    // JSON text of a bulk script's map (", "/": ", non-ASCII as \u escapes, line separators escaped).
    static QString json_metni(const Json& value);

signals:
    void duzenDegisti();
    void _altlikListesiGeldi(const QVariant& liste);

private:
    std::unique_ptr<LiveFeedHost> _own_feed_host;
    // A root item with the flags and roles every root carries.
    QTreeWidgetItem* _kok_kur(const QString& baslik, const QString& anahtar, Qt::CheckState durum);
    QTreeWidgetItem* _katman_kur(QTreeWidgetItem* ebeveyn, const QString& etiket, const QString& kimlik,
                                 Qt::CheckState durum, std::optional<int> opaklik = std::nullopt);
    void _ais_akisini_esitle();
};

// Holds the tree's signals blocked and gives back the state it found, on every exit.
class SinyalKilidi {
public:
    explicit SinyalKilidi(QObject* o) : o_(o), onceki_(o ? o->blockSignals(true) : false) {}
    ~SinyalKilidi() {
        if (o_) o_->blockSignals(onceki_);
    }
    SinyalKilidi(const SinyalKilidi&) = delete;
    SinyalKilidi& operator=(const SinyalKilidi&) = delete;

private:
    QObject* o_;
    bool onceki_;
};

}  // namespace overlay_panel

Q_DECLARE_METATYPE(overlay_panel::AltlikSonucu)

using overlay_panel::KatmanAgaci;
using overlay_panel::MapLayersDock;
using overlay_panel::RoundCheckDelegate;
