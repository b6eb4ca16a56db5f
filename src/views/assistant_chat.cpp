#include "views/assistant_chat.h"

#include "utils/values.h"
#include "views/skin_control.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QtMath>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace assistant_chat {

const FontRow FONTS[5] = {
    {"user", "'Segoe UI Semibold', 'Segoe UI', sans-serif", "10pt", "bold"},
    {"assistant", "Georgia, 'Times New Roman', serif", "10.5pt", "normal"},
    {"system", "Consolas, 'Courier New', monospace", "8.5pt", "normal"},
    {"approval", "'Segoe UI Semibold', 'Segoe UI', sans-serif", "9.5pt", "bold"},
    {"feedback", "'Segoe UI', sans-serif", "9pt", "normal"},
};

QString _font_css(const QString& kind) {
    const FontRow* row = &FONTS[1];
    for (const FontRow& r : FONTS)
        if (kind == QLatin1String(r.kind)) row = &r;
    return QStringLiteral("font-family: %1; font-size: %2; font-weight: %3;")
        .arg(QString::fromUtf8(row->families), QString::fromUtf8(row->size), QString::fromUtf8(row->weight));
}

}  // namespace assistant_chat


namespace {

// A label wraps only between words, so one very long word would widen the
// whole list past the dock. Runs longer than this get break opportunities.
constexpr int LONG_RUN = 40;

}  // namespace

namespace assistant_chat {

QString _breakable(const QString& text) {
    int run = 0;
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        run = text.at(i).isSpace() ? 0 : run + 1;
        if (run > LONG_RUN) break;
    }
    if (i == text.size()) return text;  // the common case: nothing to do, no copy
    QString out;
    out.reserve(text.size() + text.size() / LONG_RUN + 1);
    run = 0;
    for (qsizetype k = 0; k < text.size(); ++k) {
        const QChar c = text.at(k);
        if (c.isSpace()) run = 0;
        else if (++run > LONG_RUN && !c.isLowSurrogate()) {
            out += QChar(0x200B);
            run = 1;
        }
        out += c;
    }
    return out;
}

}  // namespace assistant_chat

using assistant_chat::_breakable;
using assistant_chat::_font_css;
using assistant_chat::EMOJI_FONT;

// ---- AkisEtiketi: the streamed layout ----
//
// A selectable label lays its whole text out again for every size question
// (several per change) and for painting, which for a long answer is tens of
// milliseconds a tick. While an answer streams only its end changes, so the
// text is laid out as a row of documents, each holding a piece that begins at
// a line start of the whole text's layout: lines before a cut never change as
// text is appended, and the last piece alone is laid out again. Each document
// is set up as the label sets up its own, so lines, sizes and pixels match.

namespace {

// A last piece longer than this is cut at its latest safe line start.
constexpr qsizetype PIECE_MIN = 1200;

// Where a piece may end: every character is kept at its index (a carriage
// return or a paragraph separator would merge or add blocks).
bool stream_safe(QStringView text) {
    for (const QChar c : text)
        if (c == QLatin1Char('\r') || c == QChar::ParagraphSeparator || c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1)
            return false;
    return true;
}

bool word_end(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QChar(0x200B); }

// A paragraph cut in its middle must keep the direction and the bidi levels of
// the whole: its part before the cut is left-to-right text (a strong L and no
// right-to-left or embedding character). For the paragraph starting at `from`:
// the first strong L and the first character that forbids a cut.
struct ParagraphDirection {
    qsizetype first_l = -1;
    qsizetype first_bad = -1;
};

ParagraphDirection paragraph_direction(QStringView text, qsizetype from) {
    ParagraphDirection d;
    for (qsizetype i = from; i < text.size() && text.at(i) != QLatin1Char('\n'); ++i) {
        const qsizetype at = i;
        char32_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            u = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        switch (QChar::direction(u)) {
        case QChar::DirL:
            if (d.first_l < 0) d.first_l = at;
            break;
        case QChar::DirR: case QChar::DirAL: case QChar::DirAN: case QChar::DirLRE: case QChar::DirLRO:
        case QChar::DirRLE: case QChar::DirRLO: case QChar::DirPDF: case QChar::DirLRI: case QChar::DirRLI:
        case QChar::DirFSI: case QChar::DirPDI: d.first_bad = at; return d;
        default: break;
        }
    }
    return d;
}

struct Piece {
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype next = 0;    // where the next piece starts: at end, or after the paragraph break there
    qsizetype guard = 0;   // the text up to here must stay for the cut to hold
    bool continues = false;  // begins inside a paragraph (left to right)
    std::unique_ptr<QTextDocument> doc;
    QSizeF size;
};

}  // namespace

// The pieces of one text laid out at one text width.
struct StreamLayout {
    qreal width = 0;
    QString text;
    std::vector<Piece> pieces;
    QSizeF size;  // as the label's document would report it
    quint64 used = 0;
};

struct AkisEtiketi::Akis {
    QString text;
    QFont font;
    Qt::Alignment align;
    std::vector<StreamLayout> layouts;  // a few widths: sizing, painting, the narrowest
    quint64 clock = 0;
};

