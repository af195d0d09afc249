// The result interpreter on a record that holds every key it serves today.
#include <benchmark/benchmark.h>

#include "Brindle/BrindleAppDelegate.h"
#include "Platform/sim/SimPlatform.h"
#include "ScriptEngine/DescriptorConversion.h"
#include "ScriptEngine/EventManager.h"
#include "tests/support/TestSupport.h"

namespace quillet {
namespace {

// Mixes the value kinds the interpreter has to tell apart: integers, a real, plain texts, lists
// and nested records. The benchmark does not check this set for completeness, so a key left out
// here goes unmeasured without any error.
Record everyServedKey() {
  Record r;
  r.set("SaveDict", ScriptValue::int32(1));
  r.set("notificationpriority", "Growl");
  r.set("debuglog", ScriptValue::int32(1));
  r.set("replacestring", "first");
  r.set("replacetext", "second");
  r.set("quitaftersec", ScriptValue::real(60));
  r.set("didfinishloadforframedelay", "0.25");
  r.set("result", Record{{std::string("answer"), ScriptValue::int32(42)}});
  r.set("webviewnavigationaction",
        Record{{std::string("URL"), "http://127.0.0.1/"}, {std::string("Action"), ScriptValue::int32(1)}});
  r.set("logapplescripterror", ScriptValue::int32(1));
  r.set("autosaveandrestorewindowframebyname", ScriptValue::int32(1));
  r.set("sendactionon", List{"LeftMouseUp", "LeftMouseDown"});
  r.set("autoaddquitmenuitem", ScriptValue::int32(1));
  r.set("autoaddlaunchautomaticallyonloginmenuitem", ScriptValue::int32(1));
  r.set("autoaddquitmenuitemmenutype", List{"Menu"});
  r.set("autoaddlaunchautomaticallyonloginmenuitemmenutype", List{"Menu"});
  r.set("autoaddversionmenuitem", ScriptValue::int32(1));
  r.set("autoaddversionmenuitemmenutype", List{"Menu", "PopupMenu"});
  r.set("menubaritemimagemaxwidth", ScriptValue::int32(64));
  r.set("menubaritemimagemaxheight", ScriptValue::int32(22));
  r.set("menubaritemalternateimagemaxwidth", ScriptValue::int32(64));
  r.set("menubaritemalternateimagemaxheight", ScriptValue::int32(22));
  r.set("eventlist", List{"*", "selectmenuitem", "clickmenubaritem"});
  return r;
}

void BM_InterpretEveryServedKey(benchmark::State& state) {
  // Declaration order matters: the delegate is built on the sim's view, the engine and the event
  // manager, and as the last declared of them it is destroyed first.
  test::TempDir dir;
  sim::SimPlatform sim(test::makeBundle(dir.path(), "Bench"));
  test::FakeScriptEngine engine;
  ae::EventManager events;
  BrindleAppDelegate delegate(sim.view(), engine, events);
  delegate.awakeFromNib();
  // Converted once, ahead of the loop, so the timing covers interpreting the descriptor and not
  // building it.
  const std::optional<ae::Descriptor> result = descriptorFromScriptValue(everyServedKey());
  for (auto _ : state) {
    // One delegate takes the same result every round, so state kept from earlier rounds is part of
    // what is measured.
    delegate.handleAppleScriptResult(result);
  }
  // Checked after the loop to stay out of the timing. One logged line, even from setup, turns the
  // run into an error showing the first line.
  if (!sim.log.lines.empty()) {
    state.SkipWithError(sim.log.lines.front().c_str());
  }
}
BENCHMARK(BM_InterpretEveryServedKey)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillet
