/*
 * Checks how the Windows process listing is read, without depending on what happens to run on the
 * machine. CannedAnswer lays out a listing in memory with the offsets the parser itself uses, and
 * the tests hand it to parseProcessInformation whole or damaged. The same bytes are served to
 * WindowsProcessQuery by a function standing in for the system call, which shows how the buffer
 * grows and how failures are reported. The name comparison has its own table, run in both
 * directions.
 */
#include "procinfo/windows/proc_parsers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "procinfo/windows/system_query.h"

namespace {

using namespace procinfo::ntinfo;

// Memory figures are in bytes. An empty name is laid out as a null name pointer with length 0.
struct CannedProcess {
    std::wstring name;
    int pid;
    std::uint32_t threads;
    std::uint64_t workingSet;
    std::uint64_t peak;
    std::uint64_t createTime;
};

// An answer laid out as the system lays it: each entry, its threads' entries (left zero), then
// its name, the name pointer aiming into the answer itself.
class CannedAnswer {
  public:
    // Works in two passes: the first fixes where each entry starts and the total size, the second
    // fills the entries in. The storage must have its final size before the second pass, because
    // the name pointers written there are addresses inside it.
    explicit CannedAnswer(const std::vector<CannedProcess>& processes,
                          std::size_t threadBytes = 80) {
        std::vector<std::size_t> starts;
        std::size_t size = 0;
        for (const CannedProcess& p : processes) {
            starts.push_back(size);
            size += kEntrySize + p.threads * threadBytes + (p.name.size() + 1) * 2;
            // Rounds up to a multiple of 8 so that the next entry starts aligned: 322 becomes 328,
            // and 328 stays.
            size = (size + 7) / 8 * 8;
        }
        // The size is a multiple of 8 by now, so the division loses nothing. The zeros serve as
        // the threads' entries and as the names' terminators.
        words_.assign(size / 8, 0);
        for (std::size_t i = 0; i < processes.size(); ++i) {
            const CannedProcess& p = processes[i];
            const std::size_t at = starts[i];
            const std::size_t nameAt = at + kEntrySize + p.threads * threadBytes;
            std::memcpy(bytes() + nameAt, p.name.data(), p.name.size() * 2);
            // A distance from this entry to the next, not an offset from the start of the answer;
            // 0 marks the last entry.
            put<std::uint32_t>(at + kNextEntryOffset,
                               i + 1 < processes.size() ? starts[i + 1] - at : 0);
            put<std::uint32_t>(at + kNumberOfThreads, p.threads);
            put<std::uint64_t>(at + kCreateTime, p.createTime);
            // Counted in bytes and without the terminator: 22 for the 11 characters of
            // svchost.exe.
            put<std::uint16_t>(at + kImageNameLength, p.name.size() * 2);
            // An absolute address, valid only for this object's own storage; copyTo has to shift
            // it for any other place.
            put<std::uintptr_t>(
                at + kImageNameBuffer,
                p.name.empty() ? 0 : reinterpret_cast<std::uintptr_t>(bytes() + nameAt));
            put<std::uintptr_t>(at + kUniqueProcessId, p.pid);
            put<std::uint64_t>(at + kPeakWorkingSetSize, p.peak);
            put<std::uint64_t>(at + kWorkingSetSize, p.workingSet);
        }
        starts_ = starts;
    }

    std::byte* bytes() { return reinterpret_cast<std::byte*>(words_.data()); }
    std::size_t size() const { return words_.size() * 8; }
    // Where entry i begins, so that a test can damage one field of a chosen entry.
    std::size_t start(std::size_t i) const { return starts_[i]; }

    // Copies the answer to `buffer`, its names' pointers moved with it, as the system writes it.
    void copyTo(void* buffer) {
        // The buffer must have room for size() bytes; the caller sees to that.
        auto* to = static_cast<std::byte*>(buffer);
        std::memcpy(to, bytes(), size());
        for (std::size_t at : starts_) {
            std::uintptr_t name = 0;
            std::memcpy(&name, to + at + kImageNameBuffer, sizeof name);
            // A nameless entry keeps its null pointer; shifting it would make it look like a real
            // address.
            if (name == 0) continue;
            // Adds the distance between the two buffers. The arithmetic is unsigned, so it wraps
            // to the right address even when the target lies lower in memory.
            name +=
                reinterpret_cast<std::uintptr_t>(to) - reinterpret_cast<std::uintptr_t>(bytes());
            std::memcpy(to + at + kImageNameBuffer, &name, sizeof name);
        }
    }

