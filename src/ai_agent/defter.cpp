/*
 * Keeps a logbook as a file of one JSON object per line, appended to and never edited in place.
 * kayit_ekle and geri_bildirim_ekle add episode and feedback lines; load_local joins the two kinds
 * by id and works out the final verdict, note and correction while reading.
 * kayitlari_yukle_kaynakli chooses between the server's list and that local file, and both
 * exports, training examples and workbook, get their records through it. Appends share one lock,
 * while reading takes none.
 */
#include "ai_agent/defter.h"

#include "ai_agent/rag.h"
#include "config.h"
#include "server/account_control.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace defter {

// Held in append_line from opening the file until it is closed, so lines added by two threads do
// not mix.
std::mutex _YAZMA_KILIDI;

namespace {

logging::Logger& log() { return applog::logger(); }

// Swallows a failing logger, since it is called where a failure is already being turned into a
// return value; an exception from here would replace that result.
void warn(const std::string& text) {
    try {
        log().warning(text);
    } catch (...) {
    }
}

// Seconds with a millisecond fraction: 1500 ms gives 1.5. ts_key sorts by this value, and
// local_time multiplies by 1000 to get back.
double now_s() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

const Json& member(const Json& obj, const char* key) { return values::member(obj, key); }
bool set(const Json& obj, const char* key) { return values::truthy(member(obj, key)); }

// A value "as text" the way the logbook stores names and verdicts.
std::string as_text(const Json& v) { return v.is_null() ? std::string("None") : values::text_of(v); }

// Creates the folders above the file and appends one line under the lock;
// the failure's text when it could not, else nothing.
std::optional<std::string> append_line(const std::string& path, const std::string& text) {
    try {
        const QString qpath = QString::fromStdString(path);
        const QString dir = QFileInfo(QFileInfo(qpath).absoluteFilePath()).absolutePath();
        if (!QDir().mkpath(dir)) return "klasör oluşturulamadı: " + dir.toStdString();
        // Text and line end go into one buffer before the lock is taken, so a record and its LF
        // are handed over in a single write and the lock covers file work alone.
        QByteArray bytes = QByteArray::fromStdString(text);
        bytes.append('\n');
        std::lock_guard lock(_YAZMA_KILIDI);
        QFile f(qpath);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return f.errorString().toStdString();
        const qint64 n = f.write(bytes);
        const bool flushed = f.flush();
        // Both results count: write may accept the full length into its buffer, and the failure
        // then shows up at the flush, for example on a full disk.
        if (n != bytes.size() || !flushed) {
            // Read before close(), which resets the error string.
            const std::string why = f.errorString().toStdString();
            f.close();
            return why.empty() ? std::string("yazma tamamlanmadı") : why;
        }
        f.close();
        return std::nullopt;
    } catch (...) {
        return guard::current_what();
    }
}

// Decodes by hand: the lead byte tells how many continuation bytes follow, and each adds six bits.
// For C3 A7, n is 1 and cp starts as 3, then becomes (3 << 6) | 0x27 = 0xE7, the letter ç.
bool valid_utf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        int n = 0;
        unsigned cp = 0;
        if (c < 0x80) {
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence needs n + 1 bytes, so a lead byte too near the end is refused before p[i]
        // could read past it.
        if (end - p <= n) return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Refuses forms longer than needed, values above 0x10FFFF and surrogates. C0 80 has the
        // right bit pattern, but decodes to 0, which is below 0x80 and belongs in one byte.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

// The result points into the caller's text and must not outlive it. Text of blanks alone gives an
// empty view.
std::string_view trim_blanks(std::string_view s) {
    const char* blanks = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Calls `on_line` with every line of the file (without its LF); a line longer
// than SATIR_AZAMI is dropped while it is read and never held whole.
void each_line(QFile& f, const std::function<void(const std::string&)>& on_line) {
    // Carries an unfinished line from one read to the next, since a line may span several 64 KiB
    // buffers.
    std::string line;
    bool too_long = false;
    std::vector<char> buf(1 << 16);
    for (;;) {
        const qint64 n = f.read(buf.data(), qint64(buf.size()));
        if (n < 0) throw std::runtime_error(f.errorString().toStdString());
        if (n == 0) break;
        const char* p = buf.data();
        const char* end = p + n;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
            const std::size_t take = std::size_t((nl ? nl : end) - p);
            if (!too_long) {
                // Tested before appending, so the held text never grows past SATIR_AZAMI. The swap
                // gives the memory back, which clear() need not do, and too_long then stays set
                // until the next LF.
                if (line.size() + take > SATIR_AZAMI) {
                    too_long = true;
                    std::string().swap(line);
                } else {
                    line.append(p, take);
                }
            }
            // No LF in the rest of the buffer: the piece is already kept, or dropped if too long,
            // and the next read goes on with the same line.
            if (!nl) break;
            if (!too_long) on_line(line);
            line.clear();
            too_long = false;
            p = nl + 1;
        }
    }
    // A last line without LF still counts. After a file that ends in LF, the line is empty here
    // and nothing is reported twice.
    if (!too_long && !line.empty()) on_line(line);
}

// A record belongs to a user who asked the question or who gave feedback on it. A name that is not
// a string matches nobody.
bool user_matches(const Json& rec, const std::string& user) {
    const Json& u = member(rec, "user");
    const Json& fu = member(rec, "feedback_user");
    return (u.is_string() && u.get_ref<const std::string&>() == user) ||
           (fu.is_string() && fu.get_ref<const std::string&>() == user);
}

// A record without a numeric time gets 0, which puts it behind those with a positive time in the
// newest-first order.
double ts_key(const Json& rec) {
    const Json& ts = member(rec, "ts");
    return values::is_number(ts) ? ts.get<double>() : 0.0;
}

std::pair<Json, std::string> load_local(const std::string& dosya_yolu, const Json& filtre, const std::string& user) {
    const std::string path = dosya_yolu.empty() ? _varsayilan_defter_yolu() : dosya_yolu;
    const QString qpath = QString::fromStdString(path);
    const QFileInfo fi(qpath);
    // A logbook that does not exist yet is an empty one, so this path gives no warning, unlike a
    // file that cannot be opened.
    if (!fi.exists() || !fi.isFile()) return {Json::array(), "local"};
    QFile f(qpath);
    if (!f.open(QIODevice::ReadOnly)) {
        warn("YZ defteri okunamadı (" + path + "): " + f.errorString().toStdString());
        return {Json::array(), "local"};
    }

    std::vector<Json> episodes;
    std::vector<Json> feedbacks;
    // Maps an id to a position in episodes. A position stays right when the vector grows, where a
    // pointer or reference would not.
    std::unordered_map<std::string, std::size_t> by_id;
    std::size_t not_text = 0, not_object = 0;
    try {
        each_line(f, [&](const std::string& raw) {
            const std::string_view t = trim_blanks(raw);
            if (t.empty()) return;
            if (!valid_utf8(std::string(t))) {
                ++not_text;
                return;
            }
            Json v = json_text::try_loads(t);
            // Text that does not parse is skipped without being counted; the warning below covers
            // lines that are not UTF-8 or not objects.
            if (v.is_discarded()) return;
            if (!v.is_object()) {
                ++not_object;
                return;
            }
            const Json& kind = member(v, "kind");
            // Whatever is not marked as feedback is taken as an episode, so a line without a kind
            // is read too, provided it has an id.
            if (kind.is_string() && kind.get_ref<const std::string&>() == "feedback") {
                feedbacks.push_back(std::move(v));
                return;
            }
            const Json& id = member(v, "id");
            if (!values::truthy(id)) return;
            // The feedback loop below makes its lookup key from episode_id with the same call. The
            // two must change together, or feedback no longer finds its episode.
            const std::string key = json_text::compact(id);
            auto it = by_id.find(key);
            if (it == by_id.end()) {
                by_id.emplace(key, episodes.size());
                // Replaces whatever the line itself held under this name, so the list starts empty
                // and is filled from feedback lines.
                v["feedbacks"] = Json::array();
                episodes.push_back(std::move(v));
            } else {
                Json& rec = episodes[it->second];
                // A repeated id updates the first record instead of adding another. Fields of the
                // later line win and those it lacks stay: {"id":"a","response":"x"} followed by
                // {"id":"a","error":"e"} gives one record with both response and error.
                for (auto& [k, val] : v.items()) rec[k] = std::move(val);
            }
        });
    } catch (...) {
        // A read error midway gives up the lines already gathered too, so the caller gets an empty
        // list rather than part of the logbook.
        warn("YZ defteri okunamadı (" + path + "): " + guard::current_what());
        return {Json::array(), "local"};
    }
    if (not_text || not_object)
        warn("YZ defteri okunamadı (" + path + "): " + std::to_string(not_text + not_object) +
             " satır atlandı (" + std::to_string(not_text) + " UTF-8 değil, " + std::to_string(not_object) +
             " nesne değil)");

    // Runs after the whole file is read, so a feedback line may stand before its episode. File
    // order is kept within an episode, which the loop below needs to tell which entry is last.
    // Feedback for an unknown id is dropped.
    for (Json& fb : feedbacks) {
        const Json& eid = member(fb, "episode_id");
        if (eid.is_null()) continue;
        auto it = by_id.find(json_text::compact(eid));
        if (it != by_id.end()) episodes[it->second]["feedbacks"].push_back(std::move(fb));
    }

    for (Json& ep : episodes) {
        Json last_updown = nullptr, last_any = nullptr, note = nullptr, corr = nullptr, fb_user = nullptr;
        // The last set value wins field by field, so a later feedback without a note leaves an
        // earlier note in force.
        for (const Json& fb : ep["feedbacks"]) {
            const Json& v = member(fb, "verdict");
            if (v == "up" || v == "down") last_updown = v;
            if (values::truthy(v)) last_any = v;
            if (set(fb, "note")) note = fb["note"];
            if (set(fb, "corrected_response")) corr = fb["corrected_response"];
            if (set(fb, "user")) fb_user = fb["user"];
        }
        // An up or down outranks any other verdict, even a later one: "up" followed by
        // "implicit_negative" stays "up". Without any verdict in the feedback lines, the episode's
        // own feedback field decides.
        ep["final_verdict"] = !last_updown.is_null() ? last_updown
                              : !last_any.is_null()  ? last_any
                                                     : member(ep, "feedback");
        ep["user_note"] = note;
        ep["corrected_response"] = corr;
        // The name from the feedback fills a gap and does not replace a user the episode already
        // has.
        if (!set(ep, "user") && values::truthy(fb_user)) ep["user"] = fb_user;
        ep["feedback_user"] = values::truthy(fb_user) ? fb_user : Json("");
    }

    std::vector<std::pair<double, std::size_t>> order;
    order.reserve(episodes.size());
    // Has to come after the loop above: the filter reads final_verdict, user_note and
    // corrected_response, and the user match reads feedback_user, which are set there.
    for (std::size_t i = 0; i < episodes.size(); ++i) {
        const Json& ep = episodes[i];
        if (!user.empty() && !user_matches(ep, user)) continue;
        if (!filtre.is_null() && !filtreye_uyar(ep, filtre)) continue;
        order.emplace_back(ts_key(ep), i);
    }
    // Newest first; being stable, it leaves records with equal times in file order. Sorting pairs
    // of time and index lets the records themselves be moved once, straight into the result.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    Json out = Json::array();
    for (const auto& [ts, i] : order) out.push_back(std::move(episodes[i]));
    return {std::move(out), "local"};
}

// The server's list, every page of it when asked; nothing when the server gave no answer.
std::optional<Json> server_list(const Json& filtre, const std::string& user, bool tum_sayfalar) {
    // The request can carry up, down and has_note. For has_tools and errors it goes out without a
    // filter, and kayitlari_yukle_kaynakli sifts the answer.
    const Json verdict = (filtre == "up" || filtre == "down") ? filtre : Json(nullptr);
    const bool has_note = filtre == "has_note";
    const Json user_arg = user.empty() ? Json(nullptr) : Json(user);
    if (!tum_sayfalar) return rag::fetch_server_episodes(verdict, has_note, user_arg, SUNUCU_SAYFASI);
    Json all = Json::array();
    for (long long offset = 0; offset < SUNUCU_AZAMI; offset += SUNUCU_SAYFASI) {
        auto page = rag::fetch_server_episodes(verdict, has_note, user_arg, SUNUCU_SAYFASI, double(offset));
        // A page missing in the middle would make the export look complete when it is not.
        if (!page) return std::nullopt;
        // The exception reaches the catch in kayitlari_yukle_kaynakli, which ends with the local
        // file for "auto" and with an empty list for "server".
        if (!page->is_array()) throw std::runtime_error("episodes bir liste değil");
        for (Json& e : *page) {
            // Holds the limit even when a page brings more than was asked for.
            if (all.size() >= std::size_t(SUNUCU_AZAMI)) break;
            all.push_back(std::move(e));
        }
        // A page that is not full is the last one. Moving its elements out left its size
        // unchanged, so the test still works here.
        if (page->size() < std::size_t(SUNUCU_SAYFASI)) break;
    }
    return all;
}

// ---- workbook ----

void check(lxw_error e, const char* what) {
    // Turns the library's return codes into exceptions, so an export stops at the first failed
    // call.
    if (e != LXW_NO_ERROR) throw std::runtime_error(std::string(what) + ": " + lxw_strerror(e));
}

// The most a workbook cell holds.
constexpr std::size_t HUCRE_AZAMI = 32767;

// Counts code points by skipping continuation bytes, so the cut never splits a character. With a
// limit of 2, "açb" is cut at byte 3, before the b, and leaves "aç".
std::string cut_to(std::string s, std::size_t max_cps) {
    std::size_t cps = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (cps == max_cps) {
            s.resize(i);
            break;
        }
        ++cps;
    }
    return s;
}

void write_cell(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const Json& v, lxw_format* fmt) {
    switch (v.type()) {
        case Json::value_t::string: {
            // Its lines kept and every other control written out, as the window shows a note:
            // the workbook is read by people and by other programs.
            const std::string s = cut_to(values::visible_controls_in_lines(v.get<std::string>()), HUCRE_AZAMI);
            // A string cell, never a formula: a prompt that begins with "=" stays a prompt.
            if (s.empty()) return check(worksheet_write_blank(ws, r, c, fmt), "hücre yazılamadı");
            return check(worksheet_write_string(ws, r, c, s.c_str(), fmt), "hücre yazılamadı");
        }
        case Json::value_t::boolean:
            return check(worksheet_write_boolean(ws, r, c, v.get<bool>() ? 1 : 0, fmt), "hücre yazılamadı");
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            // A number cell cannot hold NaN or infinity, so these leave a blank cell.
            if (std::isfinite(d)) return check(worksheet_write_number(ws, r, c, d, fmt), "hücre yazılamadı");
            return check(worksheet_write_blank(ws, r, c, fmt), "hücre yazılamadı");
        }
        case Json::value_t::array:
        case Json::value_t::object:
            // Becomes JSON text and goes back through the string case, so the same cut and control
            // handling apply. It recurses once, as the new value is a string.
            return write_cell(ws, r, c, Json(satir_metni(v)), fmt);
        default:
            // Null ends here. The blank is still written because it carries the format, which
            // keeps the cell's border.
            return check(worksheet_write_blank(ws, r, c, fmt), "hücre yazılamadı");
    }
}

