// The animation commands: `animOb` edits one item of the instance's animated scene (name, parent,
// activity, motion keys, actor, instance transformers), `anim` sets up and renders frames of the
// animated scene, and `animObLink` gives an item a script symbol.
#include <cstdio>

#include "commands/anim_commands.h"
#include "commands/sett_arguments.h"
#include "commands/symbol_creation.h"
#include "instance/embedded_scripts.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "lightwave/anim_scene_lw.h"
#include "lightwave/scene/anim_actors.h"
#include "lightwave/scene/instance_transformers.h"
#include "mesh/mesh_ext.h"
#include "platform/text_stream.h"
#include "render/scene.h"
#include "script/script_symbol.h"
#include "script/script_tokens.h"
#include "script/symbol_name.h"
#include "script/symbol_objects.h"
#include "script/command_numbers.h"

namespace {

// These are the numbers get_enum returns for the keywords of s_anims, so a change here must be
// matched in that table.
enum AnimOp { opSetupFrame = 1, opSetFps = 2, opReset = 3, opRenderFrame = 4 };

// The numbers belong to the keywords of s_animobs. The obType entries decide what an item shows
// and can create it; the others work on an item that already exists.
enum AnimObOp {
    obSetParent = 1,
    obTypeCopy = 2,
    obRename = 3,
    obSetStatic = 4,
    obShowKeys = 5,
    obClearKeys = 6,
    obAddPositionKey = 7,
    obAddAxesKey = 8,
    obAddChannelKey = 9,
    obTypeMesh = 10,
    obTypeNull = 11,
    obRemove = 12,
    obSetActive = 13,
    obTypeMeshInstance = 14,
    obTypeInstance = 15,
    obAddInstanceTransformer = 16,
    obClearInstanceTransformers = 17,
    obAddKey = 18,
    obSetMeshHandnessAutoFlip = 19,
    obTypeCopyTree = 20,
    obShowInfo = 21,
    obInvalidateGeometry = 22,
    obInvalidateSurfaces = 23,
    obTypeBackground = 24
};

// The numbers belong to the keywords of s_instance_transformers.
enum Transformer {
    trRandomSeed = 1,
    trRandRotate = 2,
    trRandScaleX = 3,
    trRandScaleY = 4,
    trRandScaleZ = 5,
    trRandScale = 6,
    trCopyAxes = 7,
    trNormalRotate = 8,
    trLocalAxes = 9,
    trWorldAxes = 10,
    trCopyRevAxes = 11,
    trNormalRandomRotate = 12,
    trNormalFixedRotate = 13,
    trPatternAxes = 14
};

// Mask of the previewer bits of a change of the animated scene's render objects.
constexpr int changeBits = 17;
// Pi / 180, the factor from degrees to radians.
constexpr float degrees = 0.017453292f;

using settings_args::describeArgument;
using settings_args::describeCommand;

// A named text argument: read in every mode.
void readText(VornScriptParser& p, t_string& target, const char* name) {
    p.get_stringable(target);
    if (name) p.storeMeta(ParserInterface::metaName, name);
}

// An optional "int" argument whose default the reference shows.
int readOptionalFlags(VornScriptParser& p, int fallback) {
    return settings_args::readOptionalInt(p, "flags", fallback);
}

vec readVector(VornScriptParser& p, const char* name) {
    // Starts at zero, so the result is defined whatever the statement supplies.
    vec v(0.0f, 0.0f, 0.0f);
    p.setnum(v);
    if (name) p.storeMeta(ParserInterface::metaName, name);
    return v;
}

// A key at time 0 with default parameters.
EnvelopeKey defaultKey(float time) {
    EnvelopeKey key{};
    key.init(0.0f, 0.0f, EnvelopeKey::shapeTcb, 0, 0, 0, 0, 0, 0);
    // The time given by the caller replaces the one from init. The key holds no useful value yet:
    // that is passed beside it to insertKey or insertChannelKey.
    key.time = time;
    return key;
}

// Reads the transformer's keyword and arguments; the transformer, or null when none is made.
instance_transformer* readTransformer(VornScriptParser& p, AnimSceneLW* scene, t_string const& itemName) {
    int kind = p.get_enum(p.tokens().s_instance_transformers, "instanceTransformer");
    if (!p.ok()) return nullptr;
    // Arguments are read in every mode, so that a pass which does not execute still consumes and
    // describes them; only the creation depends on this flag. A transformer that is returned
    // belongs to the caller.
    bool const make = p.executing();
    switch (kind) {
    case trRandomSeed: {
        double seed = p.get_double();
        describeArgument(p, _parse_subt_int, "seed");
        return make ? new it_reseed(truncateToInt(seed)) : nullptr;
    }
    case trRandRotate: {
        float low = settings_args::readFloat(p, "rand_min");
        float high = settings_args::readFloat(p, "rand_max");
        vec axisDirection = readVector(p, "rotate_plane_vector");
        // A range of 0 to 0 would turn nothing, so no transformer is made. Otherwise the limits
        // are converted: 0 and 90 become 0 and about 1.5708.
        if (!make || (low == 0.0f && high == 0.0f)) return nullptr;
        return new it_rotator(low * degrees, high * degrees, axisDirection);
    }
    case trRandScaleX:
    case trRandScaleY:
    case trRandScaleZ:
    case trRandScale: {
        float low = settings_args::readFloat(p, "rand_min");
        float high = settings_args::readFloat(p, "rand_max");
        // Here the neutral range is 1 to 1, as a factor of 1 leaves the size alone.
        if (!make || (low == 1.0f && high == 1.0f)) return nullptr;
        // One bit for each axis: 1 for x, 2 for y, 4 for z, and 7 for all three together.
        int mask = kind == trRandScaleX ? 1 : kind == trRandScaleY ? 2 : kind == trRandScaleZ ? 4 : 7;
        return new it_scaler(mask, low, high);
    }
    case trCopyAxes:
    case trCopyRevAxes: {
        t_string other;
        readText(p, other, nullptr);
        return make ? new it_copyaxes(scene, other.c_str(), kind == trCopyRevAxes) : nullptr;
    }
    case trLocalAxes:
    case trWorldAxes:
        // The same class as for copied axes, but with the item's own name as the source; the flag
        // tells local from world axes.
        return make ? new it_copyaxes(scene, itemName.c_str(), kind == trLocalAxes) : nullptr;
    case trNormalRotate:
        return make ? new it_normalrot : nullptr;
    case trNormalRandomRotate:
        return make ? new it_normalrandrot : nullptr;
    case trNormalFixedRotate: {
        vec direction = readVector(p, "direction");
        return make ? new it_normaldirrot(direction) : nullptr;
    }
    case trPatternAxes:
        return make ? new it_patternaxisgrab : nullptr;
    default:
        return nullptr;
    }
}

// The motion channels of an item for the key sub-commands; null with the statement's error when
// the item has none.
EnvelopePosHpbScl* keyedMotion(VornScriptParser& p, AnimObject* item, t_string const& name, bool clearing) {
    // Null for a missing item as well as for one without envelope channels, so both end in the
    // same error.
    AnimEnvelopeObject* keyed = item ? item->isEnvelope() : nullptr;
    if (keyed) return &keyed->envelope;
    // When the statement is not executed the item is always null, which is no error.
    if (p.executing()) {
        t_string message(clearing ? "Cannot clear keys for '" : "Cannot set key for '");
        message += name.c_str();
        message += "'";
        p.throwError(message.c_str());
    }
    return nullptr;
}

void clearAllKeys(EnvelopePosHpbScl& motion) {
    for (int i = 0; i < motion.channelCount(); ++i)
        motion.channel(i)->clearKeys();
}

// The item is about to change what it shows: a preview rendering it is paused first.
void pauseWhenShown(VornScriptParser& p, AnimObject* item) {
    // An item outside the scene is in no picture, so the previewers are left alone. This must run
    // before the item is removed or changed, while isAddedToScene still tells the old state.
    if (item && item->isAddedToScene()) p.previewersNotify(changeBits, 0);
}

} // namespace

