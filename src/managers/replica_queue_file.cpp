#include "managers/replica_queue_file.h"

#include "managers/replica_control.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/json_text.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

logging::Logger& log() { return logging::getLogger("managers.replica_queue_file"); }

}  // namespace

ReplicaQueueFile::ReplicaQueueFile(ReplicaControl* replica, std::function<QString()> path, QObject* parent)
    : QObject(parent), _replica(replica), _path(std::move(path)) {
    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, [this] { guard::run("Bekleyen değişiklikler yazılamadı: ", [this] { _start_write(); }, &log()); });
    if (replica) {
        connect(replica, &ReplicaControl::pending_changed, this,
                [this] { guard::run("Bekleyen değişiklikler yazılamadı: ", [this] { _changed(); }, &log()); });
        // Refused changes are kept with them: a crash must not lose them either.
        connect(replica, &ReplicaControl::refused_changed, this,
                [this] { guard::run("Bekleyen değişiklikler yazılamadı: ", [this] { _changed(); }, &log()); });
    }
}

ReplicaQueueFile::~ReplicaQueueFile() {
    // Its write is of the last state but one at worst; it must not outlive its bytes' owner.
    if (_writer && !_writer->wait(10000)) {
        _writer->disconnect(this);
        connect(_writer, &QThread::finished, _writer, &QObject::deleteLater);
        _writer->setParent(nullptr);
    }
}

QString ReplicaQueueFile::slot_path(const QString& base, int slot) {
    if (slot <= 1) return base;
    const QString n = "." + QString::number(slot);
    return base.endsWith(".json") ? base.left(base.size() - 5) + n + ".json" : base + n;
}

void ReplicaQueueFile::_claim() {
    if (_claimed) return;
    _claimed = true;
    const QString base = _path();
    _own = base;
    QDir().mkpath(QFileInfo(base).absolutePath());
    for (int slot = 1; slot <= MAX_SLOTS; ++slot) {
        const QString file = slot_path(base, slot);
        auto lock = std::make_unique<QLockFile>(file + ".lock");
        // Only a copy that is no longer running leaves a lock to take: never one by its age.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            _lock = std::move(lock);
            _own = file;
            _slot = slot;
            if (slot > 1) log().info("Bekleyen değişiklikler bu kopyanın dosyasında: " + file.toStdString());
            return;
        }
        if (lock->error() != QLockFile::LockFailedError) break;  // the folder refuses a lock
    }
    log().warning("Bekleyen değişiklik dosyası için kilit alınamadı; ortak ad kullanılıyor: " + base.toStdString());
}

QString ReplicaQueueFile::path() {
    _claim();
    return _own;
}

void ReplicaQueueFile::release() {
    wait_idle();
    _timer->stop();
    _again = false;
    _released = true;
    _lock.reset();
}

void ReplicaQueueFile::load() {
    if (!_replica) return;
    _loss = Loss();
    _taken_over = 0;
    _read(path(), true);
    _take_over();
}

void ReplicaQueueFile::_take_over() {
    // Only into a file of this copy's own, which holds them before theirs goes.
    if (_blocked || _released || !_lock) return;
    const QString base = _path();
    for (int slot = 1; slot <= MAX_SLOTS; ++slot) {
        if (slot == _slot) continue;
        const QString file = slot_path(base, slot);
        if (!QFile::exists(file)) continue;
        QLockFile other(file + ".lock");
        other.setStaleLockTime(0);
        if (!other.tryLock(0)) continue;  // its copy runs: its changes are its own
        if (!QFile::exists(file)) continue;  // taken by another copy meanwhile
        const int before = _replica->pending_count() + _replica->refused_kept_count();
        const bool read = _read(file, false);
        if (!read) continue;  // moved aside and said
        try {
            _store(_own, _snapshot());
        } catch (...) {
            // Left where it is: the next copy to start takes it again, each change sent once by its id.
            log().warning("Devralınan değişiklikler yazılamadı, dosya yerinde bırakıldı: " + file.toStdString() + " — " +
                          guard::current_what());
            continue;
        }
        if (!QFile::remove(file)) log().warning("Devralınan değişiklik dosyası silinemedi: " + file.toStdString());
        ++_taken_over;
        log().info("Çalışmayan bir kopyanın " +
                   std::to_string(_replica->pending_count() + _replica->refused_kept_count() - before) +
                   " değişikliği devralındı: " + file.toStdString());
    }
}

