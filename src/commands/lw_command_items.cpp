// The `lw` sub-commands for the mesh options and instance templates of items.
#include "commands/lw_command_internal.h"

#include <cstdint>
#include <cstdio>

#include "commands/meshes_options_command.h"
#include "commands/sett_arguments.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/object/os_lwo2.h"
#include "lightwave/scene/lw_items.h"
#include "platform/text_stream.h"

namespace lw_cmd {

namespace {

enum ItemOp { opMeshesOptions = 4, opInstanceTemplateItem = 24 };

const settings_args::FlagLine templateFlagLines[] = {
    {"color_filter", AnimNullLw::templateColorFilter, "Instance uses color filtering"},
    {"use_mesh_template", AnimNullLw::templateOnPoints, "Instance uses mesh points as a template"},
    {"use_vmap_template", AnimNullLw::templateOnHostMap, "Instance uses vertex map points as a template"},
};

// An optional item id (none: 0), its default shown in the reference.
uint32_t readOptionalItemId(VornScriptParser& p, const char* name) {
    void* id = nullptr;
    if (p.notLineEnd()) p.setnum(id);
    p.storeMeta(ParserInterface::metaName, name);
    p.storeMeta(ParserInterface::metaDefault, "0");
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(id));
}

// The null item id1 shows copies of the mesh item id2 (0: none) as the flags say.
void setInstanceTemplate(AnimSceneLW& scene, uint32_t id1, uint32_t id2, int32_t flags) {
    PGTextStream& out = scene.instance().out();
    AnimLwItem* item = scene.find_object(id1);
    AnimLwItem* target = id2 ? scene.find_object(id2) : nullptr;
    if (!item) {
        if (id2 == 0) return;
        char name[16];
        std::snprintf(name, sizeof name, "lw:%X", id1);
        out << "**! AnimOb '" << name << "' not found" << pgtsEndLine;
        return;
    }
    AnimLwItem* null = item->is_ae_null();
    if (!null || (target && !target->is_ae_mesh())) {
        out << "**! Bad LW object types" << pgtsEndLine;
        return;
    }
    AnimNullLw::InstanceTemplateData& data = static_cast<AnimNullLw*>(null)->instanceTemplate;
    data.templateItemId = id2;
    data.templateFlags = flags;
    // The copies are placed when the item is added: it is added again at the next update.
    item->setDirtyFlagGeometry(true);
}

} // namespace

bool parseLwItemOp(VornScriptParser& p, int op) {
    AnimSceneLW* scene = p.ki().ascene();
    switch (op) {
    case opMeshesOptions: {
        oslwo_config* config = scene ? scene->osLwoConfig() : nullptr;
        SettingsOsLwo2 ignored;
        // Read in every mode; only an executing parser with a scene stores.
        if (parseLwMeshOptions(p, config && p.executing() ? config->lw : ignored) && config && p.executing())
            config->changed = 1;
        return true;
    }
    case opInstanceTemplateItem: {
        settings_args::describeFlags(p, "Sets up instance template for LW item. Flags are:\n",
                                     templateFlagLines,
                                     sizeof templateFlagLines / sizeof templateFlagLines[0], 20, 7, nullptr);
        const uint32_t id1 = readItemId(p, "id1");
        const uint32_t id2 = readOptionalItemId(p, "id2");
        const int flags = settings_args::readOptionalInt(p, "flags", 0);
        if (p.executing() && scene) setInstanceTemplate(*scene, id1, id2, flags);
        return true;
    }
    default:
        return false;
    }
}

} // namespace lw_cmd
