// MD5 and SHA-256 digests, Blowfish under a text key (ECB, CBC and 64-bit CFB) and base64 text, in the
// forms the container's packages, signatures, digest authentication and sound files use.
// Every routine works on caller-owned contexts and buffers and never allocates, except the
// two that return a new heap text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

// ---- MD5 ------------------------------------------------------------------------------

struct MD5Context {
  uint32_t state[4];  // chaining words A, B, C, D
  uint32_t count[2];  // message length in bits: low word, high word
  uint8_t buffer[64];
};

constexpr size_t kMD5DigestSize = 16;
constexpr size_t kMD5TextSize = 33;  // 32 lower-case hex characters and the terminator

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* data, size_t length);
// Writes the digest and zeroes the whole context.
void MD5Final(uint8_t digest[kMD5DigestSize], MD5Context* context);
// Writes the 32-character lower-case text and its terminator; returns `text`.
char* MD5DigestToHex(const uint8_t digest[kMD5DigestSize], char* text);
// Digest of a buffer; the text is written only when `text` is given. Always 1.
int MD5BufferToHex(DWORD length, const void* data, char* text);

// ---- SHA-256 --------------------------------------------------------------------------

struct SHA256Context {
  uint32_t state[8];  // chaining words
  uint64_t length;    // message length in bytes
  uint8_t buffer[64];
};

constexpr size_t kSHA256DigestSize = 32;

void SHA256Init(SHA256Context* context);
void SHA256Update(SHA256Context* context, const void* data, size_t length);
// Writes the digest and zeroes the whole context.
void SHA256Final(uint8_t digest[kSHA256DigestSize], SHA256Context* context);

// ---- Blowfish -------------------------------------------------------------------------

constexpr int BLOWFISH_MODE_ECB = 0;  // any mode other than 1 and 2 is ECB
constexpr int BLOWFISH_MODE_CBC = 1;
constexpr int BLOWFISH_MODE_CFB64 = 2;
constexpr size_t kBlowfishMaxKeyBytes = 56;

struct BlowfishContext {
  uint32_t iv[2];     // initial vector, left and right halves
  uint32_t P[18];
  uint32_t S[4][256];
  uint32_t block[2];  // current block
  uint32_t chain[2];  // chaining register, starts at the initial vector
};

// Keys the context with at most 56 key bytes; `iv` may be null for a zero vector.
void BlowfishInit(const void* key, BlowfishContext* context, size_t keyLength, const uint8_t* iv);
// Both return 1, or 0 with the output untouched when the length is not a multiple of 8.
// Input and output may be the same buffer. The chaining register carries over between calls.
int BlowfishEncrypt(size_t length, void* output, int mode, BlowfishContext* context, const void* input);
int BlowfishDecrypt(size_t length, void* output, int mode, BlowfishContext* context, const void* input);
// Key a fresh context with a zero initial vector and run the mode over the data. 0 for a zero
// length or one that is not a multiple of 8.
int BlowfishEncryptWithKey(size_t keyLength, size_t dataLength, const void* key, const void* input,
                           void* output, int mode);
int BlowfishDecryptWithKey(size_t keyLength, size_t dataLength, const void* key, const void* input,
                           void* output, int mode);

// Pads the text with zeros to the next multiple of 8 (a whole block when already a multiple),
// enciphers it in place (CBC, zero vector, the key text's bytes as key) and returns it as a
// new heap base64 text without line breaks (free with `free`). `capacity` is the size of the
// text buffer: the call fails with null rather than write past it.
char* EncryptToBase64Text(char* text, size_t capacity, const char* key);

// Checks the 8-byte key block of an enciphered sound file: deciphered in place (key = MD5 text
// of the password, CBC, zero vector) it must read "%02X%04X%02X" of a, b and c (c as 16 bits).
// A block of zeros with an empty password passes too.
int VerifySoundFileKey(const char* password, uint8_t keyBlock[8], DWORD a, DWORD b, DWORD c);

// ---- base64 ---------------------------------------------------------------------------

constexpr unsigned BASE64_CARRY = 0x1;      // keep a final partial group for the next call
constexpr unsigned BASE64_LINEBREAKS = 0x2; // CR LF after every 19 groups (76 characters)

struct Base64Context {
  // encoder
  uint32_t lineGroups;   // groups written on the current line
  size_t inputPosition;  // input bytes consumed in all
  size_t outputPosition; // characters written in all
  uint8_t carry[2];
  uint32_t carryCount;
  // decoder
  size_t decodeInput;
  size_t decodeOutput;
  uint32_t groupCount;
  char group[4];
};

void Base64InitContext(Base64Context* context);
// Characters written by this call (no terminator is written).
size_t Base64Encode(char* output, const void* input, Base64Context* context, size_t length, unsigned flags);
// Writes a carried partial group with padding; returns the characters written in all.
size_t Base64Finish(char* output, Base64Context* context);
// Bytes written. Characters outside the alphabet (other than '=') are skipped; a partial
// group stays in the context for the next call.
size_t Base64Decode(Base64Context* context, const char* text, void* output);
size_t Base64EncodedLength(size_t count, unsigned flags);
// The exact number of bytes `Base64Decode` writes for this text with a fresh context, so a
// buffer of this size always suffices, whatever the text holds.
size_t Base64DecodedLength(const char* text);
