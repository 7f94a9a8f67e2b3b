#pragma once

#include <cassert>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zel_codegen {

// The error half of an Expected, kept apart so that a function can say "this is the error" even
// when the value and the error types could be built from the same thing.
template <class E>
class Unexpected {
  public:
    template <class G = E>
    requires(std::is_constructible_v<E, G> &&
             !std::is_same_v<std::remove_cvref_t<G>,
                             Unexpected>) constexpr explicit Unexpected(G&& error)
        : error_(std::forward<G>(error)) {}

    constexpr E& error() & noexcept { return error_; }
    constexpr const E& error() const& noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }

  private:
    E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

template <class E>
constexpr Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// Thrown by Expected::value() when the Expected holds an error.
class BadExpectedAccess : public std::exception {
  public:
    const char* what() const noexcept override {
        return "value() was called on an Expected that holds an error";
    }
};

template <class T, class E>
class Expected;

namespace detail {
template <class T>
inline constexpr bool is_unexpected = false;
template <class E>
inline constexpr bool is_unexpected<Unexpected<E>> = true;

template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<Expected<T, E>> = true;

// The Expected that a continuation returns, checked to be one.
template <class F, class... Arguments>
using ContinuationResult = std::remove_cvref_t<std::invoke_result_t<F, Arguments...>>;

// Applies `f` to the value of `self`, which may be an Expected of void, with no argument then.
template <class Self, class F>
constexpr decltype(auto) invoke_on_value(Self&& self, F&& f) {
    if constexpr (std::is_void_v<typename std::remove_cvref_t<Self>::value_type>) {
        return std::invoke(std::forward<F>(f));
    } else {
        return std::invoke(std::forward<F>(f), *std::forward<Self>(self));
    }
}

// The result of and_then: f's Expected, or the error of `self` in one.
template <class Self, class F>
constexpr auto and_then(Self&& self, F&& f) {
    using Result = std::remove_cvref_t<decltype(invoke_on_value(std::forward<Self>(self),
                                                                std::forward<F>(f)))>;
    static_assert(is_expected<Result>, "and_then takes a function that returns an Expected");
    static_assert(
        std::is_same_v<typename Result::error_type, typename std::remove_cvref_t<Self>::error_type>,
        "and_then keeps the error type");
    if (self.has_value()) {
        return invoke_on_value(std::forward<Self>(self), std::forward<F>(f));
    }
    return Result(Unexpected(std::forward<Self>(self).error()));
}

// The result of transform: f's result as the value, or the error of `self`.
template <class Self, class F>
constexpr auto transform(Self&& self, F&& f) {
    using Value =
        std::remove_cv_t<decltype(invoke_on_value(std::forward<Self>(self), std::forward<F>(f)))>;
    using Result = Expected<Value, typename std::remove_cvref_t<Self>::error_type>;
    if (!self.has_value()) {
        return Result(Unexpected(std::forward<Self>(self).error()));
    }
    if constexpr (std::is_void_v<Value>) {
        invoke_on_value(std::forward<Self>(self), std::forward<F>(f));
        return Result();
    } else {
        return Result(invoke_on_value(std::forward<Self>(self), std::forward<F>(f)));
    }
}

// The result of or_else: the value of `self`, or f's Expected made from the error.
template <class Self, class F>
constexpr auto or_else(Self&& self, F&& f) {
    using Result = ContinuationResult<F, decltype(std::forward<Self>(self).error())>;
    using Value = typename std::remove_cvref_t<Self>::value_type;
    static_assert(is_expected<Result>, "or_else takes a function that returns an Expected");
    static_assert(std::is_same_v<typename Result::value_type, Value>,
                  "or_else keeps the value type");
    if (!self.has_value()) {
        return std::invoke(std::forward<F>(f), std::forward<Self>(self).error());
    }
    if constexpr (std::is_void_v<Value>) {
        return Result();
    } else {
        return Result(*std::forward<Self>(self));
    }
}

// The monadic operations of Expected<T, E> and Expected<void, E>, spelled and behaving as
// std::expected's: and_then(f) passes the value to f, which returns another Expected of the same
// error type; transform(f) makes f's result the value; or_else(f) passes the error to f, which
// returns another Expected of the same value type. Each passes the other alternative through
// unchanged. For Expected<void, E>, f takes no argument.
template <class Derived>
class Continuations {
  public:
    template <class F>
    constexpr auto and_then(F&& f) & {
        return detail::and_then(self(), std::forward<F>(f));
    }
    template <class F>
    constexpr auto and_then(F&& f) const& {
        return detail::and_then(self(), std::forward<F>(f));
    }
    template <class F>
    constexpr auto and_then(F&& f) && {
        return detail::and_then(std::move(self()), std::forward<F>(f));
    }
    template <class F>
    constexpr auto and_then(F&& f) const&& {
        return detail::and_then(std::move(self()), std::forward<F>(f));
    }

    template <class F>
    constexpr auto transform(F&& f) & {
        return detail::transform(self(), std::forward<F>(f));
    }
    template <class F>
    constexpr auto transform(F&& f) const& {
        return detail::transform(self(), std::forward<F>(f));
    }
    template <class F>
    constexpr auto transform(F&& f) && {
        return detail::transform(std::move(self()), std::forward<F>(f));
    }
    template <class F>
    constexpr auto transform(F&& f) const&& {
        return detail::transform(std::move(self()), std::forward<F>(f));
    }

