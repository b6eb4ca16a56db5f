/*
 * Shows the assistant's recorded turns in a dialog: a filtered table on one side, the chosen turn
 * and its feedback form on the other, and two exports below. Loading turns the records into ready
 * cell texts and one search text apiece; filtering then picks records, refills the table and shows
 * the first match. Records are shared and immutable, and a record's address is the key to its
 * prepared texts, so the records, the texts and the index must be replaced together. Saving
 * feedback writes to the local logbook and the server, then loads everything again instead of
 * changing records in memory.
 */
#include "views/notes_view.h"

#include "ai_agent/defter.h"
#include "ai_agent/rag.h"
#include "utils/guard.h"
#include "utils/values.h"

#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <set>

namespace {

const Json& member(const Json& obj, const char* key) { return values::member(obj, key); }
// Asks for a usable value and not mere presence: a key that exists but holds null counts as unset.
bool set(const Json& obj, const char* key) { return values::truthy(member(obj, key)); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// A text member as the window shows it ("" when unset or not a text).
std::string text(const Json& obj, const char* key) {
    const Json& v = member(obj, key);
    return v.is_null() ? std::string() : values::text_of(v);
}

// The name a record stands under: its asker, else who gave its feedback.
std::string name_of(const Json& r) {
    // The table, the user box, the filter and the statistics all take the name from here, so they
    // agree on whose record it is. An empty result means nobody is named; the table and the detail
    // line then say "Anonymous".
    if (set(r, "user")) return text(r, "user");
    if (set(r, "feedback_user")) return text(r, "feedback_user");
    return {};
}

std::string local_time(const Json& ts, const char* form) {
    if (!values::truthy(ts) || !values::is_number(ts)) return "-";
    return QDateTime::fromMSecsSinceEpoch(qint64(ts.get<double>() * 1000.0)).toString(form).toStdString();
}

using values::first_code_points;

QLabel* styled_label(const QString& t, const QString& style) {
    auto* l = new QLabel(t);
    if (!style.isEmpty()) l->setStyleSheet(style);
    return l;
}

}  // namespace

namespace notes_view {

// Makes the one-line prompt for the table. Line breaks become spaces first, so the text stays on
// one line.
std::string kisa_istem(const Json& message) {
    std::string s = message.is_null() ? std::string() : values::text_of(message);
    for (char& c : s)
        if (c == '\n') c = ' ';
    // A text of 40 characters stays whole; one of 41 is cut to 37 plus three dots, which makes 40
    // again. Counting code points and not bytes keeps the cut from splitting a UTF-8 character.
    if (values::code_points(s) > 40) s = first_code_points(s, 37) + "...";
    // Escaping comes after the cut, so an escape sequence is not cut in half, though the result
    // can be longer than 40.
    return values::visible_controls(s);
}

// Lists the calls one per line, numbered from 1, with an indented output line where there is one.
// A call without arguments to a tool "x" reads "[1] x({})". Anything but a filled array gives the
// fixed sentence.
std::string arac_metni(const Json& tool_calls) {
    if (!values::truthy(tool_calls) || !tool_calls.is_array()) return "No tools were called in this turn.";
    std::string out;
    int i = 0;
    for (const Json& c : tool_calls) {
        // The break goes before each entry but the first, so the text does not end in an empty
        // line.
        if (i) out += '\n';
        ++i;
        const Json& name = member(c, "name");
        const Json& args = member(c, "args");
        // A stored call is shown as the card showed it: no character in it can
        // turn the line around or hide part of a name.
        out += "[" + std::to_string(i) + "] " +
               values::visible_controls((name.is_null() ? std::string("Unknown") : values::text_of(name)) + "(" +
                                        (values::truthy(args) ? defter::satir_metni(args) : std::string("{}")) + ")");
        // Reading a key with [] from a const Json requires that the key exists, which the test has
        // just established. The output is cut to 250 characters before it is escaped.
        if (set(c, "output"))
            out += "\n    Output: " + values::visible_controls(first_code_points(values::text_of(c["output"]), 250));
    }
    return out;
}

std::string kunye_metni(const Json& ep) {
    const Json& id = member(ep, "id");
    const Json& model = member(ep, "model");
    const std::string user = name_of(ep);
    const Json& d = member(ep, "duration_s");
    const double sure = values::is_number(d) ? d.get<double>() : 0.0;
    return "ID: " + values::visible_controls(id.is_null() ? std::string("-") : values::text_of(id)) +
           " | User: " + (user.empty() ? std::string("Anonymous") : values::visible_controls(user)) +
           " | Model: " + values::visible_controls(model.is_null() ? std::string("-") : values::text_of(model)) +
           " | Duration: " + values::format_fixed(sure, 1) + " s | Date: " +
           local_time(member(ep, "ts"), "yyyy-MM-dd HH:mm:ss");
}

}  // namespace notes_view

// The widgets must exist before the load, because loading writes straight into the labels, the
// user box and the table. The dialog therefore opens already filled.
AiDefterDialog::AiDefterDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("📖 AI Assistant Logbook & Multi-User Feedback"));
    resize(1120, 700);
    setMinimumSize(900, 540);
    _kayitlar.clear();
    _secili_kayit.reset();
    _kaynak = "local";
    _build_ui();
    _verileri_yukle();
}

