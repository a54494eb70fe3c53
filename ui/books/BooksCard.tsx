// The "想读" desktop card: books seen in screenshots with their covers, the
// month's WeRead reading time, the highlight sync button and a detail view.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { convertFileSrc, errorText, invoke } from "../kit/bridge";
import type { WereadBook, WereadReadStats } from "../kit/commands";
import { openExternal } from "../kit/opener";
import { NoteEditor } from "../notes/NoteEditor";
import { hosted } from "../shell/hosted";
import { displayTitle, lookupCover, readingLine, type CoverInfo } from "./covers";

export interface BookItem {
  uuid: string;
  image_path?: string | null;
  caption: string;
  status?: string | null;
}

export const KINDLE_JP_BASE = "https://www.amazon.co.jp";
export const DOUBAN_BOOK_BASE = "https://book.douban.com";
const SYNC_RESET_MS = 5000;
const PANEL_COLOURS = ["bg-mint", "bg-blush", "bg-butter", "bg-sky", "bg-lilac", "bg-peach"];

function asBooks(list: unknown): BookItem[] {
  return Array.isArray(list)
    ? list.filter((b): b is BookItem => !!b && typeof b === "object" && typeof (b as BookItem).uuid === "string")
    : [];
}

type SyncState = { state: "idle" | "running" | "done" | "error"; message: string };

function SyncButton() {
  const [sync, setSync] = useState<SyncState>({ state: "idle", message: "" });
  const running = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => clearTimeout(timer.current ?? undefined), []);

  const run = async () => {
    if (running.current) return;
    running.current = true;
    clearTimeout(timer.current ?? undefined);
    setSync({ state: "running", message: "同步中…" });
    let next: SyncState;
    try {
      const s = await invoke("weread_sync_highlights");
      const written = s.books > 0 ? `${s.books} 本 · ${s.highlights} 条划线` : "无新划线";
      // Books whose note could not be written stay unsynced: never a plain ✓.
      next = s.errors
        ? { state: "error", message: `✕ ${s.books > 0 ? written + " · " : ""}${s.errors} 本没写进知识库` }
        : { state: "done", message: "✓ " + written };
    } catch {
      next = { state: "error", message: "✕ 失败" };
    }
    running.current = false;
    setSync(next);
    timer.current = setTimeout(() => {
      setSync({ state: "idle", message: "" });
    }, SYNC_RESET_MS);
  };

  return (
    <button
      type="button"
      title="同步微信读书划线到 Obsidian(wiki/Books/)"
      className="rounded-full px-2 py-0.5 text-[11px] text-ink-soft hover:bg-pebble/60"
      onClick={(e) => {
        e.stopPropagation();
        void run();
      }}
    >
      {sync.state === "idle" ? "⇄ 划线" : sync.message}
    </button>
  );
}

