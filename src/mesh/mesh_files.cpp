// Mesh files: the VideoScape GEO text format (read and written), a JSON export of the triangles
// with the named maps and optional normals, and a script export that a later run reads back as
// scene-description commands.
#include <cmath>
#include <cstring>

#include "bitmap/bitmap.h"
#include "cext/cext_fsm.h"
#include "cext/cext_stream.h"
#include "core/number_text.h"
#include "core/terminate_request.h"
#include "core/t_string.h"
#include "mesh/mesh_ext.h"
#include "mesh/mesh_instance_calls.h"
#include "mesh/mesh_processor.h"
#include "scene/vmap_kinds.h"
#include "platform/text_stream.h"

namespace {

const char* const geoMagic = "3DG1";

// Numbers as text, read the way every typed text read of the streams does: anything before a
// digit, "-" or "." is skipped; digits, "-", "." and exponent letters are collected. Unlike the
// typed reads it tells a number that ended the data (a file without a final line end) from no
// number at all, and which character ended it.
class GeoNumbers {
public:
    explicit GeoNumbers(cext_object* stream) : s(stream) {}

    // The next number's text (at most max characters); false when the data ended first.
    bool next(char* text, int max) {
        int c = s->get();
        // Text between numbers is skipped up to a bound, and a terminate request ends the skip:
        // a stream of anything but numbers (a device, a pipe) is no GEO data.
        for (unsigned long skipped = 0; c >= 0 && !startsNumber(c); ++skipped) {
            if (skipped >= maxGap || ((skipped & 0xFFFF) == 0xFFFF && terminate_request::pending()))
                return false;
            c = s->get();
        }
        if (c < 0) return false;
        int n = 0;
        end = 0;
        for (;;) {
            text[n++] = static_cast<char>(c);
            if (n >= max) break;
            c = s->get();
            if (c < 0 || !inNumber(c)) {
                end = c;
                break;
            }
        }
        text[n] = 0;
        return true;
    }
    bool unsignedNumber(uint64_t* v) {
        char text[24];
        if (!next(text, 19)) return false;
        const char* p = text;
        negative = text[0] == '-';
        *v = negative ? 0 : modulo_2_size_t(p, 10);
        return true;
    }
    bool signedNumber(int* v) {
        char text[24];
        if (!next(text, 19)) return false;
        const char* p = text;
        *v = modulo_2_int(p, 10);
        return true;
    }
    bool real(double* v) {
        char text[32];
        if (!next(text, 29)) return false;
        const char* p = text;
        *v = sdecimal_2_double(p);
        return true;
    }
    // Drops the rest of the line the last number stood on.
    void skipLine() {
        if (end == '\n' || end == '\r' || end < 0) return;
        int c = s->get();
        while (c >= 0 && c != '\n' && c != '\r')
            c = s->get();
    }
    // Bytes still to come.
    uint64_t remaining() {
        const uint64_t length = s->length(), at = s->tell();
        return length > at ? length - at : 0;
    }

    bool negative = false;

private:
    static constexpr unsigned long maxGap = 1ul << 20;
    static bool startsNumber(int c) { return c == '-' || c == '.' || (c >= '0' && c <= '9'); }
    static bool inNumber(int c) { return c == 'E' || c == 'e' || startsNumber(c); }

    cext_object* s;
    int end = 0; // the character after the last number, -1 at the end of the data
};

void setWhy(t_string* why, const char* text, uint64_t value) {
    if (!why) return;
    *why = text;
    *why += static_cast<unsigned long>(value);
}

// A key or string value as a JSON string: quotes, backslashes and control characters escaped, so
// that no name can break the file's structure.
void writeJsonString(cext_object* s, const char* text) {
    static const char hex[] = "0123456789abcdef";
    char buffer[64];
    int n = 0;
    buffer[n++] = '"';
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        if (n > 56) {
            buffer[n] = 0;
            s->writeText(buffer);
            n = 0;
        }
        if (*p == '"' || *p == '\\') {
            buffer[n++] = '\\';
            buffer[n++] = static_cast<char>(*p);
        } else if (*p < 0x20) {
            const char escaped[] = {'\\', 'u', '0', '0', hex[*p >> 4], hex[*p & 15]};
            for (char e : escaped)
                buffer[n++] = e;
        } else {
            buffer[n++] = static_cast<char>(*p);
        }
    }
    buffer[n++] = '"';
    buffer[n] = 0;
    s->writeText(buffer);
}

