// Deferred writes of render threads: every thread appends what it makes for shared targets
// (filtered splats into the render buffers, preview pixels, photons and accumulated photon hits)
// to a queue of its own without locking; the queue is emptied into the targets under one mutex,
// by try-lock at every eighth of its capacity once it is more than half full or when the flush
// interval has passed on the preview's clock, and waiting only when it is full. So the targets
// are written by one thread at a time, and the entries of one queue land in the order its thread
// made them. Preview pixels go to the window in batches; a progressive fill in a queue repaints
// the whole window, so the single pixels queued after it are not drawn.
//
// The queues empty in an order that changes from run to run. Shares that a pixel takes from the
// samples of another pixel (whole-pixel splats through a filter wider than the pixel, and the
// pixel shares of the antialiasers) are therefore held back and added at the end of the stage,
// sorted by pixel and then by the pixel whose samples they are (applyNeighbourShares), so that
// every pixel's sum is made in the same order whatever the threads did.
//
// Photons cost little more than a pointer bump under the mutex: there a queue only claims the
// slots of its new photons in the maps' packs (and adds accumulated hits); the photons are copied
// into their slots after the mutex is released, and the next pack of a busy map is opened ahead
// by the storing threads, also outside the mutex.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/rgb.h"
#include "core/threads.h"
#include "core/vec.h"
#include "gi/photon_map.h"
#include "platform/pgui/pg_types.h"
#include "render/preview.h"
#include "sampling/image_filterer.h"
#include "shapes/rgb_multi.h"

class SamplerView;
class BitmapMultiChannel;
class BitmapFloatGray;
class BitmapFloatRGB;
class RenderView;

class MiscBuffer {
public:
    enum : int32_t {
        kindPreview = 0,
        kindFilteredPoint = 1,
        kindFilteredPixel = 2,
        kindPreviewFromBitmap = 3,
        kindPreviewAccumulate = 4,
        kindPhoton = 5,
        kindProgressiveFill = 6,
        kindPhotonAccumulate = 7,
        kindPixelShare = 8,
        kindFilteredPointShared = 9,
    };

    // What image entries carry.
    struct ImageEntry {
        int32_t x, y;         // pixel (kinds 0, 2, 3, 8)
        int32_t sx, sy;       // the pixel whose samples these are (kind 8)
        int32_t size;         // preview block size (kind 0)
        float px, py, weight; // sub-pixel position and weight (kinds 1 and 9)
        BitmapMultiChannel* target;
        BitmapFloatGray* weights;
        rgba colour; // kind 0
        RgbMulti sample;
    };
    // What photon entries carry: the record of a new photon, or the power added to an existing
    // one (target).
    struct PhotonEntry {
        PhotonMap* map;
        Photon* target;
        Photon photon;
    };
    // A progressive pass of step pixels to be shown as cells (weights and alpha may be null).
    struct FillEntry {
        int32_t step;
        BitmapFloatRGB* colours;
        BitmapFloatGray* weights;
        BitmapFloatGray* alpha;
    };
    struct Entry {
        int32_t kind;
        union Payload {
            Payload() {}
            ImageEntry image;
            PhotonEntry photon;
            FillEntry fill;
            PreviewPhotonPixel splat; // kind 4
        } p;
    };

    // The filters come from the view's bitmap-filter settings (the default box without a view);
    // preview entries go to the preview of the view's render view, to the view's own preview
    // operations when it has no render view, and are dropped without a view.
    explicit MiscBuffer(SamplerView* view = nullptr);
    MiscBuffer(MiscBuffer const&) = delete;
    MiscBuffer& operator=(MiscBuffer const&) = delete;
    // Pending entries are dropped, not written; callers flush first.
    ~MiscBuffer();