void AiDefterDialog::_build_ui() {
    auto* root_lay = new QVBoxLayout(this);
    root_lay->setContentsMargins(10, 10, 10, 10);
    root_lay->setSpacing(8);

    auto* filter_bar = new QHBoxLayout();
    filter_bar->setSpacing(6);
    lbl_kaynak_durumu = styled_label("Connecting...", "font-weight: bold; font-size: 8.5pt;");
    filter_bar->addWidget(lbl_kaynak_durumu);
    filter_bar->addSpacing(10);
    filter_bar->addWidget(new QLabel(QStringLiteral("🔍")));
    txt_ara = new QLineEdit();
    txt_ara->setPlaceholderText("Search prompt, response or note...");
    filter_bar->addWidget(txt_ara, 1);
    filter_bar->addWidget(styled_label(QStringLiteral("👤 User:"), "font-weight: bold;"));
    cmb_kullanici = new QComboBox();
    // An entry with an invalid QVariant stands for "no restriction". _filtrele tests isValid(), so
    // a user's name cannot be mistaken for this entry.
    cmb_kullanici->addItem("All Users", QVariant());
    filter_bar->addWidget(cmb_kullanici);
    filter_bar->addWidget(styled_label("Filter:", "font-weight: bold;"));
    cmb_filtre = new QComboBox();
    cmb_filtre->addItem("All Records", QVariant());
    // The data strings are keys handed on unchanged to defter::filtreye_uyar, so they have to
    // match what it understands; the labels can be reworded freely.
    cmb_filtre->addItem(QStringLiteral("👍 Positive (Upvote)"), "up");
    cmb_filtre->addItem(QStringLiteral("👎 Negative (Downvote)"), "down");
    cmb_filtre->addItem(QStringLiteral("💬 With Note / Correction"), "has_note");
    cmb_filtre->addItem(QStringLiteral("⚙️ Tool Calls"), "has_tools");
    cmb_filtre->addItem(QStringLiteral("⚠️ Errors / Cancellations"), "errors");
    filter_bar->addWidget(cmb_filtre);
    auto* btn_yenile = new QPushButton(QStringLiteral("🔄 Refresh"));
    btn_yenile->setToolTip("Reload logbook from server / file");
    filter_bar->addWidget(btn_yenile);
    root_lay->addLayout(filter_bar);

    auto* splitter = new QSplitter(Qt::Horizontal);
    auto* table_container = new QWidget();
    auto* table_lay = new QVBoxLayout(table_container);
    table_lay->setContentsMargins(0, 0, 0, 0);
    table_lay->setSpacing(4);
    tbl_kayitlar = new QTableWidget();
    tbl_kayitlar->setColumnCount(6);
    tbl_kayitlar->setHorizontalHeaderLabels({"Date / Time", QStringLiteral("👤 User"), "User Prompt", "Tools",
                                             "Feedback", "Note"});
    auto* hh = tbl_kayitlar->horizontalHeader();
    for (int c : {0, 1, 3, 4, 5}) hh->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    hh->setSectionResizeMode(2, QHeaderView::Stretch);
    // Sized by the first hundred rows: measuring Qt's default thousand rows of
    // emoji texts per keystroke (colour glyphs to decode) cost more than the refill.
    hh->setResizeContentsPrecision(100);
    tbl_kayitlar->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One whole row at a time, since the detail side shows a single record.
    tbl_kayitlar->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are copies of prepared texts, so an edit there would not reach the record. Changes go
    // through the feedback form.
    tbl_kayitlar->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_lay->addWidget(tbl_kayitlar);

    auto* detay_container = new QWidget();
    auto* detay_lay = new QVBoxLayout(detay_container);
    detay_lay->setContentsMargins(6, 0, 0, 0);
    detay_lay->setSpacing(6);
    lbl_kunye = styled_label("Select a record...", "font-size: 8.5pt; color: #718096;");
    lbl_kunye->setTextFormat(Qt::PlainText);  // names and models as they were given
    detay_lay->addWidget(lbl_kunye);
    const QString caption = "font-weight: bold; font-size: 9pt;";
    detay_lay->addWidget(styled_label(QStringLiteral("👤 User Prompt:"), caption));
    txt_detay_istem = new QTextEdit();
    txt_detay_istem->setReadOnly(true);
    txt_detay_istem->setMaximumHeight(65);
    detay_lay->addWidget(txt_detay_istem);
    detay_lay->addWidget(styled_label(QStringLiteral("⚙️ Tool Calls & Outputs:"), caption));
    txt_detay_araclar = new QTextEdit();
    txt_detay_araclar->setReadOnly(true);
    txt_detay_araclar->setMaximumHeight(85);
    detay_lay->addWidget(txt_detay_araclar);
    detay_lay->addWidget(styled_label(QStringLiteral("🤖 AI Assistant Response:"), caption));
    txt_detay_yanit = new QTextEdit();
    txt_detay_yanit->setReadOnly(true);
    detay_lay->addWidget(txt_detay_yanit, 1);

    // "&&": a single "&" would be taken as a mnemonic and drawn as an underscore.
    auto* fb_group = new QGroupBox("Feedback && Ground Truth Correction");
    auto* fb_lay = new QVBoxLayout(fb_group);
    fb_lay->setContentsMargins(8, 8, 8, 8);
    fb_lay->setSpacing(4);
    auto* fb_btn_row = new QHBoxLayout();
    fb_btn_row->setSpacing(6);
    fb_btn_row->addWidget(new QLabel("Vote:"));
    cmb_detay_oy = new QComboBox();
    // The order of these entries matters: _detay_goster picks them by position, 0 for no vote, 1
    // for up and 2 for down.
    cmb_detay_oy->addItem("Not Voted", QVariant());
    cmb_detay_oy->addItem(QStringLiteral("👍 Positive (up)"), "up");
    cmb_detay_oy->addItem(QStringLiteral("👎 Negative (down)"), "down");
    fb_btn_row->addWidget(cmb_detay_oy, 1);
    fb_lay->addLayout(fb_btn_row);
    const QString small = "font-size: 8pt; color: #4A5568;";
    fb_lay->addWidget(styled_label("User Note / Issue Description:", small));
    txt_detay_not = new QLineEdit();
    txt_detay_not->setPlaceholderText("e.g. Selected wrong radar, distance incorrect...");
    fb_lay->addWidget(txt_detay_not);
    fb_lay->addWidget(styled_label("Expected Correct Response (For Model Training):", small));
    txt_detay_duzeltme = new QTextEdit();
    txt_detay_duzeltme->setPlaceholderText("Ideal response text the model should provide...");
    txt_detay_duzeltme->setMaximumHeight(60);
    fb_lay->addWidget(txt_detay_duzeltme);
    auto* btn_fb_kaydet = new QPushButton(QStringLiteral("💾 Save / Update Feedback"));
    fb_lay->addWidget(btn_fb_kaydet);
    detay_lay->addWidget(fb_group);

    // The splitter takes ownership of both containers, and their layouts own the widgets inside.
    splitter->addWidget(table_container);
    splitter->addWidget(detay_container);
    splitter->setSizes({500, 520});
    root_lay->addWidget(splitter, 1);

    auto* bottom_bar = new QHBoxLayout();
    bottom_bar->setSpacing(8);
    lbl_istatistik = styled_label("Loading...", "font-weight: bold; font-size: 9pt;");
    bottom_bar->addWidget(lbl_istatistik, 1);
    auto* btn_excel = new QPushButton(QStringLiteral("📥 Export to Excel (.xlsx)"));
    btn_excel->setToolTip("Export all user records in Excel format");
    bottom_bar->addWidget(btn_excel);
    auto* btn_egitim = new QPushButton(QStringLiteral("🚀 Generate Training Data (.jsonl)"));
    btn_egitim->setToolTip("Export approved and corrected records for model training");
    bottom_bar->addWidget(btn_egitim);
    auto* btn_kapat = new QPushButton("Close");
    bottom_bar->addWidget(btn_kapat);
    root_lay->addLayout(bottom_bar);

    // Every slot runs through the guard: a fault is logged, never thrown into Qt.
    auto guarded = [this](void (AiDefterDialog::*m)(), const char* what) {
        return [this, m, what] { guard::run(what, [&] { (this->*m)(); }); };
    };
    // Runs at each keystroke, which is why lower-casing and formatting of the records are done
    // once at load time.
    connect(txt_ara, &QLineEdit::textChanged, this, guarded(&AiDefterDialog::_filtrele, "Kayıt defteri süzgeci: "));
    connect(cmb_kullanici, &QComboBox::currentIndexChanged, this,
            guarded(&AiDefterDialog::_filtrele, "Kayıt defteri süzgeci: "));
    connect(cmb_filtre, &QComboBox::currentIndexChanged, this,
            guarded(&AiDefterDialog::_filtrele, "Kayıt defteri süzgeci: "));
    connect(btn_yenile, &QPushButton::clicked, this,
            guarded(&AiDefterDialog::_verileri_yukle, "Kayıt defteri yüklenemedi: "));
    connect(tbl_kayitlar, &QTableWidget::itemSelectionChanged, this,
            guarded(&AiDefterDialog::_on_satir_secildi, "Kayıt defteri seçimi: "));
    connect(btn_fb_kaydet, &QPushButton::clicked, this,
            guarded(&AiDefterDialog::_geri_bildirim_guncelle, "Geri bildirim kaydedilemedi: "));
    connect(btn_excel, &QPushButton::clicked, this, guarded(&AiDefterDialog::_excel_aktar, "Excel ihracatı: "));
    connect(btn_egitim, &QPushButton::clicked, this,
            guarded(&AiDefterDialog::_egitim_verisi_olustur, "Eğitim verisi: "));
    connect(btn_kapat, &QPushButton::clicked, this, &QDialog::accept);
}

