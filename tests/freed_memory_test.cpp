#include "app/freed_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// The process's resident memory in KiB, as /proc/self/statm counts it (pages of 4 KiB).
long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * 4;
}

// 8 MiB in blocks below glibc's mmap threshold, so that they come from the heap, freed with one
// block left above them: the heap's top is not free, so glibc keeps the pages by itself.
TEST(FreedMemory, FreedPagesInsideTheHeapGoBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator replaces the C library's heap, which this "
                    "measures; the Release build runs it";
#endif
    constexpr std::size_t kBlock = 32 * 1024;
    constexpr int kBlocks = 256;
    std::vector<char*> blocks;
    for (int i = 0; i < kBlocks; ++i) {
        char* block = static_cast<char*>(std::malloc(kBlock));
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, kBlock);
        blocks.push_back(block);
    }
    char* above = static_cast<char*>(std::malloc(64));
    ASSERT_NE(above, nullptr);
    std::memset(above, 1, 64);
    // Read back, so that the compiler cannot leave out blocks that are only written.
    long sum = 0;
    for (char* block : blocks) sum += block[kBlock / 2];
    ASSERT_EQ(sum, kBlocks);
    const long allocated = residentKiB();
    for (char* block : blocks) std::free(block);
    const long kept = residentKiB();

    app::returnFreedMemory();
    const long returned = kept - residentKiB();
    std::free(above);
    // Most of the 8 MiB: pages partly used by the allocator's own bookkeeping stay.
    EXPECT_GE(returned, 6 * 1024) << "resident with the blocks " << allocated
                                  << " KiB, once they were freed " << kept << " KiB";
}

}  // namespace