// Shown in the time zone of the machine that runs the export, so the same record can read
// differently elsewhere.
std::string local_time(double ts, const char* form) {
    return QDateTime::fromMSecsSinceEpoch(qint64(ts * 1000.0)).toString(QString::fromLatin1(form)).toStdString();
}

// Closes the workbook when an exception leaves the export early, as closing is also what frees it.
// The result is ignored here, since a destructor must not throw.
struct BookGuard {
    lxw_workbook* book = nullptr;
    ~BookGuard() {
        if (book) workbook_close(book);
    }
};

void write_bytes(const QString& path, const QByteArray& bytes) {
    // Data goes to a temporary file that takes the target's place at commit(). If an exception
    // leaves before that, the earlier file stays as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) throw std::runtime_error(path.toStdString() + ": " + out.errorString().toStdString());
    if (out.write(bytes) != bytes.size() || !out.commit())
        throw std::runtime_error(path.toStdString() + ": " + out.errorString().toStdString());
}

// Creates the folders first because QSaveFile does not. Returns the absolute form for the write
// that follows.
QString absolute_with_folder(const std::string& path) {
    const QString abs = QFileInfo(QString::fromStdString(path)).absoluteFilePath();
    const QString dir = QFileInfo(abs).absolutePath();
    if (!QDir().mkpath(dir)) throw std::runtime_error("klasör oluşturulamadı: " + dir.toStdString());
    return abs;
}

}  // namespace

