// The reader of LightWave scene text (LWSC, versions 3 to 5) and of single command lines in the
// same syntax: item commands make items, property commands fill them.
#include "lightwave/scene/lwsc_loader.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "lightwave/anim_scene_lw.h"
#include "cext/cext_ram.h"
#include "instance/embedded_scripts.h"
#include "lightwave/object/plugin_records.h"
#include "lightwave/object/lwo2_bytes.h"
#include "lightwave/object/lwo2_blok.h"
#include "lightwave/object/lwo2_clip.h"
#include "lightwave/object/lwo2_loader.h"
#include "platform/marked_text_stream.h"
#include "platform/text_stream.h"
#include "core/math_constants.h"

namespace {

// Walks scene text with one cursor passed by reference and turns known keywords into changes to
// the scene or its current item. parseLwsc tests the header and version, parseLwscCore matches the
// first word of a statement against the table below, and command reads the values and hands them
// on, with separate parsers for envelopes, clips, plugins and textures. Order matters: a property
// goes to the item that is current when its line is read, and a bone to the mesh loaded last. The
// parsers share err, which stops the loops, and valueRefused, which turns the result into 0.
const char* const lwscCommands[] = {"FirstFrame",
                                    "LastFrame",
                                    "FramesPerSecond",
                                    "FrameSize",
                                    "AmbientColor",
                                    "AmbientIntensity",
                                    "LoadObjectLayer",
                                    "NumChannels",
                                    "Channel",
                                    "AddLight",
                                    "AddCamera",
                                    "GroundSqueezeAmount",
                                    "ZoomFactor",
                                    "CurrentCamera",
                                    "LightColor",
                                    "LightIntensity",
                                    "LightType",
                                    "AddNullObject",
                                    "PixelAspect",
                                    "ParentItem",
                                    "PivotPosition",
                                    "LightFalloffType",
                                    "CurrentFrame",
                                    "FrameStep",
                                    "BoneFalloffType",
                                    "AddBone",
                                    "PivotRotation",
                                    "BoneRestPosition",
                                    "BoneRestDirection",
                                    "BoneRestLength",
                                    "BoneStrength",
                                    "ScaleBoneStrength",
                                    "BoneWeightMapName",
                                    "BoneWeightMapOnly",
                                    "BoneNormalization",
                                    "BoneActive",
                                    "LightConeAngle",
                                    "LightEdgeAngle",
                                    "LightProjImage",
                                    "LightRange",
                                    "Plugin",
                                    "DepthOfField",
                                    "FocalDistance",
                                    "LensFStop",
                                    "RayRecursionLimit",
                                    "SolidBackdrop",
                                    "SkySqueezeAmount",
                                    "ShadowOptions",
                                    "ShadowType",
                                    "RayTraceEffects",
                                    "UnseenByRays",
                                    "UnseenByCamera",
                                    "LimitedRegion",
                                    "RegionLimits",
                                    "LightName",
                                    "CameraName",
                                    "BoneName",
                                    "MatteObject",
                                    "MatteColor",
                                    "ClipMaps",
                                    "ItemActive",
                                    "MotionBlur",
                                    "BlurLength",
                                    "UnseenByRadiosity",
                                    "RenderRangeArbitrary",
                                    "RenderRangeType",
                                    "ObjectDissolve",
                                    "ObjectAlphaMode",
                                    "BackdropColor",
                                    "ZenithColor",
                                    "SkyColor",
                                    "GroundColor",
                                    "NadirColor",
                                    nullptr};

// These ids are the 1-based places of the words in lwscCommands, since keyword returns index + 1:
// "LastFrame" stands at index 1 and gives 2, cLastFrame. A new command must be put at the same
// place in both lists, or the ones after it run the wrong case.
enum Command {
    cFirstFrame = 1,
    cLastFrame,
    cFramesPerSecond,
    cFrameSize,
    cAmbientColor,
    cAmbientIntensity,
    cLoadObjectLayer,
    cNumChannels,
    cChannel,
    cAddLight,
    cAddCamera,
    cGroundSqueezeAmount,
    cZoomFactor,
    cCurrentCamera,
    cLightColor,
    cLightIntensity,
    cLightType,
    cAddNullObject,
    cPixelAspect,
    cParentItem,
    cPivotPosition,
    cLightFalloffType,
    cCurrentFrame,
    cFrameStep,
    cBoneFalloffType,
    cAddBone,
    cPivotRotation,
    cBoneRestPosition,
    cBoneRestDirection,
    cBoneRestLength,
    cBoneStrength,
    cScaleBoneStrength,
    cBoneWeightMapName,
    cBoneWeightMapOnly,
    cBoneNormalization,
    cBoneActive,
    cLightConeAngle,
    cLightEdgeAngle,
    cLightProjImage,
    cLightRange,
    cPlugin,
    cDepthOfField,
    cFocalDistance,
    cLensFStop,
    cRayRecursionLimit,
    cSolidBackdrop,
    cSkySqueezeAmount,
    cShadowOptions,
    cShadowType,
    cRayTraceEffects,
    cUnseenByRays,
    cUnseenByCamera,
    cLimitedRegion,
    cRegionLimits,
    cLightName,
    cCameraName,
    cBoneName,
    cMatteObject,
    cMatteColor,
    cClipMaps,
    cItemActive,
    cMotionBlur,
    cBlurLength,
    cUnseenByRadiosity,
    cRenderRangeArbitrary,
    cRenderRangeType,
    cObjectDissolve,
    cObjectAlphaMode,
    cBackdropColor,
    cZenithColor,
    cSkyColor,
    cGroundColor,
    cNadirColor
};

// The ids of these short lists are used as bare numbers in the switches below, so a word inserted
// before others shifts the cases: "Key" is case 1 and "Behaviors" case 2 in parse_envelope.
const char* const envelopeCommands[] = {"Key", "Behaviors", nullptr};
// parsePlugin sends the fourth entry, LightHandler, to parseLightPlugin and the three before it to
// parseVornPlugin.
const char* const handlerClasses[] = {"EnvironmentHandler", "MasterHandler", "ItemMotionHandler",
                                      "LightHandler", nullptr};
const char* const vornPlugins[] = {"Vorn3LightPhotonN", nullptr};
// The place in this list also makes the light type: parseLightPlugin sets 100 + id, so
// SphericalLight becomes 101, NGonLight 102 and PhotometricLight 103.
const char* const lightPlugins[] = {"SphericalLight", "NGonLight", "PhotometricLight", nullptr};
// Ids 1 and 2 are the wrapper words that parseVariantParameter looks for; 3 to 6 are the
// parameters that parseLightBlock reads.
const char* const lightCommands[] = {
    "VariantParameter", "ParameterValue", "Size", "Angle", "Sides", "File", nullptr};
// Ids 4 to 7 name a source of images and make a clip in parseClip; 1 to 3 give only its structure.
const char* const clipCommands[] = {"{", "}", "Clip", "Still", "Animation", "Reference", "Sequence", nullptr};
// The words of scene texture blocks (id 2 is never found).
const char* const textureCommands[] = {"TextureBlock",
                                       "",
                                       "Texture",
                                       "ImageMap",
                                       "TextureMap",
                                       "Gradient",
                                       "Opacity",
                                       "Enable",
                                       "Negative",
                                       "Channel",
                                       "Center",
                                       "Size",
                                       "Rotation",
                                       "Coordinates",
                                       "Projection",
                                       "Axis",
                                       "Image",
                                       "WrapOptions",
                                       "WidthWrap",
                                       "HeightWrap",
                                       "VertexMap",
                                       "AntiAliasing",
                                       "StickyProjection",
                                       "ParamName",
                                       "ItemName",
                                       "KeyFloats",
                                       "KeyInts",
                                       "Procedural",
                                       "Func",
                                       nullptr};
// The value jumps from 1 to 3 to pass over the second place of textureCommands and stay in step
// with it: "ImageMap" is at index 3, so keyword gives 4, which is tImageMap.
enum TextureCommand {
    tTextureBlock = 1,
    tTexture = 3,
    tImageMap,
    tTextureMap,
    tGradient,
    tOpacity,
    tEnable,
    tNegative,
    tChannel,
    tCenter,
    tSize,
    tRotation,
    tCoordinates,
    tProjection,
    tAxis,
    tImage,
    tWrapOptions,
    tWidthWrap,
    tHeightWrap,
    tVertexMap,
    tAntiAliasing,
    tStickyProjection,
    tParamName,
    tItemName,
    tKeyFloats,
    tKeyInts,
    tProcedural,
    tFunc
};

// Factor from degrees to radians for the light cone and edge angles: a plain 30 becomes about
// 0.5236. getFloatOrEnvelope applies it to a plain number; keys of an envelope are stored as they
// are written.
const float degrees = static_cast<float>(math::piD / 180.0);

// The terminating zero is not white space, so skipWhite stops at the end of the text without a
// test of its own. Line breaks are, so skipping white space can move the cursor on to a later
// line.
bool isWs(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
void skipWhite(const char*& c) {
    while (isWs(*c))
        ++c;
}
// The word at the cursor: everything up to white space or the end.
const char* wordEnd(const char* c) {
    // A brace does not end a word: "{Clip" is one word here. Callers that must accept a brace
    // without a space after it test for the brace first.
    while (*c && !isWs(*c))
        ++c;
    return c;
}
// 1-based place of [b, e) in the list, 0 when absent.
int keyword(const char* b, const char* e, const char* const* list) {
    // The word is a slice of the text with no zero after it, so the lengths are compared before
    // the bytes. That also keeps a prefix from matching: "Light" does not find "LightName". Case
    // counts, and the list must end in nullptr.
    const size_t n = static_cast<size_t>(e - b);
    if (n == 0) return 0;
    for (int i = 0; list[i]; ++i)
        if (std::strlen(list[i]) == n && std::memcmp(list[i], b, n) == 0) return i + 1;
    return 0;
}
// The keyword at the cursor; the cursor moves past it only when it is one.
int takeKeyword(const char*& c, const char* const* list) {
    // White space is passed even when no keyword follows, so after a result of 0 the cursor stands
    // on the unknown word, not where it was before the call.
    skipWhite(c);
    const char* e = wordEnd(c);
    int id = keyword(c, e, list);
    if (id) c = e;
    return id;
}
// The next opening brace, across lines; the end of the text when none.
const char* nextBrace(const char* c) {
    // Whatever lies before the brace is passed over, which is how the word "(envelope)" and the
    // line break after it are dropped.
    while (*c && *c != '{')
        ++c;
    return c;
}
// Stops on the line break itself and not after it; the callers pass the break with their next
// skipWhite or a loop of their own.
const char* lineEnd(const char* c) {
    while (*c && *c != '\n' && *c != '\r')
        ++c;
    return c;
}

} // namespace

// Finds the place just after the brace that closes the one at c, counting nested ones: in "{ a { b
// } c }" the level goes 1, 2, 1, 0 and the result is past the last brace. A cursor not on a brace
// comes back unchanged, and a block that is never closed gives the end of the text.
const char* lwscBlockEnd(const char* c) {
    if (*c != '{') return c;
    int level = 0;
    for (; *c; ++c) {
        if (*c == '{')
            ++level;
        else if (*c == '}' && --level == 0)
            return c + 1;
    }
    return c;
}

// The value readers in tools report into this loader's own err, so after a failed read the loops
// and checks on err.ok() see it without any result code being passed along.
LWSceneLoader::LWSceneLoader(AnimSceneLW* scene, PGTextStream* log, bool debug)
    : scene(scene), log(log), debug(debug), tools(&err) {}

AnimLwItem* LWSceneLoader::current() const {
    return scene->currentItem;
}

// A last line without a line break is recorded as an error, but that alone does not fail the load:
// parseLwscCore returns 0 for valueRefused and does not look at err for its result.
void LWSceneLoader::skipLine(const char*& c) {
    c = lineEnd(c);
    if (!*c) err.record(ParseError::UnexpectedEndOfStatement, c);
}

// Used when a count limit is passed. The recorded error stops the parsing loops, and valueRefused
// is what makes parseLwscCore return 0; both are set even when there is no log to write to.
void LWSceneLoader::refuse(const char* what) {
    // A scene read only in part is not the scene the file describes: the load fails.
    if (log) *log << "!!! LightWave scene: more than " << what << "; the scene is not loaded" << pgtsEndLine;
    err.record(ParseError::SilentError, nullptr);
    valueRefused = true;
}

// Sets the same two marks as refuse, but for a value that cannot be used; what is the whole text
// of the complaint. Callers must still test err or leave, as this returns normally.
void LWSceneLoader::refuseValue(const char* what) {
    // A script's single command goes on after it: said as a warning of the command not taken.
    if (log && commandLine)
        *log << "**! LightWave scene command: " << what << "; the command is not taken" << pgtsEndLine;
    else if (log)
        *log << "!!! LightWave scene: " << what << pgtsEndLine;
    err.record(ParseError::SilentError, nullptr);
    valueRefused = true;
}

// Counts each skipped line but keeps at most 16 different words, cut to 64 characters, so a large
// foreign file cannot fill the log. The count is raised before the list is tested for room, so the
// total stays right once the list is full.
void LWSceneLoader::noteSkipped(const char* word, const char* end) {
    ++skippedCount;
    const size_t n = static_cast<size_t>(end - word) < 64 ? static_cast<size_t>(end - word) : 64;
    std::string name(word, n);
    if (skipped.size() >= 16) return;
    for (std::string const& known : skipped)
        if (known == name) return;
    skipped.push_back(name);
}

// Writes one summary for the whole parse instead of a message per line, and writes nothing when no
// line was skipped.
void LWSceneLoader::saySkipped() {
    if (!skippedCount || !log) return;
    *log << "**! LightWave scene: " << static_cast<double>(skippedCount)
         << (skippedCount == 1 ? " line was" : " lines were")
         << " skipped for a keyword the reader does not know: ";
    for (size_t i = 0; i < skipped.size(); ++i)
        *log << (i ? ", " : "") << shownText(skipped[i].c_str());
    // A full list cannot tell whether a further word was met, so the note is added as soon as 16
    // are held.
    if (skipped.size() == 16) *log << " (the first 16 named)";
    *log << pgtsEndLine;
}

// The test comes after the narrowing to float, so a number such as 1e39, finite as a double but
// too large for a float, is refused as well. The value is returned even then; callers check
// err.ok() before they use it. An error recorded earlier suppresses a second message.
float LWSceneLoader::finiteNumber(const char*& c, const char* what) {
    const float v = static_cast<float>(tools.getnum(&c));
    if (err.ok() && !std::isfinite(v)) {
        t_string message(what);
        message += " is not a finite number";
        refuseValue(message.c_str());
    }
    return v;
}

// Returns 0 for null text or a missing "LWSC" mark, -3 for a version outside 3 to 5, and otherwise
// the 1 or 0 of parseLwscCore. The version is kept in the loader because addItem and
// parse_LoadObjectLayer read an identifier from the text only from version 4 on.
int LWSceneLoader::parseLwsc(const char* text) {
    if (!text || std::strncmp(text, "LWSC", 4) != 0) return 0;
    const char* c = text + 4;
    version = tools.getint(&c);
    if (version < 3 || version > 5) return -3;
    return parseLwscCore(c);
}

namespace {
// The line after the next one (from p) that begins, after blanks, with "//", blanks and the word;
// null when none does.
const char* markerLine(const char* p, const char* word) {
    // The result points at the start of the marker's own line, leading blanks included. The search
    // treats p as the start of a line even when it lies inside one, which the callers use to step
    // off a marker they have found.
    const size_t n = std::strlen(word);
    while (*p) {
        const char* q = p;
        while (*q == ' ' || *q == '\t')
            ++q;
        if (q[0] == '/' && q[1] == '/') {
            q += 2;
            while (*q == ' ' || *q == '\t')
                ++q;
            // Just the beginning is compared, so anything may follow the word on the marker's
            // line.
            if (std::strncmp(q, word, n) == 0) return p;
        }
        while (*p && *p != '\n' && *p != '\r')
            ++p;
        // A run of break characters is passed as one, which covers both "\r\n" and empty lines.
        while (*p == '\n' || *p == '\r')
            ++p;
    }
    return nullptr;
}
} // namespace

// The ranges are half open: a cursor on the first character of a chunk is inside, one on its end
// is not. The answer matters only for counting skipped lines.
bool LWSceneLoader::insideChunk(const char* c) const {
    for (auto const& range : chunks)
        if (c >= range.first && c < range.second) return true;
    return false;
}

// Runs the statements until the text ends or err is set. It expects version to be set already, as
// addItem depends on it.
int LWSceneLoader::parseLwscCore(const char*& c) {
    boneFalloff = 0;
    // Where the script chunks lie: their lines are no scene keywords the reader skips.
    chunks.clear();
    for (const char* open = markerLine(c, "Vorn3ScriptLWSInlined"); open;) {
        // Two characters past the start of the opening marker, the rest of that line no longer
        // matches as a closing one, so the search goes on with the lines below it.
        const char* close = markerLine(open + 2, "Vorn3ScriptLWSEnd");
        if (!close) break;
        // The range reaches two characters into the closing marker's line, so that a closing
        // marker at the left margin counts as part of the chunk and is not reported as an unknown
        // keyword.
        chunks.emplace_back(open, close + 2);
        // Bounds the list, which insideChunk searches from the start for each unknown line.
        if (chunks.size() >= 4096) break;
        open = markerLine(close + 2, "Vorn3ScriptLWSInlined");
    }
    if (debug && log)
        *log << "DBG animobs = " << static_cast<unsigned long>(scene->itemCount()) << pgtsEndLine;
    while (err.ok() && *c) {
        skipWhite(c);
        // A block that stands where a keyword is expected belongs to a statement nobody read, such
        // as the envelope of an unknown command. It is passed as a whole, or the words within it
        // would be taken for scene commands.
        while (*c == '{') {
            c = lwscBlockEnd(c);
            skipWhite(c);
        }
        if (!*c) break;
        const char* e = wordEnd(c);
        const int id = keyword(c, e, lwscCommands);
        if (!id) {
            // The lines of a script chunk are the chunk's, not unknown scene keywords.
            if (e > c && !insideChunk(c)) noteSkipped(c, e);
            skipLine(c);
            continue;
        }
        if (debug && log) {
            t_string line;
            line.cloneLimited(c, lineEnd(c));
            *log << "DBG lws=" << shownText(line.c_str()) << pgtsEndLine;
        }
        // The command starts right after its keyword and leaves the cursor after the last value it
        // read. Words left over on the line come back to this loop and, when they are no keywords,
        // are skipped with the rest of the line.
        c = e;
        // Points into the static table and not into the text, so getFloatOrEnvelope can name the
        // command in its message as a terminated string.
        currentKeyword = lwscCommands[id - 1];
        command(id, c);
    }
    saySkipped();
    // Runs after a stopped parse too. itemFlags tells the scene what the text brought: items
    // added, and clips or objects read.
    scene->postParseLwsc(itemFlags);
    return valueRefused ? 0 : 1;
}

// Makes an item and returns it, or null when the identifier cannot be read or the item limit is
// passed. Version 3 text carries no identifiers, so they are built from the kind in the top digit
// and the counts so far.
AnimLwItem* LWSceneLoader::addItem(const char*& c, int kind, bool isNull) {
    uint32_t id;
    if (version >= 4) {
        id = tools.gethexuint(&c);
    } else {
        // The number of the latest object, counted from 0, and 0 while there is none. It goes into
        // the low 16 bits of a bone's identifier to tell the bones of different objects apart.
        const uint32_t objectNumber =
            scene->objectCount > 0 ? static_cast<uint32_t>(scene->objectCount - 1) : 0u;
        switch (kind) {
        case AnimLwItem::kindObject:
            id = 0x10000000u + (static_cast<uint32_t>(scene->objectCount) & 0x0fffffffu);
            break;
        case AnimLwItem::kindLight:
            id = 0x20000000u + (static_cast<uint32_t>(scene->lightCount) & 0x0fffffffu);
            break;
        case AnimLwItem::kindCamera:
            id = 0x30000000u + (static_cast<uint32_t>(scene->cameraCount) & 0x0fffffffu);
            break;
        default:
            // The bone's number goes above the object's: the second bone of the third object has
            // boneCount 1 and objectNumber 2, giving 0x40000000 + 0x10000 + 2 = 0x40010002.
            id = 0x40000000u + ((static_cast<uint32_t>(scene->boneCount) & 0xfffu) << 16) +
                 (objectNumber & 0xffffu);
            break;
        }
    }
    if (!err.ok()) return nullptr;
    // Tested before any count is raised, so a refused item leaves the scene's counts as they were.
    // parse_LoadObjectLayer adds to the same itemsMade.
    if (++itemsMade > maxItems) {
        refuse("1048576 items");
        return nullptr;
    }
    // The counts go up only after the identifier is built from them, so the first item of a kind
    // gets number 0.
    switch (kind) {
    case AnimLwItem::kindObject:
        ++scene->objectCount;
        break;
    case AnimLwItem::kindLight:
        ++scene->lightCount;
        break;
    case AnimLwItem::kindCamera:
        ++scene->cameraCount;
        break;
    default:
        ++scene->boneCount;
        break;
    }
    // Bone numbers start again at 0 after an item of another kind, so each object's bones are
    // numbered from its own first one.
    if (kind != AnimLwItem::kindBone) scene->boneCount = 0;
    itemFlags |= itemsAdded;
    return scene->addLwItem(id, isNull ? 1 : 0);
}

// Reads the layer, from version 4 on the identifier, and then the path, and makes the object only
// if all of them were read. The item's name is the file name without folders and extension:
// "Objects/Body.lwo" gives "Body".
void LWSceneLoader::parse_LoadObjectLayer(const char*& c) {
    const int layer = tools.getint(&c);
    // The identifier comes before the path; read both before the item is made.
    uint32_t id = 0;
    if (version >= 4) id = tools.gethexuint(&c);
    t_string path = tools.getlwstring2(&c);
    if (!err.ok()) return;
    const char* p = path.c_str();
    const char* base = p;
    // Both kinds of slash count as separators, so paths written on Windows give the same name on
    // other systems.
    for (const char* q = p; *q; ++q)
        if (*q == '/' || *q == '\\') base = q + 1;
    // Searching from base keeps a dot in a folder name out of it, and taking the last dot turns
    // "a.b.lwo" into "a.b".
    const char* dot = std::strrchr(base, '.');
    t_string lwName;
    lwName.cloneLimited(base, dot ? dot : base + std::strlen(base));
    if (!lwName.get()) lwName.clone("");

    AnimLwItem* item;
    // Repeats the bookkeeping of addItem because the identifier has been read already; addItem
    // would read a second one, from the text after the path. For version 3 it takes nothing from
    // the cursor and can be called as it is.
    if (version >= 4) {
        if (++itemsMade > maxItems) return refuse("1048576 items");
        ++scene->objectCount;
        scene->boneCount = 0;
        itemFlags |= itemsAdded;
        item = scene->addLwItem(id, 0);
    } else {
        item = addItem(c, AnimLwItem::kindObject, false);
    }
    itemFlags |= clipOrObjectRead;
    if (!item) return;
    // Layers are counted from 1 in the text and from 0 in the item: layer 2 is stored as 1.
    item->setLoadLayer(layer - 1);
    item->setLwName(lwName.c_str());
    item->setString(path.c_str());
    // Remembered for the AddBone lines that follow, which attach their bones to this mesh.
    lastMesh = item->is_ae_mesh();
}

// Fills one channel and returns after the first closing brace, or at the end of the text. Opening
// braces are passed without being counted, so the caller may stand before or after its own. Lines
// that begin with neither word, such as the "Envelope" heading and the number of keys, are
// skipped.
void LWSceneLoader::parse_envelope(const char*& c, EnvelopeCore* channel) {
    while (err.ok()) {
        skipWhite(c);
        if (*c == '{') {
            ++c;
            skipWhite(c);
            continue;
        }
        if (*c == '}') {
            ++c;
            return;
        }
        if (!*c) return;
        const char* e = wordEnd(c);
        switch (keyword(c, e, envelopeCommands)) {
        // A key is nine numbers: value, time, shape and six parameters. In "Key 0.5 1 0 0 0 0 0 0
        // 0" the value is 0.5 at time 1.
        case 1: {
            c = e;
            // A key of no number spreads through every frame the curve reaches.
            const float value = finiteNumber(c, "Envelope key value");
            const float time = finiteNumber(c, "Envelope key time");
            const int shape = tools.getint(&c);
            float p[6];
            for (float& v : p)
                v = finiteNumber(c, "Envelope key parameter");
            // Checked once all nine are read, so a broken line adds no half-filled key to the
            // channel.
            if (!err.ok()) return;
            if (channel->count >= maxKeysPerChannel) return refuse("65536 keys in one envelope channel");
            if (EnvelopeKey* key = channel->addkey())
                key->init(value, time, shape, p[0], p[1], p[2], p[3], p[4], p[5]);
            break;
        }
        case 2: {
            c = e;
            const int pre = tools.getint(&c), post = tools.getint(&c);
            // Behaviours outside the known ones keep the channel's own.
            if (pre >= EnvelopeCore::behReset && pre <= EnvelopeCore::behLinear) channel->pre = pre;
            if (post >= EnvelopeCore::behReset && post <= EnvelopeCore::behLinear) channel->post = post;
            break;
        }
        default:
            skipLine(c);
            break;
        }
    }
}

// Reads either a plain number, stored as a single key at time 0, or the word "(envelope)" with a
// block after it. The result is not null, even after a refusal, and the caller must give it to an
// item or drop its use.
Envelope1* LWSceneLoader::getFloatOrEnvelope(const char*& c, float scale) {
    skipWhite(c);
    std::unique_ptr<Envelope1> e(new Envelope1());
    if (*c == '(') {
        c = nextBrace(c);
        parse_envelope(c, e->channel(0));
    } else {
        // A word where the number belongs ("nan") is no value of the scene: refused, as a key
        // that is no number is (a number past the float range makes its light none, said there).
        const char* m = (*c == '-' || *c == '+') ? c + 1 : c;
        // Accepts a digit, or a point followed by a digit, after an optional sign: "-.5" passes,
        // "nan", "-inf" and a lone "-" do not.
        if (!(std::isdigit(static_cast<unsigned char>(m[0])) ||
              (m[0] == '.' && std::isdigit(static_cast<unsigned char>(m[1]))))) {
            t_string message(currentKeyword ? currentKeyword : "Value");
            message += " ";
            const char* end = wordEnd(c);
            std::string word(c, static_cast<size_t>(end - c) < 64 ? static_cast<size_t>(end - c) : 64);
            // skipWhite crosses line breaks, so a value missing from its line shows here as the
            // first word of the next one; "(nothing)" is left for the end of the text.
            message += word.empty() ? "(nothing)" : word.c_str();
            message += " is not a number";
            refuseValue(message.c_str());
            // The envelope is returned without keys so that callers need no null test; the refusal
            // is already recorded.
            return e.release();
        }
        const float x = static_cast<float>(tools.getnum(&c));
        if (EnvelopeKey* key = e->channel(0)->addkey()) key->init(x * scale, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    return e.release();
}

// Gives an envelope of three channels, from three plain numbers or from three blocks one after
// another. As in getFloatOrEnvelope, the caller takes over the result.
Envelope3* LWSceneLoader::getColorOrEnvelope(const char*& c) {
    skipWhite(c);
    std::unique_ptr<Envelope3> e(new Envelope3());
    if (*c == '(') {
        for (int i = 0; i < 3 && err.ok(); ++i) {
            // Each channel has its own braces, and parse_envelope stops behind the closing one, so
            // the search finds the next channel's block.
            c = nextBrace(c);
            parse_envelope(c, e->channel(i));
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            const float x = static_cast<float>(tools.getnum(&c));
            if (EnvelopeKey* key = e->channel(i)->addkey()) key->init(x, 0, 0, 0, 0, 0, 0, 0, 0);
        }
    }
    return e.release();
}

// The form used inside plugin blocks: a number, then a mode. Mode 1 means that an envelope block
// follows and the number is dropped; with other modes the number becomes the single key. "0.5 0"
// gives a constant 0.5.
Envelope1* LWSceneLoader::getFloatOrEnvelopeBlock(const char*& c) {
    const float x = static_cast<float>(tools.getnum(&c));
    const int mode = tools.getint(&c);
    std::unique_ptr<Envelope1> e(new Envelope1());
    if (mode == 1) {
        parse_envelope(c, e->channel(0));
    } else if (EnvelopeKey* key = e->channel(0)->addkey()) {
        key->init(x, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    return e.release();
}

// Unwraps a parameter that may lie in up to two blocks, as in "{ VariantParameter 1 0 {
// ParameterValue 0.5 0 } }", which gives a constant 0.5. Both wrappers may be absent. Without
// ParameterValue the result is null and the cursor goes past the block entered last, if there was
// one.
Envelope1* LWSceneLoader::parseVariantParameter(const char*& c) {
    const char* end = nullptr;
    skipWhite(c);
    // The end must be found while the cursor is still on the brace, as lwscBlockEnd returns any
    // other place unchanged.
    if (*c == '{') end = lwscBlockEnd(c), ++c;
    if (takeKeyword(c, lightCommands) == 1) {
        tools.getint(&c);
        tools.getint(&c);
        skipWhite(c);
        end = nullptr;
        if (*c == '{') end = lwscBlockEnd(c), ++c;
    }
    const char* here = c;
    // On this path the cursor stays inside the block. parseLightBlock can ignore that because it
    // works on a copy, and statements goes on from the block's end.
    if (takeKeyword(c, lightCommands) == 2) return getFloatOrEnvelopeBlock(c);
    c = end ? end : here;
    return nullptr;
}

// Reads a block of clip descriptions, adds each clip to the scene and returns the last one, or
// null when none was made. In "{ Clip { Still "a.png" } }" the level goes 1, 2, 1, and the last
// brace ends the loop.
Lwo2Clip* LWSceneLoader::parseClip(const char*& c) {
    itemFlags |= clipOrObjectRead;
    Lwo2Clip* last = nullptr;
    int level = 0;
    while (err.ok()) {
        skipWhite(c);
        if (!*c) break;
        const char* e = wordEnd(c);
        int id = keyword(c, e, clipCommands);
        // A brace written against the next word, as in "{Still", makes an unknown word; only the
        // brace is taken, and the rest is read on the next turn.
        if (*c == '{' && id != 1) id = 1, e = c + 1;
        if (*c == '}' && id != 2) id = 2, e = c + 1;
        if (id == 1) {
            ++level, c = e;
            continue;
        }
        if (id == 2) {
            c = e;
            // A closing brace with no opening one before it ends the clip too.
            if (level <= 1) break;
            --level;
            continue;
        }
        if (id < 4) {
            if (id == 3)
                c = e;
            else
                skipLine(c);
            continue;
        }
        c = e;
        t_string path;
        int32_t kind = 0;
        switch (id) {
        case 4:
            path = tools.getlwstring(&c), kind = lwoId("STIL");
            break;
        case 5:
            path = tools.getlwstring(&c), kind = lwoId("ANIM");
            break;
        // A reference has a number and three strings before the path; they are read only to reach
        // the fourth string.
        case 6:
            tools.getint(&c);
            for (int i = 0; i < 3; ++i)
                tools.getlwstring(&c);
            path = tools.getlwstring(&c), kind = lwoId("LREF");
            break;
        default:
            // An image sequence has six numbers before its path. They are not kept.
            for (int i = 0; i < 6; ++i)
                tools.getint(&c);
            path = tools.getlwstring(&c), kind = lwoId("ISEQ");
            break;
        }
        // Nothing is allocated before the path is known to be read, so a failed line leaves no
        // clip behind.
        if (!err.ok()) break;
        if (++clipsMade > maxClips) {
            refuse("65536 clips");
            break;
        }
        Lwo2Clip* clip = new Lwo2Clip();
        clip->fileName = path;
        clip->kind = kind;
        // Named by a scene file's script: its image is read under that script's fence.
        clip->readFence = EmbeddedSceneScope::chunkFence();
        // Numbers the new clip after the scene's existing table: with a tableSize of 5, the first
        // two made here get 5 and 6. parseBlok stores this number as the texture's image index.
        clip->clipIndex = scene->clips.tableSize + scene->clips.madeClips++;
        scene->clips.append(clip);
        last = clip;
    }
    return last;
}

// The keyword is followed by a handler class, a number and the plugin's name. Whatever the
// plugin's own parser reads or leaves, the cursor is then moved to the "EndPlugin" line, so the
// plugin's data is not taken for scene commands.
void LWSceneLoader::parsePlugin(const char*& c) {
    const int handler = takeKeyword(c, handlerClasses);
    // An unknown class is stepped over by hand, because takeKeyword leaves the cursor in front of
    // it.
    if (!handler) c = wordEnd(c);
    tools.getint(&c);
    if (handler == 4) {
        parseLightPlugin(c);
    } else if (handler) {
        parseVornPlugin(c);
    }
    c = pluginEnd(c);
}

// The line that begins with "EndPlugin" (which the command loop then passes over), or the end.
const char* LWSceneLoader::pluginEnd(const char* c) {
    // Each turn tests one line after its leading blanks. The test for the end of the text stands
    // in the same condition, so a plugin that is never closed ends the loop as well.
    const char* p = c;
    for (;;) {
        const char* q = p;
        while (*q == ' ' || *q == '\t')
            ++q;
        if (std::strncmp(q, "EndPlugin", 9) == 0 || !*q) return q;
        q = lineEnd(q);
        while (*q == '\n' || *q == '\r')
            ++q;
        p = q;
    }
}

// Attaches a photon multiplier record to the current item. Other plugin names, or no current item,
// leave the scene unchanged, and parsePlugin then passes the block.
void LWSceneLoader::parseVornPlugin(const char*& c) {
    skipWhite(c);
    const char* e = wordEnd(c);
    const int id = keyword(c, e, vornPlugins);
    c = e;
    AnimLwItem* item = current();
    if (id != 1 || !item) return;
    // A block read twice for the same light keeps the first.
    if (scene->findSurfaceExt(*item, SurfaceExtLinkable::typeLightPhotonMultiplier)) return;
    SurfaceExtHolder* holder = scene->surfaceExtHolder();
    auto* record = new XPhotonMultiplier(holder);
    holder->add(item->extKey, record, SurfaceExtLinkable::typeLightPhotonMultiplier);
    // The record reads its numbers (as text) from the block alone: a block without its closing
    // zero cannot take values from the lines after it.
    const std::string block(c, pluginEnd(c));
    cext_object* stream = new cext_text_string(block.c_str());
    // A use is held across load and given back after it; block is a local that outlives both, so
    // the text stays valid while the record reads it.
    stream->addUse();
    record->load(stream);
    stream->releaseUse();
}

// Sets the current light's type from the plugin's name and reads its parameters if a block
// follows. The block must begin with the same name again; otherwise it is left unread and the
// light keeps just the type.
void LWSceneLoader::parseLightPlugin(const char*& c) {
    skipWhite(c);
    const char* e = wordEnd(c);
    const int id = keyword(c, e, lightPlugins);
    c = e;
    if (!id) return;
    if (AnimLwItem* item = current()) item->setLightType(100 + id);
    // Looks ahead on a copy, so the cursor stays right after the name when there is no matching
    // block.
    const char* b = c;
    skipWhite(b);
    if (*b != '{') return;
    const char* end = lwscBlockEnd(b);
    const char* inside = b + 1;
    skipWhite(inside);
    const char* we = wordEnd(inside);
    if (keyword(inside, we, lightPlugins) != id) return;
    parseLightBlock(id, we, end);
    c = end;
}

// Splits the text from start to end into statements and calls f for each with the keyword's id (0
// when unknown), a cursor after the keyword and, for a statement in braces, the end of its block.
// For "Enable 1" subEnd is null; for "{ Opacity 0 1 0 }" it points past the closing brace. f gets
// the cursor by value, so what it reads does not change where the next statement starts.
template <class F>
void LWSceneLoader::statements(const char* start, const char* end, const char* const* list, F f) {
    const char* p = start;
    while (err.ok()) {
        skipWhite(p);
        if (p >= end || !*p) return;
        const char* subEnd = nullptr;
        const char* c = p;
        if (*c == '{') {
            subEnd = lwscBlockEnd(c);
            // A block that runs past the one it lies in ends with it.
            if (subEnd > end) subEnd = end;
            ++c;
        }
        const int id = takeKeyword(c, list);
        f(id, c, subEnd);
        // Past the sub-block, or to the end of the line (or of what the values took); always forward.
        const char* next = subEnd ? subEnd : lineEnd(c > p ? c : p);
        // Guards the loop: a step that gained nothing would repeat the same statement forever.
        if (next <= p) next = p + 1;
        p = next;
    }
}

// Reads the parameters of a light plugin into the current item. The closing brace may lie within
// the range: it matches no keyword and ends up in the default case.
void LWSceneLoader::parseLightBlock(int kind, const char* start, const char* end) {
    (void)kind;
    statements(start, end, lightCommands, [&](int id, const char* c, const char*) {
        AnimLwItem* item = current();
        switch (id) {
        case 3: {
            Envelope1* e = parseVariantParameter(c);
            // The item takes over the envelope; with no item its use is dropped here, or it would
            // leak. parseVariantParameter may return null, so the drop needs a test.
            if (item)
                item->setLightSphereSize(e);
            else if (e)
                e->dropUse();
            break;
        }
        case 4: {
            Envelope1* e = parseVariantParameter(c);
            if (item)
                item->setNGonLightAngle(e);
            else if (e)
                e->dropUse();
            break;
        }
        case 5: {
            const int sides = tools.getint(&c);
            if (item) item->setNGonLightSides(sides);
            break;
        }
        case 6: {
            t_string file = tools.getlwstring(&c);
            if (item && err.ok()) item->setIesFile(file.c_str());
            break;
        }
        default:
            break;
        }
    });
}

// Reads a "{ TextureBlock ... }" into a new list that the caller owns, with one element for each
// "{ Texture ... }" in it. Null means that there was no such block, no memory, or that the list's
// own init failed.
OsLwo2TextureBloks* LWSceneLoader::parseTexture(const char*& c) {
    skipWhite(c);
    if (*c != '{') {
        c = wordEnd(c);
        return nullptr;
    }
    const char* end = lwscBlockEnd(c);
    const char* inside = c + 1;
    if (takeKeyword(inside, textureCommands) != tTextureBlock) {
        skipWhite(inside);
        c = wordEnd(inside);
        return nullptr;
    }
    std::unique_ptr<OsLwo2TextureBloks> bloks(new (std::nothrow) OsLwo2TextureBloks);
    if (!bloks) {
        c = end;
        return nullptr;
    }
    // The interior ends before the block's closing brace (when it has one).
    const char* last = end > inside && end[-1] == '}' ? end - 1 : end;
    statements(inside, last, textureCommands, [&](int id, const char* at, const char* subEnd) {
        if (id != tTexture || !subEnd) return;
        if (++textureBlocksMade > maxTextureBlocks) {
            refuse("65536 texture blocks");
            return;
        }
        // The closing brace is cut off only when it is there; a block cut short by the end of the
        // text has none, and its last character belongs to the data.
        if (OsLwo2BlokElement* b = bloks->add()) parseBlok(at, subEnd[-1] == '}' ? subEnd - 1 : subEnd, *b);
    });
    // Set before init is tested, so the cursor is past the block whether or not a list is
    // returned.
    c = end;
    if (!bloks->init()) return nullptr;
    return bloks.release();
}

// Fills one texture layer. init runs first, so a field the text does not mention keeps the value
// given there.
void LWSceneLoader::parseBlok(const char* start, const char* end, OsLwo2BlokElement& b) {
    b.init(nullptr);
    statements(start, end, textureCommands, [&](int id, const char* c, const char* subEnd) {
        // Stays null for a statement without braces; the cases that need a block test subEnd
        // before they use it.
        const char* inner = subEnd && subEnd[-1] == '}' ? subEnd - 1 : subEnd;
        switch (id) {
        case tImageMap:
        case tGradient:
        case tProcedural:
            // The head word decides the layer's kind: 0 for an image map, 1 for a gradient, 2 for
            // a procedural.
            if (subEnd) parseBlokHead(c, inner, b, id == tImageMap ? 0 : id == tGradient ? 1 : 2);
            break;
        case tTextureMap:
            if (subEnd) parseBlokTextureMap(c, inner, b);
            break;
        case tFunc:
            if (subEnd) b.functionName = tools.getlwstring(&c);
            break;
        case tProjection:
            b.projection = static_cast<int16_t>(tools.getint(&c));
            break;
        case tAxis:
            b.axisIndex = static_cast<uint8_t>(tools.getint(&c) & 0xff);
            break;
        case tImage: {
            Lwo2Clip* clip = parseClip(c);
            // The clip is linked by its index and not by pointer; -1 marks a layer for which no
            // clip was read.
            b.imageIndex = clip ? clip->clipIndex : -1;
            break;
        }
        case tWrapOptions:
            b.widthWrapMode = static_cast<int16_t>(tools.getint(&c));
            b.heightWrapMode = static_cast<int16_t>(tools.getint(&c));
            break;
        case tWidthWrap:
            b.widthWrapAmount = static_cast<float>(tools.getnum(&c));
            b.widthWrapEnvelope = tools.getint(&c);
            break;
        case tHeightWrap:
            b.heightWrapAmount = static_cast<float>(tools.getnum(&c));
            b.heightWrapEnvelope = tools.getint(&c);
            break;
        case tVertexMap:
            b.uvMapName = tools.getlwstring(&c);
            break;
        case tAntiAliasing:
            b.aaFlags = static_cast<uint8_t>(tools.getint(&c) & 0xff);
            b.aaStrength = static_cast<float>(tools.getnum(&c));
            break;
        case tStickyProjection:
            b.stickFlag = static_cast<uint8_t>(tools.getint(&c) & 0xff);
            b.stickTime = static_cast<float>(tools.getnum(&c));
            break;
        case tParamName: {
            t_string name = tools.getlwstring(&c);
            b.gradientInput = static_cast<int8_t>(OsLwo2Loader::string2pnam(name.c_str()));
            break;
        }
        case tItemName:
            b.itemName = tools.getlwstring(&c);
            break;
        case tKeyFloats:
            OsLwo2Loader::parse_fkeys(&b, &c, tools);
            break;
        case tKeyInts:
            OsLwo2Loader::parse_ikeys(&b, &c, tools);
            break;
        default:
            break;
        }
    });
}

// Stores the kind and reads the settings common to the three kinds of layer. Opacity counts only
// in braces, while Channel, Negative and Enable count only as plain lines; the other form is
// ignored.
void LWSceneLoader::parseBlokHead(const char* start, const char* end, OsLwo2BlokElement& b, int kind) {
    b.kind = static_cast<uint8_t>(kind);
    statements(start, end, textureCommands, [&](int id, const char* c, const char* subEnd) {
        switch (id) {
        case tOpacity:
            if (!subEnd) break;
            b.opacityType = static_cast<int16_t>(tools.getint(&c));
            b.opacity = static_cast<float>(tools.getnum(&c));
            b.opacityEnvelope = tools.getint(&c);
            break;
        case tChannel:
            if (!subEnd) b.channel = tools.getint(&c);
            break;
        case tNegative:
            if (!subEnd) b.negative = static_cast<int16_t>(tools.getint(&c));
            break;
        case tEnable:
            if (!subEnd) b.enable = static_cast<int16_t>(tools.getint(&c));
            break;
        default:
            break;
        }
    });
}

void LWSceneLoader::parseBlokTextureMap(const char* start, const char* end, OsLwo2BlokElement& b) {
    statements(start, end, textureCommands, [&](int id, const char* c, const char* subEnd) {
        // Reads three numbers and then an envelope number, so "{ Size 1 2 3 0 }" gives the size
        // (1, 2, 3) and envelope 0. Separate statements fix the order of the reads.
        auto vector = [&](vec& v, int32_t& envelope) {
            v.x = static_cast<float>(tools.getnum(&c));
            v.y = static_cast<float>(tools.getnum(&c));
            v.z = static_cast<float>(tools.getnum(&c));
            envelope = tools.getint(&c);
        };
        switch (id) {
        case tCenter:
            if (subEnd) vector(b.center, b.centerEnvelope);
            break;
        case tSize:
            if (subEnd) vector(b.size, b.sizeEnvelope);
            break;
        case tRotation:
            if (subEnd) vector(b.rotation, b.rotationEnvelope);
            break;
        case tCoordinates:
            if (!subEnd) b.coordinateSystem = static_cast<int16_t>(tools.getint(&c));
            break;
        default:
            break;
        }
    });
}

// Carries out one command, with the cursor just after its keyword. Values are read before the item
// is tested, so a property line without a current item still moves the cursor past its values.
void LWSceneLoader::command(int id, const char*& c) {
    // The current item as it was before the command. The cases that make an item work with what
    // addItem returns instead.
    AnimLwItem* item = current();
    // Passes an envelope on to the item's setter, or drops its use when there is no item, so each
    // envelope that was read has one taker.
    auto giveEnvelope = [&](Envelope1* e, void (AnimLwItem::*op)(Envelope1*)) {
        if (item)
            (item->*op)(e);
        else if (e)
            e->dropUse();
    };
    // Property commands of one value: read, then handed to the current item when there is one.
    auto intTo = [&](void (AnimLwItem::*op)(int)) {
        const int v = tools.getint(&c);
        if (item) (item->*op)(v);
    };
    auto byteTo = [&](void (AnimLwItem::*op)(uint8_t)) {
        const int v = tools.getint(&c);
        if (item) (item->*op)(static_cast<uint8_t>(v & 0xff));
    };
    auto meshByteTo = [&](void (AnimLwItem::*op)(uint8_t)) {
        const int v = tools.getint(&c);
        // These flags go to the scene's active mesh, which need not be the current item.
        if (AnimLwItem* mesh = scene->activeMesh()) (mesh->*op)(static_cast<uint8_t>(v & 0xff));
    };
    auto numTo = [&](void (AnimLwItem::*op)(float)) {
        const float v = static_cast<float>(tools.getnum(&c));
        if (item) (item->*op)(v);
    };
    auto vecTo = [&](void (AnimLwItem::*op)(vec const&)) {
        const vec v = tools.getlwvec(&c);
        if (item) (item->*op)(v);
    };
    switch (id) {
    case cFirstFrame:
        scene->frameServer.firstFrame = tools.getint(&c);
        break;
    case cLastFrame:
        scene->frameServer.lastFrame = tools.getint(&c);
        break;
    case cFramesPerSecond: {
        // Values such as 0, -25 or an infinite rate fail the test below and leave framesPerSecond
        // as it was.
        const float fps = static_cast<float>(tools.getnum(&c));
        // A rate that divides no frame into seconds keeps the scene's.
        if (fps > 0 && std::isfinite(fps)) scene->framesPerSecond = fps;
        break;
    }
    case cFrameSize: {
        const int width = tools.getint(&c), height = tools.getint(&c);
        // A frame of no pixels renders nothing.
        if (err.ok() && (width <= 0 || height <= 0)) {
            t_string message("FrameSize ");
            message += width;
            message += " ";
            message += height;
            message += " must be two whole numbers above 0";
            refuseValue(message.c_str());
            break;
        }
        if (item) item->setwh(width, height);
        break;
    }
    case cAmbientColor: {
        Envelope3* e = getColorOrEnvelope(c);
        // The scene takes its own use of the new colour before the old one is dropped and
        // replaced.
        e->addUse();
        if (scene->ambient.color) scene->ambient.color->dropUse();
        scene->ambient.color = e;
        // A negative intensity is raised to 1 so that a colour given alone has an effect. An
        // AmbientIntensity of 0 or more read earlier is kept, and one read later replaces the 1.
        if (scene->ambient.intensity < 0) scene->ambient.intensity = 1.0f;
        scene->globalsNeedsUpdate();
        break;
    }
    case cAmbientIntensity:
        scene->ambient.intensity = static_cast<float>(tools.getnum(&c));
        scene->globalsNeedsUpdate();
        break;
    case cLoadObjectLayer:
        parse_LoadObjectLayer(c);
        break;
    case cNumChannels: {
        const int n = tools.getint(&c);
        // An item keeps at most its nine motion channels; the envelopes of channels past them
        // are read into the first one, so a count outside that range is said.
        if ((n < 0 || n > maxChannels) && log)
            *log << "**! LightWave scene: NumChannels " << n << " is outside 0 to " << int(maxChannels)
                 << "; the item keeps " << (n < 0 ? 0 : int(maxChannels)) << " channels" << pgtsEndLine;
        if (item) item->alloc_channels(n);
        break;
    }
    case cChannel: {
        const int n = tools.getint(&c);
        EnvelopeCore* channel = nullptr;
        if (item) {
            // channel_envelope takes no number, so the channel must be selected first. It can give
            // null, and then the block is read into the scratch envelope.
            item->setchannel(n);
            channel = item->channel_envelope();
        }
        if (channel) {
            parse_envelope(c, channel);
        } else {
            // Read and dropped: the block still belongs to this command.
            Envelope1 scratch;
            parse_envelope(c, scratch.channel(0));
        }
        break;
    }
    case cAddLight:
        addItem(c, AnimLwItem::kindLight, false);
        break;
    case cAddCamera:
        // Each added camera becomes the active one, so without a CurrentCamera line the last
        // camera of the text is used.
        if (AnimLwItem* camera = addItem(c, AnimLwItem::kindCamera, false))
            if (AnimLwItem* asCamera = camera->is_ae_camera()) scene->activeCamera = asCamera;
        break;
    case cGroundSqueezeAmount:
        scene->backdrop.groundSqueeze = static_cast<float>(tools.getnum(&c));
        scene->globalsNeedsUpdate();
        break;
    case cZoomFactor:
        giveEnvelope(getFloatOrEnvelope(c, 1.0f), &AnimLwItem::setzoomfactor);
        break;
    case cCurrentCamera: {
        const int index = tools.getint(&c);
        // Looks among the items the scene already has, so the line takes effect only after the
        // camera it names has been added; an index that finds nothing keeps the active camera.
        if (AnimLwItem* camera = scene->find_type_index(index, 2))
            if (AnimLwItem* asCamera = camera->is_ae_camera()) scene->activeCamera = asCamera;
        break;
    }
    case cLightColor: {
        Envelope3* e = getColorOrEnvelope(c);
        if (item)
            item->setcolor(e);
        else
            e->dropUse();
        break;
    }
    case cLightIntensity:
        giveEnvelope(getFloatOrEnvelope(c, 1.0f), &AnimLwItem::setintensity);
        break;
    case cLightType:
        intTo(&AnimLwItem::setLightType);
        break;
    case cAddNullObject: {
        // The identifier comes before the name; the item is made once both are read.
        AnimLwItem* made = addItem(c, AnimLwItem::kindObject, true);
        t_string name = tools.getlwstring2(&c);
        if (made && err.ok()) made->setLwName(name.c_str());
        break;
    }
    case cPixelAspect:
        numTo(&AnimLwItem::setaspect);
        break;
    case cParentItem: {
        // The identifier is handed over as a number and no item is looked up here, so this line
        // does not need the parent to be in the scene yet.
        const uint32_t parent = tools.gethexuint(&c);
        if (item) item->setParentId(parent);
        break;
    }
    case cPivotPosition:
        vecTo(&AnimLwItem::setpivot);
        break;
    case cLightFalloffType:
        intTo(&AnimLwItem::setfalloff);
        break;
    case cCurrentFrame:
        scene->currentFrame = tools.getint(&c);
        break;
    case cFrameStep:
        scene->frameServer.setFrameStep(tools.getint(&c));
        break;
    case cBoneFalloffType:
        // Kept in the loader and not on an item: it applies to the bones added after this line,
        // until another such line changes it.
        boneFalloff = tools.getint(&c);
        break;
    case cAddBone:
        if (AnimLwItem* bone = addItem(c, AnimLwItem::kindBone, false)) {
            bone->setfalloff(boneFalloff);
            // The owner is the object of the latest LoadObjectLayer line. A bone read before any
            // mesh is still made, but is attached to none.
            if (lastMesh) lastMesh->addbone(bone);
        }
        break;
    case cPivotRotation:
        vecTo(&AnimLwItem::setpivotr);
        break;
    case cBoneRestPosition:
        vecTo(&AnimLwItem::setbrestpos);
        break;
    case cBoneRestDirection:
        vecTo(&AnimLwItem::setbrestrot);
        break;
    case cBoneRestLength:
        numTo(&AnimLwItem::setrestlenght);
        break;
    case cBoneStrength:
        numTo(&AnimLwItem::setstrength);
        break;
    case cScaleBoneStrength:
        numTo(&AnimLwItem::setscalestrength);
        break;
    case cBoneWeightMapName: {
        t_string name = tools.getlwstring(&c);
        if (item && err.ok()) item->setwname(name.c_str());
        break;
    }
    case cBoneWeightMapOnly:
    case cBoneNormalization:
    case cBoneActive: {
        const double v = tools.getnum(&c);
        // Truncated to an integer, low 8 bits; values no integer holds count as 0.
        const uint8_t b =
            (std::fabs(v) < 2147483647.0) ? static_cast<uint8_t>(static_cast<int32_t>(v) & 0xff) : 0;
        if (!item) break;
        if (id == cBoneWeightMapOnly)
            item->set_wmap_only(b);
        else if (id == cBoneNormalization)
            item->set_wnormalize(b);
        else
            item->set_active(b);
        break;
    }
    case cLightConeAngle:
        giveEnvelope(getFloatOrEnvelope(c, degrees), &AnimLwItem::coneangle);
        break;
    case cLightEdgeAngle:
        giveEnvelope(getFloatOrEnvelope(c, degrees), &AnimLwItem::edgeangle);
        break;
    case cLightProjImage: {
        Lwo2Clip* clip = parseClip(c);
        if (item) item->projImage(clip);
        break;
    }
    case cLightRange:
        giveEnvelope(getFloatOrEnvelope(c, 1.0f), &AnimLwItem::setrange);
        break;
    case cPlugin:
        parsePlugin(c);
        break;
    case cDepthOfField:
        intTo(&AnimLwItem::setdof);
        break;
    case cFocalDistance:
        giveEnvelope(getFloatOrEnvelope(c, 1.0f), &AnimLwItem::setfdistance);
        break;
    case cLensFStop:
        giveEnvelope(getFloatOrEnvelope(c, 1.0f), &AnimLwItem::setfstop);
        break;
    case cRayRecursionLimit:
        scene->rayRecursionLimit = tools.getint(&c);
        break;
    case cSolidBackdrop:
        scene->backdrop.solid = static_cast<uint8_t>(tools.getint(&c) & 0xff);
        scene->globalsNeedsUpdate();
        break;
    case cSkySqueezeAmount:
        scene->backdrop.skySqueeze = static_cast<float>(tools.getnum(&c));
        scene->globalsNeedsUpdate();
        break;
    case cShadowOptions: {
        const int v = tools.getint(&c);
        if (AnimLwItem* mesh = scene->activeMesh()) mesh->setshadows(v);
        break;
    }
    case cShadowType:
        byteTo(&AnimLwItem::setShadowType);
        break;
    case cRayTraceEffects:
        scene->rayTraceEffects = tools.getint(&c);
        break;
    case cUnseenByRays:
        meshByteTo(&AnimLwItem::unseenByRays);
        break;
    case cUnseenByCamera:
        meshByteTo(&AnimLwItem::unseenbycam);
        break;
    case cLimitedRegion:
        scene->setLimitedRegionType(tools.getint(&c));
        break;
    case cRegionLimits: {
        float v[4];
        for (float& x : v)
            x = static_cast<float>(tools.getnum(&c));
        // The second and third numbers change places: "RegionLimits 0.1 0.9 0.2 0.8" is stored as
        // 0.1, 0.2, 0.9, 0.8.
        scene->limitedRegion[0] = v[0], scene->limitedRegion[2] = v[1];
        scene->limitedRegion[1] = v[2], scene->limitedRegion[3] = v[3];
        break;
    }
    case cLightName:
    case cCameraName:
    case cBoneName: {
        t_string name = tools.getlwstring2(&c);
        if (item && err.ok()) item->setLwName(name.c_str());
        break;
    }
    case cMatteObject:
        intTo(&AnimLwItem::matteobject);
        break;
    case cMatteColor: {
        // Declarators are initialised from left to right, so the three reads keep the order of the
        // text; as arguments of one call their order would not be fixed.
        const float r = static_cast<float>(tools.getnum(&c)), g = static_cast<float>(tools.getnum(&c)),
                    b = static_cast<float>(tools.getnum(&c));
        if (item) item->mattecolor(r, g, b);
        break;
    }
    case cClipMaps: {
        OsLwo2TextureBloks* bloks = parseTexture(c);
        // The item takes over the list, which may be null; without an item it is deleted here,
        // where null does no harm.
        if (item)
            item->set_clipmap(bloks);
        else
            delete bloks;
        break;
    }
    case cItemActive: {
        const int v = tools.getint(&c);
        if (item) item->setActiveItem(v != 0);
        break;
    }
    case cMotionBlur: {
        const int v = tools.getint(&c);
        if (v)
            scene->options |= AnimSceneLW::optionMotionBlur;
        else
            scene->options &= ~AnimSceneLW::optionMotionBlur;
        if (err.ok() && v != 0 && v != 1 && log)
            *log << "**! LightWave scene: MotionBlur " << v
                 << " turns motion blur on, as every value but 0 does" << pgtsEndLine;
        break;
    }
    case cBlurLength: {
        const float length = finiteNumber(c, "BlurLength");
        // A refused value leaves the scene's earlier blur length in place.
        if (!err.ok()) break;
        scene->blurLength = length;
        // The exposure is the blur length over the frame rate: none below 0.
        if (length < 0.0f && log)
            *log << "**! LightWave scene: BlurLength " << static_cast<double>(length)
                 << " is below 0: the frames have no motion blur" << pgtsEndLine;
        break;
    }
    case cUnseenByRadiosity:
        byteTo(&AnimLwItem::unseenbygi);
        break;
    case cRenderRangeArbitrary: {
        t_string line = tools.getlwstring2(&c);
        if (err.ok()) scene->frameServer.initRenderRanges(line.c_str());
        break;
    }
    case cRenderRangeType:
        scene->frameServer.setRangeType(tools.getint(&c));
        break;
    case cObjectDissolve:
        giveEnvelope(getFloatOrEnvelope(c, 1.0f), &AnimLwItem::setdissolve);
        break;
    case cObjectAlphaMode:
        intTo(&AnimLwItem::setalphamode);
        break;
    case cBackdropColor:
    case cZenithColor:
    case cSkyColor:
    case cGroundColor:
    case cNadirColor: {
        // The place in the array comes from the id, so SkyColor, the third of the five, gives
        // index 2. The five must stay next to each other and in the order of the array, in both
        // the enum and the word table.
        rgb& colour = scene->backdrop.colours[id - cBackdropColor];
        colour.r = static_cast<float>(tools.getnum(&c));
        colour.g = static_cast<float>(tools.getnum(&c));
        colour.b = static_cast<float>(tools.getnum(&c));
        scene->globalsNeedsUpdate();
        break;
    }
    default:
        break;
    }
}
