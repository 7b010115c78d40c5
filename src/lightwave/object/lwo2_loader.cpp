// The reader of LightWave object files (LWO2 and the older LWOB), held whole in memory: the
// selected layer's mesh, the surface records, the envelopes and the image clips.
#include "lightwave/object/lwo2_loader.h"

#include <cmath>
#include <cfloat>
#include <cstring>
#include <new>
#include <vector>

#include "cext/cext_fence.h"
#include "cext/cext_fsm.h"
#include "cext/cext_ram.h"
#include "cext/cext_stream.h"
#include "cext/file_path_holder.h"
#include "core/s2n.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/object/plugin_records.h"
#include "lightwave/object/skyportal.h"
#include "lightwave/object/surface_ext.h"
#include "lightwave/object/lwo2_bytes.h"
#include "scene/vmap_kinds.h"
#include "platform/marked_text_stream.h"
#include "platform/text_stream.h"
#include "script/parse_tools.h"

// Walks the nested chunks of an object through bounds-checked cursors and turns them into records.
// read() brings the file into memory and hands it to load(), which picks a walker by the form
// type; handlers for surfaces, blocks, clips and envelopes walk their sub-chunks in the same way.
// Order matters: currentLayer, polygonType and the tag list are state that earlier chunks leave
// for later ones. A handler that returns false stops the walk, and fail() reports the reason and
// discards what was built. Point numbers are checked, and polygon tags become surface numbers,
// only after the whole walk.
struct OsLwo2Loader::Chunk {
    int32_t id;
    const unsigned char* data;
    // One past the last byte of the body. Both pointers lead into the buffer given to load(), so a
    // chunk owns nothing and costs no copy.
    const unsigned char* end;
};

namespace {

// Vertex-map values may take this many bytes per byte of the file, plus a fixed allowance: room
// for many sparse maps over the same points, never gigabytes from a small file.
constexpr uint64_t valueBytesPerFileByte = 64;
// With 64 bytes per file byte on top, a file of 1 MiB gets 64 MiB + 64 MiB = 128 MiB of values.
constexpr uint64_t valueBytesAllowance = uint64_t(64) << 20;

// Writes the identifier's bytes from the highest down: 0x464F524D comes out as FORM. A byte
// outside printable ASCII becomes '?', so a damaged identifier puts no control characters into the
// trace. The space counts as printable, which 'RGB ' and 'KEY ' need.
void writeId(PGTextStream& s, int32_t id) {
    char text[5];
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((static_cast<uint32_t>(id) >> (24 - 8 * i)) & 0xFF);
        text[i] = c >= 32 && c < 127 ? c : '?';
    }
    text[4] = 0;
    s << text;
}

} // namespace

// A null log turns the trace off. A null scene leaves the loader without a data holder, and
// parseShaders() then passes over the plug-in data.
OsLwo2Loader::OsLwo2Loader(PGTextStream* logStream, const AnimSceneLW* scene)
    : clips(logStream), log(logStream), layer(new Lwo2Layer(this)) {
    // The scene's plug-in data holder comes with the LightWave scene, so that the records its
    // objects' surfaces carry (light portals among them) are read; the host port stays null, as
    // no host runs this program.
    extHolder = scene ? scene->surfaceExtHolder() : nullptr;
}

OsLwo2Loader::~OsLwo2Loader() {
    free();
}

// Gives up the clips, the surfaces and the layer object itself, where discard() keeps the layer
// object. The surfaces are shared by use count, so this drops only the loader's own use of them.
void OsLwo2Loader::free() {
    clips.free();
    if (surfaces) surfaces->dropUse();
    surfaces = nullptr;
    layer.reset();
}

// Makes the surface record on first need and takes one use of it for the loader, which free() and
// discard() give back. Later calls return the same record, so surfaces and envelopes gather in one
// place. Null means there was no memory.
Lwo2SurfaceInfo* OsLwo2Loader::allocSurfaceInfo() {
    if (!surfaces) {
        surfaces = new (std::nothrow) Lwo2SurfaceInfo;
        if (surfaces) surfaces->addUse();
    }
    return surfaces;
}

OsLwo2Surface* OsLwo2Loader::allocSurface() {
    Lwo2SurfaceInfo* info = allocSurfaceInfo();
    return info ? info->allocSurface() : nullptr;
}

OsLwo2Surface** OsLwo2Loader::allocSurfacesTab(uint64_t n) {
    Lwo2SurfaceInfo* info = allocSurfaceInfo();
    return info ? info->allocSurfacesTab(n) : nullptr;
}

// The surface joins the record's list in any case; the table entry is set only when i lies inside
// the table as it is now sized. A larger i therefore gives a surface that the table does not name.
OsLwo2Surface* OsLwo2Loader::allocSurfaceAtIndex(uint64_t i) {
    OsLwo2Surface* s = allocSurface();
    if (s && surfaces && i < surfaces->surfaceTable.size()) surfaces->surfaceTable[i] = s;
    return s;
}

// Null means that the map object itself could not be allocated. Whether resize() found room for
// the values is not reported here. The map belongs to the caller.
VmapNDim* OsLwo2Loader::allocVmapNDim(int dimension, uint64_t count) {
    VmapNDim* m = new (std::nothrow) VmapNDim;
    if (m) m->resize(dimension, count);
    return m;
}

// After free() there is no layer, and the result is null.
Lwo2VertexMap* OsLwo2Loader::addLwo2Vmap(const char* name, int32_t type, uint64_t count, int dimension,
                                         char perCorner) {
    return layer ? layer->addVmap(name, type, count, dimension, perCorner) : nullptr;
}

// Takes bytes from the budget that load() sets for one file. The comparison comes before the
// subtraction because the numbers are unsigned: a larger request would wrap the budget round to a
// huge value. A refused request leaves the budget as it was, so a smaller one may still succeed.
bool OsLwo2Loader::chargeValues(uint64_t bytes) const {
    if (bytes > valueBudget) return false;
    valueBudget -= bytes;
    return true;
}

// Joins map type and name into one key, so that maps of different types may share a name: TXUV and
// "Wing" give "TXUV:Wing". Whatever out held before is dropped.
void OsLwo2Loader::build_uvname(const char* name, int32_t type, t_string& out) {
    char text[6];
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>((static_cast<uint32_t>(type) >> (24 - 8 * i)) & 0xFF);
    text[4] = ':';
    text[5] = 0;
    // A type byte of 0 would end the text early; the name still follows the colon.
    out.free();
    // The bytes are added one at a time, each as a string of its own, so that a zero byte is left
    // out instead of ending the prefix. The fifth is the colon, which is there for every type.
    for (int i = 0; i < 5; ++i) {
        char one[2] = {text[i], 0};
        if (text[i]) out += one;
    }
    out += name;
}

// ---------------------------------------------------------------- trace

void OsLwo2Loader::endTraceLine() {
    // A header line is left open for its handler to add details, so the line break is written
    // here, once, by whoever comes next: another header, a plain trace line, the end of a chunk
    // walk or a failure.
    if (log && traceOpen) *log << pgtsEndLine;
    traceOpen = false;
}

void OsLwo2Loader::traceLine(const char* text) {
    if (!log) return;
    endTraceLine();
    *log << text << pgtsEndLine;
}

// Starts the trace line of a chunk or sub-chunk and leaves it open; the handler's own output
// follows on the same line until endTraceLine() closes it.
void OsLwo2Loader::traceHeader(int32_t id, int64_t length) {
    if (!log) return;
    endTraceLine();
    // Counting starts at 1 because walkChunks() has already raised the depth for top-level chunks.
    // Depth 1 gets no indent, a surface's sub-chunks at depth 2 get two spaces, and a block's at
    // depth 3 get four.
    for (int d = 1; d < traceDepth; ++d)
        *log << "  ";
    writeId(*log, id);
    *log << " " << static_cast<long>(length) << "   ";
    traceOpen = true;
}

// ---------------------------------------------------------------- reading

namespace {
const char* const pipeRefusal =
    "it is a pipe or a device, not a file (an object is read when its scene loads and again by the first "
    "frame that shows it)";
} // namespace

