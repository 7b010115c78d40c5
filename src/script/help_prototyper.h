// Plain-text help: one line per command variant, later variants showing only what changed
// (dots stand in for what stays), followed by the descriptions that became complete; and the
// keyword lists. Descriptions use a small line-based markup read by DescriptionProcessor:
//   a line ending with ":" is a heading; "code:" and "example:" open a code block, "see:" a
//   block of links whose lines start with a command name; lines with "|" form a table.
#pragma once

#include "core/t_string.h"
#include "script/prototyper_base.h"

// Reads one description line by line and hands each line to process in the mode it is in.
class DescriptionProcessor : public t_string_split_listner {
public:
    enum Mode { modePlain = 0, modeCode = 1, modeTable = 2, modeLinks = 3, modeHeading = 4 };

    DescriptionProcessor(PrototyperBase& writer, int depth) : writer_(writer), depth_(depth) {}

    // Renders a whole description (cut at its line ends).
    void render(const t_string& description);
    void split(const char* line) override;
    virtual void endMode(int mode) { (void)mode; }
    virtual void startMode(int mode) { (void)mode; }
    // One line of text; link is the command of a "see" line, else null.
    virtual void process(const char* text, const char* link) = 0;

    int mode() const { return mode_; }

protected:
    void switchMode(int mode);

    PrototyperBase& writer_;
    int mode_ = modePlain;
    int depth_;
};

class DescriptionProcessorHelp : public DescriptionProcessor {
public:
    using DescriptionProcessor::DescriptionProcessor;
    void process(const char* text, const char* link) override;
};

class ParseHelpPrototyper : public PrototyperBase {
public:
    // Flag: keyword lists show each keyword's number.
    enum { flagNumbers = 2 };

    ParseHelpPrototyper(PGTextStream& out, Tokenizer* commands, int flags)
        : PrototyperBase(out, commands), flags_(flags) {}

    void displayWarning(const char* text) override;
    void displayGlobal(bool start, const char* name) override;
    void displayCommandHead(int variant, const char* name) override;
    void displayArg(const PrototyperArgumentInfo& info) override;
    void displayCommandDescription(const DescriptionData& data) override;
    void displayListGlobal(bool start, int pass) override;
    void displayList(Tokenizer& tokenizer, const char* groupName, int pass) override;

private:
    t_string line_;
    int flags_;
};
