// Deferred writes of render threads: per-thread queues of filtered splats, preview pixels and
// photon records, flushed into their shared targets.
#include "render/misc_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "platform/pgui/pg_raster.h"
#include "platform/pgui/pg_raster_decorators.h"
#include "render/render_view.h"
#include "sampling/sampler_view.h"

MiscBuffer::MiscBuffer(SamplerView* v) : filters(v ? v->bitmapFilter() : BitmapFilterSettings{}), view(v) {
    mutex.init();
    renderView = v ? v->renderView() : nullptr;
    preview = renderView ? renderView->pre() : nullptr;
    clock = preview ? preview->progressClock() : nullptr;
}

MiscBuffer::~MiscBuffer() {
    freeQueues();
    delete[] held;
    delete[] heldValues;
}

void MiscBuffer::dropHeldShares() {
    heldCount = 0;
    valueCount = 0;
}

void MiscBuffer::freeQueues() {
    for (int i = 0; i < threads_; i++) {
        delete[] queues[i].entries;
        delete[] queues[i].slots;
    }
    delete[] queues;
    queues = nullptr;
    threads_ = 0;
}

bool MiscBuffer::init(int threads, int bits, int period) {
    freeQueues();
    dropHeldShares();
    if (threads < 1 || bits < 1 || bits > 24) return false;
    capacity_ = 1 << bits;
    half = capacity_ / 2;
    eighth = capacity_ <= 7 ? 1 : capacity_ / 8;
    period_ = period;
    queues = new (std::nothrow) Queue[threads];
    if (!queues) return false;
    for (int t = 0; t < threads; t++)
        queues[t] = Queue{nullptr, nullptr, {nullptr, nullptr}, 0, 0, 0, 0};
    threads_ = threads;
    for (int t = 0; t < threads; t++) {
        queues[t].entries = new (std::nothrow) Entry[capacity_];
        queues[t].slots = new (std::nothrow) Photon*[capacity_];
        if (!queues[t].entries || !queues[t].slots) {
            freeQueues();
            return false;
        }
    }
    return true;
}

void MiscBuffer::reset() {
    dropHeldShares();
    for (int i = 0; i < threads_; i++) {
        queues[i].count = 0;
        queues[i].lastFlush = 0;
    }
}

void MiscBuffer::flush(int thread) {
    if (thread < 0 || thread >= threads_) return;
    drain(queues[thread], true, period_ > 0 && clock ? clock->load(std::memory_order_relaxed) : 0u);
}

void MiscBuffer::flushAll() {
    for (int t = 0; t < threads_; t++)
        flush(t);
}

void MiscBuffer::release() {
    flushAll();
    freeQueues();
}

void MiscBuffer::drain(Queue& q, bool wait, uint32_t now) {
    if (wait)
        mutex.lock();
    else if (!mutex.trylock())
        return;
    applyLocked(q);
    q.lastFlush = now;
    mutex.unlock();
    makeSpares(q); // before the copy, so that the next pack is ready early
    copyClaimed(q);
}

void MiscBuffer::putPhotonPreview(int thread, vec const& position, rgba const& colour, vec const* normal) {
    PreviewPhotonPixel pixel;
    if (preview && preview->getPhotonData(renderView->cd, position, colour, normal, &pixel))
        putPreviewAccumulate(thread, pixel);
}

void MiscBuffer::batchPixel(int x, int y, rgba const& colour) {
    if (!preview) {
        if (view) view->previewPixel(x, y, colour, 1);
        return;
    }
    if (!preview->opened()) return; // no window to show it in
    if (batchCount == batchSize) plotBatch();
    pgPixel& p = batch[batchCount++];
    p.x = (x - preview->offsetX()) / preview->scale();
    p.y = (y - preview->offsetY()) / preview->scale();
    p.colour = preview->mapColor(colour);
}

void MiscBuffer::plotBatch() {
    PGRaster* raster = preview && preview->opened() ? preview->frameRaster() : nullptr;
    if (raster && batchCount) raster->plots(batch, static_cast<unsigned long>(batchCount));
    batchCount = 0;
}

