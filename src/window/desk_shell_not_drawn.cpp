// Records the globe does not draw: the page's drawing passes say which of the
// window's records they left off the map and why; a bar over the map lists
// them, each record once, and opens the records' own doors to mend or delete
// them (a place's dialog; a drawing's or an obstacle's menu, which otherwise
// opens only from the globe). Records the page left out after they stopped a
// frame are kept here and handed back to every new page.

#include "window/desk_shell.h"

#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/shown_text.h"
#include "utils/values.h"
#include "views/defense.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QWebEngineHistory>  // complete type: Json metatype probes its stream operators
#include <QWebEngineView>

#include <algorithm>

namespace {

logging::Logger& log() { return applog::logger(); }

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string field(const Json& r, const char* k) { return values::text_of(values::member(r, k)); }
// A record's name, id and the page's reason, as text.
QString shown_field(const Json& r, const char* k) { return values::shown(field(r, k)); }

// The user's word for a kind, as the page names it (its own drawings and
// other members' single drawings).
QString kind_word(const std::string& kind) {
    static const std::pair<const char*, const char*> words[] = {
        {"radar", "radar"},           {"launcher", "launch point"},     {"launch_point", "launch point"},
        {"route", "route"},           {"flight_route", "route"},        {"flight path", "flight path"},
        {"trajectory", "trajectory"}, {"shape", "drawing"},             {"custom_shape", "drawing"},
        {"place", "place"},           {"obstacle", "obstacle"},         {"defense", "air-defence system"},
        {"defense_system", "air-defence system"}};
    for (const auto& [k, w] : words)
        if (kind == k) return w;
    return values::shown(kind);
}

// The feature id of the record's own menu, or "" when its door is elsewhere.
QString menu_id(const Json& r) {
    const std::string kind = field(r, "kind");
    if (kind == "shape" || kind == "custom_shape") return qs("shape_" + field(r, "id"));
    if (kind == "obstacle") return qs("obstacle_" + field(r, "id"));
    return {};
}

// The entity type another member's single drawing of a kind is told under.
std::string remote_kind(const std::string& kind) {
    if (kind == "shape") return "custom_shape";
    if (kind == "launcher") return "launch_point";
    if (kind == "route") return "flight_route";
    if (kind == "defense") return "defense_system";
    return {};
}

std::string said_key(const Json& r) { return field(r, "kind") + "|" + field(r, "id") + "|" + field(r, "reason"); }

constexpr int kShownLines = 8;

// The map narrows when a dock opens beside it without the window changing
// size: the bar follows the map's own size.
class FollowMap : public QObject {
public:
    FollowMap(MainWindow* w, QObject* parent) : QObject(parent), w_(w) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            guard::run("Çubuk yerleştirilemedi: ", [this] { w_->_position_not_drawn_bar(); }, &log());
        return QObject::eventFilter(watched, event);
    }

private:
    MainWindow* w_;
};

}  // namespace

void MainWindow::_on_records_not_drawn(const Json& report) {
    const Json& kinds = values::member(report, "kinds");
    const Json& records = values::member(report, "records");
    const Json& single = values::member(report, "single");
    if (!kinds.is_array()) return;
    for (const Json& k : kinds) {
        if (!k.is_string()) continue;
        const std::string kind = k.get<std::string>();
        Json now = Json::array();
        // One member's record as it arrived: that record's entry changes, the rest stay.
        if (single.is_string() && _not_drawn.contains(kind))
            for (const Json& r : _not_drawn[kind])
                if (field(r, "id") != single.get<std::string>()) now.push_back(r);
        if (records.is_array())
            for (const Json& r : records)
                if (r.is_object() && values::member(r, "kind") == k) now.push_back(r);
        _not_drawn[kind] = std::move(now);
        // A full pass of a kind draws other members' records of it too; the
        // window's draw of one record replaces that record's single drawing.
        if (const std::string alias = remote_kind(kind); !alias.empty() && _not_drawn.contains(alias)) {
            if (!single.is_string()) {
                _not_drawn.erase(alias);
            } else {
                Json kept = Json::array();
                for (const Json& r : _not_drawn[alias])
                    if (field(r, "id") != single.get<std::string>()) kept.push_back(r);
                _not_drawn[alias] = std::move(kept);
            }
        }
    }
    bool fresh = false;
    for (const auto& [kind, list] : _not_drawn.items())
        for (const Json& r : list) fresh = _said(r) || fresh;
    _show_not_drawn(fresh);
}