// Reads the whole logbook and prepares what the table and the search need. The new data is
// collected in local variables, then swapped in, and the user box is rebuilt with its choice kept.
// The closing _filtrele call refreshes the table, the details and the statistics.
void AiDefterDialog::_verileri_yukle() {
    auto [kayitlar, kaynak] = defter::kayitlari_yukle_kaynakli({}, nullptr, "auto", {});
    std::vector<DefterKaydi> yeni;
    std::vector<Satir> satirlar;
    std::unordered_map<const Json*, std::size_t> satir_no;
    yeni.reserve(kayitlar.size());
    satirlar.reserve(kayitlar.size());
    for (Json& k : kayitlar) {
        // Skipped entries take no place in the new lists, so positions are counted by
        // satirlar.size() and not by the loop.
        if (!k.is_object()) continue;
        Satir s;
        const std::string ad = name_of(k);
        // These two references point into k and must be used before k is moved away below.
        const Json& calls = member(k, "tool_calls");
        const Json& oy = member(k, "final_verdict");
        s.hucre[0] = q(local_time(member(k, "ts"), "yyyy-MM-dd HH:mm"));
        s.hucre[1] = ad.empty() ? QStringLiteral("Anonymous") : q(values::visible_controls(ad));
        s.hucre[2] = q(notes_view::kisa_istem(member(k, "message")));
        s.hucre[3] = values::truthy(calls) && calls.is_array() ? QString::number(calls.size()) + " tools"
                                                                : QStringLiteral("-");
        // A quick repeat is a verdict found in the records; the vote box offers no such choice.
        s.hucre[4] = QString::fromUtf8(oy == "up"                  ? "👍 Positive"
                                       : oy == "down"              ? "👎 Negative"
                                       : oy == "implicit_negative" ? "⚠️ Quick Repeat"
                                                                   : "-");
        // A correction outranks a note: a record with both shows only the correction mark.
        s.hucre[5] = QString::fromUtf8(set(k, "corrected_response") ? "✏️ Correction" : set(k, "user_note") ? "💬 Note" : "");
        for (const char* key : {"message", "response", "user_note", "corrected_response", "user"}) {
            if (!set(k, key)) continue;
            s.arama += q(values::text_of(k[key])).toLower();
            // The separator ends each field, so a search cannot match across a border: a message
            // ending in "red" and a response starting with "boat" are not found by "redboat".
            s.arama += QChar(0x1F);
        }
        // The record moves to its final place on the heap here. Its address stays the same from
        // now on, whatever the vectors do, and only then can it serve as a key.
        auto rec = std::make_shared<const Json>(std::move(k));
        // Done before the push, so the size is the position that the new row is about to take: 0
        // for the first record.
        satir_no.emplace(rec.get(), satirlar.size());
        satirlar.push_back(std::move(s));
        yeni.push_back(std::move(rec));
    }
    // If reading or preparing threw earlier, this point is not reached and the dialog keeps its
    // former, matching set of data.
    _kayitlar = std::move(yeni);
    _satirlar = std::move(satirlar);
    _satir_no = std::move(satir_no);
    _kaynak = kaynak;

    // Any source other than "server" is shown as the local logbook.
    if (_kaynak == "server") {
        lbl_kaynak_durumu->setText(QStringLiteral("🟢 Central Server Logbook (Connected)"));
        lbl_kaynak_durumu->setStyleSheet("color: #2F855A; font-weight: bold; font-size: 8.5pt;");
    } else {
        lbl_kaynak_durumu->setText(QStringLiteral("🟠 Local Logbook (Offline)"));
        lbl_kaynak_durumu->setStyleSheet("color: #DD6B20; font-weight: bold; font-size: 8.5pt;");
    }

    // Taken before clear(), which would lose the choice.
    const QVariant onceki = cmb_kullanici->currentData();
    std::set<std::string> adlar;  // byte order of UTF-8 is code-point order
    for (const auto& k : _kayitlar) {
        const std::string ad = name_of(*k);
        if (!ad.empty()) adlar.insert(ad);
    }
    // Clearing and adding entries would otherwise run the filter several times against a
    // half-filled box.
    cmb_kullanici->blockSignals(true);
    cmb_kullanici->clear();
    cmb_kullanici->addItem("All Users", QVariant());
    // The label shows the name with control characters made visible, while the entry's data keeps
    // the name as stored, because the filter compares with that.
    for (const std::string& ad : adlar) cmb_kullanici->addItem(QStringLiteral("👤 ") + q(values::visible_controls(ad)), q(ad));
    // If the chosen user no longer occurs, the box stays on "All Users".
    const int i = onceki.isValid() ? cmb_kullanici->findData(onceki) : -1;
    if (i >= 0) cmb_kullanici->setCurrentIndex(i);
    cmb_kullanici->blockSignals(false);

    _filtrele();
}

