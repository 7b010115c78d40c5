// Photon emission: every render thread picks lights by power, delivers first-bounce photons to
// the surfaces they reach (the surfaces store and scatter them), and counts its emissions into
// the shared total in batches. Lights that only offer ready-made photon records (the simplified
// light model) are traced from those records, split between the threads.
#pragma once

#include "scene/global_locality.h"

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/threads.h"
#include "render/misc_buffer.h"
#include "shapes/p_ver.h"
#include "lights/photon_cripled.h"
#include "gi/photon_map.h"
#include "lights/light_group.h"

class PhotonData;
class PhotonMap;
class RenderView;
class SceneHolder;
class ShapePicker;
class Scene;
class AnimSceneLW;
class Camera;

class MapBuilder : public ez_runable {
public:
    enum { modeCaustics = 1, modeGlobal = 2, modeSecondStage = 0x100 };

    MapBuilder(PhotonData& owner, RenderView& view);

    // Target and base of the stage from the mode's photon counts; the stage's total.
    uint64_t initIteration();
    // Photons plus accumulated samples of the target maps.
    uint64_t storedInMaps() const;
    // Adds a thread's emissions to the total under the mutex; the progress fraction. Reaching the
    // target turns a running stage into a finished one.
    float publish(uint64_t count);

    EasyThreadsGroup* group;
    PhotonData& owner;
    RenderView& view;
    MiscBuffer buffer;
    _c_mutex mutex; // emitted and the progress
    uint64_t target = 0;
    uint64_t base = 0;
    uint64_t emitted = 0;
    PhotonMap* maps[2] = {nullptr, nullptr};
    int mapCount = 0;
    int mode = 0;
    float storedPerEmission = 0.0f;
    bool countingStored = false;
    std::atomic<int8_t> goOn{1}; // 1 running, 0 stopped by the user, -1 target reached
    bool preview = false;        // stored hits are shown in the view's preview
    // Emissions of a stage of known size go in batches of this many, claimed in turn.
    static constexpr uint64_t photonBatch = 256;
    std::atomic<uint64_t> nextBatch{0};
};

class PhotonMapBuilder : public MapBuilder {
public:
    PhotonMapBuilder(PhotonData& owner, RenderView& view);

    // The target maps of the mode, the light picker over the scene's lights and their powers.
    void initLights(SceneHolder& holder);
    // One stage: counts, queues, map flags, emission on all threads; the go-on value (0 when
    // interrupted).
    int buildPhotonMapStage(char const* name);
    // Over every light of every group: the traceable power (positive reported powers) and the
    // power of the simplified light model.
    static void computeLightsPhysicallToCripledPowerRatio(SceneHolder& holder, float& traceable,
                                                          float& simplified,
                                                          GlobalLocalityInfo const& locality);
    GlobalLocalityInfo locality;

    // The emission loop of one thread, then the trees when they are built in the same start.
    void run(int thread) override;
    // Threads emit until the shared target is reached, so fewer threads do the same work; the
    // trees are built with the threads there are.
    bool fewerThreads(int available) override {
        running = available;
        meeting.start(available);
        return true;
    }

    // Set before the first stage: the threads that emit its photons then build the target maps'
    // trees in the same start (when the stage starts threads and has no simplified light model
    // to trace afterwards), thread 0 announcing each tree and preparing its build while the
    // others wait. treesBuilt tells whether they did; treesFailed that a build was interrupted
    // or found no memory.
    bool treesInStart = false;
    // Work of the frame's that thread 0 does in the first stage's start before it emits (null:
    // none); beforeFailed tells that it failed or was interrupted, which stops the emission.
    std::function<bool()> beforeEmitting;
    bool beforeFailed = false;
    // Runs and clears beforeEmitting on the calling thread; false when it failed.
    bool runBeforeEmitting();
    bool treesBuilt = false;
    bool treesFailed = false;
    char const* treeNames[2] = {"", ""};

