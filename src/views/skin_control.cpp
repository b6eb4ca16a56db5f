/*
 * Builds the application's light and dark looks and puts them on the whole Qt application.
 * apply_theme picks a palette, has the arrow icons drawn into a cache folder, turns both into one
 * style sheet, then publishes the palette and the theme name as properties of the application
 * object. Those two properties are the shared state: get_palette, get_theme_name and the
 * window-frame code read the theme back from them, so they must be set before any frame is
 * coloured. Frames go through a replaceable back-end, built in on Windows and absent elsewhere
 * unless one is installed. Windows visible at a theme change are recoloured at once, while others
 * are caught by an application-wide event filter when they are shown.
 */
#include "views/skin_control.h"

#include "utils/logger.h"
#include "utils/guard.h"
#include "utils/values.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QPointF>
#include <QSaveFile>
#include <QStandardPaths>
#include <QWidget>

#include <stdexcept>
#include <string>

#if defined(Q_OS_WIN)
#define NOMINMAX
#include <windows.h>
#include <dwmapi.h>
#endif

namespace skin_control {

// Both palettes must hold the same keys: the style sheet and the icons look colours up by name,
// and renk throws on a name that is absent. A new key therefore goes into both tables at once. It
// is also the fallback for every theme name other than "dark", and what get_palette returns before
// a theme is applied.
const Json LIGHT_PALETTE = Json{
    {"window_bg", "#ffffff"},
    {"window_fg", "#333333"},
    {"panel_bg", "#f0f0f0"},
    {"panel_fg", "#333333"},
    {"input_bg", "#fafafa"},
    {"input_bg_focus", "#ffffff"},
    {"input_border", "#dddddd"},
    {"input_border_focus", "#e67e22"},
    {"tab_bg", "#E8E8E8"},
    {"tab_selected_bg", "#ffffff"},
    {"tab_selected_fg", "#333333"},
    {"tab_unselected_fg", "#666666"},
    {"border", "#dddddd"},
    {"border_light", "#cccccc"},
    {"hover_bg", "#e0e0e0"},
    {"pressed_bg", "#d0d0d0"},
    {"ribbon_hover", "#FFF9C4"},
    {"alternate_row", "#FFF8E7"},
    {"header_bg", "#f0f0f0"},
    {"status_bg", "#f0f0f0"},
    {"progress_bg", "#f8f9fa"},
    {"progress_text", "#2c3e50"},
    {"progress_chunk", "#2196f3"},
    {"muted_text", "#666666"},
    {"dock_title_bg", "#F0F0F0"},
    {"menu_bg", "#ffffff"},
    {"menu_hover", "#e0e0e0"},
    {"tooltip_bg", "#333333"},
    {"tooltip_fg", "#ffffff"},
    {"scrollbar_bg", "#f0f0f0"},
    {"scrollbar_handle", "#c0c0c0"},
    {"scrollbar_hover", "#a0a0a0"},
    {"accent_blue", "#2196f3"},
    {"accent_orange", "#e67e22"},
    {"accent_green", "#27ae60"},
    {"accent_red", "#e74c3c"},
    {"accent_blue_hover", "#1976D2"},
    {"accent_orange_hover", "#d35400"},
    {"accent_green_hover", "#219a52"},
    {"accent_red_hover", "#c0392b"},
    {"fr24_color", "#1565C0"},
    {"asterix_color", "#E65100"},
    {"satellite_color", "#6A1B9A"},
    {"dock_blue_fg", "#1565C0"},
    {"dock_red_fg", "#c0392b"},
    {"dock_green_fg", "#2e7d32"},
    {"dock_perf_fg", "#333333"},
};

// Chosen only for the exact name "dark". The frame code also takes panel_bg and border_light from
// here for the title bar and the window border, so changing those two recolours more than the
// widgets.
const Json DARK_PALETTE = Json{
    {"window_bg", "#1e1e1e"},
    {"window_fg", "#e0e0e0"},
    {"panel_bg", "#2d2d2d"},
    {"panel_fg", "#e0e0e0"},
    {"input_bg", "#3c3c3c"},
    {"input_bg_focus", "#454545"},
    {"input_border", "#555555"},
    {"input_border_focus", "#e67e22"},
    {"tab_bg", "#383838"},
    {"tab_selected_bg", "#1e1e1e"},
    {"tab_selected_fg", "#ffffff"},
    {"tab_unselected_fg", "#aaaaaa"},
    {"border", "#555555"},
    {"border_light", "#444444"},
    {"hover_bg", "#4a4a4a"},
    {"pressed_bg", "#555555"},
    {"ribbon_hover", "#4a4020"},
    {"alternate_row", "#2a2a2a"},
    {"header_bg", "#383838"},
    {"status_bg", "#2d2d2d"},
    {"progress_bg", "#3c3c3c"},
    {"progress_text", "#e0e0e0"},
    {"progress_chunk", "#2196f3"},
    {"muted_text", "#999999"},
    {"dock_title_bg", "#2d2d2d"},
    {"menu_bg", "#2d2d2d"},
    {"menu_hover", "#4a4a4a"},
    {"tooltip_bg", "#e0e0e0"},
    {"tooltip_fg", "#1e1e1e"},
    {"scrollbar_bg", "#2d2d2d"},
    {"scrollbar_handle", "#555555"},
    {"scrollbar_hover", "#777777"},
    {"accent_blue", "#2196f3"},
    {"accent_orange", "#e67e22"},
    {"accent_green", "#27ae60"},
    {"accent_red", "#e74c3c"},
    {"accent_blue_hover", "#42a5f5"},
    {"accent_orange_hover", "#f39c12"},
    {"accent_green_hover", "#2ecc71"},
    {"accent_red_hover", "#e74c3c"},
    {"fr24_color", "#42a5f5"},
    {"asterix_color", "#ff9800"},
    {"satellite_color", "#ba68c8"},
    {"dock_blue_fg", "#42a5f5"},
    {"dock_red_fg", "#ef5350"},
    {"dock_green_fg", "#66bb6a"},
    {"dock_perf_fg", "#e0e0e0"},
};

namespace {

logging::Logger& log() { return logging::getLogger("skin_control"); }

// The palette's text for `key`; a missing key is an error, never a fallback colour.
QString renk(const Json& p, const char* key) {
    // A palette that is not an object at all ends in the same error as a missing key, so callers
    // have one failure to handle, and its text names the key that was asked for.
    if (!p.is_object() || !p.contains(key)) throw std::runtime_error(std::string("paletin anahtarı eksik: ") + key);
    return QString::fromStdString(values::text_of(p[key]));
}

}  // namespace

// Flattens the palette to plain text values so that it can be stored as an application property.
// Anything but an object gives an empty map, which get_palette treats as "no theme yet" and
// replaces with the light palette.
QVariantMap palette_map(const Json& p) {
    QVariantMap m;
    if (!p.is_object()) return m;
    for (auto it = p.begin(); it != p.end(); ++it)
        m.insert(QString::fromStdString(it.key()), QString::fromStdString(values::text_of(it.value())));
    return m;
}

// ---- the style sheet ----

QString _generate_stylesheet(const Json& p, const std::optional<IkonHaritasi>& ikonlar) {
    // Every colour below is fetched through this, so a sheet is either complete or not returned at
    // all: the first missing key throws out of the function.
    const auto c = [&p](const char* key) { return renk(p, key); };
    // The arrow rules first, so that a missing key fails before anything is built.
    const QString oklar = _isaret_kurallari(p, ikonlar);
    QString s;
    // Only a capacity hint that saves repeated regrowth while the rules are appended; a longer
    // sheet still works.
    s.reserve(9000);
    // Appends one rule per call, in call order. With the light palette the QMainWindow call gives
    // "QMainWindow { background-color: #ffffff; }" and a line break. The order matters, because
    // among equally specific selectors the later rule wins.
    const auto rule = [&s](const QString& sel, const QString& body) { s += sel + " { " + body + " }\n"; };

    // A type selector also matches subclasses, so this one reaches every widget. It weighs no more
    // than a rule such as QLabel or QDialog, so it has to stay ahead of them; moved to the end, it
    // would override their backgrounds and text colours.
    rule("QWidget", "background-color: " + c("window_bg") + "; color: " + c("window_fg") +
                        "; font-family: Arial, Segoe UI, sans-serif;");
    rule("QMainWindow", "background-color: " + c("window_bg") + ";");
    // The globe page keeps its own look.
    rule("QWebEngineView", "background: transparent;");
    rule("RibbonTabWidget", "background: " + c("tab_selected_bg") + ";");
    rule("RibbonTabWidget::pane", "background: " + c("tab_selected_bg") + "; border: none; margin: 0; padding: 0;");
    rule("RibbonTabWidget QTabBar", "background: " + c("tab_selected_bg") + ";");
    // The general QTabBar::tab rule further down does not undo this one: a selector with an
    // ancestor in front is more specific, and that outweighs the later position. The same holds
    // for the ribbon's tool buttons against the plain QToolButton rules.
    rule("RibbonTabWidget QTabBar::tab",
         "background: " + c("tab_bg") + "; color: " + c("tab_unselected_fg") +
             "; border: none; border-top-left-radius: 6px; border-top-right-radius: 20px; padding: 4px 10px; "
             "margin: 0 1px; min-width: 100px; font-family: Arial; font-size: 12px; font-weight: bold;");
    rule("RibbonTabWidget QTabBar::tab:selected", "background: " + c("tab_selected_bg") + "; color: " +
                                                      c("tab_selected_fg") + "; font-size: 13px; padding: 5px 10px;");
    rule("RibbonTabWidget QToolButton", "color: " + c("window_fg") +
                                            "; font-family: Arial; font-weight: bold; padding: 0px; border: none; "
                                            "border-radius: 4px; background: transparent;");
    rule("RibbonTabWidget QToolButton:hover", "background-color: " + c("ribbon_hover") + ";");
    rule("RibbonTabWidget QToolButton:pressed", "background-color: " + c("pressed_bg") + ";");
    rule("QToolButton", "color: " + c("window_fg") + "; border: none; border-radius: 3px; padding: 2px;");
    rule("QToolButton:hover", "background-color: " + c("hover_bg") + ";");
    rule("QWidget#statusBarWidget", "background-color: " + c("status_bg") + "; border-top: 1px solid " + c("border") + ";");
    // The three status labels are matched by object name, which outranks the plain QLabel rule
    // near the end, so they keep their own text colours. Renaming such a widget silently drops its
    // colour.
    rule("QLabel#lblFr24Status", "color: " + c("fr24_color") + ";");
    rule("QLabel#lblAsterixStatus", "color: " + c("asterix_color") + ";");
    rule("QLabel#lblSatelliteStatus", "color: " + c("satellite_color") + ";");
    rule("QProgressBar", "border: 1px solid " + c("border_light") + "; background-color: " + c("progress_bg") +
                             "; color: " + c("progress_text") +
                             "; border-radius: 4px; text-align: center; font-weight: bold; font-size: 11px;");
    rule("QProgressBar::chunk", "background-color: " + c("progress_chunk") + "; width: 1px;");
    rule("QLineEdit, QSpinBox, QDoubleSpinBox", "border: 2px solid " + c("input_border") + "; background: " +
                                                    c("input_bg") + "; color: " + c("window_fg") +
                                                    "; padding: 4px 8px; border-radius: 6px; font-size: 13px;");
    rule("QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus",
         "border-color: " + c("input_border_focus") + "; background: " + c("input_bg_focus") + ";");
    rule("QComboBox", "border: 2px solid " + c("input_border") + "; background: " + c("input_bg") + "; color: " +
                          c("window_fg") + "; padding: 4px 8px; border-radius: 6px; font-size: 13px;");
    rule("QComboBox:focus", "border-color: " + c("input_border_focus") + ";");
    rule("QComboBox QAbstractItemView", "background: " + c("menu_bg") + "; color: " + c("window_fg") +
                                            "; border: 1px solid " + c("border") + "; selection-background-color: " +
                                            c("accent_orange") + "; selection-color: white;");
    // Empty when there are no icons; the sheet then says nothing about arrows and Qt draws its
    // own.
    s += oklar;
    rule("QGroupBox", "border: 1px solid " + c("border") + "; color: " + c("window_fg") +
                          "; font-weight: bold; font-size: 12px; border-radius: 6px; margin-top: 8px; padding-top: 14px;");
    rule("QGroupBox::title", "subcontrol-origin: margin; left: 10px; padding: 0 4px;");
    rule("QTreeWidget", "border: 1px solid " + c("border") + "; alternate-background-color: " + c("alternate_row") +
                            "; background: " + c("window_bg") + "; color: " + c("window_fg") +
                            "; border-radius: 6px; font-size: 12px;");
    rule("QTreeWidget::item", "padding: 3px 4px;");
    rule("QTreeWidget::item:selected", "background: " + c("accent_orange") + "; color: white;");
    rule("QHeaderView::section", "background: " + c("header_bg") + "; border-bottom: 1px solid " + c("border") +
                                     "; color: " + c("window_fg") +
                                     "; border: none; padding: 4px; font-weight: bold; font-size: 11px;");
    rule("QListWidget", "border: 1px solid " + c("border") + "; background: " + c("window_bg") + "; color: " +
                            c("window_fg") + "; border-radius: 4px;");
    rule("QListWidget::item:selected", "background: " + c("accent_blue") + "; color: white;");
    rule("QPushButton", "border: 1px solid " + c("border") + "; background: " + c("panel_bg") + "; color: " +
                            c("window_fg") + "; padding: 5px 14px; border-radius: 6px; font-weight: bold; font-size: 12px;");
    rule("QPushButton:hover", "background: " + c("hover_bg") + ";");
    rule("QPushButton:pressed", "background: " + c("pressed_bg") + ";");
    // Each accent name yields a selector and two palette keys. "red" gives
    // QPushButton#btnAccentRed with accent_red as its background and accent_red_hover under the
    // mouse. A further accent needs both keys in both palettes, and its capitalised name in the
    // list for disabled buttons below.
    for (const char* accent : {"red", "green", "blue", "orange"}) {
        const QString a = QString::fromLatin1(accent);
        const QString sel = "QPushButton#btnAccent" + a.left(1).toUpper() + a.mid(1);
        const std::string key = "accent_" + std::string(accent);
        rule(sel, "background: " + c(key.c_str()) + "; color: white; border: none;");
        rule(sel + ":hover", "background: " + c((key + "_hover").c_str()) + ";");
    }
    // A disabled button must not look pressable: an accent one loses its colour
    // too (the simulator's Save stayed bright green in listening mode). The text
    // lies halfway between the panel and its normal text, in every theme.
    {
        // The mean is taken per channel. In the light theme #333333 and #f0f0f0 are 51 and 240,
        // which meet at 145.5, a middle grey; in the dark theme 224 and 45 meet at 134.5.
        QColor fg(c("window_fg")), bg(c("panel_bg"));
        const QColor soluk = QColor::fromRgbF((fg.redF() + bg.redF()) / 2, (fg.greenF() + bg.greenF()) / 2,
                                              (fg.blueF() + bg.blueF()) / 2);
        // The accent buttons are listed by object name because a bare QPushButton:disabled is less
        // specific than QPushButton#btnAccentRed and would lose to it. The rule also has to follow
        // the accent loop: its selectors weigh as much as the :hover ones there, so the later
        // place decides.
        QString sel = "QPushButton:disabled";
        for (const char* accent : {"Red", "Green", "Blue", "Orange"})
            sel += QString(", QPushButton#btnAccent") + accent + ":disabled";
        rule(sel, "background: " + c("panel_bg") + "; color: " + soluk.name() + "; border: 1px dashed " +
                      c("border_light") + ";");
    }
    rule("QMenu", "background: " + c("menu_bg") + "; color: " + c("window_fg") + "; border: 1px solid " + c("border") +
                      "; padding: 4px;");
    rule("QMenu::item", "padding: 6px 24px; border-radius: 4px;");
    rule("QMenu::item:selected", "background: " + c("menu_hover") + ";");
    rule("QMenu::separator", "background: " + c("border") + "; height: 1px; margin: 4px 8px;");
    rule("QDockWidget", "color: " + c("window_fg") + "; font-weight: bold;");
    rule("QDockWidget::title", "background: " + c("dock_title_bg") + "; text-align: center; padding: 4px;");
    rule("QDockWidget#dckBlue::title", "color: " + c("dock_blue_fg") + ";");
    rule("QDockWidget#dckRed::title", "color: " + c("dock_red_fg") + ";");
    rule("QDockWidget#dckLayers::title", "color: " + c("dock_green_fg") + ";");
    rule("QDockWidget#dckPerf::title", "color: " + c("dock_perf_fg") + ";");
    rule("QDialog", "background: " + c("window_bg") + "; color: " + c("window_fg") + ";");
    rule("QTabWidget::pane", "border: 1px solid " + c("border") + "; background: " + c("window_bg") + ";");
    rule("QTabBar::tab", "background: " + c("tab_bg") + "; color: " + c("tab_unselected_fg") +
                             "; padding: 6px 14px; border-top-left-radius: 4px; border-top-right-radius: 4px;");
    rule("QTabBar::tab:selected", "background: " + c("window_bg") + "; color: " + c("tab_selected_fg") + ";");
    // Both directions get the same rules with width and height exchanged. The minimum length keeps
    // the handle large enough to grab in very long content, and the zero-sized add-line and
    // sub-line remove the step buttons at the ends.
    for (const bool vertical : {true, false}) {
        const QString o = vertical ? "vertical" : "horizontal";
        rule("QScrollBar:" + o,
             "background: " + c("scrollbar_bg") + (vertical ? "; width: 10px;" : "; height: 10px;") + " margin: 0;");
        rule("QScrollBar::handle:" + o, "background: " + c("scrollbar_handle") + "; border-radius: 5px; " +
                                            (vertical ? "min-height: 20px;" : "min-width: 20px;"));
        rule("QScrollBar::handle:" + o + ":hover", "background: " + c("scrollbar_hover") + ";");
        rule("QScrollBar::add-line:" + o + ", QScrollBar::sub-line:" + o, vertical ? "height: 0;" : "width: 0;");
    }
    // Without it Qt draws the old dithered page areas, most visibly in the dark theme.
    rule("QScrollBar::add-page, QScrollBar::sub-page", "background: none;");
    rule("QToolTip", "background: " + c("tooltip_bg") + "; color: " + c("tooltip_fg") + "; border: 1px solid " +
                         c("border") + "; padding: 4px 8px; border-radius: 4px; font-size: 12px;");
    // The transparent background cancels the window colour that the QWidget rule gives to labels
    // too; without it a label on a differently coloured panel would show as a box.
    rule("QLabel", "color: " + c("window_fg") + "; background: transparent;");
    rule("QCheckBox, QRadioButton", "color: " + c("window_fg") + "; spacing: 6px;");
    rule("QSlider::groove:horizontal", "background: " + c("border") + "; height: 4px; border-radius: 2px;");
    rule("QSlider::handle:horizontal",
         "background: " + c("accent_blue") + "; width: 14px; margin: -5px 0; border-radius: 7px;");
    return s;
}

// ---- arrow icons ----

namespace {

// One arrow to draw. anahtar is both the start of the file name and the key in the icon map,
// renk_anahtari is the palette key of its colour, and yon is its direction. boy is the share of
// the canvas the arrow spans, and kalinlik the pen width in canvas pixels, which does not scale
// with boy.
struct OkTanimi {
    const char* anahtar;
    const char* renk_anahtari;
    const char* yon;
    double boy;
    double kalinlik;
};

// The names in the first column are the ones _isaret_kurallari asks for. A name changed in one
// place only would give a rule with an empty image path and no error, since looking up an absent
// key in the map returns an empty string.
constexpr OkTanimi tanimlar[] = {
    {"liste_ok", "window_fg", "asagi", 0.8, 6.0},
    {"liste_ok_kapali", "muted_text", "asagi", 0.8, 6.0},
    {"agac_kapali", "muted_text", "sag", 0.34, 4.0},
    {"agac_acik", "muted_text", "asagi", 0.34, 4.0},
    {"sayi_yukari", "window_fg", "yukari", 0.8, 7.0},
    {"sayi_asagi", "window_fg", "asagi", 0.8, 7.0},
    {"sayi_yukari_kapali", "muted_text", "yukari", 0.8, 7.0},
    {"sayi_asagi_kapali", "muted_text", "asagi", 0.8, 7.0},
};

// A plain file of ours; a symlink or anything else at the name is drawn over.
bool yerinde(const QString& yol) {
    // isFile() follows a link and is true for a link to a file, so the link test is needed as
    // well.
    const QFileInfo fi(yol);
    return fi.exists() && fi.isFile() && !fi.isSymLink();
}

}  // namespace

// Draws one open arrowhead of three points on a transparent square and writes it as PNG, throwing
// when the file cannot be written. It needs a running GUI application, because QPixmap does.
void _ok_ikonu(const QString& yol, const QString& renk_metni, const QString& yon, double boy, double kalinlik) {
    const double k = _IKON_KANVAS;
    QPixmap pm(_IKON_KANVAS, _IKON_KANVAS);
    pm.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is saved; a pixmap must not be read
        // out while a painter is still active on it.
        QPainter painter(&pm);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(QColor(renk_metni), kalinlik, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // m is the centre and a half the arrow's span; the depth is half the span. For boy 0.8, a
        // is 0.4 of the canvas, so a downward arrow runs from 0.1 to 0.9 across and from 0.3 to
        // 0.7 down. For 0.34 it covers only 0.33 to 0.67 across.
        const double m = k / 2.0, a = k * boy / 2.0;
        QPointF pts[3];
        if (yon == QLatin1String("asagi")) {
            pts[0] = {m - a, m - a / 2};
            pts[1] = {m, m + a / 2};
            pts[2] = {m + a, m - a / 2};
        } else if (yon == QLatin1String("yukari")) {
            pts[0] = {m - a, m + a / 2};
            pts[1] = {m, m - a / 2};
            pts[2] = {m + a, m + a / 2};
        } else {
            // Any direction other than "asagi" and "yukari" lands here and gives an arrow pointing
            // right; the table uses "sag" for it.
            pts[0] = {m - a / 2, m - a};
            pts[1] = {m + a / 2, m};
            pts[2] = {m - a / 2, m + a};
        }
        painter.drawPolyline(pts, 3);
    }
    // A planted link is replaced, never followed: the link goes, then the
    // file is written beside it and renamed into place.
    const QFileInfo fi(yol);
    if (fi.isSymLink() || (fi.exists() && !fi.isFile())) QFile::remove(yol);
    QSaveFile out(yol);
    // With the fallback off, a folder that allows no temporary file makes open() fail instead of
    // the target being written in place. Nothing appears under the final name until commit(), so
    // an interrupted write cannot leave half an icon that later runs would take as present.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly) || !pm.save(&out, "PNG") || !out.commit())
        throw std::runtime_error("ikon yazılamadı: " + yol.toStdString());
}

// Only composes the path and creates nothing; _isaret_ikonlari makes the folder when it is
// missing.
QString _ikon_klasoru() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/kirvo_radar_tema");
}

