import { useMemo, useState } from "react";
import { Modal } from "../controls/Modal";
import { writeClipboard } from "../grid/clipboard";
import { characterCount, jsonShape, minifyJson, prettyJson, quickLookTitle } from "../lib/inspect/inspect";
import type { Cell, ColumnMeta } from "../lib/types";

export interface QuickLookEditorProps {
  column: ColumnMeta;
  value: Cell;
  editable: boolean;
  onSave: (value: Cell) => void;
  onClose: () => void;
  /** "⌘" or "Ctrl+". */
  mod: string;
}

// One large cell value in a dialog, with JSON pretty-printing and minifying.
export function QuickLookEditor({ column, value, editable, onSave, onClose, mod }: QuickLookEditorProps) {
  const [text, setText] = useState(value ?? "");
  const [isNull, setIsNull] = useState(value === null);
  const json = useMemo(() => jsonShape(text), [text]);

  const save = () => {
    onSave(isNull ? null : text);
    onClose();
  };

  return (
    <Modal
      title={quickLookTitle(column)}
      width={720}
      onClose={onClose}
      className="quick-look"
      footer={
        <>
          <span className="muted ql-count">{isNull ? "NULL" : characterCount(text.length)}</span>
          {json !== undefined ? (
            <>
              <button type="button" className="btn" disabled={!editable} onClick={() => setText(prettyJson(json))}>
                Pretty JSON
              </button>
              <button type="button" className="btn" disabled={!editable} onClick={() => setText(minifyJson(json))}>
                Minify
              </button>
            </>
          ) : null}
          <span className="spacer" />
          <button type="button" className="btn" onClick={() => writeClipboard(isNull ? "NULL" : text)}>
            Copy
          </button>
          {editable ? (
            <button
              type="button"
              className="btn"
              onClick={() => {
                setIsNull(true);
                setText("");
              }}
            >
              Set NULL
            </button>
          ) : null}
          <button type="button" className="btn" onClick={onClose}>
            {editable ? "Cancel" : "Close"}
          </button>
          {editable ? (
            <button type="button" className="btn primary" onClick={save}>
              Update {mod}↵
            </button>
          ) : null}
        </>
      }
    >
      <textarea
        className="input mono ql-text"
        autoFocus
        spellCheck={false}
        readOnly={!editable}
        value={isNull ? "" : text}
        placeholder={isNull ? "NULL" : undefined}
        style={{ width: "100%", height: "52vh", resize: "none" }}
        onChange={(ev) => {
          setIsNull(false);
          setText(ev.target.value);
        }}
        onKeyDown={(ev) => {
          ev.stopPropagation();
          if (ev.key === "Enter" && (ev.ctrlKey || ev.metaKey)) {
            ev.preventDefault();
            if (editable) save();
          }
        }}
      />
    </Modal>
  );
}
