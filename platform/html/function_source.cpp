// A function's toString answers its text as the program wrote it ("function (a, b) { ... }"),
// as the mode's browser does: libraries read a function's parameter names from that text (a
// framework's dependency injection names its services by them). The engine keeps no source, so
// the heap keeps the texts of its programs, finds each function literal in them (its lines and
// parameters), and knows a function by its file name, its parameter count and name, and the
// lines its code came from (the engine's line table of each function). A function it cannot
// tell for sure (two literals alike on the same lines, code made by eval or the Function
// constructor) answers what the engine answers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/html/engine_internal.h"

namespace platform::html {

namespace {

// The programs kept, at most this many bytes of text: the oldest go first (a page that runs
// ever new code keeps a bounded amount).
constexpr size_t kKeptTextBytes = 32u << 20;

constexpr char kOriginalToStringKey[] = DUK_HIDDEN_SYMBOL("functionToString");

struct FunctionLiteral {
  size_t begin = 0, end = 0;  // the text from "function" to its closing brace
  uint32_t firstLine = 0, lastLine = 0;
  uint32_t parameters = 0;
  std::string name;
};

struct Program {
  std::string name;
  std::string text;
  bool scanned = false;
  std::vector<FunctionLiteral> functions;
};

}  // namespace

struct ProgramTexts {
  std::vector<std::unique_ptr<Program>> programs;  // oldest first
  size_t bytes = 0;
};

namespace {

bool IsIdentifierStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80 || c == '\\';
}
bool IsIdentifierPart(unsigned char c) { return IsIdentifierStart(c) || (c >= '0' && c <= '9'); }

// Reads a program's text as the engine's compiler does, far enough to find its function
// literals: strings, comments and regular expression literals are passed over, lines counted
// as the engine counts them.
class Scanner {
 public:
  explicit Scanner(const std::string& text) : t_(text) {}

  std::vector<FunctionLiteral> Functions() {
    std::vector<FunctionLiteral> found;
    struct Open {
      size_t literal;
      int depth;
    };
    std::vector<Open> open;
    int depth = 0;
    bool regexAllowed = true;
    while (SkipSpace(), p_ < t_.size()) {
      const unsigned char c = static_cast<unsigned char>(t_[p_]);
      if (IsIdentifierStart(c)) {
        const size_t start = p_;
        const uint32_t line = line_;
        const std::string word = Identifier();
        if (word == "function") {
          FunctionLiteral literal;
          if (Header(&literal)) {
            literal.begin = start;
            literal.firstLine = line;
            ++depth;
            open.push_back(Open{found.size(), depth});
            found.push_back(std::move(literal));
            regexAllowed = true;
            continue;
          }
        }
        static const char* const kBeforeExpression[] = {"return", "typeof", "instanceof", "in",    "new",
                                                        "delete", "void",   "throw",      "case",  "do",
                                                        "else"};
        regexAllowed = false;
        for (const char* k : kBeforeExpression) regexAllowed = regexAllowed || word == k;
      } else if (c >= '0' && c <= '9') {
        while (p_ < t_.size() && (IsIdentifierPart(static_cast<unsigned char>(t_[p_])) || t_[p_] == '.')) ++p_;
        regexAllowed = false;
      } else if (c == '"' || c == '\'') {
        Quoted(c);
        regexAllowed = false;
      } else if (c == '/' && regexAllowed) {
        Regex();
        regexAllowed = false;
      } else {
        ++p_;
        if (c == '{') {
          ++depth;
        } else if (c == '}') {
          if (!open.empty() && open.back().depth == depth) {
            FunctionLiteral& literal = found[open.back().literal];
            literal.end = p_;
            literal.lastLine = line_;
            open.pop_back();
          }
          --depth;
        }
        regexAllowed = !(c == ')' || c == ']' || c == '}');
      }
    }
    // A literal never closed (the program did not compile) is no answer.
    std::vector<FunctionLiteral> closed;
    for (FunctionLiteral& literal : found) {
      if (literal.end != 0) closed.push_back(std::move(literal));
    }
    return closed;
  }

