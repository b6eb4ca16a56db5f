#pragma once
// Import of a data package into the open project: the file chosen, read and
// checked on a worker thread, a summary and a question, then the new records
// added to the window's lists all at once, pushed one by one, drawn and
// framed, and the user told what was added and what skipped. Nothing is kept
// between imports.

#include "managers/background_read.h"
#include "utils/json_text.h"
#include "utils/parcel_format.h"

#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MainWindow;

namespace parcel_exchange {

// The lists whose new records are put into the package's group; places never are.
inline constexpr std::array<std::string_view, 2> GRUPLANAN_LISTELER = {"radars", "defense_systems"};

// One prepared import, an ordered map with the keys paket, baslik, teshis,
// grup, yeni, mevcut, yeni_toplam, uyarilar (in that order).
using ImportPlan = Json;
// List key to the number of records added, in the order of the package lists.
using AddedCounts = Json;

// How a push finds its record again when its turn comes.
struct PushEntry {
    std::string liste;
    std::string varlik_turu;
    std::string client_id;
    friend bool operator==(const PushEntry&, const PushEntry&) = default;
};

inline constexpr int VARSAYILAN_GONDERIM_ARALIGI_MS = 120;

// The dialogs of an import; a test puts its own answers here.
struct ParcelPrompts {
    enum class Kutu { bilgi, uyari, kritik };
    // The chosen file, empty when cancelled.
    std::function<QString(const QString& title, const QString& dir, const QString& filter)> open_file;
    std::function<void(Kutu kind, const QString& title, const QString& text)> box;
    // True for Yes.
    std::function<bool(const QString& title, const QString& text)> question;
    // The known place categories (stands in for the category store).
    std::function<Json()> categories;
};

// A package file read and checked: what the import needs of it, or why it
// cannot be used (the description the user is shown).
struct OkunanPaket {
    enum class Sonuc { tamam, okunamadi, reddedildi, hata };
    Sonuc sonuc = Sonuc::hata;
    std::string neden;
    // The package's own `paket`, `baslik`, `varsayilan_teshis` and `grup`, those it has.
    Json bas = Json::object();
    // The checked lists and their warnings (parcel_format::paketi_dogrula).
    Json temiz;
    std::vector<std::string> uyarilar;
    // Entries the package's lists held, refused ones included.
    std::size_t kayit_sayisi = 0;
};

// Reads the file at `yol` and checks it against the known place categories
// (none: any category). Uses nothing of the window, so it runs on any thread;
// never throws. A set `durdur` ends it after the read.
OkunanPaket paketi_oku_ve_dogrula(const QString& yol, const std::optional<parcel_format::MetinKumesi>& kategoriler,
                                  const std::atomic<bool>* durdur = nullptr);

}  // namespace parcel_exchange

class ParcelExchangeMixin {
public:
    using ImportPlan = parcel_exchange::ImportPlan;
    using AddedCounts = parcel_exchange::AddedCounts;
    using PushEntry = parcel_exchange::PushEntry;

    // The window's live list for a package list key, or null when the window has none.
    Json* _parcel_format_listesi(std::string_view liste);
    // The ribbon's command: choose a file, read and check it on a worker
    // thread, then everything below on the window thread. Refused while an
    // import is under way.
    void parcel_format_ice_aktar();
    // Reading, preparation, the question, application and the result for one
    // file, all before it returns.
    void _parcel_format_dosyadan(const QString& yol);
    // The same with the reading and checking on a worker thread; returns at once.
    void _parcel_format_arka_planda(const QString& yol);
    // An import from its file to its last box is under way.
    bool parcel_format_suruyor() const;
    // The window closes: a read under way is dropped and waited for a bounded time.
    void parcel_format_durdur();
    // Throws parcel_format::BicimHatasi when the package as a whole is refused.
    ImportPlan _parcel_format_hazirla(const Json& paket);
    // Adds the plan's new records (its `yeni` lists become the project's records),
    // starts their push, redraws and frames them.
    AddedCounts _parcel_format_uygula(ImportPlan& plan);
    void _parcel_format_gonder(const std::vector<PushEntry>& ogeler, std::optional<int> aralik_ms = std::nullopt);
    void _parcel_format_ciz(const AddedCounts& eklenen);
    void _parcel_format_kameraya_al(const ImportPlan& plan);
    static std::string _parcel_format_uyari_metni(const Json& uyarilar, int azami = 8);
    std::string _parcel_format_ozet(const ImportPlan& plan);
    std::string _parcel_format_sonuc_metni(const ImportPlan& plan, const AddedCounts& sonuc);

    // The package folder: <app dir>/_data/<PARCEL_FORMAT_KLASORU>.
    static QString _parcel_format_klasoru();

    parcel_exchange::ParcelPrompts _parcel_prompts;

    // The read under way, if any (let go with the window).
    background_read::TekOkuma _pf_okuma;

protected:
    MainWindow& win();

private:
    void _pf_kutu(parcel_exchange::ParcelPrompts::Kutu kind, const QString& title, const QString& text);
    bool _pf_soru(const QString& title, const QString& text);
    // The command's edge: a failure it does not name is logged and told in a box.
    template <class F>
    void _pf_kenar(F&& f);
    // The known place categories; none when they cannot be read.
    std::optional<parcel_format::MetinKumesi> _pf_kategoriler();
    // The plan of a checked package against the window's records.
    ImportPlan _pf_plan(const Json& bas, Json temiz, std::vector<std::string> uyarilar);
    // Steps after the read, on the window thread.
    void _pf_okunandan(const QString& yol, parcel_exchange::OkunanPaket okunan);

    bool _pf_uygulaniyor = false;
    QString _pf_okunan_yol;
    QString _pf_durum_metni;
};
