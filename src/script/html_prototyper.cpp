// The command reference as HTML: a complete page or a styled body fragment.
#include "script/html_prototyper.h"

#include "platform/text_stream.h"

#ifndef VORN_ONLINE_REFERENCE_URL
// Used only when the build sets no address. The command name is appended directly, so another
// address has to end with its own separator, as this one does with a slash.
#define VORN_ONLINE_REFERENCE_URL "https://localhost/mediawiki/index.php?title=Vorn3_SDK/commands/"
#endif

// A const at file scope is local to its file by default. The extern declaration in the included
// header is what makes this one visible to others.
const char* const defaultOnlineReferenceAddress = VORN_ONLINE_REFERENCE_URL;

// ================================================================ DescriptionProcessorHtml

void DescriptionProcessorHtml::startMode(int mode) {
    // Each tag opened here needs its match in endMode. Plain text and links have no enclosing tag,
    // so they appear in neither.
    PGTextStream& out = writer_.out;
    if (mode == modeCode) out << "<code>";
    if (mode == modeTable) out << "<table>" << pgtsEndLine;
    if (mode == modeHeading) out << "<b>";
}

void DescriptionProcessorHtml::endMode(int mode) {
    PGTextStream& out = writer_.out;
    if (mode == modeCode) out << "</code>";
    if (mode == modeTable) out << "</table>" << pgtsEndLine;
    if (mode == modeHeading) out << "</b>";
}

// switchMode closes a mode only when another one follows, so the last one is closed here. mode_ is
// not reset: call this once, after render, or the closing tag is written twice.
void DescriptionProcessorHtml::closeOpenMode() {
    endMode(mode_);
}

void DescriptionProcessorHtml::process(const char* text, const char* link) {
    PGTextStream& out = writer_.out;
    // Italic and bold last for one line at most: they start switched off here, and whatever is
    // still open is closed after the loop.
    italic_ = bold_ = false;
    if (mode_ == modeTable) out << "<tr><td>";
    // The target is the anchor that ParseHtmlPrototyper::filteredGlobal writes before a command's
    // heading, so both have to use the same spelling of the name.
    if (mode_ == modeLinks && link) out << "<a href='#" << link << "'>" << link << "</a>" << pgtsEndLine;
    const bool code = mode_ == modeCode;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case ' ':
            // HTML folds runs of spaces into one, which would lose the indentation of code.
            out << (code ? "&nbsp;" : " ");
            break;
        case '"':
            if (code) {
                out << "\"";
            } else {
                // Outside code a double quote switches italic on and off and a single quote does
                // the same for bold, and neither is printed: a "b" c gives a <i>b</i> c.
                out << (italic_ ? "</i>" : "<i>");
                italic_ = !italic_;
            }
            break;
        case '\'':
            if (code) {
                out << "'";
            } else {
                out << (bold_ ? "</b>" : "<b>");
                bold_ = !bold_;
            }
            break;
        case '|':
            // Together with the tags around the loop, the row a|b becomes
            // <tr><td>a</td><td>b</td></tr>. Outside a table the bar is printed.
            out << (mode_ == modeTable ? "</td><td>" : "|");
            break;
        default:
            out.outChar(*p);
            break;
        }
    }
    if (italic_) out << "</i>";
    if (bold_) out << "</b>";
    italic_ = bold_ = false;
    if (mode_ == modeTable)
        out << "</td></tr>";
    else
        out << "<br/>" << pgtsEndLine;
}

// ================================================================ PrototyperFiltered

PrototyperFiltered::PrototyperFiltered(PGTextStream& out, Tokenizer* commands, int writerFlags,
                                       int ascendingOrder)
    : PrototyperDelayed(out, commands), filterMask((writerFlags & flagFilterMask) ^ 0x100),
      ascending(ascendingOrder), flags(writerFlags), onlineAddress(defaultOnlineReferenceAddress) {}

void PrototyperFiltered::displayGlobal(bool start, const char* name) {
    // Calls without a name frame the whole output and pass straight through. A named start is only
    // remembered: the header waits for the first variant that gets past the filter, so a command
    // whose variants are all hidden leaves neither header nor footer.
    if (!name) {
        filteredGlobal(start, nullptr, nullptr);
    } else if (start) {
        currentCommand = name;
        headerWritten = false;
    } else if (headerWritten) {
        filteredGlobal(false, name, nullptr);
        headerWritten = false;
    }
}

