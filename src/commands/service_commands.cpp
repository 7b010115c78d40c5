// The services around the renderer: network services (none in this edition), platform options,
// diagnostic tests and memory operations, small file utilities over the virtual file system, and
// the listing of what the scene holds.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "cext/cext_dir_lister.h"
#include "cext/cext_file_replacer.h"
#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "cext/file_path_holder.h"
#include "core/t_string.h"
#include "core/terminate_request.h"
#include "gi/irradiance_octree.h"
#include "gi/photon_data.h"
#include "commands/general_commands.h"
#include "instance/modules.h"
#include "commands/sett_arguments.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "lightwave/anim_scene_lw.h"
#include "platform/mult_base.h"
#include "platform/pg_module.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/scene_registries.h"
#include "scene/bitmap_holder.h"
#include "scene/scene_holder.h"
#include "script/number_range.h"
#include "script/script_tokens.h"
#include "script/command_numbers.h"

namespace {

// A search path is joined to a name as it stands: "a" and "x.vs" make "ax.vs", so a folder named
// without its closing '/' is listed but never searched. Said when the text names a folder.
void warnPathWithoutSeparator(VornScriptParser& p, const char* path) {
    // A null path counts as empty, and the length test comes first below, so path[length - 1] is
    // never read before the start of the text.
    const size_t length = path ? std::strlen(path) : 0;
    if (!length || path[length - 1] == '/' || path[length - 1] == '\\') return;
    struct stat info;
    // Only an existing folder is worth the message. A text such as "maps/old_" that stat does not
    // find, or that names a plain file, may be meant as a bare prefix and passes silently.
    if (::stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) return;
    p.pout() << "**! Search path '" << path
             << "' names a folder but does not end with '/': a name is joined to it "
             << "as it stands ('" << path << "' and 'x.vs' make '" << path << "x.vs'); write '" << path
             << "/'" << pgtsEndLine;
}

// The values in these enums are what get_enum returns for the matching word list in tokens(), so
// the order here and the order of the words must change together. A value outside them falls
// through to a return that does nothing.
enum NetOp { netServer = 1, netFtp = 2 };
enum PlatformOp { platformOptions = 1, platformTest = 2, platformMem = 3 };
enum MemOp { memFlush = 1, memStats = 2, memMarkerStats = 3, memMarkerSet = 4, memShow = 5 };
enum FileOp {
    fsCopy = 1,
    fsAppendString,
    fsCat,
    fsHexCat,
    fsPathSlashCut,
    fsPathRemove,
    fsPathSkipCurrentDir,
    fsPathShow,
    fsPathAdd,
    fsOpenUrl,
    fsList
};
// The numbering skips 6: infoVertexMaps is 5, infoPm is set to 7 and the rest count on from there
// up to infoAnim, 13. Dropping the explicit 7 would shift every later kind by one against the word
// list.
enum InfoOp {
    infoScene = 1,
    infoBitmaps,
    infoSymbols,
    infoBitmapsExt,
    infoVertexMaps,
    infoPm = 7,
    infoFg,
    infoShared,
    infoAll,
    infoViews,
    infoFiberPacks,
    infoAnim
};

// A text argument with its recorded name.
t_string text(VornScriptParser& p, const char* name) {
    t_string s;
    p.get_string(s);
    // The name is stored after the read, the order that the other argument readers here keep too.
    p.storeMeta(ParserInterface::metaName, name);
    return s;
}

// ---- net

void parseNet(VornScriptParser& p) {
    // Reads the complete statement first and acts only when executing, so that describing the
    // command passes over the same arguments without starting a server.
    p.storeMeta(ParserInterface::metaDescription, "Networking tools");
    const int op = p.get_enum(p.tokens().s_net_cmds, "net");
    t_string line;
    // Shared by the optional arguments: it turns false when the line ends before the text, and
    // both number reads below get it by pointer, so the reads that follow know that nothing was
    // given.
    bool given = true;
    if (op == netServer) {
        static const settings_args::FlagLine flags[] = {
            {"GfxOnServer", 1, "Show render preview on server"},
            {"SuppressOutputToClient", 2, "Do not send output to client"},
            {"LogOutputOnServer", 4, "Show render log on server"}};
        settings_args::describeFlags(p, "Starts server listening mode on given port\nFlags:\n", flags, 3, 25,
                                     7, nullptr);
    } else if (op == netFtp) {
        p.storeMeta(ParserInterface::metaDescription, "Starts File Transfer Protocol server");
    } else {
        return;
    }
    if (p.notLineEnd()) {
        line = text(p, op == netServer ? "newInstanceCommandLine" : "ftpRoot");
        p.storeMeta(ParserInterface::metaDefault, line.c_str());
    } else {
        given = false;
    }
    const int port = settings_args::readOptionalInt(p, "port", 0, &given);
    const int flags = settings_args::readOptionalInt(p, "flags", 0, &given);
    // Everything before this point only reads and describes; from here on a service is really
    // started.
    if (!p.executing()) return;
    VornBaseModule* base = baseModule;
    winstance& w = p.ki();
    if (op == netServer) {
        // A missing base module and a service that returns false end in the same error; the null
        // test has to stand first.
        if (!base || !base->telnetService(w, p.pout(), port, line.c_str(), flags))
            p.throwError("Vorn server failed");
    } else {
        if (!base || !base->ftpService(w, p.pout(), port, line.c_str(), flags))
            p.throwError("FTP server failed");
    }
}

// ---- platform

void parsePlatformMem(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, "Memory operations");
    // Of these operations only the flush has an effect; the others describe their arguments, and
    // the block listing prints one empty line.
    const int op = p.get_enum(p.tokens().s_mems, "memCmds");
    switch (op) {
    case memFlush:
        p.storeMeta(ParserInterface::metaDescription, "Frees all temporary memory buffers");
        if (!p.executing()) return;
        // The previewers are notified before the caches they might still show are dropped.
        p.previewersNotify(17, 0);
        // An instance without a scene skips the scene's caches but still flushes the interpreter
        // below.
        if (Scene* s = p.ki().scene()) {
            s->flush();
            s->bitmaps().flushCaches();
            s->vertexMaps().flushCaches();
        }
        p.flush();
        return;
    case memStats:
        p.storeMeta(ParserInterface::metaDescription,
                    "Displays memory statistics (debug instrumented version only)");
        return;
    case memMarkerStats:
        p.storeMeta(ParserInterface::metaDescription,
                    "Displays memory block with given marker (debug instrumented version only)");
        return;
    case memMarkerSet:
        p.storeMeta(ParserInterface::metaDescription, "Sets memory marker (debug instrumented version only)");
        // The marker is read so that the statement's argument is consumed and described; its value
        // is not used.
        p.get_double();
        p.storeMeta(ParserInterface::metaName, "marker");
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        return;
    case memShow: {
        p.storeMeta(ParserInterface::metaDescription,
                    "Displays all allocated memory blocks (debug instrumented version only)");
        settings_args::readOptionalInt(p, "marker", -1);
        // The allocator keeps no block list in this build: the listing is empty.
        if (p.executing()) p.pout() << pgtsEndLine;
        return;
    }
    default:
        return;
    }
}

