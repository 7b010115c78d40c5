// One running copy of the renderer: it owns the render settings, the scene, the LightWave scene,
// the search paths, the global script symbols, a random generator, the compute-engine table and
// the keyword tables, and holds the platform objects through which it writes text and shows
// images. Everything else reaches it through its scene or its interpreter; the renderer sees it as
// its render host.
//
// An instance is used by one thread at a time: the thread that runs its scripts.
#pragma once

#include <cstdint>

#include "cext/file_path_holder.h"
#include "core/prand.h"
#include "instance/modules.h"
#include "render/wsettings.h"
#include "scene/render_host.h"

class PGTextFileStream;
class PGMarkedTextStream;
class LwPlugin;
class VornLibraryInstanceBase;
class wichildlist;

class winstance : public RenderHost {
public:
    // Instance flags.
    enum { flagSharedSettings = 1, flagInParentWaitList = 2 };
    // Debug flags named here; the others belong to the parts that print "DBG " lines.
    enum {
        debugLwPort = 2,    // host-port link failures
        debugMainQuits = 4, // "DBG w_main() quits" after the start-up script
        debugLogFile = 8,   // a log file is attached
        debugOctreeStream = 0x10,
        debugFileOpen = 0x80 // trace every file opened through the instance
    };

    // Build texts (the others are the render host's).
    static const char* const versionDemo;
    // The log file used when none is named: in the working directory.
    static const char* const defaultLogFile;

    // The process-wide module registry.
    static Modules mods;

    // Stores the platform objects (one use of the stream, for the own and the current stream,
    // and of the frame) and makes the keyword tables and the thread group; everything else waits
    // for defaults() or reset().
    winstance(MultBase& root, PTBase* textBase, PGTextStream* stream, PXBase* pixelBase, PXFrame* frame,
              const winstance* parent);
    // An auxiliary instance over the parent's current stream, ready at once (defaults with the
    // parent's thread count); flags as the instance flags.
    winstance(const winstance& parent, PTBase* textBase, PXBase* pixelBase, int flags);
    winstance(const winstance&) = delete;
    winstance& operator=(const winstance&) = delete;
    virtual ~winstance();
    // The whole instance behind a render host (every render host is an instance).
    static winstance& of(RenderHost& host) { return static_cast<winstance&>(host); }
    static winstance const& of(RenderHost const& host) { return static_cast<winstance const&>(host); }

    // Runs the built-in start-up script in this instance and returns 0; the arguments are not
    // used.
    virtual int main(int argc, const char** argv);
    // The same run without the debug line (the `vorn` command and respawned children).
    int parseLateOptions(int argc, const char** argv);
    virtual Modules* modules();
    // Resets the LightWave scene and parses the text as a LightWave scene with its embedded
    // script chunks enabled; the scene's answer.
    virtual int loadLightwaveScene(const char* text, const char* name);
    // The interactive console.
    virtual int interactive();
    // Parses a script file found through the search paths; 1 when it cannot be opened, else the
    // parse result (0 success, 1 error reported, 2 stopped by "stop", 3 interrupted).
    virtual int parseScene(const char* path);
    // Parses script text under a script name; the parse result. The empty name is the
    // program's start-up script: the scripts it runs report their own errors, and its own
    // sections that merely failed with them stay quiet.
    virtual int parseScene(const char* text, const char* name);
    // Opens a file of unknown kind through the search paths and hands it to the stream form; 0
    // when it cannot be opened.
    virtual int parseUnknownFile(const char* path);
    // A stream that begins with "LWSC" is loaded as a LightWave scene (2 on success, else 0);
    // anything else is parsed as a script (1 on success, else 0).
    virtual int parseUnknownFile(cext_object* stream, const char* name);
    // createDefaultStreamAndFrame(), then reset(threads).
    virtual void defaults(int threads);

    // Parses a script stream in full-expression mode under a script name with the script
    // interpreter; the parse result (0 success, 1 an error was reported, 2 stopped by "stop", 3
    // interrupted by the user).
    virtual int parseStream(cext_object* stream, const char* name);

    void createDefaultStreamAndFrame();
    // Rebuilds everything the instance owns; threads as for setThreadsCount (0: the processors).
    void reset(int threads);
    void reset_settings();
    void reset_scene();
    void reset_ascene();
    // Changes the thread count of a live instance; the scene's answer to its thread-dependent
    // rebuild.
    bool setThreadsCount(int threads);
    void cleanup();

    // Respawn modes (the low byte of a mode) and the flag of a restart in place.
    enum {
        respawnRestart = 0,          // restart this instance in place
        respawnSameThread = 1,       // a child on this thread; returns when it has ended
        respawnOwnThread = 2,        // a child on a thread of its own; returns once it has started
        respawnStartupInPlace = 3,   // (the `vorn` command's) the start-up script again, in place
        respawnFreshPlatform = 0x100 // with a restart: the platform's main stream and frame again
    };
    // Restarts the instance or starts a child that runs the built-in start-up script; every
    // "-p" piece of the parameters goes to the platform root as an option first. False (nothing
    // printed) when a child cannot be made or started, for another mode, or when instances are
    // nested as deep as they may be.
    bool respawn(const char* parameters, int mode);
    // False when a respawn of that mode would nest instances deeper than they may go.
    bool respawnAllowed(int mode) const;
    // The wait list of threaded children: a parent's destruction waits until it is empty.
    void addWaitChild(winstance* child);
    void removeWaitChild(winstance* child) const;
    void waitForChildren() const;

