// Object groups and their octrees: the octree's build settings, statistics and rebuilds, group
// links, instances of instance groups, and the group operations.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>

#include "core/cube.h"
#include "core/t_string.h"
#include "commands/general_commands.h"
#include "commands/sett_arguments.h"
#include "commands/group_attach_set.h"
#include "commands/settings_readers.h"
#include "instance/embedded_scripts.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "render/wsettings.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "scene/group_octree.h"
#include "scene/instance_add.h"
#include "scene/object_holder.h"
#include "scene/octree.h"
#include "scene/scene_holder.h"
#include "script/number_range.h"
#include "script/object_group_handle.h"
#include "script/script_tokens.h"
#include "script/shader_node.h"
#include "script/symbol_name.h"
#include "script/symbol_objects.h"
#include "script/symbols_stack.h"
#include "shading/texture.h"
#include "script/command_numbers.h"

namespace {

// Keyword numbers 1 to 7, shared by "oct" and "gpGpu oct" through parseOctree. The gpGpu command
// keeps its own copies of 3 and 5 and treats the values between them as needing a tree, so a
// reordering must be made in both places.
enum OctOp { octLimits = 1, octBuild, octStats, octShow, octExplorer, octFlags, octInvalidate };
// The two instance kinds ask for a group with a shape node; the two attach kinds set the flag
// handed to sl_group.
enum LinkKind { linkGroup = 1, linkInstance, linkAttachGroup, linkAttachInstance };
// clipMap and timeShift must be written in this order and light ends the list; parseInstanceAdd
// enforces it.
enum InstanceAttribute { attrClipMap = 1, attrTimeShift, attrLight };
// Numbers of the s_group_cmds keywords, counted up from 1, so a new entry in the middle shifts
// those after it away from the keyword table.
enum GroupOp {
    groupClear = 1,
    groupSelect,
    groupRemove,
    groupSelectInstance,
    groupAttachSet,
    groupAdd,
    groupAddInstance,
    groupRemoveAll,
    groupUpdateMaterials,
    groupRemoveUnused
};

// An optional group name (empty when not given).
t_string optionalName(VornScriptParser& p, const char* name) {
    t_string s;
    if (p.notLineEnd()) p.get_stringable(s);
    // Stored whether or not a name was given, so the reference describes the argument in both
    // cases.
    p.storeMeta(ParserInterface::metaName, name);
    return s;
}

vec vector3(VornScriptParser& p, const char* name) {
    vec v = p.get_vec();
    // Follows the read because the name describes the argument just read.
    p.storeMeta(ParserInterface::metaName, name);
    return v;
}

// Makes the group (got or created) the current one and refreshes the group symbols.
bool selectGroup(VornScriptParser& p, const char* groupName, const char* nodeName, char makeNode) {
    SceneHolder& sh = p.sc().sh();
    // A scene file's script names groups of its own.
    t_string ownName(groupName), ownNode(nodeName);
    EmbeddedSceneScope::ownGroupName(p, ownName);
    EmbeddedSceneScope::ownGroupName(p, ownNode);
    // A null name stays null, whatever ownGroupName makes of the empty string, so "no name" is
    // still recognised below.
    const char* name = groupName ? ownName.c_str() : nullptr;
    const char* nodeGroupName = ownNode.c_str();
    ShapeNode* node = nullptr;
    // With a node group given, the wanted group is looked up under that group's shape node; a
    // group without a shape node cannot serve and is an error.
    if (*nodeGroupName) {
        ObjectHolder* nodeGroup = sh.get_oh_safe(nodeGroupName, nullptr, 1);
        node = nodeGroup ? nodeGroup->node : nullptr;
        if (!node) {
            p.throwError("Object group not found");
            return false;
        }
    }
    // With no name, no node and no request for a node, the default group is meant. "group select"
    // without a name gets here with an empty string, removeAll with null, and both select the
    // default group.
    ObjectHolder* group =
        (!name || !*name) && !node && !makeNode ? p.defaultHolder() : sh.get_oh_safe(name, node, makeNode);
    if (!group || !group->handle) {
        p.throwError("Object group not found");
        return false;
    }
    // The selection is kept as a handle, which is why a group without one is refused above. Until
    // this line nothing has been selected, so a failure leaves the previous group current. The
    // symbols are refreshed afterwards because they follow the selection.
    p.currentGroup.set(group->handle);
    p.updateCurrentObjectHolderSymbols();
    return true;
}

// ---- oct

void parseOct(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, "Controls current object group octree.");
    const int op = p.get_enum(p.tokens().s_octree_cmds, "octreeCmds");
    // These are the current settings, not the group's own copy: limits and build write here.
    OctreeBuildSettings* settings = &p.sett().octree;
    Octree* tree = nullptr;
    // A group's tree is made at its first build; until then its statistics are those of a tree
    // without a root, which says that it is empty.
    std::unique_ptr<Octree> unbuilt;
    t_string label;
    if (p.executing()) {
        ObjectHolder* group = p.currentHolder();
        GroupOctree* g = group ? group->octree : nullptr;
        tree = g ? g->tree : nullptr;
        // Just stats gets the temporary tree. Invalidate, show and explorer keep the null and do
        // nothing in parseOctree. The group's own settings are preferred over the current ones,
        // and if the allocation fails the tree stays null and nothing is printed.
        if (g && !tree && op == octStats) {
            unbuilt.reset(new (std::nothrow) Octree(g->settings ? *g->settings : p.sett().octree));
            tree = unbuilt.get();
        }
        // Tested before the handle, so the group that carries the scene's own octree is labelled
        // "<global>" even if it has a name.
        if (g == p.sc().sh().octree())
            label = "<global>";
        else if (group && group->handle)
            label = group->handle->getDisplayableName();
        else
            label = "<unnamed object group>";
    }
    // The temporary tree is freed when this function returns, so parseOctree must not keep the
    // pointer.
    p.parseOctree(op, settings, tree, label.c_str());
}

