// The reader of LightWave scene text (LWSC, versions 3 to 5), or of single command lines in the
// same syntax. Item commands make items through the scene's item factory; property commands fill
// the item made last; scene commands set the frame range, ambient light, backdrop and the like.
// Hostile text is bounded: items, keys and clips per parse have ceilings that end the parse with
// a "!!! " message, and every value read stays inside the text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <cstdint>

#include "core/t_string.h"
#include "lightwave/scene/lw_item.h"
#include "script/parse_error.h"
#include "script/parse_tools.h"

class AnimSceneLW;
class PGTextStream;
class Lwo2Clip;
class OsLwo2BlokElement;
class OsLwo2TextureBloks;

class LWSceneLoader {
public:
    // Ceilings of one parse.
    enum { maxItems = 1 << 20, maxKeysPerChannel = 1 << 16, maxClips = 1 << 16, maxChannels = 9 };
    // Ceiling of the texture blocks (of all clip maps) of one parse.
    enum { maxTextureBlocks = 1 << 16 };
    // The version a command line without header follows (hexadecimal identifiers).
    enum { versionUnknown = 2147483647 };
    enum ItemFlags : int32_t { clipOrObjectRead = 0x1, itemsAdded = 0x2 };

    LWSceneLoader(AnimSceneLW* scene, PGTextStream* log, bool debug);
    LWSceneLoader(const LWSceneLoader&) = delete;
    LWSceneLoader& operator=(const LWSceneLoader&) = delete;

    // 1 on success, 0 without the "LWSC" header or after a refused value, -3 for a version other
    // than 3 to 5.
    int parseLwsc(const char* text);
    // The command loop; ends with the scene's post-parse step. 1, or 0 after a refused value.
    int parseLwscCore(const char*& cursor);

    // Envelope1 readers (new envelopes, not yet referenced).
    void parse_envelope(const char*& cursor, EnvelopeCore* channel);
    Envelope1* getFloatOrEnvelope(const char*& cursor, float scale);
    Envelope3* getColorOrEnvelope(const char*& cursor);
    Envelope1* getFloatOrEnvelopeBlock(const char*& cursor);
    Envelope1* parseVariantParameter(const char*& cursor);
    // The last clip record made, or null.
    Lwo2Clip* parseClip(const char*& cursor);
    // The texture of a "ClipMaps" command: the blocks of its "TextureBlock" block (new, owned by
    // the caller), their images in the scene's clips; null when no such block follows.
    OsLwo2TextureBloks* parseTexture(const char*& cursor);

    ParseError const& error() const { return err; }
    int32_t version = versionUnknown;
    int32_t itemFlags = 0;
    // Set for a single command line run by a script (its result is not the script's): a refused
    // value is a warning that the command is not taken.
    bool commandLine = false;

private:
    void command(int id, const char*& cursor);
    void parse_LoadObjectLayer(const char*& cursor);
    AnimLwItem* addItem(const char*& cursor, int kind, bool isNull);
    void parsePlugin(const char*& cursor);
    void parseLightPlugin(const char*& cursor);
    // The renderer's own plug-in data of the current item (photon multipliers of a light).
    void parseVornPlugin(const char*& cursor);
    static const char* pluginEnd(const char* cursor);
    void parseLightBlock(int kind, const char* start, const char* end);
    // One "Texture" sub-block (its interior) into a block element; its head (the layer kind,
    // opacity, enable, negative, channel) and its mapping block.
    void parseBlok(const char* start, const char* end, OsLwo2BlokElement& block);
    void parseBlokHead(const char* start, const char* end, OsLwo2BlokElement& block, int kind);
    void parseBlokTextureMap(const char* start, const char* end, OsLwo2BlokElement& block);
    // The statements of [start, end): each line or "{ ... }" sub-block, by its keyword in the list
    // (0 for none), handed to f(id, cursor after the keyword, end of the sub-block or null).
    template <class F> void statements(const char* start, const char* end, const char* const* list, F f);
    // Moves to the next line end; the end of the text first records error 5.
    void skipLine(const char*& cursor);
    // Reports a ceiling met and stops the parse; the scene then fails to load.
    void refuse(const char* what);
    // Reports a value no scene can use and stops the parse; the scene then fails to load.
    void refuseValue(const char* what);
    // A number that must be finite (keys, times, shapes' parameters): refused as "<what> is not
    // a finite number" otherwise.
    float finiteNumber(const char*& cursor, const char* what);
    AnimLwItem* current() const;

    AnimSceneLW* scene;
    PGTextStream* log;
    bool debug;
    ParseError err;
    SymbolParseTools tools;
    int32_t boneFalloff = 0;
    int32_t itemsMade = 0;
    int32_t clipsMade = 0;
    int32_t textureBlocksMade = 0;
    bool valueRefused = false;
    // The keywords the loop did not know, each once (the first few), and how many there were.
    std::vector<std::string> skipped;
    size_t skippedCount = 0;
    // The script chunks' lines of the text read: [open marker, close marker).
    std::vector<std::pair<const char*, const char*>> chunks;
    bool insideChunk(const char* c) const;
    // The keyword of the command being read (its values' messages name it).
    const char* currentKeyword = nullptr;
    void noteSkipped(const char* word, const char* end);
    void saySkipped();
    AnimLwItem* lastMesh = nullptr; // the object the bones that follow belong to
};

// The block that starts at the cursor ("{" ... matching "}", nesting counted): its end just past
// the matching brace, or the end of the text.
const char* lwscBlockEnd(const char* cursor);
