#pragma once
// The search dock's road-distance tab: two ends (names or "lat, lon" as typed)
// sent to the vector-map service, the road and straight-line distances, the
// driving time, how each end was read, warnings, same-name alternatives and
// the route on the globe; and the texts and page object of a route, which the
// assistant's distance tool draws with too.

#include "server/geodata_link.h"
#include "utils/json_text.h"
#include "views/page_api.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>

#include <array>
#include <optional>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace course_panel {

// The field keys: From, To.
inline const std::array<QString, 2> ALANLAR{QStringLiteral("nereden"), QStringLiteral("nereye")};

// "Empty" as the server's answers are read: absent, null, false, zero, or an
// empty text, list or map.
bool bos(const Json& v);
// `obj`'s member `key` is empty (a value that is no map has no members).
bool bos(const Json& obj, const char* key);

// "—" for nothing; under 1 km whole metres (ties to even), else "%.1f km" with ",".
QString km_metni(const Json& km);
// "—" for nothing; whole minutes (ties to even), hours by floor division.
QString sure_metni(const Json& dk);
// "A (T — P / D)", "Coordinate A" for a coordinate end, "" for an empty place.
QString yer_metni(const Json& yer);
// The object rotaCiz takes: {karayolu, geometri, a, b, etiket}.
Json rota_nesnesi(const Json& veri, const Json& yerler);
// "window.rotaCiz && rotaCiz({...})".
QString rota_ciz_js(const Json& veri, const Json& yerler);

// A request's thread and the request it runs, kept until the thread finishes.
struct Calisan {
    QPointer<QThread> thread;
    QPointer<QObject> istek;
};

// Starts `istek` on a thread of its own, child of `sahip`, wired the one way
// every vector-map request runs: started -> run, bitti -> `slot` (on the
// tab's thread) and quit, finished -> out of `calisan` and deleteLater of both.
template <class Istek, class Slot>
void istegi_baslat(QObject* sahip, Istek* istek, std::vector<Calisan>& calisan, Slot&& slot);
// The finite numeric `lat` and `lon` of a place; nothing otherwise.
std::optional<std::pair<double, double>> konum(const Json& yer);

// Threads of a tab that goes while they run: detached, each deletes itself
// (and its request) once finished; never destroyed while running.
void calisanlari_birak(std::vector<Calisan>& calisan);

class RotaMesafeWidget : public QWidget {
    Q_OBJECT
public:
    explicit RotaMesafeWidget(QWidget* parent = nullptr);
    ~RotaMesafeWidget() override;

    void baglan(geodata_link::Metin sunucu_url, geodata_link::Metin token, PageApi::Sink js_calistir);
    void nokta_ayarla(const QString& alan, const Json& yer, bool listeyi_gizle = true);
    void yer_degistir();
    void hesapla();
    void temizle();
    void _clear_filters() { temizle(); }
    void _bitti(int sira, const Json& veri, const QString& hata);
    void _alternatifleri_goster(const QString& alan, const Json& yer);
    void _alternatif_secildi(const QString& alan, int indeks);
    void _haritaya_ciz(const Json& veri, const Json& yerler);

    geodata_link::Metin _sunucu_url;
    geodata_link::Metin _token;
    PageApi::Sink _js;
    int _sira = 0;
    std::vector<Calisan> _calisan;
    Json _etiket = Json::object();  // field key -> the stored place

    QMap<QString, QLineEdit*> alan;
    QMap<QString, QComboBox*> cmb_alt;
    QPushButton *btn_degistir = nullptr, *btn_hesapla = nullptr, *btn_temizle = nullptr;
    QLabel *lbl_karayolu = nullptr, *lbl_kus = nullptr, *lbl_bilgi = nullptr, *lbl_uyari = nullptr;

private:
    void _arayuz();
};

// ---- the request wiring ----

template <class Istek, class Slot>
void istegi_baslat(QObject* sahip, Istek* istek, std::vector<Calisan>& calisan, Slot&& slot) {
    auto* thread = new QThread(sahip);
    istek->moveToThread(thread);
    QObject::connect(thread, &QThread::started, istek, &Istek::run);
    QObject::connect(istek, &Istek::bitti, sahip, std::forward<Slot>(slot));
    QObject::connect(istek, &Istek::bitti, thread, &QThread::quit, Qt::DirectConnection);
    QPointer<QThread> t(thread);
    QObject::connect(thread, &QThread::finished, sahip, [&calisan, t] {
        std::erase_if(calisan, [&](const Calisan& c) { return c.thread == t || c.thread.isNull(); });
    });
    QObject::connect(thread, &QThread::finished, istek, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    calisan.push_back(Calisan{thread, istek});
    thread->start();
}

}  // namespace course_panel
