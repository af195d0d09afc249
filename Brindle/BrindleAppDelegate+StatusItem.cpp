// The status-bar item: made on first use, changed by results, and its
// clicks, menu choices and menu closing turned into script events. Also the
// host-added login item.
#include "Brindle/BrindleAppDelegate.h"
#include "Library/RegexCache.h"
#include "Library/StyledText.h"
#include "Library/TextForm.h"

namespace quillet {

/// The name the login item is listed under: the bundle's display name.
std::string BrindleAppDelegate::loginItemName() const {
  const Record& info = platform.bundle.infoDictionary();
  // The keys are tried in order, so a display name wins over the plain bundle name. A key that is
  // absent, not a text or an empty text is passed over rather than returned.
  for (std::string_view key : {"CFBundleDisplayName", "CFBundleName"}) {
    if (const ScriptValue* value = info.find(key); value && value->textIf() && !value->textIf()->empty()) {
      return *value->textIf();
    }
  }
  std::string name = platform.bundle.bundlePath();
  // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is kept.
  // For "/Applications/Foo.app" this leaves "Foo.app", and dropping its last four characters below
  // gives "Foo".
  name = name.substr(name.find_last_of('/') + 1);
  return name.ends_with(".app") ? name.substr(0, name.size() - 4) : name;
}

namespace {

std::string textOf(const ScriptValue& value) {
  const std::string* text = value.textIf();
  return text ? *text : textForm(value);
}

}  // namespace

// The length counts just when the item is made. Once there is an item, it is returned as it is and
// the argument is ignored; setStatusItemLength changes the width of an existing one.
StatusItem& BrindleAppDelegate::statusItemWithLength(const ScriptValue* length) {
  if (statusItem) {
    return *statusItem;
  }
  std::shared_ptr<StatusItem> item = platform.statusBar.statusItemWithLength(getMenuBarItemLength(length));
  // Both actions capture this delegate by plain pointer, so the item must not deliver clicks after
  // the delegate is gone.
  item->setAction([this] { clickStatusItem(); });
  item->setDoubleAction([this] { doubleClickStatusItem(); });
  item->setHighlightMode(true);
  // A flag of 0 means no choice was made, and the item keeps the event mask it came with.
  if (sendActionOnFlag != 0) {
    item->sendActionOn(sendActionOnFlag);
  }
  statusItem = std::move(item);
  return *statusItem;
}

void BrindleAppDelegate::removeStatusItem() {
  if (!statusItem) {
    return;
  }
  // The local pointer keeps the item alive for the call below, while the member is already empty.
  // Code reached from the removal therefore sees no item instead of one half taken away.
  std::shared_ptr<StatusItem> item = std::move(statusItem);
  statusItem.reset();
  platform.statusBar.removeStatusItem(*item);
}

// Unlike the title, tooltip and menu setters, this does not make an item: without one the length
// is dropped.
void BrindleAppDelegate::setStatusItemLength(double length) {
  if (statusItem) {
    statusItem->setLength(length);
  }
}

void BrindleAppDelegate::setStatusItemTitle(const ScriptValue& title, const ScriptValue* length) {
  statusItemWithLength(length).setTitle(textOf(title));
}

void BrindleAppDelegate::setStatusItemHTMLTitle(const ScriptValue& html, const ScriptValue* baseURL,
                                                const ScriptValue* length) {
  std::optional<std::string> base;
  // A missing value for the base URL counts the same as no argument, so it is not turned into text
  // and used as an address.
  if (baseURL && !baseURL->isMissing()) {
    base = textOf(*baseURL);
  }
  statusItemWithLength(length).setAttributedTitle(styledTextFromHTML(textOf(html), base));
}

void BrindleAppDelegate::setStatusItemToolTip(const ScriptValue& toolTip, const ScriptValue* length) {
  statusItemWithLength(length).setToolTip(textOf(toolTip));
}

void BrindleAppDelegate::setStatusItemImage(const ScriptValue& value, bool alternate, const ScriptValue* length) {
  const std::string text = textOf(value);
  // The item is fetched inside the lambda, not before it, so a text that yields no image does not
  // put an empty item in the status bar.
  const auto setImage = [&](std::shared_ptr<Image> image) {
    StatusItem& item = statusItemWithLength(length);
    if (alternate) {
      item.setAlternateImage(std::move(image));
    } else {
      item.setImage(std::move(image));
    }
  };
  if (text.empty()) {
    if (statusItem) {  // nothing to take away from an item not made yet
      setImage(nullptr);
    }
    return;
  }
  std::shared_ptr<Image> image;
  // The form "icon <path>" asks for the icon of a file rather than for its contents: "icon
  // /tmp/a.txt" captures "/tmp/a.txt" as group 1. A failed match, or a group that took no part,
  // falls through to reading the whole text as a path or URL.
  regex::Outcome<std::optional<regex::Match>> icon = regex::firstMatch("icon (.+)", text);
  if (icon && icon.value && icon.value->size() > 1 && (*icon.value)[1]) {
    image = iconImageWithPath(*(*icon.value)[1]);
  } else {
    image = imageWithPathOrURL(text);
  }
  // An image that cannot be had leaves the present one in place; an empty text is the way to
  // remove it.
  if (!image) {
    return;
  }
  // The normal and the alternate image have separate limits, so the size must be set for the role
  // the image is about to fill.
  if (alternate) {
    image->setSizeWithMaxWidth(static_cast<float>(menuBarItemAlternateImageMaxWidth),
                               static_cast<float>(menuBarItemAlternateImageMaxHeight));
  } else {
    image->setSizeWithMaxWidth(static_cast<float>(menuBarItemImageMaxWidth),
                               static_cast<float>(menuBarItemImageMaxHeight));
  }
  setImage(std::move(image));
}

void BrindleAppDelegate::setStatusItemMenu(const List& menuText, const ScriptValue* length) {
  StatusItem& item = statusItemWithLength(length);
  // An empty list takes the menu off the item by setting a null one, though the item itself is
  // still made if there was none.
  item.setMenu(menuText.empty() ? nullptr : menuFromMenuRawTextArray(menuText, "Menu"));
}

void BrindleAppDelegate::popUpStatusItemMenu(const List& menuText, const ScriptValue* length) {
  std::shared_ptr<Menu> menu = menuFromMenuRawTextArray(menuText, "PopupMenu");
  statusItemWithLength(length).popUpStatusItemMenu(std::move(menu));
}

void BrindleAppDelegate::runEventHandler(std::string_view eventName, const List& given) {
  // Once the host is ending, the script has had its "quit" and has been
  // written back: a menu closed by the teardown must not run it again.
  if (tearingDown_ || platform.application.isTerminating()) {
    return;
  }
  // The handler name is the prefix plus the event name, and it is called just when isDoEvent
  // accepts the event.
  if (isDoEvent(eventName)) {
    doAppleScriptWithFunction(std::string(kEventHandlerPrefix) + std::string(eventName), given);
  }
}

void BrindleAppDelegate::clickStatusItem() { runEventHandler(kEventClickMenuBarItem, {}); }

void BrindleAppDelegate::doubleClickStatusItem() { runEventHandler(kEventDoubleClickMenuBarItem, {}); }

void BrindleAppDelegate::statusItem_rightMouseDown() { runEventHandler(kEventRightClickMenuBarItem, {}); }

void BrindleAppDelegate::changeStatusItemRightMouseDownMethod() {
  // The flag is set after a successful replacement, so a refused attempt can be made again later,
  // while a successful one is not repeated.
  if (isMethodChanged) {
    return;
  }
  // The status bar's own right-button handling is replaced, not wrapped: a
  // right click raises the event and nothing else.
  const bool replaced = platform.statusBar.replaceRightMouseDownHandling([](StatusItem&) {
    // The replacement captures nothing and finds the delegate through the global pointer at the
    // time of the click, which may be null by then.
    if (gBrindleAppDelegate) {
      gBrindleAppDelegate->statusItem_rightMouseDown();
    }
  });
  if (replaced) {
    isMethodChanged = true;
  }
}

// The handler receives two values in a fixed order, the item's title and then its tag as a 32-bit
// integer.
void BrindleAppDelegate::selectMenu(MenuItem& item) {
  // Read at the moment of the choice, so a script that changed the item
  // meanwhile is reported as it is now.
  List given{ScriptValue(item.title), ScriptValue::int32(static_cast<int32_t>(item.tag))};
  runEventHandler(kEventSelectMenuItem, given);
}

void BrindleAppDelegate::menuDidClose(Menu&) {
  // The window is released before the event runs, so a handler that opens another context menu
  // does not have its new window reset here afterwards.
  contextMenuWindow.reset();
  runEventHandler(kEventMenuDidClose, {});
}

void BrindleAppDelegate::chooseLaunchAutomaticallyOnLogin(MenuItem& item) {
  // A state other than on, a mixed one included, is switched to on; just the on state is switched
  // off.
  if (item.state != kMenuItemStateOn) {
    item.state = kMenuItemStateOn;
    setLaunchAutomaticallyOnLogin(true);
  } else {
    item.state = kMenuItemStateOff;
    setLaunchAutomaticallyOnLogin(false);
  }
}

bool BrindleAppDelegate::isLaunchAutomaticallyOnLogin() {
  const std::string path = platform.bundle.bundlePath();
  // An empty bundle path is answered with false without asking the login items about it.
  return !path.empty() && platform.loginItems.contains(path);
}

void BrindleAppDelegate::setLaunchAutomaticallyOnLogin(bool enabled) {
  setLaunchAutomaticallyOnLogin(platform.bundle.bundlePath(), enabled);
}

void BrindleAppDelegate::setLaunchAutomaticallyOnLogin(const std::string& path, bool enabled) {
  if (path.empty()) {
    return;
  }
  // Adding needs the listed name as well as the path, while removal goes by the path alone. A
  // refusal by the system is logged and not reported to the caller.
  const bool done = enabled ? platform.loginItems.add(path, loginItemName()) : platform.loginItems.remove(path);
  if (!done) {
    platform.log.write(std::string(enabled ? "Could not add " : "Could not remove ") + path +
                       (enabled ? " to the login items" : " from the login items"));
  }
}

}  // namespace quillet
