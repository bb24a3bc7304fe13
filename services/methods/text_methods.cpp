// Text methods of the "VYRCC" object (see text_methods.h).
#include "services/methods/text_methods.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/macros.h"
#include "core/runtime/scanner.h"
#include "core/runtime/strings.h"
#include "core/runtime/variants.h"
#include "platform/env.h"
#include "platform/guid.h"
#include "platform/text.h"
#include "platform/user/input.h"
#include "script/arguments.h"
#include "script/values.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

namespace {

// Answers script calls on text, macros and addresses. The dispatcher at the end selects a branch
// by dispid, checks the argument count, turns arguments into ANSI text or integers and hands the
// work to a helper. Most branches report through the two answer helpers, as [0, text] or a bare
// [status], so a failed operation still returns S_OK; an HRESULT error means a wrong count or an
// unknown member. Address completion is a function of its own that touches no script values.
void AnswerStatus(int32_t status, VARIANT* result) {
  if (!result) return;
  VYRJSArray list;
  JSArrayAddInt(&list, status);
  JSArrayToVariant(&list, result);
}

// The leading 0 is the success mark script checks before it reads the text. The text passes as a C
// string, so it ends at its first NUL.
void AnswerText(const std::string& text, VARIANT* result) {
  if (!result) return;
  VYRJSArray list;
  JSArrayAddInt(&list, 0);
  JSArrayAddString(&list, text.c_str());
  JSArrayToVariant(&list, result);
}

std::string ArgumentText(DISPPARAMS* params, UINT index) { return AnsiArgument(ArgumentAt(params, index)); }

using platform::StartsWithNoCase;

bool IsDottedNumbers(std::string_view host) {
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

constexpr size_t kMaxTypedAddress = 2048;

}  // namespace

// Writes `adjusted` on success alone. The checks for blanks, length and a host apply even when
// nothing is to be completed.
bool VYRAdjustTypedAddress(const std::string& text, bool complete, std::string* adjusted) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  const std::string typed = text.substr(begin, end - begin);
  if (typed.empty() || typed.size() > kMaxTypedAddress) return false;
  // The cast matters: where char is signed, bytes from 0x80 up are negative and would count as
  // control characters.
  for (char c : typed)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  // scheme "://" [user "@"] host [":" port] [path, query or fragment]
  const size_t schemeEnd = typed.find("://");
  const size_t authority = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  size_t authorityEnd = typed.find_first_of("/?#", authority);
  if (authorityEnd == std::string::npos) authorityEnd = typed.size();
  // Searching backwards from the end of the authority ignores an "@" in the path or query and
  // picks the last one before the host. A hit before the authority counts as no user at all.
  size_t hostBegin = typed.rfind('@', authorityEnd);
  hostBegin = hostBegin == std::string::npos || hostBegin < authority ? authority : hostBegin + 1;
  size_t hostEnd = typed.find(':', hostBegin);
  if (hostEnd == std::string::npos || hostEnd > authorityEnd) hostEnd = authorityEnd;
  const std::string_view host(typed.data() + hostBegin, hostEnd - hostBegin);
  if (host.empty()) return false;
  // The length test turns the prefix comparison into a full match, so "localhost2" is still
  // completed.
  if (!complete || IsDottedNumbers(host) || (host.size() == 9 && StartsWithNoCase(host, "localhost"))) {
    *adjusted = typed;
    return true;
  }
  std::string prefix;
  std::string_view rest = host;
  bool prefixed = false;
  for (std::string_view known : {"www.", "ww1.", "ww2.", "ww3.", "web."}) {
    if (StartsWithNoCase(host, known)) {
      rest = host.substr(known.size());
      prefixed = true;
      break;
    }
  }
  if (!prefixed) prefix = "www.";
  if (rest.empty() || rest.front() == '.' || rest.back() == '.') return false;
  const std::string suffix = rest.find('.') == std::string_view::npos ? ".com" : "";
  *adjusted = typed.substr(0, hostBegin) + prefix + std::string(host) + suffix + typed.substr(hostEnd);
  return true;
}

