// The hemisphere grids of final gathering: per-thread packs of stratified cells, each level with
// a balanced tree of cell sums for picking a cell by power.
#include "gi/fg_cells.h"

#include <cmath>
#include <new>

#include "platform/text_stream.h"
#include "scene/scene_core.h"

// Call this after changing the leaf's power or power2. Each ancestor is summed afresh from its two
// children, so one changed cell costs one walk to the root and no rounding error builds up from
// repeated differences.
void FgCellLeaf::update() {
    for (FgCellNode* n = parent; n; n = n->parent) {
        n->power = n->left->power + n->right->power;
        n->power2 = n->left->power2 + n->right->power2;
    }
}

// Children are filled before their sums are taken, so one call at the root brings the whole tree
// up to date.
void FgCellNode::fillLs() {
    left->fillLs();
    right->fillLs();
    power = left->power + right->power;
    power2 = left->power2 + right->power2;
}

// Needs n of at least 1. Splitting n leaves takes n - 1 nodes, so an array as long as the cells is
// enough; three leaves split into one and two. A lone leaf becomes the root itself.
FgCell* FgCellPackLevel::build_tree(FgCellLeaf* first, int n, FgCellNode* parent) {
    if (n == 1) {
        first->parent = parent;
        return first;
    }
    FgCellNode* node = &nodes[used++];
    node->parent = parent;
    int half = n / 2;
    node->left = build_tree(first, half, node);
    node->right = build_tree(first + half, n - half, node);
    return node;
}

// x runs from 0 to the root's power. With cells of power 1, 2 and 3, x = 4 exceeds the left 1 and
// goes right as 3, then exceeds 2 and ends in the third cell. A value equal to the left sum stays
// left.
FgCellLeaf* FgCellPackLevel::find_power(float x) const {
    FgCell* c = root;
    while (FgCellNode* n = c->is_cellnode()) {
        if (x > n->left->power) {
            x -= n->left->power;
            c = n->right;
        } else {
            c = n->left;
        }
    }
    return static_cast<FgCellLeaf*>(c);
}

bool FgCellPack::gradient_mesh_init(FgCellsHolder* owner) {
    // The owner is stored before anything is allocated because gradient_mesh_exit reads its side
    // when a failure has to be undone.
    holder = owner;
    gathers = 0;
    int s = owner->side;
    levels = new (std::nothrow) FgCellPackLevel[static_cast<size_t>(s) + 1];
    if (!levels) return false;
    for (int i = 0; i <= s; i++) {
        FgCellPackLevel& l = levels[i];
        // Level i has i by 3i cells and level 0 a single one, so a side of 2 gives levels of 1, 3
        // and 12 cells.
        l.M = i > 0 ? i : 1;
        l.N = i > 0 ? 3 * i : 1;
        size_t cells = static_cast<size_t>(l.M) * static_cast<size_t>(l.N);
        l.cells = new (std::nothrow) FgCellLeaf[cells];
        l.nodes = new (std::nothrow) FgCellNode[cells];
        if (!l.cells || !l.nodes) {
            gradient_mesh_exit();
            return false;
        }
        l.used = 0;
        l.root = l.build_tree(l.cells, static_cast<int>(cells), nullptr);
    }
    return true;
}

void FgCellPack::gradient_mesh_exit() {
    if (!levels || !holder) return;
    // The holder's side must still be the one used at allocation, since it sets how many levels
    // are freed.
    for (int i = 0; i <= holder->side; i++) {
        delete[] levels[i].cells;
        delete[] levels[i].nodes;
    }
    delete[] levels;
    levels = nullptr;
}

int FgCellsHolder::sideFor(int samples, int raysNMultiplier) {
    int a = raysNMultiplier > 1 ? raysNMultiplier : 1;
    float S = static_cast<float>(samples > 1 ? samples : 1);
    // Picks the smallest side whose 3 * side * side cells, times the rays per cell, cover the
    // samples: 100 samples at 4 rays give ceil(2.89) = 3, which is 27 cells and 108 rays.
    return static_cast<int>(std::ceil(std::sqrt(S / static_cast<float>(a) * 0.33333334f)));
}

bool FgCellsHolder::update(int samples, int raysNMultiplier, int threads) {
    // Existing packs are kept whatever the arguments, so new sample or thread counts take effect
    // only after a release.
    if (packs) return true;
    raysPerCell = raysNMultiplier > 1 ? raysNMultiplier : 1;
    side = sideFor(samples, raysNMultiplier);
    int n = threads > 0 ? threads : 1;
    packs = new (std::nothrow) FgCellPack[static_cast<size_t>(n)];
    if (!packs) return false;
    // Set before the loop because release, called on failure, uses it to free the levels already
    // made.
    count = n;
    for (int t = 0; t < n; t++)
        if (!packs[t].gradient_mesh_init(this)) {
            release();
            return false;
        }
    return true;
}

void FgCellsHolder::free() {
    if (scene && (*scene->debug() & 0x4)) scene->pout() << "DBG gmesh exit" << pgtsEndLine;
    release();
}

void FgCellsHolder::release() {
    if (!packs) return;
    for (int t = 0; t < count; t++)
        packs[t].gradient_mesh_exit();
    delete[] packs;
    packs = nullptr;
    // With the count at zero, gathers and clearGathers do not touch the deleted packs.
    count = 0;
}

// The counters are read without locking, so the sum is exact only while no thread is gathering.
uint64_t FgCellsHolder::gathers() const {
    uint64_t n = 0;
    for (int t = 0; t < count; t++)
        n += packs[t].gathers;
    return n;
}

void FgCellsHolder::clearGathers() {
    for (int t = 0; t < count; t++)
        packs[t].gathers = 0;
}
