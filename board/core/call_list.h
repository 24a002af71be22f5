// One plain call of a part's or device's member function, or of a std::function kept elsewhere
// (PlainCall): what an event fires, what a pin tells its listeners. And listeners called in the
// order they were added, each by such a call (CallList): the panel's front end told of SPI1's
// frames, output compare of its timer's periods, any other function through a std::function
// kept in the list.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kestrel::board {

template <typename... Args>
class PlainCall {
 public:
  // `object`'s member function `Member`, called directly.
  template <auto Member, class T>
  static PlainCall member(T& object) {
    return PlainCall([](void* o, Args... args) { (static_cast<T*>(o)->*Member)(args...); }, &object);
  }
  // `function`, which must stay where it is as long as the call is made.
  static PlainCall function(std::function<void(Args...)>& function) {
    return PlainCall([](void* f, Args... args) { (*static_cast<std::function<void(Args...)>*>(f))(args...); },
                     &function);
  }

  void operator()(Args... args) const { call_(context_, args...); }

 private:
  PlainCall(void (*call)(void* context, Args... args), void* context) : call_(call), context_(context) {}
  void (*call_)(void* context, Args... args);
  void* context_;
};

template <typename... Args>
class CallList {
 public:
  template <auto Member, class T>
  void add(T& object) {
    entries_.push_back(PlainCall<Args...>::template member<Member>(object));
  }
  void add(std::function<void(Args...)> function) {
    functions_.push_back(std::make_unique<std::function<void(Args...)>>(std::move(function)));
    entries_.push_back(PlainCall<Args...>::function(*functions_.back()));
  }

  std::size_t size() const { return entries_.size(); }
  // The first listener alone: with size() 1, the whole list in one call with nothing around it.
  void call_first(Args... args) const { entries_.front()(args...); }
  void call_all(Args... args) const {
    for (const PlainCall<Args...>& entry : entries_) entry(args...);
  }

 private:
  std::vector<PlainCall<Args...>> entries_;
  std::vector<std::unique_ptr<std::function<void(Args...)>>> functions_;  // add(function)'s
};

}  // namespace kestrel::board
