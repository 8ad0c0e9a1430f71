import type { MouseEvent as ReactMouseEvent, ReactNode } from "react";
import {
  BottomPanelIcon,
  CloseCircleIcon,
  DatabaseIcon,
  EyeIcon,
  LeftPanelIcon,
  LockClosedIcon,
  LockOpenIcon,
  MoreIcon,
  PlugIcon,
  ReloadIcon,
  RightPanelIcon,
  SearchIcon,
  SparkleIcon,
} from "../controls/icons";
import { tagColor } from "../lib/settings/settingsStore";
import { dialectOf } from "../lib/sql/dialect";
import { pendingLabel, toolbarBackground } from "../lib/workspace/frame";
import type { PanelLayout } from "../lib/workspace/panels";
import { ActivityIcon } from "./icons";

/** What the toolbar's buttons do. */
export interface ToolbarActions {
  openConnectionList: () => void;
  closeConnection: () => void;
  preview: () => void;
  processList: () => void;
  toggleSafeMode: () => void;
  switchSchema: () => void;
  newQuery: () => void;
  askAi: () => void;
  discard: () => void;
  commit: () => void;
  reload: () => void;
  openAnything: () => void;
  more: (anchor: DOMRect) => void;
  togglePanel: (panel: "left" | "bottom" | "right") => void;
  startDragging: () => void;
}

export interface ToolbarProps {
  actions: ToolbarActions;
  mac: boolean;
  mod: string;
  color: string;
  tag: string;
  crumb: string;
  driver: string;
  safeMode: boolean;
  pending: number;
  /** A transaction is open on the session. */
  transaction: boolean;
  /** The current tab has pending changes. */
  canPreview: boolean;
  loading: boolean;
  panels: PanelLayout;
}

const TRANSACTION_HINT =
  "A transaction begun in a query tab is open: what it changed, grid commits included, is not committed until you run COMMIT there (ROLLBACK undoes it). Closing the window rolls it back.";

function IconButton({ title, onClick, disabled, pressed, children }: { title: string; onClick: () => void; disabled?: boolean; pressed?: boolean; children: ReactNode }) {
  return (
    <button
      type="button"
      className={pressed ? "icon-btn tb-btn on" : "icon-btn tb-btn"}
      title={title}
      aria-label={title}
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function Toolbar(p: ToolbarProps) {
  const a = p.actions;
  const kind = dialectOf(p.driver).schemaWord;
  // The bar, its groups and the crumb move the window; the controls inside them do not.
  const drag = (ev: ReactMouseEvent) => {
    if (ev.button !== 0 || ev.detail > 1) return;
    if ((ev.target as Element).closest("button, input, select, a, .tb-pending, .tb-transaction")) return;
    a.startDragging();
  };
  return (
    <header className="ws-toolbar" style={{ background: toolbarBackground(p.color) }} onMouseDown={drag}>
      <div className="tb-group" style={{ paddingLeft: p.mac ? 76 : 8 }}>
        <IconButton title="Open connection list" onClick={a.openConnectionList}>
          <PlugIcon />
        </IconButton>
        <IconButton title="Close connection" onClick={a.closeConnection}>
          <CloseCircleIcon />
        </IconButton>
        <span className="tb-divider" />
        <IconButton title="Preview pending changes" onClick={a.preview} disabled={!p.canPreview}>
          <EyeIcon />
        </IconButton>
        <IconButton title="Process list" onClick={a.processList}>
          <ActivityIcon />
        </IconButton>
        <IconButton
          title={p.safeMode ? "Safe mode ON — writes need confirmation" : "Safe mode OFF"}
          onClick={a.toggleSafeMode}
          pressed={p.safeMode}
        >
          {p.safeMode ? <LockClosedIcon /> : <LockOpenIcon />}
        </IconButton>
        <IconButton title={`Switch ${kind}`} onClick={a.switchSchema}>
          <DatabaseIcon />
        </IconButton>
        <span className="tb-divider" />
        <button type="button" className="btn small tb-text" title={`New SQL query (${p.mod}T)`} onClick={a.newQuery}>
          SQL
        </button>
        <button type="button" className="btn small tb-text" title={`Ask AI — natural language to SQL (${p.mod}J)`} onClick={a.askAi}>
          <SparkleIcon /> AI
        </button>
      </div>

      <div className="tb-crumb-wrap">
        <div className="tb-crumb" title={p.crumb}>
          {p.tag ? (
            <span className="tb-tag" style={{ color: tagColor(p.tag) }}>
              {p.tag.toUpperCase()}
            </span>
          ) : null}
          <span className="tb-sep">|</span>
          <span className="tb-crumb-text">{p.crumb}</span>
          {p.loading ? <div className="tb-progress" role="progressbar" /> : null}
        </div>
      </div>

      <div className="tb-group tb-right">
        {p.transaction ? (
          <span className="tb-transaction" role="status" title={TRANSACTION_HINT}>
            Transaction open
          </span>
        ) : null}
        {p.pending > 0 ? (
          <span className="tb-pending">
            <span className="tb-pending-count">{pendingLabel(p.pending)}</span>
            <button type="button" className="btn small" onClick={a.discard}>
              Discard
            </button>
            <button type="button" className="btn small primary" onClick={a.commit}>
              Commit {p.mod}S
            </button>
          </span>
        ) : null}
        <IconButton title={`Reload (${p.mod}R)`} onClick={a.reload}>
          <ReloadIcon />
        </IconButton>
        <IconButton title={`Open anything (${p.mod}P)`} onClick={a.openAnything}>
          <SearchIcon size={15} />
        </IconButton>
        <button
          type="button"
          className="icon-btn tb-btn"
          title="More: overview, search, import / export, backup, settings"
          aria-label="More"
          onClick={(ev) => a.more(ev.currentTarget.getBoundingClientRect())}
        >
          <MoreIcon />
        </button>
        <span className="tb-gap" />
        <IconButton title={`Toggle sidebar (${p.mod}0)`} onClick={() => a.togglePanel("left")} pressed={p.panels.left}>
          <LeftPanelIcon />
        </IconButton>
        <IconButton title={`Toggle console (${p.mod}⇧E)`} onClick={() => a.togglePanel("bottom")} pressed={p.panels.bottom}>
          <BottomPanelIcon />
        </IconButton>
        <IconButton title={`Toggle details (${p.mod}⇧.)`} onClick={() => a.togglePanel("right")} pressed={p.panels.right}>
          <RightPanelIcon />
        </IconButton>
      </div>
    </header>
  );
}
