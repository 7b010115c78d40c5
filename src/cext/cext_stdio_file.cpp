// The host file stream over C standard I/O: open, close, reads, writes and seeks.
#include "cext/cext_stdio_file.h"

#include <sys/stat.h>

#include <cerrno>

cextStdioFile::cextStdioFile(char const* path, char const* mode) {
    if (path && mode) handle = std::fopen(path, mode);
    // The C library opens a directory for reading, and every read then fails as if the file
    // were empty: a directory is no file to open.
    struct stat info;
    if (handle && fstat(fileno(handle), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(handle);
        handle = nullptr;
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
    errno = 0;
    const size_t got = std::fread(p, 1, n, handle);
    if (got < n) noteReadError();
    return got;
}

uint64_t cextStdioFile::writeBytes(void const* p, unsigned long n) {
    return handle ? std::fwrite(p, 1, n, handle) : 0;
}

int cextStdioFile::get() {
    errno = 0;
    int c = handle ? std::fgetc(handle) : EOF;
    if (c == EOF) {
        noteReadError();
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
