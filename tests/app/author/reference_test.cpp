// The reference of the script objects in docs/ has an entry for every member of the container's
// member tables, as `vyrcc-members` lists them, and no entry that names no member; every object
// has its page with an example, every entry is written, and the index names every page. It is
// written for a page's author: it names no function, type or constant of the container's code
// (its source tree) that a page cannot use, no member number and no system call.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/author/running_container.h"

namespace {

using vyr::test::ReadWhole;

// object -> members, from the tool's lines "object<TAB>member<TAB>kind" (an empty member: an
// object with no member of its own).
std::map<std::string, std::set<std::string>> ListedMembers(const std::string& listing) {
  std::map<std::string, std::set<std::string>> out;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t a = line.find('\t');
    const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    std::set<std::string>& members = out[line.substr(0, a)];
    if (b > a + 1) members.insert(line.substr(a + 1, b - a - 1));
  }
  return out;
}

// The names of the "### `name`" entries of a page; an entry of members that go together names
// each ("### `VESpeakerVolume`, `VEMicrophoneVolume`").
std::set<std::string> Entries(const std::string& page) {
  std::set<std::string> out;
  std::istringstream lines(page);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("### `", 0) != 0) continue;
    for (size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open + 1)) {
      const size_t end = line.find('`', open + 1);
      if (end == std::string::npos) break;
      out.insert(line.substr(open + 1, end - open - 1));
      open = end;
    }
  }
  return out;
}

// The listing of `vyrcc-members`, built beside the container; empty when the tool failed (its
// standard error then in `error`).
std::string MemberListing(std::string* error) {
  ScratchDir scratch("author-reference");
  const std::string listingPath = scratch.File("members.txt");
  vyr::test::StandardFiles files;
  files.in = "/dev/null";
  files.out = listingPath;
  files.err = scratch.File("members.err");
  vyr::test::WriteWhole(files.out, "");
  vyr::test::WriteWhole(files.err, "");
  std::vector<std::string> env = vyr::test::EnvironmentWithout({"DISPLAY=", "VYRCC_", "ASAN_OPTIONS="});
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  const pid_t pid = vyr::test::Spawn({"/usr/bin/timeout", "120", std::string(VYR_BINARY_DIR) + "/app/vyrcc-members"},
                                     env, files);
  if (pid <= 0) return "";
  int status = 0;
  waitpid(pid, &status, 0);
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    *error = ReadWhole(files.err);
    return "";
  }
  return ReadWhole(listingPath);
}

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The names of `text` (identifiers as C++ and script write them), each given to `take`; a number
// (0x8002000E, 3A) is skipped whole so that its letters are not taken for a name.
template <typename Take>
void EachName(const std::string& text, size_t from, size_t to, Take take) {
  size_t i = from;
  while (i < to) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      while (i < to && (IsNameChar(text[i]) || text[i] == '.')) ++i;
    } else if (IsNameStart(text[i])) {
      const size_t start = i;
      while (i < to && IsNameChar(text[i])) ++i;
      take(text.substr(start, i - start));
    } else {
      ++i;
    }
  }
}

// The names of the product's source code, in two sets: those its code uses (outside comments
// and literals), and those it gives out as whole texts: a wide literal (u"ErrorCode", the names
// of members, status values and script constants), a narrow one of the container's own names
// ("VYROnTCPReceive", the events) or one in capitals (the environment's "XDG_CONFIG_HOME").
struct SourceNames {
  std::set<std::string> code;
  std::set<std::string> given;
};

