// A named view of the scene: its camera description, output buffers, image sampler, preview
// window and tone mapper, and the rendering of its frames.
#include "render/render_view.h"

#include <cfloat>
#include <cmath>

#include "bitmap/bitmap.h"
#include "bitmap/image_codecs.h"
#include "core/job_split.h"
#include "core/time_date_info.h"
#include "platform/pgui/pg_raster_decorators.h"
#include "platform/text_stream.h"
#include "shapes/ray.h"
#include "shapes/rgb_multi.h"
#include "render/scene.h"
#include "sampling/camera.h"
#include "sampling/image_sampler.h"
#include "scene/named_object_holder.h"
#include "shading/scene_nodes.h"
#include "shading/shader_compile_context.h"
#include "shading/tone_mapper.h"
#include "surfaces/surface.h"
#include "core/math_constants.h"

// Keeps a view's camera description, compiled camera and tone mapper, and frame buffers in step,
// and turns film positions into traced samples. Changing size, aspect, filter or tone mapper drops
// the compiled pair; recreateViewShaders builds it again on demand and must have run before any
// sampling method, since these use the camera unchecked. initScreen makes the screen and then a
// sampler over it. A sample goes from camera ray to trace and camera filter, then to the extra
// buffers and the scene's tone stage. screenRgb supplies the colours for display and statistics.
// The constructor installs a dummy tone-mapper node, so that pointer is non-null from the start.
RenderView::RenderView(Scene& scene, PXFrame* frame, const char* name)
    : sc(scene), name(name ? name : ""), preview(*this, frame, name) {
    toneMapperNode_ = new MDummy;
    toneMapperNode_->addUse();
}

// Buffers, sampler and preview mode go first, then the compiled objects, and last the use of the
// node from which the tone mapper was compiled.
RenderView::~RenderView() {
    free();
    dropCompiled();
    if (toneMapperNode_) toneMapperNode_->dropUse();
    toneMapperNode_ = nullptr;
}

bool RenderView::hasAlpha() const {
    if (!(viewFlags & 1)) return false;
    return preview.opened() ? preview.hasAlpha() : true;
}

PGTextStream& RenderView::pout() const {
    return ownStream ? *ownStream : sc.pout();
}

void RenderView::openPreview() {
    // The preview must know the render window before it opens.
    preview.setWindow(ScreenWindow{cd.xStart, cd.xEnd, cd.yStart, cd.yEnd});
    preview.open(static_cast<char>(viewFlags & 1));
}

void RenderView::closePreview() {
    // The mode may refer to the preview, so it is deleted while the window still exists.
    removePreviewMode();
    preview.close();
}

void RenderView::drawEdges() {
    if (xtras_ && xtras_->edges.ok()) preview.previewEdges(&xtras_->edges);
}

// ---------------------------------------------------------------- size, camera and shaders

void RenderView::dropCompiled() {
    // Cameras live in the store, so their destructors never run: a camera that holds memory of
    // its own (the UV baker's cell grid) gives it back here, before the store is dropped.
    if (camera_) camera_->free();
    // The compiled objects live in the store, so both pointers are cleared with it. A null camera
    // is also the sign that makes recreateViewShaders compile again.
    links_.free();
    store_.free();
    camera_ = nullptr;
    toneMapper_ = nullptr;
}

void RenderView::invalidateViewShaders() {
    dropCompiled();
}

// The buffers have the old size and cannot be kept. The sampler object survives with its own
// buffers freed; initScreen must run before the next frame.
void RenderView::setRenderSize(int width, int height) {
    cd.setRenderSize(width, height);
    invalidateViewShaders();
    freeBuffers();
}

// The pixel count is unchanged, so the buffers stay and only the compiled camera and tone mapper
// are dropped.
void RenderView::setAspectRatio(float ratio) {
    cd.pixelAspect = ratio;
    invalidateViewShaders();
}