namespace {

std::unique_ptr<QTextDocument> piece_doc(QStringView text, const QFont& font, Qt::Alignment align, qreal width,
                                         bool continues) {
    auto doc = std::make_unique<QTextDocument>();
    doc->setUndoRedoEnabled(false);
    doc->setDefaultFont(font);
    doc->setPlainText(text.toString());
    if (continues) {
        QTextCursor c(doc.get());
        QTextBlockFormat f = c.blockFormat();
        f.setLayoutDirection(Qt::LeftToRight);
        c.setBlockFormat(f);
    }
    QTextOption opt = doc->defaultTextOption();
    opt.setAlignment(align);
    opt.setWrapMode(QTextOption::WordWrap);
    doc->setDefaultTextOption(opt);
    QTextFrameFormat fmt = doc->rootFrame()->frameFormat();
    fmt.setMargin(0);
    doc->rootFrame()->setFrameFormat(fmt);
    doc->setTextWidth(width);
    return doc;
}

void lay_piece(Piece& p, const QString& text, const QFont& font, Qt::Alignment align, qreal width) {
    p.doc = piece_doc(QStringView(text).mid(p.start, p.end - p.start), font, align, width, p.continues);
    p.size = p.doc->documentLayout()->documentSize();
}

// Cuts the last piece at its latest line start that later text cannot move.
bool cut_last(StreamLayout& L, const QFont& font, Qt::Alignment align) {
    Piece& last = L.pieces.back();
    const QString& T = L.text;
    qsizetype para_seen = -1;
    ParagraphDirection dir;
    for (QTextBlock b = last.doc->lastBlock(); b.isValid(); b = b.previous()) {
        const QTextLayout* tl = b.layout();
        for (int i = tl ? tl->lineCount() - 1 : -1; i >= 0; --i) {
            const qsizetype at = last.start + b.position() + tl->lineAt(i).textStart();
            if (at - last.start < PIECE_MIN / 2) return false;
            Piece head;
            head.start = last.start;
            head.continues = last.continues;
            Piece tail;
            tail.start = at;
            tail.end = last.end;
            if (i == 0) {  // a paragraph begins here
                if (T.at(at - 1) != QLatin1Char('\n')) continue;
                head.end = at - 1;
                head.next = at;
                head.guard = at;
            } else {
                if (T.at(at - 1) != QLatin1Char(' ') && T.at(at - 1) != QChar(0x200B)) continue;
                qsizetype g = at;
                while (g < T.size() && !word_end(T.at(g))) ++g;
                if (g >= T.size()) continue;  // the first word of the line may still grow
                const qsizetype para = T.lastIndexOf(QLatin1Char('\n'), at - 1) + 1;
                if (para != para_seen) {
                    dir = paragraph_direction(T, para);
                    para_seen = para;
                }
                const bool ltr = dir.first_l >= 0 && dir.first_l < at && (dir.first_bad < 0 || dir.first_bad >= at);
                if (!ltr) continue;
                head.end = at;
                head.next = at;
                head.guard = g + 1;
                tail.continues = true;
            }
            lay_piece(head, T, font, align, L.width);
            lay_piece(tail, T, font, align, L.width);
            L.pieces.back() = std::move(head);
            L.pieces.push_back(std::move(tail));
            return true;
        }
    }
    return false;
}

// Brings a layout to the new text: keeps the pieces whose cut still holds and
// lays out the rest again.
void update_layout(StreamLayout& L, const QString& text, const QFont& font, Qt::Alignment align) {
    qsizetype same = 0;
    const qsizetype n = std::min(L.text.size(), text.size());
    while (same < n && L.text.at(same) == text.at(same)) ++same;
    if (same == L.text.size() && same == text.size() && !L.pieces.empty()) return;
    // Every piece but the last ends at a cut.
    if (!L.pieces.empty()) L.pieces.pop_back();
    while (!L.pieces.empty() && L.pieces.back().guard > same) L.pieces.pop_back();
    L.text = text;
    Piece tail;
    if (!L.pieces.empty()) {
        const Piece& prev = L.pieces.back();
        tail.start = prev.next;
        tail.continues = prev.next == prev.end;
    }
    tail.end = text.size();
    lay_piece(tail, text, font, align, L.width);
    L.pieces.push_back(std::move(tail));
    while (L.pieces.back().end - L.pieces.back().start > PIECE_MIN && cut_last(L, font, align)) {
    }
    qreal h = 0;
    qreal w = 0;
    for (const Piece& p : L.pieces) {
        h += p.size.height();
        w = std::max(w, p.size.width());
    }
    L.size = QSizeF(w, h);
}

}  // namespace

AkisEtiketi::AkisEtiketi(QWidget* parent) : QLabel(parent) {}
AkisEtiketi::AkisEtiketi(const QString& text, QWidget* parent) : QLabel(text, parent) {}
AkisEtiketi::~AkisEtiketi() = default;

void AkisEtiketi::setText(const QString& text) {
    _akis.reset();
    QLabel::setText(text);
}

void AkisEtiketi::set_stream_text(const QString& text) {
    if (!stream_safe(text)) {
        _akis.reset();
        QLabel::setText(text);
        return;
    }
    if (!_akis) _akis = std::make_unique<Akis>();
    _akis->text = text;
    QLabel::setText(text);
}

bool AkisEtiketi::_akis_gecerli() const {
    return _akis && wordWrap() && textFormat() == Qt::PlainText && !buddy() && minimumSize().isNull() &&
           text() == _akis->text;
}

namespace {

// What the label adds around its text: twice its margin and, with a frame and
// no indent of its own, an indent from the width of an "x" (sizes use the
// whole of it, drawing half, as the label does).
struct Extras {
    int h = 0;
    int v = 0;
};

Extras size_extras(const QLabel* l, Qt::Alignment align) {
    Extras e{2 * l->margin(), 2 * l->margin()};
    int m = l->indent();
    if (m < 0 && l->frameWidth()) m = l->fontMetrics().horizontalAdvance(QLatin1Char('x')) - l->margin() * 2;
    if (m > 0) {
        if (align & (Qt::AlignLeft | Qt::AlignRight)) e.h += m;
        if (align & (Qt::AlignTop | Qt::AlignBottom)) e.v += m;
    }
    return e;
}

QRect document_rect(const QLabel* l, Qt::Alignment align) {
    QRect cr = l->contentsRect();
    const int mg = l->margin();
    cr.adjust(mg, mg, -mg, -mg);
    int m = l->indent();
    if (m < 0 && l->frameWidth()) m = l->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - mg;
    if (m > 0) {
        if (align & Qt::AlignLeft) cr.setLeft(cr.left() + m);
        if (align & Qt::AlignRight) cr.setRight(cr.right() - m);
        if (align & Qt::AlignTop) cr.setTop(cr.top() + m);
        if (align & Qt::AlignBottom) cr.setBottom(cr.bottom() - m);
    }
    return cr;
}

// The label's document has no text direction of its own.
Qt::Alignment visual_align(const QLabel* l) { return QStyle::visualAlignment(Qt::LayoutDirectionAuto, l->alignment()); }

const StreamLayout& layout_at(AkisEtiketi::Akis& a, const QFont& font, Qt::Alignment doc_align, qreal width) {
    if (a.font != font || a.align != doc_align) {
        a.layouts.clear();
        a.font = font;
        a.align = doc_align;
    }
    StreamLayout* L = nullptr;
    for (StreamLayout& s : a.layouts)
        if (s.width == width) L = &s;
    if (!L) {
        if (a.layouts.size() >= 4)
            a.layouts.erase(std::min_element(a.layouts.begin(), a.layouts.end(),
                                             [](const StreamLayout& x, const StreamLayout& y) { return x.used < y.used; }));
        a.layouts.emplace_back();
        L = &a.layouts.back();
        L->width = width;
    }
    L->used = ++a.clock;
    update_layout(*L, a.text, font, doc_align);
    return *L;
}

}  // namespace

