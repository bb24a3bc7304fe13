// Blinking behaviors: a behavior whose "blink" style is on sits in the process's blink list,
// which holds a reference to it. The timer thread turns the blink phase over every 41 ticks and
// posts the new phase to a window of every thread that has blinking behaviors; that window hands
// it to the thread's blinking behaviors, which store it and paint again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vyr::ui {

class ElementBehavior;

// Puts the behavior into the blink list (taking a reference) or takes it out (dropping it).
// Nothing happens when it already is where it is asked to be.
void SetBehaviorBlinking(ElementBehavior* behavior, bool on);
bool IsBehaviorBlinking(const ElementBehavior* behavior);
// The number of behaviors in the blink list.
size_t BlinkingBehaviorCount();
// Hands the blink phases posted to this thread to its blinking behaviors (the thread's message
// loop does it too); the number of phases handled.
int DeliverBlinkPhases();

}  // namespace vyr::ui
