// Arithmetic for the generators that rounds the same on every IEEE platform
// whatever its libm: additions, multiplications and divisions only. Built
// without contraction into fused multiply-adds.
#pragma once

// x^-alpha for x >= 1.
double portablePowNeg(double x, double alpha);
