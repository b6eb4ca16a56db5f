#pragma once
// The globe page's request filter: local resources pass, everything else only
// to our own servers and this machine.

#include <QWebEngineUrlRequestInterceptor>

#include <array>
#include <atomic>
#include <string>

class QWebEngineProfile;
class QUrl;

namespace request_guard {

inline const std::array<const char*, 8> YEREL_SEMALAR = {"file",   "data",         "blob",
                                                        "qrc",    "about",        "chrome",
                                                        "chrome-error", "chrome-extension"};

class YerelSunucuKesici : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit YerelSunucuKesici(QObject* parent = nullptr);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    // The decision on one URL: true lets it go ahead. Counts and logs as the
    // interceptor does; a failure while checking blocks.
    bool karar(const QUrl& url);

    std::atomic<int> engellenen{0};
    std::atomic<int> gecen{0};
};

// Installs a new interceptor on the profile; the caller owns it. Nothing on failure.
YerelSunucuKesici* kesiciyi_kur(QWebEngineProfile* profile);

}  // namespace request_guard
