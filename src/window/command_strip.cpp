// The ribbon's construction, its permission gate, the status overlay, the
// user menu and change of user, the seven tab builders and the per-user order.

#include "window/command_strip.h"

#include "window/desk_shell.h"
#include "window/strip_widgets.h"

#include "config.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "terrain/terrain_source.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/net/api_client.h"
#include "utils/net/http_opener.h"
#include "utils/values.h"
#include "utils/shown_text.h"
#include "views/admin_console.h"
#include "views/course_panel.h"
#include "views/lookup_panel.h"
#include "views/place_finder.h"
#include "views/preferences_view.h"
#include "views/remote_project_view.h"
#include "views/sign_in_view.h"
#include "views/sketch_tools.h"
#include "views/web_view.h"
#include "window/shell_dialogs.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineView>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>
#include <map>

MainWindow& RibbonMixin::win() { return static_cast<MainWindow&>(*this); }
const MainWindow& RibbonMixin::win() const { return static_cast<const MainWindow&>(*this); }

const QStringList RibbonMixin::SERIT_VARSAYILAN_SIRA = {"dosya",  "varliklar", "analiz", "gorunum",
                                                        "cizim",  "raporlama", "asterix"};

RibbonMixin::~RibbonMixin() { delete lbl_current_user; }

namespace {

logging::Logger& log() { return applog::logger(); }

// The container's own resize handling first, then the overlay.
class MapContainer : public QWidget {
public:
    std::function<void()> after_resize;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (after_resize) guard::run("Durum çubuğu yerleştirilemedi: ", after_resize);
    }
};

// A label of the map's status row: as wide as its text while the row has room,
// cut with an ellipsis (the whole text in its tooltip) when it has not, so the
// row's parts stand side by side instead of over one another. A label with a
// "short_text" property (a feed's name and count, its stale part, a word for
// what to do) shows that instead; with less room the feed's name goes, then the
// words, cut in their middle; its "count_text" (the sign and the count) never
// gives way: the row keeps room for every count before any other part's least.
// The labels with a short form share what is left as their short forms ask.
class RowLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override {
        const QSize full = QLabel::minimumSizeHint();
        const int least = brief_width() > 0 ? share() : cut_least();
        return {std::min(full.width(), least), full.height()};
    }
    // What the label shows in its width.
    QString shown_text() const {
        if (!cut()) return text();
        const QString brief = short_text();
        const int room = contentsRect().width();
        if (brief.isEmpty()) return fontMetrics().elidedText(text(), Qt::ElideRight, room);
        if (fontMetrics().horizontalAdvance(brief) <= room) return brief;
        const QString unnamed = without_name(brief);
        if (fontMetrics().horizontalAdvance(unnamed) <= room) return unnamed;
        const QString count = count_text();
        if (count.isEmpty() || !unnamed.startsWith(count)) return fontMetrics().elidedText(unnamed, Qt::ElideMiddle, room);
        const QString rest = fontMetrics().elidedText(unnamed.mid(count.size()), Qt::ElideMiddle,
                                                      room - fontMetrics().horizontalAdvance(count));
        // An ellipsis alone says nothing the tooltip does not.
        return rest.isEmpty() || rest == QStringLiteral("…") ? count : count + rest;
    }
    // The least it may be given: its count whole, or its cut form.
    int least_width() const {
        const QString count = count_text();
        if (brief_width() > 0 && !count.isEmpty()) return fontMetrics().horizontalAdvance(count) + 2 * margin() + 2;
        return brief_width() > 0 ? 0 : cut_least();
    }
    int brief_width() const {
        const QString brief = short_text();
        return brief.isEmpty() ? 0 : fontMetrics().horizontalAdvance(brief) + 2 * margin() + 2;
    }

protected:
    int cut_least() const { return fontMetrics().horizontalAdvance(QStringLiteral("…")) * 6; }
    QString short_text() const { return property("short_text").toString(); }
    QString count_text() const { return property("count_text").toString(); }
    // "📡 ASTERIX: 12 hedef" without the feed's name: "📡 12 hedef".
    static QString without_name(const QString& brief) {
        const qsizetype sign = brief.indexOf(QLatin1Char(' '));
        const qsizetype colon = brief.indexOf(QStringLiteral(": "));
        if (sign <= 0 || colon < sign) return brief;
        return brief.left(sign + 1) + brief.mid(colon + 2);
    }
    // Its part of the row: the row's width less what every shown part without a
    // short form needs at the least (a label at its cut form), less every count;
    // what is left goes to the labels with a short form in proportion to what they
    // ask beyond their counts. A label that comes, goes or changes its short form
    // has the others measured again (event).
    int share() const {
        QWidget* row = parentWidget();
        auto* l = row ? qobject_cast<QBoxLayout*>(row->layout()) : nullptr;
        if (!l) return 0;
        const QMargins m = l->contentsMargins();
        int used = m.left() + m.right(), parts = 0;
        int asked = brief_width() - least_width();
        for (int i = 0; i < l->count(); ++i) {
            QWidget* x = l->itemAt(i)->widget();
            if (!x || (x != this && x->isHidden())) continue;  // a hidden part takes no room
            ++parts;
            if (const auto* r = dynamic_cast<const RowLabel*>(x)) {
                used += r->least_width();
                if (x != this && r->brief_width() > 0) asked += r->brief_width() - r->least_width();
            } else {
                used += std::max(x->minimumSize().width(), x->minimumSizeHint().width());
            }
        }
        used += std::max(0, parts - 1) * l->spacing();
        const int room = std::max(0, row->width() - used);
        const int mine = brief_width() - least_width();
        if (asked <= room) return brief_width();
        return least_width() + (asked > 0 ? int(double(room) * double(mine) / double(asked)) : 0);
    }
    bool cut() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }
    void paintEvent(QPaintEvent* event) override {
        if (!cut()) return QLabel::paintEvent(event);
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        p.drawText(contentsRect(), int(alignment()), shown_text());
    }
    bool event(QEvent* e) override {
        const bool resized = e->type() == QEvent::ShowToParent || e->type() == QEvent::HideToParent ||
                             (e->type() == QEvent::DynamicPropertyChange &&
                              (static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "short_text" ||
                               static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "count_text"));
        if (resized && parentWidget())
            for (QWidget* x : parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) x->updateGeometry();
        if (e->type() == QEvent::ToolTip && toolTip().isEmpty() && cut()) {
            QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text(), this);
            return true;
        }
        return QLabel::event(e);
    }
};