// ---- AkisEtiketi ----

namespace {
// The alignment the label gives its document: its own, tabs expanded, wrapping.
Qt::Alignment doc_align(const QLabel* l) {
    return l->alignment() | Qt::Alignment(int(Qt::TextExpandTabs) | (l->wordWrap() ? int(Qt::TextWordWrap) : 0));
}
}  // namespace

QSize AkisEtiketi::_akis_boyu(int w) const {
    const Extras e = size_extras(this, visual_align(this));
    const QMargins cm = contentsMargins();
    const QSize cms(cm.left() + cm.right(), cm.top() + cm.bottom());
    const int tw = std::max(w - e.h - cms.width(), 0);
    const StreamLayout& L = layout_at(*_akis, font(), doc_align(this), tw);
    const QSize br(qCeil(L.size.width()), qCeil(L.size.height()));
    return (QSize(br.width() + e.h, br.height() + e.v) + cms).expandedTo(minimumSize());
}

QSize AkisEtiketi::sizeHint() const {
    const int w = width();
    if (w > 0 && wordWrap()) return QSize(w, heightForWidth(w));
    return QLabel::sizeHint();
}

QSize AkisEtiketi::minimumSizeHint() const {
    const int w = width();
    if (w > 0 && wordWrap()) {
        _hfw_gecerli();
        if (_msh_width < 0) _msh_width = _akis_gecerli() ? _akis_boyu(0).width() : QLabel::minimumSizeHint().width();
        return QSize(_msh_width, heightForWidth(w));
    }
    return QLabel::minimumSizeHint();
}

void AkisEtiketi::_hfw_gecerli() const {
    // Everything the label's sizes depend on besides the width: a new style
    // sheet that only recolours (a theme switch) keeps the answers.
    const QMargins cm = contentsMargins();
    const std::array<int, 12> key{frameWidth(), margin(),     indent(),     int(alignment()), int(wordWrap()),
                                  minimumWidth(), minimumHeight(), cm.left(), cm.top(),        cm.right(),
                                  cm.bottom(),    int(textFormat())};
    if (key != _hfw_key || font() != _hfw_font || text() != _hfw_text) {
        _hfw_key = key;
        _hfw_font = font();
        _hfw_text = text();
        _hfw_width = -1;
        _msh_width = -1;
    }
}

int AkisEtiketi::heightForWidth(int w) const {
    _hfw_gecerli();
    if (w != _hfw_width) {
        _hfw_height = _akis_gecerli() && w >= 0 ? _akis_boyu(w).height() : QLabel::heightForWidth(w);
        _hfw_width = w;
    }
    return _hfw_height;
}

void AkisEtiketi::paintEvent(QPaintEvent* e) {
    // A selection the user drags while the answer streams lives in the label's
    // own document: the label draws it.
    if (!_akis_gecerli() || hasSelectedText()) {
        QLabel::paintEvent(e);
        return;
    }
    // As the label paints its document: frame, then the text in its rect,
    // centred vertically in any height left over.
    QPainter painter(this);
    drawFrame(&painter);
    const QRect cr = document_rect(this, visual_align(this));
    const StreamLayout& L = layout_at(*_akis, font(), doc_align(this), cr.width());
    const qreal rh = L.size.height();
    qreal yo = 0;
    if (alignment() & Qt::AlignVCenter) yo = std::max((cr.height() - rh) / 2, qreal(0));
    else if (alignment() & Qt::AlignBottom) yo = std::max(cr.height() - rh, qreal(0));
    const QRect lr = QRectF(cr.x(), yo + cr.y(), cr.width(), cr.height()).toAlignedRect();
    QStyleOption opt;
    opt.initFrom(this);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette = opt.palette;
    if (foregroundRole() != QPalette::Text && isEnabled())
        ctx.palette.setColor(QPalette::Text, ctx.palette.color(foregroundRole()));
    painter.translate(lr.topLeft());
    painter.setClipRect(lr.translated(-lr.x(), -lr.y()));
    const QRectF dirty = QRectF(e->rect()).translated(-lr.topLeft());
    qreal y = 0;
    for (const Piece& p : L.pieces) {
        const qreal h = p.size.height();
        if (y <= dirty.bottom() && y + h >= dirty.top()) {
            painter.save();
            painter.translate(0, y);
            ctx.clip = dirty.translated(0, -y);
            p.doc->documentLayout()->draw(&painter, ctx);
            painter.restore();
        }
        y += h;
    }
}

void AkisEtiketi::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    if (e->oldSize().width() != e->size().width()) updateGeometry();
}

// ---- ChatInput ----

ChatInput::ChatInput(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setPlaceholderText(QStringLiteral("Ask something…  (Enter: send, Shift+Enter: new line)"));
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _yukseklik_uygula();
}

void ChatInput::_yukseklik_uygula() {
    const int line = fontMetrics().lineSpacing();
    const int margin = static_cast<int>(document()->documentMargin());
    setFixedHeight(line * _GORUNUR_SATIR + 2 * margin + _QSS_DIKEY_PAY);
}

void ChatInput::changeEvent(QEvent* e) {
    QTextEdit::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) _yukseklik_uygula();
}

void ChatInput::keyPressEvent(QKeyEvent* e) {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(e->modifiers() & Qt::ShiftModifier)) {
        emit submitted();
        return;
    }
    QTextEdit::keyPressEvent(e);
}

// ---- AiChatDock: construction and theming ----

AiChatDock::AiChatDock(QWidget* parent) : QDockWidget(QStringLiteral("🤖 AI Assistant"), parent) {
    setObjectName(QStringLiteral("AiChatDock"));
    setAllowedAreas(Qt::AllDockWidgetAreas);
    setMinimumWidth(340);
    _render_timer = new QTimer(this);
    _render_timer->setInterval(_RENDER_INTERVAL_MS);
    connect(_render_timer, &QTimer::timeout, this, &AiChatDock::_flush_stream);
    _theme_name = skin_control::get_theme_name();
    _build_ui();
    refresh_theme();
}

