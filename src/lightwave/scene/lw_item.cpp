#include "lightwave/scene/lw_item.h"

#include <cstdio>

void AnimLwItem::setId(uint32_t id) {
    hostId = id;
    char text[16];
    std::snprintf(text, sizeof text, "lw:%X", id);
    setName(text);
}
