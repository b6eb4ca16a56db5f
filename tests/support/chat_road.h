#pragma once
// The chat dock as a user reads and presses it in the real window: the texts
// of its bubbles, notes and card, the card's buttons, a question typed and
// sent with Send, the run awaited; and the stand-in model's request record.

#include "config.h"
#include "support/assistant_episode.h"
#include "support/window_test.h"
#include "views/assistant_chat.h"
#include "window/desk_shell.h"

#include <QLabel>
#include <QPushButton>
#include <QStringList>

#include <string>

namespace chat_road {

// A label's text without the zero-width breaks long words get.
inline QString plain(const QString& t) { return QString(t).remove(QChar(0x200B)); }

// The texts of the bubbles of one kind ("system", "assistant", "user"), in order.
inline QStringList bubbles(AiChatDock* d, const char* kind) {
    QStringList out;
    for (const auto& b : d->_blocks)
        if (b.first == QLatin1String(kind))
            if (auto* l = qobject_cast<QLabel*>(b.second.data())) out << plain(l->text());
    return out;
}
inline QStringList notes(AiChatDock* d) { return bubbles(d, "system"); }

inline bool has_note_starting(AiChatDock* d, const QString& head) {
    for (const QString& n : notes(d))
        if (n.startsWith(head)) return true;
    return false;
}

// The open card's Approve (or Cancel) button; null when no card is open.
inline QPushButton* card_button(AiChatDock* d, bool approve) {
    if (!d->_approval_card) return nullptr;
    return approve ? d->_approval_card->_btns.second.data() : d->_approval_card->_btns.first.data();
}

// Title and detail as the open card shows them.
inline QStringList card_texts(AiChatDock* d) {
    QStringList out;
    if (!d->_approval_card) return out;
    for (QLabel* l : d->_approval_card->findChildren<QLabel*>()) out << plain(l->text());
    return out;
}

// The question typed into the input and sent with the Send button.
inline void ask(AiChatDock* d, const QString& question) {
    d->input->setPlainText(question);
    emit d->btn_send->clicked();
}

// Waits for the open card and presses its Approve through the button's signal.
inline bool approve_next_card(AiChatDock* d, int ms = 20000) {
    if (!test_support::wait_until([&] { return card_button(d, true) != nullptr; }, ms)) return false;
    emit card_button(d, true)->clicked();
    return true;
}

inline bool run_ended(MainWindow& w, int ms = 30000) {
    return test_support::wait_until([&] { return !w.ai_thread && !w.ai_dock->_busy; }, ms);
}

// The window's assistant pointed at the stand-in model and its logbook.
inline void point_at(assistant_episode::Model& model) {
    const std::string llm = model.llm_url();
    config::set("AI_ENABLED", true);
    config::set("AI_CHAT_BASE_URL", llm);
    config::set("AI_SERVER_URL", llm.substr(0, llm.size() - 4));
    config::set("AI_SERVER_TOKEN", "t");
    config::set("AI_TIMEOUT", 10);
    config::set("AI_HEALTH_TIMEOUT", 3);
    config::set("AI_APPROVAL_TIMEOUT", 120);
}

// The context record the model was sent with a request (the one-line JSON in
// its system message), or null.
inline Json context_sent(const Json& request) {
    for (const Json& m : request.value("messages", Json::array())) {
        if (m.value("role", "") != "system" || !m["content"].is_string()) continue;
        for (const QString& line : QString::fromStdString(m["content"].get<std::string>()).split('\n')) {
            if (!line.startsWith('{')) continue;
            try {
                const Json j = Json::parse(line.toStdString());
                if (j.is_object() && j.contains("radar_count")) return j;
            } catch (const std::exception&) {
            }
        }
    }
    return nullptr;
}

// The tool answers the model was sent back (role "tool"), joined by newlines.
inline std::string tool_answers(const Json& request) {
    std::string out;
    for (const Json& m : request.value("messages", Json::array()))
        if (m.value("role", "") == "tool") out += m.value("content", "") + "\n";
    return out;
}

}  // namespace chat_road
