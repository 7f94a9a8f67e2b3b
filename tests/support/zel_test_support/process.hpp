#pragma once

// Runs a program of this project as a subprocess and collects what it leaves on its standard
// streams, for tests of whole programs: their reports, their exit status, their behaviour when an
// output fails.

#include <string>
#include <vector>

namespace zel_test_support {

// Where a program's standard output goes.
enum class StandardOutput {
    file,               // a memory file, read back afterwards
    full_device,        // /dev/full: every write fails with "No space left on device"
    closed_pipe,        // a pipe whose reader is gone before the program starts
    early_closed_pipe,  // a pipe whose reader takes the first bytes that arrive, then goes away
    closed,             // no descriptor 1 at all
};

struct Process {
    int status;       // the exit status; 128 + the signal number when a signal ended the program
    std::string out;  // all of standard output, or what the reader of a pipe took of it
    std::string err;
};

// Runs `program` with `args` (after the program name) and nothing in its environment but
// `environment` ("NAME=value" entries); standard input is /dev/null.
Process run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment = {},
                    StandardOutput standard_output = StandardOutput::file);

// A case runner's report with what changes from run to run replaced: the run's time by "T.TT" and
// thread ids by "TID".
std::string normalised(std::string report);

// A normalised report with the places of failed checks, "file.cpp:line:column:", replaced by
// "file.cpp:L:C:", for reports kept in files that must not change when a line moves.
std::string without_places(const std::string& report);

}  // namespace zel_test_support
