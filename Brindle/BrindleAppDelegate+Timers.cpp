// The idle timer and the named delayed handler calls.
#include "Brindle/BrindleAppDelegate.h"

namespace quillet {

void BrindleAppDelegate::startIdleTimer() { logNotServedYet("\"idlesec\""); }
void BrindleAppDelegate::stopIdleTimer() {}
void BrindleAppDelegate::startRunAfterSecTimer(const Record&) { logNotServedYet("\"doaftersec\""); }

}  // namespace quillet
