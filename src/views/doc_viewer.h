#pragma once
// The attachment viewer: pictures in a zoomable view, PDF documents in an
// embedded web view, videos in a small player, a notice for anything else; a
// header button hands the file to the desktop's default application when the
// settings' allow-list accepts its type.

#include <QDialog>
#include <QMediaPlayer>
#include <QString>
#include <QStringList>

#include <memory>

class QAudioOutput;
class QLabel;
class QPushButton;
class QSlider;
class QStackedWidget;
class QVBoxLayout;
class QWebEngineView;

namespace doc_viewer {

// Opening a file with the desktop's default application for its type.
class DesktopOpener {
public:
    virtual ~DesktopOpener();
    // False when nothing could be started.
    virtual bool open(const QString& path) = 0;
};
// The process's opener: the desktop's, unless a test put its own in place.
DesktopOpener& desktop_opener();
// Puts `opener` in place (not owned); nullptr restores the desktop's.
void set_desktop_opener(DesktopOpener* opener);

enum class Kind { Picture, Pdf, Video, Unsupported };
const QStringList& image_exts();
const QStringList& pdf_exts();
const QStringList& video_exts();
// The page for an extension as the dialog computes it (".png", dot included, lower case).
Kind kind_of_ext(const QString& ext);
// "mm:ss" of a millisecond count; minutes are not wrapped at 60; negative reads 00:00.
QString time_text(qint64 ms);

class FileViewerDialog : public QDialog {
    Q_OBJECT
public:
    explicit FileViewerDialog(QWidget* parent = nullptr, const QString& file_path = QString());
    ~FileViewerDialog() override;

    QString file_path;  // normalised
    QString file_name;
    QString ext;
    Kind kind = Kind::Unsupported;

    QVBoxLayout* main_layout = nullptr;
    QStackedWidget* stack = nullptr;
    // The video page's player; held by the dialog, none for other kinds.
    std::unique_ptr<QMediaPlayer> _media_player;
    QAudioOutput* _audio_output = nullptr;
    QWebEngineView* _web_view = nullptr;
    QPushButton* _play_btn = nullptr;
    QLabel* _lbl_time = nullptr;
    QLabel* _error_label = nullptr;
    int _error_page_index = -1;
    bool _play_when_loaded = false;

    void _load_content();
    void _setup_image_viewer();
    void _setup_pdf_viewer();
    void _setup_video_viewer();
    void _show_unsupported();

public slots:
    void _toggle_image_zoom(QLabel* label);
    void _toggle_playback();
    void _handle_media_state(QMediaPlayer::PlaybackState state);
    void _handle_media_error(QMediaPlayer::Error error, const QString& error_text);
    void _handle_media_status(QMediaPlayer::MediaStatus status);
    void _update_video_progress(qint64 position, QSlider* slider);
    void _open_external();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _show_video_error(const QString& reason);
    QSize _fit_size() const;
};

}  // namespace doc_viewer

using doc_viewer::FileViewerDialog;