// Opens the file, refuses what cannot be read twice, and passes the bytes to load(). Every way out
// closes the stream before it reports. A null path gives 0 with no message, the same result as a
// file that could not be opened, which does leave one.
int OsLwo2Loader::read(const char* path, int layerNumber, const FilePathHolder* paths) {
    if (!path) return 0;
    fileName = path;
    // The count is copied before the open. If it has grown afterwards, this open was the one
    // refused; an older refusal of some other file must not be blamed for a file that is simply
    // not there.
    const unsigned long refusedBefore = cext_readRefusals().count;
    cext_object* s = FilePathHolder::fopen(path, paths);
    if (!s) {
        cextReadRefusals const& refusals = cext_readRefusals();
        if (refusals.count == refusedBefore) return fail(0, "file not found");
        // The file is there, but a scene file's script named it, and its fence keeps it out.
        t_string why("a script of the scene file named it and may not read '");
        why += refusals.path.c_str();
        why += "': ";
        why += cextFolderFence::reason(refusals.why, refusals.folder.c_str());
        return fail(0, why.c_str());
    }
    // This test has to come before anything is read, since a read from a pipe with no writer would
    // block the program.
    if (s->isPipe()) {
        // Nothing is read: a pipe holds its reader until someone writes into it.
        fclose(s);
        return fail(loadNotForm, pipeRefusal);
    }
    const uint64_t size = s->length();
    if (size == 0) {
        // No length: an empty file, a device or a pipe. An object is read twice, its tags and
        // layers when its scene loads and whole by the first frame that shows it (later frames
        // keep that reading), which only a file can give; its first bytes say which it is, and
        // nothing more is read.
        unsigned char head[12];
        // Twelve bytes are asked for, but the test needs only the first four. Fewer than four
        // cannot hold FORM and are reported like a wrong beginning.
        const uint64_t got = s->readBytes(head, sizeof head);
        fclose(s);
        if (got == 0) return fail(loadNotForm, "the file is empty");
        if (got < 4 || LwoCursor(head, head + 4).id4() != lwoId("FORM"))
            return fail(loadNotForm, "it does not begin with FORM");
        return fail(loadNotForm, pipeRefusal);
    }
    // The limit is tested before the allocation, so that a huge length is refused without asking
    // for the memory.
    if (size > maxFileSize) {
        fclose(s);
        return fail(loadTooLarge, "the file is too large");
    }
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size ? size : 1]);
    if (!buffer) {
        fclose(s);
        return fail(loadTooLarge, "no memory to hold the file");
    }
    // The count really read, not the length reported, is what load() gets. A short read is thus
    // parsed as a shorter file, and a chunk it cuts off is found by the bounds test in
    // readChunkHeader().
    const uint64_t got = size ? s->readBytes(buffer.get(), static_cast<unsigned long>(size)) : 0;
    fclose(s);
    return load(buffer.get(), got, layerNumber);
}

// The one way out for a failed load: it keeps the reason, closes an open trace line, reports to
// the message stream and discards the partial result. It returns the result code it was given, so
// callers can end with return fail(...).
int OsLwo2Loader::fail(int result, const char* why) {
    const std::string reason(why ? why : ""); // why may be the failure text itself
    failureText = reason.c_str();
    endTraceLine();
    if (messages) {
        *messages << "!!! Cannot load LightWave object";
        if (!fileName.isEmpty()) *messages << " '" << shownText(fileName.c_str()) << "'";
        *messages << ": " << shownText(reason.c_str()) << pgtsEndLine;
    }
    discard();
    return result;
}

// Drops what a failed load has built, so that no half-read object is used, but keeps the layer
// object. The tag list is cleared too, since it points into the file's bytes.
void OsLwo2Loader::discard() {
    clips.free();
    if (surfaces) surfaces->dropUse();
    surfaces = nullptr;
    if (layer) layer->discard();
    tagList = nullptr;
    tagListLength = tagCount = 0;
    tagPlacesValid = false;
}

int OsLwo2Loader::failedWalk() {
    // The chunk readers name what was wrong inside a chunk; a walk that stops without a reason
    // met a chunk running past the end.
    if (failureText.isEmpty()) return fail(loadChunkPastEnd, "a chunk runs past the end of the file");
    return fail(loadMalformed, failureText.c_str());
}

// Parses a whole file held in memory. The caller keeps ownership of the bytes, which must stay in
// place during the call because chunks and tags are pointers into them. On success the surfaces
// are numbered and the polygon tags refer to them.
int OsLwo2Loader::load(const unsigned char* data, uint64_t size, int layerNumber) {
    wantedLayer = layerNumber;
    // Geometry that comes before any LAYR chunk belongs to whatever layer is asked for.
    currentLayer = layerNumber;
    // With no polygon type set, a PTAG chunk that comes before any POLS chunk is passed over
    // instead of being applied to polygons that do not exist.
    polygonType = 0;
    valueBudget = size * valueBytesPerFileByte + valueBytesAllowance;
    // Must be empty at the start, because failedWalk() takes a text found here as the reason of
    // this load.
    failureText.free();
    if (!data || size < 4 || LwoCursor(data, data + 4).id4() != lwoId("FORM"))
        return fail(loadNotForm, "it does not begin with FORM");
    traceDepth = 0;
    // The form type stands after the FORM identifier and its four length bytes. That length is not
    // used; the walk is bounded by the real size. A file under 12 bytes gets type 0, which matches
    // neither form, so data + 12 is formed only when those bytes exist.
    const int32_t type = size >= 12 ? LwoCursor(data + 8, data + 12).id4() : 0;
    const unsigned char* end = data + size;
    if (type == lwoId("LWOB")) {
        if (!walkLwob(data + 12, end)) return failedWalk();
        traceLine("DBG lwob loader hunk parsed");
    } else if (type == lwoId("LWO2")) {
        if (!walkLwo2(data + 12, end)) return failedWalk();
        traceLine("DBG loader hunk parsed");
        if (!layer) return loadNoLayer;
    } else {
        return fail(loadUnknownForm, "its form is neither LWO2 nor LWOB");
    }
    // Point numbers can be checked only now that all the chunks are in. The check also comes
    // before the surfaces are processed, so a refused object does not have its texture blocks
    // loaded.
    if (!checkPolygons()) return fail(loadMalformed, failureText.c_str());
    processSurfaces();
    clips.processClips();
    traceLine("DBG loader clips & sfcs processed");
    return loadOk;
}

// Reads one header, four bytes of identifier and four of length, and moves p past the body. On
// false p is unchanged, and the walk reports a chunk past the end unless a handler has left a
// better reason.
bool OsLwo2Loader::readChunkHeader(const unsigned char*& p, const unsigned char* end, Chunk& chunk) {
    LwoCursor c(p, end);
    chunk.id = c.id4();
    const int32_t length = static_cast<int32_t>(c.u4());
    // A negative length would walk backwards and never end; it runs past the end like a long one.
    if (c.failed() || length < 0 || static_cast<uint64_t>(length) > c.left()) return false;
    chunk.data = c.p;
    chunk.end = c.p + length;
    // The position moves on before the handler sees the chunk, so a handler may stop early or
    // ignore the body without upsetting the walk.
    p = chunk.end;
    traceHeader(chunk.id, length);
    return true;
}

// Feeds the top-level chunks to handle in file order until the end, a bad header or a handler's
// false. No bytes at all count as success. The depth is restored on failure too, so later trace
// lines keep their indent.
template <class Handle>
bool OsLwo2Loader::walkChunks(const unsigned char* p, const unsigned char* end, Handle handle) {
    ++traceDepth;
    bool ok = true;
    while (ok && p < end) {
        Chunk chunk;
        ok = readChunkHeader(p, end, chunk) && handle(chunk);
    }
    --traceDepth;
    endTraceLine();
    return ok;
}

// Makes this chunk's layer the current one, and walkLwo2() skips the geometry after it when that
// is not the layer asked for. Flags, pivot and name are read for the wanted layer alone; for
// others only the number has to be present.
bool OsLwo2Loader::layerChunk(const Chunk& chunk) {
    LwoCursor c(chunk.data, chunk.end);
    currentLayer = static_cast<int32_t>(c.u2());
    if (currentLayer == wantedLayer && !c.failed()) {
        const uint32_t layerFlags = c.u2();
        float pivot[3];
        for (float& v : pivot)
            v = c.f4();
        const char* name = c.s0();
        if (!c.failed()) {
            layerName = name;
            if (log)
                *log << "Layer " << static_cast<int>(currentLayer) << " " << static_cast<int>(layerFlags)
                     << " " << name;
            if (layer) layer->setLayerInfo(layerFlags, pivot);
        }
    }
    if (c.failed()) failureText = "a layer chunk is cut short";
    return !c.failed();
}

