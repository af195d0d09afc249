// The trailing records as views of kept base tables against the same records
// built fresh for each call: every snippet below runs on both, and what it
// returns must be the same.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Library/TextForm.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/EventManager.h"
#include "ScriptEngine/ScriptEngine.h"
#include "ScriptEngine/lua/LuaEngine.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

// A dump that shows what a script can see through the ordinary functions:
// keys sorted, numbers with their kind, the marks of records.
constexpr const char* kHelpers = R"lua(
function dump(v)
  local t = type(v)
  if t == 'number' then return math.type(v) .. ':' .. tostring(v) end
  if t == 'string' then return string.format('%q', v) end
  if t ~= 'table' then return t .. ':' .. tostring(v) end
  local mt = getmetatable(v)
  local parts = { mt == nil and 'plain' or tostring(rawget(mt, '__name')) }
  local entries = {}
  for k, item in pairs(v) do entries[#entries + 1] = dump(k) .. '=' .. dump(item) end
  table.sort(entries)
  for _, e in ipairs(entries) do parts[#parts + 1] = e end
  return '{' .. table.concat(parts, ',') .. '}'
end
-- The way a JSON writer walks a value: arrays by # and index, objects by pairs.
function json(v)
  if type(v) ~= 'table' then return type(v) == 'string' and ('"' .. v .. '"') or tostring(v) end
  if #v > 0 then
    local items = {}
    for i = 1, #v do items[i] = json(v[i]) end
    return '[' .. table.concat(items, ',') .. ']'
  end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys)
  local items = {}
  for _, k in ipairs(keys) do items[#items + 1] = '"' .. k .. '":' .. json(v[k]) end
  return '{' .. table.concat(items, ',') .. '}'
end
)lua";

// The body becomes the inside of a generated Lua function, so it has to end with its `return`: Lua
// allows no statement after one in the same block. The name appears only in failure messages.
struct Snippet {
  const char* name;
  const char* body;  // of function(title, tag, app, host), returning a value
};

// A snippet is known by its position, which becomes the number in doSnippet0, doSnippet1 and so
// on; nothing refers to a fixed number, so rows can be added anywhere. What a snippet returns must
// not depend on table addresses or on the order of pairs, as both may differ between the two
// engines. That is why dump and json sort, and identity is returned as the result of a comparison.
// Writing to existing keys during pairs, as one snippet does, is allowed by Lua; adding new ones
// there is not.
const Snippet kSnippets[] = {
    {"field reads",
     "return tostring(app.localizedName) .. app.cursorX .. app.mouseY .. host.scriptPath .. "
     "tostring(host.name == quillet.missing) .. math.type(host.physicalMemory) .. title .. tag"},
    {"missing fields", "return tostring(app.nothing) .. tostring(host.screenList[9]) .. tostring(app[1])"},
    {"nested reads",
     "return host.screenList[2].width .. ',' .. app.screenList[1].visibleY .. ',' .. "
     "#app.modifierKeyList .. app.modifierKeyList[1] .. dump(host.allWebViewWindowRecord)"},
    {"pairs", "return dump(app) .. dump(host)"},
    {"ipairs",
     "local s = {} for i, screen in ipairs(host.screenList) do s[#s + 1] = i .. ':' .. screen.x end "
     "for i, scheme in ipairs(host.URLSchemeList) do s[#s + 1] = i .. scheme end return table.concat(s, ' ')"},
    {"length",
     "return #host.screenList .. ' ' .. #app.screenList .. ' ' .. #host.URLSchemeList .. ' ' .. #app .. "
     "' ' .. #host.allWebViewWindowNameList"},
    {"sort the screens",
     "table.sort(app.screenList, function(a, b) return a.width < b.width end) "
     "return app.screenList[1].width .. dump(app.screenList) .. host.screenList[1].width"},
    {"writes then reads",
     "app.localizedName = 'X'; app.added = 1; host.screenList[1].width = 5; app.cursorX = nil "
     "host.URLSchemeList[3] = 'more' "
     "return dump(app) .. dump(host) .. #host.URLSchemeList"},
    {"a field removed", "app.name = nil; host.screenList = nil; return tostring(app.name) .. dump(app) .. dump(host)"},
    {"a field written twice", "app.name = 'a'; app.name = nil; app.added = 2; app.added = nil; return dump(app)"},
    {"appended to a list", "local l = host.URLSchemeList; l[#l + 1] = 'x'; l[#l + 1] = 'y'; return #l .. dump(l)"},
    {"insert and remove",
     "table.insert(host.screenList, 1, {width = 1}); table.remove(host.screenList); return dump(host.screenList)"},
    {"concat, unpack, select",
     "return table.concat(host.URLSchemeList, ',') .. select('#', table.unpack(host.screenList)) .. "
     "tostring((table.unpack(host.URLSchemeList))) .. select(2, table.unpack(host.URLSchemeList))"},
    {"json", "return json(app) .. json(host)"},
    {"same table at every read",
     "return tostring(app.screenList == app.screenList) .. "
     "tostring(host.screenList[1] == host.screenList[1]) .. "
     "tostring(app.screenList == host.screenList)"},
    {"a nested table kept, then its field removed",
     "local s = host.screenList; local m = app.screenList[2]; host.screenList = nil; app.screenList[2] = nil "
     "return tostring(host.screenList) .. s[1].width .. m.x .. tostring(app.screenList[2]) .. dump(host) .. dump(s)"},
    {"a nested table read, then pairs",
     "local s = host.screenList; s[1].width = 3; local same "
     "for k, v in pairs(host) do if k == 'screenList' then same = rawequal(v, s) end end "
     "return tostring(same) .. dump(host.screenList)"},
    {"metatables",
     "local before = tostring(getmetatable(app)) "
     "setmetatable(app, {__index = function() return 'default' end}) "
     "return before .. tostring(app.nothing) .. tostring(app.localizedName) .. "
     "tostring(getmetatable(host))"},
    {"pairs while writing",
     "local n = 0 for k, v in pairs(host) do n = n + 1; host[k] = type(v) end return n .. dump(host)"},
    {"sent back",
     "return dump(quillet.send('test', 'echo', app)) .. dump(quillet.send('test', 'echo', host)) .. "
     "dump(quillet.send('test', 'echo', host.screenList))"},
    {"sent after a write",
     "app.localizedName = 'sent'; host.screenList[2].x = -1; "
     "return dump(quillet.send('test', 'echo', {app = app, host = host}))"},
};

ScriptValue int32(int32_t v) { return ScriptValue::int32(v); }

ScriptValue screenRecord(int32_t width, int32_t x) {
  return Record{{"width", int32(width)}, {"height", int32(1000)},        {"x", int32(x)},
                {"y", int32(0)},         {"visibleWidth", int32(width)}, {"visibleHeight", int32(970)},
                {"visibleX", int32(x)},  {"visibleY", int32(30)}};
}

// The trailing records in the host's shape, as of one state of the machine.
struct Machine {
  // Machine is filled by position, as in Machine{"Terminal", 1024, true}, so the order of these
  // three fields is part of its use.
  std::string application = "Editor";
  int32_t firstWidth = 1920;
  // Switches three host fields together: the window record, the list of window names and
  // mainWindowName. With false the snippets meet an empty record, an empty list and the missing
  // mark.
  bool window = false;

  std::vector<LayeredRecord> records() const {
    // One list goes into both records, so a snippet can sort or change app.screenList and then
    // look whether host.screenList moved with it. By default the screens are 1920 and 1280 wide,
    // and sorting by width swaps them; with a first width of 1024 they are already in order.
    const ScriptValue screens = List{screenRecord(firstWidth, 0), screenRecord(1280, firstWidth)};
    LayeredRecord app;
    // The app record comes in two parts which a script must see as one table: app.localizedName
    // comes from `shared` and app.cursorX from `own`. The snippets read, overwrite and remove
    // fields of both parts, and dump has to list them together.
    app.shared = Record{{"localizedName", application},
                        {"bundleIdentifier", "org.example.editor"},
                        {"processIdentifier", int32(102)},
                        {"path", "/apps/" + application + ".app"},
                        {"url", "file:///apps/" + application + ".app/"},
                        {"fileName", application + ".app"},
                        {"fileNameWithoutExtention", application},
                        {"name", application},
                        {"screenList", screens}};
    app.own = Record{{"cursorX", int32(640)},
                     {"cursorY", int32(480)},
                     {"mouseX", int32(640)},
                     {"mouseY", int32(480)},
                     {"modifierKeyList", List{"shift"}}};
    Record windows;
    List windowNames;
    if (window) {
      windows.set("main", Record{{"x", int32(1)}, {"name", "main"}, {"visible", int32(1)}});
      windowNames.emplace_back("main");
    }
    LayeredRecord host;
    // The host record has no `own` part. Its localizedName and name are present with the missing
    // mark, which differs from an absent field: pairs still visits them, and host.name equals
    // quillet.missing. physicalMemory is given as 64 bits because 25769803776 exceeds the 32-bit
    // range.
    host.shared = Record{{"localizedName", ScriptValue::missing()},
                         {"processIdentifier", int32(0)},
                         {"name", ScriptValue::missing()},
                         {"cursorX", int32(0)},
                         {"screenList", screens},
                         {"modifierKeyList", List{}},
                         {"mainWindowName", window ? ScriptValue("main") : ScriptValue::missing()},
                         {"allWebViewWindowRecord", windows},
                         {"allWebViewWindowNameList", windowNames},
                         {"menuBarItemVisible", int32(1)},
                         {"scriptPath", "/b/Contents/Resources/Scripts/main.scpt"},
                         {"URLSchemeList", List{"quillet", "vrax"}},
                         {"processorCount", int32(15)},
                         {"physicalMemory", ScriptValue::int64(25769803776)}};
    // The order is that of the last two parameters of each handler, app and then host.
    return {std::move(app), std::move(host)};
  }
};

// Flattens an outcome into one string, so that results, errors and the lack of a result can all be
// compared with a plain equality. An error comes first and begins with the word "error", which the
// snippet test searches for; an absent number shows as 0 and an absent message as "?".
std::string describe(const HandlerOutcome& outcome) {
  if (outcome.error) {
    return "error " + std::to_string(outcome.error->number.value_or(0)) + ": " + outcome.error->message.value_or("?");
  }
  if (!outcome.result) {
    return "no result";
  }
  // The result is turned back from its descriptor, so the comparison covers what a caller of the
  // engine would receive. A descriptor that cannot be converted gets a text of its own.
  const std::optional<ScriptValue> value = scriptValueFromDescriptor(*outcome.result);
  return value ? textForm(*value) : "a result without host form";
}

// One engine with views, one with fresh tables, the same script in each.
class RecordViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string source = kHelpers;
    for (size_t i = 0; i < std::size(kSnippets); ++i) {
      // For the first snippet this yields `function doSnippet0(title, tag, app, host)`, the body
      // on lines of its own, and `end`. The parameters match the two values and two records that
      // callBoth passes.
      source += "function doSnippet" + std::to_string(i) + "(title, tag, app, host)\n" + kSnippets[i].body + "\nend\n";
    }
    // doKeep fills the global `kept` only on its first call, so later calls show the old records
    // beside the new ones. `screen` holds a nested table by a second path. The text ' now '
    // divides the two halves, and the test cuts the result there, so the kept half must not
    // contain it.
    source += R"lua(
function doKeep(title, tag, app, host)
  if kept == nil then kept = { app = app, host = host, screen = host.screenList[1] } end
  return dump(kept) .. ' now ' .. dump(app) .. dump(host)
end
function doResult(title, tag, app, host) return { result = { app = app, host = host } } end
function doWriteAndReturn(title, tag, app, host)
  app.localizedName = 'changed'; host.screenList[1].width = 7
  return { result = { app, host } }
end
)lua";
    const std::string path = dir_.path() + "/main.scpt";
    test::writeFile(path, source);
    // Each engine sends through its own event manager, so the echo handler has to be installed in
    // both for the snippets that call quillet.send.
    for (ae::EventManager* events : {&eagerEvents_, &lazyEvents_}) {
      events->installEventHandler(FourCharCode("test"), FourCharCode("echo"),
                                  [](const ae::AppleEvent& event, ae::AppleEvent& reply) {
                                    // An event without a direct parameter leaves the reply as it
                                    // was.
                                    if (const ae::Descriptor* p = event.directParameter()) {
                                      reply.setDirectParameter(*p);
                                    }
                                  });
    }
    // Only this engine is switched, to fresh tables; the other one stays at its default. The
    // comparisons mean something only while that default is views, since otherwise both sides
    // would take the same path and agree trivially.
    eager_.setRecordViews(false);
    eagerInstance_ = eager_.load(path);
    lazyInstance_ = lazy_.load(path);
    // Fatal checks, because callBoth dereferences both instances. A fatal failure in SetUp keeps
    // the test body from running.
    ASSERT_NE(eagerInstance_, nullptr);
    ASSERT_NE(lazyInstance_, nullptr);
  }

  // The outcome on fresh tables and on views, in that order.
  std::pair<std::string, std::string> callBoth(const std::string& name, const Machine& machine) {
    // Built once and handed to both engines, so a difference in the outcomes cannot come from the
    // input. Together with the two given values the handler receives four arguments: "title", 3,
    // app and host.
    const std::vector<LayeredRecord> records = machine.records();
    const List given{"title", int32(3)};
    // The elements of a braced list are evaluated from left to right, so the fresh tables run
    // first, and the pair keeps that order for the structured bindings in the tests.
    return {describe(eager_.callHandler(*eagerInstance_, name, given, records)),
            describe(lazy_.callHandler(*lazyInstance_, name, given, records))};
  }

  test::TempDir dir_;
  ae::EventManager eagerEvents_;
  ae::EventManager lazyEvents_;
  LuaEngine eager_{eagerEvents_, "Quillet Test"};
  LuaEngine lazy_{lazyEvents_, "Quillet Test"};
  // The instances come after the engines, and the engines after the event managers, so destruction
  // runs the other way: instances first, managers last.
  std::unique_ptr<ScriptInstance> eagerInstance_;
  std::unique_ptr<ScriptInstance> lazyInstance_;
};

