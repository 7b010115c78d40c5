// Displaced patches: surfaces inside a shell of eight corners, four lower ones (height 0) and
// four upper ones (height 1). Every pixel of a DisplaceMap becomes one grid point placed by
// interpolation inside the shell at the pixel's height; every square of four neighbouring grid
// points is split into two triangles along its (low, low) to (high, high) diagonal.
//
// A ray test walks the map's min-max pyramid from the top: each cell's slab (the shell cut
// between the cell's lowest and highest height) is tested before its four children are made,
// the children are visited nearest first, and at the bottom the eight triangles of a 3 x 3 grid
// of pixels are tested. Everything a test needs lives on the caller's stack and in the ray
// record: no allocation, no lock, and the recursion is as deep as the pyramid.
//
// The grid triangles' geometric normal is (A - C) x (B - C) of their corners, which points
// along -(dP/du x dP/dv) of the grid.
//
// Shapes compute in single precision. The map is not owned: the object group keeps a counted
// link to it for as long as the shapes live.
#pragma once

#include "shapes/box_tests.h"
#include "shapes/displace_map.h"
#include "shapes/shape.h"

#include <cstdint>

class ShpDisplace : public Shape {
public:
    // A cell's position in its pyramid level.
    struct box_coord {
        int32_t x, y;

        // The rectangle (x s, y s, (x + 1) s, (y + 1) s).
        void tobox2d(box2d* out, float s) const;
        // The four children (2x, 2y), (2x+1, 2y), (2x+1, 2y+1), (2x, 2y+1).
        void fill_subboxes_xy(box_coord** out) const;
        void fill_subboxes_xy(box_coord* out) const;
    };

    // One planar test: the plane n . p = d (n = (A - C) x (B - C) of the corners, not scaled to
    // unit length), the denominator n . direction (0 marks a miss) and the distance t along the
    // ray.
    struct plane {
        vec n;
        float d;
        float denominator;
        float t;

        // The ray against the plane as it stands.
        void collide(OctTravers const& r);
        // A triangle's plane and test within (minimum distance, nearest distance): one-sided
        // (only rays against n = (A - C) x (B - C)) or two-sided. True on a hit.
        bool initTriangeHitSs(vec const& A, vec const& B, vec const& C, OctTravers const& r);
        bool initTriangeHitDs(vec const& A, vec const& B, vec const& C, OctTravers const& r);
        // A quadrilateral face (the plane of its first three corners, its four edges), two-sided,
        // any t. True on a hit.
        bool initSquareHitDs(vec const& A, vec const& B, vec const& C, vec const& D, OctTravers const& r);
        bool initSquareHitSs(vec const& A, vec const& B, vec const& C, vec const& D, OctTravers const& r) {
            return initSquareHitDs(A, B, C, D, r);
        }

    private:
        void setPlane(vec const& A, vec const& B, vec const& C, vec const& direction);
        void triangle_check_ss(vec const& A, vec const& B, vec const& C, line const& l);
        void triangle_check_ds(vec const& A, vec const& B, vec const& C, line const& l);
        void square_check_ds(vec const& A, vec const& B, vec const& C, vec const& D, line const& l);
    };

    // The shell over a rectangle of the patch's parameter square: lower corners c and upper
    // corners t at the parameter points (0,0), (1,0), (1,1), (0,1).
    struct box {
        box_coord coord;
        vec c[4];
        vec t[4];
        float key;

