// Arithmetic for the generators that rounds the same on every IEEE platform
// whatever its libm: additions, multiplications and divisions only. Built
// without contraction into fused multiply-adds.
#pragma once

// ln x for x > 0 and finite.
double portableLog(double x);

// e^y: 0 far below the range of doubles, infinity far above, NaN for NaN.
double portableExp(double y);

// x^-alpha for x >= 1.
double portablePowNeg(double x, double alpha);

// ln(1 + t) / t, 1 at t = 0, without the cancellation of 1 + t near 0:
// infinity for t <= -1 (where ln(1 + t) has no finite value), 0 for t
// infinite.
double portableLog1pOver(double t);

// (e^t - 1) / t, 1 at t = 0, without the cancellation of e^t - 1 near 0.
double portableExpm1Over(double t);
