/*
 * Turns a Lua chunk of the form `return { ... }` into a table on the Lua stack without compiling
 * or running it as Lua code. The lexer cuts the text into tokens, and a recursive-descent reader
 * that looks at one current token pushes keys and values onto the Lua stack as it meets them and
 * stores them in their table. A refusal travels upwards as a false return with its text set aside,
 * and ends up in a job record that lives outside the protected call. The entry point runs the
 * reader inside that protected call with the garbage collector stopped, so an error raised by Lua
 * comes back as a status. On failure it puts the stack back to its former height.
 */
#include "ScriptEngine/lua/LuaLiteralReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "Library/FourCharCode.h"
#include "ScriptEngine/lua/LuaState.h"
#include "ScriptEngine/lua/LuaValues.h"

namespace quillet::lua {

namespace {

// These tests compare plain characters, so they do not depend on the locale and accept bytes above
// 0x7F, for which the <cctype> functions may be undefined when char is signed.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isNewline(char c) { return c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }
// Needs a character that passed isHexDigit. Setting bit 0x20 folds upper case to lower: 'B' (0x42)
// becomes 'b' (0x62), which gives 1 + 10 = 11.
int hexValue(char c) {
  if (isDigit(c)) {
    return c - '0';
  }
  return (c | 0x20) - 'a' + 10;
}

// The bytes Lua puts in a string for the escape \u{x}: UTF-8 extended to
// values of up to 31 bits.
void appendUtf8Escape(std::string& out, uint32_t x) {
  if (x < 0x80) {
    out += static_cast<char>(x);
    return;
  }
  // The bytes are produced last to first and then copied out in reverse. A 31-bit value needs 6 of
  // them, so 8 is enough.
  std::array<char, 8> bytes{};
  size_t n = 0;
  uint32_t firstByteMax = 0x3f;
  // Each pass takes the low 6 bits as a continuation byte and halves what the first byte can still
  // hold. For x = 0x20AC the first pass stores 0xAC and leaves 0x82, above the limit 0x1F; the
  // second stores 0x82 and leaves 2, within 0x0F. The first byte is then 0xE0 | 2 = 0xE2, and the
  // output is E2 82 AC.
  do {
    bytes[n++] = static_cast<char>(0x80 | (x & 0x3f));
    x >>= 6;
    firstByteMax >>= 1;
  } while (x > firstByteMax);
  bytes[n++] = static_cast<char>((~firstByteMax << 1) | x);
  for (size_t i = n; i > 0; --i) {
    out += bytes[i - 1];
  }
}

// End is an ordinary token, returned with success; a failure to read a token is reported by the
// false return of Lexer::next instead.
enum class TokenKind : uint8_t { End, Name, String, Numeral, Symbol };

struct Token {
  TokenKind kind = TokenKind::End;
  /// The name, the numeral as written, the symbol, or the string's bytes.
  std::string text;
  // The line the token starts on. A long string may run over several lines, so the lexer's own
  // line can be further on by the time the token is used.
  int line = 0;
};

/// A refusal: the reason, with the line it was found on.
struct Refusal {
  std::string reason;
};

// Holds a view of the text, not a copy, so the chunk must outlive it. The position and the line
// number move together: code that steps over a line break has to go through newline(), or later
// refusals name the wrong line.
class Lexer {
 public:
  Lexer(std::string_view text, int firstLine) : text_(text), line_(firstLine) {}

  /// The next token, or a refusal.
  bool next(Token& token, Refusal& refusal) {
    if (!skipSpaceAndComments(refusal)) {
      return false;
    }
    token.text.clear();
    token.line = line_;
    if (at_ >= text_.size()) {
      token.kind = TokenKind::End;
      return true;
    }
    const char c = text_[at_];
    if (isNameStart(c)) {
      const size_t start = at_;
      while (at_ < text_.size() && isNameChar(text_[at_])) {
        ++at_;
      }
      token.kind = TokenKind::Name;
      token.text = text_.substr(start, at_ - start);
      return true;
    }
    // A dot starts a numeral when a digit follows, so ".5" is a number while the dot in
    // quillet.null falls through to the symbols.
    if (isDigit(c) || (c == '.' && at_ + 1 < text_.size() && isDigit(text_[at_ + 1]))) {
      return numeral(token);
    }
    if (c == '"' || c == '\'') {
      token.kind = TokenKind::String;
      return shortString(token.text, refusal);
    }
    if (c == '[') {
      // A "[" that opens no long bracket falls through and becomes a symbol, the start of a
      // bracketed key.
      if (const std::optional<size_t> level = longBracketLevel()) {
        token.kind = TokenKind::String;
        return longBracket(*level, &token.text, refusal);
      }
    }
    // Symbols are one character long. Anything outside this set, such as "+" or "#", is refused
    // here, before the reader sees it.
    static constexpr std::string_view kSymbols = "{}[]=,;.-/()";
    if (kSymbols.find(c) != std::string_view::npos) {
      ++at_;
      token.kind = TokenKind::Symbol;
      token.text = std::string(1, c);
      return true;
    }
    return fail(refusal, "unexpected character");
  }

