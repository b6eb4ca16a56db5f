/*
 * Carries out the user's imagery requests without blocking the window: a dialog, the list window
 * or the poll timer starts a worker, the worker makes one server call, and its answer returns as a
 * signal to a receiver object. The answer handlers change the one shared state, then redraw the
 * open windows and the globe from it and decide again whether the timer has to run. A reset for a
 * new session raises a generation number, so late answers of an earlier session find no way into
 * the state. The state has no lock; only the receiver's side touches it, while workers hold just
 * the client and their own body.
 */
#include "managers/imagery_order_control.h"

#include "config.h"
#include "server/store_link.h"
#include "utils/guard.h"
#include "utils/imagery_order.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "views/imagery_order_view.h"
#include "window/desk_shell.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <cmath>
#include <stdexcept>

namespace io = imagery_order;
using imagery_order_view::GoruntuIsteklerimPenceresi;
using imagery_order_view::ImageryOrderPenceresi;

namespace {

logging::Logger& log() {
    static logging::Logger& l = logging::getLogger("managers.imagery_order_control");
    return l;
}

constexpr int YOKLAMA_SN_VARSAYILAN = 5;
// Applies to each worker separately, so a shutdown with three calls under way can take up to six
// seconds.
constexpr unsigned long ISCI_BEKLEME_MS = 2000;
constexpr const char* GIRIS_YOK_GONDERIM = "Not logged in to the server — the request cannot be sent.";
constexpr const char* GIRIS_YOK_LISTE = "Not logged in to the server — requests cannot be retrieved.";

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A page message's key text: its text form cut to `n` characters; missing,
// empty, zero or false give the empty text.
QString mesaj_metni(const Json& veri, const char* anahtar, qsizetype n) {
    const Json& v = values::member(veri, anahtar);
    if (!values::truthy(v)) return {};
    return qs(values::text_of(v)).left(n);
}

}  // namespace

// ---------------------------------------------------------------- the worker

_GoruntuIsci::_GoruntuIsci(std::shared_ptr<store_link::StoreLink> store_link, QString tur, Json govde)
    : QThread(nullptr), _db(std::move(store_link)), _tur(std::move(tur)),
      _govde(govde.is_object() && !govde.empty() ? std::move(govde) : Json::object()) {}

// Runs on the worker's own thread. Each path, a thrown error included, ends in the single emit at
// the bottom, which the poll flag and the dialogs depend on to leave their waiting state.
void _GoruntuIsci::run() {
    bool ok = false;
    Json sonuc;
    try {
        // A null client becomes an ordinary failed answer through the catch below, so the starter
        // needs no check of its own.
        if (!_db) throw std::runtime_error("sunucu istemcisi yok");
        store_link::Result r;
        if (_tur == "gonder") {
            const Json& not_ = values::member(_govde, "note");
            const Json& sid = values::member(_govde, "shape_id");
            const Json& ad = values::member(_govde, "shape_name");
            // A body without the box ends as a failed answer before the server is called.
            if (!_govde.contains("kutu")) throw std::invalid_argument("gövdede kutu yok");
            // Null passes and is sent as empty text; a number or an object throws, so a wrong type
            // is reported and not silently dropped.
            for (const Json* v : {&not_, &sid, &ad})
                if (!v->is_null() && !v->is_string()) throw std::invalid_argument("gövde alanı metin değil");
            r = _db->create_imagery_order(_govde["kutu"], not_.is_string() ? not_.get<std::string>() : "",
                                          sid.is_string() ? sid.get<std::string>() : "",
                                          ad.is_string() ? ad.get<std::string>() : "");
        } else if (_tur == "sil") {
            if (!_govde.contains("id")) throw std::invalid_argument("gövdede id yok");
            r = _db->delete_imagery_order(_govde["id"]);
        } else {
            // Any kind other than the two above lists the requests and needs no body.
            r = _db->list_goruntu_istekleri();
        }
        ok = r.first;
        sonuc = std::move(r.second);
    } catch (...) {
        // Resets the flag along with the result, so a failure is never paired with success; the
        // error text travels in place of the answer.
        ok = false;
        sonuc = guard::current_what();
    }
    // The key tells the handler what the answer belongs to: the shape for a send, the request
    // number for a delete. A list body has no id, so its key is empty.
    const Json& anahtar = values::member(_govde, _tur == "gonder" ? "shape_id" : "id");
    const QString key = values::is_blank(anahtar) ? QString() : qs(values::text_of(anahtar));
    emit bitti(_tur, ok, sonuc, key);
}

