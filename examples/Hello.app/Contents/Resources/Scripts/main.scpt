-- Hello: a clock in the status bar. The title shows the time in the zone you
-- choose from the item's menu; a right click on the item opens a small
-- context menu for a quick switch. Try it in a terminal with
--   quillet Hello.app
-- and the console's commands ("help" lists them; docs/CONSOLE.md tells more).
--
-- Every handler gets its own arguments, then the active application's record
-- and the host's record.

-- Globals are written back into this file when Quillet quits, so the chosen
-- zone and the seconds setting survive a relaunch.
zone = 1
showSeconds = false

-- The zone items carry their index here as their menu tag, so a choice is
-- recognised by its tag, whatever the item's title says.
local zones = {
  { title = "Local time" },
  { title = "UTC", offset = 0 },
  { title = "UTC-5", offset = -300 },
  { title = "UTC+1", offset = 60 },
  { title = "UTC+5:30", offset = 330 },
  { title = "UTC+9", offset = 540 },
}

-- Locals of the main chunk live as long as the script stays loaded and,
-- unlike globals, are not saved.
local shownTitle
local shownDay

local function currentZone()
  return zones[zone] or zones[1]
end

local function zoneDate(format)
  local z = currentZone()
  if z.offset then
    return os.date("!" .. format, os.time() + z.offset * 60)
  end
  return os.date(format)
end

local function clockTitle()
  local time = zoneDate(showSeconds and "%H:%M:%S" or "%H:%M")
  local z = currentZone()
  if z.offset then
    return z.title .. " " .. time
  end
  return time
end

-- Seconds in the title need a tick every second; minutes do with fewer.
local function tickInterval()
  return showSeconds and 1 or 15
end

local function append(list, ...)
  for _, line in ipairs({ ... }) do
    list[#list + 1] = line
  end
end

-- The item's menu as MenuText: one line per item, "---" lines change the
-- item above them.
local function clockMenu()
  local lines = {}
  append(lines, "Today", "---html <b>" .. zoneDate("%A") .. "</b> " .. zoneDate("%d %B %Y"), "---disable")
  append(lines, "Zone", "---submenu")
  for index, z in ipairs(zones) do
    append(lines, z.title, "---tag " .. index)
    if index == zone then
      append(lines, "---state on")
    end
  end
  append(lines, "---end submenu", "Show seconds")
  if showSeconds then
    append(lines, "---state on")
  end
  append(lines, "Refresh", "---separatorItem", "Say hello")
  return lines
end

-- A result that shows the current time and menu, with `extra` keys added.
local function refreshed(extra)
  local result = extra or {}
  shownTitle = clockTitle()
  shownDay = zoneDate("%Y-%m-%d")
  result.menubaritemtitle = shownTitle
  result.menuitemlist = clockMenu()
  return result
end

function doInit(activeApp, host)
  -- The variable store outlives the run because the result sets savedict.
  local launches = quillet.send("Dict", "GetV", { "hello", "launches", 0 }) + 1
  quillet.send("Dict", "SetV", { "hello", "launches", launches })
  return refreshed({
    savedict = 1,
    menubaritemtooltip = "Hello clock, launched " .. launches .. (launches == 1 and " time" or " times"),
    menubaritemimage = host.resourcesFolderPath .. "clock.png",
    menubaritemimagemaxheight = 16,
    -- The host adds these items below the script's own, in the item's menu
    -- only: the context menu stays short.
    autoaddlaunchautomaticallyonloginmenuitem = 1,
    autoaddversionmenuitem = 1,
    autoaddquitmenuitem = 1,
    autoaddlaunchautomaticallyonloginmenuitemmenutype = { "Menu" },
    autoaddversionmenuitemmenutype = { "Menu" },
    autoaddquitmenuitemmenutype = { "Menu" },
  })
end

function doRun(activeApp, host)
  -- Command-Option-M (Super-Alt-M on Linux) shows the menu from anywhere;
  -- the console presses it with "key cmd+opt+m".
  return {
    idlesec = tickInterval(),
    hotkeylist = { { name = "menu", keychar = "m", modifierkeylist = { "command", "option" } } },
  }
end

function doHotKeyMenu(activeApp, host)
  return { popupmenuitemlist = clockMenu() }
end

-- The clock's tick: the title when it changes, the menu only when its date
-- line does.
function doIdle(activeApp, host)
  if zoneDate("%Y-%m-%d") ~= shownDay then
    return refreshed()
  end
  local title = clockTitle()
  if title == shownTitle then
    return {}
  end
  shownTitle = title
  return { menubaritemtitle = title }
end

function doSelectMenuItem(title, tag, activeApp, host)
  if tag >= 1 and tag <= #zones then
    zone = tag
  elseif title == "Show seconds" then
    showSeconds = not showSeconds
    return refreshed({ idlesec = tickInterval() })
  elseif title == "Say hello" then
    -- Ask the host to run another handler; its result is applied before
    -- this one goes on.
    local who = activeApp.localizedName
    quillet.send("Vrax", "RunH", { handler = "Greet", who = type(who) == "string" and who or "nobody" })
  end
  -- "Refresh" and the rest only show the time again.
  return refreshed()
end

function doRightClickMenuBarItem(activeApp, host)
  -- Shown at the mouse pointer, 0.1 s after this result.
  local lines = { "Quick switch", "---disable" }
  for index = 1, 2 do
    append(lines, zones[index].title, "---tag " .. index)
    if index == zone then
      append(lines, "---state on")
    end
  end
  append(lines, "---separatorItem", "Refresh")
  return { contextmenuitemlist = lines }
end

function doHandlerGreet(request, activeApp, host)
  local me = quillet.send("Info", "TApp")
  return { menubaritemtooltip = "Hello, " .. request.who .. ", from " .. me.fileName }
end
