#include "app/freed_memory.h"

#include <malloc.h>

namespace app {

void returnFreedMemory() {
    // The C runtime's heap gives free blocks back to the system only when asked.
    _heapmin();
}

}  // namespace app
