import type { ReactNode } from "react";
import { openExternal } from "./opener";

export type Inline =
  | { kind: "text"; text: string }
  | { kind: "link"; text: string; href: string }
  | { kind: "bold"; text: string }
  | { kind: "code"; text: string };

export type Block =
  | { kind: "h2"; text: string }
  | { kind: "h3"; text: string }
  | { kind: "ul"; items: string[] }
  | { kind: "ol"; items: string[] }
  | { kind: "hr" }
  | { kind: "p"; text: string };

/** Drops a leading front-matter block that is closed by a line starting with "---". */
export function stripFrontMatter(text: string): string {
  if (!/^---\r?\n/.test(text)) return text;
  const close = text.indexOf("\n---", 4);
  if (close < 0) return text;
  return text.slice(close + 4).trimStart();
}

export function parseBlocks(source: string): Block[] {
  const lines = stripFrontMatter(source)
    .split("\n")
    .map((l) => l.trimEnd());
  const blocks: Block[] = [];
  let list: { kind: "ul" | "ol"; items: string[] } | null = null;
  const end = () => {
    if (list) blocks.push(list);
    list = null;
  };
  const item = (kind: "ul" | "ol", text: string) => {
    if (!list || list.kind !== kind) {
      end();
      list = { kind, items: [] };
    }
    list.items.push(text);
  };
  for (const line of lines) {
    if (line.startsWith("## ")) {
      end();
      blocks.push({ kind: "h2", text: line.slice(3) });
    } else if (line.startsWith("### ")) {
      end();
      blocks.push({ kind: "h3", text: line.slice(4) });
    } else if (line.startsWith("- ")) {
      item("ul", line.slice(2));
    } else if (/^\d+\.\s/.test(line)) {
      item("ol", line.replace(/^\d+\.\s/, ""));
    } else if (line === "" || line === "---") {
      end();
      if (line === "---") blocks.push({ kind: "hr" });
    } else {
      end();
      blocks.push({ kind: "p", text: line });
    }
  }
  end();
  return blocks;
}

const MARKS: { kind: "link" | "bold" | "code"; re: RegExp }[] = [
  { kind: "link", re: /\[([^\]]+)\]\(([^)]+)\)/g },
  { kind: "bold", re: /\*\*([^*]+)\*\*/g },
  { kind: "code", re: /`([^`]+)`/g },
];

export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let pos = 0;
  while (pos < text.length) {
    let best: { kind: "link" | "bold" | "code"; m: RegExpExecArray } | null = null;
    // Earliest match wins; at one position the order of MARKS decides.
    for (const { kind, re } of MARKS) {
      re.lastIndex = pos;
      const m = re.exec(text);
      if (m && (!best || m.index < best.m.index)) best = { kind, m };
    }
    if (!best) break;
    if (best.m.index > pos) out.push({ kind: "text", text: text.slice(pos, best.m.index) });
    if (best.kind === "link") out.push({ kind: "link", text: best.m[1], href: best.m[2] });
    else out.push({ kind: best.kind, text: best.m[1] });
    pos = best.m.index + best.m[0].length;
  }
  if (pos < text.length) out.push({ kind: "text", text: text.slice(pos) });
  return out;
}

function renderInline(text: string): ReactNode[] {
  return parseInline(text).map((part, i) => {
    switch (part.kind) {
      case "text":
        return part.text;
      case "bold":
        return (
          <strong key={i} className="font-semibold text-ink">
            {part.text}
          </strong>
        );
      case "code":
        return (
          <code key={i} className="rounded bg-surface-dim px-1 py-0.5 font-mono text-[12px]">
            {part.text}
          </code>
        );
      case "link":
        return (
          <a
            key={i}
            href={part.href}
            className="text-[oklch(50%_0.134_242.749)] underline hover:text-[oklch(39.1%_0.09_240.876)]"
            onClick={(e) => {
              e.preventDefault();
              openExternal(part.href).catch(() => {});
            }}
          >
            {part.text}
          </a>
        );
    }
  });
}

/** The small Markdown subset of research plans and chat answers. */
export function MiniMarkdown({ text }: { text: string }) {
  return (
    <div>
      {parseBlocks(text).map((b, i) => {
        switch (b.kind) {
          case "h2":
            return (
              <h2 key={i} className="mb-2 mt-5 text-base font-semibold text-ink">
                {b.text}
              </h2>
            );
          case "h3":
            return (
              <h3 key={i} className="mb-2 mt-4 text-[14px] font-medium text-ink-soft">
                {b.text}
              </h3>
            );
          case "hr":
            return <hr key={i} className="my-4 border-black/10" />;
          case "p":
            return (
              <p key={i} className="mb-2 text-[14px] leading-relaxed text-ink-soft">
                {renderInline(b.text)}
              </p>
            );
          case "ul":
          case "ol": {
            const List = b.kind;
            return (
              <List
                key={i}
                className={`mb-3 list-outside space-y-1 pl-5 text-[14px] text-ink-soft ${b.kind === "ul" ? "list-disc" : "list-decimal"}`}
              >
                {b.items.map((it, j) => (
                  <li key={j}>{renderInline(it)}</li>
                ))}
              </List>
            );
          }
        }
      })}
    </div>
  );
}
