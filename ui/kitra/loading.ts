// The recipe window's local loading page: the web view keeps the previous page
// until the next one paints, so the window opens on this page, which forwards
// to the recipe web app and says so when the connection is slow or fails.
// It calls no command and reads nothing but its own address.
import type { AnimationItem, LottiePlayer } from "lottie-web";

export const SLOW_MS = 10_000;
export const STALLED_MS = 30_000;

export const HINT_CONNECTING = "正在连接…";
export const HINT_SLOW = "比平时慢一些,可能是网络或代理在拖";
export const HINT_STALLED = "30 秒还没打开:网络不通,或Vesk厨的服务暂时不可用";
export const ANIM_FAILED = "[kitra-loading] 动画加载失败,退回转圈";

export function invalidHint(target: string): string {
  return "地址无效,打不开Vesk厨(" + (target === "" ? "空" : target) + ")";
}

/** The decoded `to` query value of the page's own address, or "". */
export function targetOf(search: string): string {
  return new URLSearchParams(search).get("to") ?? "";
}

/** What the connect logic drives: the hint line and the stalled look. */
export interface LoadingView {
  setHint(text: string): void;
  setStalled(stalled: boolean): void;
}

/**
 * Returns `connect`, run at load and by the retry button: every run starts over
 * (timers, stalled look, hint) and forwards to the target without a history entry.
 */
export function connector(target: string, view: LoadingView, navigate: (url: string) => void): () => void {
  let timers: ReturnType<typeof setTimeout>[] = [];
  return () => {
    timers.forEach(clearTimeout);
    timers = [];
    view.setStalled(false);
    view.setHint(HINT_CONNECTING);
    if (!target.startsWith("https://")) {
      view.setHint(invalidHint(target));
      return;
    }
    // Only while this page is still shown can these fire: once the target
    // paints, the page and its timers are gone.
    timers.push(setTimeout(() => view.setHint(HINT_SLOW), SLOW_MS));
    timers.push(
      setTimeout(() => {
        view.setHint(HINT_STALLED);
        view.setStalled(true);
      }, STALLED_MS),
    );
    navigate(target);
  };
}

export interface AnimControl {
  resume(): void;
  stopOnFirstFrame(): void;
}

/**
 * Plays the animation in `area` (SVG, looping, at once). Throws when the player
 * or the data is missing or the player cannot build the drawing; a later
 * drawing failure calls `onFail` after the animation is taken down.
 */
export function playAnimation(
  area: HTMLElement,
  player: LottiePlayer | undefined,
  data: unknown,
  onFail: (err: unknown) => void,
): AnimControl {
  if (!player || typeof player.loadAnimation !== "function") throw new Error("vector player missing");
  if (!data || typeof data !== "object") throw new Error("KITRA_LOADING_ANIM missing");
  let anim: AnimationItem | null = null;
  try {
    anim = player.loadAnimation({ container: area, renderer: "svg", loop: true, autoplay: true, animationData: data });
    // The player reports a bad drawing through an event it fires before it returns.
    if (!anim.isLoaded) throw new Error("animation did not load");
  } catch (e) {
    anim?.destroy();
    area.replaceChildren();
    throw e;
  }
  const live = anim;
  live.addEventListener("error", (e) => {
    live.destroy();
    area.replaceChildren();
    onFail(e);
  });
  return {
    resume: () => live.play(),
    stopOnFirstFrame: () => live.goToAndStop(0, true),
  };
}

export interface PageEnv {
  doc: Document;
  location: Pick<Location, "search" | "replace">;
  player?: LottiePlayer;
  animData?: unknown;
}

/** Wires the page: animation first (optional), then the forwarding. */
export function startLoadingPage(env: PageEnv): void {
  const { doc } = env;
  const area = doc.getElementById("anim") as HTMLElement;
  const hint = doc.getElementById("hint") as HTMLElement;
  const retry = doc.getElementById("retry") as HTMLButtonElement;

  let anim: AnimControl | null = null;
  const fallBack = (e: unknown) => {
    anim = null;
    doc.body.classList.remove("animated");
    console.error(ANIM_FAILED, e);
  };
  try {
    anim = playAnimation(area, env.player, env.animData, fallBack);
    doc.body.classList.add("animated");
  } catch (e) {
    fallBack(e);
  }

  const view: LoadingView = {
    setHint: (text) => {
      hint.textContent = text;
    },
    setStalled: (stalled) => {
      doc.body.classList.toggle("stalled", stalled);
      if (stalled) anim?.stopOnFirstFrame();
      else anim?.resume();
    },
  };
  // Replacing leaves no history entry: going back never lands on this page.
  const connect = connector(targetOf(env.location.search), view, (url) => env.location.replace(url));
  retry.addEventListener("click", connect);
  connect();
}
