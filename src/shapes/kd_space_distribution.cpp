// A piecewise-constant importance distribution over the unit square: rectangles and a kd tree.
#include "shapes/kd_space_distribution.h"

#include <cstring>
#include <new>

#include "core/quick_sorter.h"

using Dist = KdSpaceDistribution<2>;

namespace {

// Sorts an index array by the rectangles' weights; the rectangles are then permuted in place,
// cycle by cycle, and every old index learns its new position.
struct QuickTracingSorter : QuickSorter {
    Dist::Rectangle const* rects;
    static bool less(QuickTracingSorter const* s, uint64_t const& a, uint64_t const& b) {
        return s->rects[a].weight < s->rects[b].weight;
    }
};

// Calls f on every leaf: recursion into left children, iteration along right ones.
template <class F> void traversCallBack(Dist::Node* n, F const& f) {
    while (n) {
        if (n->axis < 0) {
            f(n);
            // A leaf must end the walk: its rect shares storage with right, so following right
            // would read an index as a pointer.
            return;
        }
        traversCallBack(n->left, f);
        n = n->right;
    }
}

} // namespace

void Dist::Builder::setup(MultiAllocatorSmallBase* nodeAllocator, _c_mutex* lock, KdSpaceDistribution* t) {
    nodes = nodeAllocator;
    mutex = lock;
    target = t;
}

void* Dist::Builder::allocNode(unsigned long bytes) {
    return nodes ? nodes->allocAligned(bytes, 8) : nullptr;
}

// One lock covers both the allocator and rects, so the stored index is the slot that push_back
// fills next. A zero, negative or NaN weight gets no rectangle; its rect of 0 is a filler that
// density() doesn't read, as it checks value first.
Dist::Node* Dist::Builder::addLeaf(KdOrtoSpace const& box, float weight) {
    if (mutex) mutex->lock();
    Node* n = static_cast<Node*>(allocNode(sizeof(Node)));
    if (n) {
        n->value = weight;
        n->axis = -1;
        n->left = nullptr;
        n->rect = 0;
        if (weight > 0.0f) {
            n->rect = rects.size();
            rects.push_back(Rectangle{weight, box.lower[0], box.lower[1], box.extent(0), box.extent(1)});
        }
    }
    if (mutex) mutex->unlock();
    return n;
}

Dist::Node* Dist::Builder::addInner(int axis, float position) {
    if (mutex) mutex->lock();
    Node* n = static_cast<Node*>(allocNode(sizeof(Node)));
    if (n) {
        n->value = position;
        n->axis = axis;
        n->left = nullptr;
        n->right = nullptr;
    }
    if (mutex) mutex->unlock();
    return n;
}

