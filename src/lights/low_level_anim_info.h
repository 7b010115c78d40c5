// The motion of a light during a frame as importers and script commands collect it: base axes
// and three sample rows of vectors (row 0 positions, row 1 heading, pitch and bank in radians,
// row 2 scales or directions). The record owns its rows.
#pragma once

#include "core/vec.h"

struct vec_hpb_scl_pos;
template <class T, int N> struct interpolator;

class LowLevelAnimInfo {
public:
    // One sample row: a count and an owned array of that many vectors (null when empty).
    struct Slot {
        int count = 0;
        vec* samples = nullptr;

        // Releases the array; the row becomes empty.
        void free() {
            delete[] samples;
            samples = nullptr;
            count = 0;
        }
    };
    enum { rowCount = 3 };

    // Unanimated placement: the axes, and one position sample.
    LowLevelAnimInfo(vec const& position, axis const& baseAxes);
    LowLevelAnimInfo(const LowLevelAnimInfo&) = delete;
    LowLevelAnimInfo& operator=(const LowLevelAnimInfo&) = delete;
    ~LowLevelAnimInfo();

    // Fill row `row` with count samples taken from the records: offset + position, the
    // orientation, or the scale. A count of 0 (or less) leaves the row empty; the row's former
    // samples are released. A row outside 0..2 is left alone.
    void copy_pos(int count, vec_hpb_scl_pos const* samples, vec const& offset, int row);
    void copy_hpb(int count, vec_hpb_scl_pos const* samples, int row);
    void copy_scl(int count, vec_hpb_scl_pos const* samples, int row);

    // True unless every row has all its samples equal (a row of fewer than two counts as equal).
    bool anim() const;
    // base axes x R', R the rotation of sample i of row oriRow with its rows scaled by the x, y
    // and z of sample i of row scaleRow ((1, 1, 1) when scaleRow is negative or has no such
    // sample).
    void ori(int i, axis* out, int oriRow, int scaleRow) const;
    // The orientation of sample i and its scale under the same rule.
    void hpb(int i, vec_hpb_scl* out, int oriRow, int scaleRow) const;
    // Replaces row targetRow by, for every sample of row oriRow, row axisRow of ori() times
    // length. The importers turn scales (row 2) into directions this way.
    void convertOriToDirection(int axisRow, float length, int targetRow, int oriRow, int scaleRow);
    // The row as an interpolation channel: one key (the middle sample) when all samples are
    // equal, else all of them in order.
    void copyto(int row, interpolator<vec, 1>* out) const;
    // Bytes copyto may write for the row: room for every sample.
    unsigned long channelRoom(int row) const;

    axis axes;
    Slot rows[rowCount];

private:
    vec rowScale(int i, int scaleRow) const;
    // Empties the row and gives it a fresh array of count samples; null when nothing is to fill.
    vec* resetRow(int count, int row);
};
