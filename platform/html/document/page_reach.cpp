// The container's rule for what a page may reach (see page_reach.h).
#include "platform/html/document/page_reach.h"

#include <mutex>

namespace platform::html {

namespace {

std::mutex& RuleLock() {
  static std::mutex lock;
  return lock;
}
PageReachRule& Rule() {
  static PageReachRule rule;
  return rule;
}

}  // namespace

void SetPageReachRule(PageReachRule rule) {
  std::lock_guard<std::mutex> guard(RuleLock());
  Rule() = std::move(rule);
}

PageReach PageReachOf(const Document& page) {
  PageReachRule rule;
  {
    std::lock_guard<std::mutex> guard(RuleLock());
    rule = Rule();
  }
  PageReach reach;
  if (rule) reach = rule(page);
  // Closed on doubt: a rule that gave no answer for addresses lets none through.
  if (!reach.mayRequest) reach.mayRequest = [](const std::string&) { return false; };
  return reach;
}

}  // namespace platform::html
