import { useState } from "react";
import { DriverBadge } from "../controls/DriverBadge";
import { SearchIcon } from "../controls/icons";
import { Modal } from "../controls/Modal";
import { filterDrivers } from "../lib/connections/connectionEditor";
import type { Driver } from "../lib/types";

export interface DriverPickerProps {
  onClose: () => void;
  onPick: (driver: Driver) => void;
  onImportUrl: () => void;
  onNewGroup: () => void;
}

// Chooses the database kind of a new profile.
export function DriverPicker({ onClose, onPick, onImportUrl, onNewGroup }: DriverPickerProps) {
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<Driver>("postgres");
  const shown = filterDrivers(search);
  return (
    <Modal
      width={600}
      onClose={onClose}
      className="driver-picker"
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <span className="spacer" />
          <button type="button" className="btn" onClick={onImportUrl}>
            Import from URL
          </button>
          <button type="button" className="btn" onClick={onNewGroup}>
            New Group
          </button>
          <button type="button" className="btn primary" onClick={() => onPick(selected)}>
            Create
          </button>
        </>
      }
    >
      <div className="search">
        <SearchIcon />
        <input
          className="input"
          autoFocus
          placeholder="Search"
          value={search}
          onChange={(ev) => setSearch(ev.target.value)}
          onKeyDown={(ev) => {
            if (ev.key === "Enter" && shown.length > 0) {
              ev.preventDefault();
              onPick(shown[0].id);
            }
          }}
        />
      </div>
      <div className="driver-grid" role="listbox" aria-label="Database kind">
        {shown.map((d) => (
          <button
            type="button"
            key={d.id}
            role="option"
            aria-selected={selected === d.id}
            className={selected === d.id ? "driver-cell selected" : "driver-cell"}
            onClick={() => setSelected(d.id)}
            onDoubleClick={() => onPick(d.id)}
          >
            <DriverBadge driver={d.id} size={40} />
            <span>{d.label}</span>
          </button>
        ))}
      </div>
    </Modal>
  );
}
