// Ordering items with a page's compare function: the function is called by name with two
// values and its integer answer orders them (104 counts as equal). A page's function need not
// be a consistent order, so the sort is a merge sort that only ever chooses between two items
// and can neither run past its list nor loop.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/dispatch.h"

namespace vyr::ui {

class ElementBehavior;

// The page's answer for (a, b): negative when a goes first; 104 and failures count as equal (0).
int32_t ScriptCompare(ElementBehavior& behavior, const std::string& function, const VARIANT& a, const VARIANT& b);

template <typename T>
void MergeSortBy(std::vector<T>* items, const std::function<bool(const T&, const T&)>& less) {
  std::vector<T>& v = *items;
  std::vector<T> scratch(v.size());
  for (size_t width = 1; width < v.size(); width *= 2) {
    for (size_t left = 0; left < v.size(); left += 2 * width) {
      const size_t middle = std::min(left + width, v.size()), right = std::min(left + 2 * width, v.size());
      size_t i = left, j = middle, k = left;
      while (i < middle && j < right) scratch[k++] = less(v[j], v[i]) ? v[j++] : v[i++];
      while (i < middle) scratch[k++] = v[i++];
      while (j < right) scratch[k++] = v[j++];
    }
    v.swap(scratch);
  }
}

}  // namespace vyr::ui
