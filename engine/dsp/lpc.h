// Linear-prediction routines: scaled autocorrelation, the Levinson-Durbin and Schur
// recursions and the reflection-to-polynomial step. They report instability instead of
// returning a filter that would blow up, and never divide by zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

// r[k] = sum over n of (x[n] * x[n + k]) >> scale for k = 0..order, with the smallest scale
// that keeps every sum in 31 bits (returned through scale). Returns order + 1 values written,
// or 0 when order >= length.
size_t AutoCorrelation(const int16_t* x, size_t length, size_t order, int32_t* r, int* scale);

// Levinson-Durbin: from r[0..order] gives the prediction-error filter a[0..order] in Q12
// (a[0] = 4096) and the reflection coefficients k[0..order-1] in Q15 (k may be null).
// Returns 1 when the filter is stable, 0 when r[0] is not positive, a reflection coefficient
// reaches magnitude 1 or a coefficient leaves the Q12 range; a is then {4096, 0, ...}.
int LevinsonDurbin(const int32_t* r, int16_t* a, int16_t* k, size_t order);

// Schur recursion: reflection coefficients k[0..order-1] in Q15 from r[0..order], with the
// same sign convention as LevinsonDurbin. Returns 1, or 0 (k all 0) when r[0] is not positive
// or the recursion becomes unstable.
int AutoCorrToReflCoef(const int32_t* r, size_t order, int16_t* k);

// Reflection coefficients (Q15) to a polynomial in Q12: a[0] = 4096, a[1] = (k[0] + 4) >> 3,
// then for m = 1..count-1: a[m+1] = (k[m] + 4) >> 3 and a[i] += (k[m] * a[m+1-i] + 16384) >> 15.
void ReflCoefToLpcQ12(const int16_t* k, size_t count, int16_t* a);

}  // namespace engine
