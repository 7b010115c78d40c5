// A four-channel key curve as the gradient textures read it: red, green and blue at a position,
// and any one channel alone. The animated envelopes of imported scenes implement it; textures
// only read it, from any number of render threads at once.
#pragma once

#include "core/rgb.h"

class KeyCurve4 {
public:
    // Red, green and blue at the position; the colour's alpha is left as it was.
    virtual void evalEnvelope(float position, rgba& out) const = 0;
    // Channel 0 to 3 at the position.
    virtual float evalChannel(int channel, float position) const = 0;

protected:
    KeyCurve4() = default;
    KeyCurve4(KeyCurve4 const&) = default;
    KeyCurve4& operator=(KeyCurve4 const&) = default;
    ~KeyCurve4() = default;
};
