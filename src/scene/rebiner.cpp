// The relocating serializer's writers and the records of the octree image.

#include "shapes/rebiner.h"

#include "scene/octree.h"
#include "shapes/shape.h"

Rebiner::Rebiner() {
    settings.setNativeEndian();
    settings.setNativeAlignment();
    settings.extraFlag = 1;
}

// The settings stay as they are, so a layout chosen beforehand remains in force. The table is
// emptied before the states it points to are freed.
void Rebiner::reset() {
    status = 0;
    records.init();
    allocator.free();
    registeredCount = 0;
    imagePos = recordSize = allocEnd = emitted = 0;
    addressBase = 0;
    cursor = cursorEnd = nullptr;
    current = nullptr;
    listPos = -1;
    largestAlign = 1;
    emit = advance = 0;
}

// A byte with no room is dropped and marks the status; emitted counts only stored bytes.
void Rebiner::out(unsigned char byte) {
    if (!cursor || cursor >= cursorEnd) {
        status |= errorUnplaced;
        return;
    }
    *cursor++ = byte;
    emitted++;
}

uint64_t Rebiner::allocOffset(uint64_t size, uint64_t alignment) {
    // Rounding by division also works for alignments that are not powers of two. With allocEnd 13,
    // size 8 and alignment 8 the record lands at 16 and allocEnd becomes 24.
    if (alignment > 1) allocEnd = (allocEnd + alignment - 1) / alignment * alignment;
    uint64_t at = allocEnd;
    allocEnd += size;
    return at;
}

uint64_t Rebiner::currentOffset() {
    return allocEnd;
}

uint64_t Rebiner::offsetToAdress(uint64_t offset) {
    if (addressBase != -1) return uint64_t(addressBase) + offset;
    // Base -1 asks for addresses relative to the field being written, added to the top bit of a
    // pointer: bit 31 for 4 bytes, 63 for 8. Wider pointers are held at 63 to keep the shift
    // inside 64 bits. A target before the field comes out below that bit.
    int bit = 8 * settings.alignPointer - 1;
    if (bit > 63) bit = 63;
    if (bit < 0) bit = 0;
    return (uint64_t(1) << bit) + offset - (imagePos + recordSize);
}

void Rebiner::queueCube(CubeTime const& c, int32_t alignment) {
    align(alignment);
    float const w[8] = {c.lower.x, c.lower.y, c.lower.z, c.t0, c.upper.x, c.upper.y, c.upper.z, c.t1};
    for (float f : w)
        queue(bitsOf(f));
}

void Rebiner::markList() {
    align(settings.alignRaw);
    // The byte naming the list's place comes before the list itself, so the pass that advances
    // without emitting notes the place, after the alignment padding.
    if (advance && !emit) listPos = int64_t(recordSize);
}

// On null the status already holds the error.
SerPairState* Rebiner::newRecord(void const* object, uint64_t offset, int64_t list) {
    SerPairState* st = allocator.alloc();
    if (!st || !records.addpair(object, st)) {
        status |= errorUnplaced;
        return nullptr;
    }
    st->offset = offset;
    st->written = 0;
    st->listPos = list;
    registeredCount++;
    return st;
}

// ---- the records of the octree image

void serializeRecord(Rebiner* r, wl_scene const* s) {
    r->queue(s->octree, true);
}

void serializeRecord(Rebiner* r, OctreeBase const* t) {
    r->queueCube(t->cube, r->settings.alignFloat);
    r->queue(reinterpret_cast<oct_list_pointer const*>(t->staticList), true);
    r->queue(static_cast<OctElement const*>(t->root), true);
}

void serializeRecord(Rebiner* r, oct_list_pointer const* l) {
    for (; l->shape; l++)
        r->queue(static_cast<Shape const*>(l->shape), true);
    r->queue(static_cast<Shape const*>(nullptr), true);
}

void serializeRecord(Rebiner* r, OctElement const* e) {
    r->queueCube(e->cube, r->settings.align64);
    // The root's parent is the sentinel, which is placed through this field; every other parent
    // was placed before its children.
    r->queue(static_cast<OctElement const*>(e->parent), true);
    r->queueByte(e->kind);
    // One byte of depth: deeper levels than 255 keep their low byte.
    r->queueByte(static_cast<unsigned char>(e->level));
    r->queueByte(e->childIndex);
    unsigned char listByte = 0;
    // Outside the emitting pass a 0 stands in; it takes the same single byte, so the record's size
    // does not change.
    if (e->hasList() && r->emit && r->advance) {
        int64_t at = r->currentListPos();
        // The cube comes first in the record, so no list can start at 0. 255 is kept for the
        // failure.
        if (at <= 0 || at > 254) {
            r->status |= Rebiner::errorListPos;
            listByte = 255;
        } else {
            listByte = static_cast<unsigned char>(at);
        }
    }
    r->queueByte(listByte);
    if (e->isNode()) {
        for (int i = 0, n = OctElement::slotsOf(e->kind); i < n; i++)
            r->queue(static_cast<OctElement const*>(e->child(i)), true);
    } else if (e->kind == OctElement::kindCached) {
        // Face links name elements placed through their parents.
        for (int i = 0; i < 6; i++)
            r->queue(static_cast<OctElement const*>(e->child(i)), false);
    }
    if (e->hasList()) {
        r->markList();
        for (Shape* const* l = e->list(); *l; l++)
            r->queue(static_cast<Shape const*>(*l), true);
        r->queue(static_cast<Shape const*>(nullptr), true);
    }
}

void serializeRecord(Rebiner* r, Shape const* s) {
    // Nothing is returned: a shape that cannot be written shows only in the status.
    s->serialize(r);
}
