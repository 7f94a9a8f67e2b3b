/*
 * Expands a parameterized terminal capability string. CapabilityExpander walks the text once,
 * copying plain characters and running each %-operation against an int stack, nine parameters and
 * 52 variables. strip_padding then removes delay markers from the result. Any malformed operation
 * turns the whole expansion into nullopt rather than partial output. Arithmetic runs on unsigned
 * copies so that it wraps, and printf fields are built only from checked characters with capped
 * widths, so each field fits a fixed buffer.
 */
#include "terminal_capability.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace zel_harness::detail {
namespace {

constexpr std::size_t kMaxParameters = 9;
// Real descriptions use field widths of two or three; larger ones only come from damage.
constexpr unsigned kMaxFieldWidth = 64;

// Interprets the stack language of parameterized capabilities. Control only moves forward, so
// the output is bounded by the capability's length times kMaxFieldWidth.
class CapabilityExpander {
  public:
    // Parameters not supplied stay 0; expand_capability rejects more than kMaxParameters before
    // construction, so this copy stays in bounds.
    CapabilityExpander(std::string_view text, std::span<const int> parameters) : text_(text) {
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            parameters_[i] = parameters[i];
        }
    }

    // Output accumulates in out_ and is returned only if every %-operation succeeds; a single bad
    // one discards everything.
    std::optional<std::string> run() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c != '%') {
                out_ += c;
            } else if (!step()) {
                return std::nullopt;
            }
        }
        return std::move(out_);
    }

  private:
    // Executes the operation after a '%'; false when it is malformed.
    bool step() {
        if (pos_ == text_.size()) {
            return false;
        }
        const char op = text_[pos_++];
        switch (op) {
            case '%':
                out_ += '%';
                return true;
            // Appends the popped value as one character, so 65 gives "A".
            case 'c':
                out_ += static_cast<char>(pop());
                return true;
            // %p1 through %p9 push parameters_[0] through [8]; %p0, a letter or the end of text is
            // malformed.
            case 'p': {
                const char digit = next();
                if (digit < '1' || digit > '9') {
                    return false;
                }
                push(parameters_[static_cast<std::size_t>(digit - '1')]);
                return true;
            }
            // %P pops into the named variable and %g pushes its value; both variable sets start at
            // zero on each expansion.
            case 'P':
            case 'g': {
                int* variable = variable_named(next());
                if (variable == nullptr) {
                    return false;
                }
                if (op == 'P') {
                    *variable = pop();
                } else {
                    push(*variable);
                }
                return true;
            }
            // %'x' pushes x's code; at the end of text next() yields '\0', so a missing closing
            // quote fails the check.
            case '\'': {
                const char constant = next();
                if (next() != '\'') {
                    return false;
                }
                // Cast through unsigned char so that a byte above 127 pushes 128 to 255, not a
                // negative value.
                push(static_cast<unsigned char>(constant));
                return true;
            }
            case '{':
                return push_integer_constant();
            case 'i':
                // %i makes the first two parameters one-based, so 0 and 4 become 1 and 5; the
                // unsigned addition wraps instead of overflowing.
                parameters_[0] = wrap(unsigned(parameters_[0]) + 1u);
                parameters_[1] = wrap(unsigned(parameters_[1]) + 1u);
                return true;
            case '!':
                push(pop() == 0);
                return true;
            case '~':
                push(wrap(~unsigned(pop())));
                return true;
            // %? and %; only mark a conditional; the condition itself is the code between %? and
            // %t.
            case '?':
            case ';':
                return true;
            // For "%?%p1%t1%e0%;" with parameter 1 equal to 0, %t pops 0 and skips to just after
            // %e, so "0" is written and %; does nothing.
            case 't':
                if (pop() == 0) {
                    skip_branch(/*stop_at_else=*/true);
                }
                return true;
            case 'e':
                // Reached by finishing a taken branch: the rest of the conditional is skipped.
                skip_branch(/*stop_at_else=*/false);
                return true;
            case '+':
            case '-':
            case '*':
            case '/':
            case 'm':
            case '&':
            case '|':
            case '^':
            case '=':
            case '<':
            case '>':
            case 'A':
            // The right operand is popped first, so "%p1%p2%-" computes p1 minus p2: 5 and 3 give
            // 2.
            case 'O': {
                const int right = pop();
                const int left = pop();
                push(binary(op, left, right));
                return true;
            }
            // Any other character starts a printf-style field such as %d, %3d or %:-5x; the
            // character is unread so format_field sees it.
            default:
                --pos_;
                return format_field();
        }
    }

    static int wrap(unsigned value) { return static_cast<int>(value); }

    static int binary(char op, int left, int right) {
        const unsigned l = unsigned(left);
        const unsigned r = unsigned(right);
        switch (op) {
            case '+':
                return wrap(l + r);
            case '-':
                return wrap(l - r);
            case '*':
                return wrap(l * r);
            // x / 0 and x % 0 give 0, and dividing by -1 negates, so no operand can trap.
            case '/':
                return right == 0 ? 0 : right == -1 ? wrap(0u - l) : left / right;
            case 'm':
                return right == 0 || right == -1 ? 0 : left % right;
            case '&':
                return wrap(l & r);
            case '|':
                return wrap(l | r);
            case '^':
                return wrap(l ^ r);
            // Comparisons and the logical operators use the signed values and push 1 or 0, while
            // arithmetic and bitwise operations work on unsigned copies.
            case '=':
                return left == right;
            case '<':
                return left < right;
            case '>':
                return left > right;
            case 'A':
                return left != 0 && right != 0;
            default:
                return left != 0 || right != 0;  // 'O'
        }
    }

    // Returns '\0' at the end of text, so a truncated operation fails its character check instead
    // of reading past the end.
    char next() { return pos_ < text_.size() ? text_[pos_++] : '\0'; }

    void push(int value) { stack_.push_back(value); }

    // An empty stack reads as 0, as terminals' own libraries treat it.
    int pop() {
        if (stack_.empty()) {
            return 0;
        }
        const int value = stack_.back();
        stack_.pop_back();
        return value;
    }

    // %P and %g name a dynamic (a-z) or static (A-Z) variable.
    int* variable_named(char name) {
        if (name >= 'a' && name <= 'z') {
            return &dynamic_[static_cast<std::size_t>(name - 'a')];
        }
        if (name >= 'A' && name <= 'Z') {
            return &static_[static_cast<std::size_t>(name - 'A')];
        }
        return nullptr;
    }

    // %{digits}
    bool push_integer_constant() {
        // Accumulates in unsigned, so an over-long digit run wraps instead of overflowing; %{10}
        // pushes 10.
        unsigned value = 0;
        std::size_t digits = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            value = value * 10u + unsigned(text_[pos_++] - '0');
            ++digits;
        }
        // "%{}" and an unclosed "%{12" are both malformed.
        if (digits == 0 || next() != '}') {
            return false;
        }
        push(wrap(value));
        return true;
    }

    // Skips the untaken part of a conditional: to just after its %e (when `stop_at_else`) or
    // its %;, passing over nested conditionals and the operands of %' and %{.
    void skip_branch(bool stop_at_else) {
        std::size_t depth = 0;
        while (pos_ < text_.size()) {
            // Plain characters, and a '%' that ends the text, are passed over.
            if (text_[pos_++] != '%' || pos_ == text_.size()) {
                continue;
            }
            const char op = text_[pos_++];
            if (op == '\'') {
                // Skips the constant and its closing quote, so a quoted '%' or ';' inside an
                // untaken branch is not read as an operation.
                pos_ = std::min(pos_ + 2, text_.size());
            } else if (op == '{') {
                // find yields npos when there is no '}', which min clamps to the end; otherwise
                // pos lands on the '}', which the next pass treats as a plain character.
                pos_ = std::min(text_.find('}', pos_), text_.size());
            } else if (op == '?') {
                // A nested %? raises the depth, so its own %e is ignored and its %; closes it
                // rather than the branch being skipped.
                ++depth;
            } else if (op == ';') {
                if (depth == 0) {
                    return;
                }
                --depth;
            } else if (op == 'e' && depth == 0 && stop_at_else) {
                return;
            }
        }
    }

    // %[[:]flags][width[.precision]]conversion with conversions d, o, x, X and s, as printf
    // formats them; ':' lets the flags include '-' and '+', which are operators otherwise.
    bool format_field() {
        // Without ':' only '#' and space can be flags, because '-' and '+' right after '%' are the
        // subtraction and addition operators.
        std::string format = "%";
        const std::string_view flags = next_is(':') ? "-+# " : "# ";
        while (pos_ < text_.size() && flags.find(text_[pos_]) != std::string_view::npos) {
            format += text_[pos_++];
        }
        if (!append_number(format)) {
            return false;
        }
        if (next_is('.')) {
            format += '.';
            if (!append_number(format)) {
                return false;
            }
        }
        const char conversion = next();
        if (conversion == '\0' ||
            std::string_view("doxXs").find(conversion) == std::string_view::npos) {
            return false;
        }
        format += conversion;
        const int value = pop();
        // Width and precision are each capped at 64, so the buffer of 144 characters holds a
        // padded field plus a sign and the digits.
        std::array<char, 2 * kMaxFieldWidth + 16> buffer{};
        int written = 0;
        // The stack holds only ints, so %s prints the number's decimal text: 42 gives "42".
        if (conversion == 's') {
            const std::string text = std::to_string(value);
            written = std::snprintf(buffer.data(), buffer.size(), format.c_str(), text.c_str());
        } else if (conversion == 'd') {
            written = std::snprintf(buffer.data(), buffer.size(), format.c_str(), value);
        } else {
            written = std::snprintf(buffer.data(), buffer.size(), format.c_str(), unsigned(value));
        }
        // A negative result or a result that fills the buffer means the output was cut short,
        // which counts as malformed.
        if (written < 0 || static_cast<std::size_t>(written) >= buffer.size()) {
            return false;
        }
        out_.append(buffer.data(), static_cast<std::size_t>(written));
        return true;
    }

    bool next_is(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Copies an optional decimal field width or precision into `format`; false when too large.
    bool append_number(std::string& format) {
        // The limit is checked after each digit: "64" passes, "65" fails at its second digit, and
        // leading zeros as in "0064" are accepted.
        unsigned value = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            value = value * 10u + unsigned(text_[pos_] - '0');
            format += text_[pos_++];
            if (value > kMaxFieldWidth) {
                return false;
            }
        }
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::array<int, kMaxParameters> parameters_{};
    std::array<int, 26> dynamic_{};
    std::array<int, 26> static_{};
    std::vector<int> stack_;
    std::string out_;
};

