// The in-memory directory tree behind "dizavo:" names: directories, read-only
// entries over memory the tree does not own, and the packed archive ("VXAR"
// entries) mounted into a directory.
#pragma once

#include <cstdint>

#include "core/t_string.h"

class cext_object;
class cextDir;
class cextFileOpMetaData;
class cextfsm;

class cextDirEntry {
public:
    explicit cextDirEntry(cextDir* owner) : owner(owner) {}
    cextDirEntry(cextDirEntry const&) = delete;
    cextDirEntry& operator=(cextDirEntry const&) = delete;
    virtual ~cextDirEntry() = default;

    // The name equals the text exactly (case-sensitive).
    virtual bool matchName(char const* text);
    virtual void name(t_string& out) = 0;
    // 0 for a directory; otherwise the length of the opened entry (0 when it does not open).
    virtual uint64_t getLength();
    // The entry itself when it is a directory, else null.
    virtual cextDir* isDir() { return nullptr; }
    virtual bool isHidden() { return false; }
    // A new stream (use count 0) over the entry, or null.
    virtual cext_object* createStream(char const* path, int type, cextFileOpMetaData const& metadata);
    // 0 when the entry may be removed.
    virtual int canRemove() { return 0; }

    void addUse() { ++useCount; }
    void releaseUse() {
        if (--useCount == 0) delete this;
    }

    uint64_t useCount = 0;
    cextDirEntry* next = nullptr;
    cextDirEntry* prev = nullptr;
    cextDir* owner;
};

class cextDirEntryWithName : public cextDirEntry {
public:
    cextDirEntryWithName(char const* entryName, cextDir* owner, int flags)
        : cextDirEntry(owner), entryName(entryName), flags(flags) {}

    void name(t_string& out) override { out = entryName; }
    bool isHidden() override { return (flags & 1) != 0; }

    t_string entryName;
    // Bit 0: hidden.
    int32_t flags;
};

class cextDir : public cextDirEntryWithName {
public:
    cextDir(char const* name, cextDir* owner, cextfsm* fsm, int flags)
        : cextDirEntryWithName(name, owner, flags), fsm(fsm) {}
    ~cextDir() override;

    uint64_t getLength() override { return 0; }
    cextDir* isDir() override { return this; }
    // Opens the entry named by the path's first part with the rest of the path.
    cext_object* createStream(char const* path, int type, cextFileOpMetaData const& metadata) override;

    // Takes one use of the entry and appends it.
    virtual void addFile(cextDirEntry* entry);
    // The first entry of that name, or null.
    virtual cextDirEntry* find(char const* name);
    // The entry's canRemove() when it refuses; otherwise unlinks and releases it and returns 0.
    virtual int removeFile(cextDirEntry* entry);
    // Releases every entry.
    virtual void free();
    // Mounts a packed archive held in memory (which must outlive the tree);
    // 1 on success, 0 when the archive is damaged (entries before stay mounted).
    virtual int addArchive(void const* data, uint64_t size);
    // 0 when an entry of that name may be added (an existing one is removed first).
    virtual int createNewFileCheck(char const* name);
    // A new empty directory replacing any entry of that name; null when the name is refused.
    virtual cextDir* createSubDir(char const* name);
    // Finds or creates the directories of a path ("a/b/c.dat" gives b, with the
    // cursor left on "c.dat"); null when a part names an entry that is not a directory.
    virtual cextDir* findOrCreateSubDirs(char const** cursor);
    // A read-only entry over memory; the name text is kept, not copied.
    virtual cextDirEntry* createRomEntry(char const* name, void const* data, uint64_t length, int flags,
                                         int value);
    virtual void listGetFirstFile(cextDirEntry*& out);
    virtual void listGetNextFile(cextDirEntry*& out);

    cextfsm* fsm;
    cextDirEntry* first = nullptr;
    cextDirEntry* last = nullptr;
};

// Archive entry flags.
enum {
    cextArchiveScrambled = 0x01,    // value field present, data scrambled
    cextArchiveZlib = 0x02,         // data in the zlib container
    cextArchiveLzma = 0x08,         // data in the LZMA container (when 0x02 is clear)
    cextArchiveScrambledName = 0x10 // name scrambled; scrambled data keyed from value and name
};

class cextRomFileEntry : public cextDirEntry {
public:
    // storedNameLimit bounds the search for the end of a scrambled name (the
    // bytes that may be read); ~0 when the name is known to end.
    cextRomFileEntry(cextDir* owner, char const* storedName, uint64_t storedNameLimit, void const* data,
                     uint64_t length, uint32_t flags, uint32_t value);

    // The stored name (unscrambled) cut to what follows its last '/' or '\'.
    void name(t_string& out) override { out = fileName; }
    bool matchName(char const* text) override;
    // Type 1 only: the data through the layers its flags ask for.
    cext_object* createStream(char const* path, int type, cextFileOpMetaData const& metadata) override;

    char const* storedName;
    uint64_t storedNameLimit;
    unsigned char const* data;
    uint64_t length;
    uint32_t flags;
    uint32_t value;
    t_string fileName;
};

// One entry header of a packed archive.
class cextArchiveEntry {
public:
    // Parses the header at data within size bytes: 1 when the magic is "VXAR"
    // and the header and the name's end lie inside the size, else 0.
    int read(void const* data, uint64_t size);

    char const* name = nullptr;
    uint64_t dataLength = 0;
    uint32_t nameLength = 0;
    uint32_t flags = 0;
    uint32_t value = 0;
};
