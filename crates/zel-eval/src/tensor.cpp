#include "zel_codegen/eval/tensor.hpp"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "eval_failure.hpp"
#include "extents_text.hpp"
#include "storage.hpp"

namespace zel_codegen::eval {

namespace {

// Element counts beyond this print as a count, not as elements.
constexpr std::uint64_t printed_elements = 64;

Expected<std::uint64_t, EvalError> checked_count(const graph::TensorShape& shape) try {
    return element_count(shape);
} catch (EvalFailure& failure) {
    return unexpected(std::move(failure.error));
}

Expected<std::uint64_t, EvalError> matching_count(const graph::TensorShape& shape,
                                                  std::span<const float> values) {
    auto count = checked_count(shape);
    if (count && *count != values.size()) {
        return unexpected(EvalError{EvalErrorKind::BufferLength,
                                    "a buffer of " + std::to_string(values.size()) +
                                        " elements for shape " + extents_text(shape) +
                                        ", which has " + std::to_string(*count)});
    }
    return count;
}

Expected<Tensor, EvalError> owned_copy(graph::TensorShape shape, std::uint64_t count,
                                       std::span<const float> values) try {
    std::shared_ptr<float> elements = allocate_elements(count, nullptr);
    if (values.empty()) {
        std::fill_n(elements.get(), count, 0.0f);
    } else {
        std::copy(values.begin(), values.end(), elements.get());
    }
    return detail::TensorAccess::owned(std::move(shape), std::move(elements), count);
} catch (EvalFailure& failure) {
    return unexpected(std::move(failure.error));
}

void write_element(std::ostream& out, float value) {
    char text[32];
    const auto written = std::to_chars(std::begin(text), std::end(text), value);
    out.write(text, written.ptr - text);
}

// Writes the elements of axes [axis, rank) starting at `first`, nested in brackets; returns the
// position after them.
std::uint64_t write_nested(std::ostream& out, const graph::TensorShape& shape, std::size_t axis,
                           std::span<const float> values, std::uint64_t first) {
    if (axis == shape.rank()) {
        write_element(out, values[first]);
        return first + 1;
    }
    out << '[';
    for (std::uint32_t index = 0; index < shape.extents[axis]; ++index) {
        if (index > 0) {
            out << ", ";
        }
        first = write_nested(out, shape, axis + 1, values, first);
    }
    out << ']';
    return first;
}

}  // namespace

Expected<Tensor, EvalError> Tensor::zeros(graph::TensorShape shape) {
    auto count = checked_count(shape);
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
    std::ostringstream text;
    text << "Tensor(" << extents_text(tensor.shape()) << ", ";
    if (tensor.values().size() > printed_elements) {
        text << std::to_string(tensor.values().size()) << " elements";
    } else if (tensor.shape().rank() == 0 && tensor.values().empty()) {
        // The placeholder of a default-made tensor: no scalar to print.
        text << "no elements";
    } else {
        write_nested(text, tensor.shape(), 0, tensor.values(), 0);
    }
    text << ')';
    return out << text.str();
}

std::string to_string(const Tensor& tensor) {
    std::ostringstream text;
    text << tensor;
    return text.str();
}

std::ostream& operator<<(std::ostream& out, const EvalError& error) {
    return out << error.message;
}

}  // namespace zel_codegen::eval
