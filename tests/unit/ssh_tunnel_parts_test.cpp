// The parts of the SSH tunnel that need no server: fingerprint text, the pin check and its message, home
// expansion, endpoint defaults, key-file inspection and the loopback peer lookup.

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/tunnel/expand_home.h"
#include "db/tunnel/host_key.h"
#include "db/tunnel/peer_check.h"
#include "db/tunnel/private_key.h"
#include "db/tunnel/tunnel_settings.h"
#include "support/temp_dir.h"

namespace tabulo {
namespace {

std::vector<unsigned char> base64_decode(const std::string& text) {
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  const int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n));  // the text below has no padding
  return out;
}

TEST(HostKeyFingerprint, MatchesSshKeygenForAKeyBlob) {
  // `ssh-keygen -l -E sha256` of this public key prints SHA256:zr/3YHRDqf439JFyX4rj9xDmNqfNDC/ff8qUOrUiepU.
  const auto blob = base64_decode("AAAAC3NzaC1lZDI1NTE5AAAAIC58gcOp3mib/ohqnkKChI58of9mCWvGRhIQnOFb2J8b");
  ASSERT_EQ(blob.size(), 51u);
  const std::string fp = fingerprint_of_key_blob(blob.data(), blob.size());
  EXPECT_EQ(fp, "SHA256:zr/3YHRDqf439JFyX4rj9xDmNqfNDC/ff8qUOrUiepU");
  EXPECT_EQ(fp.size(), 50u);
}

TEST(HostKeyFingerprint, IsFiftyCharactersWithoutPaddingForAnyDigest) {
  for (unsigned char fill : {0x00, 0x3e, 0xff}) {
    const std::vector<unsigned char> digest(32, fill);
    const std::string fp = fingerprint_from_digest(digest.data(), digest.size());
    EXPECT_EQ(fp.size(), 50u) << fp;
    EXPECT_EQ(fp.rfind("SHA256:", 0), 0u);
    EXPECT_EQ(fp.find('='), std::string::npos);
  }
  const std::vector<unsigned char> ones(32, 0xff);
  EXPECT_EQ(fingerprint_from_digest(ones.data(), ones.size()), "SHA256:" + std::string(42, '/') + "8");
}

TEST(HostKeyPin, AcceptsOnlyNothingPinnedOrTheExactText) {
  const std::string fp = "SHA256:zr/3YHRDqf439JFyX4rj9xDmNqfNDC/ff8qUOrUiepU";
  struct Case {
    std::optional<std::string> pinned;
    bool accepted;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {"", true},
      {fp, true},
      {"SHA256:Zr/3YHRDqf439JFyX4rj9xDmNqfNDC/ff8qUOrUiepU", false},  // letter case matters
      {fp + " ", false},
      {" " + fp, false},
      {"zr/3YHRDqf439JFyX4rj9xDmNqfNDC/ff8qUOrUiepU", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_ssh_host_key(c.pinned, fp), c.accepted) << c.pinned.value_or("<none>");
  }
}

TEST(HostKeyPin, ChangedMessageHasFourLinesWithAlignedFingerprints) {
  const std::string msg = host_key_changed_message("db.example.com", "SHA256:old", "SHA256:new");
  EXPECT_EQ(msg,
            "SSH host key for db.example.com changed!\n"
            "Expected SHA256:old\n"
            "Got      SHA256:new\n"
            "If this is expected, clear the saved host key in the connection settings.");
  EXPECT_EQ(msg.find("SHA256:old") - msg.find("Expected"), msg.find("SHA256:new") - msg.find("Got"));
}

