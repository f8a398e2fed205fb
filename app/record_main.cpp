#include <cstdio>
#include <string>
#include <vector>

#include "app/app_info.h"
#include "app/command_line.h"
#include "app/file_paths.h"
#include "app/open_file_limit.h"
#include "app/termination_signals.h"
#include "monitor/journal_file.h"
#include "procinfo/process_query.h"
#include "record/record_options.h"
#include "record/record_platform.h"
#include "record/recorder.h"

int main(int argc, char* argv[]) {
    // Names, paths and messages are in the program's set; the record file is in the system's.
    const std::string codeset = app::programCodeset();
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
        case record::Mode::Record:
            break;
    }

    // The query keeps a file open per instance while it records; servers watch many.
    app::raiseOpenFileLimit();
    // Ctrl-C, SIGTERM and SIGHUP (a console's closing on Windows) wake the tick loop's wait.
    const app::RequestWaitable requests = app::watchTerminationRequests();
    std::unique_ptr<procinfo::ProcessQuery> query = procinfo::makeSystemProcessQuery();
    record::Recorder recorder(options, *query, monitor::journalFolder(), codeset,
                              app::systemCodeset());
    return record::runRecording(recorder, console, requests);
}
