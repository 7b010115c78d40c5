// The GI frame window of an animation: the irradiance caches and precomputed photon maps of
// earlier frames, read on demand from per-frame ".fgi" files named after the frame's output
// image, and blended with the current frame's values so that indirect light does not flicker
// from frame to frame. Stored slot k holds the frame step x (k + 1) before the current one.
//
// initFrame, loading and the photon-map blend run on the frame set-up thread; the sample blend
// runs on render threads and only reads the stored octrees (each with the thread's reader token).
#pragma once

#include <cstdint>

class IrradianceOctree;
class PhotonMap;
class RenderView;
class Ray;
class SceneCore;
class cext_object;
struct illumdata;
struct PhotonSmallSearchInfo;

// The window settings of one kind of data: a weight for the current frame and two weights per
// stored frame (A for the first octree or map of a frame, B for the second).
class illum_part_info {
public:
    enum : uint8_t { keepFirst = 1, keepSecond = 2 }; // copies of the current frame to keep

    illum_part_info() = default;
    illum_part_info(illum_part_info const&) = delete;
    illum_part_info& operator=(illum_part_info const&) = delete;
    ~illum_part_info() { free(); }

    // Both weight arrays of count zeroed floats, the current weight and the flags 0; false (and
    // count 0) when memory runs out.
    bool init(int count);
    void free();

    float* weightsA = nullptr;
    float* weightsB = nullptr;
    float current = 0.0f;
    int32_t count = 0;
    uint8_t flags = 0;
};

// The two irradiance octrees of one frame; the first blends with weight A, the second with B.
class frame_illum_info {
public:
    frame_illum_info() = default;
    frame_illum_info(frame_illum_info const&) = delete;
    frame_illum_info& operator=(frame_illum_info const&) = delete;
    ~frame_illum_info() { free(); }

    // Reads the two trees of a ".fgi" file, each after its presence byte, into copies of the
    // scene's cache; false when the stream fails or a tree is malformed.
    bool load(cext_object* stream, IrradianceOctree& cache);
    void free();
    bool empty() const { return !first && !second; }

    IrradianceOctree* first = nullptr;
    IrradianceOctree* second = nullptr;
};

// The precomputed maps of one frame: precomputed A, precomputed indirect A, precomputed B,
// precomputed indirect B.
class frame_photons_info {
public:
    frame_photons_info() = default;
    frame_photons_info(frame_photons_info const&) = delete;
    frame_photons_info& operator=(frame_photons_info const&) = delete;
    ~frame_photons_info() { free(); }

    // Reads the four maps of a ".fgi" file (the file order is precomputed A, precomputed B,
    // precomputed indirect A, precomputed indirect B), each after its presence byte; a map that
    // holds no photons is left out. like gives the search settings of the maps. False when the
    // stream fails or a map is malformed.
    bool load(cext_object* stream, RenderView& view, PhotonMap const& like);
    void free();
    bool empty() const { return !maps[0] && !maps[1] && !maps[2] && !maps[3]; }

    PhotonMap* maps[4] = {nullptr, nullptr, nullptr, nullptr};
};

class illum_time_holder {
public:
    explicit illum_time_holder(SceneCore* scene) : scene_(scene) {}
    illum_time_holder(illum_time_holder const&) = delete;
    illum_time_holder& operator=(illum_time_holder const&) = delete;
    ~illum_time_holder() { free(); }

    // Moves the window to the frame, prepares the current pair and loads missing stored frames.
    void initFrame(int frame, RenderView& view);
    // Loads the stored frames whose slot is empty and whose frame lies in [first, last].
    void load_on_demand(int first, int last, RenderView& view);
    // Moves the window one step: the last slot is freed, the others move towards the end; slot 0
    // becomes empty with drop, else takes what the current frame collected.
    void shift_frames(bool drop);
    void free_frames();
    void free();

    // Blends a new irradiance sample with the stored frames' values at its point: the weighted
    // mean of its own value (current weight) and each stored octree's interpolation (its weight)
    // where that octree has samples. Nothing when the irradiance window is empty.
    void mix(Ray const& ray, illumdata* sample) const;
    // Blends every photon of a precomputed map (index 0 precomputed, 1 precomputed indirect)
    // with the stored frames' maps; 0 when interrupted (the map is then unchanged), else 1.
    int mix(int index, PhotonMap& map, PhotonSmallSearchInfo const& search, RenderView& view);
    int mix_precached(RenderView& view);
    int mix_iprecached(RenderView& view);

    illum_part_info photons;    // "pm timePrecached"
    illum_part_info irradiance; // "fg timeGradients"
    int32_t currentFrame = 0;
    int32_t step = 1; // frames between stored frames

    // The stored frames (null for an empty slot); the arrays follow the parts' counts.
    frame_illum_info** irradianceFrames = nullptr;
    int32_t irradianceSlots = 0;
    frame_photons_info** photonFrames = nullptr;
    int32_t photonSlots = 0;

private:
    // Makes the slot arrays as long as the parts' counts (a changed count empties the window).
    void fitSlots();
    int windowLength() const { return irradiance.count > photons.count ? irradiance.count : photons.count; }

    SceneCore* scene_;
    frame_illum_info currentIllum;
    frame_photons_info currentPhotons;
};
