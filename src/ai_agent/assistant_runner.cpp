/*
 * Probes the model service's health in one worker and carries out one assistant request in
 * another. A request with tools loops: stream an answer, run the calls in it, append their outputs
 * to the conversation, and ask again until an answer comes without calls or the turn limit is
 * reached. The conversation grows with each turn, while a separate record of calls, refused ones
 * included, goes into the result and is what a claim of action in the text is checked against. A
 * context overflow is met by trimming the history and sending once more. Stopping raises flags
 * that the loop reads between turns and between calls.
 */
#include "ai_agent/assistant_runner.h"

#include "ai_agent/client.h"
#include "ai_agent/prompts.h"
#include "ai_agent/rag.h"
#include "ai_agent/registry.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"

// The two probes fail independently: when the model check throws, its result is still a map with
// ok false, and the server check adds its fields to that same map. A single finished signal
// carries both.
void AiHealthWorker::run() {
    Json result;
    try {
        result = ai_client::AiClient().health();
    } catch (...) {
        // The failure text passes through _gizle before it reaches either the log or the result,
        // so both hold the same processed text.
        const std::string what = ai_client::_gizle(guard::current_what());
        applog::logger().warning("YZ sağlık kontrolü başarısız: " + what);
        result = Json{{"ok", false}, {"detail", what}, {"model", nullptr}};
    }
    try {
        const std::optional<Json> h = rag::health(2);
        // No reply, a reply that is not a map and an empty map all count as unanswered: server_ok
        // becomes false and the two episode fields stay absent.
        const bool answered = h && h->is_object() && !h->empty();
        result["server_ok"] = answered && values::truthy(values::member(*h, "ok"));
        if (answered) {
            result["server_episodes"] = values::member(*h, "episodes");
            result["server_retrievable"] = values::member(*h, "retrievable");
        }
    } catch (...) {
        applog::logger().info("YZ sunucu sağlık kontrolü atlandı: " + guard::current_what());
        result["server_ok"] = false;
    }
    emit finished(result);
}

// ---------------------------------------------------------------- agent run

#include "config.h"
#include "utils/helpers.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>

namespace {

const QString THINKING = QStringLiteral("Thinking\u2026");
const QString RESPONDING = QStringLiteral("Responding\u2026");
const QString VERIFYING = QStringLiteral("Verifying\u2026");
const QString REJECTED = QStringLiteral("Action rejected.");
const QString TRIMMED = QStringLiteral("Context trimmed, retrying\u2026");
const char* const REFUSED_MARK = "REDDEDILDI";
const char* const CORRECTION =
    "STOP. You wrote that you performed the action but never called the required tool \u2014 the action was NOT "
    "performed. Do not explain, do not apologize. Call the relevant tool NOW.";

QString q(const std::string& s) { return QString::fromStdString(s); }

// Compiled once and shared by every run; \b and \s in their Unicode sense.
QRegularExpression pattern(const char* utf8) {
    // No case-insensitive option is set, so the lower-case patterns below match only text that has
    // been lowered first, as _claims_action does.
    QRegularExpression re(QString::fromUtf8(utf8), QRegularExpression::UseUnicodePropertiesOption);
    re.optimize();
    return re;
}
const QRegularExpression& cumle_en() {
    // A sentence keeps its closing marks, because the question test needs them: "Done. Shall I?"
    // splits into "Done." and " Shall I?".
    static const QRegularExpression re = pattern(R"([^.!?;\n]+[.!?;\n]*)");
    return re;
}
const QRegularExpression& olumsuz_en() {
    static const QRegularExpression re = pattern(
        "\\b(?:not|no|never|cannot|unable|failed|fails|without|nothing|none|neither|nor|will|would|should|shall|"
        "could|might|if|once|until|want)\\b|n['\u2019]t\\b|['\u2019]ll\\b");
    return re;
}
const QRegularExpression& iddia_en_guclu() {
    // These verbs are taken as a claim on their own, with no subject or auxiliary needed.
    static const QRegularExpression re = pattern(
        "\\b(?:started|launched|initiated|created|executed|exported|generated|deleted|deactivated|zoomed|flew)\\b");
    return re;
}
const QRegularExpression& iddia_en_yardimcili() {
    // These verbs also occur in plain descriptions, so they need a subject, an auxiliary or
    // "successfully" beside them: "the layer was added" matches, "added layers" does not.
    static const QRegularExpression re = pattern(
        "\\b(?:i|i['\u2019]ve|i have|we|we['\u2019]ve|we have|has been|have been|was|were|is now|are now|"
        "successfully)\\s+(?:added|saved|removed|ran|run|performed|completed|opened|closed|turned (?:on|off)|"
        "switched (?:on|off)|enabled|disabled|activated|hid|hidden|focused|centered|centred|filtered|defined|"
        "produced)\\b|\\b(?:added|saved|removed|completed|opened|closed|enabled|disabled|activated|defined|"
        "filtered|performed|produced)\\s+successfully\\b");
    return re;
}
// Built when the module loads, not on a run's first answer.
[[maybe_unused]] const bool patterns_ready = (cumle_en(), olumsuz_en(), iddia_en_guclu(), iddia_en_yardimcili(), true);

bool ends_with_question(const QStringView s) {
    // Trailing blanks are skipped first, since a sentence may carry the newline that followed its
    // question mark.
    qsizetype end = s.size();
    while (end > 0 && s[end - 1].isSpace()) --end;
    return end > 0 && s[end - 1] == u'?';
}

// A value's text when it is non-empty text, else the fallback.
std::string text_or(const Json& v, const std::string& fallback) {
    return v.is_string() && !v.get_ref<const std::string&>().empty() ? v.get<std::string>() : fallback;
}

}  // namespace

