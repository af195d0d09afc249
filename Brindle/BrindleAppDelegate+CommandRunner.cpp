// External programs started by a script, and their output.
#include "Brindle/BrindleAppDelegate.h"

namespace quillet {

void BrindleAppDelegate::terminateCommand(const ScriptValue&) { logNotServedYet("\"terminatecommand\""); }
void BrindleAppDelegate::doCommand(const ScriptValue&) { logNotServedYet("\"command\""); }

}  // namespace quillet