// ---------------------------------------------------------------- groundwork

ImageryOrderControlMixin::ImageryOrderControlMixin() : _gi_alici(std::make_unique<QObject>()) {}

// The receiver goes first: no answer reaches the window from here on. The
// workers still listed delete themselves once their call has ended (each was
// tied to its own finished signal when it started), never while running.
ImageryOrderControlMixin::~ImageryOrderControlMixin() { _gi_alici.reset(); }

// The cast holds only because this mixin is a base of the window class; on any other object it
// would be undefined.
MainWindow& ImageryOrderControlMixin::win() { return static_cast<MainWindow&>(*this); }

// Created on first use and then kept for the mixin's life, so references handed out stay valid
// while handlers call one another.
GoruntuIstekDurumu& ImageryOrderControlMixin::_gi_durum() {
    if (!_goruntu_istek_durumu) _goruntu_istek_durumu = std::make_unique<GoruntuIstekDurumu>();
    return *_goruntu_istek_durumu;
}

bool ImageryOrderControlMixin::_gi_baglanti_var() {
    // A copy of the shared pointer keeps the client alive between the null test and the question
    // to it.
    const auto link = win().store_link;
    return link && link->is_authenticated();
}

// Takes ownership of nothing the caller must free: the worker has no parent and is deleted through
// its finished signal. The returned pointer is therefore valid only until the thread has ended and
// the event loop has run.
_GoruntuIsci* ImageryOrderControlMixin::_gi_isci_baslat(const QString& tur, Json govde) {
    GoruntuIstekDurumu& d = _gi_durum();
    auto* isci = new _GoruntuIsci(win().store_link, tur, std::move(govde));
    // Captured by value at the start. A job begun in generation 3 whose answer comes after a reset
    // to 4 fails the comparison in the handler.
    const std::uint64_t nesil = d.nesil;
    // The receiver as context makes the handler run on the receiver's thread, not the worker's,
    // and cuts the connection when the receiver is destroyed.
    QObject::connect(isci, &_GoruntuIsci::bitti, _gi_alici.get(),
                     [this, nesil](const QString& t, bool ok, const Json& sonuc, const QString& key) {
                         guard::run("Görüntü isteği yanıtı işlenemedi: ", [&] {
                             GoruntuIstekDurumu& st = _gi_durum();
                             if (nesil != st.nesil) {
                                 // Started for the session before the last reset.
                                 log().debug("Önceki oturumun görüntü isteği yanıtı bırakıldı: " + t.toStdString());
                                 // Leaves the poll flag alone as well, since by now it may belong
                                 // to a poll of the current session.
                                 return;
                             }
                             _gi_isci_bitti(t, ok, sonuc, key);
                         }, &log());
                     });
    QObject::connect(isci, &QThread::finished, _gi_alici.get(), [this, isci] { _gi_isci_temizle(isci); });
    // Also when the window is gone by then; a second deleteLater is harmless.
    QObject::connect(isci, &QThread::finished, isci, &QObject::deleteLater);
    d.isciler.push_back(isci);
    // Started last, because a call that fails at once could otherwise emit before the connections
    // exist and its answer would be lost.
    isci->start();
    return isci;
}

void ImageryOrderControlMixin::_gi_isci_temizle(_GoruntuIsci* isci) {
    auto& v = _gi_durum().isciler;
    // Removed from the list before the deletion is scheduled, so the shutdown wait never meets a
    // deleted thread.
    std::erase(v, isci);
    isci->deleteLater();
}

