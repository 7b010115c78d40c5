// Envelopes: animated values made of keys with interpolation shapes and a behaviour before the
// first and after the last key, and the allocator that holds their keys.
#include "lightwave/scene/envelope.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "core/t_string.h"
#include "platform/text_stream.h"

// Keys are handed out by whole frames of one allocator; a key count that is a multiple of the
// alignment keeps every key on its own boundary, so the allocator's count is the key count.
static_assert(sizeof(EnvelopeKey) % 8 == 0, "keys must tile the allocator's frames without padding");

void EnvelopeKey::init(float v, float t, int s, float p1, float p2, float p3, float p4, float p5, float) {
    value = v;
    time = t;
    shape = s;
    // The links stay: readers take a key from addkey, which has already linked it, and fill it
    // here. Clearing them would cut the key out of its list.
    param[0] = param[1] = param[2] = param[3] = 0.0f;
    if (s == shapeBezier2d) {
        param[0] = p1;
        param[1] = p2;
        param[2] = p3;
        param[3] = p4;
        return;
    }
    if (s == shapeTcb) {
        tension = p1;
        continuity = p2;
        bias = p3;
    }
    param[0] = p4;
    param[1] = p5;
}

// ---- holders ----

EnvlMultiHolder::EnvlMultiHolder() : keys(4096, 4, 0) {}

EnvlMultiHolder::~EnvlMultiHolder() {
    keys.free();
}

EnvelopeKey* EnvlMultiHolder::alloc() {
    return keys.alloc();
}

void EnvlMultiHolder::free(EnvelopeKey*) {
    if (++freed >= keys.getCount()) {
        keys.free();
        freed = 0;
    }
}

EnvlExtMultiByteHolder* EnvlExtMultiByteHolder::create(MultiByteVornAllocator& arena) {
    void* place = arena.allocAligned(sizeof(EnvlExtMultiByteHolder), alignof(EnvlExtMultiByteHolder));
    return place ? new (place) EnvlExtMultiByteHolder(arena) : nullptr;
}

EnvelopeKey* EnvlExtMultiByteHolder::alloc() {
    void* place = allocator->allocAligned(sizeof(EnvelopeKey), 0);
    if (!place) return nullptr;
    std::memset(place, 0, sizeof(EnvelopeKey));
    return static_cast<EnvelopeKey*>(place);
}

// ---- one channel ----

EnvelopeCore::~EnvelopeCore() {
    clearKeys();
    setHolder(nullptr);
}

EnvlHolder* EnvelopeCore::allocDefaultHolder() {
    return new (std::nothrow) EnvlMultiHolder();
}

void EnvelopeCore::setHolder(EnvlHolder* h) {
    if (h == holder) return;
    if (h) h->addUse();
    EnvlHolder* old = holder;
    if (first) {
        // A key belongs to the holder it came from, which may go with its last release: the keys
        // move over as copies taken from the new holder.
        EnvelopeKey* k = first;
        first = last = nullptr;
        count = 0;
        while (k) {
            EnvelopeKey* next = k->next;
            if (EnvelopeKey* c = h ? h->alloc() : nullptr) {
                *c = *k;
                link(c, last);
            }
            if (old) old->free(k);
            k = next;
        }
    }
    holder = h;
    if (old) old->dropUse();
}

bool EnvelopeCore::ensureHolder() {
    if (!holder) setHolder(allocDefaultHolder());
    return holder != nullptr;
}

void EnvelopeCore::clearKeys() {
    EnvelopeKey* k = first;
    first = last = nullptr;
    count = 0;
    while (k) {
        EnvelopeKey* next = k->next;
        if (holder) holder->free(k);
        k = next;
    }
}

// Links the key behind `after`, or at the front when after is null.
void EnvelopeCore::link(EnvelopeKey* key, EnvelopeKey* after) {
    key->prev = after;
    key->next = after ? after->next : first;
    if (key->next)
        key->next->prev = key;
    else
        last = key;
    if (after)
        after->next = key;
    else
        first = key;
    ++count;
}

