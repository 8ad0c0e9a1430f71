import { driverInfo } from "../lib/settings/settingsStore";

/** A round badge in the database kind's colour with its short text. */
export function DriverBadge({ driver, size = 26 }: { driver: string; size?: number }) {
  const info = driverInfo(driver);
  return (
    <span
      className="driver-badge"
      title={info.label}
      style={{ width: size, height: size, background: info.color, fontSize: size * 0.42 }}
    >
      {info.short}
    </span>
  );
}
