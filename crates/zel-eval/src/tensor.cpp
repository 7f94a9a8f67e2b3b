#include "zel_codegen/eval/tensor.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extents_text.hpp"
#include "storage.hpp"
#include "tensor_access.hpp"

namespace zel_codegen::eval {

namespace {

// Tensors of more elements, or more bracketed lists, than this print as a count.
constexpr std::uint64_t printed_limit = 64;

Expected<std::uint64_t, EvalError> matching_count(const graph::TensorShape& shape,
                                                  std::span<const float> values) {
    auto count = element_count(shape);
    if (count && *count != values.size()) {
        return unexpected(EvalError{EvalErrorKind::BufferLength,
                                    "a buffer of " + std::to_string(values.size()) +
                                        " elements for shape " + extents_text(shape) +
                                        ", which has " + std::to_string(*count)});
    }
    return count;
}

Expected<Tensor, EvalError> owned_copy(graph::TensorShape shape, std::uint64_t count,
                                       std::span<const float> values) {
    auto elements = allocate_elements(count, nullptr);
    if (!elements) {
        return unexpected(std::move(elements).error());
    }
    if (values.empty()) {
        std::fill_n(elements->get(), count, 0.0f);
    } else {
        std::copy(values.begin(), values.end(), elements->get());
    }
    return detail::TensorAccess::owned(std::move(shape), std::move(*elements), count);
}

void write_text(std::ostream& out, std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

template <class Number>
void write_number(std::ostream& out, Number number) {
    char text[32];
    const auto written = std::to_chars(std::begin(text), std::end(text), number);
    out.write(text, written.ptr - text);
}

// Whether the elements print as nested lists: at most printed_limit elements in at most
// printed_limit lists, one per index of the axes before each axis up to the first of extent 0.
bool prints_whole(const graph::TensorShape& shape, std::uint64_t count) {
    if (count > printed_limit) {
        return false;
    }
    std::uint64_t lists = 0;
    std::uint64_t at_axis = 1;
    for (std::size_t axis = 0; axis < shape.rank() && at_axis > 0; ++axis) {
        lists += at_axis;
        if (lists > printed_limit) {
            return false;
        }
        at_axis *= shape.extents[axis];
    }
    return true;
}

// Writes the elements nested in one bracketed list per index of the axes before each axis, with no
// recursion: `extents` are the printed axes, the last either the elements' own or the first axis of
// extent 0 (whose lists are empty). At most printed_limit lists, so as many axes.
void write_nested(std::ostream& out, std::span<const std::uint32_t> extents,
                  std::span<const float> values) {
    // index[axis]: how many lists of axis + 1 the open list of `axis` has held so far.
    std::vector<std::uint32_t> index(extents.size(), 0);
    const float* element = values.data();
    std::size_t axis = 0;
    out.put('[');
    while (true) {
        // Open the lists down to the innermost axis, and write its elements.
        while (axis + 1 < extents.size()) {
            index[axis + 1] = 0;
            ++axis;
            out.put('[');
        }
        for (std::uint32_t position = 0; position < extents[axis]; ++position) {
            if (position > 0) {
                write_text(out, ", ");
            }
            write_number(out, *element++);
        }
        out.put(']');
        // Close every list that is complete, up to one that has another list to hold.
        do {
            if (axis == 0) {
                return;
            }
            --axis;
            if (++index[axis] < extents[axis]) {
                write_text(out, ", ");
                break;
            }
            out.put(']');
        } while (true);
    }
}

}  // namespace

Expected<Tensor, EvalError> Tensor::zeros(graph::TensorShape shape) {
    auto count = element_count(shape);
    if (!count) {
        return unexpected(std::move(count).error());
    }
    return owned_copy(std::move(shape), *count, {});
}

Expected<Tensor, EvalError> Tensor::from_values(graph::TensorShape shape,
                                                std::span<const float> values) {
    auto count = matching_count(shape, values);
    if (!count) {
        return unexpected(std::move(count).error());
    }
    return owned_copy(std::move(shape), *count, values);
}

Expected<Tensor, EvalError> Tensor::view_of(graph::TensorShape shape,
                                            std::span<const float> values) {
    auto count = matching_count(shape, values);
    if (!count) {
        return unexpected(std::move(count).error());
    }
    Tensor tensor;
    tensor.shape_ = std::move(shape);
    // Aliasing an empty owner: the pointer refers to the caller's buffer and owns nothing.
    tensor.elements_ = std::shared_ptr<const float>(std::shared_ptr<const float>(), values.data());
    tensor.count_ = *count;
    return tensor;
}

std::ostream& operator<<(std::ostream& out, const Tensor& tensor) {
    const graph::TensorShape& shape = tensor.shape();
    const std::uint64_t count = tensor.values().size();
    write_text(out, "Tensor(");
    write_extents(out, shape);
    write_text(out, ", ");
    if (shape.rank() == 0 && count == 0) {
        // The placeholder of a default-made tensor: no scalar to print.
        write_text(out, "no elements");
    } else if (shape.rank() == 0) {
        write_number(out, tensor.values()[0]);
    } else if (prints_whole(shape, count)) {
        // Up to the first axis of extent 0, if any: the lists after it are empty, so none print.
        const std::span<const std::uint32_t> extents(shape.extents.data(), shape.rank());
        const auto zero = std::find(extents.begin(), extents.end(), 0u);
        write_nested(out, {extents.begin(), zero == extents.end() ? zero : zero + 1},
                     tensor.values());
    } else {
        write_number(out, count);
        write_text(out, count == 1 ? " element" : " elements");
    }
    out.put(')');
    return out;
}

std::string to_string(const Tensor& tensor) {
    std::ostringstream text;
    text << tensor;
    return std::move(text).str();
}

std::ostream& operator<<(std::ostream& out, const EvalError& error) {
    return out << error.message;
}

namespace detail {

Tensor TensorAccess::owned(graph::TensorShape shape, std::shared_ptr<float> elements,
                           std::uint64_t count) {
    Tensor tensor;
    tensor.shape_ = std::move(shape);
    tensor.elements_ = std::move(elements);
    tensor.count_ = count;
    tensor.owned_ = true;
    return tensor;
}

Tensor TensorAccess::reshaped(const Tensor& tensor, graph::TensorShape shape) {
    Tensor view = tensor;
    view.shape_ = std::move(shape);
    return view;
}

std::shared_ptr<float> TensorAccess::sole_storage(const Tensor& tensor) noexcept {
    if (!tensor.owned_ || tensor.elements_.use_count() != 1) {
        return nullptr;
    }
    return std::const_pointer_cast<float>(tensor.elements_);
}

}  // namespace detail

}  // namespace zel_codegen::eval
