// The input tone mapping of the 2.x dialect's textures, switched by the dialect's flag word.
#include "shading/w2_flag_switch_node.h"

MToneMapW2FlagSwitch::MToneMapW2FlagSwitch(MShaderNode* toneMapper, vorn_2_settings* s)
    : MFilter(toneMapper), settings(s) {
    if (settings) settings->addUse();
}

MToneMapW2FlagSwitch::~MToneMapW2FlagSwitch() {
    if (settings) settings->dropUse();
}

ToneMapper* MToneMapW2FlagSwitch::getToneMapper(MShaderCompileContext& ctx) const {
    if (!switchedOn() || !input(0)) return getDummyToneMapper(ctx);
    return toneMapperOf(ctx, 0);
}

bool MToneMapW2FlagSwitch::isLinearToneMapper() const {
    ShaderGraphStep step;
    if (!step) return true;
    return !switchedOn() || !input(0) || input(0)->isLinearToneMapper();
}
