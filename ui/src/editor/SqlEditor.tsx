// The SQL editor: CodeMirror with the SQL language of the session's server, completion of the dialect's words
// and the schema's tables, and the query tab's own keys. The editor is made once; changed inputs reconfigure
// it in place (text, undo history and cursor stay), and callbacks are read when they fire.
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentWithTab, toggleBlockComment } from "@codemirror/commands";
import { MySQL, PostgreSQL, sql } from "@codemirror/lang-sql";
import { bracketMatching, HighlightStyle, indentOnInput, syntaxHighlighting } from "@codemirror/language";
import { highlightSelectionMatches, openSearchPanel, searchKeymap } from "@codemirror/search";
import { Compartment, EditorState, Prec, type ChangeSet, type Extension } from "@codemirror/state";
import {
  drawSelection,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  placeholder,
} from "@codemirror/view";
import { tags as t } from "@lezer/highlight";
import { useEffect, useImperativeHandle, useRef, type Ref } from "react";
import { modKeyLabel } from "../lib/settings/settingsStore";
import { formatSql } from "../lib/sql/beautify";
import { dialectOf } from "../lib/sql/dialect";
import type { Driver } from "../lib/types";
import { tableCompletionSource } from "./sqlCompletion";

export interface EditorSelection {
  from: number;
  to: number;
  /** the cursor end of the selection */
  head: number;
  text: string;
}

/** What the editor offers its owner. */
export interface SqlEditorHandle {
  getValue(): string;
  setValue(text: string): void;
  getSelection(): EditorSelection;
  replaceRange(from: number, to: number, text: string): void;
  focus(): void;
  find(): void;
}

export interface SqlEditorProps {
  /** the text the editor starts with (read once) */
  value: string;
  driver: Driver | string;
  /** names offered for completion: the schema's tables, then its views */
  tables: readonly string[];
  uppercaseKeywords: boolean;
  closeBrackets: boolean;
  onChange?: (text: string) => void;
  onCursor?: (line: number, column: number, position: number) => void;
  onRunCurrent?: () => void;
  onRunAll?: () => void;
  onBeautify?: () => void;
  onSave?: () => void;
  ref?: Ref<SqlEditorHandle>;
}

const highlight = HighlightStyle.define([
  { tag: [t.keyword, t.operatorKeyword, t.modifier, t.typeName, t.standard(t.name)], color: "var(--kw)" },
  { tag: t.string, color: "var(--str)" },
  { tag: [t.number, t.bool, t.null], color: "var(--num)" },
  { tag: t.comment, color: "var(--comment)", fontStyle: "italic" },
  { tag: t.special(t.name), color: "var(--purple)" },
]);

const theme = EditorView.theme({
  "&": { height: "100%", fontSize: "var(--editor-font-size, 12.5px)" },
  ".cm-scroller": { fontFamily: "var(--font-mono)", lineHeight: "1.6" },
  ".cm-content": { fontFamily: "var(--font-mono)" },
});

const EDITOR_DIALECTS = { mysql: MySQL, postgresql: PostgreSQL };

/** The SQL language of the driver's server with its word completion and the table names. */
export function languageFor(driver: string, tables: readonly string[], upper: boolean): Extension {
  const dialect = EDITOR_DIALECTS[dialectOf(driver).language];
  return [sql({ dialect, upperCaseKeywords: upper }), dialect.language.data.of({ autocomplete: tableCompletionSource(tables, driver) })];
}

/**
 * The text after `changes`, made from the text before them: only the changed stretches are copied out of the
 * editor's document. Reading a long script out whole (its lines joined one by one) costs more than all the rest
 * of a typed character, and the owner is told the text on every change.
 */
export function textAfter(before: string, changes: ChangeSet): string {
  let out = "";
  let pos = 0;
  changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    out += before.slice(pos, fromA) + inserted.toString();
    pos = toA;
  });
  return out + before.slice(pos);
}

const bracketsFor = (on: boolean): Extension => (on ? [closeBrackets(), keymap.of(closeBracketsKeymap)] : []);