 private:
  void NewLineAt(size_t& i) {
    const unsigned char c = static_cast<unsigned char>(t_[i]);
    if (c == '\r' && i + 1 < t_.size() && t_[i + 1] == '\n') ++i;
    ++line_;
  }
  // Line terminators: LF, CR, CR LF, and U+2028 and U+2029 (E2 80 A8/A9).
  bool AtNewLine(size_t i) const {
    const unsigned char c = static_cast<unsigned char>(t_[i]);
    if (c == '\n' || c == '\r') return true;
    return c == 0xE2 && i + 2 < t_.size() && static_cast<unsigned char>(t_[i + 1]) == 0x80 &&
           (static_cast<unsigned char>(t_[i + 2]) == 0xA8 || static_cast<unsigned char>(t_[i + 2]) == 0xA9);
  }
  void Step() {
    if (AtNewLine(p_)) {
      if (static_cast<unsigned char>(t_[p_]) == 0xE2) p_ += 2;
      NewLineAt(p_);
    }
    ++p_;
  }
  void SkipSpace() {
    while (p_ < t_.size()) {
      const unsigned char c = static_cast<unsigned char>(t_[p_]);
      if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || AtNewLine(p_)) {
        Step();
      } else if (c == 0xC2 && p_ + 1 < t_.size() && static_cast<unsigned char>(t_[p_ + 1]) == 0xA0) {
        p_ += 2;
      } else if (c == 0xEF && t_.compare(p_, 3, "\xEF\xBB\xBF") == 0) {
        p_ += 3;
      } else if (c == '/' && p_ + 1 < t_.size() && t_[p_ + 1] == '/') {
        while (p_ < t_.size() && !AtNewLine(p_)) ++p_;
      } else if (c == '/' && p_ + 1 < t_.size() && t_[p_ + 1] == '*') {
        p_ += 2;
        while (p_ < t_.size() && !(t_[p_] == '*' && p_ + 1 < t_.size() && t_[p_ + 1] == '/')) Step();
        p_ = std::min(p_ + 2, t_.size());
      } else {
        return;
      }
    }
  }
  std::string Identifier() {
    const size_t start = p_;
    while (p_ < t_.size() && IsIdentifierPart(static_cast<unsigned char>(t_[p_]))) ++p_;
    return t_.substr(start, p_ - start);
  }
  void Quoted(char quote) {
    ++p_;
    while (p_ < t_.size() && t_[p_] != quote && !AtNewLine(p_)) {
      if (t_[p_] == '\\' && p_ + 1 < t_.size()) ++p_;  // an escaped line ending continues the string
      Step();
    }
    if (p_ < t_.size()) ++p_;
  }
  void Regex() {
    ++p_;
    bool inClass = false;
    while (p_ < t_.size() && !AtNewLine(p_)) {
      const char c = t_[p_];
      if (c == '\\') {
        p_ += 2;
        continue;
      }
      ++p_;
      if (c == '[') inClass = true;
      if (c == ']') inClass = false;
      if (c == '/' && !inClass) break;
    }
    while (p_ < t_.size() && IsIdentifierPart(static_cast<unsigned char>(t_[p_]))) ++p_;  // flags
  }
  // After "function": an optional name, the parameters and the body's opening brace (passed
  // over). False when what follows is no function literal.
  bool Header(FunctionLiteral* literal) {
    SkipSpace();
    if (p_ < t_.size() && IsIdentifierStart(static_cast<unsigned char>(t_[p_]))) literal->name = Identifier();
    SkipSpace();
    if (p_ >= t_.size() || t_[p_] != '(') return false;
    ++p_;
    bool expectName = true;
    for (;;) {
      SkipSpace();
      if (p_ >= t_.size()) return false;
      const unsigned char c = static_cast<unsigned char>(t_[p_]);
      if (c == ')') {
        ++p_;
        break;
      }
      if (expectName && IsIdentifierStart(c)) {
        Identifier();
        ++literal->parameters;
        expectName = false;
      } else if (!expectName && c == ',') {
        ++p_;
        expectName = true;
      } else {
        return false;
      }
    }
    SkipSpace();
    if (p_ >= t_.size() || t_[p_] != '{') return false;
    ++p_;
    return true;
  }

  const std::string& t_;
  size_t p_ = 0;
  uint32_t line_ = 1;
};

