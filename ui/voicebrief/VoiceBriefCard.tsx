import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { BriefEpisode, VoiceBriefList } from "../kit/commands";
import { Line, circle, type IconProps } from "../kit/icons";
import { usePoll } from "../kit/usePoll";

const POLL_MS = 600_000;
const SKIP_S = 15;

// ---- pure helpers ----------------------------------------------------------

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

function parseIso(iso: string | null): Date | null {
  if (iso === null) return null;
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? null : d;
}

const two = (n: number) => String(n).padStart(2, "0");

/** "今天 07:50", "昨天 07:50", "3月1日 07:50", or the file name without a usable time. */
export function episodeLabel(ep: BriefEpisode, now: Date = new Date()): string {
  const d = parseIso(ep.iso_utc);
  if (!d) return ep.file_name;
  const hm = `${two(d.getHours())}:${two(d.getMinutes())}`;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameLocalDay(d, now)) return `今天 ${hm}`;
  if (sameLocalDay(d, yesterday)) return `昨天 ${hm}`;
  return `${d.getMonth() + 1}月${d.getDate()}日 ${hm}`;
}

/** Whether today's brief is still to come: the latest one is dated another day. */
export function pendingToday(latest: BriefEpisode | null, now: Date = new Date()): boolean {
  if (!latest || latest.iso_utc === null) return false;
  const d = parseIso(latest.iso_utc);
  return !d || !sameLocalDay(d, now);
}

