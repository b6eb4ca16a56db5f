#include "utils/logger.h"

#include "utils/helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <QtGlobal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <unordered_map>

namespace logging {

std::string level_name(int level) {
    switch (level) {
    case DEBUG: return "DEBUG";
    case INFO: return "INFO";
    case WARNING: return "WARNING";
    case ERROR: return "ERROR";
    case CRITICAL: return "CRITICAL";
    case NOTSET: return "NOTSET";
    default: return "Level " + std::to_string(level);
    }
}

Formatter::Formatter(std::string pattern, std::string datefmt)
    : pattern_(std::move(pattern)), datefmt_(std::move(datefmt)) {}

std::string Formatter::format_time(const LogRecord& r) const {
    const std::time_t t = std::chrono::system_clock::to_time_t(r.time);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[128];
    if (!datefmt_.empty()) {
        const std::size_t n = std::strftime(buf, sizeof buf, datefmt_.c_str(), &tm);
        return std::string(buf, n);
    }
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.time.time_since_epoch()).count() % 1000;
    char msbuf[8];
    std::snprintf(msbuf, sizeof msbuf, ",%03d", int(ms));
    return std::string(buf, n) + msbuf;
}

std::string Formatter::format(const LogRecord& r) const {
    std::string out;
    out.reserve(pattern_.size() + r.message.size() + 32);
    std::size_t i = 0;
    while (i < pattern_.size()) {
        if (pattern_.compare(i, 2, "%(") == 0) {
            const auto close = pattern_.find(")s", i + 2);
            if (close != std::string::npos) {
                const std::string field = pattern_.substr(i + 2, close - i - 2);
                if (field == "asctime") out += format_time(r);
                else if (field == "name") out += r.name.empty() ? "root" : r.name;
                else if (field == "levelname") out += level_name(r.level);
                else if (field == "message") out += r.message;
                else if (field == "threadName") {
                    QThread* th = QThread::currentThread();
                    const QString n = th ? th->objectName() : QString();
                    out += n.isEmpty() ? std::to_string(reinterpret_cast<std::uintptr_t>(th)) : n.toStdString();
                } else out += pattern_.substr(i, close + 2 - i);
                i = close + 2;
                continue;
            }
        }
        out += pattern_[i++];
    }
    return out;
}

void Handler::setFormatter(Formatter f) {
    std::lock_guard lk(mutex_);
    formatter_ = std::move(f);
}

void Handler::setMarker(const std::string& name, bool value) {
    std::lock_guard lk(mutex_);
    markers_[name] = value;
}

bool Handler::marker(const std::string& name) const {
    std::lock_guard lk(mutex_);
    auto it = markers_.find(name);
    return it != markers_.end() && it->second;
}

void Handler::handle(const LogRecord& r) {
    if (r.level < level_) return;
    std::lock_guard lk(mutex_);
    emit_line(formatter_.format(r));
}

FileHandler::FileHandler(const std::string& path, const std::string& mode) {
    file_ = std::fopen(path.c_str(), mode == "w" ? "w" : "a");
    if (!file_) throw std::runtime_error("cannot open log file: " + path);
}

FileHandler::~FileHandler() {
    if (file_) std::fclose(file_);
}

void FileHandler::emit_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

void StreamHandler::emit_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fputc('\n', stream_);
    std::fflush(stream_);
}

std::vector<std::string> MemoryHandler::lines() const {
    std::lock_guard lk(lines_mutex_);
    return lines_;
}

void MemoryHandler::clear() {
    std::lock_guard lk(lines_mutex_);
    lines_.clear();
}

void MemoryHandler::emit_line(const std::string& line) {
    std::lock_guard lk(lines_mutex_);
    lines_.push_back(line);
}

void Logger::setLevel(int level) { std::lock_guard lk(mutex_); level_ = level; }
int Logger::level() const { std::lock_guard lk(mutex_); return level_; }
void Logger::setPropagate(bool p) { std::lock_guard lk(mutex_); propagate_ = p; }
bool Logger::propagate() const { std::lock_guard lk(mutex_); return propagate_; }

int Logger::effectiveLevel() const {
    for (const Logger* l = this; l; l = l->parent_) {
        const int lv = l->level();
        if (lv != NOTSET) return lv;
    }
    return NOTSET;
}

