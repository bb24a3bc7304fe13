// Private profile (.ini) files read and written whole. Lines keep their order and their
// comments; a change rewrites the file through a temporary file and a rename. A relative file
// name is taken from the current directory.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_internal.h"
#include "platform/path.h"
#include "platform/replace_file.h"
#include "platform/text.h"

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

struct Line {
  std::string text;   // as in the file, without the line end
  std::string section;  // for "[name]" lines
  std::string key;      // for "key=value" lines
  std::string value;
  bool isSection = false;
  bool isKey = false;
};

// Turns the file into one Line for each text line, malformed ones included, so that a later
// rewrite loses nothing. The Linux path is set even when the file does not exist yet, because
// WritePrivateProfileStringA needs it to create the file. False only for a null, empty or
// unmappable name.
bool ReadLines(LPCSTR file, std::string* linux, std::vector<Line>* lines) {
  if (!file || !*file || !platform::MapToLinuxPath(file, linux)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::ifstream in(*linux, std::ios::binary);
  if (!in) return true;  // a missing file is an empty one
  std::string text;
  while (std::getline(in, text)) {
    // The carriage return of a CRLF ending is dropped here and WriteLines adds one to each line,
    // so a rewrite turns bare LF endings into CRLF.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    Line line;
    line.text = text;
    std::string t = Trim(text);
    if (!t.empty() && t[0] == '[') {
      size_t close = t.find(']');
      line.isSection = true;
      // For "[ab]" the bracket closes at index 3, so 2 characters are taken from index 1. Without
      // a closing bracket the rest of the line is the name.
      line.section = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    } else if (!t.empty() && t[0] != ';') {
      size_t eq = t.find('=');
      // The first '=' splits, so "a=b=c" is key "a" with value "b=c". A line without '=' sets
      // neither flag and lives on only as text.
      if (eq != std::string::npos) {
        line.isKey = true;
        line.key = Trim(t.substr(0, eq));
        line.value = Trim(t.substr(eq + 1));
      }
    }
    lines->push_back(std::move(line));
  }
  return true;
}

// The [begin, end) range of the lines in a section, begin at its header; npos when missing.
void FindSection(const std::vector<Line>& lines, const std::string& section, size_t* begin, size_t* end) {
  *begin = *end = std::string::npos;
  // Of several sections with the same name the first one counts. The next header ends it, whatever
  // its name.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].isSection) continue;
    if (*begin != std::string::npos) {
      *end = i;
      return;
    }
    if (platform::EqualsNoCase(lines[i].section, section)) *begin = i;
  }
  if (*begin != std::string::npos) *end = lines.size();
}

