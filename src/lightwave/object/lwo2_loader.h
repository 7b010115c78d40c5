// The reader of LightWave object files, LWO2 and the older LWOB, held whole in memory. It builds
// the mesh of one selected layer (points, polygons, polygon surface tags and parts, vertex maps),
// and for the whole object the surface records, the envelopes and the image clips. The object set
// makes one loader per load, takes over its mesh, surface info and clips, and destroys it.
//
// Every count and length in the file is checked against what remains of the buffer, and the
// values of all vertex maps together are held to a budget tied to the file's size, so a hostile
// file costs memory in proportion to its own size. A file that breaks the format loads nothing:
// the loader ends up with no mesh, no surfaces and no clips, and says why on its message stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/t_string.h"
#include "lightwave/object/lwo2_clip.h"
#include "lightwave/object/lwo2_layer.h"
#include "lightwave/object/lwo2_surface.h"

class AnimSceneLW;
class BasicParseTools;
class LwoCursor;
struct EnvelopeKey;
class FilePathHolder;
class LwPlugin;
class MeshExt;
class PGTextStream;
class SurfaceExtHolder;
class VmapNDim;

class OsLwo2Loader {
public:
    enum : int32_t {
        flagNoVmaps = 0x1,  // read no vertex maps
        flagTagsOnly = 0x2, // read only the tags and layers
    };
    // Results of load.
    enum : int {
        loadOk = 1,
        loadNoLayer = 2,
        loadChunkPastEnd = -10,
        loadNotForm = -11,
        loadUnknownForm = -12,
        loadMalformed = -13, // a cut entry, an unterminated name, a polygon naming a missing point,
                             // vertex maps beyond their budget
        loadTooLarge = -14   // a file too large to be an object held in memory
    };
    // Object files larger than this are not read.
    static constexpr uint64_t maxFileSize = uint64_t(1) << 31;

    // log: the trace stream, null for none. The scene supplies the plug-in data holder and the host
    // port when it has them.
    OsLwo2Loader(PGTextStream* log, const AnimSceneLW* scene);
    OsLwo2Loader(const OsLwo2Loader&) = delete;
    OsLwo2Loader& operator=(const OsLwo2Loader&) = delete;
    virtual ~OsLwo2Loader();

    // Empties the clip list, releases the surface info and destroys the layer.
    virtual void free();
    // The layer's mesh (uncounted), null without one.
    virtual MeshExt* getMesh() const { return layer ? layer->getMesh() : nullptr; }
    virtual Lwo2SurfaceInfo* allocSurfaceInfo();
    // A vertex-map record of the layer with its values allocated (every value unset).
    virtual Lwo2VertexMap* addLwo2Vmap(const char* name, int32_t type, uint64_t count, int dimension,
                                       char perCorner);
    virtual OsLwo2Surface** allocSurfacesTab(uint64_t n);
    virtual OsLwo2Surface* allocSurface();
    virtual OsLwo2Surface* allocSurfaceAtIndex(uint64_t i);
    // A new, unfilled map of that dimension and count.
    virtual VmapNDim* allocVmapNDim(int dimension, uint64_t count);

    // Reads the file through the search paths: 0 when it cannot be opened, else load's result. On a
    // negative result the loader holds nothing.
    int read(const char* path, int layerNumber, const FilePathHolder* paths);
    // Parses a buffer for one layer (see the results above).
    int load(const unsigned char* data, uint64_t size, int layerNumber);

    // The mesh name of a vertex map: the type's four characters, ":" and the name.
    static void build_uvname(const char* name, int32_t type, t_string& out);

    // Charges the bytes of new vertex-map values to the load's budget; false when they would pass
    // it (the map is then not made and the load fails).
    bool chargeValues(uint64_t bytes) const;

    // Gradient input number of a PNAM name (exact, case-sensitive), -1 for any other.
    static int string2pnam(const char* name);
    // Gradient keys of an FKEY sub-chunk: count keys of five F4 (input, four outputs) from the
    // cursor; false without memory.
    static bool parse_fkeys(OsLwo2BlokElement* block, int count, LwoCursor& cursor);
    // Key shapes of an IKEY sub-chunk: count U2 codes (0 linear, 2 stepped, else TCB) for the keys
    // in order; nothing before any key.
    static void parse_ikeys(OsLwo2BlokElement* block, int count, LwoCursor& cursor);
    // The text forms of scene files: keys of five numbers while a digit follows a key (at least
    // one), and shape codes while a digit follows a code and keys remain.
    static bool parse_fkeys(OsLwo2BlokElement* block, const char** cursor, BasicParseTools& tools);
    static void parse_ikeys(OsLwo2BlokElement* block, const char** cursor, BasicParseTools& tools);

