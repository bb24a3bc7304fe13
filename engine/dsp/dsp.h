// The engine's shared signal-processing routines in one include: fixed-point helpers,
// vector primitives, Q12 filters, linear prediction, roots, divisions and random numbers.
#pragma once

#include "engine/dsp/filters.h"
#include "engine/dsp/fixed_point.h"
#include "engine/dsp/lpc.h"
#include "engine/dsp/math_ops.h"
#include "engine/dsp/random.h"
#include "engine/dsp/vector_ops.h"
