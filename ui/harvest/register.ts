// Hands the harvest canvas to the inbox home, fetched with it.
import { hosted } from "../shell/hosted";
import { lazyView } from "../shell/lazyView";

hosted.HarvestCanvas = lazyView(() => import("./HarvestCanvas").then((m) => m.HarvestCanvas));
