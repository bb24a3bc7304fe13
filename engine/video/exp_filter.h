// A first-order exponential filter with an optional ceiling, used by the rate controls.
#pragma once

namespace engine {

class ExpFilter {
 public:
  explicit ExpFilter(float alpha, float max = -1.0f) : alpha_(alpha), max_(max) {}
  void Reset(float alpha) {
    alpha_ = alpha;
    filtered_ = -1.0f;
  }
  // exponent: how many sample periods this sample stands for.
  float Apply(float exponent, float sample);
  float Value() const { return filtered_; }
  void UpdateBase(float alpha) { alpha_ = alpha; }

 private:
  float alpha_;
  float filtered_ = -1.0f;
  float max_;
};

}  // namespace engine
