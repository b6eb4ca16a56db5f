#pragma once
// Minimum-safe-altitude warnings on the window: every ASTERIX round is checked
// against the terrain of each track's grid cell; cell heights are read off the
// window thread by a short-lived worker and cached; new warnings are logged,
// written to the alert history and drawn on the globe; the ribbon's MSAW
// button switches the check.

#include "utils/json_text.h"
#include "utils/msaw.h"

#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class MainWindow;
namespace logging { class Logger; }

namespace safe_alt_control {

// The logger "managers.safe_alt_control".
logging::Logger& log();

// The texts of the switch, its button and its status messages, by key.
extern const std::map<std::string, QString> MSAW_METIN;

// The values the texts show: {"pay": whole feet, "nm": "%g" text, "kt": whole knots}.
struct Ayar {
    long long pay;
    QString nm;
    long long kt;
};
Ayar _ayar();

// The MSAW button's tool tip for a switch state and the last round summary (null: none yet).
QString msaw_ipucu(bool etkin, const Json& son_tur);

// A point's answer where it lies outside the terrain data (no raster covers it).
inline constexpr const char* RASTER_DISI = "raster_disi";
// Terrain heights in metres at points {lat, lon}, one per point in order, null
// where no elevation source read that point, RASTER_DISI where none covers it.
Json arazi_oku(const Json& noktalar);

// Reads the terrain of a list of cells on its own thread, once, and emits
// `sonuc` exactly once with [[[i, j], feet or null], ...] in the cells' order
// (RASTER_DISI in place of null for a cell outside the terrain data).
class MsawAraziWorker : public QThread {
    Q_OBJECT
public:
    using Okuyucu = std::function<Json(const Json& noktalar)>;
    // `okuyucu` empty: arazi_oku.
    explicit MsawAraziWorker(std::vector<msaw::Hucre> hucreler, QObject* parent = nullptr, Okuyucu okuyucu = {});

    const std::vector<msaw::Hucre> hucreler;

signals:
    void sonuc(const Json& cevap);

protected:
    void run() override;

private:
    Okuyucu okuyucu_;
};

}  // namespace safe_alt_control

class SafeAltControlMixin {
public:
    ~SafeAltControlMixin();

    // Creates or resets the state below (the window's constructor calls it once).
    void msaw_baslat();
    // One round over the ASTERIX targets of an update.
    void msaw_tur(const Json& izler);
    // Forgets the current warnings and the last round's candidates.
    void msaw_sifirla();
    // Switches MSAW (no argument: toggles); returns the new state.
    bool msaw_ac_kapat(std::optional<bool> etkin = std::nullopt);
    // The button's icon (when `ikon`) and tool tip.
    void _msaw_dugme_guncelle(bool ikon = true);
    // Shutdown: a running terrain worker is waited for at most `bekleme_ms`,
    // then let go to end by itself (never destroyed running).
    void msaw_kapat(int bekleme_ms = 2000);

    void _msaw_eksik_arazi_iste(const Json& adaylar);
    void _msaw_isci_bitti(QThread* w);
    void _msaw_arazi_geldi(const Json& cevap);
    void _msaw_degerlendir(const Json& adaylar);
    void _msaw_sahneye_it(const Json& liste);
    void _msaw_kimlikleri_buda(const Json& simdiki, double simdi);

    bool msaw_etkin = true;
    msaw::AraziHaritasi _msaw_arazi;
    std::unordered_map<msaw::Hucre, double, msaw::HucreHash> _msaw_basarisiz;
    // Of those, the cells no raster covers (the tooltip says so apart).
    std::unordered_set<msaw::Hucre, msaw::HucreHash> _msaw_raster_disi;
    Json _msaw_aktif = Json::object();
    Json _msaw_son_uyari = Json::object();
    // Track id -> msaw::kimlik of the tracks alerted (in alert or announced within the wait).
    Json _msaw_kimlikler = Json::object();
    QPointer<safe_alt_control::MsawAraziWorker> _msaw_worker;
    Json _msaw_son_izler = Json::array();
    Json _msaw_son_tur;  // {"iz", "arazili", "ikaz"}, or null before the first evaluation

    // Monotonic seconds; tests put a clock of their own here.
    std::function<double()> _msaw_saat;
    // The terrain read the workers use; empty: the real one (tests put a fake here).
    safe_alt_control::MsawAraziWorker::Okuyucu _msaw_arazi_okuyucu;

    // Whether msaw_baslat has made the state (a round or a switch makes it first).
    bool _msaw_kuruldu = false;

protected:
    MainWindow& win();

private:
    double _msaw_simdi();
};
