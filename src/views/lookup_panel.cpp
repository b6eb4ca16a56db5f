// The search dock itself (region bar, tab order, relays) and the helpers its tabs share.

#include "views/lookup_panel.h"

#include "utils/logger.h"
#include "utils/shown_text.h"
#include "utils/values.h"
#include "utils/vessel_codes.h"
#include "views/course_panel.h"
#include "views/number_field.h"
#include "views/place_finder.h"
#include "views/skin_control.h"
#include "views/surveillance_search.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTreeWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace lookup_panel {


// Checks the shape before it reads a number, so a list is taken whole or not at all: [36, 42, 26,
// 45] gives a box, while three numbers, or "36" as text among four, give the default BoxReading
// with ok false.
BoxReading read_box(const Json& v) {
    if (v.is_null() || (v.is_array() && v.empty())) return {true, std::nullopt};
    if (!v.is_array() || v.size() != 4) return {};
    Box b{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!v[i].is_number()) return {};
        b[i] = v[i].get<double>();
        // NaN compares false with everything, so a box holding it would make in_box reject every
        // point.
        if (!std::isfinite(b[i])) return {};
    }
    return {true, b};
}

// A box whose min lon exceeds its max lon holds no point: with 170 and -170, no longitude passes
// both tests.
bool in_box(const Box& b, double lat, double lon) { return lat >= b[0] && lat <= b[1] && lon >= b[2] && lon <= b[3]; }

QString upper(const QString& s) { return s.toUpper(); }

QString text_at(const Json& rec, const char* key) {
    return QString::fromStdString(values::text_of(values::member(rec, key)));
}

// A missing or unreadable field and a real 0 come back alike; a caller that must tell a missing
// field apart asks has_key first.
double number_at(const Json& rec, const char* key) { return values::to_finite(values::member(rec, key)).value_or(0.0); }

// A key that holds null still counts as present.
bool has_key(const Json& rec, const char* key) { return rec.is_object() && rec.contains(key); }

QString whole_text(double v) {
    // Below 9e15 a double holds whole numbers exactly and the value fits a long long. The cast
    // drops any fraction, so 12.7 gives "12". NaN and the infinities fail this test and go to
    // format_fixed, never through the cast.
    if (std::fabs(v) < 9e15) return QString::number(static_cast<long long>(v));
    return QString::fromStdString(values::format_fixed(v, 0));
}

// Compares unit by unit and ranks only the first pair that differs. U+1F6A2 starts with 0xD83D,
// ranked 0xF83D; U+FF21 is ranked 0xF721 and so sorts first, although its raw unit is the larger.
bool CodePointLess::operator()(const QString& a, const QString& b) const {
    // Surrogates move above U+E000..U+FFFF; at the first differing unit that gives code point order.
    auto rank = [](char16_t u) -> unsigned {
        // The two shifts swap neighbouring ranges without overlap: E000..FFFF moves down to
        // D800..F7FF, and the surrogates D800..DFFF move up to F800..FFFF. Order inside each range
        // is kept.
        if (u >= 0xE000) return u - 0x800u;
        if (u >= 0xD800) return u + 0x2000u;
        return u;
    };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x != y) return rank(x) < rank(y);
    }
    // One text is a prefix of the other, so the shorter goes first. Equal texts give false, as a
    // strict ordering for sorted containers needs.
    return a.size() < b.size();
}

// Uses the stored numbers only when both rows have a key for the sorted column; otherwise the base
// class compares the cells themselves. As numbers 900 comes before 10000, while as text "10000"
// would come first.
bool SortRow::operator<(const QTreeWidgetItem& other) const {
    const int col = treeWidget() ? treeWidget()->sortColumn() : 0;
    // Rows of one tree are all of one kind; the cast only reads their keys.
    const auto* o = dynamic_cast<const SortRow*>(&other);
    // The range test must stay ahead of the shifts: the sort column can be -1, and shifting by a
    // negative count is undefined. Bit `col` of has_ tells whether that key was set, so has_ = 4
    // means only column 2 has one.
    if (o && col >= 0 && col < COLUMNS && (has_ >> col & 1u) && (o->has_ >> col & 1u)) return keys_[col] < o->keys_[col];
    return QTreeWidgetItem::operator<(other);
}

