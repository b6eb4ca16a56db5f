// The layer dock: its tree, base maps from the tile server, orders, the saved
// layout and the page commands. See overlay_panel.h for the shape of the panel.

#include "views/overlay_panel.h"

#include "config.h"
#include "utils/airspace_classes.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/net/http_opener.h"
#include "utils/shown_text.h"
#include "utils/values.h"
#include "views/airspace_filter_view.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <unordered_set>

namespace overlay_panel {

// Builds a dock whose tree rows stand for map layers and turns what the user does to them into
// scripts for the map page. The tile server's list and the fixed groups fill the tree once in
// init_ui, and layer_items then maps each layer id to its row for the toggles, the saved layout
// and the page commands. A check box change goes through _on_item_changed to the page; a drag ends
// as a deferred signal that kok_tasi or altlik_tasi answers. A saved layout applied before
// activate_checked_layers changes the rows quietly, and that call then sends the resulting state.
logging::Logger& log() { return logging::getLogger("overlay_panel"); }

// ===================================================================== texts

QString case_fold(const QString& text) {
    // An empty text returns early, so the buffer arithmetic below deals with at least one UTF-16
    // unit.
    if (text.isEmpty()) return text;
    const auto* src = reinterpret_cast<const UChar*>(text.utf16());
    const int32_t n = int32_t(text.size());
    // Folding can lengthen a text (one sharp s becomes two letters), by at most three units for
    // one. Ten units therefore get 34 places, which normally makes the first call enough.
    std::vector<UChar> out(std::size_t(n) * 3 + 4);
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = u_strFoldCase(out.data(), int32_t(out.size()), src, n, U_FOLD_CASE_DEFAULT, &err);
    // On overflow ICU still returns the length it needed, so one retry with that length is enough.
    // The error code must be reset first, because ICU functions return at once when they are
    // handed a failure.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(std::size_t(len) + 1);
        err = U_ZERO_ERROR;
        len = u_strFoldCase(out.data(), int32_t(out.size()), src, n, U_FOLD_CASE_DEFAULT, &err);
    }
    // A text ICU cannot fold is still lower-cased, so callers that compare or sort by the result
    // get a usable key and no exception.
    if (U_FAILURE(err)) return text.toLower();
    return QString(reinterpret_cast<const QChar*>(out.data()), len);
}

QString tek_tirnak_ici(const QString& text) { return PageApi::single_quoted(text); }

QString MapLayersDock::json_metni(const Json& value) {
    // The writer escapes every non-ASCII character, the two line separators included.
    return QString::fromStdString(json_text::dumps(value));
}

// Blends linearly from #2980b9 at 0 to #ba160c at 100, cutting fractions off. At 50 the channels
// are 113, 75 and 98, which gives #714b62. The value must lie in 0 to 100, the range the opacity
// slider is given: beyond it a channel can leave 0 to 255 and the text is no longer a six-digit
// colour.
QString get_gradient_color(double value) {
    const int r = int(41 + 145 * value / 100);
    const int g = int(128 - 106 * value / 100);
    const int b = int(185 - 173 * value / 100);
    return QString::asprintf("#%02x%02x%02x", r, g, b);
}

// ===================================================================== tile-server list

std::pair<std::optional<long long>, QString> sira_oneki(const QString& ad) {
    // Only ASCII digits at the very start count. "12#Roads" gives 12 and "Roads"; "#Roads", "12"
    // and "12#" come back whole and without a number, since a prefix needs digits before the mark
    // and a name after it.
    int i = 0;
    while (i < ad.size() && ad[i] >= '0' && ad[i] <= '9') ++i;
    if (i == 0 || i >= ad.size() || ad[i] != '#' || i + 1 >= ad.size()) return {std::nullopt, ad};
    bool ok = false;
    const long long n = ad.left(i).toLongLong(&ok);
    if (!ok) return {std::nullopt, ad};  // more digits than a number holds: no prefix
    return {n, ad.mid(i + 1)};
}

