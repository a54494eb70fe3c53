import { useCallback, useState } from "react";
import { errorText, invoke } from "../kit/bridge";
import { usePoll } from "../kit/usePoll";
import { COLUMNS, EMPTY_COLUMN, type ColumnKey, type Columns, type ColumnState } from "./model";

const initial = (): Columns => ({ blogger: EMPTY_COLUMN, reports: EMPTY_COLUMN, fan: EMPTY_COLUMN });

/**
 * The three columns' documents and run records, polled every minute (and on
 * focus or visibility). A success replaces the value and clears its error; a
 * failure sets the error and keeps the last value on screen.
 */
export function useColumns(): {
  cols: Columns;
  setDocError: (key: ColumnKey, error: string) => void;
} {
  const [cols, setCols] = useState<Columns>(initial);
  const patch = useCallback((key: ColumnKey, p: Partial<ColumnState>) => {
    setCols((c) => ({ ...c, [key]: { ...c[key], ...p } }));
  }, []);
  usePoll(() => {
    for (const { key } of COLUMNS) {
      invoke("get_blogger_daily", { kind: key }).then(
        (doc) => patch(key, { doc, docError: null }),
        (e) => patch(key, { docError: errorText(e) }),
      );
      invoke("get_blogger_daily_run", { kind: key }).then(
        (run) => patch(key, { run, runError: null }),
        (e) => patch(key, { runError: errorText(e) }),
      );
    }
  });
  const setDocError = useCallback((key: ColumnKey, error: string) => patch(key, { docError: error }), [patch]);
  return { cols, setDocError };
}
