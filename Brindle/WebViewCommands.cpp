/*
 * Carries out script commands on web-view windows: running JavaScript, finding text, hiding and
 * showing windows, rendering a page to a file and remembering a media style for each window. A
 * handler unpacks the event's parameter, finds its window by name through windows_, and answers
 * with a reply value where the command has one. Page scripts and rendering go through bridge_. The
 * media command and the rendering command share nameToMediaStyleDic, so a style set earlier can
 * decide how a later file looks. When web views are unavailable, the handlers that check for it
 * log that and still go on to the window lookup.
 */
#include "Brindle/WebViewCommands.h"

#include <algorithm>
#include <cmath>

#include "Brindle/CommandChannel.h"
#include "Brindle/PageBridge.h"
#include "Brindle/WebViewWindows.h"
#include "Library/AtomicFile.h"
#include "Library/PathUtilities.h"
#include "Library/TextCase.h"
#include "Library/TextForm.h"
#include "Library/ValueReadings.h"
#include "Platform/SystemLog.h"
#include "Platform/WebViews.h"
#include "ScriptEngine/DescriptorConversion.h"

namespace quillet {

namespace {

// Stands in for an absent or empty path item. The tilde is expanded later in savePdf, just before
// the format is chosen and the file written.
constexpr const char* kDefaultPdfPath = "~/Desktop/Pagefold.pdf";

// Missing value and null read as empty text, like an index past the end, so a script can hold a
// place in the list without giving a value.
std::string textOfItem(const List& items, size_t index) {
  if (index >= items.size() || items[index].isMissing() || items[index].isNull()) {
    return {};
  }
  return textForm(items[index]);
}

// The extension alone decides, in any letter case: "Report.PNG" gives Png. Another extension, or
// none, gives Pdf.
RenderFormat formatForPath(const std::string& path) {
  const std::string extension = lowercaseString(paths::pathExtension(path));
  if (extension == "jpg") {
    return RenderFormat::Jpeg;
  }
  if (extension == "png") {
    return RenderFormat::Png;
  }
  if (extension == "tiff") {
    return RenderFormat::Tiff;
  }
  return RenderFormat::Pdf;
}

// An unknown name yields nothing, leaving the choice to the caller: setMedia refuses it, while
// savePdf logs it and renders anyway.
std::optional<MediaStyle> mediaStyleNamed(const std::string& name) {
  const std::string lower = lowercaseString(name);
  if (lower == "screen") {
    return MediaStyle::Screen;
  }
  if (lower == "print") {
    return MediaStyle::Print;
  }
  return std::nullopt;
}

}  // namespace

// Reads four numbers in order, so "{{10, 20}, {300, 400}}" gives 10, 20 as the first pair and a
// size of 300 by 400. Text after the fourth number is not looked at. A stray character before it,
// or fewer than four numbers, gives a default Rect.
Rect rectFromString(std::string_view text) {
  double numbers[4] = {0, 0, 0, 0};
  size_t found = 0;
  size_t i = 0;
  while (i < text.size() && found < 4) {
    // A length of 0 means no number starts here, so the character must be a separator; otherwise
    // the index jumps past the whole number.
    const size_t length = leadingDecimalLength(text.substr(i));
    if (length == 0) {
      const char c = text[i];
      if (c != '{' && c != '}' && c != ',' && c != ' ' && c != '\t') {
        return {};
      }
      ++i;
      continue;
    }
    numbers[found++] = leadingReal(text.substr(i, length));
    i += length;
  }
  if (found != 4 || !std::isfinite(numbers[2]) || !std::isfinite(numbers[3])) {
    return {};
  }
  return Rect{{numbers[0], numbers[1]}, {numbers[2], numbers[3]}};
}

// Missing value answers three cases alike: fewer than two items, no window of that name, and a
// script that produced no result.
void WebViewCommands::handleAppleEvent_doJavaScript(CommandInput& input, ae::AppleEvent& reply) {
  const List items = listParameter(input.event);
  if (!webViews_.available()) {
    windows_.logUnavailableOnce("WebV/JS__");
  }
  WebViewWindow* window = items.size() >= 2 ? windows_.getWebViewWithURL(textOfItem(items, 0)) : nullptr;
  if (!window) {
    replyValue(log_, reply, ScriptValue::missing());
    return;
  }
  const std::string name = textOfItem(items, 0);
  const std::optional<std::string> result = bridge_.evaluateJavaScript(*window, name, textOfItem(items, 1));
  replyValue(log_, reply, result ? ScriptValue(*result) : ScriptValue::missing());
}

// Replies 1 or 0 for found or not found, and missing value when there was no window to search, so
// a script can tell the two apart.
void WebViewCommands::handleAppleEvent_WebViewFindText(CommandInput& input, ae::AppleEvent& reply) {
  const List items = listParameter(input.event);
  if (!webViews_.available()) {
    windows_.logUnavailableOnce("WebV/Find");
  }
  WebViewWindow* window = items.size() >= 2 ? windows_.getWebViewWithURL(textOfItem(items, 0)) : nullptr;
  if (!window) {
    replyValue(log_, reply, ScriptValue::missing());
    return;
  }
  const bool found = window->findString(textOfItem(items, 1), true, true, true);
  replyValue(log_, reply, ScriptValue::int32(found ? 1 : 0));
}

void WebViewCommands::handleAppleEvent_HideAllWindow(CommandInput&, ae::AppleEvent&) {
  std::vector<WebViewWindow*> order = webViews_.windowsInStackingOrder();
  std::reverse(order.begin(), order.end());
  for (WebViewWindow* window : order) {
    // Windows without a name in windows_ do not belong to these commands and stay as they are.
    if (windows_.nameOfWindow(*window)) {
      window->orderOut();
    }
  }
}

// Without a record, every named window is shown. With one, such as {main:{visible:1}}, a window is
// shown if its entry has a nonzero number under "visible". Nothing is hidden here: a window with
// 0, or with no entry, keeps its present state.
void WebViewCommands::handleAppleEvent_WindowRestoreVisible(CommandInput& input, ae::AppleEvent&) {
  std::optional<ScriptValue> parameter;
  if (const ae::Descriptor* direct = input.event.directParameter()) {
    parameter = scriptValueFromDescriptor(*direct);
  }
  const Record* visibleRecord = parameter ? parameter->recordIf() : nullptr;
  std::vector<WebViewWindow*> order = webViews_.windowsInStackingOrder();
  // Each raised window goes in front of the ones before it, so walking the list backwards leaves
  // its first window on top and keeps the relative order.
  std::reverse(order.begin(), order.end());
  for (WebViewWindow* window : order) {
    if (!windows_.nameOfWindow(*window)) {
      continue;
    }
    if (!visibleRecord) {
      window->orderFrontRegardless();
      continue;
    }
    for (const auto& [key, value] : *visibleRecord) {
      const auto* name = std::get_if<std::string>(&key);
      // Compares the window the key resolves to, not the name itself, so the same lookup rules
      // apply as in the other commands.
      if (!name || windows_.getWebViewWithURL(*name) != window) {
        continue;
      }
      const Record* state = value.recordIf();
      const ScriptValue* visible = state ? state->find("visible") : nullptr;
      if (visible && visible->isNumber() && integerReading(*visible).value_or(0) != 0) {
        window->orderFrontRegardless();
      }
      // The first entry that resolves to this window settles it; later ones are not consulted.
      break;
    }
  }
}

// Prefers the key window, then the first named one; null when no window is named. The pointer
// refers into the window dictionary, so savePdf copies the name at once.
const std::string* WebViewCommands::defaultWindowName() const {
  const auto& named = windows_.nameToWindowDic();
  for (const auto& [name, window] : named) {
    if (window->isKeyWindow()) {
      return &name;
    }
  }
  return named.empty() ? nullptr : &named.front().first;
}

void WebViewCommands::handleAppleEvent_savePdf(CommandInput& input, ae::AppleEvent& reply) {
  std::optional<ScriptValue> parameter;
  if (const ae::Descriptor* direct = input.event.directParameter()) {
    parameter = scriptValueFromDescriptor(*direct);
  }
  List items;
  if (parameter && parameter->isList()) {
    items = *parameter->listIf();
  } else if (parameter) {
    // A bare value counts as a one-item list, so a script may pass just a path. With no parameter
    // the list stays empty and savePdf uses its defaults.
    items.push_back(*parameter);
  }
  if (!webViews_.available()) {
    windows_.logUnavailableOnce("PGFD/sPDF");
  }
  replyValue(log_, reply, ScriptValue(savePdf(items)));
}

// Returns empty text on success, otherwise the message the script receives. Items by index: path,
// media style, backgrounds, window name, width limit or rectangle, height ratio.
std::string WebViewCommands::savePdf(const List& items) {
  std::string path = items.empty() ? std::string(kDefaultPdfPath) : textOfItem(items, 0);
  if (path.empty()) {
    path = kDefaultPdfPath;
  }
  // An absent item means "screen"; an item present but empty leaves media empty, which is what
  // lets the style stored by setMedia apply below.
  const std::string media = items.size() > 1 ? textOfItem(items, 1) : std::string("screen");
  const bool backgrounds = items.size() > 2 ? lowercaseString(textOfItem(items, 2)) == "printbackgrounds" : true;
  std::string name = textOfItem(items, 3);
  if (name.empty()) {
    const std::string* fallback = defaultWindowName();
    if (!fallback) {
      return kWebViewNotFound;
    }
    name = *fallback;
  }
  WebViewWindow* window = windows_.getWebViewWithURL(name);
  if (!window) {
    return kWebViewNotFound;
  }

  RenderRequest request;
  if (!media.empty()) {
    if (auto style = mediaStyleNamed(media)) {
      request.media = *style;
    } else {
      log_.write("PGFD/sPDF: media style \"" + media + "\" not known (screen or print); screen used");
    }
  } else if (auto stored = windows_.nameToMediaStyleDic.find(name); stored != windows_.nameToMediaStyleDic.end()) {
    request.media = mediaStyleNamed(stored->second).value_or(MediaStyle::Screen);
  }
  printsBackgrounds_ = backgrounds;
  request.printBackgrounds = printsBackgrounds_;

  Rect rect = window->documentFrame();
  std::optional<Rect> givenRect;
  if (items.size() > 4) {
    const ScriptValue& fifth = items[4];
    const std::string* text = fifth.textIf();
    // A brace marks the text as a rectangle, which replaces the document frame and overrides the
    // width limit and ratio. Other values are read as a width limit.
    if (text && text->find('{') != std::string::npos) {
      givenRect = rectFromString(*text);
    } else if (auto limit = realReading(fifth); limit && *limit > 0) {
      rect.size.width = std::min<double>(*limit, rect.size.width);
    }
  }
  if (items.size() > 5) {
    if (auto ratio = realReading(items[5]); ratio && *ratio > 0) {
      // Uses the width already limited above. For a page 1000 by 3000, a limit of 600 and a ratio
      // of 1.5 give 600 by 900; without the limit, 1000 by 1500. The page's own height is the
      // ceiling.
      rect.size.height = std::min<double>(rect.size.width * *ratio, rect.size.height);
    }
  }
  if (givenRect) {
    rect = *givenRect;
  }
  request.rect = rect;
  request.timeoutSeconds = PageBridge::kWaitLimitSeconds;

  const std::string fullPath = paths::stringByExpandingTildeInPath(path);
  request.format = formatForPath(fullPath);
  std::optional<std::string> data;
  std::string error;
  if (!bridge_.waitForPage(*window, name, [&] { data = window->render(request, error); })) {
    error = "the page is waiting for a handler called from it";
  }
  if (!data) {
    log_.write("PGFD/sPDF: web-view window \"" + name + "\" not rendered: " + error);
    return "Error : " + error;
  }
  if (!writeFileAtomically(fullPath, *data)) {
    log_.write("PGFD/sPDF: " + fullPath + " could not be written");
    return "Error : " + fullPath + " could not be written";
  }
  return "";
}

void WebViewCommands::handleAppleEvent_setMedia(CommandInput& input, ae::AppleEvent& reply) {
  const List items = listParameter(input.event);
  if (!webViews_.available()) {
    windows_.logUnavailableOnce("PGFD/Medi");
  }
  if (items.size() < 2) {
    replyValue(log_, reply, ScriptValue::missing());
    return;
  }
  const std::string name = textOfItem(items, 0);
  if (!windows_.getWebViewWithURL(name)) {
    replyValue(log_, reply, ScriptValue(kWebViewNotFound));
    return;
  }
  const std::string style = textOfItem(items, 1);
  if (style.empty()) {
    windows_.nameToMediaStyleDic.erase(name);
  } else if (mediaStyleNamed(style)) {
    // Stored in lower case under the name as the script gave it; savePdf must look it up with the
    // same name. An empty style removes the entry instead, and an unknown one leaves the earlier
    // entry in place.
    windows_.nameToMediaStyleDic[name] = lowercaseString(style);
  } else {
    log_.write("PGFD/Medi: media style \"" + style + "\" not known (screen or print)");
    replyValue(log_, reply, ScriptValue("Error : media style not known: " + style));
    return;
  }
  replyValue(log_, reply, ScriptValue(""));
}

}  // namespace quillet