// Gives the named item a new actor and takes over the actor passed in, which callers create for
// this call and do not touch again. An item that can hold an actor stays and only has it replaced.
// An item of another kind is removed, and a new one is created under the same name; a name without
// an item gets one too. Returns 1, or 0 when there is no item to hold the actor.
int VornScriptParser::setAnimActor(AnimObject* item, t_string const& name, AnimActor* actor) {
    AnimSceneLW* scene = ki().ascene();
    AnimObjectWithActor* target = item ? item->isActor() : nullptr;
    if (item && !target) {
        pauseWhenShown(*this, item);
        item->removeObjectFromAnimScene();
    }
    if (!target && scene) target = scene->createAnimActor(name.c_str());
    if (!target) {
        // Nothing else holds the new actor, so taking a use and dropping it on return disposes of
        // it.
        UseHold<AnimActor> discard(actor);
        return 0;
    }
    pauseWhenShown(*this, target);
    target->setActor(actor);
    return 1;
}

AnimObject* VornScriptParser::getAnimOb(t_string& name) {
    // The name is read in every mode and stays with the caller, who needs it for messages and for
    // creating the item. The lookup is made only when executing, so null means either not
    // executing or no such item.
    get_stringable(name);
    if (!executing()) return nullptr;
    AnimSceneLW* scene = ki().ascene();
    return scene ? scene->findObject(name.c_str()) : nullptr;
}