        // From a lower and an upper quadrilateral, each made planar by moving its fourth corner.
        void initNonPlanar(vec const (*q)[4]);
        // From a lower and an upper triangle with their parameter (uv) points: corner i is the
        // triangle's point at parameter point at[i], extended from the triangles' planes.
        void triangles_init(vec const (*tri)[3], vec2d const* uv, vec2d const* at);
        // Both quadrilaterals become parallelograms stretched from corner 0 by s.
        void scale(vec2d const& s);
        vec lowerAt(float u, float v) const {
            return (c[2] * u + c[3] * (1.0f - u)) * v + (c[1] * u + c[0] * (1.0f - u)) * (1.0f - v);
        }
        vec upperAt(float u, float v) const {
            return (t[2] * u + t[3] * (1.0f - u)) * v + (t[1] * u + t[0] * (1.0f - u)) * (1.0f - v);
        }
        // The point at height h over (u, v).
        void locate_pixel(float u, float v, float h, vec* out) const {
            *out = upperAt(u, v) * h + lowerAt(u, v) * (1.0f - h);
        }
        // The shell over a rectangle of this box's parameter square (the coordinate is kept).
        void region(box2d const& r, box* out) const;
        // Four children over the rectangle's quadrants in the order (low, low), (high, low),
        // (high, high), (low, high); coordinates are not set.
        void replicate4(box2d const& r, box** out) const;
        void replicate4(box2d const& r, box* out) const;
        // key := (c0 + t2) . direction.
        void hit_order(vec const& direction) { key = dot(c[0] + t[2], direction); }
        // Whether the ray's open interval (minimum distance, nearest distance) may meet the box.
        bool collide_ds(OctTravers const& r) const;
    };

    // The leaf of the descent: nine displaced points (three rows of three) from the pixel at
    // (x0, y0) on.
    struct mesh_3x3_grid {
        vec p[3][3];
        ShpDisplace const* shape;
        int32_t x0, y0;

        void init(box const& root, DisplaceMap const& map, int size);
        void collide(OctTravers& r) const;
    };

    // One ray's descent. step is the cell size in map pixels at the current level, size the
    // pixel count that the root box spans.
    struct travers_state {
        int32_t level, step, size;
        OctTravers* ray;
        DisplaceMap const* map;
        ShpDisplace const* shape;
        box const* root;

        void travers(box& b);
    };

    // What a hit keeps in the ray's custom storage: the cell column (its complement for the
    // second triangle of the cell), the row and the triangle's unit normal.
    struct HitData {
        int32_t column, row;
        vec normal;
    };
    static_assert(sizeof(HitData) <= shapeLeadingHitBytesMax, "an instance carries the hit data");
    static HitData& hitData(_is_shape_custom_storage& s) { return *reinterpret_cast<HitData*>(s.bytes); }
    static HitData const& hitData(_is_shape_custom_storage const& s) {
        return *reinterpret_cast<HitData const*>(s.bytes);
    }

    DisplaceMap* map = nullptr;
    int32_t levels = 0;                  // the map's level count when the shape was set up
    int32_t mapWidth = 0, mapHeight = 0; // and its size
    char smooth = 0;                     // interpolated vertex normals
    char doubleSided = 0;                // two-sided grid triangles

    // Why a map cannot carry displaced shapes, or null: it needs at least 2 x 2 pixels (a map of
    // one pixel has no pyramid cell, and a triangle spreads its uv over width - 1 and height - 1).
    static const char* mapProblem(DisplaceMap const* map);

    // Fills the hit's object, geometric and shading normal; with a box and the smoothing flag the
    // shading normal is interpolated from the hit triangle's vertex normals. With a box and pixel,
    // pixel receives the hit's position in map pixels (column, row).
    void normalSmooth(OctTravers* r, box const* b, vec2d* pixel = nullptr) const;
    // The hit triangle's three displaced corners and their vertex normals.
    void get_triangle(box const& b, int32_t column, int32_t row, vec* points, vec* normals,
                      vec const& fallback) const;
    // The hit triangle's three corners: their map pixels (gx, gy) and displaced points, in the
    // order get_triangle gives them.
    void grid_corners(box const& b, int32_t column, int32_t row, int* gx, int* gy, vec* points) const;
    // The displaced grid point of map pixel (i, j) (negative indices clamped to 0).
    vec grid_point(box const& b, int i, int j) const;
    // One vertex normal from the vertex V and its neighbours A (next column), B (next row),
    // C (previous column), D (previous row); the fallback when they give none.
    static vec count_vertex_normal(vec const& V, vec const& A, vec const& B, vec const& C, vec const& D,
                                   vec const& fallback);
    void copyHitData(_is_shape_custom_storage* to, _is_shape_custom_storage const& from) const override;
    int leadingHitBytes() const override { return int(sizeof(HitData)); }
    bool multiIntersection() const override { return true; }

protected:
    ShpDisplace() = default;
    // Stores the map and the flags and builds its pyramid; false when that fails.
    bool initBase(DisplaceMap* m, char smoothFlag, char doubleSidedFlag);
    // The map still has the size and pyramid the shape was set up with (a map resized since then
    // is not read: its pixels no longer match the shape's levels and scale; the command that
    // resizes it says so).
    bool mapReady() const {
        return map && map->pyramidBuilt() && map->levelCount() == levels && levels > 0 &&
               map->hasSize(mapWidth, mapHeight);
    }
    // Descends from the node at (level, coordinate), whose shell is node, under the root box.
    void descend(OctTravers* r, box const& root, box const& node, int32_t level) const;
};