// The status row's progress: 250 px wide while the row has room, down to its
// text (and no less than a short bar) when the map leaves the row too little,
// so that the feeds' short forms beside it stay whole; with less room still it
// gives way to the feeds' counts, down to a bar of its own. Its text changes
// without telling the layout (setFormat), so a new text's width asks the row again.
class RowProgress : public QProgressBar {
public:
    using QProgressBar::QProgressBar;
    QSize sizeHint() const override { return {std::max(kWidth, need()), QProgressBar::sizeHint().height()}; }
    QSize minimumSizeHint() const override {
        const int own = std::min(kWidth, std::max(kLeast, need()));
        return {std::min(own, std::max(kBar, room())), QProgressBar::minimumSizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (need() != asked_) {
            asked_ = need();
            updateGeometry();
            // The labels' shares of the row depend on what this part needs.
            if (parentWidget())
                for (QLabel* l : parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) l->updateGeometry();
        }
        QProgressBar::paintEvent(event);
    }

private:
    static constexpr int kWidth = 250, kLeast = 80, kBar = 24;
    int need() const { return isTextVisible() ? fontMetrics().horizontalAdvance(text()) + 16 : 0; }
    // The row's width less every other shown part's least (the feeds' counts among them).
    int room() const {
        QWidget* row = parentWidget();
        auto* l = row ? qobject_cast<QBoxLayout*>(row->layout()) : nullptr;
        if (!l) return kWidth;
        const QMargins m = l->contentsMargins();
        int used = m.left() + m.right(), parts = 0;
        for (int i = 0; i < l->count(); ++i) {
            QWidget* x = l->itemAt(i)->widget();
            if (!x || (x != this && x->isHidden())) continue;
            ++parts;
            if (x == this) continue;
            if (const auto* r = dynamic_cast<const RowLabel*>(x)) used += r->least_width();
            else used += std::max(x->minimumSize().width(), x->minimumSizeHint().width());
        }
        used += std::max(0, parts - 1) * l->spacing();
        return row->width() - used;
    }
    int asked_ = -1;
};

// A status bar that other parts make again (statusBar()) after the construction
// removed the window's own is shown, so their messages and labels stay visible.
class StatusBarShower : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded)
            if (auto* sb = qobject_cast<QStatusBar*>(static_cast<QChildEvent*>(event)->child()))
                QMetaObject::invokeMethod(sb, "show", Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }
};

QString status_style() {
    return "QWidget#statusBarWidget { background-color: rgba(45, 48, 52, 200); border-top: 1px solid rgba(80, 80, 80, 150); }"
           " QWidget#statusBarWidget QLabel { color: #cccccc; font-size: 11px; }"
           " QWidget#statusBarWidget QToolButton { border: none; background: transparent; }"
           " QWidget#statusBarWidget QToolButton:hover { background-color: rgba(255, 255, 255, 30); border-radius: 3px; }";
}

QString progress_style() {
    return "QProgressBar { border: 1px solid rgba(100,100,100,150); border-radius: 3px; background-color: rgba(30,30,30,180);"
           " color: #ddd; font-size: 10px; }"
           " QProgressBar::chunk { background-color: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #2979FF, stop:1 #00B0FF);"
           " border-radius: 2px; }";
}

QString text_of_json(const Json& v) { return QString::fromStdString(values::text_of(v)); }

// Ends the leaving user's server session with its own token; failures are only logged.
void end_old_session(const std::string& base_url, const std::string& token) {
    try {
        http_opener::Request req;
        req.method = "POST";
        req.url = base_url + "/auth/logout";
        req.headers.emplace_back("User-Agent", api_client::user_agent());
        req.headers.emplace_back("Accept", "application/json");
        req.headers.emplace_back("Authorization", "Bearer " + token);
        req.headers.emplace_back("Content-Length", "0");
        req.timeout_s = config::get_double("DB_API_TIMEOUT", 15);
        (void)http_opener::open(req);
        log().info("Önceki kullanıcının sunucu oturumu kapatıldı");
    } catch (...) {
        log().warning("Önceki kullanıcının sunucu oturumu kapatılamadı: " + guard::current_what());
    }
}

// Window operations that come with other subsystems; called when the window has them.
template <class W>
void call_alert_button(W& w, QHBoxLayout* layout) {
    if constexpr (requires { w.ikaz_dugmesini_kur(layout); }) w.ikaz_dugmesini_kur(layout);
}
template <class W>
bool call_msaw_button_update(W& w) {
    if constexpr (requires { w._msaw_dugme_guncelle(); }) {
        w._msaw_dugme_guncelle();
        return true;
    } else {
        return false;
    }
}
template <class W>
void call_ai_toggle(W& w, bool checked) {
    if constexpr (requires { w.toggle_ai_panel(checked); })
        w.toggle_ai_panel(checked);
    else
        w.toggle_ai_panel();
}

}  // namespace

QString status_row_shown_text(const QLabel* label) {
    if (const auto* r = dynamic_cast<const RowLabel*>(label)) return r->shown_text();
    return label ? label->text() : QString();
}

// ---- RibbonTabWidget ----

RibbonTabWidget::RibbonTabWidget(QWidget* parent) : QTabWidget(parent) {}

void RibbonTabWidget::set_user_overlay(QWidget* widget) {
    user_overlay = widget;
    widget->setParent(this);
    update_overlay_position();
    widget->show();
}

void RibbonTabWidget::resizeEvent(QResizeEvent* event) {
    QTabWidget::resizeEvent(event);
    update_overlay_position();
}

void RibbonTabWidget::update_overlay_position() {
    if (!user_overlay || count() == 0) return;
    QTabBar* bar = tabBar();
    const QRect last = bar->tabRect(count() - 1);
    const int x = bar->geometry().left() + last.right() + 15;
    int y = bar->geometry().top() +
            static_cast<int>(std::floor((bar->height() - user_overlay->sizeHint().height()) / 2.0));
    if (y < 0) y = 5;
    user_overlay->adjustSize();
    user_overlay->move(x, y);
    user_overlay->raise();
}

// ---- the permission gate ----

void RibbonMixin::_check_permission(const QString& permission_name, const std::function<void()>& func,
                                    const QString& error_msg) {
    if (account_control::account_control().has_permission(permission_name.toStdString())) {
        func();
        return;
    }
    QMessageBox::warning(&win(), "Permission Error", error_msg);
}

// ---- helpers of the tab builders ----

RibbonButton* RibbonMixin::_dugme(const QString& text, const QString& icon_file, std::function<void(bool)> clicked,
                                  bool checkable) {
    RibbonButton::Ikon icon;
    if (!icon_file.isEmpty()) icon = icon_file.contains('/') ? icon_file : img_dir + "/" + icon_file;
    std::function<void(bool)> guarded;
    if (clicked)
        guarded = [clicked, text](bool c) {
            guard::run("Şerit komutu çalışmadı (" + text.toStdString() + "): ", [&] { clicked(c); });
        };
    return new RibbonButton(text, icon, nullptr, guarded, checkable);
}

RibbonButton* RibbonMixin::_yetkili(const QString& text, const QString& icon_file, const QString& permission,
                                    std::function<void()> command) {
    return _dugme(text, icon_file, [this, permission, command](bool) { _check_permission(permission, command); });
}

void RibbonMixin::_durum_yaz(const QString& text, int clear_after_ms) {
    MainWindow& w = win();
    if (!w.lbl_queue_status) return;
    w.lbl_queue_status->setText(text);
    QPointer<QLabel> lbl(w.lbl_queue_status);
    QTimer::singleShot(clear_after_ms, &w, [lbl, text] {
        if (lbl && lbl->text() == text) lbl->setText("");
    });
}

// ---- per-user order ----

std::vector<std::pair<QString, RibbonTab*>> RibbonMixin::_serit_sekme_tablosu() const {
    return {{"dosya", tab_file},   {"varliklar", tab_assets},   {"analiz", tab_analysis}, {"gorunum", tab_view},
            {"cizim", tab_drawing}, {"raporlama", tab_reporting}, {"asterix", tab_asterix}};
}

QStringList RibbonMixin::serit_sirasi_sozlugu() const {
    QStringList out;
    if (!ribbon) return out;
    const auto table = _serit_sekme_tablosu();
    for (int i = 0; i < ribbon->count(); ++i) {
        QWidget* page = ribbon->widget(i);
        for (const auto& [key, tab] : table)
            if (tab && page == tab) out << key;
    }
    return out;
}

