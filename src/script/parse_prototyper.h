// The prototype reader: the argument source under which command handlers run
// to describe themselves. Handlers meet it only through SceneParserBase
// (storeMeta and displayCmds); the walk over a command's variants and the
// listeners that turn it into help text build on this interface.
#pragma once

#include <cstdint>

#include "script/parser_interface.h"

class SceneParserBase;
class Tokenizer;

class ParsePrototyper : public ParserInterface {
public:
    ParsePrototyper* prototyper() override { return this; }

    // Attaches a name, type hint, default, extra text, description or
    // visibility mask (ParserInterface::meta_id) to what is being described.
    virtual void storeMeta(int id, const char* text, uint64_t value) = 0;
    // Announces the start (true) or the end (false) of a whole command list.
    virtual void globalHead(bool start, const char* name) = 0;
    // Runs the walk over every variant of one command of the tokenizer.
    virtual void process(Tokenizer& tokenizer, unsigned long id, SceneParserBase& commandParser) = 0;
};
