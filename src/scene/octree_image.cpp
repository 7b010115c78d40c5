// The checked reader of octree images: the serializer's field order and alignment rules, read back.

#include "scene/octree_image.h"

#include "platform/text_stream.h"
#include "shapes/shape.h"

#include <cstring>

namespace {

// Reads one record field by field; fields align relative to the record's start, as they were
// written. A read past the image's end marks the reader bad and yields zeros.
struct FieldReader {
    unsigned char const* data;
    uint64_t size;
    RebinerSettings const& s;
    // Absolute offset of the record in the image, while pos counts from it: padding depends on pos
    // alone, so a record decodes the same wherever it lies.
    uint64_t start;
    uint64_t pos = 0;
    // Sticky: once set, each later take fails too, so a caller may read a run of fields and test
    // this once at the end.
    bool bad = false;

    FieldReader(unsigned char const* d, uint64_t n, RebinerSettings const& settings, uint64_t at)
        : data(d), size(n), s(settings), start(at) {}

    // Rounds pos up to a multiple of a: 13 with a = 8 becomes 16, and 16 stays. Nothing is checked
    // here; the take that follows finds a position past the end.
    void align(int32_t a) {
        if (a > 1) pos = (pos + uint64_t(a) - 1) / uint64_t(a) * uint64_t(a);
    }
    bool take(uint64_t n, uint64_t& at) {
        at = start + pos;
        // The order matters: at > size is ruled out first, so size - at cannot wrap. With size 100
        // and at 98, asking for 4 bytes fails because only 2 are left, and pos stays put.
        if (bad || at > size || n > size - at) {
            bad = true;
            return false;
        }
        pos += n;
        return true;
    }
    unsigned char byte() {
        uint64_t at;
        return take(1, at) ? data[at] : 0;
    }
    uint16_t u16() {
        align(s.align16);
        uint64_t at;
        if (!take(2, at)) return 0;
        // A nonzero byteOrder means the high byte comes first: bytes 0x12 0x34 give 0x1234,
        // otherwise 0x3412.
        return s.byteOrder ? uint16_t(data[at] << 8 | data[at + 1]) : uint16_t(data[at + 1] << 8 | data[at]);
    }
    uint32_t u32() {
        align(s.align32);
        // Each half aligns by align16 again, so an align16 of 4 puts two bytes of padding between
        // them. The initializers run left to right, which makes first the half at the lower
        // offset.
        uint32_t first = u16(), second = u16();
        return s.byteOrder ? first << 16 | second : second << 16 | first;
    }
    float f32() {
        uint32_t w = u32();
        float f;
        std::memcpy(&f, &w, sizeof(f));
        return f;
    }
    // An address field; bytes beyond the low eight must be zero.
    uint64_t address() {
        align(s.alignPointer);
        // n is the stored width and m the part that carries the value: a 4-byte address uses all
        // 4, a 16-byte one has 8 value bytes and 8 that must be zero.
        int n = s.addressSize, m = n < 8 ? n : 8;
        uint64_t at;
        if (n <= 0 || !take(uint64_t(n), at)) {
            bad = true;
            return 0;
        }
        uint64_t v = 0;
        bool highZero = true;
        // With the high byte first, the surplus bytes lead and the value is the last m bytes; in
        // the other order the value comes first and is gathered from its top byte down.
        if (s.byteOrder) {
            for (int i = 0; i < n - m; i++)
                highZero &= data[at + uint64_t(i)] == 0;
            for (int i = n - m; i < n; i++)
                v = v << 8 | data[at + uint64_t(i)];
        } else {
            for (int i = m - 1; i >= 0; i--)
                v = v << 8 | data[at + uint64_t(i)];
            for (int i = m; i < n; i++)
                highZero &= data[at + uint64_t(i)] == 0;
        }
        if (!highZero) bad = true;
        return v;
    }
    uint64_t raw() {
        align(s.alignRaw);
        uint64_t at, v = 0;
        // Copied in the host's own byte order, unlike the other numbers: byteOrder does not apply
        // to this field.
        if (take(8, at)) std::memcpy(&v, data + at, 8);
        return v;
    }
    vec vector() {
        align(s.alignFloat);
        vec v;
        v.x = f32();
        v.y = f32();
        // Stays zero when vecWords is 2, since the loop below then reads nothing.
        v.z = 0.0f;
        for (int i = 2; i < s.vecWords; i++)
            v.z = f32();
        return v;
    }
    CubeTime cube(int32_t alignment) {
        align(alignment);
        float w[8];
        for (float& f : w)
            f = f32();
        CubeTime c;
        c.lower = vec(w[0], w[1], w[2]);
        c.t0 = w[3];
        c.upper = vec(w[4], w[5], w[6]);
        c.t1 = w[7];
        return c;
    }
    // A null-terminated address list; false when it runs past the image.
    bool list(std::vector<uint64_t>& out) {
        // Ends on any input: an address takes at least one byte, so without a null entry the
        // reader reaches the image's end and turns bad. Entries read before that stay in out.
        for (;;) {
            uint64_t a = address();
            if (bad) return false;
            if (!a) return true;
            out.push_back(a);
        }
    }
};

bool validSettings(RebinerSettings const& s) {
    // A power of two has a single bit set: 8 & 7 is 0 and passes, 12 & 11 is 8 and fails.
    auto pow2 = [](int32_t a) { return a >= 1 && a <= 64 && (a & (a - 1)) == 0; };
    return s.addressSize >= 1 && s.addressSize <= 64 && pow2(s.align16) && pow2(s.align32) &&
           pow2(s.align64) && pow2(s.alignPointer) && pow2(s.startAlign) && pow2(s.alignFloat) &&
           pow2(s.alignRaw) && s.vecWords >= 2 && s.vecWords <= 64;
}

// The fields every element record starts with.
void readHeader(FieldReader& r, OctreeImage::Element& e) {
    e.cube = r.cube(r.s.align64);
    e.parent = r.address();
    e.kind = r.byte();
    e.level = r.byte();
    e.childIndex = r.byte();
    e.listOffset = r.byte();
}

// A range test, which relies on the triangle ids being consecutive with no other shape's id among
// them.
bool isTriangleKind(int32_t k) {
    return k >= SHAPE_ID_TRIANGLE && k <= SHAPE_ID_TRIANGLE_UV_NORMAL_SS;
}

} // namespace

