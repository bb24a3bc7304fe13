// base64 text (the standard alphabet with '=' padding), streamable across calls: the encoder
// may carry a partial group and break lines at 76 characters; the decoder skips anything
// outside the alphabet and never writes more than Base64DecodedLength reports.
#include <cstring>

#include "core/runtime/crypto.h"

namespace {

// The position of a character is its 6-bit value. DecodeValue is the inverse of this table, so the
// two must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// 19 groups of 4 characters make the 76 of a full line.
constexpr uint32_t kGroupsPerLine = 19;

// -1 outside the alphabet, -2 for the pad character.
int DecodeValue(unsigned char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '+') return 62;
  if (ch == '/') return 63;
  if (ch == '=') return -2;
  return -1;
}

// Bytes a complete group of four decodes to.
size_t GroupBytes(const char group[4]) {
  // Only the last two characters decide: "TWFu" gives 3, "TWE=" gives 2 and "TQ==" gives 1.
  if (group[3] != '=') return 3;
  return group[2] == '=' ? 1 : 2;
}

// Packs 1 to 3 bytes into 24 bits, with missing bytes as zero, and cuts them into four 6-bit
// indexes. "Ma" is 0x4D6100, giving 19, 22, 4 and a pad: "TWE=".
size_t WriteGroup(char* out, const uint8_t* in, size_t count, Base64Context* context, unsigned flags) {
  const uint32_t v = static_cast<uint32_t>(in[0]) << 16 | (count > 1 ? static_cast<uint32_t>(in[1]) << 8 : 0) |
                     (count > 2 ? in[2] : 0);
  out[0] = kAlphabet[(v >> 18) & 0x3F];
  out[1] = kAlphabet[(v >> 12) & 0x3F];
  out[2] = count > 1 ? kAlphabet[(v >> 6) & 0x3F] : '=';
  out[3] = count > 2 ? kAlphabet[v & 0x3F] : '=';
  size_t written = 4;
  if (flags & BASE64_LINEBREAKS) {
    // The count lives in the context, so line lengths stay right across calls. A group that ends a
    // line takes 6 characters of output instead of 4.
    if (++context->lineGroups == kGroupsPerLine) {
      out[4] = '\r';
      out[5] = '\n';
      written += 2;
      context->lineGroups = 0;
    }
  }
  return written;
}

}  // namespace

// Needed before the first use, since encoder and decoder both continue from the counts kept in the
// context.
void Base64InitContext(Base64Context* context) { std::memset(context, 0, sizeof *context); }

// Returns the characters written by this call, without a terminator. With BASE64_CARRY, "Ma"
// returns 0 and a following "n" completes "TWFu".
size_t Base64Encode(char* output, const void* input, Base64Context* context, size_t length, unsigned flags) {
  const uint8_t* in = static_cast<const uint8_t*>(input);
  size_t written = 0;
  context->inputPosition += length;
  // Complete a group carried over from the previous call first.
  if (context->carryCount > 0) {
    uint8_t group[3] = {context->carry[0], context->carry[1], 0};
    size_t have = context->carryCount;
    while (have < 3 && length > 0) {
      group[have++] = *in++;
      --length;
    }
    // Still short of three bytes, so the group waits for the next call. Without the flag it is
    // padded and written now.
    if (have < 3 && (flags & BASE64_CARRY)) {
      context->carry[0] = group[0];
      context->carry[1] = group[1];
      context->carryCount = static_cast<uint32_t>(have);
      return 0;
    }
    context->carryCount = 0;
    written += WriteGroup(output + written, group, have, context, flags);
  }
  while (length >= 3) {
    written += WriteGroup(output + written, in, 3, context, flags);
    in += 3;
    length -= 3;
  }
  if (length > 0) {
    if (flags & BASE64_CARRY) {
      context->carry[0] = in[0];
      // The second byte is read only if it exists; one or two bytes are left here.
      context->carry[1] = length > 1 ? in[1] : 0;
      context->carryCount = static_cast<uint32_t>(length);
    } else {
      written += WriteGroup(output + written, in, length, context, flags);
    }
  }
  context->outputPosition += written;
  return written;
}

// Pads and writes what is still carried, so output must point behind the earlier text. The result
// is the total over all calls, not the characters added here.
size_t Base64Finish(char* output, Base64Context* context) {
  if (context->carryCount > 0) {
    context->outputPosition += WriteGroup(output, context->carry, context->carryCount, context, 0);
    context->carryCount = 0;
  }
  return context->outputPosition;
}

// The counts restart with each call but a partial group is kept: "TW" returns 0 and a following
// "Fu" returns 3.
size_t Base64Decode(Base64Context* context, const char* text, void* output) {
  uint8_t* out = static_cast<uint8_t*>(output);
  context->decodeInput = 0;
  context->decodeOutput = 0;
  for (const char* p = text; p && *p; ++p) {
    ++context->decodeInput;
    if (DecodeValue(static_cast<unsigned char>(*p)) == -1) continue;
    context->group[context->groupCount++] = *p;
    if (context->groupCount < 4) continue;
    context->groupCount = 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = DecodeValue(static_cast<unsigned char>(context->group[i]));
      // A pad contributes zero bits; GroupBytes then decides how many bytes are real.
      v = v << 6 | static_cast<uint32_t>(d < 0 ? 0 : d);
    }
    const size_t n = GroupBytes(context->group);
    for (size_t i = 0; i < n; ++i) out[context->decodeOutput++] = static_cast<uint8_t>(v >> (16 - 8 * i));
  }
  return context->decodeOutput;
}

size_t Base64EncodedLength(size_t count, unsigned flags) {
  // Rounds up to whole groups: 4 bytes need 8 characters.
  const size_t chars = 4 * ((count + 2) / 3);
  if (!(flags & BASE64_LINEBREAKS)) return chars;
  // Adds two characters per full line and one more: 57 bytes give 76 + 2 + 1 = 79.
  return chars + 2 * (chars / 76) + 1;
}

// Filters and groups as Base64Decode does, so both must change together. An incomplete last group
// adds nothing.
size_t Base64DecodedLength(const char* text) {
  size_t total = 0;
  char group[4];
  int have = 0;
  for (const char* p = text; p && *p; ++p) {
    if (DecodeValue(static_cast<unsigned char>(*p)) == -1) continue;
    group[have++] = *p;
    if (have == 4) {
      total += GroupBytes(group);
      have = 0;
    }
  }
  return total;
}
