// Animated scene items as the script symbols see them: use-counted items with
// a name and a description; envelope-driven items also show their keys. The
// animated scene builds its items on these classes.
#pragma once

#include <cstdint>

#include "core/t_string.h"

class PGTextStream;
class AnimEnvelopeObject;

class AnimObject {
public:
    AnimObject() = default;
    explicit AnimObject(const char* itemName) : name(itemName) {}
    AnimObject(const AnimObject&) = delete;
    AnimObject& operator=(const AnimObject&) = delete;
    virtual ~AnimObject() {}

    void addUse() { ++useCount; }
    // Releases one use; the last one deletes the item.
    void dropUse() {
        if (useCount <= 1)
            delete this;
        else
            --useCount;
    }

    // The envelope-driven view of the item, null for other items.
    virtual AnimEnvelopeObject* isEnvelope() { return nullptr; }
    // Writes a one-line description of the item.
    virtual void displayObjectInfo(PGTextStream& stream) = 0;

    uint64_t useCount = 0;
    t_string name;
};

class AnimEnvelopeObject : public AnimObject {
public:
    using AnimObject::AnimObject;
    AnimEnvelopeObject* isEnvelope() override { return this; }
    // Writes the item's envelope keys as a table.
    virtual void showKeys(PGTextStream& stream) = 0;
};