    // One queue of 2^bits entries per thread; false when memory runs out or bits is outside
    // 1..24 (every put is then dropped). A queue whose last emptying is more than period
    // milliseconds of the preview's clock ago tries to empty (0: no time rule).
    bool init(int threads, int bits, int period);
    // Drops everything queued and every share held back (no thread may be queuing).
    void reset();
    // Empties the thread's queue under the mutex.
    void flush(int thread);
    void flushAll();
    // Empties every queue and frees the queues, whose memory grows with the thread count; no
    // thread may queue again before the next init.
    void release();
    // Holds off every emptying, so that the targets can be read while threads queue.
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }

    // A preview pixel (size 1) or size x size block at an image pixel. A single pixel that the
    // window does not show (at a reduced scale only every scale-th pixel is shown) is dropped.
    void putPreview(int thread, int x, int y, rgba const& colour, int size) {
        if (size == 1 && !shown(x, y)) return;
        Entry* e = add(thread);
        if (!e) return;
        e->kind = kindPreview;
        e->p.image.x = x;
        e->p.image.y = y;
        e->p.image.size = size;
        e->p.image.colour = colour;
    }
    // A sample already scaled by its weight, splatted at a sub-pixel position through the pixel
    // filter into target, its weight into weights (skipped when weights is null).
    void addFiltered(int thread, vec2d const& position, RgbMulti const& sample, float weight,
                     BitmapMultiChannel* target, BitmapFloatGray* weights) {
        addSplat(thread, kindFilteredPoint, position, sample, weight, target, weights);
    }
    // The same splat when several threads splat around the same pixels at once: the sample's own
    // pixel takes its share at once, its neighbours theirs only with applyNeighbourShares, in a
    // fixed order, so that no pixel's sum depends on which thread came first.
    void addFilteredShared(int thread, vec2d const& position, RgbMulti const& sample, float weight,
                           BitmapMultiChannel* target, BitmapFloatGray* weights) {
        addSplat(thread, kindFilteredPointShared, position, sample, weight, target, weights);
    }
    // A sample of weight 1 splatted through the filter centred on pixel (x, y).
    void addFiltered(int thread, int x, int y, RgbMulti const& sample, BitmapMultiChannel* target,
                     BitmapFloatGray* weights) {
        Entry* e = add(thread);
        if (!e) return;
        e->kind = kindFilteredPixel;
        e->p.image.x = x;
        e->p.image.y = y;
        e->p.image.target = target;
        e->p.image.weights = weights;
        e->p.image.sample = sample;
    }
    // The share of pixel (x, y) in the samples of pixel (sx, sy): their filtered sum, already
    // weighted, and the sum of their filter weights (added to weights unless it is null).
    void addPixelShare(int thread, int x, int y, int sx, int sy, RgbMulti const& share, float weight,
                       BitmapMultiChannel* target, BitmapFloatGray* weights) {
        Entry* e = add(thread);
        if (!e) return;
        e->kind = kindPixelShare;
        e->p.image.x = x;
        e->p.image.y = y;
        e->p.image.sx = sx;
        e->p.image.sy = sy;
        e->p.image.weight = weight;
        e->p.image.target = target;
        e->p.image.weights = weights;
        e->p.image.sample = share;
    }
    // Adds the shares that pixels took from their neighbours' samples, held back since they were
    // queued, in the order of their pixels and then of the pixels whose samples they are. Many
    // shares are added on the view's threads, row by row (the order in each pixel stays); the
    // other form names the group and thread count (a null group: the calling thread alone).
    void applyNeighbourShares();
    void applyNeighbourShares(EasyThreadsGroup* group, int threads);
    // The preview shows the pixel of source divided by its weight; with grid, only when the
    // window shows that pixel.
    void setPreviewFromBitmap(int thread, int x, int y, BitmapMultiChannel* source, BitmapFloatGray* weights,
                              bool grid = true) {
        if (grid && !shown(x, y)) return;
        Entry* e = add(thread);
        if (!e) return;
        e->kind = kindPreviewFromBitmap;
        e->p.image.x = x;
        e->p.image.y = y;
        e->p.image.target = source;
        e->p.image.weights = weights;
    }
    // A new photon, copied into a slot of the map when the queue is emptied. It carries the
    // thread's next photon number in its link (see numberPhotonsFrom).
    void addPhoton(int thread, PhotonMap* map, Photon const& photon) {
        Entry* e = add(thread);
        if (!e) return;
        e->kind = kindPhoton;
        e->p.photon.map = map;
        e->p.photon.target = nullptr;
        e->p.photon.photon = photon;
        e->p.photon.photon.link.count = queues[thread].photonNumber++;
    }
    // The photons the thread stores from now on are numbered from first on, in the order it
    // stores them. The queues empty in an order that changes from run to run; the numbers, which
    // the emission gives from the work it does (its batch and the photon's place in the batch),
    // put the photons in an order of their own for the tree build.
    void numberPhotonsFrom(int thread, uint64_t first) {
        if (thread >= 0 && thread < threads_) queues[thread].photonNumber = first;
    }
    // A hit accumulated into an existing photon: its power grows by the colour, its hit counter
    // and the map's sample count by 1.
    void putPhotonAccumulate(int thread, PhotonMap* map, Photon* photon, rgb const& power) {
        Entry* e = add(thread);
        if (!e) return;
        e->kind = kindPhotonAccumulate;
        e->p.photon.map = map;
        e->p.photon.target = photon;
        e->p.photon.photon.power = power;
    }

    // A photon or light-map sample projected into the preview, splatted into its accumulation
    // buffer.
    void putPreviewAccumulate(int thread, PreviewPhotonPixel const& pixel) {
        Entry* e = add(thread);
        if (!e) return;
        e->kind = kindPreviewAccumulate;
        e->p.splat = pixel;
    }
    // A photon or light-map hit at a world position, projected through the view's camera into the
    // preview and queued there (nothing when it is not visible in the window).
    void putPhotonPreview(int thread, vec const& position, rgba const& colour, vec const* normal);
    // A progressive pass of the step is complete in colours: the preview repaints the window as
    // cells between the pass's pixels. Preview pixels queued after it by the same thread are not
    // drawn.
    void addProgressiveFill(int thread, int step, BitmapFloatRGB* colours, BitmapFloatGray* weights,
                            BitmapFloatGray* alpha = nullptr) {
        Entry* e = add(thread);
        if (!e) return;
        e->kind = kindProgressiveFill;
        e->p.fill = FillEntry{step, colours, weights, alpha};
    }
    // The preview the entries are shown in (null: none).
    Preview* pre() const { return preview; }

    int threads() const { return threads_; }
    int capacity() const { return capacity_; }
    int pending(int thread) const { return queues[thread].count; }
    int period() const { return period_; }

    ImageFiltersRGBAGray filters;

