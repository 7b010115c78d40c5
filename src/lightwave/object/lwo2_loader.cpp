#include "lightwave/object/lwo2_loader.h"

#include <cfloat>
#include <new>
#include <vector>

#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "cext/file_path_holder.h"
#include "core/s2n.h"
#include "lightwave/object/lwo2_bytes.h"
#include "mesh/vmap_kinds.h"
#include "platform/text_stream.h"

struct OsLwo2Loader::Chunk {
    int32_t id;
    const unsigned char* data;
    const unsigned char* end;
};

namespace {

// Vertex-map values may take this many bytes per byte of the file, plus a fixed allowance: room
// for many sparse maps over the same points, never gigabytes from a small file.
constexpr uint64_t valueBytesPerFileByte = 64;
constexpr uint64_t valueBytesAllowance = uint64_t(64) << 20;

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

OsLwo2Loader::OsLwo2Loader(PGTextStream* logStream, const AnimSceneLW* scene)
    : clips(logStream), log(logStream), layer(new Lwo2Layer(this)) {
    // The scene's plug-in data holder and host port come with the LightWave scene; standalone
    // both stay null.
    (void)scene;
}

OsLwo2Loader::~OsLwo2Loader() { free(); }

void OsLwo2Loader::free() {
    clips.free();
    if (surfaces) surfaces->dropUse();
    surfaces = nullptr;
    layer.reset();
}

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

OsLwo2Surface* OsLwo2Loader::allocSurfaceAtIndex(uint64_t i) {
    OsLwo2Surface* s = allocSurface();
    if (s && surfaces && i < surfaces->surfaceTable.size()) surfaces->surfaceTable[i] = s;
    return s;
}

VmapNDim* OsLwo2Loader::allocVmapNDim(int dimension, uint64_t count) {
    VmapNDim* m = new (std::nothrow) VmapNDim;
    if (m) m->resize(dimension, count);
    return m;
}

Lwo2VertexMap* OsLwo2Loader::addLwo2Vmap(const char* name, int32_t type, uint64_t count, int dimension,
                                         char perCorner) {
    return layer ? layer->addVmap(name, type, count, dimension, perCorner) : nullptr;
}

bool OsLwo2Loader::chargeValues(uint64_t bytes) const {
    if (bytes > valueBudget) return false;
    valueBudget -= bytes;
    return true;
}

void OsLwo2Loader::build_uvname(const char* name, int32_t type, t_string& out) {
    char text[6];
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>((static_cast<uint32_t>(type) >> (24 - 8 * i)) & 0xFF);
    text[4] = ':';
    text[5] = 0;
    // A type byte of 0 would end the text early; the name still follows the colon.
    out.free();
    for (int i = 0; i < 5; ++i) {
        char one[2] = {text[i], 0};
        if (text[i]) out += one;
    }
    out += name;
}

// ---------------------------------------------------------------- trace

void OsLwo2Loader::endTraceLine() {
    if (log && traceOpen) *log << pgtsEndLine;
    traceOpen = false;
}

void OsLwo2Loader::traceLine(const char* text) {
    if (!log) return;
    endTraceLine();
    *log << text << pgtsEndLine;
}

void OsLwo2Loader::traceHeader(int32_t id, int64_t length) {
    if (!log) return;
    endTraceLine();
    for (int d = 1; d < traceDepth; ++d)
        *log << "  ";
    writeId(*log, id);
    *log << " " << static_cast<long>(length) << "   ";
    traceOpen = true;
}

// ---------------------------------------------------------------- reading

int OsLwo2Loader::read(const char* path, int layerNumber, const FilePathHolder* paths) {
    if (!path) return 0;
    cext_object* s = FilePathHolder::fopen(path, paths);
    if (!s) return 0;
    fileName = path;
    const uint64_t size = s->length();
    if (size > maxFileSize) {
        fclose(s);
        return fail(loadTooLarge, "the file is too large");
    }
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size ? size : 1]);
    if (!buffer) {
        fclose(s);
        return fail(loadTooLarge, "no memory to hold the file");
    }
    const uint64_t got = size ? s->readBytes(buffer.get(), static_cast<unsigned long>(size)) : 0;
    fclose(s);
    return load(buffer.get(), got, layerNumber);
}

