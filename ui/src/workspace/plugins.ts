// The tab kinds, hosted dialogs and details pane present in this build. One built later replaces its stand-in here,
// or fills an empty slot; the window then offers every entry point that leads to it. The SQL editor goes in
// `tabs.query`, the assistant in `tabs.ai`: their kinds already have their entries in TAB_KINDS
// (lib/workspace/tabKinds.ts) and TAB_HOSTS (tabHosts.tsx). A kind not yet there: see README.md beside this file.

import { WorkspaceAskAiTab } from "../assistant/plugIn";
import { BackupRestoreDialog } from "../backup/BackupRestoreDialog";
import { DetailsPane } from "../details/DetailsPane";
import { SettingsDialogView } from "../settings/SettingsDialog";
import { CsvImportDialog } from "../transfer/CsvImportDialog";
import { ExportDialog } from "../transfer/ExportDialog";
import { SqlDumpImportDialog } from "../transfer/SqlDumpImportDialog";
import { WorkspaceOverviewTab, WorkspaceProcessTab, WorkspaceTableTab } from "../table/plugIn";
import type { WorkspacePlugins } from "./extensions";
import { PlainQueryTab } from "./placeholders";

export const workspacePlugins: WorkspacePlugins = {
  tabs: {
    table: WorkspaceTableTab,
    query: PlainQueryTab,
    overview: WorkspaceOverviewTab,
    processes: WorkspaceProcessTab,
    ai: WorkspaceAskAiTab,
  },
  dialogs: {
    settings: SettingsDialogView,
    backup: BackupRestoreDialog,
    export: ExportDialog,
    importCsv: CsvImportDialog,
    importSql: SqlDumpImportDialog,
  },
  details: DetailsPane,
  queryRuns: false,
  sqlFiles: true,
};
