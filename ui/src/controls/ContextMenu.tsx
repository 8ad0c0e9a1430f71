import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { placeMenu, submenuOrigin, type MenuEntry } from "../lib/controls/controls";
import { useEscapeLayer } from "./layers";

export interface MenuItem {
  label?: string;
  /** Shortcut text shown at the right. */
  kbd?: string;
  danger?: boolean;
  disabled?: boolean;
  /** A dividing line only. */
  separator?: boolean;
  submenu?: MenuItem[];
  onClick?: () => void;
}

/** An open menu: the pointer position in window coordinates and the items. */
export interface OpenMenu {
  x: number;
  y: number;
  items: MenuItem[];
}

export const separator: MenuItem = { separator: true };

/** The items of a menu written as a table (lib's menus): each entry's operation goes to `run` when chosen. */
export function menuItems<Op>(entries: readonly MenuEntry<Op>[], run: (op: Op) => void): MenuItem[] {
  return entries.map((e): MenuItem => {
    if ("separator" in e) return separator;
    const { op, submenu, ...rest } = e;
    return {
      ...rest,
      ...(submenu ? { submenu: menuItems(submenu, run) } : {}),
      ...(op !== undefined ? { onClick: () => run(op) } : {}),
    };
  });
}

/** Shows `menu` (nothing for null). Closes on a press outside it, when the window loses focus and on Escape. */
export function ContextMenu({ menu, onClose }: { menu: OpenMenu | null; onClose: () => void }) {
  if (!menu) return null;
  return <OpenContextMenu menu={menu} onClose={onClose} />;
}

function OpenContextMenu({ menu, onClose }: { menu: OpenMenu; onClose: () => void }) {
  const close = useRef(onClose);
  close.current = onClose;
  useEscapeLayer(onClose);
  useEffect(() => {
    const shut = () => close.current();
    window.addEventListener("mousedown", shut);
    window.addEventListener("blur", shut);
    return () => {
      window.removeEventListener("mousedown", shut);
      window.removeEventListener("blur", shut);
    };
  }, []);
  const pick = (item: MenuItem) => {
    close.current();
    item.onClick?.();
  };
  return createPortal(
    // Presses inside the menu never reach the window's listener.
    <div className="ctx-layer" onMouseDown={(ev) => ev.stopPropagation()} onContextMenu={(ev) => ev.preventDefault()}>
      <MenuList key={`${menu.x},${menu.y}`} x={menu.x} y={menu.y} items={menu.items} onPick={pick} />
    </div>,
    document.body,
  );
}

function MenuList({ x, y, items, onPick }: { x: number; y: number; items: MenuItem[]; onPick: (item: MenuItem) => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const [sub, setSub] = useState<{ index: number; x: number; y: number } | null>(null);

  // Measured before the first paint, then moved inside the window's right and bottom edges.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos(placeMenu(x, y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [x, y]);

  const subItems = sub ? items[sub.index]?.submenu : undefined;
  return (
    <div
      ref={ref}
      className="ctx-menu"
      role="menu"
      style={{ left: pos?.left ?? x, top: pos?.top ?? y, visibility: pos ? "visible" : "hidden" }}
    >
      {items.map((item, i) =>
        item.separator ? (
          <div key={i} className="ctx-sep" role="separator" />
        ) : (
          <div
            key={i}
            role="menuitem"
            aria-disabled={item.disabled || undefined}
            aria-haspopup={item.submenu ? "menu" : undefined}
            className={[
              "ctx-item",
              item.danger ? "danger" : "",
              item.disabled ? "disabled" : "",
              sub?.index === i ? "open" : "",
            ]
              .filter(Boolean)
              .join(" ")}
            onMouseEnter={(ev) => {
              if (item.submenu && !item.disabled) setSub({ index: i, ...submenuOrigin(ev.currentTarget.getBoundingClientRect()) });
              else setSub(null);
            }}
            onClick={() => {
              if (item.disabled || item.submenu) return;
              onPick(item);
            }}
          >
            <span className="ctx-label">{item.label}</span>
            {item.kbd ? <span className="ctx-kbd">{item.kbd}</span> : null}
            {item.submenu ? <span className="ctx-arrow">▸</span> : null}
          </div>
        ),
      )}
      {sub && subItems ? <MenuList key={sub.index} x={sub.x} y={sub.y} items={subItems} onPick={onPick} /> : null}
    </div>
  );
}
