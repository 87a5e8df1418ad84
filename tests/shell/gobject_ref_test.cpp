/*
 * Takes one GObject through adopt, share, copy, move, assignment and release, reading GLib's own
 * reference count along the way, and lets a weak reference report at the end whether the last drop
 * finalized it.
 */
#include <gtest/gtest.h>

#include <utility>

#include "shell/gtk/gobject_ref.h"

namespace kiv::shell::gtk {
namespace {

guint count(GObject* object) {
  return g_atomic_int_get(&object->ref_count);
}

// Every holder owns exactly one reference, whichever way it came by it, so
// nothing is dropped twice or kept for ever.
TEST(GObjectRef, EachHolderOwnsOneReference) {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  bool finalized = false;
  // A weak reference adds nothing to the count, so the 1 expected below is the adopted reference
  // alone.
  g_object_weak_ref(
      object, [](gpointer done, GObject*) { *static_cast<bool*>(done) = true; }, &finalized);
  {
    auto owner = Ref<GObject>::adopt(object);
    EXPECT_EQ(count(object), 1u);
    auto shared = Ref<GObject>::share(object);
    EXPECT_EQ(count(object), 2u);
    Ref<GObject> copy = shared;
    EXPECT_EQ(count(object), 3u);
    Ref<GObject> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(count(object), 3u);
    copy = moved;
    EXPECT_EQ(count(object), 4u);
    auto& same = copy;
    copy = same;
    EXPECT_EQ(count(object), 4u) << "assigning a holder to itself";
    moved = Ref<GObject>();
    EXPECT_EQ(count(object), 3u);
    GObject* kept = shared.release();
    EXPECT_FALSE(shared);
    EXPECT_EQ(count(object), 3u) << "release gives the reference up without dropping it";
    // The other two references belong to owner and copy, which drop them at the closing brace;
    // without this call finalized would stay false.
    g_object_unref(kept);
  }
  EXPECT_TRUE(finalized);
}

}  // namespace
}  // namespace kiv::shell::gtk