HRESULT VYRCCTextMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  // While any lifecycle bit is set the call succeeds without doing anything and leaves `result`
  // untouched.
  if (!object || object->lifecycle) return S_OK;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = PositionalCount(params);
  switch (dispid) {
    case VYRCC_MATCHWILDCARD: {
      if (count != 3) return DISP_E_BADPARAMCOUNT;
      const std::string list = ArgumentText(params, 0);
      const std::string text = ArgumentText(params, 1);
      const DWORD options = static_cast<DWORD>(VariantToInteger(Unwrapped(ArgumentAt(params, 2))));
      // No match answers [2], the same status other branches use for failure.
      AnswerStatus(MatchWildcardList(list.c_str(), text.c_str(), options) ? 0 : 2, result);
      return S_OK;
    }
    case VYRCC_REMOVESTRINGACCENTS: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      std::string text = ArgumentText(params, 0);
      // Folds in the string's own buffer; passing c_str() afterwards ends the answer at the first
      // NUL.
      FoldAccents(text.data());
      AnswerText(text.c_str(), result);
      return S_OK;
    }
    case VYRCC_CREATEUUID: {
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      GUID guid{};
      unsigned char* text = nullptr;
      if (CoCreateGuid(&guid) != S_OK || UuidToStringA(&guid, &text) != RPC_S_OK || !text) {
        AnswerStatus(2, result);
        return S_OK;
      }
      AnswerText(reinterpret_cast<const char*>(text), result);
      // The RPC runtime allocated this text, so it goes back through RpcStringFreeA, after
      // AnswerText has made its own string from it.
      RpcStringFreeA(&text);
      return S_OK;
    }
    case VYRCC_REGISTERMACRO: {
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      const bool done = DefineMacro(ArgumentText(params, 0).c_str(), ArgumentText(params, 1).c_str()) != 0;
      // Answers a plain number, not an array.
      return VariantSetLong(result, done ? 0 : 105);
    }
    case VYRCC_ADJUSTURLSTRING: {
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      const uint32_t options = static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 1))));
      // The high bit tells that Ctrl is down at the moment of the call, so the same arguments can
      // give different answers.
      const bool complete = (options & kAdjustURLComplete) != 0 || (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
      std::string adjusted;
      if (VYRAdjustTypedAddress(ArgumentText(params, 0), complete, &adjusted)) {
        AnswerText(adjusted, result);
      } else {
        AnswerStatus(2, result);
      }
      return S_OK;
    }
    case VYRCC_PROCESSMACRO: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      std::string expanded;
      if (ExpandMacrosWithin(ArgumentText(params, 0), 2, &expanded)) AnswerText(expanded, result);
      else AnswerStatus(2, result);
      return S_OK;
    }
    case VYRCC_PROCESSSYSTEMMACRO: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      const std::string text = ArgumentText(params, 0);
      // Without a buffer the call only measures, terminator included. A size of 0 means failure
      // and skips the second call.
      const DWORD size = ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
      std::vector<char> out(size + 1, '\0');
      if (size == 0 || ExpandEnvironmentStringsA(text.c_str(), out.data(), size + 1) == 0) {
        AnswerStatus(2, result);
        return S_OK;
      }
      AnswerText(out.data(), result);
      return S_OK;
    }
    case VYRCC_GETFORMATEDTIME: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      char text[64] = {};
      // The count is taken as unsigned, so -1 formats as 4294967295.
      FormatDuration(static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 0)))), text, sizeof text);
      AnswerText(text, result);
      return S_OK;
    }
    case VYRCC_GETFORMATEDNUMBER: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      char text[33] = {};
      FormatNumberUS(static_cast<double>(static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 0))))),
                     text, sizeof text);
      AnswerText(text, result);
      return S_OK;
    }
    case VYRCC_GETFORMATEDFILESIZE: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      VARIANT number;
      VariantInit(&number);
      double bytes = 0;
      // Going through a double instead of a 32-bit integer keeps sizes of 4 GiB and more. A value
      // that cannot be converted is formatted as 0 bytes.
      if (VariantChangeType(&number, &Unwrapped(ArgumentAt(params, 0)), 0, VT_R8) == S_OK) bytes = number.dblVal;
      // A count beyond the 64-bit range (1e20) keeps its size instead of wrapping to a
      // negative number of bytes.
      char text[400] = {};
      StrFormatByteSizeDoubleA(bytes, text, sizeof text);
      AnswerText(text, result);
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
