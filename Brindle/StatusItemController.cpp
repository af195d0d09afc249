/*
 * Keeps at most one status-bar item and turns its clicks into script events. Title, tool tip, menu
 * and non-empty image results all reach the item through statusItemWithLength, so whichever comes
 * first creates it and later ones change the same item. An image may arrive after its command has
 * returned; one pending request for each of the two image slots lets a newer result or a removal
 * overtake it. Click callbacks hand their work to the HandlerCaller as submitted events instead of
 * running the script handler themselves.
 */
#include "Brindle/StatusItemController.h"

#include <string>
#include <utility>

#include "Brindle/EventNames.h"
#include "Brindle/HandlerCaller.h"
#include "Brindle/HostSettings.h"
#include "Brindle/MenuBuilder.h"
#include "Library/RegexCache.h"
#include "Library/StyledText.h"
#include "Library/TextCase.h"
#include "Library/TextForm.h"
#include "Library/ValueReadings.h"
#include "Platform/Image.h"
#include "Platform/StatusBar.h"

namespace quillet {

namespace {

// Text passes through as it is; a value of another kind takes its textForm, so a script may give a
// number as a title.
std::string textOf(const ScriptValue& value) {
  const std::string* text = value.textIf();
  return text ? *text : textForm(value);
}

void setImageOf(StatusItem& item, bool alternate, std::shared_ptr<Image> image) {
  if (alternate) {
    item.setAlternateImage(std::move(image));
  } else {
    item.setImage(std::move(image));
  }
}

}  // namespace

StatusItemController::StatusItemController(StatusBar& statusBar, const HostSettings& settings, MenuBuilder& menus,
                                           HandlerCaller& handlers)
    : statusBar_(statusBar), settings_(settings), menus_(menus), handlers_(handlers) {
  // The builder reports images for whatever menus it made, so the root is compared by address with
  // the item's present menu. An image for a menu that has since been replaced is ignored.
  menus_.setItemImageObserver([this](Menu& root, MenuItem& item) {
    if (statusItem_ && statusItem_->menu().get() == &root) {
      statusItem_->menuItemImageChanged(item);
    }
  });
}

StatusItemController::~StatusItemController() {
  // The observer captures this object, so it is taken off before the members it reads go away.
  // Removing the item next cancels the fetches, whose callbacks capture this object too.
  menus_.setItemImageObserver(nullptr);
  removeStatusItem();
  if (isMethodChanged_) {
    statusBar_.replaceRightMouseDownHandling(nullptr);
  }
}

// A null pointer gives -1, "Square" is lowercased and gives -2, and the number 24 gives 24. Other
// text still gets its chance as a number, and what has no integer reading falls back to -1.
double StatusItemController::getMenuBarItemLength(const ScriptValue* value) {
  constexpr double kVariableLength = -1;
  constexpr double kSquareLength = -2;
  if (!value) {
    return kVariableLength;
  }
  if (const std::string* text = value->textIf()) {
    std::string lower = lowercaseString(*text);
    if (lower == "square") {
      return kSquareLength;
    }
    if (lower == "variable") {
      return kVariableLength;
    }
  }
  auto reading = integerReading(*value);
  return reading ? *reading : kVariableLength;
}

StatusItem& StatusItemController::statusItemWithLength(const ScriptValue* length) {
  // The length counts only at creation: an item made square stays square when a later title comes
  // with length 80. setStatusItemLength is the way to change it afterwards.
  if (statusItem_) {
    return *statusItem_;
  }
  std::shared_ptr<StatusItem> item = statusBar_.statusItemWithLength(getMenuBarItemLength(length));
  item->setAction([this] { handlers_.submitEvent([this] { clickStatusItem(); }); });
  item->setDoubleAction([this] { handlers_.submitEvent([this] { doubleClickStatusItem(); }); });
  item->setHighlightMode(true);
  // Zero means no setting, and the item keeps the event mask it was made with.
  if (settings_.sendActionOnFlag != 0) {
    item->sendActionOn(settings_.sendActionOnFlag);
  }
  statusItem_ = std::move(item);
  return *statusItem_;
}

void StatusItemController::removeStatusItem() {
  // Cancelled before the check for an item, because a fetch can be under way with no item made
  // yet, and its arrival would create one.
  pendingImage_.cancel();
  pendingAlternateImage_.cancel();
  if (!statusItem_) {
    return;
  }
  // The member is emptied before the status bar is told, so a call back into this object finds no
  // item, while the local pointer keeps it alive until the removal is done.
  std::shared_ptr<StatusItem> item = std::move(statusItem_);
  statusItem_.reset();
  statusBar_.removeStatusItem(*item);
}

// Without an item the length is dropped, not remembered for one made later.
void StatusItemController::setStatusItemLength(double length) {
  if (statusItem_) {
    statusItem_->setLength(length);
  }
}

void StatusItemController::setStatusItemTitle(const ScriptValue& title, const ScriptValue* length) {
  statusItemWithLength(length).setTitle(textOf(title));
}

void StatusItemController::setStatusItemHTMLTitle(const ScriptValue& html, const ScriptValue* baseURL,
                                                  const ScriptValue* length) {
  std::optional<std::string> base;
  if (baseURL && !baseURL->isMissing()) {
    base = textOf(*baseURL);
  }
  statusItemWithLength(length).setAttributedTitle(styledTextFromHTML(textOf(html), base));
}

void StatusItemController::setStatusItemToolTip(const ScriptValue& toolTip, const ScriptValue* length) {
  statusItemWithLength(length).setToolTip(textOf(toolTip));
}

void StatusItemController::setStatusItemImage(const ScriptValue& value, bool alternate, const ScriptValue* length) {
  const std::string text = textOf(value);
  // Each image has its own slot, so a new alternate image leaves a fetch for the main one running.
  ImageRequest& pending = alternate ? pendingAlternateImage_ : pendingImage_;
  if (text.empty()) {
    // Otherwise an earlier fetch could arrive later and bring back the image just taken away.
    pending.cancel();
    if (statusItem_) {  // nothing to take away from an item not made yet
      setImageOf(*statusItem_, alternate, nullptr);
    }
    return;
  }
  // The limits of this result, also for an image that arrives after later
  // results.
  const auto maxWidth =
      static_cast<float>(alternate ? settings_.menuBarItemAlternateImageMaxWidth : settings_.menuBarItemImageMaxWidth);
  const auto maxHeight = static_cast<float>(alternate ? settings_.menuBarItemAlternateImageMaxHeight
                                                      : settings_.menuBarItemImageMaxHeight);
  // The length is a parameter, not a capture, because the immediate and the late path hold it in
  // different places.
  const auto show = [this, alternate, maxWidth, maxHeight](std::shared_ptr<Image> image,
                                                           const ScriptValue* itemLength) {
    image->setSizeWithMaxWidth(maxWidth, maxHeight);
    setImageOf(statusItemWithLength(itemLength), alternate, std::move(image));
  };
  ImageFetch fetch;
  // Anchored, as the menu lines' image directives are: a path such as
  // ".../my icon set/x.png" is an image file, not an application's name.
  regex::Outcome<std::optional<regex::Match>> icon = regex::firstMatch("^icon (.+)", text);
  if (icon && icon.value && icon.value->size() > 1 && (*icon.value)[1]) {
    fetch.image = menus_.iconImageWithPath(*(*icon.value)[1]);
  } else {
    // Copied, since the caller's pointer need not outlive this call and the callback may run long
    // after it.
    std::optional<ScriptValue> lengthValue;
    if (length) {
      lengthValue = *length;
    }
    fetch = menus_.imageWithPathOrURL(text, [show, lengthValue](std::shared_ptr<Image> image) {
      if (image) {
        show(std::move(image), lengthValue ? &*lengthValue : nullptr);
      }
    });
  }
  if (fetch.image) {
    // The newer image wins over a fetch begun by an earlier text.
    pending.cancel();
    show(std::move(fetch.image), length);
  } else if (fetch.request.isPending()) {
    pending = std::move(fetch.request);
  }
}

void StatusItemController::setStatusItemMenu(const MenuLines& menuText, const ScriptValue* length) {
  StatusItem& item = statusItemWithLength(length);
  // Empty lines take the menu away, though the item itself has already been created by then.
  item.setMenu(menuText.empty() ? nullptr : menus_.menuFromMenuRawTextArray(menuText, "Menu"));
}

void StatusItemController::popUpStatusItemMenu(const MenuLines& menuText, const ScriptValue* length) {
  std::shared_ptr<Menu> menu = menus_.menuFromMenuRawTextArray(menuText, "PopupMenu");
  statusItemWithLength(length).popUpStatusItemMenu(std::move(menu));
}

void StatusItemController::clickStatusItem() { handlers_.runEventHandler(kEventClickMenuBarItem, {}); }

void StatusItemController::doubleClickStatusItem() { handlers_.runEventHandler(kEventDoubleClickMenuBarItem, {}); }

void StatusItemController::statusItem_rightMouseDown() { handlers_.runEventHandler(kEventRightClickMenuBarItem, {}); }

void StatusItemController::changeStatusItemRightMouseDownMethod() {
  if (isMethodChanged_) {
    return;
  }
  // The status bar's own right-button handling is replaced, not wrapped: a
  // right click raises the event and nothing else.
  const bool replaced = statusBar_.replaceRightMouseDownHandling(
      [this](StatusItem&) { handlers_.submitEvent([this] { statusItem_rightMouseDown(); }); });
  // Recorded only on success, so a later call can try again after a refusal and the destructor
  // undoes only what was really installed.
  if (replaced) {
    isMethodChanged_ = true;
  }
}

}  // namespace quillet
