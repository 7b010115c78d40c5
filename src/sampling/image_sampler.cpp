// The object through which a view turns camera samples into its image: the frame's sampling
// buffers and the antialiaser and oversampler it builds.
#include "sampling/image_sampler.h"

#include <cfloat>
#include <new>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "core/terminate_request.h"
#include "sampling/antialiaser.h"
#include "sampling/edge_detector.h"
#include "sampling/image_oversampler.h"
#include "render/misc_buffer.h"
#include "sampling/pixel_server.h"
#include "sampling/pixel_server_mode.h"

// A buffer that a request to end the program stopped while it was cleared is no lack of memory:
// the interruption's own line says what happened.
bool ImageSampler::noBufferMemory() {
    if (!terminate_request::pending())
        view.printLine("!!! Not enough memory for the filter buffers of the image sampler");
    return false;
}

void ImageSampler::reportNoSampleMemory() {
    if (!terminate_request::pending())
        view.printLine("!!! Not enough memory for the sample records of the image sampler");
}

Antialiaser* ImageSampler::newAntialiaser() {
    Antialiaser* aa = view.create_antialiaser(this);
    // The view may return null or an object whose memory could not be had. Both are deleted,
    // reported and answered with null, so a result that is not null is ready to use and belongs to
    // the caller.
    if (aa && aa->ready()) return aa;
    delete aa;
    reportNoSampleMemory();
    return nullptr;
}

ImageOversampler* ImageSampler::newOversampler() {
    ImageOversampler* os = view.create_imagesampler();
    if (os && os->ready()) return os;
    delete os;
    reportNoSampleMemory();
    return nullptr;
}

ImageSampler::ImageSampler(SamplerView& v) : filters(v.bitmapFilter()), view(v) {
    miscBuffer = new (std::nothrow) MiscBuffer(&v);
}

ImageSampler::~ImageSampler() {
    freeBuffers();
    delete miscBuffer;
}

// Each pointer is nulled after its delete, so the buffers can be freed again, by the destructor
// for instance, without a double delete.
void ImageSampler::freeBuffers() {
    delete weightMap;
    weightMap = nullptr;
    delete filteredMap;
    filteredMap = nullptr;
    delete accumulation;
    accumulation = nullptr;
    delete pixelServer;
    pixelServer = nullptr;
}

bool ImageSampler::init_pixelserver(PixelServerMeta const& meta) {
    BitmapMultiChannel* screen = view.screen();
    // The old server goes before anything can fail, so a failed call leaves null and not a server
    // made for an earlier frame.
    setPixelServer(nullptr);
    if (!screen) return false;
    setPixelServer(meta.createComplex(screen->Bitmap::width(), screen->Bitmap::height(), view.threads(),
                                      view.renderView()));
    return pixelServer != nullptr;
}

// Takes ownership of server and deletes the one held, so the argument must not be the current
// pixelServer.
void ImageSampler::setPixelServer(PixelServer* server) {
    delete pixelServer;
    pixelServer = server;
}

// While a filtered map exists, splats gather there and the screen keeps its picture; otherwise
// they go straight into the screen.
BitmapMultiChannel* ImageSampler::splatTarget() const {
    return filteredMap ? filteredMap : view.screen();
}

// Dropping filteredMap makes the screen the splat target. Pass true when samples are to sum up
// from black, and false when the picture already on the screen is still needed, as in
// post_classic.
bool ImageSampler::alloc_weights_only(bool clearScreen) {
    BitmapMultiChannel* screen = view.screen();
    delete weightMap;
    weightMap = nullptr;
    delete filteredMap;
    filteredMap = nullptr;
    if (!screen) return false;
    weightMap = new (std::nothrow) BitmapFloatGray(screen->Bitmap::width(), screen->Bitmap::height());
    if (!weightMap || !weightMap->ok()) return noBufferMemory();
    weightMap->set(0.0f);
    if (clearScreen) screen->clear();
    return true;
}

bool ImageSampler::alloc_filteredmap() {
    BitmapMultiChannel* screen = view.screen();
    if (!screen) return false;
    if (!weightMap)
        weightMap = new (std::nothrow) BitmapFloatGray(screen->Bitmap::width(), screen->Bitmap::height());
    if (!weightMap || !weightMap->ok()) return noBufferMemory();
    // An existing weight map is reused, so it must be zeroed here or old weights would enter the
    // division.
    weightMap->set(0.0f);
    delete filteredMap;
    filteredMap = new (std::nothrow) BitmapMultiChannel(*screen);
    if (!filteredMap || !filteredMap->ok()) return noBufferMemory();
    // The map is constructed from the screen to match it, then cleared so that its sums start at
    // zero.
    filteredMap->clear();
    return true;
}

// The mean of the first colour slot is finite.
static bool meanFinite(RgbMulti const& c) {
    if (c.h.rgbCount == 0) return true;
    rgb const& s = c.c[c.h.rgbSlots[0]];
    float m = (s.r + s.g + s.b) / 3.0f;
    // NaN fails both comparisons, plus infinity the first and minus infinity the second, so each
    // of them gives false.
    return m <= FLT_MAX && m > -FLT_MAX;
}

// Divides only the slots that the header lists. Callers check that w is above 0.
static void divideBy(RgbMulti& c, float w) {
    for (int i = 0; i < c.h.rgbCount; ++i) {
        rgb& d = c.c[c.h.rgbSlots[i]];
        d.r /= w;
        d.g /= w;
        d.b /= w;
    }
    for (int i = 0; i < c.h.floatCount; ++i)
        c.floatChannel(c.h.floatSlots[i]) /= w;
}

