// Conditional-compilation preprocessor: a single pass over the text that copies strings,
// comments and regular expressions untouched and acts on `@` directives outside them. It
// never reads past the input and bounds expression nesting, so hostile text only yields an
// error text.
#include "platform/html/conditional_compilation.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform::html {

// Expands conditional-compilation directives in script text. Process walks the text once; @set,
// @if and @elif pass their value or condition to an ExpressionReader, which evaluates while it
// parses, and the walk resumes where the reader stopped. A stack of frames decides whether text is
// emitted, while directives in skipped branches are still parsed so that nesting stays matched.
// Process does not reset variables_ or enabled_, so @set and @cc_on carry over to later texts
// given to the same object.
bool CcValue::Truthy() const {
  if (isBoolean) return number != 0;
  return number != 0 && !std::isnan(number);
}

// The text must fit in the middle of an expression, so negative values get parentheses: a-@x with
// -5 becomes a-(-5), not a--5.
std::string CcValue::ToScriptText() const {
  if (isBoolean) return number != 0 ? "true" : "false";
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "Infinity" : "(-Infinity)";
  char buffer[64];
  // Whole numbers in this range convert to long long exactly. Others get 17 significant digits,
  // enough to read back the same double, so 5.8 prints as 5.7999999999999998.
  if (number == std::floor(number) && std::fabs(number) < 1e15) {
    snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(number));
  } else {
    snprintf(buffer, sizeof buffer, "%.17g", number);
  }
  std::string text = buffer;
  if (number < 0) text = "(" + text + ")";
  return text;
}

ConditionalCompiler::ConditionalCompiler() {
  // The names every page may test for the engine it runs in.
  variables_["_jscript"] = CcValue::Bool(true);
  variables_["_jscript_version"] = CcValue::Number(5.8);
  variables_["_jscript_build"] = CcValue::Number(18702);
  variables_["_win32"] = CcValue::Bool(true);
  variables_["_x86"] = CcValue::Bool(true);
}

// An unknown name gives NaN, which is falsy and equal to nothing, so testing a variable that was
// never set is not an error.
CcValue ConditionalCompiler::Get(const std::string& name) const {
  auto it = variables_.find(name);
  if (it == variables_.end()) return CcValue::Number(NAN);
  return it->second;
}

namespace {

// Bounds the recursion and so the stack a text can use. A unary operator adds one level and a
// parenthesis two, so 64 stacked '!' or 32 nested parentheses still pass and one more fails.
constexpr int kMaxExpressionDepth = 64;

bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

double ToNumber(const CcValue& v) { return v.number; }

// Recursive-descent evaluation of a condition or `@set` value over the source text.
class ExpressionReader {
 public:
  ExpressionReader(std::string_view text, size_t pos, const ConditionalCompiler& cc)
      : text_(text), pos_(pos), cc_(cc) {}

  // On success position() is past the value and any blanks skipped while looking for another
  // operator.
  bool Read(CcValue* value) { return Or(value, 0); }
  size_t position() const { return pos_; }
  const std::string& error() const { return error_; }

