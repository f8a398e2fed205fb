#pragma once

namespace app {

// Hands the memory the program has freed back to the system. The C library keeps what is freed
// in the middle of its heaps for the next allocation, and a dialog that lists a folder and draws
// its icons frees hundreds of KiB there that the window would hold, idle, until it ends. Cheap
// enough for a moment a person waits on (a dialog that closed), not for a tick. Implemented by
// platforms.
void returnFreedMemory();

}  // namespace app
