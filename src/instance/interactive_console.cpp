// The interactive console: statements typed line by line on the main text stream, run in the
// full-expression mode; a line typed without ";" echoes the values of its statements.
#include "core/t_string.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/mult_base.h"
#include "platform/pg_string.h"
#include "platform/text_stream.h"
#include "render/previewer.h"
#include "render/render_info.h"
#include "render/scene.h"
#include "script/datatype.h"
#include "script/object_group_handle.h"

namespace {

// "W:", the current group, ":", the current view (with its previewer mark), ">".
t_string consolePrompt(const VornScriptParser& p) {
    StringRenderInfo prompt;
    RenderInfoPromptData data;
    data.view = p.view();
    data.group = p.currentGroup.get();
    prompt.prompt(data);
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

void VornScriptParser::restartPreviewer() {
    if (scene_) scene_->previewer().autoRestartNow();
}

int VornScriptParser::interactive() {
    // The preview renders on its own threads while the console waits for a line.
    restartPreviewer();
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
        // A preview window closed while the console waited goes now.
        if (scene_) scene_->destroyClosedPreviews(nullptr);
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
            // What the line added shows in the next render and in the preview.
            closeHolder();
        }
        restartPreviewer();
        // A statement stopped by a user interrupt says so as a script would.
        if (takeInterruptError()) showInterrupt();
        if (!ok()) {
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
