#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "graph/mod/line_cursor.hpp"
#include "zel_codegen/graph/graph_parse.hpp"

namespace zel_codegen::graph {

// Hands out the lines of a text one at a time, from memory or from a stream read in pieces. A line
// is handed out without its line feed, and without a carriage return before it, and is followed by
// the padding a LineCursor reads into: its line feed and the text after it where the text goes on
// far enough, a copy of the line otherwise (only near the end of a text in memory).
class LineSource {
  public:
    explicit LineSource(std::string_view text) noexcept;
    explicit LineSource(std::FILE* stream);

    // The next line, valid until the next call; false at the end of the text, or when the line is
    // longer than max_line_length or the stream fails, which `error` then says.
    bool next(std::string_view& line, std::optional<ParseError>& error) {
        if (stream_ != nullptr) {
            return next_from_stream(line, error);
        }
        if (text_.empty()) {
            return false;
        }
        const char* const begin = text_.data();
        const char* const text_end = begin + text_.size();
        const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', text_.size()));
        const char* const end = feed != nullptr ? feed : text_end;
        text_.remove_prefix(static_cast<std::size_t>(end - begin) + (feed != nullptr ? 1 : 0));
        if (static_cast<std::size_t>(text_end - end) < line_padding) [[unlikely]] {
            return hand_out_copy(line, begin, end, error);
        }
        return hand_out(line, begin, end, error);
    }

    // The number of the line last handed out, from 1.
    std::uint64_t line_number() const noexcept { return line_number_; }
    // Whether the text has not held a single byte so far.
    bool empty() const noexcept { return bytes_seen_ == 0; }

  private:
    bool next_from_stream(std::string_view& line, std::optional<ParseError>& error);
    bool hand_out(std::string_view& line, const char* begin, const char* end,
                  std::optional<ParseError>& error) {
        ++line_number_;
        if (static_cast<std::size_t>(end - begin) > max_line_length) [[unlikely]] {
            return fail_too_long(error);
        }
        if (end != begin && end[-1] == '\r') {
            --end;
        }
        line = std::string_view(begin, static_cast<std::size_t>(end - begin));
        return true;
    }
    // Hands out a copy of the line, followed by padding of its own.
    [[gnu::cold]] bool hand_out_copy(std::string_view& line, const char* begin, const char* end,
                                     std::optional<ParseError>& error);
    [[gnu::cold]] bool fail_too_long(std::optional<ParseError>& error) const;

    std::string_view text_;
    // The last line copied, and its padding.
    std::string copy_;
    std::FILE* stream_ = nullptr;
    // The stream's bytes read but not yet handed out are buffer_[begin_, end_), and line feeds
    // pad them up to end_ + line_padding; the line feed search has covered buffer_[begin_,
    // scanned_).
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t scanned_ = 0;
    std::size_t end_ = 0;
    bool at_end_of_stream_ = false;
    std::uint64_t line_number_ = 0;
    std::uint64_t bytes_seen_ = 0;
};

}  // namespace zel_codegen::graph
