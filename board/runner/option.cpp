#include "board/runner/option.h"

#include "board/runner/named_registry.h"

namespace kestrel::runner {
namespace {

NamedRegistry<OptionFactory>& registry() {
  static NamedRegistry<OptionFactory> options;
  return options;
}

}  // namespace

OptionRegistration::OptionRegistration(std::string_view name, OptionFactory factory) {
  registry().add("runner option", name, std::move(factory));
}

std::vector<std::pair<std::string, std::unique_ptr<RunnerOption>>> make_registered_options() {
  std::vector<std::pair<std::string, std::unique_ptr<RunnerOption>>> options;
  for (const auto& [name, factory] : registry().entries()) options.emplace_back(name, factory());
  return options;
}

}  // namespace kestrel::runner
