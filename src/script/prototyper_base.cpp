// The common ground of the command-reference writers: argument texts, keyword lists and output.
#include "script/prototyper_base.h"

// The order must match markupWord in PrototyperBase, whose values are the places in this table
// counted from 1. The null ends the table.
const char* __prototyperDescKeywords[] = {"code", "example", "see", nullptr};

// A hint replaces the type name and the vector length together. Without a hint, a length of 0 adds
// no brackets.
void appendShownType(t_string& text, const PrototyperArgumentInfo& a) {
    if (!a.typeHint.isEmpty()) {
        text += a.typeHint;
        return;
    }
    text += prototyperTypeName(a.type);
    if (a.vectorLength) {
        text += "[";
        text += a.vectorLength;
        text += "]";
    }
}

// With the markup "<", "> ", "", "=" and "", an int named count with default 1 becomes "<int>
// count=1".
void appendArgumentText(t_string& text, const PrototyperArgumentInfo& a, const ArgumentMarkup& m) {
    if (a.repeated) text += "{";
    text += m.beforeType;
    appendShownType(text, a);
    text += m.afterType;
    text += a.name;
    text += m.afterName;
    if (!a.defaultValue.isEmpty()) {
        text += m.beforeDefault;
        text += a.defaultValue;
        text += m.afterDefault;
    }
    if (a.repeated) text += ",...}";
}

const char* separatorText(const PrototyperArgumentInfo& a, const char* space, const char* comment) {
    switch (a.separator) {
    case PrototyperArgumentInfo::sepOrdinary:
        return a.argumentIndex > 0 ? "," : space;
    case PrototyperArgumentInfo::sepSection:
        return space;
    case PrototyperArgumentInfo::sepMayEnd:
        return "[;]";
    case PrototyperArgumentInfo::sepComment:
        return comment;
    default:
        return ";";
    }
}

// The index gives the order, and the entry's value leads back to the spelling in the table. The
// index key is used when the tokenizer has no text for that value.
const char* sortedKeyword(const Tokenizer& tokenizer, size_t i) {
    const TokenizerEntry* e = i < tokenizer.count() ? tokenizer.sortedAt(i) : nullptr;
    if (!e) return nullptr;
    const char* keyword = tokenizer.keywordText(e->value);
    return keyword ? keyword : e->key.ptr;
}

// Pass 0 stands for the frame around the whole list, so real passes count from 1. A listener that
// asks for no passes still gets that frame. Null tokenizers are skipped like unnamed ones.
void displayKeywordLists(ProtoListListner& listener, Tokenizer* const* tokenizers, size_t count) {
    listener.displayListGlobal(true, 0);
    const int passes = listener.displayListPasses();
    for (int pass = 1; pass <= passes; ++pass) {
        listener.displayListGlobal(true, pass);
        for (size_t i = 0; i < count; ++i) {
            Tokenizer* t = tokenizers[i];
            if (t && t->groupName()) listener.displayList(*t, t->groupName(), pass);
        }
        listener.displayListGlobal(false, pass);
    }
    listener.displayListGlobal(false, 0);
}

PrototyperBase::PrototyperBase(PGTextStream& stream, Tokenizer* commandTokenizer)
    : out(stream), markup(__prototyperDescKeywords, nullptr, false), commands(commandTokenizer) {}

void PrototyperDelayed::displayCommandHead(int variant, const char* name) {
    // Cleared at the first variant only, so later variants of the same command do not repeat the
    // warning.
    if (variant == 0) overflowReported = false;
    commandName = name;
    // Old items stay in the table, and only those below itemCount belong to the current variant.
    itemCount = 0;
    endMarkCount = 0;
    hasString = hasCode = hasArguments = false;
}

void PrototyperDelayed::displayArg(const PrototyperArgumentInfo& info) {
    if (itemCount >= maxItems) {
        if (!overflowReported) {
            overflowReported = true;
            t_string text("Command '");
            text += commandName;
            text += "' has more arguments than a form of the reference holds; the rest are left out";
            displayWarning(text.c_str());
        }
        return;
    }
    items[itemCount] = info;
    if (info.type == pdtString) hasString = true;
    if (info.type == pdtCode) hasCode = true;
    if (info.type == pdtArguments) hasArguments = true;
    itemCount++;
    // The mark is taken after the count went up, so it is the length of the short form: for a
    // command word and count it is 2. An unchanged argument is skipped, as the previous variant
    // already had that ending. At most one mark per item keeps endMarks within its size.
    if (info.separator == PrototyperArgumentInfo::sepMayEnd &&
        info.changeState != PrototyperArgumentInfo::changeSame)
        endMarks[endMarkCount++] = itemCount;
}

// For the items shape, symbol, ball, radius, depth 1 gives 2, and depth 2 gives 4, one past the
// last item. Callers must check for that before using the result as an index.
int PrototyperDelayed::enumerationItem(int depth) const {
    if (depth <= 0) return 0;
    int seen = 0;
    for (int i = 1; i < itemCount; ++i)
        if (items[i].type == pdtEnum && ++seen == depth) return i;
    return itemCount;
}
