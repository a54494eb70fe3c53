import { afterEach, describe, expect, it, vi } from "vitest";
import {
  ARTWORK_KEY,
  calendarTitle,
  cleanCaption,
  inspirationTerm,
  lookupArtwork,
  lookupPoster,
  mediaSearchTerm,
  mediaTitle,
  POSTER_KEY,
  readStore,
} from "./lookups";

type Reply = { results?: unknown[]; data?: unknown[] };
/** A fake fetch answering by the request's address; records what was asked. */
function fakeFetch(answer: (url: URL) => Reply | null) {
  const asked: URL[] = [];
  const fn = vi.fn(async (input: string) => {
    const url = new URL(input);
    asked.push(url);
    const body = answer(url);
    return { ok: body !== null, json: async () => body } as Response;
  });
  vi.stubGlobal("fetch", fn);
  return asked;
}

afterEach(() => vi.unstubAllGlobals());

describe("caption texts", () => {
  it.each([
    ["抖音视频:想看 流浪地球2。", "流浪地球2"],
    ["VIDEO 推荐!!三体?？", "三体"],
    ["想找来看 新番安利", ""],
    ["a".repeat(40), "a".repeat(30)],
  ])("cleans %s for the poster search", (caption, clean) => expect(cleanCaption(caption)).toBe(clean));

  it("cuts titles and search terms", () => {
    expect(mediaTitle("Video:   沙丘", null)).toBe("   沙丘");
    expect(mediaTitle("想看:" + "长".repeat(40), null)).toBe("长".repeat(30));
    expect(mediaTitle("anything", { artwork: "a", title: "Dune" })).toBe("Dune");
    expect(mediaSearchTerm("B站UP主推荐视频: 沙丘 解说", null)).toBe("沙丘 解说");
    expect(mediaSearchTerm("动漫安利:葬送的芙莉莲", null)).toBe("葬送的芙莉莲");
    expect(inspirationTerm("灵感: 极简海报配色参考图片集合很多很多很多很多")).toBe("极简海报配色参考图片集合很多很多很多很多");
    expect(inspirationTerm("设计：卡片阴影")).toBe("卡片阴影");
    expect(calendarTitle("WWDC 主题演讲，明天凌晨一点")).toBe("WWDC 主题演讲");
    expect(calendarTitle("发布会「新品」")).toBe("发布会");
    expect(calendarTitle("长".repeat(50))).toBe("长".repeat(40));
  });
});

describe("artwork and posters", () => {
  it("tries the us store after a cn miss and remembers the answer", async () => {
    const asked = fakeFetch((u) =>
      u.searchParams.get("country") === "us"
        ? { results: [{ artworkUrl100: "https://a/100x100bb.jpg", collectionName: "Album" }] }
        : { results: [] },
    );
    const art = await lookupArtwork("Song", "Singer");
    expect(art).toEqual({ artwork: "https://a/600x600bb.jpg", album: "Album" });
    expect(asked.map((u) => [u.pathname, u.searchParams.get("term"), u.searchParams.get("entity"), u.searchParams.get("country")])).toEqual([
      ["/search", "Song Singer", "song", "cn"],
      ["/search", "Song Singer", "song", "us"],
    ]);
    expect(readStore(ARTWORK_KEY)["Song::Singer"]).toEqual(art);
    await lookupArtwork("Song", "Singer");
    expect(asked).toHaveLength(2);
  });

  it("asks nothing for a caption made only of removable words", async () => {
    const asked = fakeFetch(() => ({ results: [] }));
    expect(await lookupPoster("想看,推荐。安利")).toBeNull();
    expect(asked).toHaveLength(0);
  });

  it("walks the stores in order, falls back to the anime search and caches a miss", async () => {
    const asked = fakeFetch((u) =>
      u.pathname === "/v4/anime" ? { data: [{ images: { jpg: { image_url: "https://j/x.jpg" } }, title: "Frieren" }] } : { results: [] },
    );
    expect(await lookupPoster("葬送的芙莉莲")).toEqual({ artwork: "https://j/x.jpg", title: "Frieren" });
    expect(asked.map((u) => `${u.searchParams.get("country")}/${u.searchParams.get("entity")}`).slice(0, 6)).toEqual([
      "jp/movie",
      "jp/tvSeason",
      "cn/movie",
      "cn/tvSeason",
      "us/movie",
      "us/tvSeason",
    ]);
    expect(asked[6].searchParams.get("sfw")).toBe("true");

    fakeFetch(() => ({ results: [], data: [] }));
    expect(await lookupPoster("没有这部")).toBeNull();
    expect(readStore(POSTER_KEY)).toHaveProperty("没有这部", null);
  });
});
