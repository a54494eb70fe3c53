// Key names in hints: the page's shortcuts accept Command or Control, and a
// hint names the one the user's keyboard has for it.

type PlatformInfo = Pick<Navigator, "platform" | "userAgent">;

/** Whether the page runs on an Apple system, where Command plays the part Control plays elsewhere. */
export function isApplePlatform(nav: PlatformInfo = navigator): boolean {
  return /^(Mac|iPhone|iPad|iPod)/i.test(nav.platform ?? "") || /Macintosh|Mac OS X/.test(nav.userAgent ?? "");
}

/**
 * Whether the page should name only generic font families: the Apple ones its
 * styles list exist on Apple systems only, and elsewhere each one is a failed
 * font search before the generic family that renders anyway.
 */
export function genericFontsOnly(nav: PlatformInfo = navigator): boolean {
  return !isApplePlatform(nav);
}

/** The modifier's name as hints show it: "⌘" on Apple systems, "Ctrl" elsewhere. */
export function modifierLabel(nav: PlatformInfo = navigator): string {
  return isApplePlatform(nav) ? "⌘" : "Ctrl";
}

/** A shortcut of the modifier and one key: "⌘K" on Apple systems, "Ctrl+K" elsewhere. */
export function shortcutLabel(key: string, nav: PlatformInfo = navigator): string {
  return isApplePlatform(nav) ? "⌘" + key : "Ctrl+" + key;
}

/** The key that pastes into a terminal: "⌘V" on Apple systems; terminals elsewhere paste with Ctrl+Shift+V. */
export function terminalPasteLabel(nav: PlatformInfo = navigator): string {
  return isApplePlatform(nav) ? "⌘V" : "Ctrl+Shift+V";
}