void RenderView::setToneMapper(MShaderNode* node) {
    if (!node) node = new MDummy;
    if (node != toneMapperNode_) {
        // The new node gains its use before the old one loses its own. If the new node were held
        // only by the old one, the reverse order could destroy it.
        node->addUse();
        MShaderNode* old = toneMapperNode_;
        toneMapperNode_ = node;
        if (old) old->dropUse();
    }
    // Done for the same node too, so one whose parameters were edited is compiled afresh.
    invalidateViewShaders();
}

void RenderView::setFilter(MShaderNode* node) {
    cd.filterNode.set(node);
    invalidateViewShaders();
}

void RenderView::recreateViewShaders() {
    // The camera stands for both compiled objects, as they are made and dropped together. Repeated
    // calls therefore cost only this test.
    if (camera_) return;
    // The context allocates from the view's store, which ties the lifetime of what it compiles to
    // dropCompiled.
    MShaderCompileContext ctx(&store_);
    ToneMapper* tm = ctx.compileToneMapper(toneMapperNode_);
    // A node that makes no tone mapper leaves the colours as they are.
    toneMapper_ = tm ? tm : MToneMapDescription().getToneMapper(ctx);
    camera_ = cd.allocCamera(this, &store_, &ctx);
}

int RenderView::initExitRaytrace(int flags) {
    if (flags & 0x300) recreateViewShaders();
    return 1;
}

// ---------------------------------------------------------------- buffers

bool RenderView::renderSizeFits() {
    // 64-bit values keep the product exact: 65536 x 65536 is 4294967296, which no 32-bit integer
    // holds. The side tests come first, so the product never exceeds that.
    int64_t w = cd.renderWidth, h = cd.renderHeight;
    int64_t most = static_cast<int64_t>(image_codec::maxPixels());
    if (w >= 1 && h >= 1 && w <= sideLimit && h <= sideLimit && w * h <= most) return true;
    pout() << "!!! Cannot render at " << static_cast<int>(w) << "x" << static_cast<int>(h)
           << ": the size must be 1 to " << static_cast<int>(sideLimit) << " pixels a side and at most "
           << static_cast<long>(most) << " pixels" << pgtsEndLine;
    return false;
}

void RenderView::allocScreen(unsigned flags) {
    // The old screen is released before the new one is made, so two full frames are never held at
    // once.
    delete screen_;
    screen_ = new BitmapMultiChannel;
    // The flags choose the channels; the following alloc gives them their size.
    screen_->allocBuffersFromFlags(flags);
    screen_->alloc(cd.renderWidth, cd.renderHeight);
    // A screen that failed or came out at another size is discarded whole. Callers need to test
    // only for null.
    if (!screen_->ok() || screen_->width() != cd.renderWidth || screen_->height() != cd.renderHeight) {
        delete screen_;
        screen_ = nullptr;
    }
}

int RenderView::initScreen() {
    allocScreen(static_cast<unsigned>(sc.sett().buffersMask));
    if (!screen_) return 0;
    // Counted only once the allocation has succeeded, so a failed attempt does not look like a new
    // screen.
    screensMade_++;
    return initSampler();
}

// The sampler is always replaced, and its pixel server takes the scene's current pixel order.
int RenderView::initSampler() {
    if (!screen_) return 0;
    delete sampler_;
    sampler_ = new ImageSampler(samplerView_);
    sampler_->init_pixelserver(sc.pixelOrder());
    return 1;
}

// Unlike initSampler, this needs no screen and leaves the pixel server unprepared.
void RenderView::allocSampler(char force) {
    if (!force && sampler_) return;
    delete sampler_;
    sampler_ = new ImageSampler(samplerView_);
}

// Always replaces the whole set. Single buffers in it may have failed, so users test each with
// ok().
void RenderView::allocXtras(uint32_t flags) {
    delete xtras_;
    xtras_ = new extra_buffers(flags, cd.renderWidth, cd.renderHeight);
}

void RenderView::freeXtras() {
    delete xtras_;
    xtras_ = nullptr;
}