// ---- groupLink

void parseGroupLink(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, "Creates link to object group");
    SymbolName symbol;
    p.getInitName(symbol);
    // "groupLink" with nothing but a symbol name makes a plain group link, and the group's name is
    // then derived from the symbol.
    int kind = linkGroup;
    t_string name, nodeName;
    if (p.notLineEnd()) {
        kind = p.get_enum(p.tokens().s_grouplink_cmds, "groupLinkTypes");
        name = optionalName(p, "name");
        // The node group is read for the instance kinds alone; for the other two a further
        // argument is left unread.
        if ((kind == linkInstance || kind == linkAttachInstance) && p.notLineEnd()) {
            p.get_stringable(nodeName);
            p.storeMeta(ParserInterface::metaName, "instanceGroupName");
        }
    }
    if (!p.executing()) return;
    SceneHolder& sh = p.sc().sh();
    // A scene file's script links groups of its own.
    EmbeddedSceneScope::ownGroupName(p, name);
    EmbeddedSceneScope::ownGroupName(p, nodeName);
    // Comes after the renaming above, so a generated name is used as getUniqueName returns it.
    if (!name.length()) sh.getUniqueName(name, symbol.get());
    ShapeNode* node = nullptr;
    if (nodeName.length()) {
        ObjectHolder* nodeGroup = sh.get_oh(nodeName.c_str());
        node = nodeGroup ? nodeGroup->node : nullptr;
        if (!node) {
            // A node group that does not exist has no shape node to instance.
            p.throwError("Object group not found");
            return;
        }
    }
    // Passed as 1 or 0 to get_oh_safe, the same argument by which selectGroup asks for an instance
    // group.
    bool const instance = kind == linkInstance || kind == linkAttachInstance;
    ObjectHolder* group = sh.get_oh_safe(name.c_str(), node, instance ? 1 : 0);
    if (!group || !group->handle) {
        p.throwError(ParseError::TypeMismatch);
        return;
    }
    // Reached after every error return, so a failed link leaves the symbol as it was.
    auto* core = new sl_group(group->handle, kind == linkAttachGroup || kind == linkAttachInstance);
    p.replace_symbol(nullptr, symbol, new ScriptSymbol(core));
}

