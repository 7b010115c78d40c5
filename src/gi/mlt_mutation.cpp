// The bidirectional mutation of a chain: a run of vertices is deleted, a new run is traced from
// both ends of the gap and joined, and the proposal is accepted with the Metropolis acceptance of
// the two paths' values and the densities of the move and its reverse.
#include <cfloat>
#include <cmath>

#include "gi/mlt_engine.h"
#include "lights/light_group.h"
#include "sampling/camera.h"

namespace {

float channelMean(rgb const& c) {
    return (c.r + c.g + c.b) * 0.33333334f;
}

// q of a response: its brightness for choosing deletions, at most 1.
float deletionQ(rgb const& c) {
    float m = c.r;
    if (c.g > m) m = c.g;
    if (c.b > m) m = c.b;
    float q = (m + channelMean(c)) * 0.5f;
    return q < 1.0f ? q : 1.0f;
}

// Fills a table's cumulative weights in entry order after normalising the weights to sum 1.
void normaliseTable(discrete_random_variable<int>& d) {
    float sum = 0.0f;
    for (int i = 0; i < d.count; i++)
        sum += d.entries[i].weight;
    float running = 0.0f;
    for (int i = 0; i < d.count; i++) {
        d.entries[i].weight /= sum;
        running += d.entries[i].weight;
        d.entries[i].cumulative = running;
    }
    d.total = running;
}

// The value of a whole path: product of geom over its edges times the channel mean of the product
// of its responses; the product of the responses goes to colour.
double pathValue(p_ver* const* order, int n, rgb* colour) {
    rgb c(1.0f, 1.0f, 1.0f);
    double g = 1.0;
    for (int i = 0; i < n; i++) {
        c.r *= order[i]->brdf.r;
        c.g *= order[i]->brdf.g;
        c.b *= order[i]->brdf.b;
        if (i + 1 < n) g *= order[i]->geom;
    }
    if (colour) *colour = c;
    return g * channelMean(c);
}

// One more vertex traced from v into nv on the light side (after v) or the camera side (before
// v). False when v cannot go on (the light side stops at the camera, the camera side at an
// emitter), nothing is there, or nv lies where its side may not end (an emitter on the light
// side, the camera on the camera side).
bool extendSide(path& p, p_ver* v, p_ver* nv, bool lightSide) {
    int f = v->el->pathFlags();
    if ((f & (lightSide ? PATHF_CAMERA : PATHF_EMITTER)) || !(f & PATHF_CONTINUES)) return false;
    float chance = v->el->pathTrace(v);
    if (!(chance > 0.0f)) return false;
    if (lightSide) {
        nv->prev = v;
        nv->next = nullptr;
        v->next = nv;
    } else {
        nv->next = v;
        nv->prev = nullptr;
        v->prev = nv;
    }
    if (!p.trace(v->ray.origin, v->ray.direction, chance, nv, v, lightSide)) return false;
    return !(nv->el->pathFlags() & (lightSide ? PATHF_EMITTER : PATHF_CAMERA));
}

} // namespace

float drvRangeWeight(discrete_random_variable<int> const& d, int lo, int hi) {
    float w = 0.0f;
    for (int i = 0; i < d.count; i++)
        if (d.entries[i].value >= lo && d.entries[i].value <= hi) w += d.entries[i].weight;
    return w;
}

float drvWeightOf(discrete_random_variable<int> const& d, int value) {
    for (int i = 0; i < d.count; i++)
        if (d.entries[i].value == value) return d.entries[i].weight;
    return 0.0f;
}

// The entries are in increasing value order: the range is a run of consecutive entries.
int drvPickInRange(discrete_random_variable<int> const& d, int lo, int hi, float u) {
    int first = -1, last = -1;
    for (int i = 0; i < d.count; i++)
        if (d.entries[i].value >= lo && d.entries[i].value <= hi) {
            if (first < 0) first = i;
            last = i;
        }
    if (first < 0) return lo;
    float before = first > 0 ? d.entries[first - 1].cumulative : 0.0f;
    float key = before + u * (d.entries[last].cumulative - before);
    for (int i = first; i <= last; i++)
        if (d.entries[i].cumulative >= key) return d.entries[i].value;
    return d.entries[last].value;
}