void ImageryOrderControlMixin::_gi_isci_bitti(const QString& tur, bool ok, const Json& sonuc, const QString& shape_id) {
    if (tur == "gonder") {
        _gi_gonderim_bitti(shape_id, ok, sonuc);
    } else if (tur == "sil") {
        bool sayi = false;
        // The number went out as text, for example 42 as "42", and is read back here; text that is
        // not a number becomes 0.
        const qlonglong no = shape_id.toLongLong(&sayi);
        _gi_silme_bitti(sayi ? no : 0, ok, sonuc);
    } else {
        _gi_liste_geldi(ok, sonuc);
    }
}

// ---------------------------------------------------------------- the two windows

void ImageryOrderControlMixin::imagery_order_penceresini_ac(const Json& veri) {
    if (!veri.is_object()) return;
    guard::run("Görüntü isteği penceresi açılamadı: ", [&] {
        const Json koseler = veri.contains("koseler") ? veri["koseler"] : Json();
        // Only corners that form a rectangle give a box; anything else stops here with a status
        // message and no dialog.
        const auto kutu = io::dikdortgen_kutusu(koseler);
        if (!kutu) {
            log().warning("Görüntü isteği: şekil dikdörtgen değil, pencere açılmadı");
            win().statusBar()->showMessage("An image request can only be created for rectangle drawings.", 6000);
            return;
        }
        // This cut text is at once the registry key, the id sent to the server and the text the
        // stored requests are matched with, so all three must use the same form. Shapes without an
        // id share the empty key and thus one dialog.
        const QString shape_id = mesaj_metni(veri, "id", 100);
        const QString ad = mesaj_metni(veri, "ad", 200);
        GoruntuIstekDurumu& d = _gi_durum();
        ImageryOrderPenceresi* dlg = nullptr;
        // An entry may outlast its dialog; the tracked pointer is then null and a new dialog takes
        // over the entry.
        if (auto it = d.pencereler.find(shape_id); it != d.pencereler.end() && it->second) dlg = it->second;
        if (!dlg) {
            dlg = new ImageryOrderPenceresi(&win(), Json(shape_id.toStdString()), Json(ad.toStdString()), *kutu);
            QObject::connect(dlg, &ImageryOrderPenceresi::gonderIstendi, _gi_alici.get(),
                             [this, shape_id](const QString& not_) {
                                 guard::run("Görüntü isteği gönderilemedi: ", [&] { imagery_order_gonder(shape_id, not_); },
                                            &log());
                             });
            // Ties the registry entry to the dialog's closing, whichever result it closes with.
            QObject::connect(dlg, &QDialog::finished, _gi_alici.get(), [this, shape_id](int) {
                guard::run("Görüntü isteği penceresi kapatılamadı: ", [&] { _gi_pencere_kapandi(shape_id); }, &log());
            });
            d.pencereler[shape_id] = dlg;
        } else {
            // An open dialog is reused with the box of this call, so a send uses the drawing's
            // present corners.
            dlg->kutu = *kutu;
        }
        dlg->durumlari_goster(_gi_sekil_istekleri(shape_id));
        if (!_gi_baglanti_var()) {
            dlg->btnGonder->setEnabled(false);
            dlg->_mesaj(GIRIS_YOK_GONDERIM, "#c62828");
        } else if (!dlg->_gonderiliyor) {
            // Opened while logged out and now logged in: the dialog may send again.
            dlg->btnGonder->setEnabled(true);
            // Clears only the login notice; any other text, such as the result of a send, stays
            // readable.
            if (dlg->lblMesaj && dlg->lblMesaj->text() == GIRIS_YOK_GONDERIM) dlg->_mesaj(QString());
        }
        dlg->show();
        dlg->raise();
        dlg->activateWindow();
        _gi_yoklamayi_ayarla();
        // Polls at once so the dialog need not wait a full interval with old statuses.
        if (_gi_baglanti_var()) goruntu_isteklerini_yokla();
    }, &log());
}