// ---- instanceAdd / instanceLinkAdd

// An instance's placement is kept in floats: a scale factor past 1.8e19 in size (its square
// passes the float range), or three factors whose product passes 3.4e38, cannot be placed. Such a
// scale is finite, and the refusal says it is too large, with those bounds.
void refuseLargeScale(VornScriptParser& p, double const* scale) {
    // Room for about 130 fixed characters and three numbers of at most 13 characters in %g form,
    // such as -1.79769e+308.
    char text[224];
    std::snprintf(text, sizeof text,
                  "Instance scale (%g, %g, %g) is too large: each factor must be between -1.8e19 and "
                  "1.8e19, and their product between -3.4e38 and 3.4e38",
                  scale[0], scale[1], scale[2]);
    p.throwError(text);
}

// Works on the doubles as they were read, before they are narrowed: 1e40 passes here although its
// float is infinite. That difference lets the caller tell a scale that is too large from one that
// is truly infinite or zero.
bool finiteAndNotZero(double const* scale) {
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(scale[i]) || scale[i] == 0.0) return false;
    return true;
}

// The other end of the same floats: a factor below 1.1e-19 in size has a square below the
// smallest normal float, three whose product is below 1.2e-38 a determinant there, and the
// placement could not be turned back to trace rays through it. Such a scale is not zero, and the
// refusal says it is too small, with those bounds.
bool refuseSmallScale(VornScriptParser& p, double const* scale) {
    // Multiplied as doubles, so that the tiny product does not vanish before the comparison.
    // Factors of 1e-13 each pass the test for a single factor, but their product 1e-39 is below
    // 1.2e-38 and is refused. The caller rules out zero first, since zero would be reported here
    // as too small.
    double product = scale[0] * scale[1] * scale[2];
    bool small = std::fabs(product) < 1.2e-38;
    // A single factor can fail while the product is fine: 1e-20, 1e10 and 1e10 multiply to 1, yet
    // the first is below 1.1e-19.
    for (int i = 0; i < 3; ++i)
        small = small || std::fabs(scale[i]) < 1.1e-19;
    if (!small) return false;
    char text[224];
    std::snprintf(text, sizeof text,
                  "Instance scale (%g, %g, %g) is too small: each factor must be at least 1.1e-19 in size, "
                  "and their product at least 1.2e-38",
                  scale[0], scale[1], scale[2]);
    p.throwError(text);
    return true;
}

const char* const helpInstanceLight =
    "'light' (last attribute): the lights of the placed group light the scene from where the instance puts "
    "them,\n"
    "each shading point sampling them minSamples to maxSamples times; without it they give no light.";

