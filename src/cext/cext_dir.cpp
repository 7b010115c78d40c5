// The in-memory directory tree behind "dizavo:" names: directories, read-only entries and the
// packed archive they are loaded from.
#include "cext/cext_dir.h"

#include <cstring>

#include "cext/cext_fsm.h"
#include "cext/cext_ram.h"
#include "cext/cext_scrypt.h"
#include "cext/cext_stream.h"
#include "core/dlister.h"

namespace {

// A memory stream over entry data that may lie in a read-only mapping: it
// never writes.
class cextRomStream : public cext_ram {
public:
    cextRomStream(void const* data, uint64_t size) : cext_ram(const_cast<void*>(data), (unsigned long)size) {}
    uint64_t writeBytes(void const*, unsigned long) override { return 0; }
};

// The plain path of an archive entry.
bool plainName(char const* stored, uint64_t limit, uint32_t flags, uint32_t value, t_string& out) {
    if (!(flags & cextArchiveScrambledName)) {
        out = stored;
        return true;
    }
    // The first call has no output and only measures: n excludes the closing NUL, and a negative n
    // means that no end was found within limit. The second call can then be bounded by exactly n +
    // 1 bytes.
    long n = cext_scrypt::unscrambleText(stored, (unsigned long)limit, value, nullptr, 0);
    if (n < 0) {
        out = t_string();
        return false;
    }
    char* text = out.alloc(size_t(n));
    cext_scrypt::unscrambleText(stored, (unsigned long)n + 1, value, text, (unsigned long)n + 1);
    return true;
}

} // namespace

// ---------------------------------------------------------------- entries

bool cextDirEntry::matchName(char const* text) {
    t_string n;
    name(n);
    return std::strcmp(n.c_str(), text ? text : "") == 0;
}

uint64_t cextDirEntry::getLength() {
    // The length is that of the opened stream, so for a packed entry it is the unpacked length, at
    // the cost of setting up its layers on each call. The stream comes with no uses, hence the
    // plain delete.
    cext_object* s = createStream("", 1, cextFileOpMetaData());
    if (!s) return 0;
    uint64_t n = s->length();
    delete s;
    return n;
}

cext_object* cextDirEntry::createStream(char const*, int, cextFileOpMetaData const&) {
    return nullptr;
}

cextRomFileEntry::cextRomFileEntry(cextDir* owner, char const* stored, uint64_t storedNameLimit,
                                   void const* d, uint64_t len, uint32_t f, uint32_t v)
    : cextDirEntry(owner), storedName(stored), storedNameLimit(stored ? storedNameLimit : 0),
      data(static_cast<unsigned char const*>(d)), length(len), flags(f), value(v) {
    // The name is decoded once here for matching and listing. storedName itself stays as stored,
    // because createStream passes it on in that form.
    t_string path;
    plainName(stored ? stored : "", stored ? storedNameLimit : 1, flags, value, path);
    char const* p = path.c_str();
    char const* cut = p;
    // Each separator moves the cut just past itself, so "n/all.dat" leaves "all.dat" and a path
    // without separators is kept whole.
    for (char const* c = p; *c; c++)
        if (*c == '/' || *c == '\\') cut = c + 1;
    fileName = cut;
}

bool cextRomFileEntry::matchName(char const* text) {
    return std::strcmp(fileName.c_str(), text ? text : "") == 0;
}

cext_object* cextRomFileEntry::createStream(char const*, int type, cextFileOpMetaData const&) {
    if (type != 1) return nullptr;
    cext_object* mem = new cextRomStream(data, length);
    // The name goes in still scrambled, with its limit, since the key of scrambled data may depend
    // on it. The limit keeps the search for the name's end inside the archive.
    cext_object* s =
        mem->addFlags(int(flags), 1, storedName, int(value), -1, static_cast<unsigned long>(storedNameLimit));
    if (!s) {
        delete mem;
        return nullptr;
    }
    if (!s->ok()) {
        // A layer refused the entry's data (a damaged header): the entry cannot be opened,
        // rather than reading as empty.
        s->addUse();
        s->releaseUse();
        return nullptr;
    }
    return s;
}

// ---------------------------------------------------------------- directories

cextDir::~cextDir() {
    free();
}

// Names are not checked for duplicates. A second entry of the same name is listed too, but find()
// keeps returning the earlier one until that is removed.
void cextDir::addFile(cextDirEntry* entry) {
    if (!entry) return;
    entry->addUse();
    entry->next = nullptr;
    entry->prev = last;
    dlist_links::linkTail(first, last, entry);
}

cextDirEntry* cextDir::find(char const* name) {
    for (cextDirEntry* e = first; e; e = e->next)
        if (e->matchName(name)) return e;
    return nullptr;
}

// The entry is unlinked before its use is released, because the release may delete it. Its links
// are cleared for the case that another holder keeps it alive.
int cextDir::removeFile(cextDirEntry* entry) {
    int refused = entry->canRemove();
    if (refused) return refused;
    dlist_links::unlink(first, last, entry);
    entry->next = entry->prev = nullptr;
    entry->releaseUse();
    return 0;
}

void cextDir::free() {
    // The list is emptied before any entry is released, and each next pointer is read before the
    // release that may delete its entry.
    cextDirEntry* e = first;
    first = last = nullptr;
    while (e) {
        cextDirEntry* n = e->next;
        e->next = e->prev = nullptr;
        e->releaseUse();
        e = n;
    }
}

// The name is checked before anything is removed, so a refused name leaves an existing entry in
// place. Without an fsm, every name passes this check.
int cextDir::createNewFileCheck(char const* name) {
    if (fsm) {
        int refused = fsm->checkFilenameCorrectness(name);
        if (refused) return refused;
    }
    cextDirEntry* existing = find(name);
    return existing ? removeFile(existing) : 0;
}