namespace {

bool is_integer(const Json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

// A bound is a finite number; a boolean or NaN/Infinity gives no extent.
bool is_bound(const Json& v) {
    // Integers are accepted without a finiteness test because they cannot hold NaN or infinity;
    // only floats need one.
    if (is_integer(v)) return true;
    return v.is_number_float() && std::isfinite(v.get<double>());
}

// Null, false, zero and the empty string count as false. Arrays and objects fall through to the
// last line and count as true even when they are empty, so _katman_listesi has to deal with those
// itself.
bool counts_as_false(const Json& v) {
    if (v.is_null()) return true;
    if (v.is_boolean()) return !v.get<bool>();
    if (is_integer(v)) return v.get<long long>() == 0;
    if (v.is_number_float()) return v.get<double>() == 0.0;
    if (v.is_string()) return v.get_ref<const std::string&>().empty();
    return false;
}

}  // namespace

// Reduces one server record to what the page and the tooltip use: an extent and a highest level.
// Each part is judged alone, so a bad extent does not cost the level. When neither qualifies the
// result is null, and _altlik_ogesi_kur then stores no bounds entry for the map.
Json _katman_bilgisi(const Json& kayit) {
    if (!kayit.is_object()) return nullptr;
    Json rec = Json::object();
    const auto b = kayit.find("bounds");
    const auto g = kayit.find("global");
    // The extent is taken only when the record says outright that it is not global. A missing
    // "global", or one that is not a boolean, leaves the extent out.
    if (b != kayit.end() && b->is_object() && g != kayit.end() && g->is_boolean() && !g->get<bool>()) {
        bool all = true;
        for (const char* k : {"west", "south", "east", "north"}) {
            const auto v = b->find(k);
            if (v == b->end() || !is_bound(*v)) all = false;
        }
        // The four sides are copied together or not at all: with west, south and east valid but
        // north missing, no extent is stored.
        if (all)
            for (const char* k : {"west", "south", "east", "north"}) rec[k] = (*b)[k];
    }
    const auto m = kayit.find("maxLevel");
    if (m != kayit.end() && is_integer(*m)) {
        // The sign is tested before the unsigned read, because -1 read as unsigned would be a huge
        // number. Levels 0 to 30 pass; 31 or a fraction such as 12.5 is dropped.
        const bool neg = m->is_number_integer() && m->get<long long>() < 0;
        if (!neg && m->get<unsigned long long>() <= 30) rec["maxLevel"] = *m;
    }
    if (rec.empty()) return nullptr;
    return rec;
}

// Turns the parsed server answer into ordered entries. Null, false, zero, a text or an object
// gives an empty list, while another non-array, such as true or 5, throws so that
// _fetch_tile_layers reports it as a failed read. Inside an array a bad element is skipped and the
// others stay.
BaseMapList _katman_listesi(const Json& liste) {
    if (counts_as_false(liste) && !liste.is_string()) return {};
    if (liste.is_object() || liste.is_string()) return {};  // no element qualifies
    if (!liste.is_array()) throw std::runtime_error("katman listesi bir liste değil");
    struct Sirali {
        BaseMapEntry e;
        QString katlanmis;
        std::size_t konum;
    };
    std::vector<Sirali> rows;
    QHash<QString, double> sizes;
    std::size_t pos = 0;
    for (const Json& el : liste) {
        if (!el.is_object()) continue;
        const auto n = el.find("name");
        if (n == el.end() || counts_as_false(*n)) continue;
        const auto u = el.find("url");
        // An entry that matches either the root tile address or the root tile name is left out;
        // one match is enough.
        if (u != el.end() && u->is_string() && u->get_ref<const std::string&>() == KOK_TILE_URL) continue;
        if (n->is_string() && n->get_ref<const std::string&>() == KOK_TILE_ADI) continue;
        if (n->is_object() || n->is_array()) continue;  // not a scalar: no usable name
        // A name may be a number in the answer, so 2024 becomes the text "2024". The full name,
        // prefix included, stays the key, and only the displayed name loses the prefix.
        const QString ad = QString::fromStdString(n->is_string() ? n->get<std::string>() : values::text_of(*n));
        auto [sira, gorunen] = sira_oneki(ad);
        rows.push_back({BaseMapEntry{sira, ad, gorunen, _katman_bilgisi(el)}, case_fold(gorunen), pos++});
        const auto s = el.find("size");
        // A size that is missing, negative, not finite or not a number is not recorded, and its
        // entry then sorts with the unsized ones. Sizes are keyed by full name, so when a name is
        // repeated the last usable size applies to each of its rows.
        if (s != el.end() && s->is_number() && !s->is_boolean()) {
            const double v = s->get<double>();
            if (std::isfinite(v) && v >= 0) sizes.insert(ad, v);
        }
    }
    // Sized maps come first, the largest leading; then names with a number prefix in rising order;
    // then the rest by folded name. With A of size 10, B of size 500, "2#C", "1#D" and E the order
    // is B, A, D, C, E. The sort is stable, so full ties keep the server's order.
    std::stable_sort(rows.begin(), rows.end(), [&](const Sirali& a, const Sirali& b) {
        const bool as = sizes.contains(a.e.katman_adi), bs = sizes.contains(b.e.katman_adi);
        if (as != bs) return as;
        if (as) {
            const double x = sizes.value(a.e.katman_adi), y = sizes.value(b.e.katman_adi);
            if (x != y) return x > y;
        }
        if (a.e.sira.has_value() != b.e.sira.has_value()) return a.e.sira.has_value();
        if (a.e.sira && *a.e.sira != *b.e.sira) return *a.e.sira < *b.e.sira;
        // Code-point order: compare as UCS-4.
        const auto ua = a.katlanmis.toUcs4(), ub = b.katlanmis.toUcs4();
        return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
    });
    BaseMapList out;
    out.reserve(rows.size());
    for (auto& r : rows) out.push_back(std::move(r.e));
    return out;
}

namespace {

QString sure_metni(const Json& v) { return QString::fromStdString(values::text_of(v)); }

double sure_saniye(const Json& v, const char* key) {
    // Zero, a negative, an infinite or an unreadable duration is refused here, so a request is not
    // made with it. The exception names the setting and is caught by the attempt that asked for
    // the duration.
    const auto d = values::to_double(v);
    if (!d || !std::isfinite(*d) || *d <= 0) throw std::runtime_error(std::string("Ayar bir sayı değil: ") + key);
    return *d;
}

bool zaman_asimi_mi(const http_opener::URLError& e) {
    // A timeout can also arrive under another error kind with only its reason text to show it, so
    // the text is searched too, in lower case. The answer decides whether _fetch_tile_layers tries
    // a second time.
    if (e.kind() == http_opener::URLError::Kind::Timeout) return true;
    std::string r = e.reason();
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return r.find("timed out") != std::string::npos || r.find("timeout") != std::string::npos;
}

}  // namespace

// Fetches and parses the layer list in one of two modes. A normal call tries the first duration
// and, after a timeout only, the retry duration; failure gives an empty list. A poll (yoklama)
// makes one attempt with the retry duration and returns nullopt on failure, so its caller can tell
// "could not ask" from "the server has no layers". Missing required settings throw before any
// attempt and are not turned into either result.
std::optional<BaseMapList> _fetch_tile_layers(std::optional<std::string> base_url, bool yoklama, http_opener::CancelFlag iptal) {
    std::string base;
    if (base_url) {
        base = *base_url;
    } else {
        const auto v = config::get("LOCAL_TILE_SERVER_URL");
        if (!v || !v->is_string()) throw std::runtime_error("Ayar eksik: LOCAL_TILE_SERVER_URL");
        base = v->get<std::string>();
    }
    const auto t1 = config::get("TILE_LAYERS_TIMEOUT");
    if (!t1) throw std::runtime_error("Ayar eksik: TILE_LAYERS_TIMEOUT");
    // Without a retry setting the first duration is used for the retry as well.
    const auto t2 = config::get("TILE_LAYERS_RETRY_TIMEOUT").value_or(*t1);
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string url = base + "/layers.json";
    const QString qurl = QString::fromStdString(url);

    std::vector<Json> sureler = yoklama ? std::vector<Json>{t2} : std::vector<Json>{*t1, t2};
    for (std::size_t i = 0; i < sureler.size(); ++i) {
        std::string hata;
        bool zaman_asimi = false;
        try {
            http_opener::Request req;
            req.url = url;
            req.headers = {{"Accept", "application/json"}};
            // The duration is checked inside the try block, so a bad setting ends as a logged
            // failure of this attempt and not as an exception to the caller. The key passed along
            // only serves the message: the first normal attempt names the main setting, the others
            // the retry one.
            req.timeout_s = sure_saniye(sureler[i], i == 0 && !yoklama ? "TILE_LAYERS_TIMEOUT" : "TILE_LAYERS_RETRY_TIMEOUT");
            req.max_body = LISTE_AZAMI_BAYT;
            req.cancel = iptal;
            const auto res = http_opener::open(req);
            // The limit was already given with the request; testing the received body as well
            // refuses an oversized answer before it is decoded and parsed.
            if (res.body.size() > LISTE_AZAMI_BAYT) throw std::runtime_error("yanıt 4 MiB sınırını aşıyor");
            // Invalid UTF-8 becomes U+FFFD before parsing.
            const std::string text = QString::fromUtf8(res.body).toStdString();
            const Json parsed = json_text::loads(text);
            BaseMapList entries = _katman_listesi(parsed);
            const std::string msg = QString("Sunucudan %1 tile katmanı okundu (%2)").arg(entries.size()).arg(qurl).toStdString();
            // Polls repeat, so their result is logged at debug level; a normal read is logged at
            // info.
            if (yoklama)
                log().debug(msg);
            else
                log().info(msg);
            return entries;
        } catch (const http_opener::URLError& e) {
            hata = e.what();
            zaman_asimi = zaman_asimi_mi(e);
        } catch (const std::exception& e) {
            hata = e.what();
        }
        // Only a timeout with an attempt left goes round again. A refused connection, broken JSON
        // or a wrong list type would hardly improve with a longer wait, so these end the loop at
        // once.
        if (zaman_asimi && i + 1 < sureler.size()) {
            log().warning(QString("Tile katman listesi %1 sn'de gelmedi (%2); %3 sn ile yeniden deneniyor.")
                              .arg(sure_metni(sureler[i]), qurl, sure_metni(sureler[i + 1])));
            continue;
        }
        if (yoklama) {
            log().debug(QString("Tile katman listesi yoklanamadı (%1): %2").arg(qurl, QString::fromStdString(hata)));
            return std::nullopt;
        }
        log().warning(QString("Tile katman listesi alınamadı (%1): %2").arg(qurl, QString::fromStdString(hata)));
        return BaseMapList{};
    }
    // The last pass through the loop returns in every branch, so control does not get here with
    // the one or two durations set above. The value follows the same convention as the failures.
    return yoklama ? std::nullopt : std::optional<BaseMapList>(BaseMapList{});
}

// ===================================================================== the tree

bool set_mi(const QVariant& v) {
    // Reads a role as "present". False and the empty string mean absent, but a stored 0 counts as
    // set, as does any other valid type. Row kinds are told apart with this test, so a marker role
    // must not be written as 0 to mean no.
    if (!v.isValid() || v.isNull()) return false;
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    if (v.typeId() == QMetaType::QString) return !v.toString().isEmpty();
    return true;
}

QString kimlik_of(const QTreeWidgetItem* o) { return o ? o->data(0, Qt::UserRole).toString() : QString(); }
bool grup_mu(const QTreeWidgetItem* o) { return o && o->data(0, ROLE_IS_GROUP).toBool(); }

KatmanAgaci::KatmanAgaci(QWidget* parent) : QTreeWidget(parent) {
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    // Qt's own drop indicator is off because paintEvent draws the line, and only where a drop
    // would change the order.
    setDropIndicatorShown(false);
}

bool KatmanAgaci::kok_mu(const QTreeWidgetItem* oge) {
    return oge && !oge->parent() && set_mi(oge->data(0, ROLE_KOK));
}

// Says whether a row can be reordered inside its group: it has an id, its parent is a top-level
// row, and that parent carries ROLE_SIRALI. The opacity slider's row has no id and so cannot be
// dragged.
bool KatmanAgaci::sirali_cocuk_mu(const QTreeWidgetItem* oge) {
    if (!oge || !set_mi(oge->data(0, Qt::UserRole))) return false;
    const QTreeWidgetItem* p = oge->parent();
    return p && !p->parent() && set_mi(p->data(0, ROLE_SIRALI));
}

// Lists the rows of a group that count in its order. Rows without an id, such as the open
// slider's, are passed over, so a position in this list may differ from the child index. With
// gizliler false, rows hidden by the search are left out as well.
QList<QTreeWidgetItem*> KatmanAgaci::sirali_cocuklar(const QTreeWidgetItem* ebeveyn, bool gizliler) {
    QList<QTreeWidgetItem*> out;
    if (!ebeveyn) return out;
    for (int i = 0; i < ebeveyn->childCount(); ++i) {
        QTreeWidgetItem* c = ebeveyn->child(i);
        if (!set_mi(c->data(0, Qt::UserRole))) continue;
        if (!gizliler && c->isHidden()) continue;
        out << c;
    }
    return out;
}

bool KatmanAgaci::suruklenebilir_mi(const QTreeWidgetItem* oge) const { return kok_mu(oge) || sirali_cocuk_mu(oge); }

// During a drag the remembered row is used; the current row is only the fallback when none was
// remembered.
QTreeWidgetItem* KatmanAgaci::_suruklenen_oge() const { return _suruklenen ? _suruklenen : currentItem(); }

bool KatmanAgaci::_kendi_suruklemesi_mi(const QDropEvent* olay) const {
    // A drop is taken only from this same tree and only for a movable row. The move works on items
    // of this tree, so data dragged from another widget has nothing to move.
    return olay && olay->source() == this && suruklenebilir_mi(_suruklenen_oge());
}

// Gives the gap among the top-level rows where a drop at height y would land, from 0 to the row
// count. The upper half of a row means before it. With row centres at 10, 60 and 110, y = 40 gives
// 1 and y = 200 gives 3. Hidden rows are not hit, but they still count in the index, as kok_tasi
// expects.
int KatmanAgaci::birakma_indeksi(int y) const {
    const int n = topLevelItemCount();
    for (int i = 0; i < n; ++i) {
        QTreeWidgetItem* it = topLevelItem(i);
        if (it->isHidden()) continue;
        const QRect r = visualItemRect(it);
        if (r.isEmpty()) continue;
        if (y < r.center().y()) return i;
    }
    return n;
}

// Finds the lowest row on display: the last visible root, then the last visible child of each
// expanded level. cizgi_konumu needs it because the end of the list lies below the children of the
// last category and not below its header.
QTreeWidgetItem* KatmanAgaci::_son_gorunur_satir() const {
    QTreeWidgetItem* it = nullptr;
    for (int i = topLevelItemCount() - 1; i >= 0; --i)
        if (!topLevelItem(i)->isHidden()) {
            it = topLevelItem(i);
            break;
        }
    while (it && it->isExpanded()) {
        QTreeWidgetItem* next = nullptr;
        for (int i = it->childCount() - 1; i >= 0; --i)
            if (!it->child(i)->isHidden()) {
                next = it->child(i);
                break;
            }
        if (!next) break;
        it = next;
    }
    return it;
}

int KatmanAgaci::cizgi_konumu(int indeks) const {
    for (int i = std::max(indeks, 0); i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* it = topLevelItem(i);
        if (it->isHidden()) continue;
        const QRect r = visualItemRect(it);
        if (r.isEmpty()) continue;
        return r.top();
    }
    QTreeWidgetItem* last = _son_gorunur_satir();
    // QRect::bottom() is the last pixel inside the rectangle, so one is added to reach the gap
    // below: a row with top 100 and height 20 has bottom 119, and the line goes to 120. With no
    // visible row the line is at 0.
    return last ? visualItemRect(last).bottom() + 1 : 0;
}

// Resolves a pointer position to a place among the dragged row's siblings. The flag says whether a
// drop is allowed there; the item is the row to insert before, null meaning the end of the group.
// The pointer has to be over the group's header or one of its direct children, so a row cannot
// leave its group.
std::pair<bool, QTreeWidgetItem*> KatmanAgaci::alt_birakma_hedefi(const QTreeWidgetItem* oge, const QPoint& nokta) const {
    const QTreeWidgetItem* p = oge ? oge->parent() : nullptr;
    if (!p) return {false, nullptr};
    QTreeWidgetItem* h = itemAt(nokta);
    if (!h || (h != p && h->parent() != p)) return {false, nullptr};
    const auto s = sirali_cocuklar(p, false);
    if (s.isEmpty()) return {false, nullptr};
    // Over the group's own header the row goes to the front, before the first visible sibling.
    if (h == p) return {true, s.first()};
    for (QTreeWidgetItem* c : s) {
        const QRect r = visualItemRect(c);
        if (r.isEmpty()) continue;
        if (nokta.y() < r.center().y()) return {true, c};
    }
    return {true, nullptr};
}

// Dropping a row before itself or before its next visible sibling leaves the order as it was. In
// A, B, C with B dragged, the targets B and C change nothing, while A or the end does. For the
// last row the next sibling is null, which equals the "end" target and so also counts as no move.
bool KatmanAgaci::alt_yer_degisir_mi(const QTreeWidgetItem* oge, const QTreeWidgetItem* once) const {
    if (once == oge) return false;
    const auto s = sirali_cocuklar(oge ? oge->parent() : nullptr, false);
    const int i = s.indexOf(const_cast<QTreeWidgetItem*>(oge));
    const QTreeWidgetItem* f = (i >= 0 && i < s.size() - 1) ? s[i + 1] : nullptr;
    return once != f;
}

int KatmanAgaci::alt_cizgi_konumu(const QTreeWidgetItem* oge, const QTreeWidgetItem* once) const {
    if (once) return visualItemRect(once).top();
    const auto s = sirali_cocuklar(oge ? oge->parent() : nullptr, false);
    if (s.isEmpty()) return 0;
    return visualItemRect(s.last()).bottom() + 1;
}

void KatmanAgaci::_cizgiyi_ayarla(std::optional<int> y) {
    // Drag moves arrive in quick succession, so a repaint is asked for only when the line really
    // moves, appears or goes away.
    if (y == _cizgi_y) return;
    _cizgi_y = y;
    ++_boyama_istekleri;
    viewport()->update();
}

void KatmanAgaci::startDrag(Qt::DropActions) {
    QTreeWidgetItem* it = currentItem();
    if (!suruklenebilir_mi(it)) return;
    // The row is remembered because the base call runs the whole drag before it returns, and the
    // current row could change meanwhile.
    _suruklenen = it;
    // Cleanup sits in a destructor so that the remembered row and the line are cleared on a drop,
    // a cancel and an exception alike.
    struct Sonunda {
        KatmanAgaci* t;
        ~Sonunda() {
            t->_suruklenen = nullptr;
            t->_cizgiyi_ayarla(std::nullopt);
        }
    } sonunda{this};
    try {
        QTreeWidget::startDrag(Qt::MoveAction);
    } catch (...) {
        log().warning("Katman sürükleme tamamlanamadı: " + guard::current_what());
    }
}

void KatmanAgaci::dragEnterEvent(QDragEnterEvent* olay) {
    if (!_kendi_suruklemesi_mi(olay)) {
        olay->ignore();
        return;
    }
    // The base class runs first for its own bookkeeping, and the action is then set again, because
    // its rules on which rows accept drops do not know this tree's reordering.
    QTreeWidget::dragEnterEvent(olay);
    olay->setDropAction(Qt::MoveAction);
    olay->accept();
}

void KatmanAgaci::dragMoveEvent(QDragMoveEvent* olay) {
    if (!_kendi_suruklemesi_mi(olay)) {
        olay->ignore();
        _cizgiyi_ayarla(std::nullopt);
        return;
    }
    // The base call keeps Qt's handling of a drag near the edge, such as scrolling; its verdict on
    // the event is overwritten below.
    QTreeWidget::dragMoveEvent(olay);
    QTreeWidgetItem* o = _suruklenen_oge();
    const QPoint p = olay->position().toPoint();
    if (sirali_cocuk_mu(o)) {
        auto [ok, once] = alt_birakma_hedefi(o, p);
        if (!ok) {
            olay->ignore();
            _cizgiyi_ayarla(std::nullopt);
            return;
        }
        _cizgiyi_ayarla(alt_yer_degisir_mi(o, once) ? std::optional<int>(alt_cizgi_konumu(o, once)) : std::nullopt);
    } else {
        const int k = birakma_indeksi(p.y());
        const int m = indexOfTopLevelItem(o);
        // The gap just above the row and the one just below it both leave it in place, so no line
        // is shown. With the dragged root at 2, gaps 2 and 3 show nothing and gap 1 shows a line.
        _cizgiyi_ayarla((k == m || k == m + 1) ? std::nullopt : std::optional<int>(cizgi_konumu(k)));
    }
    olay->setDropAction(Qt::MoveAction);
    olay->accept();
}

void KatmanAgaci::dragLeaveEvent(QDragLeaveEvent* olay) {
    QTreeWidget::dragLeaveEvent(olay);
    _cizgiyi_ayarla(std::nullopt);
}

void KatmanAgaci::_istegi_ertele(QTreeWidgetItem* oge, bool alt, int hedef, QTreeWidgetItem* once) {
    // Persistent indexes, not raw items: a row deleted before the request runs
    // makes its index invalid, and nothing is asked for it.
    const QPersistentModelIndex io(indexFromItem(oge));
    const QPersistentModelIndex ionce = once ? QPersistentModelIndex(indexFromItem(once)) : QPersistentModelIndex();
    // Remembers whether there was a target row at all. Later an invalid index could mean either
    // "put it at the end" or "the target has been deleted", and only the first may still move
    // anything.
    const bool once_var = once != nullptr;
    // A zero timer lets the drop event return before the tree is changed. The move takes rows out
    // and puts them back, which should not happen while Qt is still delivering the drop.
    QTimer::singleShot(0, this, [this, io, ionce, once_var, alt, hedef] {
        if (!io.isValid()) return;
        QTreeWidgetItem* o = itemFromIndex(io);
        if (!o) return;
        if (alt) {
            if (once_var && !ionce.isValid()) return;
            emit altTasimaIstendi(o, once_var ? itemFromIndex(ionce) : nullptr);
        } else {
            emit kokTasimaIstendi(o, hedef);
        }
    });
}

void KatmanAgaci::dropEvent(QDropEvent* olay) {
    if (!_kendi_suruklemesi_mi(olay)) {
        olay->ignore();
        _cizgiyi_ayarla(std::nullopt);
        return;
    }
    // Tells Qt that nothing was moved. QAbstractItemView deletes the selected source rows when a
    // drag ends as a move, and here the real move is done later by the dock, so a reported move
    // would lose the row. The view state is reset by hand because the base dropEvent, which
    // normally does it, is not called.
    struct Kapanis {
        KatmanAgaci* t;
        QDropEvent* e;
        ~Kapanis() {
            e->setDropAction(Qt::IgnoreAction);
            e->accept();
            t->setState(QAbstractItemView::NoState);
            t->_cizgiyi_ayarla(std::nullopt);
        }
    };
    QTreeWidgetItem* o = _suruklenen_oge();
    const QPoint p = olay->position().toPoint();
    if (sirali_cocuk_mu(o)) {
        // The target is worked out again from the drop position and not taken from the last drag
        // move, so the request matches where the button was released.
        auto [ok, once] = alt_birakma_hedefi(o, p);
        if (!ok) {
            olay->ignore();
            _cizgiyi_ayarla(std::nullopt);
            return;
        }
        Kapanis k{this, olay};
        _istegi_ertele(o, true, 0, once);
    } else {
        Kapanis k{this, olay};
        _istegi_ertele(o, false, birakma_indeksi(p.y()), nullptr);
    }
}

void KatmanAgaci::paintEvent(QPaintEvent* olay) {
    // The rows are painted first; the line is drawn afterwards so that it lies on top of them.
    QTreeWidget::paintEvent(olay);
    if (!_cizgi_y) return;
    const int y = *_cizgi_y;
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c("#2980b9");
    p.setPen(QPen(c, 2));
    p.setBrush(c);
    p.drawLine(8, y, viewport()->width() - 4, y);
    p.drawEllipse(QRect(3, y - 3, 6, 6));
    p.end();
}

// ===================================================================== the delegate

std::vector<QPoint> tik_noktalari(int cx, int cy, int size) {
    // Gives the three corners of a tick scaled to the circle, cutting fractions off. For a centre
    // of (50, 50) and size 20 the half is 10 and the points are (47, 50), (50, 53) and (54, 47).
    // The caller joins the first to the second and the second to the third.
    const double h = size / 2.0;
    return {QPoint(int(cx - 0.3 * h), int(cy + 0.05 * h)), QPoint(cx, int(cy + 0.35 * h)),
            QPoint(int(cx + 0.4 * h), int(cy - 0.25 * h))};
}

void RoundCheckDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.data(ROLE_IS_GROUP).toBool()) option->font.setBold(true);
}