// Serves both instanceAdd and instanceLinkAdd, which differ in how the source group is given and
// in the help text. Arguments are read first, with the scale checked right after the placement;
// then come the checks of source, target and nesting, and the target group is opened and changed
// last.
void parseInstanceAdd(VornScriptParser& p, bool byName) {
    p.storeMeta(
        ParserInterface::metaDescription,
        byName ? "Adds object instance to current object group."
               : "Adds object instance specified by group link to current object group.\nThis is faster "
                 "version then 'instanceAdd'. Preferred when lots of instances are added\nsee:\ninstanceAdd");
    // The linked form refers to this text through its 'see:' line.
    if (byName) p.storeMeta(ParserInterface::metaDescription, helpInstanceLight);
    t_string name;
    ObjectHolder* source = p.getGroup(name, byName ? 1 : 0);
    if (byName) p.storeMeta(ParserInterface::metaName, "name");
    // Receives the scale in double precision next to the float placement. The starting ones are
    // finite and not zero, so they pass the checks if nothing is written over them.
    double scaleRead[3] = {1.0, 1.0, 1.0};
    vec_hpb_scl_pos placement = p.get_hpbsclpos(scaleRead);
    p.storeMeta(ParserInterface::metaName, "axes");
    // A finite scale that no float holds is too large, not "not finite".
    if (p.executing() && p.ok() && finiteAndNotZero(scaleRead) && !placement.scl.isFinite()) {
        refuseLargeScale(p, scaleRead);
        return;
    }
    // Placed before checkPlacement so that the message fits the input: 1e-50 becomes 0 as a float,
    // but the script wrote a number that is not zero, and it should be told that it is too small.
    if (p.executing() && p.ok() && finiteAndNotZero(scaleRead) && refuseSmallScale(p, scaleRead)) return;
    // An instance placed at no number is nowhere (or everywhere) in the picture.
    p.checkPlacement(placement, "axes");
    Texture* clip = nullptr;
    int flags = 0;
    AdaptiveVarianceInfo variance;
    // These values go to allocShNode unchanged when no light attribute is given; with one,
    // parseRacc is handed the structure to fill.
    variance.minSamples = 100;
    variance.maxSamples = 100;
    variance.varianceThreshold = 0.0f;
    // The furthest attribute reached: 0 none, 1 clipMap, 2 timeShift. clipMap needs 0 and
    // timeShift needs less than 2, so neither can be repeated, and timeShift may come without
    // clipMap. With timeShift first the state is 2, and a following clipMap fails with
    // WrongAttributeOrder.
    int state = 0;
    while (p.ok() && p.notLineEnd()) {
        int attribute = p.get_enum(p.tokens().s_instanceAddAttribs, "instanceAddAttribs");
        if (!p.ok()) return;
        if (attribute == attrClipMap) {
            if (state >= 1) {
                p.throwError(ParseError::WrongAttributeOrder);
                return;
            }
            ScriptSymbolCore* core = p.gsch();
            // p.ok() comes first because the symbol is used only after a good read. A symbol that
            // yields no texture is an error just when executing; the reference has no real texture
            // to offer.
            if (p.ok() && (!core->get(clip, p.currentHolder()) || !clip)) {
                clip = nullptr;
                if (p.executing()) p.throwError("Texture required");
            }
            state = 1;
        } else if (attribute == attrTimeShift) {
            if (state >= 2) {
                p.throwError(ParseError::WrongAttributeOrder);
                return;
            }
            // Two numbers under one name: the second is described by its default only.
            p.get_double();
            p.storeMeta(ParserInterface::metaName, "timeShift");
            p.storeMeta(ParserInterface::metaDefault, "0");
            p.get_double();
            p.storeMeta(ParserInterface::metaDefault, "1");
            state = 2;
        } else if (attribute == attrLight) {
            // A copy of the current light quality settings, offered to parseRacc as the defaults.
            AdaptiveVarianceInfo defaults = p.sett().lights.lemQuality;
            parseRacc(p, variance, 1, &defaults);
            // Bit 1 marks an instance whose lights shine; the warning at the end tests the same
            // bit.
            flags |= 1;
            // Leaves the while loop, which is what makes light the last attribute.
            break;
        }
    }
    if (!p.executing()) return;
    if (!source) {
        p.throwError("Object group not found");
        return;
    }
    // The shape node is what gets placed, so a root group, made without one, cannot be a source.
    if (!source->node) {
        p.throwError("Object group is not a node");
        return;
    }
    ObjectHolder* target = p.currentHolder();
    if (!target) {
        p.throwError("No current object group");
        return;
    }
    // A node whose groups hold an instance of itself would multiply its work at every level a
    // ray, a box or an area descends: such an instance is refused.
    if (target->node && (source->node == target->node || source->node->holdsInstanceOf(target->node))) {
        // Covers a group placed in itself and a longer loop: if A already holds an instance of B,
        // adding A to B is refused. A target without a node cannot be instanced itself, so it
        // cannot close a loop and skips the test.
        p.throwError("Object group would contain an instance of itself");
        return;
    }
    axis axes;
    // The scale multiplies the rows of the rotation, so row i has the length of factor i and a
    // negative factor mirrors.
    HPBrad2axis(placement.hpb.x, placement.hpb.y, placement.hpb.z, &axes);
    for (int i = 0; i < 3; ++i)
        axes.r[i] = axes.r[i] * placement.scl[i];
    // Catches what the earlier test of single factors lets through: 1e15 three times fits a float
    // each time, but the product 1e45 does not. A zero or infinite factor gets the other message.
    if (!placementIsSolid(axes)) {
        if (finiteAndNotZero(scaleRead) && placementOverflows(axes))
            refuseLargeScale(p, scaleRead);
        else
            p.throwError("Instance scale must be finite and not zero");
        return;
    }
    // Follows the refusals above, so a refused instance does not open the group.
    p.openHolder();
    if (!target->allocShNode(source->node, placement.pos, axes, clip, flags, &variance)) {
        p.throwError(ParseError::NoMemory);
        return;
    }
    // A warning after the fact: the instance has been added and the script goes on.
    if (!(flags & 1) && source->node->holdsLights())
        p.pout() << "**! Lights of group '" << (source->handle ? source->handle->getDisplayableName() : "")
                 << "' give no light through this instance: end instanceAdd with ', light'" << pgtsEndLine;
}

