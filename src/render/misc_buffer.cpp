#include "render/misc_buffer.h"

#include <new>

#include "bitmap/bitmap_multi_channel.h"
#include "bitmap/bitmap_types.h"
#include "sampling/sampler_view.h"

MiscBuffer::MiscBuffer(SamplerView* v) : filters(v ? v->bitmapFilter() : BitmapFilterSettings{}), view(v) {
    mutex.init();
}

MiscBuffer::~MiscBuffer() {
    freeQueues();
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
    if (threads < 1 || bits < 1 || bits > 24) return false;
    capacity_ = 1 << bits;
    half = capacity_ / 2;
    eighth = capacity_ <= 7 ? 1 : capacity_ / 8;
    period_ = period;
    queues = new (std::nothrow) Queue[threads];
    if (!queues) return false;
    for (int t = 0; t < threads; t++)
        queues[t] = Queue{nullptr, nullptr, {nullptr, nullptr}, 0, 0};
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
    for (int i = 0; i < threads_; i++)
        queues[i].count = 0;
}

void MiscBuffer::flush(int thread) {
    if (thread < 0 || thread >= threads_) return;
    drain(queues[thread], true);
}

void MiscBuffer::flushAll() {
    for (int t = 0; t < threads_; t++)
        flush(t);
}

void MiscBuffer::drain(Queue& q, bool wait) {
    if (wait)
        mutex.lock();
    else if (!mutex.trylock())
        return;
    applyLocked(q);
    mutex.unlock();
    makeSpares(q); // before the copy, so that the next pack is ready early
    copyClaimed(q);
}

void MiscBuffer::applyLocked(Queue& q) {
    PixelFilterHolder const& holder = *filters.holder;
    for (int i = 0; i < q.count; i++) {
        Entry& e = q.entries[i];
        q.slots[i] = nullptr;
        ImageEntry& m = e.p.image;
        switch (e.kind) {
        case kindPreview:
            if (view) view->previewPixel(m.x, m.y, m.colour, m.size);
            break;
        case kindFilteredPoint: {
            vec2d p(m.px, m.py);
            m.target->addPointFiltered(filters, p, m.sample);
            if (m.weights && p.x > 0.0f && p.y > 0.0f) filters.addGray(*m.weights, p, m.weight);
            break;
        }
        case kindFilteredPixel: {
            vec2d p(static_cast<float>(m.x) + 0.5f, static_cast<float>(m.y) + 0.5f);
            t_addcolfilterednn<BitmapMultiChannel, RgbMulti, true>(*m.target, holder, p, m.sample);
            if (m.weights) t_addcolfilterednn<BitmapFloatGray, float, true>(*m.weights, holder, p, 1.0f);
            break;
        }
        case kindPreviewFromBitmap: {
            if (!view) break;
            rgb c;
            m.target->getcol(m.x, m.y, &c);
            float w = m.weights ? m.weights->at(m.x, m.y).v : 1.0f;
            // A pixel without weight shows its sum unscaled.
            if (w > 0.0f) c = rgb(c.r / w, c.g / w, c.b / w);
            view->previewPixel(m.x, m.y, rgba(c.r, c.g, c.b, 1.0f), 1);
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
