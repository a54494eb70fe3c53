// Registers the engines page's building blocks with the settings dialog and
// the first-run wizard.
import { hosted } from "../shell/hosted";
import { KeyList } from "./KeyList";
import { ProviderPicker } from "./ProviderPicker";
import { keyErrorHint } from "./keyErrorHint";
import { classifyPresets, domesticKeys, overseasVendors, researchPresets } from "./vendors";

hosted.settings.engines = {
  ProviderPicker,
  KeyList,
  classifyPresets,
  researchPresets,
  keyErrorHint,
  overseasVendors,
  domesticKeys,
};