private:
    // A splat of a weighted sample at a sub-pixel position, queued as the given kind.
    void addSplat(int thread, int kind, vec2d const& position, RgbMulti const& sample, float weight,
                  BitmapMultiChannel* target, BitmapFloatGray* weights) {
        Entry* e = add(thread);
        if (!e) return;
        e->kind = kind;
        e->p.image.px = position.x;
        e->p.image.py = position.y;
        e->p.image.weight = weight;
        e->p.image.target = target;
        e->p.image.weights = weights;
        e->p.image.sample = sample;
    }
    // One cache line apart so that threads filling their own queues do not share lines.
    struct alignas(64) Queue {
        Entry* entries;
        Photon** slots;         // the claimed slot of each new photon, null when the pack failed
        PhotonMap* spareFor[2]; // maps whose next pack this queue opens after the mutex
        int32_t spares;
        int32_t count;
        uint32_t lastFlush;    // the preview clock at the last emptying
        uint64_t photonNumber; // the number the thread's next photon takes
    };

    // The next free entry of the thread's queue, emptying it first when due; null for a thread
    // without a queue.
    Entry* add(int thread) {
        if (thread < 0 || thread >= threads_) return nullptr;
        Queue& q = queues[thread];
        uint32_t now = period_ > 0 && clock ? clock->load(std::memory_order_relaxed) : 0u;
        if (q.count == capacity_) {
            drain(q, true, now);
        } else {
            int free = capacity_ - q.count;
            if ((free < half && free % eighth == 0) || (period_ > 0 && now - q.lastFlush > uint32_t(period_)))
                drain(q, false, now);
        }
        return &q.entries[q.count++];
    }
    // Whether the preview's window shows image pixel (x, y); true without a preview.
    bool shown(int x, int y) const {
        pgPoint at{x, y};
        return !preview || preview->imageToFrameCoordsGrid(at);
    }
    // Empties the queue: its entries are applied (photons only claimed) under the mutex, then the
    // claimed photons are copied; the queue's flush time becomes now. Without wait a busy mutex
    // leaves the queue as it is.
    void drain(Queue& q, bool wait, uint32_t now);
    // Applies the queue's entries in order; the mutex is held.
    void applyLocked(Queue& q);
    // A single preview pixel at an image point, batched for the window; the mutex is held.
    void batchPixel(int x, int y, rgba const& colour);
    void plotBatch();
    void makeSpares(Queue& q);
    void copyClaimed(Queue& q);
    void freeQueues();
    // Adds a share into its pixel now when the pixel's own samples made it, and holds it back
    // otherwise; the mutex is held.
    void addShare(BitmapMultiChannel* target, BitmapFloatGray* weights, int x, int y, int sx, int sy,
                  RgbMulti const& share, float weight);
    void dropHeldShares();

public:
    // The held shares of one row, given by their indices: sorted by target, column and the pixel
    // whose samples they are, then added. Rows apart may run on several threads at once.
    void addHeldRow(size_t* order, size_t count) const;

private:
    SamplerView* view;
    RenderView* renderView = nullptr;
    Preview* preview = nullptr;
    std::atomic<uint32_t> const* clock = nullptr; // the preview's progress clock
    _c_mutex mutex;
    int32_t threads_ = 0;
    int32_t capacity_ = 0;
    int32_t half = 0;
    int32_t eighth = 1;
    int32_t period_ = 0;
    Queue* queues = nullptr;
    // Single preview pixels waiting for one plot into the window (under the mutex).
    static constexpr int batchSize = 1024;
    pgPixel batch[batchSize];
    int batchCount = 0;

    // A share held back: where it goes, whose samples made it, and its values (the target's
    // active channels) from offset on in heldValues.
    struct HeldShare {
        BitmapMultiChannel* target;
        BitmapFloatGray* weights;
        int32_t x, y, sx, sy;
        float weight;
        size_t offset;
    };
    void addHeldShare(HeldShare const& s) const;
    // The most shares held back in one stage; the rest are added as they come.
    static constexpr size_t heldLimit = size_t(1) << 23;
    HeldShare* held = nullptr;
    size_t heldCount = 0, heldCapacity = 0;
    float* heldValues = nullptr;
    size_t valueCount = 0, valueCapacity = 0;
};
