import { errorText, invoke } from "../kit/bridge";
import { openExternal } from "../kit/opener";
import { pages } from "./lookups";

/** Plays a song: NetEase when it knows the song, else the Music app, else the NetEase web search. */
export async function playSong(title: string, artist: string | null): Promise<void> {
  try {
    const found = await invoke("find_music", { title, artist: artist ?? null });
    if (typeof found === "string" && found.startsWith("netease:")) {
      await invoke("netease_search_play", { term: found.slice("netease:".length) });
    } else if (typeof found === "string" && found) {
      await invoke("apple_music_open_play", { url: found }).catch(() => {});
    } else {
      await openExternal(pages.netease(title));
    }
  } catch (e) {
    console.error("[play]", errorText(e));
  }
}
