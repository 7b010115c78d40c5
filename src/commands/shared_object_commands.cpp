// The special shared objects of a scene: "shOb" makes one under a symbol name (the physical skies,
// the water simulation and photometric profiles), "shObOp" applies an operation to one.
#include <new>

#include "commands/optional_args.h"
#include "commands/shared_object_commands.h"
#include "commands/scene_content_commands.h"
#include "core/interruptable.h"
#include "core/terminate_request.h"
#include "instance/vorn_script_parser.h"
#include "lights/ies_light_data.h"
#include "lights/phy_sky.h"
#include "platform/text_stream.h"
#include "lights/phy_sky_hosek.h"
#include "lights/phy_sky_preetham.h"
#include "render/scene.h"
#include "scene/named_object_holder.h"
#include "scene/water_simulation.h"
#include "script/number_range.h"
#include "script/script_tokens.h"
#include "script/shader_node.h"
#include "script/symbol_name.h"
#include "script/symbol_objects.h"
#include "core/math_constants.h"

namespace {

enum Kind { kindPreetham = 1, kindHosek = 2, kindWater = 3, kindIes = 4, kindZero = 5 };
enum Op { opWaterIterate = 1, opWaterSetBounds = 2, opWaterDisturb = 3, opFlags = 4 };

// The intensity multiplier and the solid angle of the sun disc; a given solid-angle multiplier
// divides the intensity multiplier, so the sun sends the same light whatever its size.
// The disc may grow until it covers the whole sphere of directions; beyond that (or at 0) its
// cosine bound no longer describes a disc and the sun gives no light or light without end.
void sunSize(OptionalArgs& a, float& intensity, float& solidAngle) {
    intensity = a.number("sunIntensityMultiplier", 1.0f, "1", NumberRange::nonNegative());
    const double largest = 4.0 * math::piD / PhySky::sunDiscSolidAngle;
    const float multiplier =
        a.number("sunSolidAngleMultiplier", 1.0f, "1", NumberRange::between(0.0, largest, false, true));
    if (a.given()) intensity /= multiplier;
    solidAngle = multiplier * PhySky::sunDiscSolidAngle;
}

// The model's tables cover turbidities 1 to 10; outside them (and for the Preetham model below
// them) the sky is black or without bound.
const NumberRange turbidityRange = NumberRange::between(1.0, 10.0);
// The Preetham model's luminance falls off towards the horizon only while its second Perez
// coefficient (0.42749 - 0.3554 T) is negative: below T = 1.2028 the sky near the horizon grows
// without bound (to 1e29 at T = 1).
const NumberRange preethamTurbidityRange = NumberRange::between(1.21, 10.0);

// A sky whose data file is missing or short is not made.
void missingData(VornScriptParser& p, const char* file) {
    t_string message("Sky data file '");
    message += file;
    message += "' is missing or short";
    p.throwError(message.c_str());
}

} // namespace

void registerObject(VornScriptParser& p, SymbolName const& name, MiscSharedObject* object) {
    t_string display(object->getTypeName());
    display += ":";
    display += name.get();
    ScriptSymbol* symbol = p.newSymbol<sl_sharedObject>(name, true);
    NamedObjectEntry<MiscSharedObject>* entry = p.sc().sharedObjects().add(object, nullptr, display.c_str());
    symbol->core->setsharedlink(SharedHolderLinkBase(entry));
}

PhySky* makePreethamSky(VornScriptParser& p, vec const& sun, float turbidity, float exposure,
                        axis const& orientation, float intensity, float solidAngle) {
    if (!p.checkNumber(turbidity, preethamTurbidityRange, "turbidity")) return nullptr;
    // The aerial perspective reads its constants later; a sky without them is refused now.
    if (!RiSunConstants::available()) {
        missingData(p, RiSunConstants::fileName);
        return nullptr;
    }
    PhySky* sky =
        new (std::nothrow) PhySkyPreetham(sun, turbidity, exposure, orientation, intensity, solidAngle);
    if (!sky) p.throwError(ParseError::NoMemory);
    return sky;
}