// TAGS and LAYR are handled in every mode; with flagTagsOnly the rest is stepped over. Points,
// polygons, polygon tags and vertex maps count only under the wanted layer, whereas clips,
// envelopes and surfaces belong to the whole file and are read whichever layer is current. An
// unknown chunk is traced and skipped, not an error.
bool OsLwo2Loader::walkLwo2(const unsigned char* p, const unsigned char* end) {
    const bool readAll = !(flags & flagTagsOnly);
    return walkChunks(p, end, [&](const Chunk& chunk) {
        const int32_t id = chunk.id;
        if (id == lwoId("TAGS")) {
            takeTags(chunk.data, static_cast<uint64_t>(chunk.end - chunk.data));
        } else if (id == lwoId("LAYR")) {
            return layerChunk(chunk);
        } else if (id == lwoId("PNTS") || id == lwoId("POLS") || id == lwoId("PTAG") || id == lwoId("VMAP") ||
                   id == lwoId("VMAD")) {
            if (readAll && currentLayer == wantedLayer) return geometryChunk(chunk, false);
        } else if (id == lwoId("CLIP")) {
            if (readAll) return parse_CLIP(chunk.data, chunk.end);
        } else if (id == lwoId("ENVL")) {
            if (readAll) return parse_ENVL(chunk.data, chunk.end);
        } else if (id == lwoId("SURF")) {
            if (readAll) return surfaceChunk(chunk, false);
        } else if (log) {
            *log << "Unrecognized hunk";
        }
        return true;
    });
}

// This form has no layer chunks, so all its geometry is taken. Its surface names come in SRFS,
// which fills the same tag list as TAGS does. With flagTagsOnly nothing is read, and the walk
// counts as a success.
bool OsLwo2Loader::walkLwob(const unsigned char* p, const unsigned char* end) {
    if (flags & flagTagsOnly) return true;
    return walkChunks(p, end, [&](const Chunk& chunk) {
        if (chunk.id == lwoId("PNTS") || chunk.id == lwoId("POLS")) return geometryChunk(chunk, true);
        if (chunk.id == lwoId("SURF")) return surfaceChunk(chunk, true);
        if (chunk.id == lwoId("SRFS"))
            takeTags(chunk.data, static_cast<uint64_t>(chunk.end - chunk.data));
        else if (log)
            *log << "Unrecognized hunk";
        return true;
    });
}

// Keeps a pointer to the tags instead of a copy, and replaces any earlier list, which is why the
// places found for the old one are marked stale. The index by name is built later, by the first
// lookup that needs it.
void OsLwo2Loader::takeTags(const unsigned char* data, uint64_t length) {
    tagList = data;
    tagListLength = length;
    tagCount = 0;
    // A name is padded to an even length, so its last byte is a zero at an odd offset. "abc" fills
    // four bytes and ends at offset 3; "ab" with two zeros also ends at 3, and its first zero, at
    // 2, is not counted. Looking at odd offsets alone gives one hit for each name.
    for (uint64_t i = 1; i < length; i += 2)
        if (data[i] == 0) ++tagCount;
    tagPlacesValid = false;
    if (log) *log << "Tags " << static_cast<unsigned long>(tagCount);
}

// Gives the place of a name in the tag list, or -1 when there is no list or no such name. The
// places are kept in a map, so that a file with many surfaces does not search the whole list for
// each of them.
int64_t OsLwo2Loader::tagIndexOf(const char* name) const {
    if (!tagList) return -1;
    if (!tagPlacesValid) {
        // One walk over the tags in order, as a lookup would take them one by one: to the zero
        // byte, then over one more zero when it follows.
        tagPlaces.clear();
        const unsigned char* p = tagList;
        const unsigned char* end = tagList + tagListLength;
        for (uint64_t place = 0; place < tagCount && p < end; ++place) {
            const unsigned char* z = p;
            while (z < end && *z)
                ++z;
            // emplace() leaves an existing entry alone, so when two tags have the same name the
            // first place is the one found. The length is taken from z - p, which also bounds a
            // last name that has no zero byte.
            tagPlaces.emplace(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(z - p)),
                              static_cast<int64_t>(place));
            p = z + 1;
            if (p < end && *p == 0) ++p;
        }
        tagPlacesValid = true;
    }
    auto it = tagPlaces.find(name);
    return it != tagPlaces.end() ? it->second : -1;
}

// Handles the chunks that make up the mesh. Kinds that are not supported return true and are
// passed over; false is kept for broken data or lack of memory and ends the whole load. Without a
// layer there is nowhere to put geometry, and the chunk is ignored.
bool OsLwo2Loader::geometryChunk(const Chunk& chunk, bool lwob) {
    if (!layer) return true;
    const int32_t id = chunk.id;
    if (id == lwoId("PNTS")) {
        // A point is three floats of four bytes each. The division drops a remainder: 100 bytes
        // give 8 points, and the last 4 bytes are not read.
        const uint64_t count = static_cast<uint64_t>(chunk.end - chunk.data) / 12;
        if (log) *log << "Points :" << static_cast<unsigned long>(count);
        VertexMap3Dim* points = new (std::nothrow) VertexMap3Dim;
        if (!points) return false;
        points->resize(3, count);
        // An empty list of points is allowed, so ok() is asked only when there was something to
        // allocate.
        if (count && !points->ok()) {
            delete points;
            failureText = "no memory for the points";
            return false;
        }
        LwoCursor c(chunk.data, chunk.end);
        double v[3];
        for (uint64_t i = 0; i < count; ++i) {
            for (double& x : v)
                x = c.f4();
            // A point at no number takes its polygons out of every box and the picture.
            if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
                delete points;
                failureText = "point ";
                failureText += static_cast<unsigned long>(i);
                failureText += " has a coordinate that is not a finite number";
                return false;
            }
            points->storeSample(i, 0, v);
        }
        // The mesh takes the points over. If there is none to take them, they are deleted here, as
        // nobody else knows of them.
        if (MeshExt* mesh = layer->getMesh())
            mesh->attachPointsVertexmap(points);
        else
            delete points;
        return true;
    }
    if (lwob) {
        // LWOB polygons carry their surface numbers; every POLS chunk is taken.
        if (id == lwoId("POLS") && !layer->buildMesh(chunk.data, chunk.end, true)) {
            failureText = "a polygon runs past the end of its chunk";
            return false;
        }
        return true;
    }
    LwoCursor c(chunk.data, chunk.end);
    if (id == lwoId("POLS")) {
        // Remembered past this chunk, because the PTAG chunks that follow refer to these polygons.
        // It is set before the type is tested, so the tags of an unsupported kind are skipped
        // together with its polygons.
        polygonType = c.id4();
        if (log) {
            *log << "Pols type:";
            writeId(*log, polygonType);
        }
        if (polygonType != lwoId("FACE")) {
            if (log) *log << " unsupported";
            return true;
        }
        if (!layer->buildMesh(c.p, chunk.end, false)) {
            failureText = "a polygon runs past the end of its chunk";
            return false;
        }
        return true;
    }
    if (id == lwoId("PTAG")) {
        const int32_t type = c.id4();
        if (log) {
            *log << "Polygon tags type:";
            writeId(*log, type);
        }
        // Tags number the polygons of the list before them. Applied after a skipped list, they
        // would land on the polygons of an earlier FACE list.
        if (polygonType != lwoId("FACE")) {
            if (log) *log << " unsupported pols before ptag";
            return true;
        }
        if (type != lwoId("SURF") && type != lwoId("PART")) {
            if (log) *log << " unsupported";
            return true;
        }
        // c.p now stands after the type, at the first entry. A chunk too short even for the type
        // is refused here as well.
        if (c.failed() || !layer->set_PTAG(c.p, chunk.end, type)) {
            failureText = "a polygon tag entry is cut short";
            return false;
        }
        return true;
    }
    // VMAP and VMAD.
    const int32_t type = c.id4();
    const int dimension = static_cast<int>(c.u2());
    const char* name = c.s0();
    // One test covers type, dimension and name together, since a cursor that has run past its end
    // stays failed. After it the name is known to be there.
    if (c.failed()) {
        failureText = "a vertex map header is cut short";
        return false;
    }
    if (log) {
        *log << (id == lwoId("VMAP") ? "Vertex " : "Polygon ");
        writeId(*log, type);
        *log << " dimension " << dimension << " name " << shownText(name);
    }
    if (type != lwoId("NORM") && type != lwoId("RGB ") && type != lwoId("RGBA") && type != lwoId("TXUV") &&
        type != lwoId("WGHT")) {
        if (log) *log << " unsupported";
        return true;
    }
    // Both builders get the bytes after the name. VMAP and VMAD share the header read above and
    // differ in the entries that follow it.
    const bool made = id == lwoId("VMAP") ? layer->build_vmap(name, type, dimension, c.p, chunk.end)
                                          : layer->build_vmad(name, type, dimension, c.p, chunk.end);
    if (!made) {
        failureText = "vertex map '";
        failureText += name;
        failureText += "' is cut short or larger than the file can hold";
    }
    return made;
}