bool ReplicaQueueFile::_read(const QString& path, bool own) {
    QFile f(path);
    if (!f.exists()) return true;
    std::string why;
    Json kept;
    QByteArray bytes;
    if (!f.open(QIODevice::ReadOnly)) {
        why = f.errorString().toStdString();
    } else {
        bytes = f.readAll();
        f.close();
        try {
            kept = json_text::loads(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            if (!kept.is_object()) why = "dosya bir eşlem değil";
        } catch (const std::exception& e) {
            why = e.what();
        }
    }
    if (!why.empty()) {
        _loss.why = why;
        // As many changes as its text still shows: a cut file keeps most of them.
        static const QRegularExpression entry(R"re("action"\s*:\s*"(upsert|delete)")re");
        for (auto m = entry.globalMatch(QString::fromUtf8(bytes)); m.hasNext(); m.next()) ++_loss.changes;
        // It may hold the only copy of someone's work: kept aside, never written over.
        const QString aside = _aside_name(path);
        if (!QFile::rename(path, aside)) {
            // Another copy's file stays as it is; only this copy's own stops its writes.
            _blocked = _blocked || own;
            _loss.blocked = own;
            _loss.copy = path;
            log().error("Bekleyen değişiklik dosyası okunamadı (" + why + ") ve kenara alınamadı: " + path.toStdString() +
                        (own ? "; bu oturumun değişiklikleri ona yazılmayacak" : ""));
            return false;
        }
        _set_aside = aside;
        _loss.copy = aside;
        log().warning("Bekleyen değişiklik dosyası okunamadı (" + why + "), kenara alındı: " + aside.toStdString());
        return false;
    }
    // Files of earlier versions have no refused part: they load as they did.
    Json refused;
    ReplicaControl::Dropped bad_part;
    if (auto it = kept.find(REFUSED_KEY); it != kept.end()) {
        const Json& changes = values::member(*it, "changes");
        if (changes.is_array()) {
            refused = changes;
        } else {
            // A list of its own holds changes all the same: they are counted as lost.
            bad_part.parts = 1;
            bad_part.changes = it->is_array() ? static_cast<int>(it->size()) : 0;
        }
        kept.erase(it);
    }
    const auto pending = _replica->restore_pending(kept);
    const auto refusals = _replica->restore_refused(refused);
    _loss.changes += pending.changes + refusals.changes + bad_part.changes;
    _loss.parts += pending.parts + refusals.parts + bad_part.parts;
    log().info("Önceki oturumdan " + std::to_string(_replica->pending_count()) + " bekleyen, " +
               std::to_string(_replica->refused_kept_count()) + " reddedilen değişiklik alındı");
    if (pending.changes + refusals.changes + bad_part.changes == 0 && pending.parts + refusals.parts + bad_part.parts == 0)
        return true;
    // The next write leaves out what was dropped: the file as it was is kept beside it.
    const QString copy = _aside_name(path);
    if (QFile::copy(path, copy)) {
        _loss.copy = copy;
    } else {
        _loss.copy_error = QFile(copy).errorString().toStdString();
    }
    log().warning("Önceki oturumun " + std::to_string(_loss.changes) + " değişikliği ve " + std::to_string(_loss.parts) +
                  " bölümü biçimsiz olduğundan alınamadı; dosyanın kopyası: " +
                  (_loss.copy.isEmpty() ? "alınamadı (" + _loss.copy_error + ")" : _loss.copy.toStdString()));
    return true;
}

QString ReplicaQueueFile::_aside_name(const QString& path) {
    return path + ".bad-" + QDateTime::currentDateTimeUtc().toString("yyyyMMddTHHmmsszzzZ");
}

QString ReplicaQueueFile::loss_text() const {
    const auto count = [](int n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string text;
    if (!_loss.why.empty()) {
        text = "The unsent changes kept from the last session could not be read (" + _loss.why +
               "), so none of them were taken back";
        text += _loss.changes > 0 ? "; the file still shows " + count(_loss.changes, "change", "changes") + "."
                                  : "; no change could be counted in it.";
        if (_loss.blocked)
            text += "\n\nThe file could not be moved aside either, so this session's changes are not kept in it "
                    "until it is moved away:\n" + _loss.copy.toStdString();
        else
            text += "\n\nThe file is kept as it was at:\n" + _loss.copy.toStdString();
        return QString::fromStdString(text);
    }
    if (_loss.changes == 0 && _loss.parts == 0) return QString();
    std::string what;
    if (_loss.changes > 0) what = count(_loss.changes, "change", "changes");
    if (_loss.parts > 0)
        what += (what.empty() ? "" : " and ") + count(_loss.parts, "part", "parts") + " of the file";
    text = "Of the unsent changes kept from the last session, " + what +
           " could not be taken back: a change needs a record id and an action (upsert or delete), "
           "and each part of the file a list of changes.";
    if (_replica)
        text += " The rest were taken back: " + count(_replica->pending_count(), "waiting change", "waiting changes") +
                " and " + count(_replica->refused_kept_count(), "refused change", "refused changes") + ".";
    text += _loss.copy.isEmpty() ? "\n\nNo copy of the file as it was could be kept (" + _loss.copy_error + ")."
                                 : "\n\nThe file as it was is kept at:\n" + _loss.copy.toStdString();
    return QString::fromStdString(text);
}

std::string ReplicaQueueFile::_snapshot() const {
    if (!_replica) return std::string();
    // Taken changes whose follow-ups have not run yet are kept with the unsent
    // ones: sent again after a kill, answered as taken, their jobs still run.
    Json kept = _replica->pending_changes();
    if (kept.empty() && _replica->refused_kept_count() == 0) return std::string();
    // An object under a key no (project, user) pair has: a reader that knows only queues passes it by.
    if (_replica->refused_kept_count() > 0)
        kept[REFUSED_KEY] = Json{{"changes", values::member(_replica->refused_kept(), "changes")}};
    return json_text::compact(kept, false);
}

void ReplicaQueueFile::_store(const QString& path, const std::string& text) {
    if (text.empty()) {
        // Nothing waits: no file, so the next run has nothing to take back.
        QFile f(path);
        if (f.exists() && !f.remove()) throw std::runtime_error(path.toStdString() + ": " + f.errorString().toStdString());
        return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) throw std::runtime_error("klasör oluşturulamadı: " + folder.toStdString());
    helpers::write_file_whole(path, text);
}

void ReplicaQueueFile::_changed() {
    if (_writer) {
        _again = true;
        return;
    }
    if (_timer->isActive()) return;
    const qint64 gap = _since_write.isValid() ? _since_write.elapsed() : MIN_WRITE_GAP_MS;
    // The first change of a burst goes at the next turn of the loop, the rest with the next write.
    _timer->start(static_cast<int>(std::max<qint64>(0, MIN_WRITE_GAP_MS - gap)));
}

void ReplicaQueueFile::_start_write() {
    if (_writer) {
        _again = true;
        return;
    }
    // Without its synchroniser there is nothing to say about the file, least of all "empty".
    if (_blocked || _released || !_replica) return;
    const QString path = this->path();
    std::string text = _snapshot();
    _since_write.start();
    ++_writes;
    auto error = std::make_shared<std::string>();
    _writer_error = error;
    _writer = QThread::create([path, text = std::move(text), error] {
        try {
            _store(path, text);
        } catch (...) {
            *error = guard::current_what();
        }
    });
    _writer->setObjectName("sync-queue-writer");
    QThread* t = _writer;
    connect(t, &QThread::finished, this, [this, t] {
        // A write already settled by wait_idle has nothing left to do.
        if (_writer != t) return;
        guard::run("Bekleyen değişiklik yazımı bitirilemedi: ", [this] { _write_done(); }, &log());
    });
    _writer->start();
}

void ReplicaQueueFile::_write_done() {
    QThread* t = _writer;
    _writer = nullptr;
    if (t) t->deleteLater();
    const bool ok = !_writer_error || _writer_error->empty();
    if (!ok) {
        _last_error = *_writer_error;
        log().warning("Bekleyen değişiklikler dosyaya yazılamadı: " + _last_error);
    }
    if (_again) {
        _again = false;
        _changed();
    }
    emit written(ok);
}

bool ReplicaQueueFile::busy() const { return _writer || _again || _timer->isActive(); }

bool ReplicaQueueFile::wait_idle(int timeout_ms) {
    if (!_writer) return true;
    if (!_writer->wait(static_cast<unsigned long>(timeout_ms))) return false;
    _write_done();
    return true;
}

void ReplicaQueueFile::write_now() {
    if (!wait_idle()) throw std::runtime_error("önceki yazım bitmedi");
    _timer->stop();
    _again = false;
    if (_blocked) throw std::runtime_error(path().toStdString() + ": okunamayan eski dosya yerinde duruyor");
    if (!_replica || _released) return;
    const QString path = this->path();
    _since_write.start();
    ++_writes;
    _store(path, _snapshot());
}
