#include "core/portable_math.h"

#include <cmath>

namespace {

constexpr double LN2_HI = 6.93147180369123816490e-01; // upper bits of ln 2, exact in k * LN2_HI
constexpr double LN2_LO = 1.90821492927058770002e-10; // ln 2 - LN2_HI
constexpr double EXP_REACH = 1500;                    // |y| past which e^y is 0 or infinite in doubles

} // namespace

// x = m * 2^e with m in [sqrt(1/2), sqrt(2)), and
// ln m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172.
double portableLog(double x)
{
    int e = 0;
    double m = std::frexp(x, &e); // m in [0.5, 1)
    if (m < 0.70710678118654752440) {
        m *= 2;
        e--;
    }
    double s = (m - 1) / (m + 1);
    double s2 = s * s;
    double term = s;
    double sum = 0;
    for (int k = 1; k <= 41; k += 2) {
        sum += term / k;
        term *= s2;
    }
    return e * LN2_HI + (e * LN2_LO + 2 * sum);
}

// y = k ln 2 + r with |r| <= ln 2 / 2, e^r by its Taylor series. Beyond
// EXP_REACH the result is 0 or infinity, as ldexp would round it, and k
// stays within an int.
double portableExp(double y)
{
    if (y < -EXP_REACH)
        return 0;
    if (y > EXP_REACH)
        return HUGE_VAL;
    double k = std::floor(y / (LN2_HI + LN2_LO) + 0.5);
    double r = (y - k * LN2_HI) - k * LN2_LO;
    double term = 1;
    double sum = 1;
    for (int i = 1; i <= 24; i++) {
        term *= r / i;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

double portablePowNeg(double x, double alpha)
{
    if (alpha == 1.0)
        return 1.0 / x;
    return portableExp(-alpha * portableLog(x));
}

// Near 0, with s = t / (2 + t): ln(1 + t) = 2 atanh(s) and s / t = 1 / (2 + t),
// so ln(1 + t) / t = 2 / (2 + t) * (1 + s^2/3 + s^4/5 + ...), |s| < 0.143.
double portableLog1pOver(double t)
{
    if (t <= -1)
        return HUGE_VAL;
    if (t == HUGE_VAL)
        return 0;
    if (!(t > -0.25 && t < 0.25))
        return portableLog(1 + t) / t;
    double s = t / (2 + t);
    double s2 = s * s;
    double power = 1;
    double sum = 0;
    for (int k = 1; k <= 25; k += 2) {
        sum += power / k;
        power *= s2;
    }
    return 2 / (2 + t) * sum;
}

// Near 0 the series 1 + t/2! + t^2/3! + ..., |t| < 1/2.
double portableExpm1Over(double t)
{
    if (!(t > -0.5 && t < 0.5))
        return (portableExp(t) - 1) / t;
    double term = 1;
    double sum = 1;
    for (int k = 2; k <= 22; k++) {
        term *= t / k;
        sum += term;
    }
    return sum;
}
