#pragma once

#include <cassert>
#include <exception>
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

namespace detail {
template <class T>
inline constexpr bool is_unexpected = false;
template <class E>
inline constexpr bool is_unexpected<Unexpected<E>> = true;
}  // namespace detail

// Either a value of type T or an error of type E, never both and never neither. value() checks and
// throws BadExpectedAccess; operator*, operator-> and error() do not check: they require
// has_value() (respectively !has_value()), which debug builds assert.
template <class T, class E>
class [[nodiscard]] Expected {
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
class [[nodiscard]] Expected<void, E> {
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
