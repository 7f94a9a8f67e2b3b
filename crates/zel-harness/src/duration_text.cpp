#include "duration_text.hpp"

#include <cstdio>

namespace zel_harness::detail {

// Formats a seconds count in snprintf's fixed notation, rounded to the requested number of
// decimals.
std::string seconds_text(std::chrono::duration<double> duration, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, duration.count());
    return text;
}

}  // namespace zel_harness::detail