    template <class F>
    constexpr auto or_else(F&& f) & {
        return detail::or_else(self(), std::forward<F>(f));
    }
    template <class F>
    constexpr auto or_else(F&& f) const& {
        return detail::or_else(self(), std::forward<F>(f));
    }
    template <class F>
    constexpr auto or_else(F&& f) && {
        return detail::or_else(std::move(self()), std::forward<F>(f));
    }
    template <class F>
    constexpr auto or_else(F&& f) const&& {
        return detail::or_else(std::move(self()), std::forward<F>(f));
    }

  private:
    constexpr Derived& self() noexcept { return static_cast<Derived&>(*this); }
    constexpr const Derived& self() const noexcept { return static_cast<const Derived&>(*this); }
};
}  // namespace detail

// Either a value of type T or an error of type E, never both and never neither. value() checks and
// throws BadExpectedAccess; operator*, operator-> and error() do not check: they require
// has_value() (respectively !has_value()), which debug builds assert.
template <class T, class E>
class [[nodiscard]] Expected : public detail::Continuations<Expected<T, E>> {
    static_assert(!std::is_reference_v<T> && !std::is_reference_v<E>);

  public:
    using value_type = T;
    using error_type = E;

    template <class U = T>
    requires(std::is_constructible_v<T, U> && !std::is_same_v<std::remove_cvref_t<U>, Expected> &&
             !detail::is_unexpected<
                 std::remove_cvref_t<U>>) constexpr explicit(!std::is_convertible_v<U, T>)
        Expected(U&& value)
        : storage_(std::in_place_index<0>, std::forward<U>(value)) {}

    template <class G>
    requires std::is_constructible_v<E, const G&>
    constexpr explicit(!std::is_convertible_v<const G&, E>) Expected(const Unexpected<G>& error)
        : storage_(std::in_place_index<1>, error.error()) {}

    template <class G>
    requires std::is_constructible_v<E, G>
    constexpr explicit(!std::is_convertible_v<G, E>) Expected(Unexpected<G>&& error)
        : storage_(std::in_place_index<1>, std::move(error).error()) {}

    constexpr bool has_value() const noexcept { return storage_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr T& value() & { return require_value(), **this; }
    constexpr const T& value() const& { return require_value(), **this; }
    constexpr T&& value() && { return require_value(), std::move(**this); }

    constexpr T& operator*() & noexcept { return *value_pointer(); }
    constexpr const T& operator*() const& noexcept { return *value_pointer(); }
    constexpr T&& operator*() && noexcept { return std::move(*value_pointer()); }
    constexpr T* operator->() noexcept { return value_pointer(); }
    constexpr const T* operator->() const noexcept { return value_pointer(); }

    constexpr E& error() & noexcept { return *error_pointer(); }
    constexpr const E& error() const& noexcept { return *error_pointer(); }
    constexpr E&& error() && noexcept { return std::move(*error_pointer()); }

    // The value, or `fallback` converted to T when there is none.
    template <class U>
    constexpr T value_or(U&& fallback) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    constexpr T value_or(U&& fallback) && {
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
    }

  private:
    constexpr void require_value() const {
        if (!has_value()) {
            throw BadExpectedAccess();
        }
    }
    constexpr T* value_pointer() noexcept {
        assert(has_value());
        return std::get_if<0>(&storage_);
    }
    constexpr const T* value_pointer() const noexcept {
        assert(has_value());
        return std::get_if<0>(&storage_);
    }
    constexpr E* error_pointer() noexcept {
        assert(!has_value());
        return std::get_if<1>(&storage_);
    }
    constexpr const E* error_pointer() const noexcept {
        assert(!has_value());
        return std::get_if<1>(&storage_);
    }

    std::variant<T, E> storage_;
};

// Success without a value, or an error.
template <class E>
class [[nodiscard]] Expected<void, E> : public detail::Continuations<Expected<void, E>> {
  public:
    using value_type = void;
    using error_type = E;

    constexpr Expected() noexcept = default;

    template <class G>
    requires std::is_constructible_v<E, const G&>
    constexpr explicit(!std::is_convertible_v<const G&, E>) Expected(const Unexpected<G>& error)
        : error_(std::in_place, error.error()) {}

    template <class G>
    requires std::is_constructible_v<E, G>
    constexpr explicit(!std::is_convertible_v<G, E>) Expected(Unexpected<G>&& error)
        : error_(std::in_place, std::move(error).error()) {}

    constexpr bool has_value() const noexcept { return !error_.has_value(); }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr void value() const {
        if (!has_value()) {
            throw BadExpectedAccess();
        }
    }
    constexpr void operator*() const noexcept { assert(has_value()); }

    constexpr E& error() & noexcept { return *error_pointer(); }
    constexpr const E& error() const& noexcept { return *error_pointer(); }
    constexpr E&& error() && noexcept { return std::move(*error_pointer()); }

  private:
    constexpr E* error_pointer() noexcept {
        assert(!has_value());
        return &*error_;
    }
    constexpr const E* error_pointer() const noexcept {
        assert(!has_value());
        return &*error_;
    }

    std::optional<E> error_;
};

}  // namespace zel_codegen
