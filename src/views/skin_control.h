#pragma once
// The application's look: the light and dark palettes, the one style sheet
// made from a palette, the arrow icons drawn in its colours, the theme
// applier and, on Windows, caption and border colours of the windows.

#include "utils/json_text.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

class QCoreApplication;
class QWidget;

namespace skin_control {

// Colour key -> "#rrggbb", the same 47 keys in the same order in both.
// Read-only; the applied one is the application's property "theme_palette".
extern const Json LIGHT_PALETTE;
extern const Json DARK_PALETTE;

// ---- the style sheet ----

// Arrow-icon key -> path of its PNG file, forward slashes only.
using IkonHaritasi = QMap<QString, QString>;

// The whole application sheet for palette `p`; the arrow rules only when
// `ikonlar` holds paths. Throws std::runtime_error naming a key the sheet
// needs and `p` lacks (every key but panel_fg and muted_text).
QString _generate_stylesheet(const Json& p, const std::optional<IkonHaritasi>& ikonlar = std::nullopt);

// ---- arrow icons ----

inline constexpr int _IKON_KANVAS = 48;
// In every file name: raising it draws fresh files instead of reusing old ones.
inline constexpr int _IKON_SURUMU = 1;

// Draws one chevron ("asagi" down, "yukari" up, anything else right) and
// writes it as PNG at `yol`. Throws std::runtime_error("ikon yazılamadı: " + yol).
void _ok_ikonu(const QString& yol, const QString& renk, const QString& yon, double boy, double kalinlik);
// The user's own icon folder (made 0700 when missing).
QString _ikon_klasoru();
// The eight icons of `p`, drawn where missing; nullopt after any failure (one warning).
std::optional<IkonHaritasi> _isaret_ikonlari(const Json& p);
// The arrow rules; empty without icons.
QString _isaret_kurallari(const Json& p, const std::optional<IkonHaritasi>& ikonlar);

// ---- applying a theme ----

// "system" follows the platform, "dark" is dark, any other text light; the
// name is stored as given (resolved for "system"). Throws what the sheet
// throws, leaving the previous sheet and properties in place.
void apply_theme(const QString& theme_name = QStringLiteral("system"));
// "dark" when the platform's apps use a dark theme, else "light". Never fails.
QString detect_system_theme();
// The applied palette, else the light one.
QVariantMap get_palette();
// The applied theme name, else "light".
QString get_theme_name();
// A palette as the variant map the application property holds.
QVariantMap palette_map(const Json& p);

// ---- window frames (Windows) ----

inline constexpr std::uint32_t _DWMWA_USE_IMMERSIVE_DARK_MODE = 20;
inline constexpr std::uint32_t _DWMWA_USE_IMMERSIVE_DARK_MODE_ESKI = 19;
inline constexpr std::uint32_t _DWMWA_BORDER_COLOR = 34;
inline constexpr std::uint32_t _DWMWA_CAPTION_COLOR = 35;
inline constexpr std::uint32_t _DWMWA_COLOR_DEFAULT = 0xFFFFFFFFu;
// SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED
inline constexpr std::uint32_t _SWP_CERCEVE_YENILE = 0x37;

// The desktop window manager, SetWindowPos and the registry's theme value,
// behind one door so that the frame steps run (recorded) off Windows too.
class PencereArkaUcu {
public:
    virtual ~PencereArkaUcu() = default;
    // DwmSetWindowAttribute with a 4-byte value: the HRESULT (0 is S_OK).
    virtual long dwm_set_window_attribute(std::uintptr_t hwnd, std::uint32_t nitelik, std::uint32_t deger) = 0;
    // SetWindowPos(hwnd, null, 0, 0, 0, 0, flags): its answer.
    virtual bool set_window_pos(std::uintptr_t hwnd, std::uint32_t flags) = 0;
    // HKCU ...\Themes\Personalize "AppsUseLightTheme"; nullopt when missing or unreadable.
    virtual std::optional<std::uint32_t> apps_use_light_theme() = 0;
};

// The platform's back end: the one a test installed, else Windows' own on a
// Windows build, else null (frames left alone, the system theme is light).
PencereArkaUcu* _arka_uc();
// Tests install a recording back end; null goes back to the platform's.
void _arka_ucu_kur(std::shared_ptr<PencereArkaUcu> arka_uc);

// 0x00BBGGRR of a colour text; 0 for a text that is no colour.
std::uint32_t _colorref(const QString& renk);
// One attribute call; true on S_OK.
bool _dwm_ayarla(std::uintptr_t hwnd, std::uint32_t nitelik, std::uint32_t deger);
// Caption and border of a top-level window or dialog in the current theme's colours.
void pencere_cercevesini_uygula(QWidget* widget, bool yeniden_ciz = false);

// Colours every window as it is shown; never swallows an event.
class _CerceveGozcusu : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* obj, QEvent* event) override;
};

// Installs the one watcher on `app` (Windows, or a test's back end).
void _cerceve_gozcusunu_kur(QCoreApplication* app);

}  // namespace skin_control
