// The headless message box: nobody can click it, so its answer comes from a policy that tests
// and the command line choose. Its caption and text are always reported to the observer so
// that what the user would have read is kept in the log.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/text.h"
#include "platform/user/user_internal.h"

namespace platform::user {
namespace {

std::mutex& PolicyLock() {
  static std::mutex m;
  return m;
}
MessageBoxPolicy& Policy() {
  static MessageBoxPolicy p;
  return p;
}
MessageBoxObserver& Observer() {
  static MessageBoxObserver o;
  return o;
}

// The answer a user pressing Enter would give: the first button of the box.
int DefaultAnswer(UINT type) {
  switch (type & 0xF) {
    case MB_OKCANCEL: return IDOK;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
  }
}

}  // namespace

void SetMessageBoxPolicy(MessageBoxPolicy policy) {
  std::lock_guard<std::mutex> lock(PolicyLock());
  Policy() = std::move(policy);
}

void SetMessageBoxObserver(MessageBoxObserver observer) {
  std::lock_guard<std::mutex> lock(PolicyLock());
  Observer() = std::move(observer);
}

int MessageBoxAnswerFromText(const std::string& text) {
  static const struct {
    const char* word;
    int answer;
  } kWords[] = {{"OK", IDOK},       {"CANCEL", IDCANCEL}, {"ABORT", IDABORT}, {"RETRY", IDRETRY},
                {"IGNORE", IDIGNORE}, {"YES", IDYES},     {"NO", IDNO}};
  std::string upper = platform::ToUpperAscii(text);
  for (const auto& w : kWords) {
    if (upper == w.word) return w.answer;
  }
  if (!text.empty() && text.size() <= 2 && std::isdigit(static_cast<unsigned char>(text[0]))) {
    int n = std::atoi(text.c_str());
    if (n >= IDOK && n <= IDNO) return n;
  }
  return 0;
}

}  // namespace platform::user

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  using namespace platform::user;
  std::string t = text != nullptr ? text : "";
  std::string c = caption != nullptr ? caption : "Error";
  MessageBoxPolicy policy;
  MessageBoxObserver observer;
  {
    std::lock_guard<std::mutex> lock(PolicyLock());
    policy = Policy();
    observer = Observer();
  }
  int answer = 0;
  if (policy) answer = policy(c, t, type);
  if (answer == 0) {
    const char* env = std::getenv("VYRCC_MSGBOX_ANSWER");
    if (env != nullptr) answer = MessageBoxAnswerFromText(env);
  }
  if (answer == 0) answer = DefaultAnswer(type);
  if (observer) observer(c, t, type, answer);
  return answer;
}
