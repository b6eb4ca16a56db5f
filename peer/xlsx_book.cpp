/*
 * Turns rows of JSON cells into an xlsx file through libxlsxwriter. The writer walks sheets, rows
 * and cells in order, picks the library call from each value's JSON type, and lets the closing of
 * the workbook produce the file. The in-memory variant runs the same path into a temporary folder
 * and reads the result back, so both give the same kind of book.
 */
#include "peer/xlsx_book.h"

#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <stdexcept>

namespace peer {

void write_workbook(const QString& path, const std::vector<SheetSpec>& sheets) {
    const QByteArray p = path.toUtf8();
    lxw_workbook* wb = workbook_new(p.constData());
    if (!wb) throw std::runtime_error("cannot create workbook " + path.toStdString());
    // One format object per distinct code, shared by all sheets: two cells with "yyyy-mm-dd" get
    // the same pointer. The workbook owns the formats, so nothing here frees them.
    std::map<std::string, lxw_format*> formats;
    auto format_of = [&](const std::string& code) -> lxw_format* {
        auto it = formats.find(code);
        if (it != formats.end()) return it->second;
        lxw_format* f = workbook_add_format(wb);
        format_set_num_format(f, code.c_str());
        formats[code] = f;
        return f;
    };
    for (const auto& s : sheets) {
        // A null name makes libxlsxwriter number the sheet itself; a name it rejects, such as a
        // duplicate, comes back as a null sheet.
        lxw_worksheet* ws = workbook_add_worksheet(wb, s.name.empty() ? nullptr : s.name.c_str());
        if (!ws) {
            // Closing is what releases the workbook, so it has to come before the throw.
            workbook_close(wb);
            throw std::runtime_error("cannot add worksheet '" + s.name + "' to " + path.toStdString());
        }
        if (s.active) worksheet_activate(ws);
        for (std::size_t r = 0; r < s.rows.size(); ++r) {
            for (std::size_t c = 0; c < s.rows[r].size(); ++c) {
                const Json& v = s.rows[r][c];
                auto fit = s.formats.find({int(r), int(c)});
                lxw_format* f = fit == s.formats.end() ? nullptr : format_of(fit->second);
                const auto row = lxw_row_t(r);
                const auto col = lxw_col_t(c);
                if (v.is_null()) {
                    // A blank cell exists just to carry a format; without one there is nothing to
                    // store.
                    if (f) worksheet_write_blank(ws, row, col, f);
                } else if (v.is_boolean()) {
                    worksheet_write_boolean(ws, row, col, v.get<bool>() ? 1 : 0, f);
                } else if (v.is_number()) {
                    worksheet_write_number(ws, row, col, v.get<double>(), f);
                } else if (v.is_string()) {
                    worksheet_write_string(ws, row, col, v.get_ref<const std::string&>().c_str(), f);
                } else if (v.is_object() && v.contains("formula")) {
                    const std::string formula = v["formula"].get<std::string>();
                    // The conditional yields a temporary whose life this reference extends. A
                    // formula without a value gets the cached result 0.
                    const Json& cached = v.contains("value") ? v["value"] : Json(0);
                    if (cached.is_string())
                        worksheet_write_formula_str(ws, row, col, formula.c_str(), f, cached.get_ref<const std::string&>().c_str());
                    else
                        worksheet_write_formula_num(ws, row, col, formula.c_str(), f, cached.get<double>());
                } else {
                    // Arrays, and objects without a formula, end up as their JSON text.
                    worksheet_write_string(ws, row, col, json_text::dumps(v).c_str(), f);
                }
            }
        }
    }
    // The file is assembled here, so an unwritable path shows up at this point and not at
    // workbook_new.
    const lxw_error err = workbook_close(wb);
    if (err != LXW_NO_ERROR)
        throw std::runtime_error("cannot write workbook " + path.toStdString() + ": " + lxw_strerror(err));
}

QByteArray workbook_bytes(const std::vector<SheetSpec>& sheets) {
    // The folder and the file in it go when this object is destroyed, after the bytes have been
    // read.
    QTemporaryDir dir;
    if (!dir.isValid()) throw std::runtime_error("no temporary folder for a workbook");
    const QString path = dir.filePath("book.xlsx");
    write_workbook(path, sheets);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read back " + path.toStdString());
    return f.readAll();
}

}  // namespace peer
