// The input tone mapping of textures made by the 2.x dialect: the dialect keeps one flag word for
// the life of its interpreter, and bit 0x10 of it decides whether those textures see their
// colours through the dialect's input tone mapper or as they are. The textures hold the flag word,
// not a copy of it, so a later change of the flags reaches every texture made before.
#pragma once

#include <cstdint>

#include "core/use_counted.h"
#include "shading/combining_nodes.h"

// The 2.x dialect's settings shared with the nodes it makes (counted: the interpreter holds one
// use, every switch node one more).
struct vorn_2_settings : UseCounted<vorn_2_settings> {
    // Bit 0x10 switches the input tone mapper of the dialect's textures on.
    enum : int32_t { inputToneMapperOn = 0x10 };
    int32_t flags = 0;
};

// A tone-mapper filter that passes its input's tone mapper while the switch bit of the settings
// is set, and the linear (dummy) tone mapper otherwise. Every other product is the input's.
class MToneMapW2FlagSwitch : public MFilter {
public:
    // The tone-mapper node (may be null) and the settings (may be null: always off), one use of
    // each kept.
    MToneMapW2FlagSwitch(MShaderNode* toneMapper, vorn_2_settings* settings);
    ~MToneMapW2FlagSwitch() override;
    MToneMapW2FlagSwitch(MToneMapW2FlagSwitch const&) = delete;
    MToneMapW2FlagSwitch& operator=(MToneMapW2FlagSwitch const&) = delete;

    ToneMapper* getToneMapper(MShaderCompileContext& ctx) const override;
    // Linear while the switch is off or there is no tone mapper to pass.
    bool isLinearToneMapper() const override;

    bool switchedOn() const {
        return settings && (settings->flags & vorn_2_settings::inputToneMapperOn) != 0;
    }

private:
    vorn_2_settings* settings;
};
