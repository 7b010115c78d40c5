// The rasterised preview: every shape of the scene drawn into per-thread depth buffers, merged,
// and the nearest hits shaded.
#include "render/rasterize.h"

#include <new>

#include "bitmap/bitmap_types.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "render/shape_rasterize.h"
#include "sampling/camera.h"
#include "scene/group_octree.h"
#include "scene/octree.h"
#include "shading/environment.h"
#include "shapes/ray.h"
#include "shapes/ray_root.h"
#include "shapes/shape.h"
#include "shapes/shape_rasterizers.h"
#include "surfaces/surface.h"

// ---- Data

RasterizeData::RasterizeData(RenderView& v, int threads)
    : view(v), buffers(nullptr), threadCount(threads > 0 ? threads : 1) {
    mutex.init();
    // The trailing () nulls every slot, so freeBuffers can run over threads that never got a
    // buffer.
    buffers = new (std::nothrow) RasterizeEntry*[static_cast<size_t>(threadCount)]();
    if (!buffers) threadCount = 0;
}

RasterizeData::~RasterizeData() {
    freeBuffers();
    delete[] buffers;
}

void RasterizeData::freeBuffers() {
    for (int i = 0; i < threadCount; i++) {
        delete[] buffers[i];
        buffers[i] = nullptr;
    }
}

// The window must be set before this call, and each RasterizeThread made after it, because the
// thread's constructor copies the buffer pointer and the row length. The depths are not set here;
// drawObjects does that at its start.
int RasterizeData::allocLhBuffers() {
    freeBuffers();
    rowLength = window.x1 - window.x0;
    int rows = window.y1 - window.y0;
    if (rowLength <= 0 || rows <= 0 || threadCount <= 0) return 0;
    size_t n = static_cast<size_t>(rowLength) * static_cast<size_t>(rows);
    for (int i = 0; i < threadCount; i++) {
        buffers[i] = new (std::nothrow) RasterizeEntry[n];
        if (!buffers[i]) {
            freeBuffers();
            return 0;
        }
    }
    return 1;
}

int RasterizeData::initDrawObjects() {
    Camera* camera = const_cast<Camera*>(view.camera());
    if (camera) camera->initPosToPixel();
    // Every shape of the groups the main octree holds, each once (a rebuilt tree does not keep
    // its own list).
    shapeList.clear();
    if (GroupOctree* group = view.scene().octree()) {
        abstract_iterator it(group->firstGroup(), true);
        abstract_iterator::Cursor cursor;
        while (ShapeObject* o = it.next(cursor))
            if (o->shape) shapeList.push_back(o->shape);
    }
    shapeList.push_back(nullptr);
    // Taken only after the last push_back, which may move the list's storage. The closing null is
    // the sole end mark takeShapes looks for, and it also keeps the first element readable when
    // the scene has no shapes.
    shapes = shapeList.data();
    nextShape = shapes;
    return *shapes ? 1 : 0;
}

void RasterizeData::initQuickShade() {
    // Rounded up so that a partial tile at the edge counts: a window 300 pixels wide gives (300 +
    // 127) / 128 = 3 columns, the last one 44 pixels wide.
    tileColumns = (window.x1 - window.x0 + tileSize - 1) / tileSize;
    tileRows = (window.y1 - window.y0 + tileSize - 1) / tileSize;
    if (tileColumns < 0) tileColumns = 0;
    if (tileRows < 0) tileRows = 0;
    tilesLeft = tileColumns * tileRows;
    firstColumn = firstRow = nextColumn = nextRow = 0;
}

// The lock covers just the move of the shared position; the caller reads its batch after the
// unlock, so the list must stay unchanged while threads draw. 600 shapes go out as 256, 256 and
// 88, and the next call returns false.
bool RasterizeData::takeShapes(Shape* const*& first, int& count) {
    mutex.lock();
    first = nextShape;
    count = 0;
    if (nextShape)
        while (count < batchShapes && *nextShape) {
            ++nextShape;
            ++count;
        }
    mutex.unlock();
    return count > 0;
}

