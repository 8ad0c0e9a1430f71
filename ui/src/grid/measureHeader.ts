// Header names measured in the header's own font (weight 600, 12.5 px, the interface font), through one canvas
// for the page. Where no canvas can measure (a test document), the widths stay estimates.

import type { MeasureText } from "../lib/grid/gridLayout";

let context: CanvasRenderingContext2D | null | undefined;

export function headerMeasure(): MeasureText | undefined {
  if (context === undefined) {
    try {
      context = document.createElement("canvas").getContext("2d");
    } catch {
      context = null;
    }
  }
  const ctx = context;
  if (!ctx || typeof ctx.measureText !== "function") return undefined;
  const family = getComputedStyle(document.documentElement).getPropertyValue("--font-ui").trim() || "sans-serif";
  const font = `600 12.5px ${family}`;
  return (text) => {
    ctx.font = font;
    return ctx.measureText(text).width;
  };
}
