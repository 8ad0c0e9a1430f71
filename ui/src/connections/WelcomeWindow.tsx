import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { ContextMenu, separator, type MenuItem, type OpenMenu } from "../controls/ContextMenu";
import { DriverBadge } from "../controls/DriverBadge";
import { DisclosureIcon, GearIcon, PlugIcon, PlusIcon, SearchIcon } from "../controls/icons";
import { Logo } from "../controls/Logo";
import { ConfirmDialog, Modal } from "../controls/Modal";
import { useToast } from "../controls/useToast";
import { APP_VERSION, PRODUCT_NAME } from "../frame/appInfo";
import { backend as defaultBackend, errorText, type BackendApi } from "../frame/backend";
import { shell as defaultShell, type ShellBridge } from "../frame/shell";
import {
  addUiGroup,
  allGroups,
  copyUrlNotice,
  deleteConfirmText,
  duplicateProfile,
  hasColorBar,
  isImeOrRepeat,
  keyboardOrder,
  moveSelection,
  moveToGroup,
  needsPasswordPrompt,
  removeUiGroup,
  renameUiGroup,
  rowSubtitle,
  sections,
  toggleCollapsed,
  welcomeMenuAction,
} from "../lib/connections/connectionList";
import { newConnectionConfig } from "../lib/connections/connectionEditor";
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

type Dialog =
  | { kind: "driverPicker"; group: string }
  | { kind: "urlImport"; group: string }
  | { kind: "editor"; profile: ConnectionConfig; password?: string }
  | { kind: "groupName"; current: string }
  | { kind: "password"; profile: ConnectionConfig }
  | { kind: "settings" }
  | { kind: "delete"; profile: ConnectionConfig }
  | { kind: "connectFailure"; message: string };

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

