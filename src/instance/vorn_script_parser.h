// The interpreter of the scene-description script language. One parser is bound to the scene of
// one instance; it reads a script statement by statement from an argument source, hands
// statements that begin with a command keyword to the command groups by number and evaluates
// every other statement as an expression. The same handler code describes the commands for the
// reference: with the execute flag off the handlers only record their metadata.
//
// The parser runs on one thread at a time and takes no lock.
//
// The statement loop, the argument readers and the symbol helpers are defined in this folder. The
// members that read one command's arguments are defined with that command, in commands/:
//   parseRender                                           render_command.cpp
//   selectView, parseView, parseCamera,
//   previewersNotify, previewerNotify, currentPreviewerNotify   view_camera_commands.cpp
//   parsePreviewer, parseFlayer, parseVorn2x               pv_command.cpp
//   parseOctree                                           group_commands.cpp
//   parseSett, parseSett1                                 sett_command.cpp
//   parseSett2                                            sett_image_settings.cpp
//   parsePm, parseFg, resetFg                             pm_fg_commands.cpp
//   parseImageFormat, getImageFormatFromFilename,
//   parseImageFormatOrGetFromFilename                     image_format_arguments.cpp
//   parseBitmap, parseBitmapOp                            bitmap_commands.cpp
//   getAnimOb, parseAnimObSet, setAnimActor               anim_commands.cpp
#pragma once

#include <cstdint>

#include "core/rgb.h"
#include "core/t_string.h"
#include "core/vec.h"
#include "render/render_info.h"
#include "script/object_group_handle.h"
#include "script/scene_parser_base.h"
#include "script/script_symbol.h"
#include "script/shared_link.h"
#include "script/symbol_name.h"
#include "script/typepointer.h"

class Scene;
class RenderView;
class AnimSceneLW;
class winstance;
struct OctreeBuildSettings;
class Octree;
class wsettings;
class PGTextStream;
class ScriptTokens;
class SymbolsStack;
class SymbolHolder;
class Parser;
class ParserDtExprText;
class cext_stream;
class sl_class_object;
class PrototyperBase;
class ProtoListListner;
class ObjectHolder;
class AnimObject;
class AnimActor;
class LowLevelAnimInfo;
struct vec_time;
struct bmp_save_options;

class W2Interpreter;
class SceneParserAsyncBuffer;

class VornScriptParser : public SceneVectorAxisParser {
public:
    // Statement results handed from the handlers to the statement loop.
    enum StatementResult {
        resultDone = 1,       // statement done; a terminator must follow
        resultSkipLine = 2,   // the rest of the text line is skipped
        resultBlock = 3,      // block statement; no terminator required
        resultNone = -1,      // no statement (section end, end of text or limit)
        resultEnd = -2,       // end of the current script
        resultNested = -3,    // error (inside a nested section or in the statement)
        resultNoHandler = -4, // the command number has no handler in its group
        resultInterrupted = -5,
        resultReturn = -6 // leave the current function body
    };
    // The error of sections nested deeper than the thread's nesting budget allows.
    static const char* const sectionDepthMessage;
    // Parse modes: the index of the argument source.
    enum { modeExpression = 0, modeQuickText = 1, modeBinary = 2, modeCount = 3 };
    // Symbol-stack slots.
    enum { slotGroup = 1, slotGlobals = 2 };

    explicit VornScriptParser(Scene& scene);
    VornScriptParser(const VornScriptParser&) = delete;
    VornScriptParser& operator=(const VornScriptParser&) = delete;
    ~VornScriptParser() override;

    // Runs the command of the main command table with that id; -4 when its group has none.
    int executeCommand(int id) override;
    // The mode-0 argument source and the expression parser inside it.
    virtual ParserDtExprText* fullParser();
    virtual Parser* getParser();
    // A whole stream in the parse mode: 0 success, 1 an error was reported, 2 stopped by
    // "stop", 3 interrupted by the user (reported).
    virtual int parseScene(cext_stream* stream, const char* name, int mode);
    // A whole text, with the same answers.
    virtual int parseScene(const char* text, const char* name, int mode);
    // A whole text now; code receives the last statement result (-5 when interrupted).
    virtual int parseSceneSynchronously(int& code, const char* text, const char* name, int mode);
    virtual ScriptSymbol* findSymbol(const char* name);