void parsePlatform(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, "Host platform specific operations");
    const int op = p.get_enum(p.tokens().s_platform_cmds, "platform");
    switch (op) {
    case platformOptions: {
        t_string option = text(p, "option_string");
        if (!p.executing()) return;
        // An unknown option is reported as a message and not thrown, so no error is recorded for
        // it.
        if (!p.ki().root().platformOptions(option.c_str()))
            p.pout() << "**! Platform option '" << option.c_str() << "' unrecognized" << pgtsEndLine;
        return;
    }
    case platformTest: {
        p.storeMeta(ParserInterface::metaDescription, "Platform abstraction layer implemenetation tests");
        const int id = settings_args::readOptionalInt(p, "testId", 0);
        if (!p.executing()) return;
        p.currentPreviewerNotify(4, 1);
        // The cast checks nothing: it relies on the windowing slot holding a PGModule. An empty
        // slot stays null and is caught below together with a missing thread group.
        auto* module = static_cast<PGModule*>(winstance::mods.get(ModulesList::slotWindowing));
        EasyThreadsGroup* group = p.ki().threadGroup();
        if (!module || !group) {
            p.pout() << "**! No platform module to test" << pgtsEndLine;
            return;
        }
        module->runTest(p.pout(), *group, id);
        return;
    }
    case platformMem:
        parsePlatformMem(p);
        return;
    default:
        return;
    }
}

// ---- fs