bool RibbonMixin::serit_sirasini_uygula(const Json& sira) {
    const auto table = _serit_sekme_tablosu();
    std::map<QString, RibbonTab*> by_key(table.begin(), table.end());
    QStringList wanted;
    if (sira.is_array()) {
        for (const Json& e : sira)
            if (e.is_array() || e.is_object()) throw std::invalid_argument("sekme sırası öğesi liste ya da sözlük: " + e.dump());
        QStringList unknown;
        for (const Json& e : sira) {
            const QString k = e.is_string() ? QString::fromStdString(e.get<std::string>()) : QString();
            if (!e.is_string() || !by_key.count(k))
                unknown << (e.is_string() ? k : QString::fromStdString(e.dump()));
            else if (!wanted.contains(k))
                wanted << k;
        }
        if (!unknown.isEmpty())
            log().warning("Şerit sekme sırasında bilinmeyen sekmeler yok sayıldı: " + unknown.join(", ").toStdString());
    } else if (!sira.is_null()) {
        log().warning("Şerit sekme sırası bir liste değil, varsayılan sıra kullanıldı: " + sira.dump());
    }
    for (const QString& k : SERIT_VARSAYILAN_SIRA)
        if (!wanted.contains(k)) wanted << k;
    if (wanted == serit_sirasi_sozlugu()) return false;
    _serit_uygulaniyor = true;
    try {
        for (int t = 0; t < wanted.size(); ++t) {
            const int i = ribbon->indexOf(by_key[wanted[t]]);
            if (i != t && i >= 0) ribbon->tabBar()->moveTab(i, t);
        }
    } catch (...) {
        log().warning("Şerit sekme sırası uygulanamadı: " + guard::current_what());
    }
    _serit_uygulaniyor = false;
    ribbon->update_overlay_position();
    return true;
}

Json RibbonMixin::serit_dugme_sozlugu() const {
    Json out = Json::object();
    for (const auto& [key, tab] : _serit_sekme_tablosu()) {
        if (!tab) continue;
        const QStringList now = tab->serit_sirasi();
        if (now == tab->varsayilan_sira) continue;
        Json list = Json::array();
        for (const QString& k : now) list.push_back(k.toStdString());
        out[key.toStdString()] = list;
    }
    return out;
}

void RibbonMixin::serit_dugmelerini_uygula(const Json& veri) {
    if (!veri.is_null() && !veri.is_object())
        log().warning("Şerit düğme sıraları bir sözlük değil, varsayılan sıralar kullanıldı: " + veri.dump());
    const Json map = veri.is_object() ? veri : Json::object();
    _serit_dugme_son = map;
    const auto table = _serit_sekme_tablosu();
    QStringList unknown;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString k = QString::fromStdString(it.key());
        if (std::none_of(table.begin(), table.end(), [&](const auto& row) { return row.first == k; })) unknown << k;
    }
    if (!unknown.isEmpty())
        log().warning("Şerit düğme sıralarında bilinmeyen sekmeler yok sayıldı: " + unknown.join(", ").toStdString());
    for (const auto& [key, tab] : table) {
        if (!tab) continue;
        try {
            const std::string k = key.toStdString();
            if (map.contains(k) && !map[k].is_array())
                log().warning("Şerit düğme sırası bir liste değil (" + k + "), varsayılan sıra kullanıldı");
            tab->sirayi_uygula(map.contains(k) ? map[k] : Json(), false);
        } catch (...) {
            log().warning("Şerit düğme sırası uygulanamadı (" + key.toStdString() + "): " + guard::current_what());
        }
    }
}

void RibbonMixin::_serit_dugmesi_tasindi() { win().kisisel_duzen_degisti(); }

void RibbonMixin::_serit_sekmesi_tasindi() {
    if (ribbon) ribbon->update_overlay_position();
    if (_serit_uygulaniyor) return;
    win().kisisel_duzen_degisti();
}

// ---- construction ----