void AiChatDock::_build_ui() {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("AiChatBody"));
    auto* lay = new QVBoxLayout(body);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    lbl_status = new QLabel(QStringLiteral("Checking connection…"));
    lbl_status->setTextFormat(Qt::PlainText);  // server texts, never markup
    lbl_status->setWordWrap(true);
    QFont f = lbl_status->font();
    f.setPointSize(f.pointSize() > 0 ? std::max(7, f.pointSize() - 1) : 7);
    lbl_status->setFont(f);
    top->addWidget(lbl_status, 1);
    auto small_button = [&](const QString& text, const QString& tip) {
        auto* b = new QPushButton(text);
        b->setMinimumHeight(22);
        b->setToolTip(tip);
        top->addWidget(b, 0);
        return b;
    };
    btn_region = small_button(QStringLiteral("▧ Region"), QStringLiteral("Draw a region on the map and add to agent context"));
    connect(btn_region, &QPushButton::clicked, this, &AiChatDock::regionSelectRequested);
    btn_defter = small_button(QStringLiteral("📖 Logbook"), QStringLiteral("Review AI Assistant Logbook and Feedback"));
    connect(btn_defter, &QPushButton::clicked, this, &AiChatDock::defterRequested);
    btn_clear = small_button(QStringLiteral("Clear"), QStringLiteral("Clear chat history"));
    connect(btn_clear, &QPushButton::clicked, this, &AiChatDock::_on_clear);
    lay->addLayout(top);

    auto* chip = new QHBoxLayout;
    chip->setSpacing(4);
    lbl_context = new QLabel;
    lbl_context->setTextFormat(Qt::PlainText);  // record names, never markup
    lbl_context->setWordWrap(true);
    lbl_context->setFrameShape(QFrame::NoFrame);
    chip->addWidget(lbl_context, 1);
    btn_ctx_clear = new QPushButton(QStringLiteral("✕"));
    btn_ctx_clear->setFixedSize(24, 22);
    btn_ctx_clear->setStyleSheet(QStringLiteral("padding: 0px;"));
    btn_ctx_clear->setToolTip(QStringLiteral("Clear selection context"));
    connect(btn_ctx_clear, &QPushButton::clicked, this, &AiChatDock::contextClearRequested);
    chip->addWidget(btn_ctx_clear, 0);
    ctx_widget = new QWidget;
    ctx_widget->setLayout(chip);
    ctx_widget->hide();
    lay->addWidget(ctx_widget);

    scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("AiChatScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stream = new QWidget;
    stream->setObjectName(QStringLiteral("AiChatStream"));
    stream_layout = new QVBoxLayout(stream);
    stream_layout->setContentsMargins(2, 2, 2, 2);
    stream_layout->setSpacing(6);
    stream_layout->addStretch(1);
    scroll->setWidget(stream);
    lay->addWidget(scroll, 1);
    connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &AiChatDock::_on_scroll_range);
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &AiChatDock::_on_scroll_moved);

    _placeholder = nullptr;
    _show_placeholder();

    input = new ChatInput;
    connect(input, &ChatInput::submitted, this, &AiChatDock::_on_submit);
    lay->addWidget(input, 0);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    btn_send = new QPushButton(QStringLiteral("Send"));
    btn_send->setMinimumHeight(28);
    connect(btn_send, &QPushButton::clicked, this, &AiChatDock::_on_submit);
    row->addWidget(btn_send, 1);
    btn_stop = new QPushButton(QStringLiteral("Stop"));
    btn_stop->setMinimumHeight(28);
    btn_stop->setEnabled(false);
    connect(btn_stop, &QPushButton::clicked, this, &AiChatDock::cancelRequested);
    row->addWidget(btn_stop, 0);
    lay->addLayout(row);

    setWidget(body);
}

void AiChatDock::changeEvent(QEvent* e) {
    // The theme service sets its sheet before the theme's name, so the name read inside this event is still the
    // old one: compare it once control is back in the event loop, when apply_theme has finished.
    if (e->type() == QEvent::StyleChange && !_theme_check_due) {
        _theme_check_due = true;
        QTimer::singleShot(0, this, [this] {
            _theme_check_due = false;
            const QString name = skin_control::get_theme_name();
            if (name != _theme_name) {
                _theme_name = name;
                refresh_theme();
            }
        });
    }
    QDockWidget::changeEvent(e);
}

QVariantMap AiChatDock::palette() const { return _p.isEmpty() ? skin_control::get_palette() : _p; }

namespace {
QString col(const QVariantMap& p, const char* key) { return p.value(QLatin1String(key)).toString(); }
}  // namespace

namespace {

// The declarations of a bubble of a kind (user, assistant, system); empty for
// any other kind, which stays unstyled.
QString bubble_declarations(const QVariantMap& P, const QString& kind) {
    QString decl;
    if (kind == QLatin1String("user"))
        decl = "background: " + col(P, "accent_blue") +
               "; color: #ffffff; border-radius: 8px; padding: 7px 10px; margin-left: 34px; ";
    else if (kind == QLatin1String("assistant"))
        decl = "background: " + col(P, "panel_bg") + "; color: " + col(P, "panel_fg") + "; border: 1px solid " +
               col(P, "border") + "; border-radius: 8px; padding: 7px 10px; margin-right: 34px; ";
    else if (kind == QLatin1String("system"))
        decl = "color: " + col(P, "muted_text") + "; border-left: 3px solid " + col(P, "border_light") +
               "; padding: 3px 8px; ";
    else
        return {};
    return decl + _font_css(kind);
}

}  // namespace

