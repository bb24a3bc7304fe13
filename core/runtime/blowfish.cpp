// Blowfish (16 rounds, start tables from the digits of pi, the published key schedule) with
// the container's chaining modes: ECB, CBC and 64-bit cipher feedback. Blocks are two
// big-endian 32-bit words. Lengths that are not whole blocks are refused, never padded here.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/runtime/blowfish_tables.h"
#include "core/runtime/crypto.h"

namespace {

// Runs Blowfish over buffers made of whole 8-byte blocks. The keyed-context calls and the one-shot
// calls both end in Run, which loads a block as two words, applies the mode and stores the result.
// BlowfishInit has to come first, because it fills the P and S tables the rounds read and sets the
// chaining register. That register lives in the context, so successive CBC or CFB calls continue
// one stream, while a one-shot call starts from a zero vector. The base64 text helper and the
// sound file key check are built on the one-shot calls.
inline uint32_t F(const BlowfishContext* c, uint32_t x) {
  return ((c->S[0][x >> 24] + c->S[1][(x >> 16) & 0xFF]) ^ c->S[2][(x >> 8) & 0xFF]) + c->S[3][x & 0xFF];
}

void EncipherBlock(const BlowfishContext* c, uint32_t* left, uint32_t* right) {
  uint32_t l = *left, r = *right;
  // Each pass does two rounds with the halves trading roles, so no swap is needed inside the loop.
  // The stores after it cross the halves, which is why P[17] goes with r and P[16] with l.
  for (int i = 0; i < 16; i += 2) {
    l ^= c->P[i];
    r ^= F(c, l);
    r ^= c->P[i + 1];
    l ^= F(c, r);
  }
  *left = r ^ c->P[17];
  *right = l ^ c->P[16];
}

void DecipherBlock(const BlowfishContext* c, uint32_t* left, uint32_t* right) {
  uint32_t l = *left, r = *right;
  // The same network with the subkeys taken backwards, P[17] down to P[2]; P[1] and P[0] are left
  // for the crossed stores at the end.
  for (int i = 17; i > 1; i -= 2) {
    l ^= c->P[i];
    r ^= F(c, l);
    r ^= c->P[i - 1];
    l ^= F(c, r);
  }
  *left = r ^ c->P[0];
  *right = l ^ c->P[1];
}

inline uint32_t LoadBig(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void StoreBig(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

int Run(size_t length, void* output, int mode, BlowfishContext* c, const void* input, bool encrypt) {
  // A length of 0 passes this test and returns 1 with nothing written; RunWithKey refuses it
  // earlier.
  if (length % 8 != 0) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(input);
  uint8_t* out = static_cast<uint8_t*>(output);
  for (size_t off = 0; off < length; off += 8) {
    // Both words are read before anything is stored, which is what lets input and output be the
    // same buffer.
    const uint32_t l = LoadBig(in + off), r = LoadBig(in + off + 4);
    uint32_t bl, br;
    if (mode == BLOWFISH_MODE_CBC) {
      if (encrypt) {
        bl = l ^ c->chain[0];
        br = r ^ c->chain[1];
        EncipherBlock(c, &bl, &br);
        c->chain[0] = bl;
        c->chain[1] = br;
      } else {
        bl = l;
        br = r;
        DecipherBlock(c, &bl, &br);
        bl ^= c->chain[0];
        br ^= c->chain[1];
        // The next block is unmasked with this block's ciphertext, so the untouched input words
        // are kept here, not the deciphered ones.
        c->chain[0] = l;
        c->chain[1] = r;
      }
    } else if (mode == BLOWFISH_MODE_CFB64) {
      uint32_t kl = c->chain[0], kr = c->chain[1];
      // Feedback mode enciphers the register in both directions; the data is only XORed with the
      // result, so DecipherBlock plays no part.
      EncipherBlock(c, &kl, &kr);
      bl = l ^ kl;
      br = r ^ kr;
      // The register must take ciphertext either way: the result when enciphering, the input when
      // deciphering.
      c->chain[0] = encrypt ? bl : l;
      c->chain[1] = encrypt ? br : r;
    } else {
      bl = l;
      br = r;
      if (encrypt) EncipherBlock(c, &bl, &br);
      else DecipherBlock(c, &bl, &br);
    }
    c->block[0] = bl;
    c->block[1] = br;
    StoreBig(out + off, bl);
    StoreBig(out + off + 4, br);
  }
  return 1;
}

int RunWithKey(size_t keyLength, size_t dataLength, const void* key, const void* input, void* output,
               int mode, bool encrypt) {
  if (dataLength == 0 || dataLength % 8 != 0) return 0;
  BlowfishContext* context = new (std::nothrow) BlowfishContext;
  if (!context) return 0;
  BlowfishInit(key, context, keyLength, nullptr);
  const int ok = Run(dataLength, output, mode, context, input, encrypt);
  // The schedule is key material: leave none of it behind on the heap.
  std::memset(static_cast<void*>(context), 0, sizeof *context);
  delete context;
  return ok;
}

}  // namespace

void BlowfishInit(const void* key, BlowfishContext* context, size_t keyLength, const uint8_t* iv) {
  // Key bytes past the 56th are ignored, so two keys that differ only there give the same
  // schedule.
  if (keyLength > kBlowfishMaxKeyBytes) keyLength = kBlowfishMaxKeyBytes;
  context->iv[0] = iv ? LoadBig(iv) : 0;
  context->iv[1] = iv ? LoadBig(iv + 4) : 0;
  context->chain[0] = context->iv[0];
  context->chain[1] = context->iv[1];
  context->block[0] = context->block[1] = 0;
  std::memcpy(context->P, kBlowfishStartP, sizeof context->P);
  std::memcpy(context->S, kBlowfishStartS, sizeof context->S);
  const uint8_t* k = static_cast<const uint8_t*>(key);
  if (k && keyLength > 0) {
    size_t j = 0;
    for (int i = 0; i < 18; ++i) {
      uint32_t word = 0;
      for (int n = 0; n < 4; ++n) {
        // The key repeats to fill all 18 words: the three bytes "abc" give the words abca, bcab,
        // cabc and then abca again.
        word = (word << 8) | k[j];
        j = (j + 1) % keyLength;
      }
      context->P[i] ^= word;
    }
  }
  // These two words run on through both loops. Each pair of entries is the previous pair
  // enciphered with the tables as changed so far, so the order P, then S[0] to S[3], cannot be
  // altered.
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    EncipherBlock(context, &l, &r);
    context->P[i] = l;
    context->P[i + 1] = r;
  }
  for (int s = 0; s < 4; ++s) {
    for (int i = 0; i < 256; i += 2) {
      EncipherBlock(context, &l, &r);
      context->S[s][i] = l;
      context->S[s][i + 1] = r;
    }
  }
}

int BlowfishEncrypt(size_t length, void* output, int mode, BlowfishContext* context, const void* input) {
  return Run(length, output, mode, context, input, true);
}

int BlowfishDecrypt(size_t length, void* output, int mode, BlowfishContext* context, const void* input) {
  return Run(length, output, mode, context, input, false);
}

int BlowfishEncryptWithKey(size_t keyLength, size_t dataLength, const void* key, const void* input,
                           void* output, int mode) {
  return RunWithKey(keyLength, dataLength, key, input, output, mode, true);
}

int BlowfishDecryptWithKey(size_t keyLength, size_t dataLength, const void* key, const void* input,
                           void* output, int mode) {
  return RunWithKey(keyLength, dataLength, key, input, output, mode, false);
}

char* EncryptToBase64Text(char* text, size_t capacity, const char* key) {
  if (!text || !key) return nullptr;
  const size_t length = strnlen(text, capacity);
  // Always adds at least one zero byte: length 5 gives 8, and length 8 gives 16.
  const size_t padded = (length / 8 + 1) * 8;
  if (padded > capacity) return nullptr;
  std::memset(text + length, 0, padded - length);
  if (!BlowfishEncryptWithKey(std::strlen(key), padded, key, text, text, BLOWFISH_MODE_CBC)) return nullptr;
  // Base64Encode writes no terminator, so the zeroed spare bytes supply it. For 16 padded bytes
  // the text takes 24 characters and the block 27.
  const size_t size = 4 * ((padded + 2) / 3) + 3;
  char* result = static_cast<char*>(std::calloc(size, 1));
  if (!result) return nullptr;
  Base64Context b64;
  Base64InitContext(&b64);
  Base64Encode(result, text, &b64, padded, 0);
  return result;
}

int VerifySoundFileKey(const char* password, uint8_t keyBlock[8], DWORD a, DWORD b, DWORD c) {
  static const uint8_t kZero[8] = {};
  const bool emptyPassword = !password || !*password;
  // This has to be tested before the decipher below, which overwrites keyBlock.
  if (emptyPassword && std::memcmp(keyBlock, kZero, 8) == 0) return 1;
  char keyText[kMD5TextSize];
  MD5BufferToHex(static_cast<DWORD>(password ? std::strlen(password) : 0), password ? password : "", keyText);
  // The key is the 32 hex characters without their terminator. The block stays deciphered even
  // when the comparison then fails.
  if (!BlowfishDecryptWithKey(32, 8, keyText, keyBlock, keyBlock, BLOWFISH_MODE_CBC)) return 0;
  char expected[32] = {};
  std::snprintf(expected, sizeof expected, "%02X%04X%02X", static_cast<unsigned>(a), static_cast<unsigned>(b),
                static_cast<unsigned>(c & 0xFFFF));
  // The widths in the format are minimums: 1, 2 and 3 give "01000203", but an a of 0x100 makes
  // nine characters and is refused by the length test.
  return std::strlen(expected) == 8 && std::memcmp(expected, keyBlock, 8) == 0 ? 1 : 0;
}
