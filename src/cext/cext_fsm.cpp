// The file-system module: where every file is opened, by name prefix to the in-memory tree,
// the network streams or the host file system, and the streams over memory and text.
#include "cext/cext_fsm.h"

#include "cext/cext_dir_lister.h"
#include "cext/cext_fence.h"
#include "cext/cext_ftp.h"
#include "cext/cext_http.h"
#include "cext/cext_ram.h"
#include "cext/cext_stdio_file.h"
#include "cext/cext_stream.h"
#include "core/s2n.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace {

// Host files opened for writing or appending, from any thread (render threads and child
// instances save as well).
std::atomic<uint64_t> hostWriteOpens{0};

bool hasPrefix(char const* path, char const* prefix) {
    return s2n_strncmp(path, prefix, s2n_strlen(prefix)) == 0;
}

} // namespace

// A virtual call in a destructor runs this class's own version, so a derived changeRootDir is not
// reached here.
cextfsm::~cextfsm() {
    changeRootDir(nullptr);
}

// The module must have been made with new, and must not be touched after this call.
void cextfsm::destroy() {
    delete this;
}

char const* cextfsm::name() {
    return "dizavo";
}

char const* cextfsm::description(char*) {
    return "CEXTendedFileSystem [romFs] [hostFsRW] [tcpIp http ftp] [halfFp] [pGuiStreams] "
           "[LZMA SDK by Igor Pavlov] [utf8]";
}

cext_object* cextfsm::fopen_ram(void* data, unsigned long size) {
    return new cext_ram(data, size);
}

cext_object* cextfsm::fopen_text_string(char const* text) {
    return new cext_text_string(text);
}

namespace {
// Each thread starts with no restriction, and setting one binds only the calling thread; a thread
// it starts does not inherit it.
thread_local cextOpenRestriction* openRestriction = nullptr;
// The innermost holder living on the thread; the others are reached through outer.
thread_local cextHeldRefusals* heldRefusals = nullptr;

thread_local cextReadRefusals readRefusals;

// Tells the restriction of a refused read, or keeps it for the search that is trying names.
void refuseRead(char const* path, int why) {
    // A kept refusal is neither counted nor reported now; the holder's destructor calls back here
    // if it still matters. Past this line a restriction must be set, which the callers make sure
    // of.
    if (cextHeldRefusals::hold(path, why)) return;
    cextFolderFence const* fence = openRestriction->readFence();
    // The record is filled in before the restriction is told, so its refusedRead() can already
    // consult cext_readRefusals().
    ++readRefusals.count;
    readRefusals.path = path ? path : "";
    readRefusals.why = why;
    readRefusals.folder = fence ? fence->folder() : "";
    openRestriction->refusedRead(path, why);
}
} // namespace

cextFolderFence const* cext_readFence() {
    return openRestriction ? openRestriction->readFence() : nullptr;
}

// The reference stays bound to the thread's one record, which the next refusal overwrites. To
// learn whether a particular read was refused, compare count before and after it.
cextReadRefusals const& cext_readRefusals() {
    return readRefusals;
}

// A restriction without a read fence is replaced for this object's lifetime, and still hears of
// refused writes through previous. When the constructor leaves early, active stays false and the
// destructor changes nothing. Such objects must end in the reverse order of their creation, or a
// restriction already gone could be put back.
cextFencedReads::cextFencedReads(cextFolderFence const* fence) : fence(fence) {
    // A thread confined already keeps its own restriction: it reports its refusals itself.
    if (!fence || cext_readFence()) return;
    previous = cext_setOpenRestriction(this);
    active = true;
}

cextFencedReads::~cextFencedReads() {
    if (active) cext_setOpenRestriction(previous);
}

cextHeldRefusals::cextHeldRefusals(char const* asked) : outer(heldRefusals), asked(asked ? asked : "") {
    heldRefusals = this;
}

cextHeldRefusals::~cextHeldRefusals() {
    // Unlinked first, so that refuseRead below reaches the outer holder or the restriction, and
    // not this dying object. With nested searches the refusal thus moves outward one holder at a
    // time.
    heldRefusals = outer;
    if (!found && why != 0 && openRestriction)
        refuseRead(asked.isEmpty() ? path.c_str() : asked.c_str(), why);
}

// A why of 0 marks an empty holder, so a refusal must carry a nonzero reason to be kept. Later
// ones are dropped yet still answered with true: if "a/x" and then "b/x" are refused, only "a/x"
// is remembered.
bool cextHeldRefusals::hold(char const* path, int why) {
    cextHeldRefusals* held = heldRefusals;
    if (!held) return false;
    if (held->why == 0) {
        held->path = path;
        held->why = why;
    }
    return true;
}