std::string satir_metni(const Json& value) {
    json_text::Style st;
    st.ensure_ascii = false;
    return json_text::dumps(value, st);
}

// The setting wins when it is set to something; a missing or empty one, or a failure while reading
// it, leads to the file under the application folder.
std::string _varsayilan_defter_yolu() {
    try {
        const auto v = config::get("AI_EPISODE_LOG_PATH");
        if (v && values::truthy(*v)) return values::text_of(*v);
    } catch (...) {
    }
    return (QDir(QString::fromStdString(config::get_app_dir())).filePath("_data/ai_episodes.jsonl")).toStdString();
}

// Empty when nobody is signed in or the lookup throws, so a record can still be written without a
// name.
std::string aktif_kullanici_adi() {
    try {
        const auto& u = account_control::account_control().current_user;
        if (u && !u->empty()) return *u;
    } catch (...) {
    }
    return {};
}

bool kayit_ekle(const Json& record, const std::string& dosya_yolu, const std::string& user) {
    if (!record.is_object() || record.empty()) return false;
    const std::string path = dosya_yolu.empty() ? _varsayilan_defter_yolu() : dosya_yolu;
    Json line = record;
    // Overwrites any kind the caller gave, since a record marked as feedback would be read back as
    // such. A ts already present is kept, while an empty user is filled in from the argument or,
    // failing that, the signed-in name.
    line["kind"] = "episode";
    if (!line.contains("ts")) line["ts"] = now_s();
    if (!set(line, "user")) line["user"] = !user.empty() ? user : aktif_kullanici_adi();
    const std::string text = satir_metni(line);
    if (auto err = append_line(path, text)) {
        warn("YZ defterine bölüm yazılamadı (" + path + "): " + *err);
        return false;
    }
    return true;
}

