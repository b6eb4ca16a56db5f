#include "utils/xlsx_reader.h"

#include <QFile>
#include <QXmlStreamReader>

#include <unzip.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace xlsx_reader {

namespace {

// Outside input: refuse archives that would unpack to more than this.
constexpr std::uint64_t kMaxEntryBytes = 256ull * 1024 * 1024;
constexpr std::uint64_t kMaxTotalBytes = 512ull * 1024 * 1024;
// Cells a sheet may spread over (gaps included): a few far-apart cells must
// not make the reader allocate without bound.
constexpr std::size_t kMaxCellSlots = 2'000'000;

struct MemStream {
    const QByteArray* data = nullptr;
    std::uint64_t pos = 0;
};

voidpf ZCALLBACK mem_open(voidpf opaque, const void*, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    auto* s = static_cast<MemStream*>(opaque);
    s->pos = 0;
    return s;
}

uLong ZCALLBACK mem_read(voidpf, voidpf stream, void* buf, uLong size) {
    auto* s = static_cast<MemStream*>(stream);
    const auto total = static_cast<std::uint64_t>(s->data->size());
    if (s->pos >= total) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(size, total - s->pos);
    std::memcpy(buf, s->data->constData() + s->pos, n);
    s->pos += n;
    return static_cast<uLong>(n);
}

uLong ZCALLBACK mem_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK mem_tell(voidpf, voidpf stream) { return static_cast<MemStream*>(stream)->pos; }

long ZCALLBACK mem_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* s = static_cast<MemStream*>(stream);
    const auto total = static_cast<std::uint64_t>(s->data->size());
    std::uint64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = s->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = total; break;
    default: return -1;
    }
    const std::uint64_t np = base + offset;
    if (np > total) return -1;
    s->pos = np;
    return 0;
}

int ZCALLBACK mem_close(voidpf, voidpf) { return 0; }
int ZCALLBACK mem_error(voidpf, voidpf) { return 0; }

