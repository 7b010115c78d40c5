// Opening host files below one folder only, however their names are formed (relative to the
// working folder or absolute, with "..", through links) and whatever another process does to the
// links on the way while the open runs. The folder is held open from the start, and a name is
// resolved from that descriptor by the kernel (openat2 with RESOLVE_BENEATH) or, where the kernel
// lacks it or the way leaves the folder (an absolute link), one component at a time, each link read
// and followed by hand: a name opens when it lands inside the folder, never elsewhere.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/t_string.h"

class cextFolderFence {
public:
    // folder: as the process names it ("" for the working folder).
    explicit cextFolderFence(char const* folder);
    // The folder held open on descriptor held (which the fence then owns), named folder in
    // messages: the name is never resolved again, so the fence stays the folder that was opened
    // whatever is renamed or linked in its place later. A held of -1 is no folder at all.
    cextFolderFence(int held, char const* folder);
    ~cextFolderFence();
    cextFolderFence(cextFolderFence const&) = delete;
    cextFolderFence& operator=(cextFolderFence const&) = delete;

    // False when the folder could not be opened, or there was none: nothing opens below it then.
    bool ok() const { return fd_ >= 0; }
    // True for the fence of bytes that came from no file in a folder (held -1): every name is
    // refused as noFolder.
    bool holdsNoFolder() const { return noFolder_; }
    char const* folder() const { return folder_.c_str() ? folder_.c_str() : ""; }

    // Why a name did not open.
    enum Refusal {
        notRefused, // not there (or no file): a search goes on with its next candidate
        outside,    // the name lies outside the folder
        leadsOut,   // a ".." or a link on the way leads out of the folder
        notAFile,   // a pipe or a device (a pipe holds its reader until someone writes)
        noFolder    // the fence holds no folder: the scene file came from no file in a folder
    };

    // Why a name did not open, as a reader tells it: "it lies outside the scene file's folder
    // '<folder>'" and the like ("./" for the working folder).
    static t_string reason(int why, char const* folder);

    // Opens path for reading (non-blocking: an open never waits) when it lies below the folder
    // and is a regular file, or with directory set, a folder (for listing). A descriptor, or -1
    // with why set.
    int openRead(char const* path, bool directory, Refusal* why) const;

private:
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool noFolder_ = false;
    t_string folder_;
};

// Opens relative (a name below the folder of descriptor base) with flags (O_RDONLY and the like)
// when what it names lies in that folder: an absolute name, and a ".." or a link that lands
// outside, fail with EXDEV. A link may name a place inside by its absolute name, and a way may
// climb through the folders that hold base and come back in (a link to a folder inside, then
// "../.."): what counts is where the name lands, by descriptor. The kernel resolves what stays
// below the folder all the way; anything else cext_openBelowByComponents walks.
int cext_openBelow(int base, char const* relative, int flags);
// The same, one component at a time with O_NOFOLLOW; each link is read and followed by hand (at
// most 40 of them for one name, ELOOP past that), an absolute one from the root. Outside base the
// way may pass only through the folders that hold base; anything else fails with EXDEV at once,
// whether it exists or not.
int cext_openBelowByComponents(int base, char const* relative, int flags);

// The folder that holds the regular file open on fd, opened (O_PATH), with its name (ending in
// "/") in folder: the folder the kernel names for the open file, checked to hold that very file
// (device and inode) under its last name, so a link or a rename on the way cannot name another.
// -1 when the file lies in no folder: a pipe, a device, a file removed since it was opened.
int cext_folderHolding(int fd, std::string* folder);
