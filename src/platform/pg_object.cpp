// The intrusive use count of platform objects.
#include "platform/pg_object.h"

void PGObject::increaseUseCount() const {
    ++useCount_;
}

void PGObject::decreaseUseCount() const {
    // Only the drop that lands exactly on zero destroys: a count that went
    // negative (an object released without ever being taken) stays alive.
    if (--useCount_ == 0) delete this;
}