int OsLwo2Loader::fail(int result, const char* why) {
    const std::string reason(why ? why : ""); // why may be the failure text itself
    failureText = reason.c_str();
    endTraceLine();
    if (messages) {
        *messages << "!!! Cannot load LightWave object";
        if (!fileName.isEmpty()) *messages << " '" << fileName.c_str() << "'";
        *messages << ": " << reason.c_str() << pgtsEndLine;
    }
    discard();
    return result;
}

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

int OsLwo2Loader::load(const unsigned char* data, uint64_t size, int layerNumber) {
    wantedLayer = layerNumber;
    // Geometry that comes before any LAYR chunk belongs to whatever layer is asked for.
    currentLayer = layerNumber;
    polygonType = 0;
    valueBudget = size * valueBytesPerFileByte + valueBytesAllowance;
    failureText.free();
    if (!data || size < 4 || LwoCursor(data, data + 4).id4() != lwoId("FORM"))
        return fail(loadNotForm, "it does not begin with FORM");
    traceDepth = 0;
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
    if (!checkPolygons()) return fail(loadMalformed, failureText.c_str());
    processSurfaces();
    clips.processClips();
    traceLine("DBG loader clips & sfcs processed");
    return loadOk;
}

bool OsLwo2Loader::readChunkHeader(const unsigned char*& p, const unsigned char* end, Chunk& chunk) {
    LwoCursor c(p, end);
    chunk.id = c.id4();
    const int32_t length = static_cast<int32_t>(c.u4());
    // A negative length would walk backwards and never end; it runs past the end like a long one.
    if (c.failed() || length < 0 || static_cast<uint64_t>(length) > c.left()) return false;
    chunk.data = c.p;
    chunk.end = c.p + length;
    p = chunk.end;
    traceHeader(chunk.id, length);
    return true;
}

template <class Handle> bool OsLwo2Loader::walkChunks(const unsigned char* p, const unsigned char* end, Handle handle) {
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
            if (log) *log << "Layer " << static_cast<int>(currentLayer) << " " << static_cast<int>(layerFlags) << " " << name;
            if (layer) layer->setLayerInfo(layerFlags, pivot);
        }
    }
    if (c.failed()) failureText = "a layer chunk is cut short";
    return !c.failed();
}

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

void OsLwo2Loader::takeTags(const unsigned char* data, uint64_t length) {
    tagList = data;
    tagListLength = length;
    tagCount = 0;
    for (uint64_t i = 1; i < length; i += 2)
        if (data[i] == 0) ++tagCount;
    tagPlacesValid = false;
    if (log) *log << "Tags " << static_cast<unsigned long>(tagCount);
}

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
            while (z < end && *z) ++z;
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

bool OsLwo2Loader::geometryChunk(const Chunk& chunk, bool lwob) {
    if (!layer) return true;
    const int32_t id = chunk.id;
    if (id == lwoId("PNTS")) {
        const uint64_t count = static_cast<uint64_t>(chunk.end - chunk.data) / 12;
        if (log) *log << "Points :" << static_cast<unsigned long>(count);
        VertexMap3Dim* points = new (std::nothrow) VertexMap3Dim;
        if (!points) return false;
        points->resize(3, count);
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
            points->storeSample(i, 0, v);
        }
        if (MeshExt* mesh = layer->getMesh()) mesh->attachPointsVertexmap(points);
        else delete points;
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
        if (polygonType != lwoId("FACE")) {
            if (log) *log << " unsupported pols before ptag";
            return true;
        }
        if (type != lwoId("SURF") && type != lwoId("PART")) {
            if (log) *log << " unsupported";
            return true;
        }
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
    if (c.failed()) {
        failureText = "a vertex map header is cut short";
        return false;
    }
    if (log) {
        *log << (id == lwoId("VMAP") ? "Vertex " : "Polygon ");
        writeId(*log, type);
        *log << " dimension " << dimension << " name " << name;
    }
    if (type != lwoId("NORM") && type != lwoId("RGB ") && type != lwoId("RGBA") && type != lwoId("TXUV") &&
        type != lwoId("WGHT")) {
        if (log) *log << " unsupported";
        return true;
    }
    const bool made = id == lwoId("VMAP") ? layer->build_vmap(name, type, dimension, c.p, chunk.end)
                                          : layer->build_vmad(name, type, dimension, c.p, chunk.end);
    if (!made) {
        failureText = "vertex map '";
        failureText += name;
        failureText += "' is cut short or larger than the file can hold";
    }
    return made;
}