// Judges each sentence by itself, so a negation in one does not hide a claim in the next: in "i
// could not export it. the layer was added." the first is skipped for "could" and "not", and the
// second returns true.
bool _ingilizce_iddia(const std::string& duz) {
    const QString text = QString::fromUtf8(duz.data(), qsizetype(duz.size()));
    auto it = cumle_en().globalMatch(text);
    while (it.hasNext()) {
        const QString sentence = it.next().captured(0);
        if (ends_with_question(sentence)) continue;
        if (olumsuz_en().match(sentence).hasMatch()) continue;
        if (iddia_en_guclu().match(sentence).hasMatch() || iddia_en_yardimcili().match(sentence).hasMatch())
            return true;
    }
    return false;
}

// Plain ASCII forms looked up as substrings, so "basladi" also finds "basladim". Keep the array
// size equal to the number of entries: a shortfall would leave null pointers, which
// std::string::find cannot take.
const std::array<const char*, 52> AssistantRunner::_IDDIA_KALIPLARI = {
    "baslatildi",      "baslatiliyor",    "baslattim",        "baslatmis",        "baslamistir",
    "basladi",         "baslatilmistir",  "olusturuldu",      "olusturdum",       "olusturulmustur",
    "eklendi",         "ekledim",         "eklenmistir",      "calistirildi",     "calistiriliyor",
    "calistirdim",     "gerceklestirildi", "gerceklestirilmistir", "tamamlandi",  "kaydedildi",
    "silindi",         "aktarildi",       "aktarilmistir",    "aktardim",         "uretildi",
    "uretilmistir",    "urettim",         "acildi",           "acilmistir",       "actim",
    "kapatildi",       "kapatilmistir",   "kapattim",         "kapandi",          "etkinlestirildi",
    "etkinlestirdim",  "gizlendi",        "odaklandi",        "odaklanmistir",    "odaklandim",
    "odakladim",       "odakladi",        "odakladik",        "yakinlastirildi",  "yakinlastirdim",
    "suzuldu",         "filtrelendi",     "tanimlandi",       "tanimladim",       "tanimlanmistir",
    "pasiflestirildi", "pasiflestirdim",
};

const QString AssistantRunner::WAITING_TEXT = QStringLiteral("Waiting for response\u2026");
// What the model reads as the tool's output after the user declines. The record of executed calls
// holds REFUSED_MARK for the same event.
const std::string AssistantRunner::RED_METNI =
    "{\"error\": \"The user did not approve this action. The action was NOT performed. Tell the user it was "
    "canceled and do not retry the same action.\"}";

AssistantRunner::AssistantRunner(const Json& messages_, const Json& tools_, ToolExecutor tool_executor_,
                                 ConfirmExecutor confirm_executor_, const Json& action_tools_,
                                 const std::string& user_message_, QObject* parent)
    : QObject(parent),
      messages(messages_.is_array() ? messages_ : Json::array()),
      tools(tools_),
      tool_executor(std::move(tool_executor_)),
      confirm_executor(std::move(confirm_executor_)),
      user_message(user_message_) {
    // Entries that are not text are dropped. If the set ends up empty, _did_action accepts a call
    // to any tool as an action.
    if (action_tools_.is_array())
        for (const Json& n : action_tools_)
            if (n.is_string()) action_tools.insert(n.get<std::string>());
    // A client that cannot be made (no model server set) fails the run, not the window.
    try {
        client.emplace();
        // The client shares the flag that stop() raises, so a stop can reach a request already
        // under way.
        client->abort = _abort;
    } catch (...) {
        // The text is kept until _stream_once finds no client and throws it, which lets the
        // failure reach the user through the normal error path.
        client_failure_ = guard::current_what();
    }
}

// Two flags are raised: is_running is what _canceled reads between steps and during streaming, and
// the shared abort flag is what the client was given in the constructor.
void AssistantRunner::stop() {
    is_running = false;
    _abort->store(true);
}

bool AssistantRunner::_canceled() const { return !is_running.load(); }

// Appends a block of fetched examples to the system message and returns how many examples it was
// built from. It returns 0 when nothing was added: feature off, no user message, no leading system
// message, no examples, or a failed fetch.
long long AssistantRunner::_inject_examples() {
    if (!config::get_bool("AI_RAG_ENABLED", false)) return 0;
    if (user_message.empty() || messages.empty()) return 0;
    const Json& first = messages[0];
    // This throw lies outside the try below, so it ends the run, while a failure inside the try
    // merely leaves the prompt without examples.
    if (!first.is_object()) throw std::runtime_error("the first message is not a map");
    if (values::member(first, "role") != "system") return 0;
    try {
        const Json examples = rag::fetch_examples(user_message, config::get_int("AI_RAG_K", 3),
                                                  config::get_double("AI_RAG_TIMEOUT", 3));
        if (!examples.is_array() || examples.empty()) return 0;
        const std::string block = prompts::build_examples_block(examples, config::get_int("AI_RAG_MAX_CHARS", 700));
        if (block.empty()) return 0;
        // A copy: the map itself stays the caller's.
        Json system = messages[0];
        const Json& content = values::member(system, "content");
        if (!content.is_null() && !content.is_string()) throw std::runtime_error("the system message has no text");
        // An absent or null content counts as empty text, so the block then becomes the whole
        // system message.
        system["content"] = (content.is_string() ? content.get<std::string>() : std::string()) + block;
        messages[0] = std::move(system);
        const auto n = static_cast<long long>(examples.size());
        applog::logger().info("YZ örnek getirme: " + std::to_string(n) + " örnek, " +
                              std::to_string(values::code_points(block)) + " karakter eklendi");
        return n;
    } catch (...) {
        applog::logger().warning("YZ örnek getirme başarısız: " + guard::current_what());
        return 0;
    }
}

