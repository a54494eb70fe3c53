// The blogger-daily window is the root view of its side window; only that
// window fetches it.
import { hosted } from "../shell/hosted";
import { lazyView } from "../shell/lazyView";

hosted.BloggerDailyWindow = lazyView(() => import("./BloggerDailyWindow").then((m) => m.BloggerDailyWindow));
