// The motion record of a light during a frame: base axes and its rows of position, rotation and
// scale samples.
#include "lights/low_level_anim_info.h"

#include "lights/light_anim.h"
#include "script/scene_parser_base.h"

// Collects a light's motion in rows of samples and turns them into matrices, directions or
// interpolation keys. The record starts with one position in row 0 and the other rows empty, so
// anim() is false until a refill brings differing samples. Copies go through resetRow, which frees
// the old array, so a pointer into a row is stale after a refill.
LowLevelAnimInfo::LowLevelAnimInfo(vec const& position, axis const& baseAxes) : axes(baseAxes) {
    rows[0].samples = new vec[1];
    rows[0].samples[0] = position;
    rows[0].count = 1;
}

LowLevelAnimInfo::~LowLevelAnimInfo() {
    for (Slot& s : rows)
        s.free();
}

// A bad row returns before anything is freed, while a count of 0 or less returns after, which
// leaves the row empty. The caller fills the new array.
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

namespace {

// True when fewer than two samples are given or all equal the first.
bool samplesEqual(int count, vec const* samples) {
    // The comparison is exact, so even a rounding difference counts as motion.
    for (int i = 1; i < count; i++)
        if (!(samples[i] == samples[0])) return false;
    return true;
}

} // namespace

bool LowLevelAnimInfo::anim() const {
    for (Slot const& s : rows)
        if (!samplesEqual(s.count, s.samples)) return true;
    return false;
}

vec LowLevelAnimInfo::rowScale(int i, int scaleRow) const {
    if (scaleRow < 0 || scaleRow >= rowCount || i < 0 || i >= rows[scaleRow].count)
        return vec(1.0f, 1.0f, 1.0f);
    return rows[scaleRow].samples[i];
}

// Sample i must exist in oriRow; only the scale lookup checks its index.
void LowLevelAnimInfo::ori(int i, axis* out, int oriRow, int scaleRow) const {
    vec a = rows[oriRow].samples[i];
    axis r;
    HPBrad2axis(a.x, a.y, a.z, &r);
    // Scale first, then multiply: the factors belong to the rotation's rows, not to those of the
    // base axes.
    r.dot_multiply(rowScale(i, scaleRow));
    *out = axes * r;
}

void LowLevelAnimInfo::hpb(int i, vec_hpb_scl* out, int oriRow, int scaleRow) const {
    out->hpb = rows[oriRow].samples[i];
    out->scl = rowScale(i, scaleRow);
}

void LowLevelAnimInfo::convertOriToDirection(int axisRow, float length, int targetRow, int oriRow,
                                             int scaleRow) {
    int n = rows[oriRow].count;
    // Built aside because targetRow may be the very row ori() reads; freeing it first would lose
    // the input.
    vec* dirs = n > 0 ? new vec[n] : nullptr;
    for (int i = 0; i < n; i++) {
        axis m;
        ori(i, &m, oriRow, scaleRow);
        dirs[i] = m.r[axisRow] * length;
    }
    rows[targetRow].free();
    rows[targetRow].samples = dirs;
    rows[targetRow].count = n;
}

void LowLevelAnimInfo::copyto(int row, interpolator<vec, 1>* out) const {
    Slot const& s = rows[row];
    vec* keys = out->keys();
    // An empty row also counts as equal, so the count test keeps keys[0] from reading a null
    // array.
    if (s.count > 0 && samplesEqual(s.count, s.samples)) {
        out->count = 1;
        keys[0] = s.samples[s.count / 2];
        return;
    }
    out->count = s.count;
    for (int i = 0; i < s.count; i++)
        keys[i] = s.samples[i];
}

unsigned long LowLevelAnimInfo::channelRoom(int row) const {
    int n = rows[row].count;
    // Four bytes for the count and twelve per vector: 5 samples take 64.
    return n > 0 ? 4ul + 12ul * static_cast<unsigned long>(n) : 0ul;
}
