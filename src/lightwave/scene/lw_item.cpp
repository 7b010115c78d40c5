// The common face of the items a LightWave scene file creates: ids, parent ids, descriptions and
// the default property operations the scene reader fills them through.
#include "lightwave/scene/lw_item.h"

#include <cstdio>

#include "lightwave/object/lwo2_blok.h"

void AnimLwItem::setId(uint32_t id) {
    hostId = id;
    char text[16];
    std::snprintf(text, sizeof text, "lw:%X", id);
    setName(text);
}

void AnimLwItem::setParentId(uint32_t id) {
    parentId = id;
    char text[16];
    std::snprintf(text, sizeof text, "lw:%X", id);
    setParentName(text);
}

const char* AnimLwItem::getDescription() {
    static const char* const words[] = {"object", "light", "camera", "bone"};
    const int k = kind();
    description = k >= kindObject && k <= kindBone ? words[k - 1] : "item";
    description += " '";
    description += displayName();
    description += "'";
    return description.c_str();
}

t_string AnimLwItem::groupName(const char* prefix) const {
    char id[16];
    std::snprintf(id, sizeof id, "%X/", hostId);
    t_string name(prefix);
    name += id;
    name += displayName();
    return name;
}

void AnimLwItem::set_clipmap(OsLwo2TextureBloks* bloks) {
    delete bloks;
}
