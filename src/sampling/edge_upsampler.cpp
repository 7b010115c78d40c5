// Edge upsampling: the pixels on geometric edges (normal or depth) resampled on all render threads,
// one column at a time.
#include <new>

#include "bitmap/bitmap_types.h"
#include "shapes/ray_root.h"
#include "shapes/rgb_multi.h"
#include "sampling/edge_detector.h"
#include "sampling/sampler_view.h"

// Looks for normal and depth edges finer than a pixel by taking d by d points per pixel, d = 2 *
// upsample + 1, and marks the pixels on them in the edge mask. start allocates two sub-row
// buffers, run workers claim columns under the mutex, and meet gathers them so that the last to
// arrive compares the sub-row with the one before in finishSubRow. Once workers run, row, subRow
// and state change only there, while the others wait. The result is 0 when the job was stopped and
// 1 otherwise, also with nothing to do or too little memory.
int EdgeDetector::oversample_edges(SamplerView& view) {
    if (upsample <= 0 || (!view.normalBuffer() && !view.depthBuffer()) || !view.edgeMask()) return 1;
    // Without a thread group the calling thread works alone, and alone meets at the barrier.
    int threads = view.threadGroup() ? view.threads() : 1;
    EdgeUpSampler job(view, *this, threads < 1 ? 1 : threads);
    int state = job.start();
    if (state == EdgeUpSampler::noMemory) {
        // The mask keeps the colour edges; the render goes on without the geometric ones.
        view.printLine("**! Not enough memory for edge upsampling: only colour edges are resampled");
        return 1;
    }
    return state != 0 ? 1 : 0;
}

EdgeUpSampler::EdgeUpSampler(SamplerView& v, EdgeDetector& e, int n)
    : view(v), detector(e), threads(n), barrier(n) {
    mutex.init();
}

EdgeUpSampler::~EdgeUpSampler() {
    for (int i = 0; i < 2; i++) {
        delete[] normals[i];
        delete[] depths[i];
    }
}

int EdgeUpSampler::start() {
    ScreenWindow win = view.window();
    // An odd count gives each pixel a middle sub-sample: upsample = 1 makes d = 3, and a window
    // 100 pixels wide has a rowLength of 300.
    d = 2 * detector.upsample + 1;
    rows = win.y1 - win.y0;
    rowLength = (win.x1 - win.x0) * d;
    if (rows <= 0 || rowLength <= 0) return 1;
    for (int i = 0; i < 2; i++) {
        normals[i] = new (std::nothrow) float[static_cast<size_t>(rowLength) * 3];
        depths[i] = new (std::nothrow) float[static_cast<size_t>(rowLength)];
        if (!normals[i] || !depths[i]) return noMemory;
    }
    row = win.y0;
    subRow = 0;
    column = win.x0;
    state = 1;
    stopRequested = false;
    EasyThreadsGroup* group = view.threadGroup();
    if (group && threads > 1)
        group->start(*this, threads);
    else
        run(0);
    return state;
}

bool EdgeUpSampler::fewerThreads(int available) {
    // Columns are taken one at a time, so fewer workers share the same rows; only the barrier
    // must count the workers there are.
    threads = available;
    barrier.threads = available;
    return true;
}

void EdgeUpSampler::run(int thread) {
    RayRoot root;
    view.initRoot(root, thread);
    ScreenWindow win = view.window();
    BitmapFloatRGB* pixelNormals = view.normalBuffer();
    BitmapFloatGray* pixelDepths = view.depthBuffer();
    int centre = detector.upsample;
    float fd = static_cast<float>(d);
    for (;;) {
        mutex.lock();
        int x = column;
        bool took = x < win.x1;
        if (took) column++;
        mutex.unlock();
        if (!took) {
            meet();
            // Read without the mutex: state is written by the last worker to arrive, before it
            // releases the others.
            if (state <= 0) break;
            continue;
        }
        // Sub-row arrays of this sub-row: each worker writes only its own column's entries.
        float* n = normals[1];
        float* z = depths[1];
        for (int i = 0; i < d; i++) {
            int k = (x - win.x0) * d + i;
            vec nv(0.0f, 0.0f, 0.0f);
            float depth = -1.0f;
            if (i == centre && subRow == centre) {
                // The traced sub-samples carry plain normals; the buffer keeps colours.
                if (pixelNormals) {
                    rgb c = normalFromColour(pixelNormals->at(x, row));
                    nv = vec(c.r, c.g, c.b);
                }
                depth = pixelDepths ? pixelDepths->at(x, row).v : 0.0f;
            } else {
                // With d = 3, pixel 10 is sampled at 10, 10.33 and 10.67, so the even spacing
                // carries on into pixel 11.
                vec2d film(static_cast<float>(x) + static_cast<float>(i) / fd,
                           static_cast<float>(row) + static_cast<float>(subRow) / fd);
                if (!view.getznormal(film, root, &depth, &nv)) {
                    // Reset both, so that all misses carry identical values whatever the call left
                    // behind.
                    depth = -1.0f;
                    nv = vec(0.0f, 0.0f, 0.0f);
                }
            }
            n[3 * k] = nv.x;
            n[3 * k + 1] = nv.y;
            n[3 * k + 2] = nv.z;
            z[k] = depth;
        }
        if (!view.checkKeys()) {
            mutex.lock();
            stopRequested = true;
            // No further column can be claimed, so the workers all reach the barrier, where the
            // request becomes state 0.
            column = win.x1;
            mutex.unlock();
        }
    }
}

