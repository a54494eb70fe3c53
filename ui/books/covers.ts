// Cover information for the books card: caption cleaning, the local-storage
// cache, and the lookup chain (Douban, WeRead, then two public catalogues).
import { errorText, invoke, outsideBase } from "../kit/bridge";

export interface CoverInfo {
  cover: string;
  title: string;
  author: string;
  isbn: string;
}

export const COVER_CACHE_KEY = "veskshots-book-cover-v3";

export const GOOGLE_BOOKS_BASE = outsideBase("GOOGLE_BOOKS", "https://www.googleapis.com");
export const OPEN_LIBRARY_BASE = outsideBase("OPEN_LIBRARY", "https://openlibrary.org");
export const OPEN_LIBRARY_COVERS = "https://covers.openlibrary.org";

const NOISE = /想读|推荐|书评|这本书|这本|印刷质量好[内的]?|图书|新书|好书/g;

/** The caption cut down to a searchable title; "" when nothing is left. */
export function cleanTitle(caption: string): string {
  const t = caption
    .replace(NOISE, "")
    .replace(/^[《【「]/, "")
    .replace(/[》】」]$/, "")
    .replace(/[,。:;.]+/g, " ")
    .trim();
  return t.slice(0, 30).trim();
}

/** The title a tile shows: the looked-up one, else the caption tidied. */
export function displayTitle(caption: string, info: CoverInfo | null): string {
  if (info?.title) return info.title;
  const t = caption.replace(/^(想读|推荐)[:：]?\s*/, "");
  // Title marks come off only as the pair around the whole text: one taken
  // off alone leaves its partner dangling (「活着》很好看」).
  const whole = /^《[:：]?\s*([^《》]*)》$/.exec(t);
  return (whole ? whole[1] : t).slice(0, 30);
}

type Cache = Record<string, CoverInfo | null>;

export function readCache(): Cache {
  try {
    const v = JSON.parse(localStorage.getItem(COVER_CACHE_KEY) ?? "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Cache) : {};
  } catch {
    return {};
  }
}

function remember(title: string, info: CoverInfo | null) {
  const cache = readCache();
  cache[title] = info;
  try {
    localStorage.setItem(COVER_CACHE_KEY, JSON.stringify(cache));
  } catch {
    // A full storage only costs a repeated lookup.
  }
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");

// The two back-end sources answer a picture field, a title and an author.
function fromCommand(ask: (title: string) => Promise<{ title: string; author: string } | null>, pic: "pic" | "cover", tag: string) {
  return async (title: string): Promise<CoverInfo | null> => {
    try {
      const hit = (await ask(title)) as Record<string, string> | null;
      if (hit?.[pic]) return { cover: hit[pic], title: hit.title || title, author: hit.author || "", isbn: "" };
    } catch (e) {
      console.warn(tag, errorText(e));
    }
    return null;
  };
}

const fromDouban = fromCommand((title) => invoke("fetch_douban_book_cover", { title }), "pic", "[douban book cover]");
const fromWeread = fromCommand((title) => invoke("weread_search_book", { title }), "cover", "[weread cover]");

async function fetchJson(url: string): Promise<unknown> {
  try {
    const r = await fetch(url);
    return r.ok ? await r.json() : null;
  } catch {
    return null;
  }
}

async function fromGoogleBooks(title: string): Promise<CoverInfo | null> {
  const body = (await fetchJson(
    `${GOOGLE_BOOKS_BASE}/books/v1/volumes?q=${encodeURIComponent(title)}&maxResults=1`,
  )) as { items?: { volumeInfo?: Record<string, unknown> }[] } | null;
  const info = body?.items?.[0]?.volumeInfo;
  const thumb = str((info?.imageLinks as Record<string, unknown> | undefined)?.thumbnail);
  if (!info || !thumb) return null;
  const ids = Array.isArray(info.industryIdentifiers) ? (info.industryIdentifiers as Record<string, unknown>[]) : [];
  const isbn = str(ids.find((i) => i.type === "ISBN_13")?.identifier) || str(ids.find((i) => i.type === "ISBN_10")?.identifier);
  return {
    cover: thumb.replace("http://", "https://").replace("&edge=curl", "").replace(/zoom=\d/, "zoom=2"),
    title: str(info.title),
    author: Array.isArray(info.authors) ? info.authors.join(", ") : "",
    isbn,
  };
}

async function fromOpenLibrary(title: string): Promise<CoverInfo | null> {
  const body = (await fetchJson(
    `${OPEN_LIBRARY_BASE}/search.json?q=${encodeURIComponent(title)}&limit=1&fields=title,cover_i,author_name,isbn`,
  )) as { docs?: Record<string, unknown>[] } | null;
  const doc = body?.docs?.[0];
  if (!doc || doc.cover_i === undefined || doc.cover_i === null) return null;
  return {
    cover: `${OPEN_LIBRARY_COVERS}/b/id/${String(doc.cover_i)}-L.jpg`,
    title: str(doc.title),
    author: Array.isArray(doc.author_name) ? doc.author_name.join(", ") : "",
    isbn: Array.isArray(doc.isbn) ? str(doc.isbn[0]) : "",
  };
}

/** Cover information for a caption: from the cache, else from the sources in turn. */
export async function lookupCover(caption: string): Promise<CoverInfo | null> {
  const title = cleanTitle(caption);
  if (!title) return null;
  const cache = readCache();
  if (title in cache) return cache[title];
  for (const source of [fromDouban, fromWeread, fromGoogleBooks, fromOpenLibrary]) {
    const info = await source(title);
    if (info) {
      remember(title, info);
      return info;
    }
  }
  remember(title, null);
  return null;
}

/** "本月已读 1 时 2 分 · 4 天 · 微信读书", or null when there is nothing to show. */
export function readingLine(stats: { total_read_time?: number; read_days?: number } | null): string | null {
  const total = stats?.total_read_time ?? 0;
  if (!(total > 0)) return null;
  const hours = Math.floor(total / 3600);
  const minutes = Math.round((total % 3600) / 60);
  return `本月已读 ${hours} 时 ${minutes} 分 · ${stats?.read_days ?? 0} 天 · 微信读书`;
}
