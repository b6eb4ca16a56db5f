#pragma once
// The window's altimeter: one state (aerodrome table, shared QNH values,
// measured aerodrome temperatures) kept current by a short-lived worker thread
// per refresh, the blocking QNH calls to the data server, and the QNH window.

#include "utils/irtifa.h"
#include "utils/json_text.h"

#include <QPointer>
#include <QThread>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class MainWindow;
class QTimer;
namespace logging { class Logger; }
namespace baro_setting_view { class QnhPenceresi; }

namespace baro_control {

inline constexpr const char* TABLO_DOSYASI = "gecis_irtifasi.xlsx";

// The logger "managers.baro_control".
logging::Logger& log();

// One JSON call to the data server; every failure is thrown to the caller
// (http_opener::HTTPError, URLError, the JSON reader's error, a missing setting).
// `zaman_asimi` absent, zero or not positive: REPLICA_CLIENT_TIMEOUT.
Json _istek(const std::string& server_url, const std::string& yol, const std::optional<std::string>& token,
            const std::string& yontem = "GET", const std::optional<Json>& govde = std::nullopt,
            std::optional<double> zaman_asimi = std::nullopt);

// ICAO -> QnhRecord; an answer without a "qnh" object gives an empty map.
// Records that are not objects or whose "hpa" is no number are left out.
Json qnh_oku(const std::string& server_url, const std::optional<std::string>& token);

// PUT /api/qnh/<ICAO> with {"hpa": hpa} (null clears). (true, stored record or
// null) or (false, message); never throws.
std::pair<bool, Json> qnh_yaz(const std::string& server_url, const std::optional<std::string>& token,
                              const std::string& icao, const Json& hpa);

// ICAO -> {"temp_c": ...} for the aerodromes whose point weather says the
// temperature was measured; an aerodrome that fails is logged and skipped.
Json meydan_sicakliklari(const std::string& server_url, const std::optional<std::string>& token,
                         const Json& meydanlar);

// Whether the thread object still exists and runs; safe on a destroyed one.
bool isci_calisiyor(const QPointer<QThread>& w);
template <class T>
bool isci_calisiyor(const QPointer<T>& w) {
    return isci_calisiyor(QPointer<QThread>(w.data()));
}

// One refresh. The result (signal `sonuc`) is an AltimeterRefreshResult:
// {"qnh": map|null, "meydanlar": list|null, "sicaklik": map|null}.
class AltimetreWorker : public QThread {
    Q_OBJECT
public:
    AltimetreWorker(const std::optional<std::string>& server_url, const std::optional<std::string>& token,
                    bool tablo_da = false, QObject* parent = nullptr, bool sicaklik_da = false,
                    const Json& meydanlar = nullptr);

    const std::string server_url;  // trailing "/" removed; empty: no server
    const std::optional<std::string> token;
    const bool tablo_da;
    const bool sicaklik_da;
    const Json meydanlar;  // own copy of the list handed in

signals:
    void sonuc(const Json& veri);

protected:
    void run() override;

private:
    Json _yenile() const;
};

}  // namespace baro_control

class BaroControlMixin {
public:
    ~BaroControlMixin();

    void altimetre_baslat();
    void _altimetre_tazele(std::optional<bool> tablo = std::nullopt);
    void _altimetre_isci_bitti(QThread* w);
    // `ilk_kayit`: the save number at which the worker that read `veri` started;
    // saves from then on are laid over its QNH map. Absent: none.
    void _altimetre_sonucu(const Json& veri, std::optional<long long> ilk_kayit = std::nullopt);
    // (true, stored record or null) or (false, message).
    std::pair<bool, Json> qnh_kaydet(const std::string& icao, std::optional<double> hpa);
    bool qnh_duzenleyebilir_mi() const;
    void qnh_penceresini_ac();
    // Shutdown: the timer stops, a running worker is waited for at most
    // `bekleme_ms`, then released to end by itself (never destroyed running).
    void altimetre_kapat(int bekleme_ms = 2000);

    irtifa::AltimetreDurumu altimetre;
    QPointer<baro_control::AltimetreWorker> _altimetre_worker;
    long long _altimetre_tablo_sayac = 0;
    QPointer<QTimer> _altimetre_zamanlayici;
    std::optional<std::set<std::string>> _sicaklik_denenen;
    QPointer<baro_setting_view::QnhPenceresi> _qnh_penceresi;

    // Poll period in seconds: QNH_YOKLAMA_SN, or 60 (warned once) when it is
    // not a positive finite number.
    double _yoklama_sn();
    // max(1, floor(key / max(1, period))); throws when the key (without
    // default) is missing or not a finite number.
    static long long _adim(const char* anahtar, std::optional<double> varsayilan, double yoklama_sn);

private:
    struct Kayit {
        long long sira;
        std::string icao;
        Json kayit;  // the stored record, or null for a cleared value
        std::optional<long long> zaman;  // seconds since the epoch
    };
    void _kayitlari_uygula(Json& qnh, long long ilk_kayit) const;

    std::vector<Kayit> _kayitlar;  // saves since the oldest refresh still to merge
    long long _kayit_sayac = 0;
    bool _yoklama_uyarildi = false;

protected:
    MainWindow& win();
    const MainWindow& win() const;
};