void EdgeUpSampler::meet() {
    int n = barrier.threads;
    if (barrier.shared.fetch_add(1) + 1 == n) {
        barrier.shared.store(0);
        finishSubRow();
        barrier.semaphores[0].free(n - 1);
        // Wait until the others have passed the first gate; otherwise a quick worker could reach
        // the next meeting and take a semaphores[0] permit meant for a slow one.
        barrier.semaphores[1].alloc(n - 1);
        barrier.semaphores[2].free(n - 1);
    } else {
        barrier.semaphores[0].alloc(1);
        barrier.semaphores[1].free(1);
        barrier.semaphores[2].alloc(1);
    }
}

void EdgeUpSampler::finishSubRow() {
    // Columns may have been skipped, so the sub-row is not compared; marks from earlier sub-rows
    // stay.
    if (stopRequested) {
        state = 0;
        return;
    }
    ScreenWindow win = view.window();
    BitmapCharGray* mask = view.edgeMask();
    bool withNormals = view.normalBuffer() != nullptr;
    bool withDepths = view.depthBuffer() != nullptr;
    uint8_t const* slotBytes = view.edgeSlots();
    int width = mask->width();
    float const* cn = normals[1];
    float const* cz = depths[1];
    float const* pn = normals[0];
    float const* pz = depths[0];
    // Nothing has been written to the previous sub-row's buffers yet, so the upward comparison
    // must be left out.
    bool firstSubRow = row == win.y0 && subRow == 0;
    int previousRow = subRow == 0 ? row - 1 : row;
    auto normalOf = [](float const* a, int k) { return rgb(a[3 * k], a[3 * k + 1], a[3 * k + 2]); };
    for (int k = 0; k < rowLength; k++) {
        int px = win.x0 + k / d;
        int s = slotBytes ? slotBytes[static_cast<long>(row) * width + px] : 0;
        EdgeDetectorSettings const& slot =
            detector.slots[s < EdgeDetector::slotCount ? s : EdgeDetector::slotCount - 1];
        auto differs = [&](float const* on, float const* oz, int ok) {
            if (withNormals && slot.normalEdge(normalOf(cn, k), normalOf(on, ok))) return true;
            return withDepths && slot.depthEdge(cz[k], oz[ok]);
        };
        // An edge marks the pixels of both sub-samples: with d = 3, k = 3 against k = 2 marks two
        // neighbours, k = 4 against k = 3 just one pixel.
        if (k > 0 && differs(cn, cz, k - 1)) {
            mask->at(px, row).v = 1;
            mask->at(win.x0 + (k - 1) / d, row).v = 1;
        }
        if (!firstSubRow && differs(pn, pz, k)) {
            mask->at(px, row).v = 1;
            mask->at(px, previousRow).v = 1;
        }
    }
    // Swapping the pointers turns this sub-row into the previous one without copying; the older
    // buffer is overwritten next.
    float* t = normals[0];
    normals[0] = normals[1];
    normals[1] = t;
    t = depths[0];
    depths[0] = depths[1];
    depths[1] = t;
    if (++subRow == d) {
        subRow = 0;
        row++;
        view.donePercent(static_cast<float>(row - win.y0) / static_cast<float>(rows), 0, 0);
        if (row >= win.y1) state = -1;
    }
    // Needs no mutex, since the other workers are held in meet until this returns.
    column = win.x0;
}
