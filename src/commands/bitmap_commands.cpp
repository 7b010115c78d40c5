// The bitmap commands: `bitmap` declares a symbol over a new, loaded, copied, compressed or
// wrapped bitmap of the scene's registry; `bitmapData` writes pixels from a data section (the
// form a saved bitmap script takes); `bitmapOp` draws into a bitmap, copies, resizes, loads and
// saves it, post-processes it and shows it in the current view's preview.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cfloat>
#include <new>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_bitplane.h"
#include "bitmap/bitmap_types.h"
#include "bitmap/bitmap_view.h"
#include "bitmap/bmp_save_options.h"
#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "cext/file_path_holder.h"
#include "commands/scene_content_commands.h"
#include "core/terminate_request.h"
#include "commands/sett_arguments.h"
#include "commands/settings_readers.h"
#include "commands/symbol_creation.h"
#include "instance/embedded_scripts.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "platform/text_stream.h"
#include "render/preview.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/wsettings.h"
#include "scene/bitmap_holder.h"
#include "shapes/displace_map.h"
#include "script/script_tokens.h"
#include "script/shader_node.h"
#include "script/symbol_name.h"
#include "script/symbol_objects.h"

namespace {

using settings_args::describeArgument;
using settings_args::describeCommand;
using settings_args::fileFailure;
using settings_args::readFloat;
using settings_args::readInt;

// Sub-keywords of `bitmap`.
enum BitmapKind {
    kindLoad = 1,
    kindCharGray,
    kindCharRgba,
    kindFloatGray,
    kindFloatRgb,
    kindFloatRgba,
    kindCompress,
    kindCopy,
    kindAlphaMap,
    kindBumpMap,
    kindCopyView,
    kindBitPlane
};

// Operations of `bitmapOp`.
enum BitmapOp {
    opPlot = 1,
    opCopy,
    opShow,
    opShowZ,
    opShowAlpha,
    opShowDirections,
    opCopyView,
    opLoad,
    opSave,
    opProcess,
    opResize,
    opLine,
    opCircle,
    opFill,
    opClear,
    opFlush,
    opShowHit,
    opSaveScript,
    opSaveRaw,
    opLoadRaw,
    opBlit
};

// Places in the output-channel table that pick another pixel format for a copy of the view.
enum { channelColour = 1, channelAlpha = 2, channelDepth = 4, channelRgba = 33, channelPreview = 34 };

constexpr float sideMax = Bitmap::scriptSideMax;
constexpr double pixelsMax = Bitmap::scriptPixelsMax;

// A two-component point or size, named for the reference.
vec2d readPair(VornScriptParser& p, const char* name) {
    vec2d v = p.getVec2d();
    p.storeMeta(ParserInterface::metaName, name);
    return v;
}

t_string readText(VornScriptParser& p, const char* name) {
    t_string text;
    p.get_stringable(text);
    p.storeMeta(ParserInterface::metaName, name);
    return text;
}

// Whole pixels of a script coordinate (truncated; saturating far outside any bitmap).
int pixel(float v) {
    return truncateToInt(static_cast<double>(v));
}

// The size of a new or resized bitmap: each side at least 1, truncated; false when the bitmap
// could not hold that many pixels.
bool bitmapSize(vec2d size, int& w, int& h) {
    float x = size.x >= 1.0f ? size.x : 1.0f;
    float y = size.y >= 1.0f ? size.y : 1.0f;
    if (!(x < sideMax && y < sideMax)) return false;
    w = static_cast<int>(x);
    h = static_cast<int>(y);
    return double(w) * double(h) <= pixelsMax;
}

// A size past the bounds is the script's to mend: say which size and what the bounds are.
void refuseTooLarge(VornScriptParser& p, vec2d size) {
    char text[200];
    std::snprintf(
        text, sizeof text,
        "Bitmap size (%g, %g) is too large: each side must be below %d and the picture at most %.0f "
        "pixels",
        static_cast<double>(size.x), static_cast<double>(size.y), static_cast<int>(sideMax), pixelsMax);
    p.throwError(text);
}

// A new bitmap of the pixel-format keyword, not yet given pixels.
Bitmap* newOfKind(int kind) {
    switch (kind) {
    case kindCharGray:
        return new (std::nothrow) BitmapCharGray;
    case kindCharRgba:
        return new (std::nothrow) BitmapCharRGBA;
    case kindFloatGray:
        return new (std::nothrow) BitmapFloatGray;
    case kindFloatRgb:
        return new (std::nothrow) BitmapFloatRGB;
    case kindBitPlane:
        return new (std::nothrow) BitmapBitplane;
    default:
        return new (std::nothrow) BitmapFloatRGBA;
    }
}

// The pixel format that holds a copy of an output channel (its place in the channel table).
Bitmap* newForChannel(int channel) {
    switch (channel) {
    case channelAlpha:
    case channelDepth:
        return newOfKind(kindFloatGray);
    case channelRgba:
        return newOfKind(kindFloatRgba);
    case channelPreview:
        return newOfKind(kindCharRgba);
    default:
        return newOfKind(kindFloatRgb);
    }
}

// ---- bitmap ----

// The error of a bitmap that got no pixels: past the memory budget of a scene file's scripts, or
// past the machine's memory.
void noMemoryForBitmap(VornScriptParser& p, int w, int h) {
    char text[160];
    MemoryBudget* budget = EmbeddedScriptGuard::budget();
    if (budget && budget->passed()) {
        budget->tell(); // said here, not again when the chunk ends
        std::snprintf(text, sizeof text, "A bitmap of %d x %d pixels", w, h);
        p.throwError(EmbeddedScriptGuard::budgetPassed(text, *budget).c_str());
        return;
    }
    std::snprintf(text, sizeof text, "No memory for a bitmap of %d x %d pixels", w, h);
    p.throwError(text);
}

// A bitmap of a pixel format at the size that follows (1 x 1 without one).
Bitmap* createSized(VornScriptParser& p, int kind) {
    const char* word = p.tokens().s_bmps.keywordText(static_cast<unsigned long>(kind));
    if (p.prototyper()) {
        t_string text("Creates bitmap with '");
        text += word ? word : "";
        text += "' pixel format";
        describeCommand(p, text.c_str());
    }
    vec2d size(1.0f, 1.0f);
    if (p.notLineEnd()) size = readPair(p, "bmpSize");
    if (!p.executing()) return nullptr;
    int w = 0, h = 0;
    if (!bitmapSize(size, w, h)) {
        refuseTooLarge(p, size);
        return nullptr;
    }
    // A side below 1 is raised to 1: the script may have meant another size.
    if (!(size.x >= 1.0f && size.y >= 1.0f))
        p.pout() << "**! Bitmap size (" << static_cast<double>(size.x) << ", " << static_cast<double>(size.y)
                 << ") has a side below 1: the bitmap is made of " << w << " x " << h << " pixels"
                 << pgtsEndLine;
    Bitmap* b = newOfKind(kind);
    if (b) b->alloc(w, h);
    if (!b || !b->ok()) {
        delete b;
        noMemoryForBitmap(p, w, h);
        return nullptr;
    }
    return b;
}

// A view over a registered bitmap, registered itself when usable.
SharedLinkAuto<Bitmap> registerView(VornScriptParser& p, Bitmap* view, SharedLinkAuto<Bitmap> const& source,
                                    SymbolName const& name, const char* kind) {
    if (!view || !view->ok()) {
        delete view;
        p.throwError(ParseError::NoMemory);
        return SharedLinkAuto<Bitmap>();
    }
    t_string shown(name.get());
    shown += kind;
    shown += source.getLinkedName();
    shown += ")";
    return p.sc().bitmaps().addSymbol(view, shown.c_str());
}

// A file through the registry's cache; the error says which file gave nothing.
SharedLinkAuto<Bitmap> loadCached(VornScriptParser& p, SymbolName const& name) {
    describeCommand(p, "Loads bitmap from file via bitmap cache.");
    t_string file = readText(p, "filename");
    float time = 0.0f;
    if (p.notLineEnd()) time = readFloat(p, "time");
    if (!p.executing()) return SharedLinkAuto<Bitmap>();
    BitmapHolder& bitmaps = p.sc().bitmaps();
    if (EmbeddedScriptGuard::restricted(p.ki())) {
        // A scene file's script gets a bitmap of its own, not the cache's: drawing into it must
        // change neither the user's bitmap of that file nor the user's later loads of it.
        static const BitmapCompressionSettings keep = {0, 0, 0, 0};
        Bitmap* own = Bitmap::load(file.c_str(), *p.ki().paths(), keep, time);
        if (!own) {
            p.throwError(settings_args::imageLoadMessage(p, "Unable to load bitmap", file.c_str()).c_str());
            return SharedLinkAuto<Bitmap>();
        }
        return bitmaps.addSymbol(own, name.get());
    }
    SharedLinkAuto<Bitmap> link = bitmaps.load(file.c_str(), name.get(), time, 0);
    if (!link.get() && terminate_request::pending()) {
        // The read stopped at a terminate request: the script ends as an interrupted one.
        p.throwError(ParseError::InterruptedByUser);
    } else if (!link.get()) {
        p.throwError(settings_args::imageLoadMessage(p, "Unable to load bitmap", file.c_str()).c_str());
    } else if (bitmaps.isFallback(link)) {
        p.pout() << "**! Bitmap '" << file.c_str() << "' " << settings_args::imageLoadFailure(p, file.c_str())
                 << "; the replacement bitmap stands in" << pgtsEndLine;
    }
    return link;
}

// A copy of the current view's last rendered output.
Bitmap* copyOfView(VornScriptParser& p) {
    describeCommand(
        p, "Creates a copy of last rendered output in current view. Pixel format is adjusted automatically.");
    int channel = channelColour;
    if (p.notLineEnd()) channel = p.get_enum(p.tokens().s_outputChannels);
    p.previewersNotify(0, 0);
    if (!p.executing()) return nullptr;
    Bitmap* b = newForChannel(channel);
    if (!b) {
        p.throwError(ParseError::NoMemory);
        return nullptr;
    }
    // A preview raster that was never drawn copies nothing: that is no copy either.
    if (!p.view()->copyBuffer(channel - 1, *b) || !b->ok()) {
        delete b;
        p.throwError("Failed to copy render buffer");
        return nullptr;
    }
    return b;
}

} // namespace