// Every entry of the archive that a workbook reader needs (XML parts).
std::map<std::string, QByteArray> unzip_parts(const QByteArray& data) {
    MemStream ms;
    ms.data = &data;
    zlib_filefunc64_def io{};
    io.zopen64_file = mem_open;
    io.zread_file = mem_read;
    io.zwrite_file = mem_write;
    io.ztell64_file = mem_tell;
    io.zseek64_file = mem_seek;
    io.zclose_file = mem_close;
    io.zerror_file = mem_error;
    io.opaque = &ms;

    unzFile zf = unzOpen2_64("workbook", &io);
    if (!zf) throw XlsxError("not an xlsx workbook (no zip archive)");
    std::unique_ptr<void, int (*)(unzFile)> closer(zf, unzClose);

    std::map<std::string, QByteArray> parts;
    std::uint64_t total = 0;
    int rc = unzGoToFirstFile(zf);
    while (rc == UNZ_OK) {
        unz_file_info64 info{};
        char name[1024];
        if (unzGetCurrentFileInfo64(zf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw XlsxError("damaged xlsx workbook (bad directory entry)");
        std::string n(name);
        const bool wanted = n.ends_with(".xml") || n.ends_with(".rels");
        if (wanted) {
            if (info.uncompressed_size > kMaxEntryBytes || total + info.uncompressed_size > kMaxTotalBytes)
                throw XlsxError("xlsx workbook too large: " + n);
            if (unzOpenCurrentFile(zf) != UNZ_OK) throw XlsxError("damaged xlsx workbook: cannot open " + n);
            QByteArray buf;
            buf.resize(qsizetype(info.uncompressed_size));
            qsizetype got = 0;
            while (got < buf.size()) {
                const int r = unzReadCurrentFile(zf, buf.data() + got, unsigned(std::min<qsizetype>(buf.size() - got, 1 << 20)));
                if (r < 0) {
                    unzCloseCurrentFile(zf);
                    throw XlsxError("damaged xlsx workbook: cannot read " + n);
                }
                if (r == 0) break;
                got += r;
            }
            const bool crc_ok = unzCloseCurrentFile(zf) == UNZ_OK;
            if (got != buf.size() || !crc_ok) throw XlsxError("damaged xlsx workbook: " + n);
            total += info.uncompressed_size;
            parts.emplace(std::move(n), std::move(buf));
        }
        rc = unzGoToNextFile(zf);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) throw XlsxError("damaged xlsx workbook (bad directory)");
    return parts;
}

std::string str(QStringView v) { return v.toString().toStdString(); }

// A relationship target against the folder of the part that names it.
std::string resolve(const std::string& base_dir, const std::string& target) {
    std::string t = target;
    std::vector<std::string> parts;
    if (!t.empty() && t.front() == '/') {
        t.erase(0, 1);
    } else {
        std::size_t start = 0;
        while (start < base_dir.size()) {
            auto slash = base_dir.find('/', start);
            if (slash == std::string::npos) slash = base_dir.size();
            if (slash > start) parts.push_back(base_dir.substr(start, slash - start));
            start = slash + 1;
        }
    }
    std::size_t start = 0;
    while (start <= t.size()) {
        auto slash = t.find('/', start);
        if (slash == std::string::npos) slash = t.size();
        std::string seg = t.substr(start, slash - start);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

std::string dir_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string rels_of(const std::string& path) {
    const std::string d = dir_of(path);
    const std::string file = path.substr(d.empty() ? 0 : d.size() + 1);
    return (d.empty() ? std::string() : d + "/") + "_rels/" + file + ".rels";
}

// Id -> (type, target) of a relationships part.
std::map<std::string, std::pair<std::string, std::string>> read_rels(const QByteArray& xml) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == u"Relationship") {
            const auto a = r.attributes();
            out[str(a.value("Id"))] = {str(a.value("Type")), str(a.value("Target"))};
        }
    }
    if (r.hasError()) throw XlsxError("damaged xlsx workbook (relationships): " + r.errorString().toStdString());
    return out;
}

// "_x000D_" escapes of spreadsheet text.
std::string unescape_ooxml(const QString& s) {
    if (!s.contains(u"_x")) return s.toStdString();
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'_' && i + 6 < s.size() && s[i + 1] == u'x' && s[i + 6] == u'_') {
            bool ok = false;
            const uint code = s.mid(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out += QChar(char16_t(code));
                i += 6;
                continue;
            }
        }
        out += s[i];
    }
    return out.toStdString();
}

// Concatenated <t> texts of a string item, without phonetic runs.
std::string read_string_item(QXmlStreamReader& r, QStringView end_name) {
    QString text;
    int phonetic = 0;
    while (!r.atEnd()) {
        auto tok = r.readNext();
        if (tok == QXmlStreamReader::StartElement) {
            if (r.name() == u"rPh") ++phonetic;
            else if (r.name() == u"t") {
                const QString t = r.readElementText(QXmlStreamReader::IncludeChildElements);
                if (!phonetic) text += t;
            }
        } else if (tok == QXmlStreamReader::EndElement) {
            if (r.name() == u"rPh") --phonetic;
            else if (r.name() == end_name) break;
        }
    }
    return unescape_ooxml(text);
}

std::string builtin_format(int id) {
    switch (id) {
    case 0: return "General";
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/?\?";
    case 14: return "mm-dd-yy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yy h:mm";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mmss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return "General";
    }
}

// "A1" -> column index 0; -1 when there is no column part.
int column_of(QStringView ref) {
    int col = 0;
    int n = 0;
    for (QChar c : ref) {
        const char16_t u = c.unicode();
        if (u >= 'A' && u <= 'Z') col = col * 26 + (u - 'A' + 1);
        else if (u >= 'a' && u <= 'z') col = col * 26 + (u - 'a' + 1);
        else break;
        if (++n > 4) return -1;
    }
    return n ? col - 1 : -1;
}

