#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_info.h"
#include "app/command_line.h"
#include "app/file_paths.h"
#include "app/open_file_limit.h"
#include "app/termination_signals.h"
#include "monitor/journal_file.h"
#include "monitor/text_encoding.h"
#include "procinfo/process_query.h"
#include "record/record_options.h"
#include "record/record_platform.h"
#include "record/recorder.h"

namespace {

// What is said when memory runs out, made while there is memory: saying it takes none. UTF-8
// until the console's set is known.
std::string_view outOfMemoryText = "tessvane-record：内存不足，无法继续。\n";

// Sets the text, in the console's set, for what runs from here on.
void prepareOutOfMemoryText(std::string_view utf8, const std::string& codeset) {
    static std::string encoded;
    std::optional<std::string> text = monitor::encodeText(utf8, codeset);
    encoded = text ? std::move(*text) : std::string(utf8);
    outOfMemoryText = encoded;
}

void tellOutOfMemory() {
    std::fwrite(outOfMemoryText.data(), 1, outOfMemoryText.size(), stderr);
    std::fflush(stderr);
}

// An allocation that fails where no exception may pass (a destructor, a noexcept call) ends the
// program here, with the same message, instead of in abort().
[[noreturn]] void endOnUncaughtFailure() {
    if (std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::bad_alloc&) {
            tellOutOfMemory();
            std::_Exit(record::kExitSaveFailed);
        } catch (...) {
        }
    }
    std::abort();
}

int run(int argc, char* argv[]) {
    // Names, paths and messages are in the program's set; the record file is in the system's.
    const std::string codeset = app::programCodeset();
    prepareOutOfMemoryText("tessvane-record：内存不足，无法继续。\n", codeset);
    record::prepareConsole();
    record::Console console(stderr, stdout, codeset, record::terminalColumns(stderr));

    const std::vector<std::string> arguments = app::commandLineArguments(argc, argv);
    record::ParseResult parsed = record::parseArguments(arguments, app::currentFolder(), codeset);
    if (!parsed.ok()) {
        console.message("tessvane-record：" + parsed.error);
        console.message(record::usageText());
        return record::kExitBadArguments;
    }
    const record::Options& options = parsed.options;
    switch (options.mode) {
        case record::Mode::Help:
            console.result(record::helpText());
            return console.finish(0);
        case record::Mode::Version:
            console.result(record::versionText());
            return console.finish(0);
        case record::Mode::List:
            return console.finish(
                record::listProcesses(*procinfo::makeSystemProcessQuery(), console));
        case record::Mode::Recover:
            return console.finish(
                record::recoverRecords(monitor::journalFolder(), options.saveRecovered, console));
        case record::Mode::Analyze:
            return console.finish(record::analyzeRecord(options, console, app::systemCodeset()));
        case record::Mode::Record:
            break;
    }

    // The rows written before are in the journal, which stays.
    prepareOutOfMemoryText(
        "tessvane-record：内存不足，记录无法继续。已记录的行保留在恢复文件中；运行"
        "“tessvane-record --recover --save”可把它们保存到记录文件。\n",
        codeset);
    // The query keeps a file open per instance while it records; servers watch many.
    app::raiseOpenFileLimit();
    // Ctrl-C, SIGTERM and SIGHUP (a console's closing on Windows) wake the tick loop's wait.
    const app::RequestWaitable requests = app::watchTerminationRequests();
    std::unique_ptr<procinfo::ProcessQuery> query = procinfo::makeSystemProcessQuery();
    record::Recorder recorder(options, *query, monitor::journalFolder(), codeset,
                              app::systemCodeset());
    return record::runRecording(recorder, console, requests);
}

}  // namespace

int main(int argc, char* argv[]) {
    std::set_terminate(endOnUncaughtFailure);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        tellOutOfMemory();
        return record::kExitSaveFailed;
    }
}
