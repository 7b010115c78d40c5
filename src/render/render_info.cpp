// Texts that describe a render, written as patterns with keys between percent signs: output file
// names, the text stamped onto saved images and the render-time line.
#include "render/render_info.h"

#include <cstring>
#include <ctime>

#include "bitmap/bmp_save_options.h"
#include "core/cpu_info.h"
#include "core/time_date_info.h"
#include "scene/render_host.h"
#include "render/previewer.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "script/object_group_handle.h"
#include "script/parse_tools.h"
#include "script/parser.h"
#include "script/script_symbol.h"
#include "script/script_tokens.h"

namespace {

// Ids of the key table, counting from 1.
enum RenderInfoKey : unsigned long {
    // Counting from 1 leaves 0 free: key stays 0 in renderInfoCat when there is no scene or token
    // table, matches no case and so takes the default branch.
    keyVer = 1,
    keyDays,
    keyHours,
    keyMins,
    keySecs,
    keyTime,
    keyFile,
    keyWidth,
    keyHeight,
    keyCentisecs,
    keySectime,
    keyVorn,
    keyThreads,
    keyGroup,
    keyPtime,
    keyBuild,
    keyNow,
    keyPrompt,
    // This id has no case in the switch, so it ends in the default branch like an unknown name.
    // Its place here keeps the values after it, such as 20 for keyFileFormat.
    keyRetired,
    keyFileFormat,
    keyCompiler,
    keyPlatform,
    keyExtension,
    keyFrame,
    keyBuffer,
    keyBr,
    keyArch,
    keyBusWidth,
    keyEndian,
    keyTicks,
    keyNowStamp,
    keyView,
    keyDq,
    keyCr,
    keyLf,
    keySq,
    keyLibraryDir,
    keyCpu,
};

constexpr size_t maxKeyLength = 127;

// A width of 0 writes the plain number. Any other width pads with zeros, so 3 with width 2 gives
// "03".
void appendNumber(t_string& out, uint64_t value, int width = 0) {
    t_string n;
    n.uint_init(value, width, 10, width ? '0' : 0);
    out += n;
}

// A frame number in five digits at least, never cut (frame 100000 keeps its six), so that every
// frame names a file of its own; a frame before 0 keeps its sign ahead of the digits (-00005).
void appendFrameNumber(t_string& out, int32_t frame) {
    // Widened to 64 bits before the sign is turned, because the negation of the lowest int32_t
    // does not fit in 32 bits.
    int64_t magnitude = frame;
    if (magnitude < 0) {
        out += "-";
        magnitude = -magnitude;
    }
    t_string digits;
    digits.uint_init(static_cast<uint64_t>(magnitude), 0, 10, 0);
    for (size_t n = digits.length(); n < 5; ++n)
        out += "0";
    out += digits;
}

// A single time part, or "#" before the view was ever rendered.
void appendTimePart(t_string& out, uint32_t t, uint64_t value) {
    // The test is on the whole time t, not on the part: a render of 3723456 ms has 0 days and must
    // print "0", not "#".
    if (t == 0)
        out += "#";
    else
        appendNumber(out, value);
}

// Appends the text of a script symbol's value; false when there is no such symbol or its value
// has no text form.
bool appendSymbol(t_string& out, Scene const* scene, char const* name) {
    if (!scene) return false;
    SymbolBaseHolder* symbols = scene->instance().globalSymbols();
    if (!symbols) return false;
    SymbolBase* found = symbols->find(name);
    if (!found) return false;
    ScriptSymbolCore const* core = static_cast<ScriptSymbol*>(found)->core;
    if (!core) return false;
    // The conversion to text needs a parser, so one is made from the instance's tokens, with null
    // for its other arguments.
    Parser conversion(nullptr, nullptr, scene->instance().tokens());
    // The text is collected apart from out, so that a failed conversion leaves out as it was and
    // the caller can write the key back instead.
    t_string text;
    if (!core->get(conversion, text)) return false;
    out += text;
    return true;
}

} // namespace

// Copies the runs between percent signs and hands the place after each sign to renderInfoCat,
// which says where to go on. Only the pattern is scanned, not the appended values, so a percent
// sign inside a value comes out as it is.
void StringRenderInfo::parseRenderInfo(char const* pattern, RenderInfoData const& data) {
    if (!pattern) return;
    char const* p = pattern;
    while (*p) {
        char const* percent = std::strchr(p, '%');
        if (!percent) {
            *this += p;
            return;
        }
        t_string run;
        run.cloneLimited(p, percent);
        *this += run;
        p = renderInfoCat(percent + 1, data);
    }
}