void ReadSource(const std::string& text, SourceNames* names) {
  size_t i = 0;
  const size_t n = text.size();
  auto literalEnd = [&](size_t open, char quote) {  // past the closing quote
    size_t j = open + 1;
    while (j < n && text[j] != quote && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
    return std::min(j + 1, n);
  };
  while (i < n) {
    const char c = text[i];
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      i = text.find('\n', i);
      if (i == std::string::npos) i = n;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      i = text.find("*/", i + 2);
      i = i == std::string::npos ? n : i + 2;
    } else if (c == '\'') {
      i = literalEnd(i, '\'');
    } else if (c == '"') {
      const size_t end = literalEnd(i, '"');
      std::string inner = text.substr(i + 1, end - i - 2);
      // A mark before a name ("!VYROnSIPLocalConnect") is not part of it.
      while (!inner.empty() && std::ispunct(static_cast<unsigned char>(inner[0])) && inner[0] != '_') inner.erase(0, 1);
      const bool wide = i > 0 && (text[i - 1] == 'u' || text[i - 1] == 'U' || text[i - 1] == 'L');
      const bool capitals = std::none_of(inner.begin(), inner.end(), [](char ch) {
        return std::islower(static_cast<unsigned char>(ch));
      });
      if (!inner.empty() && IsNameStart(inner[0]) && std::all_of(inner.begin(), inner.end(), IsNameChar) &&
          (wide || inner.rfind("VYR", 0) == 0 || capitals)) {
        names->given.insert(inner);
      }
      i = end;
    } else if (c == 'R' && i + 1 < n && text[i + 1] == '"') {
      // A raw literal: R"delimiter( ... )delimiter" (names read whole never end in it).
      const size_t open = text.find('(', i);
      if (open == std::string::npos) return;
      const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
      const size_t end = text.find(close, open);
      i = end == std::string::npos ? n : end + close.size();
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i < n && (IsNameChar(text[i]) || text[i] == '.' || text[i] == '\'')) ++i;
    } else if (IsNameStart(c)) {
      const size_t start = i;
      while (i < n && IsNameChar(text[i])) ++i;
      // A literal's prefix (u"..", u8R"(..)") is read with its literal.
      if (i < n && text[i] == '"') {
        const std::string prefix = text.substr(start, i - start);
        if (prefix == "u" || prefix == "U" || prefix == "L" || prefix == "u8") continue;
        if (prefix == "R" || prefix == "uR" || prefix == "u8R" || prefix == "UR" || prefix == "LR") {
          i -= 1;  // back to the R
          continue;
        }
      }
      names->code.insert(text.substr(start, i - start));
    } else {
      ++i;
    }
  }
}

SourceNames ProductSourceNames() {
  SourceNames names;
  for (const char* area : {"app", "core", "engine", "g729", "host", "media", "package", "platform", "script", "services",
                           "sip", "ui"}) {
    const std::filesystem::path root = std::filesystem::path(VYR_SOURCE_DIR) / area;
    if (!std::filesystem::is_directory(root)) continue;
    for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
      const std::string ext = file.path().extension().string();
      if (file.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".cc" || ext == ".inc")) {
        ReadSource(ReadWhole(file.path().string()), &names);
      }
    }
  }
  return names;
}

// A name as code writes the names of its functions, types and constants, and prose never
// does: it begins with a capital and has an underscore inside or a capital after a small letter
// (PostMessageA, CopyFileExt, VT_I4); single words ("Create", "Open") are prose as well.
bool LooksLikeCode(const std::string& name) {
  if (name.size() < 3 || !std::isupper(static_cast<unsigned char>(name[0]))) return false;
  for (size_t i = 1; i + 1 < name.size(); ++i) {
    if (name[i] == '_') return true;
  }
  for (size_t i = 1; i < name.size(); ++i) {
    if (std::isupper(static_cast<unsigned char>(name[i])) && std::islower(static_cast<unsigned char>(name[i - 1]))) {
      return true;
    }
  }
  return false;
}

// A name of the system's programming interfaces, also where this tree has no code of it: an
// ANSI or wide function (WNetAddConnection3A, ShellExecuteW), an interface (IHTMLElement) or a
// constant (INTERNET_OPTION_PROXY_USERNAME; the script's own constants are given names).
bool LooksLikeSystemInterface(const std::string& name) {
  const size_t n = name.size();
  const auto at = [&](size_t i) { return static_cast<unsigned char>(name[i]); };
  if (LooksLikeCode(name) && std::none_of(name.begin(), name.end(), [](char c) {
        return std::islower(static_cast<unsigned char>(c));
      })) {
    return true;
  }
  if (n > 4 && (name[n - 1] == 'A' || name[n - 1] == 'W') && (std::islower(at(n - 2)) || std::isdigit(at(n - 2))) &&
      LooksLikeCode(name)) {
    return true;
  }
  return n > 3 && name[0] == 'I' && std::isupper(at(1)) && std::isupper(at(2)) &&
         std::any_of(name.begin(), name.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); });
}


// The paragraphs of the "Events" parts of the reference (from a "## Events..." heading to the
// next "## " heading). A "### " heading begins a group; the paragraphs that name no event (a
// part's introduction, a group's introduction or closing remark) speak for the entries around
// them: the part's introduction for the whole part, a group's for that group.
struct EventParagraph {
  std::string where;    // page:line
  std::string text;     // its lines joined by spaces
  std::string context;  // what the introductions and remarks around it say
  std::set<std::string> events;
};