  int line() const { return line_; }
  size_t position() const { return at_; }
  // Both values must have been taken at the same moment. The caller has to restore its own current
  // token as well.
  void rewind(size_t position, int line) {
    at_ = position;
    line_ = line;
  }

  // Names the line the lexer has reached, whereas Reader::fail names the line where the current
  // token starts. Returning false lets callers refuse in one statement.
  bool fail(Refusal& refusal, std::string_view what) const {
    refusal.reason = "line " + std::to_string(line_) + ": " + std::string(what);
    return false;
  }

 private:
  // Past the end this gives '\0', which none of the callers' tests accept, so lookahead needs no
  // bounds checks of its own.
  char peek(size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }

  // Steps over one line break (\n, \r, \r\n or \n\r), as Lua counts them.
  void newline() {
    const char first = text_[at_++];
    // Two different break characters in a row count as one break, so "\r\n" adds one line and
    // "\n\n" adds two.
    if (at_ < text_.size() && isNewline(text_[at_]) && text_[at_] != first) {
      ++at_;
    }
    ++line_;
  }

  // Fails just for an unfinished long comment. Reaching the end of the text is a success, and
  // next() then reports End.
  bool skipSpaceAndComments(Refusal& refusal) {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (isNewline(c)) {
        newline();
      } else if (isSpace(c)) {
        ++at_;
      } else if (c == '-' && peek(1) == '-') {
        at_ += 2;
        // A "[" right after the dashes may open a long comment. If it does not, as in "--[x", the
        // rest of the line is an ordinary comment.
        if (peek() == '[') {
          if (const std::optional<size_t> level = longBracketLevel()) {
            if (!longBracket(*level, nullptr, refusal)) {
              return false;
            }
            continue;
          }
        }
        while (at_ < text_.size() && !isNewline(text_[at_])) {
          ++at_;
        }
      } else {
        break;
      }
    }
    return true;
  }

  // The level of the long bracket that opens here ("[==[" is 2), if one does.
  std::optional<size_t> longBracketLevel() const {
    size_t level = 0;
    // Looks ahead from the "[" at the current position and moves nothing, so the caller can still
    // treat it as a symbol. "[[" is level 0; "[=x" is no long bracket.
    while (peek(1 + level) == '=') {
      ++level;
    }
    if (peek(1 + level) != '[') {
      return std::nullopt;
    }
    return level;
  }

