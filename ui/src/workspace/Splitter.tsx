import { useEffect, useRef, type PointerEvent as ReactPointerEvent } from "react";

// A panel edge the user drags to resize the panel. The size follows the pointer's travel from where the drag
// started (to the right, to the left or upwards, by `grow`), clamped by the caller; the whole page shows the
// resize cursor until the button is released anywhere.
export function Splitter({
  axis,
  grow,
  size,
  onResize,
  className,
}: {
  axis: "x" | "y";
  /** +1 when moving right (down) grows the panel, −1 when moving left (up) does. */
  grow: 1 | -1;
  size: number;
  onResize: (px: number) => void;
  className?: string;
}) {
  const drag = useRef<{ from: number; size: number } | null>(null);
  const stop = useRef<(() => void) | null>(null);
  // A drag in progress ends with the splitter.
  useEffect(() => () => stop.current?.(), []);
  const start = (ev: ReactPointerEvent<HTMLDivElement>) => {
    if (ev.button !== 0) return;
    ev.preventDefault();
    // The pointer stays with the splitter, so its release is seen wherever it happens.
    ev.currentTarget.setPointerCapture?.(ev.pointerId);
    drag.current = { from: axis === "x" ? ev.clientX : ev.clientY, size };
    const body = document.body;
    const cls = axis === "x" ? "dragging-col" : "dragging-row";
    body.classList.add(cls);
    const move = (e: PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      // The button went up where no release reached the page.
      if ((e.buttons & 1) === 0) {
        end();
        return;
      }
      const travel = (axis === "x" ? e.clientX : e.clientY) - d.from;
      onResize(d.size + grow * travel);
    };
    function end() {
      drag.current = null;
      stop.current = null;
      body.classList.remove(cls);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      window.removeEventListener("blur", end);
    }
    stop.current = end;
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
    window.addEventListener("blur", end);
  };
  return <div className={`splitter splitter-${axis}${className ? " " + className : ""}`} onPointerDown={start} role="separator" />;
}
