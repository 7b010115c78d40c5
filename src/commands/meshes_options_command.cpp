// The `meshesOptions` command: the mesh conversion options every new mesh configuration copies.
#include "commands/meshes_options_command.h"

#include <cstddef>
#include <cstdio>
#include <type_traits>

#include "core/t_string.h"
#include "commands/sett_arguments.h"
#include "commands/settings_readers.h"
#include "gi/diffuse_creator.h"
#include "instance/vorn_script_parser.h"
#include "render/wsettings.h"
#include "lightwave/object/lwo2_surface_convert.h"
#include "script/script_tokens.h"

namespace {

// Reads one mesh conversion option per call and stores it in a settings object. The command entry
// checks the id and passes the parser's own mesh settings on, where an enum read picks the option;
// the LightWave options follow the same pattern on a separate object and also report whether
// something was stored. Arguments are read even when the script is only being described, and plain
// fields are written just while executing. The diffuse model help is built from a table whose
// codes are filtered through the diffuse factory.
constexpr int commandMeshesOptions = 98;

// The values must equal the ids that get_enum gives for the s_meshopt_cmds words, because
// parseMeshOptions switches on them directly. An id without a case reads no arguments and changes
// nothing.
enum Option {
    diffuseModel = 1,
    overrideSurface = 2,
    surfaceFlags = 3,
    bitFlags = 4,
    overrideColor = 5,
    overrideWire = 6,
    illuminateModel = 7,
    ambientOcclusion = 8,
    preprocessFlags = 9,
    preprocessDuplicatePointTolerance = 10
};

// The LightWave options; ids 1 and 4 are retired and never match.
enum LwOption {
    lwTextureSystem = 2,
    lwBlur = 3,
    lwAirPolys = 5,
    lwBaseNormalGrab = 6,
    lwRaysLimit = 7,
    lwBlurDoubleSide = 8,
    lwUnseenByRaysAffectsGi = 9,
    lwReflectBlurModel = 10
};

const char* const helpCommand = "Mesh to objectSet transformation settings";

const char* const helpSurfaceFlags = "Global surface flags\n"
                                     "1 - Disable direct lights\n"
                                     "2 - Disable textures\n"
                                     "4 - Disable side check shadows\n";

// The diffuse models: the code, the mode text and the line of additive flags under it. Only some
// sums of a mode's flags make a model (11100 is none, 11110 is), so each mode also lists the codes
// it accepts, read from the factory itself: the help never offers a code that is refused.
struct DiffuseMode {
    // The lowest code of the mode. Codes from here up to the next row's belong to this mode.
    int code;
    const char* text;
    const char* flags;
};
// Rows must stay in ascending order of code, since appendDiffuseModelLines takes the next row's
// code as the end of the current range. A row out of order would give an empty or overlapping list
// of codes.
const DiffuseMode diffuseModes[] = {
    {0, "Raytracing ", " [+1 caustics photons]\n"},
    {1000, "Ambient occlusion (set AOOptions when used) ", " [+1 caustics photons]\n"},
    {10000, "Direct filtered photon map [+2 unfiltered]\n", "\n"},
    {11000, "Precomputed photon map ",
     " [+10 smoothed [+100 raytrace direct lights [+1 caustics photons]]]\n"},
    {12000, "Baked photon map", " [+10 smoothed] [+100 raytrace direct lights]\n"},
    {20000, "Photon mapping ",
     " [+1 caustics photons] [+1000 cached final gathering] [+100 bake photonmap | +2000 use indirect "
     "photonmap]"
     " [+200 no grid gathering, with +2000 and without +1000]\n"},
    {30000, "Random path tracing ", " [+100 raytrace direct lights [+1 caustics photons]]\n"},
    {40000, "Quasi random path tracing",
     " [+100 raytrace direct lights [+1 caustics photons] [+1000 cached final gathering]]"
     " [+200 no grid gathering, without +1000]\n"},
};
constexpr int diffuseModeCount = int(sizeof diffuseModes / sizeof diffuseModes[0]);

// Each value is a separate bit, so they combine: 48 is 0x10 | 0x20 and asks for both kinds of
// duplicate removal.
const settings_args::FlagLine preprocessLines[] = {
    {"Align", 0x1, "Aligns polygons in mesh (fix geometry normal facing)"},
    {"AlignWithRaytrace", 0x2, "Aligns with raytrace check for inside/outside facing"},
    {"AlignDoubleSidedOnly", 0x4, "Aligns only double sided polygons"},
    {"AlignFindDuplicatePoints", 0x8,
     "Aligns polygons with shared points location with different index (does not modify points indexing)"},
    {"RemoveDuplicates", 0x10, "Removes duplicate polygons"},
    {"RemoveDuplicatePoints", 0x20, "Removes duplicate points and polygons"},
};

void describeDiffuseModels(VornScriptParser& p) {
    // Leaving early matters for cost: the text below asks the factory about every code from 0 to
    // 49999.
    if (!p.prototyper()) return;
    t_string text("Mesh diffuse reflection model. There are following modes and flags available:\n Modes:\n");
    appendDiffuseModelLines(text);
    p.storeMeta(ParserInterface::metaDescription, text.c_str());
}

// The stored word of the global surface flags: 0x8000 unless textures are disabled (2), 0x100000
// when side-check shadows are disabled (4); bit 0 has no place in the word.
int surfaceFlagsWord(int v) {
    // The texture bit is inverted and the shadow bit is not: 0 gives 0x8000, 2 gives 0, 4 gives
    // 0x108000 and 6 gives 0x100000.
    unsigned word = 0;
    if (!(v & 2)) word |= 0x8000u;
    if (v & 4) word |= 0x100000u;
    return static_cast<int>(word);
}

// A colour with its name in the reference.
rgb readColour(VornScriptParser& p, const char* name) {
    rgb c = p.get_rgb();
    p.storeMeta(ParserInterface::metaName, name);
    return c;
}

} // namespace

