// C++ sources through which a host program composes script commands with typed functions
// instead of text. Driven by the command walk it writes one function per command variant and
// possible argument count (the prototypes header or its implementation); driven by the keyword
// listing it writes one enumeration per keyword group with its strings and a composition
// operator (the keywords header or its implementation). The flags choose the file.
#pragma once

#include "core/t_string.h"
#include "script/prototyper_base.h"

class ParseCppPrototyper : public PrototyperDelayed {
public:
    enum {
        flagSource = 2,      // the implementation instead of the header
        flagInline = 4,      // inline definitions
        flagHandle = 8,      // free functions taking a handle instead of class methods
        flagExport = 0x10,   // export macro, its include and the argument count in names
        flagDeclare = 0x20,  // a declaration header of the free functions
        flagNoWide = 0x100,  // no wide-character variants
        flagNoNarrow = 0x200 // no narrow-character variants
    };

    ParseCppPrototyper(PGTextStream& out, int flags) : PrototyperDelayed(out, nullptr), flags_(flags) {}

    void displayGlobal(bool start, const char* name) override;
    void displayCommandDescription(const DescriptionData& data) override;
    void displayListGlobal(bool start, int pass) override;
    void displayList(Tokenizer& tokenizer, const char* groupName, int pass) override;
    int displayListPasses() override { return 2; }

private:
    void headComment(const char* title, const char* fileName);
    void include(const char* fileName);
    // One function over the first n items.
    void displayCommand(int n, bool wide);
    t_string getFunctionNameTail(int n, bool wide, bool withCount) const;
    // The parameter declaration of an item; false for items that take none.
    bool getArg(const PrototyperArgumentInfo& item, bool wide, t_string& out) const;
    // The argument an item adds to the composed command; false for items that add none.
    bool getCallForm(const PrototyperArgumentInfo& item, t_string& out) const;
    void operatorHead(const char* group);
    void operatorBody();

    int flags_;
};