    // Continues in the current argument source until the cursor reaches end or the section ends:
    // 0 success, 1 error, 3 interrupted. No scope is pushed and nothing is reported.
    int parseScene(const char* end);
    // A nested section in its own local scope: 0 ok, 1 error, 3 interrupted.
    int reParseScene(const char* text, const char* name, const char* end);
    // The reporting of reParseScene for a status computed by the caller.
    int postReParse(const char* text, const char* name, int status);
    // One statement; value (may be null) receives an expression statement's value.
    int parseLine(const char* end, datatype** value);

    // A braced section whose extent is already known: a loop runs its braced body as a section
    // once per run, and the body's closing brace need not be searched for every time. Valid for
    // the argument source it was read from while the sources are not rebuilt.
    struct KnownSection {
        const char* open = nullptr;  // the "{"
        const char* body = nullptr;  // what getSection answered
        const char* after = nullptr; // the cursor getSection left
        const ParserInterface* reader = nullptr;
        unsigned long readers = 0; // the rebuild count of the argument sources
    };
    // Remembers the section (a null open forgets it) and returns the one remembered before.
    KnownSection rememberSection(const char* open, const char* body, const char* after);
    void restoreSection(const KnownSection& known) { knownSection_ = known; }
    // Prints the pending error of the argument source; true when one was reported. The report of
    // a section's "Nested error" is left out (the error was reported where it happened) and only
    // counted; the next report of a whole script names the count.
    bool showError(const char* text, const char* name, int64_t lineOffset);
    // An error that ended sections was cleared (continue on error): its count is dropped.
    static void forgetSectionsNotShown();
    // The text of the pending error (code 1); null when none is pending or it has no text.
    const char* errorMessage() const;
    // The pending error is a runaway recursion on its way out of the running calls: the levels it
    // passes do not report it (see ScriptFunction::passesRunaway).
    bool passesRunaway() const;
    // Prints the warning of a retired command word.
    void parseLineDeprecated(int id);

    // ---- Interactive console and command reference ----
    // Reads statements line by line from the main text stream (after showing the prompt) and
    // runs them; a line typed without ";" echoes the values of its statements. Ends at `end` or
    // `exit`, an interrupt or the end of input: 1, or 0 when the stream cannot read a line at all.
    int interactive();
    // Starts the scene's previewer again unless its auto restart is off or it is held.
    void restartPreviewer();
    // Trims the line; appends ";" unless it is all white or already ends with one: 1 when
    // appended, else 0.
    static int addTrainlingSemicolon(t_string& line);
    // Writes the reference of one command (its id) or of all (a negative id) with the writer of
    // the type (0 plain text, 1 HTML, 2 C++ prototypes); with flag 1 the keyword lists instead.
    // 1 when written, 0 for an unknown type.
    int displayProto(PGTextStream& out, int type, int flags, int command);
    // The writer of a type (flag 4 chooses the styled HTML fragment), null for an unknown type.
    PrototyperBase* createListner(PGTextStream& out, int type, int flags);
    // Every named keyword table of the instance, through the writer.
    void displayList(PGTextStream& out, ProtoListListner& listener);

    // Parse modes and argument sources.
    int getPifcMode() const;
    void setPifcMode(int mode);
    void setTextPifcMode(int mode);
    void resetPifcs();

    // Symbols.
    void updateSymbols();
    void clear_symbols();
    void show_symbols();
    // Puts the current group's symbol table (or none) into the group slot of the symbol stack.
    void updateCurrentObjectHolderSymbols();
    // The current group's symbol table, made (kind 2) and shown in the group slot on first need;
    // null without a current group.
    SymbolHolder* getCurrentObjectHolderSymbols();
    void replace_symbol(SymbolHolder* table, const SymbolName& name, ScriptSymbol* symbol);
    // Reads the optional initial value of a new symbol into its core.
    void init_new_symbol_end(ScriptSymbolCore* core);

    // Symbol creation (see the declaration commands).
    template <class T> ScriptSymbol* newSymbol(const SymbolName& name, bool define);
    template <class T> ScriptSymbol* get_new_symbol(SymbolName& name, bool define);
    template <class T> ScriptSymbolCore* initNewSymbolTail(const SymbolName& name, ScriptSymbol* symbol);
    template <class T> ScriptSymbolCore* initNewSymbol();
    // Reads the declared name and, when executing, defines a new symbol of kind T (no object
    // yet) in the current group's table; null otherwise.
    template <class T> ScriptSymbol* new_object_group_symbol();

