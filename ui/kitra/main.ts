// Entry of kitra-loading.html; the player and the drawing are page globals set
// by the two plain scripts the page loads before this module.
import type { LottiePlayer } from "lottie-web";
import { startLoadingPage } from "./loading";

declare global {
  interface Window {
    lottie?: LottiePlayer;
    KITRA_LOADING_ANIM?: unknown;
  }
}

startLoadingPage({ doc: document, location: window.location, player: window.lottie, animData: window.KITRA_LOADING_ANIM });