// Only stores the number. The tree isn't told, so a row already in it keeps its place until the
// next sort.
bool SortRow::set_key(int col, double v) {
    if (col < 0 || col >= COLUMNS) return false;
    // The bit is tested along with the value because unset keys hold 0.0: a first key of 0 must
    // still be recorded and reported as a change.
    if ((has_ >> col & 1u) && keys_[col] == v) return false;
    keys_[col] = v;
    has_ |= 1u << col;
    return true;
}

std::optional<double> SortRow::key(int col) const {
    if (col < 0 || col >= COLUMNS || !(has_ >> col & 1u)) return std::nullopt;
    return keys_[col];
}

std::vector<std::pair<QString, QString>> _ais_kategorileri() {
    std::vector<std::pair<QString, QString>> out;
    for (const auto& c : vessel_codes::SHIP_CATEGORIES)
        if (c.key && c.label) out.emplace_back(QString::fromUtf8(c.key), QString::fromUtf8(c.label));
    // All or nothing: a single entry without a key or label drops the whole list built so far in
    // favour of the fixed one below, so the two are never mixed.
    if (out.size() == vessel_codes::SHIP_CATEGORIES.size()) return out;
    return {{"cargo", "Cargo"},
            {"tanker", "Tanker"},
            {"passenger", "Passenger / Ferry"},
            {"fishing", "Fishing"},
            {"hsc_pleasure", "High Speed Craft / Pleasure"},
            {"tug_special", "Tug / Special Craft"},
            {"military", "Military / Law Enforcement"},
            {"atonav", "Navigation Aid"},
            {"other", "Other / Unknown"}};
}

std::vector<std::pair<int, QString>> _ais_seyir_durumlari() {
    std::vector<std::pair<int, QString>> out;
    for (const auto& [code, text] : vessel_codes::NAV_STATUS) out.emplace_back(code, QString::fromStdString(text));
    return out;  // a std::map walks its codes in ascending order
}

}  // namespace lookup_panel

// ---- the dock ----

using lookup_panel::Box;

namespace {

// Asks for the forms' own height where there is room, and takes what is left where there is not.
class FormScroll : public QScrollArea {
public:
    // Adds the vertical bar's width so that the bar, when it appears, doesn't take room from the
    // forms: contents of 340 x 900 with a 14 pixel bar ask for 354 x 900. The base hint, used when
    // there are no contents to measure, is capped at a modest size.
    QSize sizeHint() const override {
        const QSize inner = widget() ? widget()->sizeHint() : QSize();
        return inner.isValid() ? inner + QSize(verticalScrollBar()->sizeHint().width(), 0) : QScrollArea::sizeHint();
    }
};

}  // namespace