// The first and last line the function's code came from, read from the engine's line table of
// the function: a 32-bit count of instructions, then for each run of 64 instructions its first
// line and the offset of its bit-packed line differences. False when it has none or it does
// not read as such a table.
bool CodeLines(duk_context* ctx, duk_idx_t function, uint32_t* first, uint32_t* last) {
  bool ok = false;
  if (duk_get_prop_string(ctx, function, DUK_INTERNAL_SYMBOL("Pc2line")) && duk_is_buffer_data(ctx, -1)) {
    duk_size_t size = 0;
    const auto* data = static_cast<const uint8_t*>(duk_get_buffer_data(ctx, -1, &size));
    auto word = [&](size_t at) {
      uint32_t v;
      std::memcpy(&v, data + at, 4);
      return v;
    };
    if (data != nullptr && size >= 4) {
      const uint32_t count = word(0);
      const size_t runs = (static_cast<size_t>(count) + 63) / 64;
      ok = count > 0 && size >= 4 + runs * 8;
      uint32_t low = UINT32_MAX, high = 0;
      for (size_t run = 0; ok && run < runs; ++run) {
        uint32_t line = word(4 + run * 8);
        size_t bit = static_cast<size_t>(word(8 + run * 8)) * 8;
        auto bits = [&](int n) -> int64_t {
          uint32_t v = 0;
          for (int i = 0; i < n; ++i, ++bit) {
            if (bit / 8 >= size) return -1;
            v = (v << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
          }
          return v;
        };
        low = std::min(low, line);
        high = std::max(high, line);
        const size_t inRun = std::min<size_t>(64, count - run * 64);
        for (size_t pc = 1; ok && pc < inRun; ++pc) {
          int64_t b = bits(1);
          if (b == 1) {
            b = bits(1);
            if (b == 0) {
              const int64_t d = bits(2);
              ok = d >= 0;
              line += static_cast<uint32_t>(d + 1);
            } else if (b == 1) {
              b = bits(1);
              if (b == 0) {
                const int64_t d = bits(8);
                ok = d >= 0;
                line += static_cast<uint32_t>(static_cast<int32_t>(d) - 0x80);
              } else {
                const int64_t hi = bits(16), lo = bits(16);
                ok = b == 1 && hi >= 0 && lo >= 0;
                line = static_cast<uint32_t>((hi << 16) | lo);
              }
            }
          }
          ok = ok && b >= 0;
          low = std::min(low, line);
          high = std::max(high, line);
        }
      }
      *first = low;
      *last = high;
    }
  }
  duk_pop(ctx);
  return ok;
}

// The text of the function `this`, or false when it cannot be told for sure.
bool PushOwnText(duk_context* ctx, EngineState* s) {
  if (s == nullptr || !s->programTexts || !duk_is_ecmascript_function(ctx, -1)) return false;
  const duk_idx_t fn = duk_get_top_index(ctx);
  uint32_t first = 0, last = 0;
  if (!CodeLines(ctx, fn, &first, &last)) return false;
  duk_get_prop_string(ctx, fn, "fileName");
  const std::string file = duk_is_string(ctx, -1) ? duk_get_string(ctx, -1) : "";
  duk_pop(ctx);
  duk_get_prop_string(ctx, fn, "name");
  const std::string name = duk_is_string(ctx, -1) ? duk_get_string(ctx, -1) : "";
  duk_pop(ctx);
  duk_get_prop_string(ctx, fn, "length");
  const uint32_t parameters = duk_get_uint(ctx, -1);
  duk_pop(ctx);

  const Program* best = nullptr;
  const FunctionLiteral* bestLiteral = nullptr;
  bool ambiguous = false;
  for (const auto& program : s->programTexts->programs) {
    if (program->name != file) continue;
    if (!program->scanned) {
      program->functions = Scanner(program->text).Functions();
      program->scanned = true;
    }
    for (const FunctionLiteral& literal : program->functions) {
      if (literal.firstLine > first || literal.lastLine < last || literal.parameters != parameters ||
          literal.name != name) {
        continue;
      }
      // The innermost literal holding the code's lines; another of the same lines leaves it open.
      const uint32_t span = literal.lastLine - literal.firstLine;
      if (bestLiteral != nullptr && span == bestLiteral->lastLine - bestLiteral->firstLine) {
        ambiguous = ambiguous || best->text.compare(bestLiteral->begin, bestLiteral->end - bestLiteral->begin,
                                                    program->text, literal.begin, literal.end - literal.begin) != 0;
      } else if (bestLiteral == nullptr || span < bestLiteral->lastLine - bestLiteral->firstLine) {
        best = program.get();
        bestLiteral = &literal;
        ambiguous = false;
      }
    }
  }
  if (bestLiteral == nullptr || ambiguous) return false;
  duk_push_lstring(ctx, best->text.data() + bestLiteral->begin, bestLiteral->end - bestLiteral->begin);
  return true;
}

duk_ret_t FunctionToString(duk_context* ctx) {
  duk_push_this(ctx);
  if (PushOwnText(ctx, StateOf(ctx))) return 1;
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kOriginalToStringKey);
  duk_push_this(ctx);
  if (duk_pcall_method(ctx, 0) != DUK_EXEC_SUCCESS) ThrowValueFromNative(ctx);
  return 1;
}

}  // namespace

void RememberProgramText(EngineState* s, const std::string& name, const std::string& text) {
  if (text.find("function") == std::string::npos) return;  // no literal to find in it
  if (!s->programTexts) s->programTexts = std::make_shared<ProgramTexts>();
  ProgramTexts& kept = *s->programTexts;
  for (const auto& program : kept.programs) {
    if (program->name == name && program->text == text) return;  // run again: known already
  }
  auto program = std::make_unique<Program>();
  program->name = name;
  program->text = text;
  kept.bytes += text.size();
  kept.programs.push_back(std::move(program));
  while (kept.bytes > kKeptTextBytes && kept.programs.size() > 1) {
    kept.bytes -= kept.programs.front()->text.size();
    kept.programs.erase(kept.programs.begin());
  }
}

void InstallFunctionSource(EngineState* s) {
  duk_context* ctx = s->ctx;
  duk_push_global_stash(ctx);
  duk_get_global_string(ctx, "Function");
  duk_get_prop_string(ctx, -1, "prototype");
  duk_get_prop_string(ctx, -1, "toString");
  duk_put_prop_string(ctx, -4, kOriginalToStringKey);
  duk_push_string(ctx, "toString");
  duk_push_c_function(ctx, Native<FunctionToString>, 0);
  duk_push_string(ctx, "name");
  duk_push_string(ctx, "toString");
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                            DUK_DEFPROP_SET_CONFIGURABLE);
  duk_pop_3(ctx);
}

}  // namespace platform::html
