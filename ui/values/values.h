// The value syntax of skins and "-vyr" style properties: colours, colour pairs, rectangles
// with percentages, integer pairs, four-number lists, alignment keywords, integers and alpha
// percentages, and the typed getters that look a key up in a definitions record and parse it.
// Pure parsers: no state, never an error (unreadable numbers read as 0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "package/defs.h"
#include "platform/types.h"

// Keyword codes shared by layer modes, image alignments, font and text alignments.
constexpr int32_t SKIN_KW_VERTICAL = static_cast<int32_t>(0x80100000);
constexpr int32_t SKIN_KW_HORIZONTAL = static_cast<int32_t>(0x80200000);
constexpr int32_t SKIN_KW_TILED = static_cast<int32_t>(0x80300000);
constexpr int32_t SKIN_KW_STRETCHED = static_cast<int32_t>(0x80500000);
constexpr int32_t SKIN_KW_LEFTRIGHT = static_cast<int32_t>(0x80600000);
constexpr int32_t SKIN_KW_LEFTTOP = static_cast<int32_t>(0x80700000);
constexpr int32_t SKIN_KW_LEFTBOTTOM = static_cast<int32_t>(0x80800000);
constexpr int32_t SKIN_KW_LEFTCENTER = static_cast<int32_t>(0x80900000);
constexpr int32_t SKIN_KW_LEFT = static_cast<int32_t>(0x80A00000);
constexpr int32_t SKIN_KW_RIGHTLEFT = static_cast<int32_t>(0x80B00000);
constexpr int32_t SKIN_KW_RIGHTTOP = static_cast<int32_t>(0x80C00000);
constexpr int32_t SKIN_KW_RIGHTBOTTOM = static_cast<int32_t>(0x80D00000);
constexpr int32_t SKIN_KW_RIGHTCENTER = static_cast<int32_t>(0x80E00000);
constexpr int32_t SKIN_KW_RIGHT = static_cast<int32_t>(0x80F00000);
constexpr int32_t SKIN_KW_TOPLEFT = static_cast<int32_t>(0x81000000);
constexpr int32_t SKIN_KW_TOPRIGHT = static_cast<int32_t>(0x81100000);
constexpr int32_t SKIN_KW_TOPBOTTOM = static_cast<int32_t>(0x81200000);
constexpr int32_t SKIN_KW_TOPCENTER = static_cast<int32_t>(0x81300000);
constexpr int32_t SKIN_KW_TOP = static_cast<int32_t>(0x81400000);
constexpr int32_t SKIN_KW_BOTTOMLEFT = static_cast<int32_t>(0x81500000);
constexpr int32_t SKIN_KW_BOTTOMRIGHT = static_cast<int32_t>(0x81600000);
constexpr int32_t SKIN_KW_BOTTOMTOP = static_cast<int32_t>(0x81700000);
constexpr int32_t SKIN_KW_BOTTOMCENTER = static_cast<int32_t>(0x81800000);
constexpr int32_t SKIN_KW_BOTTOM = static_cast<int32_t>(0x81900000);
constexpr int32_t SKIN_KW_CENTERLEFT = static_cast<int32_t>(0x81A00000);
constexpr int32_t SKIN_KW_CENTERRIGHT = static_cast<int32_t>(0x81B00000);
constexpr int32_t SKIN_KW_CENTERTOP = static_cast<int32_t>(0x81C00000);
constexpr int32_t SKIN_KW_CENTERBOTTOM = static_cast<int32_t>(0x81D00000);
constexpr int32_t SKIN_KW_CENTER = static_cast<int32_t>(0x81E00000);
constexpr int32_t SKIN_KW_HIDDEN = -1;

struct SkinColorPair {
  int32_t hasFirst = 0;
  uint32_t first = 0;
  int32_t hasSecond = 0;
  uint32_t second = 0;
};

struct SkinRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct SkinIntPair {
  int32_t first = 0, second = 0;
};

struct SkinQuad {
  int32_t v[4] = {0, 0, 0, 0};
};

uint32_t ParseColorValue(std::string_view text);
uint32_t ParseColorValueW(std::u16string_view text);
uint32_t ParseColorRef(std::string_view text);
int ParseColorPair(std::string_view text, SkinColorPair* pair);
// Reads left, top, right, bottom; percentages use the reference's right (width) and bottom
// (height). Returns the text after the comma that follows the fourth value, or null.
const char* ParseSkinRect(const char* text, SkinRect* out, const SkinRect* reference);
const char* ParseSkinIntPair(const char* text, SkinIntPair* out);
int ParseSkinQuad(const char* text, SkinQuad* out);
int32_t ParseSkinKeywords(int32_t defaultCode, std::string_view text);

// Integer syntax of definitions: sign, then decimal, 0x/x hexadecimal, leading-0 octal, or a
// real truncated toward zero.
int32_t ParseSkinInteger(std::string_view text);
// Percentage to alpha, with the single-precision factor 2.55 (100 gives 254).
int32_t AlphaFromPercent(std::string_view text);

// Typed getters: 1 when "section.key" exists (parsed into the output), else 0 with the default.
int DefsGetColor(const vyr::package::DefsRecord& defs, std::string_view section, std::string_view key,
                 uint32_t* out, uint32_t fallback);
int DefsGetRect(const vyr::package::DefsRecord& defs, std::string_view section, std::string_view key, SkinRect* out,
                const SkinRect* fallback);
int DefsGetIntPair(const vyr::package::DefsRecord& defs, std::string_view section, std::string_view key,
                   SkinIntPair* out, const SkinIntPair* fallback);
int DefsGetBoolean(const vyr::package::DefsRecord& defs, std::string_view section, std::string_view key,
                        int32_t* out, int32_t fallback);
int DefsGetAlpha(const vyr::package::DefsRecord& defs, std::string_view section, std::string_view key, int32_t* out,
                 int32_t fallback);
int DefsGetInteger(const vyr::package::DefsRecord& defs, std::string_view section, std::string_view key,
                   int32_t* out, int32_t fallback);
int DefsGetReal(const vyr::package::DefsRecord& defs, std::string_view section, std::string_view key, double* out,
                double fallback);
// At most `count` characters are copied; 0 only when the key and the default are both missing.
int DefsGetString(const vyr::package::DefsRecord& defs, std::string_view section, std::string_view key,
                  std::string* out, size_t count, const char* fallback);

// The container's default font for the reported OS version 6.1.
const char* GetSystemFontFace();
int GetSystemFontSize();

// Replaces every `character` with `replacement`; a replacement of 0 deletes it.
void ReplaceWideChar(char16_t character, char16_t replacement, std::u16string* text);