void RenderView::freeBuffers() {
    // The sampler lets go of its buffers while the screen is still there; the sampler itself is
    // kept.
    if (sampler_) sampler_->freeBuffers();
    delete screen_;
    screen_ = nullptr;
    freeXtras();
}

void RenderView::free() {
    // Must come before the sampler is deleted, because freeBuffers still calls into it.
    freeBuffers();
    delete sampler_;
    sampler_ = nullptr;
    cd.defaults();
    removePreviewMode();
}

// Channels that are listed but not allocated are skipped, so a returned buffer can be read at
// once. Null covers both a missing screen and a screen without colour.
BitmapFloatRGB* RenderView::screenRgb() const {
    if (!screen_) return nullptr;
    for (int i = 0; i < screen_->counters.rgbCount; ++i)
        if (screen_->colour[i] && screen_->colour[i]->ok()) return screen_->colour[i];
    return nullptr;
}

// floatSlots and floats share one index: the slot list tells which float buffer holds depth. The
// screen's depth wins over that of the extra buffers.
Bitmap* RenderView::screenZ() const {
    if (screen_)
        for (int i = 0; i < screen_->counters.floatCount; ++i)
            if (screen_->counters.floatSlots[i] == BitmapMultiChannel::depthSlot && screen_->floats[i]->ok())
                return screen_->floats[i];
    if (xtras_ && xtras_->depth.ok()) return &xtras_->depth;
    return nullptr;
}

int RenderView::copyBuffer(int channel, Bitmap& target) const {
    if (channel == ' ') {
        if (!screen_) return 0;
        // Buffer ids 0 and 1 are the colour and alpha channels; either may be missing.
        Bitmap* colour = screen_->getBufferId(0);
        Bitmap* alpha = screen_->getBufferId(1);
        if (colour) {
            target.copy(*colour);
            if (alpha) target.copyValueToAlpha(*alpha);
            return 1;
        }
        if (!alpha) return 0;
        target.alloc(alpha->width(), alpha->height());
        // With alpha alone, the target gets a black image of the alpha's size, and the alpha
        // values are then written over the constant 1.
        target.set(rgba(0.0f, 0.0f, 0.0f, 1.0f));
        target.copyValueToAlpha(*alpha);
        return 1;
    }
    if (channel == '!') {
        if (PGImageRGBAWithClipping* image = preview.getRefreshRaster()) target.copyFromPGImage(image);
        return 1;
    }
    if (!screen_) return 0;
    Bitmap* buffer = screen_->getBufferId(channel);
    if (!buffer) return 0;
    target.copy(*buffer);
    return 1;
}

// ---------------------------------------------------------------- sampling

void RenderView::setRayFlags(Ray& ray) const {
    ray.minDist = 0.0f;
    // Added with OR, so flags the caller has already set, such as those of a first sample, remain.
    ray.flags |= cd.rdfFlags;
}

// The film position gets the camera description's shift before the camera sees it. The camera's
// returned weight only decides whether there is a ray; it is not multiplied into the sample.
bool RenderView::getraycol(cam_pix_ray const& cameraRay, RgbMulti& sample, Ray& ray, float weight) const {
    vec2d p(cameraRay.x, cameraRay.y);
    cd.shiftXy(p);
    cam_pix_ray shifted{p.x, p.y, cameraRay.lensU, cameraRay.lensV};
    setRayFlags(ray);
    // Written as a negated comparison so that a NaN weight also counts as no ray.
    if (!(camera_->pix2ray(shifted, &ray) > 0.0f)) {
        // The negative distance marks a ray that was never traced; getcol still hands such a ray
        // to the extra buffers.
        ray.dist = -1.0f;
        sample.clear();
        return false;
    }
    ray.weight = weight;
    ray.leaf = nullptr;
    ray.tracecol(sample);
    // The camera's filter works on the traced result, and only on the sample's RGB channel.
    camera_->filter(&sample.c[mbc_rgb], ray);
    return true;
}

