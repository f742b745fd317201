/*
 * Keeps a filtered copy of the process's environment and one slot, shared by all threads, that can
 * stand in for it. Values enter a snapshot through set(), which drops unlisted names and empty
 * values, so get() and for_child() never meet either. EnvironmentOverride swaps the slot's content
 * under its mutex and puts back what it found.
 */
#include "platform/environment.h"

#include <algorithm>

#include "base/mutex.h"
#include "platform/process_environment.h"

namespace korvane::platform {

namespace {

bool in_snapshot(std::string_view name) {
  return std::find(SNAPSHOT_VARIABLES.begin(), SNAPSHOT_VARIABLES.end(), name) !=
         SNAPSHOT_VARIABLES.end();
}

struct Installed {
  Mutex mutex;
  std::optional<Environment> env GUARDED_BY(mutex);
};

Installed& installed() {
  static Installed state;
  return state;
}

}  // namespace

Environment Environment::of_process() {
  Environment env;
  for (std::string_view name : SNAPSHOT_VARIABLES) {
    if (auto value = process_variable(name))
      env.set(name, std::move(*value));
  }
  return env;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end())
    return std::nullopt;
  return it->second;
}

Environment& Environment::set(std::string_view name, std::optional<std::string> value) {
  if (!in_snapshot(name))
    return *this;
  if (value && !value->empty()) {
    values_.insert_or_assign(std::string(name), std::move(*value));
  } else if (auto it = values_.find(name); it != values_.end()) {
    // An empty string unsets just as nothing does: after set("HOME", "") get("HOME") gives
    // nothing.
    values_.erase(it);
  }
  return *this;
}

std::vector<std::string> Environment::for_child() const {
  std::vector<std::string> entries;
  for (std::string& entry : process_entries()) {
    // Listed names are dropped even when the snapshot has no value for them, so a variable unset
    // there stays unset in the child too.
    if (!in_snapshot(std::string_view(entry).substr(0, entry.find('='))))
      entries.push_back(std::move(entry));
  }
  for (const auto& [name, value] : values_)
    entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> envp_of(std::vector<std::string>& entries) {
  std::vector<char*> envp;
  envp.reserve(entries.size() + 1);
  for (auto& entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  return envp;
}

Environment current_environment() {
  Installed& state = installed();
  {
    MutexLock lock(state.mutex);
    if (state.env)
      return *state.env;
  }
  // Reached only with the slot empty, and with the mutex already released.
  return Environment::of_process();
}

EnvironmentOverride::EnvironmentOverride(Environment env) {
  Installed& state = installed();
  MutexLock lock(state.mutex);
  // Moving from an optional leaves it set, so the next line must assign the slot under the same
  // lock.
  previous_ = std::move(state.env);
  state.env = std::move(env);
}

EnvironmentOverride::~EnvironmentOverride() {
  Installed& state = installed();
  MutexLock lock(state.mutex);
  state.env = std::move(previous_);
}

}  // namespace korvane::platform