// Writing files: opened for writing through the instance, every byte checked at the close.
cext_object* openForWriting(winstance& instance, const char* path) {
    const MeshInstanceCalls* calls = meshInstanceCalls();
    return path && calls ? calls->open(instance, path, "wb") : nullptr;
}

// Whether an export goes on to its next row: the stream took every byte so far and the program
// was not asked to end. A file of millions of rows takes seconds to write, and the writes of a
// regular file never wait (where those of a pipe would hear the request), so the rows listen.
bool writing(cext_object* s) {
    return s->ok() && !terminate_request::pending();
}

// What an export gives: 1 when its every row was written.
int exported(cext_object* s) {
    return writing(s) ? 1 : 0;
}

// Closes the file (which frees the stream); 1 when everything written reached it.
int closeWritten(cext_object* s, int written) {
    const bool delivered = fcloseChecked(s) == 0;
    return written && delivered ? 1 : 0;
}

} // namespace

// The vertex list of a map: each row's values at mid-shutter separated by the field separator,
// one more separator when another row follows, then the line separator.
void exportJsonVertices(VertexMap* map, cext_object* s) {
    if (!map || map->dimension <= 0) return;
    const int d = map->dimension;
    VmapSampleBuffer<float> values(d);
    for (uint64_t r = 0; r < map->size && writing(s); ++r) {
        map->getTime(0.5f, r, values.get());
        for (int c = 0; c < d; ++c) {
            if (c) s->writeTextSeparator();
            s->writeText(values[c], 1, 5);
        }
        if (r + 1 < map->size) s->writeTextSeparator();
        s->writeTextLineSeparator();
    }
}

// The named maps indexed per polygon corner (perCorner nonzero) or the others, as entries keyed by
// their names.
void exportJsonVmaps(VertexMapLinksHolder& maps, cext_object* s, char perCorner) {
    bool first = true;
    for (VertexMapLinksHolder::Node* n = maps.first(); n; n = n->next) {
        VertexMap* m = vmapOf(n->value);
        if (!m) continue;
        if ((m->indexKind() == VertexMap::indexPerCorner) != (perCorner != 0)) continue;
        if (!first) s->writeTextSeparator();
        first = false;
        writeJsonString(s, n->key.ptr);
        s->writeText(":{");
        s->writeTextLineSeparator();
        writeJsonString(s, "dim");
        s->writeText(":");
        s->writeText(m->dimension);
        s->writeTextLineSeparator();
        s->writeTextSeparator();
        writeJsonString(s, "vertices");
        s->writeText(":[");
        s->writeTextLineSeparator();
        exportJsonVertices(m, s);
        s->writeText("]}");
        s->writeTextLineSeparator();
    }
}

// ---------------------------------------------------------------- GEO

