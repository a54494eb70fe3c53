import { useEffect, useRef, useState, type MouseEvent } from "react";
import { errorText, invoke } from "../kit/bridge";
import { HeaderBar } from "../kit/header";
import { modifierLabel } from "../kit/keys";
import { ToastStack, useToastQueue } from "../kit/toast";
import type { Classification, ClassificationMap } from "../shell/appState";
import { hosted, type ClusterReviewProps } from "../shell/hosted";
import { trimSpace } from "../taxonomy/clusters";
import { resolveCluster, useClusters } from "../taxonomy/store";
import type { ScreenshotItem } from "../kit/commands";
import {
  changeAction,
  DELETE_STRATEGY_KEY,
  filedCategories,
  filedUuids,
  isFiled,
  readLocal,
  reviewActions,
  reviewSummary,
} from "./model";
import { ReviewTile } from "./ReviewTile";

type Decision = "accept" | "delete";
/** A filed screenshot moved to another cluster: re-filed there on leaving. */
type Refile = { item: ScreenshotItem; to: string };

const BAR_BTN = "rounded-full px-2.5 py-1 text-[12px] font-medium text-ink hover:bg-pebble/60";

export function mergePrompt(count: number): string {
  return `合并 ${count} 张截图成一个事件,起个标题:\n(类似:"买机械键盘 / WWDC 2026 / 跟朋友讨论茶具")`;
}

export function mergeDone(count: number, path: string): string {
  return `✓ 已合并 ${count} 张 → 1 个事件\n${path}\n\n(已自动从 widget 隐藏 · 撤销可用 undismiss_batch)`;
}

/** The record of a screenshot moved by hand: the old reading under the new cluster, without error. */
function movedRecord(uuid: string, key: string, old: Classification | undefined): Classification {
  return {
    uuid,
    category: key,
    caption: old?.caption ?? null,
    entities: old?.entities ?? [],
    confidence: old?.confidence ?? "",
    priority: old?.priority ?? null,
    is_sensitive: old?.is_sensitive ?? null,
    music_title: old?.music_title ?? null,
    music_artist: old?.music_artist ?? null,
    error: null,
  };
}