// ---------------------------------------------------------------- overflow

std::optional<std::pair<long long, long long>> _pencere_tasmasi(const std::string& hata) {
    // Reads the two counts from the error text. "request (9000 tokens) exceeds the context size
    // (8192 tokens)" gives 9000 and 8192, requested first and window second.
    const auto m = AssistantRunner::_TASMA_DESENI().match(QString::fromUtf8(hata.data(), qsizetype(hata.size())));
    if (!m.hasMatch()) return std::nullopt;
    // Digits of any script, as the pattern takes them; a count past 64 bits is none.
    auto whole = [](const QString& digits) -> std::optional<long long> {
        long long v = 0;
        const auto cps = digits.toUcs4();
        for (const uint c : cps) {
            const int d = QChar::digitValue(char32_t(c));
            if (d < 0) return std::nullopt;
            // Tested before multiplying, as signed overflow is undefined. With v at
            // 922337203685477580 a last digit 7 still fits, giving the largest 64-bit value, while
            // 8 is turned down.
            if (v > (std::numeric_limits<long long>::max() - d) / 10) return std::nullopt;
            v = v * 10 + d;
        }
        return cps.isEmpty() ? std::nullopt : std::optional<long long>(v);
    };
    const auto requested = whole(m.captured(1));
    const auto window = whole(m.captured(2));
    // Both counts are needed for the excess, so one unreadable number makes the whole message
    // count as no overflow.
    if (!requested || !window) return std::nullopt;
    return std::make_pair(*requested, *window);
}

const QRegularExpression& AssistantRunner::_TASMA_DESENI() {
    static const QRegularExpression re = [] {
        // The dot also matches newlines, so the two counts may stand on different lines, and up to
        // four non-digits may lie between each label and its bracket.
        QRegularExpression r(QStringLiteral(R"(request\D{0,4}\((\d+)\s*tokens\).*?context size\D{0,4}\((\d+)\s*tokens\))"),
                             QRegularExpression::DotMatchesEverythingOption |
                                 QRegularExpression::UseUnicodePropertiesOption);
        r.optimize();
        return r;
    }();
    return re;
}

// fill_counts looks for {istenen} and {pencere} literally; a placeholder spelled otherwise would
// reach the user as it stands.
const std::string AssistantRunner::_TASMA_MESAJI =
    "The request does not fit in the model's context window ({istenen} tokens, window {pencere}). Trimming the "
    "history was not enough: the system prompt and tool schemas alone fill the window. The fix is to enlarge the "
    "window \u2014 see YZ_AJANI.md \u00a72 \"Ba\u011flam penceresi\".";

const std::string AssistantRunner::_TASMA_ARAC_MESAJI =
    "The tool result did not fit in the model's context window ({istenen} tokens, window {pencere}). Narrow the "
    "question: give a name, a region or a limit such as \"first 5\".";

// _kirp_gecmis recognises a correction turn by comparing a user message with this text exactly, so
// it must remain the same text that the agent loop sends.
const std::string AssistantRunner::DUZELTME_METNI = CORRECTION;

namespace {

// Added to the excess before it is converted to characters, so the cut goes somewhat past the
// reported overflow.
constexpr long long MARGIN_TOKENS = 64;
// The estimate that turns tokens into characters. An excess of 808 tokens asks for (808 + 64) * 3
// = 2616 characters.
constexpr long long CHARS_PER_TOKEN = 3;
// Lower bound, in code points, of the length asked for when a tool output is shortened.
constexpr long long SMALLEST_TARGET = 400;

// Measures the whole message as serialized, keys and role included. Non-ASCII letters are left
// unescaped, so "ı" counts as one character and not as the six of its escape.
long long json_length(const Json& m) {
    return static_cast<long long>(values::code_points(json_text::dumps(m, json_text::Style{.ensure_ascii = false})));
}

// Returns a reference into the message, which must therefore outlive it; the static empty string
// serves messages that have no textual role.
const std::string& role_of(const Json& m) {
    static const std::string none;
    const Json& r = values::member(m, "role");
    return r.is_string() ? r.get_ref<const std::string&>() : none;
}

// A message's content as text: empty when absent, empty or not a text.
std::string content_text(const Json& m) {
    const Json& c = values::member(m, "content");
    return c.is_string() ? c.get<std::string>() : std::string();
}

bool has_tool_calls(const Json& m) {
    const Json& tc = values::member(m, "tool_calls");
    return tc.is_array() && !tc.empty();
}

std::string fill_counts(std::string text, long long istenen, long long pencere) {
    // Replaces the first occurrence of each placeholder, and skips one that the text does not
    // contain.
    for (const auto& [key, value] : {std::pair<std::string, long long>{"{istenen}", istenen}, {"{pencere}", pencere}}) {
        const std::size_t at = text.find(key);
        if (at != std::string::npos) text.replace(at, key.size(), std::to_string(value));
    }
    return text;
}

}  // namespace

