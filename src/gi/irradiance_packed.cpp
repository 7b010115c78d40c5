// The lookup copy of the irradiance cache's tree.
#include "gi/irradiance_packed.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "gi/irradiance_octree.h"

// Flattens a linked octree of irradiance samples into contiguous arrays for lookup. The build
// measures the tree in one walk, allocates once from those totals, then lays nodes and samples out
// in a second walk that must visit them by the same rules. Later passes work on the node array
// alone: normal boxes from the last node to the first, then block numbers, then the child blocks
// that copy both. Results stay in local owners until the end, so members receive a finished copy
// or remain empty. The processor check here is cached and decides whether a finished copy is
// marked wide.
bool ioCpuHasAvx2() {
#if defined(__x86_64__) && defined(__GNUC__)
    // The library's check also asks whether the system saves the wide registers.
    static bool const has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

namespace {

// Whether two nodes' boxes and reaches are the same floats, bit for bit.
bool sameBounds(IrradiancePacked::Node const& a, IrradiancePacked::Node const& b) {
    // Copying the seven floats into plain arrays keeps any padding in the node or vector types out
    // of the byte comparison.
    float const x[7] = {a.lower.x, a.lower.y, a.lower.z, a.upper.x, a.upper.y, a.upper.z, a.reach};
    float const y[7] = {b.lower.x, b.lower.y, b.lower.z, b.upper.x, b.upper.y, b.upper.z, b.reach};
    // Comparing bytes makes 0.0 and -0.0 differ, while NaNs with the same bits match.
    return std::memcmp(x, y, sizeof x) == 0;
}

} // namespace

bool IrradiancePacked::build(ioctreenode const* root, bool allowWide) {
    // The previous copy is dropped before anything can fail, so a false return leaves no nodes,
    // zero counts and build number 0.
    wide = false;
    buildNumber = 0;
    nodes.reset();
    blocks.reset();
    own.reset();
    fields.reset();
    sample.reset();
    nodeCount = slotCount = 0;
    if (!root) return false;

    // Count nodes, nodes with children and slots in walk order.
    uint64_t nodeTotal = 0, parentTotal = 0, slotTotal = 0;
    std::vector<ioctreenode const*> stack;
    stack.push_back(root);
    while (!stack.empty()) {
        ioctreenode const* n = stack.back();
        stack.pop_back();
        nodeTotal++;
        uint64_t count = 0;
        for (illumdata const* s = n->samples.load(std::memory_order_acquire); s;
             s = s->next.load(std::memory_order_acquire))
            count++;
        // Each node's samples are padded to a multiple of four slots: 5 samples take 8 slots, and
        // an empty node takes none.
        slotTotal += (count + 3) / 4 * 4;
        bool parent = false;
        for (auto const& c : n->children)
            if (ioctreenode const* k = c.load(std::memory_order_acquire)) {
                stack.push_back(k);
                parent = true;
            }
        parentTotal += parent;
    }
    // Node indices are stored as int32_t and slots as uint32_t. The slot limit also keeps 29
    // floats per slot countable in 32 bits.
    if (nodeTotal > INT32_MAX || slotTotal > UINT32_MAX / 32) return false;

    std::unique_ptr<Node[]> N(new (std::nothrow) Node[nodeTotal]);
    constexpr int kFields = 29;
    // One block holds 29 arrays of slotTotal floats, one after another. The trailing parentheses
    // zero it, so padding slots read as zero; their sample pointers are likewise null.
    std::unique_ptr<float[]> F(new (std::nothrow) float[slotTotal * kFields + 1]());
    std::unique_ptr<illumdata const*[]> S(new (std::nothrow) illumdata const*[slotTotal + 1]());
    std::unique_ptr<ChildBlock[]> B(new (std::nothrow) ChildBlock[parentTotal + 1]);
    std::unique_ptr<Own[]> O(new (std::nothrow) Own[slotTotal / 4 + 1]());
    if (!N || !F || !S || !B || !O) return false;
    float* f[kFields];
    for (int i = 0; i < kFields; i++)
        f[i] = F.get() + slotTotal * static_cast<uint64_t>(i);

    // Preorder, children in octant order: a node's index is known before its children are laid out.
    uint32_t nextNode = 0, nextSlot = 0;
    struct Pending {
        ioctreenode const* node;
        // Points into the node array, which is allocated at full size beforehand and never moves
        // while links are pending.
        int32_t* link; // where the parent keeps this node's index
        int depth;
    };
    std::vector<Pending> todo;
    todo.push_back({root, nullptr, 0});
    while (!todo.empty()) {
        Pending p = todo.back();
        todo.pop_back();
        if (p.depth > maxDepth) return false;
        uint32_t index = nextNode++;
        if (p.link) *p.link = static_cast<int32_t>(index);
        Node& out = N[index];
        ioctreenode const* n = p.node;
        out.lower = vec(ioLoad(n->lower.x), ioLoad(n->lower.y), ioLoad(n->lower.z));
        out.upper = vec(ioLoad(n->upper.x), ioLoad(n->upper.y), ioLoad(n->upper.z));
        out.reach = n->reachLoad();
        out.first = nextSlot;
        out.count = 0;
        for (illumdata const* s = n->samples.load(std::memory_order_acquire); s;
             s = s->next.load(std::memory_order_acquire)) {
            // The count doubles as the write cursor, so a node's samples sit together from its
            // first slot in list order.
            uint32_t i = nextSlot + out.count++;
            f[0][i] = s->position.x;
            f[1][i] = s->position.y;
            f[2][i] = s->position.z;
            f[3][i] = s->radius;
            f[4][i] = s->normal.x;
            f[5][i] = s->normal.y;
            f[6][i] = s->normal.z;
            f[7][i] = s->radiusWeight;
            f[8][i] = ioLoad(s->irradiance.r);
            f[9][i] = ioLoad(s->irradiance.g);
            f[10][i] = ioLoad(s->irradiance.b);
            for (int c = 0; c < 3; c++)
                for (int a = 0; a < 3; a++) {
                    // Nine arrays per gradient, by channel and then axis: c = 2, a = 1 goes to
                    // array 18 here and array 27 for the translational one.
                    f[11 + c * 3 + a][i] = ioLoad(s->rotGrad[c][a]);
                    f[20 + c * 3 + a][i] = ioLoad(s->transGrad[c][a]);
                }
            S[i] = s;
        }
        if (out.count > ownFrom) {
            // The first slot is a multiple of four and a node with samples owns at least one group
            // of four, so this index is unique to the node.
            Own& b = O[out.first / 4];
            b = Own{{FLT_MAX, FLT_MAX, FLT_MAX, 0.0f}, {-FLT_MAX, -FLT_MAX, -FLT_MAX, 0.0f}};
            bool whole = true;
            for (uint32_t i = out.first; i < out.first + out.count; i++) {
                float const at[3] = {f[0][i], f[1][i], f[2][i]};
                for (int a = 0; a < 3; a++) {
                    // False only for NaN, which the comparisons below would otherwise silently
                    // leave out of the box.
                    whole &= at[a] == at[a];
                    if (at[a] < b.lower[a]) b.lower[a] = at[a];
                    if (at[a] > b.upper[a]) b.upper[a] = at[a];
                }
                float const r = f[3][i];
                whole &= r >= 0.0f;
                // The fourth lane of the lower corner carries the largest radius among the node's
                // samples.
                if (r > b.lower[3]) b.lower[3] = r;
            }
            // A NaN position, or a negative or NaN radius, makes the stored radius infinite, so
            // the bounds don't claim a finite extent that ignores that sample.
            if (!whole) b.lower[3] = INFINITY;
        }
        nextSlot += (out.count + 3) / 4 * 4;
        // Pushed last octant first, so that the lowest octant is laid out next.
        for (int o = 7; o >= 0; o--) {
            // Stays -1 for an absent child; otherwise the child overwrites it through its link
            // once it is popped and numbered.
            out.child[o] = -1;
            if (ioctreenode const* k = n->children[o].load(std::memory_order_acquire))
                todo.push_back({k, &out.child[o], p.depth + 1});
        }
    }

    // The box of the normals below each node, its own samples' and its children's, the children
    // (laid out after their parent) first.
    std::unique_ptr<float[][6]> normals(new (std::nothrow) float[nextNode][6]);
    if (!normals) return false;
    // Preorder gives a child a higher index than its parent, so counting down finishes each
    // child's box before the parent merges it. The decrement inside the test lets the unsigned
    // index reach 0 and stop.
    for (uint32_t i = nextNode; i-- > 0;) {
        Node const& n = N[i];
        float* box = normals[i];
        for (int a = 0; a < 3; a++) {
            box[a] = FLT_MAX;
            box[3 + a] = -FLT_MAX;
        }
        for (uint32_t j = n.first; j < n.first + n.count; j++) {
            float const at[3] = {f[4][j], f[5][j], f[6][j]};
            // Samples with a non-finite normal add nothing. A subtree without a finite normal
            // keeps its inverted box, which changes nothing when merged upwards.
            if (!(std::isfinite(at[0]) && std::isfinite(at[1]) && std::isfinite(at[2]))) continue;
            for (int a = 0; a < 3; a++) {
                if (at[a] < box[a]) box[a] = at[a];
                if (at[a] > box[3 + a]) box[3 + a] = at[a];
            }
        }
        for (int32_t c : n.child) {
            if (c < 0) continue;
            for (int a = 0; a < 3; a++) {
                if (normals[c][a] < box[a]) box[a] = normals[c][a];
                if (normals[c][3 + a] > box[3 + a]) box[3 + a] = normals[c][3 + a];
            }
        }
    }

    // The children's boxes, now that every node is laid out.
    uint32_t nextBlock = 0;
    // Stands in for absent children: its lower corner lies above its upper one, and it has no
    // samples and no block.
    Node const empty{vec(FLT_MAX, FLT_MAX, FLT_MAX), vec(-FLT_MAX, -FLT_MAX, -FLT_MAX), 0.0f, 0, 0, {}, -1};
    for (uint32_t i = 0; i < nextNode; i++) {
        Node& n = N[i];
        // Block numbers need a pass of their own, because the next loop copies the numbers of
        // children that come later in the array.
        n.block = -1;
        for (int o = 0; o < 8; o++)
            if (n.child[o] >= 0) n.block = static_cast<int32_t>(nextBlock);
        if (n.block >= 0) nextBlock++;
    }
    for (uint32_t i = 0; i < nextNode; i++) {
        Node const& n = N[i];
        if (n.block < 0) continue;
        ChildBlock& b = B[n.block];
        for (int o = 0; o < 8; o++) {
            int32_t const c = n.child[o];
            b.child[o] = c;
            Node const* k = c >= 0 ? &N[c] : &empty;
            b.lowerX[o] = k->lower.x;
            b.lowerY[o] = k->lower.y;
            b.lowerZ[o] = k->lower.z;
            b.upperX[o] = k->upper.x;
            b.upperY[o] = k->upper.y;
            b.upperZ[o] = k->upper.z;
            b.reach[o] = k->reach;
            for (int a = 0; a < 3; a++) {
                b.normalLower[a][o] = c >= 0 ? normals[c][a] : FLT_MAX;
                b.normalUpper[a][o] = c >= 0 ? normals[c][3 + a] : -FLT_MAX;
            }
            // Down the chain of nodes that hold no sample and one child of the same box and
            // reach: each such node's test is its child's.
            uint32_t levels = 0, octants = 0;
            for (int32_t at = c; at >= 0 && levels < maxChain;) {
                Node const& x = N[at];
                int32_t only = -1, octant = -1;
                for (int i = 0; i < 8; i++)
                    if (x.child[i] >= 0) {
                        // A second child ends the search with -1, since a chain may only continue
                        // through a sole child.
                        if (only >= 0) {
                            only = -1;
                            break;
                        }
                        only = x.child[i];
                        octant = i;
                    }
                if (x.count || only < 0 || !sameBounds(x, N[only])) break;
                // Octants are stored plus one, four bits each, the latest lowest. Passing through
                // octant 2 and then 5 gives 0x36, and with the two levels appended below the chain
                // is 0x362.
                octants = octants << 4 | static_cast<uint32_t>(octant + 1);
                levels++;
                at = only;
                k = &N[only];
            }
            // These come from the end of the chain, while the child index and boxes above come
            // from its top. The skipped nodes hold no samples, so nothing is lost by going
            // straight to the end.
            b.first[o] = k->first;
            b.count[o] = k->count;
            b.block[o] = k->block;
            b.chain[o] = octants << 4 | levels;
        }
    }

    // Nothing can fail from here on. Moving the owners leaves the heap blocks in place, so the
    // addresses in f stay valid for the field pointers set below.
    nodes = std::move(N);
    blocks = std::move(B);
    own = std::move(O);
    fields = std::move(F);
    sample = std::move(S);
    nodeCount = nextNode;
    slotCount = nextSlot;
    wide = allowWide && ioCpuHasAvx2();
    static std::atomic<uint64_t> builds{0};
    // The counter is shared by all objects and starts at 1, so each successful build gets its own
    // number and 0 means no copy. Relaxed order is enough because only the number's uniqueness
    // matters.
    buildNumber = builds.fetch_add(1, std::memory_order_relaxed) + 1;
    px = f[0];
    py = f[1];
    pz = f[2];
    radius = f[3];
    nx = f[4];
    ny = f[5];
    nz = f[6];
    radiusWeight = f[7];
    for (int c = 0; c < 3; c++) {
        irradiance[c] = f[8 + c];
        for (int a = 0; a < 3; a++) {
            rotGrad[c][a] = f[11 + c * 3 + a];
            transGrad[c][a] = f[20 + c * 3 + a];
        }
    }
    return true;
}
