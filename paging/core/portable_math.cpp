#include "core/portable_math.h"

#include <cmath>

namespace {

constexpr double LN2_HI = 6.93147180369123816490e-01; // upper bits of ln 2, exact in k * LN2_HI
constexpr double LN2_LO = 1.90821492927058770002e-10; // ln 2 - LN2_HI

// ln x for x > 0: x = m * 2^e with m in [sqrt(1/2), sqrt(2)), and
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

// e^y: y = k ln 2 + r with |r| <= ln 2 / 2, e^r by its Taylor series.
double portableExp(double y)
{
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

} // namespace

double portablePowNeg(double x, double alpha)
{
    if (alpha == 1.0)
        return 1.0 / x;
    return portableExp(-alpha * portableLog(x));
}