// Lets Qt draw the complete row and then, for groups, replaces the square check box with a round
// one. Only the look changes: the position comes from the style, so clicks still land on the
// indicator Qt knows.
void RoundCheckDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!index.data(ROLE_IS_GROUP).toBool()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyledItemDelegate::paint(painter, option, index);
    QStyleOptionViewItem opt(option);
    // The option is filled in again because the style can place the indicator only when it knows
    // the row's check state, font and text.
    initStyleOption(&opt, index);
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    const QRect r = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, opt.widget);
    if (r.isEmpty()) return;
    painter->save();
    struct Geri {
        QPainter* p;
        ~Geri() { p->restore(); }
    } geri{painter};
    painter->setRenderHint(QPainter::Antialiasing);
    const bool secili = option.state & QStyle::State_Selected;
    // The square box is already on the screen, so it is covered first, one pixel beyond its edge,
    // with the highlight colour when the row is selected.
    painter->fillRect(r.adjusted(-1, -1, 1, 1), secili ? option.palette.highlight() : option.palette.base());
    // Only the full check state gets a tick; a partial one would look unchecked.
    const bool isaretli = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    const int size = std::min(r.height(), r.width()) - 2;
    QRect c(0, 0, size, size);
    c.moveCenter(r.center());
    painter->setBrush(QColor(isaretli ? "#2980b9" : "#ffffff"));
    painter->setPen(QPen(QColor(isaretli ? "#1a6da0" : "#aaaaaa"), 1.5));
    painter->drawEllipse(c);
    if (isaretli) {
        painter->setPen(QPen(QColor("#ffffff"), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const auto t = tik_noktalari(c.center().x(), c.center().y(), size);
        painter->drawLine(t[0], t[1]);
        painter->drawLine(t[1], t[2]);
    }
}

// ===================================================================== the dock

MapLayersDock::MapLayersDock(QWidget* parent, JsCallback js, CategorySource categories)
    : QDockWidget("LAYERS", parent), js_callback(std::move(js)), load_categories(std::move(categories)) {
    // Null when the parent does not implement LiveFeedHost. The methods that start or stop the
    // vessel feed test for that, so the dock also works under a plain widget.
    feed_host = dynamic_cast<LiveFeedHost*>(parent);
    init_ui();
}

// The base map poll is ended before the members it uses go away.
MapLayersDock::~MapLayersDock() { _altlik_yoklamasini_durdur(); }

// Builds the widgets and the tree, records the defaults and only then connects the tree's change
// signals. The order matters: the builders set check states, and with itemChanged connected
// earlier each of those would be handled as a user's click and reported as a layout change.
void MapLayersDock::init_ui() {
    setFeatures(QDockWidget::DockWidgetFloatable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetClosable);
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    setObjectName("dckLayers");
    setMinimumWidth(250);

    auto* content = new QWidget;
    auto* lay = new QVBoxLayout(content);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    search_box = new QLineEdit;
    search_box->setPlaceholderText("🔍 Search layer...");
    search_box->setClearButtonEnabled(true);
    search_box->setStyleSheet("margin: 4px;");
    connect(search_box, &QLineEdit::textChanged, this, [this](const QString& t) {
        guard::run("Katman araması uygulanamadı: ", [&] { _filter_layers(t); }, &log());
    });
    lay->addWidget(search_box);

    tree_layers = new KatmanAgaci;
    tree_layers->setHeaderLabels({"Layer"});
    tree_layers->header()->setStretchLastSection(true);
    tree_layers->setAlternatingRowColors(true);
    tree_layers->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_layers, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        guard::run("Katman menüsü açılamadı: ", [&] { _on_right_click(p); }, &log());
    });
    connect(tree_layers, &QAbstractItemView::clicked, this, [this](const QModelIndex& i) {
        guard::run("Katman tıklaması işlenemedi: ", [&] { _on_tree_clicked(i); }, &log());
    });
    tree_layers->setItemDelegate(new RoundCheckDelegate(tree_layers));
    lay->addWidget(tree_layers);

    base_map_items.clear();
    layer_items.clear();

    // The sequence of these calls is the default category order, since each appends its root and
    // kok_sirasi is read right after them.
    _init_base_maps();
    _init_weather_layers();
    _init_vektor_layers();
    _init_assets_layer();
    _init_analysis_layer();
    _init_places_layer();
    _init_ais_layer();
    _init_openaip_layers();
    _init_satellite_layers();

    tree_layers->expandAll();
    if (root_places) root_places->setExpanded(false);
    for (QTreeWidgetItem* k : _kokler()) k->setToolTip(0, "Drag and drop to reorder category");

    // The defaults are read from the finished tree, so they must come after the last builder and
    // before any saved layout is applied. The resets to menus and _kayitli_sira's placing of new
    // entries rest on them.
    _varsayilan_kok_sirasi = kok_sirasi();
    _varsayilan_altlik_sirasi = altlik_sirasi();
    _altlik_sirasi_kisisel = false;
    _bekleyen_durumlar.clear();
    _cekilen_altliklar.clear();
    _acilista_kapatilacak.clear();
    // Until activate_checked_layers sets this, base map orders are not sent and a saved layout is
    // applied without telling the page.
    _katmanlar_etkin = false;
    varsayilan_duzen = duzen_sozlugu();

    connect(tree_layers, &KatmanAgaci::kokTasimaIstendi, this, [this](QTreeWidgetItem* o, int h) {
        guard::run("Kategori taşınamadı: ", [&] { kok_tasi(o, h); }, &log());
    });
    connect(tree_layers, &KatmanAgaci::altTasimaIstendi, this, [this](QTreeWidgetItem* o, QTreeWidgetItem* once) {
        guard::run("Altlık taşınamadı: ", [&] { altlik_tasi(o, once); }, &log());
    });
    connect(tree_layers, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* it, int col) {
        guard::run("Katman değişikliği işlenemedi: ", [&] { _on_item_changed(it, col); }, &log());
    });
    // A second connection to the same signal: Qt calls slots in connection order, so
    // _on_item_changed has already handled the change when the layout is reported as changed.
    connect(tree_layers, &QTreeWidget::itemChanged, this, [this] { emit duzenDegisti(); });

    setWidget(content);

    _altlik_yoklaniyor = false;
    _altlik_yoklama_zamanlayici = new QTimer(this);
    connect(_altlik_yoklama_zamanlayici, &QTimer::timeout, this, [this] { _altliklari_yokla(); });
    connect(this, &MapLayersDock::_altlikListesiGeldi, this, [this](const QVariant& l) { _altlik_yoklamasi_geldi(l); });
}

