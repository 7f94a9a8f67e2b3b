#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zel_harness::detail {

// Text prepared ahead of time for a moment when only writing is safe (a signal handler): pieces
// it owns, pieces borrowed from a report's state, and places for the reason the process ends,
// which is known only then.
class FatalText {
  public:
    // Starts the text over, keeping the storage of its pieces for the next preparation.
    void clear() noexcept { used_ = 0; }

    FatalText& add(std::string_view piece);
    // `piece` must stay unchanged until the text is written or prepared again.
    FatalText& borrow(const std::string& piece);
    FatalText& reason();

    // Writes the pieces to `fd`, `reason` in its places, with async-signal-safe calls only.
    void write_to(int fd, std::string_view reason) const noexcept;

  private:
    struct Piece {
        std::string owned = {};
        const std::string* borrowed = nullptr;
        bool is_reason = false;
    };
    Piece& next();

    std::vector<Piece> pieces_;
    std::size_t used_ = 0;  // pieces_ beyond these are storage kept for later
};

}  // namespace zel_harness::detail
