import { useState } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { Fingerprint, FingerprintCandidate } from "../kit/commands";
import { Checkbox, TextInput } from "../kit/form";
import type { FingerprintsPatch } from "../shell/hosted";

const SWITCH_NOTE =
  "打开后,画面里出现你产品名字或域名的截图会被单独归到「我的作品」,而不是散进工具/教程里。实测能把这一簇的准确率从 12% 提到 75%。";
const NO_CANDIDATES = "没找到明显的候选 —— 可能是分类过的截图还不多,或者你的产品还没出现在截图里。手动添加也一样。";

const pieces = (text: string, separators: RegExp) =>
  text
    .split(separators)
    .map((p) => p.trim())
    .filter((p) => p !== "");

export const splitAliases = (text: string) => pieces(text, /[、,，]/);
export const splitDomains = (text: string) => pieces(text, /[、,，\s]/);

const emptyFingerprint = (): Fingerprint => ({ name: "", aliases: [], domains: [] });

/**
 * A list shown joined with "、". While the user types, the field keeps the
 * typed text (a separator just typed would otherwise vanish with the empty
 * piece after it) and reports the parsed list on every change.
 */
function ListInput({
  items,
  split,
  placeholder,
  onChange,
}: {
  items: string[];
  split: (text: string) => string[];
  placeholder: string;
  onChange: (items: string[]) => void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <TextInput
      value={draft ?? items.join("、")}
      placeholder={placeholder}
      onChange={(e) => {
        setDraft(e.target.value);
        onChange(split(e.target.value));
      }}
      onBlur={() => setDraft(null)}
    />
  );
}

const smallButton = "rounded-full bg-surface px-3 py-1 text-[11px] text-ink shadow-soft disabled:opacity-50";

/** The settings block for the user's own products; every edit is reported as a partial settings record. */
export function FingerprintsEditor({
  enabled,
  fingerprints,
  onChange,
}: {
  enabled: boolean;
  fingerprints: Fingerprint[];
  onChange: (patch: FingerprintsPatch) => void;
}) {
  const [busy, setBusy] = useState(false);
  const [candidates, setCandidates] = useState<FingerprintCandidate[] | null>(null);
  const [selected, setSelected] = useState<string[]>([]);

  const replace = (i: number, change: Partial<Fingerprint>) =>
    onChange({ fingerprints: fingerprints.map((f, k) => (k === i ? { ...f, ...change } : f)) });

  const discover = async () => {
    setBusy(true);
    try {
      setCandidates(await invoke("discover_fingerprints"));
    } catch (e) {
      console.error("[discover_fingerprints]", errorText(e));
      setCandidates([]);
    } finally {
      setSelected([]);
      setBusy(false);
    }
  };

  const toggle = (text: string) =>
    setSelected((s) => (s.includes(text) ? s.filter((t) => t !== text) : [...s, text]));

  const accept = () => {
    const added = selected.map((text): Fingerprint => {
      const first = candidates?.find((c) => c.text === text);
      return { name: text, aliases: [], domains: first?.kind === "domain" ? [text] : [] };
    });
    onChange({ fingerprints: [...fingerprints, ...added], fingerprints_enabled: true });
    setCandidates(null);
    setSelected([]);
  };

  return (
    <div className="flex flex-col gap-3">
      <Checkbox
        checked={enabled}
        onChange={(v) => onChange({ fingerprints_enabled: v })}
        title="我在做自己的产品"
        note={SWITCH_NOTE}
      />
      {enabled && (
        <>
          {fingerprints.map((f, i) => (
            <div key={i} data-testid="fingerprint" className="flex flex-col gap-1.5 rounded-2xl bg-pebble/20 p-3">
              <div className="flex items-center gap-2">
                <TextInput
                  value={f.name}
                  placeholder="产品名(如 Vesk厨)"
                  onChange={(e) => replace(i, { name: e.target.value })}
                />
                <button
                  type="button"
                  aria-label="删除"
                  onClick={() => onChange({ fingerprints: fingerprints.filter((_, k) => k !== i) })}
                  className="shrink-0 px-1.5 text-[12px] text-ink-muted hover:text-danger"
                >
                  ✕
                </button>
              </div>
              <ListInput
                items={f.aliases}
                split={splitAliases}
                placeholder="别名 / 其他叫法,用、隔开(选填)"
                onChange={(aliases) => replace(i, { aliases })}
              />
              <ListInput
                items={f.domains}
                split={splitDomains}
                placeholder="域名,用、隔开(选填),如 veskchef.app"
                onChange={(domains) => replace(i, { domains })}
              />
            </div>
          ))}
          <div className="flex items-center gap-2">
            <button
              type="button"
              className={smallButton}
              onClick={() => onChange({ fingerprints: [...fingerprints, emptyFingerprint()] })}
            >
              + 手动添加
            </button>
            <button type="button" className={smallButton} disabled={busy} onClick={discover}>
              {busy ? "查找中…" : "从我的截图里找找"}
            </button>
          </div>
          {candidates && (
            <div data-testid="candidates" className="flex flex-col gap-2 rounded-2xl bg-lilac/50 p-3 text-[11px]">
              {candidates.length === 0 ? (
                <p className="text-ink-soft">{NO_CANDIDATES}</p>
              ) : (
                <>
                  <p className="text-ink-soft">
                    这几个名字在你的截图里反复出现,而且<strong className="text-ink">被分到了好几个不同的簇</strong>里
                    —— 自家产品的典型特征。是你自己做的吗?
                  </p>
                  {candidates.map((c) => (
                    <Checkbox
                      key={`${c.kind}:${c.text}`}
                      checked={selected.includes(c.text)}
                      onChange={() => toggle(c.text)}
                      title={c.text}
                      note={"出现 " + c.count + " 次 · 现在散在 " + c.categories.join(" / ") + " 里"}
                    />
                  ))}
                </>
              )}
              <div className="flex items-center gap-2">
                <button type="button" className={smallButton} disabled={selected.length === 0} onClick={accept}>
                  {"就是这些(" + selected.length + ")"}
                </button>
                <button type="button" className={smallButton} onClick={() => setCandidates(null)}>
                  都不是
                </button>
              </div>
            </div>
          )}
          {fingerprints.length > 0 && (
            <p className="text-[11px] text-ink-muted">
              改了指纹之后,<strong className="text-ink-soft">以前分错的图不会自动改正</strong> ——
              新规则只对之后分类的截图生效。
            </p>
          )}
        </>
      )}
    </div>
  );
}
