// The floors of a handler call: what a bare C++ to Lua call costs with the
// two trailing records of the host's handler calls, built fresh with the Lua
// API, and with both records kept as Lua tables and pushed by reference.
// Links Lua and Google Benchmark only, so the figures say what the Lua side
// alone costs; bench/call-floor.sh runs it beside the host's handler call.
//
// The records have the shape the host gives them in BM_HandlerCallReturning-
// EmptyRecord (bench/HostBench.cpp, whose counters report the same counts):
// the active application's record and the host record, 75 entries (fields
// and list slots) in 13 tables, two screens in each screen list.
#include <string>

#include <benchmark/benchmark.h>

#include "bench/InstructionCounter.h"

// The C++ build of Lua: its headers are included as they are, without a C
// linkage block.
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

struct ScreenShape {
  lua_Integer width, height, x, y, visibleWidth, visibleHeight, visibleX, visibleY;
};

constexpr ScreenShape kScreens[] = {
    {1920, 1080, 0, 0, 1920, 1050, 0, 30},
    {1280, 1024, 1920, 56, 1280, 1024, 1920, 56},
};

// Texts as the host holds them: owned strings, pushed with their length.
struct ApplicationShape {
  std::string localizedName = "Editor";
  std::string bundleIdentifier = "org.example.editor";
  lua_Integer processIdentifier = 102;
  std::string path = "/apps/Editor.app";
  std::string url = "file:///apps/Editor.app/";
  std::string fileName = "Editor.app";
  std::string fileNameWithoutExtension = "Editor";
};

struct HostShape {
  std::string scriptPath = "/tmp/bench/Bench.app/Contents/Resources/Scripts/main.scpt";
  std::string resourcesFolderPath = "/tmp/bench/Bench.app/Contents/Resources/";
  std::string scriptsFolderPath = "/tmp/bench/Bench.app/Contents/Resources/Scripts/";
  lua_Integer processorCount = 15;
  lua_Integer physicalMemory = 25769803776;
};

// Stands for the host's missing value: a value kept in the registry.
const char kMissingKey = 0;

void pushMissing(lua_State* L) { lua_rawgetp(L, LUA_REGISTRYINDEX, &kMissingKey); }

void setText(lua_State* L, const char* key, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_setfield(L, -2, key);
}

void setInteger(lua_State* L, const char* key, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setfield(L, -2, key);
}

void setMissing(lua_State* L, const char* key) {
  pushMissing(L);
  lua_setfield(L, -2, key);
}

void pushScreenList(lua_State* L) {
  lua_createtable(L, 2, 0);
  lua_Integer slot = 1;
  for (const ScreenShape& s : kScreens) {
    lua_createtable(L, 0, 8);
    setInteger(L, "width", s.width);
    setInteger(L, "height", s.height);
    setInteger(L, "x", s.x);
    setInteger(L, "y", s.y);
    setInteger(L, "visibleWidth", s.visibleWidth);
    setInteger(L, "visibleHeight", s.visibleHeight);
    setInteger(L, "visibleX", s.visibleX);
    setInteger(L, "visibleY", s.visibleY);
    lua_rawseti(L, -2, slot++);
  }
}

// The fields every application record ends with: the mouse, the screens and
// the held modifiers (none held).
void setPointerFields(lua_State* L) {
  setInteger(L, "cursorX", 640);
  setInteger(L, "cursorY", 480);
  setInteger(L, "mouseX", 640);
  setInteger(L, "mouseY", 480);
  pushScreenList(L);
  lua_setfield(L, -2, "screenList");
  lua_createtable(L, 0, 0);
  lua_setfield(L, -2, "modifierKeyList");
}

void pushActiveApplicationRecord(lua_State* L, const ApplicationShape& app) {
  lua_createtable(L, 0, 14);
  setText(L, "localizedName", app.localizedName);
  setText(L, "bundleIdentifier", app.bundleIdentifier);
  setInteger(L, "processIdentifier", app.processIdentifier);
  setText(L, "path", app.path);
  setText(L, "url", app.url);
  setText(L, "fileName", app.fileName);
  setText(L, "fileNameWithoutExtention", app.fileNameWithoutExtension);
  setText(L, "name", app.fileNameWithoutExtension);
  setPointerFields(L);
}

// The host itself has no bundle of its own on this machine: its name and
// paths are missing values, as in the host's record.
void pushHostRecord(lua_State* L, const HostShape& host) {
  lua_createtable(L, 0, 25);
  setMissing(L, "localizedName");
  setMissing(L, "bundleIdentifier");
  setInteger(L, "processIdentifier", 0);
  setMissing(L, "path");
  setMissing(L, "url");
  setMissing(L, "fileName");
  setMissing(L, "fileNameWithoutExtention");
  setMissing(L, "name");
  setPointerFields(L);
  setMissing(L, "mainWindowName");
  setMissing(L, "keyWindowName");
  lua_createtable(L, 0, 0);
  lua_setfield(L, -2, "allWebViewWindowRecord");
  lua_createtable(L, 0, 0);
  lua_setfield(L, -2, "allWebViewWindowNameList");
  setInteger(L, "menuBarItemVisible", 1);
  setText(L, "scriptPath", host.scriptPath);
  setText(L, "resourcesFolderPath", host.resourcesFolderPath);
  setText(L, "scriptsFolderPath", host.scriptsFolderPath);
  lua_createtable(L, 0, 0);
  lua_setfield(L, -2, "URLSchemeList");
  setInteger(L, "processorCount", host.processorCount);
  setInteger(L, "physicalMemory", host.physicalMemory);
}

constexpr const char* kHandlerSource = "function doBench(activeApp, hostInfo) return {} end\n";

lua_State* newStateWithHandler(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_newtable(L);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kMissingKey);
  if (luaL_dostring(L, kHandlerSource) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
  }
  return L;
}

// Calls the handler with the two records on the stack; the result is dropped.
void callHandler(lua_State* L, benchmark::State& state) {
  if (lua_pcall(L, 2, 1, 0) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
  }
  benchmark::DoNotOptimize(lua_topointer(L, -1));
  lua_pop(L, 1);
}

void BM_CallFloorFreshRecords(benchmark::State& state) {
  lua_State* L = newStateWithHandler(state);
  const ApplicationShape app;
  const HostShape host;
  quillet::bench::InstructionCounter instructions;
  instructions.start();
  for (auto _ : state) {
    lua_getglobal(L, "doBench");
    pushActiveApplicationRecord(L, app);
    pushHostRecord(L, host);
    callHandler(L, state);
  }
  instructions.stopAndReport(state);
  lua_close(L);
}
BENCHMARK(BM_CallFloorFreshRecords);

void BM_CallFloorRecordsByReference(benchmark::State& state) {
  lua_State* L = newStateWithHandler(state);
  pushActiveApplicationRecord(L, ApplicationShape{});
  const int activeRef = luaL_ref(L, LUA_REGISTRYINDEX);
  pushHostRecord(L, HostShape{});
  const int hostRef = luaL_ref(L, LUA_REGISTRYINDEX);
  quillet::bench::InstructionCounter instructions;
  instructions.start();
  for (auto _ : state) {
    lua_getglobal(L, "doBench");
    lua_rawgeti(L, LUA_REGISTRYINDEX, activeRef);
    lua_rawgeti(L, LUA_REGISTRYINDEX, hostRef);
    callHandler(L, state);
  }
  instructions.stopAndReport(state);
  lua_close(L);
}
BENCHMARK(BM_CallFloorRecordsByReference);

}  // namespace

BENCHMARK_MAIN();