// -- search ---------------------------------------------------------------------

void MapLayersDock::_filter_layers(const QString& text) {
    const QString arama = helpers::normalize_tr(text);
    for (QTreeWidgetItem* k : _kokler()) _filter_tree_item(k, arama);
}

// Shows or hides a row and what lies below it, and returns whether the row stays visible. A row
// stays when its own text matches or when something below it does. An empty search shows the row
// and two levels beneath it, the depth the groups use.
bool MapLayersDock::_filter_tree_item(QTreeWidgetItem* item, const QString& search) {
    if (search.isEmpty()) {
        item->setHidden(false);
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem* c = item->child(i);
            c->setHidden(false);
            for (int j = 0; j < c->childCount(); ++j) c->child(j)->setHidden(false);
        }
        return true;
    }
    const bool eslesir = helpers::normalize_tr(item->text(0)).contains(search);
    bool cocuk_gorunur = false;
    for (int i = 0; i < item->childCount(); ++i)
        if (_filter_tree_item(item->child(i), search)) cocuk_gorunur = true;
    const bool gorunur = eslesir || cocuk_gorunur;
    item->setHidden(!gorunur);
    // A group with a match inside is opened so that the match can be seen. Clearing the search
    // shows the rows again but does not close such a group.
    if (cocuk_gorunur) item->setExpanded(true);
    // When the row's own name matches, its direct children are shown even though their names do
    // not: searching for a category lists its layers.
    if (eslesir)
        for (int i = 0; i < item->childCount(); ++i) item->child(i)->setHidden(false);
    return gorunur;
}

// -- item builders ----------------------------------------------------------------

QTreeWidgetItem* MapLayersDock::_kok_kur(const QString& baslik, const QString& anahtar, Qt::CheckState durum) {
    auto* k = new QTreeWidgetItem(tree_layers, QStringList{baslik});
    k->setFlags(k->flags() | Qt::ItemIsUserCheckable);
    k->setCheckState(0, durum);
    k->setData(0, ROLE_IS_GROUP, true);
    k->setData(0, ROLE_KOK, anahtar);
    return k;
}

QTreeWidgetItem* MapLayersDock::_katman_kur(QTreeWidgetItem* ebeveyn, const QString& etiket, const QString& kimlik,
                                            Qt::CheckState durum, std::optional<int> opaklik) {
    auto* it = new QTreeWidgetItem(ebeveyn, QStringList{etiket});
    it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    it->setCheckState(0, durum);
    it->setData(0, Qt::UserRole, kimlik);
    layer_items.insert(kimlik, it);
    if (opaklik) opacity_values.insert(kimlik, *opaklik);
    return it;
}

// -- base maps ----------------------------------------------------------------------

void MapLayersDock::_init_base_maps() {
    root_base = _kok_kur("Basemaps", "altlik", Qt::Unchecked);
    root_base->setData(0, ROLE_SIRALI, true);
    root_base->setExpanded(true);
    // This first read happens while the dock is being built, so the window waits for it, up to
    // both durations when the server is slow. A failed read gives an empty list, and the category
    // is shown without maps.
    const auto liste = _fetch_tile_layers();
    bool uyarildi = false;
    for (const auto& e : liste.value_or(BaseMapList{})) {
        const QString lid = "Local:" + e.katman_adi;
        // A name listed twice would give two rows with one id, and the orders would hold it twice.
        if (base_map_items.contains(lid)) {
            // One warning per list is enough; further repeats are skipped silently.
            if (!uyarildi) log().warning("Katman listesinde tekrarlanan altlık atlandı: " + lid.toStdString());
            uyarildi = true;
            continue;
        }
        _altlik_ogesi_kur(lid, e.gorunen_ad, e.bilgi,
                          _varsayilan_altlik_mi(Json(lid.toStdString())) ? Qt::Checked : Qt::Unchecked);
    }
}

QTreeWidgetItem* MapLayersDock::_altlik_ogesi_kur(const QString& map_id, const QString& ad, const Json& bilgi,
                                                  Qt::CheckState durum) {
    // Only a map with real information gets an entry, so push_layer_bounds sends nothing when no
    // map has any.
    if (bilgi.is_object() && !bilgi.empty()) layer_bounds[map_id.toStdString()] = bilgi;
    // The tile server's name, shown as text.
    auto* it = new QTreeWidgetItem(root_base, QStringList{values::shown(ad)});
    it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    it->setCheckState(0, durum);
    it->setData(0, Qt::UserRole, map_id);
    it->setForeground(0, QBrush(Qt::darkGreen));
    it->setToolTip(0, _altlik_ipucu(bilgi));
    base_map_items.insert(map_id, it);
    layer_items.insert(map_id, it);
    opacity_values.insert(map_id, 100);
    return it;
}

QString MapLayersDock::_altlik_ipucu(const Json& bilgi) {
    QString t = ALTLIK_IPUCU;
    if (bilgi.is_object()) {
        const auto m = bilgi.find("maxLevel");
        if (m != bilgi.end() && is_integer(*m))
            t += "\nEn yüksek yakınlaştırma seviyesi: z" + QString::fromStdString(m->dump());
    }
    return t;
}

// Compares a layer id with the VARSAYILAN_ALTLIK setting, ignoring case, surrounding blanks and a
// number prefix. With the setting " roads ", the id "Local:12#Roads" matches: "Local:" and "12#"
// are cut off and both sides fold to "roads". An empty or missing setting matches no map.
bool MapLayersDock::_varsayilan_altlik_mi(const Json& lid) {
    const auto ayar = config::get("VARSAYILAN_ALTLIK");
    QString hedef;
    if (ayar && !counts_as_false(*ayar))
        hedef = QString::fromStdString(ayar->is_string() ? ayar->get<std::string>() : values::text_of(*ayar));
    hedef = case_fold(hedef.trimmed());
    if (hedef.isEmpty() || !lid.is_string()) return false;
    const QString s = QString::fromStdString(lid.get<std::string>());
    if (!s.startsWith("Local:")) return false;
    QString ad = s.mid(6);
    int i = 0;
    while (i < ad.size() && ad[i] >= '0' && ad[i] <= '9') ++i;
    if (i > 0 && i < ad.size() && ad[i] == '#') ad = ad.mid(i + 1);
    return case_fold(ad.trimmed()) == hedef;
}

std::optional<QString> MapLayersDock::_varsayilan_altlik_kimligi() const {
    for (const auto& [k, it] : base_map_items.entries())
        if (_varsayilan_altlik_mi(Json(k.toStdString()))) return k;
    return std::nullopt;
}

// -- orders ---------------------------------------------------------------------------

QList<QTreeWidgetItem*> MapLayersDock::_kokler() const {
    QList<QTreeWidgetItem*> out;
    for (int i = 0; i < tree_layers->topLevelItemCount(); ++i) out << tree_layers->topLevelItem(i);
    return out;
}

QStringList MapLayersDock::kok_sirasi() const {
    QStringList out;
    for (QTreeWidgetItem* k : _kokler()) {
        const QString a = k->data(0, ROLE_KOK).toString();
        if (!a.isEmpty()) out << a;
    }
    return out;
}

// Moves a root to a position counted after its removal. Taking a row out of the tree loses the
// expanded state of the row and of what is under it, so the states are collected first and
// restored at the end. An item widget would be lost as well, which is why the callers close the
// slider beforehand.
void MapLayersDock::_kok_yerlestir(QTreeWidgetItem* oge, int indeks) {
    std::vector<std::pair<QTreeWidgetItem*, bool>> acik;
    std::vector<QTreeWidgetItem*> yigin{oge};
    while (!yigin.empty()) {
        QTreeWidgetItem* it = yigin.back();
        yigin.pop_back();
        if (it->childCount() > 0) acik.emplace_back(it, it->isExpanded());
        for (int i = 0; i < it->childCount(); ++i) yigin.push_back(it->child(i));
    }
    tree_layers->takeTopLevelItem(tree_layers->indexOfTopLevelItem(oge));
    tree_layers->insertTopLevelItem(indeks, oge);
    for (auto& [it, e] : acik) it->setExpanded(e);
}

// Moves a category to a gap from 0 to the row count, as birakma_indeksi gives it; a target outside
// is clamped. It returns false, with no signal, when the gap lies directly above or below the row,
// since neither changes the order.
bool MapLayersDock::kok_tasi(QTreeWidgetItem* oge, int hedef) {
    if (!KatmanAgaci::kok_mu(oge)) return false;
    const int eski = tree_layers->indexOfTopLevelItem(oge);
    const int n = tree_layers->topLevelItemCount();
    hedef = std::max(0, std::min(hedef, n));
    if (eski < 0 || hedef == eski || hedef == eski + 1) return false;
    _close_slider();
    // Removing the row shifts the later ones up by one, so a gap below it is lowered. In A, B, C,
    // D, moving A to gap 3 becomes position 2 and gives B, C, A, D.
    if (hedef > eski) --hedef;
    _kok_yerlestir(oge, hedef);
    tree_layers->setCurrentItem(oge);
    emit duzenDegisti();
    return true;
}