cextDir* cextDir::createSubDir(char const* name) {
    if (createNewFileCheck(name) != 0) return nullptr;
    cextDir* d = new cextDir(name, this, fsm, 0);
    addFile(d);
    return d;
}

// Consumes one part per slash: for "a/b/c.dat" it enters a, then b, and stops because "c.dat" has
// no slash. On failure the cursor still points at the part that could not be entered, and
// directories created on the way remain.
cextDir* cextDir::findOrCreateSubDirs(char const** cursor) {
    cextDir* dir = this;
    for (;;) {
        char const* slash = std::strchr(*cursor, '/');
        if (!slash) return dir;
        t_string part;
        part.cloneLimited(*cursor, slash);
        cextDirEntry* e = dir->find(part.c_str());
        // An existing entry is looked up first because createSubDir would replace it, dropping the
        // files that earlier archive entries put there.
        cextDir* sub = e ? e->isDir() : dir->createSubDir(part.c_str());
        if (!sub) return nullptr;
        dir = sub;
        *cursor = slash + 1;
    }
}

cextDirEntry* cextDir::createRomEntry(char const* name, void const* data, uint64_t length, int flags,
                                      int value) {
    // The limit of ~0 sets no bound, so the caller's name must end properly by itself.
    cextDirEntry* e =
        new cextRomFileEntry(this, name, ~uint64_t(0), data, length, uint32_t(flags), uint32_t(value));
    addFile(e);
    return e;
}

void cextDir::listGetFirstFile(cextDirEntry*& out) {
    out = first;
}

void cextDir::listGetNextFile(cextDirEntry*& out) {
    if (out) out = out->next;
}

cext_object* cextDir::createStream(char const* path, int type, cextFileOpMetaData const& metadata) {
    if (!path) return nullptr;
    char const* slash = std::strchr(path, '/');
    t_string part;
    if (slash)
        part.cloneLimited(path, slash);
    else
        part = path;
    // Only the first part is resolved here; a subdirectory repeats this with the rest. A file
    // entry ignores what is left, so "a/b/c.dat/more" still opens c.dat.
    cextDirEntry* e = find(part.c_str());
    if (!e) return nullptr;
    return e->createStream(slash ? slash + 1 : "", type, metadata);
}

// ---------------------------------------------------------------- the packed archive

int cextArchiveEntry::read(void const* data, uint64_t size) {
    if (!data || size < 4) return 0;
    unsigned char const* base = static_cast<unsigned char const*>(data);
    cext_ram header(const_cast<void*>(data), (unsigned long)size);
    char magic[4];
    if (header.readBytes(magic, 4) != 4 || std::memcmp(magic, "VXAR", 4) != 0) return 0;
    int f = 0, v = 0;
    unsigned long long len = 0;
    header.read(&f);
    if (f & cextArchiveScrambled) header.read(&v);
    header.read(&len);
    if (!header.ok()) return 0;
    flags = uint32_t(f);
    value = (flags & cextArchiveScrambled) ? uint32_t(v) : 0;
    dataLength = len;
    // Magic 4, flags 4 and length 8 make 16 bytes; the optional value field between flags and
    // length adds 4.
    uint64_t headerSize = (flags & cextArchiveScrambled) ? 20 : 16;
    name = reinterpret_cast<char const*>(base + headerSize);
    // The name must end inside the archive.
    uint64_t room = size - headerSize;
    uint64_t n;
    if (flags & cextArchiveScrambledName) {
        long m = cext_scrypt::unscrambleText(name, (unsigned long)room, value, nullptr, 0);
        if (m < 0) return 0;
        n = uint64_t(m);
    } else {
        void const* nul = std::memchr(name, 0, size_t(room));
        if (!nul) return 0;
        n = uint64_t(static_cast<char const*>(nul) - name);
    }
    // nameLength has 32 bits. A longer name would be cut there, and addArchive would then look for
    // the data at the wrong place.
    if (n > 0xFFFFFFFFull) return 0;
    nameLength = uint32_t(n);
    return 1;
}

int cextDir::addArchive(void const* data, uint64_t size) {
    // No entry fits into 16 bytes, as the shortest header fills them and the name needs at least
    // its NUL. Such input counts as an empty archive, whatever it contains.
    if (size <= 16) return 1;
    unsigned char const* base = static_cast<unsigned char const*>(data);
    uint64_t pos = 0;
    for (;;) {
        cextArchiveEntry e;
        if (!e.read(base + pos, size - pos)) return 0;
        // The 1 is the name's NUL. A plain entry "f.dat" at position 0 has its data at 16 + 5 + 1
        // = 22; with ten data bytes the next entry starts at 32.
        uint64_t start = pos + ((e.flags & cextArchiveScrambled) ? 20 : 16) + e.nameLength + 1;
        // Compared against what remains, so that no length can wrap the sum.
        if (start > size || e.dataLength > size - start) return 0;
        t_string path;
        if (!plainName(e.name, uint64_t(e.nameLength) + 1, e.flags, e.value, path)) return 0;
        char const* cursor = path.c_str();
        cextDir* dir = findOrCreateSubDirs(&cursor);
        if (!dir) return 0;
        dir->addFile(new cextRomFileEntry(this, e.name, uint64_t(e.nameLength) + 1, base + start,
                                          e.dataLength, e.flags, e.value));
        pos = start + e.dataLength;
        // Up to 16 bytes left after an entry are ignored as too short for another one; a longer
        // rest must parse as an entry, or the mount fails.
        if (pos + 16 >= size) return 1;
    }
}
