/*
 * Walks the arguments from left to right, gathering options until a NAME=PATH comes, then reads
 * that file whole and appends it to the output as one entry. The options return to their defaults
 * after each entry. Once the output is open, an error ends the loop and the output is removed at
 * the end. Opening files needs a module registry, so one is set up before the first open and
 * outlives the streams.
 */
#include "vxpack/vxpack_cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "cext/zlib_module.h"
#include "vxpack/vx_writer.h"

namespace {

void usage() {
    std::fprintf(stderr, "usage: vxpack OUT.vx [options] NAME=PATH ...\n"
                         "  -z  zlib   -x  LZMA   -s  scramble data   -n  scramble name\n"
                         "  -k KEY  key of a scrambled entry   -L LEVEL  zlib level 0..9\n"
                         "  options apply to the NAME=PATH that follows them\n");
}

// Accepts text only when all of it is a decimal number within low to high: "12x" fails because
// parsing stops at the x. A number too large for long long is clamped by strtoll to its maximum,
// which the range check then refuses. On failure out keeps its old value.
bool parseNumber(char const* text, long long low, long long high, long long& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (*end || v < low || v > high) return false;
    out = v;
    return true;
}

// Loads the whole file. An empty file succeeds without a read, and a read shorter than the file's
// length fails.
bool readFile(char const* path, std::vector<unsigned char>& data) {
    cext_object* in = cext_fopen(path, "r");
    if (!in) return false;
    uint64_t n = flength(in);
    data.resize(size_t(n));
    bool ok = n == 0 || in->readBytes(data.data(), (unsigned long)n) == n;
    fclose(in);
    return ok;
}

// The file system and zlib modules, registered for the tool's run unless a
// registry is already there.
struct Registry {
    ModulesList list;
    cextfsm* fs = nullptr;
    zlibm* zm = nullptr;
    Registry() {
        // With a registry already present fs stays null, which tells the destructor to leave that
        // registry alone.
        if (ModulesList::base()) return;
        fs = new cextfsm();
        zm = new zlibm();
        list.slots[ModulesList::slotFileSystem] = fs;
        list.slots[ModulesList::slotZlib] = zm;
        fs->initialize(&list);
        zm->initialize(&list);
        ModulesList::setBase(&list);
    }
    ~Registry() {
        if (!fs) return;
        // The base points at this object's own list, so it is withdrawn before the modules and the
        // list go away.
        ModulesList::setBase(nullptr);
        zm->destroy();
        fs->destroy();
    }
};

} // namespace

int vxpackMain(int argc, char const* const* argv) {
    if (argc < 2) {
        usage();
        return 1;
    }
    Registry registry;
    char const* outPath = argv[1];
    cext_object* out = cext_fopen(outPath, "w");
    if (!out) {
        std::fprintf(stderr, "vxpack: cannot create %s\n", outPath);
        return 1;
    }
    VxEntryOptions options;
    bool keyGiven = false;
    int result = 0;
    for (int i = 2; i < argc && result == 0; i++) {
        char const* a = argv[i];
        long long v = 0;
        if (!std::strcmp(a, "-z")) {
            // -z and -x replace each other, so the later one counts: "-x -z" leaves 0x02.
            options.flags = (options.flags & ~0x08) | 0x02;
        } else if (!std::strcmp(a, "-x")) {
            options.flags = (options.flags & ~0x02) | 0x08;
        } else if (!std::strcmp(a, "-s")) {
            options.flags |= 0x01;
        } else if (!std::strcmp(a, "-n")) {
            options.flags |= 0x10;
        } else if (!std::strcmp(a, "-k")) {
            // A missing or bad key leaves v at 0. The lines after the message still run, but
            // result ends the loop before another entry is packed.
            if (!parseNumber(i + 1 < argc ? argv[i + 1] : nullptr, 0, 0xFFFFFFFFll, v)) {
                std::fprintf(stderr, "vxpack: -k needs a key from 0 to 4294967295\n");
                result = 1;
            }
            options.value = uint32_t(v);
            keyGiven = true;
            i++;
        } else if (!std::strcmp(a, "-L")) {
            if (!parseNumber(i + 1 < argc ? argv[i + 1] : nullptr, 0, 9, v)) {
                std::fprintf(stderr, "vxpack: -L needs a level from 0 to 9\n");
                result = 1;
            }
            options.level = int(v);
            i++;
        } else if (a[0] != '-' && std::strchr(a, '=') && a[0] != '=') {
            // Split at the first '=', so a path may contain one but a name may not: "a=b=c" stores
            // the file b=c as a.
            char const* eq = std::strchr(a, '=');
            t_string name;
            name.cloneLimited(a, eq);
            std::vector<unsigned char> data;
            if (!readFile(eq + 1, data)) {
                std::fprintf(stderr, "vxpack: cannot read %s\n", eq + 1);
                result = 1;
                break;
            }
            // keyGiven, not a test for 0, decides here, so an explicit "-k 0" is kept.
            if ((options.flags & 0x01) && !keyGiven) options.value = vxDefaultValue(name.c_str());
            t_string error;
            if (!vxAppendEntry(out, name.c_str(), data.data(), data.size(), options, error)) {
                std::fprintf(stderr, "vxpack: %s: %s\n", name.c_str(), error.c_str());
                result = 1;
            }
            options = VxEntryOptions();
            keyGiven = false;
        } else {
            std::fprintf(stderr, "vxpack: unknown argument %s\n", a);
            usage();
            result = 1;
        }
    }
    // Options are reset after each entry, so any flag or key still set here had no file to apply
    // to. keyGiven catches a trailing "-k 0", which leaves the flags at 0.
    if (result == 0 && (options.flags || keyGiven)) {
        std::fprintf(stderr, "vxpack: options after the last NAME=PATH\n");
        result = 1;
    }
    // Flushed before the check so that ok() can reflect bytes that were still buffered, and
    // checked before fclose ends the stream.
    out->flush();
    bool written = out->ok();
    fclose(out);
    // An earlier error has already printed its own message.
    if (result == 0 && !written) {
        std::fprintf(stderr, "vxpack: cannot write %s\n", outPath);
        result = 1;
    }
    if (result != 0) std::remove(outPath);
    return result;
}
