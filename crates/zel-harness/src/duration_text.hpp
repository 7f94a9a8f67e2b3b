#pragma once

#include <chrono>
#include <string>

namespace zel_harness::detail {

// `duration` in seconds with `decimals` digits after the point, without a unit: "0.401".
std::string seconds_text(std::chrono::duration<double> duration, int decimals);

}  // namespace zel_harness::detail