// Builds the region bar, then the eight tabs with their relays, then the scroll area around both.
// Widgets are created without a parent and get one from the layout, tab widget or scroll area they
// are put in, which then owns them.
SearchDockWidget::SearchDockWidget(QWidget* parent) : QDockWidget(QString::fromUtf8("🔍 Search"), parent) {
    // QMainWindow saves and restores a dock's place by this name, so changing it loses the stored
    // position.
    setObjectName("SearchDock");
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    setMinimumWidth(320);

    auto* box = new QWidget;
    auto* lay = new QVBoxLayout(box);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    auto* bar = new QWidget;
    region_bar = bar;
    // _apply_region_colours selects the bar by this name; the two must change together.
    bar->setObjectName("searchRegionBar");
    bar->setAttribute(Qt::WA_StyledBackground, true);
    auto* bl = new QVBoxLayout(bar);
    bl->setContentsMargins(6, 6, 6, 6);
    lbl_region_title = new QLabel(QString::fromUtf8("📍 Regional Filtering"));
    bl->addWidget(lbl_region_title);
    lbl_region_status = new QLabel("Entire World (No region selected)");
    bl->addWidget(lbl_region_status);
    auto* row = new QHBoxLayout;
    btn_select_region = new QPushButton("Select Region");
    btn_select_region->setStyleSheet(
        "QPushButton { background: #3498db; color: white; font-weight: bold; padding: 4px 8px; border-radius: 4px; }"
        " QPushButton:hover { background: #2980b9; }");
    btn_clear_region = new QPushButton("Entire World");
    btn_clear_region->setStyleSheet(
        "QPushButton { background: #95a5a6; color: white; font-weight: bold; padding: 4px 8px; border-radius: 4px; }"
        " QPushButton:hover { background: #7f8c8d; }");
    // The dock only asks for a region here. Nothing is restricted until set_region_filter is
    // called with the chosen box.
    connect(btn_select_region, &QPushButton::clicked, this, [this] { emit requestRegionSelect(); });
    connect(btn_clear_region, &QPushButton::clicked, this, [this] { clear_region_filter(); });
    row->addWidget(btn_select_region);
    row->addWidget(btn_clear_region);
    bl->addLayout(row);
    lay->addWidget(bar);

    tabs = new QTabWidget;
    tabs->setStyleSheet("QTabBar::tab { padding: 5px 12px; font-weight: bold; font-size: 12px; }"
                        " QTabBar::tab:selected { color: #e67e22; }");
    lay->addWidget(tabs);

    place_widget = new PlaceSearchWidget;
    // Signals are joined directly to the dock's own signals, so the window can connect to the dock
    // alone and needs no access to the tabs.
    connect(place_widget, &PlaceSearchWidget::flyToPlace, this, &SearchDockWidget::flyToPlace);
    assets_widget = new AssetsSearchWidget;
    connect(assets_widget, &AssetsSearchWidget::flyToAsset, this, &SearchDockWidget::flyToAsset);
    fr24_widget = new FR24SearchWidget;
    connect(fr24_widget, &FR24SearchWidget::flyToFlight, this, &SearchDockWidget::flyToFlight);
    // The flight tab's filter signals keep their plain names on the dock. The ASTERIX, satellite
    // and AIS tabs' signals go out under prefixed names, so a listener can tell whose ids it
    // receives.
    connect(fr24_widget, &FR24SearchWidget::filterApplied, this, &SearchDockWidget::filterApplied);
    connect(fr24_widget, &FR24SearchWidget::filterCleared, this, &SearchDockWidget::filterCleared);
    asterix_widget = new AsterixSearchWidget;
    connect(asterix_widget, &AsterixSearchWidget::flyToTarget, this, &SearchDockWidget::flyToAsterix);
    connect(asterix_widget, &AsterixSearchWidget::filterApplied, this, &SearchDockWidget::asterixFilterApplied);
    connect(asterix_widget, &AsterixSearchWidget::filterCleared, this, &SearchDockWidget::asterixFilterCleared);
    satellite_widget = new SatelliteSearchWidget;
    connect(satellite_widget, &SatelliteSearchWidget::flyToSatellite, this, &SearchDockWidget::flyToSatellite);
    connect(satellite_widget, &SatelliteSearchWidget::selectSatellite, this, &SearchDockWidget::selectSatellite);
    connect(satellite_widget, &SatelliteSearchWidget::mapFilterApplied, this, &SearchDockWidget::satelliteFilterApplied);
    connect(satellite_widget, &SatelliteSearchWidget::mapFilterCleared, this, &SearchDockWidget::satelliteFilterCleared);
    ais_widget = new AISSearchWidget;
    connect(ais_widget, &AISSearchWidget::flyToVessel, this, &SearchDockWidget::flyToVessel);
    connect(ais_widget, &AISSearchWidget::filterApplied, this, &SearchDockWidget::aisFilterApplied);
    connect(ais_widget, &AISSearchWidget::filterCleared, this, &SearchDockWidget::aisFilterCleared);
    yerlesim_widget = new YerlesimAramaWidget;
    rota_widget = new RotaMesafeWidget;

    tabs->addTab(place_widget, QString::fromUtf8("📍 Places"));
    tabs->addTab(assets_widget, QString::fromUtf8("🎯 Assets"));
    tabs->addTab(fr24_widget, QString::fromUtf8("✈️ FR24 Flights"));
    tabs->addTab(asterix_widget, QString::fromUtf8("📡 ASTERIX Tracks"));
    tabs->addTab(satellite_widget, QString::fromUtf8("🛰️ Satellites"));
    tabs->addTab(ais_widget, QString::fromUtf8("🚢 AIS Vessels"));
    tabs->addTab(yerlesim_widget, QString::fromUtf8("🏘️ Settlements"));
    tabs->addTab(rota_widget, QString::fromUtf8("🛣️ Road Distance"));

    // A settlement picked as a route point crosses from one tab to another through the dock;
    // neither tab needs to know the other.
    connect(yerlesim_widget, &YerlesimAramaWidget::rotaNoktasi, this,
            [this](const QString& alan, const Json& yer) { _rota_noktasi(alan, yer); });
    // The tabs' forms together are taller than many screens: the dock scrolls
    // rather than making the window taller than its screen.
    auto* scroll = new FormScroll;
    scroll->setObjectName("searchDockScroll");
    // Lets the contents grow with the dock; without it they would stay at their own size when
    // there is room to spare.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Nothing can be cut off at the side without a bar, because the minimum width set below covers
    // the contents' own minimum.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(box);
    // As wide as the forms need, so only the height scrolls.
    scroll->setMinimumWidth(box->minimumSizeHint().width());
    // The scroll area takes the dock's place for contents, so everything above it must already be
    // in `box`.
    setWidget(scroll);
    // However little room the window leaves the dock, the region bar, the tabs and
    // the first rows of a tab's form stay in view without scrolling.
    connect(this, &QDockWidget::visibilityChanged, this, [this, scroll](bool shown) {
        // Measured on each showing rather than once at construction, so the font and style in
        // force by then count.
        if (!shown) return;
        // Eight text lines stand for the first form rows. With a line of 17 pixels that is 136; a
        // bar of 90 and tabs of 30 make the minimum 256.
        const int rows = 8 * scroll->fontMetrics().height();
        scroll->setMinimumHeight(region_bar->sizeHint().height() + tabs->tabBar()->sizeHint().height() + rows);
    });
    // Comes last because it writes to the bar and both labels, which must exist by now.
    _apply_region_colours();
}

