// How the window draws each kind of dialog with its inputs: one entry per kind in `DIALOG_HOSTS`. A new kind
// of dialog adds its rules to `DIALOG_KINDS` (lib/workspace/dialogs.ts), its view's inputs to
// `DialogPlugins` (extensions.ts), an entry here and its view to plugins.ts.

import type { ReactNode } from "react";
import { ConfirmDialog } from "../controls/Modal";
import { PromptDialog } from "../controls/PromptDialog";
import type { SessionInfo } from "../frame/types";
import { dialectOf } from "../lib/sql/dialect";
import type { DialogKind, OpenDialog } from "../lib/workspace/dialogs";
import { backupArgs } from "../lib/workspace/frame";
import type { SavedQuery } from "../lib/workspace/records";
import type { DialogPlugins } from "./extensions";

/** What the window gives the dialogs it draws. */
export interface DialogHostInputs {
  views: DialogPlugins;
  /** Closes the dialog being drawn. */
  close: () => void;
  info: SessionInfo;
  schema: string;
  schemas: string[];
  saved: SavedQuery[];
  /** A backup or restore finished: its summary, or the failure of one whose dialog was closed while it ran. */
  onBackupDone: (mode: "backup" | "restore", result: string, failed?: boolean) => void;
  onPickSchema: (name: string) => void;
  /** Saves the query text under a name; false keeps the dialog open. */
  onSaveQuery: (sql: string, name: string) => boolean;
  /** Closes a tab without asking. */
  onDiscardTab: (tabId: string) => void;
}

type Host<K extends DialogKind> = (d: Extract<OpenDialog, { kind: K }>, h: DialogHostInputs) => ReactNode;

export const DIALOG_HOSTS: { readonly [K in DialogKind]: Host<K> } = {
  settings: (d, { views, close }) => (views.settings ? <views.settings startPage={d.startPage} onClose={close} /> : null),
  search: (_d, { views, close }) => (views.search ? <views.search onClose={close} /> : null),
  export: (d, { views, close }) => (views.export ? <views.export tables={d.tables} onClose={close} /> : null),
  importCsv: (d, { views, close }) => (views.importCsv ? <views.importCsv table={d.table} onClose={close} /> : null),
  importSql: (_d, { views, close }) => (views.importSql ? <views.importSql onClose={close} /> : null),
  backup: (d, { views, close, info, schema, onBackupDone }) => {
    if (!views.backup) return null;
    const args = backupArgs(info.connection, schema);
    return <views.backup mode={d.mode} profiles={args.profiles} start={args.start} onClose={close} onDone={(result, failed) => onBackupDone(d.mode, result, failed)} />;
  },
  openAnything: (_d, { views, close, saved }) => (views.openAnything ? <views.openAnything saved={saved} onClose={close} /> : null),
  schemaPicker: (_d, { views, close, info, schemas, schema, onPickSchema }) =>
    views.schemaPicker ? (
      <views.schemaPicker
        title={`Open ${dialectOf(info.connection.driver).schemaWord}`}
        schemas={schemas}
        current={schema}
        onClose={close}
        onPick={(name) => {
          close();
          onPickSchema(name);
        }}
      />
    ) : null,
  saveQuery: (d, { close, onSaveQuery }) => (
    <PromptDialog
      title="Save query"
      width={380}
      label="Query name"
      placeholder="Query name"
      fieldClass="save-name"
      initial={d.name}
      submitLabel="Save"
      accepts={(name) => name.trim() !== ""}
      onClose={close}
      onSubmit={(name) => {
        if (onSaveQuery(d.sql, name)) close();
      }}
    />
  ),
  discardTab: (d, { close, onDiscardTab }) => (
    <ConfirmDialog
      title="Discard uncommitted changes?"
      width={400}
      action="Discard & Close"
      focus="cancel"
      onCancel={close}
      onConfirm={() => {
        close();
        onDiscardTab(d.tabId);
      }}
    >
      <p className="centered">This tab has changes that haven’t been committed.</p>
    </ConfirmDialog>
  ),
};

/** Whether a dialog of this kind can open: the window's own always, a plugged-in one when its view is there. */
export const dialogPresent = (views: DialogPlugins, kind: DialogKind) => kind === "saveQuery" || kind === "discardTab" || views[kind] !== undefined;

/** Draws one open dialog by the entry of its kind. */
export function hostDialog<K extends DialogKind>(d: Extract<OpenDialog, { kind: K }>, h: DialogHostInputs): ReactNode {
  return (DIALOG_HOSTS[d.kind as K] as Host<K>)(d, h);
}
