// The Metropolis light transport engine. A start-up phase traces light and camera subpaths,
// combines them into complete paths of every length and measures the image's mean brightness;
// then every render thread runs Markov chains over those paths, mutating each by deleting a run of
// vertices and tracing a new one, and splats every proposal into the shared image through the
// pixel filter. The image is finally scaled so that its mean matches the measured brightness.
//
// Render threads touch only their own chains, scratch vertices, random generator and sample
// buffer; the image and the mutation counts change only in buffer flushes and refreshes, under
// the engine mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/rgb.h"
#include "core/threads.h"
#include "core/vec.h"
#include "gi/mlt_path.h"
#include "sampling/bitmap_filter_settings.h"

class mlt_engine;
class BitmapFloatRGB;
class Camera;
class Light;
class LightPicker;
class ImageFiltersRGBAGray;
class ImageSamplerScene;
class PGTextStream;
class RenderView;
class WorkerUpkeep;
struct WorkerUpkeepRoom;

// What the engine asks of the frame it renders: the image, the camera and lights, the threads,
// the settings, the text stream, and the hooks that link a thread's root to the scene, show the
// image and ask whether to stop.
class mlt_host {
public:
    // Links a thread's root to the scene (octree, background, settings) and seeds its generator.
    virtual void initRoot(RayRoot& root, int thread) = 0;
    // False when the user asked to stop (a closed preview, Control-C, a terminate request).
    virtual bool checkKeys() = 0;
    // Shows the image times factor in the preview.
    virtual void show(BitmapFloatRGB const& image, float factor) = 0;
    // The upkeep a worker thread polls between mutations, built in the room (null: none).
    virtual WorkerUpkeep* newUpkeep(int thread, WorkerUpkeepRoom& room) {
        (void)thread;
        (void)room;
        return nullptr;
    }
    virtual PGTextStream& out() = 0;

    BitmapFloatRGB* image = nullptr;
    Camera const* camera = nullptr;
    LightPicker const* lights = nullptr; // null or empty: the scene has no lights
    EasyThreadsGroup* group = nullptr;   // null: everything runs on the calling thread
    BitmapFilterSettings filter;
    uint64_t initialPaths = 1000;
    int mutationBudget = 0; // mutations (> 0) or accepted mutations (< 0) per pixel; 0: until stopped
    // The exposure is spread over time (motion blur): each light path starts from its light at a
    // time of its own, drawn over the exposure, as the camera's rays of the other roads do.
    bool exposureSpread = false;

protected:
    ~mlt_host() = default;
};

struct mlt_thread;

class mlt_engine {
public:
    // The longest path the engine makes, whatever the recursion limit: paths of more vertices
    // carry next to no light, and the start-up work grows with the square of the length.
    static constexpr int longestPath = 64;
    // The largest start-up path count for paths of at most maxLength vertices: every stored path
    // becomes a chain that keeps maxLength vertex records, and the stores hold up to
    // maxLength - 1 paths per start-up path; all of it within 2 GiB.
    static uint64_t maxInitialPaths(int maxLength);

    // Samples of one worker thread on their way to the shared image. Only the flush takes the
    // engine mutex; after tryThreshold entries a flush is tried without waiting every tryPeriod
    // additions, and a full buffer always waits.
    struct mlt_sample_buffer {
        struct entry {
            vec2d pixel;
            rgb colour;
        };
        enum { bufferCapacity = 1000 };

        explicit mlt_sample_buffer(mlt_thread* thread) : owner(thread) {}
        void addsample(vec2d const& pixel, rgb const& colour);
        void empty() {
            used = 0;
            accepted = 0;
            mutations = 0;
            countdown = tryPeriod;
        }

        mlt_thread* owner;
        int32_t capacity = bufferCapacity;
        int32_t tryThreshold = 500;
        int32_t tryPeriod = 100;
        entry entries[bufferCapacity];
        int32_t used = 0;
        int32_t countdown = 100;
        uint32_t accepted = 0;
        uint32_t mutations = 0;
    };

    // The cursor over the chains' start paths, which wraps around.
    struct mlt_bipath_cursor {
        path* const* seeds;
        unsigned long count;
        unsigned long position;
        path* current;
        // The first start path; false when there is none.
        bool first();
        void advance();
    };

    mlt_engine(int maxLength, int threadCount);
    ~mlt_engine() { free(); }
    mlt_engine(mlt_engine const&) = delete;
    mlt_engine& operator=(mlt_engine const&) = delete;