// Merges a saved order with the rows that exist now. Saved keys come first, without unknown ones
// or repeats; missing rows are then placed by the default order, and rows known to neither go
// last. Each existing key ends up in the result once, whatever the saved data held.
QStringList MapLayersDock::_kayitli_sira(const Json& sira, const QStringList& mevcut, const QStringList& varsayilan) {
    const QSet<QString> var(mevcut.begin(), mevcut.end());
    QStringList sonuc;
    QSet<QString> icinde;
    if (sira.is_array())
        for (const Json& e : sira) {
            if (!e.is_string()) continue;
            const QString s = QString::fromStdString(e.get<std::string>());
            if (icinde.contains(s) || !var.contains(s)) continue;
            icinde.insert(s);
            sonuc << s;
        }
    for (int i = 0; i < varsayilan.size(); ++i) {
        const QString& e = varsayilan[i];
        if (icinde.contains(e) || !var.contains(e)) continue;
        int yer = 0;
        // A missing key goes right after its nearest default predecessor that is already placed,
        // or to the front when there is none. With the default a, b, c, d and the saved d, a, c,
        // the key b follows a and the result is d, a, b, c.
        for (int j = i - 1; j >= 0; --j)
            if (icinde.contains(varsayilan[j])) {
                yer = int(sonuc.indexOf(varsayilan[j])) + 1;
                break;
            }
        sonuc.insert(yer, e);
        icinde.insert(e);
    }
    for (const QString& e : mevcut)
        if (!icinde.contains(e)) {
            sonuc << e;
            icinde.insert(e);
        }
    return sonuc;
}

Json liste_json(const QStringList& l) {
    Json a = Json::array();
    for (const QString& s : l) a.push_back(s.toStdString());
    return a;
}

// Applies a saved order and returns whether anything moved. It emits no signal, so loading a
// layout is not taken for an edit by the user; varsayilan_siraya_don, which is one, emits it
// itself.
bool MapLayersDock::kok_sirasini_uygula(const Json& sira) {
    const QStringList mevcut = kok_sirasi();
    const QStringList hedef = _kayitli_sira(sira, mevcut, _varsayilan_kok_sirasi);
    if (hedef == mevcut) return false;
    _close_slider();
    QHash<QString, QTreeWidgetItem*> harita;
    for (QTreeWidgetItem* k : _kokler()) harita.insert(k->data(0, ROLE_KOK).toString(), k);
    // Positions are filled from the top. The rows above i are already final, so the wanted row is
    // at i or below it, and moving it up does not disturb them.
    for (int i = 0; i < hedef.size(); ++i) {
        QTreeWidgetItem* k = harita.value(hedef[i]);
        if (k && tree_layers->indexOfTopLevelItem(k) != i) _kok_yerlestir(k, i);
    }
    return true;
}

bool MapLayersDock::varsayilan_siraya_don() {
    if (!kok_sirasini_uygula(liste_json(_varsayilan_kok_sirasi))) return false;
    emit duzenDegisti();
    return true;
}

QStringList MapLayersDock::altlik_sirasi() const {
    QStringList out;
    if (!root_base) return out;
    for (QTreeWidgetItem* c : KatmanAgaci::sirali_cocuklar(root_base)) out << kimlik_of(c);
    return out;
}

void MapLayersDock::_altlik_sirasini_gonder() {
    // Before activation nothing is sent; activate_checked_layers sends the current order itself,
    // so no change made earlier is lost.
    if (!_katmanlar_etkin) return;
    page_.set_base_layer_order(liste_json(altlik_sirasi()));
}

void MapLayersDock::_altlik_yerlestir(QTreeWidgetItem* oge, int indeks) {
    root_base->takeChild(root_base->indexOfChild(oge));
    root_base->insertChild(indeks, oge);
}

// Moves a base map before another one, or to the end when once is null. Both must be real layer
// rows of the base map group. On a real change the order is marked as the user's own, sent to the
// page and reported.
bool MapLayersDock::altlik_tasi(QTreeWidgetItem* oge, QTreeWidgetItem* once) {
    if (!root_base || !KatmanAgaci::sirali_cocuk_mu(oge) || oge->parent() != root_base) return false;
    if (once && (once == oge || once->parent() != root_base || !set_mi(once->data(0, Qt::UserRole)))) return false;
    const QStringList eski = altlik_sirasi();
    _close_slider();
    // The row is taken out before the target's index is read, so the index already allows for the
    // gap. For A, B, C with A moved before C, C is then at 1 and the result is B, A, C.
    root_base->takeChild(root_base->indexOfChild(oge));
    root_base->insertChild(once ? root_base->indexOfChild(once) : root_base->childCount(), oge);
    if (altlik_sirasi() == eski) return false;
    _altlik_sirasi_kisisel = true;
    tree_layers->setCurrentItem(oge);
    _altlik_sirasini_gonder();
    emit duzenDegisti();
    return true;
}

bool MapLayersDock::altlik_sirasini_uygula(const Json& sira) {
    if (!root_base) return false;
    const QStringList mevcut = altlik_sirasi();
    const QStringList hedef = _kayitli_sira(sira, mevcut, _varsayilan_altlik_sirasi);
    if (hedef == mevcut) return false;
    // Closing the slider is needed for more than its widget: its row is a child without an id, and
    // while it is there child index and order index do not agree in the loop below.
    _close_slider();
    QHash<QString, QTreeWidgetItem*> harita;
    for (QTreeWidgetItem* c : KatmanAgaci::sirali_cocuklar(root_base)) harita.insert(kimlik_of(c), c);
    for (int i = 0; i < hedef.size(); ++i) {
        QTreeWidgetItem* c = harita.value(hedef[i]);
        if (c && root_base->child(i) != c) _altlik_yerlestir(c, i);
    }
    _altlik_sirasini_gonder();
    return true;
}

bool MapLayersDock::altlik_varsayilana_don() {
    const bool onceki = _altlik_sirasi_kisisel;
    // The mark is cleared before the signal, because a listener that calls duzen_sozlugu on it
    // reads the mark. The change is reported even when the order was already the default, if the
    // mark was set, since the saved layout then differs.
    _altlik_sirasi_kisisel = false;
    if (!altlik_sirasini_uygula(liste_json(_varsayilan_altlik_sirasi)) && !onceki) return false;
    emit duzenDegisti();
    return true;
}

// Lists the rows from top to bottom with each parent before its children. Roots and children are
// pushed in reverse because the last one pushed is the first one taken. duzeni_uygula depends on
// the parents coming first.
QList<QTreeWidgetItem*> MapLayersDock::_on_sira_ogeler() const {
    QList<QTreeWidgetItem*> out;
    std::vector<QTreeWidgetItem*> yigin;
    const auto kokler = _kokler();
    for (auto it = kokler.rbegin(); it != kokler.rend(); ++it) yigin.push_back(*it);
    while (!yigin.empty()) {
        QTreeWidgetItem* o = yigin.back();
        yigin.pop_back();
        out << o;
        for (int i = o->childCount() - 1; i >= 0; --i) yigin.push_back(o->child(i));
    }
    return out;
}

// -- saved layout ----------------------------------------------------------------------

Json MapLayersDock::duzen_sozlugu() const {
    // Keys are unique in each map, so entries are appended without a look-up;
    // only an id that is both pending and built is looked up.
    Json acik = Json::object();
    auto& yeni = acik.get_ref<Json::object_t&>();
    // States of layers that are not in the tree yet are written back too. Otherwise saving before
    // such a layer has loaded would lose the user's choice for it.
    for (const auto& [k, v] : _bekleyen_durumlar.entries()) yeni.emplace_back(k.toStdString(), v);
    for (const auto& [k, it] : layer_items.entries()) {
        // A row that is registered but no longer belongs to a tree has no state to save.
        if (!it || !it->treeWidget()) continue;
        const bool isaretli = it->checkState(0) == Qt::Checked;
        if (_bekleyen_durumlar.contains(k))
            acik[k.toStdString()] = isaretli;
        else
            yeni.emplace_back(k.toStdString(), isaretli);
    }
    Json kokler = Json::object();
    for (QTreeWidgetItem* k : _kokler()) {
        const QString a = k->data(0, ROLE_KOK).toString();
        // A root that carries a layer id of its own is left out here, as its state is saved among
        // the layers.
        if (a.isEmpty() || set_mi(k->data(0, Qt::UserRole))) continue;
        kokler[a.toStdString()] = k->checkState(0) == Qt::Checked;
    }
    return Json{{"surum", KATMAN_DUZENI_SURUMU},
                {"sira", liste_json(kok_sirasi())},
                {"altlik_sirasi", liste_json(altlik_sirasi())},
                {"altlik_kisisel", _altlik_sirasi_kisisel},
                {"kokler", kokler},
                {"acik", acik},
                {"openaip_gizli", _openaip_gizli_sozlugu()}};
}

int MapLayersDock::_bekleyen_azami() {
    const auto v = config::get("KATMAN_DUZENI_AZAMI_BEKLEYEN");
    if (!v) return 2000;
    // A boolean is refused before the conversion, so true is not taken as the number 1. It then
    // falls under the same warning and default as a text that is no number.
    const auto n = v->is_boolean() ? std::nullopt : values::to_double(*v);
    if (!n || !std::isfinite(*n)) {
        log().warning("KATMAN_DUZENI_AZAMI_BEKLEYEN bir tam sayı değil; 2000 kullanılıyor.");
        return 2000;
    }
    // Fractions are cut off and the range is limited before the conversion to int, which is
    // undefined for a double that does not fit. 12.9 gives 12, -3 gives 0, and anything above 1e9
    // gives 1000000000.
    const double t = std::trunc(*n);
    if (t < 0) return 0;
    return t > 1e9 ? 1000000000 : int(t);
}

