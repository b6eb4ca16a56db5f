#include "window/custom_web_page.h"

#include "utils/net/cert_anchor.h"
#include "window/cert_anchor_page.h"

#include <QWebEngineCertificateError>

#include <cstdio>
#include <mutex>

namespace shell_builder {

namespace {
std::mutex g_check_mutex;
CertificateCheck& check_slot() {
    static CertificateCheck check;
    return check;
}

void write_stdout(const QString& line) {
    const QByteArray b = line.toUtf8();
    std::fwrite(b.constData(), 1, std::size_t(b.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
}  // namespace

void set_certificate_check(CertificateCheck check) {
    std::lock_guard lk(g_check_mutex);
    check_slot() = std::move(check);
}

CustomWebEnginePage::CustomWebEnginePage(QObject* parent) : QWebEnginePage(parent) {
    console_sink = write_stdout;
    connect(this, &QWebEnginePage::certificateError, this, [this](const QWebEngineCertificateError& e) {
        QWebEngineCertificateError err = e;
        if (certificateError(err))
            err.acceptCertificate();
        else
            err.rejectCertificate();
    });
}

bool CustomWebEnginePage::certificateError(const QWebEngineCertificateError& error) {
    CertificateCheck check;
    {
        std::lock_guard lk(g_check_mutex);
        check = check_slot();
    }
    try {
        // The network layer's pin check, looked up at each error.
        if (!check) return cert_anchor::qt_sertifika_kabul(error);
        return check(error);
    } catch (...) {
        return false;
    }
}

void CustomWebEnginePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message,
                                                   int lineNumber, const QString&) {
    // UTF-8 output takes every character, so no replacement is needed here.
    const QString line = QStringLiteral("[JS] ") + message + QStringLiteral(" (Line: ") +
                         QString::number(lineNumber) + QStringLiteral(")");
    if (console_sink)
        console_sink(line);
    else
        write_stdout(line);
}

}  // namespace shell_builder
