// Menus built from MenuText lists, the cache of the last four, and the items
// the host adds by itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Brindle/MenuCache.h"
#include "Library/ScriptValue.h"
#include "Platform/Image.h"
#include "Platform/Menu.h"

namespace quillet {

class Application;
class ContextMenuPresenter;
class HandlerCaller;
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
  /// Images still on their way to items of menus it built are dropped.
  ~MenuBuilder();
  MenuBuilder(const MenuBuilder&) = delete;
  MenuBuilder& operator=(const MenuBuilder&) = delete;

  /// The menu for the lines of a MenuText list: from the cache, or built
  /// now with the host-added items for `menuType` ("Menu", "PopupMenu",
  /// "ContextMenu").
  std::shared_ptr<Menu> menuFromMenuRawTextArray(const MenuLines& lines, std::string_view menuType);
  std::shared_ptr<Menu> menuFromMenuRawTextArray(const List& menuText, std::string_view menuType) {
    return menuFromMenuRawTextArray(MenuLines(menuText), menuType);
  }
  /// A new menu from the lines of a MenuText list, without host-added items;
  /// `delegate` becomes the root menu's delegate and `selector` every item's
  /// action.
  std::shared_ptr<Menu> menuWithArray(const MenuLines& lines, MenuDelegate* delegate, const MenuItem::Action& selector);
  std::shared_ptr<Menu> menuWithArray(const List& menuText, MenuDelegate* delegate, const MenuItem::Action& selector) {
    return menuWithArray(MenuLines(menuText), delegate, selector);
  }
  /// The menu cached for the same lines, moved to the front; none when
  /// absent.
  std::shared_ptr<Menu> findMenuFromCache(const MenuLines& lines) { return cache_.find(lines); }
  std::shared_ptr<Menu> findMenuFromCache(const List& menuText) { return cache_.find(menuText); }
  const MenuCache& cache() const { return cache_; }
  MenuCache& cache() { return cache_; }

  /// The image at a path ("~/" is the home folder) or URL that a MenuText
  /// "---image" line or a status-item image key names. A file or "file:"
  /// URL is read now; an "http:" or "https:" image comes from the cache now,
  /// or is fetched off the main thread and handed to `later` on the main
  /// thread (see ImageLoader::fetchImageFromURL). Neither image nor pending
  /// request when nothing can be loaded.
  ImageFetch imageWithPathOrURL(const std::string& text, ImageDelivery later);
  /// The icon of the application named `name`; none when there is none.
  std::shared_ptr<Image> iconImageWithPath(const std::string& name);

  /// Told when an image that was fetched in the background has been set on
  /// `item`, an item of the root menu `root` (itself or in a submenu), so
  /// that whoever shows `root` can show the item anew.
  using ItemImageObserver = std::function<void(Menu& root, MenuItem& item)>;
  void setItemImageObserver(ItemImageObserver observer) { itemImageObserver_ = std::move(observer); }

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

  /// Sets an "---image" line's image on `item` now, or when it arrives.
  void setItemImage(const std::shared_ptr<Menu>& root, const std::shared_ptr<MenuItem>& item, const std::string& source,
                    Size maxSize);

  struct PendingImage {
    std::weak_ptr<MenuItem> item;
    ImageRequest request;
  };
  /// The image on its way to each item, by item; a later image line for
  /// the item replaces (and so cancels) it.
  std::unordered_map<const MenuItem*, PendingImage> pendingImages_;
  ItemImageObserver itemImageObserver_;
};

}  // namespace quillet
