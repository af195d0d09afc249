-- Hello: a small utility that shows what a Quillet script can do.
-- Every handler gets its own arguments, then the active application's
-- record and the host's record.

clicks = 0          -- top-level values survive from call to call
greeting = "Hello"

function doInit(activeApp, host)
  -- The variable store outlives the run when a result sets savedict.
  local launches = quillet.send("Dict", "GetV", { "hello", "launches", 0 }) + 1
  quillet.send("Dict", "SetV", { "hello", "launches", launches })
  quillet.send("Debu", "gLog", "Hello has been launched " .. launches .. " time(s); press Ctrl-C to quit")
  return {
    savedict = 1,
    menubaritemtitle = greeting,
    menuitemlist = { "Say hello", "Count clicks", "---", "About" },
  }
end

function doRun(activeApp, host)
  local schemes = table.concat(host.URLSchemeList, ", ")
  return { result = "running from " .. host.scriptsFolderPath .. " (URL schemes: " .. schemes .. ")" }
end

function doClickMenuBarItem(activeApp, host)
  clicks = clicks + 1
  return { menubaritemtitle = greeting .. " (" .. clicks .. ")" }
end

function doSelectMenuItem(title, tag, activeApp, host)
  if title == "Say hello" then
    -- Ask the host to run another handler, which answers before we go on.
    quillet.send("Vrax", "RunH", { handler = "Greet", who = activeApp.localizedName or "nobody" })
    return { result = "greeted" }
  elseif title == "Count clicks" then
    return { result = "clicks so far: " .. clicks }
  end
  return { result = "chose " .. title .. " (tag " .. tag .. ")" }
end

function doHandlerGreet(request, activeApp, host)
  local me = quillet.send("Info", "TApp")
  return { result = greeting .. ", " .. request.who .. ", from " .. me.fileName }
end
