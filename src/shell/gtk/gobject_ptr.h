#pragma once
// Owners for what GLib, GTK and WebKit hand out, so that no reference is counted by hand:
//   GRef<T>       one reference to a reference-counted object (GObjects, GBytes, SoupMessageHeaders);
//                 copying takes another reference, destruction gives it back.
//   GText         a string or block the caller frees with g_free.
//   GErrorPtr     a GError the caller frees.
// And the hand-over of an owned C++ object through a C callback's user data (hand_over / take_back).

#include <glib-object.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace tabulo {

template <class T>
struct GRefTraits {  // GObjects
  static void ref(T* p) { g_object_ref(p); }
  static void unref(T* p) { g_object_unref(p); }
};

template <>
struct GRefTraits<GBytes> {
  static void ref(GBytes* p) { g_bytes_ref(p); }
  static void unref(GBytes* p) { g_bytes_unref(p); }
};

template <>
struct GRefTraits<SoupMessageHeaders> {
  static void ref(SoupMessageHeaders* p) { soup_message_headers_ref(p); }
  static void unref(SoupMessageHeaders* p) { soup_message_headers_unref(p); }
};

template <>
struct GRefTraits<WebKitApplicationInfo> {
  static void ref(WebKitApplicationInfo* p) { webkit_application_info_ref(p); }
  static void unref(WebKitApplicationInfo* p) { webkit_application_info_unref(p); }
};

template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over the reference the caller holds (what a *_new function returns, a "transfer full" result).
  static GRef adopt(T* p) { return GRef(p); }
  // Takes a reference of its own (a "transfer none" result that must outlive its owner).
  static GRef retain(T* p) {
    if (p != nullptr) GRefTraits<T>::ref(p);
    return GRef(p);
  }

  GRef(const GRef& other) : p_(other.p_) {
    if (p_ != nullptr) GRefTraits<T>::ref(p_);
  }
  GRef(GRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~GRef() {
    if (p_ != nullptr) GRefTraits<T>::unref(p_);
  }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives the reference to a callee that takes it over ("transfer full" arguments).
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }

 private:
  explicit GRef(T* p) : p_(p) {}
  T* p_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// The message of `error`, or `fallback` when there is none.
inline const char* error_message(const GErrorPtr& error, const char* fallback) {
  return error != nullptr && error->message != nullptr ? error->message : fallback;
}

// An owned object passed as a C callback's user data: hand_over() before the call, take_back() in the
// callback (or the destroy notify) adopts it again.
template <class T>
gpointer hand_over(std::unique_ptr<T> owned) {
  return owned.release();
}

template <class T>
std::unique_ptr<T> take_back(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}

// Destroy notifies for user data handed over with hand_over().
template <class T>
void drop_handed_over(gpointer data) {
  take_back<T>(data);
}

template <class T>
void drop_handed_over_closure(gpointer data, GClosure*) {
  take_back<T>(data);
}

// Connects `handler` to `signal` of `instance` with `data` as its user data, owned by the connection.
template <class T>
void connect_owned(gpointer instance, const char* signal, GCallback handler, std::unique_ptr<T> data) {
  g_signal_connect_data(instance, signal, handler, hand_over(std::move(data)), &drop_handed_over_closure<T>,
                        static_cast<GConnectFlags>(0));
}

}  // namespace tabulo
