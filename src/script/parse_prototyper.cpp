// The prototype reader: recording the arguments command handlers read as they describe themselves.
#include "script/parse_prototyper.h"

#include <algorithm>

#include "script/scene_parser_base.h"
#include "script/tokenizer.h"

const char* prototyperTypeName(int type) {
    if (type < 0 || type >= prototyperNamesCount) type = pdtUnknown;
    return __prototyperNames[type];
}

namespace {

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The name of an argument the handler did not name: a letter of its type name and its index.
t_string generatedName(int type, int index) {
    // A type name that opens with a sign gives its second character: "[map]" at index 3 would
    // become "m3", and a name without a letter in its first two places "a3".
    const char* typeName = prototyperTypeName(type);
    char letter[2] = {'a', 0};
    if (isAsciiLetter(typeName[0]))
        letter[0] = typeName[0];
    else if (typeName[0] && isAsciiLetter(typeName[1]))
        letter[0] = typeName[1];
    t_string name(letter);
    name += index;
    return name;
}

} // namespace

// ================================================================ ParsePrototyper

ParsePrototyper::ParsePrototyper(ProtoCmdListner* listener) : listener_(listener) {
    // A handler that scans the statement text itself finds an empty statement.
    ownCursor = "";
    // Counter 0 marks a level whose keywords have not been started; getEnum then sets it to 1 and
    // fills in the limit.
    for (int i = 0; i < depthCount; ++i)
        m.counters[i] = m.limits[i] = 0;
    m.depth = 0;
    m.argumentIndex = 0;
    m.changedDepth = -1;
    m.firstChangedArgument = -1;
    m.pendingType = pdtUnknown;
    m.vectorLength = 0;
    m.lineEndAsked = false;
    m.repeated = false;
    m.muted = false;
    m.warned = 0;
}

void ParsePrototyper::clearPending() {
    m.pendingType = pdtUnknown;
    m.pendingName.free();
    m.pendingGroup.free();
    m.pendingHint.free();
    m.pendingDefault.free();
    m.pendingExtra.free();
    m.vectorLength = 0;
    m.lineEndAsked = false;
    m.repeated = false;
}

// Sends the pending argument to the listener. The reading methods call this before noting their
// own argument, because what follows an argument (another one, a section, a comment or the end) is
// known only at the next read. With nothing pending it returns without moving the argument index.
void ParsePrototyper::separate(bool statementEnd, bool sectionFollows, bool commentFollows) {
    if (m.pendingType == pdtUnknown) return;
    if (!m.muted && listener_) {
        PrototyperArgumentInfo info;
        info.type = m.pendingType;
        // The order matters: process passes statementEnd together with commentFollows when a
        // handler returns 2, and the comment has to win.
        if (commentFollows)
            info.separator = PrototyperArgumentInfo::sepComment;
        else if (statementEnd)
            info.separator = PrototyperArgumentInfo::sepEnd;
        else if (sectionFollows)
            info.separator = PrototyperArgumentInfo::sepSection;
        else if (m.lineEndAsked)
            info.separator = PrototyperArgumentInfo::sepMayEnd;
        else
            info.separator = PrototyperArgumentInfo::sepOrdinary;
        if (m.pendingName.isEmpty()) {
            info.name = generatedName(m.pendingType, m.argumentIndex);
            info.generatedName = true;
        } else {
            info.name = m.pendingName;
        }
        info.group = m.pendingGroup;
        info.defaultValue = m.pendingDefault;
        info.typeHint = m.pendingHint;
        info.extra = m.pendingExtra;
        info.argumentIndex = m.argumentIndex;
        info.depth = m.depth;
        info.vectorLength = m.vectorLength;
        // In the first variant firstChangedArgument is -1, so its arguments all count as
        // changeAfter. Once getEnum has set it to 2 in a later variant, argument 2 is the first
        // change and 3 comes after it.
        if (m.argumentIndex < m.firstChangedArgument)
            info.changeState = PrototyperArgumentInfo::changeSame;
        else if (m.argumentIndex == m.firstChangedArgument)
            info.changeState = PrototyperArgumentInfo::changeFirst;
        else
            info.changeState = PrototyperArgumentInfo::changeAfter;
        info.repeated = m.repeated;
        listener_->displayArg(info);
    }
    clearPending();
    m.argumentIndex++;
}

