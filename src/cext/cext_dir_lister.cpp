// Listing host directories through POSIX dirent: entry names, full paths, sizes and kinds.
#include "cext/cext_dir_lister.h"

#include <fcntl.h>
#include <unistd.h>

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "core/s2n.h"

// Only the exact names match: ".profile" and "..x" are ordinary entries and give false.
bool cextDirLister::skipDotAndDotDot(char const* name) {
    if (name[0] != '.') return false;
    if (name[1] == 0) return true;
    if (name[1] == '.' && name[2] == 0) {
        flags |= flagDotDotSeen;
        return true;
    }
    return false;
}

void cextDirListerBaseStdio::getFullName(t_string& name) {
    t_string entry;
    getName(entry);
    name = path;
    name += entry;
}

void cextDirListerBaseStdio::stats() {
    // The file is opened at most once per entry; next() clears the flags so that the following
    // entry is examined afresh.
    if (statFlags & statKnown) return;
    t_string full;
    getFullName(full);
    cext_object* file = cext_fopen(full.c_str(), "rb");
    if (file) {
        cachedLength = flength(file);
        fclose(file);
        statFlags = statKnown;
    } else {
        cachedLength = 0;
        // Whatever cannot be opened for reading is reported by isDir() as a directory, with length
        // 0.
        statFlags = statKnown | statOpenFailed;
    }
}

bool cextDirListerBaseStdio::isDir() {
    stats();
    return (statFlags & statOpenFailed) != 0;
}

uint64_t cextDirListerBaseStdio::getLength() {
    stats();
    return cachedLength;
}

void cextDirListerBaseStdio::next() {
    statFlags = 0;
    cachedLength = 0;
}

cextDirListerPosixDirent::cextDirListerPosixDirent(char const* directory) {
    path = directory ? directory : "";
    path.pathAddLastSlash('/');
    dir = opendir(path.c_str());
    if (dir) flags |= flagOpened;
    // The constructor already moves to the first entry, so a caller reads the current entry before
    // calling next(). In an empty directory ok() is false at once.
    next();
}

cextDirListerPosixDirent::cextDirListerPosixDirent(char const* directory, int fd) : confined(true) {
    path = directory ? directory : "";
    path.pathAddLastSlash('/');
    dir = fd >= 0 ? fdopendir(fd) : nullptr;
    // When fdopendir fails it does not take over the descriptor, so it is closed here; on success
    // closedir closes it.
    if (fd >= 0 && !dir) close(fd);
    if (dir) flags |= flagOpened;
    next();
}

cextDirListerPosixDirent::~cextDirListerPosixDirent() {
    if (dir) closedir(dir);
}

void cextDirListerPosixDirent::next() {
    cextDirListerBaseStdio::next();
    // The old entry lies in storage owned by the directory stream, which the next readdir or
    // closedir may invalidate.
    entry = nullptr;
    if (!dir) return;
    for (;;) {
        dirent* e = readdir(dir);
        if (!e) {
            closedir(dir);
            // The null pointer makes ok() false and keeps the destructor from closing the stream
            // twice.
            dir = nullptr;
            return;
        }
        if (skipDotAndDotDot(e->d_name)) continue;
        entry = e;
        if (confined) {
            // A link is described as itself here, so one that leads to a folder is not reported as
            // a directory. A failed call zeroes the status, giving length 0 and no directory.
            if (fstatat(dirfd(dir), e->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) status = {};
            return;
        }
        t_string full = path;
        full += e->d_name;
        // Unlike the confined case, this follows links, so a link to a folder counts as a
        // directory.
        if (stat(full.c_str(), &status) != 0) status = {};
        return;
    }
}

bool cextDirListerPosixDirent::ok() {
    return dir != nullptr;
}

void cextDirListerPosixDirent::getName(t_string& name) {
    name = entry ? entry->d_name : "";
}

bool cextDirListerPosixDirent::isHidden() {
    return entry && entry->d_name[0] == '.';
}

bool cextDirListerPosixDirent::isDir() {
    return entry && S_ISDIR(status.st_mode);
}

uint64_t cextDirListerPosixDirent::getLength() {
    return entry ? static_cast<uint64_t>(status.st_size) : 0;
}
