import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DismissBatchButton } from "../board/DismissBatchButton";
import { hosted, resetHosted } from "../shell/hosted";
import { deferred, installBridge, settle } from "../test/fakeBridge";
import { InspirationCard, TARGET_KEY } from "./InspirationCard";
import { ARTWORK_KEY, POSTER_KEY } from "./lookups";
import { MediaCard } from "./MediaCard";
import { MusicCard } from "./MusicCard";

const SONGS = [
  { uuid: "s1", title: "晴天", artist: "周杰伦", in_vault: true },
  { uuid: "s2", title: "Yesterday", artist: null, in_vault: false },
];

beforeEach(() => {
  // Every song and poster is known, so no test reaches the outside services.
  localStorage.setItem(
    ARTWORK_KEY,
    JSON.stringify({ "晴天::周杰伦": { artwork: null, album: null }, "Yesterday::": { artwork: null, album: null } }),
  );
  localStorage.setItem(POSTER_KEY, JSON.stringify({ "沙丘2": { artwork: "bad://poster", title: "Dune: Part Two" }, 三体: null }));
  vi.stubGlobal("fetch", vi.fn(() => Promise.reject(new Error("no network in tests"))));
});
afterEach(() => {
  resetHosted();
  vi.unstubAllGlobals();
});

function bridge(list: Record<string, unknown[]>) {
  return installBridge({
    get_harvest: ({ keys }) => Object.fromEntries((keys as string[]).map((k) => [k, list[k] ?? []])),
    mark_listened: () => null,
    dismiss_batch: ({ uuids }) => (uuids as string[]).length,
    undismiss_batch: () => 1,
    "plugin:opener|open_url": () => null,
    open_app: () => null,
  });
}

