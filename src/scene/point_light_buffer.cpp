// Building the cube map of a point's shadow rays (point_light_buffer.h).
//
// Why a cell's list holds every shape a ray of that cell can meet: a ray from a shading point O
// toward the point P along D, of length d, covers O + D t for t in [0, d], and O + D d is P up to
// the rounding of the ray's aim. Every point of the segment therefore lies within that rounding
// of P - D s for some s in [0, d]: on the exact ray from P along -D, which lies in the cell of -D.
// A shape the walk meets there is met at a point on the shape (within its test's rounding) that
// lies in an element of the tree listing the shape (within the rounding of the element's bounds).
// That point lies in the shape's own box for the kinds placed by their bounds (their tests meet
// nothing but their own points), and in that element's box for the others; widened by the margin,
// the box holds it with room to spare, so the cell of -D (and the part of it -D lies in) is among
// those the widened box is seen in from P, and the box's distance from P is at most d.

#include "scene/point_light_buffer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <atomic>

#include <pthread.h>

#include "scene/octree.h"
#include "scene/octree_builder.h"
#include "shapes/shape.h"
#include "shapes/shape_plane_sphere.h"
#include "shapes/shape_polygon.h"
#include "shapes/shape_rectangle.h"
#include "shapes/shape_triangle.h"

