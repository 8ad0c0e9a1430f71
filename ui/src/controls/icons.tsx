import type { ReactNode, SVGProps } from "react";

// The page's icon set. Outline icons are drawn in a 16 x 16 box, stroked in the current text colour; the
// object icons (table, view, function, query) keep fixed colours in both themes. Each takes a size in
// pixels and passes any other attribute through to the <svg>.

export type IconProps = Omit<SVGProps<SVGSVGElement>, "ref"> & { size?: number };

function outline(defaultSize: number, body: ReactNode, name: string) {
  function Icon({ size = defaultSize, ...rest }: IconProps) {
    return (
      <svg
        width={size}
        height={size}
        viewBox="0 0 16 16"
        fill="none"
        stroke="currentColor"
        strokeWidth={1.4}
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
        focusable="false"
        {...rest}
      >
        {body}
      </svg>
    );
  }
  Icon.displayName = name;
  return Icon;
}

function filled(defaultSize: number, body: ReactNode, name: string) {
  function Icon({ size = defaultSize, ...rest }: IconProps) {
    return (
      <svg width={size} height={size} viewBox="0 0 16 16" aria-hidden="true" focusable="false" {...rest}>
        {body}
      </svg>
    );
  }
  Icon.displayName = name;
  return Icon;
}

const dot = (cy: number) => <circle cx="8" cy={cy} r="0.6" fill="currentColor" />;

export const SearchIcon = outline(13, <path d="M11.2 11.2 14 14M12 7A5 5 0 1 1 2 7a5 5 0 0 1 10 0Z" />, "SearchIcon");
export const PlusIcon = outline(14, <path d="M8 3v10M3 8h10" />, "PlusIcon");
export const SparkleIcon = outline(
  13,
  <path d="M6.5 1.5c.4 3 1.5 4.1 4.5 4.5-3 .4-4.1 1.5-4.5 4.5C6.1 7.5 5 6.4 2 6c3-.4 4.1-1.5 4.5-4.5ZM12.5 10.5v3.5M10.75 12.25h3.5" />,
  "SparkleIcon",
);
export const MinusIcon = outline(10, <path d="M3 8h10" />, "MinusIcon");
export const PlugIcon = outline(
  16,
  <>
    <circle cx="8" cy="8" r="6.6" />
    <path d="M6.6 4.2v1.9M9.4 4.2v1.9M5.3 6.1h5.4v1.3a2.7 2.7 0 0 1-5.4 0V6.1ZM8 10.1v1.9" />
  </>,
  "PlugIcon",
);
export const CloseCircleIcon = outline(
  16,
  <>
    <circle cx="8" cy="8" r="6.6" />
    <path d="m5.7 5.7 4.6 4.6M10.3 5.7l-4.6 4.6" />
  </>,
  "CloseCircleIcon",
);
export const SmallCrossIcon = outline(10, <path d="m4 4 8 8M12 4l-8 8" />, "SmallCrossIcon");
export const EyeIcon = outline(
  16,
  <>
    <path d="M1.5 8S3.9 3.6 8 3.6 14.5 8 14.5 8 12.1 12.4 8 12.4 1.5 8 1.5 8Z" />
    <circle cx="8" cy="8" r="2" />
  </>,
  "EyeIcon",
);
export const LinesIcon = outline(16, <path d="M2.5 4h11M2.5 7h8.5M2.5 10h6M2.5 13h3.5" />, "LinesIcon");
export const LockClosedIcon = outline(
  16,
  <>
    <rect x="3.5" y="7" width="9" height="6.5" rx="1.3" />
    <path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2" />
  </>,
  "LockClosedIcon",
);
export const LockOpenIcon = outline(
  16,
  <>
    <rect x="3.5" y="7" width="9" height="6.5" rx="1.3" />
    <path d="M5.5 7V5a2.5 2.5 0 0 1 4.9-.7" />
  </>,
  "LockOpenIcon",
);
export const DatabaseIcon = outline(
  16,
  <>
    <ellipse cx="8" cy="3.8" rx="5" ry="1.8" />
    <path d="M3 3.8v8.4c0 1 2.2 1.8 5 1.8s5-.8 5-1.8V3.8M3 8c0 1 2.2 1.8 5 1.8S13 9 13 8" />
  </>,
  "DatabaseIcon",
);
export const ReloadIcon = outline(16, <path d="M13.2 8.5A5.2 5.2 0 1 1 11.6 4.3M13 2.3v2.8h-2.8" />, "ReloadIcon");
export const MoreIcon = outline(16, <>{dot(3.5)}{dot(8)}{dot(12.5)}</>, "MoreIcon");
export const LeftPanelIcon = outline(
  18,
  <>
    <rect x="1.5" y="2.5" width="13" height="11" rx="1.6" />
    <path d="M6 2.5v11" />
  </>,
  "LeftPanelIcon",
);
export const BottomPanelIcon = outline(
  18,
  <>
    <rect x="1.5" y="2.5" width="13" height="11" rx="1.6" />
    <path d="M1.5 9.5h13" />
  </>,
  "BottomPanelIcon",
);
export const RightPanelIcon = outline(
  18,
  <>
    <rect x="1.5" y="2.5" width="13" height="11" rx="1.6" />
    <path d="M10 2.5v11" />
  </>,
  "RightPanelIcon",
);
const DisclosureShape = outline(10, <path d="m6 3.5 4.5 4.5L6 12.5" />, "DisclosureShape");
/** A chevron pointing right, turned to point down when `open`. */
export function DisclosureIcon({ open = false, className, ...rest }: IconProps & { open?: boolean }) {
  return <DisclosureShape className={["disclosure", open ? "open" : "", className ?? ""].filter(Boolean).join(" ")} {...rest} />;
}
export const ChevronDownIcon = outline(10, <path d="m3.5 6 4.5 4.5L12.5 6" />, "ChevronDownIcon");
export const ChevronLeftIcon = outline(12, <path d="M10 3.5 5.5 8l4.5 4.5" />, "ChevronLeftIcon");
export const ChevronRightIcon = outline(12, <path d="m6 3.5 4.5 4.5L6 12.5" />, "ChevronRightIcon");
export const TrashIcon = outline(14, <path d="M2.8 4.5h10.4M6.3 4.5V2.8h3.4v1.7M4.3 4.5l.7 9h6l.7-9M6.7 7v4M9.3 7v4" />, "TrashIcon");
export const ArrowRightIcon = outline(9, <path d="M2.5 8h11M9.5 4l4 4-4 4" />, "ArrowRightIcon");
export const GearIcon = outline(
  16,
  <>
    <circle cx="8" cy="8" r="2.1" />
    <path d="M8 1.8v1.8M8 12.4v1.8M1.8 8h1.8M12.4 8h1.8M3.6 3.6l1.3 1.3M11.1 11.1l1.3 1.3M3.6 12.4l1.3-1.3M11.1 4.9l1.3-1.3" />
    <circle cx="8" cy="8" r="4.4" />
  </>,
  "GearIcon",
);