// Applies user, kind and text together; a record must pass all three. Matches keep the order of
// the logbook and share the records with _kayitlar, so nothing is copied but pointers.
void AiDefterDialog::_filtrele() {
    ++_filtre_sayisi;
    const QString ara = txt_ara->text().trimmed().toLower();
    const QVariant fd = cmb_filtre->currentData();
    // Without a chosen kind, a JSON null is passed on as the filter.
    const Json filtre = fd.isValid() ? Json(fd.toString().toStdString()) : Json(nullptr);
    const QVariant ud = cmb_kullanici->currentData();
    const std::string kullanici = ud.isValid() ? ud.toString().toStdString() : std::string();

    std::vector<DefterKaydi> sonuc;
    for (std::size_t i = 0; i < _kayitlar.size(); ++i) {
        const Json& k = *_kayitlar[i];
        if (ud.isValid() && name_of(k) != kullanici) continue;
        if (!defter::filtreye_uyar(k, filtre)) continue;
        // _satirlar runs parallel to _kayitlar, so the same index finds this record's search text.
        // It was lower-cased at load, and the typed text is lower-cased above.
        if (!ara.isEmpty() && !_satirlar[i].arama.contains(ara)) continue;
        sonuc.push_back(_kayitlar[i]);
    }
    _tabloyu_doldur(sonuc);
    _istatistikleri_guncelle();
}