// Sets or unsets environment variables for one test, restoring them afterwards.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    remember(name);
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  void remember(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ExpandHome, ExpandsOnlyALeadingTildeSlash) {
  struct Case {
    const char* home;
    const char* userprofile;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"/home/ann", nullptr, "~/.ssh/id_ed25519", "/home/ann/.ssh/id_ed25519"},
      {"/home/ann", nullptr, "~/", "/home/ann/"},
      {"/home/ann", "C:\\Users\\ann", "~/k", "/home/ann/k"},  // HOME wins
      {nullptr, "C:\\Users\\ann", "~/.ssh/id_ed25519", "C:\\Users\\ann/.ssh/id_ed25519"},
      {"", "C:\\Users\\ann", "~/.ssh/id_ed25519", "/.ssh/id_ed25519"},  // set but empty still counts
      {nullptr, nullptr, "~/.ssh/id_ed25519", "~/.ssh/id_ed25519"},
      {"/home/ann", nullptr, "~", "~"},
      {"/home/ann", nullptr, "~\\key", "~\\key"},
      {"/home/ann", nullptr, "~bob/key", "~bob/key"},
      {"/home/ann", nullptr, "", ""},
      {"/home/ann", nullptr, "/abs/~/key", "/abs/~/key"},
      {"/home/\xff"
       "ann",
       nullptr, "~/k",
       "/home/\xEF\xBF\xBD"
       "ann/k"},                                           // invalid UTF-8 becomes U+FFFD
      {"/h\xE2\x82", nullptr, "~/k", "/h\xEF\xBF\xBD/k"},  // a truncated sequence, once
      {"/h\xC3\xA9", nullptr, "~/k", "/h\xC3\xA9/k"},      // valid UTF-8 stays
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("HOME", c.home);
    env.set("USERPROFILE", c.userprofile);
    EXPECT_EQ(expand_home(c.path), c.expected) << c.path;
  }
}

