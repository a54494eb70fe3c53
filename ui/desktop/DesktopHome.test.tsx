import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppConfig, DesktopState } from "../kit/commands";
import { emitPageEvent } from "../kit/events";
import { hosted, resetHosted, type AutoResearchStatus } from "../shell/hosted";
import { installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { DesktopHome, systemName } from "./DesktopHome";
import { CARD_CATALOGUE } from "./registry";
import { AHEAD_PX } from "./useSeen";

let fake: FakeBridge;
let layout: DesktopState;
let config: Partial<AppConfig>;

beforeEach(() => {
  layout = { schema: 1, apps: {}, desktop: [] };
  config = { user_name: "Li", onboarded: true };
  fake = installBridge({ get_app_config: () => config, get_desktop_state: () => layout });
});

afterEach(() => {
  resetHosted();
});

async function renderHome(onRefreshToday = vi.fn()) {
  const r = render(
    <DesktopHome onEnterInbox={() => {}} today={null} refreshing={false} onRefreshToday={onRefreshToday} />,
  );
  await act(() => settle());
  return r;
}

describe("system name", () => {
  it.each([
    [{ user_name: "Li" }, "LiOS"],
    [{ user_name: "  Li " }, "LiOS"],
    [{ user_name: "   " }, "OS"],
    [{ user_name: "" }, "VeskOS"],
    [null, "VeskOS"],
  ])("%o -> %s", (cfg, name) => expect(systemName(cfg as AppConfig | null)).toBe(name));
});

describe("desktop home", () => {
  it("draws the switched-on cards and follows layout changes", async () => {
    const { container } = await renderHome();
    expect(screen.getByRole("img", { name: "LiOS" })).toBeTruthy();
    expect(container.querySelector('[data-card="core.date"]')).not.toBeNull();
    expect(container.querySelector("[data-vesk-drag-region]")).not.toBeNull();
    layout = { schema: 1, apps: {}, desktop: [{ id: "core.date", enabled: false }] };
    act(() => emitPageEvent("veskos:desktop-changed"));
    await act(() => settle());
    expect(container.querySelector('[data-card="core.date"]')).toBeNull();
    expect(fake.callsOf("get_desktop_state")).toHaveLength(2);
  });

  it("a sized card spans its size", async () => {
    layout = { schema: 1, apps: {}, desktop: [{ id: "core.date", sized: true, w: 1, h: 2 }] };
    const { container } = await renderHome();
    const item = container.querySelector('[data-card="core.date"]') as HTMLElement;
    expect(item.style.gridColumn).toBe("span 1");
    expect(item.style.gridRow).toBe("span 2");
  });

  it("a failed settings read keeps VeskOS and shows no onboarding", async () => {
    fake.handlers.get_app_config = () => {
      throw "boom";
    };
    hosted.OnboardingWizard = () => <div>wizard</div>;
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await renderHome();
    expect(screen.getByRole("img", { name: "VeskOS" })).toBeTruthy();
    expect(screen.queryByText("wizard")).toBeNull();
    expect(log).toHaveBeenCalledWith("[get_app_config]", "boom");
  });

  it("a failed layout read shows the registry's defaults", async () => {
    fake.handlers.get_desktop_state = () => {
      throw "boom";
    };
    const { container } = await renderHome();
    expect(container.querySelector('[data-card="core.date"]')).not.toBeNull();
  });

  it("shows the onboarding wizard until it is done, then refreshes today", async () => {
    config = { user_name: "Li", onboarded: false };
    hosted.OnboardingWizard = ({ settings, onDone }) => (
      <button onClick={() => onDone({ ...settings, user_name: "Wu", onboarded: true })}>finish {settings.user_name}</button>
    );
    const refresh = vi.fn();
    await renderHome(refresh);
    fireEvent.click(screen.getByText("finish Li"));
    expect(screen.queryByText(/finish/)).toBeNull();
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("img", { name: "WuOS" })).toBeTruthy();
  });
});

