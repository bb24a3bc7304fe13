// Exponential filtering.
#include "engine/video/exp_filter.h"

#include <cmath>

namespace engine {

float ExpFilter::Apply(float exponent, float sample) {
  // -1 marks a filter without samples, so the first sample is taken whole instead of being blended
  // with the marker.
  if (filtered_ == -1.0f) {
    filtered_ = sample;
  } else if (exponent == 1.0f) {
    filtered_ = alpha_ * filtered_ + (1 - alpha_) * sample;
  } else {
    // With alpha 0.9, an exponent of 2 keeps 0.81 of the old value.
    const float a = static_cast<float>(std::pow(alpha_, exponent));
    filtered_ = a * filtered_ + (1 - a) * sample;
  }
  if (max_ != -1.0f && filtered_ > max_) filtered_ = max_;
  return filtered_;
}

}  // namespace engine
