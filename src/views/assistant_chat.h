#pragma once
// The assistant's chat dock: status row, context chip, the message list with
// its bubbles, the streamed answer, the inline approval card, the feedback
// row under an answer, the two-line input and Send/Stop. The wiring drives it
// on the window thread; the dock itself only reads the theme.

#include <QDockWidget>
#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTextEdit>
#include <QVariant>
#include <QVariantMap>

#include <array>
#include <memory>

class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace assistant_chat {

struct FontRow {
    const char* kind;
    const char* families;
    const char* size;
    const char* weight;
};
// Message kind -> (families, size, weight), in this order.
extern const FontRow FONTS[5];
inline constexpr const char* EMOJI_FONT = "'Segoe UI Emoji', 'Segoe UI Symbol'";

// The font declarations of a kind; an unknown or empty kind gets the assistant's.
QString _font_css(const QString& kind = QString());
// The text as shown: a zero-width space inside every run of more than 40
// characters without a blank, so a long word wraps instead of widening the list.
QString _breakable(const QString& text);

}  // namespace assistant_chat

// A word-wrapping label whose size hint follows its height at its width, so a
// bubble always shows its whole text however narrow the dock is.
class AkisEtiketi : public QLabel {
    Q_OBJECT
public:
    explicit AkisEtiketi(QWidget* parent = nullptr);
    explicit AkisEtiketi(const QString& text, QWidget* parent = nullptr);
    ~AkisEtiketi() override;

    // The text of an answer that is still arriving. It grows at its end, so it
    // is laid out in pieces cut at line starts and a new tick lays out only the
    // last piece; sizes and drawing stay those of the label's own layout, and
    // text() holds the whole text. Falls back to the label's own layout for
    // text that cannot be cut safely (right-to-left runs, carriage returns).
    void set_stream_text(const QString& text);
    // Any other text ends the streamed layout.
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Both cached per width, text, font and margins: the layout asks several
    // times per change and each answer lays out the whole text again.
    int heightForWidth(int w) const override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

public:
    struct Akis;  // the streamed layout, opaque

private:
    std::unique_ptr<Akis> _akis;
    // The label's own size for a width, from the streamed layout.
    QSize _akis_boyu(int w) const;
    // The streamed layout holds the label's current text and can stand in for it.
    bool _akis_gecerli() const;
    // Drops the cached sizes when anything they depend on changed.
    void _hfw_gecerli() const;
    mutable int _hfw_width = -1;
    mutable int _hfw_height = 0;
    mutable int _msh_width = -1;
    mutable QString _hfw_text;
    mutable QFont _hfw_font;
    mutable std::array<int, 12> _hfw_key{};
};

// Plain-text input two lines high: Enter sends, Shift+Enter breaks the line.
class ChatInput : public QTextEdit {
    Q_OBJECT
public:
    static constexpr int _GORUNUR_SATIR = 2;
    static constexpr int _QSS_DIKEY_PAY = 10;

    explicit ChatInput(QWidget* parent = nullptr);
    void _yukseklik_uygula();

signals:
    void submitted();

protected:
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

// The inline card that asks before an action runs.
class ApprovalCard : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
    QPointer<AkisEtiketi> _lbl;
    QPair<QPointer<QPushButton>, QPointer<QPushButton>> _btns;  // (Cancel, Approve)
};

// The row under an answer that asks for a vote.
class FeedbackRow : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QPointer<QLabel> _lbl;
};

class AiChatDock : public QDockWidget {
    Q_OBJECT
public:
    static constexpr int _RENDER_INTERVAL_MS = 90;
    // The most text one bubble holds; the rest of a longer answer stays in
    // the conversation record, and the bubble ends with a note that says so.
    static constexpr qsizetype BUBBLE_MAX_CHARS = 10000;
    using Block = QPair<QString, QPointer<QWidget>>;

    explicit AiChatDock(QWidget* parent = nullptr);

    void refresh_theme();

    void set_status(const QString& text, const QString& kind = QStringLiteral("info"));
    void set_context_chip(const QString& text);
    void add_user_message(const QString& text);
    void add_assistant_message(const QString& text);
    void add_system_note(const QString& text);

