// Internals shared by the CAM16 and HCT-solver code of orvel_color: sRGB transfer, L*, the
// default viewing conditions and JavaScript's number semantics where the reference relies on them.
// Copyright 2021-2024 Google LLC (material-color-utilities), Apache License 2.0; ported to C++
// and changed by Brindle Ltd. See packaging/NOTICE.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace orvel::color::detail {

inline constexpr double kPi = 3.141592653589793; // JavaScript's Math.PI, bit for bit

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// JavaScript's Math.round: halves go up, also for negatives. std::round would move -0.5 to -1.
inline double jsRound(double x) {
    const double down = std::floor(x);
    return x - down >= 0.5 ? down + 1.0 : down;
}

inline double signum(double x) {
    return x < 0.0 ? -1.0 : x == 0.0 ? 0.0 : 1.0;
}

inline double sanitizeDegrees(double degrees) {
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0.0)
        degrees = degrees + 360.0;
    return degrees;
}

inline Vec3 matrixMultiply(const Vec3& row, const Mat3& matrix) {
    return {
        row[0] * matrix[0][0] + row[1] * matrix[0][1] + row[2] * matrix[0][2],
        row[0] * matrix[1][0] + row[1] * matrix[1][1] + row[2] * matrix[1][2],
        row[0] * matrix[2][0] + row[1] * matrix[2][1] + row[2] * matrix[2][2],
    };
}

inline uint32_t argbFromRgb(int red, int green, int blue) {
    return 0xFF000000u | (uint32_t(red & 255) << 16) | (uint32_t(green & 255) << 8) |
           uint32_t(blue & 255);
}

// 0..255 sRGB channel -> 0..100 linear.
double linearized(int rgbComponent);
// 0..100 linear -> 0..255 sRGB channel, rounded and clamped.
int delinearized(double rgbComponent);
uint32_t argbFromLinrgb(const Vec3& linrgb);
uint32_t argbFromXyz(double x, double y, double z);
double yFromLstar(double lstar);

// CAM16 terms that depend only on the viewing conditions; the app only uses the default ones.
struct ViewingConditions {
    double n;
    double aw;
    double nbb;
    double ncb;
    double c;
    double nc;
    Vec3 rgbD;
    double fl;
    double fLRoot;
    double z;
};
const ViewingConditions& defaultViewingConditions();

} // namespace orvel::color::detail