void appendDiffuseModelLines(t_string& text) {
    for (int m = 0; m < diffuseModeCount; ++m) {
        const DiffuseMode& mode = diffuseModes[m];
        char code[16];
        // Left-justified in six columns so that the dashes line up, whether the code is 0 or
        // 40000. The buffer holds the longest 32-bit int with its sign and terminator.
        std::snprintf(code, sizeof code, "%-6d", mode.code);
        text += code;
        text += " - ";
        text += mode.text;
        text += "\n";
        text += mode.flags;
        // Every accepted code from this mode up to the next one.
        const int next = m + 1 < diffuseModeCount ? diffuseModes[m + 1].code : mode.code + 10000;
        text += " Codes:";
        // The range is half open, so a code is tried under one mode only: the first row covers 0
        // to 999, the second 1000 to 9999. The last row has no successor and takes 10000 codes,
        // ending at 49999.
        for (int c = mode.code; c < next; ++c)
            if (DiffuseCreator::knownModel(c)) {
                text += " ";
                text += c;
            }
        text += "\n";
    }
}

void parseMeshOptions(VornScriptParser& p, SettingsOsMesh& s) {
    using namespace settings_args;
    switch (p.get_enum(p.tokens().s_meshopt_cmds)) {
    case diffuseModel: {
        describeDiffuseModels(p);
        int model = readInt(p, "model");
        // The check comes before the executing test, so it also runs while describing. A refused
        // code leaves the current model in place.
        if (checkDiffuseModel(p, model) && p.executing()) s.diffuseModel = model;
        break;
    }
    case overrideSurface:
        // The parser receives the field's address, so storing the bits, and deciding when to, is
        // left to that call; the other two flag options below work the same way.
        p.parseBitFlagsWithMask(&s.overrideSurface, 1);
        break;
    case surfaceFlags: {
        describeCommand(p, helpSurfaceFlags);
        int flags = readInt(p, "flags");
        // The whole word is replaced, not merged with the earlier one: flags 2 followed by flags 4
        // ends as 0x108000, with textures enabled again.
        if (p.executing()) s.surfaceFlags = surfaceFlagsWord(flags);
        break;
    }
    case bitFlags:
        p.parseBitFlagsWithMask(&s.bitFlags, 1);
        break;
    case overrideColor: {
        rgb c = readColour(p, "override_color");
        if (p.executing()) s.overrideColor = c;
        break;
    }
    case overrideWire: {
        rgb c = readColour(p, "wire_color");
        float width = readFloat(p, nullptr);
        float fade = readFloat(p, nullptr);
        // Colour, width and fade are stored together once all three have been read, in the order
        // the script gives them.
        if (p.executing()) {
            s.wireColor = c;
            s.wireWidth = width;
            s.wireFade = fade;
        }
        break;
    }
    case illuminateModel: {
        int model = readInt(p, "illuminateModel");
        if (p.executing()) s.illuminateModel = model;
        break;
    }
    case ambientOcclusion: {
        rgb c = readColour(p, "ambientOcclusionColor");
        float distance = readFloat(p, "ambientOcclusionDistance");
        if (p.executing()) {
            s.ambientOcclusionColor = c;
            s.ambientOcclusion = distance;
        }
        break;
    }
    case preprocessFlags:
        describeFlags(p, "Mesh processing (before adding to scene) options", preprocessLines,
                      sizeof preprocessLines / sizeof preprocessLines[0], 26, 7, nullptr);
        p.parseBitFlagsWithMask(&s.preprocessFlags, 1);
        break;
    case preprocessDuplicatePointTolerance: {
        float tolerance = readFloat(p, "preprocessDuplicatePointTolerance");
        if (p.executing()) s.preprocessDuplicatePointTolerance = tolerance;
        break;
    }
    default:
        break;
    }
}