void MainWindow::_window_not_drawn(const std::string& kind, const Json& records) {
    // Its own entry: the page's passes of the kind replace theirs, never this one.
    Json& list = _not_drawn["window:" + kind];
    list = records.is_array() ? records : Json::array();
    bool fresh = false;
    for (const Json& r : list) fresh = _said(r) || fresh;
    _show_not_drawn(fresh);
}

void MainWindow::_on_record_left_out(const Json& record) {
    const std::string key = field(record, "key");
    if (!key.empty() && _left_out_records.size() < 200) {
        bool known = false;
        for (const Json& r : _left_out_records) known = known || field(r, "key") == key;
        if (!known) _left_out_records.push_back(record);
    }
    Json entry = record;
    entry["part"] = "drawing";
    entry.erase("key");
    entry.erase("reload");
    // Its position stays in the old page's scene: a new page is drawn without it.
    if (values::member(record, "reload") == Json(true) && !_left_out_reload_pending) {
        _left_out_reload_pending = true;
        QTimer::singleShot(0, this, [this] {
            _left_out_reload_pending = false;
            guard::run("Harita yeniden yüklenemedi: ", [this] { reload_map_page(); }, &log());
        });
    }
    const std::string kind = field(record, "kind");
    Json& list = _not_drawn[kind];
    if (!list.is_array()) list = Json::array();
    bool listed = false;
    for (const Json& r : list) listed = listed || (field(r, "id") == field(entry, "id"));
    if (!listed) list.push_back(entry);
    _show_not_drawn(_said(entry));
}

bool MainWindow::_said(const Json& record) {
    return _not_drawn_said.emplace(said_key(record), static_cast<long long>(_not_drawn_said.size())).second;
}

void MainWindow::_say_not_drawn_to_new_user() {
    // What the last user closed was said to them, not to this one.
    _not_drawn_said.clear();
    bool any = false;
    for (const auto& [kind, list] : _not_drawn.items())
        for (const Json& r : list) any = _said(r) || any;
    _show_not_drawn(any);
}

void MainWindow::_send_left_out_records() {
    if (!_left_out_records.empty()) page().leave_out(_left_out_records);
}

void MainWindow::_show_not_drawn(bool fresh) {
    if (!web) return;
    // The latest said first: what the user just did is what the bar shows.
    std::vector<std::pair<long long, const Json*>> all;
    bool mendable = false;
    for (const auto& [kind, list] : _not_drawn.items())
        for (const Json& r : list) {
            const auto it = _not_drawn_said.find(said_key(r));
            all.emplace_back(it == _not_drawn_said.end() ? -1 : it->second, &r);
            if (!menu_id(r).isEmpty() || field(r, "kind") == "place") mendable = true;
        }
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const int total = int(all.size());
    QStringList lines;
    for (const auto& [seq, rp] : all) {
        if (lines.size() >= kShownLines) break;
        const Json& r = *rp;
        lines << "• " + kind_word(field(r, "kind")) + " \"" + shown_field(r, "name") + "\" (" + shown_field(r, "id") +
                     "): " + shown_field(r, "part") + " — " + shown_field(r, "reason");
    }
    if (total == 0) {
        if (_not_drawn_bar) _not_drawn_bar->hide();
        return;
    }
    if (!_not_drawn_bar) {
        auto* bar = new QFrame(web);
        bar->setObjectName("notDrawnBar");
        bar->setStyleSheet("QFrame#notDrawnBar { background: rgba(150, 90, 10, 230); border-radius: 6px; }"
                           " QLabel { color: white; } QPushButton { padding: 4px 12px; }");
        auto* lay = new QHBoxLayout(bar);
        lay->setContentsMargins(12, 8, 12, 8);
        _not_drawn_label = new QLabel(bar);
        _not_drawn_label->setWordWrap(true);
        _not_drawn_label->setTextFormat(Qt::PlainText);  // names and reasons from records, never markup
        lay->addWidget(_not_drawn_label, 1);
        _not_drawn_mend_btn = new QPushButton("Edit / Delete…", bar);
        _not_drawn_mend_btn->setObjectName("btnNotDrawnMend");
        connect(_not_drawn_mend_btn, &QPushButton::clicked, this,
                [this] { guard::run("Çizilmeyen kayıt açılamadı: ", [this] { _open_not_drawn_menu(); }, &log()); });
        lay->addWidget(_not_drawn_mend_btn);
        auto* close = new QPushButton("Close", bar);
        connect(close, &QPushButton::clicked, bar, &QWidget::hide);
        lay->addWidget(close);
        _not_drawn_bar = bar;
        web->installEventFilter(new FollowMap(this, bar));
    }
    QString text = QString("Not drawn on the map (%1):\n").arg(total) + lines.join('\n');
    if (total > lines.size()) text += QString("\n… and %1 more (app.log names each)").arg(total - lines.size());
    _not_drawn_label->setText(text);
    _not_drawn_mend_btn->setEnabled(mendable);
    // Said once: a record already said does not bring a closed bar back.
    if (fresh) {
        _not_drawn_bar->show();
        _not_drawn_bar->raise();
        statusBar()->showMessage("Haritada çizilmeyen kayıt var — haritanın üstündeki çubuğa bakın.", 8000);
    }
    _position_not_drawn_bar();
}