int MeshExt::importGeo(cext_object* s, t_string* why) {
    // Pending polygons have their corners in the storage freed here: they go with it.
    delete dynPolys;
    dynPolys = nullptr;
    freePolysAndTags();
    if (!s || !s->ok()) {
        if (why) *why = "cannot be read";
        return 0;
    }
    char magic[4];
    if (s->readBytes(magic, 4) != 4 || std::memcmp(magic, geoMagic, 4) != 0) {
        if (why) *why = "is not a VideoScape GEO file (it does not begin with \"3DG1\")";
        return 0;
    }
    GeoNumbers in(s);
    uint64_t n = 0;
    if (!in.unsignedNumber(&n) || in.negative) {
        if (why) *why = "has no point count";
        return 0;
    }
    // Three numbers a point, each at least one character and a separator (the last may end the
    // data): a count beyond that is no count of this file.
    if (n > (in.remaining() + 1) / 6) {
        setWhy(why, "claims more points than it holds: ", n);
        return 0;
    }
    VertexMap3Dim* map = new VertexMap3Dim;
    map->resize(3, n);
    if (n && !map->ok()) {
        delete map;
        if (why) *why = "has more points than memory holds";
        return 0;
    }
    attachPointsVertexmap(map);
    VertexVecMap* pts = pointsMap();
    if (!pts) {
        if (why) *why = "has no points map";
        return 0;
    }
    bool complete = true, failed = false;
    for (uint64_t i = 0; i < n && complete; ++i) {
        double xyz[3];
        for (int c = 0; c < 3 && complete; ++c)
            complete = in.real(&xyz[c]);
        if (!complete) break;
        // Points are kept in single precision: a coordinate beyond its range is no position.
        const vec p(static_cast<float>(xyz[0]), static_cast<float>(xyz[1]), static_cast<float>(xyz[2]));
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            setWhy(why, "has a coordinate that is no finite number at point ", i);
            failed = true;
            break;
        }
        pts->storeVecSamples(i, 1, &p);
    }
    while (complete && !failed) {
        uint64_t corners = 0;
        bool counted = false;
        while (in.unsignedNumber(&corners)) {
            if (!in.negative && corners > 0) {
                counted = true;
                break;
            }
            in.skipLine();
        }
        if (!counted) break;
        // Each corner and the surface number take at least a character and a separator.
        if (corners > 0x7fffffff || corners > in.remaining() / 2) {
            setWhy(why, "has a polygon of more corners than it holds: ", corners);
            failed = true;
            break;
        }
        MeshDynamicPolygon* p = allocDynPoly(static_cast<int>(corners));
        if (!p) {
            if (why) *why = "has more polygons than memory holds";
            failed = true;
            break;
        }
        for (uint64_t k = 0; k < corners; ++k) {
            uint64_t index = 0;
            if (!in.unsignedNumber(&index)) {
                if (why) *why = "ends inside a polygon";
                failed = true;
                break;
            }
            if (in.negative) {
                if (why) *why = "has a polygon corner on a negative point number";
                failed = true;
                break;
            }
            if (index >= n) {
                setWhy(why, "has a polygon corner on a point it does not hold: ", index);
                failed = true;
                break;
            }
            p->polygon.indices[k] = index;
        }
        if (failed) break;
        int tag = 0;
        if (!in.signedNumber(&tag)) {
            if (why) *why = "ends before a polygon's surface number";
            failed = true;
            break;
        }
        p->polygon.tag = tag;
    }
    if (failed) {
        delete dynPolys;
        dynPolys = nullptr;
        freePolysAndTags();
        return 0;
    }
    return 1;
}

int MeshExt::importGeo(winstance& instance, const char* path) {
    const MeshInstanceCalls* calls = meshInstanceCalls();
    cext_object* s = path && calls ? calls->open(instance, path, nullptr) : nullptr;
    if (!s) {
        delete dynPolys;
        dynPolys = nullptr;
        freePolysAndTags();
        return 0;
    }
    t_string why;
    const int r = importGeo(s, &why);
    fclose(s);
    if (!r) calls->out(instance) << "!!! Mesh file '" << path << "' " << why.c_str() << pgtsEndLine;
    return r;
}

int MeshExt::import(winstance& instance, const char* path, int, const char*) {
    return importGeo(instance, path);
}

int MeshExt::exportGeo(cext_object* s) {
    submitDynPolys();
    VertexVecMap* pts = pointsMap();
    if (!pts || !s) return 0;
    // Points up to the highest one a polygon uses (a polygon without corners uses point 0).
    uint64_t count = 0;
    for (uint64_t i = 0; i < polyCount; ++i) {
        const MeshPolygon& p = polys[i];
        if (count < 1) count = 1;
        for (int32_t k = 0; k < p.count; ++k)
            if (p.indices[k] + 1 > count) count = p.indices[k] + 1;
    }
    s->writeText(geoMagic);
    s->writeTextLineSeparator();
    s->writeTextSizeT(count);
    s->writeTextLineSeparator();
    vec v;
    for (uint64_t i = 0; i < count && writing(s); ++i) {
        pts->getVecTime(0.5f, i, &v);
        s->writeText(v, 1);
        s->writeTextLineSeparator();
    }
    for (uint64_t i = 0; i < polyCount && writing(s); ++i) {
        const MeshPolygon& p = polys[i];
        if (p.skipped() || p.count < 1) continue;
        s->writeText(p.count);
        s->writeTextSeparator();
        for (int32_t k = 0; k < p.count; ++k) {
            s->writeTextSizeT(p.indices[k]);
            s->writeTextSeparator();
        }
        s->writeText(p.tag);
        s->writeTextLineSeparator();
    }
    return exported(s);
}

