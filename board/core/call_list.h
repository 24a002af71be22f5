// Listeners called in the order they were added, each with one plain call: a part's or
// device's member function directly (the panel's front end told of SPI1's frames, output
// compare of its timer's periods), any other function through a std::function kept here.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kestrel::board {

template <typename... Args>
class CallList {
 public:
  template <auto Member, class T>
  void add(T& object) {
    entries_.push_back(Entry{[](void* o, Args... args) { (static_cast<T*>(o)->*Member)(args...); }, &object});
  }
  void add(std::function<void(Args...)> function) {
    functions_.push_back(std::make_unique<std::function<void(Args...)>>(std::move(function)));
    entries_.push_back(Entry{[](void* f, Args... args) { (*static_cast<std::function<void(Args...)>*>(f))(args...); },
                             functions_.back().get()});
  }

  std::size_t size() const { return entries_.size(); }
  // The first listener alone: with size() 1, the whole list in one call with nothing around it.
  void call_first(Args... args) const { entries_.front().call(entries_.front().context, args...); }
  void call_all(Args... args) const {
    for (const Entry& entry : entries_) entry.call(entry.context, args...);
  }

 private:
  struct Entry {
    void (*call)(void* context, Args... args);
    void* context;
  };
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<std::function<void(Args...)>>> functions_;  // add(function)'s
};

}  // namespace kestrel::board
