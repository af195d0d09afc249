#include "ScriptEngine/lua/LuaStoredValues.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "Library/Utf8.h"
#include "ScriptEngine/lua/LuaLiteralReader.h"
#include "ScriptEngine/lua/LuaRecordViews.h"
#include "ScriptEngine/lua/LuaValues.h"
#include "lauxlib.h"

namespace quillet::lua {

namespace {

constexpr std::string_view kBlockTitle = "[ quillet saved values:";
constexpr std::string_view kBlockHeaderRest = " edit or delete this block to change or reset them\n";
constexpr std::string_view kWhiteSpace = " \t\r\n\f\v";
// A table whose one-line form is longer than this is written one entry a line.
constexpr size_t kInlineWidth = 100;

bool isIdentifier(std::string_view text) {
  if (text.empty() || isLuaReservedWord(text)) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) {
      return false;
    }
  }
  return true;
}

// A Lua string literal that reads back as exactly these bytes. Well-formed
// UTF-8 stays readable; control bytes and stray bytes become \ddd.
void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c >= 0x80) {
      if (size_t length = utf8CharacterLength(text.substr(i)); length > 0) {
        out.append(text.substr(i, length));
        i += length - 1;
        continue;
      }
    } else if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
      continue;
    }
    // Three digits always, so a digit that follows cannot join the escape.
    out += '\\';
    out += static_cast<char>('0' + c / 100);
    out += static_cast<char>('0' + (c / 10) % 10);
    out += static_cast<char>('0' + c % 10);
  }
  out += '"';
}

std::string integerText(lua_Integer value) {
  if (value == INT64_MIN) {
    return "-9223372036854775807 - 1";  // the literal 9223372036854775808 would read as a float
  }
  std::array<char, 32> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), end);
}

std::string realText(double value) {
  if (std::isnan(value)) {
    return "0/0";
  }
  if (std::isinf(value)) {
    return value > 0 ? "1/0" : "-1/0";
  }
  // The shortest form that reads back as the same double, in any locale.
  std::array<char, 64> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), end);
  if (text.find_first_of(".e") == std::string::npos) {
    text += ".0";  // else it would read back as an integer
  }
  return text;
}

// Deep nesting stops indenting further, so the text grows with the data
// rather than with the square of its depth.
std::string indentation(int level) { return std::string(static_cast<size_t>(std::min(level, 12)) * 2, ' '); }

class ValueWriter {
 public:
  explicit ValueWriter(lua_State* L) : L_(L) {}