EnvelopeKey* EnvelopeCore::addkey() {
    if (!ensureHolder()) return nullptr;
    EnvelopeKey* key = holder->alloc();
    if (key) link(key, last);
    return key;
}

EnvelopeKey* EnvelopeCore::insertKeyTemplate(const EnvelopeKey& t, float value) {
    if (!ensureHolder()) return nullptr;
    EnvelopeKey* key = holder->alloc();
    if (!key) return nullptr;
    key->value = value;
    key->time = t.time;
    key->shape = t.shape;
    key->tension = t.tension;
    key->continuity = t.continuity;
    key->bias = t.bias;
    for (int i = 0; i < 4; i++)
        key->param[i] = t.param[i];

    const float when = t.time;
    if (!first || when >= last->time) {
        link(key, last);
    } else if (when < first->time) {
        link(key, nullptr);
    } else {
        EnvelopeKey* at = first;
        while (at->next && when > at->next->time)
            at = at->next;
        link(key, at);
    }
    return key;
}

void EnvelopeCore::copyTo(EnvelopeCore& target) const {
    if (&target == this) return;
    target.clearKeys();
    for (const EnvelopeKey* k = first; k; k = k->next) {
        EnvelopeKey* c = target.addkey();
        if (!c) return;
        c->value = k->value;
        c->time = k->time;
        c->shape = k->shape;
        c->tension = k->tension;
        c->continuity = k->continuity;
        c->bias = k->bias;
        for (int i = 0; i < 4; i++)
            c->param[i] = k->param[i];
    }
}

// ---- evaluation ----

