import { invoke } from "./bridge";

/** Turns a file:// address into the local path it names. */
export function filePathOfUrl(url: string): string | null {
  if (!/^file:\/\//i.test(url)) return null;
  try {
    return decodeURIComponent(new URL(url).pathname);
  } catch {
    return null;
  }
}

/**
 * Opens an address outside the web view. The URL opener admits no file
 * addresses, so a file:// address is shown in the file manager instead.
 */
export function openExternal(url: string): Promise<null> {
  const path = filePathOfUrl(url);
  if (path !== null) return revealInFolder(path);
  return invoke("plugin:opener|open_url", { url });
}

/** Shows a file or folder in the system's file manager. */
export function revealInFolder(path: string): Promise<null> {
  return invoke("plugin:opener|reveal_item_in_dir", { path });
}