cextDirLister* cextfsm::dirOpen(char const* path) {
    cextFolderFence const* fence = openRestriction ? openRestriction->readFence() : nullptr;
    if (!fence) return new cextDirListerSysFs(path);
    // A confined thread lists the folders below its fence only.
    cextFolderFence::Refusal why = cextFolderFence::notRefused;
    // The flag true asks the fence for a folder; fopen passes false for a file. A refusal is
    // reported, but the caller gets a lister object either way.
    int const fd = fence->openRead(path ? path : "", true, &why);
    if (why != cextFolderFence::notRefused) refuseRead(path ? path : "", why);
    return new cextDirListerSysFs(path, fd);
}

cextOpenRestriction* cext_setOpenRestriction(cextOpenRestriction* restriction) {
    cextOpenRestriction* old = openRestriction;
    openRestriction = restriction;
    return old;
}

// The path is not examined: under a restriction each write is refused, fence or no fence, names of
// the in-memory tree included.
bool cext_writeRefused(char const* path) {
    if (!openRestriction) return false;
    openRestriction->refused(path ? path : "", true);
    return true;
}

cext_object* cextfsm::fopen(char const* path, int type, cextFileOpMetaData const& metadata) {
    if (!path) return nullptr;
    // Checked before the name is routed, so a refused open reaches neither the disk nor the
    // network. A restriction without a fence lets reads fall through to the ordinary code below;
    // with one, host files are opened by the fence alone.
    if (openRestriction) {
        const bool network = hasPrefix(path, "ftp:") || hasPrefix(path, "http:");
        if (network || type != openRead) {
            openRestriction->refused(path, type != openRead);
            return nullptr;
        }
        cextFolderFence const* fence = openRestriction->readFence();
        if (fence && !hasPrefix(path, "dizavo:")) {
            cextFolderFence::Refusal why = cextFolderFence::notRefused;
            int const fd = fence->openRead(path, false, &why);
            // A negative descriptor with why still notRefused is an ordinary failure, such as a
            // missing file, and goes unreported, so refused and missing stay distinct.
            if (fd < 0) {
                if (why != cextFolderFence::notRefused) refuseRead(path, why);
                return nullptr;
            }
            cextStdioFile* file = new cextStdioFile(fd);
            if (!file->ok()) {
                delete file;
                return nullptr;
            }
            return file;
        }
    }
    // Skips the seven characters of the prefix: "dizavo:wRomDisk/x.png" is looked up as
    // "wRomDisk/x.png". Only this branch uses the metadata.
    if (hasPrefix(path, "dizavo:")) return openInTree(path + 7, type, metadata);
    cext_object* stream = nullptr;
    if (hasPrefix(path, "ftp:") || hasPrefix(path, "http:")) {
        // Network names are downloads: opening one for writing would report a file that
        // nothing stores.
        if (type != openRead) return nullptr;
        if (path[0] == 'f')
            stream = new cext_ftp(path);
        else
            stream = new cext_http(path, 80, nullptr);
    } else {
        char const* mode = nullptr;
        switch (type) {
        case openRead:
            mode = "rb";
            break;
        case openWrite:
            mode = "wb";
            break;
        case openAppend:
            mode = "ab";
            break;
        default:
            break;
        }
        stream = mode ? new cextStdioFile(path, mode) : new cextStdioFile();
    }
    if (!stream->ok()) {
        delete stream;
        return nullptr;
    }
    // Reached only after a successful open, so failed ones do not count; tree names and network
    // writes have returned earlier. Relaxed order is enough because the number guards no other
    // data.
    if (type != openRead) hostWriteOpens.fetch_add(1, std::memory_order_relaxed);
    return stream;
}

uint64_t cext_hostFilesOpenedForWriting() {
    return hostWriteOpens.load(std::memory_order_relaxed);
}

cext_object* cextfsm::fopen(char const* path, char const* mode, cextFileOpMetaData const& metadata) {
    return fopen(path, access(mode), metadata);
}

// Only the first letter decides, so "r+" opens for reading alone and "w+" for writing alone.
int cextfsm::access(char const* mode) {
    if (!mode) return openRead;
    if (mode[0] == 'w') return openWrite;
    if (mode[0] == 'a') return openAppend;
    return openRead;
}

// Tests whether the name can be opened for reading, not mere presence: an unreadable file gives 0.
// It is a real open, so a restriction hears of a refusal here as well.
int cextfsm::fexist(char const* path) {
    cext_object* stream = fopen(path, openRead, cextFileOpMetaData());
    if (!stream) return 0;
    fclose(stream);
    return 1;
}

void cextfsm::fclose(cext_stream* stream) {
    delete stream;
}

void cextfsm::dirClose(cextDirLister* lister) {
    delete lister;
}

