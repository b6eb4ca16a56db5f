#pragma once
// Imagery requests: every server call (send, delete, list) on a short-lived
// worker thread of its own; the one copy of the user's requests, polled while
// a request is open or an imagery window is shown; status changes in the
// status bar; each drawn rectangle coloured by its newest request's status.

#include "utils/json_text.h"

#include <QPointer>
#include <QString>
#include <QThread>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class MainWindow;
class QObject;
class QTimer;
namespace store_link { class StoreLink; }
namespace imagery_order_view {
class ImageryOrderPenceresi;
class GoruntuIsteklerimPenceresi;
}

// One server call, one `bitti`. It holds the client by shared ownership and
// nothing of the window, so it may outlive the window safely.
class _GoruntuIsci : public QThread {
    Q_OBJECT
public:
    _GoruntuIsci(std::shared_ptr<store_link::StoreLink> store_link, QString tur, Json govde = nullptr);

    std::shared_ptr<store_link::StoreLink> _db;
    QString _tur;
    Json _govde;

signals:
    void bitti(const QString& tur, bool ok, const Json& sonuc, const QString& key);

protected:
    void run() override;
};

// The manager's state, in the order its entries were always listed.
struct GoruntuIstekDurumu {
    static constexpr std::array<const char*, 8> ANAHTARLAR{
        {"istekler", "durumlar", "yuklendi", "pencereler", "liste", "isciler", "yoklaniyor", "zamanlayici"}};

    Json istekler = Json::array();
    std::map<std::int64_t, std::string> durumlar;
    bool yuklendi = false;
    std::map<QString, QPointer<imagery_order_view::ImageryOrderPenceresi>> pencereler;
    QPointer<imagery_order_view::GoruntuIsteklerimPenceresi> liste;
    std::vector<_GoruntuIsci*> isciler;
    bool yoklaniyor = false;
    QTimer* zamanlayici = nullptr;

    // The session generation: every reset starts a new one, and an answer to a
    // job of an earlier one (another user's, perhaps) is dropped.
    std::uint64_t nesil = 0;
};

class ImageryOrderControlMixin {
public:
    ImageryOrderControlMixin();
    ~ImageryOrderControlMixin();
    ImageryOrderControlMixin(const ImageryOrderControlMixin&) = delete;
    ImageryOrderControlMixin& operator=(const ImageryOrderControlMixin&) = delete;

    // ---- worker groundwork ----
    GoruntuIstekDurumu& _gi_durum();
    bool _gi_baglanti_var();
    _GoruntuIsci* _gi_isci_baslat(const QString& tur, Json govde = nullptr);
    void _gi_isci_temizle(_GoruntuIsci* isci);
    void _gi_isci_bitti(const QString& tur, bool ok, const Json& sonuc, const QString& shape_id);

    // ---- the two windows ----
    void imagery_order_penceresini_ac(const Json& veri);
    void _gi_pencere_kapandi(const QString& shape_id);
    Json _gi_sekil_istekleri(const QString& shape_id);
    void goruntu_istekleri_listesini_ac();

    // ---- sending, deleting, locating ----
    bool imagery_order_gonder(const QString& shape_id, const QString& not_metni = {});
    void _gi_gonderim_bitti(const QString& shape_id, bool ok, const Json& sonuc);
    bool imagery_order_sil(const Json& istek_id);
    void _gi_silme_bitti(std::int64_t istek_id, bool ok, const Json& sonuc);
    bool imagery_order_bolgesine_git(const Json& istek);
    void _gi_liste_kapandi();

    // ---- polling and the globe's statuses ----
    void goruntu_isteklerini_yenile();
    bool goruntu_isteklerini_yokla();
    void _gi_liste_geldi(bool ok, const Json& sonuc);
    bool _gi_yoklama_gerekli();
    void _gi_yoklamayi_ayarla();
    void goruntu_isteklerini_durdur();
    void _gi_arayuzu_tazele();
    void goruntu_durumlarini_it();

    // The poll interval in ms from GORUNTU_ISTEK_YOKLAMA_SN: whole seconds, at least one.
    int _gi_yoklama_araligi_ms();

    // The status-change message of a request that moved from `onceki`.
    static QString durum_degisim_metni(const Json& istek, const std::string& onceki);
    // Whether two lists have the same signature: the triples (id, durum,
    // updated_at) in order, a missing updated_at counting as null.
    static bool ayni_imza(const Json& a, const Json& b);

private:
    MainWindow& win();
    std::unique_ptr<GoruntuIstekDurumu> _goruntu_istek_durumu;
    // The receiver of the workers' signals: gone with the window, so no answer
    // reaches a window that is being destroyed.
    std::unique_ptr<QObject> _gi_alici;
    double _gi_uyarilan_aralik = -1.0;
};
