/*
 * Turns reading, writing and deleting a credential into one blocking libsecret call each, on the
 * item found by its service and account attributes. These three operations first pass usable_here,
 * then take ownership of whatever error libsecret reports and look at it before the returned
 * value. check touches no keyring and judges the two names alone; the other operations do not call
 * it, so its rules hold only for callers that ask it first. No state is kept between calls.
 */
#include "profiles/libsecret_backend.h"

#include <glib.h>
#include <libsecret/secret.h>

#include <memory>

namespace tabulo {
namespace {

// Items are matched by their attributes alone, whatever schema name the tool that wrote them used.
const SecretSchema* schema() {
  // Static, because callers get a pointer to it. The entry with the null name ends the attribute
  // list.
  static const SecretSchema s = {
      "dev.tabulo.app.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Copies the text, so the result outlives the GError it came from.
std::string message_of(const GError* e, const char* fallback) {
  return e != nullptr && e->message != nullptr ? std::string(e->message) : std::string(fallback);
}

// Blocking D-Bus calls on the thread that runs the GTK main loop would freeze every window.
Status usable_here() {
  // Tests which thread is running the default loop now, not a thread identity: a main thread that
  // has not yet started the loop gets through.
  if (g_main_context_is_owner(g_main_context_default())) {
    return fail("the credential store is not used from the main thread");
  }
  return {};
}

}  // namespace

// The other operations pass the names as C strings, which end at the first NUL: "a\0b" would be
// stored and found as "a". Hence the search for NUL in both names.
Status LibsecretBackend::check(const std::string& service, const std::string& account) {
  // Attribute values travel over D-Bus, which carries only valid UTF-8.
  if (!g_utf8_validate(service.data(), static_cast<gssize>(service.size()), nullptr) ||
      service.find('\0') != std::string::npos) {
    return fail("the service name is not valid UTF-8 text");
  }
  if (!g_utf8_validate(account.data(), static_cast<gssize>(account.size()), nullptr) ||
      account.find('\0') != std::string::npos) {
    return fail("the account name is not valid UTF-8 text");
  }
  return {};
}

Result<std::optional<std::string>> LibsecretBackend::read(const std::string& service, const std::string& account) {
  if (auto st = usable_here(); !st.ok()) return std::move(st).take_error();
  GError* raw = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service", service.c_str(), "account",
                                                    account.c_str(), nullptr));
  // Owned before any return, so the error is freed on each path.
  ErrorPtr error(raw);
  if (error) return fail(message_of(error.get(), "the credential store could not be read"));
  // No value and no error means that no item matched: a success holding an empty optional, which
  // callers can tell from a failed read.
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  // Built from the reported length, so a secret with zero bytes inside comes back whole, and
  // copied before the SecretValue is released.
  return std::optional<std::string>{std::string(data, length)};
}

Status LibsecretBackend::write(const std::string& service, const std::string& account, const std::string& secret) {
  if (auto st = usable_here(); !st.ok()) return st;
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  // The label is what a keyring viewer displays; lookups go by the attributes and never read it.
  const std::string label = "Tabulo: " + account + " (" + service + ")";
  GError* raw = nullptr;
  gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                                  nullptr, &raw, "service", service.c_str(), "account",
                                                  account.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return fail(message_of(error.get(), "the credential store refused the secret"));
  // A dismissed unlock prompt ends the call without an error, but nothing was stored.
  if (!ok) return fail("the keyring is locked and was not unlocked");
  return {};
}

Status LibsecretBackend::erase(const std::string& service, const std::string& account) {
  if (auto st = usable_here(); !st.ok()) return st;
  // The call's own result only says whether something was removed. It is dropped so that erasing
  // an entry that does not exist counts as success.
  GError* raw = nullptr;
  (void)secret_password_clear_sync(schema(), nullptr, &raw, "service", service.c_str(), "account", account.c_str(),
                                   nullptr);
  ErrorPtr error(raw);
  if (error) return fail(message_of(error.get(), "the credential store could not delete the secret"));
  return {};
}

}  // namespace tabulo