// Replaces the table's rows and then settles what the detail side shows. Selection signals are
// held back until the end, so the details are refreshed once and not from a half-filled table.
void AiDefterDialog::_tabloyu_doldur(const std::vector<DefterKaydi>& kayitlar) {
    // Clearing and resizing can change the selection, which would call _on_satir_secildi in
    // mid-fill.
    tbl_kayitlar->blockSignals(true);
    tbl_kayitlar->setUpdatesEnabled(false);
    // Sized to their contents once after the fill, not after every cell.
    auto* hh = tbl_kayitlar->horizontalHeader();
    for (int c : {0, 1, 3, 4, 5}) hh->setSectionResizeMode(c, QHeaderView::Fixed);
    tbl_kayitlar->clearContents();
    tbl_kayitlar->setRowCount(int(kayitlar.size()));
    for (int r = 0; r < int(kayitlar.size()); ++r) {
        const DefterKaydi& k = kayitlar[std::size_t(r)];
        // Looked up once per row by address. A record unknown to the index gets empty cells
        // instead of another record's texts.
        auto it = _satir_no.find(k.get());
        for (int c = 0; c < 6; ++c) {
            auto* item = new QTableWidgetItem(it != _satir_no.end() ? _satirlar[it->second].hucre[std::size_t(c)] : QString());
            // The first cell holds a shared pointer to the record itself, so a selected row leads
            // to its record without counting positions.
            if (c == 0) item->setData(Qt::UserRole, QVariant::fromValue(k));
            tbl_kayitlar->setItem(r, c, item);
        }
    }
    for (int c : {0, 1, 3, 4, 5}) hh->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    tbl_kayitlar->setUpdatesEnabled(true);
    if (!kayitlar.empty()) {
        tbl_kayitlar->selectRow(0);
        tbl_kayitlar->blockSignals(false);
        // Row 0 may have been selected before the refill: show it in any case.
        _on_satir_secildi();
    } else {
        tbl_kayitlar->blockSignals(false);
        // Dropping the selection makes a later press on the save button answer with a warning
        // instead of writing to a record that is no longer listed.
        _secili_kayit.reset();
        _detay_temizle();
    }
}