void ParsePrototyper::warnOnce(unsigned bit, const char* what) {
    // A muted run returns before the bit is set, so the warning still appears in the unmuted one.
    // process clears the bits per command, not per variant.
    if (m.muted || (m.warned & bit) || !listener_) return;
    m.warned |= bit;
    t_string text("Command '");
    text += commandName_;
    text += "' ";
    text += what;
    listener_->displayWarning(text.c_str());
}

// Plays the keyword the walk has reached at this level and returns its value, so the handler
// branches as if that word had been written. counters[d] is a position counted from 1: three
// keywords give limit 4 and positions 1, 2 and 3. Here the counter moves only to skip entries
// without a key; advance moves it between runs.
unsigned long ParsePrototyper::getEnum(Tokenizer& tokenizer) {
    separate(false, false, false);
    const int d = m.depth;
    const TokenizerEntry* entry = nullptr;
    if (d >= depthCount) {
        // Beyond the walked levels the first keyword stands for all.
        warnOnce(warnDepth, "reads more keyword levels than the reference walks; deeper levels show their "
                            "first keyword only");
        for (size_t i = 0; i < tokenizer.count() && !entry; ++i) {
            const TokenizerEntry* e = tokenizer.sortedAt(i);
            if (e && e->key.ptr && *e->key.ptr) entry = e;
        }
    } else {
        // Has to follow separate, which moves argumentIndex on to this keyword. Muted runs are
        // left out: they have no pending command word, so their indices are one lower.
        if (d == m.changedDepth && !m.muted) m.firstChangedArgument = m.argumentIndex;
        if (m.counters[d] == 0) {
            m.counters[d] = 1;
            m.limits[d] = static_cast<int>(tokenizer.count()) + 1;
        }
        while (m.counters[d] < m.limits[d]) {
            const TokenizerEntry* e = tokenizer.sortedAt(static_cast<size_t>(m.counters[d] - 1));
            if (e && e->key.ptr && *e->key.ptr) {
                entry = e;
                break;
            }
            m.counters[d]++;
        }
    }
    m.depth++;
    setPending(pdtEnum);
    m.pendingName = tokenizer.groupName();
    m.pendingGroup = tokenizer.groupName();
    if (!entry) return 0;
    const char* keyword = tokenizer.keywordText(entry->value);
    m.pendingHint = keyword ? keyword : entry->key.ptr;
    return entry->value;
}

bool ParsePrototyper::getSymbolName(SymbolName&) {
    separate(false, false, false);
    setPending(pdtSymbolName);
    return true;
}

const char* ParsePrototyper::getSection(int kind) {
    separate(false, true, false);
    switch (kind) {
    case sectionCode:
        setPending(pdtCode);
        break;
    case sectionArguments:
        setPending(pdtArguments);
        break;
    case sectionVectors:
        setPending(pdtAnimVectors);
        break;
    default:
        break;
    }
    return nullptr;
}

int ParsePrototyper::isSection(int kind) {
    if (kind == sectionVectors) {
        separate(false, false, false);
        // Set after separate, which clears the flag. Nothing is pending now, so the separate in a
        // following getSection returns early and the flag stays for the vectors argument.
        m.repeated = true;
    }
    return 0;
}

bool ParsePrototyper::getLineEnd(bool consume) {
    // Both answers suit a handler that is describing itself: a request to consume the end
    // succeeds, while a mere question gets no, so that optional arguments are read too. The
    // pending argument is then marked as one the statement may end after.
    if (consume) return true;
    m.lineEndAsked = true;
    return false;
}

void ParsePrototyper::gotoLineEnd() {
    separate(false, false, true);
}