// Builds a shorter conversation: the system message stays, the exchange from the last real
// question onward stays, and the oldest messages between them go until the estimated size is met.
// If that is not enough, the tool outputs in the kept exchange are shortened. An empty result
// means that no trimming reaches the target, or that the counts show no overflow.
std::optional<Json> AssistantRunner::_kirp_gecmis(const Json& messages, long long istenen, long long pencere) {
    if (!messages.is_array()) return std::nullopt;
    if (istenen <= pencere) return std::nullopt;
    const long long excess = istenen - pencere;
    // The largest excess for which the margin and the multiplication still fit in 64 bits; beyond
    // it the need is set to the maximum instead of overflowing.
    constexpr long long cap = std::numeric_limits<long long>::max() / CHARS_PER_TOKEN - MARGIN_TOKENS;
    const long long needed = excess > cap ? std::numeric_limits<long long>::max() : (excess + MARGIN_TOKENS) * CHARS_PER_TOKEN;

    const auto n = static_cast<long long>(messages.size());
    const long long head = (n > 0 && role_of(messages[0]) == "system") ? 1 : 0;
    // After a correction turn the last user message is the correction, not the
    // question: the current exchange starts at the question, and older turns go
    // whole, an assistant's tool calls together with their results.
    long long last_user = -1, last_question = -1;
    // Walks backwards past correction turns to the newest real question, noting on the way the
    // newest user message of either kind.
    for (long long i = n - 1; i >= head; --i) {
        if (role_of(messages[i]) != "user") continue;
        if (last_user < 0) last_user = i;
        if (content_text(messages[i]) != DUZELTME_METNI) {
            last_question = i;
            break;
        }
    }
    // True when a correction follows the question. With system, user, assistant, question, claim,
    // correction at positions 0 to 5, the last user message is 5 and the question 3, so positions
    // 3 to 5 are kept and 1 and 2 may go.
    const bool corrected = last_user >= 0 && last_question >= 0 && last_question != last_user;
    if (last_question >= 0) last_user = last_question;
    // Without a user message the last message alone is protected.
    if (last_user < 0) last_user = n - 1;
    // An empty conversation, or one holding just the system message, has no tail; otherwise the
    // system message would be counted twice.
    const long long tail_count = head < n ? n - last_user : 0;
    const long long droppable_end = n - tail_count;

    long long dropped = 0, count = 0;
    const long long droppable = droppable_end - head;
    while (count < droppable && dropped < needed) {
        // Counts the message before stepping past it, so the one that crosses the target is
        // dropped too and the cut may exceed the need.
        dropped += json_length(messages[head + count]);
        ++count;
        if (corrected && has_tool_calls(messages[head + count - 1]))
            while (count < droppable && role_of(messages[head + count]) == "tool") {
                dropped += json_length(messages[head + count]);
                ++count;
            }
    }
    if (corrected)  // results whose call went are never left behind
        while (count < droppable && role_of(messages[head + count]) == "tool") ++count;

    Json tail = Json::array();
    for (long long i = droppable_end; i < n; ++i) tail.push_back(messages[i]);
    // Everything droppable is gone and characters are still missing, so the remainder has to come
    // from the tool outputs of the current exchange.
    if (dropped < needed) {
        std::optional<Json> shrunk = _arac_ciktilarini_kucult(tail, needed - dropped);
        if (!shrunk) return std::nullopt;
        tail = std::move(*shrunk);
    }
    Json out = Json::array();
    if (head == 1) out.push_back(messages[0]);
    for (long long i = head + count; i < droppable_end; ++i) out.push_back(messages[i]);
    for (Json& m : tail) out.push_back(std::move(m));
    return out;
}