bool geri_bildirim_ekle(const Json& episode_id, const Json& verdict, const Json& note, const Json& corrected_response,
                        const std::string& reason, const std::string& user, const std::string& dosya_yolu,
                        const Json& ek_bilgiler) {
    // Without an id the line could not be joined to an episode, and without a verdict it would
    // carry no rating, so nothing is written.
    if (!values::truthy(episode_id) || !values::truthy(verdict)) return false;
    const std::string path = dosya_yolu.empty() ? _varsayilan_defter_yolu() : dosya_yolu;
    Json line = Json::object();
    line["kind"] = "feedback";
    line["episode_id"] = values::text_of(episode_id);
    line["ts"] = now_s();
    line["user"] = !user.empty() ? user : aktif_kullanici_adi();
    line["verdict"] = values::text_of(verdict);
    line["reason"] = reason;
    // An empty note is left out of the line altogether; load_local then keeps the one from an
    // earlier feedback.
    if (values::truthy(note)) line["note"] = values::strip(values::text_of(note));
    if (values::truthy(corrected_response))
        line["corrected_response"] = values::strip(values::text_of(corrected_response));
    // Copied last, so a key given here replaces a field of the same name set above, including kind
    // and verdict.
    if (ek_bilgiler.is_object())
        for (const auto& [k, v] : ek_bilgiler.items()) line[k] = v;
    const std::string text = satir_metni(line);
    if (auto err = append_line(path, text)) {
        warn("YZ defterine geri bildirim yazılamadı: " + *err);
        return false;
    }
    return true;
}

