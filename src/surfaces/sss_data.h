// The subsurface scattering sample cache: once per frame, points spread over every translucent
// object (sub-faces of the object's mean free path), neighbours closer than a quarter of their
// spacing merged, the light arriving at each computed, all kept in an octree whose cells carry
// aggregates (flux, area-weighted position and normal, area). A lookup sums the dipole diffusion
// of the light of every sample to a point, taking a whole cell as one source wherever the cell
// is small as seen from the point.
//
// Built by the thread that sets up the frame; read by every render thread at once afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cube.h"
#include "core/rgb.h"
#include "core/vec.h"

class cext_object;
class EasyThreadsGroup;
class PGTextStream;
class Preview;
class RenderView;
class Surface;
struct ShapeObject;

// How close to a source a point may be and still take its light: a distance of at most this
// factor times the source's depth (real source) or height (virtual source) is left out.
struct sss_dipole_set {
    float realMin = 1.0f;
    float virtualMin = 1.0f;
};

// The scattering part of the render settings that the cache reads.
struct sss_settings {
    sss_dipole_set dipoles;
    int32_t samplesPerLeaf = 8;
    int32_t maxLevel = 20;
    float epsilon = 0.1f;       // a cell of area A at distance d is one source when A / d^2 <= epsilon
    float spacingFactor = 1.0f; // sample spacing = mean free path x this
};

// The dipole evaluation data of one medium, per channel.
struct sss_evldata {
    // From the reduced scattering and absorption coefficients, the relative index of refraction,
    // the lookup threshold and the dipole set.
    sss_evldata(rgb const& sigmaS, rgb const& sigmaA, float eta, float epsilon, sss_dipole_set const& d);

    float sigmaTr[3]; // sqrt(3 sigma_a sigma_t')
    float zr[3];      // depth of the real source, 1 / sigma_t'
    float zv[3];      // height of the virtual source, zr (1 + 4 A / 3)
    float realMin;
    float virtualMin;
    float epsilon;

    // A = (1 + Fdr) / (1 - Fdr), Fdr the diffuse Fresnel reflectance of the boundary.
    static float boundaryA(float eta);
};

// One surface point of a translucent object.
struct sss_sample {
    vec position;
    vec normal;
    sss_sample* next;    // next sample of the same leaf
    Surface const* face; // the scattering surface that made it
    ShapeObject* object; // the object it lies on (only while the cache is built)
    rgb flux;            // light arriving times area
    float area;          // merged neighbours add theirs; 0 marks a sample to remove
    float spacing;
};

class sss_octnode;
class sss_octleaf;

// A cell of the tree with its aggregates.
class sss_octel {
public:
    virtual ~sss_octel() = default;

    sss_octel* parent = nullptr;
    vec position{0.0f, 0.0f, 0.0f}; // area-weighted average position
    vec normal{0.0f, 0.0f, 0.0f};   // normalised area-weighted average normal
    rgb flux{0.0f, 0.0f, 0.0f};
    Cube box;
    float area = 0.0f;
    bool leaf = false;

    // Recomputes the aggregates of the cell and everything below it.
    void count_avgs();
    // Grows the box by every sample position below the cell.
    void expand(Cube& out) const;
    // Gives the cell its box; a node hands its children the octants of it.
    void updatecb(Cube const& b);
    // Frees every sample of area 0 below the cell and every cell left empty; true when this cell
    // is empty.
    bool remzero();
    // Adds the dipole light of the cell at x to out (sum before the 1 / (4 pi) factor).
    void getcol3(vec const& x, sss_evldata const& d, rgb& out) const;
    // One source of flux at p with normal n, seen from x.
    static void addcol3(vec const& x, vec const& p, vec const& n, rgb const& flux, sss_evldata const& d,
                        rgb& out);

    // The cell as what its leaf flag says it is.
    inline sss_octnode* asNode();
    inline sss_octnode const* asNode() const;
    inline sss_octleaf* asLeaf();
    inline sss_octleaf const* asLeaf() const;
};

