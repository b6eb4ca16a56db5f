#pragma once
// Helpers shared by the live-feed files.

#include "utils/guard.h"
#include "utils/json_text.h"
#include "utils/logger.h"

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

class MainWindow;
class QWidget;

namespace live_feeds_internal {

logging::Logger& log();
// A modal box parented to `ebeveyn`, its text shown as plain text.
void kutu(QWidget* ebeveyn, bool uyari, const QString& baslik, const QString& metin);
// The session user holds "run_live_analysis".
bool yetkili();

// What a track's card says of a live analysis run that gave no detection, so
// that a run that found nothing is not taken for one still waiting.
inline constexpr const char* CANLI_RADAR_YOK = "Not run: no active radar";
inline constexpr const char* CANLI_IRTIFA_YOK = "Not run: the aircraft has no altitude";
// The card's word when the analysed aircraft is lost and its analysis ended.
inline constexpr const char* CANLI_IZ_KAYBOLDU = "Ended: track lost";
// "" when `results` holds a detection; else none of the `radar_sayisi` active radars detects it.
std::string canli_sonuc_notu(const Json& results, std::size_t radar_sayisi);
// A run that failed, with the engine's text.
std::string canli_hata_notu(const QString& metin);

// Ends a feed's thread: quit, then wait `ilk_ms` and, logging `uyari`, `ek_ms`
// more. A thread still running is never killed: detached from the window, it
// and its worker are deleted once it ends. True when it had ended.
bool akis_threadini_bitir(QThread* thread, QObject* worker, int ilk_ms, int ek_ms, const QString& uyari);
// The session token as a worker asks for it before each request, from its own thread.
std::function<std::optional<std::string>()> token_saglayici(const MainWindow& w);
// A feed's list text as a JSON array; throws for anything else.
Json liste_oku(const QString& metin, const char* ne);
// Records by the text of their id, a later one winning; entries that are not
// maps or have no id are left out with one warning. The kept ones go to `gecerli`.
Json kayit_haritasi(const Json& liste, Json* gecerli, const QString& etiket);

// The wiring of a worker on its own thread: moved there at once, each signal
// delivered on the receiver's thread only while `is_current` still names the
// worker (what a stopped worker had queued never reaches the window), its run
// started, under the guard, when the thread starts.
template <class W>
class FeedWiring {
public:
    FeedWiring(QThread* thread, W* worker, QObject* receiver, std::function<bool(const QObject*)> is_current)
        : thread_(thread), worker_(worker), receiver_(receiver), is_current_(std::move(is_current)) {
        worker_->moveToThread(thread_);
    }

    template <class C, class... A, class F>
    FeedWiring& on(void (C::*signal)(A...), F slot) {
        static_assert(std::is_base_of_v<C, W>);
        QPointer<W> p(worker_);
        auto current = is_current_;
        QObject::connect(worker_, signal, receiver_, [p, current, slot](A... a) {
            if (!current || (p && current(p.data()))) slot(a...);
        });
        return *this;
    }

    // Reached on the worker's own thread: for what only logs.
    template <class C, class... A, class F>
    FeedWiring& direct(void (C::*signal)(A...), F slot) {
        static_assert(std::is_base_of_v<C, W>);
        QObject::connect(worker_, signal, slot);
        return *this;
    }

    template <class C>
    void start(void (C::*run)(), const char* failure_prefix) {
        static_assert(std::is_base_of_v<C, W>);
        W* w = worker_;
        std::string prefix(failure_prefix);
        QObject::connect(thread_, &QThread::started, w, [w, run, prefix] {
            guard::run(prefix, [&] { (w->*run)(); });
        });
        thread_->start();
    }

private:
    QThread* thread_;
    W* worker_;
    QObject* receiver_;
    std::function<bool(const QObject*)> is_current_;
};

// Every feed's wiring starts here; a null `is_current` delivers every signal.
template <class W>
FeedWiring<W> wire_feed(QThread* thread, W* worker, QObject* receiver, std::function<bool(const QObject*)> is_current) {
    return FeedWiring<W>(thread, worker, receiver, std::move(is_current));
}

}  // namespace live_feeds_internal
