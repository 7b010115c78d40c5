// The shape vocabulary of the script language: one kind word of the shape table with its
// arguments becomes one render primitive in the current object group's allocator. The reader
// serves both `shape` (the primitive goes into a symbol) and `objectAdd` (it becomes an object
// with a surface and a blend), and in describe mode it records the arguments' help instead.
#pragma once

class VornScriptParser;
class Shape;
struct vec;

// The shape kinds by their 1-based place in the shape table.
enum ShapeKind {
    shapeWall = 1,
    shapeSphere = 2,
    shapeClipMap = 3,
    shapeTriangle = 4,
    shapeUvTriangle = 5,
    shapePolygon = 6,
    shapeTube = 7,
    shapeCone = 8,
    shapeParaboloid = 9,
    shapeCircle = 10,
    shapeRectangle = 11,
    shapeEllipsoid = 12,
    shapeAnd2 = 13,
    shapeOr2 = 14,
    shapeSub2 = 15,
    shapeElipTube = 17,
    shapeElipCone = 18,
    shapeElipParaboloid = 19,
    shapeFibers = 20,
    shapeDQuad = 22,
    shapeTestShape = 23,
    shapeIntTriangle = 24,
    shapeTriangleSs = 25,
    shapeUvTriangleSs = 26,
    shapeIntTriangleSs = 27,
    shapeMandelBulb = 28,
    shapeIsoSurface = 29,
    shapeDistanceField = 30,
    shapeQJulia = 31,
    shapeDTriangle = 32,
    shapeDTriangleSs = 33,
    shapeDIntTriangle = 34,
    shapeDIntTriangleSs = 35
};

// Reads the arguments of the kind and makes its shape in the current group. Null when an error
// is pending after the reads, while describing, for a kind that makes no shape (`or2`, ids
// without a keyword), and for kinds not in this build (which end the statement with an error
// naming the kind).
Shape* parseShape(VornScriptParser& p, int kind);

// The displaced kinds (`dQuad` and the four displaced triangles), reached through parseShape.
Shape* parseDisplacedShape(VornScriptParser& p, int kind);

// Whether this build makes shapes of the kind.
bool shapeKindBuilt(int kind);

// The corners of a displaced quadrilateral: row 0 at the low displacement level, row 1 at the
// high one, corners 0 to 3 in order. The statement may end after no corner (the unit box from
// z = 0 to z = 1 over -1..1), after five (the high quadrilateral is the low one moved by
// high 0 - low 0), after six (high 2 follows low 2 by high 1 - low 1, high 3 follows low 3 by
// high 0 - low 0) or after all eight.
void parseHeightMap(VornScriptParser& p, vec (*q)[4]);
