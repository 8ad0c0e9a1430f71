// The assistant tab as the workspace hosts it: the workspace's session, console, history and command client,
// the page's settings, and the tab's operations handed back to the workspace.

import { useCallback, useMemo } from "react";
import { writeClipboard } from "../grid/clipboard";
import { plainResult } from "../lib/grid/rowList";
import type { Cell, ColumnMeta } from "../lib/types";
import { settingsStore, useSettings } from "../settings/store";
import { useBackend, useWorkspace } from "../host/context";
import type { AssistantTabProps } from "../host/contract";
import { AskAiTab, type AskAiActions, type AskAiCommands } from "./AskAiTab";
import type { AiSettings } from "../lib/assistant/askAi";

export function WorkspaceAskAiTab({ active, onDetails, register, onOpenSettings }: AssistantTabProps) {
  const ws = useWorkspace();
  const api = useBackend();
  const s = useSettings();
  const commands = useMemo<AskAiCommands>(
    () => ({
      aiAsk: (sessionId, request) => api.aiAsk(sessionId, request),
      aiStatus: () => api.aiStatus(),
      chatgptStatus: () => api.chatgptStatus(),
      chatgptWelcomed: () => api.chatgptWelcomed(),
      openHelpUrl: (url) => api.openHelpUrl(url),
      execute: async (sessionId, sql) => (await api.execute(sessionId, sql)).map(plainResult),
      executeReadonly: (sessionId, sql) => api.executeReadonly(sessionId, sql),
      copyText: writeClipboard,
    }),
    [api],
  );
  const settings: AiSettings = {
    aiProvider: String(s.aiProvider),
    claudeAuth: String(s.claudeAuth),
    openaiAuth: String(s.openaiAuth),
    claudeModel: String(s.claudeModel),
    openaiModel: String(s.openaiModel),
    chatgptModel: String(s.chatgptModel),
    aiAutoRun: s.aiAutoRun === true,
  };
  const workspace = {
    sessionId: ws.sessionId,
    driver: ws.driver,
    schema: ws.schema,
    tableCount: ws.objects.tables.length,
    viewCount: ws.objects.views.length,
    safeMode: ws.safeMode,
    log: ws.log,
    addHistory: ws.addHistory,
    setLoading: ws.setLoading,
    openQuery: (text: string, title: string) => ws.openQuery(text, title),
  };
  const details = useCallback(
    (columns: ColumnMeta[], row: readonly Cell[] | null) =>
      onDetails(columns.length > 0 ? { columns, row: row ? [...row] : null, editable: false } : null),
    [onDetails],
  );
  const registerActions = useCallback((actions: AskAiActions) => register({ runCurrent: actions.runCurrent, reload: actions.reload }), [register]);
  return (
    <AskAiTab
      active={active}
      commands={commands}
      workspace={workspace}
      settings={settings}
      setSetting={(key, value) => settingsStore.updateSettings({ [key]: value })}
      onOpenSettings={onOpenSettings}
      onDetails={details}
      register={registerActions}
    />
  );
}
