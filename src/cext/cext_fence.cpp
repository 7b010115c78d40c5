// Host files opened below one folder only: the name placed against the held folder, then resolved
// from its descriptor by the kernel or one component at a time.
#include "cext/cext_fence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

namespace {

std::deque<std::string> componentsOf(char const* path) {
    std::deque<std::string> parts;
    std::string part;
    for (char const* c = path; *c; ++c) {
        if (*c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += *c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// The kernel's own resolution below a folder: 1 it is there, 0 it is not, -1 not yet asked.
std::atomic<int> kernelResolvesBelow{-1};

} // namespace

namespace {

// A folder's identity: the same device and inode is the same folder (folders have no hard links).
struct FolderId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(FolderId const& o) const { return dev == o.dev && ino == o.ino; }
};

bool idOf(int fd, FolderId* id) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    id->dev = info.st_dev;
    id->ino = info.st_ino;
    return true;
}

// The folders that hold base, from its parent up to the root: the only places outside base a
// name may pass through on its way back in (a link to the package by its absolute name passes
// through them all, "a/../.." after a link to a folder inside climbs to them).
std::vector<FolderId> ancestorsOf(int base) {
    std::vector<FolderId> above;
    int current = ::openat(base, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    FolderId last;
    if (!idOf(base, &last)) last = FolderId{};
    for (int level = 0; current >= 0 && level < 4096; ++level) {
        FolderId id;
        if (!idOf(current, &id) || id == last) break; // the root is its own parent
        above.push_back(id);
        last = id;
        int const up = ::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(current);
        current = up;
    }
    if (current >= 0) ::close(current);
    return above;
}

} // namespace

int cext_openBelowByComponents(int base, char const* relative, int flags) {
    if (!relative || relative[0] == '/') {
        errno = EXDEV;
        return -1;
    }
    FolderId fence;
    if (!idOf(base, &fence)) return -1;
    std::deque<std::string> parts = componentsOf(relative);
    // The folders of the way so far, from its start (base, a folder above it, or the root once an
    // absolute link was met) to the innermost; each opened from the one before by a single name,
    // so the way is what the descriptors are, whatever is renamed meanwhile. `fenceAt` is where
    // base stands on it, -1 while the way is outside base: then every folder on it must be one
    // that holds base, and anything else fails as leading out, whether it is there or not (a
    // refusal must not tell what lies outside).
    std::vector<int> way{base};
    bool startOwned = false;
    int fenceAt = 0;
    bool ancestorsKnown = false;
    std::vector<FolderId> ancestors;
    auto release = [&] {
        for (size_t k = 0; k < way.size(); ++k)
            if (k > 0 || startOwned) ::close(way[k]);
        way.clear();
    };
    auto fail = [&](int error) {
        release();
        errno = fenceAt < 0 ? EXDEV : error;
        return -1;
    };
    // Where the way stands now: inside base, or (outside) in a folder that holds it.
    auto placed = [&]() -> bool {
        FolderId id;
        if (!idOf(way.back(), &id)) return false;
        if (fenceAt < 0 && id == fence) fenceAt = static_cast<int>(way.size()) - 1;
        if (fenceAt >= 0) return true;
        if (!ancestorsKnown) {
            ancestors = ancestorsOf(base);
            ancestorsKnown = true;
        }
        for (FolderId const& a : ancestors)
            if (a == id) return true;
        return false;
    };
    int links = 0;
    // Follows the link name in the innermost folder when it is one: its text goes in front of the
    // parts still to come, and an absolute one starts the way again at the root. 1 followed, 0 no
    // link, -1 failed.
    auto follow = [&](std::string const& name) -> int {
        char target[PATH_MAX];
        ssize_t const n = ::readlinkat(way.back(), name.c_str(), target, sizeof target - 1);
        if (n < 0) return 0;
        if (++links > 40) return errno = ELOOP, -1;
        target[n] = 0;
        std::deque<std::string> more = componentsOf(target);
        parts.insert(parts.begin(), more.begin(), more.end());
        if (target[0] == '/') {
            int const root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (root < 0) return -1;
            release();
            way.push_back(root);
            startOwned = true;
            fenceAt = -1;
            if (!placed()) return errno = EXDEV, -1;
        }
        return 1;
    };
    while (!parts.empty()) {
        std::string const part = parts.front();
        parts.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            if (way.size() > 1) {
                ::close(way.back());
                way.pop_back();
                if (fenceAt >= static_cast<int>(way.size())) fenceAt = -1;
            } else {
                // Above the start: its parent, by the kernel's own "..".
                int const up = ::openat(way[0], "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (up < 0) return fail(errno);
                if (startOwned) ::close(way[0]);
                way[0] = up;
                startOwned = true;
                fenceAt = -1;
            }
            if (!placed()) return fail(EXDEV);
            continue;
        }
        bool const last = parts.empty();
        if (last && fenceAt >= 0) {
            // A link is never followed by the open itself: it is read and its text resolved here,
            // from the folder it lies in.
            int const fd = ::openat(way.back(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                release();
                return fd;
            }
            int const error = errno;
            if (error != ELOOP && error != ENOTDIR) return fail(error);
            int const followed = follow(part);
            if (followed < 0) return fail(errno);
            if (followed == 0) return fail(error);
            continue;
        }
        if (last && !(flags & O_DIRECTORY)) {
            // A file outside base: only a link there may lead back in.
            int const followed = follow(part);
            if (followed <= 0) return fail(followed < 0 ? errno : EXDEV);
            continue;
        }
        int const fd = ::openat(way.back(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int const error = errno;
            if (error != ELOOP && error != ENOTDIR) return fail(error);
            int const followed = follow(part);
            if (followed < 0) return fail(errno);
            if (followed == 0) return fail(error);
            continue;
        }
        way.push_back(fd);
        if (!placed()) return fail(EXDEV);
    }
    // The name ends in a folder ("", ".", "a/.."): that folder itself, when it lies in base.
    if (fenceAt < 0) return fail(EXDEV);
    int const fd = ::openat(way.back(), ".", flags | O_CLOEXEC);
    int const error = errno;
    release();
    errno = error;
    return fd;
}

int cext_openBelow(int base, char const* relative, int flags) {
    if (!relative || relative[0] == '/') {
        errno = EXDEV;
        return -1;
    }
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    if (kernelResolvesBelow.load(std::memory_order_relaxed) != 0) {
        struct open_how how = {};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        long const fd = ::syscall(SYS_openat2, base, *relative ? relative : ".", &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS) {
            kernelResolvesBelow.store(1, std::memory_order_relaxed);
            // The kernel refuses every absolute link and every way that leaves the folder, also
            // one that comes back in (a link to the package by its absolute name): such a name is
            // walked by hand, which follows it to where it lands.
            if (fd < 0 && errno == EXDEV) return cext_openBelowByComponents(base, relative, flags);
            return static_cast<int>(fd);
        }
        // A kernel without the call: names are resolved by hand from now on.
        kernelResolvesBelow.store(0, std::memory_order_relaxed);
    }
#endif
    return cext_openBelowByComponents(base, relative, flags);
}

int cext_folderHolding(int fd, std::string* folder) {
    struct stat file;
    if (fd < 0 || ::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return -1;
    // The kernel's name of the open file: where its bytes are, whatever name (links, folders
    // linked on the way, /dev/stdin, /proc/self/fd/N) reached it.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    ssize_t const n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0 || target[0] != '/') return -1;
    std::string const name(target, static_cast<size_t>(n));
    size_t const cut = name.rfind('/');
    std::string const dir = name.substr(0, cut + 1), last = name.substr(cut + 1);
    if (last.empty()) return -1;
    int const held = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (held < 0) return -1;
    // The folder opened is the file's only when it holds the file itself under that name now: a
    // name changed since the look above (a rename, a removed file, a link put in a folder's place)
    // finds another file or none.
    struct stat entry;
    if (::fstatat(held, last.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || entry.st_dev != file.st_dev ||
        entry.st_ino != file.st_ino) {
        ::close(held);
        return -1;
    }
    if (folder) *folder = dir;
    return held;
}

cextFolderFence::cextFolderFence(char const* folder) : folder_(folder ? folder : "") {
    char const* name = folder && *folder ? folder : ".";
    fd_ = ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0) {
        dev_ = info.st_dev;
        ino_ = info.st_ino;
    } else if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

cextFolderFence::cextFolderFence(int held, char const* folder)
    : fd_(held), noFolder_(held < 0), folder_(folder ? folder : "") {
    struct stat info;
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
        dev_ = info.st_dev;
        ino_ = info.st_ino;
    } else if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        noFolder_ = true;
    }
}

t_string cextFolderFence::reason(int why, char const* folder) {
    t_string text;
    char const* shown = folder && *folder ? folder : "./";
    switch (why) {
    case outside:
        text = "it lies outside the scene file's folder '";
        text += shown;
        text += "'";
        break;
    case leadsOut:
        text = "it leads out of the scene file's folder '";
        text += shown;
        text += "'";
        break;
    case noFolder:
        text = "the scene file was read from a pipe or a device, not from a file in a folder, so its "
               "scripts may read no file";
        break;
    default:
        text = "it is a pipe or a device, not a file";
        break;
    }
    return text;
}

cextFolderFence::~cextFolderFence() {
    if (fd_ >= 0) ::close(fd_);
}

int cextFolderFence::openRead(char const* path, bool directory, Refusal* why) const {
    *why = notRefused;
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    if (fd_ < 0) {
        // No folder to read below: nothing is the scene file's own.
        if (noFolder_) *why = noFolder;
        errno = noFolder_ ? EACCES : ENOENT;
        return -1;
    }
    // Where the name passes through the folder: the first of its leading parts that is the
    // folder. Which one that is only chooses what is opened below the held folder, so a link
    // changed after this look cannot lead anywhere else.
    bool const absolute = path[0] == '/';
    std::deque<std::string> parts = componentsOf(path);
    std::string prefix = absolute ? "/" : ".";
    size_t below = parts.size() + 1;
    for (size_t k = 0; k <= parts.size(); ++k) {
        if (k > 0) {
            if (k == 1)
                prefix = absolute ? "/" + parts[0] : parts[0];
            else
                prefix += "/" + parts[k - 1];
        }
        struct stat info;
        if (::stat(prefix.c_str(), &info) != 0) break;
        if (info.st_dev == dev_ && info.st_ino == ino_) {
            below = k;
            break;
        }
    }
    if (below > parts.size()) {
        // Outside the folder. A name that is nowhere is merely not found, as anywhere else.
        struct stat info;
        if (::lstat(path, &info) != 0) {
            errno = ENOENT;
            return -1;
        }
        *why = outside;
        errno = EACCES;
        return -1;
    }
    std::string rest;
    for (size_t k = below; k < parts.size(); ++k)
        rest += (rest.empty() ? "" : "/") + parts[k];
    int const flags = directory ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK | O_NOCTTY;
    int const fd = cext_openBelow(fd_, rest.c_str(), flags);
    if (fd < 0) {
        if (errno == EXDEV) *why = leadsOut;
        return -1;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return -1;
    }
    if (S_ISDIR(info.st_mode) != directory) {
        // A folder is no file to read, as anywhere else (and a file no folder to list).
        ::close(fd);
        errno = directory ? ENOTDIR : EISDIR;
        return -1;
    }
    if (!directory && !S_ISREG(info.st_mode)) {
        // A pipe would hold the reader until someone writes into it, a device may never end.
        ::close(fd);
        *why = notAFile;
        errno = EACCES;
        return -1;
    }
    return fd;
}
