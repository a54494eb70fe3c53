// The settings dialog is fetched the first time it opens.
import { hosted } from "../shell/hosted";
import { lazyView } from "../shell/lazyView";

hosted.SettingsDialog = lazyView(() => import("./SettingsDialog").then((m) => m.SettingsDialog));
