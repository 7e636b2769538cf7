// CAM16 forward and inverse under the default viewing conditions, sRGB <-> XYZ and L*.
// Copyright 2021-2024 Google LLC (material-color-utilities), Apache License 2.0; ported to C++
// and changed by Brindle Ltd. See packaging/NOTICE.
#include "color/color_math.h"
#include "color/material_color.h"

#include <algorithm>

namespace orvel::color {
namespace detail {
namespace {

// Takes linear RGB on a 0 to 100 scale to XYZ on the same scale. The middle row sums to 1, so
// white has Y = 100. Cam16::fromArgb() repeats these numbers inline; change both together.
constexpr Mat3 kSrgbToXyz = {{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};

// Inverse of kSrgbToXyz; a change to one needs the matching change to the other, or colours drift
// on a round trip.
constexpr Mat3 kXyzToSrgb = {{
    {3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
    {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
    {0.05562093689691305, -0.20395524564742123, 1.0571799111220335},
}};

// Equals 100 times the row sums of kSrgbToXyz, so RGB white lands on this point.
constexpr Vec3 kWhitePointD65 = {95.047, 100.0, 108.883};

// Cube root with a straight segment near black; the two meet at e. For t = 1 it gives 1, hence L*
// = 116 - 16 = 100.
double labF(double t) {
    const double e = 216.0 / 24389.0;
    const double kappa = 24389.0 / 27.0;
    if (t > e)
        return std::pow(t, 1.0 / 3.0);
    return (kappa * t + 16) / 116;
}

double labInvf(double ft) {
    const double e = 216.0 / 24389.0;
    const double kappa = 24389.0 / 27.0;
    // The cube is compared with the same e as in labF(), so each value is undone by the branch
    // that made it.
    const double ft3 = ft * ft * ft;
    if (ft3 > e)
        return ft3;
    return (116 * ft - 16) / kappa;
}

double lerp(double start, double stop, double amount) {
    return (1.0 - amount) * start + amount * stop;
}

// ViewingConditions.make() with its defaults: D65 white, 200 lux, L* 50 background, average
// surround.
ViewingConditions makeDefaultViewingConditions() {
    const Vec3& xyz = kWhitePointD65;
    // L* 50 has Y of about 18.42, so this is 63.66 * 0.1842, about 11.73.
    const double adaptingLuminance = (200.0 / kPi) * yFromLstar(50.0) / 100.0;
    const double backgroundLstar = 50.0;
    const double surround = 2.0;

    const double rW = xyz[0] * 0.401288 + xyz[1] * 0.650173 + xyz[2] * -0.051461;
    const double gW = xyz[0] * -0.250268 + xyz[1] * 1.204414 + xyz[2] * 0.045854;
    const double bW = xyz[0] * -0.002079 + xyz[1] * 0.048952 + xyz[2] * 0.953127;
    // A surround of 2.0 gives f = 1.0, which selects the first branch below and makes c = 0.69.
    const double f = 0.8 + surround / 10.0;
    const double c =
        f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
    // Displays are self-luminous: the eye does not discount the illuminant.
    double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    // The degree of adaptation to the white point, kept within 0 to 1; these conditions give about
    // 0.85.
    d = d > 1.0 ? 1.0 : d < 0.0 ? 0.0 : d;
    const double nc = f;
    // Blends between no adaptation and a full one: d = 0 leaves a factor of 1, d = 1 scales the
    // white's response to exactly 100.
    const Vec3 rgbD = {
        d * (100.0 / rW) + 1.0 - d,
        d * (100.0 / gW) + 1.0 - d,
        d * (100.0 / bW) + 1.0 - d,
    };
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    const double fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    const double n = yFromLstar(backgroundLstar) / kWhitePointD65[1];
    const double z = 1.48 + std::sqrt(n);
    const double nbb = 0.725 / std::pow(n, 0.2);
    const double ncb = nbb;
    // White goes through the same compression as a colour in Cam16::fromArgb(). The constants
    // 0.42, 400 and 27.13 must agree there, here and in toArgb().
    const Vec3 rgbAFactors = {
        std::pow((fl * rgbD[0] * rW) / 100.0, 0.42),
        std::pow((fl * rgbD[1] * gW) / 100.0, 0.42),
        std::pow((fl * rgbD[2] * bW) / 100.0, 0.42),
    };
    const Vec3 rgbA = {
        (400.0 * rgbAFactors[0]) / (rgbAFactors[0] + 27.13),
        (400.0 * rgbAFactors[1]) / (rgbAFactors[1] + 27.13),
        (400.0 * rgbAFactors[2]) / (rgbAFactors[2] + 27.13),
    };
    // The achromatic response of white. fromArgb() divides by it, which puts white at j = 100.
    const double aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
    // Values are matched by position, so this order has to follow the fields of ViewingConditions.
    return {n, aw, nbb, ncb, c, nc, rgbD, fl, std::pow(fl, 0.25), z};
}

} // namespace

// Maps 0..255 to linear light on a 0 to 100 scale. Components 0 to 10 fall in the straight
// segment, as 10 / 255 is about 0.039.
double linearized(int rgbComponent) {
    const double normalized = rgbComponent / 255.0;
    if (normalized <= 0.040449936)
        return normalized / 12.92 * 100.0;
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

int delinearized(double rgbComponent) {
    const double normalized = rgbComponent / 100.0;
    double delinearized = 0.0;
    // Negative input from colours outside sRGB also takes this branch, so pow() never sees a
    // negative base; the clamp below then makes it 0.
    if (normalized <= 0.0031308)
        delinearized = normalized * 12.92;
    else
        delinearized = 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    const double rounded = jsRound(delinearized * 255.0);
    if (std::isnan(rounded))
        return 0; // what JavaScript's "& 255" makes of NaN; converting NaN to int is undefined in
                  // C++
    return int(std::clamp(rounded, 0.0, 255.0));
}

uint32_t argbFromLinrgb(const Vec3& linrgb) {
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

uint32_t argbFromXyz(double x, double y, double z) {
    const Mat3& matrix = kXyzToSrgb;
    const double linearR = matrix[0][0] * x + matrix[0][1] * y + matrix[0][2] * z;
    const double linearG = matrix[1][0] * x + matrix[1][1] * y + matrix[1][2] * z;
    const double linearB = matrix[2][0] * x + matrix[2][1] * y + matrix[2][2] * z;
    return argbFromRgb(delinearized(linearR), delinearized(linearG), delinearized(linearB));
}

double yFromLstar(double lstar) {
    return 100.0 * labInvf((lstar + 16.0) / 116.0);
}

const ViewingConditions& defaultViewingConditions() {
    // Computed on the first call and shared afterwards; initialization of a local static is
    // thread-safe.
    static const ViewingConditions conditions = makeDefaultViewingConditions();
    return conditions;
}

} // namespace detail

using namespace detail;

double lstarFromArgb(uint32_t argb) {
    const Vec3 linear = {
        linearized(int((argb >> 16) & 255)),
        linearized(int((argb >> 8) & 255)),
        linearized(int(argb & 255)),
    };
    // Only Y matters for L*, and the alpha byte is ignored.
    const double y = matrixMultiply(linear, kSrgbToXyz)[1];
    return 116.0 * labF(y / 100.0) - 16.0;
}

uint32_t argbFromLstar(double lstar) {
    // L* 50 becomes Y of about 18.42, then component 119, the grey 0x777777.
    const int component = delinearized(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

Cam16 Cam16::fromArgb(uint32_t argb) {
    const ViewingConditions& vc = defaultViewingConditions();
    const double redL = linearized(int((argb & 0x00ff0000) >> 16));
    const double greenL = linearized(int((argb & 0x0000ff00) >> 8));
    const double blueL = linearized(int(argb & 0x000000ff));
    const double x = 0.41233895 * redL + 0.35762064 * greenL + 0.18051042 * blueL;
    const double y = 0.2126 * redL + 0.7152 * greenL + 0.0722 * blueL;
    const double z = 0.01932141 * redL + 0.11916382 * greenL + 0.95034478 * blueL;

    const double rC = 0.401288 * x + 0.650173 * y - 0.051461 * z;
    const double gC = -0.250268 * x + 1.204414 * y + 0.045854 * z;
    const double bC = -0.002079 * x + 0.048952 * y + 0.953127 * z;

    const double rD = vc.rgbD[0] * rC;
    const double gD = vc.rgbD[1] * gC;
    const double bD = vc.rgbD[2] * bC;

    // The power is taken of the magnitude and the sign put back below, since pow() of a negative
    // base with a fractional exponent is NaN.
    const double rAF = std::pow((vc.fl * std::fabs(rD)) / 100.0, 0.42);
    const double gAF = std::pow((vc.fl * std::fabs(gD)) / 100.0, 0.42);
    const double bAF = std::pow((vc.fl * std::fabs(bD)) / 100.0, 0.42);
    const double rA = (signum(rD) * 400.0 * rAF) / (rAF + 27.13);
    const double gA = (signum(gD) * 400.0 * gAF) / (gAF + 27.13);
    const double bA = (signum(bD) * 400.0 * bAF) / (bAF + 27.13);

    // a and b are the opponent axes that give hue and colourfulness. p2 leads to lightness, and u
    // only scales t.
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;

    const double atanDegrees = (std::atan2(b, a) * 180.0) / kPi;
    const double hue = sanitizeDegrees(atanDegrees);
    const double hueRadians = (hue * kPi) / 180.0;

    const double ac = p2 * vc.nbb;
    // For white, ac equals vc.aw, the ratio is 1 and j is 100.
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double q = (4.0 / vc.c) * std::sqrt(j / 100.0) * (vc.aw + 4.0) * vc.fLRoot;

    // Adding 360 does not change the cosine below, which is why toArgb() can use the hue directly.
    const double huePrime = hue < 20.14 ? hue + 360 : hue;
    const double eHue = 0.25 * (std::cos((huePrime * kPi) / 180.0 + 2.0) + 3.8);
    const double p1 = (50000.0 / 13.0) * eHue * vc.nc * vc.ncb;
    // The 0.305 keeps the divisor above zero for black, where u is 0.
    const double t = (p1 * std::sqrt(a * a + b * b)) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);

    const double chroma = alpha * std::sqrt(j / 100.0);
    const double m = chroma * vc.fLRoot;
    const double s = 50.0 * std::sqrt((alpha * vc.c) / (vc.aw + 4.0));

    // Bends j while keeping its ends: 0 stays 0, 100 stays 100, and 50 becomes about 63.
    const double jstar = ((1.0 + 100.0 * 0.007) * j) / (1.0 + 0.007 * j);
    const double mstar = (1.0 / 0.0228) * std::log(1.0 + 0.0228 * m);
    return {
        hue, chroma, j, q, m, s, jstar, mstar * std::cos(hueRadians), mstar * std::sin(hueRadians)};
}

Cam16 Cam16::fromJch(double j, double chroma, double hue) {
    const ViewingConditions& vc = defaultViewingConditions();
    const double q = (4.0 / vc.c) * std::sqrt(j / 100.0) * (vc.aw + 4.0) * vc.fLRoot;
    const double m = chroma * vc.fLRoot;
    // Inverts the chroma formula of fromArgb(). The other formulas here repeat the ones there and
    // must stay in step with them.
    const double alpha = chroma / std::sqrt(j / 100.0);
    const double s = 50.0 * std::sqrt((alpha * vc.c) / (vc.aw + 4.0));
    const double hueRadians = (hue * kPi) / 180.0;
    const double jstar = ((1.0 + 100.0 * 0.007) * j) / (1.0 + 0.007 * j);
    const double mstar = (1.0 / 0.0228) * std::log(1.0 + 0.0228 * m);
    return {
        hue, chroma, j, q, m, s, jstar, mstar * std::cos(hueRadians), mstar * std::sin(hueRadians)};
}

// Runs fromArgb() backwards: chroma and j give t and p2, those with the hue give a and b, then the
// adapted responses, the cone responses, XYZ and ARGB.
uint32_t Cam16::toArgb() const {
    const ViewingConditions& vc = defaultViewingConditions();
    // Avoids dividing by zero for black. An alpha of 0 makes t, gamma, a and b zero too, which
    // leaves a grey.
    const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1.0 / 0.9);
    const double hRad = (hue * kPi) / 180.0;

    const double eHue = 0.25 * (std::cos(hRad + 2.0) + 3.8);
    const double ac = vc.aw * std::pow(j / 100.0, 1.0 / vc.c / vc.z);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double p2 = ac / vc.nbb;

    const double hSin = std::sin(hRad);
    const double hCos = std::cos(hRad);

    // Solves t = p1 * gamma / (u + 0.305) for gamma, the length of (a, b), after writing u as p2 -
    // (11a + 108b) / 23.
    const double gamma =
        (23.0 * (p2 + 0.305) * t) / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;
    // Solves the three linear equations for p2, a and b in fromArgb(). With a = b = 0 the three
    // responses are equal.
    const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
    const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
    const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;

    // Inverts 400x / (x + 27.13): an adapted value of 200 gives x = 27.13. The maximum with 0
    // keeps pow() from a negative base when the magnitude exceeds 400.
    const auto uncompress = [&vc](double adapted) {
        const double base =
            std::max(0.0, (27.13 * std::fabs(adapted)) / (400.0 - std::fabs(adapted)));
        return signum(adapted) * (100.0 / vc.fl) * std::pow(base, 1.0 / 0.42);
    };
    const double rF = uncompress(rA) / vc.rgbD[0];
    const double gF = uncompress(gA) / vc.rgbD[1];
    const double bF = uncompress(bA) / vc.rgbD[2];

    // Inverse of the XYZ to cone matrix in fromArgb(), so the two sets of coefficients belong
    // together.
    const double x = 1.86206786 * rF - 1.01125463 * gF + 0.14918677 * bF;
    const double y = 0.38752654 * rF + 0.62144744 * gF - 0.00897398 * bF;
    const double z = -0.01584150 * rF - 0.03412294 * gF + 1.04996444 * bF;
    // A colour outside sRGB is clamped per channel on this path, so converting the result back can
    // give another hue, chroma or j.
    return argbFromXyz(x, y, z);
}

// Hue and chroma come from CAM16, but the third value is L* rather than cam.j, so argbFromLstar()
// gives a grey of matching tone.
Hct Hct::fromArgb(uint32_t argb) {
    const Cam16 cam = Cam16::fromArgb(argb);
    return {cam.hue, cam.chroma, lstarFromArgb(argb)};
}

} // namespace orvel::color