// All snippets run in the same two instances, one after the other, and many of them write to their
// records. If a write reached a kept base table, a later call on views would show it while the
// fresh tables would not, and the comparison would fail.
TEST_F(RecordViewsTest, EverySnippetSeesWhatFreshTablesShow) {
  // The second machine differs in application, first width and window, so bases kept from the
  // first one would give wrong values if they were used again unchanged.
  for (const Machine& machine : {Machine{}, Machine{"Terminal", 1024, true}}) {
    for (size_t i = 0; i < std::size(kSnippets); ++i) {
      // The script defines doSnippet0 but the handler is asked for as dosnippet0, so the tests
      // rely on the engine finding handlers by the lower-case name.
      const std::string name = "dosnippet" + std::to_string(i);
      // Twice: the second call reads bases kept from the first.
      for (int round = 0; round < 2; ++round) {
        const auto [eager, lazy] = callBoth(name, machine);
        EXPECT_EQ(lazy, eager) << kSnippets[i].name << " (" << machine.application << ", round " << round << ")";
        // A snippet that fails the same way on both engines would pass the comparison, so the
        // outcome is also checked for an error. The search covers the whole text, which means no
        // snippet may return the word "error" as data.
        EXPECT_EQ(eager.find("error"), std::string::npos) << kSnippets[i].name << ": " << eager;
      }
    }
  }
}

