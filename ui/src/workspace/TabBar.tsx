import { memo, useEffect, useRef, type MouseEvent as ReactMouseEvent } from "react";
import type { OpenMenu } from "../controls/ContextMenu";
import {
  LinesIcon,
  QueryIcon,
  SmallCrossIcon,
  SparkleIcon,
  TableIcon,
  ViewIcon,
} from "../controls/icons";
import { tabHover, tabLabel, type TabsState, type WorkspaceTab } from "../lib/workspace/tabs";
import { ActivityIcon } from "./icons";

function TabIcon({ tab }: { tab: WorkspaceTab }) {
  switch (tab.kind) {
    case "table":
      return tab.isView ? <ViewIcon size={13} /> : <TableIcon size={13} />;
    case "query":
      return <QueryIcon size={13} />;
    case "ai":
      return <SparkleIcon size={13} />;
    case "processes":
      return <ActivityIcon size={13} />;
    default:
      return <LinesIcon size={13} />;
  }
}

export interface TabBarProps {
  tabs: TabsState;
  mod: string;
  onSwitch: (id: string) => void;
  onBack: () => void;
  onForward: () => void;
  onClose: (id: string) => void;
  onCloseOthers: (id: string) => void;
  onKeep: (id: string) => void;
  setMenu: (menu: OpenMenu | null) => void;
}

export const TabBar = memo(function TabBar({ tabs, mod, onSwitch, onBack, onForward, onClose, onCloseOthers, onKeep, setMenu }: TabBarProps) {
  const strip = useRef<HTMLDivElement>(null);
  useEffect(() => {
    strip.current?.querySelector(".tab.current")?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }, [tabs.current]);

  const menu = (ev: ReactMouseEvent, t: WorkspaceTab) => {
    ev.preventDefault();
    setMenu({
      x: ev.clientX,
      y: ev.clientY,
      items: [
        { label: "Close Tab", kbd: `${mod}W`, onClick: () => onClose(t.id) },
        { label: "Close Other Tabs", onClick: () => onCloseOthers(t.id) },
        { label: "Keep Open", disabled: !(t.kind === "table" && t.preview), onClick: () => onKeep(t.id) },
      ],
    });
  };

  return (
    <div className="tabbar">
      <button type="button" className="icon-btn tab-nav" title="Go back" disabled={tabs.back.length === 0} onClick={onBack}>
        ‹
      </button>
      <button type="button" className="icon-btn tab-nav" title="Go forward" disabled={tabs.forward.length === 0} onClick={onForward}>
        ›
      </button>
      <div className="tab-strip" ref={strip} role="tablist">
        {tabs.tabs.map((t) => {
          const current = t.id === tabs.current;
          const pending = (tabs.pending[t.id] ?? 0) > 0;
          return (
            <div
              key={t.id}
              role="tab"
              aria-selected={current}
              data-tab-id={t.id}
              className={["tab", current ? "current" : "", t.preview ? "preview" : "", pending ? "pending" : ""].filter(Boolean).join(" ")}
              title={tabHover(t)}
              onMouseDown={(ev) => {
                if (ev.button === 0) onSwitch(t.id);
                else if (ev.button === 1) ev.preventDefault();
              }}
              onMouseUp={(ev) => {
                if (ev.button === 1) onClose(t.id);
              }}
              onDoubleClick={() => onKeep(t.id)}
              onContextMenu={(ev) => menu(ev, t)}
            >
              <TabIcon tab={t} />
              <span className="tab-label">
                {pending ? "● " : ""}
                {tabLabel(t)}
              </span>
              <button
                type="button"
                className="tab-close"
                aria-label="Close tab"
                onMouseDown={(ev) => ev.stopPropagation()}
                onMouseUp={(ev) => ev.stopPropagation()}
                onClick={(ev) => {
                  ev.stopPropagation();
                  onClose(t.id);
                }}
              >
                <SmallCrossIcon size={9} />
              </button>
            </div>
          );
        })}
      </div>
    </div>
  );
});
