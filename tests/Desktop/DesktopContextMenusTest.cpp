// Context menus and their invisible carrier window, in the private X session.
// clang-format off
// GoogleTest goes before Xlib, which defines None as a macro.
#include <gtest/gtest.h>
// clang-format on

#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "Platform/desktop/DesktopContextMenus.h"
#include "Platform/desktop/GtkContextMenuWindow.h"
#include "Platform/desktop/GtkDesktopPart.h"
#include "Platform/sim/SimPlatform.h"
#include "tests/Desktop/DesktopSession.h"

namespace quillet::desktop {
namespace {

using test::pumpFor;
using test::pumpUntil;

Display* xDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

::Window xWindowOf(GtkWidget* widget) { return gdk_x11_window_get_xid(gtk_widget_get_window(widget)); }

// In root coordinates. A widget that is not realized has no GdkWindow yet and gives an all-zero
// rectangle.
GdkRectangle frameOf(GtkWidget* widget) {
  GdkRectangle frame{0, 0, 0, 0};
  if (GdkWindow* window = gtk_widget_get_window(widget)) {
    gdk_window_get_origin(window, &frame.x, &frame.y);
    frame.width = gdk_window_get_width(window);
    frame.height = gdk_window_get_height(window);
  }
  return frame;
}

// The top-level window the X server finds under the root point: what a click there would reach.
::Window windowUnder(int x, int y) {
  Display* display = xDisplay();
  // With the root as destination, x and y are absolute, and the pointer stays there afterwards.
  // The query below goes out after the warp on the same connection, so it sees the new position.
  // Its child is None over bare root, and windows whose input shape leaves out the point are
  // passed over.
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
  ::Window root = None;
  ::Window child = None;
  int rootX = 0;
  int rootY = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
  return child;
}

// The close is recorded before the hook runs, so the entry is there whatever the hook releases.
// The hook is optional, and calling an empty std::function would throw.
class Journal : public MenuDelegate {
 public:
  void menuDidClose(Menu&) override {
    events.emplace_back("didClose");
    if (onClose) {
      onClose();
    }
  }
  std::vector<std::string> events;
  std::function<void()> onClose;
};

class DesktopContextMenusTest : public test::DesktopTest {
 protected:
  void TearDown() override {
    // Menus keep a plain pointer to the journal, which is the first member to be destroyed.
    // Closing and pumping here lets late callbacks run while it still exists.
    popper.closeMenu();
    pumpFor(std::chrono::milliseconds(20));
  }

  std::shared_ptr<Menu> menuWith(const std::string& title) {
    auto menu = std::make_shared<Menu>();
    menu->delegate = &journal;
    auto made = std::make_shared<MenuItem>();
    made->title = title;
    // Stores the number of live carrier windows at the moment the action runs, which shows
    // afterwards whether the carrier was already gone.
    made->action = [this, title](MenuItem&) {
      journal.events.push_back("action " + title + " windows " + std::to_string(DesktopContextMenuWindow::liveCount()));
    };
    menu->addItem(made);
    return menu;
  }

  sim::SimSystemLog log;
  GtkLoader gtk{log, std::make_unique<GtkDesktopPart>(log)};
  // Order matters in these members: the popper comes from the loaded part, and the menus take
  // both. The cast to a reference throws if the part is of another type.
  GtkMenuPopper& popper = dynamic_cast<GtkDesktopPart&>(*gtk.loaded()).gtkPopper();
  RootRect primary{0, 0, 1280, 1024};
  // The rectangle is read through a lambda when needed, so a test can change primary after the
  // menus were built.
  DesktopContextMenus menus{gtk, popper, [this] { return primary; }};
  Journal journal;
};

TEST_F(DesktopContextMenusTest, CarrierIsOnePixelOffScreenTransparentAndGoneWhenReleased) {
  // The count covers the whole process, so the checks compare against its value at the start
  // instead of against zero.
  const int before = DesktopContextMenuWindow::liveCount();
  std::shared_ptr<ContextMenuWindow> carrier = menus.makeContextMenuWindow();
  auto* window = dynamic_cast<DesktopContextMenuWindow*>(carrier.get());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(DesktopContextMenuWindow::liveCount(), before + 1);
  GtkWidget* widget = window->widget();
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(widget); }));

  const GdkRectangle frame = frameOf(widget);
  // One pixel at (-1, -1) ends just before the screen's first pixel at (0, 0), so the window is
  // mapped without covering anything.
  EXPECT_EQ(frame.x, -1);
  EXPECT_EQ(frame.y, -1);
  EXPECT_EQ(frame.width, 1);
  EXPECT_EQ(frame.height, 1);
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(widget)));
  EXPECT_EQ(gtk_window_get_window_type(GTK_WINDOW(widget)), GTK_WINDOW_POPUP);
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(widget)));
  EXPECT_TRUE(gtk_window_get_skip_pager_hint(GTK_WINDOW(widget)));

  // Transparent: opacity 0 as the X property a compositor reads, and an alpha visual when there is one.
  EXPECT_EQ(gtk_widget_get_opacity(widget), 0.0);
  Display* display = xDisplay();
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(display, xWindowOf(widget), XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False), 0, 1,
                               False, XA_CARDINAL, &type, &format, &count, &after, &data),
            Success);
  // A property that is not set also returns Success, but with a count of 0 and no data, so this
  // has to hold before data is read.
  ASSERT_EQ(count, 1U);
  // Xlib hands out 32-bit properties as an array of longs, even where a long has 64 bits, hence
  // the cast.
  EXPECT_EQ(*reinterpret_cast<unsigned long*>(data), 0U);
  XFree(data);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
    EXPECT_EQ(gtk_widget_get_visual(widget), rgba);
  }

  // GObject sets this pointer to null when the widget is disposed of. The live count must drop at
  // once on release, while the widget itself may need some turns of the main loop.
  void* watched = widget;
  g_object_add_weak_pointer(G_OBJECT(widget), &watched);
  carrier.reset();
  EXPECT_EQ(DesktopContextMenuWindow::liveCount(), before);
  EXPECT_TRUE(pumpUntil([&] { return watched == nullptr; }));
  // If the widget outlived the wait, it would later write through a pointer to this local
  // variable, so the registration is withdrawn.
  if (watched != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(widget), &watched);
  }
}

