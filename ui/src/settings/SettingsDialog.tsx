import { useEffect, useState, type ReactNode } from "react";
import { Modal } from "../controls/Modal";
import { backend, type BackendApi } from "../frame/backend";
import { isMac, numberSetting, SETTINGS_DEFAULTS, type Settings } from "../lib/settings/settingsStore";
import { AiSettingsPanel, type AiSettingsApi } from "./AiSettingsPanel";
import { settingsStore, useSettings } from "./store";
import "./settings.css";

export type SettingsTab = "general" | "editor" | "data" | "tools" | "ai";

const TABS: readonly { id: SettingsTab; label: string }[] = [
  { id: "general", label: "General" },
  { id: "editor", label: "SQL Editor" },
  { id: "data", label: "Table Data" },
  { id: "tools", label: "Backup tools" },
  { id: "ai", label: "AI" },
];

const PAGE_SIZES = [100, 300, 500, 1000, 5000];

const DELIMITERS: readonly { value: string; label: string }[] = [
  { value: ",", label: "Comma ," },
  { value: ";", label: "Semicolon ;" },
  { value: "\t", label: "Tab" },
  { value: "|", label: "Pipe |" },
];

const update = (changes: Partial<Settings>) => settingsStore.updateSettings(changes);

const isTab = (page: string | undefined): page is SettingsTab => TABS.some((t) => t.id === page);

// The page's preferences. Every control writes its setting at once, so there is no Save step and the
// change reaches every open window.
/** A stored value the list does not offer is shown as it is, so the control never claims another value. */
function unlisted(value: unknown, listed: readonly string[]) {
  const v = String(value);
  return listed.includes(v) ? null : <option value={v}>{v}</option>;
}

