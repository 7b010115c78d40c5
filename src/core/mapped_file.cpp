// Mapping a file into memory and releasing the mapping.
#include "core/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Closes first so that a repeated call does not leak the earlier descriptor. Each later failure
// closes the new one, so fd is -1 whenever null is returned.
void* MappedFileCore::map(char const* path, int mode, size_t& length) {
    close();
    if (!path) return nullptr;
    bool writable = mode != 0;
    fd = ::open(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    // A directory opens fine read-only, so the file type is what turns it away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close();
        return nullptr;
    }
    size_t size = size_t(st.st_size);
    // An empty file leaves length at 0 and is refused below, since mmap rejects a zero length.
    if (length == 0) length = size;
    // Pages past the end of the file would fault when read.
    if (length == 0 || length > size) {
        close();
        return nullptr;
    }
    void* address = ::mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        close();
        return nullptr;
    }
    return address;
}

void MappedFileCore::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

MappedFile::MappedFile(char const* path, int m, size_t len) : length(len), mode((unsigned char)m) {
    address = core.map(path, m, length);
}

MappedFile::~MappedFile() {
    // If map returned null, it has already closed the descriptor.
    if (!address) return;
    ::munmap(address, length);
    core.close();
    address = nullptr;
}