  /// The value at `index` written as Lua, or none when it cannot be saved.
  /// `indent` is the nesting of the line the value starts on.
  std::optional<std::string> write(int index, int depth, int indent) {
    if (budget_ == 0) {
      return std::nullopt;
    }
    --budget_;
    switch (lua_type(L_, index)) {
      case LUA_TBOOLEAN:
        return std::string(lua_toboolean(L_, index) != 0 ? "true" : "false");
      case LUA_TNUMBER:
        return lua_isinteger(L_, index) ? integerText(lua_tointeger(L_, index)) : realText(lua_tonumber(L_, index));
      case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L_, index, &length);
        std::string out;
        appendQuoted(out, std::string_view(text, length));
        return out;
      }
      case LUA_TUSERDATA: {
        std::optional<Sentinel> sentinel = sentinelAt(L_, index);
        if (!sentinel) {
          return std::nullopt;
        }
        if (sentinel->isNull) {
          return std::string("quillet.null");
        }
        if (sentinel->code == kMissingValueCode) {
          return std::string("quillet.missing");
        }
        std::string out = "quillet.code(";
        appendQuoted(out, sentinel->code.toString());
        out += ')';
        return out;
      }
      case LUA_TTABLE:
        return writeTable(index, depth + 1, indent);
      default:  // functions, coroutines, light userdata
        return std::nullopt;
    }
  }

 private:
  struct Entry {
    int rank = 0;  // integer keys, then real, string and boolean keys
    lua_Integer integer = 0;
    double real = 0;
    std::string text;
    std::string value;
    bool table = false;
  };

  std::optional<std::string> writeTable(int index, int depth, int indent) {
    if (depth > kMaxSavedDepth) {
      return std::nullopt;
    }
    const void* identity = lua_topointer(L_, index);
    if (!open_.insert(identity).second) {
      return std::nullopt;  // a cycle cannot be written as a constructor
    }
    luaL_checkstack(L_, 4, "value nested too deeply");
    std::optional<std::string> result = writeOpenTable(index, depth, indent);
    open_.erase(identity);
    return result;
  }

  std::optional<std::string> writeOpenTable(int index, int depth, int indent) {
    std::string prefix;
    makeViewPlain(L_, index);  // a record view is stored as what it reads as
    switch (tableMarkAt(L_, index)) {
      case TableMark::None:
        break;
      case TableMark::Keyed:
        prefix = "quillet.keyed";
        break;
      case TableMark::Record:
        prefix = "quillet.record";
        break;
      case TableMark::Foreign:
        return std::nullopt;  // its behaviour lives in a metatable we cannot write
    }

    std::vector<Entry> entries;
    lua_pushnil(L_);
    while (lua_next(L_, index) != 0) {
      Entry entry;
      switch (lua_type(L_, -2)) {
        case LUA_TNUMBER:
          if (lua_isinteger(L_, -2)) {
            entry.rank = 0;
            entry.integer = lua_tointeger(L_, -2);
          } else {
            entry.rank = 1;
            entry.real = lua_tonumber(L_, -2);
          }
          break;
        case LUA_TSTRING: {
          size_t length = 0;
          const char* text = lua_tolstring(L_, -2, &length);
          entry.rank = 2;
          entry.text.assign(text, length);
          break;
        }
        case LUA_TBOOLEAN:
          entry.rank = 3;
          entry.integer = lua_toboolean(L_, -2);
          break;
        default:
          lua_pop(L_, 2);
          return std::nullopt;
      }
      entry.table = lua_type(L_, -1) == LUA_TTABLE;
      std::optional<std::string> value = write(lua_gettop(L_), depth, indent + 1);
      lua_pop(L_, 1);
      if (!value) {
        lua_pop(L_, 1);
        return std::nullopt;
      }
      entry.value = std::move(*value);
      entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.rank != b.rank) {
        return a.rank < b.rank;
      }
      if (a.rank == 1) {
        return a.real < b.real;
      }
      if (a.rank == 2) {
        return a.text < b.text;
      }
      return a.integer < b.integer;
    });

    // The run 1, 2, 3... comes first and is written without keys, unless it
    // holds tables: Lua's parser keeps up to 50 unkeyed items in registers
    // while it reads the next one, and nested lists of tables would run out.
    std::vector<std::string> pieces;
    pieces.reserve(entries.size());
    const auto firstPositive =
        std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.rank != 0 || e.integer >= 1; });
    auto positionalEnd = firstPositive;
    bool holdsTables = false;
    for (lua_Integer position = 1;
         positionalEnd != entries.end() && positionalEnd->rank == 0 && positionalEnd->integer == position; ++position) {
      holdsTables = holdsTables || positionalEnd->table;
      ++positionalEnd;
    }
    if (holdsTables) {
      positionalEnd = firstPositive;
    }
    std::rotate(entries.begin(), firstPositive, positionalEnd);
    const auto positionalCount = positionalEnd - firstPositive;
    bool multiLine = false;
    size_t width = prefix.size() + 4;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      Entry& entry = *it;
      std::string piece;
      if (it - entries.begin() < positionalCount) {
        // positional: the value alone
      } else if (entry.rank == 0) {
        piece = "[" + integerText(entry.integer) + "] = ";
      } else if (entry.rank == 1) {
        piece = "[" + realText(entry.real) + "] = ";
      } else if (entry.rank == 2) {
        if (isIdentifier(entry.text)) {
          piece = entry.text + " = ";
        } else {
          piece = "[";
          appendQuoted(piece, entry.text);
          piece += "] = ";
        }
      } else {
        piece = entry.integer != 0 ? "[true] = " : "[false] = ";
      }
      piece += entry.value;
      multiLine = multiLine || piece.find('\n') != std::string::npos;
      width += piece.size() + 2;
      pieces.push_back(std::move(piece));
    }

    if (pieces.empty()) {
      return prefix + "{}";
    }
    std::string out = prefix;
    if (!multiLine && width <= kInlineWidth) {
      out += "{ ";
      for (size_t i = 0; i < pieces.size(); ++i) {
        out += pieces[i];
        out += i + 1 < pieces.size() ? ", " : " ";
      }
      out += '}';
      return out;
    }
    out += "{\n";
    const std::string inner = indentation(indent + 1);
    for (const std::string& piece : pieces) {
      out += inner;
      out += piece;
      out += ",\n";
    }
    out += indentation(indent);
    out += '}';
    return out;
  }

  lua_State* L_;
  std::unordered_set<const void*> open_;
  size_t budget_ = kMaxConvertedValues;
};

