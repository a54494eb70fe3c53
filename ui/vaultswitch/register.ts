// Puts the vault switcher into the settings dialog's vault row.
import { hosted } from "../shell/hosted";
import { lazyView } from "../shell/lazyView";

hosted.settings.VaultSwitcher = lazyView(() => import("./VaultSwitcher").then((m) => m.VaultSwitcher));
