import { useEffect, useRef } from "react";
import { LayerStack } from "../lib/controls/controls";

// Dialogs and context menus close on Escape. One listener on the window, ahead of every element (capture
// phase), takes the key while a layer is open, stops it from travelling further and closes the newest layer.
const layers = new LayerStack();
let listening = false;

function listen(): void {
  if (listening) return;
  listening = true;
  window.addEventListener(
    "keydown",
    (ev) => {
      if (ev.key !== "Escape" || layers.size === 0) return;
      ev.stopPropagation();
      ev.preventDefault();
      layers.escape();
    },
    true,
  );
}

/** Registers an open layer for as long as the calling component is mounted. */
export function useEscapeLayer(onEscape: () => void): void {
  const current = useRef(onEscape);
  current.current = onEscape;
  useEffect(() => {
    listen();
    return layers.push(() => current.current());
  }, []);
}

/** Whether any dialog or menu is open in this window. */
export const anyLayerOpen = () => layers.size > 0;
