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
#include "views/lookup_panel.h"
#include "views/skin_control.h"
#include "views/surveillance_panel.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QDockWidget>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>

#include <chrono>

#include <QApplication>


MainWindow& ViewMemoryMixin::win() { return static_cast<MainWindow&>(*this); }


namespace {

logging::Logger& log() { return applog::logger(); }

std::string state_key() { return config::get_string("UI_STATE_KEY", "ui_state"); }
double state_timeout() { return config::get_double("UI_STATE_TIMEOUT_SEC", 5); }
Json state_version() { return config::get("UI_STATE_VERSION").value_or(Json(1)); }

// The stored value when it is a view state of this version; null otherwise,
// with `why` telling what was wrong.
Json usable_state(const Json& value, std::string& why) {
    if (value.is_null()) return nullptr;
    if (!value.is_object()) {
        why = "kayıt bir sözlük değil";
        return nullptr;
    }
    const Json v = value.value("version", Json());
    if (!values::to_double(v) || *values::to_double(v) != *values::to_double(state_version())) {
        why = "sürümü farklı (" + values::text_of(v) + ")";
        return nullptr;
    }
    return value;
}

}  // namespace

ViewMemoryMixin::~ViewMemoryMixin() {
    // A write still running ends by itself; it no longer reports here.
    if (_ui_state_writer) QObject::disconnect(_ui_state_writer, nullptr, &win(), nullptr);
}

bool ViewMemoryMixin::_ui_state_ready() const {
    if (!config::get_bool("UI_STATE_ENABLED", true)) return false;
    const MainWindow& w = static_cast<const MainWindow&>(*this);
    return w.store_link && w.store_link->is_authenticated();
}

Json ViewMemoryMixin::fetch_ui_state() {
    if (!_ui_state_ready()) return Json::object();
    const MainWindow& w = win();
    try {
        const auto [ok, answer] = w.store_link->get_user_state(state_key(), state_timeout());
        if (!ok) {
            log().warning("Görünüm durumu okunamadı: " + (answer.is_string() ? answer.get<std::string>() : answer.dump()));
            return nullptr;
        }
        const Json value = answer.is_object() ? answer.value("value", Json()) : Json();
        std::string why;
        Json state = usable_state(value, why);
        if (!why.empty()) log().warning("Kayıtlı görünüm durumu yok sayıldı: " + why);
        return state.is_object() ? state : Json::object();
    } catch (...) {
        log().warning("Görünüm durumu okunamadı: " + guard::current_what());
        return nullptr;
    }
}

namespace {
Json member_or_absent(const Json& state, const char* key) {
    return state.is_object() && state.contains(key) ? state[key] : Json();
}

// A saved live identity map, cleaned and bounded by the very bound the writes use,
// so an odd setting means the same count on restore as on a write.
Json saved_identities(const Json& saved) {
    return teshis::canli_depoyu_temizle(saved, Json(DiagControlMixin::_teshis_canli_azami()));
}
}  // namespace

