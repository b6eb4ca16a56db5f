#include "managers/view_memory.h"

#include "views/overlay_panel.h"

#include "window/desk_shell.h"
#include "window/strip_widgets.h"
#include "config.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/teshis.h"
#include "utils/values.h"
#include "views/assistant_chat.h"
#include "views/lookup_panel.h"
#include "views/skin_control.h"
#include "views/surveillance_panel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDockWidget>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace view_memory {

struct YazimSirasi {
    std::mutex m;                // guards son_no
    long long son_no = 0;        // the number drawn last
    std::timed_mutex yazim;      // held while one write's read and write go out
};

}  // namespace view_memory

MainWindow& ViewMemoryMixin::win() { return static_cast<MainWindow&>(*this); }

namespace {

logging::Logger& log() { return logging::getLogger("managers.view_memory"); }

std::string state_key() { return config::get_string("UI_STATE_KEY", "ui_state"); }
double state_timeout() { return config::get_double("UI_STATE_TIMEOUT_SEC", 5); }

std::string answer_text(const Json& answer) {
    return answer.is_string() ? answer.get<std::string>() : json_text::compact(answer);
}

Json member_or_absent(const Json& state, const char* key) {
    return state.is_object() && state.contains(key) ? state[key] : Json();
}

// An integral number, or a text that spells one; a fraction is cut toward zero.
// Booleans and everything else: nothing.
std::optional<long long> as_integer(const Json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::fabs(d) > 9e18) return std::nullopt;
        return static_cast<long long>(std::trunc(d));
    }
    if (v.is_string()) {
        const std::string s = values::strip(v.get<std::string>());
        std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
        if (i >= s.size() || s.size() > 18) return std::nullopt;
        for (std::size_t j = i; j < s.size(); ++j)
            if (s[j] < '0' || s[j] > '9') return std::nullopt;
        return std::stoll(s);
    }
    return std::nullopt;
}

// A saved live identity map, cleaned and bounded by the very bound the writes use,
// so an odd setting means the same count on restore as on a write.
Json saved_identities(const Json& saved) {
    return teshis::canli_depoyu_temizle(saved, Json(DiagControlMixin::_teshis_canli_azami()));
}

void probe(const char* source) {
    if (ViewMemoryMixin::_capture_probe) ViewMemoryMixin::_capture_probe(source);
}

// The screen a rectangle mostly lies on, else the window's own, else the primary one.
QScreen* screen_for(const QRect& r, QWidget& w) {
    QScreen* best = nullptr;
    long long best_area = 0;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect i = s->availableGeometry().intersected(r);
        const long long area = i.isEmpty() ? 0 : static_cast<long long>(i.width()) * i.height();
        if (area > best_area) {
            best = s;
            best_area = area;
        }
    }
    if (!best) best = w.screen();
    return best ? best : QGuiApplication::primaryScreen();
}

// What the screen the window stands on leaves for the window inside its frame.
QSize room_on_screen(QWidget& w) {
    QScreen* s = screen_for(w.frameGeometry(), w);
    if (!s) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    const QRect a = s->availableGeometry(), g = w.geometry(), f = w.frameGeometry();
    return {a.width() - (f.width() - g.width()), a.height() - (f.height() - g.height())};
}

// A rectangle moved and cut so that it lies within `a`.
QRect within(QRect r, const QRect& a) {
    if (a.isEmpty()) return r;
    r.setWidth(std::min(r.width(), a.width()));
    r.setHeight(std::min(r.height(), a.height()));
    r.moveLeft(std::clamp(r.left(), a.left(), a.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), a.top(), a.bottom() - r.height() + 1));
    return r;
}

// A window restored larger than the screen it opens on is cut to it.
void fit_to_screen(QWidget& w) {
    if (w.isMaximized() || w.isFullScreen()) return;
    const QRect g = w.geometry();
    QScreen* s = screen_for(g, w);
    if (!s) return;
    const QRect a = s->availableGeometry();
    // The frame's own share, known once the window has been on screen.
    const QMargins frame(g.left() - w.frameGeometry().left(), g.top() - w.frameGeometry().top(),
                         w.frameGeometry().right() - g.right(), w.frameGeometry().bottom() - g.bottom());
    const QRect inner = a.marginsRemoved(frame);
    if (inner.contains(g)) return;
    w.setGeometry(within(g, inner));
}

// A floating dock stored on a screen that is gone comes back on one that is there.
void bring_floating_docks_on_screen(QMainWindow& w) {
    for (QDockWidget* d : w.findChildren<QDockWidget*>()) {
        if (!d->isFloating()) continue;
        const QRect g = d->geometry();
        bool seen = false;
        for (QScreen* s : QGuiApplication::screens()) seen = seen || s->availableGeometry().intersects(g);
        if (seen) continue;
        QScreen* s = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
        if (s) d->setGeometry(within(g, s->availableGeometry()));
    }
}

// Runs a stored dock block once its window shows, then goes.
class DockBlockOnShow : public QObject {
public:
    DockBlockOnShow(QWidget& w, std::function<void()> apply) : QObject(&w), apply_(std::move(apply)) {
        w.installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == parent() && e->type() == QEvent::Show && apply_) {
            parent()->removeEventFilter(this);
            const std::function<void()> apply = std::move(apply_);
            apply_ = nullptr;
            deleteLater();
            guard::run("Dock yerleşimi geri yüklenemedi: ", apply, &log());
        }
        return false;
    }

private:
    std::function<void()> apply_;
};