// Stops after a line end, which is kept, or after size - 1 characters. A '\r' ends a line too:
// "ab\r\ncd" comes back as "ab\r", then "\n", then "cd". Size 1 gives an empty text without
// reading.
char* cextfsm::fgets(char* buffer, int size, cext_stream* stream) {
    if (!buffer || size <= 0) return nullptr;
    if (size == 1 || !stream) {
        buffer[0] = 0;
        return size == 1 ? buffer : nullptr;
    }
    int i = 0;
    bool ended = false;
    while (i < size - 1) {
        int c = stream->get();
        if (c < 0) {
            ended = true;
            break;
        }
        buffer[i++] = static_cast<char>(c);
        if (c == '\n' || c == '\r') break;
    }
    buffer[i] = 0;
    // Characters read before the end of input are still returned; null comes only when the input
    // ended before the first one.
    return ended && i == 0 ? nullptr : buffer;
}

// Gives the number of bytes written, so a null stream or text yields 0 here, not -1.
int cextfsm::fputs(char const* text, cext_stream* stream) {
    return static_cast<int>(fprint(stream, text));
}

int cextfsm::fseek(cext_object* object, long long offset, int whence) {
    return object ? object->seek(offset, whence) : -1;
}

uint64_t cextfsm::ftell(cext_object* object) {
    return object ? object->tell() : 0;
}

uint64_t cextfsm::flength(cext_object* object) {
    return object ? object->length() : 0;
}

int cextfsm::fgetc(cext_stream* stream) {
    return stream ? stream->get() : -1;
}

int cextfsm::fputc(int c, cext_stream* stream) {
    return stream ? stream->put(c) : -1;
}

// Counts whole items: 10 bytes read for 3 items of 4 give 2, though the two odd bytes are consumed
// as well. The zero check also keeps a size of 0 away from the division.
uint64_t cextfsm::fread(void* buffer, size_t size, size_t count, cext_stream* stream) {
    uint64_t total = static_cast<uint64_t>(size) * count;
    if (total == 0 || !stream) return 0;
    return stream->readBytes(buffer, total) / size;
}

uint64_t cextfsm::fwrite(void const* buffer, size_t size, size_t count, cext_stream* stream) {
    uint64_t total = static_cast<uint64_t>(size) * count;
    if (total == 0 || !stream) return 0;
    return stream->writeBytes(buffer, total) / size;
}

uint64_t cextfsm::fprint(cext_stream* stream, char const* text) {
    if (!stream || !text) return 0;
    return stream->writeBytes(text, s2n_strlen(text));
}

// Looked up on each call and not cached. The cast is unchecked, so whatever is registered in this
// slot must be a cextfsm.
cextfsm* cextfsm::module() {
    ModulesList* list = ModulesList::base();
    return list ? static_cast<cextfsm*>(list->get(ModulesList::slotFileSystem)) : nullptr;
}

::module* cextfsm::zlibmodule() {
    ModulesList* list = ModulesList::base();
    return list ? list->get(ModulesList::slotZlib) : nullptr;
}

cext_object* cext_fopen(char const* path, char const* mode, cextFileOpMetaData const& metadata) {
    cextfsm* fs = cextfsm::module();
    return fs ? fs->fopen(path, mode, metadata) : nullptr;
}