char const* StringRenderInfo::renderInfoCat(char const* text, RenderInfoData const& data) {
    // A doubled percent sign stands for one; the second one opens a further key when a name
    // follows it directly.
    if (*text == '%') {
        *this += "%";
        // Returning text leaves the second sign to be read as an opening one: "%%width%" gives
        // "%320" at width 320. This also serves getFilename, where the base "100%" with an added
        // "%frame%" becomes "100%00012" for frame 12. In "100%%" no name follows, so both signs
        // are passed.
        return ParseToolBox::isNameStart(text[1]) ? text : text + 1;
    }
    char const* cursor = text;
    // Blanks between the sign and the name are skipped, so "50% done" reads "done" as a key. If it
    // is unknown, it comes back as "50%done%", without the blank.
    BasicParseTools().skipWsc(&cursor);
    char const* begin = cursor;
    ParseToolBox::extractName(&cursor, nullptr);
    size_t length = static_cast<size_t>(cursor - begin);
    if (length == 0) {
        // A lone percent sign before something that is no name stays as it is.
        *this += "%";
        // Goes back to text rather than cursor, so that blanks skipped while looking for a name
        // are still copied by the caller.
        return text;
    }
    // Keeps the copy and its closing zero within the array. The cursor already stands behind the
    // whole name, so the cut part is dropped and not read as plain text.
    if (length > maxKeyLength) length = maxKeyLength;
    char name[maxKeyLength + 1];
    for (size_t i = 0; i < length; ++i) {
        char c = begin[i];
        // Keys match whatever their case because they are looked up in lower case. Script symbols
        // are looked up under the same lowered name, and an unknown name is also written back that
        // way.
        name[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    name[length] = 0;
    // The closing sign is optional; without it the pattern goes on right behind the name.
    if (*cursor == '%') ++cursor;

    RenderView* view = data.view;
    Scene* scene = view ? &view->scene() : nullptr;
    uint32_t const t = view ? view->renderTime : 0;
    // Without a view there is no scene, so even keys that need no view, such as "%file%", stay 0
    // and are written back as they are.
    unsigned long key = 0;
    if (scene && scene->instance().tokens())
        key = scene->instance().tokens()->s_render_infos.tokenize(name, 0);

    switch (key) {
    case keyVer:
        *this += "3.0 RC2+";
        break;
    case keyDays:
        appendTimePart(*this, t, t / 86400000u);
        break;
    case keyHours:
        appendTimePart(*this, t, t / 3600000u % 24u);
        break;
    case keyMins:
        appendTimePart(*this, t, t / 60000u % 60u);
        break;
    case keySecs:
        appendTimePart(*this, t, t / 1000u % 60u);
        break;
    case keyTime:
        // Days are left out here and the hours wrap at 24: 90061234 ms gives "01h 01min 01sec",
        // with the day shown by keyDays alone.
        if (t == 0) {
            *this += "##h ##min ##sec";
        } else {
            appendNumber(*this, t / 3600000u % 24u, 2);
            *this += "h ";
            appendNumber(*this, t / 60000u % 60u, 2);
            *this += "min ";
            appendNumber(*this, t / 1000u % 60u, 2);
            *this += "sec";
        }
        break;
    case keyFile:
        *this += data.file ? data.file : "<filename>";
        break;
    case keyWidth:
        if (view) appendNumber(*this, static_cast<uint32_t>(view->cd.renderWidth));
        break;
    case keyHeight:
        if (view) appendNumber(*this, static_cast<uint32_t>(view->cd.renderHeight));
        break;
    case keyCentisecs:
        // Gives one digit, the tenths of the second, cut and not rounded: 3723456 % 1000 is 456,
        // and 456 / 100 is 4.
        appendTimePart(*this, t, t % 1000u / 100u);
        break;
    case keySectime:
        if (t == 0) {
            *this += "#";
        } else {
            appendNumber(*this, t / 1000u % 60u);
            *this += ".";
            appendNumber(*this, t % 1000u / 100u);
        }
        break;
    case keyVorn:
        *this += (data.logo & 1) ? "\x01\x02\x03\x04" : "Vorn";
        break;
    case keyThreads:
        if (scene) *this += scene->threads();
        break;
    case keyGroup:
        if (data.group) *this += data.group->getDisplayableName();
        break;
    case keyPtime:
        // An unrendered view adds nothing here, unlike the "#" of the other time keys. With a file
        // set, the text is a stamp and may hold colons (01:02:03.4); otherwise it may become part
        // of a file name, so underscores are used (01_02_03.4).
        if (t != 0) {
            TimeDateInfo d;
            d.fromMilliseconds(t);
            *this += data.file ? d.format().text : d.formatUnderscored().text;
        }
        break;
    case keyBuild:
        *this += RenderHost::buildDate;
        break;
    case keyNow: {
        std::time_t now = std::time(nullptr);
        std::tm local;
        char text[64];
        // asctime_r ends its text with a line feed, which the trimming removes. If either call
        // fails, the key adds nothing.
        if (localtime_r(&now, &local) && asctime_r(&local, text)) {
            t_string stamp(text);
            stamp.trimHeadWs().trimTailWs();
            *this += stamp;
        }
        break;
    }
    case keyPrompt:
        prompt(data);
        break;
    case keyFileFormat:
    case keyExtension:
        if (data.imageFormat >= 0)
            *this += image_format_info::extension(static_cast<image_format>(data.imageFormat));
        break;
    case keyCompiler:
        *this += RenderHost::buildCompiler;
        break;
    case keyPlatform:
        if (scene) *this += scene->instance().platformname();
        break;
    case keyFrame:
        if (data.frame != RenderInfoData::noFrame) appendFrameNumber(*this, data.frame);
        break;
    case keyBuffer:
        if (data.buffer) {
            // Upper case is made on a copy, so the caller's buffer name stays unchanged.
            t_string upper(data.buffer);
            *this += upper.toUpper();
        }
        break;
    case keyBr:
    case keyLf:
        *this += "\n";
        break;
    case keyArch:
        *this += RenderHost::buildBus;
        *this += " ";
        *this += RenderHost::buildEndian;
        break;
    case keyBusWidth:
        *this += 64;
        break;
    case keyEndian:
        *this += "LE";
        break;
    case keyTicks:
        *this += static_cast<unsigned long>(t);
        break;
    case keyNowStamp: {
        t_string stamp;
        stamp.uint_init(static_cast<uint64_t>(std::time(nullptr)), 0, 35);
        *this += stamp;
        break;
    }
    case keyView:
        if (view) *this += view->name;
        break;
    case keyDq:
        *this += "\"";
        break;
    case keyCr:
        *this += "\r";
        break;
    case keySq:
        *this += "'";
        break;
    case keyLibraryDir:
        // Only an instance of a hosting application has a library directory.
        if (scene)
            if (const char* dir = scene->instance().libraryDir()) *this += dir;
        break;
    case keyCpu: {
        CpuInfoData cpu;
        cpu.set();
        t_string brand(cpu.name);
        brand.trimHeadWs().trimTailWs();
        *this += brand.isEmpty() ? "CPU" : brand.c_str();
        break;
    }
    default:
        // A name that is neither key nor usable symbol is put back between two percent signs, even
        // if the pattern had no closing one.
        if (!appendSymbol(*this, scene, name)) {
            *this += "%";
            *this += name;
            *this += "%";
        }
        break;
    }
    return cursor;
}

void StringRenderInfo::getFilename(char const* pattern, RenderInfoData const& data, char const* suffix) {
    // Emptied first, so a null or empty pattern gives an empty name. The pattern must therefore
    // not point into this string's own text.
    free();
    if (!pattern || !pattern[0]) return;
    t_string whole(pattern);
    size_t dot = whole.pathFindExtension();
    t_string base;
    base.cloneLimited(pattern, pattern + dot);
    char const* extension = pattern + dot;

    // Missing keys go onto the base, ahead of the extension, the buffer before the frame:
    // "out.exr" with "alpha" and frame 3 becomes "outALPHA00003.exr". The search is for the
    // lower-case spelling, so "%FRAME%" does not count as present and the number appears twice.
    if (data.buffer && !std::strstr(base.c_str(), "%buffer%")) base += "%buffer%";
    if (data.frame != 0 && data.frame != RenderInfoData::noFrame && !std::strstr(base.c_str(), "%frame%"))
        base += "%frame%";
    // Base and extension are expanded one after the other, which lets a suffix take the
    // extension's place without being expanded.
    parseRenderInfo(base.c_str(), data);
    if (suffix)
        *this += suffix;
    else
        parseRenderInfo(extension, data);
}

void StringRenderInfo::prompt(RenderInfoPromptData const& data) {
    *this += "W:";
    // A missing group or view leaves its place empty while the colons stay, as in "W::side>".
    if (data.group) *this += data.group->getDisplayableName();
    *this += ":";
    if (data.view) {
        *this += data.view->name;
        // While the previewer runs: does this view take part in it?
        if (data.view->scene().previewer().runState() == Previewer::running)
            *this += data.view->previewMode() ? "+" : "-";
    }
    *this += ">";
}
