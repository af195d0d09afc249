#include "Brindle/CommandChannel.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "Library/TextForm.h"
#include "Library/Utf8.h"
#include "Platform/SystemLog.h"
#include "ScriptEngine/DescriptorConversion.h"

namespace quillet {

namespace {

// Log lines quote values; a large list must not become a megabyte of log.
constexpr size_t kMaxQuotedLength = 200;

std::string quoted(const ScriptValue& value) {
  std::string text = textForm(value);
  if (text.size() <= kMaxQuotedLength) {
    return text;
  }
  // Cut at a character boundary so the line stays valid UTF-8.
  text.resize(utf8CutLength(text, kMaxQuotedLength));
  return text + "...";
}

}  // namespace

List listParameter(const ae::AppleEvent& event) {
  const ae::Descriptor* parameter = event.directParameter();
  if (!parameter) {
    return {};
  }
  std::optional<List> list = listFromDescriptor(*parameter);
  return list ? std::move(*list) : List{};
}

std::string nameOfItem(const ScriptValue& item) {
  if (const std::string* text = item.textIf()) {
    return *text;
  }
  return textForm(item);
}

void replyValue(SystemLog& log, ae::AppleEvent& reply, const ScriptValue& value) {
  std::optional<ae::Descriptor> descriptor = descriptorFromScriptValue(value);
  if (!descriptor) {
    log.write("Command reply not sent: the value has no form the script can receive: " + quoted(value));
    return;
  }
  reply.setDirectParameter(std::move(*descriptor));
}

}  // namespace quillet
