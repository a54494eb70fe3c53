import { useEffect, useRef, useState } from "react";
import { errorText, invoke, listen, type FileDropPayload } from "../kit/bridge";
import type { Subscription, SubscriptionView, VoiceAvailability } from "../kit/commands";
import { SubForm } from "./SubForm";
import { blankSubscription } from "./model";

type Step = "choice" | "shot" | "voice";
type VoicePhase = "idle" | "recording" | "working";

const UNAVAILABLE: VoiceAvailability = { ok: false, reason: "语音组件不可用", fix: "请改用截图录入或手动添加" };

function filled(answer: Subscription, source: string): Subscription {
  return { ...blankSubscription(), ...answer, source };
}

export function AddDialog({ onClose, onSaved }: { onClose: () => void; onSaved: (saved: SubscriptionView) => void }) {
  const [step, setStep] = useState<Step>("choice");
  const [voice, setVoice] = useState<VoiceAvailability | null>(null);
  const [form, setForm] = useState<Subscription | null>(null);
  const [busy, setBusy] = useState(false);
  const [phase, setPhase] = useState<VoicePhase>("idle");
  // A failed recognition gets a lead-in; a recording that would not start shows its own text.
  const [error, setError] = useState<{ text: string; lead: boolean } | null>(null);
  const recording = useRef(false);

  useEffect(() => {
    invoke("voice_available").then(
      (v) => setVoice(v),
      () => setVoice(UNAVAILABLE),
    );
  }, []);

  // Dropped files count only while the screenshot step is shown.
  useEffect(() => {
    if (step !== "shot" || form) return;
    let stop: (() => void) | undefined;
    let live = true;
    listen<FileDropPayload>("file-drop", (p) => {
      const path = p?.paths?.[0];
      if (!path) return;
      setBusy(true);
      setError(null);
      invoke("extract_subscription", { imagePath: path }).then(
        (answer) => {
          setBusy(false);
          setForm(filled(answer, "screenshot"));
        },
        (e) => {
          setBusy(false);
          setError({ text: errorText(e), lead: true });
        },
      );
    }).then(
      (un) => (live ? (stop = un) : un()),
      () => {},
    );
    return () => {
      live = false;
      stop?.();
    };
  }, [step, form]);

  const cancelRecording = () => {
    if (recording.current) {
      recording.current = false;
      invoke("voice_cancel").catch(() => {});
    }
  };
  const back = () => {
    cancelRecording();
    setPhase("idle");
    setBusy(false);
    setError(null);
    setStep("choice");
  };
  const close = () => {
    cancelRecording();
    onClose();
  };

  const toggleVoice = () => {
    if (phase === "idle") {
      setError(null);
      invoke("voice_start").then(
        () => {
          recording.current = true;
          setPhase("recording");
        },
        (e) => setError({ text: errorText(e).replace(/^Error:\s*/, ""), lead: false }),
      );
    } else if (phase === "recording") {
      recording.current = false;
      setPhase("working");
      invoke("voice_stop_and_extract").then(
        (answer) => {
          setPhase("idle");
          setForm(filled(answer, "voice"));
        },
        (e) => {
          setPhase("idle");
          setError({ text: errorText(e), lead: true });
        },
      );
    }
  };

  if (form) return <SubForm initial={form} onCancel={onClose} onSaved={onSaved} />;

  const failure = error && (
    <div className="mt-3 text-[12px] text-danger">{(error.lead ? "识别失败,可改用手动添加。" : "") + error.text}</div>
  );

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/30" onMouseDown={close}>
      <div role="dialog" className="w-[420px] rounded-2xl bg-surface p-5 shadow-soft-lg" onMouseDown={(e) => e.stopPropagation()}>
        {step === "choice" && (
          <>
            <div className="text-[16px] font-semibold text-ink">添加订阅</div>
            <div className="mb-3 text-[12px] text-ink-muted">选择录入方式</div>
            <div className="flex flex-col gap-2">
              <Choice sign="✍️" label="手动添加" line="自己填写订阅信息" onClick={() => setForm(blankSubscription())} />
              <Choice sign="🖼️" label="截图添加" line="拖入账单/会员页截图,自动识别" onClick={() => setStep("shot")} />
              {voice && !voice.ok ? (
                <Choice sign="🎤" label="语音添加" line={voice.reason} advice={voice.fix} title={`${voice.reason} · ${voice.fix}`} disabled />
              ) : (
                <Choice sign="🎤" label="语音添加" line="说一句,本地转写后自动识别" onClick={() => setStep("voice")} />
              )}
            </div>
          </>
        )}
        {step === "shot" && (
          <>
            <div className="mb-3 text-[16px] font-semibold text-ink">拖入截图</div>
            <div className="flex h-40 flex-col items-center justify-center gap-1 rounded-2xl border-2 border-dashed border-pebble text-center">
              {busy ? (
                <div className="text-[13px] text-ink-soft">识别中…</div>
              ) : (
                <>
                  <div className="text-[28px]">🖼️</div>
                  <div className="text-[13px] text-ink">把订阅账单/会员页截图拖到这里</div>
                  <div className="text-[11px] text-ink-muted">Haiku 自动抽取平台 / 价格 / 周期</div>
                </>
              )}
            </div>
            {failure}
            <BackButton onClick={back} />
          </>
        )}
        {step === "voice" && (
          <>
            <div className="mb-3 text-[16px] font-semibold text-ink">语音添加</div>
            <div className="flex flex-col items-center gap-2 py-3">
              <button
                onClick={toggleVoice}
                disabled={phase === "working"}
                className={`flex h-20 w-20 items-center justify-center rounded-full text-[30px] ${
                  phase === "recording" ? "animate-pulse bg-blush" : "bg-sky"
                }`}
              >
                {phase === "recording" ? "⏹" : "🎤"}
              </button>
              <div className="text-[12.5px] text-ink-soft">
                {phase === "recording" ? "录音中…点击停止并识别" : phase === "working" ? "识别中…(本地转写约几秒)" : "点击开始,说出订阅信息"}
              </div>
              <div className="text-[11px] text-ink-muted">例:网飞会员每月 68 块,每月 15 号扣费</div>
            </div>
            {failure}
            <BackButton onClick={back} />
          </>
        )}
      </div>
    </div>
  );
}

function Choice(props: { sign: string; label: string; line: string; advice?: string; title?: string; disabled?: boolean; onClick?: () => void }) {
  return (
    <button
      onClick={props.onClick}
      disabled={props.disabled}
      title={props.title}
      className="flex items-center gap-3 rounded-xl border border-pebble px-3 py-2.5 text-left hover:bg-surface-dim disabled:cursor-not-allowed disabled:opacity-60"
    >
      <span className="text-[22px]">{props.sign}</span>
      <span className="min-w-0 flex-1">
        <span className="block text-[13.5px] font-medium text-ink">{props.label}</span>
        <span className="block text-[11.5px] text-ink-muted">{props.line}</span>
        {props.advice && <span className="block text-[11px] text-ink-muted">{props.advice}</span>}
      </span>
    </button>
  );
}

function BackButton({ onClick }: { onClick: () => void }) {
  return (
    <button onClick={onClick} className="mt-3 text-[12.5px] text-ink-soft hover:text-ink">
      返回
    </button>
  );
}
