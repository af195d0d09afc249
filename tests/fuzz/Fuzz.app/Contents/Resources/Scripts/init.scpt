-- Run when a result asks for "init": the host then quits.
function doInit(activeApp, host)
  return { menubaritemtitle = "init", savedict = 1, debuglog = 1 }
end
