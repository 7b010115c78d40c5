// Test commands for the command-reference walk and its writers: handlers given as functions over
// a command table of the test's own, and a small fixed command set whose reference the writer
// tests compare with texts worked out by hand. Header-only so that it enters no library.
#pragma once

#include <functional>
#include <map>

#include "core/t_string.h"
#include "script/parse_error.h"
#include "script/parser_interface.h"
#include "script/scene_parser_base.h"
#include "script/symbol_name.h"
#include "script/tokenizer.h"

class ScriptedCommands : public SceneVectorAxisParser {
public:
    using Handler = std::function<int(ScriptedCommands&)>;

    explicit ScriptedCommands(const char** table)
        : SceneParserBase(nullptr), SceneVectorAxisParser(nullptr), commands(table, "cmd", true) {}

    // An id without a handler is a command that is not available (-4).
    int executeCommand(int id) override {
        auto found = handlers.find(id);
        return found == handlers.end() ? -4 : found->second(*this);
    }

    std::map<int, Handler> handlers;
    Tokenizer commands;
};

// plain:  a described number with a default, then an optional text; a "see" link.
// shape:  a new symbol's name and a kind: "ball" takes a radius, "box" a size vector, "cone" is
//         refused (wrong attribute order); descriptions for the command and for each kind.
// gone:   not available.
// note:   the rest of the statement is a comment.
// if:     one condition (its name is a C++ keyword).
// loop:   a code block.
inline const char* syntheticCommandTable[] = {"plain", "shape", "gone", "note", "if", "loop", nullptr};
inline const char* syntheticKindTable[] = {"box", "ball", "cone", nullptr};

struct SyntheticCommandSet {
    enum { cmdPlain = 1, cmdShape = 2, cmdGone = 3, cmdNote = 4, cmdIf = 5, cmdLoop = 6 };

    ScriptedCommands p{syntheticCommandTable};
    Tokenizer kinds{syntheticKindTable, "kinds", false};

    SyntheticCommandSet() {
        p.handlers[cmdPlain] = [](ScriptedCommands& c) {
            c.storeMeta(ParserInterface::metaDescription, "Counts things.\nsee:\nshape");
            c.get_double();
            c.storeMeta(ParserInterface::metaName, "count");
            c.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
            c.storeMeta(ParserInterface::metaDefault, "1");
            if (c.notLineEnd()) {
                t_string label;
                c.get_stringable(label);
                c.storeMeta(ParserInterface::metaName, "label");
            }
            return 1;
        };
        p.handlers[cmdShape] = [this](ScriptedCommands& c) {
            c.storeMeta(ParserInterface::metaDescription, "Makes a shape.");
            SymbolName name;
            c.getInitName(name);
            switch (c.source->getEnum(kinds)) {
            case 2:
                c.storeMeta(ParserInterface::metaDescription, "A 'round' one.");
                c.get_double();
                c.storeMeta(ParserInterface::metaName, "radius");
                break;
            case 1:
                c.storeMeta(ParserInterface::metaDescription, "example:\nshape s box (1,2,3);");
                c.get_vec();
                c.storeMeta(ParserInterface::metaName, "size");
                break;
            default:
                c.throwError(ParseError::WrongAttributeOrder);
                break;
            }
            return 1;
        };
        p.handlers[cmdNote] = [](ScriptedCommands& c) {
            c.storeMeta(ParserInterface::metaDescription, "A comment.");
            return 2;
        };
        p.handlers[cmdIf] = [](ScriptedCommands& c) {
            c.storeMeta(ParserInterface::metaDescription, "Tests.");
            c.get_double();
            c.storeMeta(ParserInterface::metaName, "condition");
            c.storeMeta(ParserInterface::metaTypeHint, _parse_subt_bool);
            return 1;
        };
        p.handlers[cmdLoop] = [](ScriptedCommands& c) {
            c.storeMeta(ParserInterface::metaDescription, "Repeats 'code'.");
            c.source->getSection(ParserInterface::sectionCode);
            return 3;
        };
    }
};
