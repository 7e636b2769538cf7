// The HCT solver: the sRGB colour for a hue, chroma and tone. Tries the exact answer by Newton
// iteration on CAM16 lightness first; when the chroma is out of gamut it bisects along the
// surface of the RGB cube at the tone's luminance for the colour of that hue with the most chroma.
// Copyright 2021-2024 Google LLC (material-color-utilities), Apache License 2.0; ported to C++
// and changed by Brindle Ltd. See packaging/NOTICE.
#include "color/color_math.h"
#include "color/material_color.h"

#include <algorithm>

namespace orvel::color {
namespace {

using detail::kPi;
using detail::Mat3;
using detail::Vec3;

// matrixMultiply takes the dot product of the vector with each matrix row, so each row here yields
// one scaled cone response from linear red, green and blue. The result goes straight into
// chromaticAdaptation, with no further factor for the viewing conditions.
constexpr Mat3 kScaledDiscountFromLinrgb = {{
    {0.001200833568784504, 0.002389694492170889, 0.0002795742885861124},
    {0.0005891086651375999, 0.0029785502573438758, 0.0003270666104008398},
    {0.00010146692491640572, 0.0005364214359186694, 0.0032979401770712076},
}};

// Inverse of kScaledDiscountFromLinrgb; the product of the two is the identity up to rounding.
// Change both together, or findResultByJ and hueOf will disagree about the same colour.
constexpr Mat3 kLinrgbFromScaledDiscount = {{
    {1373.2198709594231, -1100.4251190754821, -7.278681089101213},
    {-271.815969077903, 559.6580465940733, -32.46047482791194},
    {1.9622899599665666, -57.173814538844006, 308.7233197812385},
}};

// The weights add up to 1, so linear white (100, 100, 100) has luminance 100.
constexpr Vec3 kYFromLinrgb = {0.2126, 0.7152, 0.0722};

// Linear values at which an sRGB channel rounds to the next integer: the planes the bisection
// stops at, since no finer step changes the result.
constexpr double kCriticalPlanes[255] = {
    0.015176349177441876, 0.045529047532325624, 0.07588174588720938, 0.10623444424209313,
    0.13658714259697685,  0.16693984095186062,  0.19729253930674434, 0.2276452376616281,
    0.2579979360165119,   0.28835063437139563,  0.3188300904430532,  0.350925934958123,
    0.3848314933096426,   0.42057480301049466,  0.458183274052838,   0.4976837250274023,
    0.5391024159806381,   0.5824650784040898,   0.6277969426914107,  0.6751227633498623,
    0.7244668422128921,   0.775853049866786,    0.829304845476233,   0.8848452951698498,
    0.942497089126609,    1.0022825574869039,   1.0642236851973577,  1.1283421258858297,
    1.1946592148522128,   1.2631959812511864,   1.3339731595349034,  1.407011200216447,
    1.4823302800086415,   1.5599503113873272,   1.6398909516233677,  1.7221716113234105,
    1.8068114625156377,   1.8938294463134073,   1.9832442801866852,  2.075074464868551,
    2.1693382909216234,   2.2660538449872063,   2.36523901573795,    2.4669114995532007,
    2.5710888059345764,   2.6777882626779785,   2.7870270208169257,  2.898822059350997,
    3.0131901897720907,   3.1301480604002863,   3.2497121605402226,  3.3718988244681087,
    3.4967242352587946,   3.624204428461639,    3.754355295633311,   3.887192587735158,
    4.022731918402185,    4.160988767090289,    4.301978482107941,   4.445716283538092,
    4.592217266055746,    4.741496401646282,    4.893568542229298,   5.048448422192488,
    5.20615066083972,     5.3666897647573375,   5.5300801301023865,  5.696336044816294,
    5.865471690767354,    6.037501145825082,    6.212438385869475,   6.390297286737924,
    6.571091626112461,    6.7548350853498045,   6.941541251256611,   7.131223617812143,
    7.323895587840543,    7.5195704746346665,   7.7182615035334345,  7.919981813454504,
    8.124744458384042,    8.332562408825165,    8.543448553206703,   8.757415699253682,
    8.974476575321063,    9.194643831691977,    9.417930041841839,   9.644347703669503,
    9.873909240696694,    10.106627003236781,   10.342513269534024,  10.58158024687427,
    10.8238400726681,     11.069304815507364,   11.317986476196008,  11.569896988756009,
    11.825048221409341,   12.083451977536606,   12.345119996613247,  12.610063955123938,
    12.878295467455942,   13.149826086772048,   13.42466730586372,   13.702830557985108,
    13.984327217668513,   14.269168601521828,   14.55736596900856,   14.848930523210871,
    15.143873411576273,   15.44220572664832,    15.743938506781891,  16.04908273684337,
    16.35764934889634,    16.66964922287304,    16.985093187232053,  17.30399201960269,
    17.62635644741625,    17.95219714852476,    18.281524751807332,  18.614349837764564,
    18.95068293910138,    19.290534541298456,   19.633915083172692,  19.98083495742689,
    20.331304511189067,   20.685334046541502,   21.042933821039977,  21.404114048223256,
    21.76888489811322,    22.137256497705877,   22.50923893145328,   22.884842241736916,
    23.264076429332462,   23.6469514538663,     24.033477234264016,  24.42366364919083,
    24.817520537484558,   25.21505769858089,    25.61628489293138,   26.021211842414342,
    26.429848230738664,   26.842203703840827,   27.258287870275353,  27.678110301598522,
    28.10168053274597,    28.529008062403893,   28.96010235337422,   29.39497283293396,
    29.83362889318845,    30.276079891419332,   30.722335150426627,  31.172403958865512,
    31.62629557157785,    32.08401920991837,    32.54558406207592,   33.010999283389665,
    33.4802739966603,     33.953417292456834,   34.430438229418264,  34.911345834551085,
    35.39614910352207,    35.88485700094671,    36.37747846067349,   36.87402238606382,
    37.37449765026789,    37.87891309649659,    38.38727753828926,   38.89959975977785,
    39.41588851594697,    39.93615253289054,    40.460400508064545,  40.98864111053629,
    41.520882981230194,   42.05713473317016,    42.597404951718396,  43.141702194811224,
    43.6900349931913,     44.24241185063697,    44.798841244188324,  45.35933162437017,
    45.92389141541209,    46.49252901546552,    47.065252796817916,  47.64207110610409,
    48.22299226451468,    48.808024568002054,   49.3971762874833,    49.9904556690408,
    50.587870934119984,   51.189430279724725,   51.79514187861014,   52.40501387947288,
    53.0190544071392,     53.637271562750364,   54.259673423945976,  54.88626804504493,
    55.517063457223934,   56.15206766869424,    56.79128866487574,   57.43473440856916,
    58.08241284012621,    58.734331877617365,   59.39049941699807,   60.05092333227251,
    60.715611475655585,   61.38457167773311,    62.057811747619894,  62.7353394731159,
    63.417162620860914,   64.10328893648692,    64.79372614476921,   65.48848194977529,
    66.18756403501224,    66.89098006357258,    67.59873767827808,   68.31084450182222,
    69.02730813691093,    69.74813616640164,    70.47333615344107,   71.20291564160104,
    71.93688215501312,    72.67524319850172,    73.41800625771542,   74.16517879925733,
    74.9167682708136,     75.67278210128072,    76.43322770089146,   77.1981124613393,
    77.96744375590167,    78.74122893956174,    79.51947534912904,   80.30219030335869,
    81.08938110306934,    81.88105503125999,    82.67721935322541,   83.4778813166706,
    84.28304815182372,    85.09272707154808,    85.90692527145302,   86.72564993000343,
    87.54890820862819,    88.3767072518277,     89.2090541872801,    90.04595612594655,
    90.88742016217518,    91.73345337380438,    92.58406282226491,   93.43925555268066,
    94.29903859396902,    95.16341895893969,    96.03240364439274,   96.9059996312159,
    97.78421388448044,    98.6670533535366,     99.55452497210776,
};

// Real coordinates lie in 0..100, so a negative first component is enough to recognise this
// marker.
constexpr Vec3 kNoVertex = {-1.0, -1.0, -1.0};

// A small enough angle in radians moved into [0, 2pi).
double sanitizeRadians(double angle) {
    // fmod keeps the sign of its dividend, so eight half-turns are added first to make it
    // positive. For example -pi/2 becomes 7.5pi and then 1.5pi. Angles below -8pi would still come
    // out negative, but differences between hues here stay well above that.
    return std::fmod(angle + kPi * 8, kPi * 2);
}

// 0..100 linear -> 0..255 sRGB channel, unrounded.
double trueDelinearized(double rgbComponent) {
    // The sRGB transfer function works on 0..1. A linear 0.1 becomes 0.001, takes the straight
    // part of the curve to 0.01292 and ends as about 3.29.
    const double normalized = rgbComponent / 100.0;
    double delinearized = 0.0;
    if (normalized <= 0.0031308)
        delinearized = normalized * 12.92;
    else
        delinearized = 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    // The fraction is kept because criticalPlaneBelow and criticalPlaneAbove need to know on which
    // side of a rounding boundary the value falls.
    return delinearized * 255.0;
}

double chromaticAdaptation(double component) {
    // pow with a fractional exponent gives NaN for a negative base, so the magnitude is compressed
    // here and the sign put back below. The size of the result stays under 400.
    const double af = std::pow(std::fabs(component), 0.42);
    return detail::signum(component) * 400.0 * af / (af + 27.13);
}

// CAM16 hue, in radians, of a linear RGB colour.
double hueOf(const Vec3& linrgb) {
    const Vec3 scaledDiscount = detail::matrixMultiply(linrgb, kScaledDiscountFromLinrgb);
    const double rA = chromaticAdaptation(scaledDiscount[0]);
    const double gA = chromaticAdaptation(scaledDiscount[1]);
    const double bA = chromaticAdaptation(scaledDiscount[2]);
    // The red-green and yellow-blue opponent axes. Equal responses cancel in both, (11 - 12 + 1)
    // and (1 + 1 - 2), so a grey has no meaningful hue.
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    // The range is -pi to pi, not [0, 2pi); areInCyclicOrder wraps the differences, so callers may
    // mix both forms.
    return std::atan2(b, a);
}

// True when b is met before c on the way up from a around the circle. With a = 3, b = -3, c = -2
// the wrapped distances are about 0.28 and 1.28, so the answer is true although b is less than a.
// The test is strict: b equal to c gives false, and so does c equal to a.
bool areInCyclicOrder(double a, double b, double c) {
    const double deltaAB = sanitizeRadians(b - a);
    const double deltaAC = sanitizeRadians(c - a);
    return deltaAB < deltaAC;
}

// t such that lerp(source, target, t) == mid.
double intercept(double source, double mid, double target) {
    // Needs source and target to differ; bisectToLimit skips an axis on which the two ends are
    // equal.
    return (mid - source) / (target - source);
}

// Luminance is linear in these coordinates, so a point between two colours of luminance y has
// luminance y as well. The bisection relies on this and never corrects the luminance.
Vec3 lerpPoint(const Vec3& source, double t, const Vec3& target) {
    return {
        source[0] + (target[0] - source[0]) * t,
        source[1] + (target[1] - source[1]) * t,
        source[2] + (target[2] - source[2]) * t,
    };
}

// Where segment source-target crosses the plane {axis} == coordinate.
Vec3 setCoordinate(const Vec3& source, double coordinate, const Vec3& target, int axis) {
    // From 20 to 60 with the plane at 30, t is 0.25, and the other two channels move a quarter of
    // their way too.
    const double t = intercept(source[axis], coordinate, target[axis]);
    return lerpPoint(source, t, target);
}

// Both ends are inclusive, so a plane that passes exactly through a cube corner still finds it.
bool isBounded(double x) {
    return 0.0 <= x && x <= 100.0;
}

// The nth (0..11) candidate vertex of the polygon where the plane of luminance y cuts the RGB
// cube, or kNoVertex when that candidate lies outside the cube.
Vec3 nthVertex(double y, int n) {
    const double kR = kYFromLinrgb[0];
    const double kG = kYFromLinrgb[1];
    const double kB = kYFromLinrgb[2];
    // Each group of four n covers the parallel edges along one axis: coordA and coordB run through
    // the four combinations of 0 and 100 for the two fixed channels, and the luminance equation
    // gives the third. For n = 5 and y = 50, blue is 0, red is 100 and green is (50 - 21.26) /
    // 0.7152, about 40.18, which is a vertex.
    const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
    const double coordB = n % 2 == 0 ? 0.0 : 100.0;
    if (n < 4) {
        const double g = coordA;
        const double b = coordB;
        // With y = 50 and n = 0 this gives about 235, beyond the cube, so that edge is not cut.
        const double r = (y - g * kG - b * kB) / kR;
        return isBounded(r) ? Vec3{r, g, b} : kNoVertex;
    }
    if (n < 8) {
        const double b = coordA;
        const double r = coordB;
        const double g = (y - r * kR - b * kB) / kG;
        return isBounded(g) ? Vec3{r, g, b} : kNoVertex;
    }
    const double r = coordA;
    const double g = coordB;
    const double b = (y - r * kR - g * kG) / kB;
    return isBounded(b) ? Vec3{r, g, b} : kNoVertex;
}

// The edge of that polygon whose ends straddle targetHue.
std::array<Vec3, 2> bisectToSegment(double y, double targetHue) {
    // left and right bound an arc of hue, running upwards from leftHue to rightHue, that contains
    // targetHue. Each vertex inside the arc shortens it, so the order in which nthVertex delivers
    // them does not matter.
    Vec3 left = kNoVertex;
    Vec3 right = left;
    double leftHue = 0.0;
    double rightHue = 0.0;
    bool initialized = false;
    // After the first vertex both ends are the same and the arc stands for the whole circle.
    // areInCyclicOrder is false for any hue when its outer arguments are equal, so this flag lets
    // the second vertex through.
    bool uncut = true;
    for (int n = 0; n < 12; n++) {
        const Vec3 mid = nthVertex(y, n);
        if (mid[0] < 0)
            continue;
        const double midHue = hueOf(mid);
        if (!initialized) {
            left = mid;
            right = mid;
            leftHue = midHue;
            rightHue = midHue;
            initialized = true;
            continue;
        }
        // With target 2.0 and vertex hues 1.0, 3.0, 0.5 and 1.5, the arc starts at 1.0, gets its
        // right end at 3.0, ignores 0.5 as outside, and moves its left end to 1.5.
        if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rightHue = midHue;
            } else {
                left = mid;
                leftHue = midHue;
            }
        }
    }
    return {left, right};
}

