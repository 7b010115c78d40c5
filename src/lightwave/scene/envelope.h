// Envelopes: animated values made of keys (time, value, interpolation shape) with a behaviour
// before the first and after the last key. They drive item motion, animated light and camera
// values, the ambient colour and the colour gradients of texture layers.
//
// Keys come from a key holder shared by the channels of one envelope: either a frame allocator of
// its own that empties itself when every key has come back, or a caller's byte arena that keeps
// everything until the arena goes. Evaluation only reads keys, so render threads may evaluate while
// nothing changes the envelope.
#pragma once

#include <cstdint>

#include "core/multi_allocator.h"
#include "core/rgb.h"
#include "core/use_counted.h"
#include "core/vec.h"
#include "shading/key_curve.h"

class PGTextStream;

// The byte arena of an object group: everything placed in it lives until the arena is freed.
using MultiByteVornAllocator = MultiAllocator<char>;

// A position and an axis set: an item's placement at one time.
struct AnimPosition {
    vec pos;
    axis ax;
};

// One key. A plain record: the holders hand keys out zero-filled.
struct EnvelopeKey {
    // Interpolation shapes; the shape of a key governs the span that ends at it.
    enum Shape : int32_t {
        shapeTcb = 0,
        shapeHermite = 1,
        shapeBezier = 2,
        shapeLinear = 3,
        shapeStepped = 4,
        shapeBezier2d = 5
    };

    EnvelopeKey* next; // the next key in time order, null for the last
    EnvelopeKey* prev; // the previous key, null for the first
    float value;
    float time; // seconds
    float tension;
    float continuity;
    float bias;
    // Hermite and Bezier: 0 incoming, 1 outgoing tangent. Two-dimensional Bezier: 0/1 incoming
    // handle time/value offset, 2/3 outgoing handle time/value offset.
    float param[4];
    int32_t shape;

    // The six numbers of a key as scene files give them: for shape 5 p1..p4 are the four handle
    // offsets; for shape 0 p1..p3 are tension, continuity and bias; for every shape but 5, p4 and
    // p5 are the incoming and outgoing tangents. p6 is not used. The links are left as they are:
    // readers fill keys that addkey has already put in the list.
    void init(float value, float time, int shape, float p1, float p2, float p3, float p4, float p5, float p6);
};

// The key allocator of one envelope's channels.
class EnvlHolder : public UseCounted<EnvlHolder> {
public:
    virtual ~EnvlHolder() {}
    // A zero-filled key, null when no memory can be had.
    virtual EnvelopeKey* alloc() = 0;
    // Takes a key back.
    virtual void free(EnvelopeKey* key) = 0;

    using UseCounted<EnvlHolder>::useCount;
};

// Keys from a typed frame allocator of its own. Keys are never released one by one: when every key
// handed out has come back the whole allocator is emptied.
class EnvlMultiHolder : public EnvlHolder {
public:
    EnvlMultiHolder();
    ~EnvlMultiHolder() override;
    EnvelopeKey* alloc() override;
    void free(EnvelopeKey* key) override;

    // Keys handed out since the allocator was last emptied, and keys returned of those.
    uint64_t handedOut() const { return keys.getCount(); }
    uint64_t returned() const { return freed; }

private:
    MultiAllocatorTemplate<EnvelopeKey, MultiAllocatorSmallBase> keys;
    uint64_t freed = 0;
};

// Keys from a caller's byte arena; the holder itself lives in that arena too. Nothing is released
// before the arena: free does nothing, and the holder's last release only runs its destructor.
class EnvlExtMultiByteHolder : public EnvlHolder {
public:
    // Places a holder over the arena in the arena; null when the arena has no room.
    static EnvlExtMultiByteHolder* create(MultiByteVornAllocator& arena);

    EnvelopeKey* alloc() override;
    void free(EnvelopeKey*) override {}

    // The arena owns the memory.
    static void operator delete(void*) {}

private:
    explicit EnvlExtMultiByteHolder(MultiByteVornAllocator& arena) : allocator(&arena) {}
    MultiByteVornAllocator* allocator;
};

// One animated channel: a doubly linked list of keys in non-decreasing time order, the holder they
// come from, and the behaviours before the first and after the last key.
class EnvelopeCore {
public:
    enum Behaviour : int32_t {
        behReset = 0,
        behConstant = 1,
        behRepeat = 2,
        behOscillate = 3,
        behOffsetRepeat = 4,
        behLinear = 5
    };

    EnvelopeCore() = default;
    EnvelopeCore(const EnvelopeCore&) = delete;
    EnvelopeCore& operator=(const EnvelopeCore&) = delete;
    // Returns every key to the holder and drops the holder.
    ~EnvelopeCore();