    // Releases the value stacks of the data sections and rebuilds the argument sources.
    void flush();
    // Returns the instance to its defaults (new scene, settings and global symbols) and makes
    // every interpreter running over it follow: this one and those that wait for it (the script
    // that included this one, the callers of a function body). The symbol stacks, their scopes and
    // the argument sources stay alive, so the statements that are running go on safely.
    virtual void resetInstance();
    // Every interpreter over the instance takes its new scene, global table and random generator
    // after a reset of the instance.
    static void followReset(winstance& w);
    // The `vorn` command's restart in place: performed once the running script has ended.
    void setPendingRespawn(const char* parameters, int mode);

    // ---- Asynchronous parsing ----
    // Opens (1, or -4 paused) the interpreter's queue of texts parsed in order on a worker
    // thread, or controls it (see SceneParserAsyncBuffer), or closes it (0). While it is open,
    // parseScene(text, name, mode) queues the text. Always 0.
    virtual int parseAsync(int code, unsigned long value);
    virtual int parseAsync(SceneParserAsyncBuffer*& buffer, int code, unsigned long value);
    // Returns once every queued text ran (nothing without a queue).
    virtual void parseAsyncWait();
    // Drops the texts that wait in the queue.
    virtual void parseAsyncForget();
    // A new queue over this interpreter's instance; null when no worker thread can be had.
    virtual SceneParserAsyncBuffer* createAsyncBuffer();
    SceneParserAsyncBuffer* asyncBuffer() const { return async_; }
    void set_self(sl_class_object* object);
    // Takes the view and group of another interpreter's context (a function call takes its
    // caller's); null does nothing.
    void copyContext(RenderInfoPromptData const* data);
    // The context the built-in functions see: the current view and group, taken again before
    // every statement and whenever they change.
    void refreshContext();
    // Every interpreter over the scene takes its context again: views were removed.
    static void refreshContexts(Scene& scene);
    void setReturnHandler(Parser* parser);

    // A "return" ran: the function body (or script) is left. Set by a return with a value through
    // the statement result, and by a return without one through markReturning; every section,
    // branch and loop then stops and hands resultReturn up. Cleared when a whole text is parsed.
    void markReturning() { returning_ = true; }
    // With off, an error that only says a nested script or section failed (which reported its
    // own error) is not reported again by this interpreter: a wrapper script of the program
    // keeps its own lines out of the user's error reports.
    void reportNestedErrors(bool on) { reportNested_ = on; }
    bool returning() const { return returning_; }
    // The next interpreter in the list of live ones.
    VornScriptParser* nextLiveParser() const { return nextLive_; }
    // The instance whose scripts this interpreter runs (for life).
    const winstance* owner() const { return instance_; }

    // Accessors.
    Scene& sc() const { return *scene_; }
    winstance& ki() const;
    wsettings& sett() const;
    PGTextStream& pout() const;
    SymbolsStack* symbh() const { return symbolStack_; }
    ScriptTokens& tokens() const { return *tokens_; }
    const char* pc() const { return source->cursor(); }
    const char** ppc() const { return source->pc; }
    bool executing() const { return execute && ok(); }
    // The current object group: the group of the current group link, else the scene's default
    // group; null when there is no link or the scene has no group.
    ObjectHolder* currentHolder() const;
    // The scene's default group.
    ObjectHolder* defaultHolder() const;
    // Open and close the current group for adding (when executing).
    void openHolder();
    void closeHolder();

    // ---- Rendering ----
    // The render command's core: a null view is the scene's active view; mode 0 renders a frame,
    // mode 1 only prepares one with the flags, any other mode does nothing and answers 0. A
    // negative answer prints "**! Rendering interrupted." and sets "Interrupted by user". Without
    // executing (or after an error) 1 and nothing happens.
    // anim: the animated scene whose items the passes of a motion-blurred frame move (mode 0).
    int parseRender(RenderView* view, int mode, int flags, AnimSceneLW* anim = nullptr);