namespace {

bool finite(vec const& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

float largest(vec const& v) {
    return std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
}

struct Box {
    double lo[3], hi[3];
};

// The cells the buffer fills while it is built: room for `capacity` entries in every cell.
struct Gathering {
    using Entry = PointLightBuffer::Entry;
    double p[3];
    double margin;
    float limit; // the longest ray any cell serves
    Entry* entries;
    uint8_t* counts;
    float* reach;
    uint8_t* farAt; // of a full cell, noFar until asked

    enum { side = PointLightBuffer::side, capacity = PointLightBuffer::capacity };

    // The shape at that key in the cell: kept once, with its least key and the union of the
    // parts of the cell it is seen in; a full cell keeps the nearest and lowers its reach to the
    // nearest it drops.
    void insert(int cell, Entry const& in, bool once) {
        if (!(in.key < reach[cell])) return;
        Entry* ce = entries + size_t(cell) * capacity;
        int const n = counts[cell];
        for (int i = 0; i < n && !once; i++)
            if (ce[i].shape == in.shape) {
                Entry& e = ce[i];
                e.key = std::min(e.key, in.key);
                e.u0 = std::min(e.u0, in.u0);
                e.u1 = std::max(e.u1, in.u1);
                e.v0 = std::min(e.v0, in.v0);
                e.v1 = std::max(e.v1, in.v1);
                return;
            }
        if (n < capacity) {
            ce[n] = in;
            counts[cell] = uint8_t(n + 1);
            return;
        }
        // A full cell: its farthest entry is known from the last change.
        if (farAt[cell] == noFar) farAt[cell] = uint8_t(farthest(ce));
        int const far = farAt[cell];
        if (in.key < ce[far].key) {
            reach[cell] = std::min(reach[cell], ce[far].key);
            ce[far] = in;
            farAt[cell] = uint8_t(farthest(ce));
        } else {
            reach[cell] = std::min(reach[cell], in.key);
        }
    }
    enum : uint8_t { noFar = 255 };
    static int farthest(Entry const* ce) {
        int far = 0;
        for (int i = 1; i < capacity; i++)
            if (ce[i].key > ce[far].key) far = i;
        return far;
    }

    // The cells [i0, i1] that the ratios [a, b] meet on a face, widened well beyond their
    // rounding, and the places in the first and last of them (255ths of a cell).
    struct Span {
        int i0, i1;
        uint8_t lo, hi; // in cell i0 from lo, in cell i1 up to hi
    };
    static Span span(double a, double b) {
        double const fa = (std::max(a - 0x1p-14, -1.0) + 1.0) * 0.5 * side;
        double const fb = (std::min(b + 0x1p-14, 1.0) + 1.0) * 0.5 * side;
        Span s;
        s.i0 = std::min(side - 1, std::max(0, int(std::floor(fa))));
        s.i1 = std::min(side - 1, std::max(0, int(std::floor(fb))));
        s.lo = uint8_t(std::min(255.0, std::max(0.0, std::floor((fa - s.i0) * 255.0) - 1.0)));
        s.hi = uint8_t(std::min(255.0, std::max(0.0, std::ceil((fb - s.i1) * 255.0) + 1.0)));
        return s;
    }

    // The bounds of the ratios u / w over w in [w0, w1] (w1 > 0) with w > 0, and u in [u0, u1]: a
    // box that reaches the plane w = 0 has ratios without bound on the sides where u does not
    // keep its sign.
    static void ratios(double u0, double u1, double w0, double w1, double& a, double& b) {
        if (w0 > 0.0) {
            a = u0 / (u0 < 0.0 ? w0 : w1);
            b = u1 / (u1 > 0.0 ? w0 : w1);
        } else {
            a = u0 < 0.0 ? -HUGE_VAL : u0 / w1;
            b = u1 > 0.0 ? HUGE_VAL : u1 / w1;
        }
    }

    // Places the shape in every cell in which the (widened) box is seen from the point.
    void place(Box const& box, Shape* s, bool once) {
        double rel[2][3];
        double dist2 = 0.0;
        for (int a = 0; a < 3; a++) {
            rel[0][a] = box.lo[a] - p[a];
            rel[1][a] = box.hi[a] - p[a];
            double const out = rel[0][a] > 0.0 ? rel[0][a] : rel[1][a] < 0.0 ? -rel[1][a] : 0.0;
            dist2 += out * out;
        }
        // The key a little under the box's distance, so that its rounding never raises it.
        double const dist = std::sqrt(dist2);
        float key = float(dist * (1.0 - 0x1p-20));
        if (double(key) > dist) key = std::nextafter(key, 0.0f);
        if (!(key < limit)) return;
        static int const axes[3][2] = {{1, 2}, {0, 2}, {0, 1}};
        for (int f = 0; f < 6; f++) {
            int const a = f >> 1;
            bool const negative = f & 1;
            // The extent along the face's axis, on the face's side.
            double const w0 = negative ? -rel[1][a] : rel[0][a];
            double const w1 = negative ? -rel[0][a] : rel[1][a];
            if (!(w1 > 0.0)) continue;
            int const ua = axes[a][0], va = axes[a][1];
            double ra, rb, sa, sb;
            ratios(rel[0][ua], rel[1][ua], w0, w1, ra, rb);
            ratios(rel[0][va], rel[1][va], w0, w1, sa, sb);
            if (rb < -1.0 - 0x1p-14 || ra > 1.0 + 0x1p-14 || sb < -1.0 - 0x1p-14 || sa > 1.0 + 0x1p-14)
                continue;
            Span const u = span(ra, rb), v = span(sa, sb);
            Entry e;
            e.key = key;
            e.shape = s;
            for (int i = u.i0; i <= u.i1; i++) {
                e.u0 = i == u.i0 ? u.lo : 0;
                e.u1 = i == u.i1 ? u.hi : 255;
                for (int j = v.i0; j <= v.i1; j++) {
                    e.v0 = j == v.i0 ? v.lo : 0;
                    e.v1 = j == v.i1 ? v.hi : 255;
                    insert((f * side + i) * side + j, e, once);
                }
            }
        }
    }
};

// The boxes to place, gathered once for every point: each shape whose kind gives its bounds once
// with them, any other with the box of each element that lists it.
struct Collection {
    struct Record {
        Box box; // widened by the margin
        Shape* shape;
        bool once; // the shape has no other record
    };
    double margin;
    Record* records = nullptr;
    size_t count = 0, room = 0;

    void add(Box const& b, Shape* s, bool once) {
        if (failed) return;
        if (count == room) {
            size_t const more = room ? 2 * room : 4096;
            Record* grown = static_cast<Record*>(std::realloc(records, more * sizeof(Record)));
            if (!grown) {
                failed = true;
                return;
            }
            records = grown;
            room = more;
        }
        records[count++] = Record{b, s, once};
    }

    Box widened(double const lo[3], double const hi[3]) const {
        Box b;
        for (int a = 0; a < 3; a++) {
            b.lo[a] = lo[a] - margin;
            b.hi[a] = hi[a] + margin;
        }
        return b;
    }

    // The shapes seen so far (open addressing on their addresses): a shape whose kind gives
    // its bounds is placed once, by them.
    Shape** seen = nullptr;
    size_t seenMask = 0, seenCount = 0;
    bool failed = false;

    // True the first time a shape is asked.
    bool firstTime(Shape* s) {
        if (2 * (seenCount + 1) > seenMask + 1) {
            size_t const room = seen ? 2 * (seenMask + 1) : 4096;
            Shape** grown = static_cast<Shape**>(std::calloc(room, sizeof(Shape*)));
            if (!grown) {
                failed = true;
                return false;
            }
            for (size_t i = 0; seen && i <= seenMask; i++)
                if (Shape* o = seen[i]) {
                    size_t h = hash(o) & (room - 1);
                    while (grown[h])
                        h = (h + 1) & (room - 1);
                    grown[h] = o;
                }
            std::free(seen);
            seen = grown;
            seenMask = room - 1;
        }
        size_t h = hash(s) & seenMask;
        while (seen[h]) {
            if (seen[h] == s) return false;
            h = (h + 1) & seenMask;
        }
        seen[h] = s;
        seenCount++;
        return true;
    }
    static size_t hash(Shape const* s) {
        uint64_t x = uint64_t(reinterpret_cast<uintptr_t>(s)) * 0x9E3779B97F4A7C15ull;
        return size_t(x >> 32);
    }

    // The bounds of the shape's own points, for the kinds whose tests meet them only there.
    static bool ownBounds(Shape const* s, double lo[3], double hi[3]) {
        ShapeCollideFn const f = s->collideEntry;
        vec c[4];
        int n = 0;
        if (f == &shapeCollideEntry<ShapeTriangle>) {
            ShapeTriangle const* t = static_cast<ShapeTriangle const*>(s);
            c[0] = t->c[0], c[1] = t->c[1], c[2] = t->c[2];
            n = 3;
        } else if (f == &shapeCollideEntry<ShapeRectangle>) {
            static_cast<ShapeRectangle const*>(s)->corners(c);
            n = 4;
        } else if (f == &shapeCollideEntry<ShapeSphere>) {
            ShapeSphere const* sp = static_cast<ShapeSphere const*>(s);
            double const r = std::fabs(double(sp->r));
            for (int a = 0; a < 3; a++) {
                lo[a] = double(sp->c[a]) - r;
                hi[a] = double(sp->c[a]) + r;
            }
            return std::isfinite(r) && finiteBox(lo, hi);
        } else if (f == &shapeCollideEntry<ShPolygon>) {
            ShPolygon const* p = static_cast<ShPolygon const*>(s);
            int const k = p->cornerCount();
            if (k < 1) return false;
            for (int a = 0; a < 3; a++)
                lo[a] = HUGE_VAL, hi[a] = -HUGE_VAL;
            for (int i = 0; i < k; i++) {
                vec const v = p->corner(i);
                for (int a = 0; a < 3; a++) {
                    lo[a] = std::min(lo[a], double(v[a]));
                    hi[a] = std::max(hi[a], double(v[a]));
                }
            }
            return finiteBox(lo, hi);
        } else {
            return false;
        }
        for (int a = 0; a < 3; a++) {
            lo[a] = HUGE_VAL, hi[a] = -HUGE_VAL;
            for (int i = 0; i < n; i++) {
                lo[a] = std::min(lo[a], double(c[i][a]));
                hi[a] = std::max(hi[a], double(c[i][a]));
            }
        }
        return finiteBox(lo, hi);
    }
    static bool finiteBox(double const lo[3], double const hi[3]) {
        for (int a = 0; a < 3; a++)
            if (!std::isfinite(lo[a]) || !std::isfinite(hi[a])) return false;
        return true;
    }

    // A shape listed by an element with that (widened) box: placed once by its own bounds where
    // its kind gives them, else by the element's box each time an element lists it.
    void placeListed(Box const& element, Shape* s) {
        if (!firstTime(s)) {
            if (failed) return;
            // Seen before: placed already when its bounds are known.
            double lo[3], hi[3];
            if (ownBounds(s, lo, hi)) return;
            add(element, s, false);
            return;
        }
        double lo[3], hi[3];
        if (ownBounds(s, lo, hi))
            add(widened(lo, hi), s, true);
        else
            add(element, s, false);
    }

    void placeElement(OctElement const* e) {
        double lo[3], hi[3];
        for (int a = 0; a < 3; a++) {
            lo[a] = double(e->cube.lower[a]);
            hi[a] = double(e->cube.upper[a]);
        }
        Box const box = widened(lo, hi);
        if (e->kind == OctElement::kindIntermediate) {
            OctIntermediateLeaf* l =
                const_cast<OctIntermediateLeaf*>(reinterpret_cast<OctIntermediateLeaf const*>(e));
            Shape** s = l->shapes();
            for (uint64_t i = 0; i < l->count; i++)
                placeListed(box, s[i]);
            return;
        }
        if (e->hasList())
            for (Shape* const* l = e->list(); *l; l++)
                placeListed(box, *l);
    }
};

// The room a build fills its cells in, kept by a thread from one build to the next.
struct CellRoom {
    using Entry = PointLightBuffer::Entry;
    static size_t cells() { return 6 * size_t(PointLightBuffer::side) * PointLightBuffer::side; }
    Entry* entries = static_cast<Entry*>(std::malloc(cells() * PointLightBuffer::capacity * sizeof(Entry)));
    uint8_t* counts = static_cast<uint8_t*>(std::malloc(cells()));
    uint8_t* farAt = static_cast<uint8_t*>(std::malloc(cells()));
    float* reach = static_cast<float*>(std::malloc(cells() * sizeof(float)));
    bool ok() const { return entries && counts && farAt && reach; }
    ~CellRoom() {
        std::free(entries);
        std::free(counts);
        std::free(farAt);
        std::free(reach);
    }
};

// Builds one point's buffer from the collected boxes; null without memory.
PointLightBuffer* buildFrom(Collection const& c, Shape* const* statics, vec const& point, float scale,
                            CellRoom& room) {
    using Entry = PointLightBuffer::Entry;
    size_t const cells = CellRoom::cells();
    PointLightBuffer* b = room.ok() ? PointLightBuffer::make() : nullptr;
    if (!b) return nullptr;
    Gathering g;
    for (int a = 0; a < 3; a++)
        g.p[a] = double(point[a]);
    g.margin = c.margin;
    g.limit = scale * 8.0f;
    g.entries = room.entries;
    g.counts = room.counts;
    g.farAt = room.farAt;
    g.reach = room.reach;
    std::memset(g.counts, 0, cells);
    std::memset(g.farAt, Gathering::noFar, cells);
    for (size_t i = 0; i < cells; i++)
        g.reach[i] = g.limit;
    // Every ray tests the static list.
    if (statics)
        for (Shape* const* l = statics; *l; l++)
            for (size_t i = 0; i < cells; i++)
                g.insert(int(i), Entry{0.0f, 0, 255, 0, 255, *l}, false);
    for (size_t i = 0; i < c.count; i++)
        g.place(c.records[i].box, c.records[i].shape, c.records[i].once);
    if (!b->fill(point, g.entries, g.counts, g.reach)) {
        PointLightBuffer::release(b);
        return nullptr;
    }
    return b;
}

struct PointJob {
    Collection const* collection;
    Shape* const* statics;
    vec const* points;
    PointLightBuffer** out;
    float scale;
    int n;
    std::atomic<int> next{0};
};

void* runPointJob(void* arg) {
    PointJob* j = static_cast<PointJob*>(arg);
    CellRoom room;
    for (int i; (i = j->next.fetch_add(1, std::memory_order_relaxed)) < j->n;)
        j->out[i] = buildFrom(*j->collection, j->statics, j->points[i], j->scale, room);
    return nullptr;
}

} // namespace

PointLightBuffer* PointLightBuffer::make() {
    return new (std::nothrow) PointLightBuffer;
}

bool PointLightBuffer::fill(vec const& point, Entry* entries, uint8_t const* counts, float const* reach) {
    size_t const cells = 6 * size_t(side) * side;
    uint32_t total = 0;
    for (size_t i = 0; i < cells; i++)
        total += counts[i];
    point_ = point;
    total_ = total;
    places_ = static_cast<Place*>(std::malloc(std::max<size_t>(total, 1) * sizeof(Place)));
    shapes_ = static_cast<Shape**>(std::malloc(std::max<size_t>(total, 1) * sizeof(Shape*)));
    if (!places_ || !shapes_) return false;
    uint32_t at = 0;
    for (size_t i = 0; i < cells; i++) {
        Entry* ce = entries + i * capacity;
        int const n = counts[i];
        // Nearest first, so that a ray stops at the first key beyond its length.
        std::sort(ce, ce + n, [](Entry const& x, Entry const& y) { return x.key < y.key; });
        Cell& c = cells_[i];
        c.first = at;
        c.count = uint32_t(n);
        c.reach = reach[i];
        for (int j = 0; j < n; j++, at++) {
            places_[at] = Place{ce[j].key, ce[j].u0, ce[j].u1, ce[j].v0, ce[j].v1};
            shapes_[at] = ce[j].shape;
        }
    }
    return true;
}

PointLightBuffer* PointLightBuffer::build(Octree const& tree, vec const& point) {
    PointLightBuffer* b = nullptr;
    buildAll(tree, &point, 1, &b, 1);
    return b;
}

void PointLightBuffer::buildAll(Octree const& tree, vec const* points, int n, PointLightBuffer** out,
                                int threads) {
    for (int i = 0; i < n; i++)
        out[i] = nullptr;
    OctElement const* root = tree.rootElement();
    float scale = 0.0f;
    bool allFinite = true;
    for (int i = 0; i < n; i++) {
        allFinite = allFinite && finite(points[i]);
        scale = std::max(scale, largest(points[i]));
    }
    if (!allFinite) {
        // Build what can be built: the points that are finite, one at a time.
        if (n > 1)
            for (int i = 0; i < n; i++)
                if (finite(points[i])) buildAll(tree, points + i, 1, out + i, threads);
        return;
    }
    if (root) {
        Cube const& c = tree.core.cube;
        if (!finite(c.lower) || !finite(c.upper)) return;
        scale = std::max(scale, std::max(largest(c.lower), largest(c.upper)));
    }
    Collection c;
    // The rays start off their surfaces by their offsets (2^-14 of the largest coordinate) and
    // aim at the point within a few roundings of their length; the tests round by some 2^-22 of
    // the coordinates. A margin of 2^-11 of the scene's largest coordinate holds them all many
    // times over, for rays not much longer than the scene is wide.
    c.margin = double(scale) * 0x1p-11 + double(FLT_MIN);
    bool ok = true;
    if (root) {
        // Depth first with a stack of its own: every inner element pushes at most 16 children.
        enum { stackRoom = 4096 };
        OctElement const** stack = static_cast<OctElement const**>(std::malloc(stackRoom * sizeof(void*)));
        ok = stack != nullptr;
        int top = 0;
        if (ok) stack[top++] = root;
        while (ok && top) {
            OctElement const* e = stack[--top];
            c.placeElement(e);
            if (!e->isNode()) continue;
            int const k = OctElement::slotsOf(e->kind);
            if (top + k > stackRoom) {
                ok = false;
                break;
            }
            for (int i = 0; i < k; i++)
                if (OctElement const* child = e->child(i)) stack[top++] = child;
        }
        std::free(stack);
    }
    // Without room to tell the shapes seen, the cells are not known to hold them all.
    if (ok && !c.failed) {
        PointJob job;
        job.collection = &c;
        job.statics = tree.core.staticList;
        job.points = points;
        job.out = out;
        job.scale = scale;
        job.n = n;
        // The builds share nothing but what was collected; each on a thread of its own, up to
        // `threads` at once (the calling one among them). Without a thread the others do its part.
        enum { most = 16 };
        pthread_t helpers[most];
        int started = 0;
        for (int i = 1; i < threads && i < n && started < most; i++)
            if (pthread_create(&helpers[started], nullptr, &runPointJob, &job) == 0) started++;
        runPointJob(&job);
        for (int i = 0; i < started; i++)
            pthread_join(helpers[i], nullptr);
    }
    std::free(c.seen);
    std::free(c.records);
}

void PointLightBuffer::release(PointLightBuffer* b) {
    if (!b) return;
    std::free(b->places_);
    std::free(b->shapes_);
    delete b;
}

uint64_t PointLightBuffer::bytes() const {
    return sizeof(*this) + uint64_t(total_) * (sizeof(Place) + sizeof(Shape*));
}