// Restores a layout that duzen_sozlugu wrote. A wrong type or version returns false before
// anything is touched; after that a missing or malformed field only skips its own part. The steps
// run from orders to check states to the states of layers that do not exist yet.
bool MapLayersDock::duzeni_uygula(const Json& veri) {
    if (!veri.is_object()) return false;
    const auto surum = veri.find("surum");
    if (surum == veri.end() || !is_integer(*surum) || surum->get<long long>() != KATMAN_DUZENI_SURUMU) return false;

    const auto alan = [&](const char* k) -> Json {
        const auto it = veri.find(k);
        return it == veri.end() ? Json() : *it;
    };
    kok_sirasini_uygula(alan("sira"));

    const Json altlik = alan("altlik_sirasi");
    const Json kisisel = alan("altlik_kisisel");
    // A saved base map order is used only when it was marked as the user's own. Otherwise the
    // current default applies, so a user who never moved a map follows the server's order when
    // that changes.
    _altlik_sirasi_kisisel = altlik.is_array() && kisisel.is_boolean() && kisisel.get<bool>();
    altlik_sirasini_uygula(_altlik_sirasi_kisisel ? altlik : liste_json(_varsayilan_altlik_sirasi));

    const bool etkin = _katmanlar_etkin;

    Json kokler = alan("kokler");
    if (!kokler.is_object()) kokler = Json::object();
    {
        // Category boxes are set under the signal lock because a category change is passed on to
        // its children, which would overwrite the separate states restored below.
        SinyalKilidi kilit(tree_layers);
        for (QTreeWidgetItem* k : _kokler()) {
            const auto v = kokler.find(k->data(0, ROLE_KOK).toString().toStdString());
            if (v == kokler.end() || !v->is_boolean() || set_mi(k->data(0, Qt::UserRole))) continue;
            k->setCheckState(0, v->get<bool>() ? Qt::Checked : Qt::Unchecked);
        }
    }

    Json acik = alan("acik");
    if (!acik.is_object()) acik = Json::object();
    // A plain "Local" key names no row. When it is true it stands for the default base map, so
    // that map's id is switched on if the list has one; the key itself is removed so it does not
    // end up among the pending states.
    if (acik.contains("Local")) {
        const Json eski = acik["Local"];
        acik.erase("Local");
        if (eski.is_boolean() && eski.get<bool>())
            if (const auto lid = _varsayilan_altlik_kimligi()) acik[lid->toStdString()] = true;
    }

    // A parent's change may alter its children, and since parents come first here, the child's own
    // saved state is written last and wins.
    for (QTreeWidgetItem* it : _on_sira_ogeler()) {
        const QString kimlik = kimlik_of(it);
        if (kimlik.isEmpty()) continue;
        const auto v = acik.find(kimlik.toStdString());
        if (v == acik.end() || !v->is_boolean() || layer_items.value(kimlik) != it) continue;
        const Qt::CheckState hedef = v->get<bool>() ? Qt::Checked : Qt::Unchecked;
        if (it->checkState(0) == hedef) continue;
        // On an active page the change goes out through the ordinary itemChanged path, just like a
        // click. Before that the row is changed quietly and activation sends the result.
        if (etkin) {
            it->setCheckState(0, hedef);
        } else {
            {
                SinyalKilidi kilit(tree_layers);
                it->setCheckState(0, hedef);
            }
            if (v->get<bool>())
                _acilista_kapatilacak.remove(kimlik);
            else
                _acilista_kapatilacak.insert(kimlik);
        }
    }

    const int n = _bekleyen_azami();
    SiraliHarita<bool> bekleyen;
    // Looked up once: a find per entry in the ordered record is quadratic in its size.
    std::unordered_set<std::string> dogrular;
    for (auto it = acik.begin(); it != acik.end(); ++it)
        if (it.value().is_boolean() && it.value().get<bool>()) dogrular.insert(it.key());
    const auto dogru_mu = [&](const std::string& k) { return dogrular.count(k) > 0; };
    for (auto it = acik.begin(); it != acik.end(); ++it) {
        // The limit keeps a damaged or very long record from growing without end through repeated
        // loading and saving. With a limit of 0 nothing is kept.
        if (bekleyen.size() >= n) break;
        if (!it.value().is_boolean()) continue;
        const QString k = QString::fromStdString(it.key());
        if (layer_items.contains(k) || k == "fr24:flights") continue;
        const QStringList p = k.split(':');
        const QString ikinci = p.size() > 1 ? p[1] : QString();
        // A sub-row's state is worth keeping only while its parent is on. "openaip_kat:x:y" is
        // kept when the record also has "openaip:x" as true and dropped otherwise; satellite
        // groups follow the same rule with their class.
        if (p[0] == "openaip_kat" && !dogru_mu(("openaip:" + ikinci).toStdString())) continue;
        if (p[0] == "satellite_takim" && !dogru_mu(("satellite:" + ikinci).toStdString())) continue;
        bekleyen.insert(k, it.value().get<bool>());
    }
    // The pending states are replaced and not merged, so entries from a layout applied earlier do
    // not survive.
    _bekleyen_durumlar = std::move(bekleyen);

    _openaip_gizli_kur(alan("openaip_gizli"));
    return true;
}

Qt::CheckState MapLayersDock::_bekleyen_durum(const QString& lid, Qt::CheckState varsayilan) {
    // Hands out a pending state once and removes it, whether or not it is used. The saved value
    // counts only when the default is checked: with an unchecked default the row stays off even if
    // the record says on.
    const bool vardi = _bekleyen_durumlar.contains(lid);
    const bool deger = _bekleyen_durumlar.value(lid);
    _bekleyen_durumlar.remove(lid);
    if (vardi && varsayilan == Qt::Checked) return deger ? Qt::Checked : Qt::Unchecked;
    return varsayilan;
}

void MapLayersDock::_bekleyenleri_birak(const QString& onek) {
    // The ids are gathered first and removed afterwards, so the map is not changed while its
    // entries are being walked.
    QStringList sil;
    for (const auto& [k, v] : _bekleyen_durumlar.entries())
        if (k.startsWith(onek)) sil << k;
    for (const QString& k : sil) _bekleyen_durumlar.remove(k);
}

// Brings the live feeds in line with the boxes after a start. For vessels it only starts a feed
// that is not running; stopping is left to _ais_akisini_esitle. An empty answer from the host
// means there is no state to act on.
void MapLayersDock::canli_takipleri_esitle() {
    if (feed_host) {
        const auto aktif = feed_host->ais_tracking_active();
        if (aktif && !*aktif) {
            bool isaretli = false;
            for (const auto& [k, it] : layer_items.entries())
                if (k.startsWith("ais:") && it && it->checkState(0) == Qt::Checked) isaretli = true;
            if (isaretli) feed_host->_start_ais_tracking();
        }
    }
    _openaip_takibini_esitle();
    _uydu_takibini_esitle();
}

// -- page commands -----------------------------------------------------------------------

void MapLayersDock::run_js_safe(const QString& script) {
    if (js_callback) js_callback(script);
}

namespace {

// Pairs a kind of layer with the prefix its id loses on the way to the page. "asset:radars" is
// sent as "radars", while "vektor:il" and the base map ids are sent whole because their prefix
// here is null.
struct Toggle {
    PageApi::Layer tur;
    const char* kaldir;  // prefix removed from the identifier, or null
};

const Toggle TB_BASE{PageApi::Layer::base, nullptr};
const Toggle TB_VEKTOR{PageApi::Layer::vector, nullptr};
const Toggle TB_ENTITY{PageApi::Layer::asset_category, "asset:"};
const Toggle TB_ANALIZ{PageApi::Layer::analysis_category, "analysis:"};
const Toggle TB_PLACE{PageApi::Layer::place_category, "place:"};
const Toggle TB_AIS{PageApi::Layer::ais, "ais:"};
const Toggle TB_OPENAIP{PageApi::Layer::openaip, "openaip:"};
const Toggle TB_UYDU{PageApi::Layer::satellite, "satellite:"};
const Toggle TB_LAYER{PageApi::Layer::other, nullptr};

QString betik(const Toggle& t, const QString& kimlik, bool acik) {
    // Only the leading prefix goes: the same text inside the page's own id stays.
    QString k = kimlik;
    if (t.kaldir && k.startsWith(QLatin1String(t.kaldir))) k.remove(0, int(std::strlen(t.kaldir)));
    return PageApi::layer_toggle_script(t.tur, k, acik);
}

QString yer_adlari_betigi(bool acik) { return PageApi::place_names_script(acik); }

}  // namespace

// Gives the script that sets one layer on or off, for use at activation. Base maps are recognised
// by their registration and not by a prefix. Satellite groups and airspace classes give an empty
// text because activation sends their states together in one call each.
QString MapLayersDock::_katman_komutu(const QString& id, bool acik) const {
    if (base_map_items.contains(id)) return betik(TB_BASE, id, acik);
    if (id == "vektor:yerler") return yer_adlari_betigi(acik);
    if (id.startsWith("vektor:")) return betik(TB_VEKTOR, id, acik);
    if (id.startsWith("asset:")) return betik(TB_ENTITY, id, acik);
    if (id.startsWith("analysis:")) return betik(TB_ANALIZ, id, acik);
    if (id.startsWith("place:")) return betik(TB_PLACE, id, acik);
    if (id.startsWith("ais:")) return betik(TB_AIS, id, acik);
    if (id.startsWith("openaip:")) return betik(TB_OPENAIP, id, acik);
    if (id.startsWith("satellite:")) return betik(TB_UYDU, id, acik);
    if (id.startsWith("satellite_takim:") || id.startsWith("openaip_kat:")) return {};
    return betik(TB_LAYER, id, acik);
}

// Acts on a changed check box. A layer sends its own script; a category passes its state to its
// children and then handles each of them; satellite classes and aviation sources, which are groups
// with an id, have handlers of their own.
void MapLayersDock::_on_item_changed(QTreeWidgetItem* item, int column) {
    if (column != 0 || !item) return;
    const bool grup = grup_mu(item);
    const QString id = kimlik_of(item);
    if (grup) {
        if (id.startsWith("satellite:")) return _uydu_sinifi_degisti(item);
        if (id.startsWith("openaip:")) return _openaip_kaynagi_degisti(item);
        const Qt::CheckState durum = item->checkState(0);
        QList<QTreeWidgetItem*> cocuklar;
        {
            SinyalKilidi kilit(tree_layers);
            for (int i = 0; i < item->childCount(); ++i) {
                QTreeWidgetItem* c = item->child(i);
                // The slider's row has no flags and is passed over here, so it does not gain a
                // check box.
                if (!(c->flags() & Qt::ItemIsUserCheckable)) continue;
                c->setCheckState(0, durum);
                cocuklar << c;
            }
        }
        // The children were set under the signal lock, so their scripts are sent from here. By now
        // all of them have their final state, which matters for the vessel feed: handling the
        // first child already sees the whole group.
        for (QTreeWidgetItem* c : cocuklar) _on_item_changed(c, 0);
        return;
    }
    if (id.isEmpty()) return;
    const bool acik = item->checkState(0) == Qt::Checked;
    if (base_map_items.contains(id)) return run_js_safe(betik(TB_BASE, id, acik));
    if (id == "vektor:yerler") return run_js_safe(yer_adlari_betigi(acik));
    if (id.startsWith("vektor:")) return run_js_safe(betik(TB_VEKTOR, id, acik));
    if (id.startsWith("asset:")) return run_js_safe(betik(TB_ENTITY, id, acik));
    if (id.startsWith("analysis:")) return run_js_safe(betik(TB_ANALIZ, id, acik));
    if (id.startsWith("place:")) return run_js_safe(betik(TB_PLACE, id, acik));
    if (id.startsWith("ais:")) {
        run_js_safe(betik(TB_AIS, id, acik));
        return _ais_akisini_esitle();
    }
    if (id.startsWith("openaip_kat:")) return _airspace_classessi_degisti(item, id);
    if (id.startsWith("satellite_takim:")) return _uydu_takimi_degisti(item, id);
    run_js_safe(betik(TB_LAYER, id, acik));
}