    // ---- Views and cameras ----
    // The current view: the view the view and camera commands edit (the scene's active view is
    // the one `render` renders). Starts as the scene's default view.
    // Kept by name, so a view the scene drops by any path never leaves a dangling current view:
    // a name the scene no longer knows gives the default view.
    RenderView* view() const;
    void setView(RenderView* view);
    // Makes the named view (created when new, with a copy of the default view's camera) the
    // current view; a null or empty name is the default view. Null with an error when no view
    // could be made.
    RenderView* selectView(const char* name);
    // The `view` sub-commands and the `camera` kinds.
    void parseView();
    void parseCamera();
    // The previewer command `pv`: a sub-command and its arguments.
    void parsePreviewer();
    // The fly mode's arguments (the mode is not used).
    void parseFlayer(int mode);
    // The code block of a `w2` statement, run by the kept 2.x interpreter (made on first use).
    void parseVorn2x();
    // Previewer notifications (when executing): the bits go to the view's preview mode; mode 0
    // pauses and mode 1 stops a running previewer.
    void previewersNotify(int bits, int mode);
    void previewerNotify(RenderView* view, int bits, int mode);
    void currentPreviewerNotify(int bits, int mode);
    // One sub-command of `oct` over the settings and octree handed in (either may be null); 0 when
    // the sub-command needs one that is missing.
    int parseOctree(int op, OctreeBuildSettings* settings, Octree* tree, const char* name);

    // ---- The settings command ----
    // Reads the sub-keyword of `sett` and runs it: ids up to 31 in parseSett1, the others in
    // parseSett2. Each changes the instance's render settings only when executing without error.
    int parseSett();
    // The global-illumination commands: photon maps (`pm`) and final gathering (`fg`); resetFg
    // empties the irradiance cache (also for the older dialect).
    void parsePm();
    void parseFg();
    void resetFg();
    void parseSett1(int id);
    void parseSett2(int id);
    // The output-format arguments (a format keyword and its flags or quality) into the options,
    // which change only when executing without error; forceAvailableFormat's answer then (1 when
    // the format had to be replaced), else 0.
    int parseImageFormat(bmp_save_options* options);
    // The options from a file name's extension (bmp without one); a null name changes nothing.
    // Always 0.
    int getImageFormatFromFilename(const char* name, bmp_save_options* options);
    // The format arguments when the statement goes on, else the format of the file name's
    // extension (only when executing).
    int parseImageFormatOrGetFromFilename(bmp_save_options* options, const char* name);

    // ---- Bitmaps ----
    // `bitmap`: declares a symbol over a new, loaded, copied, compressed or wrapped bitmap of the
    // scene's registry. `bitmapOp`: an operation on the bitmap of a symbol.
    void parseBitmap();
    void parseBitmapOp();

    // ---- Argument readers ----
    // The value core of the symbol named next; "Unknown symbol" and the null core when missing.
    ScriptSymbolCore* gs();
    // The symbol itself; null with the same error.
    ScriptSymbol* gss();
    // As gs, and a core of another object group gives "Cross group reference".
    ScriptSymbolCore* gsch();
    // The 1-based id of the keyword that follows; 0 with "Unknown enum string".
    int get_enum(Tokenizer& tokenizer, const char* name = nullptr);
    // Looks ahead without reading: after a symbol name when afterName is set, the 1-based id of
    // the keyword of the table (0 without one, or without a table); the name (when asked for).
    // The cursor and the error record are left as they were.
    int peekArgument(Tokenizer* table, bool afterName, t_string* name);
    rgb get_rgb();
    rgba get_rgba(float unused = 1.0f);
    rgba vecToRgba(const Vorn::Vector& v, float alpha);
    // Four floats; defaultW >= 0 accepts 3 components (w = defaultW), negative only 4.
    void getVec4d(float out[4], const char* hint, float defaultW);
    vec2d getVec2d();
    void setnum(void*& target);
    void setnum(vec2d& target);
    void setnum(vec& target);
    void setnum(axis& target);
    void setnum(rgba& target);
    void setnum(rgb& target);
    void setnum(vec_hpb_scl& target);
    void setnum(vec_hpb_scl_pos& target);
    void setnum(vec_time& target);
    // Reads bit flags and an optional mask; the new flags.
    int parseBitFlagsWithMask(int* flags, char maskOptional);

    // The object group named next (byName: a stringable naming the group; otherwise a symbol
    // holding a group handle); null when there is none. name receives the name read.
    ObjectHolder* getGroup(t_string& name, char byName);
    // The animated item named next in the instance's animated scene; null when absent.
    AnimObject* getAnimOb(t_string& name);
    // `animOb`: one sub-command on the named item of the animated scene.
    void parseAnimObSet();
    // Gives the item (made under the name when missing or of another kind) the actor; 0 when no
    // item could be made (the actor is then released).
    int setAnimActor(AnimObject* item, t_string const& name, AnimActor* actor);

