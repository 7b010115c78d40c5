// The common ground of the command-reference writers: the output stream, the tokenizer of the
// help-markup keywords, the command tokenizer for "see" links, and the collection of one
// variant's arguments before a writer that lays out whole rows prints it.
#pragma once

#include "core/t_string.h"
#include "script/parse_prototyper.h"
#include "script/tokenizer.h"

class PGTextStream;

// The help-markup keywords: "code", "example", "see" (ids 1 to 3).
extern const char* __prototyperDescKeywords[];

// How a writer marks up an ordinary argument: "{" when repeated, beforeType, the type shown
// (the hint, else the type's name with the vector length asked for), afterType, the name,
// afterName, then beforeDefault, the default and afterDefault when there is one, and ",...}"
// when repeated.
struct ArgumentMarkup {
    const char* beforeType;
    const char* afterType;
    const char* afterName;
    const char* beforeDefault;
    const char* afterDefault;
};
void appendShownType(t_string& text, const PrototyperArgumentInfo& a);
void appendArgumentText(t_string& text, const PrototyperArgumentInfo& a, const ArgumentMarkup& markup);
// What follows an argument: "," (space after the command word), space before a section, "[;]"
// where the statement may end, the comment mark, or ";".
const char* separatorText(const PrototyperArgumentInfo& a, const char* space, const char* comment);

// The keyword at place i of the tokenizer's sorted index as its table writes it; null past the end.
const char* sortedKeyword(const Tokenizer& tokenizer, size_t i);

// The keyword-list protocol: the start of the list, then per pass (as many as the listener asks
// for) the start of the pass, every tokenizer that carries a group name, in the given order, and
// the end of the pass; finally the end of the list.
void displayKeywordLists(ProtoListListner& listener, Tokenizer* const* tokenizers, size_t count);

class PrototyperBase : public ProtoCmdListner, public ProtoListListner {
public:
    enum markupWord { markupCode = 1, markupExample = 2, markupSee = 3 };

    // commands (may be null) resolves the command names of "see" links.
    PrototyperBase(PGTextStream& out, Tokenizer* commands);
    PrototyperBase(const PrototyperBase&) = delete;
    PrototyperBase& operator=(const PrototyperBase&) = delete;
    ~PrototyperBase() override {}

    PGTextStream& out;
    Tokenizer markup;
    Tokenizer* commands;
};

// Collects the arguments of a variant until its description arrives.
class PrototyperDelayed : public PrototyperBase {
public:
    static constexpr int maxItems = 100;

    PrototyperDelayed(PGTextStream& out, Tokenizer* commands) : PrototyperBase(out, commands) {}

    void displayCommandHead(int variant, const char* name) override;
    // An argument past the table's room is left out; the writer warns once per command.
    void displayArg(const PrototyperArgumentInfo& info) override;

protected:
    // The position of the depth-th enumeration among the items (counting from item 1); 0 for
    // depth 0; the item count when there is none.
    int enumerationItem(int depth) const;

    t_string commandName;
    PrototyperArgumentInfo items[maxItems];
    int itemCount = 0;
    // Item counts after which the statement may end.
    int endMarks[maxItems];
    int endMarkCount = 0;
    bool hasString = false;
    bool hasCode = false;
    bool hasArguments = false;
    // The current command's overflow was reported.
    bool overflowReported = false;
};
