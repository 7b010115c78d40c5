// The render output of a view: one float image per requested output channel, all of one size.
//
// An output channel is named by a buffer id from 0 to 22 (bit 1 << id in buffer masks; its
// keyword in the output-channel table has the id plus 1). Each id lives either in a colour buffer
// (three floats a pixel) at a colour slot, or in a float buffer (one float a pixel) at a float
// slot; the slots are the places of the channel in a multi-channel sample: 14 colour slots, then
// alpha (float slot 0) and depth (float slot 1).
//
// Buffers sit in the arrays in the order they were laid out (ascending id for a mask), not in slot
// order; every operation that needs a slot scans the table.
//
// The sample type is the renderer's multi-channel sample: colour slots c[0..13] (rgb), float
// channels floatChannel(0..1) and clear() of its active channels. The sample operations are
// templates over it so that this lower layer needs no more of the sample than that.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "bitmap/bitmap_types.h"

class t_string;

// The description of a buffer set (18 bytes); the same record heads every multi-channel sample as
// its list of active channels.
struct MultiBuffersCounters {
    uint8_t rgbCount;      // colour buffers, 0 to 14
    uint8_t floatCount;    // float buffers, 0 to 2
    uint8_t rgbSlots[14];  // colour slot of colour buffer i (entries from the count on: no meaning)
    uint8_t floatSlots[2]; // float slot of float buffer i

    void clear() {
        rgbCount = 0;
        floatCount = 0;
    }
    // Appends the slot unless the list already has it.
    static void addChannel(uint8_t* list, uint8_t& count, uint8_t slot) {
        for (int i = 0; i < count; ++i)
            if (list[i] == slot) return;
        list[count++] = slot;
    }
    void addRgb(uint8_t slot) { addChannel(rgbSlots, rgbCount, slot); }
    void addFloat(uint8_t slot) { addChannel(floatSlots, floatCount, slot); }
};
static_assert(sizeof(MultiBuffersCounters) == 18, "the counters are 18 bytes");

// How a view names the file of one output channel: the pattern expanded with the buffer's keyword
// (null for the colour image), the image format code and the frame number. The render view
// answers it with its render-information expander.
class RenderOutputNames {
public:
    virtual ~RenderOutputNames() = default;
    virtual void getFilename(t_string& out, char const* pattern, char const* bufferName, int imageFormat,
                             int frame) const = 0;
    // Told of a file that could not be written, with the system's error number (0 when the
    // failure was not the system's).
    virtual void saveFailed(char const* fileName, int systemError) const {
        (void)fileName;
        (void)systemError;
    }
};

namespace multi_channel_detail {
// Selects the sample operations for types with colour slots c[] (not rgb, rgba or float).
template <class S>
using IsSample = decltype(std::declval<S const&>().c[0], std::declval<S const&>().floatChannel(0));
} // namespace multi_channel_detail

class BitmapMultiChannel : public Bitmap {
public:
    enum : uint8_t {
        colourSlotCount = 14,
        noColourSlot = 14, // marks a missing colour slot
        floatSlotCount = 2,
        noFloatSlot = 2, // marks a missing float slot
        alphaSlot = 0,
        depthSlot = 1,
    };
    static constexpr int maxBufferId = 22;

    using Bitmap::getcol;
    using Bitmap::putcol;

    // An empty set.
    BitmapMultiChannel();
    // The other set's channels at its size, every pixel cleared (pixels are not copied).
    explicit BitmapMultiChannel(BitmapMultiChannel const& other);
    BitmapMultiChannel& operator=(BitmapMultiChannel const&) = delete;
    ~BitmapMultiChannel() override;

    // Where a buffer id is stored: its colour slot or float slot, -1 for neither (the empty ids
    // 9, 11, ..., 21 and ids outside 0 to 22).
    static int colourSlotOfId(int id);
    static int floatSlotOfId(int id);
    // The buffer id of a colour slot and of a float slot (-1 outside the slots).
    static int idOfColourSlot(int slot);
    static int idOfFloatSlot(int slot);

    // Lays the set out for the channels of a mask (ascending id); no pixels until alloc.
    void allocBuffersFromFlags(unsigned mask);
    // Empties the set, then creates count empty buffers of each kind; copies only the two counts.
    void allocBuffersByCounters(MultiBuffersCounters const& counters);
    // The mask of ids whose slot is in the tables and whose buffer exists.
    unsigned allocatedBuffersFlags() const;
    // The buffer that holds an id; null for empty ids, ids above 22 and channels not in the set.
    Bitmap* getBufferId(int id) const;
    // Puts a colour buffer in place of the one of the slot, which is not released (the caller
    // keeps it and puts it back later); false when the slot is not in the set.
    bool setMap(int slot, BitmapFloatRGB* bitmap);
    // Empties this set and takes over the other's buffers, counters and size; the other is left
    // empty.
    void reconnect(BitmapMultiChannel* other);

