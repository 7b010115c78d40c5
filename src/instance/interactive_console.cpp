// The interactive console: statements typed line by line on the main text stream, run in the
// full-expression mode; a line typed without ";" echoes the values of its statements.
#include "core/t_string.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/mult_base.h"
#include "platform/pg_string.h"
#include "platform/text_stream.h"
#include "script/datatype.h"
#include "script/object_group_handle.h"

namespace {

// "W:" + the current group's name + ":" + ">". The current view's name between ":" and ">" is
// not shown yet, although the scene has render views now.
t_string consolePrompt(const VornScriptParser& p) {
    t_string prompt("W:");
    if (p.currentGroup) prompt += p.currentGroup->name;
    prompt += ":";
    prompt += ">";
    return prompt;
}

} // namespace

int VornScriptParser::addTrainlingSemicolon(t_string& line) {
    line.trimHeadWs();
    line.trimTailWs();
    if (line.isWhite()) return 0;
    const char* text = line.c_str();
    if (text[line.length() - 1] == ';') return 0;
    line += ";";
    return 1;
}

int VornScriptParser::interactive() {
    PGString* buffer = ki().root().createPGString();
    if (!buffer) return 0;
    buffer->increaseUseCount();
    const int savedMode = getPifcMode();
    const char* savedCursor = source->cursor();
    setPifcMode(modeExpression);

    PGTextStream& out = pout();
    bool lineRead = false;
    int result = 1;
    for (;;) {
        t_string prompt = consolePrompt(*this);
        if (!out.getLine(*buffer, prompt.c_str())) {
            // A stream that never gave a line cannot run the console; after lines were read,
            // the end of input closes it like `exit`.
            result = lineRead ? 1 : 0;
            break;
        }
        lineRead = true;
        if (out.interrupted()) break;

        t_string line(buffer->c_str());
        const int appended = addTrainlingSemicolon(line);
        if (line.isWhite()) continue;

        clearError();
        returning_ = false;
        source->setCursor(line.c_str());
        t_string values;
        bool valueShown = false;
        int statement;
        do {
            datatype* value = nullptr;
            statement = parseLine(nullptr, &value);
            if (appended && value) {
                t_string text;
                if (value->get(*getParser(), text)) values += text;
                values += ";";
                if (value->dtType() != 0) valueShown = true;
            }
            source->freeDt();
        } while (statement > 0);
        returning_ = false;

        if (ok()) {
            if (valueShown) out << "    " << line.c_str() << " = " << values.c_str() << pgtsEndLine;
            // The current group is not closed for adding after a line yet (so what was added
            // shows in the next render only after a render command closes it), although the
            // scene store's object groups can be closed now.
        } else {
            showError(line.c_str(), "Interactive", 0);
            clearError();
        }
        if (statement == resultEnd) break;
    }

    setPifcMode(savedMode);
    source->setCursor(savedCursor);
    buffer->decreaseUseCount();
    return result;
}
