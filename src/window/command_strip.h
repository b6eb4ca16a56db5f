#pragma once
// The ribbon command bar: the seven tabs of icon buttons over the globe view,
// the status overlay over the map's bottom edge, the permission gate, the
// user menu and change of user, and each user's order of tabs and buttons.

#include "utils/json_text.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTabWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class MainWindow;
class QHBoxLayout;
class QLabel;
class QMenu;
class QResizeEvent;
class QToolButton;
class QWidget;
class RibbonButton;
class RibbonTab;

// What a label of the map's status row shows in its width now (its text, or
// its short form as far as it fits); another label's text as it is.
QString status_row_shown_text(const QLabel* label);

class RibbonTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit RibbonTabWidget(QWidget* parent = nullptr);
    QWidget* user_overlay = nullptr;
    void set_user_overlay(QWidget* widget);
    void update_overlay_position();

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class RibbonMixin {
public:
    static const QStringList SERIT_VARSAYILAN_SIRA;

    // ---- the permission gate ----
    // Calls `func` only when the session user holds `permission_name`; otherwise a warning box.
    void _check_permission(const QString& permission_name, const std::function<void()>& func,
                           const QString& error_msg = "You do not have permission for this action.");

    // ---- per-user order ----
    std::vector<std::pair<QString, RibbonTab*>> _serit_sekme_tablosu() const;
    QStringList serit_sirasi_sozlugu() const;
    bool serit_sirasini_uygula(const Json& sira);
    Json serit_dugme_sozlugu() const;
    void serit_dugmelerini_uygula(const Json& veri);
    void _serit_dugmesi_tasindi();
    void _serit_sekmesi_tasindi();

    // ---- construction ----
    void create_ribbon_ui();

    // ---- status overlay and user display ----
    void _reposition_status_overlay();
    void _update_server_indicator(const QString& state, const QString& tooltip_text = QString());
    void update_server_status();
    void update_user_info_display();

    // ---- File tab and the map-view pair of every tab ----
    void _add_global_home_button(RibbonTab* tab);
    void refresh_tab_file();
    void setup_tab_file();

    // ---- user menu and change of user ----
    void show_user_menu();
    void change_user_session();
    QStringList _kullanici_degisimini_uygula();

    // ---- account commands ----
    void show_user_settings();
    void _share_current_project();
    void show_admin_panel();

    // ---- the other tabs ----
    void setup_tab_assets();
    void setup_tab_drawing();
    void _handle_extrusion();
    void _clear_custom_shapes();
    void setup_tab_analysis();
    void setup_tab_reporting();
    void setup_tab_asterix();
    void setup_tab_view();

    // ---- members ----
    QString img_dir;
    // Tabs over buttons with their names under their icons.
    static constexpr int RIBBON_HEIGHT = 108;
    RibbonTabWidget* ribbon = nullptr;
    RibbonTab* tab_file = nullptr;
    RibbonTab* tab_assets = nullptr;
    RibbonTab* tab_analysis = nullptr;
    RibbonTab* tab_view = nullptr;
    RibbonTab* tab_drawing = nullptr;
    RibbonTab* tab_reporting = nullptr;
    RibbonTab* tab_asterix = nullptr;
    QToolButton* btn_user_settings = nullptr;
    QLabel* lbl_current_user = nullptr;  // never shown; owned here
    QWidget* _map_container = nullptr;
    QLabel* server_status_indicator = nullptr;
    QToolButton* btn_stop_analysis = nullptr;

    RibbonButton* btn_run_det = nullptr;
    RibbonButton* btn_run_bal_det = nullptr;
    RibbonButton* btn_run_bal = nullptr;
    RibbonButton* btn_run_cov = nullptr;
    RibbonButton* btn_layer_visibility = nullptr;
    RibbonButton* btn_fr24_track = nullptr;
    RibbonButton* btn_run_ast = nullptr;
    RibbonButton* btn_bolge_uyarilari = nullptr;
    RibbonButton* btn_clear_data = nullptr;
    RibbonButton* btn_goruntu_istekleri = nullptr;
    RibbonButton* btn_toggle_ai = nullptr;
    RibbonButton* btn_toggle_layers = nullptr;
    RibbonButton* btn_toggle_perf = nullptr;
    RibbonButton* btn_fullscreen = nullptr;
    RibbonButton* btn_asterix_run = nullptr;
    RibbonButton* btn_asterix_density = nullptr;
    QMenu* menu_asterix_density = nullptr;
    RibbonButton* btn_qnh = nullptr;
    RibbonButton* btn_msaw = nullptr;

    bool _serit_uygulaniyor = false;
    bool _ev_cifti_kuruldu = false;  // the 2D/3D state exists from the first map-view pair on
    Json _serit_dugme_son = Json::object();

    // Test seams: the login dialog's modal run (true when accepted) and the
    // dialogs of the account commands (run modally with the window as parent).
    std::function<bool()> _giris_diyalogu;
    std::function<void(const Json& project)> _paylasim_diyalogu;
    std::function<void()> _yonetim_diyalogu;
    std::function<void()> _ayarlar_diyalogu;
    std::function<std::optional<Json>(const Json& points, const Json& props, double alt)> _sekil_diyalogu;
    // The user menu's modal run; tests replace it.
    std::function<void(QMenu& menu, const QPoint& at)> _kullanici_menusu_calistir;
    // The switch steps in order: label and operation (the first answers the stopped feeds).
    std::vector<std::pair<QString, std::function<QStringList()>>> _degisim_adimlari();
    std::function<QStringList()> _canli_adim;  // replaces step 1 when set (tests)
    std::function<void()> _tema_adim;          // replaces step 2 when set (tests)
    std::function<void(long long)> _yogunluk_kancasi;  // sees the density level in place of the simulator (tests)

    ~RibbonMixin();

protected:
    MainWindow& win();
    const MainWindow& win() const;

private:
    RibbonButton* _dugme(const QString& text, const QString& icon_file, std::function<void(bool)> clicked = {},
                         bool checkable = false);
    RibbonButton* _yetkili(const QString& text, const QString& icon_file, const QString& permission,
                           std::function<void()> command);
    void _durum_yaz(const QString& text, int clear_after_ms);
};
