// The plug-in data records of surfaces and lights (surface options, indirect-light desaturation,
// photon multipliers), each with its parameters in list order and their defaults.
#include "lightwave/object/plugin_records.h"

#include <cmath>

// addParam files a parameter under the value currentTag holds at that moment, so the tag has to be
// set before the calls it covers. Parameters under one tag are saved as one group in the order
// added: tag 3 becomes a group of 8 bytes, the limit switch and then the level. Changing order or
// tag changes the stored layout.
GIDesaturateData::GIDesaturateData(SurfaceExtHolder* h) : XPanelGUI(h) {
    currentTag = 1;
    addParam(desaturate, "Desaturate", "percent");
    currentTag = 2;
    addParam(multiply, "Multiply", "float");
    currentTag = 3;
    addParam(limitRange, "Limit dynamic range", "iBoolean");
    addParam(level, "Level", "percent");
}

// The answer points into the member text, which the next call rebuilds, so a caller that needs it
// longer has to copy it.
const char* GIDesaturateData::descLn() {
    text = "Vorn3IndirectRays D:";
    // The percentage is cut, not rounded: 0.255 gives 25.5 and shows as 25%.
    appendFixed(text, std::trunc(desaturate.value * 100), 0);
    text += "% M:";
    appendFixed(text, multiply.value, 2);
    if (limitRange.value) {
        text += " DR:";
        appendFixed(text, level.value * 100, 2);
        text += "%";
    }
    return text.c_str();
}

// The two multipliers have tags of their own, so they are saved as two groups of 4 bytes and data
// holding just one of them still loads.
XPhotonMultiplier::XPhotonMultiplier(SurfaceExtHolder* h) : XPanelGUI(h) {
    currentTag = 1;
    addParam(number, "Photon number multiplier", "float");
    currentTag = 2;
    addParam(power, "Photon power multiplier", "float");
}

// The name varies with the values: 2 and 0.5 give "Vorn3LightPhotonN n:2 p:0.5". The last argument
// of the calls is the default to leave out and has to agree with the initialisers in the header.
const char* XPhotonMultiplier::name() {
    text = "Vorn3LightPhotonN";
    addNonDefaultParamToDescription(text, "n:", number.value, 1);
    addNonDefaultParamToDescription(text, "p:", power.value, 1);
    return text.c_str();
}

XSurfacePhotonMultiplier::XSurfacePhotonMultiplier(SurfaceExtHolder* h) : XPanelGUI(h) {
    currentTag = 1;
    addParam(luminosityNumber, "Luminosity number multiplier", "float");
    addParam(luminosityPower, "Luminosity power multiplier", "float");
    currentTag = 2;
    addParam(diffuseNumber, "Diffuse number multiplier", "float");
    addParam(diffusePower, "Diffuse power multiplier", "float");
}

const char* XSurfacePhotonMultiplier::name() {
    text = "Vorn3SurfacePhotonN";
    addNonDefaultParamToDescription(text, "ln:", luminosityNumber.value, 1);
    addNonDefaultParamToDescription(text, "lp:", luminosityPower.value, 1);
    addNonDefaultParamToDescription(text, "dn:", diffuseNumber.value, 1);
    addNonDefaultParamToDescription(text, "dp:", diffusePower.value, 1);
    return text.c_str();
}

// These are base codes; modifyDiffuseModel adds 1 for caustics and 1000 or 2000 for the cache
// setting, so 20100 can become 21101 or 22101.
const int SurfaceOptionsData::codes[5] = {0, 11010, 12012, 20100, 40000};

// The labels Min, Max and Threshold occur under both tag 2 and tag 3, so a label alone does not
// identify a parameter.
SurfaceOptionsData::SurfaceOptionsData(SurfaceExtHolder* h) : XPanelGUI(h) {
    currentTag = 1;
    addParam(controlDiffuse, "Control diffuse model", "iBoolean");
    addParam(diffuseModel, "Diffuse model", "iPopChoice");
    addParam(cacheIrradiance, "Cache irradiance", "iBoolean");
    addParam(receiveCaustics, "Receive caustics", "iBoolean");
    currentTag = 2;
    addParam(controlFgRays, "Control FG rays", "iBoolean");
    addParam(fgMin, "Min", "integer");
    addParam(fgMax, "Max", "integer");
    addParam(fgThreshold, "Threshold", "float");
    currentTag = 3;
    addParam(controlBlur, "Control reflection blur", "iBoolean");
    addParam(blurMin, "Min", "integer");
    addParam(blurMax, "Max", "integer");
    addParam(blurThreshold, "Threshold", "float");
    addParam(traceDirect, "Trace direct", "iBoolean");
    currentTag = 4;
    addParam(forceIndirectLuminosity, "Force indirect luminosity", "iBoolean");
    currentTag = 5;
    addParam(reflectRefractCaustics, "Reflect/Refract caustics", "iBoolean");
    currentTag = 6;
    addParam(visible, "Visible", "iBoolean");
    currentTag = 7;
    addParam(edgeDetector, "Edgedetector", "iPopChoice");
}

namespace {

// A maximum below the minimum is raised to it: 80 and 20 are set as 80 and 80. The square is
// answered even when there is no sampling record to fill.
float setSampling(AdaptiveVarianceInfo* sampling, int minimum, int maximum, double threshold) {
    const float squared = static_cast<float>(threshold * threshold);
    if (sampling) sampling->set(minimum, maximum > minimum ? maximum : minimum, squared);
    return squared;
}

} // namespace

// The two halves are independent: a null model skips the first, and the ray settings are still
// applied.
void SurfaceOptionsData::modifyDiffuseModel(AdaptiveVarianceInfo* sampling, ShadedModelInfo* model) {
    if (controlDiffuse.value && model) {
        const int choice = diffuseModel.value;
        const int current = model->model;
        // Codes 10000 to 19999 outside 12000 to 12999 bypass the table, and the caustics and cache
        // switches have no effect on them.
        if (current >= 10000 && current <= 19999 && !(current >= 12000 && current <= 12999)) {
            model->model = choice == 0 || choice == 4 ? -1 : 0;
        } else if (choice >= 0 && choice <= 4) {
            // A choice the panel does not offer (from damaged data) leaves the model as it is.
            int code = codes[choice];
            if (receiveCaustics.value && choice != 1) code += 1;
            if (choice == 3 || choice == 4) code += cacheIrradiance.value ? 1000 : 2000;
            model->model = code;
        }
    }
    if (controlFgRays.value) setSampling(sampling, fgMin.value, fgMax.value, fgThreshold.value);
}

// An answer of 0 can mean that the control is off, with the record untouched, or that the
// threshold itself is 0.
float SurfaceOptionsData::modify_blur(AdaptiveVarianceInfo* sampling) {
    if (!controlBlur.value) return 0.0f;
    return setSampling(sampling, blurMin.value, blurMax.value, blurThreshold.value);
}
