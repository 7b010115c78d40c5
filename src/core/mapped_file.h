// A file mapped into memory (read-only in the system's use).
#pragma once

#include <cstddef>

class MappedFileCore {
public:
    MappedFileCore() = default;
    ~MappedFileCore() { close(); }
    MappedFileCore(MappedFileCore const&) = delete;
    MappedFileCore& operator=(MappedFileCore const&) = delete;

    // Maps the file: mode 0 read-only (shared), any other mode read-write on an existing file.
    // A length of 0 maps the whole file and stores its size in length. Returns the address, or null
    // when the file cannot be opened or mapped (also when a read-only length exceeds the file).
    void* map(char const* path, int mode, size_t& length);
    void close();

    int fd = -1;
};

class MappedFile {
public:
    MappedFile(char const* path, int mode = 0, size_t length = 0);
    ~MappedFile();
    MappedFile(MappedFile const&) = delete;
    MappedFile& operator=(MappedFile const&) = delete;

    bool isMapped() const { return address != nullptr; }

    void* address = nullptr; // null when not mapped
    size_t length = 0;       // bytes
    unsigned char mode = 0;  // 0: read-only
    MappedFileCore core;
};