    void begin_stream();
    void append_stream(const QString& token);
    // What arrives next is another of the run's answers (a later request of
    // the run): set off from the text before it by one blank.
    void break_stream();
    void end_stream();
    // Ends the stream with the run's answer in it: an answer that never
    // streamed (the turn limit's words) is added as the bubble's last part.
    void end_stream(const QString& answer);

    void show_approval(const QString& title, const QString& detail = QString());
    void hide_approval();

    void show_feedback();
    void hide_feedback();

    void set_busy(bool busy);
    void clear_messages();
    QString take_input();

    // ---- widgets (absent once deleted) ----
    QPointer<QLabel> lbl_status;
    QPointer<QPushButton> btn_region;
    QPointer<QPushButton> btn_defter;
    QPointer<QPushButton> btn_clear;
    QPointer<QWidget> ctx_widget;
    QPointer<QLabel> lbl_context;
    QPointer<QPushButton> btn_ctx_clear;
    QPointer<QScrollArea> scroll;
    QPointer<QWidget> stream;
    QPointer<QVBoxLayout> stream_layout;
    QPointer<ChatInput> input;
    QPointer<QPushButton> btn_send;
    QPointer<QPushButton> btn_stop;
    QPointer<QPushButton> _btn_fb_up;
    QPointer<QPushButton> _btn_fb_down;

    // ---- state ----
    QList<Block> _blocks;
    QPointer<AkisEtiketi> _placeholder;
    QPointer<AkisEtiketi> _stream_label;
    QString _stream_buffer;
    bool _has_stream_buffer = false;  // the buffer is absent when false
    qsizetype _stream_hidden = 0;     // characters past the bubble's bound, counted only
    bool _stream_dirty = false;       // the buffer changed since the bubble was drawn
    bool _stream_break = false;       // the next piece begins another answer of the run
    // The last characters that arrived, kept past the bound too: whether the
    // bubble already ends with the run's answer.
    QString _stream_tail;
    // Pieces that still arrive for an answer the user cleared away are dropped
    // until the next answer begins.
    bool _stream_dropped = false;
    bool _busy = false;
    QPointer<ApprovalCard> _approval_card;
    QPointer<FeedbackRow> _feedback_row;
    bool _follow = true;
    bool _auto_scroll = false;
    QTimer* _render_timer = nullptr;
    QString _theme_name;
    bool _theme_check_due = false;
    QVariantMap _p;
    // Note buttons of voted rows; a new message closes them so a note cannot
    // land under a later answer.
    QList<QPointer<QPushButton>> _note_buttons;

    // ---- internals ----
    void _build_ui();
    AkisEtiketi* _bubble(const QString& text, const QString& kind);
    void _style_block(QWidget* w, const QString& kind);
    QWidget* _append(QWidget* w, const QString& kind);
    void _show_placeholder();
    void _clear_placeholder();
    void _alta_kaydir(bool zorla = false);
    void _alta_yapistir();
    void _on_scroll_range(int minimum, int maximum);
    void _on_scroll_moved(int value);
    AkisEtiketi* _ensure_stream_label();
    void _flush_stream();
    void _answer_approval(bool approved, ApprovalCard* card = nullptr);
    void _finish_approval(const QString& sonuc);
    QPushButton* oy_dugmesi(const QString& metin, const QString& ipucu, const QString& deger);
    void _on_feedback(const QString& verdict);
    void _prompt_feedback_note(const QString& verdict, QPushButton* btn_note);
    void _on_submit();
    void _on_clear();

signals:
    void messageSubmitted(const QString& text);
    void cancelRequested();
    void clearRequested();
    void regionSelectRequested();
    void contextClearRequested();
    void approvalAnswered(bool approved);
    void feedbackGiven(const QString& verdict, const QVariant& note, const QVariant& corrected);
    void defterRequested();

protected:
    void changeEvent(QEvent* e) override;

private:
    QVariantMap palette() const;
    void _finish_card(ApprovalCard* card, const QString& sonuc);
    void _detach(QWidget* w);
};