TEST_F(RecordViewsTest, ARecordKeptFromAnEarlierCallKeepsThatCallsValues) {
  const auto [eagerFirst, lazyFirst] = callBoth("dokeep", Machine{});
  // Another application, width and window state than in the first call, so old and new values can
  // be told apart in the dump.
  const auto [eagerSecond, lazySecond] = callBoth("dokeep", Machine{"Terminal", 800, true});
  EXPECT_EQ(lazyFirst, eagerFirst);
  EXPECT_EQ(lazySecond, eagerSecond);
  // What was kept reads as before; what the second call got is new.
  const std::string kept = eagerFirst.substr(0, eagerFirst.find(" now "));
  // Checked on the fresh tables to fix what the right behaviour is; the two equalities above carry
  // it over to the views. The first call ran with "Editor", so "Terminal" may appear in the second
  // result but not in the kept half.
  EXPECT_EQ(eagerSecond.substr(0, eagerSecond.find(" now ")), kept);
  EXPECT_NE(eagerSecond.find("Terminal"), std::string::npos);
  EXPECT_EQ(kept.find("Terminal"), std::string::npos);
  // The kept records are stored with the script as what they read as.
  EXPECT_EQ(lazy_.store(*lazyInstance_), eager_.store(*eagerInstance_));
}

TEST_F(RecordViewsTest, RecordsReturnedInTheResultComeBackWhole) {
  for (const char* name : {"doresult", "dowriteandreturn"}) {
    const auto [eager, lazy] = callBoth(name, Machine{});
    EXPECT_EQ(lazy, eager) << name;
    // Two empty or failed outcomes would be equal as well. Finding the bundle identifier shows
    // that fields nobody in the script touched came back too.
    EXPECT_NE(eager.find("org.example.editor"), std::string::npos) << eager;
  }
  // The loop has already run both handlers, but doresult ran before the write there. This repeats
  // the write so that the doresult call after it is the one that would show a leak.
  const auto [eager, lazy] = callBoth("dowriteandreturn", Machine{});
  EXPECT_NE(lazy.find("changed"), std::string::npos) << lazy;
  // The write stayed with that call: the next one reads the host's values.
  const auto [eagerNext, lazyNext] = callBoth("doresult", Machine{});
  // Equality alone would also hold if both engines had kept the write, hence the separate search
  // for "changed" below.
  EXPECT_EQ(lazyNext, eagerNext);
  EXPECT_EQ(lazyNext.find("changed"), std::string::npos) << lazyNext;
}

}  // namespace
}  // namespace quillet
