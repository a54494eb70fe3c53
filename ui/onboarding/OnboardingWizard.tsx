import { Fragment, useEffect, useRef, useState, type ReactNode } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { AppConfig, HealthItem, ProviderCfg } from "../kit/commands";
import { emitPageEvent } from "../kit/events";
import { Checkbox, FolderRow, PathPicker } from "../kit/form";
import { isApplePlatform } from "../kit/keys";
import { openExternal } from "../kit/opener";
import { saveAppConfig } from "../kit/settings";
import { keyErrorHint } from "../engines/keyErrorHint";
import { domesticKeys, overseasVendors } from "../engines/vendors";
import { HealthList } from "../health/Diagnostics";
import { PhotosAccessBadge, PhotosAccessInline } from "../photos/PhotosSource";
import { withFolder } from "../settings/model";
import { OnboardingTaxonomy } from "../taxonomy/OnboardingTaxonomy";
import {
  CHECK_STEP,
  CLUSTER_STEP,
  ENGINE_STEP,
  INITIAL_ENGINE,
  OLD_FILES_NOTE,
  STEPS,
  defaultVault,
  enterLabel,
  finalConfig,
  fixRow,
  gateBlocks,
  homeTilde,
  pickedVault,
  scanFailure,
  scanMessage,
  type EngineChoice,
  type ScanMessage,
} from "./model";

export const GATE_WARNING_MS = 3000;

const FOLDER_PROMPT = "选择要监听的截图文件夹(云盘同步目录也行)";
const VAULT_PROMPT = "选择你的知识库目录(笔记与截图落库于此)";

const PRIMARY = "rounded-full bg-ink px-5 py-2 text-[13px] font-medium text-white disabled:opacity-60";
const SECONDARY = "rounded-full px-4 py-2 text-[13px] text-ink-soft hover:bg-pebble/50 disabled:opacity-60";
const SMALL = "shrink-0 rounded-full px-3 py-1 text-[11.5px] disabled:opacity-50";
const SMALL_PLAIN = `${SMALL} bg-surface text-ink shadow-soft`;
const SMALL_PRIMARY = `${SMALL} bg-ink font-medium text-white`;
const CARD = "relative rounded-2xl bg-surface p-4 shadow-soft";
const HELP_BADGE =
  "flex h-5 w-5 items-center justify-center rounded-full bg-surface text-[11px] font-semibold text-ink-soft shadow-soft hover:text-ink";
const POPOVER = "absolute top-full right-0 z-10 mt-1.5 rounded-xl bg-surface p-3 text-left shadow-soft-lg animate-fade-in";

function openKeyPage(url: string) {
  openExternal(url).catch((e: unknown) => console.error("[open-key-url]", errorText(e)));
}

type Patch = (partial: Partial<AppConfig>) => void;

interface ScanState {
  running: boolean;
  message: ScanMessage | null;
}

