// The text of the X selection, as a short-lived tool reads it.
#pragma once

#include <optional>
#include <string>

namespace quillet::tools {

/// The PRIMARY selection's text, else the CLIPBOARD's, asked of their owners
/// on a display of its own ($DISPLAY); each owner gets at most `timeoutMs`
/// to answer. None, with `error` set to one line, when there is no display
/// or neither selection has text.
std::optional<std::string> readSelectionText(int timeoutMs, std::string& error);

}  // namespace quillet::tools