 private:
  void SkipBlanks() {
    // A condition never spans a line end of `@set`, but may span lines inside parentheses.
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   (parens_ > 0 && IsSpace(text_[pos_])))) {
      ++pos_;
    }
  }
  // Blanks are skipped even when the token is absent, so a failed test may still move pos_, though
  // never past the end.
  bool Peek(std::string_view token) {
    SkipBlanks();
    return text_.substr(pos_, token.size()) == token;
  }
  bool Take(std::string_view token) {
    if (!Peek(token)) return false;
    pos_ += token.size();
    return true;
  }
  bool Fail(const char* message) {
    // The first message is kept, as it is the one nearest to the cause.
    if (error_.empty()) error_ = message;
    return false;
  }

  // Each precedence level has its method, loosest first, and reads its operands through the next
  // tighter one; the loops make operators group to the left. The right side of || and && is read
  // in any case, because pos_ has to pass it. The result is one of the operands, so 0 || 5 gives
  // 5.
  bool Or(CcValue* v, int depth) {
    if (!And(v, depth)) return false;
    while (Take("||")) {
      CcValue r;
      if (!And(&r, depth)) return false;
      if (!v->Truthy()) *v = r;
    }
    return true;
  }
  bool And(CcValue* v, int depth) {
    if (!BitOr(v, depth)) return false;
    while (Take("&&")) {
      CcValue r;
      if (!BitOr(&r, depth)) return false;
      if (v->Truthy()) *v = r;
    }
    return true;
  }
  bool BitOr(CcValue* v, int depth) {
    if (!BitXor(v, depth)) return false;
    // A single | must not take the first half of ||, which belongs to Or.
    while (!Peek("||") && Take("|")) {
      CcValue r;
      if (!BitXor(&r, depth)) return false;
      *v = CcValue::Number(static_cast<double>(ToInt32(*v) | ToInt32(r)));
    }
    return true;
  }
  bool BitXor(CcValue* v, int depth) {
    if (!BitAnd(v, depth)) return false;
    while (Take("^")) {
      CcValue r;
      if (!BitAnd(&r, depth)) return false;
      *v = CcValue::Number(static_cast<double>(ToInt32(*v) ^ ToInt32(r)));
    }
    return true;
  }
  bool BitAnd(CcValue* v, int depth) {
    if (!Equality(v, depth)) return false;
    while (!Peek("&&") && Take("&")) {
      CcValue r;
      if (!Equality(&r, depth)) return false;
      *v = CcValue::Number(static_cast<double>(ToInt32(*v) & ToInt32(r)));
    }
    return true;
  }
  bool Equality(CcValue* v, int depth) {
    if (!Relational(v, depth)) return false;
    for (;;) {
      bool negate;
      // The longer token goes first, or === would leave a '=' behind. Both spellings compare the
      // numbers alone, and NaN equals nothing, itself included.
      if (Take("===") || Take("==")) {
        negate = false;
      } else if (Take("!==") || Take("!=")) {
        negate = true;
      } else {
        return true;
      }
      CcValue r;
      if (!Relational(&r, depth)) return false;
      bool equal = ToNumber(*v) == ToNumber(r);
      *v = CcValue::Bool(negate ? !equal : equal);
    }
  }
  bool Relational(CcValue* v, int depth) {
    if (!Shift(v, depth)) return false;
    for (;;) {
      int op;
      if (Take("<=")) {
        op = 0;
      } else if (Take(">=")) {
        op = 1;
      } else if (!Peek("<<") && Take("<")) {
        op = 2;
      } else if (!Peek(">>") && Take(">")) {
        op = 3;
      } else {
        return true;
      }
      CcValue r;
      if (!Shift(&r, depth)) return false;
      double a = ToNumber(*v), b = ToNumber(r);
      bool result = op == 0 ? a <= b : op == 1 ? a >= b : op == 2 ? a < b : a > b;
      *v = CcValue::Bool(result);
    }
  }
  bool Shift(CcValue* v, int depth) {
    if (!Additive(v, depth)) return false;
    for (;;) {
      int op;
      // Tried before >>, which would match its first two characters and leave a '>' behind.
      if (Take(">>>")) {
        op = 2;
      } else if (Take("<<")) {
        op = 0;
      } else if (Take(">>")) {
        op = 1;
      } else {
        return true;
      }
      CcValue r;
      if (!Additive(&r, depth)) return false;
      // Only the low five bits of the count matter, as in script: 1 << 33 gives 2.
      uint32_t count = static_cast<uint32_t>(ToInt32(r)) & 31;
      int32_t a = ToInt32(*v);
      // The left shift works on unsigned bits so that overflow is well defined. Op 2 fills with
      // zeros: -1 >>> 28 gives 15.
      double result = op == 0   ? static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(a) << count))
                      : op == 1 ? static_cast<double>(a >> count)
                                : static_cast<double>(static_cast<uint32_t>(a) >> count);
      *v = CcValue::Number(result);
    }
  }
  bool Additive(CcValue* v, int depth) {
    if (!Multiplicative(v, depth)) return false;
    for (;;) {
      bool plus;
      if (Take("+")) {
        plus = true;
      } else if (Take("-")) {
        plus = false;
      } else {
        return true;
      }
      CcValue r;
      if (!Multiplicative(&r, depth)) return false;
      *v = CcValue::Number(plus ? ToNumber(*v) + ToNumber(r) : ToNumber(*v) - ToNumber(r));
    }
  }
  bool Multiplicative(CcValue* v, int depth) {
    if (!Unary(v, depth)) return false;
    for (;;) {
      char op;
      if (Take("*")) {
        op = '*';
      } else if (!Peek("/*") && !Peek("//") && Take("/")) {
        op = '/';
      } else if (Take("%")) {
        op = '%';
      } else {
        return true;
      }
      CcValue r;
      if (!Unary(&r, depth)) return false;
      double a = ToNumber(*v), b = ToNumber(r);
      *v = CcValue::Number(op == '*' ? a * b : op == '/' ? a / b : std::fmod(a, b));
    }
  }
  bool Unary(CcValue* v, int depth) {
    // Nested parentheses and stacked operators all pass through here, so this one check bounds the
    // recursion.
    if (depth > kMaxExpressionDepth) return Fail("condition nested too deeply");
    if (!Peek("!=") && Take("!")) {
      if (!Unary(v, depth + 1)) return false;
      *v = CcValue::Bool(!v->Truthy());
      return true;
    }
    if (Take("~")) {
      if (!Unary(v, depth + 1)) return false;
      *v = CcValue::Number(static_cast<double>(~ToInt32(*v)));
      return true;
    }
    if (Take("-")) {
      if (!Unary(v, depth + 1)) return false;
      *v = CcValue::Number(-ToNumber(*v));
      return true;
    }
    if (Take("+")) {
      if (!Unary(v, depth + 1)) return false;
      *v = CcValue::Number(ToNumber(*v));
      return true;
    }
    return Primary(v, depth + 1);
  }
  bool Primary(CcValue* v, int depth) {
    SkipBlanks();
    if (pos_ >= text_.size()) return Fail("condition ends early");
    char c = text_[pos_];
    if (c == '(') {
      ++pos_;
      ++parens_;
      bool ok = Or(v, depth + 1);
      --parens_;
      if (!ok) return false;
      // Line ends before the ')' were already skipped by the operator tests inside Or, while
      // parens_ still counted this parenthesis.
      if (!Take(")")) return Fail("missing ')' in condition");
      return true;
    }
    if (c == '@') {
      size_t start = ++pos_;
      while (pos_ < text_.size() && IsIdentChar(text_[pos_])) ++pos_;
      if (pos_ == start) return Fail("'@' without a name in condition");
      *v = cc_.Get(std::string(text_.substr(start, pos_ - start)));
      return true;
    }
    if ((c >= '0' && c <= '9') || c == '.') {
      // Takes the whole run of letters, digits and dots, then demands that the conversion use all
      // of it, so 12px and 1.2.3 are refused instead of being read as 12 and 1.2.
      std::string digits;
      size_t start = pos_;
      while (pos_ < text_.size() && (IsIdentChar(text_[pos_]) || text_[pos_] == '.')) ++pos_;
      digits.assign(text_.substr(start, pos_ - start));
      char* end = nullptr;
      double number;
      // A bare 0x is too short for this branch; strtod stops at its x, so the end check refuses
      // it.
      if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        number = static_cast<double>(strtoull(digits.c_str() + 2, &end, 16));
      } else {
        number = strtod(digits.c_str(), &end);
      }
      if (!end || *end != '\0') return Fail("bad number in condition");
      *v = CcValue::Number(number);
      return true;
    }
    if (IsIdentStart(c)) {
      size_t start = pos_;
      while (pos_ < text_.size() && IsIdentChar(text_[pos_])) ++pos_;
      std::string_view word = text_.substr(start, pos_ - start);
      if (word == "true") {
        *v = CcValue::Bool(true);
      } else if (word == "false") {
        *v = CcValue::Bool(false);
      } else if (word == "NaN") {
        *v = CcValue::Number(NAN);
      } else {
        return Fail("unknown word in condition");
      }
      return true;
    }
    return Fail("unexpected character in condition");
  }

  // Wraps to 32 bits as script's bitwise operators do: 4294967297 becomes 1. fmod keeps the sign,
  // so a negative remainder is lifted by 2^32 first: -1 becomes 4294967295, which the casts turn
  // back into -1.
  static int32_t ToInt32(const CcValue& v) {
    double n = v.number;
    if (std::isnan(n) || std::isinf(n)) return 0;
    double m = std::fmod(std::trunc(n), 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(m));
  }

  std::string_view text_;
  size_t pos_;
  // Held by reference, so the compiler must outlive the reader.
  const ConditionalCompiler& cc_;
  int parens_ = 0;
  std::string error_;
};

