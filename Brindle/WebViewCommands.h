// The inbound commands on web-view windows: JavaScript and text search in a
// window's page (WebV/JS__, WebV/Find), hiding and showing every named
// window (Win_/Hide, Win_/Show), rendering a page to a PDF or image file
// (PGFD/sPDF) and the media style a window's page renders with (PGFD/Medi).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Library/Geometry.h"
#include "Library/ScriptValue.h"
#include "ScriptEngine/AppleEvent.h"

namespace quillet {

class PageBridge;
class SystemLog;
class WebViewWindow;
class WebViewWindows;
class WebViews;
struct CommandInput;

class WebViewCommands {
 public:
  /// The reply of sPDF when no page can be chosen.
  static constexpr const char* kWebViewNotFound = "Error : WebView not found";

  WebViewCommands(WebViewWindows& windows, PageBridge& bridge, WebViews& webViews, SystemLog& log)
      : windows_(windows), bridge_(bridge), webViews_(webViews), log_(log) {}

  /// WebV/JS__, list form: window name, JavaScript. The result as text, or
  /// missing value.
  void handleAppleEvent_doJavaScript(CommandInput& input, ae::AppleEvent& reply);
  /// WebV/Find, list form: window name, text. 1 found, 0 not, or missing value.
  void handleAppleEvent_WebViewFindText(CommandInput& input, ae::AppleEvent& reply);
  /// Win_/Hide: hides every named window.
  void handleAppleEvent_HideAllWindow(CommandInput& input, ae::AppleEvent& reply);
  /// Win_/Show: shows the named windows a record marks visible, or all.
  void handleAppleEvent_WindowRestoreVisible(CommandInput& input, ae::AppleEvent& reply);
  /// PGFD/sPDF: a list of up to six items (path, media style, background
  /// flag, window name, rectangle or width limit, height ratio), or one
  /// text (the path). "" on success, else a text beginning "Error : ".
  void handleAppleEvent_savePdf(CommandInput& input, ae::AppleEvent& reply);
  /// PGFD/Medi, list form: window name, media style ("screen" or "print").
  /// Later renders of that window without a media style of their own use
  /// it. "" when stored, else a text beginning "Error : ".
  void handleAppleEvent_setMedia(CommandInput& input, ae::AppleEvent& reply);

  /// The backgrounds setting every render shares, as the last sPDF left it.
  bool printsBackgrounds() const { return printsBackgrounds_; }

 private:
  /// The page a render without a window name is for: the key one among the
  /// named windows, else the first in the table.
  const std::string* defaultWindowName() const;
  std::string savePdf(const List& items);

  WebViewWindows& windows_;
  PageBridge& bridge_;
  WebViews& webViews_;
  SystemLog& log_;
  bool printsBackgrounds_ = true;
};

/// A rectangle in the text notation "{{x, y}, {width, height}}"; an empty
/// rectangle for text that does not read.
Rect rectFromString(std::string_view text);

}  // namespace quillet