// Prints a text file line by line: CR LF and LF CR end one line, CR CR and LF LF give an empty one.
void catFile(VornScriptParser& p, cext_object* f) {
    // Collects characters until a line end and prints the line. Takes over the open file and
    // closes it, also when the output is interrupted.
    PGTextStream& out = p.pout();
    t_string line;
    std::string buffer;
    int previous = 0;
    for (;;) {
        int c = f->get();
        // Ends on 0 as well as on negative values, so the buffer never takes in a zero byte, which
        // would cut the text that c_str() prints.
        if (c < 1) break;
        if (c == '\r' || c == '\n') {
            bool pairEnd = (previous == '\r' && c == '\n') || (previous == '\n' && c == '\r');
            if (!pairEnd) {
                out << buffer.c_str() << pgtsEndLine;
                buffer.clear();
                previous = c;
            } else {
                // Forgetting the pair lets the next line end count afresh. For CR LF CR LF the
                // first CR prints the line, LF completes the pair, and the second CR prints an
                // empty line; with LF kept in previous, that CR would be taken for another pair
                // end and the empty line lost.
                previous = 0;
            }
        } else {
            buffer += static_cast<char>(c);
            previous = c;
        }
        if (out.interrupted()) break;
    }
    fclose(f);
    // Prints the text after the last line end. When the file ends with a line end the buffer is
    // empty and one empty line follows.
    out << buffer.c_str() << pgtsEndLine;
}

