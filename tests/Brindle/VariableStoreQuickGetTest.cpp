// Dict/GetV from a script with its quick form and without it: every kind of
// stored value, unset variables, missing dictionaries and wrong shapes give
// the same answers, errors and log lines both ways.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptEngine/EventManager.h"
#include "tests/support/LuaHost.h"

namespace quillet {
namespace {

// Holds the script that both runs share. fill() stores one variable of each kind, and under the
// dictionary '1' a number that the case {1, 'int'} can find. probe() calls GetV with every case
// inside pcall, so an error becomes part of the answer instead of ending the run. dump() writes
// the type with each value, telling integer 4 from float 4.0, and sorts table keys because pairs()
// has no fixed order.
constexpr const char* kScript = R"(
local function dump(v)
  local t = type(v)
  if t == 'table' then
    local keys = {}
    for k in pairs(v) do keys[#keys + 1] = k end
    table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
    local parts = {}
    for _, k in ipairs(keys) do parts[#parts + 1] = dump(k) .. '=' .. dump(v[k]) end
    return '{' .. table.concat(parts, ',') .. '}'
  elseif t == 'number' then return math.type(v) .. ':' .. string.format('%.17g', v)
  elseif t == 'string' then return string.format('%q', v)
  else return t .. ':' .. tostring(v) end
end
local stored = {
  int = 42, big = 1 << 40, negative = -3, real = 2.5, integral = 4.0, text = 'hello', empty = '',
  yes = true, no = false, list = {1, 'two'}, rec = {a = 1}, missing = quillet.missing,
  null = quillet.null, code = quillet.code('abcd'), fn = print,
}
local cases = {
  {'d', 'int'}, {'d', 'big'}, {'d', 'negative'}, {'d', 'real'}, {'d', 'integral'}, {'d', 'text'},
  {'d', 'empty'}, {'d', 'yes'}, {'d', 'no'}, {'d', 'list'}, {'d', 'rec'}, {'d', 'missing'},
  {'d', 'null'}, {'d', 'code'}, {'d', 'fn'}, {'d', 'unset'}, {'d', 'unset', 7}, {'d', 'int', 'extra'},
  {'d', 'int', 1, 2, 3}, {'none', 'x'}, {'none', 'x', 'default'}, {'d'}, 'd', {}, {1, 'int'},
  {'d', 2}, {'d', 'int', print},
}
function fill()
  for name, value in pairs(stored) do quillet.send('Dict', 'SetV', {'d', name, value}) end
  quillet.send('Dict', 'SetV', {'1', 'int', 11})
  return {}
end
function probe()
  local out = {}
  for i, args in ipairs(cases) do out[i] = i .. ' ' .. dump(table.pack(pcall(quillet.send, 'Dict', 'GetV', args))) end
  return {result = table.concat(out, '\n')}
end
)";

class VariableStoreQuickGetTest : public ::testing::Test, protected test::LuaHost {
 protected:
  VariableStoreQuickGetTest() : LuaHost("QuickGet") {}

  struct Probe {
    std::string answers;
    std::vector<std::string> log;
  };

  // Runs every case once and returns the answers with the log lines of that run alone, hence the
  // clearing first. A run that delivers no result gives "<no result>".
  Probe probe() {
    sim.log.lines.clear();
    delegate.doAppleScriptWithFunction("probe", List{});
    const ScriptValue* answers = lastResultValue("result");
    return {answers != nullptr && answers->textIf() ? *answers->textIf() : "<no result>", sim.log.lines};
  }
};

// Both probes read the store filled once at the start. The quick one must come first, because the
// quick form is then replaced by an empty one and not put back.
TEST_F(VariableStoreQuickGetTest, QuickFormAnswersAsTheEventHandlerDoes) {
  writeMainScript(kScript);
  delegate.doAppleScriptWithFunction("fill", List{});
  const uint64_t key = ae::EventManager::keyOf(ae::AEEventClass("Dict"), ae::AEEventID("GetV"));
  // Without this check both probes could take the event path and agree trivially.
  ASSERT_NE(events.quickForm(key).answer, nullptr);
  const Probe quick = probe();
  events.setQuickForm(ae::AEEventClass("Dict"), ae::AEEventID("GetV"), {});
  ASSERT_EQ(events.quickForm(key).answer, nullptr);
  const Probe byEvent = probe();
  EXPECT_EQ(quick.answers, byEvent.answers);
  EXPECT_EQ(quick.log, byEvent.log);
  // The stored values themselves, so that both ways agreeing on nothing fails.
  EXPECT_NE(quick.answers.find("1 {integer:1=boolean:true,integer:2=integer:42,"), std::string::npos) << quick.answers;
  // Case 6 reads 'text'. Element 1 is the success flag from pcall and element 2 the stored string,
  // quoted by dump().
  EXPECT_NE(quick.answers.find("6 {integer:1=boolean:true,integer:2=\"hello\","), std::string::npos) << quick.answers;
}

}  // namespace
}  // namespace quillet
