#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fatal_text.hpp"
#include "zel_harness/case.hpp"

namespace zel_harness::detail {

enum class Outcome { passed, failed, ignored };

// A case as it is reported when it is done.
struct CaseResult {
    const CaseDescriptor* descriptor;
    Outcome outcome;
    // With Outcome::ignored: the reason, when the case gives one.
    std::optional<std::string_view> ignore_message;
    // What the case printed, with capture on.
    std::string output;
    // With Outcome::failed: why, in a line or a few (the failed check's message, for one).
    std::string failure = {};
    // How long the case ran; zero for a case that was not run.
    std::chrono::nanoseconds duration{};
};

struct RunTotals {
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::size_t measured = 0;
    std::size_t filtered_out = 0;
    std::chrono::duration<double> elapsed{};

    // Counts one finished case.
    void count(Outcome outcome) noexcept {
        switch (outcome) {
            case Outcome::passed:
                ++passed;
                break;
            case Outcome::failed:
                ++failed;
                break;
            case Outcome::ignored:
                ++ignored;
                break;
        }
    }
};

// A report: it hears the events of one run or one listing, in order, and writes what it makes of
// them. Every event has a default that ignores it.
class Listener {
  public:
    virtual ~Listener() = default;

    // `shuffle_seed` is the seed of the order the cases start in, when it is shuffled.
    virtual void run_started(std::size_t /*case_count*/,
                             std::optional<std::uint64_t> /*shuffle_seed*/) {}
    // How many cases run at once: before the first case starts, or, for a run whose limit is found
    // only if it goes on for a while, while a case runs; until then cases run one at a time.
    virtual void worker_limit_found(std::size_t /*worker_limit*/) {}
    // Just before a case starts; a case that is not run starts and finishes at once.
    virtual void case_started(const CaseDescriptor& /*descriptor*/) {}
    virtual void case_still_running(const CaseDescriptor& /*descriptor*/,
                                    std::chrono::seconds /*running_for*/) {}
    virtual void case_finished(const CaseResult& /*result*/) {}
    // The run is about to wait for its running cases, after the events since it last waited.
    virtual void waiting_for_cases() {}
    virtual void run_finished(const RunTotals& /*totals*/) {}

    virtual void case_listed(const CaseDescriptor& /*descriptor*/) {}
    virtual void listing_finished(std::size_t /*case_count*/) {}

    // A running case may end the whole process (a fatal signal, a call of exit) before it
    // finishes, and a signal from outside may end it while cases run. Before the run waits for
    // its cases, a report prepares how it would then end: fatal_ending adds to `text` what
    // case_finished for each of `cases`, failed for the reason FatalText::reason stands for, and
    // then run_finished with `totals` (which count those failures) would have written. `text` may
    // borrow from the report's state, until its next event.
    virtual void fatal_ending(std::span<const CaseDescriptor* const> /*cases*/,
                              const RunTotals& /*totals*/, FatalText& /*text*/) const {}
};

// Hands every event to each of a set of reports, in order.
class Listeners final : public Listener {
  public:
    void add(Listener& listener) { listeners_.push_back(&listener); }

    void run_started(std::size_t case_count, std::optional<std::uint64_t> shuffle_seed) override {
        for (Listener* listener : listeners_) {
            listener->run_started(case_count, shuffle_seed);
        }
    }
    void worker_limit_found(std::size_t worker_limit) override {
        for (Listener* listener : listeners_) {
            listener->worker_limit_found(worker_limit);
        }
    }
    void case_started(const CaseDescriptor& descriptor) override {
        for (Listener* listener : listeners_) {
            listener->case_started(descriptor);
        }
    }
    void case_still_running(const CaseDescriptor& descriptor,
                            std::chrono::seconds running_for) override {
        for (Listener* listener : listeners_) {
            listener->case_still_running(descriptor, running_for);
        }
    }
    void case_finished(const CaseResult& result) override {
        for (Listener* listener : listeners_) {
            listener->case_finished(result);
        }
    }
    void run_finished(const RunTotals& totals) override {
        for (Listener* listener : listeners_) {
            listener->run_finished(totals);
        }
    }
    void case_listed(const CaseDescriptor& descriptor) override {
        for (Listener* listener : listeners_) {
            listener->case_listed(descriptor);
        }
    }
    void listing_finished(std::size_t case_count) override {
        for (Listener* listener : listeners_) {
            listener->listing_finished(case_count);
        }
    }

  private:
    std::vector<Listener*> listeners_;
};

}  // namespace zel_harness::detail