namespace {

// Outgoing tangent of the span k0..k1, by k0's shape.
float outgoing(const EnvelopeKey& k0, const EnvelopeKey& k1) {
    switch (k0.shape) {
    case EnvelopeKey::shapeTcb: {
        const float a = (1.0f - k0.tension) * (1.0f + k0.continuity) * (1.0f + k0.bias);
        const float b = (1.0f - k0.tension) * (1.0f - k0.continuity) * (1.0f - k0.bias);
        const float d = k1.value - k0.value;
        if (k0.prev)
            return ((k1.time - k0.time) / (k1.time - k0.prev->time)) *
                   (a * (k0.value - k0.prev->value) + b * d);
        return b * d;
    }
    case EnvelopeKey::shapeHermite:
    case EnvelopeKey::shapeBezier:
        if (k0.prev) return k0.param[1] * ((k1.time - k0.time) / (k1.time - k0.prev->time));
        return k0.param[1];
    case EnvelopeKey::shapeLinear:
        if (k0.prev) return ((k1.time - k0.time) / (k1.time - k0.prev->time)) * (k1.value - k0.prev->value);
        return k1.value - k0.value;
    case EnvelopeKey::shapeBezier2d: {
        const float span = (k1.time - k0.time) * k0.param[3];
        return std::fabs(k0.param[2]) > 0.00001f ? span / k0.param[2] : span * 100000.0f;
    }
    default:
        return 0.0f;
    }
}

// Incoming tangent of the span k0..k1, by k1's shape.
float incoming(const EnvelopeKey& k0, const EnvelopeKey& k1) {
    switch (k1.shape) {
    case EnvelopeKey::shapeTcb: {
        const float a = (1.0f - k1.tension) * (1.0f - k1.continuity) * (1.0f + k1.bias);
        const float b = (1.0f - k1.tension) * (1.0f + k1.continuity) * (1.0f - k1.bias);
        const float d = k1.value - k0.value;
        if (k1.next)
            return ((k1.time - k0.time) / (k1.next->time - k0.time)) *
                   (b * (k1.next->value - k1.value) + a * d);
        return a * d;
    }
    case EnvelopeKey::shapeHermite:
    case EnvelopeKey::shapeBezier:
        if (k1.next) return k1.param[0] * ((k1.time - k0.time) / (k1.next->time - k0.time));
        return k1.param[0];
    case EnvelopeKey::shapeLinear:
        if (k1.next) return ((k1.time - k0.time) / (k1.next->time - k0.time)) * (k1.next->value - k0.value);
        return k1.value - k0.value;
    case EnvelopeKey::shapeBezier2d: {
        const float span = (k1.time - k0.time) * k1.param[1];
        return std::fabs(k1.param[0]) > 0.00001f ? span / k1.param[0] : span * 100000.0f;
    }
    default:
        return 0.0f;
    }
}

float bezier(float c0, float c1, float c2, float c3, float s) {
    const float c = 3.0f * (c1 - c0);
    const float b = 3.0f * (c2 - c1) - c;
    const float a = c3 - c0 - c - b;
    return a * s * s * s + b * s * s + c * s + c0;
}

// The two-dimensional Bezier span k0..k1 at a time inside it.
float bezier2d(const EnvelopeKey& k0, const EnvelopeKey& k1, float time) {
    const float x0 = k0.time, y0 = k0.value;
    float x1, y1;
    if (k0.shape == EnvelopeKey::shapeBezier2d) {
        x1 = k0.time + k0.param[2];
        y1 = k0.value + k0.param[3];
    } else {
        x1 = k0.time + (k1.time - k0.time) * 0.33333334f;
        y1 = k0.value + k0.param[1] * 0.33333334f;
    }
    const float x2 = k1.time + k1.param[0], y2 = k1.value + k1.param[1];
    const float x3 = k1.time, y3 = k1.value;

    // Bisection on the curve parameter until the curve's time is within 0.0001 of the time. Where
    // single precision cannot get that close (large times, handles that fold the time curve back)
    // it stops once the interval can no longer shrink and keeps the last midpoint.
    float s0 = 0.0f, s1 = 1.0f, s;
    for (;;) {
        s = s0 + (s1 - s0) * 0.5f;
        if (s == s0 || s == s1) break;
        const float x = bezier(x0, x1, x2, x3, s);
        if (std::fabs(time - x) <= 0.0001f) break;
        if (x > time)
            s1 = s;
        else
            s0 = s;
    }
    return bezier(y0, y1, y2, y3, s);
}

// Number of whole periods between the reduced time and the time, rounded to the nearest integer.
// Kept as a double: far times give counts beyond any integer type.
double copyCount(float reduced, float time, float period) {
    const float q = (reduced - time) / period;
    return std::trunc(reduced > time ? q + 0.5 : q - 0.5);
}

// Oscillation: the keyed interval runs forward in the copies of even number and backward in the
// odd ones, counted from the first key, so the curve meets itself at both ends of every copy.
// Counted from time 0 instead, a first key away from 0 would mirror into times outside the keys.
// The phase is taken in double precision; at far times, where that has lost the phase too, the
// result is still held to the keyed interval.
float oscillated(float time, float first, float last, float period) {
    const double p = period;
    const double since = static_cast<double>(time) - first;
    const double copies = std::floor(since / p);
    double into = since - copies * p;
    if (!(into >= 0.0))
        into = 0.0;
    else if (into > p)
        into = p;
    const bool backward = std::fmod(copies, 2.0) != 0.0;
    const float t = static_cast<float>(backward ? last - into : first + into);
    return t < first ? first : (t > last ? last : t);
}

} // namespace