// The old content is dropped first. A refusal leaves behind whatever was decoded up to that point,
// so the members are meaningful only after a true return.
bool OctreeImage::read(unsigned char const* data, uint64_t size, RebinerSettings const& settings,
                       PGTextStream& out) {
    *this = OctreeImage();
    auto refuse = [&](char const* what, uint64_t at) {
        out << "!!! Octree image refused: " << what << " at offset " << static_cast<unsigned long>(at)
            << pgtsEndLine;
        return false;
    };
    // Must come before the first FieldReader, which uses the widths and alignments without
    // checking them itself.
    if (!validSettings(settings)) return refuse("layout settings out of range", 0);
    if (!data || size == 0) return refuse("empty image", 0);
    // Every address must name a record that starts inside the image; 0 is the scene record.
    auto inside = [&](uint64_t a) { return a > 0 && a < size; };

    FieldReader scene(data, size, settings, 0);
    treeOffset = scene.address();
    if (scene.bad) return refuse("scene record past the end", 0);
    // A null tree address is a valid image of a scene without an octree: the read succeeds with
    // every list empty.
    if (!treeOffset) return true;
    if (!inside(treeOffset)) return refuse("octree address out of the image", 0);

    FieldReader tree(data, size, settings, treeOffset);
    cube = tree.cube(settings.alignFloat);
    staticListOffset = tree.address();
    rootOffset = tree.address();
    if (tree.bad) return refuse("octree record past the end", treeOffset);
    if (staticListOffset) {
        if (!inside(staticListOffset)) return refuse("static list address out of the image", treeOffset);
        FieldReader l(data, size, settings, staticListOffset);
        if (!l.list(staticList)) return refuse("static list without its end", staticListOffset);
    }
    if (rootOffset && !inside(rootOffset)) return refuse("root address out of the image", treeOffset);

    // Elements depth first with an explicit stack: (offset, the parent that holds it).
    struct Pending {
        uint64_t offset, parent;
    };
    std::vector<Pending> stack;
    // Parent 0 marks the root. No other entry can carry it, because inside() refuses offset 0 for
    // an element.
    if (rootOffset) stack.push_back({rootOffset, 0});
    // Starts with the static list and grows by each element's list; repeats are kept here and
    // skipped when the triangles are read.
    std::vector<uint64_t> shapeRefs = staticList;
    uint64_t sentinel = 0;
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        // Besides shared children this stops cycles: each offset is decoded at most once, so the
        // walk ends.
        if (elementIndex.count(p.offset)) return refuse("element reached twice", p.offset);
        Element e;
        e.offset = p.offset;
        FieldReader r(data, size, settings, p.offset);
        readHeader(r, e);
        if (r.bad) return refuse("element past the end", p.offset);
        bool node = e.kind < 16, cached = e.kind == 18;
        if (!node && e.kind != 16 && e.kind != 18) return refuse("unknown element kind", p.offset);
        // The highest set bit of a node's kind decides: 8 gives 16 slots, 4 gives 8, 2 gives 4,
        // and kinds 0 and 1 have 2. Kind 5 (4 + 1) thus has 8. A cached leaf has one slot per
        // face.
        int slots = node ? (e.kind & 8 ? 16 : e.kind & 4 ? 8 : e.kind & 2 ? 4 : 2) : cached ? 6 : 0;
        for (int i = 0; i < slots; i++) {
            uint64_t a = r.address();
            if (a && !inside(a)) return refuse("child address out of the image", p.offset);
            // Nulls are stored as well, so that an index in slots remains the slot's number in the
            // record.
            e.slots.push_back(a);
        }
        // A slot read past the end yields 0, which the loop takes for a null link; only this test
        // tells them apart.
        if (r.bad) return refuse("element past the end", p.offset);
        if (e.listOffset) {
            r.align(settings.alignRaw);
            // The list directly follows the slots, after padding: if they end at 60 and alignRaw
            // is 8, the stored offset has to be 64.
            if (e.listOffset != r.pos) return refuse("shape list offset does not match the record", p.offset);
            if (!r.list(e.shapes)) return refuse("shape list without its end", p.offset);
        }
        // The root's parent is the sentinel: an empty node of kind 0 without a parent.
        if (p.parent == 0) {
            if (!inside(e.parent)) return refuse("root without its sentinel", p.offset);
            // Only noted here: whether it lies inside the tree can be told once the whole tree has
            // been walked.
            sentinel = e.parent;
        } else if (e.parent != p.parent) {
            return refuse("element's parent is not the element that holds it", p.offset);
        }
        shapeRefs.insert(shapeRefs.end(), e.shapes.begin(), e.shapes.end());
        // Pushed last slot first, so that slot 0 is popped next and elements come out in slot
        // order. A cached leaf's slots are links to neighbours, not children, and are not
        // followed.
        if (node)
            for (int i = slots - 1; i >= 0; i--)
                if (e.slots[size_t(i)]) stack.push_back({e.slots[size_t(i)], p.offset});
        elementIndex[p.offset] = elements.size();
        elements.push_back(std::move(e));
    }
    if (sentinel) {
        if (elementIndex.count(sentinel)) return refuse("sentinel inside the tree", sentinel);
        Element s;
        s.offset = sentinel;
        FieldReader r(data, size, settings, sentinel);
        readHeader(r, s);
        // Kind 0 has two slots, and both have to be null: the tree does not hang below its
        // sentinel in the image.
        s.slots.push_back(r.address());
        s.slots.push_back(r.address());
        if (r.bad || s.parent || s.kind || s.listOffset || s.slots[0] || s.slots[1])
            return refuse("bad sentinel", sentinel);
        elementIndex[sentinel] = elements.size();
        elements.push_back(std::move(s));
    }
    // Face links must name elements of the tree.
    for (Element const& e : elements)
        if (e.kind == 18)
            for (uint64_t a : e.slots)
                if (a && !elementIndex.count(a)) return refuse("face link names no element", e.offset);
    // The shapes: triangles only, each read once.
    for (uint64_t a : shapeRefs) {
        // A shape listed by several elements is decoded once, and triangleAt finds that one record
        // for all of them.
        if (triangleIndex.count(a)) continue;
        if (!inside(a) || elementIndex.count(a)) return refuse("shape address out of the image", a);
        FieldReader r(data, size, settings, a);
        Triangle t;
        t.offset = a;
        t.kind = int32_t(r.u32());
        // A truncated record reads as kind 0; testing bad first leaves it to the check after the
        // last field, which reports the real cause.
        if (!r.bad && !isTriangleKind(t.kind)) return refuse("shape of a kind the image cannot hold", a);
        t.object = r.raw();
        t.a = r.vector();
        t.b = r.vector();
        t.c = r.vector();
        t.n = r.vector();
        t.d = r.f32();
        if (r.bad) return refuse("shape past the end", a);
        triangleIndex[a] = triangles.size();
        triangles.push_back(t);
    }
    return true;
}