void Logger::addHandler(std::shared_ptr<Handler> h) {
    std::lock_guard lk(mutex_);
    for (const auto& x : handlers_) if (x == h) return;
    handlers_.push_back(std::move(h));
}

void Logger::removeHandler(const std::shared_ptr<Handler>& h) {
    std::lock_guard lk(mutex_);
    std::erase(handlers_, h);
}

std::vector<std::shared_ptr<Handler>> Logger::handlers() const {
    std::lock_guard lk(mutex_);
    return handlers_;
}

void Logger::log(int level, const Msg& msg) {
    if (!isEnabledFor(level)) return;
    LogRecord r{name_, level, msg.text, std::chrono::system_clock::now()};
    bool found = false;
    for (Logger* l = this; l; l = l->parent_) {
        for (const auto& h : l->handlers()) {
            found = true;
            try {
                h->handle(r);
            } catch (...) {
                // A broken handler must not take the caller down.
            }
        }
        if (!l->propagate()) break;
    }
    if (!found && level >= WARNING) {
        std::fprintf(stderr, "%s\n", r.message.c_str());
        std::fflush(stderr);
    }
}

void Logger::exception(const Msg& m) {
    std::string text = m.text;
    if (auto ep = std::current_exception()) {
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            text += "\n";
            text += e.what();
        } catch (...) {
            text += "\n(unknown exception)";
        }
    }
    log(ERROR, Msg(text));
}

namespace {
struct Registry {
    std::mutex mutex;
    Logger root{"", nullptr};
    std::unordered_map<std::string, std::unique_ptr<Logger>> loggers;
};
Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: loggers outlive statics
    return *r;
}
}  // namespace

Logger& root() { return registry().root; }

Logger& getLogger(std::string_view name) {
    if (name.empty() || name == "root") return root();
    Logger* parent = &root();
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) parent = &getLogger(name.substr(0, dot));
    auto& reg = registry();
    std::lock_guard lk(reg.mutex);
    auto [it, inserted] = reg.loggers.try_emplace(std::string(name), nullptr);
    if (inserted) it->second = std::make_unique<Logger>(std::string(name), parent);
    return *it->second;
}

}  // namespace logging

namespace applog {

std::string _log_dizini() {
    // Tests and operators may send the logs elsewhere.
    if (const char* env = std::getenv("TARVISK_LOG_DIR"); env && *env) return env;
    std::string dir;
    try {
        // The package's logs lie beside the executable, a development run's in the source tree.
        dir = helpers::is_packaged() ? helpers::executable_dir() : helpers::get_app_dir();
    } catch (...) {
        dir = QFileInfo(QStringLiteral(__FILE__)).absoluteDir().absolutePath().toStdString();
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (helpers::folder_writable(dir)) return dir;
    // An installed program's folder is not the user's: the user's own log folder, made on first use.
    const std::string own = helpers::user_folder("data") + "/logs";
    QDir().mkpath(QString::fromStdString(own));
    return own;
}

namespace {

std::mutex g_acik_yol_mutex;
std::string g_acik_yol;  // the file this process writes, once it has one

// The first of app.log, app.2.log … app.9.log that no live copy of the
// program holds, locked for the life of this process and emptied: a second
// copy (a --self-test beside a running one) writes a log of its own, and the
// running copy's stays whole. Appending, so nothing another hand cut short
// ever gets a hole of NUL bytes before the next line.
std::FILE* bos_gunluk_ac(const std::string& dir, std::string& yol) {
    for (int i = 1; i <= 9; ++i) {
        const std::string path = dir + (i == 1 ? std::string("/app.log") : "/app." + std::to_string(i) + ".log");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return nullptr;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool tutulu = errno == EWOULDBLOCK;
            ::close(fd);
            if (tutulu) continue;
            return nullptr;
        }
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return nullptr;
        }
        std::FILE* f = ::fdopen(fd, "a");
        if (!f) {
            ::close(fd);
            return nullptr;
        }
        yol = path;
        return f;
    }
    return nullptr;
}

// The root's log file, opened at its first record: a run that logs nothing
// (--help, --version) leaves every log as it was.
class AppLogHandler : public logging::Handler {
public:
    explicit AppLogHandler(std::string dir) : dir_(std::move(dir)) {}
    ~AppLogHandler() override {
        if (file_) std::fclose(file_);
    }

protected:
    void emit_line(const std::string& line) override {
        if (!file_ && !tried_) {
            tried_ = true;
            std::string yol;
            file_ = bos_gunluk_ac(dir_, yol);
            if (file_) {
                std::lock_guard lk(g_acik_yol_mutex);
                g_acik_yol = yol;
            }
        }
        if (!file_) return;
        std::fwrite(line.data(), 1, line.size(), file_);
        std::fputc('\n', file_);
        std::fflush(file_);
    }

private:
    std::string dir_;
    std::FILE* file_ = nullptr;
    bool tried_ = false;
};

}  // namespace

