// Script chunks carried inside scene files come from whoever made the file. While one runs, only
// what builds the scene being loaded is allowed (mayRun holds the one list of what that is: the
// language itself, the commands that add objects, lights, cameras, surfaces, textures, materials,
// sky and background, and the picture settings of the scene's own render); every other command,
// and every keyword of a command that changes what the user's later renders write or read in
// place of missing input, is refused with a "!!! " message. The thread may not write files or
// open network names either, and reads host files below the scene file's folder only (the file
// layer asks readFence at every open). The environment variable VORN_LWSC_SCRIPTS_UNRESTRICTED set to "1"
// lifts the restriction (the file cannot set it itself). Lines a chunk writes reach the log file
// marked as the scene file's.
//
// Under the restriction, what the chunks of one load define stays theirs (EmbeddedSceneScope):
// they see the user's plain values as read-only copies and nothing else of the user's, may not
// define a name the user defined, and the statements after the load never run the scene file's
// functions or read its values. With the restriction lifted, the chunks share the user's tables.
#pragma once

#include <string>
#include <unordered_set>

#include "cext/cext_fence.h"
#include "cext/cext_fsm.h"
#include "cext/file_path_holder.h"
#include "core/t_string.h"

class winstance;
class VornScriptParser;
class SymbolBaseHolder;
class ScriptSymbol;

class EmbeddedScriptGuard : public cextOpenRestriction {
public:
    static constexpr const char* settingName = "VORN_LWSC_SCRIPTS_UNRESTRICTED";
    // The start of every log file line a chunk writes.
    static constexpr const char* logMark = "[scene file] ";
    // The error of `reset` and of a `vorn` that restarts this instance inside a chunk, refused
    // whatever the setting: the scene being loaded would be deleted under the load.
    static constexpr const char* resetRefusal = "A script inside a scene file may not reset or restart its "
                                                "instance: the scene being loaded would be lost";

    // Restricts the calling thread (unless the setting allows everything) for the guard's life.
    explicit EmbeddedScriptGuard(winstance& w);
    ~EmbeddedScriptGuard() override;
    EmbeddedScriptGuard(const EmbeddedScriptGuard&) = delete;
    EmbeddedScriptGuard& operator=(const EmbeddedScriptGuard&) = delete;

    void refused(char const* path, bool writing) override;
    // The folder of the scene file being loaded: the chunk reads below it only.
    cextFolderFence const* readFence() const override;
    void refusedRead(char const* path, int why) override;

    static bool unrestricted();
    // True while a chunk of the instance runs under the restriction.
    static bool restricted(winstance const& w);
    // The refusal of an act ("use command 'net'", "open the URL 'x'"), without the marker.
    static t_string refusal(const char* act, const char* what);
    // Prints the refusal of an act as a "!!! " line.
    static void report(winstance const& w, const char* act, const char* what);
    // Whether the statement being executed may name the file that later output goes to; false,
    // with the statement failed, inside a restricted chunk. True when not executing.
    static bool mayChooseOutput(VornScriptParser& p, const char* act, const char* name);
    // Whether the statement of command id (its keyword not yet read) may run here; false, with
    // the statement failed, when a restricted chunk may not use it.
    static bool mayRun(VornScriptParser& p, int id);

private:
    winstance& w;
    cextOpenRestriction* previous = nullptr;
    bool active;
};

// The script chunks of one scene file load, from the first to the last. Under the restriction they
// define their variables, functions, classes and scene objects in a global symbol table of their
// own (shared by the chunks of that file, deleted after the load; the scene objects stay in the
// scene), which starts with read-only copies of the user's numbers, strings, vectors, axes and
// coordinate systems; the user's other symbols and the object groups' tables are not seen. The
// instance's search paths and path modes are as they were before the load once it ends.
class EmbeddedSceneScope {
public:
    // path: the scene file, whose folder is the one its chunks may include from.
    EmbeddedSceneScope(winstance& w, const char* path);
    ~EmbeddedSceneScope();
    EmbeddedSceneScope(const EmbeddedSceneScope&) = delete;
    EmbeddedSceneScope& operator=(const EmbeddedSceneScope&) = delete;

    // Gives the user's symbols and search paths back now (the destructor does it otherwise).
    void end();

    // True while a scene file loads on this thread and its user's global symbols hold the name:
    // a scene object a chunk names so goes by that name in the chunk's own table, not in the
    // object group's, where it would hide the user's symbol from the user's later statements.
    static bool userSymbolNamed(const char* name);
    // Inside a restricted chunk: refuses (fails the statement, true) the definition or deletion
    // of a name the user defined. The symbol of a refused definition, if any, is kept aside until
    // the load ends (the statement's handler may still use it) and defined nowhere.
    static bool refuseUserName(VornScriptParser& p, const char* name, const char* act, ScriptSymbol* symbol);
    // The file that `include` of name opens: inside a restricted chunk a relative name is one of
    // the scene file's folder (where the file layer lets the chunk read, see readFence).
    static t_string includePath(VornScriptParser& p, const char* name);
    // The folder below which the chunks of the innermost restricted load read; null when none.
    static cextFolderFence const* fence();

private:
    EmbeddedSceneScope* outer; // the load that runs this one's scene file (a chunk's load)
    winstance& w;
    bool isolated;                             // the restriction holds: the chunks have tables of their own
    SymbolBaseHolder* chunkSymbols;            // null when not isolated
    SymbolBaseHolder* userSymbols;             // the user's global table while the chunks run
    SymbolBaseHolder* setAside;                // symbols of refused definitions
    std::unordered_set<std::string> userNames; // global and group names the user defined
    std::string folder;                        // the scene file's folder, "" for the working folder
    cextFolderFence* readFence = nullptr;      // held open from the start of the load; null when not isolated
    FilePathHolder savedPaths;
    bool ended = false;
};