bool RasterizeData::takeTile(ScreenWindow& tile) {
    mutex.lock();
    if (tilesLeft <= 0) {
        mutex.unlock();
        return false;
    }
    tilesLeft--;
    // The grid position is copied under the lock, so no two threads get the same tile. The
    // rectangle can be worked out after the unlock, since the window and the first column and row
    // do not change while tiles are served.
    int column = nextColumn, row = nextRow;
    if (++nextColumn >= tileColumns) {
        nextColumn = 0;
        nextRow++;
    }
    mutex.unlock();
    tile.x0 = window.x0 + (firstColumn + column) * tileSize;
    tile.y0 = window.y0 + (firstRow + row) * tileSize;
    // With a window from x = 10 to 310, the third tile starts at 266 and would end at 394, so it
    // is cut to 310.
    tile.x1 = tile.x0 + tileSize < window.x1 ? tile.x0 + tileSize : window.x1;
    tile.y1 = tile.y0 + tileSize < window.y1 ? tile.y0 + tileSize : window.y1;
    return true;
}

// ---- Threads

namespace {

// The shapes draw themselves through the preview's code: registered as this file is loaded, which
// every program that draws a preview links, since its threads are made here.
struct ShapeRasterizersRegistration {
    ShapeRasterizersRegistration() {
        setShapeRasterizers(ShapeRasterizers{&rasterizeShape, &rasterizeTriangle});
    }
} const shapeRasterizersRegistration;

} // namespace

RasterizeThread::RasterizeThread(RasterizeData& d, RayRoot& root)
    : ray(), data(d), buffer(nullptr), camera(d.view.camera()), tree(nullptr), thread(root.threadNumber),
      x0(d.window.x0), x1(d.window.x1), y0(d.window.y0), y1(d.window.y1), stride(d.rowLength),
      offsetX(0.5f + d.view.cd.shiftX), offsetY(0.5f + d.view.cd.shiftY), rayFlags(d.view.cd.rdfFlags) {
    ray.flags = RAYF_NEW_RAY;
    ray.root = &root;
    ray.leaf = nullptr;
    ray.obj = root.noHit;
    ray.weight = 1.0f;
    // A thread number outside the buffers leaves the pointer null, and drawObjects then returns
    // without drawing.
    if (thread >= 0 && thread < d.threadCount) buffer = d.buffers[thread];
    GroupOctree* group = d.view.scene().octree();
    tree = group ? group->tree : nullptr;
}

float RasterizeThread::pixelRay(int x, int y) {
    // One ray record serves all the thread's pixels and shape tests, so what an earlier test may
    // have left in it is reset before the camera fills in the new ray.
    ray.minDist = 0.0f;
    ray.flags = RAYF_NEW_RAY | rayFlags;
    ray.leaf = nullptr;
    cam_pix_ray film{static_cast<float>(x) + offsetX, static_cast<float>(y) + offsetY, data.lensX,
                     data.lensY};
    return camera->pix2ray(film, &ray);
}

void RasterizeThread::countTraversal() {
    if (!tree || !tree->threadInfo || thread < 0) return;
    oct_thread_info& info = tree->threadInfo[thread];
    // The value before the increment is tested, so the caches are cleared on the first count of a
    // fresh record as well as on the first one after a wrap.
    if (info.traversals++ == 0) info.clearCc(tree, thread);
}

