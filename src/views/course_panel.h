#pragma once
// The search dock's road-distance tab: two ends (names or "lat, lon" as typed)
// sent to the vector-map service, the road and straight-line distances, the
// driving time, how each end was read, warnings, same-name alternatives and
// the route on the globe.

#include "server/geodata_link.h"
#include "utils/json_text.h"
#include "utils/route_texts.h"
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

// The texts and page object of a route live below the views, where the
// assistant's distance tool reaches them too.
using route_texts::bos;
using route_texts::km_metni;
using route_texts::konum;
using route_texts::rota_nesnesi;
using route_texts::sure_metni;
using route_texts::yer_metni;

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