// Counts over the whole logbook and not over the filtered rows, so the figures stay the same while
// the user searches. People are counted by distinct name, and records without a name add nobody.
void AiDefterDialog::_istatistikleri_guncelle() {
    std::set<std::string> kullanicilar;
    int up = 0, down = 0, notlar = 0;
    for (const auto& kp : _kayitlar) {
        const Json& k = *kp;
        const std::string ad = name_of(k);
        if (!ad.empty()) kullanicilar.insert(ad);
        const Json& oy = member(k, "final_verdict");
        // Only explicit votes are counted here; a quick repeat adds to neither figure.
        if (oy == "up") ++up;
        if (oy == "down") ++down;
        // A record with both a note and a correction counts once.
        if (set(k, "user_note") || set(k, "corrected_response")) ++notlar;
    }
    lbl_istatistik->setText(QStringLiteral("Total: %1 turns | 👤 %2 users | 👍 %3 | 👎 %4 | 💬/✏️ %5 with notes")
                                .arg(_kayitlar.size())
                                .arg(kullanicilar.size())
                                .arg(up)
                                .arg(down)
                                .arg(notlar));
}

// Finds the record behind the selected row and shows it. With no selection it returns early and
// leaves the details as they are.
void AiDefterDialog::_on_satir_secildi() {
    const auto items = tbl_kayitlar->selectedItems();
    if (items.isEmpty()) return;
    // The selected items may begin with any column, but the record hangs on column 0, so the row
    // is taken from the item and the column is fixed.
    QTableWidgetItem* it = tbl_kayitlar->item(items.first()->row(), 0);
    if (!it) return;
    // The dialog takes its own share of the record, which stays alive while its details are shown
    // even if the table is refilled.
    _secili_kayit = it->data(Qt::UserRole).value<DefterKaydi>();
    if (_secili_kayit) _detay_goster(*_secili_kayit);
}