void ImageryOrderControlMixin::_gi_pencere_kapandi(const QString& shape_id) {
    GoruntuIstekDurumu& d = _gi_durum();
    if (auto it = d.pencereler.find(shape_id); it != d.pencereler.end()) {
        QPointer<ImageryOrderPenceresi> dlg = it->second;
        // The entry must go before the timer is set again, because a live dialog in the registry
        // counts as a reason to poll. The pointer is copied first since the erase destroys the one
        // in the map.
        d.pencereler.erase(it);
        // Deferred, as this runs inside the dialog's own finished signal and the dialog is still
        // on the call stack.
        if (dlg) dlg->deleteLater();
    }
    _gi_yoklamayi_ayarla();
}

Json ImageryOrderControlMixin::_gi_sekil_istekleri(const QString& shape_id) {
    Json out = Json::array();
    const std::string aranan = shape_id.toStdString();
    for (const Json& r : _gi_durum().istekler) {
        // Exact: a number 12 is not the text "12"; a missing id is the empty text.
        const Json& s = values::member(r, "shape_id");
        if (s.is_string() ? s.get<std::string>() == aranan : (s.is_null() && aranan.empty())) out.push_back(r);
    }
    return out;
}

void ImageryOrderControlMixin::goruntu_istekleri_listesini_ac() {
    guard::run("Görüntü İsteklerim penceresi açılamadı: ", [&] {
        GoruntuIstekDurumu& d = _gi_durum();
        if (!d.liste) {
            auto* w = new GoruntuIsteklerimPenceresi(&win());
            QObject* al = _gi_alici.get();
            QObject::connect(w, &GoruntuIsteklerimPenceresi::silIstendi, al, [this](qint64 no) {
                guard::run("Görüntü isteği silinemedi: ", [&] { imagery_order_sil(Json(no)); }, &log());
            });
            QObject::connect(w, &GoruntuIsteklerimPenceresi::haritadaGosterIstendi, al, [this](const Json& istek) {
                guard::run("Görüntü isteği bölgesine gidilemedi: ", [&] { imagery_order_bolgesine_git(istek); }, &log());
            });
            QObject::connect(w, &GoruntuIsteklerimPenceresi::yenileIstendi, al, [this] {
                guard::run("Görüntü istekleri yoklanamadı: ", [&] { goruntu_isteklerini_yokla(); }, &log());
            });
            QObject::connect(w, &QDialog::finished, al, [this](int) {
                guard::run("Görüntü İsteklerim penceresi kapatılamadı: ", [&] { _gi_liste_kapandi(); }, &log());
            });
            d.liste = w;
        }
        // Shows the stored copy immediately; the poll at the end replaces it when the server
        // answers.
        d.liste->istekleri_goster(d.istekler);
        const bool bagli = _gi_baglanti_var();
        d.liste->baglanti_durumu(bagli);
        if (!bagli) d.liste->mesaj(GIRIS_YOK_LISTE, "#e53935");
        d.liste->show();
        d.liste->raise();
        d.liste->activateWindow();
        _gi_yoklamayi_ayarla();
        if (bagli) goruntu_isteklerini_yokla();
    }, &log());
}

// ---------------------------------------------------------------- sending, deleting, locating

bool ImageryOrderControlMixin::imagery_order_gonder(const QString& shape_id, const QString& not_metni) {
    GoruntuIstekDurumu& d = _gi_durum();
    const auto it = d.pencereler.find(shape_id);
    // A send needs an open dialog, which supplies the box and the name. True at the end means only
    // that a worker was started; the outcome arrives in the send handler.
    if (it == d.pencereler.end() || !it->second) return false;
    ImageryOrderPenceresi* dlg = it->second;
    if (!_gi_baglanti_var()) {
        dlg->gonderim_sonucu(false, GIRIS_YOK_GONDERIM);
        return false;
    }
    const int azami = imagery_order_view::not_azami_ayari();
    // Blanks are stripped before the cut, so they do not use up the permitted length.
    const QString not_ = imagery_order_view::ilk_kod_noktalari(qs(values::strip(not_metni.toStdString())),
                                                               std::size_t(azami));
    Json govde = Json::object();
    govde["kutu"] = dlg->kutu;
    govde["note"] = not_.toStdString();
    govde["shape_id"] = shape_id.toStdString();
    govde["shape_name"] = dlg->ad.toStdString();
    _gi_isci_baslat("gonder", std::move(govde));
    return true;
}