    // Converts the value to the field's width and copies it bytewise, so the offset needs no
    // particular alignment.
    template <typename T>
    void put(std::size_t at, std::uint64_t value) {
        const T field = static_cast<T>(value);
        std::memcpy(bytes() + at, &field, sizeof field);
    }

  private:
    std::vector<std::uint64_t> words_;
    std::vector<std::size_t> starts_;
};

// A nameless process, an ASCII name and a Chinese one. The two large creation times differ by 1,
// which a trip through double would lose at this size.
const std::vector<CannedProcess> kThree = {
    {L"", 0, 4, 8192, 8192, 0},
    {L"svchost.exe", 804, 12, 6 * 1048576, 9 * 1048576, 133000000000000000},
    {L"\u5f55\u97f3\u673a.exe", 1204, 3, 1536, 4096, 133000000000000001},
};

TEST(ProcessInformationTest, ReadsEveryEntryInTheAnswersOrder) {
    CannedAnswer answer(kThree);
    const std::vector<ProcessEntry> entries =
        parseProcessInformation(answer.bytes(), answer.size());
    // Stops the test on a wrong count, since the loop indexes kThree by the entries found.
    ASSERT_EQ(entries.size(), 3u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].name, kThree[i].name);
        EXPECT_EQ(entries[i].pid, kThree[i].pid);
        EXPECT_EQ(entries[i].threads, kThree[i].threads);
        EXPECT_EQ(entries[i].workingSetBytes, kThree[i].workingSet);
        EXPECT_EQ(entries[i].peakWorkingSetBytes, kThree[i].peak);
        EXPECT_EQ(entries[i].createTime, kThree[i].createTime);
    }
}

TEST(ProcessInformationTest, ADamagedAnswerGivesWhatItHolds) {
    {
        CannedAnswer cut(kThree);
        // The last entry is cut short: the two before it stand.
        const auto entries = parseProcessInformation(cut.bytes(), cut.start(2) + kEntrySize - 1);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1].pid, 804);
    }
    {
        CannedAnswer loop(kThree);
        // A distance that would read the same entry again ends the walk.
        loop.put<std::uint32_t>(loop.start(1) + kNextEntryOffset, 8);
        // The first two entries stand. The third could be reached only through the damaged
        // distance and is lost.
        EXPECT_EQ(parseProcessInformation(loop.bytes(), loop.size()).size(), 2u);
    }
    {
        CannedAnswer beyond(kThree);
        // From entry 0, a distance equal to the whole size lands exactly on the end of the answer,
        // where no entry can begin.
        beyond.put<std::uint32_t>(beyond.start(0) + kNextEntryOffset, beyond.size());
        EXPECT_EQ(parseProcessInformation(beyond.bytes(), beyond.size()).size(), 1u);
    }
    {
        CannedAnswer stray(kThree);
        // A name outside the answer is not read, and the entry's figures still are.
        stray.put<std::uintptr_t>(stray.start(1) + kImageNameBuffer,
                                  reinterpret_cast<std::uintptr_t>(stray.bytes()) + stray.size());
        // Entry 2 gets a different fault from entry 1: its pointer is good and only its length is
        // odd.
        stray.put<std::uint16_t>(stray.start(2) + kImageNameLength, 7);
        const auto entries = parseProcessInformation(stray.bytes(), stray.size());
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[1].name, L"");
        EXPECT_EQ(entries[1].threads, 12u);
        EXPECT_EQ(entries[2].name, L"") << "an odd byte count is no UTF-16 text";
    }
    EXPECT_TRUE(parseProcessInformation(nullptr, 0).empty());
}

// label becomes the test's name, so it has to be unique and made of letters and digits.
struct NameCase {
    const char* label;
    std::wstring a;
    std::wstring b;
    bool same;
};

class SameNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(SameNameTest, ComparesAsWindowsComparesFileNames) {
    EXPECT_EQ(sameName(GetParam().a, GetParam().b), GetParam().same);
    // Asked the other way round as well, so that folding just one of the two sides would be
    // caught.
    EXPECT_EQ(sameName(GetParam().b, GetParam().a), GetParam().same);
}