// ---- group

void parseGroup(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription, "Object group operations");
    const int op = p.get_enum(p.tokens().s_group_cmds, "groupOps");
    // Descriptions are stored and arguments read before the executing test in each branch, so the
    // command reference sees them without touching the scene.
    auto describe = [&](const char* text) { p.storeMeta(ParserInterface::metaDescription, text); };
    switch (op) {
    case groupClear:
        describe("Makes current object group empty.");
        if (!p.executing()) return;
        // Previewers are told before the change. The branches that clear, remove or update send
        // 17, those that select or add a group send 1.
        p.previewersNotify(17, 0);
        // The group is emptied but remains the current one, so its symbols are refreshed rather
        // than a new group selected.
        if (ObjectHolder* g = p.currentHolder()) g->free();
        p.updateCurrentObjectHolderSymbols();
        return;
    case groupSelect: {
        describe(
            "Selects given object group as current. If group does not exist, new root group is created.");
        t_string name = optionalName(p, "name");
        if (!p.executing()) return;
        p.previewersNotify(1, 0);
        selectGroup(p, name.c_str(), nullptr, 0);
        return;
    }
    case groupRemove: {
        describe(
            "Removes object group from scene. If instance group has references (instanced objects), group "
            "will be only cleared, not removed.");
        t_string name = optionalName(p, "name");
        if (!p.executing()) return;
        p.previewersNotify(17, 0);
        Scene& s = p.sc();
        ObjectHolder* current = p.currentHolder();
        // A given name decides; without one the current group is removed.
        if (name.length())
            s.removeHolder(name.c_str(), nullptr);
        else
            s.removeHolder(nullptr, current);
        // A removed current group leaves the default group current.
        if (!p.currentHolder()) selectGroup(p, nullptr, nullptr, 0);
        // Needed even though selectGroup refreshes the symbols: when the current group survives,
        // selectGroup is not called.
        p.updateCurrentObjectHolderSymbols();
        return;
    }
    case groupSelectInstance: {
        describe(
            "Selects given object group as current. If group does not exist, new instance group is created.");
        t_string name;
        // Read without a test for the end of the line, since the name is required here, unlike in
        // "group select".
        p.get_stringable(name);
        p.storeMeta(ParserInterface::metaName, "name");
        t_string node = optionalName(p, "subGroupOfNode");
        if (!p.executing()) return;
        p.previewersNotify(1, 0);
        selectGroup(p, name.c_str(), node.c_str(), 1);
        return;
    }
    case groupAttachSet:
        describe("Attaches object set to current group.");
        // Called in every mode, because parseObjectSet reads arguments of its own and does its own
        // executing test.
        parseObjectSet(p, p.get_enum(p.tokens().s_obsts, "objectSet"));
        return;
    case groupAdd:
    case groupAddInstance: {
        describe(op == groupAdd ? "Created new unnamed root group and selects it."
                                : "Created new unnamed instance group and selects it.");
        // Stays empty for "group add", and selectGroup then skips the lookup of a node group.
        t_string node;
        if (op == groupAddInstance) node = optionalName(p, "subGroupOfNode");
        if (!p.executing()) return;
        p.previewersNotify(1, 0);
        t_string name;
        // The fresh name belongs to no group yet, so selectGroup makes a new one instead of
        // finding an old one.
        p.sc().sh().getUniqueName(name, "");
        selectGroup(p, name.c_str(), node.c_str(), op == groupAddInstance ? 1 : 0);
        return;
    }
    case groupRemoveAll:
        describe("Removes all groups from scene.");
        if (!p.executing()) return;
        p.previewersNotify(17, 0);
        p.sc().removeHolders();
        // The old selection went with the groups, so the default group becomes current.
        selectGroup(p, nullptr, nullptr, 0);
        return;
    case groupUpdateMaterials: {
        describe("Updates material of selected group.");
        int flags = settings_args::readOptionalInt(p, "flags", 0);
        if (!p.executing()) return;
        p.previewersNotify(17, 0);
        if (ObjectHolder* g = p.currentHolder()) g->updateMaterials(flags);
        return;
    }
    case groupRemoveUnused: {
        static const settings_args::FlagLine flagLines[] = {
            {"ModeEmptyGroups", 1, "Remove all groups without any geometry"},
            {"ModeUnreferencedInstances", 2, "Remove instances with reference counter equal zero"}};
        settings_args::describeFlags(p, "Removes unused groups from scene. Flag meaning:\n", flagLines, 2, 28,
                                     7, nullptr);
        // The default 3 is 1 + 2: both modes run when no flags are given.
        int flags = settings_args::readOptionalInt(p, "flags", 3);
        if (!p.executing()) return;
        p.previewersNotify(17, 0);
        p.sc().removeUnusedHolders(flags);
        // The clean-up may have removed the current group; the default group then takes over.
        if (!p.currentHolder()) selectGroup(p, nullptr, nullptr, 0);
        p.updateCurrentObjectHolderSymbols();
        return;
    }
    default:
        return;
    }
}

} // namespace