void ImageryOrderControlMixin::_gi_gonderim_bitti(const QString& shape_id, bool ok, const Json& sonuc) {
    GoruntuIstekDurumu& d = _gi_durum();
    QPointer<ImageryOrderPenceresi> dlg;
    // The dialog may have been closed while the call ran. The new request is still recorded and
    // only the messages to the dialog are left out.
    if (auto it = d.pencereler.find(shape_id); it != d.pencereler.end()) dlg = it->second;
    const Json istek = ok && sonuc.is_object() ? values::member(sonuc, "istek") : Json();
    // The single answer goes through the same filter as a full list, so a success without a usable
    // request record falls into the failure branch.
    const Json tek = istek.is_object() ? io::istekleri_suz(Json::array({istek})) : Json::array();
    if (!tek.empty()) {
        const Json& yeni = tek[0];
        const std::int64_t no = *io::istek_no(yeni);
        // The new record goes first and replaces an older one of the same number: with 7 and 5
        // stored, an answer for 7 gives the new 7, then 5.
        Json birlesik = Json::array({yeni});
        for (const Json& r : d.istekler)
            if (io::istek_no(r) != no) birlesik.push_back(r);
        d.istekler = io::istekleri_suz(birlesik);
        // Recorded now so that the next poll compares against this status.
        d.durumlar[no] = yeni["durum"].get<std::string>();
        log().info("Görüntü isteği gönderildi: #" + std::to_string(no) + " (" + shape_id.toStdString() + ")");
        win().statusBar()->showMessage(QString("Image request #%1 sent to the server.").arg(no), 6000);
        if (dlg)
            dlg->gonderim_sonucu(
                true, QString("Request #%1 sent. It will appear here when the server changes its status.").arg(no));
        _gi_arayuzu_tazele();
    } else {
        // Text comes from the client or from a caught error; any other form means the answer could
        // not be used, and a fixed sentence stands in.
        const std::string hata =
            sonuc.is_string() ? sonuc.get<std::string>() : "The server returned an unexpected response.";
        log().warning("Görüntü isteği gönderilemedi: " + hata);
        if (dlg) dlg->gonderim_sonucu(false, QString("The request could not be sent: %1").arg(qs(hata)));
    }
    _gi_yoklamayi_ayarla();
}

bool ImageryOrderControlMixin::imagery_order_sil(const Json& istek_id) {
    GoruntuIstekDurumu& d = _gi_durum();
    // Reduced to a whole number before the login check, because the refusal message needs it as
    // much as the request body.
    const long long no = store_link::whole_id(istek_id, "istek kimliği");
    if (!_gi_baglanti_var()) {
        if (d.liste) d.liste->silme_sonucu(no, false, GIRIS_YOK_LISTE);
        return false;
    }
    _gi_isci_baslat("sil", Json{{"id", no}});
    return true;
}