  // A long string or comment; its bytes go to `out` unless that is null.
  bool longBracket(size_t level, std::string* out, Refusal& refusal) {
    // Kept so that an unfinished bracket is reported at the line where it opened, not at the end
    // of the text.
    const int startLine = line_;
    // Two brackets plus the equals signs between them: "[==[" is 4 bytes.
    at_ += level + 2;
    if (at_ < text_.size() && isNewline(text_[at_])) {
      newline();  // the first line break is not part of the text
    }
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == ']') {
        size_t equals = 0;
        while (peek(1 + equals) == '=') {
          ++equals;
        }
        // A closer with another count of equals signs is content. At level 1, "]]=]" keeps its
        // first "]" and closes on the "]=]" after it, which works because a failed match consumes
        // one byte.
        if (equals == level && peek(1 + equals) == ']') {
          at_ += level + 2;
          return true;
        }
      }
      if (isNewline(c)) {
        // Whatever form a break has in the text, the string gets a single '\n'.
        newline();
        if (out != nullptr) {
          *out += '\n';
        }
        continue;
      }
      if (out != nullptr) {
        *out += c;
      }
      ++at_;
    }
    line_ = startLine;
    return fail(refusal, out != nullptr ? "unfinished long string" : "unfinished long comment");
  }

  bool numeral(Token& token) {
    // The characters Lua's lexer takes into a numeral; the conversion then
    // decides whether they make one.
    const size_t start = at_;
    const bool hex = peek() == '0' && (peek(1) == 'x' || peek(1) == 'X');
    if (hex) {
      at_ += 2;
    }
    for (;;) {
      const char c = peek();
      // In a hexadecimal numeral "e" is a digit, so "0x1e+1" stops before the "+", while in "1e+5"
      // the sign belongs to the numeral.
      const bool exponent = hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E');
      if (exponent) {
        ++at_;
        if (peek() == '+' || peek() == '-') {
          ++at_;
        }
      } else if (isHexDigit(c) || c == '.') {
        ++at_;
      } else {
        break;
      }
    }
    // Taking the letter in makes "3x" one token, which the conversion in negation() then refuses,
    // instead of a 3 followed by a name.
    if (isNameChar(peek())) {
      ++at_;  // a numeral touching a letter is malformed
    }
    token.kind = TokenKind::Numeral;
    token.text = text_.substr(start, at_ - start);
    return true;
  }

  // Starts on the opening quote and appends to `out`, which next() has cleared. On success the
  // position is just past the closing quote.
  bool shortString(std::string& out, Refusal& refusal) {
    const char quote = text_[at_++];
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == quote) {
        ++at_;
        return true;
      }
      // A bare line break ends the attempt; one after a backslash goes through escape() and is
      // kept.
      if (isNewline(c)) {
        return fail(refusal, "unfinished string");
      }
      if (c != '\\') {
        out += c;
        ++at_;
        continue;
      }
      ++at_;
      if (!escape(out, refusal)) {
        return false;
      }
    }
    return fail(refusal, "unfinished string");
  }

  // The escape after a backslash.
  bool escape(std::string& out, Refusal& refusal) {
    if (at_ >= text_.size()) {
      return fail(refusal, "unfinished string");
    }
    const char c = text_[at_];
    // Parallel tables: the index found in the first picks the byte in the second, so both must
    // keep the same order and length. 'n' is at index 3, where the second has '\n'.
    static constexpr std::string_view kSimple = "abfnrtv\\\"'";
    static constexpr std::string_view kMeaning = "\a\b\f\n\r\t\v\\\"'";
    if (const size_t simple = kSimple.find(c); simple != std::string_view::npos) {
      out += kMeaning[simple];
      ++at_;
      return true;
    }
    if (isNewline(c)) {
      newline();
      out += '\n';
      return true;
    }
    if (c == 'x') {
      if (!isHexDigit(peek(1)) || !isHexDigit(peek(2))) {
        return fail(refusal, "hexadecimal digit expected");
      }
      // "\x41" gives 4 * 16 + 1 = 65, the letter A. The step of 3 covers the x and its two digits.
      out += static_cast<char>(hexValue(peek(1)) * 16 + hexValue(peek(2)));
      at_ += 3;
      return true;
    }
    // Drops the whitespace that follows, line breaks included, and adds nothing to the string.
    if (c == 'z') {
      ++at_;
      while (at_ < text_.size() && isSpace(text_[at_])) {
        if (isNewline(text_[at_])) {
          newline();
        } else {
          ++at_;
        }
      }
      return true;
    }
    if (c == 'u') {
      if (peek(1) != '{' || !isHexDigit(peek(2))) {
        return fail(refusal, "missing '{' or digit in \\u{xxxx}");
      }
      at_ += 2;
      uint32_t value = 0;
      while (isHexDigit(peek())) {
        // Tested before the shift, so the value stays within 31 bits: 0x7FFFFFF may take one more
        // digit and reach 0x7FFFFFFF, while 0x8000000 may not.
        if (value > (0x7FFFFFFFU >> 4)) {
          return fail(refusal, "UTF-8 value too large");
        }
        value = (value << 4) + static_cast<uint32_t>(hexValue(peek()));
        ++at_;
      }
      if (peek() != '}') {
        return fail(refusal, "missing '}' in \\u{xxxx}");
      }
      ++at_;
      appendUtf8Escape(out, value);
      return true;
    }
    if (isDigit(c)) {
      int value = 0;
      // At most three digits belong to the escape, so "\1234" is byte 123 followed by the
      // character 4.
      for (int i = 0; i < 3 && isDigit(peek()); ++i) {
        value = value * 10 + (peek() - '0');
        ++at_;
      }
      if (value > 255) {
        return fail(refusal, "decimal escape too large");
      }
      out += static_cast<char>(value);
      return true;
    }
    return fail(refusal, "invalid escape sequence");
  }

  std::string_view text_;
  size_t at_ = 0;
  int line_;
};

