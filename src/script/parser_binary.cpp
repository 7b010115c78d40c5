// The reader of binary scripts: walking the aligned items of a program in memory.
#include "script/parser_binary.h"

#include <cstring>

#include "core/t_string.h"
#include "platform/text_stream.h"
#include "script/script_symbol.h"
#include "script/symbol_name.h"
#include "script/symbol_table.h"

const char* const ParserBinary::malformedMessage = "Malformed binary script";

namespace {

ScriptSymbol* asScriptSymbol(SymbolBase* symbol) {
    return static_cast<ScriptSymbol*>(symbol);
}

// Keeps the low half of a word and reads it as signed, dropping the high half: 0x100000002 gives
// 2, and 0xFFFFFFFF gives -1. The vector and axes readers take their counts this way, so those
// counts can come out negative.
int32_t low32(int64_t word) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(word)));
}

} // namespace

// Stores the pointer and size without copying. Call it before readHeader, since the length check
// there uses these values to limit the program to its buffer.
void ParserBinary::setProgram(const char* program, size_t size) {
    knownProgram = program;
    knownSize = size;
}

// Rounds up to the next word boundary of the memory address, not of the offset in the program.
// With 8-byte words, an address ending in 13 moves on by 3 to 16; the outer remainder keeps 16
// itself in place instead of adding a whole word.
const char* ParserBinary::aligned(const char* p) const {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return p + ((wordSize - a % wordSize) % wordSize);
}

// Const because the const readers call it; the cast lets it record the error and move the cursor.
// The error is recorded first, so that it carries the position where reading stopped and not the
// program's end.
void ParserBinary::malformed() const {
    auto* self = const_cast<ParserBinary*>(this);
    self->throwError(malformedMessage, ParseError::Message, *pc);
    // Nothing more is read from a broken program.
    if (end) *self->pc = end;
}

// The one place where item bytes are consumed. The cursor is left just past the n bytes, possibly
// unaligned, and the next read aligns it again.
bool ParserBinary::readBytes(const char*& at, uint64_t n) const {
    const char* p = aligned(*pc);
    // The size is compared with the bytes left rather than added to p, so a huge n from the
    // program cannot wrap around. Before readHeader has set start and end, every read fails here.
    if (!end || !start || p < start || p > end || n > static_cast<uint64_t>(end - p)) {
        malformed();
        return false;
    }
    at = p;
    *const_cast<ParserBinary*>(this)->pc = p + n;
    return true;
}

// Looks at the next word and leaves the cursor where it is, unless the read fails: then
// malformed() moves it to the end.
bool ParserBinary::peekWord(int64_t& word) const {
    const char* p = aligned(*pc);
    if (!end || !start || p < start || p > end || static_cast<size_t>(end - p) < wordSize) {
        malformed();
        return false;
    }
    std::memcpy(&word, p, wordSize);
    return true;
}

bool ParserBinary::readWord(int64_t& word) const {
    const char* at;
    if (!readBytes(at, wordSize)) return false;
    std::memcpy(&word, at, wordSize);
    return true;
}

bool ParserBinary::readDouble(double& value) const {
    const char* at;
    if (!readBytes(at, sizeof(double))) return false;
    std::memcpy(&value, at, sizeof(double));
    return true;
}

void ParserBinary::readHeader() {
    // Offsets are bounded from the aligned header, and end stays null until the length has been
    // accepted.
    start = aligned(*pc);
    end = nullptr;
    int64_t length = getProgramLengthFromHeader(start);
    if (length < static_cast<int64_t>(wordSize)) {
        // An empty range makes later reads fail and lets getLineEnd and isSection report an end at
        // once.
        end = start;
        *pc = start;
        throwError(malformedMessage, ParseError::Message, start);
        return;
    }
    // The stored length counts the header word too: with 8-byte words, a length of 24 leaves 16
    // bytes of items.
    end = start + length;
    *pc = start + wordSize;
}

// Returns 0 for a header that cannot be used, which readHeader turns into an error.
int64_t ParserBinary::getProgramLengthFromHeader(const char* program) {
    if (!program) return 0;
    program = aligned(program);
    // The header cannot be read past a buffer whose size is known.
    if (knownProgram && program >= knownProgram &&
        knownSize < wordSize + static_cast<size_t>(program - knownProgram))
        return 0;
    int64_t length;
    std::memcpy(&length, program, wordSize);
    if (length < static_cast<int64_t>(wordSize)) return 0;
    if (knownProgram && program >= knownProgram) {
        // The room is counted from the header, not from the buffer's start: in a buffer of 64
        // bytes with the header at offset 16, a length of 48 is accepted and 56 gives 0.
        const uint64_t room = knownSize - static_cast<size_t>(program - knownProgram);
        if (static_cast<uint64_t>(length) > room) return 0;
    }
    return length;
}