void ParsePrototyper::storeMeta(int id, const char* text, uint64_t value) {
    if (m.muted) return;
    switch (id) {
    case metaVisibility:
    case metaDescription: {
        // The depth is the number of keywords read so far: 0 holds the text of the command itself,
        // 1 that of its first keyword.
        if (m.depth >= descriptionCount) {
            warnOnce(warnDescription, "describes more keyword levels than the reference keeps; the deeper "
                                      "descriptions are left out");
            return;
        }
        MetaDesc& desc = m.descriptions[m.depth];
        if (id == metaVisibility) {
            desc.mask = value;
        } else if (desc.description.isEmpty()) {
            desc.description = text;
        } else {
            desc.description += "\n";
            desc.description += text;
        }
        break;
    }
    case metaName:
        // Names the argument read last, so it must come before the next read, when separate sends
        // and clears the pending fields.
        m.pendingName = text;
        break;
    case metaTypeHint:
        m.pendingHint = text;
        break;
    case metaDefault:
        m.pendingDefault = text;
        break;
    case metaExtra:
        m.pendingExtra = text;
        break;
    default:
        break;
    }
}

void ParsePrototyper::globalHead(bool start, const char* name) {
    if (listener_) listener_->displayGlobal(start, name);
}

// Resets what one run of the handler builds up. The counters stay, so an unmuted run repeats the
// keywords its muted trial settled on.
void ParsePrototyper::startRun(bool muted) {
    m.muted = muted;
    m.depth = 0;
    m.argumentIndex = 0;
    clearPending();
    error.clear();
}

// Moves the walk to the next keyword combination, deepest level first, and returns the level
// raised, or -1 when the walk is over. With counters {1, 3} and limits {3, 4}, level 1 reaches 4
// and resets, level 0 becomes 2, and the result is 0.
int ParsePrototyper::advance() {
    int d = std::min(m.depth, static_cast<int>(depthCount)) - 1;
    if (d < 0) return -1;
    for (;;) {
        m.counters[d]++;
        // Deeper levels start afresh, since another keyword here can lead the handler to other
        // keyword lists below.
        for (int k = d + 1; k < depthCount; ++k)
            m.counters[k] = 0;
        if (m.counters[d] < m.limits[d]) return d;
        m.counters[d] = 0;
        if (--d < 0) return -1;
    }
}

// Tries combinations in muted runs, beginning with the one the counters hold, until a run ends
// without a recorded error. False means the command is unavailable or the combinations have run
// out.
bool ParsePrototyper::nextValid(const char* name, SceneParserBase& commandParser, unsigned long id) {
    for (;;) {
        startRun(true);
        int result = commandParser.executeCommand(static_cast<int>(id));
        if (result == -4) {
            error.clear();
            t_string text("Command '");
            text += name;
            text += "' unavailable";
            listener_->displayWarning(text.c_str());
            return false;
        }
        if (error.ok()) return true;
        error.clear();
        int raised = advance();
        if (raised < 0) {
            m.changedDepth = -1;
            return false;
        }
        // Skipped combinations may have raised a shallower level, and the smallest is where the
        // next variant departs from the last one shown: 2, then 1, gives 1. Before the first
        // variant it stays -1.
        m.changedDepth = std::min(m.changedDepth, raised);
    }
}