// One sheet on the dock styles the frame, the list and every bubble (by its
// "kind" property): a sheet set on a widget polishes all widgets below it
// again, so a sheet per bubble and one each on the list and its scroll area
// made a theme switch polish every bubble four times.
void AiChatDock::refresh_theme() {
    const QVariantMap P = skin_control::get_palette();
    _p = P;
    const QString O = col(P, "accent_orange");
    QString sheet = QStringLiteral("QDockWidget { border: 1px solid %1; }\n"
                                   "QDockWidget::title { background: %1; color: #ffffff; padding: 6px 8px; "
                                   "text-align: left; font-weight: bold; }\n"
                                   "QWidget#AiChatBody { background: %2; border-top: 2px solid %1; }\n")
                        .arg(O, col(P, "panel_bg"));
    // The list's area and the list itself, as their own sheets would: the
    // list's background reaches every entry below it; a bubble's rule is more
    // specific, as its own sheet would win.
    sheet += "QScrollArea#AiChatScroll { background: " + col(P, "input_bg") + "; border: 1px solid " +
             col(P, "border") + ";border-radius: 4px; }\n";
    sheet += "QWidget#AiChatStream, QWidget#AiChatStream * { background: " + col(P, "input_bg") + "; }\n";
    for (const char* kind : {"user", "assistant", "system"})
        sheet += QStringLiteral("QWidget#AiChatStream QLabel[kind=\"%1\"] { %2 }\n")
                     .arg(QLatin1String(kind), bubble_declarations(P, QLatin1String(kind)));
    setStyleSheet(sheet);
    if (lbl_status) lbl_status->setStyleSheet("color: " + col(P, "muted_text") + "; padding: 1px 2px;");
    if (lbl_context)
        lbl_context->setStyleSheet("background: " + col(P, "alternate_row") + "; color: " + col(P, "panel_fg") +
                                   ";border: 1px solid " + O + "; border-radius: 4px; padding: 4px 6px;");
    if (input)
        input->setStyleSheet("QTextEdit { background: " + col(P, "input_bg") + "; color: " + col(P, "panel_fg") +
                             ";border: 1px solid " + col(P, "input_border") +
                             "; border-radius: 4px; padding: 4px; }QTextEdit:focus { border: 1px solid " + O +
                             ";background: " + col(P, "input_bg_focus") + "; }");
    // Bubbles already shown take the new sheet with it; approval cards and
    // feedback rows keep their own sheets and so the colours they were made in.
    if (_placeholder) _placeholder->setStyleSheet("color: " + col(P, "muted_text") + "; padding: 10px 4px;");
}

// ---- message list ----

namespace {

// A note with its control and bidirectional characters written as <U+XXXX>:
// texts the model chose (names, labels, arguments) cannot add lines to it or
// turn the rest around. (A card's values are written so where it is made.)
QString shown(const QString& text) {
    return QString::fromStdString(values::visible_controls(text.toStdString()));
}

// A text of several lines (the user's, the model's answer) shown so: its
// lines stay lines, and no character in them hides or turns the rest around.
QString shown_lines(const QString& text) {
    return QString::fromStdString(values::visible_controls_in_lines(text.toStdString()));
}

}  // namespace

void AiChatDock::set_status(const QString& text, const QString& kind) {
    if (!lbl_status) return;
    const QVariantMap P = palette();
    QString c = col(P, "muted_text");
    if (kind == QLatin1String("ok")) c = col(P, "accent_green");
    else if (kind == QLatin1String("warn")) c = col(P, "accent_orange");
    else if (kind == QLatin1String("error")) c = col(P, "accent_red");
    lbl_status->setStyleSheet("color: " + c + "; padding: 1px 2px;");
    // A status can carry a server's words (the model's name, its error) and a tool name the model chose.
    lbl_status->setText(_breakable(shown(text)));
}

void AiChatDock::set_context_chip(const QString& text) {
    if (!lbl_context || !ctx_widget) return;
    if (!text.isEmpty()) {
        lbl_context->setText(_breakable(shown(text)));
        ctx_widget->show();
    } else {
        lbl_context->clear();
        ctx_widget->hide();
    }
}


void AiChatDock::add_user_message(const QString& text) {
    // A pasted text can carry invisible or bidi characters: shown as the card
    // shows them, so the bubble reads as what was sent.
    _append(_bubble(shown_lines(text), QStringLiteral("user")), QStringLiteral("user"));
    _alta_kaydir(true);
}

void AiChatDock::add_assistant_message(const QString& text) {
    _append(_bubble(shown_lines(text), QStringLiteral("assistant")), QStringLiteral("assistant"));
}

void AiChatDock::add_system_note(const QString& text) {
    _append(_bubble(shown(text), QStringLiteral("system")), QStringLiteral("system"));
}

namespace {

// A bubble's text cut to the bound, a surrogate pair kept whole.
QStringView bounded(QStringView text) {
    qsizetype keep = std::min(text.size(), AiChatDock::BUBBLE_MAX_CHARS);
    if (keep < text.size() && keep > 0 && text.at(keep - 1).isHighSurrogate()) --keep;
    return text.left(keep);
}

QString more_note(qsizetype hidden) {
    return QStringLiteral("\n\n\u2026 %1 more characters are not shown here; the whole text is kept in the conversation.")
        .arg(hidden);
}

const QString STREAM_MORE = QStringLiteral("\n\u2026 (the rest of this answer is not shown here)");

}  // namespace

AkisEtiketi* AiChatDock::_bubble(const QString& text, const QString& kind) {
    auto* lbl = new AkisEtiketi;
    lbl->setTextFormat(Qt::PlainText);
    const QStringView shown = bounded(text);
    if (shown.size() < text.size())
        lbl->setText(_breakable(shown.toString()) + more_note(text.size() - shown.size()));
    else
        lbl->setText(_breakable(text));
    lbl->setWordWrap(true);
    lbl->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbl->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    _style_block(lbl, kind);
    return lbl;
}

void AiChatDock::_style_block(QWidget* w, const QString& kind) {
    if (!w || (kind != QLatin1String("user") && kind != QLatin1String("assistant") && kind != QLatin1String("system")))
        return;
    if (w->property("kind").toString() == kind) return;
    w->setProperty("kind", kind);
    // A polished widget matches a changed property only when polished again.
    if (w->testAttribute(Qt::WA_WState_Polished)) {
        w->style()->unpolish(w);
        w->style()->polish(w);
    }
}

QWidget* AiChatDock::_append(QWidget* w, const QString& kind) {
    _clear_placeholder();
    if (stream_layout) stream_layout->insertWidget(stream_layout->count() - 1, w);
    _blocks.append({kind, w});
    _alta_kaydir();
    return w;
}