// Must run after the adding threads have finished, since it takes no lock. The target is emptied
// first and filled last, so it stays empty, and 0 is returned, also when an allocation here fails.
float Dist::Builder::finalize(Node* root) {
    uint64_t n = rects.size();
    if (!target) return 0.0f;
    target->rectangles = nullptr;
    target->count = 0;
    target->root = nullptr;
    Rectangle* table = n ? static_cast<Rectangle*>(allocNode(n * sizeof(Rectangle))) : nullptr;
    uint64_t* order = n ? new (std::nothrow) uint64_t[2 * n] : nullptr;
    if (!table || !order) {
        delete[] order;
        std::vector<Rectangle>().swap(rects);
        return 0.0f;
    }
    for (uint64_t i = 0; i < n; i++)
        table[i] = rects[i];
    std::vector<Rectangle>().swap(rects);

    // The tracing sort: order[] holds old indices in sorted order, position[] the inverse.
    uint64_t* position = order + n;
    for (uint64_t i = 0; i < n; i++)
        order[i] = i;
    QuickTracingSorter sorter;
    sorter.rects = table;
    QuickSorter::doQuickSort(&sorter, order, static_cast<unsigned long>(n));
    // Taken before the permutation, which overwrites order[]. Weights 3, 1, 2 give order 1, 2, 0
    // and position 2, 0, 1.
    for (uint64_t i = 0; i < n; i++)
        position[order[i]] = i;
    // Permute in place: follow each cycle from its first element.
    for (uint64_t start = 0; start < n; start++) {
        if (order[start] == start) continue;
        // For that example held is 3, then table[0] = 1, table[1] = 2, and the cycle closes with
        // held in table[2]. Visited entries of order[] now name themselves, so later starts skip
        // them.
        Rectangle held = table[start];
        uint64_t dst = start;
        for (;;) {
            uint64_t src = order[dst];
            order[dst] = dst;
            if (src == start) {
                table[dst] = held;
                break;
            }
            table[dst] = table[src];
            dst = src;
        }
    }
    // Has to come before the weights turn cumulative, because value is read from the table, and
    // before order is freed, because position is its second half.
    traversCallBack(root, [&](Node* leaf) {
        if (leaf->value > 0.0f && leaf->rect < n) {
            leaf->rect = position[leaf->rect];
            leaf->value = table[leaf->rect].weight;
        }
    });
    delete[] order;

    double total = 0.0;
    for (uint64_t i = 0; i < n; i++)
        total += table[i].weight;
    double running = 0.0;
    for (uint64_t i = 0; i < n; i++) {
        running += table[i].weight / total;
        table[i].weight = static_cast<float>(running);
    }
    // Lifts the last bound above 1, so that find() meets a bound for each u below 1 even if
    // rounding left the sum short.
    table[n - 1].weight = 1.000001f;
    float t = static_cast<float>(total);
    traversCallBack(root, [t](Node* leaf) { leaf->value /= t; });

    target->rectangles = table;
    target->count = n;
    target->root = root;
    return t;
}

float KdSpaceTriangleModeFinisher::probabilityVolume(Rectangle const& r) {
    // How far the corner (x0 + dx, y0 + dy) lies beyond the diagonal. If it does, the part inside
    // is a full-height strip plus a strip of width t and mean height dy - t/2. A box at the origin
    // with sides 0.75 has t = 0.5 and gives 2 (0.1875 + 0.25) = 0.875.
    float t = r.x0 + r.dx + r.y0 + r.dy - 1.0f;
    if (t <= 0.0f) return 2.0f * r.dx * r.dy;
    return 2.0f * ((1.0f - r.x0 - r.y0 - r.dy) * r.dy + (r.dy - t / 2.0f) * t);
}

float KdSpaceTriangleModeFinisher::randomizeFinish(Rectangle const& r, float* p) {
    float t = r.x0 + r.dx + r.y0 + r.dy - 1.0f;
    if (t <= 0.0f) {
        p[0] = r.x0 + r.dx * p[0];
        p[1] = r.y0 + r.dy * p[1];
        return 2.0f * r.dx * r.dy;
    }
    float x1 = 1.0f - r.y0 - r.dy;
    float areaA = (1.0f - r.x0 - r.y0 - r.dy) * r.dy;
    float areaB = (r.dy - t / 2.0f) * t;
    float f = areaB / (areaA + areaB);
    // p[1] picks a strip in proportion to its area and is then stretched back to the unit range,
    // so two numbers suffice.
    if (p[1] < f) {
        float q = p[1] / f;
        float x = x1 + t * p[0];
        float y = r.y0 + (r.dy - t / 2.0f) * q;
        // The sloped strip is sampled as a rectangle of equal area; a point beyond the diagonal is
        // turned by 180 degrees about the midpoint of the sloped edge, into the corner the
        // rectangle left out. In the 0.75 box, p = 0.8, 0.5 gives (0.65, 0.4375), turned about
        // (0.5, 0.5) to (0.35, 0.5625).
        if (1.0f - x - y < 0.0f) {
            float cx = r.x0 + r.dx - t / 2.0f, cy = r.y0 + r.dy - t / 2.0f;
            x = 2.0f * cx - x;
            y = 2.0f * cy - y;
        }
        p[0] = x;
        p[1] = y;
    } else {
        float q = (p[1] - f) / (1.0f - f);
        p[0] = r.x0 + (1.0f - r.x0 - r.y0 - r.dy) * p[0];
        p[1] = r.y0 + r.dy * q;
    }
    return 2.0f * (areaA + areaB);
}
