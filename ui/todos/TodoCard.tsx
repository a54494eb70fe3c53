import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { convertFileSrc, errorText, invoke } from "../kit/bridge";
import type { ResearchStatus, TodayTodos, TodoItem } from "../kit/commands";
import { Line } from "../kit/icons";
import { usePoll } from "../kit/usePoll";
import { hosted } from "../shell/hosted";
import { readWide, relativeDate, storeWide, toggled } from "./model";

export const REFRESH_MS = 60_000;
const SOURCE = "VeskShots";

const CHECK_LIST = ["M4 6.5l1.5 1.5L8.5 5", "M4 12.5l1.5 1.5 3-3", "M4 18.5l1.5 1.5 3-3", "M11.5 7h8.5M11.5 13h8.5M11.5 19h8.5"];
const CheckListIcon = ({ className }: { className?: string }) => <Line shapes={CHECK_LIST} className={className} />;

function Thumb({ path }: { path: string | null }) {
  if (!path) {
    return <div title="原截图未保存" className="h-11 w-11 shrink-0 rounded-lg bg-pebble" data-testid="thumb-missing" />;
  }
  return <img src={convertFileSrc(path)} alt="" className="h-11 w-11 shrink-0 rounded-lg object-cover" />;
}

function ManualRow({ todo, onToggle, onDelete }: { todo: TodoItem; onToggle: () => void; onDelete: () => void }) {
  const done = todo.done === true;
  return (
    <li className="group/row flex items-center gap-2 rounded-lg px-1 py-1 hover:bg-white/60" data-testid="manual-row">
      <button
        type="button"
        role="checkbox"
        aria-checked={done}
        title={done ? "标为未完成" : "标为完成"}
        onClick={onToggle}
        className={`flex h-4 w-4 shrink-0 items-center justify-center rounded border text-[10px] ${
          done ? "border-ok bg-ok text-white" : "border-ink-muted bg-white/70 text-transparent"
        }`}
      >
        ✓
      </button>
      <span className={`min-w-0 flex-1 break-words text-[12.5px] leading-snug ${done ? "text-ink-muted line-through" : "text-ink"}`}>
        {todo.caption}
      </span>
      <button
        type="button"
        title="删除"
        onClick={onDelete}
        className="shrink-0 text-[11px] text-ink-muted opacity-0 hover:text-danger group-hover/row:opacity-100"
      >
        ✕
      </button>
    </li>
  );
}

/** A shot's row: a button when something can be opened from it. */
function ShotRow({ testId, body, onOpen }: { testId: string; body: ReactNode; onOpen?: () => void }) {
  const look = "flex w-full items-start gap-2 rounded-xl px-1.5 py-1.5 text-left";
  if (!onOpen) return <li className={look} data-testid={testId}>{body}</li>;
  return (
    <li data-testid={testId}>
      <button type="button" onClick={onOpen} className={`${look} hover:bg-white/60`}>
        {body}
      </button>
    </li>
  );
}

function ResearchRow({ todo, status, onOpen }: { todo: TodoItem; status?: ResearchStatus; onOpen?: () => void }) {
  const when = relativeDate(todo.added_at);
  const body = (
    <>
      <Thumb path={todo.thumb_path} />
      <div className="min-w-0 flex-1">
        <div className="line-clamp-3 break-words text-[12.5px] leading-snug text-ink">{todo.caption}</div>
        <div className="mt-0.5 flex flex-wrap items-center gap-1 text-[10.5px] text-ink-muted">
          {when && <span>{when}</span>}
          {todo.user_note && <span title="已评注">✎</span>}
          {status?.has_deep ? (
            <span title="已成文(wiki/Research)">📖</span>
          ) : status?.has_basics ? (
            <span title="已基础研究(.plans)">✨</span>
          ) : null}
          {todo.extra && <span>{`· ${todo.extra}`}</span>}
        </div>
      </div>
    </>
  );
  return <ShotRow testId="research-row" body={body} onOpen={onOpen} />;
}

