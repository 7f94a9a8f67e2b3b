/*
 * Hands out lines from a text in memory or a stream, each followed by line_padding readable bytes
 * for a LineCursor. The stream path keeps the unread bytes in a buffer padded with line feeds. It
 * searches them for a line feed, and when none is found it moves them to the front, doubles the
 * buffer up to largest_capacity and reads more. Every line, even one too long, goes through
 * hand_out, which counts it.
 */
#include "graph/mod/line_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace zel_codegen::graph {
namespace {

// The first piece read from a stream; the buffer doubles while a line does not fit, up to the
// longest line allowed and its line feed.
constexpr std::size_t first_capacity = std::size_t{1} << 16;
// A line of max_line_length bytes and its line feed just fit, so a full buffer without a feed
// holds a line that is too long.
constexpr std::size_t largest_capacity = max_line_length + 1;

}  // namespace

// The whole size is counted at once, so empty() is true only for an empty text.
LineSource::LineSource(std::string_view text) noexcept : text_(text), bytes_seen_(text.size()) {}

LineSource::LineSource(std::FILE* stream)
    : stream_(stream),
      buffer_(new char[first_capacity + line_padding]),
      capacity_(first_capacity) {}

bool LineSource::hand_out_copy(std::string_view& line, const char* begin, const char* end,
                               std::optional<ParseError>& error) {
    const auto length = static_cast<std::size_t>(end - begin);
    // A line too long is not copied: hand_out only counts it and records the error.
    if (length > max_line_length) {
        return hand_out(line, begin, end, error);
    }
    copy_.assign(begin, length);
    copy_.append(line_padding, '\n');
    return hand_out(line, copy_.data(), copy_.data() + length, error);
}

bool LineSource::fail_too_long(std::optional<ParseError>& error) const {
    // The column is the first byte past the limit.
    error = ParseError{line_number_, max_line_length + 1,
                       "line " + std::to_string(line_number_) + " is longer than " +
                           std::to_string(max_line_length) + " bytes"};
    return false;
}

bool LineSource::next_from_stream(std::string_view& line, std::optional<ParseError>& error) {
    char* buffer = buffer_.get();
    for (;;) {
        if (const auto* feed =
                static_cast<const char*>(std::memchr(buffer + scanned_, '\n', end_ - scanned_))) {
            const char* const begin = buffer + begin_;
            begin_ = scanned_ = static_cast<std::size_t>(feed - buffer) + 1;
            return hand_out(line, begin, feed, error);
        }
        scanned_ = end_;
        // Such a line fails without reading the rest of it.
        if (end_ - begin_ > max_line_length) {
            return hand_out(line, buffer + begin_, buffer + end_, error);
        }
        if (at_end_of_stream_) {
            if (begin_ == end_) {
                // Nothing left: the end, with no error.
                return false;
            }
            const char* const begin = buffer + begin_;
            begin_ = scanned_ = end_;
            return hand_out(line, begin, buffer + end_, error);
        }
        // Make room for more of the line: move it to the front, or grow the buffer if it fills
        // the buffer already.
        if (begin_ > 0) {
            std::memmove(buffer, buffer + begin_, end_ - begin_);
            end_ -= begin_;
            scanned_ = end_;
            begin_ = 0;
        }
        if (end_ == capacity_) {
            const std::size_t capacity = std::min(capacity_ * 2, largest_capacity);
            std::unique_ptr<char[]> grown(new char[capacity + line_padding]);
            std::memcpy(grown.get(), buffer_.get(), end_);
            buffer_ = std::move(grown);
            buffer = buffer_.get();
            capacity_ = capacity;
        }
        const std::size_t read = std::fread(buffer + end_, 1, capacity_ - end_, stream_);
        end_ += read;
        bytes_seen_ += read;
        // The bytes after end_ are padded again after each read.
        std::memset(buffer + end_, '\n', line_padding);
        if (read == 0) {
            if (std::ferror(stream_) != 0) {
                error = ParseError{0, 0, std::string("cannot read: ") + std::strerror(errno)};
                return false;
            }
            // Only a read of no bytes ends the stream; after a short read the loop searches and
            // reads again.
            at_end_of_stream_ = true;
        }
    }
}

}  // namespace zel_codegen::graph