void MiscBuffer::applyLocked(Queue& q) {
    PixelFilterHolder const& holder = *filters.holder;
    FillEntry const* fill = nullptr; // the last progressive fill of the queue
    pgModifiedBounds dirty;          // window pixels of the window image changed by blocks
    for (int i = 0; i < q.count; i++) {
        Entry& e = q.entries[i];
        q.slots[i] = nullptr;
        ImageEntry& m = e.p.image;
        switch (e.kind) {
        case kindPreview:
            // The fill repaints the whole window after the loop.
            if (fill) break;
            if (m.size == 1) {
                batchPixel(m.x, m.y, m.colour);
            } else if (!preview) {
                if (view) view->previewPixel(m.x, m.y, m.colour, m.size);
            } else if (preview->opened() && preview->checkRefreshBuffer()) {
                pgRect block{m.x, m.y, m.size, m.size};
                preview->imageToFrameCoords(block);
                if (block.width > 0 && block.height > 0) {
                    preview->getRefreshRaster()->rectangleFill(block, preview->mapColor(m.colour));
                    dirty.growRect(block);
                }
            }
            break;
        case kindPreviewAccumulate:
            if (preview) {
                preview->setPhoton(e.p.splat);
                preview->checkPhotonRefresh(e.p.splat.depth > 0.0f);
            }
            break;
        case kindProgressiveFill:
            fill = &e.p.fill;
            break;
        case kindFilteredPoint: {
            vec2d p(m.px, m.py);
            m.target->addPointFiltered(filters, p, m.sample);
            if (m.weights && p.x > 0.0f && p.y > 0.0f) filters.addGray(*m.weights, p, m.weight);
            break;
        }
        case kindFilteredPointShared: {
            vec2d p(m.px, m.py);
            if (!(p.x > 0.0f) || !(p.y > 0.0f)) break;
            int const ox = static_cast<int>(p.x), oy = static_cast<int>(p.y);
            splatCells(holder, p, m.target->Bitmap::width(), m.target->Bitmap::height(),
                       [&](int x, int y, float w) {
                           if (x == ox && y == oy) {
                               splatAdd(*m.target, x, y, m.sample, w);
                               if (m.weights) splatAdd(*m.weights, x, y, m.weight, w);
                           } else {
                               RgbMulti share;
                               share = m.sample;
                               share *= w;
                               addShare(m.target, m.weights, x, y, ox, oy, share, m.weight * w);
                           }
                       });
            break;
        }
        case kindFilteredPixel: {
            vec2d p(static_cast<float>(m.x) + 0.5f, static_cast<float>(m.y) + 0.5f);
            splatCellsNxN<true>(holder, p, m.target->Bitmap::width(), m.target->Bitmap::height(),
                                [&](int x, int y, float w) {
                                    if (x == m.x && y == m.y) {
                                        splatAdd(*m.target, x, y, m.sample, w);
                                        if (m.weights) splatAdd(*m.weights, x, y, 1.0f, w);
                                    } else if (w != 0.0f) {
                                        // A weight of 0 adds nothing to a neighbour.
                                        RgbMulti share;
                                        share = m.sample;
                                        share *= w;
                                        addShare(m.target, m.weights, x, y, m.x, m.y, share, w);
                                    }
                                });
            break;
        }
        case kindPixelShare:
            addShare(m.target, m.weights, m.x, m.y, m.sx, m.sy, m.sample, m.weight);
            break;
        case kindPreviewFromBitmap: {
            if (!view) break;
            rgb c;
            m.target->getcol(m.x, m.y, &c);
            float w = m.weights ? m.weights->at(m.x, m.y).v : 1.0f;
            // A pixel without weight shows its sum unscaled.
            if (w > 0.0f) c = rgb(c.r / w, c.g / w, c.b / w);
            batchPixel(m.x, m.y, rgba(c.r, c.g, c.b, 1.0f));
            break;
        }
        case kindPhoton: {
            PhotonMap* map = e.p.photon.map;
            // A pack that cannot be allocated loses the photon; nothing else is harmed.
            q.slots[i] = map->allocPackPhoton();
            // Once a quarter of the current pack is used, up to half the storing threads each
            // open one pack ahead, so that packs are opened in parallel (and small maps open
            // none).
            if (map->currentPack && map->currentPack->used >= photonpack::capacity / 4 &&
                map->spareCount + map->sparesComing < (threads_ + 1) / 2 && q.spares < 2 &&
                (q.spares == 0 || q.spareFor[0] != map)) {
                map->sparesComing++;
                q.spareFor[q.spares++] = map;
            }
            break;
        }
        case kindPhotonAccumulate: {
            PhotonEntry const& a = e.p.photon;
            a.map->sampleCount++;
            a.target->power.r += a.photon.power.r;
            a.target->power.g += a.photon.power.g;
            a.target->power.b += a.photon.power.b;
            a.target->link.count++;
            break;
        }
        default:
            break;
        }
    }
    if (fill) {
        batchCount = 0;
        if (preview)
            preview->fillProgressive(fill->step, fill->colours, fill->weights, fill->alpha);
        else if (view)
            view->progressiveFill(fill->step, fill->alpha != nullptr);
    } else if (!dirty.empty()) {
        preview->updateRefreshBufferSafe(
            pgRect{dirty.minX, dirty.minY, dirty.maxX - dirty.minX + 1, dirty.maxY - dirty.minY + 1});
    }
    plotBatch();
}