// Window "main": the saved connections, grouped and searchable, and the way into a workspace.
export function WelcomeWindow({ api = defaultBackend, shell = defaultShell }: { api?: BackendApi; shell?: ShellBridge }) {
  const [profiles, setProfiles] = useState<ConnectionConfig[]>([]);
  // The list as last loaded, for actions chosen from a menu that was opened on an older copy.
  const profilesNow = useRef(profiles);
  profilesNow.current = profiles;
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [connecting, setConnecting] = useState<string | null>(null);
  const [uiGroups, setUiGroups] = useState(() => loadStringList(pageStorage, GROUPS_KEY));
  const [collapsed, setCollapsed] = useState(() => loadStringList(pageStorage, COLLAPSED_GROUPS_KEY));
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const toast = useToast();
  // The dialog on screen now, for replies that arrive after it may have changed.
  const dialogNow = useRef(dialog);
  dialogNow.current = dialog;
  const listRef = useRef<HTMLDivElement>(null);
  const mod = modKeyLabel(navigator.userAgent);

  const changeUiGroups = useCallback((change: (list: string[]) => string[]) => {
    setUiGroups((prev) => {
      const next = change(prev);
      savePageJson(GROUPS_KEY, next);
      return next;
    });
  }, []);
  const changeCollapsed = useCallback((change: (list: string[]) => string[]) => {
    setCollapsed((prev) => {
      const next = change(prev);
      savePageJson(COLLAPSED_GROUPS_KEY, next);
      return next;
    });
  }, []);

  // Only the newest load's reply counts, so a slow early reply cannot overwrite a later one.
  // A row to select waits for the load that counts, so a newer load does not drop it.
  const loadSerial = useRef(0);
  const selectAfterLoad = useRef<string | null>(null);
  const load = useCallback(
    async (select?: string) => {
      const serial = ++loadSerial.current;
      if (select) selectAfterLoad.current = select;
      let list: ConnectionConfig[];
      try {
        list = await api.listConnections();
      } catch {
        list = [];
      }
      if (serial !== loadSerial.current) return;
      setProfiles(Array.isArray(list) ? list : []);
      if (selectAfterLoad.current !== null) setSelected(selectAfterLoad.current);
      selectAfterLoad.current = null;
    },
    [api],
  );

  const groups = useMemo(() => allGroups(uiGroups, profiles), [uiGroups, profiles]);
  const shownSections = useMemo(() => sections(profiles, uiGroups, search), [profiles, uiGroups, search]);
  const order = useMemo(() => keyboardOrder(shownSections, collapsed), [shownSections, collapsed]);

  const connectFlow = useCallback(
    async (profile: ConnectionConfig, password: string | null) => {
      if (needsPasswordPrompt(profile, password)) {
        setDialog({ kind: "password", profile });
        return;
      }
      setDialog(null);
      setConnecting(profile.id);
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
        // A dialog opened while the connect ran (an editor with unsaved edits, say) is not thrown away.
        if (dialogNow.current === null) setDialog({ kind: "connectFailure", message: errorText(err) });
        else toast.show(errorText(err), true);
      } finally {
        setConnecting((c) => (c === profile.id ? null : c));
        // Connecting may have pinned the SSH host key in the stored profile; a later save from this
        // window's copy must not write the old key back.
        void load();
      }
    },
    [api, load, toast.show],
  );

  const openPicker = useCallback((group: string) => setDialog({ kind: "driverPicker", group }), []);
  const openSettings = useCallback(() => setDialog({ kind: "settings" }), []);

  // The list: at start, whenever the window gains the focus (a workspace may have changed a profile) and
  // after every change made here.
  useEffect(() => {
    void load();
    return shell.onFocusChanged((focused) => {
      if (focused) void load();
    });
  }, [load, shell]);

  // Menu ids this window acts on; every other id is ignored here. Backup and restore are not offered yet.
  useEffect(
    () =>
      shell.listen("menu", (payload) => {
        if (typeof payload !== "string") return;
        const action = welcomeMenuAction(payload);
        if (action === "settings") openSettings();
        else if (action === "driverPicker") openPicker("");
      }),
    [shell, openSettings, openPicker],
  );

  // Keys. What they act on is read at the moment of the key press.
  const keyState = useRef({ order, selected, profiles, dialog, menu, connectFlow });
  keyState.current = { order, selected, profiles, dialog, menu, connectFlow };
  useEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      const modHeld = (ev.ctrlKey || ev.metaKey) && !ev.altKey;
      // Anywhere in the window, over any dialog, which they replace.
      if (modHeld && ev.key === ",") {
        ev.preventDefault();
        openSettings();
        return;
      }
      if (modHeld && (ev.key === "n" || ev.key === "N")) {
        ev.preventDefault();
        openPicker("");
        return;
      }
      // The list's keys: no dialog or menu open, and the focus not in a field or on a button. A key that
      // a dialog already handled (Enter in its field, which may also have closed it) is not taken again.
      const st = keyState.current;
      if (ev.defaultPrevented || st.dialog || st.menu) return;
      const active = document.activeElement;
      if (isTextEntry(active)) return;
      if (active && active !== document.body && !listRef.current?.contains(active)) return;
      const inOrder = st.selected !== null && st.order.includes(st.selected);
      const profile = st.profiles.find((p) => p.id === st.selected);
      if (ev.key === "ArrowDown" || ev.key === "ArrowUp") {
        ev.preventDefault();
        const next = moveSelection(st.order, st.selected, ev.key === "ArrowDown" ? "down" : "up");
        if (next !== null) setSelected(next);
      } else if (ev.key === "Enter" && inOrder && profile) {
        if (isImeOrRepeat(ev)) return;
        ev.preventDefault();
        void st.connectFlow(profile, null);
      } else if ((ev.key === "Backspace" || ev.key === "Delete") && (ev.ctrlKey || ev.metaKey) && inOrder && profile) {
        ev.preventDefault();
        setDialog({ kind: "delete", profile });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [openSettings, openPicker]);

  // Keep the selected row in view.
  useEffect(() => {
    if (selected === null) return;
    const row = listRef.current?.querySelector(`[data-id="${CSS.escape(selected)}"]`);
    row?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);

  const close = useCallback(() => setDialog(null), []);

  // --- actions ------------------------------------------------------------------------------------

  async function duplicate(p: ConnectionConfig) {
    try {
      const saved = await api.saveConnection(duplicateProfile(p), null);
      await load(saved.id);
    } catch (err) {
      toast.show(errorText(err), true);
    }
  }

  async function move(p: ConnectionConfig, group: string) {
    // Saved from the newest copy: the menu's may predate a host key pinned by a connect since.
    const latest = profilesNow.current.find((x) => x.id === p.id) ?? p;
    try {
      await api.saveConnection(moveToGroup(latest, group), null);
    } catch (err) {
      toast.show(errorText(err), true);
    }
    await load();
  }

  async function copyUrl(p: ConnectionConfig, withPassword: boolean) {
    try {
      await api.copyConnectionUrl(p.id, withPassword);
      toast.show(copyUrlNotice(withPassword));
    } catch (err) {
      toast.show(errorText(err), true);
    }
  }

  async function deleteGroup(group: string) {
    try {
      await api.renameGroup(group, "");
      changeUiGroups((l) => removeUiGroup(l, group));
      changeCollapsed((l) => removeUiGroup(l, group));
    } catch (err) {
      toast.show(errorText(err), true);
    }
    await load();
  }

  async function submitGroupName(current: string, name: string) {
    if (current === "") {
      changeUiGroups((l) => addUiGroup(l, name));
      close();
      return;
    }
    try {
      await api.renameGroup(current, name);
    } catch (err) {
      toast.show(errorText(err), true);
      return; // the dialog stays open
    }
    changeUiGroups((l) => renameUiGroup(l, current, name));
    changeCollapsed((l) => renameUiGroup(l, current, name));
    close();
    await load();
  }

  async function deleteProfile(p: ConnectionConfig) {
    try {
      await api.deleteConnection(p.id);
    } catch (err) {
      toast.show(errorText(err), true);
      return; // the dialog stays open
    }
    close();
    await load();
  }

  // --- menus --------------------------------------------------------------------------------------

  function rowMenu(ev: ReactMouseEvent, p: ConnectionConfig) {
    ev.preventDefault();
    setSelected(p.id);
    const items: MenuItem[] = [
      { label: "Connect", onClick: () => void connectFlow(p, null) },
      separator,
      { label: "Edit...", onClick: () => setDialog({ kind: "editor", profile: p }) },
      { label: "Duplicate", onClick: () => void duplicate(p) },
      {
        label: "Move to group",
        submenu: [
          { label: "No group", disabled: p.group === "", onClick: () => void move(p, "") },
          ...groups.map((g) => ({ label: g, disabled: g === p.group, onClick: () => void move(p, g) })),
          separator,
          { label: "New group...", onClick: () => setDialog({ kind: "groupName", current: "" }) },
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
      { label: "Delete", danger: true, onClick: () => setDialog({ kind: "delete", profile: p }) },
    ];
    setMenu({ x: ev.clientX, y: ev.clientY, items });
  }

  function groupMenu(ev: ReactMouseEvent, group: string) {
    ev.preventDefault();
    setMenu({
      x: ev.clientX,
      y: ev.clientY,
      items: [
        { label: "New connection in group...", onClick: () => openPicker(group) },
        { label: "Rename group...", onClick: () => setDialog({ kind: "groupName", current: group }) },
        separator,
        { label: "Delete group (keeps connections)", danger: true, onClick: () => void deleteGroup(group) },
      ],
    });
  }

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
          if (ev.button === 0) setSelected(p.id);
        }}
        onDoubleClick={() => void connectFlow(p, null)}
        onContextMenu={(ev) => rowMenu(ev, p)}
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
          <div className="conn-sub">{rowSubtitle(p, connecting === p.id)}</div>
        </div>
      </div>
    );
  }

  let dialogNode = null;
  if (dialog) {
    switch (dialog.kind) {
      case "driverPicker":
        dialogNode = (
          <DriverPicker
            onClose={close}
            onPick={(driver) => setDialog({ kind: "editor", profile: newConnectionConfig(driver, dialog.group) })}
            onImportUrl={() => setDialog({ kind: "urlImport", group: dialog.group })}
            onNewGroup={() => setDialog({ kind: "groupName", current: "" })}
          />
        );
        break;
      case "urlImport":
        dialogNode = (
          <UrlImportDialog
            onClose={close}
            onParsed={(config, password) => setDialog({ kind: "editor", profile: { ...config, group: dialog.group }, password })}
          />
        );
        break;
      case "editor":
        dialogNode = (
          <ConnectionForm
            key={dialog.profile.id || "new"}
            profile={dialog.profile}
            storedHostKey={storedHostKey(profiles, dialog.profile.id)}
            password={dialog.password}
            groups={groups}
            api={api}
            onClose={close}
            onSaved={(saved) => {
              close();
              void load(saved.id);
            }}
            onConnect={(saved, password) => {
              void load(saved.id);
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
              value={search}
              onChange={(ev) => setSearch(ev.target.value)}
            />
          </div>
          <button type="button" className="icon-btn" title={`Settings (${mod},)`} aria-label="Settings" onClick={openSettings}>
            <GearIcon />
          </button>
        </header>

        <div className="conn-list" ref={listRef} tabIndex={0} role="listbox" aria-label="Connections">
          {profiles.length === 0 ? (
            <div className="empty">
              <span>No connections yet</span>
              <button type="button" className="btn primary" onClick={() => openPicker("")}>
                Create connection
              </button>
            </div>
          ) : (
            shownSections.map((section) =>
              section.group === "" ? (
                section.profiles.map((p) => renderRow(p, false))
              ) : (
                <div key={`group:${section.group}`} className="conn-group" role="group" aria-label={section.group}>
                  <div
                    className="group-head"
                    onClick={() => changeCollapsed((l) => toggleCollapsed(l, section.group))}
                    onContextMenu={(ev) => groupMenu(ev, section.group)}
                  >
                    <DisclosureIcon open={!collapsed.includes(section.group)} />
                    <span className="group-name">{section.group}</span>
                    <span className="faint group-count">{section.profiles.length}</span>
                  </div>
                  {collapsed.includes(section.group) ? null : section.profiles.map((p) => renderRow(p, true))}
                </div>
              ),
            )
          )}
        </div>
      </section>

      <ContextMenu menu={menu} onClose={() => setMenu(null)} />
      {dialogNode}
      {toast.node}
    </div>
  );
}
