// The photons of a built map in a uniform grid of cells.
#include "gi/photon_cells.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "gi/photon_map.h"

namespace {

// The most cells the grid takes for each photon (and at least this many in all): the grid's
// starts then cost less memory than the photons themselves.
constexpr uint64_t cellsPerPhoton = 8;
constexpr uint64_t cellsLeast = 4096;
constexpr int cellsPerAxis = 1 << 12;
// The most rows a box may span: a box wider than that is one for the kd descent.
constexpr int64_t rowsMost = 1024;

} // namespace

void PhotonCells::clear() {
    std::vector<uint32_t>().swap(start);
    for (std::vector<float>& a : axes)
        std::vector<float>().swap(a);
    for (std::vector<float>& a : normalAxes)
        std::vector<float>().swap(a);
    std::vector<uint32_t>().swap(leafOf);
    std::vector<Photon const*>().swap(photonOf);
    treeRoot = nullptr;
    for (int a = 0; a < 3; a++) {
        lower[a] = inverse[a] = 0.0f;
        size[a] = 0;
    }
}

bool PhotonCells::build(PhotonMap const& map, float cellSize) {
    clear();
    kdel const* root = map.root();
    if (!root || map.isSentinel(root) || map.empty() || map.photonCount >= UINT32_MAX) return false;
    try {
        // The photons in leaf order, each checked against the bounds its ancestors' splits set
        // (not above the split on the left, not below it on the right): the searches' exactness
        // over the cells rests on it.
        std::vector<Photon const*> leaves;
        leaves.reserve(static_cast<size_t>(map.photonCount));
        struct Pending {
            kdel const* e;
            float lo[3], hi[3];
        };
        std::vector<Pending> stack;
        Pending top{root, {-INFINITY, -INFINITY, -INFINITY}, {INFINITY, INFINITY, INFINITY}};
        float box[2][3] = {{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
        for (;;) {
            while (top.e && !top.e->isPhoton()) {
                kdnode const* n = static_cast<kdnode const*>(top.e);
                int a = n->axis();
                if (a > 2) return false;
                Pending right = top;
                right.e = n->right;
                right.lo[a] = n->split;
                stack.push_back(right);
                top.e = n->left;
                top.hi[a] = n->split;
            }
            if (top.e) {
                Photon const* p = static_cast<Photon const*>(top.e);
                float const c[3] = {p->position.x, p->position.y, p->position.z};
                for (int a = 0; a < 3; a++) {
                    if (!(c[a] >= top.lo[a] && c[a] <= top.hi[a])) return false;
                    if (!(std::fabs(c[a]) <= coordinateLimit)) return false;
                    if (c[a] < box[0][a]) box[0][a] = c[a];
                    if (c[a] > box[1][a]) box[1][a] = c[a];
                }
                leaves.push_back(p);
            }
            if (stack.empty()) break;
            top = stack.back();
            stack.pop_back();
        }
        if (leaves.empty()) return false;
        // Cells of about the size asked for, fewer where that would be too many.
        uint64_t const most = std::max<uint64_t>(cellsLeast, cellsPerPhoton * leaves.size());
        double s = cellSize > 0.0f && std::isfinite(cellSize) ? cellSize : 0.0;
        double extent[3];
        for (int a = 0; a < 3; a++)
            extent[a] = static_cast<double>(box[1][a]) - static_cast<double>(box[0][a]);
        if (!(s > 0.0)) s = std::max({extent[0], extent[1], extent[2], 1e-30});
        int n[3];
        for (;;) {
            uint64_t total = 1;
            for (int a = 0; a < 3; a++) {
                double k = std::ceil(extent[a] / s);
                n[a] = k < 1.0 ? 1 : k > cellsPerAxis ? cellsPerAxis : static_cast<int>(k);
                total *= static_cast<uint64_t>(n[a]);
            }
            if (total <= most) break;
            s *= std::cbrt(static_cast<double>(total) / static_cast<double>(most)) * 1.01;
        }
        for (int a = 0; a < 3; a++) {
            lower[a] = box[0][a];
            size[a] = n[a];
            // A flat axis has one cell, which every coordinate falls in.
            inverse[a] = extent[a] > 0.0 ? static_cast<float>(n[a] / extent[a]) : 0.0f;
        }
        size_t const cellCount =
            static_cast<size_t>(n[0]) * static_cast<size_t>(n[1]) * static_cast<size_t>(n[2]);
        std::vector<uint32_t> cellOfLeaf(leaves.size());
        start.assign(cellCount + 1, 0);
        for (size_t i = 0; i < leaves.size(); i++) {
            vec const& p = leaves[i]->position;
            size_t c = (static_cast<size_t>(cellOf(2, p.z)) * static_cast<size_t>(n[1]) +
                        static_cast<size_t>(cellOf(1, p.y))) *
                           static_cast<size_t>(n[0]) +
                       static_cast<size_t>(cellOf(0, p.x));
            cellOfLeaf[i] = static_cast<uint32_t>(c);
            start[c + 1]++;
        }
        for (size_t c = 0; c < cellCount; c++)
            start[c + 1] += start[c];
        // In leaf order within each cell. The coordinates run three places on (far beyond any
        // query) for the searches that read four at once.
        size_t const count = leaves.size();
        for (std::vector<float>& a : axes)
            a.assign(count + 3, coordinateLimit * 4.0f);
        for (std::vector<float>& a : normalAxes)
            a.assign(count + 3, 0.0f);
        leafOf.resize(count);
        photonOf.resize(count);
        std::vector<uint32_t> next(start.begin(), start.end() - 1);
        for (size_t i = 0; i < count; i++) {
            uint32_t k = next[cellOfLeaf[i]]++;
            vec const& p = leaves[i]->position;
            axes[0][k] = p.x;
            axes[1][k] = p.y;
            axes[2][k] = p.z;
            for (int a = 0; a < 3; a++)
                normalAxes[a][k] = leaves[i]->normal[a];
            leafOf[k] = static_cast<uint32_t>(i);
            photonOf[k] = leaves[i];
        }
        treeRoot = root;
        return true;
    } catch (std::bad_alloc const&) {
        clear();
        return false;
    }
}

bool PhotonCells::box(vec const& q, float reach, Box& b) const {
    float const qa[3] = {q.x, q.y, q.z};
    int lo[3], hi[3];
    bool none = false;
    for (int a = 0; a < 3; a++) {
        if (!(std::fabs(qa[a]) <= coordinateLimit)) return false;
        // A photon a search finds lies within the reach of q on each axis up to a few units of
        // rounding of its squared distance; the margin also covers the rounding of q ± reach
        // (a part of q's size) and squares too small for a float.
        float m = reach * 1.0001f + std::fabs(qa[a]) * 1e-6f + 1e-18f;
        // Rounding keeps the order of coordinates, so a photon between the two bounds falls in a
        // cell between the bounds' cells.
        float t0 = (qa[a] - m - lower[a]) * inverse[a];
        float t1 = (qa[a] + m - lower[a]) * inverse[a];
        if (!(t0 <= t1)) return false;
        if (t1 < 0.0f || t0 >= static_cast<float>(size[a])) {
            none = true;
            continue;
        }
        lo[a] = t0 < 0.0f ? 0 : static_cast<int>(t0);
        hi[a] = t1 >= static_cast<float>(size[a]) ? size[a] - 1 : static_cast<int>(t1);
    }
    if (none) {
        b = Box{0, -1, 0, -1, 0, -1, 0};
        return true;
    }
    if (static_cast<int64_t>(hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1) > rowsMost) return false;
    b = Box{lo[0], hi[0], lo[1], hi[1], lo[2], hi[2], 0};
    uint32_t total = 0;
    for (int z = b.z0; z <= b.z1; z++)
        for (int y = b.y0; y <= b.y1; y++) {
            size_t row = (static_cast<size_t>(z) * size[1] + static_cast<size_t>(y)) * size[0];
            total += start[row + b.x1 + 1] - start[row + b.x0];
        }
    b.photons = total;
    return true;
}
