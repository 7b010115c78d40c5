// The 2.x commands with ids 0 to 99: symbols, lights, background, camera, output, ray-tracing
// settings and includes. Each setting is the field that the current language's command of the
// same meaning sets, checked as that command checks it.
#include <cfloat>
#include <cmath>

#include "commands/light_kinds.h"
#include "commands/mapping_kinds.h"
#include "commands/scene_content_commands.h"
#include "dialect2/dialect2_interpreter.h"
#include "dialect2/dialect2_keywords.h"
#include "gi/photon_data.h"
#include "instance/embedded_scripts.h"
#include "gi/photon_settings.h"
#include "commands/sett_arguments.h"
#include "commands/settings_readers.h"
#include "commands/view_camera_commands.h"
#include "instance/vorn_script_parser.h"
#include "instance/winstance.h"
#include "render/wsettings.h"
#include "lights/background_nodes.h"
#include "lights/light.h"
#include "platform/text_stream.h"
#include "render/render_view.h"
#include "render/scene.h"
#include "scene/bitmap_holder.h"
#include "scene/object_holder.h"
#include "script/dt_geometry.h"
#include "script/misc_shared_object.h"
#include "script/parse_tools.h"
#include "script/symbol_name.h"
#include "script/symbol_objects.h"
#include "script/value_symbols.h"
#include "shading/w2_flag_switch_node.h"

using namespace settings_args;

namespace {

// The values are 1-based positions in the keyword tables, the numbering that getenum returns:
// cmdCamera goes back to the word with s_cams[kind - 1], so camPicture, 1, is entry 0. Just the
// words that the code below treats by name are listed.
enum CamWord { camPicture = 1, camEnvMap = 2, camLightMap = 6, camParallel = 7 };
enum BackWord { backColor = 1, backSky2 = 7, backPhySky = 9, backPhySkyEnv = 10, backPhySky2 = 12 };
enum MappingWord { mapUv = 4 };
// These checks tie each number to its spelling. If a table gets a new word in the middle, the
// build stops here, where otherwise a script word would silently choose another case.
static_assert(w2::namesWord(w2::s_cams, camPicture, "picture") &&
                  w2::namesWord(w2::s_cams, camEnvMap, "envmap") &&
                  w2::namesWord(w2::s_cams, camLightMap, "lightmap") &&
                  w2::namesWord(w2::s_cams, camParallel, "parallel"),
              "CamWord");
static_assert(w2::namesWord(w2::s_backs, backColor, "color") &&
                  w2::namesWord(w2::s_backs, backSky2, "sky2") &&
                  w2::namesWord(w2::s_backs, backPhySky, "physky") &&
                  w2::namesWord(w2::s_backs, backPhySkyEnv, "physkyenv") &&
                  w2::namesWord(w2::s_backs, backPhySky2, "physky2"),
              "BackWord");
static_assert(w2::namesWord(w2::s_mappings, mapUv, "uv"), "MappingWord");

rgba opaque(rgb const& c) {
    return rgba(c.r, c.g, c.b, 1.0f);
}

} // namespace

