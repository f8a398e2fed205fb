#include "app/freed_memory.h"

#include <malloc.h>

namespace app {

void returnFreedMemory() {
    // glibc trims only the top of a heap by itself; malloc_trim also gives back every whole free
    // page inside the heaps of all threads' arenas.
    malloc_trim(0);
}

}  // namespace app
