#include "fatal_text.hpp"

#include <utility>

#include "output.hpp"

namespace zel_harness::detail {

FatalText& FatalText::add(std::string piece) {
    pieces_.push_back({.owned = std::move(piece)});
    return *this;
}

FatalText& FatalText::borrow(const std::string& piece) {
    pieces_.push_back({.borrowed = &piece});
    return *this;
}

FatalText& FatalText::reason() {
    pieces_.push_back({.is_reason = true});
    return *this;
}

void FatalText::write_to(int fd, std::string_view reason) const noexcept {
    for (const Piece& piece : pieces_) {
        const std::string_view bytes = piece.is_reason  ? reason
                                       : piece.borrowed ? std::string_view(*piece.borrowed)
                                                        : std::string_view(piece.owned);
        if (write_all(fd, bytes) != 0) {
            return;
        }
    }
}

}  // namespace zel_harness::detail