// Each case reads its arguments from the script in written order, and most do so before asking
// p.executing(). A skipped command must still move the script position past its arguments, so the
// reads stay ahead of that test and the effects behind it. Keep each read in its own statement: as
// arguments of one call, their order would be unspecified in C++.
void scene_parser::parseCmd1(int id) {
    VornScriptParser& p = *vsp;
    switch (id) {
    case 0:
        unknownWord();
        return;
    case w2Rem:
        skipLine();
        return;
    case w2End:
        return;
    case w2Echo: {
        t_string text;
        string(text);
        // A t_string can give a null c_str(), so an empty text is printed as "" and still makes
        // its line.
        if (p.executing()) printLine(text.c_str() ? text.c_str() : "");
        return;
    }
    case w2Eval: {
        // The number is narrowed to float before it is printed, so 16777217 becomes 16777216.
        float value = static_cast<float>(number());
        if (p.executing()) p.pout() << value << pgtsEndLine;
        return;
    }
    case w2Variable:
    case w2Var: {
        SymbolName name;
        getInitName(name);
        double value = number();
        if (!p.executing()) return;
        // The symbol is looked up or made only when executing; if the call gives null, the value
        // is dropped without a further message here.
        if (sl_double* core = findOrInitSymbol<sl_double>(name.get())) core->value.value = value;
        return;
    }
    case w2Light:
        cmdLight(false);
        return;
    case w2LightDefine:
        cmdLight(true);
        return;
    case w2Vector: {
        SymbolName name;
        p.getInitName(name);
        argumentSeparator();
        Vorn::Vector v;
        bool isVector = p.getVector(v, 3);
        if (!p.executing()) return;
        // The type and the length are checked before newSymbol, so a value that is not a vector of
        // exactly three components raises the error and makes no symbol.
        if (!isVector || v.len != 3) {
            p.throwError("Type mismatch");
            return;
        }
        if (ScriptSymbol* symbol = p.newSymbol<sl_vector>(name, true))
            static_cast<sl_vector*>(symbol->core)->value.value = v;
        return;
    }
    case w2Axes:
    case w2EyeAxes:
    case w2HpbAxes:
        cmdAxes(id);
        return;
    case w2AxesMult:
        cmdAxesMult();
        return;
    case w2Background:
        cmdBackground();
        return;
    case w2Camera:
        cmdCamera();
        return;
    case w2OutputTo: {
        t_string name;
        string(name);
        // The guard is asked only when the command executes, because || stops at the first true
        // operand. If it refuses, neither the name nor the format changes.
        if (!p.executing() ||
            !EmbeddedScriptGuard::mayChooseOutput(p, "choose the output file", name.c_str()))
            return;
        // As `sett outputTo` with a name only: the format follows the name's extension.
        wsettings& s = p.sett();
        // The format is worked out on a copy. If the parser is no longer ok after the extension is
        // examined, the old name and the old options both stay, so the two never get out of step.
        bmp_save_options options = s.outputOptions;
        p.getImageFormatFromFilename(name.c_str(), &options);
        if (!p.ok()) return;
        s.outputName = name;
        s.outputOptions = options;
        return;
    }
    case w2OutputFormat:
        cmdOutputFormat();
        return;
    case w2Recurse: {
        double n = number();
        // The range is tested on the double, before toInteger, so a number outside 0 to
        // recurseLimit never reaches the conversion or the setting.
        if (p.executing() && checkIntRange(p, n, 0, RayRenderSettings::recurseLimit, "Ray recursion depth"))
            p.sett().rays.recurseMax = toInteger(n);
        return;
    }
    case w2OutsideSize: {
        double n = number();
        // The sign is dropped: -5 and 5 both store 5.
        if (p.executing()) p.sett().outsideSize = static_cast<float>(std::fabs(n));
        return;
    }
    case w2Ambient: {
        argumentSeparator();
        rgb colour = p.get_rgb();
        if (p.executing()) p.sc().setAmbientLight(colour, "ambientLightGroup");
        return;
    }
    case w2UnderSample: {
        int level = integer();
        float threshold = static_cast<float>(number());
        // Only the low byte is kept, to fit the uint8_t field: 255 stays 255, 256 becomes 0 and
        // 300 becomes 44.
        int edge = integer() & 0xff;
        if (!p.executing()) return;
        // The undersampler of level 31 would never finish (the current command refuses it too).
        if ((static_cast<unsigned>(level) & 31u) == 31u) {
            p.throwError("Undersampling level must wrap to 0 .. 30 (levels wrap at 32)");
            return;
        }
        // The stored value is a power of two, with the level wrapped at 32: level 3 stores 8, and
        // level 33 wraps to 1 and stores 2. Level -1 wraps to 31 and has been refused above; its
        // shift would also have reached the sign bit of the int32_t.
        p.sett().underSample = static_cast<int32_t>(1u << (static_cast<unsigned>(level) & 31u));
        EdgeDetector& detector = p.sc().edgeDetector();
        detector.undersampleThreshold = threshold;
        detector.undersampleEdge = static_cast<uint8_t>(edge);
        return;
    }
    // The two numbers are read and dropped. Without the reads the parser would take them for the
    // start of the next command.
    case w2SquareLights:
        number();
        number();
        return;
    case w2FloatMap: {
        SymbolName name;
        getInitName(name);
        p.throwError("Unable to create bitmap");
        return;
    }
    case w2Include:
        cmdInclude();
        return;
    case w2CausticsPm:
        cmdCausticsPm();
        return;
    case w2Gradients2:
    case w2Gradients3:
    // Three commands share one argument form, two numbers, and differ only in the pair of fields
    // they fill. The numbers are therefore read once and the id chooses the target afterwards.
    case w2Gradients: {
        float first = static_cast<float>(number());
        float second = static_cast<float>(number());
        if (!p.executing()) return;
        ilum_tree_settings& t = p.sett().ilum;
        if (id == w2Gradients2) {
            t.gradientMinDistance = first;
            t.brightnessDensity = second;
        } else if (id == w2Gradients3) {
            t.minWeight = first;
            t.angularDensity = second;
        } else {
            // A first number of 0 stands for no distance limit and is stored as FLT_MAX; another
            // value is stored as given.
            t.gradientMaxDistance = first == 0.0f ? FLT_MAX : first;
            t.spatialDensity = second;
        }
        return;
    }
    case w2Gradients4: {
        float maxDistance = static_cast<float>(number());
        float backgroundHit = static_cast<float>(number());
        float normalDistance = static_cast<float>(number());
        if (!p.executing()) return;
        ilum_tree_settings& t = p.sett().ilum;
        t.gradientMaxDistance = maxDistance;
        t.gradientBackgroundHitDistance = backgroundHit;
        t.normalDistance = normalDistance;
        return;
    }
    case w2PmCorner: {
        float distance = static_cast<float>(number());
        int samples = integer();
        if (!p.executing()) return;
        p.sett().ilum.cornerDistance = distance;
        p.sett().ilum.cornerSamples = samples;
        // The reset comes after both fields are stored, and a skipped command does not reach it.
        p.resetFg();
        return;
    }
    case w2GradReload: {
        // The integer is narrowed to eight bits before the test, so 1, 2 and -1 switch the setting
        // on, while 0 and also 256 switch it off. The w2RemGlobalPm case below reads its switch
        // the same way.
        int8_t on = static_cast<int8_t>(integer());
        if (p.executing()) p.sett().ilum.gradReload = on != 0;
        return;
    }
    case w2GradSideThreshold: {
        float v = static_cast<float>(number());
        if (p.executing()) p.sett().ilum.gradSidethreshold = v;
        return;
    }
    case w2RemGlobalPm: {
        int8_t on = static_cast<int8_t>(integer());
        if (p.executing()) p.sett().photons.removeUnused = on != 0;
        return;
    }
    case w2Prerender: {
        float density = static_cast<float>(number());
        // The three values stay in locals, each checked next to its read, and are stored together
        // after the last argument.
        p.checkFinite(density, "Prerender density");
        int passes = countIn("Prerender pass count", 0, wsettings::maxPrerenderPasses);
        float growth = static_cast<float>(number());
        p.checkFinite(growth, "Prerender growth");
        if (!p.executing()) return;
        p.sett().prerenderValue = density;
        p.sett().prerenderInt = passes;
        p.sett().prerenderFloat = growth;
        return;
    }
    case w2SquarePlanar: {
        float tolerance = static_cast<float>(number());
        int low = integer();
        int high = integer();
        if (!p.executing()) return;
        RectangleLightSettings& r = p.sett().lights.rectangle;
        r.errorTolerance = tolerance;
        r.minRecursionLevel = low;
        r.maxRecursionLevel = high;
        // The command has no argument for this level, so it is set to 0 here; otherwise a value
        // from an earlier command would stay in force beside the new limits.
        r.borderTestRecursionLevel = 0;
        printLine("**! W2 settings for lights ignores improved rectangle lights sampling in W3");
        return;
    }
    case w2Planar: {
        // The whole lemQuality is replaced, and only after checkSampleCounts accepts the two
        // counts. A field that the command does not read therefore gets the value of a fresh
        // AdaptiveVarianceInfo, not the one set before.
        AdaptiveVarianceInfo v;
        v.varianceThreshold = static_cast<float>(number());
        v.minSamples = integer();
        v.maxSamples = integer();
        if (p.executing() && checkSampleCounts(p, v, AdaptiveVarianceInfo::countLimit))
            p.sett().lights.lemQuality = v;
        return;
    }
    case w2LinAdaptive: {
        float tolerance = static_cast<float>(number());
        int low = integer();
        int high = integer();
        if (!p.executing()) return;
        LineLightSettings& l = p.sett().lights.line;
        l.errorTolerance = tolerance;
        l.minRecursionLevel = low;
        l.maxRecursionLevel = high;
        return;
    }
    case w2Bitmap:
        cmdBitmap();
        return;
    case w2Mapping: {
        // The symbol's name stands before the mapping word in the script, so the symbol is made
        // first and parseMapping fills it once the kind is known. For an unsupported kind the rest
        // of the line is skipped, since its arguments cannot be read here.
        ScriptSymbol* symbol = p.new_object_group_symbol<sl_mapping>();
        int kind = getenum(w2::s_mappings);
        if (kind == mapUv) {
            argumentSeparator();
            parseMapping(p, mappingTriangleUvMap, symbol);
        } else {
            printLine("**! Mapping type unsupported");
            skipLine();
            // The symbol holds no mapping.
            parseMapping(p, 0, symbol);
        }
        return;
    }
    case w2TdsImport: {
        int model = integer();
        int flags = integer();
        if (!checkDiffuseModel(p, model) || !p.executing()) return;
        SettingsOsMesh& mesh = p.sett().osMesh;
        mesh.diffuseModel = model;
        // Bit 0x10 is removed from the mesh settings but kept in settings2: flags of 0x13 give
        // bitFlags 0x03, while settings2->flags stays 0x13. Code that needs this bit must ask
        // settings2.
        mesh.bitFlags = flags & ~0x10;
        settings2->flags = flags;
        return;
    }
    case w2PostProcess:
    case w2LimitDr:
        cmdToneMapping(id);
        return;
    case w2ObjectSet:
        cmdObjectSet();
        return;
    default:
        unsupported(id);
        return;
    }
}