    struct TraceData {
        p_ver light;
        p_ver receiver;
        RayRoot* root;
        uint32_t rayFlags;
        // The exposure is spread over time (motion blur): each emission draws its own time.
        bool exposureSpread = false;
    };
    // One emission: a light picked by power and its photon delivered.
    void emitOne(TraceData& td, RayRoot& root);
    // Links the two vertices and picks the light point; its pick density (0: none).
    float startAtLight(TraceData* td, LightInfo const& entry);
    // Delivery to a point of a receiving shape picked by area (the scene's shape picker).
    void m1(TraceData* td, LightInfo const& entry);
    // Delivery along a direction sampled from the light.
    void m2(TraceData* td, LightInfo const& entry);
    // Moves a traced photon's hit past the clear panes it met first, to the surface behind them,
    // when the light's connections reach that surface through them; false leaves the hit.
    bool pastClearPanes(TraceData* td, Light const* light, Ray& ray);
    // Delivery through one of the light's sky portals, chosen by u2 below the portals' total.
    void m3(TraceData* td, LightInfo const& entry, float u2);
    // A connection of the light vertex to the receiver vertex: the light point, the unit
    // direction, the light's response and the cosines at the light (cl) and at the receiver
    // (cr, negative when it faces the light).
    struct Connection {
        vec from, dir;
        rgb c;
        float cl, cr;
    };
    bool connect(TraceData* td, Light const* light, Connection& k);
    void deliver(TraceData* td, vec const& from, vec const& dir, float d, ShapeObject* obj, rgb power);
    // The simplified light model's records, traced on all threads.
    void startCripled(int threads);

    LightPicker picker;
    ShapePicker const* receivers = nullptr; // the scene's shape picker for the build, or null
    // Whether the scene has a surface that passes photons straight on (a clear pane), past which
    // a traced photon is weighed where it lands; set with the receivers.
    bool clearPanes = false;
    uint64_t simplifiedCount = 0;
    float traceablePower = 0.0f;
    float simplifiedPower = 0.0f;

private:
    void emit(int thread);
    // Every thread, after its emission: the target maps' trees, one after the other.
    void buildTrees(int thread);

    bool treesNow = false; // this start builds the trees after its emission
    int running = 1;       // the threads of the start
    ThreadMeeting meeting;
    PhotonKdJob job;
    int jobThreads = 0;     // of the tree being built; set by thread 0 between meetings
    bool treesGoOn = false; // the same
};

class photonmap_cripled_builder : public ez_runable {
public:
    photonmap_cripled_builder(EasyThreadsGroup* group, RenderView& view, int threads);
    ~photonmap_cripled_builder() override;

    // Room for n records; false when memory runs out.
    bool alloc(uint64_t n);
    // The records in a fixed pseudo-random order (the same for every frame).
    void randomize();
    void run(int thread) override;

    EasyThreadsGroup* group;
    PhotonCripled* records = nullptr;
    PhotonCripled** shuffled = nullptr;
    uint64_t count = 0;
    RenderView& view;
    int threads;
    std::atomic<bool> goOn{true};
    uint32_t rayFlags = 0;
    MiscBuffer* buffer = nullptr; // each thread empties its queue when done
};

// Reverse tracing: camera rays through the view's window, whose light-map surfaces store the
// light they compute at each hit as points of the global maps. In the animation mode the rays are
// spread over the frames of the animated scene: as the build progresses, thread 0 stops every
// thread, moves the scene's camera to the frame of the progress and lets them go on with it.
class LightMapBuilder : public MapBuilder {
public:
    LightMapBuilder(PhotonData& owner, RenderView& view);
    void run(int thread) override;
    // Threads trace until the shared target is reached, so fewer do the same work; the meeting
    // waits only for those that run.
    bool fewerThreads(int available) override {
        meeting.start(available);
        return true;
    }
    // The frame of the animated scene's range (first, last, step) for a progress fraction.
    static int32_t frameAt(int32_t first, int32_t last, int32_t step, float progress);

    AnimSceneLW* animScene = nullptr; // only in the animation mode
    Camera const* camera = nullptr;   // changed by thread 0 only while the others wait
    uint32_t extraRayFlags = 0x80;    // 0x80080 when caustic paths store as well
    ThreadMeeting meeting;
    std::atomic<bool> frameChange{false}; // thread 0 waits in the meeting for the others
    std::atomic<float> progress{0.0f};    // the highest fraction a thread has counted
    int32_t currentFrame = INT32_MAX;     // thread 0 only
    int32_t firstFrame = 0, lastFrame = 0, frameStep = 1;

    // The scene at the frame and the view's camera from it; false (and the build stopped) without
    // a camera. Thread 0 only, or before the threads start.
    bool moveToFrame(int32_t frame);

private:
    // Thread 0 in the animation mode: the camera of the progress's frame, the others stopped.
    void changeFrame(int32_t frame);
};

// The next value of a radical-inverse (van der Corput) sequence in base 1/inverse, advanced
// in place; false when it cannot be advanced (the caller takes a fresh random number).
bool radicalInverseStep(float& x, float inverse);