// Removes padding delays "$<5>", "$<2.5*>", "$<20/>": they are timing hints for the program
// that sends the string, not characters for the terminal.
std::string strip_padding(std::string_view text) {
    // "a$<5>b" becomes "ab"; "$<>" without digits or an unterminated "$<5" stays in the output
    // literally.
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text.compare(pos, 2, "$<") == 0) {
            std::size_t end = pos + 2;
            const std::size_t digits_start = end;
            while (end < text.size() &&
                   ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) {
                ++end;
            }
            const bool has_digits = end > digits_start;
            while (end < text.size() && (text[end] == '*' || text[end] == '/')) {
                ++end;
            }
            // The digits may contain any number of dots, and any run of '*' and '/' may follow
            // them before '>'.
            if (has_digits && end < text.size() && text[end] == '>') {
                pos = end + 1;
                continue;
            }
        }
        out += text[pos++];
    }
    return out;
}

}  // namespace

std::optional<std::string> expand_capability(std::string_view capability,
                                             std::span<const int> parameters) {
    // More than nine parameters fails before the expander is built, since %p can only address
    // nine.
    if (parameters.size() > kMaxParameters) {
        return std::nullopt;
    }
    const std::optional<std::string> expanded = CapabilityExpander(capability, parameters).run();
    if (!expanded) {
        return std::nullopt;
    }
    // Padding is stripped only from a successful expansion, after all operations have run.
    return strip_padding(*expanded);
}

}  // namespace zel_harness::detail