    // Opens a file: with a mode directly through the file system, without one for reading
    // through the search paths. Null on failure.
    cext_object* fopen(const char* path, const char* mode = nullptr) override;
    // Opens a script (an included file, a scene file) for reading through the search paths other
    // than the scene folders; null on failure. The name it opened under goes to openedAs when
    // given.
    cext_object* fopenScript(const char* path, t_string* openedAs = nullptr);
    // After a script of that name did not open: when a scene folder has it (where scripts are not
    // looked for), says so in a "!!! " line that names the file and how to run it; true then.
    bool sayScriptOnlyInSceneFolder(const char* path);
    // After a script of that name did not open: the "!!! Cannot open" line (what names the kind,
    // "the scene file " or ""), naming for a relative name the folders it was looked for in and
    // how to add one; the line above when only a scene folder has it.
    void sayScriptCannotOpen(const char* path, const char* what = "");
    // Makes the table the one scripts define their global symbols in and returns the table it
    // replaces (the script chunks of a scene file run in one of their own).
    SymbolBaseHolder* swapGlobalSymbols(SymbolBaseHolder* table);
    // While a mark is set (a text that outlives the setting), every line written to the
    // instance's stream starts with it, and its control characters show as '?', on every output
    // (the terminal, standard output, the log file); null ends the marking.
    void setLineMark(const char* mark);

    // Platform pass-throughs (with the render host's clock, sleep and platform name).
    int openURL(const char* url) const;
    // The directory a hosting application loaded the library from; null without a host.
    const char* libraryDir() const override;

    // Runs sampling diagnostic test number test on the instance's stream; 0 when this build does
    // not have that test, -1 when the test draws and the instance has no display, -2 when a test
    // that draws could not open its frames (it says so).
    int debugExecute(int test, char const* text, double value, char const* text2, double value2);

    // The platform root of the windowing module (registry slot 4), its text base and that base's
    // main stream; null without the module.
    static MultBase* globalMultBase();
    static PTBase* globalPtBase();
    static PGTextStream* globalStream();

    // The LightWave host port of registry slot 9 when it accepts the link, else null.
    LwPlugin* lwport() const;
    // A new thread group of the threads module (registry slot 7); null without it.
    EasyThreadsGroup* createThreadGroup();

    // Attaches a log file that receives everything written to the instance's stream (flag 1:
    // time-prefixed entries, flag 2: append). One log file at a time.
    void setLogFile(const char* name, int flags);
    void clrLogFile();

    void aboutNote();
    void aboutModule(const char* name);

    // Accessors.
    // Accessors (the stream, platform objects, threads, settings, LightWave scene, symbols and
    // keyword tables are the render host's).
    PGTextStream* ownStream() const { return ownStream_; }
    const winstance* parent() const { return parent_; }
    prand_ctx* random() const { return random_; }
    int instanceFlags() const { return instanceFlags_; }

    VornLibraryInstanceBase* library = nullptr; // set by the host library interface
    wichildlist* children = nullptr;            // child wait list, made by the first child
    // Script chunks of scene files running now (see EmbeddedScriptGuard).
    int embeddedScriptDepth = 0;
    float debugValue = 0.0f;
    // What the last child started on this thread (`vorn` mode 1) ended with: 0 when its script
    // went through.
    int lastChildResult = 0;
    // Source of the script's unique values (`stringId`): 1 after a reset, taken and incremented
    // by each use.
    uint64_t uniqueValue = 1;

private:
    // The search paths ask the instance whether file opens are traced.
    class PathOwner : public FilePathOwner {
    public:
        explicit PathOwner(const winstance& w) : w_(w) {}
        bool fileDebug() const override;
        void fileDebugLine(const char* text) const override;

    private:
        const winstance& w_;
    };

    static int clampThreads(int threads);
    // Deletes the animated scene through the LightWave library that made it.
    void dropAscene();
    void restartInPlace(const char* parameters, bool freshPlatform);
    // Parents above this instance.
    int generation() const;
    void traceOpen(const char* path, bool opened) const;
    // Makes the current stream the own stream again (dropping a log splitter); a log file that
    // lost lines is reported on the own stream.
    void dropLogSplitter();
    // The attached log file (its splitter keeps it alive) and its name.
    PGTextFileStream* logFile_ = nullptr;
    t_string logName_;
    // The stream that marks the lines while a mark is set (it holds the stream it writes to).
    PGMarkedTextStream* marked_ = nullptr;

    const winstance* parent_;
    PGTextStream* ownStream_ = nullptr;
    prand_ctx* random_ = nullptr;
    int instanceFlags_ = 0;
    PathOwner pathOwner_{*this};
};
