// The host file stream over C standard I/O: open, close, reads, writes and seeks.
#include "cext/cext_stdio_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/terminate_request.h"

cextStdioFile::cextStdioFile(char const* path, char const* mode) {
    if (!path || !mode) return;
    if (mode[0] == 'r') {
        // Not blocking: opening a pipe nobody writes into would wait for a writer, deaf to
        // everything; its reads wait instead, listening.
        const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) adopt(fd);
        return;
    }
    if ((mode[0] == 'w' || mode[0] == 'a') && !std::strchr(mode, '+')) {
        openForWriting(path, mode[0] == 'a');
        return;
    }
    handle = std::fopen(path, mode);
    // The C library opens a directory for reading, and every read then fails as if the file
    // were empty: a directory is no file to open.
    struct stat info;
    if (handle && fstat(fileno(handle), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(handle);
        handle = nullptr;
    }
}

void cextStdioFile::openForWriting(char const* path, bool append) {
    // Not blocking: opening a pipe that nobody reads yet would wait for a reader, deaf to
    // everything. The open is tried again until a reader comes or the program is asked to end.
    const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd;
    for (;;) {
        fd = ::open(path, flags, 0666);
        if (fd >= 0 || errno != ENXIO) break;
        struct stat info;
        if (::stat(path, &info) != 0 || !S_ISFIFO(info.st_mode)) {
            errno = ENXIO;
            break;
        }
        if (terminate_request::pending()) {
            errno = EINTR;
            break;
        }
        ::poll(nullptr, 0, 50);
    }
    if (fd < 0) return;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        ::close(fd);
        return;
    }
    // Writes to a pipe wait for room themselves (see writeWaiting); those of a file or a device
    // go through the C library's buffer, as the descriptor takes them.
    pipe = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
    waits = pipe;
    if (!waits) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle = ::fdopen(fd, append ? "ab" : "wb");
    if (!handle) ::close(fd);
}

cextStdioFile::cextStdioFile(int fd) {
    if (fd >= 0) adopt(fd);
}

void cextStdioFile::adopt(int fd) {
    struct stat info;
    // A directory opens, and every read then fails as if the file were empty: it is no file.
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return;
    }
    waits = !S_ISREG(info.st_mode);
    pipe = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
    // A regular file never waits; its reads go on as the C library makes them.
    if (!waits) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle = ::fdopen(fd, "rb");
    if (!handle) ::close(fd);
}

bool cextStdioFile::waitForData() {
    if (!waits || !handle) return false;
    // A pipe's first read waits for a writer to come (an empty pipe without one would read as
    // ended at once); later reads, like those of a device, wait when there was nothing yet.
    if (!pipeStarted && pipe) {
        pipeStarted = true;
    } else {
        if (!std::ferror(handle) || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        std::clearerr(handle);
    }
    // The request to terminate may reach another thread, so the wait looks at it every so often
    // rather than counting on an interrupted call.
    for (;;) {
        if (terminate_request::pending()) return false;
        struct pollfd p = {fileno(handle), POLLIN, 0};
        const int n = ::poll(&p, 1, 100);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

cextStdioFile::~cextStdioFile() {
    cextStdioFile::close();
}

bool cextStdioFile::ok() {
    return handle && okFlag;
}

void cextStdioFile::close() {
    if (handle && !notOwned) std::fclose(handle);
    handle = nullptr;
    okFlag = 0;
}

bool cextStdioFile::closeChecked() {
    if (!handle) return false;
    // Buffered bytes reach the file only here, so a full disk may first show now.
    bool good = okFlag != 0;
    if (std::fflush(handle) != 0 || std::ferror(handle)) good = false;
    if (!notOwned && std::fclose(handle) != 0) good = false;
    handle = nullptr;
    okFlag = 0;
    return good;
}

CextReadFailure& cextLastReadFailure() {
    thread_local CextReadFailure last;
    return last;
}

void cextStdioFile::noteReadError() {
    if (!handle || !std::ferror(handle) || readErrno) return;
    readErrno = errno ? errno : EIO;
    cextLastReadFailure() = CextReadFailure{static_cast<cext_stream const*>(this), readErrno};
}

uint64_t cextStdioFile::readBytes(void* p, unsigned long n) {
    if (!handle) return 0;
    size_t got = 0;
    if (pipe && !pipeStarted && !waitForData()) return 0;
    for (;;) {
        errno = 0;
        got += std::fread(static_cast<char*>(p) + got, 1, n - got, handle);
        if (got == n || !waitForData()) break;
    }
    if (got < n && !terminate_request::pending()) noteReadError();
    return got;
}

uint64_t cextStdioFile::writeBytes(void const* p, unsigned long n) {
    if (!handle) return 0;
    if (waits) return writeWaiting(p, n);
    return std::fwrite(p, 1, n, handle);
}

uint64_t cextStdioFile::writeWaiting(void const* p, unsigned long n) {
    char const* bytes = static_cast<char const*>(p);
    const int fd = fileno(handle);
    unsigned long done = 0;
    while (done < n) {
        const ssize_t k = ::write(fd, bytes + done, n - done);
        if (k > 0) {
            done += static_cast<unsigned long>(k);
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full pipe: its reader takes the bytes when it will, or never. The request to
            // terminate may reach another thread, so the wait looks at it every so often.
            if (terminate_request::pending()) {
                errno = EINTR;
                break;
            }
            struct pollfd q = {fd, POLLOUT, 0};
            if (::poll(&q, 1, 100) < 0 && errno != EINTR) break;
            continue;
        }
        break;
    }
    // The bytes bypass the C library's buffer, which therefore never notes the failure.
    if (done < n) okFlag = 0;
    return done;
}

int cextStdioFile::get() {
    int c = EOF;
    if (pipe && !pipeStarted && !waitForData()) {
        close();
        return -1;
    }
    do {
        errno = 0;
        c = handle ? std::fgetc(handle) : EOF;
    } while (c == EOF && waitForData());
    if (c == EOF) {
        if (!terminate_request::pending()) noteReadError();
        close();
        return -1;
    }
    return c;
}

void cextStdioFile::flush() {
    // Bytes that cannot be delivered (a full disk) fail the stream: ok() tells the writer.
    if (handle && std::fflush(handle) != 0) okFlag = 0;
}

int cextStdioFile::seek(long long offset, int whence) {
    if (!handle) return -1;
    return fseeko(handle, static_cast<off_t>(offset), whence);
}

uint64_t cextStdioFile::tell() {
    if (!handle) return 0;
    off_t p = ftello(handle);
    return p < 0 ? 0 : static_cast<uint64_t>(p);
}

bool cextStdioFile::hostFileId(uint64_t* device, uint64_t* inode) {
    struct stat info;
    if (!handle || ::fstat(fileno(handle), &info) != 0) return false;
    if (device) *device = static_cast<uint64_t>(info.st_dev);
    if (inode) *inode = static_cast<uint64_t>(info.st_ino);
    return true;
}
