#include "model/numeric.h"

namespace devsim::model {

namespace {

// ln 2 in two parts: k * kLn2Hi is exact for the k that exp reaches.
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInvLn2 = 1.44269504088896338700e+00;
constexpr double kLn10 = 2.30258509299404568402e+00;

// pi / 2 in three parts of 33 bits and a tail, so that x - k * pi / 2 loses
// nothing for |k| < 2^20.
constexpr double kPio2Part1 = 1.57079632673412561417e+00;
constexpr double kPio2Part2 = 6.07710050630396597660e-11;
constexpr double kPio2Part3 = 2.02226624871116645580e-21;
constexpr double kPio2Tail = 8.47842766036889956997e-32;
constexpr double kTwoOverPi = 6.36619772367581382433e-01;

// 2 pi (as a double) in a 24-bit head and its exact rest.
constexpr double kTwoPiHead = static_cast<double>(static_cast<float>(kTwoPi));
constexpr double kTwoPiRest = kTwoPi - kTwoPiHead;

// 1 / n! for n = 0..18, the Taylor coefficients below.
struct InverseFactorials {
    double of[19];
};

constexpr InverseFactorials kInverseFactorial = [] {
    InverseFactorials t{};
    double f = 1.0;
    for (int n = 0; n < 19; ++n) {
        f *= n > 1 ? n : 1;
        t.of[n] = 1.0 / f;
    }
    return t;
}();

int64_t nearest(double x) {
    return static_cast<int64_t>(x < 0.0 ? x - 0.5 : x + 0.5);
}

double fromBits(uint64_t bits) {
    return __builtin_bit_cast(double, bits);
}

// 2^k for -1022 <= k <= 1023.
double powerOfTwo(int64_t k) {
    return fromBits(static_cast<uint64_t>(k + 1023) << 52);
}

// Taylor series of sin and cos on |r| <= pi / 4: the first omitted terms are
// below 1e-19.
double sinePoly(double r) {
    const double r2 = r * r;
    double p = 0.0;
    for (int n = 17; n >= 3; n -= 2)
        p = (p + ((n - 1) / 2 % 2 == 0 ? 1.0 : -1.0) * kInverseFactorial.of[n]) * r2;
    return r + r * p;
}

double cosinePoly(double r) {
    const double r2 = r * r;
    double p = 0.0;
    for (int n = 18; n >= 2; n -= 2)
        p = (p + (n / 2 % 2 == 0 ? 1.0 : -1.0) * kInverseFactorial.of[n]) * r2;
    return 1.0 + p;
}

} // namespace

double expOf(double x) {
    if (x != x)
        return x;
    if (x > 709.8)
        return fromBits(0x7ff0000000000000ull);
    if (x < -745.2)
        return 0.0;
    const int64_t k = nearest(x * kInvLn2);
    const double r = (x - static_cast<double>(k) * kLn2Hi) - static_cast<double>(k) * kLn2Lo;
    // |r| <= ln 2 / 2: the terms after r^14 / 14! are below 1e-19.
    double p = 0.0;
    for (int n = 14; n >= 1; --n)
        p = (p + kInverseFactorial.of[n]) * r;
    p += 1.0;
    // Two steps, so that results near the ends of the range scale too.
    const int64_t k1 = k / 2;
    return p * powerOfTwo(k1) * powerOfTwo(k - k1);
}

double pow10Of(double x) {
    return expOf(x * kLn10);
}

double wrapPhase(double x) {
    if (!isFinite(x) || absOf(x) > 1e12)
        return 0.0;
    const double q = x / kTwoPi;
    int64_t k = static_cast<int64_t>(q);
    if (q < 0.0 && static_cast<double>(k) != q)
        --k;
    const double kd = static_cast<double>(k);
    double r = (x - kd * kTwoPiHead) - kd * kTwoPiRest;
    if (r < 0.0)
        r += kTwoPi;
    if (r >= kTwoPi)
        r -= kTwoPi;
    return r;
}

void sinCos(double x, double* sine, double* cosine) {
    if (!isFinite(x)) {
        *sine = 0.0;
        *cosine = 1.0;
        return;
    }
    if (absOf(x) > 1e6)
        x = wrapPhase(x);
    const int64_t k = nearest(x * kTwoOverPi);
    const double kd = static_cast<double>(k);
    const double r = (((x - kd * kPio2Part1) - kd * kPio2Part2) - kd * kPio2Part3) - kd * kPio2Tail;
    const double s = sinePoly(r);
    const double c = cosinePoly(r);
    switch (k & 3) {
    case 0:
        *sine = s;
        *cosine = c;
        break;
    case 1:
        *sine = c;
        *cosine = -s;
        break;
    case 2:
        *sine = -s;
        *cosine = -c;
        break;
    default:
        *sine = -c;
        *cosine = s;
        break;
    }
}

} // namespace devsim::model
