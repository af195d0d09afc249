// The names the host dispatches events and handlers under.
#pragma once

#include <string_view>

namespace quillet {

// Event names, each the lower-case name of one event source's event.
inline constexpr std::string_view kEventRun = "run";
inline constexpr std::string_view kEventReopen = "reopen";
inline constexpr std::string_view kEventQuit = "quit";
inline constexpr std::string_view kEventClickMenuBarItem = "clickmenubaritem";
inline constexpr std::string_view kEventDoubleClickMenuBarItem = "doubleclickmenubaritem";
inline constexpr std::string_view kEventRightClickMenuBarItem = "rightclickmenubaritem";
inline constexpr std::string_view kEventSelectMenuItem = "selectmenuitem";
inline constexpr std::string_view kEventMenuDidClose = "menudidclose";
inline constexpr std::string_view kEventWebViewNavigationAction = "webviewnavigationaction";
inline constexpr std::string_view kEventFileURL = "fileurl";
inline constexpr std::string_view kEventDidFinishLoadForFrame = "didfinishloadforframe";
inline constexpr std::string_view kEventJavaScriptResult = "javascriptresult";
inline constexpr std::string_view kEventWindowWillClose = "windowwillclose";
inline constexpr std::string_view kEventWindowDidResize = "windowdidresize";
inline constexpr std::string_view kEventWindowDidMove = "windowdidmove";

/// The key of eventDic that lets every event pass.
inline constexpr std::string_view kAllEventTypeName = "*";
/// What the engine says when the script has no handler of the called name.
inline constexpr std::string_view noHandlerMessage = "the AppleEvent was not handled by any handler";
/// Event handlers are "do" followed by the event name.
inline constexpr std::string_view kEventHandlerPrefix = "do";
/// The title of the host-added version menu item.
inline constexpr std::string_view kVersionString = "MADE BY Quillet 0.8.0";

}  // namespace quillet
