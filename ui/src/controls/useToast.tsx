import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { noticeDuration } from "../lib/controls/controls";

interface Notice {
  text: string;
  isError: boolean;
  serial: number;
}

/**
 * The page's transient notice. `show` replaces the current notice and restarts its timer (2.2 s, 6 s for
 * an error); `node` is the notice to place in the page, or nothing.
 */
export function useToast(): { show: (text: string, isError?: boolean) => void; node: ReactNode } {
  const [notice, setNotice] = useState<Notice | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const serial = useRef(0);

  const show = useCallback((text: string, isError = false) => {
    clearTimeout(timer.current);
    setNotice({ text, isError, serial: ++serial.current });
    timer.current = setTimeout(() => setNotice(null), noticeDuration(isError));
  }, []);

  useEffect(() => () => clearTimeout(timer.current), []);

  const node = notice ? (
    <div key={notice.serial} className={notice.isError ? "toast error" : "toast"} role={notice.isError ? "alert" : "status"}>
      {notice.text}
    </div>
  ) : null;
  return { show, node };
}