bool ParserBinary::reportError(PGTextStream& stream, const char*, const char*, int64_t) {
    const char* text = error.reportText();
    if (!text) return false;
    stream << pgtsEndLine << "!!! Error in binary script" << pgtsEndLine;
    if (error.errorPos) stream << "!!! Adress = " << static_cast<const void*>(error.errorPos) << pgtsEndLine;
    stream << "!!! " << text << pgtsEndLine;
    return true;
}

// A failed peek also counts as a line end, so a caller looping over a statement's items stops.
bool ParserBinary::getLineEnd(bool consume) {
    if (end && aligned(*pc) >= end) return true; // the program's end ends the statement
    int64_t word;
    if (!peekWord(word)) return true;
    if (word != wordStatementEnd && word != wordSectionEnd) return false;
    // A section end closes the statement but is never consumed, so that isSection can still see
    // it.
    if (consume && word == wordStatementEnd) *pc = aligned(*pc) + wordSize;
    return true;
}

int ParserBinary::isSection(int) {
    if (end && aligned(*pc) >= end) return sectionCloses;
    int64_t word;
    if (!peekWord(word)) return sectionCloses;
    if (word == wordSectionStart) return sectionOpens;
    if (word == wordSectionEnd) return sectionCloses;
    return 0;
}

// Takes the start word, a length word and that many content bytes, and leaves the cursor after the
// content. An empty section gives a non-null pointer; null means no section or a failed read.
const char* ParserBinary::getSection(int) {
    int64_t word;
    if (end && aligned(*pc) >= end) return nullptr;
    if (!peekWord(word) || word != wordSectionStart) return nullptr;
    *pc = aligned(*pc) + wordSize;
    int64_t length;
    if (!readWord(length)) return nullptr;
    const char* content;
    if (length < 0 || !readBytes(content, static_cast<uint64_t>(length))) {
        // A negative length never reaches readBytes, which reports its own failures, so only this
        // case is reported here.
        if (length < 0) malformed();
        return nullptr;
    }
    return content;
}

// A failed read gives 0, the same as a stored 0; only the recorded error tells them apart.
unsigned long ParserBinary::getEnum(Tokenizer&) {
    int64_t word;
    if (!readWord(word)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(word));
}

// Accepts no address, so here a name item holding an address ends in UnknownSymbol; ParserDtBinary
// looks it up in its table.
SymbolBase* ParserBinary::trustedSymbol(uintptr_t) const {
    return nullptr;
}

// A name is a length word followed by the text and its zero byte. Length 0 instead announces a
// word with a symbol's address, and only then is symbol set.
bool ParserBinary::readNameItem(const char*& text, size_t& length, SymbolBase*& symbol) const {
    text = nullptr;
    length = 0;
    symbol = nullptr;
    int64_t l;
    if (!readWord(l)) return false;
    if (l < 0) {
        malformed();
        return false;
    }
    if (l == 0) {
        int64_t address;
        if (!readWord(address)) return false;
        symbol = trustedSymbol(static_cast<uintptr_t>(address));
        if (!symbol) {
            const_cast<ParserBinary*>(this)->throwError(nullptr, ParseError::UnknownSymbol, nullptr);
            return false;
        }
        text = symbol->getName();
        length = std::strlen(text);
        return true;
    }
    const char* at;
    // One byte more than the length is read for the closing zero: a name of 5 characters takes 6
    // bytes.
    if (!readBytes(at, static_cast<uint64_t>(l) + 1)) return false;
    // The zero must stand exactly at the stated length and nowhere earlier, so that strlen of the
    // text agrees with length.
    if (at[l] != 0 || std::memchr(at, 0, static_cast<size_t>(l))) {
        malformed();
        return false;
    }
    if (static_cast<uint64_t>(l) > SymbolName::kMaxLength) {
        const_cast<ParserBinary*>(this)->throwError(nullptr, ParseError::StringTooLong, at);
        return false;
    }
    text = at;
    length = static_cast<size_t>(l);
    return true;
}

