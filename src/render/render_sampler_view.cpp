// What the image sampler sees of a render view: its screen, extra buffers, camera, preview,
// the scene's settings, edge detector and threads.
#include "render/render_sampler_view.h"

#include <new>

#include "scene/render_host.h"
#include "bitmap/bitmap_multi_channel.h"
#include "core/terminate_request.h"
#include "platform/pgui/pg_raster.h"
#include "platform/text_stream.h"
#include "shapes/ray.h"
#include "render/preview.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "sampling/scene_maintance.h"
#include "sampling/camera.h"
#include "sampling/edge_detector.h"

// Passes each request of the image sampler on to the RenderView behind it and to that view's
// scene, reading settings anew on every call and keeping no state but the view reference. Buffer
// accessors return null when the buffer is absent, and they have something to return only after
// allocXtras has built the extra buffers. The sampling calls wrap a stack ray around the calling
// thread's root, which initRoot prepares beforehand, and they need the view's camera already
// compiled, since the view uses it without a null test.
BitmapMultiChannel* RenderSamplerView::screen() {
    return view.screen();
}

// Built from the camera description at each call, so a changed render window shows at once. The
// ends are exclusive: render_cam takes xEnd - xStart as the width.
ScreenWindow RenderSamplerView::window() const {
    MetaCamera const& cd = view.cd;
    return ScreenWindow{cd.xStart, cd.xEnd, cd.yStart, cd.yEnd};
}

// The view deletes its old set of extra buffers before making the new one, so pointers taken
// earlier from edgeMask, edgeSlots, normalBuffer or depthBuffer dangle after this call.
bool RenderSamplerView::allocXtras(bool edgeMask) {
    uint32_t flags = static_cast<uint32_t>(view.scene().getXtraBufferFlags());
    // The edge bit is added to whatever the scene asks for, so the sampler gets its mask even when
    // no scene setting wants one.
    if (edgeMask) flags |= extra_buffers::bufEdges;
    view.allocXtras(flags);
    extra_buffers* x = view.xtras();
    // Every buffer asked for must be there.
    if (x && (!(flags & extra_buffers::bufDepth) || x->depth.ok()) &&
        (!(flags & extra_buffers::bufNormal) || x->normal.ok()) &&
        (!(flags & extra_buffers::bufEdges) || x->edges.ok()) &&
        (!(flags & extra_buffers::bufFlags) || x->surfaceFlags.ok()))
        return true;
    // A buffer that a request to end the program stopped while it was cleared is no lack of
    // memory: the interruption's own line says what happened.
    if (!terminate_request::pending()) printLine("!!! Not enough memory for the extra render buffers");
    // The incomplete set stays in the view. The accessors test each buffer by itself, so those
    // that were allocated can still be reached.
    return false;
}

// The mask belongs to the extra buffers; the pointer lasts until they are replaced or freed.
BitmapCharGray* RenderSamplerView::edgeMask() {
    extra_buffers* x = view.xtras();
    return x && x->edges.ok() ? &x->edges : nullptr;
}

// Only the edge buffer goes; depth, normals and surface flags stay for later stages.
void RenderSamplerView::freeEdgeMask() {
    if (extra_buffers* x = view.xtras()) x->edges.free();
}

bool RenderSamplerView::undersamplePrerender() const {
    return view.scene().sett().undersamplePrerender;
}

// Gives the first byte of the surface flags. Callers step through it byte by byte, which holds
// only while the flag type is one byte in size.
uint8_t const* RenderSamplerView::edgeSlots() {
    extra_buffers* x = view.xtras();
    if (!x || !x->surfaceFlags.ok()) return nullptr;
    static_assert(sizeof(extra_buf_flags) == 1, "one slot byte a pixel");
    return &x->surfaceFlags.pixels()->v;
}

BitmapFloatRGB* RenderSamplerView::normalBuffer() {
    extra_buffers* x = view.xtras();
    return x && x->normal.ok() ? &x->normal : nullptr;
}

BitmapFloatGray* RenderSamplerView::depthBuffer() {
    extra_buffers* x = view.xtras();
    return x && x->depth.ok() ? &x->depth : nullptr;
}

// Only type and size are taken from the settings; anything else in the structure keeps its
// default.
BitmapFilterSettings RenderSamplerView::bitmapFilter() const {
    wsettings const& s = view.scene().sett();
    BitmapFilterSettings f;
    f.type = s.pixelFilter;
    f.size = s.pixelFilterSize;
    return f;
}

int RenderSamplerView::samplerKind() const {
    return view.scene().sett().imageSamplerKind;
}

AdaptiveVarianceInfo RenderSamplerView::samplerRecord() const {
    return view.scene().sett().imageSampler;
}

float RenderSamplerView::motionBlur() const {
    return view.scene().motionBlur();
}

EdgeDetector& RenderSamplerView::edgeDetector() {
    return view.scene().edgeDetector();
}

ToneMapper const* RenderSamplerView::edgeToneMapper() {
    return view.scene().compiledEdgeToneMapper();
}

PixelServerMeta const& RenderSamplerView::pixelOrder() const {
    return view.scene().pixelOrder();
}

int RenderSamplerView::miscBufferBits(int threads, double n) const {
    return view.scene().sett().misc.miscb_defbufbits(threads, n);
}

int RenderSamplerView::farmBits(int threads, double n) const {
    return view.scene().sett().misc.farm_defbufbits(threads, n);
}

// A scene count of zero or below becomes 1, so per-thread arrays and divisions by the count never
// meet zero.
int RenderSamplerView::threads() const {
    int n = view.scene().threads();
    return n > 0 ? n : 1;
}

EasyThreadsGroup* RenderSamplerView::threadGroup() {
    return view.scene().instance().threadGroup();
}

