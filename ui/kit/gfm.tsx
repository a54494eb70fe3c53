import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";
import type { AnchorHTMLAttributes } from "react";
import { openExternal } from "./opener";
import { stripFrontMatter } from "./markdown";

// Links leave the app through the opener (the web view never navigates away).
function Link({ href, children }: AnchorHTMLAttributes<HTMLAnchorElement>) {
  return (
    <a
      href={href}
      className="text-sky-300 underline underline-offset-2 hover:text-sky-200"
      onClick={(e) => {
        e.preventDefault();
        if (href) void openExternal(href);
      }}
    >
      {children}
    </a>
  );
}

/**
 * GitHub-flavoured Markdown (tables, task lists, strikethrough) for documents
 * written by models and agents. Raw HTML in the text is left out, never
 * rendered, so a document cannot inject markup into the app's page.
 */
export function GfmMarkdown({ text, className }: { text: string; className?: string }) {
  return (
    <div className={`vesk-gfm ${className ?? ""}`}>
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={{ a: Link }}>
        {stripFrontMatter(text)}
      </ReactMarkdown>
    </div>
  );
}