// Calls `request` at each layout request of the window it watches.
class LayoutRequestWatch : public QObject {
public:
    LayoutRequestWatch(QWidget& w, std::function<void()> request) : QObject(&w), request_(std::move(request)) {
        w.installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == parent() && e->type() == QEvent::LayoutRequest) guard::run("Pencere ölçüsü izlenemedi: ", request_, &log());
        return false;
    }

private:
    std::function<void()> request_;
};

// A stored record's version when it is a whole number.
std::optional<long long> stored_version(const Json& stored) {
    return stored.is_object() && stored.contains("version") ? as_integer(stored["version"]) : std::nullopt;
}

}  // namespace

// ---- the background writer ----

_DurumYazici::_DurumYazici(std::shared_ptr<store_link::StoreLink> store_link, Json state, std::string key,
                           double timeout, std::vector<std::string> bos,
                           std::shared_ptr<view_memory::YazimSirasi> sira, long long no)
    : QThread(nullptr),
      _store_link(std::move(store_link)),
      _state(std::move(state)),
      _key(std::move(key)),
      _timeout(timeout),
      _bos(std::move(bos)),
      _sira(std::move(sira)),
      _no(no) {
    setObjectName("ui_state_writer");
}

void _DurumYazici::run() {
    bool ok = false;
    QString mesaj;
    try {
        std::pair<bool, std::string> sonuc{false, ""};
        if (!_sira) {
            sonuc = ViewMemoryMixin::_write_ui_state(_store_link, _state, _key, _timeout, _bos);
        } else {
            // No two writes of one window go out at once, and one drawn after
            // this one has the newer record: this one then stays home.
            std::unique_lock lk(_sira->yazim, std::defer_lock);
            const auto bound = std::chrono::milliseconds(static_cast<long long>(std::max(0.0, _timeout) * 1000) + 500);
            if (!lk.try_lock_for(bound)) {
                sonuc = {false, "önceki yazım bitmedi, yazılmadı"};
            } else {
                long long son = 0;
                {
                    std::lock_guard g(_sira->m);
                    son = _sira->son_no;
                }
                if (son != _no)
                    sonuc = {false, "daha yeni bir kayıt yazılıyor, bu yazılmadı"};
                else
                    sonuc = ViewMemoryMixin::_write_ui_state(_store_link, _state, _key, _timeout, _bos);
            }
        }
        ok = sonuc.first;
        mesaj = ok ? QString() : QString::fromStdString(sonuc.second);
    } catch (...) {
        ok = false;
        mesaj = QString::fromStdString(guard::current_what());
    }
    emit bitti(ok, mesaj);
}

// ---- capture ----

ViewMemoryMixin::~ViewMemoryMixin() {
    // A write still running ends by itself; it no longer reports here.
    _birak(_ui_state_yazici);
    _ui_state_yazici = nullptr;
}

void ViewMemoryMixin::_birak(_DurumYazici* yazici) {
    if (!yazici) return;
    QObject::disconnect(yazici, &_DurumYazici::bitti, nullptr, nullptr);
    if (yazici->isFinished() || !yazici->isRunning()) {
        delete yazici;
        return;
    }
    // Still running: it lives until its run ends.
    QObject::connect(yazici, &QThread::finished, yazici, &QObject::deleteLater);
}

bool ViewMemoryMixin::_ui_state_ready() const {
    if (!config::get_bool("UI_STATE_ENABLED", true)) return false;
    const MainWindow& w = static_cast<const MainWindow&>(*this);
    return w.store_link && w.store_link->is_authenticated();
}

QString ViewMemoryMixin::_qbytearray_to_b64(const QByteArray& qba) { return QString::fromLatin1(qba.toBase64()); }