void RasterizeThread::drawObjects() {
    if (!buffer || !camera) return;
    ShapeObject* background = ray.root->noHit;
    size_t n = static_cast<size_t>(stride) * static_cast<size_t>(y1 - y0);
    for (size_t i = 0; i < n; i++) {
        // FLT_MAX lets a real hit at any distance win the depth comparison. The null shape is what
        // marks a pixel as undrawn when it is shaded.
        buffer[i].depth = FLT_MAX;
        buffer[i].flags = 0;
        buffer[i].obj = background;
        buffer[i].shape = nullptr;
    }
    Shape* const* first;
    int count;
    // The stop flag is looked at between batches, so a stopped thread may still finish up to 256
    // shapes. Relaxed order is enough, because no other data is handed over through the flag.
    while (data.running.load(std::memory_order_relaxed) && data.takeShapes(first, count))
        for (int i = 0; i < count; i++)
            first[i]->rasterize(*this);
}

void RasterizeThread::quickShade() {
    ScreenWindow tile;
    while (data.running.load(std::memory_order_relaxed) && data.takeTile(tile))
        collectAndQuickShadeWindow(tile);
}

// Reads the buffers of all threads without a lock, so every thread must have finished drawObjects
// before the first tile is shaded. Tiles do not overlap, so the threads write to different pixels
// of the screen.
void RasterizeThread::collectAndQuickShadeWindow(ScreenWindow const& window) {
    BitmapFloatRGB* target = data.view.screenRgb();
    if (!target || !camera) return;
    RasterizeEntry* const* buffers = data.buffers;
    int threads = data.threadCount;
    RayRoot& root = *ray.root;
    Ray shading;
    for (int y = window.y0; y < window.y1; y++)
        for (int x = window.x0; x < window.x1; x++) {
            // Buffers start at the whole window's corner, not the tile's: with x0 = 10, y0 = 20
            // and a stride of 300, pixel (12, 21) is entry 2 + 1 * 300 = 302.
            size_t at =
                static_cast<size_t>(x - x0) + static_cast<size_t>(y - y0) * static_cast<size_t>(stride);
            // The nearest entry; on equal depths the lower thread keeps it.
            RasterizeEntry const* best = buffers[0] + at;
            for (int t = 1; t < threads; t++)
                if (buffers[t][at].depth < best->depth) best = buffers[t] + at;
            root.init();
            rgb colour(0.0f, 0.0f, 0.0f);
            if (pixelRay(x, y) > 0.0f) {
                // For an undrawn pixel this stays FLT_MAX, which the environment then gets as the
                // distance.
                ray.dist = best->depth;
                // An entry no shape drew names the background of the thread that drew it, which
                // lives in that thread's root: the pixel takes this thread's own.
                ray.obj = best->shape ? best->obj : root.noHit;
                ray.hitShape = const_cast<Shape*>(best->shape);
                if (best->shape) {
                    // The entry keeps a depth but no position, so the point is rebuilt along this
                    // pixel's camera ray. That is why pixelRay has to run first, and with the same
                    // offsets and lens position as during drawing.
                    ray.hitPoint = ray.origin + ray.direction * best->depth;
                    ray.placeInWorld();
                    if (best->flags & RasterizeEntry::normalsKept) {
                        ray.Ng = best->Ng;
                        ray.N = best->N;
                        ray.Ns = best->Ns;
                        ray.u = best->u;
                        ray.v = best->v;
                        ray.uvIndex = best->uvIndex;
                    } else {
                        best->shape->normal(&ray);
                    }
                }
                // Surfaces take a Ray, so the RayCore part of the traversal record is copied into
                // one. That Ray is made once per tile and reused for its pixels.
                static_cast<RayCore&>(shading) = static_cast<RayCore const&>(ray);
                // The pixel counts as one level of recursion, as a traced camera ray does.
                ++root.recurse;
                if (shading.obj && shading.obj->surface) shading.obj->surface->getRay(&shading, colour);
                if (root.environment) root.environment->modifycol(colour, shading);
                --root.recurse;
                camera->filter(&colour, shading);
            }
            // Written even when the camera gives no ray, so such a pixel turns black and does not
            // keep an older colour.
            target->at(x, y) = colour;
        }
}