void RibbonMixin::create_ribbon_ui() {
    MainWindow& w = win();
    auto* central = new QWidget;
    auto* main_layout = new QVBoxLayout(central);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->setSpacing(0);
    w.setCentralWidget(central);

    img_dir = QString::fromStdString(helpers::get_resource_path("assets/img/ribbon"));

    ribbon = new RibbonTabWidget;
    ribbon->setObjectName("ribbon");
    ribbon->setFixedHeight(RIBBON_HEIGHT);
    ribbon->setStyleSheet("QTabBar::tab { min-height: 24px; padding: 4px 12px; }");

    tab_file = new RibbonTab;
    tab_assets = new RibbonTab;
    tab_analysis = new RibbonTab;
    tab_view = new RibbonTab;
    tab_drawing = new RibbonTab;
    tab_reporting = new RibbonTab;
    tab_asterix = new RibbonTab;
    ribbon->addTab(tab_file, "File&&Project");
    ribbon->addTab(tab_assets, "Entities");
    ribbon->addTab(tab_analysis, "Analysis");
    ribbon->addTab(tab_view, "View");
    ribbon->addTab(tab_drawing, "Drawing");
    ribbon->addTab(tab_reporting, "Reporting");
    ribbon->addTab(tab_asterix, "ASTERIX");

    ribbon->tabBar()->setMovable(true);
    QObject::connect(ribbon->tabBar(), &QTabBar::tabMoved, &w, [this](int, int) {
        guard::run("Şerit sekmesi taşıma işlenemedi: ", [this] { _serit_sekmesi_tasindi(); });
    });

    const QString user_icon = RibbonButton::ikon_klasoru() + "/user1.svg";
    btn_user_settings = new QToolButton;
    if (QFileInfo::exists(user_icon)) {
        btn_user_settings->setIcon(QIcon(user_icon));
        btn_user_settings->setIconSize(QSize(28, 28));
    } else {
        btn_user_settings->setText("⚙");
    }
    btn_user_settings->setFixedSize(36, 36);
    btn_user_settings->setCursor(Qt::PointingHandCursor);
    btn_user_settings->setToolTip("Settings / Profile");
    btn_user_settings->setObjectName("btnUserSettings");
    btn_user_settings->setStyleSheet("QToolButton#btnUserSettings { border-radius: 18px; padding: 4px; }");
    QObject::connect(btn_user_settings, &QToolButton::clicked, &w,
                     [this] { guard::run("Kullanıcı menüsü açılamadı: ", [this] { show_user_menu(); }); });
    ribbon->setCornerWidget(btn_user_settings, Qt::TopRightCorner);

    lbl_current_user = new QLabel;
    lbl_current_user->hide();

    w.setup_tab_file();
    w.setup_tab_assets();
    w.setup_tab_analysis();
    w.setup_tab_view();
    w.setup_tab_drawing();
    w.setup_tab_reporting();
    w.setup_tab_asterix();

    for (const auto& [key, tab] : _serit_sekme_tablosu()) {
        tab->varsayilan_al();
        QObject::connect(tab, &RibbonTab::siraDegisti, &w, [this] {
            guard::run("Şerit düğmesi taşıma işlenemedi: ", [this] { _serit_dugmesi_tasindi(); });
        });
    }
    main_layout->addWidget(ribbon, 0);

    // The page's settings are the window layout's own (local files only, no
    // insecure content); the view gets none of its own here.
    w.web = web_view::program_view(&w);
    w.web->setObjectName("web");
    auto* container = new MapContainer;
    _map_container = container;
    auto* map_layout = new QVBoxLayout(container);
    map_layout->setContentsMargins(0, 0, 0, 0);
    map_layout->setSpacing(0);
    map_layout->addWidget(w.web);
    main_layout->addWidget(container, 1);
    QObject::connect(w.web, &QWebEngineView::loadFinished, &w, [&w](bool ok) {
        guard::run("Harita yükleme sonucu işlenemedi: ", [&] { w.on_map_load_finished(ok); });
    });

    w.update_user_info_display();

    w.setStatusBar(nullptr);
    w.installEventFilter(new StatusBarShower(&w));

    auto* overlay = new QWidget(container);
    w.status_bar_widget = overlay;
    overlay->setObjectName("statusBarWidget");
    overlay->setFixedHeight(26);
    overlay->setAttribute(Qt::WA_StyledBackground);
    overlay->setStyleSheet(status_style());
    auto* status_layout = new QHBoxLayout(overlay);
    status_layout->setContentsMargins(10, 0, 10, 0);
    status_layout->setSpacing(6);

    server_status_indicator = new QLabel("●");
    server_status_indicator->setObjectName("serverStatusIndicator");
    server_status_indicator->setFixedSize(24, 24);
    server_status_indicator->setAlignment(Qt::AlignCenter);
    server_status_indicator->setCursor(Qt::WhatsThisCursor);
    w._update_server_indicator("checking");
    status_layout->addWidget(server_status_indicator);

    const auto feed_label = [&](QLabel*& member, const char* name) {
        member = new RowLabel;
        member->setObjectName(name);
        member->hide();
        status_layout->addWidget(member);
    };
    feed_label(w.lbl_fr24_status, "lblFr24Status");
    feed_label(w.lbl_ais_status, "lblAisStatus");
    feed_label(w.lbl_asterix_status, "lblAsterixStatus");
    feed_label(w.lbl_satellite_status, "lblSatelliteStatus");
    status_layout->addStretch();

    w.lbl_queue_status = new RowLabel;
    w.lbl_queue_status->setObjectName("lblQueueStatus");
    status_layout->addWidget(w.lbl_queue_status);

    btn_stop_analysis = new QToolButton;
    btn_stop_analysis->setObjectName("btn_stop_analysis");
    btn_stop_analysis->setIcon(w.style()->standardIcon(QStyle::SP_MediaStop));
    btn_stop_analysis->setToolTip("Stop Analysis");
    btn_stop_analysis->setEnabled(false);
    QObject::connect(btn_stop_analysis, &QToolButton::clicked, &w,
                     [&w] { guard::run("Analiz durdurulamadı: ", [&w] { w.stop_current_analysis(); }); });
    btn_stop_analysis->setFixedSize(20, 20);
    status_layout->addWidget(btn_stop_analysis);

    w.progress = new RowProgress;
    w.progress->setMaximumWidth(400);
    w.progress->setFixedHeight(18);
    w.progress->setTextVisible(true);
    w.progress->setAlignment(Qt::AlignCenter);
    w.progress->setValue(0);
    w.progress->setFormat("Ready");
    w.progress->setStyleSheet(progress_style());
    status_layout->addWidget(w.progress);

    call_alert_button(w, status_layout);

    overlay->raise();
    w._reposition_status_overlay();
    container->after_resize = [this] { win()._reposition_status_overlay(); };

    w._update_queue_status();
}

// ---- status overlay and user display ----

void RibbonMixin::_reposition_status_overlay() {
    MainWindow& w = win();
    if (!w.status_bar_widget || !_map_container) return;
    const int h = w.status_bar_widget->height();
    w.status_bar_widget->setGeometry(0, _map_container->height() - h, _map_container->width(), h);
    // The feed labels' room depends on the row's width and on one another.
    for (QLabel* l : w.status_bar_widget->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) l->updateGeometry();
    w.status_bar_widget->raise();
}

void RibbonMixin::_update_server_indicator(const QString& state, const QString& tooltip_text) {
    if (!server_status_indicator) return;
    static const std::map<QString, std::pair<QString, QString>> states = {
        {"green", {"#4CAF50", "Map Server: Connected | Elevation Data: OK"}},
        {"yellow", {"#FFC107", "Partial Connection"}},
        {"red", {"#F44336", "Map Server: Disconnected | Elevation Data: Missing"}},
        {"checking", {"#9E9E9E", "Checking server status..."}},
    };
    auto it = states.find(state);
    if (it == states.end()) it = states.find("checking");
    server_status_indicator->setStyleSheet("color: " + it->second.first + "; font-size: 28px;");
    server_status_indicator->setToolTip(tooltip_text.isEmpty() ? it->second.second : tooltip_text);
}

void RibbonMixin::update_server_status() {
    MainWindow& w = win();
    bool map_ok = false;
    if (w.uplink_monitor) {
        map_ok = w.uplink_monitor->is_connected();
    } else {
        try {
            map_ok = shell_dialogs::check_local_server();
        } catch (...) {
            map_ok = false;
        }
    }
    // Elevation counts only when a raster really opened, whatever the setting says.
    auto src = terrain_source::current_terrain_source();
    const bool dem_ok = src && src->is_loaded();
    const QString tip = QString("Map Server: ") + (map_ok ? "Connected" : "Disconnected") + " | Elevation Data: " +
                        (dem_ok ? "OK" : "Missing");
    const QString state = map_ok && dem_ok ? "green" : (map_ok || dem_ok ? "yellow" : "red");
    _update_server_indicator(state, tip);
}

void RibbonMixin::update_user_info_display() {
    if (!lbl_current_user) return;
    auto& ac = account_control::account_control();
    const Json settings = ac.get_current_user_settings();
    QString name;
    if (settings.is_object() && settings.contains("display_name"))
        name = text_of_json(settings["display_name"]);
    else if (ac.current_user)
        name = QString::fromStdString(*ac.current_user);
    const QString role = QString::fromStdString(ac.get_current_user_role());
    const QString suffix = !role.isEmpty() && role != "user" ? " (" + role + ")" : QString();
    lbl_current_user->setText(name.isEmpty() ? QString() : values::shown(name) + suffix);
}

// ---- File tab and the map-view pair ----

void RibbonMixin::_add_global_home_button(RibbonTab* tab) {
    MainWindow& w = win();
    tab->layout->addStretch();
    RibbonButton::Ikon reset_icon;
    if (QFileInfo::exists(img_dir + "/Sıfırla.svg"))
        reset_icon = img_dir + "/Sıfırla.svg";
    else if (QFileInfo::exists(img_dir + "/Home.svg"))
        reset_icon = img_dir + "/Home.svg";
    else
        reset_icon = QApplication::style()->standardIcon(QStyle::SP_DirHomeIcon);
    if (!_ev_cifti_kuruldu) {
        w._icon_3d = QIcon(img_dir + "/3Dmap.svg");
        w._icon_2d = QIcon(img_dir + "/2Dmap.svg");
        w._toggle_3d_buttons.clear();
        w._is_3d_mode = true;
        _ev_cifti_kuruldu = true;
    }
    auto* sw = new QToolButton;
    sw->setObjectName("btn_toggle_3d");
    sw->setIcon(w._icon_2d);
    sw->setIconSize(QSize(32, 32));
    sw->setFixedSize(40, 40);
    sw->setToolTip("3D View (Click to switch to 2D)");
    sw->setStyleSheet("QToolButton { padding: 0px; border: none; border-radius: 4px; } QToolButton:hover { background-color: #FFF9C4; }");
    QObject::connect(sw, &QToolButton::clicked, &w,
                     [&w] { guard::run("2D/3D geçişi yapılamadı: ", [&w] { w.toggle_map_dimension(); }); });
    w._toggle_3d_buttons.push_back(QPointer<QToolButton>(sw));
    tab->layout->addWidget(sw);
    auto* reset = new RibbonButton("Reset\nView", reset_icon, nullptr, [&w](bool) {
        guard::run("Görünüm sıfırlanamadı: ", [&w] { w.page().reset_view(); });
    });
    reset->setObjectName("btn_reset_view");
    tab->layout->addWidget(reset);
}