// Reads the item's name, then the sub-command, then its arguments. Each case reads all its
// arguments before it tests executing(), so that the statement is parsed alike in every mode. A
// missing item does not stop the statement here: the type sub-commands create one, the key
// sub-commands raise an error, and the rest report it or do nothing.
void VornScriptParser::parseAnimObSet() {
    storeMeta(ParserInterface::metaDescription, "Modifies attributes of animated object");
    t_string name;
    AnimObject* item = getAnimOb(name);
    // The item stays alive for the statement, whatever the sub-command does to the scene.
    UseHold<AnimObject> keep(item);
    int op = get_enum(tokens().s_animobs, "animObjectAttributesSet");
    if (!ok()) return;
    AnimSceneLW* scene = ki().ascene();
    switch (op) {
    case obSetParent: {
        t_string parentName;
        // The parent is optional; without it the empty name is passed on.
        if (notLineEnd()) readText(*this, parentName, nullptr);
        if (!executing() || !item) return;
        // A refused parent is only reported in the output, not raised as an error, so it does not
        // fail the statement.
        if (!item->setParentName(parentName.c_str()))
            pout() << "!!! AnimOb '" << name.c_str() << "' cannot have the parent '" << parentName.c_str()
                   << "': its parents would form a loop; it stays without parent" << pgtsEndLine;
        return;
    }
    case obTypeCopy:
    case obTypeCopyTree: {
        t_string source;
        readText(*this, source, nullptr);
        if (!executing()) return;
        // The source is handed over by name and not looked up here, so this statement does not
        // check that such an item exists.
        AnimActor* actor = op == obTypeCopy ? static_cast<AnimActor*>(new AnimActorCopy(source.c_str()))
                                            : new AnimActorCopyTree(source.c_str());
        setAnimActor(item, name, actor);
        return;
    }
    case obRename: {
        t_string newName;
        readText(*this, newName, "name");
        if (executing() && item) item->setName(newName.c_str());
        return;
    }
    case obSetStatic:
    case obAddKey: {
        // Setting an item static is the same as adding a key at time 0 after all other keys are
        // gone, so the two sub-commands share this code and only obAddKey reads a time.
        float time = 0.0f;
        if (op == obAddKey) time = settings_args::readFloat(*this, "time");
        vec_hpb_scl_pos axes = get_hpbsclpos();
        storeMeta(ParserInterface::metaName, "axes");
        EnvelopePosHpbScl* motion = keyedMotion(*this, item, name, false);
        if (!executing() || !motion) return;
        // The old keys must go before the new ones are inserted, or the new ones would be cleared
        // with them.
        if (op == obSetStatic) clearAllKeys(*motion);
        vec_hpb_scl rotation;
        rotation.hpb = axes.hpb;
        rotation.scl = axes.scl;
        EnvelopeKey key = defaultKey(time);
        // One key is used twice, first for the rotation and scale channels and then for the
        // position channels, so both parts get the same time.
        motion->insertKey(key, rotation);
        motion->insertKey(key, axes.pos);
        return;
    }
    case obShowKeys:
        if (!executing()) return;
        // A missing item also takes the else branch, which is why the message there uses the name
        // from the statement and not the item's.
        if (AnimEnvelopeObject* keyed = item ? item->isEnvelope() : nullptr) {
            pout() << "--- Animation keys of '" << item->name.c_str() << "'" << pgtsEndLine;
            keyed->showKeys(pout());
        } else {
            pout() << "**! Object '" << name.c_str() << "' does not use envelope keys." << pgtsEndLine;
        }
        return;
    case obClearKeys: {
        EnvelopePosHpbScl* motion = keyedMotion(*this, item, name, true);
        if (executing() && motion) clearAllKeys(*motion);
        return;
    }
    case obAddPositionKey: {
        float time = settings_args::readFloat(*this, "time");
        vec position = readVector(*this, "position");
        EnvelopePosHpbScl* motion = keyedMotion(*this, item, name, false);
        // Only the position channels get a key at this time; rotation and scale keep theirs.
        if (executing() && motion) motion->insertKey(defaultKey(time), position);
        return;
    }
    case obAddAxesKey: {
        float time = settings_args::readFloat(*this, "time");
        vec_hpb_scl rotation = get_hpbscl();
        storeMeta(ParserInterface::metaName, "axes");
        EnvelopePosHpbScl* motion = keyedMotion(*this, item, name, false);
        if (executing() && motion) motion->insertKey(defaultKey(time), rotation);
        return;
    }
    case obAddChannelKey: {
        float time = settings_args::readFloat(*this, "time");
        int channel = settings_args::readInt(*this, "channel");
        float value = settings_args::readFloat(*this, "value");
        EnvelopePosHpbScl* motion = keyedMotion(*this, item, name, false);
        if (executing() && motion) motion->insertChannelKey(defaultKey(time), channel, value);
        return;
    }
    case obTypeMesh:
    case obTypeMeshInstance: {
        MeshExt* mesh = gettptr<MeshExt>(*this, "Mesh required");
        // The two sub-commands differ in the default: a plain mesh starts with no flags, an
        // instance with flagInstance. A value given in the statement replaces the default.
        const int flags =
            readOptionalFlags(*this, op == obTypeMesh ? 0 : static_cast<int>(AnimActorMesh::flagInstance));
        if (!executing() || !mesh) return;
        if (op == obTypeMesh)
            setAnimActor(item, name, new AnimActorMesh(mesh, flags));
        else
            setAnimActor(item, name, new AnimActorMeshInstance(mesh, flags, "", true));
        return;
    }
    case obTypeNull:
        if (executing()) setAnimActor(item, name, new AnimActorNull);
        return;
    case obTypeInstance: {
        t_string nodeName;
        readText(*this, nodeName, "objectNodeName");
        // The group is found when the item is placed: a scene file's script names its own groups.
        EmbeddedSceneScope::ownGroupName(*this, nodeName);
        // No mesh is passed, only the node name, so the actor has to find its geometry by that
        // name later.
        if (executing())
            setAnimActor(item, name, new AnimActorMeshInstance(nullptr, 0, nodeName.c_str(), false));
        return;
    }
    case obRemove:
        storeMeta(ParserInterface::metaDescription, "Removes anim object from anim scene");
        if (!executing() || !item) return;
        // The previewers are paused while the item is still in the scene. The hold taken at the
        // top keeps the item valid through its removal.
        pauseWhenShown(*this, item);
        item->removeObjectFromAnimScene();
        return;
    case obSetActive: {
        bool on = settings_args::readBool(*this, "state");
        if (executing() && item) item->setActiveItem(on);
        return;
    }
    case obAddInstanceTransformer: {
        // Until the list takes the transformer over, this case owns it and has to delete it on
        // each way out.
        instance_transformer* t = readTransformer(*this, scene, name);
        // Null covers a pass that does not execute, an unknown keyword and a neutral range such as
        // a scale of 1 to 1; in each case there is nothing to append.
        if (!t) return;
        // An argument may have failed after the transformer's kind was known, so one built from
        // incomplete values is thrown away.
        if (!ok()) {
            delete t;
            return;
        }
        it_list* list = item ? item->getInstanceTransformers() : nullptr;
        if (!item)
            pout() << "**! AnimOb '" << name.c_str() << "' not found" << pgtsEndLine;
        else if (!list)
            pout() << "**! AnimOb does not have instance transformation list" << pgtsEndLine;
        // True for both messages above, as a missing item leaves the list null as well.
        if (!list) {
            delete t;
            return;
        }
        list->append(t);
        return;
    }
    case obClearInstanceTransformers:
        if (!executing() || !item) return;
        if (it_list* list = item->getInstanceTransformers()) list->clear();
        return;
    case obSetMeshHandnessAutoFlip: {
        bool on = settings_args::readBool(*this, "state");
        if (executing() && item) item->setFlag(AnimObject::flagHandednessAutoFlip, on);
        return;
    }
    case obShowInfo:
        if (executing() && item) item->displayObjectInfo(pout());
        return;
    case obInvalidateGeometry:
        if (executing() && item) item->setDirtyFlagGeometry(true);
        return;
    case obInvalidateSurfaces:
        if (executing() && item) item->setDirtyFlagSurfaces(true);
        return;
    case obTypeBackground: {
        MShaderNode* node = gettptr<MShaderNode>(*this, "ShaderNode required");
        // Holds the node while the flags are still being read and the old item is removed.
        UseHold<MShaderNode> holdNode(node);
        int backgroundFlags = readOptionalFlags(*this, 0);
        if (!executing()) return;
        // Unlike setAnimActor, this keeps no existing item: a background is an object of its own
        // kind, so whatever bore the name is removed first, even another background.
        if (item) {
            pauseWhenShown(*this, item);
            item->removeObjectFromAnimScene();
        }
        if (!scene) return;
        auto* background = new AnimStaticBackgroundObject(scene, node, backgroundFlags);
        // The name is set before the object is added, so the scene never holds it unnamed.
        background->setName(name.c_str());
        // A scene that refuses the object does not own it, so it is deleted here.
        if (!scene->add(background)) delete background;
        return;
    }
    default:
        return;
    }
}