namespace {

// A key the palette lacks gives an empty text and so the light colour passed in; the style rules
// never end up with a blank colour.
QString palette_colour(const QVariantMap& p, const char* key, const char* light) {
    const QString v = p.value(QLatin1String(key)).toString();
    return v.isEmpty() ? QString::fromLatin1(light) : v;
}

}  // namespace

// Runs at construction, on each region change and after a theme change. It reads region_filter to
// choose the status line's look, so callers must update that first.
void SearchDockWidget::_apply_region_colours() {
    const QVariantMap p = skin_control::get_palette();
    // Each rule names its widget: a bare declaration would reach every child too.
    region_bar->setStyleSheet("QWidget#searchRegionBar { background: " + palette_colour(p, "window_bg", "#ffffff") +
                              "; border-bottom: 1px solid " + palette_colour(p, "border", "#dddddd") + "; }");
    lbl_region_title->setStyleSheet("QLabel { font-weight: bold; color: " + palette_colour(p, "window_fg", "#333333") + "; }");
    if (region_filter)
        lbl_region_status->setStyleSheet("QLabel { color: " + palette_colour(p, "accent_green", "#27ae60") +
                                         "; font-weight: bold; font-size: 11px; }");
    else
        lbl_region_status->setStyleSheet("QLabel { color: " + palette_colour(p, "muted_text", "#666666") +
                                         "; font-size: 11px; }");
}

void SearchDockWidget::changeEvent(QEvent* e) {
    // The theme's sheet reaches the widgets before its palette is stored: read
    // the palette once control is back in the event loop.
    if (e->type() == QEvent::StyleChange && !_theme_check_due) {
        _theme_check_due = true;
        // Passing `this` as context cancels the call if the dock is destroyed before the timer
        // fires.
        QTimer::singleShot(0, this, [this] {
            // Lowered before the colours are applied, so a style change from then on can schedule
            // a new repaint.
            _theme_check_due = false;
            _apply_region_colours();
        });
    }
    QDockWidget::changeEvent(e);
}

// Reads the whole box before touching any state, so a refused value leaves the previous region in
// force. Null or an empty list returns true, since clearing is a valid request.
bool SearchDockWidget::set_region_filter(const Json& bbox) {
    const auto r = lookup_panel::read_box(bbox);
    if (!r.ok) {
        applog::logger().warning("Arama bölgesi dört sayı değil, yok sayıldı: " + json_text::compact(bbox));
        return false;
    }
    // r.box is empty for "no region", which the overload turns into clear_region_filter.
    set_region_filter(r.box);
    return true;
}

void SearchDockWidget::set_region_filter(const std::optional<Box>& bbox) {
    if (!bbox) {
        clear_region_filter();
        return;
    }
    // Repeats the finite check because a Box can arrive here directly, without read_box. A bad one
    // is logged and the region held stays.
    for (double v : *bbox)
        if (!std::isfinite(v)) {
            applog::logger().warning("Arama bölgesi sayı olmayan sınır taşıyor, yok sayıldı");
            return;
        }
    const Box& b = *bbox;
    // Shows the two latitude bounds at one decimal: 36.04 and 41.96 read "Restricted: 36.0 - 42.0
    // N". The filter itself keeps the exact values.
    lbl_region_status->setText("Restricted: " + QString::number(b[0], 'f', 1) + " - " + QString::number(b[1], 'f', 1) + " N");
    // Stored before the colours, which depend on whether a region is held.
    region_filter = b;
    _apply_region_colours();
    _pass_region(b);
}