void RibbonMixin::setup_tab_file() {
    MainWindow& w = win();
    const bool admin = account_control::account_control().get_current_user_role() == "admin";
    if (admin) {
        RibbonGroup* g = tab_file->add_group("Project");
        g->add_button(_dugme("New", "Yeni.svg", [&w](bool) { w.new_project(); }));
        g->add_button(_dugme("Open", "Sunucu_Ac.svg", [&w](bool) { w.load_project_from_server(); }));
        g->add_button(_dugme("Save", "Sunucu_Kaydet.svg", [&w](bool) { w.save_project_to_server(); }));
        g->add_button(_dugme("Share", "Paylas.svg", [this](bool) { _share_current_project(); }));
        RibbonGroup* l = tab_file->add_group("Local File");
        l->add_button(_dugme("Open\nLocal", "Yerel_Ac.svg", [&w](bool) { w.load_project(); }));
        l->add_button(_dugme("Save\nLocal", "Yerel_Kaydet.svg", [&w](bool) { w.save_project(); }));
    }
    RibbonGroup* a = tab_file->add_group("Application");
    if (admin)
        a->add_button(_dugme("User\nManagement", RibbonButton::ikon_klasoru() + "/user2.svg",
                             [this](bool) { show_admin_panel(); }));
    a->add_button(_dugme("About", "Bilgi.svg", [&w](bool) { w.show_about(); }));
    a->add_button(_dugme("Exit", "Cikis.svg", [&w](bool) { w.close(); }));
    _add_global_home_button(tab_file);
}

void RibbonMixin::refresh_tab_file() {
    std::function<void(QLayout*)> empty = [&empty](QLayout* lay) {
        while (lay->count() > 0) {
            QLayoutItem* item = lay->takeAt(0);
            if (QWidget* wd = item->widget()) {
                wd->hide();
                wd->deleteLater();
            } else if (QLayout* inner = item->layout()) {
                empty(inner);
                inner->deleteLater();
                delete item;
                continue;
            }
            delete item;
        }
    };
    empty(tab_file->layout);
    setup_tab_file();
    tab_file->varsayilan_al();
    try {
        tab_file->sirayi_uygula(_serit_dugme_son.is_object() && _serit_dugme_son.contains("dosya") ? _serit_dugme_son["dosya"]
                                                                                                  : Json());
    } catch (...) {
        log().warning("Şerit düğme sırası uygulanamadı (dosya): " + guard::current_what());
    }
}

// ---- user menu and change of user ----

void RibbonMixin::show_user_menu() {
    MainWindow& w = win();
    QMenu menu(&w);
    menu.setStyleSheet(
        "QMenu { background-color: white; border: 1px solid #ccc; border-radius: 4px; padding: 4px; }"
        " QMenu::item { padding: 6px 24px 6px 24px; background-color: transparent; font-family: Arial; font-weight: bold;"
        " color: #333; }"
        " QMenu::item:selected { background-color: #e0e0e0; color: #2980b9; border-radius: 2px; }");
    QString name = lbl_current_user ? lbl_current_user->text() : QString();
    if (name.isEmpty()) name = "Kullanıcı";
    auto* header = new QLabel("  " + name);
    header->setObjectName("userMenuHeader");
    header->setStyleSheet("color: #e67e22; font-size: 14px; font-weight: bold; padding: 6px 8px;");
    auto* wa = new QWidgetAction(&menu);
    wa->setDefaultWidget(header);
    menu.addAction(wa);
    menu.addSeparator();
    const QString dir = RibbonButton::ikon_klasoru();
    QAction* sw = menu.addAction("Switch User");
    if (QFileInfo::exists(dir + "/user4.svg")) sw->setIcon(QIcon(dir + "/user4.svg"));
    QObject::connect(sw, &QAction::triggered, &w,
                     [this] { guard::run("Kullanıcı değiştirilemedi: ", [this] { change_user_session(); }); });
    menu.addSeparator();
    QAction* st = menu.addAction("User Settings");
    if (QFileInfo::exists(dir + "/user1.svg")) st->setIcon(QIcon(dir + "/user1.svg"));
    QObject::connect(st, &QAction::triggered, &w,
                     [this] { guard::run("Kullanıcı ayarları açılamadı: ", [this] { show_user_settings(); }); });
    const QPoint at = btn_user_settings ? btn_user_settings->mapToGlobal(btn_user_settings->rect().bottomLeft()) : QPoint();
    if (_kullanici_menusu_calistir)
        _kullanici_menusu_calistir(menu, at);
    else
        menu.exec(at);
}

void RibbonMixin::change_user_session() {
    MainWindow& w = win();
    auto& ac = account_control::account_control();
    const std::optional<std::string> before = ac.current_user;
    w.save_ui_state();
    // The leaving session's token, to end it on the server once the new login succeeded.
    auto link = ac.store_link();
    const std::optional<std::string> old_token = link ? link->token() : std::nullopt;
    const Json old_user = link ? link->current_user() : Json();
    bool accepted = false;
    if (_giris_diyalogu) {
        accepted = _giris_diyalogu();
    } else {
        sign_in_view::LoginDialog dlg(nullptr);
        accepted = dlg.exec() == QDialog::Accepted;
    }
    if (!accepted) {
        // A refused attempt ended the session only on this side; the server still holds it.
        if (link && old_token && !link->is_authenticated()) link->restore_session(*old_token, old_user);
        return;
    }
    if (link && old_token && link->token() != old_token) end_old_session(link->base_url(), *old_token);
    QStringList stopped;
    if (ac.current_user != before) stopped = _kullanici_degisimini_uygula();
    update_user_info_display();
    refresh_tab_file();
    const Json settings = ac.get_current_user_settings();
    QString name = settings.is_object() ? text_of_json(settings.value("display_name", Json(""))) : QString();
    if (name.isEmpty()) name = QString::fromStdString(ac.current_user.value_or(""));
    QString message = "Session switched: " + values::shown(name);
    if (!stopped.isEmpty()) message += "\n\nLive tracking stopped due to insufficient permissions: " + stopped.join(", ");
    QMessageBox::information(&w, "Information", message);
}

std::vector<std::pair<QString, std::function<QStringList()>>> RibbonMixin::_degisim_adimlari() {
    MainWindow& w = win();
    return {
        {"Live tracking", _canli_adim ? _canli_adim : [&w] { return w.yetkisiz_canli_takipleri_durdur(); }},
        {"Theme", [this, &w] { _tema_adim ? _tema_adim() : w.kullanici_temasini_uygula(); return QStringList(); }},
        {"Personal layout", [&w] { w.kullanici_ozellestirmelerini_yukle(); return QStringList(); }},
        {"Project", [&w] { w.kullanici_projesini_yenile(); return QStringList(); }},
        {"Image requests", [&w] { w.goruntu_isteklerini_yenile(); return QStringList(); }},
    };
}