PhySky* makeHosekSky(VornScriptParser& p, vec const& sun, float turbidity, float exposure,
                     axis const& orientation, rgb const& albedo, float intensity, float solidAngle,
                     float above, float under) {
    if (!p.checkNumber(turbidity, turbidityRange, "turbidity")) return nullptr;
    PhySkyHosek* hosek = new (std::nothrow)
        PhySkyHosek(sun, turbidity, exposure, orientation, albedo, intensity, solidAngle, above, under);
    if (!hosek) {
        p.throwError(ParseError::NoMemory);
        return nullptr;
    }
    if (!hosek->dataReady()) {
        missingData(p, hosek->constants.missingFile.c_str());
        delete hosek;
        return nullptr;
    }
    return hosek;
}

namespace {

void shOb(VornScriptParser& p) {
    SymbolName name;
    p.getInitName(name);
    const int kind = p.get_enum(p.tokens().s_shobs);
    OptionalArgs a(p);
    const vec defaultSun(0.0f, 1.0f, -1.0f);
    PhySky* sky = nullptr;
    switch (kind) {
    case kindPreetham: {
        p.storeMeta(ParserInterface::metaDescription, "Preetham physical sky");
        const vec sun = a.vector("sunDirection", defaultSun, "(0, 1, -1)", true);
        const float turbidity = a.number("turbidity", 2.0f, "2");
        const float exposure = a.number("exposure", 1.0f, "1", NumberRange::nonNegative());
        const axis orientation = a.axes("orientation");
        float intensity, solidAngle;
        sunSize(a, intensity, solidAngle);
        if (!p.executing()) return;
        sky = makePreethamSky(p, -sun, turbidity, exposure, orientation, intensity, solidAngle);
        if (!sky) return;
        break;
    }
    case kindHosek: {
        p.storeMeta(ParserInterface::metaDescription, "Hosek-Wilkie physical sky");
        const vec sun = a.vector("sunDirection", defaultSun, "(0, 1, -1)", true);
        float turbidity = a.number("turbidity", 2.0f, "2");
        const float exposure = a.number("exposure", 1.0f, "1", NumberRange::nonNegative());
        const axis orientation = a.axes("orientation");
        const rgb albedo = a.colour("groundAlbedo", rgb(0.8f, 0.8f, 0.8f), "(0.8, 0.8, 0.8)");
        float intensity, solidAngle;
        sunSize(a, intensity, solidAngle);
        const float above = a.number("sunDawnDuskAboveAngle", 0.0f, "0", NumberRange::finite());
        float under = 0.0f;
        if (a.given()) {
            under = static_cast<float>(p.get_double(NumberRange::finite(), "sunDawnDuskUnderAngle"));
            a.describe("sunDawnDuskUnderAngle", "0");
        }
        // The band between the two angles is stretched over the elevations above the horizon.
        if (above > 0.00001f && !(under < above) && p.executing()) {
            p.throwError("sunDawnDuskUnderAngle must be below sunDawnDuskAboveAngle");
            return;
        }
        if (!p.executing()) return;
        sky = makeHosekSky(p, -sun, turbidity, exposure, orientation, albedo, intensity, solidAngle, above,
                           under);
        if (!sky) return;
        break;
    }
    case kindZero: {
        p.storeMeta(ParserInterface::metaDescription, "Sun without sky");
        const vec sun = a.vector("sunDirection", defaultSun, "(0, 1, -1)", true);
        const rgb colour = a.colour("sunColor", rgb(1.0f, 1.0f, 1.0f), "(1, 1, 1)");
        a.axes("orientation");
        float intensity, solidAngle;
        sunSize(a, intensity, solidAngle);
        if (!p.executing()) return;
        sky = new (std::nothrow) PhySkyZero(-sun, colour, intensity, solidAngle);
        break;
    }
    case kindWater: {
        p.storeMeta(ParserInterface::metaDescription, "Simple water simulation");
        const vec2d size = p.getVec2d();
        p.storeMeta(ParserInterface::metaName, "size");
        if (!p.executing()) return;
        const int width = truncateToInt(size.x), height = truncateToInt(size.y);
        // A grid larger than any bitmap a script may make is refused before it is allocated.
        if (!Bitmap::scriptSizeFits(width, height)) {
            p.throwError(ParseError::NoMemory);
            return;
        }
        auto* water = new (std::nothrow) SimpleWaterHeightMapSimulation;
        if (water) water->setSize(width, height);
        // A grid that could not be allocated would simulate nothing without saying so.
        if (!water || (width > 0 && height > 0 && !water->newest().ok())) {
            delete water;
            p.throwError(ParseError::NoMemory);
            return;
        }
        registerObject(p, name, water);
        return;
    }
    case kindIes: {
        p.storeMeta(ParserInterface::metaDescription, "IES light object");
        t_string file;
        p.get_string(file);
        p.storeMeta(ParserInterface::metaName, "iesFileName");
        if (!p.executing()) return;
        t_string display("ies:");
        display += name.get();
        t_string why;
        IESLightData* profile =
            p.sc().sharedObjects().findOrLoadIes(p.sc().instance(), display.c_str(), file.c_str(), &why);
        if (!profile && terminate_request::pending()) {
            // The read stopped at a terminate request: the script ends as after any interruption.
            p.throwError(ParseError::InterruptedByUser);
            return;
        }
        if (!profile || !profile->entry) {
            t_string message("Failed to load IES light model '");
            message += file.c_str();
            message += "'";
            if (why.length()) {
                message += ": ";
                message += why.c_str();
            }
            p.throwError(message.c_str());
            return;
        }
        ScriptSymbol* symbol = p.newSymbol<sl_sharedObject>(name, true);
        symbol->core->setsharedlink(SharedHolderLinkBase(static_cast<SharedHolderEntry*>(profile->entry)));
        return;
    }
    default:
        return;
    }
    if (!sky) {
        p.throwError(ParseError::NoMemory);
        return;
    }
    registerObject(p, name, sky);
}

// The linked object as a water simulation while executing; another kind is a type mismatch.
SimpleWaterHeightMapSimulation* waterOf(VornScriptParser& p, SharedLinkAuto<MiscSharedObject> const& link) {
    if (!p.executing()) return nullptr;
    SimpleWaterHeightMapSimulation* water = link.get() ? link.get()->getWater() : nullptr;
    if (!water) p.throwError(ParseError::TypeMismatch);
    return water;
}

// The user's interrupt on the instance's text stream stops a long simulation.
class StreamInterrupt : public Interruptable {
public:
    explicit StreamInterrupt(PGTextStream& stream) : stream_(stream) {}
    bool interrupted() override { return stream_.interrupted(); }

private:
    PGTextStream& stream_;
};

void shObOp(VornScriptParser& p) {
    SharedLinkAuto<MiscSharedObject> link = p.getMiscObjectSharedLink();
    const int op = p.get_enum(p.tokens().s_shobops);
    switch (op) {
    case opFlags: {
        const double flags = p.get_double();
        p.storeMeta(ParserInterface::metaName, "objectFlags");
        p.storeMeta(ParserInterface::metaTypeHint, "int");
        if (p.executing() && link.get()) link.get()->setFlags(static_cast<int>(flags));
        return;
    }
    case opWaterIterate: {
        SharedLinkAuto<Bitmap> target = p.getBitmapLink();
        OptionalArgs a(p);
        // Every step walks the whole height map: a million steps of a small map already take
        // minutes.
        const float steps = a.numberIn("iterateStepFraction", 1.0f, "1", "Water iteration steps", -1e6, 1e6);
        const float attenuation = a.number("attentuation", 0.0f, "0");
        SimpleWaterHeightMapSimulation* water = waterOf(p, link);
        if (!water || !target.get()) return;
        StreamInterrupt check(p.pout());
        if (!water->iterateFraction(target.get(), steps, attenuation, &check))
            p.throwError("Water simulation interrupted");
        return;
    }
    case opWaterSetBounds: {
        SharedLinkAuto<Bitmap> mask;
        if (p.notLineEnd()) mask = p.getBitmapLink();
        if (SimpleWaterHeightMapSimulation* water = waterOf(p, link)) water->setBounds(mask);
        return;
    }
    case opWaterDisturb: {
        SharedLinkAuto<Bitmap> source = p.getBitmapLink();
        OptionalArgs a(p);
        const float multiplier = a.number("multiplier", 1.0f, "1");
        SimpleWaterHeightMapSimulation* water = waterOf(p, link);
        if (water && source.get()) water->disturb(*source.get(), multiplier);
        return;
    }
    default:
        return;
    }
}

} // namespace

int SceneContentCommands::parseSharedObjects(VornScriptParser& p, int id) {
    switch (id) {
    case commandShOb:
        shOb(p);
        return VornScriptParser::resultDone;
    case commandShObOp:
        shObOp(p);
        return VornScriptParser::resultDone;
    default:
        return 0;
    }
}