TEST_F(DesktopContextMenusTest, CarrierLetsThePointerThrough) {
  std::shared_ptr<ContextMenuWindow> carrier = menus.makeContextMenuWindow();
  GtkWidget* widget = dynamic_cast<DesktopContextMenuWindow&>(*carrier).widget();
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(widget); }));
  // Off the screen nothing can be clicked: the window is brought where the pointer can reach it.
  gtk_window_move(GTK_WINDOW(widget), 40, 40);
  // The move is a request to the X server, so the new position is awaited before the pointer is
  // sent there.
  ASSERT_TRUE(pumpUntil([&] { return frameOf(widget).x == 40 && frameOf(widget).y == 40; }));
  const ::Window xid = xWindowOf(widget);
  EXPECT_NE(windowUnder(40, 40), xid);

  // The same window with a full input shape is found there: the check above sees the shape.
  gtk_widget_input_shape_combine_region(widget, nullptr);
  // A popup is a direct child of the root, so its own id comes back from the query. Each turn
  // moves the pointer and asks again until the server has applied the new shape.
  EXPECT_TRUE(pumpUntil([&] { return windowUnder(40, 40) == xid; }, std::chrono::seconds(2)));
}

TEST_F(DesktopContextMenusTest, MenuAppearsAtTheConvertedRootPoint) {
  struct Case {
    const char* name;
    RootRect primary;
    Point location;
    int rootX;
    int rootY;
  };
  // Locations count upwards from the lower left corner of the primary rectangle, root points
  // downwards from the top. In the first case y is 0 + 1024 - 200 = 824. In the second x is 200 +
  // 50 = 250 and y is 100 + 600 - 100 = 600.
  const Case cases[] = {
      {"primary fills the screen", {0, 0, 1280, 1024}, {100, 200}, 100, 824},
      {"primary is offset", {200, 100, 800, 600}, {50, 100}, 250, 600},
  };
  std::shared_ptr<ContextMenuWindow> carrier = menus.makeContextMenuWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    primary = c.primary;
    menus.popUpContextMenu(menuWith("Item"), c.location, *carrier);
    ASSERT_TRUE(pumpUntil([this] {
      GtkWidget* menu = popper.shownMenu();
      return menu != nullptr && gtk_widget_get_mapped(gtk_widget_get_toplevel(menu));
    }));
    const GdkRectangle frame = frameOf(gtk_widget_get_toplevel(popper.shownMenu()));
    // Eight pixels either way are accepted, so an expected x of 100 passes from 92 to 108. A
    // missed flip of y would be off by hundreds.
    EXPECT_NEAR(frame.x, c.rootX, 8);
    EXPECT_NEAR(frame.y, c.rootY, 8);
  }
}

TEST_F(DesktopContextMenusTest, CarrierReleasedOnCloseIsGoneBeforeTheActionRuns) {
  const int before = DesktopContextMenuWindow::liveCount();
  std::shared_ptr<ContextMenuWindow> carrier = menus.makeContextMenuWindow();
  // The host lets go of the carrier when its menu closes.
  journal.onClose = [&carrier] { carrier.reset(); };
  menus.popUpContextMenu(menuWith("Chosen"), Point{300, 500}, *carrier);
  ASSERT_TRUE(pumpUntil([this] {
    GtkWidget* menu = popper.shownMenu();
    return menu != nullptr && gtk_widget_get_mapped(gtk_widget_get_toplevel(menu));
  }));
  GtkWidget* menu = popper.shownMenu();
  // The list belongs to the caller and is freed below; the widgets in it stay with the menu.
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  ASSERT_NE(items, nullptr);
  // TRUE makes the menu shell close as part of the activation, as a user's click would.
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), GTK_WIDGET(items->data), TRUE);
  g_list_free(items);
  ASSERT_TRUE(pumpUntil([this] { return journal.events.size() >= 2; }));
  // The action has to see the count from before the carrier was made. Had the carrier still been
  // alive, the entry would end in one more.
  EXPECT_EQ(journal.events, (std::vector<std::string>{"didClose", "action Chosen windows " + std::to_string(before)}));
  EXPECT_EQ(carrier, nullptr);
}

}  // namespace
}  // namespace quillet::desktop