// Runs the vessel feed exactly while at least one vessel layer is checked. Switching off one of
// several leaves it running; switching off the last one stops it. It does nothing without a host
// or when the host gives no state.
void MapLayersDock::_ais_akisini_esitle() {
    if (!feed_host) return;
    const auto aktif = feed_host->ais_tracking_active();
    if (!aktif) return;
    bool isteniyor = false;
    for (const auto& [k, it] : layer_items.entries())
        if (k.startsWith("ais:") && it && it->checkState(0) == Qt::Checked) isteniyor = true;
    if (isteniyor && !*aktif)
        feed_host->_start_ais_tracking();
    else if (!isteniyor && *aktif)
        feed_host->_stop_ais_tracking();
}

void MapLayersDock::push_layer_bounds() {
    if (layer_bounds.empty()) return;
    page_.set_base_layer_bounds(layer_bounds);
}

// Switches the dock from quiet to live and sends the page everything it has missed. The flag must
// be set first, because _altlik_sirasini_gonder sends nothing without it.
void MapLayersDock::activate_checked_layers() {
    _katmanlar_etkin = true;
    _altlik_yoklamasini_baslat();
    push_layer_bounds();
    _altlik_sirasini_gonder();
    for (const auto& [k, it] : layer_items.entries()) {
        if (!it || it->checkState(0) != Qt::Checked) continue;
        const QString s = _katman_komutu(k, true);
        if (!s.isEmpty()) run_js_safe(s);
    }
    QStringList kapat(_acilista_kapatilacak.begin(), _acilista_kapatilacak.end());
    // The set has no fixed order, so the ids are sorted to send the same scripts in the same
    // sequence each time.
    std::sort(kapat.begin(), kapat.end());
    for (const QString& k : kapat) {
        QTreeWidgetItem* it = layer_items.value(k);
        // A layer the user has checked again in the meantime was already sent as on and must not
        // be switched off here.
        if (!it || it->checkState(0) == Qt::Checked) continue;
        const QString s = _katman_komutu(k, false);
        if (!s.isEmpty()) run_js_safe(s);
    }
    _acilista_kapatilacak.clear();
    // Both calls carry unchecked entries too, as false, so the page learns which groups are off as
    // well as which are on.
    if (const Json t = _uydu_takim_durumlari(); !t.empty())
        page_.set_satellite_groups(t);
    if (const Json a = _airspace_classes_durumlari(); !a.empty())
        page_.set_airspace_classes(a);
    for (const auto& [k, gizli] : _openaip_gizli)
        if (!gizli.empty()) _openaip_gizli_gonder(QString::fromStdString(k));
    // A feed that cannot be started is logged and no more; the layers sent above stay as they are.
    try {
        canli_takipleri_esitle();
    } catch (...) {
        log().warning(QString("Canlı katman takipleri başlatılamadı: %1").arg(QString::fromStdString(guard::current_what())));
    }
}

// -- pointer handling ----------------------------------------------------------------------

void MapLayersDock::_on_right_click(const QPoint& pos) {
    QTreeWidgetItem* it = tree_layers->itemAt(pos);
    if (!it) return _close_slider();
    if (!it->parent()) {
        _close_slider();
        if (set_mi(it->data(0, ROLE_KOK))) _kok_menusu(pos);
        return;
    }
    const QString id = kimlik_of(it);
    if (id.isEmpty()) return _close_slider();
    if (id.startsWith("openaip:") || id.startsWith("openaip_kat:")) {
        _close_slider();
        return _openaip_suzgec_ac(id, tree_layers->viewport()->mapToGlobal(pos));
    }
    if (id.startsWith("asset:") || id.startsWith("analysis:") || id.startsWith("place:") ||
        id.startsWith("satellite_takim:") || id == "vektor:yerler")
        return _close_slider();
    _open_slider(it);
}

// Puts a slider in a row of its own directly under the layer. Only one is open at a time, so the
// previous one is closed first; that also has to precede indexOfChild, since removing a row above
// this one shifts its index.
void MapLayersDock::_open_slider(QTreeWidgetItem* item) {
    _close_slider();
    const QString id = kimlik_of(item);
    const int baslangic = opacity_values.value(id, 100);
    QTreeWidgetItem* p = item->parent();
    if (!p) return;
    auto* satir = new QTreeWidgetItem;
    // Without flags the row cannot be selected, checked or dragged.
    satir->setFlags(Qt::NoItemFlags);
    {
        // The row is no layer: its insertion is no layout change.
        SinyalKilidi kilit(tree_layers);
        p->insertChild(p->indexOfChild(item) + 1, satir);
    }
    auto* kap = new QWidget;
    kap->setStyleSheet("background-color: rgba(255, 255, 255, 128);");
    auto* lay = new QHBoxLayout(kap);
    lay->setContentsMargins(20, 2, 5, 2);
    lay->setSpacing(8);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    // The starting value is set before valueChanged is connected, so opening a slider sends
    // nothing to the page and stores nothing.
    slider->setValue(baslangic);
    slider->setFixedWidth(120);
    _update_slider_style(slider, baslangic);
    auto* etiket = new QLabel(QString("%1%").arg(baslangic));
    etiket->setFixedWidth(35);
    etiket->setStyleSheet("font-weight: bold; color: #333;");
    lay->addWidget(slider);
    lay->addWidget(etiket);
    lay->addStretch();
    // The id is captured as a text and not as a row pointer, so the slider does not depend on the
    // layer's row. The percentage is stored for the next opening, and the page gets it as a
    // fraction: 85 becomes 0.85.
    connect(slider, &QSlider::valueChanged, this, [this, id, slider, etiket](int value) {
        guard::run("Opaklık uygulanamadı: ", [&] {
            etiket->setText(QString("%1%").arg(value));
            opacity_values.insert(id, value);
            _update_slider_style(slider, value);
            page_.set_layer_opacity(id, value / 100.0);
        }, &log());
    });
    // The widget can be attached only once the row is in the tree, which is why the insertion
    // comes earlier.
    tree_layers->setItemWidget(satir, 0, kap);
    current_slider_item = satir;
    slider_widget = kap;
}

QString MapLayersDock::_slider_stili(int value) {
    const QString c = get_gradient_color(value);
    const QString g(12, ' ');
    return "\n" + g + "QSlider::groove:horizontal { height: 6px; background: #e0e0e0; border-radius: 3px; }\n" + g +
           "QSlider::handle:horizontal { background: " + c + "; width: 14px; margin: -4px 0; border-radius: 7px; }\n" +
           g + "QSlider::sub-page:horizontal { background: " + c + "; border-radius: 3px; }\n" + QString(8, ' ');
}

void MapLayersDock::_update_slider_style(QSlider* slider, int value) { slider->setStyleSheet(_slider_stili(value)); }

void MapLayersDock::_on_tree_clicked(const QModelIndex& index) {
    QTreeWidgetItem* it = tree_layers->itemFromIndex(index);
    // A click on the slider's own row must not close it; a click on any other row does.
    if (it && it != current_slider_item) _close_slider();
}

// Removes the slider's row if there is one, so callers need not check. Moves and order changes
// call it first, because the extra row would shift child indexes and its widget would not survive
// a move.
void MapLayersDock::_close_slider() {
    QTreeWidgetItem* satir = current_slider_item;
    if (!satir) return;
    // The members are cleared before the row is removed, so that a call arriving during the
    // removal finds nothing to delete again.
    current_slider_item = nullptr;
    slider_widget = nullptr;
    SinyalKilidi kilit(tree_layers);
    if (QTreeWidgetItem* p = satir->parent()) {
        p->removeChild(satir);
    } else {
        const int i = tree_layers->indexOfTopLevelItem(satir);
        if (i >= 0) tree_layers->takeTopLevelItem(i);
    }
    delete satir;  // its widget goes with it
}

void MapLayersDock::_kok_menusu(const QPoint& pos) {
    QMenu menu(this);
    QAction* a1 = menu.addAction("Reset category order to default");
    a1->setEnabled(kok_sirasi() != _varsayilan_kok_sirasi);
    QAction* a2 = nullptr;
    if (tree_layers->itemAt(pos) == root_base && root_base) {
        a2 = menu.addAction("Reset basemap order to default");
        a2->setEnabled(altlik_sirasi() != _varsayilan_altlik_sirasi);
    }
    const QPoint g = tree_layers->viewport()->mapToGlobal(pos);
    // When _menu_exec is set it chooses the action in place of the real menu. A null result means
    // that the menu was closed without a choice.
    QAction* secilen = _menu_exec ? _menu_exec(menu, g) : menu.exec(g);
    if (!secilen) return;
    if (secilen == a1) varsayilan_siraya_don();
    else if (a2 && secilen == a2) altlik_varsayilana_don();
}

// -- fixed groups -------------------------------------------------------------------------

void MapLayersDock::_init_weather_layers() {
    QTreeWidgetItem* k = _kok_kur("Weather (OWM)", "hava", Qt::Unchecked);
    k->setExpanded(true);
    _katman_kur(k, "Clouds", "clouds", Qt::Unchecked, 80);
    _katman_kur(k, "Precipitation", "precipitation", Qt::Unchecked, 80);
    _katman_kur(k, "Temperature", "temperature", Qt::Unchecked, 60);
}

void MapLayersDock::_init_vektor_layers() {
    root_vektor = _kok_kur("🗺️ Borders, Roads & Place Names (Vector)", "vektor", Qt::Unchecked);
    root_vektor->setForeground(0, QBrush(QColor("#c0392b")));
    root_vektor->setExpanded(true);
    const std::pair<const char*, const char*> rows[] = {
        {"Country Borders", "vektor:ulke"},   {"Province Borders", "vektor:il"}, {"District Borders", "vektor:ilce"},
        {"Highways", "vektor:yol"},           {"Railways", "vektor:demiryolu"},
        {"Place Names (city/town/village)", "vektor:yerler"}};
    for (const auto& [l, id] : rows) _katman_kur(root_vektor, l, id, Qt::Unchecked, 100);
}

// These layers start checked and get no opacity value, in line with _on_right_click, which opens
// no slider for them. asset_category_items is keyed by the bare name, layer_items by the id with
// its prefix.
void MapLayersDock::_init_assets_layer() {
    QTreeWidgetItem* k = _kok_kur("Entities", "varliklar", Qt::Checked);
    k->setExpanded(true);
    const std::pair<const char*, const char*> rows[] = {
        {"📡 Radars", "radars"},      {"🛡️ Air Defense", "defense"}, {"✈️ Flight Routes", "routes"},
        {"🚀 Ballistic", "ballistic"}, {"🧱 Obstacles", "obstacles"},  {"✏️ Drawings", "custom_shapes"}};
    for (const auto& [l, key] : rows) {
        QTreeWidgetItem* it = _katman_kur(k, l, QString("asset:") + key, Qt::Checked);
        asset_category_items.insert(key, it);
    }
}