/// A number while a numeric expression is read.
struct Number {
  // Says which of the two values below counts. Lua keeps integers and floats apart, so the
  // distinction has to last until the number is pushed.
  bool integer = true;
  lua_Integer i = 0;
  double d = 0;
  double asDouble() const { return integer ? static_cast<double>(i) : d; }
};

// Words for a refusal message. The contents of a string are left out.
std::string describe(const Token& token) {
  switch (token.kind) {
    case TokenKind::End:
      return "end of the block";
    case TokenKind::Name:
      return "name '" + token.text + "'";
    case TokenKind::String:
      return "string";
    case TokenKind::Numeral:
      return "number '" + token.text + "'";
    case TokenKind::Symbol:
      return "'" + token.text + "'";
  }
  return "token";
}

// Its parsing methods start with their first token current and, on success, leave the token after
// their last one current. A value method also leaves exactly one value on the Lua stack. After a
// failure leftovers may remain there; they go when the protected call returns. The limits are held
// by reference and must outlive the reader.
class Reader {
 public:
  Reader(lua_State* L, std::string_view chunk, int firstLine, const LiteralLimits& limits)
      : L_(L), lexer_(chunk, firstLine), limits_(limits) {}

  /// Pushes the block's table; false with `refusal` set when the block is refused.
  bool read() {
    // The first advance loads the first token, as the current token starts out as End.
    if (!advance() || !expectName("return")) {
      return false;
    }
    if (!isSymbol("{")) {
      return unexpected();
    }
    if (!table(0, true)) {
      return false;
    }
    // One semicolon may follow the table, as after a return in Lua; anything further is refused.
    if (isSymbol(";") && !advance()) {
      return false;
    }
    if (token_.kind != TokenKind::End) {
      return unexpected();
    }
    return true;
  }

  const Refusal& refusal() const { return refusal_; }

 private:
  bool advance() { return lexer_.next(token_, refusal_); }
  bool isSymbol(std::string_view symbol) const { return token_.kind == TokenKind::Symbol && token_.text == symbol; }
  bool isName(std::string_view name) const { return token_.kind == TokenKind::Name && token_.text == name; }

  bool fail(std::string_view what) {
    refusal_.reason = "line " + std::to_string(token_.line) + ": " + std::string(what);
    return false;
  }
  bool unexpected() { return fail("unexpected " + describe(token_)); }

  bool expectSymbol(std::string_view symbol) {
    if (!isSymbol(symbol)) {
      return unexpected();
    }
    return advance();
  }
  bool expectName(std::string_view name) {
    if (!isName(name)) {
      return unexpected();
    }
    return advance();
  }

  // Charged once for each call of value(), so nested tables and their contents count and keys do
  // not. An entry `{1, 2}` costs 3: the table and its two items.
  bool countValue() {
    if (budget_ == 0) {
      return fail("too many values");
    }
    --budget_;
    return true;
  }

