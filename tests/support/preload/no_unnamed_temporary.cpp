// Preloaded into a child process of the crash test: opens refuse O_TMPFILE as
// network shares and some FUSE mounts do, so QSaveFile falls back to a named
// temporary beside the file and a kill before the replace leaves it there.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

bool wants_unnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

template <class F>
F next_of(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);

int open_like(const char* name, const char* path, int flags, mode_t mode) {
    if (wants_unnamed(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return next_of<OpenFn>(name)(path, flags, mode);
}

int openat_like(const char* name, int dir, const char* path, int flags, mode_t mode) {
    if (wants_unnamed(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return next_of<OpenAtFn>(name)(dir, path, flags, mode);
}

}  // namespace

// The mode is there only with O_CREAT or O_TMPFILE.
#define TK_MODE_OF(flags)                                                                   \
    mode_t mode = 0;                                                                        \
    if ((flags & O_CREAT) != 0 || wants_unnamed(flags)) {                                   \
        va_list ap;                                                                         \
        va_start(ap, flags);                                                                \
        mode = static_cast<mode_t>(va_arg(ap, unsigned int));                               \
        va_end(ap);                                                                         \
    }

extern "C" {
int open(const char* path, int flags, ...) {
    TK_MODE_OF(flags)
    return open_like("open", path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    TK_MODE_OF(flags)
    return open_like("open64", path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    TK_MODE_OF(flags)
    return openat_like("openat", dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...) {
    TK_MODE_OF(flags)
    return openat_like("openat64", dir, path, flags, mode);
}
}
