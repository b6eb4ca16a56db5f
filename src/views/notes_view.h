#pragma once
// The assistant's logbook window: the episodes of the central logbook server
// (or, when it does not answer, of the local logbook file) with their merged
// feedback; filters, a detail pane with a vote, note and correction editor,
// and the workbook and training-file exports.

#include "utils/json_text.h"

#include <QDialog>
#include <QMetaType>

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTextEdit;

// A loaded record, shared by the list and the table items that show it.
using DefterKaydi = std::shared_ptr<const Json>;
Q_DECLARE_METATYPE(DefterKaydi)

namespace notes_view {

// The table's short prompt: line feeds as spaces, cut to 40 characters with "...".
std::string kisa_istem(const Json& message);
// The detail pane's tool-call text ("No tools were called in this turn." for none).
std::string arac_metni(const Json& tool_calls);
// The detail pane's header line, every part of it escaped as a call line is.
std::string kunye_metni(const Json& ep);

}  // namespace notes_view

class AiDefterDialog : public QDialog {
    Q_OBJECT
public:
    explicit AiDefterDialog(QWidget* parent = nullptr);

    void _build_ui();
    void _verileri_yukle();
    void _filtrele();
    void _tabloyu_doldur(const std::vector<DefterKaydi>& kayitlar);
    void _istatistikleri_guncelle();
    void _on_satir_secildi();
    void _detay_goster(const Json& ep);
    void _detay_temizle();
    void _geri_bildirim_guncelle();
    void _excel_aktar();
    void _egitim_verisi_olustur();

    std::vector<DefterKaydi> _kayitlar;
    std::string _kaynak = "local";
    DefterKaydi _secili_kayit;
    // How many times the filter ran (one per load, one per filter change).
    int _filtre_sayisi = 0;

    QLabel* lbl_kaynak_durumu = nullptr;
    QLineEdit* txt_ara = nullptr;
    QComboBox* cmb_kullanici = nullptr;
    QComboBox* cmb_filtre = nullptr;
    QTableWidget* tbl_kayitlar = nullptr;
    QLabel* lbl_kunye = nullptr;
    QTextEdit* txt_detay_istem = nullptr;
    QTextEdit* txt_detay_araclar = nullptr;
    QTextEdit* txt_detay_yanit = nullptr;
    QComboBox* cmb_detay_oy = nullptr;
    QLineEdit* txt_detay_not = nullptr;
    QTextEdit* txt_detay_duzeltme = nullptr;
    QLabel* lbl_istatistik = nullptr;

private:
    // What the table and the search read of a loaded record, made once per load
    // rather than once per keystroke (local-time texts and lower-casing dominate).
    struct Satir {
        std::array<QString, 6> hucre;
        QString arama;  // the five searched texts, lower-cased, split by U+001F
    };
    std::vector<Satir> _satirlar;                           // parallel to _kayitlar
    std::unordered_map<const Json*, std::size_t> _satir_no;  // record -> its place there
};