bool RenderView::getcol(cam_pix_ray const& cameraRay, RgbMulti& sample, Ray& ray, int column, int row,
                        extra_buffers* extraBuffers) const {
    // The root is shared by all samples of a thread, so what the previous one left is reset before
    // this camera ray is recorded. ray.root must not be null.
    ray.root->init();
    ray.root->init(&cameraRay);
    bool hit = getraycol(cameraRay, sample, ray, 1.0f);
    // Stored before the tone stage, so the extra buffers receive the sample as traced. This also
    // happens when the camera gave no ray; the sample is then cleared.
    if (extraBuffers) extraBuffers->store_xtras(column, row, ray, sample);
    sc.tonemap(sample);
    return hit;
}

// For samples not tied to one pixel: the caller chooses the ray weight and no extra buffers are
// written.
bool RenderView::getcol(cam_pix_ray const& cameraRay, RgbMulti& sample, Ray& ray, float weight) const {
    ray.root->init();
    ray.root->init(&cameraRay);
    bool hit = getraycol(cameraRay, sample, ray, weight);
    sc.tonemap(sample);
    return hit;
}

// Finds depth and normal without shading. The root is not reset here, so the caller must supply
// one that is ready for use.
bool RenderView::getznormal(cam_pix_ray const& cameraRay, Ray& ray) const {
    vec2d p(cameraRay.x, cameraRay.y);
    cd.shiftXy(p);
    cam_pix_ray shifted{p.x, p.y, cameraRay.lensU, cameraRay.lensV};
    setRayFlags(ray);
    if (!(camera_->pix2ray(shifted, &ray) > 0.0f)) {
        ray.dist = -1.0f;
        return false;
    }
    ray.tracez(FLT_MAX);
    if (ray.dist >= FLT_MAX) {
        // A miss still counts as success. Zeroed vectors keep values of an earlier hit from being
        // read as a surface.
        ray.hitPoint = ray.Ng = ray.N = ray.Ns = vec(0.0f, 0.0f, 0.0f);
        return true;
    }
    // The shading normal restarts from the geometric one, and countBump then works on it through
    // the ray. The hit object and its surface are used unchecked, as a distance below the limit
    // means a hit.
    ray.Ns = ray.Ng;
    ray.flags &= ~RAYF_NORMAL_KEEP;
    ray.obj->surface->countBump(&ray);
    return true;
}

float RenderView::pixToRay(vec2d const& pixel, vec2d const& lensPoint, Ray& ray) const {
    // Takes whole pixel numbers, so half a pixel leads to the centre: pixel 10 becomes 10.5.
    // getcol and getznormal take film positions and add nothing. setRayFlags is not applied here.
    vec2d p(pixel.x + 0.5f, pixel.y + 0.5f);
    cd.shiftXy(p);
    return camera_->pix2ray(cam_pix_ray{p.x, p.y, lensPoint.x, lensPoint.y}, &ray);
}

namespace {

// One cell per pixel of the camera's window; each thread has its own ray root.
class CameraMapGrabber : public ez_jobsplitbuckets {
public:
    CameraMapGrabber(RenderView const& v, EasyThreadsGroup* group) : ez_jobsplitbuckets(group), view(v) {}

    // Root and ray are local to the call. Threads share only the constant view and the maps, where
    // each cell writes its own pixel.
    void run(const unsigned long* cell, const ez_jobsplit::thread_data& data) override {
        RayRoot root;
        static_cast<ThreadInfo&>(root) = ThreadInfo(data.threadIndex, view.scene());
        Ray ray{};
        ray.root = &root;
        // With xStart 100, cell column 3 asks the camera for film x 103.5 but writes map column 3.
        int x = static_cast<int>(cell[0]), y = static_cast<int>(cell[1]);
        // Map pixel (x, y) is the window's pixel: counted from its top-left corner.
        vec2d p(static_cast<float>(x + view.cd.xStart) + 0.5f, static_cast<float>(y + view.cd.yStart) + 0.5f);
        view.cd.shiftXy(p);
        float w = view.camera()->pix2ray(cam_pix_ray{p.x, p.y, lens.x, lens.y}, &ray);
        // Pixels without a camera ray keep zero direction and origin. The weight map takes the
        // camera's value as it is, so it tells such pixels from real ones.
        rgb direction(0.0f, 0.0f, 0.0f), origin(0.0f, 0.0f, 0.0f);
        if (w > 0.0f) {
            direction = rgb(ray.direction.x, ray.direction.y, ray.direction.z);
            origin = rgb(ray.origin.x, ray.origin.y, ray.origin.z);
        }
        if (directions) directions->putcol(x, y, direction);
        if (positions) positions->putcol(x, y, origin);
        if (weights) weights->putcol(x, y, rgb(w, w, w));
    }

