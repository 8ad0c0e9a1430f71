// How the window draws each kind of dialog with its inputs: one entry per kind in `DIALOG_HOSTS`. A new kind
// of dialog adds its rules to `DIALOG_KINDS` (lib/workspace/dialogs.ts) and an entry here drawing its view.

import type { ReactNode } from "react";
import { BackupRestoreDialog } from "../backup/BackupRestoreDialog";
import { ConfirmDialog } from "../controls/Modal";
import { PromptDialog } from "../controls/PromptDialog";
import { WorkspaceOpenAnything, WorkspaceSchemaPicker, WorkspaceSearchDatabase } from "../find/plugIn";
import { dialectOf } from "../lib/sql/dialect";
import type { SessionInfo } from "../lib/types";
import type { DialogKind, OpenDialog } from "../lib/workspace/dialogs";
import { backupArgs } from "../lib/workspace/frame";
import type { SavedQuery } from "../lib/workspace/records";
import { SettingsDialogView } from "../settings/SettingsDialog";
import { CsvImportDialog } from "../transfer/CsvImportDialog";
import { ExportDialog } from "../transfer/ExportDialog";
import { SqlDumpImportDialog } from "../transfer/SqlDumpImportDialog";
import { TransactionQuestion } from "./TransactionQuestion";

/** What the window gives the dialogs it draws. */
export interface DialogHostInputs {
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
  /** Rolls the open transaction back, then closes the tab that began it. */
  onRollBackTab: (tabId: string) => void;
  /** Reconnects without asking again. */
  onReconnect: () => void;
}

type Host<K extends DialogKind> = (d: Extract<OpenDialog, { kind: K }>, h: DialogHostInputs) => ReactNode;

export const DIALOG_HOSTS: { readonly [K in DialogKind]: Host<K> } = {
  settings: (d, { close }) => <SettingsDialogView startPage={d.startPage} onClose={close} />,
  search: (_d, { close }) => <WorkspaceSearchDatabase onClose={close} />,
  export: (d, { close }) => <ExportDialog tables={d.tables} onClose={close} />,
  importCsv: (d, { close }) => <CsvImportDialog table={d.table} onClose={close} />,
  importSql: (_d, { close }) => <SqlDumpImportDialog onClose={close} />,
  backup: (d, { close, info, schema, onBackupDone }) => {
    const args = backupArgs(info.connection, schema);
    return (
      <BackupRestoreDialog mode={d.mode} profiles={args.profiles} start={args.start} onClose={close} onDone={(result, failed) => onBackupDone(d.mode, result, failed)} />
    );
  },
  openAnything: (_d, { close, saved }) => <WorkspaceOpenAnything saved={saved} onClose={close} />,
  schemaPicker: (_d, { close, info, schemas, schema, onPickSchema }) => (
    <WorkspaceSchemaPicker
      title={`Open ${dialectOf(info.connection.driver).schemaWord}`}
      schemas={schemas}
      current={schema}
      onClose={close}
      onPick={(name) => {
        close();
        onPickSchema(name);
      }}
    />
  ),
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
  discardTab: (d, { close, onDiscardTab, onRollBackTab }) =>
    d.transaction ? (
      <TransactionQuestion
        about="tab"
        onCancel={close}
        onConfirm={() => {
          close();
          onRollBackTab(d.tabId);
        }}
      />
    ) : (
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
  reconnect: (_d, { close, onReconnect }) => (
    <TransactionQuestion
      about="reconnect"
      onCancel={close}
      onConfirm={() => {
        close();
        onReconnect();
      }}
    />
  ),
};

/** Draws one open dialog by the entry of its kind. */
export function hostDialog<K extends DialogKind>(d: Extract<OpenDialog, { kind: K }>, h: DialogHostInputs): ReactNode {
  return (DIALOG_HOSTS[d.kind as K] as Host<K>)(d, h);
}