std::string log_dosyasi_yolu() {
    {
        std::lock_guard lk(g_acik_yol_mutex);
        if (!g_acik_yol.empty()) return g_acik_yol;
    }
    return _log_dizini() + "/app.log";
}
std::string stderr_dosyasi_yolu() { return _log_dizini() + "/stderr.log"; }

bool _dosya_handleri_var(const logging::Logger& lg) {
    for (const auto& h : lg.handlers())
        if (h->marker(_DOSYA_ETIKETI)) return true;
    return false;
}

void log_dosyasini_birak() {
    for (const auto& h : logging::root().handlers())
        if (h->marker(_DOSYA_ETIKETI)) logging::root().removeHandler(h);
}

logging::Logger& setup_logger() {
    static std::mutex setup_mutex;
    std::lock_guard lk(setup_mutex);
    logging::Logger& rootlg = logging::root();
    rootlg.setLevel(logging::DEBUG);
    if (!_dosya_handleri_var(rootlg)) {
        try {
            const std::string dir = _log_dizini();
            if (helpers::folder_writable(dir)) {
                auto fh = std::make_shared<AppLogHandler>(dir);
                fh->setLevel(logging::DEBUG);
                fh->setFormatter(logging::Formatter("%(asctime)s - %(name)s - %(levelname)s - %(message)s"));
                fh->setMarker(_DOSYA_ETIKETI, true);
                rootlg.addHandler(fh);
            }
        } catch (...) {
            // No log file then; the console and the error stream still work.
        }
    }
    logging::Logger& app = logging::getLogger("TarviskApp");
    app.setLevel(logging::DEBUG);
    app.setPropagate(true);
    bool has_console = false;
    for (const auto& h : app.handlers())
        if (h->marker(_KONSOL_ETIKETI)) has_console = true;
    if (stdout && !has_console) {
        auto ch = std::make_shared<logging::StreamHandler>(stdout);
        ch->setLevel(logging::DEBUG);
        ch->setFormatter(logging::Formatter("%(asctime)s - %(levelname)s - %(message)s", "%H:%M:%S"));
        ch->setMarker(_KONSOL_ETIKETI, true);
        app.addHandler(ch);
    }
    return app;
}

logging::Logger& logger() {
    static logging::Logger& lg = setup_logger();
    return lg;
}

namespace {

QtMessageHandler g_onceki_qt_isleyici = nullptr;

void qt_iletisi(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // A message raised while logging one (a failing log file, say) goes only to the console.
    thread_local bool icinde = false;
    if (!icinde) {
        icinde = true;
        try {
            int level = logging::WARNING;
            switch (type) {
                case QtDebugMsg: level = logging::DEBUG; break;
                case QtInfoMsg: level = logging::INFO; break;
                case QtWarningMsg: level = logging::WARNING; break;
                case QtCriticalMsg: level = logging::ERROR; break;
                case QtFatalMsg: level = logging::CRITICAL; break;
            }
            const char* kategori = context.category ? context.category : "default";
            std::string line = text.toStdString();
            if (std::strcmp(kategori, "default") != 0) line = std::string("[") + kategori + "] " + line;
            logger();  // the file handler is in place before the first line
            logging::getLogger("qt").log(level, line);
        } catch (...) {
        }
        icinde = false;
    }
    if (g_onceki_qt_isleyici) g_onceki_qt_isleyici(type, context, text);
}

}  // namespace

void qt_iletilerini_yonlendir() {
    static std::once_flag once;
    std::call_once(once, [] { g_onceki_qt_isleyici = qInstallMessageHandler(qt_iletisi); });
}

}  // namespace applog

namespace {
// The set-up runs when the program loads, before main, like any module import.
[[maybe_unused]] const bool kLoggerReady = (applog::logger(), true);
}  // namespace