function ResearchedRow({ todo, onOpen }: { todo: TodoItem; onOpen?: () => void }) {
  const body = (
    <>
      <Thumb path={todo.thumb_path} />
      <div className="min-w-0 flex-1">
        <div className="text-[10.5px] text-ok">
          <span>✓</span> <span>已成文</span>
          {todo.research_done_at != null && <span>{` · ${relativeDate(todo.research_done_at)}`}</span>}
        </div>
        <div className="line-clamp-2 break-words text-[12.5px] leading-snug text-ink">{todo.research_title || todo.caption}</div>
      </div>
    </>
  );
  return <ShotRow testId="researched-row" body={body} onOpen={onOpen} />;
}

function NewTodoInput({ onAdd, onClose }: { onAdd: (text: string) => void; onClose: () => void }) {
  const [text, setText] = useState("");
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      const trimmed = text.trim();
      if (trimmed) onAdd(trimmed);
      else onClose();
    } else if (e.key === "Escape") {
      e.preventDefault();
      onClose();
    }
  };
  return (
    <input
      autoFocus
      value={text}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={onKey}
      onBlur={() => {
        if (!text.trim()) onClose();
      }}
      placeholder="加一条 todo · Enter 确认 · Esc 取消"
      className="mb-1 w-full rounded-lg bg-white/80 px-2 py-1.5 text-[12.5px] text-ink outline-none ring-1 ring-pebble placeholder:text-ink-muted focus:ring-accent"
    />
  );
}