void AiChatDock::_show_placeholder() {
    if (_placeholder || !_blocks.isEmpty() || !stream_layout) return;
    auto* lbl = new AkisEtiketi(QStringLiteral("You can ask questions about radar coverage, detection and ballistic analysis.\n\n"
                                               "Example:  “How many radars do I have?”  ·  “What is the 4/3 rule?”"));
    lbl->setWordWrap(true);
    lbl->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    _placeholder = lbl;
    stream_layout->insertWidget(stream_layout->count() - 1, lbl);
    lbl->setStyleSheet("QLabel { color: " + col(palette(), "muted_text") + "; padding: 10px 4px; " +
                       _font_css(QStringLiteral("feedback")) + " }");
}

void AiChatDock::_detach(QWidget* w) {
    if (!w) return;
    if (stream_layout) stream_layout->removeWidget(w);
    w->setParent(nullptr);
    w->deleteLater();
}

void AiChatDock::_clear_placeholder() {
    if (!_placeholder) return;
    _detach(_placeholder);
    _placeholder = nullptr;
}

void AiChatDock::_alta_kaydir(bool zorla) {
    if (zorla) _follow = true;
    if (!_follow) return;
    _alta_yapistir();
    QTimer::singleShot(0, this, &AiChatDock::_alta_yapistir);
}

void AiChatDock::_alta_yapistir() {
    if (!_follow || !scroll || !stream_layout) return;
    stream_layout->activate();
    QScrollBar* bar = scroll->verticalScrollBar();
    _auto_scroll = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{_auto_scroll};
    bar->setValue(bar->maximum());
}

void AiChatDock::_on_scroll_range(int, int maximum) {
    if (_follow && scroll) scroll->verticalScrollBar()->setValue(maximum);
}

void AiChatDock::_on_scroll_moved(int value) {
    if (_auto_scroll || !scroll) return;
    _follow = value >= scroll->verticalScrollBar()->maximum() - 8;
}

// ---- streamed answers ----

namespace {

// Enough of the stream's end to tell whether it ends with the run's answer.
constexpr qsizetype STREAM_TAIL = 512;

// The text without the blanks at its end.
QStringView right_trimmed(QStringView t) {
    qsizetype n = t.size();
    while (n > 0 && t.at(n - 1).isSpace()) --n;
    return t.left(n);
}

}  // namespace

void AiChatDock::begin_stream() {
    _stream_buffer.clear();
    _has_stream_buffer = true;
    _stream_dropped = false;
    _stream_hidden = 0;
    _stream_dirty = false;
    _stream_break = false;
    _stream_tail.clear();
    _stream_label = nullptr;
    _render_timer->start();
}

void AiChatDock::break_stream() { _stream_break = true; }

void AiChatDock::append_stream(const QString& piece) {
    if (_stream_dropped) return;
    QString token = piece;
    if (_stream_break && !token.isEmpty()) {
        // Two answers of one run read as two sentences, not one run-on word.
        _stream_break = false;
        const QStringView before = right_trimmed(_stream_tail);
        if (!before.isEmpty() && before.size() == _stream_tail.size() && !token.at(0).isSpace())
            token.prepend(QLatin1Char(' '));
    }
    _stream_tail += token;
    if (_stream_tail.size() > STREAM_TAIL) {
        qsizetype cut = _stream_tail.size() - STREAM_TAIL;
        if (_stream_tail.at(cut).isLowSurrogate()) ++cut;
        _stream_tail.remove(0, cut);
    }
    _has_stream_buffer = true;
    // Past the bound a piece is only counted: the bubble, its layout and the
    // dock's memory stay the same however long the answer grows.
    if (_stream_hidden > 0) {
        _stream_hidden += token.size();
        return;
    }
    const qsizetype room = BUBBLE_MAX_CHARS - _stream_buffer.size();
    if (token.size() <= room) {
        _stream_buffer += token;
    } else {
        qsizetype keep = std::max<qsizetype>(room, 0);
        if (keep > 0 && token.at(keep - 1).isHighSurrogate()) --keep;
        _stream_buffer += QStringView(token).left(keep);
        _stream_hidden = token.size() - keep;
    }
    _stream_dirty = true;
}

AkisEtiketi* AiChatDock::_ensure_stream_label() {
    if (!_stream_label) {
        _stream_label = _bubble(QString(), QStringLiteral("assistant"));
        _append(_stream_label, QStringLiteral("assistant"));
    }
    return _stream_label;
}

void AiChatDock::_flush_stream() {
    if (!_has_stream_buffer || !_stream_dirty || _stream_buffer.trimmed().isEmpty()) return;
    _stream_dirty = false;
    // The model's words are shown as the user's are: a bidi or hidden
    // character in them is written out, not obeyed.
    QString text = _breakable(shown_lines(_stream_buffer));
    if (_stream_hidden > 0) text += STREAM_MORE;
    _ensure_stream_label()->set_stream_text(text + QStringLiteral("▌"));
    _alta_kaydir();
}

void AiChatDock::end_stream() {
    _render_timer->stop();
    if (_stream_dropped) return;  // the answer was cleared away; nothing of it is drawn
    const QString final_text = _has_stream_buffer ? _stream_buffer.trimmed() : QString();
    const qsizetype hidden = _stream_hidden;
    QPointer<AkisEtiketi> kept = _stream_label;
    _stream_buffer.clear();
    _has_stream_buffer = false;
    _stream_hidden = 0;
    _stream_dirty = false;
    _stream_break = false;
    _stream_tail.clear();
    if (!final_text.isEmpty()) {
        QString text = _breakable(shown_lines(final_text));
        if (hidden > 0) text += more_note(hidden);
        // A bubble that streamed keeps its piecewise layout: what it shared with
        // the streamed text is not laid out again.
        if (kept)
            kept->set_stream_text(text);
        else
            _ensure_stream_label()->setText(text);
        _stream_label = nullptr;
        _alta_kaydir();
        return;
    }
    _stream_label = nullptr;
    if (kept) {
        QWidget* w = kept;
        _blocks.erase(std::remove_if(_blocks.begin(), _blocks.end(), [w](const Block& b) { return b.second == w; }),
                      _blocks.end());
        _detach(w);
    }
}