describe("the first page", () => {
  // Any inline <svg> starts the web view's SVG engine for the whole page.
  it("holds no <svg> with every card switched on and drawn", async () => {
    layout = { schema: 1, apps: {}, desktop: CARD_CATALOGUE.map((c) => ({ id: c.id, enabled: true })) };
    // A brief of another day: the card shows its waiting, latest and play icons.
    const episode = {
      path: "/h/ElevenLabs/tts_a.mp3",
      file_name: "tts_a.mp3",
      iso_utc: "2025-03-03T07:50:00.000Z",
      size_bytes: 9,
      sped: false,
    };
    fake.handlers.list_voice_briefs = () => ({
      dir: "/h/ElevenLabs",
      latest: episode,
      latest_error: null,
      specials: [],
      episodes: [episode],
      warnings: [],
    });
    hosted.SearchPalette = () => null;
    // The other cards' reads fail here, and they say so.
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = render(
      <DesktopHome
        onEnterInbox={() => {}}
        onOpenSettings={() => {}}
        today={null}
        refreshing={false}
        onRefreshToday={() => {}}
      />,
    );
    // Cards fetched on demand draw nothing until their code is in.
    await waitFor(() => {
      const slots = [...container.querySelectorAll("[data-card]")];
      expect(slots.map((e) => e.getAttribute("data-card"))).toEqual(CARD_CATALOGUE.map((c) => c.id));
      expect(slots.filter((e) => e.childElementCount === 0).map((e) => e.getAttribute("data-card"))).toEqual([]);
    });
    await waitFor(() =>
      expect(container.querySelectorAll('[data-card="voice-brief.daily"] [data-testid=tile]')).toHaveLength(2),
    );
    expect(container.querySelectorAll(".vesk-line-icon").length).toBeGreaterThan(3);
    expect(container.querySelector("svg")?.outerHTML ?? null).toBeNull();
  });
});

describe("cards off screen", () => {
  // An IntersectionObserver the test drives: which elements each watches, and
  // a way to report them in or out of view.
  class Watch {
    static all: Watch[] = [];
    els = new Set<Element>();
    constructor(
      private report: IntersectionObserverCallback,
      readonly options: IntersectionObserverInit,
    ) {
      Watch.all.push(this);
    }
    observe(el: Element) {
      this.els.add(el);
    }
    unobserve(el: Element) {
      this.els.delete(el);
    }
    disconnect() {
      this.els.clear();
    }
    static show(card: string, inView: boolean) {
      for (const w of Watch.all)
        for (const el of [...w.els])
          if (el.getAttribute("data-card") === card)
            act(() => w.report([{ target: el, isIntersecting: inView } as IntersectionObserverEntry], w as never));
    }
  }

  const probed = ["core.date", "veskshots.media"];
  let renders: (typeof CARD_CATALOGUE)[number]["render"][];
  beforeEach(() => {
    Watch.all = [];
    vi.stubGlobal("IntersectionObserver", Watch);
    renders = probed.map((id) => CARD_CATALOGUE.find((c) => c.id === id)!.render);
    // Each probe card reads something as it mounts, as the real cards do.
    for (const id of probed)
      CARD_CATALOGUE.find((c) => c.id === id)!.render = () => {
        const Probe = () => {
          useEffect(() => {
            window.__VESKOS__?.invoke("probe", { id }).catch(() => {});
          }, []);
          return <span>probe {id}</span>;
        };
        return <Probe />;
      };
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    probed.forEach((id, i) => (CARD_CATALOGUE.find((c) => c.id === id)!.render = renders[i]));
  });

  it("are drawn, and read, only once they come into view, and stay when they leave it", async () => {
    const { container } = await renderHome();
    // Every slot holds its grid place from the start.
    expect(container.querySelector('[data-card="veskshots.media"]')).not.toBeNull();
    expect(screen.queryByText(/^probe/)).toBeNull();
    expect(fake.callsOf("probe")).toEqual([]);
    // Watched against the scrolling strip, a column ahead of its edge.
    const strip = container.querySelector('[data-testid="bento"]')!.parentElement;
    expect(Watch.all[0].options).toEqual({ root: strip, rootMargin: `0px ${AHEAD_PX}px` });

    Watch.show("core.date", true);
    await act(() => settle());
    expect(screen.getByText("probe core.date")).toBeTruthy();
    expect(screen.queryByText("probe veskshots.media")).toBeNull();
    expect(fake.callsOf("probe")).toEqual([{ id: "core.date" }]);

    Watch.show("core.date", false);
    Watch.show("veskshots.media", true);
    await act(() => settle());
    expect(screen.getByText("probe core.date")).toBeTruthy();
    expect(screen.getByText("probe veskshots.media")).toBeTruthy();
    expect(fake.callsOf("probe")).toEqual([{ id: "core.date" }, { id: "veskshots.media" }]);
  });
});