Vec3 midpoint(const Vec3& a, const Vec3& b) {
    return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
}

// kCriticalPlanes[i] is the linear value of channel level i + 0.5, hence the shift by half. A
// level of 10.2 lies between plane 9 (at 9.5) and plane 10 (at 10.5). Level 0 gives -1, one before
// the table.
int criticalPlaneBelow(double x) {
    return int(std::floor(x - 0.5));
}

// Level 255 gives index 255, one past the table, so the result is a bound for the search and not
// an index to read directly.
int criticalPlaneAbove(double x) {
    return int(std::ceil(x - 0.5));
}

// The colour of luminance y and hue targetHue on the surface of the RGB cube, in linear RGB.
Vec3 bisectToLimit(double y, double targetHue) {
    const std::array<Vec3, 2> segment = bisectToSegment(y, targetHue);
    Vec3 left = segment[0];
    // Only the hue of the left end is tracked, since the test in the loop measures from it; it
    // must be updated whenever left moves.
    double leftHue = hueOf(left);
    Vec3 right = segment[1];
    // Each axis goes on with the segment the previous one left behind, so the ends close in on all
    // three channels in turn.
    for (int axis = 0; axis < 3; axis++) {
        if (left[axis] == right[axis])
            continue;
        int lPlane = -1;
        int rPlane = 255;
        // The planes are rounded outwards so that they enclose the segment whichever way the
        // channel runs. Levels 10.2 on the left and 200.7 on the right give planes 9 and 201;
        // swapped ends give 201 and 9.
        if (left[axis] < right[axis]) {
            lPlane = criticalPlaneBelow(trueDelinearized(left[axis]));
            rPlane = criticalPlaneAbove(trueDelinearized(right[axis]));
        } else {
            lPlane = criticalPlaneAbove(trueDelinearized(left[axis]));
            rPlane = criticalPlaneBelow(trueDelinearized(right[axis]));
        }
        // The planes are at most 256 apart, from -1 to 255, and eight halvings bring that down to
        // 1.
        for (int i = 0; i < 8; i++) {
            // No rounding boundary is left between neighbouring planes, so further steps along
            // this axis could not change its channel.
            if (std::abs(rPlane - lPlane) <= 1)
                break;
            // The planes are at least 2 apart here, so the middle one lies strictly between them
            // and the index stays within 0..254, even when an end is -1 or 255. Planes 9 and 201
            // give 105.
            const int mPlane = int(std::floor((lPlane + rPlane) / 2.0));
            const double midPlaneCoordinate = kCriticalPlanes[mPlane];
            const Vec3 mid = setCoordinate(left, midPlaneCoordinate, right, axis);
            const double midHue = hueOf(mid);
            // Keeps the half whose hues enclose targetHue. An end and its plane index must move
            // together, or the next midpoint would be taken from the wrong interval.
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    // Averaging two points of equal luminance keeps that luminance, and puts the answer between
    // the remaining ends.
    return midpoint(left, right);
}

// Solves chromaticAdaptation for its input: with x = 400 * p / (p + 27.13), p = 27.13 * x / (400 -
// x). An adapted value of 200 gives p = 27.13, which is then raised to 1 / 0.42.
double inverseChromaticAdaptation(double adapted) {
    const double adaptedAbs = std::fabs(adapted);
    // Above 400 the quotient turns negative, and pow would return NaN; the clamp makes it 0
    // instead.
    const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
    return detail::signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// The colour with exactly this hue (radians), chroma and luminance y, or 0 when sRGB has none.
uint32_t findResultByJ(double hueRadians, double chroma, double y) {
    // Initial estimate of j.
    double j = std::sqrt(y) * 11.0;
    // CAM16 inverse, inlined so the terms that do not depend on j are computed once.
    const detail::ViewingConditions& vc = detail::defaultViewingConditions();
    const double tInnerCoeff = 1 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    for (int iterationRound = 0; iterationRound < 5; iterationRound++) {
        const double jNormalized = j / 100.0;
        // Zero chroma needs no division, and a zero j would divide by zero.
        const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
        const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
        // Inverts the CAM16 lightness formula, giving the achromatic response that belongs to the
        // current j.
        const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
        const double p2 = ac / vc.nbb;
        // gamma is the distance from the grey axis in the opponent plane; the cosine and sine of
        // the hue then split it into a and b, so the hue is exact for every j tried.
        const double gamma =
            23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        // Solves the achromatic and opponent equations for the three adapted responses. With a = b
        // = 0 all three are equal, the grey case of hueOf.
        const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        const Vec3 scaled = {
            inverseChromaticAdaptation(rA),
            inverseChromaticAdaptation(gA),
            inverseChromaticAdaptation(bA),
        };
        const Vec3 linrgb = detail::matrixMultiply(scaled, kLinrgbFromScaledDiscount);
        // A negative channel puts the colour outside sRGB, so the search gives up and toArgb falls
        // back to bisectToLimit.
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0)
            return 0;
        const double fnj =
            kYFromLinrgb[0] * linrgb[0] + kYFromLinrgb[1] * linrgb[1] + kYFromLinrgb[2] * linrgb[2];
        // The Newton step divides by fnj. With fnj and y positive it multiplies j by 0.5 + y / (2
        // * fnj), so j stays positive and its square root is defined.
        if (fnj <= 0)
            return 0;
        // Luminance runs 0..100, so 0.002 is a tight match; the fifth round accepts its estimate
        // whatever error remains.
        if (iterationRound == 4 || std::fabs(fnj - y) < 0.002) {
            // The upper limit is tested only on the accepted estimate, so an earlier one that
            // overshoots 100 can still come back. The extra 0.01 allows for the error left in the
            // iteration.
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01)
                return 0;
            return detail::argbFromLinrgb(linrgb);
        }
        // Newton step, with 2 * fn(j) / j standing in for fn'(j).
        j = j - (fnj - y) * j / (2 * fnj);
    }
    return 0;
}

} // namespace

uint32_t Hct::toArgb(double hue, double chroma, double tone) {
    // Without chroma the hue has no effect, and the extreme tones are practically black or white.
    // Leaving early also keeps y above 0 for the solver and away from the cube's end corners,
    // where the polygon shrinks to a point.
    if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999)
        return argbFromLstar(tone);
    const double hueDegrees = detail::sanitizeDegrees(hue);
    const double hueRadians = hueDegrees / 180 * kPi;
    // Tone alone fixes the luminance, so the exact search and the fallback both aim at the same y,
    // and only chroma is given up when the gamut is too small.
    const double y = detail::yFromLstar(tone);
    const uint32_t exactAnswer = findResultByJ(hueRadians, chroma, y);
    // 0 can mean "no answer" because an opaque colour has a nonzero alpha byte; even black is
    // 0xFF000000.
    if (exactAnswer != 0)
        return exactAnswer;
    return detail::argbFromLinrgb(bisectToLimit(y, hueRadians));
}

} // namespace orvel::color