// Judges a record by its derived fields, so one from the local file must have been through the
// joining in load_local first.
bool filtreye_uyar(const Json& k, const Json& filtre) {
    if (filtre.is_null()) return true;
    if (filtre == "up") return member(k, "final_verdict") == "up";
    if (filtre == "down") return member(k, "final_verdict") == "down";
    if (filtre == "has_note") return set(k, "user_note") || set(k, "corrected_response");
    if (filtre == "has_tools") return set(k, "tool_calls");
    if (filtre == "errors") {
        // Covers more than errors: a false claim, a cancelled answer, or a tool call that failed
        // or was refused.
        if (set(k, "error") || set(k, "false_claim") || set(k, "canceled")) return true;
        const Json& calls = member(k, "tool_calls");
        if (!calls.is_array()) return false;
        for (const Json& c : calls) {
            const Json& approved = member(c, "approved");
            // Refused means an explicit false. A call without the approved field does not count as
            // refused.
            if (set(c, "is_error") || (approved.is_boolean() && !approved.get<bool>())) return true;
        }
        return false;
    }
    // An unknown filter name lets every record through.
    return true;
}

std::pair<Json, std::string> kayitlari_yukle_kaynakli(const std::string& dosya_yolu, const Json& filtre,
                                                      const std::string& kaynak, const std::string& user,
                                                      bool tum_sayfalar) {
    // Naming a file means reading that file, whatever kaynak says. When the server gives no
    // answer, the code goes on to the local file, and the second value of the pair tells the
    // caller which source was used.
    if ((kaynak == "auto" || kaynak == "server") && dosya_yolu.empty()) {
        try {
            if (auto eps = server_list(filtre, user, tum_sayfalar)) {
                if (!eps->is_array()) throw std::runtime_error("episodes bir liste değil");
                const bool own_filter = filtre == "has_tools" || filtre == "errors";
                Json kept = Json::array();
                for (Json& e : *eps) {
                    // One malformed element rejects the whole answer, rather than passing on a
                    // list with silent gaps.
                    if (!e.is_object()) throw std::runtime_error("bölüm bir nesne değil");
                    if (own_filter && !filtreye_uyar(e, filtre)) continue;
                    // Applied to the server's records as well, so both sources follow the same
                    // rule on whose record it is.
                    if (!user.empty() && !user_matches(e, user)) continue;
                    kept.push_back(std::move(e));
                }
                return {std::move(kept), "server"};
            }
        } catch (...) {
            if (kaynak == "server") return {Json::array(), "server"};
        }
    }
    return load_local(dosya_yolu, filtre, user);
}