  // A table constructor, the current token being its "{". The outer table
  // gives each of its entries a fresh allowance of values. Positional items
  // are stored as Lua's constructor stores them: in runs of up to 50, each
  // run when the field after it starts, so a keyed entry between them meets
  // the same fate it would in Lua.
  bool table(int depth, bool outer) {
    // The outer table has depth 0, so maxDepth 1 allows no table inside it. The stack is reserved
    // up front for a full run of pending items plus the table, a key and working values.
    if (depth + 1 > limits_.maxDepth || !lua_checkstack(L_, kItemsPerRun + 8)) {
      return fail("tables nested too deeply");
    }
    if (!advance()) {
      return false;
    }
    lua_newtable(L_);
    // An absolute index, because pending items pile up above the table and shift the relative
    // ones.
    const int index = lua_gettop(L_);
    Items items;
    bool lastWasItem = false;
    while (!isSymbol("}")) {
      // The order decides which value wins a shared index. In `{"a", [1] = "b"}` the keyed value
      // goes in at once and "a" overwrites it at the end; after 50 items the run is stored first,
      // so a keyed `[1]` that follows wins.
      if (lastWasItem && items.pending == kItemsPerRun) {
        storeItems(index, items);
      }
      if (outer) {
        budget_ = limits_.maxValuesPerEntry;
      }
      if (!field(index, depth + 1, lastWasItem)) {
        return false;
      }
      if (lastWasItem) {
        ++items.pending;
      }
      // A separator before the closing brace is fine, as the loop ends on "}". Two in a row are
      // refused, since the next field would start with a separator.
      if (isSymbol(",") || isSymbol(";")) {
        if (!advance()) {
          return false;
        }
      } else if (!isSymbol("}")) {
        return unexpected();
      }
    }
    storeItems(index, items);
    return advance();
  }

  static constexpr int kItemsPerRun = 50;
  struct Items {
    int pending = 0;  // on the stack above the table
    lua_Integer stored = 0;
  };

  void storeItems(int index, Items& items) {
    // The stack index of the oldest pending item. Going up from there keeps the source order: with
    // 50 stored already, the first one goes to index 51.
    const int first = lua_gettop(L_) - items.pending + 1;
    for (int i = 0; i < items.pending; ++i) {
      lua_pushvalue(L_, first + i);
      lua_rawseti(L_, index, static_cast<lua_Integer>(static_cast<lua_Unsigned>(items.stored) + 1 + i));
    }
    lua_pop(L_, items.pending);
    items.stored = static_cast<lua_Integer>(static_cast<lua_Unsigned>(items.stored) + items.pending);
    items.pending = 0;
  }

  // One field; a positional item is left on the stack (`item` says which).
  bool field(int index, int depth, bool& item) {
    item = false;
    if (isSymbol("[")) {
      if (!advance() || !key()) {
        return false;
      }
      // Lua raises an error when a NaN key is stored. Catching it here, for example for `[0/0]`,
      // gives a refusal with a line number.
      if (lua_type(L_, -1) == LUA_TNUMBER && std::isnan(lua_tonumber(L_, -1))) {
        return fail("table index is NaN");
      }
      if (!expectSymbol("]") || !expectSymbol("=") || !value(depth)) {
        return false;
      }
      // Takes the key and the value off the stack. A repeated key simply replaces the earlier
      // value.
      lua_rawset(L_, index);
      return true;
    }
    // Telling `name = value` from a value such as quillet.null takes one token more than the
    // current one, so the reader looks ahead and may go back.
    if (token_.kind == TokenKind::Name && isBareKey(token_.text)) {
      // `name = value`, or a value that starts with a name.
      const size_t position0 = lexer_.position();
      const int line0 = lexer_.line();
      Token name = token_;
      if (!advance()) {
        return false;
      }
      if (isSymbol("=")) {
        lua_pushlstring(L_, name.text.data(), name.text.size());
        if (!advance() || !value(depth)) {
          return false;
        }
        lua_rawset(L_, index);
        return true;
      }
      // Undoes the lookahead. The saved position lies just after the name, so the next advance
      // reads the following token again.
      lexer_.rewind(position0, line0);
      token_ = std::move(name);
    }
    item = true;
    return value(depth);
  }

  static bool isBareKey(std::string_view name) { return !isLuaReservedWord(name); }

  // A key between brackets: a string, a number or a boolean.
  bool key() {
    if (token_.kind == TokenKind::String) {
      lua_pushlstring(L_, token_.text.data(), token_.text.size());
      return advance();
    }
    if (isName("true") || isName("false")) {
      lua_pushboolean(L_, isName("true") ? 1 : 0);
      return advance();
    }
    return pushNumber();
  }