void MainWindow::_position_not_drawn_bar() {
    if (!_not_drawn_bar || !_not_drawn_bar->isVisible() || !web) return;
    const int width = std::max(200, web->width() - 40);
    _not_drawn_bar->setFixedWidth(width);
    _not_drawn_bar->adjustSize();
    // Low on the map: the place card and the page's notices open at its top,
    // the map's status row lies along its foot.
    _not_drawn_bar->move(20, std::max(20, web->height() - _not_drawn_bar->height() - 56));
}

void MainWindow::_open_not_drawn_menu() {
    QMenu menu(this);
    std::vector<std::pair<QAction*, Json>> doors;
    for (const auto& [kind, list] : _not_drawn.items())
        for (const Json& r : list) {
            const bool place = field(r, "kind") == "place";
            if (!place && menu_id(r).isEmpty()) continue;
            QAction* a = menu.addAction(kind_word(field(r, "kind")) + " \"" + shown_field(r, "name") + "\"…");
            doors.emplace_back(a, r);
        }
    if (doors.empty()) return;
    QAction* chosen = _not_drawn_menu_exec ? _not_drawn_menu_exec(&menu) : menu.exec(QCursor::pos());
    for (const auto& [a, r] : doors) {
        if (a != chosen) continue;
        // The record's own door: the place's dialog (edit, and its Delete Pin), a
        // drawing's or obstacle's menu (edit and delete), each with its own rights.
        if (field(r, "kind") == "place")
            edit_place_by_id(qs(field(r, "id")));
        else
            show_feature_context_menu(menu_id(r));
        return;
    }
}

void MainWindow::_open_record_to_mend(const std::string& entity_type, const Json& record) {
    const std::string cid = values::text_of(values::member(values::member(record, "_meta"), "client_id"));
    const Json& id = values::member(record, "id");
    // The window's record that is this one: by its client id, else by its own id.
    const auto index_in = [&](const Json& list) -> int {
        if (!list.is_array()) return -1;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Json& r = list[i];
            const std::string rc = values::text_of(values::member(values::member(r, "_meta"), "client_id"));
            if (!cid.empty() ? rc == cid : (!id.is_null() && values::member(r, "id") == id)) return int(i);
        }
        return -1;
    };
    if (entity_type == "place") {
        const int at = index_in(places);
        if (at >= 0) return edit_place_by_id(qs(field(places[std::size_t(at)], "id")));
    } else if (entity_type == "radar") {
        if (const int at = index_in(radars); at >= 0) return edit_radar_by_index(at);
    } else if (entity_type == "flight_route") {
        if (const int at = index_in(flight_routes); at >= 0) return edit_route_by_index(at);
    } else if (entity_type == "launch_point") {
        if (const int at = index_in(launch_points); at >= 0) return edit_launch_point_by_index(at);
    } else if (entity_type == "defense_system" && defense_manager) {
        if (const int at = index_in(defense_manager->systems); at >= 0) return defense_manager->edit_defense_by_index(at);
    } else if (entity_type == "custom_shape" || entity_type == "obstacle") {
        const Json& list = entity_type == "obstacle" ? obstacles : custom_shapes;
        if (const int at = index_in(list); at >= 0)
            return show_feature_context_menu(qs((entity_type == "obstacle" ? "obstacle_" : "shape_") +
                                                field(list[std::size_t(at)], "id")));
    }
    log().warning("Düzeltilecek kaydın bu pencerede açılacak bir düzenleyicisi yok: " + entity_type + " / " + cid);
    statusBar()->showMessage("Bu kaydın bu pencerede bir düzenleyicisi yok; kayıt listesinden bulup düzeltin.", 8000);
}
