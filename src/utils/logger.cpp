#include "utils/logger.h"

#include "utils/helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <QtGlobal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ctime>
#include <exception>
#include <filesystem>
#include <set>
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

namespace {
std::mutex g_ad_mutex;
std::string g_ad = "app";
}  // namespace

void gunluk_adini_koy(const std::string& ad) {
    std::lock_guard lk(g_ad_mutex);
    if (!ad.empty()) g_ad = ad;
}

std::string gunluk_adi() {
    std::lock_guard lk(g_ad_mutex);
    return g_ad;
}

std::string _log_dizini() {
    // Tests and operators may send the logs elsewhere.
    if (const char* env = std::getenv("TARVISK_LOG_DIR"); env && *env) {
        const std::string dir = env;
        std::error_code ec;
        if (!std::filesystem::is_directory(dir, ec)) {
            std::filesystem::create_directories(dir, ec);
            std::error_code probe;  // a folder that cannot even be looked at is no folder
            if (!std::filesystem::is_directory(dir, probe)) {
                if (!ec) ec = probe;
                // Said once a folder: the set-up and every caller after it ask again.
                static std::mutex m;
                static std::set<std::string> said;
                std::lock_guard lk(m);
                if (said.insert(dir).second) {
                    std::fprintf(stderr, "TARVISK_LOG_DIR names %s, which cannot be made (%s): no log file, the log goes to the error stream\n",
                                 dir.c_str(), ec ? ec.message().c_str() : "not a folder");
                    std::fflush(stderr);
                }
            }
        }
        return dir;
    }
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

std::string onceki_gunluk_yolu(const std::string& yol) {
    const std::string tail = ".log";
    if (yol.size() >= tail.size() && yol.compare(yol.size() - tail.size(), tail.size(), tail) == 0)
        return yol.substr(0, yol.size() - tail.size()) + ".prev.log";
    return yol + ".prev";
}

namespace {

std::mutex g_acik_yol_mutex;
std::string g_acik_yol;  // the file this process writes, once it has one
std::string g_acik_not;  // why that file is not the first slot, when it is not

// The slot's last session copied aside, when it cannot be moved, before the
// slot is emptied, so a crashed run's log outlives the restart. Written whole
// under a temporary name and renamed; a copy that fails leaves the older one.
bool onceki_oturumu_sakla(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (st.st_size == 0) return true;
    const std::string prev = onceki_gunluk_yolu(path);
    const std::string tmp = prev + ".tmp";
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return false;
    bool ok = true;
    char buf[65536];
    for (off_t at = 0; ok;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        at += n;
    }
    // On the disk before it replaces the older copy: after a power cut the
    // crashed session is what this file is for.
    ok = ok && ::fsync(out) == 0;
    ok = ::close(out) == 0 && ok;
    if (ok && ::rename(tmp.c_str(), prev.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
    return false;
}

// The slot's last session moved aside whole under its own name, and the slot
// made again, locked: the descriptor of the new file, -1 when another copy
// took the new file first, or `fd` itself (unmoved, to be copied) when the
// file is empty or cannot be renamed.
int oturumu_tasi(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size == 0) return fd;
    if (::rename(path.c_str(), onceki_gunluk_yolu(path).c_str()) != 0) return fd;
    const int yeni = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const bool kilitli = yeni >= 0 && ::flock(yeni, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    if (kilitli) return yeni;
    if (yeni >= 0) ::close(yeni);
    return -1;
}

std::string slot_yolu(const std::string& dir, const std::string& ad, int i) {
    return dir + "/" + ad + (i == 1 ? std::string() : "." + std::to_string(i)) + ".log";
}

// The first of app.log, app.2.log … app.9.log that no live copy of the
// program holds, locked for the life of this process and emptied, its last
// session kept as app.prev.log (app.2.prev.log …): a second copy (a
// --self-test beside a running one) writes a log of its own, and the running
// copy's stays whole. Appending, so nothing another hand cut short ever gets a
// hole of NUL bytes before the next line. With every slot held, a file of this
// process's own (app.<pid>.log), and the note says why.
std::FILE* bos_gunluk_ac(const std::string& dir, std::string& yol, std::string& not_) {
    const std::string ad = gunluk_adi();
    int yeniden = 0;
    for (int i = 1; i <= 9; ++i) {
        const std::string path = slot_yolu(dir, ad, i);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return nullptr;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool tutulu = errno == EWOULDBLOCK;
            ::close(fd);
            if (tutulu) continue;
            return nullptr;
        }
        // A file that another copy has just moved aside is no longer the slot: try the slot again.
        struct stat acik {}, yerinde {};
        if (::fstat(fd, &acik) != 0 || ::stat(path.c_str(), &yerinde) != 0 || acik.st_ino != yerinde.st_ino ||
            acik.st_dev != yerinde.st_dev) {
            ::close(fd);
            if (++yeniden < 10) --i;
            continue;
        }
        const int tasinan = oturumu_tasi(fd, path);
        if (tasinan < 0) continue;  // a copy started meanwhile holds the slot now
        // Not moved (a folder that refuses the rename): copied aside instead.
        const bool kept = tasinan != fd || onceki_oturumu_sakla(fd, path);
        fd = tasinan;
        // A last session that could be neither moved nor copied stays where it
        // is: this one is written after it rather than over it.
        if (kept && ::ftruncate(fd, 0) != 0) {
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
    const std::string path = dir + "/" + ad + "." + std::to_string(::getpid()) + ".log";
    std::FILE* f = std::fopen(path.c_str(), "we");
    if (!f) return nullptr;
    yol = path;
    not_ = ad + ".log … " + ad + ".9.log are held by running copies";
    return f;
}

// The root's log file, opened at its first record: a run that logs nothing
// (--help, --version) leaves every log as it was. A file that cannot be opened
// sends the lines to the error stream rather than nowhere.
class AppLogHandler : public logging::Handler {
public:
    explicit AppLogHandler(std::string dir) : dir_(std::move(dir)) {}
    ~AppLogHandler() override {
        if (file_) std::fclose(file_);
    }

    // The file, opened now when no record has opened it yet; null when none could be.
    std::FILE* ac() {
        std::lock_guard lk(open_mutex_);
        if (!file_ && !tried_) {
            tried_ = true;
            std::string yol, not_;
            errno = 0;
            file_ = bos_gunluk_ac(dir_, yol, not_);
            if (file_) {
                std::lock_guard lk2(g_acik_yol_mutex);
                g_acik_yol = yol;
                g_acik_not = not_;
            } else {
                why_ = errno ? std::strerror(errno) : "unknown error";
            }
        }
        return file_;
    }
    std::string dir() const { return dir_; }
    std::string why() {
        std::lock_guard lk(open_mutex_);
        return why_;
    }

protected:
    void emit_line(const std::string& line) override {
        std::FILE* out = ac();
        if (!out) out = stderr;
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
        std::fflush(out);
    }

private:
    std::string dir_;
    std::mutex open_mutex_;
    std::FILE* file_ = nullptr;
    bool tried_ = false;
    std::string why_;
};

}  // namespace

std::string log_dosyasi_yolu() {
    {
        std::lock_guard lk(g_acik_yol_mutex);
        if (!g_acik_yol.empty()) return g_acik_yol;
    }
    return _log_dizini() + "/" + gunluk_adi() + ".log";
}
std::string stderr_dosyasi_yolu() { return _log_dizini() + "/stderr.log"; }

std::string gunluk_nerede() {
    for (const auto& h : logging::root().handlers()) {
        auto* app = dynamic_cast<AppLogHandler*>(h.get());
        if (!app) continue;
        if (app->ac()) {
            std::lock_guard lk(g_acik_yol_mutex);
            return "Logging to: " + g_acik_yol + (g_acik_not.empty() ? "" : " (" + g_acik_not + ")");
        }
        return "Logging to: the error stream (no log file in " + app->dir() + ": " + app->why() + ")";
    }
    for (const auto& h : logging::root().handlers())
        if (h->marker(_HATA_AKISI_ETIKETI))
            return "Logging to: the error stream (" + _log_dizini() + " cannot be written)";
    return "Logging to: nowhere (this run keeps no log)";
}

bool _dosya_handleri_var(const logging::Logger& lg) {
    for (const auto& h : lg.handlers())
        if (h->marker(_DOSYA_ETIKETI)) return true;
    return false;
}

void log_dosyasini_birak() {
    for (const auto& h : logging::root().handlers())
        if (h->marker(_DOSYA_ETIKETI) || h->marker(_HATA_AKISI_ETIKETI)) logging::root().removeHandler(h);
}

logging::Logger& setup_logger() {
    static std::mutex setup_mutex;
    std::lock_guard lk(setup_mutex);
    logging::Logger& rootlg = logging::root();
    rootlg.setLevel(logging::DEBUG);
    if (!_dosya_handleri_var(rootlg)) {
        const logging::Formatter form("%(asctime)s - %(name)s - %(levelname)s - %(message)s");
        try {
            const std::string dir = _log_dizini();
            std::shared_ptr<logging::Handler> h;
            if (helpers::folder_writable(dir)) {
                h = std::make_shared<AppLogHandler>(dir);
                h->setMarker(_DOSYA_ETIKETI, true);
            } else {
                // No folder to write in: the error stream holds the log rather than nothing.
                h = std::make_shared<logging::StreamHandler>(stderr);
                h->setMarker(_HATA_AKISI_ETIKETI, true);
            }
            for (const auto& old : rootlg.handlers())
                if (old->marker(_HATA_AKISI_ETIKETI)) rootlg.removeHandler(old);
            h->setLevel(logging::DEBUG);
            h->setFormatter(form);
            rootlg.addHandler(h);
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
