#include "window/cert_anchor_page.h"

#include "utils/logger.h"
#include "utils/net/cert_anchor.h"
#include "utils/values.h"

#include <QWebEngineCertificateError>
#include <QWebEngineHistory>  // complete type: Json metatype probes its stream operators
#include <QWebEnginePage>

#include <exception>

namespace cert_anchor {

namespace {
logging::Logger& log() { return logging::getLogger("utils.cert_anchor"); }
}  // namespace

std::string _makine_adi(const QWebEngineCertificateError& hata) {
    try {
        return values::ascii_lower(hata.url().host().toStdString());
    } catch (...) {
        return {};
    }
}

bool qt_sertifika_kabul(const QWebEngineCertificateError& hata, const std::optional<std::string>& pin) {
    std::optional<std::string> p = pin;
    if (!p) {
        const auto table = pinli_makineler();
        auto it = table.find(_makine_adi(hata));
        if (it != table.end() && !it->second.empty()) p = it->second;
    }
    QList<QSslCertificate> chain;
    try {
        chain = hata.certificateChain();
    } catch (const std::exception& e) {
        log().warning(std::string("Sertifika zinciri okunamadı, reddedildi: ") + e.what());
        return false;
    }
    return sertifika_karari(hata.url(), chain, p);
}

void sayfaya_bagla(QWebEnginePage* sayfa) {
    if (!sayfa) return;
    QObject::connect(sayfa, &QWebEnginePage::certificateError, sayfa, [](const QWebEngineCertificateError& e) {
        QWebEngineCertificateError hata = e;
        bool kabul = false;
        try {
            kabul = qt_sertifika_kabul(hata);
        } catch (const std::exception& ex) {
            log().warning(std::string("Sahne sertifikası karara bağlanamadı, reddedildi: ") + ex.what());
        } catch (...) {
            log().warning("Sahne sertifikası karara bağlanamadı, reddedildi");
        }
        if (kabul) hata.acceptCertificate();
        else hata.rejectCertificate();
    });
}

}  // namespace cert_anchor