float EnvelopeCore::evalEnvelope(float time, float def) const {
    if (!first) return def;
    if (!first->next) return first->value;

    const EnvelopeKey& f = *first;
    const EnvelopeKey& l = *last;
    const float period = l.time - f.time;
    float offset = 0.0f;

    const bool before = time < f.time;
    if (before || time > l.time) {
        const int behaviour = before ? pre : post;
        switch (behaviour) {
        case behReset:
            return 0.0f;
        case behConstant:
            return before ? f.value : l.value;
        case behRepeat:
        case behOscillate:
        case behOffsetRepeat: {
            if (period == 0.0f) {
                time = f.time;
                break;
            }
            if (behaviour == behOscillate) {
                time = oscillated(time, f.time, l.time, period);
                break;
            }
            float reduced =
                static_cast<float>(f.time + time - period * std::floor(static_cast<double>(time / period)));
            // Mathematically the reduced time lies within the keys; at far times rounding can push it
            // out by whole spans, where the curve would be extrapolated. It is held to the keys.
            if (!(reduced >= f.time))
                reduced = f.time;
            else if (reduced > l.time)
                reduced = l.time;
            if (behaviour == behRepeat) {
                time = reduced;
                break;
            }
            offset = -static_cast<float>(copyCount(reduced, time, period)) * (l.value - f.value);
            time = reduced;
            break;
        }
        case behLinear: {
            // A span of zero length has no slope: the value continues flat.
            if (before) {
                const EnvelopeKey& n = *f.next;
                if (n.time == f.time) return f.value;
                return f.value + (time - f.time) * outgoing(f, n) / (n.time - f.time);
            }
            const EnvelopeKey& p = *l.prev;
            if (l.time == p.time) return l.value;
            return l.value + (time - l.time) * incoming(p, l) / (l.time - p.time);
        }
        default:
            break;
        }
    }

    // The span search stops at the last span: a time past it (keys appended out of order, an
    // unknown behaviour, a mirrored time beyond the last key) holds the last key's value.
    const EnvelopeKey* k0 = first;
    while (k0->next->next && time > k0->next->time)
        k0 = k0->next;
    const EnvelopeKey& a = *k0;
    const EnvelopeKey& b = *k0->next;
    if (time == a.time) return a.value + offset;
    if (time >= b.time || a.time == b.time) return b.value + offset;

    const float t = (time - a.time) / (b.time - a.time);
    switch (b.shape) {
    case EnvelopeKey::shapeTcb:
    case EnvelopeKey::shapeHermite:
    case EnvelopeKey::shapeBezier: {
        const float t2 = t * t;
        const float t3 = t * t2;
        const float h2 = 3.0f * t2 - 2.0f * t3;
        const float h1 = 1.0f - h2;
        const float h4 = t3 - t2;
        const float h3 = h4 - t2 + t;
        return h1 * a.value + h2 * b.value + h3 * outgoing(a, b) + h4 * incoming(a, b) + offset;
    }
    case EnvelopeKey::shapeLinear:
        return a.value + t * (b.value - a.value) + offset;
    case EnvelopeKey::shapeStepped:
        return a.value + offset;
    case EnvelopeKey::shapeBezier2d:
        return bezier2d(a, b, time) + offset;
    default:
        return offset;
    }
}

// ---- key table ----

namespace {

void writeRight(PGTextStream& s, const char* text, int width) {
    t_string field(text);
    field.fillToLength(width, ' ', true);
    s << field.c_str();
}

void writeNumber(PGTextStream& s, double value, int width) {
    t_string number;
    number.float_init(value, 0, 4, 0);
    writeRight(s, number.c_str(), width);
}

} // namespace

void EnvelopeCore::showKeys(PGTextStream& s, const EnvelopeCore* channels, int n, const char* const* labels,
                            const float* multipliers) {
    if (n < 0 || !channels) n = 0;
    s << "        time";
    for (int c = 0; c < n; c++) {
        s << "|";
        if (labels) {
            writeRight(s, labels[c], 6);
        } else {
            t_string index;
            index.int_init(c);
            writeRight(s, index.c_str(), 6);
        }
    }
    s << pgtsEndLine;
    s << "       -----";
    for (int c = 0; c < n; c++)
        s << "+------";
    s << pgtsEndLine;

    unsigned long rows = 0;
    float shown = -FLT_MAX;
    for (;;) {
        bool found = false;
        float next = 0.0f;
        for (int c = 0; c < n; c++)
            for (const EnvelopeKey* k = channels[c].first; k; k = k->next)
                if (k->time > shown && (!found || k->time < next)) {
                    next = k->time;
                    found = true;
                }
        if (!found) break;
        shown = next;
        ++rows;
        s << "    ";
        writeNumber(s, shown, 8);
        for (int c = 0; c < n; c++) {
            s << "|";
            const EnvelopeKey* k = channels[c].first;
            while (k && k->time != shown)
                k = k->next;
            if (k)
                writeNumber(s, multipliers ? k->value * multipliers[c] : k->value, 6);
            else
                s << "      ";
        }
        s << pgtsEndLine;
    }
    s << "     Total key steps:" << rows << pgtsEndLine;
}

