// Feeds outside text to the runtime's parsers: the first byte picks the parser, the rest is
// the input. Every parser must stay inside its outputs and never crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/crypto.h"
#include "core/runtime/records.h"
#include "core/runtime/scanner.h"
#include "core/runtime/strings.h"
#include "core/runtime/urls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The same byte also supplies options through its higher bits: 9 picks case 2 (9 % 7) and has
  // bit 8 set and bit 16 clear.
  const uint8_t selector = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();  // the parsers take zero-terminated texts
  switch (selector % 7) {
    case 0: {  // a SIP header parameter into a small field
      char value[16];
      DWORD found = 0;
      std::vector<char> work(text.begin(), text.end());
      work.push_back('\0');
      const DWORD flags = static_cast<DWORD>(selector >> 3) & 0x1F;
      ExtractParameterValue(work.data(), "tag", value, sizeof value, "^ \t=", "^;", flags, &found);
      // Runs on the same buffer as the call above, so it sees whatever that one left there.
      ExtractParameterValue(work.data(), nullptr, value, sizeof value, nullptr, "^,", flags & ~EPV_CUT, &found);
      break;
    }
    case 1: {
      // The extra byte keeps the vector from being empty when the computed length is 0.
      std::vector<uint8_t> out(Base64DecodedLength(text.c_str()) + 1);
      Base64Context context;
      Base64InitContext(&context);
      Base64Decode(&context, text.c_str(), out.data());
      break;
    }
    case 2: {
      UrlComponents parts;
      ParseURL(text.data(), &parts);
      char rebuilt[256];
      RebuildURL(parts, rebuilt, sizeof rebuilt);
      FreeUrlComponents(&parts);
      std::vector<char> address(text.begin(), text.end());
      // The zero bytes terminate the text and leave room for the completed address to grow.
      address.resize(text.size() + 64, '\0');
      CompleteTypedAddress(address.data(), address.size(), TYPED_ADDRESS_COMPLETE, selector & 8, selector & 16);
      break;
    }
    case 3: {
      // Text before the first bar is the pattern list, the rest the name; with no bar the whole
      // text is the list and the name is fixed.
      const size_t cut = text.find('|');
      const std::string list = text.substr(0, cut);
      const std::string name = cut == std::string::npos ? "name.txt" : text.substr(cut + 1);
      MatchWildcardList(list.c_str(), name.c_str(), selector >> 3);
      break;
    }
    case 4: {
      // Uses the raw input, zero bytes included, unlike the other cases. The decoders take the
      // pointer's address and may replace the buffer, so it comes from MemAlloc to match the
      // MemFree below.
      uint8_t* buffer = static_cast<uint8_t*>(MemAlloc(size));
      std::memcpy(buffer, data + 1, size - 1);
      int32_t length = static_cast<int32_t>(size - 1);
      // Bit 8 wins over bit 16: selector 11 decodes to wide, 18 to UTF-8 and 4 to ANSI.
      if (selector & 8) DecodeTextToWide(&buffer, &length);
      else if (selector & 16) DecodeTextToUtf8(&buffer, &length);
      else DecodeTextToAnsi(&buffer, &length);
      MemFree(buffer);
      break;
    }
    case 5: {
      std::vector<char> line(text.begin(), text.end());
      line.push_back('\0');
      char out[32];
      ReadCommandLineOption(line.data(), "log", out, sizeof out);
      break;
    }
    default: {
      std::vector<char> work(text.begin(), text.end());
      // Only eight spare bytes, so growth can meet the size limit: nine letters "a" need 19 bytes
      // once doubled, but the buffer has 17.
      work.resize(text.size() + 8, '\0');
      StripCSSUrl(work.data());
      ReplaceAllInString(work.data(), work.size(), "a", "bb", false);
      EscapeText(work.data(), false, work.size());
      break;
    }
  }
  return 0;
}
