#pragma once

#include <compare>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

namespace zel_codegen {

// Reads the elements of a list by position, each made when it is read: the iterator of the lists
// that hand out lightweight views of what a graph keeps rather than references to stored records.
// `List` is itself a small view (a few pointers) answering list[index]; the iterator keeps a copy
// of it, so it stays valid as long as what the view refers to does, whatever becomes of the view.
template <class List>
class IndexIterator {
  public:
    using value_type = std::remove_cvref_t<decltype(std::declval<const List&>()[std::size_t{}])>;
    using reference = value_type;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::random_access_iterator_tag;
    // An element is made on access, not referred to: to the pre-range categories, that is only an
    // input iterator.
    using iterator_category = std::input_iterator_tag;

    // Keeps an element made for `->` alive until the member access is done.
    class Arrow {
      public:
        explicit Arrow(value_type element) noexcept : element_(std::move(element)) {}
        const value_type* operator->() const noexcept { return &element_; }

      private:
        value_type element_;
    };

    IndexIterator() noexcept = default;
    IndexIterator(List list, std::size_t index) noexcept : list_(list), index_(index) {}

    reference operator*() const noexcept { return list_[index_]; }
    Arrow operator->() const noexcept { return Arrow(**this); }
    reference operator[](difference_type offset) const noexcept { return *(*this + offset); }

    IndexIterator& operator++() noexcept { return *this += 1; }
    IndexIterator operator++(int) noexcept {
        IndexIterator before = *this;
        ++*this;
        return before;
    }
    IndexIterator& operator--() noexcept { return *this -= 1; }
    IndexIterator operator--(int) noexcept {
        IndexIterator before = *this;
        --*this;
        return before;
    }
    IndexIterator& operator+=(difference_type offset) noexcept {
        index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + offset);
        return *this;
    }
    IndexIterator& operator-=(difference_type offset) noexcept { return *this += -offset; }

    friend IndexIterator operator+(IndexIterator at, difference_type offset) noexcept {
        return at += offset;
    }
    friend IndexIterator operator+(difference_type offset, IndexIterator at) noexcept {
        return at += offset;
    }
    friend IndexIterator operator-(IndexIterator at, difference_type offset) noexcept {
        return at -= offset;
    }
    friend difference_type operator-(const IndexIterator& left,
                                     const IndexIterator& right) noexcept {
        return static_cast<difference_type>(left.index_) -
               static_cast<difference_type>(right.index_);
    }
    friend bool operator==(const IndexIterator& left, const IndexIterator& right) noexcept {
        return left.index_ == right.index_;
    }
    friend std::strong_ordering operator<=>(const IndexIterator& left,
                                            const IndexIterator& right) noexcept {
        return left.index_ <=> right.index_;
    }

  private:
    List list_{};
    std::size_t index_ = 0;
};

// The rest of a random-access range for a view that has size() and operator[]: iterators, empty,
// front and back.
template <class List>
class IndexedRange {
  public:
    using iterator = IndexIterator<List>;
    using const_iterator = iterator;

    iterator begin() const noexcept { return iterator(self(), 0); }
    iterator end() const noexcept { return iterator(self(), self().size()); }
    bool empty() const noexcept { return self().size() == 0; }
    // Require !empty().
    auto front() const noexcept { return self()[0]; }
    auto back() const noexcept { return self()[self().size() - 1]; }

  private:
    const List& self() const noexcept { return static_cast<const List&>(*this); }
};

}  // namespace zel_codegen
