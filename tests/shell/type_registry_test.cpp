/*
 * Stores shared objects in a registry keyed by their type: a second object of a held type is
 * refused, and a type not yet held gives null.
 */
#include "shell/type_registry.h"

#include <gtest/gtest.h>

#include <memory>

namespace kiv::shell {
namespace {

// Same layout as Other, so only the type can tell them apart.
struct Counter {
  int value = 0;
};
struct Other {
  int value = 0;
};

TEST(TypeRegistry, KeepsTheFirstObjectOfEachType) {
  TypeRegistry registry;
  EXPECT_EQ(registry.get<Counter>(), nullptr);

  auto first = std::make_shared<Counter>(Counter{1});
  EXPECT_TRUE(registry.manage(first));
  EXPECT_FALSE(registry.manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(registry.get<Counter>(), first);

  EXPECT_EQ(registry.get<Other>(), nullptr);
  EXPECT_TRUE(registry.manage(std::make_shared<Other>(Other{3})));
  EXPECT_EQ(registry.get<Other>()->value, 3);
}

}  // namespace
}  // namespace kiv::shell