void VornScriptParser::parseBitmap() {
    describeCommand(*this, "Creates bitmap object.");
    SymbolName name;
    getInitName(name);
    int kind = kindFloatRgba;
    if (notLineEnd()) kind = get_enum(tokens().s_bmps);

    SharedLinkAuto<Bitmap> link;
    Bitmap* made = nullptr; // new here; registered below
    switch (kind) {
    case kindLoad:
        link = loadCached(*this, name);
        break;
    case kindCharGray:
    case kindCharRgba:
    case kindFloatGray:
    case kindFloatRgb:
    case kindFloatRgba:
    case kindBitPlane:
        made = createSized(*this, kind);
        break;
    case kindCompress: {
        describeCommand(*this, "Compresses bitmap pixel format\nsee:\nsett bitmapPixelCompression");
        SharedLinkAuto<Bitmap> source = getBitmapLink();
        BitmapCompressionSettings settings = sett().bitmapCompression;
        if (notLineEnd()) parseBitmapPixelCompression(*this, settings);
        if (executing()) made = source.get()->compressOrClone(settings);
        break;
    }
    case kindCopy: {
        describeCommand(*this, "Creates a copy of given bitmap with the same pixel format");
        SharedLinkAuto<Bitmap> source = getBitmapLink();
        if (executing()) made = source.get()->clone();
        break;
    }
    case kindAlphaMap: {
        describeCommand(*this, "Creates view of given bitmap");
        SharedLinkAuto<Bitmap> source = getBitmapLink();
        float start = 0.0f, stop = 1.0f;
        if (notLineEnd()) {
            start = readFloat(*this, "alphaRangeStart");
            stop = readFloat(*this, "alphaRangeStop");
        }
        if (executing())
            link = registerView(*this, new (std::nothrow) BitmapViewAlpha(source, stop - start, start),
                                source, name, " alpha(");
        break;
    }
    case kindBumpMap: {
        describeCommand(*this, "Creates view of given bitmap");
        SharedLinkAuto<Bitmap> source = getBitmapLink();
        if (executing()) {
            // The view shows the source's gradient map, which is empty until it is filled.
            source.get()->initBumpMap();
            link = registerView(*this, new (std::nothrow) BitmapViewBump(source, 0.5f, 0.5f), source, name,
                                " bump(");
        }
        break;
    }
    case kindCopyView:
        made = copyOfView(*this);
        break;
    default: // an unknown word: the keyword reader said so
        break;
    }

    if (made) {
        if (executing())
            link = sc().bitmaps().addSymbol(made, name.get());
        else
            delete made;
    }
    if (!executing()) return;
    if (!link.get()) {
        throwError("Unable to create bitmap");
        return;
    }
    ScriptSymbol* symbol = newSymbol<sl_bitmap>(name, true);
    symbol->core->setsharedlink(link);
}