// Shortens tool outputs, longest first, until the wanted number of characters is saved. It works
// on a copy and returns it only when the full saving is reached; a partial saving gives an empty
// result.
std::optional<Json> AssistantRunner::_arac_ciktilarini_kucult(const Json& mesajlar, long long gereken_kar) {
    if (!mesajlar.is_array()) return std::nullopt;
    Json out = mesajlar;
    std::vector<std::pair<long long, std::size_t>> tools_by_length;  // (length, position)
    for (std::size_t i = 0; i < out.size(); ++i)
        if (role_of(out[i]) == "tool")
            tools_by_length.emplace_back(static_cast<long long>(values::code_points(content_text(out[i]))), i);
    // The stable sort keeps outputs of equal length in conversation order, so the same history is
    // cut the same way each time.
    std::stable_sort(tools_by_length.begin(), tools_by_length.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    long long remaining = gereken_kar;
    for (const auto& [length, pos] : tools_by_length) {
        const std::string content = content_text(out[pos]);
        const Json parsed = json_text::try_loads(content);
        // An output that is not JSON is left whole, because _sigdir is given a parsed value.
        if (parsed.is_discarded()) continue;
        // Asks for no more than is still missing. A 5000-character output with 2616 to save gets
        // the target 2384; one of 2500 characters would go negative and gets 400.
        const long long target = std::max(length - remaining, SMALLEST_TARGET);
        const std::string short_text = registry::_sigdir(parsed, "kırpma", static_cast<std::size_t>(target));
        const long long gain = length - static_cast<long long>(values::code_points(short_text));
        // The shortened form can turn out no shorter than the original, in which case the original
        // stays.
        if (gain > 0) {
            Json copy = out[pos];
            copy["content"] = short_text;
            out[pos] = std::move(copy);
            remaining -= gain;
        }
        if (remaining <= 0) return out;
    }
    return std::nullopt;
}

void AssistantRunner::run() {
    // Client errors are caught inside and shown with their own text. Other exceptions are left to
    // guard::run, whose callback reports them as unexpected.
    guard::run(
        "YZ worker beklenmeyen hata: ",
        [this] {
            try {
                // Must come before either kind of request: it changes the system message they
                // send, and both results report the count.
                rag_examples = _inject_examples();
                // Without tool schemas or without an executor no call could be carried out, so the
                // request becomes a single plain answer.
                const bool agent = tools.is_array() && !tools.empty() && tool_executor;
                const Json result = agent ? _run_agent_loop() : _run_plain_chat();
                emit finished(result);
            } catch (const ai_client::AiClientError& e) {
                applog::logger().warning(std::string("YZ isteği başarısız: ") + e.what());
                emit error(QString::fromStdString(e.what()));
            }
        },
        nullptr, [this](const std::string& what) { emit error(q("Unexpected error: " + what)); });
}

Json AssistantRunner::_run_plain_chat() {
    const Json response = _stream_once(messages);
    Json out = Json::object();
    out["content"] = text_or(values::member(response, "content"), "");
    // A canceled answer still returns the text received with it, marked by this flag and not by an
    // error.
    out["canceled"] = values::member(response, "finish_reason") == "cancel";
    out["turns"] = 1;
    out["tool_calls"] = Json::array();
    out["rag_examples"] = rag_examples;
    if (values::member(response, "finish_reason") == "length") out["cut_off"] = true;
    _mark_broken_off(response, out);
    return out;
}

// Returns true when the answer ended in an error and the result has been filled in; the agent loop
// must then return at once, before it looks at the calls.
bool AssistantRunner::_mark_broken_off(const Json& response, Json& out) const {
    if (values::member(response, "finish_reason") != "error") return false;
    // The answer broke off: kept as far as it came, marked as such, and no call in it runs.
    const Json& calls = values::member(response, "cut_calls");
    if (calls.is_array() && !calls.empty())
        applog::logger().warning("YZ yanıtı yarıda kesildi; " + std::to_string(calls.size()) +
                                 " araç çağrısı çalıştırılmadı.");
    out["broken_off"] = true;
    out["error"] = text_or(values::member(response, "error"), ai_client::CUT_TEXT);
    // Set to an array in either case, so a reader of the result need not test for null.
    out["cut_calls"] = calls.is_array() ? calls : Json::array();
    if (values::truthy(values::member(response, "filtered"))) out["filtered"] = true;
    return true;
}

// Each refused call gets a record and a notice but no message in the conversation. The "error" key
// in the record's output keeps _did_action from taking it for an action.
void AssistantRunner::_refuse_calls_sharing_an_id(const Json& response) {
    const Json& refused = values::member(response, "refused_calls");
    if (!refused.is_array()) return;
    for (const Json& r : refused) {
        const std::string id = text_or(values::member(r, "id"), "?");
        std::string name = text_or(values::member(r, "name"), "?");
        // A name longer than any tool's cannot be a real one, so it is cut before it reaches the
        // record or the user.
        if (name.size() > _longest_tool_name()) name = values::first_code_points(name, 40) + "…";
        const std::string out = json_text::dumps(
            Json{{"error", "Two different tool calls came under the one id " + id + "; neither was run."}},
            json_text::Style{.ensure_ascii = false});
        _executed_calls.push_back(Json{{"name", name}, {"args", Json::object()}, {"output", out}});
        emit noticeGiven(q("⚠ The model sent two different tool calls under one id (" + id + ", " + name +
                           "): neither was run."));
    }
}

// Writes one record and one notice for all the lost pieces together, with no tool message, since
// there is no whole call to answer.
void AssistantRunner::_refuse_lost_pieces(const Json& response) {
    const Json& lost = values::member(response, "lost_calls");
    if (!lost.is_array() || lost.empty()) return;
    std::string names;
    std::set<std::string> seen;
    for (const Json& n : lost) {
        std::string name = text_or(n, "?");
        if (name.size() > _longest_tool_name()) name = values::first_code_points(name, 40) + "…";
        // Repeated names are listed once: "zoom", "zoom", "add" becomes "zoom, add". The
        // comparison is made after long names have been cut.
        if (seen.insert(name).second) names += (names.empty() ? "" : ", ") + name;
    }
    const std::string out = json_text::dumps(
        Json{{"error", "The tool call came in pieces that could not be joined into one call; no tool was run."}},
        json_text::Style{.ensure_ascii = false});
    _executed_calls.push_back(Json{{"name", names}, {"args", Json::object()}, {"output", out}});
    emit noticeGiven(q("⚠ The model sent tool-call pieces that could not be joined into whole calls, so no tool was "
                       "run (" + names + ")."));
}

// Sends a conversation and returns the model's answer. On a context overflow it trims the history
// and tries one more time; other client errors pass through unchanged.
Json AssistantRunner::_stream_once(const Json& msgs, const Json& tools_) {
    _reset_stream_state();
    if (!client) throw std::runtime_error(client_failure_);
    auto send = [&](const Json& list) {
        return client->chat(
            list, tools_, true, [this](const std::string& t) { _emit_token(t); }, [this] { return _canceled(); },
            nullptr, nullptr, [this](const std::string& c) { _emit_reasoning(c); });
    };
    try {
        return send(msgs);
    } catch (const ai_client::AiClientError& e) {
        // Counts carried by the exception itself take precedence; the message text is parsed only
        // when there are none.
        const auto pair = e.overflow ? e.overflow : _pencere_tasmasi(e.what());
        if (!pair) throw;
        const auto [istenen, pencere] = *pair;
        std::optional<Json> trimmed = _kirp_gecmis(msgs, istenen, pencere);
        if (!trimmed) {
            bool any_tool = false;
            // The advice depends on the cause: with a tool output in the conversation the user can
            // narrow the question, otherwise the window itself is too small.
            for (const Json& m : msgs) any_tool = any_tool || role_of(m) == "tool";
            throw ai_client::AiClientError(
                fill_counts(any_tool ? _TASMA_ARAC_MESAJI : _TASMA_MESAJI, istenen, pencere));
        }
        applog::logger().warning("YZ bağlam penceresi taştı (" + std::to_string(istenen) + "/" +
                                 std::to_string(pencere) + " token); geçmiş " + std::to_string(msgs.size()) +
                                 " → " + std::to_string(trimmed->size()) + " mesaja kırpıldı.");
        emit statusChanged(TRIMMED);
        // Later turns of the run go on from the shorter history.
        const Json* to_send = &*trimmed;
        // Compares addresses, not contents: it holds when the caller passed the member itself. The
        // trimmed list is then moved into the member, so the pointer must follow it there.
        if (&msgs == &messages) {
            messages = std::move(*trimmed);
            to_send = &messages;
        }
        // The second attempt is a new stream, so its first token has to announce the responding
        // status again.
        _reset_stream_state();
        return send(*to_send);  // one retry: its failure goes to the caller as it is
    }
}

void AssistantRunner::_reset_stream_state() {
    _saw_reasoning = false;
    _saw_content = false;
    emit statusChanged(WAITING_TEXT);
}

// The status changes on the first token of a stream; every token, that one included, is passed on.
void AssistantRunner::_emit_token(const std::string& token) {
    if (!_saw_content) {
        _saw_content = true;
        emit statusChanged(RESPONDING);
    }
    emit tokenReceived(q(token));
}

// The reasoning text itself is not forwarded; its first piece merely switches the status.
void AssistantRunner::_emit_reasoning(const std::string&) {
    if (!_saw_reasoning) {
        _saw_reasoning = true;
        emit statusChanged(THINKING);
    }
}

// The common shape of an agent result. The list of calls is copied, so it holds what had been
// recorded up to this moment.
Json AssistantRunner::_result(const std::string& content, bool canceled, long long turns, bool false_claim) const {
    Json out = Json::object();
    out["content"] = content;
    out["canceled"] = canceled;
    out["turns"] = turns;
    out["false_claim"] = false_claim;
    out["tool_calls"] = _executed_calls;
    out["rag_examples"] = rag_examples;
    return out;
}

// Each pass is one request to the model. It ends the run with a result, or extends the
// conversation with tool outputs or a correction and goes round again, so a correction uses up one
// of the allowed turns.
Json AssistantRunner::_run_agent_loop() {
    const long long limit = config::get_int("AI_MAX_TURNS", 8);
    for (long long turn = 1; turn <= limit; ++turn) {
        if (_canceled()) return _result("", true, turn);
        const Json response = _stream_once(messages, tools);
        const Json& tc = values::member(response, "tool_calls");
        const Json calls = tc.is_array() ? tc : Json::array();
        {
            Json out = _result(text_or(values::member(response, "content"), ""), false, turn);
            // Checked before anything else in the answer, so that calls from a broken-off stream
            // neither run nor get recorded as executed.
            if (_mark_broken_off(response, out)) return out;
        }
        // Both refusals come before the token-limit check, so their records are already in the
        // result if the answer was also cut off.
        _refuse_calls_sharing_an_id(response);
        _refuse_lost_pieces(response);
        if (values::member(response, "finish_reason") == "length") {
            // Cut off at the token limit: a call in it may be missing half its
            // arguments, so nothing of it runs and the user is told.
            if (!calls.empty())
                applog::logger().warning("YZ yanıtı token sınırında kesildi; " + std::to_string(calls.size()) +
                                         " araç çağrısı çalıştırılmadı.");
            const std::string text = text_or(values::member(response, "content"), "");
            Json out = _result(text, false, turn, _claims_action(text) && !_did_action());
            out["cut_off"] = true;
            return out;
        }
        if (calls.empty()) {
            const std::string text = text_or(values::member(response, "content"), "");
            // Calls refused or lost: the user was just told nothing ran, so the
            // model is not asked again (it could run the tool after all).
            const bool noted = values::truthy(values::member(response, "refused_calls")) ||
                               values::truthy(values::member(response, "lost_calls"));
            // A claim with no successful action behind it is challenged once per run. If the model
            // writes "The layer was added." without a call, the text and the correction join the
            // conversation; a second such answer is returned with false_claim set.
            if (!noted && !_nudged && tools.is_array() && !tools.empty() && _claims_action(text) && !_did_action()) {
                _nudged = true;
                applog::logger().warning("YZ aracı çağırmadan işlem yaptığını iddia etti — düzeltme isteniyor.");
                emit statusChanged(VERIFYING);
                messages.push_back(Json{{"role", "assistant"}, {"content", text}});
                messages.push_back(Json{{"role", "user"}, {"content", CORRECTION}});
                continue;
            }
            Json out = _result(text, values::member(response, "finish_reason") == "cancel", turn,
                               _claims_action(text) && !_did_action());
            if (noted) out["noted"] = true;
            return out;
        }
        // At most the cap of calls run; the next one carries the refusal for all
        // the rest, and the calls after it are left out of the conversation.
        const std::size_t run_n = std::min(calls.size(), MAX_TOOL_CALLS_PER_ANSWER);
        // Keeps the calls that will run plus one to carry the refusal. Were the cap 5, an answer
        // with 12 calls would keep 6. Each kept call needs a tool message with its id, as chat
        // APIs expect calls and results to pair up.
        Json kept = calls;
        if (calls.size() > run_n + 1) kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(run_n + 1), kept.end());
        messages.push_back(Json{{"role", "assistant"},
                                {"content", text_or(values::member(response, "content"), "")},
                                {"tool_calls", kept}});
        for (std::size_t i = 0; i < run_n; ++i) {
            if (_canceled()) return _result("", true, turn);
            // Comes before _execute_tool_call, so the user is not asked to confirm a call whose
            // arguments are unreadable.
            if (_refuse_broken_arguments(calls[i])) continue;
            _execute_tool_call(calls[i]);
        }
        if (calls.size() > run_n) {
            if (_canceled()) return _result("", true, turn);
            // Index run_n is the one extra call left in the kept list, so the refusal answers an
            // id that the conversation contains.
            _refuse_excess_calls(calls[run_n], calls.size(), calls.size() - run_n);
        }
    }
    const std::string n = std::to_string(limit);
    applog::logger().warning("YZ ajan döngüsü " + n + " tur limitine takıldı.");
    // Reached when every turn ended in calls or a correction, and also when the configured limit
    // is zero or less, in which case no request was sent.
    return _result("İşlem " + n + " adımda tamamlanamadı; isteği daha küçük parçalara bölerek tekrar dener misin?",
                   false, limit);
}

