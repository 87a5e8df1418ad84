// A lifecycle command hands the page its answer while it still holds the
// gate. Making that answer can fail (memory runs out while its JSON is
// written); the failure must reach the page as the fault text and leave the
// gate usable, since the operation itself ended well. The real command
// table on the fake shell; this program's allocator fails on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "app/dispatch.h"
#include "app/dispatch_fixture.h"

namespace {

// While set, every allocation of at least this many bytes fails.
std::atomic<std::size_t> failing_from{0};

void* allocate(std::size_t size) {
  const std::size_t limit = failing_from.load(std::memory_order_relaxed);
  if (limit != 0 && size >= limit)
    throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size))
    return memory;
  throw std::bad_alloc();
}

}  // namespace

// Every form the program may use, so that what one form allocates is freed
// by its partner.
void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}

namespace kiv {
namespace {

// A tip of control characters: in the answer's JSON each takes six bytes,
// so only writing the answer needs an allocation this large.
constexpr std::size_t kTipBytes = 1 << 20;
constexpr std::size_t kFailingAllocation = 3 * kTipBytes;

class AnswerFault : public testing::DispatchTest {};

TEST_F(AnswerFault, AnAnswerThatCannotBeWrittenLeavesTheGateUsable) {
  setup_.with_state([](Runtime& r) { r.tip.assign(kTipBytes, '\x01'); });
  failing_from = kFailingAllocation;
  const fake::CallOutcome faulted = call("disconnect");
  failing_from = 0;
  EXPECT_FALSE(faulted.ok);
  EXPECT_EQ(faulted.text, kCommandFaultText);

  setup_.with_state([](Runtime& r) { r.tip = "tip"; });
  const fake::CallOutcome next = call("disconnect");
  EXPECT_TRUE(next.ok) << next.text;
  EXPECT_FALSE(gate_->poisoned());
}

}  // namespace
}  // namespace kiv