class ShpDisplaceTriangle : public ShpDisplace {
public:
    enum { kindId = 29 };

    ctsh_shifted_triangle solid; // the prism of the six corners; slots 0 and 1 are the caps
    box start;                   // the shell over the whole map (the root of every descent)
    box startNode;               // the cell the descent starts in, at startLevel
    int32_t startLevel = 0;
    uint64_t uvIndex = 0; // the triangle's number in its mesh
    // The hit's weights on the lower corners 0 and 1 from its map pixel position p:
    // (w0, w1) = M (p - pixelBase), M row by row; corner 2 weighs 1 - w0 - w1.
    vec2d pixelBase{0.0f, 0.0f};
    float pixelToWeights[4] = {0.0f, 0.0f, 0.0f, 0.0f};

    // corners[0] the lower triangle, corners[1] the upper one; uv the corners' map coordinates,
    // (0, 0) at pixel (0, 0) and (1, 1) at pixel (width - 1, height - 1). False (and no shape)
    // when the map has a problem (mapProblem) or its pyramid cannot be built.
    bool init(DisplaceMap* m, vec const (*corners)[3], vec2d const* uv, char smoothFlag,
              char doubleSidedFlag);

    // Hits are kept within the prism: the shell reaches over the whole map, the triangle's
    // surface only over its own uv.
    void collide(OctTravers* r) const override;
    // The normals, and as on every triangle hit the weights of the mesh triangle's corners (u, v)
    // and its number (uvIndex), by which textures read the mesh's vertex maps.
    void normal(OctTravers* r) const override;
    uint64_t getUvIndex() const override { return uvIndex; }
    int cubes(ShapeCubesInfo const& info) const override;
    bool octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const override;
    int id() const override { return kindId; }
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShpDisplaceTriangle>; }
    int copySelfSize() const override { return int(sizeof(ShpDisplaceTriangle)); }

    // The pyramid level and cell (under the scaled start box) whose region holds the pixels
    // from (x0, y0) to (x1, y1): the descent starts there instead of at the top.
    void findLevel(float x0, float y0, float x1, float y1, int32_t* level, box_coord* cell) const;
};

class ShpDisplaceQuad : public ShpDisplace {
public:
    enum { kindId = 28 };

    box shell; // the flattened lower and upper quadrilaterals

    // corners[0] the lower quadrilateral, corners[1] the upper one, each in the order of the
    // parameter points (0,0), (1,0), (1,1), (0,1). Pixel (px, py) lies at parameter
    // (px / 2^L, py / 2^L), L the map's level count. False as for the triangle.
    bool init(DisplaceMap* m, vec const (*corners)[4], char smoothFlag, char doubleSidedFlag);

    void collide(OctTravers* r) const override;
    void normal(OctTravers* r) const override { normalSmooth(r, &shell); }
    int cubes(ShapeCubesInfo const& info) const override;
    bool octCollide(InstanceShapeBBoxInfo& bb, CubeTime const& cell) const override;
    int id() const override { return kindId; }
    ShapeCollideFn getCollidePointer() const override { return &shapeCollideEntry<ShpDisplaceQuad>; }
    int copySelfSize() const override { return int(sizeof(ShpDisplaceQuad)); }
};