void parseBitmapData(VornScriptParser& p) {
    describeCommand(p, "Sets multiple pixels (in line-by-line order) on bitmap.");
    SharedLinkAuto<Bitmap> link = p.getBitmapLink();
    vec2d start = readPair(p, "startPoint");
    size_t count = p.getColorsVarlen();
    if (!p.executing()) return;
    Bitmap& b = *link.get();
    const int w = b.width(), h = b.height();
    int x = pixel(start.x), y = pixel(start.y);
    if (x < 0 || y < 0 || x >= w || y >= h) {
        p.throwError("Pixels does not fit on bitmap");
        return;
    }
    b.flushCaches();
    for (size_t i = 0; i < count && p.ok(); ++i) {
        if (y >= h) {
            p.throwError("Pixels does not fit on bitmap");
            return;
        }
        rgba c = p.vecToRgba(p.vectors.items[i], 1.0f);
        if (!p.ok()) return;
        b.putcol(x, y, c);
        if (++x == w) {
            x = 0;
            ++y;
        }
    }
}

namespace {

using settings_args::FlagLine;

const FlagLine rawFlags[] = {
    {"Binary", 0x2, "File is in binary format (text format if this bit is not set)"},
    {"LowByteFirst", 0x4, "File byte ordering is little endian (big endian if not set)"},
    {"DoublePrecision", 0x0, "RGBA values are stored as double precision floating point numbers"},
    {"FloatPrecision", 0x10, "RGBA values are stored as single precision floating point numbers"},
    {"HalfPrecision", 0x80, "RGBA values are stored as half precision floating point numbers"},
    {"IntPrecision", 0x20, "RGBA values are stored as 32 bit integers (4 bytes)"},
    {"ShortPrecision", 0x30, "RGBA values are stored as 16 bit integers (2 bytes)"},
    {"CharPrecision", 0x40, "RGBA values are stored as 8 bit integers (1 byte)"},
    {"NibblePrecision", 0x50, "RGBA values are stored as 4 bit nibbles (2 per byte)"},
    {"TouplePrecision", 0x60, "RGBA values are stored as 2 bit touples (4 per byte)"},
    {"BitPrecision", 0x70, "RGBA values are stored as 1 bit plane (8 per byte)"},
    {"BGR", 0x10000, "RGB values are in reverse order (BGR)"},
    {"Gray", 0x20000, "Bitmap is monochromatic (single value for all RGB channels)"},
    {"HasAlpha", 0x40000, "RGB data is followed by alpha channel information"},
    {"AlphaFirst", 0x80000, "Alpha channel information is before RGB data"},
};

// A colour of 1, 3 or 4 components, named for the reference.
rgba readColour(VornScriptParser& p, const char* name) {
    rgba c = p.get_rgba(1.0f);
    p.storeMeta(ParserInterface::metaName, name);
    return c;
}

// The preview of the current view; null with an error when it has none.
Preview* currentPreview(VornScriptParser& p) {
    RenderView* view = p.view();
    Preview* preview = view ? view->pre() : nullptr;
    if (!preview) p.throwError("No preview window");
    return preview;
}

// The script text of the bitmap, or its raw pixels in the flags' form, into a new file.
void writeFile(VornScriptParser& p, Bitmap& b, const char* file, const char* variable, int rawFlags) {
    errno = 0;
    cext_object* out = p.ki().fopen(file, "wb");
    if (!out) {
        p.throwError(fileFailure("Failed to save bitmap", file, errno).c_str());
        return;
    }
    errno = 0;
    bool moved =
        variable ? b.saveScript(out, variable, 0) != 0 : b.ioRaw(out, rawFlags | Bitmap::rawWrite) != 0;
    // A stream that failed on the way (a full disk) shows here at the latest.
    bool written = moved && out->ok();
    if (fcloseChecked(out) != 0 || !written)
        p.throwError(fileFailure("Failed to save bitmap", file, errno).c_str());
}

void readRaw(VornScriptParser& p, Bitmap& b, const char* file, int flags) {
    cext_object* in = p.ki().fopen(file);
    bool read = in && b.ioRaw(in, flags & ~Bitmap::rawWrite) != 0;
    if (in) fclose(in);
    if (read) return;
    if (terminate_request::pending()) {
        p.throwError(ParseError::InterruptedByUser);
        return;
    }
    t_string message = fileFailure("Failed to load bitmap", file, 0);
    // Numbers as text may be apart by at most 1 MB (the stream's bound on the text it skips).
    if (in && !(flags & Bitmap::rawBinary))
        message += ": it ends before the last pixel's value, or has 1048576 bytes without a number";
    else if (in)
        message += ": it ends before the last pixel's value";
    p.throwError(message.c_str());
}

// The file's pixels into the bitmap, which keeps its pixel format.
void loadDirect(VornScriptParser& p, Bitmap& b, const char* file) {
    static const BitmapCompressionSettings keep = {0, 0, 0, 0};
    Bitmap* loaded = Bitmap::load(file, *p.ki().paths(), keep, 0.0f);
    if (!loaded && terminate_request::pending()) {
        p.throwError(ParseError::InterruptedByUser);
        return;
    }
    if (!loaded) {
        p.throwError(settings_args::imageLoadMessage(p, "Unable to load bitmap", file).c_str());
        return;
    }
    b.copy(*loaded);
    delete loaded;
}

void showDirections(VornScriptParser& p, Bitmap& b, Preview& preview, ToneMapper const* toneMapper) {
    char plain = 0, packed = 0;
    b.directionMapFormat(plain, packed);
    if (plain && !packed) {
        // Directions in -1..1 are shown as 0..1.
        BitmapFloatRGB shown;
        shown.copy(b);
        shown.filter(rgba(0.5f, 0.5f, 0.5f, 0.5f), rgba(0.5f, 0.5f, 0.5f, 0.5f));
        preview.previewBitmap(&shown, 1.0f, toneMapper, 0);
    } else {
        preview.previewBitmap(&b, 1.0f, toneMapper, 0);
    }
    p.pout() << "  * Directions map format = "
             << (packed  ? "packed"
                 : plain ? "unpacked"
                         : "unknown")
             << pgtsEndLine;
}

// The operations that show the bitmap in the current view's preview.
void show(VornScriptParser& p, int op, Bitmap& b, int mode) {
    Preview* preview = currentPreview(p);
    if (!preview) return;
    RenderView* view = p.view();
    ToneMapper const* toneMapper = view->getTmSafe();
    switch (op) {
    case opShow:
        preview->previewBitmap(&b, 1.0f, toneMapper, 0);
        break;
    case opShowZ: {
        vec2d range = preview->previewZBitmap(&b);
        BitmapLimitsInfo info;
        b.getLimitsInfoCached(info);
        p.pout() << "--- Z preview near=" << range.x << " avg=" << info.meanGrey << " far=" << range.y
                 << pgtsEndLine;
        break;
    }
    case opShowAlpha:
        preview->previewAlphaBitmap(&b, mode, 1.0f, toneMapper);
        break;
    case opShowDirections:
        showDirections(p, b, *preview, toneMapper);
        break;
    case opShowHit:
        preview->previewHitBitmap(&b, mode, &view->cd.pos);
        break;
    default:
        break;
    }
}

} // namespace