// The larger of the registry's longest name and the longest in this run's schemas, in bytes. Zero
// means that no names are known, and _execute_tool_call then skips its length check.
std::size_t AssistantRunner::_longest_tool_name() const {
    std::size_t n = registry::longest_name();
    if (tools.is_array())
        for (const Json& t : tools) {
            const Json& name = values::member(values::member(t, "function"), "name");
            if (name.is_string()) n = std::max(n, name.get_ref<const std::string&>().size());
        }
    return n;
}

// One refusal stands for all calls past the cap: a record, a tool message under the first excess
// call's id, and a notice. For 12 calls and a cap of 5 it would report 7 as not run.
void AssistantRunner::_refuse_excess_calls(const Json& first, std::size_t total, std::size_t count) {
    const std::string cap = std::to_string(MAX_TOOL_CALLS_PER_ANSWER);
    const std::string refusal = json_text::dumps(
        Json{{"error", "This answer asked for " + std::to_string(total) + " tool calls; only the first " + cap +
                           " were run. The other " + std::to_string(count) +
                           " were NOT run. Ask for at most " + cap + " tool calls in one answer."}},
        json_text::Style{.ensure_ascii = false});
    applog::logger().warning("YZ yanıtı " + std::to_string(total) + " araç çağrısı istedi; " + cap +
                             " tanesi çalıştı, " + std::to_string(count) + " tanesi reddedildi.");
    std::string name = text_or(values::member(values::member(first, "function"), "name"), "?");
    if (name.size() > _longest_tool_name()) name = values::first_code_points(name, 40) + "…";
    _executed_calls.push_back(Json{{"name", name}, {"args", Json::object()}, {"output", refusal}});
    messages.push_back(Json{{"role", "tool"},
                            {"tool_call_id", text_or(values::member(first, "id"), "")},
                            {"name", name},
                            {"content", refusal}});
    emit noticeGiven(q("⚠ The model asked for " + std::to_string(total) + " tool calls in one answer; only the first " +
                       cap + " were run and the other " + std::to_string(count) + " were refused."));
}

