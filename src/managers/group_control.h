#pragma once
// Asset groups in the window's four asset trees: the trees follow their record
// lists and the user's own layout, check marks reach the records and the globe,
// and the group commands (move, create, rename, remove, group by data package,
// the asset menu's group section) change the user's layout, never a record's
// own `grup`. The layout travels with the per-user view state.

#include "managers/background_read.h"
#include "managers/ordered_send.h"
#include "utils/group_model.h"
#include "utils/json_text.h"

#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class MainWindow;
class QAction;
class QMenu;
class QTreeWidgetItem;
class QWidget;
class VarlikAgaci;

class GroupControlMixin {
public:
    using AssetGroupPath = group_model::AssetGroupPath;
    using YolKumesi = group_model::YolKumesi;

    struct KategoriSatiri {
        const char* anahtar;      // category key
        const char* agac_uyesi;   // the window member holding its tree
        const char* varlik_turu;  // entity type of its records on the server
        const char* ad;           // the kind's Turkish name
    };
    static constexpr std::array<KategoriSatiri, 4> KATEGORILER = {{
        {"radar", "lst_rad", "radar", "radar"},
        {"defense", "lst_def", "defense_system", "hava savunma sistemi"},
        {"route", "lst_routes", "flight_route", "rota"},
        {"ballistic", "lst_launch_points", "launch_point", "fırlatma noktası"},
    }};
    // The version of the stored layout form.
    static constexpr int DUZEN_SURUMU = 1;

    // Reader, writer and the client ids the writer gave (filled as it runs).
    struct Erisim {
        group_model::Okuyucu oku;
        group_model::Yazici yaz;
        std::shared_ptr<std::vector<std::string>> kimlik_verilenler;
    };
    // Rows and group paths to select after a change.
    using Secim = std::pair<std::vector<int>, std::vector<AssetGroupPath>>;
    // The group section's handler of a menu's chosen action: true when it was one of its own.
    using MenuIsleyici = std::function<bool(QAction*)>;

    // ---- binding and layout ----
    // The category's tree ("radar", "defense", "route", "ballistic"), or null.
    VarlikAgaci* _varlik_agaci(const QString& kategori);
    // The category's live record list, or null.
    Json* _varlik_kayitlari(const QString& kategori);
    void _varlik_listesini_tazele(const QString& kategori);
    // Connects each existing tree's signals; called once the four trees exist.
    void varlik_agaclarini_bagla();
    group_model::KullaniciDuzeni& _varlik_duzeni();
    AssetGroupPath _varlik_kayit_yolu(const QString& kategori, const Json& kayit);
    // Throws std::invalid_argument for a category outside the table.
    Erisim _varlik_erisim(const QString& kategori);
    // The stored form of the layout; null when it would be empty.
    Json varlik_duzeni_sozluk();
    void varlik_duzenini_uygula(const Json& veri, const Json& eski_kapali = Json());
    // Writes the check state of each named row into its record's `checked` and
    // redraws once; nothing goes to the server.
    void _varlik_isaretleri_degisti(const QString& kategori, const QList<int>& indeksler);
    bool _varlik_onay(const QString& baslik, const QString& metin);
    void _varlik_durum(const QString& metin);
    YolKumesi _varlik_gorunen_gruplar(VarlikAgaci* agac);
    // The step every group command ends with: defined groups, refill, shown
    // group, selection, the push of newly identified records, the delayed save.
    void _varlik_degisiklikleri_uygula(const QString& kategori, const std::vector<std::string>& kimlik_verilenler = {},
                                       const std::optional<Secim>& secim = std::nullopt,
                                       const std::optional<AssetGroupPath>& goster = std::nullopt,
                                       const std::optional<YolKumesi>& aday_gruplar = std::nullopt);
    // Pushes the records of these client ids one per step, `aralik_ms` apart
    // (GROUP_MODEL_GONDERIM_ARALIGI_MS when not given), each looked up anew.
    // The send while it still has ids to go, else null.
    std::shared_ptr<ordered_send::SiraliGonderim> _varlik_sirali_gonder(const QString& kategori,
                                                                         const std::vector<std::string>& kimlikler,
                                                                         std::optional<int> aralik_ms = std::nullopt);

    // ---- the group commands ----
    bool varlik_tasi(const QString& kategori, const std::vector<int>& indeksler,
                     const std::vector<AssetGroupPath>& gruplar, const AssetGroupPath& hedef);
    std::optional<AssetGroupPath> group_model_olustur(const QString& kategori, const AssetGroupPath& ust = {},
                                                      const std::optional<QString>& ad = std::nullopt,
                                                      const std::optional<std::vector<int>>& varliklar = std::nullopt,
                                                      const std::optional<std::vector<AssetGroupPath>>& gruplar = std::nullopt);
    std::optional<AssetGroupPath> group_model_yeniden_adlandir(const QString& kategori, const AssetGroupPath& yol,
                                                               const std::optional<QString>& yeni_ad = std::nullopt);
    std::optional<std::vector<int>> group_model_kaldir(const QString& kategori, const AssetGroupPath& yol, bool onay = true);
    std::vector<int> varlik_yeni_kayitlari_gruba_al(const QString& kategori, int onceki_sayi, const AssetGroupPath& yol);
    // The delete command's first question: true when a selected group's removal was started.
    bool varlik_secili_grubu_kaldir();

    // ---- data packages and the group menu ----
    // Adds the group section to an asset list's context menu; an empty handler
    // (and the menu untouched) when `agac` is not the category's tree.
    MenuIsleyici group_model_menusu_ekle(QMenu* menu, QWidget* agac, const QString& kategori, QTreeWidgetItem* oge);
    // Groups by the names of the package folder's files, read before it returns.
    std::vector<int> varlik_paketlere_gore_grupla(const QString& kategori);
    // The menu's command: the same with the package files read on a worker
    // thread and the grouping done on the window thread once they are;
    // refused while such a read is under way.
    void varlik_paketlere_gore_grupla_arka_planda(const QString& kategori);
    // The window closes: a read of the package folder under way is let go.
    void varlik_paket_okumasini_durdur();
    // Package id to the group name its file asks for ("" for none).
    Json _parcel_format_grup_adlari();
    // The read of the package folder for the menu's command, if one is under way.
    background_read::TekOkuma _varlik_paket_okumasi;

    // The user's layout, created on first use.
    std::optional<group_model::KullaniciDuzeni> varlik_duzeni;
    // A stored layout of another version: not applied, and given back by the
    // capture until the user's first group change, so it is never overwritten.
    Json _varlik_yabanci_duzen;
    // The layout has been read from the view state or changed in this session;
    // before that a capture leaves the stored one alone.
    bool _varlik_duzeni_bilinir = false;

protected:
    MainWindow& win();
    // A group command changed the layout: it is now the user's and is saved.
    void _varlik_duzeni_degisti();

private:
    std::vector<int> _varlik_paketlere_gore_grupla(const QString& kategori, const Json& adlar);
};