// The arguments are collected in locals and stored only at the end, so a bad value halfway leaves
// the photon settings as they were. The photon count may be negative, down to minus the limit, and
// is stored with its sign.
void scene_parser::cmdCausticsPm() {
    VornScriptParser& p = *vsp;
    int photons = countIn("Photon count", -int(photonLimits::photons), int(photonLimits::photons));
    // This is a copy of the current search settings, so fields that the command does not set keep
    // their values when the copy is written back.
    PhotonSearchInfo search = p.sett().photons.causticsSearch;
    search.count = countIn("Photon search count", 0, photonLimits::searchPhotons);
    search.radius = static_cast<float>(number());
    p.checkPositive(search.radius, "Photon filter size");
    search.maxRadius = static_cast<float>(number());
    p.checkFinite(search.maxRadius, "Largest photon filter size");
    search.setMaxSteps(static_cast<float>(numberIn("Photon filter steps", 0.0, photonLimits::searchSteps)));
    float giveUp = static_cast<float>(number());
    p.checkFinite(giveUp, "Photon give-up filter size");
    // The ok() test is needed besides executing(): the checks above may have reported an error,
    // and their values must not be stored then.
    if (!p.executing() || !p.ok()) return;
    // As `pm causticsSearch`: a give-up radius of 0 never gives up.
    search.giveUpRadius = giveUp == 0.0f ? FLT_MAX : giveUp;
    // The command has no jitter argument, so it is derived from the step factor: a factor of 1
    // gives 0, and 1.4 gives 0.4 * 0.75 = 0.3. Keep it after the setMaxSteps call, so that it
    // works on the final steps.
    search.jitter = (search.stepFactor - 1.0f) * 0.75f;
    PhotonSettings& s = p.sett().photons;
    s.caustics.photons = photons;
    s.caustics.setSamplesCounts(1.0);
    s.causticsSearch = search;
    // The caustics map's search filters are stale now, as after the search command.
    p.sc().photonData().filters.stale |= 2;
}

