// Feeds arbitrary bytes to the platform's parsers of outside text: code page and UTF-8
// conversions, Windows path normalisation and canonicalisation, URL unescaping, GUID text,
// environment expansion, number text and the VARIANT text conversions. Each must return an error, never
// read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/com.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);

  std::u16string wide = platform::Utf8ToWide(bytes);
  platform::WideToUtf8(wide);
  platform::WideToAnsi(wide);
  if (size > 0) {
    WCHAR out[64];
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(size), out, 64);
    char narrow[64];
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow, 64, nullptr, nullptr);
  }

  std::string text = bytes.substr(0, bytes.find('\0'));
  std::string normalized;
  platform::NormalizeWindowsPath(text, &normalized);
  if (text.size() < MAX_PATH) {
    char canonical[MAX_PATH];
    PathCanonicalizeA(canonical, text.c_str());
    std::string url = text;
    UrlUnescapeA(url.data(), nullptr, nullptr, URL_UNESCAPE_INPLACE | URL_DONT_UNESCAPE_EXTRA_INFO);
    char expanded[128];
    ExpandEnvironmentStringsA(text.c_str(), expanded, sizeof expanded);
  }
  GUID guid;
  platform::GuidFromString(text, &guid);
  char number[48];
  GetNumberFormatA(1033, 0, text.c_str(), nullptr, number, sizeof number);

  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = platform::BstrFromU16(wide);
  for (VARTYPE target : {VT_I4, VT_R8, VT_DATE, VT_BOOL, VT_CY, VT_DECIMAL, VT_UI1, VT_I8}) {
    VARIANT out;
    VariantInit(&out);
    if (SUCCEEDED(VariantChangeType(&out, &source, 0, target))) {
      VARIANT back;
      VariantInit(&back);
      VariantChangeType(&back, &out, VARIANT_ALPHABOOL, VT_BSTR);
      VariantClear(&back);
    }
    VariantClear(&out);
  }
  VariantClear(&source);
  return 0;
}