// Takes one call through confirmation and execution. Whichever way it ends, it adds one record and
// one tool message with the call's id, so the model gets an answer to each call handled here.
void AssistantRunner::_execute_tool_call(const Json& call) {
    const Json& f = values::member(call, "function");
    const Json fn = f.is_object() ? f : Json::object();
    const std::string name = text_or(values::member(fn, "name"), "?");
    const std::string call_id = text_or(values::member(call, "id"), "");
    // A name no tool has: refused before anything logs or shows it whole.
    if (const std::size_t longest = _longest_tool_name(); longest > 0 && name.size() > longest) {
        const std::string shown = values::first_code_points(name, 40) + "…";
        const std::string out =
            "{\"error\": \"Unknown tool: the name is longer than any tool's name. Nothing was run.\"}";
        emit toolStarted(q(shown), QStringLiteral("{}"));
        _executed_calls.push_back(Json{{"name", shown}, {"args", Json::object()}, {"output", out}});
        emit toolFinished(q(shown), q(out));
        messages.push_back(Json{{"role", "tool"}, {"tool_call_id", call_id}, {"name", shown}, {"content", out}});
        return;
    }
    const Json& raw_v = values::member(fn, "arguments");
    // The fallback is the text "{}", not a map, so a call without arguments goes through the same
    // decoding below and comes out as an empty map.
    const Json raw = values::truthy(raw_v) ? raw_v : Json("{}");
    // Arguments that decode to something other than a map go on as they are: the
    // registry refuses them, so no tool runs on defaults it was not sent.
    Json args;
    if (raw.is_string()) {
        const std::string& text = raw.get_ref<const std::string&>();
        args = json_text::try_loads(text);
        // The agent loop has already turned away undecodable text through
        // _refuse_broken_arguments, so this fallback matters when the method is called by another
        // route.
        if (args.is_discarded()) {
            applog::logger().warning("YZ aracı '" + values::visible_controls(name) + "' bozuk argüman gönderdi: " +
                                     values::visible_controls(values::first_code_points(text, 200)));
            args = Json::object();
        }
    } else {
        args = raw;
    }
    json_text::Style style;
    style.ensure_ascii = false;
    emit toolStarted(q(name), q(json_text::dumps(args, style)));

    // With no confirmation callback set, the tool runs without asking.
    if (confirm_executor) {
        bool approved = false;
        try {
            approved = confirm_executor(name, args);
        } catch (...) {
            applog::logger().warning("YZ onay akışı hata verdi (" + values::visible_controls(name) +
                                     "): " + guard::current_what());
            // A confirmation that throws counts as a refusal, so a fault in the dialog cannot let
            // an action through.
            approved = false;
        }
        if (!approved) {
            emit statusChanged(REJECTED);
            emit toolFinished(q(name), QStringLiteral("rejected"));
            // The record gets the short mark and approved false, both of which _did_action checks;
            // the model gets the fuller RED_METNI below.
            _executed_calls.push_back(
                Json{{"name", name}, {"args", args}, {"output", REFUSED_MARK}, {"approved", false}});
            messages.push_back(
                Json{{"role", "tool"}, {"tool_call_id", call_id}, {"name", name}, {"content", RED_METNI}});
            return;
        }
    }
    Json output_v;
    try {
        output_v = tool_executor ? tool_executor(name, args) : Json(nullptr);
    } catch (...) {
        const std::string what = guard::current_what();
        applog::logger().warning("YZ aracı '" + values::visible_controls(name) + "' hata verdi: " + what);
        // A tool that throws does not end the run: its failure becomes the output, and the model
        // can react to it on the next turn.
        output_v = "ERROR: " + what;
    }
    const std::string output = output_v.is_string() ? output_v.get<std::string>() : values::text_of(output_v);
    // Three lengths of one output: the record keeps 2000 code points, the signal shows 200, and
    // the model receives the whole text.
    _executed_calls.push_back(
        Json{{"name", name}, {"args", args}, {"output", values::first_code_points(output, 2000)}});
    emit toolFinished(q(name), q(values::first_code_points(output, 200)));
    messages.push_back(Json{{"role", "tool"}, {"tool_call_id", call_id}, {"name", name}, {"content", output}});
}

