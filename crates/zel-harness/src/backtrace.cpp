#include "backtrace.hpp"

namespace zel_harness::detail {

std::string capture_backtrace(std::size_t) { return {}; }

}  // namespace zel_harness::detail