  // `depth` is the number of tables around the value; a nested table is checked against the limit
  // with it. A nil is refused like other unknown names.
  bool value(int depth) {
    if (!countValue()) {
      return false;
    }
    switch (token_.kind) {
      case TokenKind::String:
        lua_pushlstring(L_, token_.text.data(), token_.text.size());
        return advance();
      case TokenKind::Numeral:
        return pushNumber();
      case TokenKind::Symbol:
        if (isSymbol("-")) {
          return pushNumber();
        }
        if (isSymbol("{")) {
          return table(depth, false);
        }
        return unexpected();
      case TokenKind::Name:
        if (isName("true") || isName("false")) {
          lua_pushboolean(L_, isName("true") ? 1 : 0);
          return advance();
        }
        if (isName("quillet")) {
          return mark(depth);
        }
        return unexpected();
      case TokenKind::End:
        break;
    }
    return unexpected();
  }

  // quillet.missing, quillet.null, quillet.code("abcd"), quillet.record{...}, quillet.keyed{...}
  bool mark(int depth) {
    // The current token is the name `quillet`. What follows is matched against a fixed list, and
    // nothing is looked up in the script's globals.
    if (!advance() || !expectSymbol(".")) {
      return false;
    }
    if (token_.kind != TokenKind::Name) {
      return unexpected();
    }
    const std::string name = token_.text;
    if (name == "missing" || name == "null") {
      if (name == "null") {
        pushNull(L_);
      } else {
        pushCode(L_, kMissingValueCode);
      }
      return advance();
    }
    if (name == "code") {
      if (!advance() || !expectSymbol("(")) {
        return false;
      }
      if (token_.kind != TokenKind::String) {
        return unexpected();
      }
      const std::optional<FourCharCode> code = FourCharCode::fromString(token_.text);
      if (!code) {
        return fail("a code has exactly 4 bytes");
      }
      pushCode(L_, *code);
      return advance() && expectSymbol(")");
    }
    if (name == "record" || name == "keyed") {
      if (!advance()) {
        return false;
      }
      if (!isSymbol("{")) {
        return unexpected();
      }
      if (!table(depth, false)) {
        return false;
      }
      // The finished table is on top of the stack here, and stays there as the value.
      markTable(L_, -1, name == "record" ? TableMark::Record : TableMark::Keyed);
      return true;
    }
    return fail("unexpected name 'quillet." + name + "'");
  }

  // A numeric expression: numerals with unary minus, binary minus and
  // division, computed as Lua computes them; pushed as one number.
  bool pushNumber() {
    // Expressions are needed because some numbers have no numeral in Lua: 1/0 gives infinity, 0/0
    // gives NaN, and the smallest integer can be written -9223372036854775807-1.
    Number result;
    if (!difference(result)) {
      return false;
    }
    if (result.integer) {
      lua_pushinteger(L_, result.i);
    } else {
      lua_pushnumber(L_, result.d);
    }
    return true;
  }

  // The chain from difference() through quotient() to negation() sets the precedence. `10-4/2`
  // reads 10, then 4/2 as one operand, and gives 8.0.
  bool difference(Number& out) { return run(out, '-', &Reader::quotient); }
  bool quotient(Number& out) { return run(out, '/', &Reader::negation); }

  // Operands of the next tighter level joined by one left-associative operator.
  bool run(Number& out, char symbol, bool (Reader::*operand)(Number&)) {
    if (!(this->*operand)(out)) {
      return false;
    }
    // Folding into `out` as it goes makes the operator left-associative: 8-3-2 is 5-2 = 3.
    while (isSymbol(std::string_view(&symbol, 1))) {
      Number right;
      if (!advance() || !(this->*operand)(right)) {
        return false;
      }
      // Division yields a float even for two integers, so 6/2 is 3.0.
      if (symbol == '/') {
        out = Number{false, 0, out.asDouble() / right.asDouble()};
      } else if (out.integer && right.integer) {
        // Subtracts as unsigned so that overflow wraps around as in Lua; signed overflow is
        // undefined in C++.
        out.i = static_cast<lua_Integer>(static_cast<lua_Unsigned>(out.i) - static_cast<lua_Unsigned>(right.i));
      } else {
        out = Number{false, 0, out.asDouble() - right.asDouble()};
      }
    }
    return true;
  }

