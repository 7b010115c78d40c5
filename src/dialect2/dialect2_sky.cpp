// The physical skies of the 2.x dialect: the two sky models made from positional arguments, the
// sun direction of a place and time, and the sun-disc settings of an existing sky.
#include <cmath>

#include "dialect2/dialect2_interpreter.h"
#include "dialect2/dialect2_keywords.h"
#include "commands/shared_object_commands.h"
#include "instance/vorn_script_parser.h"
#include "lights/phy_sky.h"
#include "scene/named_object_holder.h"
#include "script/shared_link.h"
#include "script/symbol_name.h"
#include "script/value_symbols.h"
#include "core/math_constants.h"

namespace {

// The 2.x exposures of the two models in the current models' scale.
constexpr float preethamExposure = 0.8292683f;
constexpr float hosekExposure = 1.2063334f;
// A 2.x sun-spot angle value times this is the tangent of the sun disc's half-angle.
constexpr double sunSpotTangent = 0.004632279940574638;

const char* const skyParams[] = {"sunintensity", "sunspotangle", nullptr};

// The sky of the shared object named next; null (nothing reported) for another object.
PhySky* skyOf(VornScriptParser& p, SharedLinkAuto<MiscSharedObject> const& link) {
    MiscSharedObject* object = p.executing() ? link.get() : nullptr;
    return object ? object->getPhySky() : nullptr;
}

} // namespace

bool scene_parser::cmdSky(int id) {
    VornScriptParser& p = *vsp;
    switch (id) {
    case w2PhySky:
    case w2PhySky2: {
        SymbolName name;
        getInitName(name);
        argumentSeparator();
        vec sun = p.get_vec();
        float turbidity = static_cast<float>(number());
        float exposure = static_cast<float>(number());
        argumentSeparator();
        axis orientation = p.get_axis();
        float above = 0.0f, under = 0.0f;
        if (id == w2PhySky2) {
            above = static_cast<float>(number());
            under = static_cast<float>(number());
        }
        if (!p.executing()) return true;
        // The 2.x orientation maps the other way round than the current one.
        orientation.transpose();
        PhySky* sky = id == w2PhySky ? makePreethamSky(p, sun, turbidity, exposure * preethamExposure,
                                                       orientation, 1.0f, PhySky::sunDiscSolidAngle)
                                     : makeHosekSky(p, sun, turbidity, exposure * hosekExposure, orientation,
                                                    rgb(0.7f, 0.7f, 0.7f), 1.0f, PhySky::sunDiscSolidAngle,
                                                    above, under);
        if (sky) registerObject(p, name, sky);
        return true;
    }
    case w2PhySkySunDir: {
        SymbolName name;
        p.getInitName(name);
        float latitude = static_cast<float>(number());
        float longitude = static_cast<float>(number());
        int day = integer();
        float time = static_cast<float>(number());
        int meridian = integer();
        if (!p.executing()) return true;
        vec dir;
        PhySky::getSunDir(latitude, longitude, day, time, meridian, &dir);
        if (ScriptSymbol* symbol = p.newSymbol<sl_vector>(name, true))
            static_cast<sl_vector*>(symbol->core)->value.value = Vorn::Vector(dir.x, dir.y, dir.z);
        return true;
    }
    case w2PhySkySolidAngle: {
        argumentSeparator();
        SharedLinkAuto<MiscSharedObject> link = p.getMiscObjectSharedLink();
        float angle = static_cast<float>(number());
        if (!p.executing()) return true;
        PhySky* sky = skyOf(p, link);
        if (!sky) {
            p.throwError("Physky required");
            return true;
        }
        sky->sunSolidAngle = angle;
        sky->sunCos = angle * -math::invTwoPi + 1.0f;
        return true;
    }
    case w2PhySkyParam: {
        argumentSeparator();
        SharedLinkAuto<MiscSharedObject> link = p.getMiscObjectSharedLink();
        int param = getenum(skyParams);
        float value = static_cast<float>(number());
        PhySky* sky = skyOf(p, link);
        if (!sky) return true;
        if (param == 1) {
            // The sun's colour follows its intensity.
            if (sky->sunIntensity != 0.0f) {
                float factor = value / sky->sunIntensity;
                sky->sunColour.r *= factor;
                sky->sunColour.g *= factor;
                sky->sunColour.b *= factor;
            }
            sky->sunIntensity = value;
        } else if (param == 2) {
            sky->sunCos = static_cast<float>(std::cos(std::atan(value * sunSpotTangent)));
            sky->sunSolidAngle = static_cast<float>((1.0 - sky->sunCos) * math::twoPiD);
        }
        return true;
    }
    default:
        return false;
    }
}