// Returns the path of every icon in the table, drawing those not yet on disk. It is all or
// nothing: one failure gives no map, a warning in the log and Qt's own arrows, and the theme is
// still applied. Files finished before the failure stay and are reused next time.
std::optional<IkonHaritasi> _isaret_ikonlari(const Json& p) {
    try {
        const QString klasor = _ikon_klasoru();
        const QFileInfo kfi(klasor);
        // Only the parents are made with mkpath; the last folder is made separately because its
        // permissions are given at creation. If that folder appears between the test and mkdir,
        // mkdir fails and this run goes without icons.
        if (!kfi.exists()) {
            // Made private from the start: no moment in which others could plant a file.
            if (!QDir().mkpath(kfi.path()) ||
                !QDir().mkdir(klasor, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
                throw std::runtime_error("klasör oluşturulamadı: " + klasor.toStdString());
        } else if (!kfi.isDir()) {
            throw std::runtime_error("klasör değil: " + klasor.toStdString());
        }
        IkonHaritasi ikonlar;
        for (const OkTanimi& t : tanimlar) {
            const QString r = renk(p, t.renk_anahtari);
            // Colour and drawing version are part of the name, so the icons of both themes lie
            // side by side and switching back draws nothing. In the light theme the first entry
            // becomes liste_ok_333333_v followed by the version number. The leading # is cut off.
            const QString ad = QStringLiteral("%1_%2_v%3.png")
                                   .arg(QLatin1String(t.anahtar), r.startsWith('#') ? r.mid(1) : r)
                                   .arg(_IKON_SURUMU);
            const QString yol = QDir(klasor).filePath(ad);
            // Presence alone decides, not content. After a change to the shape, span or pen width,
            // _IKON_SURUMU has to change too, otherwise the icons already on disk stay in use.
            if (!yerinde(yol)) _ok_ikonu(yol, r, QLatin1String(t.yon), t.boy, t.kalinlik);
            // In a style sheet string a backslash starts an escape, so Windows separators are
            // turned into forward slashes before the path goes into url("...").
            ikonlar.insert(QLatin1String(t.anahtar), QString(yol).replace('\\', '/'));
        }
        return ikonlar;
    } catch (...) {
        log().warning("Tema ok ikonları üretilemedi, Qt'nin kendi oku kullanılacak: " + guard::current_what());
        return std::nullopt;
    }
}

QString _isaret_kurallari(const Json& p, const std::optional<IkonHaritasi>& ikonlar) {
    // Without images none of the button rules may be given either: once these sub-controls are
    // styled, Qt no longer draws its native arrow there, and the buttons would be left blank.
    if (!ikonlar || ikonlar->isEmpty()) return {};
    const auto c = [&p](const char* key) { return renk(p, key); };
    const auto img = [&ikonlar](const char* key) { return "image: url(\"" + ikonlar->value(key) + "\");"; };
    QString s;
    const auto rule = [&s](const QString& sel, const QString& body) { s += sel + " { " + body + " }\n"; };
    rule("QComboBox::drop-down", "subcontrol-origin: padding; subcontrol-position: top right; width: 20px; "
                                 "border-left: 1px solid " + c("border") +
                                     "; border-top-right-radius: 4px; border-bottom-right-radius: 4px; "
                                     "background: transparent;");
    rule("QComboBox::down-arrow", img("liste_ok") + " width: 10px; height: 10px;");
    // Only the image is replaced; the 10 by 10 pixel size still comes from the rule above, which
    // matches a disabled box as well.
    rule("QComboBox::down-arrow:disabled", img("liste_ok_kapali"));
    // An arrow at the spin box's bound is drawn in its :off state (dimmed).
    rule("QSpinBox, QDoubleSpinBox", "spincontrol-disable-on-bounds: 1;");
    rule("QSpinBox::up-button, QDoubleSpinBox::up-button",
         "subcontrol-origin: padding; subcontrol-position: top right; width: 18px; border-left: 1px solid " +
             c("border") + "; border-top-right-radius: 4px; background: transparent;");
    rule("QSpinBox::down-button, QDoubleSpinBox::down-button",
         "subcontrol-origin: padding; subcontrol-position: bottom right; width: 18px; border-left: 1px solid " +
             c("border") + "; border-bottom-right-radius: 4px; background: transparent;");
    rule("QSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::up-button:hover, "
         "QDoubleSpinBox::down-button:hover",
         "background: " + c("hover_bg") + ";");
    rule("QSpinBox::up-button:pressed, QSpinBox::down-button:pressed, QDoubleSpinBox::up-button:pressed, "
         "QDoubleSpinBox::down-button:pressed",
         "background: " + c("pressed_bg") + ";");
    rule("QSpinBox::up-arrow, QDoubleSpinBox::up-arrow", img("sayi_yukari") + " width: 9px; height: 9px;");
    rule("QSpinBox::down-arrow, QDoubleSpinBox::down-arrow", img("sayi_asagi") + " width: 9px; height: 9px;");
    // Two cases share the dimmed image: :disabled is the whole box switched off, :off a single
    // arrow at its bound. At the maximum value only the up arrow dims and the down arrow stays
    // normal.
    rule("QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off, QDoubleSpinBox::up-arrow:disabled, "
         "QDoubleSpinBox::up-arrow:off",
         img("sayi_yukari_kapali"));
    rule("QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off, QDoubleSpinBox::down-arrow:disabled, "
         "QDoubleSpinBox::down-arrow:off",
         img("sayi_asagi_kapali"));
    // Only items with children get an arrow. The selectors come in pairs, with and without further
    // siblings, so that the last branch of a level gets its arrow too.
    rule("QTreeView::branch:has-children:!has-siblings:closed, QTreeView::branch:closed:has-children:has-siblings",
         img("agac_kapali"));
    rule("QTreeView::branch:open:has-children:!has-siblings, QTreeView::branch:open:has-children:has-siblings",
         img("agac_acik"));
    return s;
}

// ---- applying a theme ----

namespace {

#if defined(Q_OS_WIN)
// Windows back-end, a thin layer over the system calls that keeps Windows types out of the
// interface. It holds no state, so one shared instance is enough.
class WindowsArkaUcu final : public PencereArkaUcu {
public:
    // The attribute is handed over as the address and size of a four-byte value, hence the local
    // copy. The result is the HRESULT, where 0 means success.
    long dwm_set_window_attribute(std::uintptr_t hwnd, std::uint32_t nitelik, std::uint32_t deger) override {
        DWORD v = deger;
        return static_cast<long>(
            DwmSetWindowAttribute(reinterpret_cast<HWND>(hwnd), static_cast<DWORD>(nitelik), &v, sizeof(v)));
    }
    // Position, size and the insert-after window are all passed as zero. The flags must therefore
    // tell Windows to ignore them, or the window would be moved, resized and raised.
    bool set_window_pos(std::uintptr_t hwnd, std::uint32_t flags) override {
        return SetWindowPos(reinterpret_cast<HWND>(hwnd), nullptr, 0, 0, 0, 0, flags) != 0;
    }
    std::optional<std::uint32_t> apps_use_light_theme() override {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                          KEY_READ, &key) != ERROR_SUCCESS)
            return std::nullopt;
        DWORD value = 0, type = 0, size = sizeof(value);
        // size goes in as the room available, so a stored value larger than four bytes makes the
        // query fail. The key is closed before the result is judged, which leaves no path with an
        // open handle, and a value of another type counts as no answer.
        const LONG rc = RegQueryValueExW(key, L"AppsUseLightTheme", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }
};
#endif

// Holder of an installed back-end, empty until _arka_ucu_kur is called. Being a local static, it
// is constructed at first use and does not depend on the initialisation order of other globals.
std::shared_ptr<PencereArkaUcu>& kurulu_arka_uc() {
    static std::shared_ptr<PencereArkaUcu> b;
    return b;
}

}  // namespace

// An installed back-end takes precedence over the built-in one, and null means window frames are
// left alone. The pointer is not owned by the caller and should not be kept: installing another
// back-end may destroy the object behind it.
PencereArkaUcu* _arka_uc() {
    if (kurulu_arka_uc()) return kurulu_arka_uc().get();
#if defined(Q_OS_WIN)
    static WindowsArkaUcu windows;
    return &windows;
#else
    return nullptr;
#endif
}

// Passing null removes the installed back-end and brings back the platform's default.
void _arka_ucu_kur(std::shared_ptr<PencereArkaUcu> arka_uc) { kurulu_arka_uc() = std::move(arka_uc); }

// Answers "dark" only when the back-end reports exactly 0. No back-end, no stored value, any other
// number and an exception all give "light", so a caller gets a usable name and no error.
QString detect_system_theme() {
    try {
        if (PencereArkaUcu* b = _arka_uc()) {
            const std::optional<std::uint32_t> v = b->apps_use_light_theme();
            if (v && *v == 0) return QStringLiteral("dark");
        }
    } catch (...) {
    }
    return QStringLiteral("light");
}

void apply_theme(const QString& theme_name) {
    // "system" is resolved here, once per call, and the resolved name is what gets published.
    // get_theme_name then returns "dark" or "light" for it, and a later change in the system
    // settings shows only after another call.
    const QString name = theme_name == QLatin1String("system") ? detect_system_theme() : theme_name;
    // An unknown name gets the light palette but is published as given. The frame code compares
    // with "dark" only, so widgets and frames still agree.
    const Json& palette = name == QLatin1String("dark") ? DARK_PALETTE : LIGHT_PALETTE;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // This has to come before the icons, which cannot be drawn without an application.
    if (!app) return;
    const QString sheet = _generate_stylesheet(palette, _isaret_ikonlari(palette));
    // The sheet first: a style-change handler run by it still reads the previous theme.
    app->setStyleSheet(sheet);
    app->setProperty("theme_palette", palette_map(palette));
    app->setProperty("theme_name", name);
    // From here on the frame code reads the theme back through the two properties, so both this
    // and the loop below must follow them; earlier, the windows would be given the previous
    // theme's frame.
    _cerceve_gozcusunu_kur(app);
    // Hidden windows are passed over because the event filter treats them when they are shown.
    // Visible ones get no such event now, so they are handled here with a forced redraw.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) pencere_cercevesini_uygula(w, true);
    log().info("Tema uygulandı: " + name);
}

// Returns the palette last applied, or the light one when there is no application, no theme yet or
// an empty map. The result therefore holds colours in each of these cases, and the fallback is
// converted only once.
QVariantMap get_palette() {
    if (const QCoreApplication* app = QCoreApplication::instance()) {
        const QVariant v = app->property("theme_palette");
        if (v.typeId() == QMetaType::QVariantMap) {
            QVariantMap m = v.toMap();
            if (!m.isEmpty()) return m;
        }
    }
    static const QVariantMap light = palette_map(LIGHT_PALETTE);
    return light;
}

// The name as apply_theme published it. An absent or empty property reads as "light", which
// matches the palette fallback.
QString get_theme_name() {
    if (const QCoreApplication* app = QCoreApplication::instance()) {
        const QString n = app->property("theme_name").toString();
        if (!n.isEmpty()) return n;
    }
    return QStringLiteral("light");
}

// ---- window frames ----

std::uint32_t _colorref(const QString& renk_metni) {
    const QColor c(renk_metni);
    if (!c.isValid()) return 0;
    return static_cast<std::uint32_t>(c.red()) | (static_cast<std::uint32_t>(c.green()) << 8) |
           (static_cast<std::uint32_t>(c.blue()) << 16);
}

// True only when a back-end exists and reports exactly 0, so "no back-end" and "attribute refused"
// look the same to the caller.
bool _dwm_ayarla(std::uintptr_t hwnd, std::uint32_t nitelik, std::uint32_t deger) {
    PencereArkaUcu* b = _arka_uc();
    return b && b->dwm_set_window_attribute(hwnd, nitelik, deger) == 0;
}

// Gives one window's title bar and border the current theme, read from the application properties.
// With yeniden_ciz the frame is redrawn at once, which a window already on screen needs. Failures
// are logged and not passed on, since this also runs inside event handling.
void pencere_cercevesini_uygula(QWidget* widget, bool yeniden_ciz) {
    PencereArkaUcu* b = _arka_uc();
    if (!b || !widget) return;
    try {
        if (!widget->isWindow()) return;
        const Qt::WindowType tur = widget->windowType();
        // Popups, tool tips, tool windows and splash screens are windows to Qt too but have other
        // types, so they stop here. The test comes before winId(), which would create a native
        // window for a widget that has none yet.
        if (tur != Qt::Window && tur != Qt::Dialog) return;
        const auto hwnd = static_cast<std::uintptr_t>(widget->winId());
        if (hwnd == 0) return;
        const bool koyu = get_theme_name() == QLatin1String("dark");
        const std::uint32_t deger = koyu ? 1 : 0;
        // The second attribute number is tried only when the system refuses the first, so at most
        // one of the two takes effect.
        if (!_dwm_ayarla(hwnd, _DWMWA_USE_IMMERSIVE_DARK_MODE, deger))
            _dwm_ayarla(hwnd, _DWMWA_USE_IMMERSIVE_DARK_MODE_ESKI, deger);
        if (koyu) {
            const QVariantMap p = get_palette();
            // The colours are checked before either is set, because an absent one would turn into
            // an empty text and then into black. The dark-mode switch above has already been made
            // by then and stays.
            if (!p.contains("panel_bg") || !p.contains("border_light"))
                throw std::runtime_error("paletin çerçeve renkleri eksik");
            _dwm_ayarla(hwnd, _DWMWA_CAPTION_COLOR, _colorref(p.value("panel_bg").toString()));
            _dwm_ayarla(hwnd, _DWMWA_BORDER_COLOR, _colorref(p.value("border_light").toString()));
        } else {
            // Going back to light must reset both colours explicitly; a window that was dark
            // before would otherwise keep its dark title bar and border.
            _dwm_ayarla(hwnd, _DWMWA_CAPTION_COLOR, _DWMWA_COLOR_DEFAULT);
            _dwm_ayarla(hwnd, _DWMWA_BORDER_COLOR, _DWMWA_COLOR_DEFAULT);
        }
        if (yeniden_ciz) b->set_window_pos(hwnd, _SWP_CERCEVE_YENILE);
    } catch (...) {
        log().warning("Pencere çerçevesi temaya uydurulamadı: " + guard::current_what());
    }
}

// Installed on the application, this sees the events of all its objects, hence the quick exit for
// everything but Show. It returns false on each path, so no event is swallowed. No redraw is
// requested, as the window is only just appearing.
bool _CerceveGozcusu::eventFilter(QObject* obj, QEvent* event) {
    if (event->type() != QEvent::Show) return false;
    if (obj->isWidgetType()) {
        auto* w = static_cast<QWidget*>(obj);
        if (w->isWindow()) pencere_cercevesini_uygula(w, false);
    }
    return false;
}

// Called on every theme change but installs a single filter: the property set at the end marks it
// as present. Without a back-end nothing is installed or marked, so a later call can still do it.
void _cerceve_gozcusunu_kur(QCoreApplication* app) {
    if (!_arka_uc() || !app) return;
    if (app->property("_cerceve_gozcusu").value<QObject*>()) return;
    // The application is the parent and deletes the filter with itself; the property only refers
    // to it.
    auto* gozcu = new _CerceveGozcusu(app);
    app->installEventFilter(gozcu);
    app->setProperty("_cerceve_gozcusu", QVariant::fromValue<QObject*>(gozcu));
}

}  // namespace skin_control
