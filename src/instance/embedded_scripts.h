// Script chunks carried inside scene files come from whoever made the file. While one runs, only
// what builds the scene being loaded is allowed (mayRun holds the one list of what that is: the
// language itself, the commands that add objects, lights, cameras, surfaces, textures, materials,
// sky and background, and the picture settings of the scene's own render); every other command,
// and every keyword of a command that changes what the user's later renders write or read in
// place of missing input, is refused. The thread may not write files or open network names
// either, and reads host files below the scene file's folder only (the file layer asks readFence
// at every open). A refused statement is skipped with a "**! " warning that names it and its line,
// and the chunk goes on (the interpreter's statement loop does this for every refusal noted while
// the statement ran); only `reset` and a `vorn` that restarts the instance, refused whatever the
// setting, end the chunk and with it the load. The environment variable
// VORN_LWSC_SCRIPTS_UNRESTRICTED set to "1" lifts the restriction (the file cannot set it
// itself). Lines written while a chunk runs are marked as the scene file's, on every output.
//
// The chunks of one load share a memory budget (VORN_LWSC_SCRIPTS_MEMORY megabytes, 1024 unless
// the user sets another): the pixels of the bitmaps they make and the photon maps their settings
// ask the user's render to build. What passes it fails, with a line that names the budget and the
// setting, and the load with it, before the machine runs out of memory.
//
// Under the restriction, what the chunks of one load define stays theirs (EmbeddedSceneScope):
// they see the user's plain values as read-only copies and nothing else of the user's (a name the
// user defined, a group the user made), and the statements after the load never run the scene
// file's functions or read its values. With the restriction lifted, the chunks share the user's
// tables.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "cext/cext_fence.h"
#include "cext/cext_fsm.h"
#include "cext/file_path_holder.h"
#include "core/memory_budget.h"
#include "core/t_string.h"

class winstance;
class PGTextStream;
class VornScriptParser;
class SymbolBaseHolder;

class EmbeddedScriptGuard : public cextOpenRestriction {
public:
    static constexpr const char* settingName = "VORN_LWSC_SCRIPTS_UNRESTRICTED";
    // The memory budget of the chunks of one load, in megabytes, and its bounds.
    static constexpr const char* budgetSettingName = "VORN_LWSC_SCRIPTS_MEMORY";
    static constexpr unsigned long budgetDefaultMegabytes = 1024;
    static constexpr unsigned long budgetMostMegabytes = 1048576;
    // The start of every line written while a chunk runs.
    static constexpr const char* logMark = "[scene file] ";
    // The error of `reset` and of a `vorn` that restarts this instance inside a chunk, refused
    // whatever the setting: the scene being loaded would be deleted under the load.
    static constexpr const char* resetRefusal = "A script inside a scene file may not reset or restart its "
                                                "instance: the scene being loaded would be lost";

    // Restricts the calling thread (unless the setting allows everything) and marks the
    // instance's lines for the guard's life.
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
    // Notes the refusal of an act for the statement that made it (see noteRefusal); the act
    // itself fails.
    static void report(winstance const& w, const char* act, const char* what);
    // Notes a refusal on the calling thread: the statement running is reported with it, and
    // skipped when it failed.
    static void noteRefusal(const char* message);
    // Refusals noted on the calling thread so far (a statement compares the count before and after).
    static unsigned long refusalsNoted();
    // True when refusals were noted since the count `since`: the last one's message goes to
    // message, and the count returns to since (the statement that made them has answered for
    // them).
    static bool takeRefusals(unsigned long since, t_string& message);
    // Whether the statement being executed may name the file that later output goes to; false,
    // with the statement refused, inside a restricted chunk. True when not executing.
    static bool mayChooseOutput(VornScriptParser& p, const char* act, const char* name);
    // Whether the statement of command id (its keyword not yet read) may run here; false, with
    // the statement refused, when a restricted chunk may not use it.
    static bool mayRun(VornScriptParser& p, int id);
    // Refuses the statement: notes the refusal and fails the statement with it.
    static void refuse(VornScriptParser& p, const char* message);

