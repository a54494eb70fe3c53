import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../test/fakeBridge";
import { COVER_CACHE_KEY, cleanTitle, displayTitle, lookupCover, readingLine } from "./covers";

describe("cleanTitle", () => {
  it.each([
    ["想读《三体》", "三体"],
    ["推荐这本书:活着。余华", "活着 余华"],
    ["印刷质量好的新书【百年孤独】", "百年孤独"],
    ["想读好书", ""],
    ["一".repeat(40), "一".repeat(30)],
  ])("%s → %s", (caption, want) => expect(cleanTitle(caption)).toBe(want));
});

describe("displayTitle", () => {
  // Title marks go only as a pair: never one without the other.
  it.each([
    ["想读:《活着》", "活着"],
    ["《活着》", "活着"],
    ["《活着》很好看", "《活着》很好看"],
    ["推荐《活着》和《兄弟》", "《活着》和《兄弟》"],
    ["想读 百年孤独", "百年孤独"],
    ["一".repeat(40), "一".repeat(30)],
  ])("%s → %s", (caption, want) => expect(displayTitle(caption, null)).toBe(want));

  it("prefers the looked-up title", () => {
    expect(displayTitle("x", { cover: "", title: "活着", author: "", isbn: "" })).toBe("活着");
  });
});

it.each([
  [null, null],
  [{ total_read_time: 0, read_days: 3 }, null],
  [{ total_read_time: 3725, read_days: 4 }, "本月已读 1 时 2 分 · 4 天 · 微信读书"],
])("readingLine(%j)", (stats, want) => expect(readingLine(stats)).toBe(want));

describe("lookupCover", () => {
  const fetchMock = vi.fn();
  beforeEach(() => {
    localStorage.clear();
    fetchMock.mockReset();
    vi.stubGlobal("fetch", fetchMock);
  });
  afterEach(() => vi.unstubAllGlobals());

  it("falls from Douban without pic to WeRead without cover to the catalogues, and caches", async () => {
    const fake = installBridge({
      fetch_douban_book_cover: () => ({ pic: "", title: "x", url: "", id: "", author: "" }),
      weread_search_book: () => ({ title: "t", author: "", cover: "", deep_link: "", rating: null }),
    });
    fetchMock.mockResolvedValueOnce(
      new Response(
        JSON.stringify({
          items: [
            {
              volumeInfo: {
                title: "Dune",
                authors: ["Frank Herbert", "X"],
                imageLinks: { thumbnail: "http://books.g/c?id=1&zoom=1&edge=curl" },
                industryIdentifiers: [
                  { type: "ISBN_10", identifier: "10" },
                  { type: "ISBN_13", identifier: "13" },
                ],
              },
            },
          ],
        }),
      ),
    );
    const info = await lookupCover("想读 Dune");
    expect(info).toEqual({ cover: "https://books.g/c?id=1&zoom=2", title: "Dune", author: "Frank Herbert, X", isbn: "13" });
    expect(fetchMock.mock.calls[0][0]).toBe("https://www.googleapis.com/books/v1/volumes?q=Dune&maxResults=1");
    expect(JSON.parse(localStorage.getItem(COVER_CACHE_KEY)!)).toEqual({ Dune: info });
    expect(fake.callsOf("fetch_douban_book_cover")).toEqual([{ title: "Dune" }]);
  });

  it("stores a miss as null and never looks it up again", async () => {
    const fake = installBridge({ fetch_douban_book_cover: () => Promise.reject("boom"), weread_search_book: () => null });
    fetchMock.mockResolvedValueOnce(new Response("{}")).mockResolvedValueOnce(new Response(JSON.stringify({ docs: [{}] })));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await lookupCover("无名")).toBeNull();
    expect(warn).toHaveBeenCalledWith("[douban book cover]", "boom");
    expect(JSON.parse(localStorage.getItem(COVER_CACHE_KEY)!)).toEqual({ 无名: null });
    expect(await lookupCover("无名")).toBeNull();
    expect(fake.calls).toHaveLength(2);
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });

  it("takes an Open Library cover by its id, and an empty title looks nothing up", async () => {
    installBridge({ fetch_douban_book_cover: () => null, weread_search_book: () => null });
    fetchMock
      .mockRejectedValueOnce(new Error("offline"))
      .mockResolvedValueOnce(new Response(JSON.stringify({ docs: [{ title: "T", cover_i: 42, author_name: ["A"], isbn: ["9"] }] })));
    expect(await lookupCover("T")).toEqual({ cover: "https://covers.openlibrary.org/b/id/42-L.jpg", title: "T", author: "A", isbn: "9" });
    expect(await lookupCover("想读")).toBeNull();
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });
});
