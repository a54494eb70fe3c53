// Registers the engines page's building blocks with the settings dialog and
// the first-run wizard. The preset tables are small and stay; the controls
// are fetched when a page that shows them opens.
import { hosted } from "../shell/hosted";
import { lazyView } from "../shell/lazyView";
import { keyErrorHint } from "./keyErrorHint";
import { classifyPresets, domesticKeys, overseasVendors, researchPresets } from "./vendors";

hosted.settings.engines = {
  ProviderPicker: lazyView(() => import("./ProviderPicker").then((m) => m.ProviderPicker)),
  KeyList: lazyView(() => import("./KeyList").then((m) => m.KeyList)),
  classifyPresets,
  researchPresets,
  keyErrorHint,
  overseasVendors,
  domesticKeys,
};