void MiscBuffer::makeSpares(Queue& q) {
    for (int i = 0; i < q.spares; i++) {
        photonpack* p = PhotonMap::newPack();
        mutex.lock();
        PhotonMap* m = q.spareFor[i];
        if (p) {
            p->next = m->spares;
            m->spares = p;
            m->spareCount++;
        }
        m->sparesComing--;
        mutex.unlock();
    }
    q.spares = 0;
}

void MiscBuffer::copyClaimed(Queue& q) {
    for (int i = 0; i < q.count; i++)
        if (Photon* slot = q.slots[i]) *slot = q.entries[i].p.photon.photon;
    q.count = 0;
}

// Threads take pixels in an order that changes from run to run, and a pixel's sum depends on the
// order of its float additions. So a pixel takes its own samples' share at once (one thread makes
// them, in a fixed order), and the shares of its neighbours' samples only at the end of the
// stage, sorted: the picture is then the same whatever thread took which pixel.
// A filter nearly as wide as the picture gives every sample a share in almost every pixel: the
// shares held back then stop at a bound (some hundreds of megabytes with their values), and
// those past it go in at once, as when memory runs out, rather than take many gigabytes and the
// machine's memory with them.
void MiscBuffer::addShare(BitmapMultiChannel* target, BitmapFloatGray* weights, int x, int y, int sx, int sy,
                          RgbMulti const& share, float weight) {
    MultiBuffersCounters const& h = target->counters;
    if ((x != sx || y != sy) && heldCount < heldLimit) {
        size_t values = static_cast<size_t>(h.rgbCount) * 3 + h.floatCount;
        if (heldCount == heldCapacity) {
            size_t n = heldCapacity ? std::min(heldCapacity * 2, heldLimit) : 4096;
            HeldShare* grown = new (std::nothrow) HeldShare[n];
            if (grown) {
                if (heldCount) std::memcpy(grown, held, heldCount * sizeof(HeldShare));
                delete[] held;
                held = grown;
                heldCapacity = n;
            }
        }
        if (valueCount + values > valueCapacity) {
            size_t n = valueCapacity ? valueCapacity * 2 : 16384;
            while (n < valueCount + values)
                n *= 2;
            float* grown = new (std::nothrow) float[n];
            if (grown) {
                if (valueCount) std::memcpy(grown, heldValues, valueCount * sizeof(float));
                delete[] heldValues;
                heldValues = grown;
                valueCapacity = n;
            }
        }
        if (heldCount < heldCapacity && valueCount + values <= valueCapacity) {
            held[heldCount++] = HeldShare{target, weights, x, y, sx, sy, weight, valueCount};
            float* v = heldValues + valueCount;
            for (int i = 0; i < h.rgbCount; ++i) {
                rgb const& c = share.c[h.rgbSlots[i]];
                *v++ = c.r;
                *v++ = c.g;
                *v++ = c.b;
            }
            for (int i = 0; i < h.floatCount; ++i)
                *v++ = share.floatChannel(h.floatSlots[i]);
            valueCount += values;
            return;
        }
        // Out of memory: the share goes in now, only its order is lost.
    }
    target->addcol(x, y, share);
    if (weights) weights->at(x, y).v += weight;
}