TEST(TunnelEndpoints, DefaultsAndCredentials) {
  ScopedEnv env;
  env.set("HOME", "/home/ann");
  ConnectionConfig pg;
  pg.driver = Driver::Postgres;
  SshConfig ssh;
  ssh.enabled = true;
  ssh.host = " bastion ";

  TunnelEndpoints e = tunnel_endpoints(pg, ssh);
  EXPECT_EQ(e.target_host, "127.0.0.1");
  EXPECT_EQ(e.target_port, 5432);
  EXPECT_EQ(e.ssh_host, " bastion ");  // used exactly as written
  EXPECT_EQ(e.ssh_port, 22);
  EXPECT_EQ(e.ssh_user, "root");
  EXPECT_FALSE(e.key_file);
  EXPECT_EQ(e.password, "");  // no password: the empty one is tried

  ConnectionConfig my = pg;
  my.driver = Driver::Mysql;
  my.host = "db.internal";
  EXPECT_EQ(tunnel_endpoints(my, ssh).target_port, 3306);
  EXPECT_EQ(tunnel_endpoints(my, ssh).target_host, "db.internal");
  my.port = 3307;
  ssh.port = 2222;
  ssh.user = "ann";
  e = tunnel_endpoints(my, ssh);
  EXPECT_EQ(e.target_port, 3307);
  EXPECT_EQ(e.ssh_port, 2222);
  EXPECT_EQ(e.ssh_user, "ann");

  struct Case {
    std::optional<std::string> key_path;
    std::optional<std::string> password;
    std::optional<std::string> key_file;
    std::optional<std::string> passphrase;
    std::string auth_password;
  };
  const Case cases[] = {
      {"~/.ssh/id", "secret", "/home/ann/.ssh/id", "secret", ""},  // the password is the key's passphrase
      {"/k", "", "/k", std::nullopt, ""},                          // an empty passphrase is none
      {"/k", std::nullopt, "/k", std::nullopt, ""},
      {"", "secret", std::nullopt, std::nullopt, "secret"},  // an empty key path means password authentication
      {std::nullopt, "", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    ssh.key_path = c.key_path;
    ssh.password = c.password;
    e = tunnel_endpoints(pg, ssh);
    EXPECT_EQ(e.key_file, c.key_file);
    EXPECT_EQ(e.passphrase, c.passphrase);
    EXPECT_EQ(e.password, c.auth_password);
  }
}

TEST(PrivateKeyFile, TellsEncryptedKeysApart) {
  const std::string openssh_begin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  const std::string openssh_end = "\n-----END OPENSSH PRIVATE KEY-----\n";
  struct Case {
    const char* name;
    std::string text;
    bool encrypted;
  };
  const Case cases[] = {
      {"openssh, cipher none",
       openssh_begin + "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW" + openssh_end, false},
      {"openssh, aes256-ctr",
       openssh_begin + "b3BlbnNzaC1rZXktdjEAAAAACmFlczI1Ni1jdHIAAAAGYmNyeXB0AAAAGAAAABCateZYhA\n" +
           "r1eE6vk4DzTmzrAAAAEAAAAAEAAAAzAAAAC3NzaC1lZDI1NTE5AAAAIEYlXdu5zJ74J+9k" + openssh_end,
       true},
      {"pem with ENCRYPTED header",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\nAAAA\n-----END RSA "
       "PRIVATE KEY-----\n",
       true},
      {"pkcs8 encrypted", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END ENCRYPTED PRIVATE KEY-----\n", true},
      {"plain pem", "-----BEGIN RSA PRIVATE KEY-----\nMIIC\n-----END RSA PRIVATE KEY-----\n", false},
      {"not a key", "hello", false},
  };
  for (const auto& c : cases) EXPECT_EQ(private_key_is_encrypted(c.text), c.encrypted) << c.name;
}

TEST(PrivateKeyFile, ReadErrorsNameTheCause) {
  test::TempDir dir;
  test::write_file(dir / "garbage", "not a key at all\n");
  std::filesystem::create_directories(dir / "folder");
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {(dir / "absent").string(), "No such file or directory"},
      {(dir / "folder").string(), "Is a directory"},
      {(dir / "garbage").string(), "not a private key in a form this program reads (OpenSSH or PEM)"},
  };
  for (const auto& c : cases) {
    auto key = read_private_key(c.path, std::nullopt);
    ASSERT_FALSE(key.ok()) << c.path;
    EXPECT_EQ(key.error(), c.error);
  }
}

TEST(LoopbackPeer, FindsTheClientSocketOwnerInTheKernelTables) {
  test::TempDir dir;
  // Client 127.0.0.1:40000 -> listener 127.0.0.1:5000, owned by uid 1000; its server-side twin owned by 0.
  // Addresses are the in-memory words in hexadecimal, ports in host order.
  const std::string header =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  const std::uint32_t lo = htonl(INADDR_LOOPBACK);
  char lo_hex[9];
  std::snprintf(lo_hex, sizeof lo_hex, "%08X", lo);
  const std::string v4 = std::string(lo_hex);
  test::write_file(dir / "tcp", header + "   0: " + v4 + ":1388 " + v4 +
                                    ":9C40 01 00000000:00000000 00:00000000 00000000     0        0 11 1\n" +
                                    "   1: " + v4 + ":9C40 " + v4 +
                                    ":1388 01 00000000:00000000 00:00000000 00000000  1000        0 12 1\n");
  std::uint32_t ffff = 0;
  const unsigned char marker[4] = {0, 0, 0xff, 0xff};
  std::memcpy(&ffff, marker, 4);
  char mapped_hex[9];
  std::snprintf(mapped_hex, sizeof mapped_hex, "%08X", ffff);
  const std::string v6 = "0000000000000000" + std::string(mapped_hex) + v4;
  test::write_file(dir / "tcp6", header + "   0: " + v6 + ":9C41 " + v6 +
                                     ":1388 01 00000000:00000000 00:00000000 00000000  1001        0 13 1\n");

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = lo;
  const std::string tcp = (dir / "tcp").string();
  const std::string tcp6 = (dir / "tcp6").string();

  peer.sin_port = htons(40000);
  EXPECT_EQ(loopback_peer_uid(peer, 5000, tcp, tcp6), std::optional<unsigned>(1000));
  peer.sin_port = htons(40001);  // an IPv6 client socket
  EXPECT_EQ(loopback_peer_uid(peer, 5000, tcp, tcp6), std::optional<unsigned>(1001));
  peer.sin_port = htons(40002);  // not listed (already gone)
  EXPECT_EQ(loopback_peer_uid(peer, 5000, tcp, tcp6), std::nullopt);
  peer.sin_port = htons(40000);  // listed, but connected to another listener
  EXPECT_EQ(loopback_peer_uid(peer, 5001, tcp, tcp6), std::nullopt);
  EXPECT_EQ(loopback_peer_uid(peer, 5000, (dir / "missing").string(), (dir / "missing6").string()), std::nullopt);
}

}  // namespace
}  // namespace tabulo
