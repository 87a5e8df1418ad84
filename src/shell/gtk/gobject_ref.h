#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace kiv::shell::gtk {

// How a type takes and drops a reference: GObjects by default; the boxed
// types the shell holds name their own pair.
template <class T>
struct RefCalls {
  static void ref(T* p) { g_object_ref(p); }
  static void unref(T* p) { g_object_unref(p); }
};
template <>
struct RefCalls<GBytes> {
  static void ref(GBytes* p) { g_bytes_ref(p); }
  static void unref(GBytes* p) { g_bytes_unref(p); }
};
template <>
struct RefCalls<GUri> {
  static void ref(GUri* p) { g_uri_ref(p); }
  static void unref(GUri* p) { g_uri_unref(p); }
};
template <>
struct RefCalls<WebKitUserScript> {
  static void ref(WebKitUserScript* p) { webkit_user_script_ref(p); }
  static void unref(WebKitUserScript* p) { webkit_user_script_unref(p); }
};
template <>
struct RefCalls<WebKitScriptMessageReply> {
  static void ref(WebKitScriptMessageReply* p) { webkit_script_message_reply_ref(p); }
  static void unref(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};

// One counted reference, dropped when the holder goes. Copies take one more,
// so a holder may sit in a std::function. Main thread only, as the objects are.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns (what a *_new function returns).
  static Ref adopt(T* p) { return Ref(p); }
  // Takes a reference of its own to an object someone else holds.
  static Ref share(T* p) {
    if (p)
      RefCalls<T>::ref(p);
    return Ref(p);
  }

  Ref(const Ref& other) : Ref(share(other.p_)) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_)
      RefCalls<T>::unref(p_);
  }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives the reference up without dropping it.
  T* release() { return std::exchange(p_, nullptr); }

 private:
  explicit Ref(T* p) : p_(p) {}
  T* p_ = nullptr;
};

}  // namespace kiv::shell::gtk
