// The interpreter of 2.x dialect blocks. It has no text, symbols, errors or scene of its own: it
// reads from the cursor of the interpreter that runs the block, with that interpreter's argument
// readers, defines its symbols in that interpreter's scope stack, raises its errors there and
// changes the scene that interpreter works on. Every 2.x command is translated into the objects
// and settings of the current language; a command without a translation is reported once and
// its line skipped.
#pragma once

#include <cstdint>

#include "core/bit_array.h"
#include "instance/scene_content_parsers.h"
#include "script/tokenizer.h"

class VornScriptParser;
class Light;
class MeshExt;
class PhySky;
struct RectangleLightSettings;
struct rgb;
class MShaderNode;
class ScriptSymbol;
class SymbolName;
struct vorn_2_settings;

class scene_parser : public W2Interpreter {
public:
    // Bound to the interpreter that runs the blocks; kept by it from the first block on, so the
    // warn-once notices and the 2.x flags carry over from block to block.
    explicit scene_parser(VornScriptParser& interpreter);
    ~scene_parser() override;
    scene_parser(const scene_parser&) = delete;
    scene_parser& operator=(const scene_parser&) = delete;

    // Runs 2.x commands from the interpreter's cursor until the text ends, a "}" stands at the
    // start of a command, the cursor reaches end (null: no end) or an error is pending.
    void parsescene(const char* end) override;

    // The core of the visible symbol of that name. A missing name is created (a number 0, an
    // empty array) and defined in the innermost scope when the interpreter executes; otherwise
    // "Bad symbol id" is recorded and null returned. A name bound to a core of another kind
    // records "Type mismatch" (when executing) and gives null, so that nothing is written into
    // a core that is no number or array. T is sl_double or sl_array.
    template <class T> T* findOrInitSymbol(const char* name);

    // The 2.x flags ("3dsimport").
    int flags() const;

    // ---- Readers on the interpreter's cursor (also used by the command groups) ----
    // Blanks (not vertical tab) and the lines that begin with "#", "%" or "/".
    void skipBlanksAndCommentLines();
    // The next word into the word buffer (quotes dropped, at most 127 characters kept, the
    // cursor past the whole word); consume moves past it and one following ",".
    const char* readWord(bool consume);
    // The position + 1 of the next word in a null-terminated table (0 when absent); the cursor
    // moves past the word and one ",".
    int getenum(char const* const* table);
    // The id of the next word in a tokenizer (0 when absent), likewise.
    int getenum(Tokenizer& tokenizer);
    // The optional ";" before an argument, after the main language's blanks and comments.
    void argumentSeparator();
    double number();
    // A number as a 32-bit integer: rounded to single precision, truncated toward zero; outside
    // the 32-bit range (or no number) the lowest 32-bit integer.
    int integer();
    // Counts and sizes of work, read as number() and refused (the statement fails with the
    // shared message naming what) when not finite or outside low..high; low then.
    int countIn(const char* what, int low, int high);
    double numberIn(const char* what, double low, double high);
    void string(t_string& out);
    // A symbol name by the 2.x word rules, then one ",".
    void getInitName(SymbolName& name);
    // The visible symbol of that name; "Unknown symbol '<name>'" and null when there is none.
    ScriptSymbol* gss(SymbolName const& name);
    // The rest of the line up to (not past) its end.
    void skipLine();
    // Prints the line with the interpreter's text stream.
    void printLine(const char* text);

    // The word last read (for messages).
    const char* word() const { return wordBuffer; }
    VornScriptParser& parser() const { return *vsp; }

    // The 32-bit integer of a number by the rule of integer().
    static int toInteger(double value);

private:
    // The three command groups by id / 100.
    void parseCmd1(int id);
    void parseCmd2(int id);
    void parseCmd3(int id);
    // A command without a translation: its notice once, then the line is skipped.
    void unsupported(int id);
    // A command whose translation this build does not have: an error naming it.
    void notAvailable(int id);
    // An id of the later groups without a handler: notAvailable when the dialect translates it,
    // else unsupported.
    void notTranslatedHere(int id);
    void unknownWord();
    // "**! <what> model <kind> not supported", then the rest of the line is skipped.
    void modelNotSupported(const char* what, int kind);
    // An error of the command that began at start, found beyond the end of its line, is moved to
    // that command (the position stays when it lies in another text, as after an include).
    void keepErrorOnLine(const char* start);

    // Group 1 commands with more than a few lines.
    void cmdLight(bool define);
    void cmdCausticsPm();
    void cmdBitmap();
    void cmdImageSampler();
    void cmdAutoPhotons();
    void cmdMaterial();
    void cmdVertexMap();
    void cmdVertexData();
    // The mesh argument: a mesh symbol, or a mesh group whose newest mesh is meant. While
    // executing, a missing or other value records its error and gives null.
    MeshExt* getmesh();
    // The mesh commands; false for another id.
    bool cmdMesh(int id);
    void cmdObjectSet();
    // The physical-sky commands; false for another id.
    bool cmdSky(int id);
    void cmdBackground();
    void cmdCamera();
    void cmdOutputFormat();
    void cmdInclude();
    void cmdAxes(int id);
    void cmdAxesMult();
    // The one light of a 2.x light kind in the current group's allocator, null when none.
    Light* parselight(int kind);
    // One tone-mapper node of the 2.x words (new, no use taken), null when none was made.
    MShaderNode* parseToneMapper();
    // One post-processor node of the 2.x words, null when none was made.
    MShaderNode* parsePosts();
    // The tone-mapper and post-processor commands; false for another id.
    bool cmdToneMapping(int id);
    // "metatexture": one attribute of a named standard texture a statement.
    void cmdMetaTexture();
    // A light of the sun of a physical sky.
    Light* skyLight();
    Light* sunSquare(PhySky const& sky, float distance, rgb const& colour, RectangleLightSettings settings);

    VornScriptParser* vsp;
    Tokenizer commands;
    // Bit id - 1 for commands 1..297, bit 300 the material blurring notice: set until printed.
    BitArray warnOnce;
    char wordBuffer[128];
    // The 2.x flags, shared with the texture nodes made here (one use held).
    vorn_2_settings* settings2;
    MShaderNode* inputToneMapper_ = nullptr;
};

// Registers the maker of 2.x interpreters with the scene-description commands (once, at start-up,
// after registerSceneContentCommands): the dialect builds on those commands, so they reach it only
// through the maker.
void registerDialect2();