void MapLayersDock::_init_analysis_layer() {
    QTreeWidgetItem* k = _kok_kur("Analysis Results", "analiz", Qt::Checked);
    k->setExpanded(true);
    const std::pair<const char*, const char*> rows[] = {{"📊 Coverage Analysis", "coverage"},
                                                        {"🎯 Detection Point", "detection"},
                                                        {"🛡️ Interception Point", "interception"},
                                                        {"🔵 Air Defense Dome", "hss_dome"},
                                                        {"🚀 Ballistic Trajectory", "ballistic_path"}};
    for (const auto& [l, key] : rows) _katman_kur(k, l, QString("analysis:") + key, Qt::Checked);
}

// -- places and vessels ----------------------------------------------------------------------

namespace {

struct Kategori {
    QString kimlik;
    QString etiket;
};

// The usable records of a category list; a record without `id` is skipped with a warning.
std::vector<Kategori> kategoriler(const Json& liste) {
    std::vector<Kategori> out;
    // Null is taken as "no categories" without a word; any other value that is not a list is
    // logged. Both give an empty result, and the category is then shown without rows.
    if (!liste.is_array()) {
        if (!liste.is_null()) log().warning("Yer kategorileri bir liste değil; yok sayıldı.");
        return out;
    }
    for (const Json& r : liste) {
        if (!r.is_object() || !r.contains("id") || r["id"].is_null()) {
            log().warning("Kimliği olmayan yer kategorisi atlandı.");
            continue;
        }
        // A missing or null field gets its substitute, and a value that is not a text is written
        // as one. A record holding only the id 7 becomes "place:7" with the pin sign and
        // "Unknown".
        const auto metin = [&](const char* k, const char* yok) {
            const auto f = r.find(k);
            if (f == r.end() || f->is_null()) return QString(yok);
            return QString::fromStdString(f->is_string() ? f->get<std::string>() : values::text_of(*f));
        };
        const Json& id = r["id"];
        const QString kimlik = "place:" + QString::fromStdString(id.is_string() ? id.get<std::string>() : values::text_of(id));
        out.push_back({kimlik, metin("emoji", "📍") + " " + metin("name", "Unknown")});
    }
    return out;
}

}  // namespace

void MapLayersDock::_init_places_layer() {
    const auto liste = kategoriler(load_categories ? load_categories() : Json::array());
    root_places = _kok_kur("Places", "yerler", Qt::Checked);
    root_places->setExpanded(false);
    for (const auto& k : liste) {
        QTreeWidgetItem* it = _katman_kur(root_places, k.etiket, k.kimlik, Qt::Checked);
        place_category_items.insert(k.kimlik, it);
    }
}

// Rebuilds the category rows after the list has changed while keeping the user's choices. States
// are remembered by id, so a renamed category keeps its state; a new one takes a pending state
// from the saved layout, or starts checked.
void MapLayersDock::refresh_places_layer() {
    // The list is read and checked before the tree changes.
    const auto liste = kategoriler(load_categories ? load_categories() : Json::array());
    QHash<QString, Qt::CheckState> durumlar;
    for (const auto& [k, it] : layer_items.entries())
        if (k.startsWith("place:") && it) durumlar.insert(k, it->checkState(0));
    {
        SinyalKilidi kilit(tree_layers);
        // An open slider under this group must be closed properly first: the loop below would
        // delete its row and leave current_slider_item pointing at freed memory.
        if (current_slider_item && current_slider_item->parent() == root_places) _close_slider();
        while (root_places->childCount() > 0) {
            QTreeWidgetItem* c = root_places->takeChild(0);
            const QString id = kimlik_of(c);
            // The registration is removed only when it belongs to this very row, since another row
            // may be registered under the same id.
            if (layer_items.value(id) == c) layer_items.remove(id);
            place_category_items.remove(id);
            delete c;
        }
        for (const auto& k : liste) {
            // The pending state can be taken only once, so the answer is stored and used again for
            // the row, for a repeated id and for the scripts below.
            if (!durumlar.contains(k.kimlik)) durumlar.insert(k.kimlik, _bekleyen_durum(k.kimlik, Qt::Checked));
            QTreeWidgetItem* it = _katman_kur(root_places, k.etiket, k.kimlik, durumlar.value(k.kimlik));
            place_category_items.insert(k.kimlik, it);
        }
    }
    // The scripts are sent by hand because the rows were built under the signal lock. Each
    // category is sent, on or off, so the page matches the new tree.
    if (!js_callback) return;
    for (const auto& k : liste)
        run_js_safe(betik(TB_PLACE, k.kimlik, durumlar.value(k.kimlik) == Qt::Checked));
}

// Vessel rows start unchecked, so the feed does not run until the user, or a saved layout, checks
// one of them.
void MapLayersDock::_init_ais_layer() {
    root_ais = _kok_kur("🚢 Live Maritime Traffic (AIS)", "ais", Qt::Unchecked);
    root_ais->setForeground(0, QBrush(QColor("#2980b9")));
    const std::pair<const char*, const char*> rows[] = {
        {"Cargo Vessels", "ais:cargo"},         {"Tankers", "ais:tanker"},
        {"Passenger / Ferry", "ais:passenger"}, {"Fishing Boats", "ais:fishing"},
        {"High Speed / Pleasure", "ais:hsc_pleasure"}, {"Tug / Special Craft", "ais:tug_special"},
        {"Military / Law Enforcement", "ais:military"}, {"Navigation Aids (AtoN)", "ais:atonav"},
        {"Other / Unknown", "ais:other"}};
    for (const auto& [l, id] : rows) {
        QTreeWidgetItem* it = _katman_kur(root_ais, l, id, Qt::Unchecked, 85);
        it->setForeground(0, QBrush(QColor("#2980b9")));
    }
}

// -- aviation data and satellites (roots and fixed items) -----------------------------------

void MapLayersDock::_init_openaip_layers() {
    root_openaip = _kok_kur("🌍 Aviation Data (OpenAIP)", "openaip", Qt::Unchecked);
    root_openaip->setForeground(0, QBrush(QColor("#1abc9c")));
    root_openaip->setExpanded(false);
    _openaip_kaynak_ogeleri.clear();
    _openaip_kayitlar.clear();
    _openaip_gizli.clear();
    _openaip_sayilar.clear();
    _openaip_suzgec = nullptr;
    for (const auto& [anahtar, ad] : airspace_classes::KAYNAK_ADLARI) {
        const QString key = QString::fromStdString(anahtar);
        QTreeWidgetItem* it = _katman_kur(root_openaip, QString::fromStdString(ad), "openaip:" + key, Qt::Unchecked, 85);
        // A source has both an id and the group mark. The mark gives it the round box and sends
        // its changes to the group branch of _on_item_changed, where the "openaip:" prefix picks
        // its own handler.
        it->setData(0, ROLE_IS_GROUP, true);
        it->setForeground(0, QBrush(QColor("#1abc9c")));
        it->setToolTip(0, "Right-click: select records to display");
        _openaip_kaynak_ogeleri.insert(key, it);
    }
}

void MapLayersDock::_init_satellite_layers() {
    root_satellite = _kok_kur("📡 Satellite Tracking (CelesTrak)", "uydu", Qt::Unchecked);
    root_satellite->setForeground(0, QBrush(QColor("#e74c3c")));
    root_satellite->setExpanded(false);
    _uydu_sinif_ogeleri.clear();
    const std::pair<const char*, const char*> siniflar[] = {{"leo", "LEO — Low Earth Orbit (< 2000 km)"},
                                                            {"meo", "MEO — Medium Earth Orbit (2000-35786 km)"},
                                                            {"geo", "GEO — Geostationary Orbit (~35786 km)"},
                                                            {"heo", "HEO — Highly Elliptical Orbit"}};
    for (const auto& [key, ad] : siniflar) {
        QTreeWidgetItem* it = _katman_kur(root_satellite, ad, QString("satellite:") + key, Qt::Unchecked, 85);
        it->setData(0, ROLE_IS_GROUP, true);
        it->setForeground(0, QBrush(QColor("#e74c3c")));
        _uydu_sinif_ogeleri.insert(key, it);
    }
    // Group names from the settings; a malformed entry is skipped, never a failed window.
    _uydu_takim_adlari.clear();
    const auto metin = [](const Json& v) {
        return QString::fromStdString(v.is_string() ? v.get<std::string>() : values::text_of(v));
    };
    const Json takimlar = config::get("SATELLITE_TAKIMLAR").value_or(Json());
    if (takimlar.is_array()) {
        for (const Json& e : takimlar) {
            // An entry needs exactly three parts, the first two of them plain values: key and
            // displayed name. The third is not read here. A bad entry is logged and skipped, and
            // the rest of the list still counts.
            if (!e.is_array() || e.size() != 3 || e[0].is_structured() || e[1].is_structured()) {
                log().warning("SATELLITE_TAKIMLAR girdisi üç öğeli değil; atlandı: " + json_text::compact(e));
                continue;
            }
            _uydu_takim_adlari.insert(metin(e[0]), metin(e[1]));
        }
    } else {
        log().warning("SATELLITE_TAKIMLAR bir liste değil; uydu takımları yok sayıldı.");
    }
    const Json diger = config::get("SATELLITE_TAKIM_DIGER").value_or(Json());
    // The group for the others has a setting of its own. Two parts are enough here and further
    // ones are ignored.
    if (diger.is_array() && diger.size() >= 2 && !diger[0].is_structured() && !diger[1].is_structured())
        _uydu_takim_adlari.insert(metin(diger[0]), metin(diger[1]));
    else
        log().warning("SATELLITE_TAKIM_DIGER iki öğeli bir liste değil; atlandı.");
}

QString MapLayersDock::_uydu_sayi_metni(long long sayi) {
    const bool eksi = sayi < 0;
    QString d = QString::number(eksi ? -sayi : sayi);
    // Dots are put in from the right after each three digits, and stopping above 0 avoids a
    // leading one. 1234567 gets a dot at 4 and then at 1 and becomes "1.234.567"; 123 stays as it
    // is. The sign is added last so that it does not count as a digit.
    for (int i = int(d.size()) - 3; i > 0; i -= 3) d.insert(i, '.');
    return eksi ? "-" + d : d;
}

// Collects the check state of each satellite group row for one call to the page. Only the part up
// to the first colon is cut, so "satellite_takim:leo:x" is sent as "leo:x". With no such rows the
// object is empty and activation sends nothing.
Json MapLayersDock::_uydu_takim_durumlari() const {
    Json out = Json::object();
    for (const auto& [k, it] : layer_items.entries())
        if (k.startsWith("satellite_takim:") && it)
            out[k.mid(k.indexOf(':') + 1).toStdString()] = it->checkState(0) == Qt::Checked;
    return out;
}

// Does the same for the airspace class rows: "openaip_kat:x:y" becomes the key "x:y" with true or
// false, and an empty object means there is nothing to send.
Json MapLayersDock::_airspace_classes_durumlari() const {
    Json out = Json::object();
    for (const auto& [k, it] : layer_items.entries())
        if (k.startsWith("openaip_kat:") && it)
            out[k.mid(k.indexOf(':') + 1).toStdString()] = it->checkState(0) == Qt::Checked;
    return out;
}

}  // namespace overlay_panel