void MiscBuffer::addHeldShare(HeldShare const& s) const {
    MultiBuffersCounters const& h = s.target->counters;
    float const* v = heldValues + s.offset;
    for (int i = 0; i < h.rgbCount; ++i) {
        rgb& p = s.target->colour[i]->at(s.x, s.y);
        p.r += v[0];
        p.g += v[1];
        p.b += v[2];
        v += 3;
    }
    for (int i = 0; i < h.floatCount; ++i)
        s.target->floats[i]->at(s.x, s.y).v += *v++;
    if (s.weights) s.weights->at(s.x, s.y).v += s.weight;
}

namespace {

// Below this many held shares the end of a stage sorts and adds them on the calling thread.
constexpr size_t sharesWorthThreads = 16384;

// Adds the held shares row by row: each row's shares, sorted there by target, column and the
// pixel whose samples they are, go in on the thread that took the row. A pixel's shares all lie
// in its row, so every pixel takes them in the order of the whole sort, whichever thread adds
// them, and no two threads write one pixel.
class HeldShareRows : public ez_runable {
public:
    HeldShareRows(MiscBuffer const& b, size_t* o, size_t const* s, int n)
        : buffer(b), order(o), start(s), rows(n) {}
    void run(int) override {
        for (;;) {
            int const row = next.fetch_add(1, std::memory_order_relaxed);
            if (row >= rows) return;
            buffer.addHeldRow(order + start[row], start[row + 1] - start[row]);
        }
    }

private:
    MiscBuffer const& buffer;
    size_t* order;
    size_t const* start;
    int rows;
    std::atomic<int> next{0};
};

} // namespace

void MiscBuffer::addHeldRow(size_t* order, size_t count) const {
    HeldShare const* h = held;
    std::sort(order, order + count, [h](size_t i, size_t j) {
        HeldShare const& a = h[i];
        HeldShare const& b = h[j];
        if (a.target != b.target) return a.target < b.target;
        if (a.x != b.x) return a.x < b.x;
        if (a.sy != b.sy) return a.sy < b.sy;
        return a.sx < b.sx;
    });
    for (size_t k = 0; k < count; k++)
        addHeldShare(h[order[k]]);
}

void MiscBuffer::applyNeighbourShares() {
    applyNeighbourShares(view ? view->threadGroup() : nullptr, view ? view->threads() : 1);
}

void MiscBuffer::applyNeighbourShares(EasyThreadsGroup* group, int threads) {
    mutex.lock();
    // The shares bucketed by row (a counting sort), each row then sorted and added on its own:
    // the rows of a large stage's end are shared out between the threads.
    int rows = 0;
    bool inRange = true;
    for (size_t k = 0; k < heldCount; k++) {
        int32_t const y = held[k].y;
        if (y < 0 || y >= (1 << 24))
            inRange = false;
        else if (y >= rows)
            rows = y + 1;
    }
    size_t* order = inRange ? new (std::nothrow) size_t[heldCount + 1] : nullptr;
    size_t* start = order ? new (std::nothrow) size_t[static_cast<size_t>(rows) + 1]() : nullptr;
    if (start) {
        for (size_t k = 0; k < heldCount; k++)
            start[held[k].y + 1]++;
        for (int r = 0; r < rows; r++)
            start[r + 1] += start[r];
        // Each row's start moves on as the row fills, up to the next row's start; one row back
        // after, they are the starts again.
        for (size_t k = 0; k < heldCount; k++)
            order[start[held[k].y]++] = k;
        for (int r = rows; r > 0; r--)
            start[r] = start[r - 1];
        start[0] = 0;
        HeldShareRows job(*this, order, start, rows);
        // A pass that could not start all its threads leaves the group saying so for the frame's
        // report: the shares then stay on this thread rather than start the group again.
        if (group && threads > 1 && heldCount >= sharesWorthThreads && !group->fellBack())
            group->start(job, threads);
        else
            job.run(0);
    } else {
        // No memory for the buckets (or a row beyond any picture): one sort of them all.
        std::sort(held, held + heldCount, [](HeldShare const& a, HeldShare const& b) {
            if (a.target != b.target) return a.target < b.target;
            if (a.y != b.y) return a.y < b.y;
            if (a.x != b.x) return a.x < b.x;
            if (a.sy != b.sy) return a.sy < b.sy;
            return a.sx < b.sx;
        });
        for (size_t k = 0; k < heldCount; k++)
            addHeldShare(held[k]);
    }
    delete[] start;
    delete[] order;
    dropHeldShares();
    mutex.unlock();
}
