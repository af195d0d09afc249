#include "Brindle/MenuBuilder.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Brindle/ContextMenuPresenter.h"
#include "Brindle/EventNames.h"
#include "Brindle/HandlerCaller.h"
#include "Brindle/HostSettings.h"
#include "Brindle/LoginItem.h"
#include "Library/MenuText.h"
#include "Library/PathUtilities.h"
#include "Library/StyledText.h"
#include "Library/ValueReadings.h"
#include "Platform/Application.h"
#include "Platform/Image.h"
#include "Platform/SystemLog.h"
#include "Platform/Workspace.h"

namespace quillet {

namespace {

/// Submenus deeper than this are not made: their lines go into the deepest
/// one. No menu a person can use goes near it, and every layer that shows
/// or tears down a menu walks it level by level.
constexpr size_t kMaxSubmenuDepth = 64;
constexpr std::string_view kLaunchAutomaticallyOnLoginTitle = "Launch Automatically On Login";
constexpr std::string_view kQuitTitle = "Quit";

std::shared_ptr<Menu> newMenu() {
  auto menu = std::make_shared<Menu>();
  menu->autoenablesItems = false;
  return menu;
}

bool menuTypeListHolds(const List& types, std::string_view menuType) {
  if (types.empty()) {
    return true;
  }
  return std::any_of(types.begin(), types.end(), [&](const ScriptValue& type) {
    const std::string* text = type.textIf();
    return text && *text == menuType;
  });
}

std::string expandedHome(const std::string& source) {
  return source.starts_with("~/") ? paths::homeDirectory() + source.substr(1) : source;
}

}  // namespace

MenuBuilder::MenuBuilder(SystemLog& log, ImageLoader& images, Workspace& workspace, Application& application,
                         const HostSettings& settings, LoginItem& loginItem, ContextMenuPresenter& contextMenus,
                         MenuDelegate& rootDelegate, HandlerCaller& handlers)
    : log_(log),
      images_(images),
      workspace_(workspace),
      application_(application),
      settings_(settings),
      loginItem_(loginItem),
      contextMenus_(contextMenus),
      rootDelegate_(rootDelegate),
      handlers_(handlers) {}

MenuBuilder::~MenuBuilder() = default;

ImageFetch MenuBuilder::imageWithPathOrURL(const std::string& text, ImageDelivery later) {
  const std::string source = expandedHome(text);
  if (source.starts_with("http:") || source.starts_with("https:")) {
    return images_.fetchImageFromURL(source, std::move(later));
  }
  if (source.starts_with("file:")) {
    return ImageFetch{images_.imageFromURL(source), ImageRequest()};
  }
  return ImageFetch{images_.imageFromFile(source), ImageRequest()};
}

void MenuBuilder::setItemImage(const std::shared_ptr<Menu>& root, const std::shared_ptr<MenuItem>& item,
                               const std::string& source, Size maxSize) {
  // Entries of items that are gone go first, so the table holds only
  // images some live item waits for.
  std::erase_if(pendingImages_, [](const auto& entry) { return entry.second.item.expired(); });
  const auto scaled = [maxSize](std::shared_ptr<Image> image) {
    image->setSizeWithMaxWidth(static_cast<float>(maxSize.width), static_cast<float>(maxSize.height));
    return image;
  };
  ImageFetch fetch =
      imageWithPathOrURL(source, [this, weakRoot = std::weak_ptr<Menu>(root), weakItem = std::weak_ptr<MenuItem>(item),
                                  scaled](std::shared_ptr<Image> image) {
        std::shared_ptr<MenuItem> target = weakItem.lock();
        std::shared_ptr<Menu> menu = weakRoot.lock();
        if (target) {
          pendingImages_.erase(target.get());
        }
        if (!image || !target || !menu) {
          return;  // a failure, or a menu nobody holds any more
        }
        target->image = scaled(std::move(image));
        if (itemImageObserver_) {
          itemImageObserver_(*menu, *target);
        }
      });
  if (fetch.image) {
    // A newer image wins over one still on its way.
    pendingImages_.erase(item.get());
    item->image = scaled(std::move(fetch.image));
  } else if (fetch.request.isPending()) {
    pendingImages_[item.get()] = PendingImage{item, std::move(fetch.request)};
  }
}

std::shared_ptr<Image> MenuBuilder::iconImageWithPath(const std::string& name) {
  std::optional<std::string> path = workspace_.fullPathForApplication(expandedHome(name));
  return path ? images_.iconForFile(*path) : nullptr;
}

std::shared_ptr<Menu> MenuBuilder::menuWithArray(const MenuLines& lines, MenuDelegate* delegate,
                                                 const MenuItem::Action& selector) {
  std::string contextMenuX;
  std::string contextMenuY;
  std::shared_ptr<Menu> root = newMenu();
  root->delegate = delegate;
  // A submenu opened before any item hangs on nothing; its lines still go
  // somewhere, to a menu nobody sees.
  std::vector<std::shared_ptr<Menu>> stack{root};
  std::shared_ptr<MenuItem> current;
  int32_t imageMaxWidth = 0;
  int32_t imageMaxHeight = 0;
  std::optional<std::string> baseURL;
  // "---submenu" lines beyond the depth limit whose "---end submenu" has
  // not come yet.
  size_t openFlattened = 0;
  bool flattenLogged = false;

  // A number line makes an item titled with its text form (see MenuLines).
  for (std::string_view text : lines) {
    MenuTextLine line = parseMenuTextLine(text);
    switch (line.directive) {
      case MenuTextDirective::ContextMenuPositionX:
        contextMenuX = std::move(line.value);
        break;
      case MenuTextDirective::ContextMenuPositionY:
        contextMenuY = std::move(line.value);
        break;
      case MenuTextDirective::ImageMaxWidth:
        imageMaxWidth = leadingInteger(line.value);
        break;
      case MenuTextDirective::ImageMaxHeight:
        imageMaxHeight = leadingInteger(line.value);
        break;
      case MenuTextDirective::FontSize:
        break;
      case MenuTextDirective::BaseURL:
        baseURL = std::move(line.value);
        break;
      case MenuTextDirective::Submenu: {
        if (stack.size() > kMaxSubmenuDepth) {
          ++openFlattened;
          if (!std::exchange(flattenLogged, true)) {
            log_.write("MenuText: submenus nested deeper than " + std::to_string(kMaxSubmenuDepth) +
                       " levels are merged into the deepest one");
          }
          break;
        }
        std::shared_ptr<Menu> submenu = newMenu();
        if (current) {
          current->submenu = submenu;
        }
        stack.push_back(std::move(submenu));
        break;
      }
      case MenuTextDirective::EndSubmenu:
        if (openFlattened > 0) {
          --openFlattened;
        } else if (stack.size() > 1) {
          // The root menu stays: closing it would leave nowhere for the
          // lines that follow.
          stack.pop_back();
        }
        break;
      case MenuTextDirective::Disable:
        if (current) {
          current->enabled = false;
        }
        break;
      case MenuTextDirective::State:
        if (current) {
          menuTextStateValue(line.value, current->state);
        }
        break;
      case MenuTextDirective::Image: {
        if (!current) {
          break;
        }
        const Size maxSize{static_cast<double>(imageMaxWidth), static_cast<double>(imageMaxHeight)};
        if (line.kind != "icon") {
          setItemImage(root, current, line.value, maxSize);
        } else if (std::shared_ptr<Image> image = iconImageWithPath(line.value)) {
          pendingImages_.erase(current.get());
          image->setSizeWithMaxWidth(static_cast<float>(maxSize.width), static_cast<float>(maxSize.height));
          current->image = std::move(image);
        }
        break;
      }
      case MenuTextDirective::Tag:
        if (current) {
          current->tag = leadingInteger(line.value);
        }
        break;
      case MenuTextDirective::Separator:
        stack.back()->addItem(MenuItem::separatorItem());
        break;
      case MenuTextDirective::HTML:
        if (current) {
          current->attributedTitle = styledTextFromHTML(line.value, baseURL);
        }
        break;
      case MenuTextDirective::Title: {
        auto titled = std::make_shared<MenuItem>();
        titled->title = std::move(line.value);
        titled->action = selector;
        stack.back()->addItem(titled);
        current = std::move(titled);
        break;
      }
    }
  }
  contextMenus_.setRequestedPosition(std::move(contextMenuX), std::move(contextMenuY));
  return root;
}

std::shared_ptr<Menu> MenuBuilder::menuFromMenuRawTextArray(const MenuLines& lines, std::string_view menuType) {
  // The lines came with their hash: a hit compares the lines of the entry of
  // that hash alone, and a miss keeps the hash with the new entry.
  if (std::shared_ptr<Menu> cached = cache_.find(lines)) {
    return cached;
  }
  std::shared_ptr<Menu> menu = menuWithArray(lines, &rootDelegate_, [this](MenuItem& item) { selectMenu(item); });
  cache_.add(lines, menu);

  const auto addHostItem = [&](std::shared_ptr<MenuItem> item) {
    if (menu->numberOfItems() > 0) {
      menu->addItem(MenuItem::separatorItem());
    }
    menu->addItem(std::move(item));
  };
  if (settings_.isAddLaunchAutomaticallyOnLoginMenuItem &&
      menuTypeListHolds(settings_.addLaunchAutomaticallyOnLoginMenuItemMenuTypeArray, menuType)) {
    auto item = std::make_shared<MenuItem>();
    item->title = kLaunchAutomaticallyOnLoginTitle;
    item->state = loginItem_.isLaunchAutomaticallyOnLogin() ? kMenuItemStateOn : kMenuItemStateOff;
    item->action = [this](MenuItem& chosen) { loginItem_.chooseLaunchAutomaticallyOnLogin(chosen); };
    addHostItem(std::move(item));
  }
  if (settings_.isAddVersionMenuItem && menuTypeListHolds(settings_.addVersionMenuItemTypeArray, menuType)) {
    auto item = std::make_shared<MenuItem>();
    item->title = kVersionString;
    item->enabled = false;
    addHostItem(std::move(item));
  }
  if (settings_.isAddQuitMenuItem && menuTypeListHolds(settings_.addQuitMenuItemMenuTypeArray, menuType)) {
    auto item = std::make_shared<MenuItem>();
    item->title = kQuitTitle;
    item->action = [this](MenuItem&) { handlers_.submitEvent([this] { application_.terminate(); }); };
    addHostItem(std::move(item));
  }
  return menu;
}

void MenuBuilder::selectMenu(MenuItem& item) {
  // Read at the moment of the choice, so a script that changed the item
  // meanwhile is reported as it is now.
  List given{ScriptValue(item.title), ScriptValue::int32(static_cast<int32_t>(item.tag))};
  handlers_.submitEvent([this, given] { handlers_.runEventHandler(kEventSelectMenuItem, given); });
}

}  // namespace quillet