// State of one open @if. active is false whenever outerActive is, so looking at the innermost
// frame alone tells whether text is emitted.
struct Frame {
  bool outerActive;  // the text around this @if is emitted
  bool taken;        // a branch of this @if already ran
  bool active;       // the current branch runs
  // Makes a second @else, or an @elif after @else, an error.
  bool elseSeen;
};

}  // namespace

bool ConditionalCompiler::Process(std::string_view src, std::string* out, std::string* error) {
  out->clear();
  error->clear();
  out->reserve(src.size());
  std::vector<Frame> frames;
  bool inCcComment = false;  // inside /*@ ... @*/
  bool inCcLine = false;     // inside //@ ... end of line
  char lastSignificant = 0;  // for telling a regular expression from a division
  auto active = [&]() { return frames.empty() || frames.back().active; };
  auto emit = [&](std::string_view text) {
    if (active()) out->append(text);
  };
  // Clears the output so that a failed run leaves no half-processed script; variables already set
  // keep their new values.
  auto fail = [&](const std::string& message, size_t at) {
    out->clear();
    *error = message + " at offset " + std::to_string(at);
    return false;
  };

  size_t i = 0;
  const size_t n = src.size();
  while (i < n) {
    char c = src[i];
    // Line end closes a //@ section.
    if (c == '\n' && inCcLine) {
      inCcLine = false;
      emit("\n");
      ++i;
      continue;
    }
    // Only the markers are dropped; what stands between them goes through the same walk as other
    // text.
    if (inCcComment && c == '@' && src.substr(i, 3) == "@*/") {
      inCcComment = false;
      i += 3;
      continue;
    }
    if (c == '/' && i + 1 < n && (src[i + 1] == '*' || src[i + 1] == '/')) {
      bool block = src[i + 1] == '*';
      bool ccSection = i + 2 < n && src[i + 2] == '@' &&
                       (enabled_ || src.substr(i + 3, 5) == "cc_on");
      if (ccSection && !inCcComment && !inCcLine) {
        if (block) {
          inCcComment = true;
        } else {
          inCcLine = true;
        }
        i += 2;  // the '@' that follows is read as a directive
        continue;
      }
      // An ordinary comment, copied as it stands.
      size_t end;
      if (block) {
        size_t close = src.find("*/", i + 2);
        end = close == std::string_view::npos ? n : close + 2;
      } else {
        // The line end is left for the main loop, which needs it to close a //@ section.
        size_t close = src.find('\n', i);
        end = close == std::string_view::npos ? n : close;
      }
      emit(src.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      size_t j = i + 1;
      while (j < n && src[j] != c) {
        // Steps over the escaped character, so an escaped quote does not close the string. After a
        // trailing backslash j may pass n, which the computation of end allows for.
        if (src[j] == '\\') ++j;
        else if (src[j] == '\n' && c != '`') break;
        ++j;
      }
      size_t end = j < n ? j + 1 : n;
      emit(src.substr(i, end - i));
      i = end;
      lastSignificant = c;
      continue;
    }
    if (c == '/') {
      // A slash begins a regular expression at the start of the text or after one of these
      // characters; after an identifier character, a quote, ')' or ']' it is copied as a division.
      // The choice matters because a quote inside an expression, as in x = /"/, would otherwise
      // open a string.
      bool regexContext = lastSignificant == 0 ||
                          std::string_view("(,=:[!&|?{};+-*%<>~^").find(lastSignificant) !=
                              std::string_view::npos;
      if (regexContext) {
        size_t j = i + 1;
        bool inClass = false;
        while (j < n && src[j] != '\n') {
          if (src[j] == '\\') {
            j += 2;
            continue;
          }
          // A slash inside brackets does not close the expression, so /[/]/ is copied whole.
          if (src[j] == '[') inClass = true;
          else if (src[j] == ']') inClass = false;
          else if (src[j] == '/' && !inClass) break;
          ++j;
        }
        size_t end = j < n && src[j] == '/' ? j + 1 : (j < n ? j : n);
        emit(src.substr(i, end - i));
        i = end;
        // A letter is not in the set above, so a slash after the expression counts as a division.
        lastSignificant = 'r';
        continue;
      }
    }
    if (c == '@' && i + 1 < n && IsIdentStart(src[i + 1])) {
      size_t start = i + 1;
      size_t j = start;
      while (j < n && IsIdentChar(src[j])) ++j;
      std::string word(src.substr(start, j - start));
      if (word == "cc_on") {
        if (active()) enabled_ = true;
        i = j;
        continue;
      }
      if (!enabled_) {
        // Without @cc_on an '@' is ordinary (invalid) script; leave it for the engine to refuse.
        emit(src.substr(i, j - i));
        i = j;
        lastSignificant = 'a';
        continue;
      }
      if (word == "set") {
        size_t k = j;
        while (k < n && (src[k] == ' ' || src[k] == '\t')) ++k;
        if (k >= n || src[k] != '@') return fail("@set without a variable", i);
        size_t nameStart = ++k;
        while (k < n && IsIdentChar(src[k])) ++k;
        if (k == nameStart) return fail("@set without a variable", i);
        std::string name(src.substr(nameStart, k - nameStart));
        while (k < n && (src[k] == ' ' || src[k] == '\t')) ++k;
        if (k >= n || src[k] != '=') return fail("@set without '='", i);
        // The value is parsed even in a skipped branch, since the walk has to know where it ends;
        // only the store depends on active().
        ExpressionReader reader(src, k + 1, *this);
        CcValue value;
        if (!reader.Read(&value)) return fail("bad @set value: " + reader.error(), i);
        if (active()) variables_[name] = value;
        i = reader.position();
        continue;
      }
      if (word == "if" || word == "elif") {
        size_t k = j;
        while (k < n && IsSpace(src[k])) ++k;
        if (k >= n || src[k] != '(') return fail("@" + word + " without a condition", i);
        ExpressionReader reader(src, k, *this);
        CcValue value;
        if (!reader.Read(&value)) return fail("bad @" + word + " condition: " + reader.error(), i);
        bool truth = value.Truthy();
        if (word == "if") {
          bool outer = active();
          // In skipped text outer is false, so neither this branch nor a later @elif or @else of
          // the same @if can become active.
          frames.push_back(Frame{outer, outer && truth, outer && truth, false});
        } else {
          if (frames.empty() || frames.back().elseSeen) return fail("@elif without @if", i);
          Frame& f = frames.back();
          // In @if (0) A @elif (1) B @else C, the @elif sets active and taken, so @else stays off
          // and only B is emitted.
          f.active = f.outerActive && !f.taken && truth;
          f.taken = f.taken || f.active;
        }
        i = reader.position();
        continue;
      }
      if (word == "else") {
        if (frames.empty() || frames.back().elseSeen) return fail("@else without @if", i);
        Frame& f = frames.back();
        f.active = f.outerActive && !f.taken;
        f.taken = true;
        f.elseSeen = true;
        i = j;
        continue;
      }
      if (word == "end") {
        if (frames.empty()) return fail("@end without @if", i);
        frames.pop_back();
        i = j;
        continue;
      }
      // A variable reference.
      emit(Get(word).ToScriptText());
      i = j;
      lastSignificant = 'a';
      continue;
    }
    // An '@' with no name after it also ends up here and is copied as it stands.
    if (active()) out->push_back(c);
    // Blanks leave the last character in place, so the slash in a / b still counts as following a
    // name.
    if (!IsSpace(c)) lastSignificant = IsIdentChar(c) ? 'a' : c;
    ++i;
  }
  // inCcLine is not checked, because a //@ section may end with the text.
  if (!frames.empty()) return fail("@if without @end", n);
  if (inCcComment) return fail("'/*@' without '@*/'", n);
  return true;
}

}  // namespace platform::html