// Prints rows of hex digits followed by the same bytes as characters, and closes the file it was
// given. With a row size of 4, a last row of the bytes 41 42 0a gives "41420a", two blanks for the
// absent byte, a space and "AB.". A row size of 0 prints nothing and only closes the file.
void hexCat(VornScriptParser& p, cext_object* f, int rowSize) {
    PGTextStream& out = p.pout();
    if (rowSize > 0) {
        std::vector<unsigned char> row(static_cast<size_t>(rowSize));
        std::string line;
        for (;;) {
            uint64_t n = f->readBytes(row.data(), static_cast<unsigned long>(rowSize));
            if (n == 0) break;
            line.clear();
            // Room for two hex digits and the terminator.
            char hex[4];
            for (int i = 0; i < rowSize; ++i) {
                if (static_cast<uint64_t>(i) < n) {
                    std::snprintf(hex, sizeof hex, "%02x", row[static_cast<size_t>(i)]);
                    line += hex;
                } else {
                    // The last row can be short; two blanks per absent byte keep its character
                    // column under that of the full rows.
                    line += "  ";
                }
            }
            line += ' ';
            for (uint64_t i = 0; i < n; ++i) {
                unsigned char c = row[static_cast<size_t>(i)];
                // Only the printable ASCII range 32 to 126 is shown as it is, so control bytes
                // cannot disturb the output.
                line += (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
            }
            out << line.c_str() << pgtsEndLine;
            if (out.interrupted()) break;
        }
    }
    fclose(f);
}

// The most fs copy moves: a device or an endless stream as the source would fill the disk.
constexpr uint64_t maxCopyBytes = uint64_t(4) << 30;

// The copy goes to a temporary file beside the target that takes the target's name only once it
// is complete: a failed, refused or interrupted copy leaves no partial file.
void copyFile(VornScriptParser& p, t_string const& source, t_string const& destination) {
    cextfsm* fs = cextfsm::module();
    // An existing target is never overwritten: the copy stops with a message, before either file
    // is opened and without an error.
    if (fs && fs->fexist(destination.c_str())) {
        p.pout() << "**! File '" << destination.c_str() << "' already exists" << pgtsEndLine;
        return;
    }
    cext_object* in = cext_fopen(source.c_str(), "rb");
    if (!in) {
        t_string m("File '");
        m += source;
        m += "' not found";
        p.throwError(m.c_str());
        return;
    }
    cextFileReplacer target(destination.c_str());
    // Opens the replacer's temporary path and not the destination, which stays untouched until
    // commit below.
    cext_object* out = cext_fopen(target.writePath(), "wb");
    if (!out) {
        // The source is already open here, so this early return has to close it itself.
        fclose(in);
        t_string m("File '");
        m += destination;
        m += "' cannot be written";
        p.throwError(m.c_str());
        return;
    }
    std::vector<char> buffer(65536);
    uint64_t copied = 0;
    enum { done, readError, writeError, tooLong, interrupted } end = done;
    for (;;) {
        // Tested once per block, so a stop request takes effect after at most 65536 further bytes.
        if (terminate_request::pending() || p.pout().interrupted()) {
            end = interrupted;
            break;
        }
        uint64_t n = in->readBytes(buffer.data(), static_cast<unsigned long>(buffer.size()));
        if (n == 0) break;
        if (!in->ok()) {
            end = readError;
            break;
        }
        // Compared by subtraction, which cannot wrap because copied never exceeds the limit. A
        // source of exactly 4294967296 bytes fills 65536 blocks and passes; one byte more arrives
        // as n = 1 with 0 left and ends the copy.
        if (n > maxCopyBytes - copied) {
            end = tooLong;
            break;
        }
        copied += n;
        // A short write counts as a failure even while the stream still reports ok.
        if (out->writeBytes(buffer.data(), static_cast<unsigned long>(n)) != n || !out->ok()) {
            end = writeError;
            break;
        }
    }
    fclose(in);
    // A write that fails only when the last bytes are flushed is a write error too. A copy that
    // stopped is dropped at once, without waiting for its bytes to reach the disk.
    if (end != done)
        fclose(out);
    else if (fcloseChecked(out) != 0)
        end = writeError;
    // Called for every outcome, after the file is closed, so that the temporary file is either
    // renamed or given up. A failed commit becomes a write error only if the copy was complete
    // until then; otherwise the earlier reason is kept.
    if (!target.commit(end == done) && end == done) end = writeError;
    switch (end) {
    case done:
        return;
    case readError:
        p.throwError("File read error");
        return;
    case writeError:
        p.throwError("File write error");
        return;
    case tooLong: {
        t_string m("File '");
        m += source;
        m += "' is longer than ";
        m += static_cast<unsigned long>(maxCopyBytes);
        m += " bytes, the most fs copy copies";
        p.throwError(m.c_str());
        return;
    }
    case interrupted:
        p.throwError(ParseError::InterruptedByUser);
        return;
    }
}

void listDirectory(VornScriptParser& p, t_string const& dir) {
    PGTextStream& out = p.pout();
    cextfsm* fs = cextfsm::module();
    // Without a file system module there is no lister either, so the single test below covers
    // both, and past it fs is known to be set.
    cextDirLister* lister = fs ? fs->dirOpen(dir.c_str()) : nullptr;
    if (!lister) {
        out << "**! Not implemented" << pgtsEndLine;
        return;
    }
    unsigned long files = 0, dirs = 0;
    // The opened flag has to be tested before ok(): both a missing and an empty folder have no
    // current entry, and only the flag tells them apart.
    if (!(lister->flags & cextDirLister::flagOpened)) {
        out << "**! '" << dir.c_str() << "' not found" << pgtsEndLine;
    } else if (!lister->ok()) {
        out << "--- '" << dir.c_str() << "' is empty" << pgtsEndLine;
    } else {
        for (; lister->ok(); lister->next()) {
            // Hidden entries are left out of the totals as well as the listing.
            if (lister->isHidden()) continue;
            t_string name;
            lister->getName(name);
            bool const isDir = lister->isDir();
            char size[32] = "";
            if (!isDir)
                std::snprintf(size, sizeof size, "%llu",
                              static_cast<unsigned long long>(lister->getLength()));
            char field[64];
            // The size is right-aligned in 12 columns. A folder has an empty size and so gets 12
            // blanks, which keeps the names in one column.
            std::snprintf(field, sizeof field, "%12s", size);
            out << field << (isDir ? "[" : " ") << name.c_str() << (isDir ? "]" : "") << pgtsEndLine;
            (isDir ? dirs : files)++;
        }
    }
    // Also closes the empty and the not found case, with both counts at 0.
    out << "--- '" << dir.c_str() << "' has " << files << " files and " << dirs << " subdirs" << pgtsEndLine;
    fs->dirClose(lister);
}

void parseFile(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, "File system operations");
    const int op = p.get_enum(p.tokens().s_file_cmds, "fileCommands");
    // Null when not executing, so the path operations below test only this pointer after reading
    // their arguments.
    FilePathHolder* paths = p.executing() ? p.ki().paths() : nullptr;
    switch (op) {
    case fsCopy: {
        p.storeMeta(ParserInterface::metaDescription, "Makes a copy of a file");
        t_string source = text(p, "source");
        t_string destination = text(p, "destination");
        if (p.executing()) copyFile(p, source, destination);
        return;
    }
    case fsAppendString: {
        p.storeMeta(ParserInterface::metaDescription, "Appends string to file");
        t_string name = text(p, "fileName");
        t_string what = text(p, "text");
        if (!p.executing()) return;
        // A file that cannot take the text fails the statement: the script asked for it to be there.
        errno = 0;
        cext_object* f = cext_fopen(name.c_str(), "ab");
        if (!f) {
            p.throwError(settings_args::fileFailure("Cannot append to file", name.c_str(), errno).c_str());
            return;
        }
        p.pout() << "*** Appending string to file '" << name.c_str() << "'" << pgtsEndLine;
        // Reset again so that the message about a failed write or close does not carry a code left
        // over from opening the file or printing the line above.
        errno = 0;
        f->writeBytes(what.c_str(), static_cast<unsigned long>(what.length()));
        // Has to be asked before the close, after which f must not be used.
        bool const written = f->ok();
        // The close stands first in the condition on purpose: with the operands swapped, a failed
        // write would skip it and leave the file open.
        if (fcloseChecked(f) != 0 || !written)
            p.throwError(settings_args::fileFailure("Cannot append to file", name.c_str(), errno).c_str());
        return;
    }
    case fsCat:
    case fsHexCat: {
        p.storeMeta(ParserInterface::metaDescription, op == fsCat ? "Displays text file content on screen"
                                                                  : "Displays binary file content on screen");
        t_string name = text(p, "fileName");
        int rowSize = 26;
        if (op == fsHexCat) {
            rowSize = settings_args::readOptionalInt(p, "rowSize", 26);
            p.storeMeta(ParserInterface::metaTypeHint, "uint");
            // A negative size becomes 0, for which hexCat prints nothing.
            if (rowSize < 0) rowSize = 0;
            // A row is held in memory whole: a script's row size is bounded.
            if (rowSize > 65536 && p.executing()) {
                p.throwError("Row size must not exceed 65536");
                return;
            }
        }
        if (!p.executing()) return;
        cext_object* f = cext_fopen(name.c_str(), "rb");
        if (!f) {
            p.pout() << "**! File not found" << pgtsEndLine;
            return;
        }
        if (op == fsCat)
            catFile(p, f);
        else
            hexCat(p, f, rowSize);
        return;
    }
    case fsPathSlashCut:
    case fsPathSkipCurrentDir: {
        if (op == fsPathSkipCurrentDir)
            p.storeMeta(ParserInterface::metaDescription,
                        "Sets if current directory should be included in file search path.");
        double on = p.get_double();
        p.storeMeta(ParserInterface::metaName, "state");
        p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_bool);
        if (!paths) return;
        // Both switches are single bits of the same flags word, so setting or clearing one leaves
        // the other as it was.
        int const bit = op == fsPathSlashCut ? FilePathHolder::flagCutSlash : FilePathHolder::flagSkipCurrent;
        // NaN counts as off.
        if (on != 0.0 && !std::isnan(on))
            paths->flags |= bit;
        else
            paths->flags &= ~bit;
        return;
    }
    case fsPathRemove:
    case fsPathAdd: {
        p.storeMeta(ParserInterface::metaDescription, op == fsPathAdd
                                                          ? "Adds entry to file search path"
                                                          : "Removes entry from file search path.");
        t_string path = text(p, "path");
        if (!paths) return;
        if (op == fsPathAdd) {
            paths->add(path.c_str());
            // The entry is added either way; the warning only tells how it will be joined.
            warnPathWithoutSeparator(p, path.c_str());
        } else
            paths->remove(path.c_str());
        return;
    }
    case fsPathShow:
        if (!paths) return;
        p.pout() << "--- Path:";
        paths->display(p.pout());
        return;
    case fsOpenUrl: {
        p.storeMeta(ParserInterface::metaDescription, "Opens given URL in webbrowser");
        t_string url = text(p, "url");
        if (!p.executing()) return;
        // When no browser can be started the address is printed for the user to open by hand.
        if (!p.ki().openURL(url.c_str()))
            p.pout() << "*** Copy this URL to webbrowser :" << pgtsEndLine << "    " << url.c_str()
                     << pgtsEndLine;
        return;
    }
    case fsList: {
        p.storeMeta(ParserInterface::metaDescription, "Displays a list of files in given directory");
        t_string dir;
        // The folder is optional: without one the text stays empty, is described as the default
        // and goes to the listing as it is.
        if (p.notLineEnd()) p.get_string(dir);
        p.storeMeta(ParserInterface::metaName, "dir");
        p.storeMeta(ParserInterface::metaDefault, dir.c_str());
        if (p.executing()) listDirectory(p, dir);
        return;
    }
    default:
        return;
    }
}