// Reads the names, makes the surface and leaves the rest of the chunk to the parser of its form.
// LWO2 stores a second name, that of the parent surface, which is only traced; LWOB has none, and
// reading one there would swallow the first sub-chunk.
bool OsLwo2Loader::surfaceChunk(const Chunk& chunk, bool lwob) {
    LwoCursor c(chunk.data, chunk.end);
    const char* name = c.s0();
    const char* source = lwob ? nullptr : c.s0();
    if (c.failed()) {
        failureText = "a surface name is not terminated";
        return false;
    }
    if (log) {
        *log << "Surface '" << shownText(name);
        if (!lwob) *log << "' has parent '" << shownText(source);
        *log << "'";
    }
    OsLwo2Surface* surface = allocSurface();
    if (!surface) {
        failureText = "no memory for a surface";
        return false;
    }
    surface->init();
    surface->name = name;
    // Looked up at once, against the tags read so far, so the tag chunk has to come before the
    // surfaces. A name not in the list gives -1, and processSurfaces() then assigns no tag to this
    // surface.
    surface->tagIndex = tagIndexOf(name);
    return lwob ? parse_lwo1_SURF(surface, c.p, chunk.end) : parse_SURF(surface, c.p, chunk.end);
}

// Reads a sub-chunk header, whose length takes two bytes where a chunk's takes four, and gives the
// body a cursor of its own. A handler can therefore not read into the next sub-chunk, whatever its
// fields claim.
bool OsLwo2Loader::nextSubChunk(LwoCursor& c, int32_t& id, LwoCursor& body) {
    id = c.id4();
    const uint32_t length = c.u2();
    if (c.failed() || length > c.left()) return false;
    traceHeader(id, length);
    body = LwoCursor(c.p, c.p + length);
    // The outer cursor passes the whole body before the handler runs. Fields that a handler does
    // not read are skipped by this, with no work on its part.
    c.skip(length);
    return true;
}

// The walk shared by surfaces, blocks, clips and envelopes. It must end exactly at the end of the
// data: stray bytes too few for a header count as a failure. The trace line is left open here and
// closed by the next header or by walkChunks().
template <class Handle> bool OsLwo2Loader::walkSubChunks(LwoCursor& c, Handle handle) {
    ++traceDepth;
    bool ok = true;
    while (ok && !c.atEnd()) {
        int32_t id;
        LwoCursor body(nullptr, nullptr);
        // A handler leaves its body failed when a field runs past the sub-chunk.
        ok = nextSubChunk(c, id, body) && handle(id, body) && !body.failed();
    }
    --traceDepth;
    return ok;
}

// One chunk may hold several kind sub-chunks, and each makes a clip with the chunk's index. The
// clip being built is held by the unique_ptr until the next one starts or the walk ends, so that
// FLAG can still mark it.
bool OsLwo2Loader::parse_CLIP(const unsigned char* data, const unsigned char* end) {
    LwoCursor c(data, end);
    const int32_t index = static_cast<int32_t>(c.u4());
    std::unique_ptr<Lwo2Clip> clip;
    // A kind sub-chunk starts a new clip; the one before it joins the list.
    auto start = [&](int32_t kind, const char* fileName) {
        if (clip) clips.append(clip.release());
        clip.reset(new Lwo2Clip);
        clip->kind = kind;
        clip->clipIndex = index;
        clip->fileName = fileName;
    };
    const bool ok = !c.failed() && walkSubChunks(c, [&](int32_t id, LwoCursor& s) {
        if (id == lwoId("STIL") || id == lwoId("ANIM")) {
            const char* name = s.s0();
            if (name) start(id, name);
            if (name && log && id == lwoId("STIL")) *log << index << " " << shownText(name);
        } else if (id == lwoId("ISEQ")) {
            // The fields passed over are two single bytes and four of two bytes each, 10 in all.
            s.skip(10); // digits, flags, offset, reserved, start, end
            const char* prefix = s.s0();
            // The suffix is not kept, but it is read so that an unterminated one fails the body
            // and no clip is started from it.
            s.s0(); // the suffix
            if (!s.failed()) start(id, prefix);
        } else if (id == lwoId("STCC")) {
            s.skip(4); // low and high
            const char* prefix = s.s0();
            if (prefix) start(id, prefix);
        } else if (id == lwoId("XREF")) {
            const int32_t reference = static_cast<int32_t>(s.u4());
            const char* name = s.s0();
            if (name) {
                start(id, name);
                clip->reference = reference;
            }
        } else if (id == lwoId("FLAG")) {
            const uint32_t f = s.u2();
            // A FLAG before any clip of its chunk has nothing to mark.
            if (clip && !s.failed()) clip->option = static_cast<int32_t>(f & 0xFF);
        } else if (log) {
            *log << "Unrecognized tmap subhunk";
        }
        return true;
    });
    // The last clip has no successor to push it into the list. It is appended after a broken walk
    // too, and the discard that follows the failure then clears it with the others.
    if (clip) clips.append(clip.release());
    if (!ok) failureText = "a clip chunk is cut short or a sub-chunk runs past it";
    return ok;
}

// Builds one envelope. KEY adds a key and SPAN shapes the key added last, so the order of the
// sub-chunks matters. The envelope joins the surface record before it is filled; if the chunk
// turns out broken, discard() drops the loader's use of that record.
bool OsLwo2Loader::parse_ENVL(const unsigned char* data, const unsigned char* end) {
    Lwo2SurfaceInfo* info = allocSurfaceInfo();
    Envelope* envelope = info ? info->allocEnvelope() : nullptr;
    if (!envelope) {
        failureText = "no memory for an envelope";
        return false;
    }
    EnvelopeCore& core = envelope->core;
    LwoCursor c(data, end);
    core.identifier = static_cast<int32_t>(c.vx());
    if (log && !c.failed()) *log << "Index :" << core.identifier;
    const bool ok = !c.failed() && walkSubChunks(c, [&](int32_t id, LwoCursor& s) {
        if (id == lwoId("KEY ")) {
            // Declarators in one declaration are evaluated from left to right, so the time is read
            // before the value.
            const float time = s.f4(), value = s.f4();
            // True here does not accept the data. walkSubChunks() tests the body after the handler
            // returns and stops the walk if it failed; returning early only keeps half-read values
            // out of the record. The other handlers use the same pattern.
            if (s.failed()) return true;
            EnvelopeKey* key = core.addkey();
            if (!key) {
                failureText = "no memory for an envelope key";
                return false;
            }
            key->time = time;
            key->value = value;
        } else if (id == lwoId("SPAN")) {
            readSpan(s, core.last);
        } else if (id == lwoId("PRE ") || id == lwoId("POST")) {
            const int32_t behaviour = static_cast<int32_t>(s.u2());
            if (!s.failed()) (id == lwoId("PRE ") ? core.pre : core.post) = behaviour;
        } else if (id == lwoId("NAME")) {
            const char* name = s.s0();
            if (name && log) *log << shownText(name);
        } else if (log) {
            *log << "Unrecognized ENVL subhunk";
        }
        return true;
    });
    // The general text is used only when no handler has given a reason, such as lack of memory,
    // which would otherwise be hidden.
    if (!ok && failureText.isEmpty())
        failureText = "an envelope chunk is cut short or a sub-chunk runs past it";
    return ok;
}

// Sets how the curve reaches a key. Parameters are read for TCB (three) and BEZ2 (four); the other
// known types record the shape alone, and their remaining bytes are passed over with the body. All
// values are read before the key is touched, so a cut span leaves it as it was.
void OsLwo2Loader::readSpan(LwoCursor& s, EnvelopeKey* key) {
    const int32_t type = s.id4();
    float p[4] = {0, 0, 0, 0};
    int shape = -1, params = 0;
    if (type == lwoId("TCB "))
        shape = EnvelopeKey::shapeTcb, params = 3;
    else if (type == lwoId("HERM"))
        shape = EnvelopeKey::shapeHermite;
    else if (type == lwoId("BEZI"))
        shape = EnvelopeKey::shapeBezier;
    else if (type == lwoId("LINE"))
        shape = EnvelopeKey::shapeLinear;
    else if (type == lwoId("STEP"))
        shape = EnvelopeKey::shapeStepped;
    else if (type == lwoId("BEZ2"))
        shape = EnvelopeKey::shapeBezier2d, params = 4;
    for (int i = 0; i < params; ++i)
        p[i] = s.f4();
    // The span sets the key added last; without one, or for another type, it changes nothing.
    if (s.failed() || !key || shape < 0) return;
    key->shape = shape;
    if (shape == EnvelopeKey::shapeTcb) {
        key->tension = p[0];
        key->continuity = p[1];
        key->bias = p[2];
    } else if (shape == EnvelopeKey::shapeBezier2d) {
        for (int i = 0; i < 4; ++i)
            key->param[i] = p[i];
    }
}