export function SqlEditor(props: SqlEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const compartments = useRef({ language: new Compartment(), brackets: new Compartment() });

  useEffect(() => {
    const p = latest.current;
    const c = compartments.current;
    const call = (f: (() => void) | undefined) => {
      f?.();
      return true;
    };
    const ownKeys = Prec.highest(
      keymap.of([
        { key: "Mod-Enter", run: () => call(latest.current.onRunCurrent) },
        { key: "Mod-Shift-Enter", run: () => call(latest.current.onRunAll) },
        { key: "Mod-i", run: () => call(latest.current.onBeautify) },
        { key: "Mod-s", run: () => call(latest.current.onSave) },
        { key: "Mod-Alt-/", run: (v) => (toggleBlockComment(v), true) },
      ]),
    );
    const ua = typeof navigator === "undefined" ? "" : navigator.userAgent;
    // The text as last told to the owner, read out whole only when the editor opens.
    let text: string | null = null;
    const v = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: p.value,
        extensions: [
          ownKeys,
          lineNumbers(),
          highlightActiveLineGutter(),
          highlightActiveLine(),
          history(),
          drawSelection(),
          indentOnInput(),
          bracketMatching(),
          c.brackets.of(bracketsFor(p.closeBrackets)),
          // Nothing is chosen until the user moves into the list, so Enter after a typed word makes a new line.
          autocompletion({ activateOnTyping: true, selectOnOpen: false }),
          highlightSelectionMatches(),
          syntaxHighlighting(highlight),
          placeholder(`-- Write your SQL here. ${modKeyLabel(ua)}↵ runs the statement under the cursor.`),
          keymap.of([...completionKeymap, ...defaultKeymap, ...historyKeymap, ...searchKeymap, indentWithTab]),
          c.language.of(languageFor(p.driver, p.tables, p.uppercaseKeywords)),
          theme,
          EditorView.updateListener.of((u) => {
            if (u.docChanged) {
              text = text === null ? u.state.doc.toString() : textAfter(text, u.changes);
              latest.current.onChange?.(text);
            }
            if (u.docChanged || u.selectionSet) {
              const head = u.state.selection.main.head;
              const line = u.state.doc.lineAt(head);
              latest.current.onCursor?.(line.number, head - line.from + 1, head);
            }
          }),
        ],
      }),
    });
    view.current = v;
    return () => {
      v.destroy();
      view.current = null;
    };
  }, []);

  const { driver, uppercaseKeywords, closeBrackets: brackets } = props;
  // a new list with the same names (every render of the owner) does not rebuild the language
  const tablesKey = props.tables.join("\u0000");
  useEffect(() => {
    view.current?.dispatch({
      effects: compartments.current.language.reconfigure(
        languageFor(driver, latest.current.tables, uppercaseKeywords),
      ),
    });
  }, [driver, tablesKey, uppercaseKeywords]);
  useEffect(() => {
    view.current?.dispatch({ effects: compartments.current.brackets.reconfigure(bracketsFor(brackets)) });
  }, [brackets]);

  useImperativeHandle(
    props.ref,
    (): SqlEditorHandle => ({
      getValue: () => view.current?.state.doc.toString() ?? "",
      setValue: (text) => {
        const v = view.current;
        v?.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: text } });
      },
      getSelection: () => {
        const v = view.current;
        if (!v) return { from: 0, to: 0, head: 0, text: "" };
        const r = v.state.selection.main;
        return { from: r.from, to: r.to, head: r.head, text: v.state.sliceDoc(r.from, r.to) };
      },
      replaceRange: (from, to, text) => view.current?.dispatch({ changes: { from, to, insert: text } }),
      focus: () => view.current?.focus(),
      find: () => {
        if (view.current) openSearchPanel(view.current);
      },
    }),
    [],
  );

  return <div className="sql-editor" ref={host} style={{ height: "100%", overflow: "hidden" }} />;
}

/**
 * Beautify: formats the selection when it holds more than white space, else the whole text, as one ordinary
 * edit (undo takes it back). Returns the formatter's error text, or null when the text was formatted.
 */
export function beautify(editor: SqlEditorHandle, driver: Driver, uppercaseKeywords: boolean): string | null {
  const sel = editor.getSelection();
  const whole = sel.text.trim() === "";
  const source = whole ? editor.getValue() : sel.text;
  const r = formatSql(source, driver, uppercaseKeywords);
  if (!r.ok) return r.error;
  if (whole) editor.replaceRange(0, source.length, r.text);
  else editor.replaceRange(sel.from, sel.to, r.text);
  return null;
}