void PrototyperFiltered::displayCommandDescription(const DescriptionData& data) {
    // limit becomes the first hidden depth, or depth + 1 if none is hidden. With depth 3 and depth
    // 2 hidden it is 2: the variant's row is still written, but only descriptions 0 and 1 can
    // follow it.
    int limit = data.depth + 1; // no hidden depth
    for (int d = 0; d <= data.depth; ++d) {
        // filterMask holds the 0x300 bits of the writer flags with 0x100 flipped: flags 0 give
        // 0x100, 0x200 gives 0x300 and 0x300 gives 0x200. One shared bit is enough to make a
        // description visible.
        if ((data.descriptions[d].mask & static_cast<uint64_t>(filterMask)) == 0) {
            limit = d;
            break;
        }
    }
    // A hidden description at depth 0 hides the variant altogether, before any header is written.
    if (limit == 0) return;
    if (!headerWritten) {
        // The descriptions go along because the styled writer shows the one of depth 0 under the
        // command's title.
        filteredGlobal(true, currentCommand.c_str(), data.descriptions);
        headerWritten = true;
    }
    filteredSubCommand(data);
    // Only descriptions that are complete after this variant are due. For depth 3 and
    // nextDifferingDepth 1 the loop visits 1, 2, 3 when ascending and 3, 2, 1 otherwise; a
    // negative value starts from depth 0.
    const int from = data.nextDifferingDepth < 0 ? 0 : data.nextDifferingDepth;
    for (int i = 0; i <= data.depth - from; ++i) {
        const int d = ascending ? from + i : data.depth - i;
        if (d >= limit) continue;
        DescriptionLine line;
        line.data = data;
        line.itemCount = itemCount;
        // The column under which the description starts; the columns before it are left blank by
        // the writers.
        line.itemIndex = enumerationItem(d);
        line.depth = d;
        filteredSubDescriptionLine(line);
    }
}

void PrototyperFiltered::renderDescription(const t_string& description, int depth) {
    out << "&nbsp;&nbsp;";
    // A new processor for each description starts in plain mode, so nothing carries over from the
    // one before. closeOpenMode has to come after render, which leaves the last mode open.
    DescriptionProcessorHtml processor(*this, depth);
    processor.render(description);
    processor.closeOpenMode();
}

// ================================================================ ParseHtmlPrototyper

void ParseHtmlPrototyper::filteredGlobal(bool start, const char* name, const PrototyperMetaDesc*) {
    if (!name) {
        if (start)
            out << "<!DOCTYPE html>" << pgtsEndLine << "<html>" << pgtsEndLine
                << "<title>Vorn commands</title>" << pgtsEndLine << "<h1>Vorn commands</h1>" << pgtsEndLine;
        else
            out << "</html>" << pgtsEndLine;
        return;
    }
    if (start) {
        // This anchor is what the links of "see" lines point to. The table opened below stays open
        // for the variant rows until the matching end call.
        out << "<a name='" << name << "'></a><h2>" << name << "</h2>" << pgtsEndLine;
        out << "<table>" << pgtsEndLine;
        return;
    }
    out << "</table>" << pgtsEndLine;
    if (flags & flagOnline) {
        out << "<b>online:</b><br/>" << pgtsEndLine;
        out << "<a href='" << onlineAddress.c_str() << name << "'>wikipage</a>" << pgtsEndLine;
    }
}

void ParseHtmlPrototyper::outArg(const PrototyperArgumentInfo& a) {
    out << "<td><code>";
    // An unchanged argument still gets its cell, only an empty one: without it the later arguments
    // would slide into the wrong columns.
    if (a.changeState != PrototyperArgumentInfo::changeSame) {
        t_string text;
        switch (a.type) {
        case pdtSymbolName:
        case pdtCode:
        case pdtArguments:
        case pdtAnimVectors:
            text = prototyperTypeName(a.type);
            break;
        case pdtCommand:
            text = "<font color='blue'><b>";
            text += a.name;
            text += "</b></font>";
            break;
        case pdtEnum:
            if (flags & flagGroupNames) {
                text += "<font color='gray'>";
                text += a.name;
                text += ":</font>";
            }
            text += "<font color='blue'>";
            text += a.typeHint;
            text += "</font>";
            break;
        default:
            // The brackets around the type are written as entities, since a browser would take
            // plain ones for a tag.
            appendArgumentText(
                text, a,
                ArgumentMarkup{"&lt;<i>", "</i>&gt;&nbsp;<b>", "</b>", "=<font color='maroon'>", "</font>"});
            break;
        }
        text += separatorText(a, "&nbsp;", " <font color='green'>#comment#</font>");
        out << text.c_str() << pgtsEndLine;
    }
    out << "</code></td>" << pgtsEndLine;
}

