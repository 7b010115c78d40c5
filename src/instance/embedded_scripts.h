// Script chunks carried inside scene files come from whoever made the file: while one runs, the
// thread may not write files or open network names, the commands that start instances, serve
// the network or run host commands are refused, and so is every statement that names where later
// output goes (the render's picture, a post-processor's saved buffer, the log): that would let
// the file choose what the user's next render overwrites. Each refusal is a "!!! " message. The
// environment variable VORN_LWSC_SCRIPTS_UNRESTRICTED set to "1" lifts the restriction (the file
// cannot set it itself). Lines a chunk writes reach the log file marked as the scene file's.
//
// Whatever the setting, what the chunks of one load define or change of the instance's script
// state stays theirs (EmbeddedSceneScope): the statements after the load never run the scene
// file's functions or read its values.
#pragma once

#include "cext/cext_fsm.h"
#include "cext/file_path_holder.h"
#include "core/t_string.h"

class winstance;
class VornScriptParser;
class SymbolBaseHolder;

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

private:
    winstance& w;
    cextOpenRestriction* previous = nullptr;
    bool active;
};

// The script chunks of one scene file load, from the first to the last: they define their
// variables, functions and classes in a global symbol table of their own (empty at the start,
// shared by the chunks of that file, deleted after the load; the user's symbols are not seen), and
// the instance's search paths and path modes are as they were before the load once it ends.
class EmbeddedSceneScope {
public:
    explicit EmbeddedSceneScope(winstance& w);
    ~EmbeddedSceneScope();
    EmbeddedSceneScope(const EmbeddedSceneScope&) = delete;
    EmbeddedSceneScope& operator=(const EmbeddedSceneScope&) = delete;

    // Gives the user's symbols and search paths back now (the destructor does it otherwise).
    void end();

    // True while a scene file loads on this thread and its user's global symbols hold the name:
    // a scene object a chunk names so goes by that name in the chunk's own table, not in the
    // object group's, where it would hide the user's symbol from the user's later statements.
    static bool userSymbolNamed(const char* name);

private:
    EmbeddedSceneScope* outer; // the load that runs this one's scene file (a chunk's load)
    winstance& w;
    SymbolBaseHolder* chunkSymbols;
    SymbolBaseHolder* userSymbols;
    FilePathHolder savedPaths;
    bool ended = false;
};