QStringList RibbonMixin::_kullanici_degisimini_uygula() {
    MainWindow& w = win();
    // The identity menu left open was the other user's.
    w.page().close_identity_menu();
    // So are the road and settlement look-ups and what they (or the assistant) drew.
    if (w.search_dock) {
        if (w.search_dock->rota_widget) w.search_dock->rota_widget->temizle();
        if (w.search_dock->yerlesim_widget) w.search_dock->yerlesim_widget->_clear_filters();
    }
    w.page().rota_temizle();
    w.page().yer_arama_temizle();
    QStringList result;
    bool first = true;
    for (const auto& [label, step] : _degisim_adimlari()) {
        try {
            QStringList r = step();
            if (first) result = r;
        } catch (...) {
            log().warning("User switch — " + label.toStdString() + " could not be applied: " + guard::current_what());
        }
        first = false;
    }
    try {
        w._say_not_drawn_to_new_user();
    } catch (...) {
        log().warning("User switch — the map's not-drawn list could not be said: " + guard::current_what());
    }
    try {
        if (w.store_link && w.store_link->is_authenticated())
            w._update_db_status(true, "DB: " + QString::fromStdString(account_control::account_control().current_user.value_or("")));
    } catch (...) {
        log().warning("DB status label could not be updated: " + guard::current_what());
    }
    return result;
}

// ---- account commands ----

void RibbonMixin::show_user_settings() {
    MainWindow& w = win();
    try {
        if (_ayarlar_diyalogu) {
            _ayarlar_diyalogu();
        } else {
            UserSettingsDialog dlg(&w);
            dlg.exec();
        }
        update_user_info_display();
    } catch (...) {
        QMessageBox::critical(&w, "Error", "Failed to open settings dialog: " + QString::fromStdString(guard::current_what()));
    }
}

void RibbonMixin::_share_current_project() {
    MainWindow& w = win();
    if (!w.store_link || !w.store_link->is_authenticated()) {
        QMessageBox::warning(&w, "Share", "Not logged into server database.");
        return;
    }
    const Json& id = w.current_server_project_id;
    const bool none = id.is_null() || (id.is_string() && id.get<std::string>().empty()) ||
                      (id.is_number() && id.get<double>() == 0) || (id.is_boolean() && !id.get<bool>());
    if (none) {
        QMessageBox::information(&w, "Share", "Please open or save a project on the server first.");
        return;
    }
    try {
        const QString name = w._current_project_name.isEmpty() ? "Project #" + text_of_json(id) : w._current_project_name;
        const Json project = Json{{"id", id}, {"name", name.toStdString()}};
        if (_paylasim_diyalogu) {
            _paylasim_diyalogu(project);
        } else {
            remote_project_view::ProjectShareDialog dlg(project, w.store_link, &w);
            dlg.exec();
        }
    } catch (...) {
        QMessageBox::critical(&w, "Error", "Failed to open share dialog: " + QString::fromStdString(guard::current_what()));
    }
}

void RibbonMixin::show_admin_panel() {
    MainWindow& w = win();
    try {
        if (_yonetim_diyalogu) {
            _yonetim_diyalogu();
        } else {
            admin_console::AdminPanelDialog dlg(&w);
            dlg.exec();
        }
        update_user_info_display();
    } catch (...) {
        QMessageBox::critical(&w, "Error", "Failed to open admin panel: " + QString::fromStdString(guard::current_what()));
    }
}

// ---- Entities tab ----

void RibbonMixin::setup_tab_assets() {
    MainWindow& w = win();
    const auto asset = [this](const QString& text, const QString& icon, std::function<void()> command) {
        return _yetkili(text, icon, "manage_assets", std::move(command));
    };
    RibbonGroup* d = tab_assets->add_group("DEFENSE");
    d->add_button(asset("Add\nRadar", "Radar.svg", [&w] { w.add_radar(); }));
    d->add_button(asset("Add Air\nDefense", "HSS.svg", [&w] { w.add_air_defense(); }));
    RibbonGroup* o = tab_assets->add_group("OFFENSE");
    o->add_button(asset("Create\nRoute", "Rota.svg", [&w] { w.add_new_route(); }));
    o->add_button(asset("Launch\nPoint", "Roket.svg", [&w] { w.add_ballistic_point_ribbon(); }));
    RibbonGroup* e = tab_assets->add_group("Editing");
    RibbonButton* edit = asset("Edit", "Duzenle.svg", [&w] { w.edit_selected_asset(); });
    RibbonButton* del = asset("Delete", "Sil.svg", [&w] { w.remove_selected_asset(); });
    // A click must leave the keyboard focus on the list the command acts on.
    edit->setFocusPolicy(Qt::NoFocus);
    del->setFocusPolicy(Qt::NoFocus);
    edit->setObjectName("btn_asset_edit");
    del->setObjectName("btn_asset_delete");
    e->add_button(edit);
    e->add_button(del);
    RibbonGroup* i = tab_assets->add_group("Import");
    RibbonButton* imp = asset("Import\nData Package", "Parcel_Format.svg", [&w] { w.parcel_format_ice_aktar(); });
    imp->setToolTip(
        "Import Data Package\nImports radar, air defense and place records with their diagnoses from a generated data "
        "package (.json) into the open project.\nPackages: _data/veri_paketleri");
    i->add_button(imp);
    _add_global_home_button(tab_assets);
}

// ---- Drawing tab ----

void RibbonMixin::setup_tab_drawing() {
    MainWindow& w = win();
    const auto draw = [this, &w](const QString& text, const QString& icon, const QString& mode) {
        return _yetkili(text, icon, "manage_drawings", [&w, mode] { w.page().start_drawing(mode); });
    };
    RibbonGroup* s = tab_drawing->add_group("Shape Mode");
    s->add_button(draw("Free Area\n(Polygon)", "Poligon.svg", "polygon"));
    s->add_button(draw("Circle\n(Radius)", "circal.svg", "circle"));
    s->add_button(draw("Draw\nRectangle", "squer.svg", "rectangle"));
    RibbonGroup* r = tab_drawing->add_group("Image Request");
    btn_goruntu_istekleri = _dugme("My Image\nRequests", "Goruntu_Istekleri.svg", [&w](bool) { w.goruntu_istekleri_listesini_ac(); });
    btn_goruntu_istekleri->setToolTip(
        "My Image Requests\nLists the image requests you sent to the server from rectangle drawings with their status; "
        "shows them on the map, deletes them.");
    r->add_button(btn_goruntu_istekleri);
    RibbonGroup* x = tab_drawing->add_group("3D Models & Extrusion");
    x->add_button(_yetkili("Extrusion\n(3D Height)", "3D.svg", "manage_drawings", [this] { _handle_extrusion(); }));
    RibbonGroup* c = tab_drawing->add_group("Control");
    c->add_button(_yetkili("Cancel\nDrawing", "Cizim_Iptal.svg", "manage_drawings", [&w] { w.page().cancel_drawing(); }));
    c->add_button(_yetkili("Clear\nDrawings", "Cizim_Temizle.svg", "manage_drawings", [this] { _clear_custom_shapes(); }));
    _add_global_home_button(tab_drawing);
}