int MeshExt::exportGeo(winstance& instance, const char* path) {
    if (!pointsMap()) return 0;
    cext_object* s = openForWriting(instance, path);
    if (!s) return 0;
    return closeWritten(s, exportGeo(s));
}

bool plainScriptName(const char* name) {
    if (!name || !*name || (*name >= '0' && *name <= '9')) return false;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- JSON

int MeshExt::exportJson(cext_object* s, int flags) {
    submitDynPolys();
    VertexVecMap* pts = pointsMap();
    if (!pts || !s) return 0;
    const char* const oldSeparator = s->textSeparator;
    const char* const oldLine = s->lineSeparator;
    s->textSeparator = ",";
    s->lineSeparator = (flags & 1) ? "" : "\n";

    // A stop (a failed write, a request to end the program) ends the file where it is: a file cut
    // short is no JSON, where one closed properly after a stop would pass for the whole mesh.
    auto write = [&]() -> bool {
        s->writeText("{");
        writeJsonString(s, "vertices");
        s->writeText(":[");
        s->writeTextLineSeparator();
        exportJsonVertices(pts, s);
        if (!writing(s)) return false;
        s->writeText("],");
        writeJsonString(s, "triangles");
        s->writeText(":[");
        s->writeTextLineSeparator();
        uint64_t last = polyCount;
        for (uint64_t i = 0; i < polyCount; ++i)
            if (!polys[i].skipped() && polys[i].count == 3) last = i;
        for (uint64_t i = 0; i < polyCount && writing(s); ++i) {
            const MeshPolygon& p = polys[i];
            if (p.skipped() || p.count != 3) continue;
            for (int k = 0; k < 3; ++k) {
                if (k) s->writeTextSeparator();
                s->writeTextSizeT(p.indices[k]);
            }
            if (i != last) s->writeTextSeparator();
            s->writeTextLineSeparator();
        }
        if (!writing(s)) return false;
        s->writeText("],");
        writeJsonString(s, "pointUvs");
        s->writeText(":{");
        s->writeTextLineSeparator();
        if (namedMaps) exportJsonVmaps(*namedMaps, s, 0);
        s->writeText("},");
        s->writeTextLineSeparator();
        writeJsonString(s, "polyUvs");
        s->writeText(":{");
        s->writeTextLineSeparator();
        if (namedMaps) exportJsonVmaps(*namedMaps, s, 1);
        if (!writing(s)) return false;
        s->writeText("},");
        s->writeTextLineSeparator();
        if (flags & 2) {
            MeshProcessor processor(*this);
            VmapLink normalsLink = processor.createNormalMap();
            VertexMap* m = vmapOf(normalsLink);
            writeJsonString(s,
                            m && m->indexKind() == VertexMap::indexPerCorner ? "polyNormal" : "pointNormal");
            s->writeText(":[");
            s->writeTextLineSeparator();
            exportJsonVertices(m, s);
            if (!writing(s)) return false;
            s->writeText("],");
        }
        writeJsonString(s, "exporter");
        s->writeText(":");
        writeJsonString(s, "Vorn 3.0 RC2+");
        s->writeText("}");
        s->writeTextLineSeparator();
        return true;
    };
    const bool whole = write();

    s->textSeparator = oldSeparator;
    s->lineSeparator = oldLine;
    return whole ? exported(s) : 0;
}

int MeshExt::exportJson(winstance& instance, const char* path, int flags) {
    if (!pointsMap()) return 0;
    cext_object* s = openForWriting(instance, path);
    if (!s) return 0;
    return closeWritten(s, exportJson(s, flags));
}

// ---------------------------------------------------------------- script

int MeshExt::saveScript(cext_object* s, const char* name, int) {
    submitDynPolys();
    VertexVecMap* pts = pointsMap();
    if (!s || !pts || !plainScriptName(name)) return 0;
    t_string pointsName(name);
    pointsName += "Vertices";
    s->writeText("// Vorn script exported from Vorn");
    s->writeTextLineSeparator();
    s->writeText("mesh ");
    s->writeText(name);
    s->writeText(";");
    s->writeTextLineSeparator();
    pts->saveScript(s, pointsName.c_str(), 0);
    if (!writing(s)) return 0;
    s->writeText("meshOp ");
    s->writeText(name);
    s->writeText(",points,");
    s->writeText(pointsName.c_str());
    s->writeText(";");
    s->writeTextLineSeparator();
    for (uint64_t i = 0; i < polyCount && writing(s); ++i) {
        const MeshPolygon& p = polys[i];
        if (p.skipped() || p.count < 1) continue;
        s->writeText("meshAddPoly ");
        s->writeText(name);
        s->writeText(",");
        s->writeText(p.tag);
        s->writeText(",{");
        for (int32_t k = 0; k < p.count; ++k) {
            if (k) s->writeText(",");
            if (!s->writeTextSizeT(p.indices[k])) return 0;
        }
        s->writeText("};");
        s->writeTextLineSeparator();
    }
    return exported(s);
}

int MeshExt::exportVornScript(winstance& instance, const char* path, const char* name, int flags) {
    if (!pointsMap() || !plainScriptName(name)) return 0;
    cext_object* s = openForWriting(instance, path);
    if (!s) return 0;
    return closeWritten(s, saveScript(s, name, flags));
}

// ---------------------------------------------------------------- height maps

namespace {

// A displaced patch between two bilinear quadrilaterals, each first made planar by moving its
// fourth corner into the plane of the other three.
struct HeightPatch {
    vec low[4], high[4];

    explicit HeightPatch(const vec (*corners)[4]) {
        for (int k = 0; k < 4; ++k) {
            low[k] = corners[0][k];
            high[k] = corners[1][k];
        }
        flatten(low);
        flatten(high);
    }
    static void flatten(vec* q) {
        const vec n = normalized(cross(q[0] - q[2], q[1] - q[2]));
        q[3] = q[3] - n * (dot(n, q[3]) - dot(n, q[0]));
    }
    static vec bilinear(const vec* q, float u, float v) {
        return (q[2] * u + q[3] * (1 - u)) * v + (q[1] * u + q[0] * (1 - u)) * (1 - v);
    }
    vec at(float u, float v, float h) const {
        return bilinear(high, u, v) * h + bilinear(low, u, v) * (1 - h);
    }
};

} // namespace

int MeshExt::importHeightMap(Bitmap* bitmap, const vec (*corners)[4]) {
    if (!bitmap || !corners) return 0;
    const int64_t W = bitmap->width(), H = bitmap->height();
    if (W <= 0 || H <= 0 || W * H > maxHeightMapPoints) return 0;
    const HeightPatch patch(corners);
    VertexMap3Dim* map = new VertexMap3Dim;
    map->resize(3, uint64_t(W * H));
    if (!map->ok()) {
        delete map;
        return 0;
    }
    attachPointsVertexmap(map);
    VertexVecMap* pts = pointsMap();
    if (!pts) return 0;
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x) {
            // The last column lies at (W - 1) / W, short of the patch's edge.
            const float u = float(x) / float(W), v = float(y) / float(H);
            const vec p = patch.at(u, v, bitmap->getgray(int(x), int(y)));
            pts->storeVecSamples(uint64_t(y * W + x), 1, &p);
        }
    const uint64_t cells = uint64_t((W - 1) * (H - 1));
    allocPolys(cells);
    if (cells == 0) return 0;
    for (int64_t y = 0; y + 1 < H; ++y)
        for (int64_t x = 0; x + 1 < W; ++x) {
            MeshPolygon& q = polys[y * (W - 1) + x];
            q.indices = static_cast<uint64_t*>(polyVertexAllocator.allocAligned(4, 8));
            if (!q.indices) return 0;
            q.indices[0] = uint64_t((y + 1) * W + x);
            q.indices[1] = uint64_t((y + 1) * W + x + 1);
            q.indices[2] = uint64_t(y * W + x + 1);
            q.indices[3] = uint64_t(y * W + x);
            q.count = 4;
            q.group = 0;
            q.tag = 0;
            q.flags = 0x20;
        }
    return 1;
}