// Returns true only when a value was stored; describing and an unknown option both give false, so
// a caller can tell whether the settings were written.
bool parseLwMeshOptions(VornScriptParser& p, SettingsOsLwo2& s) {
    using namespace settings_args;
    // A switch: 1 for a value other than 0.
    auto storeSwitch = [&p](const char* name, auto& field) {
        // The read comes before the executing test so that the argument is consumed and described
        // in either case.
        const bool on = readBool(p, name);
        if (!p.executing()) return false;
        // The cast follows the type of the field passed in, which lets one lambda serve switches
        // stored in different types.
        field = static_cast<std::remove_reference_t<decltype(field)>>(on ? 1 : 0);
        return true;
    };
    switch (p.get_enum(p.tokens().s_lw_mesh_options)) {
    case lwTextureSystem:
        return storeSwitch(nullptr, s.textureSystem);
    case lwBlur: {
        // Parsing works on a copy that starts from the current values: whatever parseRacc leaves
        // alone keeps its setting, and s.blur stays unchanged unless the script is executing.
        AdaptiveVarianceInfo blur = s.blur;
        parseRacc(p, blur, 1, nullptr);
        // The threshold is optional: without it the one set before stays.
        const bool threshold = p.notLineEnd();
        // The zero is just a filler for a missing threshold and is never stored, because the
        // assignment below tests the same flag.
        const float t = threshold ? readFloat(p, "blurPmAproxModeThreshold") : 0.0f;
        if (!p.executing()) return false;
        s.blur = blur;
        if (threshold) s.blurPmAproxModeThreshold = t;
        return true;
    }
    case lwAirPolys: {
        const bool air = readBool(p, "needAirPolysFlag");
        const bool pure = readBool(p, "backSidePureTransmission");
        if (!p.executing()) return false;
        s.needAirPolysFlag = air ? 1 : 0;
        s.backSidePureTransmission = pure ? 1 : 0;
        return true;
    }
    case lwBaseNormalGrab:
        return storeSwitch(nullptr, s.baseNormalGrab);
    case lwRaysLimit: {
        const int limit = readInt(p, nullptr);
        const float value = readFloat(p, nullptr);
        if (!p.executing()) return false;
        s.raysLimit = limit;
        s.raysLimitValue = value;
        return true;
    }
    case lwBlurDoubleSide:
        return storeSwitch(nullptr, s.blurDoubleSide);
    case lwUnseenByRaysAffectsGi:
        return storeSwitch("unseenByRaysAffectsGI", s.unseenByRaysAffectsGI);
    case lwReflectBlurModel: {
        const int model = readInt(p, "reflectionBlurModel");
        if (!p.executing()) return false;
        s.reflectionBlurModel = model;
        return true;
    }
    default:
        return false;
    }
}

int parseMeshOptionsCommand(VornScriptParser& p, int id) {
    // Another command's id returns 0 before anything is read, leaving the parser's position and
    // the settings as they were.
    if (id != commandMeshesOptions) return 0;
    settings_args::describeCommand(p, helpCommand);
    parseMeshOptions(p, p.sett().osMesh);
    return VornScriptParser::resultDone;
}
