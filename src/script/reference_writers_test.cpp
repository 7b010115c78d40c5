// The command-reference writers over a small fixed command set: plain help, the HTML page, the
// styled HTML fragment and the C++ prototype sources, compared with texts worked out by hand.
#include <gtest/gtest.h>

#include <string>

#include "script/cpp_prototyper.h"
#include "script/help_prototyper.h"
#include "script/html_prototyper.h"
#include "script/parse_prototyper.h"
#include "script/script_test_support.h"
#include "script/test_support/scripted_commands.h"

namespace {

// Each test gets its own command set and stream, so a test may replace handlers in the set without
// touching the others.
struct WriterTest : ::testing::Test {
    SyntheticCommandSet set;
    CollectStream out;

    // The reference of one command (or all for a negative id) through the writer.
    void write(ProtoCmdListner& writer, int id) {
        // The reader belongs to one write, so the same writer can be used for several commands in
        // turn.
        pi_dtproto reader(&writer);
        set.p.displayCmds(set.p.commands, reader, id);
    }
};

// A keyword's number is its place in the table, so div is 4 although just three keywords are
// listed. The gap shows whether a writer uses the number or the place in the sorted list.
const char* opsTable[] = {"add", "mul", "", "div", nullptr};

// ---------------------------------------------------------------- plain help

TEST_F(WriterTest, PlainHelpOfTheWholeSet) {
    ParseHelpPrototyper writer(out, &set.p.commands, 0);
    write(writer, -1);
    // Commands come in sorted order, and the one without a handler leaves a warning instead of an
    // entry. In the second form of shape, the unchanged words become dots of the same width, 5 for
    // shape and 12 for #symbolName#, so box stands under ball. Descriptions of the keywords come
    // with their rows, and the command's own description closes the entry.
    EXPECT_EQ(out.text, "**! Command 'gone' unavailable\n"
                        "\n"
                        "--- if <bool> condition;\n"
                        " Tests.\n"
                        "\n"
                        "--- loop {code};\n"
                        " Repeats 'code'.\n"
                        "\n"
                        "--- note #comment#\n"
                        " A comment.\n"
                        "\n"
                        "--- plain <int> count=1[;]<stringable> label;\n"
                        " Counts things.\n"
                        " see:\n"
                        "  shape \n"
                        "\n"
                        "--- shape #symbolName#,ball,<double> radius;\n"
                        "   A 'round' one.\n"
                        "    ..... ............,box,<xyz> size;\n"
                        "   example:\n"
                        "    shape s box (1,2,3);\n"
                        " Makes a shape.\n"
                        "\n");
}

TEST_F(WriterTest, HelpMarkupLines) {
    // The expected indent is 1 + 2 * depth spaces, so depth 2 gives 5. Lines inside a code, table
    // or link block are set one space further in.
    struct Case {
        const char* description;
        int depth;
        const char* shown;
    } cases[] = {
        {"One line.", 0, " One line.\n"},
        {"Nested.", 2, "     Nested.\n"},
        // Only the lower-case word opens a code block.
        {"example:\nx = 1;", 0, " example:\n  x = 1;\n"},
        {"Example:\nx = 1;", 0, " Example:\n x = 1;\n"},
        {"code:\nx = 1;", 1, "   code:\n    x = 1;\n"},
        // A table runs while its lines hold "|".
        {"a | b\nc | d\nafter", 0, "  a | b\n  c | d\n after\n"},
        // A colon inside a line is text.
        {"time: 5 s", 0, " time: 5 s\n"},
        // Links name commands; a word that is no command is dropped with a warning.
        {"see:\nplain\nnosuch thing\nIF now", 0, " see:\n  plain \n**! Missing 'see:' link\n  if now\n"},
    };
    ParseHelpPrototyper writer(out, &set.p.commands, 0);
    for (const Case& c : cases) {
        out.text.clear();
        // A new processor for each case, so a code block or table opened by one description cannot
        // reach into the next. The writer is shared and supplies the stream and the command names.
        DescriptionProcessorHelp processor(writer, c.depth);
        processor.render(t_string(c.description));
        // In the last case "IF now" gives "if now": the lookup ignores case, and the name is
        // written as the command table has it. The bare word plain keeps a trailing space, since
        // the text after a link is empty there.
        EXPECT_EQ(out.text, c.shown) << c.description;
    }
}

TEST_F(WriterTest, KeywordListsOfPlainHelp) {
    Tokenizer ops(opsTable, "ops", false);
    Tokenizer unnamed(opsTable, nullptr, false);
    // The table without a group name comes first, to show that it is passed over without a heading
    // and does not end the listing.
    Tokenizer* tables[] = {&unnamed, &ops};
    ParseHelpPrototyper plain(out, nullptr, 0);
    displayKeywordLists(plain, tables, 2);
    // The keywords come in sorted order, not table order, so div stands before mul.
    EXPECT_EQ(out.text, "*** Vorn script keywords list:\n*** 'ops' keywords\n    add\n    div\n    mul\n");
    out.text.clear();
    // The numbers show that sorting leaves the values alone: the listing reads 1, 4, 2.
    ParseHelpPrototyper numbered(out, nullptr, ParseHelpPrototyper::flagNumbers);
    displayKeywordLists(numbered, tables, 2);
    EXPECT_EQ(out.text,
              "*** Vorn script keywords list:\n*** 'ops' keywords\n    add=1\n    div=4\n    mul=2\n");
}

// ---------------------------------------------------------------- HTML

TEST_F(WriterTest, HtmlPageOfOneCommand) {
    ParseHtmlPrototyper writer(out, &set.p.commands, 0);
    write(writer, SyntheticCommandSet::cmdShape);
    // A single command gets no page frame, just its heading and table. The table has four columns,
    // one for each argument with the command word. A keyword's description starts under its
    // keyword, so the row skips two columns and spans the other two, while the command's
    // description spans all four. In the second form, unchanged arguments leave empty cells, which
    // keeps box under ball.
    EXPECT_EQ(out.text, "<a name='shape'></a><h2>shape</h2>\n"
                        "<table>\n"
                        "<tr>\n"
                        "<td><code><font color='blue'><b>shape</b></font>&nbsp;\n"
                        "</code></td>\n"
                        "<td><code>#symbolName#,\n"
                        "</code></td>\n"
                        "<td><code><font color='blue'>ball</font>,\n"
                        "</code></td>\n"
                        "<td><code>&lt;<i>double</i>&gt;&nbsp;<b>radius</b>;\n"
                        "</code></td>\n"
                        "</tr>\n"
                        "<tr>\n"
                        "<td colspan='2'></td>\n"
                        "<td colspan='2'>&nbsp;&nbsp;A <b>round</b> one.<br/>\n"
                        "</td>\n"
                        "</tr>\n"
                        "<tr>\n"
                        "<td><code></code></td>\n"
                        "<td><code></code></td>\n"
                        "<td><code><font color='blue'>box</font>,\n"
                        "</code></td>\n"
                        "<td><code>&lt;<i>xyz</i>&gt;&nbsp;<b>size</b>;\n"
                        "</code></td>\n"
                        "</tr>\n"
                        "<tr>\n"
                        "<td colspan='2'></td>\n"
                        "<td colspan='2'>&nbsp;&nbsp;<b>example:<br/>\n"
                        "</b><code>shape&nbsp;s&nbsp;box&nbsp;(1,2,3);<br/>\n"
                        "</code></td>\n"
                        "</tr>\n"
                        "<tr>\n"
                        "<td colspan='4'>&nbsp;&nbsp;Makes a shape.<br/>\n"
                        "</td>\n"
                        "</tr>\n"
                        "</table>\n");
}

TEST_F(WriterTest, HtmlPageFrameAndFilter) {
    {
        ParseHtmlPrototyper writer(out, &set.p.commands, PrototyperFiltered::flagOnline);
        // The address has to be set before the walk, since the links are written along with the
        // commands. The command name is appended as it stands, so the address needs its closing
        // slash.
        writer.setOnlineAddress("http://docs.test/c/");
        write(writer, -1);
    }
    // This is a reference to the stream's text, not a copy, so the checks through it must come
    // before the text is cleared for the second writer.
    const std::string& page = out.text;
    EXPECT_EQ(
        page.rfind("<!DOCTYPE html>\n<html>\n<title>Vorn commands</title>\n<h1>Vorn commands</h1>\n", 0), 0u);
    // The closing tag and its line break are 8 characters. With the check of the beginning, this
    // shows that the frame encloses the whole page.
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
    EXPECT_EQ(page.find("gone"), std::string::npos) << "an unavailable command has no section";
    EXPECT_NE(page.find("</table>\n<b>online:</b><br/>\n<a href='http://docs.test/c/note'>wikipage</a>\n"),
              std::string::npos);
    // The comment mark shares the cell of the command word, because it is a separator and not an
    // argument with a column of its own.
    EXPECT_NE(
        page.find("<td><code><font color='blue'><b>note</b></font> <font color='green'>#comment#</font>\n"),
        std::string::npos);

    // With filter flag 0x100 and no masks set by the handlers, every command is hidden.
    out.text.clear();
    ParseHtmlPrototyper hidden(out, &set.p.commands, 0x100);
    write(hidden, -1);
    // The frame belongs to the listing and not to a command, so it remains when all commands are
    // filtered out.
    EXPECT_EQ(out.text,
              "<!DOCTYPE html>\n<html>\n<title>Vorn commands</title>\n<h1>Vorn commands</h1>\n</html>\n");
}

TEST_F(WriterTest, HtmlDescriptionMaskHidesDeeperDescriptions) {
    // "ball" is marked for another audience: its row stays, its description goes.
    set.p.handlers[SyntheticCommandSet::cmdShape] = [this](ScriptedCommands& c) {
        // Stored before the enumeration is asked for, this text belongs to the command itself. The
        // texts stored after getEnum belong to the chosen keyword.
        c.storeMeta(ParserInterface::metaDescription, "Makes a shape.");
        SymbolName name;
        c.getInitName(name);
        unsigned long kind = c.source->getEnum(set.kinds);
        c.storeMeta(ParserInterface::metaDescription, kind == 2 ? "Round." : "Square.");
        // The mask is stored for one keyword at its own depth, so it hides that description and
        // leaves the command and the other keywords alone.
        if (kind == 2) c.storeMeta(ParserInterface::metaVisibility, nullptr, 0x200);
        // Refusing number 3 drops that combination from the walk, so it gets neither a row nor a
        // description.
        if (kind == 3) c.throwError(ParseError::WrongAttributeOrder);
        return 1;
    };
    ParseHtmlPrototyper writer(out, &set.p.commands, 0);
    write(writer, SyntheticCommandSet::cmdShape);
    // The keyword is now the last argument, so it is closed by a semicolon where the full command
    // has a comma.
    EXPECT_NE(out.text.find("<font color='blue'>ball</font>;"), std::string::npos);
    EXPECT_EQ(out.text.find("Round."), std::string::npos);
    EXPECT_NE(out.text.find("Square."), std::string::npos);
}

// Single quotes give bold and double quotes italic, except in a code block, where quotes are plain
// characters and spaces become fixed ones. A leading bar makes an empty first cell, and the first
// line without a bar ends the table. In a "see" block the first word of a line becomes the link
// and the rest follows as text.
TEST_F(WriterTest, HtmlMarkupLines) {
    struct Case {
        const char* description;
        const char* shown;
    } cases[] = {
        {"A 'bold' and \"italic\" word.", "A <b>bold</b> and <i>italic</i> word.<br/>\n"},
        // Quotes left open are closed at the end of the line.
        {"It's", "It<b>s</b><br/>\n"},
        {"code:\n'a' \"b\" c", "<b>code:<br/>\n</b><code>'a'&nbsp;\"b\"&nbsp;c<br/>\n</code>"},
        {"|x|y\nz", "<table>\n<tr><td></td><td>x</td><td>y</td></tr></table>\nz<br/>\n"},
        {"x|y", "<table>\n<tr><td>x</td><td>y</td></tr></table>\n"},
        {"see:\nplain rest", "<b>see:<br/>\n</b><a href='#plain'>plain</a>\nrest<br/>\n"},
    };
    ParseHtmlPrototyper writer(out, &set.p.commands, 0);
    for (const Case& c : cases) {
        out.text.clear();
        DescriptionProcessorHtml processor(writer, 0);
        processor.render(t_string(c.description));
        // The cases "x|y" and "code:" end inside a table and a code block. Their closing tags are
        // part of the expected text, so the open mode has to be closed before the comparison.
        processor.closeOpenMode();
        EXPECT_EQ(out.text, c.shown) << c.description;
    }
}

TEST_F(WriterTest, StyledFragmentOfOneCommand) {
    // The first flag asks for the link to the online page, the second for the group name in front
    // of each keyword, here "kinds:".
    ParseStyledHtmlPrototyper writer(out, &set.p.commands,
                                     PrototyperFiltered::flagOnline | PrototyperFiltered::flagGroupNames);
    writer.setOnlineAddress("http://docs.test/c/");
    write(writer, SyntheticCommandSet::cmdShape);
    // Unlike the plain page, this form puts the command's description and the link before the
    // table. Each keyword's help sits in a hidden row whose id is made of group and keyword, such
    // as "kinds_ball help". The click handler of the keyword's cell passes the same id, so the two
    // texts must stay equal or the row cannot be shown.
    EXPECT_EQ(
        out.text,
        "<div class='title'>shape</div>\n"
        "<div class='cmdDescription'>\n"
        "&nbsp;&nbsp;Makes a shape.<br/>\n"
        "\n"
        "</div>\n"
        "<a class='wikiLink' href='http://docs.test/c/shape'>wikipage</a>\n"
        "<table class='command_proto' id='shape' border=0 cellpadding=0 cellspacing=0>\n"
        " <tbody>\n"
        "  <tr valign='bottom'>\n"
        "   <td><code class='arguments'><code class='enumerateCommand'>shape</code>&nbsp;\n"
        "   </code></td>\n"
        "   <td><code class='arguments'><code class='newSymbol'>#symbolName#</code>,\n"
        "   </code></td>\n"
        "   <td class='description' onclick=\"show('kinds_ball help')\"><code class='arguments'>"
        "<code class='enumerateSubGroup'>kinds:</code><code class='enumerateSubType'>ball</code>,\n"
        "   </code></td>\n"
        "   <td><code class='arguments'><code class='typeName double'>&lt;double&gt;</code>&nbsp;"
        "<code class='argument double'>radius</code>;\n"
        "   </code></td>\n"
        "  </tr>\n"
        "  <tr>\n"
        "   <td colspan='2'></td>\n"
        "   <td valign='bottom' id='kinds_ball help' class='help_line' style='display:none;' colspan='2'>\n"
        "    <div class='help'>\n"
        "&nbsp;&nbsp;A <b>round</b> one.<br/>\n"
        "\n"
        "    </div>\n"
        "   </td>\n"
        "  </tr>\n"
        "  <tr valign='bottom'>\n"
        "   <td></td>\n"
        "   <td></td>\n"
        "   <td class='description' onclick=\"show('kinds_box help')\"><code class='arguments'>"
        "<code class='enumerateSubGroup'>kinds:</code><code class='enumerateSubType'>box</code>,\n"
        "   </code></td>\n"
        "   <td><code class='arguments'><code class='typeName xyz'>&lt;xyz&gt;</code>&nbsp;"
        "<code class='argument xyz'>size</code>;\n"
        "   </code></td>\n"
        "  </tr>\n"
        "  <tr>\n"
        "   <td colspan='2'></td>\n"
        "   <td valign='bottom' id='kinds_box help' class='help_line' style='display:none;' colspan='2'>\n"
        "    <div class='help'>\n"
        "&nbsp;&nbsp;<b>example:<br/>\n"
        "</b><code>shape&nbsp;s&nbsp;box&nbsp;(1,2,3);<br/>\n"
        "</code>\n"
        "    </div>\n"
        "   </td>\n"
        "  </tr>\n"
        " </tbody>\n"
        "</table>\n");
}

TEST_F(WriterTest, StyledEnumerationWithoutDescriptionHasNoClickHandler) {
    // This handler stores no description, neither for the command nor for a keyword, so both
    // places have to show the missing form.
    set.p.handlers[SyntheticCommandSet::cmdShape] = [this](ScriptedCommands& c) {
        c.source->getEnum(set.kinds);
        return 1;
    };
    ParseStyledHtmlPrototyper writer(out, &set.p.commands, 0);
    write(writer, SyntheticCommandSet::cmdShape);
    EXPECT_NE(out.text.find("<div class='cmdDescriptionMissing'></div>\n"), std::string::npos);
    // Without the group-name flag the cell holds the keyword alone, with no "kinds:" before it.
    EXPECT_NE(out.text.find("   <td class='descriptionMissing'><code class='arguments'><code "
                            "class='enumerateSubType'>ball</code>;\n"),
              std::string::npos);
    // There is no help row to open, so a click handler would point at an id that is not in the
    // page.
    EXPECT_EQ(out.text.find("onclick"), std::string::npos);
}

// ---------------------------------------------------------------- C++ prototypes

TEST_F(WriterTest, PrototypesHeader) {
    // With flags 0 the writer produces the class declaration, and the same 0 stands as the second
    // number in the regenerate line of the expected text.
    ParseCppPrototyper writer(out, 0);
    write(writer, -1);
    // The command if gets an underscore because it is a C++ keyword, and loop is left out because
    // it takes a code block. For plain, the statement may end after count, which gives the short
    // overload, and the text argument then gives a wide and a narrow one. The keyword of shape
    // goes into the method name and is no parameter.
    EXPECT_EQ(out.text, "#ifndef VORN_COMMANDS_PROTOS_H\n"
                        "#define VORN_COMMANDS_PROTOS_H\n"
                        "\n"
                        "/*\n"
                        " Vorn script prototypes header\n"
                        "  generated from Vorn\n"
                        "  use\n"
                        "   vorn -c \"commandsprotos 2,0,'wprotos.h';\"\n"
                        "  to regenerate\n"
                        "*/\n"
                        "\n"
                        "#include \"wprotosinc.h\"\n"
                        "\n"
                        "namespace Vorn{\n"
                        "\n"
                        "class Protos : public ProtoBase{\n"
                        "protected:\n"
                        " Protos(){\n"
                        " }\n"
                        "public:\n"
                        " void if_(bool condition);\n"
                        " void note();\n"
                        " void plain(int count);\n"
                        " void plain(int count,const wchar_t* label);\n"
                        " void plain(int count,const char* label);\n"
                        " void shape_ball(Symbol& s1,double radius);\n"
                        " void shape_box(Symbol& s1,const Vector& size);\n"
                        "};\n"
                        "\n"
                        "}; // namespace Vorn\n"
                        "\n"
                        "#endif\n");
}

TEST_F(WriterTest, PrototypesImplementationOfFreeFunctions) {
    // The three flags add up to 26, the number printed in the regenerate line. Changing a flag's
    // value therefore changes this expected text too.
    ParseCppPrototyper writer(out, ParseCppPrototyper::flagSource | ParseCppPrototyper::flagHandle |
                                       ParseCppPrototyper::flagExport);
    write(writer, -1);
    // The function names carry the number of parameters after the handle, and u marks the wide
    // text, so plain1, plain2u and plain2 differ by name and not just by parameters. The keyword
    // is not counted: shape2_ball has s1 and radius. It is passed on in the call chain at its
    // place between them. The new symbol is registered after parse, once the command has been run.
    EXPECT_EQ(out.text,
              "/*\n"
              " Vorn script prototypes implementation\n"
              "  generated from Vorn\n"
              "  use\n"
              "   vorn -c \"commandsprotos 2,26,'wprotos.cpp';\"\n"
              "  to regenerate\n"
              "*/\n"
              "\n"
              "#include \"wprotosimp.h\"\n"
              "#include \"wprotosexp.h\"\n"
              "\n"
              "using namespace Vorn;\n"
              "\n"
              "VORNCEXPORT(void) if1(VornProtoHandle kph,bool condition){\n"
              " (((Protos*)kph)->buffer() + VornCmd(if) + condition).parse();\n"
              "}\n"
              "VORNCEXPORT(void) note0(VornProtoHandle kph){\n"
              " (((Protos*)kph)->buffer() + VornCmd(note)).parse();\n"
              "}\n"
              "VORNCEXPORT(void) plain1(VornProtoHandle kph,int count){\n"
              " (((Protos*)kph)->buffer() + VornCmd(plain) + count).parse();\n"
              "}\n"
              "VORNCEXPORT(void) plain2u(VornProtoHandle kph,int count,const wchar_t* label){\n"
              " (((Protos*)kph)->buffer() + VornCmd(plain) + count + label).parse();\n"
              "}\n"
              "VORNCEXPORT(void) plain2(VornProtoHandle kph,int count,const char* label){\n"
              " (((Protos*)kph)->buffer() + VornCmd(plain) + count + label).parse();\n"
              "}\n"
              "VORNCEXPORT(void) shape2_ball(VornProtoHandle kph,Symbol& s1,double radius){\n"
              " (((Protos*)kph)->buffer() + VornCmd(shape) + s1 + Enums::kinds_ball + radius).parse();\n"
              " s1.registerSymbol();\n"
              "}\n"
              "VORNCEXPORT(void) shape2_box(VornProtoHandle kph,Symbol& s1,const Vector& size){\n"
              " (((Protos*)kph)->buffer() + VornCmd(shape) + s1 + Enums::kinds_box + size).parse();\n"
              " s1.registerSymbol();\n"
              "}\n");
}

TEST_F(WriterTest, PrototypeFlagsOfOneCommand) {
    // One command written under one set of flags. A single command comes without the file frame,
    // so the expected text is the bare declaration or definition. Flags 0x38 are 0x18 with 0x20
    // added, which turns the forwarding method into a declaration of the free function. In 0x6,
    // the source bit 2 is joined by 4, which makes the definition inline.
    struct Case {
        int id;
        int flags;
        const char* written;
    } cases[] = {
        // A class method forwarding to the free function (the count only in the callee's name).
        {SyntheticCommandSet::cmdIf, 0x18,
         " void if_(bool condition){\n   ::if1((VornProtoHandle)this,condition);\n }\n"},
        {SyntheticCommandSet::cmdIf, 0x38, "VORNCEXPORT(void) if1(VornProtoHandle kph,bool condition);\n"},
        {SyntheticCommandSet::cmdIf, 0x6,
         "inline void Protos::if_(bool condition){\n (buffer() + VornCmd(if) + condition).parse();\n}\n"},
        // Without wide variants; without narrow ones a text prefix has only the wide form.
        {SyntheticCommandSet::cmdPlain, 0x100,
         " void plain(int count);\n void plain(int count,const char* label);\n"},
        {SyntheticCommandSet::cmdPlain, 0x200,
         " void plain(int count);\n void plain(int count,const wchar_t* label);\n"},
        // Code blocks cannot be composed.
        {SyntheticCommandSet::cmdLoop, 0, ""},
    };
    for (const Case& c : cases) {
        out.text.clear();
        // The flags are fixed when the writer is made, so each case needs its own.
        ParseCppPrototyper writer(out, c.flags);
        write(writer, c.id);
        // For plain, the short overload without text appears under both flags, since leaving out
        // wide or narrow forms concerns just the variants with a text argument.
        EXPECT_EQ(out.text, c.written) << c.id << " flags " << c.flags;
    }
}

TEST_F(WriterTest, KeywordHeaderAndStrings) {
    Tokenizer ops(opsTable, "ops", false);
    Tokenizer unnamed(opsTable, nullptr, false);
    // The unnamed table stands last here and must leave no trace, neither an enum nor an operator.
    Tokenizer* tables[] = {&ops, &unnamed};
    {
        ParseCppPrototyper writer(out, 0);
        displayKeywordLists(writer, tables, 2);
    }
    // The enum is in sorted order, so each value is written out, and the last has no comma. The
    // function toString takes 1 from the code because the strings start at index 0: div is 4 and
    // reads index 3. The named table is used in two places, inside the class for its enum and
    // after the class for its operator.
    EXPECT_EQ(out.text, "#ifndef VORN_COMMANDS_ENUMS_H\n"
                        "#define VORN_COMMANDS_ENUMS_H\n"
                        "\n"
                        "/*\n"
                        " Vorn script keywords header\n"
                        "  generated from Vorn\n"
                        "  use\n"
                        "   vorn -c \"commandsprotos 2,0,'wcmds.h';\"\n"
                        "  to regenerate\n"
                        "*/\n"
                        "\n"
                        "#include \"wcmdsinc.h\"\n"
                        "\n"
                        "namespace Vorn{\n"
                        "\n"
                        "class Enums{\n"
                        "public:\n"
                        " enum ops_code{\n"
                        "  ops_add=1,\n"
                        "  ops_div=4,\n"
                        "  ops_mul=2\n"
                        " };\n"
                        "\n"
                        " static const char* ops_strings[];\n"
                        "\n"
                        " static const char* toString(ops_code code){\n"
                        "  return ops_strings[(int)code-1];\n"
                        " }\n"
                        "\n"
                        "};\n"
                        "\n"
                        "CommandBuffer& operator+(CommandBuffer& b,Enums::ops_code c);\n"
                        "};\n"
                        "\n"
                        "#endif\n");
    out.text.clear();
    {
        // The source flag selects the definitions that go with the header, and the 2 in the
        // regenerate line is its value.
        ParseCppPrototyper writer(out, ParseCppPrototyper::flagSource);
        displayKeywordLists(writer, tables, 2);
    }
    // Unlike the enum, the strings keep table order, because toString finds them by number. The 0
    // holds index 2, so div stays at index 3, where code 4 looks for it. Sorting this list or
    // dropping the 0 would give wrong names.
    EXPECT_EQ(out.text, "/*\n"
                        " Vorn script commands list implementation\n"
                        "  generated from Vorn\n"
                        "  use\n"
                        "   vorn -c \"commandsprotos 2,2,'wcmds.cpp';\"\n"
                        "  to regenerate\n"
                        "*/\n"
                        "\n"
                        "#include \"wcmdsimp.h\"\n"
                        "\n"
                        "using namespace Vorn;\n"
                        "\n"
                        "const char* Enums::ops_strings[]={\n"
                        " \"add\",\n"
                        " \"mul\",\n"
                        " 0,\n"
                        " \"div\"\n"
                        "};\n"
                        "\n"
                        "CommandBuffer& operator+(CommandBuffer& b,Enums::ops_code c){\n"
                        " b.addEnum(c,Enums::toString(c));\n"
                        " return b;\n"
                        "}\n"
                        "\n");
}

} // namespace
