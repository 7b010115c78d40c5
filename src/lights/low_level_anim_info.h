// The motion of a light during a frame as importers and script commands collect it: base axes
// and three sample rows of vectors (row 0 positions, row 1 heading, pitch and bank in radians,
// row 2 scales or directions). The record owns its rows.
#pragma once

#include "core/vec.h"

struct vec_hpb_scl_pos;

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

    axis axes;
    Slot rows[rowCount];

private:
    // Empties the row and gives it a fresh array of count samples; null when nothing is to fill.
    vec* resetRow(int count, int row);
};
