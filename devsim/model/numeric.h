// The little arithmetic the device model needs, without libm or the standard
// library: a kernel driver has neither.
#pragma once

#include <cstdint>

namespace devsim::model {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2.0 * kPi;

template <typename T> constexpr T minOf(T a, T b) {
    return b < a ? b : a;
}

template <typename T> constexpr T maxOf(T a, T b) {
    return a < b ? b : a;
}

template <typename T> constexpr T clampTo(T v, T lo, T hi) {
    return v < lo ? lo : hi < v ? hi : v;
}

inline double absOf(double x) {
    return __builtin_fabs(x);
}

// Neither infinite nor NaN, read from the bit pattern.
inline bool isFinite(double x) {
    const uint64_t bits = __builtin_bit_cast(uint64_t, x);
    return (bits >> 52 & 0x7ff) != 0x7ff;
}

// e^x, within a few units in the last place.
double expOf(double x);
// 10^x, for dB to linear gains.
double pow10Of(double x);
// x modulo 2 pi in [0, 2 pi), as fmod would give it; 0 for non-finite or huge x.
double wrapPhase(double x);
// sin x and cos x, within a few units in the last place for |x| up to 1e6.
void sinCos(double x, double* sine, double* cosine);

} // namespace devsim::model
