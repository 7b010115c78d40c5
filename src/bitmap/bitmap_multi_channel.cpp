// The multi-channel render output: one float image per output channel and the slot tables
// that find each channel.
#include "bitmap/bitmap_multi_channel.h"

#include <new>

namespace {

// The slot tables of the source; the counts stay those of the buffers actually laid out.
void copySlots(MultiBuffersCounters& to, MultiBuffersCounters const& from) {
    // Both tables are copied at full length, whatever the counts say, so entries past a count come
    // across too.
    for (int i = 0; i < BitmapMultiChannel::colourSlotCount; ++i)
        to.rgbSlots[i] = from.rgbSlots[i];
    for (int i = 0; i < BitmapMultiChannel::floatSlotCount; ++i)
        to.floatSlots[i] = from.floatSlots[i];
}

// The lookups stop at the counts, so zero counts alone make a set empty; the first entry of each
// table also gets its "missing" mark.
void makeEmpty(MultiBuffersCounters& c) {
    c.rgbCount = 0;
    c.floatCount = 0;
    c.rgbSlots[0] = BitmapMultiChannel::noColourSlot;
    c.floatSlots[0] = BitmapMultiChannel::noFloatSlot;
}

} // namespace

BitmapMultiChannel::BitmapMultiChannel() {
    makeEmpty(counters);
}

// The order matters: laying out the buffers resets the tables and sets only the counts, so the
// slots are copied after it, and alloc comes last because it sizes only buffers that already
// exist.
BitmapMultiChannel::BitmapMultiChannel(BitmapMultiChannel const& other) : Bitmap() {
    makeEmpty(counters);
    allocBuffersByCounters(other.counters);
    copySlots(counters, other.counters);
    alloc(other.width(), other.height());
}

BitmapMultiChannel::~BitmapMultiChannel() {
    BitmapMultiChannel::free();
}

// Even ids 0 to 22 map to slots 0 to 11 (id 22 gives 11), and the odd ids 5 and 7 take the two
// slots after them. Ids 1 and 3 give -1 here because they live in float buffers.
int BitmapMultiChannel::colourSlotOfId(int id) {
    if (id < 0 || id > maxBufferId) return -1;
    if (id == 5) return 12;
    if (id == 7) return 13;
    return id % 2 == 0 ? id / 2 : -1;
}

int BitmapMultiChannel::floatSlotOfId(int id) {
    return id == 1 ? alphaSlot : id == 3 ? depthSlot : -1;
}

int BitmapMultiChannel::idOfColourSlot(int slot) {
    if (slot == 12) return 5;
    if (slot == 13) return 7;
    return slot >= 0 && slot < 12 ? 2 * slot : -1;
}

int BitmapMultiChannel::idOfFloatSlot(int slot) {
    return slot == alphaSlot ? 1 : slot == depthSlot ? 3 : -1;
}

// Mask 0x2B has bits 0, 1, 3 and 5: ids 0 and 5 become colour slots 0 and 12, ids 1 and 3 become
// alpha and depth, giving two buffers of each kind.
void BitmapMultiChannel::allocBuffersFromFlags(unsigned mask) {
    MultiBuffersCounters c;
    makeEmpty(c);
    // The walk ends once no higher bit is set; bits above maxBufferId are ignored.
    for (int id = 0; id <= maxBufferId && (mask >> id) != 0; ++id) {
        if (!((mask >> id) & 1u)) continue;
        int f = floatSlotOfId(id);
        if (f >= 0) {
            c.floatSlots[c.floatCount++] = static_cast<uint8_t>(f);
            continue;
        }
        int s = colourSlotOfId(id);
        // A set bit for an empty id such as 9 takes no entry.
        if (s >= 0) c.rgbSlots[c.rgbCount++] = static_cast<uint8_t>(s);
    }
    allocBuffersByCounters(c);
    // Must follow the layout, whose free() overwrites the first entry of each table.
    copySlots(counters, c);
}

void BitmapMultiChannel::allocBuffersByCounters(MultiBuffersCounters const& c) {
    // Zeroes this set's own counters, so c must not refer to them: its counts would read 0 below.
    free();
    // Counts above the table sizes are cut, so 20 colour buffers become 14.
    int nc = c.rgbCount <= colourSlotCount ? int(c.rgbCount) : int(colourSlotCount);
    int nf = c.floatCount <= floatSlotCount ? int(c.floatCount) : int(floatSlotCount);
    if (nc > 0) colour = new (std::nothrow) BitmapFloatRGB*[nc]();
    if (nf > 0) floats = new (std::nothrow) BitmapFloatGray*[nf]();
    // Either both arrays exist or the set stays empty; dropArrays releases the one that was
    // obtained.
    if ((nc > 0 && !colour) || (nf > 0 && !floats)) {
        dropArrays();
        return;
    }
    // The counts are stored only once the arrays exist, because every loop over the buffers trusts
    // them.
    counters.rgbCount = static_cast<uint8_t>(nc);
    counters.floatCount = static_cast<uint8_t>(nf);
    // A failed allocation leaves a null entry, which makes ok() false and which alloc and clear
    // skip.
    for (int i = 0; i < nc; ++i)
        colour[i] = new (std::nothrow) BitmapFloatRGB();
    for (int i = 0; i < nf; ++i)
        floats[i] = new (std::nothrow) BitmapFloatGray();
}