// Finds a polygon that refers to a point beyond those read, before anything uses that number as an
// index. findBadPolygon() gives the polygon, or a negative number when there is none, and puts the
// offending point into its argument. No layer means nothing to check.
bool OsLwo2Loader::checkPolygons() {
    uint64_t point = 0;
    const int64_t bad = layer ? layer->findBadPolygon(point) : -1;
    if (bad < 0) return true;
    failureText = "polygon ";
    failureText += static_cast<unsigned long>(bad);
    failureText += " names point ";
    failureText += static_cast<unsigned long>(point);
    failureText += ", which does not exist";
    return false;
}

// Turns each polygon's tag, an index into the tag list, into an index into the surface table. It
// must run once for a load: a second pass would take surface numbers for tag numbers. Without
// surfaces the tags stay as they were read.
void OsLwo2Loader::processSurfaces() {
    if (!surfaces || surfaces->surfaceCount() == 0) return;
    const uint64_t n = surfaces->surfaceCount();
    surfaces->allocSurfacesTab(n);
    for (uint64_t i = 0; i < n; ++i)
        surfaces->surfaceTable[i] = surfaces->surfaceRecord(i);
    // Zero is the default, so a tag without a surface leads to surface 0. With tags A, B, C and
    // surfaces C, A in that order the table becomes 1, 0, 0: polygons tagged A get surface 1,
    // those tagged C get 0, and those tagged B, which has no surface, also get 0.
    std::vector<int32_t> tagToSurface(tagCount, 0);
    for (uint64_t i = 0; i < n; ++i) {
        // Surfaces that share a name share a tag, and the later one overwrites the earlier. The
        // range test also covers an index found in a tag list that a later chunk has replaced with
        // a shorter one.
        const int64_t t = surfaces->surfaceTable[i]->tagIndex;
        if (t >= 0 && static_cast<uint64_t>(t) < tagCount)
            tagToSurface[static_cast<size_t>(t)] = static_cast<int32_t>(i);
    }
    if (MeshExt* mesh = getMesh())
        for (uint64_t p = 0; p < mesh->polyCount; ++p) {
            int32_t& tag = mesh->polys[p].tag;
            // Tags come from the file, so a negative one or one past the list is possible; such a
            // polygon takes surface 0 instead of indexing outside the table.
            tag = tag >= 0 && static_cast<uint64_t>(tag) < tagCount ? tagToSurface[static_cast<size_t>(tag)]
                                                                    : 0;
        }
    // Done after all the surface chunks, because parsing them is what files the plug-in records
    // under each extKey.
    for (uint64_t i = 0; i < n; ++i) {
        OsLwo2Surface* s = surfaces->surfaceTable[i];
        s->loadBloks();
        s->getSurfaceExtenstions(extHolder, 0, s->extKey);
    }
    traceLine("DBG loader blocks sorted");
}

// ---------------------------------------------------------------- surfaces and texture blocks

namespace {

// The scalar channels of LWO2 surfaces: sub-chunk, channel, trace label, whether the trace shows
// the envelope.
struct ChannelChunk {
    int32_t id;
    int channel;
    const char* label;
    bool showEnvelope;
};

// These sub-chunks share one layout, a float followed by an envelope index, and so one loop in
// parse_SURF() reads them all. A further channel of that layout needs only a row here.
const ChannelChunk channelChunks[] = {
    {lwoId("DIFF"), OsLwo2Surface::chDiffuse, "Diffuse ", true},
    {lwoId("LUMI"), OsLwo2Surface::chLuminosity, "Luminosity ", false},
    {lwoId("SPEC"), OsLwo2Surface::chSpecularity, "Specularity ", false},
    {lwoId("GLOS"), OsLwo2Surface::chGlossiness, "Glossiness ", false},
    {lwoId("REFL"), OsLwo2Surface::chReflection, "Reflection ", false},
    {lwoId("TRAN"), OsLwo2Surface::chTransparency, "Transparency ", false},
    {lwoId("RIND"), OsLwo2Surface::chRefractionIndex, "Refraction index ", false},
    {lwoId("TRNL"), OsLwo2Surface::chTranslucency, "Translucency ", false},
    {lwoId("RBLR"), OsLwo2Surface::chReflectionBlur, "Reflection blur ", true},
    {lwoId("TBLR"), OsLwo2Surface::chRefractionBlur, "Transparent blur ", true},
    {lwoId("CLRF"), OsLwo2Surface::chColorFilter, "Color filter ", false},
    {lwoId("CLRH"), OsLwo2Surface::chColorHighlights, "Color highlight ", true},
    {lwoId("BUMP"), OsLwo2Surface::chBump, "Bump strength ", false},
};

// A name's position is the number that string2pnam() returns and a block keeps: "Bump" is 1 and
// "Weight Map" is 14. Inserting or reordering names changes the meaning of those numbers.
const char* const gradientInputs[] = {
    "Previous Layer",
    "Bump",
    "Slope",
    "Incidence Angle",
    "Light Incidence",
    "Distance to Camera",
    "Distance to Object",
    "X Distance to Object",
    "Y Distance to Object",
    "Z Distance to Object",
    "Distance to Pivot Point",
    "X Distance to Pivot Point",
    "Y Distance to Pivot Point",
    "Z Distance to Pivot Point",
    "Weight Map",
    "Surface Thickness",
};

vec readVec(LwoCursor& c) {
    // The components are read into variables first because C++ does not fix the order in which
    // constructor arguments are evaluated; calls written directly inside vec(...) could swap the
    // axes.
    const float x = c.f4(), y = c.f4(), z = c.f4();
    return vec(x, y, z);
}

} // namespace

// The comparison is exact, letter case included. Null and unknown names both give -1.
int OsLwo2Loader::string2pnam(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < static_cast<int>(sizeof gradientInputs / sizeof gradientInputs[0]); ++i)
        if (std::strcmp(name, gradientInputs[i]) == 0) return i;
    return -1;
}

// Fills an LWO2 surface. Each branch reads all its fields into locals and stores them only if the
// body did not fail, so a cut sub-chunk leaves no half-written setting. A sub-chunk that appears
// twice overwrites the earlier values, except BLOK, which adds another block.
bool OsLwo2Loader::parse_SURF(OsLwo2Surface* s, const unsigned char* data, const unsigned char* end) {
    LwoCursor c(data, end);
    const bool ok = walkSubChunks(c, [&](int32_t id, LwoCursor& b) {
        if (id == lwoId("COLR")) {
            const vec v = readVec(b);
            const int32_t e = static_cast<int32_t>(b.vx());
            if (b.failed()) return true;
            // A component that is not above 0 (a negative or NaN one among them) is black.
            s->color = vec(v.x > 0.0f ? v.x : 0.0f, v.y > 0.0f ? v.y : 0.0f, v.z > 0.0f ? v.z : 0.0f);
            s->colorEnvelope = e;
            if (log) *log << "(" << v.x << "," << v.y << "," << v.z << ")  envelope :" << e;
            return true;
        }
        for (const ChannelChunk& k : channelChunks)
            if (id == k.id) {
                const float value = b.f4();
                const int32_t e = static_cast<int32_t>(b.vx());
                if (b.failed()) return true;
                s->channels[k.channel].value = value;
                s->channels[k.channel].envelope = e;
                if (log) {
                    *log << k.label << value;
                    if (k.showEnvelope) *log << " envelope: " << e;
                }
                return true;
            }
        if (id == lwoId("SIDE")) {
            const uint32_t sides = b.u2();
            if (b.failed()) return true;
            s->sides = static_cast<int16_t>(sides);
            if (log) *log << (sides == 3 ? "Double sided" : "Single sided");
        } else if (id == lwoId("SMAN")) {
            const float a = b.f4();
            if (b.failed()) return true;
            s->smoothingAngle = a;
            if (log) *log << "Smoothing " << a;
        } else if (id == lwoId("ALPH")) {
            const int32_t mode = static_cast<int32_t>(b.u2());
            const float value = b.f4();
            if (b.failed()) return true;
            s->alphaMode = mode;
            s->alphaValue = value;
            if (log) *log << "alpha " << mode << " " << value;
        } else if (id == lwoId("VCOL")) {
            const float opacity = b.f4();
            const int32_t e = static_cast<int32_t>(b.vx());
            const int32_t type = b.id4();
            const char* name = b.s0();
            if (b.failed()) return true;
            s->vcolOpacity = opacity;
            s->vcolEnvelope = e;
            s->vcolType = type;
            s->vcolName = name;
            if (log) {
                *log << "Vertex colormap '" << shownText(name) << "' opacity " << opacity << " envelope:" << e
                     << " type:";
                writeId(*log, type);
            }
        } else if (id == lwoId("NORM")) {
            const char* name = b.s0();
            if (b.failed()) return true;
            s->normalMapName = name;
            s->normalMapType = lwoId("NORM");
            if (log) *log << "Vertex normalmap '" << shownText(name) << "' type:NORM";
        } else if (id == lwoId("CMNT")) {
            const char* text = b.s0();
            if (b.failed()) return true;
            s->readComment(text);
            if (log) *log << "Comment: " << shownText(text);
        } else if (id == lwoId("BLOK")) {
            OsLwo2BlokElement* block = s->allocBlok();
            if (!block) {
                failureText = "no memory for a texture block";
                return false;
            }
            // The block reads through a cursor of its own over the same bytes, so b stays where it
            // was. That does no harm, as the surface's cursor is already past this sub-chunk.
            return parse_BLOK(b.p, b.end, block);
        } else if (id == lwoId("CMAP")) {
            if (log) *log << "Clip map";
        } else if (log) {
            *log << "Unrecognized surf subhunk";
        }
        return true;
    });
    if (!ok && failureText.isEmpty()) failureText = "a surface sub-chunk is cut short or runs past its chunk";
    return ok;
}

