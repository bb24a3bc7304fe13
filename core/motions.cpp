// Motion records, the image description parser and the frame timers. Records are made with
// new and registered as tagged records; a timer finds its motion again through the registry,
// so a motion freed under a running timer is never touched.
#include "core/motions.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/macros.h"
#include "core/runtime/files.h"
#include "core/runtime/strings.h"
#include "core/timers.h"
#include "platform/text.h"
#include "platform/time.h"

namespace {

// The position of the first comma outside double quotes, or npos.
size_t UnquotedComma(const std::string& text, size_t from = 0) {
  // Quoting is taken as closed at `from`, so a search must start outside quotes. An opening quote
  // without its partner hides every later comma.
  bool quoted = false;
  for (size_t i = from; i < text.size(); i++) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ',' && !quoted) return i;
  }
  return std::string::npos;
}

std::string Trimmed(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  // Text of blanks alone must stop here, since substr throws when it starts at npos.
  if (b == std::string::npos) return "";
  return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

std::string Unquoted(std::string text) {
  text = Trimmed(text);
  // Removes one pair only; a lone quote is kept, and blanks inside the quotes stay.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (IsSeparator(c)) {
      // Runs of separators give no empty tokens: "a,, b" becomes "a" and "b".
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

bool IsNumber(const std::string& token) {
  if (token.empty()) return false;
  char* end = nullptr;
  std::strtod(token.c_str(), &end);
  // The whole token must be used up, so "12.5" is a number while "12px" is not.
  return end != token.c_str() && *end == '\0';
}

bool HasWord(const std::vector<std::string>& tokens, const char* word) {
  for (const std::string& t : tokens) {
    if (platform::EqualsNoCase(t, word)) return true;
  }
  return false;
}

VYRMOTION* Checked(void* pointer) {
  // Turns a pointer kept in a timer or a window property into a motion only while its record is
  // still registered.
  return VYRMotionIsValid(static_cast<VYRMOTION*>(pointer)) ? static_cast<VYRMOTION*>(pointer) : nullptr;
}

void FreeMotion(VYRMOTION* motion) {
  // The timer is stopped first and the record unregistered before its memory goes, so a late
  // lookup of the pointer fails instead of reaching freed memory.
  if (motion->frameTimer != 0) VYRKillW32TimerRef(&motion->frameTimer, nullptr);
  motion->image.reset();
  TaggedObjectRelease(&motion->header);
  delete motion;
}

// Drops one reference; the last one frees the record. True when the record is gone.
bool DropReference(VYRMOTION* motion) {
  if (--motion->references > 0) return false;
  FreeMotion(motion);
  return true;
}

int32_t IntervalOf(double framesPerSecond) {
  // Written as a negation so that NaN is refused along with zero and negative rates.
  if (!(framesPerSecond > 0)) return 0;
  double ms = 1000.0 / framesPerSecond;
  // The fraction is cut: 30 frames per second give 33 ms, and a rate above 1000 gives 0, which
  // means no timer. The upper limit is needed because converting a larger double to int32_t is
  // undefined.
  return ms >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(ms);
}

}  // namespace


VYRMOTION* VYRMotionNew() {
  // The braces set every field to zero, so stopFrame is 0 and a new motion returns to its first
  // frame when stopped, unless a negative value is set.
  auto* motion = new VYRMOTION{};
  TaggedObjectInit(nullptr, &motion->header, kMotionTag, sizeof(VYRMOTION));
  motion->references = 1;
  return motion;
}

bool VYRMotionIsValid(const VYRMOTION* motion) {
  return motion != nullptr && IsValidTaggedObject(motion, sizeof(VYRMOTION), kMotionTag);
}

int VYRParseImageSpec(std::string* path, const char* spec, int32_t numbers[4], DWORD* flags, VYRMOTION** motion) {
  if (motion != nullptr) *motion = nullptr;
  if (path != nullptr) path->clear();
  if (spec == nullptr) return 1;
  // StripCSSUrl edits its buffer in place, so it gets a writable copy including the terminating
  // null.
  std::vector<char> buffer(spec, spec + std::strlen(spec) + 1);
  StripCSSUrl(buffer.data());
  std::string text = Unquoted(buffer.data());
  size_t comma = UnquotedComma(text);
  std::string pathPart = comma == std::string::npos ? text : text.substr(0, comma);
  std::string options = comma == std::string::npos ? std::string() : text.substr(comma + 1);
  // Macros are expanded after the split, so a comma inside a macro's value cannot cut the path
  // short.
  pathPart = Unquoted(ExpandMacros(Trimmed(pathPart)));
  // A container path: resolved by the package layer's resolver (protocol roots, the loader's
  // root), kept as written before one is registered.
  VYRResolveRegisteredPath(&pathPart, nullptr);
  if (path != nullptr) *path = pathPart;
  options = Unquoted(options);
  std::vector<std::string> tokens = Tokens(options);
  // Numbers are read only if the options begin with a digit, and reading stops at the first token
  // that is no number. Entries not reached keep the caller's values; "16,8,center" sets two and
  // leaves two.
  if (!options.empty() && std::isdigit(static_cast<unsigned char>(options[0])) && numbers != nullptr) {
    for (size_t i = 0; i < tokens.size() && i < 4 && IsNumber(tokens[i]); i++) {
      numbers[i] = static_cast<int32_t>(std::strtol(tokens[i].c_str(), nullptr, 10));
    }
  }
  // The flag is added to what the caller passed, so the caller must set `flags` beforehand.
  if (HasWord(tokens, "center") && flags != nullptr) *flags |= VYRIMAGESPEC_CENTER;
  if (!HasWord(tokens, "motion") || motion == nullptr) return 1;
  VYRMOTION* m = VYRMotionNew();
  m->vertical = HasWord(tokens, "vorient");
  m->stopOnLastFrame = HasWord(tokens, "stoponlastframe");
  m->inversePlay = HasWord(tokens, "inverseplay");
  // The four numbers follow the comma after the word "motion".
  size_t at = 0;
  for (const std::string& t : Tokens(options)) {
    // Each search starts behind the previous token, so `at` ends on the word "motion" itself and
    // not on an equal piece of text in an earlier token.
    at = options.find(t, at);
    if (platform::EqualsNoCase(t, "motion")) break;
    at += t.size();
  }
  size_t next = UnquotedComma(options, at);
  std::vector<std::string> values;
  if (next != std::string::npos) {
    // Words among the values are skipped. With "motion,32,24,12.5,3" the values are width 32,
    // height 24, 12.5 frames per second and first frame 3, which makes the interval 80 ms.
    for (const std::string& t : Tokens(options.substr(next + 1))) {
      if (IsNumber(t)) values.push_back(t);
    }
  }
  if (values.size() > 0) m->specifiedWidth = static_cast<int32_t>(std::strtol(values[0].c_str(), nullptr, 10));
  if (values.size() > 1) m->specifiedHeight = static_cast<int32_t>(std::strtol(values[1].c_str(), nullptr, 10));
  if (values.size() > 2) m->framesPerSecond = std::strtod(values[2].c_str(), nullptr);
  if (values.size() > 3) m->currentFrame = static_cast<int32_t>(std::strtol(values[3].c_str(), nullptr, 10));
  m->frameInterval = IntervalOf(m->framesPerSecond);
  *motion = m;
  return 1;
}

void VYRMotionAdvanceFrame(VYRMOTION* motion) {
  if (!VYRMotionIsValid(motion)) return;
  if (motion->inversePlay) {
    // With 4 frames, inverse play goes from 0 to 3 and forward play from 3 to 0. A frame count of
    // 0 keeps the result at 0 either way.
    if (--motion->currentFrame < 0) motion->currentFrame = motion->frameCount > 0 ? motion->frameCount - 1 : 0;
  } else if (++motion->currentFrame > motion->frameCount - 1) {
    motion->currentFrame = 0;
  }
}

int VYRMotionStartTimer(VYRMOTION* motion) {
  // A running timer is left as it is and reported as 0, so a second start cannot lose the id of
  // the first.
  if (!VYRMotionIsValid(motion) || motion->frameTimer != 0) return 0;
  motion->frameInterval = IntervalOf(motion->framesPerSecond);
  // A motion without a frame rate has nothing to time.
  if (motion->frameInterval <= 0) return 0;
  motion->lastFrameTick = GetTickCount();
  motion->frameTimer =
      VYRSetW32Timer(nullptr, 0, static_cast<UINT>(motion->frameInterval), VYRMotionSplashStep, motion);
  return motion->frameTimer != 0 ? 1 : 0;
}

void VYRMotionSplashStep(HWND, UINT, UINT_PTR id, DWORD) {
  // The motion was stored as the timer's data; if it has been freed, the lookup gives null and the
  // step does nothing.
  VYRMOTION* motion = Checked(VYRGetW32TimerData(nullptr, id));
  if (motion == nullptr) return;
  DWORD now = GetTickCount();
  if (TicksSince(motion->lastFrameTick, now) < static_cast<DWORD>(motion->frameInterval)) return;
  // Invalidating only marks the window, so the later paint already shows the frame advanced below.
  if (motion->window != nullptr && IsWindow(motion->window)) InvalidateRect(motion->window, nullptr, FALSE);
  VYRMotionAdvanceFrame(motion);
  motion->lastFrameTick = now;
}

int VYRMotionAttachSplash(VYRMOTION* motion) {
  if (!VYRMotionIsValid(motion)) return 0;
  if (!motion->image || motion->imageHeight <= 0 || motion->specifiedHeight <= 0) return 0;
  // This reference belongs to the window property. It is taken before SetPropA and given back if
  // the property cannot be set.
  motion->references++;
  motion->frameWidth = motion->specifiedWidth;
  motion->frameHeight = motion->specifiedHeight;
  // A window shows one motion: the one it showed before loses the window's hold with the
  // property that carried it.
  VYRMOTION* previous = motion->window != nullptr ? Checked(GetPropA(motion->window, "VYRSPLASH")) : nullptr;
  if (motion->window == nullptr || !SetPropA(motion->window, "VYRSPLASH", motion)) {
    DropReference(motion);
    return 0;
  }
  if (previous != nullptr && previous != motion) DropReference(previous);
  if (previous == motion) motion->references--;  // attached again: the window holds it once
  // Frames are stacked from top to bottom: an image 200 high with frames 50 high has 4, and a
  // partial last frame is not counted.
  motion->frameCount = motion->imageHeight / motion->frameHeight;
  return 1;
}

int VYRMotionDetachSplash(VYRMOTION* motion) {
  if (!VYRMotionIsValid(motion)) return 0;
  if (motion->frameTimer != 0) VYRKillW32TimerRef(&motion->frameTimer, nullptr);
  motion->frameTimer = 0;
  HWND window = motion->window;
  if (window == nullptr || !IsWindow(window)) return 1;
  // A negative stopFrame keeps the current frame; otherwise the window is repainted with the stop
  // frame before the property goes.
  if (motion->stopFrame >= 0) {
    motion->currentFrame = motion->stopFrame;
    InvalidateRect(window, nullptr, FALSE);
  }
  UpdateWindow(window);
  // Another motion may have taken the window since: its property stays.
  if (GetPropA(window, "VYRSPLASH") == motion && RemovePropA(window, "VYRSPLASH") == motion) DropReference(motion);
  return 1;
}

int VYRMotionRelease(VYRMOTION* motion) {
  if (!VYRMotionIsValid(motion)) return 0;
  // Detaching may drop the window's reference; ours keeps the record alive until here.
  motion->references++;
  VYRMotionDetachSplash(motion);
  motion->references--;
  DropReference(motion);
  return 1;
}

void VYRBehaviorMotionCreate(VYRBehaviorMotion* holder, void* behavior, TIMERPROC step,
                             void (*repaint)(void* behavior)) {
  if (holder == nullptr) return;
  holder->behavior = behavior;
  holder->motion = VYRMotionNew();
  holder->step = step;
  holder->repaint = repaint;
}

int VYRBehaviorMotionRelease(VYRBehaviorMotion* holder) {
  if (holder == nullptr || !VYRMotionIsValid(holder->motion)) return 0;
  int result = VYRMotionRelease(holder->motion);
  // Cleared even if others still hold the motion, because this holder's reference has been given
  // up.
  holder->motion = nullptr;
  return result;
}

int VYRMotionRestartTimer(VYRBehaviorMotion* holder) {
  if (holder == nullptr || !VYRMotionIsValid(holder->motion)) return 0;
  VYRMOTION* motion = holder->motion;
  if (motion->frameTimer != 0) VYRKillW32TimerRef(&motion->frameTimer, nullptr);
  motion->frameInterval = IntervalOf(motion->framesPerSecond);
  // Gives 1 without a timer when there is no rate or no step; here 0 means only a missing holder
  // or motion.
  if (motion->frameInterval <= 0 || holder->step == nullptr) return 1;
  motion->lastFrameTick = GetTickCount();
  // The timer's data is the behavior and not the motion, so `step` has to find the motion through
  // it.
  motion->frameTimer = VYRSetW32Timer(nullptr, 0, static_cast<UINT>(motion->frameInterval), holder->step,
                                      holder->behavior);
  return 1;
}

int VYRMotionPlay(VYRBehaviorMotion* holder) {
  if (holder == nullptr || !VYRMotionIsValid(holder->motion)) return 0;
  VYRMOTION* motion = holder->motion;
  // Plays are counted, and each needs its own stop. Playing again also restarts the timer, so the
  // current frame's interval begins anew.
  motion->playCount++;
  motion->playing = true;
  if (motion->framesPerSecond > 0) VYRMotionRestartTimer(holder);
  return 1;
}

int VYRMotionStop(VYRBehaviorMotion* holder) {
  if (holder == nullptr || !VYRMotionIsValid(holder->motion)) return 0;
  VYRMOTION* motion = holder->motion;
  motion->playCount--;
  // Only the stop that matches the first play ends the motion: after two plays, the first stop
  // just lowers the count to 1.
  if (motion->playCount == 0) {
    motion->playing = false;
    if (motion->frameTimer != 0) VYRKillW32TimerRef(&motion->frameTimer, nullptr);
    motion->frameTimer = 0;
    if (motion->stopFrame >= 0) {
      motion->currentFrame = motion->stopFrame;
      if (holder->repaint != nullptr) holder->repaint(holder->behavior);
    }
  }
  // A stop without a play takes the count from 0 to -1, which skips the block above; setting it
  // back to 0 keeps the next play and stop in step.
  if (motion->playCount < 0) motion->playCount = 0;
  return 1;
}