Json number_of(const QString& text) {
    const std::string t = text.trimmed().toStdString();
    if (t.empty()) return nullptr;
    const bool integral = t.find_first_of(".eE") == std::string::npos;
    if (integral) {
        try {
            std::size_t used = 0;
            long long v = std::stoll(t, &used);
            if (used == t.size()) return v;
        } catch (...) {
        }
    }
    try {
        std::size_t used = 0;
        double d = std::stod(t, &used);
        if (used == t.size()) return d;
    } catch (...) {
    }
    return text.toStdString();
}

}  // namespace

Workbook Workbook::open(const QString& path) {
    QFile f(path);
    if (!f.exists()) throw XlsxError("no such file: " + path.toStdString());
    if (!f.open(QIODevice::ReadOnly)) throw XlsxError("cannot open " + path.toStdString() + ": " + f.errorString().toStdString());
    return from_bytes(f.readAll());
}

Workbook Workbook::from_bytes(const QByteArray& data) {
    Workbook wb;
    wb.entries_ = unzip_parts(data);
    wb.load();
    return wb;
}

const QByteArray* Workbook::entry(const std::string& name) const {
    auto it = entries_.find(name);
    if (it != entries_.end()) return &it->second;
    // Some writers differ in letter case.
    const QString want = QString::fromStdString(name);
    for (const auto& [k, v] : entries_)
        if (QString::fromStdString(k).compare(want, Qt::CaseInsensitive) == 0) return &v;
    return nullptr;
}

void Workbook::load() {
    std::string wb_path = "xl/workbook.xml";
    if (const QByteArray* root = entry("_rels/.rels")) {
        for (const auto& [id, rel] : read_rels(*root))
            if (rel.first.ends_with("/officeDocument")) wb_path = resolve("", rel.second);
    }
    const QByteArray* wb = entry(wb_path);
    if (!wb) throw XlsxError("not an xlsx workbook (no " + wb_path + ")");

    std::map<std::string, std::pair<std::string, std::string>> rels;
    if (const QByteArray* r = entry(rels_of(wb_path))) rels = read_rels(*r);
    const std::string base = dir_of(wb_path);

    {
        QXmlStreamReader r(*wb);
        bool seen_view = false;
        while (!r.atEnd()) {
            if (r.readNext() != QXmlStreamReader::StartElement) continue;
            if (r.name() == u"workbookPr") {
                const auto v = r.attributes().value("date1904");
                date1904_ = v == u"1" || v == u"true";
            } else if (r.name() == u"workbookView") {
                // The first view is the one the program opens with.
                if (!seen_view) {
                    bool ok = false;
                    const long long tab = r.attributes().value("activeTab").toLongLong(&ok);
                    if (ok && tab >= 0) active_ = std::size_t(tab);
                    seen_view = true;
                }
            } else if (r.name() == u"sheet") {
                std::string name, rid;
                for (const auto& a : r.attributes()) {
                    if (a.name() == u"name") name = str(a.value());
                    else if (a.name() == u"id" && !a.namespaceUri().isEmpty()) rid = str(a.value());
                }
                auto it = rels.find(rid);
                names_.push_back(name);
                sheet_paths_.push_back(it == rels.end() ? std::string() : resolve(base, it->second.second));
            }
        }
        if (r.hasError()) throw XlsxError("damaged xlsx workbook (workbook part): " + r.errorString().toStdString());
    }

    std::string sst_path, styles_path;
    for (const auto& [id, rel] : rels) {
        if (rel.first.ends_with("/sharedStrings")) sst_path = resolve(base, rel.second);
        else if (rel.first.ends_with("/styles")) styles_path = resolve(base, rel.second);
    }
    if (sst_path.empty()) sst_path = base + "/sharedStrings.xml";
    if (styles_path.empty()) styles_path = base + "/styles.xml";

    if (const QByteArray* sst = entry(sst_path)) {
        QXmlStreamReader r(*sst);
        while (!r.atEnd()) {
            if (r.readNext() == QXmlStreamReader::StartElement && r.name() == u"si")
                shared_strings_.push_back(read_string_item(r, u"si"));
        }
        if (r.hasError()) throw XlsxError("damaged xlsx workbook (shared strings): " + r.errorString().toStdString());
    }

    if (const QByteArray* st = entry(styles_path)) {
        std::map<int, std::string> custom;
        QXmlStreamReader r(*st);
        bool in_cell_xfs = false;
        while (!r.atEnd()) {
            const auto tok = r.readNext();
            if (tok == QXmlStreamReader::StartElement) {
                if (r.name() == u"numFmt") {
                    const auto a = r.attributes();
                    custom[a.value("numFmtId").toInt()] = unescape_ooxml(a.value("formatCode").toString());
                } else if (r.name() == u"cellXfs") {
                    in_cell_xfs = true;
                } else if (in_cell_xfs && r.name() == u"xf") {
                    const int id = r.attributes().value("numFmtId").toInt();
                    auto it = custom.find(id);
                    xf_formats_.push_back(it != custom.end() ? it->second : builtin_format(id));
                }
            } else if (tok == QXmlStreamReader::EndElement && r.name() == u"cellXfs") {
                in_cell_xfs = false;
            }
        }
        if (r.hasError()) throw XlsxError("damaged xlsx workbook (styles): " + r.errorString().toStdString());
    }
    xf_dates_.reserve(xf_formats_.size());
    for (const auto& code : xf_formats_) xf_dates_.push_back(is_date_format(code));
}