// Fills a surface of the older form, where texture settings are not nested in a block. They follow
// a texture header directly, and the header's position alone tells which texture they belong to.
bool OsLwo2Loader::parse_lwo1_SURF(OsLwo2Surface* s, const unsigned char* data, const unsigned char* end) {
    // Texture sub-chunks before the first texture header change a scratch block that lasts only
    // as long as the surface.
    OsLwo2BlokElement scratch;
    OsLwo2BlokElement* current = &scratch;
    LwoCursor c(data, end);
    const bool ok = walkSubChunks(c, [&](int32_t id, LwoCursor& b) {
        struct Scaled {
            int32_t id;
            int channel;
            float divisor;
        };
        // Channels stored as two-byte integers. The divisor brings them to fractions: DIFF 128
        // gives 128 / 256 = 0.5, and LUMI 255 gives 255 / 255 = 1.
        static const Scaled scaled[] = {
            {lwoId("DIFF"), OsLwo2Surface::chDiffuse, 256.0f},
            {lwoId("LUMI"), OsLwo2Surface::chLuminosity, 255.0f},
            {lwoId("GLOS"), OsLwo2Surface::chGlossiness, 255.0f},
            {lwoId("REFL"), OsLwo2Surface::chReflection, 255.0f},
            {lwoId("TRAN"), OsLwo2Surface::chTransparency, 255.0f},
        };
        // The same channels and a few more, stored as floats. A file may hold both forms of a
        // channel, DIFF and VDIF for example; the one that comes later in the chunk is kept.
        static const Scaled plain[] = {
            {lwoId("VDIF"), OsLwo2Surface::chDiffuse, 1.0f},
            {lwoId("VLUM"), OsLwo2Surface::chLuminosity, 1.0f},
            {lwoId("VSPC"), OsLwo2Surface::chSpecularity, 1.0f},
            {lwoId("VRFL"), OsLwo2Surface::chReflection, 1.0f},
            {lwoId("VTRN"), OsLwo2Surface::chTransparency, 1.0f},
            {lwoId("RIND"), OsLwo2Surface::chRefractionIndex, 1.0f},
        };
        // A texture header's identifier tells which channel the texture acts on. It is translated
        // to the channel identifiers that LWO2 blocks use, so CTEX makes a block for COLR.
        static const std::pair<int32_t, int32_t> textures[] = {
            {lwoId("CTEX"), lwoId("COLR")}, {lwoId("DTEX"), lwoId("DIFF")}, {lwoId("STEX"), lwoId("SPEC")},
            {lwoId("RTEX"), lwoId("REFL")}, {lwoId("TTEX"), lwoId("TRAN")}, {lwoId("BTEX"), lwoId("BUMP")},
        };
        for (const Scaled& k : scaled)
            if (id == k.id) {
                const uint32_t v = b.u2();
                if (!b.failed()) s->channels[k.channel].value = static_cast<float>(v) / k.divisor;
                return true;
            }
        for (const Scaled& k : plain)
            if (id == k.id) {
                const float v = b.f4();
                if (!b.failed()) s->channels[k.channel].value = v;
                return true;
            }
        for (const auto& t : textures)
            if (id == t.first) {
                // From here on the texture sub-chunks go to this block, until the next header
                // replaces it.
                current = parse_Xtex(s, t.second, b.p, b.end);
                if (!current) {
                    if (failureText.isEmpty()) failureText = "a texture header is cut short";
                    return false;
                }
                b.skip(b.left());
                return true;
            }
        if (id == lwoId("COLR")) {
            const uint32_t r = b.u1(), g = b.u1(), bl = b.u1();
            if (!b.failed()) s->color = vec(r / 255.0f, g / 255.0f, bl / 255.0f);
        } else if (id == lwoId("FLAG")) {
            const uint32_t f = b.u2();
            if (b.failed()) return true;
            // This flag is stored as 3, the value that SIDE has in an LWO2 surface for double
            // sided, so both forms leave the same setting.
            if (f & 0x100) {
                s->sides = 3;
                if (log) *log << "Double sided ";
            }
            if (log) *log << "Surface flags: " << static_cast<int>(f);
        } else if (id == lwoId("SPEC")) {
            const uint32_t v = b.u1();
            if (!b.failed()) s->channels[OsLwo2Surface::chSpecularity].value = static_cast<float>(v) / 255.0f;
        } else if (id == lwoId("SMAN")) {
            const float a = b.f4();
            if (!b.failed()) s->smoothingAngle = a;
        } else if (id == lwoId("ALPH")) {
            const uint32_t mode = b.u2(), value = b.u2();
            if (b.failed()) return true;
            s->alphaMode = static_cast<int32_t>(mode);
            s->alphaValue = static_cast<float>(value) / 255.0f;
        } else if (id == lwoId("TFLG")) {
            const uint32_t f = b.u2();
            if (b.failed()) return true;
            current->textureFlags = static_cast<int32_t>(f);
            // The lowest of the three axis bits that is set wins, and with none the axis is 0.
            // Flags of 10 (2 + 8) give axis 1 and coordinate system 1.
            current->axisIndex = (f & 1) ? 0 : (f & 2) ? 1 : (f & 4) ? 2 : 0;
            current->coordinateSystem = (f & 8) ? 1 : 0;
        } else if (id == lwoId("TSIZ")) {
            const vec v = readVec(b);
            if (!b.failed()) current->size = v;
        } else if (id == lwoId("TCTR")) {
            const vec v = readVec(b);
            if (!b.failed()) current->center = v;
        } else if (id == lwoId("TOPC")) {
            const float v = b.f4();
            if (b.failed()) return true;
            current->opacityType = 0;
            current->opacity = v;
        } else if (id == lwoId("TIMG")) {
            const char* name = b.s0();
            if (b.failed()) return true;
            // This form names the image inside the texture itself. A still clip is made for it, so
            // that the block can refer to its image by a clip index, as an LWO2 block does.
            Lwo2Clip* clip = new (std::nothrow) Lwo2Clip;
            if (!clip) {
                failureText = "no memory for a clip";
                return false;
            }
            // Numbered after the clips the list already has, one more for each LWOB image.
            const int64_t index = static_cast<int64_t>(clips.tableSize) + clips.madeClips;
            // The sum is formed in 64 bits and tested before it is narrowed, as a clip index has
            // 32. The counter goes up only after the test, so a refused image uses no number.
            if (index > INT32_MAX) {
                delete clip;
                failureText = "too many texture images";
                return false;
            }
            ++clips.madeClips;
            clip->kind = lwoId("STIL");
            clip->clipIndex = static_cast<int32_t>(index);
            clip->fileName = name;
            clips.append(clip);
            current->imageIndex = static_cast<int32_t>(index);
            if (log) *log << "id:" << static_cast<int>(index) << " name:" << shownText(name);
        } else if (id == lwoId("TAMP")) {
            const float v = b.f4();
            if (!b.failed() && log) *log << "Amp:" << v;
        } else if (id == lwoId("TVAL")) {
            if (log)
                for (uint64_t i = 0; i < 4 && i < b.left(); ++i)
                    *log << static_cast<int>(b.p[i]) << " ";
        } else if (log) {
            *log << "Unrecognized surf subhunk";
        }
        return true;
    });
    if (!ok && failureText.isEmpty()) failureText = "a surface sub-chunk is cut short or runs past its chunk";
    return ok;
}

