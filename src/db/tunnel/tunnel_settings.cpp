/*
 * Works out a tunnel's addresses and login from a profile, replacing empty or zero settings with
 * defaults.
 */
#include "db/tunnel/tunnel_settings.h"

#include "db/tunnel/expand_home.h"
#include "profiles/driver.h"

namespace tabulo {

TunnelEndpoints tunnel_endpoints(const ConnectionConfig& profile, const SshConfig& ssh) {
  TunnelEndpoints e;
  e.target_host = profile.host.empty() ? "127.0.0.1" : profile.host;
  e.target_port = profile.port != 0 ? profile.port : driver_info(profile.driver).default_port;
  e.ssh_host = ssh.host;
  e.ssh_port = ssh.port != 0 ? ssh.port : 22;
  e.ssh_user = ssh.user.empty() ? "root" : ssh.user;
  // With a key file, a non-empty password setting becomes the key's passphrase; only without one
  // does it become the login password.
  if (ssh.key_path && !ssh.key_path->empty()) {
    e.key_file = expand_home(*ssh.key_path);
    if (ssh.password && !ssh.password->empty()) e.passphrase = ssh.password;
  } else {
    e.password = ssh.password.value_or(std::string());
  }
  return e;
}

}  // namespace tabulo
