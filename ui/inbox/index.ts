// Hands the inbox home to the shell; it is fetched when the inbox is entered.
import { hosted } from "../shell/hosted";
import { lazyView } from "../shell/lazyView";

hosted.InboxHome = lazyView(() => import("./InboxHome").then((m) => m.InboxHome));
