import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";
import type { AnchorHTMLAttributes, ImgHTMLAttributes } from "react";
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

// A document's pictures are never fetched: an address written by a model can
// carry out what it was shown. Each is a link to its address instead.
function Picture({ src, alt }: ImgHTMLAttributes<HTMLImageElement>) {
  const href = typeof src === "string" && src !== "" ? src : undefined;
  return <Link href={href}>{"🖼 " + (alt || href || "图片")}</Link>;
}

/**
 * GitHub-flavoured Markdown (tables, task lists, strikethrough) for documents
 * written by models and agents. Raw HTML in the text is left out, never
 * rendered, so a document cannot inject markup into the app's page; its
 * pictures are links, never loaded.
 */
export function GfmMarkdown({ text, className }: { text: string; className?: string }) {
  return (
    <div className={`vesk-gfm ${className ?? ""}`}>
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={{ a: Link, img: Picture }}>
        {stripFrontMatter(text)}
      </ReactMarkdown>
    </div>
  );
}