export function BooksCard() {
  const [books, setBooks] = useState<BookItem[] | null>(null);
  const [stats, setStats] = useState<WereadReadStats | null>(null);

  const load = () => {
    invoke("get_harvest", { keys: ["books"] }).then(
      (h) => setBooks(asBooks(h?.books)),
      (e) => console.error("[books]", errorText(e)),
    );
  };
  useEffect(() => {
    load();
    invoke("weread_read_stats").then(setStats, () => {});
  }, []);

  const remove = (uuid: string) => setBooks((list) => (list ?? []).filter((b) => b.uuid !== uuid));
  const line = readingLine(stats);
  const Dismiss = hosted.DismissBatchButton;

  return (
    <div className="group flex h-full flex-col rounded-2xl bg-surface p-3 text-ink">
      <div className="flex items-center gap-2 text-[12px]">
        <span className="font-medium">想读的书</span>
        <SyncButton />
        <span className="flex-1" />
        {Dismiss && books && (
          <Dismiss uuids={books.map((b) => b.uuid)} label="想读的书" onDismissed={() => setBooks([])} onUndo={load} />
        )}
        <span className="text-ink-muted">{books ? books.length : "—"}</span>
      </div>
      {line && <div className="mt-1 text-[11px] text-ink-muted">{line}</div>}
      <div className="mt-2 min-h-0 flex-1">
        {books === null ? (
          <div className="text-[12px] text-ink-muted">加载中…</div>
        ) : books.length === 0 ? (
          <div className="text-[12px] text-ink-muted">还没攒到书</div>
        ) : (
          <div className="flex h-full gap-2 overflow-x-auto">
            {books.map((b, i) => (
              <BookTile key={b.uuid} book={b} colour={PANEL_COLOURS[i % PANEL_COLOURS.length]} onGone={() => remove(b.uuid)} />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

function BookTile({ book, colour, onGone }: { book: BookItem; colour: string; onGone: () => void }) {
  const [info, setInfo] = useState<CoverInfo | null>(null);
  const [status, setStatus] = useState<string | null>(book.status ?? null);
  const [broken, setBroken] = useState(false);
  const [open, setOpen] = useState(false);
  const [weread, setWeread] = useState<WereadBook | null>(null);

  useEffect(() => {
    let live = true;
    setInfo(null);
    lookupCover(book.caption).then((i) => live && setInfo(i));
    return () => {
      live = false;
    };
  }, [book.caption]);

  const title = displayTitle(book.caption, info);
  const searchTitle = info?.title || book.caption.slice(0, 20);

  const markDone = () => {
    invoke("mark_listened", { uuid: book.uuid, value: true }).catch((e) => console.error("[mark_listened]", errorText(e)));
    onGone();
  };

  const openDetail = () => {
    setOpen(true);
    invoke("weread_search_book", { title: searchTitle }).then(
      (hit) => hit?.deep_link && setWeread(hit),
      () => {},
    );
  };

  const cover = (cls: string) =>
    info?.cover && !broken ? (
      <img src={info.cover} alt={title} className={`${cls} object-cover`} onError={() => setBroken(true)} />
    ) : (
      <div className={`${cls} ${colour} flex items-center justify-center p-1 text-center text-[11px] text-ink-soft`}>{title}</div>
    );

  return (
    <div
      className="group/tile relative flex w-20 shrink-0 cursor-pointer flex-col"
      title={info?.isbn ? `ISBN: ${info.isbn}` : title}
      onClick={openDetail}
    >
      <div className="relative aspect-[5/7] w-full overflow-hidden rounded-md">
        {cover("h-full w-full")}
        {status === "reading" && (
          <span className="absolute left-1 top-1 rounded bg-ok px-1 text-[10px] text-white">在读</span>
        )}
        <div className="absolute right-1 top-1 hidden gap-1 group-hover/tile:flex">
          <NoteEditor uuid={book.uuid} className="relative" />
          <button
            type="button"
            title="读过了 / 不想读了"
            className="h-5 w-5 rounded-full bg-surface/90 text-[11px]"
            onClick={(e) => {
              e.stopPropagation();
              markDone();
            }}
          >
            ✓
          </button>
        </div>
      </div>
      <div className="mt-1 truncate text-[11px]">{title}</div>
      {info?.author && <div className="truncate text-[10px] text-ink-muted">{info.author}</div>}
      {open && (
        <BookDetail
          book={book}
          title={title}
          info={info}
          cover={cover("h-40 w-28 rounded-md")}
          status={status}
          weread={weread}
          searchTitle={searchTitle}
          onStatus={(s) => {
            setStatus(s);
            if (s === "finished") {
              setOpen(false);
              onGone();
            }
          }}
          onRemove={() => {
            setOpen(false);
            markDone();
          }}
          onClose={() => setOpen(false)}
        />
      )}
    </div>
  );
}

const CHOICES: { label: string; value: string | null }[] = [
  { label: "想读", value: null },
  { label: "在读", value: "reading" },
  { label: "读过", value: "finished" },
];

function BookDetail(p: {
  book: BookItem;
  title: string;
  info: CoverInfo | null;
  cover: ReactNode;
  status: string | null;
  weread: WereadBook | null;
  searchTitle: string;
  onStatus: (s: string | null) => void;
  onRemove: () => void;
  onClose: () => void;
}) {
  const choose = (value: string | null) => {
    invoke("set_book_status", { uuid: p.book.uuid, status: value }).then(
      () => p.onStatus(value),
      (e) => console.error("[book_status]", errorText(e)),
    );
  };
  const open = (url: string) => void openExternal(url).catch((e) => console.error("[books]", errorText(e)));
  const douban = p.info?.isbn
    ? `${DOUBAN_BOOK_BASE}/isbn/${p.info.isbn}`
    : `${DOUBAN_BOOK_BASE}/subject_search?search_text=${encodeURIComponent(p.searchTitle)}`;

  return createPortal(
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-ink/40"
      onClick={(e) => {
        e.stopPropagation();
        p.onClose();
      }}
    >
      <div
        role="dialog"
        className="flex max-h-[85vh] w-[760px] max-w-[92vw] gap-4 overflow-hidden rounded-2xl bg-surface p-4 text-ink"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="flex w-1/2 items-center justify-center overflow-hidden rounded-lg bg-surface-dim">
          {p.book.image_path ? (
            <img src={convertFileSrc(p.book.image_path)} alt="" className="max-h-[75vh] object-contain" />
          ) : (
            <span className="text-[12px] text-ink-muted">原截图缺失</span>
          )}
        </div>
        <div className="flex w-1/2 flex-col gap-2 overflow-y-auto">
          <div className="flex items-center">
            <h2 className="flex-1 text-[14px] font-medium">想读 · 详情</h2>
            <button type="button" className="text-ink-muted" onClick={p.onClose}>
              ✕
            </button>
          </div>
          {p.cover}
          <div className="text-[14px] font-medium">{p.title}</div>
          {p.info?.author && <div className="text-[12px] text-ink-soft">{p.info.author}</div>}
          <div className="flex gap-1">
            {CHOICES.map((c) =>
              c.value === p.status ? (
                <span key={c.label} className="rounded-full bg-ink px-2 py-0.5 text-[12px] text-surface">
                  {"✓ " + c.label}
                </span>
              ) : (
                <button
                  key={c.label}
                  type="button"
                  className="rounded-full bg-pebble px-2 py-0.5 text-[12px] hover:bg-pebble/70"
                  onClick={() => choose(c.value)}
                >
                  {c.label}
                </button>
              ),
            )}
          </div>
          <p className="whitespace-pre-wrap text-[12px] text-ink-soft">{p.book.caption}</p>
          <div className="mt-auto flex flex-wrap gap-2 text-[12px]">
            {p.weread && (
              <button type="button" className="rounded-md bg-accent px-2 py-1 text-white" onClick={() => open(p.weread!.deep_link)}>
                📖 在微信读书打开
              </button>
            )}
            <button
              type="button"
              className="rounded-md bg-pebble px-2 py-1"
              onClick={() => open(`${KINDLE_JP_BASE}/s?k=${encodeURIComponent(p.title)}&i=digital-text`)}
            >
              Kindle(日亚)搜这本
            </button>
            <button type="button" className="rounded-md bg-pebble px-2 py-1" onClick={() => open(douban)}>
              豆瓣详情页
            </button>
            <button type="button" className="rounded-md bg-blush px-2 py-1" onClick={p.onRemove}>
              ✕ 不想读了,移出
            </button>
          </div>
        </div>
      </div>
    </div>,
    document.body,
  );
}
