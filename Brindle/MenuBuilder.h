// Menus built from MenuText lists, the cache of the last four, and the items
// the host adds by itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Brindle/MenuCache.h"
#include "Library/ScriptValue.h"
#include "Platform/Menu.h"

namespace quillet {

class Application;
class ContextMenuPresenter;
class HandlerCaller;
class Image;
class ImageLoader;
class LoginItem;
class SystemLog;
class Workspace;
struct HostSettings;

class MenuBuilder {
 public:
  /// `rootDelegate` becomes the delegate of every root menu made for the
  /// host's own use; `contextMenus` hears the position lines of each MenuText.
  MenuBuilder(SystemLog& log, ImageLoader& images, Workspace& workspace, Application& application,
              const HostSettings& settings, LoginItem& loginItem, ContextMenuPresenter& contextMenus,
              MenuDelegate& rootDelegate, HandlerCaller& handlers);

  /// The menu for a MenuText list: from the cache, or built now with the
  /// host-added items for `menuType` ("Menu", "PopupMenu", "ContextMenu").
  std::shared_ptr<Menu> menuFromMenuRawTextArray(const List& menuText, std::string_view menuType);
  /// A new menu from a MenuText list, without host-added items; `delegate`
  /// becomes the root menu's delegate and `selector` every item's action.
  std::shared_ptr<Menu> menuWithArray(const List& menuText, MenuDelegate* delegate, const MenuItem::Action& selector);
  /// The cached menu for a cache key, moved to the front; none when absent.
  std::shared_ptr<Menu> findMenuFromCache(const std::string& key);
  const MenuCache& cache() const { return cache_; }
  MenuCache& cache() { return cache_; }

  /// The image a MenuText "---image"/"---icon" line or a status-item image
  /// key names: an application's icon when `iconName` is set, else the
  /// image at a path or URL. None when nothing can be loaded.
  std::shared_ptr<Image> imageWithPathOrURL(const std::string& text);
  std::shared_ptr<Image> iconImageWithPath(const std::string& name);

  /// The action of every item made from a MenuText title line: the
  /// "selectmenuitem" event with the item's title and tag.
  void selectMenu(MenuItem& item);

 private:
  SystemLog& log_;
  ImageLoader& images_;
  Workspace& workspace_;
  Application& application_;
  const HostSettings& settings_;
  LoginItem& loginItem_;
  ContextMenuPresenter& contextMenus_;
  MenuDelegate& rootDelegate_;
  HandlerCaller& handlers_;
  MenuCache cache_;
};

}  // namespace quillet
