#pragma once
// The client of the data server's vector-map service: the one JSON GET, the
// point key and location text of the administrative look-up, the request
// objects of the look-up, the settlement search and the road route (each run
// once on a thread of its own, reporting once through `bitti`), and the
// cached, one-request-at-a-time administrative-location service that fills
// the scene's radar and launch-point records.
//
// Wire formats (peer/routes_vektor.cpp serves the same):
//   GET /api/vektor/nerede?noktalar=lat,lon;lat,lon   {success, sonuclar: [null | {ulke, il, ilce}]}
//   GET /api/vektor/yer/ara?q=&tur=&il=&ilce=&limit=&bbox=   {success, sonuclar, toplam}
//   GET /api/vektor/rota?nereden=&nereye=              {success, kus_ucusu_km, karayolu, ...}

#include "utils/json_text.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <compare>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace geodata_link {

// Where a URL or a token comes from, asked anew at each use; empty or
// nothing is "none". A fixed text is a function that returns it.
using Metin = std::function<std::optional<std::string>()>;
Metin sabit(std::optional<std::string> text);

// A point rounded to VEKTOR_IDARI_ONDALIK decimals; -0.0 is kept as 0.0, so
// equal keys compare equal. Sorts latitude first.
struct NoktaAnahtari {
    double lat = 0.0;
    double lon = 0.0;
    auto operator<=>(const NoktaAnahtari&) const = default;
};

// The look-up's answer: keys with their location texts, in fill order.
using IdariSonuc = std::vector<std::pair<NoktaAnahtari, std::string>>;

// An error status of the server: its code and the `error` of a JSON body
// (empty when there is none). The text is "HTTP <code> <ayrinti>".
class HttpDurumHatasi : public std::runtime_error {
public:
    HttpDurumHatasi(int code, std::string ayrinti);
    int code;
    std::string ayrinti;
};

// An answer of the wrong shape: "Beklenmeyen yanıt: " and the answer's first 200 characters.
class BeklenmeyenYanit : public std::runtime_error {
public:
    explicit BeklenmeyenYanit(const Json& answer);
};

// One GET through the process's opener (gate, pin). `token` is asked now, on
// the calling thread; a time-out <= 0 is VEKTOR_IDARI_TIMEOUT_S. Returns the
// decoded answer of any JSON type (an empty body is {}). Throws
// HttpDurumHatasi for an error status; transport, gate and format failures
// pass on as they come. A body longer than `max_body` bytes (>= 0) fails too.
Json json_getir(const std::string& url, const Metin& token = {}, double timeout = 0, long long max_body = -1);

// The key of a point given as numbers or numeric texts; nothing for a missing,
// non-numeric, non-finite or out-of-range coordinate.
std::optional<NoktaAnahtari> nokta_anahtari(const Json& lat, const Json& lon);

// "ulke / il / ilce" of an administrative record, the empty parts left out;
// "Belirlenemedi" without a country.
std::string idari_metin(const Json& sonuc);

// The `noktalar` value of a batch: "lat,lon" pairs, fixed-point with
// VEKTOR_IDARI_ONDALIK decimals, joined with ";".
std::string nokta_listesi(const std::vector<NoktaAnahtari>& parti);

// Form encoding of a settlement search's parameters, in their order; null and
// empty-text values are left out.
std::string yer_arama_sorgusu(const Json& parametreler);

// The base URL without its trailing "/"; empty for nothing.
std::string taban_url(const std::optional<std::string>& url);

// Which countries, provinces and districts hold a list of points, in batches
// of VEKTOR_IDARI_TOPLU_AZAMI, one after the other. Made without a parent,
// moved to a thread of its own; run() emits bitti exactly once.
class IdariKonumIstegi : public QObject {
    Q_OBJECT
public:
    IdariKonumIstegi(const std::optional<std::string>& sunucu_url, std::vector<NoktaAnahtari> anahtarlar,
                     Metin token = {}, std::optional<double> timeout = std::nullopt);