cext_object* cext_fopenWithFolder(char const* path, std::shared_ptr<cextFolderFence>* folder) {
    // Cleared first, so that no failing return leaves the caller with a folder from an earlier
    // call; it is set only in the last step of a successful open.
    if (folder) folder->reset();
    cextfsm* fs = cextfsm::module();
    if (!fs || !path || !folder) return nullptr;
    if (hasPrefix(path, "dizavo:") || hasPrefix(path, "ftp:") || hasPrefix(path, "http:"))
        return fs->fopen(path, cextfsm::openRead, cextFileOpMetaData());
    std::string const name(path);
    size_t const cut = name.rfind('/');
    // The slash stays with the folder, so "/x" gives "/" and "x", while "x" alone gives an empty
    // folder, opened as "." below. "a/b/" leaves no last part and is turned away.
    std::string const dir = cut == std::string::npos ? "" : name.substr(0, cut + 1);
    std::string const last = cut == std::string::npos ? name : name.substr(cut + 1);
    if (last.empty() || last == "." || last == "..") {
        errno = EISDIR; // a folder is no file to read
        return nullptr;
    }
    // O_NONBLOCK keeps the open of a pipe from waiting for a writer, and O_NOCTTY keeps a terminal
    // from becoming the process's controlling one.
    int const readFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    int held = -1, fd = -1;
    cextFolderFence const* fence = cext_readFence();
    if (fence) {
        // Both below the fence: the folder by the fence's own resolution, the file below that
        // folder, a link in its place included.
        cextFolderFence::Refusal why = cextFolderFence::notRefused;
        held = fence->openRead(dir.empty() ? "." : dir.c_str(), true, &why);
        if (held < 0) {
            if (why != cextFolderFence::notRefused) refuseRead(path, why);
            return nullptr;
        }
        fd = cext_openBelow(held, last.c_str(), readFlags);
        struct stat info;
        // EXDEV is taken to mean that the last part leads out of the held folder; other errors,
        // such as a missing file, are not reported as refusals.
        if (fd < 0 && errno == EXDEV) {
            refuseRead(path, cextFolderFence::leadsOut);
        } else if (fd >= 0 && ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            // A pipe would hold the reader until someone writes into it.
            ::close(fd);
            fd = -1;
            refuseRead(path, cextFolderFence::notAFile);
        }
    } else {
        // O_PATH gives a descriptor that serves only to locate the folder, so read permission on
        // it is not needed. Opening the file relative to it keeps both on the same folder even if
        // its name is changed in between.
        held = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (held < 0) return nullptr;
        fd = ::openat(held, last.c_str(), readFlags | O_CLOEXEC);
    }
    if (fd < 0) {
        // Saved because close may overwrite the reason the open failed.
        int const error = errno;
        ::close(held);
        errno = error;
        return nullptr;
    }
    // The folder held is the one that holds the file whose bytes are read, not the folder of the
    // name: a link as the last part may lead anywhere. The name's folder keeps its name in
    // messages when it is that folder. Bytes from no file in a folder (a pipe, a device) come with
    // no folder at all.
    std::string holdingName;
    int const holding = cext_folderHolding(fd, &holdingName);
    struct stat named, real;
    // Device and inode together identify a folder whatever it is called. For a plain
    // "scenes/a.txt" they match and the name becomes "scenes/"; if a.txt is a link into another
    // folder they differ, and the name from cext_folderHolding stays.
    if (holding >= 0 && ::fstat(held, &named) == 0 && ::fstat(holding, &real) == 0 &&
        named.st_dev == real.st_dev && named.st_ino == real.st_ino)
        holdingName = dir;
    ::close(held);
    // The stream takes the descriptor (and closes a folder's at once: no file).
    cextStdioFile* file = new cextStdioFile(fd);
    if (!file->ok()) {
        delete file;
        // No fence has taken this descriptor yet, so it must be closed by hand.
        if (holding >= 0) ::close(holding);
        errno = EISDIR;
        return nullptr;
    }
    *folder = std::make_shared<cextFolderFence>(holding, holdingName.c_str());
    return file;
}

void fclose(cext_stream* stream) {
    if (cextfsm* fs = cextfsm::module()) fs->fclose(stream);
}

int fcloseChecked(cext_stream* stream) {
    if (!stream) return -1;
    // Must come before fclose, which destroys the stream and has no way to report a failed flush.
    bool const good = stream->closeChecked();
    fclose(stream);
    return good ? 0 : -1;
}

// This and the overloads below are told from the C library's functions by their stream type; a
// call with a FILE* still reaches the library.
int fputs(char const* text, cext_stream* stream) {
    cextfsm* fs = cextfsm::module();
    return fs ? fs->fputs(text, stream) : -1;
}

char* fgets(char* buffer, int size, cext_stream* stream) {
    cextfsm* fs = cextfsm::module();
    return fs ? fs->fgets(buffer, size, stream) : nullptr;
}

int fseek(cext_object* object, long long offset, int whence) {
    cextfsm* fs = cextfsm::module();
    return fs ? fs->fseek(object, offset, whence) : -1;
}

uint64_t ftell(cext_object* object) {
    cextfsm* fs = cextfsm::module();
    return fs ? fs->ftell(object) : 0;
}

uint64_t flength(cext_object* object) {
    cextfsm* fs = cextfsm::module();
    return fs ? fs->flength(object) : 0;
}

int fgetc(cext_stream* stream) {
    cextfsm* fs = cextfsm::module();
    return fs ? fs->fgetc(stream) : -1;
}

int fputc(int c, cext_stream* stream) {
    cextfsm* fs = cextfsm::module();
    return fs ? fs->fputc(c, stream) : -1;
}

uint64_t fread(void* buffer, size_t size, size_t count, cext_stream* stream) {
    cextfsm* fs = cextfsm::module();
    return fs ? fs->fread(buffer, size, count, stream) : 0;
}

// Without a module the result is 0 items, which a caller comparing it with count sees as a failed
// write.
uint64_t fwrite(void const* buffer, size_t size, size_t count, cext_stream* stream) {
    cextfsm* fs = cextfsm::module();
    return fs ? fs->fwrite(buffer, size, count, stream) : 0;
}