export function ClusterReview({
  cluster,
  items,
  classifications,
  update,
  onBack,
  processed,
  onAutoCommit,
}: ClusterReviewProps) {
  const clusters = useClusters();
  const key = cluster?.key ?? "";
  const [decisions, setDecisions] = useState<Record<string, Decision>>({});
  const [selection, setSelection] = useState<string[]>([]);
  const [pickerFor, setPickerFor] = useState<string | null>(null);
  const [shown, setShown] = useState<number | null>(null);
  const [moveMenu, setMoveMenu] = useState(false);
  const [refiles, setRefiles] = useState<Record<string, Refile>>({});
  const { toasts, push } = useToastQueue();

  // What leaving the review writes is read at that moment: the decisions on
  // the screenshots still here, and the re-filing of filed ones moved away.
  const live = useRef({ items, classifications, decisions, key, onAutoCommit, refiles });
  live.current = { items, classifications, decisions, key, onAutoCommit, refiles };
  useEffect(
    () => () => {
      const { items, classifications, decisions, key, onAutoCommit, refiles } = live.current;
      const decided = Object.keys(decisions).length > 0 && items.length > 0;
      // One moved back here is filed by its accept like the others.
      const here = new Set(decided ? items.map((it) => it.uuid) : []);
      const moved = Object.values(refiles).filter((r) => !here.has(r.item.uuid));
      if (!decided && moved.length === 0) return;
      const strategy = readLocal(DELETE_STRATEGY_KEY, "soft");
      const actions = [
        ...(decided ? reviewActions(items, classifications, decisions, key, resolveCluster, strategy) : []),
        ...moved.map(({ item, to }) =>
          changeAction(item, to, Object.hasOwn(classifications, item.uuid) ? classifications[item.uuid] : undefined),
        ),
      ];
      const touched = [...(decided ? items : []), ...moved.map((r) => r.item)];
      invoke("apply_actions", { actions }).then(
        (out) => {
          const uuids = filedUuids(out);
          const filed = new Set(uuids);
          onAutoCommit({
            uuids,
            summary: reviewSummary(out),
            items: touched.filter((it) => filed.has(it.uuid)),
            categories: filedCategories(actions),
          });
        },
        (e) => console.error("[apply_actions] auto-commit failed:", errorText(e)),
      );
    },
    [],
  );

  const labelOf = (k: string) => clusters.find((c) => c.key === k)?.label ?? k;

  const move = (uuids: string[], to: string) => {
    const gone = new Set(uuids);
    // A filed screenshot is in a drawer of the vault: the move has to reach it.
    setRefiles((r) => {
      const next = { ...r };
      for (const u of uuids) {
        const rec = Object.hasOwn(processed, u) ? processed[u] : undefined;
        const item = items.find((it) => it.uuid === u) ?? r[u]?.item;
        if (isFiled(rec) && rec!.category !== to && item) next[u] = { item, to };
        else delete next[u];
      }
      return next;
    });
    update((m: ClassificationMap) => {
      const next = { ...m };
      for (const u of uuids) next[u] = movedRecord(u, to, Object.hasOwn(m, u) ? m[u] : undefined);
      return next;
    });
    setDecisions((d) => Object.fromEntries(Object.entries(d).filter(([u]) => !gone.has(u))));
    for (const uuid of uuids) {
      invoke("set_classify_category", { uuid, category: to }).catch((e) =>
        console.error("[set_classify_category]", errorText(e)),
      );
    }
  };

  const toggleDelete = (uuid: string) => {
    const marked = decisions[uuid] === "delete";
    setDecisions((d) => {
      const next = { ...d };
      if (marked) delete next[uuid];
      else next[uuid] = "delete";
      return next;
    });
    push(marked ? "撤销删除" : "已标记删除", marked ? "undo" : "delete");
  };

  const toggleSelected = (uuid: string) =>
    setSelection((s) => (s.includes(uuid) ? s.filter((u) => u !== uuid) : [...s, uuid]));

  const onTileClick = (index: number) => (e: MouseEvent) => {
    const uuid = items[index].uuid;
    if (e.metaKey || e.ctrlKey || e.shiftKey || selection.length > 0) toggleSelected(uuid);
    else setShown(index);
  };

  const merge = async () => {
    const inGrid = items.filter((it) => selection.includes(it.uuid));
    const suggested = inGrid.length > 0 ? inGrid[0].uuid.slice(0, 8) : "事件";
    const answer = window.prompt(mergePrompt(selection.length), suggested);
    if (answer === null || trimSpace(answer) === "") return;
    try {
      const path = await invoke("merge_to_event", { uuids: [...selection], title: trimSpace(answer) });
      window.alert(mergeDone(selection.length, path));
      setSelection([]);
    } catch (e) {
      window.alert("合并失败:" + errorText(e));
    }
  };

  const deletions = items.filter((it) => decisions[it.uuid] === "delete").length;
  const decided = items.some((it) => decisions[it.uuid] !== undefined);
  const refiling = Object.keys(refiles).length;
  const others = clusters.filter((c) => c.key !== key);

  const Lightbox = hosted.Lightbox;
  const lightbox =
    Lightbox && shown !== null && shown < items.length ? (
      <Lightbox
        items={items}
        index={shown}
        decision={decisions[items[shown].uuid]}
        processed={Object.hasOwn(processed, items[shown].uuid) ? processed[items[shown].uuid] : undefined}
        classification={Object.hasOwn(classifications, items[shown].uuid) ? classifications[items[shown].uuid] : undefined}
        clusterKey={key}
        onClose={() => setShown(null)}
        onNavigate={(offset) => setShown((i) => Math.min(items.length - 1, Math.max(0, (i ?? 0) + offset)))}
        onDelete={() => toggleDelete(items[shown].uuid)}
        onPick={(to) => {
          const uuid = items[shown].uuid;
          const last = shown >= items.length - 1;
          if (to === key) {
            setDecisions((d) => ({ ...d, [uuid]: "accept" }));
            push("就在这簇", "accept");
            setShown(last ? null : shown + 1);
          } else {
            move([uuid], to);
            push(`已移到「${labelOf(to)}」`, "change");
            if (last) setShown(null);
          }
        }}
      />
    ) : null;

  if (items.length === 0) {
    return (
      <div className="flex min-h-screen flex-col items-center justify-center bg-canvas text-center">
        <div className="text-[40px]">{cluster?.emoji}</div>
        <div className="mt-2 text-[16px] font-semibold text-ink">这簇清空了</div>
        <div className="mt-1 text-[12.5px] text-ink-muted">移走的图已在新簇等你 · 处理过的会写入 Vault</div>
        <button type="button" className="mt-4 rounded-full bg-ink px-4 py-1.5 text-[13px] text-white" onClick={onBack}>
          ← 回到所有簇
        </button>
        <ToastStack toasts={toasts} />
      </div>
    );
  }

  return (
    <div className="min-h-screen bg-canvas px-6 pb-24">
      <HeaderBar>
        <button
          type="button"
          title="返回所有簇"
          className="flex h-8 w-8 items-center justify-center rounded-full bg-surface text-ink-soft hover:text-ink"
          onClick={onBack}
        >
          ←
        </button>
        <span className="text-[15px] font-semibold text-ink">
          {cluster?.emoji} {cluster?.label}
        </span>
        <span className="text-[12.5px] text-ink-muted">
          {items.length} 张 · 默认全入 Vault · 点图看大图 · {modifierLabel()} 多选
        </span>
        <span className="ml-auto text-[12.5px]" data-testid="review-status">
          {decided || refiling > 0 ? (
            <>
              {decided && deletions > 0 && <span className="mr-2 text-danger">删 {deletions}</span>}
              {decided && <span className="mr-2 text-ok">接受 {items.length - deletions}</span>}
              {refiling > 0 && <span className="mr-2 text-ink">改类 {refiling}</span>}
              <span className="text-ink-muted">· 离开自动入 Vault</span>
            </>
          ) : (
            <span
              className="text-ink-muted"
              title="只有做过操作(确认/改类/删除)的 review 才会在离开时写入 Obsidian Vault;只是看一眼不会"
            >
              未改动 · 离开不会写入 Vault
            </span>
          )}
        </span>
      </HeaderBar>

      <div className="mx-auto mt-6 grid max-w-[1100px] grid-cols-4 gap-4">
        {items.map((it, i) => (
          <ReviewTile
            key={it.uuid}
            item={it}
            classification={Object.hasOwn(classifications, it.uuid) ? classifications[it.uuid] : undefined}
            decision={decisions[it.uuid]}
            selecting={selection.length > 0}
            selected={selection.includes(it.uuid)}
            pickerOpen={pickerFor === it.uuid}
            clusters={clusters}
            onClick={onTileClick(i)}
            onToggleDelete={() => toggleDelete(it.uuid)}
            onOpenPicker={(open) => setPickerFor(open ? it.uuid : null)}
            onMove={(to) => {
              setPickerFor(null);
              move([it.uuid], to);
              push(`已移到「${labelOf(to)}」`, "change");
            }}
          />
        ))}
      </div>

      {selection.length > 0 && (
        <div
          data-testid="selection-bar"
          className="fixed bottom-6 left-1/2 z-50 flex -translate-x-1/2 items-center gap-1 rounded-full bg-surface px-3 py-1.5 shadow-soft-lg"
        >
          <span className="mr-1 text-[12.5px] font-semibold text-ink">✓ 已选 {selection.length}</span>
          <button type="button" className={BAR_BTN} onClick={() => setSelection(items.map((it) => it.uuid))}>
            全选
          </button>
          <button
            type="button"
            className={BAR_BTN}
            onClick={() => setSelection(items.filter((it) => !selection.includes(it.uuid)).map((it) => it.uuid))}
          >
            反选
          </button>
          <button
            type="button"
            className={`${BAR_BTN} text-danger`}
            onClick={() => {
              setDecisions((d) => {
                const next = { ...d };
                for (const u of selection) next[u] = "delete";
                return next;
              });
              push(`已标记 ${selection.length} 张删除`, "delete");
              setSelection([]);
            }}
          >
            🗑 批删 {selection.length}
          </button>
          <div className="relative">
            <button type="button" className={BAR_BTN} onClick={() => setMoveMenu((o) => !o)}>
              ↪ 批移到 ▾
            </button>
            {moveMenu && (
              <div
                role="menu"
                className="absolute bottom-9 left-0 max-h-[300px] w-[180px] overflow-y-auto rounded-xl bg-surface p-1.5 text-[12px] shadow-soft-lg"
              >
                {others.map((c) => (
                  <button
                    key={c.key}
                    type="button"
                    role="menuitem"
                    className="block w-full rounded-lg px-2 py-1 text-left text-ink hover:bg-pebble/60"
                    onClick={() => {
                      const n = selection.length;
                      move([...selection], c.key);
                      push(`已移 ${n} 张到「${c.label}」`, "change");
                      setSelection([]);
                      setMoveMenu(false);
                    }}
                  >
                    {c.emoji} {c.label}
                  </button>
                ))}
              </div>
            )}
          </div>
          <button
            type="button"
            className={BAR_BTN}
            title="把选中的几张合并到一个 wiki/Events 节点,共享 uuid_list,可点开看全集"
            onClick={() => void merge()}
          >
            🔗 合并事件
          </button>
          <button type="button" className={`${BAR_BTN} text-ink-muted`} onClick={() => setSelection([])}>
            清空 ✕
          </button>
        </div>
      )}

      {lightbox}
      <ToastStack toasts={toasts} />
    </div>
  );
}