namespace {

void parseAnimObLink(VornScriptParser& p) {
    p.storeMeta(ParserInterface::metaDescription,
                "Creates animation subsystem object and links it with script symbol.\nWhen 'animObName' is "
                "specified, existing anim object can be attached to new script handle");
    SymbolName symbolName;
    // The symbol's name comes first in the statement and the item's name, which is optional, after
    // it.
    p.getInitName(symbolName);
    t_string objectName;
    if (p.notLineEnd()) readText(p, objectName, "animObName");
    if (!p.executing()) return;
    AnimSceneLW* scene = p.ki().ascene();
    AnimObject* item = nullptr;
    // With a name given, an existing item of that name is linked, and one is created only when
    // there is none. Without a name, a new item is always created, and its name is taken from the
    // symbol.
    if (scene && !objectName.isEmpty()) {
        item = scene->findObject(objectName.c_str());
        if (!item) item = scene->createAnimActor(objectName.c_str());
    } else if (scene) {
        t_string candidate(symbolName.get());
        // The first free name of the symbol's name followed by "_" and a number; the scene holds
        // fewer items than that count can reach.
        for (unsigned long i = 0; scene->findObject(candidate.c_str()); ++i) {
            // Built anew from the symbol's name each time, so the numbers do not pile up: with box
            // taken, the names tried are box_0, box_1 and so on, not box_0_1.
            candidate = symbolName.get();
            candidate += "_";
            candidate += i;
        }
        item = scene->createAnimActor(candidate.c_str());
    }
    // Reached with null when there is no animated scene or the scene could not create the item.
    // The symbol is made only after this test, so a failure leaves no symbol without an item.
    if (!item) {
        p.throwError("Failed to create AnimObject");
        return;
    }
    ScriptSymbol* symbol = p.newSymbol<sl_animob>(symbolName, true);
    if (symbol) static_cast<sl_animob*>(symbol->core)->item.set(item);
}

// Sets the frame when one is given and puts every animated item into the scene; false with the
// statement's error when that failed.
bool setupFrame(VornScriptParser& p, bool frameGiven, int frame) {
    AnimSceneLW* scene = p.ki().ascene();
    if (!scene) return false;
    // Written as a negated comparison so that a NaN rate is refused too; the message is the same
    // for zero, negative and NaN rates.
    if (!(scene->framesPerSecond > 0.0f)) {
        p.throwError("Animscene FPS==0");
        return false;
    }
    // Without a frame number the scene stays at its current frame and is only updated.
    if (frameGiven) scene->setFrame(frame, 0.0f);
    // The update must follow setFrame, since it places the items for the frame that is set by
    // then.
    if (!scene->update(p.sc(), false)) {
        p.throwError("Scene setup failed");
        return false;
    }
    return true;
}

void parseAnim(VornScriptParser& p) {
    describeCommand(p, "Animation subsystem commnads");
    int op = p.get_enum(p.tokens().s_anims, "animOperations");
    if (!p.ok()) return;
    switch (op) {
    case opSetupFrame:
    case opRenderFrame: {
        describeCommand(
            p, op == opSetupFrame
                   ? "Sets up scene for given animation frame"
                   : "Sets up animation frame and renders it. The picture of frame 0 is saved under the "
                     "output name as it is (out.png); any other frame adds its number in five digits at "
                     "least (out00001.png, out100000.png; a frame before 0 keeps its sign: out-00001.png). A "
                     "name holding %frame% numbers every frame (out%frame%.png gives "
                     "out00000.png for frame 0)");
        p.previewersNotify(21, 0);
        // Must be asked before the number is read, as the read moves past it.
        bool given = p.notLineEnd();
        // Every whole number an int holds but its lowest names a frame of its own (that one
        // stands for no frame in output names); a number past them is refused, not clamped onto
        // another frame's name.
        bool inRange = true;
        int frame =
            given ? settings_args::readIntIn(p, "frame", -2147483647, 2147483647, "Frame number", &inRange)
                  : 0;
        // With no argument nothing was read that could describe it, so the type hint is stored
        // here.
        if (!given) p.storeMeta(ParserInterface::metaTypeHint, _parse_subt_int);
        if (!p.executing() || !inRange) return;
        // The frame is rendered through the animated scene, so that the passes of a motion-blurred
        // frame see its items where they are at each time of the exposure.
        if (setupFrame(p, given, frame) && op == opRenderFrame)
            p.parseRender(nullptr, 0, -1, p.ki().ascene());
        return;
    }
    case opSetFps: {
        // Any finite rate is taken; one of 0 or below numbers no frame, and the frames set up
        // after it fail ("Animscene FPS==0"): said here, where the rate is given.
        float fps = settings_args::readFloat(p, "fps");
        // A rate that could not be read leaves the scene's old rate in place.
        if (p.executing() && p.ok()) {
            if (AnimSceneLW* scene = p.ki().ascene()) scene->framesPerSecond = fps;
            // The rate is already stored at this point, so this is a warning and the statement
            // still succeeds. A rate of -5 is shown as -5, and the next frame setup then fails in
            // setupFrame.
            if (!(fps > 0.0f)) {
                // Ample for %g, which writes at most six significant digits, a sign, a point and
                // an exponent, as in -1.17549e-38.
                char shown[32];
                std::snprintf(shown, sizeof shown, "%g", static_cast<double>(fps));
                p.pout() << "**! Frames per second " << shown
                         << " is not above 0: frames set up at this rate fail (\"Animscene FPS==0\")"
                         << pgtsEndLine;
            }
        }
        return;
    }
    case opReset:
        describeCommand(p, "Removes all animated objects from scene");
        p.previewersNotify(21, 0);
        // Nothing is removed unless the statement is executed.
        if (!p.executing()) return;
        if (AnimSceneLW* scene = p.ki().ascene()) {
            scene->removeAndFree();
            scene->defaultFlags();
        }
        return;
    default:
        return;
    }
}

} // namespace

// Returns 0 for an id that is not one of these three, so the caller can tell that the command was
// not handled. resultDone means only that it was: errors inside a statement are raised through the
// parser and do not change the result.
int parseAnimCommand(VornScriptParser& p, int id) {
    switch (id) {
    case cmdAnimObLink:
        parseAnimObLink(p);
        return VornScriptParser::resultDone;
    case cmdAnim:
        parseAnim(p);
        return VornScriptParser::resultDone;
    case cmdAnimOb:
        p.parseAnimObSet();
        return VornScriptParser::resultDone;
    default:
        return 0;
    }
}
