#pragma once
// The globe page's own page class: console lines to standard output, and TLS
// certificate errors decided by the certificate-pin check only.

#include <QWebEngineHistory>  // complete: the Json metatype checks its stream operators
#include <QWebEnginePage>

#include <functional>

class QWebEngineCertificateError;

namespace shell_builder {

// Replaces the pin check that decides a page certificate error (by default the
// network layer's `qt_sertifika_kabul`); tests install their own.
using CertificateCheck = std::function<bool(const QWebEngineCertificateError&)>;
void set_certificate_check(CertificateCheck check);

class CustomWebEnginePage : public QWebEnginePage {
    Q_OBJECT
public:
    // Works on the default profile.
    explicit CustomWebEnginePage(QObject* parent = nullptr);

    // Where console lines go; standard output unless replaced (tests).
    std::function<void(const QString&)> console_sink;

    // The verdict on one certificate error; false when no check is installed or it fails.
    bool certificateError(const QWebEngineCertificateError& error);

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;
};

}  // namespace shell_builder
