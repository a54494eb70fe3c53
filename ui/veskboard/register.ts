// The board manager window is the root view of its side window; only that
// window fetches it.
import { hosted } from "../shell/hosted";
import { lazyView } from "../shell/lazyView";

hosted.VeskManagerWindow = lazyView(() => import("./VeskManagerWindow").then((m) => m.VeskManagerWindow));
