// The Lua function the engine's tests compare values with: numbers by kind
// and value (NaN equals NaN; 0.0 and -0.0 differ), tables by contents and
// metatable, everything else by identity.
#pragma once

namespace quillet::test {

inline constexpr const char* kLuaDeepEqual = R"lua(
function deepEqual(a, b)
  if rawequal(a, b) then return true end
  if type(a) ~= type(b) or math.type(a) ~= math.type(b) then return false end
  if type(a) == 'number' then
    if a ~= a then return b ~= b end
    return a == b and (a ~= 0 or 1 / a == 1 / b)
  end
  if type(a) ~= 'table' or getmetatable(a) ~= getmetatable(b) then return false end
  for k, v in pairs(a) do if not deepEqual(v, rawget(b, k)) then return false end end
  for k in pairs(b) do if rawget(a, k) == nil then return false end end
  return true
end
)lua";

}  // namespace quillet::test
