// The object through which a view turns camera samples into its image: it owns the frame's
// sampling buffers (the weight map, the filtered map and the accumulation buffer), the pixel
// server and the pixel filter, runs one of the sampling strategies and normalises what the
// strategies splatted.
#pragma once

#include <cstdint>

#include "sampling/image_filterer.h"
#include "sampling/sampler_view.h"

class BitmapMultiChannel;
class BitmapFloatGray;
class PixelServer;
class PixelServerMeta;
class ImageOversampler;
class MiscBuffer;
class Antialiaser;
class ImageSamplerScene;
class PrerenderCache;

class ImageSampler {
public:
    // Bounds of the sampler's counts, refused by the settings beyond them: a grid kind takes at
    // most gridSideLimit samples a side, no kind more than samplesLimit samples a pixel (the
    // adaptive kinds keep that many sample records per thread).
    enum : int { gridSideLimit = 64, samplesLimit = 4096 };

    explicit ImageSampler(SamplerView& view);
    ImageSampler(ImageSampler const&) = delete;
    ImageSampler& operator=(ImageSampler const&) = delete;
    ~ImageSampler();

    // Releases weight map, filtered map, accumulation buffer and pixel server.
    void freeBuffers();
    // A pixel server for the view's full size and thread count from the description; false when
    // it cannot be made (the old one is gone then).
    bool init_pixelserver(PixelServerMeta const& meta);
    void setPixelServer(PixelServer* server);

    // The scene's antialiaser and oversampler with their sample records; null after one "!!! "
    // line when memory runs out.
    Antialiaser* newAntialiaser();
    ImageOversampler* newOversampler();
    // The line that says the sample records of the image sampler could not be allocated.
    void reportNoSampleMemory();
    // The line that says a weight or filtered map could not be allocated; false.
    bool noBufferMemory();

    // Strategies: non-zero on success, 0 when interrupted or failed.
    int sample_simple();
    int sample_dof();
    // Whole-image passes for depth of field and motion blur, one sub-pixel and lens position
    // each; the scene re-initialises the frame for every pass and moves its time when the pass
    // time changes (null: a pass that needs a new time fails).
    int sample_multipass_dof(ImageSamplerScene* scene);
    // Motion blur by random sub-frames: record minSamples passes of maxSamples sub-frames, the
    // scene moved to each sub-frame's time (null fails once a time must change).
    int sample_random_multipass(ImageSamplerScene* scene);
    // The coarse pre-pass that fills the irradiance cache: one traced sample every
    // ceil(sqrt(1 / density)) pixels in each direction, repeated up to count passes (jittered
    // after the first) while the cache grows by at least growth (a fraction) per pass.
    int prerender(float density, int count, float growth, PrerenderCache& cache);
    // One pre-pass over the pixels step apart; the running flag.
    int sample_prerender_once(int step, bool jitter);
    // Undersampled strategies: coarse to fine, blocks of up to step pixels whose samples agree
    // are interpolated. One sample per pixel then the edge antialiaser; every traced pixel
    // oversampled (the caller then runs filter_undersampled and submit_weights); whole-image
    // passes as in sample_multipass_dof, each pass undersampled.
    int sample_undersample(int step);
    int sample_undersample_dof(int step);
    int sample_undersample_multipass_dof(ImageSamplerScene* scene, int step);
    // Runs the progressive undersampler down to block size 1 (to step in pre-pass mode, which
    // interpolates nothing); fill asks for a preview fill after each level, screen for the
    // samples to be written to the screen. The running flag.
    int undersampleProgressive(int step, bool fill, bool prepass, bool jitter, bool screen);

    // Undersampling operations.
    // Traces pixel (x, y) (through the thread's oversampler when a strategy set them), writes it
    // to the screen on ask and queues its preview block of the given size.
    void getUnderSample(int x, int y, RayRoot& root, float jitter, bool prepass, bool toScreen,
                        int previewSize);
    // An interpolated pixel: into the screen, and splatted with the pass weight in multipass mode.
    void putPixelUndersample(int x, int y, RgbMulti const& colour);
    // The four corners of the s-block at (x, y) agree pairwise within the undersample threshold;
    // mean receives their average.
    bool undersampleCheckCondition1(int x, int y, int s, rgb* mean);
    // Every border pixel of the block lies within the threshold of the mean.
    bool undersampleCheckCondition2(int x, int y, int s, rgb const& mean);
    // Fills the block's interior from its four borders.
    void underSampleBorder(int x, int y, int s);
    // Fills the block's empty pixels bilinearly from its corners (read into the four buffers).
    void undersamplehere_corner(int x, int y, int s, RgbMulti corners[4]);

    // Buffer operations.
    // A cleared weight map, no filtered map (splats go to the screen); the screen cleared on ask.
    bool alloc_weights_only(bool clearScreen);
    // A weight map (made when missing, zeroed) and a new cleared filtered map like the screen.
    bool alloc_filteredmap();
    // Every pixel divided by its weight (a pixel without weight keeps its sum), cleared when not
    // finite, negative channels raised to 0, written to the screen; the maps are released.
    void submit_weights();
    // Every pixel scaled by weight / its weight (unscaled without weight), negative channels 0,
    // added to the accumulation buffer (or the screen); the weight map zeroed and the filtered map
    // (or the screen) cleared.
    void add_weights(float weight);
    void post_submit_weights();
    // Gives pixels that undersampling filled by interpolation (mask value 2) the filtered weight
    // traced pixels got: their colour and weight 1 splatted through the pixel filter.
    void filter_undersampled();
    // The finishing sequence after a one-sample pass: edges, antialiasing, pixel filter.
    int post_classic(Antialiaser* antialiaser);

    // Where splats go: the filtered map, else the screen.
    BitmapMultiChannel* splatTarget() const;

    ImageFiltersRGBAGray filters;
    SamplerView& view;
    BitmapMultiChannel* filteredMap = nullptr;
    BitmapMultiChannel* accumulation = nullptr;
    // The time within the exposure (0 at its start, 1 at its end) that the rays of the current
    // pass see; mid-exposure unless a strategy that samples the exposure moves it between passes.
    float passTime = 0.5f;
    BitmapFloatGray* weightMap = nullptr;
    PixelServer* pixelServer = nullptr;
    ImageOversampler** dofOversamplers = nullptr;
    ImageOversampler** multipassOversamplers = nullptr;
    MiscBuffer* miscBuffer = nullptr;
};

// What the multipass strategies ask of the scene between passes.
class ImageSamplerScene {
public:
    virtual ~ImageSamplerScene() = default;
    // Re-initialises the frame for another pass; false stops the strategy.
    virtual bool frameInit() = 0;
    // Releases what one pass held.
    virtual void frameExit() = 0;
    // Moves the animated scene to a time (seconds within the frame) and updates it; false when it
    // cannot.
    virtual bool setTime(float time) = 0;
};

// What the pre-pass reads and sets of the irradiance cache it fills.
class PrerenderCache {
public:
    virtual ~PrerenderCache() = default;
    // The contrast above which a pre-pass ray gathers a new sample.
    virtual void setNeighbourThreshold(float threshold) = 0;
    // Zeroes the contrast statistics (count, maximum and sum) before a pass.
    virtual void clearContrastStatistics() = 0;
    // Samples the cache holds.
    virtual long sampleCount() const = 0;
    // Derives the neighbour threshold from the statistics of the last pass.
    virtual void set_max_neighbour() = 0;
    // The end of a pass: what the cache held back during it goes in.
    virtual void passDone() {}
};