export function SettingsDialog({
  initialTab,
  onClose,
  api = backend,
}: {
  /** The tab shown first; one this build does not offer shows General. */
  initialTab?: string;
  onClose: () => void;
  api?: Pick<BackendApi, "pickPath"> & AiSettingsApi;
}) {
  const s = useSettings();
  const [tab, setTab] = useState<SettingsTab>(isTab(initialTab) ? initialTab : "general");
  const mac = isMac(navigator.userAgent);

  async function browseTools() {
    try {
      const folder = await api.pickPath("folder");
      if (folder !== null) update({ toolsDir: folder });
    } catch {
      // a dialog that could not open changes nothing
    }
  }

  return (
    <Modal
      title="Settings"
      width={540}
      onClose={onClose}
      className="settings-dialog"
      footer={
        <>
          <button type="button" className="btn" onClick={() => update({ ...SETTINGS_DEFAULTS })}>
            Restore Defaults
          </button>
          <span className="spacer" />
          <button type="button" className="btn primary" onClick={onClose}>
            Done
          </button>
        </>
      }
    >
      <div className="settings-tabs">
        <div className="segmented" role="tablist">
          {TABS.map((t) => (
            <button
              type="button"
              key={t.id}
              role="tab"
              aria-selected={tab === t.id}
              className={tab === t.id ? "active" : undefined}
              onClick={() => setTab(t.id)}
            >
              {t.label}
            </button>
          ))}
        </div>
      </div>

      <div className="form-grid settings-grid" role="tabpanel">
        {tab === "general" ? (
          <>
            <Row label="Theme">
              <select className="input" value={String(s.theme)} onChange={(ev) => update({ theme: ev.target.value })}>
                <option value="system">Auto (system)</option>
                <option value="light">Light</option>
                <option value="dark">Dark</option>
                {unlisted(s.theme, ["system", "light", "dark"])}
              </select>
            </Row>
            <Row label={`${mac ? "⌘T" : "Ctrl+T"} opens`}>
              <select className="input" value={String(s.cmdTOpens)} onChange={(ev) => update({ cmdTOpens: ev.target.value })}>
                <option value="query">SQL Query Editor tab</option>
                <option value="database">Open database / schema</option>
                {unlisted(s.cmdTOpens, ["query", "database"])}
              </select>
            </Row>
            <Row label="Workspace">
              <Check checked={s.restoreTabs} onChange={(v) => update({ restoreTabs: v })} label="Reopen tabs when connecting again" />
            </Row>
            <Row label="Safety">
              <Check checked={s.confirmDelete} onChange={(v) => update({ confirmDelete: v })} label="Confirm before dropping or truncating" />
            </Row>
          </>
        ) : null}

        {tab === "editor" ? (
          <>
            <Row label="Font size">
              <NumberField
                value={s.editorFontSize}
                min={9}
                max={24}
                fallback={SETTINGS_DEFAULTS.editorFontSize}
                onChange={(v) => update({ editorFontSize: v })}
              />
            </Row>
            <Row label="Editing">
              <div className="settings-checks">
                <Check
                  checked={s.uppercaseKeywords}
                  onChange={(v) => update({ uppercaseKeywords: v })}
                  label="Automatically UPPERCASE keywords (autocomplete & Beautify)"
                />
                <Check
                  checked={s.closeBrackets}
                  onChange={(v) => update({ closeBrackets: v })}
                  label="Automatically insert closing braces and quotes"
                />
              </div>
            </Row>
          </>
        ) : null}

        {tab === "data" ? (
          <>
            <Row label="Font size">
              <NumberField
                value={s.gridFontSize}
                min={9}
                max={20}
                fallback={SETTINGS_DEFAULTS.gridFontSize}
                onChange={(v) => update({ gridFontSize: v })}
              />
            </Row>
            <Row label="Rows per page">
              <select className="input" value={String(s.pageSize)} onChange={(ev) => update({ pageSize: Number(ev.target.value) })}>
                {(PAGE_SIZES.includes(s.pageSize) ? PAGE_SIZES : [...PAGE_SIZES, s.pageSize]).map((n) => (
                  <option key={String(n)} value={String(n)}>
                    {String(n)}
                  </option>
                ))}
              </select>
            </Row>
            <Row label="Display">
              <Check checked={s.alternatingRows} onChange={(v) => update({ alternatingRows: v })} label="Alternating row background colors" />
            </Row>
            <Row label="CSV delimiter">
              <select className="input" value={String(s.csvDelimiter)} onChange={(ev) => update({ csvDelimiter: ev.target.value })}>
                {DELIMITERS.map((d) => (
                  <option key={d.label} value={d.value}>
                    {d.label}
                  </option>
                ))}
                {unlisted(s.csvDelimiter, DELIMITERS.map((d) => d.value))}
              </select>
            </Row>
          </>
        ) : null}

        {tab === "tools" ? (
          <>
            <Row label="Tools folder">
              <div className="row">
                <input
                  className="input mono grow"
                  aria-label="Tools folder"
                  value={String(s.toolsDir)}
                  placeholder="auto-detect (PATH, /usr/bin, /usr/lib/postgresql/…)"
                  onChange={(ev) => update({ toolsDir: ev.target.value })}
                />
                <button type="button" className="btn" onClick={() => void browseTools()}>
                  Browse…
                </button>
              </div>
            </Row>
            <span />
            <p className="faint settings-note">
              Backup &amp; Restore use pg_dump / pg_restore / psql and mysqldump / mysql. Point this at the folder containing them if they
              aren’t found automatically.
            </p>
          </>
        ) : null}

        {tab === "ai" ? <AiSettingsPanel api={api} /> : null}
      </div>
    </Modal>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <>
      <span className="label">{label}</span>
      <div>{children}</div>
    </>
  );
}

function Check({ checked, onChange, label }: { checked: unknown; onChange: (v: boolean) => void; label: string }) {
  return (
    <label className="check">
      <input type="checkbox" checked={checked === true} onChange={(ev) => onChange(ev.target.checked)} /> {label}
    </label>
  );
}

// A number field that stores what is typed at once: an empty, non-numeric or zero entry stores the
// default, while the field keeps showing the text as typed.
function NumberField({
  value,
  min,
  max,
  fallback,
  onChange,
}: {
  value: number;
  min: number;
  max: number;
  fallback: number;
  onChange: (v: number) => void;
}) {
  const [text, setText] = useState(String(value));
  // A change made elsewhere (another window, Restore Defaults) replaces the text unless it already means it.
  useEffect(() => {
    setText((t) => (numberSetting(t, fallback) === value ? t : String(value)));
  }, [value, fallback]);
  return (
    <input
      type="number"
      className="input settings-number"
      min={min}
      max={max}
      step={0.5}
      value={text}
      onChange={(ev) => {
        setText(ev.target.value);
        onChange(numberSetting(ev.target.value, fallback));
      }}
    />
  );
}

/** The dialog as a workspace window hosts it: its start page is the tab shown first. */
export function SettingsDialogView({ startPage, onClose }: { startPage?: string; onClose: () => void }) {
  return <SettingsDialog initialTab={startPage} onClose={onClose} />;
}
