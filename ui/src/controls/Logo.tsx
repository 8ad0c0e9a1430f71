import type { CSSProperties } from "react";

// The application's logo drawn with style rules only: a gradient tile with a table's header bar, two rows
// of cells and a speech bubble, laid out on the icon's 1024-unit grid. An image element costs the first
// paint a noticeable delay in the web view, which matters most for the first window the user sees.

const pct = (units: number) => `${(units / 1024) * 100}%`;

function piece(x: number, y: number, w: number, h: number, r: number, translucent = false): CSSProperties {
  return {
    left: pct(x),
    top: pct(y),
    width: pct(w),
    height: pct(h),
    borderRadius: `${((r / w) * 100).toFixed(2)}% / ${((r / h) * 100).toFixed(2)}%`,
    background: translucent ? "#ffffff8c" : "#fff",
  };
}

const PIECES: CSSProperties[] = [
  piece(192, 256, 640, 120, 28),
  ...[408, 540].flatMap((y) => [192, 414, 636].map((x) => piece(x, y, 196, 100, 20, true))),
];

export function Logo({ size = 56 }: { size?: number }) {
  return (
    <div className="logo" style={{ width: size, height: size, ["--logo-size" as string]: `${size}px` }} role="img" aria-label="Tabulo">
      {PIECES.map((style, i) => (
        <i key={i} style={style} />
      ))}
      <i className="logo-bubble" style={piece(520, 688, 312, 176, 40)} />
    </div>
  );
}
