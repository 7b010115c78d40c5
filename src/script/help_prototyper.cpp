// Plain-text help: description rendering and one line per command variant.
#include "script/help_prototyper.h"

#include "platform/text_stream.h"
#include "script/parse_tools.h"

// ================================================================ DescriptionProcessor

void DescriptionProcessor::render(const t_string& description) {
    // The split cuts the text in place for a moment: work on a copy.
    t_string copy(description);
    // Each line comes back through split(const char*) below, and mode_ carries over from one line
    // to the next. The last mode is still open when this returns, so a writer with closing tags
    // has to close it itself.
    copy.split(0, *this);
}

// The order matters: endMode runs while mode_ still holds the old mode, startMode once it holds
// the new one. Asking for the current mode does nothing, so a block is not closed and opened
// again.
void DescriptionProcessor::switchMode(int mode) {
    if (mode == mode_) return;
    endMode(mode_);
    mode_ = mode;
    startMode(mode);
}

void DescriptionProcessor::split(const char* line) {
    bool barSeen = false;
    for (const char* p = line; *p; ++p) {
        // Only a colon that ends the line makes a heading, so "a: b" stays text. In plain mode an
        // earlier bar wins: "a | b:" becomes a table row.
        if (*p == ':' && (p[1] == 0 || p[1] == '\r' || p[1] == '\n')) {
            switchMode(modeHeading);
            // Entering heading mode closes the code block, table or link list before it, so any
            // heading ends the open block.
            process(line, nullptr);
            switchMode(modePlain);
            const char* word = line;
            while (word < p && (*word == ' ' || *word == '\t'))
                ++word;
            // The key leaves out leading blanks and the colon: "  see:" is looked up as "see". A
            // heading the markup table does not know leaves the mode plain.
            t_string key;
            key.cloneLimited(word, p);
            switch (writer_.markup.lookup(key.c_str(), 0)) {
            case PrototyperBase::markupCode:
            case PrototyperBase::markupExample:
                switchMode(modeCode);
                break;
            case PrototyperBase::markupSee:
                switchMode(modeLinks);
                break;
            default:
                break;
            }
            return;
        }
        if (*p == '|') {
            if (mode_ == modeTable) {
                process(line, nullptr);
                return;
            }
            if (mode_ == modePlain) {
                switchMode(modeTable);
                process(line, nullptr);
                return;
            }
            barSeen = true;
        }
    }
    // A line without a bar ends the table and is then written as plain text.
    if (!barSeen && mode_ == modeTable) switchMode(modePlain);
    if (mode_ == modeLinks && writer_.commands) {
        const char* cursor = line;
        BasicParseTools tools;
        // getenum works on cursor, so what is left of the line after the command becomes the text.
        // The result 0 means no command was found: the line is replaced by the warning. Without a
        // command table this block is skipped and the line goes out with a null link.
        unsigned long id = tools.getenum(&cursor, *writer_.commands, true);
        if (id) {
            const char* keyword = writer_.commands->keywordText(id);
            process(cursor, keyword ? keyword : "");
        } else {
            writer_.displayWarning("Missing 'see:' link");
        }
        return;
    }
    process(line, nullptr);
}

void DescriptionProcessorHelp::process(const char* text, const char* link) {
    PGTextStream& out = writer_.out;
    // The indent is one space, two for each depth and one more for code and tables: a code line at
    // depth 2 starts with 1 + 4 + 1 = 6 spaces.
    out << " ";
    for (int i = 0; i < depth_; ++i)
        out << "  ";
    if (mode_ == modeCode || mode_ == modeTable) out << " ";
    if (mode_ == modeLinks) out << " " << (link ? link : "") << " ";
    out << text << pgtsEndLine;
}

// ================================================================ ParseHelpPrototyper

void ParseHelpPrototyper::displayWarning(const char* text) {
    out << "**! " << text << pgtsEndLine;
}

void ParseHelpPrototyper::displayGlobal(bool start, const char* name) {
    if (!start && name) out << pgtsEndLine;
}

void ParseHelpPrototyper::displayCommandHead(int variant, const char* name) {
    (void)name;
    // Starts the line afresh; displayArg appends to it and displayCommandDescription writes it.
    // Both prefixes are four characters wide, which keeps the variants aligned.
    line_ = variant == 0 ? "--- " : "    ";
}

void ParseHelpPrototyper::displayArg(const PrototyperArgumentInfo& a) {
    t_string text;
    switch (a.type) {
    case pdtSymbolName:
    case pdtCode:
    case pdtArguments:
    case pdtAnimVectors:
        text = prototyperTypeName(a.type);
        break;
    case pdtCommand:
        text = a.name;
        break;
    case pdtEnum:
        text = a.typeHint;
        break;
    default:
        appendArgumentText(text, a, ArgumentMarkup{"<", "> ", "", "=", ""});
        break;
    }
    // Done before the separator is added, so the dots take up just the width of the repeated text
    // and the columns stay in line.
    if (a.changeState == PrototyperArgumentInfo::changeSame)
        text.repeat(".", static_cast<int>(text.length()));
    line_ += text;
    line_ += separatorText(a, " ", " #comment#");
}

void ParseHelpPrototyper::displayCommandDescription(const DescriptionData& data) {
    out << line_.c_str() << pgtsEndLine;
    // Runs from the deepest description outwards: depth 3 with nextDifferingDepth 2 writes 3 and
    // 2, and leaves 1 and 0 for a later variant. A negative nextDifferingDepth writes them down to
    // 0.
    for (int d = data.depth; d >= data.nextDifferingDepth && d >= 0; --d) {
        const t_string& description = data.descriptions[d].description;
        if (description.isEmpty()) continue;
        DescriptionProcessorHelp processor(*this, d);
        processor.render(description);
    }
}

void ParseHelpPrototyper::displayListGlobal(bool start, int pass) {
    if (start && pass == 0) out << "*** Vorn script keywords list:" << pgtsEndLine;
}

void ParseHelpPrototyper::displayList(Tokenizer& tokenizer, const char* groupName, int) {
    if (groupName) out << "*** '" << groupName << "' keywords" << pgtsEndLine;
    for (size_t i = 0; i < tokenizer.count(); ++i) {
        const char* keyword = sortedKeyword(tokenizer, i);
        if (!keyword) continue;
        out << "    " << keyword;
        if (flags_ & flagNumbers) out << "=" << static_cast<unsigned long>(tokenizer.sortedAt(i)->value);
        out << pgtsEndLine;
    }
}