// Also reached by setting an empty region. It signals even when no region was set, so a listener
// must not call back into it from regionCleared, or the two would loop.
void SearchDockWidget::clear_region_filter() {
    lbl_region_status->setText("Entire World (No region selected)");
    region_filter.reset();
    _apply_region_colours();
    _pass_region(std::nullopt);
    // Sent last, so a directly connected listener finds region_filter empty and the tabs already
    // refreshed.
    emit regionCleared();
}

// Hands the region to the six tabs that take one; the satellite and road-distance tabs are left
// out. A new region-aware tab must be added here, or it would go on showing the entire world.
void SearchDockWidget::_pass_region(const std::optional<Box>& bbox) {
    fr24_widget->set_region_filter(bbox);
    asterix_widget->set_region_filter(bbox);
    ais_widget->set_region_filter(bbox);
    place_widget->set_region_filter(bbox);
    assets_widget->set_region_filter(bbox);
    yerlesim_widget->set_region_filter(bbox);
}

// Clears only the tab in front and leaves the dock's region alone. Comparing widgets rather than
// tab numbers keeps this right if the tab order changes.
void SearchDockWidget::_clear_filters() {
    QWidget* cur = tabs->currentWidget();
    if (cur == place_widget) place_widget->_clear_filters();
    else if (cur == assets_widget) assets_widget->_clear_filters();
    else if (cur == fr24_widget) fr24_widget->_clear_filters();
    else if (cur == asterix_widget) asterix_widget->_clear_filters();
    else if (cur == satellite_widget) satellite_widget->_clear_filters();
    else if (cur == ais_widget) ais_widget->_clear_filters();
    else if (cur == yerlesim_widget) yerlesim_widget->_clear_filters();
    else if (cur == rota_widget) rota_widget->_clear_filters();
}

// Fills in the point first, then brings the road-distance tab forward, so it appears with the
// point already set.
void SearchDockWidget::_rota_noktasi(const QString& alan, const Json& yer) {
    rota_widget->nokta_ayarla(alan, yer);
    tabs->setCurrentWidget(rota_widget);
}

void SearchDockWidget::update_flights(const Json& flights_list) { fr24_widget->update_flights(flights_list); }
void SearchDockWidget::update_asterix(const Json& targets_list, const Json& teshis_depo) {
    asterix_widget->update_targets(targets_list, teshis_depo);
}
void SearchDockWidget::update_vessels(const Json& vessels_list) { ais_widget->update_vessels(vessels_list); }
// Passes the window's list on as a pointer, not a copy. The tab reads it again at later passes, so
// the list must stay alive until another is given.
void SearchDockWidget::update_places(const Json* places_list, const Json& categories) {
    place_widget->update_places(places_list, categories);
}
void SearchDockWidget::update_assets(const Json* radars, const Json* routes, const Json* defenses, const Json* ballistics) {
    assets_widget->update_assets(radars, routes, defenses, ballistics);
}
void SearchDockWidget::update_satellites(const Json& satellites_list) { satellite_widget->update_satellites(satellites_list); }

// ---- the tabs' shared pieces ----