Sheet Workbook::sheet(std::size_t index) const {
    if (index >= names_.size()) throw std::out_of_range("worksheet index out of range");
    Sheet out;
    out.name = names_[index];
    const QByteArray* xml = sheet_paths_[index].empty() ? nullptr : entry(sheet_paths_[index]);
    if (!xml) throw XlsxError("damaged xlsx workbook: worksheet '" + out.name + "' is missing");

    QXmlStreamReader r(*xml);
    long long row_no = 0;  // 1-based number of the row being read
    Row* row = nullptr;
    std::size_t cell_slots = 0;
    while (!r.atEnd()) {
        const auto tok = r.readNext();
        if (tok != QXmlStreamReader::StartElement) continue;
        if (r.name() == u"row") {
            bool ok = false;
            long long n = r.attributes().value("r").toLongLong(&ok);
            if (!ok || n <= row_no) n = row_no + 1;
            if (n > 1048576) throw XlsxError("damaged xlsx workbook: row number out of range");
            out.rows.resize(std::size_t(n));
            row_no = n;
            row = &out.rows.back();
        } else if (r.name() == u"c" && row) {
            const auto a = r.attributes();
            int col = column_of(a.value("r"));
            if (col < 0) col = int(row->size());
            if (col > 16383) throw XlsxError("damaged xlsx workbook: column out of range");
            const QString type = a.value("t").toString();
            Cell cell;
            bool ok_style = false;
            const int style = a.value("s").toInt(&ok_style);
            std::size_t xf = xf_formats_.size();
            if (ok_style && style >= 0 && std::size_t(style) < xf_formats_.size()) xf = std::size_t(style);
            else if (!xf_formats_.empty()) xf = 0;
            const bool date_style = xf < xf_formats_.size() && xf_dates_[xf];
            if (xf < xf_formats_.size()) cell.number_format = xf_formats_[xf];

            QString v;
            bool has_v = false;
            std::string inline_text;
            bool has_inline = false;
            while (!r.atEnd()) {
                const auto t2 = r.readNext();
                if (t2 == QXmlStreamReader::StartElement) {
                    if (r.name() == u"v") {
                        v = r.readElementText();
                        has_v = true;
                    } else if (r.name() == u"is") {
                        inline_text = read_string_item(r, u"is");
                        has_inline = true;
                    } else {
                        r.skipCurrentElement();  // <f> and extensions: cached values only
                    }
                } else if (t2 == QXmlStreamReader::EndElement && r.name() == u"c") {
                    break;
                }
            }
            if (type == u"s") {
                bool ok = false;
                const long long i = v.toLongLong(&ok);
                if (has_v && ok && i >= 0 && std::size_t(i) < shared_strings_.size()) cell.value = shared_strings_[std::size_t(i)];
                else if (has_v) throw XlsxError("damaged xlsx workbook: shared string index out of range");
            } else if (type == u"inlineStr") {
                if (has_inline) cell.value = inline_text;
            } else if (type == u"str" || type == u"e" || type == u"d") {
                if (has_v) cell.value = unescape_ooxml(v);
            } else if (type == u"b") {
                if (has_v) cell.value = v.trimmed() == u"1" || v.trimmed() == u"true";
            } else if (has_v) {
                cell.value = number_of(v);
                if (date_style && cell.value.is_number())
                    cell.date = serial_to_datetime(cell.value.get<double>(), date1904_);
            }
            if (std::size_t(col) >= row->size()) {
                cell_slots += std::size_t(col) + 1 - row->size();
                if (cell_slots > kMaxCellSlots) throw XlsxError("xlsx worksheet too large: '" + out.name + "'");
                row->resize(std::size_t(col) + 1);
            }
            (*row)[std::size_t(col)] = std::move(cell);
        }
    }
    if (r.hasError()) throw XlsxError("damaged xlsx workbook (worksheet '" + out.name + "'): " + r.errorString().toStdString());
    // Cells written only for their style carry no value: trim them off row ends.
    for (auto& rw : out.rows)
        while (!rw.empty() && rw.back().value.is_null()) rw.pop_back();
    return out;
}

