#pragma once
// A small logging facility (named loggers under one root, levels, handlers
// with their own level and format, propagation), and the process's log set-up.

#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace logging {

enum Level : int { NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

std::string level_name(int level);

struct LogRecord {
    std::string name;
    int level = NOTSET;
    std::string message;
    std::chrono::system_clock::time_point time;
};

// Pattern fields: %(asctime)s %(name)s %(levelname)s %(message)s %(threadName)s.
class Formatter {
public:
    explicit Formatter(std::string pattern = "%(message)s", std::string datefmt = {});
    std::string format(const LogRecord& r) const;
    // Default time form: 2025-03-01 14:02:33,517 (local time).
    std::string format_time(const LogRecord& r) const;

private:
    std::string pattern_;
    std::string datefmt_;
};

class Handler {
public:
    virtual ~Handler() = default;
    void setLevel(int level) { level_ = level; }
    int level() const { return level_; }
    void setFormatter(Formatter f);
    // Markers let a set-up recognise the handlers it installed itself.
    void setMarker(const std::string& name, bool value);
    bool marker(const std::string& name) const;
    void handle(const LogRecord& r);

protected:
    virtual void emit_line(const std::string& line) = 0;

private:
    int level_ = NOTSET;
    Formatter formatter_;
    std::map<std::string, bool> markers_;
    mutable std::mutex mutex_;
};

// Opens the file at construction (mode "w" empties it); throws on failure.
class FileHandler : public Handler {
public:
    FileHandler(const std::string& path, const std::string& mode = "a");
    ~FileHandler() override;

protected:
    void emit_line(const std::string& line) override;

private:
    std::FILE* file_ = nullptr;
};

class StreamHandler : public Handler {
public:
    explicit StreamHandler(std::FILE* stream) : stream_(stream) {}

protected:
    void emit_line(const std::string& line) override;

private:
    std::FILE* stream_;
};

// A handler that keeps its lines; for tests.
class MemoryHandler : public Handler {
public:
    std::vector<std::string> lines() const;
    void clear();

protected:
    void emit_line(const std::string& line) override;

private:
    mutable std::mutex lines_mutex_;
    std::vector<std::string> lines_;
};

// A message text from any of the string kinds in use.
struct Msg {
    Msg(const char* s) : text(s ? s : "") {}
    Msg(std::string_view s) : text(s) {}
    Msg(const std::string& s) : text(s) {}
    Msg(const QString& s) : text(s.toStdString()) {}
    std::string text;
};

class Logger {
public:
    Logger(std::string name, Logger* parent) : name_(std::move(name)), parent_(parent) {}
    const std::string& name() const { return name_; }
    void setLevel(int level);
    int level() const;
    int effectiveLevel() const;
    void setPropagate(bool p);
    bool propagate() const;
    void addHandler(std::shared_ptr<Handler> h);
    void removeHandler(const std::shared_ptr<Handler>& h);
    std::vector<std::shared_ptr<Handler>> handlers() const;
    bool isEnabledFor(int level) const { return level >= effectiveLevel(); }

    void log(int level, const Msg& msg);
    void debug(const Msg& m) { log(DEBUG, m); }
    void info(const Msg& m) { log(INFO, m); }
    void warning(const Msg& m) { log(WARNING, m); }
    void error(const Msg& m) { log(ERROR, m); }
    void critical(const Msg& m) { log(CRITICAL, m); }
    // An error with the text of the exception being handled, if any, appended.
    void exception(const Msg& m);

private:
    std::string name_;
    Logger* parent_;
    mutable std::mutex mutex_;
    int level_ = NOTSET;
    bool propagate_ = true;
    std::vector<std::shared_ptr<Handler>> handlers_;
};

Logger& root();
// The same object for the same name, for the life of the process. "" is the root.
Logger& getLogger(std::string_view name);

}  // namespace logging

// The process's log set-up: app.log on the root, "TarviskApp" on the console.
namespace applog {

inline constexpr const char* _DOSYA_ETIKETI = "_radar_dosya_handler";
inline constexpr const char* _KONSOL_ETIKETI = "_radar_konsol_handler";
// The root's error-stream handler while there is no log folder to write in.
inline constexpr const char* _HATA_AKISI_ETIKETI = "_radar_hata_akisi_handler";

// The name the log files take: "app" (app.log …) unless a program of its own
// (the peer: "peer") sets another before its first record.
void gunluk_adini_koy(const std::string& ad);
std::string gunluk_adi();
// TARVISK_LOG_DIR (made when missing), else the run's own folder. A
// TARVISK_LOG_DIR that cannot be made is said once on the error stream and
// given back as it is, so nothing is written into a folder nobody named.
std::string _log_dizini();
// app.log, or the file this process took when a live copy held that one.
std::string log_dosyasi_yolu();
// The previous session's log of a slot, kept at the start: app.prev.log for app.log.
std::string onceki_gunluk_yolu(const std::string& yol);
// Opens the log now (it is otherwise opened at the first record) and gives the
// line that tells where this run logs: "Logging to: <file>", with why when it
// is not app.log, or where the lines go when there is no file.
std::string gunluk_nerede();
std::string stderr_dosyasi_yolu();
bool _dosya_handleri_var(const logging::Logger& lg);
logging::Logger& setup_logger();
// A run that only answers and ends (--help, --version): no log file at all.
void log_dosyasini_birak();
// The shared application logger; the set-up runs on first use.
logging::Logger& logger();
// Sends Qt's own messages (TLS, network, web engine) to the log under "qt" at
// their level, and on to the handler installed before (the console).
void qt_iletilerini_yonlendir();

}  // namespace applog
