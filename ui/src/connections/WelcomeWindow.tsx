import { useCallback, useEffect, useRef, type MouseEvent as ReactMouseEvent } from "react";
import { BackupRestoreDialog } from "../backup/BackupRestoreDialog";
import { ContextMenu, separator, type MenuItem, type OpenMenu } from "../controls/ContextMenu";
import { DriverBadge } from "../controls/DriverBadge";
import { DatabaseIcon, DisclosureIcon, GearIcon, PlugIcon, PlusIcon, SearchIcon } from "../controls/icons";
import { Logo } from "../controls/Logo";
import { ConfirmDialog, Modal } from "../controls/Modal";
import { useMachine } from "../controls/useMachine";
import { useToast } from "../controls/useToast";
import { APP_VERSION, PRODUCT_NAME } from "../frame/appInfo";
import { backend as defaultBackend, errorText, type BackendApi } from "../frame/backend";
import { shell as defaultShell, type ShellBridge } from "../frame/shell";
import { newConnectionConfig } from "../lib/connections/connectionEditor";
import {
  allGroups,
  copyUrlNotice,
  deleteConfirmText,
  duplicateProfile,
  hasColorBar,
  isImeOrRepeat,
  moveToGroup,
  needsPasswordPrompt,
  rowSubtitle,
} from "../lib/connections/connectionList";
import {
  initialWelcomeState,
  keyTarget,
  latestCopy,
  shownSections,
  welcomeReducer,
  type WelcomeDialog,
  type WelcomeMenu,
} from "../lib/connections/welcomeState";
import { COLLAPSED_GROUPS_KEY, GROUPS_KEY, loadStringList, modKeyLabel, tagColor } from "../lib/settings/settingsStore";
import type { ConnectionConfig } from "../lib/types";
import { SettingsDialog } from "../settings/SettingsDialog";
import { pageStorage, savePageJson } from "../settings/store";
import { ConnectionForm } from "./ConnectionForm";
import { DriverPicker } from "./DriverPicker";
import { GroupNameDialog } from "./GroupNameDialog";
import { PasswordPrompt } from "./PasswordPrompt";
import { UrlImportDialog } from "./UrlImportDialog";
import "./welcome.css";

/** The SSH host key the list's copy of a saved profile holds; undefined when the list has no copy. */
function storedHostKey(profiles: readonly ConnectionConfig[], id: string): string | null | undefined {
  const stored = id === "" ? undefined : profiles.find((x) => x.id === id);
  return stored ? (stored.ssh?.hostKey ?? null) : undefined;
}

function isTextEntry(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || (el as HTMLElement).isContentEditable === true;
}

/** Writes a list to the page's storage whenever it changes (not the value it was read as). */
function useStoredList(key: string, list: string[]) {
  const written = useRef(list);
  useEffect(() => {
    if (written.current === list) return;
    written.current = list;
    savePageJson(key, list);
  }, [key, list]);
}