// Walks one command: a muted search finds a valid combination, an unmuted run sends its arguments,
// and the next search runs before the description goes out, because the description also tells
// where the following variant departs.
void ParsePrototyper::process(Tokenizer& tokenizer, unsigned long id, SceneParserBase& commandParser) {
    if (!listener_) return;
    const char* keyword = tokenizer.keywordText(id);
    commandName_ = keyword ? keyword : "";
    const char* name = commandName_.c_str();
    listener_->displayGlobal(true, name);
    for (int i = 0; i < depthCount; ++i)
        m.counters[i] = m.limits[i] = 0;
    m.depth = 0;
    m.warned = 0;
    m.changedDepth = -1;
    if (nextValid(name, commandParser, id)) {
        m.changedDepth = -1;
        m.firstChangedArgument = -1;
        for (int n = 0;; ++n) {
            startRun(false);
            for (MetaDesc& d : m.descriptions) {
                d.description.free();
                d.mask = MetaDesc::defaultMask;
            }
            listener_->displayCommandHead(n, name);
            // The command word itself is argument 0; the handler's first read sends it.
            setPending(pdtCommand);
            m.pendingName = name;
            int result = commandParser.executeCommand(static_cast<int>(id));
            separate(true, false, result == 2);
            error.clear();

            // Filled before advance and the muted search, which overwrite changedDepth and
            // m.depth. The descriptions outlast that search because storeMeta returns while muted.
            ProtoCmdListner::DescriptionData data;
            data.firstDifferingDepth = m.changedDepth + 1;
            data.depth = std::min(m.depth, static_cast<int>(descriptionCount) - 1);
            data.firstChangedArgument = m.firstChangedArgument;
            data.variant = n;
            data.descriptions = m.descriptions;

            int raised = advance();
            if (raised < 0) {
                m.changedDepth = -1;
            } else {
                m.changedDepth = raised;
                if (!nextValid(name, commandParser, id)) m.changedDepth = -1;
            }
            data.nextDifferingDepth = m.changedDepth + 1;
            listener_->displayCommandDescription(data);
            if (m.changedDepth < 0) break;
            // Stands until getEnum reaches the raised level and puts that keyword's index here.
            m.firstChangedArgument = notYetChanged;
        }
    }
    m.muted = false;
    listener_->displayGlobal(false, name);
}

// ================================================================ pi_dtproto

pi_dtproto::pi_dtproto(ProtoCmdListner* listener)
    : ParsePrototyper(listener), value_(*this), core_(new SymbolFace(*this)), symbol_(nullptr) {
    // The reader keeps a use of its own, so a handler that takes and drops uses of the placeholder
    // can never free it.
    core_->addUse();
    symbol_ = new ScriptSymbol(core_);
}

pi_dtproto::~pi_dtproto() {
    delete symbol_;
    core_->dropUse();
}

ScriptSymbol* pi_dtproto::getSymbol() {
    separate(false, false, false);
    setPending(pdtSymbol);
    return symbol_;
}

bool pi_dtproto::getTo(Vorn::Vector&, int length) {
    separate(false, false, false);
    setPending(pdtVector);
    m.vectorLength = length;
    return length != 0;
}

bool pi_dtproto::getTo(Vorn::Axes&) {
    separate(false, false, false);
    setPending(pdtAxes);
    return true;
}

bool pi_dtproto::getTo(Vorn::CoordSys&) {
    separate(false, false, false);
    setPending(pdtCoordSys);
    return true;
}

bool pi_dtproto::getTo(const char*& out) {
    separate(false, false, false);
    setPending(pdtString);
    out = "";
    return true;
}

bool pi_dtproto::getTo(t_string& out) {
    separate(false, false, false);
    setPending(pdtStringable);
    out.free();
    return true;
}

datatype* pi_dtproto::getDt() {
    // Records nothing yet: the argument is noted when the handler asks the value face for a type.
    return &value_;
}

void pi_dtproto::throwError(const char*, ParseError::Code code, const char*) {
    // Just a wrong attribute order is kept, and nextValid then skips the combination. Other errors
    // are dropped, so a handler's complaint about a placeholder value does not end the walk.
    if (code != ParseError::WrongAttributeOrder || !error.ok()) return;
    error.record(code, *pc, nullptr);
}

// ---- value face ----

bool pi_dtproto::ValueFace::get(double& out) const {
    reader.separate(false, false, false);
    reader.setPending(pdtDouble);
    // A neutral value, as in the other getters here, so the handler goes on with defined data.
    out = 0;
    return true;
}

bool pi_dtproto::ValueFace::get(Vorn::Vector& out) const {
    reader.separate(false, false, false);
    reader.setPending(pdtVector);
    out = Vorn::Vector();
    return true;
}

