// The connection editor's rules: new profiles, the URL import, what is sent on Test, Save and Connect, and the
// editor's texts. The editor never learns a stored password; it sends one only when the user typed it.
//
//   newConnectionConfig(driver, group?), newSshConfig()
//   parseConnectionUrl(text) → {config, password} | null
//   profileToSend(profile, ssh), passwordToSend(touched, text), savePassword(profile, touched, text)
//   testPassword(profile, touched, text) → {prompt: true} | {prompt: false, password}
//   toggleOverSsh(profile), portFromText(text), portText(port), portProblem(profile)
//   filterDrivers(search), editorTitle(driver), testOkMessage(driver, version, overSsh)
//   namePlaceholder, passwordPlaceholder, sshPasswordPlaceholder, passwordPromptTitle, groupDialogTitle

import { DRIVERS, driverInfo } from "../settings/settingsStore";
import { DIALECTS } from "../sql/dialect";
import type { ConnectionConfig, Driver, SslMode, SshConfig } from "../types";

export function newConnectionConfig(driver: Driver, group = ""): ConnectionConfig {
  return {
    id: "",
    name: "",
    driver,
    host: "127.0.0.1",
    port: driverInfo(driver).defaultPort,
    user: "",
    database: "",
    sslMode: "prefer",
    passwordMode: "keychain",
    color: "",
    tag: "local",
    group,
    bootstrap: "",
    ssh: null,
  };
}

export const newSshConfig = (): SshConfig => ({ enabled: true, host: "", port: 22, user: "", keyPath: null, hostKey: null });

function sslModeFrom(value: string): SslMode {
  const v = value.toLowerCase();
  if (v.includes("disable")) return "disable";
  if (v.includes("verify")) return "verify-full";
  if (v.includes("require")) return "require";
  return "prefer";
}

