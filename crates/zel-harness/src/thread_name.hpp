#pragma once

#include <string>
#include <string_view>

namespace zel_harness::detail {

// Names the calling thread. Failure reports use the full name; the operating system, which keeps
// at most 15 bytes for debuggers and process listings, gets the longest prefix that fits.
void set_thread_name(std::string_view name);

// Gives the calling thread back, when destroyed, the names it had when this was made.
class KeptThreadName {
  public:
    KeptThreadName();
    ~KeptThreadName();
    KeptThreadName(const KeptThreadName&) = delete;
    KeptThreadName& operator=(const KeptThreadName&) = delete;

  private:
    std::string name_;
    char os_name_[16] = {};
};

// The calling thread's name; "<unnamed>" for a thread that was never named.
const std::string& thread_name();

// The longest prefix of `name` that fits the operating system's 15 bytes without splitting a
// UTF-8 sequence.
std::string_view os_thread_name(std::string_view name);

}  // namespace zel_harness::detail