// Starts a texture for the given channel and returns its block, which the surface owns. Null means
// that the name was not terminated or there was no memory, and failureText says which.
OsLwo2BlokElement* OsLwo2Loader::parse_Xtex(OsLwo2Surface* surface, int32_t channel,
                                            const unsigned char* data, const unsigned char* end) {
    LwoCursor c(data, end);
    const char* type = c.s0();
    if (!type) {
        failureText = "a texture type name is not terminated";
        return nullptr;
    }
    OsLwo2BlokElement* block = surface->allocBlok();
    if (!block) {
        failureText = "no memory for a texture block";
        return nullptr;
    }
    block->channel = channel;
    if (log) *log << "Texture type: " << type;
    return block;
}

// Fills one texture block. The head sub-chunk sets the kind and channel, and the others add
// settings in whatever order the file has them, except that the gradient keys need the channel
// first and the key shapes need the keys.
bool OsLwo2Loader::parse_BLOK(const unsigned char* data, const unsigned char* end, OsLwo2BlokElement* block) {
    LwoCursor c(data, end);
    const bool ok = walkSubChunks(c, [&](int32_t id, LwoCursor& b) {
        if (id == lwoId("IMAP")) return parse_block_head(b.p, b.end, block, OsLwo2BlokElement::kindImageMap);
        if (id == lwoId("PROC"))
            return parse_block_head(b.p, b.end, block, OsLwo2BlokElement::kindProcedural);
        if (id == lwoId("GRAD")) return parse_block_head(b.p, b.end, block, OsLwo2BlokElement::kindGradient);
        if (id == lwoId("SHDR")) return parse_block_head(b.p, b.end, block, OsLwo2BlokElement::kindShader);
        if (id == lwoId("TMAP")) return parse_TMAP(b.p, b.end, block);
        if (id == lwoId("PROJ")) {
            const uint32_t v = b.u2();
            if (b.failed()) return true;
            block->projection = static_cast<int16_t>(v);
            if (log) *log << "Projection mode :" << static_cast<int>(v);
        } else if (id == lwoId("AXIS")) {
            const uint32_t v = b.u2();
            if (b.failed()) return true;
            block->axisIndex = static_cast<uint8_t>(v & 0xFF);
            if (log) *log << "Axis :" << static_cast<int>(v);
        } else if (id == lwoId("IMAG")) {
            const uint32_t v = b.vx();
            if (b.failed()) return true;
            block->imageIndex = static_cast<int32_t>(v);
            if (log) *log << "Image index :" << static_cast<int>(v);
        } else if (id == lwoId("WRAP")) {
            const uint32_t w = b.u2(), h = b.u2();
            if (b.failed()) return true;
            block->widthWrapMode = static_cast<int16_t>(w);
            block->heightWrapMode = static_cast<int16_t>(h);
            if (log) *log << "Wrap :" << static_cast<int>(w) << " " << static_cast<int>(h);
        } else if (id == lwoId("WRPW") || id == lwoId("WRPH")) {
            const float v = b.f4();
            const int32_t e = static_cast<int32_t>(b.vx());
            if (b.failed()) return true;
            const bool width = id == lwoId("WRPW");
            (width ? block->widthWrapAmount : block->heightWrapAmount) = v;
            (width ? block->widthWrapEnvelope : block->heightWrapEnvelope) = e;
            if (log) *log << (width ? "Wrpw :" : "Wrph :") << v << " envelope:" << e;
        } else if (id == lwoId("VMAP")) {
            const char* name = b.s0();
            if (b.failed()) return true;
            block->uvMapName = name;
            if (log) *log << shownText(name);
        } else if (id == lwoId("AAST") || id == lwoId("STCK")) {
            const uint32_t f = b.u2();
            const float v = b.f4();
            if (b.failed()) return true;
            if (id == lwoId("AAST")) {
                block->aaFlags = static_cast<uint8_t>(f & 0xFF);
                block->aaStrength = v;
                if (log) *log << "Texture AA :" << static_cast<int>(f) << " " << v;
            } else {
                block->stickFlag = static_cast<uint8_t>(f & 0xFF);
                block->stickTime = v;
                if (log) *log << "Front projection stick :" << static_cast<int>(f) << " " << v;
            }
        } else if (id == lwoId("TAMP")) {
            const float v = b.f4();
            const int32_t e = static_cast<int32_t>(b.vx());
            if (b.failed()) return true;
            block->amplitude = v;
            block->amplitudeEnvelope = e;
            if (log) *log << "Amp :" << v << " envelope:" << e;
        } else if (id == lwoId("FUNC")) {
            const char* name = b.s0();
            if (b.failed()) return true;
            block->functionName = name;
            if (log) *log << "Function : '" << shownText(name) << "'";
            // What follows the name is the plug-in's own data, in a layout that only its record
            // knows, so the rest of the body is handed over whole. Nothing is returned: a plug-in
            // that is not recognized does not make the object fail.
            parseShaders(b.p, b.end, block, name);
            b.skip(b.left());
        } else if (id == lwoId("INAM")) {
            const char* name = b.s0();
            if (b.failed()) return true;
            block->itemName = name;
            if (log) *log << "INAM : " << shownText(name);
        } else if (id == lwoId("PNAM")) {
            const char* name = b.s0();
            if (b.failed()) return true;
            block->gradientInput = static_cast<int8_t>(string2pnam(name));
            if (log) *log << "PNAM : " << shownText(name) << " " << static_cast<int>(block->gradientInput);
        } else if (id == lwoId("FKEY")) {
            // A key is five floats, 20 bytes. A body of 45 bytes gives 2 keys and leaves 5 bytes
            // over.
            if (!parse_fkeys(block, static_cast<int>(b.left() / 20), b)) {
                failureText = "no memory for gradient keys";
                return false;
            }
            b.skip(b.left()); // a remainder shorter than a key is not read
        } else if (id == lwoId("IKEY")) {
            // Two bytes for each key. The codes go to keys that exist already, so an IKEY that
            // comes before its FKEY changes nothing.
            parse_ikeys(block, static_cast<int>(b.left() / 2), b);
            b.skip(b.left());
        } else if (log) {
            *log << "Unrecognized blok subhunk";
        }
        return true;
    });
    // Applied after the walk so that it holds whether WRAP came before or after PROJ. On a sphere
    // both wrap modes from the file are replaced, on a cylinder only the one for the width.
    if (block->projection == OsLwo2BlokElement::projSpherical) {
        block->widthWrapMode = block->heightWrapMode = 1;
    } else if (block->projection == OsLwo2BlokElement::projCylindrical) {
        block->widthWrapMode = 1;
    }
    if (!ok && failureText.isEmpty())
        failureText = "a texture block sub-chunk is cut short or runs past its block";
    return ok;
}

// Reads the head shared by all kinds of block: the ordinal string, then sub-chunks. The channel
// goes back to 0 first, so a head without CHAN leaves no channel from an earlier head. When the
// walk fails without a reason, parse_BLOK() supplies the text.
bool OsLwo2Loader::parse_block_head(const unsigned char* data, const unsigned char* end,
                                    OsLwo2BlokElement* block, int kind) {
    block->kind = static_cast<uint8_t>(kind);
    block->channel = 0;
    LwoCursor c(data, end);
    const char* ordinal = c.s0();
    if (!ordinal) {
        failureText = "a texture block's ordinal is not terminated";
        return false;
    }
    block->ordinal = ordinal;
    if (log)
        for (const char* o = ordinal; *o; ++o)
            *log << static_cast<int>(static_cast<unsigned char>(*o)) << " ";
    const bool ok = walkSubChunks(c, [&](int32_t id, LwoCursor& b) {
        if (id == lwoId("CHAN")) {
            const int32_t v = b.id4();
            if (!b.failed()) block->channel = v;
        } else if (id == lwoId("ENAB") || id == lwoId("NEGA")) {
            const uint32_t v = b.u2();
            if (!b.failed())
                (id == lwoId("ENAB") ? block->enable : block->negative) = static_cast<int16_t>(v);
        } else if (id == lwoId("OPAC")) {
            const uint32_t type = b.u2();
            const float v = b.f4();
            const int32_t e = static_cast<int32_t>(b.vx());
            if (b.failed()) return true;
            block->opacityType = static_cast<int16_t>(type);
            block->opacity = v;
            block->opacityEnvelope = e;
            if (log) *log << "type " << static_cast<int>(type) << " " << v << " envelope:" << e;
        } else if (log) {
            *log << "Unrecognized imap subhunk";
        }
        return true;
    });
    return ok;
}