// Tests for buffer objects, not pixels, so a set reports its channels even before alloc.
unsigned BitmapMultiChannel::allocatedBuffersFlags() const {
    unsigned mask = 0;
    for (int id = 0; id <= maxBufferId; ++id)
        if (getBufferId(id)) mask |= 1u << id;
    return mask;
}

BitmapFloatRGB* BitmapMultiChannel::colourBuffer(int slot) const {
    for (int i = 0; i < counters.rgbCount; ++i)
        if (counters.rgbSlots[i] == slot) return colour[i];
    return nullptr;
}

BitmapFloatGray* BitmapMultiChannel::floatBuffer(int slot) const {
    for (int i = 0; i < counters.floatCount; ++i)
        if (counters.floatSlots[i] == slot) return floats[i];
    return nullptr;
}

Bitmap* BitmapMultiChannel::getBufferId(int id) const {
    int f = floatSlotOfId(id);
    if (f >= 0) return floatBuffer(f);
    int s = colourSlotOfId(id);
    return s >= 0 ? colourBuffer(s) : nullptr;
}

// The array keeps no trace of the replaced pointer, so fetch it with colourBuffer first. In the
// plain class free() deletes whatever the array holds, including a buffer put in here.
bool BitmapMultiChannel::setMap(int slot, BitmapFloatRGB* bitmap) {
    for (int i = 0; i < counters.rgbCount; ++i)
        if (counters.rgbSlots[i] == slot) {
            colour[i] = bitmap;
            return true;
        }
    return false;
}

// Moves the pointers without touching pixels. A null argument, or the set itself, just leaves this
// set empty.
void BitmapMultiChannel::reconnect(BitmapMultiChannel* other) {
    free();
    if (!other || other == this) return;
    colour = other->colour;
    floats = other->floats;
    counters = other->counters;
    width_ = other->width_;
    height_ = other->height_;
    // Without this both sets would delete the same buffers.
    other->colour = nullptr;
    other->floats = nullptr;
    makeEmpty(other->counters);
}

void BitmapMultiChannel::alloc(int w, int h) {
    flushCaches();
    for (int i = 0; i < counters.rgbCount; ++i)
        if (colour[i]) colour[i]->alloc(w, h);
    for (int i = 0; i < counters.floatCount; ++i)
        if (floats[i]) floats[i]->alloc(w, h);
    width_ = w;
    height_ = h;
}

void BitmapMultiChannel::free() {
    flushCaches();
    for (int i = 0; i < counters.rgbCount; ++i)
        delete colour[i];
    for (int i = 0; i < counters.floatCount; ++i)
        delete floats[i];
    // Comes last because the loops above need the arrays and their counts.
    dropArrays();
}

void BitmapMultiChannel::dropArrays() {
    delete[] colour;
    delete[] floats;
    colour = nullptr;
    floats = nullptr;
    makeEmpty(counters);
}

bool BitmapMultiChannel::ok() const {
    for (int i = 0; i < counters.rgbCount; ++i)
        if (!colour[i] || !colour[i]->ok()) return false;
    for (int i = 0; i < counters.floatCount; ++i)
        if (!floats[i] || !floats[i]->ok()) return false;
    return true;
}

void BitmapMultiChannel::clear() {
    rgba black(0.0f, 0.0f, 0.0f, 1.0f);
    for (int i = 0; i < counters.rgbCount; ++i)
        if (colour[i]) colour[i]->set(black);
    for (int i = 0; i < counters.floatCount; ++i)
        if (floats[i]) floats[i]->set(black);
}

void BitmapMultiChannel::getcol(int x, int y, rgb* out) const {
    if (BitmapFloatRGB* c = colourBuffer(0))
        c->getcol(x, y, out);
    else
        *out = rgb(0.0f, 0.0f, 0.0f);
}

void BitmapMultiChannel::putcol(int x, int y, rgb const& c) {
    if (BitmapFloatRGB* b = colourBuffer(0)) b->putcol(x, y, c);
}

void BitmapMultiChannel::putcol(int x, int y, rgba const& c) {
    if (BitmapFloatRGB* b = colourBuffer(0)) b->putcol(x, y, rgb(c.r, c.g, c.b));
    if (BitmapFloatGray* a = floatBuffer(alphaSlot)) a->putcol(x, y, c.a);
}

// Only the counts are taken from c; the slot entries are left to the caller. The pointers are
// remembered so that the destructor can tell its own buffers from the caller's.
BitmapMultiChannelExternal::BitmapMultiChannelExternal(MultiBuffersCounters const& c) {
    allocBuffersByCounters(c);
    for (int i = 0; i < counters.rgbCount; ++i)
        createdColour_[i] = colour[i];
    for (int i = 0; i < counters.floatCount; ++i)
        createdFloats_[i] = floats[i];
}

BitmapMultiChannelExternal::~BitmapMultiChannelExternal() {
    for (int i = 0; i < counters.rgbCount; ++i) {
        // Compares pointers rather than positions, so a created buffer is recognised even if the
        // caller moved it to another entry.
        for (BitmapFloatRGB* created : createdColour_)
            if (created && colour[i] == created) {
                delete created;
                break;
            }
        // The base destructor runs next and deletes every entry, so each one is nulled, which
        // spares the caller's buffers and avoids deleting the created ones twice.
        colour[i] = nullptr;
    }
    for (int i = 0; i < counters.floatCount; ++i) {
        for (BitmapFloatGray* created : createdFloats_)
            if (created && floats[i] == created) {
                delete created;
                break;
            }
        floats[i] = nullptr;
    }
}
