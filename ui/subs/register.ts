// The subscription page in the shell's slot, fetched when it opens; the
// desktop card is in the card registry.
import { hosted } from "../shell/hosted";
import { lazyView } from "../shell/lazyView";

hosted.SubscriptionsPage = lazyView(() => import("./SubsPage").then((m) => m.SubsPage));
