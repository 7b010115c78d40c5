// Light transport paths as doubly linked lists of vertices: the plain path of the start-up phase,
// the Markov chain a worker thread mutates, the per-kind tables of start-up paths, the vertex
// index that gives random access into a path, and the arenas the records live in.
#pragma once

#include <cstdint>

#include "core/multi_allocator.h"
#include "core/quick_sorter.h"
#include "core/rgb.h"
#include "core/vec.h"
#include "shapes/p_ver.h"

class mlt_engine;
class PGTextStream;
class LightPicker;
template <class T> struct discrete_random_variable;

// The vertex index of one path.
struct pvc {
    p_ver** items; // head to tail
    int count;
    int usable;  // vertices a connection may use from either end: count, or count - 1 when closed
    bool closed; // head on an emitter and tail on the camera
};

struct path {
    RayRoot* root;
    mlt_engine* owner; // new vertices come from its current vertex arena
    pvc* index;        // null until createpvc
    p_ver* head;       // light end
    p_ver* tail;       // camera end

    // Copies src's vertices in order into new vertices of src's owner's vertex arena and links
    // them; the path takes src's owner.
    void copy(path* src);
    // Rebuilds the vertex index.
    void createpvc();
    void freepvc();
    int vertexCount() const;
    // Complete by itself: head on an emitter, tail on the camera.
    bool isClosed() const;

    // Makes v the only vertex of the path, on a light chosen by power from picker; v's chance is
    // the light's pick density times the light's share of the picker.
    void start_light(LightPicker const& picker, p_ver* v);
    // Traces from `from` (moved off the surface of `leaving`) along dir and makes nv the vertex
    // reached: a hit, or the background (position = dir) when nothing is hit. chance is the
    // solid-angle density of dir; nv's chance becomes its area density. False when nothing is
    // there to stand on (no hit and no background element). fromLight: the trace grows the light
    // side, carrying light out from a light, which a one-sided shape's back stops as well (a
    // vertex there has no response); the camera side passes such a back, as every eye ray does.
    bool trace(vec const& from, vec const& dir, float chance, p_ver* nv, p_ver const* leaving,
               bool fromLight);

    // The weights of the positions at which k vertices can be deleted from the path of n vertices
    // listed in order: a position weighs 1 / (the product of q(response) over the vertices from
    // its first kept neighbour to its last and of geom over the edges between them), so runs of
    // dark, weakly coupled vertices are chosen more often. k = 0 gives the n - 1 edges.
    static void count_del_probabs(int n, int k, discrete_random_variable<int>& d, p_ver* const* order);
};

// One Markov chain of a worker thread. Its vertices are always the first `count` records of its
// own block, so mutating it never allocates.
struct path_ext : path {
    int count;
    rgb colour;    // of the current path, scaled to a channel mean of 1
    float pending; // weight collected and not yet splatted
    vec2d pixel;   // image position of the current path
    p_ver* block;  // room for the maximum path length

    // Unlinks v and keeps the block dense: the last record in use moves into v's record and
    // takes that vertex's place in the list. Returns v's follower at its current record.
    p_ver* path_remnode(p_ver* v);
};

// The start-up paths of one kind (light or camera paths).
struct path_leninfo {
    int count;
    path* paths;
    mlt_engine* owner;

    // Responses of every vertex, then each edge's direction and geometry factor.
    void count_brdf_G();
    // "*** <label> Paths:<n> AvgLen:<mean> Closed:<percent>% " or "*** <label> No paths".
    void displaystats(char const* label, PGTextStream& out) const;
};

// One outcome of a discrete distribution, sortable by its cumulative weight.
template <class T> struct drv_disc_entry : _comparable {
    T value;
    float weight;
    float cumulative;

    float sort_float() const { return cumulative; }
    int compare(_comparable const& other, QuickSorter const*) const override {
        float o = static_cast<drv_disc_entry const&>(other).sort_float();
        return cumulative < o ? -1 : (o < cumulative ? 1 : 0);
    }
};

template <class T> struct discrete_random_variable {
    float total;
    drv_disc_entry<T>* entries;
    int count;
};

// Vertex frames: fresh records carry the new-ray flags and no octree leaf.
class p_ver_arena : public MultiAllocatorTemplate<p_ver, MultiAllocatorSmallBase> {
public:
    p_ver_arena() : MultiAllocatorTemplate<p_ver, MultiAllocatorSmallBase>(8192, 32, 8) {}
    ~p_ver_arena() override { free(); }
    MAFrameBase* allocFrameOfType(unsigned long n) override;
};

// Path frames: fresh records have no vertex index; a frame releases its records' indices.
class path_arena : public MultiAllocatorTemplate<path, MultiAllocatorSmallBase> {
public:
    path_arena() : MultiAllocatorTemplate<path, MultiAllocatorSmallBase>(8192, 32, 8) {}
    ~path_arena() override { free(); }
    MAFrameBase* allocFrameOfType(unsigned long n) override;
};