void AiDefterDialog::_detay_goster(const Json& ep) {
    lbl_kunye->setText(q(notes_view::kunye_metni(ep)));
    // Every stored text is shown as its chat bubble showed it: hidden and bidi
    // characters escaped, its lines kept as lines.
    txt_detay_istem->setPlainText(q(values::visible_controls_in_lines(text(ep, "message"))));
    txt_detay_yanit->setPlainText(q(values::visible_controls_in_lines(text(ep, "response"))));
    txt_detay_araclar->setPlainText(q(notes_view::arac_metni(member(ep, "tool_calls"))));
    const Json& oy = member(ep, "final_verdict");
    // A quick repeat is not a vote by the user, so it appears as "Not Voted".
    cmb_detay_oy->setCurrentIndex(oy == "up" ? 1 : oy == "down" ? 2 : 0);
    // The note goes into a one-line field, so its line breaks are escaped as well; the correction
    // below keeps its lines.
    txt_detay_not->setText(set(ep, "user_note") ? q(values::visible_controls(text(ep, "user_note"))) : QString());
    txt_detay_duzeltme->setPlainText(set(ep, "corrected_response") ? q(values::visible_controls_in_lines(text(ep, "corrected_response")))
                                                                   : QString());
}

void AiDefterDialog::_detay_temizle() {
    lbl_kunye->setText("No record found.");
    txt_detay_istem->clear();
    txt_detay_araclar->clear();
    txt_detay_yanit->clear();
    // This saves nothing: the form's fields are read only when the save button is pressed.
    cmb_detay_oy->setCurrentIndex(0);
    txt_detay_not->clear();
    txt_detay_duzeltme->clear();
}