void RibbonMixin::_handle_extrusion() {
    MainWindow& w = win();
    const Json shape = w.last_drawn_shape;
    if (shape.is_null() || (shape.is_object() && shape.empty())) {
        QMessageBox::warning(&w, "Warning",
                             "To apply extrusion (3D height), you must first complete a polygon, circle or rectangle drawing "
                             "on the map.\nPlease draw a shape first.",
                             QMessageBox::Ok);
        return;
    }
    const Json geometry = shape.is_object() && shape.contains("geometry") ? shape["geometry"] : Json::object();
    const Json coords = geometry.is_object() && geometry.contains("coordinates") ? geometry["coordinates"]
                                                                                 : Json::array({Json::array()});
    const Json ring = coords.is_array() && !coords.empty() ? coords[0] : Json::array();
    double base = 0.0;
    if (ring.is_array() && !ring.empty() && ring[0].is_array() && ring[0].size() >= 3)
        base = values::to_double(ring[0][2]).value_or(0.0);
    const Json props = shape.is_object() && shape.contains("properties") ? shape["properties"] : Json::object();
    std::optional<Json> feature;
    if (_sekil_diyalogu) {
        feature = _sekil_diyalogu(ring, props, base);
    } else {
        sketch_tools::FeatureEditDialog dlg(&w, false, ring, props, 0.0, 0.0, base);
        if (dlg.exec() == QDialog::Accepted) feature = dlg.get_data();
    }
    if (!feature) {
        _durum_yaz("Extrusion cancelled.", 3000);
        return;
    }
    Json f = *feature;
    if (!w.custom_shapes.is_array()) w.custom_shapes = Json::array();
    w._attach_meta(f, "custom_shape");
    w.custom_shapes.push_back(f);
    w._sync_push_entity("custom_shape", f);
    w.last_drawn_shape = nullptr;
    w.visualize_custom_shapes();
    const Json p = f.value("properties", Json::object());
    const Json height = p.is_object() ? p.value("extrudedHeight", Json(0)) : Json(0);
    const Json name = p.is_object() ? p.value("name", Json("Shape")) : Json("Shape");
    _durum_yaz("Applied " + text_of_json(height) + "m 3D extrusion to " + text_of_json(name) + ".", 5000);
}

namespace {
// What names a shape across a poll: its client id, else its id, else the record itself.
std::string shape_key(const Json& shape) {
    const Json& cid = values::member(values::member(shape, "_meta"), "client_id");
    if (!values::is_blank(cid)) return "c:" + values::text_of(cid);
    const Json& id = values::member(shape, "id");
    if (!id.is_null()) return "i:" + values::text_of(id);
    return "r:" + json_text::compact(shape);
}
}  // namespace