/** The first-run wizard: five steps over a working copy of the settings, saved once at the end. */
export function OnboardingWizard({ settings, onDone }: { settings: AppConfig; onDone: (saved: AppConfig) => void }) {
  const [step, setStep] = useState(0);
  // The wizard has no name field, so the default vault is settled once, here.
  const [work, setWork] = useState<AppConfig>(() => ({ ...settings, vault_dir: defaultVault(settings) }));
  const [clusterCount, setClusterCount] = useState<number | null>(null);
  const [gateWarning, setGateWarning] = useState(false);
  const [saving, setSaving] = useState(false);
  const [engine, setEngine] = useState<EngineChoice>(INITIAL_ENGINE);
  const [macDir, setMacDir] = useState<string | null>(null);
  const [scan, setScan] = useState<ScanState>({ running: false, message: null });
  const [checkItems, setCheckItems] = useState<HealthItem[]>([]);
  const [checking, setChecking] = useState(false);
  const [checkError, setCheckError] = useState<string | null>(null);
  const [saved, setSaved] = useState<AppConfig | null>(null);
  const savingNow = useRef(false);
  const gateTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const started = useRef(false);

  const patch: Patch = (partial) => setWork((w) => ({ ...w, ...partial }));
  // Whether the user has set the Photos option in this wizard.
  const photosChosen = useRef(false);
  const patchSources: Patch = (partial) => {
    if ("photos_enabled" in partial) photosChosen.current = true;
    patch(partial);
  };

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    invoke("init_default_taxonomy_if_fresh").then(
      (fresh) => {
        if (fresh === true) emitPageEvent("veskos:taxonomy-changed");
      },
      (e: unknown) => {
        const text = errorText(e);
        console.error("[init_default_taxonomy_if_fresh]", text);
        window.alert("写入默认分类失败:" + text);
      },
    );
    invoke("mac_screenshot_dir").then(
      (dir) => setMacDir(typeof dir === "string" && dir !== "" ? dir : null),
      (e: unknown) => console.error("[mac_screenshot_dir]", errorText(e)),
    );
    // Away from Apple systems a photo library is only the stand-in, which a
    // new user's machine does not have set up: the source is offered switched
    // off unless the library there already grants access.
    if (!isApplePlatform()) {
      const offOutside = (status: string) => {
        if (!photosChosen.current && status !== "authorized" && status !== "limited") patch({ photos_enabled: false });
      };
      invoke("photos_auth_status").then(
        (r) => offOutside(r.status),
        () => offOutside("unavailable"),
      );
    }
  }, []);

  useEffect(() => () => clearTimeout(gateTimer.current), []);

  const go = (to: number) => {
    if (gateBlocks(step, to, clusterCount)) {
      setGateWarning(true);
      clearTimeout(gateTimer.current);
      gateTimer.current = setTimeout(() => setGateWarning(false), GATE_WARNING_MS);
      return;
    }
    setStep(to);
  };

  const finalSave = async () => {
    if (savingNow.current) return;
    savingNow.current = true;
    setSaving(true);
    try {
      let stored: AppConfig;
      try {
        stored = await saveAppConfig(finalConfig(work, engine));
      } catch (e) {
        window.alert("保存配置失败:" + errorText(e));
        return;
      }
      // The store rebuilds `sources` from the folder list; a later save must send those.
      setWork((w) => ({ ...w, sources: stored.sources ?? w.sources }));
      setSaved(stored);
      setStep(CHECK_STEP);
      setCheckError(null);
      setChecking(true);
      try {
        setCheckItems(await invoke("health_check"));
      } catch (e) {
        setCheckItems([]);
        setCheckError(errorText(e));
      }
      setChecking(false);
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  };

  const runScan = () => {
    setScan({ running: true, message: null });
    invoke("scan_folders_now", { folders: work.watch_folders }).then(
      (summary) => setScan({ running: false, message: scanMessage(summary) }),
      (e: unknown) => setScan({ running: false, message: scanFailure(errorText(e)) }),
    );
  };

  const clickIndicator = (i: number) => {
    if (i === CHECK_STEP) void finalSave();
    else if (i <= step) setStep(i);
    else go(i);
  };

  const heading = STEPS[step].heading;
  let body: ReactNode;
  let subtitle: ReactNode = null;
  switch (step) {
    case 0:
      subtitle = "两种都可以开,内容去重不会重复处理";
      body = <SourcesStep work={work} patch={patchSources} macDir={macDir} scan={scan} onScan={runScan} />;
      break;
    case 1:
      subtitle =
        "Markdown 笔记 + 截图会落到这个目录 · 推荐指向你的 Obsidian Vault(没有的话选任意空文件夹,以后随时能用 Obsidian 打开)";
      body = <VaultStep work={work} patch={patch} />;
      break;
    case CLUSTER_STEP:
      body = (
        <>
          <OnboardingTaxonomy onCount={setClusterCount} />
          {gateWarning && (
            <div role="alert" className="mt-3 text-[12px] font-medium text-danger">
              至少添加一个分类
            </div>
          )}
        </>
      );
      break;
    case ENGINE_STEP:
      body = <EngineStep work={work} patch={patch} engine={engine} setEngine={setEngine} />;
      break;
    default:
      // Meant as emphasis, so shown bold rather than with the asterisks.
      subtitle = (
        <>
          下面每一项都是<b className="font-semibold text-ink">真做了一次</b>
          才给的结论 —— 真去取了一次图、真往你的知识库写了一个文件。
        </>
      );
      body = <CheckStep items={checkItems} running={checking} error={checkError} onGo={setStep} />;
  }

  return (
    <div
      className="fixed inset-0 z-[500] overflow-y-auto bg-canvas"
      role="dialog"
      aria-modal="true"
      aria-labelledby="onboarding-heading"
      data-testid="onboarding"
    >
      <div className="mx-auto w-[520px] max-w-[90vw] pb-16 pt-[11vh]">
        <nav className="mb-8 flex items-start justify-center gap-2" aria-label="步骤">
          {STEPS.map((s, i) => (
            <Fragment key={s.label}>
              {i > 0 && <span aria-hidden className="mt-3 h-px w-6 shrink-0 bg-pebble" />}
              <button
                type="button"
                aria-label={s.label}
                aria-current={i === step ? "step" : undefined}
                disabled={i === CHECK_STEP && step !== CHECK_STEP}
                onClick={() => clickIndicator(i)}
                className="flex w-14 flex-col items-center gap-1.5 disabled:cursor-default"
              >
                <span
                  className={`flex h-6 w-6 items-center justify-center rounded-full text-[11px] font-semibold ${
                    i === step ? "bg-ink text-white" : i < step ? "bg-ok text-white" : "bg-pebble text-ink-muted"
                  }`}
                >
                  {i < step ? "✓" : i + 1}
                </span>
                <span className={`text-[11px] ${i === step ? "font-medium text-ink" : "text-ink-muted"}`}>{s.label}</span>
              </button>
            </Fragment>
          ))}
        </nav>

        <div className="glass-frost rounded-3xl p-8">
          <h2 id="onboarding-heading" className="flex items-center gap-2 text-[22px] font-bold text-ink">
            {heading}
            {step === CLUSTER_STEP && (
              <span
                className={HELP_BADGE}
                title="按你为什么截这张图分,不按画面内容。不要的删掉,缺的加上,以后在 设置 › 分类 随时改。"
              >
                ?
              </span>
            )}
          </h2>
          {subtitle !== null && <p className="mt-1.5 text-[12.5px] leading-relaxed text-ink-soft">{subtitle}</p>}
          <div className="mt-5">{body}</div>
        </div>

        <div className="mt-8 flex items-center justify-between">
          <button
            type="button"
            className={`${SECONDARY} ${step === 0 ? "invisible" : ""}`}
            onClick={() => setStep(Math.max(0, step - 1))}
          >
            ← 上一步
          </button>
          <div className="flex items-center gap-2">
            {step < ENGINE_STEP && (
              <button type="button" className={PRIMARY} onClick={() => go(step + 1)}>
                下一步 →
              </button>
            )}
            {step === ENGINE_STEP && (
              <>
                <button type="button" className={SECONDARY} disabled={saving} onClick={() => void finalSave()}>
                  稍后再配
                </button>
                <button type="button" className={PRIMARY} disabled={saving} onClick={() => void finalSave()}>
                  {saving ? "保存中…" : "下一步 →"}
                </button>
              </>
            )}
            {step === CHECK_STEP && saved !== null && (
              <button type="button" className={PRIMARY} onClick={() => onDone(saved)}>
                {enterLabel(work)}
              </button>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}

const PHOTOS_NOTE_ELSEWHERE =
  "这台电脑上没有「照片」图库:iPhone 的截图不会同步过来,这里只有开发测试用的替身图库(默认是空的)· 截图请用下面的文件夹";

function SourcesStep({
  work,
  patch,
  macDir,
  scan,
  onScan,
}: {
  work: AppConfig;
  patch: Patch;
  macDir: string | null;
  scan: ScanState;
  onScan: () => void;
}) {
  const [helpOpen, setHelpOpen] = useState(false);
  const folders = work.watch_folders;
  const macButton = macDir !== null && !folders.includes(macDir);
  // The desktop's own screenshot folder: named for the system the page runs on.
  const apple = isApplePlatform();
  const shotFolder = apple ? "Mac 截图文件夹" : "截图文件夹";

  const pick = () => {
    invoke("pick_folder", { prompt: FOLDER_PROMPT }).then(
      (picked) => {
        const next = withFolder(folders, picked);
        if (next) patch({ watch_folders: next });
      },
      (e: unknown) => console.error("[pick_folder]", errorText(e)),
    );
  };

  return (
    <div className="flex flex-col gap-3">
      <div className={CARD} data-testid="photos-card">
        {work.photos_enabled && (
          <div className="absolute right-3 top-3">
            <PhotosAccessBadge />
          </div>
        )}
        <div className="pr-7">
          <Checkbox
            checked={work.photos_enabled}
            onChange={(on) => patch({ photos_enabled: on })}
            title="📷 读「照片」图库里的截图"
            note={
              apple
                ? "iPhone 截图经 iCloud 自动同步进「照片」· 只需一次「允许访问照片」, 不需要「完全磁盘访问」"
                : PHOTOS_NOTE_ELSEWHERE
            }
          />
        </div>
        {work.photos_enabled && (
          <div className="ml-5 mt-2 empty:hidden">
            <PhotosAccessInline />
          </div>
        )}
      </div>

      <div className={CARD} data-testid="folders-card">
        {macDir !== null && (
          <div className="absolute right-3 top-3">
            <button
              type="button"
              title={shotFolder + "是什么"}
              aria-label={shotFolder + "是什么"}
              aria-expanded={helpOpen}
              className={HELP_BADGE}
              onClick={() => setHelpOpen((o) => !o)}
            >
              ?
            </button>
            {helpOpen && (
              <div role="note" className={`${POPOVER} w-72 text-[11px] leading-relaxed text-ink-soft`}>
                {apple ? "Mac 上 ⌘⇧3 / ⌘⇧4 截的图不进「照片」,存在 " : "这台电脑上按 PrtSc 截的图不进「照片」,存在 "}
                <code className="font-mono text-ink">{homeTilde(macDir)}</code>
                {apple
                  ? "。 添加后,里面最近 90 天的图片都会被读进来;首次读取时系统会问一次是否允许。"
                  : "。 添加后,里面最近 90 天的图片都会被读进来。"}
              </div>
            )}
          </div>
        )}
        <div className="pr-7 text-[12.5px] text-ink">📁 看着这些文件夹</div>
        <div className="pr-7 text-[10px] text-ink-muted">
          任意云盘同步目录(iCloud Drive / 阿里云盘 / 坚果云…)或本地截图文件夹
        </div>
        <div className="mt-2.5 flex flex-col gap-1.5">
          {folders.map((path, i) => (
            <FolderRow key={i} path={path} onRemove={() => patch({ watch_folders: folders.filter((f) => f !== path) })} />
          ))}
        </div>
        <div className="mt-2.5 flex flex-wrap items-center gap-2">
          {macButton && (
            <button type="button" className={SMALL_PRIMARY} onClick={() => patch({ watch_folders: [...folders, macDir] })}>
              {"+ " + shotFolder}
            </button>
          )}
          <button type="button" className={macButton ? SMALL_PLAIN : SMALL_PRIMARY} onClick={pick}>
            {"+ " + (macButton ? "其他文件夹" : "添加文件夹")}
          </button>
          {folders.length > 0 && (
            <button type="button" className={SMALL_PLAIN} disabled={scan.running} onClick={onScan}>
              {scan.running ? "扫描中…" : "⚡ 试扫一下"}
            </button>
          )}
        </div>
        {scan.message !== null && (
          <div
            data-testid="scan-message"
            data-warn={scan.message.warn}
            className={`mt-2.5 text-[11.5px] leading-relaxed wrap-anywhere select-text ${scan.message.warn ? "text-warn" : "text-ok"}`}
          >
            <div>{scan.message.text}</div>
            {scan.message.warn && scan.message.text.includes("超过 90 天") && <div>{OLD_FILES_NOTE}</div>}
          </div>
        )}
      </div>
    </div>
  );
}

function VaultStep({ work, patch }: { work: AppConfig; patch: Patch }) {
  const pick = () => {
    invoke("pick_folder", { prompt: VAULT_PROMPT }).then(
      (picked) => {
        if (typeof picked === "string" && picked !== "") patch({ vault_dir: pickedVault(picked) });
      },
      (e: unknown) => console.error("[pick_folder]", errorText(e)),
    );
  };
  return <PathPicker path={work.vault_dir} onPick={pick} label="选目录…" />;
}

interface TestResult {
  ok: boolean;
  text: string;
}

function ResultLine({ result }: { result: TestResult | null | undefined }) {
  if (!result) return null;
  return (
    <div className={`mt-1.5 text-[11.5px] wrap-anywhere select-text ${result.ok ? "text-ok" : "text-danger"}`}>
      {(result.ok ? "✓ " : "✕ ") + result.text}
    </div>
  );
}

function KeyInput({
  value,
  placeholder,
  onChange,
  keyPage,
  testing,
  disabled,
  onTest,
}: {
  value: string;
  placeholder: string;
  onChange: (key: string) => void;
  keyPage: string;
  testing: boolean;
  disabled: boolean;
  onTest: () => void;
}) {
  return (
    <div className="flex items-center gap-1.5">
      <input
        type="password"
        autoComplete="off"
        spellCheck={false}
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value.trim())}
        className="min-w-0 flex-1 rounded-xl bg-surface px-3 py-2 font-mono text-[12px] text-ink shadow-soft outline-none placeholder:font-sans placeholder:text-ink-muted focus:ring-2 focus:ring-ink/15"
      />
      <button type="button" className={SMALL_PLAIN} onClick={() => openKeyPage(keyPage)}>
        获取 ↗
      </button>
      <button type="button" className={SMALL_PRIMARY} disabled={disabled} onClick={onTest}>
        {testing ? "验证中…" : "测一下"}
      </button>
    </div>
  );
}

const asArgs = (p: ProviderCfg, apiKey: string) => ({ kind: p.kind, baseUrl: p.base_url, apiKey, model: p.model });

/** Runs one key test; the answer counts only while nothing cleared the result since it started. */
function useKeyTest() {
  const round = useRef(0);
  useEffect(() => () => void round.current++, []);
  return {
    cancel: () => void round.current++,
    run: async (args: ReturnType<typeof asArgs>, success: string, apply: (r: TestResult | null) => void) => {
      const mine = ++round.current;
      let result: TestResult;
      try {
        await invoke("validate_provider", args);
        result = { ok: true, text: success };
      } catch (e) {
        result = { ok: false, text: keyErrorHint(errorText(e)) };
      }
      if (round.current === mine) apply(result);
    },
  };
}

function EngineStep({
  work,
  patch,
  engine,
  setEngine,
}: {
  work: AppConfig;
  patch: Patch;
  engine: EngineChoice;
  setEngine: (fn: (e: EngineChoice) => EngineChoice) => void;
}) {
  const [overseasResult, setOverseasResult] = useState<TestResult | null>(null);
  const [overseasTesting, setOverseasTesting] = useState(false);
  const [domesticResults, setDomesticResults] = useState<Record<string, TestResult | null>>({});
  const [domesticTesting, setDomesticTesting] = useState<string | null>(null);
  const overseasTest = useKeyTest();
  const domesticTest = useKeyTest();

  const vendor = overseasVendors.find((v) => v.id === engine.vendor) ?? overseasVendors[0];
  const anthropic = vendor.classify === null;
  const overseasKey = anthropic ? work.anthropic_api_key : (engine.overseasKeys[vendor.id] ?? "");

  const clearOverseas = () => {
    overseasTest.cancel();
    setOverseasResult(null);
    setOverseasTesting(false);
  };
  const testOverseas = () => {
    setOverseasTesting(true);
    setOverseasResult(null);
    const args = anthropic
      ? { kind: "anthropic", baseUrl: "", apiKey: overseasKey, model: "" }
      : asArgs(vendor.classify!, overseasKey);
    void overseasTest.run(args, "key 可用 · " + vendor.cost, (r) => {
      setOverseasResult(r);
      setOverseasTesting(false);
    });
  };

  const region = (id: EngineChoice["region"], title: string, sub: string) => (
    <button
      type="button"
      aria-pressed={engine.region === id}
      onClick={() => setEngine((e) => ({ ...e, region: id }))}
      className={`rounded-2xl border-2 bg-surface p-4 text-left shadow-soft ${
        engine.region === id ? "border-ink" : "border-transparent"
      }`}
    >
      <div className="text-[13px] font-medium text-ink">{title}</div>
      <div className="mt-0.5 text-[11px] text-ink-muted">{sub}</div>
    </button>
  );

  return (
    <div className="flex flex-col gap-4">
      <div className="grid grid-cols-2 gap-3">
        {region("overseas", "🌍 国际版", "Anthropic / ChatGPT / Gemini 等")}
        {region("domestic", "🇨🇳 国内版", "DeepSeek 一把 key · 支持支付宝")}
      </div>

      {engine.region === "overseas" ? (
        <div className="flex flex-col gap-2.5" data-testid="overseas">
          <div className="flex flex-wrap items-center gap-1.5">
            {overseasVendors.map((v) => (
              <button
                key={v.id}
                type="button"
                aria-pressed={v.id === vendor.id}
                onClick={() => {
                  setEngine((e) => ({ ...e, vendor: v.id }));
                  clearOverseas();
                }}
                className={`rounded-full px-3 py-1 text-[12px] transition-colors ${
                  v.id === vendor.id ? "bg-ink text-white" : "bg-pebble/40 text-ink-soft hover:bg-pebble/70"
                }`}
              >
                {v.name}
              </button>
            ))}
            <span className="ml-1 text-[11px] text-ink-muted">{vendor.cost}</span>
          </div>
          <KeyInput
            value={overseasKey}
            placeholder={vendor.name + " key · " + vendor.keyForm}
            onChange={(key) => {
              if (anthropic) patch({ anthropic_api_key: key });
              else setEngine((e) => ({ ...e, overseasKeys: { ...e.overseasKeys, [vendor.id]: key } }));
              clearOverseas();
            }}
            keyPage={vendor.keyPage}
            testing={overseasTesting}
            disabled={overseasTesting || overseasKey === ""}
            onTest={testOverseas}
          />
          <ResultLine result={overseasResult} />
        </div>
      ) : (
        <div className="flex flex-col gap-3" data-testid="domestic">
          {domesticKeys.map((d) => {
            const key = engine.domesticKeys[d.id] ?? "";
            return (
              <div key={d.id}>
                <KeyInput
                  value={key}
                  placeholder={d.placeholder}
                  onChange={(next) => {
                    setEngine((e) => ({ ...e, domesticKeys: { ...e.domesticKeys, [d.id]: next } }));
                    setDomesticResults((r) => ({ ...r, [d.id]: null }));
                    if (domesticTesting === d.id) {
                      domesticTest.cancel();
                      setDomesticTesting(null);
                    }
                  }}
                  keyPage={d.keyPage}
                  testing={domesticTesting === d.id}
                  disabled={domesticTesting !== null || key === ""}
                  onTest={() => {
                    setDomesticTesting(d.id);
                    setDomesticResults((r) => ({ ...r, [d.id]: null }));
                    void domesticTest.run(asArgs(d.settings, key), d.success, (r) => {
                      setDomesticResults((all) => ({ ...all, [d.id]: r }));
                      setDomesticTesting(null);
                    });
                  }}
                />
                <ResultLine result={domesticResults[d.id]} />
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

function CheckStep({
  items,
  running,
  error,
  onGo,
}: {
  items: HealthItem[];
  running: boolean;
  error: string | null;
  onGo: (step: number) => void;
}) {
  const fix = fixRow(items, running, error);
  return (
    <>
      <div className="rounded-2xl bg-surface p-4 shadow-soft">
        <HealthList items={items} loading={running} error={error} />
      </div>
      {fix !== null && (
        <div className="mt-4 flex flex-wrap items-center gap-2" data-testid="fix-row">
          <span className="text-[12px] text-ink-soft">想改的话:</span>
          {fix.sources && (
            <button type="button" className={SMALL_PLAIN} onClick={() => onGo(0)}>
              改截图来源
            </button>
          )}
          {fix.vault && (
            <button type="button" className={SMALL_PLAIN} onClick={() => onGo(1)}>
              换知识库位置
            </button>
          )}
          <button type="button" className={SMALL_PLAIN} onClick={() => onGo(ENGINE_STEP)}>
            配 AI 引擎
          </button>
          <div className="w-full text-[11px] leading-relaxed text-ink-muted">
            没通也可以先进去逛 —— 设置里随时能改,改完在「关于 › 链路诊断」重新检查。
          </div>
        </div>
      )}
    </>
  );
}
