// The command reference as HTML: ParseHtmlPrototyper writes a complete page with one table per
// command; ParseStyledHtmlPrototyper writes a body fragment whose elements carry style classes
// and a click handler that shows a sub-command's description (the page around it, its style
// rules and its show function belong to whoever embeds it). Descriptions are filtered by their
// visibility masks and their markup is rendered by DescriptionProcessorHtml.
#pragma once

#include "core/t_string.h"
#include "script/help_prototyper.h"
#include "script/prototyper_base.h"

// The address the "online" links put before a command name. The build sets it
// (VORN_ONLINE_REFERENCE_URL); a writer can be given another one.
extern const char* const defaultOnlineReferenceAddress;

class DescriptionProcessorHtml : public DescriptionProcessor {
public:
    using DescriptionProcessor::DescriptionProcessor;
    void startMode(int mode) override;
    void endMode(int mode) override;
    void process(const char* text, const char* link) override;
    // The closing tag of the mode still open at the end of a description.
    void closeOpenMode();

private:
    bool italic_ = false;
    bool bold_ = false;
};

// Shows a variant only when the descriptions it passes through are visible under the filter.
class PrototyperFiltered : public PrototyperDelayed {
public:
    // Writer flags.
    enum { flagOnline = 2, flagStyled = 4, flagGroupNames = 8, flagFilterMask = 0x300 };

    PrototyperFiltered(PGTextStream& out, Tokenizer* commands, int flags, int ascending);

    void displayGlobal(bool start, const char* name) override;
    void displayCommandDescription(const DescriptionData& data) override;

    virtual void filteredGlobal(bool start, const char* name, const PrototyperMetaDesc* descriptions) {
        (void)start;
        (void)name;
        (void)descriptions;
    }
    virtual void filteredSubCommand(const DescriptionData& data) { (void)data; }
    virtual void filteredSubDescriptionLine(const DescriptionLine& line) { (void)line; }

    void setOnlineAddress(const char* address) { onlineAddress = address; }

protected:
    // Renders a description and closes the mode it leaves open.
    void renderDescription(const t_string& description, int depth);

    t_string currentCommand;
    int filterMask;
    int ascending;
    bool headerWritten = false;
    int flags;
    t_string onlineAddress;
};

class ParseHtmlPrototyper : public PrototyperFiltered {
public:
    ParseHtmlPrototyper(PGTextStream& out, Tokenizer* commands, int flags)
        : PrototyperFiltered(out, commands, flags, 0) {}

    void filteredGlobal(bool start, const char* name, const PrototyperMetaDesc* descriptions) override;
    void filteredSubCommand(const DescriptionData& data) override;
    void filteredSubDescriptionLine(const DescriptionLine& line) override;
    void displayListGlobal(bool start, int pass) override;
    void displayList(Tokenizer& tokenizer, const char* groupName, int pass) override;

protected:
    ParseHtmlPrototyper(PGTextStream& out, Tokenizer* commands, int flags, int ascending)
        : PrototyperFiltered(out, commands, flags, ascending) {}

private:
    void outArg(const PrototyperArgumentInfo& a);
};

// The keyword lists are those of the plain page.
class ParseStyledHtmlPrototyper : public ParseHtmlPrototyper {
public:
    ParseStyledHtmlPrototyper(PGTextStream& out, Tokenizer* commands, int flags)
        : ParseHtmlPrototyper(out, commands, flags, 1) {}

    void filteredGlobal(bool start, const char* name, const PrototyperMetaDesc* descriptions) override;
    void filteredSubCommand(const DescriptionData& data) override;
    void filteredSubDescriptionLine(const DescriptionLine& line) override;

private:
    void outArg(const PrototyperArgumentInfo& a, const DescriptionData& data);
};
