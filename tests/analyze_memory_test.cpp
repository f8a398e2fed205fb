// The memory `--analyze` takes for a table, counted through the program's own allocations: a
// table of many instances must cost a small multiple of its bytes, not kilobytes an instance.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "record/recorder.h"

namespace {

std::size_t live = 0;
std::size_t peak = 0;
bool counting = false;

// The size is kept before the block, where the sized delete need not be trusted.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* take(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    if (counting) {
        live += size;
        if (live > peak) peak = live;
    }
    return block + kHeader;
}

void give(void* p) {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    const std::size_t size = *reinterpret_cast<std::size_t*>(block);
    if (counting) live -= std::min(live, size);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    return take(size);
}
void* operator new[](std::size_t size) {
    return take(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return take(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept {
    give(p);
}
void operator delete[](void* p) noexcept {
    give(p);
}
void operator delete(void* p, std::size_t) noexcept {
    give(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    give(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    give(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    give(p);
}

namespace {

constexpr int kInstances = 20'000;
constexpr std::string_view kClock = "2026-12-25T10:00:00+08:00";

// kInstances instances of one name, a thread count each, in two rows.
std::string wideTable() {
    std::string text = "\xEF\xBB\xBF经过秒数,时刻";
    for (int i = 1; i <= kInstances; ++i) text += ",w [" + std::to_string(i) + "] 线程计数";
    text += "\r\n";
    for (int second : {0, 5}) {
        text += std::to_string(second) + "," + std::string(kClock);
        for (int i = 0; i < kInstances; ++i) text += ",1";
        text += "\r\n";
    }
    return text;
}

// kInstances instances of one name in long form, a line each, in one row.
std::string longTable() {
    std::string text = "\xEF\xBB\xBF经过秒数,时刻,进程,PID,线程计数\r\n";
    for (int i = 1; i <= kInstances; ++i)
        text += "0," + std::string(kClock) + ",w," + std::to_string(i) + ",1\r\n";
    return text;
}

struct Layout {
    const char* name;
    std::string (*table)();
};

class AnalyzeMemory : public testing::TestWithParam<Layout> {};

// The table's bytes are read whole, and every instance has its trend, a summary line and a JSON
// object of some hundreds of bytes, all held until written, where the table spends twenty to
// forty on it: they take some 70 times the bytes read, 100 leaves room to spare. A chunk of a
// thousand rows an instance, as the series were kept, takes more than 600 times.
TEST_P(AnalyzeMemory, TakesASmallMultipleOfTheTablesBytes) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string path = (dir / "t.instances.csv").string();
    const std::string text = GetParam().table();
    std::ofstream(path, std::ios::binary) << text;
    record::Options options;
    options.mode = record::Mode::Analyze;
    options.analyzePath = path;
    options.summaryJsonPath = (dir / "s.json").string();
    std::FILE* messages = std::tmpfile();
    std::FILE* results = std::tmpfile();
    ASSERT_TRUE(messages && results);
    int status = -1;
    {
        record::Console console(messages, results, "UTF-8", std::nullopt);
        live = peak = 0;
        counting = true;
        status = record::analyzeRecord(options, console, "UTF-8");
        counting = false;
    }
    std::fclose(messages);
    std::fclose(results);
    EXPECT_EQ(status, record::kExitSaved);
    EXPECT_GT(std::filesystem::file_size(options.summaryJsonPath), kInstances * 100u);
    EXPECT_LE(peak, 100 * text.size())
        << "peak " << peak << " bytes for a table of " << text.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Layouts, AnalyzeMemory,
                         testing::Values(Layout{"Wide", wideTable}, Layout{"Long", longTable}),
                         [](const testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
