#include "db/tunnel/private_key.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "util/os_error.h"
#include "util/unique_fd.h"

namespace tabulo {
namespace {

// Private keys are a few kilobytes; anything far larger is not one (and /dev/zero must not be read forever).
constexpr std::size_t kMaxKeyFileSize = 1 << 20;

// Refuses every passphrase prompt: the passphrase comes only from the profile, and without a callback the
// PEM reader would prompt on the controlling terminal.
int refuse_prompt(const char*, char*, size_t, int, int, void*) {
  return -1;
}

// Wipes the key text when done with it.
struct SecretText {
  std::string text;
  ~SecretText() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

Result<void> read_file(const std::string& path, std::string& out) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return fail(os_error(errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      OPENSSL_cleanse(buf, sizeof buf);
      return fail(os_error(errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > kMaxKeyFileSize) {
      OPENSSL_cleanse(buf, sizeof buf);
      return fail("the file is too large to be a private key");
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  OPENSSL_cleanse(buf, sizeof buf);
  return {};
}

std::uint32_t read_u32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

PrivateKey::PrivateKey(PrivateKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
  if (this != &other) {
    if (key_ != nullptr) ssh_key_free(key_);
    key_ = std::exchange(other.key_, nullptr);
  }
  return *this;
}
PrivateKey::~PrivateKey() {
  if (key_ != nullptr) ssh_key_free(key_);
}

bool private_key_is_encrypted(const std::string& text) {
  if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos) return true;
  if (text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos) return true;
  static constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  static constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
  const auto begin = text.find(kBegin);
  if (begin == std::string::npos) return false;
  const auto end = text.find(kEnd, begin);
  if (end == std::string::npos) return false;
  // The header of an OpenSSH key: "openssh-key-v1\0", then the cipher name as an SSH string. The first
  // few hundred Base64 characters hold it.
  std::string b64;
  for (std::size_t i = begin + kBegin.size(); i < end && b64.size() < 256; ++i) {
    const char c = text[i];
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') b64.push_back(c);
  }
  b64.resize(b64.size() / 4 * 4);
  std::vector<unsigned char> raw(b64.size() / 4 * 3 + 1);
  const int n =
      EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  static constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
  if (n < static_cast<int>(kMagic.size() + 4)) return false;
  if (std::memcmp(raw.data(), kMagic.data(), kMagic.size()) != 0) return false;
  const std::uint32_t len = read_u32(raw.data() + kMagic.size());
  const std::size_t at = kMagic.size() + 4;
  if (at + len > static_cast<std::size_t>(n)) return true;  // a cipher name that long is not "none"
  return std::string_view(reinterpret_cast<const char*>(raw.data() + at), len) != "none";
}

Result<PrivateKey> read_private_key(const std::string& path, const std::optional<std::string>& passphrase) {
  SecretText content;
  if (auto read = read_file(path, content.text); !read) return std::move(read).take_error();
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_privkey_base64(content.text.c_str(), passphrase ? passphrase->c_str() : nullptr,
                                               refuse_prompt, nullptr, &key);
  if (rc == SSH_OK && key != nullptr) return PrivateKey(key);
  if (key != nullptr) ssh_key_free(key);
  if (private_key_is_encrypted(content.text)) {
    return fail(passphrase ? "wrong passphrase, or the key file is damaged"
                           : "the key is protected by a passphrase and none was given");
  }
  return fail("not a private key in a form this program reads (OpenSSH or PEM)");
}

}  // namespace tabulo