    // Counted links to the shared object of the symbol named next; the caller releases them.
    // An empty link with the reader's message when the symbol holds no such object.
    SharedLinkAuto<Bitmap> getBitmapLink();
    SharedLinkAuto<DisplaceMap> getDisplaceMapLink();
    SharedLinkAuto<ShadowMap> getShadowMapLink();
    SharedLinkAuto<FiberPack> getFiberPack();
    // dim other than 0: the map must have that dimension.
    VmapLink getVertexMapLink(int dim);
    SharedLinkAuto<MiscSharedObject> getMiscObjectSharedLink();
    // The same, with the object kept alive by the current group (bitmaps: flags 0x100 the first
    // link set, 0x200 the second, each with linkFlags); the plain object.
    Bitmap* getBitmapLinkCurrentHolder(int flags, int linkFlags);
    DisplaceMap* getDisplaceMapLinkCurrentHolder();
    ShadowMap* getShadowMapLinkCurrentHolder();
    MiscSharedObject* getMiscObjectLinkCurrentHolder();
    FiberPack* getFiberPackLinkCurrentHolder();

    // Data sections (brace-enclosed value lists); each returns the count of values read.
    size_t getDoubleVarlen();
    size_t getColorsVarlen();
    size_t getVecVarlen();
    size_t getSymbolsVarlen(char append);
    size_t getVectorSection(int dim, char single);
    size_t getAnimUv() { return getVectorSection(2, 1); }
    // One position or a section of them into row `index` of the motion record; the count.
    size_t getAnimVectors(LowLevelAnimInfo& info, int index);
    // One coordinate system or a section of them into the motion record's axes and rows; the
    // count of samples.
    size_t getAnimVectorAxis(LowLevelAnimInfo& info);
    // Fills the motion record from the first count animation elements and the row ends; the
    // count of samples, 0 with "Bad anim axis data foramt" for a structure it cannot use.
    size_t copyAnimAxis(size_t count, LowLevelAnimInfo& info, int withPosition);

    // A growable array that is emptied, not freed, between sections.
    template <class T> struct ValueStack {
        T* items = nullptr;
        size_t count = 0;
        size_t capacity = 0;
        ValueStack() = default;
        ValueStack(const ValueStack&) = delete;
        ValueStack& operator=(const ValueStack&) = delete;
        ~ValueStack() { release(); }
        void push(const T& v);
        void clear() { count = 0; }
        void release() {
            delete[] items;
            items = nullptr;
            count = capacity = 0;
        }
    };
    ValueStack<uint32_t> rowEnds;
    ValueStack<double> numbers;
    ValueStack<Vorn::Vector> vectors;
    ValueStack<vec> vecs;
    ValueStack<ScriptSymbolCore*> symbolCores;
    ValueStack<vec_hpb_scl_pos> animElements;

    // The current object group's handle (one use held); empty without a current group.
    typepointer<ObjectHolderPointer> currentGroup;

protected:
    // Command groups (ids / 32).
    int parseLine1(int id);
    int parseLine2(int id);
    int parseLine3(int id);
    int parseLine4(int id);
    int parseLine5(int id);
    // The answer of a command whose handler is not part of this build: a "!!! " error that
    // ends the statement.
    int commandNotAvailable(int id);
    // Runs statements from the cursor while they give a positive result, polling interrupts;
    // the last result (-5 when interrupted).
    int runStatements(const char* end);
    int postParse(const char* text, const char* name, int64_t lineOffset, bool interrupted = false);
    bool interruptPending();
    // Records "No memory" for the statement whose allocation failed; the statement result.
    int noMemory();
    // One script run on the thread (a file, a stream, a text): the interrupt line is shown once
    // among the runs nested in the outermost.
    struct ScriptRun {
        ScriptRun();
        ~ScriptRun();
        ScriptRun(ScriptRun const&) = delete;
        ScriptRun& operator=(ScriptRun const&) = delete;
    };
    // True, with the error cleared, when a statement stopped at a user interrupt.
    bool takeInterruptError();
    // Prints the interrupt line unless a script of this run printed it already.
    void showInterrupt();
    // True when the failed expression statement at start has the shape of a command with
    // arguments whose first word is unknown.
    bool looksLikeUnknownCommand(const char* start);
    // A scene file's statement that began at start was refused (why): it is reported as a "**! "
    // warning with its line, and when it failed it is skipped, its error cleared. The statement's
    // result; a statement that cannot be skipped keeps its error.
    int reportRefusedStatement(const char* start, const char* why, int result);
    // The whole text this interpreter runs now (a script, a stream's statements read so far, a
    // function body): where its statements' lines are counted from, and its name.
    struct ScriptText {
        const char* text = nullptr;
        size_t length = 0;
        int64_t lineOffset = 0;
        const char* name = nullptr;
    };
    // Stores one value read by a data section into its stack.
    template <class Store, class Read>
    size_t getDataSection(ValueStack<Store>& target, bool readSingle, bool append);
    bool readSectionValue(double& out);
    bool readSectionValue(Vorn::Vector& out);
    bool readSectionValue(vec& out);
    bool readSectionValue(ScriptSymbolCore*& out);
    bool readSectionValue(vec_hpb_scl_pos& out);
    // Reads the next symbol's link through the core query; the message when it holds none.
    template <class Link> Link getLinkOf(const char* message);
    // Adds the link to a link set of the current group; false with an error when there is none.
    bool bindToCurrentHolder(SharedHolderLinkAutoBase const& link, int flags, int linkFlags);

private:
    // Follows a reset of w, whose old scene is gone: the new scene, global table and random generator.
    void followInstance(winstance& w);
    // The group's table was just made: every other interpreter of the instance that shows the
    // group shows the table.
    void showNewSymbolTable(ObjectHolder* group);

