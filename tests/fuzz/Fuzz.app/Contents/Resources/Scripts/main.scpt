-- A hostile utility: every handler sends random parameters to the host's
-- inbound commands and answers with a random result record. The driver
-- (quillet_fuzz) hands over the table of inbound commands and the list of
-- result keys in doFuzzSetup, then calls doFuzzCase once a round with the
-- round's seed; every random choice comes from math.random, reseeded there,
-- so a seed and a case replay the same run.
--
-- Sizes are bounded so a round stays fast, and nothing here loops without
-- end: the host is what is being tried, not the interpreter.

local commands = {}      -- rows { class, id, shape, min, max, served }
local resultKeys = {}    -- names, in the host's order
local resourcePath = ""  -- the bundle's Resources folder
local intensity = 1      -- 1 for the short pass, higher for long runs
local depth = 0          -- nested handler calls
local budget = 0         -- sends left in this round
local sharedLeft = 0     -- shared tables left in this round: each costs the
                         -- converter up to its limit, so a round stays short
local serial = 0         -- numbers the commands started in a run

local MAX_DEPTH = 4

local function chance(p) return math.random() < p end
local function pick(list) return list[math.random(#list)] end

-- Names the host looks for inside parameters and records, so random
-- requests reach past the first check.
local words = {
  -- list, record, number and text operations
  "addobject", "addobjectsfromarray", "addobjectsfromlist", "appendtexttoeveryitem", "containsobject",
  "count", "grep", "head", "indexofobject", "insertaftereveryitem", "insertaftertheitem",
  "insertbeforeeveryitem", "insertbefortheitem", "isequaltoarray", "isequaltolist", "join", "length",
  "notgrep", "objectatindex", "pop", "prependindextoeveryitem", "prependtexttoeveryitem", "push",
  "removeallobjects", "removelastobject", "removeobject", "removeobjectsinarray", "removeobjectsinlist",
  "replacetexttoeveryitem", "setarray", "setlist", "shift", "sort", "tail", "trim", "uniq", "unshift",
  "allkeys", "allkeysforobject", "allvalues", "isequaltodictionary", "isequaltorecord", "objectforkey",
  "removeobjectforkey", "removeobjectsforkeys", "setdict", "setdictionary", "setobjectforkey",
  "+", "-", "*", "/", "not", "append", "compare", "caseInsensitiveCompare",
  "localizedCaseInsensitiveCompare", "localizedStandardCompare",
  -- text, URL, path and regular-expression operations
  "capitalizedstring", "lowercasestring", "uppercasestring", "printfint", "printffloat", "printfdouble",
  "htmlspecialchars", "decodehtmlspecialchars", "encodeuricomponent", "decodeuricomponent", "parseurl",
  "utf8", "utf-16", "sjis", "eucjp", "jis", "unicode",
  "exists", "isabsolutepath", "isdirectory", "lastpathcomponent", "pathextension",
  "stringbyabbreviatingwithtildeinpath", "stringbyappendingpathcomponent", "stringbyappendingpathextension",
  "stringbydeletinglastpathcomponent", "stringbydeletingpathextension", "stringbyexpandingtildeinpath",
  "stringbyresolvingsymlinksinpath", "stringbystandardizingpath", "stringsbyappendingpaths",
  "capture", "componentsmatchedbyregex", "componentsseparatedbyregex", "ismatched", "ismatchedbyregex",
  "matchedlist", "replace", "split", "stringbymatching", "stringbyreplacingoccurrencesofregex",
  -- fields of the records the host reads
  "handler", "sec", "userinfo", "commandpath", "argvlist", "currentdirectory", "interval", "outputtype",
  "error", "name", "url", "action", "appname", "notificationlist", "enable", "title", "html", "frame",
  "windowname", "menubaritemlength",
}

-- Names of the few variables every command shares, so stores and reads meet.
local storeNames = { "d", "prefs", "", "D", "x" }
local variableNames = { "v", "list", "n", "t", "rec", "" }
local handlerNames = { "Fuzz", "fuzz", "FUZZ", "Missing", "", "Fuzz-1", "Fuzz\0x" }

local formats = { "%d", "%05d", "%x", "%.2f", "%g", "%e", "%s", "%n", "%%", "%*d", "%.999999f", "%ld", "%lld",
  "%d : ", "%-+ #0123456789.1234567890d", "%" }
local patterns = { "a", ".*", "(a)(b)?", "[", "(", "\\", "(?<n>x)", "$1", "\\1", "(.)\\1", "^$", "\\p{L}+",
  "(a|b)*c", "x{2,3}", "(?i)A", "[\\s\\S]", "\0", "$", "$9" }
local menuLines = { "---", "---submenu", "---end submenu", "---separatorItem", "---disable", "---state on",
  "---state mixed", "---state -1", "---tag 7", "---tag x", "---title T", "---html <b>x</b>", "---baseURL file:///",
  "---fontSize 0", "---fontSize 1e9", "---image dot.png", "---icon /", "---imageMaxWidth -5",
  "---imageMaxHeight 1e30", "---contextMenuPositionX 1e308", "---contextMenuPositionY nan", "Item", "" }
local badUtf8 = { "\xff", "\xc3", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "a\0b", "\0",
  "\x1b[2J", "\r\n", "\u{202e}", "\u{10ffff}", "é", "日本語" }
local codes = { "msng", "null", "true", "fals", "usrf", "list", "reco", "utxt", "TEXT", "long", "doub", "enum",
  "type", "bool", "----", "\0\0\0\0", "\xff\xff\xff\xff", "    ", "Dict", "psbr" }

local randomValue
-- While set, values are of the kinds the host converts: a result holding
-- one that does not convert is not applied at all, so most results are tame.
local tame = false

local function randomInteger()
  return pick({ 0, 1, -1, 2, 3, 7, 100, -100, 2147483647, -2147483648, 2147483648, -2147483649,
    math.maxinteger, math.mininteger, 9007199254740993, 255, 65536, math.random(-1000, 1000) })
end

local function randomFloat()
  return pick({ 0.0, -0.0, 0.5, -1.5, 1 / 0, -1 / 0, 0 / 0, 1e308, -1e308, 5e-324, 2.5, 1e-7, 3.4e38, 3.5e38,
    2147483647.5, 1e19, math.random() * 100 })
end

local function randomPath()
  return pick({ resourcePath .. "/dot.png", resourcePath .. "/huge.png", resourcePath .. "/cut.png",
    resourcePath, "dot.png", "/", "/nonexistent/x", "~", "~/x", "~nobody/x", "..", ".", "", "//a//b/../c",
    "file:///nonexistent.png", "file://" .. resourcePath .. "/dot.png", "http://fuzz.invalid/x.png",
    "https://fuzz.invalid/", "/dev/null", "/proc/self", "a/b.c.d", "x.", ".hidden" })
end

local function randomText()
  local r = math.random(12)
  if r == 1 then return pick(words)
  elseif r == 2 then return pick(badUtf8)
  elseif r == 3 then return pick(formats)
  elseif r == 4 then return pick(patterns)
  elseif r == 5 then return pick(menuLines)
  elseif r == 6 then return randomPath()
  elseif r == 7 then return tostring(randomInteger())
  elseif r == 8 then return " 3 apples"
  elseif r == 9 then
    -- Huge, within reason.
    if chance(0.05 * intensity) then return string.rep(pick({ "a", "é", "\xff", "%d", "---" }), math.random(70000)) end
    return string.rep(pick(words), math.random(20))
  elseif r == 10 then
    local t = {}
    for i = 1, math.random(0, 12) do t[i] = string.char(math.random(0, 255)) end
    return table.concat(t)
  elseif r == 11 then return pick(words) .. pick(badUtf8) .. pick(words)
  end
  return pick(storeNames)
end

local function randomCode() return quillet.code(pick(codes)) end

local function deepTable(levels)
  local t = { 1 }
  for _ = 1, levels do
    if chance(0.5) then t = { t } else t = { k = t } end
  end
  return t
end

local function cyclicTable()
  local t = { 1, 2 }
  if chance(0.5) then
    t[3] = t
  else
    local r = { a = 1 }
    r.self = { r }
    t[3] = r
  end
  return t
end

-- A table shared by every slot of the next level: small to make, but its
-- expansion doubles with each level.
local function sharedTable(levels)
  local t = { "x" }
  for _ = 1, levels do t = { t, t } end
  return t
end

local function randomList(level)
  local t = {}
  for i = 1, math.random(0, 6) do t[i] = randomValue(level + 1) end
  return t
end

local function randomRecord(level)
  local t = {}
  for _ = 1, math.random(0, 5) do
    local key = chance(0.7) and pick(words) or randomText()
    if chance(0.2) then key = key:upper() end
    t[key] = randomValue(level + 1)
  end
  if next(t) == nil or chance(0.2) then return quillet.record(t) end
  return t
end

local function keyedRecord(level)
  local t = {}
  for _ = 1, math.random(0, 3) do t[pick(codes)] = randomValue(level + 1) end
  if chance(0.5) then
    local usrf = {}
    for i = 1, math.random(0, 5) do usrf[i] = chance(0.7) and randomText() or randomValue(level + 1) end
    t.usrf = usrf
  end
  if chance(0.1) then t[pick({ "abc", "abcde", "" })] = 1 end
  return quillet.keyed(t)
end

local function oddTable()
  local r = math.random(8)
  if r == 1 then return { [2] = "gap" }
  elseif r == 2 then return { 1, 2, x = 3 }
  elseif r == 3 then return { [1.5] = "x" }
  elseif r == 4 then return { [true] = 1 }
  elseif r == 5 then return setmetatable({}, { __index = function() error("index") end })
  elseif r == 6 then return setmetatable({ 1, 2 }, { __len = function() return 1e9 end })
  elseif r == 7 then return { print, coroutine.create(function() end) }
  end
  return quillet.record({ [1] = "one" })
end

function randomValue(level)
  level = level or 0
  if level > 4 then
    return pick({ 1, "x", quillet.missing, 0.5 })
  end
  local r = math.random(100)
  if r <= 15 then return randomText()
  elseif r <= 28 then return randomInteger()
  elseif r <= 36 then return randomFloat()
  elseif r <= 38 then return chance(0.5)
  elseif r <= 41 then return quillet.missing
  elseif r <= 43 then return quillet.null
  elseif r <= 46 then return randomCode()
  elseif r <= 60 then return randomList(level)
  elseif r <= 72 then return randomRecord(level)
  elseif r <= 75 then return keyedRecord(level)
  elseif tame and r <= 84 then return randomList(level)
  elseif r <= 77 then return deepTable(math.random(190, 230))
  elseif r <= 79 then return cyclicTable()
  elseif r <= 83 then return oddTable()
  elseif r <= 84 then return print
  elseif r == 85 and sharedLeft > 0 and chance(0.1 * intensity) then
    sharedLeft = sharedLeft - 1
    -- Small enough to convert, or now and then in long runs past the
    -- converter's limit, where it gives up after a million values (seconds
    -- under the sanitizers); in between the host would only grind through
    -- the million values.
    return sharedTable(intensity > 1 and chance(0.05) and 21 or math.random(8, 14))
  elseif r <= 88 then return { pick(menuLines), pick(menuLines), randomText() }
  end
  return nil
end

-- A parameter for a command of the given shape: mostly of that shape, so the
-- command's own code runs, sometimes of any other.
local randomResult

local function parameterFor(row)
  if chance(0.15) then return randomValue(0) end
  if row.id == "Hndl" and chance(0.7) then return randomResult() end
  if row.shape == "record" then
    local record = randomRecord(0)
    if chance(0.5) then record.handler = pick(handlerNames) end
    if row.class == "Cmd_" or chance(0.2) then
      serial = serial + 1
      record.commandpath = chance(0.8) and ("/fuzz/program-" .. serial) or randomValue(1)
      if chance(0.7) then record.handler = pick(handlerNames) end
      if chance(0.3) then record.interval = randomFloat() end
      if chance(0.2) then record.outputtype = pick({ "error", "ERROR", "output", 1 }) end
      if chance(0.5) then record.argvlist = chance(0.8) and randomList(1) or randomValue(1) end
      if chance(0.3) then record.name = pick({ "job", "JOB", 1, 1.0 }) end
    end
    return record
  elseif row.shape == "list" then
    local maxLength = row.max < 0 and row.min + 4 or math.min(row.max, row.min + 4)
    local length = math.random(row.min, maxLength)
    if chance(0.1) then length = math.max(0, row.min - 1) end
    local list = {}
    for i = 1, length do
      local r = math.random(10)
      if i == 1 and row.class == "Dict" then list[i] = chance(0.9) and pick(storeNames) or randomValue(1)
      elseif i == 2 and row.class == "Dict" then list[i] = chance(0.9) and pick(variableNames) or randomValue(1)
      elseif r <= 4 then list[i] = pick(words)
      elseif r == 5 then list[i] = pick(formats)
      elseif r == 6 then list[i] = pick(patterns)
      else list[i] = randomValue(1) end
    end
    if length == 1 and chance(0.3) then return list[1] end
    return list
  elseif row.shape == "none" then
    if chance(0.5) then return nil end
  end
  return randomValue(0)
end

local function sync() quillet.send("Fuzz", "Sync") end

local oddCalls = {
  function() return quillet.send() end,
  function() return quillet.send("Dict") end,
  function() return quillet.send(1234, 5678) end,
  function() return quillet.send("Dic", "SetV", { "d", "v", 1 }) end,
  function() return quillet.send("Dict\0", "SetV", { "d", "v", 1 }) end,
  function() return quillet.send("Dict", "SetV", { "d", "v", 1 }, "extra", {}) end,
  function() return quillet.send(quillet.code("Dict"), quillet.code("GetV"), { "d", "v" }) end,
  function() return quillet.send(setmetatable({}, { __tostring = function() return "Dict" end }), "GetV") end,
  function() return quillet.send(pick(badUtf8), pick(badUtf8)) end,
}

local function send(row)
  if budget <= 0 then return end
  budget = budget - 1
  if chance(0.03) then
    pcall(pick(oddCalls))
    sync()
    return
  end
  local class, id = row.class, row.id
  if chance(0.02) then class = class:lower() end
  local parameter = parameterFor(row)
  local ok, reply
  if chance(0.05) then
    -- From a coroutine, which may yield between commands.
    local co = coroutine.wrap(function()
      local result = table.pack(pcall(quillet.send, class, id, parameter))
      coroutine.yield(table.unpack(result, 1, result.n))
      return pcall(quillet.send, class, id, parameter)
    end)
    ok, reply = co()
    if chance(0.5) then pcall(co) end
  else
    ok, reply = pcall(quillet.send, class, id, parameter)
  end
  if ok and type(reply) == "table" and chance(0.3) then
    -- Hand the host's own answer back to it.
    pcall(quillet.send, row.class, row.id, { pick(storeNames), pick(variableNames), reply })
  end
  sync()
end

-- Terminating keys end the host instance; keep them rare so rounds go on.
local ending = { quit = 0.004, init = 0.002, quitaftersec = 0.004 }

local function resultValue(key)
  local p = ending[key]
  if p then
    if chance(p) then return pick({ 1, "1", 0.5, 1e-9, true }) end
    return pick({ 0, "0", quillet.missing, "x", {}, false, -0.0, "0.9" })
  end
  local r = math.random(10)
  if r <= 2 then return pick({ 0, 1, true, false, "1", " 3 apples", -5 }) end
  if r == 3 then return randomFloat() end
  if r == 4 then
    local lines = {}
    for i = 1, math.random(0, 8) do lines[i] = chance(0.6) and pick(menuLines) or randomText() end
    return lines
  end
  if r == 5 or r == 6 then
    local record = { handler = pick(handlerNames), sec = pick({ 0.1, 0.3, 0.05, 1e-9, -1, 0, "0.2", 1 / 0 }) }
    if chance(0.5) then record.userinfo = randomValue(1) end
    if chance(0.4) then
      serial = serial + 1
      record.commandpath = "/fuzz/result-" .. serial
      record.name = pick({ "job", 1, "x" })
    end
    return record
  end
  return randomValue(0)
end

function randomResult()
  local r = math.random(100)
  if r <= 4 then return randomValue(0) end
  if r <= 6 then return cyclicTable() end
  if r <= 7 then return keyedRecord(0) end
  local result = {}
  local everyKey = chance(0.1)
  tame = chance(0.8)
  for _, key in ipairs(resultKeys) do
    if everyKey or chance(0.12) then
      local name = key
      if chance(0.2) then name = key:upper() elseif chance(0.1) then name = key:sub(1, 1):upper() .. key:sub(2) end
      result[name] = resultValue(key)
    end
  end
  if chance(0.1) then result[pick(words)] = randomValue(0) end
  tame = false
  return result
end

local function fuzzSends(count)
  if #commands == 0 then return end
  for _ = 1, count do
    local row = pick(commands)
    if row.class == "Vrax" or row.class == "VRAX" then
      -- Nested handlers and results applied at once: fine, but one level at a time.
      if depth < MAX_DEPTH then send(row) end
    else
      send(row)
    end
  end
end

local function maybeRaise()
  if not chance(0.03) then return end
  local r = math.random(6)
  if r == 1 then error("fuzz error " .. randomText())
  elseif r == 2 then error({ number = randomInteger(), message = randomText() })
  elseif r == 3 then error({ number = randomFloat() })
  elseif r == 4 then error(setmetatable({}, { __tostring = function() return randomText() end }))
  elseif r == 5 then error(setmetatable({}, { __tostring = function() error("again") end }))
  elseif r == 6 and chance(0.5) then coroutine.yield(randomValue(0))
  end
  error(randomValue(0))
end

-- Garbage whose finalizer sends a command: it runs whenever the collector
-- gets to it, in the middle of whatever the host is converting. When that
-- is depends on the interpreter's string hashing, which changes from run to
-- run, so the finalizer draws no random number and sends only commands
-- that change nothing the rest of the run could see.
local gcSends = 0
local harmless = {
  { "Text", "Util", { "uppercasestring", "gc" } },
  { "Text", "Regx", { "ismatched", "gc", "(g)(c)?" } },
  { "Text", "Path", { "lastpathcomponent", "/a/gc" } },
  { "Info", "TApp" },
}
local function leaveGarbage()
  if not chance(0.05) then return end
  local call = pick(harmless)
  setmetatable({}, { __gc = function()
    if gcSends > 0 then
      gcSends = gcSends - 1
      pcall(quillet.send, call[1], call[2], call[3])
    end
  end })
  if chance(0.2) then collectgarbage("step") end
end

-- Globals of random values, written back into main.scpt when the host
-- ends and read again by the next instance.
local function keepSomething()
  if chance(0.1) then
    _G["fz_kept_" .. math.random(8)] = chance(0.9) and randomValue(0) or nil
  end
end

-- The body of every handler.
local function fuzzHandler(sends)
  sync()
  if depth >= MAX_DEPTH or budget <= 0 then
    return chance(0.5) and randomResult() or nil
  end
  depth = depth + 1
  local ok, result = pcall(function()
    fuzzSends(math.random(0, sends))
    leaveGarbage()
    keepSomething()
    maybeRaise()
    return randomResult()
  end)
  depth = depth - 1
  if not ok then error(result, 0) end
  if chance(0.03) then return result, randomValue(0) end
  return result
end

function doFuzzSetup(commandRows, keys, seed, resources, level)
  commands, resultKeys = {}, {}
  for i, row in ipairs(commandRows) do
    commands[i] = { class = row.class, id = row.id, shape = row.shape, min = row.min, max = row.max }
  end
  for i, key in ipairs(keys) do resultKeys[i] = key end
  resourcePath = resources
  intensity = level
  math.randomseed(seed)
  budget = 40
  depth = 0
  return nil
end

function doFuzzCase(case, seed)
  math.randomseed(seed)
  budget = 50 + 20 * intensity
  sharedLeft = 1
  gcSends = 3
  depth = 0
  return fuzzHandler(40)
end

-- The handlers the host calls on its own.
function doInit() return fuzzHandler(6) end
function doRun() return fuzzHandler(6) end
function doReopen() return fuzzHandler(4) end
function doQuit() return fuzzHandler(3) end
function doClickMenuBarItem() return fuzzHandler(4) end
function doDoubleClickMenuBarItem() return fuzzHandler(4) end
function doRightClickMenuBarItem() return fuzzHandler(4) end
function doSelectMenuItem() return fuzzHandler(4) end
function doMenuDidClose() return fuzzHandler(2) end
function doIdle() return fuzzHandler(2) end
function doAfterSecFuzz() return fuzzHandler(3) end
function doHandlerFuzz() return fuzzHandler(4) end
function doCommandResultFuzz() return fuzzHandler(3) end
function DOHANDLERFUZZ() return fuzzHandler(1) end