export const TableIcon = filled(
  14,
  <>
    <rect x="1" y="2" width="14" height="12" rx="2.2" fill="#3d7ac2" />
    <path d="M1.5 6h13M1.5 10h13M5.8 6v7.5M10.2 6v7.5" stroke="#bcd6f5" strokeWidth="1.1" />
  </>,
  "TableIcon",
);
export const ViewIcon = filled(
  14,
  <>
    <circle cx="8" cy="8" r="7" fill="#9a5cc8" />
    <path d="M3.4 8s1.8-2.9 4.6-2.9S12.6 8 12.6 8s-1.8 2.9-4.6 2.9S3.4 8 3.4 8Z" fill="none" stroke="#efdcff" strokeWidth="1.1" />
    <circle cx="8" cy="8" r="1.3" fill="#efdcff" />
  </>,
  "ViewIcon",
);
export const FunctionIcon = filled(
  14,
  <>
    <rect x="1" y="1" width="14" height="14" rx="3" fill="#3f9b6a" />
    <text x="8" y="12" textAnchor="middle" fontFamily="Georgia, 'DejaVu Serif', serif" fontStyle="italic" fontSize="11" fill="#e2fff0">
      f
    </text>
  </>,
  "FunctionIcon",
);
export const QueryIcon = filled(
  14,
  <>
    <path d="M3 1h7l3 3v11H3Z" fill="#6f7782" />
    <path d="M5 6.5h6M5 9h6M5 11.5h4" stroke="#e9edf2" strokeWidth="1.1" strokeLinecap="round" />
  </>,
  "QueryIcon",
);