bool OsLwo2Loader::surfaceChunk(const Chunk& chunk, bool lwob) {
    LwoCursor c(chunk.data, chunk.end);
    const char* name = c.s0();
    const char* source = lwob ? nullptr : c.s0();
    if (c.failed()) {
        failureText = "a surface name is not terminated";
        return false;
    }
    if (log) {
        *log << "Surface '" << name;
        if (!lwob) *log << "' has parent '" << source;
        *log << "'";
    }
    OsLwo2Surface* surface = allocSurface();
    if (!surface) {
        failureText = "no memory for a surface";
        return false;
    }
    surface->init();
    surface->name = name;
    surface->tagIndex = tagIndexOf(name);
    // The surface's sub-chunks (channels, texture blocks) are read with the surface records.
    return true;
}

bool OsLwo2Loader::nextSubChunk(LwoCursor& c, int32_t& id, LwoCursor& body) {
    id = c.id4();
    const uint32_t length = c.u2();
    if (c.failed() || length > c.left()) return false;
    traceHeader(id, length);
    body = LwoCursor(c.p, c.p + length);
    c.skip(length);
    return true;
}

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
            if (name && log && id == lwoId("STIL")) *log << index << " " << name;
        } else if (id == lwoId("ISEQ")) {
            s.skip(10); // digits, flags, offset, reserved, start, end
            const char* prefix = s.s0();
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
    if (clip) clips.append(clip.release());
    if (!ok) failureText = "a clip chunk is cut short or a sub-chunk runs past it";
    return ok;
}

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
            const float time = s.f4(), value = s.f4();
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
            if (name && log) *log << name;
        } else if (log) {
            *log << "Unrecognized ENVL subhunk";
        }
        return true;
    });
    if (!ok && failureText.isEmpty()) failureText = "an envelope chunk is cut short or a sub-chunk runs past it";
    return ok;
}

void OsLwo2Loader::readSpan(LwoCursor& s, EnvelopeKey* key) {
    const int32_t type = s.id4();
    float p[4] = {0, 0, 0, 0};
    int shape = -1, params = 0;
    if (type == lwoId("TCB ")) shape = EnvelopeKey::shapeTcb, params = 3;
    else if (type == lwoId("HERM")) shape = EnvelopeKey::shapeHermite;
    else if (type == lwoId("BEZI")) shape = EnvelopeKey::shapeBezier;
    else if (type == lwoId("LINE")) shape = EnvelopeKey::shapeLinear;
    else if (type == lwoId("STEP")) shape = EnvelopeKey::shapeStepped;
    else if (type == lwoId("BEZ2")) shape = EnvelopeKey::shapeBezier2d, params = 4;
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

void OsLwo2Loader::processSurfaces() {
    if (!surfaces || surfaces->surfaceCount() == 0) return;
    const uint64_t n = surfaces->surfaceCount();
    surfaces->allocSurfacesTab(n);
    for (uint64_t i = 0; i < n; ++i)
        surfaces->surfaceTable[i] = surfaces->surfaceRecord(i);
    std::vector<int32_t> tagToSurface(tagCount, 0);
    for (uint64_t i = 0; i < n; ++i) {
        const int64_t t = surfaces->surfaceTable[i]->tagIndex;
        if (t >= 0 && static_cast<uint64_t>(t) < tagCount) tagToSurface[static_cast<size_t>(t)] = static_cast<int32_t>(i);
    }
    if (MeshExt* mesh = getMesh())
        for (uint64_t p = 0; p < mesh->polyCount; ++p) {
            int32_t& tag = mesh->polys[p].tag;
            tag = tag >= 0 && static_cast<uint64_t>(tag) < tagCount ? tagToSurface[static_cast<size_t>(tag)] : 0;
        }
    // The texture blocks and plug-in data of the surfaces are sorted in with the surface records.
    traceLine("DBG loader blocks sorted");
}