    // Every buffer at that size, cleared; the size is stored.
    void alloc(int w, int h) override;
    // Deletes every buffer and returns to the empty set; the size stays.
    void free() override;
    // Every buffer has pixels (an empty set is ok).
    bool ok() const override;
    BitmapMultiChannel* is_bmp_multibuffers() override { return this; }

    // Colour buffers black, float buffers (alpha, depth) 0.
    void clear();

    // The colour image (colour slot 0); a set without it reads black and ignores writes. The rgba
    // write also stores alpha when the set has an alpha buffer.
    void getcol(int x, int y, rgb* out) const override;
    void putcol(int x, int y, rgb const& c) override;
    void putcol(int x, int y, rgba const& c) override;

    // Whole samples: every buffer takes (or adds) the sample's value of its slot; reading clears
    // the sample's active channels first. addcol writes the pixel arrays directly and does not test
    // the position.
    template <class S, class = multi_channel_detail::IsSample<S>> void putcol(int x, int y, S const& sample) {
        for (int i = 0; i < counters.rgbCount; ++i)
            colour[i]->putcol(x, y, sample.c[counters.rgbSlots[i]]);
        for (int i = 0; i < counters.floatCount; ++i)
            floats[i]->putcol(x, y, sample.floatChannel(counters.floatSlots[i]));
    }
    template <class S, class = multi_channel_detail::IsSample<S>> void addcol(int x, int y, S const& sample) {
        for (int i = 0; i < counters.rgbCount; ++i) {
            rgb& p = colour[i]->at(x, y);
            rgb const& s = sample.c[counters.rgbSlots[i]];
            p.r += s.r;
            p.g += s.g;
            p.b += s.b;
        }
        for (int i = 0; i < counters.floatCount; ++i)
            floats[i]->at(x, y).v += sample.floatChannel(counters.floatSlots[i]);
    }
    template <class S, class = multi_channel_detail::IsSample<S>> void getcol(int x, int y, S* sample) const {
        sample->clear();
        for (int i = 0; i < counters.rgbCount; ++i)
            colour[i]->getcol(x, y, &sample->c[counters.rgbSlots[i]]);
        for (int i = 0; i < counters.floatCount; ++i)
            sample->floatChannel(counters.floatSlots[i]) = floats[i]->at(x, y).v;
    }

    // Splats a sample at a sub-pixel position through the filter set's pixel filter: colour
    // buffers through its colour filterer (addRgb), float buffers through its grey one (addGray).
    // A position whose x or y is not above 0 adds nothing.
    template <class Filters, class S>
    void addPointFiltered(Filters const& filters, vec2d const& position, S const& sample) {
        if (!(position.x > 0.0f) || !(position.y > 0.0f)) return;
        for (int i = 0; i < counters.rgbCount; ++i)
            filters.addRgb(*colour[i], position, sample.c[counters.rgbSlots[i]]);
        for (int i = 0; i < counters.floatCount; ++i)
            filters.addGray(*floats[i], position, sample.floatChannel(counters.floatSlots[i]));
    }

    // Saves the set under one name pattern: through the image module's multi-channel save when it
    // takes the set (its answer, 0 or more), else one file per channel (1 when all were written,
    // 0 at the first failure). saveColour 0 leaves the colour image out.
    int saveFormatedFilename(RenderOutputNames const& view, char const* name, int frame,
                             bmp_save_options const& options, char saveColour) const;
    // One file per channel: the colour image under the pattern's own name (with alpha embedded
    // when the options ask and the colour image is written), every other channel under the
    // pattern with its keyword; false at the first file that fails (earlier files stay).
    bool saveFormatedFilenameMultiFile(RenderOutputNames const& view, char const* name, int frame,
                                       bmp_save_options const& options, char saveColour) const;

    // The buffer of a colour slot or a float slot (first match of the table), or null.
    BitmapFloatRGB* colourBuffer(int slot) const;
    BitmapFloatGray* floatBuffer(int slot) const;

    MultiBuffersCounters counters;
    BitmapFloatRGB** colour = nullptr;  // owned buffers, counters.rgbCount of them
    BitmapFloatGray** floats = nullptr; // owned buffers, counters.floatCount of them

protected:
    // Deletes the arrays only (the buffers are somebody else's business).
    void dropArrays();
};

// The same buffer set for a caller that manages the channel buffers itself: it lays out empty
// buffer objects; the caller sets the slot entries and may put buffers of its own in the arrays.
// On destruction the set deletes the buffers it created that are still in its arrays and leaves
// every other one alone: a buffer the caller put in stays the caller's, and one the caller took
// out became the caller's.
class BitmapMultiChannelExternal : public BitmapMultiChannel {
public:
    explicit BitmapMultiChannelExternal(MultiBuffersCounters const& counters);
    ~BitmapMultiChannelExternal() override;

private:
    BitmapFloatRGB* createdColour_[colourSlotCount] = {};
    BitmapFloatGray* createdFloats_[floatSlotCount] = {};
};
