// Puts the data-export row and the fingerprints editor into the settings
// dialog's slots; both are fetched with the dialog's pages.
import { hosted } from "../shell/hosted";
import { lazyView } from "../shell/lazyView";

hosted.settings.ExportData = lazyView(() => import("./ExportData").then((m) => m.ExportData));
hosted.settings.FingerprintsEditor = lazyView(() =>
  import("../fingerprints/FingerprintsEditor").then((m) => m.FingerprintsEditor),
);