bool containsLongBracket(std::string_view text, char open, size_t level) {
  std::string bracket(1, open);
  bracket.append(level, '=');
  bracket += open;
  return text.find(bracket) != std::string_view::npos;
}

}  // namespace

SplitScript splitSavedValues(std::string_view text) {
  SplitScript split{text, std::nullopt};
  // The block must end the text: find its closing bracket first, which fixes
  // the level of the opening one to look for.
  const size_t last = text.find_last_not_of(kWhiteSpace);
  if (last == std::string_view::npos || text[last] != ']') {
    return split;
  }
  size_t equals = last;
  while (equals > 0 && text[equals - 1] == '=') {
    --equals;
  }
  if (equals == 0 || text[equals - 1] != ']') {
    return split;
  }
  const size_t level = last - equals;
  const size_t closeStart = equals - 1;

  std::string header = "--[";
  header.append(level, '=');
  header += kBlockTitle;
  const size_t start = text.rfind(header, closeStart);
  if (start == std::string_view::npos) {
    return split;
  }
  // The comment ends at the first closing bracket of its level; that must be
  // the one at the end.
  std::string close = "]";
  close.append(level, '=');
  close += ']';
  const size_t bodyFrom = start + header.size();
  if (bodyFrom > closeStart || text.find(close, bodyFrom) != closeStart) {
    return split;
  }
  const size_t lineEnd = text.find('\n', bodyFrom);
  const size_t chunkStart = (lineEnd == std::string_view::npos || lineEnd >= closeStart) ? closeStart : lineEnd + 1;
  split.savedValues = text.substr(chunkStart, closeStart - chunkStart);
  std::string_view source = text.substr(0, start);
  if (!source.empty() && source.back() == '\n') {
    source.remove_suffix(1);
  }
  split.source = source;
  return split;
}

std::string savedValuesBlock(lua_State* L, const std::unordered_set<std::string>& baseline) {
  luaL_checkstack(L, 4, nullptr);
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  const int globals = lua_gettop(L);
  std::vector<std::pair<std::string, std::string>> lines;
  lua_pushnil(L);
  while (lua_next(L, globals) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING) {
      size_t length = 0;
      const char* key = lua_tolstring(L, -2, &length);
      std::string name(key, length);
      if (!baseline.contains(name)) {
        if (std::optional<std::string> value = ValueWriter(L).write(lua_gettop(L), 0, 1)) {
          lines.emplace_back(std::move(name), std::move(*value));
        }
      }
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  if (lines.empty()) {
    return {};
  }
  std::sort(lines.begin(), lines.end());

  std::string chunk = "return {\n";
  for (const auto& [name, value] : lines) {
    chunk += "  ";
    if (isIdentifier(name)) {
      chunk += name;
    } else {
      chunk += '[';
      appendQuoted(chunk, name);
      chunk += ']';
    }
    chunk += " = ";
    chunk += value;
    chunk += ",\n";
  }
  chunk += "}\n";

  // A level whose brackets the data never spells, so the comment ends where
  // it should and no bracket inside can pass for the block's own.
  size_t level = 2;
  while (containsLongBracket(chunk, ']', level) || containsLongBracket(chunk, '[', level)) {
    ++level;
  }
  const std::string equals(level, '=');
  std::string block = "--[" + equals;
  block += kBlockTitle;
  block += kBlockHeaderRest;
  block += chunk;
  block += "]" + equals + "]\n";
  return block;
}

std::string withSavedValues(std::string_view source, std::string_view block) {
  std::string out(source);
  if (!block.empty()) {
    out += '\n';
    out += block;
  }
  return out;
}

std::optional<std::string> applySavedValues(lua_State* L, std::string_view chunk,
                                            const std::unordered_set<std::string>& baseline, int firstLine) {
  luaL_checkstack(L, 6, nullptr);
  const int top = lua_gettop(L);
  if (std::optional<std::string> refusal = pushLiteralBlock(L, chunk, firstLine)) {
    return refusal;
  }
  const int values = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  const int globals = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, values) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING) {
      size_t length = 0;
      const char* key = lua_tolstring(L, -2, &length);
      if (!baseline.contains(std::string(key, length))) {
        lua_pushvalue(L, -2);
        const bool handler = lua_rawget(L, globals) == LUA_TFUNCTION;
        lua_pop(L, 1);
        if (!handler) {
          lua_pushvalue(L, -2);
          lua_pushvalue(L, -2);
          lua_rawset(L, globals);
        }
      }
    }
    lua_pop(L, 1);
  }
  lua_settop(L, top);
  return std::nullopt;
}

}  // namespace quillet::lua