void mlt_engine::muts_init() {
    delete[] deletionLengths.entries;
    delete[] lengthChanges.entries;
    int n = maxLength + 1;
    deletionLengths.entries = new drv_disc_entry<int>[n];
    deletionLengths.count = n;
    for (int i = 0; i < n; i++) {
        deletionLengths.entries[i].value = i;
        deletionLengths.entries[i].weight = i == 0 ? 0.25f : std::ldexp(1.0f, -i);
    }
    normaliseTable(deletionLengths);
    int m = 2 * maxLength - 3;
    lengthChanges.entries = new drv_disc_entry<int>[m];
    lengthChanges.count = m;
    for (int i = 0; i < m; i++) {
        int v = i - (maxLength - 2);
        int a = v < 0 ? -v : v;
        lengthChanges.entries[i].value = v;
        lengthChanges.entries[i].weight = a == 0 ? 0.5f : (a <= 3 ? std::ldexp(1.0f, -(a + 1)) : 0.0625f);
    }
    normaliseTable(lengthChanges);
}

void path::count_del_probabs(int n, int k, discrete_random_variable<int>& d, p_ver* const* order) {
    int positions = k > 0 ? n + 1 - k : n - 1;
    if (positions < 0) positions = 0;
    d.count = positions;
    d.total = 0.0f;
    for (int l = 0; l < positions; l++) {
        // The kept neighbours: l - 1 and l + k for a deletion, l and l + 1 for an edge.
        int a = k > 0 ? l - 1 : l;
        int b = k > 0 ? l + k : l + 1;
        if (a < 0) a = 0;
        if (b > n - 1) b = n - 1;
        double product = 1.0;
        for (int i = a; i <= b; i++) {
            product *= deletionQ(order[i]->brdf);
            if (i < b) product *= order[i]->geom;
        }
        double w = product > 0.0 ? 1.0 / product : 0.0;
        if (!(w < 1e30)) w = 1e30; // a vanishing product: this position all but certainly
        d.entries[l].value = l;
        d.entries[l].weight = static_cast<float>(w);
        d.total += d.entries[l].weight;
        d.entries[l].cumulative = d.total;
    }
}

float mlt_engine::generate_ways(p_ver const* first, int k) {
    if (!first) return 1.0f;
    p_ver const* v[1024];
    if (k > 1024) return 0.0f;
    p_ver const* at = first;
    for (int i = 0; i < k; i++) {
        if (!at) return 0.0f;
        v[i] = at;
        at = at->next;
    }
    double sum = 0.0;
    // Way j joins the j vertices made from the light end to the k - j made from the camera end
    // by a connection between the vertex before v[j] and v[j]. That connection must be allowed at
    // both ends, also when it reaches a kept vertex (the last way joins v[k - 1] to the vertex
    // after the run): a run that ends at glass can only have been traced into from that glass.
    for (int j = 0; j <= k; j++) {
        p_ver const* a = j > 0 ? v[j - 1] : v[0]->prev;
        p_ver const* b = j < k ? v[j] : v[k - 1]->next;
        if (a && b && !((a->flags & PATHF_CONNECTABLE) && (b->flags & PATHF_CONNECTABLE))) continue;
        double w = 1.0;
        bool dead = false;
        for (int i = 0; i < j && !dead; i++) {
            if (!(v[i]->chanceFwd > 0.0f)) dead = true;
            w *= v[i]->chanceFwd;
        }
        if (dead) continue;
        for (int i = j; i < k; i++)
            w *= v[i]->chanceBwd;
        sum += w;
    }
    return static_cast<float>(sum / (k + 1));
}