    std::string sunucu_url;
    std::vector<NoktaAnahtari> anahtarlar;
    Metin token;
    double timeout = 0;

    void run();
    // One batch: its records in the order of `parti`. Throws on any failure.
    std::vector<Json> _getir(const std::vector<NoktaAnahtari>& parti) const;

Q_SIGNALS:
    // `hata` is empty when every batch was answered.
    void bitti(const geodata_link::IdariSonuc& sonuc, const QString& hata);
};

// A settlement search: one GET of /api/vektor/yer/ara; bitti(sira, answer, "")
// or bitti(sira, null, the user's error text).
class YerAramaIstegi : public QObject {
    Q_OBJECT
public:
    YerAramaIstegi(const std::optional<std::string>& sunucu_url, const Json& parametreler, int sira, Metin token = {},
                   std::optional<double> timeout = std::nullopt);

    std::string sunucu_url;
    Json parametreler;  // an object, in the caller's order
    int sira = 0;
    Metin token;
    double timeout = 0;

    std::string url() const;
    void run();

Q_SIGNALS:
    void bitti(int sira, const Json& veri, const QString& hata);
};

// A road route between two ends (place names or "lat, lon" as typed).
class RotaIstegi : public QObject {
    Q_OBJECT
public:
    RotaIstegi(const std::optional<std::string>& sunucu_url, std::string nereden, std::string nereye, int sira,
               Metin token = {}, std::optional<double> timeout = std::nullopt);

    std::string sunucu_url;
    std::string nereden;
    std::string nereye;
    int sira = 0;
    Metin token;
    double timeout = 0;

    std::string url() const;
    void run();

Q_SIGNALS:
    void bitti(int sira, const Json& veri, const QString& hata);
};

// The user's text of a failed settlement search or route: 401 and 503 fixed
// texts (the 503 one given), another status its detail or "HTTP <code>", any
// other failure "Sunucuya ulaşılamadı: " and its description.
QString istek_hatasi(const std::string& yok_503);

// Location texts of the scene's records: a cache by point key, misses asked in
// one request at a time on a worker thread, a pause after a failure. Lives on
// the GUI thread; the window is its parent.
class IdariKonumServisi : public QObject {
    Q_OBJECT
public:
    // The page's answer list [{lat, lon, metin}], handed on to setIdariKonum.
    using JsCalistir = std::function<void(const Json& payload)>;

    IdariKonumServisi(Metin sunucu_url, Metin token, JsCalistir js_calistir, QObject* parent = nullptr);
    ~IdariKonumServisi() override;

    // Writes `idari` into the records the cache can serve; returns the keys it lacks.
    std::set<NoktaAnahtari> kayitlara_ekle(Json& kayitlar);
    bool bekliyor_mu() const;
    // Asks the running request's thread to quit and waits at most `azami_ms`
    // ((VEKTOR_IDARI_TIMEOUT_S + 1) s when left out); true when none is left running.
    bool durdur(std::optional<int> azami_ms = std::nullopt);

    // Read and added to by others (the assistant's location tool).
    std::map<NoktaAnahtari, std::string> onbellek;
    // The monotonic clock in seconds; a test sets its own.
    std::function<double()> saat;

    Metin _sunucu_url;
    Metin _token;
    JsCalistir _js;
    std::set<NoktaAnahtari> _bekleyen;
    struct Calisan {
        QPointer<QThread> thread;
        QPointer<IdariKonumIstegi> istek;
    };
    std::optional<Calisan> _calisan;
    double _sonraki_deneme = 0.0;
    bool _uyarildi = false;

    void _iste(const std::set<NoktaAnahtari>& anahtarlar);
    void _bitti(const geodata_link::IdariSonuc& sonuc, const QString& hata);

    // The page payload of an answer, in its order: [{lat, lon, metin}].
    static Json sayfa_listesi(const IdariSonuc& sonuc);

private:
    // A thread still running is taken out of the service and deletes itself once finished.
    void _birak_calisan();
};

}  // namespace geodata_link

Q_DECLARE_METATYPE(geodata_link::IdariSonuc)
