// A chi-square test of draws counted per pixel against the pixels' brightness.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// Draws fall into pixels in proportion to their brightness: the chi-square statistic over the
// lit pixels stays below its mean plus five standard deviations (a false alarm about once in
// a million runs of a fixed seed's worth).
inline void expectCountsFollowBrightness(std::vector<int> const& counts,
                                         std::vector<float> const& brightness) {
    double sum = 0.0, draws = 0.0;
    for (size_t i = 0; i < brightness.size(); i++) {
        sum += brightness[i];
        draws += counts[i];
    }
    double chi2 = 0.0;
    int cells = 0;
    for (size_t i = 0; i < brightness.size(); i++) {
        if (!(brightness[i] > 0.0f)) {
            EXPECT_EQ(counts[i], 0) << "a black pixel is drawn, pixel " << i;
            continue;
        }
        double expected = draws * brightness[i] / sum;
        chi2 += (counts[i] - expected) * (counts[i] - expected) / expected;
        cells++;
    }
    double dof = cells - 1;
    EXPECT_LT(chi2, dof + 5.0 * std::sqrt(2.0 * dof)) << "chi-square over " << cells << " pixels";
}