// Window "main": the saved connections, grouped and searchable, and the way into a workspace. The state and its
// rules are `welcomeReducer`; this view runs the commands and reports what they answered.
export function WelcomeWindow({ api = defaultBackend, shell = defaultShell }: { api?: BackendApi; shell?: ShellBridge }) {
  const [s, send, current] = useMachine(welcomeReducer, () =>
    initialWelcomeState(loadStringList(pageStorage, GROUPS_KEY), loadStringList(pageStorage, COLLAPSED_GROUPS_KEY)),
  );
  const toast = useToast();
  const listRef = useRef<HTMLDivElement>(null);
  const mod = modKeyLabel(navigator.userAgent);

  useStoredList(GROUPS_KEY, s.uiGroups);
  useStoredList(COLLAPSED_GROUPS_KEY, s.collapsed);

  const notice = s.notice;
  useEffect(() => {
    if (notice) toast.show(notice.text, notice.error);
  }, [notice, toast.show]);

  // The list: at start, whenever the window gains the focus (a workspace may have changed a profile) and
  // after every change made here. A failed load gives the empty list.
  const loadSeq = s.load.seq;
  useEffect(() => {
    api.listConnections().then(
      (profiles) => send({ type: "loaded", seq: loadSeq, profiles }),
      () => send({ type: "loaded", seq: loadSeq, profiles: [] }),
    );
  }, [api, loadSeq, send]);
  useEffect(
    () =>
      shell.onFocusChanged((focused) => {
        if (focused) send({ type: "reload" });
      }),
    [shell, send],
  );

  const connectFlow = useCallback(
    async (profile: ConnectionConfig, password: string | null) => {
      if (needsPasswordPrompt(profile, password)) {
        send({ type: "openDialog", dialog: { kind: "password", profile } });
        return;
      }
      send({ type: "connectStarted", id: profile.id });
      try {
        const info = await api.connect(profile, password);
        try {
          await api.openWorkspace(info.id, profile.name);
        } catch (err) {
          // No window will ever release this session: release it here.
          void api.disconnect(info.id).catch(() => {});
          throw err;
        }
      } catch (err) {
        send({ type: "connectFailed", message: errorText(err) });
      } finally {
        send({ type: "connectEnded", id: profile.id });
      }
    },
    [api, send],
  );

  const open = useCallback((dialog: WelcomeDialog) => send({ type: "openDialog", dialog }), [send]);
  const close = useCallback(() => send({ type: "closeDialog" }), [send]);
  const openPicker = (group: string) => open({ kind: "driverPicker", group });
  const openSettings = () => open({ kind: "settings" });

  // Menu ids this window acts on; the reducer ignores every other id.
  useEffect(
    () =>
      shell.listen("menu", (payload) => {
        if (typeof payload === "string") send({ type: "menuId", id: payload });
      }),
    [shell, send],
  );

  // Keys. What they act on is read at the moment of the key press.
  useEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      const modHeld = (ev.ctrlKey || ev.metaKey) && !ev.altKey;
      // Anywhere in the window, over any dialog, which they replace.
      if (modHeld && ev.key === ",") {
        ev.preventDefault();
        send({ type: "openDialog", dialog: { kind: "settings" } });
        return;
      }
      if (modHeld && (ev.key === "n" || ev.key === "N")) {
        ev.preventDefault();
        send({ type: "openDialog", dialog: { kind: "driverPicker", group: "" } });
        return;
      }
      // The list's keys: no dialog or menu open, and the focus not in a field or on a button. A key that
      // a dialog already handled (Enter in its field, which may also have closed it) is not taken again.
      const st = current();
      if (ev.defaultPrevented || st.dialog || st.menu) return;
      const active = document.activeElement;
      if (isTextEntry(active)) return;
      if (active && active !== document.body && !listRef.current?.contains(active)) return;
      if (ev.key === "ArrowDown" || ev.key === "ArrowUp") {
        ev.preventDefault();
        send({ type: "arrow", dir: ev.key === "ArrowDown" ? "down" : "up" });
      } else if (ev.key === "Enter" && keyTarget(st)) {
        if (isImeOrRepeat(ev)) return;
        ev.preventDefault();
        void connectFlow(keyTarget(st)!, null);
      } else if ((ev.key === "Backspace" || ev.key === "Delete") && (ev.ctrlKey || ev.metaKey) && keyTarget(st)) {
        ev.preventDefault();
        send({ type: "deleteAsked" });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [send, current, connectFlow]);

  // Keep the selected row in view.
  const selected = s.selected;
  useEffect(() => {
    if (selected === null) return;
    const row = listRef.current?.querySelector(`[data-id="${CSS.escape(selected)}"]`);
    row?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);

  // --- actions ------------------------------------------------------------------------------------

  const failed = (err: unknown) => send({ type: "notice", text: errorText(err), error: true });

  async function duplicate(p: ConnectionConfig) {
    try {
      const saved = await api.saveConnection(duplicateProfile(p), null);
      send({ type: "saved", id: saved.id, close: false });
    } catch (err) {
      failed(err);
      send({ type: "reload" });
    }
  }

  async function move(p: ConnectionConfig, group: string) {
    // Saved from the newest copy: the menu's may predate a host key pinned by a connect since.
    try {
      await api.saveConnection(moveToGroup(latestCopy(current(), p), group), null);
    } catch (err) {
      failed(err);
    }
    send({ type: "reload" });
  }

  async function copyUrl(p: ConnectionConfig, withPassword: boolean) {
    try {
      await api.copyConnectionUrl(p.id, withPassword);
      send({ type: "notice", text: copyUrlNotice(withPassword) });
    } catch (err) {
      failed(err);
    }
  }

  async function deleteGroup(group: string) {
    try {
      await api.renameGroup(group, "");
      send({ type: "groupDeleted", name: group });
    } catch (err) {
      failed(err);
      send({ type: "reload" });
    }
  }

  async function submitGroupName(from: string, name: string) {
    if (from === "") {
      send({ type: "groupCreated", name });
      return;
    }
    try {
      await api.renameGroup(from, name);
      send({ type: "groupRenamed", from, to: name });
    } catch (err) {
      failed(err); // the dialog stays open
    }
  }

  async function deleteProfile(p: ConnectionConfig) {
    try {
      await api.deleteConnection(p.id);
      send({ type: "deleted" });
    } catch (err) {
      failed(err); // the dialog stays open
    }
  }

  // --- menus --------------------------------------------------------------------------------------

  function rowItems(p: ConnectionConfig, groups: readonly string[]): MenuItem[] {
    return [
      { label: "Connect", onClick: () => void connectFlow(p, null) },
      separator,
      { label: "Edit...", onClick: () => open({ kind: "editor", profile: p }) },
      { label: "Duplicate", onClick: () => void duplicate(p) },
      {
        label: "Move to group",
        submenu: [
          { label: "No group", disabled: p.group === "", onClick: () => void move(p, "") },
          ...groups.map((g) => ({ label: g, disabled: g === p.group, onClick: () => void move(p, g) })),
          separator,
          { label: "New group...", onClick: () => open({ kind: "groupName", current: "" }) },
        ],
      },
      {
        label: "Copy as URL",
        submenu: [
          { label: "Without password", onClick: () => void copyUrl(p, false) },
          { label: "With password", disabled: p.passwordMode === "ask", onClick: () => void copyUrl(p, true) },
        ],
      },
      separator,
      { label: "Delete", danger: true, onClick: () => open({ kind: "delete", profile: p }) },
    ];
  }

  function groupItems(group: string): MenuItem[] {
    return [
      { label: "New connection in group...", onClick: () => openPicker(group) },
      { label: "Rename group...", onClick: () => open({ kind: "groupName", current: group }) },
      separator,
      { label: "Delete group (keeps connections)", danger: true, onClick: () => void deleteGroup(group) },
    ];
  }

  const groups = allGroups(s.uiGroups, s.profiles);
  let menu: OpenMenu | null = null;
  if (s.menu) {
    const t = s.menu.target;
    const p = t.kind === "row" ? s.profiles.find((x) => x.id === t.id) : undefined;
    const items = t.kind === "group" ? groupItems(t.name) : p ? rowItems(p, groups) : null;
    menu = items ? { x: s.menu.x, y: s.menu.y, items } : null;
  }
  const openMenu = (ev: ReactMouseEvent, target: WelcomeMenu["target"]) => {
    ev.preventDefault();
    send({ type: "openMenu", menu: { x: ev.clientX, y: ev.clientY, target } });
  };

  // The head is a drag region: a press on its free space moves the window.
  function dragFromHead(ev: ReactMouseEvent) {
    if (ev.button === 0 && ev.target === ev.currentTarget) void shell.startDragging().catch(() => {});
  }

  // --- rendering ----------------------------------------------------------------------------------

  function renderRow(p: ConnectionConfig, inGroup: boolean) {
    const isSelected = p.id === selected;
    return (
      <div
        key={p.id}
        data-id={p.id}
        role="option"
        aria-selected={isSelected}
        className={["conn-row", isSelected ? "selected" : "", inGroup ? "in-group" : ""].filter(Boolean).join(" ")}
        onMouseDown={(ev) => {
          if (ev.button === 0) send({ type: "select", id: p.id });
        }}
        onDoubleClick={() => void connectFlow(p, null)}
        onContextMenu={(ev) => openMenu(ev, { kind: "row", id: p.id })}
      >
        {hasColorBar(p.color) ? <span className="conn-bar" style={{ background: p.color }} /> : null}
        <DriverBadge driver={p.driver} />
        <div className="conn-text">
          <div className="conn-name">
            <span className="conn-title">{p.name}</span>
            {p.tag ? (
              <span className="conn-tag" style={isSelected ? undefined : { color: tagColor(p.tag) }}>
                ({p.tag})
              </span>
            ) : null}
            {p.ssh?.enabled ? <span className="ssh-badge">SSH</span> : null}
          </div>
          <div className="conn-sub">{rowSubtitle(p, s.connecting === p.id)}</div>
        </div>
      </div>
    );
  }

  const dialog = s.dialog;
  let dialogNode = null;
  if (dialog) {
    switch (dialog.kind) {
      case "driverPicker":
        dialogNode = (
          <DriverPicker
            onClose={close}
            onPick={(driver) => open({ kind: "editor", profile: newConnectionConfig(driver, dialog.group) })}
            onImportUrl={() => open({ kind: "urlImport", group: dialog.group })}
            onNewGroup={() => open({ kind: "groupName", current: "" })}
          />
        );
        break;
      case "urlImport":
        dialogNode = (
          <UrlImportDialog
            onClose={close}
            onParsed={(config, password) => open({ kind: "editor", profile: { ...config, group: dialog.group }, password })}
          />
        );
        break;
      case "editor":
        dialogNode = (
          <ConnectionForm
            key={dialog.profile.id || "new"}
            profile={dialog.profile}
            storedHostKey={storedHostKey(s.profiles, dialog.profile.id)}
            password={dialog.password}
            groups={groups}
            api={api}
            onClose={close}
            onSaved={(saved) => send({ type: "saved", id: saved.id, close: true })}
            onConnect={(saved, password) => {
              send({ type: "saved", id: saved.id, close: false });
              void connectFlow(saved, password);
            }}
          />
        );
        break;
      case "groupName":
        dialogNode = (
          <GroupNameDialog current={dialog.current} onClose={close} onSubmit={(name) => void submitGroupName(dialog.current, name)} />
        );
        break;
      case "password":
        dialogNode = <PasswordPrompt profile={dialog.profile} onClose={close} onSubmit={(pw) => void connectFlow(dialog.profile, pw)} />;
        break;
      case "settings":
        dialogNode = <SettingsDialog onClose={close} api={api} />;
        break;
      case "backup":
        dialogNode = (
          <BackupRestoreDialog
            mode={dialog.mode}
            profiles={s.profiles}
            start={s.profiles.find((p) => p.id === s.selected) ?? null}
            onClose={close}
            onDone={(text, failed) => send({ type: "notice", text, error: failed })}
            api={api}
          />
        );
        break;
      case "delete":
        dialogNode = (
          <ConfirmDialog
            title="Delete connection?"
            width={380}
            action="Delete"
            focus="action"
            onCancel={close}
            onConfirm={() => void deleteProfile(dialog.profile)}
          >
            <p className="centered-text">{deleteConfirmText(dialog.profile.name)}</p>
          </ConfirmDialog>
        );
        break;
      case "connectFailure":
        dialogNode = (
          <Modal
            title="Could not connect"
            width={440}
            onClose={close}
            footer={
              <>
                <span className="spacer" />
                <button type="button" className="btn primary" autoFocus onClick={close}>
                  OK
                </button>
              </>
            }
          >
            <pre className="connect-error">{dialog.message}</pre>
          </Modal>
        );
        break;
    }
  }

  return (
    <div className="welcome">
      <aside className="welcome-side">
        <div className="welcome-brand">
          <Logo size={64} />
          <h1>{PRODUCT_NAME}</h1>
          <p className="faint">Version {APP_VERSION}</p>
        </div>
        <nav className="welcome-actions">
          <button type="button" className="welcome-action" onClick={() => openPicker("")}>
            <PlugIcon />
            <span>Create connection...</span>
          </button>
          <button type="button" className="welcome-action" onClick={() => open({ kind: "backup", mode: "backup" })}>
            <DatabaseIcon />
            <span>Backup database...</span>
          </button>
          <button type="button" className="welcome-action" onClick={() => open({ kind: "backup", mode: "restore" })}>
            <DatabaseIcon />
            <span>Restore database...</span>
          </button>
        </nav>
        <p className="welcome-tagline faint">A free, open-source database client</p>
      </aside>

      <section className="welcome-main">
        <header className="welcome-head" onMouseDown={dragFromHead}>
          <button type="button" className="icon-btn" title="New connection" aria-label="New connection" onClick={() => openPicker("")}>
            <PlusIcon />
          </button>
          <div className="search grow">
            <SearchIcon />
            <input
              className="input"
              aria-label="Search for connection"
              placeholder="Search for connection..."
              value={s.search}
              onChange={(ev) => send({ type: "search", text: ev.target.value })}
            />
          </div>
          <button type="button" className="icon-btn" title={`Settings (${mod},)`} aria-label="Settings" onClick={openSettings}>
            <GearIcon />
          </button>
        </header>

        <div className="conn-list" ref={listRef} tabIndex={0} role="listbox" aria-label="Connections">
          {s.profiles.length === 0 ? (
            <div className="empty">
              <span>No connections yet</span>
              <button type="button" className="btn primary" onClick={() => openPicker("")}>
                Create connection
              </button>
            </div>
          ) : (
            shownSections(s).map((section) =>
              section.group === "" ? (
                section.profiles.map((p) => renderRow(p, false))
              ) : (
                <div key={`group:${section.group}`} className="conn-group" role="group" aria-label={section.group}>
                  <div
                    className="group-head"
                    onClick={() => send({ type: "groupToggled", name: section.group })}
                    onContextMenu={(ev) => openMenu(ev, { kind: "group", name: section.group })}
                  >
                    <DisclosureIcon open={!s.collapsed.includes(section.group)} />
                    <span className="group-name">{section.group}</span>
                    <span className="faint group-count">{section.profiles.length}</span>
                  </div>
                  {s.collapsed.includes(section.group) ? null : section.profiles.map((p) => renderRow(p, true))}
                </div>
              ),
            )
          )}
        </div>
      </section>

      <ContextMenu menu={menu} onClose={() => send({ type: "closeMenu" })} />
      {dialogNode}
      {toast.node}
    </div>
  );
}
