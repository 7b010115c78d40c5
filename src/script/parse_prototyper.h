// The prototype reader: the argument source under which command handlers run
// to describe themselves. Each read of a handler is recorded as an argument
// description instead of consuming text, each storeMeta attaches a name, type
// hint, default or description, and each keyword enumeration answers the
// keyword the walk currently selects. The walk steps through every valid
// combination of a command's sub-keywords like an odometer whose digits are
// the enumerations, and hands every variant, argument by argument, to a
// listener; the listeners write plain help, HTML or C++ prototypes.
#pragma once

#include <cstdint>

#include "core/t_string.h"
#include "script/parser_interface.h"
#include "script/script_symbol.h"

class SceneParserBase;
class Tokenizer;

// What an argument is, as the command reference names it (__prototyperNames).
enum PrototyperDtType : int {
    pdtUnknown = 0,
    pdtString = 1,
    pdtDouble = 2,
    pdtVector = 3,
    pdtAxes = 4,
    pdtCoordSys = 5,
    pdtArray = 6,
    pdtSymbolName = 7,
    pdtSymbol = 8,
    pdtClearable = 9,
    pdtStringable = 10,
    pdtMetaTexture = 11,
    pdtMaterial = 12,
    pdtMesh = 13,
    pdtBitmap = 14,
    pdtDisplaceMap = 15,
    pdtShadowMap = 16,
    pdtVertexMap = 17,
    pdtFiberPack = 18,
    pdtSharedObject = 19,
    pdtShape = 20,
    pdtBlend = 21,
    pdtTexture = 22,
    pdtMapping = 23,
    pdtSurface = 24,
    pdtLight = 25,
    pdtShapeSelection = 26,
    pdtAnimOb = 27,
    pdtShaderNode = 28,
    pdtGroup = 29,
    pdtCommand = 30,
    pdtEnum = 31,
    pdtCode = 32,
    pdtArguments = 33,
    pdtAnimVectors = 34
};

// The display name of a type code ("{unknown}" outside the table).
const char* prototyperTypeName(int type);

// One argument of a command variant, closed by the walk.
struct PrototyperArgumentInfo {
    // What follows the argument.
    enum Separator {
        sepOrdinary = 0, // the next argument (a comma; after the command word a space)
        sepSection = 1,  // a bracketed section
        sepMayEnd = 2,   // the statement may end here
        sepComment = 3,  // the rest of the statement is a comment
        sepEnd = 4       // the statement ends
    };
    // The argument compared with the same place of the previous variant.
    enum Change { changeSame = 0, changeFirst = 1, changeAfter = 2 };

    int type = pdtUnknown;
    int separator = sepOrdinary;
    t_string name;
    // An enumeration's keyword group (the tokenizer's group name), whatever name the handler
    // gives the argument.
    t_string group;
    t_string defaultValue;
    t_string typeHint;
    t_string extra;
    int argumentIndex = 0;
    int depth = 0;
    int vectorLength = 0;
    bool generatedName = false;
    unsigned char changeState = changeFirst;
    bool repeated = false;
};

// The description of one enumeration depth and its visibility mask.
struct PrototyperMetaDesc {
    static constexpr uint64_t defaultMask = 256;
    t_string description;
    uint64_t mask = defaultMask;
};

// Receives the variants of the commands, argument by argument.
class ProtoCmdListner {
public:
    // Handed on after each variant.
    struct DescriptionData {
        int firstDifferingDepth = 0; // the depth changed for this variant + 1; 0 for the first
        int nextDifferingDepth = 0;  // the depth the next variant changes + 1; 0 after the last
        int depth = 0;               // enumerations this variant read
        int firstChangedArgument = -1;
        int variant = 0;
        // The descriptions of depths 0 to 8; those from nextDifferingDepth to depth are complete.
        const PrototyperMetaDesc* descriptions = nullptr;
    };
    // One description row of the HTML writers.
    struct DescriptionLine {
        DescriptionData data;
        int itemCount = 0;
        // The item where this depth's enumeration stands (0 for depth 0; itemCount when none).
        int itemIndex = 0;
        int depth = 0;
    };

    virtual ~ProtoCmdListner() {}
    virtual void displayWarning(const char* text) { (void)text; }
    // The start or end of a command (name given) or of the whole run (null).
    virtual void displayGlobal(bool start, const char* name) {
        (void)start;
        (void)name;
    }
    virtual void displayCommandDescription(const DescriptionData& data) = 0;
    virtual void displayCommandHead(int variant, const char* name) = 0;
    virtual void displayArg(const PrototyperArgumentInfo& info) = 0;
};

// Receives the keyword lists, in one or more passes.
class ProtoListListner {
public:
    virtual ~ProtoListListner() {}
    virtual void displayListGlobal(bool start, int pass) {
        (void)start;
        (void)pass;
    }
    virtual void displayList(Tokenizer& tokenizer, const char* groupName, int pass) = 0;
    virtual int displayListPasses() { return 1; }
};

class ParsePrototyper : public ParserInterface {
public:
    // Fixed sizes of the walk. A command that needs more is described within them, and the
    // listener hears a warning once per command.
    static constexpr int depthCount = 10;      // enumeration levels walked
    static constexpr int descriptionCount = 9; // description levels kept (0 to 8)
    static constexpr int notYetChanged = 2147483647;

    using MetaDesc = PrototyperMetaDesc;

    struct Mutables {
        int counters[depthCount];
        int limits[depthCount];
        int depth;
        int argumentIndex;
        int changedDepth;
        int firstChangedArgument;
        int pendingType;
        MetaDesc descriptions[descriptionCount];
        t_string pendingName;
        t_string pendingGroup;
        t_string pendingHint;
        t_string pendingDefault;
        t_string pendingExtra;
        int vectorLength;
        bool lineEndAsked;
        bool repeated;
        bool muted;
        // Limits already reported for the current command (warn* bits).
        unsigned warned;
    };