    RenderView const& view;
    vec2d lens{0.0f, 0.0f};
    Bitmap* directions = nullptr;
    Bitmap* positions = nullptr;
    Bitmap* weights = nullptr;
};

} // namespace

// All requested maps are allocated before any ray is made. On failure, maps handled earlier in the
// list have already been resized.
int RenderView::render_cam(vec2d const& lensPoint, Bitmap* directionMap, Bitmap* positionMap,
                           Bitmap* weightMap) {
    if (!directionMap && !positionMap && !weightMap) return 0;
    int w = cd.xEnd - cd.xStart, h = cd.yEnd - cd.yStart;
    for (Bitmap* m : {directionMap, positionMap, weightMap}) {
        if (!m) continue;
        m->alloc(w, h);
        if (!m->ok() || m->width() != w || m->height() != h) return 0;
    }
    // The camera may have been dropped by a settings change, and the cells use it without a test.
    recreateViewShaders();
    if (!camera_) return 0;
    EasyThreadsGroup* group = sc.instance().threadGroup();
    // No thread group, or a thread count of zero, means one thread; the grabber is then given no
    // group at all.
    int threads = group && sc.threads() > 0 ? sc.threads() : 1;
    CameraMapGrabber grabber(*this, threads > 1 ? group : nullptr);
    grabber.lens = lensPoint;
    grabber.directions = directionMap;
    grabber.positions = positionMap;
    grabber.weights = weightMap;
    // The splitter takes three dimensions; a depth of 1 makes the job a flat w by h grid.
    unsigned long sizes[3] = {static_cast<unsigned long>(w), static_cast<unsigned long>(h), 1};
    grabber.start(threads, sizes);
    return 1;
}

// ---------------------------------------------------------------- display

ToneMapper const* RenderView::linearToneMapper() {
    // One constant instance serves all views. It is built at the first call and never deleted, so
    // callers must not free it.
    static ToneMapperLinear const linear;
    return &linear;
}

void RenderView::update() {
    BitmapFloatRGB* colour = screenRgb();
    if (!screen_ || !colour) return;
    PostProcessBufferInfo info{this, nullptr, nullptr};
    // May put a processed copy in the screen's place and name the tone mapper still to apply. When
    // it names none, the linear one is passed on, because a null would make showScreen use the
    // preview's own mapper a second time.
    storeRgbToneDitherAndStamp(info, 1);
    // The window shows the (possibly processed) colour channel.
    showScreen(1.0f, info.toneMapper ? info.toneMapper : linearToneMapper());
    // Must follow every store, so that the screen holds the rendered colours again and not the
    // display copy.
    restoreRgbMap(info);
}

void RenderView::showScreen(float factor, ToneMapper const* tm) {
    BitmapFloatRGB* shown = screenRgb();
    if (!shown) return;
    // The screen exists here, since screenRgb found a colour buffer in it.
    preview.copyNice(shown, factor, nullptr, screen_->floatBuffer(BitmapMultiChannel::alphaSlot), tm, 1);
}

void RenderView::displayRenderTime() {
    PGTextStream& out = pout();
    out << "*** Render time ";
    // With a time of zero only the label is printed.
    if (renderTime) {
        TimeDateInfo t;
        t.fromMilliseconds(renderTime);
        out << t.format().text;
    }
    out << pgtsEndLine;
}