void ImageryOrderControlMixin::_gi_silme_bitti(std::int64_t istek_id, bool ok, const Json& sonuc) {
    GoruntuIstekDurumu& d = _gi_durum();
    if (ok) {
        Json kalan = Json::array();
        // A record without a number compares unequal to every id and is therefore kept.
        for (const Json& r : d.istekler)
            if (io::istek_no(r) != istek_id) kalan.push_back(r);
        d.istekler = std::move(kalan);
        // The status map must lose the entry together with the list, as both describe the same set
        // of requests.
        d.durumlar.erase(istek_id);
        log().info("Görüntü isteği silindi: #" + std::to_string(istek_id));
        win().statusBar()->showMessage(QString("Image request #%1 deleted.").arg(istek_id), 6000);
        _gi_arayuzu_tazele();
        if (d.liste) d.liste->silme_sonucu(istek_id, true, QString("Request #%1 deleted.").arg(istek_id));
    } else {
        const std::string metin = values::text_of(sonuc);
        log().warning("Görüntü isteği silinemedi #" + std::to_string(istek_id) + ": " + metin);
        if (d.liste)
            d.liste->silme_sonucu(istek_id, false,
                                  "Request #" + QString::number(istek_id) + " could not be deleted: " + qs(metin));
        // After a refusal the local list may no longer match the server's, for instance if the
        // request is already gone there, so it is fetched again.
        goruntu_isteklerini_yokla();
    }
    _gi_yoklamayi_ayarla();
}

bool ImageryOrderControlMixin::imagery_order_bolgesine_git(const Json& istek) {
    if (!win().is_cesium_ready || !istek.is_object()) return false;
    const auto kutu = io::istek_kutusu(istek);
    if (!kutu) return false;
    const double min_lon = (*kutu)["min_lon"].get<double>(), min_lat = (*kutu)["min_lat"].get<double>();
    const double max_lon = (*kutu)["max_lon"].get<double>(), max_lat = (*kutu)["max_lat"].get<double>();
    // Adds a fifth of the width and height on each side: longitudes 30 to 40 get a margin of 2 and
    // become 28 to 42.
    const double dlon = (max_lon - min_lon) * 0.2, dlat = (max_lat - min_lat) * 0.2;
    double bati = min_lon - dlon, guney = min_lat - dlat, dogu = max_lon + dlon, kuzey = max_lat + dlat;
    // Keeps the widened view on the globe: latitudes 79 to 89 would reach 91 and stop at 90. The
    // negated comparisons also send a value that is not a number to the limit.
    if (!(bati > -180.0)) bati = -180.0;
    if (!(guney > -90.0)) guney = -90.0;
    if (!(dogu < 180.0)) dogu = 180.0;
    if (!(kuzey < 90.0)) kuzey = 90.0;
    return win().page().fly_to_imagery_region(bati, guney, dogu, kuzey);
}

void ImageryOrderControlMixin::_gi_liste_kapandi() {
    GoruntuIstekDurumu& d = _gi_durum();
    QPointer<GoruntuIsteklerimPenceresi> w = d.liste;
    // Cleared by hand, because deletion is deferred and the pointer would still count as an open
    // window when the timer is decided below.
    d.liste = nullptr;
    if (w) w->deleteLater();
    _gi_yoklamayi_ayarla();
}

// ---------------------------------------------------------------- polling

void ImageryOrderControlMixin::goruntu_isteklerini_yenile() {
    GoruntuIstekDurumu& d = _gi_durum();
    d.istekler = Json::array();
    d.durumlar.clear();
    // Makes the next list a first load, so its statuses are stored without being announced as
    // changes.
    d.yuklendi = false;
    // A new session: whatever a job of the previous one answers is dropped, and
    // this session's first poll is not held up by the previous one's.
    ++d.nesil;
    d.yoklaniyor = false;
    // Closing a dialog runs its finished handler at once, which erases the entry from the map;
    // walking the map itself would leave the loop with an invalid iterator.
    std::vector<QPointer<ImageryOrderPenceresi>> acik;
    for (const auto& [k, p] : d.pencereler) acik.push_back(p);
    for (const auto& p : acik)
        if (p) p->done(QDialog::Rejected);
    // A dialog already gone still leaves the registry.
    for (auto it = d.pencereler.begin(); it != d.pencereler.end();)
        it = it->second ? std::next(it) : d.pencereler.erase(it);
    // Its finished handler clears the pointer, so the refresh below no longer reaches this window.
    if (d.liste) d.liste->done(QDialog::Rejected);
    // With the list empty, this sends the globe a status map built from no requests, even when
    // nobody is logged in.
    _gi_arayuzu_tazele();
    if (_gi_baglanti_var()) goruntu_isteklerini_yokla();
}

