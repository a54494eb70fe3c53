import { useCallback, useState } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { VeskBoard } from "../kit/commands";

/**
 * The board and its last load error. A failed load keeps the last board;
 * callers decide when to load (the card polls, the window follows focus and runs).
 */
export function useBoardLoad() {
  const [board, setBoard] = useState<VeskBoard | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(() => {
    invoke("get_vesk_board").then(
      (b) => {
        setBoard(b);
        setError(null);
      },
      (e) => setError(errorText(e)),
    );
  }, []);
  return { board, setBoard, error, load };
}
