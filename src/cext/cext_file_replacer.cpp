// Writing a host file whole or not at all: a temporary file beside the target, renamed over it
// only once complete.
#include "cext/cext_file_replacer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cext/cext_fsm.h"

namespace {

bool isHostPath(char const* path) {
    static char const* const others[] = {"dizavo:", "ftp:", "http:"};
    for (char const* prefix : others)
        if (std::strncmp(path, prefix, std::strlen(prefix)) == 0) return false;
    return true;
}

// Temporary names differ between processes (the process id) and between writers of one process
// (a counter), so two writers of the same target never share one.
std::atomic<unsigned> temporaryCounter{0};

} // namespace

cextFileReplacer::cextFileReplacer(char const* path) : target_(path ? path : "") {
    if (!path || !*path) return;
    // Asked before the temporary file is made: a thread that may not write creates nothing.
    if (cext_writeRefused(path)) {
        refused_ = true;
        return;
    }
    if (!isHostPath(path)) return;
    struct stat existing;
    bool const exists = lstat(path, &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return;

    // ".name.<pid>-<n>.tmp" beside the target: hidden, and in the same file system, where the rename
    // is one step.
    char const* slash = std::strrchr(path, '/');
    size_t const folderLength = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld-%u.tmp", static_cast<long>(getpid()),
                  temporaryCounter.fetch_add(1, std::memory_order_relaxed));
    t_string temporary;
    temporary.cloneLimited(path, path + folderLength);
    temporary += ".";
    temporary += path + folderLength;
    temporary += suffix;

    int saved = errno;
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // No room for a temporary file (a folder that cannot be written, a missing folder): the
        // target is written in place, which fails or succeeds on its own terms.
        errno = saved;
        return;
    }
    // A replaced file keeps its permissions.
    if (exists) fchmod(fd, existing.st_mode & 07777);
    close(fd);
    temporary_ = temporary;
    errno = saved;
}

cextFileReplacer::~cextFileReplacer() {
    discard();
}

void cextFileReplacer::discard() {
    if (temporary_.isEmpty()) return;
    int saved = errno;
    unlink(temporary_.c_str());
    temporary_.free();
    errno = saved;
}

bool cextFileReplacer::commit(bool written) {
    if (!written) {
        discard();
        return false;
    }
    if (temporary_.isEmpty()) return true;
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        discard();
        return false;
    }
    temporary_.free();
    return true;
}

char const* cextErrorText(int error, char* buffer, unsigned long size) {
    if (!buffer || size == 0) return "";
    // The GNU form: the answer may be a static text instead of the buffer.
    return strerror_r(error, buffer, size);
}
