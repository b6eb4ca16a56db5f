#include "utils/net/api_client.h"

#include "config.h"
#include "utils/values.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <stdexcept>

namespace api_client {

std::string user_agent() {
    auto v = config::get("HTTP_USER_AGENT");
    if (!v || v->is_null()) throw std::runtime_error("HTTP_USER_AGENT ayarı tanımlı değil");
    return values::text_of(*v);
}

bool valid_utf8(std::string_view bytes) {
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = dec(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    (void)s;
    return !dec.hasError();
}

Json strict_json(std::string_view body) {
    if (!valid_utf8(body)) throw std::runtime_error("yanıt geçerli UTF-8 değil");
    json_text::ParseOptions opts;
    opts.allow_bom = false;  // such a body is not taken as JSON
    return json_text::loads(body, opts);
}

Json strict_json(const QByteArray& body) {
    return strict_json(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}

}  // namespace api_client
