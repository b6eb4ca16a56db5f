// The globe page's side of the certificate pin: the web engine asks, the pin decides.
#pragma once

#include <optional>
#include <string>

class QWebEngineCertificateError;
class QWebEnginePage;

namespace cert_anchor {

std::string _makine_adi(const QWebEngineCertificateError& hata);

// The page's decision on a certificate the web engine did not accept.
bool qt_sertifika_kabul(const QWebEngineCertificateError& hata,
                        const std::optional<std::string>& pin = std::nullopt);

// Answers the page's certificateError signal with the pin's decision.
void sayfaya_bagla(QWebEnginePage* sayfa);

}  // namespace cert_anchor