    // The memory budget of one load's chunks in megabytes: the setting, or the default when it is
    // unset; a setting that is no whole number from 1 to budgetMostMegabytes is said on out and
    // the default holds.
    static unsigned long budgetMegabytes(PGTextStream* out);
    // What the error says when what (a bitmap, a photon map) passes the budget: the budget and
    // the setting that raises it.
    static t_string budgetPassed(const char* what, MemoryBudget const& budget);
    // The budget the calling thread's chunk charges; null outside a restricted chunk.
    static MemoryBudget* budget() { return MemoryBudget::current().get(); }

private:
    winstance& w;
    cextOpenRestriction* previous = nullptr;
    bool active;
    bool wasRestricted = false; // the thread ran a restricted chunk before this one
    MemoryBudget::Scope budgetScope;
};

// The script chunks of one scene file load, from the first to the last. Under the restriction they
// define their variables, functions, classes and scene objects in a global symbol table of their
// own (shared by the chunks of that file, deleted after the load; the scene objects stay in the
// scene), which starts with read-only copies of the user's numbers, strings, vectors, axes and
// coordinate systems; a chunk's definition of such a name replaces the copy in its own table.
// The user's other symbols and the object groups' tables are not seen, nor are the user's object
// groups: a group a chunk names like one of them is a group of the chunk's own under another
// name. The instance's search paths and path modes are as they were before the load once it ends.
class EmbeddedSceneScope {
public:
    // path: the scene file, whose folder is the one its chunks may include from; opened: the
    // folder that holds the file read (held since it was opened), which the chunks read below, or
    // a fence of no folder for bytes from a pipe or a device.
    // Without one (a text that came from no file) the folder is opened by its name.
    EmbeddedSceneScope(winstance& w, const char* path, std::shared_ptr<cextFolderFence> opened = nullptr);
    ~EmbeddedSceneScope();
    EmbeddedSceneScope(const EmbeddedSceneScope&) = delete;
    EmbeddedSceneScope& operator=(const EmbeddedSceneScope&) = delete;

    // Gives the user's symbols and search paths back now (the destructor does it otherwise).
    void end();

    // Inside a restricted chunk: the name of an object group the statement names becomes the name
    // of the chunk's own group when the user has a group of that name (the same one for every
    // chunk of the load); other names stay.
    static void ownGroupName(VornScriptParser& p, t_string& name);
    // The file that `include` of name opens: inside a restricted chunk a relative name is one of
    // the scene file's folder (where the file layer lets the chunk read, see readFence).
    static t_string includePath(VornScriptParser& p, const char* name);
    // The folder below which the chunks of the innermost restricted load read; null when none.
    static cextFolderFence const* fence();
    // That folder's fence, held, while a restricted chunk runs on the calling thread (else null):
    // what the chunk names keeps it, and the later reads of its files go through it.
    static std::shared_ptr<cextFolderFence const> chunkFence();
    // The memory budget of the chunks of the innermost restricted load; null when none.
    static std::shared_ptr<MemoryBudget> memoryBudget();

private:
    EmbeddedSceneScope* outer; // the load that runs this one's scene file (a chunk's load)
    winstance& w;
    bool isolated;                  // the restriction holds: the chunks have tables of their own
    SymbolBaseHolder* chunkSymbols; // null when not isolated
    SymbolBaseHolder* userSymbols;  // the user's global table while the chunks run
    // The user's named groups (made before the load), each with the name of the chunks' own
    // group that stands for it ("" until a chunk names it).
    std::unordered_map<std::string, std::string> userGroups;
    std::string folder; // the scene file's folder, "" for the working folder
    // Held open from the start of the load (and by the items the chunks named); null when not
    // isolated.
    std::shared_ptr<cextFolderFence> readFence;
    // What the chunks of the load may allocate together; null when not isolated.
    std::shared_ptr<MemoryBudget> budget;
    FilePathHolder savedPaths;
    bool ended = false;
};
