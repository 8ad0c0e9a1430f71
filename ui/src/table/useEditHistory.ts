import { useCallback, useReducer } from "react";
import {
  canRedo,
  canUndo,
  emptyHistory,
  historyRedo,
  historyUndo,
  historyUpdate,
  type EditBuffer,
  type EditHistory,
} from "../lib/edits/editBuffer";

type Step = { type: "update"; f: (b: EditBuffer) => EditBuffer } | { type: "undo" } | { type: "redo" } | { type: "reset" };

function reduce(h: EditHistory, step: Step): EditHistory {
  switch (step.type) {
    case "update":
      return historyUpdate(h, step.f);
    case "undo":
      return historyUndo(h);
    case "redo":
      return historyRedo(h);
    case "reset":
      return h.past.length === 0 && h.future.length === 0 && h.present === emptyHistory().present ? h : emptyHistory();
  }
}

/** A table tab's pending edits with undo and redo; every `update` is one step. */
export function useEditHistory() {
  const [history, dispatch] = useReducer(reduce, undefined, emptyHistory);
  const update = useCallback((f: (b: EditBuffer) => EditBuffer) => dispatch({ type: "update", f }), []);
  const undo = useCallback(() => dispatch({ type: "undo" }), []);
  const redo = useCallback(() => dispatch({ type: "redo" }), []);
  const reset = useCallback(() => dispatch({ type: "reset" }), []);
  return { edits: history.present, update, undo, redo, reset, canUndo: canUndo(history), canRedo: canRedo(history) };
}
