/*
 * Collects a list of pieces ahead of time and writes them later, one write_all call per piece.
 * Pieces beyond used_ keep their string storage, which next hands out again, so a repeated
 * preparation allocates only when it grows past what it had.
 */
#include "fatal_text.hpp"

#include "output.hpp"

namespace zel_harness::detail {

FatalText::Piece& FatalText::next() {
    // The vector grows only when every stored piece is already in use.
    if (used_ == pieces_.size()) {
        pieces_.emplace_back();
    }
    return pieces_[used_++];
}

FatalText& FatalText::add(std::string_view piece) {
    Piece& added = next();
    added.owned.assign(piece);
    // Reset because a reused piece may still hold a pointer or a reason flag from an earlier
    // preparation.
    added.borrowed = nullptr;
    added.is_reason = false;
    return *this;
}

FatalText& FatalText::borrow(const std::string& piece) {
    Piece& added = next();
    added.borrowed = &piece;
    added.is_reason = false;
    return *this;
}

FatalText& FatalText::reason() {
    Piece& added = next();
    added.borrowed = nullptr;
    added.is_reason = true;
    return *this;
}

void FatalText::write_to(int fd, std::string_view reason) const noexcept {
    for (std::size_t index = 0; index < used_; ++index) {
        const Piece& piece = pieces_[index];
        const std::string_view bytes = piece.is_reason  ? reason
                                       : piece.borrowed ? std::string_view(*piece.borrowed)
                                                        : std::string_view(piece.owned);
        // Stops at the first write that fails instead of going on with the later pieces.
        if (write_all(fd, bytes) != 0) {
            return;
        }
    }
}

}  // namespace zel_harness::detail