void RibbonMixin::_clear_custom_shapes() {
    MainWindow& w = win();
    // The shapes asked about, each with the version it stood on: the question's
    // loop may let a poll lay another's edit on one, or bring a shape nobody asked about.
    std::map<std::string, SeenVersion> asked;
    if (w.custom_shapes.is_array())
        for (const Json& s : w.custom_shapes) asked.emplace(shape_key(s), w._seen_for_delete(s));
    // The shapes are project data: removing them removes them for every member.
    const auto answer = QMessageBox::question(
        &w, "Confirm",
        "All drawn shapes will be deleted from the project for every member of it and removed from the map. Are you sure?",
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    Json kept = Json::array();
    if (w.custom_shapes.is_array())
        for (const Json& s : w.custom_shapes) {
            const auto at = asked.find(shape_key(s));
            if (at == asked.end()) {
                kept.push_back(s);
                continue;
            }
            w._sync_push_delete("custom_shape", s, at->second);
        }
    w.custom_shapes = std::move(kept);
    w.visualize_custom_shapes();
    if (!w.custom_shapes.empty())
        _durum_yaz(QString::number(w.custom_shapes.size()) +
                       " shape(s) added while the question was open were kept.",
                   8000);
}

// ---- Analysis tab ----

void RibbonMixin::setup_tab_analysis() {
    MainWindow& w = win();
    RibbonGroup* g = tab_analysis->add_group("Analysis");
    const auto named = [](RibbonButton* b, const char* name) {
        b->setObjectName(name);
        // A click must leave the keyboard focus on the list the command acts on.
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    btn_run_det = named(_dugme("Detection\nAnalysis", "Tespit.svg", [&w](bool) { w.start_analysis_ribbon(); }), "btn_run_det");
    g->add_button(btn_run_det);
    btn_run_bal_det = named(_yetkili("Ballistic\nDetection", "B_Tespit.svg", "run_analysis",
                                     [&w] { w.start_ballistic_detection_analysis(); }),
                            "btn_run_bal_det");
    g->add_button(btn_run_bal_det);
    btn_run_bal = named(_yetkili("Ballistic\nSimulation", "Roket1.svg", "run_analysis",
                                 [&w] { w.start_ballistic_analysis_ribbon(); }),
                        "btn_run_bal");
    g->add_button(btn_run_bal);
    btn_run_cov = named(_dugme("Coverage\nAnalysis", "Kapsama.svg", [&w](bool) { w.start_coverage_analysis(); }), "btn_run_cov");
    g->add_button(btn_run_cov);

    btn_layer_visibility = named(_dugme("Layer\nVisibility", "Katman.svg"), "btn_layer_visibility");
    w.menu_layer_visibility = new QMenu(&w);
    w.menu_layer_visibility->setObjectName("menu_layer_visibility");
    btn_layer_visibility->setMenu(w.menu_layer_visibility);
    btn_layer_visibility->setPopupMode(QToolButton::InstantPopup);
    g->add_button(btn_layer_visibility);
    QObject::connect(w.menu_layer_visibility, &QMenu::aboutToShow, &w, [this, &w] {
        guard::run("Katman menüsü doldurulamadı: ",
                   [&] { _check_permission("view_layers", [&w] { w._populate_layer_visibility_menu(); }); });
    });
    w.coverage_layer_visibility = Json::object();

    btn_fr24_track = named(_yetkili("Live\nFlights", "Canli_Ucus.svg", "run_live_analysis", [&w] { w.toggle_fr24_tracking(); }),
                           "btn_fr24_track");
    g->add_button(btn_fr24_track);
    w._fr24_dugme_guncelle();
    btn_run_ast = named(_yetkili("Listen\nASTERIX", "Eurocontrol.svg", "run_live_analysis",
                                 [&w] { w.toggle_asterix_tracking(); }),
                        "btn_run_ast");
    g->add_button(btn_run_ast);
    btn_bolge_uyarilari = named(_dugme("Zone\nAlerts", "Zil.svg", [&w](bool) { w.bolge_uyarilari_penceresini_ac(); }),
                                "btn_bolge_uyarilari");
    btn_bolge_uyarilari->setToolTip("Zone Alerts: list configured alerts, enable/disable, delete");
    g->add_button(btn_bolge_uyarilari);
    btn_clear_data = named(_dugme("Clear\nResults", "Temizle.svg", [&w](bool) { w.clear_all_data_fixed(); }), "btn_clear_data");
    g->add_button(btn_clear_data);
    _add_global_home_button(tab_analysis);
}

// ---- Reporting tab ----

void RibbonMixin::setup_tab_reporting() {
    MainWindow& w = win();
    RibbonGroup* r = tab_reporting->add_group("Reports");
    r->add_button(_dugme("Analysis\nReport", "Analiz_Raporu.svg", [&w](bool) { w.generate_analysis_report(); }));
    RibbonGroup* e = tab_reporting->add_group("Export");
    e->add_button(_dugme("Export to\nExcel", "Export_E.svg", [&w](bool) { w.export_to_excel(); }));
    e->add_button(_dugme("Save Map\n(GIS)", "Export_F.svg", [&w](bool) { w.export_coverage_to_geojson(); }));
    _add_global_home_button(tab_reporting);
}

// ---- ASTERIX tab ----

void RibbonMixin::setup_tab_asterix() {
    MainWindow& w = win();
    RibbonGroup* sim = tab_asterix->add_group("Simulator");
    btn_asterix_run =
        _yetkili("Start /\nStop", "Eurocontrol.svg", "run_live_analysis", [&w] { w.toggle_asterix_tracking(); });
    sim->add_button(btn_asterix_run);
    w._asterix_dugme_guncelle();

    RibbonGroup* ctl = tab_asterix->add_group("Control");
    RibbonButton* panel =
        _dugme("Control\nPanel", "Kontrol_Paneli.svg", [&w](bool checked) { w.toggle_asterix_panel(checked); }, true);
    w.btn_toggle_asterix_panel = panel;
    ctl->add_button(panel);

    RibbonGroup* fl = tab_asterix->add_group("Flights");
    fl->add_button(_yetkili("New\nFlight", "Yeni_Ucus.svg", "run_live_analysis", [&w] { w.open_asterix_new_flight(); }));
    fl->add_button(_yetkili("Flight\nList", "Ucus_Listesi.svg", "run_live_analysis", [&w] { w.open_asterix_flight_list(); }));

    RibbonGroup* tr = tab_asterix->add_group("Traffic");
    btn_asterix_density = _dugme("Density", "Yogunluk.svg");
    menu_asterix_density = new QMenu(&w);
    menu_asterix_density->setObjectName("menu_asterix_density");
    for (int k = 0; k <= 10; ++k) {
        QString text;
        if (k == 0)
            text = "0 — Synthetic traffic disabled";
        else if (k == 5)
            text = "5 — FR24 real density (1.0x)";
        else if (k == 10)
            text = "10 — Double real density (2.0x)";
        else
            text = QString::number(k) + " — " + QString::number(k / 5.0, 'f', 1) + "x";
        QAction* a = menu_asterix_density->addAction(text);
        QObject::connect(a, &QAction::triggered, &w, [this, &w, k] {
            guard::run("Yoğunluk ayarlanamadı: ",
                       [&] {
                _check_permission("run_live_analysis", [this, &w, k] {
                    if (_yogunluk_kancasi)
                        _yogunluk_kancasi(k);
                    else
                        w.set_asterix_density(k);
                });
            });
        });
    }
    btn_asterix_density->setMenu(menu_asterix_density);
    btn_asterix_density->setPopupMode(QToolButton::InstantPopup);
    tr->add_button(btn_asterix_density);

    RibbonGroup* alt = tab_asterix->add_group("Altitude");
    btn_qnh = _dugme("QNH /\nTrans. Alt.", "QNH.svg", [&w](bool) { w.qnh_penceresini_ac(); });
    alt->add_button(btn_qnh);
    btn_msaw = _dugme("MSAW\nAlert", "MSAW.svg", [this, &w](bool) { w.msaw_ac_kapat(btn_msaw->isChecked()); }, true);
    btn_msaw->setChecked(w.msaw_etkin);
    if (!call_msaw_button_update(w))
        btn_msaw->setToolTip(
            "MSAW — minimum safe altitude warning\nAlerts with sound, card and map marker when an ASTERIX track is lower than "
            "the set margin (default 500 ft) above the terrain below it; logged in the alert history.\nTracks near aerodromes "
            "(take-off/landing) and very slow tracks are exempt.");
    alt->add_button(btn_msaw);
    _add_global_home_button(tab_asterix);
}

// ---- View tab ----

void RibbonMixin::setup_tab_view() {
    MainWindow& w = win();
    RibbonGroup* g = tab_view->add_group("View");
    // A refused command puts a checkable button back where it was, quietly.
    const auto gated = [this](const QString& text, const QString& icon, std::function<void()> command) {
        RibbonButton* b = _dugme(text, icon, {}, true);
        QPointer<RibbonButton> guarded(b);
        QObject::connect(b, &QToolButton::clicked, &win(), [this, guarded, command](bool checked) {
            guard::run("Şerit komutu çalışmadı: ", [&] {
                bool ran = false;
                _check_permission("view_layers", [&] {
                    ran = true;
                    command();
                });
                if (!ran && guarded) {
                    const QSignalBlocker block(guarded.data());
                    guarded->setChecked(!checked);
                }
            });
        });
        return b;
    };
    const QString ai_icon = QFileInfo::exists(img_dir + "/Asistan.svg") ? "Asistan.svg" : "Bilgi.svg";
    const QString app6_icon = QFileInfo::exists(img_dir + "/APP6.svg") ? "APP6.svg" : "Secim.svg";

    auto* search = _dugme("Search\nPanel", "Arama.svg", [&w](bool c) { w.toggle_search_panel(c); }, true);
    w.btn_toggle_search = search;
    g->add_button(search);
    btn_toggle_ai = _dugme("AI\nAssistant", ai_icon, [&w](bool c) { call_ai_toggle(w, c); }, true);
    g->add_button(btn_toggle_ai);
    auto* assets = gated("Show/Hide\nAssets", "Varliklar.svg", [&w] { w.toggle_radars_panel(); });
    w.btn_toggle_assets = assets;
    assets->setChecked(true);
    g->add_button(assets);
    btn_toggle_layers = gated("Layers", "Map_Layer.svg", [&w] { w.toggle_layers_panel(); });
    btn_toggle_layers->setChecked(false);
    g->add_button(btn_toggle_layers);
    btn_toggle_perf = _dugme("Performance", "Performans.svg", [&w](bool c) { w.toggle_performance_panel(c); }, true);
    btn_toggle_perf->setChecked(true);
    g->add_button(btn_toggle_perf);
    auto* unit = _dugme("Unit:\nMetric", "m&ft.svg", [&w](bool c) { w.toggle_units_ribbon(c); }, true);
    w.btn_unit_toggle = unit;
    g->add_button(unit);
    auto* app6 = _dugme("APP-6D\nSymbology", app6_icon, [&w](bool c) { w.toggle_app6_symbology(c); }, true);
    app6->setToolTip(
        "APP-6D Symbology — Disabled (App icons)\nWhen enabled, radar, air defense, route, detection, live "
        "flight/vessel/track, satellite, place and obstacle assets are rendered using NATO standard military symbology.");
    w.btn_app6 = app6;
    g->add_button(app6);
    // The full-screen picture ships with the globe's own images when present, else with the ribbon's.
    QString full = QString::fromStdString(helpers::get_resource_path("assets/Cesium/Assets/Images/Full.png"));
    if (!QFileInfo::exists(full)) full = img_dir + "/Full.svg";
    btn_fullscreen = _dugme("Full\nScreen", full, [&w](bool) { w.toggle_fullscreen_map(); });
    g->add_button(btn_fullscreen);
    _add_global_home_button(tab_view);
}