void scene_parser::cmdBitmap() {
    VornScriptParser& p = *vsp;
    SymbolName name;
    getInitName(name);
    t_string file;
    string(file);
    if (!p.executing()) return;
    const char* path = file.c_str() ? file.c_str() : "";
    // The file is loaded before the symbol is made, so a failed load ends with the error and
    // defines no name. The output line names the path, which the error text itself does not.
    SharedLinkAuto<Bitmap> link = p.sc().bitmaps().load(path, name.get(), 0.5f, 0);
    if (!link.get()) {
        t_string line("!!! File ");
        line += path;
        line += " not found";
        printLine(line.c_str());
        p.throwError("Unable to create bitmap");
        return;
    }
    if (ScriptSymbol* symbol = p.newSymbol<sl_bitmap>(name, true)) symbol->core->setsharedlink(link);
}

// The two light commands differ in the name at the front and in where the light goes: with define
// the name is read first and the light is stored under that symbol, otherwise it goes to
// addGroupLight.
void scene_parser::cmdLight(bool define) {
    VornScriptParser& p = *vsp;
    ScriptSymbol* symbol = define ? p.new_object_group_symbol<sl_light>() : nullptr;
    int kind = getenum(w2::s_lights);
    // This call must stay ahead of the executing test, because the light's arguments follow the
    // kind word and have to be consumed in a skipped command too.
    Light* light = parselight(kind);
    if (!p.executing()) return;
    if (define) {
        if (!light) {
            p.throwError("no_mem");
            return;
        }
        storeGroupObject(p, symbol, light);
        return;
    }
    addGroupLight(p, light);
}

