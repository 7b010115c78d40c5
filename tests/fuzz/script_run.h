// Runs fuzz input as a script through a fresh instance (the script language registered as the
// program registers it) whose text stream discards what is printed and reports a user interrupt after a fixed
// number of polls, so that loops without end stop like a script the user interrupted.
#pragma once

#include <cstdio>

#include "commands/script_commands.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/mult_base.h"
#include "platform/text_stream.h"
#include "render/scene.h"

class BoundedStream : public PGStdioStream {
public:
    explicit BoundedStream(FILE* out) : PGStdioStream(nullptr, nullptr, out) {}
    bool interrupted() override { return ++polls > 20000 || PGStdioStream::interrupted(); }
    long polls = 0;
};

template <class Run> void runScript(Run run) {
    static MultLinux root;
    static FILE* sink = std::fopen("/dev/null", "w");
    registerScriptCommands();
    BoundedStream* stream = new BoundedStream(sink);
    stream->increaseUseCount();
    {
        winstance w(root, nullptr, stream, nullptr, nullptr, nullptr);
        w.reset(1);
        VornScriptParser parser(*w.scene());
        run(parser);
    }
    stream->decreaseUseCount();
}