double mlt_move_ratio(mlt_engine const& engine, discrete_random_variable<int>& scratch, p_ver* const* from,
                      int fromCount, p_ver* const* to, int toCount, int l, int D) {
    int delta = toCount - fromCount;
    int A = D + delta;
    int maxLength = engine.maximumLength();
    path::count_del_probabs(fromCount, D, scratch, from);
    if (l < 0 || l >= scratch.count || !(scratch.total > 0.0f)) return 0.0;
    double forwardPosition = scratch.entries[l].weight / static_cast<double>(scratch.total);
    // The reverse deletes the new run where it now lies: the edge before xc when nothing was
    // added, else the first added vertex (one further on when the forward move only inserted).
    int lr = A == 0 ? l - 1 : (D == 0 ? l + 1 : l);
    path::count_del_probabs(toCount, A, scratch, to);
    if (lr < 0 || lr >= scratch.count || !(scratch.total > 0.0f)) return 0.0;
    double reversePosition = scratch.entries[lr].weight / static_cast<double>(scratch.total);

    discrete_random_variable<int> const& dl = engine.deletionLengths;
    discrete_random_variable<int> const& lc = engine.lengthChanges;
    double lengthFwd = drvWeightOf(dl, D) / static_cast<double>(drvRangeWeight(dl, 0, fromCount));
    double lengthRev = drvWeightOf(dl, A) / static_cast<double>(drvRangeWeight(dl, 0, toCount));
    double changeFwd = drvWeightOf(lc, delta) /
                       static_cast<double>(drvRangeWeight(lc, 2 - fromCount, maxLength - fromCount));
    double changeRev =
        drvWeightOf(lc, -delta) / static_cast<double>(drvRangeWeight(lc, 2 - toCount, maxLength - toCount));

    double fOld = pathValue(from, fromCount, nullptr);
    double fNew = pathValue(to, toCount, nullptr);
    int firstAdded = l + (D == 0 ? 1 : 0);
    double wOld = D > 0 ? mlt_engine::generate_ways(from[l], D) : 1.0;
    double wNew = A > 0 ? mlt_engine::generate_ways(to[firstAdded], A) : 1.0;

    double numerator = reversePosition * lengthRev * changeRev * fNew * wOld;
    double denominator = forwardPosition * lengthFwd * changeFwd * fOld * wNew;
    if (!(denominator > 0.0) || !(numerator >= 0.0)) return 0.0;
    double r = numerator / denominator;
    return std::isfinite(r) ? r : 0.0;
}