// Shared by the group octree and the engine octree. Arguments are read before the pointers are
// tested, so a null settings or tree still consumes the statement. Except for flags, which uses
// neither pointer, a sub-command that lacks the one it needs returns 0; otherwise the result is 1.
int VornScriptParser::parseOctree(int op, OctreeBuildSettings* settings, Octree* tree, const char* name) {
    switch (op) {
    case octLimits: {
        storeMeta(
            ParserInterface::metaDescription,
            "Sets the octree's limits: recurse_max is the greatest depth of the tree, held to 0..255 (a "
            "negative depth gives 0, the whole scene in one leaf); a cell lighter than min_leaf_weight "
            "becomes a leaf.");
        double recurse = get_double();
        storeMeta(ParserInterface::metaName, "recurse_max");
        storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        // Limited to finite numbers, as the value is narrowed to float and stored.
        double weight = get_double(NumberRange::finite(), "min_leaf_weight");
        storeMeta(ParserInterface::metaName, "min_leaf_weight");
        if (!settings) return 0;
        if (executing()) {
            // Truncated first, then held to the range: 7.9 gives 7, 300 gives 255 and -2 gives 0.
            settings->recurse_max = std::clamp(truncateToInt(recurse), 0, 255);
            settings->min_leaf_weight = static_cast<float>(weight);
        }
        return 1;
    }
    case octBuild: {
        double threshold = get_double();
        storeMeta(ParserInterface::metaName, "separation_threshold");
        vec dontSplit = vector3(*this, "dontSplitRatios");
        vec forceSplit = vector3(*this, "forceSplitRatios");
        if (!settings) return 0;
        // The three arguments were read in every mode; the settings change only when executing.
        if (executing()) {
            settings->separation_threshold = static_cast<float>(threshold);
            for (int i = 0; i < 3; ++i) {
                settings->dontSplitRatios[i] = dontSplit[i];
                settings->forceSplitRatios[i] = forceSplit[i];
            }
        }
        return 1;
    }
    case octStats: {
        storeMeta(ParserInterface::metaDescription, "Displays octree statistics.");
        // Without an argument the statistics are shown with flags 1.
        int flags = settings_args::readOptionalInt(*this, "flags", 1);
        if (!tree) return 0;
        if (executing()) tree->displayOctreeInfo(pout(), flags, name);
        return 1;
    }
    case octShow: {
        storeMeta(ParserInterface::metaDescription, "Draws octree on screen.");
        settings_args::readOptionalInt(*this, "flags", 0);
        settings_args::readOptionalInt(*this, "color_level", 0);
        if (!tree) return 0;
        // Drawing the octree into the view is not part of this build: nothing is drawn.
        if (executing()) currentPreviewerNotify(16, 0);
        return 1;
    }
    case octExplorer: {
        storeMeta(ParserInterface::metaDescription, "Starts octree debug tool. (debug version)");
        vec_time at(0.0f, 0.0f, 0.0f, 0.0f);
        if (notLineEnd()) setnum(at);
        if (!tree) return 0;
        if (executing()) currentPreviewerNotify(16, 0);
        return 1;
    }
    case octFlags: {
        storeMeta(ParserInterface::metaDescription, "Sets octree flags.");
        double flags = get_double();
        storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        if (executing()) sett().octree.flags = static_cast<uint32_t>(truncateToInt(flags));
        return 1;
    }
    case octInvalidate: {
        storeMeta(ParserInterface::metaDescription,
                  "Invalidates given volume of scene space (and forces octree rebuild there)");
        // Two corners of a box in space and time: elements 0 to 2 are the position, element 3 the
        // time that becomes t0 or t1 of the region.
        float lo[4], hi[4];
        getVec4d(lo, _parse_subt_xyzt, 0.0f);
        getVec4d(hi, _parse_subt_xyzt, 1.0f);
        if (!tree) return 0;
        if (!executing()) return 1;
        // Sent before the rebuild, like the other notifications that come ahead of a scene change.
        previewersNotify(17, 0);
        Cube region(vec(lo[0], lo[1], lo[2]), vec(hi[0], hi[1], hi[2]));
        // The constructor takes the two corners alone, so the time span is set separately before
        // the region is used.
        region.t0 = lo[3];
        region.t1 = hi[3];
        tree->octRebuild(region, nullptr, nullptr, 0);
        return 1;
    }
    default:
        // A number outside the list reads nothing, changes nothing and still returns 1.
        return 1;
    }
}

// Returns resultDone for the commands handled here even if one of them raised an error, which the
// parser keeps itself; 0 means that the number is not one of these.
int parseGroupCommand(VornScriptParser& p, int id) {
    switch (id) {
    case cmdOct:
        parseOct(p);
        return VornScriptParser::resultDone;
    case cmdInstanceLinkAdd:
    case cmdInstanceAdd:
        p.previewersNotify(17, 0);
        // The command number selects the form: instanceAdd takes a group name, instanceLinkAdd a
        // group link.
        parseInstanceAdd(p, id == cmdInstanceAdd);
        return VornScriptParser::resultDone;
    case cmdGroupLink:
        parseGroupLink(p);
        return VornScriptParser::resultDone;
    case cmdGroup:
        parseGroup(p);
        return VornScriptParser::resultDone;
    default:
        return 0;
    }
}