std::optional<QByteArray> ViewMemoryMixin::_b64_to_qbytearray(const Json& text) {
    try {
        const std::string s = text.is_string() ? text.get<std::string>() : values::text_of(text);
        for (const unsigned char c : s)
            if (c > 0x7f) return std::nullopt;
        return QByteArray::fromBase64(QByteArray::fromStdString(s));
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<std::pair<std::string, QTabWidget*>> ViewMemoryMixin::_tab_widgets() {
    MainWindow& w = win();
    std::vector<std::pair<std::string, QTabWidget*>> out;
    if (w.ribbon) out.emplace_back("ribbon", w.ribbon);
    if (w.tab_blue) out.emplace_back("blue", w.tab_blue);
    if (w.tab_red) out.emplace_back("red", w.tab_red);
    return out;
}

Json ViewMemoryMixin::capture_ui_state() {
    std::vector<std::string> bos;
    return _capture_ui_state(bos);
}

Json ViewMemoryMixin::_capture_ui_state(std::vector<std::string>& bos) {
    MainWindow& w = win();
    bos.clear();
    Json state = Json::object();
    state["version"] = UI_STATE_VERSION;
    const QDateTime now = _ui_state_saati ? _ui_state_saati() : QDateTime::currentDateTime();
    state["saved_at"] = now.toString("yyyy-MM-ddTHH:mm:ss").toStdString();
    try {
        probe("window");
        Json pencere = Json::object();
        pencere["maximized"] = w.isMaximized();
        pencere["geometry"] = _qbytearray_to_b64(w.saveGeometry()).toStdString();
        pencere["dock_state"] = _qbytearray_to_b64(w.saveState()).toStdString();
        state["window"] = std::move(pencere);
    } catch (...) {
        log().warning("Pencere yerleşimi okunamadı: " + guard::current_what());
    }
    Json tabs = Json::object();
    for (const auto& [name, widget] : _tab_widgets()) {
        try {
            tabs[name] = widget->currentIndex();
        } catch (...) {
        }
    }
    if (!tabs.empty()) state["tabs"] = std::move(tabs);
    // Null: the page never reported one, the stored camera stays. {}: it goes.
    if (w._last_camera_state.is_object()) {
        if (w._last_camera_state.empty())
            bos.push_back("camera");
        else
            state["camera"] = w._last_camera_state;
    }
    state["app6"] = w.app6_mode;
    // Copies: the record goes to a writer thread while the stores live on.
    if (w.teshis_canli.is_object() && !w.teshis_canli.empty())
        state["teshis_canli"] = w.teshis_canli;
    else
        bos.push_back("teshis_canli");
    // Null until zone alerts are used: not offered, nothing said.
    if (w.bolge_uyarilari.is_array()) state["bolge_uyarilari"] = w.bolge_uyarilari;
    // Only a layout read from the stored record or changed here: before that
    // the stored one is left as it is.
    if (w._varlik_duzeni_bilinir) {
        try {
            probe("varlik_duzeni");
            Json duzen = w.varlik_duzeni_sozluk();
            if (values::truthy(duzen))
                state["varlik_duzeni"] = std::move(duzen);
            else
                bos.push_back("varlik_duzeni");  // the user has no groups left
        } catch (...) {
            log().warning("Varlık gruplaması okunamadı: " + guard::current_what());
        }
    }
    if (auto* dock = qobject_cast<MapLayersDock*>(w.dck_layers)) {
        try {
            probe("katman_duzeni");
            state["katman_duzeni"] = dock->duzen_sozlugu();
        } catch (...) {
            log().warning("Katman düzeni okunamadı: " + guard::current_what());
        }
    }
    try {
        probe("serit_sirasi");
        Json sira = Json::array();
        for (const QString& k : w.serit_sirasi_sozlugu()) sira.push_back(k.toStdString());
        state["serit_sirasi"] = std::move(sira);
    } catch (...) {
        log().warning("Şerit sekme sırası okunamadı: " + guard::current_what());
    }
    try {
        probe("serit_dugmeleri");
        state["serit_dugmeleri"] = w.serit_dugme_sozlugu();
    } catch (...) {
        log().warning("Şerit düğme sırası okunamadı: " + guard::current_what());
    }
    return state;
}

// ---- saving ----

std::pair<bool, std::string> ViewMemoryMixin::_write_ui_state(const std::shared_ptr<store_link::StoreLink>& link,
                                                               const Json& captured, const std::string& key,
                                                               double timeout_sec, const std::vector<std::string>& bos) {
    try {
        if (!link) return {false, "sunucu istemcisi yok"};
        const auto t0 = std::chrono::steady_clock::now();
        // A change of user while this runs must not put one user's state in another's record.
        const std::optional<std::string> token0 = link->token();
        const auto [ok, answer] = link->get_user_state(key, timeout_sec);
        if (!ok) return {false, "okunamadı: " + answer_text(answer)};
        const Json stored = answer.is_object() ? answer.value("value", Json()) : Json();
        // A newer program's record is not ours to replace.
        if (const auto v = stored_version(stored); v && *v > UI_STATE_VERSION)
            return {false, "sunucudaki kayıt daha yeni bir sürümde (v" + std::to_string(*v) + "), üzerine yazılmadı"};
        // Only the keys captured or read empty here change; whatever else the
        // stored record of this version holds stays.
        Json merged = (stored.is_object() && stored_version(stored) == UI_STATE_VERSION) ? stored : Json::object();
        for (const std::string& k : bos) merged.erase(k);
        for (auto it = captured.begin(); it != captured.end(); ++it) merged[it.key()] = it.value();
        const double used = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double left = timeout_sec - used;
        if (left <= 0) return {false, "süre doldu, yazılmadı"};
        if (link->token() != token0) return {false, "oturum değişti, yazılmadı"};
        const auto [wok, wanswer] = link->save_user_state(merged, key, left);
        if (!wok) return {false, answer_text(wanswer)};
        return {true, ""};
    } catch (...) {
        return {false, guard::current_what()};
    }
}

std::shared_ptr<view_memory::YazimSirasi> ViewMemoryMixin::_yazim_sirasi() {
    if (!_sira) _sira = std::make_shared<view_memory::YazimSirasi>();
    return _sira;
}

namespace {
long long draw_number(view_memory::YazimSirasi& s) {
    std::lock_guard g(s.m);
    return ++s.son_no;
}
bool writer_running(const _DurumYazici* y) { return y && !y->_bitti_islendi && y->isRunning(); }
}  // namespace

long long ViewMemoryMixin::_ui_state_bekleme_ms() {
    return static_cast<long long>(std::trunc(std::max(0.0, state_timeout()))) * 1000 + 500;
}

void ViewMemoryMixin::_ui_state_arka_plani_durdur() {
    if (_varlik_kayit_zamanlayici) _varlik_kayit_zamanlayici->stop();
    _ui_state_yeniden_yaz = false;
    // The result is not used: a writer still running after it lives on, and the
    // write order (YazimSirasi) keeps its record from landing after the next.
    if (writer_running(_ui_state_yazici)) _ui_state_yazici->wait(QDeadlineTimer(_ui_state_bekleme_ms()));
}

bool ViewMemoryMixin::save_ui_state() {
    if (!_ui_state_ready()) {
        log().debug("Oturum görünümü: DB oturumu yok, kaydetme atlandı");
        return false;
    }
    _ui_state_arka_plani_durdur();
    try {
        if (_ui_state_okunamadi) {
            log().warning("Oturum görünümü kaydedilemedi: kayıtlı görünüm okunamamıştı, üzerine yazılmadı");
            return false;
        }
        std::vector<std::string> bos;
        const Json state = _capture_ui_state(bos);
        const double timeout = state_timeout();
        auto sira = _yazim_sirasi();
        // Drawn first: a background write not yet out stays home.
        const long long no = draw_number(*sira);
        std::unique_lock lk(sira->yazim, std::defer_lock);
        // A background write already out is waited for, so it cannot land after this one.
        if (!lk.try_lock_for(std::chrono::milliseconds(static_cast<long long>(std::max(0.0, timeout) * 1000) + 500))) {
            log().warning("Oturum görünümü kaydedilemedi: önceki yazım bitmedi");
            return false;
        }
        (void)no;
        const auto [ok, mesaj] = _write_ui_state(win().store_link, state, state_key(), timeout, bos);
        if (!ok) {
            log().warning("Oturum görünümü kaydedilemedi: " + mesaj);
            return false;
        }
        const bool kamera = state.contains("camera") && values::truthy(state["camera"]);
        log().info(std::string("Oturum görünümü sunucuya kaydedildi (kamera=") + (kamera ? "True" : "False") +
                   ", sekme=" + (state.contains("tabs") ? json_text::compact(state["tabs"]) : std::string("None")) + ")");
        return true;
    } catch (...) {
        log().warning("Oturum görünümü kaydetme hatası: " + guard::current_what());
        return false;
    }
}

bool ViewMemoryMixin::save_ui_state_async() {
    if (!_ui_state_ready()) return false;
    if (writer_running(_ui_state_yazici)) {
        _ui_state_yeniden_yaz = true;
        return true;
    }
    if (_ui_state_okunamadi) return false;
    MainWindow& w = win();
    std::vector<std::string> bos;
    Json state;
    try {
        state = _capture_ui_state(bos);
    } catch (...) {
        log().warning("Oturum görünümü okunamadı: " + guard::current_what());
        return false;
    }
    _ui_state_yeniden_yaz = false;
    auto sira = _yazim_sirasi();
    auto* yazici = new _DurumYazici(w.store_link, std::move(state), state_key(), state_timeout(), std::move(bos), sira,
                                    draw_number(*sira));
    // A writer replaced before its notice arrives is gone by then: a guarded pointer.
    QObject::connect(yazici, &_DurumYazici::bitti, &w, [this, y = QPointer<_DurumYazici>(yazici)](bool ok, const QString& mesaj) {
        guard::run("Oturum görünümü kaydı sonuçlanamadı: ", [&] {
            if (y) y->_bitti_islendi = true;
            _ui_state_yazim_bitti(ok, mesaj);
        });
    });
    _DurumYazici* eski = _ui_state_yazici;
    _ui_state_yazici = yazici;
    _birak(eski);
    yazici->start();
    return true;
}

void ViewMemoryMixin::_ui_state_yazim_bitti(bool ok, const QString& mesaj) {
    ++_ui_state_writes;
    _ui_state_last_ok = ok;
    if (ok)
        log().debug("Oturum görünümü arka planda kaydedildi");
    else
        log().warning("Oturum görünümü arka planda kaydedilemedi: " + mesaj.toStdString());
    if (_ui_state_yeniden_yaz) {
        _ui_state_yeniden_yaz = false;
        save_ui_state_async();
    }
}

void ViewMemoryMixin::kisisel_duzen_degisti() { _varlik_duzenini_kaydet(); }

void ViewMemoryMixin::_varlik_duzenini_kaydet() {
    MainWindow& w = win();
    if (!_varlik_kayit_zamanlayici) {
        _varlik_kayit_zamanlayici = new QTimer(&w);
        _varlik_kayit_zamanlayici->setSingleShot(true);
        // The delay is a promise to the user ("saved 1.5 s after the last change"), not a hint.
        _varlik_kayit_zamanlayici->setTimerType(Qt::PreciseTimer);
        QObject::connect(_varlik_kayit_zamanlayici, &QTimer::timeout, &w, [this] {
            guard::run("Görünüm durumu kaydı başlatılamadı: ", [this] { _varlik_duzeni_zamani_geldi(); });
        });
    }
    _varlik_kayit_zamanlayici->start(static_cast<int>(config::get_int("VARLIK_DUZENI_KAYIT_GECIKMESI_MS", 1500)));
}

void ViewMemoryMixin::_varlik_duzeni_zamani_geldi() { save_ui_state_async(); }

// ---- reading ----

Json ViewMemoryMixin::fetch_ui_state() {
    MainWindow& w = win();
    w._restored_ui_state = nullptr;
    if (!_ui_state_ready()) return Json::object();
    try {
        const auto [ok, data] = w.store_link->get_user_state(state_key(), state_timeout());
        if (!ok) {
            log().info("Oturum görünümü okunamadı: " + answer_text(data));
            _ui_state_okunamadi = true;
            return nullptr;
        }
        _ui_state_okunamadi = false;
        const Json record = data.is_object() ? data.value("value", Json()) : Json();
        if (!record.is_object() || record.empty()) {
            log().info("Oturum görünümü: kayıt yok (ilk giriş)");
            return Json::object();
        }
        const Json raw = record.contains("version") ? record["version"] : Json();
        long long version = 0;
        if (record.contains("version")) {
            const auto v = as_integer(raw);
            if (!v) throw std::runtime_error("sürüm bir tam sayı değil: " + values::literal(raw));
            version = *v;
        }
        if (version != UI_STATE_VERSION) {
            log().info("Oturum görünümü sürümü uyumsuz (v" +
                       (record.contains("version") ? values::text_of(raw) : std::string("None")) + "), yok sayılıyor");
            return Json::object();
        }
        w._restored_ui_state = record;
        log().info("Oturum görünümü sunucudan alındı (kayıt: " +
                   (record.contains("saved_at") ? values::text_of(record["saved_at"]) : std::string("None")) + ")");
        return record;
    } catch (...) {
        log().warning("Oturum görünümü okuma hatası: " + guard::current_what());
        w._restored_ui_state = nullptr;
        return Json::object();
    }
}

bool ViewMemoryMixin::_katman_duzenini_uygula(const Json& veri) {
    auto* dock = qobject_cast<MapLayersDock*>(win().dck_layers);
    if (!dock) return false;
    try {
        return dock->duzeni_uygula(veri);
    } catch (...) {
        log().warning("Katman düzeni uygulanamadı: " + guard::current_what());
        return false;
    }
}

void ViewMemoryMixin::_app6_ve_teshisi_uygula(const Json& state, bool varsayilana_don) {
    MainWindow& w = win();
    if (state.is_object() && state.contains("app6"))
        w.app6_mode = values::truthy(state["app6"]);
    else if (varsayilana_don)
        w.app6_mode = config::get_bool("APP6_DEFAULT_ENABLED", false);
    if ((state.is_object() && state.contains("teshis_canli")) || varsayilana_don) {
        try {
            const Json saved = member_or_absent(state, "teshis_canli");
            Json temiz = saved_identities(values::truthy(saved) ? saved : Json::object());
            w.teshis_canli = std::move(temiz);  // replaced, not merged
        } catch (...) {
            log().warning("Canlı teşhisler yüklenemedi: " + guard::current_what());
        }
    }
}

void ViewMemoryMixin::kullanici_ozellestirmelerini_yukle() {
    MainWindow& w = win();
    const Json fetched = fetch_ui_state();
    // A failed read, a missing record or one of another version: every customisation
    // goes back to its default, so nothing of the previous user's stays. (Saves
    // are held back after a failed read, so the defaults go nowhere.)
    const Json state = w._restored_ui_state.is_object() ? w._restored_ui_state : Json::object();
    try {
        w.varlik_duzenini_uygula(member_or_absent(state, "varlik_duzeni"), member_or_absent(state, "varlik_agaci_kapali"));
    } catch (...) {
        log().warning("Varlık gruplaması yüklenemedi: " + guard::current_what());
    }
    // This user's stored asset layout was not read: no save may write over it.
    if (fetched.is_null()) w._varlik_duzeni_bilinir = false;
    if (!_katman_duzenini_uygula(member_or_absent(state, "katman_duzeni")))
        if (auto* dock = qobject_cast<MapLayersDock*>(w.dck_layers)) _katman_duzenini_uygula(dock->varsayilan_duzen);
    try {
        w.serit_sirasini_uygula(member_or_absent(state, "serit_sirasi"));
    } catch (...) {
        log().warning("Şerit sekme sırası yüklenemedi: " + guard::current_what());
    }
    w.serit_dugmelerini_uygula(member_or_absent(state, "serit_dugmeleri"));
    _app6_ve_teshisi_uygula(state, true);
    w.bolge_uyarilarini_uygula(state, true);
    if (w.is_cesium_ready) {
        try {
            w._js_set_app6(w.app6_mode);
            w.teshis_canli_it();
        } catch (...) {
            log().warning("APP-6D / teşhisler haritaya itilemedi: " + guard::current_what());
        }
        try {
            w.bolge_uyarilarini_it();
        } catch (...) {
            log().warning("Bölge uyarıları haritaya itilemedi: " + guard::current_what());
        }
    }
    w._sync_app6_button();
    _pencere_ve_kamera_gecisi(state);
}

void ViewMemoryMixin::_pencere_ve_kamera_gecisi(const Json& state) {
    MainWindow& w = win();
    const Json pencere = member_or_absent(state, "window");
    const auto block_of = [&](const char* key) {
        if (!pencere.is_object()) return QByteArray();
        return _b64_to_qbytearray(pencere.value(key, Json(""))).value_or(QByteArray());
    };
    // The docks first: the geometry is then not held to the leaving user's docks' minimum.
    // A window not yet on screen gets its docks when it first shows (apply_window_layout).
    try {
        QByteArray docks = block_of("dock_state");
        if (docks.isEmpty()) docks = _varsayilan_dock_duzeni;
        if (!docks.isEmpty() && w.isVisible()) _dock_blogunu_uygula(docks);
    } catch (...) {
        log().warning("Dock yerleşimi uygulanamadı: " + guard::current_what());
    }
    try {
        // The window stays where it stands on the screen: the arriving user's size and state are taken, not a place
        // (a stored place is off by the frame on a window already shown).
        const bool placed = w.isVisible() && !w.isMaximized() && !w.isFullScreen();
        const QPoint at = w.pos();
        const QByteArray g = block_of("geometry");
        if (!g.isEmpty() && w.restoreGeometry(g)) {
            if (placed && !w.isMaximized() && !w.isFullScreen()) w.move(at);
            fit_to_screen(w);
        } else if (w.isVisible()) {
            w.showMaximized();  // as a first start opens
        }
    } catch (...) {
        log().warning("Pencere geometrisi uygulanamadı: " + guard::current_what());
    }
    const Json tabs = member_or_absent(state, "tabs");
    for (const auto& [name, widget] : _tab_widgets()) {
        const auto index = tabs.is_object() ? as_integer(tabs.value(name, Json(0))) : std::optional<long long>(0);
        if (widget->count() > 0)
            widget->setCurrentIndex(index && *index >= 0 && *index < widget->count() ? static_cast<int>(*index) : 0);
    }
    _sync_panel_buttons();
    _repopulate_restored_panels();
    // The camera the page last reported was the leaving user's: it is never
    // saved as this one's. A stored one is taken at once, else the home view.
    const Json kamera = member_or_absent(state, "camera");
    const bool stored = kamera.is_object() && kamera.contains("lat") && kamera.contains("lon");
    w._last_camera_state = stored ? kamera : Json();
    if (!w.is_cesium_ready) return;  // the scene's own start applies the record
    try {
        if (stored)
            w.page().apply_camera_state(kamera);
        else
            w.page().reset_view();
    } catch (...) {
        log().warning("Harita bölgesi uygulanamadı: " + guard::current_what());
    }
}

QString ViewMemoryMixin::_kullanici_tema_adi(const Json& settings) {
    const Json theme = settings.is_object() ? settings.value("theme", Json()) : Json();
    if (values::is_blank(theme)) return QStringLiteral("system");
    return QString::fromStdString(values::text_of(theme));
}

void ViewMemoryMixin::kullanici_temasini_uygula() {
    try {
        skin_control::apply_theme(_kullanici_tema_adi(account_control::account_control().get_current_user_settings()));
    } catch (...) {
        log().warning("Tema uygulanamadı: " + guard::current_what());
    }
}

// ---- window layout ----

void ViewMemoryMixin::_dock_paylasimini_izle() {
    MainWindow& w = win();
    if (!_dock_paylasim_zamani) {
        _dock_paylasim_zamani = new QTimer(&w);
        _dock_paylasim_zamani->setSingleShot(true);
        _dock_paylasim_zamani->setInterval(0);  // once the layout has taken the change
        QObject::connect(_dock_paylasim_zamani.data(), &QTimer::timeout, &w, [this] {
            guard::run("Dock genişlikleri paylaştırılamadı: ", [this] { _docks_share_the_width(); }, &log());
        });
        // The window's least size also grows with no dock shown or moved (a dock's
        // content filling later, the simulator connecting): one past the screen that
        // the last sharing did not see is shared again.
        new LayoutRequestWatch(w, [this, &w, t = _dock_paylasim_zamani] {
            if (!t || !w.isVisible() || w.isFullScreen() || w.minimumSizeHint() == _dock_paylasilan_asgari) return;
            const QSize room = room_on_screen(w);
            const QSize least = w.minimumSizeHint();
            if (least.width() > room.width() || least.height() > room.height()) t->start();
        });
    }
    QTimer* t = _dock_paylasim_zamani.data();
    const auto again = qOverload<>(&QTimer::start);
    for (QDockWidget* d : w.findChildren<QDockWidget*>()) {
        QObject::connect(d, &QDockWidget::visibilityChanged, t, again, Qt::UniqueConnection);
        QObject::connect(d, &QDockWidget::topLevelChanged, t, again, Qt::UniqueConnection);
        QObject::connect(d, &QDockWidget::dockLocationChanged, t, again, Qt::UniqueConnection);
    }
}

namespace {

int least_of(const QWidget& x, Qt::Orientation o) { return o == Qt::Horizontal ? x.minimumWidth() : x.minimumHeight(); }
int hint_of(const QWidget& x, Qt::Orientation o) {
    return o == Qt::Horizontal ? x.minimumSizeHint().width() : x.minimumSizeHint().height();
}
void set_least(QWidget& x, Qt::Orientation o, int v) {
    if (o == Qt::Horizontal)
        x.setMinimumWidth(v);
    else
        x.setMinimumHeight(v);
}
void set_scroll(QAbstractScrollArea& a, Qt::Orientation o, Qt::ScrollBarPolicy p) {
    if (o == Qt::Horizontal)
        a.setHorizontalScrollBarPolicy(p);
    else
        a.setVerticalScrollBarPolicy(p);
}

}  // namespace

void ViewMemoryMixin::_docks_share_the_width() {
    MainWindow& w = win();
    if (!w.isVisible() || w.isFullScreen()) return;
    QScreen* s = screen_for(w.frameGeometry(), w);
    if (!s) return;
    const QRect a = s->availableGeometry();
    const QRect g = w.geometry(), f = w.frameGeometry();
    const QSize room = room_on_screen(w);
    // Each squeezed dock first gets its own least size back, then gives up what the screen asks.
    for (const auto& k : _dock_asgari_olculeri)
        if (k.widget) set_least(*k.widget, k.yon, k.own);
    _dock_asgari_olculeri.clear();
    for (const auto& k : _dock_kaydirma_kipleri)
        if (k.scroll) set_scroll(*k.scroll, k.yon, k.policy);
    _dock_kaydirma_kipleri.clear();
    _docks_give_way(Qt::Horizontal, room.width(), 160);
    _docks_give_way(Qt::Vertical, room.height(), 100);
    // The window's least size follows the docks' now, not at the next layout pass.
    if (w.layout()) w.layout()->activate();
    _dock_paylasilan_asgari = w.minimumSizeHint();
    if (!w.isMaximized()) {
        fit_to_screen(w);
        return;
    }
    // A maximised window that a dock's least size pushed past its screen comes back to it.
    const QMargins frame(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    const QRect inner = a.marginsRemoved(frame);
    if (!inner.contains(w.geometry())) w.setGeometry(within(w.geometry(), inner));
}

void ViewMemoryMixin::_docks_give_way(Qt::Orientation yon, int room, int least) {
    MainWindow& w = win();
    const auto keep = [this, yon](QWidget* x) {
        for (const auto& e : _dock_asgari_olculeri)
            if (e.widget == x && e.yon == yon) return;
        _dock_asgari_olculeri.push_back({x, yon, least_of(*x, yon)});
    };
    // A docked dock is as large as its content asks, and at least its own minimum.
    const auto size_of = [yon](QDockWidget* d) { return std::max(least_of(*d, yon), hint_of(*d, yon)); };
    // A dock that is a tab behind another is not drawn but still open: its tab group
    // is as large as the largest of its docks, so it gives way as the one in front does.
    const auto open_here = [&w](QDockWidget* d) {
        return !d->isHidden() && !d->isFloating() && d->parentWidget() == &w &&
               w.dockWidgetArea(d) != Qt::NoDockWidgetArea;
    };
    // What was squeezed since the window last got smaller: a squeeze that only
    // helps with the next (the other tab of a group) is kept when that one helps.
    struct Undo {
        QWidget* widget;
        int had;
        QAbstractScrollArea* scroll;
        Qt::ScrollBarPolicy policy;
    };
    std::vector<Undo> since_gain;
    int smallest = hint_of(w, yon);
    for (int pass = 0; pass < 1024; ++pass) {
        const int now = hint_of(w, yon);
        if (now < smallest) {
            smallest = now;
            since_gain.clear();
        }
        const int excess = now - room;
        if (excess <= 0) break;
        QDockWidget* widest = nullptr;
        int widest_w = 0, next_w = least;
        for (QDockWidget* d : w.findChildren<QDockWidget*>()) {
            if (!open_here(d)) continue;
            const int m = size_of(d);
            if (m > widest_w) {
                next_w = std::max(next_w, widest_w);
                widest = d;
                widest_w = m;
            } else {
                next_w = std::max(next_w, m);
            }
        }
        if (!widest || widest_w <= least) break;
        // Down to the next widest, so that the docks come down together.
        const int to = std::max(least, widest_w - std::min(excess, std::max(8, widest_w - next_w)));
        QWidget* content = widest->widget();
        const int content_had = content ? least_of(*content, yon) : 0;
        // A least size set on the content stands for its own (as the layout takes it).
        const int content_least = content ? (content_had > 0 ? content_had : hint_of(*content, yon)) : 0;
        const int frame = content ? std::max(0, widest_w - content_least) : 0;
        keep(widest);
        since_gain.push_back({widest, least_of(*widest, yon), nullptr, Qt::ScrollBarAsNeeded});
        if (content) {
            keep(content);
            since_gain.push_back({content, content_had, nullptr, Qt::ScrollBarAsNeeded});
        }
        // A form in a scroll area cut smaller than it is scrolls rather than losing its edge.
        if (auto* scroll = qobject_cast<QAbstractScrollArea*>(content)) {
            const bool known = std::any_of(_dock_kaydirma_kipleri.begin(), _dock_kaydirma_kipleri.end(),
                                           [&](const auto& e) { return e.scroll == scroll && e.yon == yon; });
            const Qt::ScrollBarPolicy was =
                yon == Qt::Horizontal ? scroll->horizontalScrollBarPolicy() : scroll->verticalScrollBarPolicy();
            if (!known) _dock_kaydirma_kipleri.push_back({scroll, yon, was});
            since_gain.push_back({nullptr, 0, scroll, was});
            set_scroll(*scroll, yon, Qt::ScrollBarAsNeeded);
        }
        set_least(*widest, yon, to);
        if (content) set_least(*content, yon, std::max(1, to - frame));
    }
    // Squeezes that never made the window smaller: something else holds it (the
    // ribbon, the map's own least size), and those docks keep theirs.
    if (hint_of(w, yon) < smallest) since_gain.clear();
    for (auto it = since_gain.rbegin(); it != since_gain.rend(); ++it) {
        if (it->widget) set_least(*it->widget, yon, it->had);
        if (it->scroll) set_scroll(*it->scroll, yon, it->policy);
    }
}

bool ViewMemoryMixin::apply_window_layout() {
    MainWindow& w = win();
    const Json state = w._restored_ui_state;  // a copy: the steps below may fetch or clear
    if (!state.is_object()) return false;
    Json pencere = member_or_absent(state, "window");
    if (!values::truthy(pencere)) pencere = Json::object();
    bool geometri_uygulandi = false;
    const auto block_of = [&](const char* key) -> std::optional<QByteArray> {
        if (!pencere.is_object()) throw std::runtime_error("pencere bilgisi bir sözlük değil: " + values::literal(pencere));
        return _b64_to_qbytearray(pencere.value(key, Json("")));
    };
    try {
        if (const auto blob = block_of("geometry"); blob && !blob->isEmpty()) {
            geometri_uygulandi = w.restoreGeometry(*blob);
            if (geometri_uygulandi) fit_to_screen(w);
        }
    } catch (...) {
        log().warning("Pencere geometrisi geri yüklenemedi: " + guard::current_what());
    }
    try {
        if (const auto blob = block_of("dock_state"); blob && !blob->isEmpty()) {
            // Not before the window is on screen: a block holding a tab of closed docks
            // (search and ASTERIX are one) restored into a hidden window that the
            // geometry above made maximised crashes Qt 6.4 at the first layout pass
            // after show, so every login after a maximised session crashed. By the time
            // the window shows, every dock it builds exists.
            if (w.isVisible())
                _dock_blogunu_uygula(*blob);
            else
                new DockBlockOnShow(w, [this, b = *blob] { _dock_blogunu_uygula(b); });
        }
    } catch (...) {
        log().warning("Dock yerleşimi geri yüklenemedi: " + guard::current_what());
    }
    try {
        w.serit_sirasini_uygula(member_or_absent(state, "serit_sirasi"));
    } catch (...) {
        log().warning("Şerit sekme sırası geri yüklenemedi: " + guard::current_what());
    }
    w.serit_dugmelerini_uygula(member_or_absent(state, "serit_dugmeleri"));
    Json tabs = member_or_absent(state, "tabs");
    if (!values::truthy(tabs)) tabs = Json::object();
    for (const auto& [name, widget] : _tab_widgets()) {
        try {
            if (!tabs.is_object()) continue;
            const auto index = as_integer(tabs.value(name, Json(-1)));
            if (index && *index >= 0 && *index < widget->count()) widget->setCurrentIndex(static_cast<int>(*index));
        } catch (...) {
        }
    }
    if (state.contains("app6")) w.app6_mode = values::truthy(state["app6"]);
    if (state.contains("teshis_canli")) {
        try {
            w.teshis_canli = saved_identities(state["teshis_canli"]);  // replaced, not merged
            if (w.is_cesium_ready) w.teshis_canli_it();
        } catch (...) {
            log().warning("Canlı teşhisler geri yüklenemedi: " + guard::current_what());
        }
    }
    if (state.contains("bolge_uyarilari")) {
        try {
            w.bolge_uyarilarini_uygula(state);
            if (w.is_cesium_ready) w.bolge_uyarilarini_it();
        } catch (...) {
            log().warning("Bölge uyarıları geri yüklenemedi: " + guard::current_what());
        }
    }
    try {
        w.varlik_duzenini_uygula(member_or_absent(state, "varlik_duzeni"), member_or_absent(state, "varlik_agaci_kapali"));
    } catch (...) {
        log().warning("Varlık gruplaması geri yüklenemedi: " + guard::current_what());
    }
    _katman_duzenini_uygula(member_or_absent(state, "katman_duzeni"));
    _sync_panel_buttons();
    w._sync_app6_button();
    return geometri_uygulandi;
}

void ViewMemoryMixin::_dock_blogunu_uygula(const QByteArray& blok) {
    MainWindow& w = win();
    if (!w.restoreState(blok)) {
        // Qt leaves the layout it had; the block goes, and the next save writes the layout as it is.
        log().info("Dock yerleşimi geri yüklenemedi (panel adları değişmiş olabilir)");
        Json& kayit = w._restored_ui_state;
        if (kayit.is_object() && kayit.contains("window") && kayit["window"].is_object()) kayit["window"].erase("dock_state");
        return;
    }
    bring_floating_docks_on_screen(w);
    _sync_panel_buttons();
}

void ViewMemoryMixin::_sync_panel_buttons() {
    MainWindow& w = win();
    struct Row {
        QAbstractButton* btn;
        std::vector<QWidget*> docks;
    };
    const Row rows[] = {
        {w.btn_toggle_search, {w.search_dock}},
        {w.btn_toggle_ai, {w.ai_dock}},
        {w.btn_toggle_assets, {w.dck_blue, w.dck_red}},
        {w.btn_toggle_layers, {w.dck_layers}},
        {w.btn_toggle_perf, {w.dck_perf}},
        {w.btn_toggle_asterix_panel, {w.asterix_dock}},
    };
    for (const Row& row : rows) {
        std::vector<QWidget*> docks;
        for (QWidget* d : row.docks)
            if (d) docks.push_back(d);
        if (!row.btn || docks.empty()) continue;
        // The window itself may not be shown yet: the docks' own hidden flags count.
        bool open = true;
        for (QWidget* d : docks) open = open && !d->isHidden();
        const QSignalBlocker block(row.btn);
        row.btn->setChecked(open);
    }
}

void ViewMemoryMixin::_repopulate_restored_panels() {
    MainWindow& w = win();
    if (w.search_dock && !w.search_dock->isHidden()) {
        try {
            w.toggle_search_panel(true);
        } catch (...) {
            log().warning("Arama paneli içeriği doldurulamadı: " + guard::current_what());
        }
    }
    if (w.asterix_dock && !w.asterix_dock->isHidden()) {
        try {
            w.toggle_asterix_panel(true);
        } catch (...) {
            log().warning("ASTERIX paneli içeriği doldurulamadı: " + guard::current_what());
        }
    }
}

// ---- scene ----

bool ViewMemoryMixin::apply_scene_state() {
    _repopulate_restored_panels();
    return apply_camera_state();
}

bool ViewMemoryMixin::apply_camera_state() {
    MainWindow& w = win();
    const Json& state = w._restored_ui_state;
    if (!state.is_object()) return false;
    const Json kamera = member_or_absent(state, "camera");
    if (!kamera.is_object() || !kamera.contains("lat") || !kamera.contains("lon")) return false;
    const int gecikme = static_cast<int>(config::get_int("UI_STATE_RESTORE_CAMERA_DELAY_MS", 1200));
    QPointer<MainWindow> pw(&w);
    QTimer::singleShot(std::max(0, gecikme), &w, [pw, kamera] {
        if (!pw) return;
        try {
            pw->page().apply_camera_state(kamera);
            const auto part = [&](const char* k) {
                return kamera.contains(k) ? values::text_of(kamera[k]) : std::string("None");
            };
            log().info("Son harita bölgesi geri yüklendi: lat=" + part("lat") + " lon=" + part("lon") + " h=" + part("height"));
            pw->statusBar()->showMessage("Son çalışılan harita bölgesine dönüldü", 4000);
        } catch (...) {
            log().warning("Harita bölgesi geri yüklenemedi: " + guard::current_what());
        }
    });
    return true;
}

bool ViewMemoryMixin::reset_ui_state() {
    if (!_ui_state_ready()) return false;
    MainWindow& w = win();
    try {
        const auto [ok, mesaj] = w.store_link->delete_user_state(state_key(), state_timeout());
        if (ok) {
            w._restored_ui_state = nullptr;
            log().info("Kayıtlı oturum görünümü silindi");
            return true;
        }
        log().warning("Oturum görünümü silinemedi: " + answer_text(mesaj));
        return false;
    } catch (...) {
        log().warning("Oturum görünümü silme hatası: " + guard::current_what());
        return false;
    }
}