bool mlt_thread::mut_bidirectional(path_ext* p) {
    mlt_engine& e = *engine;
    int const maxLength = e.maxLength;
    RayRoot* r = &root;
    int const count = p->count;

    // The current path in order; the new one is listed after it.
    p_ver** from = order;
    p_ver** to = order + maxLength;
    {
        int i = 0;
        for (p_ver* v = p->head; v && i < maxLength; v = v->next)
            from[i++] = v;
        if (i != count) {
            p->pending += 1.0f;
            return false;
        }
    }

    float u1 = rand(r), u2 = rand(r), u3 = rand(r), u4 = rand(r);
    int D = drvPickInRange(e.deletionLengths, 0, count, u1);
    int delta = drvPickInRange(e.lengthChanges, 2 - count, maxLength - count, u2);
    int A = D + delta;
    if (A < 0 || (A == 0 && delta == 0)) {
        p->pending += 1.0f;
        return false;
    }
    path::count_del_probabs(count, D, positions, from);
    if (positions.count <= 0) {
        p->pending += 1.0f;
        return false;
    }
    int l = positions.count - 1;
    {
        float key = u4 * positions.total, running = 0.0f;
        for (int i = 0; i < positions.count; i++) {
            running += positions.entries[i].weight;
            if (running > key) {
                l = i;
                break;
            }
        }
    }

    p_ver* y = from[l];
    p_ver* xl;
    p_ver* xc;
    if (D == 0) {
        xl = y;
        xc = l + 1 < count ? from[l + 1] : nullptr;
    } else {
        xl = l > 0 ? from[l - 1] : nullptr;
        xc = l + D < count ? from[l + D] : nullptr;
    }
    auto reject = [&]() {
        p->pending += 1.0f;
        return false;
    };

    // Scratch: the light side grows from lightSide[0], the camera side from cameraSide[0].
    p_ver* lightSide = pool;
    p_ver* cameraSide = pool + maxLength;
    int lightUsed = 0, cameraUsed = 0;
    if (xl) {
        lightSide[0].copyFullFrom(*xl);
        lightSide[0].prev = xl->prev;
        lightSide[0].next = nullptr;
        lightUsed = 1;
    }
    if (xc) {
        cameraSide[0].copyFullFrom(*xc);
        cameraSide[0].prev = nullptr;
        cameraSide[0].next = xc->next;
        cameraUsed = 1;
    }
    path tmp{r, &e, nullptr, nullptr, nullptr};
    int N = static_cast<int>(u3 * static_cast<float>(A + 1));
    if (N > A) N = A;
    int added = 0;
    p_ver* firstAdded = nullptr;

    // Light side.
    if (N > 0) {
        if (!xl) {
            LightPicker const* lights = e.host ? e.host->lights : nullptr;
            if (!lights || !lights->count) return reject();
            p_ver* v = &lightSide[0];
            tmp.start_light(*lights, v);
            if (!(v->chance > 0.0f) || !v->el) return reject();
            lightUsed = 1;
            added = 1;
            firstAdded = v;
        }
        while (added < N) {
            p_ver* nv = &lightSide[lightUsed];
            if (!extendSide(tmp, &lightSide[lightUsed - 1], nv, true)) return reject();
            lightUsed++;
            added++;
            if (!firstAdded) firstAdded = nv;
        }
    }
    // Camera side.
    int cameraAdded = 0;
    p_ver* firstCameraAdded = nullptr;
    if (A - N > 0) {
        if (!xc) {
            p_ver* v = &cameraSide[0];
            if (!e.startCameraVertex(v, r)) return reject();
            cameraUsed = 1;
            cameraAdded = 1;
            firstCameraAdded = v;
        }
        while (cameraAdded < A - N) {
            p_ver* nv = &cameraSide[cameraUsed];
            if (!extendSide(tmp, &cameraSide[cameraUsed - 1], nv, false)) return reject();
            cameraUsed++;
            cameraAdded++;
            firstCameraAdded = nv;
        }
    }
    // The camera side was built backwards: its first added vertex (in path order) is the last
    // traced one.
    if (!firstAdded) firstAdded = firstCameraAdded;

    // Join.
    p_ver* lightEnd = lightUsed ? &lightSide[lightUsed - 1] : nullptr;
    p_ver* cameraStart = cameraUsed ? &cameraSide[cameraUsed - 1] : nullptr;
    p_ver* runFirst;
    p_ver* runLast;
    if (lightEnd && cameraStart) {
        int lf = lightEnd->pathFlags(), cf = cameraStart->pathFlags();
        if ((lf & PATHF_CAMERA) || !(lf & PATHF_CONNECTABLE) || (cf & PATHF_EMITTER) ||
            !(cf & PATHF_CONNECTABLE) || ((cf & PATHF_CAMERA) && !lightEnd->seenByEye(lf)))
            return reject();
        if (!lightEnd->isVisible(cameraStart)) return reject();
        lightEnd->next = cameraStart;
        cameraStart->prev = lightEnd;
        runFirst = &lightSide[0];
        runLast = &cameraSide[0];
    } else if (lightEnd) {
        if (!(lightEnd->el->pathFlags() & PATHF_CAMERA)) return reject();
        runFirst = &lightSide[0];
        runLast = lightEnd;
    } else if (cameraStart) {
        if (!(cameraStart->el->pathFlags() & PATHF_EMITTER)) return reject();
        cameraStart->prev = nullptr;
        runFirst = cameraStart;
        runLast = &cameraSide[0];
    } else {
        return reject();
    }
    // A run's first vertex keeps the light-side link to the kept part (xl's prev).
    // Evaluate the new run. Each vertex is pointed at its successor before its response is
    // read, so that the response is the one along the new edge (a one-sided emitter sends
    // nothing out of its back); the edge's geometry follows the response, which may turn a
    // point-like light's normals to that edge.
    for (p_ver* v = runFirst; v != runLast; v = v->next) {
        float d = v->aim();
        v->count_brdf();
        v->count_geom(d);
    }
    // The copy of the kept vertex after the run is pointed back at its kept successor (its edge
    // there, and so its geom, is unchanged). Tracing the camera side from it turned it toward the
    // new run, and its density from the camera end, which a later move deleting it weighs, is
    // read along its direction: a glass vertex the camera sees got density 0 there, and paths
    // through glass could no longer be replaced by paths beside it.
    if (runLast->next) runLast->aim();
    runLast->count_brdf();

    // The new path in order: the kept vertices before the run, the run, the kept ones after.
    int nt = 0;
    int keptBefore = D == 0 ? l : l - 1; // vertices before xl
    if (!xl) keptBefore = 0;
    for (int i = 0; i < keptBefore; i++)
        to[nt++] = from[i];
    for (p_ver* v = runFirst;; v = v->next) {
        if (nt >= maxLength) return reject();
        to[nt++] = v;
        if (v == runLast) break;
    }
    int afterXc = D == 0 ? l + 2 : l + D + 1;
    if (xc)
        for (int i = afterXc; i < count; i++) {
            if (nt >= maxLength) return reject();
            to[nt++] = from[i];
        }
    if (nt != count + delta) return reject();
    rgb colour;
    double fNew = pathValue(to, nt, &colour);
    if (!(fNew > 0.0)) return reject();
    for (p_ver* v = runFirst;; v = v->next) {
        v->count_cache();
        if (v == runLast) break;
    }

    double ratio = mlt_move_ratio(e, positions, from, count, to, nt, l, D);
    float a = ratio < 1.0 ? static_cast<float>(ratio) : 1.0f;
    p->pending += 1.0f - a;

    float mean = channelMean(colour);
    if (!(mean > 0.0f)) return false;
    colour = rgb(colour.r / mean, colour.g / mean, colour.b / mean);
    vec2d pixel = p->pixel;
    if ((runLast->el->pathFlags() & PATHF_CAMERA) && runLast->prev) pixel = e.filmPosition(runLast->prev);
    if (a > 0.0f) buffer.addsample(pixel, rgb(colour.r * a, colour.g * a, colour.b * a));

    float u5 = rand(r);
    if (!(u5 < a)) return false;

    // Accepted: the old path's collected weight goes out, the chain takes the proposal.
    if (p->pending > 0.0f)
        buffer.addsample(p->pixel,
                         rgb(p->colour.r * p->pending, p->colour.g * p->pending, p->colour.b * p->pending));
    p->colour = colour;
    p->pixel = pixel;
    p->pending = 0.0f;

    if (xl) {
        p_ver* keepPrev = xl->prev;
        p_ver* keepNext = xl->next;
        xl->copyFullFrom(lightSide[0]);
        xl->prev = keepPrev;
        xl->next = keepNext;
    }
    if (xc) {
        p_ver* keepPrev = xc->prev;
        p_ver* keepNext = xc->next;
        xc->copyFullFrom(cameraSide[0]);
        xc->prev = keepPrev;
        xc->next = keepNext;
    }
    // The added vertices in path order (they follow the copies of xl and before xc's copy).
    p_ver* fresh[1024];
    int nFresh = 0;
    for (p_ver* v = runFirst;; v = v->next) {
        bool isCopy = (xl && v == &lightSide[0]) || (xc && v == &cameraSide[0]);
        if (!isCopy) fresh[nFresh++] = v;
        if (v == runLast) break;
    }
    p_ver* at = D == 0 ? nullptr : y;
    for (int i = 0; i < D - A; i++)
        at = p->path_remnode(at);
    // at: the first of the deleted vertices that remain (when any).
    p_ver* last = xl;
    int k = 0;
    int overwrite = D < A ? D : A;
    for (; k < overwrite; k++) {
        p_ver* keepPrev = at->prev;
        p_ver* keepNext = at->next;
        at->copyFullFrom(*fresh[k]);
        at->prev = keepPrev;
        at->next = keepNext;
        last = at;
        at = at->next;
    }
    for (; k < nFresh; k++) {
        p_ver* nv = &p->block[p->count++];
        nv->copyFullFrom(*fresh[k]);
        nv->ray.root = r;
        if (last) {
            nv->prev = last;
            nv->next = last->next;
            if (last->next)
                last->next->prev = nv;
            else
                p->tail = nv;
            last->next = nv;
        } else {
            nv->prev = nullptr;
            nv->next = p->head;
            if (p->head)
                p->head->prev = nv;
            else
                p->tail = nv;
            p->head = nv;
        }
        last = nv;
    }
    return true;
}