// The events a paragraph names as names (in backticks, alone or with their values:
// `VYROnDrop`, `VYROnDrop(document, kind)`).
std::set<std::string> NamedEvents(const std::string& text) {
  std::set<std::string> out;
  for (size_t at = text.find("`VYROn"); at != std::string::npos; at = text.find("`VYROn", at + 1)) {
    size_t end = at + 1;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    if (end < text.size() && (text[end] == '`' || text[end] == '(')) out.insert(text.substr(at + 1, end - at - 1));
  }
  return out;
}

std::vector<EventParagraph> EventParagraphs(const std::vector<std::string>& pages) {
  std::vector<EventParagraph> out;
  for (const std::string& path : pages) {
    const std::string name = std::filesystem::path(path).filename().string();
    std::istringstream in(ReadWhole(path));
    std::string line;
    int number = 0;
    bool inPart = false, inExample = false;
    // Per part: its paragraphs with their group (0: before the first "### ").
    std::vector<std::pair<int, EventParagraph>> part;
    int group = 0;
    EventParagraph current;
    auto endParagraph = [&]() {
      if (!current.text.empty()) {
        current.events = NamedEvents(current.text);
        part.emplace_back(group, current);
      }
      current = EventParagraph();
    };
    auto endPart = [&]() {
      endParagraph();
      std::map<int, std::string> remarks;
      for (const auto& [g, p] : part) {
        if (p.events.empty()) remarks[g] += " " + p.text;
      }
      for (auto& [g, p] : part) {
        if (p.events.empty()) continue;
        p.context = remarks[0] + (g != 0 ? remarks[g] : std::string());
        out.push_back(p);
      }
      part.clear();
      group = 0;
    };
    while (std::getline(in, line)) {
      ++number;
      if (line.rfind("```", 0) == 0) {
        inExample = !inExample;
        endParagraph();
        continue;
      }
      if (inExample) continue;
      if (line.rfind("## ", 0) == 0) {
        if (inPart) endPart();
        inPart = line.rfind("## Events", 0) == 0;
        continue;
      }
      if (!inPart) continue;
      if (line.rfind("### ", 0) == 0) {
        endParagraph();
        ++group;
        continue;
      }
      if (line.find_first_not_of(" \t") == std::string::npos) {
        endParagraph();
        continue;
      }
      if (current.text.empty()) current.where = name + ":" + std::to_string(number);
      current.text += (current.text.empty() ? "" : " ") + line;
    }
    if (inPart) endPart();
  }
  return out;
}

// Whether `text` holds one of `words`, in any letter case.
bool SaysAny(const std::string& text, std::initializer_list<const char*> words) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return lower.find(w) != std::string::npos; });
}

// The words of a paragraph's prose: what is left without its names and lists in backticks.
int ProseWords(const std::string& text) {
  int words = 0;
  bool quoted = false, inWord = false;
  for (char c : text) {
    if (c == '`') quoted = !quoted;
    const bool letter = !quoted && std::isalpha(static_cast<unsigned char>(c));
    if (letter && !inWord) ++words;
    inWord = letter;
  }
  return words;
}