    // The sub-chunk readers of surfaces and texture blocks. Each returns false when a sub-chunk
    // or one of its fields runs past what holds it (failure() then says what), or memory runs out.
    bool parse_SURF(OsLwo2Surface* surface, const unsigned char* data, const unsigned char* end);
    bool parse_lwo1_SURF(OsLwo2Surface* surface, const unsigned char* data, const unsigned char* end);
    bool parse_BLOK(const unsigned char* data, const unsigned char* end, OsLwo2BlokElement* block);
    bool parse_block_head(const unsigned char* data, const unsigned char* end, OsLwo2BlokElement* block,
                          int kind);
    bool parse_TMAP(const unsigned char* data, const unsigned char* end, OsLwo2BlokElement* block);
    // The plug-in data of a FUNC sub-chunk, read into the record of the plug-in it names.
    void parseShaders(const unsigned char* data, const unsigned char* end, OsLwo2BlokElement* block,
                      const char* name);
    // A new block of an LWOB texture header (its type name is traced, not kept); null without
    // memory or when the name is not terminated.
    OsLwo2BlokElement* parse_Xtex(OsLwo2Surface* surface, int32_t channel, const unsigned char* data,
                                  const unsigned char* end);

    Lwo2SurfaceInfo* surfaceInfo() const { return surfaces; }
    Lwo2Layer* getLayer() const { return layer.get(); }
    const char* failure() const { return failureText.c_str(); }

    SurfaceExtHolder* extHolder = nullptr;
    Lwo2ClipList clips;
    PGTextStream* log;
    LwPlugin* host = nullptr;
    t_string layerName;
    int32_t currentLayer = 0;
    int32_t polygonType = 0;
    int32_t wantedLayer = -1;
    int32_t flags = 0;
    const unsigned char* tagList = nullptr;
    uint64_t tagListLength = 0;
    uint64_t tagCount = 0;
    int32_t traceDepth = 0;
    // Where a load that fails says so ("!!! " lines); null for silence.
    PGTextStream* messages = nullptr;

private:
    struct Chunk;
    // Appends one gradient key (input, four outputs) to the block's keys; false without memory.
    static bool addGradientKey(OsLwo2BlokElement* block, const float in[5]);
    // Sets the shape of the key at each of the four channels from a shape code and moves each on;
    // false (nothing set) when a list has ended.
    static bool setKeyShapes(EnvelopeKey* keys[4], uint32_t code);
    // Hands every chunk from p to end to the handler (chunk) -> false to stop; false when a chunk
    // runs past the end or the handler stopped.
    template <class Handle> bool walkChunks(const unsigned char* p, const unsigned char* end, Handle handle);
    bool layerChunk(const Chunk& chunk);
    bool walkLwo2(const unsigned char* p, const unsigned char* end);
    bool walkLwob(const unsigned char* p, const unsigned char* end);
    bool readChunkHeader(const unsigned char*& p, const unsigned char* end, Chunk& chunk);
    bool geometryChunk(const Chunk& chunk, bool lwob);
    // The next sub-chunk (ID4, U2 length, data) into id and body, traced; false when it runs past
    // the cursor's end.
    bool nextSubChunk(LwoCursor& c, int32_t& id, LwoCursor& body);
    // Hands every sub-chunk of the cursor's data to the handler (id, body) -> false to stop; false
    // when a sub-chunk or one of its fields runs past its end, or the handler stopped.
    template <class Handle> bool walkSubChunks(LwoCursor& c, Handle handle);
    void readSpan(LwoCursor& s, EnvelopeKey* key);
    bool parse_CLIP(const unsigned char* data, const unsigned char* end);
    bool parse_ENVL(const unsigned char* data, const unsigned char* end);
    bool surfaceChunk(const Chunk& chunk, bool lwob);
    void takeTags(const unsigned char* data, uint64_t length);
    int64_t tagIndexOf(const char* name) const;
    void processSurfaces();
    bool checkPolygons();
    int fail(int result, const char* why);
    int failedWalk();
    void discard();

    // Trace lines: each chunk header starts one, indented by its depth.
    void traceHeader(int32_t id, int64_t length);
    PGTextStream* trace() const { return log; }
    void endTraceLine();
    void traceLine(const char* text);

    Lwo2SurfaceInfo* surfaces = nullptr; // counted
    std::unique_ptr<Lwo2Layer> layer;
    t_string fileName;
    t_string failureText;
    mutable uint64_t valueBudget = UINT64_MAX; // bounded by load; a host's filling is not
    // Tag name -> place of its first occurrence, built on the first lookup after a tag list came.
    mutable std::unordered_map<std::string, int64_t> tagPlaces;
    mutable bool tagPlacesValid = false;
    bool traceOpen = false;
};