Json kayitlari_yukle(const std::string& dosya_yolu, const Json& filtre, const std::string& kaynak,
                     const std::string& user, bool tum_sayfalar) {
    return kayitlari_yukle_kaynakli(dosya_yolu, filtre, kaynak, user, tum_sayfalar).first;
}

Json egitim_verisi_olustur(const std::string& dosya_yolu, const std::string& cikti_yolu, const std::string& format,
                           bool sadece_kaliteliler) {
    // Asks for all pages with no filter, as the choice of records is made below.
    const Json kayitlar = kayitlari_yukle(dosya_yolu, nullptr, "auto", {}, true);
    Json ornekler = Json::array();
    auto trimmed = [](const Json& v) { return v.is_null() ? std::string() : values::strip(values::text_of(v)); };
    for (const Json& k : kayitlar) {
        const std::string soru = trimmed(member(k, "message"));
        if (soru.empty()) continue;
        const std::string duzeltme = trimmed(member(k, "corrected_response"));
        const std::string yanit = trimmed(member(k, "response"));
        const Json& oy = member(k, "final_verdict");
        if (sadece_kaliteliler) {
            // A correction is enough to qualify, even for an answer voted down, because the
            // corrected text is what gets exported. False claims and cancelled answers are left
            // out even when corrected.
            if (duzeltme.empty() && oy != "up") continue;
            if (set(k, "false_claim") || set(k, "canceled")) continue;
        }
        // The correction takes the answer's place: response "4" with correction "5" exports "5"
        // and is_corrected true. With neither, there is nothing to learn from and the record is
        // skipped.
        const std::string hedef = duzeltme.empty() ? yanit : duzeltme;
        if (hedef.empty()) continue;
        const bool duzeltilmis = !duzeltme.empty();
        if (format == "alpaca") {
            std::string araclar;
            const Json& calls = member(k, "tool_calls");
            if (calls.is_array()) {
                for (const Json& c : calls) {
                    if (!araclar.empty()) araclar += '\n';
                    const Json& args = member(c, "args");
                    // A call without arguments is written with {}, so a tool named find gives
                    // "Araç: find({})". Calls are separated by LF within the one input string.
                    araclar += "Araç: " + as_text(member(c, "name")) + "(" +
                               (values::truthy(args) ? satir_metni(args) : std::string("{}")) + ")";
                }
            }
            ornekler.push_back(Json{{"instruction", soru},
                                    {"input", araclar},
                                    {"output", hedef},
                                    {"metadata", Json{{"episode_id", member(k, "id")},
                                                      {"verdict", oy},
                                                      {"is_corrected", duzeltilmis}}}});
        } else if (format == "sharegpt") {
            ornekler.push_back(
                Json{{"id", member(k, "id")},
                     {"messages", Json::array({Json{{"role", "user"}, {"content", soru}},
                                               Json{{"role", "assistant"}, {"content", hedef}}})},
                     {"metadata", Json{{"verdict", oy}, {"is_corrected", duzeltilmis}}}});
        }
    }
    // Without an output path the examples are just returned. Otherwise the file is built in memory
    // and written whole.
    if (!cikti_yolu.empty()) {
        const QString abs = absolute_with_folder(cikti_yolu);
        QByteArray bytes;
        for (const Json& o : ornekler) {
            bytes += QByteArray::fromStdString(satir_metni(o));
            bytes += '\n';
        }
        write_bytes(abs, bytes);
    }
    return ornekler;
}

