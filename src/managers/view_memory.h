#pragma once
// Per-user view state: one versioned record per user on the server (window
// geometry and docks, tabs, camera, APP-6D, identities, zone alerts, asset
// grouping, layer layout, ribbon order), written at close, before a change of
// user and, delayed, after personal changes; read at login and applied in two
// stages: the window before it shows, the docks and the camera once the globe
// is ready.

#include "utils/json_text.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace store_link { class StoreLink; }

class MainWindow;

class QAbstractScrollArea;
class QTabWidget;
class QTimer;

namespace view_memory {

// The order of one window's writes: each write draws a number; the one drawn
// last is the only one still allowed to go out, and no two go out at once.
struct YazimSirasi;

}  // namespace view_memory

// The background writer: one server write of a captured record.
class _DurumYazici : public QThread {
    Q_OBJECT
public:
    _DurumYazici(std::shared_ptr<store_link::StoreLink> store_link, Json state, std::string key, double timeout,
                 std::vector<std::string> bos = {}, std::shared_ptr<view_memory::YazimSirasi> sira = {},
                 long long no = 0);

    std::shared_ptr<store_link::StoreLink> _store_link;
    Json _state;
    std::string _key;
    double _timeout;
    // Keys whose source was read empty: the stored value goes.
    std::vector<std::string> _bos;
    std::shared_ptr<view_memory::YazimSirasi> _sira;
    long long _no;
    // Set on the window thread once its bitti has been handled.
    bool _bitti_islendi = false;

signals:
    void bitti(bool ok, QString mesaj);

protected:
    void run() override;
};

class ViewMemoryMixin {
public:
    static constexpr int UI_STATE_VERSION = 1;

    ~ViewMemoryMixin();

    // ---- capture ----
    bool _ui_state_ready() const;
    static QString _qbytearray_to_b64(const QByteArray& qba);
    // Nothing when the text is not ASCII.
    static std::optional<QByteArray> _b64_to_qbytearray(const Json& text);
    // ribbon, blue, red: those the window has, in this order.
    std::vector<std::pair<std::string, QTabWidget*>> _tab_widgets();
    Json capture_ui_state();
    // The same, naming in `bos` the keys whose source was read and found empty
    // (the stored value is to go); a key of a failed or absent source is kept.
    Json _capture_ui_state(std::vector<std::string>& bos);
    // Tests: called with a source's name ("window", "varlik_duzeni", "katman_duzeni",
    // "serit_sirasi", "serit_dugmeleri") before it is read; may throw.
    static inline std::function<void(const std::string&)> _capture_probe;
    // Tests: the clock of `saved_at` (local wall-clock time otherwise).
    static inline std::function<QDateTime()> _ui_state_saati;

    // ---- saving ----
    // Captures and writes the view state now; false when nothing was written.
    bool save_ui_state();
    // One background write at a time; a call while one runs books one more after it.
    bool save_ui_state_async();
    void _ui_state_yazim_bitti(bool ok, const QString& mesaj);
    void _ui_state_arka_plani_durdur();
    // How long a synchronous save waits for a background write: whole seconds of
    // UI_STATE_TIMEOUT_SEC times 1000, plus 500 ms.
    static long long _ui_state_bekleme_ms();
    // A personal layout changed: one delayed save after the last of a burst.
    void kisisel_duzen_degisti();
    void _varlik_duzenini_kaydet();
    void _varlik_duzeni_zamani_geldi();

    QTimer* _varlik_kayit_zamanlayici = nullptr;
    _DurumYazici* _ui_state_yazici = nullptr;
    bool _ui_state_yeniden_yaz = false;
    // A failed read of this user's record: nothing is written over it until a read succeeds.
    bool _ui_state_okunamadi = false;
    // Completed background writes and their outcome (tests and the log).
    int _ui_state_writes = 0;
    bool _ui_state_last_ok = false;

    // Writes `captured` over the stored record's other keys after a good read of
    // it, dropping the keys in `bos`, within `timeout_sec` for the read and the
    // write together. A stored record of a newer version is left alone. (ok, message).
    static std::pair<bool, std::string> _write_ui_state(const std::shared_ptr<store_link::StoreLink>& link,
                                                        const Json& captured, const std::string& key,
                                                        double timeout_sec, const std::vector<std::string>& bos = {});

    // ---- reading and personal customisations ----
    // The accepted record, also kept in `_restored_ui_state` (null there otherwise).
    // Answers {} when nothing usable is stored and null when it could not be read.
    Json fetch_ui_state();
    void kullanici_ozellestirmelerini_yukle();
    // After a change of user: the arriving user's window geometry, docks, tabs
    // and camera from `state`, the defaults for what it lacks.
    void _pencere_ve_kamera_gecisi(const Json& state);
    // The docks as the window built them, before any user's layout.
    QByteArray _varsayilan_dock_duzeni;
    void _app6_ve_teshisi_uygula(const Json& state, bool varsayilana_don = false);
    // The layer panel's saved layout: true when the dock took it.
    bool _katman_duzenini_uygula(const Json& veri);
    void kullanici_temasini_uygula();
    // The theme of a user's settings; an empty or missing one is "system", at
    // start-up as after a change of user.
    static QString _kullanici_tema_adi(const Json& settings);

    // ---- window layout ----
    // Applies `_restored_ui_state`; true when the window geometry was restored.
    bool apply_window_layout();
    // A stored dock block on a window that is on screen; a block Qt refuses goes from the record.
    void _dock_blogunu_uygula(const QByteArray& blok);
    void _sync_panel_buttons();
    void _repopulate_restored_panels();
    // The docks side by side share the width the screen gives the window: each
    // dock shown, docked or undocked sends the window to `_docks_share_the_width`.
    void _dock_paylasimini_izle();
    // When the docked docks' least widths (or heights) would push the window
    // past its screen, the widest (tallest) give theirs up (to no less than 160
    // px wide, 100 px tall) and the window, maximised too, is kept within the
    // screen; with room again they get their own back.
    void _docks_share_the_width();
    void _docks_give_way(Qt::Orientation yon, int room, int least);

    // ---- scene ----
    bool apply_scene_state();
    bool apply_camera_state();
    bool reset_ui_state();

protected:
    MainWindow& win();

private:
    // The least sizes the squeezed docks and their contents had of their own.
    struct DockOlcusu {
        QPointer<QWidget> widget;
        Qt::Orientation yon;
        int own;
    };
    struct DockKaydirma {
        QPointer<QAbstractScrollArea> scroll;
        Qt::Orientation yon;
        Qt::ScrollBarPolicy policy;
    };
    std::vector<DockOlcusu> _dock_asgari_olculeri;
    std::vector<DockKaydirma> _dock_kaydirma_kipleri;
    QPointer<QTimer> _dock_paylasim_zamani;
    QSize _dock_paylasilan_asgari;  // the window's least size after the last sharing
    std::shared_ptr<view_memory::YazimSirasi> _yazim_sirasi();
    void _birak(_DurumYazici* yazici);
    std::shared_ptr<view_memory::YazimSirasi> _sira;
};