// Writes exactly one cell for each item. The colspans in filteredSubDescriptionLine count on that.
void ParseHtmlPrototyper::filteredSubCommand(const DescriptionData&) {
    out << "<tr>" << pgtsEndLine;
    for (int i = 0; i < itemCount; ++i)
        outArg(items[i]);
    out << "</tr>" << pgtsEndLine;
}

void ParseHtmlPrototyper::filteredSubDescriptionLine(const DescriptionLine& line) {
    const t_string& description = line.data.descriptions[line.depth].description;
    if (description.isEmpty()) return;
    // The row is a blank cell over the first s columns and a text cell over the remaining n. With
    // 5 items and index 2 the colspans are 2 and 3. For s = 0 the blank cell is dropped, and a
    // span of 1 is left out because it is the default.
    const int s = line.itemIndex;
    const int n = line.itemCount - s;
    out << "<tr>" << pgtsEndLine;
    if (s != 0) {
        out << "<td";
        if (s > 1) out << " colspan='" << s << "'";
        out << "></td>" << pgtsEndLine;
    }
    out << "<td";
    if (n > 1) out << " colspan='" << n << "'";
    out << ">";
    renderDescription(description, line.depth);
    out << "</td>" << pgtsEndLine << "</tr>" << pgtsEndLine;
}

void ParseHtmlPrototyper::displayListGlobal(bool start, int pass) {
    // The opening and the closing of the page both belong to pass 0; other passes add nothing
    // here.
    if (pass != 0) return;
    if (start)
        out << "<!DOCTYPE html>" << pgtsEndLine << "<html>" << pgtsEndLine << "<title>Vorn keywords</title>"
            << pgtsEndLine << "<h1>Vorn keywords</h1>" << pgtsEndLine;
    else
        out << "</html>" << pgtsEndLine;
}

void ParseHtmlPrototyper::displayList(Tokenizer& tokenizer, const char* groupName, int) {
    // A null group name turns into an empty anchor and heading, so the list itself is still
    // written.
    const char* name = groupName ? groupName : "";
    out << "<a name='" << name << "'></a>" << pgtsEndLine;
    out << "<h2>" << name << "</h2>" << pgtsEndLine;
    out << "<code>" << pgtsEndLine;
    for (size_t i = 0; i < tokenizer.count(); ++i)
        if (const char* keyword = sortedKeyword(tokenizer, i)) out << keyword << pgtsEndLine;
    out << "</code>" << pgtsEndLine;
}

// ================================================================ ParseStyledHtmlPrototyper

void ParseStyledHtmlPrototyper::filteredGlobal(bool start, const char* name,
                                               const PrototyperMetaDesc* descriptions) {
    // Only a body element is written, since the page around it comes from whoever embeds the
    // output.
    if (!name) {
        out << (start ? "<body>" : "</body>") << pgtsEndLine;
        return;
    }
    if (!start) {
        out << " </tbody>" << pgtsEndLine << "</table>" << pgtsEndLine;
        return;
    }
    out << "<div class='title'>" << name << "</div>" << pgtsEndLine;
    // The description of depth 0 belongs to the whole command, so it is shown here once;
    // filteredSubDescriptionLine skips that depth for this reason.
    if (descriptions && !descriptions[0].description.isEmpty()) {
        out << "<div class='cmdDescription'>" << pgtsEndLine;
        renderDescription(descriptions[0].description, 0);
        out << pgtsEndLine << "</div>" << pgtsEndLine;
    } else {
        out << "<div class='cmdDescriptionMissing'></div>" << pgtsEndLine;
    }
    if (flags & flagOnline)
        out << "<a class='wikiLink' href='" << onlineAddress.c_str() << name << "'>wikipage</a>"
            << pgtsEndLine;
    out << "<table class='command_proto' id='" << name << "' border=0 cellpadding=0 cellspacing=0>"
        << pgtsEndLine;
    out << " <tbody>" << pgtsEndLine;
}

