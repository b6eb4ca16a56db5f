#pragma once
// Import of a data package into the open project: the file chosen, read and
// checked, a summary and a question, then the new records added to the
// window's lists all at once, pushed one by one, drawn and framed, and the
// user told what was added and what skipped. Nothing is kept between imports.

#include "utils/json_text.h"

#include <QString>

#include <array>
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

}  // namespace parcel_exchange

class ParcelExchangeMixin {
public:
    using ImportPlan = parcel_exchange::ImportPlan;
    using AddedCounts = parcel_exchange::AddedCounts;
    using PushEntry = parcel_exchange::PushEntry;

    // The window's live list for a package list key, or null when the window has none.
    Json* _parcel_format_listesi(std::string_view liste);
    // The ribbon's command: choose a file, then everything below.
    void parcel_format_ice_aktar();
    // Reading, preparation, the question, application and the result for one file.
    void _parcel_format_dosyadan(const QString& yol);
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

protected:
    MainWindow& win();

private:
    void _pf_kutu(parcel_exchange::ParcelPrompts::Kutu kind, const QString& title, const QString& text);
    bool _pf_soru(const QString& title, const QString& text);
    void _pf_dosyadan(const QString& yol);
};