// Letters match across case in several scripts, but one character is never matched by two, nor by
// a lookalike: sharp s is not ss, and an accented letter is not its base letter. The prefix and
// trailing-blank rows catch a comparison that stops at the shorter name.
INSTANTIATE_TEST_SUITE_P(
    Table, SameNameTest,
    testing::Values(NameCase{"Equal", L"notepad.exe", L"notepad.exe", true},
                    NameCase{"AsciiCase", L"NotePad.EXE", L"notepad.exe", true},
                    NameCase{"LatinAccents", L"\u00c9CRAN.EXE", L"\u00e9cran.exe", true},
                    NameCase{"Cyrillic", L"\u0422\u0415\u0421\u0422.exe",
                             L"\u0442\u0435\u0441\u0442.EXE", true},
                    NameCase{"Greek", L"\u03a3\u03a9.exe", L"\u03c3\u03c9.exe", true},
                    NameCase{"FullWidthLatin", L"\uff21.exe", L"\uff41.exe", true},
                    NameCase{"Chinese", L"\u5f55\u97f3\u673a.exe", L"\u5f55\u97f3\u673a.exe", true},
                    NameCase{"AccentIsNotItsBaseLetter", L"ecran.exe", L"\u00e9cran.exe", false},
                    NameCase{"DottedCapitalIIsNotI", L"\u0130.exe", L"i.exe", false},
                    NameCase{"SharpSIsNotSs", L"stra\u00dfe.exe", L"strasse.exe", false},
                    NameCase{"Prefix", L"note", L"notepad.exe", false},
                    NameCase{"TrailingBlank", L"notepad.exe ", L"notepad.exe", false},
                    NameCase{"BothEmpty", L"", L"", true}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// The cast turns the unsigned constant into the negative long that the call returns for an error
// status.
constexpr long kInfoLengthMismatch = static_cast<long>(0xC0000004);
constexpr long kAccessDenied = static_cast<long>(0xC0000022);

TEST(WindowsProcessQueryTest, GrowsTheBufferUntilTheAnswerFits) {
    std::vector<unsigned long> offered;
    procinfo::WindowsProcessQuery query(
        [&](void* buffer, unsigned long size, unsigned long* needed) {
            // Records each size offered, so the test can count the calls and see the growth.
            offered.push_back(size);
            // More than the first buffer holds, as on a machine with thousands of processes.
            const unsigned long wanted = 600 * 1024;
            *needed = wanted;
            // The needed size is set before this return, since the query learns from the failed
            // call how much to offer next.
            if (size < wanted) return kInfoLengthMismatch;
            // The temporary answer is gone after this statement; the names stay readable because
            // copyTo aimed their pointers into the buffer.
            CannedAnswer(kThree).copyTo(buffer);
            return 0L;
        });

    procinfo::ConnectResult connected = query.connect();
    ASSERT_TRUE(connected.connection) << connected.error;
    // One call that was too small and one that fitted.
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_GE(offered[1], 600u * 1024) << "the second call is given at least what was asked for";
    EXPECT_EQ(connected.connection->listProcesses(),
              (std::vector<std::string>{"svchost.exe", "\xe5\xbd\x95\xe9\x9f\xb3\xe6\x9c\xba.exe"}))
        << "the idle process has no name and is left out; names are UTF-8";

    const auto found = connected.connection->instancesByName("SVCHOST.EXE");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "svchost.exe") << "the system's own spelling";
    EXPECT_EQ(found[0].pid, 804);
    EXPECT_EQ(found[0].figures[procinfo::Metric::Threads], 12u);
    // Still in bytes, as the system gave it.
    EXPECT_EQ(found[0].figures[procinfo::Metric::Memory], 6u * 1048576);
    EXPECT_EQ(found[0].figures[procinfo::Metric::PeakMemory], 9u * 1048576);
    EXPECT_EQ(found[0].startTime, 133000000000000000u);

    // Forgets the sizes of the first connection, so that only the calls of the second are counted.
    offered.clear();
    ASSERT_TRUE(query.connect().connection);
    EXPECT_EQ(offered.size(), 1u) << "the grown buffer is kept for the next connection";
}

TEST(WindowsProcessQueryTest, AFailedCallIsAFailedConnectionWithTheReason) {
    // Leaves the buffer and the needed size untouched; the status alone has to be enough for the
    // query to stop.
    procinfo::WindowsProcessQuery denied(
        [](void*, unsigned long, unsigned long*) { return kAccessDenied; });
    procinfo::ConnectResult result = denied.connect();
    EXPECT_FALSE(result.connection);
    EXPECT_EQ(result.error, "没有访问权限");

    // Each call asks for one byte more than it was offered, so growing to the requested size never
    // succeeds and the query must limit its own attempts.
    int calls = 0;
    procinfo::WindowsProcessQuery neverFits([&](void*, unsigned long size, unsigned long* needed) {
        ++calls;
        *needed = size + 1;
        return kInfoLengthMismatch;
    });
    result = neverFits.connect();
    EXPECT_FALSE(result.connection);
    EXPECT_FALSE(result.error.empty());
    // A loose ceiling: the exact number of attempts is left open.
    EXPECT_LT(calls, 20) << "an answer that never fits is given up on";
}

}  // namespace
