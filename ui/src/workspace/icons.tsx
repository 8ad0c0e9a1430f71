// Icons the workspace needs beyond the shared set, drawn the same way (16 x 16, current text colour).
import type { IconProps } from "../controls/icons";

export function ActivityIcon({ size = 16, ...rest }: IconProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth={1.4} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false" {...rest}>
      <path d="M1.5 8.5h3l2-5 3 9 2-4h3" />
    </svg>
  );
}