function decodeOr(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** Reads a postgres://, postgresql://, mysql:// or mariadb:// URL; null for anything else. */
export function parseConnectionUrl(text: string): { config: ConnectionConfig; password: string } | null {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  const scheme = url.protocol.replace(/:$/, "");
  const driver = Object.values(DIALECTS).find((d) => d.urlSchemes.includes(scheme))?.driver ?? null;
  if (!driver) return null;
  const config = newConnectionConfig(driver);
  try {
    // An IPv6 address comes bracketed; the drivers want it bare. A host in these schemes stays
    // percent-encoded (a non-ASCII name, an encoded socket directory): decode it, or keep it as written.
    const host = decodeOr(url.hostname.replace(/^\[(.*)\]$/, "$1"));
    config.host = host === "" ? "127.0.0.1" : host;
    if (url.port !== "") config.port = Number(url.port);
    config.user = decodeURIComponent(url.username);
    config.database = decodeURIComponent(url.pathname.replace(/^\//, ""));
    const password = decodeURIComponent(url.password);
    config.name = config.database || config.host;
    const ssl = url.searchParams.has("sslmode") ? url.searchParams.get("sslmode") : url.searchParams.get("ssl-mode");
    if (ssl) config.sslMode = sslModeFrom(ssl);
    return { config, password };
  } catch {
    return null; // a percent sequence that does not decode
  }
}

export interface SshFields {
  useSshKey: boolean;
  sshPasswordTouched: boolean;
  sshPassword: string;
}

/** The profile sent on Test, Save and Connect. */
export function profileToSend(p: ConnectionConfig, f: SshFields): ConnectionConfig {
  const name = p.name.trim() || p.database || p.host || driverInfo(p.driver).label;
  let ssh = p.ssh;
  if (ssh) {
    ssh = { ...ssh, keyPath: f.useSshKey ? ssh.keyPath : null };
    if (f.sshPasswordTouched) ssh.password = f.sshPassword;
    else delete ssh.password;
  }
  return { ...p, name, ssh };
}

/** Null leaves a stored password as it is; a touched field sends its text, "" deleting the stored one. */
export const passwordToSend = (touched: boolean, text: string): string | null => (touched ? text : null);

/** Save sends the typed password for "keychain" and null for "ask" (the core then drops a stored one). */
export const savePassword = (p: Pick<ConnectionConfig, "passwordMode">, touched: boolean, text: string) =>
  p.passwordMode === "ask" ? null : passwordToSend(touched, text);

/**
 * Test sends the password to send; for an "ask" profile with none typed (its field is disabled) the password
 * prompt is shown first instead of testing with no password at all.
 */
export function testPassword(
  p: Pick<ConnectionConfig, "passwordMode">,
  touched: boolean,
  text: string,
): { prompt: true } | { prompt: false; password: string | null } {
  const password = passwordToSend(touched, text);
  if (p.passwordMode === "ask" && password === null) return { prompt: true };
  return { prompt: false, password };
}

/** "Over SSH": switches the tunnel off keeping its settings, or on (creating them when there are none). */
export function toggleOverSsh(p: ConnectionConfig): ConnectionConfig {
  if (p.ssh?.enabled) return { ...p, ssh: { ...p.ssh, enabled: false } };
  return { ...p, ssh: p.ssh ? { ...p.ssh, enabled: true } : newSshConfig() };
}

/** The port fields keep only the digits typed; none gives 0 (the driver's default port). */
export function portFromText(text: string): number {
  const digits = text.replace(/\D/g, "");
  return digits === "" ? 0 : Number(digits);
}

export const portText = (port: number) => (port === 0 ? "" : String(port));

/**
 * Why the core would refuse the profile's ports, or null. An empty port field (0) stands for the default port;
 * a typed one must fit a TCP port.
 */
export function portProblem(p: Pick<ConnectionConfig, "port" | "ssh">): string | null {
  if (p.port > 65535) return "The port must be 1–65535.";
  if (p.ssh && p.ssh.port > 65535) return "The SSH port must be 1–65535.";
  return null;
}

// Other names a driver is searched by: the MySQL driver serves MariaDB too.
const DRIVER_ALIASES: Readonly<Record<string, readonly string[]>> = { postgres: ["Postgres"], mysql: ["MariaDB"] };

/** The drivers whose label or other name contains the search text, in any case. */
export function filterDrivers(search: string) {
  const s = search.toLowerCase();
  return DRIVERS.filter((d) => [d.label, ...(DRIVER_ALIASES[d.id] ?? [])].some((name) => name.toLowerCase().includes(s)));
}

export const editorTitle = (driver: string) => `${driverInfo(driver).label} Connection`;

export const testOkMessage = (driver: string, version: string, overSsh: boolean) =>
  `Connection is OK — ${driverInfo(driver).label} ${version}${overSsh ? " (over SSH)" : ""}`;

export const namePlaceholder = (database: string) => database || "My database";

export function passwordPlaceholder(p: Pick<ConnectionConfig, "passwordMode" | "id">, touched: boolean): string {
  if (p.passwordMode === "ask") return "asked on connect";
  return p.id !== "" && !touched ? "saved in keychain" : "password";
}

export function sshPasswordPlaceholder(saved: boolean, touched: boolean, useSshKey: boolean): string {
  if (saved && !touched) return "saved in keychain (if any)";
  return useSshKey ? "key passphrase (optional)" : "ssh password";
}

export const passwordPromptTitle = (p: Pick<ConnectionConfig, "user" | "name">) => `Password for ${p.user || "user"}@${p.name}`;

export const groupDialogTitle = (current: string) => (current ? "Rename group" : "New group");

export const SSL_MODE_LABELS: readonly { value: SslMode; label: string }[] = [
  { value: "disable", label: "DISABLE" },
  { value: "prefer", label: "PREFERRED" },
  { value: "require", label: "REQUIRED (encrypt, don’t verify certificate)" },
  { value: "verify-full", label: "VERIFY-FULL (encrypt and verify certificate + hostname)" },
];