/** "1:15" for 75 seconds; anything not finite or not above 0 reads "0:00". */
export function clockText(seconds: number): string {
  if (!Number.isFinite(seconds) || !(seconds > 0)) return "0:00";
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${two(whole % 60)}`;
}

export function megabytes(bytes: number): string {
  return `${(Math.round((bytes / 1_048_576) * 10) / 10).toFixed(1)}MB`;
}

export function audioErrorText(err: { code: number; message?: string } | null): string {
  if (!err) return "音频加载失败(code ?)";
  return `音频加载失败(code ${err.code}${err.message ? ` · ${err.message}` : ""})`;
}

// ---- icons -----------------------------------------------------------------

const RADIO = [circle(12, 12, 2), "M7.8 7.8a6 6 0 0 0 0 8.4M16.2 7.8a6 6 0 0 1 0 8.4M5 5a10 10 0 0 0 0 14M19 5a10 10 0 0 1 0 14"];
const CLOCK = [circle(12, 12, 8.5), "M12 7.5V12l3 2"];
const WAVE = ["M4 10v4M8 7v10M12 4v16M16 8v8M20 11v2"];
const PLAY = ["M8 5.5v13l10.5-6.5z"];
const PAUSE = ["M7 5h3.5v14H7zM13.5 5H17v14h-3.5z"];

const RadioIcon = (p: IconProps) => <Line {...p} shapes={RADIO} />;
const ClockIcon = (p: IconProps) => <Line {...p} shapes={CLOCK} />;
const WaveIcon = (p: IconProps) => <Line {...p} shapes={WAVE} />;
const PlayIcon = (p: IconProps) => <Line {...p} shapes={PLAY} fill />;
const PauseIcon = (p: IconProps) => <Line {...p} shapes={PAUSE} fill />;

// ---- the card --------------------------------------------------------------

/** One playable place on the card: a tile or a row, with the episode it plays. */
interface Slot {
  key: string;
  episode: BriefEpisode | null;
}

export function VoiceBriefCard() {
  const [list, setList] = useState<VoiceBriefList | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [current, setCurrent] = useState<string | null>(null); // key of the slot being played
  const [currentPath, setCurrentPath] = useState<string | null>(null);
  const [paused, setPaused] = useState(true);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(0);
  const [loading, setLoading] = useState<string | null>(null);
  const [playError, setPlayError] = useState<string | null>(null);
  const audio = useRef<HTMLAudioElement>(null);
  const objectUrl = useRef<string | null>(null);
  const bar = useRef<HTMLDivElement>(null);

  usePoll(() => {
    invoke("list_voice_briefs").then(
      (answer) => {
        setList(answer);
        setError(null);
      },
      (e) => {
        const text = errorText(e);
        console.error("[voice-brief]", text);
        setError(text);
      },
    );
  }, POLL_MS);

  useEffect(
    () => () => {
      if (objectUrl.current) URL.revokeObjectURL(objectUrl.current);
    },
    [],
  );

  async function play(slot: Slot) {
    const ep = slot.episode;
    if (!ep) return;
    setPlayError(null);
    if (slot.key === current) return toggle();
    setLoading(slot.key);
    try {
      const bytes = await invoke("read_voice_brief_audio", { path: ep.path });
      const url = URL.createObjectURL(new Blob([bytes], { type: "audio/mpeg" }));
      if (objectUrl.current) URL.revokeObjectURL(objectUrl.current);
      objectUrl.current = url;
      if (!audio.current) throw "播放器未就绪";
      audio.current.src = url;
      setPosition(0);
      setDuration(0);
      await audio.current.play();
      setCurrent(slot.key);
      setCurrentPath(ep.path);
    } catch (e) {
      const text = errorText(e);
      console.error("[voice-brief:play]", text);
      setPlayError(text);
    } finally {
      setLoading(null);
    }
  }

  async function toggle() {
    const el = audio.current;
    if (el && el.paused) {
      try {
        await el.play();
      } catch (e) {
        setPlayError(errorText(e));
      }
    } else {
      el?.pause();
    }
  }

  function skip(delta: number) {
    const el = audio.current;
    if (!el || !Number.isFinite(duration)) return;
    const to = Math.min(Math.max(position + delta, 0), duration);
    el.currentTime = to;
    setPosition(to);
  }

  function seekAt(clientX: number) {
    const el = audio.current;
    const box = bar.current?.getBoundingClientRect();
    if (!el || !box) return;
    const fraction = box.width > 0 ? Math.min(Math.max((clientX - box.left) / box.width, 0), 1) : 0;
    const to = fraction * (Number.isFinite(duration) ? duration : 0);
    el.currentTime = to;
    setPosition(to);
  }

  function startSeek(e: React.MouseEvent) {
    seekAt(e.clientX);
    const move = (m: MouseEvent) => seekAt(m.clientX);
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  }

  const playerRow = (
    <div className="mt-2 flex items-center gap-2 text-[11px]" data-testid="player">
      <button type="button" title="快退 15 秒" onClick={() => skip(-SKIP_S)} className="shrink-0 rounded px-1 opacity-80 hover:opacity-100">
        -15
      </button>
      <button
        type="button"
        title={paused ? "继续" : "暂停"}
        onClick={() => {
          setPlayError(null);
          void toggle();
        }}
        className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-white text-ink"
      >
        {paused ? <PlayIcon className="h-3.5 w-3.5" /> : <PauseIcon className="h-3.5 w-3.5" />}
      </button>
      <button type="button" title="快进 15 秒" onClick={() => skip(SKIP_S)} className="shrink-0 rounded px-1 opacity-80 hover:opacity-100">
        +15
      </button>
      <div ref={bar} onMouseDown={startSeek} className="relative h-1.5 min-w-0 flex-1 cursor-pointer rounded-full bg-white/25" data-testid="progress">
        <div
          className="absolute inset-y-0 left-0 rounded-full bg-white"
          style={{ width: `${(duration > 0 ? Math.min(position / duration, 1) : 0) * 100}%` }}
        />
        <div
          className="absolute top-1/2 h-3 w-3 -translate-x-1/2 -translate-y-1/2 rounded-full bg-white shadow"
          style={{ left: `${(duration > 0 ? Math.min(position / duration, 1) : 0) * 100}%` }}
        />
      </div>
      <span className="shrink-0 tabular-nums opacity-80">
        {clockText(position)}/{clockText(duration)}
      </span>
    </div>
  );

  function playButton(slot: Slot, dark: boolean) {
    const busy = loading === slot.key;
    return (
      <button
        type="button"
        title={slot.episode ? "播放" : "还没生成"}
        disabled={!slot.episode || busy}
        onClick={() => void play(slot)}
        className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-full disabled:opacity-40 ${
          dark ? "bg-white text-ink" : "bg-ink text-white"
        }`}
      >
        {busy ? "…" : <PlayIcon className="h-3.5 w-3.5" />}
      </button>
    );
  }

  function tile(props: { slot: Slot; tone: "muted" | "light" | "dark"; icon: ReactNode; overline: string; title: ReactNode }) {
    const active = props.slot.key === current;
    const tone = active || props.tone === "dark" ? "dark" : props.tone;
    const cls =
      tone === "dark" ? "bg-ink text-white" : tone === "light" ? "bg-surface text-ink" : "bg-surface-dim text-ink-muted";
    return (
      <div key={props.slot.key} className={`rounded-2xl px-3 py-2.5 ${cls}`} title={props.slot.episode?.path} data-testid="tile">
        <div className="flex items-center gap-2.5">
          <div className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-[10px] ${tone === "dark" ? "bg-white/15" : "bg-pebble"}`}>
            {props.icon}
          </div>
          <div className="min-w-0 flex-1 leading-tight">
            <div className="text-[9.5px] font-semibold uppercase tracking-wider opacity-70">{props.overline}</div>
            <div className="truncate text-[13px] font-semibold">{props.title}</div>
          </div>
          {!active && playButton(props.slot, tone === "dark")}
        </div>
        {active && playerRow}
      </div>
    );
  }

  const now = new Date();
  let body: ReactNode;
  if (error !== null) {
    body = (
      <div className="mt-2.5 rounded-xl border border-danger/30 bg-blush px-3 py-2 text-[12px] text-danger" data-testid="error">
        {error}
      </div>
    );
  } else if (list === null) {
    body = <div className="mt-2.5 text-[12px] text-ink-muted">加载中…</div>;
  } else {
    const latest = list.latest;
    body = (
      <div className="mt-2.5 flex min-h-0 flex-1 flex-col gap-1.5">
        {pendingToday(latest, now) && (
          tile({ slot: { key: "pending", episode: null }, tone: "muted", icon: <ClockIcon className="h-4 w-4" />, overline: "今天", title: "等待生成 · 每早 07:50" })
        )}
        {latest ? (
          tile({
            slot: { key: "latest", episode: latest },
            tone: "light",
            icon: <WaveIcon className="h-4 w-4" />,
            overline: "最新一期",
            title: episodeLabel(latest, now),
          })
        ) : (
          <div className="rounded-xl border border-danger/30 bg-blush px-3 py-2 text-[12px] text-danger" data-testid="latest-error">
            {list.latest_error ?? "最新哨报.mp3 软链不存在"}
          </div>
        )}
        {list.specials.map((s, i) =>
          tile({
            slot: { key: `special:${i}:${s.name}`, episode: s.episode },
            tone: "dark",
            icon: <span className="text-[14px]">✦</span>,
            overline: "特辑",
            title: (
              <>
                {s.name}
                <span className="opacity-60"> · {episodeLabel(s.episode, now)}</span>
              </>
            ),
          }),
        )}
        {list.warnings.map((w, i) => (
          <div key={i} className="text-[11px] text-warn">
            ⚠ {w}
          </div>
        ))}
        <div className="mt-1 text-[9.5px] font-semibold uppercase tracking-wider text-ink-muted">往期</div>
        <div className="min-h-0 flex-1 overflow-y-auto" data-testid="issues">
          {list.episodes.length === 0 ? (
            <div className="text-[12px] text-ink-muted">目录里一期都没有</div>
          ) : (
            list.episodes.map((ep) => {
              const slot = { key: `episode:${ep.path}`, episode: ep };
              const active = slot.key === current;
              const busy = loading === slot.key;
              return (
                <div key={slot.key} className={`rounded-xl ${active ? "bg-ink px-2 py-1.5 text-white" : ""}`}>
                  <button
                    type="button"
                    title={ep.path}
                    disabled={busy}
                    onClick={() => void play(slot)}
                    className={`flex w-full items-center gap-2 rounded-lg px-1 py-1 text-left text-[12px] ${active ? "" : "text-ink hover:bg-pebble/60"}`}
                  >
                    <span className="flex w-4 shrink-0 justify-center">{busy ? "…" : <PlayIcon className="h-3 w-3" />}</span>
                    <span className="min-w-0 flex-1 truncate">{episodeLabel(ep, now)}</span>
                    <span className={`shrink-0 tabular-nums text-[11px] ${active ? "opacity-70" : "text-ink-muted"}`}>{megabytes(ep.size_bytes)}</span>
                  </button>
                  {active && playerRow}
                </div>
              );
            })
          )}
        </div>
      </div>
    );
  }

  const shownPath = currentPath ?? list?.dir ?? "";
  return (
    <div className="glass-frost flex h-full w-full flex-col rounded-3xl p-4">
      <div className="flex shrink-0 items-center gap-2.5">
        <div
          className="flex h-8 w-8 shrink-0 items-center justify-center rounded-[10px] text-ink"
          style={{ background: "linear-gradient(135deg, var(--color-sky), var(--color-lilac))" }}
        >
          <RadioIcon className="h-4 w-4" />
        </div>
        <div className="min-w-0 flex-1 leading-tight">
          <div className="text-[9.5px] font-semibold uppercase tracking-wider text-ink-muted">app</div>
          <div className="text-[14px] font-semibold text-ink">每日哨报</div>
        </div>
        <span className="shrink-0 text-[11px] tabular-nums text-ink-muted" data-testid="count">
          {list ? list.episodes.length : "—"}
        </span>
      </div>
      {body}
      {playError !== null && <div className="mt-1.5 text-[11px] text-danger">播放失败:{playError}</div>}
      {list !== null && (
        <div className="mt-1.5 truncate font-mono text-[10px] text-ink-muted" title={shownPath} data-testid="path-line">
          {shownPath}
        </div>
      )}
      <audio
        ref={audio}
        hidden
        onTimeUpdate={(e) => setPosition(e.currentTarget.currentTime)}
        onDurationChange={(e) => setDuration(e.currentTarget.duration)}
        onPlay={() => setPaused(false)}
        onPause={() => setPaused(true)}
        onEnded={() => {
          setCurrent(null);
          setCurrentPath(null);
          setPosition(0);
        }}
        onError={(e) => setPlayError(audioErrorText(e.currentTarget.error))}
      />
    </div>
  );
}
