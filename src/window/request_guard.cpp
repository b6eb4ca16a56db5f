#include "window/request_guard.h"

#include "utils/net/egress_rules.h"
#include "utils/logger.h"

#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>

#include <algorithm>
#include <memory>

namespace request_guard {

YerelSunucuKesici::YerelSunucuKesici(QObject* parent) : QWebEngineUrlRequestInterceptor(parent) {}

bool YerelSunucuKesici::karar(const QUrl& url) {
    try {
        const std::string scheme = url.scheme().toLower().toStdString();
        if (std::any_of(YEREL_SEMALAR.begin(), YEREL_SEMALAR.end(), [&](const char* s) { return scheme == s; }))
            return true;
        // Encoded, as the request goes out: a decoded %20 is a space the strict parse refuses.
        const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
        if (egress_rules::sayfa_url_izinli(text)) {
            ++gecen;
            return true;
        }
        ++engellenen;
        egress_rules::engelle_ve_bildir(text, "Harita/JS");
        return false;
    } catch (const std::exception& e) {
        // A request that cannot be checked does not go out.
        try {
            applog::logger().error(std::string("Ağ kesicisi hatası (istek engellendi): ") + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            applog::logger().error("Ağ kesicisi hatası (istek engellendi): bilinmeyen hata");
        } catch (...) {
        }
    }
    return false;
}

void YerelSunucuKesici::interceptRequest(QWebEngineUrlRequestInfo& info) {
    bool ok = false;
    try {
        ok = karar(info.requestUrl());
    } catch (...) {
        ok = false;
    }
    if (!ok) info.block(true);
}

YerelSunucuKesici* kesiciyi_kur(QWebEngineProfile* profile) {
    if (!profile) {
        applog::logger().error("Ağ kesicisi kurulamadı: profil yok");
        return nullptr;
    }
    auto kesici = std::make_unique<YerelSunucuKesici>();
    try {
        profile->setUrlRequestInterceptor(kesici.get());
    } catch (const std::exception& e) {
        applog::logger().error(std::string("Ağ kesicisi kurulamadı: ") + e.what());
        return nullptr;
    }
    applog::logger().info("Harita/JS ağ kesicisi kuruldu — sahne yalnızca sunucuya çıkabilir");
    return kesici.release();
}

}  // namespace request_guard