// Returns true when the call was refused and already answered, so the caller must not run it. Text
// cut short like {"a": is refused, and so is [1], which decodes but is not a map.
bool AssistantRunner::_refuse_broken_arguments(const Json& call) {
    const Json& fn = values::member(call, "function");
    const Json& raw = values::member(fn, "arguments");
    // Missing or empty arguments pass, because _execute_tool_call replaces them with an empty map.
    if (!values::truthy(raw) || raw.is_object()) return false;
    if (raw.is_string()) {
        const Json decoded = json_text::try_loads(raw.get_ref<const std::string&>());
        if (!decoded.is_discarded() && decoded.is_object()) return false;
    }
    const std::string name = text_or(values::member(fn, "name"), "?");
    // The record's args is text here, unlike in other records, since there is no map to store.
    const std::string text = raw.is_string() ? raw.get<std::string>() : json_text::compact(raw);
    applog::logger().warning("YZ aracı '" + values::visible_controls(name) + "' bozuk argüman gönderdi, çalıştırılmadı: " +
                             values::visible_controls(values::first_code_points(text, 200)));
    json_text::Style style;
    style.ensure_ascii = false;
    const std::string output = json_text::dumps(
        Json{{"error", "arguments are not valid JSON: " + values::first_code_points(text, 200) +
                           " — the tool was NOT run. Send the call again with its arguments as one JSON "
                           "object."}},
        style);
    _executed_calls.push_back(Json{{"name", name}, {"args", text}, {"output", values::first_code_points(output, 2000)}});
    emit toolFinished(q(name), q(values::first_code_points(output, 200)));
    messages.push_back(Json{{"role", "tool"},
                            {"tool_call_id", text_or(values::member(call, "id"), "")},
                            {"name", name},
                            {"content", output}});
    return true;
}

bool AssistantRunner::_claims_action(const std::string& text) const {
    if (text.empty()) return false;
    std::string duz;
    try {
        // The Turkish forms are spelled in ASCII, so the text has to be normalized before the
        // search. If that throws, plain lower-casing still serves the English patterns.
        duz = helpers::normalize_tr(text);
    } catch (...) {
        duz = QString::fromUtf8(text.data(), qsizetype(text.size())).toLower().toStdString();
    }
    // The Turkish forms are tried first and are not filtered for negation or questions; that
    // filtering belongs to the English check.
    for (const char* form : _IDDIA_KALIPLARI)
        if (duz.find(form) != std::string::npos) return true;
    return _ingilizce_iddia(duz);
}

// True as soon as one record shows an action that went through, in whichever turn of the run it
// happened. Refused, rejected and failed calls are passed over.
bool AssistantRunner::_did_action() const {
    for (const Json& rec : _executed_calls) {
        const Json& name = values::member(rec, "name");
        // With a set of action tools given, calls to other tools, such as a mere query, do not
        // back up a claim.
        if (!action_tools.empty() && (!name.is_string() || !action_tools.count(name.get<std::string>()))) continue;
        const Json& approved = values::member(rec, "approved");
        // The field is written only on a rejection, so an absent one means that the call was not
        // declined.
        if (!approved.is_null() && !values::truthy(approved)) continue;
        const std::string output = text_or(values::member(rec, "output"), "");
        // The quoted key is searched for as text, not parsed, so an output that contains it at any
        // depth counts as failed.
        if (output.find("\"error\"") != std::string::npos || output == REFUSED_MARK) continue;
        return true;
    }
    return false;
}
