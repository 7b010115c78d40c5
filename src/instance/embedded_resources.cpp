// The in-memory disk "wRomDisk" and the packed scene archive mounted into it.
#include "instance/embedded_resources.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "cext/cext_dir.h"
#include "cext/cext_fsm.h"
#include "core/mapped_file.h"
#include "core/spectrum_match_data.h"
#include "instance/modules.h"

namespace {

// The mounted archive; touched only by start-up and tear-down on the program's thread.
MappedFile* mappedArchive = nullptr;
// A mapping whose entries were partly mounted before the mount failed: it stays mapped, since
// those entries point into it, until the resources are released.
MappedFile* strandedArchive = nullptr;

bool isRegularFile(char const* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

bool getApplicationResource(char const* name, char const* type, t_string& path) {
    if (!name) return false;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = 0;
    char* slash = nullptr;
    for (char* p = exe; *p; p++)
        if (*p == '/') slash = p;
    if (!slash) return false;
    slash[1] = 0;
    t_string candidate(exe);
    candidate += name;
    if (type) {
        candidate += ".";
        candidate += type;
    }
    if (!isRegularFile(candidate.c_str())) return false;
    path = candidate;
    return true;
}

MappedFile* vxEmbededLoad(char const* path, cextDir& dir) {
    if (!path) return nullptr;
    MappedFile* file = new MappedFile(path, 0, 0);
    if (!file->address) {
        delete file;
        return nullptr;
    }
    // A trial mount into a directory of its own first: a damaged archive would otherwise leave
    // entries in the tree that point into a mapping about to be removed.
    cextDir* trial = new cextDir(nullptr, nullptr, dir.fsm, 0);
    trial->addUse();
    int sound = trial->addArchive(file->address, file->length);
    trial->releaseUse();
    if (!sound) {
        delete file;
        return nullptr;
    }
    if (!dir.addArchive(file->address, file->length)) {
        // Only a clash with entries already in the tree gets here; what was mounted stays valid.
        delete strandedArchive;
        strandedArchive = file;
        return nullptr;
    }
    return file;
}

int embeddedResourcesInit(Modules const& mods, char const* prefix) {
    // The file-system slot holds the file-system module by construction of the registry.
    cextfsm* fs = static_cast<cextfsm*>(mods.get(ModulesList::slotFileSystem));
    cextDir* root = fs ? fs->getRootDir(0) : nullptr;
    if (!root) return 0;

    // A second set-up keeps the directory (and what is mounted in it).
    cextDirEntry* existing = root->find("wRomDisk");
    cextDir* disk = existing ? existing->isDir() : nullptr;
    if (!disk) disk = root->createSubDir("wRomDisk");
    if (!disk) return 1;
    disk->flags |= 1; // hidden
    disk->createRomEntry("SpectrumMatch.dat", spectrum_match_data, spectrum_match_data_size, 0, 0);

    if (mappedArchive) return 1;
    t_string path;
    MappedFile* archive = nullptr;
    if (getApplicationResource(vornArchiveName, nullptr, path)) archive = vxEmbededLoad(path.c_str(), *disk);
    if (!archive) {
        t_string local(prefix ? prefix : "");
        local += vornArchiveName;
        archive = vxEmbededLoad(local.c_str(), *disk);
    }
    mappedArchive = archive;
    return 1;
}

void embeddedResourcesExit(Modules const&) {
    delete mappedArchive;
    mappedArchive = nullptr;
    delete strandedArchive;
    strandedArchive = nullptr;
}

MappedFile* embeddedArchive() {
    return mappedArchive;
}