// The keeper is constructed inside the caller's room, not on the heap. It must not be deleted and
// must not outlive the room.
WorkerUpkeep* RenderSamplerView::newUpkeep(int thread, WorkerUpkeepRoom& room) {
    static_assert(sizeof(SceneMaintanceKeeper) <= sizeof(room.bytes) &&
                      alignof(SceneMaintanceKeeper) <= alignof(WorkerUpkeepRoom),
                  "a keeper fits the worker's room");
    // The keeper takes the size of the thread group's start in progress as the run's size.
    return new (room.bytes) SceneMaintanceKeeper(thread, &view.scene(), 0);
}

void RenderSamplerView::printLine(char const* text) {
    view.pout() << text << pgtsEndLine;
}

bool RenderSamplerView::checkKeys() {
    return view.preview.checkKeys();
}

void RenderSamplerView::donePercent(float fraction, int pass, int passes) {
    if (passes > 0)
        view.preview.donePercent(progress{fraction, pass, passes, 0, nullptr});
    else
        view.preview.donePercent(fraction, 0);
}

// Nothing is drawn while the preview is closed or has no raster. The colour goes through the
// preview's own mapping first.
void RenderSamplerView::previewPixel(int x, int y, rgba const& colour, int size) {
    Preview& p = view.preview;
    PGRaster* raster = p.opened() ? p.frameRaster() : nullptr;
    if (!raster) return;
    pgColor c = p.mapColor(colour);
    if (size <= 1) {
        // At a reduced scale only the pixels on the window's grid are shown.
        pgPoint at{x, y};
        if (p.imageToFrameCoordsGrid(at)) raster->plot(at, c);
        return;
    }
    // A size above 1 paints a whole block with one colour: size 8 at (16, 24) starts as {16, 24,
    // 8, 8} in image coordinates and is converted in place to the frame's.
    pgRect block{x, y, size, size};
    p.imageToFrameCoords(block);
    raster->rectangleFill(block, c);
}

void RenderSamplerView::refreshPreview(float scale) {
    view.showScreen(scale, nullptr);
}

void RenderSamplerView::drawEdges() {
    view.drawEdges();
}

void RenderSamplerView::progressiveFill(int step, bool withAlpha) {
    // The pixels traced at this level lie on the step's grid; the preview blends the cells between
    // them.
    BitmapFloatRGB* colours = view.screenRgb();
    if (!colours) return;
    // A colour buffer was found, so a screen exists here and needs no test of its own. Alpha stays
    // null unless asked for.
    BitmapFloatGray* alpha = withAlpha ? view.screen()->floatBuffer(BitmapMultiChannel::alphaSlot) : nullptr;
    view.pre()->fillProgressive(step, colours, nullptr, alpha);
}

uint32_t RenderSamplerView::clock() {
    return view.scene().instance().clock();
}

uint32_t RenderSamplerView::randomSeed() {
    return view.scene().randomSeed();
}

// The cast replaces just the ThreadInfo base of the root; init then sets it up for the scene. One
// root serves one thread, as every sample writes to it.
void RenderSamplerView::initRoot(RayRoot& root, int thread) {
    Scene& scene = view.scene();
    static_cast<ThreadInfo&>(root) = ThreadInfo(thread, scene);
    root.init(scene);
}

// Returns 1 when the camera produced a ray, even if that ray hit nothing. Otherwise the sample is
// marked unset, after the view's tone stage has already run over it.
int RenderSamplerView::getcol(vec2d const& film, vec2d const& lens, RgbMulti* out, RayRoot& root,
                              float weight, uint32_t flags) {
    Ray ray{};
    ray.root = &root;
    ray.flags = flags;
    cam_pix_ray c{film.x, film.y, lens.x, lens.y};
    if (view.getcol(c, *out, ray, weight)) return 1;
    sampleUnset(*out);
    return 0;
}

int RenderSamplerView::getcolPixel(int x, int y, vec2d const& film, RgbMulti* out, RayRoot& root,
                                   uint32_t flags) {
    Ray ray{};
    ray.root = &root;
    ray.flags = flags;
    // Row in the high 16 bits, column in the low 16: x 5, y 3 gives 3 * 65536 + 5 = 196613. Sides
    // of at most 65536 pixels keep both coordinates within their halves.
    root.pixelKey = (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFFu);
    root.pixelSerial = 0;
    cam_pix_ray c{film.x, film.y, 0.0f, 0.0f};
    if (view.getcol(c, *out, ray, x, y, view.xtras())) return 1;
    sampleUnset(*out);
    return 0;
}

// False means that the camera gave no ray, and depth and normal are then left untouched. A ray
// that meets no surface still returns true.
bool RenderSamplerView::getznormal(vec2d const& film, RayRoot& root, float* depth, vec* normal) {
    Ray ray{};
    ray.root = &root;
    ray.flags = sampleFlagsFirst;
    cam_pix_ray c{film.x, film.y, 0.0f, 0.0f};
    if (!view.getznormal(c, ray)) return false;
    // A miss keeps the distance at or above FLT_MAX and zero normals, as the pixel buffers do.
    *depth = ray.dist;
    *normal = ray.Ns;
    return true;
}

// Null also while no camera is compiled, so ask only after the view's shaders have been made.
lens_filter const* RenderSamplerView::lens() {
    Camera const* camera = view.camera();
    return camera ? camera->lens() : nullptr;
}

ImageOversampler* RenderSamplerView::create_imagesampler() {
    return view.scene().create_imagesampler();
}

Antialiaser* RenderSamplerView::create_antialiaser(ImageSampler const* sampler) {
    return view.scene().create_antialiaser(sampler);
}