// ---- channel groups ----

void EnvelopesBase::init(EnvelopeCore* channelArray, int count, EnvlHolder* h) {
    channels = channelArray;
    n = count;
    if (!h) h = EnvelopeCore::allocDefaultHolder();
    // Keep the holder alive while the channels switch over to it.
    if (h) h->addUse();
    for (int i = 0; i < n; i++)
        channels[i].setHolder(h);
    if (h) h->dropUse();
}

void EnvelopesBase::insertChannelKey(const EnvelopeKey& keyTemplate, int c, float value) {
    if (EnvelopeCore* e = channel(c)) e->insertKeyTemplate(keyTemplate, value);
}

void Envelope4::evalEnvelope(float position, rgba& out) const {
    out.r = channels[0].evalEnvelope(position, 0.0f);
    out.g = channels[1].evalEnvelope(position, 0.0f);
    out.b = channels[2].evalEnvelope(position, 0.0f);
}

Envelope4* Envelope4::copy(MultiByteVornAllocator& arena) const {
    EnvlExtMultiByteHolder* h = EnvlExtMultiByteHolder::create(arena);
    if (!h) return nullptr;
    void* place = arena.allocAligned(sizeof(Envelope4), alignof(Envelope4));
    if (!place) return nullptr;
    Envelope4* e = new (place) Envelope4(h);
    e->addUse(); // the arena's own hold: links to the copy never free arena memory
    for (int i = 0; i < 4; i++)
        ch[i].copyTo(e->ch[i]);
    return e;
}

const char* const EnvelopePosHpbScl::labels[9] = {"X", "Y", "Z", "H", "P", "B", "scaleX", "scaleY", "scaleZ"};
const float EnvelopePosHpbScl::multipliers[9] = {
    1.0f, 1.0f, 1.0f, 57.295780181884766f, 57.295780181884766f, 57.295780181884766f, 1.0f, 1.0f, 1.0f};

void EnvelopePosHpbScl::insertKey(const EnvelopeKey& t, const vec& p) {
    for (int i = 0; i < 3; i++)
        ch[i].insertKeyTemplate(t, p[i]);
}

void EnvelopePosHpbScl::insertKey(const EnvelopeKey& t, const vec_hpb_scl& r) {
    for (int i = 0; i < 3; i++)
        ch[3 + i].insertKeyTemplate(t, r.hpb[i]);
    for (int i = 0; i < 3; i++)
        ch[6 + i].insertKeyTemplate(t, r.scl[i]);
}

void EnvelopePosHpbScl::updateCoords(float time, AnimPosition& out) const {
    out.pos =
        vec(ch[0].evalEnvelope(time, 0.0f), ch[1].evalEnvelope(time, 0.0f), ch[2].evalEnvelope(time, 0.0f));
    HPBrad2axis(ch[3].evalEnvelope(time, 0.0f), ch[4].evalEnvelope(time, 0.0f),
                ch[5].evalEnvelope(time, 0.0f), &out.ax);
    out.ax.dot_multiply(
        vec(ch[6].evalEnvelope(time, 1.0f), ch[7].evalEnvelope(time, 1.0f), ch[8].evalEnvelope(time, 1.0f)));
}

void EnvelopePosHpbScl::showKeys(PGTextStream& stream) const {
    EnvelopeCore::showKeys(stream, ch, 9, labels, multipliers);
}