void AiChatDock::end_stream(const QString& answer) {
    const QString a = answer.trimmed();
    if (!a.isEmpty() && !_stream_dropped) {
        // Streamed, the answer is the stream's end; else it came whole with the
        // run's end and is the answer shown.
        const QStringView tail = right_trimmed(_stream_tail);
        const bool tail_is_all = _stream_buffer.size() + _stream_hidden <= _stream_tail.size();
        const bool streamed = a.size() <= tail.size() ? tail.endsWith(a)
                                                      : !tail_is_all && !tail.isEmpty() && QStringView(a).endsWith(tail);
        if (!streamed) {
            if (_stream_hidden > 0) {
                // The bubble is full: the answer gets its own.
                end_stream();
                add_assistant_message(a);
                return;
            }
            break_stream();
            append_stream(a);
        }
    }
    end_stream();
}

// ---- approval card ----

void AiChatDock::show_approval(const QString& title, const QString& detail) {
    const QVariantMap P = palette();
    const QString accent = col(P, "accent_orange");
    auto* card = new ApprovalCard;
    card->setStyleSheet("QFrame { background: " + col(P, "alternate_row") + ";border: 2px solid " + accent +
                        "; border-radius: 6px; }");
    auto* lay = new QVBoxLayout(card);
    lay->setContentsMargins(9, 7, 9, 7);
    lay->setSpacing(5);
    auto* lbl = new AkisEtiketi(_breakable(title));
    lbl->setWordWrap(true);
    lbl->setTextFormat(Qt::PlainText);
    lbl->setStyleSheet("QLabel { color: " + col(P, "panel_fg") + "; border: none; " +
                       _font_css(QStringLiteral("approval")) + " }");
    lay->addWidget(lbl);
    if (!detail.isEmpty()) {
        auto* det = new AkisEtiketi(_breakable(detail));
        det->setObjectName(QStringLiteral("ApprovalDetail"));
        det->setWordWrap(true);
        det->setTextFormat(Qt::PlainText);
        det->setStyleSheet("QLabel { color: " + col(P, "muted_text") + "; border: none; " +
                           _font_css(QStringLiteral("feedback")) + " }");
        lay->addWidget(det);
    }
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setMinimumHeight(26);
    QPointer<ApprovalCard> self = card;
    connect(cancel, &QPushButton::clicked, this, [this, self] { _answer_approval(false, self); });
    row->addWidget(cancel);
    auto* approve = new QPushButton(QStringLiteral("Approve"));
    approve->setMinimumHeight(26);
    approve->setDefault(true);
    approve->setStyleSheet("background: " + accent +
                           "; color: #ffffff; border: none;border-radius: 6px; padding: 5px 14px; font-weight: bold;");
    connect(approve, &QPushButton::clicked, this, [this, self] { _answer_approval(true, self); });
    row->addWidget(approve);
    lay->addLayout(row);
    card->_lbl = lbl;
    card->_btns = {cancel, approve};
    _approval_card = card;
    _append(card, QStringLiteral("approval"));
    approve->setFocus();
}

void AiChatDock::_answer_approval(bool approved, ApprovalCard* card) {
    if (card && card != _approval_card) {
        // An older card's button: it closes its own card and answers nothing,
        // so the current question is never answered by the wrong card.
        _finish_card(card, QStringLiteral("— left unanswered"));
        return;
    }
    _finish_approval(approved ? QStringLiteral("✔ Approved") : QStringLiteral("✖ Cancelled"));
    emit approvalAnswered(approved);
}

void AiChatDock::_finish_approval(const QString& sonuc) {
    QPointer<ApprovalCard> card = _approval_card;
    _approval_card = nullptr;
    if (card) _finish_card(card, sonuc);
}

void AiChatDock::_finish_card(ApprovalCard* card, const QString& sonuc) {
    for (QPushButton* b : {card->_btns.first.data(), card->_btns.second.data()}) {
        if (!b) continue;
        b->setParent(nullptr);
        b->deleteLater();
    }
    card->_btns = {nullptr, nullptr};
    if (card->_lbl) card->_lbl->setText(card->_lbl->text() + "\n" + sonuc);
    const QVariantMap P = palette();
    card->setStyleSheet("QFrame { background: " + col(P, "alternate_row") + ";border: 1px solid " + col(P, "border") +
                        "; border-radius: 6px; }");
}

void AiChatDock::hide_approval() {
    if (_approval_card) _finish_approval(QStringLiteral("— left unanswered"));
}

// ---- answer feedback ----

QPushButton* AiChatDock::oy_dugmesi(const QString& metin, const QString& ipucu, const QString& deger) {
    auto* b = new QPushButton(metin);
    b->setToolTip(ipucu);
    b->setMinimumSize(38, 26);
    b->setStyleSheet(QStringLiteral("QPushButton { font-family: ") + EMOJI_FONT + "; font-size: 12pt;padding: 1px 6px; }");
    connect(b, &QPushButton::clicked, this, [this, deger] { _on_feedback(deger); });
    return b;
}

void AiChatDock::show_feedback() {
    hide_feedback();
    const QVariantMap P = palette();
    auto* row = new FeedbackRow;
    auto* lay = new QHBoxLayout(row);
    lay->setContentsMargins(4, 0, 4, 0);
    lay->setSpacing(4);
    auto* lbl = new QLabel(QStringLiteral("Was this response helpful?"));
    lbl->setWordWrap(true);  // the acknowledgement after a vote is wider than a narrow dock
    lbl->setStyleSheet("QLabel { color: " + col(P, "muted_text") + "; " + _font_css(QStringLiteral("feedback")) + " }");
    lay->addWidget(lbl, 1);
    _btn_fb_up = oy_dugmesi(QStringLiteral("👍"), QStringLiteral("Response was helpful — saved as example"), QStringLiteral("up"));
    _btn_fb_down = oy_dugmesi(QStringLiteral("👎"), QStringLiteral("Response was inaccurate or unhelpful"), QStringLiteral("down"));
    lay->addWidget(_btn_fb_up, 0);
    lay->addWidget(_btn_fb_down, 0);
    row->_lbl = lbl;
    _feedback_row = row;
    _append(row, QStringLiteral("feedback"));
}

