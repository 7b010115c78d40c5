// Listing host directories.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <sys/stat.h>

#include "core/t_string.h"

class cextDirLister {
public:
    enum { flagOpened = 1, flagDotDotSeen = 2 };

    virtual ~cextDirLister() = default;
    virtual bool isHidden() = 0;
    virtual void getName(t_string& name) = 0;
    virtual bool isDir() = 0;
    virtual uint64_t getLength() = 0;
    // Moves to the next entry; ok() is false once the listing has ended.
    virtual void next() = 0;
    virtual bool ok() = 0;

    // True for "." and ".." (a ".." is remembered in the flags).
    bool skipDotAndDotDot(char const* name);

    uint64_t useCount = 0;
    uint32_t flags = 0;
    // The directory path with a trailing '/'.
    t_string path;
};

// Base of host listers that learn an entry's kind and length by opening it as a file.
class cextDirListerBaseStdio : public cextDirLister {
public:
    enum { statOpenFailed = 1, statKnown = 2 };

    bool isHidden() override { return false; }
    bool isDir() override;
    uint64_t getLength() override;
    void next() override;

    // The path followed by the entry's name.
    void getFullName(t_string& name);
    void stats();

    uint64_t cachedLength = 0;
    uint32_t statFlags = 0;
};

class cextDirListerPosixDirent : public cextDirListerBaseStdio {
public:
    explicit cextDirListerPosixDirent(char const* path);
    // Over a folder already opened below a fence (fd < 0: none opened); the lister owns fd. Its
    // entries' links are not followed (they may lead out of the fence).
    cextDirListerPosixDirent(char const* path, int fd);
    ~cextDirListerPosixDirent() override;

    bool isHidden() override;
    void getName(t_string& name) override;
    bool isDir() override;
    uint64_t getLength() override;
    void next() override;
    bool ok() override;

    DIR* dir = nullptr;
    dirent* entry = nullptr;
    struct stat status {};
    bool confined = false;
};

// The lister that the file system's dirOpen creates.
class cextDirListerSysFs : public cextDirListerPosixDirent {
public:
    using cextDirListerPosixDirent::cextDirListerPosixDirent;
};
