// The status bar, menus and context menus of the sim: the in-memory ones of
// Platform/memory, whose user actions (clicks, choices, closing a menu) the
// tests call, under the names the tests know them by.
#pragma once

#include "Platform/memory/MemoryContextMenus.h"
#include "Platform/memory/MemoryStatusBar.h"
#include "Platform/memory/MenuTracker.h"
#include "Platform/sim/SimHostTrace.h"

namespace quillet::sim {

using memory::MenuKind;
using SimChange = memory::Change;
using SimMenuTracker = memory::MenuTracker;
using SimStatusItem = memory::MemoryStatusItem;
using SimStatusBar = memory::MemoryStatusBar;
using SimContextMenuWindow = memory::MemoryContextMenuWindow;
using SimContextMenus = memory::MemoryContextMenus;

}  // namespace quillet::sim
