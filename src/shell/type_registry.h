#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace kiv::shell {

// Objects by type, one per type, never replaced; reachable from any thread.
class TypeRegistry {
 public:
  // False when an object of this type is already there (the new one is dropped).
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    return objects_.emplace(std::type_index(typeid(T)), std::move(object)).second;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace kiv::shell