describe("harvest cards", () => {
  it("asks for its own list, shows loading, count and the empty text", async () => {
    const fake = installBridge();
    const answer = deferred<unknown>();
    fake.handlers.get_harvest = () => answer.promise;
    render(<MusicCard />);
    expect(screen.getByText("加载中…")).toBeTruthy();
    expect(screen.getByTestId("harvest-count").textContent).toBe("—");
    expect(fake.callsOf("get_harvest")).toEqual([{ keys: ["music"] }]);
    await act(async () => answer.resolve({ music: [] }));
    expect(screen.getByText("还没攒到歌")).toBeTruthy();
    expect(screen.getByTestId("harvest-count").textContent).toBe("0");
  });

  it("marks a song heard and drops it only when that succeeded", async () => {
    const fake = bridge({ music: SONGS });
    render(<MusicCard />);
    await act(settle);
    expect(screen.getAllByTestId("song-tile")).toHaveLength(2);
    expect(screen.getByText("—")).toBeTruthy(); // the artist-less song
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.handlers.mark_listened = () => Promise.reject("disk full");
    await act(async () => fireEvent.click(screen.getAllByTitle("听过了,从列表移除")[0]));
    expect(screen.getAllByTestId("song-tile")).toHaveLength(2);
    expect(log).toHaveBeenCalledWith("[mark_listened]", "disk full");
    fake.handlers.mark_listened = () => null;
    await act(async () => fireEvent.click(screen.getAllByTitle("听过了,从列表移除")[0]));
    expect(fake.callsOf("mark_listened").at(-1)).toEqual({ uuid: "s1", value: true });
    expect(screen.getAllByTestId("song-tile")).toHaveLength(1);
    expect(screen.getByTestId("harvest-count").textContent).toBe("1");
  });

  it.each([
    ["netease:12345", "netease_search_play", { term: "12345" }],
    ["music://itunes.apple.com/cn/album/x?i=1", "apple_music_open_play", { url: "music://itunes.apple.com/cn/album/x?i=1" }],
    [null, "plugin:opener|open_url", { url: "https://music.163.com/#/search/m/?s=%E6%99%B4%E5%A4%A9&type=1" }],
  ])("plays %s through %s", async (found, command, args) => {
    const fake = bridge({ music: SONGS.slice(0, 1) });
    fake.handlers.find_music = () => found;
    fake.handlers.netease_search_play = () => null;
    fake.handlers.apple_music_open_play = () => Promise.reject("no Music app");
    render(<MusicCard />);
    await act(settle);
    await act(async () => fireEvent.click(screen.getByTitle("播放(网易云优先,全自动)")));
    await act(settle);
    expect(fake.callsOf("find_music")).toEqual([{ title: "晴天", artist: "周杰伦" }]);
    expect(fake.callsOf(command)).toEqual([args]);
  });

  it("clears the whole card with a 5 s undo that asks for the list again", async () => {
    hosted.DismissBatchButton = DismissBatchButton;
    const fake = bridge({ music: SONGS });
    render(<MusicCard />);
    await act(settle);
    await act(async () => fireEvent.click(screen.getByTitle("清空整个「音乐」(本批) · 5 秒内可撤销")));
    expect(fake.callsOf("dismiss_batch")).toEqual([{ uuids: ["s1", "s2"] }]);
    expect(screen.getByText("已清空 2 条")).toBeTruthy();
    expect(screen.queryAllByTestId("song-tile")).toHaveLength(0);
    await act(async () => fireEvent.click(screen.getByText("↩ 撤销")));
    await act(settle);
    expect(fake.callsOf("undismiss_batch")).toEqual([{ uuids: ["s1", "s2"] }]);
    expect(fake.callsOf("get_harvest")).toHaveLength(2);
    expect(screen.getAllByTestId("song-tile")).toHaveLength(2);
  });

  it("shows media posters, falls back to the title, and opens the detail dialog", async () => {
    const fake = bridge({
      media: [
        { uuid: "m1", image_path: "/v/attachments/m1.png", caption: "想看:沙丘2", obsidian_uri: "obsidian://m1" },
        { uuid: "m2", image_path: "/v/attachments/m2.png", caption: "三体", obsidian_uri: null },
      ],
    });
    render(<MediaCard />);
    await act(settle);
    const [dune, three] = screen.getAllByTestId("media-tile");
    fireEvent.error(dune.querySelector("img")!);
    expect(within(dune).getAllByText("Dune: Part Two").length).toBeGreaterThan(0);
    expect(within(three).getAllByText("三体").length).toBe(2); // gradient title and tile title

    fireEvent.click(dune);
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("想看 · 详情")).toBeTruthy();
    await act(async () => fireEvent.click(within(dialog).getByText("去 B 站搜「Dune: Part T」")));
    await act(async () => fireEvent.click(within(dialog).getByText("在 Obsidian 打开")));
    expect(fake.callsOf("plugin:opener|open_url")).toEqual([
      { url: "https://search.bilibili.com/all?keyword=Dune%3A%20Part%20Two" },
      { url: "obsidian://m1" },
    ]);
    await act(async () => fireEvent.click(within(dialog).getByText("✓ 看过了,移出列表")));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getAllByTestId("media-tile")).toHaveLength(1);

    fireEvent.click(screen.getByTestId("media-tile"));
    expect(within(screen.getByRole("dialog")).queryByText("在 Obsidian 打开")).toBeNull();
  });

  it("sends an inspiration click where the stored choice says", async () => {
    const fake = bridge({
      inspiration: [{ uuid: "i1", image_path: "/v/a/i1.png", caption: "灵感: 海报配色", obsidian_uri: "obsidian://i1" }],
    });
    fake.handlers["plugin:opener|open_url"] = ({ url }) =>
      String(url).startsWith("eagle:") ? Promise.reject("no handler") : null;
    render(<InspirationCard />);
    await act(settle);
    const tile = () => screen.getByTestId("inspiration-tile");

    await act(async () => fireEvent.click(tile()));
    fireEvent.click(screen.getByLabelText("点灵感图跳到"));
    expect(screen.getByRole("menuitemradio", { name: /Obsidian/ }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByRole("menuitemradio", { name: /Eagle/ }));
    expect(localStorage.getItem(TARGET_KEY)).toBe("eagle");
    await act(async () => fireEvent.click(tile()));
    await act(settle);
    expect(fake.callsOf("open_app")).toEqual([{ name: "Eagle" }]);

    fireEvent.click(screen.getByLabelText("点灵感图跳到"));
    fireEvent.click(screen.getByRole("menuitemradio", { name: /Pinterest/ }));
    await act(async () => fireEvent.click(tile()));
    fireEvent.click(screen.getByLabelText("点灵感图跳到"));
    fireEvent.click(screen.getByRole("menuitemradio", { name: /Photos/ }));
    await act(async () => fireEvent.click(tile()));
    await act(settle);
    expect(fake.callsOf("plugin:opener|open_url").map((a) => a.url)).toEqual([
      "obsidian://i1",
      "eagle://search?q=%E6%B5%B7%E6%8A%A5%E9%85%8D%E8%89%B2",
      "https://www.pinterest.com/search/pins/?q=%E6%B5%B7%E6%8A%A5%E9%85%8D%E8%89%B2",
    ]);
    expect(fake.callsOf("open_app")).toEqual([{ name: "Eagle" }, { name: "Photos" }]);
  });
});
