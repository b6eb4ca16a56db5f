#pragma once
// The shared parameter workbooks and RCS models, read from the data server on
// demand. Nothing is cached; while the data server is not connected nothing is
// read and callers get null.

#include "utils/json_text.h"
#include "utils/net/http_opener.h"

#include <QBuffer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace replica_client {

inline const QString SUNUCU_YOK_NOTU =
    QString::fromUtf8("\u26a0 Hazır parametreler sunucudan alınamadı \u2014 değerleri elle girin.");
inline const std::vector<std::string> SYNC_FILES = {"defance.xlsx", "radar.xlsx", "rocket.xlsx"};
inline const std::vector<std::string> SYNC_DIRS = {"rcs_models"};

// RFC 3986 quoting of a relative path; "/" stays.
std::string encode_path(const std::string& rel_path);
// A model's key: its file name without the extension.
std::string model_key(const std::string& name);
// REPLICA_CLIENT_TIMEOUT in seconds; throws when it is not defined or no finite number.
double default_timeout();

class ReplicaClientManager {
public:
    // A null `timeout` takes REPLICA_CLIENT_TIMEOUT, which must be defined.
    explicit ReplicaClientManager(const std::optional<std::string>& server_url,
                                  std::optional<double> timeout = std::nullopt);

    bool is_available() const { return _server_url.has_value(); }
    const std::optional<std::string>& server_url() const { return _server_url; }
    double timeout() const { return _timeout; }

    std::optional<QByteArray> fetch_file(const std::string& rel_path) const;
    // A read-only stream over the workbook, at its first byte.
    std::unique_ptr<QBuffer> fetch_xlsx(const std::string& filename) const;
    // File name without extension -> decoded document; null when none was read.
    std::optional<Json> fetch_rcs_models() const;
    std::optional<std::vector<Json>> _get_rcs_file_list() const;

private:
    std::optional<std::string> _server_url;
    double _timeout = 0;
};

std::unique_ptr<ReplicaClientManager> sunucu_senkronu();
std::unique_ptr<QBuffer> parametre_dosyasi_oku(const std::string& filename);
http_opener::HeaderList _oturum_basligi();

}  // namespace replica_client