bool ImageryOrderControlMixin::goruntu_isteklerini_yokla() {
    GoruntuIstekDurumu& d = _gi_durum();
    // Within a session one list call runs at a time; a timer tick or a refresh that meets a
    // running one is dropped, not queued.
    if (d.yoklaniyor || !_gi_baglanti_var()) return false;
    d.yoklaniyor = true;
    _gi_isci_baslat("liste");
    return true;
}

bool ImageryOrderControlMixin::ayni_imza(const Json& a, const Json& b) {
    // The order counts too: the same records in another sequence are treated as different and lead
    // to a redraw.
    if (!a.is_array() || !b.is_array() || a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (const char* k : {"id", "durum", "updated_at"})
            if (values::member(a[i], k) != values::member(b[i], k)) return false;
    return true;
}

QString ImageryOrderControlMixin::durum_degisim_metni(const Json& istek, const std::string& onceki) {
    const Json& ad = values::member(istek, "shape_name");
    // A request numbered 12 with a blank name reads "Image request #12 (Rectangle)", followed by
    // the old and the new status.
    const std::string sekil = values::is_blank(ad) ? "Rectangle" : values::text_of(ad);
    return qs("Image request #" + values::text_of(values::member(istek, "id")) + " (" + sekil +
              "): " + io::durum_adi(Json(onceki)) + " → " + io::durum_adi(values::member(istek, "durum")));
}

void ImageryOrderControlMixin::_gi_liste_geldi(bool ok, const Json& sonuc) {
    GoruntuIstekDurumu& d = _gi_durum();
    // Cleared before anything else, so a failed answer cannot block later polls.
    d.yoklaniyor = false;
    // A failure keeps the last known list and statuses; the timer, if still needed, tries again.
    if (!ok || !sonuc.is_object()) {
        log().debug("Görüntü istekleri alınamadı: " + values::text_of(sonuc));
        _gi_yoklamayi_ayarla();
        return;
    }
    Json yeni = io::istekleri_suz(values::member(sonuc, "istekler"));
    std::vector<io::DurumDegisimi> degisimler;
    // Must come before the status map is rebuilt below, since the map still holds the previous
    // statuses.
    if (d.yuklendi) degisimler = io::degisen_durumlar(d.durumlar, yeni);
    // Compared before the move replaces the old list. It decides only the redraw: the new list is
    // stored either way, even when a field outside the signature differs.
    const bool ayni = ayni_imza(d.istekler, yeni);
    d.istekler = std::move(yeni);
    d.durumlar.clear();
    // The dereference and the text access rely on the filter having kept only records with a
    // number and a status.
    for (const Json& r : d.istekler) d.durumlar[*io::istek_no(r)] = r["durum"].get<std::string>();
    d.yuklendi = true;
    for (const auto& deg : degisimler) {
        const QString metin = durum_degisim_metni(deg.istek, deg.onceki);
        log().info(metin);
        // Each message replaces the one before it, so after several changes the last stays visible
        // while the log has them all.
        win().statusBar()->showMessage(metin, 15000);
    }
    if (!degisimler.empty() || !ayni) _gi_arayuzu_tazele();
    _gi_yoklamayi_ayarla();
}

bool ImageryOrderControlMixin::_gi_yoklama_gerekli() {
    // Without a login the timer stops, even with windows open.
    if (!_gi_baglanti_var()) return false;
    GoruntuIstekDurumu& d = _gi_durum();
    for (const auto& [k, p] : d.pencereler)
        if (p) return true;
    if (d.liste) return true;
    return io::yoklama_gerekli(d.istekler);
}

int ImageryOrderControlMixin::_gi_yoklama_araligi_ms() {
    double sn = YOKLAMA_SN_VARSAYILAN;
    if (const auto v = config::get("GORUNTU_ISTEK_YOKLAMA_SN")) {
        // Fractions are cut off, so 2.9 gives 2 seconds; a missing or unreadable setting leaves
        // the default of 5.
        if (const auto x = io::_sayi(*v)) sn = std::trunc(*x);
    }
    // A setting of 0.5 has become 0 by now and ends as 1 second. Since this is worked out again
    // after each answer, the remembered value keeps the same warning from filling the log.
    if (sn < 1.0) {
        // A busy loop would hammer the server: one second at the least.
        if (sn != _gi_uyarilan_aralik) {
            log().warning("GORUNTU_ISTEK_YOKLAMA_SN 1 saniyeden küçük; 1 saniye kullanılıyor");
            _gi_uyarilan_aralik = sn;
        }
        sn = 1.0;
    }
    // One day at most, which is 86,400,000 ms and fits the int returned below.
    if (sn > 86400.0) sn = 86400.0;
    return int(sn) * 1000;
}

// Can be called any number of times, and every step that may change the need for polling ends with
// it: a window opened or closed, an answer handled.
void ImageryOrderControlMixin::_gi_yoklamayi_ayarla() {
    GoruntuIstekDurumu& d = _gi_durum();
    if (_gi_yoklama_gerekli()) {
        if (!d.zamanlayici) {
            // Created once with the window as parent; later it is only stopped and started again.
            d.zamanlayici = new QTimer(&win());
            d.zamanlayici->setSingleShot(false);
            QObject::connect(d.zamanlayici, &QTimer::timeout, _gi_alici.get(), [this] {
                guard::run("Görüntü istekleri yoklanamadı: ", [&] { goruntu_isteklerini_yokla(); }, &log());
            });
        }
        const int ms = _gi_yoklama_araligi_ms();
        // Starting a running timer begins its interval anew, so frequent calls would keep pushing
        // the next poll away. It is restarted only when idle or when the setting has changed.
        if (!d.zamanlayici->isActive() || d.zamanlayici->interval() != ms) d.zamanlayici->start(ms);
    } else if (d.zamanlayici && d.zamanlayici->isActive()) {
        d.zamanlayici->stop();
    }
}

void ImageryOrderControlMixin::goruntu_isteklerini_durdur() {
    GoruntuIstekDurumu& d = _gi_durum();
    // Stopped before the waits, so no further poll is started by the timer.
    if (d.zamanlayici) d.zamanlayici->stop();
    const std::vector<_GoruntuIsci*> isciler = d.isciler;
    for (_GoruntuIsci* isci : isciler) {
        try {
            // Blocks the calling thread until the worker ends or the time is up. A worker still
            // busy then is left running and is deleted by its own finished signal.
            isci->wait(ISCI_BEKLEME_MS);
        } catch (...) {
        }
    }
}

void ImageryOrderControlMixin::_gi_arayuzu_tazele() {
    GoruntuIstekDurumu& d = _gi_durum();
    // A copy of the registry, so a change to the map during a redraw cannot disturb the loop.
    std::vector<std::pair<QString, QPointer<ImageryOrderPenceresi>>> acik(d.pencereler.begin(), d.pencereler.end());
    for (const auto& [k, p] : acik) {
        if (!p) continue;
        try {
            // Errors are caught for each window, so one that cannot redraw does not keep the
            // others or the globe from being updated.
            p->durumlari_goster(_gi_sekil_istekleri(k));
        } catch (...) {
            log().warning("Görüntü isteği penceresi tazelenemedi: " + guard::current_what());
        }
    }
    if (d.liste) {
        try {
            d.liste->istekleri_goster(d.istekler);
        } catch (...) {
            log().warning("Görüntü İsteklerim penceresi tazelenemedi: " + guard::current_what());
        }
    }
    goruntu_durumlarini_it();
}

void ImageryOrderControlMixin::goruntu_durumlarini_it() {
    // Nothing is stored for later when the globe is not ready; the next call builds the map afresh
    // from the request list.
    if (!win().is_cesium_ready) return;
    win().page().load_imagery_statuses(io::sekil_durum_haritasi(_gi_durum().istekler));
}
