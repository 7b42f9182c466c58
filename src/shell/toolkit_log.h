// Where the window toolkit's own messages go.
#pragma once

namespace kelvra::shell {

// From now on, the toolkit's errors, warnings and messages become debug-log records instead of
// message boxes: a box the user never asked for would also hold up the end of the program (an end
// signal cannot close the window under a modal box). Call on the toolkit's thread once it has started.
void SendToolkitLogToDebugLog();

}  // namespace kelvra::shell