Json ViewMemoryMixin::capture_ui_state() {
    MainWindow& w = win();
    Json state = Json::object();
    state["version"] = state_version();
    // A copy: the record goes to a writer thread while the store lives on.
    if (w.teshis_canli.is_object() && !w.teshis_canli.empty()) state["teshis_canli"] = w.teshis_canli;
    try {
        Json sira = Json::array();
        for (const QString& k : w.serit_sirasi_sozlugu()) sira.push_back(k.toStdString());
        state["serit_sirasi"] = sira;
    } catch (...) {
        log().warning("Şerit sekme sırası okunamadı: " + guard::current_what());
    }
    try {
        state["serit_dugmeleri"] = w.serit_dugme_sozlugu();
    } catch (...) {
        log().warning("Şerit düğme sırası okunamadı: " + guard::current_what());
    }
    // Only a layout read from the stored state or changed here: before that
    // the stored one is left as it is. Null means the stored one goes.
    if (w._varlik_duzeni_bilinir) {
        try {
            state["varlik_duzeni"] = w.varlik_duzeni_sozluk();
        } catch (...) {
            state.erase("varlik_duzeni");
            log().warning("Varlık gruplaması okunamadı: " + guard::current_what());
        }
    }
    if (auto* dock = qobject_cast<MapLayersDock*>(w.dck_layers)) {
        try {
            state["katman_duzeni"] = dock->duzen_sozlugu();
        } catch (...) {
            log().warning("Katman düzeni okunamadı: " + guard::current_what());
        }
    }
    return state;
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

void ViewMemoryMixin::_katman_duzenini_geri_yukle(const Json& state) {
    if (_katman_duzenini_uygula(member_or_absent(state, "katman_duzeni"))) return;
    // The layout as built comes back rather than what the previous user left.
    if (auto* dock = qobject_cast<MapLayersDock*>(win().dck_layers)) _katman_duzenini_uygula(dock->varsayilan_duzen);
}

std::pair<bool, std::string> ViewMemoryMixin::_write_ui_state(const std::shared_ptr<store_link::StoreLink>& link,
                                                               const Json& captured, const std::string& key,
                                                               double timeout_sec) {
    try {
        const auto t0 = std::chrono::steady_clock::now();
        // A change of user while this runs must not put one user's state in another's record.
        const std::optional<std::string> token0 = link->token();
        const auto [ok, answer] = link->get_user_state(key, timeout_sec);
        if (!ok) return {false, "okunamadı: " + (answer.is_string() ? answer.get<std::string>() : answer.dump())};
        // Only the keys captured here are replaced; whatever else the stored
        // state holds (of this version) stays.
        std::string why;
        Json merged = usable_state(answer.is_object() ? answer.value("value", Json()) : Json(), why);
        if (!merged.is_object()) merged = Json::object();
        for (auto it = captured.begin(); it != captured.end(); ++it) merged[it.key()] = it.value();
        // An asset layout captured as nothing: the user has no groups left.
        if (captured.contains("varlik_duzeni") && captured["varlik_duzeni"].is_null()) merged.erase("varlik_duzeni");
        // A ribbon share the capture could not read is left out, not kept stale.
        // So is an empty identity store: identities cleared since must not come back.
        for (const char* own : {"teshis_canli", "serit_sirasi", "serit_dugmeleri", "katman_duzeni"})
            if (!captured.contains(own)) merged.erase(own);
        const double used = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double left = timeout_sec - used;
        if (left <= 0) return {false, "süre doldu, yazılmadı"};
        if (link->token() != token0) return {false, "oturum değişti, yazılmadı"};
        const auto [wok, wanswer] = link->save_user_state(merged, key, left);
        if (!wok) return {false, "yazılamadı: " + (wanswer.is_string() ? wanswer.get<std::string>() : wanswer.dump())};
        return {true, ""};
    } catch (...) {
        return {false, guard::current_what()};
    }
}

void ViewMemoryMixin::_ui_state_writes_settle() {
    if (_varlik_kayit_zamanlayici) _varlik_kayit_zamanlayici->stop();
    _ui_state_again = false;
    if (!_ui_state_writer) return;
    const auto ms = static_cast<qint64>((std::max(0.0, state_timeout()) + 1.0) * 1000);
    if (!_ui_state_writer->wait(QDeadlineTimer(ms)))
        log().warning("Görünüm durumu yazımı süresinde bitmedi; beklemeden devam ediliyor");
}

bool ViewMemoryMixin::save_ui_state() {
    try {
        _ui_state_writes_settle();
        if (!_ui_state_ready()) return false;
        const Json captured = capture_ui_state();
        const auto [ok, why] = _write_ui_state(win().store_link, captured, state_key(), state_timeout());
        if (!ok) log().warning("Görünüm durumu kaydedilemedi: " + why);
        return ok;
    } catch (...) {
        log().warning("Görünüm durumu kaydedilemedi: " + guard::current_what());
        return false;
    }
}

bool ViewMemoryMixin::save_ui_state_async() {
    try {
        if (!_ui_state_ready()) return false;
        if (_ui_state_writer) {
            _ui_state_again = true;
            return true;
        }
        MainWindow& w = win();
        const Json captured = capture_ui_state();
        auto link = w.store_link;
        const std::string key = state_key();
        const double timeout = state_timeout();
        auto outcome = std::make_shared<std::pair<bool, std::string>>(false, "");
        QThread* t = QThread::create([link, captured, key, timeout, outcome] {
            *outcome = _write_ui_state(link, captured, key, timeout);
        });
        t->setObjectName("ui_state_writer");
        _ui_state_writer = t;
        QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
        QObject::connect(t, &QThread::finished, &w, [this, outcome] {
            guard::run("Görünüm durumu kaydı sonuçlanamadı: ", [&] {
                _ui_state_writer = nullptr;
                ++_ui_state_writes;
                _ui_state_last_ok = outcome->first;
                if (outcome->first)
                    log().debug("Görünüm durumu kaydedildi");
                else
                    log().warning("Görünüm durumu kaydedilemedi: " + outcome->second);
                if (_ui_state_again) {
                    _ui_state_again = false;
                    save_ui_state_async();
                }
            });
        });
        t->start();
        return true;
    } catch (...) {
        log().warning("Görünüm durumu kaydedilemedi: " + guard::current_what());
        return false;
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


bool ViewMemoryMixin::apply_window_layout() {
    MainWindow& w = win();
    if (!w._restored_ui_state.is_object()) w._restored_ui_state = fetch_ui_state();
    const Json& state = w._restored_ui_state;
    if (!state.is_object() || state.empty()) return false;
    try {
        w.varlik_duzenini_uygula(member_or_absent(state, "varlik_duzeni"), member_or_absent(state, "varlik_agaci_kapali"));
    } catch (...) {
        log().warning("Varlık gruplaması geri yüklenemedi: " + guard::current_what());
    }
    _katman_duzenini_uygula(member_or_absent(state, "katman_duzeni"));
    try {
        w.serit_sirasini_uygula(member_or_absent(state, "serit_sirasi"));
    } catch (...) {
        log().warning("Şerit sekme sırası geri yüklenemedi: " + guard::current_what());
    }
    w.serit_dugmelerini_uygula(member_or_absent(state, "serit_dugmeleri"));
    if (state.contains("teshis_canli")) {
        try {
            w.teshis_canli = saved_identities(state["teshis_canli"]);  // replaced, not merged
            if (w.is_cesium_ready) w.teshis_canli_it();
        } catch (...) {
            log().warning("Canlı teşhisler geri yüklenemedi: " + guard::current_what());
        }
    }
    _sync_panel_buttons();
    // No window geometry is kept in this build: the caller shows the window its own way.
    return false;
}

void ViewMemoryMixin::kullanici_ozellestirmelerini_yukle() {
    MainWindow& w = win();
    Json state = fetch_ui_state();
    // The user's own live identities, or none: the previous user's do not stay.
    try {
        // A failed read counts as nothing saved: the previous user's identities go all the same.
        const Json saved = member_or_absent(state, "teshis_canli");
        w.teshis_canli = saved_identities(values::truthy(saved) ? saved : Json::object());
    } catch (...) {
        log().warning("Canlı teşhisler yüklenemedi: " + guard::current_what());
    }
    if (w.is_cesium_ready) {
        try {
            w.teshis_canli_it();
        } catch (...) {
            log().warning("APP-6D / teşhisler haritaya itilemedi: " + guard::current_what());
        }
    }
    // A failed read keeps the orders on show (its warning is logged); the next change saves again.
    if (!state.is_object()) {
        // This user's stored asset layout was not read: no save may write over it.
        w._varlik_duzeni_bilinir = false;
        return;
    }
    try {
        w.varlik_duzenini_uygula(member_or_absent(state, "varlik_duzeni"), member_or_absent(state, "varlik_agaci_kapali"));
    } catch (...) {
        log().warning("Varlık gruplaması yüklenemedi: " + guard::current_what());
    }
    _katman_duzenini_geri_yukle(state);
    try {
        w.serit_sirasini_uygula(member_or_absent(state, "serit_sirasi"));
    } catch (...) {
        log().warning("Şerit sekme sırası yüklenemedi: " + guard::current_what());
    }
    try {
        w.serit_dugmelerini_uygula(member_or_absent(state, "serit_dugmeleri"));
    } catch (...) {
        log().warning("Şerit düğme sırası yüklenemedi: " + guard::current_what());
    }
}

void ViewMemoryMixin::kullanici_temasini_uygula() {
    try {
        const Json settings = account_control::account_control().get_current_user_settings();
        Json theme = settings.is_object() ? settings.value("theme", Json()) : Json();
        skin_control::apply_theme(theme.is_string() && !theme.get<std::string>().empty() ? QString::fromStdString(theme.get<std::string>())
                                                                          : QString("system"));
    } catch (...) {
        log().warning("Tema uygulanamadı: " + guard::current_what());
    }
}

void ViewMemoryMixin::_sync_panel_buttons() {
    MainWindow& w = win();
    const auto sync = [](QAbstractButton* b, bool visible) {
        if (!b) return;
        const QSignalBlocker block(b);
        b->setChecked(visible);
    };
    const auto shown = [](QWidget* d) { return d && d->isVisible(); };
    sync(w.btn_toggle_search, shown(w.search_dock));
    sync(w.btn_toggle_ai, shown(w.ai_dock));
    sync(w.btn_toggle_assets, shown(w.dck_blue) || shown(w.dck_red));
    sync(w.btn_toggle_layers, shown(w.dck_layers));
    sync(w.btn_toggle_perf, shown(w.dck_perf));
    sync(w.btn_toggle_asterix_panel, shown(w.asterix_dock));
}

// The camera and scene parts of the view state are not kept in this build.
void ViewMemoryMixin::apply_scene_state() {}
