// The table behind each static registrar (options, step kinds, report sections): filled from
// static initialisers in any order, read in name order so that runs do not depend on link order.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace kestrel::runner {

template <class Value>
class NamedRegistry {
 public:
  // A name registered twice is a build mistake: the program stops at start-up saying so.
  void add(std::string_view what, std::string_view name, Value value) {
    auto [it, inserted] = entries_.emplace(std::string(name), std::move(value));
    if (!inserted) {
      std::fprintf(stderr, "kestrel runner: %.*s '%.*s' is registered twice\n",
                   static_cast<int>(what.size()), what.data(), static_cast<int>(name.size()),
                   name.data());
      std::abort();
    }
  }
  const Value* find(std::string_view name) const {
    auto it = entries_.find(std::string(name));
    return it == entries_.end() ? nullptr : &it->second;
  }
  const std::map<std::string, Value>& entries() const { return entries_; }

 private:
  std::map<std::string, Value> entries_;
};

}  // namespace kestrel::runner