// The name comes first for each id; the id then decides which numbers follow. The symbol is made
// last, so an argument error that stops execution defines nothing.
void scene_parser::cmdAxes(int id) {
    VornScriptParser& p = *vsp;
    SymbolName name;
    p.getInitName(name);
    DtAxes axes;
    if (id == w2Axes) {
        BasicParseTools tools;
        // The pointer leads to the parser's own script position, so skipping spaces and one comma
        // here really consumes them. The character after that is only looked at: a digit or '.'
        // starts the list of numbers, and another character ends the command with an error.
        const char** pc = p.ppc();
        tools.skipWsc(pc);
        if (**pc == ',') {
            ++*pc;
            tools.skipWsc(pc);
        }
        char c = **pc;
        if (c != '.' && !(c >= '0' && c <= '9')) {
            if (p.executing()) p.throwError("Unsupported axis syntax");
            return;
        }
        axis rows;
        // The numbers fill the matrix row by row: the first three are the x, y and z of the first
        // row, and the fourth is the x of the second.
        for (vec& row : rows.r) {
            row.x = static_cast<float>(number());
            row.y = static_cast<float>(number());
            row.z = static_cast<float>(number());
        }
        axes.setAxis(rows);
    } else if (id == w2HpbAxes) {
        vec_hpb_scl hpb;
        hpb.hpb.x = static_cast<float>(number());
        hpb.hpb.y = static_cast<float>(number());
        hpb.hpb.z = static_cast<float>(number());
        // This form carries angles only, so the scale is set to 1 on each axis.
        hpb.scl = vec(1.0f, 1.0f, 1.0f);
        axes.setHpb(hpb);
    }
    if (!p.executing()) return;
    if (ScriptSymbol* symbol = p.newSymbol<sl_axis>(name, true))
        static_cast<sl_axis*>(symbol->core)->value.value = axes.value;
}

// This changes an existing symbol instead of making one. A missing symbol, one that holds no axes,
// and a factor that could not be read all give the same type_mismatch error.
void scene_parser::cmdAxesMult() {
    VornScriptParser& p = *vsp;
    SymbolName name;
    getInitName(name);
    argumentSeparator();
    datatype* factor = p.get_dt();
    if (p.executing()) {
        ScriptSymbol* symbol = p.findSymbol(name.get());
        ScriptSymbolCore* core = symbol ? symbol->core : nullptr;
        if (!core || core->getType() != sstAxes || !factor) {
            p.throwError("type_mismatch");
        } else {
            // A reference, not a copy: muldiv writes its result straight into the symbol's value.
            // The type test above must come first, because the static_cast checks nothing.
            Vorn::Axes& axes = static_cast<sl_axis*>(core)->value.value;
            if (!DtAxes::muldiv(axes, *factor, false)) p.throwError("type_mismatch");
        }
    }
    // The value from get_dt is released on each path, including a skipped command and both errors.
    // An early return added above would miss this call.
    p.freeDt();
}

// Each kind reads its own arguments and makes a node only when executing, so node stays null while
// a command is skipped. The notice to the previewers and the change of the scene are shared at the
// end.
void scene_parser::cmdBackground() {
    VornScriptParser& p = *vsp;
    int kind = getenum(w2::s_backs);
    MShaderNode* node = nullptr;
    switch (kind) {
    case backColor: {
        argumentSeparator();
        rgb c = p.get_rgb();
        if (p.executing()) node = new MBackgroundSky(opaque(c));
        break;
    }
    case backSky2: {
        // The script gives four colours and then the up vector, the same order in which the
        // constructor takes them. Each gets alpha 1 through opaque.
        rgb c[4];
        for (rgb& colour : c) {
            argumentSeparator();
            colour = p.get_rgb();
        }
        argumentSeparator();
        vec up = p.get_vec();
        if (p.executing())
            node = new MBackgroundSky(opaque(c[0]), opaque(c[1]), opaque(c[2]), opaque(c[3]), up);
        break;
    }
    case backPhySky:
    case backPhySkyEnv:
    case backPhySky2: {
        argumentSeparator();
        SharedLinkAuto<MiscSharedObject> link = p.getMiscObjectSharedLink();
        if (!p.executing()) return;
        // The link may be empty or lead to an object of another type; both are refused before a
        // node is made, so this return has nothing to delete.
        if (!link.get() || !link.get()->getPhySky()) {
            p.throwError("PhySky required");
            return;
        }
        // physky and physky2 give the same node here; physkyenv differs only in passing 1 for the
        // fourth argument.
        node = new MBackgroundPhySky(p.ki().threadGroup(), link, 1.0f, kind == backPhySkyEnv ? 1 : 0, 0);
        break;
    }
    default:
        modelNotSupported("Background", kind);
        break;
    }
    // Execution is tested again because it may have ended after the node was made. The node has no
    // other owner yet, so it is deleted here; deleting null does nothing.
    if (!p.executing()) {
        delete node;
        return;
    }
    p.previewersNotify(17, 0);
    p.sc().setBackground(node, nullptr);
}

