#include "support/xlsx_fixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

#include <stdexcept>

namespace xlsx_fixture {

QByteArray bytes(const Rows& rows) {
    SheetSpec s;
    s.rows = rows;
    return bytes(std::vector<SheetSpec>{s});
}

QByteArray zip_bytes(const std::map<std::string, std::string>& parts) {
    QTemporaryDir dir;
    if (!dir.isValid()) throw std::runtime_error("no temporary folder for an archive");
    const QByteArray path = dir.filePath("parts.zip").toUtf8();
    zipFile zf = zipOpen(path.constData(), APPEND_STATUS_CREATE);
    if (!zf) throw std::runtime_error("cannot create archive");
    for (const auto& [name, content] : parts) {
        zip_fileinfo info{};
        if (zipOpenNewFileInZip(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION) != ZIP_OK ||
            zipWriteInFileInZip(zf, content.data(), unsigned(content.size())) != ZIP_OK || zipCloseFileInZip(zf) != ZIP_OK) {
            zipClose(zf, nullptr);
            throw std::runtime_error("cannot write archive part " + name);
        }
    }
    if (zipClose(zf, nullptr) != ZIP_OK) throw std::runtime_error("cannot close archive");
    QFile f(QString::fromUtf8(path));
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read back archive");
    return f.readAll();
}

}  // namespace xlsx_fixture