// Walks every pixel of the splat target with its summed colour and weight; the action gets the
// colour to finish in place.
template <class Action> static void eachWeightedPixel(ImageSampler& s, Action action) {
    // The caller must have checked that the view has a screen, because it is dereferenced here
    // without a test.
    BitmapMultiChannel* screen = s.view.screen();
    BitmapMultiChannel* source = s.splatTarget();
    int w = screen->Bitmap::width(), h = screen->Bitmap::height();
    RgbMulti c;
    c.h = screen->counters;
    // The source fills the channels it has; the others must not hold stack garbage.
    c.clear();
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The pixel is read before the action runs, so the action may overwrite the same pixel
            // when the source is the screen. Without a weight map the weight is 0, which makes the
            // actions skip their division.
            source->getcol(x, y, &c);
            action(x, y, c, s.weightMap ? s.weightMap->at(x, y).v : 0.0f);
        }
}

void ImageSampler::submit_weights() {
    BitmapMultiChannel* screen = view.screen();
    if (screen)
        eachWeightedPixel(*this, [screen](int x, int y, RgbMulti& c, float w) {
            // A pixel without weight keeps its sum undivided. A sum of 0.5 with weight 0.5 becomes
            // 1.
            if (w > 0.0f) divideBy(c, w);
            // Tested after the division, so an overflow caused by a tiny weight is caught as well.
            // The whole pixel is cleared, not just the bad channel.
            if (!meanFinite(c)) c.clear();
            c.limitl(0.0f);
            screen->putcol(x, y, c);
        });
    post_submit_weights();
}

void ImageSampler::add_weights(float weight) {
    BitmapMultiChannel* screen = view.screen();
    if (!screen) return;
    BitmapMultiChannel* source = splatTarget();
    BitmapMultiChannel* sum = accumulation ? accumulation : screen;
    eachWeightedPixel(*this, [=](int x, int y, RgbMulti& c, float w) {
        // Normalises the pixel and takes this pass's share in one factor: with a pass weight of
        // 0.25, a sum of 0.5 over weight 0.5 is scaled by 0.5 to 0.25, a quarter of the mean 1.
        if (w > 0.0f) c *= weight / w;
        c.limitl(0.0f);
        // Without a separate sum the source is the screen itself: the pass becomes its share.
        if (source == sum)
            screen->putcol(x, y, c);
        else
            sum->addcol(x, y, c);
    });
    // Leaves the buffers empty for the next pass. The source is not cleared when it is the sum, as
    // that would erase the result.
    if (weightMap) weightMap->set(0.0f);
    if (source != sum) source->clear();
}

void ImageSampler::post_submit_weights() {
    delete weightMap;
    weightMap = nullptr;
    delete filteredMap;
    filteredMap = nullptr;
}

void ImageSampler::filter_undersampled() {
    BitmapMultiChannel* screen = view.screen();
    BitmapCharGray* mask = view.edgeMask();
    if (!screen || !mask) return;
    BitmapMultiChannel* target = splatTarget();
    PixelFilterHolder const& holder = *filters.holder;
    int w = screen->Bitmap::width(), h = screen->Bitmap::height();
    RgbMulti c;
    c.h = screen->counters;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (mask->at(x, y).v != 2) continue;
            screen->getcol(x, y, &c);
            // A pixel with no traced colour is skipped altogether, so it adds no weight either.
            if (!sampleIsSet(c)) continue;
            vec2d p(static_cast<float>(x), static_cast<float>(y));
            t_addcolfilterednn<BitmapMultiChannel, RgbMulti, true>(*target, holder, p, c);
            // The weight map receives 1 through the same filter footprint as the colour, so the
            // later division gives a weighted mean.
            if (weightMap) t_addcolfilterednn<BitmapFloatGray, float, true>(*weightMap, holder, p, 1.0f);
        }
}

int ImageSampler::post_classic(Antialiaser* antialiaser) {
    bool none = antialiaser->is_none();
    // With no antialiasing and a box filter the traced picture is already final, so no buffers are
    // allocated.
    if (none && filters.holder->filter->isBox()) return 1;
    if (!none) {
        EdgeDetector& detector = view.edgeDetector();
        BitmapCharGray* mask = view.edgeMask();
        if (detector.enhancedAA != 0) {
            if (!detector.markEdgesInternal(view)) return 0;
            // markEdgesInternal counts as the first round, so an enhancedAA of 3 adds two cone
            // rounds.
            for (int i = 1; i < detector.enhancedAA; i++)
                EdgeDetector::coneMarkEdgesInternal(view);
            view.drawEdges();
        } else if (mask) {
            // Without edge detection, all pixels of the window are marked 1 before sample_image
            // runs.
            ScreenWindow win = view.window();
            for (int y = win.y0; y < win.y1; y++)
                for (int x = win.x0; x < win.x1; x++)
                    mask->at(x, y).v = 1;
        }
        view.printLine("*** Resampling edges.");
    } else {
        view.printLine("*** Applying pixel filter.");
    }
    // The screen is not cleared, because it still holds the traced picture.
    if (!alloc_weights_only(false)) return 0;
    int r = antialiaser->sample_image();
    // On a result of 0 the weights are not submitted, and the buffers stay until the next
    // allocation or freeBuffers().
    if (r == 0) return 0;
    submit_weights();
    return r;
}
