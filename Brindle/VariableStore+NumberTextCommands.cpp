// Number and text variables of the store: arithmetic on a stored number in
// exact decimal (Dict/Num_), appending to and comparing a stored text
// (Dict/Text).
#include <optional>
#include <string>
#include <utility>

#include "Brindle/VariableStore.h"
#include "Library/Comparison.h"
#include "Library/DecimalArithmetic.h"
#include "Library/TextCase.h"
#include "Library/TextForm.h"
#include "Platform/SystemLog.h"

namespace quillet {

namespace {

/// The operand of an arithmetic operation: a number as its decimal, a text
/// by the number it starts with (0 if none); other kinds have none.
std::optional<Decimal> operandDecimal(const ScriptValue& operand) {
  if (const Number* number = operand.numberIf()) {
    return Decimal::fromNumber(*number);
  }
  if (const std::string* text = operand.textIf()) {
    return Decimal::leadingNumberOf(*text);
  }
  return std::nullopt;
}

enum class Arithmetic { Add, Subtract, Multiply, Divide };

std::optional<Arithmetic> arithmeticNamed(const std::string& name) {
  if (name == "+") {
    return Arithmetic::Add;
  }
  if (name == "-") {
    return Arithmetic::Subtract;
  }
  if (name == "*") {
    return Arithmetic::Multiply;
  }
  if (name == "/") {
    return Arithmetic::Divide;
  }
  return std::nullopt;
}

std::optional<Decimal> apply(Arithmetic operation, const Decimal& current, const Decimal& operand) {
  switch (operation) {
    case Arithmetic::Add:
      return current.plus(operand);
    case Arithmetic::Subtract:
      return current.minus(operand);
    case Arithmetic::Multiply:
      return current.times(operand);
    case Arithmetic::Divide:
      return current.dividedBy(operand);
  }
  return std::nullopt;
}

/// "not": whether the part of the number before the point is 0, exactly
/// (0.9999999999999999999 has 0 there, though its nearest real is 1).
bool integerPartIsZero(const Number& number) {
  if (std::optional<Decimal> decimal = Decimal::fromNumber(number)) {
    return decimal->integerPartIsZero();
  }
  // NaN and the infinities, which have no decimal.
  return number.toInt64() == 0;
}

}  // namespace

void VariableStore::handleAppleEvent_DictHandleNumber(CommandInput& input, ae::AppleEvent& reply) {
  List& items = input.items;
  const std::string dictionaryName = nameOfItem(items[0]);
  const std::string variableName = nameOfItem(items[1]);
  const std::string operation = lowercaseString(nameOfItem(items[2]));
  Record& dictionary = variableDictionary(dictionaryName);
  const ScriptValue* stored = dictionary.find(variableName);
  if (stored && !stored->isNumber()) {
    replyValue(log_, reply, ScriptValue::missing());
    return;
  }
  const Number current = stored ? *stored->numberIf() : Number::int32(0);

  if (operation == "not") {
    ScriptValue result = ScriptValue::int32(integerPartIsZero(current) ? 1 : 0);
    dictionary.set(RecordKey(variableName), result);
    replyValue(log_, reply, result);
    return;
  }
  std::optional<Arithmetic> arithmetic = arithmeticNamed(operation);
  if (!arithmetic) {
    replyValue(log_, reply, ScriptValue::missing());
    return;
  }

  // Every failure below leaves the variable as it was: the script sees
  // missing value, the log says why.
  auto refuse = [&](const std::string& why) {
    log_.write("Dict/Num_: \"" + operation + "\" on \"" + variableName + "\" of dictionary \"" + dictionaryName +
               "\" not done, the variable is unchanged: " + why);
    replyValue(log_, reply, ScriptValue::missing());
  };
  std::optional<Decimal> currentDecimal = Decimal::fromNumber(current);
  if (!currentDecimal) {
    refuse("the stored number " + textForm(ScriptValue(current)) + " has no decimal value");
    return;
  }
  const ScriptValue operandItem = items.size() >= 4 ? items[3] : ScriptValue::int32(0);
  std::optional<Decimal> operand = operandDecimal(operandItem);
  if (!operand) {
    refuse("the operand " + textForm(operandItem) + " is not a number");
    return;
  }
  if (*arithmetic == Arithmetic::Divide && operand->isZero()) {
    refuse("division by zero");
    return;
  }
  std::optional<Decimal> result = apply(*arithmetic, *currentDecimal, *operand);
  if (!result) {
    refuse("the result is out of the decimal range");
    return;
  }
  // Stored as the decimal itself; the reply carries its nearest real.
  ScriptValue value(result->toNumber());
  dictionary.set(RecordKey(variableName), value);
  replyValue(log_, reply, value);
}

void VariableStore::handleAppleEvent_DictHandleText(CommandInput& input, ae::AppleEvent& reply) {
  List& items = input.items;
  const std::string variableName = nameOfItem(items[1]);
  const std::string operation = lowercaseString(nameOfItem(items[2]));
  // a1 is meant to be text; another kind takes part by its text form.
  const std::string a1 = items.size() >= 4 ? nameOfItem(items[3]) : std::string();
  const std::string a2 = items.size() >= 5 ? nameOfItem(items[4]) : std::string();
  Record& dictionary = variableDictionary(nameOfItem(items[0]));
  const ScriptValue* stored = dictionary.find(variableName);
  if (stored && !stored->isText()) {
    replyValue(log_, reply, ScriptValue::missing());
    return;
  }
  const std::string current = stored ? *stored->textIf() : std::string();

  if (operation == "append") {
    ScriptValue result(current + a1);
    dictionary.set(RecordKey(variableName), result);
    replyValue(log_, reply, result);
    return;
  }
  if (operation == "compare") {
    const Comparison comparison = comparisonNamed(a2).value_or(Comparison::Compare);
    replyValue(log_, reply, ScriptValue::int32(compareValues(ScriptValue(current), ScriptValue(a1), comparison)));
    return;
  }
  replyValue(log_, reply, ScriptValue::missing());
}

}  // namespace quillet