void AiChatDock::hide_feedback() {
    // A new message makes every earlier answer's note button stale: the wiring
    // files a note under its last answer.
    for (const QPointer<QPushButton>& b : std::as_const(_note_buttons))
        if (b) b->setEnabled(false);
    _note_buttons.clear();
    QPointer<FeedbackRow> row = _feedback_row;
    _feedback_row = nullptr;
    if (!row) return;
    QWidget* w = row;
    _blocks.erase(std::remove_if(_blocks.begin(), _blocks.end(), [w](const Block& b) { return b.second == w; }),
                  _blocks.end());
    _detach(w);
}

void AiChatDock::_on_feedback(const QString& verdict) {
    QPointer<FeedbackRow> row = _feedback_row;
    if (row) {
        for (QPushButton* b : {_btn_fb_up.data(), _btn_fb_down.data()}) {
            if (!b) continue;
            b->setParent(nullptr);
            b->deleteLater();
        }
        const QVariantMap P = palette();
        if (row->_lbl) {
            row->_lbl->setText(verdict == QLatin1String("up")
                                   ? QStringLiteral("👍 Thank you — saved as example.")
                                   : QStringLiteral("👎 Marked. If you add the reason, the model learns better 👇"));
            row->_lbl->setStyleSheet("QLabel { color: " + col(P, "muted_text") + "; font-size: 9pt;font-family: " +
                                     EMOJI_FONT + "; }");
        }
        auto* note = new QPushButton(QStringLiteral("💬 Add Note / Correction"));
        note->setToolTip(QStringLiteral("Add an explanation or expected correct response to feedback"));
        const QString C = P.contains(QStringLiteral("primary")) ? col(P, "primary") : QStringLiteral("#2B6CB0");
        note->setStyleSheet("QPushButton { font-size: 8pt; padding: 1px 6px; color: " + C +
                            "; background: transparent; border: 1px solid " + C +
                            "; border-radius: 3px; }QPushButton:hover { background: rgba(43, 108, 176, 0.1); }");
        QPointer<QPushButton> self = note;
        connect(note, &QPushButton::clicked, this, [this, verdict, self] { _prompt_feedback_note(verdict, self); });
        row->layout()->addWidget(note);
        _note_buttons.append(note);
        _feedback_row = nullptr;
    }
    emit feedbackGiven(verdict, QVariant(), QVariant());
}

void AiChatDock::_prompt_feedback_note(const QString& verdict, QPushButton* btn_note) {
    QPointer<QPushButton> note_btn = btn_note;
    QDialog dlg(this);
    dlg.setObjectName(QStringLiteral("AiFeedbackNoteDialog"));
    dlg.setWindowTitle(QStringLiteral("Feedback / Correction Note"));
    dlg.setMinimumWidth(380);
    auto* lay = new QVBoxLayout(&dlg);
    lay->setSpacing(6);
    auto* lbl_desc = new QLabel(QStringLiteral("Your issue, suggestion, or note regarding assistant's response:"));
    lbl_desc->setObjectName(QStringLiteral("lbl_desc"));
    lbl_desc->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 9pt;"));
    auto* txt_note = new QTextEdit;
    txt_note->setObjectName(QStringLiteral("txt_note"));
    txt_note->setAcceptRichText(false);
    txt_note->setPlaceholderText(QStringLiteral("e.g. Selected wrong radar, reported range 150 km instead of 100 km..."));
    txt_note->setMaximumHeight(70);
    auto* lbl_corr = new QLabel(QStringLiteral("Expected correct response (Optional - For Model Training):"));
    lbl_corr->setObjectName(QStringLiteral("lbl_corr"));
    lbl_corr->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 9pt;"));
    auto* txt_corr = new QTextEdit;
    txt_corr->setObjectName(QStringLiteral("txt_corr"));
    txt_corr->setAcceptRichText(false);
    txt_corr->setPlaceholderText(QStringLiteral("The actual text the model should have responded with..."));
    txt_corr->setMaximumHeight(90);
    auto* bbox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    bbox->setObjectName(QStringLiteral("bbox"));
    bbox->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Save to Logbook"));
    bbox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    connect(bbox, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(bbox, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    for (QWidget* w : {static_cast<QWidget*>(lbl_desc), static_cast<QWidget*>(txt_note), static_cast<QWidget*>(lbl_corr),
                       static_cast<QWidget*>(txt_corr), static_cast<QWidget*>(bbox)})
        lay->addWidget(w);
    if (dlg.exec() != QDialog::Accepted) return;
    // A new message while the dialog was open closed this answer's note button:
    // the note would be filed under the newer answer.
    if (btn_note && (!note_btn || !note_btn->isEnabled())) return;
    const QString note = txt_note->toPlainText().trimmed();
    const QString corr = txt_corr->toPlainText().trimmed();
    if (note.isEmpty() && corr.isEmpty()) return;
    emit feedbackGiven(verdict, note.isEmpty() ? QVariant() : QVariant(note), corr.isEmpty() ? QVariant() : QVariant(corr));
    if (note_btn) {
        note_btn->setText(QStringLiteral("✓ Note Saved"));
        note_btn->setEnabled(false);
    }
}

// ---- input, busy state and clearing ----

void AiChatDock::set_busy(bool busy) {
    _busy = busy;
    if (btn_send) btn_send->setEnabled(!busy);
    if (btn_stop) btn_stop->setEnabled(busy);
    if (input) {
        input->setReadOnly(busy);
        if (!busy) input->setFocus();
    }
}

void AiChatDock::clear_messages() {
    _render_timer->stop();
    _stream_label = nullptr;
    _stream_buffer.clear();
    _has_stream_buffer = false;
    _stream_hidden = 0;
    _stream_dirty = false;
    _stream_dropped = true;
    _approval_card = nullptr;
    _feedback_row = nullptr;
    _note_buttons.clear();
    const QList<Block> old = _blocks;
    for (const Block& b : old) _detach(b.second);
    _blocks = {};
    _follow = true;
    _show_placeholder();
}

QString AiChatDock::take_input() {
    if (!input) return {};
    const QString text = input->toPlainText().trimmed();
    input->clear();
    return text;
}

void AiChatDock::_on_submit() {
    if (_busy || !input) return;
    const QString text = input->toPlainText().trimmed();
    if (text.isEmpty()) return;
    input->clear();
    emit messageSubmitted(text);
}

void AiChatDock::_on_clear() {
    clear_messages();
    emit clearRequested();
}