describe("search palette shortcut", () => {
  const press = (init: KeyboardEventInit) => {
    const e = new KeyboardEvent("keydown", { cancelable: true, bubbles: true, ...init });
    act(() => {
      window.dispatchEvent(e);
    });
    return e;
  };

  it("Command-K or Control-K toggles the palette; Escape closes it", async () => {
    hosted.SearchPalette = ({ onClose }) => <button onClick={onClose}>palette</button>;
    await renderHome();
    expect(press({ key: "k", ctrlKey: true }).defaultPrevented).toBe(true);
    expect(screen.getByText("palette")).toBeTruthy();
    press({ key: "k", metaKey: true });
    expect(screen.queryByText("palette")).toBeNull();
    press({ key: "K", metaKey: true });
    press({ key: "Escape" });
    expect(screen.queryByText("palette")).toBeNull();
    fireEvent.click(screen.getByTitle("搜全部截图(Ctrl+K)"));
    fireEvent.click(screen.getByText("palette"));
    expect(screen.queryByText("palette")).toBeNull();
    expect(press({ key: "k" }).defaultPrevented).toBe(false);
  });

  it("without a palette the key press is left alone", async () => {
    await renderHome();
    expect(screen.queryByTitle("搜全部截图(Ctrl+K)")).toBeNull();
    expect(press({ key: "k", ctrlKey: true }).defaultPrevented).toBe(false);
  });
});

describe("automatic-research banner", () => {
  function store() {
    let listener: ((s: AutoResearchStatus) => void) | null = null;
    hosted.autoResearch = {
      subscribe(fn) {
        listener = fn;
        return () => {
          listener = null;
        };
      },
    };
    return (s: Partial<AutoResearchStatus>) =>
      act(() => listener?.({ running: false, total: 0, done: 0, failed: 0, ...s }));
  }

  it("appears once when a run that queued something ends, and leaves after 10 s", async () => {
    const push = store();
    await renderHome();
    vi.useFakeTimers();
    push({ running: true, total: 4, done: 1 });
    push({ running: false, total: 4, done: 3, failed: 1 });
    expect(screen.getByText("自动研究完成")).toBeTruthy();
    expect(screen.getByText("成功 3 / 失败 1 · 总 4 条")).toBeTruthy();
    push({ running: false, total: 4, done: 3, failed: 1 });
    act(() => vi.advanceTimersByTime(9_999));
    expect(screen.queryByText("自动研究完成")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText("自动研究完成")).toBeNull();
    push({ running: false, total: 4 });
    expect(screen.queryByText("自动研究完成")).toBeNull();
  });

  it("is not shown for a run that queued nothing; its close button hides it", async () => {
    const push = store();
    await renderHome();
    push({ running: true, total: 0 });
    push({ running: false, total: 0 });
    expect(screen.queryByText("自动研究完成")).toBeNull();
    push({ running: true, total: 2 });
    push({ running: false, total: 2, done: 2 });
    fireEvent.click(screen.getByLabelText("关闭"));
    expect(screen.queryByText("自动研究完成")).toBeNull();
  });
});