// Reads the form, settles the verdict, writes to both stores, tells the user which of them took it
// and reloads. An empty field is passed as JSON null, and a form without vote, note or correction
// is refused before anything is written.
void AiDefterDialog::_geri_bildirim_guncelle() {
    if (!_secili_kayit) {
        QMessageBox::warning(this, "Warning", "Please select a record first.");
        return;
    }
    const Json& kayit = *_secili_kayit;
    // The id is copied, so it does not depend on the selected record, which the reload at the end
    // replaces.
    const Json episode_id = member(kayit, "id");
    const QVariant od = cmb_detay_oy->currentData();
    const Json oy = od.isValid() ? Json(od.toString().toStdString()) : Json(nullptr);
    const QString not_ = txt_detay_not->text().trimmed();
    const QString duz = txt_detay_duzeltme->toPlainText().trimmed();
    const Json note = not_.isEmpty() ? Json(nullptr) : Json(not_.toStdString());
    const Json corr = duz.isEmpty() ? Json(nullptr) : Json(duz.toStdString());
    const std::string user = defter::aktif_kullanici_adi();
    if (oy.is_null() && note.is_null() && corr.is_null()) {
        QMessageBox::information(this, "Information", "No vote, note, or correction entered.");
        return;
    }
    // "Not Voted" with a note keeps the record's own vote; without one the line
    // says "note", which no reader counts as a rating (least of all an approval).
    Json verdict = oy;
    if (verdict.is_null()) {
        const Json& own = member(kayit, "final_verdict");
        // A note on an upvoted record is sent with "up" again, whereas one on a quick repeat or an
        // unrated record is sent with "note".
        verdict = (own == "up" || own == "down") ? own : Json("note");
    }
    bool yerel = false;
    // The two stores are tried separately, and an exception counts as "not saved". A failed local
    // write therefore does not keep the feedback from the server, and the message below can name
    // the store that has it.
    try {
        yerel = defter::geri_bildirim_ekle(episode_id, verdict, note, corr, "user_edit", user);
    } catch (...) {
        yerel = false;
    }
    bool sunucu = false;
    try {
        sunucu = rag::push_feedback(episode_id, verdict, "user_edit", note, corr, user.empty() ? Json(nullptr) : Json(user));
    } catch (...) {
        sunucu = false;
    }
    if (yerel && sunucu) {
        QMessageBox::information(this, "Success", "Feedback and correction saved to central server.");
    } else if (yerel) {
        QMessageBox::information(this, "Information",
                                 "Feedback saved to the local logbook only; the central server did not take it.");
    } else if (sunucu) {
        QMessageBox::information(this, "Information",
                                 "Feedback saved to the central server only; the local logbook could not be written.");
    } else if (!values::truthy(episode_id)) {
        QMessageBox::information(this, "Information", "Nothing was saved: the record has no ID.");
    } else {
        QMessageBox::information(this, "Information",
                                 "Nothing was saved: neither the local logbook nor the central server took the feedback.");
    }
    // Runs after a failure too. The refill selects the first matching row, so the record just
    // edited need not be the one shown afterwards.
    _verileri_yukle();
}

// Asks for a target and has the logbook module write the sheet. The suggested name carries the
// time to the minute, so exports at different minutes do not propose the same file.
void AiDefterDialog::_excel_aktar() {
    const QString ad = "AI_Central_Logbook_" + QDateTime::currentDateTime().toString("yyyyMMdd_HHmm") + ".xlsx";
    const QString yol = QFileDialog::getSaveFileName(this, "Save as Excel", ad, "Excel File (*.xlsx)");
    // An empty path means the user cancelled the file dialog.
    if (yol.isEmpty()) return;
    try {
        const std::string yazilan = defter::excel_aktar({}, yol.toStdString());
        // Names the path that the writer returned, not the one typed into the dialog.
        QMessageBox::information(this, "Export Successful",
                                 "All user records have been successfully exported to Excel:\n\n" + q(yazilan));
    } catch (...) {
        // The error is caught here so the user sees it; the guard around the slot would only log
        // it. current_what() is called inside the handler, while the exception is still the
        // current one.
        QMessageBox::critical(this, "Error", "An error occurred while creating Excel file:\n" + q(guard::current_what()));
    }
}

// Works like the Excel export, but the writer returns the samples themselves, and their number is
// reported with the chosen path. Cancelling the dialog writes nothing.
void AiDefterDialog::_egitim_verisi_olustur() {
    const QString ad = "ai_central_training_dataset_" + QDateTime::currentDateTime().toString("yyyyMMdd_HHmm") + ".jsonl";
    const QString yol = QFileDialog::getSaveFileName(this, "Save as Training Data", ad, "JSONL File (*.jsonl)");
    if (yol.isEmpty()) return;
    try {
        const Json ornekler = defter::egitim_verisi_olustur({}, yol.toStdString(), "alpaca", true);
        QMessageBox::information(this, "Training Data Ready",
                                 QString::number(ornekler.size()) +
                                     " golden samples approved/corrected by users prepared and saved:\n\n" + yol +
                                     "\n\nThis file can be directly used for LoRA or SFT fine-tuning in the next model "
                                     "version.");
    } catch (...) {
        QMessageBox::critical(this, "Error",
                              "An error occurred while generating training dataset:\n" + q(guard::current_what()));
    }
}
