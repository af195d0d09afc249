-- Panel: a small web-view window that talks to this script. Choose
-- "Open panel" from the item's menu: the window opens below the pointer and
-- its page asks the script for a greeting through Quillet.runHandler, counts
-- clicks through a "vrax:" link and closes itself through another. Try it
-- with
--   quillet Panel.app
-- (docs/SCRIPTING.md, "Web-view windows", explains every key used here).

-- Saved into this file when Quillet quits: the count survives a relaunch.
clicks = 0

-- The page. Quillet.runHandler("greet", value) runs doHandlerFromJavaScriptgreet
-- below and returns the "result" of its record, while the page waits.
local page = [[
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Panel</title>
<style>
  body { font: 14px sans-serif; margin: 14px; background: #f7f5f0; color: #222; }
  h1 { font-size: 15px; margin: 0 0 10px; }
  #reply { margin: 10px 0; padding: 8px; background: #fff; border: 1px solid #ccc; border-radius: 4px; }
  a { color: #0a5ab0; margin-right: 14px; }
</style></head>
<body>
  <h1>A page that talks to its script</h1>
  <input id="who" value="panel" size="12"> <button onclick="ask()">Ask the script</button>
  <div id="reply">...</div>
  <a href="vrax:count?by=1">Count a click</a>
  <a href="vrax:close">Close</a>
  <script>
    function ask() {
      var reply = Quillet.runHandler("greet", { who: document.getElementById("who").value });
      document.getElementById("reply").textContent = reply.text + " (clicks: " + reply.clicks + ")";
    }
    ask();
  </script>
</body></html>
]]

local function panelRecord()
  return {
    name = "panel",
    title = "Panel",
    stylelist = { "titled", "closable" },
    level = "floating",
    initialwidth = 360,
    initialheight = 170,
    -- Centred under the pointer, just below a panel at the top of the screen.
    initialx = "cursor",
    initialy = 40,
    -- The window comes back where the user last left it.
    frameautosavename = "Panel",
    frameusingname = "Panel",
    html = page,
    visible = 1,
    activate = 1,
  }
end

function doInit(activeApp, host)
  return {
    menubaritemtitle = "Panel",
    menuitemlist = { "Open panel", "Close panel" },
    autoaddquitmenuitem = 1,
  }
end

function doSelectMenuItem(title, tag, activeApp, host)
  if title == "Open panel" then
    return { webviewwindow = panelRecord() }
  elseif title == "Close panel" then
    return { webviewwindow = { name = "panel", visible = 0 } }
  end
  return {}
end

-- Quillet.runHandler("greet", { who = ... }) from the page.
function doHandlerFromJavaScriptgreet(value, activeApp, host)
  local who = type(value) == "table" and value.who or "nobody"
  return { result = { text = "Hello, " .. tostring(who) .. ", from the script", clicks = clicks } }
end

-- "vrax:count?by=1": every query key holds a list of its values.
function doURLcount(query, activeApp, host)
  clicks = clicks + (tonumber(query.by and query.by[1]) or 1)
  -- Runs in the page now; the page shows the new count.
  return { webviewwindow = { name = "panel", javascript = "ask()" } }
end

-- "vrax:close": the page closes its own window (hidden, kept for next time).
function doURLclose(query, activeApp, host)
  return { webviewwindow = { name = "panel", visible = 0 } }
end
