// Fills the settings dialog's diagnostics slot. The onboarding wizard takes
// the check-item list straight from ./Diagnostics.
import { hosted } from "../shell/hosted";
import { lazyView } from "../shell/lazyView";

hosted.settings.Diagnostics = lazyView(() => import("./Diagnostics").then((m) => m.Diagnostics));