// Copies a result under the Win32 size rules and gives the count without the closing NUL. With
// size 4, "abc" fits and "abcd" is cut to "abc"; both give 3, so a full buffer may mean a cut.
DWORD CopyOut(const std::string& text, LPSTR out, DWORD size, bool list) {
  if (!out || size == 0) return 0;
  if (!list) {
    if (text.size() + 1 > size) {
      std::memcpy(out, text.data(), size - 1);
      out[size - 1] = 0;
      return size - 1;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
  }
  // A list: entries separated by NULs, closed by an extra NUL.
  if (size < 2) {
    out[0] = 0;
    return 0;
  }
  // Each entry already carries its own NUL, so only one more is added. Entries "a" and "b" make 4
  // bytes and need size 5; with size 4 the result is "a" and its NUL, then two NULs, and 2 is
  // returned.
  if (text.size() + 1 > size) {
    std::memcpy(out, text.data(), size - 2);
    out[size - 2] = 0;
    out[size - 1] = 0;
    return size - 2;
  }
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// Takes off one matching pair of quotes. The length check keeps a value that is a single quote
// character from counting as its own pair. Writing stores quotes as given.
std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

bool WriteLines(const std::string& linux, const std::vector<Line>& lines) {
  std::string body;
  for (const auto& l : lines) body += l.text + "\r\n";
  return platform::ReplaceHostFile(linux, body.data(), body.size());
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, DWORD size,
                               LPCSTR file) {
  std::string linux;
  std::vector<Line> lines;
  // The default is still delivered when the file name is unusable, and the error set by ReadLines
  // stays in place.
  if (!ReadLines(file, &linux, &lines)) return CopyOut(Trim(defaultValue ? defaultValue : ""), out, size, false);
  if (!section) {
    std::string list;
    for (const auto& l : lines)
      if (l.isSection) list += l.section + '\0';
    return CopyOut(list, out, size, true);
  }
  size_t begin, end;
  FindSection(lines, section, &begin, &end);
  if (!key) {
    std::string list;
    if (begin != std::string::npos)
      for (size_t i = begin + 1; i < end; ++i)
        if (lines[i].isKey) list += lines[i].key + '\0';
    return CopyOut(list, out, size, true);
  }
  if (begin != std::string::npos) {
    for (size_t i = begin + 1; i < end; ++i)
      if (lines[i].isKey && platform::EqualsNoCase(lines[i].key, key))
        return CopyOut(Unquote(lines[i].value), out, size, false);
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  std::string fallback = defaultValue ? defaultValue : "";
  while (!fallback.empty() && fallback.back() == ' ') fallback.pop_back();
  return CopyOut(fallback, out, size, false);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR file) {
  char buf[64];
  // With an empty default, a length of 0 means the key is missing or its value is empty; both give
  // defaultValue.
  DWORD n = GetPrivateProfileStringA(section, key, "", buf, sizeof buf, file);
  if (n == 0) return static_cast<UINT>(defaultValue);
  // Leading decimal digits count, as the system reads them ("12abc" is 12).
  long long v = 0;
  size_t i = 0;
  bool negative = buf[0] == '-';
  if (negative) ++i;
  for (; buf[i] >= '0' && buf[i] <= '9'; ++i) {
    v = v * 10 + (buf[i] - '0');
    // Stopping just past 32 bits keeps v far below the range of long long, however many digits
    // follow. Text without leading digits gives 0, and "-5" becomes 4294967291 in the unsigned
    // result.
    if (v > 0xFFFFFFFFll) break;
  }
  return static_cast<UINT>(negative ? -v : v);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (!section) return file ? FALSE : TRUE;  // flush request: nothing is cached here
  if (file && platform::HasWildcardName(file)) {
    SetLastError(ERROR_INVALID_NAME);  // no file of such a name is made (see HasWildcardName)
    return FALSE;
  }
  std::string linux;
  std::vector<Line> lines;
  if (!ReadLines(file, &linux, &lines)) return FALSE;
  size_t begin, end;
  FindSection(lines, section, &begin, &end);
  // The erased range runs from the header up to the next header, so comments inside the section go
  // with it. A section that is not there is a success and leaves the file untouched.
  if (!key) {
    if (begin == std::string::npos) return TRUE;
    lines.erase(lines.begin() + static_cast<long>(begin), lines.begin() + static_cast<long>(end));
    return WriteLines(linux, lines) ? TRUE : FALSE;
  }
  if (std::strpbrk(key, "\r\n=") || std::strpbrk(section, "\r\n]") || (value && std::strpbrk(value, "\r\n"))) {
    SetLastError(ERROR_INVALID_PARAMETER);  // would forge other lines of the file
    return FALSE;
  }
  Line entry;
  entry.isKey = true;
  entry.key = key;
  entry.value = value ? value : "";
  entry.text = std::string(key) + "=" + entry.value;
  if (begin == std::string::npos) {
    if (!value) return TRUE;
    Line header;
    header.isSection = true;
    header.section = section;
    header.text = "[" + std::string(section) + "]";
    lines.push_back(header);
    lines.push_back(entry);
    return WriteLines(linux, lines) ? TRUE : FALSE;
  }
  // Remembers where a new key belongs: after the section's last key, or right after the header
  // when it has none. With the header at 0, a key at 1 and a blank line at 2, the new line goes in
  // at 2, and the blank line still separates the sections.
  size_t lastKey = begin;
  for (size_t i = begin + 1; i < end; ++i) {
    if (!lines[i].isKey) continue;
    if (platform::EqualsNoCase(lines[i].key, key)) {
      // The whole line is replaced, including its spacing and the key's spelling. Only the first
      // match changes, which is also the one that reading returns.
      if (value) lines[i] = entry;
      else lines.erase(lines.begin() + static_cast<long>(i));
      return WriteLines(linux, lines) ? TRUE : FALSE;
    }
    lastKey = i;
  }
  if (!value) return TRUE;
  lines.insert(lines.begin() + static_cast<long>(lastKey + 1), entry);
  return WriteLines(linux, lines) ? TRUE : FALSE;
}
