// The page's text as the layout engine set it, piece by piece (page_layout.h's TextRun), for
// the user's selection of it. Internal to the layout: only page_layout.cpp includes it.
#pragma once

#include <litehtml/litehtml.h>

#include <string>
#include <vector>

#include "platform/html/layout/page_layout.h"

namespace platform::html::layout {

// The layout id an element of the engine carries (kLayoutIdAttribute); 0 for none.
uint32_t LayoutIdOf(const litehtml::element::ptr& el);

// Every piece of text of the laid-out tree under `root` in the page's order, with the engine's
// element of each in `elements` (one per run). Text the page does not show as its own (inside
// an element that is not displayed, generated content, the text of form controls) is left out.
std::vector<TextRun> CollectTextRuns(const litehtml::element::ptr& root, std::vector<litehtml::element::ptr>* elements);

// The text the engine draws for a run's element (its text-transform applied).
std::string DrawnText(const litehtml::element::ptr& el);

}  // namespace platform::html::layout