void scene_parser::cmdCamera() {
    VornScriptParser& p = *vsp;
    int kind = getenum(w2::s_cams);
    MetaCamera camera;
    camera.defaults();
    // Only these two kinds have a focal number in the script, between the height and the position.
    // Reading it for envmap or lightmap would take the first number of the position instead.
    bool withFocal = kind == camPicture || kind == camParallel;
    switch (kind) {
    case camPicture:
        camera.kind = MetaCamera::kindPerspective;
        break;
    case camEnvMap:
        camera.kind = MetaCamera::kindSphere;
        break;
    case camLightMap:
        camera.kind = MetaCamera::kindFishEye;
        break;
    case camParallel:
        camera.kind = MetaCamera::kindParallel;
        break;
    default: {
        printLine("**! Camera type not supported");
        skipLine();
        if (!p.executing()) return;
        // The view keeps its size under the default description.
        RenderView* view = p.view();
        // The size is saved before the assignment below overwrites the whole description, and is
        // put back afterwards.
        int width = view->cd.renderWidth, height = view->cd.renderHeight;
        p.currentPreviewerNotify(4, 0);
        view->cd = camera;
        view->cd.setRenderSize(width, height);
        return;
    }
    }
    double width = number();
    double height = number();
    float focal = withFocal ? static_cast<float>(number()) : 0.0f;
    argumentSeparator();
    vec position = p.get_vec();
    argumentSeparator();
    // The orientation as the current camera command makes it from the same axes.
    axis axes = p.getOrientation();
    if (!p.executing()) return;
    // For the kinds without a focal number the distance from defaults() stays; the 0 in focal is
    // never stored for them.
    if (withFocal) camera.focalDistance = focal;
    camera.pos = position;
    camera.ori = axes;
    p.currentPreviewerNotify(4, 0);
    // The kind is one of the four handled words here, as the default case has returned, so kind -
    // 1 is a valid index: parallel, 7, takes entry 6.
    installCamera(p, camera, vec2d(static_cast<float>(width), static_cast<float>(height)),
                  w2::s_cams[kind - 1]);
}

void scene_parser::cmdOutputFormat() {
    VornScriptParser& p = *vsp;
    // The rows follow the order of s_outforms, so the word's number minus one is the index: word 5
    // takes row 4, png with alpha. A change in the order of one table needs the same change in the
    // other, and the check below covers only jpg.
    static const struct {
        image_format code;
        uint32_t flags;
    } formats[] = {{image_format_bmp, 0},
                   {image_format_png, 0},
                   {image_format_tga, 0},
                   {image_format_hdr, 0},
                   {image_format_png, image_format_info::flagAlpha},
                   {image_format_tga, image_format_info::flagAlpha},
                   {image_format_jpg, 0},
                   {image_format_tif, 0},
                   {image_format_tif, image_format_info::flagAlpha},
                   {image_format_bmp, image_format_info::flagAlpha}};
    enum { wordJpg = 7 };
    static_assert(w2::namesWord(w2::s_outforms, wordJpg, "jpg"), "wordJpg");
    int word = getenum(w2::s_outforms);
    // Only jpg is followed by a quality number, and it is read before the executing test so that a
    // skipped command consumes it too.
    int quality = word == wordJpg ? integer() : 0;
    if (!p.executing()) return;
    bmp_save_options& options = p.sett().outputOptions;
    // A word number below 1 matches no row and would index before the table, so the current format
    // stays; the availability step at the end still runs on it.
    if (word >= 1) {
        options.format.setFormat(formats[word - 1].code);
        // The row's flags are added to those that setFormat leaves; a row with 0 clears nothing by
        // itself.
        options.format.flags |= formats[word - 1].flags;
        if (word == wordJpg) options.quality = quality;
    }
    options.format.forceAvailableFormat(&p.pout());
}