// Returns the path as given or generated, not its absolute form. Failures to create, fill or save
// the workbook come out as exceptions.
std::string excel_aktar(const std::string& dosya_yolu, const std::string& cikti_yolu) {
    const Json kayitlar = kayitlari_yukle(dosya_yolu, nullptr, "auto", {}, true);
    std::string path = cikti_yolu;
    if (path.empty())
        path = QDir(QString::fromStdString(config::get_app_dir()))
                   .filePath("_data/exports/yz_kayit_defteri_" +
                             QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss") + ".xlsx")
                   .toStdString();
    const QString abs = absolute_with_folder(path);

    // libxlsxwriter writes a file by name: a temporary one, whose bytes then
    // replace the target whole, so a failed export leaves an earlier workbook.
    QTemporaryFile tmp(QDir::tempPath() + "/yz_kayit_defteri_XXXXXX.xlsx");
    if (!tmp.open()) throw std::runtime_error("geçici dosya açılamadı: " + tmp.errorString().toStdString());
    // Closed so the library can open it by name. The file itself stays until tmp is destroyed,
    // which also removes it after an exception.
    tmp.close();
    const QByteArray tmp_name = QFile::encodeName(tmp.fileName());
    {
        // Lives in its own block so the workbook is finished and released before its bytes are
        // read back.
        BookGuard g;
        g.book = workbook_new(tmp_name.constData());
        if (!g.book) throw std::runtime_error("çalışma kitabı açılamadı: " + path);
        lxw_worksheet* ws = workbook_add_worksheet(g.book, "AI Assistant Logbook");
        if (!ws) throw std::runtime_error("sayfa eklenemedi");

        lxw_format* head = workbook_add_format(g.book);
        format_set_font_name(head, "Segoe UI");
        format_set_font_size(head, 11);
        format_set_bold(head);
        format_set_font_color(head, 0xFFFFFF);
        format_set_pattern(head, LXW_PATTERN_SOLID);
        format_set_fg_color(head, 0x1A365D);
        format_set_bg_color(head, 0x1A365D);
        format_set_align(head, LXW_ALIGN_CENTER);
        format_set_align(head, LXW_ALIGN_VERTICAL_CENTER);
        format_set_text_wrap(head);

        // Formats belong to the workbook and are released with it. Three are made up front and
        // shared by the cells, instead of a new one for each cell.
        auto body_format = [&](std::optional<lxw_color_t> fill) {
            lxw_format* f = workbook_add_format(g.book);
            format_set_font_name(f, "Segoe UI");
            format_set_font_size(f, 10);
            format_set_border(f, LXW_BORDER_THIN);
            format_set_border_color(f, 0xE2E8F0);
            format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
            format_set_text_wrap(f);
            if (fill) {
                format_set_pattern(f, LXW_PATTERN_SOLID);
                format_set_fg_color(f, *fill);
                format_set_bg_color(f, *fill);
            }
            return f;
        };
        lxw_format* body = body_format(std::nullopt);
        lxw_format* up = body_format(0xDEF7EC);
        lxw_format* down = body_format(0xFDE8E8);

        static const char* const headers[] = {"Record No",  "Date / Time", "User Prompt",        "Tools Called",
                                              "AI Assistant Response", "Feedback", "User Note",
                                              "Corrected Response", "Duration (s)", "Error / Cancel"};
        // Headers, cells and widths are three parallel lists of ten; a new column must go into the
        // same place in each, and the bounds of the loops with it.
        for (lxw_col_t c = 0; c < 10; ++c) check(worksheet_write_string(ws, 0, c, headers[c], head), "başlık yazılamadı");
        check(worksheet_set_row(ws, 0, 28, nullptr), "satır yüksekliği");

        lxw_row_t r = 1;
        for (const Json& k : kayitlar) {
            const Json& ts = member(k, "ts");
            // A missing or zero time shows as "-" rather than as a date in 1970.
            const Json tarih = values::is_number(ts) && ts.get<double>() != 0.0
                                   ? Json(local_time(ts.get<double>(), "yyyy-MM-dd HH:mm:ss"))
                                   : Json("-");
            std::string araclar;
            const Json& calls = member(k, "tool_calls");
            if (calls.is_array() && !calls.empty()) {
                bool first = true;
                for (const Json& c : calls) {
                    if (!first) araclar += ", ";
                    first = false;
                    const Json& n = member(c, "name");
                    araclar += n.is_null() ? std::string() : values::text_of(n);
                }
            } else {
                araclar = "None";
            }
            const Json& oy = member(k, "final_verdict");
            const char* etiket = oy == "up"                  ? "👍 Positive"
                                 : oy == "down"              ? "👎 Negative"
                                 : oy == "implicit_negative" ? "⚠️ Quick Retry"
                                                             : "Not Rated";
            const Json& err = member(k, "error");
            // The first that applies is shown: a cancelled record that also has an error text
            // reads "Canceled".
            const Json hata = set(k, "canceled")      ? Json("Canceled")
                              : set(k, "false_claim") ? Json("False Claim")
                              : (!err.is_null() && !values::text_of(err).empty()) ? Json(values::text_of(err))
                                                                                  : Json("");
            const Json& sure = member(k, "duration_s");
            const Json cells[10] = {member(k, "id"),
                                    tarih,
                                    member(k, "message"),
                                    araclar,
                                    member(k, "response"),
                                    etiket,
                                    member(k, "user_note"),
                                    member(k, "corrected_response"),
                                    k.contains("duration_s") ? sure : Json(0),
                                    hata};
            for (lxw_col_t c = 0; c < 10; ++c) {
                lxw_format* f = body;
                // Column 5 is the feedback label. Other verdicts keep the plain body format there.
                if (c == 5 && oy == "up") f = up;
                if (c == 5 && oy == "down") f = down;
                write_cell(ws, r, c, cells[c], f);
            }
            ++r;
        }
        static const double widths[] = {14, 18, 35, 22, 45, 16, 30, 35, 12, 18};
        for (lxw_col_t c = 0; c < 10; ++c) check(worksheet_set_column(ws, c, c, widths[c], nullptr), "sütun genişliği");
        lxw_workbook* book = g.book;
        // Cleared before closing, since workbook_close frees the workbook even when it fails. If
        // check then throws, the guard would otherwise close it a second time.
        g.book = nullptr;
        // The library assembles the file at this call, so reading the temporary file any earlier
        // would not give a complete workbook.
        check(workbook_close(book), "çalışma kitabı kaydedilemedi");
    }
    QFile written(tmp.fileName());
    if (!written.open(QIODevice::ReadOnly)) throw std::runtime_error("çalışma kitabı okunamadı: " + written.errorString().toStdString());
    write_bytes(abs, written.readAll());
    return path;
}

}  // namespace defter