// The text of a member's entry on its page ("### `name`" to the next heading).
std::string EntryText(const std::string& page, const std::string& member) {
  const std::string heading = "### `" + member + "`";
  size_t at = page.find("\n" + heading + "\n");
  if (at == std::string::npos) return "";
  at += heading.size() + 2;
  const size_t end = page.find("\n#", at);
  return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

TEST(Reference, EveryMemberHasItsEntryAndEveryEntryItsMember) {
  std::string error;
  const std::string listing = MemberListing(&error);
  ASSERT_FALSE(listing.empty()) << error;
  const auto listed = ListedMembers(listing);
  // The objects a page meets are among them: those it makes with `new`, those other members
  // answer (a thread's object, a menu, a key opened from another) and its container's object.
  for (const char* object : {"VYRCC", "VYRSIP", "VYRHTTP", "VYRIBC", "VYRMenu", "VYRRegKey", "VYRImageList", "VYRThread",
                             "VYRRadio", "VYRCCObjectScope", "VYRSystemService", "VYRGlobal", "VYRHandle",
                             "VYROnWBNewWindow"}) {
    EXPECT_EQ(listed.count(object), 1u) << object;
  }
  ASSERT_TRUE(listed.count("VYRCC") != 0 && listed.at("VYRCC").count("VYRMessageBox") != 0);

  const std::string docs = std::string(VYR_SOURCE_DIR) + "/docs";
  const std::string index = ReadWhole(docs + "/README.md");
  for (const auto& [object, members] : listed) {
    SCOPED_TRACE(object);
    const std::string page = ReadWhole(docs + "/script-objects/" + object + ".md");
    ASSERT_FALSE(page.empty()) << "no page for " << object;
    EXPECT_NE(page.find("```js"), std::string::npos) << "no example";
    // Every entry and example is written, none left as the stub the keeping script makes.
    EXPECT_EQ(page.find("not described yet"), std::string::npos) << "an entry is not described";
    EXPECT_EQ(page.find("// not written yet"), std::string::npos) << "the example is not written";
    EXPECT_NE(index.find("(script-objects/" + object + ".md)"), std::string::npos) << "not in the index";
    const std::set<std::string> entries = Entries(page);
    for (const std::string& m : members) EXPECT_EQ(entries.count(m), 1u) << "no entry for " << m;
    for (const std::string& e : entries) EXPECT_EQ(members.count(e), 1u) << "entry " << e << " names no member";
  }
  // No page of an object that is not there.
  for (const auto& file : std::filesystem::directory_iterator(docs + "/script-objects")) {
    EXPECT_EQ(listed.count(file.path().stem().string()), 1u) << file.path();
  }
}

TEST(Reference, TheReadmeLeadsToTheReferenceAndItsLinksLeadToPages) {
  const std::string source = VYR_SOURCE_DIR;
  // The project's README names the reference where it shows the first application.
  const std::string readme = ReadWhole(source + "/README.md");
  const size_t first = readme.find("\n## A first application\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(readme.find("](docs/README.md)", first), std::string::npos) << "the README does not link the reference";
  // Every relative link of the reference's index leads to a file that is there.
  const std::string index = ReadWhole(source + "/docs/README.md");
  int links = 0;
  for (size_t at = index.find("]("); at != std::string::npos; at = index.find("](", at + 2)) {
    const size_t end = index.find(')', at);
    ASSERT_NE(end, std::string::npos);
    const std::string target = index.substr(at + 2, end - at - 2);
    if (target.find("://") != std::string::npos) continue;
    ++links;
    EXPECT_TRUE(std::filesystem::is_regular_file(source + "/docs/" + target)) << target;
  }
  EXPECT_GT(links, 20);
}

// The pages speak of what a page meets: members, events, the values of status objects and the
// script's constants. A name that only the container's code knows (one of its functions, types
// or constants), a system call, a member number, a chapter of a design document, an event
// the container never raises or a "VYR" name it does not know (a member misspelt) is none of
// that, and fails the page with its file and line.
// Examples are script and run as such.
TEST(Reference, NoPageNamesTheContainersCode) {
  std::string error;
  const std::string listing = MemberListing(&error);
  ASSERT_FALSE(listing.empty()) << error;
  std::set<std::string> pageNames;
  for (const auto& [object, members] : ListedMembers(listing)) {
    pageNames.insert(object);
    pageNames.insert(members.begin(), members.end());
  }
  const SourceNames source = ProductSourceNames();
  // The tree was read: its own functions are among the names of its code.
  ASSERT_EQ(source.code.count("VYRInstallContainerWiring"), 1u);
  ASSERT_EQ(source.given.count("VYROnTCPReceive"), 1u);
  std::set<std::string> internal;
  for (const std::string& name : source.code) {
    if (LooksLikeCode(name) && source.given.count(name) == 0 && pageNames.count(name) == 0) internal.insert(name);
  }

  const std::string docs = std::string(VYR_SOURCE_DIR) + "/docs";
  std::vector<std::string> pages = {docs + "/README.md"};
  for (const auto& file : std::filesystem::directory_iterator(docs + "/script-objects")) pages.push_back(file.path());
  for (const std::string& path : pages) {
    std::ifstream in(path);
    std::string line;
    int number = 0;
    bool inExample = false;
    while (std::getline(in, line)) {
      ++number;
      if (line.rfind("```", 0) == 0) {
        inExample = !inExample;
        continue;
      }
      const std::string where = std::filesystem::path(path).filename().string() + ":" + std::to_string(number);
      EXPECT_EQ(line.find("DISPID"), std::string::npos) << where << ": a member number: " << line;
      for (size_t at = line.find("Part "); at != std::string::npos; at = line.find("Part ", at + 1)) {
        EXPECT_FALSE(at + 5 < line.size() && std::isdigit(static_cast<unsigned char>(line[at + 5])))
            << where << ": a chapter of a design document: " << line;
      }
      if (inExample) continue;
      EachName(line, 0, line.size(), [&](const std::string& name) {
        if (pageNames.count(name) != 0 || source.given.count(name) != 0) return;
        // A family of the script's constants named by their common start ("VYRPKG_").
        if (name.back() == '_') {
          const auto next = source.given.lower_bound(name);
          if (next != source.given.end() && next->rfind(name, 0) == 0) return;
        }
        EXPECT_TRUE(internal.count(name) == 0 && !LooksLikeSystemInterface(name))
            << where << ": names " << name << ", which a page cannot use";
        // A name of the container's own ("VYRForceInterfaceUpdate") is a member or one of its
        // texts; any other is a name the container does not know, as a member's name misspelt.
        if (name.rfind("VYR", 0) == 0 && name.rfind("VYROn", 0) != 0 && name.back() != '_') {
          EXPECT_EQ(source.given.count(name), 1u) << where << ": names " << name << ", which the container does not know";
        }
        // An event is a name the container calls a page's function by: one of its texts, or one
        // it makes of such a text and the way a request ended ("VYROnSIPInvite" + "Finalized").
        if (name.rfind("VYROn", 0) == 0) {
          const auto before = source.given.lower_bound("VYROn");
          const bool made = std::any_of(before, source.given.lower_bound(name), [&](const std::string& event) {
            return event.rfind("VYROn", 0) == 0 && name.rfind(event, 0) == 0;
          });
          EXPECT_TRUE(made) << where << ": names " << name << ", an event the container never raises";
        }
      });
    }
  }
}

// Every event the container calls a page's function by (the names its source gives out, as
// above) is described in the "Events" part of a page: a paragraph that names it says in words
// when it comes, and it, or the introduction or remark of its part, gives its values, what its
// answer does and what happens when the page has no such function. A member whose entry names
// no function is a value with an event's name (`VYROnDataAvaliableRate`), not an event.
TEST(Reference, EveryEventIsDescribedForAuthors) {
  std::string error;
  const std::string listing = MemberListing(&error);
  ASSERT_FALSE(listing.empty()) << error;
  const SourceNames source = ProductSourceNames();
  const std::string docs = std::string(VYR_SOURCE_DIR) + "/docs";

  std::set<std::string> events;
  for (auto it = source.given.lower_bound("VYROn"); it != source.given.end() && it->rfind("VYROn", 0) == 0; ++it) {
    events.insert(*it);
  }
  for (const auto& [object, members] : ListedMembers(listing)) {
    const std::string page = ReadWhole(docs + "/script-objects/" + object + ".md");
    for (const std::string& member : members) {
      if (events.count(member) == 0) continue;
      const std::string entry = EntryText(page, member);
      if (!entry.empty() && !SaysAny(entry, {"function", "handler"})) events.erase(member);
    }
  }
  // The tree was read: the events of connections, calls and drags are among them.
  for (const char* known : {"VYROnTCPReceive", "VYROnSIPInvite", "VYROnDragStart"}) ASSERT_EQ(events.count(known), 1u);
  EXPECT_EQ(events.count("VYROnDataAvaliableRate"), 0u);

  std::vector<std::string> pages = {docs + "/README.md"};
  for (const auto& file : std::filesystem::directory_iterator(docs + "/script-objects")) pages.push_back(file.path());
  std::sort(pages.begin(), pages.end());
  const std::vector<EventParagraph> paragraphs = EventParagraphs(pages);

  struct Shortfall {
    const char* what;
    bool (*met)(const EventParagraph& p, const std::string& event);
  };
  const Shortfall shortfalls[] = {
      {"when it comes", [](const EventParagraph& p, const std::string&) { return ProseWords(p.text) >= 6; }},
      {"its values",
       [](const EventParagraph& p, const std::string& event) {
         return p.text.find("`" + event + "(") != std::string::npos || p.text.find('[') != std::string::npos ||
                SaysAny(p.text + " " + p.context, {"argument", "item", "value", "list"});
       }},
      {"what its answer does",
       [](const EventParagraph& p, const std::string&) { return SaysAny(p.text + " " + p.context, {"answer"}); }},
      {"what happens without its function",
       [](const EventParagraph& p, const std::string&) {
         return SaysAny(p.text + " " + p.context,
                        {"no such function", "no function", "without a handler", "without a function",
                         "without the function", "without it,", "without it:", "without one", "has no function"});
       }},
  };
  for (const std::string& event : events) {
    std::vector<const EventParagraph*> naming;
    for (const EventParagraph& p : paragraphs) {
      if (p.events.count(event) != 0) naming.push_back(&p);
    }
    if (naming.empty()) {
      ADD_FAILURE() << event << ": named in no page's Events part";
      continue;
    }
    for (const Shortfall& s : shortfalls) {
      const bool met = std::any_of(naming.begin(), naming.end(), [&](const EventParagraph* p) { return s.met(*p, event); });
      EXPECT_TRUE(met) << event << " (" << naming.front()->where << "): does not say " << s.what;
    }
  }
}
