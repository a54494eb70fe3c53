import { describe, expect, it } from "vitest";
import { genericFontsOnly, isApplePlatform, modifierLabel, shortcutLabel, terminalPasteLabel } from "./keys";

const MAC_UA = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const LINUX_UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";

describe("key names in hints", () => {
  it.each([
    // The web view's own platform and agent on each system.
    [{ platform: "MacIntel", userAgent: MAC_UA }, true, "⌘", "⌘K", "⌘V"],
    [{ platform: "Linux x86_64", userAgent: LINUX_UA }, false, "Ctrl", "Ctrl+K", "Ctrl+Shift+V"],
    // An agent that names WebKit ("AppleWebKit") is no Apple system.
    [{ platform: "", userAgent: LINUX_UA }, false, "Ctrl", "Ctrl+K", "Ctrl+Shift+V"],
    [{ platform: "", userAgent: MAC_UA }, true, "⌘", "⌘K", "⌘V"],
  ])("%o", (nav, apple, modifier, shortcut, paste) => {
    expect(isApplePlatform(nav)).toBe(apple);
    expect(modifierLabel(nav)).toBe(modifier);
    expect(shortcutLabel("K", nav)).toBe(shortcut);
    expect(terminalPasteLabel(nav)).toBe(paste);
    // Apple's font families are named only where they exist.
    expect(genericFontsOnly(nav)).toBe(!apple);
  });
});
