#pragma once
// The one way a step of the agent reports failure: a value, or a Failure
// with the text to show and, where the failure answers an HTTP request, its
// status. A step whose callers branch on why it failed names its own failure
// kind instead (Result<T, Kind>).

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace varnet {

struct Failure {
  std::string text;
  int status = 0;  // the HTTP status it answers with; 0 where none applies
  bool operator==(const Failure&) const = default;
};

template <class T, class F = Failure>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(F failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const F& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, F> state_;
};

// A step that gives back nothing but whether it worked.
template <class F>
class [[nodiscard]] Result<void, F> {
 public:
  Result() = default;
  Result(F failure) : failure_(std::move(failure)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }
  const F& failure() const { return *failure_; }

 private:
  std::optional<F> failure_;
};

}  // namespace varnet
