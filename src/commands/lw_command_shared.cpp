// The readers and marks shared by the files of the `lw` command.
#include <cstdint>

#include "commands/lw_command_internal.h"
#include "commands/sett_arguments.h"
#include "instance/vorn_script_parser.h"
#include "lightwave/anim_scene_lw.h"

namespace lw_cmd {

void setOption(AnimSceneLW& scene, int32_t bit, bool on) {
    scene.options = on ? (scene.options | bit) : (scene.options & ~bit);
}

// Marks the items of a kind (0 objects, 1 lights, 2 cameras; -1 every item) for a new add of their
// surfaces, and with geometry of their geometry too.
void invalidateType(AnimSceneLW& scene, int kind, bool geometry) {
    if (kind < 0) {
        for (AnimSceneNode* n = scene.firstItem(); n; n = n->next)
            n->item->setDirtyFlagSurfaces(true);
        return;
    }
    // Every item of the kind, whatever its id: files that give ids number their items themselves.
    for (AnimSceneNode* n = scene.firstItem(); n; n = n->next) {
        AnimLwItem* item = AnimLwItem::from(n->item);
        if (!item || item->kind() != kind + 1) continue;
        item->setDirtyFlagSurfaces(true);
        if (geometry) item->setDirtyFlagGeometry(true);
    }
}

// An item id: read as a number whose low 32 bits name the item.
uint32_t readItemId(VornScriptParser& p, const char* name) {
    void* id = nullptr;
    p.setnum(id);
    if (name) p.storeMeta(ParserInterface::metaName, name);
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(id));
}

void readText(VornScriptParser& p, t_string& target, const char* name) {
    p.get_stringable(target);
    if (name) p.storeMeta(ParserInterface::metaName, name);
}

// An optional "bool" whose default the reference shows.
bool readOptionalBool(VornScriptParser& p, const char* name) {
    return settings_args::readOptionalInt(p, name, 0) != 0;
}

} // namespace lw_cmd