class sss_octnode : public sss_octel {
public:
    sss_octnode() { leaf = false; }
    ~sss_octnode() override;
    sss_octel* children[8] = {};
};

class sss_octleaf : public sss_octel {
public:
    sss_octleaf() { leaf = true; }
    ~sss_octleaf() override;
    sss_sample* samples = nullptr;
};

inline sss_octnode* sss_octel::asNode() {
    return static_cast<sss_octnode*>(this);
}
inline sss_octnode const* sss_octel::asNode() const {
    return static_cast<sss_octnode const*>(this);
}
inline sss_octleaf* sss_octel::asLeaf() {
    return static_cast<sss_octleaf*>(this);
}
inline sss_octleaf const* sss_octel::asLeaf() const {
    return static_cast<sss_octleaf const*>(this);
}

// What gives each sample the light arriving at it during the irradiance pass; called from
// several threads at once, each with its own thread index.
class sss_irradiance_source {
public:
    virtual void irradiance(sss_sample const& s, int thread, size_t index, rgb& out) = 0;

protected:
    ~sss_irradiance_source() = default;
};

class sss_data {
public:
    sss_data() = default;
    ~sss_data() { free(); }
    sss_data(sss_data const&) = delete;
    sss_data& operator=(sss_data const&) = delete;

    // Builds the cache for the frame from the objects whose surface has a mean free path: 1 on
    // success (also with nothing to do, or with a tree already there), 0 on failure.
    int scattering_init(RenderView& view, ShapeObject* const* objects, size_t count, sss_settings const& s);
    void scattering_exit() { free(); }
    void free();

    // The diffuse light leaving the surface at x; black without a tree.
    void getcol3(vec const& x, sss_evldata const& d, rgb& out) const;

    // The body of the scattering hunk of the GI cache file. Loading leaves the cache unchanged
    // unless a whole tree was read; 0 when the stream failed.
    int scattering_save(cext_object* s, char flag) const;
    int scattering_load(cext_object* s);

    // While the irradiance pass runs, the scattering surfaces answer the light arriving through
    // their inner surface instead of looking the (not yet lit) tree up.
    bool irradiancePass() const { return passRunning; }
    // The tree was read from a GI file (and no build has replaced it since).
    bool loadedFromFile() const { return loaded; }

    // The steps of the build, for the frame and for tools that make their own samples.
    // Counts and makes the samples of the objects (a shape without sub-faces fails the build).
    bool makeSamples(ShapeObject* const* objects, size_t count, float spacingFactor, PGTextStream* out);
    // Takes over n samples made elsewhere (new[] allocated).
    void adoptSamples(sss_sample* list, size_t n);
    // Sorts the samples into the tree, merges close neighbours and removes the merged ones.
    bool octrize(sss_settings const& s, PGTextStream* out);
    // Gives every sample its flux (light x area) on the given number of threads and
    // recomputes the aggregates. False when the preview's keys (Control-C, a terminate request,
    // a closed window) stopped the pass; the samples then keep no aggregates.
    bool sample(sss_irradiance_source& source, EasyThreadsGroup* group, int threads, Preview* preview);

    sss_octel const* tree() const { return root; }
    uint64_t sampleCount() const { return count; }
    // Cells and samples in the tree.
    void treeSize(size_t* cells, size_t* samples) const;

    // Set only while the irradiance pass runs.
    RenderView* view = nullptr;

private:
    sss_octel* build(sss_sample** list, size_t n, Cube const& b, sss_octel* parent, int depth,
                     sss_settings const& s);
    void zerocloset();

    bool passRunning = false;
    bool loaded = false;
    sss_sample* samples = nullptr;  // the flat array, only during the build
    sss_sample** scratch = nullptr; // room for sorting the samples into octants, only during the build
    size_t sampleArrayLength = 0;
    Cube box;
    uint64_t count = 0;
    sss_octel* root = nullptr;
};
