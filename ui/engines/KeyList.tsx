import { useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { AppConfig, CommandMap } from "../kit/commands";
import type { KeyListProps } from "../shell/hosted";
import { KeyRow } from "./KeyRow";
import { anthropicLabels, keyTail, rowKeyPatch, slotOf, vendorKeyRows, type KeyState } from "./slots";
import { KEY_PLACEHOLDERS, SEARCH_SERVICES } from "./vendors";

export type KeyStatus = CommandMap["anthropic_key_status"]["result"];

const SOURCE_LABELS: Record<string, string> = {
  settings: "设置里填的",
  dotenv: "旧版截图系统的 .env",
  env: "环境变量 ANTHROPIC_API_KEY",
};

export function keySourceLabel(source: string): string {
  return SOURCE_LABELS[source] ?? source;
}

/** The note under the Anthropic row when the key in the working copy is not the one in force. */
export function anthropicNote(typed: string, status: KeyStatus): string | null {
  if (typed === "") return null;
  if (status.found && status.source === "settings" && keyTail(typed) === status.tail) return null;
  if (status.source === "env") return "⚠ 现在生效的是环境变量里的 key,这里填的要等去掉环境变量后才会用上";
  return "将改用尾号 " + keyTail(typed) + " 的 key · 点右下「保存并生效」后生效";
}

type Fetch = { status: KeyStatus } | { error: string } | "loading";

function AnthropicRow({ config, saved, patch }: KeyListProps) {
  const [fetched, setFetched] = useState<Fetch>("loading");
  // Read when the row is first shown (the page may be opened with changes
  // pending) and again every time the working copy is saved. An answer still
  // counts when editing starts meanwhile; only the latest read is shown.
  const reads = useRef(0);
  useEffect(() => () => void (reads.current = -1), []);
  useEffect(() => {
    if (!saved && reads.current > 0) return;
    const mine = ++reads.current;
    setFetched("loading");
    invoke("anthropic_key_status").then(
      (status) => reads.current === mine && setFetched({ status }),
      (e: unknown) => reads.current === mine && setFetched({ error: errorText(e) }),
    );
  }, [saved]);

  const status = typeof fetched === "object" && "status" in fetched ? fetched.status : null;
  const labels = anthropicLabels(config);
  const state: KeyState = status?.found ? "ok" : labels.length > 0 ? "missing" : "idle";
  const typed = config.anthropic_api_key ?? "";
  const statusLine =
    fetched === "loading"
      ? { text: "查 Anthropic key…", error: false }
      : "error" in fetched
        ? { text: "读不出 Anthropic key 的状态:" + fetched.error, error: true }
        : undefined;
  return (
    <KeyRow
      name="Anthropic"
      state={state}
      tail={status?.tail ?? ""}
      source={keySourceLabel(status?.source ?? "")}
      labels={labels}
      statusLine={statusLine}
      placeholder={KEY_PLACEHOLDERS.anthropic}
      value={typed}
      onChange={(key) => patch({ anthropic_api_key: key })}
      onTest={(key) => invoke("validate_provider", { kind: "anthropic", baseUrl: "", apiKey: key, model: "" })}
      note={status ? anthropicNote(typed, status) : null}
    />
  );
}

function searchState(own: string, other: string): KeyState {
  return own !== "" ? "ok" : other !== "" ? "idle" : "missing";
}

/** The keys the chosen engines need, one row per key; every edit goes to the working copy. */
export function KeyList(props: KeyListProps) {
  const { config, patch } = props;
  const rows = vendorKeyRows(config);
  const searchKeys = SEARCH_SERVICES.map((s) => (config[s.field] as string | undefined) ?? "");
  return (
    <div className="flex flex-col gap-2">
      <AnthropicRow {...props} />
      {rows.map((row) => {
        const first = slotOf(config, row.slots[0]);
        return (
          <KeyRow
            key={row.identity}
            name={row.name}
            state={row.state}
            tail={keyTail(row.key)}
            source={row.source}
            labels={row.labels}
            placeholder={KEY_PLACEHOLDERS[row.vendor]}
            value={row.key}
            onChange={(key) => patch(rowKeyPatch(config, row, key))}
            onTest={(key) =>
              invoke("validate_provider", { kind: first.kind, baseUrl: first.base_url, apiKey: key, model: first.model })
            }
          />
        );
      })}
      {slotOf(config, "research_provider").kind === "openai_compat" &&
        SEARCH_SERVICES.map((s, i) => (
          <KeyRow
            key={s.kind}
            name={s.name}
            state={searchState(searchKeys[i], searchKeys[1 - i])}
            tail={keyTail(searchKeys[i])}
            source={s.source}
            labels={["研究搜索"]}
            placeholder={s.placeholder}
            value={searchKeys[i]}
            onChange={(key) => patch({ [s.field]: key } as Partial<AppConfig>)}
            onTest={(key) => invoke("validate_search_key", { kind: s.kind, apiKey: key })}
          />
        ))}
    </div>
  );
}
