import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BriefEpisode, VoiceBriefList } from "../kit/commands";
import { deferred, installBridge, settle } from "../test/fakeBridge";
import { VoiceBriefCard, clockText, episodeLabel, megabytes, pendingToday } from "./VoiceBriefCard";

const NOW = new Date(2025, 2, 4, 9, 30); // local time: 4 March 2025, 09:30

function ep(name: string, at: Date | null, size = 3_355_443): BriefEpisode {
  return { path: `/home/u/ElevenLabs/${name}`, file_name: name, iso_utc: at ? at.toISOString() : null, size_bytes: size, sped: false };
}

const today = ep("tts_today.mp3", new Date(2025, 2, 4, 7, 50));
const yesterday = ep("tts_yday.mp3", new Date(2025, 2, 3, 7, 50));
const older = ep("tts_old.mp3", new Date(2025, 2, 1, 7, 5));

function listing(over: Partial<VoiceBriefList> = {}): VoiceBriefList {
  return {
    dir: "/home/u/ElevenLabs",
    latest: today,
    latest_error: null,
    specials: [],
    episodes: [today, yesterday, older],
    warnings: [],
    ...over,
  };
}

// jsdom has no media playback: play and pause flip a flag and fire the events.
let playing = new WeakMap<HTMLMediaElement, boolean>();
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  playing = new WeakMap();
  Object.defineProperty(HTMLMediaElement.prototype, "paused", {
    configurable: true,
    get(this: HTMLMediaElement) {
      return !playing.get(this);
    },
  });
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: HTMLMediaElement) {
    playing.set(this, true);
    this.dispatchEvent(new Event("play"));
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(function (this: HTMLMediaElement) {
    playing.set(this, false);
    this.dispatchEvent(new Event("pause"));
  });
  let n = 0;
  URL.createObjectURL = vi.fn(() => `blob:voice/${++n}`);
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function renderCard(list: () => unknown, audio: (a: Record<string, unknown>) => unknown = () => new ArrayBuffer(4)) {
  const fake = installBridge({ list_voice_briefs: list, read_voice_brief_audio: audio });
  const r = render(<VoiceBriefCard />);
  await act(() => settle());
  return { fake, ...r };
}

describe("voice brief helpers", () => {
  it("labels episodes by local day, and by file name without a usable time", () => {
    expect(episodeLabel(today, NOW)).toBe("今天 07:50");
    expect(episodeLabel(yesterday, NOW)).toBe("昨天 07:50");
    expect(episodeLabel(older, NOW)).toBe("3月1日 07:05");
    expect(episodeLabel(ep("tts_hello.mp3", null), NOW)).toBe("tts_hello.mp3");
    expect(episodeLabel({ ...today, iso_utc: "not a time" }, NOW)).toBe("tts_today.mp3");
  });

  it.each([
    [75, "1:15"],
    [5.9, "0:05"],
    [3600, "60:00"],
    [0, "0:00"],
    [-3, "0:00"],
    [Number.NaN, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
  ])("reads %s seconds as %s", (s, text) => expect(clockText(s)).toBe(text));

  it("gives sizes in megabytes with one decimal", () => {
    expect(megabytes(3_355_443)).toBe("3.2MB");
    expect(megabytes(0)).toBe("0.0MB");
  });

  it("waits for today's brief only when the latest one is from another day", () => {
    expect(pendingToday(yesterday, NOW)).toBe(true);
    expect(pendingToday(today, NOW)).toBe(false);
    expect(pendingToday(ep("tts_x.mp3", null), NOW)).toBe(false);
    expect(pendingToday(null, NOW)).toBe(false);
  });
});

describe("voice brief card", () => {
  it("shows loading, then the tiles, warnings and back issues with the count", async () => {
    const answer = deferred<VoiceBriefList>();
    const { container } = await renderCard(() => answer.promise);
    expect(screen.getByText("加载中…")).toBeTruthy();
    expect(screen.getByTestId("count").textContent).toBe("—");
    await act(async () => {
      answer.resolve(
        listing({
          latest: yesterday,
          specials: [{ name: "weekly", episode: older }],
          warnings: ["bonus.mp3 软链悬空:No such file or directory (os error 2)"],
        }),
      );
      await settle();
    });
    const tiles = screen.getAllByTestId("tile").map((t) => t.textContent);
    expect(tiles).toEqual(["今天等待生成 · 每早 07:50", "最新一期昨天 07:50", "✦特辑weekly · 3月1日 07:05"]);
    expect(screen.getAllByTestId("tile")[0].querySelector("button")!.getAttribute("title")).toBe("还没生成");
    expect(screen.getAllByTestId("tile")[0].querySelector("button")!.hasAttribute("disabled")).toBe(true);
    expect(screen.getByText("⚠ bonus.mp3 软链悬空:No such file or directory (os error 2)")).toBeTruthy();
    const rows = [...screen.getByTestId("issues").querySelectorAll("button")];
    expect(rows.map((r) => r.textContent)).toEqual(["今天 07:503.2MB", "昨天 07:503.2MB", "3月1日 07:053.2MB"]);
    expect(rows[0].getAttribute("title")).toBe(today.path);
    expect(screen.getByTestId("count").textContent).toBe("3");
    expect(screen.getByTestId("path-line").textContent).toBe("/home/u/ElevenLabs");
    expect(container.querySelector("audio")!.getAttribute("autoplay")).toBeNull();
  });

  it.each([
    ["a dangling latest link", { latest: null, latest_error: "最新哨报.mp3 软链悬空:boom" }, "最新哨报.mp3 软链悬空:boom"],
    ["no latest link", { latest: null }, "最新哨报.mp3 软链不存在"],
  ])("shows a red box for %s and no pending tile", async (_n, over, text) => {
    await renderCard(() => listing({ ...over, episodes: [] }));
    expect(screen.getByTestId("latest-error").textContent).toBe(text);
    expect(screen.queryAllByTestId("tile")).toHaveLength(0);
    expect(screen.getByText("目录里一期都没有")).toBeTruthy();
  });

  it("shows only the listing's error, and a later answer clears it", async () => {
    const errSpy = vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = true;
    await renderCard(() => (fail ? Promise.reject("读 /home/u/ElevenLabs 失败:nope(这台机器没有语音哨报链路?)") : listing()));
    expect(screen.getByTestId("error").textContent).toBe("读 /home/u/ElevenLabs 失败:nope(这台机器没有语音哨报链路?)");
    expect(screen.queryByText("往期")).toBeNull();
    expect(errSpy).toHaveBeenCalledWith("[voice-brief]", expect.any(String));
    fail = false;
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
      await settle();
    });
    expect(screen.queryByTestId("error")).toBeNull();
    expect(screen.getByText("往期")).toBeTruthy();
  });

  it("plays only on a click, toggles the playing episode and swaps object URLs", async () => {
    const { fake, container } = await renderCard(() => listing());
    expect(HTMLMediaElement.prototype.play).not.toHaveBeenCalled();
    const audio = container.querySelector("audio")!;

    fireEvent.click(screen.getAllByTestId("tile")[0].querySelector("button")!);
    await act(() => settle());
    expect(fake.callsOf("read_voice_brief_audio")).toEqual([{ path: today.path }]);
    expect(audio.getAttribute("src")).toBe("blob:voice/1");
    const player = screen.getByTestId("player");
    expect(screen.getAllByTestId("tile")[0].className).toContain("bg-ink");
    expect(screen.getByTitle("暂停")).toBeTruthy();
    expect(screen.getByTestId("path-line").textContent).toBe(today.path);

    // The audio element's reports drive the position line.
    Object.defineProperty(audio, "duration", { configurable: true, value: 200 });
    audio.currentTime = 75;
    fireEvent.durationChange(audio);
    fireEvent.timeUpdate(audio);
    expect(player.textContent).toContain("1:15/3:20");
    fireEvent.click(screen.getByTitle("快进 15 秒"));
    expect(audio.currentTime).toBe(90);

    // Clicking the episode being played pauses it, again resumes it.
    fireEvent.click(screen.getByTitle("暂停"));
    await act(() => settle());
    expect(screen.getByTitle("继续")).toBeTruthy();
    fireEvent.click(screen.getByTitle("继续"));
    await act(() => settle());
    expect(screen.getByTitle("暂停")).toBeTruthy();
    expect(fake.callsOf("read_voice_brief_audio")).toHaveLength(1);

    // Another episode loads and plays, and the previous URL is revoked.
    fireEvent.click(screen.getByTitle(older.path));
    await act(() => settle());
    expect(fake.callsOf("read_voice_brief_audio")).toEqual([{ path: today.path }, { path: older.path }]);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:voice/1");
    expect(audio.getAttribute("src")).toBe("blob:voice/2");
    expect(screen.getAllByTestId("tile")[0].className).not.toContain("bg-ink");

    // The end of the file stops the player.
    fireEvent.ended(audio);
    expect(screen.queryByTestId("player")).toBeNull();
    expect(screen.getByTestId("path-line").textContent).toBe("/home/u/ElevenLabs");
  });

  it("shows load and decode failures as playback errors", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const audioAnswer = deferred<ArrayBuffer>();
    const { container } = await renderCard(() => listing(), () => audioAnswer.promise);
    const row = screen.getByTitle(yesterday.path) as HTMLButtonElement;
    fireEvent.click(row);
    await act(() => settle());
    expect(row.disabled).toBe(true);
    expect(row.textContent).toContain("…");
    await act(async () => {
      audioAnswer.reject("拒绝:不在哨报目录内");
      await settle();
    });
    expect(row.disabled).toBe(false);
    expect(screen.getByText("播放失败:拒绝:不在哨报目录内")).toBeTruthy();

    const audio = container.querySelector("audio")!;
    Object.defineProperty(audio, "error", { configurable: true, value: { code: 4, message: "DEMUXER_ERROR" } });
    fireEvent.error(audio);
    expect(screen.getByText("播放失败:音频加载失败(code 4 · DEMUXER_ERROR)")).toBeTruthy();
  });
});