    // Takes a key from the holder (a default holder is made for a channel that has none) and appends
    // it after the last key, whatever its time; null when no key can be had. Readers that add keys
    // in file order fill them with EnvelopeKey::init.
    EnvelopeKey* addkey();
    // Inserts a copy of the template at its time, keeping the keys in time order, with the given
    // value; a key at the time of the last key goes after it. Null when no key can be had.
    EnvelopeKey* insertKeyTemplate(const EnvelopeKey& keyTemplate, float value);
    // Returns every key to the holder; the holder stays.
    void clearKeys();
    // Replaces the target's keys by copies of this channel's keys (behaviours are not copied).
    void copyTo(EnvelopeCore& target) const;
    // Binds the channel to a holder (counted), releasing the one it had.
    void setHolder(EnvlHolder* h);
    EnvlHolder* getHolder() const { return holder; }

    static EnvlHolder* allocDefaultHolder();

    // The value at a time; def when the channel has no keys. Evaluation takes the same time
    // whatever the time given: behaviours reduce far times in one step.
    float evalEnvelope(float time, float def) const;

    // Writes a key table of n channels: one row per distinct key time. labels and multipliers may
    // each be null.
    static void showKeys(PGTextStream& stream, const EnvelopeCore* channels, int n, const char* const* labels,
                         const float* multipliers);

    EnvelopeKey* first = nullptr;
    EnvelopeKey* last = nullptr;
    EnvlHolder* holder = nullptr;
    int32_t identifier = 0; // envelope index given by an object file, 0 otherwise
    int32_t count = 0;      // number of keys in the list
    int32_t pre = behConstant;
    int32_t post = behConstant;

private:
    bool ensureHolder();
    void link(EnvelopeKey* key, EnvelopeKey* after);
};

// A group of channels sharing one key holder, use-counted for the links its users keep.
class EnvelopesBase : public UseCounted<EnvelopesBase> {
public:
    EnvelopesBase() = default;
    EnvelopesBase(const EnvelopesBase&) = delete;
    EnvelopesBase& operator=(const EnvelopesBase&) = delete;
    virtual ~EnvelopesBase() {}

    // Binds the channel array; a null holder means a new holder of the envelope's own. Every channel
    // whose holder differs takes a counted reference to the given one, releasing its old one.
    void init(EnvelopeCore* channelArray, int n, EnvlHolder* h);
    // Inserts a key into one channel; an index outside the channels does nothing.
    void insertChannelKey(const EnvelopeKey& keyTemplate, int channel, float value);

    EnvelopeCore* channel(int i) const { return i >= 0 && i < n ? &channels[i] : nullptr; }
    int channelCount() const { return n; }

    using UseCounted<EnvelopesBase>::useCount;

protected:
    EnvelopeCore* channels = nullptr;
    int n = 0;
};

// An envelope of N embedded channels. The channels are destroyed from the last to the first.
template <int N> class EnvelopeN : public EnvelopesBase {
public:
    // A null holder gives the envelope a holder of its own.
    explicit EnvelopeN(EnvlHolder* h = nullptr) { init(ch, N, h); }
    ~EnvelopeN() override {}

protected:
    EnvelopeCore ch[N];
};

// Red, green and blue: animated colours.
class Envelope3 : public EnvelopeN<3> {
public:
    using EnvelopeN<3>::EnvelopeN;
};

// Red, green, blue and alpha: the colour gradients of texture layers.
class Envelope4 : public EnvelopeN<4>, public KeyCurve4 {
public:
    using EnvelopeN<4>::EnvelopeN;

    // Red, green and blue at the position (default 0); the colour's alpha is left as it was.
    void evalEnvelope(float position, rgba& out) const override;
    // One channel at the position (default 0).
    float evalChannel(int channel, float position) const override {
        return ch[channel].evalEnvelope(position, 0.0f);
    }
    // A copy placed in the arena with a holder over the same arena, so that it lives exactly as
    // long as the arena (its use count starts at 1 for the arena, links never delete it). Null when
    // the arena has no room.
    Envelope4* copy(MultiByteVornAllocator& arena) const;
};

// The nine motion channels of an item: position x, y, z; heading, pitch, bank (radians); scale x,
// y, z.
class EnvelopePosHpbScl : public EnvelopeN<9> {
public:
    using EnvelopeN<9>::EnvelopeN;

    // One key in channels 0..2 with the vector's components.
    void insertKey(const EnvelopeKey& keyTemplate, const vec& position);
    // One key in channels 3..8 with heading, pitch, bank and the three scales.
    void insertKey(const EnvelopeKey& keyTemplate, const vec_hpb_scl& rotationScale);

    // The placement at a time: position from channels 0..2 (default 0), axes from heading, pitch
    // and bank (default 0) with each row scaled by channels 6..8 (default 1).
    void updateCoords(float time, AnimPosition& out) const;
    // The key table with the channel labels, angles shown in degrees.
    void showKeys(PGTextStream& stream) const;

    static const char* const labels[9];
    static const float multipliers[9];
};
