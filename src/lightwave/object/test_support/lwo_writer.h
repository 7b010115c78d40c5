// Writes LightWave object files for the tests, from the format's structure: big-endian fields,
// padded strings, indices, chunks (U4 length) and sub-chunks (U2 length) inside a FORM.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

class LwoBytes {
public:
    LwoBytes& u1(uint32_t v) {
        b.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    LwoBytes& u2(uint32_t v) { return u1(v >> 8).u1(v); }
    LwoBytes& u4(uint32_t v) { return u2(v >> 16).u2(v); }
    LwoBytes& i2(int v) { return u2(static_cast<uint32_t>(v) & 0xFFFF); }
    LwoBytes& id(const char* four) {
        b.append(four, 4);
        return *this;
    }
    LwoBytes& f4(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return u4(bits);
    }
    LwoBytes& vec(float x, float y, float z) { return f4(x).f4(y).f4(z); }
    // Two bytes below 0xFF00, else four with 0xFF first.
    LwoBytes& vx(uint32_t v) { return v < 0xFF00 ? u2(v) : u4(0xFF000000u | v); }
    // Zero-terminated, padded to an even length.
    LwoBytes& s0(const std::string& s) {
        b += s;
        b.push_back('\0');
        if (b.size() % 2) b.push_back('\0');
        return *this;
    }
    LwoBytes& raw(const std::string& bytes) {
        b += bytes;
        return *this;
    }
    LwoBytes& raw(const LwoBytes& bytes) { return raw(bytes.b); }
    // A chunk: id, U4 length, the body (no pad byte after an odd body).
    LwoBytes& chunk(const char* four, const LwoBytes& body) {
        return id(four).u4(static_cast<uint32_t>(body.b.size())).raw(body);
    }
    // A sub-chunk: id, U2 length, the body.
    LwoBytes& sub(const char* four, const LwoBytes& body) {
        return id(four).u2(static_cast<uint32_t>(body.b.size())).raw(body);
    }

    std::string b;
};

// "FORM", the length of what follows, the form type and the chunks.
inline std::string lwoForm(const char* type, const LwoBytes& chunks) {
    LwoBytes f;
    f.id("FORM").u4(static_cast<uint32_t>(chunks.b.size() + 4)).id(type).raw(chunks);
    return f.b;
}

// Chunk bodies of the common kinds.
struct LwoPoint {
    float x, y, z;
};

inline LwoBytes lwoPoints(std::initializer_list<LwoPoint> points) {
    LwoBytes b;
    for (const LwoPoint& p : points)
        b.vec(p.x, p.y, p.z);
    return b;
}

// LWO2 polygons of one type: the vertex count then the point indices of each.
inline LwoBytes lwoPolygons(const char* type, std::initializer_list<std::vector<uint32_t>> polygons) {
    LwoBytes b;
    b.id(type);
    for (const auto& p : polygons) {
        b.vx(static_cast<uint32_t>(p.size()));
        for (uint32_t i : p)
            b.vx(i);
    }
    return b;
}

// LWOB polygons: the vertex count, the point indices and the surface number (from 1) of each.
struct LwobPolygon {
    std::vector<uint32_t> points;
    int surface;
};
inline LwoBytes lwobPolygons(std::initializer_list<LwobPolygon> polygons) {
    LwoBytes b;
    for (const auto& p : polygons) {
        b.vx(static_cast<uint32_t>(p.points.size()));
        for (uint32_t i : p.points)
            b.vx(i);
        b.i2(p.surface);
    }
    return b;
}

inline LwoBytes lwoStrings(std::initializer_list<std::string> names) {
    LwoBytes b;
    for (const auto& n : names)
        b.s0(n);
    return b;
}

inline LwoBytes lwoLayer(uint32_t number, const std::string& name, float px = 0, float py = 0, float pz = 0,
                         uint32_t flags = 0) {
    LwoBytes b;
    b.u2(number).u2(flags).vec(px, py, pz).s0(name);
    return b;
}

// Pairs of polygon and tag.
inline LwoBytes lwoPolygonTags(const char* type, std::initializer_list<std::pair<uint32_t, uint32_t>> tags) {
    LwoBytes b;
    b.id(type);
    for (const auto& t : tags)
        b.vx(t.first).u2(t.second);
    return b;
}

// A vertex map: type, dimension, name, then entries of a point (VMAP) or a point and a polygon
// (VMAD) and the values.
struct LwoMapEntry {
    uint32_t point;
    uint32_t polygon; // VMAD only
    std::vector<float> values;
};
inline LwoBytes lwoVmap(const char* type, int dimension, const std::string& name,
                        std::initializer_list<LwoMapEntry> entries, bool perCorner) {
    LwoBytes b;
    b.id(type).u2(static_cast<uint32_t>(dimension)).s0(name);
    for (const auto& e : entries) {
        b.vx(e.point);
        if (perCorner) b.vx(e.polygon);
        for (float v : e.values)
            b.f4(v);
    }
    return b;
}

// A SURF chunk with no sub-chunks (LWO2: name and source name).
inline LwoBytes lwoSurface(const std::string& name, const std::string& source = "") {
    LwoBytes b;
    b.s0(name).s0(source);
    return b;
}

// An LWO2 object of one layer holding one quad (its corners in the order given) of one surface,
// the SURF chunk's body given whole (lwoSurface(name) and its sub-chunks).
inline std::string lwoOneQuad(const std::string& surfaceName, const LwoBytes& surface,
                              std::initializer_list<LwoPoint> corners) {
    LwoBytes chunks;
    chunks.chunk("TAGS", lwoStrings({surfaceName}));
    chunks.chunk("LAYR", lwoLayer(0, surfaceName));
    chunks.chunk("PNTS", lwoPoints(corners));
    chunks.chunk("POLS", lwoPolygons("FACE", {{0, 1, 2, 3}}));
    chunks.chunk("PTAG", lwoPolygonTags("SURF", {{0, 0}}));
    chunks.chunk("SURF", surface);
    return lwoForm("LWO2", chunks);
}
