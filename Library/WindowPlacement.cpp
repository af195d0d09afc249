/*
 * Works out a window's frame from its placement keys, and turns a saved frame into text and back.
 * placeWindow starts from the current frame, which a new window replaces with defaults and initial
 * keys, and then applies the general keys on top. In both passes the size is settled before the
 * position, because centring on the mouse and measuring y from the top depend on it. frameText and
 * parseFrameText must agree on the order of the eight numbers.
 */
#include "Library/WindowPlacement.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "Library/TextCase.h"
#include "Library/ValueReadings.h"

namespace quillet {

namespace {

constexpr double kDefaultWidth = 640;
constexpr double kDefaultHeight = 480;

enum class PositionWord { None, CursorLeft, Cursor };

PositionWord positionWord(const std::string& text) {
  const std::string lower = lowercaseString(text);
  if (lower == "cursor left" || lower == "mouse left") {
    return PositionWord::CursorLeft;
  }
  if (lower == "cursor" || lower == "mouse") {
    return PositionWord::Cursor;
  }
  return PositionWord::None;
}

// A missing key and a value with no integer reading both give none, so callers need one fallback.
// Text does have a reading: a word without leading digits gives 0, not none.
std::optional<double> numberOf(const ScriptValue* value) {
  if (!value) {
    return std::nullopt;
  }
  if (auto reading = integerReading(*value)) {
    return *reading;
  }
  return std::nullopt;
}

double notNegative(double value) { return value < 0 ? 0 : value; }

/// An x key: the new x, or none to keep `fallback` (the caller's default or
/// the value as it is).
double xFrom(const ScriptValue* key, double fallback, double width, const Point& mouse) {
  if (!key) {
    return fallback;
  }
  // Text must be settled before numberOf, which would read an unknown word as 0. Even the text
  // "100" therefore keeps the fallback.
  if (const std::string* text = key->textIf()) {
    switch (positionWord(*text)) {
      case PositionWord::CursorLeft:
        return mouse.x;
      case PositionWord::Cursor:
        return notNegative(mouse.x - width / 2);
      case PositionWord::None:
        return fallback;
    }
  }
  return numberOf(key).value_or(fallback);
}

double yFrom(const ScriptValue* key, double fallback, double height, double screenHeight, const Point& mouse) {
  if (!key) {
    return fallback;
  }
  if (const std::string* text = key->textIf()) {
    // Flips the mouse's y from the top-left origin to the window's bottom edge: with a screen
    // height of 1080, a height of 480 and the mouse at 200, y is 400 and the top edge 880. "cursor
    // left" has no meaning for y and keeps the fallback.
    return positionWord(*text) == PositionWord::Cursor ? notNegative(screenHeight - height - mouse.y) : fallback;
  }
  if (auto n = numberOf(key)) {
    // Unlike the mouse case this is not held at 0, so a large number can put the bottom edge below
    // the screen.
    return screenHeight - height - *n;
  }
  return fallback;
}

void appendNumber(std::string& out, double value) {
  char buffer[32];
  // The longest shortest-form double takes 24 characters, so the buffer always suffices and the
  // error code needs no check.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

Rect placeWindow(const PlacementContext& context, const PlacementKeys& keys) {
  double x = context.current.origin.x;
  double y = context.current.origin.y;
  double w = context.current.size.width;
  double h = context.current.size.height;
  const Point& mouse = context.mouse;
  const double screenHeight = context.screenHeight;

  if (context.placeAsNew) {
    // The default x is centred for the default width, so an initial width of 1000 does not shift
    // it.
    const double defaultX = notNegative(std::trunc(mouse.x - kDefaultWidth / 2));
    const double defaultY = std::trunc(screenHeight - kDefaultHeight);
    w = numberOf(keys.initialWidth).value_or(kDefaultWidth);
    const auto contentHeight = numberOf(keys.initialHeight);
    // A given height is content only and gains the chrome: 300 with a chrome of 28 gives 328. The
    // default 480 is already the whole frame.
    h = contentHeight ? context.chrome + *contentHeight : kDefaultHeight;
    x = xFrom(keys.initialX, defaultX, w, mouse);
    y = yFrom(keys.initialY, defaultY, h, screenHeight, mouse);
  }

  if (auto width = numberOf(keys.width)) {
    w = *width;
  }
  if (auto height = numberOf(keys.height)) {
    h = context.chrome + *height;
  }
  x = xFrom(keys.x, x, w, mouse);
  // Without a y key the bottom edge stays put, so a new height moves the top edge.
  y = yFrom(keys.y, y, h, screenHeight, mouse);
  return Rect{{x, y}, {w, h}};
}

std::string frameDefaultsKey(std::string_view frameName) { return "NSWindow Frame " + std::string(frameName); }

std::string frameText(const SavedFrame& frame) {
  const double numbers[] = {frame.window.origin.x,    frame.window.origin.y,   frame.window.size.width,
                            frame.window.size.height, frame.screen.origin.x,   frame.screen.origin.y,
                            frame.screen.size.width,  frame.screen.size.height};
  std::string text;
  for (double number : numbers) {
    if (!text.empty()) {
      text += ' ';
    }
    appendNumber(text, number);
  }
  return text;
}

std::optional<SavedFrame> parseFrameText(std::string_view text) {
  std::vector<double> numbers;
  size_t i = 0;
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) {
      ++i;
    }
    if (i == text.size()) {
      break;
    }
    size_t end = i;
    while (end < text.size() && !isSpace(text[end])) {
      ++end;
    }
    double value = 0;
    const char* first = text.data() + i;
    const char* last = text.data() + end;
    const auto result = std::from_chars(first, last, value);
    // The end check rejects "12px", and the finite check is needed because from_chars accepts
    // "inf" and "nan". A ninth number fails here, before it is stored.
    if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value) || numbers.size() == 8) {
      return std::nullopt;
    }
    numbers.push_back(value);
    i = end;
  }
  // Only the widths and heights are tested; origins may be negative.
  if (numbers.size() != 8 || numbers[2] < 0 || numbers[3] < 0 || numbers[6] < 0 || numbers[7] < 0) {
    return std::nullopt;
  }
  return SavedFrame{Rect{{numbers[0], numbers[1]}, {numbers[2], numbers[3]}},
                    Rect{{numbers[4], numbers[5]}, {numbers[6], numbers[7]}}};
}

}  // namespace quillet