void VornScriptParser::parseBitmapOp() {
    describeCommand(*this, "Various operations on bitmaps");
    SharedLinkAuto<Bitmap> link = getBitmapLink();
    int op = get_enum(tokens().s_bitmapop);
    if (op == 0) return;
    // What changes the bitmap restarts every preview; what shows it marks the current view.
    const bool shows =
        op == opShow || op == opShowZ || op == opShowAlpha || op == opShowDirections || op == opShowHit;
    // A raw load and a blit write the bitmap too, and drop the caches made from its old pixels:
    // a preview that reads them must be paused first.
    const bool writesNothing = op == opSave || op == opSaveScript || op == opSaveRaw;
    if (shows)
        currentPreviewerNotify(4, 0);
    else if (!writesNothing)
        previewersNotify(17, 0);

    Bitmap* b = link.get();
    const int widthBefore = b ? b->width() : 0, heightBefore = b ? b->height() : 0;
    switch (op) {
    case opPlot: {
        describeCommand(*this, "Sets pixel on bitmap");
        vec2d at = readPair(*this, "point");
        rgba c = readColour(*this, "color");
        if (!executing()) break;
        int x = pixel(at.x), y = pixel(at.y);
        if (x >= 0 && y >= 0 && x < b->width() && y < b->height()) {
            b->flushCaches();
            b->putcol(x, y, c);
        }
        break;
    }
    case opCopy: {
        describeCommand(*this, "Creates a copy of a bitmap");
        SharedLinkAuto<Bitmap> source = getBitmapLink();
        describeArgument(*this, nullptr, "source");
        if (executing()) b->copy(*source.get());
        break;
    }
    case opShow:
        describeCommand(*this, "Displays bitmap in current view window");
        if (executing()) show(*this, op, *b, 0);
        break;
    case opShowZ:
        describeCommand(
            *this, "Displays Z buffer bitmap in current view preview window. Command be used to display any "
                   "bitmap in logarithmic scale");
        if (executing()) show(*this, op, *b, 0);
        break;
    case opShowAlpha:
    case opShowHit: {
        const bool alpha = op == opShowAlpha;
        describeCommand(
            *this, alpha
                       ? "Displays bitmap in current view window with given alpha channel presentation mode."
                       : "Displays hit map (map of ray object intersection positions)");
        int mode = alpha ? 1 : 0;
        if (notLineEnd()) mode = readInt(*this, "mode");
        describeArgument(*this, _parse_subt_int, "mode", alpha ? "1" : "0");
        if (executing()) show(*this, op, *b, mode);
        break;
    }
    case opShowDirections:
        describeCommand(*this,
                        "Displays directions map (normal map, camera directions) in current view window");
        if (executing()) show(*this, op, *b, 0);
        break;
    case opCopyView: {
        describeCommand(*this, "Copies last rendered output in current view to bitmap.");
        int channel = channelColour;
        if (notLineEnd()) channel = get_enum(tokens().s_outputChannels);
        if (executing() && !view()->copyBuffer(channel - 1, *b)) throwError("Failed to copy render buffer");
        break;
    }
    case opLoad: {
        describeCommand(
            *this, "Loads image directly (not via bitmap cache) to bitmap. Bitmap will be resized, but pixel "
                   "format will remain unchanged.");
        t_string file = readText(*this, "name");
        if (executing()) loadDirect(*this, *b, file.c_str());
        break;
    }
    case opSave: {
        describeCommand(*this, "Saves bitmap to a file.");
        t_string file = readText(*this, "filename");
        bmp_save_options options;
        parseImageFormatOrGetFromFilename(&options, file.c_str());
        if (!executing()) break;
        // An empty bitmap (resized below 1) has no picture to write.
        if (!b->ok() || b->width() < 1 || b->height() < 1) {
            t_string text("Failed to save image '");
            text += file.c_str();
            text += "': the bitmap is empty (no pixels)";
            throwError(text.c_str());
            break;
        }
        errno = 0;
        if (!b->save(file.c_str(), options))
            throwError(fileFailure("Failed to save image", file.c_str(), errno).c_str());
        break;
    }
    case opProcess: {
        describeCommand(*this, "Applies postprocessing filter to a bitmap.");
        MShaderNode* node = gettptr<MShaderNode>(*this, "Postprocessor required");
        if (executing() && node) {
            node->postProcess(b, nullptr);
            // The caches made from the old pixels (mip maps, a displace map's pyramid) go with them.
            b->flushCaches();
        }
        break;
    }
    case opResize: {
        describeCommand(*this, "Changes dimensions of given bitamp");
        vec2d size = readPair(*this, "newSize");
        if (!executing()) break;
        // A size below 1 empties the bitmap (said: nothing can be saved or drawn then); one past the
        // bounds fails, naming it.
        int w = pixel(size.x), h = pixel(size.y);
        if (w >= 1 && h >= 1 && !bitmapSize(size, w, h)) {
            refuseTooLarge(*this, size);
            break;
        }
        if (w < 1 || h < 1)
            pout() << "**! Bitmap resized to (" << static_cast<double>(size.x) << ", "
                   << static_cast<double>(size.y) << "): a side below 1 leaves it empty, without pixels"
                   << pgtsEndLine;
        b->resize(w, h);
        if (w >= 1 && h >= 1 && !b->ok()) {
            noMemoryForBitmap(*this, w, h);
        }
        break;
    }
    case opLine: {
        describeCommand(*this, "Draws a line");
        vec2d from = readPair(*this, "p1");
        vec2d to = readPair(*this, "p2");
        rgba c = readColour(*this, "color");
        if (executing()) b->drawLine(pixel(from.x), pixel(from.y), pixel(to.x), pixel(to.y), c);
        break;
    }
    case opCircle: {
        describeCommand(*this, "Draws a circle");
        vec2d centre = readPair(*this, "center");
        float radius = settings_args::readFloatToCheck(*this, "radius");
        rgba c = readColour(*this, "color");
        // Any whole centre and radius draw (the circle is clipped to the bitmap); what is not a
        // number has no place.
        if (!checkFinite(centre.x, "Circle centre") || !checkFinite(centre.y, "Circle centre") ||
            !checkFinite(radius, "Circle radius"))
            break;
        if (executing()) b->drawCircle(pixel(centre.x), pixel(centre.y), pixel(radius), c);
        break;
    }
    case opFill: {
        describeCommand(*this, "Fills area on bitmap");
        vec2d at = readPair(*this, "p");
        rgba c = readColour(*this, "color");
        float tolerance = 0.0f;
        if (notLineEnd()) tolerance = readFloat(*this, "tolerance");
        describeArgument(*this, nullptr, "tolerance", "0");
        if (executing()) b->drawFill(pixel(at.x), pixel(at.y), c, tolerance);
        break;
    }
    case opClear: {
        describeCommand(*this, "Clears bitmap");
        rgba c(0.0f, 0.0f, 0.0f, 1.0f);
        if (notLineEnd()) c = readColour(*this, "c");
        describeArgument(*this, nullptr, "c", "(0,0,0,1)");
        if (executing()) b->set(c);
        break;
    }
    case opFlush:
        describeCommand(*this, "Removes temporary buffers attached to bitmap");
        if (executing()) b->flushCaches();
        break;
    case opSaveScript: {
        describeCommand(*this, "Saves bitmap in Vorn script file.");
        t_string file = readText(*this, "filename");
        t_string variable("bmp");
        if (notLineEnd()) variable = readText(*this, "bmpVariableName");
        describeArgument(*this, nullptr, "bmpVariableName", "bmp");
        if (executing()) writeFile(*this, *b, file.c_str(), variable.c_str(), 0);
        break;
    }
    case opSaveRaw:
    case opLoadRaw: {
        if (op == opSaveRaw)
            settings_args::describeFlags(*this, "Saves bitmap as raw image in given format. Flags meaning:\n",
                                         rawFlags, sizeof rawFlags / sizeof rawFlags[0], 16, 7, nullptr);
        else
            describeCommand(
                *this,
                "Loads bitmap as raw image in given format. Flag meaning is the same as for 'saveRaw'.");
        t_string file = readText(*this, "filename");
        int flags = readInt(*this, "flags");
        if (!executing()) break;
        if (op == opSaveRaw)
            writeFile(*this, *b, file.c_str(), nullptr, flags);
        else
            readRaw(*this, *b, file.c_str(), flags);
        break;
    }
    case opBlit: {
        describeCommand(*this, "Copies part of bitmap to another bitmap");
        SharedLinkAuto<Bitmap> source = getBitmapLink();
        describeArgument(*this, nullptr, "source");
        vec2d at(0.0f, 0.0f), from(0.0f, 0.0f), size(FLT_MAX, FLT_MAX);
        if (notLineEnd()) {
            at = readPair(*this, "location");
            if (notLineEnd()) {
                from = readPair(*this, "sourceLocation");
                if (notLineEnd()) size = readPair(*this, "size");
            }
        }
        if (!executing()) break;
        Bitmap const& s = *source.get();
        const int x = pixel(at.x), y = pixel(at.y), sx = pixel(from.x), sy = pixel(from.y);
        // In 64 bits: far-off locations must not wrap around.
        const int64_t w =
            std::min({int64_t(s.width()) - sx, int64_t(b->width()) - x, int64_t(pixel(size.x))});
        const int64_t h =
            std::min({int64_t(s.height()) - sy, int64_t(b->height()) - y, int64_t(pixel(size.y))});
        if (w > 0 && h > 0) b->blitBitmap(s, x, y, sx, sy, int(w), int(h), 1);
        break;
    }
    default:
        break;
    }
    // A large fill, copy or conversion that a request to end the program stopped left the bitmap
    // unfinished: the statement ends as an interrupted one.
    if (executing() && ok() && terminate_request::pending()) {
        throwError(ParseError::InterruptedByUser);
        return;
    }
    // Displaced shapes keep the size of the map they were made over: a map that changes size
    // under them leaves them out of the picture, which is said here, naming the map.
    if (!executing() || !b) return;
    if (Bitmap* d = b->getDisplaceMap()) {
        DisplaceMap const& map = *static_cast<DisplaceMap const*>(d);
        const int w = map.width(), h = map.height();
        // The registry shows a script's map as "symbol:" and its name; the script knows the name.
        const char* name = link.getLinkedName();
        if (std::strncmp(name, "symbol:", 7) == 0) name += 7;
        if ((w != widthBefore || h != heightBefore) && map.shapeWidth() > 0 &&
            !map.hasSize(map.shapeWidth(), map.shapeHeight()))
            pout() << "**! Displace map '" << name << "' is now " << w << " x " << h
                   << ": the displaced shapes made over it at " << map.shapeWidth() << " x "
                   << map.shapeHeight() << " show nothing while it has another size" << pgtsEndLine;
    }
}