// Reads how the texture is placed. Centre, size and rotation share one layout, three floats and an
// envelope index, so they are read once and sorted afterwards. The caller adds the failure text.
bool OsLwo2Loader::parse_TMAP(const unsigned char* data, const unsigned char* end, OsLwo2BlokElement* block) {
    LwoCursor c(data, end);
    return walkSubChunks(c, [&](int32_t id, LwoCursor& b) {
        if (id == lwoId("CNTR") || id == lwoId("SIZE") || id == lwoId("ROTA")) {
            const vec v = readVec(b);
            const int32_t e = static_cast<int32_t>(b.vx());
            if (b.failed()) return true;
            if (id == lwoId("CNTR"))
                block->center = v, block->centerEnvelope = e;
            else if (id == lwoId("SIZE"))
                block->size = v, block->sizeEnvelope = e;
            else
                block->rotation = v, block->rotationEnvelope = e;
            if (log) *log << v.x << " " << v.y << " " << v.z << " envelope " << e;
        } else if (id == lwoId("OREF")) {
            const char* name = b.s0();
            if (!b.failed()) block->referenceObject = name;
        } else if (id == lwoId("CSYS")) {
            const uint32_t v = b.u2();
            if (!b.failed()) block->coordinateSystem = static_cast<int16_t>(v);
        } else if (log) {
            *log << "Unrecognized tmap subhunk";
        }
        return true;
    });
}

// Adds one key to each of the gradient's four channels, which keeps them the same length, as
// setKeyShapes() steps through all four together. in holds the position, three values and the
// alpha. The gradient is made with the first key; false means there was no memory.
bool OsLwo2Loader::addGradientKey(OsLwo2BlokElement* block, const float in[5]) {
    if (!block->gradient) {
        Envelope4* keys = new (std::nothrow) Envelope4;
        if (!keys) return false;
        block->setGradient(keys);
    }
    // A colour gradient keeps red, green, blue and alpha; any other keeps its value in the first
    // three channels and the alpha in the fourth.
    const bool colour = block->channel == lwoId("COLR");
    const float values[4] = {in[1], colour ? in[2] : in[1], colour ? in[3] : in[1], in[4]};
    for (int ch = 0; ch < 4; ++ch) {
        EnvelopeKey* key = block->gradient->channel(ch)->addkey();
        if (!key) return false;
        // Keys start with the TCB shape and zero parameters. The shapes are a separate list, read
        // later, which may be shorter than the keys or absent.
        key->init(values[ch], in[0], EnvelopeKey::shapeTcb, 0, 0, 0, 0, 0, 0);
    }
    return true;
}

// Sets the shape of one key in all four channels and moves the caller's pointers on to the next.
// The pointers are tested before anything is changed, so when the codes outnumber the keys it
// returns false with no channel ahead of the others.
bool OsLwo2Loader::setKeyShapes(EnvelopeKey* keys[4], uint32_t code) {
    for (int ch = 0; ch < 4; ++ch)
        if (!keys[ch]) return false;
    const int shape = code == 0   ? EnvelopeKey::shapeLinear
                      : code == 2 ? EnvelopeKey::shapeStepped
                                  : EnvelopeKey::shapeTcb;
    for (int ch = 0; ch < 4; ++ch) {
        keys[ch]->shape = shape;
        keys[ch] = keys[ch]->next;
    }
    return true;
}

// False stands for lack of memory alone, which is how parse_BLOK() reports it. Running out of data
// returns true and leaves the failure to the cursor, which the walk tests.
bool OsLwo2Loader::parse_fkeys(OsLwo2BlokElement* block, int count, LwoCursor& cursor) {
    for (int i = 0; i < count; ++i) {
        float in[5];
        for (float& v : in)
            v = cursor.f4();
        if (cursor.failed()) return true;
        if (!addGradientKey(block, in)) return false;
    }
    return true;
}

// The same keys from text. Their number is not given: the list goes on as long as the next
// character is a digit. The test comes after the first key, so the caller must stand at one when
// it calls.
bool OsLwo2Loader::parse_fkeys(OsLwo2BlokElement* block, const char** cursor, BasicParseTools& tools) {
    do {
        float in[5];
        for (float& v : in)
            v = static_cast<float>(tools.getnum(cursor));
        if (!addGradientKey(block, in)) return false;
    } while (**cursor >= '0' && **cursor <= '9');
    return true;
}

// Walks the four channels in step from their first keys, one code for each. Keys beyond the last
// code keep the shape they have, and codes beyond the last key are ignored.
void OsLwo2Loader::parse_ikeys(OsLwo2BlokElement* block, int count, LwoCursor& cursor) {
    if (!block->gradient || count < 0) return;
    EnvelopeKey* keys[4];
    for (int ch = 0; ch < 4; ++ch)
        keys[ch] = block->gradient->channel(ch)->first;
    for (int i = 0; i < count; ++i) {
        const uint32_t code = cursor.u2();
        if (cursor.failed() || !setKeyShapes(keys, code)) return;
    }
}

// The text form of the same list, with its end found by the digit test that the text keys use.
// Without a gradient nothing is read and the cursor stays where it is.
void OsLwo2Loader::parse_ikeys(OsLwo2BlokElement* block, const char** cursor, BasicParseTools& tools) {
    if (!block->gradient) return;
    EnvelopeKey* keys[4];
    for (int ch = 0; ch < 4; ++ch)
        keys[ch] = block->gradient->channel(ch)->first;
    do {
        if (!setKeyShapes(keys, tools.getuint(cursor))) return;
    } while (**cursor >= '0' && **cursor <= '9');
}

// Turns a plug-in's data into a record filed in the scene's holder under the surface's extKey. It
// needs a holder and no host. The records belong to the holder and not to this loader, so
// discard() does not remove them.
void OsLwo2Loader::parseShaders(const unsigned char* data, const unsigned char* end, OsLwo2BlokElement* block,
                                const char* name) {
    if (!extHolder || host) {
        if (log) *log << " disabled";
        return;
    }
    int kind = -1;
    // The name's place in the plug-in table doubles as the record type, so the table and the Type
    // enumeration must keep the same order.
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(name, SurfaceExtLinkable::vornShaderPluginNames[i]) == 0) kind = i;
    if (kind < 0) {
        if (log) *log << " unrecognized shader";
        return;
    }
    OsLwo2Surface* surface = block->owner;
    // The record reads from the plug-in's own parameter data; the stream never writes.
    cext_ram stream(const_cast<unsigned char*>(data), static_cast<unsigned long>(end - data));
    const auto type = static_cast<SurfaceExtLinkable::Type>(kind);
    if (type == SurfaceExtLinkable::typeLightPortal) {
        // Portal data is shared: a surface that already has a portal record lends its data to the
        // new one, and only the first portal makes a SkyportalData. Unlike the other kinds, a
        // surface may thus have several portal records.
        SurfaceExtLinkable* found = extHolder->find(surface->extKey, type);
        SkyportalData* portals = found ? static_cast<SkyportalLightData*>(found)->data : nullptr;
        if (!portals) portals = new (std::nothrow) SkyportalData(extHolder);
        if (!portals) return;
        // The record takes its own use of the data and adds itself to it.
        portals->addUse();
        SkyportalLightData* record = new (std::nothrow) SkyportalLightData(extHolder, portals, "", nullptr);
        portals->dropUse();
        if (!record) return;
        extHolder->add(surface->extKey, record, type);
        record->load(&stream);
        return;
    }
    // The first record of a kind for the surface wins.
    if (extHolder->find(surface->extKey, type)) return;
    XPanelGUI* record = nullptr;
    if (type == SurfaceExtLinkable::typeSurfaceOptions)
        record = new (std::nothrow) SurfaceOptionsData(extHolder);
    else if (type == SurfaceExtLinkable::typeGiDesaturate)
        record = new (std::nothrow) GIDesaturateData(extHolder);
    else
        record = new (std::nothrow) XSurfacePhotonMultiplier(extHolder);
    if (!record) return;
    extHolder->add(surface->extKey, record, type);
    record->load(&stream);
}