// ---- showInfo

void names(PGTextStream& out, const char* header, _named_object_holder const& registry) {
    out << header << pgtsEndLine;
    registry.display_names(out, 0);
}

void bitmaps(PGTextStream& out, Scene& s, bool extended) {
    out << (extended ? "--- Bitmaps (extended info)" : "--- Bitmaps") << pgtsEndLine;
    BitmapHolder& b = s.bitmaps();
    // Walks the named bitmaps and then the unnamed ones. Either list may be empty, as a null head
    // just ends the inner loop.
    for (NamedObjectInfo* e : {b.names.firstNamed(), b.names.firstUnnamed()})
        for (; e; e = e->next)
            e->displayBitmap(out, e, extended ? 1 : 0);
}

void views(PGTextStream& out, Scene& s) {
    out << "--- Views" << pgtsEndLine;
    s.displayViews(out);
}

void parseShowInfo(VornScriptParser& p) {
    // A bare command shows the scene.
    int op = infoScene;
    if (p.notLineEnd()) op = p.get_enum(p.tokens().s_infos, "infos");
    if (!p.executing()) return;
    Scene* s = p.ki().scene();
    // Tested before the kind is looked at, so without a scene even the symbols and the animation
    // print nothing.
    if (!s) return;
    PGTextStream& out = p.pout();
    // These three are shared by their own word and by infoAll, so both print the same section.
    auto scene = [&] {
        out << "--- Scene" << pgtsEndLine;
        s->sh().displayInfo(-9, out);
    };
    auto photons = [&] {
        out << "--- Photon maps" << pgtsEndLine;
        s->photonData().displayInfo(out, 0);
    };
    auto gathers = [&] {
        out << "--- Final gather maps" << pgtsEndLine;
        s->irradianceTree().displayInfo(out, 0);
    };
    switch (op) {
    case infoScene:
        scene();
        return;
    case infoBitmaps:
    case infoBitmapsExt:
        bitmaps(out, *s, op == infoBitmapsExt);
        return;
    case infoSymbols:
        p.show_symbols();
        return;
    case infoVertexMaps:
        names(out, "--- Vertex maps", s->vertexMaps().names);
        return;
    case infoPm:
        photons();
        return;
    case infoFg:
        gathers();
        return;
    case infoShared:
        names(out, "--- Other objects", s->sharedObjects().names);
        return;
    case infoViews:
        views(out, *s);
        return;
    case infoFiberPacks:
        names(out, "--- Shared fiber packs", s->fiberPacks().names);
        return;
    case infoAnim:
        out << "--- Anim" << pgtsEndLine;
        // The heading is printed even if the instance has no animated scene.
        if (AnimSceneLW* animated = p.ki().ascene()) animated->display(out);
        return;
    case infoAll:
        out << "--- Anim" << pgtsEndLine;
        if (AnimSceneLW* animated = p.ki().ascene()) animated->display(out);
        scene();
        views(out, *s);
        photons();
        gathers();
        // The full listing uses the short bitmap form; the extended one has to be asked for by its
        // own word.
        bitmaps(out, *s, false);
        names(out, "--- Vertex maps", s->vertexMaps().names);
        names(out, "--- Fiber packs", s->fiberPacks().names);
        names(out, "--- Other", s->sharedObjects().names);
        p.show_symbols();
        return;
    default:
        return;
    }
}

} // namespace

// Gives resultDone for its four commands even if the statement recorded an error, and 0 for any
// other number, so a caller can tell that the command is not one of these.
int parseServiceCommand(VornScriptParser& p, int id) {
    switch (id) {
    case cmdFs:
        parseFile(p);
        return VornScriptParser::resultDone;
    case cmdNet:
        parseNet(p);
        return VornScriptParser::resultDone;
    case cmdPlatform:
        parsePlatform(p);
        return VornScriptParser::resultDone;
    case cmdShowInfo:
        parseShowInfo(p);
        return VornScriptParser::resultDone;
    default:
        return 0;
    }
}
