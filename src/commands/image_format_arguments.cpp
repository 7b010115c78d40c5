// The image format of a saved picture, chosen by script arguments (a format keyword with its
// flags or quality) or by the extension of a file name.
#include <cctype>

#include "instance/vorn_script_parser.h"

#include "bitmap/bmp_save_options.h"
#include "commands/sett_arguments.h"
#include "platform/text_stream.h"
#include "script/script_tokens.h"

namespace {

// Places of the formats in the output-format keyword table.
enum {
    formatBmp = 1,
    formatPng = 2,
    formatTga = 3,
    formatHdr = 4,
    formatExr = 5,
    formatJpg = 7,
    formatTif = 8
};

const char* const helpAlphaFlag = "Flags: +1  embed alpha channel";
const char* const help16BitFlag = "       +2  16 bit channels";

// The options every format choice starts from: colour, bmp, quality 95.
void resetOptions(bmp_save_options& o) {
    o.defaults();
    o.format.type = image_format_bmp;
}

// The value read, as the default text of the command reference.
void describeDefault(VornScriptParser& p, double value) {
    if (!p.prototyper()) return;
    t_string text;
    text += value;
    p.storeMeta(ParserInterface::metaDefault, text.c_str());
}

// A jpg quality: the fraction times 100 in single precision, truncated (0.95 gives 95).
int qualityPercent(double fraction) {
    float percent = static_cast<float>(fraction) * 100.0f;
    return truncateToInt(static_cast<double>(percent));
}

} // namespace

int VornScriptParser::parseImageFormat(bmp_save_options* options) {
    // The choice is made on a record of its own and handed over only when it was read whole: a
    // statement that fails half-way leaves the caller's options as they were.
    bmp_save_options chosen;
    resetOptions(chosen);
    int id = get_enum(tokens().s_outforms);
    chosen.format.setFormatFromParserEnum(id - 1);

    switch (id) {
    case formatBmp:
    case formatTga:
    case formatPng:
    case formatTif: {
        bool sixteen = id == formatPng || id == formatTif;
        storeMeta(ParserInterface::metaDescription, helpAlphaFlag);
        if (sixteen) storeMeta(ParserInterface::metaDescription, help16BitFlag);
        if (!notLineEnd()) break;
        double value = get_double();
        storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        storeMeta(ParserInterface::metaName, "flags");
        describeDefault(*this, value);
        uint32_t bits = static_cast<uint32_t>(truncateToInt(value)) & (sixteen ? 3u : 1u);
        chosen.format.flags |= bits;
        break;
    }
    case formatJpg: {
        double value = 0.95;
        // A fraction (0.95 is 95 %), taken as given: the JPEG encoder clamps what lies outside 1 to
        // 100 %. Only a value that is no number at all is refused.
        if (notLineEnd()) value = get_double(NumberRange::finite(), "JPEG quality");
        storeMeta(ParserInterface::metaName, "quality");
        describeDefault(*this, value);
        chosen.quality = qualityPercent(value);
        break;
    }
    default: // hdr and exr take nothing more
        break;
    }

    if (!executing()) return 0;
    int replaced = chosen.format.forceAvailableFormat(&pout());
    if (options) *options = chosen;
    return replaced;
}

int VornScriptParser::getImageFormatFromFilename(const char* name, bmp_save_options* options) {
    if (!name || !options) return 0;
    resetOptions(*options);
    t_string path(name);
    size_t dot = path.pathFindExtension();
    const char* text = path.c_str();
    if (text[dot] != '.') {
        // The name chooses no format: the default one is written under it.
        if (*text)
            pout() << "**! The file name '" << name
                   << "' has no extension: the picture is written in BMP format (give the name the "
                      "extension of the format wanted, such as .png)"
                   << pgtsEndLine;
        return 0;
    }

    // Keywords of the table are matched in lower case when the table is.
    t_string extension(text + dot + 1);
    TokenizerLazy& formats = tokens().s_outforms;
    if (formats.isLowercase()) {
        for (char* c = extension.get(); c && *c; ++c)
            *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    long id = static_cast<long>(formats.tokenize(extension.c_str(), 0));
    options->format.setFormatFromParserEnum(static_cast<int>(id) - 1);
    // A file of another format's bytes under this name is not the file asked for: an extension
    // that names no format is refused, as it was written. (A known format this build cannot write
    // is replaced with a warning, as a format keyword is.)
    if (options->format.type != image_format_none) {
        options->format.forceAvailableFormat(&pout());
    } else {
        t_string message("Image format '");
        message += text + dot + 1;
        message += "' of '";
        message += name;
        message += "' is not supported: give the file the extension of a format this build writes, such as .";
        message += image_format_info::extension(image_format_png);
        throwError(message.c_str());
    }
    return 0;
}

int VornScriptParser::parseImageFormatOrGetFromFilename(bmp_save_options* options, const char* name) {
    if (notLineEnd()) return parseImageFormat(options);
    if (executing()) return getImageFormatFromFilename(name, options);
    return 0;
}
