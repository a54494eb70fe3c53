import { useEffect, useState } from "react";
import {
  DndContext,
  KeyboardSensor,
  MeasuringStrategy,
  PointerSensor,
  closestCenter,
  useSensor,
  useSensors,
  type DragEndEvent,
} from "@dnd-kit/core";
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { restrictToVerticalAxis } from "@dnd-kit/modifiers";
import { CSS } from "@dnd-kit/utilities";
import { errorText, invoke } from "../kit/bridge";
import type { DesktopState } from "../kit/commands";
import { emitPageEvent } from "../kit/events";
import { Checkbox } from "../kit/form";
import {
  CardRegistry,
  SIZE_PRESETS,
  isDefaultSize,
  layoutToSave,
  mergeLayout,
  moveCard,
  presetSelected,
  presetTooltip,
  withDefaultSize,
  withEnabled,
  withPreset,
  type CardPlacement,
  type CardSpec,
} from "./registry";

export const CARDS_PAGE_INTRO =
  "按住 ⠿ 拖动可以调整卡片在桌面上的先后;每张卡下面可以选尺寸(S 小 / M 宽 / T 窄高 / XL 大 / L 通高), 点已选中的那一档、或点 ↺ 恢复出厂。桌面是 3 行的横向网格,所以高度最多 3 档。 关掉的卡片不占桌面位置,默认关闭的几项要么绑定作者的私人服务、要么有地域限制,下面都写了原因。";

/** The settings page where cards are ordered, switched and sized; every change saves at once. */
export function DesktopCardsPage({ registry = CardRegistry() }: { registry?: CardSpec[] }) {
  const [loaded, setLoaded] = useState<DesktopState | null>(null);
  const [busy, setBusy] = useState(false);
  // Rows appear only once the saved layout has been read (or failed to be):
  // a change made on the defaults drawn before that would overwrite the
  // user's order.
  const [ready, setReady] = useState(false);

  useEffect(() => {
    let live = true;
    invoke("get_desktop_state").then(
      (s) => {
        if (!live) return;
        setLoaded(s);
        setReady(true);
      },
      () => live && setReady(true),
    );
    return () => {
      live = false;
    };
  }, []);

  const list = mergeLayout(registry, loaded);

  const save = async (next: CardPlacement[]) => {
    setBusy(true);
    const state = layoutToSave(loaded, next);
    try {
      await invoke("save_desktop_state", { state });
      setLoaded(state);
      emitPageEvent("veskos:desktop-changed");
    } catch (e) {
      console.error("[save_desktop_state]", errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 4 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );

  const onDragEnd = (e: DragEndEvent) => {
    if (!e.over || e.over.id === e.active.id) return;
    const from = list.findIndex((p) => p.spec.id === e.active.id);
    const to = list.findIndex((p) => p.spec.id === e.over!.id);
    if (from < 0 || to < 0) return;
    void save(moveCard(list, from, to));
  };

  const firstOff = list.findIndex((p) => !p.enabled);

  return (
    <div>
      <p className="mb-4 text-[11px] leading-relaxed text-ink-muted">{CARDS_PAGE_INTRO}</p>
      <div
        data-testid="cards-list"
        aria-busy={busy}
        className={busy ? "pointer-events-none opacity-60" : ""}
        {...(busy ? { inert: true } : {})}
      >
        <DndContext
          sensors={sensors}
          collisionDetection={closestCenter}
          // The list scrolls inside the dialog: measure the rows afresh while
          // dragging, or keyboard moves use stale positions.
          measuring={{ droppable: { strategy: MeasuringStrategy.Always } }}
          modifiers={[restrictToVerticalAxis]}
          onDragEnd={onDragEnd}
        >
          <SortableContext items={list.map((p) => p.spec.id)} strategy={verticalListSortingStrategy}>
            {ready && list.map((p, i) => (
              <div key={p.spec.id}>
                {i === firstOff && i > 0 && (
                  <div className="my-3 flex items-center gap-2 text-[10px] text-ink-muted">
                    <div className="h-px flex-1 bg-pebble" />
                    以下没在桌面上
                    <div className="h-px flex-1 bg-pebble" />
                  </div>
                )}
                <CardRow
                  placement={p}
                  onEnabled={(on) => void save(withEnabled(list, p.spec.id, on))}
                  onPreset={(preset) =>
                    void save(
                      presetSelected(p, preset) ? withDefaultSize(list, p.spec.id) : withPreset(list, p.spec.id, preset),
                    )
                  }
                  onReset={() => void save(withDefaultSize(list, p.spec.id))}
                />
              </div>
            ))}
          </SortableContext>
        </DndContext>
      </div>
    </div>
  );
}

function CardRow({
  placement: p,
  onEnabled,
  onPreset,
  onReset,
}: {
  placement: CardPlacement;
  onEnabled: (on: boolean) => void;
  onPreset: (preset: (typeof SIZE_PRESETS)[number]) => void;
  onReset: () => void;
}) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({
    id: p.spec.id,
  });
  const atDefault = isDefaultSize(p);
  const d = p.spec.defaultSize;
  return (
    <div
      ref={setNodeRef}
      data-testid={`card-row-${p.spec.id}`}
      style={{
        transform: CSS.Transform.toString(transform),
        transition,
        opacity: isDragging ? 0.4 : undefined,
        zIndex: isDragging ? 10 : undefined,
        position: "relative",
      }}
      className="flex items-start gap-2 rounded-xl py-2"
    >
      <button
        type="button"
        ref={setActivatorNodeRef}
        aria-label="拖动排序"
        title="拖动排序"
        className="mt-0.5 cursor-grab px-1 text-[13px] text-ink-muted"
        {...attributes}
        {...listeners}
      >
        ⠿
      </button>
      <div className="min-w-0 flex-1">
        <Checkbox checked={p.enabled} onChange={onEnabled} title={p.spec.title} note={p.spec.note} />
        {p.enabled && (
          <div className="mt-1.5 flex items-center gap-1.5 pl-6 text-[11px] text-ink-soft">
            <span>尺寸</span>
            {SIZE_PRESETS.map((preset) => {
              const on = presetSelected(p, preset);
              return (
                <button
                  key={preset.key}
                  type="button"
                  aria-pressed={on}
                  title={presetTooltip(p, preset)}
                  className={`rounded-full px-2 py-0.5 text-[10.5px] ${on ? "bg-ink text-white" : "bg-surface-dim text-ink-soft hover:bg-pebble"}`}
                  onClick={() => onPreset(preset)}
                >
                  {preset.key}
                </button>
              );
            })}
            <button
              type="button"
              aria-label="恢复出厂"
              aria-hidden={atDefault || undefined}
              tabIndex={atDefault ? -1 : undefined}
              title={atDefault ? undefined : `恢复出厂 ${d.w}×${d.h}`}
              className={`px-1 text-[12px] text-ink-muted hover:text-ink ${atDefault ? "pointer-events-none invisible" : ""}`}
              onClick={onReset}
            >
              ↺
            </button>
            <span className="tabular-nums text-ink-muted">{`${p.w}×${p.h}`}</span>
          </div>
        )}
      </div>
    </div>
  );
}
