// The lookup copy of the irradiance cache's tree.
#include "gi/irradiance_packed.h"

#include <new>
#include <vector>

#include "gi/irradiance_octree.h"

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

bool IrradiancePacked::build(ioctreenode const* root, bool allowWide) {
    wide = false;
    nodes.reset();
    fields.reset();
    sample.reset();
    nodeCount = slotCount = 0;
    if (!root) return false;

    // Count nodes and slots in walk order.
    uint64_t nodeTotal = 0, slotTotal = 0;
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
        slotTotal += (count + 3) / 4 * 4;
        for (auto const& c : n->children)
            if (ioctreenode const* k = c.load(std::memory_order_acquire)) stack.push_back(k);
    }
    if (nodeTotal > INT32_MAX || slotTotal > UINT32_MAX / 32) return false;

    std::unique_ptr<Node[]> N(new (std::nothrow) Node[nodeTotal]);
    constexpr int kFields = 29;
    std::unique_ptr<float[]> F(new (std::nothrow) float[slotTotal * kFields + 1]());
    std::unique_ptr<illumdata const*[]> S(new (std::nothrow) illumdata const*[slotTotal + 1]());
    if (!N || !F || !S) return false;
    float* f[kFields];
    for (int i = 0; i < kFields; i++)
        f[i] = F.get() + slotTotal * static_cast<uint64_t>(i);

    // Preorder, children in octant order: a node's index is known before its children are laid out.
    uint32_t nextNode = 0, nextSlot = 0;
    struct Pending {
        ioctreenode const* node;
        int32_t* link; // where the parent keeps this node's index
    };
    std::vector<Pending> todo;
    todo.push_back({root, nullptr});
    while (!todo.empty()) {
        Pending p = todo.back();
        todo.pop_back();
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
                    f[11 + c * 3 + a][i] = ioLoad(s->rotGrad[c][a]);
                    f[20 + c * 3 + a][i] = ioLoad(s->transGrad[c][a]);
                }
            S[i] = s;
        }
        nextSlot += (out.count + 3) / 4 * 4;
        // Pushed last octant first, so that the lowest octant is laid out next.
        for (int o = 7; o >= 0; o--) {
            out.child[o] = -1;
            if (ioctreenode const* k = n->children[o].load(std::memory_order_acquire))
                todo.push_back({k, &out.child[o]});
        }
    }

    nodes = std::move(N);
    fields = std::move(F);
    sample = std::move(S);
    nodeCount = nextNode;
    slotCount = nextSlot;
    wide = allowWide && ioCpuHasAvx2();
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