namespace lookup_panel {

// Built at program start, so another file's static initialiser must not rely on it being ready.
const QString TIRE = QString::fromUtf8("\u2014");

namespace ui {

QVBoxLayout* tab_layout(QWidget* tab) {
    auto* lay = new QVBoxLayout(tab);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(6);
    return lay;
}

QLineEdit* search_box(QVBoxLayout* lay, const QString& placeholder) {
    auto* t = new QLineEdit;
    t->setPlaceholderText(placeholder);
    t->setClearButtonEnabled(true);
    t->setStyleSheet(SEARCH_INPUT_STYLE);
    lay->addWidget(t);
    return t;
}

// Returns the grid inside the group box, not the box. combo and spin then fill it by row, label in
// column 0 and field in column 1; two fields given the same row would overlap.
QGridLayout* filter_grid(QVBoxLayout* lay) {
    auto* grp = new QGroupBox("Filters");
    grp->setStyleSheet(FILTER_GROUP_STYLE);
    auto* g = new QGridLayout(grp);
    g->setSpacing(4);
    lay->addWidget(grp);
    return g;
}

QComboBox* combo(QGridLayout* g, int row, const QString& label) {
    auto* c = new QComboBox;
    // "All" carries an empty text as its data, the same first entry populate_combo puts back after
    // a refill.
    c->addItem("All", QString());
    g->addWidget(new QLabel(label), row, 0);
    g->addWidget(c, row, 1);
    return c;
}

QSpinBox* spin(QGridLayout* g, int row, const QString& label, int top, int step, int value, bool dash) {
    QString field = label.trimmed();
    // The number field gets the bare name: " Min speed: " is trimmed and loses its colon, giving
    // "Min speed". The visible label keeps the text as passed.
    if (field.endsWith(':')) field.chop(1);
    auto* s = new number_field::TamSayiKutusu(field);
    s->setRange(0, top);
    s->setSingleStep(step);
    s->setValue(value);
    // Qt shows the special text at the range's minimum, here 0, so the dash stands in for 0 while
    // value() still returns 0.
    if (dash) s->setSpecialValueText(TIRE);
    g->addWidget(new QLabel(label), row, 0);
    g->addWidget(s, row, 1);
    return s;
}

// The pair comes back as clear, then fly. Nothing is connected here; that is left to the tab.
std::pair<QPushButton*, QPushButton*> buttons(QVBoxLayout* lay, const QString& clear, const QString& fly) {
    auto* row = new QHBoxLayout;
    auto* c = new QPushButton(clear);
    c->setObjectName("btnAccentRed");
    auto* f = new QPushButton(fly);
    f->setObjectName("btnAccentGreen");
    row->addWidget(c);
    row->addWidget(f);
    lay->addLayout(row);
    return {c, f};
}

QLabel* count_label(QVBoxLayout* lay, const QString& text, const QString& style) {
    auto* l = new QLabel(text);
    l->setStyleSheet(style);
    lay->addWidget(l);
    return l;
}

QTreeWidget* results_tree(QVBoxLayout* lay, const QStringList& headers) {
    auto* t = new QTreeWidget;
    t->setHeaderLabels(headers);
    t->setRootIsDecorated(false);
    t->setAlternatingRowColors(true);
    // With sorting on, rows are moved into order as they are added or edited, so a row's position
    // can't be relied on while filling the tree.
    t->setSortingEnabled(true);
    t->setStyleSheet(TREE_STYLE);
    t->header()->setStretchLastSection(true);
    // The columns must exist before their modes are set, so `headers` goes in first and needs at
    // least two labels.
    t->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    t->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // The stretch gives the tree the height left over by the pieces above it.
    lay->addWidget(t, 1);
    return t;
}

}  // namespace ui

// 12 of 340 flights reads "Results: 12 / 340 flights". The noun is filled in last, so a percent
// marker inside it isn't replaced by a number.
QString count_text(std::size_t shown, std::size_t total, const QString& noun) {
    if (shown == total) return QString("Total: %1 %2").arg(total).arg(noun);
    return QString("Results: %1 / %2 %3").arg(shown).arg(total).arg(noun);
}

// The box is stored before the virtual _apply_filters runs, so the derived tab's pass can already
// use it. nullopt lifts the restriction.
void RegionTab::set_region_filter(const std::optional<Box>& bbox) {
    _bbox = bbox;
    _apply_filters();
}

void populate_combo(QComboBox* combo, const QStringList& items, const QString& restore) {
    // Holds until the function returns. Otherwise clearing and refilling would announce selection
    // changes while the list is half built.
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItem("All", QString());
    // The feed's words shown as text; the filter keeps them as they came.
    for (const QString& t : items) combo->addItem(values::shown(t), t);
    if (!restore.isEmpty()) {
        // Looks for the raw word in the item data, not the displayed text, so `restore` must be
        // the feed's own spelling. With items ANK and IST, "IST" is found at 2, after "All". A
        // word no longer listed leaves "All" selected, and no signal tells the caller.
        const int i = combo->findData(restore);
        if (i >= 0) combo->setCurrentIndex(i);
    }
}

// A missing key gives the dash in either mode. A key that is present but empty gives an empty
// cell, or the dash with empty_dash set.
QString cell(const Json& rec, const char* key, bool empty_dash) {
    if (!has_key(rec, key)) return TIRE;
    const QString t = values::shown(text_at(rec, key));
    return empty_dash && t.isEmpty() ? TIRE : t;
}

}  // namespace lookup_panel