void ParseStyledHtmlPrototyper::outArg(const PrototyperArgumentInfo& a, const DescriptionData& data) {
    out << "   <td";
    // The empty cell keeps the columns aligned, as in the plain page.
    if (a.changeState == PrototyperArgumentInfo::changeSame) {
        out << "></td>" << pgtsEndLine;
        return;
    }
    if (a.type == pdtEnum) {
        // The range is tested first because depth is used as an index into descriptions.
        const bool described = a.depth >= 0 && a.depth < ParsePrototyper::descriptionCount &&
                               !data.descriptions[a.depth].description.isEmpty();
        // The string given to show has to equal the id that filteredSubDescriptionLine writes:
        // name, underscore, type hint, then " help". Name "shape" and hint "box" give "shape_box
        // help" in both places; change them together.
        if (described)
            out << " class='description' onclick=\"show('" << a.name.c_str() << "_" << a.typeHint.c_str()
                << " help')\"";
        else
            out << " class='descriptionMissing'";
    }
    out << "><code class='arguments'>";
    t_string text;
    switch (a.type) {
    case pdtSymbolName:
        text = "<code class='newSymbol'>";
        text += prototyperTypeName(a.type);
        text += "</code>";
        break;
    case pdtCommand:
        text = "<code class='enumerateCommand'>";
        text += a.name;
        text += "</code>";
        break;
    case pdtEnum:
        if (flags & flagGroupNames) {
            text += "<code class='enumerateSubGroup'>";
            text += a.name;
            text += ":</code>";
        }
        text += "<code class='enumerateSubType'>";
        text += a.typeHint;
        text += "</code>";
        break;
    case pdtCode:
    case pdtArguments:
    case pdtAnimVectors:
        text = a.type == pdtCode ? "<code class='sectionCode'>"
                                 : (a.type == pdtArguments ? "<code class='sectionArguments'>"
                                                           : "<code class='sectionVarlenData'>");
        text += prototyperTypeName(a.type);
        text += "</code>";
        break;
    default: {
        // The type names the style classes; the vector length shows only in the text.
        const char* typeName = a.typeHint.isEmpty() ? prototyperTypeName(a.type) : a.typeHint.c_str();
        // The type name is used as a second style class on both the type and the argument, so a
        // style sheet can treat the two alike: a hint "x" gives "typeName x" and "argument x".
        t_string beforeType("<code class='typeName ");
        beforeType += typeName;
        beforeType += "'>&lt;";
        t_string afterType("&gt;</code>&nbsp;<code class='argument ");
        afterType += typeName;
        afterType += "'>";
        appendArgumentText(text, a,
                           ArgumentMarkup{beforeType.c_str(), afterType.c_str(), "</code>",
                                          "=<code class='defaultValue'>", "</code>"});
        break;
    }
    }
    // Added to text, so the separator and comment end up inside the outer code element closed
    // below.
    text += separatorText(a, "&nbsp;", "<code class='comment'>#comment#</code>");
    out << text.c_str() << pgtsEndLine << "   </code></td>" << pgtsEndLine;
}

void ParseStyledHtmlPrototyper::filteredSubCommand(const DescriptionData& data) {
    out << "  <tr valign='bottom'>" << pgtsEndLine;
    for (int i = 0; i < itemCount; ++i)
        outArg(items[i], data);
    out << "  </tr>" << pgtsEndLine;
}

void ParseStyledHtmlPrototyper::filteredSubDescriptionLine(const DescriptionLine& line) {
    // Depth 0 already stands under the title.
    if (line.depth < 1) return;
    const t_string& description = line.data.descriptions[line.depth].description;
    if (description.isEmpty()) return;
    // Same column split as in the plain page: s blank columns, then the text over the rest.
    const int s = line.itemIndex;
    const int n = line.itemCount - s;
    out << "  <tr>" << pgtsEndLine;
    if (s != 0) {
        out << "   <td";
        if (s > 1) out << " colspan='" << s << "'";
        out << "></td>" << pgtsEndLine;
    }
    out << "   <td valign='bottom' id='";
    // The item index may equal the item count, and then there is no item to name: the test keeps
    // the read inside the items, and the id is just " help".
    if (s < line.itemCount) out << items[s].name.c_str() << "_" << items[s].typeHint.c_str();
    // The row starts out hidden; a click on the sub-command's cell calls show with this id.
    out << " help' class='help_line' style='display:none;'";
    if (n > 1) out << " colspan='" << n << "'";
    out << ">" << pgtsEndLine;
    out << "    <div class='help'>" << pgtsEndLine;
    renderDescription(description, line.depth);
    out << pgtsEndLine << "    </div>" << pgtsEndLine << "   </td>" << pgtsEndLine << "  </tr>"
        << pgtsEndLine;
}
