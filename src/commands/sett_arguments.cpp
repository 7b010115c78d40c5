// The readers every sub-command of the settings command shares: one value each, read in every
// mode and described for the command reference, and the failure texts of loads and writes.
#include "commands/sett_arguments.h"

#include <cmath>
#include <cstdio>

#include "bitmap/bitmap.h"
#include "bitmap/image_codecs.h"
#include "cext/cext_file_replacer.h"
#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "cext/file_path_holder.h"
#include "instance/embedded_scripts.h"
#include "commands/settings_readers.h"
#include "instance/winstance.h"
#include "render/wsettings.h"
#include "render/scene.h"
#include "scene/bitmap_holder.h"
#include "script/script_tokens.h"

namespace settings_args {

int readInt(VornScriptParser& p, const char* name) {
    double value = p.get_double();
    p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
    if (name) p.storeMeta(ParserInterface::metaName, name);
    return truncateToInt(value);
}

int readOptionalInt(VornScriptParser& p, const char* name, int fallback, bool* chain) {
    double value = fallback;
    bool given = (!chain || *chain) && p.notLineEnd();
    if (chain) *chain = given;
    if (given) value = p.get_double();
    p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
    if (name) p.storeMeta(ParserInterface::metaName, name);
    // The reference shows the value taken when the argument is left out, whatever its example
    // statement gives.
    char shown[32];
    std::snprintf(shown, sizeof shown, "%d", p.prototyper() ? fallback : truncateToInt(value));
    p.storeMeta(ParserInterface::metaDefault, shown);
    return truncateToInt(value);
}

bool checkIntRange(VornScriptParser& p, double value, int low, int high, const char* what) {
    return p.checkCountIn(value, what, low, high);
}

int readIntIn(VornScriptParser& p, const char* name, int low, int high, const char* what, bool* ok) {
    double value = p.get_double_unchecked();
    p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
    if (name) p.storeMeta(ParserInterface::metaName, name);
    *ok = p.ok() && checkIntRange(p, value, low, high, what);
    return *ok ? truncateToInt(value) : low;
}

bool readBool(VornScriptParser& p, const char* name) {
    double value = p.get_double();
    p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_bool);
    if (name) p.storeMeta(ParserInterface::metaName, name);
    return value != 0.0;
}

bool checkFiniteSetting(VornScriptParser& p, double value, const char* name) {
    if (!p.executing() || std::isfinite(static_cast<float>(value))) return true;
    char shown[32];
    if (std::isnan(value))
        std::snprintf(shown, sizeof shown, "nan");
    else
        std::snprintf(shown, sizeof shown, "%g", value);
    char text[160];
    std::snprintf(text, sizeof text, "%s%s%s is not a finite number", name ? name : "Value",
                  name ? " value " : " ", shown);
    p.throwError(text);
    return false;
}

float readFloatToCheck(VornScriptParser& p, const char* name) {
    double value = p.get_double_unchecked();
    if (name) p.storeMeta(ParserInterface::metaName, name);
    return static_cast<float>(value);
}

float readFloat(VornScriptParser& p, const char* name) {
    double value = p.get_double_unchecked();
    if (name) p.storeMeta(ParserInterface::metaName, name);
    // Not a number, infinity or a value beyond single precision: stored, it would quietly switch
    // the setting's work off or blacken the picture.
    checkFiniteSetting(p, value, name);
    return static_cast<float>(value);
}

void notAvailable(VornScriptParser& p, int id) {
    if (!p.executing()) return;
    const char* word = p.tokens().s_sett_cmds.keywordText(static_cast<unsigned long>(id));
    t_string message("Command 'sett ");
    message += word ? word : "";
    message += "' is not available in this build";
    p.throwError(message.c_str());
}

void describeCommand(VornScriptParser& p, const char* text) {
    p.storeMeta(ParserInterface::metaDescription, text);
}

void describeArgument(VornScriptParser& p, const char* hint, const char* name, const char* fallback) {
    if (hint) p.storeMeta(ParserInterface::metaTypeHint, hint);
    p.storeMeta(ParserInterface::metaName, name);
    if (fallback && p.prototyper()) p.storeMeta(ParserInterface::metaDefault, fallback);
}

const char* imageLoadFailure(VornScriptParser& p, const char* file) {
    (void)p;
    if (!file || !*file) return image_codec::notFound;
    // The load just made says what went wrong: the file is not opened again (a pipe would wait
    // for a writer, a device be read anew). A read stopped before the file's end (at the bound of
    // image files, by a terminate request) says why; a file read whole held no readable image.
    std::string const& stopped = image_codec::lastReadFailure();
    return stopped.empty() ? "not a readable image" : stopped.c_str();
}

t_string imageLoadMessage(VornScriptParser& p, const char* what, const char* file) {
    t_string message(what);
    message += " '";
    message += file;
    message += "': ";
    message += imageLoadFailure(p, file);
    return message;
}

t_string fileFailure(const char* what, const char* file, int systemError) {
    t_string message(what);
    message += " '";
    message += file;
    message += "'";
    if (systemError != 0) {
        char buffer[128];
        message += ": ";
        message += cextErrorText(systemError, buffer, sizeof buffer);
    }
    return message;
}

void describeFlags(VornScriptParser& p, const char* heading, const FlagLine* lines, size_t count,
                   size_t nameWidth, size_t valueWidth, const char* tail) {
    if (!p.prototyper()) return;
    t_string text(heading);
    for (size_t i = 0; i < count; ++i) {
        const FlagLine& line = lines[i];
        text += line.name;
        for (size_t n = t_string::strlenSafe(line.name); n < nameWidth; ++n)
            text += " ";
        text += " | 0x";
        char hex[12];
        int length = std::snprintf(hex, sizeof hex, "%X", line.value);
        text += hex;
        for (size_t n = length > 0 ? static_cast<size_t>(length) : 0; n < valueWidth; ++n)
            text += " ";
        text += " - ";
        text += line.description;
        text += "\n";
    }
    if (tail) text += tail;
    p.storeMeta(ParserInterface::metaDescription, text.c_str());
}

} // namespace settings_args