    // A whole frame: initialisation, start-up phase, mutation phase. 1 when the frame was rendered
    // (an image with nothing to mutate is reported and still counts), 0 when it could not start:
    // a start-up path count above the limit, no colour buffer or camera, no memory.
    static int mlt(RenderView& view);
    // The same over an exposure spread in time (motion blur) with a mutation count: the frame is
    // rendered in passes at times spread over the exposure, each moving the scene there (through
    // passes) and tracing every path, light and camera alike, at its time, as path tracing
    // renders the exposure; the picture is their mean. Null passes: one run, as above.
    static int mlt(RenderView& view, ImageSamplerScene* passes);
    // The same for any host (the view's is built by mlt(RenderView&)).
    static int mlt(mlt_host& host, int maxLength, int threadCount);

    // Keeps the host, clears the image, builds the splatter, the distributions and the threads.
    // False when memory ran out.
    bool init(mlt_host* host);
    // The start-up phase on the calling thread with thread index threadIndex. It listens to the
    // host's key check as it goes; a stop ends it where it is (see startupStopped).
    void biPathTrace(unsigned long n, int threadIndex);
    // The user stopped the start-up phase: there is nothing to mutate, and the image holds the
    // start-up's own picture as shown.
    bool startupStopped() const { return stopped; }
    // The mutation phase: 1 when it ran, 0 when nothing was stored.
    int metropolis();
    void free();

    void generate_lo_paths(unsigned long n, RayRoot& root);
    void generate_co_paths(unsigned long n, RayRoot& root);
    void allocklens();
    // What one start-up sample has found over all its ways of splitting: the sum of the values
    // of the paths its splits made, and one of those paths, drawn in proportion to its value.
    struct mlt_bi_sample {
        p_ver* vertices = nullptr; // room for the longest path
        int count = 0;             // vertices of the path kept, 0 for none
        double total = 0.0;        // sum of the channel means of the values found
    };
    void add_bi_methods(RayRoot& root, unsigned long n, int k, mlt_bi_sample& sample);
    void add_bi_method(RayRoot& root, int s, int t, mlt_bi_sample& sample);
    void add_bi_path(RayRoot& root, int s, int t, mlt_bi_sample& sample);
    // The share of the path whose vertices are listed in order that the split with s vertices
    // from the light end stands for among all its splits: the density of making the path that
    // way over the sum of the densities of every way (of the splits whose join both ends allow).
    // The vertices' chanceFwd and chanceBwd must be those of this path. 0 when the path has no
    // density that way.
    static double splitShare(p_ver* const* order, int count, int s);
    bool random_path_link(RayRoot& root, int s, int t, p_ver** xl, p_ver** xc, path** lightPath,
                          path** cameraPath);

    // The two mutation distributions for the engine's maximum length.
    void muts_init();
    // The density of generating the k-vertex run from first over all ways of splitting it.
    static float generate_ways(p_ver const* first, int k);
    void screen_refresh();

    // Splats the buffer's entries whose pixel coordinates are both above 0 and adds its counts,
    // under the engine mutex (waiting when wait is set, else false when the mutex is held). The
    // caller empties the buffer.
    bool addstatssamples_safe(mlt_sample_buffer const& b, char wait);

    // The arena new vertices of copied paths come from (the start-up or the stored-path arena).
    p_ver_arena* vertexArena() { return currentArena; }
    void setVertexArena(p_ver_arena* arena) { currentArena = arena; }
    uint64_t mutationCount() const { return mutationCount_.load(std::memory_order_relaxed); }
    uint64_t acceptedCount() const { return acceptedCount_.load(std::memory_order_relaxed); }
    float meanBrightness() const { return brightness; }
    int maximumLength() const { return maxLength; }
    int threadsUsed() const { return threadCount; }
    // Whether light paths start at a time of their own (the host's exposure is spread in time).
    bool exposureSpread() const { return host && host->exposureSpread; }
    mlt_thread* threadRecord(int i) const { return threads ? threads[i] : nullptr; }
    ImageFiltersRGBAGray const* filters() const { return splatter; }

    // The film position of a vertex (-1, -1 when it does not project).
    vec2d filmPosition(p_ver const* v) const;
    // The probability that a path start of the scene's light picker is one of the light's: its
    // entry's, and through the groups and wrappers that hold it, theirs times its share of their
    // starts. 0 for a light no start reaches and for null.
    float pathStartShare(Light const* light) const;