bool ParserBinary::getSymbolName(SymbolName& name) {
    const char* text;
    size_t length;
    SymbolBase* symbol;
    if (!readNameItem(text, length, symbol)) {
        name.copyName("");
        return false;
    }
    name.copyName(text);
    return true;
}

bool ParserBinary::get(double& out) const {
    int64_t skipped;
    out = 0;
    if (!readWord(skipped)) return false; // the word before a number means nothing to the reader
    if (!readDouble(out)) {
        out = 0;
        return false;
    }
    return true;
}

// A count word from 0 to 4 is followed by that many numbers. They are gathered in a local, so out
// stays a default vector when a later number fails.
bool ParserBinary::get(Vorn::Vector& out) const {
    out = Vorn::Vector();
    int64_t word;
    if (!readWord(word)) return false;
    const int32_t n = low32(word);
    if (n < 0 || n > 4) {
        malformed();
        return false;
    }
    Vorn::Vector v;
    for (int32_t i = 0; i < n; i++)
        if (!readDouble(v.v[i])) return false;
    v.len = n;
    out = v;
    return true;
}

// A count of -1 in out marks a failed read; a successful one stores 0, 2 or 3.
bool ParserBinary::get(Vorn::Axes& out) const {
    out.count = -1;
    int64_t word;
    if (!readWord(word)) return false;
    const int32_t k = low32(word);
    // Forms: none (identity), 2 (angles and scales), 3 (matrix rows).
    if (k == 1 || k > 3) {
        malformed();
        return false;
    }
    Vorn::Axes a;
    for (int32_t r = 0; r < k; r++)
        for (int c = 0; c < 3; c++)
            if (!readDouble(a.m[r][c])) return false;
    // Any negative count stands for the identity form, like 0: the row loop does not run, and 0 is
    // stored.
    a.count = k < 0 ? 0 : k;
    out = a;
    return true;
}

// Three bare numbers for the position come first, without the leading word that get(double&)
// skips, then an axes item. On failure out.axes.count is -1 and out.position is unchanged.
bool ParserBinary::get(Vorn::CoordSys& out) const {
    Vorn::CoordSys cs;
    out.axes.count = -1;
    for (double& p : cs.position)
        if (!readDouble(p)) return false;
    if (!get(cs.axes)) return false;
    out = cs;
    return true;
}

// Gives a pointer into the program's memory, valid only while that memory is. Unlike in names,
// zeros inside the text are accepted and no length is returned.
bool ParserBinary::get(char const*& out) const {
    out = nullptr;
    int64_t l;
    if (!readWord(l)) return false;
    const char* at;
    if (l < 0) {
        malformed();
        return false;
    }
    if (!readBytes(at, static_cast<uint64_t>(l) + 1)) return false;
    if (at[l] != 0) {
        malformed();
        return false;
    }
    out = at;
    return true;
}

bool ParserBinary::get(Parser&, t_string& out) const {
    const char* text;
    if (!get(text)) {
        out.free();
        return false;
    }
    out = text;
    return true;
}

// ================================================================ ParserDtBinary

void ParserDtBinary::updateGlobalSymbols(SymbolsStack*, SymbolBaseHolder* symbolTable) {
    // Only the pointer is kept, so the table must outlive its use here. Without a table, neither
    // names nor addresses resolve.
    table = symbolTable;
}

SymbolBase* ParserDtBinary::trustedSymbol(uintptr_t address) const {
    if (!table || !address) return nullptr;
    // Compared as numbers: the address is dereferenced only once it is known
    // to be one of the table's symbols.
    SymbolBaseHolder::hash_type& names = table->hash();
    // Walks the whole table for each address, since the hash is keyed for lookup by name.
    for (unsigned long b = 0; b < names.getBucketCount(); b++) {
        const auto* bucket = names.getBucket(b);
        if (!bucket) break;
        for (unsigned long i = 0; i < bucket->getCount(); i++) {
            SymbolBase* symbol = (*bucket)[i].get();
            if (reinterpret_cast<uintptr_t>(symbol) == address) return symbol;
        }
    }
    return nullptr;
}

// Null means either a failed read, with its error recorded, or a name the table does not hold, for
// which nothing is recorded here.
ScriptSymbol* ParserDtBinary::getSymbol() {
    const char* text;
    size_t length;
    SymbolBase* symbol;
    if (!readNameItem(text, length, symbol)) return nullptr;
    // A symbol found by address is already set and skips the lookup by name.
    if (!symbol && table) symbol = table->find(text);
    return symbol ? asScriptSymbol(symbol) : nullptr;
}
