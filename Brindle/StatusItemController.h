// The status-bar item: made on first use, changed by results, and its
// clicks turned into script events.
#pragma once

#include <memory>

#include "Library/ScriptValue.h"
#include "Platform/Image.h"

namespace quillet {

class HandlerCaller;
class MenuBuilder;
class MenuLines;
class StatusBar;
class StatusItem;
struct HostSettings;

class StatusItemController {
 public:
  /// Hears from `menus` when an image arrives late for an item of the
  /// status item's menu, and has the item show it.
  StatusItemController(StatusBar& statusBar, const HostSettings& settings, MenuBuilder& menus, HandlerCaller& handlers);
  /// Takes the item away and gives the status bar its own right-button
  /// handling back: both call into this object.
  ~StatusItemController();
  StatusItemController(const StatusItemController&) = delete;
  StatusItemController& operator=(const StatusItemController&) = delete;

  /// The status-item length a value asks for: -1 variable, -2 square, or points.
  static double getMenuBarItemLength(const ScriptValue* value);

  /// The status-bar item, created with `length` (none: variable) when
  /// there is none.
  StatusItem& statusItemWithLength(const ScriptValue* length);
  /// The item while there is one.
  const std::shared_ptr<StatusItem>& statusItem() const { return statusItem_; }
  /// Also drops the images still on their way to it.
  void removeStatusItem();
  void setStatusItemLength(double length);
  void setStatusItemTitle(const ScriptValue& title, const ScriptValue* length);
  void setStatusItemHTMLTitle(const ScriptValue& html, const ScriptValue* baseURL, const ScriptValue* length);
  void setStatusItemToolTip(const ScriptValue& toolTip, const ScriptValue* length);
  /// The image (or alternate image) a text names, scaled to the limits in
  /// force now. A remote image that is not cached is set when it arrives
  /// (the item is made then, if there is none), unless a later text has
  /// set or removed the image, or started another fetch, meanwhile. A text
  /// that gives no image changes nothing, not even a pending fetch.
  void setStatusItemImage(const ScriptValue& image, bool alternate, const ScriptValue* length);
  void setStatusItemMenu(const MenuLines& menuText, const ScriptValue* length);
  void popUpStatusItemMenu(const MenuLines& menuText, const ScriptValue* length);

  // The user's actions on the item, each raising its event.
  void clickStatusItem();
  void doubleClickStatusItem();
  void statusItem_rightMouseDown();
  /// Makes a right-button press on the item raise "rightclickmenubaritem"
  /// instead of the platform's own handling; once.
  void changeStatusItemRightMouseDownMethod();
  /// Set once the right-button handling has been installed on the status bar.
  bool isMethodChanged() const { return isMethodChanged_; }

 private:
  StatusBar& statusBar_;
  const HostSettings& settings_;
  MenuBuilder& menus_;
  HandlerCaller& handlers_;
  std::shared_ptr<StatusItem> statusItem_;
  bool isMethodChanged_ = false;
  /// The image and alternate image on their way, if any.
  ImageRequest pendingImage_;
  ImageRequest pendingAlternateImage_;
};

}  // namespace quillet