namespace {

// Leaves out parts that have neutral values. Position (1, 2, 3) without rotation and with scale 2
// prints "(1,2,3)@<>*(2)"; a camera at the origin with neither prints just "@".
void printPlacement(PGTextStream& s, MetaCamera const& cd) {
    vec const& p = cd.pos;
    if (p.x != 0.0f || p.y != 0.0f || p.z != 0.0f) s << "(" << p.x << "," << p.y << "," << p.z << ")";
    s << "@";
    // Heading, pitch and bank of the rows, and their lengths as the scale.
    vec_hpb_scl placement(cd.ori);
    vec const& hpb = placement.hpb;
    vec const& sx = placement.scl;
    // Exact comparisons: an angle or scale that differs from neutral only by rounding is still
    // printed.
    bool rotated = hpb.x != 0.0f || hpb.y != 0.0f || hpb.z != 0.0f;
    bool scaled = sx.x != 1.0f || sx.y != 1.0f || sx.z != 1.0f;
    if (!rotated && !scaled) return;
    s << "<";
    if (rotated) {
        // Angles are held in radians and shown in degrees, so pi / 2 prints as about 90.
        const float k = 180.0f * (1.0f / math::pi);
        s << hpb.x * k << "," << hpb.y * k << "," << hpb.z * k;
    }
    s << ">";
    if (scaled) {
        s << "*(" << sx.x;
        // A uniform scale is written once; otherwise all three lengths follow.
        if (sx.x != sx.y || sx.y != sx.z) s << "," << sx.y << "," << sx.z;
        s << ")";
    }
}

} // namespace

void RenderView::display(PGTextStream& s, NamedObjectEntry<RenderView> const* entry, int indent) const {
    (void)indent;
    const char* shownName = "<unnamed>";
    if (entry) {
        // The display name is preferred, then the key name; empty strings count as missing.
        if (entry->displayName.c_str() && *entry->displayName.c_str())
            shownName = entry->displayName.c_str();
        else if (entry->keyName.c_str() && *entry->keyName.c_str())
            shownName = entry->keyName.c_str();
    }
    s << "     " << shownName << " " << static_cast<int>(cd.renderWidth) << "x"
      << static_cast<int>(cd.renderHeight);
    if (sc.getActiveView() == this) s << " active";
    s << pgtsEndLine;
    s << "     "
      << " mode:" << static_cast<int>(cd.kind) << " pos:";
    printPlacement(s, cd);
    s << pgtsEndLine;
    BitmapFloatRGB* colour = screenRgb();
    // Without a colour buffer the output ends after the placement line.
    if (!screen_ || !colour) return;
    s << "     "
      << " mask:" << reinterpret_cast<const void*>(static_cast<uintptr_t>(screen_->allocatedBuffersFlags()));
    double sum = 0.0, sq = 0.0;
    long n = static_cast<long>(colour->width()) * colour->height();
    for (int y = 0; y < colour->height(); ++y)
        for (int x = 0; x < colour->width(); ++x) {
            rgb c;
            colour->getcol(x, y, &c);
            sum += (c.r + c.g + c.b) / 3.0;
            // Squares are averaged per component, not per pixel mean, so differences between
            // channels add to the deviation. A single pixel (0, 0, 3) gives average 1, mean square
            // 3 and deviation sqrt(3 - 1), about 1.41.
            sq += (double(c.r) * c.r + double(c.g) * c.g + double(c.b) * c.b) / 3.0;
        }
    double avg = n ? sum / n : 0.0;
    // On an even image rounding can push the difference slightly below zero; fabs keeps the root
    // from giving NaN. An empty image yields zero without a division.
    double dev = n ? std::sqrt(std::fabs(sq / n - avg * avg)) : 0.0;
    rgb mx = colour->rgbMax(0);
    s << " avg:" << static_cast<float>(avg) << " max:" << (mx.r + mx.g + mx.b) / 3.0f
      << " sDev:" << static_cast<float>(dev) << pgtsEndLine;
}
