// The rasterised preview: every shape of the scene draws itself into per-thread depth buffers
// (each thread takes batches of shapes, so the threads draw disjoint sets into buffers of their
// own without any lock), then the nearest hit of each pixel is shaded once, tile by tile.
//
// Shapes see only RasterizeThread: the ray record they test with, the camera, the window and the
// thread's buffer. Everything else is the preview's.
#pragma once

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <vector>

#include "core/threads.h"
#include "core/vec.h"
#include "sampling/view_window.h"
#include "shapes/oct_travers.h"

class RenderView;
class Camera;
class Shape;
class Octree;
struct ShapeObject;
struct RayRoot;
class RasterizeData;

// One pixel of a thread's depth buffer. A shape that ran its own normal while drawing keeps the
// normals of its hit here (its hit data may live in the traversal record, which is gone by the
// time the pixel is shaded); a scan-converted triangle leaves them for the shading to compute.
struct RasterizeEntry {
    enum : uint8_t { normalsKept = 1 };
    float depth;
    uint8_t flags;
    ShapeObject* obj;
    Shape const* shape;
    vec Ng, N, Ns;
    float u, v;
    uint64_t uvIndex;
};

// What one thread draws with: the ray record, the camera projection and the window, and its own
// buffer. The offsets are added to a pixel index to give the film position of the pixel's centre
// and subtracted from projected points, so that pixel centres fall on whole numbers.
struct RasterizeThread {
    RasterizeThread(RasterizeData& data, RayRoot& root);

    // Draws the thread's share of the shapes into its buffer.
    void drawObjects();
    // Shades tiles until none is left.
    void quickShade();
    // Shades every pixel of the window from the nearest entry of all threads' buffers.
    void collectAndQuickShadeWindow(ScreenWindow const& window);

    RasterizeEntry& entry(int x, int y) const { return buffer[(x - x0) + (y - y0) * stride]; }
    // The camera ray through the centre of pixel (x, y); its weight (0 or less: no ray).
    float pixelRay(int x, int y);
    // Counts a shape test on the thread's octree record, clearing the shapes' per-thread caches
    // when the count wraps to 0.
    void countTraversal();

    OctTravers ray;
    RasterizeData& data;
    RasterizeEntry* buffer;
    Camera const* camera;
    Octree* tree;
    int32_t thread;
    int32_t x0, x1, y0, y1;
    int32_t stride;
    float offsetX, offsetY;
    uint32_t rayFlags;
};

class RasterizeData {
public:
    enum : int { batchShapes = 256, tileSize = 128 };

    RasterizeData(RenderView& view, int threadCount);
    ~RasterizeData();
    RasterizeData(RasterizeData const&) = delete;
    RasterizeData& operator=(RasterizeData const&) = delete;

    // A new buffer of the window's size for every thread; 0 (and no buffer kept) when memory runs
    // out.
    int allocLhBuffers();
    void freeBuffers();
    // Readies the camera's projection and starts the shared shape list; 1 when there is a shape.
    int initDrawObjects();
    // The tile grid over the window, every tile to be served again.
    void initQuickShade();
    // The next batch of shapes (null-terminated list position and count); false when none is left.
    bool takeShapes(Shape* const*& first, int& count);
    // The next tile clipped to the window; false when none is left.
    bool takeTile(ScreenWindow& tile);

    RenderView& view;
    ScreenWindow window{0, 0, 0, 0};
    float lensX = 0.0f, lensY = 0.0f;
    // The shared shape list (every shape of the main octree's groups once, null-terminated) and
    // the position in it.
    std::vector<Shape*> shapeList;
    Shape* const* shapes = nullptr;
    Shape* const* nextShape = nullptr;
    RasterizeEntry** buffers;
    int32_t tileColumns = 0, tileRows = 0, tilesLeft = 0;
    int32_t firstColumn = 0, firstRow = 0, nextColumn = 0, nextRow = 0;
    _c_mutex mutex;
    int32_t threadCount;
    int32_t rowLength = 0;
    // Cleared to make the drawing and shading stop at their next step.
    std::atomic<bool> running{true};
};