  bool negation(Number& out) {
    if (isSymbol("-")) {
      // Recursion handles repeated signs such as "- -3". The space matters, because two dashes
      // together start a comment.
      if (!advance() || !negation(out)) {
        return false;
      }
      if (out.integer) {
        // Wraps like the subtraction: the smallest integer negated is itself.
        out.i = static_cast<lua_Integer>(lua_Unsigned{0} - static_cast<lua_Unsigned>(out.i));
      } else {
        out.d = -out.d;
      }
      return true;
    }
    if (token_.kind != TokenKind::Numeral) {
      return unexpected();
    }
    // Lua's own conversion of a numeral: the exact value its parser gives.
    if (lua_stringtonumber(L_, token_.text.c_str()) == 0) {
      return fail("malformed number near '" + token_.text + "'");
    }
    // The conversion pushed its result. The subtype is kept, so "3" stays an integer and "3.0" a
    // float, and the value is popped once it has been copied.
    if (lua_isinteger(L_, -1) != 0) {
      out = Number{true, lua_tointeger(L_, -1), 0};
    } else {
      out = Number{false, 0, lua_tonumber(L_, -1)};
    }
    lua_pop(L_, 1);
    return advance();
  }

  lua_State* L_;
  Lexer lexer_;
  const LiteralLimits& limits_;
  Token token_;
  Refusal refusal_;
  // Zero until the outer table sets it before reading a field.
  size_t budget_ = 0;
};

// Carries the arguments into the protected call and the refusal out of it. An empty `refusal` does
// not by itself mean success, since an error raised by Lua leaves it empty too.
struct ReadJob {
  std::string_view chunk;
  int firstLine = 1;
  const LiteralLimits* limits = nullptr;
  std::optional<std::string> refusal;
};

int readBlock(lua_State* L) {
  auto* job = static_cast<ReadJob*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  Reader reader(L, job->chunk, job->firstLine, *job->limits);
  if (!reader.read()) {
    // Returning no results makes the protected call supply a nil, so the stack height is the same
    // as on success.
    job->refusal = reader.refusal().reason;
    return 0;
  }
  return 1;
}

}  // namespace

bool isLuaReservedWord(std::string_view word) {
  // The reserved words of Lua 5.4. The array size must match the list: a larger one would leave
  // empty entries that match an empty word.
  static constexpr std::array<std::string_view, 22> kReserved = {
      "and", "break", "do",  "else", "elseif", "end",    "false",  "for",  "function", "goto",  "if",
      "in",  "local", "nil", "not",  "or",     "repeat", "return", "then", "true",     "until", "while"};
  return std::find(kReserved.begin(), kReserved.end(), word) != kReserved.end();
}

// Returns nothing on success, with the table on top of the stack, and otherwise the reason, with
// the stack as it was.
std::optional<std::string> pushLiteralBlock(lua_State* L, std::string_view chunk, int firstLine,
                                            const LiteralLimits& limits) {
  if (chunk.size() > limits.maxBytes) {
    return "the block is longer than " + std::to_string(limits.maxBytes) + " bytes";
  }
  // Makes room for the function, its argument and the result before anything is pushed.
  if (!lua_checkstack(L, 3)) {
    return "not enough memory";
  }
  ReadJob job{chunk, firstLine, &limits, std::nullopt};
  // Nothing of the script runs meanwhile: neither its debug hook nor, since
  // the collector waits, its finalizers.
  std::optional<LuaState::QuietScope> quiet(std::in_place, L);
  // Remembered so that a collector the caller had already stopped stays stopped afterwards.
  const bool collecting = lua_gc(L, LUA_GCISRUNNING) != 0;
  lua_gc(L, LUA_GCSTOP);
  const int top = lua_gettop(L);
  lua_pushcfunction(L, &guarded<readBlock>);
  lua_pushlightuserdata(L, &job);
  const int status = lua_pcall(L, 1, 1, 0);
  if (collecting) {
    lua_gc(L, LUA_GCRESTART);
  }
  quiet.reset();
  if (status == LUA_OK && !job.refusal && lua_type(L, -1) == LUA_TTABLE) {
    return std::nullopt;
  }
  std::optional<std::string> refusal = std::move(job.refusal);
  // Without a refusal from the reader the call failed inside Lua, and the status tells running out
  // of memory from other errors.
  if (!refusal) {
    refusal = status == LUA_ERRMEM ? std::string("not enough memory") : std::string("the block cannot be read");
  }
  // Drops the nil or the error value that the protected call left.
  lua_settop(L, top);
  return refusal;
}

}  // namespace quillet::lua