    discrete_random_variable<int> deletionLengths{};
    discrete_random_variable<int> lengthChanges{};
    _c_mutex mutex;

private:
    friend struct mlt_thread;
    struct store {
        path_arena paths;
        std::vector<path*> list;
        std::vector<float> weights; // each stored path's start-up value (channel mean)
        unsigned long count = 0;
        int attempts = 0;
    };

    ImageFiltersRGBAGray* splatter = nullptr;
    p_ver_arena* currentArena = nullptr;
    int minLength = 2;
    int maxLength;
    int threadCount;
    int refreshInterval = 1000;
    float refreshGrowth = 0.2f;
    int refreshMax = 10000000;
    BitmapFloatRGB* image = nullptr;
    mlt_host* host = nullptr;
    mlt_thread** threads = nullptr;
    p_ver_arena* bootstrapArena = nullptr;
    p_ver_arena* storedArena = nullptr;
    path_leninfo lightPaths{0, nullptr, nullptr};
    path_leninfo cameraPaths{0, nullptr, nullptr};
    store* stores = nullptr;
    store* currentStore = nullptr;
    uint64_t sampleCount = 0;
    float summedValue[3] = {0.0f, 0.0f, 0.0f};
    float brightness = 0.0f;
    std::atomic<uint64_t> acceptedCount_{0};
    std::atomic<uint64_t> mutationCount_{0};
    std::atomic<uint8_t> running{0};
    bool stopped = false;
    // Whether the start-up goes on to its step i: every few steps the host is asked (tracing and
    // joining the paths takes minutes for long paths, and the user may stop it at any time).
    bool goOn(unsigned long i);

    // Every light a start of the scene's picker may be a start of, by address, with the
    // probability of that (pathStartShare); made once by init.
    std::vector<std::pair<Light const*, float>> startShares;
    void collectStartShares();
    void freeSubpaths(path_leninfo& table);
    void freeStores();
    // n start paths for the chains, drawn from the stored paths in proportion to their values
    // (mltSeedOrder).
    std::vector<path*> chooseSeeds(unsigned long n) const;
    bool startCameraVertex(p_ver* v, RayRoot* root) const;
    friend class mlt_mutation_starter;
};

// One worker thread: its root, chains, scratch vertices and sample buffer.
struct mlt_thread {
    explicit mlt_thread(mlt_engine* e) : engine(e), buffer(this) {}
    ~mlt_thread();
    mlt_thread(mlt_thread const&) = delete;
    mlt_thread& operator=(mlt_thread const&) = delete;

    // Sets up m chains from the cursor's paths; false when memory ran out.
    bool initMlt(mlt_engine::mlt_bipath_cursor& cursor, unsigned long m);
    // Mutates the chains until the engine stops running, then flushes the buffer.
    void run(int index);
    // One mutation of chain p; true when the proposal was accepted.
    bool mut_bidirectional(path_ext* p);

    RayRoot root;
    mlt_engine* engine;
    discrete_random_variable<int> positions{};
    path_ext* chains = nullptr;
    unsigned long chainCount = 0;
    p_ver* pool = nullptr;
    p_ver** order = nullptr; // the current path's and the proposal's vertices in order
    mlt_engine::mlt_sample_buffer buffer;
    unsigned long nextChain = 0;
};

// One bidirectional move evaluated on given paths, without drawing or tracing: the acceptance
// ratio of replacing the D vertices of `from` at position l (the edge l, l+1 when D = 0) by the
// run that `to` holds there, with to's vertices evaluated (responses, geom, chanceFwd, chanceBwd).
// The mutation computes its acceptance with it; tests check detailed balance with it.
double mlt_move_ratio(mlt_engine const& engine, discrete_random_variable<int>& scratch, p_ver* const* from,
                      int fromCount, p_ver* const* to, int toCount, int l, int D);

// The total weight of the entries of a distribution with values lo..hi, and the entry chosen by
// u in [0, 1) among them (by cumulative weight).
float drvRangeWeight(discrete_random_variable<int> const& d, int lo, int hi);
int drvPickInRange(discrete_random_variable<int> const& d, int lo, int hi, float u);
float drvWeightOf(discrete_random_variable<int> const& d, int value);

// The start paths of n chains: n stratified draws over the stored paths' cumulative values (the
// index of the path each draw falls on), each draw once, in an order that spreads every block of
// consecutive chains (a thread's share, the chains a partial round over them reaches) over all
// the draws alike.
std::vector<size_t> mltSeedOrder(std::vector<double> const& cumulative, unsigned long n);
