#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "zel_harness/runner.hpp"

namespace zel_harness::detail {

// Report text straight to a file descriptor, bypassing the standard streams (whose buffers the
// capture replaces).
class FileDescriptorOutput final : public Output {
  public:
    // Writes to `fd`, which stays open afterwards.
    explicit FileDescriptorOutput(int fd) : fd_(fd), owned_(false) {}
    ~FileDescriptorOutput() override;
    FileDescriptorOutput(const FileDescriptorOutput&) = delete;
    FileDescriptorOutput& operator=(const FileDescriptorOutput&) = delete;

    // Creates or truncates the file at `path`; null with `error` set when that fails.
    static std::unique_ptr<FileDescriptorOutput> create_file(const std::filesystem::path& path,
                                                             std::error_code& error);

    // Writes all of `bytes` with write_all.
    std::error_code write(std::string_view bytes) override;

    int fd() const { return fd_; }

  private:
    FileDescriptorOutput(int fd, bool owned) : fd_(fd), owned_(owned) {}

    int fd_;
    bool owned_;
};

// The first error of any report output of one run. The writers of a run share it: once one output
// fails, the run starts no further case, and the reports whose outputs still work end as a failed
// run instead of claiming success.
class OutputFailure {
  public:
    void record(const std::error_code& error) {
        if (!error_) {
            error_ = error;
        }
    }
    const std::error_code& error() const { return error_; }

  private:
    std::error_code error_;
};

// Writes to an Output and keeps the first error; later writes are dropped, so a report stops at
// the first failed write and never writes to a broken output again.
class ReportWriter {
  public:
    // A writer of its own, whose error concerns nobody else (standard error's).
    explicit ReportWriter(Output& output) : output_(output), run_(own_) {}
    // A writer that records its error in `run`, shared with the other report writers of the run.
    ReportWriter(Output& output, OutputFailure& run) : output_(output), run_(run) {}
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    void write(std::string_view bytes) {
        if (!error_) {
            error_ = output_.write(bytes);
            run_.record(error_);
        }
    }
    // The error of this writer's own output.
    const std::error_code& error() const { return error_; }
    // The first error of any output of the run, this one's included.
    const std::error_code& run_error() const { return run_.error(); }

  private:
    Output& output_;
    OutputFailure own_;
    OutputFailure& run_;
    std::error_code error_;
};

// Writes all of `bytes` to `fd`: retries interrupted and partial writes and waits while a
// non-blocking descriptor is full. Returns 0, or the errno of the error that stopped it. Uses only
// async-signal-safe calls.
int write_all(int fd, std::string_view bytes) noexcept;

// An operating-system error as the report shows it: "No space left on device (os error 28)".
std::string describe_os_error(const std::error_code& error);

}  // namespace zel_harness::detail
