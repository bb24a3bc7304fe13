// Line syntax shared by the definitions and Drova readers: line splitting, indentation
// levels, section paths and the scanf-like line patterns. Internal to the package library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vyr::package::syntax {

// Splits at carriage returns (a line feed right after one belongs to the line end).
std::vector<std::string_view> SplitLines(std::string_view text);

struct Line {
  std::string_view raw;   // as in the file
  std::string_view body;  // indentation and trailing blanks removed, cut at a line feed
  int level = 0;          // tabs among the leading blanks and tabs
  bool disabled = false;  // body starts with '-'
};
Line ScanLine(std::string_view raw);

// "%*[<set>]<word> %[^\r\n]": one or more characters of `set`, then `word` and a blank, then
// the rest (at least one character).
bool MatchDirective(std::string_view body, std::string_view set, std::string_view word, std::string* rest);
// The end line of a block ("%*[- \t#]end%[^\r\n]"), name trimmed.
bool MatchBlockEnd(std::string_view raw, std::string* name);
// Collects the lines after the block opening at *n (a key at `level`) up to its end line,
// each ending in "\r\n"; *n is left on the end line. False when the block is not closed.
bool CollectBlock(const std::vector<std::string_view>& lines, size_t* n, std::string_view name, int level,
                  std::string* collected);

// Section path with the level of its last header (-1 before the first).
struct SectionPath {
  std::string path;
  int level = -1;
};
std::string CutPath(const SectionPath& state, int level);
void EnterSection(SectionPath* state, int level, std::string_view name);
std::string JoinKey(std::string_view path, std::string_view key);
bool PathDisabled(std::string_view path);

}  // namespace vyr::package::syntax