bool pi_dtproto::ValueFace::get(Vorn::Axes& out) const {
    reader.separate(false, false, false);
    reader.setPending(pdtAxes);
    out = Vorn::Axes();
    return true;
}

bool pi_dtproto::ValueFace::get(Vorn::CoordSys& out) const {
    reader.separate(false, false, false);
    reader.setPending(pdtCoordSys);
    out.clear();
    return true;
}

bool pi_dtproto::ValueFace::get(Parser&, t_string& out) const {
    reader.separate(false, false, false);
    reader.setPending(pdtString);
    out.free();
    return true;
}

bool pi_dtproto::ValueFace::get(char const*& out) const {
    reader.separate(false, false, false);
    reader.setPending(pdtString);
    out = "";
    return true;
}

// ---- symbol face ----

bool pi_dtproto::SymbolFace::record(int type, bool answer) const {
    // No separate here: the symbol is already pending from getSymbol, so asking for a kind refines
    // that argument instead of adding one.
    reader.replacePendingType(type);
    return answer;
}

bool pi_dtproto::SymbolFace::get(typepointer<MShaderNode>&) const {
    return record(pdtShaderNode, true);
}
bool pi_dtproto::SymbolFace::get(typepointer<MTexture>&) const {
    return record(pdtMetaTexture, true);
}
bool pi_dtproto::SymbolFace::get(typepointer<MSurface>&) const {
    return record(pdtMaterial, true);
}
bool pi_dtproto::SymbolFace::get(typepointer<MeshExt>&) const {
    return record(pdtMesh, true);
}
bool pi_dtproto::SymbolFace::get(typepointer<ObjectHolderPointer>&) const {
    // The kind is recorded although the answer is no, and the caller's pointer is left as it was.
    return record(pdtGroup, false);
}
bool pi_dtproto::SymbolFace::get(SharedLinkAuto<Bitmap>&) const {
    return record(pdtBitmap, true);
}
bool pi_dtproto::SymbolFace::get(SharedLinkAuto<DisplaceMap>&) const {
    return record(pdtDisplaceMap, true);
}
bool pi_dtproto::SymbolFace::get(SharedLinkAuto<ShadowMap>&) const {
    return record(pdtShadowMap, true);
}
bool pi_dtproto::SymbolFace::get(VmapLink&) const {
    return record(pdtVertexMap, true);
}
bool pi_dtproto::SymbolFace::get(SharedLinkAuto<FiberPack>&) const {
    return record(pdtFiberPack, true);
}
bool pi_dtproto::SymbolFace::get(SharedLinkAuto<MiscSharedObject>&) const {
    return record(pdtSharedObject, true);
}
bool pi_dtproto::SymbolFace::get(Shape*& out, ObjectHolder*) const {
    // Yes comes with a null object, so a handler must be ready for a null pointer while it
    // describes itself.
    out = nullptr;
    return record(pdtShape, true);
}
bool pi_dtproto::SymbolFace::get(Light*&, ObjectHolder*) const {
    return record(pdtLight, false);
}
bool pi_dtproto::SymbolFace::get(SkyportalGeometry*&, ObjectHolder*) const {
    return record(pdtShapeSelection, false);
}
bool pi_dtproto::SymbolFace::get(Blend*& out, ObjectHolder*) const {
    out = nullptr;
    return record(pdtBlend, true);
}
bool pi_dtproto::SymbolFace::get(Texture*& out, ObjectHolder*) const {
    out = nullptr;
    return record(pdtTexture, true);
}
bool pi_dtproto::SymbolFace::get(Mapping*& out, ObjectHolder*) const {
    out = nullptr;
    return record(pdtMapping, true);
}
bool pi_dtproto::SymbolFace::get(Surface*&, ObjectHolder*) const {
    return record(pdtSurface, false);
}
bool pi_dtproto::SymbolFace::clear() {
    // Nothing is emptied; the request just marks the kind of the pending symbol.
    return record(pdtClearable, true);
}