std::vector<std::vector<Json>> Workbook::values(std::size_t index) const {
    Sheet s = sheet(index);
    std::vector<std::vector<Json>> out;
    out.reserve(s.rows.size());
    for (auto& row : s.rows) {
        std::vector<Json> vals;
        vals.reserve(row.size());
        for (auto& c : row) vals.push_back(std::move(c.value));
        out.push_back(std::move(vals));
    }
    return out;
}

bool is_date_format(const std::string& code) {
    // Letters inside quotes, after a backslash or in [colour] brackets are
    // literal; elapsed-time brackets such as [h] are time.
    bool quoted = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (quoted) {
            if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') { quoted = true; continue; }
        if (c == '\\' || c == '_' || c == '*') { ++i; continue; }
        if (c == '[') {
            auto end = code.find(']', i);
            if (end == std::string::npos) return false;
            const std::string in = code.substr(i + 1, end - i - 1);
            if (!in.empty() && (in[0] == 'h' || in[0] == 'H' || in[0] == 'm' || in[0] == 'M' || in[0] == 's' || in[0] == 'S'))
                return true;
            i = end;
            continue;
        }
        if (c == ';') break;  // the first section decides
        switch (c) {
        case 'd': case 'D': case 'm': case 'M': case 'y': case 'Y':
        case 'h': case 'H': case 's': case 'S':
            return true;
        default: break;
        }
    }
    return false;
}

std::optional<QDateTime> serial_to_datetime(double serial, bool date1904) {
    if (!std::isfinite(serial) || std::fabs(serial) > 3e6) return std::nullopt;
    // 1900 system: day 60 is the non-existent 29 Feb 1900; serials from 61 on
    // count from 30 Dec 1899, those below from 31 Dec 1899.
    QDate epoch = date1904 ? QDate(1904, 1, 1) : (serial < 60.0 ? QDate(1899, 12, 31) : QDate(1899, 12, 30));
    const double day = std::floor(serial);
    long long ms = std::llround((serial - day) * 86400000.0);
    QDateTime t(epoch.addDays(qint64(day)), QTime(0, 0), Qt::UTC);
    return t.addMSecs(ms);
}

}  // namespace xlsx_reader
