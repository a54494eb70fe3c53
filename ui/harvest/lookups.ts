// The page's own look-ups and outside pages for the harvest cards: song
// artwork and posters (cached in local storage, misses included), the search
// pages a card opens, and the texts cut from captions for them.
import { outsideBase } from "../kit/bridge";

export const HOSTS = {
  itunes: outsideBase("ITUNES_SEARCH", "https://itunes.apple.com"),
  jikan: outsideBase("JIKAN", "https://api.jikan.moe"),
  netease: "https://music.163.com",
  bilibili: "https://search.bilibili.com",
  douban: "https://search.douban.com",
  xueqiu: "https://xueqiu.com",
  pinterest: "https://www.pinterest.com",
  eastmoney: outsideBase("EASTMONEY_QUOTE", "https://push2.eastmoney.com"),
};

export const ARTWORK_KEY = "veskshots-itunes-meta";
export const POSTER_KEY = "veskshots-poster-meta";

/** The first n characters (code points, so CJK and emoji are not split). */
export function firstChars(s: string, n: number): string {
  return Array.from(s).slice(0, n).join("");
}

/** A stored object; anything unreadable counts as empty. */
export function readStore<T>(key: string): Record<string, T> {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(key) ?? "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, T>) : {};
  } catch {
    return {};
  }
}

function remember<T>(key: string, name: string, value: T): void {
  const all = readStore<T>(key);
  all[name] = value;
  try {
    localStorage.setItem(key, JSON.stringify(all));
  } catch {
    // A full storage only costs a repeated look-up.
  }
}

const q = encodeURIComponent;

export const pages = {
  netease: (title: string) => `${HOSTS.netease}/#/search/m/?s=${q(title)}&type=1`,
  bilibili: (term: string) => `${HOSTS.bilibili}/all?keyword=${q(term)}`,
  douban: (term: string) => `${HOSTS.douban}/search?q=${q(term)}`,
  xueqiu: (term: string) => `${HOSTS.xueqiu}/k?q=${q(term)}`,
  pinterest: (term: string) => `${HOSTS.pinterest}/search/pins/?q=${q(term)}`,
};

interface ItunesResult {
  artworkUrl100?: string;
  collectionName?: string;
  trackName?: string;
}

/** The first result of an iTunes Search; null when none (or the request failed). */
async function itunes(params: Record<string, string>): Promise<ItunesResult | null> {
  const url = `${HOSTS.itunes}/search?${new URLSearchParams(params).toString()}`;
  const res = await fetch(url);
  if (!res.ok) return null;
  const body = (await res.json()) as { results?: ItunesResult[] };
  return body.results?.[0] ?? null;
}

const big = (url: string) => url.replace("100x100", "600x600");

export interface Artwork {
  artwork: string | null;
  album: string | null;
}

export const artworkKey = (title: string, artist: string | null) => `${title}::${artist ?? ""}`;

export function cachedArtwork(title: string, artist: string | null): Artwork | undefined {
  return readStore<Artwork>(ARTWORK_KEY)[artworkKey(title, artist)];
}

/** A song's artwork: the cn store first, then the us store. Network failures are not cached. */
export async function lookupArtwork(title: string, artist: string | null): Promise<Artwork> {
  const known = cachedArtwork(title, artist);
  if (known) return known;
  const term = artist ? `${title} ${artist}` : title;
  let found: Artwork = { artwork: null, album: null };
  for (const country of ["cn", "us"]) {
    const r = await itunes({ term, entity: "song", limit: "1", country });
    if (r) {
      found = { artwork: r.artworkUrl100 ? big(r.artworkUrl100) : null, album: r.collectionName ?? null };
      break;
    }
  }
  remember(ARTWORK_KEY, artworkKey(title, artist), found);
  return found;
}

const NOISE_WORDS = ["抖音视频", "动漫安利", "想找来看", "想看", "想找", "video", "推荐", "安利", "新番"];

/** The caption reduced to what a poster search can use; empty when nothing is left. */
export function cleanCaption(caption: string): string {
  let s = caption;
  for (const w of NOISE_WORDS) s = s.replace(new RegExp(w, "gi"), "");
  s = s.replace(/[,。:;.！!?？]+/g, " ").trim();
  return firstChars(s, 30).trim();
}

export interface Poster {
  artwork: string;
  title: string;
}

export function cachedPoster(caption: string): Poster | null | undefined {
  const key = cleanCaption(caption);
  if (!key) return null;
  return readStore<Poster | null>(POSTER_KEY)[key];
}

/** A film's or show's poster: iTunes (jp, cn, us; movie then season), then the anime search. */
export async function lookupPoster(caption: string): Promise<Poster | null> {
  const term = cleanCaption(caption);
  if (!term) return null;
  const stored = readStore<Poster | null>(POSTER_KEY);
  if (term in stored) return stored[term];
  let found: Poster | null = null;
  search: for (const country of ["jp", "cn", "us"]) {
    for (const entity of ["movie", "tvSeason"]) {
      const r = await itunes({ term, entity, limit: "1", country });
      if (r?.artworkUrl100) {
        found = { artwork: big(r.artworkUrl100), title: r.trackName ?? r.collectionName ?? "" };
        break search;
      }
    }
  }
  if (!found) {
    const res = await fetch(`${HOSTS.jikan}/v4/anime?${new URLSearchParams({ q: term, limit: "1", sfw: "true" })}`);
    if (res.ok) {
      const body = (await res.json()) as {
        data?: { images?: { jpg?: { large_image_url?: string; image_url?: string } }; title_english?: string; title?: string }[];
      };
      const a = body.data?.[0];
      const image = a?.images?.jpg?.large_image_url ?? a?.images?.jpg?.image_url;
      if (a && image) found = { artwork: image, title: a.title_english ?? a.title ?? "" };
    }
  }
  remember(POSTER_KEY, term, found);
  return found;
}

/** The media tile's title: the poster's, else the caption without its leading tag. */
export function mediaTitle(caption: string, poster: Poster | null | undefined): string {
  if (poster?.title) return poster.title;
  return firstChars(caption.replace(/^(抖音视频|动漫安利|想看|想找|video)[:：]?/i, ""), 30);
}

/** What the media search pages are asked for. */
export function mediaSearchTerm(caption: string, poster: Poster | null | undefined): string {
  if (poster?.title) return poster.title;
  return firstChars(caption.replace(/^(.{0,15}?视频|动漫安利|抖音视频)[:：]?\s*/u, ""), 20);
}

/** What an inspiration tile searches for. */
export function inspirationTerm(caption: string): string {
  return firstChars(caption.replace(/^(灵感|设计|参考|截图|想存)[:：]?\s*/, ""), 20).trim();
}

/** A calendar entry's title: the caption up to its first stop, at most 40 characters. */
export function calendarTitle(caption: string): string {
  return firstChars(caption.split(/[，。,．;:；！「]/)[0], 40);
}
