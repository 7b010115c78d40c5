// π and the fractions of it the renderer uses, once. Each float is the float nearest the exact
// value, each double the double nearest it, so that a named constant gives the same bits as the
// literal it replaces.
#pragma once

namespace math {
inline constexpr float pi = 3.14159265358979323846f;
inline constexpr float twoPi = 6.28318530717958647692f;
inline constexpr float fourPi = 12.5663706143591729539f;
inline constexpr float halfPi = 1.57079632679489661923f;
inline constexpr float quarterPi = 0.785398163397448309616f;
inline constexpr float thirdPi = 1.04719755119659774615f;
inline constexpr float fourThirdsPi = 4.18879020478639098462f;
inline constexpr float invPi = 0.318309886183790671538f;
inline constexpr float invTwoPi = 0.159154943091895335769f;
inline constexpr float invFourPi = 0.0795774715459476678845f;
inline constexpr float twoOverPi = 0.636619772367581343076f;

// One unit in the last place below halfPi: its cosine is +4.4e-8 where that of halfPi is -4.4e-8,
// so a cosine-shaped density taken at the very edge of its range stays non-negative.
inline constexpr float halfPiBelow = 1.5707963f;

inline constexpr double piD = 3.14159265358979323846;
inline constexpr double twoPiD = 6.28318530717958647692;
inline constexpr double fourPiD = 12.5663706143591729539;
inline constexpr double halfPiD = 1.57079632679489661923;
} // namespace math
