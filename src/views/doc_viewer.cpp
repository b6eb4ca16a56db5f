#include "views/doc_viewer.h"

#include "config.h"
#include "utils/shown_text.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "views/web_view.h"

#include <QAudioOutput>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaEnum>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>
#include <QWebEngineHistory>  // complete type: the Json metatype probes its stream operators
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <concepts>
#include <limits>

namespace doc_viewer {

namespace {

logging::Logger& log() { return logging::getLogger("doc_viewer"); }

class SystemOpener : public DesktopOpener {
public:
    bool open(const QString& path) override { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }
};

DesktopOpener* g_opener = nullptr;

QString esc(const QString& s) { return helpers::html_kacir(s); }

// A slot body behind the edge guard.
template <class F>
auto guarded(const char* prefix, F f) {
    return [prefix, f](auto&&... args)
        requires std::invocable<const F&, decltype(args)...>
    { guard::run(prefix, [&] { f(args...); }, &log()); };
}

QPushButton* header_button(const QString& text, QSize size, const QString& style, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(size);
    b->setStyleSheet(style);
    return b;
}

}  // namespace

DesktopOpener::~DesktopOpener() = default;

DesktopOpener& desktop_opener() {
    static SystemOpener system;
    return g_opener ? *g_opener : system;
}

void set_desktop_opener(DesktopOpener* opener) { g_opener = opener; }

const QStringList& image_exts() {
    static const QStringList l = {".png", ".jpg", ".jpeg", ".bmp", ".gif", ".webp", ".svg"};
    return l;
}
const QStringList& pdf_exts() {
    static const QStringList l = {".pdf"};
    return l;
}
const QStringList& video_exts() {
    static const QStringList l = {".mp4", ".webm", ".mov", ".mpg", ".mpeg", ".avi", ".mkv", ".wmv"};
    return l;
}

Kind kind_of_ext(const QString& ext) {
    if (image_exts().contains(ext)) return Kind::Picture;
    if (pdf_exts().contains(ext)) return Kind::Pdf;
    if (video_exts().contains(ext)) return Kind::Video;
    return Kind::Unsupported;
}

QString time_text(qint64 ms) {
    const qint64 s = std::max<qint64>(0, ms / 1000);
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// ---------------------------------------------------------------------------

FileViewerDialog::FileViewerDialog(QWidget* parent, const QString& path) : QDialog(parent) {
    file_path = path.isEmpty() ? QString() : QDir::toNativeSeparators(QDir::cleanPath(path));
    file_name = QFileInfo(path).fileName();
    ext = QString::fromStdString(config::attachment_extension(path));
    kind = kind_of_ext(ext);

    setWindowTitle(QStringLiteral("📎 ") + values::shown(file_name));
    setMinimumSize(950, 750);
    resize(1150, 850);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);

    main_layout = new QVBoxLayout(this);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->setSpacing(0);
    setStyleSheet(QStringLiteral("background-color: #ffffff;"));

    auto* top_bar = new QWidget(this);
    top_bar->setFixedHeight(55);
    top_bar->setStyleSheet(QStringLiteral("background: #ffffff; border-bottom: 2px solid #eef0f2;"));
    auto* top = new QHBoxLayout(top_bar);
    top->setContentsMargins(15, 0, 15, 0);
    // The name is escaped: a file name must not be read as markup.
    auto* info = new QLabel(QStringLiteral("<span style='color:#7f8c8d; font-size:12px;'>File:</span><br>"
                                           "<b style='color:#2c3e50; font-size:14px;'>") +
                                esc(file_name) + QStringLiteral("</b>"),
                            top_bar);
    info->setTextFormat(Qt::RichText);
    info->setObjectName(QStringLiteral("lbl_info"));
    top->addWidget(info);
    top->addStretch();
    auto* btn_open = header_button(
        QStringLiteral("🔗 Open Externally"), QSize(140, 36),
        QStringLiteral("QPushButton { background: #3498db; color: white; border: none; border-radius: 4px; "
                       "font-weight: 600; font-size: 13px; }QPushButton:hover { background: #2980b9; }"),
        top_bar);
    btn_open->setObjectName(QStringLiteral("btn_open_external"));
    connect(btn_open, &QPushButton::clicked, this, guarded("Dosya dışarıda açma hatası: ", [this] { _open_external(); }));
    top->addWidget(btn_open);
    auto* btn_close = header_button(
        QStringLiteral("✕ Close"), QSize(100, 36),
        QStringLiteral("QPushButton { background: #e74c3c; color: white; border: none; border-radius: 4px; "
                       "font-weight: 600; font-size: 13px; margin-left: 8px; }QPushButton:hover { background: #c0392b; }"),
        top_bar);
    btn_close->setObjectName(QStringLiteral("btn_close"));
    connect(btn_close, &QPushButton::clicked, this, &QDialog::close);
    top->addWidget(btn_close);

    main_layout->addWidget(top_bar);
    stack = new QStackedWidget(this);
    main_layout->addWidget(stack, 1);

    _load_content();
}

FileViewerDialog::~FileViewerDialog() {
    if (_media_player) _media_player->stop();
}

void FileViewerDialog::_load_content() {
    switch (kind) {
    case Kind::Picture: _setup_image_viewer(); break;
    case Kind::Pdf: _setup_pdf_viewer(); break;
    case Kind::Video: _setup_video_viewer(); break;
    case Kind::Unsupported: _show_unsupported(); break;
    }
}

QSize FileViewerDialog::_fit_size() const { return QSize(std::max(1, width() - 40), std::max(1, height() - 120)); }

// -- picture -------------------------------------------------------------------

void FileViewerDialog::_setup_image_viewer() {
    auto* scroll = new QScrollArea(stack);
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignCenter);
    scroll->setStyleSheet(QStringLiteral("background: #1a1c1e; border: none;"));
    auto* label = new QLabel(scroll);
    label->setObjectName(QStringLiteral("image_label"));
    label->setAlignment(Qt::AlignCenter);
    const QPixmap pix(file_path);
    if (pix.isNull()) {
        label->setTextFormat(Qt::RichText);
        label->setText(QStringLiteral("<b style='color:white;'>Could not load image file.</b>"));
    } else {
        label->setPixmap(pix.scaled(_fit_size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        label->setProperty("_original", pix);
        label->setCursor(Qt::PointingHandCursor);
        label->installEventFilter(this);
    }
    scroll->setWidget(label);
    stack->addWidget(scroll);
}

bool FileViewerDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        if (auto* label = qobject_cast<QLabel*>(watched); label && label->property("_original").isValid()) {
            guard::run("Resim yakınlaştırma hatası: ", [&] { _toggle_image_zoom(label); }, &log());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FileViewerDialog::_toggle_image_zoom(QLabel* label) {
    if (!label) return;
    const QVariant original = label->property("_original");
    if (!original.isValid()) return;
    const QPixmap pix = original.value<QPixmap>();
    if (label->property("_zoomed").toBool()) {
        label->setPixmap(pix.scaled(_fit_size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        label->setProperty("_zoomed", false);
    } else {
        label->setPixmap(pix);
        label->setProperty("_zoomed", true);
    }
}

// -- PDF -------------------------------------------------------------------------

void FileViewerDialog::_setup_pdf_viewer() {
    _web_view = web_view::program_view(this);
    _web_view->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    _web_view->settings()->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
    stack->addWidget(_web_view);
    const QUrl url = QUrl::fromLocalFile(file_path);
    QTimer::singleShot(300, _web_view, [view = _web_view, url] { view->load(url); });
}

// -- video -------------------------------------------------------------------------

void FileViewerDialog::_setup_video_viewer() {
    auto* video_page = new QWidget(stack);
    auto* page_layout = new QVBoxLayout(video_page);
    page_layout->setContentsMargins(0, 0, 0, 0);
    page_layout->setSpacing(0);
    auto* video_widget = new QVideoWidget(video_page);
    video_widget->setStyleSheet(QStringLiteral("background-color: #000000;"));

    _media_player = std::make_unique<QMediaPlayer>();
    _audio_output = new QAudioOutput(_media_player.get());
    _media_player->setAudioOutput(_audio_output);
    _media_player->setVideoOutput(video_widget);

    auto* control_panel = new QWidget(video_page);
    control_panel->setFixedHeight(50);
    control_panel->setStyleSheet(QStringLiteral("background: #ffffff; border-top: 1px solid #dcdfe6;"));
    auto* controls = new QHBoxLayout(control_panel);
    controls->setContentsMargins(20, 0, 20, 0);

    _play_btn = new QPushButton(control_panel);
    _play_btn->setObjectName(QStringLiteral("play_btn"));
    _play_btn->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    _play_btn->setFixedSize(36, 36);
    _play_btn->setCursor(Qt::PointingHandCursor);
    _play_btn->setStyleSheet(QStringLiteral("background: #f4f4f5; border: 1px solid #dcdfe6; border-radius: 18px;"));
    connect(_play_btn, &QPushButton::clicked, this, guarded("Oynatma hatası: ", [this] { _toggle_playback(); }));

    auto* slider = new QSlider(Qt::Horizontal, control_panel);
    slider->setObjectName(QStringLiteral("slider"));
    slider->setRange(0, 0);
    slider->setCursor(Qt::PointingHandCursor);
    slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { border: none; height: 6px; background: #e4e7ed; margin: 2px 0; border-radius: 3px; }"
        "QSlider::handle:horizontal { background: #409EFF; width: 14px; height: 14px; margin: -4px 0; border-radius: 7px; "
        "border: 2px solid #fff; }"));

    _lbl_time = new QLabel(QStringLiteral("00:00 / 00:00"), control_panel);
    _lbl_time->setFixedWidth(110);
    _lbl_time->setStyleSheet(
        QStringLiteral("font-family: 'Segoe UI', sans-serif; font-size: 11px; color: #606266; margin-left: 10px;"));

    controls->addWidget(_play_btn);
    controls->addWidget(slider);
    controls->addWidget(_lbl_time);
    page_layout->addWidget(video_widget, 1);
    page_layout->addWidget(control_panel);
    stack->addWidget(video_page);

    auto* error_page = new QWidget(stack);
    error_page->setStyleSheet(QStringLiteral("background: #f8f9fa;"));
    auto* err_layout = new QVBoxLayout(error_page);
    err_layout->setAlignment(Qt::AlignCenter);
    auto* icon = new QLabel(QStringLiteral("<span style='font-size:80px; color:#f56c6c;'>⚠️</span>"), error_page);
    _error_label = new QLabel(error_page);
    _error_label->setObjectName(QStringLiteral("error_label"));
    _error_label->setTextFormat(Qt::RichText);
    auto* btn_ext = new QPushButton(QStringLiteral("🔗 Open in External Player"), error_page);
    btn_ext->setObjectName(QStringLiteral("btn_external_player"));
    btn_ext->setFixedSize(220, 45);
    btn_ext->setCursor(Qt::PointingHandCursor);
    btn_ext->setStyleSheet(
        QStringLiteral("QPushButton { background: #409EFF; color: white; border: none; border-radius: 4px; "
                       "font-weight: 600; font-size: 14px; }QPushButton:hover { background: #66b1ff; }"));
    connect(btn_ext, &QPushButton::clicked, this, guarded("Dosya dışarıda açma hatası: ", [this] { _open_external(); }));
    err_layout->addWidget(icon, 0, Qt::AlignCenter);
    err_layout->addWidget(_error_label, 0, Qt::AlignCenter);
    err_layout->addWidget(btn_ext, 0, Qt::AlignCenter);
    _error_page_index = stack->addWidget(error_page);

    QMediaPlayer* p = _media_player.get();
    connect(p, &QMediaPlayer::positionChanged, this,
            guarded("Video ilerleme hatası: ", [this, slider](qint64 pos) { _update_video_progress(pos, slider); }));
    connect(p, &QMediaPlayer::durationChanged, slider, [slider](qint64 d) {
        slider->setRange(0, int(std::clamp<qint64>(d, 0, std::numeric_limits<int>::max())));
    });
    connect(slider, &QSlider::sliderMoved, p, [p](int v) { p->setPosition(v); });
    connect(p, &QMediaPlayer::playbackStateChanged, this,
            guarded("Video durum hatası: ", [this](QMediaPlayer::PlaybackState st) { _handle_media_state(st); }));
    connect(p, &QMediaPlayer::errorOccurred, this,
            guarded("Video hata işleme hatası: ",
                    [this](QMediaPlayer::Error e, const QString& t) { _handle_media_error(e, t); }));
    connect(p, &QMediaPlayer::mediaStatusChanged, this,
            guarded("Video durum hatası: ", [this](QMediaPlayer::MediaStatus st) { _handle_media_status(st); }));

    // Playback is asked for as soon as the medium has loaded: Qt 6.4's GStreamer
    // backend now and then stalls for good when play() follows setSource() at once.
    _play_when_loaded = true;
    _media_player->setSource(QUrl::fromLocalFile(file_path));
    if (_media_player->mediaStatus() == QMediaPlayer::LoadedMedia) _handle_media_status(QMediaPlayer::LoadedMedia);
}

void FileViewerDialog::_toggle_playback() {
    if (!_media_player) return;
    if (_media_player->playbackState() == QMediaPlayer::PlayingState)
        _media_player->pause();
    else
        _media_player->play();
}

void FileViewerDialog::_handle_media_state(QMediaPlayer::PlaybackState state) {
    if (!_play_btn) return;
    _play_btn->setIcon(
        style()->standardIcon(state == QMediaPlayer::PlayingState ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
}

void FileViewerDialog::_handle_media_error(QMediaPlayer::Error error, const QString& error_text) {
    if (error == QMediaPlayer::NoError) return;
    QString reason = error_text.trimmed();
    if (reason.isEmpty()) reason = QString::fromLatin1(QMetaEnum::fromType<QMediaPlayer::Error>().valueToKey(error));
    _show_video_error(reason);
}

void FileViewerDialog::_handle_media_status(QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::LoadedMedia && _play_when_loaded && _media_player) {
        _play_when_loaded = false;
        _media_player->play();
        return;
    }
    // Only a medium the player cannot use is a failure; loading, buffering and
    // the end of the medium belong to a playable file.
    if (status != QMediaPlayer::InvalidMedia) return;
    QString reason = _media_player ? _media_player->errorString().trimmed() : QString();
    if (reason.isEmpty()) reason = QStringLiteral("InvalidMedia");
    _show_video_error(reason);
}

void FileViewerDialog::_show_video_error(const QString& reason) {
    if (_error_page_index < 0) return;
    // An error signal after the status (or the other way round) keeps the first reason.
    if (stack->currentIndex() == _error_page_index) return;
    _error_label->setText(
        QStringLiteral("<div style='text-align:center; padding:20px;'><h2 style='color:#303133; margin-bottom:10px;'>"
                       "Could Not Play Video</h2><p style='color:#606266; font-size:15px; margin-bottom:20px;'>"
                       "Suitable codecs could not be found on your system to decode this video format (") +
        esc(ext) + QStringLiteral(").<br>(Error: ") + esc(reason) +
        QStringLiteral(")</p><p style='color:#909399; font-size:13px;'>Please open the file with an external "
                       "application.</p></div>"));
    stack->setCurrentIndex(_error_page_index);
}

void FileViewerDialog::_update_video_progress(qint64 position, QSlider* slider) {
    if (slider) slider->setValue(int(std::clamp<qint64>(position, 0, std::numeric_limits<int>::max())));
    const qint64 duration = _media_player ? _media_player->duration() : 0;
    if (_lbl_time) _lbl_time->setText(time_text(position) + QStringLiteral(" / ") + time_text(duration));
}

// -- other types, opening externally, closing --------------------------------------

void FileViewerDialog::_show_unsupported() {
    auto* label = new QLabel(stack);
    label->setObjectName(QStringLiteral("unsupported_label"));
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<div style='text-align:center; padding:50px; background:#ffffff;'>"
                                  "<h1 style='color:#909399; font-size:70px;'>📄</h1>"
                                  "<h3 style='color:#303133;'>This file type is not supported</h3>"
                                  "<p style='color:#909399;'>Format: ") +
                   esc(ext) + QStringLiteral("</p></div>"));
    label->setAlignment(Qt::AlignCenter);
    stack->addWidget(label);
    stack->setCurrentWidget(label);
}

void FileViewerDialog::_open_external() {
    bool allowed = false;
    std::string shown;
    try {
        auto [ok, e] = config::attachment_ext_ok(file_path);
        allowed = ok;
        shown = e;
    } catch (...) {
        allowed = false;
        shown.clear();
    }
    if (!allowed) {
        const QString text = QStringLiteral("This file type is blocked for security reasons: ") +
                             (shown.empty() ? QStringLiteral("no extension") : QString::fromStdString(shown)) +
                             QStringLiteral("\n\nPath:\n") + file_path;
        QMessageBox box(QMessageBox::Warning, QStringLiteral("File"), text, QMessageBox::Ok, this);
        // A path is never read as markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    try {
        desktop_opener().open(file_path);
    } catch (...) {
        // The desktop's own failure is not the viewer's to report.
    }
}

void FileViewerDialog::closeEvent(QCloseEvent* event) {
    if (_media_player) _media_player->stop();
    QDialog::closeEvent(event);
}

}  // namespace doc_viewer