    Scene* scene_;
    const winstance* instance_;
    t_string currentViewName_; // empty: the default view
    RenderInfoPromptData context_;
    ScriptTokens* tokens_;
    ParserInterface* pifcs_[modeCount] = {nullptr, nullptr, nullptr};
    SymbolsStack* symbolStack_ = nullptr;
    t_string respawnText_;
    int respawnMode_ = 0;
    bool respawnPending_ = false;
    // The statement that failed as an unknown command was the "LWSC" a LightWave scene file
    // begins with: the report says how such a file is loaded.
    bool sceneFileAsScript_ = false;
    SceneParserAsyncBuffer* async_ = nullptr;
    Parser* returnHandler_ = nullptr;
    sl_class_object* self_ = nullptr;
    bool returning_ = false;
    KnownSection knownSection_;
    ScriptText scriptText_;
    unsigned long pifcsBuilt_ = 0; // how often resetPifcs rebuilt the argument sources
    // A statement read from a stream skipped to the end of its text, and the rest of its line is
    // still in the stream.
    bool discardLine_ = false;
    bool reportNested_ = true;
    // Made while a restricted scene file chunk ran: the interpreter of that chunk, which shows no
    // group's table.
    bool madeRestricted_ = false;
    // The 2.x interpreter of the `w2` blocks, kept from the first block on.
    W2Interpreter* w2_ = nullptr;
    // The live interpreters of all instances, so that a reset reaches each one over its instance.
    VornScriptParser* prevLive_ = nullptr;
    VornScriptParser* nextLive_ = nullptr;
};

// ---- Symbol creation templates ----

template <class T> ScriptSymbol* VornScriptParser::newSymbol(const SymbolName& name, bool define) {
    if (!executing()) return nullptr;
    ScriptSymbol* symbol = new ScriptSymbol(new T);
    if (define) replace_symbol(nullptr, name, symbol);
    return symbol;
}

template <class T> ScriptSymbol* VornScriptParser::get_new_symbol(SymbolName& name, bool define) {
    getInitName(name);
    return newSymbol<T>(name, define);
}

template <class T>
ScriptSymbolCore* VornScriptParser::initNewSymbolTail(const SymbolName& name, ScriptSymbol* symbol) {
    if (!symbol) {
        // Describe mode or an earlier error: a temporary core reads (and so skips) the value.
        T temporary;
        temporary.addUse();
        init_new_symbol_end(&temporary);
        return nullptr;
    }
    ScriptSymbolCore* core = symbol->core;
    init_new_symbol_end(core);
    // Defined even when the initial value failed.
    replace_symbol(nullptr, name, symbol);
    return core;
}

template <class T> ScriptSymbol* VornScriptParser::new_object_group_symbol() {
    SymbolName name;
    getInitName(name);
    if (!executing()) return nullptr;
    SymbolHolder* table = getCurrentObjectHolderSymbols();
    if (!table) {
        throwError("No current object group");
        return nullptr;
    }
    ScriptSymbol* symbol = new ScriptSymbol(new T);
    replace_symbol(table, name, symbol);
    return symbol;
}

template <class T> ScriptSymbolCore* VornScriptParser::initNewSymbol() {
    SymbolName name;
    ScriptSymbol* symbol = get_new_symbol<T>(name, false);
    return initNewSymbolTail<T>(name, symbol);
}
