/*
 * Drives a MonitorFlow through starting, ticking, saving, closing and recovering a recording, with
 * a fake process query and a temporary folder in place of the system. The fixture builds one flow
 * on demand and gives it a face of lambdas that append what they are told to lists; the tests act
 * on the flow, then compare those lists, its controls and the files on disk. The order is that of
 * a session: load, choose a file, start, tick once per row, then stop and save. Choices that need
 * no running flow, such as the interval check and the list moves, are tested through static
 * functions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "monitor/monitor_flow.h"
#include "tests/fake_process_query.h"
#include "tests/fixtures/files.h"
#include "tests/fixtures/temp_folder.h"

namespace {

using monitor::ControlStates;
using monitor::Message;
using monitor::MonitorFlow;
using monitor::RecoveryChoice;
using monitor::StartInputs;
using monitor::UnsavedChoice;
using testing_support::readAll;

// Taken from the flow's own constants because units are matched as exact text: a unit that differs
// by one blank is treated as another unit, as the interval table below shows.
const std::string kSeconds(monitor::kUnitSeconds);
const std::string kMinutes(monitor::kUnitMinutes);

// A flow over a fake query whose face records what it was told and answers its questions from
// lists the test fills.
class FlowTest : public testing::Test {
  protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs without its
    // folder. The 300 given here is the memory figure that later appears in the rows, as in
    // "5,300,".
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        query.add("a.exe", 300, 7);
    }

    // `program`: the program's folder, the test's own when empty; `others`: the user's folders.
    MonitorFlow& flow(const std::string& journals = {}, const std::string& program = {},
                      std::vector<std::string> others = {}) {
        // The arguments count on the first call alone: it builds the flow and loads it, and later
        // calls return that same object whatever they pass. A test that needs a journal folder or
        // other record folders must therefore name them in its first call. Because load() runs
        // here, the first entry of `shown` comes from loading.
        if (!flow_) {
            monitor::MonitorFace face{
                .showControls = [this](const ControlStates& s) { shown.push_back(s); },
                .setTimer =
                    [this](bool on, int ms) {
                        timers.push_back({on, ms});
                    },
                .showMessage = [this](const Message& m) { messages.push_back(m); },
                .askUnsaved =
                    [this](const monitor::Question& q) {
                        // The text is recorded before the answer is picked, so `questions` also
                        // counts the questions that were cancelled.
                        questions.push_back(q.text);
                        // Answers are used up from the front. With {Cancel, Discard} the first
                        // question gets Cancel and the second Discard; once the list is empty the
                        // reply is Cancel, so a question that a test did not expect makes the
                        // action fail rather than go through.
                        UnsavedChoice answer =
                            answers.empty() ? UnsavedChoice::Cancel : answers.front();
                        if (!answers.empty()) answers.erase(answers.begin());
                        return answer;
                    },
                .askRecovery =
                    [this](const monitor::RecoveryOffer&, const monitor::Question& q) {
                        // The offer itself is ignored and one fixed answer is given however often
                        // it is asked, unlike the queue for unsaved records.
                        questions.push_back(q.text);
                        return recoveryAnswer;
                    },
                .showFileName = [this](const std::string& path) { fileNames.push_back(path); },
                .focusStop = [this] { ++stopFocused; },
            };
            flow_.emplace(std::move(face), journals, &query,
                          program.empty() ? dir.path().string() : program, std::move(others));
            flow_->load();
        }
        return *flow_;
    }

    // The controls of a window ready to record a.exe's memory every 5 s into `file`.
    StartInputs inputs(const std::string& file) const {
        StartInputs in;
        in.chosen = {{"a.exe", "a.exe"}};
        // The default metric list has memory in use checked and the others not, which is why the
        // records expected below have a single column for the one chosen name.
        in.metrics = MonitorFlow::metricItems();
        in.intervalText = "5";
        in.unitText = kSeconds;
        in.fileNameText = file;
        return in;
    }

    // Names the file without creating it, so a test can check that nothing was written by asking
    // whether it exists.
    std::string goodFile() const { return dir / "r.csv"; }
    // A folder: no record can be written there.
    std::string badFile() const {
        // create_directory reports an existing folder by returning false rather than by an error,
        // so badFile() can be called several times in one test and gives the same path.
        std::filesystem::create_directory(dir.path() / "folder");
        return dir / "folder";
    }

    // A recording of one row whose save failed: stopped, unsaved.
    void leaveUnsavedRecord() {
        // Start accepts this path because the folder around it exists; the save fails later
        // because the path itself is a folder. The messages are cleared at the end so that a test
        // counts just those that follow. The helper returns void because the ASSERT macros need
        // it, and a failed one leaves this helper, not the calling test.
        ASSERT_TRUE(flow().start(inputs(badFile())));
        ASSERT_TRUE(flow().tick(kSeconds));
        ASSERT_FALSE(flow().stopAndSave(badFile()));
        ASSERT_TRUE(flow().recording().hasUnsavedRecord());
        messages.clear();
    }

    // Declared first, so destroyed last: the folder object outlives the query, the lists and the
    // flow that writes into it.
    testing_support::TempFolder dir;
    testing_support::FakeQuery query;
    std::vector<ControlStates> shown;
    std::vector<std::pair<bool, int>> timers;
    std::vector<Message> messages;
    std::vector<std::string> questions;
    std::vector<UnsavedChoice> answers;
    RecoveryChoice recoveryAnswer = RecoveryChoice::Keep;
    std::vector<std::string> fileNames;  // what the file-name box was set to
    int stopFocused = 0;

  private:
    // Must stay after the lists and the query. Members are destroyed in reverse order, so the
    // flow, whose face writes to those lists through `this` and which holds a pointer to the
    // query, goes first.
    std::optional<MonitorFlow> flow_;
};

// The steps a table row can be built from. StartWithoutName stands for a Start that must be
// refused; the others are expected to be accepted, except that Stop may fail to save.
enum class Step { ChooseFile, ChooseNothing, ChooseFolder, Start, StartWithoutName, Tick, Stop };

struct StateCase {
    const char* name;
    std::vector<Step> steps;
    // In order: Start enabled, Stop enabled, timer running, timer period in milliseconds, and
    // whether the list of chosen names can be changed. The last may be left out, which means it
    // can.
    ControlStates expected;
};

// The buttons and the timer after each way through the window, from load on.
TEST_F(FlowTest, StateTable) {
    const StateCase cases[] = {
        {"load", {}, {false, false, false, 5000}},
        {"an empty file name enables nothing", {Step::ChooseNothing}, {false, false, false, 5000}},
        {"a file chosen: ready", {Step::ChooseFile}, {true, false, false, 5000}},
        {"recording: the chosen names stay",
         {Step::ChooseFile, Step::Start},
         {false, true, true, 5000, false}},
        {"a file chosen while recording enables Start again",
         {Step::ChooseFile, Step::Start, Step::ChooseFile},
         {true, true, true, 5000, false}},
        {"saved and stopped: ready again",
         {Step::ChooseFile, Step::Start, Step::Tick, Step::Stop},
         {true, false, false, 5000}},
        {"a save that failed keeps Stop, leaves Start off and frees the names",
         {Step::ChooseFolder, Step::Start, Step::Tick, Step::Stop},
         {false, true, false, 5000}},
        {"a refused Start changes nothing",
         {Step::ChooseFile, Step::StartWithoutName},
         {true, false, false, 5000}},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        query.connects = 0;
        // Holds what the file-name box would contain at that moment. It stays unset until a step
        // chooses a path, and Start and Stop read it so that they get the same name the flow was
        // told.
        std::optional<std::string> file;
        // A fresh local flow for each row, hiding the fixture's flow(), because state left by one
        // row would change the next. Its face is a default one, so nothing reaches the fixture's
        // lists and the result is read from controls().
        monitor::MonitorFlow flow({}, {}, &query, dir.path().string());
        flow.load();
        for (Step step : c.steps) {
            switch (step) {
                case Step::ChooseFile:
                    file = goodFile();
                    flow.fileChosen(*file);
                    break;
                case Step::ChooseNothing:
                    flow.fileChosen("");
                    break;
                case Step::ChooseFolder:
                    file = badFile();
                    flow.fileChosen(*file);
                    break;
                case Step::Start:
                    EXPECT_TRUE(flow.start(inputs(file.value_or(""))));
                    break;
                case Step::StartWithoutName: {
                    StartInputs in = inputs(file.value_or(""));
                    in.chosen.clear();
                    EXPECT_FALSE(flow.start(in));
                    break;
                }
                case Step::Tick:
                    EXPECT_TRUE(flow.tick(kSeconds));
                    break;
                case Step::Stop:
                    // The result is not checked because this step serves both the row that saves
                    // and the one that cannot; the expected controls tell them apart.
                    flow.stopAndSave(file.value_or(""));
                    break;
            }
        }
        EXPECT_EQ(flow.controls(), c.expected);
    }
}

TEST_F(FlowTest, TheFaceIsToldEveryChangeAndTheTimerAtStartAndStop) {
    flow().fileChosen(goodFile());
    StartInputs in = inputs(goodFile());
    // Differs from the usual 5 so that a period of 7000 can only come from these inputs and not
    // from the 5000 set at load.
    in.intervalText = "7";
    ASSERT_TRUE(flow().start(in));
    // No tick came before, so this also shows that a recording without rows can be stopped and
    // saved.
    ASSERT_TRUE(flow().stopAndSave(goodFile()));
    ASSERT_EQ(shown.size(), 4u);  // load, file chosen, started, saved
    EXPECT_EQ(shown[0], (ControlStates{false, false, false, 5000}));
    EXPECT_EQ(shown[2], (ControlStates{false, true, true, 7000, false}));
    EXPECT_EQ(shown.back(), flow().controls());
    // Loading and choosing a file do not touch the timer. The stop repeats the period that was
    // running, so the second pair is {false, 7000} and not {false, 5000}.
    EXPECT_EQ(timers, (std::vector<std::pair<bool, int>>{{true, 7000}, {false, 7000}}));
    EXPECT_TRUE(messages.empty());
}

// Seconds give the interval times 1000, so 65 becomes 65000. With another unit the period stays
// 5000 whatever the number: 2 minutes, and even 0 minutes, give 5000 and are accepted.
TEST_F(FlowTest, TheTimerPeriodFollowsTheUnitAtStart) {
    struct Case {
        std::string unit, interval;
        int period;
    } cases[] = {{kSeconds, "1", 1000},
                 {kSeconds, "65", 65000},
                 {kMinutes, "2", 5000},
                 {kMinutes, "0", 5000},
                 {"小时", "30", 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit + " " + c.interval);
        StartInputs in = inputs(goodFile());
        in.unitText = c.unit;
        in.intervalText = c.interval;
        // From the second case on this starts over a recording that is still running. That must
        // not raise the question about an unsaved record, since the fixture would answer Cancel
        // and the start would return false.
        ASSERT_TRUE(flow().start(in));
        EXPECT_EQ(timers.back(), std::make_pair(true, c.period));
    }
}

struct IntervalCase {
    const char* name;
    std::string unit;
    std::string text;
    const char* message;  // nullptr: accepted
};

// Checks the upper limit and whether the text is a number, not the lower limit: 0 and -20 pass
// here, while Start refuses 0 seconds in a later test. Rounding comes before the comparison, so
// 65.4 becomes 65 and passes but 65.5 becomes 66 and does not. A number too big for 32 bits has to
// be reported as too large, not as text that is no number. The ideographic space counts as a
// blank, so a box holding just that is reported as empty.
TEST(MonitorFlowInterval, LeavingTheBoxChecksSecondsOnly) {
    const IntervalCase cases[] = {
        {"65 is accepted", kSeconds, "65", nullptr},
        {"66 is too large", kSeconds, "66", "请输入小于65的时间间隔"},
        {"0 passes", kSeconds, "0", nullptr},
        {"a negative number passes", kSeconds, "-20", nullptr},
        {"65.4 rounds to 65", kSeconds, "65.4", nullptr},
        {"65.5 rounds to the even 66", kSeconds, "65.5", "请输入小于65的时间间隔"},
        {"blanks around a number", kSeconds, " 12 ", nullptr},
        {"beyond 32 bits", kSeconds, "99999999999", "请输入小于65的时间间隔"},
        {"empty", kSeconds, "", "没有输入时间间隔，请输入小于65的时间间隔"},
        {"blanks only", kSeconds, " \t", "没有输入时间间隔，请输入小于65的时间间隔"},
        {"an ideographic space only", kSeconds, "\u3000",
         "没有输入时间间隔，请输入小于65的时间间隔"},
        {"no number", kSeconds, "abc", "“abc”不是数字，请输入小于65的时间间隔"},
        {"a number and a word", kSeconds, "5秒", "“5秒”不是数字，请输入小于65的时间间隔"},
        {"minutes take any number", kMinutes, "500", nullptr},
        {"minutes take no number", kMinutes, "abc", nullptr},
        {"another unit takes anything", "小时", "abc", nullptr},
        {"the seconds text with a blank is another unit", kSeconds + " ", "66", nullptr},
    };
    for (const IntervalCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<monitor::IntervalRejection> rejected =
            MonitorFlow::checkInterval(c.unit, c.text);
        if (!c.message) {
            EXPECT_FALSE(rejected);
            continue;
        }
        // Fatal, because the lines after it read through the optional.
        ASSERT_TRUE(rejected);
        EXPECT_EQ(rejected->message, (Message{c.message, ""}));  // the application title
        // The replacement lies within the limit, so putting it into the box would pass this same
        // check.
        EXPECT_EQ(rejected->replacement, "60");
    }
}

struct RefusalCase {
    const char* name;
    // Spoils one thing in inputs that are otherwise acceptable, so the refusal can be put down to
    // that change. The lambdas capture nothing, which is what lets them convert to a plain
    // function pointer.
    void (*change)(StartInputs&);
    const char* message;
};

TEST_F(FlowTest, StartRefusesWhatCannotBeRecorded) {
    const RefusalCase cases[] = {
        {"no name chosen", [](StartInputs& in) { in.chosen.clear(); }, "请选择需要监视的进程"},
        {"no metric checked",
         [](StartInputs& in) {
             for (auto& m : in.metrics) m.checked = false;
         },
         "请至少选择一个监视指标"},
        {"only an unknown item checked",
         [](StartInputs& in) {
             // The checked label is only the beginning of a known one, and the known one is
             // unchecked. Labels must match as a whole, and a checked box that matches no metric
             // does not count as a choice.
             in.metrics = {{"内存", true}, {"内存使用", false}};
         },
         "请至少选择一个监视指标"},
        {"an interval that is no number", [](StartInputs& in) { in.intervalText = "abc"; },
         "时间间隔必须是整数，请重新输入"},
        {"0 seconds", [](StartInputs& in) { in.intervalText = "0"; }, "请输入1到65之间的时间间隔"},
        {"66 seconds", [](StartInputs& in) { in.intervalText = "66"; },
         "请输入1到65之间的时间间隔"},
    };
    flow().fileChosen(goodFile());
    // Taken once before the loop and compared after each refusal: a refused Start has to leave the
    // controls as they were, the timer untouched and no recording running, so the cases can share
    // one flow.
    const ControlStates ready = flow().controls();
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        StartInputs in = inputs(goodFile());
        c.change(in);
        EXPECT_FALSE(flow().start(in));
        EXPECT_EQ(messages, (std::vector<Message>{{c.message, "Tessvane资源"}}));
        EXPECT_EQ(flow().controls(), ready);
        EXPECT_TRUE(timers.empty());
        EXPECT_FALSE(flow().recording().isRunning());
    }
}

struct FolderRefusalCase {
    const char* name;
    // May also prepare the disk, as the second case does by writing a plain file where the folder
    // should be. It therefore has to run before start(), which it does as part of building the
    // inputs.
    std::string (*file)(const testing_support::TempFolder& dir);  // what the box holds
    std::string (*message)(const testing_support::TempFolder& dir);
};

// The folder is looked at before the first row, not at "保存并停止" hours later.
TEST_F(FlowTest, StartRefusesARecordWhoseFolderCannotTakeIt) {
    const FolderRefusalCase cases[] = {
        {"a folder that is not there", [](const auto& d) { return d / "none/r.csv"; },
         [](const auto& d) {
             return "记录文件的文件夹“" + d / "none" +
                    "”不存在，无法开始记录。\n请先创建这个文件夹，或点击“保存文件”选择其他文件夹中"
                    "的记录文件，再点击“开始记录”。";
         }},
        {"a file where the folder should be",
         [](const auto& d) {
             testing_support::writeFile(d / "plain", "x");
             return d / "plain/r.csv";
         },
         [](const auto& d) {
             return "“" + d / "plain" +
                    "”不是文件夹，记录文件无法保存在其中，无法开始记录。\n请点击“保存文件”选择其他"
                    "文件夹中的记录文件，再点击“开始记录”。";
         }},
    };
    const std::string journals = dir / "journals";
    std::filesystem::create_directory(journals);
    // This first call fixes the journal folder for the test; the plain flow() calls below return
    // the same object.
    flow(journals).fileChosen(goodFile());
    const ControlStates ready = flow().controls();
    for (const FolderRefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        EXPECT_FALSE(flow().start(inputs(c.file(dir))));
        EXPECT_EQ(messages, (std::vector<Message>{{c.message(dir), "Tessvane资源"}}));
        EXPECT_EQ(flow().controls(), ready);
        EXPECT_TRUE(timers.empty());
        EXPECT_EQ(stopFocused, 0);
        EXPECT_FALSE(flow().recording().isRunning());
        // A refusal must come before a journal is created. One left behind would be taken for a
        // recording that ended unsaved and offered back later.
        EXPECT_TRUE(testing_support::namesIn(journals).empty());
    }
}

struct RecordFolderCase {
    const char* name;
    std::vector<const char*> present;  // of "program", "documents", "home"
    const char* chosen;                // where test.csv goes; nullptr: Start is refused
    bool shown;                        // the box shows the path
};

// Combines the fixture with a parameter, so each case gets its own temporary folder and its own
// flow, which matters because the record folder is picked when the flow is built.
class FlowRecordFolder : public FlowTest, public testing::WithParamInterface<RecordFolderCase> {};

// An empty box records test.csv in the program's folder, or where that takes no files (an
// installed program's), in the user's documents, else their home: the box then shows where.
TEST_P(FlowRecordFolder, AnEmptyBoxRecordsInTheFirstFolderThatTakesFiles) {
    const RecordFolderCase& c = GetParam();
    // The folders have to exist before flow() is called: the choice is made while the flow is
    // built and loaded, as the file-name checks made before any Start show.
    for (const char* name : c.present) std::filesystem::create_directory(dir.path() / name);
    MonitorFlow& f = flow({}, dir / "program", {dir / "documents", dir / "home"});
    if (!c.chosen) {
        EXPECT_TRUE(fileNames.empty());
        EXPECT_FALSE(f.start(inputs("")));
        ASSERT_EQ(messages.size(), 1u);
        // rfind with position 0 can match only at the very start, so this tests a prefix. The
        // message names the program's folder although the other two were missing as well.
        EXPECT_EQ(messages[0].text.rfind("记录文件的文件夹“" + dir / "program" + "”不存在", 0), 0u)
            << messages[0].text;
        return;
    }
    const std::string path = dir / (std::string(c.chosen) + "/test.csv");
    // With "documents" and "home" present, the box is given the path of test.csv in documents.
    // When the program's own folder is used the box is left alone and no name is recorded.
    EXPECT_EQ(fileNames, c.shown ? std::vector<std::string>{path} : std::vector<std::string>{});
    EXPECT_EQ(f.recordPath(""), path);
    ASSERT_TRUE(f.start(inputs("")));
    ASSERT_TRUE(f.tick(kSeconds));
    ASSERT_TRUE(f.stopAndSave(""));
    EXPECT_TRUE(messages.empty()) << messages[0].text;
    // Cells end with a comma and rows with a carriage return. The row holds the 5 seconds elapsed
    // and the 300 the fake query reports.
    EXPECT_EQ(readAll(path), "时间,a.exe(内存使用),\r5,300,\r");
    // The folders were tried with a file made and removed: none is left behind.
    for (const char* name : c.present)
        EXPECT_EQ(testing_support::namesIn(dir / name),
                  name == std::string_view(c.chosen)
                      ? (std::vector<std::string>{"test.csv", "test.instances.csv"})
                      : std::vector<std::string>{})
            << name;
}

// The names here become part of the test names, where googletest accepts letters, digits and
// underscores, so they are single words and not sentences like those in the traced tables.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlowRecordFolder,
    testing::Values(
        RecordFolderCase{"TheProgramsFolder", {"program", "documents", "home"}, "program", false},
        RecordFolderCase{"TheDocumentsFolder", {"documents", "home"}, "documents", true},
        RecordFolderCase{"TheHomeWithoutDocuments", {"home"}, "home", true},
        RecordFolderCase{"NoneRefusesStart", {}, nullptr, false}),
    [](const testing::TestParamInfo<RecordFolderCase>& info) {
        return std::string(info.param.name);
    });

// While a recording runs the chosen list is what it records: nothing moves in or out, and the
// focus leaves Start for "保存并停止", so that Enter saves rather than taking a name out.
TEST_F(FlowTest, TheChosenNamesStayWhileRecordingAndTheFocusGoesToStop) {
    // The entry taken out, then the entry to select afterwards. move() only answers what should
    // happen: asking it again with the same arguments gives the same result.
    const monitor::ListMove first{0, 0};
    EXPECT_EQ(flow().move(0, 2), first);
    StartInputs refused = inputs(goodFile());
    refused.chosen.clear();
    EXPECT_FALSE(flow().start(refused));
    EXPECT_EQ(stopFocused, 0);
    EXPECT_EQ(flow().move(0, 2), first);

    ASSERT_TRUE(flow().start(inputs(goodFile())));
    // Counts focus changes: a refused Start adds none, an accepted one adds one, and stopping adds
    // none, as the last line of the test confirms.
    EXPECT_EQ(stopFocused, 1);
    EXPECT_FALSE(flow().controls().watchListEnabled);
    EXPECT_EQ(flow().move(0, 2), std::nullopt);
    EXPECT_EQ(flow().move(1, 2), std::nullopt);
    ASSERT_TRUE(flow().tick(kSeconds));
    ASSERT_TRUE(flow().stopAndSave(goodFile()));
    EXPECT_TRUE(flow().controls().watchListEnabled);
    EXPECT_EQ(flow().move(0, 2), first);
    EXPECT_EQ(stopFocused, 1);
}

// The inputs are checked before the running recording is replaced, so a refused restart keeps the
// row already taken.
TEST_F(FlowTest, ARefusedStartLeavesARunningRecordingGoing) {
    ASSERT_TRUE(flow().start(inputs(goodFile())));
    ASSERT_TRUE(flow().tick(kSeconds));
    StartInputs in = inputs(goodFile());
    in.chosen.clear();
    EXPECT_FALSE(flow().start(in));
    EXPECT_TRUE(flow().recording().isRunning());
    EXPECT_EQ(flow().recording().record().rowCount(), 1u);
}

TEST_F(FlowTest, SaveWritesTheRecordAndAnEmptyNameMeansTestCsvBesideTheProgram) {
    ASSERT_TRUE(flow().start(inputs("")));
    ASSERT_TRUE(flow().tick(kSeconds));
    ASSERT_TRUE(flow().stopAndSave(""));
    // After a save the record is still held in memory, merely no longer marked as unsaved, so the
    // file can be compared with it.
    EXPECT_EQ(readAll(dir / "test.csv"), flow().recording().record().text());
    EXPECT_EQ(flow().recording().record().text(), "时间,a.exe(内存使用),\r5,300,\r");
    EXPECT_FALSE(flow().recording().hasUnsavedRecord());
    EXPECT_TRUE(messages.empty());
}

TEST_F(FlowTest, ASaveThatFailsSaysWhereAndKeepsTheRecord) {
    const std::string folder = badFile();
    ASSERT_TRUE(flow().start(inputs(folder)));
    ASSERT_TRUE(flow().tick(kSeconds));
    EXPECT_FALSE(flow().stopAndSave(folder));
    ASSERT_EQ(messages.size(), 1u);
    const std::string& text = messages[0].text;
    // Only the beginning and the end of the message are fixed. The reason between them is left
    // open because the test does not depend on its wording.
    EXPECT_EQ(text.rfind("无法保存记录文件“" + folder + "”：", 0), 0u) << text;
    EXPECT_NE(text.find("\n记录仍保留在内存中，请选择其他文件后再点击“保存并停止”。"),
              std::string::npos)
        << text;
    EXPECT_EQ(messages[0].caption, "");
    EXPECT_TRUE(flow().recording().hasUnsavedRecord());
    EXPECT_FALSE(flow().recording().isRunning());
}

TEST_F(FlowTest, StartingOverAStoppedUnsavedRecordAsksFirst) {
    leaveUnsavedRecord();
    const std::string kept = flow().recording().record().text();

    // Cancel must leave both the record's text and its unsaved mark untouched, or the second
    // attempt below would have nothing to save.
    answers = {UnsavedChoice::Cancel};
    EXPECT_FALSE(flow().start(inputs(goodFile())));
    EXPECT_EQ(questions, std::vector<std::string>{"记录尚未保存。是否先保存记录？"});
    EXPECT_EQ(flow().recording().record().text(), kept);
    EXPECT_TRUE(flow().recording().hasUnsavedRecord());

    // Save to the file the box names now: the old record is written there, then it starts over.
    answers = {UnsavedChoice::Save};
    EXPECT_TRUE(flow().start(inputs(goodFile())));
    EXPECT_EQ(readAll(goodFile()), kept);
    EXPECT_EQ(flow().recording().record().rowCount(), 0u);
    EXPECT_TRUE(flow().recording().isRunning());
}

TEST_F(FlowTest, SavingFirstThatFailsAgainStartsNothing) {
    leaveUnsavedRecord();
    answers = {UnsavedChoice::Save};
    // The save made on the way to a new recording fails because the box still names a folder.
    // Start then has to give up before clearing the record, which would otherwise be lost.
    EXPECT_FALSE(flow().start(inputs(badFile())));
    EXPECT_EQ(messages.size(), 1u);  // why the save failed
    EXPECT_TRUE(flow().recording().hasUnsavedRecord());
    EXPECT_FALSE(flow().recording().isRunning());
}

TEST_F(FlowTest, DiscardingStartsOverWithoutWriting) {
    leaveUnsavedRecord();
    answers = {UnsavedChoice::Discard};
    EXPECT_TRUE(flow().start(inputs(goodFile())));
    EXPECT_FALSE(std::filesystem::exists(goodFile()));
    EXPECT_EQ(flow().recording().record().rowCount(), 0u);
}

// Unlike a stopped unsaved record, a running one is replaced without a question: the row from the
// tick is gone and the count is back to 0.
TEST_F(FlowTest, StartingOverWhileRecordingAsksNothing) {
    ASSERT_TRUE(flow().start(inputs(goodFile())));
    ASSERT_TRUE(flow().tick(kSeconds));
    EXPECT_TRUE(flow().start(inputs(goodFile())));
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(flow().recording().record().rowCount(), 0u);
}

TEST_F(FlowTest, ClosingWithAnUnsavedRecordFollowsTheAnswer) {
    leaveUnsavedRecord();
    answers = {UnsavedChoice::Cancel, UnsavedChoice::Discard};
    // Cancel makes close() return false and keeps the record; the second call takes Discard and
    // returns true. The path could not be written, which does not matter when the record is
    // discarded.
    EXPECT_FALSE(flow().close(badFile()));
    EXPECT_TRUE(flow().recording().hasUnsavedRecord());
    EXPECT_TRUE(flow().close(badFile()));
    EXPECT_FALSE(flow().controls().timerEnabled);
    EXPECT_EQ(questions.size(), 2u);
}

TEST_F(FlowTest, AnEndRequestSavesWithoutAskingAndTellsByItsStatus) {
    ASSERT_TRUE(flow().start(inputs(goodFile())));
    ASSERT_TRUE(flow().tick(kSeconds));
    // The result serves as an exit status: 0 when the record was saved, 1 when the save failed.
    // Nobody may be there to answer, so neither a question nor a message may appear.
    EXPECT_EQ(flow().endOnRequest(goodFile()), 0);
    EXPECT_EQ(readAll(goodFile()), flow().recording().record().text());
    EXPECT_TRUE(flow().endRequested());
    EXPECT_FALSE(flow().controls().timerEnabled);
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(messages.empty());

    // The same flow starts again without a question because the record before it was saved.
    ASSERT_TRUE(flow().start(inputs(goodFile())));
    ASSERT_TRUE(flow().tick(kSeconds));
    EXPECT_EQ(flow().endOnRequest(badFile()), 1);
    EXPECT_TRUE(flow().recording().hasUnsavedRecord());
}

TEST_F(FlowTest, LogoutSavesAndLeavesTheWindowReady) {
    ASSERT_TRUE(flow().start(inputs(goodFile())));
    ASSERT_TRUE(flow().tick(kSeconds));
    flow().saveForLogout(goodFile());
    EXPECT_EQ(readAll(goodFile()), flow().recording().record().text());
    EXPECT_EQ(flow().controls(), (ControlStates{true, false, false, 5000}));
}

TEST_F(FlowTest, ALogoutSaveThatFailsKeepsRecording) {
    ASSERT_TRUE(flow().start(inputs(badFile())));
    ASSERT_TRUE(flow().tick(kSeconds));
    // A failed save at logout leaves the recording running with its timer on, whereas
    // stopAndSave() on the same path ends the recording. The session may go on after all, and then
    // further rows can still be taken.
    flow().saveForLogout(badFile());
    EXPECT_TRUE(flow().recording().isRunning());
    EXPECT_EQ(flow().controls(), (ControlStates{false, true, true, 5000, false}));
}

TEST_F(FlowTest, ARecordThatDiedUnsavedIsOfferedBackAndSaved) {
    const std::string journals = dir / "journals";
    std::filesystem::create_directory(journals);
    {
        // A separate flow that shares the journal folder and the query with the fixture's. Leaving
        // the block destroys it without stopAndSave(), which stands for a program that ended in
        // mid-recording.
        MonitorFlow dying({}, journals, &query, dir.path().string());
        ASSERT_TRUE(dying.start(inputs(goodFile())));
        ASSERT_TRUE(dying.tick(kSeconds));
        ASSERT_TRUE(dying.tick(kSeconds));
    }  // ended without a save: its journal stays
    recoveryAnswer = RecoveryChoice::Save;
    // The recovered record goes to the file named when the lost recording was started, though this
    // flow was never given that name. Both ticks come back, as the rows for 5 and 10 seconds.
    flow(journals).recoverJournals("UTF-8");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("a.exe"), std::string::npos) << questions[0];
    EXPECT_EQ(readAll(goodFile()), "时间,a.exe(内存使用),\r5,300,\r10,300,\r");
    ASSERT_EQ(messages.size(), 1u);  // where it went
    EXPECT_NE(messages[0].text.find("r.csv"), std::string::npos) << messages[0].text;
}

TEST_F(FlowTest, AnEndRequestKeepsTheJournalsWithoutAsking) {
    const std::string journals = dir / "journals";
    std::filesystem::create_directory(journals);
    {
        MonitorFlow dying({}, journals, &query, dir.path().string());
        ASSERT_TRUE(dying.start(inputs(goodFile())));
        ASSERT_TRUE(dying.tick(kSeconds));
    }
    // Set to Save on purpose: if the offer were made after all, the lost record would be written
    // and the check that the file does not exist would fail too.
    recoveryAnswer = RecoveryChoice::Save;
    // Nothing is being recorded by this flow, so the request ends with 0 and writes no file. It
    // must come before recoverJournals(), because the request is what holds the offer back.
    EXPECT_EQ(flow(journals).endOnRequest(goodFile()), 0);
    flow(journals).recoverJournals("UTF-8");
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(std::filesystem::exists(goodFile()));
    EXPECT_FALSE(std::filesystem::is_empty(journals));
}

// -1 stands for no selection. The general choice then falls back to the first entry if there is
// one, while a double click that hits no entry opens no chart.
TEST(MonitorFlowChart, TheChartTakesTheSelectedNameOrTheFirst) {
    EXPECT_EQ(MonitorFlow::chartEntry(2, 3), 2u);
    EXPECT_EQ(MonitorFlow::chartEntry(-1, 3), 0u);
    EXPECT_EQ(MonitorFlow::chartEntry(-1, 0), std::nullopt);
    EXPECT_EQ(MonitorFlow::chartEntryOnDoubleClick(1), 1u);
    EXPECT_EQ(MonitorFlow::chartEntryOnDoubleClick(-1), std::nullopt);
}

struct MoveCase {
    const char* name;
    int selected;
    std::size_t count;
    std::optional<monitor::ListMove> move;
};

// Tests the index arithmetic by itself. Taking entry 1 of 3 moves the old entry 2 up to index 1,
// so the result is {1, 1}; after taking entry 2 of 3 no entry has index 2, so nothing is selected.
// An index equal to the count is already out of range.
class MonitorFlowMove : public testing::TestWithParam<MoveCase> {};

TEST_P(MonitorFlowMove, TheEntryThatTookItsPlaceIsSelected) {
    const MoveCase& c = GetParam();
    EXPECT_EQ(MonitorFlow::moveEntry(c.selected, c.count), c.move);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorFlowMove,
    testing::Values(MoveCase{"NothingSelectedMovesNothing", -1, 3, std::nullopt},
                    MoveCase{"AnEmptyListMovesNothing", -1, 0, std::nullopt},
                    MoveCase{"ASelectionPastTheEndMovesNothing", 3, 3, std::nullopt},
                    MoveCase{"TheFirstSelectsTheNextThatMovedUp", 0, 3, monitor::ListMove{0, 0}},
                    MoveCase{"AMiddleOneSelectsTheNext", 1, 3, monitor::ListMove{1, 1}},
                    MoveCase{"TheLastLeavesNoSelection", 2, 3, monitor::ListMove{2, std::nullopt}},
                    MoveCase{"TheOnlyOneLeavesNoSelection", 0, 1,
                             monitor::ListMove{0, std::nullopt}}),
    [](const testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// Names and paths in UTF-8, the record in another set, as on Windows: the record's bytes are
// in the file's set, and a message names the path as it was typed, whatever that set.
struct FileCodesetCase {
    const char* name;
    const char* fileCodeset;
    const char* header;  // the header row's bytes
};

class FlowFileCodeset : public FlowTest, public testing::WithParamInterface<FileCodesetCase> {};

TEST_P(FlowFileCodeset, TheRecordIsInItsSetAndMessagesKeepThePath) {
    const FileCodesetCase& c = GetParam();
    query.add("数据库.exe", 20, 3);
    // UTF-8 paths with the system's separators, as a face gives them.
    const auto utf8 = [](const std::filesystem::path& path) {
        // u8string() returns a string of char8_t in C++20, which does not convert to std::string,
        // so the characters are copied one by one.
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    };
    // u8path keeps these names independent of the system's narrow character set; a path built from
    // plain text would be read in that set on Windows.
    const std::filesystem::path folder = dir.path() / std::filesystem::u8path("记录");
    std::filesystem::create_directory(folder);
    const std::string file = utf8(folder / std::filesystem::u8path("数据.csv"));
    // The table cannot be written: a folder has its name.
    const std::filesystem::path table = folder / std::filesystem::u8path("数据.instances.csv");
    std::filesystem::create_directory(table);
    StartInputs in = inputs(file);
    in.chosen = {{"数据库.exe", "数据库.exe"}};
    // The first set is that of the names and paths, the second that of the bytes written to the
    // record; the cases vary the second alone.
    in.codeset = "UTF-8";
    in.fileCodeset = c.fileCodeset;
    ASSERT_TRUE(flow().start(in));
    ASSERT_TRUE(flow().tick(kSeconds));
    // Succeeds although the companion table could not be written: the record itself was saved, and
    // the table's failure shows up as the one message checked below.
    ASSERT_TRUE(flow().stopAndSave(file));
    // Binary mode keeps the carriage returns and the encoded bytes exactly as they are on disk.
    std::ifstream saved(std::filesystem::u8path(file), std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(saved)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(written, std::string(c.header) + "\r5,20,\r");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.find("“" + utf8(table) + "”"), std::string::npos)
        << messages[0].text;
}

// A character that the set lacks becomes one question mark, so the three characters of the process
// name give three. The marks are escaped because two of them before a closing parenthesis would
// form a trigraph in older language modes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlowFileCodeset,
    testing::Values(
        FileCodesetCase{
            "Cp936", "CP936",
            "\xca\xb1\xbc\xe4,\xca\xfd\xbe\xdd\xbf\xe2.exe(\xc4\xda\xb4\xe6\xca\xb9\xd3\xc3),"},
        FileCodesetCase{"Cp1252", "CP1252", "\?\?,\?\?\?.exe(\?\?\?\?),"},
        FileCodesetCase{"NoneGivenIsTheNamesSet", "", "时间,数据库.exe(内存使用),"}),
    [](const testing::TestParamInfo<FileCodesetCase>& info) {
        return std::string(info.param.name);
    });

// The order and the initial checks matter beyond this test: inputs() passes this list on
// unchanged, so checking another item here would add columns to the records the other tests
// expect.
TEST(MonitorFlowLoad, TheListsStartWithMemoryInUseAndSeconds) {
    const std::vector<monitor::MetricItem> items = MonitorFlow::metricItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].label, "内存使用");
    EXPECT_TRUE(items[0].checked);
    EXPECT_EQ(items[1].label, "内存高峰");
    EXPECT_FALSE(items[1].checked);
    EXPECT_EQ(items[2].label, "线程计数");
    EXPECT_FALSE(items[2].checked);
    EXPECT_EQ(MonitorFlow::unitItems()[0], "秒(<65)");
    EXPECT_EQ(MonitorFlow::processListFailure("x"), (Message{"无法读取正在运行的进程：x", ""}));
}

}  // namespace
