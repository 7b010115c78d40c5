// Animated scene items as the script symbols see them: use-counted items with
// a name and a description; envelope-driven items also show their keys. The
// animated scene builds its items on these classes.
#pragma once

#include <cstdint>

#include "core/t_string.h"
#include "core/use_counted.h"

class PGTextStream;
class AnimEnvelopeObject;

class AnimObject : public UseCounted<AnimObject> {
public:
    AnimObject() = default;
    explicit AnimObject(const char* itemName) : name(itemName) {}
    virtual ~AnimObject() {}

    // The envelope-driven view of the item, null for other items.
    virtual AnimEnvelopeObject* isEnvelope() { return nullptr; }
    // Writes a one-line description of the item.
    virtual void displayObjectInfo(PGTextStream& stream) = 0;

    using UseCounted::useCount;
    t_string name;
};

class AnimEnvelopeObject : public AnimObject {
public:
    using AnimObject::AnimObject;
    AnimEnvelopeObject* isEnvelope() override { return this; }
    // Writes the item's envelope keys as a table.
    virtual void showKeys(PGTextStream& stream) = 0;
};