/** The home screen's todo card: the manual todos and the tool shots waiting for research. */
export function TodoCard() {
  const [data, setData] = useState<TodayTodos | null>(null);
  const [inputOpen, setInputOpen] = useState(false);
  const [wide, setWide] = useState(readWide);
  const [detail, setDetail] = useState<TodoItem | null>(null);
  const [doc, setDoc] = useState<TodoItem | null>(null);
  // A todos file that cannot be read is named here, not shown as an empty list.
  const [problem, setProblem] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const reload = useCallback(() => {
    invoke("get_today_todos").then(
      (t) => {
        if (!live.current) return;
        setData(t);
        setProblem(null);
      },
      (e) => {
        console.error("[get_today_todos]", errorText(e));
        if (live.current) setProblem(errorText(e));
      },
    );
  }, []);
  usePoll(reload, REFRESH_MS);

  const patch = (fn: (t: TodayTodos) => TodayTodos) => setData((d) => (d ? fn(d) : d));

  // Which waiting shots already have a plan or a document: asked again whenever their number changes.
  const [statuses, setStatuses] = useState<Record<string, ResearchStatus>>({});
  const researchIds = data?.research.map((t) => t.uuid) ?? [];
  useEffect(() => {
    if (researchIds.length === 0) return;
    invoke("get_research_status_batch", { uuids: researchIds }).then(
      (s) => {
        if (live.current) setStatuses(s);
      },
      (e) => console.error("[research_status]", errorText(e)),
    );
  }, [researchIds.length]);

  const add = (text: string) => {
    invoke("add_manual_todo", { text }).then(
      (todo) => {
        patch((d) => ({ ...d, manual: [todo, ...d.manual] }));
        setInputOpen(false);
      },
      (e) => {
        console.error("[add_manual_todo]", errorText(e));
        if (live.current) setProblem(errorText(e));
      },
    );
  };
  const toggle = (uuid: string) => {
    patch((d) => ({ ...d, manual: toggled(d.manual, uuid) }));
    invoke("toggle_manual_todo", { uuid }).catch((e) => {
      console.error("[toggle]", errorText(e));
      reload();
    });
  };
  const remove = (uuid: string) => {
    patch((d) => ({ ...d, manual: d.manual.filter((t) => t.uuid !== uuid) }));
    invoke("delete_manual_todo", { uuid }).catch((e) => {
      console.error("[delete]", errorText(e));
      reload();
    });
  };
  const flipWidth = () => {
    storeWide(!wide);
    setWide(!wide);
  };

  const manual = data?.manual ?? [];
  const research = data?.research ?? [];
  const researched = data?.done_research ?? [];
  const Detail = hosted.TodoDetailDialog;
  const DocView = hosted.ResearchDocView;

  const manualSection = (inputOpen || manual.length > 0) && (
    <section
      className={`flex min-h-0 flex-col ${wide ? "flex-1" : "max-h-[38%] shrink-0"}`}
      data-testid="manual-section"
    >
      <div className="mb-1 flex items-baseline gap-1.5 text-[12px] font-semibold text-ink">
        <span>今日待办</span>
        <span className="tabular-nums text-ink-muted">{manual.length}</span>
      </div>
      {inputOpen && <NewTodoInput onAdd={add} onClose={() => setInputOpen(false)} />}
      <ul className="min-h-0 flex-1 overflow-y-auto">
        {manual.map((t) => (
          <ManualRow key={t.uuid} todo={t} onToggle={() => toggle(t.uuid)} onDelete={() => remove(t.uuid)} />
        ))}
      </ul>
    </section>
  );

  const researchSection = (
    <section className="flex min-h-0 flex-1 flex-col" data-testid="research-section">
      <div className="mb-1 flex items-center gap-1.5 text-[12px] font-semibold text-ink">
        <span>待研究项目</span>
        <span className="rounded-full bg-sky px-1.5 py-px font-logo text-[10px] font-normal text-ink-soft">VeskShots</span>
        <span className="tabular-nums text-ink-muted" data-testid="research-count">
          {data ? research.length : "—"}
        </span>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">
        {research.length === 0 && researched.length === 0 && (
          <div className="py-3 text-center text-[12px] text-ink-muted">{data ? "暂无" : "加载中…"}</div>
        )}
        <ul>
          {research.map((t) => (
            <ResearchRow
              key={t.uuid}
              todo={t}
              status={Object.hasOwn(statuses, t.uuid) ? statuses[t.uuid] : undefined}
              onOpen={Detail ? () => setDetail(t) : undefined}
            />
          ))}
        </ul>
        {researched.length > 0 && (
          <>
            <div className="my-1.5 border-t border-pebble" />
            <div className="mb-0.5 text-[11px] text-ink-muted">{`✓ 已成文 · ${researched.length}`}</div>
            <ul>
              {researched.map((t) => (
                <ResearchedRow
                  key={t.uuid}
                  todo={t}
                  onOpen={DocView && t.research_file_path && t.research_title ? () => setDoc(t) : undefined}
                />
              ))}
            </ul>
          </>
        )}
      </div>
    </section>
  );

  return (
    <div
      data-card="core.todo"
      className="min-h-0 min-w-0"
      style={{ gridColumn: `span ${wide ? 4 : 2}`, gridRow: "span 3" }}
    >
      <div className="glass-frost flex h-full w-full flex-col rounded-3xl p-4" data-testid="todo-card">
        <div className="mb-2 flex shrink-0 items-center gap-2">
          <CheckListIcon className="h-4 w-4 text-ink-soft" />
          <span className="flex-1 text-[13px] font-semibold text-ink">To do</span>
          <button
            type="button"
            title={wide ? "收窄成单列" : "展开成双列"}
            onClick={flipWidth}
            className="flex h-6 w-6 items-center justify-center rounded-full bg-white/70 text-[12px] text-ink-soft hover:text-ink"
          >
            {wide ? "←" : "→"}
          </button>
          <button
            type="button"
            title="加一条 todo"
            onClick={() => setInputOpen(true)}
            className="flex h-6 w-6 items-center justify-center rounded-full bg-white/70 text-[14px] text-ink-soft hover:text-ink"
          >
            +
          </button>
        </div>
        {problem && (
          <div role="alert" className="mb-1.5 shrink-0 rounded-lg bg-danger/10 px-2 py-1 text-[11px] text-danger select-text">
            {problem}
          </div>
        )}
        <div className={`flex min-h-0 flex-1 gap-3 ${wide ? "flex-row" : "flex-col"}`}>
          {manualSection}
          {researchSection}
        </div>
      </div>

      {Detail && detail && (
        <Detail
          item={detail}
          source={SOURCE}
          onClose={() => setDetail(null)}
          onSaved={(uuid, note) => {
            const user_note = note === "" ? null : note;
            patch((d) => ({ ...d, research: d.research.map((t) => (t.uuid === uuid ? { ...t, user_note } : t)) }));
            setDetail((t) => (t && t.uuid === uuid ? { ...t, user_note } : t));
          }}
          onReclassified={(uuid) => patch((d) => ({ ...d, research: d.research.filter((t) => t.uuid !== uuid) }))}
        />
      )}
      {DocView && doc && doc.research_file_path && doc.research_title && (
        <DocView filePath={doc.research_file_path} title={doc.research_title} imagePath={doc.thumb_path} onClose={() => setDoc(null)} />
      )}
    </div>
  );
}
