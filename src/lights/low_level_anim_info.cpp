#include "lights/low_level_anim_info.h"

#include "script/scene_parser_base.h"

LowLevelAnimInfo::LowLevelAnimInfo(vec const& position, axis const& baseAxes) : axes(baseAxes) {
    rows[0].samples = new vec[1];
    rows[0].samples[0] = position;
    rows[0].count = 1;
}

LowLevelAnimInfo::~LowLevelAnimInfo() {
    for (Slot& s : rows)
        s.free();
}

vec* LowLevelAnimInfo::resetRow(int count, int row) {
    if (row < 0 || row >= rowCount) return nullptr;
    rows[row].free();
    if (count <= 0) return nullptr;
    rows[row].samples = new vec[count];
    rows[row].count = count;
    return rows[row].samples;
}

void LowLevelAnimInfo::copy_pos(int count, vec_hpb_scl_pos const* samples, vec const& offset, int row) {
    vec* out = resetRow(samples ? count : 0, row);
    for (int i = 0; out && i < count; ++i)
        out[i] = offset + samples[i].pos;
}

void LowLevelAnimInfo::copy_hpb(int count, vec_hpb_scl_pos const* samples, int row) {
    vec* out = resetRow(samples ? count : 0, row);
    for (int i = 0; out && i < count; ++i)
        out[i] = samples[i].hpb;
}

void LowLevelAnimInfo::copy_scl(int count, vec_hpb_scl_pos const* samples, int row) {
    vec* out = resetRow(samples ? count : 0, row);
    for (int i = 0; out && i < count; ++i)
        out[i] = samples[i].scl;
}