    explicit ParsePrototyper(ProtoCmdListner* listener = nullptr);

    ParsePrototyper* prototyper() override { return this; }
    unsigned long getEnum(Tokenizer& tokenizer) override;
    // The name is left untouched.
    bool getSymbolName(SymbolName& name) override;
    // No section text: the section is described instead.
    const char* getSection(int kind) override;
    int isSection(int kind) override;
    // Never at the statement end, so that handlers describe their optional arguments too.
    bool getLineEnd(bool consume) override;
    void gotoLineEnd() override;
    int64_t getProgramLengthFromHeader(const char*) override { return 0; }

    // Attaches a name, type hint, default, extra text, description or visibility mask
    // (ParserInterface::meta_id) to what is being described.
    virtual void storeMeta(int id, const char* text, uint64_t value);
    // Announces the start (true) or the end (false) of a whole command list.
    virtual void globalHead(bool start, const char* name);
    // Runs the walk over every variant of one command of the tokenizer.
    virtual void process(Tokenizer& tokenizer, unsigned long id, SceneParserBase& commandParser);

    ProtoCmdListner* listener() const { return listener_; }
    const Mutables& state() const { return m; }

protected:
    enum { warnDepth = 1, warnDescription = 2 };

    // Closes the pending argument: hands it to the listener (unless muted) and moves to the next.
    void separate(bool statementEnd, bool sectionFollows, bool commentFollows);
    // The pending argument becomes one of the type.
    void setPending(int type) { m.pendingType = type; }
    // The type of the pending argument is what a symbol turned out to hold.
    void replacePendingType(int type) { m.pendingType = type; }
    void clearPending();
    void startRun(bool muted);
    // Runs the handler muted until the counters form a combination it accepts; false when the
    // walk is over (or the command is not available).
    bool nextValid(const char* name, SceneParserBase& commandParser, unsigned long id);
    // Raises the counters from the deepest depth reached; the depth raised, -1 when all overflow.
    int advance();
    void warnOnce(unsigned bit, const char* what);

    Mutables m;
    ProtoCmdListner* listener_;
    t_string commandName_;

    friend class pi_dtproto;
};

// The concrete prototype reader: typed reads record their types, a symbol read answers a
// placeholder symbol whose typed getters record the kind of object the handler asks for.
class pi_dtproto : public ParsePrototyper {
public:
    explicit pi_dtproto(ProtoCmdListner* listener);
    ~pi_dtproto() override;
    pi_dtproto(const pi_dtproto&) = delete;
    pi_dtproto& operator=(const pi_dtproto&) = delete;

    ScriptSymbol* getSymbol() override;
    // True when a length is asked for; the vector is not filled.
    bool getTo(Vorn::Vector& out, int length) override;
    bool getTo(Vorn::Axes& out) override;
    bool getTo(Vorn::CoordSys& out) override;
    bool getTo(const char*& out) override;
    bool getTo(t_string& out) override;
    using ParsePrototyper::getTo;
    datatype* getDt() override;
    // Only "Wrong attribute order" is kept: it marks the combination as invalid. Every other
    // error of a describing handler is ignored, so that the handler always runs to its end.
    void throwError(const char* message, ParseError::Code code, const char* position) override;

private:
    // The value face: its conversions describe a number, vector, axes, coordinate system or text.
    class ValueFace : public datatype {
    public:
        explicit ValueFace(pi_dtproto& r) : reader(r) {}
        using datatype::get;
        bool get(double& out) const override;
        bool get(Vorn::Vector& out) const override;
        bool get(Vorn::Axes& out) const override;
        bool get(Vorn::CoordSys& out) const override;
        bool get(Parser& parser, t_string& out) const override;
        bool get(char const*& out) const override;
        datatype* allocCopy(DtAllocator*) const override { return nullptr; }

    private:
        pi_dtproto& reader;
    };

    // The core of the placeholder symbol: its object getters name the kind of object asked for.
    class SymbolFace : public ScriptSymbolCore {
    public:
        explicit SymbolFace(pi_dtproto& r) : reader(r) {}
        using ScriptSymbolCore::get;
        bool get(typepointer<MShaderNode>& out) const override;
        bool get(typepointer<MTexture>& out) const override;
        bool get(typepointer<MSurface>& out) const override;
        bool get(typepointer<MeshExt>& out) const override;
        bool get(typepointer<ObjectHolderPointer>& out) const override;
        bool get(SharedLinkAuto<Bitmap>& out) const override;
        bool get(SharedLinkAuto<DisplaceMap>& out) const override;
        bool get(SharedLinkAuto<ShadowMap>& out) const override;
        bool get(VmapLink& out) const override;
        bool get(SharedLinkAuto<FiberPack>& out) const override;
        bool get(SharedLinkAuto<MiscSharedObject>& out) const override;
        bool get(Shape*& out, ObjectHolder* group) const override;
        bool get(Light*& out, ObjectHolder* group) const override;
        bool get(SkyportalGeometry*& out, ObjectHolder* group) const override;
        bool get(Blend*& out, ObjectHolder* group) const override;
        bool get(Texture*& out, ObjectHolder* group) const override;
        bool get(Mapping*& out, ObjectHolder* group) const override;
        bool get(Surface*& out, ObjectHolder* group) const override;
        bool clear() override;
        datatype* allocCopy(DtAllocator*) const override { return nullptr; }

    private:
        bool record(int type, bool answer) const;
        pi_dtproto& reader;
    };

    ValueFace value_;
    SymbolFace* core_;
    ScriptSymbol* symbol_;
};
